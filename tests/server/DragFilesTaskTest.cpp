// "dragfiles" request to reply, with drag scripts for each way a drag can end.
#include <gtest/gtest.h>

#include <chrono>

#include "dragdrop/DragDropStartup.h"
#include "platform/DragDriver.h"
#include "server/App.Worker.IO.h"
#include "server/ConsoleOut.h"
#include "tests/dragdrop/DragDropTestSupport.h"

namespace drag_files_task_test {

namespace {

// Passes requests straight to the worker's handler, without a socket, and plays the drag from a
// script. The script is global state: a test sets it before serving, and the same script serves
// each later request until it is replaced.
class DragFilesTask : public testing::Test {
 protected:
  // As the worker's unit start-up does.
  static void SetUpTestSuite() { DragDropStartup(); }
  // Clears the script so that the next test starts without one; the cancel test without a desktop
  // session depends on it.
  void TearDown() override { Ole::SetDragScript(std::nullopt); }
  // The reply's JSON text ("<none>" without one) and the console output meanwhile.
  std::string Serve(const std::string& request, std::string* console = nullptr) {
    TZMQFrame identity, id, body;
    identity.setAsUtf8String("peer");
    id.setAsUtf8String("7");
    body.setAsUtf8String(request);
    // Lines posted earlier must be out before the capture starts, and the flush after the request
    // brings its own lines in before the capture ends.
    FlushConsole();
    testing::internal::CaptureStdout();
    auto reply = IO->HandleRequest(identity, id, body);
    FlushConsole();
    std::string out = testing::internal::GetCapturedStdout();
    if (console) *console = out;
    if (!reply) return "<none>";
    // Item 2 of the reply is the content type and item 3 the JSON text. A wrong type is recorded
    // as a failure, but the text is still returned for comparison.
    EXPECT_EQ(reply->getItem(2)->GetasUtf8String(), "application/json");
    return reply->getItem(3)->GetasUtf8String();
  }
  std::unique_ptr<TWorker> IO{New<TIOWorker>("backend", nullptr)};
};

TEST_F(DragFilesTask, TheReplyForEachWayADragEnds) {
  // The effects are bits: 1 copy, 2 move, 4 link. 3 sets copy and move together, which is no
  // single outcome and gives an error. A move counts as optimized unless the target reports a
  // performed effect of 2; the logical effect alone does not change that.
  const struct {
    const char* Script;
    const char* Reply;
  } cases[] = {
      {"target t effect 1\nover 1 1 target t\n", R"({"result":"copied"})"},
      {"target t effect 2 feedback \"Performed DropEffect=2\"\nover 1 1 target t\n",
       R"({"result":"moved","optimized":false})"},
      {"target t effect 2\nover 1 1 target t\n", R"({"result":"moved","optimized":true})"},
      {"target t effect 2 feedback \"Logical Performed DropEffect=2\"\nover 1 1 target t\n",
       R"({"result":"moved","optimized":true})"},
      {"target t effect 3\nover 1 1 target t\n", R"({"result":"error"})"},
      {"target t effect 4\nover 1 1 target t\n", R"({"result":"canceled"})"},  // link is not allowed
      {"target t effect 1\nover 1 1 target t\nescape\n", R"({"result":"canceled"})"},
      {"over 1 1\n", R"({"result":"canceled"})"},
  };
  for (const auto& c : cases) {
    Ole::SetDragScript(std::string(c.Script));
    EXPECT_EQ(Serve(R"({"task":"dragfiles","files":["/p/a.jpg"]})"), c.Reply) << c.Script;
  }
}

TEST_F(DragFilesTask, NoDesktopSessionCancels) {
  std::string console;
  EXPECT_EQ(Serve(R"({"task":"DragFiles","files":["/p/a.jpg","/p/b c.jpg"]})", &console), R"({"result":"canceled"})");
  // The request spells the task differently, so names match regardless of case, and the log shows
  // the names as JSON with escaped slashes.
  EXPECT_NE(console.find(R"(Task: dragFiles - ["\/p\/a.jpg","\/p\/b c.jpg"])" "\n"), std::string::npos) << console;
}

TEST_F(DragFilesTask, FilesThatAreNoListOfNamesAnswerErrorWithoutADrag) {
  Ole::ComPtr<ddtest::TRecordingTarget> target(new ddtest::TRecordingTarget(Ole::DROPEFFECT_COPY, {Ole::CF_HDROP}));
  ASSERT_EQ(Ole::RegisterDragDrop(78, target.get()), Ole::S_OK);
  Ole::SetDragScript(std::string("over 1 1 hwnd 78\n"));
  for (const char* request : {R"({"task":"dragfiles"})", R"({"task":"dragfiles","files":"/p/a.jpg"})",
                              R"({"task":"dragfiles","files":["/p/a.jpg",3]})", R"({"task":"dragfiles","files":{}})",
                              R"({"task":"dragfiles","files":[null]})"})
    EXPECT_EQ(Serve(request), R"({"result":"error"})") << request;
  // The script would have dropped on this target, so zero drops shows that the list is checked
  // before a drag begins. The valid request below proves that the target was reachable.
  EXPECT_EQ(target->Drops, 0);
  EXPECT_EQ(Serve(R"({"task":"dragfiles","files":["/p/a.jpg"]})"), R"({"result":"copied"})");
  EXPECT_EQ(target->Drops, 1);
  // TearDown resets only the script, so the registration has to be removed here.
  Ole::RevokeDragDrop(78);
}

TEST_F(DragFilesTask, TheReplyWaitsForTheDragsEnd) {
  Ole::SetDragScript(std::string("target t effect 2 feedback \"Performed DropEffect=2\"\nover 1 1 target t\nwait 400\n"));
  auto start = std::chrono::steady_clock::now();
  // An empty list is still a list: the drag runs and its result is reported.
  EXPECT_EQ(Serve(R"({"task":"dragfiles","files":[]})"), R"({"result":"moved","optimized":false})");
  // Only a lower limit is checked, so a slow machine cannot fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
}

}  // namespace

}  // namespace drag_files_task_test
