/*
 * Implements a hash map keyed by pointer, its iterator, and a growing list of rectangles. In the
 * map, lookups go through FindItem, which turns the key into a bucket and scans that bucket in
 * order, while removals go through DeleteAt, so the bucket's count and the total stay in step.
 * Slot addresses handed out by the map point into a bucket's vector and hold only until that
 * bucket grows or loses an item. The list keeps its vector as long as FCapacity and counts the
 * used front part in FCount, so what lies past FCount is spare storage and not contents.
 */
#include "raster/Raster32.Containers.h"

#include <cstdio>

#include "framework/SysUtils.h"

void RaiseListIndexError(int32_t index) { throw EListError(Format(RTLConsts::SListIndexError, index)); }

// ---------------------------------------------------------------------------------------
// TPointerMap

TPointerMap::~TPointerMap() { Clear(); }

// The bucket is set even when the item is missing, and Add relies on that to know where to insert.
// A key of 0x12345 is looked up in bucket 0x23, which is 35.
bool TPointerMap::FindItem(void* item, int32_t& bucket, int32_t& index) const {
  bucket = static_cast<int32_t>(BucketIndex(item));
  const TPointerBucket& b = FBuckets[bucket];
  for (int32_t i = 0; i < b.Count; ++i)
    if (b.Items[static_cast<size_t>(i)].Item == item) {
      index = i;
      return true;
    }
  index = -1;
  return false;
}

PPData TPointerMap::Add(void* item) {
  bool isNew;
  return Add(item, nullptr, isNew);
}

PPData TPointerMap::Add(void* item, bool& isNew) { return Add(item, nullptr, isNew); }

PPData TPointerMap::Add(void* item, void* data) {
  bool isNew;
  return Add(item, data, isNew);
}

// An item that is already present keeps its old data, and the data argument is then ignored; the
// caller can overwrite it through the returned address.
PPData TPointerMap::Add(void* item, void* data, bool& isNew) {
  int32_t bucket, index;
  if (FindItem(item, bucket, index)) {
    isNew = false;
    return &FBuckets[bucket].Items[static_cast<size_t>(index)].Data;
  }
  TPointerBucket& b = FBuckets[bucket];
  const int32_t capacity = static_cast<int32_t>(b.Items.size());
  // Capacity runs 0, 4, 8, 12, 28, 44, 60, 76, 95. The resize moves the entries, so slot addresses
  // taken earlier from this bucket become invalid.
  if (b.Count == capacity) {
    int32_t delta;
    if (capacity < 9)
      delta = 4;
    else if (capacity < 65)
      delta = 16;
    else
      delta = capacity / 4;
    b.Items.resize(static_cast<size_t>(capacity + delta));
  }
  TPointerBucketItem& slot = b.Items[static_cast<size_t>(b.Count)];
  slot.Item = item;
  slot.Data = data;
  ++b.Count;
  ++FCount;
  isNew = true;
  return &slot.Data;
}

// Later items move down by one, so the order within the bucket is kept, but addresses of their
// data slots now show a different item.
void* TPointerMap::DeleteAt(int32_t bucketIndex, int32_t itemIndex) {
  if (FCount == 0) return nullptr;
  TPointerBucket& b = FBuckets[bucketIndex];
  if (itemIndex < 0 || itemIndex >= b.Count) RaiseListIndexError(itemIndex);
  void* data = b.Items[static_cast<size_t>(itemIndex)].Data;
  for (int32_t i = itemIndex; i < b.Count - 1; ++i) b.Items[static_cast<size_t>(i)] = b.Items[static_cast<size_t>(i) + 1];
  --b.Count;
  --FCount;
  // Swapping with a temporary really gives the memory back and sets the capacity to 0, so the next
  // Add to this bucket starts again with 4 entries.
  if (b.Count == 0)
    std::vector<TPointerBucketItem>().swap(b.Items);
  else
    b.Items[static_cast<size_t>(b.Count)] = {};
  return data;
}

void* TPointerMap::Remove(void* item) {
  int32_t bucket, index;
  if (!FindItem(item, bucket, index)) return nullptr;
  return DeleteAt(bucket, index);
}

// Going from the last item to the first means that DeleteAt has nothing to move. DeleteAt is
// virtual, so a derived class sees the removals here, except when the base destructor calls Clear.
void TPointerMap::Clear() {
  for (int32_t bucket = 0; bucket < BucketCount; ++bucket) {
    for (int32_t i = FBuckets[bucket].Count - 1; i >= 0; --i) DeleteAt(bucket, i);
    std::vector<TPointerBucketItem>().swap(FBuckets[bucket].Items);
    FBuckets[bucket].Count = 0;
  }
  FCount = 0;
}

bool TPointerMap::Contains(void* item) const {
  int32_t bucket, index;
  return FindItem(item, bucket, index);
}

bool TPointerMap::Find(void* item, PPData& data) const {
  int32_t bucket, index;
  if (!FindItem(item, bucket, index)) {
    data = nullptr;
    return false;
  }
  data = &FBuckets[bucket].Items[static_cast<size_t>(index)].Data;
  return true;
}

