// Moving and copying single files as the worker's file tasks need them: a move is a
// rename, across file systems a copy followed by removing the source; a copy never takes
// over an existing name, and a file appears under its new name only when it is complete.
// Only regular files are moved or copied; a symbolic link is refused, never followed.
#pragma once

#include <string>

namespace PlatformFiles {

// Moves the regular file Source to Dest. Without ReplaceExisting an existing Dest makes
// the move fail (errno EEXIST); with it Dest is replaced. False (errno set) on failure;
// the source then stays where it was.
bool MoveFile(const std::string& Source, const std::string& Dest, bool ReplaceExisting);
// Copies the regular file Source to Dest, which must not exist yet: the bytes are
// written to a fresh name beside Dest and linked into place, so Dest is either absent
// or complete. False (errno set) on failure.
bool CopyFile(const std::string& Source, const std::string& Dest);
// True when Name is a regular file itself (not a link to one).
bool IsPlainRegularFile(const std::string& Name);

}  // namespace PlatformFiles
