/*
 * Turns an image source into 32-bit pixels by trying decoders in rank order, and if that fails,
 * once more under the extension its first bytes suggest. A setter stores the stream and an
 * upper-case extension; a load then passes through ByExtensionThenContent into one of two LoadOnce
 * loops, which take a plug-in per rank from StartPlugin and hand it a checking allocator.
 * FLoadError, shared by loader and plug-ins, decides whether the next rank is tried. Two
 * process-wide registries, plug-ins and picture classes, are filled together on first use. The
 * adapters at the end let a picture class run a nested loader over the plug-ins.
 */
#include "raster/ImageLoader.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>

#include "framework/Gettext.h"
#include "framework/InterfaceFactory.h"
#include "framework/StreamImp.h"
#include "framework/SysUtils.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/io/frontend/IEGraphicAdapters.h"
#include "imaging/io/raster/pxmfilt.h"
#include "raster/Bitmap32Imp.h"
#include "raster/ImageLoader.BMP.Imaging.h"
#include "raster/ImageLoader.DNJPNG.h"
#include "raster/ImageLoader.GIF.Imaging.h"
#include "raster/ImageLoader.ICO.Imaging.h"
#include "raster/ImageLoader.JPG.IPP.h"
#include "raster/ImageLoader.JPG.Imaging.h"
#include "raster/ImageLoader.PNG.Imaging.h"
#include "raster/ImageLoader.PSD.Imaging.h"
#include "raster/ImageLoader.Picture.Imaging.h"
#include "raster/ImageLoader.TIFF.Imaging.h"
#include "vfs/FileAccessTools.h"
#include "vfs/VFS.Tools.h"

