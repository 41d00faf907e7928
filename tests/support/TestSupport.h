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

// Holds an exclusive lock on a folder that tests of several processes change (the one
// beside the test programs, say) until destruction, so that they take turns.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& folder);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int FFd = -1;
};

// The repository root, for fixture files under tests/.
std::filesystem::path SourceDir();

std::string ReadFile(const std::filesystem::path& p);
void WriteFile(const std::filesystem::path& p, const std::string& bytes);

}  // namespace testsupport
