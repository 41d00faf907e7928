// Polygon-clipped copies between platform bitmaps (the view's polygon selections).
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/core/mask/IEMask.h"
#include "imaging/core/proc/IEDibImport.h"
#include "imaging/core/util/IEImageLimits.h"
#include "platform/PolygonRegion.h"

namespace {

struct TBox {
  int64_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// The box of every point that is not a separator; false for fewer than 3 points or no point.
bool PolygonBox(const TIEPoint* Points, int32_t Count, TBox& Box) {
  if (!Points || Count < 3) return false;
  bool any = false;
  for (int32_t i = 0; i < Count; ++i) {
    const TIEPoint& p = Points[i];
    if (p.x == IEPolygonSeparator) continue;
    if (!any) {
      Box = {p.x, p.y, p.x, p.y};
      any = true;
      continue;
    }
    Box.Left = std::min<int64_t>(Box.Left, p.x);
    Box.Top = std::min<int64_t>(Box.Top, p.y);
    Box.Right = std::max<int64_t>(Box.Right, p.x);
    Box.Bottom = std::max<int64_t>(Box.Bottom, p.y);
  }
  return any;
}

// Dst ready for Src's pixels: the same depth (an empty Dst takes Src's) and at least
// Right x Bottom; false when that cannot be had.
bool PrepareDest(TBitmap* Src, TBitmap* Dst, int64_t Right, int64_t Bottom) {
  if (Dst->Width() == 0 || Dst->Height() == 0) {
    if (Dst->BitCount() != Src->BitCount() && !Dst->SetBitCount(Src->BitCount())) return false;
    Dst->ColorTable() = Src->ColorTable();
  }
  if (Dst->BitCount() != Src->BitCount()) return false;
  const int64_t w = std::max<int64_t>(Dst->Width(), Right), h = std::max<int64_t>(Dst->Height(), Bottom);
  if (w > INT32_MAX || h > INT32_MAX || !IEImageSizeAllowed(w, h, Src->BitCount())) return false;
  if (w != Dst->Width() || h != Dst->Height()) return Dst->SetSize(int32_t(w), int32_t(h));
  return true;
}

// Copies pixel (sx, sy) of Src to (dx, dy) of Dst for every destination pixel of the
// polygons (moved by (ox, oy)) inside the destination rectangle; (sx, sy) = (dx, dy) + Shift.
void CopyThroughPolygons(TBitmap* Src, TBitmap* Dst, const TIEPoint* Points, int32_t Count, int64_t ox, int64_t oy,
                         const TBox& DestRect, int64_t ShiftX, int64_t ShiftY) {
  const int32_t bits = Src->BitCount();
  const int64_t sw = Src->Width(), sh = Src->Height(), dw = Dst->Width(), dh = Dst->Height();
  // The destination columns and rows that have a source pixel and lie in both rectangles.
  const int64_t x0 = std::max({DestRect.Left, int64_t(0), -ShiftX}), x1 = std::min({DestRect.Right, dw, sw - ShiftX});
  const int64_t y0 = std::max({DestRect.Top, int64_t(0), -ShiftY}), y1 = std::min({DestRect.Bottom, dh, sh - ShiftY});
  if (x0 >= x1 || y0 >= y1) return;
  std::vector<Platform::TRegionPoint> poly;
  std::vector<std::pair<int32_t, int32_t>> spans;
  auto flush = [&] {
    Platform::TPolygonRegion region(poly.data(), int32_t(poly.size()));
    poly.clear();
    if (region.IsEmpty()) return;
    const int64_t ry0 = std::max<int64_t>(y0, region.Top()), ry1 = std::min<int64_t>(y1, region.Bottom());
    for (int64_t y = ry0; y < ry1; ++y) {
      region.Spans(int32_t(y), int32_t(x0), int32_t(x1), spans);
      if (spans.empty()) continue;
      uint8_t* d = Dst->ScanLine(int32_t(y));
      const uint8_t* s = Src->ScanLine(int32_t(y + ShiftY));
      if (!d || !s) continue;
      for (const auto& [a, b] : spans) {
        if (bits >= 8) {
          const int64_t n = bits / 8;
          std::memmove(d + a * n, s + (a + ShiftX) * n, size_t((b - a) * n));
          continue;
        }
        // 1 and 4 bits: pixel by pixel, most significant bits first.
        const int32_t per = 8 / bits, mask = (1 << bits) - 1;
        for (int64_t x = a; x < b; ++x) {
          const int64_t sx = x + ShiftX;
          const int32_t sshift = int32_t((per - 1 - sx % per) * bits), dshift = int32_t((per - 1 - x % per) * bits);
          const int32_t v = (s[sx / per] >> sshift) & mask;
          uint8_t& t = d[x / per];
          t = uint8_t((t & ~(mask << dshift)) | (v << dshift));
        }
      }
    }
  };
  for (int32_t i = 0; i < Count; ++i) {
    const TIEPoint& p = Points[i];
    if (p.x == IEPolygonSeparator) {
      flush();
      continue;
    }
    const int64_t x = p.x + ox, y = p.y + oy;
    poly.push_back({int32_t(std::clamp<int64_t>(x, INT32_MIN, INT32_MAX)), int32_t(std::clamp<int64_t>(y, INT32_MIN, INT32_MAX))});
  }
  flush();
}

}  // namespace

void CopyPolygonFromTBitmap(TBitmap* Src, const TIEPoint* Points, int32_t Count, TIEPoint Position, TBitmap* Dst) {
  TBox box;
  if (!Src || !Dst || Src == Dst || !PolygonBox(Points, Count, box)) return;
  const int64_t ox = int64_t(Position.x) - box.Left, oy = int64_t(Position.y) - box.Top;
  const TBox dest{Position.x, Position.y, box.Right + ox, box.Bottom + oy};
  if (!PrepareDest(Src, Dst, dest.Right, dest.Bottom)) return;
  CopyThroughPolygons(Src, Dst, Points, Count, ox, oy, dest, -ox, -oy);
}

void CopyTBitmapToPolygon(TBitmap* Src, const TIEPoint* Points, int32_t Count, TIEPoint Position, TBitmap* Dst) {
  TBox box;
  if (!Src || !Dst || Src == Dst || !PolygonBox(Points, Count, box)) return;
  if (!PrepareDest(Src, Dst, box.Right, box.Bottom)) return;
  CopyThroughPolygons(Src, Dst, Points, Count, 0, 0, box, int64_t(Position.x) - box.Left,
                      int64_t(Position.y) - box.Top);
}