namespace {

// The cast matters: toupper is undefined for negative values, which bytes above 127 become where
// char is signed.
std::string UpperAscii(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The extension of a name, with the dot ("" when there is none).
std::string ExtensionOf(const std::string& Name) {
  const size_t slash = Name.find_last_of("/\\");
  const size_t dot = Name.find_last_of('.');
  // A dot before the last slash belongs to a folder: "scans.old/page" gives "", while
  // "scans.old/page.tif" gives ".tif".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return Name.substr(dot);
}

// A search-path provider over a fixed list.
class TListSearchPathProvider : public TInterfacedObject, public ISearchPathProvider {
 public:
  explicit TListSearchPathProvider(IPtr<IStringList> L) : FList(std::move(L)) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, ISearchPathProvider)
  IPtr<IStringList> GetSearchPaths() override { return FList; }

 private:
  IPtr<IStringList> FList;
};

// ---- picture registry ----

struct TPictureFormat {
  std::string Ext;  // lower case, as registered
  std::string Description;
  TGraphicClass Class;
};

// Lock guards both containers. Registering an extension twice replaces its ByExt entry but leaves
// two rows in Formats.
struct TPictureRegistry {
  std::mutex Lock;
  std::map<std::string, TGraphicClass> ByExt;  // upper-case extension
  std::vector<TPictureFormat> Formats;         // every registration, in order
};

// Built on first call, so a registration made while other units' statics are still being
// constructed finds a live registry.
TPictureRegistry& Pictures() {
  static TPictureRegistry r;
  return r;
}

// The order counts: TLoaderPlugins::Add keeps classes of equal priority in the order they were
// added, so moving a line can change which plug-in is tried first for an extension that two of
// them share.
void RegisterBuiltIns(TLoaderPlugins& R) {
  // The plug-in units, in the order they initialise.
  TIPPJpegLoaderPlugin::RegisterFormats(R);
  TImagingJpegLoaderPlugin::RegisterFormats(R);
  TImagingPNGLoaderPlugin::RegisterFormats(R);
  TImagingGIFLoaderPlugin::RegisterFormats(R);
  TImagingPSDLoaderPlugin::RegisterFormats(R);
  TImagingPSBLoaderPlugin::RegisterFormats(R);
  TImagingPDDLoaderPlugin::RegisterFormats(R);
  TImagingBMPLoaderPlugin::RegisterFormats(R);
  TImagingTIFFLoaderPlugin::RegisterFormats(R);
  TDNJPNGLoaderPlugin::RegisterFormats(R);
}

// The table of extensions the picture registry serves, registered after the plug-ins; the
// descriptions in the current language.
// PCX, Targa, the portable pixmaps and JPEG 2000 read through the image library's graphic
// adapters. Metafile rows are not entered (no metafile reader); their files end at the
// last-resort plug-in with ileGeneric.
void RegisterPictureTable() {
  // The texts are translated once, when the registry is first used; a later change of language
  // does not reach the stored descriptions.
  for (const char* e : {"jpeg", "jpg"})
    TVCLGraphicLoaderPlugin::RegisterFormat(e, TranslateText("JPEG-Bilder"),
                                            TImageLoaderPluginToVCLGraphic<TIPPJpegLoaderPlugin>::Class());
  TVCLGraphicLoaderPlugin::RegisterFormat("png", TranslateText("PNG-Bilder"),
                                          TImageLoaderPluginToVCLGraphic<TImagingPNGLoaderPlugin>::Class());
  TVCLGraphicLoaderPlugin::RegisterFormat("dnjpng", TranslateText("Dorneval JPNG"),
                                          TImageLoaderPluginToVCLGraphic<TDNJPNGLoaderPlugin>::Class());
  for (const char* e : {"bmp", "dib", "rle"})
    TVCLGraphicLoaderPlugin::RegisterFormat(e, TranslateText("BMP-Bilder"),
                                            TImageLoaderPluginToVCLGraphic<TImagingBMPLoaderPlugin>::Class());
  for (const char* e : {"tif", "tiff", "fax", "g3n", "g3f"})
    TVCLGraphicLoaderPlugin::RegisterFormat(e, TranslateText("TIFF-Grafiken"),
                                            TImageLoaderPluginToVCLGraphic<TImagingTIFFLoaderPlugin>::Class());
  TVCLGraphicLoaderPlugin::RegisterFormat("GIF", TranslateText("CompuServe Bilder"),
                                          TImageLoaderPluginToVCLGraphic<TImagingGIFLoaderPlugin>::Class());
  for (const char* e : {"PCC", "PCX"})
    TVCLGraphicLoaderPlugin::RegisterFormat(e, TranslateText("ZSoft Paintbrush Bilder"),
                                            ImagingPictureClass<TIEPCXImage>("TIEPCXImage"));
  TVCLGraphicLoaderPlugin::RegisterFormat("SCR", TranslateText("Word 5.x Schnappschuss Bilder"),
                                          ImagingPictureClass<TIEPCXImage>("TIEPCXImage"));
  for (const char* e : {"TGA", "TARGA", "VDA", "ICB", "VST", "PIX"})
    TVCLGraphicLoaderPlugin::RegisterFormat(e, TranslateText("TrueVision Bilder"),
                                            ImagingPictureClass<TIETGAImage>("TIETGAImage"));
  for (const char* e : {"PXM", "PPM", "PGM", "PBM", "PNM", "PAM"})
    TVCLGraphicLoaderPlugin::RegisterFormat(e, TranslateText("Portable Pixelmap Bilder"),
                                            ImagingPictureClass<TIEPXMImage>("TIEPXMImage"));
  TVCLGraphicLoaderPlugin::RegisterFormat("JP2", TranslateText("JPEG 2000"), ImagingPictureClass<TIEJP2Image>("TIEJP2Image"));
  for (const char* e : {"J2K", "JPC", "J2C"})
    TVCLGraphicLoaderPlugin::RegisterFormat(e, TranslateText("JPEG 2000 Codestream"),
                                            ImagingPictureClass<TIEJ2KImage>("TIEJ2KImage"));
  for (const char* e : {"PSD", "PDD"})
    TVCLGraphicLoaderPlugin::RegisterFormat(e, TranslateText("Photoshop Bilder"),
                                            TImageLoaderPluginToVCLGraphic<TImagingPSDLoaderPlugin>::Class());
  TVCLGraphicLoaderPlugin::RegisterFormat("ico", TranslateText("Symbole"), TImagingIconGraphic::Class());
  TVCLGraphicLoaderPlugin::RegisterFormat("cur", TranslateText("Mauszeiger"), TImagingCursorGraphic::Class());
}

}  // namespace

// ---- TFileLoader ----------------------------------------------------------------------

