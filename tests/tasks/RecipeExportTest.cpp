// Recipe export into plain folders: the copied photo, the saved recipe and its
// references, and the requests that must leave everything untouched.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <variant>

#include "tasks/Task.ExportRecipe.h"
#include "tests/tasks/TasksTestSupport.h"

namespace recipe_export_test {

namespace {

using namespace taskstest;

// Runs recipe exports on a source folder and a target folder under one temporary root and checks
// what lands on disk. The tests write a small JSON recipe beside the photo, pass it through
// Transfer, then compare the returned path, the copied photo and the saved JSON with what they
// expect. The last two tests skip the transfer and drive the wizard data and the node enumerator
// directly. The recipe readers live from SetUp to TearDown, so they are there for the whole body
// of a test.
class RecipeExport : public StoreTest {
 protected:
  // Out is only named here, not created, so a test can take its existence as proof that an export
  // touched the disk.
  void SetUp() override {
    StoreTest::SetUp();
    Src = (Tmp.Path() / "src").string();
    Out = (Tmp.Path() / "out").string();
    Photo = Put(Src + "/photo.jpg", "the photo");
    Readers.emplace();
  }
  void TearDown() override {
    Readers.reset();
    StoreTest::TearDown();
  }
  // Exports and waits; the saved path.
  std::string Transfer(const std::string& uri, const std::string& dataDest, bool copy, bool* started = nullptr) {
    IPtr<IExportWizardTask> task;
    IPtr<IRecipeExportWizardData> data;
    TransferRecipe(uri, Out, dataDest, task, data, copy);
    // Stored before the early return, so a refused request reports false to the caller too.
    if (started) *started = bool(task);
    if (!task) return "<none>";
    // The new path is set by the write itself, so it is read only after the task has finished.
    task->WaitFor();
    return data->GetNewUri();
  }
  std::string Src, Out, Photo;
  std::optional<TRecipeReaders> Readers;
};

// Walks down one step at a time: a number indexes an array, a string names an object member. A
// step that yields null ends the walk with null, so callers can assert on the result.
IPtr<IJsonObject> At(const IPtr<IJsonObject>& V, std::initializer_list<std::variant<int, const char*>> Path) {
  IPtr<IJsonObject> v = V;
  for (const auto& step : Path) {
    if (!v) return nullptr;
    v = std::holds_alternative<int>(step) ? v->AsArray()->GetO(std::get<int>(step))
                                          : v->AsObject()->GetO(std::get<const char*>(step));
  }
  return v;
}

// An unfinished recipe: it stops inside the second file name, and the test appends the photo's
// full path and the closing brackets. One photo is thus named twice, once relative and once
// absolute.
const char* kRecipe =
    R"({"name":"Grün/Blau","effects":[{"id":"plenwickfilesource","filename":"photo.jpg"},)"
    R"({"id":"group","children":[{"id":"FileSource","filename":")";

TEST_F(RecipeExport, TheFileSourcesPhotoIsCopiedAndTheRecipeRefersToIt) {
  std::string recipe = Put(Src + "/look.json", std::string(kRecipe) + Photo + R"(","note":"kept"},{"id":"blur","radius":2}]}]})");
  EXPECT_EQ(Transfer(recipe, "data", true), Out + "/data/look.pwk");
  EXPECT_EQ(testsupport::ReadFile(Out + "/photo.jpg"), "the photo");
  // Two references to one photo must give one copy, not a second one under a numbered name.
  EXPECT_FALSE(Exists(Out + "/photo0001.jpg"));
  // Compact, unescaped UTF-8 without a byte-order mark.
  const std::string text = testsupport::ReadFile(Out + "/data/look.pwk");
  // rfind with position 0 matches only at the very start. "effects" comes first here although the
  // source recipe put "name" first.
  EXPECT_EQ(text.rfind(R"({"effects":[{)", 0), 0u) << text;
  EXPECT_NE(text.find(R"("name":"Grün/Blau")"), std::string::npos) << text;
  EXPECT_EQ(text.find_first_of("\n "), std::string::npos) << text;
  // Both references relative; each node is the effect written back, with the members the
  // effect does not write kept, and nodes that name no file untouched.
  IPtr<IJsonObject> saved = ParseJSONText(text);
  ASSERT_TRUE(saved);
  IPtr<IJsonObject> source = At(saved, {"effects", 0}), nested = At(saved, {"effects", 1, "children", 0});
  ASSERT_TRUE(source && nested);
  // The recipe is in Out/data and the photo in Out, hence one step up.
  EXPECT_EQ(source->GetS("filename"), "../photo.jpg");
  EXPECT_EQ(source->GetS("id"), "plenwickfilesource");
  // The source recipe has no "enabled" member, so finding one shows that the effect itself was
  // written back.
  EXPECT_TRUE(IsJsonType(source->AsObject()->GetO("enabled"), stBoolean));
  EXPECT_EQ(nested->GetS("filename"), "../photo.jpg");
  EXPECT_EQ(nested->GetS("note"), "kept");
  EXPECT_EQ(At(saved, {"effects", 1, "children", 1})->AsJSon(false, false), R"({"id":"blur","radius":2})");
  EXPECT_EQ(At(saved, {"effects", 1})->GetS("id"), "group");
}

