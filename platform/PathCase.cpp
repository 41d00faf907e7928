/*
 * Compares, matches and looks up file names without regard to letter case on a file system that
 * does regard it. FoldCase is the base: SameText, StartsText and CompareNames compare its results,
 * ListDirectory sorts with CompareNames, and ResolveCase walks a path segment by segment, listing
 * a folder only where the segment as written is not found. EntryKind resolves the path before it
 * asks for the type. Mask matching goes to fnmatch instead, so its idea of letter case follows the
 * process locale. No state is kept between calls, so a resolved path holds only until the disk
 * changes.
 */
#include "platform/PathCase.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace PathCase {

namespace {

// Small letter of a two-byte code point (U+0080..U+07FF); the same code point when it
// has none in the folded blocks.
uint32_t FoldTwoByte(uint32_t c) {
  // Capitals here lie 0x20 below their small letters: 0xC4 gives 0xE4. 0xD7 is the multiplication
  // sign, not a letter.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  // Capitals are the even code points here, each followed by its small letter. 0x130 stays out
  // because its plain small letter is the one-byte 'i', which would change the length.
  if (c >= 0x100 && c <= 0x137 && c != 0x130 && (c & 1) == 0) return c + 1;
  // The parity turns round in this stretch: capitals are odd, so 0x139 gives 0x13A.
  if (c >= 0x139 && c <= 0x148 && (c & 1) == 1) return c + 1;
  if (c >= 0x14A && c <= 0x177 && (c & 1) == 0) return c + 1;
  if (c == 0x178) return 0xFF;
  if (c >= 0x179 && c <= 0x17E && (c & 1) == 1) return c + 1;
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 0x25;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 0x3F;
  // 0x3A2 is an unassigned gap among the Greek capitals.
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  return c;
}

}  // namespace

std::string FoldCase(std::string_view text) {
  std::string r(text);
  for (size_t i = 0; i < r.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(r[i]);
    if (b >= 'A' && b <= 'Z') {
      r[i] = char(b + 32);
    } else if ((b & 0xE0) == 0xC0 && i + 1 < r.size() && (static_cast<unsigned char>(r[i + 1]) & 0xC0) == 0x80) {
      // Example: the bytes C3 84 give 0xC4, which folds to 0xE4 and goes back as C3 A4.
      uint32_t c = (uint32_t(b & 0x1F) << 6) | (static_cast<unsigned char>(r[i + 1]) & 0x3F);
      // Lead bytes C0 and C1 give values below 0x80, which is not valid UTF-8, so those pairs stay
      // as they are.
      if (c >= 0x80) {
        uint32_t f = FoldTwoByte(c);
        r[i] = char(0xC0 | (f >> 6));
        r[i + 1] = char(0x80 | (f & 0x3F));
      }
      ++i;
    }
  }
  return r;
}

bool SameText(std::string_view a, std::string_view b) {
  // Folding keeps the byte length, so texts of different length can be told apart without folding
  // them.
  return a.size() == b.size() && FoldCase(a) == FoldCase(b);
}

bool StartsText(std::string_view prefix, std::string_view text) {
  if (prefix.size() > text.size()) return false;
  return FoldCase(text.substr(0, prefix.size())) == FoldCase(prefix);
}

