#include "server/PlenwickWorker.h"

#include <clocale>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "dragdrop/DragDropStartup.h"
#include "framework/ChangeNotifierImp.h"
#include "framework/ChangeNotifierInt.h"
#include "framework/DNFStreamImp.h"
#include "framework/DNFStreamInt.h"
#include "framework/DirManager.h"
#include "framework/ErrorCounterImp.h"
#include "framework/ErrorCounterInt.h"
#include "framework/FileTools.h"
#include "framework/GUIDListInt.h"
#include "framework/InterfacedLists.h"
#include "framework/AfterInitialization.h"
#include "framework/App.Info.h"
#include "framework/Language.Properties.Imp.h"
#include "framework/InterfaceFactory.h"
#include "framework/NotificationBrokerImp.h"
#include "framework/NotificationBrokerInt.h"
#include "framework/ProgressImp.h"
#include "framework/ProgressInt.h"
#include "framework/Plugins.h"
#include "framework/ServiceLookup.h"
#include "framework/TraceShim.h"
#include "imaging/io/IEStaticInit.h"
#include "metadata/Vesk.Exif.XMP.h"
#include "metadata/JPEGMetaData.h"
#include "metadata/MetaDataImp.h"
#include "framework/ServiceFactory.h"
#include "framework/StreamImp.h"
#include "framework/StreamInt.h"
#include "framework/SysUtils.h"
#include "framework/TempFolders.h"
#include "framework/VariableImp.h"
#include "framework/VariableInt.h"
#include "platform/KnownFolders.h"
#include "platform/MainThread.h"
#include "server/App.Server.h"
#include "server/ConsoleOut.h"
#include "server/ParameterParser.h"
#include "vfs/VFS.FileSystemHandler.h"
#include "vfs/VFS.Enumerator.Package.Imp.h"
#include "vfs/VFS.Enumerators.h"
#include "vfs/VFS.Package.Repository.Imp.h"
#include "vfs/VFS.Protocol.Package.Imp.h"
#include "vfs/VFS.Protocol.Zip.h"
#include "raster/MultiThreadImp.h"
#include "vfs/VFS.Mount.h"
#include "vfs/VFS.URI.h"
#include "vfs/VFS.Tools.h"
#include "vfs/VFS.h"
#include "vfs/VFSInt.h"
#include "vfs/FileAccessTools.h"
#include "vfs/Packager.h"
#include "vfs/VFS.ResourceHandler.h"
#include "vfs/svc_Localizer.Imp.h"
#include "raster/Bitmap32Cache.h"
#include "raster/Bitmap32Imp.h"
#include "raster/PixelUnits.h"
#include "raster/ImageLoader.h"
#include "raster/ImageSaver.h"
#include "effects/App.Folders.h"
#include "effects/App.Toolbox.h"
#include "effects/BitmapFX.Frame.ToolBoxPreset.Imp.h"
#include "effects/BitmapFX.Image.ToolboxPreset.Imp.h"
#include "effects/BitmapFX.Mask.ToolBoxPreset.Imp.h"
#include "effects/BitmapFX.Table.h"
#include "effects/BitmapFX.JSONSerializer.FileSource.h"
#include "effects/BitmapFX.JSONSerializer.Registry.h"
#include "effects/BitmapFX.Tree.Imp.h"
#include "effects/Plenwick.ToolboxPreset.Imp.h"
#include "framework/FileTools.h"
#include "tools/tool_usage.h"

namespace {

template <class T>
IPtr<ICreator> Creator() {
  return IPtr<ICreator>(New<T>());
}

}  // namespace

