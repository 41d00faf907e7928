// The function-binding registry: every low-level per-pixel routine is reached through a
// procedure variable, and a registry fills it once at start-up with the best
// implementation the running processor can execute. Callers pay one indirect call and
// never test processor features themselves.
//
// A unit creates its registry, registers one binding per procedure variable, adds its
// implementations portable ones first and the processor-specific ones in increasing order
// of the features they need, and calls RebindAll(). Among usable implementations of equal
// priority the one added last wins.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "raster/Raster32.System.h"

// Any code pointer; implementations of every signature are stored as this.
using PCodePointer = void (*)();

struct TFunctionInfo {
  uint32_t FunctionID = 0;
  PCodePointer Proc = nullptr;
  TCPUFeatures CPUFeatures;  // what the implementation needs
  uint32_t Flags = 0;        // free for custom priority rules
};

// Lower is better; UnusablePriority marks an implementation that cannot be used.
using TFunctionPriority = int32_t (*)(const TFunctionInfo& info);
inline constexpr int32_t UnusablePriority = 0x7FFFFFFF;

// 0 when the processor has every feature the implementation needs, else UnusablePriority.
int32_t DefaultBindingPriority(const TFunctionInfo& info);

class TFunctionRegistry {
 public:
  explicit TFunctionRegistry(std::string name) : FName(std::move(name)) {}
  TFunctionRegistry(const TFunctionRegistry&) = delete;
  TFunctionRegistry& operator=(const TFunctionRegistry&) = delete;

  const std::string& Name() const { return FName; }

  template <class F>
  void Add(uint32_t functionID, F proc, TCPUFeatures cpuFeatures = {}, uint32_t flags = 0) {
    AddProc(functionID, reinterpret_cast<PCodePointer>(proc), cpuFeatures, flags);
  }
  void AddProc(uint32_t functionID, PCodePointer proc, TCPUFeatures cpuFeatures, uint32_t flags);

  // Appends a binding: Rebind and RebindAll store the chosen implementation into *variable.
  template <class F>
  void RegisterBinding(uint32_t functionID, F* variable) {
    FBindings.push_back({functionID, variable, [](void* var, PCodePointer p) {
                           *static_cast<F*>(var) = reinterpret_cast<F>(p);
                         }});
  }

  // The implementation of lowest priority (nil callback: DefaultBindingPriority); among
  // equal priorities the one added last; nil when none is usable.
  PCodePointer FindFunction(uint32_t functionID, TFunctionPriority priority = nullptr) const;
  template <class F>
  F FindFunctionAs(uint32_t functionID, TFunctionPriority priority = nullptr) const {
    return reinterpret_cast<F>(FindFunction(functionID, priority));
  }

  void Rebind(uint32_t functionID, TFunctionPriority priority = nullptr);
  void RebindAll(TFunctionPriority priority = nullptr);

  // Forgets every implementation and binding (bound variables keep their value).
  void Clear();

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // An index outside the list raises EListError.
  const TFunctionInfo& GetItems(int32_t index) const;
  void SetItems(int32_t index, const TFunctionInfo& info);

 private:
  struct TBinding {
    uint32_t FunctionID;
    void* Variable;
    void (*Assign)(void* variable, PCodePointer proc);
  };
  std::string FName;
  std::vector<TFunctionInfo> FItems;
  std::vector<TBinding> FBindings;
};

// Creates a registry and keeps it in the process-wide list, which frees it at shutdown.
TFunctionRegistry& CreateFunctionRegistry(const std::string& name);
// The registry of that name, nil when none was created.
TFunctionRegistry* FindFunctionRegistry(const std::string& name);
