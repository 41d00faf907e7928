// fxapply: stored effect trees on BMP files, and the effect engine's pieces on the command
// line (the effect oracle tests and the engine benchmark use them).
//
//   fxapply [-p PACKAGESDIR] RECIPE.json IN.jpg OUT-FOLDER [--seed N]
//       reads the recipe (a JSON array of nodes, or an object holding it under "items"),
//       points the first file source at IN (adding one in front when there is none) and
//       every file sink into OUT-FOLDER (made when it is not there; adding a jpg sink at the end when there is none),
//       each result named by the worker's own rule: the sink's name pattern ("%filename%"
//       when it has none) with the extension of the sink's format ("image/png" gives
//       ".png"); a name another result of the run has, or the name of IN itself (however
//       the folder is spelt, or through a link), gets the worker's counter ("IMG0000.png"),
//       a file of an earlier run is written over. It walks the tree with the pending matrix
//       baked and prints the written files, one a line; a sink with "autoresolution" false
//       renders at its "resolution",
//       which JPEG results carry in their EXIF block. JPEG results keep the photo's EXIF
//       (turned upright: no orientation, no thumbnail, the result's size), XMP and IPTC.
//       A mask or frame the recipe names that cannot be found or read fails the run,
//       named. The content packages of PACKAGESDIR (a folder that must be there) are
//       mounted into "app://"
//       as the worker mounts its shipped ones, so frames and other presets of the packages
//       are found by their bare names under "APP_BITMAPFX"
//   fxapply gallery PHOTO OUT-FOLDER [--recipes FOLDER] [--seed N]
//       applies every recipe (*.json) of FOLDER (default: the source tree's tools/gallery)
//       to PHOTO in final and in preview quality, writes NAME.png and NAME.preview.png per
//       recipe and contact-sheet.png with all of them side by side, and prints the written
//       files (a name that is PHOTO's own gets the worker's counter, as above); a recipe
//       that fails is reported and makes the exit code 1. With the default FOLDER and no -p,
//       the sample frame, mask and overlay that some of its recipes name are drawn first
//       (tools/gallery/sample_*.py) into a temporary package folder mounted as -p would mount it
//   fxapply --recipe-rewrite RECIPE.json
//       reads the recipe and prints it as the worker writes it (one line of JSON)
//   fxapply TREE.BitmapFX IN.bmp OUT.bmp [--seed N]
//       loads the tree, walks it over IN (baking the pending matrix at the end) and writes
//       OUT; prints "WIDTH HEIGHT X Y" (X, Y: where the result's corner lies)
//   fxapply --resave IN.BitmapFX OUT.BitmapFX
//       loads a tree and saves it again
//   fxapply --random SEED COUNT
//       COUNT lines of a generator seeded with SEED (0: the default seed), each
//       "CreateSeed RandomF-bits Random(3) Random(-5) RandomB(2)" from generators in step
//   fxapply --bake IN.bmp OUT.bmp [--rotate DEG] [--shift DX DY]
//       bakes a pending rotation (about the origin) and shift into IN; prints "WIDTH HEIGHT X Y"
//   fxapply --compose OP BOTTOM.bmp TOP.bmp DX DY OUT.bmp
//       a collage of two layers: BOTTOM, then TOP shifted by DX, DY and combined by OP
//       (0..6: opaque, merge, blend, add, subtract, minimum, maximum); prints "W H X Y"
//   fxapply --blend OP FG.bmp BG.bmp MASTER OUT.bmp
//       the pixel function of OP (3..6) on every pixel pair, master alpha MASTER
//
// Exit code 0 on success, 1 on a failure (the message goes to stderr), 2 on wrong usage.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "effects/BitmapFX.Engine.h"
#include "effects/BitmapFX.FileSink.Imp.h"
#include "effects/BitmapFX.FileSource.Imp.h"
#include "effects/BitmapFX.JSONSerializer.Registry.h"
#include "effects/BitmapFX.Table.h"
#include "effects/BitmapFX.Tree.Imp.h"
#include "effects/RandomGenerator.h"
#include "framework/ChangeNotifierImp.h"
#include "framework/DNFStreamImp.h"
#include "framework/DirManager.h"
#include "framework/ErrorCounterImp.h"
#include "framework/InterfaceFactory.h"
#include "framework/InterfacedLists.h"
#include "framework/NotificationBrokerImp.h"
#include "framework/StreamImp.h"
#include "framework/SysUtils.h"
#include "framework/VariableImp.h"
#include "json/jsonobject.h"
#include "metadata/JPEGMetaData.h"
#include "metadata/MetaDataImp.h"
#include "platform/MainThread.h"
#include "raster/Bitmap32Imp.h"
#include "raster/BitmapTools.h"
#include "raster/ImageSaver.h"
#include "raster/Raster32.Fonts.h"
#include "vfs/FileAccessTools.h"
#include "raster/Bitmap32Cache.h"
#include "vfs/VFS.Enumerator.Package.Imp.h"
#include "vfs/VFS.FileSystemHandler.h"
#include "vfs/VFS.Mount.h"
#include "vfs/VFS.Package.Repository.Imp.h"
#include "vfs/VFS.Protocol.Package.Imp.h"
#include "vfs/VFS.h"
#include "tasks/Task.ApplyRecipe.h"
#include "tools/tool_usage.h"

