#include "vfs/VFS.Mount.h"

#include <atomic>
#include <mutex>

#include "framework/InterfaceFactory.h"
#include "framework/InterfacedLists.h"
#include "platform/PathCase.h"
#include "vfs/VFS.URI.h"

namespace {

constexpr const char kAppPrefix[] = "app://";
constexpr size_t kAppPrefixLength = 6;

// Numbers the keys under which factories are stored, process-wide.
std::atomic<int64_t> GEnumeratorCounter{0};

// The "app" folder of a tree path, with its trailing '/' ("app://" for the root).
std::string VirtualFolder(const std::string& Path) {
  size_t begin = Path.find_first_not_of('/');
  if (begin == std::string::npos) return kAppPrefix;
  size_t end = Path.find_last_not_of('/');
  return kAppPrefix + Path.substr(begin, end - begin + 1) + "/";
}

// The file name of a file where it really lies, by its own handler.
std::string RealFilename(const IPtr<IVFSFile>& File) {
  std::string uri = File->GetAbsoluteURI();
  IPtr<IVFSProtocolHandler> handler = File->GetProtocolHandler();
  return handler ? handler->ExtractFilename(uri) : TURIHelper::ExtractFileName(uri, '/');
}

IPtr<IVirtualFileSystem> TryGetVFS() {
  IPtr<IVirtualFileSystem> vfs;
  GetInterfaceFactory()->TryCreateInterface(vfs);
  return vfs;
}

}  // namespace

// ---- TEnumerationContext ------------------------------------------------------------

bool TEnumerationContext::EnumeratorUsed(const IPtr<IVFSPathContentEnumeratorFactory>& Enumerator) {
  return Enumerator && FUsedEnumerators.count(ToIInterface(Enumerator.get())) != 0;
}

void TEnumerationContext::AddUsedEnumerator(const IPtr<IVFSPathContentEnumeratorFactory>& Enumerator) {
  if (Enumerator) FUsedEnumerators.emplace(ToIInterface(Enumerator.get()), Enumerator);
}

// ---- TVFSMountProtocolHandler::TDirectoryTree ---------------------------------------

std::unique_ptr<TVFSMountProtocolHandler::TDirectoryTree::TNode> TVFSMountProtocolHandler::TDirectoryTree::CreateNode(
    const std::string& APath, const std::string& AAbsolutePath) {
  // Child nodes are made as TDirectoryTree, which the static_cast in GetPossibleEnumerators relies
  // on.
  return std::make_unique<TDirectoryTree>(APath, AAbsolutePath);
}

// Walks from the root down towards RelativePath and collects whatever can supply that folder. For
// "a/b", factories on the root are given "a/b", those on "a" are given "b", and the node "a/b"
// itself, if there is one, is returned as Dir. Where no such node exists the walk stops, and the
// factories met on the way still count. Factories already used in Context are left out. Takes no
// lock itself: the caller holds FLock.
bool TVFSMountProtocolHandler::TDirectoryTree::GetPossibleEnumerators(
    const std::string& RelativePath, const IPtr<IEnumerationContext>& Context,
    std::vector<TPossibleEnumerator>& RootEnumerators) {
  RootEnumerators.clear();
  TDirectoryTree* node = this;
  std::string path = RelativePath;
  while (node) {
    // The rest after a cut may start with a slash: "a//b" leaves "/b", which becomes "b" here.
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (!path.empty() && path.back() == '/') path.pop_back();
    if (path.empty()) {
      // The requested folder is reached. Its own factories are not added here, since the caller
      // reads them from the node along with its files.
      RootEnumerators.push_back({nullptr, node, std::string()});
      break;
    }
    for (const TFileEntry& entry : node->Files()) {
      IPtr<IVFSPathContentEnumeratorFactory> factory = Supports<IVFSPathContentEnumeratorFactory>(entry.second);
      if (factory && !(Context && Context->EnumeratorUsed(factory)))
        RootEnumerators.push_back({factory, nullptr, path});
    }
    // Down by the first non-empty segment.
    size_t begin = path.find_first_not_of('/');
    if (begin == std::string::npos) break;
    size_t end = path.find('/', begin);
    std::string segment = path.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    node = static_cast<TDirectoryTree*>(node->SubDirectory(segment));
    path = end == std::string::npos ? std::string() : path.substr(end + 1);
  }
  return !RootEnumerators.empty();
}

