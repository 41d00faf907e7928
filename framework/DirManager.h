// The process-wide table of named folders.
//
// Start-up registers the program's folders by identifier ("HomeDir", "DataDir",
// "APP_BITMAPFX", ...); presets, localizers and package mounting read them. An entry
// belongs to one module instance handle, or to every caller when its handle is 0; a
// lookup prefers the caller's own entry and falls back to the handle-0 entry.
//
//   IPtr<IDirManager> dirs;
//   GetInterfaceFactory()->CreateInterface(dirs, HInstance);
//   std::string presets = dirs->GetDir("APP_BITMAPFX", HInstance);   // ends in '/'
#pragma once

#include <shared_mutex>
#include <string>
#include <vector>

#include "framework/InterfaceImp.h"

struct IDirManager : virtual IInterface {
  PWK_INTERFACE(IInterface, "{2868376B-C9B3-4323-8AB5-F8143BC5F898}");
  // The folder of the identifier (letter case ignored) for Handle, else the one for
  // every caller; '' when neither is registered.
  virtual std::string GetDir(const std::string& Identifier, NativeUInt Handle) = 0;
  // Registers or replaces the entry of exactly this identifier and handle; an empty Dir
  // removes it. A non-empty folder is stored with a trailing delimiter.
  virtual void SetDir(const std::string& Identifier, const std::string& Dir, NativeUInt Handle) = 0;
};

class TDirManager : public TInterfacedObject, public IDirManager {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, IDirManager)

  std::string GetDir(const std::string& Identifier, NativeUInt Handle) override;
  void SetDir(const std::string& Identifier, const std::string& Dir, NativeUInt Handle) override;

  // The folder text as it is stored: '' stays '', anything else gets a trailing '/'
  // unless it ends in a delimiter already (folders and virtual folders alike use '/').
  static std::string NormalizeDir(const std::string& Dir);

 private:
  struct TEntry {
    std::string Identifier;  // upper-cased
    NativeUInt Handle = 0;
    std::string Dir;
  };
  // The entry of Identifier (already upper-cased) for Handle; without ExactOnly the
  // last handle-0 entry stands in for a missing one. -1 when there is none.
  int FindEntry(const std::string& Identifier, NativeUInt Handle, bool ExactOnly) const;

  // Filled at start-up and read afterwards; the lock only keeps a late SetDir from
  // tearing a concurrent read.
  mutable std::shared_mutex FLock;
  std::vector<TEntry> FEntries;
};
