/*
 * Builds a new bitmap in which small three-pixel cells show the red, green and blue maximum of the
 * pixels they cover, one channel per pixel. Rows are handled in pairs, and two mirrored L-shaped
 * cells alternate along each pair so that they interlock. The source is only read, and the new
 * bitmap replaces it at the end.
 */
#include "effects/BitmapFX.ColorSeparation.Imp.h"

#include <algorithm>

#include "framework/Gettext.h"
#include "raster/Bitmap32Imp.h"
#include "raster/Raster32.Color.h"

std::string TFXColorSeparation::GetText() { return LoadResString("Farbseparation"); }

void TFXColorSeparation::ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& /*Matrix*/,
                                     const IPtr<IVFSFileEnvironment>& /*Environment*/,
                                     const IPtr<IInterface>& /*Owner*/) {
  if (!Bitmap) return;
  const int32_t w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  IPtr<IBitmap32> n = NewBitmap32();
  n->SetSize(w, h);
  if (w > 0 && h > 0) {
    const TColor32* src = Bitmap->GetBits();
    TColor32* dst = n->GetBits();
    const auto at = [w](int32_t x, int32_t y) { return int64_t(y) * w + x; };
    for (int32_t y = 0; y <= h - 1; y += 2) {
      // On an odd last row or column the neighbour is the pixel itself, so one pixel is written
      // more than once and the last write stays.
      const int32_t y1 = std::min(h - 1, y + 1);
      int64_t cell = 0;
      for (int32_t x = 0; x <= w - 1; ++cell) {
        const int32_t x1 = std::min(w - 1, x + 1);
        uint8_t rmax = 0, gmax = 0, bmax = 0;
        const auto take = [&](int64_t i) {
          rmax = std::max(rmax, RedComponent(src[i]));
          gmax = std::max(gmax, GreenComponent(src[i]));
          bmax = std::max(bmax, BlueComponent(src[i]));
        };
        // Two cells fill a block of 3 x 2. At x = 0 the even cell takes (0,0), (1,0) and (0,1) and
        // steps by 2; at x = 2 the odd cell takes (2,0), (2,1) and the remaining (1,1), then steps
        // by 1.
        if (cell % 2 == 0) {
          take(at(x, y));
          take(at(x1, y));
          take(at(x, y1));
          dst[at(x, y)] = 0xFF000000u | (TColor32(rmax) << 16);
          dst[at(x1, y)] = 0xFF000000u | (TColor32(gmax) << 8);
          dst[at(x, y1)] = 0xFF000000u | bmax;
          x += 2;
        } else {
          take(at(x, y));
          take(at(x, y1));
          take(at(x - 1, y1));
          dst[at(x, y)] = 0xFF000000u | bmax;
          dst[at(x, y1)] = 0xFF000000u | (TColor32(gmax) << 8);
          dst[at(x - 1, y1)] = 0xFF000000u | (TColor32(rmax) << 16);
          x += 1;
        }
      }
    }
  }
  Bitmap = n;
}
