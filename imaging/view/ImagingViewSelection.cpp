// The view's selection: shapes (rectangles, ellipses, rounded rectangles, free polygons),
// the magic wand and colour ranges, inverting and moving, and the accessors. The selection
// lives twice: as a polygon in bitmap coordinates of the current layer (drawn as the ants,
// rasterised by EndSelect) and as the mask that processing and copying read.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "imaging/core/mask/IEMask.h"
#include "imaging/core/proc/IEGaussian.h"
#include "imaging/core/proc/IEToneColor.h"
#include "imaging/view/IEVectMath.h"
#include "imaging/view/imagingview.h"

namespace IEViews {

namespace {

// Taking the value as int64_t lets callers add an offset to an int32 coordinate without wrapping.
// lo must not exceed hi, and both bounds must fit an int32.
int32_t ClampTo(int64_t v, int64_t lo, int64_t hi) { return int32_t(std::clamp(v, lo, hi)); }

// A double made an int32 (rounded half away from zero), saturated.
int32_t RoundSat(double v) {
  // NaN is the one value that differs from itself. It has to go first, because the clamp below
  // would let it through and its conversion to int32 is undefined.
  if (!(v == v)) return 0;
  return int32_t(std::clamp(std::round(v), double(INT32_MIN), double(INT32_MAX)));
}
using IEVectMath::TruncSat;

}  // namespace

std::vector<std::unique_ptr<TIEAnimPoly>> TImagingView::MakeSelectionPolygonList() {
  std::vector<std::unique_ptr<TIEAnimPoly>> list;
  list.push_back(std::make_unique<TIEAnimPoly>());
  // A view starts with its selection polygon hidden.
  list.back()->Enabled = false;
  return list;
}

// ---- polygon records ------------------------------------------------------------------

void TImagingView::PolyAddPoint(TIEAnimPoly* P, int32_t x, int32_t y) {
  P->Points.push_back(TIEPoint{x, y});
  fSel = true;
  if (x == IESelBreak && y == IESelBreak) return;
  // The box is the ordered first two points, then grows; a lone first point leaves it.
  const size_t n = P->Points.size();
  // PolyClear leaves the old box in place, so the second point has to overwrite all four sides
  // rather than grow them.
  if (n == 2 && !IESelIsBreak(P->Points[0])) {
    const TIEPoint& a = P->Points[0];
    P->X1 = std::min(a.x, x);
    P->X2 = std::max(a.x, x);
    P->Y1 = std::min(a.y, y);
    P->Y2 = std::max(a.y, y);
  } else if (n > 2) {
    P->X1 = std::min(P->X1, x);
    P->Y1 = std::min(P->Y1, y);
    P->X2 = std::max(P->X2, x);
    P->Y2 = std::max(P->Y2, y);
  }
}

// Starts a new sub-polygon. Nothing is added to an empty list or after another break, so this call
// creates no empty sub-polygon.
void TImagingView::PolyAddBreak(TIEAnimPoly* P) {
  if (P->Points.empty() || IESelIsBreak(P->Points.back())) return;
  P->Points.push_back(TIEPoint{IESelBreak, IESelBreak});
}

void TImagingView::PolyClear(TIEAnimPoly* P) { P->Points.clear(); }

void TImagingView::PolyDelLastPoint(TIEAnimPoly* P) {
  if (P->Points.empty()) return;
  P->Points.pop_back();
  while (!P->Points.empty() && IESelIsBreak(P->Points.back())) P->Points.pop_back();
}

// Pops points back to the nearest break, then the break itself: A B break C D becomes A B. Without
// a break the whole list goes.
void TImagingView::PolyRemoveLastSub(TIEAnimPoly* P) {
  while (!P->Points.empty() && !IESelIsBreak(P->Points.back())) P->Points.pop_back();
  if (!P->Points.empty()) P->Points.pop_back();
}

// Shifts the points and the box together. Without Cut the offset is shortened until the box fits
// 0..W and 0..H, so the shape survives whole. With Cut the points are clamped one by one, which
// flattens whatever crosses the border.
void TImagingView::PolyMove(TIEAnimPoly* P, int32_t dx, int32_t dy, int32_t W, int32_t H, bool Cut) {
  if (dx == 0 && dy == 0) return;
  int64_t ddx = dx, ddy = dy;
  if (!Cut) {
    // With X1 = 10 and dx = -30 the shift becomes -10, so the box stops at the left border.
    if (P->X1 + ddx < 0) ddx = -int64_t(P->X1);
    if (P->X2 + ddx > W) ddx = int64_t(W) - P->X2;
    if (P->Y1 + ddy < 0) ddy = -int64_t(P->Y1);
    if (P->Y2 + ddy > H) ddy = int64_t(H) - P->Y2;
    // A box wider than the area cannot be kept inside: nothing moves.
    if (P->X1 + ddx < 0 || P->X2 + ddx > W || P->Y1 + ddy < 0 || P->Y2 + ddy > H) return;
  } else {
    // Only a move that would take the whole box out of the area is shortened.
    if (P->X2 + ddx < 0) ddx = -int64_t(P->X2);
    // With W = 100, a box of 20..50 and dx = 200, the shift becomes 80. The box then starts at 100
    // and the clamps below collapse it onto the right border.
    if (P->X1 + ddx > W) ddx = int64_t(W) - P->X1;
    if (P->Y2 + ddy < 0) ddy = -int64_t(P->Y2);
    if (P->Y1 + ddy > H) ddy = int64_t(H) - P->Y1;
  }
  P->X1 = ClampTo(P->X1 + ddx, 0, W);
  P->X2 = ClampTo(P->X2 + ddx, 0, W);
  P->Y1 = ClampTo(P->Y1 + ddy, 0, H);
  P->Y2 = ClampTo(P->Y2 + ddy, 0, H);
  for (TIEPoint& q : P->Points) {
    // Clamping a break would turn it into an ordinary point and join two sub-polygons.
    if (IESelIsBreak(q)) continue;
    q.x = ClampTo(q.x + ddx, 0, W);
    q.y = ClampTo(q.y + ddy, 0, H);
  }
}

void TImagingView::ShowSelectionPolygon() { fHPolySel->Enabled = true; }

// Unlike ShowSelectionPolygon, this repaints at once unless painting is locked. Callers that show
// the polygon do the repaint themselves.
void TImagingView::HideSelectionPolygon() {
  fHPolySel->Enabled = false;
  if (fLockPaint == 0) SelectionRepaint();
}

// Tells whether the polygon is a single axis-aligned rectangle. MoveSelectionCore relies on this
// to rebuild such a selection from its corners instead of shifting mask pixels. A second
// sub-polygon makes the count differ from four, so added rectangles don't qualify.
bool TImagingView::IsRectanglePolygon(const TIEAnimPoly* P) {
  if (P->Count() != 4) return false;
  const TIEPoint* p = P->Points.data();
  for (int i = 0; i < 4; ++i)
    if (IESelIsBreak(p[i])) return false;
  // Either edge 0 horizontal, 1 vertical, 2 horizontal, 3 vertical, or the other way.
  auto horiz = [&](int i) { return p[i].y == p[(i + 1) & 3].y; };
  // The index (i + 1) & 3 wraps from 3 to 0, so the closing edge is tested as well.
  auto vert = [&](int i) { return p[i].x == p[(i + 1) & 3].x; };
  return (horiz(0) && vert(1) && horiz(2) && vert(3)) || (vert(0) && horiz(1) && vert(2) && horiz(3));
}

// The pointer reaches into the vector's own storage, so adding points can invalidate it. Read it
// again after a change.
const TIEPoint* TImagingView::PolySelPoints() { return fHPolySel->Points.empty() ? nullptr : fHPolySel->Points.data(); }
int32_t TImagingView::PolySelCount() { return fHPolySel->Count(); }

// An index out of range gives (0, 0), which a caller can't tell from a real point there. Breaks
// are returned as stored.
TIEPoint TImagingView::GetPolySel(int32_t idx) {
  if (idx < 0 || idx >= fHPolySel->Count()) return TIEPoint{0, 0};
  return fHPolySel->Points[size_t(idx)];
}

// ---- conversions -----------------------------------------------------------------------

int32_t TImagingView::SelXToBmp(int32_t x) {
  // Only client-area coordinates need the current layer's conversion; with another SelectionBase
  // the caller already passes bitmap coordinates.
  return SelectionBase == iesbClientArea ? LayerConvXScr2Bmp(CurrentLayer(), x) : x;
}
int32_t TImagingView::SelYToBmp(int32_t y) {
  return SelectionBase == iesbClientArea ? LayerConvYScr2Bmp(CurrentLayer(), y) : y;
}
// The upper bound is Width itself, not Width - 1, because polygon coordinates name edges: a
// rectangle over a whole 100-pixel row runs from 0 to 100.
int32_t TImagingView::ClampX(int32_t x) const { return std::clamp(x, 0, fIEBitmap->Width()); }
int32_t TImagingView::ClampY(int32_t y) const { return std::clamp(y, 0, fIEBitmap->Height()); }

void TImagingView::SelectionRepaint() {
  fDBToDraw = true;
  Paint();
}

// The mask follows the working bitmap even before the next Update.
static void SyncMaskSize(TIEMask* M, TIEBitmap* B, int32_t Depth, bool Keep) {
  // A depth of 0 counts as a mask without storage. The requested Depth isn't compared here: a mask
  // of the right size keeps its depth, and SetSelectionMaskDepth reallocates when that changes.
  if (M->Width() == B->Width() && M->Height() == B->Height() && M->BitsPerPixel() != 0) return;
  if (Keep && M->BitsPerPixel() != 0) {
    // An existing selection is carried over to the new size, after which the mask's full flag and
    // box are synchronised with it.
    M->Resize(B->Width(), B->Height());
    M->SyncFull();
    M->SyncRect();
  } else {
    M->AllocateBits(B->Width(), B->Height(), Depth);
  }
}

// ---- shapes ----------------------------------------------------------------------------

void TImagingView::SelectRectCore(int32_t x1, int32_t y1, int32_t x2, int32_t y2, TIESelOp Op, bool InsideShift,
                                  bool Square) {
  // A rectangle without width or height returns before anything is cleared, so the present polygon
  // survives.
  if (x1 == x2 || y1 == y2) return;
  if (SelectionBase == iesbClientArea) {
    x1 = SelXToBmp(x1);
    y1 = SelYToBmp(y1);
    x2 = SelXToBmp(x2);
    y2 = SelYToBmp(y2);
  }
  // This must come before fSel is set: the old fSel tells SyncMaskSize whether the mask holds a
  // selection worth keeping through a resize.
  SyncMaskSize(fSelectionMask.get(), fIEBitmap, fSelectionMaskDepth, fSel);
  fSel = true;
  // When adding, a break keeps the new corners from being connected to the previous shape. The
  // mask is left alone too, since EndSelect draws on top of it.
  if (Op == iespAdd && fHPolySel->Count() > 0) PolyAddBreak(fHPolySel);
  else PolyClear(fHPolySel);
  if (Op == iespReplace) fSelectionMask->Empty();
  const int64_t w = fIEBitmap->Width(), h = fIEBitmap->Height();
  int64_t X1 = x1, Y1 = y1, X2 = x2, Y2 = y2;
  const double r = SelectionAspectRatio;
  if (Square && r == -1) {
    // The height takes the signed width, so dragging left also goes up. From (10, 20) with X2 =
    // 60, Y2 becomes 60 + 20 - 10 = 70.
    Y2 = RoundSat(double(X2) + double(Y1) - double(X1));
  } else if (r > 0) {
    // The aspect ratio is height over width: with r = 0.5, X1 = 10, X2 = 110 and Y1 = 20, Y2
    // becomes 50 + 20 = 70.
    Y2 = RoundSat(r * double(X2 - X1)) + Y1;
    // Past the bottom, X2 is solved back from the last row, h - 1. With the numbers above and h =
    // 60 it is (60 - 20 - 1 + 5) / 0.5 = 88. The next line does the same for row 0.
    if (Y2 >= h) X2 = RoundSat((double(h) - double(Y1) - 1 + double(X1) * r) / r);
    if (Y2 < 0) X2 = RoundSat((double(X1) * r - double(Y1)) / r);
  }
  // A rectangle over the border is pushed back with its size kept instead of being cut: with w =
  // 100, 80..120 becomes 59..99. This runs before the swap, so X1 and X2 still mean start and end
  // of the drag.
  if (InsideShift) {
    if (X1 < 0) { X2 -= X1; X1 = 0; }
    if (X2 >= w) { X1 -= X2 - (w - 1); X2 = w - 1; }
    if (Y1 < 0) { Y2 -= Y1; Y1 = 0; }
    if (Y2 >= h) { Y1 -= Y2 - (h - 1); Y2 = h - 1; }
  }
  if (X1 > X2) std::swap(X1, X2);
  if (Y1 > Y2) std::swap(Y1, Y2);
  // The first corner stops at the last pixel and the second at the edge beyond it. The inner max
  // keeps the bounds ordered for an empty bitmap, where w - 1 would be below 0 and std::clamp
  // undefined.
  X1 = std::clamp<int64_t>(X1, 0, std::max<int64_t>(w - 1, 0));
  Y1 = std::clamp<int64_t>(Y1, 0, std::max<int64_t>(h - 1, 0));
  X2 = std::clamp<int64_t>(X2, 0, w);
  Y2 = std::clamp<int64_t>(Y2, 0, h);
  // The corners go round in order, giving the alternating horizontal and vertical edges that
  // IsRectanglePolygon looks for.
  PolyAddPoint(fHPolySel, int32_t(X1), int32_t(Y1));
  PolyAddPoint(fHPolySel, int32_t(X2), int32_t(Y1));
  PolyAddPoint(fHPolySel, int32_t(X2), int32_t(Y2));
  PolyAddPoint(fHPolySel, int32_t(X1), int32_t(Y2));
  ShowSelectionPolygon();
}

// SelectRectCore only builds the polygon; the pixels come from EndSelect, which must therefore run
// before the repaint.
void TImagingView::Select(int32_t x1, int32_t y1, int32_t x2, int32_t y2, TIESelOp Op) {
  SelectRectCore(x1, y1, x2, y2, Op, false, false);
  SyncMaskSize(fSelectionMask.get(), fIEBitmap, fSelectionMaskDepth, fSel);
  if (Op == iespReplace) fSelectionMask->Empty();
  EndSelect();
  SelectionRepaint();
}

void TImagingView::SelectEllipse(int32_t CenterX, int32_t CenterY, int32_t Width, int32_t Height, TIESelOp Op) {
  if (SelectionBase == iesbClientArea) {
    CenterX = SelXToBmp(CenterX);
    CenterY = SelYToBmp(CenterY);
    // Width and Height are lengths, so they are scaled by the zoom alone, without the layer's
    // position: 200 screen pixels at a zoom of 50 are 400 bitmap pixels.
    Width = TruncSat(double(Width) * 100.0 / fZoomX);
    Height = TruncSat(double(Height) * 100.0 / fZoomY);
  }
  // A size of zero or less returns before the old selection is touched.
  if (Width <= 0 || Height <= 0) return;
  SyncMaskSize(fSelectionMask.get(), fIEBitmap, fSelectionMaskDepth, fSel);
  fSel = true;
  if (Op == iespAdd && fHPolySel->Count() > 0) PolyAddBreak(fHPolySel);
  else PolyClear(fHPolySel);
  const double rx = double(Width >> 1), ry = double(Height >> 1);
  // A quarter of the smaller half-axis' circumference; more points than the bitmap's
  // border could ever show add nothing but time.
  int64_t n = int64_t(std::trunc(std::min(rx, ry) * 2 * std::numbers::pi)) >> 2;
  // Three points are the least that enclose an area. A 100 x 100 ellipse has half-axes of 50, so
  // it gets trunc(314.16) >> 2 = 78 points.
  n = std::clamp<int64_t>(n, 3, int64_t(1) << 18);
  const double step = 2 * std::numbers::pi / double(n);
  for (int64_t k = 0; k < n; ++k) {
    const double a = step * double(k);
    const double px = std::round(std::cos(a) * rx + double(CenterX));
    const double py = std::round(std::sin(a) * ry + double(CenterY));
    // Clamping to the bitmap flattens the parts of the ellipse outside it, and also brings the
    // value into int32 range before the cast.
    PolyAddPoint(fHPolySel, int32_t(std::clamp(px, 0.0, double(fIEBitmap->Width()))),
                 int32_t(std::clamp(py, 0.0, double(fIEBitmap->Height()))));
  }
  if (Op == iespReplace) fSelectionMask->Empty();
  EndSelect();
  SelectionRepaint();
  ShowSelectionPolygon();
}

void TImagingView::SelectRoundRect(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom, int32_t RoundWidth,
                                   int32_t RoundHeight, TIESelOp Op) {
  if (SelectionBase == iesbClientArea) {
    Left = SelXToBmp(Left);
    Top = SelYToBmp(Top);
    Right = SelXToBmp(Right);
    Bottom = SelYToBmp(Bottom);
    // Like the ellipse's size, the corner extents are lengths and scale with the zoom only.
    RoundWidth = TruncSat(double(RoundWidth) * 100.0 / fZoomX);
    RoundHeight = TruncSat(double(RoundHeight) * 100.0 / fZoomY);
  }
  SyncMaskSize(fSelectionMask.get(), fIEBitmap, fSelectionMaskDepth, fSel);
  fSel = true;
  if (Op == iespAdd && fHPolySel->Count() > 0) PolyAddBreak(fHPolySel);
  else PolyClear(fHPolySel);
  // RW x RH samples per corner grow with the square of the corner (millions at 2000 x 2000
  // and past 32 bits beyond): at most 16 (RW + RH), which no rounded corner can tell apart;
  // small corners keep their product. Huge corners are held to 65536 samples.
  const int64_t rw = RoundWidth, rh = RoundHeight;
  // A 10 x 10 corner keeps its 100 samples, while 100 x 100 gets min(10000, 3200) = 3200. The
  // 64-bit operands keep the product from overflowing.
  int64_t n = (rw > 0 && rh > 0) ? std::min(rw * rh, 16 * (rw + rh)) : 0;
  n = std::min<int64_t>(n, 65536);
  if (n > 0) {
    const double W = fIEBitmap->Width(), H = fIEBitmap->Height();
    const double L = Left, T = Top, R = Right, B = Bottom, RW = double(rw), RH = double(rh);
    // Each corner is a cubic Bezier curve from a point on the vertical side (x0, y0), pulled
    // towards the square corner (x1, y1), to a point on the horizontal side (x3, y3).
    struct TCorner {
      double x0, y0, x1, y1, x3, y3;
      bool Reverse;
    } corners[4] = {{L, T + RH, L, T, L + RW, T, false},
                    {R, T + RH, R, T, R - RW, T, true},
                    {R, B - RH, R, B, R - RW, B, false},
                    {L, B - RH, L, B, L + RW, B, true}};
    for (const TCorner& c : corners) {
      for (int64_t i = 1; i <= n; ++i) {
        // All corners are described from vertical to horizontal side, but the outline runs
        // clockwise, so every second one is walked backwards. Otherwise the polygon would cross
        // itself between corners.
        const int64_t k = c.Reverse ? n + 1 - i : i;
        // At t = 0.5 the weights are 0.125, 0.375 and 0.5. For a 10 x 10 corner at the origin,
        // from (0, 10) to (10, 0), that gives (5, 1.25), rounded to (5, 1).
        const double t = double(k) / double(n), u = 1 - t;
        // P2 = P3: the curve leaves P0 towards P1 and arrives along the straight edge.
        const double b0 = u * u * u, b1 = 3 * u * u * t, b23 = 3 * u * t * t + t * t * t;
        const double x = std::round(b0 * c.x0 + b1 * c.x1 + b23 * c.x3);
        const double y = std::round(b0 * c.y0 + b1 * c.y1 + b23 * c.y3);
        PolyAddPoint(fHPolySel, int32_t(std::clamp(x, 0.0, W)), int32_t(std::clamp(y, 0.0, H)));
      }
    }
  }
  if (Op == iespReplace) fSelectionMask->Empty();
  EndSelect();
  SelectionRepaint();
  ShowSelectionPolygon();
}

// Inclusive mode turns the wand's outline into a polygon and rasterises it through EndSelect. The
// other modes write the mask directly, so their result has no polygon to go with it. A start point
// outside the bitmap changes nothing.
void TImagingView::SelectMagicWand(int32_t x, int32_t y, TIESelOp Op) {
  x = SelXToBmp(x);
  y = SelYToBmp(y);
  if (x < 0 || y < 0 || x >= fIEBitmap->Width() || y >= fIEBitmap->Height()) return;
  SyncMaskSize(fSelectionMask.get(), fIEBitmap, fSelectionMaskDepth, fSel);
  if (MagicWandMode == iewInclusive) {
    int32_t count = 0;
    std::vector<TIEPoint> pts = MagicWandOutline(fIEBitmap, x, y, count, MagicWandTolerance, MagicWandMaxFilter);
    // The reported count is held to the points really returned, so the loop below can't read past
    // the vector.
    count = std::min<int32_t>(count, int32_t(pts.size()));
    // Without an outline the previous selection stays as it was.
    if (count > 0) {
      fSel = true;
      if (Op == iespAdd && fHPolySel->Count() > 0) {
        PolyAddBreak(fHPolySel);
      } else {
        PolyClear(fHPolySel);
        fSelectionMask->Empty();
      }
      for (int32_t i = 0; i < count; ++i) PolyAddPoint(fHPolySel, ClampX(pts[size_t(i)].x), ClampY(pts[size_t(i)].y));
      if (Op == iespReplace) fSelectionMask->Empty();
      EndSelect();
      ShowSelectionPolygon();
    }
  } else {
    if (Op == iespReplace) {
      PolyClear(fHPolySel);
      fSelectionMask->Empty();
    }
    if (MagicWandMode == iewExclusive)
      MagicWandToMask(fIEBitmap, x, y, fSelectionIntensity, fSelectionMask.get(), MagicWandTolerance,
                      MagicWandMaxFilter);
    else
      SelectSimilarColors(fIEBitmap, x, y, fSelectionIntensity, fSelectionMask.get(), MagicWandTolerance);
    // These modes bypass PolyAddPoint and EndSelect, which otherwise maintain fSel, so it is taken
    // from the mask.
    fSel = !fSelectionMask->IsEmpty();
    ShowSelectionPolygon();
  }
  SelectionRepaint();
}

namespace {

// Sets Value in M over every pixel of B for which Match(pixel as TRGB) holds. Rows are
// written directly; the box then takes in the extreme selected pixels.
template <class F>
void MaskWhere(TIEBitmap* B, TIEMask* M, int32_t Value, F&& Match) {
  // Bitmap and mask may differ in size; only the area they share is visited.
  const int32_t w = std::min(B->Width(), M->Width()), h = std::min(B->Height(), M->Height());
  const int32_t bpp = M->BitsPerPixel();
  if (w <= 0 || h <= 0 || (bpp != 1 && bpp != 8)) return;
  const bool rgb = B->PixelFormat() == ie24RGB;
  // In a 1-bit mask only the value 1 sets pixels; another value clears the matching ones.
  const bool on = bpp == 1 ? Value == 1 : true;
  const uint8_t v8 = uint8_t(Value);
  // The starting values lie outside any row or column, so the first match replaces them. A max x
  // still at -1 afterwards means nothing matched.
  TIEPoint ext[4] = {{INT32_MAX, 0}, {0, INT32_MAX}, {-1, 0}, {0, -1}};  // min x, min y, max x, max y
  for (int32_t y = 0; y < h; ++y) {
    const TRGB* row = rgb ? reinterpret_cast<const TRGB*>(B->ScanLine(y)) : nullptr;
    uint8_t* mr = M->GetScanLine(y);
    int32_t first = -1, last = -1;
    if (rgb && bpp == 1 && on) {
      // Eight pixels make one byte of the mask row, built without branches.
      for (int32_t xb = 0; xb < w; xb += 8) {
        const int32_t n = std::min(8, w - xb);
        uint8_t bits = 0;
        // The leftmost pixel goes into the highest bit, the order the mask's rows use. At the
        // right border n is below 8 and the padding bits stay 0.
        for (int32_t k = 0; k < n; ++k) bits |= uint8_t(uint8_t(Match(row[xb + k])) << (7 - k));
        // Besides saving work, this keeps zero away from the bit scans below, whose result is
        // undefined for it.
        if (!bits) continue;
        mr[xb >> 3] |= bits;
        // For bits = 00110000 the leading zeros give first = xb + 2, and the four trailing zeros
        // give last = xb + 7 - 4 = xb + 3.
        if (first < 0) first = xb + __builtin_clz(uint32_t(bits) << 24);
        last = xb + 7 - __builtin_ctz(bits);
      }
    } else {
      for (int32_t x = 0; x < w; ++x) {
        if (!(rgb ? Match(row[x]) : Match(B->GetPixels(x, y)))) continue;
        if (bpp == 1) {
          if (on) mr[x >> 3] |= uint8_t(0x80 >> (x & 7));
          else mr[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
        } else {
          mr[x] = v8;
        }
        if (first < 0) first = x;
        last = x;
      }
    }
    if (first < 0) continue;
    if (first < ext[0].x) ext[0] = {first, y};
    if (y < ext[1].y) ext[1] = {first, y};
    if (last > ext[2].x) ext[2] = {last, y};
    // Rows are visited downwards, so the latest row with a match is the lowest so far and needs no
    // comparison.
    ext[3] = {last, y};
  }
  // Writing a selected pixel again widens the box to it; a 1-bit span of another value
  // than 1 clears, so nothing joins the box then.
  if (ext[2].x < 0 || (bpp == 1 && !on) || (bpp == 8 && v8 == 0)) return;
  for (const TIEPoint& p : ext) M->SetPixel(p.x, p.y, bpp == 1 ? 1 : v8);
  // Pixels written with less than 255 mean an 8-bit mask is no longer full, whatever its flag said
  // before.
  if (bpp == 8 && v8 != 255) M->SetFull(false);
}

}  // namespace

void TImagingView::SelectColors(TRGB StartColor, TRGB FinalColor, TIESelOp Op) {
  SyncMaskSize(fSelectionMask.get(), fIEBitmap, fSelectionMaskDepth, fSel);
  if (Op == iespReplace) {
    PolyClear(fHPolySel);
    fSelectionMask->Empty();
  }
  // The two colours may come in either order, channel by channel: reds of 200 and 100 select
  // 100..200, both ends included.
  const uint8_t r0 = std::min(StartColor.r, FinalColor.r), r1 = std::max(StartColor.r, FinalColor.r);
  const uint8_t g0 = std::min(StartColor.g, FinalColor.g), g1 = std::max(StartColor.g, FinalColor.g);
  const uint8_t b0 = std::min(StartColor.b, FinalColor.b), b1 = std::max(StartColor.b, FinalColor.b);
  // One table per channel: a pixel matches when all three of its entries are set.
  uint8_t tr[256], tg[256], tb[256];
  for (int32_t i = 0; i < 256; ++i) {
    tr[i] = i >= r0 && i <= r1;
    tg[i] = i >= g0 && i <= g1;
    tb[i] = i >= b0 && i <= b1;
  }
  MaskWhere(fIEBitmap, fSelectionMask.get(), fSelectionIntensity,
            [&](const TRGB& p) { return (tr[p.r] & tg[p.g] & tb[p.b]) != 0; });
  fSel = !fSelectionMask->IsEmpty();
  ShowSelectionPolygon();
  SelectionRepaint();
}

void TImagingView::SelectColors(TRGB Color, TIESelOp Op) { SelectColors(Color, Color, Op); }

void TImagingView::SelectColors(int32_t ColorIndex, TIESelOp Op) {
  // A colour index means something only in a palette bitmap; in other formats the selection is
  // left untouched.
  if (fIEBitmap->PixelFormat() != ie8p) return;
  SyncMaskSize(fSelectionMask.get(), fIEBitmap, fSelectionMaskDepth, fSel);
  if (Op == iespReplace) {
    PolyClear(fHPolySel);
    fSelectionMask->Empty();
  }
  const int32_t w = std::min(fIEBitmap->Width(), fSelectionMask->Width());
  const int32_t h = std::min(fIEBitmap->Height(), fSelectionMask->Height());
  for (int32_t y = 0; y < h; ++y) {
    // Each byte of the row is a palette index, so a ColorIndex outside 0..255 matches no pixel.
    const uint8_t* row = fIEBitmap->ScanLine(y);
    for (int32_t x = 0; x < w; ++x)
      if (row[x] == ColorIndex) fSelectionMask->SetRectangle(x, y, x, y, fSelectionIntensity);
  }
  fSel = !fSelectionMask->IsEmpty();
  ShowSelectionPolygon();
  SelectionRepaint();
}

// Brings the view in line with a mask whose pixels were set elsewhere: fSel follows the mask,
// while the polygon's points stay as they are.
void TImagingView::SelectCustom() {
  fSel = !fSelectionMask->IsEmpty();
  ShowSelectionPolygon();
  SelectionRepaint();
}

void TImagingView::DeSelect() {
  if (fSel) {
    fSel = false;
    // The mask still holds its pixels during this repaint. The overlay stays away because the
    // polygon is disabled first.
    HideSelectionPolygon();
  }
  PolyClear(fHPolySel);
  fSelectionMask->Empty();
  fSel = false;
  // Several of these modes, like fRectResizing, make the accessors report the polygon's box; they
  // must end along with the polygon.
  fPolySelecting = fLassoSelecting = fRectSelecting = fCircSelecting = false;
  fRectResizing = ieNone;
  fSelectMoving = -1;
  RestoreCursor();
  fUpdateReason = ieurSelectionChanged;
  Update();
}

// Rasterises the whole polygon, all sub-polygons included, on top of what the mask holds. Callers
// that replace the selection must empty the mask first. If no pixel results, the selection ends
// and its points are dropped.
void TImagingView::EndSelect() {
  SyncMaskSize(fSelectionMask.get(), fIEBitmap, fSelectionMaskDepth, fSel);
  fSelectionMask->DrawPolygon(fSelectionIntensity, fHPolySel->Points.data(), fHPolySel->Count());
  if (fSelectionMask->IsEmpty()) {
    fSel = false;
    PolyClear(fHPolySel);
  }
}

void TImagingView::InvertSelection() {
  SyncMaskSize(fSelectionMask.get(), fIEBitmap, fSelectionMaskDepth, fSel);
  // The full flag is refreshed before it is tested, because the inverse of a full mask is no
  // selection at all and is handed to DeSelect.
  fSelectionMask->SyncFull();
  if (fSelectionMask->Full()) {
    DeSelect();
    return;
  }
  // The outline describes the old area, not its inverse, so from here the selection lives in the
  // mask alone.
  PolyClear(fHPolySel);
  ShowSelectionPolygon();
  // The lower bound of 1 matters: an intensity of 0 would select nothing when everything is meant
  // to be selected.
  const int32_t full = fSelectionMask->BitsPerPixel() == 8 ? std::clamp(fSelectionIntensity, 1, 255) : 1;
  if (fSelectionMask->IsEmpty()) {
    // Nothing selected: everything becomes selected.
    fSelectionMask->SetRectangle(0, 0, fSelectionMask->Width() - 1, fSelectionMask->Height() - 1, full);
    fSelectionMask->SyncFull();
  } else {
    fSelectionMask->Negative(fSelectionIntensity);
  }
  fSel = !fSelectionMask->IsEmpty();
  SelectionRepaint();
}

// Extends only the polygon; the mask doesn't contain the new point until EndSelect runs, for
// instance through FinishPolygonSelection. Client coordinates are clamped to the bitmap, while
// bitmap coordinates are taken as given.
void TImagingView::AddSelPoint(int32_t x, int32_t y) {
  if (SelectionBase == iesbClientArea) {
    x = ClampX(SelXToBmp(x));
    y = ClampY(SelYToBmp(y));
  }
  PolyAddPoint(fHPolySel, x, y);
  ShowSelectionPolygon();
  SelectionRepaint();
}

void TImagingView::DelLastSelPoint() {
  // The first point always stays, so an outline in progress keeps its start.
  if (fHPolySel->Count() < 2) return;
  PolyDelLastPoint(fHPolySel);
  SelectionRepaint();
}

void TImagingView::AddSelBreak() {
  if (fHPolySel->Count() > 0) PolyAddBreak(fHPolySel);
}

void TImagingView::MoveSelectionCore(int32_t dx, int32_t dy, bool Cut) {
  SyncMaskSize(fSelectionMask.get(), fIEBitmap, fSelectionMaskDepth, fSel);
  fRectMoving = IsRectanglePolygon(fHPolySel);
  // A rectangle can be redrawn from its corners, so its mask is simply emptied. Other selections
  // may exist only as pixels and have to be shifted as such. Since even a zero move empties a
  // rectangle's mask, the caller must follow with EndSelect.
  if (fRectMoving) fSelectionMask->Empty();
  else fSelectionMask->TranslateBitmap(dx, dy, Cut);
  if (dx == 0 && dy == 0) return;
  PolyMove(fHPolySel, dx, dy, fIEBitmap->Width(), fIEBitmap->Height(), Cut);
  ShowSelectionPolygon();
}

void TImagingView::MoveSelection(int32_t OffsetX, int32_t OffsetY) {
  MoveSelectionCore(OffsetX, OffsetY, (fSelectionOptions & iesoCutBorders) != 0);
  EndSelect();
}

void TImagingView::FinishPolygonSelection(bool Add, bool DropLast) {
  if (DropLast) PolyDelLastPoint(fHPolySel);
  // Add counts only while EnableShiftKey is on; otherwise the earlier mask goes before the polygon
  // is drawn.
  if (!(Add && EnableShiftKey)) fSelectionMask->Empty();
  EndSelect();
  fUpdateReason = ieurSelectionChanged;
  Update();
  // The flag is cleared before the event, so a handler asking for the selection's bounds isn't
  // sent to the polygon box on its account.
  fPolySelecting = false;
  if (OnSelectionChange) OnSelectionChange(Self());
}

// ---- accessors -------------------------------------------------------------------------

namespace {
bool Drawing(bool a, bool b, bool c, bool d, bool e) { return a || b || c || d || e; }
}  // namespace

// While a shape is being drawn, resized or moved the mask can lag behind or be empty, so the four
// accessors take the polygon's box then and the mask's box otherwise.
int32_t TImagingView::GetSelX1() {
  if (Drawing(fPolySelecting, fRectSelecting, fCircSelecting, fRectResizing != ieNone, fRectMoving))
    return fHPolySel->X1;
  return fSelectionMask->X1();
}
int32_t TImagingView::GetSelY1() {
  if (Drawing(fPolySelecting, fRectSelecting, fCircSelecting, fRectResizing != ieNone, fRectMoving))
    return fHPolySel->Y1;
  return fSelectionMask->Y1();
}
// The polygon's right side is an edge, the mask's X2 the last selected column. Subtracting 1 makes
// both inclusive: a box of 10..60 reports 59.
int32_t TImagingView::GetSelX2() {
  if (Drawing(fPolySelecting, fRectSelecting, fCircSelecting, fRectResizing != ieNone, fRectMoving))
    return fHPolySel->X2 - 1;
  return fSelectionMask->X2();
}
int32_t TImagingView::GetSelY2() {
  if (Drawing(fPolySelecting, fRectSelecting, fCircSelecting, fRectResizing != ieNone, fRectMoving))
    return fHPolySel->Y2 - 1;
  return fSelectionMask->Y2();
}

TIERectangle TImagingView::GetSelectedRect() {
  // Without a selection the whole bitmap is returned, so callers can process the result without a
  // special case.
  if (!fSel) return TIERectangle{0, 0, fIEBitmap->Width(), fIEBitmap->Height()};
  const int32_t x1 = GetSelX1(), y1 = GetSelY1();
  // Both ends are inclusive, hence the + 1: 10..59 is 50 pixels wide.
  return TIERectangle{x1, y1, GetSelX2() - x1 + 1, GetSelY2() - y1 + 1};
}

bool TImagingView::IsPointInsideSelection(int32_t x, int32_t y) {
  if (SelectionBase == iesbClientArea) {
    x = SelXToBmp(x);
    y = SelYToBmp(y);
  }
  return fSelectionMask->IsPointInside(x, y);
}

void TImagingView::SetSelectionOptions(TIESelectionOptions Value) {
  fSelectionOptions = Value;
  fHPolySel->Animated = (Value & iesoAnimated) != 0;
  fHPolySel->Sizeable = (Value & iesoSizeable) != 0;
  fUpdateReason = ieurSelectionChanged;
  Update();
}

void TImagingView::SetVisibleSelection(bool Value) {
  fVisibleSelection = Value;
  if (Value) ShowSelectionPolygon();
  else HideSelectionPolygon();
  fUpdateReason = ieurSelectionChanged;
  Update();
}

void TImagingView::SetSelColor1(TColor Value) {
  fSelColor1 = Value;
  fHPolySel->Color1 = Value;
}
void TImagingView::SetSelColor2(TColor Value) {
  fSelColor2 = Value;
  fHPolySel->Color2 = Value;
}

void TImagingView::SetSelectionMaskDepth(int32_t Value) {
  if ((Value != 1 && Value != 8) || Value == fSelectionMaskDepth) return;
  // The selection isn't converted between depths; it is dropped before the mask is allocated anew.
  if (fSel) DeSelect();
  fSelectionMaskDepth = Value;
  fSelectionMask->AllocateBits(fIEBitmap->Width(), fIEBitmap->Height(), Value);
  // The intensity goes to the top of the new range, since a value from the other depth would not
  // fit its meaning.
  fSelectionIntensity = Value == 1 ? 1 : 255;
}

// Also applies the value to an existing 8-bit selection. Every non-zero pixel gets the same value,
// so graded edges from a feather become uniform.
void TImagingView::SetSelectionIntensity(int32_t Value) {
  fSelectionIntensity = Value;
  TIEMask* m = fSelectionMask.get();
  if (!fSel || m->BitsPerPixel() != 8 || m->IsEmpty()) return;
  // The mask's box is inclusive and is cut to the mask before rows are accessed directly.
  const int32_t x2 = std::min(m->X2(), m->Width() - 1), y2 = std::min(m->Y2(), m->Height() - 1);
  for (int32_t y = std::max(m->Y1(), 0); y <= y2; ++y) {
    uint8_t* r = m->GetScanLine(y);
    for (int32_t x = std::max(m->X1(), 0); x <= x2; ++x)
      if (r[x]) r[x] = uint8_t(Value);
  }
  m->SyncFull();
}

void TImagingView::MakeSelectionFeather(double radius) {
  TIEMask* m = fSelectionMask.get();
  // Feathering needs intermediate values, which a 1-bit mask can't hold. Writing the test as
  // !(radius > 0) also turns NaN away.
  if (!fSel || m->BitsPerPixel() != 8 || m->IsEmpty() || !(radius > 0)) return;
  // The box grows by five radii (the blur's reach) and is blurred as a picture of its own.
  const int64_t a = std::max<int64_t>(int64_t(std::min(radius * 5, 1e9)), 1);
  const int32_t x1 = int32_t(std::max<int64_t>(m->X1() - a, 0)), y1 = int32_t(std::max<int64_t>(m->Y1() - a, 0));
  const int32_t x2 = int32_t(std::min<int64_t>(m->X2() + a, m->Width() - 1));
  const int32_t y2 = int32_t(std::min<int64_t>(m->Y2() + a, m->Height() - 1));
  TIEBitmap part(x2 - x1 + 1, y2 - y1 + 1, ie8g);
  for (int32_t y = y1; y <= y2; ++y) std::memcpy(part.ScanLine(y - y1), m->GetScanLine(y) + x1, size_t(x2 - x1 + 1));
  BlurGray8Rect(&part, 0, 0, part.Width() - 1, part.Height() - 1, radius);
  for (int32_t y = y1; y <= y2; ++y) std::memcpy(m->GetScanLine(y) + x1, part.ScanLine(y - y1), size_t(x2 - x1 + 1));
  // The blur spreads values beyond the old box and the rows were written directly, so both the box
  // and the full flag must be derived again.
  m->SyncRect();
  m->SyncFull();
  ShowSelectionPolygon();
  SelectionRepaint();
}

// ---- zoom to the selection and a layer from it ------------------------------------------

void TImagingView::ZoomSelection(bool AspectRatio) {
  if (!fSel) return;
  // The bounds must be read before DeSelect, which empties the mask they come from.
  const int32_t x1 = GetSelX1(), y1 = GetSelY1();
  const int64_t w = int64_t(GetSelX2()) - x1 + 1, h = int64_t(GetSelY2()) - y1 + 1;
  if (x1 < 0 || y1 < 0 || w < 2 || h < 2) return;
  DeSelect();
  const double cw = GetClientWidth(), ch = GetClientHeight();
  // The smaller percentage lets both sides fit: a 200 x 100 selection in an 800 x 600 client area
  // allows 400 and 600, so 400 is used.
  const double z = std::min(ch / (double(h) / 100), cw / (double(w) / 100));
  if (AspectRatio) {
    SetZoom(z);
  } else {
    SetZoomX(cw / (double(w) / 100));
    SetZoomY(ch / (double(h) / 100));
  }
  // The zoom is read back from the fields instead of reusing z, so the position matches the zoom
  // actually stored.
  const double zx = fZoomX / 100, zy = fZoomY / 100;
  // Centres the selection: with x1 = 50, y1 = 30 and the numbers above, the view goes to 200 -
  // (800 - 800) / 2 = 200 and 120 - (600 - 400) / 2 = 20.
  SetViewXY(TruncSat(x1 * zx) - (int32_t(cw) - TruncSat(double(w) * zx)) / 2,
            TruncSat(y1 * zy) - (int32_t(ch) - TruncSat(double(h) * zy)) / 2);
}

int32_t TImagingView::LayersCreateFromSelection() {
  const int32_t prev = fLayersCurrent;
  const int32_t idx = LayersAdd();
  // The former layer is made current again so that the selection, its bounds and the copied pixels
  // refer to the source, not the new layer.
  SetLayersCurrent(prev);
  TIELayer* src = CurrentLayer();
  TIELayer* dst = Layer(idx);
  if (fSel) {
    const int32_t x1 = GetSelX1(), y1 = GetSelY1();
    CopySelectionToIEBitmap(dst->Bitmap, fSelectionMask->BitsPerPixel() == 1);
    // Selection coordinates are relative to the source layer, so its position is added: x1 = 30 on
    // a layer at 100 puts the new one at 130, right over the copied pixels.
    dst->PosX = int32_t(std::clamp<int64_t>(int64_t(x1) + src->PosX, INT32_MIN, INT32_MAX));
    dst->PosY = int32_t(std::clamp<int64_t>(int64_t(y1) + src->PosY, INT32_MIN, INT32_MAX));
  } else {
    dst->Bitmap->Assign(fIEBitmap);
    dst->PosX = src->PosX;
    dst->PosY = src->PosY;
  }
  SetLayersCurrent(idx);
  return idx;
}

// ---- the overlays the compositor draws -----------------------------------------------

void TImagingView::DrawSelectionOverlay(TIEBitmap* ABitmap) {
  // The mask decides whether there is anything to draw, so selections without polygon points get
  // their overlay too.
  if (!fVisibleSelection || !fHPolySel->Enabled || !ABitmap || fSelectionMask->IsEmpty()) return;
  const TIEDrawingInfo& di = CurrentLayer()->DrawingInfo;
  if (di.WidthDst < 1 || di.HeightDst < 1 || di.WidthSrc < 1 || di.HeightSrc < 1) return;
  if (fSelectionOptions & iesoFilled)
    fSelectionMask->InvertCanvas(ABitmap, di.XDst, di.YDst, di.WidthDst, di.HeightDst, di.XSrc, di.YSrc, di.WidthSrc,
                                 di.HeightSrc);
  if (fSelectionOptions & iesoMarkOuter) {
    // The outer-area painter works on a platform bitmap: the destination rectangle, cut to
    // the buffer, goes through one and back.
    const int32_t x0 = std::max(di.XDst, 0), y0 = std::max(di.YDst, 0);
    // The sum is made in 64 bits because a strongly zoomed layer can reach far beyond the buffer.
    const int32_t x1 = int32_t(std::min<int64_t>(int64_t(di.XDst) + di.WidthDst, ABitmap->Width()));
    const int32_t y1 = int32_t(std::min<int64_t>(int64_t(di.YDst) + di.HeightDst, ABitmap->Height()));
    if (x1 <= x0 || y1 <= y0) return;
    TBitmap part;
    if (!part.SetSize(x1 - x0, y1 - y0)) return;
    // Three bytes per pixel: the column offset and the copied length are both scaled by it.
    for (int32_t y = y0; y < y1; ++y) std::memcpy(part.ScanLine(y - y0), ABitmap->ScanLine(y) + int64_t(x0) * 3, size_t(x1 - x0) * 3);
    // The destination is moved into the part's own coordinates but keeps its full size, so the
    // mask's scaling doesn't change: XDst = -20 stays -20, XDst = 40 becomes 0.
    fSelectionMask->DrawOuter(&part, di.XDst - x0, di.YDst - y0, di.WidthDst, di.HeightDst, di.XSrc, di.YSrc,
                              di.WidthSrc, di.HeightSrc, MarkOuterAlpha, MarkOuterColor);
    for (int32_t y = y0; y < y1; ++y) std::memcpy(ABitmap->ScanLine(y) + int64_t(x0) * 3, part.ScanLine(y - y0), size_t(x1 - x0) * 3);
  }
}

}  // namespace IEViews
