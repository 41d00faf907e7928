// Every image the program reads goes through TImageLoader. The loader is given a source (a
// file name through the file-access service, a stream with an extension, or a file of the
// virtual file system) and loads it into a bitmap or into memory the caller hands out. It
// decodes nothing itself: loader plug-ins registered per extension with a priority do, from
// the highest priority down; only a plug-in that reports ileFormatNotSupported passes the
// source on. After the registered plug-ins comes, for every extension, the last-resort
// plug-in over the picture registry (our own registry of extensions to picture classes, in
// place of the platform's graphic classes).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/Classes.h"
#include "framework/ErrorCounterInt.h"
#include "framework/InterfaceImp.h"
#include "framework/StreamInt.h"
#include "raster/Bitmap32Int.h"
#include "raster/Raster32.Fonts.h"
#include "raster/Raster32.h"
#include "vfs/FileAccessInt.h"
#include "vfs/VFSInt.h"

struct TImageAllocatorOptions {
  int32_t Width = 0;
  int32_t Height = 0;
  // Bytes from one row to the next as the requester will write them.
  int32_t PitchBytes = 0;
};

// Called by a plug-in once it knows the size. True: Bits points to Height rows of at least
// Width x 4 bytes, top row first, each PitchBytes after the previous.
using TImageAllocator = std::function<bool(const TImageAllocatorOptions& Options, void*& Bits)>;

enum TImageLoaderPluginCapability : uint8_t { lpcCanLoadDesiredSize = 0, lpcCanLoadInAllocator = 1 };
// A set of capabilities in one byte (bit values 1 and 2).
using TImageLoaderPluginCapabilities = uint8_t;
inline constexpr TImageLoaderPluginCapabilities lpcSetCanLoadDesiredSize = 1;
inline constexpr TImageLoaderPluginCapabilities lpcSetCanLoadInAllocator = 2;

enum TImageLoadError : uint8_t { ileOk = 0, ileGeneric = 1, ileOutOfMemory = 2, ileFormatNotSupported = 3 };

struct TImageInfo {
  // The size of the image in the file, which may differ from the size loaded.
  int32_t OriginalWidth = 0;
  int32_t OriginalHeight = 0;
  // The EXIF-style orientation (1-8) the file gives its pixels where the worker reads no
  // metadata of the format (TIFF); 0 when the plug-in does not say. The pixels are loaded
  // as stored.
  int32_t Orientation = 0;
};
using PImageInfo = TImageInfo*;

struct TLoadInfo {
  // The size the plug-in asked the allocator for.
  TSize RequestedSize;
  // Of the plug-in that asked.
  TImageLoaderPluginCapabilities LoaderCapabilities = 0;
};

class TImageLoader;
class TImageLoaderPlugin;
class TLoaderPlugins;

// A plug-in class: its class functions and its constructor.
struct TImageLoaderPluginClassInfo {
  std::string (*BaseFileFormatExt)();
  TImageLoaderPluginCapabilities (*GetCapabilities)();
  int32_t (*Priority)();
  void (*RegisterFormats)(TLoaderPlugins& Plugins);
  TImageLoaderPlugin* (*Create)();
};
using TImageLoaderPluginClass = const TImageLoaderPluginClassInfo*;

// The class record of plug-in T (T provides the four class functions, or inherits them).
template <class T>
TImageLoaderPluginClass PluginClassOf() {
  static const TImageLoaderPluginClassInfo info{&T::BaseFileFormatExt, &T::GetCapabilities, &T::Priority,
                                                &T::RegisterFormats,
                                                []() -> TImageLoaderPlugin* { return new T(); }};
  return &info;
}

// The source of a load. Every setter returns the loader itself.
class TFileLoader : public TObject {
 public:
  TFileLoader() = default;

  // The full name the file-access service reports, then the stream it opens with the
  // provider's folders (owned). Without a stream, stream and extension stay as they were.
  TFileLoader& SetFilename(const std::string& FileName, ISearchPathProvider* SearchPaths = nullptr);
  // FileAccess.GetFile(FileName, Options); the extension from Options' original file
  // extension when Options knows it and it is not empty, else from FileName.
  TFileLoader& SetFileAccess(const IPtr<IFileAccess>& FileAccess, const std::string& FileName,
                             PFileAccessOptions Options);
  TFileLoader& SetFileAccess(const IPtr<IFileAccess>& FileAccess, const std::string& FileName,
                             ISearchPathProvider* SearchPaths);
  TFileLoader& SetFileAccess(const IPtr<IFileAccess>& FileAccess, const std::string& FileName,
                             const std::vector<std::string>& SearchPaths, PFileAccessOptions Options);
  TFileLoader& SetStream(const IPtr<IStream>& AStream, const std::string& AFileExt);
  // Not owned: the caller keeps the stream alive for the load.
  TFileLoader& SetStream(TStream* AStream, const std::string& AFileExt);
  // The file's stream; the extension its protocol handler extracts from its absolute URI.
  TFileLoader& SetVFSFile(const IPtr<IVFSFile>& VFSFile);
  TFileLoader& SetVFSFilename(const std::string& FileName, const IPtr<IVFSFileEnvironment>& Environment);
  TFileLoader& SetOptions(void* AOptions);
  TFileLoader& SetErrorCounter(const IPtr<IErrorCounter>& AErrorCounter);

