/*
 * Tests nested progress levels: combined fractions, captions, time estimates, events and lifetime.
 * Levels lie inside one another in the order they are added, and the combined values are computed
 * over all of them. A fake clock replaces the time source, so estimates and delays depend only on
 * explicit jumps and come out as exact numbers. The fixture reaches the same object through a
 * plain pointer and an interface, and only the interface keeps it alive. The time source, the main
 * thread queue and the taskbar hook are global and have to be put back or emptied after use.
 */
#include "framework/ProgressImp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "framework/CacheTimeBase.h"
#include "framework/InterfaceFactory.h"
#include "platform/MainThread.h"

namespace progress_test {

namespace {

// Current time of the fake clock in ticks. It moves only when SetUp sets it or AdvanceMs adds to
// it.
std::atomic<int64_t> gNow{0};
int64_t FakeNow() { return gNow.load(); }
void AdvanceMs(int64_t ms) { gNow += MillisecondsToTicks(ms); }
// In milliseconds, the unit AdvanceMs takes.
constexpr int64_t Hour = 3600 * 1000;

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gNow = MillisecondsToTicks(5000);
    SetTimeStampSource(&FakeNow);
    // Makes the test's thread the main thread, so queued calls can be run from here.
    TMainThread::Instance().MarkMainThread();
    TMainThread::Instance().Restart();
    // A plain pointer to the object that intf holds. It must not be used once intf is released.
    progress = New<TProgressImp>();
    intf = IPtr<IProgress>(progress);
  }
  void TearDown() override {
    // The progress object goes first, while the fake clock is still in place. The queue is then
    // emptied, so a call posted by one test cannot run in the next.
    intf = nullptr;
    SetTimeStampSource(nullptr);
    while (TMainThread::Instance().QueuedCount() > 0) TMainThread::Instance().RunOnce();
  }

  TProgressImp* progress = nullptr;
  IPtr<IProgress> intf;
};

TEST_F(ProgressTest, CombinedFractionByMode) {
  struct TLevel {
    int min, max, pos;
  };
  struct TCase {
    const char* what;
    std::vector<TLevel> levels;
    double stack, average;
  };
  // In STACK mode an inner level fills one step of the level around it: 5 of 10 with an inner 2 of
  // 4 gives 0.5 + 0.1 * 0.5 = 0.55. AVERAGE takes the plain mean of the levels. An empty range has
  // no step size, so it counts as 0 and its inner level adds nothing in STACK mode, while the mean
  // is (0 + 0.5) / 2 = 0.25.
  const std::vector<TCase> cases = {
      {"no levels", {}, 0, 0},
      {"two levels", {{0, 10, 5}, {0, 4, 2}}, 0.55, 0.5},
      {"three levels", {{0, 4, 1}, {0, 2, 1}, {0, 10, 5}}, 0.25 + 0.25 * (0.5 + 0.5 * 0.5), (0.25 + 0.5 + 0.5) / 3},
      {"empty range counts 0 and adds no inner steps", {{5, 5, 5}, {0, 2, 1}}, 0, 0.25},
      {"offset range", {{10, 20, 15}}, 0.5, 0.5},
      {"beyond the maximum is capped", {{0, 10, 15}}, 1, 1},
      {"below the minimum passes", {{0, 10, -5}}, -0.5, -0.5},
  };
  for (const TCase& c : cases) {
    // The same object serves all cases, so levels of the case before would distort the result.
    progress->DeleteAllProgresses(true);
    // The first entry becomes the outermost level.
    for (const TLevel& l : c.levels) intf->AddProgress(l.min, l.max, "", nullptr)->SetProgress(l.pos);
    intf->SetCombinedCalcMode(TCalcMode::STACK);
    EXPECT_NEAR(intf->GetCombinedProgressInPercent(), c.stack, 1e-6) << c.what;
    intf->SetCombinedCalcMode(TCalcMode::AVERAGE);
    EXPECT_NEAR(intf->GetCombinedProgressInPercent(), c.average, 1e-6) << c.what;
  }
  progress->DeleteAllProgresses(true);
  auto* over = progress->AddProgress(0, 10, "");
  over->SetProgress(15);
  // A single level reports on a scale of 100, so 15 of 10 is 150. The combined value above is a
  // fraction whose upper limit is 1, although its name also speaks of percent.
  EXPECT_FLOAT_EQ(over->GetPercent(), 150) << "Percent itself is not capped";
  EXPECT_FLOAT_EQ(over->OneStepInPercent(), 10);
}

