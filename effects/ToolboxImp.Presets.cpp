#include "effects/ToolboxImp.Presets.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <thread>

#include "effects/App.Folders.h"
#include "effects/ToolboxImp.h"
#include "framework/AsyncCalls.h"
#include "framework/FileTools.h"
#include "framework/InterfaceFactory.h"
#include "framework/InterfacedLists.h"
#include "framework/Language.Types.h"
#include "platform/MainThread.h"
#include "raster/Bitmap32Cache.h"
#include "raster/Bitmap32Imp.h"
#include "raster/BitmapTools.h"
#include "raster/ImageLoader.h"
#include "raster/Raster32.Fonts.h"
#include "raster/RectTools.h"
#include "vfs/CryptographyTools.h"
#include "vfs/VFS.Tools.h"

namespace {

// "Wingdings" has no face here: its two glyphs have look-alikes in DejaVu Sans.
constexpr char16_t kWaitGlyph = u'\u25F7';
constexpr char16_t kErrorGlyph = u'\u2717';
const char* const kPlaceholderFont = "DejaVu Sans";

IPtr<IBitmap32> DrawPlaceholder(int32_t Width, int32_t Height, char16_t Glyph) {
  IPtr<IBitmap32> bmp = NewBitmap32();
  if (!bmp) return nullptr;
  bmp->SetSize(std::max(Width, 0), std::max(Height, 0));
  bmp->Clear(0);
  if (bmp->Empty()) return bmp;
  TBitmap32Imp* b = GetBitmap32Object(bmp);
  TFont* font = b->Font();
  font->SetName(kPlaceholderFont);
  font->SetStyle({});
  font->SetHeight(int32_t(std::nearbyint(Height * 0.6)));
  std::u16string text(1, Glyph);
  int32_t x = (Width - bmp->TextWidthW(text)) / 2;
  int32_t y = (Height - bmp->TextHeightW(text)) / 2;
  bmp->RenderTextW(x, y, text, 1, 0xFF000000u);
  return bmp;
}

IPtr<IBitmap32> SharedPlaceholder(const std::string& Key, const std::function<IPtr<IBitmap32>()>& Make) {
  IPtr<IBitmap32Cache> cache;
  if (!GetInterfaceFactory()->TryCreateInterface(cache, HInstance) || !cache) return Make();
  // Two threads may both draw the same placeholder; the bitmap cache keeps one.
  static std::mutex lock;
  std::lock_guard<std::mutex> g(lock);
  IPtr<IBitmap32> bmp = cache->GetBitmapReference(Key);
  if (bmp) return bmp;
  bmp = Make();
  if (bmp) cache->AddThisBitmap(bmp, Key);
  return bmp;
}

bool IsLocalPath(const std::string& URI) { return !URI.empty() && URI[0] == '/'; }

bool RegularLocalFile(const std::string& Path) {
  struct stat st {};
  return ::stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The loaded picture, or nil: never a FIFO or device, never an exception.
IPtr<IBitmap32> LoadPicture(const IPtr<IVFSFile>& File) {
  if (!File || !IsLoadableFile(File)) return nullptr;
  try {
    TImageLoader loader;
    loader.SetVFSFile(File);
    IPtr<IBitmap32> bmp = loader.LoadAsBitmap32();
    if (bmp && bmp->Empty()) return nullptr;
    return bmp;
  } catch (...) {
    return nullptr;
  }
}

std::string WithExtension(const std::string& URI, const std::string& Ext) {
  return TVFSTools::ChangeFileExt(URI, Ext);
}

}  // namespace

bool IsLoadableFile(const IPtr<IVFSFile>& File) {
  if (!File) return false;
  std::string uri = File->GetAbsoluteURI();
  if (IsLocalPath(uri)) return RegularLocalFile(uri);
  return true;
}

std::string FindThumbnailPicture(const std::string& PresetURI, const std::string& Lang) {
  if (PresetURI.empty()) return std::string();
  auto exists = [](const std::string& Name) {
    IPtr<IVFSFile> f = TVFSTools::GetFile(Name);
    return f && TVFSTools::FileExists(f) && IsLoadableFile(f);
  };
  for (const char* ext : {"png", "dnjpng", "jpg"}) {
    std::string cand = WithExtension(PresetURI, std::string(".") + ext);
    std::string plain = SplitLanguage(cand).FilenameWithoutLanguage;
    if (cand != plain) {
      if (exists(cand)) return cand;
      if (exists(plain)) return plain;
      continue;
    }
    std::string own = WithExtension(plain, "_" + Lang + "." + ext);
    if (exists(own)) return own;
    if (Lang != "de") {
      std::string en = WithExtension(plain, std::string("_en.") + ext);
      if (exists(en)) return en;
    }
    if (exists(plain)) return plain;
  }
  return std::string();
}

// ---- TToolBoxPreset ----------------------------------------------------------------------

void TToolBoxPreset::CreateWaitThumbnail(int32_t Width, int32_t Height, IPtr<IBitmap32>& Bitmap) {
  Bitmap = DrawPlaceholder(Width, Height, kWaitGlyph);
}

void TToolBoxPreset::CreateErrorThumbnail(int32_t Width, int32_t Height, IPtr<IBitmap32>& Bitmap) {
  Bitmap = DrawPlaceholder(Width, Height, kErrorGlyph);
}

void TToolBoxPreset::GetWaitThumbnail(int32_t Width, int32_t Height, IPtr<IBitmap32>& Bitmap) {
  std::string key = ClassName() + std::to_string(Width) + "x" + std::to_string(Height);
  Bitmap = SharedPlaceholder(key, [&] {
    IPtr<IBitmap32> b;
    CreateWaitThumbnail(Width, Height, b);
    return b;
  });
}

void TToolBoxPreset::GetErrorThumbnail(int32_t Width, int32_t Height, IPtr<IBitmap32>& Bitmap) {
  std::string key = ClassName() + "Err" + std::to_string(Width) + "x" + std::to_string(Height);
  Bitmap = SharedPlaceholder(key, [&] {
    IPtr<IBitmap32> b;
    CreateErrorThumbnail(Width, Height, b);
    return b;
  });
}

void TToolBoxPreset::LoadCachedThumbnail(IPtr<IBitmap32>& Bitmap) {
  Bitmap = nullptr;
  std::string name = GetThumbCacheFileName();
  if (name.empty() || !RegularLocalFile(name)) return;
  Bitmap = LoadPicture(TVFSTools::GetFile(name));
}

std::string TToolBoxPreset::GetThumbCacheDir() {
  std::string dir = AppFolders().LocalAppDataAppDir;
  if (dir.empty()) dir = GetLocalAppDataAppDir();
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + "ToolboxThumbCache/";
}

bool TToolBoxPreset::SaveCachedThumbnail(const IPtr<IBitmap32>& Bitmap) {
  std::string name = GetThumbCacheFileName();
  if (!Bitmap || name.empty()) return false;
  namespace fs = std::filesystem;
  try {
    std::error_code ec;
    fs::create_directories(fs::path(name).parent_path(), ec);
    // Written aside and renamed, so that a reader never sees half a file.
    std::ostringstream tmp;
    tmp << name << ".tmp" << ::getpid() << "-" << std::this_thread::get_id() << ".bmp";
    Bitmap->SaveToFile(tmp.str());
    fs::rename(tmp.str(), name, ec);
    if (ec) {
      fs::remove(tmp.str(), ec);
      return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool TToolBoxPreset::IsThumbnailValid(int32_t Width, int32_t Height, const IPtr<IBitmap32>& Bitmap) {
  if (!Bitmap) return true;
  int32_t w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  if (w == Width && h == Height) return true;
  TRect fitted = ScaleRectToFit(TRect{0, 0, w, h}, TRect{0, 0, Width, Height}, false);
  return fitted.Right - fitted.Left == w && fitted.Bottom - fitted.Top == h;
}

// ---- TFileBasedToolboxPreset --------------------------------------------------------------

TFileBasedToolboxPreset::TFileBasedToolboxPreset() : FVFSFile(Make<TVFSDummyFile>().get()) {}

std::string TFileBasedToolboxPreset::GetFilename() { return FVFSFile ? FVFSFile->GetVirtualURI() : std::string(); }

void TFileBasedToolboxPreset::SetFilename(const std::string& Value) {
  IPtr<IVFSFile> f = TVFSTools::GetFile(Value);
  FVFSFile = f ? f : IPtr<IVFSFile>(Make<TVFSDummyFile>(Value).get());
}

void TFileBasedToolboxPreset::SetVFSFile(const IPtr<IVFSFile>& Value) {
  FVFSFile = Value ? Value : IPtr<IVFSFile>(Make<TVFSDummyFile>().get());
}

IPtr<IStringList> TFileBasedToolboxPreset::GetAllFilenames() {
  IPtr<IStringList> list(New<TInterfacedStringList>());
  list->Add(GetFilename());
  return list;
}

bool TFileBasedToolboxPreset::ChangeFilename(const std::string& OldFilename, const std::string& NewFilename) {
  std::string current = GetFilename();
  if (OldFilename == current) {
    SetFilename(NewFilename);
    return true;
  }
  std::string name = TVFSTools::ExtractFilename(current);
  for (const std::string& path : GetSearchPaths()) {
    std::string found = TVFSTools::Join({path, name});
    if (TVFSTools::FileExists(TVFSTools::GetFile(found)) && found == OldFilename) {
      SetFilename(NewFilename);
      return true;
    }
  }
  return false;
}

std::string TFileBasedToolboxPreset::GetText() {
  std::string name = GetFilename();
  return name.empty() ? std::string() : TVFSTools::ExtractFilenameWithoutExt(name);
}

std::string TFileBasedToolboxPreset::GetThumbCacheFileName() {
  return GetThumbCacheDir() + CalcStringMD5(ClassName() + GetFilename()) + ".bmp";
}

bool TFileBasedToolboxPreset::IsThumbnailValid(int32_t Width, int32_t Height, const IPtr<IBitmap32>& Bitmap) {
  if (!TToolBoxPreset::IsThumbnailValid(Width, Height, Bitmap)) return false;
  TVFSFileInfo info;
  bool exists = FVFSFile && FVFSFile->GetInfo(info) && info.FileExists;
  TDateTime created = 0, accessed = 0, modified = 0;
  if (exists && GetFileTimes(GetThumbCacheFileName(), created, accessed, modified)) {
    return modified >= info.FileLastWriteTime;
  }
  return Bitmap != nullptr;
}

// ---- TFileBasedWithThumbnailToolboxPreset ---------------------------------------------------

IPtr<IBitmap32> TFileBasedWithThumbnailToolboxPreset::GetComplexThumbnail() {
  std::lock_guard<std::mutex> g(FStateLock);
  return FComplexThumbnail;
}

bool TFileBasedWithThumbnailToolboxPreset::GetComplexThumbnailGenerated() {
  std::lock_guard<std::mutex> g(FStateLock);
  return FComplexThumbnailGenerated;
}

std::string TFileBasedWithThumbnailToolboxPreset::GetComplexThumbnailCreatorID() {
  std::lock_guard<std::mutex> g(FStateLock);
  return FComplexThumbnailCreatorID;
}

TComplexThumbnailCreatedEvent TFileBasedWithThumbnailToolboxPreset::GetOnComplexThumbnailCreated() {
  std::lock_guard<std::mutex> g(FStateLock);
  return FOnComplexThumbnailCreated;
}

void TFileBasedWithThumbnailToolboxPreset::SetOnComplexThumbnailCreated(TComplexThumbnailCreatedEvent Value) {
  std::lock_guard<std::mutex> g(FStateLock);
  FOnComplexThumbnailCreated = std::move(Value);
}

bool TFileBasedWithThumbnailToolboxPreset::GetThumbnailFileName(std::string& FileName) {
  FileName = FindThumbnailPicture(GetFilename(), GetCurrentLangShort());
  return !FileName.empty();
}

void TFileBasedWithThumbnailToolboxPreset::CreateThumbnail(int32_t Width, int32_t Height, IPtr<IBitmap32>& Bitmap,
                                                          void* /*UserData*/) {
  Bitmap = nullptr;
  try {
    std::string name;
    GetThumbnailFileName(name);
    if (name.empty()) return;
    IPtr<IBitmap32> picture = LoadPicture(TVFSTools::GetFile(name));
    if (!picture) return;
    picture->SetStretchFilter(sfMitchell);
    CreateFittedBitmap(picture, Width, Height, 0, true, false, Bitmap);
  } catch (...) {
    Bitmap = nullptr;
  }
}

void TFileBasedWithThumbnailToolboxPreset::CreateComplexThumbnail(int32_t PreferedWidth, int32_t PreferedHeight,
                                                                 void* UserData) {
  IPtr<IBitmap32> made;
  bool save = false;
  {
    // A second request for this preset waits here and then finds the first one's result.
    std::lock_guard<std::mutex> busy(FThumbLock);
    {
      std::lock_guard<std::mutex> g(FStateLock);
      if (FComplexThumbnail || FComplexThumbnailGenerated) return;
      FComplexThumbnailCreatorID = ClassName();
    }
    bool fromCache = false;
    if (UsesThumbnailCache() && IsThumbnailValid(PreferedWidth, PreferedHeight, nullptr)) {
      LoadCachedThumbnail(made);
      // A cache file that does not load (damaged, or not a picture) is made anew and
      // written again.
      fromCache = made != nullptr;
      if (made && !IsThumbnailValid(PreferedWidth, PreferedHeight, made)) {
        made = nullptr;
        fromCache = false;
      }
    }
    if (!made) {
      try {
        CreateThumbnail(PreferedWidth, PreferedHeight, made, UserData);
      } catch (...) {
        made = nullptr;
      }
    }
    save = made && UsesThumbnailCache() && !fromCache;
    std::lock_guard<std::mutex> g(FStateLock);
    FComplexThumbnail = made;
    FComplexThumbnailGenerated = true;
    FSimpleThumbnail = made;
  }
  // The cache file is written on the main thread, which this one waits for; outside the
  // request lock, so that a main thread asking for the same preset cannot deadlock.
  if (save) {
    // The preset stays alive while the main thread writes its file.
    IPtr<IInterface> keep(ToIInterface(this));
    std::thread::id mainThread = TMainThread::Instance().MainThreadId();
    bool ran = RunSync(mainThread, [this, made](void*) { SaveCachedThumbnail(made); }, nullptr,
                       RunSyncSynchronize);
    if (!ran) SaveCachedThumbnail(made);
  }
}

IPtr<IBitmap32> TFileBasedWithThumbnailToolboxPreset::GetSimpleThumbnail(int32_t PreferedWidth,
                                                                        int32_t PreferedHeight) {
  bool generated;
  {
    std::lock_guard<std::mutex> g(FStateLock);
    if (FSimpleThumbnail) return FSimpleThumbnail;
    generated = FComplexThumbnailGenerated;
  }
  IPtr<IBitmap32> placeholder;
  if (generated) {
    GetErrorThumbnail(PreferedWidth, PreferedHeight, placeholder);
  } else {
    GetWaitThumbnail(PreferedWidth, PreferedHeight, placeholder);
  }
  std::lock_guard<std::mutex> g(FStateLock);
  if (!FSimpleThumbnail) FSimpleThumbnail = placeholder;
  return FSimpleThumbnail;
}

void TFileBasedWithThumbnailToolboxPreset::InvalidateThumbnail() {
  std::lock_guard<std::mutex> busy(FThumbLock);
  std::lock_guard<std::mutex> g(FStateLock);
  FSimpleThumbnail = FComplexThumbnail;
  FComplexThumbnail = nullptr;
  FComplexThumbnailGenerated = false;
}
