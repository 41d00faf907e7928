#include "effects/Plenwick.ToolboxPreset.Imp.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>
#include <vector>

#include "framework/Classes.h"
#include "framework/EncodingTools.h"
#include "framework/Gettext.h"
#include "framework/StringTools.h"
#include "platform/PathCase.h"

IPtr<IJsonObject> ParseJSONFromStream(const IPtr<IStream>& Stream, bool Strict, const TEncoding* Encoding) {
  if (!Stream) return nullptr;
  try {
    // Read at most one byte past the limit: a stream that reports no size (or a wrong
    // one) is bounded all the same.
    int64_t announced = Stream->GetSize() - Stream->GetPosition();
    if (announced > MaxJSONFileSize) return nullptr;
    TMemoryStream bytes;
    // The whole block at once: growing it chunk by chunk would copy it over and over.
    if (announced > 0) bytes.SetSize(announced);
    bytes.SetPosition(0);
    // Chunks of at most 64 KiB; a small file needs no more than its size and one byte.
    std::vector<char> chunk(size_t(std::clamp<int64_t>(announced + 1, 4096, 1 << 16)));
    int64_t total = 0;
    for (;;) {
      int32_t n = Stream->Read(chunk.data(), int32_t(chunk.size()));
      if (n <= 0) break;
      total += n;
      if (total > MaxJSONFileSize) return nullptr;
      bytes.WriteBuffer(chunk.data(), n);
    }
    bytes.SetSize(total);
    bytes.SetPosition(0);
    if (Encoding) {
      std::string text;
      if (!TryLoadTextFromStream(bytes, Encoding, text)) return nullptr;
      // Nothing but blanks holds no value (the lenient parser would make it a text).
      if (text.find_first_not_of(" \t\r\n") == std::string::npos) return nullptr;
      return TJsonObject::ParseString(text, Strict, true);
    }
    if (total == 0) return nullptr;
    return TJsonObject::ParseStream(bytes, Strict, true);
  } catch (...) {
    return nullptr;
  }
}

IPtr<IJsonObject> ParseJSONFromVFSFile(const IPtr<IVFSFile>& File, bool Strict, const TEncoding* Encoding) {
  if (!File) return nullptr;
  try {
    IPtr<IStream> stream;
    if (!File->GetStream(stream) || !stream) return nullptr;
    return ParseJSONFromStream(stream, Strict, Encoding);
  } catch (...) {
    return nullptr;
  }
}

void LoadJSONFile(const std::string& FileName, const IPtr<IVFSFileEnvironment>& Environment,
                  TVFSTools::TGetFileOptions Options, IPtr<IJsonObject>& JSON, const TEncoding* Encoding) {
  JSON = nullptr;
  try {
    IPtr<IVFSFile> file;
    if (!TVFSTools::GetFile(FileName, Environment, Options, file)) return;
    JSON = ParseJSONFromVFSFile(file, false, Encoding);
  } catch (...) {
    JSON = nullptr;
  }
}

bool TryLoadJSONFile(const std::string& FileName, const IPtr<IVFSFileEnvironment>& Environment,
                     TVFSTools::TGetFileOptions Options, IPtr<IJsonObject>& JSON, const TEncoding* Encoding) {
  LoadJSONFile(FileName, Environment, Options, JSON, Encoding);
  return bool(JSON);
}

// ---- Class keys ------------------------------------------------------------------------

std::string RecipePresetClassKey() { return RecipeUnitName + "." + "TIRecipeToolboxPreset"; }
std::string RecipeAppPresetClassKey() { return RecipePresetClassKey() + "_App"; }
std::string RecipeUserPresetClassKey() { return RecipePresetClassKey() + "_User"; }
std::string RecipeBookClassKey() { return RecipeUnitName + "." + "TIRecipeToolboxSubCategory"; }
std::string RecipeAppBookClassKey() { return RecipeBookClassKey() + "_App"; }
std::string RecipeUserBookClassKey() { return RecipeBookClassKey() + "_User"; }

// ---- Plain JSON ------------------------------------------------------------------------

