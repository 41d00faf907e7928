/*
 * Keeps the folders in a flat vector that GetDir and SetDir search from front to back through
 * FindEntry. Both upper-case the identifier first, because FindEntry compares it exactly.
 * FindEntry takes no lock itself, so its callers hold FLock, shared for reading and exclusive for
 * changes.
 */
#include "framework/DirManager.h"

#include <mutex>

#include "framework/FileTools.h"

namespace {

std::string UpperCase(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return text;
}

}  // namespace

std::string TDirManager::NormalizeDir(const std::string& Dir) {
  // A virtual folder ("app://user/books") takes its scheme's delimiter, '/'; a local
  // folder takes the local one, which is '/' as well.
  if (Dir.find("://") != std::string::npos) return Dir.empty() || Dir.back() == '/' ? Dir : Dir + '/';
  return IncludeTrailingDelimiterIfNotEmpty(Dir);
}

int TDirManager::FindEntry(const std::string& Identifier, NativeUInt Handle, bool ExactOnly) const {
  int shared = -1;
  // The search goes on after a handle-0 hit, as an exact entry may follow: with handles 0 and 5
  // stored, asking for 5 gives index 1.
  for (size_t i = 0; i < FEntries.size(); ++i) {
    const TEntry& e = FEntries[i];
    if (e.Identifier != Identifier) continue;
    if (e.Handle == Handle) return int(i);
    if (e.Handle == 0) shared = int(i);
  }
  return ExactOnly ? -1 : shared;
}

std::string TDirManager::GetDir(const std::string& Identifier, NativeUInt Handle) {
  std::shared_lock lock(FLock);
  int index = FindEntry(UpperCase(Identifier), Handle, false);
  return index < 0 ? std::string() : FEntries[size_t(index)].Dir;
}

void TDirManager::SetDir(const std::string& Identifier, const std::string& Dir, NativeUInt Handle) {
  const std::string id = UpperCase(Identifier);
  std::unique_lock lock(FLock);
  // With the fallback allowed here, removing a module's folder would erase the shared one.
  int index = FindEntry(id, Handle, true);
  if (Dir.empty()) {
    if (index >= 0) FEntries.erase(FEntries.begin() + index);
    return;
  }
  std::string normalized = NormalizeDir(Dir);
  if (index < 0)
    FEntries.push_back({id, Handle, std::move(normalized)});
  else
    FEntries[size_t(index)].Dir = std::move(normalized);
}
