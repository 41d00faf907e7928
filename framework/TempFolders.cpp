#include "framework/TempFolders.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <random>

#include "framework/ApplicationSingleton.h"
#include "framework/OSError.h"
#include "platform/NamedMutex.h"
#include "platform/TempDir.h"

namespace {

// The prefix of the names whose holders share a managed temporary folder.
constexpr const char* SManagedTempMutexPrefix = "A72BD2670F2242C19CCF5C66C727E953";
constexpr const char* SDefaultManagedTempName = "dn_ManagedTemp";
// Random names are drawn from 0 .. 0x0FFFFFFE.
constexpr int MaxRandomName = 0x0FFFFFFF - 1;
// A bound on the draws for one fresh folder; reaching it means something is wrong.
constexpr int MaxNameAttempts = 10000;

std::string IncludeTrailingSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

std::string WithSlashes(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates the folder and every missing parent with mode 0700; 0 or the errno.
int ForceDirectories(const std::string& path) {
  std::string prefix;
  size_t pos = 0;
  while (pos < path.size()) {
    size_t next = path.find('/', pos + 1);
    if (next == std::string::npos) next = path.size();
    prefix = path.substr(0, next);
    pos = next;
    if (prefix.empty() || prefix == "/" || prefix.back() == '/') continue;
    if (::mkdir(prefix.c_str(), 0700) == 0) continue;
    int err = errno;
    if (err == EEXIST && IsDirectory(prefix)) continue;
    if (err == EEXIST) return ENOTDIR;
    return err;
  }
  return 0;
}

// Removes a folder with everything below it. A symbolic link in its place is removed
// itself; what it points to is left alone. Failures are not reported.
void RemoveFolderTree(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::error_code ec;
  std::filesystem::file_status st = std::filesystem::symlink_status(path, ec);
  if (ec) return;
  if (std::filesystem::is_symlink(st))
    std::filesystem::remove(path, ec);
  else if (std::filesystem::is_directory(st))
    std::filesystem::remove_all(path, ec);
}

int RandomName() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_int_distribution<int>(0, MaxRandomName)(generator);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TTempDir

TTempDir::TTempDir(const std::string& ATempDirName)
    : FTempDirName(ATempDirName.empty() ? std::string(SDefaultManagedTempName) : ATempDirName) {
  CleanUpIfOnlyInstance();
}

TTempDir::~TTempDir() {
  // Dropping the own hold first lets the clean-up see whether this was the last one.
  FMutex = nullptr;
  CleanUpIfOnlyInstance();
  FMutex = nullptr;
}

std::string TTempDir::MutexName() const { return SManagedTempMutexPrefix + FTempDirName; }

void TTempDir::CleanUpIfOnlyInstance() {
  try {
    FMutex = IPtr<IApplicationSingleton>(New<TApplicationSingletonWin>(MutexName()));
    // The test and the removal happen under the name's lock, which the creation of
    // managed folders takes too: a holder that arrives during the removal creates its
    // folders only after it.
    PlatformSync::TNamedMutex lock(MutexName());
    lock.Acquire();
    try {
      if (FMutex->AmITheOnlyOne()) {
        RemoveFolderTree(GetTempDir(FTempDirName, false));
      }
    } catch (...) {
      lock.Release();
      throw;
    }
    lock.Release();
  } catch (...) {
    // A folder that cannot be removed now is removed by the next first holder.
  }
}

std::string TTempDir::GetTempDir(const std::string& SubDir, bool CreateDir) {
  std::string result = IncludeTrailingSlash(PlatformFolders::TempFolder());
  if (!SubDir.empty()) result = IncludeTrailingSlash(result + WithSlashes(SubDir));
  if (CreateDir) ForceDirectories(result);
  return result;
}

std::string TTempDir::GetNotExistingTempDir(const std::string& SubDir, bool CreateDir) {
  if (CreateDir) {
    // The parent must exist before a fresh name can be claimed by creating it.
    std::string sample = GetTempDir(SubDir + "0", false);
    sample.pop_back();  // the trailing '/'
    std::string parent = sample;
    size_t slash = parent.rfind('/');
    if (slash != std::string::npos && slash > 0) {
      int err = ForceDirectories(parent.substr(0, slash));
      if (err != 0) RaiseOSError(err);
    }
  }
  for (int attempt = 0; attempt < MaxNameAttempts; ++attempt) {
    std::string candidate = GetTempDir(SubDir + std::to_string(RandomName()), false);
    if (!CreateDir) {
      struct stat st {};
      if (::lstat(candidate.c_str(), &st) != 0) return candidate;
      continue;
    }
    // mkdir claims the name atomically: an existing entry of that name fails it.
    if (::mkdir(candidate.c_str(), 0700) == 0) return candidate;
    if (errno != EEXIST) RaiseLastOSError();
  }
  RaiseOSError(EEXIST);
}

IPtr<IManagedDir> TTempDir::GetManagedTempDir(TDirManageType ManageType, const std::string& SubDir,
                                               bool CreateDir) {
  std::string path;
  {
    PlatformSync::TNamedMutex lock(MutexName());
    if (CreateDir) lock.Acquire();
    try {
      path = GetNotExistingTempDir(FTempDirName + "/" + SubDir, CreateDir);
    } catch (...) {
      if (CreateDir) lock.Release();
      throw;
    }
    if (CreateDir) lock.Release();
  }
  return IPtr<IManagedDir>(New<TManagedDir>(path, ManageType, IPtr<IManagedTempDir>(this)));
}

// ---------------------------------------------------------------------------------------
// TManagedDir

TManagedDir::TManagedDir(const std::string& APath, TDirManageType AManageType, const IPtr<IManagedTempDir>& AOwner)
    : FPath(APath), FOwner(AOwner), FManageType(AManageType) {}

TManagedDir::~TManagedDir() {
  if (FManageType == dmtFreeByInterface) RemoveFolderTree(FPath);
  // FOwner goes last: the TTempDir may run the name's clean-up when this was its last
  // reference.
}
