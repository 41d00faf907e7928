// Failed writes of the worker's tasks as the host is told of them: each text names the
// file (or folder) and the system's cause, so that a full disk, a read-only folder or a
// file in use can be told apart and acted on. A task that writes into the process store
// or into the user's folders answers such a failure with the error reply (code 105, the
// text as "extra") beside whatever it did manage.
#pragma once

#include <string>

#include "json/jsonobject.h"

// The code of the error reply of a failed write.
inline constexpr int WriteFailedCode = 105;

std::string CannotWriteFile(const std::string& File, int Error);
std::string CannotDeleteFile(const std::string& File, int Error);
std::string CannotCreateFolder(const std::string& Folder, int Error);
std::string CannotRemoveFolder(const std::string& Folder, int Error);
std::string CannotCopyFile(const std::string& Source, const std::string& Target, int Error);
std::string CannotMoveFile(const std::string& Source, const std::string& Target, int Error);

// Writes Text as the whole content of FileName: beside it first, then renamed into place,
// so a failed write leaves the old file as it was (PlatformFiles::TSafeReplace). False with
// Error set to the text of the failure.
bool WriteWholeFile(const std::string& FileName, const std::string& Text, std::string& Error);
// Json saved as the store's files are: compact, escaped to 7-bit text.
bool SaveJsonFile(const IPtr<IJsonObject>& Json, const std::string& FileName, std::string& Error);

// The failures of one request: the reply names the first and counts the others.
class TWriteFailures {
 public:
  void Add(const std::string& Text);
  bool Any() const { return FCount > 0; }
  std::string Text() const;
  // Puts "error": {"code": 105, "extra": Text()} into Reply (a new object when it is nil),
  // keeping its other members; nothing when there was no failure.
  void AddTo(IPtr<IJsonObject>& Reply) const;

 private:
  std::string FFirst;
  int FCount = 0;
};
