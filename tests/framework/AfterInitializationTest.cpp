/*
 * Checks a queue of deferred actions that is run in passes, and a filter placed before the
 * assertion handler. The fixture gives each test its own list and a notifier that writes "|" to
 * Log, so one string shows which actions ran, in what order, and where a run ended. The
 * per-process list and the assertion handler are global state, so their tests finalise them before
 * and after use.
 */
#include "framework/AfterInitialization.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/AfterInitializationImp.h"
#include "framework/ChangeNotifierInt.h"
#include "framework/TraceShim.h"

namespace after_initialization_test {

namespace {

// Log and Notified are fields because the notifier and many queued actions write to them through a
// captured this.
class AfterInitializationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    List = IPtr<TAfterInitialization>(New<TAfterInitialization>());
    IPtr<IChangeNotifierIntf> n = Supports<IChangeNotifierIntf>(List->OnAfterRun());
    // A fatal check, since the next line goes through n.
    ASSERT_TRUE(n);
    n->AddChangeNotifier(TProcNotifyCallBack([this](const IPtr<IInterface>& sender, const IPtr<IInterface>&,
                                                    const IPtr<IInterface>&) {
                           ++Notified;
                           EXPECT_FALSE(sender);
                           Log += "|";
                         }),
                         nullptr);
  }
  IPtr<TAfterInitialization> List;
  int Notified = 0;
  std::string Log;
};

// In the first pass B answers cfrNotYet, A runs and C is dropped by cfrSkip. That progress earns a
// second pass, where ranA is set and B runs, which gives "AB|" after two questions to B.
TEST_F(AfterInitializationTest, PassesRunWhatMayRunDropSkipsAndRetryTheRest) {
  bool ranA = false;
  int askedB = 0;
  List->AddAnonymousProcedure(
      [&] {
        ++askedB;
        return ranA ? cfrYes : cfrNotYet;
      },
      [&] { Log += "B"; });
  List->AddAnonymousProcedure([&] {
    ranA = true;
    Log += "A";
  });
  List->AddAnonymousProcedure([] { return cfrSkip; }, [&] { Log += "C"; });
  List->RunList(false);
  EXPECT_EQ(Log, "AB|");
  EXPECT_EQ(askedB, 2) << "B was asked once per pass";
  EXPECT_EQ(Notified, 1);
  EXPECT_EQ(List->PendingCount(), 0);

  // The list is still there (empty): another run notifies again without passes.
  List->RunList(false);
  EXPECT_EQ(Notified, 2);
}

// The only pass runs nothing, so the run ends after one question, still notifies, and keeps X. The
// second run finds ready set and adds "X|" to the first "|".
TEST_F(AfterInitializationTest, AnActionThatCannotRunYetStaysAfterAPassWithoutProgress) {
  int asked = 0;
  bool ready = false;
  List->AddAnonymousProcedure(
      [&] {
        ++asked;
        return ready ? cfrYes : cfrNotYet;
      },
      [&] { Log += "X"; });
  List->RunList(false);
  EXPECT_EQ(asked, 1) << "a pass without progress is the last one";
  EXPECT_EQ(Log, "|");
  EXPECT_EQ(List->PendingCount(), 1);
  ready = true;
  List->RunList(false);
  EXPECT_EQ(Log, "|X|");
  EXPECT_EQ(List->PendingCount(), 0);
}

TEST_F(AfterInitializationTest, NothingEverQueuedMeansNoRunAndNoNotification) {
  List->RunList(false);
  List->RunList(true);
  EXPECT_EQ(Notified, 0);
  // -1 means that no list exists, while 0 means a list that has been emptied.
  EXPECT_EQ(List->PendingCount(), -1);
}

TEST_F(AfterInitializationTest, FreeingTheListFreesPendingActionsUnrun) {
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  List->AddAnonymousProcedure([] { return cfrNotYet; }, [token, this] {
    (void)token;
    Log += "ran";
  });
  // From here on only the queued closure holds the token, so watch expires exactly when that
  // closure is destroyed.
  token.reset();
  // Passing true releases the list after the run: the notifier still fires once, then the unrun
  // action is freed.
  List->RunList(true);
  EXPECT_EQ(Log, "|");
  EXPECT_TRUE(watch.expired()) << "the pending action was not freed";
  EXPECT_EQ(List->PendingCount(), -1);
  List->RunList(false);
  EXPECT_EQ(Notified, 1) << "after the release the list is gone: no notification";

  // Adding after a release makes a new list.
  List->AddAnonymousProcedure([this] { Log += "new"; });
  List->RunList(true);
  EXPECT_EQ(Log, "|new|");
}

