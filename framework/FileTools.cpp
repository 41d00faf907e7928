/*
 * Takes file names apart, builds and shortens them, searches files, walks and deletes folders, and
 * reads and sets file times on a POSIX system. Names may use '/' or '\' and differ in letter case
 * from what is on disk, so PathCase first turns them into local names before the file system is
 * asked. The pure text helpers do not touch the disk. Folder walks come in pairs: a public
 * function converts the name and splits the mask list, and a private recursive one does the work
 * on local names.
 */
#include "framework/FileTools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <unordered_set>

#include "framework/InterfacedLists.h"
#include "framework/StringTools.h"
#include "platform/PathCase.h"

namespace fs = std::filesystem;

namespace {

bool IsSep(char c) { return c == '/' || c == '\\'; }

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool HasWildcards(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// Character counts and cuts of UTF-8 text (a continuation byte belongs to the character
// before it).
size_t CharCount(const std::string& s) {
  size_t n = 0;
  // Only bytes that start a character are counted: "Bär" has four bytes in UTF-8 but counts as 3.
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string FirstChars(const std::string& s, int64_t count) {
  if (count <= 0) return std::string();
  size_t i = 0;
  int64_t seen = 0;
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // The cut waits for the start of the next character, so the last one kept retains its
      // continuation bytes: the first 2 characters of "Bär" are three bytes.
      if (seen == count) break;
      ++seen;
    }
  }
  return s.substr(0, i);
}

// Drops the last count characters.
std::string DropLastChars(const std::string& s, size_t count) {
  size_t n = CharCount(s);
  return FirstChars(s, int64_t(n > count ? n - count : 0));
}

std::string LastChars(const std::string& s, size_t count) {
  size_t n = CharCount(s);
  std::string head = FirstChars(s, int64_t(n > count ? n - count : 0));
  return s.substr(head.size());
}

// The folder part with its trailing separator, and the name after it.
size_t NameStart(const std::string& s) {
  // The index is tested before it is decremented, which keeps the unsigned value from wrapping
  // below 0. Without a separator the whole text is the name.
  for (size_t i = s.size(); i-- > 0;)
    if (IsSep(s[i])) return i + 1;
  return 0;
}
std::string FolderPart(const std::string& s) { return s.substr(0, NameStart(s)); }
std::string NamePart(const std::string& s) { return s.substr(NameStart(s)); }

// The extension of the name part, with its dot; '' when it has none.
std::string ExtPart(const std::string& s) {
  // The folder is cut off first so that a dot in a folder name is not taken for an extension:
  // "a.b/c" has none.
  std::string name = NamePart(s);
  size_t dot = FileExtensionDot(name);
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string WithoutExt(const std::string& s) { return s.substr(0, s.size() - ExtPart(s).size()); }

// A drive letter with its colon, or "\\server\share" of a UNC name; '' otherwise.
std::string ExtractFileDrive(const std::string& s) {
  if (s.size() >= 2 && IsLetter(s[0]) && s[1] == ':') return s.substr(0, 2);
  // The server and share together act as the drive: "\\srv\data\x.png" gives "\\srv\data". A name
  // that ends before or within the share is returned whole.
  if (s.size() >= 2 && s[0] == '\\' && s[1] == '\\') {
    size_t server = s.find_first_of("\\/", 2);
    if (server == std::string::npos) return s;
    size_t share = s.find_first_of("\\/", server + 1);
    return share == std::string::npos ? s : s.substr(0, share);
  }
  return std::string();
}

// An empty text becomes "/", the root. Callers for whom empty means "no folder" need
// IncludeTrailingDelimiterIfNotEmpty; SearchFileInPaths uses the "/" as the drive of a folder
// without one.
std::string IncludeTrailingSep(const std::string& s) {
  if (!s.empty() && IsSep(s.back())) return s;
  return s + '/';
}

// The counter with at least four digits.
std::string FormatCounter(int64_t counter) {
  // The sign is set apart so that the zeros go between it and the digits: 7 gives "0007", -7 gives
  // "-0007", and 12345 stays as it is.
  std::string digits = std::to_string(counter < 0 ? -counter : counter);
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return counter < 0 ? "-" + digits : digits;
}

bool AllDigits(const std::string& s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

// The local name of a name from outside, with every segment resolved by case.
bool LocalName(const std::string& name, std::string& local) {
  if (!PathCase::ToNativePath(name, local)) return false;
  local = PathCase::ResolveCase(local);
  return true;
}

// As LocalName, for a name that may not exist yet: its folder is resolved by case, its
// own segment kept as written.
bool LocalNameForCreate(const std::string& name, std::string& local) {
  if (!PathCase::ToNativePath(name, local)) return false;
  // With a folder "out" on disk, "Out/New.txt" is meant to become "out/New.txt". A bare name has
  // no folder to resolve and is left as converted.
  size_t start = NameStart(local);
  if (start == 0) return true;
  std::string folder = local.substr(0, start - 1);
  if (folder.empty()) return true;  // in the root
  local = PathCase::ResolveCase(folder) + "/" + local.substr(start);
  return true;
}

// The first regular file that Name names (exactly, or by the wildcards of its last
// segment, in listing order).
bool FindFirstFile(const std::string& name, std::string& found, struct stat& st) {
  std::string local;
  if (!LocalName(name, local)) return false;
  // The exact name is tried before any wildcard, so a file that really has a '*' in its name is
  // found as itself.
  if (stat(local.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    found = local;
    return true;
  }
  std::string pattern = NamePart(local);
  if (!HasWildcards(pattern)) return false;
  std::string folder = FolderPart(local);
  std::vector<PathCase::TDirEntry> entries;
  if (!PathCase::ListDirectory(folder, entries)) return false;
  for (const PathCase::TDirEntry& e : entries) {
    if (!e.IsRegular || !PathCase::MatchesFileSpec(e.Name, pattern)) continue;
    // The listing already says regular, but stat has to fill st for the caller, and the file may
    // have gone since the folder was read.
    if (stat((folder + e.Name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      found = folder + e.Name;
      return true;
    }
  }
  return false;
}

bool IsLocalDirectory(const std::string& name) {
  std::string local;
  return PathCase::ToNativePath(name, local) && PathCase::EntryKind(local) == PathCase::TEntryKind::Directory;
}

// The lines of a mask list.
std::vector<std::string> MaskLines(const std::string& mask) {
  std::vector<std::string> lines;
  int32_t n = CountLines(mask);
  for (int32_t i = 0; i < n; ++i) lines.push_back(GetLine(mask, i));
  return lines;
}

// One matching mask is enough, and an empty list matches nothing. Deletion compares with
// MatchesFileSpec, scanning and folder listing with MatchesMask, so the same mask text need not
// select the same names in both.
bool MatchesMaskList(const std::string& name, const std::vector<std::string>& masks, bool withSets) {
  for (const std::string& m : masks)
    if (withSets ? PathCase::MatchesMask(name, m) : PathCase::MatchesFileSpec(name, m)) return true;
  return false;
}

constexpr int64_t kFileTimeUnixEpoch = 116444736000000000LL;  // 1970-01-01 in 100 ns since 1601
constexpr double kUnixEpochDays = 25569.0;                     // 1970-01-01 as a date-time

// Anything finer than 100 ns is cut off: 1 s and 250 ns after the Unix epoch give
// 116444736010000002.
int64_t TimespecToFileTime(int64_t sec, int64_t nsec) { return sec * 10000000LL + nsec / 100 + kFileTimeUnixEpoch; }

// The date-times a file time is set from: 0001-01-01 to 9999-12-31. Anything else (not
// a number, or far beyond what time_t counts) would turn into an arbitrary time.
bool IsSettableDateTime(TDateTime dt) { return std::isfinite(dt) && dt >= -693593.0 && dt < 2958466.0; }

timespec DateTimeToTimespec(TDateTime dt) {
  double seconds = (dt - kUnixEpochDays) * 86400.0;
  // Rounding down rather than towards zero keeps the nanoseconds positive before 1970: -0.25 s
  // becomes second -1 plus 750000000 ns.
  double whole = std::floor(seconds);
  timespec ts{};
  ts.tv_sec = time_t(whole);
  ts.tv_nsec = long(std::llround((seconds - whole) * 1e9));
  // Rounding can yield a full 1000000000 ns, which futimens refuses, so it is carried into the
  // seconds.
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

// Opens a file without blocking on special files; -1 for anything but a regular file.
int OpenRegularFile(const std::string& name, int flags) {
  std::string local;
  if (!LocalName(name, local)) return -1;
  // Without O_NONBLOCK, opening a FIFO could wait for its other end. The kind is then checked on
  // the open descriptor, so it belongs to the very file the caller gets and must close.
  int fd = open(local.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Deletes the matching files of dir (and with recursive those below); removeThis removes
// the emptied folder itself too.
bool ScanDirForDelete(const std::string& dir, const std::vector<std::string>& masks, bool recursive,
                      bool removeSubDirs, bool deleteWriteProtected, bool removeThis) {
  bool deleteResult = true;
  std::vector<PathCase::TDirEntry> entries;
  PathCase::ListDirectory(dir, entries);
  std::string prefix = IncludeTrailingSep(dir);
  if (recursive) {
    // Subfolders go first, since a folder can only be removed once it is empty. The recursive call
    // stands left of the && so that it still runs after an earlier failure. Links to folders are
    // not entered, which keeps the deletion inside the tree.
    for (const PathCase::TDirEntry& e : entries)
      if (e.IsDirectory && !e.IsSymlink)
        deleteResult =
            ScanDirForDelete(prefix + e.Name, masks, recursive, removeSubDirs, deleteWriteProtected, removeSubDirs) &&
            deleteResult;
  }
  for (const PathCase::TDirEntry& e : entries) {
    // A link to a folder passes this test and is handled like a file: unlink removes the link and
    // leaves its target.
    if (e.IsDirectory && !e.IsSymlink) continue;
    if (!MatchesMaskList(e.Name, masks, false)) continue;
    std::string full = prefix + e.Name;
    struct stat st {};
    if (lstat(full.c_str(), &st) != 0) {
      deleteResult = false;
      continue;
    }
    // Read-only means that no write bit is set for owner, group or others. Links are exempt
    // because chmod would change their target.
    bool readOnly = !S_ISLNK(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    if (readOnly) {
      // A skipped file does not count as a failure by itself, but it stays in the folder and makes
      // a later rmdir of that folder fail.
      if (!deleteWriteProtected) continue;
      // Only the owner's write bit is added: 0444 becomes 0644.
      chmod(full.c_str(), (st.st_mode & 07777) | S_IWUSR);
    }
    deleteResult = (unlink(full.c_str()) == 0) && deleteResult;
  }
  if (removeThis) deleteResult = (rmdir(dir.c_str()) == 0) && deleteResult;
  return deleteResult;
}

// False means that the callback asked to stop, and it ends the walk on all levels. A folder that
// cannot be listed returns true, so the walk goes on with its neighbours.
bool ScanDirectoryIn(const std::string& dir, const std::vector<std::string>& masks, bool recursive,
                     const IScanDirectoryCb& callback) {
  std::vector<PathCase::TDirEntry> entries;
  if (!PathCase::ListDirectory(dir, entries)) return true;
  std::string prefix = IncludeTrailingSep(dir);
  for (const PathCase::TDirEntry& e : entries) {
    if (e.IsDirectory) {
      // Links to folders are not followed, since one pointing upwards would make the walk circle.
      // Folders starting with a dot are left out, while files starting with a dot are still
      // reported.
      if (recursive && !e.IsSymlink && e.Name[0] != '.')
        if (!ScanDirectoryIn(prefix + e.Name, masks, recursive, callback)) return false;
    } else if (e.IsRegular && MatchesMaskList(e.Name, masks, true)) {
      if (callback && !callback(prefix + e.Name)) return false;
    }
  }
  return true;
}

void ListFoldersIn(const std::string& dir, const std::vector<std::string>& masks, bool everyFolder, bool recursive,
                   TStringList& result) {
  std::vector<PathCase::TDirEntry> entries;
  if (!PathCase::ListDirectory(dir, entries)) return;
  std::string prefix = IncludeTrailingSep(dir);
  for (const PathCase::TDirEntry& e : entries) {
    if (!e.IsDirectory || e.Name[0] == '.') continue;
    // A folder is added before its subfolders, with a trailing "/". One that fails the masks is
    // still searched below, and a link to a folder is listed but not entered.
    if (everyFolder || MatchesMaskList(e.Name, masks, true)) result.Add(prefix + e.Name + "/");
    if (recursive && !e.IsSymlink) ListFoldersIn(prefix + e.Name, masks, everyFolder, recursive, result);
  }
}

}  // namespace

// ---- TIFilenameContainer ------------------------------------------------------------

TIFilenameContainer::TIFilenameContainer(const std::string& FileNames) { FFiles.SetText(FileNames); }

IPtr<IStringList> TIFilenameContainer::GetAllFilenames() {
  IPtr<IStringList> list(New<TInterfacedStringList>());
  for (int32_t i = 0; i < FFiles.GetCount(); ++i) list->Add(FFiles.Get(i));
  return list;
}

bool TIFilenameContainer::ChangeFilename(const std::string& OldFilename, const std::string& NewFilename) {
  bool found = false;
  for (int32_t i = 0; i < FFiles.GetCount(); ++i) {
    // Every exact occurrence is replaced. The result tells whether NewFilename is in the list
    // afterwards, so it is also true when the name was there before and OldFilename was not.
    if (FFiles.Get(i) == OldFilename) FFiles.Put(i, NewFilename);
    if (FFiles.Get(i) == NewFilename) found = true;
  }
  return found;
}

// ---- Name tools ---------------------------------------------------------------------

size_t FileExtensionDot(std::string_view Name) {
  const size_t dot = Name.rfind('.');
  // A last dot preceded by nothing but dots starts no extension: ".profile" and ".." have none,
  // while "a.txt" gives 1 and "a." gives its final dot.
  if (dot == std::string_view::npos || Name.find_first_not_of('.') >= dot) return std::string_view::npos;
  return dot;
}

std::string IncludeTrailingDelimiterIfNotEmpty(const std::string& Path) {
  return Path.empty() ? Path : IncludeTrailingSep(Path);
}

std::string CombinePath(const std::vector<std::string>& Parts) {
  if (Parts.empty()) return std::string();
  std::string result = Parts[0];
  // A separator is added only where the text so far lacks one. An empty first part makes the
  // result start at the root: "" and "b" give "/b".
  for (size_t i = 1; i < Parts.size(); ++i) result = IncludeTrailingSep(result) + Parts[i];
  return result;
}

std::string RemoveDoubleBackslashes(const std::string& Text) {
  std::string result;
  result.reserve(Text.size());
  for (char c : Text) {
    // The first separator of a run survives, whichever kind it is. The double start of a UNC name
    // shrinks too, and SearchFileInPaths puts it back.
    if (IsSep(c) && !result.empty() && IsSep(result.back())) continue;
    result += c;
  }
  return result;
}

std::string ExcludeDriveAndLeadingBackslashes(const std::string& Text) {
  std::string rest = Text.substr(ExtractFileDrive(Text).size());
  size_t i = 0;
  while (i < rest.size() && IsSep(rest[i])) ++i;
  return rest.substr(i);
}

std::string ShortenFileName(const std::string& FileName, int32_t MaxLen, bool NoExtension) {
  std::string folder = FolderPart(FileName);
  std::string name = NamePart(FileName);
  std::string ext = NoExtension ? std::string() : ExtPart(name);
  std::string stem = name.substr(0, name.size() - ext.size());
  // The limit covers name and extension, not the folder, and is compared as signed so that a
  // negative MaxLen works. With 8, "a/picture.png" becomes "a/pict.png"; a limit no longer than
  // the extension leaves only the extension.
  if (int64_t(MaxLen) >= int64_t(CharCount(stem) + CharCount(ext))) return FileName;
  stem = FirstChars(stem, int64_t(MaxLen) - int64_t(CharCount(ext)));
  return folder + stem + ext;
}

std::string ShortenFileNameToLevel(const std::string& Name, int32_t Level) {
  static const int32_t limits[] = {11, 64, 30};
  // A level outside 0 to 2 is treated like level 1.
  int32_t limit = (Level >= 0 && Level <= 2) ? limits[Level] : limits[1];
  return ShortenFileName(Name, limit, false);
}

std::string ShortenToISOFileName(const std::string& FileName, bool ShortenFolders, int32_t Level) {
  std::string folder = FolderPart(FileName);
  std::string name = ShortenFileNameToLevel(NamePart(FileName), Level);
  if (!ShortenFolders) return folder + name;
  std::string drive = ExtractFileDrive(folder);
  std::string rest = folder.substr(drive.size());
  // The drive keeps a trailing separator; a rooted name keeps its root.
  std::string prefix = drive;
  if (!drive.empty() || (!rest.empty() && IsSep(rest[0]))) prefix += '/';
  std::string folders;
  size_t pos = 0;
  while (pos < rest.size()) {
    size_t end = pos;
    while (end < rest.size() && !IsSep(rest[end])) ++end;
    // Each folder segment is shortened on its own, as if it were a file name with an extension.
    // Empty segments from doubled separators vanish, and '/' replaces whatever separator stood
    // there.
    if (end > pos) folders += ShortenFileNameToLevel(rest.substr(pos, end - pos), Level) + "/";
    pos = end + 1;
  }
  return prefix + folders + name;
}

// ---- Existence and size -------------------------------------------------------------

bool IsExistingFile(const std::string& Name) {
  std::string found;
  struct stat st {};
  return FindFirstFile(Name, found, st);
}

int64_t GetFileSizeByName(const std::string& Path) {
  std::string found;
  struct stat st {};
  if (!FindFirstFile(Path, found, st)) return -1;
  return int64_t(st.st_size);
}

namespace {

// Creates a new, empty file: 0, or the error that kept it from being created.
int CreateEmptyFile(const std::string& FileName) {
  std::string local;
  // A name that ends in a separator names no file and is refused before open.
  if (!LocalNameForCreate(FileName, local) || NamePart(local).empty()) return EINVAL;
  // O_EXCL makes the test and the creation one step: of two processes wanting the same name only
  // one succeeds, and the other gets EEXIST. FindFreeNumberedFileName relies on this to reserve
  // names.
  int fd = open(local.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

}  // namespace

bool TryCreateEmptyFile(const std::string& FileName, bool& FolderReadOnly) {
  int error = CreateEmptyFile(FileName);
  // An existing file or a missing folder also fails, but leaves this flag false.
  FolderReadOnly = error == EACCES || error == EPERM || error == EROFS;
  return error == 0;
}

// ---- Numbered names -----------------------------------------------------------------

std::string FindFreeNumberedFileName(const std::string& FileName, bool Reserve, int32_t MaxLength) {
  std::string base = WithoutExt(FileName);
  // Four characters are set aside for the digits; the extension is not part of MaxLength.
  // Shortening comes before the digits are looked for, so with 8 "picture0007.png" becomes "pict"
  // and counting starts at 0.
  if (MaxLength != 0) base = ShortenFileName(base, MaxLength - 4, true);
  int64_t counter = 0;
  std::string tail = LastChars(base, 4);
  // A number at the end is where the search starts, and it is tried itself first: "img0007.png"
  // begins with "img0007.png". Five characters, folder included, are needed so that something
  // remains in front; a bare "0007.png" leads to "00070000.png".
  if (CharCount(base) >= 5 && tail.size() == 4 && AllDigits(tail)) {
    counter = std::stoll(tail);
    base = DropLastChars(base, 4);
  }
  std::string ext = ExtPart(FileName);

  // The names taken in the folder, letter case ignored: a case variant of a name is
  // the same file wherever the worker's names come from.
  std::unordered_set<std::string> taken;
  std::string folder;
  // The digits only complete the name so that it can be converted and its folder cut out. Reading
  // the folder once saves asking the disk for every candidate.
  if (PathCase::ToNativePath(base + "0000" + ext, folder)) {
    folder = FolderPart(folder);
    std::vector<PathCase::TDirEntry> entries;
    if (PathCase::ListDirectory(folder.empty() ? std::string() : PathCase::ResolveCase(folder), entries))
      for (const PathCase::TDirEntry& e : entries) taken.insert(PathCase::FoldCase(e.Name));
  }

  // A bound keeps a folder that fills up as fast as it is searched from holding the
  // search forever.
  constexpr int64_t kMaxCandidates = 1000000;
  for (int64_t i = 0; i < kMaxCandidates; ++i, ++counter) {
    std::string candidate = base + FormatCounter(counter) + ext;
    if (taken.count(PathCase::FoldCase(NamePart(candidate)))) continue;
    // Without Reserve the name was merely free when the folder was read. With it, the returned
    // file already exists and is empty.
    if (!Reserve) return candidate;
    int error = CreateEmptyFile(candidate);
    if (error == 0) return candidate;
    // Only a name taken meanwhile lets the search go on; a folder that cannot be
    // written (read-only, missing, full) ends it.
    if (error != EEXIST) return std::string();
  }
  return std::string();
}

std::string NextNumberedFileName(const std::string& FileName, int32_t MaxLength) {
  // Only an existing file has a successor. "img0007.png" gives "img0008.png" and "img.png" gives
  // "img0001.png"; whether the result is taken is not checked.
  if (!IsExistingFile(FileName)) return std::string();
  std::string base = WithoutExt(FileName);
  int32_t counter = 0;
  std::string tail = LastChars(base, 4);
  if (CharCount(base) >= 5 && TryStrToInt(tail, counter))
    base = DropLastChars(base, 4);
  else
    counter = 0;
  // Here the digits are removed before shortening, so the number survives a limit: with 8,
  // "picture0007.png" leads to "pict0008.png".
  if (MaxLength != 0) base = ShortenFileName(base, MaxLength - 4, true);
  return base + FormatCounter(counter + 1) + ExtPart(FileName);
}

// ---- Folder search ------------------------------------------------------------------

namespace {

// The full name of a local name read against base: '.' and '..' applied to the text.
std::string ExpandAgainst(const std::string& name, const std::string& base) {
  std::string local;
  if (!PathCase::ToNativePath(name, local)) return std::string();
  fs::path p(local);
  // A rooted name ignores base. Otherwise "../a.png" against "/data/img" becomes "/data/a.png",
  // before letter case is resolved.
  if (p.is_relative()) p = fs::path(base) / p;
  return PathCase::ResolveCase(p.lexically_normal().string());
}

}  // namespace

bool SearchFileInPaths(const std::string& FileName, const std::string& CurrentDir,
                       const std::vector<std::string>& SearchPaths, uint32_t Options, std::string& FoundName) {
  FoundName.clear();
  // System calls take the name as a C string and would stop at a NUL character, testing a
  // different file from the one named.
  if (FileName.empty() || FileName.find('\0') != std::string::npos) return false;
  std::error_code ec;
  std::string base = fs::current_path(ec).string();
  std::string currentLocal;
  // CurrentDir counts only if it is an existing folder; otherwise the working directory of the
  // process remains the base.
  if (!CurrentDir.empty() && PathCase::ToNativePath(CurrentDir, currentLocal) &&
      PathCase::EntryKind(currentLocal) == PathCase::TEntryKind::Directory)
    base = ExpandAgainst(CurrentDir, base);

  std::string expanded = ExpandAgainst(FileName, base);
  // A direct hit wins over all search paths.
  if (!expanded.empty() && IsExistingFile(expanded)) {
    FoundName = expanded;
    return true;
  }

  bool hasName = !NamePart(FileName).empty();
  // A name ending in a separator has no file part and is searched only when the option allows
  // folders, which must then exist as folders.
  bool searchFolder = !hasName && (Options & sfipSearchFolders) != 0;
  if (SearchPaths.empty() || (!hasName && !searchFolder)) return false;

  std::string normalised = RemoveDoubleBackslashes(FileName);
  // Collapsing separators has cut the UNC start to one backslash, so it is restored. Any other
  // leading separator is dropped, as the name is appended to folders below.
  if (FileName.size() >= 2 && FileName[0] == '\\' && FileName[1] == '\\')
    normalised = "\\" + normalised;
  else if (!normalised.empty() && IsSep(normalised[0]))
    normalised.erase(0, 1);
  std::string bare = searchFolder ? FolderPart(FileName) : NamePart(FileName);
  auto exists = [&](const std::string& candidate, std::string& full) {
    full = ExpandAgainst(candidate, base);
    if (full.empty()) return false;
    return searchFolder ? IsLocalDirectory(full) : IsExistingFile(full);
  };

  for (const std::string& folder : SearchPaths) {
    if (folder.empty()) continue;
    std::string p = IncludeTrailingSep(folder);
    std::string drive = IncludeTrailingSep(ExtractFileDrive(p));
    std::string normalisedDrive = ExtractFileDrive(normalised);
    std::string fromDrive;
    if (normalisedDrive.empty())
      fromDrive = normalised;
    else if (PathCase::SameText(normalisedDrive, ExtractFileDrive(p)))
      fromDrive = ExcludeDriveAndLeadingBackslashes(normalised);
    else
      fromDrive = normalised;
    // For the folder "/data/proj" and the name "img/a.png" the tries are "/data/proj/img/a.png",
    // "/data/proj/a.png", "/img/a.png" and "/a.png". The last entry differs from the third only
    // when the name carries a drive other than the folder's. All tries for one folder come before
    // the next folder, so the order of SearchPaths decides.
    const std::string candidates[] = {p + normalised, p + bare, drive + fromDrive, drive + bare,
                                      drive + ExcludeDriveAndLeadingBackslashes(normalised)};
    for (const std::string& c : candidates) {
      std::string full;
      if (exists(c, full)) {
        FoundName = full;
        return true;
      }
    }
  }
  return false;
}

bool SearchFileInPaths(const std::string& FileName, const std::string& CurrentDir, IStringList* SearchPaths,
                       uint32_t Options, std::string& FoundName) {
  std::vector<std::string> paths;
  // No list means no search paths, which leaves only the direct try.
  if (SearchPaths)
    for (int32_t i = 0; i < SearchPaths->GetCount(); ++i) paths.push_back(SearchPaths->Get(i));
  return SearchFileInPaths(FileName, CurrentDir, paths, Options, FoundName);
}

// ---- Deleting and listing -----------------------------------------------------------

bool DeleteDirectoryRecursive(const std::string& Directory, const std::string& Mask, bool Recursive,
                              bool RemoveSubDirs, bool DeleteWriteProtected) {
  std::string local;
  // A folder that does not exist counts as success, since nothing is left to delete.
  if (!LocalName(Directory, local) || PathCase::EntryKind(local) != PathCase::TEntryKind::Directory) return true;
  // The final false keeps Directory itself, even when it ends up empty.
  return ScanDirForDelete(local, MaskLines(Mask), Recursive, RemoveSubDirs, DeleteWriteProtected, false);
}

bool ScanDirectory(const std::string& Dir, const std::string& Mask, bool Recursive, const IScanDirectoryCb& Callback) {
  std::string local;
  if (!LocalName(Dir, local)) return true;
  return ScanDirectoryIn(local, MaskLines(Mask), Recursive, Callback);
}

std::unique_ptr<TStringList> ListFiles(const std::string& Dir, const std::string& Mask, bool Recursive) {
  auto result = std::make_unique<TStringList>();
  ScanDirectory(Dir, Mask, Recursive, [&](const std::string& name) {
    result->Add(name);
    return true;
  });
  return result;
}

std::unique_ptr<TStringList> ListFolders(const std::string& Dir, const std::string& Mask, bool Recursive) {
  auto result = std::make_unique<TStringList>();
  std::string local;
  if (LocalName(Dir, local)) {
    std::vector<std::string> masks = MaskLines(Mask);
    // With no mask, or just "*.*", names are not tested at all, so folders without a dot in their
    // name are listed too.
    bool everyFolder = masks.empty() || (masks.size() == 1 && masks[0] == "*.*");
    ListFoldersIn(local, masks, everyFolder, Recursive, *result);
  }
  return result;
}

bool DeleteFolderByShell(const std::string& Dir) {
  std::string name = Dir;
  // With a trailing separator, lstat would follow a link to its target instead of seeing the link
  // itself.
  if (!name.empty() && IsSep(name.back())) name.pop_back();
  std::string local;
  if (!LocalName(name, local)) return false;
  std::error_code ec;
  fs::path target = fs::absolute(local, ec);
  if (ec) return false;
  // Normalising first lets the next test also recognise spellings such as "/a/.." as the root,
  // which is refused.
  target = target.lexically_normal();
  if (target == target.root_path()) return false;
  struct stat st {};
  // remove_all reports no error for a missing path, so this test is what makes a missing folder
  // return false.
  if (lstat(local.c_str(), &st) != 0) return false;
  fs::remove_all(local, ec);
  return !ec;
}

// ---- File times ---------------------------------------------------------------------

bool SetFileTimes(const std::string& FileName, TDateTime Created, TDateTime Accessed, TDateTime Modified) {
  (void)Created;
  // A negative time means "leave unchanged". Both values are checked before the file is opened, so
  // one bad value changes neither. Created is accepted but not applied: futimens sets only access
  // and modification time.
  auto settable = [](TDateTime t) { return t < 0 || IsSettableDateTime(t); };
  if (!settable(Accessed) || !settable(Modified)) return false;
  int fd = OpenRegularFile(FileName, O_WRONLY);
  if (fd < 0) return false;
  timespec times[2];
  times[0] = Accessed < 0 ? timespec{0, UTIME_OMIT} : DateTimeToTimespec(Accessed);
  times[1] = Modified < 0 ? timespec{0, UTIME_OMIT} : DateTimeToTimespec(Modified);
  bool ok = futimens(fd, times) == 0;
  close(fd);
  return ok;
}

bool GetFileTimes(const std::string& FileName, TDateTime& Created, TDateTime& Accessed, TDateTime& Modified) {
  int fd = OpenRegularFile(FileName, O_RDONLY);
  if (fd < 0) return false;
  struct statx stx {};
  // The empty path with AT_EMPTY_PATH asks about the open descriptor itself, so the times belong
  // to the file that was checked as regular.
  bool ok = statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &stx) == 0;
  close(fd);
  if (!ok) {
    // A file time of 0 is the start of 1601, which gives -109205 here. When the file cannot be
    // opened at all, the three results keep their old values.
    Created = Accessed = Modified = FileTimeToDateTime(0, false);
    return false;
  }
  auto toDateTime = [](const statx_timestamp& t) {
    return FileTimeToDateTime(TimespecToFileTime(t.tv_sec, t.tv_nsec), false);
  };
  Accessed = toDateTime(stx.stx_atime);
  Modified = toDateTime(stx.stx_mtime);
  // Not every file system records a creation time; the mask tells whether it was delivered.
  // Modified stands in for it and so has to be computed first.
  Created = (stx.stx_mask & STATX_BTIME) ? toDateTime(stx.stx_btime) : Modified;
  return true;
}

TDateTime GetFileCreationTime(const std::string& FileName) {
  TDateTime created = 0, accessed = 0, modified = 0;
  // 0 stands for failure.
  return GetFileTimes(FileName, created, accessed, modified) ? created : 0;
}

TDateTime GetFileModifiedTime(const std::string& FileName) {
  TDateTime created = 0, accessed = 0, modified = 0;
  return GetFileTimes(FileName, created, accessed, modified) ? modified : 0;
}

TDateTime FileTimeToDateTime(int64_t FileTime, bool ToLocal) {
  if (ToLocal) {
    time_t seconds = time_t((FileTime - kFileTimeUnixEpoch) / 10000000LL);
    struct tm local {};
    // The offset is the one in force at that moment, daylight saving included, not today's.
    if (localtime_r(&seconds, &local)) FileTime += int64_t(local.tm_gmtoff) * 10000000LL;
  }
  // A day has 864000000000 steps of 100 ns, so noon on 1970-01-01 gives 25569.5.
  return double(FileTime - kFileTimeUnixEpoch) / 864000000000.0 + kUnixEpochDays;
}