// ---- TVFSMountProtocolHandler -------------------------------------------------------

TVFSMountProtocolHandler::TVFSMountProtocolHandler() : FFiles(std::make_unique<TDirectoryTree>("/", "/")) {}

TVFSMountProtocolHandler::~TVFSMountProtocolHandler() = default;

bool TVFSMountProtocolHandler::IsAppURI(const std::string& URI) { return PathCase::StartsText(kAppPrefix, URI); }

std::string TVFSMountProtocolHandler::RemoveScheme(const std::string& AbsoluteURI) {
  return IsAppURI(AbsoluteURI) ? AbsoluteURI.substr(kAppPrefixLength) : AbsoluteURI;
}

bool TVFSMountProtocolHandler::Mount(const std::string& MountPath,
                                     const IPtr<IVFSPathContentEnumeratorFactory>& FileEnumeratorFactory) {
  if (!FileEnumeratorFactory) return false;
  // A fresh key for each mount lets several factories share one folder without clashing by name.
  // The counter is atomic, so the key is made before the lock is taken.
  std::string key = "<Enumerator" + std::to_string(++GEnumeratorCounter) + ">";
  std::unique_lock<std::shared_mutex> guard(FLock);
  return FFiles->InsertAtAbsolutePath(RemoveScheme(MountPath), key,
                                      IPtr<IInterface>(ToIInterface(FileEnumeratorFactory.get()))) != nullptr;
}

bool TVFSMountProtocolHandler::Mount(const std::string& MountPath, const IPtr<IVFSFile>& VFSFile) {
  if (!VFSFile) return false;
  std::string uri = VFSFile->GetVirtualURI();
  // A file of this namespace would be served by looking itself up again, for ever.
  if (IsAppURI(VFSFile->GetAbsoluteURI()) || IsAppURI(uri)) return false;
  IPtr<IVFSProtocolHandler> handler = VFSFile->GetVirtualProtocolHandler();
  std::string name = handler ? handler->ExtractFilename(uri) : TURIHelper::ExtractFileName(uri, '/');
  if (name.empty()) return false;
  std::unique_lock<std::shared_mutex> guard(FLock);
  return FFiles->InsertAtAbsolutePath(RemoveScheme(MountPath), name, IPtr<IInterface>(ToIInterface(VFSFile.get()))) !=
         nullptr;
}

bool TVFSMountProtocolHandler::Unmount(const std::string& MountPath) {
  // Waits for listings that are reading the tree. One that has already gathered its items is not
  // affected; sub-folder listings it opens later read the tree anew.
  std::unique_lock<std::shared_mutex> guard(FLock);
  return FFiles->DeleteDirectory(RemoveScheme(MountPath));
}

IPtr<IStringList> TVFSMountProtocolHandler::GetProtocolNames() {
  IPtr<IStringList> names(New<TInterfacedStringList>());
  names->Add("app");
  return names;
}

bool TVFSMountProtocolHandler::FindMountedFile(const std::string& AbsoluteURI, IPtr<IVFSFile>& VFSFile) {
  VFSFile = nullptr;
  std::string name = ExtractFilename(AbsoluteURI);
  if (name.empty()) return false;
  std::string folder = ExtractFilePath(AbsoluteURI, efpWithProtocol);
  IPtr<IVFSPathContentEnumerator> listing = EnumerateFiles(folder, name, {vfseoFiles});
  IPtr<IEnumerator<IVFSFile>> walker(
      New<TVFSCustomFileSystemEnumerator>(IPtr<IInterface>(ToIInterface(listing.get()))));
  // The name is also the listing's pattern; comparing it again keeps '*' and '?' in a
  // name from matching other files.
  while (walker->MoveNext()) {
    IPtr<IVFSFile> file = walker->GetCurrent();
    if (file && PathCase::SameText(TURIHelper::ExtractFileName(file->GetVirtualURI(), '/'), name)) {
      VFSFile = file;
      return true;
    }
  }
  return false;
}

