// The JPEG reader and writer over the codec library (unit jpegfilt).
#pragma once

#include <cstdint>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/io/imagingio.h"
#include "imaging/io/jpeg/jpegfilt.h"

// Reads the JPEG at the stream's position (or within its next 149 bytes) into Bitmap and
// Params; the rows decoded. Damage, sizes beyond the image limits, a large picture the
// stream's bytes cannot fill (TIELibJpegDecompressor::LeastCodedBytes) and too few rows set
// Progress's Aborting; the rows read stay. TablesStream (may be null) holds abbreviated
// tables read first. MaxRows -1: the whole height.
int32_t DecodeJPEGStream(TStream* Stream, TStream* TablesStream, TIEBitmap* Bitmap, TIOParamsVals& Params,
                         TProgressRec& Progress, bool ParamsOnly, bool RawYCbCr, bool ReadMetadata, bool InvertCMYK,
                         bool DropAppliedProfile, bool ReadICC, int32_t MaxRows, bool NativePixelFormat);

// The bytes of the quantised coefficients of a W x H picture coded with P's colour space and
// chroma subsampling: what the coder keeps for optimal tables or progressive scans.
int64_t JpegCoefficientBytes(int32_t W, int32_t H, const TIOParamsVals& P);

// Writes Bitmap as JPEG with Params' colour space, quality, sampling, density, markers and
// input profile. An empty bitmap sets Aborting and writes nothing; library errors raise.
// Optimal Huffman tables (JPEG_OptimalHuffman) keep the whole picture's coefficients
// (JpegCoefficientBytes) for a second pass; a sequential picture whose buffer the image byte
// limit does not allow is coded with the standard tables.
void EncodeJPEGStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress);
