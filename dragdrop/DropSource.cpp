/*
 * Implements the source side of an OLE drag: the object acts as drop source, data object and
 * async-operation partner at once. Execute clears the state of the last drag and calls RunDrag,
 * either on the caller's thread or on a drag thread, which then stays alive while the target's
 * transfer is open. During DoDragDrop the target calls back for data, feedback and the final
 * decision, and the reported effects decide the result. FAsyncLock orders the end of a transfer
 * against the end of the drag, while FThreadLock guards the thread object. The multi-source class
 * serves and accepts data through a list of data formats, and flushes the clipboard before they
 * change or go.
 */
#include "dragdrop/DropSource.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

#include "framework/EncodingTools.h"
#include "framework/SysUtils.h"
#include "platform/Clipboard.h"
#include "platform/DragDriver.h"
#include "platform/ThreadMailbox.h"

namespace {

// In milliseconds, so Execute gives the drag thread ten seconds to report that it runs.
constexpr uint32_t kAsyncStartMs = 10000;
// Compared with the image list's BkColor in PrepareDragImage: with this value the bitmap gets no
// background fill.
constexpr uint32_t kClNone = 0x1FFFFFFF;
constexpr uint32_t kClDefault = 0x20000000;

std::mutex gSourceHelperLock;
std::function<IDragSourceHelper*()> gSourceHelperFactory;

// Guards the log and the image-list state below, so both are read and written under one lock.
std::mutex gLogLock;
std::vector<std::string> gLog;

bool gImageListDrag = false;
int32_t gImageListHot[2] = {0, 0};

void Log(const std::string& Line) {
  std::lock_guard<std::mutex> g(gLogLock);
  gLog.push_back(Line);
}

// The flag and the hot spot change under one lock, so ImageListDragImage can't pair a new flag
// with an old position.
void SetImageListDrag(bool Active, int32_t HotX, int32_t HotY) {
  std::lock_guard<std::mutex> g(gLogLock);
  gImageListDrag = Active;
  gImageListHot[0] = HotX;
  gImageListHot[1] = HotY;
}

Ole::ComPtr<IDragSourceHelper> CreateDragSourceHelper() {
  std::function<IDragSourceHelper*()> f;
  {
    // The factory is copied under the lock and called after it is released, so a factory that sets
    // another factory does not deadlock. Without a factory the result is nil and RunDrag falls
    // back to the image list.
    std::lock_guard<std::mutex> g(gSourceHelperLock);
    f = gSourceHelperFactory;
  }
  return f ? Ole::ComPtr<IDragSourceHelper>(f()) : Ole::ComPtr<IDragSourceHelper>();
}

// The quit message of a drag thread's queue.
thread_local bool tQuitPosted = false;

// Stops at the first zero or after 260 units, so a field filled to its end without a terminator is
// not read past.
std::u16string FieldUnits(const char16_t* Field) {
  size_t n = 0;
  while (n < 260 && Field[n]) ++n;
  return std::u16string(Field, n);
}

// Returns true only when the stored text changes. The setters rely on this to move the description
// key, and with it a new write of the record, only for real changes.
bool SetField(char16_t* Field, const std::string& Value) {
  std::u16string v = EncodingTools::UTF8ToUTF16(Value);
  // At most 259 of the 260 units are used, which leaves the last one zero as terminator. The cut
  // comes before the comparison, so a long text that shortens to the stored one counts as
  // unchanged.
  if (v.size() > 259) v.resize(259);
  if (v == FieldUnits(Field)) return false;
  // The whole field is zeroed, not just terminated: after "Move here" is replaced by "Copy", no
  // units of the longer text remain in the record that goes to other programs.
  std::memset(Field, 0, 260 * sizeof(char16_t));
  std::memcpy(Field, v.data(), v.size() * sizeof(char16_t));
  return true;
}

}  // namespace

bool ImageListDragImage(int32_t& HotSpotX, int32_t& HotSpotY) {
  std::lock_guard<std::mutex> g(gLogLock);
  HotSpotX = gImageListHot[0];
  HotSpotY = gImageListHot[1];
  return gImageListDrag;
}

void LogDragImage(const std::string& Line) { Log(Line); }

namespace {

// Owns the drag bitmaps and gives them number handles. Next starts at 1 because 0 is what
// AddDragBitmap returns for no bitmap.
struct TDragBitmaps {
  std::mutex Lock;
  std::map<HBITMAP, std::unique_ptr<Platform::TPlatformBitmap>> Live;
  HBITMAP Next = 1;
};

TDragBitmaps& DragBitmaps() {
  static TDragBitmaps b;
  return b;
}

}  // namespace

HBITMAP AddDragBitmap(std::unique_ptr<Platform::TPlatformBitmap> Bitmap) {
  if (!Bitmap) return 0;
  TDragBitmaps& b = DragBitmaps();
  std::lock_guard<std::mutex> g(b.Lock);
  // The counter only goes up, so the handle of a deleted bitmap does not come to name a later one.
  const HBITMAP h = b.Next++;
  b.Live.emplace(h, std::move(Bitmap));
  return h;
}

// The registry keeps ownership: the pointer holds until DeleteDragBitmap is called for the handle,
// and the lock does not cover its use by the caller.
Platform::TPlatformBitmap* DragBitmap(HBITMAP Handle) {
  TDragBitmaps& b = DragBitmaps();
  std::lock_guard<std::mutex> g(b.Lock);
  auto it = b.Live.find(Handle);
  return it == b.Live.end() ? nullptr : it->second.get();
}

bool DeleteDragBitmap(HBITMAP Handle) {
  // Declared before the lock guard and so destroyed after it: the bitmap's destructor runs with
  // the registry unlocked.
  std::unique_ptr<Platform::TPlatformBitmap> gone;
  TDragBitmaps& b = DragBitmaps();
  std::lock_guard<std::mutex> g(b.Lock);
  auto it = b.Live.find(Handle);
  if (it == b.Live.end()) return false;
  gone = std::move(it->second);
  b.Live.erase(it);
  return true;
}

size_t DragBitmapCount() {
  TDragBitmaps& b = DragBitmaps();
  std::lock_guard<std::mutex> g(b.Lock);
  return b.Live.size();
}

void SetDragSourceHelperFactory(std::function<IDragSourceHelper*()> Factory) {
  std::lock_guard<std::mutex> g(gSourceHelperLock);
  gSourceHelperFactory = std::move(Factory);
}

