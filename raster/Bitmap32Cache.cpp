/*
 * Keeps bitmaps under a name in the generic base cache and hands them out by reference or as a
 * clone. The ways of adding all end in AddThisBitmap, which wraps the bitmap in an item with an
 * expiry. The lookups drop expired items first and then go through CacheItem, which can refuse an
 * entry whose file has changed. The instance registered at start-up treats names as plain keys, so
 * that file test is off there.
 */
#include "raster/Bitmap32Cache.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "framework/IdleMemory.h"
#include "framework/InterfaceFactory.h"
#include "framework/NotificationBrokerInt.h"
#include "platform/ScreenSize.h"
#include "raster/RectTools.h"
#include "raster/BitmapTools.h"

int64_t TBitmap32CacheItem::GetSize() {
  if (!Content) return 0;
  // The cast makes the whole product 64-bit: 30000 x 30000 x 4 is 3.6 billion and would not fit in
  // 32 bits. A small 100 x 100 bitmap gives 40000 and is raised to 61440, while 200 x 100 gives
  // 80000 and stays.
  const int64_t bytes = int64_t(std::max(0, Content->GetWidth())) * std::max(0, Content->GetHeight()) * 4;
  return std::max<int64_t>(bytes, 61440);
}

TBitmap32Cache::TBitmap32Cache(int64_t AMaxSize, bool AImageNameAsFilename)
    : FImageNameAsFilename(AImageNameAsFilename) {
  TBaseCache<IBaseCacheItem>::SetMaxSize(AMaxSize);
  IPtr<INotificationBroker> broker;
  if (GetInterfaceFactory()->TryCreateInterface(broker, HInstance) && broker) ListenForMemoryNeeds(broker);
}

// Unsubscribes while the base class still exists, so no broker message reaches a cache that is
// half torn down.
TBitmap32Cache::~TBitmap32Cache() { StopListeningForMemoryNeeds(); }

// Uses the overload that reports through ec instead of throwing. On failure Stamp is left as it
// was, so callers must test the result first.
bool TBitmap32Cache::FileTimeStamp(const std::string& FileName, int64_t& Stamp) {
  std::error_code ec;
  const auto t = std::filesystem::last_write_time(FileName, ec);
  if (ec) return false;
  Stamp = int64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
  return true;
}

// A null bitmap is stored too: it counts 0 bytes, and GetBitmapReference then returns null just as
// for an unknown name.
bool TBitmap32Cache::AddThisBitmap(const IPtr<IBitmap32>& Bitmap, const std::string& ImageName) {
  IPtr<TBitmap32CacheItem> item(New<TBitmap32CacheItem>());
  item->Content = Bitmap;
  item->Name = ImageName;
  if (FImageNameAsFilename) {
    item->Filename = ImageName;
    item->Checked = true;
    if (!FileTimeStamp(ImageName, item->TimeStamp)) item->TimeStamp = 0;
  }
  item->SetValidInfo(new TCacheItemValidInfo(30000, true));
  AddCacheItem(ImageName, IPtr<IBaseCacheItem>(static_cast<IBaseCacheItem*>(item.get())));
  return true;
}

bool TBitmap32Cache::AddBitmap(const IPtr<IBitmap32>& Bitmap, const std::string& ImageName) {
  return AddThisBitmap(Bitmap ? Bitmap->Clone() : nullptr, ImageName);
}

bool TBitmap32Cache::AddBitmapResize(const IPtr<IBitmap32>& Bitmap, const std::string& ImageName, int32_t Width,
                                     int32_t Height, bool /*KeepRatio*/) {
  if (!Bitmap) return AddThisBitmap(nullptr, ImageName);
  // A bitmap that already has the wanted size is cloned, which spares a resampling pass.
  if (Width == Bitmap->GetWidth() && Height == Bitmap->GetHeight()) return AddBitmap(Bitmap, ImageName);
  // The aspect ratio is always kept.
  const TRect r = ScaleRectToFit(Bitmap->BoundsRect(), TRect{0, 0, std::max(Width, 0), std::max(Height, 0)}, false);
  IPtr<IBitmap32> resized;
  CreateResizedBitmap(Bitmap, r.Right - r.Left, r.Bottom - r.Top, resized);
  return AddThisBitmap(resized, ImageName);
}

IPtr<IBaseCacheItem> TBitmap32Cache::CacheItem(const std::string& Name) {
  IPtr<IBaseCacheItem> item = TBaseCache<IBaseCacheItem>::CacheItem(Name);
  auto* b = item ? dynamic_cast<TBitmap32CacheItem*>(item->GetItem()) : nullptr;
  // The short-circuit order below matters: now is compared only after FileTimeStamp has filled it.
  if (b && b->Checked) {
    int64_t now = 0;
    // A file whose date cannot be read (deleted, say) counts as changed, as does one
    // whose date could not be read when the bitmap was added.
    if (b->TimeStamp == 0 || !FileTimeStamp(Name, now) || b->TimeStamp < now) return nullptr;
  }
  return item;
}

IPtr<IBitmap32> TBitmap32Cache::GetBitmapReference(const std::string& Filename) {
  FreeInvalidItems();
  IPtr<IBaseCacheItem> item = CacheItem(Filename);
  // b points into the item, so item has to stay in scope until Content has been copied out.
  auto* b = item ? dynamic_cast<TBitmap32CacheItem*>(item->GetItem()) : nullptr;
  return b ? b->Content : nullptr;
}

IPtr<IBitmap32> TBitmap32Cache::GetBitmapAsCopy(const std::string& Filename) {
  IPtr<IBitmap32> b = GetBitmapReference(Filename);
  return b ? b->Clone() : nullptr;
}

// The data hangs on the cache item and goes when the item goes; for a name without an entry the
// call does nothing.
void TBitmap32Cache::SetUserData(const std::string& Name, const IPtr<IInterface>& UserData) {
  FreeInvalidItems();
  IPtr<IBaseCacheItem> item = CacheItem(Name);
  if (auto* b = item ? dynamic_cast<TBitmap32CacheItem*>(item->GetItem()) : nullptr) b->UserData = UserData;
}

IPtr<IInterface> TBitmap32Cache::GetUserData(const std::string& Name) {
  FreeInvalidItems();
  IPtr<IBaseCacheItem> item = CacheItem(Name);
  auto* b = item ? dynamic_cast<TBitmap32CacheItem*>(item->GetItem()) : nullptr;
  return b ? b->UserData : nullptr;
}

// A 1920 x 1080 screen gives 16588800 + 10485760 = 27074560 bytes, room for two full-screen 32-bit
// pictures plus 10 MiB.
int64_t DefaultBitmapCacheSize() {
  int32_t w = 0, h = 0;
  PlatformScreen::GetScreenSize(w, h);
  return int64_t(w) * h * 8 + 0xA00000;
}

void RegisterBitmap32Cache() {
  // Kept pictures only save decoding them again: an idle process gives them back.
  static const bool idleRelease = (RegisterIdleRelease([] {
                                     // The cache is looked up when the release runs, not captured,
                                     // so the handler holds no reference to it.
                                     IPtr<IBitmap32Cache> cache;
                                     if (GetInterfaceFactory()->TryCreateInterface(cache, HInstance) && cache)
                                       cache->Clear();
                                   }),
                                   true);
  (void)idleRelease;
  RegisterSingletonByTypeInfo<IBitmap32Cache>(
      IPtr<IInterface>(static_cast<IInterface*>(
          static_cast<IBitmap32Cache2*>(New<TBitmap32Cache>(DefaultBitmapCacheSize(), false)))),
      HInstance);
}
