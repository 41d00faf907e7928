// The process store: item files, listings, metadata, deletion, and the names and links
// that must never lead a request out of its process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <ctime>
#include <cmath>
#include <set>
#include <thread>

#include "framework/App.Global.h"
#include "framework/EncodingTools.h"
#include "tasks/App.ProcessUtils.h"
#include "tests/tasks/TasksTestSupport.h"

namespace process_store_test {

namespace {

using namespace taskstest;
using testsupport::ReadFile;

// A null pointer becomes "nil", which keeps it apart from an empty object. The item tests rely on
// this: an unparseable file gives "nil", while a missing, linked or oversized one gives "{}".
std::string Json(const IPtr<IJsonObject>& v) { return v ? v->AsJSon() : std::string("nil"); }

// The entries below a folder, as relative names (the test's own state of the disk).
std::set<std::string> Tree(const std::string& root) {
  // Folders are collected as well as files. Errors go into ec instead of being thrown, so a root
  // that does not exist gives an empty set, and the iterator does not descend into linked folders
  // by default.
  std::set<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    names.insert(fs::relative(it->path(), root).string());
  return names;
}

// The fixture adds nothing to StoreTest. The trees expected below show the layout behind Dir:
// Dir("recipe.pwk", "p1") is dn_pwk/proc/recipe.pwk/p1 under the temporary folder.
class ProcessStore : public StoreTest {};

// ---- Items -----------------------------------------------------------------------------

TEST_F(ProcessStore, ItemsAreWrittenAs7BitJsonBesideTheirResult) {
  std::string dir = Dir("recipe.pwk", "p1");
  // WriteProcessItem does not create the process folder and fails without it, as the next test
  // checks, so it has to exist first.
  fs::create_directories(dir);
  IPtr<IJsonObject> item;
  // Taken ahead of the write, so that the stored creationTime can be bracketed between this value
  // and a second reading after loading.
  double before = LocalNowAsDateTime();
  ASSERT_TRUE(WriteProcessItem("/photos/Café.jpg", dir, dir + "/Café.jpg", item, false));
  std::string text = ReadFile(dir + "/Café.jpg.pwl");
  // The loop variable must be unsigned: where char is signed, the bytes of a raw UTF-8 "é" would
  // be negative and pass the test for less than 128.
  for (unsigned char c : text) EXPECT_LT(c, 128u) << text;
  EXPECT_NE(text.find("Caf\\u00e9.jpg"), std::string::npos) << text;
  EXPECT_NE(text.find("\\/photos\\/"), std::string::npos) << "'/' is escaped: " << text;
  EXPECT_EQ(text.find('\n'), std::string::npos);

  IPtr<IJsonObject> read;
  LoadProcessItem(dir + "/Café.jpg.pwl", read);
  EXPECT_EQ(GetProcessItemTarget(read), dir + "/Café.jpg");
  EXPECT_EQ(read->GetS("source"), "/photos/Café.jpg");
  EXPECT_FALSE(IsProcessItemFailed(read));
  EXPECT_EQ(read->GetO("fail"), nullptr);
  // Local time: today's date in the local zone, within the call.
  double t = read->GetD("creationTime");
  EXPECT_GE(t, before);
  EXPECT_LE(t, LocalNowAsDateTime());
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  // The fraction of a date value is the time of day, so 18:30 is stored as .7708 and gives 18.5
  // hours, the same as 18 + 30 / 60. The tolerance of 0.1 hour is six minutes, which covers the
  // seconds left out on the right; a time written in UTC would miss it in a zone that is hours
  // away.
  EXPECT_NEAR(std::fmod(t, 1.0) * 24.0, local.tm_hour + local.tm_min / 60.0, 0.1);

  // The target lies outside the process folder, yet the item file is still written inside it,
  // named after the last step of the target: b.jpg.pwl.
  ASSERT_TRUE(WriteProcessItem("/photos/b.jpg", dir, "/watch/out/b.jpg", item, true));
  LoadProcessItem(dir + "/b.jpg.pwl", read);
  EXPECT_TRUE(IsProcessItemFailed(read));
  EXPECT_EQ(GetProcessItemTarget(read), "/watch/out/b.jpg") << "a result outside keeps its full path";
}

TEST_F(ProcessStore, AnItemIsWrittenOnlyInsideItsFolder) {
  std::string dir = Dir("recipe.pwk", "p1");
  IPtr<IJsonObject> item;
  EXPECT_FALSE(WriteProcessItem("/s.jpg", dir, dir + "/a.jpg", item, false)) << "missing folder";
  ASSERT_TRUE(item);
  EXPECT_EQ(item->GetS("target"), dir + "/a.jpg") << "the item is returned also when saving failed";
  fs::create_directories(dir);
  // The item file takes its name from the last step of the destination. Here that step is ".." or
  // empty, so there is no name to use and the call must fail without writing.
  for (const char* dest : {"..", "/x/..", "/x/", ""}) {
    EXPECT_FALSE(WriteProcessItem("/s.jpg", dir, dest, item, false)) << dest;
  }
  // The whole temporary folder is compared, so an item file left anywhere in it by one of the
  // refused calls would show up, not just one in p1.
  EXPECT_EQ(Tree(Tmp.Path().string()), (std::set<std::string>{"dn_pwk", "dn_pwk/proc", "dn_pwk/proc/recipe.pwk",
                                                                "dn_pwk/proc/recipe.pwk/p1"}));
}

TEST_F(ProcessStore, ItemReadingAndQuestions) {
  std::string dir = Dir("k", "p");
  struct Case {
    const char* name;
    std::string content;
    // Null skips this comparison for rows where the target and failed columns say enough.
    const char* json;  // what LoadProcessItem gives
    const char* target;
    bool failed;
  };
  // Only a JSON true counts as failed; the text "true" and the number 1 do not, and a target that
  // is no string reads as empty. An array parses but has no target, while an unquoted key is
  // refused as broken. Bytes that are not valid UTF-8 are still read, so a lone E9 arrives as "é".
  // The huge file is 13 bytes over MaxProcessItemSize, its text around the letters, and gives an
  // empty object instead of "nil".
  const Case cases[] = {
      {"plain.pwl", "{\"target\":\"\\/r\\/a.jpg\",\"fail\":true}", nullptr, "/r/a.jpg", true},
      {"failtext.pwl", "{\"target\":\"t\",\"fail\":\"true\"}", nullptr, "t", false},
      {"failnum.pwl", "{\"target\":5,\"fail\":1}", nullptr, "", false},
      {"array.pwl", "[1,2]", "[1,2]", "", false},
      {"broken.pwl", "{\"target\":", "nil", "", false},
      {"lenient.pwl", "{target:'x'}", "nil", "", false},
      {"utf16.pwl", std::string("\xFF\xFE", 2) + EncodingTools::UTF8ToUTF16LE("{\"target\":\"\xC3\xA9\"}"), nullptr,
       "\xC3\xA9", false},
      {"ansi.pwl", "{\"target\":\"caf\xE9\"}", nullptr, "caf\xC3\xA9", false},
      {"huge.pwl", "{\"target\":\"" + std::string(MaxProcessItemSize, 'a') + "\"}", "{}", "", false},
  };
  for (const Case& c : cases) {
    Put(dir + "/" + c.name, c.content);
    IPtr<IJsonObject> item;
    LoadProcessItem(dir + "/" + c.name, item);
    if (c.json) {
      EXPECT_EQ(Json(item), c.json) << c.name;
    }
    EXPECT_EQ(GetProcessItemTarget(item), c.target) << c.name;
    EXPECT_EQ(IsProcessItemFailed(item), c.failed) << c.name;
  }
  IPtr<IJsonObject> item;
  LoadProcessItem(dir + "/missing.pwl", item);
  EXPECT_EQ(Json(item), "{}");
  // The link points to plain.pwl, which was read successfully above, so the empty object can only
  // come from the refusal to follow a link.
  fs::create_symlink(dir + "/plain.pwl", dir + "/link.pwl");
  LoadProcessItem(dir + "/link.pwl", item);
  EXPECT_EQ(Json(item), "{}") << "a link is not read";

  // The ending is compared without regard to case and must belong to the last step of the path. A
  // bare "pwl" has no dot, and in "/x.pwl/a" the ending is on a folder.
  for (const char* yes : {"a.pwl", "/x/a.jpg.PWL", "C:\\x\\a.Pwl"}) EXPECT_TRUE(IsProcessItemFile(yes)) << yes;
  for (const char* no : {"a.pwlx", "pwl", "/x.pwl/a", "a.jpg"}) EXPECT_FALSE(IsProcessItemFile(no)) << no;
}

TEST_F(ProcessStore, ItemIndexByTarget) {
  std::string dir = Dir("k", "p");
  Put(dir + "/a.jpg.pwl", "{\"target\":\"/r/a.jpg\"}");
  Put(dir + "/b.pwl", "{\"target\":\"/r/a.jpg\"}");
  Put(dir + "/c.pwl", "{\"target\":\"/r/A.jpg\"}");
  Put(dir + "/d.pwl", "not json");
  Put(dir + "/e.pwl", "{\"source\":\"/s\"}");
  Put(dir + "/f.txt", "{\"target\":\"/r/a.jpg\"}");
  // Six files give two keys: a and b share one target, and c differs from it by case alone. The
  // other three add nothing, since d does not parse, e has no target and f is not an item file.
  // The size is asserted before the lookups because operator[] would insert a missing key.
  auto index = LoadProcessItemIndex(dir);
  ASSERT_EQ(index->size(), 2u);
  EXPECT_EQ((*index)["/r/a.jpg"], (std::vector<std::string>{dir + "/a.jpg.pwl", dir + "/b.pwl"}));
  EXPECT_EQ((*index)["/r/A.jpg"], std::vector<std::string>{dir + "/c.pwl"}) << "targets compare exactly";
  // A folder that does not exist gives an empty index, not a null one.
  EXPECT_TRUE(LoadProcessItemIndex(Dir("k", "none"))->empty());
}

// ---- Emptiness -----------------------------------------------------------------------

TEST_F(ProcessStore, EmptinessCountsEverythingButMetaJson) {
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> folders;
    bool empty;
  };
  // The name meta.json is matched without regard to case, but only for a plain file: a folder of
  // that name makes the process non-empty, like any other entry, hidden ones included.
  const Case cases[] = {
      {{}, {}, true},
      {{"meta.json"}, {}, true},
      {{"META.JSON"}, {}, true},
      {{"meta.json", ".hidden"}, {}, false},
      {{"a.jpg"}, {}, false},
      {{"meta.json"}, {"sub"}, false},  // a sub-folder is content: removing would take it
      {{}, {"meta.json"}, false},
  };
  // Each row gets a folder of its own, p0, p1 and so on. The counter has already moved on when the
  // check runs, so a failure message counts rows from one.
  int n = 0;
  for (const Case& c : cases) {
    std::string dir = Dir("k", "p" + std::to_string(n++));
    fs::create_directories(dir);
    for (const auto& f : c.files) Put(dir + "/" + f, "{}");
    for (const auto& f : c.folders) fs::create_directories(dir + "/" + f);
    EXPECT_EQ(IsProcessFolderEmpty(dir), c.empty) << n;
  }
  // A missing folder counts as empty too, so a true result does not prove that the folder exists.
  EXPECT_TRUE(IsProcessFolderEmpty(Dir("k", "missing")));
  std::string linked = Dir("k", "linked");
  fs::create_directories(linked);
  fs::create_symlink("/etc/hostname", linked + "/meta.json");
  EXPECT_FALSE(IsProcessFolderEmpty(linked)) << "a link named meta.json is not the metadata";
}

// ---- Listing ---------------------------------------------------------------------------

TEST_F(ProcessStore, ListingRemovesEmptyProcessesAndDefaultsTheMeta) {
  const std::string key = "app://presets/x.pwk";
  const std::string rdir = Dir("app___presets_x.pwk");
  // This process and "empty" hold no content and must vanish during the listing. The four numbered
  // ones each hold something besides their metadata and must stay, whatever state that metadata is
  // in.
  Put(rdir + "/only-meta/meta.json", "{\"expanded\":true}");
  Put(rdir + "/p1/a.jpg");
  Put(rdir + "/p1/meta.json", "{\"expanded\":true,\"active\":\"yes\",\"n\":[1]}");
  Put(rdir + "/p2/b.jpg");
  Put(rdir + "/p2/meta.json", "not json at all");
  Put(rdir + "/p3/meta.json", "{}");
  Put(rdir + "/p3/sub/keep.txt", "keep");
  Put(rdir + "/p4/c.jpg");
  Put(rdir + "/p4/meta.json", "[1]");
  Put(rdir + "/.hidden/meta.json", "{}");
  fs::create_directories(rdir + "/empty");

  IPtr<IJsonObject> reply = LoadProcessList(key);
  TJsonArray* list = reply->GetA("processes");
  ASSERT_TRUE(list);
  std::vector<std::string> ids;
  for (int i = 0; i < list->Length(); ++i) ids.push_back(list->GetO(i)->GetS("id"));
  EXPECT_EQ(ids, (std::vector<std::string>{"p1", "p2", "p3", "p4"}));
  EXPECT_FALSE(Exists(rdir + "/only-meta"));
  EXPECT_FALSE(Exists(rdir + "/empty"));
  EXPECT_TRUE(Exists(rdir + "/.hidden/meta.json")) << "dot folders are neither listed nor removed";
  EXPECT_EQ(ReadFile(rdir + "/p3/sub/keep.txt"), "keep") << "a sub-folder keeps its process";

  IPtr<IJsonObject> p1 = list->GetO(0);
  EXPECT_EQ(p1->GetS("location"), rdir + "/p1");
  // Both sides are serialized by the same code, so formatting cannot make them differ. The member
  // "active" was the text "yes", which is no boolean and is replaced by false, while "expanded"
  // and the unknown member "n" come through unchanged.
  EXPECT_EQ(Json(p1->GetO("meta")), ParseJSONText("{\"expanded\":true,\"active\":false,\"n\":[1]}")->AsJSon());
  EXPECT_EQ(ReadFile(rdir + "/p1/meta.json"), "{\"expanded\":true,\"active\":\"yes\",\"n\":[1]}")
      << "the defaults are not written";
  // Rows 1 and 3 are p2, whose metadata does not parse, and p4, whose metadata is an array.
  // Neither is an object that could be completed, so both get the full defaults.
  for (int i : {1, 3})
    EXPECT_EQ(Json(list->GetO(i)->GetO("meta")), ParseJSONText("{\"expanded\":false,\"active\":false}")->AsJSon()) << i;

  // An unknown recipe is not an error; it simply has no processes.
  EXPECT_EQ(Json(LoadProcessList("no/such/recipe")), "{\"processes\":[]}");
}

TEST_F(ProcessStore, ListingNeverEntersLinkedFolders) {
  // Outside the store: an empty-looking process with a result, and a recipe folder.
  std::string outside = (Tmp.Path() / "outside").string();
  // The folder holds nothing but metadata, so a listing that followed the link to it would take it
  // for an empty process and remove it.
  Put(outside + "/proc/meta.json", "{}");
  Put(outside + "/recipe/p/meta.json", "{}");
  Put(outside + "/recipe/q/meta.json", "{}");
  // Creating k also creates the folder above it, where the link named linkedkey is then placed.
  fs::create_directories(Dir("k"));
  fs::create_symlink(outside + "/proc", Dir("k", "linked"));
  fs::create_symlink(outside + "/recipe", Dir("linkedkey"));
  std::set<std::string> before = Tree(outside);

  // Each call has its own answer to a linked recipe folder: the listing and the file deletion
  // return empty lists, the item listing fails with 104, the folder deletion fails with 105, and
  // saving metadata answers "{}" although it writes nothing.
  EXPECT_EQ(Json(LoadProcessList("k")), "{\"processes\":[]}");
  EXPECT_EQ(Json(LoadProcessList("linkedkey")), "{\"processes\":[]}");
  EXPECT_EQ(Json(LoadProcessItemList("linkedkey", "p")), "{\"error\":{\"code\":104}}");
  EXPECT_EQ(Json(DeleteProcessFiles("linkedkey", "p", JsonArrayOf(outside + "/recipe/p/meta.json"))),
            "{\"deleted\":[]}");
  EXPECT_EQ(DeleteProcessFolder("linkedkey", "p")->GetI("error.code"), 105);
  EXPECT_EQ(Json(SaveProcessesMeta("linkedkey", ParseJSONText("[{\"pid\":\"p\",\"meta\":{\"a\":1}}]"))), "{}");
  // Tree compares names only, so overwritten metadata would go unnoticed without this look at the
  // content.
  EXPECT_EQ(ReadFile(outside + "/recipe/p/meta.json"), "{}");
  EXPECT_EQ(Tree(outside), before);

  // Deleting a linked process removes the link only.
  EXPECT_EQ(Json(DeleteProcessFolder("k", "linked")), "{}");
  EXPECT_FALSE(Exists(Dir("k", "linked")));
  EXPECT_EQ(Tree(outside), before);
}

TEST_F(ProcessStore, ListingTestsAndRemovesUnderTheLock) {
  // Many empty processes: while the listing removes them, a holder of the lock sees none
  // vanish (an apply that reserves its names in one hold is never robbed of its folder).
  const int kCount = 3000;
  for (int i = 0; i < kCount; ++i) Put(Dir("k", "p" + std::to_string(i)) + "/meta.json", "{}");
  auto count = [&] {
    int n = 0;
    for (auto& e : fs::directory_iterator(Dir("k"))) n += e.is_directory();
    return n;
  };
  // The listing runs on its own thread so that it competes for the lock with the one running the
  // test.
  std::thread lister([] { LoadProcessList("k"); });
  // Wait until removing has begun (or is over).
  while (count() == kCount) std::this_thread::yield();
  int first, second;
  {
    // The two counts are taken 100 ms apart within a single hold; a removal made without the lock
    // would show as a difference. The block must end before the join, or the listing would wait
    // for the lock while this thread waits for the listing.
    TFileSystemLock lock;
    first = count();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    second = count();
  }
  lister.join();
  EXPECT_EQ(first, second) << "processes were removed while another holder had the lock";
  EXPECT_EQ(count(), 0);
}

// ---- Item listing --------------------------------------------------------------------

TEST_F(ProcessStore, ItemListing) {
  // Seven files and a folder give five rows. The photo and the item that names it become one row
  // under the item's name, while meta.json and the sub-folder are left out.
  std::string dir = Dir("k", "p");
  Put(dir + "/photo.jpg", "jpeg");
  Put(dir + "/photo.jpg.pwl", "{\"target\":\"" + dir + "/photo.jpg\",\"source\":\"/in/photo.jpg\",\"creationTime\":45000.5}");
  Put(dir + "/loose.png", "png");
  Put(dir + "/README", "no extension");
  Put(dir + "/meta.json", "{}");
  Put(dir + "/weird.pwl", "[1]");
  Put(dir + "/outside.pwl", "{\"target\":\"/watch/o.jpg\",\"fail\":true}");
  fs::create_directories(dir + "/sub");

  IPtr<IJsonObject> reply = LoadProcessItemList("k", "p");
  TJsonArray* files = reply->GetA("files");
  ASSERT_TRUE(files) << Json(reply);
  std::vector<std::string> fids;
  for (int i = 0; i < files->Length(); ++i) fids.push_back(files->GetO(i)->GetS("fid"));
  // The order ignores case: README stands between photo and weird, whereas a plain byte comparison
  // would put the capital R first.
  EXPECT_EQ(fids, (std::vector<std::string>{"loose.png", "outside.pwl", "photo.jpg.pwl", "README", "weird.pwl"}));

  // A file without an item is its own row: fid, caption and dest all come from the file itself,
  // and the source is empty.
  IPtr<IJsonObject> loose = files->GetO(0);
  EXPECT_EQ(loose->GetS("pid"), "p");
  EXPECT_EQ(loose->GetS("caption"), "loose.png");
  EXPECT_EQ(loose->GetS("dest"), dir + "/loose.png");
  EXPECT_FALSE(loose->GetB("failed"));
  EXPECT_EQ(loose->GetS("source"), "");
  EXPECT_GT(loose->GetD("creationTime"), 40000.0) << "the file's time through the file system";

  // The fid is the name of the item file, but caption and dest come from its target, here a path
  // outside the process. The item carries no creationTime, and the reply gives 0.
  IPtr<IJsonObject> outside = files->GetO(1);
  EXPECT_EQ(outside->GetS("dest"), "/watch/o.jpg");
  EXPECT_EQ(outside->GetS("caption"), "o.jpg");
  EXPECT_TRUE(outside->GetB("failed"));
  EXPECT_EQ(outside->GetD("creationTime"), 0.0);

  IPtr<IJsonObject> photo = files->GetO(2);
  EXPECT_EQ(photo->GetS("dest"), dir + "/photo.jpg");
  EXPECT_EQ(photo->GetS("caption"), "photo.jpg");
  EXPECT_EQ(photo->GetS("source"), "/in/photo.jpg");
  // The time stored in the item is passed on unchanged; the photo was written during this test, so
  // its own file time would differ.
  EXPECT_EQ(photo->GetD("creationTime"), 45000.5);

  IPtr<IJsonObject> weird = files->GetO(4);
  EXPECT_EQ(weird->GetS("dest"), "");
  EXPECT_FALSE(weird->GetB("failed"));

  // One item that does not parse fails the listing of the whole process, unlike weird.pwl above,
  // which parses as an array and just gives a row with an empty dest.
  Put(dir + "/bad.pwl", "{\"target\"");
  EXPECT_EQ(Json(LoadProcessItemList("k", "p")), "{\"error\":{\"code\":104}}");
  EXPECT_EQ(Json(LoadProcessItemList("k", "none")), "{\"files\":[]}");
}

// ---- Metadata --------------------------------------------------------------------------

TEST_F(ProcessStore, MetadataIsWrittenPerElement) {
  // Of nine elements only p1 and p3 are usable. The others are no object, have an id that is not a
  // string or not a valid folder name, or lack the meta member. They are skipped one by one, so p3
  // is still written after them and the reply is "{}".
  IPtr<IJsonObject> meta = ParseJSONText(
      "[{\"pid\":\"p1\",\"meta\":{\"a\":1,\"t\":\"\\u00e9\"}}, null, 5, {\"pid\":\"..\",\"meta\":{}},"
      " {\"pid\":\"a/b\",\"meta\":{}}, {\"pid\":7,\"meta\":{}}, {\"pid\":\"p2\"}, {\"pid\":\"\",\"meta\":{}},"
      " {\"pid\":\"p3\",\"meta\":[true]}]");
  EXPECT_EQ(Json(SaveProcessesMeta("k", meta)), "{}");
  EXPECT_EQ(ReadFile(Dir("k", "p1") + "/meta.json"), ParseJSONText("{\"a\":1,\"t\":\"\\u00e9\"}")->AsJSon());
  // The value is stored as it is given, even an array; it is the listing that puts defaults in
  // place of metadata that is no object.
  EXPECT_EQ(ReadFile(Dir("k", "p3") + "/meta.json"), "[true]");
  EXPECT_EQ(Tree(Tmp.Path().string()),
            (std::set<std::string>{"dn_pwk", "dn_pwk/proc", "dn_pwk/proc/k", "dn_pwk/proc/k/p1",
                                   "dn_pwk/proc/k/p1/meta.json", "dn_pwk/proc/k/p3", "dn_pwk/proc/k/p3/meta.json"}));

  // Null is reported as error 106, whereas a value that is no array, as in the next call, is
  // ignored and answered with "{}".
  EXPECT_EQ(Json(SaveProcessesMeta("k", nullptr)), "{\"error\":{\"extra\":\"\",\"code\":106}}");
  EXPECT_EQ(Json(SaveProcessesMeta("k2", ParseJSONText("{\"pid\":\"p\",\"meta\":{}}"))), "{}");
  EXPECT_FALSE(Exists(Dir("k2"))) << "a meta that is no array writes nothing";
}

// ---- Deleting --------------------------------------------------------------------------

TEST_F(ProcessStore, DeletingAProcessFolder) {
  std::string dir = Dir("k", "p");
  Put(dir + "/a.jpg");
  Put(dir + "/sub/b.jpg");
  // The file is made read-only because deleting a file needs write permission on its folder, not
  // on the file, so this must not stop the deletion.
  chmod((dir + "/a.jpg").c_str(), 0444);
  EXPECT_EQ(Json(DeleteProcessFolder("k", "p")), "{}");
  EXPECT_FALSE(Exists(dir));
  // A missing process is an error too, naming the folder and why.
  IPtr<IJsonObject> missing = DeleteProcessFolder("k", "p");
  EXPECT_EQ(missing->GetI("error.code"), 105);
  EXPECT_NE(missing->GetS("error.extra").find(dir), std::string::npos) << Json(missing);
  EXPECT_NE(missing->GetS("error.extra").find(std::strerror(ENOENT)), std::string::npos) << Json(missing);
}

TEST_F(ProcessStore, DeletingFilesTakesOnlyTheProcessesOwn) {
  std::string dir = Dir("k", "p");
  std::string watch = (Tmp.Path() / "watch").string();
  std::string result = Put(dir + "/photo.jpg");
  Put(dir + "/photo.jpg.pwl", "{\"target\":\"" + result + "\"}");
  // A second item for the same result: both must go when the result is deleted.
  Put(dir + "/copy.pwl", "{\"target\":\"" + result + "\"}");
  std::string watched = Put(watch + "/w.jpg");
  // The watched file lies outside the process, but this item names it, and that is what allows the
  // process to delete it.
  Put(dir + "/w.jpg.pwl", "{\"target\":\"" + watched + "\"}");
  std::string stranger = Put(watch + "/stranger.jpg");
  std::string other = Put(Dir("k", "other") + "/o.jpg");
  Put(dir + "/keep.jpg");

  // Only result and watched may be deleted. The rest are a file no item names, another process's
  // file given directly and through "..", a number, the process folder itself with and without a
  // slash, and a relative path. The repeated result at the end finds nothing left.
  IPtr<IJsonObject> files = JsonArrayOf(result, watched, stranger, other, dir + "/../other/o.jpg",
                                        dir + "/sub/../../other/o.jpg", 5, dir, dir + "/", "relative.jpg", result);
  IPtr<IJsonObject> reply = DeleteProcessFiles("k", "p", files);
  // The reply repeats the requested path once for each file removed: three times for result, which
  // had two items, and twice for watched, which had one.
  EXPECT_EQ(Json(reply->GetO("deleted")), Json(JsonArrayOf(result, result, result, watched, watched)));
  EXPECT_FALSE(Exists(result));
  EXPECT_FALSE(Exists(watched));
  EXPECT_TRUE(Exists(stranger)) << "a file no item of the process names is not the process's";
  EXPECT_TRUE(Exists(other));
  EXPECT_TRUE(Exists(dir + "/keep.jpg"));
  EXPECT_EQ(Tree(dir), std::set<std::string>{"keep.jpg"});

  // The last file takes the folder with it, unless a sub-folder holds more.
  Put(dir + "/sub/inner.jpg");
  // This file has no item; lying directly in the process folder is enough to make it the process's
  // own.
  EXPECT_EQ(Json(DeleteProcessFiles("k", "p", JsonArrayOf(dir + "/keep.jpg"))->GetO("deleted")),
            Json(JsonArrayOf(dir + "/keep.jpg")));
  EXPECT_TRUE(Exists(dir + "/sub/inner.jpg"));
  // Here nothing else is left in the folder, so deleting the file removes the process folder too.
  EXPECT_EQ(Json(DeleteProcessFiles("k", "other", JsonArrayOf(other))->GetO("deleted")), Json(JsonArrayOf(other)));
  EXPECT_FALSE(Exists(Dir("k", "other")));

  // A missing list, or one that is no array, deletes nothing and is not an error.
  EXPECT_EQ(Json(DeleteProcessFiles("k", "p", nullptr)), "{\"deleted\":[]}");
  EXPECT_EQ(Json(DeleteProcessFiles("k", "p", ParseJSONText("{\"a\":1}"))), "{\"deleted\":[]}");
}

// ---- Names from requests ---------------------------------------------------------------

TEST_F(ProcessStore, UnsafeNamesAreRefusedBeforeAnythingIsTouched) {
  std::string victim = Put((Tmp.Path() / "victim" / "v.jpg").string());
  // A real process with a file in it, so that a call which wrongly accepted a name would have
  // something to list or delete.
  Put(Dir("k", "p") + "/a.jpg");
  std::set<std::string> before = Tree(Tmp.Path().string());
  // File systems commonly limit a name to 255 bytes, so 300 letters cannot be one folder step.
  const std::string longName(300, 'a');
  // Strings with a NUL byte are built with an explicit length, since the literal alone would end
  // at that byte. No key here contains '/', because it is turned into '_' before the check; in a
  // process id it is refused.
  const std::string keys[] = {"", ".", "..", "a\\b", "..\\victim", std::string("a\0b", 3), longName};
  const std::string pids[] = {"", ".", "..", "../victim", "a/b", "/", "a\\b", "..\\victim", std::string("p\0", 2),
                              longName};
  IPtr<IJsonObject> files = JsonArrayOf(victim);
  IPtr<IJsonObject> meta = ParseJSONText("[{\"pid\":\"p\",\"meta\":{}}]");
  // The process id is a valid one throughout, so code 100 can only refer to the key. The loop
  // after this does the reverse, with a valid key and code 101.
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    EXPECT_EQ(LoadProcessList(key)->GetI("error.code"), 100);
    EXPECT_EQ(LoadProcessItemList(key, "p")->GetI("error.code"), 100);
    EXPECT_EQ(SaveProcessesMeta(key, meta)->GetI("error.code"), 100);
    EXPECT_EQ(DeleteProcessFolder(key, "p")->GetI("error.code"), 100);
    EXPECT_EQ(DeleteProcessFiles(key, "p", files)->GetI("error.code"), 100);
  }
  // SaveProcessesMeta is not called here because its process ids come inside the metadata
  // elements, where a bad one is skipped without an error.
  for (const std::string& pid : pids) {
    SCOPED_TRACE(pid);
    EXPECT_EQ(Json(LoadProcessItemList("k", pid)), "{\"error\":{\"extra\":\"\",\"code\":101}}");
    EXPECT_EQ(DeleteProcessFolder("k", pid)->GetI("error.code"), 101);
    EXPECT_EQ(DeleteProcessFiles("k", pid, files)->GetI("error.code"), 101);
  }
  EXPECT_EQ(Tree(Tmp.Path().string()), before);
}