// An action or a condition may release the list and queue anew while the list runs: the
// run must not take the new list's items for the old ones (nor use a list that is gone).
TEST_F(AfterInitializationTest, ReleasingTheListFromInsideARunKeepsWhatIsQueuedAfterwards) {
  // A releases the list it is running from, which takes "old" with it, and N goes onto a new list.
  // The same run then goes on with N, hence "AN|".
  List->AddAnonymousProcedure([this] {
    Log += "A";
    List->ReleaseList();
    List->AddAnonymousProcedure([this] { Log += "N"; });
  });
  List->AddAnonymousProcedure([this] { Log += "old"; });
  List->RunList(false);
  EXPECT_EQ(Log, "AN|") << "the action queued on the new list runs; the released one does not";
  EXPECT_EQ(List->PendingCount(), 0);

  Log.clear();
  // Here the release comes from the condition and nothing is queued afterwards, so no list is left
  // and the count is -1 instead of 0.
  List->AddAnonymousProcedure(
      [this] {
        List->ReleaseList();
        return cfrSkip;
      },
      [this] { Log += "S"; });
  List->RunList(false);
  EXPECT_EQ(Log, "|");
  EXPECT_EQ(List->PendingCount(), -1);
}

// A plain function pointer cannot capture, so PlainProcedure reaches the fixture's Log through
// this global, which must be set before the list runs.
std::string* gLog = nullptr;
void PlainProcedure() { *gLog += "P"; }

struct TStarter {
  std::string* log;
  void Start() { *log += "M"; }
};

TEST_F(AfterInitializationTest, ProceduresMethodsAndActionsQueuedWhileRunning) {
  gLog = &Log;
  TStarter starter{&Log};
  List->AddProcedure(&PlainProcedure);
  List->AddMethod(MakeMethodPointer<&TStarter::Start>(&starter));
  List->AddProcedure(nullptr);  // runs as nothing
  List->AddAnonymousProcedure([this] {
    Log += "1";
    // Appended, and met later in the same pass.
    List->AddAnonymousProcedure([this] { Log += "2"; });
    // A nested run does nothing while the list is running.
    List->RunList(true);
  });
  List->RunList(false);
  EXPECT_EQ(Log, "PM12|");
  EXPECT_EQ(Notified, 1);
  // Log dies with the fixture, so the pointer must not outlast the test.
  gLog = nullptr;
}

// The exception leaves RunList before the notification, and both F and L remain queued. The second
// run starts again with F, now harmless, and reaches L: "F" grows to "FFL|".
TEST_F(AfterInitializationTest, AFailingActionStopsTheRunAndStaysQueued) {
  int failures = 1;
  List->AddAnonymousProcedure([&] {
    Log += "F";
    if (failures-- > 0) throw EInvalidOperation("not now");
  });
  List->AddAnonymousProcedure([this] { Log += "L"; });
  EXPECT_THROW(List->RunList(false), EInvalidOperation);
  EXPECT_EQ(Log, "F");
  EXPECT_EQ(Notified, 0);
  EXPECT_EQ(List->PendingCount(), 2);
  List->RunList(false);
  EXPECT_EQ(Log, "FFL|");

  List->AddAnonymousProcedure([] () -> TCanFireResult { throw EInvalidOperation("condition"); }, [] {});
  // A throwing condition is treated like a throwing action: its item stays, and the release asked
  // for with true does not happen.
  EXPECT_THROW(List->RunList(true), EInvalidOperation);
  EXPECT_EQ(List->PendingCount(), 1);
}

