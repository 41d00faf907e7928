// The process-wide bitmap cache: decoded or scaled bitmaps under a name, typically a file
// name, with least-recently-used eviction above a size limit. Items stay 30 s after their
// last use; the cache empties itself on the broker channels "BeginNeedMemory" and
// "NeedMemory".
#pragma once

#include <cstdint>
#include <string>

#include "framework/CacheImp.h"
#include "raster/Bitmap32Int.h"

struct IBitmap32Cache : virtual IInterface {
  PWK_INTERFACE(IInterface, "{26485AC6-30C3-4A09-A408-8BC9834FBDE6}");
  // Stores a copy.
  virtual bool AddBitmap(const IPtr<IBitmap32>& Bitmap, const std::string& ImageName) = 0;
  // Stores Bitmap itself.
  virtual bool AddThisBitmap(const IPtr<IBitmap32>& Bitmap, const std::string& ImageName) = 0;
  // Stores a copy scaled into Width x Height with the bitmap's aspect ratio.
  virtual bool AddBitmapResize(const IPtr<IBitmap32>& Bitmap, const std::string& ImageName, int32_t Width,
                               int32_t Height, bool KeepRatio) = 0;
  virtual IPtr<IBitmap32> GetBitmapAsCopy(const std::string& Filename) = 0;
  // The stored bitmap itself: callers that change it change the cache's.
  virtual IPtr<IBitmap32> GetBitmapReference(const std::string& Filename) = 0;
  virtual void Clear() = 0;
};

struct IBitmap32Cache2 : IBitmap32Cache {
  PWK_INTERFACE(IBitmap32Cache, "{AC77746A-4DDC-4DC3-B8C6-28AD1F323AB4}");
  virtual void SetUserData(const std::string& Name, const IPtr<IInterface>& UserData) = 0;
  virtual IPtr<IInterface> GetUserData(const std::string& Name) = 0;
  virtual void RemoveBitmap(const std::string& FileName) = 0;
};

class TBitmap32CacheItem : public TBaseCacheItem {
 public:
  // Width x height x 4, at least 61440 (every bitmap counts 60 KiB); 0 without content.
  int64_t GetSize() override;
  const IPtr<IBitmap32>& GetBitmap() const { return Content; }

  IPtr<IBitmap32> Content;
  IPtr<IInterface> UserData;
  // The file's last write (nanoseconds since the epoch) when the item was added; only
  // with Checked.
  int64_t TimeStamp = 0;
  bool Checked = false;
  std::string Filename;
};

class TBitmap32Cache : public TBaseCache<IBaseCacheItem>, public IBitmap32Cache2 {
 public:
  // Listens on the process-wide notification broker, when there is one.
  TBitmap32Cache(int64_t AMaxSize, bool AImageNameAsFilename);
  ~TBitmap32Cache() override;

  HRESULT QueryInterface(const TGUID& IID, IInterface** Obj) override {
    if (::QueryInterfaceTable<IBitmap32Cache2>(this, IID, Obj)) return S_OK;
    return TBaseCache<IBaseCacheItem>::QueryInterface(IID, Obj);
  }

  bool ImageNameAsFilename() const { return FImageNameAsFilename; }

  bool AddBitmap(const IPtr<IBitmap32>& Bitmap, const std::string& ImageName) override;
  bool AddThisBitmap(const IPtr<IBitmap32>& Bitmap, const std::string& ImageName) override;
  bool AddBitmapResize(const IPtr<IBitmap32>& Bitmap, const std::string& ImageName, int32_t Width, int32_t Height,
                       bool KeepRatio) override;
  IPtr<IBitmap32> GetBitmapAsCopy(const std::string& Filename) override;
  IPtr<IBitmap32> GetBitmapReference(const std::string& Filename) override;
  void Clear() override { TBaseCache<IBaseCacheItem>::Clear(); }
  void SetUserData(const std::string& Name, const IPtr<IInterface>& UserData) override;
  IPtr<IInterface> GetUserData(const std::string& Name) override;
  void RemoveBitmap(const std::string& FileName) override { RemoveCacheItem(FileName); }

  // The stored item; with ImageNameAsFilename nil when the file changed since, or its
  // date cannot be read (the entry stays).
  IPtr<IBaseCacheItem> CacheItem(const std::string& Name) override;

  // The file's last write time, following links; false when it cannot be read.
  static bool FileTimeStamp(const std::string& FileName, int64_t& Stamp);

 private:
  bool FImageNameAsFilename;
};

// The start-up registration: one cache for the screen size (MaxSize = width x height x 8
// + 10 MiB) as the singleton of IBitmap32Cache.
int64_t DefaultBitmapCacheSize();
void RegisterBitmap32Cache();
