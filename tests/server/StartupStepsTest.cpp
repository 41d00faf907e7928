// The start-up, step by step: after InitApplication the factory hands out each service of
// its registration list as a singleton (one object) or on demand (a new object per
// lookup), the protocol handlers and folder entries are there, the preset, book and user
// folders are mounted into "app://" and "user/books", and after DoneApplication every
// lookup raises.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "effects/App.Folders.h"
#include "effects/App.Toolbox.h"
#include "effects/BitmapFX.JSONSerializer.Registry.h"
#include "framework/App.Info.h"
#include "framework/ChangeNotifierInt.h"
#include "framework/DNFStreamInt.h"
#include "framework/DirManager.h"
#include "framework/ErrorCounterInt.h"
#include "framework/GUIDListInt.h"
#include "framework/InterfaceFactory.h"
#include "framework/NotificationBrokerInt.h"
#include "framework/ProgressInt.h"
#include "framework/ServiceFactory.h"
#include "framework/ServiceLookup.h"
#include "framework/StreamInt.h"
#include "framework/TempFolders.h"
#include "framework/ToolboxInt.h"
#include "framework/VariableInt.h"
#include "metadata/MetaDataInt.h"
#include "platform/KnownFolders.h"
#include "raster/Bitmap32Cache.h"
#include "raster/Bitmap32Imp.h"
#include "raster/MultiThreadImp.h"
#include "server/PlenwickWorker.h"
#include "tests/support/TestSupport.h"
#include "tests/tasks/TasksTestSupport.h"
#include "vfs/FileAccessInt.h"
#include "vfs/VFS.Package.Repository.h"
#include "vfs/VFS.Tools.h"
#include "vfs/VFSInt.h"

namespace startup_steps_test {

namespace fs = std::filesystem;

namespace {

using taskstest::TEnvOverride;

void Put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  testsupport::WriteFile(file, text);
}

std::string ReadVFS(const std::string& uri) {
  IPtr<IStream> s;
  if (!TVFSTools::GetStream(uri, nullptr, s) || !s) return "<missing>";
  std::string text(size_t(s->GetSize()), '\0');
  s->ReadBuffer(text.data(), int64_t(text.size()));
  return text;
}

// A folder beside the test program, made for the test and removed after it; nothing
// when one is there already.
struct TBesideProgram {
  explicit TBesideProgram(const std::string& Name) : Path(fs::path(PlatformFolders::ProgramFolder()) / Name) {
    Made = !fs::exists(Path);
    if (Made) fs::create_directories(Path);
  }
  ~TBesideProgram() {
    std::error_code ec;
    if (Made) fs::remove_all(Path, ec);
  }
  fs::path Path;
  bool Made = false;
};

class StartupSteps : public ::testing::Test {
 protected:
  StartupSteps()
      : FProgramFolder(PlatformFolders::ProgramFolder()),
        FTmp("TMPDIR", (Root.Path() / "tmp").string()),
        FHome("HOME", (Root.Path() / "home").string()),
        FData("XDG_DATA_HOME", (Root.Path() / "home" / "data").string()),
        FRuntime("XDG_RUNTIME_DIR", (Root.Path() / "run").string()) {
    for (const char* d : {"tmp", "home/data", "run"}) fs::create_directories(Root.Path() / d);
  }
  // Every test starts from empty factories, as the program does, and leaves them so.
  static void FreshFactories() {
    FinalizeServiceLookup();
    FinalizeInterfaceFactories();
    InitializeInterfaceFactories();
  }
  void SetUp() override {
    FreshFactories();
    InitializeApplicationInfo();
    InitializeAppFolders();
  }
  void TearDown() override {
    FinalizeAppFolders();
    FinalizeApplicationInfo();
    FreshFactories();
  }

