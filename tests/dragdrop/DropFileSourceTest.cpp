// The file drop source in drags run by scripts of the drag driver: results and the optimized
// rule, the drop decision, the asynchronous drag and the target's asynchronous transfer, the
// data object's answers (formats offered and enumerated, what the target sets), clipboard
// operations and drop descriptions.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "DragDropTestSupport.h"
#include "dragdrop/DragDropFile.h"
#include "dragdrop/DragDropStartup.h"
#include "platform/Clipboard.h"
#include "platform/DragDriver.h"

namespace drop_file_source_test {

namespace {

using namespace std::chrono_literals;

// Turns a clipboard format name into its numeric id by registering it. On Windows, registering the
// same name again gives the same id, so tests can call this wherever they need an id and still
// match the formats the source registered.
uint16_t Cf(const char* Name) { return Platform::RegisterClipboardFormatName(Name); }

// Builds the format request the tests pass to the data object: content aspect, no target device,
// and index -1, which in OLE asks for all of the data rather than one page. The medium defaults to
// a global memory block.
TFormatEtc Fe(uint16_t Format, int32_t Tymed = Ole::TYMED_HGLOBAL) {
  return TFormatEtc{Format, nullptr, Ole::DVASPECT_CONTENT, -1, Tymed};
}

// Lays a 32-bit value out as four bytes, lowest first, which is how the drop effect formats carry
// their number. Each cast to char keeps only the low eight bits, so 2 becomes 02 00 00 00 and
// 0x0102 becomes 02 01 00 00.
std::string DwordBytes(uint32_t V) { return std::string{char(V), char(V >> 8), char(V >> 16), char(V >> 24)}; }

// Gives each test a temporary folder with two small files to drag, and clears the drag script
// afterwards. The start-up call runs once for the whole suite, before the first source is built.
class DropFileSource : public testing::Test {
 protected:
  static void SetUpTestSuite() { DragDropStartup(); }
  void SetUp() override {
    // The process id in the folder name keeps test processes that run at the same time from
    // deleting each other's files.
    dir = std::filesystem::temp_directory_path() / ("dd-src-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "a");
    for (const char* f : {"a/one.jpg", "a/two.jpg"}) std::ofstream(dir / f) << "x";
  }
  void TearDown() override {
    // The script is global to the drag driver, so without this reset a later test would run the
    // drag of the one before it.
    Ole::SetDragScript(std::nullopt);
    std::filesystem::remove_all(dir);
  }
  std::string Path(const char* Rel) const { return (dir / Rel).string(); }
  // Offered formats in enumeration order, by name.
  static std::vector<std::string> Enumerate(TCustomDropSource& S, uint32_t Direction) {
    IEnumFORMATETC* e = nullptr;
    std::vector<std::string> out;
    if (S.EnumFormatEtc(Direction, &e) != Ole::S_OK) return {"<none>"};
    // Attach takes over the reference EnumFormatEtc handed out, so the enumerator is released when
    // the function returns.
    Ole::ComPtr<IEnumFORMATETC> keep = Ole::ComPtr<IEnumFORMATETC>::Attach(e);
    TFormatEtc fe;
    while (e->Next(1, &fe, nullptr) == Ole::S_OK) out.push_back(ClipboardFormatToString(fe.cfFormat));
    return out;
  }
  std::filesystem::path dir;
};

TEST_F(DropFileSource, ResultsAndTheOptimizedRuleOfScriptedDrops) {
  // Each row pairs what the scripted target answers and reports back with the result and the
  // optimized flag the source must derive from it. Effect numbers are the OLE bits: 1 is copy, 2
  // is move, and 3 has both set, which gives drUnknown.
  const struct {
    const char* Target;  // the target line's options
    const char* Keys;    // keys held during the drag
    TDragResult Result;
    bool Optimized;
  } cases[] = {
      {"effect 1", "left", drDropCopy, false},
      // A move the target performed itself is not optimized.
      {"effect 2 feedback \"Performed DropEffect=2\"", "left", drDropMove, false},
      // A move the target reports no performed effect for: the source must delete.
      {"effect 2", "left", drDropMove, true},
      // An optimized move: no effect comes back, the logical performed effect is move.
      {"effect 2 feedback \"Logical Performed DropEffect=2\" \"Performed DropEffect=0\"", "left", drDropMove, true},
      // Copy answered, but the target moved: move, and the source must not delete.
      {"effect 1 feedback \"Performed DropEffect=2\"", "left", drDropMove, true},
      // Several bits: unknown.
      {"effect 3", "left", drUnknown, false},
      {"effect 0", "left", drCancel, false},
      {"effect 1", "middle", drCancel, false},  // the middle button alone drops at once
  };
  // Runs one synchronous drag per row with a new source, so that no performed effect or result
  // carries over from the row before. For the first row the script reads: target t effect 1, keys
  // left, over 1 1 target t, wait 1, drop.
  for (const auto& c : cases) {
    Ole::SetDragScript(std::string("target t ") + c.Target + "\nkeys " + c.Keys + "\nover 1 1 target t\nwait 1\ndrop\n");
    TDropFileSource source(nullptr);
    source.Files().Add(Path("a/one.jpg"));
    source.DragTypes = {dtCopy, dtMove};
    source.SetPreferredDropEffect(Ole::DROPEFFECT_MOVE);
    int afters = 0;
    // Both variables start with values the row does not expect: drAsync is no result in the table,
    // and the flag starts as the opposite of the expected one. A handler that is not called, or is
    // given wrong values, therefore fails the checks below.
    TDragResult seen = drAsync;
    bool optimized = !c.Optimized;
    source.OnAfterDrop = [&](TCustomDropSource* Sender, TDragResult R, bool O) {
      EXPECT_EQ(Sender, &source);
      // The handler runs while the drag still counts as in progress. The flag may clear only after
      // the handler returns, which the check after Execute confirms.
      EXPECT_TRUE(Sender->DragInProgress());
      ++afters;
      seen = R;
      optimized = O;
    };
    EXPECT_EQ(source.Execute(false), c.Result) << c.Target << " " << c.Keys;
    // The after-drop event has to come once for cancelled drags too, so code that depends on it
    // can clean up whatever the outcome.
    EXPECT_EQ(afters, 1);
    EXPECT_EQ(seen, c.Result);
    EXPECT_EQ(optimized, c.Optimized) << c.Target;
    EXPECT_FALSE(source.DragInProgress());
    EXPECT_EQ(source.GetPerformedDropEffect() >= 0, true);
  }
}

TEST_F(DropFileSource, QueryContinueDragDecidesOnTheLastFeedback) {
  // Each row gives the escape state, the buttons still held, the effect last fed back and the
  // allowed drag types. Holding the left or right button continues the drag. With no button, or
  // with the middle button alone, the source has to decide between dropping and cancelling.
  const struct {
    bool Escape;
    int32_t Keys;
    int32_t Feedback;
    TDragTypes Types;
    Ole::HRESULT Expected;
  } cases[] = {
      {true, Ole::MK_LBUTTON, Ole::DROPEFFECT_COPY, {dtCopy}, Ole::DRAGDROP_S_CANCEL},
      {false, Ole::MK_LBUTTON, Ole::DROPEFFECT_COPY, {dtCopy}, Ole::S_OK},
      {false, Ole::MK_RBUTTON, Ole::DROPEFFECT_COPY, {dtCopy}, Ole::S_OK},
      {false, Ole::MK_MBUTTON, Ole::DROPEFFECT_COPY, {dtCopy}, Ole::DRAGDROP_S_DROP},
      {false, Ole::MK_MBUTTON, Ole::DROPEFFECT_NONE, {dtCopy}, Ole::DRAGDROP_S_CANCEL},
      {false, 0, Ole::DROPEFFECT_COPY | Ole::DROPEFFECT_MOVE, {dtCopy, dtMove}, Ole::DRAGDROP_S_DROP},
      // Copy and move offered: copy is chosen, and it is not allowed here.
      {false, 0, Ole::DROPEFFECT_COPY | Ole::DROPEFFECT_MOVE, {dtMove}, Ole::DRAGDROP_S_CANCEL},
      {false, 0, Ole::DROPEFFECT_LINK, {dtLink}, Ole::DRAGDROP_S_DROP},
  };
  for (const auto& c : cases) {
    TDropFileSource source(nullptr);
    source.DragTypes = c.Types;
    // The feedback has to come first, because QueryContinueDrag receives only keys and decides on
    // the effect it was last told about. A middle button after copy feedback drops, while the same
    // button after no effect cancels.
    source.GiveFeedback(c.Feedback);
    int drops = 0;
    source.OnDrop = [&](TCustomDropSource*, TDragType, bool&) { ++drops; };
    EXPECT_EQ(source.QueryContinueDrag(c.Escape, c.Keys), c.Expected) << c.Keys << " " << c.Feedback;
    // The drop event belongs to the decision to drop. It fires once in that case and stays silent
    // when the drag continues or is cancelled.
    EXPECT_EQ(drops, c.Expected == Ole::DRAGDROP_S_DROP ? 1 : 0);
  }
  // The drop handler can still refuse.
  TDropFileSource source(nullptr);
  source.GiveFeedback(Ole::DROPEFFECT_COPY);
  source.OnDrop = [](TCustomDropSource*, TDragType T, bool& Continue) {
    EXPECT_EQ(T, dtCopy);
    // Clearing Continue in the handler turns a drop that was already decided into a cancel. All
    // keys are up and copy is allowed here, so without the handler the answer would be a drop.
    Continue = false;
  };
  EXPECT_EQ(source.QueryContinueDrag(false, 0), Ole::DRAGDROP_S_CANCEL);
}

TEST_F(DropFileSource, TheAsynchronousDragAnswersOnItsThreadBeforeTheFlagClears) {
  // The wait of 150 ms keeps the drag open long enough for the checks that follow Execute,
  // including the 10 ms wait that has to time out.
  Ole::SetDragScript("target t effect 1\nover 1 1 target t\nwait 150\ndrop\n");
  TDropFileSource source(nullptr);
  source.Files().Add(Path("a/one.jpg"));
  // These are atomic because the handler writes them on the drag thread and the test reads them on
  // its own.
  std::atomic<bool> inProgress{false}, otherThread{false};
  std::atomic<int> afters{0};
  const auto caller = std::this_thread::get_id();
  source.OnAfterDrop = [&](TCustomDropSource* S, TDragResult R, bool) {
    EXPECT_EQ(R, drDropCopy);
    inProgress = S->DragInProgress();
    otherThread = std::this_thread::get_id() != caller;
    ++afters;
  };
  // An asynchronous Execute returns drAsync at once. The real result arrives only through
  // OnAfterDrop, on another thread.
  EXPECT_EQ(source.Execute(true), drAsync);
  EXPECT_TRUE(source.DragInProgress());
  // A source runs one drag at a time. A second Execute during the first throws and leaves the
  // running drag alone, which still ends with a copy below.
  EXPECT_THROW(source.Execute(true), Exception);
  EXPECT_FALSE(source.WaitForDragEnd(10));
  // The first wait times out because the script is still waiting, and this one lasts until the
  // drag has ended. The recorded values are read only after it, when the handler has finished.
  EXPECT_TRUE(source.WaitForDragEnd(5000));
  EXPECT_EQ(afters, 1);
  EXPECT_TRUE(inProgress);
  EXPECT_TRUE(otherThread);
}

// A target that transfers asynchronously: it starts the transfer on the drop and ends it
// later from another thread (or never).
class TAsyncTarget final : public Ole::IDropTarget {
  OLE_COUNTED_OBJECT

