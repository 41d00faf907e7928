/*
 * Encodes a bitmap to a stream or file through a registry that maps lower-case format names and
 * MIME types to saver classes. A caller sets the target and, if needed, format, options and
 * resolution, then calls SaveBitmap32, which creates the registered plug-in and lets it write to
 * the current stream. A file target is first written to a temporary file, which replaces the
 * target after a good save and is discarded otherwise. Plug-ins share the option readers here and
 * GuardedSave, which turns exceptions into the saver's last error. A save releases its target, so
 * the next one needs a new one.
 */
#include "raster/ImageSaver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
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

// Registry keys and lookups both pass through here, so "JPG" and "jpg" meet at one entry. The cast
// matters: tolower is undefined for a negative char, which bytes above 127 can be.
std::string LowerAscii(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A plain file stream over a descriptor we opened ourselves (the temporary file).
class TTempFileStream : public TStream {
 public:
  // Takes over the descriptor, which Close gives back to the system, at the latest from the
  // destructor.
  explicit TTempFileStream(int Fd) : FFd(Fd) {}
  ~TTempFileStream() override { Close(); }
  // End of file and a read error both come back as 0, and a read error is not recorded in FError.
  int32_t Read(void* buffer, int32_t count) override {
    const ssize_t n = FFd >= 0 && count > 0 ? ::read(FFd, buffer, size_t(count)) : 0;
    return n > 0 ? int32_t(n) : 0;
  }
  // Loops because the system may store less than asked: of 10 bytes, 6 and then 4 still return 10.
  // A result below count means a failure, whose cause stays in FError even if the encoder ignores
  // the short count.
  int32_t Write(const void* buffer, int32_t count) override {
    int32_t done = 0;
    while (FFd >= 0 && done < count) {
      const ssize_t n = ::write(FFd, static_cast<const uint8_t*>(buffer) + done, size_t(count - done));
      // An interrupted call stored nothing, so the same range is tried again.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write that stores nothing without naming an error counts as an input/output error.
        Fail(n < 0 ? errno : EIO);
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
  // Unlike Write, a failure here throws as well as being recorded, so the cause is still known
  // after GuardedSave has swallowed the exception.
  void SetSize(int64_t newSize) override {
    if (FFd < 0 || ::ftruncate(FFd, off_t(newSize)) != 0) {
      Fail(FFd < 0 ? EBADF : errno);
      throw EWriteError(RTLConsts::SWriteError);
    }
  }
  // False when a write failed or the data could not be flushed.
  // The commit of the replacement flushes the file to disk before renaming it.
  bool Close() {
    // A second call closes nothing and repeats the first result, so ReleaseStream can call this
    // for the result and then delete the stream.
    if (FFd < 0) return !FError;
    if (::close(FFd) != 0) Fail(errno);
    // Cleared even when close failed: the number may already belong to another open file, and
    // closing it again from the destructor could hit that one.
    FFd = -1;
    return !FError;
  }
  // The system's error of the first write that failed; 0 while none did.
  int Error() const { return FError; }

 private:
  // Keeps the first error, since later ones are often mere consequences. A zero code becomes EIO,
  // so a nonzero FError reliably means that something failed.
  void Fail(int Error) {
    if (!FError) FError = Error ? Error : EIO;
  }
  // -1 once closed; the file operations test for this before using it.
  int FFd;
  int FError = 0;
};

}  // namespace

// ---- TFileSaver -----------------------------------------------------------------------

TFileSaver::~TFileSaver() { ReleaseStream(false); }

// Ends the current target. A pending temporary file replaces the target only if Commit is set and
// its stream closed without error; otherwise it is discarded and the result is false. A borrowed
// stream is merely forgotten, neither closed nor deleted. The setters and the destructor pass
// false, so a file that was never saved leaves its target as it was.
bool TFileSaver::ReleaseStream(bool Commit) {
  bool ok = true;
  if (FOwnsStream && FStream) {
    if (auto* t = dynamic_cast<TTempFileStream*>(FStream)) {
      ok = t->Close();
      // Kept whether or not the save goes on: a short write makes the encoder give up, and
      // this says why.
      if (!ok && !FSystemError) FSystemError = t->Error();
    }
    delete FStream;
  }
  FStream = nullptr;
  FOwnsStream = false;
  // The stream is closed by now, so an error that only close reports still stops the replacement.
  if (!FReplace.TempName().empty()) {
    if (Commit && ok) {
      ok = FReplace.Commit();
      if (!ok) {
        // Read errno right after Commit, before another call can overwrite it. An error recorded
        // earlier takes precedence.
        if (!FSystemError) FSystemError = errno ? errno : EIO;
        FFailureNote = FReplace.FailureNote();
      }
    } else {
      FReplace.Discard();
      ok = false;
    }
  }
  return ok;
}

// Empty when no system error was recorded, as after an unknown format; the last error code then
// carries the reason alone.
std::string TFileSaver::FailureCause() const {
  if (!FSystemError) return std::string();
  std::string cause = std::strerror(FSystemError);
  if (!FFailureNote.empty()) cause += ". " + FFailureNote;
  return cause;
}

// Also chooses the format from the extension, so a SetFormat meant to override it must come
// afterwards. If the temporary file cannot be created this throws, with no stream set.
TFileSaver& TFileSaver::SetFileName(const std::string& AFileName) {
  ReleaseStream(false);
  // Reset after the release, because closing the previous file may itself have recorded an error.
  FSystemError = 0;
  FFailureNote.clear();
  FFileName = AFileName;
  const std::string name = std::filesystem::path(AFileName).filename().string();
  // The extension: what follows the last dot ("out.v2.png" is a PNG).
  const size_t dot = name.rfind('.');
  // Only the last path component is searched, so "shots.v2/photo" gives an empty format and not
  // "v2/photo". "IMG.PNG" gives "png".
  FFormat = dot == std::string::npos ? std::string() : LowerAscii(name.substr(dot + 1));
  // A link stays a link and the finished file keeps the mode and owner of the one it
  // replaces.
  if (!FReplace.Begin(AFileName))
    throw EFCreateError(::Format(RTLConsts::SFCreateErrorEx, AFileName, std::string(std::strerror(errno))));
  // The descriptor passes to the stream, while FReplace keeps the temporary name for the later
  // Commit or Discard.
  const int fd = FReplace.ReleaseFd();
  FStream = new TTempFileStream(fd);
  FOwnsStream = true;
  return *this;
}

// A MIME type such as "image/png" works too, as the registry holds both kinds of name.
TFileSaver& TFileSaver::SetFormat(const std::string& AFormat) {
  FFormat = LowerAscii(AFormat);
  return *this;
}

// The wrapper is owned and deleted on release. The format is left alone: a stream has no extension
// to take it from.
TFileSaver& TFileSaver::SetStream(const IPtr<IStream>& AStream) {
  ReleaseStream(false);
  FStream = new TIStreamWrapper(AStream);
  FOwnsStream = true;
  return *this;
}

// The caller keeps ownership and must keep the stream alive until the save, or until another
// target is set.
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

// Stored without checking. OptionsProblem is the separate way to learn whether a saver accepts the
// text.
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
  // Preset so that a plug-in returning false without a reason still reports a failure; GuardedSave
  // or the plug-in may put a more exact code in its place.
  FLastError = iseGeneric;
  bool saved = false;
  try {
    auto& reg = GlobalSaverPlugins();
    auto it = reg.find(FFormat);
    if (it == reg.end()) {
      FLastError = iseFormatNotRegistered;
    } else {
      // A new plug-in for each save, so no state carries over from one picture to the next.
      std::unique_ptr<TImageSaverPlugin> plugin(it->second->Create());
      saved = plugin->Save(ABitmap, *this);
    }
  } catch (...) {
    // Whatever GuardedSave does not catch arrives here; the temporary file is discarded before the
    // exception goes on.
    ReleaseStream(false);
    throw;
  }
  // An owned stream is closed in every case; a temporary file becomes the target only after
  // a good save, and the result is decided only after that: the flush, the rename or the
  // writing in place can still fail (a full disk), and then the save did not happen.
  const bool owned = FOwnsStream;
  const bool released = ReleaseStream(saved);
  if (saved && owned && !released) saved = false;
  if (saved) FLastError = iseOk;
  return saved;
}

bool TImageSaver::SupportsFormat(const std::string& AFormat) {
  auto& reg = GlobalSaverPlugins();
  return reg.find(LowerAscii(AFormat)) != reg.end();
}

// ---- enumerator -----------------------------------------------------------------------

TImageSaverFormatEnumerator* TImageSaverFormatEnumerator::CreateFromArray(const std::vector<std::string>& Formats) {
  // The caller owns the result. Position -1 lies before the first entry, so MoveNext must succeed
  // before GetCurrent is used.
  auto* e = new TImageSaverFormatEnumerator();
  e->FFormats = Formats;
  e->FCurrent = -1;
  return e;
}

// With two formats the position goes 0, then 1; the third call returns false and leaves it at 1.
bool TImageSaverFormatEnumerator::MoveNext() {
  if (FCurrent + 1 < int32_t(FFormats.size())) {
    ++FCurrent;
    return true;
  }
  return false;
}

// ---- plug-in base ---------------------------------------------------------------------

bool TImageSaverPlugin::Save(const IPtr<IBitmap32>&, TImageSaver& Saver) {
  // Reached when a registered class does not override Save; replaces the generic code set by
  // SaveBitmap32.
  Saver.SetLastError(iseNotImplemented);
  return false;
}

// The built-in savers are already in the map when this writes to it, so a class registered under
// "png" takes over that name from the built-in one.
void TImageSaverPlugin::RegisterClass(TImageSaverPluginClass Class) {
  auto& reg = GlobalSaverPlugins();
  for (const auto& list : {Class->EnumFormats(), Class->EnumMimeTypes()}) {
    std::unique_ptr<TImageSaverFormatEnumerator> e(TImageSaverFormatEnumerator::CreateFromArray(list));
    while (e->MoveNext()) reg[LowerAscii(e->GetCurrent())] = Class;
  }
}

bool TImageSaverPlugin::GetOption(const IPtr<IJsonObject>& Options, const std::string& Name,
                                  IPtr<IJsonObject>& Value) {
  // Cleared first, so a caller reusing the variable cannot mistake an earlier option's value for
  // this one.
  Value = nullptr;
  if (!Options || !Options->IsType(stObject)) return false;
  Value = Options->GetO(Name);
  return bool(Value);
}

// A value of another type counts as absent: "interlaced": "yes" yields the default.
bool TImageSaverPlugin::GetBoolOption(const IPtr<IJsonObject>& Options, const std::string& Name, bool Default) {
  IPtr<IJsonObject> v;
  return GetOption(Options, Name, v) && v->IsType(stBoolean) ? v->AsBoolean() : Default;
}

// 64 bits wide so that a colour can be written unsigned or signed: 4294967295 and -1 both narrow
// to $FFFFFFFF in the savers.
int64_t TImageSaverPlugin::GetIntOption(const IPtr<IJsonObject>& Options, const std::string& Name, int64_t Default) {
  IPtr<IJsonObject> v;
  return GetOption(Options, Name, v) && v->IsType(stInt) ? v->AsInteger() : Default;
}

void TImageSaverPlugin::GetStringOption(const IPtr<IJsonObject>& Options, const std::string& Name,
                                        std::string& Value, const std::string& Default) {
  IPtr<IJsonObject> v;
  Value = GetOption(Options, Name, v) && v->IsType(stString) ? v->AsString() : Default;
}

// Null makes the savers use their defaults, so unusable text does not stop a save.
IPtr<IJsonObject> TImageSaverPlugin::ParseOptions(const TImageSaver& Saver) {
  if (Saver.JSONOptions().empty()) return nullptr;
  // Only an object holds options; anything else counts as text that does not parse.
  IPtr<IJsonObject> o = ParseJSONText(Saver.JSONOptions());
  return o && o->IsType(stObject) ? o : nullptr;
}

// Returns the first problem found, or an empty string. For the PNG saver, {"quality": "high"}
// gives: "quality" of the png saver is a number (0 to 1). An unknown format yields no problem
// here, since SaveBitmap32 reports that itself.
std::string TImageSaverPlugin::OptionsProblem(const std::string& Format, const std::string& JSON) {
  auto& reg = GlobalSaverPlugins();
  auto it = reg.find(LowerAscii(Format));
  if (it == reg.end()) return std::string();
  IPtr<IJsonObject> options = ParseJSONText(JSON);
  if (!options || !options->IsType(stObject)) return "not a JSON object";
  const std::vector<TSaverOption> accepted = it->second->AcceptedOptions();
  std::string keys;
  for (const TSaverOption& o : accepted) keys += (keys.empty() ? "\"" : ", \"") + o.Key + "\"";
  const std::string saver = "the " + LowerAscii(Format) + " saver";
  IPtr<IJsonObject> names = options->AsObject()->GetNames(), values = options->AsObject()->GetValues();
  TJsonArray* n = names ? names->AsArray() : nullptr;
  TJsonArray* v = values ? values->AsArray() : nullptr;
  for (int32_t i = 0; n && v && i < n->Length() && i < v->Length(); ++i) {
    const std::string key = n->GetO(i) ? n->GetO(i)->AsString() : std::string();
    const IPtr<IJsonObject> value = v->GetO(i);
    // Keys must match exactly in case, whereas the values of a Name option are compared in lower
    // case further down.
    const auto o = std::find_if(accepted.begin(), accepted.end(), [&](const TSaverOption& a) { return a.Key == key; });
    if (o == accepted.end())
      return "\"" + key + "\" is no option of " + saver + (keys.empty() ? " (it reads none)" : " (it reads " + keys + ")");
    // The same three types the JPEG and PNG savers read for "quality", so a number in quotes is
    // refused here.
    const bool number = value && (value->IsType(stDouble) || value->IsType(stInt) || value->IsType(stCurrency));
    const std::string what = "\"" + key + "\" of " + saver + " is ";
    switch (o->Kind) {
      case TSaverOptionKind::Fraction:
        // A number beyond 0 to 1 is clamped, as the savers document it.
        if (!number || !std::isfinite(value->AsDouble())) return what + "a number (0 to 1)";
        break;
      case TSaverOptionKind::Color:
        // The range spans both ways to write 32 bits: $FF0000FF may come as 4278190335 or as
        // -16776961.
        if (!value || !value->IsType(stInt) || value->AsInteger() < -(int64_t(1) << 31) ||
            value->AsInteger() > int64_t(UINT32_MAX))
          return what + "a whole number, the colour's 32 bits $AARRGGBB (-1: opaque white)";
        break;
      case TSaverOptionKind::Boolean:
        if (!value || !value->IsType(stBoolean)) return what + "true or false";
        break;
      case TSaverOptionKind::Name: {
        std::string list;
        for (const std::string& name : o->Names) list += (list.empty() ? "\"" : ", \"") + name + "\"";
        if (!value || !value->IsType(stString) ||
            std::find(o->Names.begin(), o->Names.end(), LowerAscii(value->AsString())) == o->Names.end())
          return what + "one of " + list;
        break;
      }
      case TSaverOptionKind::StringMembers:
        // Members of other types are skipped, as the PNG saver documents it.
        if (!value || !value->IsType(stObject)) return what + "an object of text members";
        break;
    }
  }
  return std::string();
}

// 0 means none stated: the JPEG saver then leaves the encoder's default and the PNG saver takes
// the global one. Otherwise 299.9 gives 300, and anything above 100000 is held there, which also
// keeps the conversion within int32_t.
int32_t TImageSaverPlugin::StatedDPI(const TImageSaver& Saver) {
  // The test is written as a negation so that NaN, which fails every comparison, also ends at 0.
  const double dpi = Saver.Resolution();
  // Below one dot per inch (and no number at all) names no resolution a file could state.
  if (!(dpi >= 0.5)) return 0;
  return int32_t(std::nearbyint(std::min(dpi, 100000.0)));
}

// ---- registry -------------------------------------------------------------------------

std::map<std::string, TImageSaverPluginClass>& GlobalSaverPlugins() {
  // Built on first use, so code that registers a saver during static initialisation finds a ready
  // map whatever the order of the source files.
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

// Fills the registry ahead of the first save; repeated calls change nothing.
void InitializeImageSavers() { GlobalSaverPlugins(); }

// Body may rely on a bitmap and a stream being present. Exceptions outside the listed types pass
// through to SaveBitmap32, which discards the target and rethrows.
bool TImageSaverPlugin::GuardedSave(const IPtr<IBitmap32>& Bitmap, TImageSaver& Saver,
                                    const std::function<bool()>& Body) {
  try {
    if (!Bitmap || !Saver.Stream()) return false;
    return Body();
  } catch (const EOutOfMemory&) {
    // The memory cases stand before the general handler so that they keep their own code.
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
    // No result is checked here. For a file target, a failed write surfaces when ReleaseStream
    // closes the stream, and SaveBitmap32 then turns this true into false.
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
  // Static like the table below, which keeps a pointer to it beyond this call.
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