void InitApplication() {
  // The services register in a fixed order; a service joins here, at its place in that
  // order, once it is part of the program.
  RegisterFileAccessService();
  RegisterResourceFileAccessHandler();
  RegisterPackagerClasses();
  RegisterSingletonByTypeInfo<IDirManager>(IPtr<IInterface>(static_cast<IInterface*>(New<TDirManager>())),
                                           HInstance);
  RegisterSingletonByTypeInfo<IServiceFactory>(IPtr<IInterface>(static_cast<IInterface*>(New<TServiceFactory>())),
                                               HInstance);
  RegisterOnDemandByTypeInfo<IErrorCounter>(Creator<TIErrorCounterCreator>(), HInstance);
  RegisterOnDemandByTypeInfo<IProgress>(Creator<TIProgressCreator>(), HInstance);
  RegisterSingletonByTypeInfo<IVirtualFileSystem>(
      IPtr<IInterface>(static_cast<IInterface*>(New<TVirtualFileSystem>())), HInstance);
  RegisterSingletonByTypeInfo<IPackageRepository>(
      IPtr<IInterface>(static_cast<IInterface*>(New<TPackageRepository>())), HInstance);
  RegisterOnDemandByTypeInfo<IVFSFileEnvironment>(Creator<TCreator<TFileEnvironment>>(), HInstance);

  // The protocol handlers, as plug-ins in the order the virtual file system tries them.
  IPtr<IPluginInterfaceFactory> plugins = GetPluginInterfaceFactory();
  plugins->RegisterOnDemand(IVFSProtocolHandler::IID, Creator<TCreator<TVFSPlainFileSystemProtocolHandler>>(),
                            HInstance, nullptr);
  plugins->RegisterOnDemand(IVFSProtocolHandler::IID, Creator<TCreator<TVFSFileUriProtocolHandler>>(), HInstance,
                            nullptr);
  plugins->RegisterOnDemand(IVFSProtocolHandler::IID, Creator<TCreator<TVFSResourceProtocolHandler>>(), HInstance,
                            nullptr);
  plugins->RegisterOnDemand(IVFSProtocolHandler::IID, Creator<TCreator<TVFSZipProtocolHandler>>(), HInstance, nullptr);
  plugins->RegisterOnDemand(IVFSProtocolHandler::IID, Creator<TCreator<TVFSPackageProtocolHandler>>(), HInstance,
                            nullptr);
  plugins->RegisterOnDemand(IVFSProtocolHandler::IID, Creator<TCreator<TVFSMountProtocolHandler>>(), HInstance,
                            nullptr);

  // The folder entries.
  IPtr<IDirManager> dirs;
  GetInterfaceFactory()->CreateInterface(dirs, HInstance);
  std::string programFolder = PlatformFolders::ProgramFolder();
  dirs->SetDir("HomeDir", programFolder, 0);
  dirs->SetDir("DataDir", DataDirFor(programFolder), 0);
  dirs->SetDir("APP_BITMAPFX", std::string("app://presets/") + "bitmapfX", 0);
  // The user's presets folder comes from the application folders (set up before start-up).
  if (!AppFolders().UserPresetsDir.empty())
    dirs->SetDir("USER_BITMAPFXSAVE", CombinePath({AppFolders().UserPresetsDir, "BitmapFX"}), 0);
  dirs->SetDir("USER_BITMAPFX", TURIHelper::Join({"app://user/presets/", "BitmapFX"}), 0);
  dirs->SetDir("GLOBAL_BITMAPFX", PlatformFolders::CommonFilesFolder() + "/Dorneval/BitmapFX/1.x", 0);
  // Without a preset folder there is no packages folder to scan.
  std::string appPresets = AppPresetsFolderFor(programFolder);
  if (!appPresets.empty()) dirs->SetDir("PackagesDir", appPresets + "/Packages", 0);

  // The product's own file source reads and writes its recipe JSON from here on.
  TBitmapFXJSONSerializerRegistry::Register(SerializerClassOf<TFXPlenwickFileSourceJSONSerializer>());
  // The effect factory, the tree creator and every node kind.
  RegisterBitmapFXServices();
  RegisterOnDemandByTypeInfo<IChangeNotifier>(Creator<TIChangeNotifierCreator>(), HInstance);
  RegisterBitmap32Classes();
  RegisterSingletonByTypeInfo<INotificationBroker>(
      IPtr<IInterface>(static_cast<IInterface*>(New<TNotificationBroker>())), HInstance);
  RegisterOnDemandByTypeInfo<IDNFStream>(Creator<TIDNFStreamCreator>(), HInstance);
  RegisterOnDemandByTypeInfo<IMemoryStream>(Creator<TIMemoryStreamCreator>(), HInstance);
  RegisterOnDemandByTypeInfo<IGUIDList>(Creator<TIGUIDListCreator>(), HInstance);
  RegisterSingletonByTypeInfo<ITempDir>(IPtr<IInterface>(static_cast<IInterface*>(New<TTempDir>("dn_worker"))),
                                        HInstance);
  RegisterSingletonByTypeInfo<IToolbox>(IPtr<IInterface>(static_cast<IInterface*>(New<TToolbox>())), HInstance);
  RegisterOnDemandByTypeInfo<IResourceStream>(Creator<TIResourceStreamCreator>(), HInstance);
  RegisterBitmap32Cache();
  // The recipe JSON serializers of the effect table.
  RegisterBitmapFXJSONSerializers();
  RegisterToolboxCategories();
  RegisterPresetLocalizers();

  // The preset folder, and the books and preview pictures of its "_src" sibling, in the
  // "app" tree.
  if (!appPresets.empty()) MountPresetFolders(appPresets);
  // The user's presets folder at "app://user/presets/" ("USER_BITMAPFX" lies below it).
  if (!AppFolders().UserPresetsDir.empty()) {
    TVFSTools::MountSubDirectories(AppFolders().UserPresetsDir,
                                   TVFSTools::ExtractFilePath(AppFolders().UserPresetsURI, efpWithoutProtocol));
  }

  // The books of the user's document folder at "user/books".
  MountUserBooks();
  // Every content package of the packages folder is registered and its mount points
  // mounted into "app://".
  std::string packagesDir = dirs->GetDir("PackagesDir", HInstance);
  if (!packagesDir.empty()) RegisterPackageFolder(packagesDir, 3);

  // The toolbox JSON the host asks for, built once; its console lines go the worker's way.
  SetToolboxConsoleWriter(&WriteConsoleLine);
  InitPresetJSONCache();

  RegisterVariables();
  // The shared thread pool starts now rather than on the first request that needs it.
  GetThreadPool();
  // The metadata creator for JPEG files, and the container kinds by which streamed
  // metadata re-creates its containers.
  RegisterJPEGMetaDataClasses();
  // Every effect source gets a picture metadata object of its own.
  RegisterOnDemandByTypeInfo<IMetaData>(Creator<TIMetaDataCreator>(), HInstance);
}

