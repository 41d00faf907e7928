// Whether another holder of a name exists: the single-instance test.
//
// A TApplicationSingletonWin holds its name from construction to destruction, so other
// processes and other objects see it. AmITheOnlyOne drops the own hold, takes a new one
// and answers whether anyone else holds the name at that moment; the last holder of a
// name therefore answers True.
#pragma once

#include <memory>
#include <string>

#include "framework/InterfaceImp.h"

namespace PlatformSync {
class TNamedMutexHold;
}

struct IApplicationSingleton : virtual IInterface {
  PWK_INTERFACE(IInterface, "{A48A01EA-EF86-4320-9C38-D9F86241B0F4}");
  virtual bool AmITheOnlyOne() = 0;
};

class TApplicationSingletonWin : public TInterfacedObject, public IApplicationSingleton {
 public:
  // Takes the hold on Key at once.
  explicit TApplicationSingletonWin(const std::string& Key);
  ~TApplicationSingletonWin() override;
  PWK_QUERY_INTERFACES(TInterfacedObject, IApplicationSingleton)

  // True when no other holder of the name exists now. When the name cannot be held at
  // all (the lock file cannot be opened), the answer is True and no hold is kept.
  bool AmITheOnlyOne() override;

 private:
  bool Check();

  std::unique_ptr<PlatformSync::TNamedMutexHold> FMutex;
  std::string FKey;
};
