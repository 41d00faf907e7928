// "dragfiles" request to reply, with the drop broker set to each way a drag can end.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/DropBroker.h"
#include "server/App.Worker.IO.h"
#include "server/ConsoleOut.h"

namespace {

class DragFilesTask : public testing::Test {
 protected:
  void TearDown() override { DropBroker::SetOutcome(std::nullopt); }
  // The reply's JSON text ("<none>" without one) and the console output meanwhile.
  std::string Serve(const std::string& request, std::string* console = nullptr) {
    TZMQFrame identity, id, body;
    identity.setAsUtf8String("peer");
    id.setAsUtf8String("7");
    body.setAsUtf8String(request);
    FlushConsole();
    testing::internal::CaptureStdout();
    auto reply = IO->HandleRequest(identity, id, body);
    FlushConsole();
    std::string out = testing::internal::GetCapturedStdout();
    if (console) *console = out;
    if (!reply) return "<none>";
    EXPECT_EQ(reply->getItem(2)->GetasUtf8String(), "application/json");
    return reply->getItem(3)->GetasUtf8String();
  }
  std::unique_ptr<TWorker> IO{New<TIOWorker>("backend", nullptr)};
};

TEST_F(DragFilesTask, TheReplyForEachDragResult) {
  using K = DropBroker::TOutcomeKind;
  const struct {
    K Kind;
    bool Optimized;
    const char* Reply;
  } cases[] = {
      {K::Copy, false, R"({"result":"copied"})"},
      {K::Copy, true, R"({"result":"copied"})"},
      {K::Move, true, R"({"result":"moved","optimized":true})"},
      {K::Move, false, R"({"result":"moved","optimized":false})"},
      {K::Link, false, R"({"result":"error"})"},
      {K::Cancel, false, R"({"result":"canceled"})"},
      {K::OutOfMemory, false, R"({"result":"error"})"},
      {K::Async, false, R"({"result":"error"})"},
      {K::Unknown, false, R"({"result":"error"})"},
  };
  for (const auto& c : cases) {
    DropBroker::SetOutcome(DropBroker::TOutcome{c.Kind, c.Optimized, 0});
    EXPECT_EQ(Serve(R"({"task":"dragfiles","files":["/p/a.jpg"]})"), c.Reply) << int(c.Kind);
  }
}

TEST_F(DragFilesTask, NoDesktopSessionCancels) {
  std::string console;
  EXPECT_EQ(Serve(R"({"task":"DragFiles","files":["/p/a.jpg","/p/b c.jpg"]})", &console), R"({"result":"canceled"})");
  EXPECT_NE(console.find(R"(Task: dragFiles - ["\/p\/a.jpg","\/p\/b c.jpg"])" "\n"), std::string::npos) << console;
  auto last = DropBroker::LastRequest();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->Files, (std::vector<std::string>{"/p/a.jpg", "/p/b c.jpg"}));
}

TEST_F(DragFilesTask, FilesThatAreNoListOfNamesAnswerErrorWithoutADrag) {
  for (const char* request : {R"({"task":"dragfiles"})", R"({"task":"dragfiles","files":"/p/a.jpg"})",
                              R"({"task":"dragfiles","files":["/p/a.jpg",3]})", R"({"task":"dragfiles","files":{}})",
                              R"({"task":"dragfiles","files":[null]})"}) {
    auto before = DropBroker::LastRequest();
    DropBroker::SetOutcome(DropBroker::TOutcome{DropBroker::TOutcomeKind::Copy, false, 0});
    EXPECT_EQ(Serve(request), R"({"result":"error"})") << request;
    auto after = DropBroker::LastRequest();
    EXPECT_EQ(before.has_value(), after.has_value()) << request;
    if (before && after) {
      EXPECT_EQ(before->Files, after->Files) << request;
    }
  }
}

TEST_F(DragFilesTask, TheReplyWaitsForTheDragsEnd) {
  DropBroker::SetOutcome(DropBroker::TOutcome{DropBroker::TOutcomeKind::Move, false, 400});
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Serve(R"({"task":"dragfiles","files":[]})"), R"({"result":"moved","optimized":false})");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
}

}  // namespace
