/*
 * Reads the environment anew at each call and adds a slash only where it is missing.
 */
#include "platform/TempDir.h"

#include <cstdlib>

namespace PlatformFolders {

std::string TempFolder() {
  const char* env = std::getenv("TMPDIR");
  std::string dir = (env && *env) ? env : "/tmp";
  if (dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace PlatformFolders
