// Per-pixel compositing: blend a source colour over a background, merge two straight
// colours with their alphas (source-over), mix two colours by a weight, and channel
// arithmetic. These are the innermost loops of every draw, scale and composite.
//
// Every operation is a procedure variable bound once at start-up by the
// "Raster32_Blend bindings" registry to the fastest implementation the processor runs;
// all implementations of an operation give bit-identical results. Callers call through
// the variables and never name an implementation. After a run of blending calls the
// caller calls ClearMMXState().
//
// Notation of the formulas below: per channel means A, R, G and B each taken as 0..255;
// Fa, Ba, Sa, Da are the alphas of F, B, Src, Dst; >> n is floor division by 2^n. Weights
// W and master alphas M are 0..255; of a larger value only the low byte counts (the
// weights of BlendValueRGB and ChannelScale excepted).
#pragma once

#include <cstdint>

#include "raster/Raster32.Color.h"
#include "raster/Raster32.Types.h"

class TFunctionRegistry;

// ---------------------------------------------------------------------------------------
// Procedure types.

using TBlendReg = TColor32 (*)(TColor32 F, TColor32 B);
using TBlendMem = void (*)(TColor32 F, TColor32& B);
using TBlendRegEx = TColor32 (*)(TColor32 F, TColor32 B, TColor32 M);
using TBlendMemEx = void (*)(TColor32 F, TColor32& B, TColor32 M);
using TBlendRun = void (*)(TColor32 F, PColor32 B, int32_t Count);
using TBlendLine = void (*)(const TColor32* Src, TColor32* Dst, int32_t Count);
using TBlendLineEx = void (*)(const TColor32* Src, TColor32* Dst, int32_t Count, TColor32 M);
using TCombineReg = TColor32 (*)(TColor32 X, TColor32 Y, TColor32 W);
using TCombineMem = void (*)(TColor32 X, TColor32& Y, TColor32 W);
using TCombineLine = void (*)(const TColor32* Src, TColor32* Dst, int32_t Count, TColor32 W);
using TLightenReg = TColor32 (*)(TColor32 C, int32_t Amount);
using TClearMMXStateProc = void (*)();

// ---------------------------------------------------------------------------------------
// Operation identifiers of the registry; other units bind by these numbers.

namespace BlendFID {
inline constexpr uint32_t ClearMMXState = 0;
inline constexpr uint32_t MergeValue = 1;
inline constexpr uint32_t MergeInPlace = 2;
inline constexpr uint32_t MergeRow = 3;
inline constexpr uint32_t MergeValueEx = 4;
inline constexpr uint32_t MergeInPlaceEx = 5;
inline constexpr uint32_t MergeRowEx = 6;
inline constexpr uint32_t CombineValue = 7;
inline constexpr uint32_t CombineInPlace = 8;
inline constexpr uint32_t CombineRow = 9;
inline constexpr uint32_t BlendValue = 10;
inline constexpr uint32_t BlendInPlace = 11;
inline constexpr uint32_t BlendRun = 12;
inline constexpr uint32_t BlendLine = 13;
inline constexpr uint32_t BlendValueEx = 14;
inline constexpr uint32_t BlendMemEx = 15;
inline constexpr uint32_t BlendLineEx = 16;
inline constexpr uint32_t ChannelMax = 17;
inline constexpr uint32_t ChannelMin = 18;
inline constexpr uint32_t ChannelAverage = 19;
inline constexpr uint32_t ChannelAdd = 20;
inline constexpr uint32_t ChannelSubtract = 21;
inline constexpr uint32_t ChannelDivide = 22;
inline constexpr uint32_t ChannelModulate = 23;
inline constexpr uint32_t ChannelDifference = 24;
inline constexpr uint32_t ChannelExclusion = 25;
inline constexpr uint32_t ChannelScale = 26;
inline constexpr uint32_t LightenValue = 27;
inline constexpr uint32_t BlendValueRGB = 28;
inline constexpr uint32_t BlendInPlaceRGB = 29;
inline constexpr uint32_t Count = 30;
}  // namespace BlendFID

// ---------------------------------------------------------------------------------------
// The bound operations.

// Ends the use of the MMX registers; does nothing with the SSE2 and portable forms.
extern TClearMMXStateProc ClearMMXState;

// Blend family: the source alpha is the weight.
// per channel ((F_c - B_c) * Fa + 256 * B_c + 128) >> 8, no special cases (Fa = 255 can
// be one off F_c: opaque black over white gives 1).
extern TBlendReg BlendValue;
// Fa = 0: B unchanged; Fa = 255: B := F; otherwise BlendValue.
extern TBlendMem BlendInPlace;
// Count <= 0 or Fa = 0: nothing; Fa = 255: fill with F; otherwise BlendValue per pixel.
extern TBlendRun BlendRun;
// Dst[i] := per channel (S_c * Sa + D_c * (255 - Sa) + 255) >> 8.
extern TBlendLine BlendLine;
// E = ((M + 1) * Fa) >> 8; E = 0: B; otherwise the BlendValue formula with E.
extern TBlendRegEx BlendValueEx;
// Fa = 0 or E = 0: B unchanged; otherwise the BlendValueEx formula.
extern TBlendMemEx BlendMemEx;
// E = (Sa * M) >> 8 (so Sa = M = 255 gives 254); then the BlendLine formula with E.
extern TBlendLineEx BlendLineEx;

