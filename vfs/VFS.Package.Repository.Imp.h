// TPackageRepository: opens packages when they are first asked for, keeps each open
// while callers hold it and for a grace period of 1000 ms after the last of them lets
// go, and closes expired ones lazily: the next time a package that was not open is
// opened, when a name is replaced, or when the repository goes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "framework/Guid.h"
#include "vfs/VFS.Package.Imp.h"
#include "vfs/VFS.Package.Repository.h"

// Milliseconds of a monotonic 64-bit clock (no wrap-around).
using TPackageRepositoryClock = uint64_t (*)();
uint64_t PackageRepositoryTickCount();

inline constexpr uint64_t PackageGracePeriodMs = 1000;

class TPackageRepository : public TInterfacedObject, public IPackageRepository {
 public:
  explicit TPackageRepository(TPackageRepositoryClock AClock = nullptr);
  ~TPackageRepository() override;
  PWK_QUERY_INTERFACES(TInterfacedObject, IPackageRepository)

  // A package that cannot be opened answers False and its name is dropped again.
  bool AddPackage(const std::string& PackageName, const std::string& Filename,
                  TAddPackageRepositoryOptions Options) override;
  bool AddPackage(const std::string& PackageName, const IPtr<IFilePackage>& Package,
                  TAddPackageRepositoryOptions Options) override;
  bool GetPackage(const std::string& PackageName, IPtr<IFilePackage>& Package) override;
  // The package registered with that GUID.
  bool GetPackage(const TGUID& GUID, IPtr<IFilePackage>& Package);

  // Whether a package of the name is open now (for tests).
  bool IsOpen(const std::string& PackageName);

 private:
  struct TKnownPackageEntry {
    std::string Filename;
    IPtr<IFilePackage> FilePackage;
  };
  struct TOpenPackage {
    IPtr<IFilePackage> Package;
    std::string PackageName;
    uint64_t DestroyAt = 0;  // 0: not scheduled
  };
  // Outlives the repository in the readers it opened: their release notifications
  // come through here and find no repository once it is gone. Notifications take the
  // lock shared (many threads at once, also a thread that holds the repository's own
  // lock); the dying repository takes it exclusively to cut the link.
  struct TReleaseLink {
    std::shared_mutex Lock;
    TPackageRepository* Repository = nullptr;
  };

  void PackageReleased(TBaseFilePackage* Sender, int32_t RefCount);
  void CloseExpiredPackages();
  void ClosePackage(const std::string& Name);
  uint64_t Now() const;

  std::map<std::string, TKnownPackageEntry> FKnownPackages;
  std::unordered_map<TGUID, std::string> FKnownPackagesByGUID;
  std::map<std::string, std::unique_ptr<TOpenPackage>> FOpenPackages;
  std::unordered_map<TBaseFilePackage*, TOpenPackage*> FOpenPackagesByRef;
  std::recursive_mutex FLock;
  TPackageRepositoryClock FClock;
  std::shared_ptr<TReleaseLink> FReleaseLink;
};