// The toolbox's categories, in the order the pickers list them.
void RegisterToolboxCategories() {
  IPtr<IToolbox> toolbox;
  GetInterfaceFactory()->CreateInterface(toolbox, HInstance);
  IPtr<IInterfaceList> categories = toolbox->GetCategories();
  categories->Add(IPtr<IInterface>(ToIInterface(Make<TIBitmapFXFrameToolboxCategory>().get())));
  categories->Add(IPtr<IInterface>(ToIInterface(Make<TIBitmapFXMaskToolboxCategory>().get())));
  categories->Add(IPtr<IInterface>(ToIInterface(Make<TIBitmapFXImageToolboxCategory>().get())));
  categories->Add(IPtr<IInterface>(ToIInterface(Make<TIRecipeToolboxCategory>().get())));
  categories->Add(IPtr<IInterface>(ToIInterface(Make<TIPreviewImageCategory>().get())));
}

// One localizer per preset kind, under each class key of the kind's presets.
void RegisterPresetLocalizers() {
  IPtr<IServiceFactory> services = GetServiceFactory();
  auto reg = [&](const IPtr<IInterface>& Localizer, std::initializer_list<std::string> Keys) {
    for (const std::string& key : Keys) services->RegisterSingletonService(IsvcLocalizer::IID, key, Localizer);
  };
  reg(IPtr<IInterface>(ToIInterface(Make<TsvcBitmapFXFrameToolboxPresetLocalizer>().get())),
      {FramePresetClassKey, FrameAppPresetClassKey, FrameUserPresetClassKey});
  reg(IPtr<IInterface>(ToIInterface(Make<TsvcBitmapFXMaskToolboxPresetLocalizer>().get())),
      {MaskPresetClassKey, MaskAppPresetClassKey, MaskUserPresetClassKey});
  reg(IPtr<IInterface>(ToIInterface(Make<TsvcBitmapFXImageToolboxPresetLocalizer>().get())),
      {ImagePresetClassKey(), ImageAppPresetClassKey(), ImageUserPresetClassKey()});
  reg(IPtr<IInterface>(ToIInterface(Make<TsvcRecipePresetLocalizer>().get())),
      {RecipeAppPresetClassKey(), RecipeUserPresetClassKey(), RecipePresetClassKey(), RecipeBookClassKey(),
       RecipeAppBookClassKey(), RecipeUserBookClassKey()});
}

