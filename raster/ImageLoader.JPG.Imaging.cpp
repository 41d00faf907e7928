#include "raster/ImageLoader.JPG.Imaging.h"

#include <atomic>

#include "imaging/core/codeclib/ieextra.h"
#include "imaging/io/imagingio.h"
#include "imaging/io/jpeg/JpegCodec.h"
#include "raster/ImageLoader.Imaging.h"

void TImagingJpegLoaderPlugin::RegisterFormats(TLoaderPlugins& Plugins) {
  AddFormat(Plugins, BaseFileFormatExt(), PluginClassOf<TImagingJpegLoaderPlugin>());
  AddFormat(Plugins, "JPEG", PluginClassOf<TImagingJpegLoaderPlugin>());
  IsIELibAvailable();
}

bool TImagingJpegLoaderPlugin::Load(const TImageAllocator& Allocator) {
  if (!FStream || !FInfo) return false;
  try {
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    TIOParamsVals params(nullptr);
    TIEBitmap bitmap;
    auto* wrapper = new TImagingWrapper(Allocator, &aborting);
    bitmap.SetVirtualBitmapProvider(wrapper);
    for (int32_t d = 1;; d *= 2) {
      aborting = false;
      wrapper->SetAllocationError(false);
      wrapper->Reset();
      bitmap.SetPixelFormat(ie32RGB);
      params.Width = FInfo->DesiredWidth() / d;
      params.Height = FInfo->DesiredHeight() / d;
      params.JPEG_Scale = ioJPEG_AUTOCALC;
      params.JPEG_EnableAdjustOrientation = false;
      const int64_t at = FStream->GetPosition();
      DecodeJPEGStream(FStream, nullptr, &bitmap, params, progress, false, false, false, false, false, false, -1, false);
      FInfo->ImageInfo()->OriginalWidth = params.OriginalWidth;
      FInfo->ImageInfo()->OriginalHeight = params.OriginalHeight;
      if (!wrapper->AllocationError()) return !aborting.load();
      if (d * 2 > 16) return false;
      FStream->Seek(at, soBeginning);
    }
  } catch (...) {
    return false;
  }
}
