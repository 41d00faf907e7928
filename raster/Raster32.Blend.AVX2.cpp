// The AVX2 forms of the blending lines: eight pixels per step, the same arithmetic as the
// SSE2 forms in each 128-bit half. Each gives exactly the result of its portable form.
#include "raster/Raster32.Blend.Impl.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include "raster/Raster32.Bindings.h"
#include "raster/Raster32.Blend.Portable.h"
#include "raster/Raster32.Blend.h"

// The attribute lets these functions use AVX2 instructions without the whole unit being built for
// AVX2. Helpers carry it too, since the compiler inlines the intrinsics only into functions with
// that target. Running one on a processor without AVX2 raises an illegal instruction, so they are
// reached through the registry with ciAVX2 as their requirement.
#define PWK_AVX2 __attribute__((target("avx2")))

namespace {

PWK_AVX2 inline __m256i Load8(const TColor32* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
PWK_AVX2 inline void Store8(TColor32* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

PWK_AVX2 inline __m256i AlphaMask() { return _mm256_set1_epi32(static_cast<int>(0xFF000000u)); }

// (s * w + d * (255 - w) + 255) >> 8 per 16-bit lane.
PWK_AVX2 inline __m256i Mix255(__m256i s, __m256i d, __m256i w) {
  // For w in 0..255 the XOR with 255 equals 255 - w. The total is at most 255 * 255 + 255 = 65280,
  // so no 16-bit lane overflows. With s = 200, d = 100, w = 128: 25600 + 12700 + 255 = 38555, and
  // the shift gives 150.
  const __m256i c255 = _mm256_set1_epi16(255);
  __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(s, w), _mm256_mullo_epi16(d, _mm256_xor_si256(w, c255)));
  return _mm256_srli_epi16(_mm256_add_epi16(t, c255), 8);
}

// Selector 0xFF copies word 3 of each group of four, the pixel's alpha, over the whole group. The
// first shuffle treats the lower pixel of each 128-bit half and the second the upper one.
PWK_AVX2 inline __m256i BroadcastAlpha(__m256i v16) {
  return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v16, 0xFF), 0xFF);
}

PWK_AVX2 inline bool AllZero(__m256i v) { return _mm256_testz_si256(v, v); }

PWK_AVX2 void BlendRun_AVX2(TColor32 F, PColor32 B, int32_t Count) {
  const uint32_t fa = F >> 24;
  if (Count <= 0 || fa == 0) return;
  int32_t i = 0;
  // This case must stay apart from the formula, whose weights add up to 256: a channel of 200 over
  // 0 with weight 255 would give (51000 + 128) >> 8 = 199 instead of 200.
  if (fa == 255) {
    const __m256i f = _mm256_set1_epi32(static_cast<int>(F));
    for (; i + 8 <= Count; i += 8) Store8(B + i, f);
    for (; i < Count; ++i) B[i] = F;
    return;
  }
  const __m256i zero = _mm256_setzero_si256();
  const __m256i f16 = _mm256_unpacklo_epi8(_mm256_set1_epi32(static_cast<int>(F)), zero);
  // F * fa + 128 is the same for the whole run, so each pixel costs one multiply. Adding B * (256
  // - fa) reaches at most 255 * 256 + 128 = 65408, which still fits a 16-bit lane.
  const __m256i c = _mm256_add_epi16(_mm256_mullo_epi16(f16, _mm256_set1_epi16(static_cast<short>(fa))),
                                     _mm256_set1_epi16(128));
  const __m256i w = _mm256_set1_epi16(static_cast<short>(256 - fa));
  for (; i + 8 <= Count; i += 8) {
    const __m256i b = Load8(B + i);
    // The unpacks work inside each 128-bit half, so lo holds pixels 0, 1, 4, 5 and hi holds 2, 3,
    // 6, 7. The pack also works per half and thereby restores the order.
    const __m256i lo = _mm256_srli_epi16(_mm256_add_epi16(c, _mm256_mullo_epi16(_mm256_unpacklo_epi8(b, zero), w)), 8);
    const __m256i hi = _mm256_srli_epi16(_mm256_add_epi16(c, _mm256_mullo_epi16(_mm256_unpackhi_epi8(b, zero), w)), 8);
    Store8(B + i, _mm256_packus_epi16(lo, hi));
  }
  for (; i < Count; ++i) B[i] = BlendPortable::Mix256(F, B[i], fa);
}

