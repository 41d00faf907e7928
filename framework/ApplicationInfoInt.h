// The program's identity: maker, product, version, the registry path of its settings and
// its data folders. Everything that builds a registry path or a per-product folder asks
// the IApplicationInfo service instead of writing names out.
#pragma once

#include <string>

#include "framework/InterfaceImp.h"

struct IApplicationInfo : virtual IInterface {
  PWK_INTERFACE(IInterface, "{D7E87652-F30D-4826-895D-1FF884551839}");
  virtual std::string ApplicationCompany() = 0;
  virtual std::string ApplicationTitle() = 0;
  virtual std::string ApplicationCopyright() = 0;
  virtual std::string HomePageURL() = 0;
  virtual std::string HomePageURLWithoutHttp() = 0;
  virtual std::string MainMajorVersion() = 0;
  virtual std::string MajorVersion() = 0;
  virtual std::string MinorVersion() = 0;
  virtual std::string Version() = 0;
  // The current user's settings key, with leading and trailing '\'.
  virtual std::string RegPath() = 0;
  virtual std::string AppDataPath() = 0;
  virtual std::string TmpDataPath() = 0;
  virtual std::string HelpFile() = 0;
  virtual std::string LogoFilename() = 0;
  virtual std::string ApplicationInternalName() = 0;
  virtual std::string EMail() = 0;
  virtual std::string PluginDir() = 0;
};

// The registered info object; raises the factory's "Interface konnte nicht erstellt
// werden. (%s)" when none is registered.
void GetApplicationInfo(IPtr<IApplicationInfo>& Info);
// Nil when the factory is missing or nothing is registered.
void TryGetApplicationInfo(IPtr<IApplicationInfo>& Info);
