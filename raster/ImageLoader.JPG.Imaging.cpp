/*
 * Reads JPEG streams through the image library into the allocator's memory, in a loop that starts
 * over at a smaller size whenever that memory is refused. One TImagingRead serves all attempts, so
 * its state has to be reset before each.
 */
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
    TImagingRead read(Allocator, *FInfo);
    // A refused allocation retries at half the size, up to a sixteenth.
    for (int32_t d = 1;; d *= 2) {
      // A refusal leaves the abort flag and the wrapper's error set; uncleared, they would make
      // the next attempt fail without asking the allocator.
      read.Aborting = false;
      read.Wrapper->SetAllocationError(false);
      read.Wrapper->Reset();
      read.Bitmap.SetPixelFormat(ie32RGB);
      // A desired width of 1600 is tried as 1600, 800, 400, 200 and 100.
      read.Params.Width = FInfo->DesiredWidth() / d;
      read.Params.Height = FInfo->DesiredHeight() / d;
      read.Params.JPEG_Scale = ioJPEG_AUTOCALC;
      read.Params.JPEG_EnableAdjustOrientation = false;
      const int64_t at = FStream->GetPosition();
      DecodeJPEGStream(FStream, nullptr, &read.Bitmap, read.Params, read.Progress, false, false, false, false, false,
                       false, -1, false);
      FInfo->ImageInfo()->OriginalWidth = read.Params.OriginalWidth;
      FInfo->ImageInfo()->OriginalHeight = read.Params.OriginalHeight;
      // A refusal raises the abort flag as well, so it is tested first; an abort without a refusal
      // ends the load.
      if (!read.Wrapper->AllocationError()) return !read.Aborting.load();
      if (d * 2 > 16) return false;
      FStream->Seek(at, soBeginning);
    }
  } catch (...) {
    return false;
  }
}
