#include "raster/ImageSaver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>

#include "framework/StreamImp.h"
#include "framework/SysUtils.h"
#include "json/JsonRtti.h"
#include "raster/ImageSaver.JPG.Imaging.h"
#include "raster/ImageSaver.PNG.Imaging.h"

namespace {

std::string LowerAscii(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A plain file stream over a descriptor we opened ourselves (the temporary file).
class TTempFileStream : public TStream {
 public:
  explicit TTempFileStream(int Fd) : FFd(Fd) {}
  ~TTempFileStream() override { Close(); }
  int32_t Read(void* buffer, int32_t count) override {
    const ssize_t n = FFd >= 0 && count > 0 ? ::read(FFd, buffer, size_t(count)) : 0;
    return n > 0 ? int32_t(n) : 0;
  }
  int32_t Write(const void* buffer, int32_t count) override {
    int32_t done = 0;
    while (FFd >= 0 && done < count) {
      const ssize_t n = ::write(FFd, static_cast<const uint8_t*>(buffer) + done, size_t(count - done));
      if (n <= 0) {
        FFailed = true;
        break;
      }
      done += int32_t(n);
    }
    return done;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    return FFd >= 0 ? int64_t(::lseek(FFd, off_t(offset), whence)) : -1;
  }
  void SetSize(int64_t newSize) override {
    if (FFd < 0 || ::ftruncate(FFd, off_t(newSize)) != 0) throw EWriteError(RTLConsts::SWriteError);
  }
  // False when a write failed or the data could not be flushed.
  // The commit of the replacement flushes the file to disk before renaming it.
  bool Close() {
    if (FFd < 0) return !FFailed;
    if (::close(FFd) != 0) FFailed = true;
    FFd = -1;
    return !FFailed;
  }

 private:
  int FFd;
  bool FFailed = false;
};

}  // namespace

// ---- TFileSaver -----------------------------------------------------------------------

TFileSaver::~TFileSaver() { ReleaseStream(false); }

bool TFileSaver::ReleaseStream(bool Commit) {
  bool ok = true;
  if (FOwnsStream && FStream) {
    if (auto* t = dynamic_cast<TTempFileStream*>(FStream)) ok = t->Close();
    delete FStream;
  }
  FStream = nullptr;
  FOwnsStream = false;
  if (!FReplace.TempName().empty()) {
    if (Commit && ok) {
      ok = FReplace.Commit();
    } else {
      FReplace.Discard();
      ok = false;
    }
  }
  return ok;
}

TFileSaver& TFileSaver::SetFileName(const std::string& AFileName) {
  ReleaseStream(false);
  FFileName = AFileName;
  const std::string name = std::filesystem::path(AFileName).filename().string();
  // The extension: what follows the last dot ("out.v2.png" is a PNG).
  const size_t dot = name.rfind('.');
  FFormat = dot == std::string::npos ? std::string() : LowerAscii(name.substr(dot + 1));
  // A link stays a link and the finished file keeps the mode and owner of the one it
  // replaces.
  if (!FReplace.Begin(AFileName))
    throw EFCreateError(::Format(RTLConsts::SFCreateErrorEx, AFileName, std::string(std::strerror(errno))));
  const int fd = FReplace.ReleaseFd();
  FStream = new TTempFileStream(fd);
  FOwnsStream = true;
  return *this;
}

TFileSaver& TFileSaver::SetFormat(const std::string& AFormat) {
  FFormat = LowerAscii(AFormat);
  return *this;
}

TFileSaver& TFileSaver::SetStream(const IPtr<IStream>& AStream) {
  ReleaseStream(false);
  FStream = new TIStreamWrapper(AStream);
  FOwnsStream = true;
  return *this;
}

TFileSaver& TFileSaver::SetStream(TStream* AStream) {
  ReleaseStream(false);
  FStream = AStream;
  FOwnsStream = false;
  return *this;
}

TFileSaver& TFileSaver::SetOptions(void* Options) {
  FOptions = Options;
  return *this;
}

TFileSaver& TFileSaver::SetOptions(const std::string& Options) {
  FJSONOptions = Options;
  return *this;
}

TFileSaver& TFileSaver::SetResolution(double DPI) {
  FResolution = DPI;
  return *this;
}

// ---- TImageSaver ----------------------------------------------------------------------

bool TImageSaver::SaveBitmap32(const IPtr<IBitmap32>& ABitmap) {
  FLastError = iseGeneric;
  bool result = false;
  struct TRelease {
    TImageSaver* S;
    bool* R;
    ~TRelease() {
      // An owned stream is closed in every case; a temporary file becomes the target only
      // after a good save.
      const bool owned = S->FOwnsStream;
      const bool done = S->ReleaseStream(*R);
      if (owned && *R && !done) {
        *R = false;
        S->FLastError = iseGeneric;
      }
    }
  } release{this, &result};
  auto& reg = GlobalSaverPlugins();
  auto it = reg.find(FFormat);
  if (it == reg.end()) {
    FLastError = iseFormatNotRegistered;
    return false;
  }
  std::unique_ptr<TImageSaverPlugin> plugin(it->second->Create());
  result = plugin->Save(ABitmap, *this);
  if (result) FLastError = iseOk;
  return result;
}

bool TImageSaver::SupportsFormat(const std::string& AFormat) {
  auto& reg = GlobalSaverPlugins();
  return reg.find(LowerAscii(AFormat)) != reg.end();
}

// ---- enumerator -----------------------------------------------------------------------

TImageSaverFormatEnumerator* TImageSaverFormatEnumerator::CreateFromArray(const std::vector<std::string>& Formats) {
  auto* e = new TImageSaverFormatEnumerator();
  e->FFormats = Formats;
  e->FCurrent = -1;
  return e;
}

bool TImageSaverFormatEnumerator::MoveNext() {
  if (FCurrent + 1 < int32_t(FFormats.size())) {
    ++FCurrent;
    return true;
  }
  return false;
}

// ---- plug-in base ---------------------------------------------------------------------

bool TImageSaverPlugin::Save(const IPtr<IBitmap32>&, TImageSaver& Saver) {
  Saver.SetLastError(iseNotImplemented);
  return false;
}

void TImageSaverPlugin::RegisterClass(TImageSaverPluginClass Class) {
  auto& reg = GlobalSaverPlugins();
  for (const auto& list : {Class->EnumFormats(), Class->EnumMimeTypes()}) {
    std::unique_ptr<TImageSaverFormatEnumerator> e(TImageSaverFormatEnumerator::CreateFromArray(list));
    while (e->MoveNext()) reg[LowerAscii(e->GetCurrent())] = Class;
  }
}

bool TImageSaverPlugin::GetOption(const IPtr<IJsonObject>& Options, const std::string& Name,
                                  IPtr<IJsonObject>& Value) {
  Value = nullptr;
  if (!Options || !Options->IsType(stObject)) return false;
  Value = Options->GetO(Name);
  return bool(Value);
}

bool TImageSaverPlugin::GetBoolOption(const IPtr<IJsonObject>& Options, const std::string& Name, bool Default) {
  IPtr<IJsonObject> v;
  return GetOption(Options, Name, v) && v->IsType(stBoolean) ? v->AsBoolean() : Default;
}

int64_t TImageSaverPlugin::GetIntOption(const IPtr<IJsonObject>& Options, const std::string& Name, int64_t Default) {
  IPtr<IJsonObject> v;
  return GetOption(Options, Name, v) && v->IsType(stInt) ? v->AsInteger() : Default;
}

void TImageSaverPlugin::GetStringOption(const IPtr<IJsonObject>& Options, const std::string& Name,
                                        std::string& Value, const std::string& Default) {
  IPtr<IJsonObject> v;
  Value = GetOption(Options, Name, v) && v->IsType(stString) ? v->AsString() : Default;
}

IPtr<IJsonObject> TImageSaverPlugin::ParseOptions(const TImageSaver& Saver) {
  if (Saver.JSONOptions().empty()) return nullptr;
  // Only an object holds options; anything else counts as text that does not parse.
  IPtr<IJsonObject> o = ParseJSONText(Saver.JSONOptions());
  return o && o->IsType(stObject) ? o : nullptr;
}

int32_t TImageSaverPlugin::StatedDPI(const TImageSaver& Saver) {
  const double dpi = Saver.Resolution();
  // Below one dot per inch (and no number at all) names no resolution a file could state.
  if (!(dpi >= 0.5)) return 0;
  return int32_t(std::nearbyint(std::min(dpi, 100000.0)));
}

// ---- registry -------------------------------------------------------------------------

std::map<std::string, TImageSaverPluginClass>& GlobalSaverPlugins() {
  static std::map<std::string, TImageSaverPluginClass> registry;
  static std::once_flag once;
  std::call_once(once, [] {
    // Registered directly (RegisterClass would re-enter this function).
    for (TImageSaverPluginClass c : {SaverClassOf<TBmpImageSaverPlugin>(), SaverClassOf<TImagingJpgImageSaverPlugin>(),
                                     SaverClassOf<TImagingPngImageSaverPlugin>()})
      for (const auto& list : {c->EnumFormats(), c->EnumMimeTypes()})
        for (const std::string& n : list) registry[LowerAscii(n)] = c;
  });
  return registry;
}

void InitializeImageSavers() { GlobalSaverPlugins(); }

bool TImageSaverPlugin::GuardedSave(const IPtr<IBitmap32>& Bitmap, TImageSaver& Saver,
                                    const std::function<bool()>& Body) {
  try {
    if (!Bitmap || !Saver.Stream()) return false;
    return Body();
  } catch (const EOutOfMemory&) {
    Saver.SetLastError(iseOutOfMemory);
  } catch (const std::bad_alloc&) {
    Saver.SetLastError(iseOutOfMemory);
  } catch (const Exception&) {
    Saver.SetLastError(iseGeneric);
  }
  return false;
}

// ---- BMP ------------------------------------------------------------------------------

bool TBmpImageSaverPlugin::Save(const IPtr<IBitmap32>& Bitmap, TImageSaver& Saver) {
  return GuardedSave(Bitmap, Saver, [&] {
    Bitmap->SaveToStream(StreamToIStream(Saver.Stream(), false));
    return true;
  });
}

// ---- JSON forms ---------------------------------------------------------------------------

const TRttiType* TFileSaver::RttiType() {
  static const TRttiType t = RttiClass<TFileSaver>(
      "ImageSaver", "TFileSaver", RttiTObject(),
      {RttiFieldOf<&TFileSaver::FFormat>("FFormat"),
       RttiFieldOf<&TFileSaver::FStream>("FStream", RttiOpaque(TRttiKind::tkClass, "TStream")),
       RttiFieldOf<&TFileSaver::FFileName>("FFileName"), RttiFieldOf<&TFileSaver::FOwnsStream>("FOwnsStream"),
       RttiFieldOf<&TFileSaver::FOptions>("FOptions", RttiOpaque(TRttiKind::tkPointer, "Pointer")),
       RttiFieldOf<&TFileSaver::FJSONOptions>("FJSONOptions")});
  return &t;
}

const TRttiType* TImageSaver::RttiType() {
  static const TRttiType error = RttiEnum<TImageSaveError>("TImageSaveError", 5);
  static const TRttiType t = RttiClass<TImageSaver>("ImageSaver", "TImageSaver", TFileSaver::RttiType(),
                                                    {RttiFieldOf<&TImageSaver::FLastError>("FLastError", &error)});
  return &t;
}

IPtr<IJsonObject> TFileSaver::ToJson() {
  // The context knows the image saver, so an image saver also writes its last error.
  TJsonRttiContext context;
  context.RegisterClass(TFileSaver::RttiType());
  context.RegisterClass(TImageSaver::RttiType());
  return ObjectToJson(this, &context);
}

const TRttiType* TImageSaverFormatEnumerator::RttiType() {
  static const TRttiType t = RttiClass<TImageSaverFormatEnumerator>(
      "ImageSaver", "TImageSaverFormatEnumerator", RttiTObject(),
      {RttiFieldOf<&TImageSaverFormatEnumerator::FFormats>("FFormats"),
       RttiFieldOf<&TImageSaverFormatEnumerator::FCurrent>("FCurrent")});
  return &t;
}

IPtr<IJsonObject> TImageSaverFormatEnumerator::ToJson() { return ObjectToJson(this); }

const TRttiType* TImageSaverPlugin::RttiType() {
  static const TRttiType t = RttiClass<TImageSaverPlugin>("ImageSaver", "TImageSaverPlugin", RttiTObject(), {});
  return &t;
}

IPtr<IJsonObject> TImageSaverPlugin::ToJson() { return ObjectToJson(this); }
