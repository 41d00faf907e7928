/*
 * Pairs absolute URIs with the protocol handlers that answer for them. A file request first goes
 * to the given environment, which tries its base locations from newest to oldest and has each
 * one's handler resolve the name. If none answers, the scheme of the name picks the handler from a
 * table, which is filled from plug-ins when a lookup finds it empty. That table and the cached
 * mount list are shared between threads under one lock. The resulting file opens or inspects
 * nothing until it is asked.
 */
#include "vfs/VFS.h"

#include <algorithm>

#include "framework/InterfaceFactory.h"
#include "vfs/VFS.Enumerators.h"
#include "vfs/VFS.URI.h"

// ---- TVFSCustomProtocolHandler ------------------------------------------------------

char TVFSCustomProtocolHandler::GetPathDelimiter() { throw EAbstractError(RTLConsts::SAbstractError); }

// The delimiter comes from a virtual call each time, so a descendant that does not override
// GetPathDelimiter gets EAbstractError from this and the other path helpers below.
std::string TVFSCustomProtocolHandler::ExcludeTrailingPathDelimiter(const std::string& Path) {
  return TURIHelper::ExcludeTrailingPathDelimiter(Path, GetPathDelimiter());
}

std::string TVFSCustomProtocolHandler::IncludeTrailingPathDelimiter(const std::string& Path) {
  return TURIHelper::IncludeTrailingPathDelimiter(Path, GetPathDelimiter());
}

std::string TVFSCustomProtocolHandler::Join(const std::vector<std::string>& Paths) {
  // The delimiter must be passed: the one-argument overload would join with '/' whatever the
  // handler uses.
  return TURIHelper::Join(Paths, GetPathDelimiter());
}

std::string TVFSCustomProtocolHandler::ChangeFileExt(const std::string& PathWithFilename,
                                                     const std::string& NewExtension) {
  return TURIHelper::ChangeFileExt(PathWithFilename, NewExtension, GetPathDelimiter());
}

std::string TVFSCustomProtocolHandler::ChangeFileName(const std::string& PathWithFilename,
                                                      const std::string& NewFilename) {
  return TURIHelper::ChangeFileName(PathWithFilename, NewFilename, GetPathDelimiter());
}

// ---- TVFSFile -----------------------------------------------------------------------

bool TVFSFile::GetStream(IPtr<IStream>& Stream) {
  // Cleared first, so the caller holds no old stream when there is no handler to ask.
  Stream = nullptr;
  return FProtocolHandler && FProtocolHandler->OpenStream(FAbsoluteURI, Stream);
}

// Without a handler the answer is false and Info keeps whatever the caller had in it.
bool TVFSFile::GetInfo(TVFSFileInfo& Info) { return FProtocolHandler && FProtocolHandler->GetInfo(FAbsoluteURI, Info); }

// ---- TURIFileEnvironmentItem --------------------------------------------------------

TURIFileEnvironmentItem::TURIFileEnvironmentItem(IPtr<IVFSProtocolHandler> AProtocolHandler,
                                                 const std::string& ABaseURI)
    : FProtocolHandler(std::move(AProtocolHandler)),
      FBaseURI(FProtocolHandler ? FProtocolHandler->IncludeTrailingPathDelimiter(ABaseURI) : ABaseURI) {}

TVFSResolveFileResult TURIFileEnvironmentItem::Resolve(const std::string& RelativeURI,
                                                       TVFSResolveFileOptions ResolveOptions, std::string& AbsoluteURI,
                                                       IPtr<IVFSProtocolHandler>& ProtocolHandler) {
  AbsoluteURI.clear();
  ProtocolHandler = nullptr;
  if (!FProtocolHandler) return rfrResourceMissing;
  std::string name = RelativeURI;
  // With '/' as the delimiter, "img\a.png" is resolved as "img/a.png".
  std::replace(name.begin(), name.end(), '\\', FProtocolHandler->GetPathDelimiter());
  TVFSResolveFileResult result = FProtocolHandler->Resolve(name, FBaseURI, ResolveOptions, AbsoluteURI);
  ProtocolHandler = FProtocolHandler;
  return result;
}

// ---- TFileEnvironment ---------------------------------------------------------------

TVFSResolveFileResult TFileEnvironment::Resolve(const std::string& RelativeURI, TVFSResolveFileOptions ResolveOptions,
                                                std::string& AbsoluteURI, IPtr<IVFSProtocolHandler>& ProtocolHandler) {
  AbsoluteURI.clear();
  ProtocolHandler = nullptr;
  for (auto it = FItems.rbegin(); it != FItems.rend(); ++it) {
    // Each item writes to fresh locals, because an item hands out its handler even when the name
    // is missing; the caller's outputs change only for the answer that wins.
    std::string absolute;
    IPtr<IVFSProtocolHandler> handler;
    TVFSResolveFileResult result = (*it)->Resolve(RelativeURI, ResolveOptions, absolute, handler);
    if (result != rfrResourceMissing) {
      AbsoluteURI = std::move(absolute);
      ProtocolHandler = std::move(handler);
      return result;
    }
  }
  return rfrResourceMissing;
}

IPtr<IVFSFileEnvironment> TFileEnvironment::Push(const IPtr<IVFSFileEnvironmentItem>& Item) {
  if (Item) FItems.push_back(Item);
  return IPtr<IVFSFileEnvironment>(this);
}

