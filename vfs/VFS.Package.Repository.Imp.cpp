/*
 * Opens content packages by name on demand, shares one open reader among callers and closes it
 * some time after the last caller has let go. Names are case-folded before they key a map, so
 * lookups ignore letter case. GetPackage finds an open reader or makes one and hooks its release;
 * the hook leads to PackageReleased, which sets the closing time that CloseExpiredPackages later
 * acts on. FLock guards the maps and is recursive, because these methods call one another and a
 * release can come back in on the same thread.
 */
#include "vfs/VFS.Package.Repository.Imp.h"

#include <chrono>
#include <shared_mutex>
#include <vector>

#include "framework/InterfaceFactory.h"
#include "platform/PathCase.h"
#include "vfs/VFS.Tools.h"

uint64_t PackageRepositoryTickCount() {
  using namespace std::chrono;
  return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Without a clock the steady tick count is used; another clock lets the caller control when
// packages expire. The link is shared with the hook of each reader opened here, so it can outlive
// this object.
TPackageRepository::TPackageRepository(TPackageRepositoryClock AClock)
    : FClock(AClock ? AClock : &PackageRepositoryTickCount), FReleaseLink(std::make_shared<TReleaseLink>()) {
  FReleaseLink->Repository = this;
}

TPackageRepository::~TPackageRepository() {
  {
    // Waits for notifications already running, which hold this lock shared; later ones find no
    // repository. Without the cut, a reader that a caller still holds would call into a destroyed
    // object.
    std::unique_lock<std::shared_mutex> guard(FReleaseLink->Lock);
    FReleaseLink->Repository = nullptr;
  }
  // These are raw pointers to the items FOpenPackages owns, so they go before the items do.
  FOpenPackagesByRef.clear();
  FOpenPackages.clear();
}

uint64_t TPackageRepository::Now() const { return FClock(); }

bool TPackageRepository::AddPackage(const std::string& PackageName, const std::string& Filename,
                                    TAddPackageRepositoryOptions Options) {
  std::string name = PathCase::FoldCase(PackageName);
  std::lock_guard<std::recursive_mutex> guard(FLock);
  auto known = FKnownPackages.find(name);
  if (known != FKnownPackages.end()) {
    if (Options.Contains(aproDublicatesIgnore)) return false;
    // Only a file registration of the same path counts as known here; another path replaces the
    // old entry, after its open reader is let go.
    if (!known->second.FilePackage && known->second.Filename == Filename) return false;
    ClosePackage(name);
  }
  // The entry must be in place before GetPackage, which looks up the file name there.
  FKnownPackages[name] = TKnownPackageEntry{Filename, nullptr};
  // This reference ends before the guard does. If no one else has taken the package, that release
  // schedules its closing, so a newly added package stays open for the grace period and an early
  // request finds it ready.
  IPtr<IFilePackage> package;
  if (!GetPackage(name, package)) {
    // A file that does not open as a package is not registered.
    FKnownPackages.erase(name);
    return false;
  }
  TGUID guid = package->GetPackageGUID();
  if (!guid.IsNull()) FKnownPackagesByGUID[guid] = name;
  return true;
}

bool TPackageRepository::AddPackage(const std::string& PackageName, const IPtr<IFilePackage>& Package,
                                    TAddPackageRepositoryOptions Options) {
  std::string name = PathCase::FoldCase(PackageName);
  std::lock_guard<std::recursive_mutex> guard(FLock);
  auto known = FKnownPackages.find(name);
  if (known != FKnownPackages.end()) {
    if (Options.Contains(aproDublicatesIgnore)) return false;
    if (known->second.FilePackage && SameInterfaceObject(known->second.FilePackage, Package)) return false;
    ClosePackage(name);
  }
  // The empty file name marks an entry registered as an object; GetPackage then hands out the
  // object itself and never puts it among the open packages.
  FKnownPackages[name] = TKnownPackageEntry{std::string(), Package};
  TGUID guid = Package ? Package->GetPackageGUID() : TGUID();
  if (!guid.IsNull()) FKnownPackagesByGUID[guid] = name;
  return true;
}

bool TPackageRepository::GetPackage(const std::string& PackageName, IPtr<IFilePackage>& Package) {
  Package = nullptr;
  std::string name = PathCase::FoldCase(PackageName);
  std::lock_guard<std::recursive_mutex> guard(FLock);
  auto open = FOpenPackages.find(name);
  if (open != FOpenPackages.end()) {
    // Cancels a closing that was scheduled but not yet carried out, even if its time has passed.
    // This path returns without looking for other expired packages.
    open->second->DestroyAt = 0;
    Package = open->second->Package;
    return true;
  }
  // Default for an unregistered name: the name as the caller wrote it, not folded, serves as the
  // file name.
  TKnownPackageEntry entry{PackageName, nullptr};
  auto known = FKnownPackages.find(name);
  if (known != FKnownPackages.end()) entry = known->second;
  bool result = false;
  if (!entry.Filename.empty()) {
    IPtr<IVFSFile> file;
    if (!TVFSTools::GetFile(entry.Filename, nullptr, {TVFSTools::gfoCheckExistence}, file)) return false;
    IPtr<TFilePackageReader> reader;
    try {
      reader = Make<TFilePackageReader>(file, name);
    } catch (const std::exception&) {
      reader = nullptr;
    }
    if (reader) {
      auto item = std::make_unique<TOpenPackage>();
      item->Package = IPtr<IFilePackage>(reader);
      item->PackageName = name;
      // Keyed by the reader's address, since a release notification knows only its sender.
      FOpenPackagesByRef[reader.get()] = item.get();
      FOpenPackages[name] = std::move(item);
      std::shared_ptr<TReleaseLink> link = FReleaseLink;
      // The count is the one before the release: at 2, one caller and the repository remain, so
      // this caller is the last. The hook holds the link and not the repository, which keeps
      // neither alive through the other.
      reader->FOnBeforeRelease = [link](TBaseFilePackage* Sender, int32_t RefCount) {
        // Only the release that leaves the repository's own reference matters.
        if (RefCount != 2) return;
        std::shared_lock<std::shared_mutex> linkGuard(link->Lock);
        if (link->Repository) link->Repository->PackageReleased(Sender, RefCount);
      };
      Package = IPtr<IFilePackage>(reader);
      result = true;
    }
  } else {
    Package = entry.FilePackage;
    result = Package != nullptr;
  }
  CloseExpiredPackages();
  return result;
}

bool TPackageRepository::GetPackage(const TGUID& GUID, IPtr<IFilePackage>& Package) {
  Package = nullptr;
  std::lock_guard<std::recursive_mutex> guard(FLock);
  auto it = FKnownPackagesByGUID.find(GUID);
  if (it == FKnownPackagesByGUID.end()) return false;
  std::string name = it->second;
  return GetPackage(name, Package);
}

// A package counts as open during its grace period and also after it, until something closes it.
bool TPackageRepository::IsOpen(const std::string& PackageName) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FOpenPackages.count(PathCase::FoldCase(PackageName)) != 0;
}

