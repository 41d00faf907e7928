/*
 * Loads the merged picture of a Photoshop document in two stages. The reader decodes into an
 * ordinary bitmap, and the colour and alpha rows are then interleaved into a second bitmap whose
 * rows come from the allocator. The allocator is therefore not asked until decoding has succeeded.
 * The PSB and PDD classes inherit this Load and differ only in what they register.
 */
#include "raster/ImageLoader.PSD.Imaging.h"

#include "imaging/core/codeclib/ieextra.h"
#include "imaging/io/imagingio.h"
#include "imaging/io/psd/IEPSD.h"
#include "raster/ImageLoader.Imaging.h"

void TImagingPSDLoaderPlugin::RegisterFormats(TLoaderPlugins& Plugins) {
  AddFormat(Plugins, BaseFileFormatExt(), PluginClassOf<TImagingPSDLoaderPlugin>());
  IsIELibAvailable();
}

void TImagingPSBLoaderPlugin::RegisterFormats(TLoaderPlugins& Plugins) {
  AddFormat(Plugins, BaseFileFormatExt(), PluginClassOf<TImagingPSBLoaderPlugin>());
}

void TImagingPDDLoaderPlugin::RegisterFormats(TLoaderPlugins& Plugins) {
  AddFormat(Plugins, BaseFileFormatExt(), PluginClassOf<TImagingPDDLoaderPlugin>());
}

bool TImagingPSDLoaderPlugin::Load(const TImageAllocator& Allocator) {
  if (!FStream || !FInfo) return false;
  try {
    TImagingRead read(Allocator, *FInfo);
    read.Params.IsNativePixelFormat = false;
    read.Params.PSD_LoadLayers = false;
    read.Params.PSD_ReplaceLayers = false;
    TIEBitmap merged;
    DecodePSDStream(*FStream, &merged, read.Params, read.Progress, false, nullptr);
    if (read.Aborting.load() || merged.IsEmpty()) return read.Finish(*FInfo, false);
    // A 1-bit document stays 1-bit in the reader; the rows below want 24 bits.
    if (merged.PixelFormat() != ie24RGB) merged.SetPixelFormat(ie24RGB);
    // The loop below steps three bytes per source pixel, so it cannot read a bitmap left in
    // another format.
    if (merged.PixelFormat() != ie24RGB) return read.Finish(*FInfo, false);
    const int32_t w = merged.Width(), h = merged.Height();
    if (!read.Bitmap.Allocate(w, h, ie32RGB)) return read.Finish(*FInfo, false);
    TIEBitmap* alpha = merged.AlphaChannelOpt();
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* d = read.Bitmap.ScanLine(y);
      // After a refused allocation the wrapper's error flag makes Finish answer False, despite the
      // True passed to it below.
      if (!d) break;
      const uint8_t* s = merged.ScanLine(y);
      const uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
      for (int32_t x = 0; x < w; ++x) {
        // Pixel 2 moves from source bytes 6 to 8 into bytes 8 to 10, with its alpha in byte 11.
        d[x * 4] = s[x * 3];
        d[x * 4 + 1] = s[x * 3 + 1];
        d[x * 4 + 2] = s[x * 3 + 2];
        d[x * 4 + 3] = a ? a[x] : 255;
      }
    }
    return read.Finish(*FInfo, true);
  } catch (...) {
    return false;
  }
}
