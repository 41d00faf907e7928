// The portable forms of the blending operations: plain integer code that defines the
// results bit for bit. The vector forms are tested against these, and processors without
// vector units run them. Two channels are computed at once in the 16-bit halves of a
// 32-bit word; no field can carry into its neighbour because every intermediate sum stays
// below 65536.
#pragma once

#include <algorithm>
#include <cstdint>

#include "raster/Raster32.Blend.h"

namespace BlendPortable {

// Per channel (F_c * w + B_c * (256 - w) + 128) >> 8, i.e. ((F_c - B_c) * w + 256 * B_c +
// 128) >> 8, for w in 0..255.
inline TColor32 Mix256(TColor32 F, TColor32 B, uint32_t w) {
  const uint32_t nw = 256 - w;
  const uint32_t rb = ((F & 0x00FF00FFu) * w + (B & 0x00FF00FFu) * nw + 0x00800080u) >> 8;
  const uint32_t ag = (((F >> 8) & 0x00FF00FFu) * w + ((B >> 8) & 0x00FF00FFu) * nw + 0x00800080u);
  return (rb & 0x00FF00FFu) | (ag & 0xFF00FF00u);
}

// Per channel (S_c * w + D_c * (255 - w) + 255) >> 8, for w in 0..255.
inline TColor32 Mix255(TColor32 S, TColor32 D, uint32_t w) {
  const uint32_t nw = 255 - w;
  const uint32_t rb = ((S & 0x00FF00FFu) * w + (D & 0x00FF00FFu) * nw + 0x00FF00FFu) >> 8;
  const uint32_t ag = (((S >> 8) & 0x00FF00FFu) * w + ((D >> 8) & 0x00FF00FFu) * nw + 0x00FF00FFu);
  return (rb & 0x00FF00FFu) | (ag & 0xFF00FF00u);
}

// Applies Op to each of the four channels (shift 0, 8, 16, 24).
template <class Op>
inline TColor32 PerChannel(TColor32 a, TColor32 b, Op op) {
  TColor32 r = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t x = (a >> shift) & 0xFF, y = (b >> shift) & 0xFF;
    r |= (static_cast<uint32_t>(op(x, y)) & 0xFF) << shift;
  }
  return r;
}

inline void ClearMMXState() {}

// ---- Blend family

inline TColor32 BlendValue(TColor32 F, TColor32 B) { return Mix256(F, B, F >> 24); }

inline void BlendInPlace(TColor32 F, TColor32& B) {
  const uint32_t fa = F >> 24;
  if (fa == 0) return;
  if (fa == 255) {
    B = F;
    return;
  }
  B = Mix256(F, B, fa);
}

inline void BlendRun(TColor32 F, PColor32 B, int32_t Count) {
  const uint32_t fa = F >> 24;
  if (Count <= 0 || fa == 0) return;
  if (fa == 255) {
    std::fill_n(B, Count, F);
    return;
  }
  for (int32_t i = 0; i < Count; ++i) B[i] = Mix256(F, B[i], fa);
}

inline void BlendLine(const TColor32* Src, TColor32* Dst, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i) Dst[i] = Mix255(Src[i], Dst[i], Src[i] >> 24);
}

inline uint32_t MasterWeightEx(TColor32 F, TColor32 M) { return (((M & 0xFF) + 1) * (F >> 24)) >> 8; }

inline TColor32 BlendValueEx(TColor32 F, TColor32 B, TColor32 M) {
  const uint32_t e = MasterWeightEx(F, M);
  return e == 0 ? B : Mix256(F, B, e);
}

inline void BlendMemEx(TColor32 F, TColor32& B, TColor32 M) {
  const uint32_t e = MasterWeightEx(F, M);
  if ((F >> 24) == 0 || e == 0) return;
  B = Mix256(F, B, e);
}

