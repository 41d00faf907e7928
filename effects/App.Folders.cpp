/*
 * Computes the application's folder strings, keeps one process-wide copy of them and gives access
 * to the directory manager. PlatformInputs gathers the raw values, ComputeAppFolders derives the
 * full set from them, and InitializeAppFolders stores it. AppFolders returns a reference to the
 * stored copy without taking the lock, so initialisation has to be finished before other threads
 * read it. The functions that return a single folder ask the platform afresh on each call and work
 * without the stored copy.
 */
#include "effects/App.Folders.h"

#include <filesystem>
#include <mutex>

#include "effects/RandomGenerator.h"
#include "framework/ApplicationInfoInt.h"
#include "framework/Gettext.h"
#include "framework/InterfaceFactory.h"
#include "platform/KnownFolders.h"

namespace {

constexpr char Delimiter = '/';

std::string Slashed(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// The first "-x86" goes (case-sensitive); the folder itself keeps it.
std::string WithoutX86(std::string s) {
  const size_t p = s.find("-x86");
  if (p != std::string::npos) s.erase(p, 4);
  return s;
}

bool IsFolder(const std::filesystem::path& p) {
  std::error_code ec;
  // The error-code overload does not throw for a missing or unreadable path; it simply counts as
  // no folder.
  return std::filesystem::is_directory(p, ec);
}

std::mutex& FoldersLock() {
  static std::mutex lock;
  return lock;
}
TAppFolders& Globals() {
  static TAppFolders folders;
  return folders;
}

}  // namespace

std::string AppDataAppDirFor(const std::string& PlatformFolder, const TAppFolderInputs& Inputs) {
  // With "/data" and "Maker\App\" the result is "/data/Maker/App/". No delimiter is added at the
  // end: callers append names such as "presets" directly, so AppDataPath has to bring its own.
  std::string r = !PlatformFolder.empty()
                      ? PlatformFolder + Delimiter
                      : Inputs.ProgramFolder + Delimiter + Inputs.FallbackFolder + Delimiter;
  return r + Slashed(Inputs.AppDataPath);
}

TAppFolders ComputeAppFolders(const TAppFolderInputs& Inputs) {
  TAppFolders f;
  f.AppDir = Inputs.ProgramFolder;
  f.AppDirWithDelimiter = f.AppDir + Delimiter;
  f.CommonAppDataDir = Inputs.CommonAppData + Delimiter;
  f.CommonAppDataAppDir = AppDataAppDirFor(Inputs.CommonAppData, Inputs);
  f.UserAppDataAppDir = AppDataAppDirFor(Inputs.UserAppData, Inputs);
  f.LocalAppDataAppDir = AppDataAppDirFor(Inputs.LocalAppData, Inputs);
  f.LocalAppDataDir = Inputs.LocalAppData + Delimiter;
  namespace fs = std::filesystem;
  // A presets folder beside the program wins over one a level higher; with neither, AppPresetsDir
  // stays empty.
  if (IsFolder(fs::path(f.AppDirWithDelimiter + "presets"))) {
    f.AppPresetsDir = f.AppDirWithDelimiter + "presets" + Delimiter;
  } else {
    std::error_code ec;
    fs::path full = fs::absolute(fs::path(f.AppDir), ec).lexically_normal();
    // A trailing delimiter makes the last component empty, and the parent would then be the same
    // folder again. Dropping it turns "/opt/app/" into "/opt/app", so the next step reaches
    // "/opt/presets".
    if (!full.empty() && full.filename().empty()) full = full.parent_path();
    const fs::path above = full.parent_path() / "presets";
    if (IsFolder(above)) f.AppPresetsDir = above.string() + Delimiter;
  }
  f.AppPresetsURI = "app://presets/";
  f.AppTemplatesURI = f.AppPresetsURI + "templates" + "/";
  f.CommonPresetsDir = WithoutX86(f.CommonAppDataAppDir) + "presets" + Delimiter;
  f.UserPresetsDir = WithoutX86(f.UserAppDataAppDir) + "presets" + Delimiter;
  f.UserPresetsURI = "app://user/presets/";
  f.UserHelpDir = WithoutX86(f.UserAppDataAppDir) + "Help" + Delimiter;
  return f;
}

namespace {

TAppFolderInputs PlatformInputs() {
  TAppFolderInputs in;
  in.ProgramFolder = PlatformFolders::ProgramFolder();
  in.UserAppData = PlatformFolders::AppDataFolder();
  in.LocalAppData = PlatformFolders::AppDataFolder();
  in.CommonAppData = PlatformFolders::CommonAppDataFolder();
  IPtr<IApplicationInfo> info;
  TryGetApplicationInfo(info);
  // Without registered application info the path stays empty, and the application folders become
  // the platform folders plus a delimiter.
  if (info) in.AppDataPath = info->AppDataPath();
  in.FallbackFolder = LoadResString("Anwendungsdaten");
  return in;
}

}  // namespace

void InitializeAppFolders() {
  RandomizeProcessRandom();
  // Computed before the lock is taken, so file system access and the info lookup run outside it
  // and an exception leaves the previous strings in place.
  TAppFolders computed = ComputeAppFolders(PlatformInputs());
  std::lock_guard<std::mutex> lock(FoldersLock());
  Globals() = std::move(computed);
}

void FinalizeAppFolders() {
  std::lock_guard<std::mutex> lock(FoldersLock());
  Globals() = TAppFolders{};
}

const TAppFolders& AppFolders() { return Globals(); }

std::string GetUserAppDataAppDir() {
  const TAppFolderInputs in = PlatformInputs();
  return AppDataAppDirFor(in.UserAppData, in);
}
std::string GetCommonAppDataAppDir() {
  const TAppFolderInputs in = PlatformInputs();
  return AppDataAppDirFor(in.CommonAppData, in);
}
std::string GetLocalAppDataAppDir() {
  const TAppFolderInputs in = PlatformInputs();
  return AppDataAppDirFor(in.LocalAppData, in);
}
std::string GetCommonAppDataDir() { return PlatformFolders::CommonAppDataFolder(); }
std::string GetLocalAppDataDir() { return PlatformFolders::AppDataFolder(); }

IPtr<IDirManager> GetDirManager() {
  IPtr<IDirManager> dirs;
  GetInterfaceFactory()->CreateInterface(dirs, HInstance);
  return dirs;
}

std::string GetDataDir() { return GetDirManager()->GetDir("DataDir", HInstance); }
