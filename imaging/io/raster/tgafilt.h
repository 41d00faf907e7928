// The image library's Targa (TGA) reader, writer and probe: colour-mapped, true-colour and
// gray images, uncompressed or run-length coded, with the version-2 footer and extension
// area (author, date, job name, key colour, aspect ratio, gamma).
#pragma once

#include <memory>

#include "framework/Classes.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/mask/IEMask.h"
#include "imaging/core/util/IEProgress.h"
#include "imaging/io/imagingio.h"

// True when the 18-byte header at the stream's position has image type 1, 2, 3, 9, 10 or
// 11, 1, 4, 8, 16, 24 or 32 bits per pixel, colour-map type 0 or 1 and a non-zero size;
// the position is restored.
bool IsTGAStream(TStream& Stream);

// Reads the Targa at the stream's position: 1-bit gray as ie1g, everything else as ie24RGB.
// Unless IgnoreAlpha, 32-bit pixels, 32-bit colour-map entries and 16-bit gray (a gray and
// an alpha byte) hand their alpha back in AlphaChannel (created when nil; freed and reset
// when no pixel has alpha above 0). Preview fills the parameters only. An unknown image
// type or depth, a colour map whose entries are not 15, 16, 24 or 32 bits, 4-bit pixels,
// run-length coded 1-bit pixels, sizes beyond the image limits and data that ends before
// the last row set Aborting (rows read stay, the rest is zero). Never raises.
void DecodeTGAStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress,
                     bool Preview, std::unique_ptr<TIEMask>& AlphaChannel, bool IgnoreAlpha);

// Writes Bitmap (ie24RGB or ie1g; other formats write nothing) as a Targa with extension
// area and footer: 1 bit (two colours), 4 or 8 bits (quantised colour map, or gray levels
// under TGA_GrayLevel) as SamplesPerPixel 1 and BitsPerSample say, else 24 bits, or 32 bits
// uncompressed when AlphaChannel is given. TGA_Compressed chooses run-length coding for 8
// and 24 bits. Short writes set Aborting.
void EncodeTGAStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams, TIEMask* AlphaChannel,
                     TProgressRec& Progress);
