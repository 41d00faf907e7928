// The generic size-bounded cache: named items with per-item validity in an item table
// under a lock, size accounting through the table's change notifications, a periodic
// sweep of invalid items and least-recently-used eviction.
//
// A concrete cache derives from TBaseCache<IBaseCacheItem>, makes items derived from
// TBaseCacheItem (answering their size) and stores them with AddCacheItem:
//   auto* item = New<TFooItem>(...);
//   item->SetValidInfo(new TCacheItemValidInfo(30000, true));   // 30 s since last use
//   cache->AddCacheItem("name", IPtr<IBaseCacheItem>(item));
//
// Every booked size is the item's InitialSize, fixed on its first reading. All time
// stamps are readings of the time base (CacheTimeBase.h); durations given to the cache
// are milliseconds.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/CacheInt.h"
#include "framework/CollectionNotification.h"
#include "framework/LockableElement.h"
#include "framework/NotificationBrokerInt.h"

// The channels of the process-wide notification broker on which a cache that listens
// empties itself.
namespace MemoryChannels {
inline constexpr const char* SBeginNeedMemory = "BeginNeedMemory";
inline constexpr const char* SNeedMemory = "NeedMemory";
}  // namespace MemoryChannels

enum class TValidToType : uint8_t { vttAlways = 0, vttTime = 1, vttTimeRefresh = 2 };
inline constexpr TValidToType vttAlways = TValidToType::vttAlways;
inline constexpr TValidToType vttTime = TValidToType::vttTime;
inline constexpr TValidToType vttTimeRefresh = TValidToType::vttTimeRefresh;

// How long an item stays valid. ValidDuration is in ticks, ValidTo and LastUsage are
// time stamps.
class TCacheItemValidInfo : public TObject {
 public:
  // Always valid.
  TCacheItemValidInfo() = default;
  // Valid for ValidDurationMs milliseconds from now; with Refresh also for that long
  // after each use.
  TCacheItemValidInfo(int64_t ValidDurationMs, bool Refresh);
  // Valid until the time stamp ValidTo, and for RefreshValidDurationMs after each use.
  static TCacheItemValidInfo* CreateRefreshing(int64_t ValidTo, int64_t RefreshValidDurationMs);
  // Valid until the time stamp ValidTo.
  static TCacheItemValidInfo* CreateUntil(int64_t ValidTo);

  int64_t GetTimeStamp() const;
  // Records a use now.
  void Use() { LastUsage = GetTimeStamp(); }
  bool IsValid() const;

  TValidToType ValidType = vttAlways;
  int64_t ValidDuration = 0;
  int64_t ValidTo = 0;
  int64_t LastUsage = 0;
};

class TBaseCacheItem : public TInterfacedObject, public IBaseCacheItem {
 public:
  TBaseCacheItem();
  ~TBaseCacheItem() override;

  PWK_QUERY_INTERFACES(TInterfacedObject, IBaseCacheItem)

  TBaseCacheItem* GetItem() override { return this; }

  // The item's size in bytes; -1 (unknown) here.
  virtual int64_t GetSize() { return -1; }
  virtual bool IsValid();
  bool HasValidInfo() const { return bool(FValidInfo); }

  // Made (always valid) on first reading.
  TCacheItemValidInfo& ValidInfo();
  // Takes ownership; the previous one is freed.
  void SetValidInfo(TCacheItemValidInfo* Value) { FValidInfo.reset(Value); }
  // GetSize as it was on the first reading; it never changes afterwards.
  int64_t InitialSize();
  int64_t CreationTime() const { return FCreationTime; }

  // The key under which the item is stored.
  std::string Name;

 private:
  int64_t FCreationTime;
  std::unique_ptr<TCacheItemValidInfo> FValidInfo;
  int64_t FInitialSize = -2;
  bool FInitialSizeFixed = false;
};

// The item table: names (compared exactly) to items. Every addition, removal and
// extraction books the item's size in SizeCarry (the change the cache has not booked
// yet) and, outside an update, raises OnValueNotify. Inside BeginUpdate/EndUpdate the
// event stays silent and the closing EndUpdate raises it once, without an item.
template <class T>
class TBaseCacheInternalList : public TObject {
 public:
  using TItemNotifyEvent = std::function<void(TObject* Sender, const IPtr<T>& Item, TCollectionNotification Action)>;

  ~TBaseCacheInternalList() override;

  // Replacing an entry reports the old item's removal and the new item's addition.
  void AddOrSetValue(const std::string& Key, const IPtr<T>& Item);
  bool Remove(const std::string& Key);
  // Removes the entry that holds Item; false when none does.
  bool RemoveItem(const IPtr<T>& Item);
  IPtr<T> Extract(const std::string& Key);
  void Clear();
  IPtr<T> Find(const std::string& Key) const;
  int Count() const { return int(FItems.size()); }
  std::vector<IPtr<T>> Values() const;

  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  int64_t SizeCarry() const { return FSizeCarry; }
  void SetSizeCarry(int64_t Value) { FSizeCarry = Value; }

