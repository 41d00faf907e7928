// The image library's TIFF reader as a loader plug-in (TIFF pages, fax and G3 files): the
// first page decoded straight into the allocator's memory as 32-bit rows with its alpha. A
// page whose data cannot fill it is refused before the allocator is asked; the orientation
// the file gives goes to the image info.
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
