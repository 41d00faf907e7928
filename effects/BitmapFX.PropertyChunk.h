// Shared pieces of the effects' parameter streams: the effect's own sub-chunk after the
// base data, written or read by a callback, and the rounding of stored numbers into the
// integers the pixel routines take.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "effects/BitmapFX.Engine.h"
#include "framework/DNFStreamInt.h"
#include "framework/SysUtils.h"

// Leaves a sub-chunk that a failure interrupted: skips to its end when reading, closes it
// when writing; a second failure on the way out is not reported, the first one is.
inline void LeaveFXSubChunkQuietly(const IPtr<IDNFStream>& DNF, bool Reading) {
  try {
    if (Reading)
      DNF->SkipSubChunk();
    else
      DNF->EndSubChunk();
  } catch (...) {
  }
}

// Opens a sub-chunk of Version, lets Write fill it and closes it. Any failure closes the
// sub-chunk all the same and answers false, so the stream stays in step for the caller.
template <class F>
bool SaveFXSubChunk(const IPtr<IDNFStream>& DNF, int32_t Version, F&& Write) {
  bool open = false;
  try {
    DNF->BeginSubChunk(Version);
    open = true;
    Write();
    open = false;
    DNF->EndSubChunk();
    return true;
  } catch (...) {
    if (open) LeaveFXSubChunkQuietly(DNF, false);
    return false;
  }
}

// Opens the next sub-chunk, lets Read(Version) take the fields and skips to its end, so
// fields a newer writer appended are passed over. Failures skip the sub-chunk and answer false.
template <class F>
bool LoadFXSubChunk(const IPtr<IDNFStream>& DNF, F&& Read) {
  bool open = false;
  try {
    int32_t version = 0;
    DNF->BeginReadSubChunk(version);
    open = true;
    Read(version);
    open = false;
    DNF->SkipSubChunk();
    return true;
  } catch (...) {
    if (open) LeaveFXSubChunkQuietly(DNF, true);
    return false;
  }
}

// Round to nearest, halves to even, as an Integer. A number with no Integer (NaN, an
// infinity, or past 32 bits) raises EBitmapFXError naming What, instead of giving an
// undefined value.
inline int32_t FXRoundToInt32(double Value, const char* What) {
  if (!std::isfinite(Value)) throw EBitmapFXError(Format(LoadResString("Ungültiger Zahlenwert für %s"), What));
  const double r = std::nearbyint(Value);
  if (r < -2147483648.0 || r > 2147483647.0)
    throw EBitmapFXError(Format(LoadResString("Zahlenwert außerhalb des Bereichs für %s"), What));
  return int32_t(r);
}
