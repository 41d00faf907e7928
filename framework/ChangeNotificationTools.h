// TDataContainer<T>: a reference-counted box around one plain value.
#pragma once

#include <utility>

#include "framework/ChangeNotificationInt.h"

template <class T>
class TDataContainer : public TInterfacedObject, public IDataContainer<T> {
 public:
  TDataContainer() = default;
  // Takes the value by copy and moves it in, so a temporary costs no second copy.
  explicit TDataContainer(TValueOf<T> AValue) : FValue(std::move(AValue)) {}

  PWK_QUERY_INTERFACES(TInterfacedObject, IDataContainer<T>)

  TValueOf<T> GetValue() override { return FValue; }
  void SetValue(const TValueOf<T>& AValue) override { FValue = AValue; }

 protected:
  // Value-initialized, so a default-made box of a pointer holds nullptr instead of an
  // indeterminate value.
  TValueOf<T> FValue{};
};