TEST_F(ProgressTest, MainPositionMeasuresFromZeroAndSurvivesAZeroMaximum) {
  EXPECT_EQ(progress->GetMainProgressPositioninPercent(), 0);
  auto* level = progress->AddProgress(0, 0, "");
  level->SetProgress(3);
  // With a maximum of 0 the answer is 0 instead of a division by zero.
  EXPECT_EQ(progress->GetMainProgressPositioninPercent(), 0);
  level->SetMin(10);
  level->SetMax(20);
  level->SetProgress(15);
  // 15 of 20 gives 75. Measured from the minimum of 10 it would be 50.
  EXPECT_DOUBLE_EQ(progress->GetMainProgressPositioninPercent(), 75);
}

TEST_F(ProgressTest, CaptionsCombineTitlesAndCaptionsAndSkipEmptyLevels) {
  intf->AddProgress(0, 10, "T", nullptr)->SetCaption("C1");
  intf->AddProgress(0, 10, "", nullptr);
  intf->AddProgress(0, 10, "", nullptr)->SetCaption("C2");
  // Title and caption of a level are joined by a blank, and the separator stands only between
  // levels that have text. The empty middle level leaves no doubled separator.
  EXPECT_EQ(intf->GetCombinedCaptions(" | "), "T C1 | C2");
  EXPECT_EQ(IPtr<IProgress2>(intf)->GetCombinedCaptions(""), "T C1C2");
}

TEST_F(ProgressTest, CaptionShowsTheRemainingTimeTruncated) {
  IPtr<ISingleProgress> level = intf->AddProgress(0, 10, "Export", nullptr);
  level->SetCaption("bild.jpg");
  level->SetShowEstimatedTime(true);
  // -1 means that no estimate is possible yet.
  EXPECT_EQ(level->GetEstimatedTime(), -1);
  EXPECT_EQ(level->GetCaption(), "Export bild.jpg") << "no time at the start position";

  struct TCase {
    int64_t elapsedMs;
    int pos;
    const char* expected;
  };
  // The remaining time is projected linearly from the time used: 50 hours for 1 of 10 steps leaves
  // 9 * 50 = 450 hours. Hours are not turned into days, and a finished level shows zero time
  // rather than dropping the text.
  const std::vector<TCase> cases = {
      {2 * Hour, 5, "Export bild.jpg (verbleibende Zeit: 02:00:00)"},
      // 1:02:03.9 left: every part is cut off, not rounded.
      {(Hour + 2 * 60000 + 3900), 5, "Export bild.jpg (verbleibende Zeit: 01:02:03)"},
      {50 * Hour, 1, "Export bild.jpg (verbleibende Zeit: 450:00:00)"},
      {Hour, 10, "Export bild.jpg (verbleibende Zeit: 00:00:00)"},
  };
  for (const TCase& c : cases) {
    // Restarts the measurement, so only this case's elapsed time counts and not the sum of the
    // earlier ones.
    level->SetProgressStartTime();
    AdvanceMs(c.elapsedMs);
    level->SetProgress(c.pos);
    EXPECT_EQ(level->GetCaption(), c.expected);
  }
  level->SetShowEstimatedTime(false);
  EXPECT_EQ(level->GetCaption(), "Export bild.jpg");
}

TEST_F(ProgressTest, EstimatesOfTheWholeJob) {
  EXPECT_EQ(intf->GetEstimatedTime(), -1);
  EXPECT_EQ(intf->GetCombinedEstimatedTime(), -1);
  IPtr<ISingleProgress> outer = intf->AddProgress(0, 4, "", nullptr);
  AdvanceMs(Hour);
  EXPECT_EQ(intf->GetCombinedEstimatedTime(), -1) << "nothing done yet";
  outer->SetProgress(1);  // a quarter after one hour: three hours left
  // Estimates are given in days, so three hours are 3.0 / 24.
  EXPECT_NEAR(intf->GetCombinedEstimatedTime(), 3.0 / 24, 1e-6);
  EXPECT_NEAR(intf->GetEstimatedTime(), 3.0 / 24, 1e-9);
}

