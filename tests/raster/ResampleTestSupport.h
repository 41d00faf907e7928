// Bitmaps and fills shared by the resampling, transformation and transfer tests.
#pragma once

#include <cstdint>
#include <memory>
#include <random>

#include "raster/Raster32.h"

struct TResampleBitmapDeleter {
  void operator()(TCustomBitmap32* b) const { delete b; }
};
using TResampleBitmapPtr = std::unique_ptr<TCustomBitmap32, TResampleBitmapDeleter>;

// The default fill is opaque black, so tests that care about transparency must pass their own
// colour.
inline TResampleBitmapPtr MakeBitmap(int32_t w, int32_t h, TColor32 fill = 0xFF000000u) {
  TResampleBitmapPtr b(New<TCustomBitmap32>(w, h));
  b->Clear(fill);
  return b;
}

// Random pixels; Opaque keeps alpha 255, otherwise alpha is random too.
inline void FillRandom(TCustomBitmap32& b, uint32_t seed, bool Opaque = true) {
  // The output of mt19937 is fixed by the C++ standard, so a seed gives the same picture on every
  // platform and a failing case can be repeated.
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) {
      const TColor32 c = static_cast<TColor32>(rng());
      b.SetPixel(x, y, Opaque ? (c | 0xFF000000u) : c);
    }
}

// The sizes are compared first, which keeps the loops inside both bitmaps; alpha counts as much as
// colour.
inline bool SamePixels(const TCustomBitmap32& a, const TCustomBitmap32& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int32_t y = 0; y < a.Height(); ++y)
    for (int32_t x = 0; x < a.Width(); ++x)
      if (a.GetPixel(x, y) != b.GetPixel(x, y)) return false;
  return true;
}
