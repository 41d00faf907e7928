// The application folders from their inputs.
#include <gtest/gtest.h>

#include <filesystem>

#include "effects/App.Folders.h"
#include "tests/support/TestSupport.h"

namespace folders_test {

namespace {

// Checks how the folder strings are derived from a record of inputs. This helper fills a complete
// record, and the tests change single fields before passing it on, so the results do not depend on
// the user's own folders. The presets folder is the exception: it is looked up on disk, so its
// test builds real directories. The last test covers the process-wide copy instead.
TAppFolderInputs Inputs(const std::string& Program) {
  TAppFolderInputs in;
  in.ProgramFolder = Program;
  in.UserAppData = "/home/u/.local/share";
  in.LocalAppData = "/home/u/.local/share";
  in.CommonAppData = "/usr/share";
  in.AppDataPath = "Maker\\App-x86\\";
  in.FallbackFolder = "Anwendungsdaten";
  return in;
}

// The steps build on each other: first no presets folder, then one above the program, then a
// second beside it, which wins from then on.
TEST(AppFolders, PresetsBesideOrAboveTheProgram) {
  testsupport::TempDir dir;
  namespace fs = std::filesystem;
  const std::string bin = (dir.Path() / "P" / "bin").string();
  fs::create_directories(bin);
  EXPECT_EQ(ComputeAppFolders(Inputs(bin)).AppPresetsDir, "") << "neither exists";
  fs::create_directories(dir.Path() / "P" / "presets");
  EXPECT_EQ(ComputeAppFolders(Inputs(bin)).AppPresetsDir, (dir.Path() / "P" / "presets").string() + "/");
  fs::create_directories(dir.Path() / "P" / "bin" / "presets");
  EXPECT_EQ(ComputeAppFolders(Inputs(bin)).AppPresetsDir, bin + "/presets/");
  // A link to a folder counts as the folder.
  fs::remove(dir.Path() / "P" / "bin" / "presets");
  // The link takes the place of the real folder, and the path returned is that of the link, not of
  // its target.
  fs::create_directory_symlink(dir.Path() / "P" / "presets", dir.Path() / "P" / "bin" / "presets");
  EXPECT_EQ(ComputeAppFolders(Inputs(bin)).AppPresetsDir, bin + "/presets/");
}

// Backslashes in the data path become slashes. The data folders keep the -x86 ending, while
// presets and help use the name without it.
TEST(AppFolders, DataFoldersAndTheX86Suffix) {
  const TAppFolders f = ComputeAppFolders(Inputs("/opt/p"));
  EXPECT_EQ(f.AppDir, "/opt/p");
  EXPECT_EQ(f.AppDirWithDelimiter, "/opt/p/");
  EXPECT_EQ(f.UserAppDataAppDir, "/home/u/.local/share/Maker/App-x86/");
  EXPECT_EQ(f.LocalAppDataAppDir, "/home/u/.local/share/Maker/App-x86/");
  EXPECT_EQ(f.LocalAppDataDir, "/home/u/.local/share/");
  EXPECT_EQ(f.UserPresetsDir, "/home/u/.local/share/Maker/App/presets/");
  EXPECT_EQ(f.UserHelpDir, "/home/u/.local/share/Maker/App/Help/");
  EXPECT_EQ(f.CommonAppDataDir, "/usr/share/");
  EXPECT_EQ(f.CommonAppDataAppDir, "/usr/share/Maker/App-x86/");
  EXPECT_EQ(f.CommonPresetsDir, "/usr/share/Maker/App/presets/");
  EXPECT_EQ(f.AppPresetsURI, "app://presets/");
  EXPECT_EQ(f.AppTemplatesURI, "app://presets/templates/");
  EXPECT_EQ(f.UserPresetsURI, "app://user/presets/");
  TAppFolderInputs upper = Inputs("/opt/p");
  // The search is case-sensitive: it passes over -X86 and removes the -x86 behind it.
  upper.AppDataPath = "Maker\\App-X86-x86\\";
  EXPECT_EQ(ComputeAppFolders(upper).UserPresetsDir, "/home/u/.local/share/Maker/App-X86/presets/")
      << "only the first lower-case -x86 goes";
}

// An empty platform folder is replaced by the fallback name below the program folder, before the
// data path is added.
TEST(AppFolders, MissingPlatformFoldersFallBesideTheProgram) {
  TAppFolderInputs in = Inputs("/opt/p");
  in.UserAppData.clear();
  in.CommonAppData.clear();
  const TAppFolders f = ComputeAppFolders(in);
  EXPECT_EQ(f.UserAppDataAppDir, "/opt/p/Anwendungsdaten/Maker/App-x86/");
  EXPECT_EQ(f.CommonAppDataDir, "/");
  EXPECT_EQ(f.CommonAppDataAppDir, "/opt/p/Anwendungsdaten/Maker/App-x86/");
}

TEST(AppFolders, ProcessWideStrings) {
  InitializeAppFolders();
  EXPECT_EQ(AppFolders().AppPresetsURI, "app://presets/");
  EXPECT_FALSE(AppFolders().AppDir.empty());
  EXPECT_EQ(GetUserAppDataAppDir().back(), '/');
  // Empties the shared strings again, so they are valid just between the two calls.
  FinalizeAppFolders();
  EXPECT_EQ(AppFolders().AppPresetsURI, "");
}

}  // namespace

}  // namespace folders_test