std::vector<std::string> DragLog() {
  std::lock_guard<std::mutex> g(gLogLock);
  return gLog;
}

void ClearDragLog() {
  std::lock_guard<std::mutex> g(gLogLock);
  gLog.clear();
}

// Takes exactly one effect. A combination such as COPY|MOVE (1|2 = 3), or an effect with the
// scroll flag still set, ends as drUnknown.
TDragResult DropEffectToDragResult(int32_t Effect) {
  switch (Effect) {
    case Ole::DROPEFFECT_NONE: return drCancel;
    case Ole::DROPEFFECT_COPY: return drDropCopy;
    case Ole::DROPEFFECT_MOVE: return drDropMove;
    case Ole::DROPEFFECT_LINK: return drDropLink;
    default: return drUnknown;
  }
}

// --- the drag thread --------------------------------------------------------------------------

class TDropSourceThread {
 public:
  // Runs the source's drag; Started is set once the thread runs.
  static void Run(TCustomDropSource* Source, std::shared_ptr<TWaitEvent> Started) {
    // The mailbox is fetched before Started is set, so once Execute returns, PostQuitToDragThread
    // can find it.
    std::shared_ptr<TThreadMailbox> mailbox = TThreadMailbox::ForCurrentThread();
    tQuitPosted = false;
    Started->Set();
    Ole::OleInitialize();
    TDragResult result = drAsync;
    try {
      // RunDrag returns when the drop is done, but with an asynchronous target the data may still
      // be read, so OLE and this thread have to stay up.
      result = Source->RunDrag();
      // The target's transfer is open: serve the queue until it ends, a quit message comes
      // or the wait is given up.
      while (Source->FAsyncTargetTransfer.load()) {
        std::shared_ptr<TWaitEvent> event;
        {
          // StartOperation may replace the event at any time. The shared pointer copied under the
          // lock keeps the one waited on alive, and each round picks up the current one.
          std::lock_guard<std::recursive_mutex> g(Source->FAsyncLock);
          event = Source->FAsyncTargetEvent;
        }
        if (!event) break;
        // The wait lasts at most a second, because SetAllowAsyncTransfer can clear the transfer
        // flag without setting the event; the loop then sees the flag on its next round.
        mailbox->WaitAlertable(event.get(), TThreadMailbox::TClock::now() + std::chrono::milliseconds(1000));
        if (tQuitPosted) {
          // Quitting must not leave the caller without an answer: the open transfer ends
          // as unknown, which raises the after-drop event.
          Source->EndOperation(Ole::E_UNEXPECTED, nullptr, 0);
          break;
        }
      }
    } catch (...) {
      result = drUnknown;
      // Does nothing but return E_FAIL when no transfer is open; otherwise the open one is closed
      // as failed, so no later Execute is refused on its account.
      Source->EndOperation(Ole::E_UNEXPECTED, nullptr, 0);
    }
    (void)result;
    Ole::OleUninitialize();
    // Cleared before DragEnded wakes the waiters, so whoever wakes finds both flags down and
    // DragThreadId gives no thread.
    Source->FAsyncSourceTransfer = false;
    Source->DragEnded();
  }
};

// --- TCustomDropSource ------------------------------------------------------------------------

TCustomDropSource::TCustomDropSource(TObject* AOwner)
    : FOwner(AOwner), FDragEnded(std::make_shared<TWaitEvent>()) {
  // No drag is running yet, so the event starts set and WaitForDragEnd returns at once on a new
  // source.
  FDragEnded->Set();
  SetDropDescriptionMessage("");
  SetDropDescriptionInsert("");
  // Zero is stored directly so that the setter on the next line sees a different value and
  // advances the description key.
  FDropDescription.ImageType = 0;
  SetDropDescriptionType(DROPIMAGE_INVALID);
}

