// The surroundings of the store and book tests: a temporary folder of their own, one for
// the lock files, the temporary-folder service and a virtual file system with
// the plain file-system handler and the "app" tree.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "effects/BitmapFX.JSONSerializer.Registry.h"
#include "effects/BitmapFX.Table.h"
#include "framework/ChangeNotifierImp.h"
#include "framework/InterfaceFactory.h"
#include "framework/TempFolders.h"
#include "json/jsonobject.h"
#include "tests/support/TestSupport.h"
#include "vfs/VFS.FileSystemHandler.h"
#include "vfs/VFS.Mount.h"
#include "vfs/VFS.Tools.h"
#include "vfs/VFS.h"

namespace taskstest {

namespace fs = std::filesystem;

// Sets an environment variable for the life of the object and puts the old value back.
class TEnvOverride {
 public:
  TEnvOverride(const char* name, const std::string& value) : FName(name) {
    if (const char* old = std::getenv(name)) FOld = old;
    setenv(name, value.c_str(), 1);
  }
  ~TEnvOverride() {
    if (FOld)
      setenv(FName.c_str(), FOld->c_str(), 1);
    else
      unsetenv(FName.c_str());
  }
  TEnvOverride(const TEnvOverride&) = delete;
  TEnvOverride& operator=(const TEnvOverride&) = delete;

 private:
  std::string FName;
  std::optional<std::string> FOld;
};

// The effect factory and the recipe JSON readers, for tests that read recipes' nodes as
// effects; the readers are cleared again when the object ends.
class TRecipeReaders {
 public:
  TRecipeReaders() {
    RegisterOnDemandByTypeInfo<IChangeNotifier>(IPtr<ICreator>(New<TIChangeNotifierCreator>()), HInstance);
    RegisterOnDemandByTypeInfo<IVFSFileEnvironment>(IPtr<ICreator>(New<TCreator<TFileEnvironment>>()), HInstance);
    RegisterBitmapFXServices();
    TBitmapFXJSONSerializerRegistry::ClearForTesting();
    RegisterBitmapFXJSONSerializers();
  }
  ~TRecipeReaders() { TBitmapFXJSONSerializerRegistry::ClearForTesting(); }
  TRecipeReaders(const TRecipeReaders&) = delete;
  TRecipeReaders& operator=(const TRecipeReaders&) = delete;
};

class StoreTest : public ::testing::Test {
 protected:
  StoreTest() : FTmpEnv("TMPDIR", Tmp.Path().string()), FRuntimeEnv("XDG_RUNTIME_DIR", Runtime.Path().string()) {}

  void SetUp() override {
    SetInterfaceFactory(IPtr<IInterfaceFactory>(New<TInterfaceFactory>()));
    GetInterfaceFactory()->RegisterSingleton(ITempDir::IID, IPtr<IInterface>(static_cast<ITempDir*>(New<TTempDir>("dn_worker"))),
                                             HInstance);
    IPtr<TVirtualFileSystem> vfs = Make<TVirtualFileSystem>();
    vfs->RegisterProtocolHandler(Make<TVFSPlainFileSystemProtocolHandler>());
    vfs->RegisterProtocolHandler(IPtr<IVFSProtocolHandler>(Make<TVFSMountProtocolHandler>()));
    GetInterfaceFactory()->RegisterSingleton(IVirtualFileSystem::IID, IPtr<IInterface>(ToIInterface(vfs.get())),
                                             HInstance);
  }
  void TearDown() override {
    ReleaseVirtualFileSystem();
    FinalizeInterfaceFactories();
  }

  // <TMPDIR>/dn_pwk/proc, and a recipe or process folder in it.
  std::string Store() const { return (Tmp.Path() / "dn_pwk" / "proc").string(); }
  std::string Dir(const std::string& key, const std::string& pid = {}) const {
    fs::path p = fs::path(Store()) / key;
    if (!pid.empty()) p /= pid;
    return p.string();
  }
  // Writes a file, with its folders; returns its name.
  static std::string Put(const std::string& name, const std::string& content = "x") {
    fs::create_directories(fs::path(name).parent_path());
    testsupport::WriteFile(name, content);
    return name;
  }
  static bool Exists(const std::string& name) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(name, ec));
  }

  testsupport::TempDir Tmp;
  // The lock files, apart from the store.
  testsupport::TempDir Runtime;

 private:
  TEnvOverride FTmpEnv, FRuntimeEnv;
};

// A reply's JSON text ("nil" for none), for comparisons and failure messages.
inline std::string Json(const IPtr<IJsonObject>& v) { return v ? v->AsJSon() : std::string("nil"); }

}  // namespace taskstest
