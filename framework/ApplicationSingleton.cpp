#include "framework/ApplicationSingleton.h"

#include "platform/NamedMutex.h"

TApplicationSingletonWin::TApplicationSingletonWin(const std::string& Key) : FKey(Key) { Check(); }

TApplicationSingletonWin::~TApplicationSingletonWin() = default;

bool TApplicationSingletonWin::AmITheOnlyOne() { return Check(); }

bool TApplicationSingletonWin::Check() {
  // The own hold goes first, so that a last holder finds the name free.
  FMutex.reset();
  auto hold = std::make_unique<PlatformSync::TNamedMutexHold>(FKey);
  if (!hold->Valid()) return true;
  FMutex = std::move(hold);
  return !FMutex->OthersHold();
}
