#include "imaging/view/IEVectExtended.h"

#include <mutex>

#include "imaging/core/startup/IEUIUnits.h"

namespace {
// Registration may come from any thread of the application; the list itself is created and
// freed by the library's start-up and shut-down.
std::mutex& RegistryLock() {
  static std::mutex m;
  return m;
}
}  // namespace

bool RegisterExtendedObjectClass(const std::string& Name, TIEExtendedObject* (*Create)(), const std::type_info& Class) {
  std::lock_guard<std::mutex> lock(RegistryLock());
  std::vector<TIEVectClassEntry>* list = IEVectClassList();
  if (!list || !Create) return false;
  list->push_back(TIEVectClassEntry{Name, Create, &Class});
  return true;
}

std::unique_ptr<TIEExtendedObject> FindExtendedObjectClass(const std::string& Name) {
  std::lock_guard<std::mutex> lock(RegistryLock());
  if (std::vector<TIEVectClassEntry>* list = IEVectClassList())
    for (const TIEVectClassEntry& e : *list)
      if (e.Name == Name) return std::unique_ptr<TIEExtendedObject>(e.Create());
  return nullptr;
}

std::string GetExtendedObjectClassName(const TIEExtendedObject* Instance) {
  if (!Instance) return {};
  std::lock_guard<std::mutex> lock(RegistryLock());
  if (std::vector<TIEVectClassEntry>* list = IEVectClassList())
    for (const TIEVectClassEntry& e : *list)
      if (*e.Class == typeid(*Instance)) return e.Name;
  return {};
}

// ---- the base behaviour of the plug-in operations: nothing to store, no input handling

void TIEExtendedObject::SaveToStream(TStream&) {}
bool TIEExtendedObject::LoadFromStream(TStream&) { return true; }
void TIEExtendedObject::MouseDown(TMouseButton, TShiftState, int32_t, int32_t) {}
void TIEExtendedObject::MouseUp(TMouseButton, TShiftState, int32_t, int32_t) {}
void TIEExtendedObject::MouseMove(TShiftState, int32_t, int32_t) {}
void TIEExtendedObject::KeyDown(uint16_t, TShiftState) {}
