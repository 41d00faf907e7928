/*
 * Combines rows of 32-bit pixels with one constant mask through loops that can be exchanged at run
 * time. Each operation is a small struct with overloads for one pixel and, on x86, for four at
 * once; the loop templates take it as a parameter, so AND, OR and XOR share the same loops.
 * Callers go through global function pointers that start at the portable loops. During start-up
 * the registry receives those pointers and the candidate loops under matching IDs, and is then
 * asked to rebind.
 */
#include "raster/Raster32.Filters.h"

#include "raster/Raster32.Bindings.h"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#define PWK_RASTER_X86 1
#endif

namespace {

struct OpAnd {
  static TColor32 Apply(TColor32 a, TColor32 m) { return a & m; }
#ifdef PWK_RASTER_X86
  // The target attribute lets an i386 build without SSE2 enabled globally compile the intrinsic.
  // The overload is picked by argument type, so one Op serves both the vector steps and the
  // single-pixel tail.
  __attribute__((target("sse2"))) static __m128i Apply(__m128i a, __m128i m) { return _mm_and_si128(a, m); }
#endif
};
struct OpOr {
  // With the mask 0xFF000000 this sets the alpha byte to 255: 0x00123456 becomes 0xFF123456.
  static TColor32 Apply(TColor32 a, TColor32 m) { return a | m; }
#ifdef PWK_RASTER_X86
  __attribute__((target("sse2"))) static __m128i Apply(__m128i a, __m128i m) { return _mm_or_si128(a, m); }
#endif
};
struct OpXor {
  static TColor32 Apply(TColor32 a, TColor32 m) { return a ^ m; }
#ifdef PWK_RASTER_X86
  __attribute__((target("sse2"))) static __m128i Apply(__m128i a, __m128i m) { return _mm_xor_si128(a, m); }
#endif
};

// The portable loops, one pixel at a time.
template <class Op>
void MaskRow_Pas(PColor32 Dst, TColor32 Mask, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i) Dst[i] = Op::Apply(Dst[i], Mask);
}
template <class Op>
void MaskRowTo_Pas(const TColor32* Src, PColor32 Dst, int32_t Count, TColor32 Mask) {
  for (int32_t i = 0; i < Count; ++i) Dst[i] = Op::Apply(Src[i], Mask);
}

// Sixteen pixels per step, then the rest one by one.
template <class Op>
void MaskRow_Unrolled(PColor32 Dst, TColor32 Mask, int32_t Count) {
  if (Count <= 0) return;
  int32_t i = 0;
  // Count = 37 runs two blocks (pixels 0 to 31) and leaves five pixels (32 to 36) to the tail
  // loop.
  for (; i + 16 <= Count; i += 16)
    for (int32_t k = 0; k < 16; ++k) Dst[i + k] = Op::Apply(Dst[i + k], Mask);
  for (; i < Count; ++i) Dst[i] = Op::Apply(Dst[i], Mask);
}
// Src and Dst must be the same row or not overlap. With Dst one pixel after Src, the one-by-one
// loop would read pixels it had just written, while this one reads sixteen before writing, so the
// variants would disagree.
template <class Op>
void MaskRowTo_Unrolled(const TColor32* Src, PColor32 Dst, int32_t Count, TColor32 Mask) {
  if (Count <= 0) return;
  int32_t i = 0;
  // Source and destination may be the same row; each step reads its pixels before
  // writing them, so that stays correct.
  for (; i + 16 <= Count; i += 16) {
    TColor32 block[16];
    for (int32_t k = 0; k < 16; ++k) block[k] = Op::Apply(Src[i + k], Mask);
    for (int32_t k = 0; k < 16; ++k) Dst[i + k] = block[k];
  }
  for (; i < Count; ++i) Dst[i] = Op::Apply(Src[i], Mask);
}