void TPackageRepository::PackageReleased(TBaseFilePackage* Sender, int32_t RefCount) {
  if (RefCount != 2) return;
  std::lock_guard<std::recursive_mutex> guard(FLock);
  auto it = FOpenPackagesByRef.find(Sender);
  // With a release at tick 5000 DestroyAt becomes 6000. The test for expiry is strict, so the
  // package is still kept at 6000 and can be closed from 6001 on.
  if (it != FOpenPackagesByRef.end()) it->second->DestroyAt = Now() + PackageGracePeriodMs;
}

// Call with FLock held. The names are collected first because ClosePackage erases from the map
// walked here.
void TPackageRepository::CloseExpiredPackages() {
  uint64_t now = Now();
  std::vector<std::string> expired;
  for (const auto& [name, open] : FOpenPackages)
    if (open->DestroyAt != 0 && open->DestroyAt < now) expired.push_back(name);
  for (const std::string& name : expired) ClosePackage(name);
}

// Call with FLock held. Both map entries go before the reference is dropped: if one caller still
// holds the reader, the drop itself raises a notification with count 2, which must not find the
// item being destroyed.
void TPackageRepository::ClosePackage(const std::string& Name) {
  auto it = FOpenPackages.find(Name);
  if (it == FOpenPackages.end()) return;
  std::unique_ptr<TOpenPackage> open = std::move(it->second);
  FOpenPackages.erase(it);
  for (auto ref = FOpenPackagesByRef.begin(); ref != FOpenPackagesByRef.end(); ++ref)
    if (ref->second == open.get()) {
      FOpenPackagesByRef.erase(ref);
      break;
    }
  // Dropping the repository's reference here: the reader goes unless a caller holds it.
  open.reset();
}

IPtr<IPackageRepository> PackageRepository() {
  IPtr<IPackageRepository> repository;
  if (!GetInterfaceFactory() || !GetInterfaceFactory()->TryCreateInterface(repository, HInstance)) return nullptr;
  return repository;
}
