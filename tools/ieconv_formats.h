// ieconv's Targa, Netpbm, WBMP, raw pixel dump and PostScript side.
#pragma once

#include <memory>
#include <string>

#include "framework/Classes.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/mask/IEMask.h"
#include "imaging/io/imagingio.h"

// -raw WxH:FORMAT[:planar][:bgr][:dec|:hex][:align=BITS][:header=BYTES] (a .raw file is a
// dump of that size and pixel format), -ps rle|g4|g3|jpeg (PostScript data coding), -title
// TEXT (PostScript title), -native 1 (16-bit Netpbm samples kept as ie16g / ie48RGB). False when Name is none of them or its value is bad.
bool IeconvFormatsOption(const char* Name, const char* Value);
// .tga .targa .ppm .pgm .pbm .pnm .wbmp and, after -raw, .raw.
bool IeconvReadsFormat(const std::string& Ext);
// The same but .ppm (ieconv's own pixmap output), and .ps .eps.
bool IeconvWritesFormat(const std::string& Ext);
// Reads Stream into Bitmap (the Targa's alpha into Mask); False when the reader gave up.
bool IeconvReadFormat(TStream& Stream, const std::string& Ext, TIEBitmap& Bitmap, TIOParamsVals& Params,
                      std::unique_ptr<TIEMask>& Mask);
// Writes Bitmap; Bits (0: the picture's own) picks 1, 4, 8, 24, 32 bits for Targa and 48
// for a 16-bit pixmap.
bool IeconvWriteFormat(const std::string& Path, const std::string& Ext, TIEBitmap& Bitmap, TIOParamsVals& Params,
                       int32_t Bits);
// ieconv -probe F: prints the names of the probes that take the file (tga pxm emf wmf).
int IeconvProbe(const char* Path);
// ieconv IN... OUT.ps: one page per input.
bool IeconvIsPSRoad(int argc, char** argv);
int IeconvRunPSRoad(int argc, char** argv);