  const std::string& FileExt() const { return FFileExt; }
  // Stores Value without a leading "." and in upper case.
  void SetFileExt(const std::string& Value);
  const std::string& FileName() const { return FFileName; }
  int64_t FileSize() const { return FFileSize; }
  void* Options() const { return FOptions; }
  const IPtr<IErrorCounter>& ErrorCounter() const { return FErrorCounter; }
  const IPtr<IStream>& Stream() const { return FStream; }

  // ".Jpg" -> "JPG".
  static std::string NormalizeExt(const std::string& Ext);

 protected:
  std::string FFileExt;
  IPtr<ISearchPathProvider> FSearchPaths;
  void* FOptions = nullptr;
  IPtr<IErrorCounter> FErrorCounter;
  IPtr<IStream> FStream;
  int64_t FFileSize = 0;
  std::string FFileName;
};

class TImageLoader : public TFileLoader {
 public:
  TImageLoader();

  // Plug-ins that can use it decode smaller; 0 = no wish.
  TImageLoader& SetDesiredSize(int32_t Width, int32_t Height);
  int32_t DesiredWidth() const { return FDesiredWidth; }
  int32_t DesiredHeight() const { return FDesiredHeight; }

  bool LoadAsBitmap32(TBitmap32& Bitmap32);
  bool LoadAsBitmap32(const IPtr<IBitmap32>& Bitmap32);
  // A new bitmap from the interface factory; nil when loading fails.
  IPtr<IBitmap32> LoadAsBitmap32();
  // Loads into memory that Allocator hands out; only plug-ins that can load into an
  // allocator take part.
  bool LoadInAllocator(const TImageAllocator& Allocator);

  PImageInfo ImageInfo() const { return FPImageInfo; }
  const TLoadInfo& LoadInfo() const { return FLoadInfo; }
  TLoadInfo& MutableLoadInfo() { return FLoadInfo; }
  TImageLoadError LoadError() const { return FLoadError; }
  void SetLoadError(TImageLoadError Value) { FLoadError = Value; }

 private:
  // The plug-in at position P for the extension, set up on the source's stream; nil when
  // there is none.
  std::unique_ptr<TImageLoaderPlugin> StartPlugin(int32_t P, TImageLoaderPluginClass& Class);
  bool DoLoadAsBitmap32(TBitmap32& Bitmap32);
  bool LoadOnceAsBitmap32(TBitmap32& Bitmap32);
  bool LoadOnceInAllocator(const TImageAllocator& Allocator);
  bool ByExtensionThenContent(const std::function<bool()>& Load);
  std::string ContentExt() const;

  int32_t FDesiredWidth = 0;
  int32_t FDesiredHeight = 0;
  TImageInfo FImageInfo;
  PImageInfo FPImageInfo = &FImageInfo;
  TImageLoadError FLoadError = ileOk;
  TLoadInfo FLoadInfo;
};

class TImageLoaderPlugin : public TObject {
 public:
  TImageLoaderPlugin() = default;
  ~TImageLoaderPlugin() override;

  // Class functions; every plug-in gives its own BaseFileFormatExt (upper case).
  static void RegisterFormats(TLoaderPlugins&) {}
  static TImageLoaderPluginCapabilities GetCapabilities() { return 0; }
  static int32_t Priority() { return 10000; }

  virtual bool Load(const TImageAllocator& Allocator) = 0;

  // Nothing when AStream is the current stream; else frees an owned current stream.
  void SetStream(TStream* AStream, bool AOwnsStream);
  TStream* Stream() const { return FStream; }
  TImageLoader* Info() const { return FInfo; }
  void SetInfo(TImageLoader* Value) { FInfo = Value; }

  // RegisterFormats of T with the global registry; plug-in units call it at start-up.
  template <class T>
  static void RegisterPlugin();

