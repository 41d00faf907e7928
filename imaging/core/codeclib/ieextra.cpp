/*
 * Keeps one codec root for the whole program behind a mutex: the first request makes it, later
 * requests share it, and unloading drops it. Disabling also stops it being made again.
 */
#include "imaging/core/codeclib/ieextra.h"

#include <mutex>

namespace {

std::mutex& BindingLock() {
  static std::mutex m;
  return m;
}
IPtr<TIELib>& Root() {
  static IPtr<TIELib> root;
  return root;
}
bool gEnabled = true;

void LoadIELib() {
  std::lock_guard<std::mutex> g(BindingLock());
  if (Root() || !gEnabled) return;
  Root() = Make<TIELib>();
}

}  // namespace

void GetIELib(IPtr<TIELib>& Lib) {
  LoadIELib();
  std::lock_guard<std::mutex> g(BindingLock());
  Lib = Root();
}

bool IsIELibAvailable() {
  LoadIELib();
  std::lock_guard<std::mutex> g(BindingLock());
  return bool(Root());
}

void UnloadIELib() {
  std::lock_guard<std::mutex> g(BindingLock());
  Root() = nullptr;
}

void GetIEExtraLibrary(IPtr<IInterface>& Lib) { Lib = nullptr; }

void UnloadIEExtraLibrary() {}

void IESetIELibEnabled(bool Enabled) {
  {
    std::lock_guard<std::mutex> g(BindingLock());
    gEnabled = Enabled;
  }
  // Called after the inner block has released the lock, because UnloadIELib takes the same
  // non-recursive mutex.
  if (!Enabled) UnloadIELib();
}
