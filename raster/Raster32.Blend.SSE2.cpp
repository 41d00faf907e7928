// The SSE2 forms of the blending operations. Each gives exactly the result of its
// portable form (Raster32.Blend.Portable.h); the tests compare them over all alpha pairs.
//
// Channels are widened to 16-bit lanes. The blend formulas stay exact in 16-bit modular
// arithmetic because their true totals lie in 0..65535 even where a partial product
// (F_c - B_c) * Fa does not.
#include "raster/Raster32.Blend.Impl.h"

#if defined(__x86_64__) || defined(__i386__)

#include <emmintrin.h>

#include "raster/Raster32.Bindings.h"
#include "raster/Raster32.Blend.Portable.h"
#include "raster/Raster32.Blend.h"

#define PWK_SSE2 __attribute__((target("sse2")))

namespace {

// ---- Single pixels: the four channels of one colour in the low four 16-bit lanes.

PWK_SSE2 inline __m128i Unpack1(TColor32 c) {
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(c)), _mm_setzero_si128());
}

PWK_SSE2 inline TColor32 Pack1(__m128i v) {
  return static_cast<TColor32>(_mm_cvtsi128_si32(_mm_packus_epi16(v, v)));
}

// ((f - b) * w + 256 * b + 128) >> 8 per 16-bit lane.
PWK_SSE2 inline __m128i Mix256(__m128i f, __m128i b, __m128i w) {
  __m128i t = _mm_mullo_epi16(_mm_sub_epi16(f, b), w);
  t = _mm_add_epi16(t, _mm_slli_epi16(b, 8));
  t = _mm_add_epi16(t, _mm_set1_epi16(128));
  return _mm_srli_epi16(t, 8);
}

// (s * w + d * (255 - w) + 255) >> 8 per 16-bit lane.
PWK_SSE2 inline __m128i Mix255(__m128i s, __m128i d, __m128i w) {
  const __m128i c255 = _mm_set1_epi16(255);
  __m128i t = _mm_add_epi16(_mm_mullo_epi16(s, w), _mm_mullo_epi16(d, _mm_xor_si128(w, c255)));
  return _mm_srli_epi16(_mm_add_epi16(t, c255), 8);
}

// The alpha of each of the two pixels in a 16-bit vector, copied to the pixel's lanes.
PWK_SSE2 inline __m128i BroadcastAlpha(__m128i v16) {
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v16, 0xFF), 0xFF);
}

PWK_SSE2 void ClearMMXState_SSE2() {}

PWK_SSE2 TColor32 BlendValue_SSE2(TColor32 F, TColor32 B) {
  const __m128i f = Unpack1(F);
  return Pack1(Mix256(f, Unpack1(B), _mm_set1_epi16(static_cast<short>(F >> 24))));
}

PWK_SSE2 void BlendInPlace_SSE2(TColor32 F, TColor32& B) {
  const uint32_t fa = F >> 24;
  if (fa == 0) return;
  if (fa == 255) {
    B = F;
    return;
  }
  B = Pack1(Mix256(Unpack1(F), Unpack1(B), _mm_set1_epi16(static_cast<short>(fa))));
}

PWK_SSE2 TColor32 BlendValueEx_SSE2(TColor32 F, TColor32 B, TColor32 M) {
  const uint32_t e = BlendPortable::MasterWeightEx(F, M);
  if (e == 0) return B;
  return Pack1(Mix256(Unpack1(F), Unpack1(B), _mm_set1_epi16(static_cast<short>(e))));
}

PWK_SSE2 void BlendMemEx_SSE2(TColor32 F, TColor32& B, TColor32 M) {
  const uint32_t e = BlendPortable::MasterWeightEx(F, M);
  if ((F >> 24) == 0 || e == 0) return;
  B = Pack1(Mix256(Unpack1(F), Unpack1(B), _mm_set1_epi16(static_cast<short>(e))));
}

PWK_SSE2 TColor32 CombineValue_SSE2(TColor32 X, TColor32 Y, TColor32 W) {
  return Pack1(Mix256(Unpack1(X), Unpack1(Y), _mm_set1_epi16(static_cast<short>(W & 0xFF))));
}