 protected:
  static void AddFormat(TLoaderPlugins& Plugins, const std::string& Ext, TImageLoaderPluginClass PluginClass);

  TStream* FStream = nullptr;
  bool FOwnsStream = false;
  TImageLoader* FInfo = nullptr;
};

// The plug-in registry: upper-case extension to plug-in classes by descending priority.
class TLoaderPlugins : public TObject {
 public:
  // Creates the list for Key when missing; a class already in it is not added again;
  // otherwise appended and the list sorted by descending priority.
  void Add(const std::string& Key, TImageLoaderPluginClass Plugin);
  // Rank below the list's count: that entry; equal to the count (or no list and rank 0):
  // the last-resort plug-in. The result says whether Plugin was set.
  bool TryGetValue(const std::string& Key, int32_t PriorityRank, TImageLoaderPluginClass& Plugin) const;
  // The registered classes for Key (tests).
  std::vector<TImageLoaderPluginClass> PluginsFor(const std::string& Key) const;

 private:
  std::map<std::string, std::vector<TImageLoaderPluginClass>> FPlugins;
};

// The global registry, filled at start-up (the built-in plug-ins register on first use).
TLoaderPlugins& GlobalLoaderPlugins();

template <class T>
void TImageLoaderPlugin::RegisterPlugin() {
  T::RegisterFormats(GlobalLoaderPlugins());
}

// ---- the picture registry -------------------------------------------------------------

// A picture of our picture registry: loads itself from a stream and gives its pixels.
class TGraphic : public TObject {
 public:
  virtual void LoadFromStream(TStream& Stream) = 0;
  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;
  // Bitmap takes the picture's size and pixels.
  virtual void AssignTo(TBitmap32& Bitmap) const = 0;
};

struct TGraphicClassInfo {
  std::string ClassName;
  // Adapters that load through a loader plug-in (never chosen by the extension scan).
  bool IsLoaderPluginAdapter = false;
  std::function<std::unique_ptr<TGraphic>()> Create;
};
using TGraphicClass = const TGraphicClassInfo*;

// The last-resort plug-in: loads through the picture class registered for the extension.
// Never entered in the registry.
class TVCLGraphicLoaderPlugin : public TImageLoaderPlugin {
 public:
  static std::string BaseFileFormatExt() { return ""; }
  // Registers AClass in the picture registry for Extension (with Description) and as the
  // class of the upper-case Extension; a later registration replaces an earlier one.
  static void RegisterFormat(const std::string& Extension, const std::string& Description, TGraphicClass AClass);
  // The class for an extension: the dictionary entry, else the first known class that is
  // not an adapter and whose default extension (its first registered one) matches.
  static TGraphicClass FindGraphicClass(const std::string& Ext);
  // The description registered for an extension ("" when none).
  static std::string FormatDescription(const std::string& Ext);
  // One row of the picture registry: lower-case extension, description, class.
  struct TFormatRow {
    std::string Ext, Description;
    TGraphicClass Class;
  };
  // The rows in registration order (the built-in table first).
  static std::vector<TFormatRow> Formats();

  bool Load(const TImageAllocator&) override { return false; }
  bool LoadAsBitmap32(TBitmap32& Bitmap);
};

// Base by which the adapter classes are recognised: a 32-bit top-down pixel buffer.
class TImageLoaderPluginToVCLGraphicBase : public TGraphic {
 public:
  int32_t Width() const override { return FWidth; }
  int32_t Height() const override { return FHeight; }
  void AssignTo(TBitmap32& Bitmap) const override;

 protected:
  // Loads Stream through the plug-ins of Ext into the buffer; the result is not used:
  // after a failed load the picture stays as the allocator left it.
  void LoadThroughPlugins(TStream& Stream, const std::string& Ext);

 private:
  std::vector<TColor32> FPixels;
  int32_t FWidth = 0, FHeight = 0;
};

// Lets the picture registry load an extension through plug-in T.
template <class T>
class TImageLoaderPluginToVCLGraphic : public TImageLoaderPluginToVCLGraphicBase {
 public:
  void LoadFromStream(TStream& Stream) override { LoadThroughPlugins(Stream, T::BaseFileFormatExt()); }
  static TGraphicClass Class() {
    static const TGraphicClassInfo info{"TImageLoaderPluginToVCLGraphic<" + T::BaseFileFormatExt() + ">", true,
                                        [] { return std::unique_ptr<TGraphic>(new TImageLoaderPluginToVCLGraphic<T>()); }};
    return &info;
  }
};

// The start-up registrations of the loader units: the built-in plug-ins, then the picture
// registry's table of extensions. Runs once; later calls do nothing.
void InitializeImageLoaders();
