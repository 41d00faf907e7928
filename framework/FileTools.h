// Routines over local file names shared by the whole worker: a container of file names,
// name shortening, free numbered names for results that must not overwrite anything,
// existence and size tests that ignore folders, a search for a file in a list of folders,
// recursive deletion and listing of folders, and file times.
//
// Names are written with '/'; a '\' in a name that comes from outside is read as a
// separator. Drive-letter ("C:\...") and UNC ("\\server\...") names keep their text rules
// in the name tools but stand for no local file. A segment of a local name that does not
// exist as written is found without regard to case. Listings are in name order (without
// regard to case, then by bytes). Nothing here changes the process's current folder.
//
// A mask list is a text with one mask per line (lines end with CR LF); a name matches the
// list when it matches one of its lines, letter case ignored.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Classes.h"
#include "framework/FileNameInt.h"
#include "framework/InterfaceImp.h"
#include "framework/StringListInt.h"

// Days since 1899-12-30, the time of day as the fraction.
using TDateTime = double;

// The names an object refers to, kept in a plain list. Only the list operations do
// anything: the single name is always empty and no file count is accepted.
class TIFilenameContainer : public TInterfacedObject, public IFilename {
 public:
  TIFilenameContainer() = default;
  // One name per line of FileNames.
  explicit TIFilenameContainer(const std::string& FileNames);
  PWK_QUERY_INTERFACES(TInterfacedObject, IFilename)

  std::string GetFilename() override { return std::string(); }
  void SetFilename(const std::string&) override {}
  // A new list with a copy of the names in order.
  IPtr<IStringList> GetAllFilenames() override;
  // Every entry equal to OldFilename becomes NewFilename; true when afterwards some
  // entry equals NewFilename.
  bool ChangeFilename(const std::string& OldFilename, const std::string& NewFilename) override;
  IPtr<IStringList> GetAllRawFilenames() override { return GetAllFilenames(); }
  std::string GetRawFilename() override { return std::string(); }
  void AddFilename(const std::string& Filename) override { FFiles.Add(Filename); }
  int32_t AcceptedFileCount() override { return 0; }

 protected:
  TStringList FFiles;
};

// Called with each full file name of a scan; false stops the scan.
using IScanDirectoryCb = std::function<bool(const std::string& FileName)>;

// ---- Name tools ---------------------------------------------------------------------

// The position of the dot that starts the extension of the file name Name (without its
// folder): its last dot, unless only dots stand before it. Leading dots belong to the name
// (".hidden" and ".." have no extension, ".hidden.jpg" has ".jpg"); npos when there is none.
size_t FileExtensionDot(std::string_view Name);

// Path with a trailing '/', but '' stays ''.
std::string IncludeTrailingDelimiterIfNotEmpty(const std::string& Path);
// Parts[0], then each further part after a trailing delimiter; '' for no parts.
std::string CombinePath(const std::vector<std::string>& Parts);
// Runs of separators become one (written as the first of the run).
std::string RemoveDoubleBackslashes(const std::string& Text);
// Without the drive part (a drive letter with its colon, or the server and share of a
// UNC name) and without the leading separators that follow.
std::string ExcludeDriveAndLeadingBackslashes(const std::string& Text);
// Cuts the stem of the file name (not its folder) so that stem and extension fit MaxLen
// characters; with NoExtension the whole name is the stem. Unchanged when it fits.
std::string ShortenFileName(const std::string& FileName, int32_t MaxLen, bool NoExtension);
// Levels: 0 = 8 + 3 characters, 1 = 64, 2 = 27 + 3.
std::string ShortenFileNameToLevel(const std::string& Name, int32_t Level);
// The drive part, the folders (each shortened too with ShortenFolders) and the shortened
// file name.
std::string ShortenToISOFileName(const std::string& FileName, bool ShortenFolders, int32_t Level);

// ---- Existence and size -------------------------------------------------------------

// True when Name (with '*' and '?' allowed in its last segment) names a file; folders do
// not count.
bool IsExistingFile(const std::string& Name);
// The size of the file Name names (wildcards as IsExistingFile), or -1; folders give -1.
int64_t GetFileSizeByName(const std::string& Path);
// Creates a new, empty file; an existing name is never taken over. On failure
// FolderReadOnly tells whether the folder refused to be written.
bool TryCreateEmptyFile(const std::string& FileName, bool& FolderReadOnly);

