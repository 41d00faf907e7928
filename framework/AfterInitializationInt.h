// Deferred start-up actions: what a unit queues when it initialises before the services
// it needs exist, to be run later in passes (see AfterInitialization.h for the list).
#pragma once

#include <cstdint>
#include <functional>
#include <type_traits>

#include "framework/ChangeNotifierInt.h"
#include "framework/InterfaceImp.h"

// What a condition answers about its action.
enum class TCanFireResult : uint8_t {
  cfrYes = 0,     // run now
  cfrNotYet = 1,  // keep for a later pass
  cfrSkip = 2,    // drop without running
};
inline constexpr TCanFireResult cfrYes = TCanFireResult::cfrYes;
inline constexpr TCanFireResult cfrNotYet = TCanFireResult::cfrNotYet;
inline constexpr TCanFireResult cfrSkip = TCanFireResult::cfrSkip;

using TCanFireFunc = std::function<TCanFireResult()>;
using TProcPointer = void (*)();
using TProcRefPointer = std::function<void()>;

// A parameterless method bound to its object:
//   list->AddMethod(MakeMethodPointer<&TFoo::Start>(this));
struct TMethodPointer {
  void* Object = nullptr;
  void (*Code)(void* Object) = nullptr;

  explicit operator bool() const noexcept { return Code != nullptr; }
  void operator()() const { Code(Object); }
  friend bool operator==(const TMethodPointer&, const TMethodPointer&) = default;
};

template <auto M, class C>
TMethodPointer MakeMethodPointer(C* obj) {
  static_assert(std::is_invocable_v<decltype(M), C*>, "a deferred method takes no parameters");
  return TMethodPointer{static_cast<void*>(obj), [](void* o) { (static_cast<C*>(o)->*M)(); }};
}

struct IAfterInitialization1 : virtual IInterface {
  PWK_INTERFACE(IInterface, "{8AA76329-21EE-4A45-A854-42644B7033BD}");
  // Runs the queued actions in passes, then notifies OnAfterRun; with FreeList the
  // actions still pending are freed unrun. Nothing at all when nothing was ever queued
  // (or the list was freed).
  virtual void RunList(bool FreeList) = 0;
  virtual void AddProcedure(TProcPointer Proc) = 0;
  // Notified (nil event data, nil sender) after every RunList that found a list.
  virtual IPtr<IChangeNotifier> OnAfterRun() = 0;
};

struct IAfterInitialization2 : virtual IAfterInitialization1 {
  PWK_INTERFACE(IAfterInitialization1, "{EA0523AF-660A-4C0F-9C2C-BA555B54838F}");
  virtual void AddAnonymousProcedure(const TProcRefPointer& Proc) = 0;
};

struct IAfterInitialization : virtual IAfterInitialization2 {
  PWK_INTERFACE(IAfterInitialization2, "{AE018AF8-096E-4C45-98AA-8B52BCD760E3}");
  using IAfterInitialization2::AddAnonymousProcedure;
  // Proc runs in the first pass in which Condition answers cfrYes; cfrSkip drops it.
  virtual void AddAnonymousProcedure(const TCanFireFunc& Condition, const TProcRefPointer& Proc) = 0;
};
