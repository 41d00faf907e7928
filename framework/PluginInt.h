// Interfaces of the plug-in object list: plain objects registered with the instance
// handle of the module they belong to, so that other code can find the object of a class.
#pragma once

#include "framework/GenericInterfaceListInt.h"
#include "framework/InterfaceImp.h"

// Objects with their module handles, in registration order. The objects are not owned.
// An index outside 0..Count-1 raises EListError.
struct IHandleObjectList : virtual IInterface {
  PWK_INTERFACE(IInterface, "{68B2152C-4D6B-4C25-B7C7-201835E4708B}");
  virtual void AddObject(TObject* Obj, NativeUInt Handle) = 0;
  virtual void Delete(int Index) = 0;
  // Deletes the first record of Obj; nothing when absent.
  virtual void Remove(TObject* Obj) = 0;
  virtual int IndexOf(TObject* Obj) = 0;
  virtual int Count() = 0;
  // The record's object when Handle is 0 or the record's handle, else nil.
  virtual TObject* GetObject(int Index, NativeUInt Handle) = 0;
  virtual void SetObject(int Index, TObject* Obj, NativeUInt Handle) = 0;
};

// The process-wide plug-in object list, registered with the interface factory.
struct IObjectPlugins : virtual IInterface {
  PWK_INTERFACE(IInterface, "{44C8685D-0A02-479C-BD1B-21AF17D62E5D}");
  virtual IPtr<IHandleObjectList> Plugins() = 0;
};

// Objects that hand out a list of their properties (settings objects, trees).
struct IProperties : virtual IInterface {
  PWK_INTERFACE(IInterface, "{BF455BD7-F49E-427A-82A7-573D2A206B3C}");
  // Adds to List (a new empty list when nil) and returns it; Context is for descendants.
  virtual IPtr<IInterfaceList> GetPropertyList(const IPtr<IInterface>& Context, const IPtr<IInterfaceList>& List) = 0;
};