std::string TFileLoader::NormalizeExt(const std::string& Ext) {
  // Strips a single leading dot, so "..jpg" becomes ".JPG". The registries are searched by exact
  // upper-case key, which is why every extension stored in the loader passes through here.
  return UpperAscii(!Ext.empty() && Ext[0] == '.' ? Ext.substr(1) : Ext);
}

void TFileLoader::SetFileExt(const std::string& Value) { FFileExt = NormalizeExt(Value); }

TFileLoader& TFileLoader::SetFilename(const std::string& FileName, ISearchPathProvider* SearchPaths) {
  IPtr<IFileInfo> info;
  // The name is replaced even when no stream can be opened below; it falls back to the name as
  // given when the service reports no info.
  FFileName = QueryFileAccessInfo(FileName, SearchPaths, info) && info ? info->GetFullName() : FileName;
  std::string ext;
  if (TStream* s = OpenFileAccessStream(FileName, SearchPaths, ext)) {
    SetFileExt(ext);
    FStream = IPtr<IStream>(Make<TTStreamWrapper>(s, true));
  }
  return *this;
}

TFileLoader& TFileLoader::SetFileAccess(const IPtr<IFileAccess>& FileAccess, const std::string& FileName,
                                        PFileAccessOptions Options) {
  // Unlike SetFilename, this drops the previous source first. After a failed GetFile the loader
  // has no stream, StartPlugin returns null and a load fails instead of reading the old file
  // again.
  FStream = nullptr;
  FFileExt.clear();
  if (!FileAccess || FileName.empty()) return *this;
  if (TStream* s = FileAccess->GetFile(FileName, Options)) {
    FStream = IPtr<IStream>(Make<TTStreamWrapper>(s, true));
    // Size is tested before OriginalFileExtension is read, as a record may be of a kind that lacks
    // the field.
    if (Options && Options->Size > 11 && !Options->OriginalFileExtension.empty())
      SetFileExt(Options->OriginalFileExtension);
    else
      SetFileExt(ExtensionOf(FileName));
  }
  return *this;
}

TFileLoader& TFileLoader::SetFileAccess(const IPtr<IFileAccess>& FileAccess, const std::string& FileName,
                                        ISearchPathProvider* SearchPaths) {
  TFileAccessOptionsV1 o;
  o.DefaultValues();
  // With no provider, or a provider without a list, the default options go on unchanged.
  if (SearchPaths)
    if (IPtr<IStringList> l = SearchPaths->GetSearchPaths())
      for (int32_t i = 0; i < l->GetCount(); ++i) o.SearchPaths.push_back(l->Get(i));
  return SetFileAccess(FileAccess, FileName, &o);
}

TFileLoader& TFileLoader::SetFileAccess(const IPtr<IFileAccess>& FileAccess, const std::string& FileName,
                                        const std::vector<std::string>& SearchPaths, PFileAccessOptions Options) {
  // Works on a copy, so the added folders do not end up in the caller's record. They go after the
  // record's own: Options with folder A and SearchPaths B, C search A, B, C.
  TFileAccessOptionsV1 o;
  if (Options) o = *Options;
  else o.DefaultValues();
  o.SearchPaths.insert(o.SearchPaths.end(), SearchPaths.begin(), SearchPaths.end());
  SetFileAccess(FileAccess, FileName, &o);
  // GetFile reported the original extension into the copy; this is the one field handed back to
  // the caller.
  if (Options && Options->Size > 11) Options->OriginalFileExtension = o.OriginalFileExtension;
  return *this;
}

TFileLoader& TFileLoader::SetStream(const IPtr<IStream>& AStream, const std::string& AFileExt) {
  FStream = AStream;
  SetFileExt(AFileExt);
  return *this;
}

TFileLoader& TFileLoader::SetStream(TStream* AStream, const std::string& AFileExt) {
  return SetStream(StreamToIStream(AStream, false), AFileExt);
}

TFileLoader& TFileLoader::SetVFSFile(const IPtr<IVFSFile>& VFSFile) {
  // A missing file, or one that yields no stream, leaves the earlier source in place. FFileName is
  // not touched on this path.
  if (!VFSFile) return *this;
  IPtr<IStream> s;
  if (VFSFile->GetStream(s) && s) {
    FStream = s;
    IPtr<IVFSProtocolHandler> h = VFSFile->GetProtocolHandler();
    SetFileExt(h ? h->ExtractFileExt(VFSFile->GetAbsoluteURI()) : ExtensionOf(VFSFile->GetAbsoluteURI()));
  }
  return *this;
}

