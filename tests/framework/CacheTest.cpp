/*
 * Checks a named cache that books item sizes, evicts the least recently used items above a
 * maximum, and drops items whose validity has run out; the lockable wrappers are tested at the
 * end. Time comes from a clock that moves only when a test advances it, so expiry and order of use
 * are exact. Items report a made-up size and count their live instances, which shows when the
 * cache lets go of them. The cache tests look into the table directly, because asking the cache
 * for an item counts as a use.
 */
#include "framework/CacheImp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "framework/CacheTimeBase.h"
#include "framework/ChangeNotificationTools.h"
#include "framework/NotificationBrokerImp.h"

namespace cache_test {

namespace {

// A clock the tests move by hand.
std::atomic<int64_t> gNow{0};
int64_t FakeNow() { return gNow.load(); }
// Tests reckon in milliseconds, while the clock counts in ticks.
void AdvanceMs(int64_t ms) { gNow += MillisecondsToTicks(ms); }

int gItemsAlive = 0;

class TSizedItem : public TBaseCacheItem {
 public:
  explicit TSizedItem(int64_t size) : FSize(size) { ++gItemsAlive; }
  ~TSizedItem() override { --gItemsAlive; }
  int64_t GetSize() override { return FSize; }
  int64_t FSize;
};

// Lets the tests look into the table without counting a use.
class TCache : public TBaseCache<IBaseCacheItem> {
 public:
  bool Stored(const std::string& name) {
    // The table is reached through its lock, which is held until the lookup has returned.
    TTableLock lock(CacheItems.get());
    return bool(lock.Table->Find(name));
  }
};

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gNow = MillisecondsToTicks(1000000);
    // The clock is replaced before the cache is created, so no time stamp in it comes from the
    // real one.
    SetTimeStampSource(&FakeNow);
    gItemsAlive = 0;
    cacheObj = New<TCache>();
    // This reference keeps the cache alive; cacheObj is a plain pointer to the same object and is
    // valid only as long as it.
    cache = IPtr<IBaseCache>(cacheObj);
  }
  void TearDown() override {
    // The cache goes first, while the hand-moved clock is still in use.
    cache = nullptr;
    SetTimeStampSource(nullptr);
  }
  // Adds an item of that size that stays valid for 30 s after each use; time moves 1 ms.
  bool Add(const std::string& name, int64_t size) {
    auto* item = New<TSizedItem>(size);
    item->SetValidInfo(new TCacheItemValidInfo(30000, true));
    bool stored = cacheObj->AddCacheItem(name, IPtr<IBaseCacheItem>(item));
    // The step gives each item its own time of last use, which makes the eviction order definite.
    AdvanceMs(1);
    return stored;
  }
  // Lists the stored names in the order of the candidates, not in the order of the cache.
  std::string Names(const std::vector<std::string>& candidates) {
    std::string s;
    for (const auto& n : candidates)
      if (cacheObj->Stored(n)) s += n;
    return s;
  }

  TCache* cacheObj = nullptr;
  IPtr<IBaseCache> cache;
};

// The sums: 61440 + 160000 = 221440; replacing "a" adds 100000 - 61440 and gives 260000; "A" adds
// 10, and removing "b" takes 160000 off, leaving 100010. Removing an unknown name changes nothing.
TEST_F(CacheTest, SizesAreBookedOnAddReplaceAndRemove) {
  Add("a", 61440);
  Add("b", 160000);
  EXPECT_EQ(cache->CacheSize(), 221440);
  Add("a", 100000);  // replaces: books the new size minus the old one
  EXPECT_EQ(cache->CacheSize(), 260000);
  EXPECT_EQ(cacheObj->Count(), 2);
  Add("A", 10);  // names are compared exactly
  EXPECT_EQ(cacheObj->Count(), 3);
  cacheObj->RemoveCacheItem("b");
  cacheObj->RemoveCacheItem("missing");
  EXPECT_EQ(cache->CacheSize(), 100010);
  EXPECT_EQ(gItemsAlive, 2);
  cache->Clear();
  EXPECT_EQ(cache->CacheSize(), 0);
  EXPECT_EQ(gItemsAlive, 0);
}