PWK_SSE2 void CombineInPlace_SSE2(TColor32 X, TColor32& Y, TColor32 W) {
  W &= 0xFF;
  if (W == 0) return;
  if (W == 255) {
    Y = X;
    return;
  }
  Y = Pack1(Mix256(Unpack1(X), Unpack1(Y), _mm_set1_epi16(static_cast<short>(W))));
}

PWK_SSE2 TColor32 BlendValueRGB_SSE2(TColor32 F, TColor32 B, TColor32 W) {
  // Reversed byte order: blue takes the top byte of W.
  return Pack1(Mix256(Unpack1(F), Unpack1(B), Unpack1(__builtin_bswap32(W))));
}

PWK_SSE2 void BlendInPlaceRGB_SSE2(TColor32 F, TColor32& B, TColor32 W) { B = BlendValueRGB_SSE2(F, B, W); }

PWK_SSE2 inline __m128i Reg(TColor32 c) { return _mm_cvtsi32_si128(static_cast<int>(c)); }
PWK_SSE2 inline TColor32 Out(__m128i v) { return static_cast<TColor32>(_mm_cvtsi128_si32(v)); }

PWK_SSE2 TColor32 ChannelMax_SSE2(TColor32 C1, TColor32 C2) { return Out(_mm_max_epu8(Reg(C1), Reg(C2))); }
PWK_SSE2 TColor32 ChannelMin_SSE2(TColor32 C1, TColor32 C2) { return Out(_mm_min_epu8(Reg(C1), Reg(C2))); }
PWK_SSE2 TColor32 ChannelAdd_SSE2(TColor32 C1, TColor32 C2) { return Out(_mm_adds_epu8(Reg(C1), Reg(C2))); }
PWK_SSE2 TColor32 ChannelSubtract_SSE2(TColor32 C1, TColor32 C2) { return Out(_mm_subs_epu8(Reg(C1), Reg(C2))); }

PWK_SSE2 TColor32 ChannelModulate_SSE2(TColor32 C1, TColor32 C2) {
  return Pack1(_mm_srli_epi16(_mm_mullo_epi16(Unpack1(C1), Unpack1(C2)), 8));
}

PWK_SSE2 TColor32 ChannelDifference_SSE2(TColor32 C1, TColor32 C2) {
  const __m128i a = Reg(C1), b = Reg(C2);
  return Out(_mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)));
}

PWK_SSE2 TColor32 ChannelExclusion_SSE2(TColor32 C1, TColor32 C2) {
  const __m128i a = Unpack1(C1), b = Unpack1(C2);
  const __m128i product = _mm_srli_epi16(_mm_mullo_epi16(a, b), 7);
  // The signed difference saturates to 0..255 in the pack.
  return Pack1(_mm_sub_epi16(_mm_add_epi16(a, b), product));
}

PWK_SSE2 TColor32 ChannelScale_SSE2(TColor32 C, TColor32 W) {
  const __m128i w = _mm_set1_epi16(static_cast<short>(BlendPortable::LimitWeight(W)));
  return Pack1(_mm_srli_epi16(_mm_mullo_epi16(Unpack1(C), w), 8));
}

PWK_SSE2 TColor32 LightenValue_SSE2(TColor32 C, int32_t Amount) {
  if (Amount >= 0) {
    const uint32_t a = static_cast<uint32_t>(Amount > 255 ? 255 : Amount);
    return Out(_mm_adds_epu8(Reg(C), Reg(a * 0x010101u)));
  }
  const uint32_t a = static_cast<uint32_t>(Amount < -255 ? 255 : -Amount);
  return Out(_mm_subs_epu8(Reg(C), Reg(a * 0x010101u)));
}

// ---- Lines: four pixels per step, unaligned loads and stores, the rest one by one.

