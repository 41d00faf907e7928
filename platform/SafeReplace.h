// Replacing a user's file by a complete new version. The new bytes go to a temporary file
// in the same folder, which is flushed to disk and renamed over the target only when
// complete: a crash or a failed save never leaves half a file, and the old file stays as
// it was. What the user made of the old file survives the save:
// - a symbolic link stays a link: the name is resolved (through every link) and the new
//   file is written beside the file the link names, which it replaces;
// - the new file gets the old one's permission bits (a 0600 file stays 0600), and its
//   owner and group where the process may set them, when it is put in place (until then
//   it is its writer's, mode 0600); a new file gets 0666 less the umask;
// - a file (FIFO, device) the user may not write is refused (EACCES), as cp refuses it,
//   although its folder would let a new file take its name: its owner made it read-only;
// - a file with more than one name (hard links) stays one file under all its names, and a
//   file the user may write in a folder they may not write is saved: both are written in
//   place. The complete new bytes are written aside first (beside the file, or in the
//   temporary folder when its folder refuses new files), the old bytes are copied to a
//   backup, and the file's new size is reserved, so that a full disk or the file size
//   limit fails before a byte of the file changes; then the new bytes go into the file
//   itself, which is cut to their length and flushed. A failure after that puts the old
//   bytes back from the backup (FailureNote says so, or where the backup was kept when
//   even that failed). The backup sits beside the file; when it cannot be made there (a
//   folder that refuses new files, a full disk), in the user's cache folder
//   (<cache>/Dorneval/backups), which lives on disk; when not there either, in the
//   temporary folder. When no place can hold it the file is not touched, and FailureNote
//   says what failed in each place. A SIGINT, SIGTERM or SIGHUP while the file is written in place stops the writing, the old
//   bytes go back, and then the signal takes its usual course (the process ends by it).
// - a FIFO or a character device is never replaced by a file: the complete new bytes are
//   written into it as a stream, as cp does (opening a FIFO waits for its reader); a socket
//   (ENXIO) or a block device (ENOTSUP) is refused. Such a target has no old bytes to
//   start from (CopyExisting: ESPIPE).
#pragma once

#include <cstdint>
#include <string>

namespace PlatformFiles {

// The file a save of FileName must replace: FileName with every symbolic link of its last
// segment followed (a relative link is read against the link's folder). A name that is no
// link, or does not exist, is returned as it is; a dangling link yields the name it points
// to (the save creates that file). False (errno ELOOP) on a loop of links.
bool ResolveSaveTarget(const std::string& FileName, std::string& Target);

// For callers that write a temporary file by name: a new empty file in the folder of the
// file FileName resolves to (so that it can be renamed over it), or in the temporary folder
// when that folder refuses new files but the file may be written; its name in Temp. False
// (errno set) when it cannot be made.
bool CreateReplacementBeside(const std::string& FileName, std::string& Temp);
// Puts such a file in place: gives Temp the mode and owner of the file FileName resolves
// to (or those of a new file), flushes it to disk and renames it over that file. False
// (errno set, Temp removed) on failure. A target with several names, or a Temp that could
// not be made beside it, is written in place (see above).
bool ReplaceWithFile(const std::string& Temp, const std::string& FileName);
// The same; after a failure of the write in place, Note says what became of the target or
// why the write could not begin (see TSafeReplace::FailureNote), else it is empty.
bool ReplaceWithFile(const std::string& Temp, const std::string& FileName, std::string& Note);

// One replacement in progress. Begin makes the temporary file; the caller writes through
// Fd() (or closes it with CloseFd() and works on TempName() by name); Commit flushes it,
// renames it over the target and reports success; the destructor removes a temporary file
// that was not committed.
class TSafeReplace {
 public:
  TSafeReplace() = default;
  ~TSafeReplace() { Discard(); }
  TSafeReplace(const TSafeReplace&) = delete;
  TSafeReplace& operator=(const TSafeReplace&) = delete;

  // Resolves FileName, creates the temporary file beside the target with the target's mode
  // and owner (see above), and with CopyExisting fills it with the target's bytes (the
  // target must then exist). False (errno set, nothing left behind) on failure.
  bool Begin(const std::string& FileName, bool CopyExisting = false);
  // Fills the temporary file with the target's bytes and rewinds it (what Begin does with
  // CopyExisting). False (errno set) when the target cannot be read.
  bool CopyTarget();
  int Fd() const { return fFd; }
  // Hands the descriptor to the caller, who closes it (Commit then syncs by name).
  int ReleaseFd();
  // Closes the descriptor (routines that reopen the temporary file by name run after this).
  void CloseFd();
  const std::string& TempName() const { return fTemp; }
  // The resolved file that Commit replaces.
  const std::string& Target() const { return fTarget; }
  // Flushes the temporary file to disk and renames it over the target (or writes it into
  // the target, see above). False (errno set, the temporary file removed, the target as it
  // was) on failure.
  bool Commit();
  // After a failed Commit that had begun to write the target in place: what became of it
  // (its old bytes put back, or where they were kept), or why it could not begin (no place
  // for the backup of the old bytes, each place with its cause); empty otherwise.
  const std::string& FailureNote() const { return fNote; }
  // Message followed by FailureNote, when there is one: the error text of a failed Commit.
  std::string WithFailureNote(const std::string& Message) const {
    return fNote.empty() ? Message : Message + " " + fNote;
  }
  // Removes the temporary file; the target stays as it was.
  void Discard();

 private:
  std::string fTarget, fTemp, fNote;
  int fFd = -1;
  bool fAside = false;  // the temporary file lies in the temporary folder, not beside the target
};

// For tests of the in-place road: from now on, writing new bytes into a target in place
// fails with Error once AfterBytes of them are in (Error 0 switches this off); with
// AlsoRestore, putting the old bytes back then fails at once with the same error.
void SimulateInPlaceFault(int Error, int64_t AfterBytes, bool AlsoRestore = false);
// For tests of stop signals: from now on, writing new bytes into a target in place writes a
// byte to NotifyFd once AfterBytes of them are in, and then waits (at most half a minute)
// for a stop signal before it goes on. A NotifyFd of -1 switches this off.
void SimulateInPlacePause(int64_t AfterBytes, int NotifyFd);

// The folder of a file name: "." for a bare name, "/" for a name in the root folder.
std::string FolderOf(const std::string& FileName);

// Every byte of Data written to (read from) the descriptor, across short transfers and
// interrupted calls. False on an error (errno set) or, reading, at an early end of file.
bool WriteAll(int Fd, const void* Data, size_t Size);
bool ReadAll(int Fd, void* Data, size_t Size);

}  // namespace PlatformFiles
