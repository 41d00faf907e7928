// Every test executable starts as the worker does: a temporary folder ($TMPDIR) that does
// not exist yet is created, with its missing parents, before any test runs. Compiled into
// each test executable (a static library would drop this unreferenced unit). It runs as a
// prioritised constructor, before any static object of a test file that may already ask
// for the temporary folder.
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

__attribute__((constructor(101))) void MakeTempFolderAtStart() {
  if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) {
    std::error_code ec;
    std::filesystem::create_directories(tmp, ec);  // a failure shows in the tests that need it
  }
}

}  // namespace
