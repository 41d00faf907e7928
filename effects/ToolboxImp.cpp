#include "effects/ToolboxImp.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <unordered_map>

#include "framework/AsciiCase.h"
#include "framework/FileNameInt.h"
#include "framework/Language.Types.h"
#include "framework/ServiceLookup.h"
#include "framework/StringTools.h"
#include "vfs/VFS.Tools.h"
#include "vfs/svc_Localizer.h"

namespace {

bool IsDelimiter(char c) { return c == '/' || c == '\\'; }

std::string TextOf(const IPtr<ITreeItem>& Item) {
  IPtr<ITextReadOnly> t = Supports<ITextReadOnly>(Item);
  return t ? t->GetText() : std::string();
}

// Pre-order over a list and everything below it; Visit returns false to stop.
bool Walk(const IPtr<ITreeItemList>& List, const std::function<bool(const IPtr<ITreeItem>&)>& Visit) {
  if (!List) return true;
  for (int i = 0; i < List->Count(); ++i) {
    IPtr<ITreeItem> item = List->GetItem(i);
    if (!Visit(item)) return false;
    if (item && item->HasChildren() && !Walk(item->GetItems(), Visit)) return false;
  }
  return true;
}

IPtr<ITreeItemList> ChildList(const IPtr<ITreeItem>& Item) {
  IPtr<ITreeItemList> list = Item->GetItems();
  return list ? list : Item->CreateItems();
}

// Resolved names (realpath) of the folders one scan meets, each resolved once: a scan of
// thousands of presets in a few folders otherwise resolves every folder of every path
// again for each file.
class TRealPaths {
 public:
  // The resolved name, or nothing when it cannot be resolved.
  std::optional<std::string> Folder(const std::string& Path) {
    auto it = FFolders.find(Path);
    if (it != FFolders.end()) return it->second;
    std::optional<std::string> r;
    if (char* real = ::realpath(Path.c_str(), nullptr)) {
      r = std::string(real);
      std::free(real);
    }
    FFolders.emplace(Path, r);
    return r;
  }
  // The resolved name of a file: its folder's resolved name and its own name when it is
  // no link itself (what realpath answers then), else realpath's answer.
  std::optional<std::string> File(const std::string& Path) {
    struct stat st{};
    const size_t slash = Path.rfind('/');
    const std::string name = slash == std::string::npos ? Path : Path.substr(slash + 1);
    if (slash != std::string::npos && slash > 0 && !name.empty() && name != "." && name != ".." &&
        ::lstat(Path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
      std::optional<std::string> folder = Folder(Path.substr(0, slash));
      if (!folder) return std::nullopt;
      return *folder + (folder->back() == '/' ? "" : "/") + name;
    }
    std::optional<std::string> r;
    if (char* real = ::realpath(Path.c_str(), nullptr)) {
      r = std::string(real);
      std::free(real);
    }
    return r;
  }

  // The local name of the scanned root (looked up once); false when it has none.
  bool RootLocal(const std::string& Root, std::string& Local) {
    if (!FRootLooked || FRoot != Root) {
      IPtr<IVFSFile> rootFile = TVFSTools::GetFile(Root);
      FRootName.clear();
      FRootHas = rootFile && TVFSTools::GetLocalFilename(rootFile, FRootName);
      FRoot = Root;
      FRootLooked = true;
    }
    Local = FRootHas ? FRootName : std::string();
    return FRootHas;
  }

 private:
  // Hashed, not ordered: the root and each file's folder are looked up for every file,
  // and an ordered lookup grows with the number of folders met.
  std::unordered_map<std::string, std::optional<std::string>> FFolders;
  bool FRootLooked = false, FRootHas = false;
  std::string FRoot, FRootName;
};

// A local file of the scan that must not become a preset: not a regular file (a FIFO, a
// device, a folder named like a preset), a name that is not UTF-8, or a file whose real
// place lies outside the scanned folder (reached through a link). Files of virtual
// trees are left to their handler. Reason is the console text.
bool RefuseLocalFile(const std::string& Root, const IPtr<IVFSFile>& File, std::string& Reason, TRealPaths& Real) {
  std::string uri = File->GetAbsoluteURI();
  if (!IsValidUTF8Buffer(uri.data(), 0, int32_t(std::min<size_t>(uri.size(), INT32_MAX)), false)) {
    Reason = "not a UTF-8 name";
    return true;
  }
  std::string local;
  if (!TVFSTools::GetLocalFilename(File, local) || local.empty() || local.find("://") != std::string::npos) return false;
  struct stat st{};
  if (::stat(local.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    Reason = "not a regular file";
    return true;
  }
  std::string rootLocal;
  if (!Real.RootLocal(Root, rootLocal) || rootLocal.find("://") != std::string::npos) {
    // A root in a mounted tree ("app://presets/..."): its local folder is the file's local
    // name without the part of the virtual name below the root.
    rootLocal = Root;
    std::string root = LowerAscii(Root), virt = LowerAscii(File->GetVirtualURI());
    if (!root.empty() && !IsDelimiter(root.back())) root += '/';
    if (virt.compare(0, root.size(), root) == 0) {
      size_t rel = virt.size() - root.size();
      if (rel <= local.size()) rootLocal = local.substr(0, local.size() - rel);
    }
  }
  std::optional<std::string> realRoot = Real.Folder(rootLocal);
  std::optional<std::string> realFile = realRoot ? Real.File(local) : std::nullopt;
  bool outside = true;
  if (realRoot && realFile) {
    std::string r = *realRoot;
    if (r.empty() || r.back() != '/') r += '/';
    outside = realFile->compare(0, r.size(), r) != 0;
  }
  if (outside) Reason = "outside the preset folder";
  return outside;
}

}  // namespace

// ---- Subcategories ---------------------------------------------------------------------

void SortTreeItemList(const IPtr<ITreeItemList>& List) {
  if (!List || List->Count() < 2) return;
  std::vector<std::pair<std::string, IPtr<ITreeItem>>> items;
  for (int i = 0; i < List->Count(); ++i) {
    IPtr<ITreeItem> item = List->GetItem(i);
    items.emplace_back(LowerAscii(TextOf(item)), item);
  }
  const auto before = [](const auto& a, const auto& b) { return a.first < b.first; };
  // A list already in order stays as it is: re-filling it would only announce every item
  // as added once more (the scan delivers files sorted, so this is the common case).
  if (std::is_sorted(items.begin(), items.end(), before)) return;
  std::stable_sort(items.begin(), items.end(), before);
  // Re-filled without owning meanwhile: an owning list would free the children of what
  // it lets go.
  bool owns = List->GetOwnsItems();
  List->SetOwnsItems(false);
  List->Clear();
  for (auto& [key, item] : items) List->Add(item);
  List->SetOwnsItems(owns);
}

void TToolBoxSubCategory::Sort() {
  if (HasChildren()) SortTreeItemList(GetItems());
}

// ---- String routines -------------------------------------------------------------------

int PosUpperFrom(const std::string& SubStr, const std::string& S, int Offset) {
  if (SubStr.empty()) return 0;
  size_t skip = Offset > 1 ? size_t(Offset - 1) : 0;
  if (skip > S.size()) return 0;
  size_t p = UpperAscii(S.substr(skip)).find(SubStr);
  if (p == std::string::npos) return 0;
  return Offset + int(p + 1) + 1;
}

TLanguageSplit SplitLanguage(const std::string& URI) {
  TLanguageSplit result;
  std::string folder = TVFSTools::ExtractFilePath(URI, efpWithProtocol);
  std::string base = TVFSTools::ExtractFilenameWithoutExt(URI);
  std::string ext = TVFSTools::ExtractFileExt(URI);
  for (size_t i = base.size(); i-- > 0;) {
    if (base[i] != '_') continue;
    std::string candidate = UpperAscii(base.substr(i + 1));
    if (candidate.size() == 2 && GetLangIDShort(candidate) != 0) {
      result.Language = candidate;
      base.erase(i);
      break;
    }
  }
  result.FilenameWithoutLanguage = folder + base + ext;
  return result;
}

// ---- Base loader -----------------------------------------------------------------------

IPtr<ITreeItem> TBaseToolBoxPresetLoader::FindSubCategory(const IPtr<ITree>& Tree, const IPtr<ITreeItem>& ParentNode,
                                                          const std::string& SubCategory, bool Recursive) {
  IPtr<ITreeItemList> list = ParentNode ? ParentNode->GetItems() : (Tree ? Tree->GetItems() : nullptr);
  IPtr<ITreeItem> found;
  auto match = [&](const IPtr<ITreeItem>& item) {
    if (Supports<IToolboxSubCategory>(item) && TextOf(item) == SubCategory) {
      found = item;
      return false;
    }
    return true;
  };
  if (!list) return nullptr;
  if (Recursive || !ParentNode) {
    // Without a parent the walk follows the tree's order, into children only when asked.
    if (Recursive) {
      Walk(list, match);
    } else {
      for (int i = 0; i < list->Count() && !found; ++i) match(list->GetItem(i));
    }
  } else {
    for (int i = 0; i < list->Count() && !found; ++i) match(list->GetItem(i));
  }
  return found;
}

IPtr<ITreeItem> TBaseToolBoxPresetLoader::GetSubCategoryTreeItem(const IPtr<ITree>& Tree, const std::string& Name) {
  if (!Tree) return nullptr;
  IPtr<ITreeItem> found;
  Walk(Tree->GetItems(), [&](const IPtr<ITreeItem>& item) {
    if (Supports<IToolboxSubCategory>(item) && TextOf(item) == Name) {
      found = item;
      return false;
    }
    return true;
  });
  return found;
}

IPtr<IToolboxSubCategory> TBaseToolBoxPresetLoader::GetSubCategory(const IPtr<ITree>& Tree, const std::string& Name) {
  return Supports<IToolboxSubCategory>(GetSubCategoryTreeItem(Tree, Name));
}

IPtr<ITreeItem> TBaseToolBoxPresetLoader::ForceSubCategoryTreeItem(const IPtr<ITree>& Tree,
                                                                   const IPtr<ITreeItem>& StartCategory,
                                                                   const std::string& SubCategoryPath) {
  IPtr<ITreeItem> current = StartCategory;
  std::string path = LowerAscii(SubCategoryPath);
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    std::string piece = path.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    IPtr<ITreeItem> found = FindSubCategory(Tree, current, piece, false);
    if (!found) {
      IPtr<TToolBoxSubCategory> sub = Make<TToolBoxSubCategory>();
      sub->SetText(piece);
      IPtr<IToolboxSubCategory> asSub(sub.get());
      InitSubCategory(asSub);
      found = IPtr<ITreeItem>(sub.get());
      if (current) {
        ChildList(current)->Add(found);
      } else {
        Tree->GetItems()->Add(found);
      }
    }
    current = found;
  }
  return current;
}

void TBaseToolBoxPresetLoader::Sort(const IPtr<ITree>& Tree) {
  if (!Tree) return;
  std::vector<IPtr<ISortableToolboxItem>> sortable;
  Walk(Tree->GetItems(), [&](const IPtr<ITreeItem>& item) {
    if (IPtr<ISortableToolboxItem> s = Supports<ISortableToolboxItem>(item)) sortable.push_back(s);
    return true;
  });
  for (auto& s : sortable) s->Sort();
  if (IPtr<ISortableToolboxItem> s = Supports<ISortableToolboxItem>(Tree)) s->Sort();
}

// ---- File loader -----------------------------------------------------------------------

std::string TToolBoxFilePresetLoader::NormalizeFolderName(const std::string& Name) {
  std::string s = Name;
  size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  s = a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
  if (!s.empty() && IsDelimiter(s.back())) s.pop_back();
  if (!s.empty() && s.front() == '\\') s.erase(0, 1);
  if (!s.empty() && std::isdigit(static_cast<unsigned char>(s.front()))) {
    size_t i = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    if (i < s.size() && s[i] == '.') return s.substr(i + 1);
  }
  return s;
}

void TToolBoxFilePresetLoader::PresetAdded(const IPtr<ITreeItem>& Preset) {
  IPtr<IClassKey> key = Supports<IClassKey>(Preset);
  if (!key) return;
  IPtr<IServiceFactory> services = GetServiceFactory();
  IPtr<IsvcLocalizer> localizer;
  if (services && services->GetService(IsvcLocalizer::IID, key->GetClassKey(), localizer) && localizer) {
    localizer->Translate(IPtr<IInterface>(Preset));
  }
}

std::vector<IPtr<IVFSFile>> TToolBoxFilePresetLoader::FilterFiles(const std::vector<IPtr<IVFSFile>>& Files) {
  return FilterFiles(Files, nullptr);
}

std::vector<IPtr<IVFSFile>> TToolBoxFilePresetLoader::FilterFiles(
    const std::vector<IPtr<IVFSFile>>& Files, const std::function<bool(const IPtr<IVFSFile>&)>& Refuse) {
  // One pass that keeps only the open group: each file is looked at once, while its
  // object and names are still in the cache, rather than first copied into a list of
  // records as long as the scan and walked again (which costs more per file the larger
  // the folder).
  const std::string cur = UpperAscii(GetCurrentLangShort());
  const std::string fallback = cur == "DE" ? "" : "EN";
  std::vector<IPtr<IVFSFile>> result;
  result.reserve(Files.size());
  bool open = false;
  std::string groupPath, groupName;
  IPtr<IVFSFile> chosen;
  bool decided = false;  // a file in the user's language ended the group's walk
  for (const IPtr<IVFSFile>& file : Files) {
    if (Refuse && Refuse(file)) continue;
    std::string uri = file->GetVirtualURI();
    // A local file's ignore file is asked of the file system by its exact name: the
    // virtual name's case-insensitive lookup would list the whole folder for every file.
    std::string local;
    if (TVFSTools::GetLocalFilename(file, local) && !local.empty() && local.find("://") == std::string::npos) {
      struct stat st {};
      if (::lstat((local + ".ignore").c_str(), &st) == 0) continue;
    } else if (TVFSTools::FileExists(TVFSTools::ChangeFileExt(uri, TVFSTools::ExtractFileExt(uri) + ".ignore"),
                                     nullptr)) {
      continue;
    }
    if (!AcceptsFile(file)) continue;
    std::string path = TVFSTools::ExtractFilePath(uri, efpWithProtocol);
    TLanguageSplit split = SplitLanguage(uri);
    std::string name = TVFSTools::ExtractFilename(split.FilenameWithoutLanguage);
    if (open && path == groupPath && name == groupName) {
      // A further variant: the first file stays unless one in the user's language (which
      // ends the walk) or in the fallback language comes.
      if (!decided) {
        if (split.Language == cur) {
          chosen = file;
          decided = true;
        } else if (split.Language == fallback) {
          chosen = file;
        }
      }
      continue;
    }
    if (open) result.push_back(chosen);
    open = true;
    groupPath = std::move(path);
    groupName = std::move(name);
    chosen = file;
    decided = split.Language == cur;
  }
  if (open) result.push_back(chosen);
  return result;
}

IPtr<IToolboxSubCategory> TToolBoxFilePresetLoader::LoadPresets(const std::string& Dir, const std::string& Mask,
                                                                const IPtr<ITree>& Tree, const IPtr<ICreator>& Creator,
                                                                bool /*Recursive*/, bool Clear,
                                                                const std::string& SubCategory, bool AddIfEmpty,
                                                                int /*AllowedCategoryDepth*/) {
  if (Clear && Tree) Tree->GetItems()->Clear();
  IPtr<IToolboxSubCategory> result;
  InternalLoadPresets(Dir, Mask, Tree, Creator, nullptr, SubCategory, AddIfEmpty, result);
  return result;
}

void TToolBoxFilePresetLoader::LoadPresets(const std::string& Dir, const std::string& Mask, const IPtr<ITree>& Tree,
                                           const IPtr<ICreator>& Creator, const IPtr<IToolboxSubCategory>& SubCategory,
                                           bool /*Recursive*/, bool Clear, bool AddIfEmpty, int /*AllowedCategoryDepth*/) {
  if (Clear && Tree) Tree->GetItems()->Clear();
  IPtr<IToolboxSubCategory> result;
  InternalLoadPresets(Dir, Mask, Tree, Creator, SubCategory, "", AddIfEmpty, result);
}

void TToolBoxFilePresetLoader::InternalLoadPresets(const std::string& Dir, const std::string& Mask,
                                                   const IPtr<ITree>& Tree, const IPtr<ICreator>& Creator,
                                                   const IPtr<IToolboxSubCategory>& SubCategoryObject,
                                                   const std::string& SubCategoryName, bool AddIfEmpty,
                                                   IPtr<IToolboxSubCategory>& Result) {
  Result = nullptr;
  if (!Tree || !Creator) return;
  IPtr<ITreeChangeNotifier> notifier = Supports<ITreeChangeNotifier>(Tree);
  if (notifier) notifier->BeginUpdate();
  // A folder that cannot be read or vanishes, or a creator that raises, ends this folder's
  // scan only: the category (and a worker starting up) goes on with what it has.
  try {
    std::vector<IPtr<IVFSFile>> files;
    IPtr<IVirtualFileSystem> vfs = GetVirtualFileSystem();
    if (vfs && !Dir.empty()) {
      IPtr<IEnumerator<IVFSFile>> e = vfs->EnumerateFiles(Dir, Mask, {vfseoRecursive, vfseoFiles});
      if (e) files = TVFSTools::GetSortedFiles(e);
    }
    TRealPaths real;
    files = FilterFiles(files, [&](const IPtr<IVFSFile>& f) {
      std::string reason;
      if (!RefuseLocalFile(Dir, f, reason, real)) return false;
      std::cerr << "Preset skipped (" << reason << "): " << f->GetVirtualURI() << std::endl;
      return true;
    });
    IPtr<ITreeItem> subCat = Supports<ITreeItem>(SubCategoryObject);
    if (!subCat && !SubCategoryName.empty() && (!files.empty() || AddIfEmpty)) {
      subCat = ForceSubCategoryTreeItem(Tree, nullptr, SubCategoryName);
    }
    Result = Supports<IToolboxSubCategory>(subCat);
    TLastFolder last;
    for (const IPtr<IVFSFile>& f : files) AddPresetForFile(Dir, Tree, Creator, subCat, f, last);
  } catch (const std::exception& e) {
    std::cerr << "Preset folder scan of " << Dir << " ended: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "Preset folder scan of " << Dir << " ended." << std::endl;
  }
  if (notifier) notifier->EndUpdate();
}

void TToolBoxFilePresetLoader::AddPresetForFile(const std::string& Dir, const IPtr<ITree>& Tree,
                                                const IPtr<ICreator>& Creator, const IPtr<ITreeItem>& SubCat,
                                                const IPtr<IVFSFile>& File, TLastFolder& Last) {
  IPtr<ITreeItem> preset = Supports<ITreeItem>(Creator->CreateInterface());
  if (!preset) return;
  if (IPtr<IHasVFSFile> has = Supports<IHasVFSFile>(preset)) {
    has->SetVFSFile(File);
  } else if (IPtr<IFilename> named = Supports<IFilename>(preset)) {
    named->SetFilename(File->GetVirtualURI());
  }
  if (!AcceptPreset(preset)) return;
  IPtr<ITreeItem> replacement;
  ReplacePreset(preset, replacement);
  if (replacement) preset = replacement;
  std::string folder = TVFSTools::ExtractFilePath(File->GetVirtualURI(), efpWithProtocol);
  IPtr<ITreeItem> item;
  // The previous file's subcategory serves while it is still the one its caption finds.
  if (Last.Known && Last.Folder == folder && (!Last.Looked || TextOf(Last.Item) == Last.Caption)) {
    item = Last.Item;
  } else {
    std::string root = TVFSTools::IncludeTrailingPathDelimiter(Dir);
    std::string rel = folder.size() > root.size() ? folder.substr(root.size()) : std::string();
    std::string path;
    size_t start = 0;
    while (start < rel.size()) {
      size_t end = rel.find_first_of("/\\", start);
      if (end == std::string::npos) end = rel.size();
      std::string piece = rel.substr(start, end - start);
      start = end + 1;
      if (!piece.empty()) path = LowerAscii(path + "\\" + NormalizeFolderName(piece));
    }
    item = ForceSubCategoryTreeItem(Tree, SubCat, path);
    Last.Known = true;
    Last.Folder = folder;
    Last.Item = item;
    // A folder at the root itself names no subcategory: the start one is taken as it is.
    // Else the caption the lookup matched (the path's last piece): a subcategory renamed
    // since (by InitSubCategory, say) is one the lookup would not find again.
    Last.Looked = item && !path.empty();
    Last.Caption = Last.Looked ? path.substr(path.rfind('\\') + 1) : std::string();
  }
  if (item) {
    ChildList(item)->Add(preset);
  } else {
    Tree->GetItems()->Add(preset);
  }
  PresetAdded(preset);
}

// ---- Toolbox and categories ------------------------------------------------------------

#include "framework/AsyncCalls.h"
#include "framework/ChangeNotificationTools.h"
#include "framework/CustomTreeTools.h"
#include "framework/GenericInterfaceListImp.h"
#include "framework/NotificationBrokerImp.h"
#include "platform/MainThread.h"
#include "platform/ThreadMailbox.h"

namespace {

constexpr const char* kItemAdded = "tbcItemAdded";
constexpr const char* kItemRemoved = "tbcItemRemoved";
constexpr const char* kItemChanged = "tbcItemChanged";

// The handle of a request answered at once: completed, its event set for every waiter.
class TSynchronousRequest : public TInterfacedObject, public IAsyncRequest {
 public:
  explicit TSynchronousRequest(TGetPresetsRequestData* Data) : FData(Data) { FEvt.Set(); }
  ~TSynchronousRequest() override { delete FData; }
  PWK_QUERY_INTERFACES(TInterfacedObject, IAsyncRequest)
  void* AsyncState() override { return FData; }
  TWaitEvent* AsyncWaitHandle() override { return &FEvt; }
  bool IsCompleted() override { return true; }
  TAsyncFlags Flags() override { return 0; }

