// Small containers of the raster library: a pointer-to-pointer hash map, a list of
// rectangles and a list of class references.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "raster/Raster32.Types.h"

using PPData = void**;

// A hash map from pointers to pointers over 256 buckets; the bucket of a pointer is bits
// 8..15 of its value, so neighbouring objects of a few hundred bytes spread evenly.
class TPointerMap {
 public:
  TPointerMap() = default;
  TPointerMap(const TPointerMap&) = delete;
  TPointerMap& operator=(const TPointerMap&) = delete;
  virtual ~TPointerMap();

  // The address of Item's data slot; a new item gets Data (or nil). IsNew tells which.
  PPData Add(void* item);
  PPData Add(void* item, bool& isNew);
  PPData Add(void* item, void* data);
  PPData Add(void* item, void* data, bool& isNew);
  // Removes Item and returns its data; nil when absent.
  void* Remove(void* item);
  void Clear();
  bool Contains(void* item) const;
  bool Find(void* item, PPData& data) const;
  // EListError "Eintrag nicht gefunden ($0%x)" when Item is absent.
  void* GetData(void* item) const;
  void SetData(void* item, void* data);
  int32_t Count() const { return FCount; }

  static constexpr int32_t BucketCount = 256;
  static uint32_t BucketIndex(const void* item) {
    return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(item) >> 8) & 0xFF);
  }
  int32_t BucketSize(int32_t bucket) const { return FBuckets[bucket].Count; }

 protected:
  // Removes one item by moving the later ones down and returns its data; frees the
  // bucket's storage when it becomes empty. Nothing happens on an empty map.
  virtual void* DeleteAt(int32_t bucketIndex, int32_t itemIndex);

 private:
  friend class TPointerMapIterator;
  struct TPointerBucketItem {
    void* Item = nullptr;
    void* Data = nullptr;
  };
  struct TPointerBucket {
    int32_t Count = 0;
    std::vector<TPointerBucketItem> Items;  // its size is the bucket's capacity
  };
  bool FindItem(void* item, int32_t& bucket, int32_t& index) const;
  mutable TPointerBucket FBuckets[BucketCount];
  int32_t FCount = 0;
};

// Walks buckets 0..255, within a bucket from the last item to the first.
class TPointerMapIterator {
 public:
  explicit TPointerMapIterator(const TPointerMap& map) : FSrcPointerMap(map) {}
  bool Next();
  void* Item() const { return FItem; }
  void* Data() const { return FData; }

 private:
  const TPointerMap& FSrcPointerMap;
  void* FItem = nullptr;
  void* FData = nullptr;
  int32_t FCurBucketIndex = -1;
  int32_t FCurItemIndex = -1;
};

// A growing list of rectangles. Index errors raise EListError.
class TRectList {
 public:
  TRectList() = default;
  virtual ~TRectList() = default;

  int32_t Add(const TRect& rect);
  void Insert(int32_t index, const TRect& rect);
  void Delete(int32_t index);
  void Exchange(int32_t index1, int32_t index2);
  void Move(int32_t curIndex, int32_t newIndex);
  // Byte-wise equal rectangles.
  int32_t IndexOf(const TRect& rect) const;
  int32_t Remove(const TRect& rect);
  // The rectangle at Index, nil when out of range.
  PRect Get(int32_t index);
  const TRect* Get(int32_t index) const;
  TRect& Items(int32_t index);
  // Removes the nil entries: the all-zero rectangles that growing Count leaves, keeping the
  // order of the others.
  void Pack();
  // Count 0 and capacity 10.
  virtual void Clear();

  int32_t Count() const { return FCount; }
  // Growing fills new entries with zeros, shrinking deletes from the end.
  void SetCount(int32_t value);
  int32_t Capacity() const { return FCapacity; }
  void SetCapacity(int32_t value);
  TRect* List() { return FList.data(); }

 protected:
  // Adds 8 when the capacity is below 9, 32 up to 128, else a quarter.
  virtual void EnlargeList();

 private:
  void CheckIndex(int32_t index, int32_t limit) const;
  std::vector<TRect> FList;  // its size is the capacity
  int32_t FCount = 0;
  int32_t FCapacity = 0;
};

// A list of class references. A reference is any pointer-like value whose target has
// ClassName(); Find compares names exactly (case-sensitive).
template <class TClassRef>
class TClassList {
 public:
  int32_t Add(TClassRef c) {
    FItems.push_back(c);
    return Count() - 1;
  }
  void Insert(int32_t index, TClassRef c) {
    if (index < 0 || index > Count()) ThrowIndex(index);
    FItems.insert(FItems.begin() + index, c);
  }
  TClassRef Extract(TClassRef c) {
    const int32_t i = IndexOf(c);
    if (i < 0) return TClassRef{};
    FItems.erase(FItems.begin() + i);
    return c;
  }
  int32_t Remove(TClassRef c) {
    const int32_t i = IndexOf(c);
    if (i >= 0) FItems.erase(FItems.begin() + i);
    return i;
  }
  int32_t IndexOf(TClassRef c) const {
    for (size_t i = 0; i < FItems.size(); ++i)
      if (FItems[i] == c) return static_cast<int32_t>(i);
    return -1;
  }
  TClassRef First() const { return FItems.empty() ? TClassRef{} : FItems.front(); }
  TClassRef Last() const { return FItems.empty() ? TClassRef{} : FItems.back(); }
  TClassRef Items(int32_t index) const {
    if (index < 0 || index >= Count()) ThrowIndex(index);
    return FItems[static_cast<size_t>(index)];
  }
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  void Clear() { FItems.clear(); }
  // The first class whose name equals ClassName exactly; nil when none.
  TClassRef Find(std::string_view className) const {
    for (const auto& c : FItems)
      if (c && std::string_view(c->ClassName()) == className) return c;
    return TClassRef{};
  }
  // Appends every class name.
  void GetClassNames(std::vector<std::string>& names) const {
    for (const auto& c : FItems)
      if (c) names.emplace_back(c->ClassName());
  }

 private:
  [[noreturn]] static void ThrowIndex(int32_t index);
  std::vector<TClassRef> FItems;
};

[[noreturn]] void RaiseListIndexError(int32_t index);

template <class TClassRef>
void TClassList<TClassRef>::ThrowIndex(int32_t index) {
  RaiseListIndexError(index);
}
