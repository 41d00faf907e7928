// The "package" scheme: package://[<package name>]/<path inside the package>.
#pragma once

#include <string>

#include "framework/InterfaceImp.h"
#include "vfs/VFS.Package.h"

struct IVFSPackageProtocolHandler : virtual IInterface {
  PWK_INTERFACE(IInterface, "{16F4D93E-9AFE-4F9B-B7C2-E4B961F45896}");
  // The package the URI's authority names; false when the URI does not decode or the
  // repository cannot give the package.
  virtual bool GetPackageForFile(const std::string& AbsoluteURI, IPtr<IFilePackage>& Package) = 0;
};
