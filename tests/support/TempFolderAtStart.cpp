// Every test executable starts as the worker does: a temporary folder ($TMPDIR) that does
// not exist yet is created, with its missing parents, before any test runs. Compiled into
// each test executable (a static library would drop this unreferenced unit). It runs as a
// prioritised constructor, before any static object of a test file that may already ask
// for the temporary folder.
//
// ctest runs each test as a process of its own, many at once: the scratch files of
// GoogleTest's TempDir() go to a folder of this process alone (TEST_TMPDIR), removed at exit,
// so two tests writing a file of the same name never read each other's.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

std::string& ProcessScratch() {
  static std::string* folder = new std::string;
  return *folder;
}

void RemoveProcessScratch() {
  std::error_code ec;
  if (!ProcessScratch().empty()) std::filesystem::remove_all(ProcessScratch(), ec);
}

__attribute__((constructor(101))) void MakeTempFolderAtStart() {
  std::string base = "/tmp";
  if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) {
    std::error_code ec;
    std::filesystem::create_directories(tmp, ec);  // a failure shows in the tests that need it
    base = tmp;
  }
  if (const char* own = std::getenv("TEST_TMPDIR"); own && *own) return;
  std::string pattern = base + "/gtest.XXXXXX";
  if (char* made = mkdtemp(pattern.data())) {
    ProcessScratch() = made;
    setenv("TEST_TMPDIR", made, 1);
    std::atexit(RemoveProcessScratch);
  }
}

}  // namespace
