// ieconv's BMP, icon, cursor, PCX and DCX side, and its PAM output (pixels with alpha).
#pragma once

#include <string>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/io/imagingio.h"

struct TIeconvRasterOptions {
  int32_t Index = 0;               // -index N: the icon, cursor or DCX page read, the DCX page inserted
  std::vector<int32_t> Sizes;      // -sizes 16,32: icon sizes (default: the picture's own)
  std::vector<int32_t> Bits;       // -bits 8,32: icon depths; the first also for BMP and PCX
  bool Rle = false;                // -rle: BMP of 4 or 8 bits run-length coded
};

// Handles one of the options above at argv[i] (its value at argv[i + 1]); False when it is
// none of them or its value is bad.
bool IeconvRasterOption(const char* Name, const char* Value, TIeconvRasterOptions& Options);
// What is wrong with -bits and -sizes for the output Out ("-bits 7: ..."): a depth the
// writer of Out's format does not write (it would write another one), sizes an icon cannot
// hold, or either option for a format that takes none. Empty when they fit (or are not given).
std::string IeconvRasterOptionsProblem(const std::string& OutExt, const TIeconvRasterOptions& Options);
// .bmp .dib .rle .ico .cur .pcx .dcx (read); .bmp .ico .pcx .dcx .pam (written).
bool IeconvReadsRaster(const std::string& Ext);
bool IeconvWritesRaster(const std::string& Ext);
// Reads the file into Bitmap (ie1g or ie24RGB, transparency in its alpha channel). False
// with a message on stderr when the reader gave up.
bool IeconvReadRaster(const std::string& Path, const std::string& Ext, TIEBitmap& Bitmap, TIOParamsVals& Params,
                      const TIeconvRasterOptions& Options);
bool IeconvWriteRaster(const std::string& Path, const std::string& Ext, TIEBitmap& Bitmap, TIOParamsVals& Params,
                       const TIeconvRasterOptions& Options);
