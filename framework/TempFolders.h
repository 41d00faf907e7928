// The managed temporary folder: plain sub-folders of the system temporary folder, fresh
// randomly named sub-folders, and managed sub-folders that vanish when released.
//
// A TTempDir has a name (start-up uses "dn_worker"); its managed sub-folders live in
// <TEMP>/<name>/. The first holder of a name on the machine removes what a crashed
// predecessor left there, the last holder to end removes the folder; while several
// processes share the name, none of them removes it.
//
// Paths end with '/'. '\' in a sub-folder name is read as a separator. Folders this unit
// creates are private to the user (mode 0700).
#pragma once

#include <string>

#include "framework/InterfaceImp.h"

struct IApplicationSingleton;

enum class TDirManageType : uint8_t { dmtFreeByInterface, dmtFreeOnShutDown };
inline constexpr TDirManageType dmtFreeByInterface = TDirManageType::dmtFreeByInterface;
inline constexpr TDirManageType dmtFreeOnShutDown = TDirManageType::dmtFreeOnShutDown;

struct ITempDir : virtual IInterface {
  PWK_INTERFACE(IInterface, "{0189428A-29F6-4955-A30D-E004E3551D5B}");
  // <TEMP>/ for an empty SubDir, else <TEMP>/<SubDir>/. With CreateDir the folder and
  // its missing parents are created; a failure to create is not reported.
  virtual std::string GetTempDir(const std::string& SubDir, bool CreateDir) = 0;
  // <TEMP>/<SubDir><n>/ for a random n whose folder does not exist. With CreateDir the
  // folder is created in the same step that claims the name, so no other process can
  // take it; a failure to create raises EOSError.
  virtual std::string GetNotExistingTempDir(const std::string& SubDir, bool CreateDir) = 0;
};

struct IManagedDir : virtual IInterface {
  PWK_INTERFACE(IInterface, "{DC90D93F-5647-4144-A1A2-F273EE688287}");
  virtual std::string GetPath() = 0;
};

struct IManagedTempDir : virtual IInterface {
  PWK_INTERFACE(IInterface, "{F80421BE-3845-47A0-A221-E98247DACC59}");
  // A fresh folder <TEMP>/<name>/<SubDir><n>/. dmtFreeByInterface removes it with its
  // contents when the last reference goes; dmtFreeOnShutDown leaves it to the clean-up
  // of the whole <TEMP>/<name>/ by the name's last holder.
  virtual IPtr<IManagedDir> GetManagedTempDir(TDirManageType ManageType, const std::string& SubDir,
                                              bool CreateDir) = 0;
};

class TTempDir : public TInterfacedObject, public ITempDir, public IManagedTempDir {
 public:
  // An empty name gives "dn_ManagedTemp".
  explicit TTempDir(const std::string& ATempDirName = {});
  ~TTempDir() override;
  PWK_QUERY_INTERFACES(TInterfacedObject, ITempDir, IManagedTempDir)

  std::string GetTempDir(const std::string& SubDir, bool CreateDir) override;
  std::string GetNotExistingTempDir(const std::string& SubDir, bool CreateDir) override;
  IPtr<IManagedDir> GetManagedTempDir(TDirManageType ManageType, const std::string& SubDir,
                                      bool CreateDir) override;

  const std::string& TempDirName() const { return FTempDirName; }

 private:
  // Takes a new hold on the name and, when no one else holds it, removes <TEMP>/<name>/.
  void CleanUpIfOnlyInstance();
  std::string MutexName() const;

  std::string FTempDirName;
  IPtr<IApplicationSingleton> FMutex;
};

class TManagedDir : public TInterfacedObject, public IManagedDir {
 public:
  TManagedDir(const std::string& APath, TDirManageType AManageType, const IPtr<IManagedTempDir>& AOwner);
  ~TManagedDir() override;
  PWK_QUERY_INTERFACES(TInterfacedObject, IManagedDir)

  std::string GetPath() override { return FPath; }

 private:
  std::string FPath;
  // Keeps the TTempDir, and with it the name's hold, alive while the folder lives.
  IPtr<IManagedTempDir> FOwner;
  TDirManageType FManageType;
};
