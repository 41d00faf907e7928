// Registering packager containers with the file-access layer, so that names of the form
// "container|stored name" (or "|stored name", any registered container) reach them.
#pragma once

#include <string>

#include "framework/InterfaceImp.h"

class TObject;

struct IPackageFileAccess : virtual IInterface {
  PWK_INTERFACE(IInterface, "{3851828A-6FF9-41C1-8275-414F6362B68B}");
  // The container file (opened on first use); false when the file does not exist.
  virtual bool AddPackage(const std::string& Filename) = 0;
  // The same for an executable that carries a container.
  virtual bool AddEXEPackage(const std::string& Filename) = 0;
  // An open packager under a name; the handler owns it from now on. False (and nothing
  // taken) when the object is no TPackager.
  virtual bool AddPackage(TObject* Packager, const std::string& Name) = 0;
};
