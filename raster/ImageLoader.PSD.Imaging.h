// The image library's Photoshop reader as loader plug-ins for PSD, PSB and PDD files: the
// merged image (layers are not read) expanded into 32-bit rows of the allocator's memory
// with its alpha.
#pragma once

#include <string>

#include "raster/ImageLoader.h"

class TImagingPSDLoaderPlugin : public TImageLoaderPlugin {
 public:
  static void RegisterFormats(TLoaderPlugins& Plugins);
  static std::string BaseFileFormatExt() { return "PSD"; }
  static TImageLoaderPluginCapabilities GetCapabilities() { return lpcSetCanLoadInAllocator; }
  bool Load(const TImageAllocator& Allocator) override;
};

// The same loading, registered for the large-document extension.
class TImagingPSBLoaderPlugin : public TImagingPSDLoaderPlugin {
 public:
  static void RegisterFormats(TLoaderPlugins& Plugins);
  static std::string BaseFileFormatExt() { return "PSB"; }
};

// The same loading, registered for the extension of the older Photo Deluxe documents.
class TImagingPDDLoaderPlugin : public TImagingPSDLoaderPlugin {
 public:
  static void RegisterFormats(TLoaderPlugins& Plugins);
  static std::string BaseFileFormatExt() { return "PDD"; }
};
