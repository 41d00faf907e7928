// "transferRecipe" request to reply: the saved path, and error 108 with nothing created
// for what cannot be exported.
#include <gtest/gtest.h>

#include <optional>

#include "server/App.Worker.IO.h"
#include "server/ConsoleOut.h"
#include "tests/tasks/TasksTestSupport.h"

namespace transfer_recipe_task_test {

namespace {

using namespace taskstest;

// Runs "transferRecipe" through an IO worker in-process, with no socket or server thread. Each
// test writes a recipe below the temporary directory, has Request build the JSON, and lets Serve
// pass it to HandleRequest and return the reply's JSON text. The recipe readers live from SetUp to
// TearDown, within the store's own set-up.
class TransferRecipeTask : public StoreTest {
 protected:
  std::string Serve(const IPtr<IJsonObject>& request) {
    TZMQFrame identity, id, body;
    identity.setAsUtf8String("peer");
    id.setAsUtf8String("3");
    body.setAsUtf8String(request->AsJSon());
    FlushConsole();
    testing::internal::CaptureStdout();
    auto reply = IO->HandleRequest(identity, id, body);
    // The worker's console line is written by a separate writer; flushing before the capture ends
    // keeps it out of the test output.
    FlushConsole();
    testing::internal::GetCapturedStdout();
    // No JSON text equals this marker, so a missing reply fails the comparison instead of crashing
    // on getItem.
    if (!reply) return "<none>";
    return reply->getItem(3)->GetasUtf8String();
  }
  IPtr<IJsonObject> Request(const std::string& uri, const std::string& dest, const std::string& dataDest, bool copy) {
    IPtr<IJsonObject> r = TJsonObject::Create(stObject);
    r->PutS("task", "transferRecipe");
    r->PutS("uri", uri);
    r->PutS("dest", dest);
    r->PutS("dataDest", dataDest);
    r->PutB("copyFiles", copy);
    return r;
  }
  void SetUp() override {
    StoreTest::SetUp();
    Readers.emplace();
  }
  void TearDown() override {
    Readers.reset();
    StoreTest::TearDown();
  }
  std::unique_ptr<TWorker> IO{New<TIOWorker>("backend", nullptr)};
  std::optional<TRecipeReaders> Readers;
};

TEST_F(TransferRecipeTask, RepliesWithTheSavedPath) {
  std::string src = (Tmp.Path() / "src").string(), out = (Tmp.Path() / "out").string();
  Put(src + "/photo.jpg", "p");
  std::string recipe = Put(src + "/r.json", R"({"effects":[{"id":"filesource","filename":"photo.jpg"}]})");
  IPtr<IJsonObject> reply = ParseJSONText(Serve(Request(recipe, out, "data", true)));
  ASSERT_TRUE(reply);
  // The recipe r.json with dataDest "data" is saved as data/r.pwk below dest, while the photo
  // lands in dest itself.
  EXPECT_EQ(reply->AsJSon(false, false), R"({"localPath":")" + out + R"(/data/r.pwk"})");
  EXPECT_TRUE(Exists(out + "/photo.jpg"));
}

TEST_F(TransferRecipeTask, RefusedRequestsAnswer108AndCreateNothing) {
  std::string src = (Tmp.Path() / "src").string(), out = (Tmp.Path() / "out").string();
  std::string recipe = Put(src + "/r.json", R"({"effects":[]})");
  const struct {
    // std::string keeps all three bytes of "x\0y"; a plain C string would end at "x".
    std::string Uri, Dest, DataDest;
  } cases[] = {
      {recipe, out, ".."},          {recipe, out, "x/y"},          {recipe, out, std::string("x\0y", 3)},
      {recipe, out, "x\\y"},        {recipe, "", "data"},          {recipe, "relative/out", "data"},
      {src + "/none.json", out, "data"}, {src, out, "data"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Serve(Request(c.Uri, c.Dest, c.DataDest, true)), R"({"error":{"extra":"","code":108}})") << c.DataDest;
    // The cases share one output directory that the test itself never makes, so one wrongly
    // created also fails the cases after it.
    EXPECT_FALSE(Exists(out));
  }
}

}  // namespace

}  // namespace transfer_recipe_task_test
