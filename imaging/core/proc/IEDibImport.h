// Device-independent bitmaps (a BITMAPINFOHEADER, an optional colour table or bit-field
// masks, the pixel rows) into a TIEBitmap, YUV video formats included, plus small row
// kernels the codecs share: bit-depth conversion of one row and red/blue swaps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"

class TIEQuantizer;

// Imports the DIB of DIBSize bytes: ie1g for 1 bit per pixel, ie24RGB otherwise. The pixels
// come from Bits (BitsSize bytes) when given, else from the bytes after the header and its
// colour table or masks. Uncompressed 1, 4, 8, 16 (5-5-5 or bit fields), 24 and 32 (B, G, R
// bytes or bit fields) bits, each field placed by its own mask; at 16, 24 and 32 bits a
// colour table of biClrUsed entries (after the masks) is skipped. Also the YUV FOURCCs I420, IYUV, YV12, YVU9, YUY2, YUNV, UYVY, UYNV, cyuv, YVYU, Y211, IYU1,
// IYU2, Y41P and CLJR. A negative height is a top-down DIB. Returns the DIB's bit count;
// 0 (the bitmap unchanged) for a header or data that the block does not hold, a size past
// the image limit, a colour count above 2^bits, and compressions not listed (run-length
// encoded data among them). Colour indices past the table give black.
uint16_t CopyDIBToIEBitmap(const void* DIB, size_t DIBSize, TIEBitmap* Bitmap, const void* Bits = nullptr,
                           size_t BitsSize = 0);

// YUV (video range) to RGB as the import converts it.
TRGB IEYUVToRGB(int32_t Y, int32_t U, int32_t V);

// Gamma correction of an uncompressed 24-bit DIB of DIBSize bytes in place: each channel
// byte v becomes Round((v/255)^(1/Gamma) x 255). Other DIBs, a block too short for its
// rows and a gamma that is not a positive number stay untouched.
void ApplyGammaToDIB(void* DIB, size_t DIBSize, double Gamma);

// One row of Width pixels from SrcBits (1, 4, 8, 24, 32) to DstBits (1, 4, 8, 24); 1-bit
// rows most significant bit first, 4-bit rows high nibble first. 24 -> 4 and 24 -> 8 ask
// Quantizer for the index (nothing without one); 1, 4, 8 -> 24 look the index up in
// Palette (black past its end); 4-bit targets are ORed into a row the caller cleared.
// Pairs not listed write nothing. Returns the destination row length for DstBits ((W + 7)
// div 8, (W + 1) div 2, W, 3W; 0 for other DstBits).
int32_t ConvertRowBitDepth(const void* Src, void* Dst, int32_t SrcBits, TIEQuantizer* Quantizer,
                           const std::vector<TRGB>& Palette, int32_t Width, int32_t DstBits);

// 3-byte pixels with bytes 0 and 2 exchanged (copying, in place); 6-byte pixels with the
// 16-bit words 0 and 2 exchanged; r and b of the first Count palette entries exchanged.
void CopySwapRB(void* Dst, const void* Src, int64_t Count);
void SwapRBInPlace(void* Buf, int64_t Count);
void SwapRB48InPlace(void* Buf, int64_t Count);
void SwapPaletteRB(std::vector<TRGB>& Palette, int32_t Count);

// Polygon-clipped copies between platform bitmaps of one depth. Points holds Count points;
// a point whose x is IEPolygonSeparator ends one polygon and starts the next. Each polygon
// clips the copy by the alternate fill rule (a pixel whose centre lies inside). The box
// is the rectangle from the smallest to the largest coordinates of all points (right and
// bottom edges excluded). Nothing happens for fewer than 3 points, or when the depths
// differ (a Dst without pixels takes Src's depth and colour table).
// From the box of Src to Position in Dst: the polygons are moved with the box, and Dst
// grows to hold the moved box.
void CopyPolygonFromTBitmap(TBitmap* Src, const TIEPoint* Points, int32_t Count, TIEPoint Position, TBitmap* Dst);
// From Src at Position (the box's size) into the polygons of Dst where they are; Dst grows
// to hold the box.
void CopyTBitmapToPolygon(TBitmap* Src, const TIEPoint* Points, int32_t Count, TIEPoint Position, TBitmap* Dst);
