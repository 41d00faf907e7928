// The image library's TIFF reader as a loader plug-in (TIFF pages, fax and G3 files): the
// first page decoded, then written as 32-bit rows with its alpha into the allocator's memory.
#pragma once

#include <string>

#include "raster/ImageLoader.h"

class TImagingTIFFLoaderPlugin : public TImageLoaderPlugin {
 public:
  static void RegisterFormats(TLoaderPlugins& Plugins);
  static std::string BaseFileFormatExt() { return "TIFF"; }
  static TImageLoaderPluginCapabilities GetCapabilities() { return lpcSetCanLoadInAllocator; }
  bool Load(const TImageAllocator& Allocator) override;
};
