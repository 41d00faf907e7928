/*
 * Turns folders, single files and nested listings into a flat run of files. The walker keeps a
 * stack of open listings and advances only the top one; what that yields is either handed out as a
 * file or pushed as a deeper listing. The local-folder listing reads its directory once, on the
 * first MoveNext, and from then on creates a file or a child listing per entry as it is asked for.
 * The factory function at the end joins a requested path to a fixed folder and starts such a
 * listing.
 */
#include "vfs/VFS.Enumerators.h"

#include <algorithm>

#include "framework/InterfaceFactory.h"
#include "platform/PathCase.h"

namespace {

// Deeper nests than this are not descended into: an enumerator that keeps yielding
// sub-listings (a loop in a mounted source) cannot grow the walk without bound.
constexpr size_t kMaxWalkDepth = 4096;

}  // namespace

// ---- TVFSCustomFileSystemEnumerator -------------------------------------------------

TVFSCustomFileSystemEnumerator::TVFSCustomFileSystemEnumerator(const IPtr<IInterface>& StartElement) {
  if (StartElement) FEnumeratorStack.push_back(StartElement);
}

bool TVFSCustomFileSystemEnumerator::MoveNext() {
  while (!FEnumeratorStack.empty()) {
    FItem = nullptr;
    IPtr<IInterface> top = FEnumeratorStack.back();
    IPtr<IInterface> current;
    bool advanced = false;
    if (IPtr<IVFSPathContentEnumerator> listing = Supports<IVFSPathContentEnumerator>(top)) {
      if (listing->MoveNext()) {
        current = listing->GetCurrent();
        advanced = true;
      }
    } else if (Supports<IVFSFile>(top)) {
      // A start element that is a file is popped before it is handed out, so it comes exactly
      // once.
      current = top;
      FEnumeratorStack.pop_back();
      advanced = true;
    }
    if (!advanced) {
      FEnumeratorStack.pop_back();
      continue;
    }
    if (Supports<IVFSPathContentEnumerator>(current)) {
      // The parent stays below on the stack and remembers its own position, so it resumes once the
      // child is used up. At the depth limit the child is dropped and the parent goes on.
      if (FEnumeratorStack.size() < kMaxWalkDepth) FEnumeratorStack.push_back(current);
      continue;
    }
    // A listing may advance to a nil item, for example when a file object could not be had; such
    // an item fails this test and the loop goes on.
    if (IPtr<IVFSFile> file = Supports<IVFSFile>(current)) {
      FItem = file;
      return true;
    }
  }
  FItem = nullptr;
  return false;
}

// ---- TVFSFileSystemPathContentEnumerator --------------------------------------------

TVFSFileSystemPathContentEnumerator::TVFSFileSystemPathContentEnumerator(const std::string& APath,
                                                                         const std::string& APattern,
                                                                         const std::string& ASubPattern,
                                                                         TVirtualFileSystemEnumerationOptions AOptions)
    : TVFSCustomPathContentEnumerator(APath, APattern, AOptions) {
  if (ASubPattern != APattern) FSubPattern = ASubPattern;
  GetInterfaceFactory()->TryCreateInterface(FVFS);
}

void TVFSFileSystemPathContentEnumerator::BuildList() {
  // Set before any early return: an index of 0 tells MoveNext that the folder was read, so one
  // that fails is not read again.
  FFileIndex = 0;
  FFiles.clear();
  std::string folder;
  if (FPath.empty() || !PathCase::ToNativePath(FPath, folder)) return;
  folder = PathCase::ResolveCase(folder);
  std::vector<PathCase::TDirEntry> entries;
  if (!PathCase::ListDirectory(folder, entries)) return;
  std::string prefix = folder.back() == '/' ? folder : folder + "/";
  bool filterNames = !FSubPattern.empty() && FSubPattern != "*.*";
  for (const PathCase::TDirEntry& e : entries) {
    if (!e.IsRegular || !PathCase::MatchesFileSpec(e.Name, FPattern)) continue;
    if (filterNames && !PathCase::MatchesFileSpec(e.Name, FSubPattern)) continue;
    FFiles.push_back(prefix + e.Name);
  }
  // Folders go in after the files and without a pattern test, since a folder of any name may hold
  // matching files. The trailing '/' is what MoveNext tells them by.
  if (FOptions.Contains(vfseoRecursive)) {
    for (const PathCase::TDirEntry& e : entries)
      if (e.IsDirectory && !e.IsSymlink) FFiles.push_back(prefix + e.Name + "/");
  }
}

bool TVFSFileSystemPathContentEnumerator::MoveNext() {
  FItem = nullptr;
  if (FFileIndex < 0) BuildList();
  while (size_t(FFileIndex) < FFiles.size()) {
    const std::string entry = FFiles[size_t(FFileIndex++)];
    if (entry.back() != '/') {
      IPtr<IVFSFile> file;
      if (FVFS && FVFS->GetFile(entry, nullptr, file)) FItem = IPtr<IInterface>(ToIInterface(file.get()));
      return true;
    }
    if (FOptions.Contains(vfseoRecursive)) {
      FItem = IPtr<IInterface>(static_cast<IInterface*>(
          New<TVFSFileSystemPathContentEnumerator>(entry, FPattern, FSubPattern, FOptions)));
      return true;
    }
  }
  return false;
}

// ---- FileSystemEnumerator -----------------------------------------------------------

namespace {

// True when a '/'-separated path has a ".." segment.
bool HasParentSegment(const std::string& path) {
  // Whole segments are compared: "a/../b" is caught, "a..b" is not.
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    if (path.compare(pos, end - pos, "..") == 0) return true;
    pos = end + 1;
  }
  return false;
}

}  // namespace

IPtr<IVFSPathContentEnumeratorFactory> FileSystemEnumerator(const std::string& Path, const std::string& Pattern,
                                                            TVirtualFileSystemEnumerationOptions Options) {
  auto create = [Path, Pattern, Options](const std::string& P, const std::string& Q,
                                         TVirtualFileSystemEnumerationOptions O) -> IPtr<IVFSPathContentEnumerator> {
    // P is relative to the folder: its leading separators go, and a P that climbs out of
    // the folder gets an empty folder name, which lists nothing.
    std::string sub = P;
    // Done before the segment test, so that "..\x" is seen as "../x".
    std::replace(sub.begin(), sub.end(), '\\', '/');
    // With nothing but separators find_first_not_of gives npos, and the min turns that into
    // erasing the whole text: "//" becomes empty and lists the folder itself.
    sub.erase(0, std::min(sub.size(), sub.find_first_not_of('/')));
    std::string folder;
    if (!HasParentSegment(sub)) {
      folder = Path;
      if (!sub.empty()) {
        if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
        folder += sub;
      }
    }
    return IPtr<IVFSPathContentEnumerator>(New<TVFSFileSystemPathContentEnumerator>(folder, Pattern, Q, Options * O));
  };
  return IPtr<IVFSPathContentEnumeratorFactory>(New<TVFSPathContentEnumeratorFactory>(create));
}
