// The one namespace through which every file is reached: the table of protocol handlers
// by URI scheme, files as a handler plus an absolute URI, and file environments (ordered
// base locations against which relative names are resolved). The base class of every
// protocol handler lives here too.
//
// Start-up registers one TVirtualFileSystem as the process-wide IVirtualFileSystem and
// TFileEnvironment through a creator (every request yields a new, empty environment); the
// protocol handlers are on-demand plug-ins of IVFSProtocolHandler, collected at the
// first lookup.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/InterfaceImp.h"
#include "vfs/VFSInt.h"

// The shared base of protocol handlers: the path arithmetic of TURIHelper with the
// handler's own delimiter. Descendants give the delimiter and the other operations.
class TVFSCustomProtocolHandler : public TInterfacedObject, public IVFSProtocolHandler {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, IVFSProtocolHandler)

  // Abstract here: raises EAbstractError.
  char GetPathDelimiter() override;
  std::string ExcludeTrailingPathDelimiter(const std::string& Path) override;
  std::string IncludeTrailingPathDelimiter(const std::string& Path) override;
  std::string Join(const std::vector<std::string>& Paths) override;
  std::string ChangeFileExt(const std::string& PathWithFilename, const std::string& NewExtension) override;
  std::string ChangeFileName(const std::string& PathWithFilename, const std::string& NewFilename) override;
};

// A file: a handler and the absolute URI it answers for. Immutable.
class TVFSFile : public TInterfacedObject, public IVFSFile {
 public:
  TVFSFile(IPtr<IVFSProtocolHandler> AProtocolHandler, std::string AAbsoluteURI)
      : FProtocolHandler(std::move(AProtocolHandler)), FAbsoluteURI(std::move(AAbsoluteURI)) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, IVFSFile)

  bool GetStream(IPtr<IStream>& Stream) override;
  bool GetInfo(TVFSFileInfo& Info) override;
  std::string GetAbsoluteURI() override { return FAbsoluteURI; }
  std::string GetVirtualURI() override { return FAbsoluteURI; }
  IPtr<IVFSProtocolHandler> GetProtocolHandler() override { return FProtocolHandler; }
  IPtr<IVFSProtocolHandler> GetVirtualProtocolHandler() override { return FProtocolHandler; }

 private:
  const IPtr<IVFSProtocolHandler> FProtocolHandler;
  const std::string FAbsoluteURI;
};

// One base location: a handler and a base folder with its trailing delimiter.
class TURIFileEnvironmentItem : public TInterfacedObject, public IVFSFileEnvironmentItem {
 public:
  TURIFileEnvironmentItem(IPtr<IVFSProtocolHandler> AProtocolHandler, const std::string& ABaseURI);
  PWK_QUERY_INTERFACES(TInterfacedObject, IVFSFileEnvironmentItem)

  // '\' in the name becomes the handler's delimiter; the handler resolves it against the
  // base. ProtocolHandler is the item's handler whatever the answer.
  TVFSResolveFileResult Resolve(const std::string& RelativeURI, TVFSResolveFileOptions ResolveOptions,
                                std::string& AbsoluteURI, IPtr<IVFSProtocolHandler>& ProtocolHandler) override;

  const std::string& BaseURI() const { return FBaseURI; }

 private:
  IPtr<IVFSProtocolHandler> FProtocolHandler;
  std::string FBaseURI;
};

// Base locations asked from the newest (last pushed) to the oldest. An environment
// belongs to one request and carries no lock.
class TFileEnvironment : public TInterfacedObject, public IVFSFileEnvironment {
 public:
  TFileEnvironment() = default;
  PWK_QUERY_INTERFACES(TInterfacedObject, IVFSFileEnvironment)

  // The first answer other than rfrResourceMissing, with that item's outputs.
  TVFSResolveFileResult Resolve(const std::string& RelativeURI, TVFSResolveFileOptions ResolveOptions,
                                std::string& AbsoluteURI, IPtr<IVFSProtocolHandler>& ProtocolHandler) override;
  // A nil item is ignored.
  IPtr<IVFSFileEnvironment> Push(const IPtr<IVFSFileEnvironmentItem>& Item) override;
  // Appends the other environment's items from its newest to its oldest, so they are
  // asked before this one's, in the opposite order to the other's own. The other must
  // be a TFileEnvironment (else EIntfCastError); nil changes nothing.
  IPtr<IVFSFileEnvironment> Push(const IPtr<IVFSFileEnvironment>& Environment) override;
  // The same items (shared) in the same order.
  IPtr<IVFSFileEnvironment> Clone() override;

  const std::vector<IPtr<IVFSFileEnvironmentItem>>& Items() const { return FItems; }

 private:
  std::vector<IPtr<IVFSFileEnvironmentItem>> FItems;
};

// The process-wide file system, shared by all threads.
class TVirtualFileSystem : public TInterfacedObject, public IVirtualFileSystem {
 public:
  TVirtualFileSystem() = default;
  PWK_QUERY_INTERFACES(TInterfacedObject, IVirtualFileSystem)

  // Resolved through the environment when given (a found or untested answer settles
  // it), else the name is taken as an absolute URI of its own scheme.
  bool GetFile(const std::string& URI, const IPtr<IVFSFileEnvironment>& Environment, IPtr<IVFSFile>& VFSFile) override;
  IPtr<IVFSProtocolHandler> FindProtocolHandler(const std::string& URI) override;
  IPtr<IEnumerator<IVFSFile>> EnumerateFiles(const std::string& AbsolutePath, const std::string& Pattern,
                                             TVirtualFileSystemEnumerationOptions Options) override;
  IPtr<IVFSVirtualFiles> GetVirtualFiles() override;

  // Adds the handler under each of its scheme names (lower-cased); a name already taken
  // raises EListError.
  void RegisterProtocolHandler(const IPtr<IVFSProtocolHandler>& Handler);

 private:
  // The handler of a lower-cased scheme; fills an empty table from the plug-in factory.
  IPtr<IVFSProtocolHandler> Lookup(const std::string& Scheme);
  void RegisterLocked(const IPtr<IVFSProtocolHandler>& Handler);

  std::recursive_mutex FLock;
  std::unordered_map<std::string, IPtr<IVFSProtocolHandler>> FProtocols;
  IPtr<IVFSVirtualFiles> FVirtualFiles;
};
