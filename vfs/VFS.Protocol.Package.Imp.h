// TVFSPackageProtocolHandler: files inside content packages. The authority is the
// package's name in the package repository (a name the repository does not know is
// opened as a package file of that name); the path is matched without regard to case.
// The handler holds no state: each operation asks the interface factory for the
// process-wide IPackageRepository. Nothing raises; a URI that does not decode, a package
// that cannot be had or a missing file gives false, '' or an empty listing.
#pragma once

#include <string>

#include "vfs/VFS.Protocol.Package.h"
#include "vfs/VFS.h"
#include "vfs/VFSInt.h"

class TVFSPackageProtocolHandler : public TVFSCustomProtocolHandler,
                                   public IVFSEnumerable,
                                   public IVFSPackageProtocolHandler {
 public:
  PWK_QUERY_INTERFACES(TVFSCustomProtocolHandler, IVFSEnumerable, IVFSPackageProtocolHandler)

  // "package".
  IPtr<IStringList> GetProtocolNames() override;
  char GetPathDelimiter() override { return '/'; }
  // Decodes, with a package name and a path.
  bool IsValidURI(const std::string& URI) override;
  bool OpenStream(const std::string& AbsoluteURI, IPtr<IStream>& Stream) override;
  // True only for a file in the package: its size, and its last-write time as both times.
  bool GetInfo(const std::string& AbsoluteURI, TVFSFileInfo& Info) override;
  // The full URI of RelativeURI in the package folder BaseURI; with rfoCheckExistence
  // rfrResourceFound or rfrResourceMissing by the package's table, else rfrUnknown.
  // rfrResourceMissing and '' when BaseURI does not name a package that can be had.
  TVFSResolveFileResult Resolve(const std::string& RelativeURI, const std::string& BaseURI,
                                TVFSResolveFileOptions ResolveOptions, std::string& AbsoluteURI) override;
  std::string ExtractFileExt(const std::string& AbsoluteURI) override;
  // Without the final '/'; efpWithProtocol gives package://[name]/folder.
  std::string ExtractFilePath(const std::string& AbsoluteURI, TVFSExtractFilePath Options) override;
  std::string ExtractFilename(const std::string& AbsoluteURI) override;
  // A folder is named with its trailing '/': package://[a.dnpkg]/frames/ lists frames.
  IPtr<IVFSPathContentEnumerator> EnumerateFiles(const std::string& AbsolutePath, const std::string& Pattern,
                                                 TVirtualFileSystemEnumerationOptions Options) override;
  bool GetPackageForFile(const std::string& AbsoluteURI, IPtr<IFilePackage>& Package) override;
};