 private:
  TWaitEvent FEvt;
  TGetPresetsRequestData* FData;
};

void ClearTopLevel(const IPtr<ITree>& Tree) {
  if (Tree && Tree->GetItems()) Tree->GetItems()->Clear();
}

}  // namespace

TToolbox::TToolbox() : FCategories(New<TInterfaceList<IInterface>>()) {}

TToolboxCategory::TToolboxCategory() {
  IPtr<TInterfacedTree> tree = Make<TInterfacedTree>();
  FTree = IPtr<ITree>(tree.get());
  FNotificationBroker = IPtr<INotificationBroker>(Make<TNotificationBroker>().get());
  for (const char* channel : {kItemAdded, kItemRemoved, kItemChanged}) FNotificationBroker->GetBroker(channel);
  if (IPtr<ITreeChangeNotifier> n = Supports<ITreeChangeNotifier>(FTree)) {
    n->OnInitItem()->AddChangeNotifier(MakeMethod<&TToolboxCategory::TreeInitItem>(this), nullptr);
    n->OnDeleted()->AddChangeNotifier(MakeMethod<&TToolboxCategory::TreeDeleted>(this), nullptr);
  }
}

TToolboxCategory::~TToolboxCategory() {
  if (IPtr<ITreeChangeNotifier> n = Supports<ITreeChangeNotifier>(FTree)) {
    n->OnInitItem()->RemoveChangeNotifier(MakeMethod<&TToolboxCategory::TreeInitItem>(this));
    n->OnDeleted()->RemoveChangeNotifier(MakeMethod<&TToolboxCategory::TreeDeleted>(this));
  }
}

void TToolboxCategory::NotifyChanged() { FNotificationBroker->Notify(kItemChanged, nullptr, IPtr<IInterface>(ToIInterface(this))); }

void TToolboxCategory::TreeInitItem(const IPtr<IInterface>& /*Sender*/, void* EventData, void* /*UserData*/) {
  auto* info = static_cast<TTreeChangeNotifierInfo*>(EventData);
  FNotificationBroker->Notify(kItemAdded, info ? IPtr<IInterface>(info->Item) : nullptr,
                              IPtr<IInterface>(ToIInterface(this)));
  NotifyChanged();
}

void TToolboxCategory::TreeDeleted(const IPtr<IInterface>& /*Sender*/, void* EventData, void* /*UserData*/) {
  auto* info = static_cast<TTreeChangeNotifierInfo*>(EventData);
  IPtr<IInterface> index(ToIInterface(Make<TDataContainer<int>>(info ? info->ItemIndex : -1).get()));
  FNotificationBroker->Notify(kItemRemoved, index, IPtr<IInterface>(ToIInterface(this)));
  NotifyChanged();
}

void TToolboxCategory::InvalidateUserPresets() {
  FNotificationBroker->BeginUpdate(cfCollect);
  try {
    DoInvalidateUserPresets();
    NotifyChanged();
  } catch (...) {
    FNotificationBroker->EndUpdate();
    throw;
  }
  FNotificationBroker->EndUpdate();
}

void TToolboxCategory::CancelGetPresetsAsync(const IPtr<IAsyncRequest>& RequestID) {
  if (!RequestID) return;
  if (auto* data = static_cast<TGetPresetsRequestData*>(RequestID->AsyncState())) data->Cancel();
  WaitForAsyncRequest(RequestID, AsyncWaitInfinite);
}

void TToolboxCategory::GetPresetsEx(const IPtr<ITree>& ATree, TGetPresetsRequestData* RequestData) {
  ClearTopLevel(ATree);
  LoadPresetTree(ATree);
  // The items move on to the category's own tree.
  ATree->GetItems()->SetOwnsItems(false);
  RequestData->FDone = true;
  if (RequestData->FCb) RequestData->FCb(ATree, RequestData);
}

IPtr<IAsyncRequest> TToolboxCategory::DoGetPresetsAsync(TGetPresetsAsync Cb) {
  auto* data = new TGetPresetsRequestData(std::move(Cb));
  IPtr<IToolboxCategory> keep(this);
  std::thread::id mainThread = TMainThread::Instance().MainThreadId();
  return RunAsync(
      [this, keep, mainThread](void* Data) {
        auto* request = static_cast<TGetPresetsRequestData*>(Data);
        IPtr<ITree> tree(Make<TInterfacedTree>().get());
        GetPresetsEx(tree, request);
        request->FCompletedSynchronously = false;
        // The merge runs on the main thread; this thread waits for it. Without a main
        // thread to run it the tree stays unmerged.
        RunSync(mainThread, [this, tree, request](void*) { PresetsLoaded(tree, request); }, nullptr);
      },
      data, afExecuteLongFunction | afFreeRequestDataAsObject);
}

void TToolboxCategory::PresetsLoaded(const IPtr<ITree>& NewTree, TGetPresetsRequestData* RequestData) {
  if (RequestData->FCompletedSynchronously) return;
  FNotificationBroker->BeginUpdate(cfCollect);
  try {
    ClearTopLevel(FTree);
    IPtr<ITreeItemList> items = NewTree->GetItems();
    for (int i = 0; i < items->Count(); ++i) FTree->GetItems()->Add(items->GetItem(i));
  } catch (...) {
    FNotificationBroker->EndUpdate();
    throw;
  }
  FNotificationBroker->EndUpdate();
}

TAutoLoadPresetsToolboxCategory::~TAutoLoadPresetsToolboxCategory() { ClearTopLevel(FTree); }

IPtr<ITree> TAutoLoadPresetsToolboxCategory::GetPresets() {
  if (FFirstPresetLoad) {
    FNotificationBroker->BeginUpdate(cfCollect);
    try {
      LoadPresetTree(FTree);
    } catch (...) {
      FFirstPresetLoad = false;
      FNotificationBroker->EndUpdate();
      throw;
    }
    FFirstPresetLoad = false;
    FNotificationBroker->EndUpdate();
  }
  return FTree;
}

void TAutoLoadPresetsToolboxCategory::DoInvalidatePresets() {
  ClearTopLevel(FTree);
  FFirstPresetLoad = true;
  NotifyChanged();
}

void TAutoLoadPresetsToolboxCategory::LoadPresetTree(const IPtr<ITree>& Tree) {
  LoadPresets(Tree);
  TTreeImplement::Localize<IsvcLocalizer>(Tree);
}

IPtr<IAsyncRequest> TAutoLoadPresetsToolboxCategory::DoGetPresetsAsync(TGetPresetsAsync Cb) {
  if (FFirstPresetLoad) return TToolboxCategory::DoGetPresetsAsync(std::move(Cb));
  auto* data = new TGetPresetsRequestData(std::move(Cb));
  IPtr<IAsyncRequest> request(Make<TSynchronousRequest>(data).get());
  data->FCompletedSynchronously = true;
  data->FDone = true;
  if (data->FCb) data->FCb(FTree, data);
  PresetsLoaded(FTree, data);
  return request;
}

void TAutoLoadPresetsToolboxCategory::PresetsLoaded(const IPtr<ITree>& NewTree, TGetPresetsRequestData* RequestData) {
  if (!FFirstPresetLoad) return;
  TToolboxCategory::PresetsLoaded(NewTree, RequestData);
  FFirstPresetLoad = false;
}
