// The PNG writer over the codec library (unit pngfiltw).
#pragma once

#include "framework/Classes.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/mask/IEMask.h"
#include "imaging/core/util/IEProgress.h"
#include "imaging/io/imagingio.h"

// Writes Bitmap as PNG: with Params.SamplesPerPixel 1 as gray or palette image of
// Params.BitsPerSample (other depths than 1, 8 and 16 are stored back as 8), else as RGB;
// a Mask (may be null) that is not Full becomes the alpha, with every sample and alpha kept:
// RGBA (colour type 6); for one sample a grey tRNS key or grey with alpha (ie8g, ie16g and
// grey pictures), the palette's alphas in tRNS (ie8p, and colour pictures of at most 256
// colour and alpha pairs) or RGBA. Interlace, filter, compression level, resolution, background and the
// text pairs come from Params. A short write sets Progress's Aborting and the file gets no
// end; errors of the library raise EInvalidGraphic "Error on creating PNG", a missing
// codec library EIEPNGException.
void EncodePNGStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TIEMask* Mask,
                     TProgressRec& Progress);

// Writes Height rows of Width 32-bit pixels (bytes blue, green, red, alpha; rows Stride bytes
// apart from Bits) as 8-bit RGB, or RGBA when some alpha is below 255: the same file as
// EncodePNGStream of the 24-bit colours with the alpha as 8-bit mask, without copying the
// picture. Params as for EncodePNGStream (the sample layout is not read).
void EncodePNGStreamBGRA(TStream& Stream, const uint8_t* Bits, int32_t Width, int32_t Height, size_t Stride,
                         TIOParamsVals& Params, TProgressRec& Progress);