bool TVFSMountProtocolHandler::GetMountedVFSFile(const std::string& AbsoluteURI, IPtr<IVFSFile>& VFSFile) {
  VFSFile = nullptr;
  try {
    IPtr<IVFSFile> found;
    if (!FindMountedFile(AbsoluteURI, found)) return false;
    IPtr<IVirtualFileSystem> vfs = TryGetVFS();
    // Asks again by the absolute URI of the find, so the caller gets the file system's own file
    // object instead of the "app" wrapper.
    return vfs && vfs->GetFile(found->GetAbsoluteURI(), nullptr, VFSFile);
  } catch (...) {
    VFSFile = nullptr;
    return false;
  }
}

bool TVFSMountProtocolHandler::OpenStream(const std::string& AbsoluteURI, IPtr<IStream>& Stream) {
  Stream = nullptr;
  try {
    IPtr<IVFSFile> file;
    return FindMountedFile(AbsoluteURI, file) && file->GetStream(Stream);
  } catch (...) {
    Stream = nullptr;
    return false;
  }
}

bool TVFSMountProtocolHandler::GetInfo(const std::string& AbsoluteURI, TVFSFileInfo& Info) {
  try {
    IPtr<IVFSFile> file;
    // A missing file gives false and leaves Info untouched, so Resolve tests the result before it
    // reads FileExists.
    return FindMountedFile(AbsoluteURI, file) && file->GetInfo(Info);
  } catch (...) {
    return false;
  }
}

TVFSResolveFileResult TVFSMountProtocolHandler::Resolve(const std::string& RelativeURI, const std::string& BaseURI,
                                                        TVFSResolveFileOptions ResolveOptions,
                                                        std::string& AbsoluteURI) {
  AbsoluteURI.clear();
  std::string uri;
  if (IsAppURI(RelativeURI)) {
    uri = RelativeURI;
  } else {
    TURIHelper::TDecodedURI decoded;
    if (TURIHelper::DecodeURI(RelativeURI, decoded)) return rfrResourceMissing;
    uri = TURIHelper::ExpandRelativeFilename(RelativeURI, BaseURI, '/');
    // ".." above the base's root.
    if (uri.empty()) return rfrResourceMissing;
  }
  // Folded as EnumerateFiles folds its path. The URI is set before the existence check, so it is
  // filled in with rfrUnknown and also with the rfrResourceMissing of a failed check; the earlier
  // returns leave it empty.
  AbsoluteURI = PathCase::FoldCase(uri);
  if (!ResolveOptions.Contains(rfoCheckExistence)) return rfrUnknown;
  TVFSFileInfo info;
  return GetInfo(AbsoluteURI, info) && info.FileExists ? rfrResourceFound : rfrResourceMissing;
}

std::string TVFSMountProtocolHandler::ExtractFileExt(const std::string& AbsoluteURI) {
  return TURIHelper::ExtractFileExt(AbsoluteURI, '/');
}

std::string TVFSMountProtocolHandler::ExtractFilename(const std::string& AbsoluteURI) {
  return TURIHelper::ExtractFileName(AbsoluteURI, '/');
}

std::string TVFSMountProtocolHandler::ExtractFilePath(const std::string& AbsoluteURI, TVFSExtractFilePath Options) {
  size_t p = AbsoluteURI.rfind('/');
  if (!IsAppURI(AbsoluteURI)) return p == std::string::npos ? std::string() : AbsoluteURI.substr(0, p + 1);
  if (p < kAppPrefixLength) return std::string();
  std::string inner = AbsoluteURI.substr(kAppPrefixLength, p - kAppPrefixLength);
  return Options == efpWithProtocol ? AbsoluteURI.substr(0, kAppPrefixLength) + inner : inner;
}