IPtr<IVFSFileEnvironment> TFileEnvironment::Push(const IPtr<IVFSFileEnvironment>& Environment) {
  if (Environment) {
    auto* other = dynamic_cast<TFileEnvironment*>(Environment.get());
    if (!other) throw EIntfCastError(RTLConsts::SIntfCastError);
    // A copy, so that pushing an environment onto itself reads its items as they were.
    std::vector<IPtr<IVFSFileEnvironmentItem>> items = other->FItems;
    // With A here and B, C in the other (C newest), the list becomes A, C, B. Resolve walks it
    // from the end and asks B, C, A.
    for (auto it = items.rbegin(); it != items.rend(); ++it) FItems.push_back(*it);
  }
  return IPtr<IVFSFileEnvironment>(this);
}

IPtr<IVFSFileEnvironment> TFileEnvironment::Clone() {
  auto* clone = New<TFileEnvironment>();
  // Takes ownership before the list is copied, so the clone is released if the copy throws. Later
  // pushes to either environment do not show in the other.
  IPtr<IVFSFileEnvironment> result(clone);
  clone->FItems = FItems;
  return result;
}

// ---- TVirtualFileSystem -------------------------------------------------------------

void TVirtualFileSystem::RegisterLocked(const IPtr<IVFSProtocolHandler>& Handler) {
  IPtr<IStringList> names = Handler->GetProtocolNames();
  if (!names) return;
  for (int32_t i = 0; i < names->GetCount(); ++i) {
    std::string scheme = names->Get(i);
    // Lookup compares keys exactly, so they are stored in lower case: "HTTP" becomes "http". Only
    // ASCII letters change.
    for (char& c : scheme)
      if (c >= 'A' && c <= 'Z') c = char(c + 32);
    // Names that differ only in case collide here, and so does the same handler registered a
    // second time.
    if (!FProtocols.emplace(scheme, Handler).second) throw EListError(RTLConsts::SDuplicateItem);
  }
}

void TVirtualFileSystem::RegisterProtocolHandler(const IPtr<IVFSProtocolHandler>& Handler) {
  if (!Handler) return;
  std::lock_guard<std::recursive_mutex> guard(FLock);
  RegisterLocked(Handler);
}

IPtr<IVFSProtocolHandler> TVirtualFileSystem::Lookup(const std::string& Scheme) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  // The lock is held through the whole collection, so other threads wait and never see a partly
  // filled table. A table that already has an entry is not filled again.
  if (FProtocols.empty()) {
    IPtr<IInterfaceList> plugins = GetPluginInterfaceFactory()->GetOnDemandPlugins(IVFSProtocolHandler::IID);
    try {
      for (int i = 0; plugins && i < plugins->GetCount(); ++i)
        if (IPtr<IVFSProtocolHandler> handler = Supports<IVFSProtocolHandler>(plugins->Get(i).get()))
          RegisterLocked(handler);
    } catch (...) {
      // Nothing half-filled stays behind: the next lookup tries again (and fails again).
      FProtocols.clear();
      throw;
    }
  }
  auto it = FProtocols.find(Scheme);
  return it == FProtocols.end() ? nullptr : it->second;
}

IPtr<IVFSProtocolHandler> TVirtualFileSystem::FindProtocolHandler(const std::string& URI) {
  return Lookup(TURIHelper::GetScheme(URI));
}

bool TVirtualFileSystem::GetFile(const std::string& URI, const IPtr<IVFSFileEnvironment>& Environment,
                                 IPtr<IVFSFile>& VFSFile) {
  VFSFile = nullptr;
  IPtr<IVFSProtocolHandler> handler;
  std::string absoluteURI;
  bool settled = false;
  if (Environment) {
    // Both rfrResourceFound and rfrUnknown settle the name; only rfrResourceMissing lets it fall
    // through to its own scheme.
    settled = Environment->Resolve(URI, {rfoCheckExistence, rfoNoExpensiveCheck}, absoluteURI, handler) !=
              rfrResourceMissing;
  }
  if (!settled) {
    // Replaces the handler and URI left by the environment, so the two always belong together.
    handler = FindProtocolHandler(URI);
    absoluteURI = handler ? URI : std::string();
  }
  if (!handler) return false;
  VFSFile = IPtr<IVFSFile>(New<TVFSFile>(handler, absoluteURI));
  return true;
}

IPtr<IEnumerator<IVFSFile>> TVirtualFileSystem::EnumerateFiles(const std::string& AbsolutePath,
                                                               const std::string& Pattern,
                                                               TVirtualFileSystemEnumerationOptions Options) {
  IPtr<IVFSProtocolHandler> handler = FindProtocolHandler(AbsolutePath);
  IPtr<IVFSEnumerable> enumerable = Supports<IVFSEnumerable>(handler);
  // A handler that cannot list folders gives an empty enumerator instead of nil, so the caller can
  // loop without a test.
  if (!enumerable) return IPtr<IEnumerator<IVFSFile>>(New<TVFSEmptyEnumerator>());
  std::string path = handler->IncludeTrailingPathDelimiter(AbsolutePath);
  IPtr<IVFSPathContentEnumerator> listing = enumerable->EnumerateFiles(path, Pattern, Options);
  // The listing may hold sub-folder listings among its files; the wrapper presents it to the
  // caller as a sequence of files.
  return IPtr<IEnumerator<IVFSFile>>(New<TVFSCustomFileSystemEnumerator>(IPtr<IInterface>(ToIInterface(listing.get()))));
}

IPtr<IVFSVirtualFiles> TVirtualFileSystem::GetVirtualFiles() {
  {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (FVirtualFiles) return FVirtualFiles;
  }
  IPtr<IVFSVirtualFiles> files = Supports<IVFSVirtualFiles>(Lookup("app"));
  std::lock_guard<std::recursive_mutex> guard(FLock);
  // The lock was free during the lookup, so another thread may have stored the list meanwhile; the
  // first one stored is kept. A nil result is not remembered, and the next call looks again.
  if (!FVirtualFiles) FVirtualFiles = files;
  return FVirtualFiles;
}
