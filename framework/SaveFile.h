// Saving a user's file whole or not at all.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "framework/Classes.h"
#include "platform/SafeReplace.h"

// A user's file saved whole or not at all. The bytes go to a temporary file beside the
// target (PlatformFiles::TSafeReplace: a symbolic link stays a link, the new file keeps the
// old one's mode and owner), which takes the target's name in Commit only when every write
// and the flush to disk succeeded. A target with several names (hard links), or one the
// user may write in a folder they may not, is written in place from the complete temporary
// file instead, after its new size was reserved. A file the user may not write is refused
// ("... Permission denied", naming the file), as cp refuses it. A save that fails, raises or is abandoned
// leaves the old file byte for byte as it was and no temporary file behind; should writing
// in place fail half-way, the old bytes are put back and the error says so.
class TSaveFile {
 public:
  // Makes the temporary file; with CopyExisting it starts as a copy of the target (edits
  // of an existing file work on the copy). EFCreateError ("Datei "<name>" kann nicht
  // erstellt werden. <cause>") when it cannot be made; EFOpenError when the target to copy
  // cannot be read.
  explicit TSaveFile(const std::string& FileName, bool CopyExisting = false);
  ~TSaveFile();
  TSaveFile(const TSaveFile&) = delete;
  TSaveFile& operator=(const TSaveFile&) = delete;

  // The temporary file as a read-write stream (EStreamError after CloseStream).
  TStream& Stream();
  const std::string& FileName() const { return FFileName; }
  const std::string& TempName() const { return FReplace.TempName(); }
  // Closes the stream (routines that work on the temporary file by name run after this).
  void CloseStream();
  // Closes the file and puts it in place. False (errno set, the old file untouched, the
  // temporary file removed) when a write failed, or the flush or the rename does.
  bool Commit();
  // Commit, raising EFCreateError with the file's name and the cause when it fails.
  void CommitOrRaise();
  void Discard();
  // The system's error (errno) of the first write to the stream that failed, 0 while none
  // did: a short write says only that bytes are missing, this says why (ENOSPC, EFBIG).
  int WriteError() const;
  // Raises EFCreateError for this file and the system error Error (followed by what became
  // of the file when a commit failed while writing it in place).
  [[noreturn]] void RaiseError(int Error) const;
  // For callers that see a save fail only by a flag (the image library's writers): what
  // RaiseError says (the file's name and the system's cause) for the latest save file
  // made on this thread, when it failed for a reason of the system (a write, the flush,
  // the commit, or its making); empty when it did not, or failed for another reason.
  static const std::string& LastFailure();
  // After a failed Commit that had begun to write the file in place: raises as RaiseError
  // does, so that what became of the file reaches the user also where a failure is
  // otherwise only a flag. Does nothing after any other outcome.
  void RaiseIfWrittenInPlace() const;

  // For an edit that reads the old content of FileName before it saves the file: raises
  // EFCreateError ("Datei "<name>" kann nicht erstellt werden. Illegal seek"), as a save
  // with CopyExisting does, when FileName names a FIFO, a device or a socket. Such a file has
  // no old content to start from, and opening a FIFO to read it would wait for a writer.
  // A file the user may not read raises EFOpenError naming it and the cause.
  static void CheckEditable(const std::string& FileName);

  // The whole save: Write fills the stream, then the file is committed. Any failure
  // discards the temporary file and raises: after a failed write, or when the commit
  // fails, EFCreateError naming the file and the cause ("... No space left on device");
  // any other exception of Write passes unchanged.
  static void Save(const std::string& FileName, const std::function<void(TStream&)>& Write,
                   bool CopyExisting = false);

 private:
  class TStreamOnTemp;
  std::string FFileName;
  PlatformFiles::TSafeReplace FReplace;
  std::unique_ptr<TStreamOnTemp> FStream;
  int FError = 0;  // the write failure of a stream already closed
  std::string FNote;  // what a failed commit did to the file (PlatformFiles::TSafeReplace::FailureNote)
  std::string Message(int Error) const;
};