PWK_SSE2 inline __m128i Load4(const TColor32* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
PWK_SSE2 inline void Store4(TColor32* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

PWK_SSE2 inline __m128i AlphaMask() { return _mm_set1_epi32(static_cast<int>(0xFF000000u)); }

PWK_SSE2 void BlendRun_SSE2(TColor32 F, PColor32 B, int32_t Count) {
  const uint32_t fa = F >> 24;
  if (Count <= 0 || fa == 0) return;
  int32_t i = 0;
  if (fa == 255) {
    const __m128i f = _mm_set1_epi32(static_cast<int>(F));
    for (; i + 4 <= Count; i += 4) Store4(B + i, f);
    for (; i < Count; ++i) B[i] = F;
    return;
  }
  // F * Fa + 128 is constant along the run; each pixel adds B * (256 - Fa).
  const __m128i f16 = _mm_unpacklo_epi64(Unpack1(F), Unpack1(F));
  const __m128i c = _mm_add_epi16(_mm_mullo_epi16(f16, _mm_set1_epi16(static_cast<short>(fa))), _mm_set1_epi16(128));
  const __m128i w = _mm_set1_epi16(static_cast<short>(256 - fa));
  const __m128i zero = _mm_setzero_si128();
  for (; i + 4 <= Count; i += 4) {
    const __m128i b = Load4(B + i);
    const __m128i lo = _mm_srli_epi16(_mm_add_epi16(c, _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), w)), 8);
    const __m128i hi = _mm_srli_epi16(_mm_add_epi16(c, _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), w)), 8);
    Store4(B + i, _mm_packus_epi16(lo, hi));
  }
  for (; i < Count; ++i) B[i] = BlendPortable::Mix256(F, B[i], fa);
}

PWK_SSE2 void BlendLine_SSE2(const TColor32* Src, TColor32* Dst, int32_t Count) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i alpha = AlphaMask();
  int32_t i = 0;
  for (; i + 4 <= Count; i += 4) {
    const __m128i s = Load4(Src + i);
    const __m128i sa = _mm_and_si128(s, alpha);
    // Transparent sources leave the destination and opaque ones replace it exactly, so
    // whole groups of either kind need no arithmetic.
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(sa, zero)) == 0xFFFF) continue;
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(sa, alpha)) == 0xFFFF) {
      Store4(Dst + i, s);
      continue;
    }
    const __m128i d = Load4(Dst + i);
    const __m128i slo = _mm_unpacklo_epi8(s, zero), shi = _mm_unpackhi_epi8(s, zero);
    const __m128i lo = Mix255(slo, _mm_unpacklo_epi8(d, zero), BroadcastAlpha(slo));
    const __m128i hi = Mix255(shi, _mm_unpackhi_epi8(d, zero), BroadcastAlpha(shi));
    Store4(Dst + i, _mm_packus_epi16(lo, hi));
  }
  for (; i < Count; ++i) Dst[i] = BlendPortable::Mix255(Src[i], Dst[i], Src[i] >> 24);
}

PWK_SSE2 void BlendLineEx_SSE2(const TColor32* Src, TColor32* Dst, int32_t Count, TColor32 M) {
  M &= 0xFF;
  if (M == 0) return;  // every weight is 0: the destination stays
  const __m128i zero = _mm_setzero_si128();
  const __m128i alpha = AlphaMask();
  const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(LineWeightTable16[M]));
  int32_t i = 0;
  for (; i + 4 <= Count; i += 4) {
    const __m128i s = Load4(Src + i);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(s, alpha), zero)) == 0xFFFF) continue;
    const __m128i d = Load4(Dst + i);
    const __m128i slo = _mm_unpacklo_epi8(s, zero), shi = _mm_unpackhi_epi8(s, zero);
    const __m128i elo = _mm_srli_epi16(_mm_mullo_epi16(BroadcastAlpha(slo), m), 8);
    const __m128i ehi = _mm_srli_epi16(_mm_mullo_epi16(BroadcastAlpha(shi), m), 8);
    const __m128i lo = Mix255(slo, _mm_unpacklo_epi8(d, zero), elo);
    const __m128i hi = Mix255(shi, _mm_unpackhi_epi8(d, zero), ehi);
    Store4(Dst + i, _mm_packus_epi16(lo, hi));
  }
  for (; i < Count; ++i) Dst[i] = BlendPortable::Mix255(Src[i], Dst[i], ((Src[i] >> 24) * M) >> 8);
}

