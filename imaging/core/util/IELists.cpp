/*
 * Implements a hash table of integer keys with one value each, a list of fixed-size items held as
 * raw bytes, and a growable byte buffer. The hash keeps a slot's first key inline and changes to a
 * linked chain on a collision; a state per slot tells lookup, iteration and destruction which form
 * to expect. The list and the buffer manage malloc blocks that may move whenever their size
 * changes, so pointers into them do not outlast such a call.
 */
#include "imaging/core/util/IELists.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "imaging/core/util/IEImageLimits.h"

// ---------------------------------------------------------------------------------------
// THash1

THash1::THash1(int32_t Hbits) : fHbits(Hbits & 31), fHdim(int32_t(1u << (Hbits & 31))) {
  // The table size is a power of two, so masking a key with fHdim - 1 picks its slot: with 4 bits
  // there are 16 slots and key 35 lands in slot 3. The three arrays share that index. Use 0 means
  // empty, 1 an inline key and 2 a pointer to a chain.
  fMainKeys.assign(size_t(uint32_t(fHdim)), 0);
  fMainKeysUse.assign(size_t(uint32_t(fHdim)), 0);
  fMainKeysValue.assign(size_t(uint32_t(fHdim)), 0);
}

THash1::~THash1() {
  for (size_t i = 0; i < fMainKeysUse.size(); ++i) {
    // In state 1 the same cell holds a plain key, which must not be followed as a pointer.
    if (fMainKeysUse[i] != 2) continue;
    auto* it = reinterpret_cast<THash1Item*>(fMainKeys[i]);
    while (it) {
      THash1Item* next = it->nextitem;
      delete it;
      it = next;
    }
  }
}

// Adds kk unless it is present and reports where its value lives, for SetValue and GetValue: a
// null item means the slot's inline value, otherwise the chain node. For a duplicate it returns
// false with item null, even when the key sits in a chain.
bool THash1::Insert2(int32_t kk, int32_t& slot, THash1Item*& item) {
  slot = int32_t(uint32_t(kk) & uint32_t(fHdim - 1));
  item = nullptr;
  size_t s = size_t(uint32_t(slot));
  switch (fMainKeysUse[s]) {
    case 0:
      fMainKeys[s] = kk;
      fMainKeysUse[s] = 1;
      break;
    case 1: {
      if (int32_t(fMainKeys[s]) == kk) return false;
      // A second key turns the slot into a chain: with 16 slots, key 19 after key 3 gives 3 -> 19
      // in slot 3. The old value moves into the head node, so a null item kept from the first
      // insertion no longer refers to the value that iteration reads.
      auto* fresh = new THash1Item{kk, nullptr, 0};
      auto* old = new THash1Item{int32_t(fMainKeys[s]), fresh, fMainKeysValue[s]};
      fMainKeys[s] = reinterpret_cast<intptr_t>(old);
      fMainKeysUse[s] = 2;
      item = fresh;
      break;
    }
    default: {
      auto* it = reinterpret_cast<THash1Item*>(fMainKeys[s]);
      // One walk both looks for a duplicate and finds the tail, where the new node is appended.
      while (true) {
        if (it->key == kk) return false;
        if (!it->nextitem) break;
        it = it->nextitem;
      }
      it->nextitem = new THash1Item{kk, nullptr, 0};
      item = it->nextitem;
      break;
    }
  }
  ++nkeys;
  return true;
}

bool THash1::Insert(int32_t kk) {
  int32_t slot;
  THash1Item* item;
  return Insert2(kk, slot, item);
}

bool THash1::KeyPresent(int32_t kk) const {
  size_t s = size_t(uint32_t(kk) & uint32_t(fHdim - 1));
  switch (fMainKeysUse[s]) {
    case 1: return int32_t(fMainKeys[s]) == kk;
    case 2:
      for (auto* it = reinterpret_cast<THash1Item*>(fMainKeys[s]); it; it = it->nextitem)
        if (it->key == kk) return true;
      return false;
    default: return false;
  }
}

void THash1::SetValue(int32_t slot, THash1Item* item, int32_t Value) {
  if (item)
    item->value = Value;
  else
    fMainKeysValue[size_t(uint32_t(slot))] = Value;
}

int32_t THash1::GetValue(int32_t slot, THash1Item* item) const {
  return item ? item->value : fMainKeysValue[size_t(uint32_t(slot))];
}

bool THash1::IterateBegin() {
  fIteratePtr1 = -1;
  fIteratePtr2 = nullptr;
  return IterateNext();
}