TEST_F(RecipeExport, WithoutCopyingTheReferencesBecomeFullNames) {
  std::string recipe = Put(Src + "/look.json", R"({"effects":[{"id":"filesource","filename":"photo.jpg"}]})");
  EXPECT_EQ(Transfer(recipe, "data", false), Out + "/data/look.pwk");
  EXPECT_FALSE(Exists(Out + "/photo.jpg"));
  IPtr<IJsonObject> saved = ParseJSONText(testsupport::ReadFile(Out + "/data/look.pwk"));
  ASSERT_TRUE(saved);
  // The relative "photo.jpg" is resolved against the recipe's own folder, which gives the path in
  // Src.
  EXPECT_EQ(saved->AsObject()->GetO("effects")->AsArray()->GetO(0)->GetS("filename"), Photo);
}

TEST_F(RecipeExport, DotsInsideTheDataFolderNameAreAnOrdinaryName) {
  std::string recipe = Put(Src + "/look.json", R"({"effects":[{"id":"filesource","filename":"photo.jpg"}]})");
  for (const char* dataDest : {"2024..2025", "x..", "..x", "..."}) {
    // Each pass starts without a target folder, so a photo left by the previous name cannot
    // satisfy the checks.
    std::filesystem::remove_all(Out);
    EXPECT_EQ(Transfer(recipe, dataDest, true), Out + "/" + dataDest + "/look.pwk") << dataDest;
    IPtr<IJsonObject> saved = ParseJSONText(testsupport::ReadFile(Out + "/" + dataDest + "/look.pwk"));
    ASSERT_TRUE(saved) << dataDest;
    EXPECT_EQ(At(saved, {"effects", 0})->GetS("filename"), "../photo.jpg") << dataDest;
    EXPECT_TRUE(Exists(Out + "/photo.jpg")) << dataDest;
  }
}

TEST_F(RecipeExport, AnEmptyDataFolderPutsTheRecipeBesideTheFiles) {
  std::string recipe = Put(Src + "/look.json", R"({"effects":[{"id":"filesource","filename":"photo.jpg"}]})");
  EXPECT_EQ(Transfer(recipe, "", true), Out + "/look.pwk");
  // With no subfolder between recipe and photo, the reference has no "../".
  EXPECT_NE(testsupport::ReadFile(Out + "/look.pwk").find(R"("filename":"photo.jpg")"), std::string::npos);
}