namespace {
[[noreturn]] void RaiseItemNotFound(const void* item) {
  char hex[24];
  std::snprintf(hex, sizeof hex, "%llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(item)));
  throw EListError(Format(LoadResString("Eintrag nicht gefunden ($0%x)"), hex));
}
}  // namespace

void* TPointerMap::GetData(void* item) const {
  PPData data;
  if (!Find(item, data)) RaiseItemNotFound(item);
  return *data;
}

// Changes the data of an existing item only; a missing item raises the error instead of being
// added.
void TPointerMap::SetData(void* item, void* data) {
  PPData slot;
  if (!Find(item, slot)) RaiseItemNotFound(item);
  *slot = data;
}

// Both indices start at -1, so the first call enters the bucket search. Because the walk goes
// downwards, removing the item just returned does not shift those still to come in its bucket.
bool TPointerMapIterator::Next() {
  // Within the current bucket the walk goes from the last item down to the first.
  if (FCurItemIndex > 0) {
    --FCurItemIndex;
  } else {
    FCurItemIndex = -1;
    while (FCurItemIndex < 0) {
      if (++FCurBucketIndex >= TPointerMap::BucketCount) {
        FCurBucketIndex = TPointerMap::BucketCount;
        FItem = FData = nullptr;
        return false;
      }
      // An empty bucket gives -1 here, which keeps the loop searching.
      FCurItemIndex = FSrcPointerMap.FBuckets[FCurBucketIndex].Count - 1;
    }
  }
  const auto& entry = FSrcPointerMap.FBuckets[FCurBucketIndex].Items[static_cast<size_t>(FCurItemIndex)];
  FItem = entry.Item;
  FData = entry.Data;
  return true;
}

// ---------------------------------------------------------------------------------------
// TRectList

void TRectList::CheckIndex(int32_t index, int32_t limit) const {
  if (index < 0 || index >= limit) RaiseListIndexError(index);
}

// Starting from 0 the capacity runs 8, 16, 48, 80, 112, 144, 180.
void TRectList::EnlargeList() {
  int32_t delta;
  if (FCapacity < 9)
    delta = 8;
  else if (FCapacity <= 128)
    delta = 32;
  else
    delta = FCapacity / 4;
  SetCapacity(FCapacity + delta);
}

void TRectList::SetCapacity(int32_t value) {
  if (value < FCount) RaiseListIndexError(value);
  FList.resize(static_cast<size_t>(value));
  FCapacity = value;
}

int32_t TRectList::Add(const TRect& rect) {
  if (FCount == FCapacity) EnlargeList();
  FList[static_cast<size_t>(FCount)] = rect;
  return FCount++;
}

// The limit is FCount + 1 because an index equal to FCount is valid and appends.
void TRectList::Insert(int32_t index, const TRect& rect) {
  CheckIndex(index, FCount + 1);
  if (FCount == FCapacity) EnlargeList();
  for (int32_t i = FCount; i > index; --i) FList[static_cast<size_t>(i)] = FList[static_cast<size_t>(i) - 1];
  FList[static_cast<size_t>(index)] = rect;
  ++FCount;
}

void TRectList::Delete(int32_t index) {
  CheckIndex(index, FCount);
  for (int32_t i = index; i < FCount - 1; ++i) FList[static_cast<size_t>(i)] = FList[static_cast<size_t>(i) + 1];
  --FCount;
}

void TRectList::Exchange(int32_t index1, int32_t index2) {
  CheckIndex(index1, FCount);
  CheckIndex(index2, FCount);
  std::swap(FList[static_cast<size_t>(index1)], FList[static_cast<size_t>(index2)]);
}

// The new index counts after the removal: Move(0, 2) on A, B, C, D gives B, C, A, D. Both indices
// are checked first, so the rectangle cannot be lost between Delete and Insert.
void TRectList::Move(int32_t curIndex, int32_t newIndex) {
  if (curIndex == newIndex) return;
  CheckIndex(curIndex, FCount);
  CheckIndex(newIndex, FCount);
  const TRect r = FList[static_cast<size_t>(curIndex)];
  Delete(curIndex);
  Insert(newIndex, r);
}

int32_t TRectList::IndexOf(const TRect& rect) const {
  for (int32_t i = 0; i < FCount; ++i)
    if (FList[static_cast<size_t>(i)] == rect) return i;
  return -1;
}

int32_t TRectList::Remove(const TRect& rect) {
  const int32_t i = IndexOf(rect);
  if (i >= 0) Delete(i);
  return i;
}

PRect TRectList::Get(int32_t index) {
  if (index < 0 || index >= FCount) return nullptr;
  return &FList[static_cast<size_t>(index)];
}

const TRect* TRectList::Get(int32_t index) const {
  if (index < 0 || index >= FCount) return nullptr;
  return &FList[static_cast<size_t>(index)];
}

TRect& TRectList::Items(int32_t index) {
  CheckIndex(index, FCount);
  return FList[static_cast<size_t>(index)];
}

// The write position never passes the read position, so no unread entry is overwritten.
void TRectList::Pack() {
  int32_t kept = 0;
  for (int32_t i = 0; i < FCount; ++i)
    if (FList[static_cast<size_t>(i)] != TRect{}) FList[static_cast<size_t>(kept++)] = FList[static_cast<size_t>(i)];
  for (int32_t i = kept; i < FCount; ++i) FList[static_cast<size_t>(i)] = TRect{};
  FCount = kept;
}

void TRectList::Clear() {
  FCount = 0;
  FList.assign(10, TRect{});
  FCapacity = 10;
}

// Slots between the old and new count may still hold rectangles left by Delete or Clear's callers,
// hence the explicit zeroing.
void TRectList::SetCount(int32_t value) {
  if (value < 0) RaiseListIndexError(value);
  if (value > FCapacity) SetCapacity(value);
  for (int32_t i = FCount; i < value; ++i) FList[static_cast<size_t>(i)] = TRect{};
  FCount = value;
}
