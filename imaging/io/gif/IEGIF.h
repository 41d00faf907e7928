// GIF87a/GIF89a files: one frame read per call (its own rectangle, not composed), one-frame
// files written, frames inserted into and deleted from existing files, and the looping
// application block. The LZW coding goes through the parameters' coder slots, else the
// global defaults (IEGIFLZW.h).
#pragma once

#include <cstdint>
#include <string>

#include "framework/Classes.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/mask/IEMask.h"
#include "imaging/core/util/IEProgress.h"
#include "imaging/io/imagingio.h"

// Reads frame Params.GIF_ImageIndex into Bitmap (ie8p or ie1g with IsNativePixelFormat, else
// the bitmap's own ie24RGB or ie32RGB, ie24RGB for any other format) and its parameters;
// FrameCount counts every frame of the file and comments of every frame are appended. With
// transparency (and not IgnoreTransparency) Mask (created when nil, the caller owns it)
// holds 0 at transparent pixels, 255 elsewhere; a mask that stays fully opaque is freed and
// nil. Indices past the frame's colour table are black; pixels the data misses are index 0.
// Not a GIF, bad LZW data, sizes beyond the image limits: Progress's abort flag.
void DecodeGIFStream(TStream& Stream, TIEBitmap* Bitmap, int32_t& FrameCount, TIOParamsVals& Params,
                     TProgressRec& Progress, bool ParamsOnly, TIEMask*& Mask, bool IgnoreTransparency);

// Writes Bitmap as a complete one-frame GIF. Params.BitsPerSample (1..8; anything else is
// taken as 8) sets the colours; an alpha channel reserves the last index for the pixels
// whose alpha is not 255 and sets GIF_FlagTranspColor.
void EncodeGIFStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress);

// Inserts Bitmap as frame Params.GIF_ImageIndex into the GIF the stream holds from its
// position; returns the new frame count (an index past the last frame inserts nothing). A
// stream that is not a GIF is left alone, the result is 0 and the abort flag is set.
int32_t InsertGIFFrameToStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress);
// The same into the file FileName, replaced only by a complete new version; a failure sets
// the abort flag, and raises EFCreateError saying what became of the file when it had begun
// to be written in place.
int32_t InsertGIFFrameToFile(const std::string& FileName, TIEBitmap* Bitmap, TIOParamsVals& Params,
                             TProgressRec& Progress);

// Removes frame Index; returns the number of frames kept. With Save the file is replaced,
// but only by a whole copy: a file whose frames run past its end is left as it was.
int32_t DeleteGIFFrame(const std::string& FileName, int32_t Index, bool Save);

// Puts one NETSCAPE2.0 looping block right after the global colour table (replacing one
// already there) and raises the logical screen to at least MinWidth x MinHeight.
void WriteGIFLoopExtension(const std::string& FileName, uint16_t LoopCount, int32_t MinWidth, int32_t MinHeight);

// True when the stream holds "GIF" at its position (restored).
bool IsGIFStream(TStream& Stream);