 public:
  // Answers no interface at all. The out pointer is still set to null, as COM requires of a failed
  // query, so the caller is not left with a stale pointer.
  Ole::HRESULT QueryInterface(const Ole::TGUID&, void** Obj) override {
    *Obj = nullptr;
    return Ole::E_NOINTERFACE;
  }
  Ole::HRESULT DragEnter(Ole::IDataObject*, int32_t, Ole::TPoint, int32_t& Effect) override {
    Effect = Ole::DROPEFFECT_MOVE;
    return Ole::S_OK;
  }
  Ole::HRESULT DragOver(int32_t, Ole::TPoint, int32_t& Effect) override {
    Effect = Ole::DROPEFFECT_MOVE;
    return Ole::S_OK;
  }
  Ole::HRESULT DragLeave() override { return Ole::S_OK; }
  // Asks the data object for its asynchronous operation and starts it only if the source has that
  // mode on. The operation is published in Op and Drop returns at once with a move, so the
  // transfer stays open until someone calls EndOperation.
  Ole::HRESULT Drop(Ole::IDataObject* Data, int32_t, Ole::TPoint, int32_t& Effect) override {
    IAsyncOperation* op = nullptr;
    if (Data->QueryInterface(IAsyncOperation::IID, reinterpret_cast<void**>(&op)) == Ole::S_OK) {
      // Starts at zero, so a call that leaves the value alone counts as a synchronous source.
      int32_t async = 0;
      op->GetAsyncMode(&async);
      if (async && op->StartOperation(nullptr) == Ole::S_OK) Op = op;
    }
    Effect = Ole::DROPEFFECT_MOVE;
    return Ole::S_OK;
  }
  // Set on the drag thread and polled by the test thread, hence atomic. A non-null value means
  // that StartOperation succeeded and the transfer is open.
  std::atomic<IAsyncOperation*> Op{nullptr};
};

TEST_F(DropFileSource, TheTargetsAsynchronousTransferKeepsTheDragUntilItEnds) {
  Ole::ComPtr<TAsyncTarget> target(new TAsyncTarget);
  // The target is registered under a bare window number, which the script names in its "over"
  // line. It has to be registered before Execute and is revoked only after both drags have ended.
  ASSERT_EQ(Ole::RegisterDragDrop(701, target.get()), Ole::S_OK);
  Ole::SetDragScript("over 1 1 hwnd 701\ndrop\n");
  {
    TDropFileSource source(nullptr);
    source.Files().Add(Path("a/one.jpg"));
    source.DragTypes = {dtCopy, dtMove};
    source.SetAllowAsyncTransfer(true);
    // The handler adds to this list on another thread, so the test takes the lock when it looks at
    // it while the transfer is still open.
    std::vector<std::pair<TDragResult, bool>> afters;
    std::mutex lock;
    source.OnAfterDrop = [&](TCustomDropSource* S, TDragResult R, bool O) {
      EXPECT_TRUE(S->DragInProgress());
      std::lock_guard<std::mutex> g(lock);
      afters.emplace_back(R, O);
    };
    EXPECT_EQ(source.Execute(true), drAsync);
    // Waits up to 200 times 5 ms, about one second, for the drop to start the transfer. The assert
    // after it stops the test from calling through a null pointer.
    for (int i = 0; i < 200 && !target->Op; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(target->Op);
    EXPECT_FALSE(source.WaitForDragEnd(100));  // the transfer is still open
    EXPECT_TRUE(source.AsyncTransfer());
    {
      std::lock_guard<std::mutex> g(lock);
      // The drop itself is over at this point, but the after-drop event must hold back until the
      // target ends its transfer.
      EXPECT_TRUE(afters.empty());
    }
    // The first EndOperation closes the transfer with a move. The second finds no open operation
    // and has to answer E_FAIL, and the single entry in the list shows that it raised no second
    // event.
    EXPECT_EQ(target->Op.load()->EndOperation(Ole::S_OK, nullptr, Ole::DROPEFFECT_MOVE), Ole::S_OK);
    EXPECT_EQ(target->Op.load()->EndOperation(Ole::S_OK, nullptr, Ole::DROPEFFECT_MOVE), Ole::E_FAIL);
    EXPECT_TRUE(source.WaitForDragEnd(5000));
    ASSERT_EQ(afters.size(), 1u);
    EXPECT_EQ(afters[0].first, drDropMove);
    // The target reports move in EndOperation but sets no performed effect on the data object. The
    // optimized flag therefore comes back true, as in the plain "effect 2" row of the scripted
    // drops.
    EXPECT_TRUE(afters[0].second);
  }
  // A quit message while the transfer is open still answers, as unknown.
  target->Op = nullptr;
  {
    TDropFileSource source(nullptr);
    source.Files().Add(Path("a/one.jpg"));
    source.DragTypes = {dtCopy, dtMove};
    source.SetAllowAsyncTransfer(true);
    std::atomic<int> afters{0};
    std::atomic<TDragResult> seen{drAsync};
    source.OnAfterDrop = [&](TCustomDropSource*, TDragResult R, bool) {
      seen = R;
      ++afters;
    };
    source.Execute(true);
    for (int i = 0; i < 200 && !target->Op; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(target->Op);
    // Nobody calls EndOperation in this drag, so the quit message is what ends the wait. The
    // source still has to answer once, with drUnknown, because it cannot tell what the target did.
    EXPECT_TRUE(source.PostQuitToDragThread());
    EXPECT_TRUE(source.WaitForDragEnd(5000));
    EXPECT_EQ(afters, 1);
    EXPECT_EQ(seen, drUnknown);
  }
  Ole::RevokeDragDrop(701);
}

TEST_F(DropFileSource, AsyncOperationCallsOutOfOrder) {
  TDropFileSource source(nullptr);
  int32_t flag = 1;
  // While asynchronous transfer is not allowed, setting the mode and starting an operation are
  // refused as not implemented. Ending an operation that was never started is an ordinary failure,
  // E_FAIL.
  EXPECT_EQ(source.SetAsyncMode(1), Ole::E_NOTIMPL);
  EXPECT_EQ(source.StartOperation(nullptr), Ole::E_NOTIMPL);
  EXPECT_EQ(source.EndOperation(Ole::S_OK, nullptr, 1), Ole::E_FAIL);
  source.SetAllowAsyncTransfer(true);
  EXPECT_EQ(source.SetAsyncMode(1), Ole::S_OK);
  EXPECT_EQ(source.GetAsyncMode(&flag), Ole::S_OK);
  // The flag comes back as -1, the COM form of true, and not as the 1 that was passed in. Callers
  // should test it for non-zero instead of comparing it with 1.
  EXPECT_EQ(flag, -1);
  EXPECT_EQ(source.StartOperation(nullptr), Ole::S_OK);
  EXPECT_EQ(source.InOperation(&flag), Ole::S_OK);
  EXPECT_EQ(flag, -1);
  // An open operation blocks a new drag even though no drag is running, because the target may
  // still be reading this source's data.
  EXPECT_THROW(source.Execute(false), Exception);  // "An asynchronous ... is in progress"
  // Withdrawing the permission also drops the open operation, so InOperation answers 0 afterwards
  // without any EndOperation call.
  source.SetAllowAsyncTransfer(false);
  EXPECT_EQ(source.InOperation(&flag), Ole::S_OK);
  EXPECT_EQ(flag, 0);
}

TEST_F(DropFileSource, EnumeratedFormatsWithAndWithoutMappedNames) {
  TDropFileSource source(nullptr);
  source.SetPreferredDropEffect(Ole::DROPEFFECT_MOVE);
  source.Files().Add(Path("a/one.jpg"));
  // The order matters, because a target that takes the first format it knows depends on it. The
  // two feedback formats come first and the file formats follow.
  const std::vector<std::string> files{"InShellDragLoop", "Preferred DropEffect", "CF_HDROP",
                                       "Shell IDList Array", "FileNameW", "FileName"};
  EXPECT_EQ(Enumerate(source, DATADIR_GET), files);
  EXPECT_EQ(Enumerate(source, DATADIR_SET),
            (std::vector<std::string>{"Logical Performed DropEffect", "TargetCLSID", "Paste Succeeded",
                                      "Performed DropEffect"}));
  // The two file name map formats are offered only once there is a mapped name, and they come at
  // the end of the list.
  source.MappedNames().Add("renamed.jpg");
  std::vector<std::string> mapped = files;
  mapped.push_back("FileNameMapW");
  mapped.push_back("FileNameMap");
  EXPECT_EQ(Enumerate(source, DATADIR_GET), mapped);
  // Formats a target sets are kept by the raw data format, made right after the feedback
  // format, in the order first set.
  TStgMedium m = ddtest::GlobalMedium("http://x/\0");
  EXPECT_EQ(source.SetData(Fe(Cf("UniformResourceLocator")), m, true), Ole::S_OK);
  // The medium variable can be filled again because the call before it handed its block over to
  // the source.
  m = ddtest::GlobalMedium("BM");
  EXPECT_EQ(source.SetData(Fe(Platform::CF_DIB), m, true), Ole::S_OK);
  // Position 2 lies behind "InShellDragLoop" and "Preferred DropEffect" and in front of
  // "CF_HDROP". The formats set by the target therefore come before the file formats, in the order
  // in which they were set.
  mapped.insert(mapped.begin() + 2, {"UniformResourceLocator", "CF_DIB"});
  EXPECT_EQ(Enumerate(source, DATADIR_GET), mapped);
  // 3 is neither the get direction (1) nor the set direction (2), so the enumeration is refused
  // and the helper returns its marker.
  EXPECT_EQ(Enumerate(source, 3), (std::vector<std::string>{"<none>"}));
}

TEST_F(DropFileSource, EnumeratorNextSkipAndClone) {
  TDropFileSource source(nullptr);
  source.SetPreferredDropEffect(Ole::DROPEFFECT_COPY);
  source.Files().Add(Path("a/one.jpg"));
  IEnumFORMATETC* raw = nullptr;
  ASSERT_EQ(source.EnumFormatEtc(DATADIR_GET, &raw), Ole::S_OK);
  Ole::ComPtr<IEnumFORMATETC> e = Ole::ComPtr<IEnumFORMATETC>::Attach(raw);
  // Ten places are more than the six formats on offer, so a request for ten has to come up short.
  TFormatEtc got[10];
  uint32_t n = 99;
  EXPECT_EQ(e->Skip(2), Ole::S_OK);
  IEnumFORMATETC* rawClone = nullptr;
  // The clone copies the position as well. It is taken after two entries were skipped, so it
  // starts at the third and must not move when the original reads on.
  ASSERT_EQ(e->Clone(&rawClone), Ole::S_OK);
  Ole::ComPtr<IEnumFORMATETC> clone = Ole::ComPtr<IEnumFORMATETC>::Attach(rawClone);
  // Four of the ten requested entries are left, so the call delivers those four and answers
  // S_FALSE, the sign for fewer than requested.
  EXPECT_EQ(e->Next(10, got, &n), Ole::S_FALSE);
  EXPECT_EQ(n, 4u);  // the remainder after two of six
  EXPECT_EQ(clone->Next(1, got, &n), Ole::S_OK);
  EXPECT_EQ(n, 1u);
  // The third format is CF_HDROP, which shows that the clone kept its place although the original
  // has run to the end.
  EXPECT_EQ(got[0].cfFormat, Ole::CF_HDROP);
  EXPECT_EQ(e->Skip(1), Ole::S_FALSE);
  EXPECT_EQ(e->Next(1, got, &n), Ole::S_FALSE);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(e->Reset(), Ole::S_OK);
  // The count pointer may be null when a single entry is requested, as the COM enumerator rules
  // allow.
  EXPECT_EQ(e->Next(1, got, nullptr), Ole::S_OK);
}

TEST_F(DropFileSource, EmptyDataIsQueryableButNotServed) {
  TDropFileSource source(nullptr);
  TStgMedium m;
  // A query asks only whether the format is supported, so it succeeds without any file in the
  // list. Fetching needs real content and fails until a file is added.
  EXPECT_EQ(source.QueryGetData(Fe(Ole::CF_HDROP)), Ole::S_OK);
  EXPECT_EQ(source.GetData(Fe(Ole::CF_HDROP), m), Ole::DV_E_FORMATETC);
  EXPECT_EQ(source.QueryGetData(Fe(Ole::CF_TEXT)), Ole::DV_E_FORMATETC);
  EXPECT_EQ(source.GetDataHere(Fe(Ole::CF_HDROP), m), Ole::E_NOTIMPL);
  TFormatEtc out;
  EXPECT_EQ(source.GetCanonicalFormatEtc(Fe(Ole::CF_HDROP), out), DATA_S_SAMEFORMATETC);
  // The pointer starts with a value that is not null and is not used as an object, so the check
  // for null shows that the call cleared it.
  Ole::IUnknown* adv = reinterpret_cast<Ole::IUnknown*>(&m);
  EXPECT_EQ(source.EnumDAdvise(&adv), Ole::OLE_E_ADVISENOTSUPPORTED);
  EXPECT_EQ(adv, nullptr);
  // A file the shell items cannot name is served as a file list, not as items.
  source.Files().Add("/no/such/folder/x.jpg");
  EXPECT_EQ(source.GetData(Fe(Cf("Shell IDList Array")), m), Ole::DV_E_FORMATETC);
  ASSERT_EQ(source.GetData(Fe(Ole::CF_HDROP), m), Ole::S_OK);
  // GetData gave the caller its own medium, so the caller has to release it.
  Ole::ReleaseStgMedium(m);
}

// A release object that counts how often the medium it guards is released.
class TReleaseCounter final : public Ole::IUnknown {
  OLE_COUNTED_OBJECT

 public:
  Ole::HRESULT QueryInterface(const Ole::TGUID&, void** Obj) override {
    *Obj = nullptr;
    return Ole::E_NOINTERFACE;
  }
};

TEST_F(DropFileSource, SetDataReleasesAHandedOverMediumExactlyOnce) {
  // The count of living global blocks is taken before anything is allocated and compared at the
  // end. It would reveal a block that was freed twice or left behind in any of the four
  // combinations.
  const int64_t blocks = Ole::GlobalBlocksAlive();
  for (bool release : {true, false}) {
    // One name is a feedback format the source interprets itself, the other an unknown format it
    // stores as raw bytes. Both paths have to follow the same ownership rule.
    for (const char* name : {"Performed DropEffect", "Private Format"}) {
      TDropFileSource source(nullptr);
      Ole::ComPtr<TReleaseCounter> guard(new TReleaseCounter);
      TStgMedium m = ddtest::GlobalMedium(DwordBytes(2));
      // Remembers the block, because the medium is emptied when it is handed over and the test
      // still has to free the block.
      Ole::HGLOBAL block = m.hGlobal;
      m.unkForRelease = guard.get();
      guard->AddRef();  // the medium's reference
      EXPECT_EQ(source.SetData(Fe(Cf(name)), m, release), Ole::S_OK) << name;
      // The medium's own reference is given back once when handed over, never otherwise.
      EXPECT_EQ(guard->AddRef(), release ? 2u : 3u) << name;
      guard->Release();
      if (!release) {
        // Without a handover the source may only copy from the medium. The caller's block has to
        // be the same one, with the same bytes.
        EXPECT_EQ(m.hGlobal, block);
        EXPECT_EQ(ddtest::BytesOf(m.hGlobal), DwordBytes(2));
        // The release object is detached and its reference given back by hand first. With it still
        // attached, ReleaseStgMedium would leave the block to the release object, which does not
        // free it.
        m.unkForRelease = nullptr;
        guard->Release();
        Ole::ReleaseStgMedium(m);
      } else {
        EXPECT_EQ(m.tymed, Ole::TYMED_NULL);
        Ole::GlobalFree(block);  // a release object frees only itself
      }
    }
  }
  EXPECT_EQ(Ole::GlobalBlocksAlive(), blocks);
}

TEST_F(DropFileSource, WhatTheTargetSetsComesBack) {
  TDropFileSource source(nullptr);
  std::vector<std::pair<TDragResult, bool>> pastes;
  // Records the two values the paste event delivers: the result, and the flag that tells whether
  // the source has to delete its data.
  source.OnPaste = [&](TCustomDropSource*, TDragResult A, bool D) { pastes.emplace_back(A, D); };
  auto set = [&](uint16_t F, const std::string& Bytes) {
    TStgMedium m = ddtest::GlobalMedium(Bytes);
    return source.SetData(Fe(F), m, true);
  };
  EXPECT_EQ(set(Cf("Performed DropEffect"), DwordBytes(2)), Ole::S_OK);
  EXPECT_EQ(source.GetPerformedDropEffect(), 2);
  EXPECT_EQ(set(Cf("Paste Succeeded"), DwordBytes(2)), Ole::S_OK);
  EXPECT_EQ(set(Cf("Paste Succeeded"), DwordBytes(1)), Ole::S_OK);
  // A paste reported with 2 is a move and asks for deletion, one reported with 1 is a copy and
  // does not. The events come in the order in which the target set the values.
  EXPECT_EQ(pastes, (std::vector<std::pair<TDragResult, bool>>{{drDropMove, true}, {drDropCopy, false}}));
  // A private format set twice is kept once, with the later value, byte for byte.
  const std::string dib("BM\x01\x00\xff\x00", 6);
  EXPECT_EQ(set(Cf("Private Format"), "first"), Ole::S_OK);
  EXPECT_EQ(set(Cf("Private Format"), dib), Ole::S_OK);
  EXPECT_EQ(source.RawDataFormat()->CompatibleFormats().Count(), 1);
  TStgMedium m;
  ASSERT_EQ(source.GetData(Fe(Cf("Private Format")), m), Ole::S_OK);
  EXPECT_EQ(ddtest::BytesOf(m.hGlobal), dib);
  Ole::ReleaseStgMedium(m);
}

TEST_F(DropFileSource, ClipboardCopyAndCut) {
  TDropFileSource source(nullptr);
  source.Files().Add(Path("a/one.jpg"));
  ASSERT_TRUE(source.CopyToClipboard());
  EXPECT_TRUE(source.LiveDataOnClipboard());
  // Copying sets the preferred effect to copy, and cutting, further down, sets it to move. A
  // pasting program reads that value to tell the two apart.
  EXPECT_EQ(source.GetPreferredDropEffect(), Ole::DROPEFFECT_COPY);
  // Changing the data first leaves the old data on the clipboard as blocks.
  source.Files().Add(Path("a/two.jpg"));
  EXPECT_FALSE(source.LiveDataOnClipboard());
  ASSERT_TRUE(Platform::OpenClipboard());
  // The clipboard still holds the file list from before the second file was added. The names read
  // from this block therefore count one, not two.
  std::vector<uint8_t> hdrop = Platform::GetClipboardData(Ole::CF_HDROP);
  Platform::CloseClipboard();
  TUnicodeStringList names;
  ASSERT_TRUE(ReadDropFiles(hdrop.data(), hdrop.size(), names));
  EXPECT_EQ(names.Count(), 1);
  ASSERT_TRUE(source.CutToClipboard());
  EXPECT_EQ(source.GetPreferredDropEffect(), Ole::DROPEFFECT_MOVE);
  source.EmptyClipboard();
  EXPECT_FALSE(source.LiveDataOnClipboard());
  // A source freed while its data is on the clipboard leaves its files there.
  {
    TDropFileSource gone(nullptr);
    gone.Files().Add(Path("a/two.jpg"));
    // The source goes out of scope right after this, so the data read below can no longer come
    // from a live object.
    ASSERT_TRUE(gone.CopyToClipboard());
  }
  ASSERT_TRUE(Platform::OpenClipboard());
  hdrop = Platform::GetClipboardData(Ole::CF_HDROP);
  Platform::CloseClipboard();
  ASSERT_TRUE(ReadDropFiles(hdrop.data(), hdrop.size(), names));
  EXPECT_EQ(names.Get(0), Path("a/two.jpg"));
}

TEST_F(DropFileSource, DropDescriptionsAndTheirKeys) {
  TDropFileSource source(nullptr);
  // The key works as a change counter: it starts at 0 and rises by one when the message or the
  // type really changes.
  EXPECT_EQ(source.InternalDescriptionKey(), 0);
  source.SetDropDescriptionMessage(std::string(300, 'm'));
  EXPECT_EQ(source.InternalDescriptionKey(), 1);
  std::u16string stored(source.DropDescription().Message);
  // The message is cut to 259 characters, so 300 are shortened. Together with the closing zero
  // that fills the 260 places Windows gives this field.
  EXPECT_EQ(stored, std::u16string(259, u'm'));
  source.SetDropDescriptionMessage("Move to %1");
  source.SetDropDescriptionMessage("Move to %1");
  // Setting the same message twice raises the key only once, from 1 to 2. The type below follows
  // the same rule and takes it from 2 to 3.
  EXPECT_EQ(source.InternalDescriptionKey(), 2);
  source.SetDropDescriptionType(2);
  source.SetDropDescriptionType(2);
  EXPECT_EQ(source.InternalDescriptionKey(), 3);
  // Without descriptions the feedback keeps the default cursors, unless the event says not.
  EXPECT_EQ(source.GiveFeedback(Ole::DROPEFFECT_COPY), Ole::DRAGDROP_S_USEDEFAULTCURSORS);
  source.OnFeedback = [](TCustomDropSource*, int32_t, bool& Default) { Default = false; };
  EXPECT_EQ(source.GiveFeedback(Ole::DROPEFFECT_COPY), Ole::S_OK);
}

// A drag-image object that records what it is given.
class TRecordingHelper final : public IDragSourceHelper2 {
  OLE_COUNTED_OBJECT

 public:
  Ole::HRESULT QueryInterface(const Ole::TGUID& IID, void** Obj) override {
    // Answers to the older and the newer interface with the same pointer and adds a reference for
    // the caller. A source that first obtains the old interface can then ask for the new one,
    // which has SetFlags.
    if (IID == IDragSourceHelper2::IID || IID == IDragSourceHelper::IID) {
      *Obj = static_cast<IDragSourceHelper2*>(this);
      AddRef();
      return Ole::S_OK;
    }
    *Obj = nullptr;
    return Ole::E_NOINTERFACE;
  }
  // Takes the bitmap as the desktop would (it owns it now) and keeps its pixels, one
  // "B,G,R,A" string per pixel, row by row; refuses everything when Refuse is set.
  Ole::HRESULT InitializeFromBitmap(const TSHDragImage& Image, Ole::IDataObject*) override {
    // The image is recorded before the refusal is considered, so refused attempts count in Images
    // too. The test of the fallback relies on that.
    Images.push_back(Image);
    if (Refuse) return Ole::E_FAIL;
    Pixels.clear();
    if (Platform::TPlatformBitmap* b = DragBitmap(Image.hbmpDragImage)) {
      EXPECT_EQ(b->BitCount(), 32);
      for (int32_t y = 0; y < b->Height(); ++y)
        for (int32_t x = 0; x < b->Width(); ++x) {
          // At 32 bits a pixel takes four bytes, so pixel x starts 4 * x bytes into its row.
          const uint8_t* p = b->ScanLine(y) + 4 * x;
          Pixels.push_back(std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," +
                           std::to_string(p[3]));
        }
    }
    // Deleting has to succeed, which proves that the source did not free the bitmap after handing
    // it over.
    EXPECT_TRUE(DeleteDragBitmap(Image.hbmpDragImage));
    return Ole::S_OK;
  }
  // When set, InitializeFromBitmap fails and leaves the bitmap alone, so its ownership stays with
  // the source.
  bool Refuse = false;
  std::vector<std::string> Pixels;
  Ole::HRESULT SetFlags(uint32_t F) override {
    Flags.push_back(F);
    return Ole::S_OK;
  }
  std::vector<TSHDragImage> Images;
  std::vector<uint32_t> Flags;
};

// An image list of one image, two pixels wide and one high. The left pixel is drawn and the right
// one is not, so a test can see both the drawing and the background the source filled in first.
class TOneImage final : public TDragImageList {
 public:
  explicit TOneImage(uint32_t Bk) : FBk(Bk) {}
  int32_t Count() const override { return 1; }
  int32_t Width() const override { return 2; }
  int32_t Height() const override { return 1; }
  uint32_t BkColor() const override { return FBk; }
  // The image: its left pixel an opaque orange, its right one left to the background.
  void Draw(int32_t Index, Platform::TPlatformBitmap& Dest) const override {
    EXPECT_EQ(Index, 0);
    uint8_t* p = Dest.ScanLine(0);
    // The bytes are in the order blue, green, red, alpha, and the recording helper reads them back
    // as "16,128,240,255".
    p[0] = 0x10, p[1] = 0x80, p[2] = 0xF0, p[3] = 0xFF;
  }

 private:
  uint32_t FBk;
};

TEST_F(DropFileSource, DragImagesAndDescriptionsThroughTheDragImageObject) {
  Ole::ComPtr<TRecordingHelper> helper(new TRecordingHelper);
  // The factory refers to the local helper, so it has to be set back to null before this test
  // ends.
  SetDragSourceHelperFactory([&]() -> IDragSourceHelper* { return helper.get(); });
  Ole::SetDragScript("target t effect 1\nover 1 1 target t\ndrop\n");
  // Each row maps a background colour to the colour key passed on and to the pixel left undrawn.
  // For 0x00332211 the key stays the same, and the pixel is blue 51 (0x33), green 34 (0x22), red
  // 17 (0x11), fully opaque.
  const struct {
    uint32_t Bk, Key;
    const char* Right;  // the background pixel of the drawn image
  } keys[] = {{0x1FFFFFFF, 0xFFFFFFFF, "0,0,0,0"}, {0x20000000, 0xFF000000, "0,0,0,255"},
              {0x00332211, 0x00332211, "51,34,17,255"}};
  for (const auto& k : keys) {
    TOneImage images(k.Bk);
    TDropFileSource source(nullptr);
    source.Files().Add(Path("a/one.jpg"));
    source.ShowImage = true;
    source.SetImages(&images);
    source.SetImageIndex(0);
    source.DropDescriptionEnabled = true;
    source.OnDropSourceDropDescription = [](TCustomDropSource*, int32_t Effects, int32_t& Image, std::string& D,
                                            std::string& I) {
      EXPECT_EQ(Effects, Ole::DROPEFFECT_COPY);
      Image = 1;
      D = "Copy to %1";
      I = "Desktop";
    };
    EXPECT_EQ(source.Execute(false), drDropCopy);
    ASSERT_FALSE(helper->Images.empty());
    EXPECT_EQ(helper->Images.back().crColorKey, k.Key);
    EXPECT_EQ(helper->Images.back().sizeDragImage, (Ole::TPoint{2, 1}));
    EXPECT_EQ(helper->Pixels, (std::vector<std::string>{"16,128,240,255", k.Right}));
    // The source sets no hot spot of its own, so the 16, 16 expected here is its default. The same
    // pair returns in the image list log further down.
    EXPECT_EQ(helper->Images.back().ptOffset, (Ole::TPoint{16, 16}));
    EXPECT_EQ(helper->Flags.back(), DSH_ALLOWDROPDESCRIPTIONTEXT);
    // The flag has to be readable from the data object too, because a drop target sees only that
    // object when it decides whether it may set a description.
    EXPECT_EQ(GetDataObjectDWORD(static_cast<Ole::IDataObject*>(&source), "DragSourceHelperFlags"), 1u);
    EXPECT_EQ(std::u16string(source.DropDescription().Message), u"Copy to %1");
  }
  // The event can take the image over; then the image list is not drawn.
  const size_t before = helper->Images.size();
  TOneImage images(0);
  TDropFileSource source(nullptr);
  source.Files().Add(Path("a/one.jpg"));
  source.ShowImage = true;
  source.SetImages(&images);
  source.SetImageIndex(0);
  source.OnGetDragImage = [](TCustomDropSource*, IDragSourceHelper* H, bool& Handled) {
    EXPECT_NE(H, nullptr);
    Handled = true;
  };
  source.Execute(false);
  EXPECT_EQ(helper->Images.size(), before);
  // A drag-image object that refuses the bitmap: it is freed, and the image list drags.
  source.OnGetDragImage = nullptr;
  helper->Refuse = true;
  ClearDragLog();
  source.Execute(false);
  // The refused attempt adds one entry to the list. The handle in it no longer leads to a bitmap
  // and no drag bitmap is left, so the source freed the one it could not hand over.
  EXPECT_EQ(helper->Images.size(), before + 1);
  EXPECT_EQ(DragBitmap(helper->Images.back().hbmpDragImage), nullptr);
  EXPECT_EQ(DragBitmapCount(), 0u);
  EXPECT_EQ(DragLog().front(), "ImageList_BeginDrag 0 16 16");
  SetDragSourceHelperFactory(nullptr);
  // Without a drag-image object the image list drag is logged.
  ClearDragLog();
  source.OnGetDragImage = nullptr;
  source.Execute(false);
  EXPECT_EQ(DragLog(), (std::vector<std::string>{"ImageList_BeginDrag 0 16 16", "ImageList_EndDrag"}));
  ClearDragLog();
  source.ShowImage = false;
  source.Execute(false);
  EXPECT_TRUE(DragLog().empty());
}

TEST_F(DropFileSource, StartUpMapOfTheSourceSide) {
  // Flattens each registered mapping into one line of data format, clipboard format and priority,
  // so that a difference shows as readable text when the test fails.
  std::vector<std::string> rows;
  for (const auto& e : TDataFormatMap::Entries())
    rows.push_back(std::string(e.DataFormatClass->Name) + " " + e.ClipboardFormatClass->Name + " " +
                   std::to_string(e.Priority));
  // Units in start-up order: feedback, text, shell items, files.
  const std::vector<std::string> expected{
      "TFeedbackDataFormat TLogicalPerformedDropEffectClipboardFormat 0",
      "TFeedbackDataFormat TTargetCLSIDClipboardFormat 0",
      "TFeedbackDataFormat TInShellDragLoopClipboardFormat 0",
      "TFeedbackDataFormat TPasteSucceededClipboardFormat 0",
      "TFeedbackDataFormat TPreferredDropEffectClipboardFormat 0",
      "TFeedbackDataFormat TPerformedDropEffectClipboardFormat 0",
      "TTextDataFormat TUnicodeTextClipboardFormat -1",
      "TTextDataFormat TRichTextClipboardFormat 0",
      "TTextDataFormat TOEMTextClipboardFormat 0",
      "TTextDataFormat TLocaleClipboardFormat 0",
      "TTextDataFormat TAnsiTextClipboardFormat 0",
      "TPIDLDataFormat TPIDLClipboardFormat 0",
      "TPIDLDataFormat TFileClipboardFormat 1",
      "TFileDataFormat TFileClipboardFormat 0",
      "TFileDataFormat TPIDLClipboardFormat 1",
      "TFileDataFormat TUnicodeFilenameClipboardFormat 2",
      "TFileDataFormat TAnsiFilenameClipboardFormat 3",
      "TFileMapDataFormat TUnicodeFilenameMapClipboardFormat -1",
      "TFileMapDataFormat TAnsiFilenameMapClipboardFormat 0",
      "TVirtualFileStreamDataFormat TUnicodeFileGroupDescriptorClipboardFormat 0",
      "TVirtualFileStreamDataFormat TFileContentsStreamOnDemandClipboardFormat 0",
      "TVirtualFileStreamDataFormat TAnsiFileGroupDescriptorClipboardFormat 1",
      "TDataStreamDataFormat TFileContentsStreamClipboardFormat 0",
  };
  // The comparison covers the order as well as the content. Within each data format the rows rise
  // by priority, for example 0, 1, 2, 3 for the file format, so a registration that lands in
  // another place fails here.
  EXPECT_EQ(rows, expected);
  // Contents read at once only ever fill a stream list; everything else goes both ways.
  for (const auto& e : TDataFormatMap::Entries())
    EXPECT_TRUE(e.Capabilities == (e.DataFormatClass == TDataStreamDataFormat::StaticClass()
                                       ? TConversionCapabilities{ccWriteToDataFormat}
                                       : TConversionCapabilities{ccWriteToDataFormat, ccReadFromDataFormat}))
        << e.ClipboardFormatClass->Name;
}

}  // namespace

}  // namespace drop_file_source_test
