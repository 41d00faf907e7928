#include "raster/ImageLoader.GIF.Imaging.h"

#include <memory>

#include "imaging/core/mask/IEMask.h"
#include "imaging/io/IEInit.h"
#include "imaging/io/gif/IEGIF.h"
#include "imaging/io/imagingio.h"
#include "raster/ImageLoader.Imaging.h"

void TImagingGIFLoaderPlugin::RegisterFormats(TLoaderPlugins& Plugins) {
  AddFormat(Plugins, BaseFileFormatExt(), PluginClassOf<TImagingGIFLoaderPlugin>());
}

bool TImagingGIFLoaderPlugin::Load(const TImageAllocator& Allocator) {
  if (!FStream || !FInfo) return false;
  try {
    InitializeImageIOUnit();
    TImagingRead read(Allocator, *FInfo);
    read.Params.IsNativePixelFormat = false;
    TIEMask* mask = nullptr;
    int32_t frames = 0;
    DecodeGIFStream(*FStream, &read.Bitmap, frames, read.Params, read.Progress, false, mask, false);
    std::unique_ptr<TIEMask> owned(mask);
    if (mask && !mask->Full() && !read.Aborting.load()) {
      const int32_t w = std::min(mask->Width(), read.Bitmap.Width());
      for (int32_t y = 0; y < mask->Height() && y < read.Bitmap.Height(); ++y) {
        uint8_t* row = read.Bitmap.ScanLine(y);
        const uint8_t* m = mask->GetScanLine(y);
        if (!row) break;
        for (int32_t x = 0; x < w; ++x) row[x * 4 + 3] = m[x];
      }
    }
    return read.Finish(*FInfo, true);
  } catch (...) {
    return false;
  }
}
