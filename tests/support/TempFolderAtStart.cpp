// Every test executable starts as the worker does: a temporary folder ($TMPDIR) that does
// not exist yet is created, with its missing parents, before any test runs. Compiled into
// each test executable (a static library would drop this unreferenced unit).
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

const bool gTempFolderMade = [] {
  if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) {
    std::error_code ec;
    std::filesystem::create_directories(tmp, ec);  // a failure shows in the tests that need it
  }
  return true;
}();

}  // namespace