TFileLoader& TFileLoader::SetVFSFilename(const std::string& FileName, const IPtr<IVFSFileEnvironment>& Environment) {
  IPtr<IVFSFile> f;
  if (TVFSTools::GetFile(FileName, Environment, TVFSTools::TGetFileOptions(), f) && f) SetVFSFile(f);
  return *this;
}

TFileLoader& TFileLoader::SetOptions(void* AOptions) {
  FOptions = AOptions;
  return *this;
}

TFileLoader& TFileLoader::SetErrorCounter(const IPtr<IErrorCounter>& AErrorCounter) {
  FErrorCounter = AErrorCounter;
  return *this;
}

// ---- TImageLoader ---------------------------------------------------------------------

TImageLoader::TImageLoader() = default;

TImageLoader& TImageLoader::SetDesiredSize(int32_t Width, int32_t Height) {
  FDesiredWidth = Width;
  FDesiredHeight = Height;
  return *this;
}

// Builds a fresh plug-in for rank P. A null result ends the callers' loops: it comes when P lies
// beyond the last-resort plug-in or when no stream is set. Class stays set after a successful
// return, because the callers' allocators read the capabilities from it while the plug-in runs.
std::unique_ptr<TImageLoaderPlugin> TImageLoader::StartPlugin(int32_t P, TImageLoaderPluginClass& Class) {
  Class = nullptr;
  if (!GlobalLoaderPlugins().TryGetValue(FFileExt, P, Class) || !Class || !FStream) return nullptr;
  TStream* s = nullptr;
  bool owned = false;
  // A wrapped TStream is unwrapped and only lent to the plug-in, since FStream goes on using it
  // for further ranks. Any other IStream gets a temporary wrapper that the plug-in owns and frees.
  if (auto* w = dynamic_cast<TTStreamWrapper*>(FStream.get())) {
    s = w->OriginalStream();
  } else {
    s = new TIStreamWrapper(FStream);
    owned = true;
  }
  try {
    // The size is information only; a stream that cannot tell it is still decoded, with FFileSize
    // 0.
    FFileSize = s->GetSize();
  } catch (...) {
    FFileSize = 0;
  }
  std::unique_ptr<TImageLoaderPlugin> p(Class->Create());
  p->SetStream(s, owned);
  // The plug-in keeps a bare pointer to this loader, so it must not outlive it; the loops destroy
  // each plug-in before they go on to the next rank.
  p->SetInfo(this);
  return p;
}

// The extension of the format a stream's first bytes show, or empty; the position is kept.
std::string TImageLoader::ContentExt() const {
  // Just streams that wrap a TStream can be probed. For the others the result is empty, which
  // rules out a second attempt by content.
  auto* w = dynamic_cast<TTStreamWrapper*>(FStream.get());
  TStream* s = w ? w->OriginalStream() : nullptr;
  if (!s) return {};
  uint8_t h[12] = {};
  int32_t n = 0;
  try {
    const int64_t at = s->GetPosition();
    n = s->Read(h, 12);
    s->SetPosition(at);
  } catch (...) {
    return {};
  }
  // The Netpbm maps: a magic, then the size (or the fields of an arbitrary map); small
  // bitmaps take fewer than 12 bytes. The probe keeps the position.
  if (n >= 3 && h[0] == 'P' && h[1] >= '1' && h[1] <= '7') {
    // P1 to P6 give "PNM" and P7 gives "PAM". A failed probe ends the search here, as none of the
    // signatures below begins with "P".
    try {
      if (IsPXMStream(*s)) return h[1] == '7' ? "PAM" : "PNM";
    } catch (...) {
    }
    return {};
  }
  // The longest signature below has 12 bytes. The comparisons go by length because several
  // signatures contain zero bytes, at which a string comparison would stop.
  if (n < 12) return {};
  if (!std::memcmp(h, "\x89PNG\r\n\x1a\n", 8)) return "PNG";
  if (h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF) return "JPG";
  if (!std::memcmp(h, "GIF87a", 6) || !std::memcmp(h, "GIF89a", 6)) return "GIF";
  if (!std::memcmp(h, "II*\0", 4) || !std::memcmp(h, "MM\0*", 4)) return "TIF";
  if (!std::memcmp(h, "8BPS", 4)) return "PSD";
  if (!std::memcmp(h, "\0\0\0\x0cjP  \r\n\x87\n", 12)) return "JP2";
  if (h[0] == 0xFF && h[1] == 0x4F && h[2] == 0xFF && h[3] == 0x51) return "J2K";
  // Two bytes are a weak sign, but a wrong guess costs just one failed attempt, whose error
  // ByExtensionThenContent replaces with the first one.
  if (h[0] == 'B' && h[1] == 'M') return "BMP";
  return {};
}

