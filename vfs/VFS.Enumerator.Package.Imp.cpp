/*
 * Lists the files of a folder inside a content package as virtual files, and hooks packages found
 * on disk into the virtual file system. RegisterPackageFolder adds each package to the repository
 * and can then mount it. MountPackage turns the mount points in the package's metadata into
 * enumerator factories, and a factory builds an enumerator per request. Factories and sub-folder
 * enumerators carry the package's name rather than the package, so each new enumerator looks it up
 * in the repository again, and the package must be registered there under that name.
 */
#include "vfs/VFS.Enumerator.Package.Imp.h"

#include "framework/DirManager.h"
#include "framework/FileTools.h"
#include "framework/InterfaceFactory.h"
#include "vfs/VFS.Package.Repository.h"
#include "vfs/VFS.Tools.h"
#include "vfs/VFS.URI.h"

namespace {

// A missing repository, an unknown name and an exception all end as nil, which Init accepts: the
// enumerator is then simply empty.
IPtr<IFilePackage> PackageByName(const std::string& Name) {
  IPtr<IFilePackage> package;
  try {
    IPtr<IPackageRepository> repository = PackageRepository();
    if (!repository || !repository->GetPackage(Name, package)) return nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
  return package;
}

}  // namespace

// TVFSPackagePathContentEnumerator ---------------------------------------------------------

TVFSPackagePathContentEnumerator::TVFSPackagePathContentEnumerator(const std::string& APackageFilename,
                                                                   const std::string& APath,
                                                                   const std::string& APattern,
                                                                   TVirtualFileSystemEnumerationOptions AOptions)
    : TVFSCustomPathContentEnumerator(APath, APattern, AOptions) {
  Init(PackageByName(APackageFilename), APath);
}

TVFSPackagePathContentEnumerator::TVFSPackagePathContentEnumerator(const IPtr<IFilePackage>& APackage,
                                                                   const std::string& APath,
                                                                   const std::string& APattern,
                                                                   TVirtualFileSystemEnumerationOptions AOptions)
    : TVFSCustomPathContentEnumerator(APath, APattern, AOptions) {
  Init(APackage, APath);
}

// Runs after the base constructor because it splits FPattern. FPath is replaced at the end by the
// full package URI.
void TVFSPackagePathContentEnumerator::Init(const IPtr<IFilePackage>& APackage, const std::string& APath) {
  FPackage = APackage;
  TURIHelper::TDecodedURI d;
  // APath may be a URI or a plain path inside the package; text that does not decode as a URI is
  // used unchanged.
  FInternalPackagePath = TURIHelper::DecodeURI(APath, d) ? d.Path : APath;
  FPatterns = SplitPackagePatterns(FPattern);
  // Only the package reader has a folder tree to list.
  if (auto* reader = dynamic_cast<TFilePackageReader*>(FPackage.get())) {
    // A raw pointer into the reader's tree, which FPackage keeps alive. It stays nil for a folder
    // that does not exist, and MoveNext then ends at once.
    FFileTree = reader->FileTree().GetPath(FInternalPackagePath);
    if (FFileTree) FSubDirectories = FFileTree->SubDirectories();
  }
  FVFS = GetVirtualFileSystem();
  std::string name = FPackage ? FPackage->GetPackageName() : std::string();
  FPackageURI = "package://[" + TURIHelper::FilenameToAuthority(name) + "]/";
  FPath = TURIHelper::Join({FPackageURI, FInternalPackagePath}, '/');
}

// Yields the matching files of this folder first, then, if recursive, one enumerator per
// sub-folder. FItem is cleared up front so no old item remains after False.
bool TVFSPackagePathContentEnumerator::MoveNext() {
  FItem = nullptr;
  if (!FFileTree) return false;
  const auto& files = FFileTree->Files();
  while (FFileEntryIndex < files.size()) {
    // The index advances before any check, so every continue below moves on to the next entry
    // instead of retrying the same one.
    const IPtr<IPackageFileEntry>& entry = files[FFileEntryIndex++].second;
    if (!entry) continue;
    bool matches;
    try {
      matches = MatchesAllPackagePatterns(entry->GetFileName(), FPatterns);
    } catch (const std::exception&) {
      matches = false;
    }
    // Without a file system all files are skipped, but sub-folders are still reported below.
    if (!matches || !FVFS) continue;
    IPtr<IVFSFile> file;
    if (!FVFS->GetFile(TURIHelper::Join({FPackageURI, entry->GetAbsoluteFileName()}, '/'), nullptr, file) || !file)
      continue;
    FItem = IPtr<IInterface>(ToIInterface(file.get()));
    return true;
  }
  // A sub-folder comes out as an unstarted enumerator, not as its files, so the consumer has to
  // descend into it. Its name is not tested against the pattern; the pattern is passed down and
  // applies to the files inside.
  if (FOptions.Contains(vfseoRecursive) && FTreeIndex < FSubDirectories.size()) {
    const std::string& sub = FSubDirectories[FTreeIndex++];
    FItem = IPtr<IInterface>(ToIInterface(Make<TVFSPackagePathContentEnumerator>(
                                              FPackage->GetPackageName(),
                                              TURIHelper::Join({FInternalPackagePath, sub}, '/'), FPattern, FOptions)
                                              .get()));
    return true;
  }
  return false;
}

// Factories --------------------------------------------------------------------------------

std::string CombinePackagePatterns(const std::string& FactoryPattern, const std::string& RequestPattern) {
  // "*.*" and an empty pattern both mean no restriction. "*.png" with "a*" gives "*.png;a*",
  // "*.png" with "*.*" gives "*.png", and "*.*" with an empty request stays "*.*".
  if (!RequestPattern.empty() && RequestPattern != "*.*") {
    if (!FactoryPattern.empty() && FactoryPattern != "*.*") return FactoryPattern + ";" + RequestPattern;
    return RequestPattern;
  }
  return FactoryPattern;
}

bool CreatePackageEnumeratorFactory(const std::string& PackageName, const std::string& Path,
                                    const std::string& Pattern, IPtr<IVFSPathContentEnumeratorFactory>& Factory,
                                    TVirtualFileSystemEnumerationOptions Options) {
  // Everything is captured by value, since the factory outlives this call. Path is the fixed
  // prefix: "presets" with the request "frames" lists "presets/frames".
  Factory = IPtr<IVFSPathContentEnumeratorFactory>(Make<TVFSPathContentEnumeratorFactory>(
      [PackageName, Path, Pattern, Options](const std::string& SubPath, const std::string& RequestPattern,
                                             TVirtualFileSystemEnumerationOptions RequestOptions) {
        return IPtr<IVFSPathContentEnumerator>(Make<TVFSPackagePathContentEnumerator>(
            PackageName, TURIHelper::Join({Path, SubPath}, '/'), CombinePackagePatterns(Pattern, RequestPattern),
            TVFSTools::MergeEnumerationOptions(Options, RequestOptions)));
      }));
  return true;
}

// Registration and mounting ------------------------------------------------------------

bool ParseMountPoint(const IPtr<IJsonObject>& MountPoint, std::string& Source, std::string& Target) {
  // Both are cleared for the early exit, but a refusal further down can leave text in them, so
  // callers must go by the result.
  Source.clear();
  Target.clear();
  if (!MountPoint || !MountPoint->IsType(stObject)) return false;
  Target = MountPoint->GetS("target");
  Source = MountPoint->GetS("source");
  if (Target.empty() || Target.find('\\') != std::string::npos || Source.find('\\') != std::string::npos) return false;
  // Only the first <key> is looked up, though each occurrence of it is replaced. In "<k>/a" open
  // is 0 and close is 2, so the key is "k"; with the folder "/d" the target becomes "/d/a". An
  // empty "<>" or an unknown key leaves the text as written.
  size_t open = Target.find('<');
  if (open != std::string::npos) {
    size_t close = Target.find('>', open + 1);
    if (close != std::string::npos && close > open + 1) {
      std::string key = Target.substr(open + 1, close - open - 1);
      IPtr<IDirManager> dirs;
      std::string folder;
      if (GetInterfaceFactory() && GetInterfaceFactory()->TryCreateInterface(dirs, HInstance) && dirs)
        folder = dirs->GetDir(key, HInstance);
      if (!folder.empty()) {
        std::string written = "<" + key + ">";
        std::string replaced;
        size_t pos = 0;
        // The result is built apart from Target and pos moves past each hit, so a folder that
        // itself contains the placeholder is not expanded again.
        for (size_t hit; (hit = Target.find(written, pos)) != std::string::npos; pos = hit + written.size())
          replaced += Target.substr(pos, hit - pos) + folder;
        replaced += Target.substr(pos);
        Target = std::move(replaced);
      }
    }
  }
  // "/" and an empty source both stand for the package's root, as an empty path does in the folder
  // tree.
  if (Source == "/") Source.clear();
  return !Target.empty();
}

// Reads the array package.mountpoints from the metadata. If a level is absent or has another type,
// nothing is mounted, while a single bad element is skipped and the rest still mount.
void MountPackage(const std::string& PackageName, const IPtr<IFilePackage>& Package) {
  if (!Package) return;
  IPtr<IJsonObject> meta = Package->GetPackageMetaData();
  if (!meta || !meta->IsType(stObject)) return;
  IPtr<IJsonObject> package = meta->GetO("package");
  if (!package || !package->IsType(stObject)) return;
  IPtr<IJsonObject> mountPoints = package->GetO("mountpoints");
  if (!mountPoints || !mountPoints->IsType(stArray)) return;
  TJsonArray* items = mountPoints->AsArray();
  IPtr<IVirtualFileSystem> vfs = GetVirtualFileSystem();
  IPtr<IVFSVirtualFiles> mounts = vfs ? vfs->GetVirtualFiles() : nullptr;
  if (!items || !mounts) return;
  for (int32_t i = 0; i < items->Length(); ++i) {
    std::string source, target;
    if (!ParseMountPoint(items->GetO(i), source, target)) continue;
    IPtr<IVFSPathContentEnumeratorFactory> factory;
    if (CreatePackageEnumeratorFactory(PackageName, source, "*.*", factory, {vfseoRecursive, vfseoFiles}))
      mounts->Mount(target, factory);
  }
}

// Bit 1 of Flags mounts each package that was added, bit 2 sets aproDublicatesIgnore; 3 does both
// and 0 only registers.
void RegisterPackageFolder(const std::string& Folder, uint8_t Flags) {
  try {
    IPtr<IPackageRepository> repository;
    GetInterfaceFactory()->CreateInterface(repository, HInstance);
    std::unique_ptr<TStringList> files = ListFiles(Folder, "*.dnpkg", true);
    TAddPackageRepositoryOptions options;
    if (Flags & 2) options.Include(aproDublicatesIgnore);
    for (int32_t i = 0; files && i < files->Count(); ++i) {
      std::string path = files->Get(i);
      std::string name = TURIHelper::ExtractFileName(path, '/');
      // Adding comes before mounting because the mounted factories find the package by this name.
      // A package that AddPackage turns down is not mounted.
      if (!repository->AddPackage(name, path, options) || !(Flags & 1)) continue;
      IPtr<IFilePackage> package;
      if (repository->GetPackage(name, package)) MountPackage(name, package);
    }
  } catch (const std::exception&) {
    // A scan that fails keeps what it registered so far.
  }
}