  TItemNotifyEvent OnValueNotify;

 protected:
  virtual void ValueNotify(const IPtr<T>& Item, TCollectionNotification Action);

 private:
  std::unordered_map<std::string, IPtr<T>> FItems;
  int FUpdateCount = 0;
  bool FChanged = false;
  int64_t FSizeCarry = 0;
};

// The lock together with the item table, which it owns.
template <class T>
class TBaseCacheItemList : public TLockableObject<TBaseCacheInternalList<T>> {
 public:
  TBaseCacheItemList() : TLockableObject<TBaseCacheInternalList<T>>(new TBaseCacheInternalList<T>(), true) {}
};

class TSimpleCacheItemList : public TObject {
 public:
  // Oldest use first; equal uses keep their order.
  void SortByUsage();
  std::vector<IPtr<IBaseCacheItem>> Items;
};

template <class T>
class TBaseCache : public TCreateableObject, public IBaseCache {
 public:
  TBaseCache();
  ~TBaseCache() override;

  PWK_QUERY_INTERFACES(TCreateableObject, IBaseCache)

  int64_t GetMaxSize() override;
  void SetMaxSize(int64_t Value) override;
  bool GetAllowItemsGreaterThanMaxSize() override { return FAllowItemsGreaterThanMaxSize; }
  void SetAllowItemsGreaterThanMaxSize(bool Value) override { FAllowItemsGreaterThanMaxSize = Value; }
  uint32_t IBaseCache_GetFreeInterval() override { return uint32_t(TicksToMs(FFreeInterval)); }
  void IBaseCache_SetFreeInterval(uint32_t i) override;
  bool HasCacheItem(const std::string& Name) override { return bool(CacheItem(Name)); }
  void FreeInvalidItems() override;
  void ForceFreeInvalidItems() override;
  void CheckSize() override;
  int64_t CacheSize() override;
  void Clear() override;

  // The item stored under exactly Name, else nil; a found item counts as used now.
  // Validity is not tested here.
  virtual IPtr<T> CacheItem(const std::string& Name);
  // Stores Item under Name (its Name is set to it), replacing an entry of that name. An
  // item larger than a set maximum is not stored, and the entry it would have replaced
  // is removed; answers whether it was stored.
  bool AddCacheItem(const std::string& Name, const IPtr<T>& Item);
  void RemoveCacheItem(const std::string& Name);
  int Count();
  // Ticks between periodic sweeps.
  int64_t FreeInterval() const { return FFreeInterval; }
  void SetFreeInterval(int64_t Ticks) { FFreeInterval = Ticks; }

  // Empties the cache whenever a message is posted on the channels "BeginNeedMemory" or
  // "NeedMemory" of Broker, until the cache ends or StopListeningForMemoryNeeds.
  void ListenForMemoryNeeds(const IPtr<INotificationBroker>& Broker);
  void StopListeningForMemoryNeeds();

 protected:
  // The table's change handler: books the size change, sweeps, evicts.
  virtual void CacheItemsChanged(TObject* Sender, const IPtr<T>& Item, TCollectionNotification Action);

  // Holds the cache's lock while it lives (re-entrant).
  class TTableLock {
   public:
    explicit TTableLock(TBaseCacheItemList<T>* AList) : FList(AList), Table(AList->Lock()) {}
    ~TTableLock() { FList->Unlock(); }
    TTableLock(const TTableLock&) = delete;
    TTableLock& operator=(const TTableLock&) = delete;

   private:
    TBaseCacheItemList<T>* FList;

   public:
    TBaseCacheInternalList<T>* Table;
  };

  std::unique_ptr<TBaseCacheItemList<T>> CacheItems;
  std::atomic<int64_t> LastFreeInvalidItems;

 private:
  static int64_t TicksToMs(int64_t Ticks);
  void MemoryNeeded(const IPtr<IChangeNotification>& Info);
  // Removes, inside one update, every entry for which Pick answers true, while Go does.
  void RemoveWhere(const std::function<bool(const IPtr<T>&)>& Pick, const std::function<bool()>& Go);

  int64_t FMaxSize = 0;
  int64_t FSize = 0;
  bool FAllowItemsGreaterThanMaxSize = true;
  int64_t FFreeInterval;
  IPtr<INotificationBroker> FMemoryBroker;
};

extern template class TBaseCacheInternalList<IBaseCacheItem>;
extern template class TBaseCache<IBaseCacheItem>;
