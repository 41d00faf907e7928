// Mirroring, quarter turns and the TIFF/EXIF orientation fix of a TIEBitmap. Every pixel
// format is turned and mirrored exactly (no resampling); the alpha channel follows.
#pragma once

#include <cstdint>

#include "imaging/core/bitmap/IEBitmap.h"

enum TFlipDir : uint8_t { fdHorizontal, fdVertical };

// fdVertical reverses the row order; fdHorizontal mirrors each row. The image is replaced
// through AssignImage and the alpha channel is flipped the same way.
void FlipIEBitmap(TIEBitmap* Bitmap, TFlipDir Dir);

// Dst becomes Src turned a quarter clockwise (Src.Height x Src.Width): destination row r,
// column c = source row Height - 1 - c, column r. The 24 and 8 forms take 3- and 1-byte
// pixels; QuarterTurnCopy takes any format. False when Dst cannot be allocated.
bool QuarterTurnCopy24(TIEBitmap* Src, TIEBitmap* Dst);
bool QuarterTurnCopy8(TIEBitmap* Src, TIEBitmap* Dst);
bool QuarterTurnCopy(TIEBitmap* Src, TIEBitmap* Dst);
// Counter-clockwise: destination row Width - 1 - r, column c = source row c, column r.
bool QuarterTurnBackCopy24(TIEBitmap* Src, TIEBitmap* Dst);
bool QuarterTurnBackCopy8(TIEBitmap* Src, TIEBitmap* Dst);
bool QuarterTurnBackCopy(TIEBitmap* Src, TIEBitmap* Dst);

// Turns the image so that an image stored with the given TIFF/EXIF orientation (1..8)
// shows upright: 2 mirror, 3 half turn, 4 top-bottom mirror, 5 transpose, 6 quarter turn
// clockwise, 7 transverse, 8 quarter turn counter-clockwise; other values do nothing.
void ApplyOrientationToBitmap(TIEBitmap* Bitmap, int32_t Orientation);