inline void BlendLineEx(const TColor32* Src, TColor32* Dst, int32_t Count, TColor32 M) {
  M &= 0xFF;
  for (int32_t i = 0; i < Count; ++i) Dst[i] = Mix255(Src[i], Dst[i], ((Src[i] >> 24) * M) >> 8);
}

// ---- Merge family

inline TColor32 MergeValue(TColor32 F, TColor32 B) {
  const uint32_t fa = F >> 24;
  if (fa == 0) return B;
  const uint32_t ba = B >> 24;
  if (ba == 255) return BlendValue(F, B) | 0xFF000000u;
  if (fa == 255 || ba == 0) return F;
  const uint32_t ra = fa + ba - MulDiv255Table[fa][ba];
  const uint8_t* unpremul = UnpremulTable[ra];
  const uint8_t* weightF = MulDiv255Table[fa];
  const uint8_t* weightB = MulDiv255Table[ba];
  TColor32 r = ra << 24;
  for (int shift = 0; shift < 24; shift += 8) {
    const int32_t bw = weightB[(B >> shift) & 0xFF];  // the background, premultiplied
    const int32_t d = static_cast<int32_t>((F >> shift) & 0xFF) - bw;
    const int32_t p = d >= 0 ? bw + weightF[d] : bw - weightF[-d];
    r |= static_cast<TColor32>(unpremul[p]) << shift;
  }
  return r;
}

inline void MergeInPlace(TColor32 F, TColor32& B) { B = MergeValue(F, B); }

inline TColor32 WithMasterAlpha(TColor32 F, TColor32 M) {
  return (F & 0x00FFFFFFu) | (static_cast<TColor32>(MulDiv255Table[M & 0xFF][F >> 24]) << 24);
}

inline TColor32 MergeValueEx(TColor32 F, TColor32 B, TColor32 M) { return MergeValue(WithMasterAlpha(F, M), B); }

inline void MergeInPlaceEx(TColor32 F, TColor32& B, TColor32 M) { B = MergeValue(WithMasterAlpha(F, M), B); }

// One pixel of the row merge with source alpha Sa (already scaled by a master alpha where
// one applies). The quotient is the exact floor; the vector forms reach the same value
// through a reciprocal.
inline TColor32 MergeRowPixel(TColor32 S, uint32_t sa, TColor32 D) {
  const uint32_t da = D >> 24;
  const uint32_t ra = std::min<uint32_t>(255, sa + da - ((sa * da) >> 8));
  if (ra == 0) return 0;
  const uint32_t wd = ((255 - sa) * da) >> 8;
  TColor32 r = ra << 24;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t x = ((S >> shift) & 0xFF) * sa + ((D >> shift) & 0xFF) * wd;
    r |= (x / ra) << shift;
  }
  return r;
}

// Groups of four counted from Src[0]; a group whose sources are all transparent keeps its
// destination.
inline void MergeRow(const TColor32* Src, TColor32* Dst, int32_t Count) {
  for (int32_t g = 0; g < Count; g += 4) {
    const int32_t n = std::min<int32_t>(4, Count - g);
    TColor32 anyAlpha = 0;
    for (int32_t i = 0; i < n; ++i) anyAlpha |= Src[g + i];
    if ((anyAlpha >> 24) == 0) continue;
    for (int32_t i = 0; i < n; ++i) Dst[g + i] = MergeRowPixel(Src[g + i], Src[g + i] >> 24, Dst[g + i]);
  }
}

inline void MergeRowEx(const TColor32* Src, TColor32* Dst, int32_t Count, TColor32 M) {
  M &= 0xFF;
  for (int32_t i = 0; i < Count; ++i) Dst[i] = MergeRowPixel(Src[i], ((Src[i] >> 24) * M) >> 8, Dst[i]);
}

// ---- Combine family

inline TColor32 CombineValue(TColor32 X, TColor32 Y, TColor32 W) { return Mix256(X, Y, W & 0xFF); }

