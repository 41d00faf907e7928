// The image library's JPEG reader as a loader plug-in behind the fast decoder: it reads
// what the fast decoder declines (CMYK and YCCK files among them) straight into the
// allocator's memory, and retries at half the desired size when the memory is refused.
#pragma once

#include <string>

#include "raster/ImageLoader.h"

class TImagingJpegLoaderPlugin : public TImageLoaderPlugin {
 public:
  static void RegisterFormats(TLoaderPlugins& Plugins);
  static std::string BaseFileFormatExt() { return "JPG"; }
  static TImageLoaderPluginCapabilities GetCapabilities() { return lpcSetCanLoadInAllocator; }
  static int32_t Priority() { return 9900; }
  bool Load(const TImageAllocator& Allocator) override;
};
