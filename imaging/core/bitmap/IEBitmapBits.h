// Bit-level helpers the 1-bit writers share: inverting the bytes of an image and storing a
// picture of exactly two colours with one bit per pixel.
#pragma once

#include <cstdint>

#include "imaging/core/bitmap/IEBitmap.h"

// Inverts Len bytes in place (nothing for Len <= 0).
void InvertBytes(void* Buffer, int64_t Len);
// Inverts every byte of every row in place: the two colours of a 1-bit image swap.
void InvertBitmapBits(TIEBitmap* Bitmap);
// A new ie1g image of Bitmap's size when Bitmap (any pixel format) holds exactly two
// colours, else null. Bit 0 is the darker colour (Color0), bit 1 the lighter (Color1). The
// caller owns the result.
TIEBitmap* ConvertTwoColorImageTo1Bit(TIEBitmap* Bitmap, TRGB& Color0, TRGB& Color1);
