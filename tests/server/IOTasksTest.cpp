// The IO worker's process-store, file and book handlers, request to reply.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "framework/FileTools.h"
#include "server/App.Worker.IO.h"
#include "server/ConsoleOut.h"
#include "server/PlenwickWorker.h"
#include "tasks/App.ProcessUtils.h"
#include "tasks/Task.LoadBook.h"
#include "tests/tasks/TasksTestSupport.h"

namespace io_tasks_test {

namespace {

using namespace taskstest;
using testsupport::ReadFile;

// A missing member becomes the text "nil", so a comparison fails with a readable message instead
// of dereferencing an empty handle.
std::string Json(const IPtr<IJsonObject>& v) { return v ? v->AsJSon() : std::string("nil"); }

// Drives one IO worker per test without sockets: a request object is serialised into frames,
// handed to HandleRequest, and the payload frame of the reply comes back as text. The store the
// handlers work on is the one the test fills through Dir and Put.
class IOTasks : public StoreTest {
 protected:
  // The reply's JSON text; "<none>" when the handler sent nothing.
  std::string Serve(const IPtr<IJsonObject>& request) {
    TZMQFrame identity, id, body;
    identity.setAsUtf8String("peer");
    id.setAsUtf8String("1");
    body.setAsUtf8String(request->AsJSon());
    // The console is flushed before the capture and again before it ends, so that what the handler
    // prints falls inside the captured text, which is thrown away.
    FlushConsole();
    testing::internal::CaptureStdout();
    auto reply = IO->HandleRequest(identity, id, body);
    FlushConsole();
    testing::internal::GetCapturedStdout();
    if (!reply) return "<none>";
    // A reply has four frames, with the content type at index 2 and the payload at index 3. EXPECT
    // is used because the ASSERT macros return void and cannot stand in a function that returns a
    // string.
    EXPECT_EQ(reply->size(), 4u);
    EXPECT_EQ(reply->getItem(2)->GetasUtf8String(), "application/json");
    return reply->getItem(3)->GetasUtf8String();
  }
  // The text is parsed and written out again before it is served, so it must be valid JSON; the
  // worker sees the serialiser's form of it.
  std::string Serve(const std::string& text) { return Serve(ParseJSONText(text)); }
  IPtr<IJsonObject> Reply(const IPtr<IJsonObject>& request) { return ParseJSONText(Serve(request)); }

  // A request with the given members (values as JSON texts).
  static IPtr<IJsonObject> Request(const std::string& task, std::initializer_list<std::pair<const char*, IPtr<IJsonObject>>> members) {
    IPtr<IJsonObject> r = TJsonObject::Create(stObject);
    r->PutS("task", task);
    for (auto& m : members) r->AsObject()->PutO(m.first, m.second);
    return r;
  }
  // Wrapping a path as a JSON value leaves the escaping to the serialiser, which a name such as
  // C:\out needs.
  static IPtr<IJsonObject> S(const std::string& s) { return TJsonObject::Create(s); }
  // Here "dest" names the file to be taken and "pid" the process it should belong to. The folder
  // to write to is the request's own "dest", one level up.
  static IPtr<IJsonObject> FileEntry(const std::string& dest, const std::string& pid) {
    IPtr<IJsonObject> e = TJsonObject::Create(stObject);
    e->PutS("dest", dest);
    e->PutS("pid", pid);
    return e;
  }

