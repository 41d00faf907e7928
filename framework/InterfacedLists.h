// The interfaced lists: the string list as IStringList, the reference-counted pointer list
// and the GUID list built on it. All of them live by their reference count (made with
// New<T>); freeing one with Free() while references remain raises "Interface wird noch
// referenziert! " with the count and the class name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Classes.h"
#include "framework/GUIDListInt.h"
#include "framework/InterfaceImp.h"
#include "framework/StringListInt.h"

// The plain string list with a reference count and the IStringList face.
class TInterfacedStringList : public TRefCountedObject<TStringList>, public virtual IStringList {
 public:
  TInterfacedStringList() = default;
  // The strings of the source in order, without their pointers; unsorted.
  explicit TInterfacedStringList(const TStrings& CopyFromStrings);
  // A new list (count 0, like New<T>) with one entry per line of the text.
  static TInterfacedStringList* CreateFromText(std::string_view CopyFromText);

  PWK_QUERY_INTERFACES(TRefCountedObject<TStringList>, IStringList)

  void Clear() override { TStringList::Clear(); }
  virtual int32_t AddData(const std::string& S, void* AData) override { return TStringList::AddObject(S, AData); }
  int32_t Add(const std::string& S) override { return TStringList::Add(S); }
  void Add(IStringList* List) override;
  void Delete(int32_t Index) override { TStringList::Delete(Index); }
  int32_t IndexOf(const std::string& S) override { return TStringList::IndexOf(S); }
  void Insert(int32_t Index, const std::string& S) override { TStringList::Insert(Index, S); }
  virtual void InsertData(int32_t Index, const std::string& S, void* AData) override {
    TStringList::InsertObject(Index, S, AData);
  }
  std::string Get(int32_t Index) override { return TStringList::Get(Index); }
  void Put(int32_t Index, const std::string& S) override { TStringList::Put(Index, S); }
  int32_t GetCount() override { return TStringList::GetCount(); }
  void* GetData(int32_t Index) override { return TStringList::GetObject(Index); }
  void PutData(int32_t Index, void* AData) override { TStringList::PutObject(Index, AData); }
  void Exchange(int32_t Index1, int32_t Index2) override { TStringList::Exchange(Index1, Index2); }
  // Keeps Compare and sorts with it, handing it this list as IStringList.
  virtual void CustomSort(TIStringListSortCompare Compare) override;
  void Sort() override { TStringList::Sort(); }
  bool Find(const std::string& S, int32_t& Index) override { return TStringList::Find(S, Index); }
  bool GetSorted() override { return TStringList::GetSorted(); }
  void SetSorted(bool Value) override { TStringList::SetSorted(Value); }
  bool GetCaseSensitive() override { return TStringList::GetCaseSensitive(); }
  void SetCaseSensitive(bool Value) override { TStringList::SetCaseSensitive(Value); }
  TDuplicates GetDuplicates() override { return TStringList::GetDuplicates(); }
  void SetDuplicates(TDuplicates Value) override { TStringList::SetDuplicates(Value); }
  void SetText(const std::string& Text) override { TStringList::SetText(Text); }
  std::string GetText() override { return TStringList::GetText(); }

  TIStringListSortCompare CustomSortProc;
};

enum class TListNotification : uint8_t { lnAdded, lnExtracted, lnDeleted };

// A reference-counted list of untyped pointers. Descendants that own what the pointers
// point to release it in Notify (lnDeleted), and clear themselves in their destructor.
// Indexes are 0-based; an invalid one raises EListError "Listenindex außerhalb des
// gültigen Bereichs (%d)".
class TInterfacedPtrList : public TInterfaceImp {
 public:
  int32_t Count() const { return int32_t(FList.size()); }
  void* Items(int32_t Index) const;
  void SetItems(int32_t Index, void* Item);
  int32_t Add(void* Item);
  // Index in 0..Count.
  void Insert(int32_t Index, void* Item);
  void Delete(int32_t Index);
  // Takes the first occurrence out without deleting what it points to; nullptr when absent.
  void* Extract(void* Item);
  void Clear();
  void Exchange(int32_t Index1, int32_t Index2);
  int32_t IndexOf(const void* Item) const;

 protected:
  virtual void Notify(void* /*Ptr*/, TListNotification /*Action*/) {}
  void CheckIndex(int32_t Index) const;
  [[noreturn]] void IndexError(int32_t Index) const;

 private:
  std::vector<void*> FList;
};

// A pointer list whose elements can be compared by index, and sorted so.
class TInterfacedListEx : public TInterfacedPtrList {
 public:
  virtual int Compare(int32_t Index1, int32_t Index2) = 0;
  // An unstable sort by Compare.
  void Sort();
};

// A list of GUID copies owned by the list, with its own duplicate policy (dupAccept by
// default). GUIDs are compared with CompareGUIDs (GUIDTools.h).
class TGUIDList : public TInterfacedListEx, public virtual IGUIDList {
 public:
  TGUIDList() = default;
  ~TGUIDList() override;
  PWK_QUERY_INTERFACES(TInterfacedListEx, IGUIDList)

  void Clear() override { TInterfacedPtrList::Clear(); }
  int32_t Add(const TGUID& Value) override;
  void Delete(int32_t Index) override { TInterfacedPtrList::Delete(Index); }
  int32_t IndexOf(const TGUID& G) override;
  void Insert(int32_t Index, const TGUID& Value) override;
  int32_t Count() override { return TInterfacedPtrList::Count(); }
  TIDuplicates GetDuplicates() override { return FDuplicates; }
  // Existing elements are not checked.
  void SetDuplicates(TIDuplicates Value) override { FDuplicates = Value; }
  TGUID Get(int32_t Index) override;
  void Put(int32_t Index, const TGUID& Value) override;
  int Compare(int32_t Index1, int32_t Index2) override;

 protected:
  void Notify(void* Ptr, TListNotification Action) override;

 private:
  // True when Value may be added; false for an ignored duplicate; raises for dupError.
  bool CheckDuplicate(const TGUID& Value, int32_t& Existing);
  TIDuplicates FDuplicates = dupAccept;
};

// Registered with the interface factory under IGUIDList: a new, empty TGUIDList.
class TIGUIDListCreator : public TInterfacedObject, public ICreator {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, ICreator)
  IPtr<IInterface> CreateInterface() override;
};
