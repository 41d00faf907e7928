/*
 * Exercises a cache that keeps bitmaps under string names, checking its size accounting,
 * replacement, eviction and invalidation. Each test builds its own cache through a small holder,
 * adds bitmaps from a helper, then looks them up by name and compares the entry count and byte
 * total. The memory test also installs a broker singleton and the screen size test changes an
 * environment variable, so both undo that process-wide state before they end.
 */
#include "raster/Bitmap32Cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "framework/CacheTimeBase.h"
#include "framework/NotificationBrokerImp.h"
#include "raster/Bitmap32Imp.h"
#include "tests/support/TestSupport.h"

namespace bitmap32_cache_test {

namespace {

IPtr<IBitmap32> Make(int32_t W, int32_t H, TColor32 Fill = 0xFF336699u) {
  IPtr<IBitmap32> b(static_cast<IBitmap32*>(New<TBitmap32Imp>(true)));
  b->SetSize(W, H);
  b->Clear(Fill);
  return b;
}

// Obj comes first because the two interface pointers are initialised from it. It is a plain
// pointer for calls such as Count() and CacheItem(), and is usable only while the holder lives.
struct TCache {
  explicit TCache(int64_t MaxSize, bool AsFilename = false)
      : Obj(New<TBitmap32Cache>(MaxSize, AsFilename)),
        Intf(static_cast<IBitmap32Cache2*>(Obj)),
        Base(static_cast<IBaseCache*>(Obj)) {}
  TBitmap32Cache* Obj;
  IPtr<IBitmap32Cache2> Intf;
  IPtr<IBaseCache> Base;
};

TEST(Bitmap32Cache, SizesAndReplacement) {
  TCache c(0);
  c.Intf->AddThisBitmap(Make(100, 100), "a");
  // The pixels take 100 * 100 * 4 = 40000 bytes, yet the item counts as 61440, the least a small
  // bitmap is charged. At 200 x 200 the pixels need 160000 bytes, which is above that floor and
  // counts in full.
  EXPECT_EQ(c.Base->CacheSize(), 61440);
  c.Intf->AddThisBitmap(Make(200, 200), "b");
  EXPECT_EQ(c.Base->CacheSize(), 61440 + 160000);
  c.Intf->AddThisBitmap(Make(10, 10), "b");
  EXPECT_EQ(c.Base->CacheSize(), 2 * 61440) << "the replaced item's size is given back";
  // Names are exact.
  c.Intf->AddThisBitmap(Make(1, 1), "A");
  // "a", "b" and "A" remain, since the second "b" replaced the first instead of adding an entry.
  EXPECT_EQ(c.Obj->Count(), 3);
  // Without a limit nothing is evicted.
  for (int i = 0; i < 20; ++i) c.Intf->AddThisBitmap(Make(300, 300), "big" + std::to_string(i));
  EXPECT_EQ(c.Obj->Count(), 23);
}

TEST(Bitmap32Cache, ReferencesCopiesAndResizing) {
  TCache c(0);
  IPtr<IBitmap32> b = Make(400, 200);
  c.Intf->AddThisBitmap(b, "this");
  EXPECT_EQ(c.Intf->GetBitmapReference("this").get(), b.get());
  IPtr<IBitmap32> copy = c.Intf->GetBitmapAsCopy("this");
  ASSERT_TRUE(copy);
  EXPECT_NE(copy.get(), b.get());
  EXPECT_EQ(copy->GetPixel(399, 199), 0xFF336699u);
  c.Intf->AddBitmap(b, "copy");
  EXPECT_NE(c.Intf->GetBitmapReference("copy").get(), b.get());
  // With false as the last argument the proportions are kept: 400 x 200 is scaled by 1/4 to fit
  // 100 x 100, giving 100 x 50.
  c.Intf->AddBitmapResize(b, "small", 100, 100, false);
  IPtr<IBitmap32> small = c.Intf->GetBitmapReference("small");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->GetWidth(), 100);
  EXPECT_EQ(small->GetHeight(), 50);
  // Even when the size already matches, the cache stores a separate bitmap, so later changes to b
  // don't reach it.
  c.Intf->AddBitmapResize(b, "same", 400, 200, true);
  EXPECT_NE(c.Intf->GetBitmapReference("same").get(), b.get());
  EXPECT_FALSE(c.Intf->GetBitmapReference("missing"));
  EXPECT_FALSE(c.Intf->GetBitmapAsCopy("missing"));
  IPtr<IInterface> data(static_cast<IInterface*>(static_cast<IBitmap32*>(New<TBitmap32Imp>(true))));
  c.Intf->SetUserData("this", data);
  EXPECT_EQ(c.Intf->GetUserData("this").get(), data.get());
  // Setting data under an unknown name has no effect and creates no entry to read it back from.
  c.Intf->SetUserData("missing", data);
  EXPECT_FALSE(c.Intf->GetUserData("missing"));
  c.Intf->RemoveBitmap("this");
  EXPECT_FALSE(c.Intf->GetBitmapReference("this"));
  // A bitmap handed out outlives its item.
  EXPECT_EQ(small->GetWidth(), 100);
  c.Intf->Clear();
  EXPECT_EQ(c.Base->CacheSize(), 0);
}

TEST(Bitmap32Cache, ItemsLiveThirtySecondsAfterUse) {
  TCache c(0);
  c.Intf->AddThisBitmap(Make(2, 2), "x");
  IPtr<IBaseCacheItem> item = c.Obj->CacheItem("x");
  ASSERT_TRUE(item);
  const TCacheItemValidInfo& info = item->GetItem()->ValidInfo();
  EXPECT_EQ(info.ValidType, vttTimeRefresh);
  EXPECT_EQ(info.ValidDuration, MillisecondsToTicks(30000));
  EXPECT_TRUE(item->GetItem()->IsValid());
}

TEST(Bitmap32Cache, LeastRecentlyUsedGoFirst) {
  // Room for three 100 x 100 bitmaps.
  TCache c(3 * 61440);
  c.Intf->AddThisBitmap(Make(100, 100), "1");
  c.Intf->AddThisBitmap(Make(100, 100), "2");
  c.Intf->AddThisBitmap(Make(100, 100), "3");
  ASSERT_TRUE(c.Intf->GetBitmapReference("1"));  // now the most recent
  // A fourth item would bring the total to 4 * 61440, one over the limit. "2" goes because the
  // lookup above moved "1" behind it.
  c.Intf->AddThisBitmap(Make(100, 100), "4");
  EXPECT_FALSE(c.Intf->GetBitmapReference("2"));
  EXPECT_TRUE(c.Intf->GetBitmapReference("1"));
  EXPECT_TRUE(c.Intf->GetBitmapReference("3"));
  EXPECT_TRUE(c.Intf->GetBitmapReference("4"));
  EXPECT_EQ(c.Base->CacheSize(), 3 * 61440);
}

TEST(Bitmap32Cache, NeedMemoryEmptiesTheCache) {
  IPtr<INotificationBroker> broker(New<TNotificationBroker>());
  RegisterSingletonByTypeInfo<INotificationBroker>(IPtr<IInterface>(static_cast<IInterface*>(broker.get())),
                                                   HInstance);
  {
    // The inner scope destroys the cache before the broker is unregistered. The Notify after it
    // then checks that a destroyed cache is no longer called; the local pointer keeps the broker
    // alive for that.
    TCache c(0);
    for (const char* channel : {"NeedMemory", "BeginNeedMemory"}) {
      c.Intf->AddThisBitmap(Make(100, 100), "a");
      c.Intf->AddThisBitmap(Make(200, 200), "b");
      broker->Notify(channel, nullptr, nullptr);
      EXPECT_EQ(c.Obj->Count(), 0) << channel;
      EXPECT_EQ(c.Base->CacheSize(), 0) << channel;
    }
  }
  GetInterfaceFactory()->UnregisterInterface(INotificationBroker::IID);
  broker->Notify("NeedMemory", nullptr, nullptr);
}

TEST(Bitmap32Cache, FileNamesNoticeChangedAndMissingFiles) {
  testsupport::TempDir dir;
  const std::string file = dir.File("picture.bmp");
  testsupport::WriteFile(file, "one");
  TCache c(0, true);
  c.Intf->AddThisBitmap(Make(3, 3), file);
  EXPECT_TRUE(c.Intf->GetBitmapReference(file));
  // Rewritten later: changed.
  std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(5));
  EXPECT_FALSE(c.Intf->GetBitmapReference(file));
  EXPECT_EQ(c.Obj->Count(), 1) << "the entry stays";
  // Adding under the same name again records the file's present date, so the entry is handed out
  // once more.
  c.Intf->AddThisBitmap(Make(3, 3), file);
  EXPECT_TRUE(c.Intf->GetBitmapReference(file));
  // Deleted: its date cannot be read, which counts as changed.
  std::filesystem::remove(file);
  EXPECT_FALSE(c.Intf->GetBitmapReference(file));
  // Never readable: never handed out.
  c.Intf->AddThisBitmap(Make(3, 3), dir.File("absent.bmp"));
  EXPECT_FALSE(c.Intf->GetBitmapReference(dir.File("absent.bmp")));
  // Without file names the name is only a name.
  TCache plain(0, false);
  plain.Intf->AddThisBitmap(Make(3, 3), dir.File("absent.bmp"));
  EXPECT_TRUE(plain.Intf->GetBitmapReference(dir.File("absent.bmp")));
}

