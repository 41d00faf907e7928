// The image library's PCX reader and writer and its DCX (multi-page PCX) reader, page
// inserter and probe.
#pragma once

#include "framework/Classes.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/util/IEProgress.h"
#include "imaging/io/imagingio.h"

// Reads the PCX of Size bytes at the stream's position (Size is bounded by the bytes
// there are). Layouts: 1 bit x 1 plane as ie1g (its palette not applied), 4 or 8 bits x 1
// plane through the header or trailing palette, 8 bits x 3 planes, 1 bit x 2, 3 or 4 planes
// (bit k of a pixel's index into the header palette from plane k; reported as 2, 3 or 4
// bits x 1 sample), all as ie24RGB. Runs carry over from one plane line into the next.
// Other layouts, a line shorter than the width, sizes of 0, data that ends before the last
// row, sizes beyond the limits and a large picture its data cannot fill set Aborting.
// Preview fills the parameters only. Never raises.
void DecodePCXStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams, int64_t Size,
                     TProgressRec& Progress, bool Preview);

// Writes Bitmap as PCX: BitsPerSample x SamplesPerPixel (samples above 3 taken as 3) of
// 1 (two colours), 4 or 8 (quantised palette) or 24 bits (three planes), RLE unless
// PCX_Compression is ioPCX_UNCOMPRESSED. Other depths and sizes the 16-bit header fields
// cannot hold set Aborting before anything is written.
void EncodePCXStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress);

// True for the DCX magic followed by page offsets that all lie inside the stream; the
// position is restored.
bool IsDCXStream(TStream& Stream);
// Reads page DCX_ImageIndex (clamped to the pages there are) and sets ImageCount. Not a
// DCX, or one without pages: Aborting.
void DecodeDCXStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress,
                     bool Preview);
// Inserts Bitmap as page DCX_ImageIndex into the DCX in the stream (read and rewritten
// from position 0; an empty stream becomes a one-page DCX). A non-empty stream that is
// not a DCX sets Aborting.
void EncodeDCXStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress);