PWK_AVX2 void BlendLine_AVX2(const TColor32* Src, TColor32* Dst, int32_t Count) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i alpha = AlphaMask();
  int32_t i = 0;
  for (; i + 8 <= Count; i += 8) {
    const __m256i s = Load8(Src + i);
    const __m256i sa = _mm256_and_si256(s, alpha);
    // Weight 0 gives (D * 255 + 255) >> 8 = D, so an all-transparent group can be skipped before
    // the destination is even loaded.
    if (AllZero(sa)) continue;
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(sa, alpha)) == -1) {
      Store8(Dst + i, s);
      continue;
    }
    const __m256i d = Load8(Dst + i);
    const __m256i slo = _mm256_unpacklo_epi8(s, zero), shi = _mm256_unpackhi_epi8(s, zero);
    // Alpha is mixed like the colours, with itself as the weight: source alpha 128 over 255 gives
    // (16384 + 32385 + 255) >> 8 = 191.
    const __m256i lo = Mix255(slo, _mm256_unpacklo_epi8(d, zero), BroadcastAlpha(slo));
    const __m256i hi = Mix255(shi, _mm256_unpackhi_epi8(d, zero), BroadcastAlpha(shi));
    Store8(Dst + i, _mm256_packus_epi16(lo, hi));
  }
  for (; i < Count; ++i) Dst[i] = BlendPortable::Mix255(Src[i], Dst[i], Src[i] >> 24);
}

PWK_AVX2 void BlendLineEx_AVX2(const TColor32* Src, TColor32* Dst, int32_t Count, TColor32 M) {
  M &= 0xFF;
  if (M == 0) return;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i alpha = AlphaMask();
  // The aligned load needs the table row on a 16-byte boundary. The row must hold M in its 16-bit
  // lanes for the vector steps to agree with the tail, which multiplies by M itself.
  const __m256i m = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(LineWeightTable16[M])));
  int32_t i = 0;
  for (; i + 8 <= Count; i += 8) {
    const __m256i s = Load8(Src + i);
    if (AllZero(_mm256_and_si256(s, alpha))) continue;
    const __m256i d = Load8(Dst + i);
    const __m256i slo = _mm256_unpacklo_epi8(s, zero), shi = _mm256_unpackhi_epi8(s, zero);
    // An opaque source at M = 255 gets weight 65025 >> 8 = 254, not 255. That is why this loop has
    // no copy shortcut for opaque groups, unlike BlendLine_AVX2.
    const __m256i elo = _mm256_srli_epi16(_mm256_mullo_epi16(BroadcastAlpha(slo), m), 8);
    const __m256i ehi = _mm256_srli_epi16(_mm256_mullo_epi16(BroadcastAlpha(shi), m), 8);
    const __m256i lo = Mix255(slo, _mm256_unpacklo_epi8(d, zero), elo);
    const __m256i hi = Mix255(shi, _mm256_unpackhi_epi8(d, zero), ehi);
    Store8(Dst + i, _mm256_packus_epi16(lo, hi));
  }
  for (; i < Count; ++i) Dst[i] = BlendPortable::Mix255(Src[i], Dst[i], ((Src[i] >> 24) * M) >> 8);
}

