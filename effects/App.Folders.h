// The application's folders: next to the program, in the per-user, all-users and local
// application-data folders, and the virtual mount points "app://presets/" and
// "app://user/presets/". Computed once at start-up (InitializeAppFolders) and read-only
// afterwards; the same start-up seeds the process random source.
//
// On this platform the delimiter is "/", the per-user and the local application data are
// both the user's data folder, and the all-users data folder is the first entry of
// $XDG_DATA_DIRS. The computation takes these as inputs (ComputeAppFolders), so its
// fallbacks can be tried with any of them missing.
#pragma once

#include <string>

#include "framework/DirManager.h"

struct TAppFolderInputs {
  std::string ProgramFolder;   // AppDir: the program's folder, without a trailing delimiter
  std::string UserAppData;     // the platform folders, '' when the platform names none
  std::string CommonAppData;
  std::string LocalAppData;
  std::string AppDataPath;     // IApplicationInfo.AppDataPath ("Maker\App-x86\")
  std::string FallbackFolder;  // the folder name beside the program used without a platform folder
};

struct TAppFolders {
  std::string AppDir, AppDirWithDelimiter, AppPresetsDir, AppPresetsURI, AppTemplatesURI;
  std::string CommonAppDataDir, CommonAppDataAppDir, CommonPresetsDir;
  std::string UserAppDataAppDir, LocalAppDataAppDir, LocalAppDataDir;
  std::string UserPresetsDir, UserPresetsURI, UserHelpDir;
};

// The fourteen folder strings from the inputs; AppPresetsDir looks at the file system
// (links followed).
TAppFolders ComputeAppFolders(const TAppFolderInputs& Inputs);
// The application's own folder inside a platform data folder (or beside the program).
std::string AppDataAppDirFor(const std::string& PlatformFolder, const TAppFolderInputs& Inputs);

// The unit initialisation: seeds the process random source, then computes the folders from
// the platform and the registered application info. The finalisation clears them.
void InitializeAppFolders();
void FinalizeAppFolders();
// The process-wide strings ('' before the initialisation).
const TAppFolders& AppFolders();

std::string GetUserAppDataAppDir();
std::string GetCommonAppDataAppDir();
std::string GetLocalAppDataAppDir();
// The platform folders themselves, without a trailing delimiter.
std::string GetCommonAppDataDir();
std::string GetLocalAppDataDir();
// The directory table from the interface factory (a new lookup per call).
IPtr<IDirManager> GetDirManager();
// The "DataDir" entry for the program's module.
std::string GetDataDir();
