// The image view's compositor: the screen/bitmap lookup tables shared by zoom, scrolling
// and drawing, and PaintToEx, which draws the background and each visible layer (scaled,
// positioned, rotated, masked, cropped and blended by the bitmap renderer) into a paint
// buffer, then the soft crop, layer frames and the pixel grid.
#include <algorithm>
#include <cmath>
#include <limits>

#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/view/imagingview.h"

namespace IEViews {

using namespace PlatformUI;

namespace {

// Truncates towards zero and saturates at the 32-bit limits, with 0 for a value that is not a
// number. The checks are needed because converting an out-of-range double to an integer is
// undefined in C++.
int32_t T32(double V) {
  if (!(V == V)) return 0;
  const double t = std::trunc(V);
  if (t <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (t >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return int32_t(t);
}
// Under the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int32_t N32(double V) { return T32(std::nearbyint(V)); }

TRGB* Row(TIEBitmap* B, int32_t Y) { return reinterpret_cast<TRGB*>(B->ScanLine(Y)); }

// Ignores positions outside the bitmap, so callers need not clip. Inverting a pixel twice restores
// it, hence frames drawn with it must not visit a pixel an even number of times.
void Invert(TIEBitmap* B, int64_t X, int64_t Y) {
  if (X < 0 || Y < 0 || X >= B->Width() || Y >= B->Height()) return;
  TRGB& p = Row(B, int32_t(Y))[X];
  p = TRGB{uint8_t(~p.b), uint8_t(~p.g), uint8_t(~p.r)};
}

// Inverts the pixels of a line from (X0, Y0) to (X1, Y1), the end point left out; Dotted
// inverts every second step. Bounded by the bitmap, whatever the coordinates.
void InvertLine(TIEBitmap* B, int64_t X0, int64_t Y0, int64_t X1, int64_t Y1, bool Dotted) {
  const int64_t dx = X1 - X0, dy = Y1 - Y0;
  const int64_t n = std::max(std::llabs(dx), std::llabs(dy));
  // A line of no length has no pixels, and the return also keeps n from being a zero divisor
  // below.
  if (n == 0) return;
  const int64_t lim = int64_t(B->Width()) + B->Height() + 4;
  for (int64_t k = 0; k < n; ++k) {
    int64_t x, y;
    if (std::llabs(dx) >= std::llabs(dy)) {
      x = X0 + (dx > 0 ? k : -k);
      y = Y0 + int64_t(std::floor(double(dy) * k / n + 0.5));
    } else {
      y = Y0 + (dy > 0 ? k : -k);
      x = X0 + int64_t(std::floor(double(dx) * k / n + 0.5));
    }
    // Far outside: skip ahead cheaply by not drawing (the loop itself is bounded below).
    if ((x < -lim || x > lim + B->Width()) && (y < -lim || y > lim + B->Height())) continue;
    // The dots are counted from the start of the line and not from the buffer's edge, so they keep
    // their place on the line when part of it is outside.
    if (Dotted && (k & 1)) continue;
    Invert(B, x, y);
    if (k > 4 * lim) break;
  }
}

}  // namespace

// ---- lookup tables ---------------------------------------------------------------------

void TImagingView::FreeTables() {
  fLutX = TAxisLut{};
  fLutY = TAxisLut{};
  fXScr2BmpWin.clear();
  fYScr2BmpWin.clear();
  fXScr2BmpWin.shrink_to_fit();
  fYScr2BmpWin.shrink_to_fit();
  // These pointers refer to the storage of the two windows just released, so they must be cleared
  // along with them. The zero sizes below make CorrectViewPosX and CorrectViewPosY hand positions
  // back without a lookup.
  fXScr2Bmp = fYScr2Bmp = nullptr;
  fXBmp2ScrFrom = fYBmp2ScrFrom = 0;
  fXScr2BmpSize = fYScr2BmpSize = fXBmp2ScrSize = fYBmp2ScrSize = 0;
}

namespace {

// The first position in [0, N] at which Map (non-decreasing) reaches V; N + 1 when none.
template <class F>
int64_t FirstReaching(int64_t N, int64_t V, F Map) {
  // Positions before lo are known to map below V, while hi is either known to reach V or is N + 1.
  // The halving relies on Map never decreasing and needs about log2(N) evaluations, which replaces
  // a stored table of the whole image.
  int64_t lo = 0, hi = N + 1;
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (Map(mid) >= V) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

}  // namespace

// The mappings as tables filled downward would hold them (each entry the smallest position
// mapping to it; entries no position maps to 0): above 100 % every screen position s maps
// to trunc(s * 100 / zoom), below it every bitmap position b to trunc(b * zoom / 100).
int32_t TImagingView::TAxisLut::Scr2Bmp(int64_t S) const {
  // At 200 %, screen position 5 gives trunc(5 * 100 / 200) = bitmap position 2. At 50 %, position
  // 3 needs the smallest b with trunc(b / 2) = 3, which is 6. Results are capped at Last, the
  // final column or row.
  if (S < 0 || S > J + 1) return 0;
  if (Zoom > 100) return S <= J ? int32_t(std::min<int64_t>(int64_t(std::trunc(S * 100.0 / Zoom)), Last)) : 0;
  auto g = [&](int64_t b) { return int64_t(std::trunc(b * Zoom / 100.0)); };
  // When reducing, several bitmap positions share a screen position, and the search finds the
  // first of them. The equality test on return tells a real match from the next larger value.
  const int64_t b = FirstReaching(K, S, g);
  return b <= K && g(b) == S ? int32_t(std::min<int64_t>(b, Last)) : 0;
}

// The counterpart of Scr2Bmp, with direct formula and search exchanged. At 50 %, bitmap position 7
// gives 3. At 150 %, position 1 gives 2, since screen positions 0 and 1 both still show bitmap
// position 0.
int32_t TImagingView::TAxisLut::Bmp2Scr(int64_t B) const {
  if (B < 0 || B > K + 1) return 0;
  if (Zoom <= 100) return B <= K ? int32_t(int64_t(std::trunc(B * Zoom / 100.0))) : 0;
  auto f = [&](int64_t s) { return int64_t(std::trunc(s * 100.0 / Zoom)); };
  const int64_t s = FirstReaching(J, B, f);
  return s <= J && f(s) == B ? int32_t(s) : 0;
}

// Rebuilds the axis mappings when zoom, drawn size or layer extent changed, and refills the
// visible windows on every call, because the scroll position is not among the values compared.
void TImagingView::UpdateCoordinateTables() {
  if (fZoomX != fLutLastZoomX || fZoomY != fLutLastZoomY || frx != fLutLastFRX || fry != fLutLastFRY ||
      fMaxLayerWidth != fLutLastMaxLayerWidth || fMaxLayerHeight != fLutLastMaxLayerHeight) {
    FreeTables();
    // Leaves before the compared values are stored, so the next call with the same values tries
    // the build again.
    if (frx <= 0 || fry <= 0 || !fIEBitmap || fIEBitmap->Width() == 0 || fIEBitmap->Height() == 0) return;
    fXScr2BmpSize = frx;
    fYScr2BmpSize = fry;
    fXBmp2ScrSize = T32(frx * 100.0 / fZoomX);
    fYBmp2ScrSize = T32(fry * 100.0 / fZoomY);
    const int64_t j = int64_t(fZZWW) + frx, i = int64_t(fZZHH) + fry;
    fLutX.Zoom = fZoomX;
    fLutX.J = j;
    // K is the bitmap position reached at screen position j + 1, so the search range covers the
    // whole screen range. For j = 999 at 50 % it is 1000 * 100 / 50 = 2000.
    fLutX.K = int64_t(std::trunc((j + 1) * 100.0 / fZoomX));
    fLutX.Last = std::max(fMaxLayerWidth - 1, 0);
    fLutY.Zoom = fZoomY;
    fLutY.J = i;
    fLutY.K = int64_t(std::trunc((i + 1) * 100.0 / fZoomY));
    fLutY.Last = std::max(fMaxLayerHeight - 1, 0);
    fLutLastZoomX = fZoomX;
    fLutLastZoomY = fZoomY;
    fLutLastFRX = frx;
    fLutLastFRY = fry;
    fLutLastMaxLayerWidth = fMaxLayerWidth;
    fLutLastMaxLayerHeight = fMaxLayerHeight;
  }
  if (fXScr2BmpSize <= 0 || fLutX.J < 0) return;
  // The working windows for the current position, kept inside the whole-image mappings.
  const int64_t a = std::clamp<int64_t>(CorrectViewPosX(fViewX), 0, fLutX.Scr2BmpSize() - 1);
  // The corrected position depends on the mappings and sizes set above, so it cannot be taken
  // earlier. The clamp keeps the start of the window on an existing entry.
  const int64_t b = std::clamp<int64_t>(CorrectViewPosY(fViewY), 0, fLutY.Scr2BmpSize() - 1);
  // Near the end of the mapping fewer entries remain than the drawn width, and the window is
  // shortened instead of being read past the end.
  fXScr2BmpSize = int32_t(std::min<int64_t>(frx, fLutX.Scr2BmpSize() - a));
  fYScr2BmpSize = int32_t(std::min<int64_t>(fry, fLutY.Scr2BmpSize() - b));
  fXScr2BmpWin.resize(size_t(fXScr2BmpSize));
  fYScr2BmpWin.resize(size_t(fYScr2BmpSize));
  // Entry k holds the bitmap column under the k-th drawn pixel. DrawLayer copies these windows and
  // hands them to the renderer or to CopyThroughTables.
  for (int32_t k = 0; k < fXScr2BmpSize; ++k) fXScr2BmpWin[size_t(k)] = fLutX.Scr2Bmp(a + k);
  for (int32_t k = 0; k < fYScr2BmpSize; ++k) fYScr2BmpWin[size_t(k)] = fLutY.Scr2Bmp(b + k);
  // Taken again after the resize, which may have moved the storage.
  fXScr2Bmp = fXScr2BmpWin.data();
  fYScr2Bmp = fYScr2BmpWin.data();
  // Bitmap column fo1x + i lies at its zoomed position less the corrected scroll position
  // (a window starting at column fo1x, read with the shift): a window of the columns from
  // 0 would give a neighbouring column's position once zoom and position are not whole.
  const int64_t c = std::clamp<int64_t>(fo1x, 0, fLutX.Bmp2ScrSize() - 1);
  const int64_t d = std::clamp<int64_t>(fo1y, 0, fLutY.Bmp2ScrSize() - 1);
  // The shift is the snapped scroll position. A bitmap column's place in the drawn area is its
  // zoomed position less this value.
  fXBmp2ScrShift = int32_t(a);
  fYBmp2ScrShift = int32_t(b);
  fXBmp2ScrFrom = c;
  fYBmp2ScrFrom = d;
  fXBmp2ScrSize = int32_t(std::min<int64_t>(T32(frx * 100.0 / fZoomX), fLutX.Bmp2ScrSize() - c));
  fYBmp2ScrSize = int32_t(std::min<int64_t>(T32(fry * 100.0 / fZoomY), fLutY.Bmp2ScrSize() - d));
}

// Moves a scroll position back to the first screen position of the bitmap column it falls in, so
// an enlarged view starts on a whole column. At 300 %, position 7 lies in column 2 and becomes 6.
// Negative input becomes 0, and a position the mapping does not cover is returned as it is.
int32_t TImagingView::CorrectViewPosX(int32_t V) {
  if (V < 0) V = 0;
  if (V < fZZWW && fLutX.J >= 0 && fXScr2BmpSize > 0 && V < fLutX.Scr2BmpSize()) {
    const int32_t b = fLutX.Scr2Bmp(V);
    if (b >= 0 && b < fLutX.Bmp2ScrSize()) return fLutX.Bmp2Scr(b);
  }
  return V;
}

// The vertical twin of CorrectViewPosX, working on rows with fLutY and fZZHH.
int32_t TImagingView::CorrectViewPosY(int32_t V) {
  if (V < 0) V = 0;
  if (V < fZZHH && fLutY.J >= 0 && fYScr2BmpSize > 0 && V < fLutY.Scr2BmpSize()) {
    const int32_t b = fLutY.Scr2Bmp(V);
    if (b >= 0 && b < fLutY.Bmp2ScrSize()) return fLutY.Bmp2Scr(b);
  }
  return V;
}

// Runs the same three preparation steps, in the same order, as PaintToEx, so the rectangles match
// what a paint would use now. The last two source values are a width and a height, not a far
// corner.
void TImagingView::GetRenderRectangles(int32_t& xDst, int32_t& yDst, int32_t& dxDst, int32_t& dyDst, int32_t& xSrc,
                                       int32_t& ySrc, int32_t& dxSrc, int32_t& dySrc) {
  SyncLayers();
  CalcPaintCoordinates();
  UpdateCoordinateTables();
  xDst = fOffX; yDst = fOffY; dxDst = frx; dyDst = fry;
  xSrc = fo1x; ySrc = fo1y; dxSrc = fo2x; dySrc = fo2y;
}

// ---- compositing -------------------------------------------------------------------------

void TImagingView::CopyThroughTables(TIEBitmap* Src, TIEBitmap* Dest, const std::vector<int32_t>& XT,
                                     const std::vector<int32_t>& YT, const TIEUpdRect* UpdRect) {
  const int64_t DW = Dest->Width(), DH = Dest->Height(), SW = Src->Width(), SH = Src->Height();
  int64_t x1 = std::max<int64_t>(fOffX, 0), y1 = std::max<int64_t>(fOffY, 0);
  // The bounds are inclusive, hence the -1, and are held to the drawn area, the table length and
  // the buffer at once. The update rectangle below includes its edges too, so it is applied
  // without a correction.
  int64_t x2 = std::min<int64_t>({int64_t(fOffX) + frx, int64_t(fOffX) + int64_t(XT.size()), DW}) - 1;
  int64_t y2 = std::min<int64_t>({int64_t(fOffY) + fry, int64_t(fOffY) + int64_t(YT.size()), DH}) - 1;
  if (UpdRect) {
    x1 = std::max<int64_t>(x1, UpdRect->Left);
    y1 = std::max<int64_t>(y1, UpdRect->Top);
    x2 = std::min<int64_t>(x2, UpdRect->Right);
    y2 = std::min<int64_t>(y2, UpdRect->Bottom);
  }
  if (x1 > x2 || y1 > y2) return;
  // Source columns checked once; a column outside the image leaves its pixels.
  bool inside = true;
  for (int64_t x = x1; x <= x2; ++x) {
    const int32_t c = XT[size_t(x - fOffX)];
    if (c < 0 || c >= SW) inside = false;
  }
  // No valid source row is -1, so the first row is always fetched from the source.
  int64_t prevSy = -1;
  // The last row drawn, kept aside: a row pointer of the destination may not outlive the
  // next row's fetch.
  std::vector<TRGB> prev(size_t(x2 - x1 + 1));
  for (int64_t y = y1; y <= y2; ++y) {
    const int64_t sy = YT[size_t(y - fOffY)];
    if (sy < 0 || sy >= SH) continue;
    TRGB* d = reinterpret_cast<TRGB*>(Dest->ScanLine(int32_t(y)));
    if (!d) continue;
    // At 300 % a source row serves up to three buffer rows; it goes through the column table once
    // and is then copied whole.
    if (sy == prevSy) {
      // The same source row again (enlarging): the row just drawn.
      std::copy(prev.begin(), prev.end(), d + x1);
      continue;
    }
    const TRGB* srow = reinterpret_cast<const TRGB*>(Src->ScanLine(int32_t(sy)));
    if (!srow) continue;
    // Shifts the table's start so that it can be indexed by the buffer column: xt[x] is XT[x -
    // fOffX].
    const int32_t* xt = XT.data() - fOffX;
    if (inside) {
      for (int64_t x = x1; x <= x2; ++x) d[x] = srow[xt[x]];
    } else {
      for (int64_t x = x1; x <= x2; ++x)
        if (xt[x] >= 0 && xt[x] < SW) d[x] = srow[xt[x]];
    }
    prevSy = sy;
    std::copy(d + x1, d + x2 + 1, prev.begin());
  }
  Dest->SetFull(false);
}

// Draws nothing here. DrawLayer calls it after each layer's picture and before the outer shading
// and the OnDrawLayer event.
void TImagingView::PaintOverlayTo(int32_t, TIEBitmap*, const TIEUpdRect*) {}

void TImagingView::PaintLayerBackground(TIEBitmap* ABitmap, const TIEUpdRect* UpdRect, TIELayer* L, bool Always) {
  if (!Always && L) {
    TIEBitmap* a = L->Bitmap->AlphaChannelOpt();
    const bool noAlpha = !fEnableAlphaChannel || !a || a->Full();
    // The background may be skipped only if nothing of it could show: the layer is unmoved and
    // unrotated, the drawn area spans the whole buffer, and alpha, operation, transparency and
    // opacity are all neutral.
    if (L->PosX == 0 && L->PosY == 0 && L->Rotate() == 0 && fOffX <= 0 && fOffY <= 0 && ABitmap->Width() <= frx &&
        ABitmap->Height() <= fry && noAlpha && L->Operation == ielNormal && L->Transparency >= 255 && L->Opacity >= 1)
      return;  // the first layer covers the buffer opaquely
  }
  bool handled = false;
  const TRect all{0, 0, ABitmap->Width(), ABitmap->Height()};
  if (OnDrawBackground) OnDrawBackground(Self(), ABitmap, all, handled);
  // A handler that reports the background as handled replaces the built-in painting completely.
  if (handled) return;
  if (!UpdRect) {
    PaintBackgroundTo(ABitmap, TRect{fOffX, fOffY, fOffX + frx, fOffY + fry});
    return;
  }
  // Clipped to the update rectangle (edges included): painted aside and copied in.
  TIEBitmap full(ABitmap->Width(), ABitmap->Height(), ie24RGB);
  PaintBackgroundTo(&full, TRect{fOffX, fOffY, fOffX + frx, fOffY + fry});
  const int32_t x0 = std::max(UpdRect->Left, 0), y0 = std::max(UpdRect->Top, 0);
  const int32_t x1 = std::min(UpdRect->Right, ABitmap->Width() - 1), y1 = std::min(UpdRect->Bottom, ABitmap->Height() - 1);
  // The end iterator is one past x1, since that column is included.
  for (int32_t y = y0; y <= y1; ++y) std::copy(Row(&full, y) + x0, Row(&full, y) + x1 + 1, Row(ABitmap, y) + x0);
}

// The combined alpha is computed once and then kept by the layer, which takes over the released
// pointer; the caller only borrows the result. An existing entry is returned without checking
// whether the layer or mask has changed, so it has to be dropped when either does.
TIEBitmap* TImagingView::MaskedAlpha(TIELayer* L, TIELayer* Mask) {
  if (!L->CachedLayerMask()) L->SetCachedLayerMask(ComputeMaskedAlpha(L, Mask).release());
  return L->CachedLayerMask();
}

// Builds an alpha channel the size of the layer's own by finding, for each pixel, the mask pixel
// at the same place and keeping the smaller value. Places the mask does not cover become
// transparent. The caller owns the result.
std::unique_ptr<TIEBitmap> TImagingView::ComputeMaskedAlpha(TIELayer* L, TIELayer* Mask) {
  TIEBitmap* mb = Mask->Bitmap;
  // The mask's own bitmap is converted to 8-bit grey for good, not a copy of it. Its values are
  // read below as single bytes.
  if (mb->PixelFormat() != ie8g) {
    mb->RemoveAlphaChannel(false, 0);
    mb->SetPixelFormat(ie8g);
  }
  TIEBitmap* alpha = L->Bitmap->AlphaChannel();
  auto out = std::make_unique<TIEBitmap>(alpha->Width(), alpha->Height(), ie8g);
  const int32_t W0 = fLayers[0]->Bitmap->Width(), H0 = fLayers[0]->Bitmap->Height();
  const double Lw = L->Width(), Lh = L->Height(), Bw = L->Bitmap->Width(), Bh = L->Bitmap->Height();
  // The number of display units per mask pixel: a 100-pixel mask shown 200 wide gives 2. An empty
  // mask bitmap gets 1, which avoids dividing by zero.
  const double Ex = mb->Width() > 0 ? double(Mask->Width()) / mb->Width() : 1;
  const double Ey = mb->Height() > 0 ? double(Mask->Height()) / mb->Height() : 1;
  const bool blend = SoftCrop == iesfAlphaBlend;
  const int32_t soft = std::clamp(SoftCropValue, 0, 255);
  std::vector<int32_t> mxs(size_t(alpha->Width()));
  std::vector<uint8_t> inside(size_t(alpha->Width()));
  for (int32_t x = 0; x < alpha->Width(); ++x) {
    // From layer pixel to picture position to mask pixel. A 100-pixel layer shown 200 wide at 50,
    // with an unscaled mask at 30, sends x = 10 to 20 + 50 - 30 = 40. The column results do not
    // depend on the row, so they are computed once.
    mxs[size_t(x)] = N32(((Lw / Bw) * x + L->PosX - Mask->PosX) / (Ex == 0 ? 1 : Ex));
    const int64_t cx = int64_t(N32(Ex * mxs[size_t(x)])) + L->PosX;
    inside[size_t(x)] = !blend || (cx >= 0 && cx <= W0);
  }
  for (int32_t y = 0; y < alpha->Height(); ++y) {
    const int32_t my = N32(((Lh / Bh) * y + L->PosY - Mask->PosY) / (Ey == 0 ? 1 : Ey));
    uint8_t* o = out->ScanLine(y);
    const uint8_t* a = alpha->ScanLine(y);
    const int64_t cy = int64_t(N32(Ey * my)) + L->PosY;
    if (blend && (cy < 0 || cy > H0)) {
      std::fill_n(o, alpha->Width(), uint8_t(soft));
      continue;
    }
    const uint8_t* m = my >= 0 && my < mb->Height() ? mb->ScanLine(my) : nullptr;
    for (int32_t x = 0; x < alpha->Width(); ++x) {
      int32_t v;
      const int32_t mx = mxs[size_t(x)];
      if (!inside[size_t(x)]) v = soft;
      else if (!m || mx < 0 || mx >= mb->Width()) v = 0;
      else v = m[mx];
      // Taking the minimum means the mask can hide but never reveal: alpha 200 under mask value
      // 120 gives 120, while alpha 50 stays 50.
      o[x] = uint8_t(std::min<int32_t>(a[x], v));
    }
  }
  // The drawing code treats a channel marked full as opaque and ignores it, so the mark has to be
  // off for the mask to take effect.
  out->SetFull(false);
  return out;
}

// Draws layer Index into ABitmap; returns the rotated bitmap used, if any (freed here).
TIEBitmap* TImagingView::DrawLayer(TIEBitmap* ABitmap, const TIEUpdRect* UpdRect, int32_t Index, bool First,
                                   bool DrawBackground) {
  TIELayer* L = fLayers[size_t(Index)].get();
  const int32_t n = int32_t(fLayers.size());
  // Mask choice.
  TIELayer* mask = nullptr;
  std::unique_ptr<TIELayer> tempMask;
  // The layer directly above acts as this layer's mask. Rotated layers are left out, since the
  // combination works with unrotated positions.
  if (Index + 1 < n && fLayers[size_t(Index) + 1]->IsMask && !L->IsMask && L->Rotate() == 0) {
    mask = fLayers[size_t(Index) + 1].get();
  } else if (Index > 0 && SoftCrop == iesfAlphaBlend) {
    auto* mb = new TIEBitmap(L->Bitmap->Width(), L->Bitmap->Height(), ie8g);
    mb->Fill(255);
    tempMask = std::make_unique<TIELayer>(LayerOwner(), mb, true);
    tempMask->FreeBitmapOnDestroy = true;
    tempMask->PosX = L->PosX;
    tempMask->PosY = L->PosY;
    tempMask->ResizedWidth = L->ResizedWidth;
    tempMask->ResizedHeight = L->ResizedHeight;
    mask = tempMask.get();
  }
  TIEBitmap* savedAlpha = nullptr;
  // Noted before AlphaChannel() is called below, so that undoMask can tell a channel the layer
  // really had from one that exists only because of this drawing.
  bool hadAlpha = L->Bitmap->HasAlphaChannel();
  bool maskApplied = false, ownedTemp = false;
  if (mask && mask->Bitmap && mask->Bitmap->Width() > 0 && mask->Bitmap->Height() > 0) {
    if (tempMask) {
      // A temporary mask's alpha is computed for this drawing only, never kept.
      std::unique_ptr<TIEBitmap> temp = ComputeMaskedAlpha(L, mask);
      L->Bitmap->AlphaChannel();
      savedAlpha = L->Bitmap->AlphaChannelOpt();
      // The layer's bitmap carries the temporary channel during the drawing. The layer cache does
      // not know it, so undoMask must delete it.
      L->Bitmap->SetAlphaChannel(temp.release());
      maskApplied = ownedTemp = true;
      tempMask.reset();
    } else {
      // This channel belongs to the layer's cache and outlives the drawing, so ownedTemp stays
      // false and undoMask only detaches it.
      TIEBitmap* masked = MaskedAlpha(L, mask);
      L->Bitmap->AlphaChannel();
      savedAlpha = L->Bitmap->AlphaChannelOpt();
      L->Bitmap->SetAlphaChannel(masked);
      maskApplied = true;
    }
  }
  // Puts the layer's own alpha back. The channel in use is read before it is replaced, because
  // afterwards nothing would point to it. Clearing maskApplied makes a second call do nothing.
  auto undoMask = [&](bool OwnedTemp) {
    if (!maskApplied) return;
    TIEBitmap* used = L->Bitmap->AlphaChannelOpt();
    L->Bitmap->SetAlphaChannel(savedAlpha);
    if (OwnedTemp) delete used;
    if (!hadAlpha) L->Bitmap->RemoveAlphaChannel(false, 0);
    maskApplied = false;
  };

  // Event handlers and the renderer run inside this block. If one throws, the layer must not be
  // left with the borrowed alpha channel, so the mask is undone before the exception goes on.
  try {
    // Painted after the mask was attached, so the check for an opaque first layer sees the masked
    // alpha and paints the background where the mask lets it through.
    if (First && DrawBackground) PaintLayerBackground(ABitmap, UpdRect, L, false);
    int32_t filter = rfNone;
    // Filtering is left out while fStable is counting and when nothing is scaled. OutlinePass asks
    // for a new paint when the count ends, which then comes here with the filter.
    if (fStable <= 0 && (L->ResizedWidth != 0 || L->ResizedHeight != 0 || fZoomX != 100 || fZoomY != 100))
      filter = L->UseResampleFilter ? L->ResampleFilter : fZoomFilter;
    const bool solid = fBackgroundStyle == iebsSolid && First;
    const bool single =
        fLayersSync || (n == 1 && L->ResizedWidth == 0 && L->ResizedHeight == 0 && L->PosX == 0 && L->PosY == 0 && L->Rotate() == 0);
    if (single) {
      // At 100 % the tables are the identity from the first visible column and row: the
      // renderer's own mapping is the same and lets it copy whole rows.
      const bool identity = fZoomX == 100 && fZoomY == 100;
      // Empty tables tell the renderer to use its own mapping; they are filled only if the windows
      // exist and the zoom is not 100 % on both axes.
      std::vector<int32_t> xl(fXScr2Bmp && !identity ? size_t(fXScr2BmpSize) : 0),
          yl(fYScr2Bmp && !identity ? size_t(fYScr2BmpSize) : 0);
      for (size_t j = 0; j < xl.size(); ++j) xl[j] = fXScr2Bmp[j];
      for (size_t j = 0; j < yl.size(); ++j) yl[j] = fYScr2Bmp[j];
      TIEBitmap* b = L->Bitmap;
      TIEBitmap* a = b->AlphaChannelOpt();
      const bool opaque = !fEnableAlphaChannel || !a || a->Full();
      // Plain nearest-neighbour copy through the tables: a 24-bit image drawn as it is.
      if (!identity && filter == rfNone && opaque && b->PixelFormat() == ie24RGB && !b->IsVirtual() &&
          !b->EnableChannelOffset && b->Contrast == 0 && b->BlackValue == b->WhiteValue && L->Operation == ielNormal &&
          L->Transparency >= 255 && L->Opacity >= 1 && !xl.empty() && !yl.empty())
        CopyThroughTables(b, ABitmap, xl, yl, UpdRect);
      else
        b->RenderToTIEBitmap(ABitmap, &xl, &yl, UpdRect, fOffX, fOffY, frx, fry, fo1x, fo1y, fo2x, fo2y,
                             fEnableAlphaChannel, solid, L->Transparency, filter, false, L->Operation, L->Opacity);
      // Recorded whichever way the picture was drawn: the layer box, the grips, the pixel grid and
      // the mask outline take their positions from these fields.
      L->ClientAreaBox = TIELayerRect{fOffX, fOffY, fOffX + frx, fOffY + fry};
      L->DrawingInfo.XDst = fOffX; L->DrawingInfo.YDst = fOffY;
      L->DrawingInfo.WidthDst = frx; L->DrawingInfo.HeightDst = fry;
      L->DrawingInfo.XSrc = fo1x; L->DrawingInfo.YSrc = fo1y;
      L->DrawingInfo.WidthSrc = fo2x; L->DrawingInfo.HeightSrc = fo2y;
    } else {
      TIEBitmap* src = L->Bitmap;
      std::unique_ptr<TIEBitmap> rotated;
      // Rotation temporarily replaces the layer's size and position with those of the rotated box.
      // The originals are kept here and put back after the drawing.
      const int32_t savedRW = L->ResizedWidth, savedRH = L->ResizedHeight, savedPX = L->PosX, savedPY = L->PosY;
      bool drawIt = true;
      if (L->Rotate() != 0) {
        rotated = RotatedLayerBitmap(L);
        if (rotated) {
          src = rotated.get();
          // With the display size set to that of the rotated bitmap, the code below treats it like
          // any unrotated layer.
          L->ResizedWidth = rotated->Width();
          L->ResizedHeight = rotated->Height();
        } else {
          drawIt = false;  // too large to rotate
        }
      }
      // Must run before the layer is drawn, since it fills the layer's own bitmap from what lies
      // beneath. Layer 0 has nothing below it, and a rotated layer is drawn from another bitmap,
      // so both are excluded.
      if (drawIt && Index > 0 && L->Magnify.Enabled && L->Magnify.Rate >= 1 && src == L->Bitmap)
        drawIt = Magnify(ABitmap, L, filter);
      if (drawIt) {
        const int64_t W = L->ResizedWidth != 0 ? L->ResizedWidth : src->Width();
        const int64_t H = L->ResizedHeight != 0 ? L->ResizedHeight : src->Height();
        auto c32 = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
        // One step towards the position whose bitmap column is b (kept inside 32 bits).
        auto fixx = [&](int32_t s, int64_t b) { const int32_t m = XScr2Bmp(s); return c32(m < b ? int64_t(s) + 1 : m > b ? int64_t(s) - 1 : s); };
        auto fixy = [&](int32_t s, int64_t b) { const int32_t m = YScr2Bmp(s); return c32(m < b ? int64_t(s) + 1 : m > b ? int64_t(s) - 1 : s); };
        int32_t x0 = fixx(XBmp2Scr(L->PosX), L->PosX), y0 = fixy(YBmp2Scr(L->PosY), L->PosY);
        // The width is the distance between two converted edges rather than a scaled W. Layers
        // that share an edge in the picture therefore also meet on the screen, whatever the
        // rounding.
        int32_t w = c32(int64_t(fixx(XBmp2Scr(c32(L->PosX + W)), L->PosX + W)) - x0);
        int32_t h = c32(int64_t(fixy(YBmp2Scr(c32(L->PosY + H)), L->PosY + H)) - y0);
        int32_t sx = 0, sy = 0, sw = src->Width(), sh = src->Height();
        L->ClientAreaBox = TIELayerRect{x0, y0, c32(int64_t(x0) + w), c32(int64_t(y0) + h)};
        if (L->Cropped && W > 0 && H > 0) {
          const int32_t W0 = fLayers[0]->Bitmap->Width(), H0 = fLayers[0]->Bitmap->Height();
          const int32_t boxW = std::max(L->ClientAreaBox.Right - L->ClientAreaBox.Left, 1);
          const int32_t boxH = std::max(L->ClientAreaBox.Bottom - L->ClientAreaBox.Top, 1);
          if (XScr2Bmp(x0) < 0) {
            // Cuts off the part left of layer 0. A 200-pixel bitmap shown 100 wide at -10 skips 2
            // * 10 = 20 source columns and keeps 180, and the target then starts at column 0 of
            // the picture.
            sx = -T32(double(src->Width()) / W * L->PosX);
            sw = src->Width() - sx;
            x0 = XBmp2Scr(0);
            w = c32(int64_t(XBmp2Scr(c32(L->PosX + W))) - x0);
          }
          if (YScr2Bmp(y0) < 0) {
            sy = -T32(double(src->Height()) / H * L->PosY);
            sh = src->Height() - sy;
            y0 = YBmp2Scr(0);
            h = c32(int64_t(YBmp2Scr(c32(L->PosY + H))) - y0);
          }
          if (XScr2Bmp(c32(int64_t(x0) + w)) > W0) {
            w = XBmp2Scr(W0) - x0;
            // The source is shortened in the same proportion as the target: with 200 source
            // columns for a 100-pixel box, a target cut to 60 keeps 120 columns.
            sw = T32(double(src->Width()) / boxW * w);
          }
          if (YScr2Bmp(c32(int64_t(y0) + h)) > H0) {
            h = YBmp2Scr(H0) - y0;
            sh = T32(double(src->Height()) / boxH * h);
          }
        }
        // A layer cropped away entirely is not rendered, but its rectangles are still recorded
        // below.
        if (w > 0 && h > 0 && sw > 0 && sh > 0)
          src->RenderToTIEBitmap(ABitmap, nullptr, nullptr, UpdRect, x0, y0, w, h, sx, sy, sw, sh, fEnableAlphaChannel,
                                 solid, L->Transparency, filter, true, L->Operation, L->Opacity);
        L->DrawingInfo.XDst = x0; L->DrawingInfo.YDst = y0;
        L->DrawingInfo.WidthDst = w; L->DrawingInfo.HeightDst = h;
        L->DrawingInfo.XSrc = sx; L->DrawingInfo.YSrc = sy;
        L->DrawingInfo.WidthSrc = sw; L->DrawingInfo.HeightSrc = sh;
      }
      // Only the layer's own size and position go back. ClientAreaBox and DrawingInfo keep
      // describing what was drawn, including a rotated box.
      L->ResizedWidth = savedRW;
      L->ResizedHeight = savedRH;
      L->PosX = savedPX;
      L->PosY = savedPY;
    }
    PaintOverlayTo(Index, ABitmap, UpdRect);
    if (L->DrawOuter && Index == fLayersCurrent) DrawLayerOuter(ABitmap, Index);
    if (OnDrawLayer) OnDrawLayer(Self(), ABitmap, Index);
  } catch (...) {
    undoMask(ownedTemp);
    throw;
  }
  undoMask(ownedTemp);
  // The rotated bitmap has already been released by its unique_ptr, so there is none to hand back.
  return nullptr;
}

// Fills the layer's bitmap with an enlarged view of what lies under its centre and shapes it
// through the alpha channel. DrawLayer then draws it like any other layer. False means the lens
// has no size or exceeds 2^26 pixels, and the caller leaves the layer out.
bool TImagingView::Magnify(TIEBitmap* ABitmap, TIELayer* L, int32_t Filter) {
  TIEBitmap* b = L->Bitmap;
  // The lens bitmap takes the layer's display size.
  const int32_t dw = L->ResizedWidth > 0 ? L->ResizedWidth : b->Width();
  const int32_t dh = L->ResizedHeight > 0 ? L->ResizedHeight : b->Height();
  if (dw <= 0 || dh <= 0 || int64_t(dw) * dh > (int64_t(1) << 26)) return false;
  // The layer's own bitmap is reallocated at display size, so whatever it held before is lost. An
  // existing bitmap of the right size and format is kept and overwritten.
  if (dw != b->Width() || dh != b->Height() || b->PixelFormat() != ie24RGB) {
    b->Allocate(dw, dh, ie24RGB);
    b->Fill(0);
  }
  const double zx = fZoomD100X, zy = fZoomD100Y, rate = L->Magnify.Rate;
  const int64_t Bw = b->Width(), Bh = b->Height();
  // The size of the sampled area in screen pixels. A lens 200 wide at 100 % with rate 2 samples
  // 100 pixels and spreads them over its 200 columns; a higher rate samples less.
  const int64_t p = int64_t(std::trunc(Bw / (rate / zx))), q = int64_t(std::trunc(Bh / (rate / zy)));
  const int64_t cx = int64_t(XBmp2Scr(L->PosX)) + int64_t(std::trunc(Bw * zx / 2));
  const int64_t cy = int64_t(YBmp2Scr(L->PosY)) + int64_t(std::trunc(Bh * zy / 2));
  const int64_t sx = cx - p / 2, sy = cy - q / 2;
  if (p > 0 && q > 0) {
    if (L->Magnify.Source == iemCanvas) {
      // What is painted so far under the lens, each pixel taking the one under its centre.
      for (int64_t y = 0; y < Bh; ++y) {
        TRGB* o = Row(b, int32_t(y));
        // Samples at the centre of each lens row. With 200 rows over 100 pixels, rows 0 and 1 give
        // offset 0 and row 2 gives 500 / 400 = 1.
        const int64_t yy = sy + ((2 * y + 1) * q) / (2 * Bh);
        for (int64_t x = 0; x < Bw; ++x) {
          const int64_t xx = sx + ((2 * x + 1) * p) / (2 * Bw);
          // Lens pixels whose sample falls outside the buffer keep their former colour.
          if (xx >= 0 && yy >= 0 && xx < ABitmap->Width() && yy < ABitmap->Height()) o[x] = Row(ABitmap, int32_t(yy))[xx];
        }
      }
    } else {
      TIEBitmap* b0 = fLayers[0]->Bitmap;
      const int32_t W0 = b0->Width(), H0 = b0->Height();
      auto c32 = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
      // The corners of the sampled area are converted to pixels of layer 0, so the lens shows the
      // picture itself and not the layers painted over it.
      const int32_t x1 = XScr2Bmp(c32(sx)), y1 = YScr2Bmp(c32(sy)), x2 = XScr2Bmp(c32(sx + p)), y2 = YScr2Bmp(c32(sy + q));
      const int64_t w = int64_t(x2) - x1 + 1, h = int64_t(y2) - y1 + 1;
      // Only a sample area wholly inside layer 0 is drawn; otherwise the lens keeps what it
      // showed before.
      if (x1 >= 0 && y1 >= 0 && x1 < W0 - w && y1 < H0 - h && w < W0 && h < H0) {
        b->Fill(0);
        b0->RenderToTIEBitmap(b, nullptr, nullptr, nullptr, 0, 0, int32_t(Bw), int32_t(Bh), x1, y1, int32_t(w), int32_t(h),
                              false, false, 255, Filter, true, ielNormal, 1);
      }
    }
  }
  TIEBitmap* a = b->AlphaChannel();
  if (L->Magnify.Style == iemRectangle) {
    a->Fill(255);
    a->SetFull(true);
  } else {
    a->Fill(0);
    // The radii run between pixel centres: a lens five pixels wide has ex = 2, so columns 0 and 4
    // lie exactly on the rim.
    const double ex = (Bw - 1) / 2.0, ey = (Bh - 1) / 2.0;
    for (int64_t y = 0; y < Bh; ++y) {
      uint8_t* r = a->ScanLine(int32_t(y));
      for (int64_t x = 0; x < Bw; ++x) {
        const double u = ex > 0 ? (x - ex) / ex : 0, v = ey > 0 ? (y - ey) / ey : 0;
        // The small tolerance keeps rim pixels whose sum comes out a trace above 1 through
        // rounding.
        if (u * u + v * v <= 1.0 + 1e-9) r[x] = 255;
      }
    }
    a->SetFull(false);
  }
  return true;
}

// Returns the layer turned about its centre as a new 24-bit bitmap with alpha, transparent outside
// the turned picture, in display size before zoom. It also moves L's position to the corner of the
// rotated box, which DrawLayer reverses later. The result is null for an empty, too large or
// non-24-bit layer.
std::unique_ptr<TIEBitmap> TImagingView::RotatedLayerBitmap(TIELayer* L) {
  const int64_t W = L->Width(), H = L->Height();
  if (W <= 0 || H <= 0 || !L->Bitmap || L->Bitmap->Width() <= 0 || L->Bitmap->Height() <= 0) return nullptr;
  // Whole turns taken off first (a huge angle is a number of turns too), and a centre
  // that is no number, or lies absurdly far, held to what the arithmetic can carry.
  const double a = std::isfinite(L->Rotate()) ? std::fmod(L->Rotate(), 360.0) : 0;
  double s = std::sin(a * M_PI / 180), c = std::cos(a * M_PI / 180);
  // Quarter turns exactly, so that they move whole pixels.
  const double q = std::fmod(a, 90.0);
  // The sine and cosine of a quarter turn computed from M_PI are not exactly 0 or 1, and the trace
  // left over could shift a pixel.
  if (q == 0) {
    // The remainder can be negative in C++, so 4 is added: -90 degrees gives -1, then 3, hence
    // cosine 0 and sine -1.
    const int64_t k = ((int64_t(a / 90) % 4) + 4) % 4;
    const double cs[4] = {1, 0, -1, 0}, sn[4] = {0, 1, 0, -1};
    c = cs[k];
    s = sn[k];
  }
  auto centre = [](double F) { return std::isfinite(F) ? std::clamp(F, -1e6, 1e6) : 0.5; };
  const double cx = std::trunc(W * centre(L->RotateCenterX)), cy = std::trunc(H * centre(L->RotateCenterY));
  const double px[4] = {0, double(W), double(W), 0}, py[4] = {0, 0, double(H), double(H)};
  double rx[4], ry[4];
  // Turns the four corners in the order top left, top right, bottom right, bottom left. As y grows
  // downward, a positive angle turns the picture anticlockwise on the screen.
  for (int i = 0; i < 4; ++i) {
    const double dx = px[i] - cx, dy = py[i] - cy;
    rx[i] = cx + dx * c + dy * s;
    ry[i] = cy - dx * s + dy * c;
  }
  const double minX = *std::min_element(rx, rx + 4), maxX = *std::max_element(rx, rx + 4);
  const double minY = *std::min_element(ry, ry + 4), maxY = *std::max_element(ry, ry + 4);
  // The small deduction keeps a rounding trace from adding an empty column or row. A 200 x 100
  // layer turned by 90 degrees about its middle has corners from 50 to 150 and from -50 to 150, so
  // the result is 100 x 200.
  const int64_t RW = int64_t(std::ceil(maxX - minX - 1e-9)), RH = int64_t(std::ceil(maxY - minY - 1e-9));
  if (RW <= 0 || RH <= 0 || RW > MaxZoomedSide || RH > MaxZoomedSide || RW * RH > (int64_t(1) << 28)) return nullptr;
  TIEBitmap* src = L->Bitmap;
  if (src->PixelFormat() != ie24RGB) return nullptr;
  auto out = std::make_unique<TIEBitmap>(int32_t(RW), int32_t(RH), ie24RGB);
  TIEBitmap* oa = out->AlphaChannel();
  TIEBitmap* sa = src->AlphaChannelOpt();
  const double fx = double(src->Width()) / W, fy = double(src->Height()) / H;
  for (int64_t v = 0; v < RH; ++v) {
    TRGB* o = Row(out.get(), int32_t(v));
    uint8_t* oal = oa->ScanLine(int32_t(v));
    for (int64_t u = 0; u < RW; ++u) {
      // Works backwards from each target pixel's centre to the source, so no target pixel is
      // missed. In the 200 x 100 example, target pixel (0, 0) comes from (199.5, 0.5), the last
      // column of the top row.
      const double wx = u + 0.5 + minX - cx, wy = v + 0.5 + minY - cy;
      const double x = cx + wx * c - wy * s, y = cy + wx * s + wy * c;
      const int64_t bx = int64_t(std::floor(x)), by = int64_t(std::floor(y));
      if (bx < 0 || by < 0 || bx >= W || by >= H) {
        o[u] = TRGB{};
        oal[u] = 0;
        continue;
      }
      // Scales from display size to the bitmap's own pixels, capped at the last column in case the
      // product rounds up to the width.
      const int32_t sx = int32_t(std::min<int64_t>(int64_t(bx * fx), src->Width() - 1));
      const int32_t sy = int32_t(std::min<int64_t>(int64_t(by * fy), src->Height() - 1));
      o[u] = Row(src, sy)[sx];
      oal[u] = sa ? sa->ScanLine(sy)[sx] : 255;
    }
  }
  oa->SyncFull();
  // Must precede the change of position below, since the corners are relative to the layer's
  // original place. Each is zoomed, then shifted by the drawing offset less the scroll position.
  for (int i = 0; i < 4; ++i) {
    L->DrawingInfo.RotatedDest[i].X = T32(std::trunc((rx[i] + L->PosX) * fZoomD100X) + fOffX - fViewX);
    L->DrawingInfo.RotatedDest[i].Y = T32(std::trunc((ry[i] + L->PosY) * fZoomD100Y) + fOffY - fViewY);
  }
  // The layer is drawn from its rotated box; the rotated corners are kept for hit tests.
  L->PosX = int32_t(std::clamp<int64_t>(int64_t(L->PosX) + int64_t(std::trunc(minX)), INT32_MIN, INT32_MAX));
  // In the 90-degree example minX is 50 and minY -50, so the layer's corner moves 50 right and 50
  // up while its centre stays put.
  L->PosY = int32_t(std::clamp<int64_t>(int64_t(L->PosY) + int64_t(std::trunc(minY)), INT32_MIN, INT32_MAX));
  return out;
}

// Draws from the bottom up: background and layers, soft crop, then frames, grips, the selection
// overlay and the pixel grid. The preparation must come first and in this order, as the tables are
// built from the sizes and positions it sets, and it runs even when nothing can be drawn.
void TImagingView::PaintToEx(TIEBitmap* ABitmap, const TIEUpdRect* UpdRect, bool DrawBackground, bool DrawGadgets) {
  SyncLayers();
  CalcPaintCoordinates();
  UpdateCoordinateTables();
  if (!ABitmap || ABitmap->PixelFormat() != ie24RGB || !fIEBitmap || fIEBitmap->Width() == 0 || fIEBitmap->Height() == 0)
    return;
  // An alpha channel of another size than its image cannot be matched pixel by pixel, so nothing
  // is painted.
  if (TIEBitmap* a = fIEBitmap->AlphaChannelOpt(); a && (a->Width() != fIEBitmap->Width() || a->Height() != fIEBitmap->Height()))
    return;
  bool first = true;
  for (int32_t i = 0; i < int32_t(fLayers.size()); ++i) {
    TIELayer* L = fLayers[size_t(i)].get();
    if (!L->Visible || frx == 0 || fry == 0 || !L->Bitmap) continue;
    // A layer is skipped only if both sides are below the minimum; a long, thin one is still
    // drawn.
    if (L->Bitmap->Width() < MinBitmapSize && L->Bitmap->Height() < MinBitmapSize) continue;
    // A mask shapes the layer below it and is not itself drawn over the picture.
    if (L->IsMask && i > 0) continue;
    // The flag stays set until a layer has really been drawn, so the background goes under the
    // lowest visible layer even if that is not layer 0.
    DrawLayer(ABitmap, UpdRect, i, first, DrawBackground);
    first = false;
  }
  // Soft crop outside layer 0's drawn area.
  if (SoftCrop == iesfGrid || SoftCrop == iesfAdd) {
    // The area comes from the rectangles layer 0 recorded when it was drawn, so this step has to
    // follow the layer loop.
    const TIEDrawingInfo& d = fLayers[0]->DrawingInfo;
    const int64_t x0 = d.XDst, y0 = d.YDst, x1 = int64_t(d.XDst) + d.WidthDst, y1 = int64_t(d.YDst) + d.HeightDst;
    for (int32_t y = 0; y < ABitmap->Height(); ++y) {
      TRGB* r = Row(ABitmap, y);
      for (int32_t x = 0; x < ABitmap->Width(); ++x) {
        if (SoftCrop == iesfGrid) {
          // Greys every second pixel in a chequered pattern, so the picture outside the area still
          // shows through.
          if ((y < y0 || y > y1 || x < x0 || x > x1) && ((x + y) & 1) == 0) r[x] = TRGB{128, 128, 128};
        } else if (y < y0 || y >= y1 || x < x0 || x >= x1) {
          // Computed in 32 bits and held to a byte: 250 + 20 gives 255 instead of wrapping to 14.
          // A negative value darkens.
          auto add = [&](uint8_t v) { return uint8_t(std::clamp(int32_t(v) + SoftCropValue, 0, 255)); };
          r[x] = TRGB{add(r[x].b), add(r[x].g), add(r[x].r)};
        }
      }
    }
  }
  // No layer was drawn, so the background has not been painted yet; Always skips the test for a
  // covering layer.
  if (first && DrawBackground) PaintLayerBackground(ABitmap, UpdRect, nullptr, true);
  if (DrawGadgets) {
    for (int32_t i = 0; i < int32_t(fLayers.size()); ++i) {
      TIELayer* L = fLayers[size_t(i)].get();
      if (!L->VisibleBox) continue;
      // The current layer shows the box, grips and rotation centre that fit the enabled mouse
      // actions. Other layers get at most a plain box.
      if (i == fLayersCurrent) {
        if (MouseInteract & (miMoveLayers | miResizeLayers | miRotateLayers)) DrawLayerBox(ABitmap, i);
        if ((MouseInteract & miResizeLayers) && !L->Locked) DrawLayerGrips(ABitmap, i);
        if (MouseInteract & miRotateLayers) DrawLayerRotationCenter(ABitmap, i);
      } else if (LayersDrawBox) {
        DrawLayerBox(ABitmap, i);
      }
    }
    DrawSelectionOverlay(ABitmap);
    DrawPixelGrid(ABitmap);
  }
}

// Dims what lies outside the layer's box by setting pixels whose x and y are both even or both odd
// to grey. It runs from DrawLayer, so layers drawn later cover the pattern.
void TImagingView::DrawLayerOuter(TIEBitmap* ABitmap, int32_t Index) {
  const TIELayerRect& b = Layer(Index)->ClientAreaBox;
  for (int32_t y = 0; y < ABitmap->Height(); ++y) {
    TRGB* r = Row(ABitmap, y);
    for (int32_t x = 0; x < ABitmap->Width(); ++x)
      if ((x < b.Left || x > b.Right || y < b.Top || y > b.Bottom) && ((x & 1) == (y & 1))) r[x] = TRGB{97, 97, 97};
  }
}

// Gives nine squares: the corners clockwise from the top left, the middles of the left, right, top
// and bottom sides, and the rotation centre last. The finders return the index plus one as the
// grip, so this order must stay in step with TIEGrip.
void TImagingView::CalcLayerGripCoords(int32_t Index, TRect (&Coords)[9]) {
  TIELayer* L = Layer(Index);
  const int64_t g = LyrGripSize;
  auto at = [&](int64_t X, int64_t Y) {
    // The sums are formed in 64 bits and then held to the 32-bit range, so a far-off grip ends at
    // the limit instead of wrapping round.
    auto c = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    return TRect{c(X - g), c(Y - g), c(X + g), c(Y + g)};
  };
  // A rotated layer uses the turned corners stored by RotatedLayerBitmap, because its
  // ClientAreaBox is the upright box around them.
  if (L->Rotate() != 0) {
    const TIEDrawingPoint* p = L->DrawingInfo.RotatedDest;
    for (int i = 0; i < 4; ++i) Coords[i] = at(p[i].X, p[i].Y);
    Coords[4] = at((int64_t(p[0].X) + p[3].X) / 2, (int64_t(p[0].Y) + p[3].Y) / 2);
    Coords[5] = at((int64_t(p[1].X) + p[2].X) / 2, (int64_t(p[1].Y) + p[2].Y) / 2);
    Coords[6] = at((int64_t(p[0].X) + p[1].X) / 2, (int64_t(p[0].Y) + p[1].Y) / 2);
    Coords[7] = at((int64_t(p[2].X) + p[3].X) / 2, (int64_t(p[2].Y) + p[3].Y) / 2);
  } else {
    const TIELayerRect& b = L->ClientAreaBox;
    const int64_t mx = (int64_t(b.Left) + b.Right) / 2, my = (int64_t(b.Top) + b.Bottom) / 2;
    Coords[0] = at(b.Left, b.Top);
    Coords[1] = at(b.Right, b.Top);
    Coords[2] = at(b.Right, b.Bottom);
    Coords[3] = at(b.Left, b.Bottom);
    Coords[4] = at(b.Left, my);
    Coords[5] = at(b.Right, my);
    Coords[6] = at(mx, b.Top);
    Coords[7] = at(mx, b.Bottom);
  }
  const int32_t bw = L->Bitmap ? L->Bitmap->Width() : 0, bh = L->Bitmap ? L->Bitmap->Height() : 0;
  // The centre is a fraction of the bitmap size: 0.5 on a 200-pixel bitmap means column 100, which
  // the layer conversion turns into a screen position.
  Coords[8] = at(LayerConvXBmp2Scr(L, N32(bw * L->RotateCenterX)), LayerConvYBmp2Scr(L, N32(bh * L->RotateCenterY)));
}

TIEGrip TImagingView::FindLayerGrip(int32_t X, int32_t Y) {
  if (fLayersCurrent < 0 || fLayersCurrent >= int32_t(fLayers.size())) return ieNone;
  TRect c[9];
  CalcLayerGripCoords(fLayersCurrent, c);
  // The first hit wins, so where grips overlap on a small layer the corners come before the sides
  // and the rotation centre comes last. The edges count as inside.
  for (int i = 0; i < 9; ++i)
    if (X >= c[i].Left && X <= c[i].Right && Y >= c[i].Top && Y <= c[i].Bottom) {
      if (i == 8 && !(MouseInteract & miRotateLayers)) return ieNone;
      return TIEGrip(i + 1);
    }
  return ieNone;
}

// Finds the nearest of the nine grips, however far away. On equal distances the earlier index
// stays, as the comparison is strict. With no current layer it returns ieNone and the starting
// distance of 10000000.
TIEGrip TImagingView::FindLayerGripDist(int32_t X, int32_t Y, double& Distance) {
  Distance = 10000000;
  if (fLayersCurrent < 0 || fLayersCurrent >= int32_t(fLayers.size())) return ieNone;
  TRect c[9];
  CalcLayerGripCoords(fLayersCurrent, c);
  TIEGrip best = ieNone;
  for (int i = 0; i < 9; ++i) {
    const double cx = (double(c[i].Left) + c[i].Right) / 2, cy = (double(c[i].Top) + c[i].Bottom) / 2;
    const double d = std::hypot(cx - X, cy - Y);
    if (d < Distance) {
      Distance = d;
      best = TIEGrip(i + 1);
    }
  }
  return best;
}

namespace {

// A grip: a box or a disc filled with Fill and outlined with Pen, cut to the buffer.
// Whether the brush style puts its colour on the pixel (x, y): hatches repeat every 8 pixels.
bool BrushCovers(PlatformUI::TBrushStyle S, int64_t x, int64_t y) {
  namespace P = PlatformUI;
  // Taking the low three bits tests for multiples of 8, also for negative differences. Pixel (10,
  // 2) has a difference of 8 and lies on a forward diagonal. The hatch is tied to buffer
  // positions, so it does not move with the grip.
  const bool h = (y & 7) == 0, v = (x & 7) == 0, f = ((x - y) & 7) == 0, b = ((x + y) & 7) == 0;
  switch (S) {
    case P::bsSolid: return true;
    case P::bsClear: return false;
    case P::bsHorizontal: return h;
    case P::bsVertical: return v;
    case P::bsFDiagonal: return f;
    case P::bsBDiagonal: return b;
    case P::bsCross: return h || v;
    case P::bsDiagCross: return f || b;
  }
  return true;
}

void DrawGripShape(TIEBitmap* B, const TRect& R, bool Circle, const TRGB& Pen, const TRGB& Fill,
                   PlatformUI::TBrushStyle Brush = PlatformUI::bsSolid) {
  // The loops are cut to the buffer, but the shape is computed from the uncut R, so a grip at the
  // border looks cut off rather than squeezed.
  const int64_t x0 = std::max<int64_t>(R.Left, 0), x1 = std::min<int64_t>(R.Right, B->Width() - 1);
  const int64_t y0 = std::max<int64_t>(R.Top, 0), y1 = std::min<int64_t>(R.Bottom, B->Height() - 1);
  const double cx = (double(R.Left) + R.Right) / 2, cy = (double(R.Top) + R.Bottom) / 2;
  // Half a pixel is the smallest radius, which avoids dividing by zero for a grip of no size.
  const double rx = std::max((double(R.Right) - R.Left) / 2, 0.5), ry = std::max((double(R.Bottom) - R.Top) / 2, 0.5);
  for (int64_t y = y0; y <= y1; ++y) {
    TRGB* row = Row(B, int32_t(y));
    for (int64_t x = x0; x <= x1; ++x) {
      if (Circle) {
        const double u = (x - cx) / rx, v = (y - cy) / ry, d = u * u + v * v;
        if (d > 1) continue;
        // Pixels inside the outer ellipse but outside one a pixel smaller form the rim. For R from
        // 0 to 6, column 0 of the middle row is pen and column 1 is already fill.
        const double ui = (x - cx) / std::max(rx - 1, 0.5), vi = (y - cy) / std::max(ry - 1, 0.5);
        if (ui * ui + vi * vi > 1) row[x] = Pen;
        else if (BrushCovers(Brush, x, y)) row[x] = Fill;
      } else {
        // Compared with the edges of R itself, so no pen line appears where the buffer cuts the
        // box.
        if (x == R.Left || x == R.Right || y == R.Top || y == R.Bottom) row[x] = Pen;
        else if (BrushCovers(Brush, x, y)) row[x] = Fill;
      }
    }
  }
}

}  // namespace

void TImagingView::DrawLayerGrips(TIEBitmap* ABitmap, int32_t Index) {
  TRect c[9];
  CalcLayerGripCoords(Index, c);
  if (OnDrawLayerGrip) {
    // A handler replaces the built-in drawing and receives all nine squares, the rotation centre
    // included.
    for (int i = 0; i < 9; ++i) OnDrawLayerGrip(Self(), ABitmap, Index, TIEGrip(i + 1), c[i]);
    return;
  }
  // The ninth square is left out here because DrawLayerRotationCenter draws it when rotating is
  // enabled.
  for (int i = 0; i < 8; ++i)
    DrawGripShape(ABitmap, c[i], LyrGripShape == iegsCircle, ViewColor(LyrGripColor1), ViewColor(LyrGripColor2),
                  LyrGripBrushStyle);
}

// The centre is drawn as a disc whatever LyrGripShape says, in the same colours and brush as the
// other grips.
void TImagingView::DrawLayerRotationCenter(TIEBitmap* ABitmap, int32_t Index) {
  TRect c[9];
  CalcLayerGripCoords(Index, c);
  DrawGripShape(ABitmap, c[8], true, ViewColor(LyrGripColor1), ViewColor(LyrGripColor2), LyrGripBrushStyle);
}

void TImagingView::DrawLayerBox(TIEBitmap* ABitmap, int32_t Index) {
  TIELayer* L = Layer(Index);
  if (OnDrawLayerBox) {
    OnDrawLayerBox(Self(), ABitmap, Index);
    return;
  }
  // A dotted inverting frame.
  if (L->Rotate() != 0) {
    const TIEDrawingPoint* p = L->DrawingInfo.RotatedDest;
    // The sides run head to tail and each leaves out its end point, so a corner is inverted by the
    // side that starts there and not a second time, which would restore it.
    for (int i = 0; i < 4; ++i) InvertLine(ABitmap, p[i].X, p[i].Y, p[(i + 1) % 4].X, p[(i + 1) % 4].Y, true);
    return;
  }
  // In 64 bits: the box may end at the ends of the 32-bit range.
  const TIELayerRect& b = L->ClientAreaBox;
  // Right and bottom of the box are exclusive, so the frame runs one pixel inside them.
  const int64_t l = b.Left, t = b.Top, r = int64_t(b.Right) - 1, btm = int64_t(b.Bottom) - 1;
  InvertLine(ABitmap, l, t, r, t, true);
  InvertLine(ABitmap, r, t, r, btm, true);
  InvertLine(ABitmap, r, btm, l, btm, true);
  InvertLine(ABitmap, l, btm, l, t, true);
}

void TImagingView::DrawPixelGrid(TIEBitmap* ABitmap) {
  if (!fDisplayGrid || fLayers.empty()) return;
  // -1 means the current layer. A larger number than there are layers selects the last one.
  const int32_t idx = fDisplayGridLyr == -1 ? fLayersCurrent : std::min(fDisplayGridLyr, int32_t(fLayers.size()) - 1);
  if (idx < 0) return;
  TIELayer* L = fLayers[size_t(idx)].get();
  const double minZoom = GetIEGlobalSettings().MinZoomDisplayGrid;
  // It is enough for one axis to reach the minimum zoom; the grid is left out only when both are
  // below it.
  if (!L->Visible || (fZoomX < minZoom && fZoomY < minZoom) || (fMaxLayerWidth <= 1 && fMaxLayerHeight <= 1)) return;
  const TIEDrawingInfo& d = L->DrawingInfo;
  if (d.WidthSrc <= 0 || d.HeightSrc <= 0) return;
  // Inverting lines: one per column and row edge of the drawn source rectangle, drawn
  // only where they cross the buffer.
  const double sx = double(d.WidthDst) / d.WidthSrc, sy = double(d.HeightDst) / d.HeightSrc;
  for (int64_t i = 0; i <= d.WidthSrc; ++i) {
    // Each line is computed from its index, so rounding does not add up. With 100 source columns
    // drawn 800 wide the lines are 8 pixels apart.
    const int64_t x = int64_t(std::nearbyint(d.XDst + i * sx));
    if (x < 0) continue;
    // Positions only increase, so the first one beyond the buffer ends the loop.
    if (x >= ABitmap->Width()) break;
    const int64_t ya = std::max<int64_t>(d.YDst, 0), yb = std::min<int64_t>(int64_t(d.YDst) + d.HeightDst, ABitmap->Height());
    for (int64_t y = ya; y < yb; ++y) Invert(ABitmap, x, y);
  }
  for (int64_t i = 0; i <= d.HeightSrc; ++i) {
    const int64_t y = int64_t(std::nearbyint(d.YDst + i * sy));
    if (y < 0) continue;
    if (y >= ABitmap->Height()) break;
    const int64_t xa = std::max<int64_t>(d.XDst, 0), xb = std::min<int64_t>(int64_t(d.XDst) + d.WidthDst, ABitmap->Width());
    // Where a row line crosses a column line the pixel is inverted a second time and shows the
    // picture's own colour again.
    for (int64_t x = xa; x < xb; ++x) Invert(ABitmap, x, y);
  }
  // A negative coordinate means that no pixel is highlighted.
  if (HighlightedPixel.X >= 0 && HighlightedPixel.Y >= 0) {
    // A two-pixel frame in the highlight colour around the pixel's square.
    const int64_t x0 = LayerConvXBmp2Scr(L, HighlightedPixel.X), y0 = LayerConvYBmp2Scr(L, HighlightedPixel.Y);
    // The far edge is the start of the next column and row, so the frame surrounds the pixel at
    // its zoomed size.
    const int64_t x1 = LayerConvXBmp2Scr(L, HighlightedPixel.X + 1), y1 = LayerConvYBmp2Scr(L, HighlightedPixel.Y + 1);
    const TRGB c = ViewColor(HighlightedPixelColor);
    auto put = [&](int64_t x, int64_t y) {
      if (x >= 0 && y >= 0 && x < ABitmap->Width() && y < ABitmap->Height()) Row(ABitmap, int32_t(y))[x] = c;
    };
    if (x1 - x0 < 4096 && y1 - y0 < 4096)
      for (int t = 0; t < 2; ++t) {
        // The second round lies one pixel further in on all four sides, which makes the frame two
        // pixels thick without growing outwards.
        for (int64_t x = x0; x <= x1; ++x) { put(x, y0 + t); put(x, y1 - t); }
        for (int64_t y = y0; y <= y1; ++y) { put(x0 + t, y); put(x1 - t, y); }
      }
  }
}

}  // namespace IEViews