IPtr<IVFSPathContentEnumerator> TVFSMountProtocolHandler::EnumerateFiles(const std::string& AbsolutePath,
                                                                         const std::string& Pattern,
                                                                         TVirtualFileSystemEnumerationOptions Options) {
  return IPtr<IVFSPathContentEnumerator>(New<TVFSMountedContentPathEnumerator>(
      this, PathCase::FoldCase(RemoveScheme(AbsolutePath)), PathCase::FoldCase(Pattern), Options, nullptr));
}

// ---- TVFSMountedContentPathEnumerator -----------------------------------------------

TVFSMountedContentPathEnumerator::TVFSMountedContentPathEnumerator(TVFSMountProtocolHandler* AMountProtocolHandler,
                                                                   const std::string& APath,
                                                                   const std::string& APattern,
                                                                   TVirtualFileSystemEnumerationOptions AOptions,
                                                                   IPtr<IEnumerationContext> AEnumerationContext)
    : TVFSCustomPathContentEnumerator(APath, APattern, AOptions),
      FProtocolHandlerIntf(AMountProtocolHandler),
      FMountProtocolHandler(AMountProtocolHandler),
      FEnumerationContext(std::move(AEnumerationContext)) {}

void TVFSMountedContentPathEnumerator::BuildItems() {
  FItems.clear();
  // Shared by the sub-folder listings made below, so a factory used once in a walk is not asked
  // again further down.
  if (!FEnumerationContext) FEnumerationContext = IPtr<IEnumerationContext>(New<TEnumerationContext>());
  if (!FMountProtocolHandler) return;
  // Held only while the tree is read. The factories run later, from MoveNext, without it, so that
  // a source may itself come back to this namespace without locking twice.
  std::shared_lock<std::shared_mutex> guard(FMountProtocolHandler->FLock);
  std::vector<TVFSMountProtocolHandler::TPossibleEnumerator> sources;
  FMountProtocolHandler->FFiles->GetPossibleEnumerators(FPath, FEnumerationContext, sources);
  for (const auto& source : sources) {
    if (source.Enumerator) {
      FItems.push_back({source.Enumerator, source.RelativePath, nullptr});
      // Such a factory is handed the options too and, when recursive, lists its own sub-folders;
      // asking it again for a sub-folder of the tree would yield the same files twice.
      FEnumerationContext->AddUsedEnumerator(source.Enumerator);
      continue;
    }
    if (!source.Dir) continue;
    for (const auto& entry : source.Dir->Files()) {
      if (IPtr<IVFSFile> file = Supports<IVFSFile>(entry.second)) {
        // Mounted files answer to the pattern as the files of a mounted folder do.
        if (FPattern.empty() || PathCase::MatchesFileSpec(RealFilename(file), FPattern))
          FItems.push_back({nullptr, std::string(), file});
      } else if (IPtr<IVFSPathContentEnumeratorFactory> factory =
                     Supports<IVFSPathContentEnumeratorFactory>(entry.second)) {
        if (FEnumerationContext->EnumeratorUsed(factory)) continue;
        FItems.push_back({factory, std::string(), nullptr});
        FEnumerationContext->AddUsedEnumerator(factory);
      }
    }
    if (FOptions.Contains(vfseoRecursive)) {
      // Sub-folders become items like the others, behind a factory that ignores the arguments it
      // is given and uses the captured ones. The tree below is thus read only when the walk gets
      // there.
      for (const std::string& name : source.Dir->SubDirectories()) {
        // The handler's reference keeps the raw pointer valid for as long as the factory
        // lives.
        IPtr<IVFSProtocolHandler> keep = FProtocolHandlerIntf;
        TVFSMountProtocolHandler* mount = FMountProtocolHandler;
        std::string path = TURIHelper::Join({source.Dir->AbsolutePath(), name}, '/');
        std::string pattern = FPattern;
        TVirtualFileSystemEnumerationOptions options = FOptions;
        IPtr<IEnumerationContext> context = FEnumerationContext;
        auto create = [keep, mount, path, pattern, options, context](const std::string&, const std::string&,
                                                                     TVirtualFileSystemEnumerationOptions) {
          (void)keep;
          return IPtr<IVFSPathContentEnumerator>(
              New<TVFSMountedContentPathEnumerator>(mount, path, pattern, options, context));
        };
        FItems.push_back(
            {IPtr<IVFSPathContentEnumeratorFactory>(New<TVFSPathContentEnumeratorFactory>(create)), "", nullptr});
      }
    }
  }
}

