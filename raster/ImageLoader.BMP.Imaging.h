// The loader plug-in for BMP files and its decoder: file header, OS/2 core or Windows info
// header (masks inside headers of 52 bytes or more), colour table, bit-field masks,
// uncompressed, RLE8 and RLE4 rows, written as 32-bit pixels straight into the allocator's
// memory. Files always load at full size.
#pragma once

#include <string>

#include "framework/Classes.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/util/IEProgress.h"
#include "imaging/io/imagingio.h"
#include "raster/ImageLoader.h"

// Reads the BMP at the stream's position into Bitmap, allocated as Width x Height ie32RGB
// (through its row provider when it has one). Params receive the header's facts. False for
// anything not decoded in full: not "BM", a zero or oversized size, a depth or compression
// this reader does not know, data that ends early, a refused allocation or a raised abort
// flag; rows decoded before stay. Pixels an RLE stream skips are 0. The image library has
// its own reader of this name (imaging/io/raster/bmpfilt.h); this one lives apart.
namespace BMPLoader {
bool DecodeBMPStream(TStream& Stream, TIEBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress);
}  // namespace BMPLoader

class TImagingBMPLoaderPlugin : public TImageLoaderPlugin {
 public:
  static void RegisterFormats(TLoaderPlugins& Plugins);
  static std::string BaseFileFormatExt() { return "BMP"; }
  static TImageLoaderPluginCapabilities GetCapabilities() { return lpcSetCanLoadInAllocator; }
  bool Load(const TImageAllocator& Allocator) override;
};
