#include "raster/ImageLoader.TIFF.Imaging.h"

#include <cstring>
#include <memory>

#include "imaging/core/mask/IEMask.h"
#include "imaging/io/IEInit.h"
#include "imaging/io/imagingio.h"
#include "imaging/io/tiff/tifffilt.h"
#include "raster/ImageLoader.Imaging.h"

void TImagingTIFFLoaderPlugin::RegisterFormats(TLoaderPlugins& Plugins) {
  for (const char* ext : {"TIFF", "TIF", "FAX", "G3N", "G3F"})
    AddFormat(Plugins, ext, PluginClassOf<TImagingTIFFLoaderPlugin>());
  // The reader takes its LZW and fax decoders from the image library's start-up.
  InitializeImageIOUnit();
}

bool TImagingTIFFLoaderPlugin::Load(const TImageAllocator& Allocator) {
  if (!FStream || !FInfo) return false;
  try {
    TImagingRead read(Allocator, *FInfo);
    read.Params.IsNativePixelFormat = false;
    // The page is decoded into a plain bitmap first: its pixel format is the file's
    // (bilevel or colour), and only the finished rows go to the allocator.
    TIEBitmap page;
    std::unique_ptr<TIEMask> mask;
    int32_t pages = 0, rows = 0;
    DecodeTIFFStream(&page, *FStream, pages, read.Params, read.Progress, false, mask, true, false, false, false,
                     nullptr, &rows);
    FInfo->ImageInfo()->Orientation = read.Params.TIFF_Orientation();
    if (page.IsEmpty()) return read.Finish(*FInfo, false);
    // A page cut inside its data shows the rows decoded and the fill below, as a cut PNG or
    // JPEG does; a page that gave no row at all is refused.
    if (read.Aborting.load()) {
      if (rows <= 0) return read.Finish(*FInfo, false);
      read.Aborting = false;
    }
    if (page.PixelFormat() != ie24RGB) page.SetPixelFormat(ie24RGB);
    if (page.PixelFormat() != ie24RGB) return read.Finish(*FInfo, false);
    const int32_t w = page.Width(), h = page.Height();
    if (!read.Bitmap.Allocate(w, h, ie32RGB)) return read.Finish(*FInfo, false);
    const bool alpha = mask && !mask->Full() && mask->Width() == w && mask->Height() == h;
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* d = read.Bitmap.ScanLine(y);
      if (!d) return read.Finish(*FInfo, false);
      const uint8_t* s = page.ScanLine(y);
      const uint8_t* a = alpha ? mask->GetScanLine(y) : nullptr;
      for (int32_t x = 0; x < w; ++x, s += 3, d += 4) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = a ? a[x] : 255;
      }
    }
    return read.Finish(*FInfo, true);
  } catch (...) {
    return false;
  }
}
