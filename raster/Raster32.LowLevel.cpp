#include "raster/Raster32.LowLevel.h"

#include <algorithm>
#include <cstring>

#include "raster/Raster32.Bindings.h"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#define PWK_RASTER_X86 1
#endif

namespace {

void FillLongs_Pas(void* dest, int32_t count, uint32_t value) {
  auto* d = static_cast<uint32_t*>(dest);
  for (int32_t i = 0; i < count; ++i) d[i] = value;
}

// The library's bulk store, which the compiler turns into wide stores.
void FillLongs_Store(void* dest, int32_t count, uint32_t value) {
  if (count > 0) std::fill_n(static_cast<uint32_t*>(dest), count, value);
}

#ifdef PWK_RASTER_X86
__attribute__((target("sse2"))) void FillLongs_SSE2(void* dest, int32_t count, uint32_t value) {
  if (count <= 0) return;
  auto* d = static_cast<uint32_t*>(dest);
  // Single words up to a 16-byte boundary, then 16 bytes per store.
  while (count > 0 && (reinterpret_cast<uintptr_t>(d) & 15) != 0) {
    *d++ = value;
    --count;
  }
  const __m128i v = _mm_set1_epi32(static_cast<int>(value));
  while (count >= 16) {
    _mm_store_si128(reinterpret_cast<__m128i*>(d), v);
    _mm_store_si128(reinterpret_cast<__m128i*>(d + 4), v);
    _mm_store_si128(reinterpret_cast<__m128i*>(d + 8), v);
    _mm_store_si128(reinterpret_cast<__m128i*>(d + 12), v);
    d += 16;
    count -= 16;
  }
  while (count >= 4) {
    _mm_store_si128(reinterpret_cast<__m128i*>(d), v);
    d += 4;
    count -= 4;
  }
  while (count-- > 0) *d++ = value;
}
#endif

TFunctionRegistry& BuildLowLevelRegistry() {
  TFunctionRegistry& r = CreateFunctionRegistry("Raster32_LowLevel bindings");
  r.RegisterBinding(LowLevelFID::FillLongs, &FillLongs);
  r.Add(LowLevelFID::FillLongs, &FillLongs_Pas);
  r.Add(LowLevelFID::FillLongs, &FillLongs_Store);
#ifdef PWK_RASTER_X86
  r.Add(LowLevelFID::FillLongs, &FillLongs_SSE2, TCPUFeatures{ciSSE2});
#endif
  r.RebindAll();
  return r;
}

}  // namespace

// Usable before start-up binding runs; the registry replaces it with the best form.
TFillLongsProc FillLongs = &FillLongs_Pas;

TFunctionRegistry& LowLevelRegistry() {
  static TFunctionRegistry& registry = BuildLowLevelRegistry();
  return registry;
}

namespace {
// Binds at start-up, like every unit that owns bound routines.
[[maybe_unused]] const bool gLowLevelBound = (LowLevelRegistry(), true);
}  // namespace

void MoveLongs(const void* source, void* dest, int32_t count) {
  if (source == dest) return;
  const auto* s = static_cast<const uint32_t*>(source);
  auto* d = static_cast<uint32_t*>(dest);
  for (int32_t i = 0; i < count; ++i) d[i] = s[i];
}
