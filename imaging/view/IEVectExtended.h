// The registry of extended-object classes: an application registers each class derived from
// TIEExtendedObject under a name, object streams store that name in front of the object's
// own data, and loading creates an instance by name again. Lookups take the first entry in
// the order of registration; names compare exactly (letter case counts).
#pragma once

#include <memory>
#include <string>
#include <typeinfo>

#include "imaging/view/ievect.h"

// Adds (Name, class) at the end of the registry. Create builds an instance with the base
// construction only; derived classes set themselves up in Initialize. The library must be
// started (the registry lives from its start-up to its shut-down); otherwise nothing is
// added and the result is False.
bool RegisterExtendedObjectClass(const std::string& Name, TIEExtendedObject* (*Create)(), const std::type_info& Class);
template <class T>
bool RegisterExtendedObjectClass(const std::string& Name) {
  return RegisterExtendedObjectClass(Name, [] { return static_cast<TIEExtendedObject*>(new T()); }, typeid(T));
}

// A new instance of the first class registered under Name (not yet initialised); null when
// none is.
std::unique_ptr<TIEExtendedObject> FindExtendedObjectClass(const std::string& Name);
// The name of the first entry whose class is the instance's own; empty when none.
std::string GetExtendedObjectClassName(const TIEExtendedObject* Instance);
