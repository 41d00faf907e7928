/*
 * Keeps named items in a table, drops them once they expire and evicts the least recently used
 * when their sizes exceed a limit. Adding or removing an item changes the table's size carry, and
 * the table's report reaches CacheItemsChanged, which moves the carry into FSize and then starts
 * the clean-up and the size check. Those remove items in turn, grouped into one report that comes
 * back the same way. The table lock is taken again inside calls that already hold it, so it has to
 * be re-entrant.
 */
#include "framework/CacheImp.h"

#include <algorithm>

#include "framework/CacheTimeBase.h"
#include "framework/ChangeNotificationAggregatorInt.h"

// ---------------------------------------------------------------------------------------
// TCacheItemValidInfo

TCacheItemValidInfo::TCacheItemValidInfo(int64_t ValidDurationMs, bool Refresh) {
  const int64_t now = GetTimeStamp();
  const int64_t duration = MillisecondsToTicks(ValidDurationMs);
  ValidTo = now + duration;
  if (Refresh) {
    ValidType = vttTimeRefresh;
    ValidDuration = duration;
  } else {
    ValidType = vttTime;
    LastUsage = now;
  }
}

// ValidTo is a point on the tick clock, whereas the duration comes in milliseconds. The caller
// owns the new object.
TCacheItemValidInfo* TCacheItemValidInfo::CreateRefreshing(int64_t ValidTo, int64_t RefreshValidDurationMs) {
  auto* info = new TCacheItemValidInfo();
  info->ValidType = vttTimeRefresh;
  info->ValidTo = ValidTo;
  info->ValidDuration = MillisecondsToTicks(RefreshValidDurationMs);
  return info;
}

TCacheItemValidInfo* TCacheItemValidInfo::CreateUntil(int64_t ValidTo) {
  auto* info = new TCacheItemValidInfo();
  info->ValidType = vttTime;
  info->ValidTo = ValidTo;
  info->LastUsage = info->GetTimeStamp();
  return info;
}

int64_t TCacheItemValidInfo::GetTimeStamp() const { return ::GetTimeStamp(); }