namespace {

const char kUsage[] =
    "usage: fxapply [-p PACKAGESDIR] RECIPE.json IN.jpg OUT-FOLDER [--seed N]\n"
    "       fxapply [-p PACKAGESDIR] gallery PHOTO OUT-FOLDER [--recipes FOLDER] [--seed N]\n"
    "       fxapply --recipe-rewrite RECIPE.json\n"
    "       fxapply TREE.BitmapFX IN.bmp OUT.bmp [--seed N] [--preview]\n"
    "       fxapply --resave IN.BitmapFX OUT.BitmapFX\n"
    "       fxapply --random SEED COUNT\n"
    "       fxapply --bake IN.bmp OUT.bmp [--rotate DEG] [--shift DX DY]\n"
    "       fxapply --compose OP BOTTOM.bmp TOP.bmp DX DY OUT.bmp\n"
    "       fxapply --blend OP FG.bmp BG.bmp MASTER OUT.bmp\n";

int Usage() { return toolusage::WrongUsage(kUsage); }

void RegisterServices() {
  // Tree notifications are delivered on the main thread; this is it.
  TMainThread::Instance().MarkMainThread();
  InitializeInterfaceFactories();
  // Bitmaps load from files through the file-access service and the image loaders.
  RegisterFileAccessService();
  RegisterOnDemandByTypeInfo<IChangeNotifier>(IPtr<ICreator>(New<TIChangeNotifierCreator>()), HInstance);
  RegisterOnDemandByTypeInfo<IMemoryStream>(IPtr<ICreator>(New<TIMemoryStreamCreator>()), HInstance);
  RegisterOnDemandByTypeInfo<IDNFStream>(IPtr<ICreator>(New<TIDNFStreamCreator>()), HInstance);
  RegisterOnDemandByTypeInfo<IGUIDList>(IPtr<ICreator>(New<TIGUIDListCreator>()), HInstance);
  RegisterOnDemandByTypeInfo<IErrorCounter>(IPtr<ICreator>(New<TIErrorCounterCreator>()), HInstance);
  RegisterOnDemandByTypeInfo<IVFSFileEnvironment>(IPtr<ICreator>(New<TCreator<TFileEnvironment>>()), HInstance);
  RegisterSingletonByTypeInfo<IDirManager>(IPtr<IInterface>(static_cast<IInterface*>(New<TDirManager>())), HInstance);
  RegisterSingletonByTypeInfo<INotificationBroker>(
      IPtr<IInterface>(static_cast<IInterface*>(New<TNotificationBroker>())), HInstance);
  RegisterBitmap32Classes();
  RegisterBitmapFXServices();
  RegisterBitmapFXJSONSerializers();
  // Sources find their photos through the virtual file system's plain-file handlers.
  RegisterSingletonByTypeInfo<IVirtualFileSystem>(
      IPtr<IInterface>(static_cast<IInterface*>(New<TVirtualFileSystem>())), HInstance);
  GetPluginInterfaceFactory()->RegisterOnDemand(
      IVFSProtocolHandler::IID, IPtr<ICreator>(New<TCreator<TVFSPlainFileSystemProtocolHandler>>()), HInstance, nullptr);
  GetPluginInterfaceFactory()->RegisterOnDemand(
      IVFSProtocolHandler::IID, IPtr<ICreator>(New<TCreator<TVFSFileUriProtocolHandler>>()), HInstance, nullptr);
  // Content packages and the "app" tree they mount into, the shipped presets' root and the
  // bitmap cache through which frames share their pieces.
  RegisterSingletonByTypeInfo<IPackageRepository>(
      IPtr<IInterface>(static_cast<IInterface*>(New<TPackageRepository>())), HInstance);
  GetPluginInterfaceFactory()->RegisterOnDemand(
      IVFSProtocolHandler::IID, IPtr<ICreator>(New<TCreator<TVFSPackageProtocolHandler>>()), HInstance, nullptr);
  GetPluginInterfaceFactory()->RegisterOnDemand(
      IVFSProtocolHandler::IID, IPtr<ICreator>(New<TCreator<TVFSMountProtocolHandler>>()), HInstance, nullptr);
  IPtr<IDirManager> dirs;
  GetInterfaceFactory()->CreateInterface(dirs, HInstance);
  dirs->SetDir("APP_BITMAPFX", std::string("app://presets/") + "bitmapfX", 0);
  RegisterBitmap32Cache();
  // Sources read the photo's metadata and sinks write it back into JPEG files.
  RegisterJPEGMetaDataClasses();
  RegisterOnDemandByTypeInfo<IMetaData>(IPtr<ICreator>(New<TIMetaDataCreator>()), HInstance);
  // The text variables of result names, as the worker has them.
  IPtr<IVariableList> vars(New<TVariableList>());
  vars->RegisterVariable(IPtr<IVariable>(New<TISourceFileNameVariable>()));
  RegisterSingletonByTypeInfo<IVariableList>(IPtr<IInterface>(ToIInterface(vars.get())), HInstance);
}

// ---- Recipes ------------------------------------------------------------------------------

std::string ReadTextFile(const std::string& Name) {
  FILE* f = std::fopen(Name.c_str(), "rb");
  if (!f) throw Exception("cannot read " + Name);
  std::string text;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  std::fclose(f);
  return text;
}

std::string Stem(const std::string& Path) {
  const size_t slash = Path.find_last_of('/');
  std::string name = slash == std::string::npos ? Path : Path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Every node of the list and below it, in walk order.
void CollectNodes(const IPtr<ITreeItemList>& Items, std::vector<IPtr<IBitmapFX>>& Nodes) {
  for (int i = 0; Items && i < Items->Count(); ++i) {
    IPtr<ITreeItem> item = Items->GetItem(i);
    if (IPtr<IBitmapFX> fx = Supports<IBitmapFX>(item)) Nodes.push_back(fx);
    if (item) CollectNodes(item->GetItems(), Nodes);
  }
}

IPtr<IBitmapFXTree> ReadRecipe(const std::string& Name) {
  IPtr<IJsonObject> json = ParseJSONText(ReadTextFile(Name));
  if (json && json->GetDataType() == stObject) {
    IPtr<IJsonObject> items;
    if (json->AsObject()->Find("items", items)) json = items;
  }
  IPtr<IBitmapFXTree> tree;
  if (!TBitmapFXJSONSerializerRegistry::DeserializeTree(json, 0, tree) || !tree) {
    std::string why = TBitmapFXJSONSerializerRegistry::LastValueError();
    throw Exception("the recipe " + Name + " is no effect tree this worker can read" + (why.empty() ? "" : ": " + why));
  }
  return tree;
}

int RewriteRecipe(int argc, char** argv) {
  if (argc != 3) return Usage();
  IPtr<IJsonObject> out;
  if (!TBitmapFXJSONSerializerRegistry::SerializeTree(ReadRecipe(argv[2]), 0, out) || !out)
    throw Exception("the recipe cannot be written");
  std::printf("%s\n", out->AsJSon(false, true).c_str());
  return 0;
}

// Names on the command line are the caller's, relative to the working folder.
std::string AbsolutePath(const std::string& Name) {
  char* full = realpath(Name.c_str(), nullptr);
  if (!full) throw Exception("no such file or folder: " + Name);
  std::string r = full;
  std::free(full);
  return r;
}

// Whether the names A and B reach one file, however spelt ("./", "dir//", "dir/../dir"), or
// through a link or a second name of it.
bool SameFile(const std::string& A, const std::string& B) {
  struct stat a {}, b {};
  return ::stat(A.c_str(), &a) == 0 && ::stat(B.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The output folder of a run: made when it is not there yet (with the folders above it).
std::string OutputFolder(const std::string& Name) {
  std::error_code e;
  if (!std::filesystem::is_directory(Name, e)) std::filesystem::create_directories(Name, e);
  if (e) throw Exception("cannot make the folder " + Name + ": " + e.message());
  return AbsolutePath(Name);
}

// Points the recipe's first file source at Photo, putting one in front when there is none,
// and answers the properties of its file sinks in walk order.
std::vector<IPtr<IFXFileSinkProperty>> PointSourceAt(const IPtr<IBitmapFXTree>& Tree, const std::string& Photo) {
  IPtr<ITreeItemList> top = Supports<ITree>(Tree)->GetItems();
  std::vector<IPtr<IBitmapFX>> nodes;
  CollectNodes(top, nodes);
  IPtr<IFXFileSourceProperty> source;
  std::vector<IPtr<IFXFileSinkProperty>> sinks;
  for (const IPtr<IBitmapFX>& fx : nodes) {
    IPtr<IHasProperty> has = Supports<IHasProperty>(fx);
    IPtr<IProperty> p = has ? has->GetProperty() : nullptr;
    if (!source && Supports<IFXFileSource>(fx)) source = Supports<IFXFileSourceProperty>(p);
    if (Supports<IFXFileSink>(fx))
      if (IPtr<IFXFileSinkProperty> s = Supports<IFXFileSinkProperty>(p)) sinks.push_back(s);
  }
  if (!source) {
    IPtr<TFXFileSource> s(New<TFXFileSource>());
    top->Insert(0, Supports<ITreeItem>(s));
    source = Supports<IFXFileSourceProperty>(s->GetProperty());
  }
  source->SetFileName(Photo);
  return sinks;
}

// Removes the names held for results that were not written: the empty files alone.
void DropEmpty(const std::vector<std::string>& Names) {
  for (const std::string& n : Names) {
    struct stat st {};
    if (::lstat(n.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) ::unlink(n.c_str());
  }
}

void SetSeed(const IPtr<IBitmapFXTree>& Tree, const char* Seed) {
  const long long seed = toolusage::IntArg("--seed", Seed, INT64_MIN, INT64_MAX);
  if (IPtr<IRandomSeed> s = Supports<IRandomSeed>(Tree)) s->SetSeed(seed);
}

int ApplyRecipe(int argc, char** argv) {
  if (argc != 4 && !(argc == 6 && std::strcmp(argv[4], "--seed") == 0)) return Usage();
  IPtr<IBitmapFXTree> tree = ReadRecipe(argv[1]);
  if (argc == 6) SetSeed(tree, argv[5]);
  const std::string photo = AbsolutePath(argv[2]);
  std::string folder = OutputFolder(argv[3]);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::vector<IPtr<IFXFileSinkProperty>> sinks = PointSourceAt(tree, photo);
  if (sinks.empty()) {
    IPtr<TFXFileSink> s(New<TFXFileSink>());
    s->Properties()->SetTargetFormat("jpg");
    Supports<ITree>(tree)->GetItems()->Add(Supports<ITreeItem>(s));
    sinks.push_back(Supports<IFXFileSinkProperty>(s->GetProperty()));
  }
  // Results are named as the worker names them: the sink's pattern ("%filename%" when it
  // has none) expanded for the photo and cut to a plain name with the sink's extension. A
  // result of an earlier run is written over; the photo and a result of this run never
  // are: such a name gets the worker's counter, in the worker's own way (the names of the
  // run are held by empty files until the sinks write them).
  IPtr<IVariableList> variables;
  GetInterfaceFactory()->CreateInterface(variables, HInstance);
  const IPtr<IInterfaceList> context = CreateSourceFileContext(photo);
  std::vector<std::string> written, held;
  std::set<std::string> taken;
  for (size_t i = 0; i < sinks.size(); ++i) {
    std::string format = sinks[i]->GetTargetFormat();
    if (format.empty()) {
      format = "jpg";
      sinks[i]->SetTargetFormat(format);
    }
    const std::string pattern = sinks[i]->GetTargetFileName().empty() ? std::string("%filename%")
                                                                       : sinks[i]->GetTargetFileName();
    const std::string ext = FormatToFileExt(format);
    std::string name = folder + "/" +
                       OutputFileName(ExpandVariables(variables, pattern, context, true), ext, PatternNamesExtension(pattern));
    // A result never takes the photo's own name (a PNG result of photo.png, any result
    // written into the photo's folder under "%filename%.jpg"): it gets the counter too.
    struct stat st {};
    if (taken.count(name) || ::lstat(name.c_str(), &st) != 0 || SameFile(name, photo)) {
      const std::string free = ReserveOutputName(name, OutputFileExt(ext));
      if (free.empty()) {
        const std::string why = std::strerror(errno);
        DropEmpty(held);
        throw Exception("no result name can be had in " + folder + " for " + name + ": " + why);
      }
      held.push_back(free);
      name = free;
    }
    taken.insert(name);
    sinks[i]->SetTargetFileName(name);
    if (sinks[i]->GetWriteOutput()) written.push_back(name);
  }
  TFXApplyEffectData data;
  InitApplyEffectData(data);
  TFXApplyEffectRuntimeData run;
  InitApplyEffectRuntimeData(IPtr<IInterface>(tree), run);
  run.Flags = FXFlag(afApplyTransformation);
  // As the apply task does: a sink that fixes its resolution (the last such one) renders
  // at it, and the source writes it into the photo's metadata.
  for (const IPtr<IFXFileSinkProperty>& s : sinks)
    if (!s->GetAutoResolution()) {
      data.DPI = s->GetResolution();
      run.Flags |= FXFlag(afExplicitResolution);
    }
  try {
    ApplyBitmapFXTree(IPtr<IInterface>(tree), data, run);
  } catch (...) {
    DropEmpty(held);
    throw;
  }
  DropEmpty(held);
  for (const std::string& w : written) std::printf("%s\n", w.c_str());
  return 0;
}

// ---- Gallery ------------------------------------------------------------------------------

// One recipe rendered over the photo in one quality: the picture with its pending placement
// baked in, as a sink would save it.
IPtr<IBitmap32> RenderRecipe(const std::string& Recipe, const std::string& Photo, TFXQuality Quality,
                             const char* Seed) {
  IPtr<IBitmapFXTree> tree = ReadRecipe(Recipe);
  if (Seed) SetSeed(tree, Seed);
  // A gallery only looks: sinks of a recipe write nothing.
  for (const IPtr<IFXFileSinkProperty>& sink : PointSourceAt(tree, Photo)) sink->SetWriteOutput(false);
  TFXApplyEffectData data;
  InitApplyEffectData(data);
  TFXApplyEffectRuntimeData run;
  InitApplyEffectRuntimeData(IPtr<IInterface>(tree), run);
  run.Flags = FXFlag(afApplyTransformation);
  run.Quality = Quality;
  ApplyBitmapFXTree(IPtr<IInterface>(tree), data, run);
  IPtr<IBitmap32> result = data.Bitmap;
  if (!result || result->GetWidth() <= 0 || result->GetHeight() <= 0)
    throw Exception("the recipe leaves no picture");
  BakeMatrix(result, data.Matrix, 0, 0);
  if (!result) throw Exception("the recipe leaves no picture");
  return result;
}

void SavePng(const IPtr<IBitmap32>& Bitmap, const std::string& Name) {
  TImageSaver saver;
  saver.SetFileName(Name);
  saver.SetFormat("png");
  if (!saver.SaveBitmap32(Bitmap)) {
    const std::string cause = saver.FailureCause();
    throw Exception("cannot write " + Name + (cause.empty() ? "" : ": " + cause));
  }
}

// The contact sheet: one row of cells per recipe pair (final beside preview), three pairs to
// a row, each picture fitted into its cell over a checkerboard so transparency shows, with
// the recipe's name under the pair.
constexpr int32_t kCellWidth = 240, kCellHeight = 180, kCaption = 22, kGap = 8, kPairsPerRow = 3;

void DrawCell(TBitmap32* Sheet, const IPtr<IBitmap32>& Picture, int32_t X, int32_t Y) {
  for (int32_t y = 0; y < kCellHeight; y += 12)
    for (int32_t x = 0; x < kCellWidth; x += 12)
      Sheet->FillRect(X + x, Y + y, X + std::min(x + 12, kCellWidth), Y + std::min(y + 12, kCellHeight),
                      ((x + y) / 12) % 2 ? 0xFFCCCCCCu : 0xFFF4F4F4u);
  if (!Picture) {
    Sheet->FillRect(X, Y, X + kCellWidth, Y + kCellHeight, 0xFFE04040u);
    return;
  }
  const double scale = std::min(double(kCellWidth) / Picture->GetWidth(), double(kCellHeight) / Picture->GetHeight());
  const int32_t w = std::max(1, int32_t(Picture->GetWidth() * scale + 0.5));
  const int32_t h = std::max(1, int32_t(Picture->GetHeight() * scale + 0.5));
  IPtr<IBitmap32> fitted;
  CreateResizedBitmap(Picture, w, h, fitted);
  TBitmap32* f = GetBitmap32Object(fitted);
  f->SetDrawMode(dmBlend);
  f->DrawTo(Sheet, X + (kCellWidth - w) / 2, Y + (kCellHeight - h) / 2);
}

// The gallery's own recipes name the sample frame, mask and overlay pictures, which come in
// content packages that tools/gallery/sample_*.py draw. Without -p the gallery draws them into
// a temporary package folder and mounts it, so that "fxapply gallery photo.jpg out/" shows
// every recipe. False (and why on standard error) when a script could not make its package.
bool MakeGallerySamples(const std::string& Folder) {
  for (const char* script : {"sample_frame.py", "sample_mask_overlay.py"}) {
    const std::string path = std::string(PWK_GALLERY_DIR) + "/" + script;
    const std::string out = Folder + "/" + std::string(script).substr(0, std::strlen(script) - 3) + ".dnpkg";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The scripts' own lines would mix with the list of written files.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const char* args[] = {"/usr/bin/python3", path.c_str(), out.c_str(), nullptr};
    pid_t pid = 0;
    const int e = posix_spawn(&pid, args[0], &actions, nullptr, const_cast<char* const*>(args), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (e != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "fxapply: gallery: %s could not draw the samples (%s); the recipes naming them fail\n",
                   path.c_str(), e != 0 ? std::strerror(e) : "it failed");
      return false;
    }
  }
  return true;
}

int Gallery(int argc, char** argv, bool PackagesGiven) {
  if (argc < 4) return Usage();
  std::string recipes = PWK_GALLERY_DIR;
  const char* seed = nullptr;
  for (int i = 4; i < argc; ++i) {
    if (std::strcmp(argv[i], "--recipes") == 0 && i + 1 < argc) recipes = argv[++i];
    else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) seed = argv[++i];
    else return Usage();
  }
  const std::string photo = AbsolutePath(argv[2]);
  std::string folder = OutputFolder(argv[3]);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // The gallery's names are its own, but the photo may have one of them: it is never
  // written over (its result gets the worker's counter instead).
  std::vector<std::string> held;
  auto target = [&](const std::string& Name) {
    const std::string name = folder + "/" + Name;
    if (!SameFile(name, photo)) return name;
    const std::string free = ReserveOutputName(name, ".png");
    if (free.empty())
      throw Exception("no result name can be had in " + folder + " for " + name + ": " + std::strerror(errno));
    held.push_back(free);
    return free;
  };
  struct TDropHeld {
    std::vector<std::string>& Names;
    ~TDropHeld() { DropEmpty(Names); }
  } dropHeld{held};
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(recipes))
    if (entry.is_regular_file() && entry.path().extension() == ".json") names.push_back(entry.path().string());
  std::sort(names.begin(), names.end());
  if (names.empty()) throw Exception("no recipes in " + recipes);
  std::string samples;
  if (!PackagesGiven && recipes == PWK_GALLERY_DIR) {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/fxapply-samples-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) {
      samples = pattern;
      if (MakeGallerySamples(samples)) RegisterPackageFolder(samples, 3);
    }
  }
  struct RemoveSamples {
    const std::string& Folder;
    ~RemoveSamples() {
      std::error_code ignored;
      if (!Folder.empty()) std::filesystem::remove_all(Folder, ignored);
    }
  } removeSamples{samples};

  struct Rendered {
    std::string Name;
    IPtr<IBitmap32> Final, Preview;
  };
  std::vector<Rendered> rendered;
  int failures = 0;
  for (const std::string& recipe : names) {
    Rendered r{Stem(recipe), nullptr, nullptr};
    try {
      r.Final = RenderRecipe(recipe, photo, fxqNonRealtime, seed);
      const std::string final = target(r.Name + ".png");
      SavePng(r.Final, final);
      std::printf("%s\n", final.c_str());
      r.Preview = RenderRecipe(recipe, photo, fxqPreview, seed);
      const std::string preview = target(r.Name + ".preview.png");
      SavePng(r.Preview, preview);
      std::printf("%s\n", preview.c_str());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "fxapply: %s: %s\n", recipe.c_str(), e.what());
      ++failures;
    }
    rendered.push_back(std::move(r));
  }

  const int32_t pairWidth = 2 * kCellWidth + kGap, rowHeight = kCellHeight + kCaption + kGap;
  const int32_t rows = int32_t((rendered.size() + kPairsPerRow - 1) / kPairsPerRow);
  IPtr<IBitmap32> sheet = NewBitmap32();
  TBitmap32* s = GetBitmap32Object(sheet);
  s->SetSize(kGap + kPairsPerRow * (pairWidth + 2 * kGap), kGap + rows * rowHeight);
  s->Clear(0xFFFFFFFFu);
  bool captions = true;
  for (size_t i = 0; i < rendered.size(); ++i) {
    const int32_t x = kGap + int32_t(i % kPairsPerRow) * (pairWidth + 2 * kGap);
    const int32_t y = kGap + int32_t(i / kPairsPerRow) * rowHeight;
    DrawCell(s, rendered[i].Final, x, y);
    DrawCell(s, rendered[i].Preview, x + kCellWidth + kGap, y);
    if (!captions) continue;
    try {
      s->Font()->SetName("DejaVu Sans");
      s->Font()->SetHeight(-13);
      s->Font()->SetColor(0x00000000);
      s->Textout(x, y + kCellHeight + 3, rendered[i].Name + "   (final | preview)");
    } catch (const std::exception& e) {
      // A machine without fonts still gets its pictures.
      std::fprintf(stderr, "fxapply: captions skipped: %s\n", e.what());
      captions = false;
    }
  }
  const std::string sheetName = target("contact-sheet.png");
  SavePng(sheet, sheetName);
  std::printf("%s\n", sheetName.c_str());
  return failures ? 1 : 0;
}

IPtr<IBitmap32> LoadBmp(const std::string& Name) {
  IPtr<IBitmap32> b = NewBitmap32();
  GetBitmap32Object(b)->LoadFromFile(Name);
  return b;
}

void PrintPlacement(const IPtr<IBitmap32>& B, const TFloatMatrix& M) {
  std::printf("%d %d %g %g\n", B ? B->GetWidth() : 0, B ? B->GetHeight() : 0, double(M[2][0]), double(M[2][1]));
}

void Save(const IPtr<IBitmap32>& B, const std::string& Name) {
  if (!B) throw Exception("no picture to save");
  B->SaveToFile(Name);
}

int ApplyTree(int argc, char** argv) {
  // A trailing --preview renders in preview quality.
  const bool preview = argc > 4 && std::strcmp(argv[argc - 1], "--preview") == 0;
  if (preview) --argc;
  if (argc != 4 && !(argc == 6 && std::strcmp(argv[4], "--seed") == 0)) return Usage();
  IPtr<TBitmapFXTree> tree(New<TBitmapFXTree>());
  IPtr<IErrorCounter> errors;
  GetInterfaceFactory()->CreateInterface(errors, HInstance);
  if (!tree->LoadFromFile(argv[1], errors)) {
    std::string message;
    int32_t code = 0;
    TObject* detail = nullptr;
    errors->GetError(0, etCriticalError, message, code, detail);
    throw Exception("cannot load the tree " + std::string(argv[1]) + (message.empty() ? "" : ": " + message));
  }
  if (argc == 6) tree->SetSeed(toolusage::IntArg("--seed", argv[5], INT64_MIN, INT64_MAX));
  TFXApplyEffectData data;
  InitApplyEffectData(data);
  data.Bitmap = LoadBmp(argv[2]);
  TFXApplyEffectRuntimeData run;
  InitApplyEffectRuntimeData(IPtr<IInterface>(ToIInterface(tree.get())), run);
  run.Flags = FXFlag(afApplyTransformation);
  if (preview) run.Quality = fxqPreview;
  ApplyBitmapFXTree(IPtr<IInterface>(ToIInterface(tree.get())), data, run);
  Save(data.Bitmap, argv[3]);
  PrintPlacement(data.Bitmap, data.Matrix);
  return 0;
}

int Resave(int argc, char** argv) {
  if (argc != 4) return Usage();
  IPtr<TBitmapFXTree> tree(New<TBitmapFXTree>());
  if (!tree->LoadFromFile(argv[2], nullptr)) throw Exception("cannot load the tree");
  // The counter holds why (the file's name and the system's cause).
  IPtr<IErrorCounter> errors;
  GetInterfaceFactory()->CreateInterface(errors, HInstance);
  if (!tree->SaveToFile(argv[3], errors)) {
    std::string message;
    int32_t code = 0;
    TObject* detail = nullptr;
    if (errors) errors->GetError(0, etCriticalError, message, code, detail);
    throw Exception(message.empty() ? "cannot save the tree " + std::string(argv[3]) : message);
  }
  return 0;
}

int Random(int argc, char** argv) {
  if (argc != 4) return Usage();
  const uint64_t seed = toolusage::Unsigned64Arg("SEED", argv[2]);
  const int count = int(toolusage::IntArg("COUNT", argv[3], 0, 1 << 24));
  TRandom a = seed ? TRandom(seed) : TRandom(), b = a, c = a, d = a, e = a;
  for (int i = 0; i < count; ++i) {
    const float f = b.RandomF();
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    std::printf("%llu %u %d %d %d\n", static_cast<unsigned long long>(a.CreateSeed()), bits, c.Random(3),
                d.Random(-5), int(e.RandomB(2)));
  }
  return 0;
}

int Bake(int argc, char** argv) {
  if (argc < 4) return Usage();
  IPtr<IBitmap32> b = LoadBmp(argv[2]);
  TFloatMatrix m;
  CopyMatrix(m, IdentityMatrix);
  for (int i = 4; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rotate") == 0 && i + 1 < argc) {
      RotateMatrix(m, 0, 0, float(toolusage::RealArg("--rotate", argv[i + 1], -36000, 36000)));
      ++i;
    } else if (std::strcmp(argv[i], "--shift") == 0 && i + 2 < argc) {
      const float dx = float(toolusage::RealArg("--shift DX", argv[i + 1], -1e6, 1e6)),
                  dy = float(toolusage::RealArg("--shift DY", argv[i + 2], -1e6, 1e6));
      TranslateMatrix(m, dx, dy);
      i += 2;
    } else {
      return Usage();
    }
  }
  BakeMatrix(b, m, 0, 0);
  Save(b, argv[3]);
  PrintPlacement(b, m);
  return 0;
}

