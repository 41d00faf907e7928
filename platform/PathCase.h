// Local file names on Linux as the rest of the worker expects them: names compared
// without regard to case, a path segment that does not exist as written found by a
// case-insensitive match in its folder, folder listings in a fixed order, the two kinds
// of name patterns, and the conversion of an outside name to a local one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace PathCase {

// A simple case fold of UTF-8 text: ASCII, Latin-1, Latin Extended-A, Greek and
// Cyrillic capitals become small letters. Every character keeps its byte length, so
// offsets into the folded text are offsets into the original. Bytes that are not valid
// UTF-8 are copied unchanged.
std::string FoldCase(std::string_view text);
bool SameText(std::string_view a, std::string_view b);
// True when text begins with prefix, compared without regard to case.
bool StartsText(std::string_view prefix, std::string_view text);
// The order of folder listings: without regard to case first, then by bytes.
int CompareNames(std::string_view a, std::string_view b);

// A file mask with '*', '?' and bracketed sets, letter case ignored; a pure pattern
// match ("*.*" needs a dot in the name).
bool MatchesMask(std::string_view name, std::string_view mask);
// A listing pattern with '*' and '?' only ('[' is an ordinary character), letter case
// ignored; "*" and "*.*" match every name, as a folder search does.
bool MatchesFileSpec(std::string_view name, std::string_view pattern);

struct TDirEntry {
  std::string Name;
  bool IsDirectory = false;  // a folder, or a link to one
  bool IsRegular = false;    // a regular file, or a link to one
  bool IsSymlink = false;    // the entry itself is a symbolic link
};
// The entries of a folder ("." and ".." left out) sorted by CompareNames. False (and no
// entries) when the folder cannot be read. An empty folder name lists the current folder.
bool ListDirectory(const std::string& folder, std::vector<TDirEntry>& entries);

// The path as it exists on disk: every segment that does not exist as written is
// replaced by the first entry of its folder (in listing order) that matches it without
// regard to case. When some segment has no match at all, the path comes back unchanged.
std::string ResolveCase(const std::string& path);

// The local file name for a name that comes from outside: '\' becomes '/'. False for a
// name that cannot stand for a local file: empty, containing a NUL byte, or written in
// the drive-letter ("C:\...") or UNC ("\\server\...") forms, which name nothing here.
bool ToNativePath(std::string_view name, std::string& native);

// stat() after case resolution: a regular file, a folder, or nothing.
enum class TEntryKind { None, File, Directory, Other };
TEntryKind EntryKind(const std::string& nativePath);

}  // namespace PathCase