void MountPresetFolders(const std::string& AppPresetsFolder) {
  std::string presets = TVFSTools::ExtractFilePath("app://presets/", efpWithoutProtocol);
  std::string presetsPath = TVFSTools::IncludeTrailingPathDelimiter(presets);
  TVFSTools::MountSubDirectories(AppPresetsFolder, presets);
  std::string folder = AppPresetsFolder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::string sources = folder + "_src";
  TVFSTools::MountSubDirectories(CombinePath({sources, "books"}), presetsPath + "books/dev/");
  TVFSTools::MountSubDirectories(CombinePath({sources, "previewimages"}), presetsPath + "previewimages/dev/");
}

void MountUserBooks() {
  IPtr<IApplicationInfo> info;
  TryGetApplicationInfo(info);
  IPtr<IPlenwickApplicationInfo> plenwick = Supports<IPlenwickApplicationInfo>(info);
  if (!plenwick) return;
  GetVirtualFileSystem()->GetVirtualFiles()->Mount(
      "user/books", FileSystemEnumerator(plenwick->GetDocumentDir(), "*.*", {vfseoFiles}));
}

void RegisterVariables() {
  IPtr<IVariableList> vars(New<TVariableList>());
  vars->RegisterVariable(IPtr<IVariable>(New<TISourceFileNameVariable>()));
  RegisterSingletonByTypeInfo<IVariableList>(IPtr<IInterface>(ToIInterface(vars.get())), HInstance);
}

std::string DataDirFor(const std::string& ProgramFolder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path beside = fs::path(ProgramFolder) / ".." / "data";
  if (fs::is_directory(beside, ec)) return fs::absolute(beside, ec).lexically_normal().string();
  return (fs::path(ProgramFolder) / "data").string();
}

std::string AppPresetsFolderFor(const std::string& ProgramFolder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path beside = fs::path(ProgramFolder) / "presets";
  if (fs::is_directory(beside, ec)) return beside.string();
  fs::path above = fs::path(ProgramFolder).parent_path() / "presets";
  if (fs::is_directory(above, ec)) return above.string();
  return std::string();
}

void DoneApplication() {
  DonePresetJSONCache();
  GetInterfaceFactory()->Clear(0);
  // The cached file system and its mount tree go now, in order, not during static
  // destruction.
  ReleaseVirtualFileSystem();
}

namespace {
// The counterpart of the start-up's unit initialisation, in reverse order.
void FinalizeUnits() {
  ReleaseGlobalNotificationBroker();
  StaticFinalize();
  FinalizeAppFolders();
  FinalizePixelUnits();
  FinalizeServiceLookup();
  FinalizeAfterInitialization();
  FinalizeTraceShim();
  FinalizeProgramProperties();
  FinalizeApplicationInfo();
  FinalizeInterfaceFactories();
}
}  // namespace

namespace {

std::string ExceptionText(const std::exception& e) {
  if (auto* ex = dynamic_cast<const Exception*>(&e)) return std::string(ex->ClassName()) + ": " + ex->Message();
  return std::string("Exception: ") + e.what();
}

// A failure that ends the worker goes to standard error, where the host (or the person)
// that started it looks for the reason, after the console lines written before it.
void WriteException(const std::exception& e) {
  FlushConsole();
  std::fprintf(stderr, "plenwick-worker: %s\n", ExceptionText(e).c_str());
  std::fflush(stderr);
}

// The localize mode: the translation templates into the folder glued to the switch,
// which is created with its parents; no server.
void RunLocalizeMode() {
  try {
    std::string directory = GetSwitchValue("localize");
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (!directory.empty() && std::filesystem::is_directory(directory, ec))
      DumpLocalizations(directory);
    else
      WriteConsoleLine(Format(LoadResString("Das Verzeichnis \"%s\" kann nicht erzeugt werden."), directory));
  } catch (const std::exception& e) {
    WriteConsoleLine(e.what());
  }
}

}  // namespace

