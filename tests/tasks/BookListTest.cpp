// Books and recipes for the host, and the JSON files they are read from.
#include <gtest/gtest.h>
#include <unistd.h>

#include "effects/Plenwick.ToolboxPreset.Imp.h"
#include "framework/EncodingTools.h"
#include "tasks/Task.LoadBook.h"
#include "tests/tasks/TasksTestSupport.h"

namespace book_list_test {

namespace {

using namespace taskstest;

// Builds a small presets folder on disk, mounts it, and checks how books, their recipes and loose
// JSON files are read back through the mount and by plain path. Recipes() asks for one book's
// recipes and turns the reply into a vector with Strings, which gives an empty vector for a null
// array. The fixture's tests rewrite or remove the book after the mount, so they rely on its
// content being read at the time of the call. The comparison test needs no files, and the JSON
// tests make a mount of their own.
std::vector<std::string> Strings(TJsonArray* a) {
  std::vector<std::string> r;
  for (int i = 0; a && i < a->Length(); ++i) r.push_back(a->GetS(i));
  return r;
}

// A presets folder mounted at "app://presets/":
//   Books/Summer.book, Books/Summer/{b,a,c}.pwk, Books/Summer/deeper/d.pwk,
//   Books/Sub/Winter.book, Books/notes.txt
class BookList : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    presets = (Tmp.Path() / "presets").string();
    // The disk has "Books/Summer" while the URIs used below say "books/summer", so the lookup has
    // to ignore case.
    Put(presets + "/Books/Summer.book", "{\"recipes\":[\"app://presets/books/summer/c.pwk\"]}");
    // Created out of order, so an expected a, b, c cannot come from the order of creation. The
    // file in "deeper" must not show up: a book lists just the files directly in its folder.
    for (const char* r : {"b.pwk", "a.pwk", "c.pwk", "deeper/d.pwk"}) Put(presets + "/Books/Summer/" + r, "{}");
    // This book has no folder "Winter" beside it and serves as the empty case.
    Put(presets + "/Books/Sub/Winter.book", "{}");
    Put(presets + "/Books/notes.txt", "");
    TVFSTools::MountSubDirectories(presets, "presets");
  }
  // Relies on EnumRecipes setting reply for a refused name too, because it is dereferenced without
  // a check.
  std::vector<std::string> Recipes(const std::string& book) {
    IPtr<IJsonObject> reply;
    EnumRecipes(book, reply);
    return Strings(reply->GetA("recipes"));
  }
  void Book(const std::string& content) { Put(presets + "/Books/Summer.book", content); }

  std::string presets;
  const std::string summer = "app://presets/books/summer.book";
  const std::string a = "app://presets/books/summer/a.pwk", b = "app://presets/books/summer/b.pwk",
                    c = "app://presets/books/summer/c.pwk";
};

TEST_F(BookList, BooksAtAnyDepth) {
  IPtr<IJsonObject> reply;
  LoadBookList(reply);
  std::vector<std::string> books = Strings(reply->GetA("app"));
  // The order of the book list is not promised here. Sorting by bytes puts "Sub/" before "Summer",
  // since 'b' is less than 'm'.
  std::sort(books.begin(), books.end());
  // The mounted folder's name as the tree knows it, the rest as on disk.
  EXPECT_EQ(books, (std::vector<std::string>{"app://presets/books/Sub/Winter.book", "app://presets/books/Summer.book"}));
}

