// presets: the toolbox's preset categories on the command line.
//
//   presets list TYPE [options]            prints the category's tree
//   presets thumbs TYPE [options] [OUT]    makes every preset's thumbnail and prints its size;
//                                          with OUT also writes it as PNG below OUT
//   presets json TYPE [options]            prints the category's JSON as "getpresets" does
//   presets asset ID WxH OUT.png [options] writes the thumbnail asset of ID ("thumbasset")
//
// TYPE names a category ("frame", "mask", "image", "previewimage", "recipes"). Options:
//   --app D     the shipped presets folder (holds "bitmapfX/Masks", ...), mounted at
//               app://presets/ as the worker's start-up mounts it
//   --user D    the user's presets folder (holds "BitmapFX/Masks", ...), mounted at
//               app://user/presets/
//   --common D  the common program-files folder (holds "Dorneval/BitmapFX/1.x/Masks", ...)
//   --lang xx   the user-interface language (catalogues in <program folder>/locale)
// Without an option the worker's own folders are used. The thumbnail cache is the worker's
// (below $XDG_DATA_HOME).
//
// Every subcommand is one function of the table below: it receives the parsed options
// and its own arguments and returns the exit code.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "effects/App.Toolbox.h"
#include "effects/BitmapFX.Frame.ToolBoxPreset.Imp.h"
#include "effects/BitmapFX.Image.ToolboxPreset.Imp.h"
#include "effects/BitmapFX.Mask.ToolBoxPreset.Imp.h"
#include "effects/Plenwick.ToolboxPreset.Imp.h"
#include "effects/ToolboxImp.Presets.h"
#include "framework/App.Info.h"
#include "framework/DirManager.h"
#include "framework/Gettext.h"
#include "framework/InterfaceFactory.h"
#include "framework/SaveFile.h"
#include "platform/MainThread.h"
#include "raster/ImageSaver.h"
#include "server/ParameterParser.h"
#include "server/PlenwickWorker.h"
#include "effects/App.Folders.h"
#include "tools/tool_usage.h"
#include "vfs/VFS.Tools.h"

