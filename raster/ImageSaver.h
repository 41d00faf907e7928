// TImageSaver writes one IBitmap32 to a file or a stream in a format chosen by name ("jpg",
// "png", "bmp") or by MIME type ("image/jpeg" ...), with format options as JSON text. Saver
// plug-ins register the names they serve; the saver runs the plug-in of the requested
// format. A file is written under a temporary name in its folder and renamed over the
// target only when the save succeeded, so a failed save never destroys an existing file.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "framework/Classes.h"
#include "framework/StreamInt.h"
#include "json/jsonobject.h"
#include "platform/SafeReplace.h"
#include "raster/Bitmap32Int.h"

struct TRttiType;

enum TImageSaveError : uint8_t {
  iseOk = 0,
  iseGeneric = 1,
  iseOutOfMemory = 2,
  iseFormatNotRegistered = 3,
  iseNotImplemented = 4
};

// The target of a save. Setters return the saver itself.
class TFileSaver : public TObject {
 public:
  TFileSaver() = default;
  ~TFileSaver() override;

  // A new file under a temporary name beside AFileName (owned); the format from the
  // lower-case extension after the first "." of the name (".JPG" gives "jpg").
  TFileSaver& SetFileName(const std::string& AFileName);
  TFileSaver& SetFormat(const std::string& AFormat);
  // Owned wrapper around AStream.
  TFileSaver& SetStream(const IPtr<IStream>& AStream);
  // Not owned: the stream stays open after the save.
  TFileSaver& SetStream(TStream* AStream);
  TFileSaver& SetOptions(void* Options);
  TFileSaver& SetOptions(const std::string& Options);
  // The resolution the file states, in dots per inch; 0 (the default) leaves it to the
  // format's own default.
  TFileSaver& SetResolution(double DPI);

  TStream* Stream() const { return FStream; }
  double Resolution() const { return FResolution; }
  void* Options() const { return FOptions; }
  const std::string& JSONOptions() const { return FJSONOptions; }
  const std::string& Format() const { return FFormat; }
  const std::string& FileName() const { return FFileName; }
  // Why the file named by SetFileName was not saved, in the system's words ("No space left
  // on device", "File too large"), followed by what became of the old file when writing it
  // in place failed half-way (PlatformFiles::TSafeReplace::FailureNote); empty when the
  // save did not fail for a reason of the system (a format no plug-in serves, a picture
  // the encoder refused, a stream given by the caller).
  std::string FailureCause() const;
  int SystemError() const { return FSystemError; }

  // The saver's fields as a JSON object (the stream and the untyped options as null).
  IPtr<IJsonObject> ToJson();
  static const TRttiType* RttiType();

 protected:
  // Frees an owned stream; with Commit the temporary file takes the target's name, else
  // it is removed. False when the file could not be completed.
  bool ReleaseStream(bool Commit);

  std::string FFormat;
  TStream* FStream = nullptr;
  std::string FFileName;
  PlatformFiles::TSafeReplace FReplace;  // the file being written under its temporary name
  bool FOwnsStream = false;
  void* FOptions = nullptr;
  std::string FJSONOptions;
  double FResolution = 0;
  int FSystemError = 0;       // errno of the first failed write, flush or commit of the file
  std::string FFailureNote;   // what a failed commit in place did to the old file
};

class TImageSaver : public TFileSaver {
 public:
  TImageSaver() = default;
  bool SaveBitmap32(const IPtr<IBitmap32>& ABitmap);
  static bool SupportsFormat(const std::string& AFormat);
  TImageSaveError LastError() const { return FLastError; }
  void SetLastError(TImageSaveError Value) { FLastError = Value; }
  static const TRttiType* RttiType();

 private:
  TImageSaveError FLastError = iseOk;
};

// Walks a copy of the names given.
class TImageSaverFormatEnumerator : public TObject {
 public:
  static TImageSaverFormatEnumerator* CreateFromArray(const std::vector<std::string>& Formats);
  TImageSaverFormatEnumerator* GetEnumerator() { return this; }
  bool MoveNext();
  const std::string& GetCurrent() const { return FFormats[size_t(FCurrent)]; }
  IPtr<IJsonObject> ToJson();
  static const TRttiType* RttiType();

 private:
  std::vector<std::string> FFormats;
  int32_t FCurrent = -1;
};

