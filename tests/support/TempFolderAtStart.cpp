// Every test executable starts as the worker does: a temporary folder ($TMPDIR) that does
// not exist yet is created, with its missing parents, before any test runs. Compiled into
// each test executable (a static library would drop this unreferenced unit). It runs as a
// prioritised constructor, before any static object of a test file that may already ask
// for the temporary folder.
//
// ctest runs each test as a process of its own, many at once: the scratch files of
// GoogleTest's TempDir() go to a folder of this process alone (TEST_TMPDIR), removed at exit,
// so two tests writing a file of the same name never read each other's. A run served by a
// fork server (tests/support/ToolServer.cpp) gets a folder of its own the same way.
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

void MakeTempFolder() {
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
    static bool removing = false;  // a served run inherits the registration
    if (!removing) std::atexit(RemoveProcessScratch);
    removing = true;
  }
}

__attribute__((constructor(101))) void MakeTempFolderAtStart() { MakeTempFolder(); }

}  // namespace

// A served run's environment is its client's: without this it would have no TEST_TMPDIR,
// and GoogleTest's TempDir() would be /tmp, shared with every other run.
extern "C" void pwk_served_run_starts() {
  ProcessScratch().clear();  // the server's folder, not this run's
  MakeTempFolder();
}
