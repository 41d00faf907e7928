// The JPEG 2000 reader and writer over the codec library (unit iej2000): JP2 files and J2K
// code streams.
#pragma once

#include <cstdint>
#include <string>

#include "framework/Classes.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/util/IEProgress.h"
#include "imaging/io/imagingio.h"

// Reads a JP2 file or J2K code stream at the stream's position into Bitmap and Params
// (only Params when ParamsOnly): gray images as ie1g, ie8g or ie16g by precision (2 to 7
// bits as ie24RGB), colour images as ie24RGB; chroma that is subsampled or offset is
// spread over the pixels it covers. Undecodable data, sizes beyond the image limits,
// families other than gray, RGB and YCbCr and layouts without a rule set Aborting. A
// missing codec library raises EIEJPEG2000Exception.
void DecodeJ2KStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                     bool ParamsOnly);

// Writes Bitmap as a JP2 file (Format 0) or J2K code stream (Format 1) with
// Params.J2000_ColorSpace, BitsPerSample, J2000_Rate and J2000_ScalableBy; gray bitmaps set
// BitsPerSample and J2000_ColorSpace in Params. An alpha channel that is not full becomes a
// fourth, opacity component. Library errors raise.
void EncodeJ2KStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                     int32_t Format);

// The encoder's option text: "rate=" J2000_Rate (with a point) and " prg=lrcp" for
// ioJ2000_Rate or " prg=rlcp" for ioJ2000_Resolution.
std::string J2KOptionText(const TIOParamsVals& Params);

// The first 12 bytes are the JP2 signature box; the position is restored.
bool IsJP2(TStream& Stream);
// The stream starts with the markers FF4F and FF51; the position is restored.
bool IsJ2K(TStream& Stream);

// At library shut-down: stops the codec when it was started and the library is there.
void FinalizeJPEG2000Codec();