bool IsPlainJSONValue(std::string_view Text) {
  size_t p = 0;
  const size_t n = Text.size();
  auto skipBlanks = [&] {
    while (p < n && (Text[p] == ' ' || Text[p] == '\t' || Text[p] == '\n' || Text[p] == '\r')) ++p;
  };
  auto literal = [&](std::string_view word) {
    if (Text.substr(p, word.size()) != word) return false;
    p += word.size();
    return true;
  };
  auto string = [&] {
    if (p >= n || Text[p] != '"') return false;
    for (++p; p < n; ++p) {
      unsigned char c = static_cast<unsigned char>(Text[p]);
      if (c == '"') {
        ++p;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (++p >= n) return false;
      char e = Text[p];
      if (e == 'u') {
        for (int i = 0; i < 4; ++i)
          if (++p >= n || !std::isxdigit(static_cast<unsigned char>(Text[p]))) return false;
      } else if (!std::strchr("\"\\/bfnrt", e) || e == 0) {
        return false;
      }
    }
    return false;
  };
  auto digits = [&] {
    size_t start = p;
    while (p < n && Text[p] >= '0' && Text[p] <= '9') ++p;
    return p > start;
  };
  auto number = [&] {
    if (p < n && Text[p] == '-') ++p;
    if (p < n && Text[p] == '0') {
      ++p;
    } else if (!digits()) {
      return false;
    }
    if (p < n && Text[p] == '.') {
      ++p;
      if (!digits()) return false;
    }
    if (p < n && (Text[p] == 'e' || Text[p] == 'E')) {
      ++p;
      if (p < n && (Text[p] == '+' || Text[p] == '-')) ++p;
      if (!digits()) return false;
    }
    return true;
  };
  // The open containers: '{' or '['. No recursion, so no depth makes the stack overflow.
  std::string open;
  skipBlanks();
  for (;;) {
    // A value is expected here.
    skipBlanks();
    if (p >= n) return false;
    char c = Text[p];
    if (c == '{' || c == '[') {
      open.push_back(c);
      ++p;
      skipBlanks();
      if (p < n && Text[p] == (c == '{' ? '}' : ']')) {
        ++p;
        open.pop_back();
      } else if (c == '{') {
        if (!string()) return false;
        skipBlanks();
        if (p >= n || Text[p] != ':') return false;
        ++p;
        continue;
      } else {
        continue;
      }
    } else if (c == '"') {
      if (!string()) return false;
    } else if (c == 't' || c == 'f' || c == 'n') {
      if (!literal("true") && !literal("false") && !literal("null")) return false;
    } else if (!number()) {
      return false;
    }
    // After a value: a separator or the end of containers.
    for (;;) {
      skipBlanks();
      if (open.empty()) return true;
      if (p >= n) return false;
      char d = Text[p];
      if (d == ',') {
        ++p;
        skipBlanks();
        if (open.back() == '{') {
          if (!string()) return false;
          skipBlanks();
          if (p >= n || Text[p] != ':') return false;
          ++p;
        }
        break;
      }
      if (d != (open.back() == '{' ? '}' : ']')) return false;
      ++p;
      open.pop_back();
    }
  }
}

// ---- Books and recipes -----------------------------------------------------------------

namespace {

std::string StringMember(const IPtr<IJsonObject>& Obj, const char* Key) {
  if (!IsJsonType(Obj, stObject)) return std::string();
  IPtr<IJsonObject> v = Obj->AsObject()->GetO(Key);
  return IsJsonType(v, stString) ? v->AsString() : std::string();
}

// The file parsed strictly as UTF-8 into an object; nil for anything else. The JSON
// library's strict mode still takes comments and trailing commas, which a book or
// recipe must not hold: the text is checked against plain JSON first.
IPtr<IJsonObject> LoadStrictObject(const IPtr<IVFSFile>& File) {
  if (!File) return nullptr;
  try {
    IPtr<IStream> stream;
    if (!File->GetStream(stream) || !stream) return nullptr;
    std::string bytes;
    char chunk[1 << 16];
    for (;;) {
      int32_t n = stream->Read(chunk, int32_t(sizeof(chunk)));
      if (n <= 0) break;
      if (int64_t(bytes.size()) + n > MaxJSONFileSize) return nullptr;
      bytes.append(chunk, size_t(n));
    }
    std::string_view text(bytes);
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    if (!IsValidUTF8Buffer(text.data(), 0, int32_t(text.size()), false) || !IsPlainJSONValue(text)) return nullptr;
    IPtr<IJsonObject> json = TJsonObject::ParseString(text, true, true);
    return IsJsonType(json, stObject) ? json : nullptr;
  } catch (...) {
    return nullptr;
  }
}

template <class I>
bool HasOwnerOffering(const IPtr<IInterface>& Start) {
  IPtr<IInterface> o = Start;
  // Owners are followed up the tree: an item's list, the list's item, and so on.
  for (int depth = 0; o && depth < 4096; ++depth) {
    if (Supports<I>(o)) return true;
    IPtr<IHasOwner> h = Supports<IHasOwner>(o);
    if (!h) break;
    o = h->GetOwner();
  }
  return false;
}

}  // namespace

std::string TIRecipeToolboxSubCategory::GetText() { return StringMember(FBook, "caption"); }

void TIRecipeToolboxSubCategory::SetText(const std::string& Value) {
  if (!IsJsonType(FBook, stObject)) FBook = TJsonObject::Create(stObject);
  FBook->AsObject()->PutO("caption", TJsonObject::Create(Value));
}

std::string TIRecipeToolboxSubCategory::GetInternalName() { return StringMember(FBook, "id"); }

std::string TIRecipeToolboxPreset::GetText() { return StringMember(FRecipeData, "title"); }

std::string TIRecipeToolboxPreset::GetClassKey() {
  IPtr<IInterface> owner = GetOwner();
  if (HasOwnerOffering<IAppRecipeToolboxBook>(owner)) return RecipeAppPresetClassKey();
  if (HasOwnerOffering<IUserRecipeToolboxBook>(owner)) return RecipeUserPresetClassKey();
  return RecipePresetClassKey();
}

void LoadRecipes(const IPtr<ITreeItem>& Book) {
  IPtr<IHasVFSFile> hasFile = Supports<IHasVFSFile>(Book);
  IPtr<IRecipeToolboxBook> book = Supports<IRecipeToolboxBook>(Book);
  if (!hasFile || !book) return;
  IPtr<IVFSFile> bookFile = book->GetVFSFile();
  IPtr<IJsonObject> bookJSON = book->GetBook();
  if (!bookFile || !IsJsonType(bookJSON, stObject)) return;
  IPtr<IJsonObject> recipes = bookJSON->AsObject()->GetO("recipes");
  if (!IsJsonType(recipes, stArray)) return;
  // Entries that are not texts hold their place and match no recipe.
  std::vector<std::string> order;
  TJsonArray* list = recipes->AsArray();
  for (int32_t i = 0; i < list->Length(); ++i) {
    IPtr<IJsonObject> e = list->GetO(i);
    order.push_back(IsJsonType(e, stString) ? e->AsString() : std::string());
  }
  auto position = [&](const IPtr<IJsonObject>& Recipe) {
    IPtr<IJsonObject> id = IsJsonType(Recipe, stObject) ? Recipe->AsObject()->GetO("id") : nullptr;
    if (!IsJsonType(id, stString)) return -1;
    std::string s = id->AsString();
    for (size_t i = 0; i < order.size(); ++i)
      if (IsJsonType(list->GetO(int32_t(i)), stString) && PathCase::SameText(order[i], s)) return int(i);
    return -1;
  };

  std::string folder = TVFSTools::ExtractFilePath(bookFile->GetVirtualURI(), efpWithProtocol);
  IPtr<IVirtualFileSystem> vfs = GetVirtualFileSystem();
  if (!vfs) return;
  IPtr<IEnumerator<IVFSFile>> e = vfs->EnumerateFiles(folder, "*.pwk", {vfseoFiles});
  if (!e) return;
  struct TEntry {
    int Position;
    IPtr<ITreeItem> Preset;
  };
  std::vector<TEntry> entries;
  for (const IPtr<IVFSFile>& file : TVFSTools::GetSortedFiles(e)) {
    IPtr<IJsonObject> json = LoadStrictObject(file);
    if (!json) continue;
    json->AsObject()->Delete("items");
    IPtr<TIRecipeToolboxPreset> preset = Make<TIRecipeToolboxPreset>();
    preset->SetRecipe(json);
    preset->SetVFSFile(file);
    entries.push_back({position(json), IPtr<ITreeItem>(preset.get())});
  }
  // Listed recipes by their first place in the list, then the others; a stable sort,
  // so recipes the book does not list and recipes sharing an id keep the listing's order.
  std::stable_sort(entries.begin(), entries.end(), [](const TEntry& A, const TEntry& B) {
    if (A.Position < 0 || B.Position < 0) return A.Position >= 0 && B.Position < 0;
    return A.Position < B.Position;
  });
  if (entries.empty()) return;
  IPtr<ITreeItemList> items = Book->GetItems();
  if (!items) items = Book->CreateItems();
  for (const TEntry& entry : entries) items->Add(entry.Preset);
}

void LoadBooks(const IPtr<ITree>& Tree, const TRecipeBookFactory& BookClass) {
  if (!Tree || !BookClass) return;
  std::string folder = TVFSTools::Join({"app://presets/", "books"});
  IPtr<IVirtualFileSystem> vfs = GetVirtualFileSystem();
  if (!vfs) return;
  IPtr<IEnumerator<IVFSFile>> e = vfs->EnumerateFiles(folder, "*.book", {vfseoRecursive, vfseoFiles});
  if (!e) return;
  for (const IPtr<IVFSFile>& file : TVFSTools::GetSortedFiles(e)) {
    IPtr<IJsonObject> json = LoadStrictObject(file);
    if (!json) continue;
    IPtr<ITreeItem> item = BookClass();
    IPtr<IRecipeToolboxBook> book = Supports<IRecipeToolboxBook>(item);
    if (!book) continue;
    book->SetBook(json);
    book->SetVFSFile(file);
    LoadRecipes(item);
    Tree->GetItems()->Add(item);
  }
}

std::string TIRecipeToolboxCategory::GetText() { return DefaultInstance().gettext("Rezepte"); }

void TIRecipeToolboxCategory::LoadPresets(const IPtr<ITree>& Tree) {
  LoadBooks(Tree, [] { return IPtr<ITreeItem>(Make<TIAppRecipeToolboxSubCategory>().get()); });
}