PWK_SSE2 void CombineRow_SSE2(const TColor32* Src, TColor32* Dst, int32_t Count, TColor32 W) {
  W &= 0xFF;
  if (W == 0) return;
  int32_t i = 0;
  if (W == 255) {
    for (; i + 4 <= Count; i += 4) Store4(Dst + i, Load4(Src + i));
    for (; i < Count; ++i) Dst[i] = Src[i];
    return;
  }
  const __m128i zero = _mm_setzero_si128();
  const __m128i w = _mm_load_si128(reinterpret_cast<const __m128i*>(LineWeightTable16[W]));
  for (; i + 4 <= Count; i += 4) {
    const __m128i s = Load4(Src + i), d = Load4(Dst + i);
    const __m128i lo = Mix255(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero), w);
    const __m128i hi = Mix255(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero), w);
    Store4(Dst + i, _mm_packus_epi16(lo, hi));
  }
  for (; i < Count; ++i) Dst[i] = BlendPortable::Mix255(Src[i], Dst[i], W);
}

// The row merge of four pixels whose (scaled) source alphas are in sa (32-bit lanes).
// The quotient (S_c * Sa + D_c * Wd) / Ra is taken as a product with a reciprocal that
// is 2^-19 above 1 / Ra: far enough above that exact quotients never drop below their
// integer, and close enough that no quotient reaches the next one (they are at most 255
// and at least 1 / Ra away from it). So the truncated product is the exact floor.
PWK_SSE2 inline __m128i MergeRow4(__m128i s, __m128i sa, __m128i d) {
  const __m128i c255 = _mm_set1_epi32(255);
  const __m128i high = _mm_set1_epi32(0x00FF0000);
  const __m128i da = _mm_srli_epi32(d, 24);
  // The products fit in 16 bits and the upper halves of the lanes are zero, so the 16-bit
  // multiplies give the 32-bit products.
  const __m128i sada = _mm_srli_epi32(_mm_mullo_epi16(sa, da), 8);
  const __m128i ra = _mm_min_epi16(_mm_sub_epi32(_mm_add_epi32(sa, da), sada), c255);
  const __m128i wd = _mm_srli_epi32(_mm_mullo_epi16(_mm_xor_si128(sa, c255), da), 8);
  const __m128i weights = _mm_or_si128(sa, _mm_slli_epi32(wd, 16));  // (Sa, Wd) pairs
  // Ra = 0 only when both alphas are 0; then every product is 0 and any divisor serves.
  const __m128 rcp = _mm_div_ps(_mm_set1_ps(1.0f + 1.0f / 524288.0f),
                                _mm_cvtepi32_ps(_mm_max_epi16(ra, _mm_set1_epi32(1))));
  // Each channel across the four pixels: (S_c, D_c) pairs of 16-bit lanes, whose
  // multiply-add with the weights is S_c * Sa + D_c * Wd.
  const __m128i pb = _mm_or_si128(_mm_and_si128(s, c255), _mm_and_si128(_mm_slli_epi32(d, 16), high));
  const __m128i pg = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(s, 8), c255), _mm_and_si128(_mm_slli_epi32(d, 8), high));
  const __m128i pr = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(s, 16), c255), _mm_and_si128(d, high));
  const __m128i qb = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(_mm_madd_epi16(pb, weights)), rcp));
  const __m128i qg = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(_mm_madd_epi16(pg, weights)), rcp));
  const __m128i qr = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(_mm_madd_epi16(pr, weights)), rcp));
  return _mm_or_si128(_mm_or_si128(qb, _mm_slli_epi32(qg, 8)), _mm_or_si128(_mm_slli_epi32(qr, 16), _mm_slli_epi32(ra, 24)));
}

