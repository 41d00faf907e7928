// Helpers for the blending tests: pick one implementation family out of the blend
// registry and call any operation through a uniform signature.
#pragma once

#include <string>
#include <vector>

#include "raster/Raster32.Bindings.h"
#include "raster/Raster32.Blend.h"

namespace blendtest {

struct TImplFamily {
  const char* Name;
  TCPUFeatures Features;
};

// The portable reference first; the vector families follow.
inline const std::vector<TImplFamily>& Families() {
  static const std::vector<TImplFamily> f = {{"portable", {}}, {"SSE2", {ciSSE2}}, {"AVX2", {ciAVX2}}};
  return f;
}

inline bool FamilyRuns(const TImplFamily& f) { return DetectedCPUFeatures().ContainsAll(f.Features); }

// The implementation of one operation that needs exactly the family's features; nil when
// the family has none for that operation.
PCodePointer FindImpl(uint32_t fid, TCPUFeatures exact);

template <class F>
F FindImplAs(uint32_t fid, TCPUFeatures exact) {
  return reinterpret_cast<F>(FindImpl(fid, exact));
}

// Calls an implementation of operation fid as a single-pixel operation: register forms
// return their result; memory forms update B; run and line forms work on one pixel. A and
// B are the two colours, X the weight, master alpha or amount where the form takes one.
TColor32 CallOne(uint32_t fid, PCodePointer proc, TColor32 a, TColor32 b, int32_t x);

uint32_t FunctionIDOf(const std::string& name);

}  // namespace blendtest
