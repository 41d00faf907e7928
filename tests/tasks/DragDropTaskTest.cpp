// The drag of result files as the IO worker runs it: what reaches the broker, the
// callback before the return, and the console lines of the waits.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "platform/DropBroker.h"
#include "tasks/Task.DragDrop.h"

namespace {

class DragDropTask : public testing::Test {
 protected:
  void TearDown() override { DropBroker::SetOutcome(std::nullopt); }
  static IPtr<IJsonObject> Files() { return ParseJSONText(R"(["/r/one.jpg","/r/two.jpg"])"); }
  static std::vector<long> Lines(const std::string& Out) {
    std::vector<long> lines;
    std::istringstream in(Out);
    for (std::string line; std::getline(in, line);) lines.push_back(std::stol(line));
    return lines;
  }
};

TEST_F(DragDropTask, FilesCopyAndMoveAndMovePreferredReachTheBroker) {
  DropBroker::SetOutcome(DropBroker::TOutcome{DropBroker::TOutcomeKind::Copy, false, 0});
  DragDropFiles(Files(), nullptr);
  auto last = DropBroker::LastRequest();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->Files, (std::vector<std::string>{"/r/one.jpg", "/r/two.jpg"}));
  EXPECT_EQ(last->AllowedEffects, DropBroker::kEffectCopy | DropBroker::kEffectMove);
  EXPECT_EQ(last->PreferredDropEffect, 2u);
}

TEST_F(DragDropTask, ReturnsOnlyAfterTheCallback) {
  DropBroker::SetOutcome(DropBroker::TOutcome{DropBroker::TOutcomeKind::Move, true, 300});
  int calls = 0;
  TDragResult result = drUnknown;
  bool optimized = false;
  testing::internal::CaptureStdout();
  DragDropFiles(Files(), [&](TDragResult R, bool O) {
    ++calls;
    result = R;
    optimized = O;
  });
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(result, drDropMove);
  EXPECT_TRUE(optimized);
}

TEST_F(DragDropTask, ALongDragWritesOneLinePerWaitOfAtMostASecond) {
  DropBroker::SetOutcome(DropBroker::TOutcome{DropBroker::TOutcomeKind::Cancel, false, 2500});
  testing::internal::CaptureStdout();
  DragDropFiles(Files(), nullptr);
  std::vector<long> lines = Lines(testing::internal::GetCapturedStdout());
  // Two waits run out after a second each; the third ends with the drag. (Lower bounds
  // only: on a loaded machine a wait may end late, never early.)
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_GE(lines[0], 1000);
  EXPECT_GE(lines[1], 1000);
  EXPECT_LT(lines[2], 1000);
  EXPECT_GE(lines[0] + lines[1] + lines[2], 2500 - 20);
}

TEST_F(DragDropTask, NonTextElementsAreDraggedAsTheirJsonText) {
  DropBroker::SetOutcome(DropBroker::TOutcome{DropBroker::TOutcomeKind::Copy, false, 0});
  DragDropFiles(ParseJSONText(R"(["/a", 3])"), nullptr);
  auto last = DropBroker::LastRequest();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->Files, (std::vector<std::string>{"/a", "3"}));
}

}  // namespace
