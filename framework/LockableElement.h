// Lockable elements: a critical section paired with the object it guards. Lock enters
// the section and hands out the object, Unlock leaves it; TAutoLock unlocks when its last
// copy goes out of scope.
//
//   TLockableObject<TFooList> guarded(new TFooList(), true);   // owns the list
//   {
//     TAutoLock<TFooList> lock = guarded.AutoLock();
//     TFooList* list = lock.Lock();
//     ...
//   }                                                           // unlocked here
//
// The section is re-entrant for the thread that holds it; each Lock needs one Unlock.
#pragma once

#include <mutex>

#include "framework/InterfaceImp.h"

template <class T>
struct ISimpleLockable : virtual IInterface {
  PWK_INTERFACE_NOGUID(IInterface);
  virtual T* Lock() = 0;
  virtual void Unlock() = 0;
};

template <class T>
class TAutoLock;

template <class T>
struct ILockable : virtual ISimpleLockable<T> {
  PWK_INTERFACE_NOGUID(ISimpleLockable<T>);
  // Replaces the guarded element under the lock (the old one is not freed).
  virtual void Assign(T* AElementToLock) = 0;
  virtual TAutoLock<T> AutoLock() = 0;
};

// Serves one lockable and remembers whether it locked it, so that it unlocks at most
// once and, when it dies locked, unlocks then.
template <class T>
class TLockWatcher : public TInterfacedObject, public ISimpleLockable<T> {
 public:
  explicit TLockWatcher(IPtr<ISimpleLockable<T>> ALockable) : FLockable(std::move(ALockable)) {}
  ~TLockWatcher() override { Unlock(); }

  PWK_QUERY_INTERFACES(TInterfacedObject, ISimpleLockable<T>)

  T* Lock() override {
    T* element = FLockable->Lock();
    FIsLocked = true;
    return element;
  }
  void Unlock() override {
    if (!FIsLocked) return;
    FIsLocked = false;
    FLockable->Unlock();
  }

 private:
  IPtr<ISimpleLockable<T>> FLockable;
  bool FIsLocked = false;
};

// A scoped lock: copies share one watcher, and dropping the last copy unlocks if still
// locked. Use it on one thread.
template <class T>
class TAutoLock {
 public:
  TAutoLock() = default;
  explicit TAutoLock(ISimpleLockable<T>* ALockable)
      : FLiveTime(ALockable ? IPtr<ISimpleLockable<T>>(New<TLockWatcher<T>>(IPtr<ISimpleLockable<T>>(ALockable)))
                            : nullptr) {}

  T* Lock() { return FLiveTime ? FLiveTime->Lock() : nullptr; }
  void Unlock() {
    if (FLiveTime) FLiveTime->Unlock();
  }

 private:
  IPtr<ISimpleLockable<T>> FLiveTime;
};

// The critical section with the element it guards (not owned).
template <class T>
class TLockable : public TSwitchableReference, public ILockable<T> {
 public:
  explicit TLockable(T* AElementToLock = nullptr) : FLockedElement(AElementToLock) {}

  PWK_QUERY_INTERFACES(TSwitchableReference, ILockable<T>)

  T* Lock() override {
    FLock.lock();
    return FLockedElement;
  }
  void Unlock() override { FLock.unlock(); }
  void Assign(T* AElementToLock) override {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    FLockedElement = AElementToLock;
  }
  TAutoLock<T> AutoLock() override { return TAutoLock<T>(this); }
  // Switches to interface life and answers the lockable face.
  IPtr<ILockable<T>> ActAsLockable() {
    IPtr<IInterface> keep = ActAsInterface();
    return IPtr<ILockable<T>>(this);
  }

 protected:
  std::recursive_mutex FLock;
  T* FLockedElement;
};

// A lockable that may own its element and then deletes it with itself.
template <class T>
class TLockableObject : public TLockable<T> {
 public:
  TLockableObject(T* AElementToLock, bool AOwnsObject) : TLockable<T>(AElementToLock), FOwnsObject(AOwnsObject) {}
  ~TLockableObject() override {
    if (FOwnsObject) delete this->FLockedElement;
  }

  bool OwnsObject() const { return FOwnsObject; }
  void SetOwnsObject(bool Value) { FOwnsObject = Value; }

 private:
  bool FOwnsObject;
};
