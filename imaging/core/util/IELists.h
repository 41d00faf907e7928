// Small containers the processing kernels and codecs share: a hash set and map of integer
// keys with a fixed table, a list of fixed-size records stored by value in one block, and
// a growable byte buffer with a fixed growth step. None locks.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "framework/Classes.h"

// A chain item of a slot that holds more than one key; the table owns it.
class THash1Item {
 public:
  int32_t key = 0;
  THash1Item* nextitem = nullptr;
  int32_t value = 0;
};

// Integer keys in 2^Hbits slots; a slot holds one key inline and chains the others. The
// slot is the key's low Hbits bits (callers pass well-spread keys). Keys are never removed.
class THash1 {
 public:
  explicit THash1(int32_t Hbits);
  ~THash1();
  THash1(const THash1&) = delete;
  THash1& operator=(const THash1&) = delete;

  // Adds the key: false when it is present. The location (slot, item) addresses the new
  // entry's value; item is null for a key held inline.
  bool Insert2(int32_t kk, int32_t& slot, THash1Item*& item);
  bool Insert(int32_t kk);
  bool KeyPresent(int32_t kk) const;
  void SetValue(int32_t slot, THash1Item* item, int32_t Value);
  int32_t GetValue(int32_t slot, THash1Item* item) const;

  // Every entry: slots ascending, a chain in its order.
  bool IterateBegin();
  bool IterateNext();
  int32_t IterateGetValue() const;
  int32_t Hbits() const { return fHbits; }

  int32_t nkeys = 0;

 private:
  int32_t fHbits;
  int32_t fHdim;
  std::vector<intptr_t> fMainKeys;      // the inline key, or the chain head
  std::vector<uint8_t> fMainKeysUse;    // 0 empty, 1 inline key, 2 chain
  std::vector<int32_t> fMainKeysValue;  // the value of an inline key
  int32_t fIteratePtr1 = -1;
  THash1Item* fIteratePtr2 = nullptr;
};

enum TIEListChange : uint8_t { ielItems = 1, ielRange = 2, ielCurrentValue = 4 };
using TIEListChanges = uint8_t;  // a set of TIEListChange bits
using TIEListCurrentValueEvent = std::function<void(TObject* Sender, void* Value)>;

// Items of fItemSize bytes back to back in one block.
class TIEList : public TObject {
 public:
  TIEList(TIEListCurrentValueEvent OnGetCurrentValue, TIEListCurrentValueEvent OnSetCurrentValue);
  ~TIEList() override;

  int32_t Count() const { return fCount; }
  virtual void SetCount(int32_t Value);
  virtual void Delete(int32_t idx);
  virtual void Clear();
  virtual void Assign(const TIEList* Source);

  TIEListChanges Changed() const { return fChanged; }
  void SetChanged(TIEListChanges Value) { fChanged = Value; }
  int32_t ItemSize() const { return fItemSize; }
  int32_t Capacity() const { return fCapacity; }

 protected:
  int32_t AddItem(const void* v);
  void InsertItem(int32_t idx, const void* v);
  int32_t IndexOfItem(const void* v) const;
  void* GetItemPtr(int32_t idx) const { return fData + int64_t(idx) * fItemSize; }
  void SetItemBytes(int32_t idx, const void* v);

  int32_t fCapacity = 0;
  int32_t fCount = 0;
  TIEListCurrentValueEvent fOnGetCurrentValue;
  TIEListCurrentValueEvent fOnSetCurrentValue;
  int32_t fItemSize = 0;
  uint8_t* fData = nullptr;
  TIEListChanges fChanged = 0;
};

// A TIEList of records of the size given to CreateList.
class TIERecordList : public TIEList {
 public:
  explicit TIERecordList(int32_t RecordSize);
  static TIERecordList* CreateList(int32_t RecordSize) { return new TIERecordList(RecordSize); }

  int32_t Add(const void* v) { return AddItem(v); }
  void Insert(int32_t idx, const void* v) { InsertItem(idx, v); }
  int32_t IndexOf(const void* v) const { return IndexOfItem(v); }
  // The item's address inside the block; no bounds check; valid until the next change of
  // the count.
  void* GetItem(int32_t idx) const { return GetItemPtr(idx); }
  void SetItem(int32_t idx, const void* v) { SetItemBytes(idx, v); }
};

// A byte buffer that grows by a fixed block.
class TIEByteArray {
 public:
  explicit TIEByteArray(int32_t InitBlockSize);
  ~TIEByteArray();
  TIEByteArray(const TIEByteArray&) = delete;
  TIEByteArray& operator=(const TIEByteArray&) = delete;

  int32_t Size() const { return fSize; }
  void SetSize(int32_t Value);
  int32_t BlockSize() const { return fBlockSize; }
  void SetBlockSize(int32_t Value) { fBlockSize = Value; }
  // Bytes allocated.
  int32_t Allocated() const { return fRSize; }
  void AddByte(uint8_t v);
  void Clear();
  // Reads up to Count bytes onto the end; returns how many arrived. A count beyond the
  // process-wide image byte limit reads nothing.
  int32_t AppendFromStream(TStream& Stream, int32_t Count);

  uint8_t* Data = nullptr;

 private:
  int32_t fSize = 0;
  int32_t fRSize = 0;
  int32_t fBlockSize = 0;
};