TEST(AfterInitializationGlobalTest, OneListPerProcessFreedAtFinalisation) {
  // Clears whatever an earlier user of the process-wide list may have left.
  FinalizeAfterInitialization();
  IPtr<IAfterInitialization> a = GetAfterInitialization();
  IPtr<IAfterInitialization> b;
  GetAfterInitialization(b);
  EXPECT_EQ(a, b);

  bool ran = false;
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  a->AddAnonymousProcedure([token, &ran] {
    (void)token;
    ran = true;
  });
  token.reset();
  FinalizeAfterInitialization();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(watch.expired()) << "pending actions are freed even while someone holds the list";
  // Since a still holds the old list, its address cannot be reused, and comparing the pointers is
  // conclusive.
  EXPECT_NE(GetAfterInitialization(), a);
  a = b = nullptr;

  // An action that finalises the list it runs on finishes safely.
  IPtr<IAfterInitialization> c = GetAfterInitialization();
  int after = 0;
  c->AddAnonymousProcedure([&] { FinalizeAfterInitialization(); });
  c->AddAnonymousProcedure([&] { ++after; });
  // Without this the test itself would keep the list alive while its action finalises it.
  c = nullptr;
  GetAfterInitialization()->RunList(false);
  EXPECT_EQ(after, 0) << "the finalised list's remaining actions are freed unrun";
  FinalizeAfterInitialization();
}

// ---- Trace shim ----------------------------------------------------------------------------

class TraceShimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The filter must be out before the handler is read, or Saved could hold the filter itself.
    FinalizeTraceShim();
    Saved = AssertErrorProc.load();
  }
  void TearDown() override {
    FinalizeTraceShim();
    // Stored last, so that the saved handler stands whatever removing the filter put there.
    AssertErrorProc.store(Saved);
  }
  TAssertErrorProc Saved = nullptr;
};

std::string gSeen;
void RecordingHandler(const std::string& Message, const std::string&, int, void*) { gSeen = Message; }

TEST_F(TraceShimTest, TheLoggingMarkerIsIgnoredOtherAssertionsPassOn) {
  const std::string marker(SILoggingAssertion);
  // Twelve characters: the ten of SI_LOGGING with one more on either side, which is why the bare
  // text does not match further down.
  ASSERT_EQ(marker.size(), 12u);
  ASSERT_EQ(marker.substr(1, 10), "SI_LOGGING");

  // Without the filter both fail.
  EXPECT_THROW(Assert(false, marker), EAssertionFailed);
  EXPECT_THROW(Assert(false, "broken"), EAssertionFailed);
  EXPECT_NO_THROW(Assert(true, "fine"));

  InitializeTraceShim();
  InitializeTraceShim();  // a second install must not make the filter call itself
  EXPECT_NO_THROW(Assert(false, marker));
  try {
    Assert(false, "broken");
    FAIL() << "no exception";
  } catch (const EAssertionFailed& e) {
    const std::string m = e.Message();
    // rfind with start 0 can only match at the beginning, so this tests for a prefix.
    EXPECT_EQ(m.rfind("broken (", 0), 0u) << m;
    EXPECT_NE(m.find("AfterInitializationTest.cpp, Zeile "), std::string::npos) << m;
  }
  // The marker text only matches as a whole.
  EXPECT_THROW(Assert(false, "SI_LOGGING"), EAssertionFailed);
  EXPECT_THROW(Assert(false, marker + "x"), EAssertionFailed);

  FinalizeTraceShim();
  EXPECT_THROW(Assert(false, marker), EAssertionFailed);
}

TEST_F(TraceShimTest, MessagesReachTheSavedHandlerUnchanged) {
  // The handler has to be in place before the filter is installed, as the filter passes on to the
  // one it found then.
  AssertErrorProc.store(&RecordingHandler);
  InitializeTraceShim();
  gSeen.clear();
  Assert(false, "text");
  EXPECT_EQ(gSeen, "text");
  // Emptied again, so that an empty gSeen proves the marker never reached the handler.
  gSeen.clear();
  Assert(false, std::string(SILoggingAssertion));
  EXPECT_EQ(gSeen, "");

  // No handler before the filter: assertions are ignored.
  FinalizeTraceShim();
  // A null handler found at installation makes the filter drop every assertion, whereas a null
  // handler without the filter leads to the default exception.
  AssertErrorProc.store(nullptr);
  InitializeTraceShim();
  EXPECT_NO_THROW(Assert(false, "ignored"));
  FinalizeTraceShim();
  // Without any handler at all, the default one raises.
  EXPECT_THROW(Assert(false, ""), EAssertionFailed);
  try {
    // With no message given, the default text takes its place before the bracket.
    Assert(false);
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message().rfind("Assertion fehlgeschlagen (", 0), 0u) << e.Message();
  }
}

}  // namespace

}  // namespace after_initialization_test