TEST(Bitmap32Cache, DefaultSizeFollowsTheScreen) {
  const char* old = std::getenv("DN_SCREEN_SIZE");
  // The value is copied because setenv and unsetenv may invalidate the text getenv returned.
  // Afterwards old serves only to tell an unset variable from an empty one.
  const std::string saved = old ? old : "";
  unsetenv("DN_SCREEN_SIZE");
  EXPECT_EQ(DefaultBitmapCacheSize(), 27074560);
  setenv("DN_SCREEN_SIZE", "800x600", 1);
  // Eight bytes per screen pixel plus 10485760: 3840000 + 10485760 = 14325760.
  EXPECT_EQ(DefaultBitmapCacheSize(), 800 * 600 * 8 + 10485760);
  // Empty, non-numeric, incomplete, zero, negative, oversized and trailing-letter values all give
  // the same default as an unset variable.
  for (const char* bad : {"", "x", "800", "0x600", "-1x5", "99999999x2", "12ax4"}) {
    setenv("DN_SCREEN_SIZE", bad, 1);
    EXPECT_EQ(DefaultBitmapCacheSize(), 27074560) << bad;
  }
  if (old)
    setenv("DN_SCREEN_SIZE", saved.c_str(), 1);
  else
    unsetenv("DN_SCREEN_SIZE");
}

}  // namespace

}  // namespace bitmap32_cache_test