TEST_F(ProgressTest, ChangesFireOnlyWhenSomethingChanged) {
  std::vector<std::string> events;
  auto* level = progress->AddProgress(0, 10, "");
  // Both progress handlers also check that they get the right sender and level. The log records
  // only which events came and in what order.
  progress->OnProgress = [&](TObject* Sender, TSingleProgress* L) {
    EXPECT_EQ(Sender, progress);
    EXPECT_EQ(L, level);
    events.push_back("progress");
  };
  progress->OnIntfProgress = [&](const IPtr<IProgress>& Sender, const IPtr<ISingleProgress>& L) {
    EXPECT_EQ(Sender.get(), intf.get());
    EXPECT_EQ(L.get(), static_cast<ISingleProgress*>(level));
    events.push_back("intf");
  };
  progress->OnCaptionChanged = [&](TObject*, TSingleProgress*) { events.push_back("caption"); };
  progress->OnMinMaxChanged = [&](TObject*, TSingleProgress*) { events.push_back("minmax"); };

  struct TStep {
    std::function<void()> change;
    std::vector<std::string> expected;
  };
  // The steps build on each other, because all of them change the same level. Setting a value it
  // already has fires nothing. A new text passed with an unchanged position fires the progress
  // pair but no caption event, and the caption is stored all the same, as the following
  // SetCaption("neu") fires nothing.
  const std::vector<TStep> steps = {
      {[&] { level->SetProgress(0); }, {}},
      {[&] { level->SetProgress(3); }, {"progress", "intf"}},
      {[&] { level->SetProgress(3, ""); }, {}},
      {[&] { level->SetProgress(3, "neu"); }, {"progress", "intf"}},
      {[&] { level->SetCaption("neu"); }, {}},
      {[&] { level->SetCaption("anders"); }, {"caption"}},
      {[&] { level->SetTitle("Titel"); }, {"caption"}},
      {[&] { level->SetMax(10); }, {}},
      {[&] { level->SetMax(20); }, {"minmax"}},
      {[&] { level->SetMin(1); }, {"minmax"}},
      {[&] { level->Next("weiter", 2); }, {"caption", "progress", "intf"}},
      {[&] { level->Ready(); }, {"progress", "intf"}},
      {[&] { level->Ready(); }, {}},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    events.clear();
    steps[i].change();
    EXPECT_EQ(events, steps[i].expected) << "step " << i;
  }
  // Ready moved the level to its maximum, which an earlier step raised from 10 to 20.
  EXPECT_EQ(level->GetProgress(), 20);
}

TEST_F(ProgressTest, DeletedLevelStaysUsableWithItsEventsDetached) {
  int changes = 0, added = 0, deleting = 0, deleted = 0;
  progress->OnProgress = [&](TObject*, TSingleProgress*) { ++changes; };
  progress->OnProgressAdded = [&](TObject*, TSingleProgress*) { ++added; };
  // A handler can still look the level up here, because it leaves the list only afterwards.
  progress->OnProgressDelete = [&](TObject*, TSingleProgress* L) {
    EXPECT_GE(progress->GetProgressIndex(L), 0) << "reported before it goes";
    ++deleting;
  };
  progress->OnProgressDeleted = [&](TObject*) { ++deleted; };

  auto* kept = progress->AddProgress(0, 10, "");
  // With false the level is only taken out of the list. It then belongs to the test, which frees
  // it below.
  progress->DeleteProgress(kept, false);
  EXPECT_EQ(progress->GetProgressIndex(kept), -1);
  kept->SetProgress(5);
  EXPECT_EQ(kept->GetProgress(), 5);
  // The position did change, but the removed level no longer reports to the progress object.
  EXPECT_EQ(changes, 0);
  kept->Free();

  auto* freed = progress->AddProgress(0, 10, "");
  // Takes the level out, frees it and clears the caller's pointer, which would otherwise dangle.
  progress->DeleteAndNilProgress(freed);
  EXPECT_EQ(freed, nullptr);
  EXPECT_EQ(added, 2);
  EXPECT_EQ(deleting, 2);
  EXPECT_EQ(deleted, 2);
}