bool THash1::IterateNext() {
  // Finishes the current chain before moving to the next slot. Keys therefore come in slot order,
  // not in insertion order.
  if (fIteratePtr2) {
    fIteratePtr2 = fIteratePtr2->nextitem;
    if (fIteratePtr2) return true;
  }
  while (++fIteratePtr1 < fHdim) {
    uint8_t use = fMainKeysUse[size_t(fIteratePtr1)];
    if (use == 1) {
      fIteratePtr2 = nullptr;
      return true;
    }
    if (use == 2) {
      fIteratePtr2 = reinterpret_cast<THash1Item*>(fMainKeys[size_t(fIteratePtr1)]);
      return true;
    }
  }
  // Undoes the extra increment, so repeated calls at the end keep returning false and
  // IterateGetValue gives 0.
  fIteratePtr1 = fHdim;
  return false;
}

int32_t THash1::IterateGetValue() const {
  if (fIteratePtr2) return fIteratePtr2->value;
  if (fIteratePtr1 < 0 || fIteratePtr1 >= fHdim) return 0;
  return fMainKeysValue[size_t(fIteratePtr1)];
}

// ---------------------------------------------------------------------------------------
// TIEList

TIEList::TIEList(TIEListCurrentValueEvent OnGetCurrentValue, TIEListCurrentValueEvent OnSetCurrentValue)
    : fOnGetCurrentValue(std::move(OnGetCurrentValue)), fOnSetCurrentValue(std::move(OnSetCurrentValue)) {
  TIEList::Clear();
}

TIEList::~TIEList() { std::free(fData); }

namespace {
uint8_t* AllocItems(int64_t count, int32_t itemSize) {
  int64_t bytes = count * itemSize;
  // No items, or items of size zero, give a null block, so callers test the pointer before they
  // copy.
  if (bytes <= 0) return nullptr;
  auto* p = static_cast<uint8_t*>(std::malloc(size_t(bytes)));
  if (!p) throw std::bad_alloc();
  return p;
}
}  // namespace

void TIEList::Clear() {
  std::free(fData);
  fData = nullptr;
  fCapacity = 0;
  fCount = 0;
  // Clearing also drops the change flags, whereas the edits below raise ielItems.
  fChanged = 0;
}

void TIEList::SetCount(int32_t Value) {
  if (Value < 0) Value = 0;
  if (Value > fCapacity) {
    // Doubling spares most appends a copy: capacity 8 asked for 9 becomes 16, asked for 40 becomes
    // 40. Items gained this way are uninitialised until the caller fills them, and shrinking keeps
    // the block.
    int32_t cap = int32_t(std::max<int64_t>(int64_t(fCapacity) * 2, Value));
    uint8_t* block = AllocItems(cap, fItemSize);
    if (fData && fCount > 0) std::memcpy(block, fData, size_t(std::min(fCount, Value)) * size_t(fItemSize));
    std::free(fData);
    fData = block;
    fCapacity = cap;
  }
  fCount = Value;
  fChanged |= ielItems;
}

int32_t TIEList::AddItem(const void* v) {
  // This may free the old block before v is copied, so v must not point into this list.
  SetCount(fCount + 1);
  if (fItemSize > 0) std::memcpy(GetItemPtr(fCount - 1), v, size_t(fItemSize));
  return fCount - 1;
}

void TIEList::InsertItem(int32_t idx, const void* v) {
  if (idx >= fCount) {
    AddItem(v);
    return;
  }
  if (idx < 0) idx = 0;
  // Rebuilds the block at its exact new size: X at index 1 of A B C copies A, then X, then B C.
  // Spare capacity is lost, so the next append allocates again.
  uint8_t* block = AllocItems(int64_t(fCount) + 1, fItemSize);
  size_t is = size_t(fItemSize);
  if (block) {
    std::memcpy(block, fData, size_t(idx) * is);
    std::memcpy(block + size_t(idx) * is, v, is);
    std::memcpy(block + size_t(idx + 1) * is, fData + size_t(idx) * is, size_t(fCount - idx) * is);
  }
  std::free(fData);
  fData = block;
  fCount = fCapacity = fCount + 1;
  fChanged |= ielItems;
}

void TIEList::Delete(int32_t idx) {
  if (idx < 0 || idx >= fCount) return;
  // Deleting the last remaining item asks for zero bytes and leaves a null block, the normal state
  // of an empty list.
  uint8_t* block = AllocItems(int64_t(fCount) - 1, fItemSize);
  size_t is = size_t(fItemSize);
  if (block) {
    std::memcpy(block, fData, size_t(idx) * is);
    std::memcpy(block + size_t(idx) * is, fData + size_t(idx + 1) * is, size_t(fCount - idx - 1) * is);
  }
  std::free(fData);
  fData = block;
  fCount = fCapacity = fCount - 1;
  fChanged |= ielItems;
}