int Compose(int argc, char** argv) {
  if (argc != 8) return Usage();
  const int op = int(toolusage::IntArg("OP", argv[2], 0, FXBlendOpCount - 1));
  std::vector<std::unique_ptr<TBitmapItem>> items;
  TFloatMatrix m;
  CopyMatrix(m, IdentityMatrix);
  items.push_back(std::make_unique<TBitmapItem>(LoadBmp(argv[3]), m, TFXBlendOp(op)));
  TranslateMatrix(m, float(toolusage::RealArg("DX", argv[5], -1e6, 1e6)), float(toolusage::RealArg("DY", argv[6], -1e6, 1e6)));
  items.push_back(std::make_unique<TBitmapItem>(LoadBmp(argv[4]), m, TFXBlendOp(op)));
  TFXApplyEffectData data;
  InitApplyEffectData(data);
  data.Bitmap = NewBitmap32();
  ComposeBitmapItems(items, data);
  Save(data.Bitmap, argv[7]);
  PrintPlacement(data.Bitmap, data.Matrix);
  return 0;
}

int Blend(int argc, char** argv) {
  if (argc != 7) return Usage();
  const TPixelCombineEvent f = GetBlendOpPixelCombine(TFXBlendOp(toolusage::IntArg("OP", argv[2], 0, FXBlendOpCount - 1)));
  if (!f) return Usage();
  const TColor32 master = TColor32(toolusage::IntArg("MASTER", argv[5], 0, 255));
  IPtr<IBitmap32> fg = LoadBmp(argv[3]), bg = LoadBmp(argv[4]);
  if (fg->GetWidth() != bg->GetWidth() || fg->GetHeight() != bg->GetHeight()) throw Exception("sizes differ");
  for (int32_t y = 0; y < bg->GetHeight(); ++y)
    for (int32_t x = 0; x < bg->GetWidth(); ++x) {
      TColor32 b = bg->GetPixel(x, y);
      f(fg->GetPixel(x, y), b, master);
      bg->SetPixel(x, y, b);
    }
  Save(bg, argv[6]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  toolusage::WritesFailAndSayWhy();
  if (toolusage::HelpAsked(argc, argv)) return toolusage::Help(kUsage);
  if (argc < 2) return Usage();
  std::string packages;
  if (std::strcmp(argv[1], "-p") == 0) {
    if (argc < 4) return Usage();
    packages = argv[2];
    argv += 2;
    argc -= 2;
  }
  const std::string mode = argv[1];
  try {
    // A package folder that is not there would leave every preset of it unfound.
    if (const std::string why = toolusage::NotAFolder(packages); !packages.empty() && !why.empty()) {
      std::fprintf(stderr, "fxapply: -p %s: %s\n", packages.c_str(), why.c_str());
      return 1;
    }
    RegisterServices();
    if (!packages.empty()) RegisterPackageFolder(packages, 3);
    if (mode == "--resave") return Resave(argc, argv);
    if (mode == "--random") return Random(argc, argv);
    if (mode == "--bake") return Bake(argc, argv);
    if (mode == "--compose") return Compose(argc, argv);
    if (mode == "--blend") return Blend(argc, argv);
    if (mode == "--recipe-rewrite") return RewriteRecipe(argc, argv);
    if (mode == "gallery") return Gallery(argc, argv, !packages.empty());
    if (mode.rfind("--", 0) == 0) return Usage();
    if (mode.size() > 5 && mode.compare(mode.size() - 5, 5, ".json") == 0) return ApplyRecipe(argc, argv);
    return ApplyTree(argc, argv);
  } catch (const toolusage::EWrongArgument& e) {
    return toolusage::Refuse("fxapply", e);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fxapply: %s\n", e.what());
    return 1;
  }
}
