// The user's and the machine's well-known folders, and the program's own folder. The
// temporary folder is PlatformFolders::TempFolder (platform/TempDir.h).
//
// Folders come without a trailing '/', as the operating system names them.
#pragma once

#include <string>

namespace PlatformFolders {

// The user's home: $HOME, else the home folder of the user database; "/" when neither.
std::string ProfileFolder();
// $XDG_DOCUMENTS_DIR, else <profile>/Documents.
std::string DocumentsFolder();
// Per-user application data: $XDG_DATA_HOME, else <profile>/.local/share.
std::string AppDataFolder();
// Per-user data that may be lost but must survive a restart (it lives on disk, unlike a
// memory-backed temporary folder): $XDG_CACHE_HOME, else <profile>/.cache.
std::string CacheFolder();
// All users' application data: the first entry of $XDG_DATA_DIRS, else /usr/local/share.
std::string CommonAppDataFolder();
// Files shared by the programs of the machine: $DN_COMMON_FILES, else /usr/local/share.
std::string CommonFilesFolder();
// The running program's file (the target of /proc/self/exe); empty when it cannot be read.
std::string ProgramFile();
// The folder of ProgramFile(); empty when that is unknown.
std::string ProgramFolder();

}  // namespace PlatformFolders