bool TImageLoader::DoLoadAsBitmap32(TBitmap32& Bitmap32) {
  return ByExtensionThenContent([&] { return LoadOnceAsBitmap32(Bitmap32); });
}

// Runs Load at most twice: under the source's own extension, then under the one ContentExt finds.
// A PNG-named file holding JPEG data has own "PNG" and content "JPG", so Load runs again as "JPG".
bool TImageLoader::ByExtensionThenContent(const std::function<bool()>& Load) {
  auto* w = dynamic_cast<TTStreamWrapper*>(FStream.get());
  TStream* s = w ? w->OriginalStream() : nullptr;
  int64_t start = -1;
  try {
    // Taken before the first attempt, which moves the stream. Where the position cannot be read,
    // start stays -1 and there is no second attempt.
    if (s) start = s->GetPosition();
  } catch (...) {
    start = -1;
  }
  if (Load()) return true;
  if (start < 0) return false;
  try {
    // Must come before ContentExt, which reads from the current position, and before the second
    // Load.
    s->SetPosition(start);
  } catch (...) {
    return false;
  }
  // A file whose content is another format than its extension says (or one no loader
  // takes by name) is read by its content, as viewers read it; its failure stays the
  // first one's.
  const std::string own = FFileExt, content = ContentExt();
  if (content.empty() || content == own || FLoadError == ileOutOfMemory) return false;
  // Another name of the same format (".dib" for a bitmap) has had its chance.
  const TGraphicClass ownClass = TVCLGraphicLoaderPlugin::FindGraphicClass(own);
  // Class records are one static object per class, so comparing pointers is enough. An extension
  // without a picture class has ownClass null and goes on to the second attempt.
  if (ownClass && ownClass == TVCLGraphicLoaderPlugin::FindGraphicClass(content)) return false;
  const TImageLoadError first = FLoadError;
  // The plug-in lookup and the last-resort plug-in both read FFileExt, so it is swapped for the
  // second run and put back afterwards; FileExt() still gives the source's own extension after a
  // success.
  FFileExt = content;
  const bool ok = Load();
  FFileExt = own;
  if (!ok) FLoadError = first;
  return ok;
}