TEST_F(CacheTest, EvictsLeastRecentlyUsedFirstAndStopsWhenItFits) {
  cache->SetMaxSize(1000);
  Add("a", 400);
  Add("b", 400);
  EXPECT_EQ(Names({"a", "b"}), "ab");
  Add("c", 400);  // 1200: "a" is the oldest
  EXPECT_EQ(Names({"a", "b", "c"}), "bc");
  EXPECT_EQ(cache->CacheSize(), 800);

  EXPECT_TRUE(cache->HasCacheItem("b"));  // a use: "c" is now the least recent
  AdvanceMs(1);
  // 800 + 400 exceeds 1000, and after the use of "b" it is "c" that has to go.
  Add("d", 400);
  EXPECT_EQ(Names({"b", "c", "d"}), "bd");

  Add("e", 100);  // 900 fits: nothing goes
  EXPECT_EQ(Names({"b", "d", "e"}), "bde");
  // 900 + 700 = 1600; dropping "b" leaves 1200, still too much, and dropping "d" leaves 800, so
  // eviction stops before "e".
  Add("f", 700);  // 1600: two items must go, the oldest uses first
  EXPECT_EQ(Names({"b", "d", "e", "f"}), "ef");
  EXPECT_EQ(cache->CacheSize(), 800);

  cache->SetMaxSize(750);  // a lower maximum evicts at once
  EXPECT_EQ(Names({"e", "f"}), "f");
}

TEST_F(CacheTest, AnItemLargerThanTheMaximumIsNotCachedAndEvictsNothing) {
  cache->SetMaxSize(1000);
  Add("a", 300);
  Add("b", 300);
  // One over the maximum is refused before anything is evicted, since no eviction could make it
  // fit.
  EXPECT_FALSE(Add("huge", 1001));
  EXPECT_EQ(Names({"a", "b", "huge"}), "ab");
  EXPECT_EQ(cache->CacheSize(), 600);
  // What an oversized item would have replaced is out of date: it goes.
  EXPECT_FALSE(Add("a", 5000));
  EXPECT_EQ(Names({"a", "b"}), "b");
  EXPECT_EQ(cache->CacheSize(), 300);
  // 300 + 700 is exactly the maximum, which still counts as fitting.
  EXPECT_TRUE(Add("exact", 700));
  EXPECT_EQ(cache->CacheSize(), 1000);
}

TEST_F(CacheTest, WithoutMaximumNothingIsEvicted) {
  for (int i = 0; i < 20; ++i) Add("i" + std::to_string(i), 1 << 20);
  EXPECT_EQ(cacheObj->Count(), 20);
  EXPECT_EQ(cache->CacheSize(), 20 << 20);
}

TEST_F(CacheTest, ValidityIsMeasuredInMilliseconds) {
  Add("kept", 10);
  Add("idle", 10);
  // Well beyond a few milliseconds the items are still valid: 30000 means 30 s.
  AdvanceMs(5000);
  cache->ForceFreeInvalidItems();
  EXPECT_EQ(Names({"kept", "idle"}), "keptidle");

  AdvanceMs(20000);
  // Used at about 25 s, "kept" is only 6 s old at the next sweep, whereas "idle" has gone 31 s
  // without use. A sweep itself does not count as a use, so "kept" expires 30 s later as well.
  EXPECT_TRUE(cache->HasCacheItem("kept"));  // refreshes for another 30 s
  AdvanceMs(6000);                           // "idle" is now 31 s without use
  cache->ForceFreeInvalidItems();
  EXPECT_EQ(Names({"kept", "idle"}), "kept");
  EXPECT_EQ(cache->CacheSize(), 10);
  AdvanceMs(30001);
  cache->ForceFreeInvalidItems();
  EXPECT_EQ(cacheObj->Count(), 0);
}

// The limit itself still counts as valid: 100 ms passes and 101 ms fails. An unused refreshing
// info follows its first end time, here 10 ms, and not the 1000 ms that a use would grant.
TEST_F(CacheTest, ValidInfoKinds) {
  struct TCase {
    const char* what;
    TCacheItemValidInfo* info;
    int64_t afterMs;
    bool valid;
  };
  const int64_t now = GetTimeStamp();
  std::vector<TCase> cases = {
      {"always", new TCacheItemValidInfo(), 1000000000, true},
      {"fixed, before", new TCacheItemValidInfo(100, false), 100, true},
      {"fixed, after", new TCacheItemValidInfo(100, false), 101, false},
      {"until, before", TCacheItemValidInfo::CreateUntil(now + MillisecondsToTicks(50)), 50, true},
      {"until, after", TCacheItemValidInfo::CreateUntil(now + MillisecondsToTicks(50)), 51, false},
      {"refreshing, unused", TCacheItemValidInfo::CreateRefreshing(now + MillisecondsToTicks(10), 1000), 11, false},
  };
  for (const TCase& c : cases) {
    std::unique_ptr<TCacheItemValidInfo> owned(c.info);
    // The clock is put back after each case, because all the infos were created at the same
    // starting time.
    const int64_t saved = gNow;
    AdvanceMs(c.afterMs);
    EXPECT_EQ(c.info->IsValid(), c.valid) << c.what;
    gNow = saved;
  }
  std::unique_ptr<TCacheItemValidInfo> refreshing(TCacheItemValidInfo::CreateRefreshing(now, 1000));
  AdvanceMs(500);
  // The use at 500 ms moves the end to 1500 ms, so 1400 ms is valid and 1501 ms is not.
  refreshing->Use();
  AdvanceMs(900);
  EXPECT_TRUE(refreshing->IsValid());
  AdvanceMs(101);
  EXPECT_FALSE(refreshing->IsValid());
}