  std::unique_ptr<TWorker> IO{New<TIOWorker>("backend", nullptr)};
};

TEST_F(IOTasks, TheTaskTableInAnyCase) {
  for (const char* key : {"keepalive", "loadprocesses", "loadprocessitems", "updateprocessesmeta", "deleteprocess",
                          "deletefiles", "savefiles", "getbooks", "getbook", "getrecipes", "getrecipe", "setlanguage"})
    EXPECT_TRUE(IO->HasTask(key)) << key;
  // HasTask is asked with lower-case keys above, while these requests mix the case, so the lookup
  // for a request has to ignore it.
  EXPECT_EQ(Serve("{\"task\":\"KeepAlive\"}"), "{}");
  EXPECT_EQ(Serve("{\"task\":\"GETbooks\"}"), "{\"app\":[]}");
  EXPECT_EQ(Serve("{\"task\":\"SaveFILES\",\"files\":[],\"recipe\":\"r\"}"),
            "{\"action\":\"copied\",\"succeeded\":0,\"total\":0}");
}

TEST_F(IOTasks, StoreTasksReadTheirMembersByKind) {
  // A number is not turned into a name: recipe 5 is refused with 100, and a "pid" inside an array
  // with 101.
  EXPECT_EQ(Serve("{\"task\":\"loadprocesses\",\"recipe\":5}"), "{\"error\":{\"extra\":\"\",\"code\":100}}");
  EXPECT_EQ(Serve("{\"task\":\"loadprocesses\",\"recipe\":\"r\"}"), "{\"processes\":[]}");
  EXPECT_EQ(Serve("{\"task\":\"loadprocessitems\",\"recipe\":\"r\",\"pid\":[\"p\"]}"),
            "{\"error\":{\"extra\":\"\",\"code\":101}}");
  // Joined to the recipe's folder, "../r" would lead back to that folder and ".." to its parent,
  // so a delete would take far more than one process.
  EXPECT_EQ(Serve("{\"task\":\"deleteprocess\",\"recipe\":\"r\",\"process\":\"../r\"}"),
            "{\"error\":{\"extra\":\"\",\"code\":101}}");
  EXPECT_EQ(Serve("{\"task\":\"deleteprocess\",\"recipe\":\"r\",\"process\":\"..\"}"),
            "{\"error\":{\"extra\":\"\",\"code\":101}}");
  EXPECT_EQ(Serve("{\"task\":\"updateprocessesmeta\",\"recipe\":\"r\"}"), "{\"error\":{\"extra\":\"\",\"code\":106}}");
  EXPECT_EQ(Serve("{\"task\":\"updateprocessesmeta\",\"recipe\":\"r\",\"meta\":null}"),
            "{\"error\":{\"extra\":\"\",\"code\":106}}");
  // A "meta" that is there but no array writes nothing and is answered {}.
  for (const char* meta : {"{\"pid\":\"p\",\"meta\":{\"x\":1}}", "\"p\"", "5", "true", "{}"}) {
    // The first value is a valid entry without its array, which shows that a lone object is not
    // taken as a list of one.
    EXPECT_EQ(Serve(std::string("{\"task\":\"updateprocessesmeta\",\"recipe\":\"r\",\"meta\":") + meta + "}"), "{}")
        << meta;
    // This must run before the update below, which creates the recipe's folder.
    EXPECT_FALSE(Exists(Dir("r"))) << meta;
  }
  EXPECT_EQ(Serve("{\"task\":\"updateprocessesmeta\",\"recipe\":\"r\",\"meta\":[{\"pid\":\"p\",\"meta\":{\"x\":1}}]}"),
            "{}");
  EXPECT_EQ(ReadFile(Dir("r", "p") + "/meta.json"), "{\"x\":1}");
  // A "files" that is no array counts as an empty list. The process exists here because of the
  // update above, and the next request deletes it.
  EXPECT_EQ(Serve("{\"task\":\"deletefiles\",\"recipe\":\"r\",\"process\":\"p\",\"files\":\"x\"}"), "{\"deleted\":[]}");
  EXPECT_EQ(Serve("{\"task\":\"deleteprocess\",\"recipe\":\"r\",\"process\":\"p\"}"), "{}");
  EXPECT_FALSE(Exists(Dir("r", "p")));
}

TEST_F(IOTasks, SaveFilesCopiesOnlyOntoFreeNames) {
  std::string dir = Dir("r", "p");
  std::string a = Put(dir + "/a.jpg", "A"), b = Put(dir + "/b.jpg", "B");
  std::string dest = (Tmp.Path() / "out").string();
  Put(dest + "/a.jpg", "old");
  IPtr<IJsonObject> files = JsonArrayOf(FileEntry(a, "p"), FileEntry(b, "p"));
  // Without "move" the files are copied. Total counts the entries and succeeded those placed:
  // a.jpg meets the old file and is skipped, b.jpg is written, hence 1 of 2.
  EXPECT_EQ(Serve(Request("saveFiles", {{"files", files}, {"dest", S(dest)}, {"recipe", S("r")}})),
            "{\"action\":\"copied\",\"succeeded\":1,\"total\":2}");
  EXPECT_EQ(ReadFile(dest + "/a.jpg"), "old") << "a copy never overwrites";
  EXPECT_EQ(ReadFile(dest + "/b.jpg"), "B");
  EXPECT_TRUE(Exists(a));
  EXPECT_TRUE(Exists(b));
}

TEST_F(IOTasks, SaveFilesMovesToNumberedNamesAndDropsTheItems) {
  std::string dir = Dir("r", "p");
  std::string watch = (Tmp.Path() / "watch").string();
  std::string dest = (Tmp.Path() / "out").string();
  fs::create_directories(dest);
  std::string a = Put(dir + "/a.jpg", "A");
  Put(dir + "/a.jpg.pwl", "{\"target\":\"" + a + "\"}");
  std::string w = Put(watch + "/a.jpg", "W");
  // What ties a file to the process is the "target" in a .pwl item, not the folder it lies in:
  // this one points into the watch folder, and its own name does not follow the file's.
  Put(dir + "/w.pwl", "{\"target\":\"" + w + "\"}");
  std::string stranger = Put(watch + "/stranger.jpg", "S");
  std::string other = Put(Dir("r", "q") + "/o.jpg", "O");

  // Only the first two of the eight entries may move. The others are a file without an item, a
  // file of process q given plainly, through "..", and through a pid that climbs to q, then a
  // number instead of an object, and a missing file.
  IPtr<IJsonObject> files = JsonArrayOf(FileEntry(a, "p"), FileEntry(w, "p"), FileEntry(stranger, "p"),
                                        FileEntry(other, "p"), FileEntry(dir + "/../q/o.jpg", "p"),
                                        FileEntry(other, "../r/q"), 7, FileEntry(dir + "/missing.jpg", "p"));
  EXPECT_EQ(Serve(Request("saveFiles", {{"files", files}, {"dest", S(dest)}, {"move", TJsonObject::Create(true)},
                                        {"recipe", S("r")}})),
            "{\"action\":\"moved\",\"succeeded\":2,\"total\":8}");
  // Numbers are given in request order. Both files are called a.jpg, so the first becomes
  // a0000.jpg although a.jpg is free, and the second a0001.jpg.
  EXPECT_EQ(ReadFile(dest + "/a0000.jpg"), "A") << "a moved file is always numbered";
  EXPECT_EQ(ReadFile(dest + "/a0001.jpg"), "W");
  EXPECT_FALSE(Exists(a));
  EXPECT_FALSE(Exists(w));
  EXPECT_FALSE(Exists(dir + "/a.jpg.pwl"));
  EXPECT_FALSE(Exists(dir + "/w.pwl"));
  EXPECT_EQ(ReadFile(stranger), "S") << "only the process's own files are taken";
  EXPECT_EQ(ReadFile(other), "O");
  EXPECT_EQ(fs::directory_iterator(dest) == fs::directory_iterator(), false);
  // Counting the folder proves that none of the six refused entries left a file under some other
  // name.
  int n = 0;
  for (auto& e : fs::directory_iterator(dest)) n += e.is_regular_file();
  EXPECT_EQ(n, 2);
}

TEST_F(IOTasks, SaveFilesRefusesWhatItCannotPlace) {
  // Without a "files" array there is no reply at all, whereas an empty array gets as far as the
  // check of the recipe name and its error 100.
  EXPECT_EQ(Serve("{\"task\":\"saveFiles\",\"dest\":\"/tmp\"}"), "<none>");
  EXPECT_EQ(Serve("{\"task\":\"saveFiles\",\"files\":{},\"dest\":\"/tmp\"}"), "<none>");
  EXPECT_EQ(Serve("{\"task\":\"saveFiles\",\"files\":[],\"recipe\":\"..\"}"), "{\"error\":{\"extra\":\"\",\"code\":100}}");
  std::string a = Put(Dir("r", "p") + "/a.jpg", "A");
  // No target folder, or one that is not an absolute local name: nothing is written.
  for (const char* dest : {"", "relative", "C:\\out"}) {
    IPtr<IJsonObject> files = JsonArrayOf(FileEntry(a, "p"));
    EXPECT_EQ(Serve(Request("saveFiles", {{"files", files}, {"dest", S(dest)}, {"recipe", S("r")}})),
              "{\"action\":\"copied\",\"succeeded\":0,\"total\":1}")
        << dest;
  }
  // An empty target joined with "/a.jpg" would land in the root folder.
  EXPECT_FALSE(Exists("/a.jpg"));
}

TEST_F(IOTasks, BooksAndRecipesByURI) {
  std::string book = Put((Tmp.Path() / "b.book").string(), "{\"id\":\"b\",\"recipes\":[]}");
  std::string cut = Put((Tmp.Path() / "cut.book").string(), "{\"id\":");
  // The comparison is by text, so the order in which the serialiser writes the members counts; it
  // differs from the file's.
  EXPECT_EQ(Serve(Request("getBook", {{"uri", S(book)}})), "{\"book\":{\"recipes\":[],\"id\":\"b\"}}");
  // A cut file, a missing file and a "uri" that is no string all give the same 109; a recipe that
  // cannot be read gives 108.
  EXPECT_EQ(Serve(Request("getBook", {{"uri", S(cut)}})), "{\"error\":{\"extra\":\"\",\"code\":109}}");
  EXPECT_EQ(Serve(Request("getBook", {{"uri", S(book + ".none")}})), "{\"error\":{\"extra\":\"\",\"code\":109}}");
  EXPECT_EQ(Serve("{\"task\":\"getBook\",\"uri\":5}"), "{\"error\":{\"extra\":\"\",\"code\":109}}");
  EXPECT_EQ(Serve(Request("getRecipe", {{"uri", S(book + ".none")}})), "{\"error\":{\"extra\":\"\",\"code\":108}}");
  EXPECT_EQ(Serve(Request("getRecipes", {{"uri", S("x.pwk")}})), "{\"recipes\":[]}");

  std::string recipe = Put((Tmp.Path() / "r.pwk").string(), "{\"title\":\"T\"}");
  // 2024-01-02 03:04:05 as the file's time: the age is that time in seconds since 1970,
  // less two hours; a day later it is 86400 more.
  double t = 45293.0 + (3 * 3600 + 4 * 60 + 5) / 86400.0;
  ASSERT_TRUE(SetFileTimes(recipe, -1, -1, t));
  IPtr<IJsonObject> reply = Reply(Request("getRecipe", {{"uri", S(recipe)}}));
  EXPECT_EQ(Json(reply->GetO("recipe")), "{\"title\":\"T\"}");
  EXPECT_EQ(reply->GetO("age")->GetDataType(), stInt);
  // Day 45293 is 19724 days after day 25569, 1970-01-01, which makes 1704153600 seconds; 03:04:05
  // adds 11045.
  EXPECT_EQ(reply->GetI("age"), 1704164645 - 7200);
  ASSERT_TRUE(SetFileTimes(recipe, -1, -1, t + 1));
  EXPECT_EQ(Reply(Request("getRecipe", {{"uri", S(recipe)}}))->GetI("age"), 1704164645 - 7200 + 86400);
}

TEST(RecipeAgeTest, WholeSecondsOfTheDateTime) {
  EXPECT_EQ(RecipeAge(25569.0), -7200);
  EXPECT_EQ(RecipeAge(25569.5), 43200 - 7200);
  EXPECT_EQ(RecipeAge(25570.99999), 86400 + 86399 - 7200);
  // 25569 * 86400 is 2209161600, beyond a 32-bit int, so the product is formed as long long. Times
  // before 1970 stay negative and are not clamped.
  EXPECT_EQ(RecipeAge(0.0), -25569LL * 86400 - 7200);
}

}  // namespace

namespace {

using MountedPresets = taskstest::StoreTest;

TEST_F(MountedPresets, BooksOfThePresetFolderAndItsSourcesAreListed) {
  std::string presets = (Tmp.Path() / "presets").string();
  Put(presets + "/Books/Summer.book", "{}");
  Put(presets + "/Books/Summer/a.pwk", "{}");
  Put(presets + "_src/books/Draft/d.book", "{}");
  Put(presets + "_src/previewimages/Sample/p.png", "png");
  // The folder is passed with a trailing slash, yet its sources are found in the sibling
  // "presets_src".
  MountPresetFolders(presets + "/");
  IPtr<IJsonObject> reply;
  LoadBookList(reply);
  std::vector<std::string> books;
  for (int i = 0; i < reply->GetA("app")->Length(); ++i) books.push_back(reply->GetA("app")->GetS(i));
  // The order in which a folder is listed is not fixed, so the names are sorted before the
  // comparison.
  std::sort(books.begin(), books.end());
  // A book of the preset folder keeps its file name, while one from the sources appears under
  // "dev" with its folder in lower case: Draft becomes draft.
  EXPECT_EQ(books, (std::vector<std::string>{"app://presets/books/Summer.book", "app://presets/books/dev/draft/d.book"}));
  IPtr<IVFSFile> file;
  EXPECT_TRUE(TVFSTools::GetFile("app://presets/previewimages/dev/sample/p.png", nullptr,
                                 {TVFSTools::gfoCheckExistence}, file));
  // The book is asked for in lower case and still finds the folder Summer, which bears its name
  // without the extension. The handle is reused, and the new reply replaces the book list.
  EnumRecipes("app://presets/books/summer.book", reply);
  EXPECT_EQ(reply->AsJSon(), "{\"recipes\":[\"app:\\/\\/presets\\/books\\/summer\\/a.pwk\"]}");
}

}  // namespace

}  // namespace io_tasks_test