int CompareNames(std::string_view a, std::string_view b) {
  int c = FoldCase(a).compare(FoldCase(b));
  // Names that differ only in case still get a fixed order, so the first match ResolveCase finds
  // does not depend on the order readdir returns.
  if (c == 0) c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool MatchesMask(std::string_view name, std::string_view mask) {
  std::string n(name), m(mask);
  // fnmatch takes C strings and would see only the part before a NUL byte.
  if (n.find('\0') != std::string::npos || m.find('\0') != std::string::npos) return false;
  return fnmatch(m.c_str(), n.c_str(), FNM_CASEFOLD | FNM_NOESCAPE) == 0;
}

bool MatchesFileSpec(std::string_view name, std::string_view pattern) {
  if (pattern == "*" || pattern == "*.*") return name.find('\0') == std::string_view::npos;
  // '[' stands for itself: the bracket expression "[[]" matches exactly it.
  std::string m;
  for (char c : pattern) {
    if (c == '[')
      m += "[[]";
    else
      m += c;
  }
  return MatchesMask(name, m);
}

bool ListDirectory(const std::string& folder, std::vector<TDirEntry>& entries) {
  entries.clear();
  if (folder.find('\0') != std::string::npos) return false;
  std::string dirName = folder.empty() ? std::string(".") : folder;
  DIR* d = opendir(dirName.c_str());
  if (!d) return false;
  std::string prefix = dirName;
  if (prefix.back() != '/') prefix += '/';
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    TDirEntry entry;
    entry.Name = e->d_name;
    // The entry's type comes with it on most file systems; only links and unknown types
    // cost a stat.
    if (e->d_type == DT_DIR || e->d_type == DT_REG || (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN)) {
      entry.IsDirectory = e->d_type == DT_DIR;
      entry.IsRegular = e->d_type == DT_REG;
      entries.push_back(std::move(entry));
      continue;
    }
    std::string full = prefix + entry.Name;
    struct stat st {};
    if (lstat(full.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      entry.IsSymlink = true;
      // A link whose target cannot be reached stays in the list with IsSymlink set and both type
      // flags false.
      if (stat(full.c_str(), &st) != 0) st = {};
    } else if (lstat(full.c_str(), &st) != 0) {
      st = {};
    }
    entry.IsDirectory = S_ISDIR(st.st_mode);
    entry.IsRegular = S_ISREG(st.st_mode);
    entries.push_back(std::move(entry));
  }
  closedir(d);
  std::sort(entries.begin(), entries.end(),
            [](const TDirEntry& a, const TDirEntry& b) { return CompareNames(a.Name, b.Name) < 0; });
  return true;
}

std::string ResolveCase(const std::string& path) {
  struct stat st {};
  if (path.empty() || path.find('\0') != std::string::npos) return path;
  // lstat does not follow the last link, so a dangling link counts as existing as written.
  if (lstat(path.c_str(), &st) == 0) return path;
  std::string current;
  size_t pos = 0;
  if (path[0] == '/') {
    current = "/";
    pos = 1;
  }
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    std::string segment = path.substr(pos, next - pos);
    // A path that ends in '/' yields one last empty segment, which is taken as it stands, so the
    // slash survives.
    bool last = next == path.size();
    std::string candidate = current + segment;
    if (segment.empty() || segment == "." || segment == ".." || lstat(candidate.c_str(), &st) == 0) {
      current = candidate;
    } else {
      std::vector<TDirEntry> entries;
      const TDirEntry* match = nullptr;
      // Linux file systems limit a name to 255 bytes. For a relative path current is still empty
      // at the first segment, which lists the current folder.
      if (segment.size() <= 255 && ListDirectory(current, entries)) {
        for (const TDirEntry& e : entries) {
          if (SameText(e.Name, segment)) {
            match = &e;
            break;
          }
        }
      }
      if (!match) return path;
      // Example: with docs/ReadMe.txt on disk, "Docs/readme.TXT" becomes "docs", then
      // "docs/ReadMe.txt"; later segments are looked up below the corrected ones.
      current += match->Name;
    }
    if (last) break;
    current += '/';
    pos = next + 1;
  }
  return current;
}

bool ToNativePath(std::string_view name, std::string& native) {
  native.clear();
  if (name.empty() || name.find('\0') != std::string_view::npos) return false;
  if (name.size() >= 2 && name[0] == '\\' && name[1] == '\\') return false;
  auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  // "C:" and "C:\x" are refused, but "a:b" passes, since ':' is an ordinary character in a local
  // name.
  if (name.size() >= 2 && isLetter(name[0]) && name[1] == ':' &&
      (name.size() == 2 || name[2] == '\\' || name[2] == '/'))
    return false;
  native.assign(name);
  std::replace(native.begin(), native.end(), '\\', '/');
  return true;
}

TEntryKind EntryKind(const std::string& nativePath) {
  if (nativePath.empty() || nativePath.find('\0') != std::string::npos) return TEntryKind::None;
  struct stat st {};
  // stat follows links, so a link to a folder is a Directory and a dangling link is None.
  if (stat(ResolveCase(nativePath).c_str(), &st) != 0) return TEntryKind::None;
  if (S_ISREG(st.st_mode)) return TEntryKind::File;
  if (S_ISDIR(st.st_mode)) return TEntryKind::Directory;
  return TEntryKind::Other;
}

}  // namespace PathCase