TEST_F(ProgressTest, InterfaceLevelsLiveByTheirReferences) {
  int tag1 = 0, tag2 = 0;
  // The address of the tag serves as a key for finding the level again, and its content is not
  // used.
  IPtr<ISingleProgress> a = intf->AddProgress(0, 10, "a", &tag1);
  intf->AddProgress(0, 10, "b", &tag2);
  {
    // The list is used only while the lock is held. The block ends before the next deletion.
    TAutoLock<TProgressList> lock = progress->Progresses()->AutoLock();
    TProgressList* list = lock.Lock();
    EXPECT_EQ(list->findByUserData(&tag2)->GetTitle(), "b");
    EXPECT_FALSE(list->findByUserData(nullptr));
  }
  intf->DeleteProgress(a);
  EXPECT_EQ(progress->GetProgressIndex(dynamic_cast<TSingleProgress*>(a.get())), -1);
  a->SetProgress(4);  // still alive through our reference
  EXPECT_EQ(a->GetProgress(), 4);

  // A level another progress object holds is left alone.
  IPtr<IProgress> other(New<TProgressImp>());
  IPtr<ISingleProgress> foreign = other->AddProgress(0, 1, "x", nullptr);
  // Deleting through the wrong progress object must not take the level from its real holder. The
  // caption "x " that follows shows it is still there, with the joining blank behind the title
  // although the caption is empty.
  intf->DeleteProgress(foreign);
  EXPECT_EQ(other->GetCombinedCaptions("/"), "x ");

  // Levels still referenced when their progress object ends outlive it.
  IPtr<ISingleProgress> survivor = other->AddProgress(0, 10, "s", nullptr);
  // Ends the progress object while one of its levels is still referenced.
  other = nullptr;
  survivor->SetProgress(7);
  EXPECT_EQ(survivor->GetProgress(), 7);
  // The event was detached when the progress object ended. Otherwise the level would go on calling
  // an object that is gone.
  EXPECT_FALSE(survivor->GetOnProgress());
}

TEST_F(ProgressTest, CancelReportsBeforeItMarks) {
  // Starts as true, so the check also fails when the handler is never called.
  bool canceledWhenReported = true;
  progress->OnCancel = [&](TObject*) { canceledWhenReported = intf->GetCanceled(); };
  intf->Cancel();
  EXPECT_FALSE(canceledWhenReported);
  EXPECT_TRUE(intf->GetCanceled());
}

TEST_F(ProgressTest, FactoryHandsOutANewCountedObjectPerRequest) {
  IPtr<ICreator> creator(New<TIProgressCreator>());
  IPtr<IProgress> p1 = Supports<IProgress>(creator->CreateInterface());
  IPtr<IProgress> p2 = Supports<IProgress>(creator->CreateInterface());
  ASSERT_TRUE(p1);
  EXPECT_NE(p1.get(), p2.get());
  auto* obj = dynamic_cast<TProgressImp*>(p1.get());
  ASSERT_TRUE(obj);
  // The count of 1 is p1. The pointer from the cast adds nothing.
  EXPECT_EQ(obj->RefCount(), 1);
  try {
    // Even a single reference blocks Free, and the object stays alive for p1.
    obj->Free();
    FAIL() << "freed while referenced";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Interface wird noch referenziert! 1 TProgressImp");
  }
}

TEST_F(ProgressTest, ProcessMessagesRunsTheMainThreadsCallsWhenDue) {
  int ran = 0;
  auto* level = progress->AddProgress(0, 100, "");
  progress->ProcessMessages = true;
  // Posting only queues the call. It runs when a progress change or deletion lets the main thread
  // work.
  TMainThread::Instance().Post([&] { ++ran; });
  level->SetProgress(1);
  EXPECT_EQ(ran, 0) << "ran before the delay had passed";
  // The fake clock stood still until now, so this jump alone makes the next change run the queue.
  AdvanceMs(51);
  level->SetProgress(2);
  EXPECT_EQ(ran, 1);
  TMainThread::Instance().Post([&] { ++ran; });
  // The clock has not moved since the last run, so the elapsed time cannot be what lets the second
  // call through.
  progress->DeleteProgress(level, true);  // a deletion always lets them run
  EXPECT_EQ(ran, 2);
}

// The last fraction the hook received. -1 lies outside the fractions expected here and means it
// was not called.
double gTaskbar = -1;
void RecordTaskbar(double f) { gTaskbar = f; }

TEST_F(ProgressTest, TaskbarHookGetsTheCombinedFractionOnlyWhenAsked) {
  gTaskbar = -1;
  SetTaskbarProgressHook(&RecordTaskbar);
  auto* level = progress->AddProgress(0, 4, "");
  level->SetProgress(1);
  EXPECT_EQ(gTaskbar, -1) << "no taskbar display by default";
  progress->ShowProgressOnTaskBar = true;
  level->SetProgress(2);
  // The hook gets a fraction, 2 of 4 as 0.5, not a percentage.
  EXPECT_DOUBLE_EQ(gTaskbar, 0.5);
  progress->DeleteProgress(level, true);
  // With the last level gone the display is set back to 0.
  EXPECT_DOUBLE_EQ(gTaskbar, 0);
  // The hook is global, so leaving it set would let later tests write to gTaskbar.
  SetTaskbarProgressHook(nullptr);
}

}  // namespace

}  // namespace progress_test
