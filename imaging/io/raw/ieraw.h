// The camera RAW reader (unit ieraw): the pixels come from the codec library's RAW decoder,
// which takes its settings as option words built from the parameters; the camera metadata
// is read here, from the TIFF structure most RAW formats have or from the heaps of a Canon
// CRW file, whose embedded JPEG previews can be pulled out too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/Classes.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/util/IEProgress.h"

class TIOParamsVals;

// The decoder's option words for Params, from "par.000" to "par.111": "-i" alone when
// ParamsOnly; else "-4" (IsNativePixelFormat), "-h", "-q" "0", "-a", "-w", "-b" and the
// brightness (not for 1), then RAW_ExtraParams cut at every blank.
std::vector<std::string> RAWDecoderOptions(const TIOParamsVals& Params, bool ParamsOnly);

// Reads the camera RAW file of Stream into Bitmap (ie24RGB, or ie48RGB with
// IsNativePixelFormat) and Params; only Params when ParamsOnly. With GetThumbnail the file's
// thumbnail instead: the EXIF one when there is one, else the one the decoder extracts,
// else the full picture. A file the decoder cannot read sets Aborting; without the codec
// library EIERAWException.
void DecodeRAWStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                     bool ParamsOnly);

// True when the decoder identifies the stream as a camera RAW file with a non-zero size;
// the position is restored. Without the codec library EIERAWException.
bool IsRAW(TStream& Stream);

// Walks the heaps of a CRW file from the stream's start into Params: description, make,
// model, software, image size, the maker note (shot and camera words) and the smallest
// embedded JPEG as EXIF_Bitmap (empty when there is none, or it cannot be read). Anything
// but a CRW file leaves Params as it was.
void ReadCRWMetadata(TStream& Stream, TIOParamsVals& Params);

// The largest JPEG preview embedded in the CRW file of Stream, into Bitmap; false (Bitmap
// left as it was, or empty when the preview could not be decoded) when none was loaded.
bool ExtractCRWPreview(TIEBitmap* Bitmap, TStream& Stream);

// Installs IsRAW as the camera RAW test of the format detection (answering no instead of
// raising when the codec library is missing).
void RegisterCameraRawProbe();