TEST_F(BookList, RecipesInTheBooksOrderThenByURI) {
  struct Case {
    const char* book;  // nullptr: no book file
    std::vector<std::string> expected;
  };
  // Listed recipes come first in the book's order, the rest follow by URI. In the second case b
  // has position 0 and c position 1, so a comes last although its name sorts first. Entries match
  // in any case, elements that are not strings are passed over, and content without a usable
  // "recipes" array leaves plain URI order.
  const Case cases[] = {
      {"{\"recipes\":[\"APP://presets/Books/Summer/C.PWK\"]}", {c, a, b}},
      {"{\"recipes\":[\"app://presets/books/summer/b.pwk\",\"app://presets/books/summer/c.pwk\"]}", {b, c, a}},
      {"{\"recipes\":[\"app://presets/books/summer/x.pwk\"]}", {a, b, c}},   // names that do not exist
      {"{\"recipes\":[]}", {a, b, c}},                                        // listing neither: by URI
      {"{\"recipes\":[5,null,{},\"app://presets/books/summer/b.pwk\"]}", {b, a, c}},
      {"{\"recipes\":\"app://presets/books/summer/c.pwk\"}", {a, b, c}},      // not an array
      {"not json", {a, b, c}},
      {"[\"app://presets/books/summer/c.pwk\"]", {a, b, c}},
  };
  for (const Case& k : cases) {
    Book(k.book);
    EXPECT_EQ(Recipes(summer), k.expected) << k.book;
  }
  fs::remove(presets + "/Books/Summer.book");
  EXPECT_EQ(Recipes(summer), (std::vector<std::string>{a, b, c})) << "a missing book lists its folder";
}

TEST_F(BookList, OnlyBookURIsListRecipes) {
  EXPECT_EQ(Recipes("app://presets/books/SUMMER.BOOK").size(), 3u);
  // A recipe's own URI, an empty name and a bare extension give an empty list instead of an error.
  EXPECT_TRUE(Recipes("app://presets/books/summer/a.pwk").empty());
  EXPECT_TRUE(Recipes("").empty());
  EXPECT_TRUE(Recipes(".book").empty());
  EXPECT_TRUE(Recipes("app://presets/books/sub/winter.book").empty()) << "no folder beside it";
  IPtr<IJsonObject> reply;
  EnumRecipes("x.pwk", reply);
  // A refused name still gets a complete reply with an empty array, not a null object.
  EXPECT_EQ(Json(reply), "{\"recipes\":[]}");
  // A plain folder works as the "app" tree does.
  std::string local = presets + "/Books/Summer.book";
  // The entries must be in the same form as the asked name: here both are disk paths, so b matches
  // and leads.
  Book("{\"recipes\":[\"" + presets + "/Books/Summer/b.pwk\"]}");
  EXPECT_EQ(Recipes(local), (std::vector<std::string>{presets + "/Books/Summer/b.pwk", presets + "/Books/Summer/a.pwk",
                                                      presets + "/Books/Summer/c.pwk"}));
}

// The number after each URI is its position in the book, -1 when the book does not list it.
// Position decides first and the text only between two unlisted URIs.
TEST(RecipeOrder, Comparison) {
  EXPECT_LT(CompareRecipeURIs("a", -1, "b", -1), 0);
  EXPECT_GT(CompareRecipeURIs("b", -1, "B", -1), 0) << "ordinal, case-sensitive";
  EXPECT_EQ(CompareRecipeURIs("a", -1, "a", -1), 0);
  EXPECT_GT(CompareRecipeURIs("a", -1, "z", 3), 0) << "only B listed: A after B";
  EXPECT_LT(CompareRecipeURIs("z", 3, "a", -1), 0);
  // Position 1 beats position 2 even though "z" sorts after "a" as text.
  EXPECT_LT(CompareRecipeURIs("z", 1, "a", 2), 0) << "book order";
}

// ---- JSON files ----------------------------------------------------------------------------

class JSONFile : public StoreTest {};

