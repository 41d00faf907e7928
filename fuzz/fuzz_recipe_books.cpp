// Fuzz target for books and recipes: the input up to its first NUL byte is a book file,
// the rest a recipe file, both in one folder below "app://presets/books". The plain-JSON
// check runs on the book; a book that passes is loaded with its recipe as the recipe
// category loads them (LoadBooks, strict plain JSON, the book's order) and its JSON is
// built as the host receives it (SerializeCategory). Damaged files are skipped; a crash,
// a huge allocation or a hang is a finding.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "effects/App.Toolbox.h"
#include "effects/Plenwick.ToolboxPreset.Imp.h"
#include "framework/ChangeNotifierImp.h"
#include "framework/InterfaceFactory.h"
#include "framework/NotificationBrokerImp.h"
#include "framework/StreamImp.h"
#include "platform/MainThread.h"
#include "vfs/VFS.FileSystemHandler.h"
#include "vfs/VFS.Mount.h"
#include "vfs/VFS.h"

namespace fuzz_recipe_books {

namespace {

std::string GFolder;

// The recipe category's tree without its broker and loading machinery, which would only
// add code to every run: the books are loaded by LoadBooks as the category loads them.
class TBareCategory : public TInterfacedObject, public IToolboxCategory, public ITextReadOnly {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, IToolboxCategory, ITextReadOnly)
  IPtr<ITree> GetPresets() override { return Tree; }
  std::string GetText() override { return "Rezepte"; }
  IPtr<ITree> Tree{Make<TInterfacedTree>().get()};
};

void WriteBytes(const std::string& Name, const uint8_t* Data, size_t Size) {
  std::ofstream f(Name, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(Data), std::streamsize(Size));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TMainThread::Instance().MarkMainThread();
  InitializeInterfaceFactories();
  RegisterOnDemandByTypeInfo<IChangeNotifier>(IPtr<ICreator>(New<TIChangeNotifierCreator>()), HInstance);
  RegisterOnDemandByTypeInfo<IMemoryStream>(IPtr<ICreator>(New<TIMemoryStreamCreator>()), HInstance);
  RegisterSingletonByTypeInfo<INotificationBroker>(
      IPtr<IInterface>(static_cast<IInterface*>(New<TNotificationBroker>())), HInstance);
  IPtr<TVirtualFileSystem> vfs = Make<TVirtualFileSystem>();
  vfs->RegisterProtocolHandler(IPtr<IVFSProtocolHandler>(Make<TVFSPlainFileSystemProtocolHandler>()));
  vfs->RegisterProtocolHandler(IPtr<IVFSProtocolHandler>(Make<TVFSMountProtocolHandler>()));
  GetInterfaceFactory()->RegisterSingleton(IVirtualFileSystem::IID, IPtr<IInterface>(ToIInterface(vfs.get())),
                                           HInstance);
  // Memory-backed when the system has such a folder: two files are written per run.
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                                             : std::filesystem::temp_directory_path();
  std::string base = (tmp / ("fuzz_recipe_books_" + std::to_string(getpid()))).string();
  GFolder = base + "/presets/books";
  std::filesystem::create_directories(GFolder);
  TVFSTools::MountSubDirectories(base + "/presets", "presets");
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(GFolder).parent_path().parent_path(), ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t split = 0;
  while (split < size && data[split] != 0) ++split;
  // A book that is no plain JSON is skipped by the loader before anything else happens
  // (the unit tests show it); the file system round is spent on the others.
  if (!IsPlainJSONValue(std::string_view(reinterpret_cast<const char*>(data), split))) return 0;
  WriteBytes(GFolder + "/f.book", data, split);
  size_t rest = split < size ? split + 1 : size;
  WriteBytes(GFolder + "/f.pwk", data + rest, size - rest);

  IPtr<TBareCategory> category = Make<TBareCategory>();
  LoadBooks(category->Tree, [] { return IPtr<ITreeItem>(Make<TIAppRecipeToolboxSubCategory>().get()); });
  IPtr<IJsonObject> json;
  SerializeCategory(IPtr<IToolboxCategory>(category.get()), nullptr, json);
  std::string text = json->AsJSon(false, true);
  // A book that was kept is plain JSON; its recipe lost its effect tree.
  IPtr<ITreeItemList> books = category->Tree->GetItems();
  if (books->Count() > 1) std::abort();
  if (books->Count() == 1) {
    IPtr<ITreeItem> book = books->GetItem(0);
    for (int i = 0; book->HasChildren() && i < book->GetItems()->Count(); ++i) {
      IPtr<IRecipeToolboxPreset> r = Supports<IRecipeToolboxPreset>(book->GetItems()->GetItem(i));
      if (!r || r->GetRecipe()->AsObject()->Exists("items")) std::abort();
    }
  }
  for (unsigned char c : text)
    if (c >= 0x80) std::abort();
  return 0;
}

}  // namespace fuzz_recipe_books