PWK_SSE2 void MergeRow_SSE2(const TColor32* Src, TColor32* Dst, int32_t Count) {
  const __m128i zero = _mm_setzero_si128();
  int32_t i = 0;
  // Groups of four from the first pixel; the shortcut never depends on the address.
  for (; i + 4 <= Count; i += 4) {
    const __m128i s = Load4(Src + i);
    const __m128i sa = _mm_srli_epi32(s, 24);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(sa, zero)) == 0xFFFF) continue;
    // Opaque sources give Ra = 255 and Wd = 0, so the formula returns them exactly.
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(sa, _mm_set1_epi32(255))) == 0xFFFF) {
      Store4(Dst + i, s);
      continue;
    }
    Store4(Dst + i, MergeRow4(s, sa, Load4(Dst + i)));
  }
  if (i < Count) BlendPortable::MergeRow(Src + i, Dst + i, Count - i);
}

PWK_SSE2 void MergeRowEx_SSE2(const TColor32* Src, TColor32* Dst, int32_t Count, TColor32 M) {
  M &= 0xFF;
  // (Sa * M) >> 8 as the high half of Sa * (M << 8); the upper 16-bit lanes stay 0.
  const __m128i m = _mm_set1_epi32(static_cast<int>(M << 8));
  int32_t i = 0;
  for (; i + 4 <= Count; i += 4) {
    const __m128i s = Load4(Src + i);
    const __m128i sa = _mm_mulhi_epu16(_mm_srli_epi32(s, 24), m);
    Store4(Dst + i, MergeRow4(s, sa, Load4(Dst + i)));
  }
  if (i < Count) BlendPortable::MergeRowEx(Src + i, Dst + i, Count - i, M);
}

}  // namespace

void RegisterBlendSSE2(TFunctionRegistry& r) {
  const TCPUFeatures sse2{ciSSE2};
  r.Add(BlendFID::ClearMMXState, &ClearMMXState_SSE2, sse2);
  r.Add(BlendFID::CombineValue, &CombineValue_SSE2, sse2);
  r.Add(BlendFID::CombineInPlace, &CombineInPlace_SSE2, sse2);
  r.Add(BlendFID::BlendValue, &BlendValue_SSE2, sse2);
  r.Add(BlendFID::BlendInPlace, &BlendInPlace_SSE2, sse2);
  r.Add(BlendFID::BlendRun, &BlendRun_SSE2, sse2);
  r.Add(BlendFID::BlendValueEx, &BlendValueEx_SSE2, sse2);
  r.Add(BlendFID::BlendMemEx, &BlendMemEx_SSE2, sse2);
  r.Add(BlendFID::ChannelMax, &ChannelMax_SSE2, sse2);
  r.Add(BlendFID::ChannelMin, &ChannelMin_SSE2, sse2);
  r.Add(BlendFID::ChannelAdd, &ChannelAdd_SSE2, sse2);
  r.Add(BlendFID::ChannelSubtract, &ChannelSubtract_SSE2, sse2);
  r.Add(BlendFID::ChannelModulate, &ChannelModulate_SSE2, sse2);
  r.Add(BlendFID::ChannelDifference, &ChannelDifference_SSE2, sse2);
  r.Add(BlendFID::ChannelExclusion, &ChannelExclusion_SSE2, sse2);
  r.Add(BlendFID::ChannelScale, &ChannelScale_SSE2, sse2);
  r.Add(BlendFID::LightenValue, &LightenValue_SSE2, sse2);
  r.Add(BlendFID::BlendValueRGB, &BlendValueRGB_SSE2, sse2);
  r.Add(BlendFID::BlendInPlaceRGB, &BlendInPlaceRGB_SSE2, sse2);
  // The four-pixel line forms.
  r.Add(BlendFID::MergeRow, &MergeRow_SSE2, sse2);
  r.Add(BlendFID::MergeRowEx, &MergeRowEx_SSE2, sse2);
  r.Add(BlendFID::CombineRow, &CombineRow_SSE2, sse2);
  r.Add(BlendFID::BlendLine, &BlendLine_SSE2, sse2);
  r.Add(BlendFID::BlendLineEx, &BlendLineEx_SSE2, sse2);
}

#else

void RegisterBlendSSE2(TFunctionRegistry&) {}

#endif
