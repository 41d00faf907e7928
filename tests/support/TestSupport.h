// Helpers for tests: a temporary folder removed at the end of a test, fixture paths.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// A fresh folder under the temporary folder, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return FPath; }
  std::string File(const std::string& name) const { return (FPath / name).string(); }

 private:
  std::filesystem::path FPath;
};

// The repository root, for fixture files under tests/.
std::filesystem::path SourceDir();

std::string ReadFile(const std::filesystem::path& p);
void WriteFile(const std::filesystem::path& p, const std::string& bytes);

}  // namespace testsupport
