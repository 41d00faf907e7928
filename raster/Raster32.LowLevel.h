// The 32-bit fill and move routines of the raster library. FillLongs is bound at
// start-up through the "Raster32_LowLevel bindings" registry.
#pragma once

#include <cstdint>

class TFunctionRegistry;

// Stores Value into Count consecutive 32-bit words; Count <= 0 does nothing.
using TFillLongsProc = void (*)(void* dest, int32_t count, uint32_t value);
extern TFillLongsProc FillLongs;

// Function identifiers of the low-level registry.
namespace LowLevelFID {
inline constexpr uint32_t FillLongs = 0;
}

// Copies Count 32-bit words in ascending address order, one word at a time; nothing
// happens when Source = Dest. Overlap is safe only when Source lies above Dest.
void MoveLongs(const void* source, void* dest, int32_t count);

// The registry that binds FillLongs.
TFunctionRegistry& LowLevelRegistry();
