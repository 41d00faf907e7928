// The preset items of the toolbox trees: the plain preset, the preset bound to one file,
// and the file-bound preset with a thumbnail. A thumbnail is looked up in the per-user
// disk cache ("ToolboxThumbCache/" below the local application-data folder), else made by
// the preset class (by default from the picture next to the preset file, in the user's
// language where there is one); placeholders stand in while it does not exist (waiting)
// and when it could not be made (error).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "framework/CustomTreeImp.h"
#include "framework/FileNameInt.h"
#include "framework/PropertiesInt.h"
#include "framework/ToolboxInt.h"
#include "raster/Bitmap32Int.h"
#include "vfs/VFSInt.h"

// No preset of this program supplies one; the host's interface keeps its slot.
struct IQuickPreview : virtual IInterface {
  PWK_INTERFACE(IInterface, "{6B2D6C7E-E2E8-49D0-A260-BCF7F433746F}");
};

// Asked of a tree item (the object is the item; ask it for ITreeItem).
struct IToolboxPreset : virtual IInterface {
  PWK_INTERFACE(IInterface, "{AD503870-5C9A-4934-AA88-C12D60A5F962}");
  // The thumbnail if made, else a placeholder; once handed out, the same bitmap serves
  // every later size.
  virtual IPtr<IBitmap32> GetSimpleThumbnail(int32_t PreferedWidth, int32_t PreferedHeight) = 0;
  virtual void InvalidateThumbnail() = 0;
  virtual IPtr<IQuickPreview> GetQuickPreview(const IPtr<IInterface>& Source, int32_t PreferedWidth,
                                              int32_t PreferedHeight) = 0;
};

// Stored and handed back by a preset, never called by it.
using TComplexThumbnailCreatedEvent = std::function<void(const IPtr<IInterface>& Sender)>;

// Offered beside IToolboxPreset by presets that make a thumbnail of their own.
struct IComplexThumbnail : virtual IInterface {
  PWK_INTERFACE(IInterface, "{AD7241E4-C4D1-4358-82D5-C6B957994A49}");
  virtual IPtr<IBitmap32> GetComplexThumbnail() = 0;
  virtual bool GetComplexThumbnailGenerated() = 0;
  // Makes the thumbnail once (cache, else the preset class); a second caller waits for
  // the first and then finds its result.
  virtual void CreateComplexThumbnail(int32_t PreferedWidth, int32_t PreferedHeight, void* UserData) = 0;
  virtual TComplexThumbnailCreatedEvent GetOnComplexThumbnailCreated() = 0;
  virtual void SetOnComplexThumbnailCreated(TComplexThumbnailCreatedEvent Value) = 0;
};

struct IComplexThumbnail2 : virtual IInterface {
  PWK_INTERFACE(IInterface, "{D805E943-474B-47EB-A344-BC6CA04E0D0B}");
  virtual std::string GetComplexThumbnailCreatorID() = 0;
};

// A tree item that stands for a ready-made thing; captionless here.
class TToolBoxPreset : public TCustomTreeItem, public ITextReadOnly, public IToolboxPreset {
 public:
  PWK_QUERY_INTERFACES(TCustomTreeItem, ITextReadOnly, IToolboxPreset)

  virtual bool IsRefCounted() { return true; }
  std::string GetText() override { return std::string(); }
  // Transparent W x H with the glyph centred in black (U+25F7 waiting, U+2717 error, of
  // "DejaVu Sans" at 60 % of the height).
  virtual void CreateWaitThumbnail(int32_t Width, int32_t Height, IPtr<IBitmap32>& Bitmap);
  virtual void CreateErrorThumbnail(int32_t Width, int32_t Height, IPtr<IBitmap32>& Bitmap);
  // The placeholders shared per class and size through the bitmap cache (keys
  // "<class><W>x<H>" and "<class>Err<W>x<H>").
  virtual void GetWaitThumbnail(int32_t Width, int32_t Height, IPtr<IBitmap32>& Bitmap);
  virtual void GetErrorThumbnail(int32_t Width, int32_t Height, IPtr<IBitmap32>& Bitmap);
  // The cache file as a bitmap; nil when it is missing, not a regular file or unreadable.
  virtual void LoadCachedThumbnail(IPtr<IBitmap32>& Bitmap);
  // The per-user cache folder, with a trailing delimiter.
  virtual std::string GetThumbCacheDir();
  virtual std::string GetThumbCacheFileName() { return std::string(); }
  // Writes the cache file (under a temporary name, then renamed); false on any failure.
  virtual bool SaveCachedThumbnail(const IPtr<IBitmap32>& Bitmap);
  // Nil, exactly W x H, or its own size fitted into W x H.
  virtual bool IsThumbnailValid(int32_t Width, int32_t Height, const IPtr<IBitmap32>& Bitmap);
  IPtr<IBitmap32> GetSimpleThumbnail(int32_t, int32_t) override { return nullptr; }
  void InvalidateThumbnail() override {}
  IPtr<IQuickPreview> GetQuickPreview(const IPtr<IInterface>&, int32_t, int32_t) override { return nullptr; }
};