bool TVFSMountedContentPathEnumerator::MoveNext() {
  FItem = nullptr;
  if (FItemIndex < 0) {
    BuildItems();
    FItemIndex = 0;
  } else if (size_t(FItemIndex) < FItems.size()) {
    // The index runs from -1 (not built) to the item count and stops there, so calls after the end
    // go on returning false.
    ++FItemIndex;
  }
  if (size_t(FItemIndex) >= FItems.size()) return false;
  const TEnumeratorItem& item = FItems[size_t(FItemIndex)];
  if (item.Enumerator) {
    IPtr<IVFSPathContentEnumerator> listing;
    try {
      listing = item.Enumerator->CreateEnumerator(item.EnumeratorRelativePath, FPattern, FOptions);
    } catch (...) {
      // A source that fails lists nothing; the other sources of the folder still do.
      listing = nullptr;
    }
    // A listing of this same kind already gives its files their "app" names and is handed on as it
    // is; wrapping is for foreign listings, whose files lie elsewhere.
    if (listing && Supports<IMountedContentPathEnumerator>(listing))
      FItem = IPtr<IInterface>(ToIInterface(listing.get()));
    else if (listing)
      FItem = IPtr<IInterface>(static_cast<IInterface*>(
          New<TVFSMountedEnumeratorWrapper>(listing, VirtualFolder(FPath), FProtocolHandlerIntf)));
  } else if (item.VFSFile) {
    FItem = IPtr<IInterface>(static_cast<IInterface*>(New<TVFSMountedFileWrapper>(
        item.VFSFile, VirtualFolder(FPath) + RealFilename(item.VFSFile), FProtocolHandlerIntf)));
  }
  // True even when the source gave no listing: the item is then nil, and the walker passes over
  // it. False would end the folder early.
  return true;
}

// ---- TVFSMountedFileWrapper ---------------------------------------------------------

bool TVFSMountedFileWrapper::GetStream(IPtr<IStream>& Stream) {
  Stream = nullptr;
  return FVFSFile && FVFSFile->GetStream(Stream);
}

bool TVFSMountedFileWrapper::GetInfo(TVFSFileInfo& Info) { return FVFSFile && FVFSFile->GetInfo(Info); }

// ---- TVFSMountedEnumeratorWrapper ---------------------------------------------------

bool TVFSMountedEnumeratorWrapper::MoveNext() {
  FCurrent = nullptr;
  if (!FEnumerator || !FEnumerator->MoveNext()) return false;
  FCurrent = Map(FEnumerator->GetCurrent());
  return true;
}

IPtr<IInterface> TVFSMountedEnumeratorWrapper::Map(const IPtr<IInterface>& Item) {
  if (IPtr<IVFSFile> file = Supports<IVFSFile>(Item))
    return IPtr<IInterface>(static_cast<IInterface*>(
        New<TVFSMountedFileWrapper>(file, FVirtualPath + RealFilename(file), FMountProtocolHandler)));
  if (IPtr<IVFSPathContentEnumerator> sub = Supports<IVFSPathContentEnumerator>(Item)) {
    std::string uri = sub->GetAbsoluteURI();
    std::string folder = uri;
    IPtr<IVirtualFileSystem> vfs = TryGetVFS();
    if (IPtr<IVFSProtocolHandler> handler = vfs ? vfs->FindProtocolHandler(uri) : nullptr) {
      std::string name = handler->ExtractFilename(handler->ExcludeTrailingPathDelimiter(uri));
      folder = TURIHelper::IncludeTrailingPathDelimiter(TURIHelper::Join({FVirtualPath, name}, '/'), '/');
    }
    return IPtr<IInterface>(
        static_cast<IInterface*>(New<TVFSMountedEnumeratorWrapper>(sub, folder, FMountProtocolHandler)));
  }
  return Item;
}