inline void CombineInPlace(TColor32 X, TColor32& Y, TColor32 W) {
  W &= 0xFF;
  if (W == 0) return;
  if (W == 255) {
    Y = X;
    return;
  }
  Y = Mix256(X, Y, W);
}

inline void CombineRow(const TColor32* Src, TColor32* Dst, int32_t Count, TColor32 W) {
  W &= 0xFF;
  for (int32_t i = 0; i < Count; ++i) Dst[i] = Mix255(Src[i], Dst[i], W);
}

// ---- Channel arithmetic

inline TColor32 ChannelMax(TColor32 C1, TColor32 C2) {
  return PerChannel(C1, C2, [](uint32_t a, uint32_t b) { return std::max(a, b); });
}
inline TColor32 ChannelMin(TColor32 C1, TColor32 C2) {
  return PerChannel(C1, C2, [](uint32_t a, uint32_t b) { return std::min(a, b); });
}
inline TColor32 ChannelAverage(TColor32 C1, TColor32 C2) {
  return PerChannel(C1, C2, [](uint32_t a, uint32_t b) { return (a + b) >> 1; });
}
inline TColor32 ChannelAdd(TColor32 C1, TColor32 C2) {
  return PerChannel(C1, C2, [](uint32_t a, uint32_t b) { return std::min<uint32_t>(255, a + b); });
}
inline TColor32 ChannelSubtract(TColor32 C1, TColor32 C2) {
  return PerChannel(C1, C2, [](uint32_t a, uint32_t b) { return a > b ? a - b : 0; });
}
inline TColor32 ChannelDivide(TColor32 C1, TColor32 C2) {
  return PerChannel(C1, C2, [](uint32_t a, uint32_t b) { return a == 0 ? 255 : std::min<uint32_t>(255, (b * 256) / a); });
}
inline TColor32 ChannelModulate(TColor32 C1, TColor32 C2) {
  return PerChannel(C1, C2, [](uint32_t a, uint32_t b) { return (a * b) >> 8; });
}
inline TColor32 ChannelDifference(TColor32 C1, TColor32 C2) {
  return PerChannel(C1, C2, [](uint32_t a, uint32_t b) { return a > b ? a - b : b - a; });
}
inline TColor32 ChannelExclusion(TColor32 C1, TColor32 C2) {
  return PerChannel(C1, C2, [](uint32_t a, uint32_t b) {
    const int32_t v = static_cast<int32_t>(a + b) - static_cast<int32_t>((a * b) >> 7);
    return static_cast<uint32_t>(std::clamp(v, 0, 255));
  });
}

inline uint32_t LimitWeight(TColor32 W) {
  return static_cast<uint32_t>(std::clamp(static_cast<int32_t>(W), 0, 255));
}

inline TColor32 ChannelScale(TColor32 C, TColor32 W) {
  const uint32_t w = LimitWeight(W);
  return PerChannel(C, 0, [w](uint32_t a, uint32_t) { return std::min<uint32_t>(255, (a * w) >> 8); });
}

inline TColor32 LightenValue(TColor32 C, int32_t Amount) {
  const int32_t amount = std::clamp(Amount, -255, 255);
  TColor32 r = C & 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    const int32_t v = static_cast<int32_t>((C >> shift) & 0xFF) + amount;
    r |= static_cast<TColor32>(std::clamp(v, 0, 255)) << shift;
  }
  return r;
}

inline TColor32 BlendValueRGB(TColor32 F, TColor32 B, TColor32 W) {
  TColor32 r = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t w = (W >> (24 - shift)) & 0xFF;  // blue takes the top byte
    const uint32_t f = (F >> shift) & 0xFF, b = (B >> shift) & 0xFF;
    r |= ((f * w + b * (256 - w) + 128) >> 8) << shift;
  }
  return r;
}

inline void BlendInPlaceRGB(TColor32 F, TColor32& B, TColor32 W) { B = BlendValueRGB(F, B, W); }

}  // namespace BlendPortable