TEST_F(RecipeExport, UnreadableRecipesStartNothingAndCreateNothing) {
  std::string fifo = Src + "/pipe.json";
  // Opening a pipe that has no writer normally blocks, so an export that tried a plain read would
  // hang here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string text = Put(Src + "/text.json", "not json");
  std::string array = Put(Src + "/array.json", "[1,2]");
  std::string good = Put(Src + "/look.json", R"({"effects":[]})");
  // Besides a missing file and an empty name, the list has a folder, a pipe, a device that never
  // reaches an end, text that is not JSON, and JSON whose root is an array.
  for (const std::string& uri : {Src + "/missing.json", Src, fifo, std::string("/dev/zero"), text, array, std::string()}) {
    // Starts as true so that only Transfer's own assignment can make the check below pass.
    bool started = true;
    EXPECT_EQ(Transfer(uri, "data", true, &started), "<none>") << uri;
    EXPECT_FALSE(started);
    EXPECT_FALSE(Exists(Out)) << uri;
  }
  // The explicit length 3 keeps the zero byte inside the name; without it the string would end
  // after "a".
  for (const std::string& dataDest : {std::string(".."), std::string("."), std::string("a/b"), std::string("a\\b"),
                                      std::string("a\0b", 3), std::string("../x"), std::string("x/..")}) {
    bool started = true;
    // The recipe is a readable one, so the refusal can only come from the folder name.
    EXPECT_EQ(Transfer(good, dataDest, true, &started), "<none>") << dataDest;
    EXPECT_FALSE(started);
    EXPECT_FALSE(Exists(Out)) << dataDest;
  }
}

TEST_F(RecipeExport, TheNewLocationIsSetOnlyByACompleteWrite) {
  IPtr<IRecipeExportWizardData> data(New<TRecipeExportWizardData>(ParseJSONText(R"({"a":1})"), Src + "/look.json"));
  IPtr<IExportWizardData> doc = Supports<IExportWizardData>(data);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->GetDefaultFileName(), "look.pwk");
  // The folder does not exist, so the write fails and the location must stay empty.
  EXPECT_FALSE(doc->SerializeTo(Src + "/no/such/folder/look.pwk"));
  EXPECT_EQ(data->GetNewUri(), "");
  // An existing file is replaced whole.
  Put(Src + "/out.pwk", "old and longer content");
  // The new text has 7 bytes and the old one 22, so a file that was not cut to length would show
  // leftover bytes.
  EXPECT_TRUE(doc->SerializeTo(Src + "/out.pwk"));
  EXPECT_EQ(data->GetNewUri(), Src + "/out.pwk");
  EXPECT_EQ(testsupport::ReadFile(Src + "/out.pwk"), R"({"a":1})");
}

TEST_F(RecipeExport, NodesAreFoundAtAnyDepthButNotTheRoot) {
  // The items are the nodes the recipe readers turn into effects with file names: no
  // root, no empty id, no id without a reader, no node inside an item; any effect with file
  // names counts, the mask too.
  IPtr<IJsonObject> recipe = ParseJSONText(
      R"({"id":"filesource","filename":"root.jpg","a":[{"id":"staticfilesource","filename":"1.jpg","x":{"id":"filesource"}},)"
      R"({"b":{"id":"PlenwickFileSource"}},{"id":"","filename":"no.jpg"},{"id":"nosucheffect","filename":"no.jpg"},)"
      R"({"id":"mask","filename":"m.png"}]})");
  TRecipeExportWizardEnumerator items(recipe);
  std::vector<std::string> names;
  while (items.MoveNext()) names.push_back(Supports<IFilename>(items.GetCurrent())->GetRawFilename());
  // The empty name is the PlenwickFileSource node, which has no "filename". The "x" node inside
  // the first item would add a second empty name if items were searched as well.
  EXPECT_EQ(names, (std::vector<std::string>{"1.jpg", "", "m.png"}));
}

}  // namespace

}  // namespace recipe_export_test
