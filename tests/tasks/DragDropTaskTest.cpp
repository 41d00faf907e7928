// The drag of result files as the IO worker runs it, driven by drag scripts: what a target
// receives, the callback before the return, and the console lines of the waits.
#include <gtest/gtest.h>

#include <chrono>

#include <sstream>
#include <vector>

#include "dragdrop/DragDropFile.h"
#include "dragdrop/DragDropStartup.h"
#include "platform/DragDriver.h"
#include "tasks/Task.DragDrop.h"
#include "tests/dragdrop/DragDropTestSupport.h"

namespace drag_drop_task_test {

namespace {

class DragDropTask : public testing::Test {
 protected:
  static void SetUpTestSuite() { DragDropStartup(); }
  void TearDown() override {
    Ole::SetDragScript(std::nullopt);
    Ole::RevokeDragDrop(kWnd);
  }
  static IPtr<IJsonObject> Files() { return ParseJSONText(R"(["/r/one.jpg","/r/two.jpg"])"); }
  static std::vector<long> Lines(const std::string& Out) {
    std::vector<long> lines;
    std::istringstream in(Out);
    for (std::string line; std::getline(in, line);) lines.push_back(std::stol(line));
    return lines;
  }
  // A target under window kWnd answering Effect; the drag moves over it and drops.
  Ole::ComPtr<ddtest::TRecordingTarget> Target(int32_t Effect) {
    Ole::ComPtr<ddtest::TRecordingTarget> t(new ddtest::TRecordingTarget(
        Effect, {Ole::CF_HDROP, Platform::RegisterClipboardFormatName("Preferred DropEffect")}));
    EXPECT_EQ(Ole::RegisterDragDrop(kWnd, t.get()), Ole::S_OK);
    Ole::SetDragScript("over 1 1 hwnd 77\ndrop\n");
    return t;
  }
  static constexpr Ole::HWND kWnd = 77;
};

std::vector<std::string> DroppedFiles(const std::string& Block) {
  TUnicodeStringList l;
  ReadDropFiles(Block.data(), Block.size(), l);
  std::vector<std::string> r;
  for (int32_t i = 0; i < l.Count(); ++i) r.push_back(l.Get(i));
  return r;
}

TEST_F(DragDropTask, FilesAndMovePreferredReachTheTarget) {
  auto target = Target(Ole::DROPEFFECT_MOVE | Ole::DROPEFFECT_LINK);
  TDragResult result = drUnknown;
  testing::internal::CaptureStdout();
  DragDropFiles(Files(), [&](TDragResult R, bool) { result = R; });
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(target->Drops, 1);
  EXPECT_EQ(DroppedFiles(target->Blocks[0]), (std::vector<std::string>{"/r/one.jpg", "/r/two.jpg"}));
  EXPECT_EQ(target->Blocks[1], std::string("\x02\0\0\0", 4));
  // Copy and move are allowed: the target's move comes through, its link could not.
  EXPECT_EQ(result, drDropMove);
}

TEST_F(DragDropTask, ReturnsOnlyAfterTheCallback) {
  Ole::SetDragScript("target t effect 2\nover 1 1 target t\nwait 300\ndrop\n");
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
  Ole::SetDragScript("wait 3500\nescape\n");
  TDragResult result = drUnknown;
  testing::internal::CaptureStdout();
  const auto began = std::chrono::steady_clock::now();
  DragDropFiles(Files(), [&](TDragResult R, bool) { result = R; });
  const long took =
      long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count());
  std::vector<long> lines = Lines(testing::internal::GetCapturedStdout());
  EXPECT_EQ(result, drCancel);
  // Every wait but the last runs out after a second; the last ends with the drag. Lower
  // bounds only: on a loaded machine a wait may end late, never early, and the line after
  // the last wait may be printed late too. The drag's thread starts its script before the
  // first wait begins, after a pause that the load decides, so the waits together cover the
  // drag's time but for that pause: three and a half seconds leave at least three waits
  // unless that pause passes a second and a half.
  ASSERT_GE(lines.size(), 3u);
  long sum = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i + 1 < lines.size()) EXPECT_GE(lines[i], 1000) << "wait " << i;
    sum += lines[i];
  }
  EXPECT_GE(took, 3500);
  // Each line is the difference of two whole milliseconds of the clock: the lines together
  // may reach one millisecond past the drag's time, itself rounded down.
  EXPECT_LE(sum, took + 1);
}

TEST_F(DragDropTask, NonTextElementsAreDraggedAsTheirJsonText) {
  auto target = Target(Ole::DROPEFFECT_COPY);
  testing::internal::CaptureStdout();
  DragDropFiles(ParseJSONText(R"(["/a", 3])"), nullptr);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(target->Drops, 1);
  EXPECT_EQ(DroppedFiles(target->Blocks[0]), (std::vector<std::string>{"/a", "3"}));
}

}  // namespace

}  // namespace drag_drop_task_test
