/*
 * Turns an icon or cursor stream into a vector of 32-bit pixels. LoadFromStream passes over the
 * stream twice: once for the parameters from which an entry is chosen, then again from the
 * remembered start position for that entry's pixels. The result stays in FPixels, FWidth and
 * FHeight, from which AssignTo fills a bitmap. The two Class methods supply the descriptors whose
 * factories create the objects.
 */
#include "raster/ImageLoader.ICO.Imaging.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>

#include "framework/Gettext.h"
#include "imaging/core/codeclib/IELib.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/io/raster/icofilt.h"
#include "raster/Raster32.h"

namespace {

// The entry an icon shows by default: nearest 32 x 32, then the deepest.
int32_t DefaultIconEntry(const TIOParamsVals& p) {
  // Entries after the first 16 are not considered.
  const int32_t n = std::min(p.ImageCount(), 16);
  int32_t best = 0;
  for (int32_t k = 1; k < n; ++k) {
    const auto dist = [&](int32_t i) { return std::abs(p.ICO_Sizes[i].cx - 32) + std::abs(p.ICO_Sizes[i].cy - 32); };
    // 16 x 16 and 48 x 48 both have distance 32, so the greater bit count decides between them; on
    // a full tie the earlier entry stays.
    if (dist(k) < dist(best) || (dist(k) == dist(best) && p.ICO_BitCount[k] > p.ICO_BitCount[best])) best = k;
  }
  return best;
}

// The cursor image nearest 32 x 32 by its directory bytes (the cursor reader reports no
// sizes); the first one among equals.
int32_t DefaultCursorEntry(TStream& Stream, int64_t Start) {
  uint8_t hd[6];
  Stream.SetPosition(Start);
  if (Stream.Read(hd, 6) != 6) return 0;
  // The entry count is little-endian in bytes 4 and 5: 02 00 means 2.
  const int32_t n = hd[4] | hd[5] << 8;
  int32_t best = 0, bestDist = INT32_MAX;
  for (int32_t k = 0; k < n; ++k) {
    uint8_t e[16];
    // A directory that ends early still yields the best entry read so far.
    if (Stream.Read(e, 16) != 16) break;
    // A size byte of 0 stands for 256, so a 256 x 256 entry has distance 224 + 224 = 448.
    const int32_t d = std::abs((e[0] ? e[0] : 256) - 32) + std::abs((e[1] ? e[1] : 256) - 32);
    if (d < bestDist) best = k, bestDist = d;
  }
  return best;
}

}  // namespace

void TImagingIconGraphic::LoadFromStream(TStream& Stream) {
  const int64_t start = Stream.GetPosition();
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  TIOParamsVals params(nullptr);
  TIEBitmap bmp;
  std::unique_ptr<TIEMask> mask;
  if (FCursor) {
    // The directory and the chosen image's parameters first, then its pixels.
    DecodeCURStream(Stream, nullptr, params, true, progress, mask, true);
    if (aborting || params.ImageCount() <= 0) throw EInvalidGraphic(TranslateText("Ungültiges Symbol"));
    params.SetCUR_ImageIndex(DefaultCursorEntry(Stream, start));
    // Choosing the entry has moved the stream into the directory, while the decoder has to begin
    // at the header again.
    Stream.SetPosition(start);
    DecodeCURStream(Stream, &bmp, params, false, progress, mask, false);
  } else {
    // The directory first, then the chosen image.
    DecodeICOStream(Stream, nullptr, params, true, progress, mask, true, false);
    if (aborting) throw EInvalidGraphic(TranslateText("Ungültiges Symbol"));
    params.SetICO_ImageIndex(DefaultIconEntry(params));
    Stream.SetPosition(start);
    DecodeICOStream(Stream, &bmp, params, false, progress, mask, false, false);
  }
  const int32_t w = bmp.Width(), h = bmp.Height();
  if (aborting || w <= 0 || h <= 0) throw EInvalidGraphic(TranslateText("Ungültiges Symbol"));
  // The limit is tested before the pixel buffer is sized, and an excessive picture is reported as
  // out of memory rather than as an invalid icon.
  if (!IEImageSizeAllowed(w, h, 32)) throw EOutOfMemory("Out of memory");
  // The checks above run before FPixels changes, so a stream they refuse leaves the previous
  // pixels and size in place.
  FPixels.assign(size_t(w) * size_t(h), 0);
  TIEBitmap* alpha = bmp.AlphaChannelOpt();
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const TRGB c = bmp.GetPixels(x, y);
      // The mask takes precedence over the alpha channel; with neither, the pixel is opaque.
      const uint32_t a = mask ? uint32_t(mask->GetPixel(x, y)) : alpha ? alpha->GetPixels_ie8(x, y) : 255u;
      FPixels[size_t(y) * size_t(w) + size_t(x)] = a << 24 | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
    }
  FWidth = w;
  FHeight = h;
}

// A graphic that has loaded nothing gives the bitmap size 0 x 0 and copies no pixels.
void TImagingIconGraphic::AssignTo(TBitmap32& Bitmap) const {
  Bitmap.SetSize(FWidth, FHeight);
  if (!FPixels.empty() && Bitmap.Bits()) std::copy(FPixels.begin(), FPixels.end(), Bitmap.Bits());
}

TGraphicClass TImagingIconGraphic::Class() {
  // Being static, the descriptor outlives the call, so the returned pointer stays valid and is the
  // same each time.
  static const TGraphicClassInfo info{"TIcon", false, [] { return std::unique_ptr<TGraphic>(new TImagingIconGraphic()); }};
  return &info;
}

TGraphicClass TImagingCursorGraphic::Class() {
  static const TGraphicClassInfo info{"TCursor", false,
                                      [] { return std::unique_ptr<TGraphic>(new TImagingCursorGraphic()); }};
  return &info;
}
