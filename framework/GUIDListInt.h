// The reference-counted list of GUIDs (editor pages of a property object, variable
// categories).
#pragma once

#include <cstdint>

#include "framework/Classes.h"
#include "framework/Guid.h"
#include "framework/InterfaceImp.h"

// The GUID list's duplicate policy: the same values as the string list's.
using TIDuplicates = TDuplicates;

// Indexes are 0-based; an invalid one raises EListError "Listenindex außerhalb des
// gültigen Bereichs (%d)".
struct IGUIDList : virtual IInterface {
  PWK_INTERFACE(IInterface, "{C5E6105D-20E1-4BEA-AAD5-138AB2BBBA21}");
  virtual void Clear() = 0;
  // Appends a copy and answers its index; with dupIgnore an existing equal GUID answers
  // its index instead, with dupError it raises EListError "Duplikate in Liste nicht erlaubt".
  virtual int32_t Add(const TGUID& Value) = 0;
  virtual void Delete(int32_t Index) = 0;
  // The first index of an equal GUID, else -1.
  virtual int32_t IndexOf(const TGUID& G) = 0;
  // Index in 0..Count; the duplicate check of Add (dupIgnore inserts nothing).
  virtual void Insert(int32_t Index, const TGUID& Value) = 0;
  virtual int32_t Count() = 0;
  virtual TIDuplicates GetDuplicates() = 0;
  virtual void SetDuplicates(TIDuplicates Value) = 0;
  virtual TGUID Get(int32_t Index) = 0;
  // Overwrites in place, without a duplicate check.
  virtual void Put(int32_t Index, const TGUID& Value) = 0;
};