// One option a saver plug-in reads: its key and the JSON value it takes.
enum class TSaverOptionKind : uint8_t {
  Fraction,       // a number, 0 to 1 (beyond: clamped)
  Color,          // a whole number, a colour's 32 bits ($AARRGGBB; -1 is opaque white)
  Boolean,        // true or false
  Name,           // one of Names
  StringMembers   // an object whose string members are taken (others skipped)
};
struct TSaverOption {
  std::string Key;
  TSaverOptionKind Kind;
  std::vector<std::string> Names;  // the values a Name option takes, in lower case
};

class TImageSaverPlugin;
struct TImageSaverPluginClassInfo {
  std::vector<std::string> (*EnumFormats)();
  std::vector<std::string> (*EnumMimeTypes)();
  TImageSaverPlugin* (*Create)();
  std::vector<TSaverOption> (*AcceptedOptions)();
};
using TImageSaverPluginClass = const TImageSaverPluginClassInfo*;

template <class T>
TImageSaverPluginClass SaverClassOf() {
  static const TImageSaverPluginClassInfo info{&T::EnumFormats, &T::EnumMimeTypes,
                                               []() -> TImageSaverPlugin* { return new T(); }, &T::AcceptedOptions};
  return &info;
}

class TImageSaverPlugin : public TObject {
 public:
  // The base: FLastError := iseNotImplemented, False.
  virtual bool Save(const IPtr<IBitmap32>& Bitmap, TImageSaver& Saver);
  static std::vector<std::string> EnumFormats() { return {}; }
  static std::vector<std::string> EnumMimeTypes() { return {}; }
  // The options the plug-in reads (the base reads none).
  static std::vector<TSaverOption> AcceptedOptions() { return {}; }
  // What is wrong with the options text JSON for the saver of Format: not a JSON object, a
  // key the saver does not read, or a value of another type, or a name it does not know
  // (the savers themselves read such a value as their default). Empty when every key is
  // read as given, and for a format no plug-in serves (the save says so).
  static std::string OptionsProblem(const std::string& Format, const std::string& JSON);

  // Every format name, then every MIME type, lower-cased, to the class (later ones win).
  template <class T>
  static void RegisterPlugin() {
    RegisterClass(SaverClassOf<T>());
  }
  static void RegisterClass(TImageSaverPluginClass Class);

  // Option readers over the parsed options object.
  static bool GetOption(const IPtr<IJsonObject>& Options, const std::string& Name, IPtr<IJsonObject>& Value);
  static bool GetBoolOption(const IPtr<IJsonObject>& Options, const std::string& Name, bool Default);
  static int64_t GetIntOption(const IPtr<IJsonObject>& Options, const std::string& Name, int64_t Default);
  static void GetStringOption(const IPtr<IJsonObject>& Options, const std::string& Name, std::string& Value,
                              const std::string& Default);
  // The saver's JSON options parsed; nil for none or text that does not parse.
  static IPtr<IJsonObject> ParseOptions(const TImageSaver& Saver);
  // The saver's resolution in whole dots per inch (1 to 100000); 0 when it names none.
  static int32_t StatedDPI(const TImageSaver& Saver);
  // Runs one save: False without a bitmap or a stream; a failure raised inside sets the
  // saver's last error (out of memory or generic) and gives False.
  static bool GuardedSave(const IPtr<IBitmap32>& Bitmap, TImageSaver& Saver, const std::function<bool()>& Body);

  // A plug-in has no fields: an empty object.
  IPtr<IJsonObject> ToJson();
  static const TRttiType* RttiType();
};

// The saver registry: lower-case format name or MIME type to class.
std::map<std::string, TImageSaverPluginClass>& GlobalSaverPlugins();

// The start-up registrations of the saver units (BMP, JPEG, then PNG); runs once.
void InitializeImageSavers();

// ---- the three plug-ins ---------------------------------------------------------------

class TBmpImageSaverPlugin : public TImageSaverPlugin {
 public:
  bool Save(const IPtr<IBitmap32>& Bitmap, TImageSaver& Saver) override;
  static std::vector<std::string> EnumFormats() { return {"bmp"}; }
  static std::vector<std::string> EnumMimeTypes() { return {"image/bmp", "image/x-windows-bmp"}; }
};
