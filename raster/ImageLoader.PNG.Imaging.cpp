#include "raster/ImageLoader.PNG.Imaging.h"

#include <atomic>

#include "imaging/core/codeclib/ieextra.h"
#include "imaging/io/imagingio.h"
#include "imaging/io/png/pngfilt.h"
#include "raster/ImageLoader.Imaging.h"

void TImagingPNGLoaderPlugin::RegisterFormats(TLoaderPlugins& Plugins) {
  AddFormat(Plugins, BaseFileFormatExt(), PluginClassOf<TImagingPNGLoaderPlugin>());
  IsIELibAvailable();
}

bool TImagingPNGLoaderPlugin::Load(const TImageAllocator& Allocator) {
  if (!FStream || !FInfo) return false;
  try {
    TImagingRead read(Allocator, *FInfo);
    // The reader reports damage, a cut file and sizes beyond the limits by its flag.
    DecodePNGStream(*FStream, &read.Bitmap, read.Params, false, read.Progress);
    return read.Finish(*FInfo, true);
  } catch (...) {
    return false;
  }
}
