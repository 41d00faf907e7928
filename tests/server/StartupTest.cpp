#include "server/PlenwickWorker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "framework/ChangeNotifierInt.h"
#include "framework/DirManager.h"
#include "framework/ErrorCounterInt.h"
#include "framework/GenericInterfaceListInt.h"
#include "framework/NotificationBrokerInt.h"
#include "framework/ProgressInt.h"
#include "framework/StringListInt.h"
#include "framework/VariableInt.h"
#include "metadata/MetaDataInt.h"
#include "framework/InterfaceFactory.h"
#include "effects/BitmapFX.JSONSerializer.Registry.h"
#include "framework/ServiceFactory.h"
#include "raster/Bitmap32Cache.h"
#include "raster/Bitmap32Imp.h"
#include "framework/StreamInt.h"
#include "framework/TempFolders.h"
#include "platform/KnownFolders.h"
#include "tests/support/TestSupport.h"
#include "vfs/VFS.Package.Repository.h"
#include "vfs/VFS.Tools.h"
#include "vfs/VFSInt.h"
#include "vfs/FileAccessInt.h"
#include "effects/BitmapFX.Frame.ToolBoxPreset.Imp.h"
#include "effects/BitmapFX.Mask.ToolBoxPreset.Imp.h"
#include "effects/App.Toolbox.h"
#include "effects/BitmapFX.Image.ToolboxPreset.Imp.h"
#include "effects/Plenwick.ToolboxPreset.Imp.h"
#include "framework/ServiceLookup.h"
#include "vfs/svc_Localizer.h"