bool TCacheItemValidInfo::IsValid() const {
  switch (ValidType) {
    case vttAlways:
      return true;
    case vttTime:
      return GetTimeStamp() <= ValidTo;
    // The later of the fixed end and the last use plus the duration counts: with ValidTo 1000 and
    // ValidDuration 300, a use at 900 keeps the item valid through 1200, while a use at 500 leaves
    // 1000 in force.
    case vttTimeRefresh:
      return GetTimeStamp() <= std::max(ValidTo, LastUsage + ValidDuration);
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// TBaseCacheItem

TBaseCacheItem::TBaseCacheItem() : FCreationTime(GetTimeStamp()) {}

TBaseCacheItem::~TBaseCacheItem() = default;

bool TBaseCacheItem::IsValid() { return ValidInfo().IsValid(); }

TCacheItemValidInfo& TBaseCacheItem::ValidInfo() {
  if (!FValidInfo) FValidInfo = std::make_unique<TCacheItemValidInfo>();
  return *FValidInfo;
}

// The size is measured once and then kept, so that removal takes off exactly what adding booked:
// an item that counted 100 when added and has since grown to 150 still gives back 100.
int64_t TBaseCacheItem::InitialSize() {
  if (!FInitialSizeFixed) {
    FInitialSize = GetSize();
    FInitialSizeFixed = true;
  }
  return FInitialSize;
}

// ---------------------------------------------------------------------------------------
// TBaseCacheInternalList

template <class T>
TBaseCacheInternalList<T>::~TBaseCacheInternalList() {
  // The items go without reports: nobody books sizes any more.
  OnValueNotify = nullptr;
}

// Sizes are booked into the carry, the sum not yet moved to the cache's total. Inside an update
// only FChanged is noted and EndUpdate reports later; outside, the handler hears of the change at
// once.
template <class T>
void TBaseCacheInternalList<T>::ValueNotify(const IPtr<T>& Item, TCollectionNotification Action) {
  const bool inUpdate = FUpdateCount > 0;
  if (inUpdate) FChanged = true;
  if (TBaseCacheItem* item = Item ? Item->GetItem() : nullptr) {
    // An item of unknown size (-1) books nothing.
    const int64_t size = std::max<int64_t>(0, item->InitialSize());
    if (Action == TCollectionNotification::cnAdded) {
      item->ValidInfo().Use();
      FSizeCarry += size;
    } else {
      FSizeCarry -= size;
    }
  }
  if (!inUpdate && OnValueNotify) OnValueNotify(this, Item, Action);
}

template <class T>
void TBaseCacheInternalList<T>::AddOrSetValue(const std::string& Key, const IPtr<T>& Item) {
  auto it = FItems.find(Key);
  if (it != FItems.end()) {
    // The new item is in place before the old one is reported, because the handler may clean up
    // and change the table. The iterator is not used after this line.
    IPtr<T> old = std::exchange(it->second, Item);
    ValueNotify(old, TCollectionNotification::cnRemoved);
  } else {
    FItems.emplace(Key, Item);
  }
  ValueNotify(Item, TCollectionNotification::cnAdded);
}

template <class T>
bool TBaseCacheInternalList<T>::Remove(const std::string& Key) {
  auto it = FItems.find(Key);
  if (it == FItems.end()) return false;
  IPtr<T> old = std::move(it->second);
  FItems.erase(it);
  ValueNotify(old, TCollectionNotification::cnRemoved);
  return true;
}

template <class T>
bool TBaseCacheInternalList<T>::RemoveItem(const IPtr<T>& Item) {
  // Compares objects, not names. The key is copied because its entry is erased inside Remove, and
  // returning at once ends the walk over the changed map.
  for (const auto& entry : FItems)
    if (entry.second.get() == Item.get()) return Remove(std::string(entry.first));
  return false;
}

template <class T>
IPtr<T> TBaseCacheInternalList<T>::Extract(const std::string& Key) {
  auto it = FItems.find(Key);
  if (it == FItems.end()) return nullptr;
  IPtr<T> old = std::move(it->second);
  FItems.erase(it);
  ValueNotify(old, TCollectionNotification::cnExtracted);
  return old;
}

template <class T>
void TBaseCacheInternalList<T>::Clear() {
  std::unordered_map<std::string, IPtr<T>> old;
  // The entries are moved out first, so a handler called for one of them already sees an empty
  // table.
  old.swap(FItems);
  for (const auto& entry : old) ValueNotify(entry.second, TCollectionNotification::cnRemoved);
}

template <class T>
IPtr<T> TBaseCacheInternalList<T>::Find(const std::string& Key) const {
  auto it = FItems.find(Key);
  return it == FItems.end() ? nullptr : it->second;
}

template <class T>
std::vector<IPtr<T>> TBaseCacheInternalList<T>::Values() const {
  std::vector<IPtr<T>> values;
  values.reserve(FItems.size());
  for (const auto& entry : FItems) values.push_back(entry.second);
  return values;
}

// Only the outermost EndUpdate reports, and only if something changed. The report carries a nil
// item and cnAdded whatever happened, so a handler cannot learn from these what the group did.
template <class T>
void TBaseCacheInternalList<T>::EndUpdate() {
  if (FUpdateCount == 0) return;
  if (--FUpdateCount == 0 && FChanged) {
    FChanged = false;
    if (OnValueNotify) OnValueNotify(this, nullptr, TCollectionNotification::cnAdded);
  }
}

// ---------------------------------------------------------------------------------------
// TSimpleCacheItemList

void TSimpleCacheItemList::SortByUsage() {
  std::stable_sort(Items.begin(), Items.end(), [](const IPtr<IBaseCacheItem>& a, const IPtr<IBaseCacheItem>& b) {
    return a->GetItem()->ValidInfo().LastUsage < b->GetItem()->ValidInfo().LastUsage;
  });
}

// ---------------------------------------------------------------------------------------
// TBaseCache

template <class T>
TBaseCache<T>::TBaseCache()
    : CacheItems(std::make_unique<TBaseCacheItemList<T>>()),
      LastFreeInvalidItems(GetTimeStamp()),
      FFreeInterval(10 * Frequency()) {
  TTableLock lock(CacheItems.get());
  lock.Table->OnValueNotify = [this](TObject* Sender, const IPtr<T>& Item, TCollectionNotification Action) {
    CacheItemsChanged(Sender, Item, Action);
  };
}

template <class T>
TBaseCache<T>::~TBaseCache() {
  StopListeningForMemoryNeeds();
  TTableLock lock(CacheItems.get());
  lock.Table->OnValueNotify = nullptr;
}

template <class T>
int64_t TBaseCache<T>::TicksToMs(int64_t Ticks) {
  return TicksToMilliseconds(Ticks);
}

template <class T>
int64_t TBaseCache<T>::GetMaxSize() {
  TTableLock lock(CacheItems.get());
  return FMaxSize;
}

// A limit of 0 or less means no limit; a lowered limit takes effect at once through CheckSize.
template <class T>
void TBaseCache<T>::SetMaxSize(int64_t Value) {
  {
    TTableLock lock(CacheItems.get());
    FMaxSize = Value;
  }
  CheckSize();
}

template <class T>
void TBaseCache<T>::IBaseCache_SetFreeInterval(uint32_t i) {
  FFreeInterval = MillisecondsToTicks(i);
}

template <class T>
int64_t TBaseCache<T>::CacheSize() {
  TTableLock lock(CacheItems.get());
  return FSize;
}

template <class T>
int TBaseCache<T>::Count() {
  TTableLock lock(CacheItems.get());
  return lock.Table->Count();
}

// Validity is not asked here: an expired item is still found until a clean-up removes it.
template <class T>
IPtr<T> TBaseCache<T>::CacheItem(const std::string& Name) {
  TTableLock lock(CacheItems.get());
  IPtr<T> item = lock.Table->Find(Name);
  if (item) item->GetItem()->ValidInfo().Use();
  return item;
}

template <class T>
bool TBaseCache<T>::AddCacheItem(const std::string& Name, const IPtr<T>& Item) {
  if (!Item) return false;
  TTableLock lock(CacheItems.get());
  TBaseCacheItem* item = Item->GetItem();
  item->Name = Name;
  // With a limit of 1000, an item of 1200 is refused and one of exactly 1000 is stored.
  if (FMaxSize > 0 && item->InitialSize() > FMaxSize) {
    // Storing it would evict everything and then the item itself; what it was meant to
    // replace is out of date all the same.
    lock.Table->Remove(Name);
    return false;
  }
  lock.Table->AddOrSetValue(Name, Item);
  return true;
}

template <class T>
void TBaseCache<T>::RemoveCacheItem(const std::string& Name) {
  TTableLock lock(CacheItems.get());
  lock.Table->Remove(Name);
}

template <class T>
void TBaseCache<T>::CacheItemsChanged(TObject* /*Sender*/, const IPtr<T>& /*Item*/,
                                      TCollectionNotification /*Action*/) {
  {
    TTableLock lock(CacheItems.get());
    // The carry is moved and zeroed before the clean-up, or the next report would book it a second
    // time.
    FSize += lock.Table->SizeCarry();
    lock.Table->SetSizeCarry(0);
  }
  FreeInvalidItems();
  CheckSize();
}

template <class T>
void TBaseCache<T>::FreeInvalidItems() {
  if (GetTimeStamp() >= LastFreeInvalidItems.load() + FFreeInterval) ForceFreeInvalidItems();
}

// Walks a copy of the values, since RemoveItem changes the table. Go is asked before each item and
// ends the walk by answering false. An exception still closes the update, or the table would send
// no more reports.
template <class T>
void TBaseCache<T>::RemoveWhere(const std::function<bool(const IPtr<T>&)>& Pick, const std::function<bool()>& Go) {
  TTableLock lock(CacheItems.get());
  std::vector<IPtr<T>> items = lock.Table->Values();
  lock.Table->BeginUpdate();
  try {
    for (const IPtr<T>& item : items) {
      if (!Go()) break;
      if (Pick(item)) lock.Table->RemoveItem(item);
    }
  } catch (...) {
    lock.Table->EndUpdate();
    throw;
  }
  lock.Table->EndUpdate();
}

template <class T>
void TBaseCache<T>::ForceFreeInvalidItems() {
  RemoveWhere([](const IPtr<T>& item) { return !item->GetItem()->IsValid(); }, [] { return true; });
  // The stamp comes after the sweep. If the interval had run out and something was removed, the
  // sweep's own report starts another sweep; one that removes nothing sends no report and ends the
  // chain.
  LastFreeInvalidItems = GetTimeStamp();
}

// Expired items go first; only if that is not enough are valid ones evicted, the longest unused
// before the others.
template <class T>
void TBaseCache<T>::CheckSize() {
  TTableLock lock(CacheItems.get());
  if (FMaxSize <= 0 || FSize <= FMaxSize) return;
  ForceFreeInvalidItems();
  if (FSize <= FMaxSize) return;

  TSimpleCacheItemList byUsage;
  for (const IPtr<T>& item : lock.Table->Values()) byUsage.Items.push_back(IPtr<IBaseCacheItem>(item.get()));
  byUsage.SortByUsage();
  lock.Table->BeginUpdate();
  try {
    for (const auto& item : byUsage.Items) {
      // FSize stands still during the update, and the negative carry shows what was freed. With a
      // limit of 100, a size of 130 and oldest items of 20, 15 and 40, the sum falls to 110 and
      // then 95, so the third stays; EndUpdate then has the 35 booked.
      if (FSize + lock.Table->SizeCarry() <= FMaxSize) break;
      lock.Table->RemoveItem(IPtr<T>(item.get()));
    }
  } catch (...) {
    lock.Table->EndUpdate();
    throw;
  }
  lock.Table->EndUpdate();
}

template <class T>
void TBaseCache<T>::Clear() {
  TTableLock lock(CacheItems.get());
  lock.Table->BeginUpdate();
  try {
    lock.Table->Clear();
  } catch (...) {
    lock.Table->EndUpdate();
    throw;
  }
  lock.Table->EndUpdate();
  FSize = 0;
  lock.Table->SetSizeCarry(0);
}

template <class T>
void TBaseCache<T>::MemoryNeeded(const IPtr<IChangeNotification>& /*Info*/) {
  Clear();
}

// Stopping first keeps a second call from leaving callbacks at the former broker, and a nil Broker
// merely stops the listening.
template <class T>
void TBaseCache<T>::ListenForMemoryNeeds(const IPtr<INotificationBroker>& Broker) {
  StopListeningForMemoryNeeds();
  if (!Broker) return;
  for (const char* channel : {MemoryChannels::SBeginNeedMemory, MemoryChannels::SNeedMemory})
    Broker->GetBroker(channel)->AddCallback(MakeChangeNotifyMethod<&TBaseCache<T>::MemoryNeeded>(this), nullptr);
  FMemoryBroker = Broker;
}

// Moving the broker out leaves the field empty, so a repeated call returns at once.
template <class T>
void TBaseCache<T>::StopListeningForMemoryNeeds() {
  IPtr<INotificationBroker> broker = std::move(FMemoryBroker);
  if (!broker) return;
  for (const char* channel : {MemoryChannels::SBeginNeedMemory, MemoryChannels::SNeedMemory})
    broker->GetBroker(channel)->RemoveCallback(MakeChangeNotifyMethod<&TBaseCache<T>::MemoryNeeded>(this));
}

// The template bodies stand in this source file, so other units can link only the types
// instantiated here; a further T needs its own lines.
template class TBaseCacheInternalList<IBaseCacheItem>;
template class TBaseCache<IBaseCacheItem>;
