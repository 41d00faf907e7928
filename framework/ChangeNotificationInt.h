// A reference-counted box around one plain value, for protocols that pass interfaces.
#pragma once

#include "framework/GenericInterfaceListInt.h"

// Every instantiation carries the same GUID: the receiver knows from the context which
// T it is given (Supports<IDataContainer<T>> checks the C++ type as well).
template <class T>
struct IDataContainer : virtual IInterface {
  PWK_INTERFACE(IInterface, "{1C55BE7D-CF4F-41B2-9972-21D33BF80C42}");
  virtual TValueOf<T> GetValue() = 0;
  virtual void SetValue(const TValueOf<T>& AValue) = 0;
};
