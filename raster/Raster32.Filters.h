// Logical mask line filters: every 32-bit pixel of a row combined with a constant mask by
// AND, OR or XOR, in place or from a source row into a destination row (which may be the
// same row). AND with $00FFFFFF clears alpha; XOR with $00FFFFFF inverts the colour.
// Bound at start-up by the "Raster32_Filters bindings" registry.
#pragma once

#include <cstdint>

#include "raster/Raster32.Color.h"

class TFunctionRegistry;

using TLogicalMaskLine = void (*)(PColor32 Dst, TColor32 Mask, int32_t Count);
using TLogicalMaskLineEx = void (*)(const TColor32* Src, PColor32 Dst, int32_t Count, TColor32 Mask);

namespace FilterFID {
inline constexpr uint32_t MaskRowAnd = 0;
inline constexpr uint32_t MaskRowOr = 1;
inline constexpr uint32_t MaskRowXor = 2;
inline constexpr uint32_t MaskRowAndTo = 3;
inline constexpr uint32_t MaskRowOrTo = 4;
inline constexpr uint32_t MaskRowXorTo = 5;
}  // namespace FilterFID

// Dst[i] := Dst[i] op Mask for i = 0 .. Count - 1; Count <= 0 does nothing.
extern TLogicalMaskLine MaskRowAnd;
extern TLogicalMaskLine MaskRowOr;
extern TLogicalMaskLine MaskRowXor;
// Dst[i] := Src[i] op Mask.
extern TLogicalMaskLineEx MaskRowAndTo;
extern TLogicalMaskLineEx MaskRowOrTo;
extern TLogicalMaskLineEx MaskRowXorTo;

TFunctionRegistry& FiltersRegistry();
