// The recipe category: books below "app://presets/books" with their recipes in the
// book's order, strict parsing, captions, ids and class keys.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "effects/Plenwick.ToolboxPreset.Imp.h"
#include "framework/InterfaceFactory.h"
#include "tests/support/TestSupport.h"
#include "vfs/VFS.FileSystemHandler.h"
#include "vfs/VFS.Mount.h"
#include "vfs/VFS.h"

namespace recipe_books_test {

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
// Ties the singleton registered in SetUp to the Clear call in TearDown, which names the same
// owner.
constexpr NativeUInt kTestOwner = 0x7E570181u;

// The item must offer ITextReadOnly, as the result of the query is used without a check.
std::string Text(const IPtr<ITreeItem>& item) { return Supports<ITextReadOnly>(item)->GetText(); }

// Books with their recipes: "Book(r1 r2) Other()".
std::string Dump(const IPtr<ITreeItemList>& list) {
  std::string s;
  // A null list counts as empty, so a book without children is printed as "Book()".
  for (int i = 0; list && i < list->Count(); ++i) {
    IPtr<ITreeItem> item = list->GetItem(i);
    if (i) s += " ";
    s += Text(item);
    // Only books get brackets, even when empty; a recipe is its bare title. The recursion prints
    // the book's recipes with the same blank between them.
    if (Supports<IRecipeToolboxBook>(item)) s += "(" + Dump(item->HasChildren() ? item->GetItems() : nullptr) + ")";
  }
  return s;
}

class RecipeBooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vfs->RegisterProtocolHandler(IPtr<IVFSProtocolHandler>(Make<TVFSPlainFileSystemProtocolHandler>()));
    vfs->RegisterProtocolHandler(IPtr<IVFSProtocolHandler>(Make<TVFSMountProtocolHandler>()));
    // Code that asks the interface factory for the file system has to get this test's instance, on
    // which the two handlers were just registered.
    GetInterfaceFactory()->RegisterSingleton(IVirtualFileSystem::IID, IPtr<IInterface>(ToIInterface(vfs.get())),
                                             kTestOwner);
    // Made before the mount call, so a test that puts no file still has a books folder, only an
    // empty one.
    fs::create_directories(Books());
    TVFSTools::MountSubDirectories((dir.Path() / "presets").string(), "presets");
  }
  void TearDown() override {
    ReleaseVirtualFileSystem();
    GetInterfaceFactory()->Clear(kTestOwner);
  }
  fs::path Books() const { return dir.Path() / "presets" / "books"; }
  // Paths are relative to the books folder, and missing subfolders are created first. Putting the
  // same name again replaces the content, which the table of book lists relies on.
  void Put(const std::string& rel, const std::string& content) {
    fs::path p = Books() / rel;
    fs::create_directories(p.parent_path());
    testsupport::WriteFile(p, content);
  }
  // Id and title go into the JSON unescaped, so they must not hold quotes or backslashes. The
  // "items" member is there to be dropped on loading, while "productID" has to survive.
  static std::string Recipe(const std::string& id, const std::string& title) {
    return "{\"id\":\"" + id + "\",\"title\":\"" + title + "\",\"items\":[{\"type\":\"blur\"}],\"productID\":7}";
  }
  // The category lives as long as the test: it empties its tree when it goes.
  IPtr<ITree> Load() {
    // Each call makes a new category, so files changed since the last call are read afresh. The
    // assignment lets go of the previous category, so a tree from an earlier call should no longer
    // be used.
    category = IPtr<IToolboxCategory>(Make<TIRecipeToolboxCategory>().get());
    return category->GetPresets();
  }
  IPtr<IToolboxCategory> category;

  TempDir dir;
  IPtr<TVirtualFileSystem> vfs = Make<TVirtualFileSystem>();
};

TEST_F(RecipeBooksTest, RecipesFollowTheBooksListThenTheListing) {
  struct Case {
    std::string recipes;  // the book's "recipes" value, or "" for no key
    std::string expected;
  } cases[] = {
      {"[\"b\", \"a\"]", "Book(B a c)"},            // ids compared without case
      {"[]", "Book(a B c)"},                        // none listed: the sorted listing
      {"[\"c\", \"c\", \"a\"]", "Book(c a B)"},     // the first equal entry counts
      {"[5, null, {}, \"c\"]", "Book(c a B)"},      // entries that are no text match nothing
      {"\"c\"", "Book()"},                          // not an array: no recipes
      {"", "Book()"},                               // no "recipes": no recipes
  };
  Put("Book/a.pwk", Recipe("a", "a"));
  // The id is upper case while the books list "b", so this recipe is found only if case is
  // ignored.
  Put("Book/b.pwk", Recipe("B", "B"));
  Put("Book/c.pwk", Recipe("c", "c"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recipes);
    // An empty string leaves the "recipes" key out altogether, which is not the same as an empty
    // array: "[]" shows all recipes in listing order, a missing key shows none.
    std::string book = "{\"id\":\"bk\",\"caption\":\"Book\"" + (c.recipes.empty() ? "" : ",\"recipes\":" + c.recipes) + "}";
    Put("Book/book.book", book);
    EXPECT_EQ(Dump(Load()->GetItems()), c.expected);
  }
}