PWK_AVX2 void CombineRow_AVX2(const TColor32* Src, TColor32* Dst, int32_t Count, TColor32 W) {
  W &= 0xFF;
  if (W == 0) return;
  int32_t i = 0;
  // The copy equals the formula, since (S * 255 + 255) >> 8 = S; this exit and the one for 0 only
  // save work.
  if (W == 255) {
    for (; i + 8 <= Count; i += 8) Store8(Dst + i, Load8(Src + i));
    for (; i < Count; ++i) Dst[i] = Src[i];
    return;
  }
  const __m256i zero = _mm256_setzero_si256();
  const __m256i w = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(LineWeightTable16[W])));
  for (; i + 8 <= Count; i += 8) {
    const __m256i s = Load8(Src + i), d = Load8(Dst + i);
    const __m256i lo = Mix255(_mm256_unpacklo_epi8(s, zero), _mm256_unpacklo_epi8(d, zero), w);
    const __m256i hi = Mix255(_mm256_unpackhi_epi8(s, zero), _mm256_unpackhi_epi8(d, zero), w);
    Store8(Dst + i, _mm256_packus_epi16(lo, hi));
  }
  for (; i < Count; ++i) Dst[i] = BlendPortable::Mix255(Src[i], Dst[i], W);
}

// Eight pixels of the row merge; see the SSE2 form for why the biased reciprocal gives
// the exact floor of the quotient. Each channel is computed across the eight pixels at
// once (one 32-bit lane per pixel), which needs no shuffles.
PWK_AVX2 inline __m256i MergeRow8(__m256i s, __m256i sa, __m256i d) {
  const __m256i c255 = _mm256_set1_epi32(255);
  const __m256i lowBytes = _mm256_set1_epi32(0x00FF00FF);
  const __m256i da = _mm256_srli_epi32(d, 24);
  const __m256i sada = _mm256_srli_epi32(_mm256_mullo_epi16(sa, da), 8);
  // The clamp matters when both alphas are 255: 510 - 254 = 256 would not fit the alpha byte.
  const __m256i ra = _mm256_min_epi16(_mm256_sub_epi32(_mm256_add_epi32(sa, da), sada), c255);
  // ((255 - Sa) * Da) >> 8 moved into the upper 16 bits of each lane, beside Sa.
  const __m256i wdHigh = _mm256_shuffle_epi8(_mm256_mullo_epi16(_mm256_xor_si256(sa, c255), da),
                                             _mm256_setr_epi8(-1, -1, 1, -1, -1, -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1,
                                                              -1, -1, 1, -1, -1, -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1));
  const __m256i weights = _mm256_or_si256(sa, wdHigh);  // (Sa, Wd) pairs
  // The maximum with 1 avoids a division by zero; Ra is 0 only if both alphas are 0, and then the
  // products are 0 as well. For Sa = Da = 128, Ra is 192 and Wd is 63, so channels 200 and 100
  // give 31900 / 192, truncated to 166.
  const __m256 rcp = _mm256_div_ps(_mm256_set1_ps(1.0f + 1.0f / 524288.0f),
                                   _mm256_cvtepi32_ps(_mm256_max_epi16(ra, _mm256_set1_epi32(1))));
  // (S_c, D_c) pairs of 16-bit lanes, one per pixel.
  const __m256i sm = _mm256_and_si256(s, lowBytes), dm = _mm256_and_si256(d, lowBytes);  // (B, R) each
  // Mask 0xAA takes the odd words from the second operand, leaving S_c in the low and D_c in the
  // high word of each lane, matching the order of the weights.
  const __m256i pb = _mm256_blend_epi16(sm, _mm256_slli_epi32(dm, 16), 0xAA);
  const __m256i pr = _mm256_blend_epi16(_mm256_srli_epi32(sm, 16), dm, 0xAA);
  const __m256i pg = _mm256_and_si256(_mm256_blend_epi16(_mm256_srli_epi32(s, 8), _mm256_slli_epi32(d, 8), 0xAA), lowBytes);
  const __m256i qb = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_madd_epi16(pb, weights)), rcp));
  const __m256i qg = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_madd_epi16(pg, weights)), rcp));
  const __m256i qr = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_madd_epi16(pr, weights)), rcp));
  // Bytes b0..b3 g0..g3 r0..r3 a0..a3 per half, then transposed into pixels.
  const __m256i planes = _mm256_packus_epi16(_mm256_packs_epi32(qb, qg), _mm256_packs_epi32(qr, ra));
  return _mm256_shuffle_epi8(planes, _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,
                                                      0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
}

