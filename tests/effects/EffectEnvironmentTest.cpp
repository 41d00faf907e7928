// The file environment in which a recipe's file references are resolved.
#include <filesystem>
#include <vector>

#include "effects/BitmapFX.Engine.h"
#include "tests/effects/EffectsTestSupport.h"
#include "tests/support/TestSupport.h"
#include "vfs/VFS.Tools.h"

namespace effect_environment_test {

using namespace fxtest;

namespace {

class EffectEnvironmentTest : public FileEffectsTest {};

// A recipe's file names resolve in the caller's folders and in the "Masks" folders of the
// shipped, the user's and the shared preset roots; an empty URI adds nothing. Items pushed
// later are asked first, so a name in several places comes from the shared folder, then the
// user's, then the shipped one, and the caller's folders only after all three.
TEST_F(EffectEnvironmentTest, EffectEnvironmentFindsFilesInTheCallersAndTheMaskFolders) {
  namespace fs = std::filesystem;
  IPtr<IDirManager> dirs;
  GetInterfaceFactory()->CreateInterface(dirs, HInstance);
  const char* roots[][2] = {{"APP_BITMAPFX", "app"}, {"USER_BITMAPFX", "user"}, {"GLOBAL_BITMAPFX", "common"}};
  for (const auto& r : roots) {
    fs::create_directories(Dir.Path() / r[1] / "Masks");
    dirs->SetDir(r[0], Dir.File(r[1]), 0);
  }
  fs::create_directories(Dir.Path() / "caller");
  const struct {
    const char* file;
    std::vector<const char*> in;  // the folders holding it
    const char* found;            // where it resolves, nullptr: nowhere
  } cases[] = {
      {"only-app.png", {"app/Masks"}, "app/Masks"},
      {"only-user.png", {"user/Masks"}, "user/Masks"},
      {"only-common.png", {"common/Masks"}, "common/Masks"},
      {"only-caller.png", {"caller"}, "caller"},
      {"app-and-user.png", {"app/Masks", "user/Masks"}, "user/Masks"},
      {"everywhere.png", {"caller", "app/Masks", "user/Masks", "common/Masks"}, "common/Masks"},
      {"caller-and-app.png", {"caller", "app/Masks"}, "app/Masks"},
      {"in-a-root-not-its-masks.png", {"app", "user"}, nullptr},
      {"nowhere.png", {}, nullptr},
  };
  for (const auto& c : cases)
    for (const char* folder : c.in) testsupport::WriteFile(Dir.Path() / folder / c.file, folder);
  IPtr<IVFSFileEnvironment> env;
  CreateEffectEnvironment({"", Dir.File("caller") + "/"}, env);
  ASSERT_TRUE(env);
  for (const auto& c : cases) {
    IPtr<IVFSFile> file;
    const bool found = TVFSTools::GetFile(c.file, env, TVFSTools::TGetFileOptions{TVFSTools::gfoCheckExistence}, file);
    EXPECT_EQ(found, c.found != nullptr) << c.file;
    if (!found || !c.found) continue;
    ASSERT_TRUE(file) << c.file;
    const std::string uri = file->GetAbsoluteURI();
    const std::string want = (Dir.Path() / c.found / c.file).string();
    EXPECT_NE(uri.find(want), std::string::npos) << c.file << ": " << uri << " is not in " << c.found;
  }
  // Without URIs the mask folders alone.
  CreateEffectEnvironment({}, env);
  IPtr<IVFSFile> file;
  EXPECT_TRUE(TVFSTools::GetFile("only-app.png", env, TVFSTools::TGetFileOptions{TVFSTools::gfoCheckExistence}, file));
  EXPECT_FALSE(TVFSTools::GetFile("only-caller.png", env, TVFSTools::TGetFileOptions{TVFSTools::gfoCheckExistence}, file));
}

}  // namespace

}  // namespace effect_environment_test