TEST_F(RecipeBooksTest, UnlistedRecipesAndSharedIdsKeepTheListingsOrder) {
  Put("B/b.book", "{\"caption\":\"B\",\"recipes\":[\"x\"]}");
  // The files a and c share the id "x", the others have "y". The one entry "x" pulls both a and c
  // to the front in listing order, then b, d and e follow. The files are written in another order,
  // so creation order cannot give the expected result.
  for (const char* n : {"e", "a", "d", "b", "c"}) Put(std::string("B/") + n + ".pwk", Recipe(n[0] == 'a' || n[0] == 'c' ? "x" : "y", n));
  EXPECT_EQ(Dump(Load()->GetItems()), "B(a c b d e)");
}

TEST_F(RecipeBooksTest, BooksInSubfoldersOnlyListTheirOwnFolder) {
  Put("Summer.book", "{\"caption\":\"Summer\",\"id\":\"s\",\"recipes\":[\"r2\",\"r1\"]}");
  Put("Also.book", "{\"caption\":\"Also\",\"recipes\":[\"r1\"]}");
  Put("r1.pwk", Recipe("r1", "One"));
  Put("r2.pwk", Recipe("r2", "Two"));
  Put("sub/Winter.book", "{\"caption\":\"Winter\",\"recipes\":[]}");
  Put("sub/w.pwk", Recipe("w", "W"));
  // No book lies in this folder, so the recipe X must appear nowhere, not even in the book of the
  // folder above.
  Put("sub/deeper/x.pwk", Recipe("x", "X"));
  // Two books of one folder list the same files, each in its own order; books by their
  // URIs, letter case ignored.
  EXPECT_EQ(Dump(Load()->GetItems()), "Also(One Two) Winter(W) Summer(Two One)");
}

TEST_F(RecipeBooksTest, StrictParsingSkipsFilesThatAreNotPlainJSONObjects) {
  Put("ok.book", "{\"caption\":\"Ok\",\"recipes\":[\"a\"]}");
  Put("comma.book", "{\"caption\":\"Comma\",\"recipes\":[],}");
  Put("comment.book", "// c\n{\"caption\":\"Comment\"}");
  // Valid JSON, but the top value is no object, so it makes no book.
  Put("array.book", "[1,2]");
  Put("empty.book", "");
  Put("a.pwk", Recipe("a", "A"));
  Put("bad.pwk", "{\"id\":\"a\",\"title\":\"Bad\",}");
  // A recipe needs no "items" to be accepted. It is not listed by the book either, so it comes
  // after A.
  Put("noitems.pwk", "{\"id\":\"n\",\"title\":\"NoItems\"}");
  EXPECT_EQ(Dump(Load()->GetItems()), "Ok(A NoItems)");
  // The lenient reader of the tasks still takes the book with the trailing comma.
  IPtr<IJsonObject> json;
  EXPECT_TRUE(TryLoadJSONFile("app://presets/books/comma.book", nullptr, {}, json, nullptr));
}

