// Change notifiers: multicast notification with three kinds of listener.
//
//  - TMethodNotifyCallBack: a method of an object, pointer event data and pointer user data;
//  - TMethodNotifyCallBackIntf: a method of an object, interface event data and user data;
//  - TProcNotifyCallBack: a function object (lambda), interface event data and user data.
//
// A method is bound with MakeMethod:
//   notifier->AddChangeNotifier(MakeMethod<&TFoo::OnChange>(this), nullptr);
//   notifier->RemoveChangeNotifier(MakeMethod<&TFoo::OnChange>(this));
// where OnChange is
//   void OnChange(const IPtr<IInterface>& Sender, void* EventData, void* UserData);       or
//   void OnChange(const IPtr<IInterface>& Sender, const IPtr<IInterface>& EventData,
//                 const IPtr<IInterface>& UserData);
// Two methods are the same listener when both code and object are equal (and the code is
// set); function objects are never the same, so adding one twice registers it twice.
#pragma once

#include <functional>
#include <type_traits>

#include "framework/InterfaceImp.h"

struct TMethodNotifyCallBack {
  using TCode = void (*)(void* Object, const IPtr<IInterface>& Sender, void* EventData, void* UserData);
  void* Object = nullptr;
  TCode Code = nullptr;

  explicit operator bool() const noexcept { return Code != nullptr; }
  void operator()(const IPtr<IInterface>& Sender, void* EventData, void* UserData) const {
    Code(Object, Sender, EventData, UserData);
  }
  friend bool operator==(const TMethodNotifyCallBack&, const TMethodNotifyCallBack&) = default;
};

struct TMethodNotifyCallBackIntf {
  using TCode = void (*)(void* Object, const IPtr<IInterface>& Sender, const IPtr<IInterface>& EventData,
                         const IPtr<IInterface>& UserData);
  void* Object = nullptr;
  TCode Code = nullptr;

  explicit operator bool() const noexcept { return Code != nullptr; }
  void operator()(const IPtr<IInterface>& Sender, const IPtr<IInterface>& EventData,
                  const IPtr<IInterface>& UserData) const {
    Code(Object, Sender, EventData, UserData);
  }
  friend bool operator==(const TMethodNotifyCallBackIntf&, const TMethodNotifyCallBackIntf&) = default;
};

using TProcNotifyCallBack =
    std::function<void(const IPtr<IInterface>& Sender, const IPtr<IInterface>& EventData, const IPtr<IInterface>& UserData)>;

namespace notifier_detail {
template <auto M, class C>
void CallPointerMethod(void* obj, const IPtr<IInterface>& sender, void* eventData, void* userData) {
  (static_cast<C*>(obj)->*M)(sender, eventData, userData);
}
template <auto M, class C>
void CallIntfMethod(void* obj, const IPtr<IInterface>& sender, const IPtr<IInterface>& eventData,
                    const IPtr<IInterface>& userData) {
  (static_cast<C*>(obj)->*M)(sender, eventData, userData);
}
}  // namespace notifier_detail

// Binds the member function M to obj. The result is a TMethodNotifyCallBack or a
// TMethodNotifyCallBackIntf, chosen by M's parameters. One binding of one method to one
// object always yields an equal callback, so it can be removed again the same way.
template <auto M, class C>
auto MakeMethod(C* obj) {
  using MT = decltype(M);
  static_assert(std::is_member_function_pointer_v<MT>, "MakeMethod binds a member function");
  if constexpr (std::is_invocable_v<MT, C*, const IPtr<IInterface>&, void*, void*>) {
    return TMethodNotifyCallBack{static_cast<void*>(obj), &notifier_detail::CallPointerMethod<M, C>};
  } else {
    static_assert(std::is_invocable_v<MT, C*, const IPtr<IInterface>&, const IPtr<IInterface>&,
                                      const IPtr<IInterface>&>,
                  "a notify method takes (Sender, EventData, UserData)");
    return TMethodNotifyCallBackIntf{static_cast<void*>(obj), &notifier_detail::CallIntfMethod<M, C>};
  }
}

struct IChangeNotifier : virtual IInterface {
  PWK_INTERFACE(IInterface, "{5E15835D-DD00-4C77-B65E-7FCA6E98C2F7}");
  // Registers the method, or gives the method already registered the new user data.
  virtual void AddChangeNotifier(const TMethodNotifyCallBack& NotifyCallBack, void* UserData) = 0;
  // Nothing happens for a method that is not registered.
  virtual void RemoveChangeNotifier(const TMethodNotifyCallBack& NotifyCallBack) = 0;
  virtual void ClearCallbacks() = 0;
  // Calls every listener in registration order; a listener's exception is discarded and
  // the next one runs.
  virtual void Notify(void* EventData, const IPtr<IInterface>& Sender) = 0;
};

struct IChangeNotifierIntf : virtual IChangeNotifier {
  PWK_INTERFACE(IChangeNotifier, "{4658BD7D-8CE7-4DFF-BEBD-512F99FB9680}");
  using IChangeNotifier::AddChangeNotifier;
  using IChangeNotifier::Notify;
  using IChangeNotifier::RemoveChangeNotifier;

  virtual void AddChangeNotifier(const TMethodNotifyCallBackIntf& NotifyCallBack, const IPtr<IInterface>& UserData) = 0;
  // Function objects have no remove form: ClearCallbacks or the notifier's end removes them.
  virtual void AddChangeNotifier(const TProcNotifyCallBack& NotifyCallBack, const IPtr<IInterface>& UserData) = 0;
  virtual void RemoveChangeNotifier(const TMethodNotifyCallBackIntf& NotifyCallBack) = 0;
  virtual void Notify(const IPtr<IInterface>& EventData, const IPtr<IInterface>& Sender) = 0;

  // A raw interface pointer is interface event data, not pointer event data.
  template <class I, std::enable_if_t<std::is_base_of_v<IInterface, I>, int> = 0>
  void Notify(I* EventData, const IPtr<IInterface>& Sender) {
    Notify(IPtr<IInterface>(ToIInterface(EventData)), Sender);
  }
};