int32_t TIEList::IndexOfItem(const void* v) const {
  // Items are compared byte by byte, so records that differ just in their padding do not match.
  for (int32_t i = 0; i < fCount; ++i)
    if (std::memcmp(GetItemPtr(i), v, size_t(fItemSize)) == 0) return i;
  return -1;
}

void TIEList::SetItemBytes(int32_t idx, const void* v) {
  if (idx < 0 || idx >= fCount) return;
  std::memcpy(GetItemPtr(idx), v, size_t(fItemSize));
  fChanged |= ielItems;
}

// Takes over the item size and change flags together with the items; the list keeps its own
// current-value callbacks.
void TIEList::Assign(const TIEList* Source) {
  if (!Source || Source == this) return;
  fCount = Source->fCount;
  fItemSize = Source->fItemSize;
  fChanged = Source->fChanged;
  std::free(fData);
  fData = AllocItems(fCount, fItemSize);
  if (fData) std::memcpy(fData, Source->fData, size_t(fCount) * size_t(fItemSize));
  fCapacity = fCount;
}

TIERecordList::TIERecordList(int32_t RecordSize) : TIEList(nullptr, nullptr) { fItemSize = std::max(RecordSize, 0); }

// ---------------------------------------------------------------------------------------
// TIEByteArray

TIEByteArray::TIEByteArray(int32_t InitBlockSize) : fRSize(std::max(InitBlockSize, 1)), fBlockSize(std::max(InitBlockSize, 1)) {
  Data = static_cast<uint8_t*>(std::malloc(size_t(fRSize)));
  if (!Data) throw std::bad_alloc();
}

TIEByteArray::~TIEByteArray() { std::free(Data); }

// Growth past the capacity adds one block of headroom, and shrinking reallocates when more than
// one block would lie idle. With a block of 100, size 101 gives capacity 201, and dropping to 60
// then cuts it to 160.
void TIEByteArray::SetSize(int32_t Value) {
  if (Value < 0) Value = 0;
  if (Value > fSize) {
    if (Value > fRSize) {
      int64_t rsize = int64_t(Value) + fBlockSize;
      if (rsize > INT32_MAX) throw std::bad_alloc();
      auto* p = static_cast<uint8_t*>(std::malloc(size_t(rsize)));
      if (!p) throw std::bad_alloc();
      std::memcpy(p, Data, size_t(fSize));
      std::free(Data);
      Data = p;
      fRSize = int32_t(rsize);
    }
  } else if (Value < fRSize - fBlockSize) {
    auto* p = static_cast<uint8_t*>(std::realloc(Data, size_t(Value) + size_t(fBlockSize)));
    if (!p) throw std::bad_alloc();
    Data = p;
    fRSize = Value + fBlockSize;
  }
  fSize = Value;
}

void TIEByteArray::AddByte(uint8_t v) {
  SetSize(fSize + 1);
  Data[fSize - 1] = v;
}

void TIEByteArray::Clear() {
  std::free(Data);
  // Null before the new allocation, so if that throws the destructor does not free the old block
  // twice.
  Data = nullptr;
  fSize = 0;
  fRSize = fBlockSize;
  Data = static_cast<uint8_t*>(std::malloc(size_t(fBlockSize)));
  if (!Data) throw std::bad_alloc();
}

int32_t TIEByteArray::AppendFromStream(TStream& Stream, int32_t Count) {
  // Refused before any allocation, leaving the array as it was: the new size plus one block must
  // fit 32 bits, and the new size must pass the image byte limit.
  if (Count <= 0 || int64_t(fSize) + Count > INT32_MAX - int64_t(fBlockSize) ||
      !IEImageBytesAllowed(int64_t(fSize) + Count))
    return 0;
  int32_t old = fSize;
  SetSize(old + Count);
  int32_t got = 0;
  // A stream may deliver less than asked, so reading goes on until Count is reached or a read
  // gives nothing.
  while (got < Count) {
    int32_t n = Stream.Read(Data + old + got, Count - got);
    if (n <= 0) break;
    got += n;
  }
  // Cuts off the unfilled tail: asked for 100 and given 60, the array grows by 60 and 60 is
  // returned.
  if (got < Count) SetSize(old + got);
  return got;
}
