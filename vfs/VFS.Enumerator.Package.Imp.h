// Listings of folders inside content packages, the factories that make them on demand
// (mounted into the "app" tree), and the start-up registration of the packages folder
// with the mounting of each package's manifest mount points.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json/jsonobject.h"
#include "vfs/VFS.Enumerators.h"
#include "vfs/VFS.Package.Imp.h"
#include "vfs/VFSInt.h"

// Lists one folder of a package: its files first (those whose names match every
// pattern), then, with vfseoRecursive, one listing per sub-folder. A folder the package
// does not have, or a package that cannot be had, lists nothing.
class TVFSPackagePathContentEnumerator : public TVFSCustomPathContentEnumerator {
 public:
  // The package is asked from the process-wide repository by name.
  TVFSPackagePathContentEnumerator(const std::string& APackageFilename, const std::string& APath,
                                   const std::string& APattern, TVirtualFileSystemEnumerationOptions AOptions);
  // APath: a folder inside the package, or a package URI of the folder.
  TVFSPackagePathContentEnumerator(const IPtr<IFilePackage>& APackage, const std::string& APath,
                                   const std::string& APattern, TVirtualFileSystemEnumerationOptions AOptions);

  bool MoveNext() override;

 private:
  void Init(const IPtr<IFilePackage>& APackage, const std::string& APath);

  size_t FFileEntryIndex = 0;
  TPackageDirectoryTree::TNode* FFileTree = nullptr;  // lives as long as FPackage
  IPtr<IVirtualFileSystem> FVFS;
  IPtr<IFilePackage> FPackage;
  std::vector<std::string> FPatterns;
  std::string FInternalPackagePath;
  std::vector<std::string> FSubDirectories;
  size_t FTreeIndex = 0;
  std::string FPackageURI;
};

// A factory that lists the folder Path of the package (joined with the path asked for);
// the listing's patterns are the factory's and the request's, both of which must match,
// and its options those present in both Options and the request's.
bool CreatePackageEnumeratorFactory(const std::string& PackageName, const std::string& Path,
                                    const std::string& Pattern, IPtr<IVFSPathContentEnumeratorFactory>& Factory,
                                    TVirtualFileSystemEnumerationOptions Options);
// The pattern a factory made with FactoryPattern lists for a request of RequestPattern.
std::string CombinePackagePatterns(const std::string& FactoryPattern, const std::string& RequestPattern);

// Registers every *.dnpkg below Folder (sorted listing, sub-folders included) with the
// process-wide repository. Flags bit 0: mount each manifest's mount points; bit 1:
// register with aproDublicatesIgnore, so the first file listed of a name wins. An
// exception ends the scan silently.
void RegisterPackageFolder(const std::string& Folder, uint8_t Flags);
// Mounts the mount points of the package's manifest into the "app" tree.
void MountPackage(const std::string& PackageName, const IPtr<IFilePackage>& Package);
// Source and Target of one mount point ("/" as source is the package root; a directory
// key "<KEY>" in the target becomes the folder the directory manager gives for it).
// False without an object, without a target, or with a '\' in either.
bool ParseMountPoint(const IPtr<IJsonObject>& MountPoint, std::string& Source, std::string& Target);
