// Reading the JSON files of books, recipes and exported recipes through the virtual file
// system: the routines the worker tasks use for any such file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/jsonobject.h"
#include "vfs/VFS.Tools.h"

class TEncoding;

// The largest JSON file read here; a bigger one (a gigabyte "book") is not read at all.
inline constexpr int64_t MaxJSONFileSize = 64 << 20;

// JSON := the file's value, parsed leniently (text after the first complete value is
// ignored), or nil when the name does not resolve, the file has no stream, is bigger than
// MaxJSONFileSize or does not parse. With an Encoding the bytes are read as text in it
// (its own byte-order mark skipped); without one the parser reads the bytes (UTF-8, or
// UTF-16 by its mark). Never raises.
void LoadJSONFile(const std::string& FileName, const IPtr<IVFSFileEnvironment>& Environment,
                  TVFSTools::TGetFileOptions Options, IPtr<IJsonObject>& JSON, const TEncoding* Encoding);
// The same; true when a JSON value was read.
bool TryLoadJSONFile(const std::string& FileName, const IPtr<IVFSFileEnvironment>& Environment,
                     TVFSTools::TGetFileOptions Options, IPtr<IJsonObject>& JSON, const TEncoding* Encoding);
// The value in a file or a stream, parsed strictly or not, with the same rules; nil when
// nothing is read.
IPtr<IJsonObject> ParseJSONFromVFSFile(const IPtr<IVFSFile>& File, bool Strict, const TEncoding* Encoding);
IPtr<IJsonObject> ParseJSONFromStream(const IPtr<IStream>& Stream, bool Strict, const TEncoding* Encoding);

// ---- The recipe category: books and their recipes ----------------------------------------

// True when Text starts with one complete value of plain JSON (no comments, trailing
// commas, single quotes, unquoted keys or other extensions); what follows it is not
// looked at. Books and recipes are read only when they pass.
bool IsPlainJSONValue(std::string_view Text);

#include "effects/BitmapFX.Presets.Kind.h"

inline const std::string RecipeUnitName = "Plenwick.ToolboxPreset.Imp";
std::string RecipePresetClassKey();
std::string RecipeAppPresetClassKey();
std::string RecipeUserPresetClassKey();
std::string RecipeBookClassKey();
std::string RecipeAppBookClassKey();
std::string RecipeUserBookClassKey();

// Its parent is IToolboxCategory; the category class derives that through its base.
struct IRecipeToolboxCategory : virtual IInterface {
  PWK_INTERFACE(IToolboxCategory, "{4E303F93-794F-4B2B-87DB-B91B6E17FCC9}");
};

// A recipe book: its whole parsed file and the file itself.
struct IRecipeToolboxBook : virtual IToolboxSubCategory {
  PWK_INTERFACE(IToolboxSubCategory, "{7A7A04B2-3A4E-4A7F-BBA2-DC4F4801D556}");
  virtual IPtr<IJsonObject> GetBook() = 0;
  virtual void SetBook(const IPtr<IJsonObject>& Value) = 0;
  virtual IPtr<IVFSFile> GetVFSFile() = 0;
  virtual void SetVFSFile(const IPtr<IVFSFile>& Value) = 0;
};

// A book that ships with the application.
struct IAppRecipeToolboxBook : virtual IInterface {
  PWK_INTERFACE(IInterface, "{70B5C015-D9C5-4A4A-8990-D8837C668683}");
};
// A user's own book; nothing here makes one, only the class key asks for it.
struct IUserRecipeToolboxBook : virtual IInterface {
  PWK_INTERFACE(IInterface, "{534CD7B7-553C-40A4-B83F-0380DCF7BB2C}");
};

// One recipe of a book: its parsed file without the effect tree ("items").
struct IRecipeToolboxPreset : virtual IInterface {
  PWK_INTERFACE(IInterface, "{FF4BE24A-931D-4EB4-AE97-FFE9A586D11C}");
  virtual IPtr<IJsonObject> GetRecipe() = 0;
  virtual void SetRecipe(const IPtr<IJsonObject>& Value) = 0;
};

class TIRecipeToolboxSubCategory : public TCustomTreeItem,
                                   public IRecipeToolboxBook,
                                   public IText,
                                   public IHasVFSFile,
                                   public IClassKey {
 public:
  PWK_QUERY_INTERFACES(TCustomTreeItem, IRecipeToolboxBook, IToolboxSubCategory, IText, ITextReadOnly, IHasVFSFile,
                       IClassKey)
  // The book's "caption" ('' without a book or when it is no text).
  std::string GetText() override;
  // Puts "caption" into the book, made an empty object first when there is none.
  void SetText(const std::string& Value) override;
  // The book's "id".
  std::string GetInternalName() override;
  IPtr<IJsonObject> GetBook() override { return FBook; }
  void SetBook(const IPtr<IJsonObject>& Value) override { FBook = Value; }
  IPtr<IVFSFile> GetVFSFile() override { return FFile; }
  void SetVFSFile(const IPtr<IVFSFile>& Value) override { FFile = Value; }
  std::string GetClassKey() override { return RecipeBookClassKey(); }

 protected:
  IPtr<IJsonObject> FBook;
  IPtr<IVFSFile> FFile;
};

class TIAppRecipeToolboxSubCategory : public TIRecipeToolboxSubCategory, public IAppRecipeToolboxBook {
 public:
  PWK_QUERY_INTERFACES(TIRecipeToolboxSubCategory, IAppRecipeToolboxBook)
  std::string GetClassKey() override { return RecipeAppBookClassKey(); }
};

class TIRecipeToolboxPreset : public TFileBasedToolboxPreset, public IRecipeToolboxPreset {
 public:
  PWK_QUERY_INTERFACES(TFileBasedToolboxPreset, IRecipeToolboxPreset)
  // The recipe's "title".
  std::string GetText() override;
  // The nearest owner that is an application book gives the "_App" key, else one that
  // is a user book the "_User" key, else the plain key.
  std::string GetClassKey() override;
  IPtr<IJsonObject> GetRecipe() override { return FRecipeData; }
  void SetRecipe(const IPtr<IJsonObject>& Value) override { FRecipeData = Value; }

 private:
  IPtr<IJsonObject> FRecipeData;
};

// Makes the books of the category.
using TRecipeBookFactory = std::function<IPtr<ITreeItem>()>;

// Every "*.book" below "app://presets/books" (sorted by name), parsed strictly as UTF-8;
// a file that does not parse is skipped. Each becomes a book of the factory's class with
// its recipes and is appended to the tree's top level in that order.
void LoadBooks(const IPtr<ITree>& Tree, const TRecipeBookFactory& BookClass);
// The "*.pwk" files in the book's own folder (not below it), each parsed strictly, its
// "items" dropped, ordered by the book's "recipes" ids (letter case ignored); recipes
// it does not list follow, and ties keep the order of the sorted file listing.
void LoadRecipes(const IPtr<ITreeItem>& Book);

class TIRecipeToolboxCategory : public TAutoLoadPresetsToolboxCategory,
                                public IRecipeToolboxCategory,
                                public IItemGUID {
 public:
  PWK_QUERY_INTERFACES(TAutoLoadPresetsToolboxCategory, IRecipeToolboxCategory, IItemGUID)
  std::string GetText() override;
  TGUID GetGUID() override { return IRecipeToolboxCategory::IID; }
  void SetGUID(const TGUID&) override {}
  std::pair<int, int> PreferredThumbnailSize() override { return {75, 56}; }

 protected:
  void LoadPresets(const IPtr<ITree>& Tree) override;
};