TEST_F(RecipeBooksTest, BooksAndRecipesKeepTheirJSONWithoutItems) {
  Put("b.book", "{\"caption\":\"Cap\",\"id\":\"the-id\",\"recipes\":[\"r\"],\"extra\":{\"k\":1}}");
  Put("r.pwk", Recipe("r", "Title"));
  // Its id is not in the book's list, so it becomes the second recipe, behind "r".
  Put("untitled.pwk", "{\"id\":\"u\"}");
  IPtr<ITree> tree = Load();
  ASSERT_EQ(tree->GetItems()->Count(), 1);
  IPtr<ITreeItem> book = tree->GetItems()->GetItem(0);
  IPtr<IRecipeToolboxBook> b = Supports<IRecipeToolboxBook>(book);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->GetInternalName(), "the-id");
  EXPECT_EQ(b->GetBook()->GetI("extra.k"), 1);
  EXPECT_EQ(b->GetVFSFile()->GetVirtualURI(), "app://presets/books/b.book");
  EXPECT_TRUE(Supports<IAppRecipeToolboxBook>(book));
  EXPECT_TRUE(Supports<IToolboxSubCategory>(book));
  EXPECT_EQ(Supports<IClassKey>(book)->GetClassKey(), "Plenwick.ToolboxPreset.Imp.TIRecipeToolboxSubCategory_App");
  // The caption is not held apart from the JSON: setting the text must show in the book's object.
  Supports<IText>(book)->SetText("Neu");
  EXPECT_EQ(b->GetBook()->GetS("caption"), "Neu");

  IPtr<ITreeItem> r = book->GetItems()->GetItem(0);
  IPtr<IRecipeToolboxPreset> recipe = Supports<IRecipeToolboxPreset>(r);
  ASSERT_TRUE(recipe);
  EXPECT_EQ(Text(r), "Title");
  // The members beside "items" stay readable, as the product number in the next check shows.
  EXPECT_FALSE(recipe->GetRecipe()->AsObject()->Exists("items"));
  EXPECT_EQ(recipe->GetRecipe()->GetI("productID"), 7);
  EXPECT_EQ(Supports<IHasVFSFile>(r)->GetVFSFile()->GetVirtualURI(), "app://presets/books/r.pwk");
  EXPECT_EQ(Supports<IClassKey>(r)->GetClassKey(), "Plenwick.ToolboxPreset.Imp.TIRecipeToolboxPreset_App");
  EXPECT_EQ(Text(book->GetItems()->GetItem(1)), "");  // no "title"

  // A book of the plain class and a recipe outside any book answer the plain keys.
  IPtr<TIRecipeToolboxSubCategory> plain = Make<TIRecipeToolboxSubCategory>();
  // A book made by hand has no JSON behind it yet. The getters answer empty strings, and after
  // SetText the caption can be read from GetBook.
  EXPECT_EQ(plain->GetText(), "");
  EXPECT_EQ(plain->GetInternalName(), "");
  plain->SetText("x");
  EXPECT_EQ(plain->GetBook()->GetS("caption"), "x");
  // This recipe hangs below the plain book and answers the key without "_App", unlike the recipe
  // loaded into an app book above.
  plain->CreateItems()->Add(IPtr<ITreeItem>(Make<TIRecipeToolboxPreset>().get()));
  EXPECT_EQ(Supports<IClassKey>(plain->GetItems()->GetItem(0))->GetClassKey(),
            "Plenwick.ToolboxPreset.Imp.TIRecipeToolboxPreset");
}

TEST_F(RecipeBooksTest, CategoryFactsAndAnEmptyFolder) {
  IPtr<TIRecipeToolboxCategory> c = Make<TIRecipeToolboxCategory>();
  EXPECT_EQ(c->GetText(), "Rezepte");
  EXPECT_EQ(c->PreferredThumbnailSize(), std::make_pair(75, 56));
  EXPECT_EQ(GUIDToString(c->GetGUID()), "{4E303F93-794F-4B2B-87DB-B91B6E17FCC9}");
  IPtr<IToolboxCategory> asCategory(c.get());
  EXPECT_TRUE(Supports<IRecipeToolboxCategory>(asCategory));
  // An empty folder gives an empty list, not a null one.
  EXPECT_EQ(asCategory->GetPresets()->GetItems()->Count(), 0);
  EXPECT_EQ(RecipeUserBookClassKey(), "Plenwick.ToolboxPreset.Imp.TIRecipeToolboxSubCategory_User");
  EXPECT_EQ(RecipeUserPresetClassKey(), "Plenwick.ToolboxPreset.Imp.TIRecipeToolboxPreset_User");
}

TEST_F(RecipeBooksTest, OversizedFilesAreNotRead) {
  // The padding alone is as long as the limit, so the rest of the text pushes the file over it.
  // The JSON is well formed, which leaves the size as the reason for skipping it.
  Put("big.book", "{\"caption\":\"Big\",\"pad\":\"" + std::string(size_t(MaxJSONFileSize), 'x') + "\"}");
  Put("small.book", "{\"caption\":\"Small\",\"recipes\":[]}");
  EXPECT_EQ(Dump(Load()->GetItems()), "Small()");
}

}  // namespace

namespace {

TEST(PlainJSON, AcceptsJSONAndRefusesTheParsersExtensions) {
  struct Case {
    const char* text;
    // Mind the two levels of escaping in the rows: "\\n" puts a JSON escape into the text and is
    // accepted, while "\t" puts a raw tab into the string and is refused.
    bool plain;
  } cases[] = {
      {"{}", true},
      {" {\"a\": [1, -2.5e+3, 0, \"x\\u00e4\\n\", true, false, null, {}, []]} ", true},
      {"{\"a\":1} trailing text", true},  // only the first value counts
      {"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]", true},
      {"{\"a\":1,}", false},
      {"[1,]", false},
      {"// c\n{}", false},
      {"{/* c */}", false},
      {"{'a':1}", false},
      {"{a:1}", false},
      {"{\"a\":01}", false},
      {"{\"a\":.5}", false},
      {"{\"a\":\"\\x41\"}", false},
      {"{\"a\":\"tab\there\"}", false},
      {"{\"a\" 1}", false},
      {"{\"a\":1", false},
      {"[1 2]", false},
      {"", false},
      {"   ", false},
      {"tru", false},
      {"{\"a\":1}}", true},
      {"\"s", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPlainJSONValue(c.text), c.plain) << c.text;
  // Unclosed brackets would be refused at any depth; what matters is that the call returns instead
  // of running out of stack.
  EXPECT_FALSE(IsPlainJSONValue(std::string(100000, '[')));
}

}  // namespace

}  // namespace recipe_books_test
