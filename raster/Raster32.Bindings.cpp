/*
 * Chooses one implementation per function ID at run time and stores it in bound variables.
 * Candidates and bindings are separate lists joined by that ID: FindFunction rates the candidates,
 * and Rebind or RebindAll passes the winner to each binding's Assign. Adding or replacing a
 * candidate leaves the variables as they were until one of these two runs again. The registries
 * themselves sit in one process-wide list, searched by name.
 */
#include "raster/Raster32.Bindings.h"

#include <memory>
#include <mutex>

#include "framework/SysUtils.h"

int32_t DefaultBindingPriority(const TFunctionInfo& info) {
  // Usable candidates all rate 0, so among them the order of adding decides.
  return DetectedCPUFeatures().ContainsAll(info.CPUFeatures) ? 0 : UnusablePriority;
}

void TFunctionRegistry::AddProc(uint32_t functionID, PCodePointer proc, TCPUFeatures cpuFeatures,
                                uint32_t flags) {
  FItems.push_back({functionID, proc, cpuFeatures, flags});
}

PCodePointer TFunctionRegistry::FindFunction(uint32_t functionID, TFunctionPriority priority) const {
  if (!priority) priority = &DefaultBindingPriority;
  PCodePointer best = nullptr;
  // Starting here bars candidates rated unusable; when nothing rates lower, the result is nullptr,
  // which Rebind passes on.
  int32_t bestPriority = UnusablePriority;
  // From the last added to the first: a later visit replaces only with a strictly lower
  // priority, so the last added wins among equals.
  for (auto it = FItems.rbegin(); it != FItems.rend(); ++it) {
    if (it->FunctionID != functionID) continue;
    const int32_t p = priority(*it);
    if (p < bestPriority) {
      bestPriority = p;
      best = it->Proc;
    }
  }
  return best;
}

void TFunctionRegistry::Rebind(uint32_t functionID, TFunctionPriority priority) {
  for (auto& b : FBindings)
    if (b.FunctionID == functionID) b.Assign(b.Variable, FindFunction(functionID, priority));
}

void TFunctionRegistry::RebindAll(TFunctionPriority priority) {
  for (auto& b : FBindings) b.Assign(b.Variable, FindFunction(b.FunctionID, priority));
}

// Bound variables keep their last value, but later rebinds no longer reach them.
void TFunctionRegistry::Clear() {
  FItems.clear();
  FBindings.clear();
}

const TFunctionInfo& TFunctionRegistry::GetItems(int32_t index) const {
  if (index < 0 || index >= Count()) throw EListError(Format(RTLConsts::SListIndexError, index));
  return FItems[static_cast<size_t>(index)];
}

void TFunctionRegistry::SetItems(int32_t index, const TFunctionInfo& info) {
  if (index < 0 || index >= Count()) throw EListError(Format(RTLConsts::SListIndexError, index));
  FItems[static_cast<size_t>(index)] = info;
}

namespace {

struct TRegistryList {
  // Guards the list only, not the contents of a registry.
  std::mutex Lock;
  std::vector<std::unique_ptr<TFunctionRegistry>> Items;
};

TRegistryList& Registries() {
  // Built on first call, so static initializers elsewhere can already register.
  static TRegistryList list;
  return list;
}

}  // namespace

TFunctionRegistry& CreateFunctionRegistry(const std::string& name) {
  auto& list = Registries();
  std::lock_guard<std::mutex> guard(list.Lock);
  // Held by pointer, so returned references survive growth of the vector. Names aren't checked for
  // duplicates; lookup returns the earliest.
  list.Items.push_back(std::make_unique<TFunctionRegistry>(name));
  return *list.Items.back();
}

TFunctionRegistry* FindFunctionRegistry(const std::string& name) {
  auto& list = Registries();
  std::lock_guard<std::mutex> guard(list.Lock);
  for (auto& r : list.Items)
    if (r->Name() == name) return r.get();
  return nullptr;
}
