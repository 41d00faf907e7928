// The image library's wireless bitmap (WBMP type 0) reader and writer.
#pragma once

#include "framework/Classes.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/util/IEProgress.h"
#include "imaging/io/imagingio.h"

// A multi-byte integer: 7 bits per byte, most significant group first, at most 4 bytes; -1
// when the stream ends inside it or a fifth byte would follow.
int32_t ReadWBMPInteger(TStream& Stream);

// Reads a type-0 WBMP as ie1g (1 = white). Type or fixed header other than 0, a zero or
// unreadable size and sizes beyond the image limits set Aborting; short data leaves the
// rest of the bitmap zero. Never raises.
void DecodeWBMPStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress,
                      bool Preview);

// Writes Bitmap as a type-0 WBMP (two colours); a side above 255 cuts the picture to its
// top-left part of at most 255 x 255 keeping the aspect ratio.
void EncodeWBMPStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress);
