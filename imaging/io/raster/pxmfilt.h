// The image library's Netpbm reader, writer and probe: plain and binary bitmaps, graymaps
// and pixmaps ("P1" to "P6") and arbitrary maps ("P7": gray, RGB, either with alpha),
// header comments kept in PXM_Comments.
#pragma once

#include <memory>
#include <string>

#include "framework/Classes.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/util/IEProgress.h"
#include "imaging/io/imagingio.h"

// The next header token: a run of A-Z, a-z and 0-9 (the byte that ends it is consumed), or
// a comment from "#" to the next CR or LF as "#" and its trimmed text; empty at the end of
// the stream. Tokens and comments longer than 4096 bytes are cut (the rest is skipped).
void ReadPXMToken(TStream& Stream, std::string& Token);

// True when, skipping comments (at most 501 tokens read), the first token is "P1" to "P6"
// and the next two are positive integers, or "P7" followed by a header field name; the
// position is restored.
bool IsPXMStream(TStream& Stream);

// Reads a Netpbm picture: "P1" and "P4" as ie1g, the rest as ie24RGB, or with
// IsNativePixelFormat 16-bit graymaps as ie16g and 16-bit pixmaps as ie48RGB. A "P7" map
// of depth 1 to 4 reads as ie24RGB, its alpha sample (depth 2 and 4) into AlphaChannel
// when given (left empty when every pixel is opaque). Samples are
// scaled by the maximum and values above it read as the maximum. A missing or non-positive
// size, an unknown magic, a maximum of 0, above 65535 or not a number, and sizes beyond
// the image limits set Aborting, and so does a large picture (above IECutPictureMaxPixels)
// its data cannot fill. Short data leaves the rest of the bitmap zero. Never raises.
void DecodePXMStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress,
                     bool Preview, std::unique_ptr<TIEMask>* AlphaChannel = nullptr);

// Writes "P4" (BitsPerSample 1 and one sample, or an ie1g bitmap), "P5" 8-bit gray (8 x 1),
// "P6" of maximum 65535 (16 x 3 from ie24RGB, or any ie48RGB) or "P6" of maximum 255
// (8 x 3 or ie24RGB); other combinations write nothing. Each PXM_Comments line goes after
// the magic as "# text".
void EncodePXMStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress);
