// The reference-counted string list that crosses component borders (file lists, resource
// lists, search results).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "framework/Classes.h"
#include "framework/InterfaceImp.h"

struct IStringList;

// Orders the strings at two indexes of the list: negative, 0 or positive.
using TIStringListSortCompare = std::function<int(IStringList* List, int32_t Index1, int32_t Index2)>;

// Indexes are 0-based; an invalid one raises EStringListError "Listenindex außerhalb des
// gültigen Bereichs (%d)". Each entry carries a pointer the list does not own.
struct IStringList : virtual IInterface {
  PWK_INTERFACE(IInterface, "{131E55A3-F3D0-44A6-86BE-24CD59A505C7}");
  virtual void Clear() = 0;
  virtual int32_t AddData(const std::string& S, void* AData) = 0;
  // Appends (unsorted) or inserts at the sorted position; see TStringList::Add for
  // duplicates.
  virtual int32_t Add(const std::string& S) = 0;
  // Appends every string of List in order (without the pointers).
  virtual void Add(IStringList* List) = 0;
  virtual void Delete(int32_t Index) = 0;
  virtual int32_t IndexOf(const std::string& S) = 0;
  // Refused on a sorted list: EStringListError "Operation für sortierte Listen nicht zulässig".
  virtual void Insert(int32_t Index, const std::string& S) = 0;
  virtual void InsertData(int32_t Index, const std::string& S, void* AData) = 0;
  virtual std::string Get(int32_t Index) = 0;
  virtual void Put(int32_t Index, const std::string& S) = 0;
  virtual int32_t GetCount() = 0;
  virtual void* GetData(int32_t Index) = 0;
  virtual void PutData(int32_t Index, void* AData) = 0;
  virtual void Exchange(int32_t Index1, int32_t Index2) = 0;
  virtual void CustomSort(TIStringListSortCompare Compare) = 0;
  virtual void Sort() = 0;
  virtual bool Find(const std::string& S, int32_t& Index) = 0;
  virtual bool GetSorted() = 0;
  virtual void SetSorted(bool Value) = 0;
  virtual bool GetCaseSensitive() = 0;
  virtual void SetCaseSensitive(bool Value) = 0;
  virtual TDuplicates GetDuplicates() = 0;
  virtual void SetDuplicates(TDuplicates Value) = 0;
  // Clears the list and adds one entry per line.
  virtual void SetText(const std::string& Text) = 0;
  // Every entry followed by CR LF.
  virtual std::string GetText() = 0;
};
