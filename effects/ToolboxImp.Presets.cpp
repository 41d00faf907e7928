#include "effects/ToolboxImp.Presets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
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
#include "platform/SafeReplace.h"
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

// A file time as the file tools give it (GetFileTimes): 100-nanosecond units since 1601,
// as a date-time in UTC. Both sides of the staleness test go through it, so that a time
// read here compares as one read there would.
TDateTime DateTimeOf(const timespec& T) {
  constexpr int64_t kFileTimeUnixEpoch = 116444736000000000LL;
  return FileTimeToDateTime(int64_t(T.tv_sec) * 10000000LL + int64_t(T.tv_nsec) / 100 + kFileTimeUnixEpoch, false);
}

// The last-write time of a regular local file by one stat; false for anything else (a
// missing file, a folder, a FIFO), as GetFileTimes, which opens the file to ask, answers.
bool RegularFileTime(const std::string& Path, TDateTime& Modified) {
  struct stat st {};
  if (!IsLocalPath(Path) || ::stat(Path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  Modified = DateTimeOf(st.st_mtim);
  return true;
}

uint32_t LE32(const uint8_t* P) { return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24; }
uint16_t LE16(const uint8_t* P) { return uint16_t(P[0] | P[1] << 8); }

enum class TCacheRead { Read, Nothing, OtherLayout };

// A cache file in the one layout SaveCachedThumbnail writes (a 54-byte header, 32 bits per
// pixel, uncompressed, rows top-down right after the header) read into a new bitmap as the
// picture loader reads that layout: a fourth byte that is 0 in every pixel means "no alpha"
// and becomes opaque. Warm start-ups load a thousand of these, where the general loader's
// format probing, virtual-name lookups and repeated stats cost several times the reading
// itself (this takes an open, a stat and one read). Nothing for a file that cannot be
// opened or is no regular file (never opened as a picture either); OtherLayout for any
// other content, which the general loader then reads.
TCacheRead ReadOwnCacheFile(const std::string& Path, IPtr<IBitmap32>& Bitmap) {
  Bitmap = nullptr;
  if (!IsLocalPath(Path)) return TCacheRead::OtherLayout;
  const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return TCacheRead::Nothing;
  struct TClose {
    int Fd;
    ~TClose() { ::close(Fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return TCacheRead::Nothing;
  constexpr size_t kHeader = 54;
  constexpr int32_t kMaxSide = 1 << 14;
  // Thumbnails are small: a larger file (never one this cache wrote) is the loader's.
  constexpr off_t kMaxFile = off_t(4) << 20;
  if (st.st_size < off_t(kHeader) || st.st_size > kMaxFile) return TCacheRead::OtherLayout;
  // The whole file in one read into a buffer of this thread's that stays in use, then
  // copied: the bitmap's new pages are then written from this process only, not by the
  // kernel as well, which on virtual machines costs a second round of page-table work.
  static thread_local std::vector<uint8_t> staging;
  const size_t size = size_t(st.st_size);
  if (staging.size() < size) staging.resize(size);
  if (!PlatformFiles::ReadAll(fd, staging.data(), size)) return TCacheRead::OtherLayout;
  const uint8_t* h = staging.data();
  const int32_t width = int32_t(LE32(h + 18)), height = int32_t(LE32(h + 22));
  const bool own = h[0] == 'B' && h[1] == 'M' && LE32(h + 10) == kHeader && LE32(h + 14) == 40 &&
                   LE16(h + 26) == 1 && LE16(h + 28) == 32 && LE32(h + 30) == 0 && LE32(h + 46) == 0 &&
                   width > 0 && width <= kMaxSide && height < 0 && height >= -kMaxSide;
  if (!own) return TCacheRead::OtherLayout;
  const int32_t rows = -height;
  const size_t bytes = size_t(width) * size_t(rows) * 4;
  if (size - kHeader < bytes) return TCacheRead::OtherLayout;
  try {
    IPtr<IBitmap32> bmp = NewBitmap32();
    if (!bmp) return TCacheRead::OtherLayout;
    bmp->SetSize(width, rows);
    auto* bits = reinterpret_cast<uint8_t*>(bmp->GetBits());
    // The rows must lie one after another from the first on, as the file holds them.
    if (!bits || reinterpret_cast<uint8_t*>(bmp->GetScanLine(rows - 1)) != bits + (bytes - size_t(width) * 4))
      return TCacheRead::OtherLayout;
    std::memcpy(bits, h + kHeader, bytes);
    uint8_t fourth = 0;
    for (size_t i = 3; i < bytes; i += 4) fourth |= bits[i];
    if (fourth == 0)
      for (size_t i = 3; i < bytes; i += 4) bits[i] = 0xFF;
    Bitmap = bmp;
    return TCacheRead::Read;
  } catch (...) {
    return TCacheRead::OtherLayout;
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
  if (name.empty()) return;
  switch (ReadOwnCacheFile(name, Bitmap)) {
    case TCacheRead::Read: return;
    case TCacheRead::Nothing: return;
    case TCacheRead::OtherLayout: break;
  }
  if (!RegularLocalFile(name)) return;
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
  // A local preset file is asked of the file system by one stat; any other (a virtual
  // tree's, or a name the stat does not find as a regular file) of its handler.
  bool exists = false;
  TDateTime presetTime = 0;
  std::string local;
  if (FVFSFile && TVFSTools::GetLocalFilename(FVFSFile, local) && RegularFileTime(local, presetTime)) {
    exists = true;
  } else {
    TVFSFileInfo info;
    exists = FVFSFile && FVFSFile->GetInfo(info) && info.FileExists;
    presetTime = info.FileLastWriteTime;
  }
  if (!exists) return Bitmap != nullptr;
  const std::string cacheName = GetThumbCacheFileName();
  TDateTime created = 0, accessed = 0, modified = 0;
  bool cacheKnown = RegularFileTime(cacheName, modified);
  if (!cacheKnown && !IsLocalPath(cacheName)) cacheKnown = GetFileTimes(cacheName, created, accessed, modified);
  if (cacheKnown) return modified >= presetTime;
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
