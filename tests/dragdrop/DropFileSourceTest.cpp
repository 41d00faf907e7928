// The file drop source over the in-process drop broker: what reaches the broker, the
// events and their order against the drag-in-progress flag.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "dragdrop/DragDropFile.h"
#include "platform/DropBroker.h"

namespace {

class DropFileSource : public testing::Test {
 protected:
  void TearDown() override { DropBroker::SetOutcome(std::nullopt); }
};

TEST_F(DropFileSource, WithoutAnOutcomeTheDragEndsAtOnceAsCancelled) {
  TDropFileSource source(nullptr);
  source.Files = {"/tmp/a.jpg"};
  EXPECT_EQ(source.Execute(false), drCancel);
  EXPECT_FALSE(source.DragInProgress());
}

TEST_F(DropFileSource, EachOutcomeReachesTheAfterDropEvent) {
  const struct {
    DropBroker::TOutcomeKind Kind;
    bool Optimized;
    TDragResult Expected;
    bool Dropped;
  } cases[] = {
      {DropBroker::TOutcomeKind::Copy, false, drDropCopy, true},
      {DropBroker::TOutcomeKind::Move, true, drDropMove, true},
      {DropBroker::TOutcomeKind::Link, false, drDropLink, true},
      {DropBroker::TOutcomeKind::Cancel, false, drCancel, false},
      {DropBroker::TOutcomeKind::OutOfMemory, false, drOutMemory, false},
      {DropBroker::TOutcomeKind::Async, false, drAsync, false},
      {DropBroker::TOutcomeKind::Unknown, false, drUnknown, false},
  };
  for (const auto& c : cases) {
    DropBroker::SetOutcome(DropBroker::TOutcome{c.Kind, c.Optimized, 0});
    TDropFileSource source(nullptr);
    int drops = 0, afters = 0;
    TDragResult seen = drUnknown;
    bool optimized = !c.Optimized;
    source.OnDrop = [&](TDropFileSource*, TDragType, bool&) { ++drops; };
    source.OnAfterDrop = [&](TDropFileSource* Sender, TDragResult R, bool O) {
      EXPECT_EQ(Sender, &source);
      ++afters;
      seen = R;
      optimized = O;
    };
    EXPECT_EQ(source.Execute(false), c.Expected) << int(c.Kind);
    EXPECT_EQ(afters, 1);
    EXPECT_EQ(drops, c.Dropped ? 1 : 0) << int(c.Kind);
    EXPECT_EQ(seen, c.Expected);
    EXPECT_EQ(optimized, c.Optimized);
  }
}

TEST_F(DropFileSource, FilesTypesAndEffectReachTheBroker) {
  DropBroker::SetOutcome(DropBroker::TOutcome{DropBroker::TOutcomeKind::Copy, false, 0});
  TDropFileSource source(nullptr);
  source.Files = {"/x/b.png", "/x/a.png", "/x/ä ö.jpg"};
  source.DragTypes = {dtCopy, dtMove};
  source.PreferredDropEffect = 2;
  source.Execute(false);
  auto last = DropBroker::LastRequest();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->Files, source.Files);
  EXPECT_EQ(last->AllowedEffects, DropBroker::kEffectCopy | DropBroker::kEffectMove);
  EXPECT_EQ(last->PreferredDropEffect, 2u);
}

TEST_F(DropFileSource, AsynchronousDragFiresOnItsOwnThreadBeforeTheFlagClears) {
  DropBroker::SetOutcome(DropBroker::TOutcome{DropBroker::TOutcomeKind::Move, true, 200});
  TDropFileSource source(nullptr);
  std::atomic<bool> inProgressDuringEvent{false};
  std::atomic<bool> otherThread{false};
  auto caller = std::this_thread::get_id();
  source.OnAfterDrop = [&](TDropFileSource* Sender, TDragResult, bool) {
    inProgressDuringEvent = Sender->DragInProgress();
    otherThread = std::this_thread::get_id() != caller;
  };
  EXPECT_EQ(source.Execute(true), drAsync);
  EXPECT_TRUE(source.DragInProgress());
  // A second drag of the same source while the first runs is refused.
  EXPECT_EQ(source.Execute(true), drUnknown);
  EXPECT_FALSE(source.WaitForDragEnd(10));
  EXPECT_TRUE(source.WaitForDragEnd(5000));
  EXPECT_FALSE(source.DragInProgress());
  EXPECT_TRUE(inProgressDuringEvent);
  EXPECT_TRUE(otherThread);
}

TEST_F(DropFileSource, FreeingTheSourceWaitsForItsDrag) {
  DropBroker::SetOutcome(DropBroker::TOutcome{DropBroker::TOutcomeKind::Copy, false, 100});
  std::atomic<int> afters{0};
  {
    TDropFileSource source(nullptr);
    source.OnAfterDrop = [&](TDropFileSource*, TDragResult, bool) { ++afters; };
    source.Execute(true);
  }
  EXPECT_EQ(afters, 1);
}

}  // namespace
