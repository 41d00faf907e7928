// The recipe pictures from request to reply: the PNG frames, the requests that get no
// reply, and "dbthumb"'s error text.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>

#include "server/App.Worker.IO.h"
#include "server/App.Worker.Thumbnail.h"
#include "server/ConsoleOut.h"
#include "server/zmqobjects.h"
#include "tests/tasks/PreviewTestSupport.h"

namespace {

class PreviewTasks : public ::testing::Test {
 protected:
  void SetUp() override {
    previewtest::RegisterPreviewServices();
    Thumbs.reset(New<TThumbnailWorker>("backend", nullptr));
    IO.reset(New<TIOWorker>("backend", nullptr));
  }
  void TearDown() override {
    Thumbs.reset();
    IO.reset();
    previewtest::ReleasePreviewServices();
  }
  // "<content type> <payload>" of the reply, or "<none>".
  static std::string Serve(TWorker& Worker, const std::string& Request) {
    TZMQFrame identity, id, body;
    identity.setAsUtf8String("peer");
    id.setAsUtf8String("9");
    body.setAsUtf8String(Request);
    FlushConsole();
    testing::internal::CaptureStdout();
    auto reply = Worker.HandleRequest(identity, id, body);
    FlushConsole();
    testing::internal::GetCapturedStdout();
    if (!reply) return "<none>";
    return reply->getItem(2)->GetasUtf8String() + " " + reply->getItem(3)->GetasUtf8String();
  }
  static bool IsPng(const std::string& Reply) { return Reply.rfind("image/png \x89PNG", 0) == 0; }

  testsupport::TempDir Dir;
  std::unique_ptr<TWorker> Thumbs, IO;
};

const std::string Source = R"({"id":"plenwickfilesource"})";

TEST_F(PreviewTasks, PicturesAnswerAsPng) {
  EXPECT_TRUE(IsPng(Serve(*Thumbs, R"({"task":"fxthumbnail","width":24,"height":16,"recipe":[)" + Source + "]}")));
  EXPECT_TRUE(IsPng(Serve(*Thumbs, R"({"task":"FXThumbnail","width":24,"height":16,"padding":{"left":1},"recipe":[)" +
                                       Source + "]}")));
  EXPECT_TRUE(IsPng(Serve(*IO, R"({"task":"detail","item":0,"recipe":[)" + Source + "]}")));
  const std::string recipe = Dir.File("r.pwk");
  testsupport::WriteFile(recipe, R"({"items":[)" + Source + "]}");
  EXPECT_TRUE(IsPng(Serve(*Thumbs, R"({"task":"dbthumb","width":1,"height":1,"recipe":")" + recipe + "\"}")));
}

TEST_F(PreviewTasks, NoPictureNoReplyAndDbthumbAnswers108) {
  const char* silent[] = {
      R"({"task":"fxthumbnail","width":0,"height":16,"recipe":[{"id":"plenwickfilesource"}]})",
      R"({"task":"fxthumbnail","width":2147483647,"height":16,"recipe":[{"id":"plenwickfilesource"}]})",
      R"({"task":"fxthumbnail","width":16,"height":16,"padding":{"top":-2},"recipe":[{"id":"plenwickfilesource"}]})",
      R"({"task":"fxthumbnail","width":16,"height":16,"padding":{"left":4294967296},"recipe":[]})",
      R"({"task":"fxthumbnail","width":16,"height":16})",
  };
  for (const char* r : silent) EXPECT_EQ(Serve(*Thumbs, r), "<none>") << r;
  for (const char* r : {R"({"task":"detail","item":-1,"recipe":[{"id":"plenwickfilesource"}]})",
                        R"({"task":"detail","item":2147483647,"recipe":[{"id":"plenwickfilesource"}]})",
                        R"({"task":"detail","item":0})"})
    EXPECT_EQ(Serve(*IO, r), "<none>") << r;

  const std::string text = Dir.File("text.pwk"), fifo = Dir.File("pipe.pwk");
  testsupport::WriteFile(text, "no JSON at all");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string error = R"(application/json {"error":{"extra":"","code":108}})";
  for (const std::string& uri : {Dir.File("missing.pwk"), Dir.Path().string(), text, fifo, std::string("/dev/zero"),
                                 std::string()})
    EXPECT_EQ(Serve(*Thumbs, R"({"task":"dbthumb","width":1,"height":1,"recipe":")" + uri + "\"}"), error) << uri;
}

}  // namespace
