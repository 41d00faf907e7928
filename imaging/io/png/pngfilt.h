// The PNG reader over the codec library (unit pngfilt).
#pragma once

#include "framework/Classes.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/util/IEProgress.h"
#include "imaging/io/imagingio.h"

// Reads the PNG at the stream's position into Bitmap and Params (only Params when
// ParamsOnly). Colour, gray-alpha and sub-byte images arrive as ie24RGB (or ie32RGB when
// the bitmap already has that format) with the alpha in the alpha channel (or the fourth
// byte); 1-bit gray as ie1g; with Params.IsNativePixelFormat 8-bit palette images as ie8p
// and 8- and 16-bit gray as ie8g and ie16g (a tRNS chunk in the alpha channel: the palette's
// alphas, or the gray it keys compared with every bit of the sample). Damage, sizes beyond
// the image limits, a large picture the stream cannot fill even at zlib's utmost ratio and a
// missing codec library set Progress's Aborting; the rows read stay. A smaller picture cut
// short loads its rows and zeros below them. Never raises.
void DecodePNGStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, bool ParamsOnly,
                     TProgressRec& Progress);

// True when the stream holds the PNG signature at its position (its first four bytes
// are compared); the position is restored. False without the codec library.
bool IsPNG(TStream& Stream);