  // Other test programs start the application from the same folder and put presets
  // beside it; they take turns.
  testsupport::FolderLock FProgramFolder;
  testsupport::TempDir Root;
  TEnvOverride FTmp, FHome, FData, FRuntime;
};

template <class I>
void ExpectSingleton(const char* name) {
  IPtr<IInterfaceFactory> f = GetInterfaceFactory();
  IPtr<IInterface> a = f->CreateInterface(I::IID, HInstance), b = f->CreateInterface(I::IID, HInstance);
  ASSERT_TRUE(a) << name;
  EXPECT_TRUE(Supports<I>(a)) << name;
  EXPECT_EQ(a.get(), b.get()) << name << " is one object";
}

template <class I>
void ExpectOnDemand(const char* name) {
  IPtr<IInterfaceFactory> f = GetInterfaceFactory();
  IPtr<IInterface> a = f->CreateInterface(I::IID, HInstance), b = f->CreateInterface(I::IID, HInstance);
  ASSERT_TRUE(a && b) << name;
  EXPECT_TRUE(Supports<I>(a)) << name;
  EXPECT_NE(a.get(), b.get()) << name << " is new per lookup";
}

TEST_F(StartupSteps, EveryServiceOfTheRegistrationList) {
  InitApplication();
  ExpectSingleton<IDirManager>("IDirManager");
  ExpectSingleton<IServiceFactory>("IServiceFactory");
  ExpectOnDemand<IErrorCounter>("IErrorCounter");
  ExpectOnDemand<IProgress>("IProgress");
  ExpectSingleton<IVirtualFileSystem>("IVirtualFileSystem");
  ExpectSingleton<IPackageRepository>("IPackageRepository");
  ExpectOnDemand<IVFSFileEnvironment>("IVFSFileEnvironment");
  ExpectSingleton<IBitmapFXFactory>("IBitmapFXFactory");
  ExpectOnDemand<IBitmapFXTree>("IBitmapFXTree");
  ExpectOnDemand<IChangeNotifier>("IChangeNotifier");
  ExpectOnDemand<IBitmap32>("IBitmap32");
  ExpectSingleton<IBitmap32Transformer>("IBitmap32Transformer");
  ExpectSingleton<INotificationBroker>("INotificationBroker");
  ExpectOnDemand<IDNFStream>("IDNFStream");
  ExpectOnDemand<IMemoryStream>("IMemoryStream");
  ExpectOnDemand<IGUIDList>("IGUIDList");
  ExpectSingleton<ITempDir>("ITempDir");
  ExpectSingleton<IToolbox>("IToolbox");
  ExpectOnDemand<IResourceStream>("IResourceStream");
  ExpectSingleton<IBitmap32Cache>("IBitmap32Cache");
  ExpectSingleton<IVariableList>("IVariableList");
  IPtr<IFileAccess> access;
  EXPECT_TRUE(GetInterfaceFactory()->TryCreateInterface(access));
  access = nullptr;
  // The shared pool runs from start-up on.
  EXPECT_GE(GetThreadPool().Count(), 1);

  // The seven folder entries.
  IPtr<IDirManager> dirs;
  GetInterfaceFactory()->CreateInterface(dirs);
  for (const char* key :
       {"HomeDir", "DataDir", "APP_BITMAPFX", "USER_BITMAPFXSAVE", "USER_BITMAPFX", "GLOBAL_BITMAPFX"})
    EXPECT_NE(dirs->GetDir(key, HInstance), "") << key;
  EXPECT_EQ(dirs->GetDir("USER_BITMAPFXSAVE", HInstance), AppFolders().UserPresetsDir + "BitmapFX/");
  dirs = nullptr;

  // The JPEG metadata creator, new per lookup.
  IPtr<IInterfaceList> creators = GetPluginInterfaceFactory()->GetOnDemandPlugins(IMetaDataCreator::IID);
  ASSERT_EQ(creators->GetCount(), 1);
  EXPECT_TRUE(Supports<IMetaDataCreator>(creators->Get(0)));
  creators = nullptr;

  DoneApplication();
  for (const TGUID& iid : {IBitmapFXFactory::IID, IBitmapFXTree::IID, IBitmap32::IID, IToolbox::IID,
                           IBitmap32Cache::IID, IPackageRepository::IID, IDNFStream::IID, IResourceStream::IID}) {
    try {
      GetInterfaceFactory()->CreateInterface(iid, HInstance);
      ADD_FAILURE() << "still registered: " << iid.ToString();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Interface konnte nicht erstellt werden. (" + iid.ToString() + ")");
    }
  }
}

TEST_F(StartupSteps, PresetBookAndUserFoldersAreMounted) {
  TBesideProgram presets("presets"), sources("presets_src");
  if (!presets.Made || !sources.Made) GTEST_SKIP() << "a presets folder beside the test program is in the way";
  Put(presets.Path / "Frames" / "gold.txt", "app preset");
  Put(sources.Path / "books" / "Drafts" / "draft.book", "draft book");
  Put(sources.Path / "previewimages" / "Faces" / "face.txt", "preview image");
  std::string userPresets = AppFolders().UserPresetsDir;
  ASSERT_FALSE(userPresets.empty());
  Put(fs::path(userPresets) / "Masks" / "mine.txt", "user preset");

  IPtr<IApplicationInfo> info;
  GetApplicationInfo(info);
  std::string documents = Supports<IPlenwickApplicationInfo>(info)->GetDocumentDir();
  info = nullptr;
  ASSERT_EQ(documents.rfind((Root.Path() / "home").string(), 0), 0u) << documents;
  Put(fs::path(documents) / "Holiday.book", "user book");

  InitApplication();
  EXPECT_EQ(ReadVFS("app://presets/frames/gold.txt"), "app preset");
  EXPECT_EQ(ReadVFS("app://presets/books/dev/drafts/draft.book"), "draft book");
  EXPECT_EQ(ReadVFS("app://presets/previewimages/dev/faces/face.txt"), "preview image");
  EXPECT_EQ(ReadVFS("app://user/presets/masks/mine.txt"), "user preset");
  EXPECT_EQ(ReadVFS("app://user/books/Holiday.book"), "user book");
  // What lies beside the mounted folders stays out of reach.
  EXPECT_EQ(ReadVFS("app://user/books/../../etc/passwd"), "<missing>");
  DoneApplication();
}

// The toolbox's five categories, the preset JSON cache built from them, and every metadata
// container kind re-created from its kind.
TEST_F(StartupSteps, CategoriesAndEveryContainerKind) {
  InitApplication();
  IPtr<IToolbox> toolbox;
  GetInterfaceFactory()->CreateInterface(toolbox);
  IPtr<IInterfaceList> categories = toolbox->GetCategories();
  ASSERT_EQ(categories->GetCount(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(Supports<IToolboxCategory>(categories->Get(i))) << i;
  categories = nullptr;
  toolbox = nullptr;
  for (const TGUID& kind : {ExifMetaDataContainerKind, IPTCMetaDataContainerKind, JPEGCommentMetaDataContainerKind,
                            XMPMetaDataContainerKind}) {
    IPtr<IMetaDataContainer> made;
    ASSERT_TRUE(CreateByInterfaceIdent(kind, false, made)) << kind.ToString();
    EXPECT_EQ(Supports<IInterfaceIdent>(made)->InterfaceIdent(), kind);
  }
  // The preset JSON cache holds one category object under each of its five keys, letter
  // case as written, until the end.
  for (const char* key : {"frame", "image", "previewimage", "mask", "recipes"}) {
    IPtr<IJsonObject> json;
    GetPresetJSON(key, json);
    ASSERT_TRUE(json && json->GetDataType() == stObject) << key;
    EXPECT_TRUE(json->AsObject()->GetO("caption")) << key;
    EXPECT_FALSE(json->AsObject()->GetS("guid").empty()) << key;
    EXPECT_TRUE(json->AsObject()->GetO("items")) << key;
  }
  IPtr<IJsonObject> none;
  EXPECT_THROW(GetPresetJSON("Image", none), Exception);
  DoneApplication();
  EXPECT_THROW(GetPresetJSON("frame", none), Exception) << "the cache is released at the end";
}

}  // namespace

}  // namespace startup_steps_test
