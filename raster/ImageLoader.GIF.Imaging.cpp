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
    // The picture is the logical screen (widened to a larger frame, as the library's
    // composition does); the frame is clipped to it. Its offset never sizes the picture: a
    // one-pixel frame placed far out would otherwise claim a huge one.
    const int32_t w = std::max(p.GIF_WinWidth, fw), h = std::max(p.GIF_WinHeight, fh);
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
    // The frame's columns and rows that lie on the picture.
    const int32_t x0 = std::min(fx, w), x1 = int32_t(std::min<int64_t>(int64_t(fx) + fw, w));
    const int32_t y0 = std::min(fy, h), y1 = int32_t(std::min<int64_t>(int64_t(fy) + fh, h));
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* row = read.Bitmap.ScanLine(y);
      if (!row) break;
      std::memset(row, 0, size_t(w) * 4);
      if (y < y0 || y >= y1) continue;
      const uint8_t* src = frame.ScanLine(y - fy);
      const uint8_t* m = transparent ? mask->GetScanLine(y - fy) : nullptr;
      uint8_t* d = row + int64_t(x0) * 4;
      for (int32_t x = x0 - fx; x < x1 - fx; ++x, d += 4) {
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
