// The image library's GIF reader as a loader plug-in: the first frame placed on the logical
// screen in 32-bit rows of the allocator's memory; transparent pixels, and the screen the
// frame does not cover, with alpha 0.
#pragma once

#include <string>

#include "raster/ImageLoader.h"

class TImagingGIFLoaderPlugin : public TImageLoaderPlugin {
 public:
  static void RegisterFormats(TLoaderPlugins& Plugins);
  static std::string BaseFileFormatExt() { return "GIF"; }
  static TImageLoaderPluginCapabilities GetCapabilities() { return lpcSetCanLoadInAllocator; }
  bool Load(const TImageAllocator& Allocator) override;
};