// Merge family: source-over on straight colours; the result alpha is the union.
extern TBlendReg MergeValue;
extern TBlendMem MergeInPlace;
// MergeValue with Fa replaced by MulDiv255Table[M][Fa].
extern TBlendRegEx MergeValueEx;
extern TBlendMemEx MergeInPlaceEx;
// Ra = min(255, Sa + Da - ((Sa * Da) >> 8)), Wd = ((255 - Sa) * Da) >> 8,
// R, G, B = floor((S_c * Sa + D_c * Wd) / Ra) (0 when Ra = 0), alpha Ra. Pixels are
// taken in groups of four counted from the first pixel of the line (whatever the
// address): a group whose sources are all transparent keeps its destination; a
// transparent source in a mixed group still gets the formula. The last group may be
// shorter and looks only at its own pixels.
extern TBlendLine MergeRow;
// Sa := (Sa * M) >> 8, then the MergeRow formula on every pixel, with no group shortcut.
extern TBlendLineEx MergeRowEx;

// Combine family: W belongs to the first colour.
// per channel ((X_c - Y_c) * W + 256 * Y_c + 128) >> 8.
extern TCombineReg CombineValue;
// W = 0: Y unchanged; W = 255: Y := X; otherwise CombineValue.
extern TCombineMem CombineInPlace;
// Dst[i] := per channel (S_c * W + D_c * (255 - W) + 255) >> 8.
extern TCombineLine CombineRow;

// Channel arithmetic, per channel including alpha unless stated.
extern TBlendReg ChannelMax;         // max
extern TBlendReg ChannelMin;         // min
extern TBlendReg ChannelAverage;     // floor((C1 + C2) / 2)
extern TBlendReg ChannelAdd;         // min(255, C1 + C2)
extern TBlendReg ChannelSubtract;    // max(0, C1 - C2)
extern TBlendReg ChannelDivide;      // C1 = 0: 255, else min(255, (C2 * 256) div C1)
extern TBlendReg ChannelModulate;    // (C1 * C2) >> 8
extern TBlendReg ChannelDifference;  // |C1 - C2|
extern TBlendReg ChannelExclusion;   // max(0, C1 + C2 - ((C1 * C2) >> 7)), at most 255
// min(255, (C_c * W) >> 8) with W (read as a signed value) limited to 0..255.
extern TBlendReg ChannelScale;
// R, G, B moved by Amount (limited to -255..255) and kept in 0..255; alpha unchanged.
extern TLightenReg LightenValue;
// ((F_c - B_c) * w_c + 256 * B_c + 128) >> 8 with the weights of W in reverse byte
// order: blue takes bits 24..31, green 16..23, red 8..15, alpha 0..7.
extern TCombineReg BlendValueRGB;
extern TCombineMem BlendInPlaceRGB;

// ---------------------------------------------------------------------------------------
// The Blend or Merge form chosen by a combine mode, as drawing code switches a whole
// path between the two families.

inline TBlendMem BlendMemOf(TCombineMode mode) { return mode == cmMerge ? MergeInPlace : BlendInPlace; }
inline TBlendMemEx BlendMemExOf(TCombineMode mode) { return mode == cmMerge ? MergeInPlaceEx : BlendMemEx; }
inline TBlendLine BlendLineOf(TCombineMode mode) { return mode == cmMerge ? MergeRow : BlendLine; }
inline TBlendLineEx BlendLineExOf(TCombineMode mode) { return mode == cmMerge ? MergeRowEx : BlendLineEx; }

// ---------------------------------------------------------------------------------------
// Lookup tables, complete before any user code runs and read-only afterwards.

// [a][b] = a * b / 255 rounded to nearest.
extern const uint8_t (&MulDiv255Table)[256][256];
// [a][v] = low 8 bits of v * 255 / a rounded to nearest, ties to even; row 0 is zero.
extern const uint8_t (&UnpremulTable)[256][256];
// 256 entries of eight 16-bit lanes holding the entry's index; entry 128 is the rounding
// bias. Filled when the processor has MMX or SSE2.
extern const uint16_t (&WeightTable16)[256][8];
extern const uint16_t* WeightTable16Bias;
// The same layout, 4096-byte aligned; the line forms with a weight take their weight
// vector from here.
extern const uint16_t (&LineWeightTable16)[256][8];
// 256 entries of sixteen bytes holding the entry's index.
extern const uint8_t (&LineWeightTable8)[256][16];
// The constant block of the vector code, 16-byte entries from a 64-byte aligned start:
// entries 0..63 the floats 0..255; 64 eight 16-bit lanes of 255; 65..319 lanes of
// 255 div i; 320..324 floats 0.5, 1, 2, 64, 127; 325..329 32-bit lanes 7, 63, 127, 128,
// 255; 330..333 16-bit lanes 63, 64, 127, 255; 334 all bytes $FF; 335, 336 alternating
// 16-bit ones; 337 lanes $00FFFFFF; 338 16-bit ones; 339, 340 32-bit 0,1,0,1 and 0,0,1,1;
// 343 lanes $7FFF; 346..361 the sixteen 32-bit lane masks. Other entries are zero.
inline constexpr int32_t SSEConstantEntries = 362;
extern const uint8_t (&SSEConstants)[SSEConstantEntries][16];

// True when the processor has MMX, for bitmap code that chooses its own loops.
extern bool MMXActive;

// The registry of the 30 operations.
TFunctionRegistry& BlendRegistry();
