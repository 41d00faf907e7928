// The generic multicast event: any number of callbacks, each registered with user data,
// called in registration order on every notification.
#pragma once

#include "framework/InterfaceImp.h"

// One registered callback and the user data it was registered with.
template <class T>
struct IEventItem : virtual IInterface {
  PWK_INTERFACE_NOGUID(IInterface);
  virtual T GetCallback() = 0;
  virtual void SetCallback(const T& Value) = 0;
  virtual IPtr<IInterface> GetUserData() = 0;
  virtual void SetUserData(const IPtr<IInterface>& Value) = 0;
};

// What one notification carries: the sender, and the item whose callback runs now.
template <class T>
struct IEventData : virtual IInterface {
  PWK_INTERFACE_NOGUID(IInterface);
  virtual IPtr<IEventItem<T>> GetItem() = 0;
  virtual void SetItem(const IPtr<IEventItem<T>>& Value) = 0;
  virtual IPtr<IInterface> GetSender() = 0;
  virtual void SetSender(const IPtr<IInterface>& Value) = 0;
  virtual IPtr<IEventData<T>> Clone() = 0;
};

template <class T>
struct IMulticastEvent : virtual IInterface {
  PWK_INTERFACE(IInterface, "{EA6116DE-C6B9-4B6D-ACA4-C5C247CCFBB3}");
  // Registers CallBack, or, when an equal callback is registered already, gives that
  // one the new user data (it keeps its place). Answers the item.
  virtual IPtr<IEventItem<T>> AddCallback(const T& CallBack, const IPtr<IInterface>& UserData) = 0;
  // Removes the first item whose callback equals CallBack; nothing when none does.
  virtual void RemoveCallback(const T& CallBack) = 0;
  // Removes that very item.
  virtual void RemoveCallback(const IPtr<IEventItem<T>>& EventItem) = 0;
  virtual void ClearCallbacks() = 0;
};
