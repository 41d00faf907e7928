// The image library's BMP reader and writer: file header, OS/2 core header or Windows info
// header of any length, colour tables, uncompressed rows of 1, 4, 8, 16, 24 and 32 bits,
// bit fields, RLE4 and RLE8. The worker's own BMP loader (raster/) has a decoder of the
// same name in its own namespace.
#pragma once

#include <memory>

#include "framework/Classes.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/mask/IEMask.h"
#include "imaging/core/util/IEProgress.h"
#include "imaging/io/imagingio.h"

// Reads one BMP from the stream's position into Bitmap and IOParams. Size is the BMP's
// byte length when known (0: the file header's), used to bound compressed data.
// NoFileHeader (or IOParams.IsResource) says the stream starts with the info header; a
// stream that starts with an info header of a known size instead of "BM" is read so too.
// A pixel offset back into a colour table of stated length is taken as the table's end.
// Preview (or a width or height of 0) fills the parameters only. A 32-bit picture with
// usable alpha (not all 255, and not all 0 unless the header declares an alpha mask) hands
// it back in AlphaChannel (an existing mask is reused), else AlphaChannel is reset;
// IgnoreAlpha skips it. A large picture its data cannot fill sets Aborting before it is
// allocated.
// Formats: 1 bit black and white as ie1g (a white-black palette inverts the bits, so a
// set bit is always white), 1 bit in other colours, 4 and 8 bits, 16, 24 and 32 bits as
// ie24RGB; with IsNativePixelFormat 4 and 8 bits as ie8p and 16-bit gray as ie16g.
// Neither "BM" nor an info header, impossible headers, layouts without a decoding rule, sizes beyond the image
// limits, a refused allocation and data that ends early set Progress's Aborting (rows
// decoded stay). Never raises.
void DecodeBMPStream(TStream& Stream, TIEBitmap* Bitmap, int64_t Size, TIOParamsVals& IOParams,
                     TProgressRec& Progress, bool Preview, bool NoFileHeader,
                     std::unique_ptr<TIEMask>& AlphaChannel, bool IgnoreAlpha);

// Writes Bitmap as one BMP at the stream's position: 1 or 4 bits when BitsPerSample says so,
// else 8 bits for one sample, 32 bits when the bitmap has an alpha channel (its values as
// the fourth byte when SaveAlpha, else 255), else 24 bits. BMP_Version picks the header
// (OS/2 1.x core, 40 or 64 bytes), BMP_Compression RLE4/RLE8 for 4 and 8 bits. The
// colour map of IOParams is replaced by the palette written. A short write, a size the
// core header cannot hold or an empty bitmap set Aborting.
void EncodeBMPStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams, bool SaveAlpha,
                     TProgressRec& Progress);