TEST_F(CacheTest, PeriodicSweepWaitsForTheFreeInterval) {
  cache->IBaseCache_SetFreeInterval(60000);
  EXPECT_EQ(cache->IBaseCache_GetFreeInterval(), 60000u);
  Add("old", 10);
  // After 31 s the item has expired, but the 60 s interval has not passed, so the sweep is
  // skipped. After 61 s it takes place.
  AdvanceMs(31000);
  cache->FreeInvalidItems();
  EXPECT_EQ(cacheObj->Count(), 1) << "swept before the interval had passed";
  AdvanceMs(30000);
  cache->FreeInvalidItems();
  EXPECT_EQ(cacheObj->Count(), 0);
}

TEST_F(CacheTest, NeedMemoryOnTheBrokerEmptiesTheCache) {
  IPtr<INotificationBroker> broker(New<TNotificationBroker>());
  // The cache subscribes to the broker, so it has to unsubscribe when it ends; the last Notify
  // below would otherwise reach a destroyed object.
  cacheObj->ListenForMemoryNeeds(broker);
  for (const char* channel : {"NeedMemory", "BeginNeedMemory"}) {
    Add("a", 100);
    Add("b", 200);
    broker->Notify(channel, nullptr, nullptr);
    EXPECT_EQ(cacheObj->Count(), 0) << channel;
    EXPECT_EQ(cache->CacheSize(), 0) << channel;
  }
  Add("c", 100);
  broker->Notify("SomethingElse", nullptr, nullptr);
  EXPECT_EQ(cacheObj->Count(), 1);

  // A cache that ended no longer listens.
  cache = nullptr;
  broker->Notify("NeedMemory", nullptr, nullptr);
  EXPECT_EQ(gItemsAlive, 0);
}

// ---------------------------------------------------------------------------------------
// Lockable elements

int gGuardedAlive = 0;
struct TGuarded {
  TGuarded() { ++gGuardedAlive; }
  ~TGuarded() { --gGuardedAlive; }
  int Value = 0;
};

TEST(LockableElementTest, AutoLockUnlocksWithItsLastCopy) {
  // With true the lockable owns the element and deletes it when its last reference goes.
  auto* lockable = New<TLockableObject<TGuarded>>(new TGuarded(), true);
  IPtr<ILockable<TGuarded>> intf = lockable->ActAsLockable();
  std::atomic<bool> otherGotIt{false};
  std::thread other;
  {
    TAutoLock<TGuarded> lock = intf->AutoLock();
    TAutoLock<TGuarded> copy = lock;
    copy.Lock()->Value = 1;
    EXPECT_EQ(intf->Lock()->Value, 1) << "the section is re-entrant";
    // Undoes only the Lock of the line above; the section stays held by the watcher that lock and
    // copy share.
    intf->Unlock();
    other = std::thread([&] {
      intf->Lock()->Value = 2;
      otherGotIt = true;
      intf->Unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(otherGotIt) << "another thread entered while locked";
  }
  // Joined outside the block: the other thread can enter only once both copies are gone, so
  // joining inside would deadlock.
  other.join();
  EXPECT_TRUE(otherGotIt);
  EXPECT_EQ(intf->Lock()->Value, 2);
  intf->Unlock();
  intf = nullptr;
  EXPECT_EQ(gGuardedAlive, 0) << "an owning lockable frees its element";
}

TEST(LockableElementTest, WatcherUnlocksOnlyWhatItLocked) {
  TGuarded element;
  TLockable<TGuarded> lockable(&element);
  {
    TAutoLock<TGuarded> lock = lockable.AutoLock();
    lock.Unlock();  // never locked: nothing to leave
    EXPECT_EQ(lock.Lock(), &element);
    lock.Unlock();
    lock.Unlock();  // a second unlock does nothing
  }
  // Had the watcher left the section more often than it entered, this would not hold.
  std::thread t([&] {
    // Tried from another thread, because the section is re-entrant and this thread could enter it
    // even if it were still held.
    EXPECT_EQ(lockable.Lock(), &element);
    lockable.Unlock();
  });
  t.join();
  TGuarded other;
  lockable.Assign(&other);
  EXPECT_EQ(lockable.Lock(), &other);
  lockable.Unlock();
}

}  // namespace

}  // namespace cache_test
