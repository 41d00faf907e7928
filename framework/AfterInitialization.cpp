#include "framework/AfterInitialization.h"

#include <mutex>

#include "framework/AfterInitializationImp.h"

namespace {

std::mutex gLock;
// A raw counted pointer: nothing runs at program exit; finalisation frees the list.
TAfterInitialization* gAfterInitialization = nullptr;

}  // namespace

IPtr<IAfterInitialization> GetAfterInitialization() {
  std::lock_guard<std::mutex> lock(gLock);
  if (!gAfterInitialization) {
    gAfterInitialization = New<TAfterInitialization>();
    gAfterInitialization->_AddRef();
  }
  return IPtr<IAfterInitialization>(gAfterInitialization);
}

void GetAfterInitialization(IPtr<IAfterInitialization>& List) { List = GetAfterInitialization(); }

void FinalizeAfterInitialization() {
  TAfterInitialization* old = nullptr;
  {
    std::lock_guard<std::mutex> lock(gLock);
    old = std::exchange(gAfterInitialization, nullptr);
  }
  if (!old) return;
  // Pending actions are freed unrun even when someone else still holds the list.
  old->ReleaseList();
  old->_Release();
}
