/*
 * Lists book files, and the recipes belonging to one book, by enumerating virtual files and
 * answering with JSON. A book is tied to its recipes by name: its path without the extension is
 * the folder searched. The book's content decides nothing but the order: each URI found gets its
 * position in the book's list and is sorted by it. An entry whose recipe was not found therefore
 * adds nothing to the reply.
 */
#include "tasks/Task.LoadBook.h"

#include <algorithm>
#include <vector>

#include "effects/Plenwick.ToolboxPreset.Imp.h"
#include "framework/App.Global.h"
#include "framework/EncodingTools.h"
#include "platform/PathCase.h"
#include "vfs/VFS.Tools.h"

namespace {

constexpr const char* SBookExtension = ".book";

std::vector<std::string> VirtualURIs(const std::string& Folder, const std::string& Pattern,
                                     TVirtualFileSystemEnumerationOptions Options) {
  std::vector<std::string> uris;
  IPtr<IVirtualFileSystem> vfs = GetVirtualFileSystem();
  if (!vfs) return uris;
  IPtr<IEnumerator<IVFSFile>> files = vfs->EnumerateFiles(Folder, Pattern, Options);
  while (files && files->MoveNext())
    if (IPtr<IVFSFile> file = files->GetCurrent()) uris.push_back(file->GetVirtualURI());
  return uris;
}

// Folds ASCII capitals of the URI alone, so "Summer.BOOK" passes; the extension constant itself
// has to stay in lower case.
bool EndsWithBook(const std::string& uri) {
  std::string ext = SBookExtension;
  if (uri.size() < ext.size()) return false;
  for (size_t i = 0; i < ext.size(); ++i) {
    char c = uri[uri.size() - ext.size() + i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != ext[i]) return false;
  }
  return true;
}

}  // namespace

void ListBookURIs(const std::string& Root, IPtr<IJsonObject>& List) {
  List = TJsonObject::Create(stArray);
  for (const std::string& uri : VirtualURIs(Root, "*.book", {vfseoRecursive, vfseoFiles})) List->AsArray()->Add(uri);
}

void LoadBookList(IPtr<IJsonObject>& Reply) {
  Reply = TJsonObject::Create(stObject);
  IPtr<IJsonObject> list;
  ListBookURIs(ShippedBooksURI, list);
  Reply->PutO("app", list);
}

int CompareRecipeURIs(const std::string& A, int IndexA, const std::string& B, int IndexB) {
  if (IndexA < 0 && IndexB < 0) return A.compare(B) < 0 ? -1 : (A == B ? 0 : 1);
  if (IndexA < 0) return 1;   // only B listed: A after B
  if (IndexB < 0) return -1;  // only A listed: A before B
  // Both positions are zero or more here, so the subtraction cannot overflow.
  return IndexA - IndexB;
}

void EnumRecipes(const std::string& BookURI, IPtr<IJsonObject>& Reply) {
  Reply = TJsonObject::Create(stObject);
  Reply->PutO("recipes", TJsonObject::Create(stArray));
  if (!EndsWithBook(BookURI)) return;
  // The 5 is the length of ".book", which the check above has ensured: "x/Summer.book" gives
  // "x/Summer".
  std::string folder = BookURI.substr(0, BookURI.size() - 5);
  std::vector<std::string> list = VirtualURIs(folder, "*.pwk", {vfseoFiles});

  IPtr<IJsonObject> book;
  // When the book does not load as an object with a "recipes" array, the list keeps the
  // enumeration's order.
  if (TryLoadJSONFile(BookURI, nullptr, {TVFSTools::gfoCheckExistence}, book, &TEncoding::UTF8())) {
    TJsonArray* order = IsJsonType(book, stObject) ? book->GetA("recipes") : nullptr;
    if (order) {
      std::vector<std::string> sortDefList;
      // Entries that are not text hold their place and match no recipe.
      for (int32_t i = 0; i < order->Length(); ++i) {
        IPtr<IJsonObject> entry = order->GetO(i);
        sortDefList.push_back(IsJsonType(entry, stString) ? entry->AsString() : std::string());
      }
      // The first match counts, so a recipe named twice sorts at its earlier place.
      auto position = [&](const std::string& uri) {
        for (size_t i = 0; i < sortDefList.size(); ++i)
          if (!sortDefList[i].empty() && PathCase::SameText(sortDefList[i], uri)) return int(i);
        return -1;
      };
      std::vector<std::pair<int, std::string>> keyed;
      // Positions are looked up once per URI, before sorting. With a book listing b, a and the
      // files a, b, c, the keys are 1, 0, -1 and the result is b, a, c.
      for (const std::string& uri : list) keyed.emplace_back(position(uri), uri);
      std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return CompareRecipeURIs(a.second, a.first, b.second, b.first) < 0;
      });
      list.clear();
      for (auto& k : keyed) list.push_back(k.second);
    }
  }
  TJsonArray* recipes = Reply->GetA("recipes");
  for (const std::string& uri : list) recipes->Add(uri);
}
