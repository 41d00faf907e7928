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
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    TIOParamsVals params(nullptr);
    params.Width = FInfo->DesiredWidth();
    params.Height = FInfo->DesiredHeight();
    TIEBitmap bitmap;
    auto* wrapper = new TImagingWrapper(Allocator, &aborting);
    bitmap.SetVirtualBitmapProvider(wrapper);
    bitmap.SetPixelFormat(ie32RGB);
    DecodePNGStream(*FStream, &bitmap, params, false, progress);
    FInfo->ImageInfo()->OriginalWidth = params.OriginalWidth;
    FInfo->ImageInfo()->OriginalHeight = params.OriginalHeight;
    // The reader reports damage, a cut file and sizes beyond the limits by its flag.
    return !wrapper->AllocationError() && !aborting.load() && params.OriginalWidth > 0 && params.OriginalHeight > 0;
  } catch (...) {
    return false;
  }
}
