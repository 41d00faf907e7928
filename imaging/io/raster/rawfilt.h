// The image library's headerless pixel dumps: the rows of a bitmap whose size and pixel
// format the caller fixed beforehand, as binary samples or decimal or hexadecimal text,
// interleaved or one plane per channel, rows padded to BMPRAW_RowAlign bits, reading after
// BMPRAW_HeaderSize skipped bytes.
#pragma once

#include "framework/Classes.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/util/IEProgress.h"
#include "imaging/io/imagingio.h"

// Fills the allocated Bitmap (ie1g, ie8p, ie8g, ie16g, ie24RGB, ie48RGB, ie32f, ieCMYK;
// other formats read nothing) from the stream. Short data keeps the rest of the bitmap.
// A row alignment of 0 or less and a negative header size set Aborting; hexadecimal text
// for ie32f raises Exception "Format unsupported".
void DecodeRawPixelStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress);
// Writes the bitmap's rows in the same forms (no header).
void EncodeRawPixelStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress);