TEST_F(JSONFile, ReadsLenientlyThroughTheFileSystem) {
  std::string dir = (Tmp.Path() / "presets").string();
  fs::create_directories(dir + "/books");
  TVFSTools::MountSubDirectories(dir, "presets");
  const TVFSTools::TGetFileOptions mustExist{TVFSTools::gfoCheckExistence};
  struct Case {
    std::string content;
    bool utf8;  // read with UTF-8 as the encoding
    const char* json;
  };
  // With no encoding given, the leading bytes FF FE select UTF-16LE, and plain text without a mark
  // is still read. Text after the first complete value is ignored, so "[1,2] [3]" gives [1,2].
  const Case cases[] = {
      {"\xEF\xBB\xBF{\"t\":\"caf\xC3\xA9\"}", true, "{\"t\":\"caf\\u00e9\"}"},
      {"{\"a\":1,} // a comment", true, "{\"a\":1}"},
      {"{a:'x'} trailing text", true, "{\"a\":\"x\"}"},
      {"[1,2] [3]", true, "[1,2]"},
      {"{\"a\":", true, "nil"},
      {"not json", true, "\"not json\""},  // the lenient parser takes a bare word as text
      {"", true, "nil"},
      {" \r\n", true, "nil"},
      {"", false, "nil"},
      {std::string("\xFF\xFE", 2) + EncodingTools::UTF8ToUTF16LE("{\"u\":16}"), false, "{\"u\":16}"},
      {"{\"plain\":true}", false, "{\"plain\":true}"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The number in the name is the index of the case, so a failure on f6.json means the seventh
    // case, the empty file.
    std::string name = "f" + std::to_string(n++) + ".json";
    Put(dir + "/books/" + name, c.content);
    IPtr<IJsonObject> json;
    LoadJSONFile("app://presets/books/" + name, nullptr, mustExist, json, c.utf8 ? &TEncoding::UTF8() : nullptr);
    EXPECT_EQ(Json(json), c.json) << name;
    // The same file is now read by its disk path. The result must be true exactly when a value
    // came out, "nil" standing for none.
    EXPECT_EQ(TryLoadJSONFile(dir + "/books/" + name, nullptr, {}, json, c.utf8 ? &TEncoding::UTF8() : nullptr),
              std::string(c.json) != "nil")
        << name;
  }
  // Filled beforehand, so the check for null after the failed load shows that a failure clears the
  // output.
  IPtr<IJsonObject> json = ParseJSONText("{}");
  EXPECT_FALSE(TryLoadJSONFile("app://presets/books/none.json", nullptr, mustExist, json, &TEncoding::UTF8()));
  EXPECT_FALSE(json);
  EXPECT_FALSE(TryLoadJSONFile(dir + "/books", nullptr, mustExist, json, &TEncoding::UTF8())) << "a folder";
  EXPECT_FALSE(TryLoadJSONFile("nosuchscheme://x", nullptr, {}, json, nullptr));
  // The explicit length keeps the zero byte inside the name; without it the string would end after
  // "a".
  EXPECT_FALSE(TryLoadJSONFile(std::string("a\0b", 3), nullptr, {}, json, nullptr));
}

TEST_F(JSONFile, AFileBeyondTheLimitIsNotRead) {
  std::string name = Put((Tmp.Path() / "big.book").string(), "{\"a\":1}");
  IPtr<IJsonObject> json;
  // Shows that the content is valid, so the later refusals can come only from the size.
  EXPECT_TRUE(TryLoadJSONFile(name, nullptr, {}, json, &TEncoding::UTF8()));
  // Sparse: the bytes past the value are zeros, which a lenient parse would ignore.
  ASSERT_EQ(truncate(name.c_str(), MaxJSONFileSize + 1), 0);
  EXPECT_FALSE(TryLoadJSONFile(name, nullptr, {}, json, &TEncoding::UTF8()));
  EXPECT_FALSE(TryLoadJSONFile(name, nullptr, {}, json, nullptr));
  // A little below the limit is read (the zeros end the text).
  ASSERT_EQ(truncate(name.c_str(), 1 << 20), 0);
  // Cutting the file to 1048576 bytes keeps the value at its start, as truncate only drops bytes
  // from the end.
  EXPECT_TRUE(TryLoadJSONFile(name, nullptr, {}, json, nullptr));
  EXPECT_EQ(Json(json), "{\"a\":1}");
}

}  // namespace

}  // namespace book_list_test
