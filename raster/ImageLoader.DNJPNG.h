// DNJPNG: a content package holding a colour image and a separate grey-level alpha image,
// each as JPEG or PNG ("image.jpg"/"image.png", "alpha.jpg"/"alpha.png"). The colour image
// loads into the destination through the other plug-ins; the alpha image's blue component
// becomes the destination's alpha.
#pragma once

#include <string>

#include "raster/ImageLoader.h"

class TDNJPNGLoaderPlugin : public TImageLoaderPlugin {
 public:
  static void RegisterFormats(TLoaderPlugins& Plugins);
  static std::string BaseFileFormatExt() { return "DNJPNG"; }
  bool Load(const TImageAllocator& Allocator) override;
};
