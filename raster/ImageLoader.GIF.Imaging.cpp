#include "raster/ImageLoader.GIF.Imaging.h"

#include <algorithm>
#include <cstring>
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
    // The first frame as indices, then placed on the logical screen as viewers show it:
    // what the frame does not cover is transparent.
    read.Params.IsNativePixelFormat = true;
    TIEBitmap frame;
    TIEMask* mask = nullptr;
    int32_t frames = 0;
    DecodeGIFStream(*FStream, &frame, frames, read.Params, read.Progress, false, mask, false);
    std::unique_ptr<TIEMask> owned(mask);
    if (read.Aborting.load() || frame.IsEmpty()) return read.Finish(*FInfo, false);
    const TIOParamsVals& p = read.Params;
    const int32_t fw = frame.Width(), fh = frame.Height(), fx = p.GIF_XPos, fy = p.GIF_YPos;
    // A frame reaching past the screen widens it.
    const int32_t w = std::max(p.GIF_WinWidth, fx + fw), h = std::max(p.GIF_WinHeight, fy + fh);
    read.Params.OriginalWidth = read.Params.Width = w;
    read.Params.OriginalHeight = read.Params.Height = h;
    if (!read.Bitmap.Allocate(w, h, ie32RGB)) return read.Finish(*FInfo, false);
    uint8_t lut[256][4] = {};
    const int32_t colours = std::min(p.ColorMapCount(), 256);
    for (int32_t i = 0; i < colours; ++i) {
      const TRGB c = p.ColorMap()[i];
      lut[i][0] = c.b, lut[i][1] = c.g, lut[i][2] = c.r, lut[i][3] = 255;
    }
    const bool bits = frame.PixelFormat() == ie1g;
    const bool transparent = mask && !mask->Full();
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* row = read.Bitmap.ScanLine(y);
      if (!row) break;
      if (y < fy || y >= fy + fh) {
        std::memset(row, 0, size_t(w) * 4);
        continue;
      }
      std::memset(row, 0, size_t(fx) * 4);
      std::memset(row + int64_t(fx + fw) * 4, 0, size_t(w - fx - fw) * 4);
      const uint8_t* src = frame.ScanLine(y - fy);
      const uint8_t* m = transparent ? mask->GetScanLine(y - fy) : nullptr;
      uint8_t* d = row + int64_t(fx) * 4;
      for (int32_t x = 0; x < fw; ++x, d += 4) {
        const int32_t i = bits ? (src[x >> 3] >> (7 - (x & 7))) & 1 : src[x];
        std::memcpy(d, lut[i], 4);
        if (m) d[3] = m[x];
      }
    }
    return read.Finish(*FInfo, true);
  } catch (...) {
    return false;
  }
}