namespace startup_test {

namespace fs = std::filesystem;

namespace {

// The managed temporary folder of the start-up goes below a folder of the test.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    FOldTmp = old ? old : "";
    FHadTmp = old != nullptr;
    setenv("TMPDIR", Tmp.Path().c_str(), 1);
  }
  void TearDown() override {
    if (FHadTmp)
      setenv("TMPDIR", FOldTmp.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  testsupport::TempDir Tmp;
  std::string FOldTmp;
  bool FHadTmp = false;
};

// The worker starts and ends its services once a process (what DoneApplication leaves,
// the service lookup's localizers and the plug-in lists, is the process's end's to free):
// the start-up runs in a fresh copy of this program, so a second run of the test in one
// process (--gtest_repeat), or a test before it, cannot meet what an earlier start left.
TEST_F(StartupTest, RegisteredServicesUntilDone) {
  testsupport::InFreshProcess([&] {
    // A packages folder in a presets folder beside the program, unless one is there: its
    // package's mount point must be mounted by the start-up.
    // Other test programs use the same folder; they wait for this test.
    testsupport::FolderLock programFolder(PlatformFolders::ProgramFolder());
    fs::path presetsBeside = fs::path(PlatformFolders::ProgramFolder()) / "presets";
    bool withPackage = !fs::exists(presetsBeside);
    struct TRemove {
      fs::path Path;
      ~TRemove() {
        std::error_code ec;
        if (!Path.empty()) fs::remove_all(Path, ec);
      }
    } removePresets{withPackage ? presetsBeside : fs::path()};
    if (withPackage) {
      fs::create_directories(presetsBeside / "Packages");
      testsupport::WriteFile(Tmp.Path() / "layout.json",
                             R"({"entries": [{"path": "Frames/Gold.txt", "text": "mounted at start-up"},)"
                             R"({"path": "package.json", "text": "{\"package\": {\"mountpoints\": )"
                             R"([{\"source\": \"/\", \"target\": \"startuptest\"}]}}"}]})");
      std::string cmd = testsupport::Python() + " '" + (testsupport::SourceDir() / "tests/vfs/dnpkg_writer.py").string() + "' '" +
                        (presetsBeside / "Packages" / "startup.dnpkg").string() + "' '" +
                        (Tmp.Path() / "layout.json").string() + "'";
      ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    InitApplication();
    IPtr<IInterfaceFactory> factory = GetInterfaceFactory();
    IPtr<IServiceFactory> a, b;
    factory->CreateInterface(a);
    factory->CreateInterface(b);
    ASSERT_TRUE(a);
    EXPECT_EQ(a.get(), b.get());  // a singleton
    IPtr<ITempDir> t1, t2;
    factory->CreateInterface(t1);
    factory->CreateInterface(t2);
    EXPECT_EQ(t1.get(), t2.get());
    EXPECT_EQ(t1->GetTempDir("", false), Tmp.Path().string() + "/");
    IPtr<IManagedTempDir> managed = Supports<IManagedTempDir>(t1);
    ASSERT_TRUE(managed);
    // Managed folders of the worker lie in its own folder "dn_worker".
    EXPECT_EQ(managed->GetManagedTempDir(dmtFreeByInterface, "x", true)->GetPath().rfind(
                  Tmp.Path().string() + "/dn_worker/x", 0),
              0u);
    managed = nullptr;
    IPtr<IMemoryStream> s1, s2;
    factory->CreateInterface(s1);
    factory->CreateInterface(s2);
    ASSERT_TRUE(s1 && s2);
    EXPECT_NE(s1.get(), s2.get());  // made on demand
    IPtr<IChangeNotifier> n;
    EXPECT_TRUE(factory->TryCreateInterface(n));
    // The recipe JSON serializers: the product's source, the effects, the read-only aliases.
    for (const char* id :
         {"plenwickfilesource", "filesink", "crop", "frame", "mirrorv", "scaling", "rotation", "collage"}) {
      IPtr<IBitmapFX> fx;
      EXPECT_TRUE(TBitmapFXJSONSerializerRegistry::Deserialize(ParseJSONText(std::string("{\"id\":\"") + id + "\"}"), fx))
          << id;
    }

    // Singletons and per-request services of the later start-up steps.
    for (const TGUID& iid :
         {IVirtualFileSystem::IID, INotificationBroker::IID, IVariableList::IID, IPackageRepository::IID})
      EXPECT_EQ(factory->CreateInterface(iid, HInstance).get(), factory->CreateInterface(iid, HInstance).get())
          << iid.ToString();
    for (const TGUID& iid : {IErrorCounter::IID, IProgress::IID, IVFSFileEnvironment::IID})
      EXPECT_NE(factory->CreateInterface(iid, HInstance).get(), factory->CreateInterface(iid, HInstance).get())
          << iid.ToString();
    // The program bitmap (a new one per request), its transformer and the bitmap cache.
    EXPECT_NE(factory->CreateInterface(IBitmap32::IID, HInstance).get(),
              factory->CreateInterface(IBitmap32::IID, HInstance).get());
    for (const TGUID& iid : {IBitmap32Transformer::IID, IBitmap32Cache::IID})
      EXPECT_EQ(factory->CreateInterface(iid, HInstance).get(), factory->CreateInterface(iid, HInstance).get())
          << iid.ToString();
    IPtr<IBitmap32Cache> cache;
    factory->CreateInterface(cache);
    EXPECT_EQ(Supports<IBaseCache>(cache)->GetMaxSize(), DefaultBitmapCacheSize());
    // The toolbox: one object, its frame, mask, image, recipe and preview-image categories in
    // this order, and a localizer under every class key of their presets and books.
    IPtr<IToolbox> toolbox;
    factory->CreateInterface(toolbox);
    ASSERT_TRUE(toolbox);
    EXPECT_EQ(factory->CreateInterface(IToolbox::IID, HInstance).get(), ToIInterface(toolbox.get()));
    IPtr<IInterfaceList> categories = toolbox->GetCategories();
    ASSERT_EQ(categories->GetCount(), 5);
    EXPECT_TRUE(Supports<IBitmapFXFrameToolboxCategory>(categories->Get(0)));
    EXPECT_TRUE(Supports<IBitmapFXMaskToolboxCategory>(categories->Get(1)));
    EXPECT_TRUE(Supports<IBitmapFXImageToolboxCategory>(categories->Get(2)));
    EXPECT_FALSE(Supports<IPreviewImageToolboxCategory>(categories->Get(2)));
    EXPECT_TRUE(Supports<IRecipeToolboxCategory>(categories->Get(3)));
    EXPECT_TRUE(Supports<IPreviewImageToolboxCategory>(categories->Get(4)));
    // The toolbox JSON was built at start-up: every type answers, with its category's GUID.
    for (const char* type : {"frame", "image", "previewimage", "mask", "recipes"}) {
      IPtr<IJsonObject> json;
      GetPresetJSON(type, json);
      EXPECT_EQ(json->GetS("guid").size(), 38u) << type;
    }
    categories = nullptr;
    toolbox = nullptr;
    for (const std::string& key : {FramePresetClassKey, FrameAppPresetClassKey, FrameUserPresetClassKey,
                                   MaskPresetClassKey, MaskAppPresetClassKey, MaskUserPresetClassKey,
                                   ImagePresetClassKey(), ImageAppPresetClassKey(), ImageUserPresetClassKey(),
                                   RecipePresetClassKey(), RecipeAppPresetClassKey(), RecipeUserPresetClassKey(),
                                   RecipeBookClassKey(), RecipeAppBookClassKey(), RecipeUserBookClassKey()})
      EXPECT_TRUE(GetServiceFactory()->HasService(IsvcLocalizer::IID, key)) << key;
    IPtr<IVariableList> vars;
    factory->CreateInterface(vars);
    EXPECT_TRUE(vars->GetVariable("FILENAME", nullptr));  // looked up without regard to case
    vars = nullptr;

    // The plain, "file", "res", "zip" and "package" handlers and the mount
    // handler; the program's own plug-ins are listed newest first.
    IPtr<IInterfaceList> handlers = GetPluginInterfaceFactory()->GetOnDemandPlugins(IVFSProtocolHandler::IID);
    ASSERT_EQ(handlers->GetCount(), 6);
    std::vector<std::string> schemes;
    for (int i = 0; i < handlers->GetCount(); ++i) {
      IPtr<IVFSProtocolHandler> h = Supports<IVFSProtocolHandler>(handlers->Get(i));
      ASSERT_TRUE(h);
      schemes.push_back(h->GetProtocolNames()->GetText());
    }
    EXPECT_EQ(schemes, (std::vector<std::string>{"app\r\n", "package\r\n", "zip\r\n", "res\r\n", "file\r\n",
                                                 "\r\n\\\\\r\n"}));
    handlers = nullptr;

    // The file-access service comes first and reaches the program's resources.
    IPtr<IFileAccess> access;
    ASSERT_TRUE(factory->TryCreateInterface(access));
    TStream* logo = access->GetFile("*resource\\name=Logo", nullptr);
    ASSERT_NE(logo, nullptr);
    EXPECT_GT(logo->GetSize(), 0);
    logo->Free();
    access = nullptr;

    IPtr<IDirManager> dirs;
    factory->CreateInterface(dirs);
    std::string program = PlatformFolders::ProgramFolder();
    EXPECT_EQ(dirs->GetDir("HomeDir", HInstance), program + "/");
    EXPECT_EQ(dirs->GetDir("DataDir", HInstance), DataDirFor(program) + "/");
    EXPECT_EQ(dirs->GetDir("APP_BITMAPFX", HInstance), "app://presets/bitmapfX/");
    EXPECT_EQ(dirs->GetDir("USER_BITMAPFX", HInstance), "app://user/presets/BitmapFX/");
    EXPECT_EQ(dirs->GetDir("GLOBAL_BITMAPFX", HInstance),
              PlatformFolders::CommonFilesFolder() + "/Dorneval/BitmapFX/1.x/");
    std::string presets = AppPresetsFolderFor(program);
    EXPECT_EQ(dirs->GetDir("PackagesDir", HInstance), presets.empty() ? std::string() : presets + "/Packages/");
    if (withPackage) {
      IPtr<IStream> mounted;
      ASSERT_TRUE(TVFSTools::GetStream("app://startuptest/frames/gold.txt", nullptr, mounted));
      std::string text(size_t(mounted->GetSize()), '\0');
      mounted->ReadBuffer(text.data(), int64_t(text.size()));
      EXPECT_EQ(text, "mounted at start-up");
    }
    dirs = nullptr;
    t1 = t2 = nullptr;

    // The JPEG metadata creator (a new one per lookup), the container kinds re-created from
    // their GUIDs, and a new picture metadata object per request.
    IPtr<IInterfaceList> creators = GetPluginInterfaceFactory()->GetOnDemandPlugins(IMetaDataCreator::IID);
    ASSERT_EQ(creators->GetCount(), 1);
    EXPECT_TRUE(Supports<IMetaDataCreator>(creators->Get(0))->SupportsFile("/photos/a.JPG"));
    EXPECT_FALSE(SameInterfaceObject(creators->Get(0),
                                     GetPluginInterfaceFactory()->GetOnDemandPlugins(IMetaDataCreator::IID)->Get(0)));
    creators = nullptr;
    for (const TGUID& kind : {IPTCMetaDataContainerKind, JPEGCommentMetaDataContainerKind, XMPMetaDataContainerKind}) {
      IPtr<IMetaDataContainer> made;
      ASSERT_TRUE(CreateByInterfaceIdent(kind, false, made)) << kind.ToString();
      EXPECT_EQ(Supports<IInterfaceIdent>(made)->InterfaceIdent(), kind);
      EXPECT_FALSE(made->MetaDataLoaded());
    }
    EXPECT_NE(factory->CreateInterface(IMetaData::IID, HInstance).get(),
              factory->CreateInterface(IMetaData::IID, HInstance).get());

    DoneApplication();
    for (const TGUID& iid : {IServiceFactory::IID, IMemoryStream::IID, IDirManager::IID, ITempDir::IID,
                             IVariableList::IID, INotificationBroker::IID, IVirtualFileSystem::IID,
                             IFileAccess::IID}) {
      try {
        factory->CreateInterface(iid, HInstance);
        FAIL() << "still registered: " << iid.ToString();
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Interface konnte nicht erstellt werden. (" + iid.ToString() + ")");
      }
    }
  });
}

TEST(DataDirTest, TheDataFolderBesideTheParentWins) {
  testsupport::TempDir root;
  fs::create_directories(root.Path() / "bin");
  std::string program = (root.Path() / "bin").string();
  EXPECT_EQ(DataDirFor(program), program + "/data");
  fs::create_directories(root.Path() / "data");
  EXPECT_EQ(DataDirFor(program), (root.Path() / "data").string());
}

TEST(AppPresetsTest, ThePresetsFolderInOrBesideTheProgramFolder) {
  testsupport::TempDir root;
  fs::create_directories(root.Path() / "bin");
  std::string program = (root.Path() / "bin").string();
  EXPECT_EQ(AppPresetsFolderFor(program), "");
  fs::create_directories(root.Path() / "presets");
  EXPECT_EQ(AppPresetsFolderFor(program), (root.Path() / "presets").string());
  fs::create_directories(root.Path() / "bin" / "presets");
  EXPECT_EQ(AppPresetsFolderFor(program), program + "/presets");
}

}  // namespace

}  // namespace startup_test
