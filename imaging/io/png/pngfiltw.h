// The PNG writer over the codec library (unit pngfiltw).
#pragma once

#include "framework/Classes.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/mask/IEMask.h"
#include "imaging/core/util/IEProgress.h"
#include "imaging/io/imagingio.h"

// Writes Bitmap as PNG: with Params.SamplesPerPixel 1 as gray or palette image of
// Params.BitsPerSample (other depths than 1, 8 and 16 are stored back as 8), else as RGB;
// a Mask (may be null) that is not Full becomes the alpha (colour type 6, or palette entry
// 0 transparent). Interlace, filter, compression level, resolution, background and the
// text pairs come from Params. A short write sets Progress's Aborting and the file gets no
// end; errors of the library raise EInvalidGraphic "Error on creating PNG", a missing
// codec library EIEPNGException.
void EncodePNGStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TIEMask* Mask,
                     TProgressRec& Progress);
