/*
 * Works out folder paths from environment variables, with the user database or fixed paths as
 * fallbacks, and finds the program's own file through /proc. The per-user folders build on
 * ProfileFolder when their own variable is unset or empty. Paths are only computed: no folder is
 * created or checked for existence.
 */
#include "platform/KnownFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace PlatformFolders {

namespace {

// The value of a variable that is set and not empty, else nothing.
bool FromEnvironment(const char* name, std::string& value) {
  const char* v = std::getenv(name);
  if (!v || !*v) return false;
  value = v;
  return true;
}

// "/" stays "/"; every other trailing '/' goes.
std::string WithoutTrailingSlash(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// The root folder already ends in '/', so it is handled apart: "/" and "Documents" give
// "/Documents", not "//Documents".
std::string Below(const std::string& folder, const char* sub) {
  return folder == "/" ? std::string("/") + sub : folder + "/" + sub;
}

}  // namespace

std::string ProfileFolder() {
  std::string home;
  if (FromEnvironment("HOME", home)) return WithoutTrailingSlash(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system states no limit; 16384 bytes are used then.
  std::vector<char> buf(size > 0 ? size_t(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, leaving found null. pw_dir points into
  // buf, so it is copied into a string before buf goes.
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    return WithoutTrailingSlash(found->pw_dir);
  return "/";
}

std::string DocumentsFolder() {
  std::string dir;
  if (FromEnvironment("XDG_DOCUMENTS_DIR", dir)) return WithoutTrailingSlash(dir);
  return Below(ProfileFolder(), "Documents");
}

std::string AppDataFolder() {
  std::string dir;
  if (FromEnvironment("XDG_DATA_HOME", dir)) return WithoutTrailingSlash(dir);
  return Below(ProfileFolder(), ".local/share");
}

std::string CacheFolder() {
  std::string dir;
  if (FromEnvironment("XDG_CACHE_HOME", dir)) return WithoutTrailingSlash(dir);
  return Below(ProfileFolder(), ".cache");
}

std::string CommonAppDataFolder() {
  std::string dirs;
  if (FromEnvironment("XDG_DATA_DIRS", dirs)) {
    // "/a:/b" gives "/a"; a list starting with ':' has an empty first entry and falls through to
    // the default.
    const std::string first = dirs.substr(0, dirs.find(':'));
    if (!first.empty()) return WithoutTrailingSlash(first);
  }
  return "/usr/local/share";
}

std::string CommonFilesFolder() {
  std::string dir;
  if (FromEnvironment("DN_COMMON_FILES", dir)) return WithoutTrailingSlash(dir);
  return "/usr/local/share";
}

std::string ProgramFile() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    // readlink cuts a long path without an error and adds no terminator. A completely filled
    // buffer may thus hold a cut path, so it is doubled and read again, up to 1 MiB.
    if (size_t(n) < buf.size()) return std::string(buf.data(), size_t(n));
    if (buf.size() >= (1u << 20)) return {};
    buf.resize(buf.size() * 2);
  }
}

std::string ProgramFolder() {
  std::string file = ProgramFile();
  size_t slash = file.rfind('/');
  if (slash == std::string::npos) return {};
  // "/opt/app/prog" gives "/opt/app"; a program directly in the root gives "/".
  return slash == 0 ? std::string("/") : file.substr(0, slash);
}

}  // namespace PlatformFolders
