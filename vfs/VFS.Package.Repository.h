// The process-wide registry of content packages by name (registered at start-up from
// the packages folder). The "package" handler reaches packages only through it.
#pragma once

#include <string>

#include "framework/InterfaceImp.h"
#include "vfs/VFS.Package.h"
#include "vfs/VFSInt.h"

enum TAddPackageRepositoryOption { aproDublicatesIgnore };
using TAddPackageRepositoryOptions = TVFSSet<TAddPackageRepositoryOption>;

struct IPackageRepository : virtual IInterface {
  PWK_INTERFACE(IInterface, "{7774D350-D6A9-4098-AD13-629172C6ABDE}");
  // Registers the package file under the name (letter case ignored). False when the
  // name is known already (with aproDublicatesIgnore, or for the same file) or when the
  // file cannot be opened as a package (the name is then not registered).
  virtual bool AddPackage(const std::string& PackageName, const std::string& Filename,
                          TAddPackageRepositoryOptions Options) = 0;
  // Registers a package object under the name.
  virtual bool AddPackage(const std::string& PackageName, const IPtr<IFilePackage>& Package,
                          TAddPackageRepositoryOptions Options) = 0;
  // The package of the name, opened when it is not open; a name never registered is
  // taken as the package's file name.
  virtual bool GetPackage(const std::string& PackageName, IPtr<IFilePackage>& Package) = 0;
};

// The repository the interface factory hands out; nil when none is registered.
IPtr<IPackageRepository> PackageRepository();
