/*
 * Answers file requests for package URIs by turning the authority into a package and the path into
 * a file of that package. Each operation decodes the URI and, where it needs content or the file
 * table, fetches the package through PackageOf and asks it directly. No package is kept between
 * calls, so lifetime and reuse are left to the repository. The operations that fetch a package
 * here turn exceptions into their failure result, while the Extract methods work on the text of
 * the URI alone.
 */
#include "vfs/VFS.Protocol.Package.Imp.h"

#include "framework/InterfaceFactory.h"
#include "framework/InterfacedLists.h"
#include "vfs/VFS.Enumerator.Package.Imp.h"
#include "vfs/VFS.Package.Repository.h"
#include "vfs/VFS.URI.h"

namespace {

bool Decode(const std::string& URI, TURIHelper::TDecodedURI& Decoded) { return TURIHelper::DecodeURI(URI, Decoded); }

// The package of a decoded URI's authority.
bool PackageOf(const TURIHelper::TDecodedURI& Decoded, IPtr<IFilePackage>& Package) {
  Package = nullptr;
  IPtr<IPackageRepository> repository = PackageRepository();
  return repository && repository->GetPackage(Decoded.AuthorityFilename, Package) && Package;
}

}  // namespace

IPtr<IStringList> TVFSPackageProtocolHandler::GetProtocolNames() {
  IPtr<IStringList> names(New<TInterfacedStringList>());
  names->Add("package");
  return names;
}

// Checks the form only: the package is not opened and the path is not looked up.
bool TVFSPackageProtocolHandler::IsValidURI(const std::string& URI) {
  TURIHelper::TDecodedURI d;
  return Decode(URI, d) && !d.AuthorityFilename.empty() && !d.Path.empty();
}

// The package reference ends with this call. With TPackageRepository that starts the grace period
// if no one else holds the package, so requests in quick succession share one reader.
bool TVFSPackageProtocolHandler::OpenStream(const std::string& AbsoluteURI, IPtr<IStream>& Stream) {
  Stream = nullptr;
  try {
    TURIHelper::TDecodedURI d;
    IPtr<IFilePackage> package;
    if (!Decode(AbsoluteURI, d) || !PackageOf(d, package)) return false;
    return package->GetFile(d.Path, Stream);
  } catch (const std::exception&) {
    Stream = nullptr;
    return false;
  }
}

bool TVFSPackageProtocolHandler::GetInfo(const std::string& AbsoluteURI, TVFSFileInfo& Info) {
  Info.FileExists = false;
  Info.FileSize = 0;
  Info.FileLastWriteTime = 0;
  try {
    TURIHelper::TDecodedURI d;
    IPtr<IFilePackage> package;
    IPtr<IPackageFileEntry> entry;
    if (!Decode(AbsoluteURI, d) || !PackageOf(d, package) || !package->GetFileEntry(d.Path, entry)) return false;
    // Set only once the entry is found, so a URI that fails at an earlier step leaves the file
    // reported as absent.
    Info.FileExists = true;
    Info.FileLastWriteTime = entry->GetFileLastWriteTime();
    // The file table carries a single time per file, so it serves as both.
    Info.FileCreationTime = Info.FileLastWriteTime;
    Info.FileSize = entry->GetFileSize();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// An absolute RelativeURI ignores BaseURI; otherwise the authority and scheme come from BaseURI
// and only the path is joined. The two ways to get rfrResourceMissing differ in AbsoluteURI: it is
// empty when the package cannot be had, but filled when the package is there and only the file is
// not in it.
TVFSResolveFileResult TVFSPackageProtocolHandler::Resolve(const std::string& RelativeURI, const std::string& BaseURI,
                                                          TVFSResolveFileOptions ResolveOptions,
                                                          std::string& AbsoluteURI) {
  AbsoluteURI.clear();
  try {
    TURIHelper::TDecodedURI d;
    std::string path;
    if (Decode(RelativeURI, d)) {
      // An absolute name stands wherever it is; only this handler's own can be answered.
      if (d.SchemeType != TURIHelper::stProtocol || d.Scheme != "package") return rfrResourceMissing;
      path = d.Path;
    } else {
      if (!Decode(BaseURI, d)) return rfrResourceMissing;
      path = TURIHelper::Join({d.Path, RelativeURI}, '/');
    }
    IPtr<IFilePackage> package;
    if (!PackageOf(d, package)) return rfrResourceMissing;
    // The name as this handler's own URIs write it, so the file can be opened by it.
    AbsoluteURI = TURIHelper::EncodeURI(TURIHelper::stProtocol, d.Scheme, d.AuthorityFilename, path, "", "");
    // The package has been fetched by now even without the option, so rfrUnknown leaves only the
    // file in doubt, not the package.
    if (!ResolveOptions.Contains(rfoCheckExistence)) return rfrUnknown;
    return package->FileExists(path) ? rfrResourceFound : rfrResourceMissing;
  } catch (const std::exception&) {
    // The URI may have been written before the exception came, so it is cleared again.
    AbsoluteURI.clear();
    return rfrResourceMissing;
  }
}

std::string TVFSPackageProtocolHandler::ExtractFileExt(const std::string& AbsoluteURI) {
  TURIHelper::TDecodedURI d;
  return Decode(AbsoluteURI, d) ? TURIHelper::ExtractFileExt(d.Path, '/') : std::string();
}

std::string TVFSPackageProtocolHandler::ExtractFilename(const std::string& AbsoluteURI) {
  TURIHelper::TDecodedURI d;
  return Decode(AbsoluteURI, d) ? TURIHelper::ExtractFileName(d.Path, '/') : std::string();
}

// Works on the text alone, so the folder need not exist. The last segment is dropped whatever it
// names, and the scheme and package are put back unless only the path is wanted.
std::string TVFSPackageProtocolHandler::ExtractFilePath(const std::string& AbsoluteURI, TVFSExtractFilePath Options) {
  TURIHelper::TDecodedURI d;
  if (!Decode(AbsoluteURI, d)) return std::string();
  std::string path = TURIHelper::ExtractFilePath(d.Path, '/');
  if (Options == efpWithoutProtocol) return path;
  return TURIHelper::EncodeURI(d.SchemeType, d.Scheme, d.AuthorityFilename, path, "", "");
}

IPtr<IVFSPathContentEnumerator> TVFSPackageProtocolHandler::EnumerateFiles(
    const std::string& AbsolutePath, const std::string& Pattern, TVirtualFileSystemEnumerationOptions Options) {
  TURIHelper::TDecodedURI d;
  std::string name = Decode(AbsolutePath, d) ? d.AuthorityFilename : std::string();
  return IPtr<IVFSPathContentEnumerator>(
      Make<TVFSPackagePathContentEnumerator>(name, ExtractFilePath(AbsolutePath, efpWithoutProtocol), Pattern, Options));
}

// The path is not looked at: the package is given even if it holds no such file.
bool TVFSPackageProtocolHandler::GetPackageForFile(const std::string& AbsoluteURI, IPtr<IFilePackage>& Package) {
  Package = nullptr;
  try {
    TURIHelper::TDecodedURI d;
    return Decode(AbsoluteURI, d) && PackageOf(d, Package);
  } catch (const std::exception&) {
    Package = nullptr;
    return false;
  }
}