PWK_AVX2 void MergeRow_AVX2(const TColor32* Src, TColor32* Dst, int32_t Count) {
  const __m256i zero = _mm256_setzero_si256();
  int32_t i = 0;
  // Two groups of four per step, counted from the first pixel.
  for (; i + 8 <= Count; i += 8) {
    const __m256i s = Load8(Src + i);
    const __m256i sa = _mm256_srli_epi32(s, 24);
    const uint32_t transparent = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi32(sa, zero)));
    if (transparent == 0xFFFFFFFFu) continue;
    // Opaque sources give Ra = 255 and Wd = 0, so the formula returns them exactly.
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(sa, _mm256_set1_epi32(255))) == -1) {
      Store8(Dst + i, s);
      continue;
    }
    const __m256i d = Load8(Dst + i);
    __m256i r = MergeRow8(s, sa, d);
    // The portable form decides per group of four, so each half is tested separately. The mask has
    // four bits per pixel, its low 16 bits covering pixels 0 to 3.
    const bool keepLow = (transparent & 0xFFFFu) == 0xFFFFu;
    const bool keepHigh = (transparent >> 16) == 0xFFFFu;
    // The formula does not preserve the destination under a transparent source: with Da = 128, Wd
    // is 127 and a channel of 200 becomes 25400 / 128 = 198. A fully transparent half therefore
    // gets its old pixels back, while a lone transparent pixel in a mixed group takes the
    // formula's value, as in the portable form.
    if (keepLow || keepHigh) {
      const __m256i keep = _mm256_set_epi64x(keepHigh ? -1 : 0, keepHigh ? -1 : 0, keepLow ? -1 : 0, keepLow ? -1 : 0);
      r = _mm256_blendv_epi8(r, d, keep);
    }
    Store8(Dst + i, r);
  }
  // i is a multiple of 8 here, so the portable groups of four still count from the first pixel of
  // the row.
  if (i < Count) BlendPortable::MergeRow(Src + i, Dst + i, Count - i);
}

PWK_AVX2 void MergeRowEx_AVX2(const TColor32* Src, TColor32* Dst, int32_t Count, TColor32 M) {
  M &= 0xFF;
  // (Sa * M) >> 8 as the high half of Sa * (M << 8); the upper 16-bit lanes stay 0.
  const __m256i m = _mm256_set1_epi32(static_cast<int>(M << 8));
  int32_t i = 0;
  for (; i + 8 <= Count; i += 8) {
    const __m256i s = Load8(Src + i);
    // For Sa = 200 and M = 128 this is (200 * 32768) >> 16 = 100. No group is skipped here, even
    // for M = 0, because the portable form also runs every pixel through the merge formula.
    const __m256i sa = _mm256_mulhi_epu16(_mm256_srli_epi32(s, 24), m);
    Store8(Dst + i, MergeRow8(s, sa, Load8(Dst + i)));
  }
  if (i < Count) BlendPortable::MergeRowEx(Src + i, Dst + i, Count - i, M);
}

}  // namespace

// Must run after the portable and SSE2 sets are added, since the last of equal priority wins. Only
// these row and run operations have an AVX2 form; the other IDs keep their earlier
// implementations. Bound variables change at the next Rebind or RebindAll.
void RegisterBlendAVX2(TFunctionRegistry& r) {
  const TCPUFeatures avx2{ciAVX2};
  r.Add(BlendFID::BlendRun, &BlendRun_AVX2, avx2);
  r.Add(BlendFID::MergeRow, &MergeRow_AVX2, avx2);
  r.Add(BlendFID::MergeRowEx, &MergeRowEx_AVX2, avx2);
  r.Add(BlendFID::CombineRow, &CombineRow_AVX2, avx2);
  r.Add(BlendFID::BlendLine, &BlendLine_AVX2, avx2);
  r.Add(BlendFID::BlendLineEx, &BlendLineEx_AVX2, avx2);
}

#else

// On other processor families the function still exists but adds nothing, so the caller needs no
// conditional code.
void RegisterBlendAVX2(TFunctionRegistry&) {}

#endif