namespace {

namespace fs = std::filesystem;

struct TOptions {
  std::string App, User, Common, Lang;
  std::vector<std::string> Args;  // the subcommand's own arguments (TYPE, OUT, ...)
};

const char kUsage[] =
    "usage: presets list|thumbs|json TYPE [--app D --user D --common D --lang xx] [OUT]\n"
    "       presets asset ID WxH OUT.png [--app D --user D --common D --lang xx]\n"
    "TYPE: frame, mask, image, previewimage, recipes\n";

int Usage() { return toolusage::WrongUsage(kUsage); }

// The category kinds by name: the category is the toolbox's one offering the interface.
struct TCategoryKind {
  const char* Name;
  std::function<bool(const IPtr<IToolboxCategory>&)> Is;
};
const std::vector<TCategoryKind>& CategoryKinds() {
  static const std::vector<TCategoryKind> kinds = {
      {"frame", [](const IPtr<IToolboxCategory>& c) { return bool(Supports<IBitmapFXFrameToolboxCategory>(c)); }},
      {"mask", [](const IPtr<IToolboxCategory>& c) { return bool(Supports<IBitmapFXMaskToolboxCategory>(c)); }},
      {"image", [](const IPtr<IToolboxCategory>& c) {
         return Supports<IBitmapFXImageToolboxCategory>(c) && !Supports<IPreviewImageToolboxCategory>(c);
       }},
      {"previewimage", [](const IPtr<IToolboxCategory>& c) { return bool(Supports<IPreviewImageToolboxCategory>(c)); }},
      {"recipes", [](const IPtr<IToolboxCategory>& c) { return bool(Supports<IRecipeToolboxCategory>(c)); }},
  };
  return kinds;
}

IPtr<IToolboxCategory> FindCategory(const std::string& Name) {
  IPtr<IToolbox> toolbox;
  if (!GetInterfaceFactory()->TryCreateInterface(toolbox, HInstance) || !toolbox) return nullptr;
  IPtr<IInterfaceList> list = toolbox->GetCategories();
  for (const TCategoryKind& kind : CategoryKinds()) {
    if (Name != kind.Name) continue;
    for (int i = 0; i < list->GetCount(); ++i) {
      IPtr<IToolboxCategory> c = Supports<IToolboxCategory>(list->Get(i));
      if (c && kind.Is(c)) return c;
    }
  }
  return nullptr;
}

std::string TextOf(const IPtr<ITreeItem>& Item) {
  IPtr<ITextReadOnly> t = Supports<ITextReadOnly>(Item);
  return t ? t->GetText() : std::string();
}

// Pre-order walk with the captions of the subcategories above each item.
void Walk(const IPtr<ITreeItemList>& List, std::vector<std::string>& Path,
          const std::function<void(const IPtr<ITreeItem>&, const std::vector<std::string>&)>& Visit) {
  for (int i = 0; List && i < List->Count(); ++i) {
    IPtr<ITreeItem> item = List->GetItem(i);
    Visit(item, Path);
    if (item->HasChildren()) {
      Path.push_back(TextOf(item));
      Walk(item->GetItems(), Path, Visit);
      Path.pop_back();
    }
  }
}

// The roots as the worker's start-up sets and mounts them, with the given folders in
// place of the platform's.
void MountRoots(const TOptions& Options) {
  IPtr<IDirManager> dirs = GetDirManager();
  if (!Options.App.empty()) MountPresetFolders(Options.App);
  if (!Options.User.empty()) {
    TVFSTools::MountSubDirectories(Options.User,
                                   TVFSTools::ExtractFilePath("app://user/presets/", efpWithoutProtocol));
  }
  if (!Options.Common.empty()) {
    dirs->SetDir("GLOBAL_BITMAPFX", (fs::path(Options.Common) / "Dorneval" / "BitmapFX" / "1.x").string(), 0);
  }
  if (!Options.Lang.empty()) DefaultInstance().UseLanguage(Options.Lang);
}

// A TYPE that names no category is wrong usage: said in one line, then the usage.
bool KnownType(const std::string& Name) {
  for (const TCategoryKind& kind : CategoryKinds())
    if (Name == kind.Name) return true;
  return false;
}

int UnknownType(const std::string& Name) {
  std::cerr << "presets: no category of TYPE \"" << Name << "\"\n";
  return Usage();
}

// A TYPE the toolbox did not load.
int NoCategory(const std::string& Name) {
  std::cerr << "presets: the toolbox has no " << Name << " category\n";
  return 1;
}

int CmdList(const TOptions& Options) {
  if (Options.Args.size() != 1) return Usage();
  IPtr<IToolboxCategory> category = FindCategory(Options.Args[0]);
  if (!category) return NoCategory(Options.Args[0]);
  std::cout << category->GetText() << "\n";
  std::vector<std::string> path;
  Walk(category->GetPresets()->GetItems(), path, [](const IPtr<ITreeItem>& Item, const std::vector<std::string>& P) {
    std::string indent((P.size() + 1) * 2, ' ');
    if (Supports<IToolboxSubCategory>(Item)) {
      std::cout << indent << "[" << TextOf(Item) << "]\n";
      return;
    }
    IPtr<IHasVFSFile> file = Supports<IHasVFSFile>(Item);
    std::cout << indent << TextOf(Item) << "  " << (file ? file->GetVFSFile()->GetVirtualURI() : "") << "\n";
  });
  return 0;
}

int CmdThumbs(const TOptions& Options) {
  if (Options.Args.size() != 1 && Options.Args.size() != 2) return Usage();
  IPtr<IToolboxCategory> category = FindCategory(Options.Args[0]);
  if (!category) return NoCategory(Options.Args[0]);
  bool write = Options.Args.size() == 2;
  fs::path out(write ? Options.Args[1] : std::string());
  // Plain variables: the lambda below captures them (clang does not capture structured bindings).
  auto [tw, th] = category->PreferredThumbnailSize();
  const auto w = tw;
  const auto h = th;
  int failures = 0;
  std::vector<std::string> path;
  Walk(category->GetPresets()->GetItems(), path, [&](const IPtr<ITreeItem>& Item, const std::vector<std::string>& P) {
    IPtr<IToolboxPreset> preset = Supports<IToolboxPreset>(Item);
    if (!preset) return;
    // The host's order: make the thumbnail once, then take what the preset shows.
    if (IPtr<IComplexThumbnail> complex = Supports<IComplexThumbnail>(Item)) {
      if (!complex->GetComplexThumbnailGenerated()) complex->CreateComplexThumbnail(w, h, nullptr);
    }
    IPtr<IBitmap32> bmp = preset->GetSimpleThumbnail(w, h);
    fs::path target = out;
    for (const std::string& piece : P) target /= piece;
    IPtr<IHasVFSFile> file = Supports<IHasVFSFile>(Item);
    std::string base = file ? TVFSTools::ExtractFilenameWithoutExt(file->GetVFSFile()->GetVirtualURI()) : TextOf(Item);
    target /= base + ".png";
    if (!bmp) {
      std::cerr << "no thumbnail: " << target.string() << "\n";
      ++failures;
      return;
    }
    if (write) {
      std::error_code ec;
      fs::create_directories(target.parent_path(), ec);
      TImageSaver saver;
      saver.SetFileName(target.string());
      if (!saver.SaveBitmap32(bmp)) {
        std::cerr << "cannot write: " << target.string() << "\n";
        ++failures;
        return;
      }
    }
    std::cout << bmp->GetWidth() << "x" << bmp->GetHeight() << " " << target.string() << "\n";
  });
  return failures ? 1 : 0;
}

// The category's JSON, one line, as "getpresets" prints it (the cache rebuilt over the
// mounted roots); a category missing from the cache fails as the request does.
int CmdJson(const TOptions& Options) {
  if (Options.Args.size() != 1) return Usage();
  IPtr<IJsonObject> json;
  try {
    GetPresetJSON(Options.Args[0], json);
  } catch (const Exception& e) {
    std::cerr << e.ClassName() << ": " << e.Message() << "\n";
    return 1;
  }
  return 0;
}

// The thumbnail asset of ID at W x H into OUT.png, as "thumbasset" renders it; the size
// line "<w>x<h>" of the encoded bitmap on the console. Exit 1 when there is no asset.
int CmdAsset(const TOptions& Options) {
  if (Options.Args.size() != 3) return Usage();
  // WxH as "thumbasset" takes it: 0 for a side means "by the aspect".
  const std::string& size = Options.Args[1];
  const size_t x = size.find_first_of("xX");
  long long w = 0, h = 0;
  if (x == std::string::npos || !toolusage::WholeNumber(size.substr(0, x), 0, 16384, w) ||
      !toolusage::WholeNumber(size.substr(x + 1), 0, 16384, h))
    return toolusage::WrongArgument("presets", ("WxH " + size + ": not two whole numbers from 0 to 16384").c_str());
  std::string mime;
  IPtr<IStream> stream;
  if (!RenderThumbAsset(Options.Args[0], int32_t(w), int32_t(h), mime, stream) || !stream) {
    std::cerr << "no asset: " << Options.Args[0] << "\n";
    return 1;
  }
  // The picture replaces OUT only whole: a full disk or the file size limit leaves the old
  // file as it was and is said, with its cause, in one line.
  try {
    TSaveFile::Save(Options.Args[2], [&](TStream& f) {
      stream->SetPosition(0);
      char buffer[1 << 16];
      for (int32_t n; (n = stream->Read(buffer, int32_t(sizeof(buffer)))) > 0;) f.WriteBuffer(buffer, n);
    });
  } catch (const std::exception& e) {
    std::cerr << "presets: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

// The start-up loaded the categories and built the JSON over the worker's own folders;
// with the roots given here both are made again.
void ReloadToolbox() {
  DonePresetJSONCache();
  IPtr<IToolbox> toolbox;
  if (GetInterfaceFactory()->TryCreateInterface(toolbox, HInstance) && toolbox) {
    IPtr<IInterfaceList> list = toolbox->GetCategories();
    for (int i = 0; i < list->GetCount(); ++i)
      if (IPtr<IToolboxCategory> c = Supports<IToolboxCategory>(list->Get(i))) c->InvalidatePresets();
  }
  InitPresetJSONCache();
}

struct TCommand {
  const char* Name;
  int (*Run)(const TOptions&);
};
const TCommand kCommands[] = {
    {"list", CmdList},
    {"thumbs", CmdThumbs},
    {"json", CmdJson},
    {"asset", CmdAsset},
};

void StartUp() {
  InitializeUnits();
  // No dispatcher loop runs here: calls for the main thread run on the caller.
  TMainThread::Instance().Stop();
  InitApplication();
}

}  // namespace

int main(int argc, char** argv) {
  toolusage::WritesFailAndSayWhy();
  if (toolusage::HelpAsked(argc, argv)) return toolusage::Help(kUsage);
  if (argc < 2) return Usage();
  std::string name = argv[1];
  TOptions options;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& Into) {
      if (i + 1 >= argc) return false;
      Into = argv[++i];
      return true;
    };
    bool ok = true;
    if (a == "--app") {
      ok = value(options.App);
    } else if (a == "--user") {
      ok = value(options.User);
    } else if (a == "--common") {
      ok = value(options.Common);
    } else if (a == "--lang") {
      ok = value(options.Lang);
    } else if (a.rfind("--", 0) == 0) {
      ok = false;
    } else {
      options.Args.push_back(a);
    }
    if (!ok) return Usage();
  }
  // A folder that is not there would mount nothing, and the tool would list the presets
  // of no folder as if that were the answer.
  for (const auto& [option, folder] : {std::pair<const char*, const std::string&>{"--app", options.App},
                                       {"--user", options.User},
                                       {"--common", options.Common}}) {
    const std::string why = folder.empty() ? std::string() : toolusage::NotAFolder(folder);
    if (!why.empty()) {
      std::fprintf(stderr, "presets: %s %s: %s\n", option, folder.c_str(), why.c_str());
      return 1;
    }
  }
  // Checked before the start-up, which takes its time.
  if ((name == "list" || name == "thumbs" || name == "json") && !options.Args.empty() && !KnownType(options.Args[0]))
    return UnknownType(options.Args[0]);
  for (const TCommand& c : kCommands) {
    if (name != c.Name) continue;
    try {
      StartUp();
      MountRoots(options);
      ReloadToolbox();
      int rc = c.Run(options);
      std::cout.flush();
      // The worker's services hold threads; the process ends here without tearing them down.
      std::_Exit(rc);
    } catch (const std::exception& e) {
      std::cerr << e.what() << "\n";
      return 1;
    }
  }
  return Usage();
}