bool TImageLoader::LoadOnceAsBitmap32(TBitmap32& Bitmap32) {
  FLoadError = ileOk;
  TImageLoaderPluginClass cls = nullptr;
  // Captures cls by reference: it is still null here and holds the running plug-in's class by the
  // time that plug-in asks for memory.
  const TImageAllocator allocator = [&](const TImageAllocatorOptions& Options, void*& Bits) -> bool {
    Bits = nullptr;
    // Recorded before the checks, so the caller can see the size even when it is refused.
    FLoadInfo.RequestedSize = TSize{Options.Width, Options.Height};
    FLoadInfo.LoaderCapabilities = cls ? cls->GetCapabilities() : 0;
    // The bitmap's rows lie Width x 4 bytes apart: a requester that would write them at
    // another distance would write past them.
    if (Options.Width <= 0 || Options.Height <= 0 || int64_t(Options.PitchBytes) != int64_t(Options.Width) * 4) {
      // A width of 3 needs a pitch of 12; 16 is refused. The product is taken in 64 bits because
      // from a width of 536870912 on it no longer fits an int32_t.
      FLoadError = ileGeneric;
      return false;
    }
    if (!IEImageSizeAllowed(Options.Width, Options.Height, 32)) {
      // This error also keeps ByExtensionThenContent from trying the content's format.
      FLoadError = ileOutOfMemory;
      return false;
    }
    try {
      // Exceptions are caught here so that they do not travel through the decoder that called; the
      // kind of failure is kept in FLoadError.
      Bitmap32.SetSize(Options.Width, Options.Height);
      Bits = Bitmap32.Bits();
      return Bits != nullptr;
    } catch (const EOutOfMemory&) {
      FLoadError = ileOutOfMemory;
    } catch (const std::bad_alloc&) {
      FLoadError = ileOutOfMemory;
    } catch (...) {
      FLoadError = ileGeneric;
    }
    return false;
  };
  // Goes through the ranks until one succeeds or fails with an error other than
  // ileFormatNotSupported. The loop does not rewind the stream, so a plug-in that declines
  // determines where the next one finds it.
  for (int32_t P = 0;; ++P) {
    std::unique_ptr<TImageLoaderPlugin> plugin = StartPlugin(P, cls);
    if (!plugin) return false;
    bool ok = false;
    // The last-resort plug-in's Load does nothing but return false; it fills the bitmap itself and
    // needs no allocator.
    if (auto* last = dynamic_cast<TVCLGraphicLoaderPlugin*>(plugin.get()))
      ok = last->LoadAsBitmap32(Bitmap32);
    else
      ok = plugin->Load(allocator);
    // A plug-in may fail without naming a reason; ileGeneric then ends the loop.
    if (!ok && FLoadError == ileOk) FLoadError = ileGeneric;
    plugin.reset();
    if (ok) return true;
    if (FLoadError != ileFormatNotSupported) return false;
  }
}

bool TImageLoader::LoadAsBitmap32(TBitmap32& Bitmap32) { return DoLoadAsBitmap32(Bitmap32); }

bool TImageLoader::LoadAsBitmap32(const IPtr<IBitmap32>& Bitmap32) {
  TBitmap32Imp* b = TBitmap32Imp::ObjectOf(Bitmap32);
  // Returns before any load starts, so LoadError() still shows the previous load's result.
  if (!b) return false;
  return DoLoadAsBitmap32(*b);
}

IPtr<IBitmap32> TImageLoader::LoadAsBitmap32() {
  IPtr<IBitmap32> b = NewBitmap32();
  if (!b || !LoadAsBitmap32(b)) return nullptr;
  return b;
}

bool TImageLoader::LoadInAllocator(const TImageAllocator& Allocator) {
  return ByExtensionThenContent([&] { return LoadOnceInAllocator(Allocator); });
}

bool TImageLoader::LoadOnceInAllocator(const TImageAllocator& Allocator) {
  FLoadError = ileOk;
  TImageLoaderPluginClass cls = nullptr;
  // Adds the size limit and the bookkeeping to the caller's allocator. The pitch is not checked
  // here but passed on, as the caller lays out the memory.
  const TImageAllocator wrapped = [&](const TImageAllocatorOptions& Options, void*& Bits) -> bool {
    FLoadInfo.RequestedSize = TSize{Options.Width, Options.Height};
    FLoadInfo.LoaderCapabilities = cls ? cls->GetCapabilities() : 0;
    Bits = nullptr;
    if (!IEImageSizeAllowed(Options.Width, Options.Height, 32)) {
      FLoadError = ileOutOfMemory;
      return false;
    }
    // An empty function would throw when called, hence the first test; the last one refuses an
    // allocator that reports success without giving memory.
    return Allocator && Allocator(Options, Bits) && Bits;
  };
  for (int32_t P = 0;; ++P) {
    std::unique_ptr<TImageLoaderPlugin> plugin = StartPlugin(P, cls);
    if (!plugin) return false;
    bool ok = false;
    // The last-resort plug-in lacks this capability and is not run. That also prevents endless
    // recursion: its adapters load through LoadInAllocator themselves and would otherwise be
    // picked again for the same extension.
    if (cls->GetCapabilities() & lpcSetCanLoadInAllocator) ok = plugin->Load(wrapped);
    if (!ok && FLoadError == ileOk) FLoadError = ileGeneric;
    plugin.reset();
    if (ok) return true;
    if (FLoadError != ileFormatNotSupported) return false;
  }
}

// ---- TImageLoaderPlugin ---------------------------------------------------------------

TImageLoaderPlugin::~TImageLoaderPlugin() { SetStream(nullptr, false); }