void InitializeUnits() {
  TMainThread::Instance().MarkMainThread();
  // What unit initialisation does elsewhere: the factories, the plug-in list and the
  // assertion filter exist before any service registers.
  InitializeInterfaceFactories();
  InitializeObjectPlugins();
  InitializeTraceShim();
  InitializeApplicationInfo();
  InitializeLanguageProperties();
  // The application folders need the application info's data path.
  InitializeAppFolders();
  InitializePixelUnits();
  // The image loader and saver plug-ins register themselves.
  InitializeImageLoaders();
  InitializeImageSavers();
  // The XML parser's global state is set up here, before any worker thread parses a packet.
  InitializeXMPParser();
  // The image library: settings, word table, codecs, processing tables, clipboard formats.
  StaticInitialize();
  // The drag-and-drop format units, in offer order (the "dragfiles" drags offer them).
  DragDropStartup();
}

namespace {

const char kWorkerUsage[] =
    "usage: plenwick-worker [-mode io|thumbnail] [-portRangeStart N] [-portRangeEnd N] [-workerThreads N]\n"
    "                       [-devPort N]\n"
    "       plenwick-worker -localize<DIR>\n"
    "Serves the host's requests: a service server (the IO worker, or with -mode thumbnail the\n"
    "thumbnail worker) and a control server, each on a port drawn from -portRangeStart up to,\n"
    "not including, -portRangeEnd (default 49152-65535; ports 1-65535); -devPort N puts the\n"
    "service server on port N alone. -workerThreads N (1-256, default 1) requests run at once.\n"
    "The two ports are written to $TMPDIR/pwk_<pid>.json as {\"default\":..., \"control\":...}.\n"
    "Option names are case-sensitive, and each takes the value after it.\n"
    "Ctrl+C or SIGTERM stops it (exit code 0). Exit codes: 1 an option value it cannot serve\n"
    "with, 2 a word that is none of its options (with this usage) or no port to bind, 3 a\n"
    "failed start (such as a port file it cannot write); the reason goes to standard error.\n"
    "-localize<DIR> (the folder glued to the switch, and no other argument) writes the\n"
    "translatable texts to DIR.\n";

// Wrong usage: the reason, then the usage, on standard error.
int RefuseUsage(const std::string& Problem) {
  std::fprintf(stderr, "plenwick-worker: %s\n", Problem.c_str());
  return toolusage::WrongUsage(kWorkerUsage);
}

}  // namespace

int RunWorkerProgram(int argc, char** argv) {
  // Asked for its usage, the worker answers and serves nothing.
  if (toolusage::HelpAsked(argc, argv)) return toolusage::Help(kWorkerUsage);
  // A host that stops reading the console must not end the worker: a line written to a
  // closed pipe then fails quietly instead of killing the process (and leaving its port
  // file behind).
  std::signal(SIGPIPE, SIG_IGN);
  // Nor must a file size limit (ulimit -f) that a result passes: the write fails with EFBIG,
  // which the save reports in the task's reply, instead of the signal ending the worker.
  std::signal(SIGXFSZ, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<std::string> args(argv, argv + argc);
  SetProcessArguments(args);
  // The command line is judged before anything starts: a worker must not serve (nor write
  // a port file) with options other than those it was given.
  const bool localize = HasSwitch("localize");
  std::string problem;
  if (localize) {
    if (!CheckLocalizeArguments(args, &problem)) return RefuseUsage(problem);
  } else {
    TServerOptions options;
    TOptionsFault fault = TOptionsFault::None;
    if (!ParseServerOptions(options, args, &problem, &fault)) {
      if (fault == TOptionsFault::Usage) return RefuseUsage(problem);
      std::fprintf(stderr, "plenwick-worker: %s\n", problem.c_str());
      return ExitBadOptions;
    }
  }
  InitializeUnits();

  try {
    InitApplication();
  } catch (const std::exception& e) {
    WriteException(e);
    return ExitStartFailed;
  }

  if (localize) {
    RunLocalizeMode();
    try {
      DoneApplication();
      FinalizeUnits();
    } catch (const std::exception& e) {
      WriteException(e);
    }
    return 0;
  }

  int exitCode = 0;
  try {
    WriteConsoleLine(LoadResString("Strg+C drücken, um den Server zu terminieren."));
    exitCode = RunServer();
  } catch (const std::exception& e) {
    WriteException(e);
    exitCode = ExitStartFailed;
  }
  try {
    DoneApplication();
    FinalizeUnits();
  } catch (const std::exception& e) {
    WriteException(e);
  }
  return exitCode;
}