// A name is one folder step: only an empty step, "." or "..", a separator or a NUL byte is
// refused. Two dots inside a name are ordinary, and a key's '/' and ':' become '_' before
// it is a step, so "../x" as a key is the folder ".._x" inside the store. (Process ids
// here do not start with '.': the listing leaves such folders out.)
TEST_F(ProcessStore, NamesWithTwoDotsInsideAreOrdinaryNames) {
  std::string victim = Put((Tmp.Path() / "victim" / "v.jpg").string());
  struct Case {
    std::string key, folder, pid;
  } cases[] = {
      {"Summer..2024.pwk", "Summer..2024.pwk", "run..1"},
      {"a..b", "a..b", "x..y"},
      {"...", "...", "x.."},
      {"../victim", ".._victim", "p..."},
      {"x/../..", "x_.._..", "p"},
      {"app://books/Summer..2024.pwk", "app___books_Summer..2024.pwk", "run..2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " / " + c.pid);
    // The path is built from the expected folder name while the calls get the key, so a key mapped
    // to any other folder fails the reads below.
    const std::string dir = Dir(c.folder, c.pid);
    IPtr<IJsonObject> meta = ParseJSONText("[{\"pid\":\"" + c.pid + "\",\"meta\":{\"expanded\":true}}]");
    EXPECT_EQ(Json(SaveProcessesMeta(c.key, meta)), "{}");
    EXPECT_EQ(ReadFile(dir + "/meta.json"), "{\"expanded\":true}");

    // The photo has to exist before the listing runs: with only meta.json in it, the process would
    // count as empty and be removed instead of listed.
    const std::string result = Put(dir + "/photo.jpg");
    IPtr<IJsonObject> list = LoadProcessList(c.key);
    ASSERT_EQ(list->GetA("processes") ? list->GetA("processes")->Length() : -1, 1) << Json(list);
    EXPECT_EQ(list->GetS("processes[0].id"), c.pid);
    EXPECT_EQ(list->GetS("processes[0].location"), dir);

    IPtr<IJsonObject> items = LoadProcessItemList(c.key, c.pid);
    ASSERT_TRUE(items->GetA("files")) << Json(items);
    // One row only, since the meta.json written above is not listed as an item.
    EXPECT_EQ(items->GetA("files")->Length(), 1);
    EXPECT_EQ(items->GetS("files[0].dest"), result);

    // After this only meta.json remains, which does not count as content, so the folder is removed
    // as well.
    EXPECT_EQ(Json(DeleteProcessFiles(c.key, c.pid, JsonArrayOf(result))),
              "{\"deleted\":" + Json(JsonArrayOf(result)) + "}");
    EXPECT_FALSE(Exists(dir)) << "the last file takes the folder with it";

    // Writing the file creates the process folder again, which gives DeleteProcessFolder something
    // to remove.
    Put(dir + "/other.jpg");
    EXPECT_EQ(Json(DeleteProcessFolder(c.key, c.pid)), "{}");
    EXPECT_FALSE(Exists(dir));
    EXPECT_TRUE(Exists(Dir(c.folder))) << "the recipe folder stays";
  }
  EXPECT_TRUE(Exists(victim));
  EXPECT_EQ(Tree((Tmp.Path() / "victim").string()), std::set<std::string>{"v.jpg"});
}

}  // namespace

}  // namespace process_store_test