// A preset that stands for one file; captioned by the file name without extension.
class TFileBasedToolboxPreset : public TToolBoxPreset, public IClassKey, public IHasVFSFile, public IFilename {
 public:
  TFileBasedToolboxPreset();
  PWK_QUERY_INTERFACES(TToolBoxPreset, IClassKey, IHasVFSFile, IFilename)

  // The virtual name of the file; '' without one.
  std::string GetFilename() override;
  // Binds the file of the virtual file system for Value (it need not exist).
  void SetFilename(const std::string& Value) override;
  virtual std::vector<std::string> GetSearchPaths() { return {}; }
  std::string GetClassKey() override { return "ToolboxImp.TFileBasedToolboxPreset"; }
  void SetVFSFile(const IPtr<IVFSFile>& Value) override;
  IPtr<IVFSFile> GetVFSFile() override { return FVFSFile; }

  std::string GetRawFilename() override { return GetFilename(); }
  IPtr<IStringList> GetAllFilenames() override;
  IPtr<IStringList> GetAllRawFilenames() override { return GetAllFilenames(); }
  bool ChangeFilename(const std::string& OldFilename, const std::string& NewFilename) override;
  void AddFilename(const std::string& Filename) override { SetFilename(Filename); }
  int32_t AcceptedFileCount() override { return 1; }

  std::string GetText() override;
  // Cache folder + md5(class name + virtual URI) + ".bmp".
  std::string GetThumbCacheFileName() override;
  // Also false when the preset file is newer than the cache file.
  bool IsThumbnailValid(int32_t Width, int32_t Height, const IPtr<IBitmap32>& Bitmap) override;

 protected:
  IPtr<IVFSFile> FVFSFile;
};

class TFileBasedWithThumbnailToolboxPreset : public TFileBasedToolboxPreset,
                                             public IComplexThumbnail,
                                             public IComplexThumbnail2 {
 public:
  PWK_QUERY_INTERFACES(TFileBasedToolboxPreset, IComplexThumbnail, IComplexThumbnail2)

  IPtr<IBitmap32> GetComplexThumbnail() override;
  bool GetComplexThumbnailGenerated() override;
  std::string GetComplexThumbnailCreatorID() override;
  TComplexThumbnailCreatedEvent GetOnComplexThumbnailCreated() override;
  void SetOnComplexThumbnailCreated(TComplexThumbnailCreatedEvent Value) override;

  virtual bool UsesThumbnailCache() { return false; }
  // Default: the picture next to the preset file, fitted into W x H keeping its aspect
  // ratio; nil when there is none or it does not load.
  virtual void CreateThumbnail(int32_t Width, int32_t Height, IPtr<IBitmap32>& Bitmap, void* UserData);
  // Default: x.png, x.dnjpng, x.jpg beside x.ext, each in the user's language first.
  virtual bool GetThumbnailFileName(std::string& FileName);
  void CreateComplexThumbnail(int32_t PreferedWidth, int32_t PreferedHeight, void* UserData) override;
  IPtr<IBitmap32> GetSimpleThumbnail(int32_t PreferedWidth, int32_t PreferedHeight) override;
  void InvalidateThumbnail() override;

 private:
  // One thumbnail request at a time per preset: a second one waits and then finds the
  // first one's result (FThumbLock); the fields themselves under FStateLock.
  std::mutex FThumbLock;
  std::mutex FStateLock;
  IPtr<IBitmap32> FSimpleThumbnail;
  IPtr<IBitmap32> FComplexThumbnail;
  bool FComplexThumbnailGenerated = false;
  TComplexThumbnailCreatedEvent FOnComplexThumbnailCreated;
  std::string FComplexThumbnailCreatorID;
};

// The picture next to a preset file (PresetURI with the extension replaced), for the
// language Lang (lower case): x_<lang>.ext, for other than German then x_en.ext, then
// x.ext; a preset whose own name carries a language code tries that variant, then the
// plain one. '' when none of png, dnjpng, jpg exists.
std::string FindThumbnailPicture(const std::string& PresetURI, const std::string& Lang);

// True when the file is a regular file (or lies in a virtual tree that holds only
// files); false for FIFOs, devices and folders, which a loader must never open.
bool IsLoadableFile(const IPtr<IVFSFile>& File);