void TImageLoaderPlugin::SetStream(TStream* AStream, bool AOwnsStream) {
  // With the same stream the call is ignored entirely, so the ownership flag cannot be changed
  // this way. The destructor passes null to free an owned stream.
  if (AStream == FStream) return;
  if (FOwnsStream) delete FStream;
  FStream = AStream;
  FOwnsStream = AOwnsStream;
}

void TImageLoaderPlugin::AddFormat(TLoaderPlugins& Plugins, const std::string& Ext,
                                   TImageLoaderPluginClass PluginClass) {
  Plugins.Add(UpperAscii(Ext), PluginClass);
}

// ---- TLoaderPlugins -------------------------------------------------------------------

void TLoaderPlugins::Add(const std::string& Key, TImageLoaderPluginClass Plugin) {
  std::vector<TImageLoaderPluginClass>& l = FPlugins[Key];
  // Comparing pointers works because PluginClassOf keeps a single record per class.
  if (std::find(l.begin(), l.end(), Plugin) != l.end()) return;
  l.push_back(Plugin);
  // The sort has to be stable so that equal priorities keep their order of registration: adding
  // priority 20000 to two entries of 10000 puts it first and leaves those two as they were.
  std::stable_sort(l.begin(), l.end(), [](TImageLoaderPluginClass a, TImageLoaderPluginClass b) {
    return a->Priority() > b->Priority();
  });
}

bool TLoaderPlugins::TryGetValue(const std::string& Key, int32_t PriorityRank, TImageLoaderPluginClass& Plugin) const {
  Plugin = nullptr;
  auto it = FPlugins.find(Key);
  const int32_t count = it == FPlugins.end() ? 0 : int32_t(it->second.size());
  // With two classes registered, ranks 0 and 1 give those, rank 2 the last-resort plug-in, and
  // rank 3 or a negative one nothing.
  if (PriorityRank >= 0 && PriorityRank < count) Plugin = it->second[size_t(PriorityRank)];
  else if (PriorityRank == count) Plugin = PluginClassOf<TVCLGraphicLoaderPlugin>();
  return Plugin != nullptr;
}

std::vector<TImageLoaderPluginClass> TLoaderPlugins::PluginsFor(const std::string& Key) const {
  auto it = FPlugins.find(Key);
  return it == FPlugins.end() ? std::vector<TImageLoaderPluginClass>() : it->second;
}

TLoaderPlugins& GlobalLoaderPlugins() {
  static TLoaderPlugins registry;
  static std::once_flag once;
  // Threads arriving during the first call wait until both registries are full. Nothing run inside
  // may call GlobalLoaderPlugins again, as it would wait for itself. The plug-in registry has no
  // lock of its own, so further plug-ins should be added before other threads load images.
  std::call_once(once, [] {
    RegisterBuiltIns(registry);
    RegisterPictureTable();
  });
  return registry;
}

void InitializeImageLoaders() { GlobalLoaderPlugins(); }

// ---- the last-resort plug-in and the picture registry -----------------------------------

void TVCLGraphicLoaderPlugin::RegisterFormat(const std::string& Extension, const std::string& Description,
                                             TGraphicClass AClass) {
  // Does not call GlobalLoaderPlugins as the query functions do, because it runs inside that
  // function's one-time set-up.
  TPictureRegistry& r = Pictures();
  std::lock_guard<std::mutex> g(r.Lock);
  std::string lower = Extension;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  r.Formats.push_back({lower, Description, AClass});
  r.ByExt[UpperAscii(Extension)] = AClass;
}

TGraphicClass TVCLGraphicLoaderPlugin::FindGraphicClass(const std::string& Ext) {
  // Must come before the lock: the first call registers the table, which takes the same
  // non-recursive mutex.
  GlobalLoaderPlugins();
  TPictureRegistry& r = Pictures();
  std::lock_guard<std::mutex> g(r.Lock);
  const std::string key = UpperAscii(Ext);
  auto it = r.ByExt.find(key);
  if (it != r.ByExt.end()) return it->second;
  // The scan over every class known: its default extension is the first it was registered for.
  std::vector<TGraphicClass> seen;
  for (const TPictureFormat& f : r.Formats) {
    if (std::find(seen.begin(), seen.end(), f.Class) != seen.end()) continue;
    seen.push_back(f.Class);
    if (!f.Class->IsLoaderPluginAdapter && UpperAscii(f.Ext) == key) return f.Class;
  }
  return nullptr;
}

