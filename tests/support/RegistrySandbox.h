// Keeps a test executable away from the user's real registry files: while an object of
// this class lives, the current user's store and the local machine's store are files in
// a fresh temporary folder. A test executable that touches the registry defines one
// object at namespace scope, so it is in place before any test runs.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace testsupport {

class RegistrySandbox {
 public:
  RegistrySandbox() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pwk-registry-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    FPath = tmpl;
    Point(FPath);
  }
  ~RegistrySandbox() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  RegistrySandbox(const RegistrySandbox&) = delete;
  RegistrySandbox& operator=(const RegistrySandbox&) = delete;

  // Points both stores into Folder: <Folder>/config/Dorneval/registry.json for the
  // current user, <Folder>/machine.json for the local machine.
  static void Point(const std::filesystem::path& Folder) {
    setenv("XDG_CONFIG_HOME", (Folder / "config").c_str(), 1);
    setenv("DN_MACHINE_REGISTRY", (Folder / "machine.json").c_str(), 1);
  }
  const std::filesystem::path& Path() const { return FPath; }

 private:
  std::filesystem::path FPath;
};

}  // namespace testsupport