void TCustomDropSource::JoinDragThread() {
  std::lock_guard<std::mutex> g(FThreadLock);
  // The check on the id matters when this is reached from the drag thread itself, which cannot
  // join itself.
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

TCustomDropSource::~TCustomDropSource() {
  // The thread uses this object's members, so it has to be finished before any of them go.
  // Descendants whose members the drag uses must join in their own destructors, as
  // TCustomDropMultiSource does.
  JoinDragThread();
  // The data was rendered by the descendants' destructors while they still had it; what is
  // left must not point at a source that is gone.
  if (LiveDataOnClipboard()) Platform::OleSetClipboard(nullptr);
}

Ole::HRESULT TCustomDropSource::QueryInterface(const Ole::TGUID& IID, void** Obj) {
  if (!Obj) return Ole::E_POINTER;
  // Every interface is a separate base, so each cast picks its own pointer. IUnknown is answered
  // through IDropSource, which gives the object one fixed identity.
  if (IID == Ole::IDropSource::IID || IID == Ole::IID_IUnknown)
    *Obj = static_cast<Ole::IDropSource*>(this);
  else if (IID == Ole::IDataObject::IID)
    *Obj = static_cast<Ole::IDataObject*>(this);
  else if (IID == IDataObjectFormats::IID)
    *Obj = static_cast<IDataObjectFormats*>(this);
  else if (IID == IAsyncOperation::IID)
    *Obj = static_cast<IAsyncOperation*>(this);
  else {
    *Obj = nullptr;
    return Ole::E_NOINTERFACE;
  }
  return Ole::S_OK;
}

// Escape wins over the buttons; a held left or right button continues the drag. With both up, the
// last effect given to GiveFeedback decides: if it maps to no drag type, or to one missing from
// DragTypes, the release cancels. For example, a MOVE effect with only dtCopy allowed gives
// DRAGDROP_S_CANCEL.
Ole::HRESULT TCustomDropSource::QueryContinueDrag(bool EscapePressed, int32_t KeyState) {
  if (EscapePressed) return Ole::DRAGDROP_S_CANCEL;
  // The middle button alone does not keep a drag going.
  if (KeyState & (Ole::MK_LBUTTON | Ole::MK_RBUTTON)) return Ole::S_OK;
  TDragType type = dtCopy;
  bool continueDrop = DropEffectToDragType(FFeedbackEffect, type) && DragTypes.Contains(type);
  // The loop flag goes down before OnDrop and before the target's drop, so data read from here on
  // is no longer marked as read during the drag loop.
  SetInShellDragLoop(false);
  // The handler runs only for a drop that would go ahead, and can still turn it into a cancel by
  // clearing continueDrop.
  if (continueDrop && OnDrop) OnDrop(this, type, continueDrop);
  return continueDrop ? Ole::DRAGDROP_S_DROP : Ole::DRAGDROP_S_CANCEL;
}

Ole::HRESULT TCustomDropSource::GiveFeedback(int32_t Effect) {
  // Kept for QueryContinueDrag, which is not told the effect when the button is released.
  FFeedbackEffect = Effect;
  bool useDefault = true;
  if (OnFeedback) OnFeedback(this, Effect, useDefault);
  // Called even when the handler refused the default cursors, because it also keeps the drop
  // description record up to date. The default cursors are asked for only if the drag window was
  // not updated and the handler left useDefault true.
  const bool handled = UpdateDragWindowCursor(Effect);
  return !handled && useDefault ? Ole::DRAGDROP_S_USEDEFAULTCURSORS : Ole::S_OK;
}

Ole::HRESULT TCustomDropSource::GetData(const TFormatEtc& FormatEtc, TStgMedium& Medium) {
  bool handled = false;
  // The event comes first and can replace the data of any format; when it reports handled, the
  // medium it filled goes out as it is.
  if (OnGetData) OnGetData(this, FormatEtc, Medium, handled);
  if (handled) return Ole::S_OK;
  return CanProvideFormat(FormatEtc) ? ProvideData(FormatEtc, Medium) : Ole::DV_E_FORMATETC;
}

Ole::HRESULT TCustomDropSource::GetDataHere(const TFormatEtc&, TStgMedium&) { return Ole::E_NOTIMPL; }

Ole::HRESULT TCustomDropSource::QueryGetData(const TFormatEtc& FormatEtc) {
  return CanProvideFormat(FormatEtc) ? Ole::S_OK : Ole::DV_E_FORMATETC;
}

Ole::HRESULT TCustomDropSource::SetData(const TFormatEtc& FormatEtc, TStgMedium& Medium, bool Release) {
  // Releases the medium on each way out, an exception included, but only if the caller handed it
  // over; with Release false it stays the caller's.
  struct TRelease {
    TStgMedium& M;
    bool Release;
    ~TRelease() {
      if (Release) Ole::ReleaseStgMedium(M);
    }
  } release{Medium, Release};
  return AcceptData(FormatEtc, Medium);
}

Ole::HRESULT TCustomDropSource::AcceptData(const TFormatEtc& FormatEtc, const TStgMedium& Medium) {
  if (!OnSetData) return Ole::E_NOTIMPL;
  bool handled = false;
  // The handler takes a medium it may change, while this one is const, so it works on a local copy
  // of the record.
  TStgMedium m = Medium;
  OnSetData(this, FormatEtc, m, handled);
  return handled ? Ole::S_OK : Ole::E_NOTIMPL;
}

Ole::HRESULT TCustomDropSource::GetCanonicalFormatEtc(const TFormatEtc&, TFormatEtc&) {
  return DATA_S_SAMEFORMATETC;
}

Ole::HRESULT TCustomDropSource::EnumFormatEtc(uint32_t Direction, IEnumFORMATETC** Enum) {
  if (!Enum) return Ole::E_POINTER;
  *Enum = CreateFormatEnumerator(Direction);
  // A direction without an enumerator gives nil, reported as E_NOTIMPL. Otherwise the enumerator
  // comes without a reference for the caller, which is added below.
  if (!*Enum) return Ole::E_NOTIMPL;
  (*Enum)->AddRef();
  return Ole::S_OK;
}

Ole::HRESULT TCustomDropSource::DAdvise(const TFormatEtc&, uint32_t, Ole::IUnknown*, uint32_t*) {
  return Ole::OLE_E_ADVISENOTSUPPORTED;
}
Ole::HRESULT TCustomDropSource::DUnadvise(uint32_t) { return Ole::OLE_E_ADVISENOTSUPPORTED; }
Ole::HRESULT TCustomDropSource::EnumDAdvise(Ole::IUnknown** Enum) {
  if (Enum) *Enum = nullptr;
  return Ole::OLE_E_ADVISENOTSUPPORTED;
}

// Asynchronous transfer is open to the target only when the source allows it; StartOperation in
// turn depends on the request stored here.
Ole::HRESULT TCustomDropSource::SetAsyncMode(int32_t fDoOpAsync) {
  if (!FAllowAsync) return Ole::E_NOTIMPL;
  FRequestAsync = fDoOpAsync != 0;
  return Ole::S_OK;
}

Ole::HRESULT TCustomDropSource::GetAsyncMode(int32_t* pfIsOpAsync) {
  // True is -1, all bits set, as in a VARIANT_BOOL.
  if (pfIsOpAsync) *pfIsOpAsync = FRequestAsync ? -1 : 0;
  return Ole::S_OK;
}

Ole::HRESULT TCustomDropSource::StartOperation(void*) {
  if (!FRequestAsync) return Ole::E_NOTIMPL;
  std::lock_guard<std::recursive_mutex> g(FAsyncLock);
  // A waiter on the event of an earlier transfer is woken before the event is replaced; it would
  // otherwise sleep until its timeout.
  if (FAsyncTargetEvent) FAsyncTargetEvent->Set();
  FAsyncTargetEvent = std::make_shared<TWaitEvent>();
  FAsyncTargetTransfer = true;
  return Ole::S_OK;
}

Ole::HRESULT TCustomDropSource::InOperation(int32_t* pfInAsyncOp) {
  if (pfInAsyncOp) *pfInAsyncOp = FAsyncTargetTransfer ? -1 : 0;
  return Ole::S_OK;
}

// Closes the open transfer and raises the after-drop event, with the result taken from the effects
// on success and drUnknown on failure. The lock is recursive, so a handler may call methods that
// take it on the same thread.
Ole::HRESULT TCustomDropSource::EndOperation(Ole::HRESULT hResult, void*, uint32_t dwEffects) {
  // One end per transfer, and the drag thread stays "in progress" until the event below has
  // been raised: it takes the same lock before it lets the drag end.
  std::lock_guard<std::recursive_mutex> g(FAsyncLock);
  if (!FAsyncTargetTransfer) return Ole::E_FAIL;
  // The event is moved out and the flag cleared before the handler runs, so a second call, even
  // from inside the handler, finds no open transfer and returns E_FAIL.
  std::shared_ptr<TWaitEvent> event = std::move(FAsyncTargetEvent);
  FAsyncTargetTransfer = false;
  if (OnAfterDrop) {
    // Effects the source did not offer are masked off first. With only copying allowed, COPY|MOVE
    // (3) becomes 1 and gives drDropCopy; with both allowed it stays 3 and gives drUnknown.
    const TDragResult result = Ole::Succeeded(hResult)
                                   ? DropEffectToDragResult(int32_t(dwEffects) & DragTypesToDropEffect(DragTypes))
                                   : drUnknown;
    const bool optimized = !(result == drDropMove && GetPerformedDropEffect() == Ole::DROPEFFECT_MOVE);
    OnAfterDrop(this, result, optimized);
  }
  // Set last, after the handler, since this wakes the drag thread that goes on to end the drag.
  if (event) event->Set();
  return Ole::S_OK;
}

// Starts a drag and refuses while one runs or a transfer from the last one is still open. The
// synchronous form returns the result of the drop; the asynchronous one returns drAsync once the
// thread runs, and the result comes through OnAfterDrop.
TDragResult TCustomDropSource::Execute(bool Asynchronous) {
  if (FAsyncTargetTransfer) throw Exception("An asynchronous drag and drop operation is in progress");
  if (FDragInProgress) throw Exception("A drag and drop operation is already in progress");
  // -1 marks that no target has reported an effect yet; RunDrag turns a remaining -1 into 0 after
  // the drop.
  SetPerformedDropEffect(-1);
  FAsyncTargetTransfer = false;
  FAsyncSourceTransfer = false;
  FRequestAsync = false;
  if (FAllowAsync) SetAsyncMode(1);
  if (Asynchronous) {
    // Held until the thread has reported itself, so DragThreadId cannot return the id of a thread
    // whose mailbox is not there yet.
    std::lock_guard<std::mutex> g(FThreadLock);
    // The previous drag has ended but its thread object may still be joinable, and assigning over
    // a joinable std::thread terminates the program.
    if (FThread.joinable()) FThread.join();
    FAsyncSourceTransfer = true;
    FDragInProgress = true;
    // Flags and event are set up before the thread starts; a short drag could otherwise end first
    // and have its end overwritten here.
    FDragEnded->Reset();
    auto started = std::make_shared<TWaitEvent>();
    try {
      FThread = std::thread(&TDropSourceThread::Run, this, started);
      FThreadId = FThread.get_id();
    } catch (...) {
      FAsyncSourceTransfer = false;
      FDragInProgress = false;
      FDragEnded->Set();
      throw;
    }
    if (!started->Wait(std::chrono::milliseconds(kAsyncStartMs))) {
      // The thread never ran: it cannot be taken back, so it is waited for on the next
      // drag or when the source goes.
      FAsyncSourceTransfer = false;
      FDragInProgress = false;
      FDragEnded->Set();
      throw Exception("Failed to initiate asynchronouse drag and drop operation");
    }
    return drAsync;
  }
  FDragInProgress = true;
  FDragEnded->Reset();
  // The guard ends the drag even when RunDrag throws, so that the source can be used again and
  // waiters wake.
  struct TEnd {
    TCustomDropSource* S;
    ~TEnd() { S->DragEnded(); }
  } end{this};
  return RunDrag();
}

void TCustomDropSource::DragEnded() {
  // Waits for an EndOperation that is still inside its handler, so the drag does not count as
  // ended before the after-drop event has returned. The flag falls before the event is set,
  // because a woken waiter checks the flag.
  std::lock_guard<std::recursive_mutex> g(FAsyncLock);
  FDragInProgress = false;
  FDragEnded->Set();
}

bool TCustomDropSource::WaitForDragEnd(uint32_t TimeoutMs) const {
  const auto deadline = TThreadMailbox::TClock::now() + std::chrono::milliseconds(TimeoutMs);
  // A thread with a mailbox goes on serving it while it waits, so work posted to it by the drag is
  // not held up. Other threads simply wait for the event.
  std::shared_ptr<TThreadMailbox> mailbox = TThreadMailbox::Find(std::this_thread::get_id());
  if (!mailbox) return FDragEnded->Wait(std::chrono::milliseconds(TimeoutMs));
  while (FDragInProgress) {
    // The wait can also return for served calls, so the flag is checked again; the deadline is a
    // fixed time and does not grow with the number of rounds.
    if (mailbox->WaitAlertable(FDragEnded.get(), deadline) == TThreadMailbox::TWaitOutcome::Timeout) break;
  }
  return !FDragInProgress;
}

std::thread::id TCustomDropSource::DragThreadId() const {
  std::lock_guard<std::mutex> g(FThreadLock);
  return FDragInProgress && FAsyncSourceTransfer ? FThreadId : std::thread::id();
}

bool TCustomDropSource::PostQuitToDragThread() const {
  std::shared_ptr<TThreadMailbox> box = TThreadMailbox::Find(DragThreadId());
  // The flag is thread-local, so it has to be set by code running on the drag thread; the call is
  // posted there and seen after its next wait. False means there was no mailbox or the post
  // failed.
  return box && box->Post([] { tQuitPosted = true; });
}

// The drag itself, on whichever thread Execute chose: prepares image and description, runs the
// modal DoDragDrop, then works out the result from its return code and the effects the target
// reported.
TDragResult TCustomDropSource::RunDrag() {
  const int32_t okEffects = DragTypesToDropEffect(DragTypes);
  bool usingImage = false;
  bool imageListDrag = false;
  if (ShowImage) {
    FDragSourceHelper = CreateDragSourceHelper();
    usingImage = FDragSourceHelper && PrepareDragImage();
    // A helper without an image is dropped, which opens the way to the image list below and makes
    // PrepareDropDescription do nothing.
    if (!usingImage) FDragSourceHelper = nullptr;
    if (!FDragSourceHelper && FImages) {
      Log("ImageList_BeginDrag " + std::to_string(FImageIndex) + " " + std::to_string(ImageHotSpotX) + " " +
          std::to_string(ImageHotSpotY));
      // The image list serves only with an index inside it; otherwise the drag goes on without an
      // image.
      usingImage = imageListDrag = FImageIndex >= 0 && FImageIndex < FImages->Count();
      if (imageListDrag) SetImageListDrag(true, ImageHotSpotX, ImageHotSpotY);
    }
  }
  int32_t effect = Ole::DROPEFFECT_NONE;
  Ole::HRESULT hr;
  {
    // Lives just for the drag loop: the loop flag, the helper and the image-list drag are put back
    // before the result is worked out, and also if DoDragDrop throws.
    struct TAfter {
      TCustomDropSource* S;
      bool UsingImage, ImageList;
      ~TAfter() {
        S->SetInShellDragLoop(false);
        if (UsingImage) {
          if (S->FDragSourceHelper)
            S->FDragSourceHelper = nullptr;
          else if (ImageList)
          {
            Log("ImageList_EndDrag");
            SetImageListDrag(false, 0, 0);
          }
        }
      }
    } after{this, usingImage, imageListDrag};
    SetInShellDragLoop(true);
    // Must follow the image setup, since it needs the helper, and come before the loop, since it
    // writes flags into the data object for the drag.
    PrepareDropDescription(okEffects);
    hr = Ole::DoDragDrop(static_cast<Ole::IDataObject*>(this), static_cast<Ole::IDropSource*>(this), okEffects,
                         &effect);
  }
  TDragResult result;
  if (hr == Ole::E_OUTOFMEMORY)
    result = drOutMemory;
  else if (hr == Ole::DRAGDROP_S_DROP) {
    // A target may carry out the move itself and return another effect, so its reported effects
    // can make the result a move. With a returned effect of NONE and a performed effect of MOVE
    // the result is drDropMove; with no MOVE reported, the returned effect counts, limited to
    // those offered.
    if (GetLogicalPerformedDropEffect() == Ole::DROPEFFECT_MOVE ||
        (effect != Ole::DROPEFFECT_MOVE && GetPerformedDropEffect() == Ole::DROPEFFECT_MOVE))
      result = drDropMove;
    else
      result = DropEffectToDragResult(effect & okEffects);
  } else if (hr == Ole::DRAGDROP_S_CANCEL)
    result = drCancel;
  else
    result = drUnknown;
  if (GetPerformedDropEffect() == -1) SetPerformedDropEffect(0);
  std::lock_guard<std::recursive_mutex> g(FAsyncLock);
  // Without a drop no target will finish the transfer, so it is closed here and the event is
  // raised below.
  if (FAsyncTargetTransfer && hr != Ole::DRAGDROP_S_DROP) FAsyncTargetTransfer = false;
  // With a transfer still open the event is left to EndOperation, as the data is still being read.
  if (!FAsyncTargetTransfer && OnAfterDrop) {
    // True for a move in which the returned and performed effects are not both MOVE. When both are
    // MOVE it is false, which tells the handler that the original is left to the source.
    const bool optimized = result == drDropMove &&
                           !(effect == Ole::DROPEFFECT_MOVE && GetPerformedDropEffect() == Ole::DROPEFFECT_MOVE);
    OnAfterDrop(this, result, optimized);
  }
  return result;
}

// Runs before the data changes, so the clipboard keeps what was copied and not the new contents.
void TCustomDropSource::DataChanging(TObject*) { FlushClipboard(); }

bool TCustomDropSource::CutToClipboard() {
  // The preferred effect is part of the data and tells the pasting program whether to move or
  // copy, so it is set before the object goes on the clipboard.
  SetPreferredDropEffect(Ole::DROPEFFECT_MOVE);
  return PutOnClipboard();
}

bool TCustomDropSource::CopyToClipboard() {
  SetPreferredDropEffect(Ole::DROPEFFECT_COPY);
  return PutOnClipboard();
}

bool TCustomDropSource::PutOnClipboard() { return Platform::OleSetClipboard(static_cast<Ole::IDataObject*>(this)); }

bool TCustomDropSource::LiveDataOnClipboard() {
  // OleGetClipboard returns a counted reference; Attach takes it over without adding one.
  Ole::ComPtr<Ole::IDataObject> current = Ole::ComPtr<Ole::IDataObject>::Attach(Platform::OleGetClipboard());
  return current.get() == static_cast<Ole::IDataObject*>(this);
}

// Replaces the live object on the clipboard with rendered blocks. All blocks are collected first,
// because formats are served by this object; then the object is taken off and the blocks are
// written. Does nothing if other data is on the clipboard.
void TCustomDropSource::FlushClipboard() {
  if (!LiveDataOnClipboard()) return;
  // The data stays on the clipboard as blocks, rendered now, and no longer refers to us.
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> blocks;
  if (IEnumFORMATETC* e = CreateFormatEnumerator(DATADIR_GET)) {
    Ole::ComPtr<IEnumFORMATETC> keep(e);
    TFormatEtc fe;
    while (e->Next(1, &fe, nullptr) == Ole::S_OK) {
      // Only formats that can travel as global memory survive the flush; streams and storages are
      // left out.
      if (!(fe.tymed & Ole::TYMED_HGLOBAL)) continue;
      // Narrowed to memory alone, so a format that offers several media is not rendered into one
      // that can't be copied as bytes.
      fe.tymed = Ole::TYMED_HGLOBAL;
      TStgMedium m;
      if (GetData(fe, m) != Ole::S_OK) continue;
      if (m.tymed == Ole::TYMED_HGLOBAL && m.hGlobal) {
        const auto* p = static_cast<const uint8_t*>(Ole::GlobalLock(m.hGlobal));
        blocks.emplace_back(fe.cfFormat, std::vector<uint8_t>(p, p + Ole::GlobalSize(m.hGlobal)));
        Ole::GlobalUnlock(m.hGlobal);
      }
      Ole::ReleaseStgMedium(m);
    }
  }
  if (!Platform::OleSetClipboard(nullptr)) throw Exception("The clipboard could not be flushed");
  if (!Platform::OpenClipboard()) throw Exception("The clipboard could not be opened");
  Platform::EmptyClipboard();
  for (auto& [format, bytes] : blocks) Platform::SetClipboardData(format, std::move(bytes));
  Platform::CloseClipboard();
}

void TCustomDropSource::EmptyClipboard() {
  if (LiveDataOnClipboard() && !Platform::OleSetClipboard(nullptr))
    throw Exception("The clipboard could not be emptied");
}

void TCustomDropSource::PasteNotify(TDragResult Action, bool DeleteOnPaste) {
  if (OnPaste) OnPaste(this, Action, DeleteOnPaste);
}

void TCustomDropSource::SetImages(TDragImageList* Value) {
  if (Value == FImages) return;
  FImages = Value;
  // An index that does not fit the new list becomes -1, which means no image.
  if (!Value || FImageIndex >= Value->Count()) FImageIndex = -1;
}

// A negative index, or an absent or empty list, clears the choice, but an index past the end is
// ignored: with 5 images, 7 leaves the old index in place.
void TCustomDropSource::SetImageIndex(int32_t Value) {
  if (Value < 0 || !FImages || FImages->Count() == 0) {
    FImageIndex = -1;
    return;
  }
  if (Value < FImages->Count()) FImageIndex = Value;
}

void TCustomDropSource::SetAllowAsyncTransfer(bool Value) {
  FAllowAsync = Value;
  if (!Value) {
    FRequestAsync = false;
    FAsyncTargetTransfer = false;
  }
}

// --- drag image and drop descriptions ---------------------------------------------------------

bool TCustomDropSource::PrepareDragImage() {
  bool handled = false;
  if (OnGetDragImage) OnGetDragImage(this, FDragSourceHelper.get(), handled);
  if (handled) return true;
  // The handler may have worked without any list, so these conditions are checked only after it
  // declined.
  if (!FImages || FImageIndex < 0 || FImageIndex >= FImages->Count() || !FDragSourceHelper) return false;
  const uint32_t bk = FImages->BkColor();
  // The image's pixels in a bitmap of the device format with a meaningful alpha channel:
  // the list's background colour (opaque) unless it has none, the image drawn over it.
  auto bitmap = std::make_unique<Platform::TPlatformBitmap>();
  if (!bitmap->SetBitCount(32) || !bitmap->SetSize(std::max(FImages->Width(), 0), std::max(FImages->Height(), 0)))
    return false;
  if (bk != kClNone) {
    // The colour holds red in its lowest byte while the bitmap stores blue first: 0x00112233
    // becomes the bytes 11 22 33 FF, with blue 11, green 22, red 33 and full alpha.
    const uint8_t px[4] = {uint8_t(bk >> 16), uint8_t(bk >> 8), uint8_t(bk), 0xFF};
    for (int32_t y = 0; y < bitmap->Height(); ++y) {
      uint8_t* row = bitmap->ScanLine(y);
      for (int32_t x = 0; x < bitmap->Width(); ++x) std::memcpy(row + 4 * x, px, 4);
    }
  }
  FImages->Draw(FImageIndex, *bitmap);
  TSHDragImage image;
  // Read before the bitmap is moved into the registry, which leaves the local pointer empty.
  image.sizeDragImage = {bitmap->Width(), bitmap->Height()};
  image.ptOffset = {ImageHotSpotX, ImageHotSpotY};
  // An ordinary background serves as the key with its top byte cleared; the two special list
  // values are translated into the matching key constants.
  image.crColorKey = bk == kClNone ? 0xFFFFFFFFu : bk == kClDefault ? 0xFF000000u : (bk & 0x00FFFFFF);
  // The handle goes to the drag-image object, which owns the bitmap once it accepts it.
  image.hbmpDragImage = AddDragBitmap(std::move(bitmap));
  if (Ole::Succeeded(FDragSourceHelper->InitializeFromBitmap(image, static_cast<Ole::IDataObject*>(this))))
    return true;
  // The helper refused the image, so the bitmap is still ours and would otherwise stay in the
  // registry.
  DeleteDragBitmap(image.hbmpDragImage);
  return false;
}

void TCustomDropSource::PrepareDropDescription(int32_t Effects) {
  if (!FDragSourceHelper) return;
  IDragSourceHelper2* helper2 = nullptr;
  if (Ole::Failed(FDragSourceHelper->QueryInterface(IDragSourceHelper2::IID, reinterpret_cast<void**>(&helper2))) ||
      !helper2)
    return;
  // QueryInterface already counted the reference, so it is attached and released on return.
  Ole::ComPtr<IDragSourceHelper2> keep = Ole::ComPtr<IDragSourceHelper2>::Attach(helper2);
  bool enabled = false;
  if (DropDescriptionEnabled) {
    FDropDescription = TDropDescription{};
    FDropDescription.ImageType = DROPIMAGE_INVALID;
    // Advanced even if the handler changes nothing, so the first feedback of this drag writes the
    // record and replaces one left from the last drag.
    ++FInternalDescriptionKey;
    if (OnDropSourceDropDescription) {
      int32_t image = FDropDescription.ImageType;
      std::string description, insert;
      OnDropSourceDropDescription(this, Effects, image, description, insert);
      SetDropDescriptionType(image);
      SetDropDescriptionMessage(description);
      SetDropDescriptionInsert(insert);
    }
    enabled = true;
  }
  helper2->SetFlags(enabled ? DSH_ALLOWDROPDESCRIPTIONTEXT : 0);
  SetDataObjectDWORD(static_cast<Ole::IDataObject*>(this), "DragSourceHelperFlags", enabled ? 1 : 0, true);
}

// Brings the drop description in the data object into line and updates the drag window. Two keys
// do the tracking: the internal key moves with each change to FDropDescription, the active key
// holds the value last written. Returns true when the window was told what to show.
bool TCustomDropSource::UpdateDragWindowCursor(int32_t Effect) {
  const uint32_t dragWindow = GetDataObjectDWORD(static_cast<Ole::IDataObject*>(this), "DragWindow");
  if (!DropDescriptionEnabled) {
    // Makes the arrow cursor be set again once descriptions are switched on.
    FNeedSetCursor = true;
    return false;
  }
  bool targetSet = false;
  TFormatEtc fe;
  TStgMedium m;
  if (GetDataObjectMedium(static_cast<Ole::IDataObject*>(this), "DropDescription", fe, m)) {
    if (m.tymed == Ole::TYMED_HGLOBAL && m.hGlobal) {
      TDropDescription d;
      const auto* p = static_cast<const uint8_t*>(Ole::GlobalLock(m.hGlobal));
      const bool ok = DropDescriptionFromBytes(p, Ole::GlobalSize(m.hGlobal), d);
      Ole::GlobalUnlock(m.hGlobal);
      // A record that differs from ours was written by the target. It is adopted, and if it names
      // an image, the window gets kind 0 below, so the effect does not override it.
      if (ok && !SameDropDescription(d, FDropDescription)) {
        targetSet = d.ImageType != DROPIMAGE_INVALID;
        FDropDescription = d;
        ++FInternalDescriptionKey;
      }
    }
    Ole::ReleaseStgMedium(m);
  }
  if (FInternalDescriptionKey != FActiveDescriptionKey) {
    SetDropDescriptionRecord(static_cast<Ole::IDataObject*>(this), FDropDescription);
    FActiveDescriptionKey = FInternalDescriptionKey;
  } else if (targetSet) {
    return false;
  }
  // There is no drag window to update, so GiveFeedback may ask for the default cursors.
  if (dragWindow == 0) return false;
  int32_t kind = 0;
  if (!targetSet) {
    // The scroll flag is masked off so that an effect maps the same while the target scrolls: MOVE
    // with scrolling still gives kind 2. The kinds do not follow the effect values, as COPY (1)
    // gives 3.
    switch (Effect & ~Ole::DROPEFFECT_SCROLL) {
      case Ole::DROPEFFECT_NONE: kind = 1; break;
      case Ole::DROPEFFECT_COPY: kind = 3; break;
      case Ole::DROPEFFECT_MOVE: kind = 2; break;
      case Ole::DROPEFFECT_LINK: kind = 4; break;
      default: kind = 0;
    }
  }
  // The arrow is set once per change of effect and not on each feedback call, which comes
  // repeatedly during a drag.
  if (FNeedSetCursor || Effect != FNeedSetCursorEffect) {
    Log("SetCursor arrow");
    FNeedSetCursor = false;
    FNeedSetCursorEffect = Effect;
  }
  Log("DragWindow " + std::to_string(dragWindow) + " 0x0402 " + std::to_string(kind));
  return true;
}

void TCustomDropSource::SetDropDescriptionMessage(const std::string& Value) {
  if (SetField(FDropDescription.Message, Value)) ++FInternalDescriptionKey;
}

void TCustomDropSource::SetDropDescriptionInsert(const std::string& Value) {
  if (SetField(FDropDescription.Insert, Value)) ++FInternalDescriptionKey;
}

void TCustomDropSource::SetDropDescriptionType(int32_t Value) {
  if (Value == FDropDescription.ImageType) return;
  FDropDescription.ImageType = Value;
  ++FInternalDescriptionKey;
}

// --- TSourceDataFormats -----------------------------------------------------------------------

int32_t TSourceDataFormats::Add(TCustomDataFormat* DataFormat) {
  const int32_t i = TDataFormats::Add(DataFormat);
  TCustomDropSource* owner = FOwner;
  // Hooks each added format, so a change to its data first flushes the clipboard through
  // DataChanging.
  DataFormat->OnChanging = [owner](TObject* Sender) { owner->DataChanging(Sender); };
  return i;
}

// --- TCustomDropMultiSource -------------------------------------------------------------------

TCustomDropMultiSource::TCustomDropMultiSource(TObject* AOwner) : TCustomDropSource(AOwner) {
  // The list set up so far is replaced by one whose Add installs the change hook.
  delete FDataFormats;
  FDataFormats = new TSourceDataFormats(this);
  FFeedbackDataFormat = new TFeedbackDataFormat(this);
  FRawDataFormat = new TRawDataFormat(this);
}

TCustomDropMultiSource::~TCustomDropMultiSource() {
  // The base destructor also joins, but by then the data formats a running drag reads would be
  // gone.
  JoinDragThread();
  try {
    // Rendering needs the data formats, so the flush comes before they are deleted; a failure must
    // not leave a destructor. The loop below relies on a format taking itself off the list when
    // deleted.
    FlushClipboard();
  } catch (...) {
  }
  while (FDataFormats->Count() > 0) delete FDataFormats->GetFormat(FDataFormats->Count() - 1);
}

void TCustomDropMultiSource::GetCompatibleClipboardFormats(TDataFormatClass DataFormatClass,
                                                           TClipboardFormats& ClipboardFormats) {
  TDataFormatMap::GetClipboardFormats(DataFormatClass, ClipboardFormats, ddtSource);
}

// Tries the data formats in list order, and within each its clipboard formats; the first that
// converts, holds data and fills the medium wins. The clipboard format is just a carrier and is
// cleared after each try, so no rendered copy stays behind.
Ole::HRESULT TCustomDropMultiSource::ProvideData(const TFormatEtc& FormatEtc, TStgMedium& Medium) {
  Medium = TStgMedium{};
  for (int32_t i = 0; i < FDataFormats->Count(); ++i) {
    TCustomDataFormat* d = FDataFormats->GetFormat(i);
    if (!d->HasData()) continue;
    TClipboardFormats& formats = d->CompatibleFormats();
    for (int32_t j = 0; j < formats.Count(); ++j) {
      TClipboardFormat* c = formats[j];
      if (!c->AcceptFormat(FormatEtc)) continue;
      // A conversion that raises (a path the shell items cannot name) serves nothing; the
      // exception must not cross into the target.
      try {
        if (d->AssignTo(c) && c->HasData() && c->SetDataToMedium(FormatEtc, Medium)) {
          c->Clear();
          return Ole::S_OK;
        }
      } catch (const std::exception&) {
        // The conversion may have stopped with the medium partly filled; it is released so the
        // next candidate starts clean.
        Ole::ReleaseStgMedium(Medium);
      }
      c->Clear();
    }
  }
  return Ole::DV_E_FORMATETC;
}

bool TCustomDropMultiSource::CanProvideFormat(const TFormatEtc& FormatEtc) {
  for (int32_t i = 0; i < FDataFormats->Count(); ++i)
    if (FDataFormats->GetFormat(i)->AcceptFormat(FormatEtc)) return true;
  return false;
}

Ole::HRESULT TCustomDropMultiSource::AcceptData(const TFormatEtc& FormatEtc, const TStgMedium& Medium) {
  // Each reading step consumes a copy, so the medium handed to SetData stays whole for the
  // next candidate and is released once, by SetData, only when it was handed over.
  for (int32_t i = 0; i < FDataFormats->Count(); ++i) {
    TCustomDataFormat* d = FDataFormats->GetFormat(i);
    TClipboardFormats& formats = d->CompatibleFormats();
    for (int32_t j = 0; j < formats.Count(); ++j) {
      TClipboardFormat* c = formats[j];
      if (!c->AcceptFormat(FormatEtc)) continue;
      TStgMedium copy;
      if (!Ole::CopyStgMedium(Medium, copy)) continue;
      if (c->GetDataFromMedium(static_cast<Ole::IDataObject*>(this), copy) && d->Assign(c)) {
        // Must come before Clear, because the reported effect is read from the clipboard format.
        HandleFeedbackFormat(d, c);
        c->Clear();
        return Ole::S_OK;
      }
    }
  }
  // What no data format took is stored raw, in a new clipboard format made for exactly this
  // FormatEtc.
  auto* raw = new TRawClipboardFormat(FormatEtc);
  FRawDataFormat->CompatibleFormats().Add(raw);
  TStgMedium copy;
  if (!Ole::CopyStgMedium(Medium, copy) || !raw->GetDataFromMedium(static_cast<Ole::IDataObject*>(this), copy))
    return Ole::E_NOTIMPL;
  return FRawDataFormat->Assign(raw) ? Ole::S_OK : Ole::E_NOTIMPL;
}

void TCustomDropMultiSource::HandleFeedbackFormat(TCustomDataFormat*, TClipboardFormat* ClipboardFormat) {
  if (auto* paste = dynamic_cast<TPasteSucceededClipboardFormat*>(ClipboardFormat)) {
    const int32_t value = int32_t(paste->Value());
    // The source is told to delete its data only if both the paste report and the performed effect
    // say MOVE.
    PasteNotify(DropEffectToDragResult(value),
                value == Ole::DROPEFFECT_MOVE && GetPerformedDropEffect() == Ole::DROPEFFECT_MOVE);
  } else if (auto* performed = dynamic_cast<TPerformedDropEffectClipboardFormat*>(ClipboardFormat)) {
    // A performed effect written during an asynchronous transfer also ends it, with that effect as
    // the result.
    if (AsyncTransfer()) EndOperation(Ole::S_OK, nullptr, performed->Value());
  }
}

// The enumerator is returned without a reference; EnumFormatEtc and FlushClipboard each take their
// own.
IEnumFORMATETC* TCustomDropMultiSource::CreateFormatEnumerator(uint32_t Direction) {
  if (Direction == DATADIR_GET) return new TEnumFormatEtc(FDataFormats, ddRead);
  if (Direction == DATADIR_SET) return new TEnumFormatEtc(FDataFormats, ddWrite);
  return nullptr;
}

int32_t TCustomDropMultiSource::GetPerformedDropEffect() const { return FFeedbackDataFormat->PerformedDropEffect(); }
int32_t TCustomDropMultiSource::GetLogicalPerformedDropEffect() const {
  return FFeedbackDataFormat->LogicalPerformedDropEffect();
}
void TCustomDropMultiSource::SetPerformedDropEffect(int32_t Value) { FFeedbackDataFormat->SetPerformedDropEffect(Value); }
int32_t TCustomDropMultiSource::GetPreferredDropEffect() const { return FFeedbackDataFormat->PreferredDropEffect(); }
void TCustomDropMultiSource::SetPreferredDropEffect(int32_t Value) {
  FFeedbackDataFormat->SetPreferredDropEffect(Value);
}
bool TCustomDropMultiSource::GetInShellDragLoop() const { return FFeedbackDataFormat->InShellDragLoop(); }
TGUID TCustomDropMultiSource::GetTargetCLSID() const { return FFeedbackDataFormat->TargetCLSID(); }
void TCustomDropMultiSource::SetInShellDragLoop(bool Value) { FFeedbackDataFormat->SetInShellDragLoop(Value); }

// --- TEnumFormatEtc ---------------------------------------------------------------------------

TEnumFormatEtc::TEnumFormatEtc(TDataFormats* AFormats, TDataDirection Direction) {
  for (int32_t i = 0; i < AFormats->Count(); ++i) {
    TCustomDataFormat* d = AFormats->GetFormat(i);
    if (!d->HasData()) continue;
    TClipboardFormats& formats = d->CompatibleFormats();
    for (int32_t j = 0; j < formats.Count(); ++j) {
      TClipboardFormat* c = formats[j];
      if (!c->ClassType()->DataDirection().Contains(Direction)) continue;
      bool known = false;
      // A clipboard number is listed once, and the first class that has it wins: of several
      // "FileContents" classes one entry remains.
      for (TClipboardFormat* f : FFormats) known |= f->ClipboardFormat() == c->ClipboardFormat();
      if (!known) FFormats.push_back(c);
    }
  }
}

TEnumFormatEtc* TEnumFormatEtc::CreateCopy(const std::vector<TClipboardFormat*>& Source, size_t Index) {
  auto* e = new TEnumFormatEtc();
  e->FFormats = Source;
  e->FIndex = Index;
  return e;
}

Ole::HRESULT TEnumFormatEtc::QueryInterface(const Ole::TGUID& IID, void** Obj) {
  if (!Obj) return Ole::E_POINTER;
  if (IID == IEnumFORMATETC::IID || IID == Ole::IID_IUnknown) {
    *Obj = static_cast<IEnumFORMATETC*>(this);
    AddRef();
    return Ole::S_OK;
  }
  *Obj = nullptr;
  return Ole::E_NOINTERFACE;
}

// S_OK means the full number was delivered. With 3 formats and the position at 2, a request for 2
// delivers 1 and returns S_FALSE; a nil Elt delivers none.
Ole::HRESULT TEnumFormatEtc::Next(uint32_t Celt, TFormatEtc* Elt, uint32_t* pCeltFetched) {
  uint32_t n = 0;
  while (n < Celt && FIndex < FFormats.size() && Elt) Elt[n++] = FFormats[FIndex++]->FormatEtc();
  if (pCeltFetched) *pCeltFetched = n;
  return n == Celt ? Ole::S_OK : Ole::S_FALSE;
}

Ole::HRESULT TEnumFormatEtc::Skip(uint32_t Celt) {
  // Skipping past the end stops at the end, so a following Next delivers nothing until Reset.
  if (FIndex + Celt > FFormats.size()) {
    FIndex = FFormats.size();
    return Ole::S_FALSE;
  }
  FIndex += Celt;
  return Ole::S_OK;
}

Ole::HRESULT TEnumFormatEtc::Reset() {
  FIndex = 0;
  return Ole::S_OK;
}

// The copy starts at the same position and then moves on its own; its first reference is added
// here for the caller.
Ole::HRESULT TEnumFormatEtc::Clone(IEnumFORMATETC** Enum) {
  if (!Enum) return Ole::E_POINTER;
  *Enum = CreateCopy(FFormats, FIndex);
  (*Enum)->AddRef();
  return Ole::S_OK;
}