std::string TVCLGraphicLoaderPlugin::FormatDescription(const std::string& Ext) {
  GlobalLoaderPlugins();
  TPictureRegistry& r = Pictures();
  std::lock_guard<std::mutex> g(r.Lock);
  std::string d;
  // Runs to the end without a break so that the latest registration wins, in line with the class
  // kept in ByExt.
  for (const TPictureFormat& f : r.Formats)
    if (UpperAscii(f.Ext) == UpperAscii(Ext)) d = f.Description;
  return d;
}

std::vector<TVCLGraphicLoaderPlugin::TFormatRow> TVCLGraphicLoaderPlugin::Formats() {
  GlobalLoaderPlugins();
  TPictureRegistry& r = Pictures();
  std::lock_guard<std::mutex> g(r.Lock);
  std::vector<TFormatRow> rows;
  // Copies the rows, so the caller can go through them after the lock is released.
  for (const TPictureFormat& f : r.Formats) rows.push_back({f.Ext, f.Description, f.Class});
  return rows;
}

bool TVCLGraphicLoaderPlugin::LoadAsBitmap32(TBitmap32& Bitmap) {
  if (!FInfo || !FStream) return false;
  TGraphicClass cls = FindGraphicClass(FInfo->FileExt());
  // No error is set here; LoadOnceAsBitmap32 turns a failure that still shows ileOk into
  // ileGeneric.
  if (!cls) return false;
  std::unique_ptr<TGraphic> g;
  try {
    g = cls->Create();
    g->LoadFromStream(*FStream);
    // Adapters do not report a failed load. If the plug-in never got as far as the allocator, the
    // picture is still 0 x 0, and this test makes it a failure.
    if (g->Width() <= 0 || g->Height() <= 0) return false;
    g->AssignTo(Bitmap);
  } catch (const EOutOfMemory&) {
    FInfo->SetLoadError(ileOutOfMemory);
    FInfo->MutableLoadInfo().LoaderCapabilities = GetCapabilities();
    // A picture class does not pass on the size it tried to allocate, so -1 x -1 stands for
    // unknown.
    FInfo->MutableLoadInfo().RequestedSize = TSize{-1, -1};
    return false;
  } catch (...) {
    FInfo->SetLoadError(ileGeneric);
    return false;
  }
  // TGraphic offers no separate size for the image in the file, so the loaded size is reported.
  FInfo->ImageInfo()->OriginalWidth = Bitmap.Width();
  FInfo->ImageInfo()->OriginalHeight = Bitmap.Height();
  return true;
}

// ---- adapters --------------------------------------------------------------------------

void TImageLoaderPluginToVCLGraphicBase::LoadThroughPlugins(TStream& Stream, const std::string& Ext) {
  // A nested loader with its own error, image info and load info; none of these reach the outer
  // loader. Ext is the plug-in's base extension, not necessarily the file's own.
  TImageLoader loader;
  loader.SetStream(&Stream, Ext);
  loader.LoadInAllocator([this](const TImageAllocatorOptions& Options, void*& Bits) -> bool {
    Bits = nullptr;
    if (Options.Width <= 0 || Options.Height <= 0 || int64_t(Options.PitchBytes) != int64_t(Options.Width) * 4)
      return false;
    // Multiplied as size_t, since the product of two int32_t could overflow. Pixels the decoder
    // does not write stay 0, and the size is set after the buffer exists, so a failed allocation
    // does not announce new dimensions.
    FPixels.assign(size_t(Options.Width) * size_t(Options.Height), 0);
    FWidth = Options.Width;
    FHeight = Options.Height;
    Bits = FPixels.data();
    return true;
  });
}

void TImageLoaderPluginToVCLGraphicBase::AssignTo(TBitmap32& Bitmap) const {
  // Both sides hold rows without gaps, as the allocator accepted just Width x 4 bytes per row, so
  // a single copy moves the whole picture.
  Bitmap.SetSize(FWidth, FHeight);
  if (!FPixels.empty() && Bitmap.Bits()) std::copy(FPixels.begin(), FPixels.end(), Bitmap.Bits());
}
