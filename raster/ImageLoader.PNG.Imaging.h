// The image library's PNG reader as a loader plug-in: rows of 32 bits with the image's
// alpha straight into the allocator's memory.
#pragma once

#include <string>

#include "raster/ImageLoader.h"

class TImagingPNGLoaderPlugin : public TImageLoaderPlugin {
 public:
  static void RegisterFormats(TLoaderPlugins& Plugins);
  static std::string BaseFileFormatExt() { return "PNG"; }
  static TImageLoaderPluginCapabilities GetCapabilities() { return lpcSetCanLoadInAllocator; }
  bool Load(const TImageAllocator& Allocator) override;
};