// ---- Numbered names -----------------------------------------------------------------

// The first free name of the form base + counter (at least four digits) + extension,
// counting from the four digits that end the name's stem, else from 0 (photo.jpg gives
// photo0000.jpg). A name is free when no entry of the folder has it, letter case ignored.
// With Reserve the name is claimed by creating an empty file; '' when the folder cannot
// be written (or the search runs out of counters). MaxLength (when not 0) limits the
// stem so that stem and counter fit.
std::string FindFreeNumberedFileName(const std::string& FileName, bool Reserve, int32_t MaxLength = 0);
// '' when FileName does not exist; else the name with the counter at its end raised by
// one (0009 gives 0010; a name without a number gets 0001). MaxLength as above.
std::string NextNumberedFileName(const std::string& FileName, int32_t MaxLength = 0);

// ---- Folder search ------------------------------------------------------------------

// Option bit 0: a FileName that ends with a separator is searched as a folder.
inline constexpr uint32_t sfipSearchFolders = 1;

// Finds FileName: relative to CurrentDir when that folder exists (else to the current
// folder), then in each folder of SearchPaths under several spellings. FoundName is the
// expanded full name ('' when nothing is found). The current folder is only read.
bool SearchFileInPaths(const std::string& FileName, const std::string& CurrentDir,
                       const std::vector<std::string>& SearchPaths, uint32_t Options, std::string& FoundName);
bool SearchFileInPaths(const std::string& FileName, const std::string& CurrentDir, IStringList* SearchPaths,
                       uint32_t Options, std::string& FoundName);

// ---- Deleting and listing -----------------------------------------------------------

// Deletes the files matching Mask (patterns with '*' and '?') in Directory and, with
// Recursive, below it; with RemoveSubDirs the emptied sub-folders go too. Read-only
// files are left unless DeleteWriteProtected. Directory itself stays. True when every
// deletion succeeded (and at once when Directory does not exist). Links are removed,
// never followed.
bool DeleteDirectoryRecursive(const std::string& Directory, const std::string& Mask, bool Recursive,
                              bool RemoveSubDirs, bool DeleteWriteProtected);
// Calls Callback for every file matching Mask (with sets), descending into sub-folders
// not starting with '.' when Recursive; stops at the first false and returns it.
bool ScanDirectory(const std::string& Dir, const std::string& Mask, bool Recursive, const IScanDirectoryCb& Callback);
// Full names of the matching files; a sub-folder's results stand where it is met.
std::unique_ptr<TStringList> ListFiles(const std::string& Dir, const std::string& Mask, bool Recursive);
// Sub-folders (full name with a trailing '/') whose name matches Mask (empty or "*.*":
// every folder); with Recursive every sub-folder is searched and its results follow it.
std::unique_ptr<TStringList> ListFolders(const std::string& Dir, const std::string& Mask, bool Recursive);
// Removes the folder with everything in it. False when it does not exist, cannot be
// removed entirely, or is the root.
bool DeleteFolderByShell(const std::string& Dir);

// ---- File times ---------------------------------------------------------------------

// Times in days, as the system keeps them (UTC). A negative value leaves that time alone;
// the creation time cannot be set on Linux and is ignored. False when the file cannot be
// opened for writing or the times cannot be set; a time that is not a number or lies
// outside the years 1 to 9999 is refused and nothing is changed.
bool SetFileTimes(const std::string& FileName, TDateTime Created, TDateTime Accessed, TDateTime Modified);
// False, outputs untouched, when the file cannot be opened for reading. Where the file
// system keeps no creation time, Created is the modification time.
bool GetFileTimes(const std::string& FileName, TDateTime& Created, TDateTime& Accessed, TDateTime& Modified);
// 0 when the file cannot be read.
TDateTime GetFileCreationTime(const std::string& FileName);
TDateTime GetFileModifiedTime(const std::string& FileName);
// A file time (100-nanosecond units since 1601-01-01 UTC) as a date-time, converted to
// local time first when ToLocal.
TDateTime FileTimeToDateTime(int64_t FileTime, bool ToLocal);