#ifdef PWK_RASTER_X86
template <class Op>
__attribute__((target("sse2"))) void MaskRowTo_SSE2(const TColor32* Src, PColor32 Dst, int32_t Count, TColor32 Mask) {
  if (Count <= 0) return;
  const __m128i m = _mm_set1_epi32(static_cast<int>(Mask));
  int32_t i = 0;
  for (; i + 16 <= Count; i += 16) {
    // All four loads precede the first store, as in the portable block loop. The unaligned forms
    // are needed because a row may start at any pixel, not just on a 16-byte boundary.
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src + i + 4));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src + i + 8));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src + i + 12));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + i), Op::Apply(a, m));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + i + 4), Op::Apply(b, m));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + i + 8), Op::Apply(c, m));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + i + 12), Op::Apply(d, m));
  }
  for (; i < Count; ++i) Dst[i] = Op::Apply(Src[i], Mask);
}
template <class Op>
__attribute__((target("sse2"))) void MaskRow_SSE2(PColor32 Dst, TColor32 Mask, int32_t Count) {
  // Mask and Count change places between the two signatures; both are 32-bit integers, so a mix-up
  // would compile silently.
  MaskRowTo_SSE2<Op>(Dst, Dst, Count, Mask);
}
#endif

TFunctionRegistry& BuildFiltersRegistry();

}  // namespace

// Function addresses are constant initialisers, so these pointers are set before any start-up code
// runs; an early caller gets the portable loop, not null.
TLogicalMaskLine MaskRowAnd = &MaskRow_Pas<OpAnd>;
TLogicalMaskLine MaskRowOr = &MaskRow_Pas<OpOr>;
TLogicalMaskLine MaskRowXor = &MaskRow_Pas<OpXor>;
TLogicalMaskLineEx MaskRowAndTo = &MaskRowTo_Pas<OpAnd>;
TLogicalMaskLineEx MaskRowOrTo = &MaskRowTo_Pas<OpOr>;
TLogicalMaskLineEx MaskRowXorTo = &MaskRowTo_Pas<OpXor>;

namespace {

template <class Op>
void RegisterOp(TFunctionRegistry& r, uint32_t inPlaceID, uint32_t toID) {
  r.Add(inPlaceID, &MaskRow_Pas<Op>);
  r.Add(inPlaceID, &MaskRow_Unrolled<Op>);
  r.Add(toID, &MaskRowTo_Pas<Op>);
  r.Add(toID, &MaskRowTo_Unrolled<Op>);
#ifdef PWK_RASTER_X86
  // The feature set marks this entry as needing SSE2; the entries above carry no requirement.
  r.Add(inPlaceID, &MaskRow_SSE2<Op>, TCPUFeatures{ciSSE2});
  r.Add(toID, &MaskRowTo_SSE2<Op>, TCPUFeatures{ciSSE2});
#endif
}

TFunctionRegistry& BuildFiltersRegistry() {
  TFunctionRegistry& r = CreateFunctionRegistry("Raster32_Filters bindings");
  r.RegisterBinding(FilterFID::MaskRowAnd, &MaskRowAnd);
  r.RegisterBinding(FilterFID::MaskRowOr, &MaskRowOr);
  r.RegisterBinding(FilterFID::MaskRowXor, &MaskRowXor);
  r.RegisterBinding(FilterFID::MaskRowAndTo, &MaskRowAndTo);
  r.RegisterBinding(FilterFID::MaskRowOrTo, &MaskRowOrTo);
  r.RegisterBinding(FilterFID::MaskRowXorTo, &MaskRowXorTo);
  RegisterOp<OpAnd>(r, FilterFID::MaskRowAnd, FilterFID::MaskRowAndTo);
  RegisterOp<OpOr>(r, FilterFID::MaskRowOr, FilterFID::MaskRowOrTo);
  RegisterOp<OpXor>(r, FilterFID::MaskRowXor, FilterFID::MaskRowXorTo);
  r.RebindAll();
  return r;
}

}  // namespace

TFunctionRegistry& FiltersRegistry() {
  // The function-local static builds the registry on the first call, whichever file makes it, and
  // later calls reuse it.
  static TFunctionRegistry& registry = BuildFiltersRegistry();
  return registry;
}

namespace {
// Exists for its side effect: initialising it forces the registry to be built even if nobody calls
// FiltersRegistry.
[[maybe_unused]] const bool gFiltersBound = (FiltersRegistry(), true);
}  // namespace
