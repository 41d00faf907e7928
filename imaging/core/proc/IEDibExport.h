// Export of a rectangle of a TIEBitmap as a packed device-independent bitmap (a 40-byte
// header, the colour table, rows bottom-up padded to 4 bytes) in an owned byte block; bit
// runs between 1-bit rows; copies of platform bitmaps; comparison of two bitmaps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/mask/IEMask.h"

// An owned packed DIB; empty means none.
using TIEDib = std::vector<uint8_t>;

// The rectangle X1..X2-1, Y1..Y2-1 (X2 = 0: the width, Y2 = 0: the height), clipped to the
// image; ie1g as 1 bit, ie8p and ie8g as 8 bits, ie24RGB as 24 bits, other formats through
// a 24-bit copy. Pixels per metre = Trunc(DPI x 39.3700787). Empty for an empty rectangle
// or a block beyond the image byte limit.
TIEDib _CopyBitmaptoDIBEx(TIEBitmap* Bitmap, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t DPIX,
                          int32_t DPIY);
// The mask's box of Bitmap, unmasked pixels in Background.
TIEDib CopyMaskedToDIB(TIEBitmap* Bitmap, int32_t DPIX, int32_t DPIY, TColor Background, TIEMask* Mask);

// Draws the DIB of DIBSize bytes (its pixels at Bits when given) into Dest at full size:
// Dest becomes 1 bit for a 1-bit DIB and 24 bits for 4, 8, 16, 24 and 32 bits (32 bits
// drawn only uncompressed or with bit fields), decoded as CopyDIBToIEBitmap reads it.
// Returns the DIB's bit count (0 without a header); other bit counts, sizes past the image
// limit and DIBs the import refuses leave Dest unallocated or blank.
uint16_t DrawDIBToDibBitmap(const void* DIB, size_t DIBSize, TIEDibbitmap* Dest, const void* Bits = nullptr,
                            size_t BitsSize = 0);

// Copies BitCount bits from bit SrcBit of Src to bit DstBit of Dst (bit 0 = 0x80 of byte
// 0); the other bits of the destination bytes keep their values. Src holds SrcLimit bytes:
// no byte at or beyond it is read (bits beyond it read as 0). Nothing for BitCount < 1 or a
// negative DstBit or SrcBit.
void CopyBitRange(uint8_t* Dst, const uint8_t* Src, int32_t DstBit, int32_t SrcBit, int32_t BitCount,
                  int32_t SrcLimit);
// The same one bit at a time (no limit).
void CopyBitsOneByOne(uint8_t* Dst, const uint8_t* Src, int32_t DstBit, int32_t SrcBit, int32_t Count);

// A new platform bitmap holding a copy.
std::unique_ptr<TBitmap> CloneTBitmap(TBitmap* Bitmap);
void CopyTBitmapPixels(TBitmap* Src, TBitmap* Dst);
// Same size, same presence of alpha and byte-equal rows (and alpha rows).
bool SameIEBitmap(TIEBitmap* A, TIEBitmap* B);
