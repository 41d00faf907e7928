// Reshaping under a held button: scrolling when the mouse leaves the image, the rectangle
// and ellipse rubber bands, dragging a grip of the selection rectangle or of the current
// layer.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "imaging/view/imagingview.h"
#include "platform/Windows.h"

namespace IEViews {

using namespace PlatformUI;

// Shifts the remembered mouse positions against a scroll, since image content moves the opposite
// way on screen. MouseAutoScroll calls it after each step that moved the view.
void TImagingView::OffsetMouseCoordinates(int32_t DX, int32_t DY) {
  fMMoveX -= DX;
  fMMoveY -= DY;
  fPredX -= DX;
  fPredY -= DY;
  fPredLX -= DX;
  fPredLY -= DY;
}

// Scrolls for as long as the mouse is outside the image area, reading the cursor afresh on each
// pass, so bringing the mouse back ends the loop. fMouseAutoScrolling marks the whole run.
void TImagingView::MouseAutoScroll() {
  if (!HandleAllocated()) return;
  fMouseAutoScrolling = true;
  // Bounded: each step either reaches the edge of the scroll range or stops.
  for (int guard = 0; guard < 100000; ++guard) {
    const TPoint p = ScreenToClient(GetCursorPos());
    int32_t ox = 0, oy = 0;
    // The overshoot is the step. With fOffX = 10 and fExtX = 200 the last column is 209, so a
    // mouse at 215 gives 6 and one at 4 gives -6. An axis without extent is left out.
    if (fExtX > 0) {
      if (p.X < fOffX) ox = p.X - fOffX;
      else if (p.X > fOffX + fExtX - 1) ox = p.X - (fOffX + fExtX - 1);
    }
    if (fExtY > 0) {
      if (p.Y < fOffY) oy = p.Y - fOffY;
      else if (p.Y > fOffY + fExtY - 1) oy = p.Y - (fOffY + fExtY - 1);
    }
    if (ox == 0 && oy == 0) break;
    const int32_t vx = fViewX, vy = fViewY;
    SetViewXY(int32_t(std::clamp<int64_t>(int64_t(vx) + ox, INT32_MIN, INT32_MAX)),
              int32_t(std::clamp<int64_t>(int64_t(vy) + oy, INT32_MIN, INT32_MAX)));
    // SetViewXY may move less than asked, so the real movement is measured. The anchors shift by
    // that amount, which keeps the fixed corner of a band over the same image point.
    const int32_t sx = fViewX - vx, sy = fViewY - vy;
    if (sx == 0 && sy == 0) break;
    fHSX0 -= sx;
    fHSY0 -= sy;
    fHSX1 -= sx;
    fHSY1 -= sy;
    OffsetMouseCoordinates(ox, oy);
  }
  fMouseAutoScrolling = false;
}

// Spans the rectangle from the anchor in fHSX1 and fHSY1 to the mouse. An aspect ratio of zero
// means a fixed size instead: the rectangle is centred on the mouse and the anchor follows it.
void TImagingView::RectRubberBand(int32_t X, int32_t Y, TShiftState Shift) {
  MouseAutoScroll();
  int32_t x1 = fHSX1, y1 = fHSY1, x2 = X, y2 = Y;
  if (SelectionAspectRatio == 0) {
    // The size is given in bitmap pixels and scaled to the screen. A width of 101 at 200 percent
    // gives 202 and hw = 101, so the band runs from X - 101 to X + 100, both included.
    const int32_t hw = int32_t(std::lround(SelectionAbsWidth * fZoomX / 100.0)) / 2;
    const int32_t hh = int32_t(std::lround(SelectionAbsHeight * fZoomY / 100.0)) / 2;
    fHSX1 = x1 = X - hw;
    fHSY1 = y1 = Y - hh;
    x2 = X + hw - 1;
    y2 = Y + hh - 1;
  }
  const bool alt = (Shift & ssAlt) || ForceALTkey;
  const bool inside = !(fSelectionOptions & iesoSizeable);
  if ((Shift & ssShift) && EnableShiftKey) {
    // Points beyond fStartingPolyCount come from an earlier move of this same drag. Removing them
    // first lets each move replace its own rectangle while the older parts of the selection stay.
    if (fHPolySel->Count() > fStartingPolyCount) PolyRemoveLastSub(fHPolySel);
    SelectRectCore(x1, y1, x2, y2, iespAdd, inside, alt);
  } else {
    SelectRectCore(x1, y1, x2, y2, iespReplace, inside, alt);
  }
  if (OnSelectionChanging) SwapSelectionBaseFire([&] { OnSelectionChanging(Self()); });
}

// The anchor is the centre of the ellipse and the distance to the mouse gives the radii. The
// outline is rebuilt from scratch on each move, as a polygon in bitmap coordinates.
void TImagingView::EllipseRubberBand(int32_t X, int32_t Y, TShiftState Shift) {
  MouseAutoScroll();
  int32_t ax = fHSX1, ay = fHSY1, x = X, y = Y;
  if (SelectionAspectRatio == 0) {
    // With a fixed size the centre sits at the mouse, and x and y serve just to produce the radii
    // hw and hh.
    const int32_t hw = int32_t(std::lround(SelectionAbsWidth * fZoomX / 100.0)) / 2;
    const int32_t hh = int32_t(std::lround(SelectionAbsHeight * fZoomY / 100.0)) / 2;
    fHSX1 = ax = X;
    fHSY1 = ay = Y;
    x = X + hw;
    y = Y + hh;
  }
  if ((Shift & ssShift) && EnableShiftKey) {
    if (fHPolySel->Count() > fStartingPolyCount) PolyRemoveLastSub(fHPolySel);
    // The break keeps the new ellipse a separate part instead of joining it to the last point of
    // the existing selection.
    if (fHPolySel->Count() > 0) PolyAddBreak(fHPolySel);
  } else {
    PolyClear(fHPolySel);
  }
  const bool alt = (Shift & ssAlt) || ForceALTkey;
  const int64_t dx = std::llabs(int64_t(ax) - x), dy = std::llabs(int64_t(ay) - y);
  int64_t rx, ry;
  // Alt with ratio -1 makes a circle on screen, other ratios up to zero leave both radii free, and
  // a positive ratio ties them: dx = 40, dy = 10 and ratio 0.5 give rx = 40 and ry = 20.
  if (alt && SelectionAspectRatio == -1) {
    rx = ry = std::max(dx, dy);
  } else if (SelectionAspectRatio <= 0) {
    rx = dx;
    ry = dy;
  } else {
    rx = std::max(dx, dy);
    ry = std::llround(double(rx) * SelectionAspectRatio);
  }
  const double ex = std::trunc(double(rx) * 100.0 / fZoomX), ey = std::trunc(double(ry) * 100.0 / fZoomY);
  // At least 50 points around the anchor; at most a bounded number for huge radii.
  const double perimeter = std::min(ex, ey) * 2 * std::numbers::pi;
  // The smaller radius sets the count: radii of 100 and 40 give 2 * pi * 40, or 251 points. A
  // value that is not finite is replaced first, because converting it to an integer would be
  // undefined.
  const int64_t n = std::clamp<int64_t>(int64_t(std::isfinite(perimeter) ? perimeter : 50), 50, 1 << 20);
  TIELayer* L = CurrentLayer();
  const int32_t lx = LayerConvXScr2Bmp(L, ax), ly = LayerConvYScr2Bmp(L, ay);
  const int32_t w = fIEBitmap->Width(), h = fIEBitmap->Height();
  for (int64_t k = 0; k < n; ++k) {
    const double a = 2 * std::numbers::pi / double(n) * double(k);
    const double px = std::round(std::cos(a) * ex + lx), py = std::round(std::sin(a) * ey + ly);
    // Points may lie at w and h themselves, the edges past the last column and row. An ellipse
    // reaching outside is flattened against the border.
    PolyAddPoint(fHPolySel, int32_t(std::clamp(px, 0.0, double(w))), int32_t(std::clamp(py, 0.0, double(h))));
  }
  fHPolySel->Enabled = true;
  OutlinePass(iopPlain);
  if (OnSelectionChanging) SwapSelectionBaseFire([&] { OnSelectionChanging(Self()); });
}

namespace {

// Top and bottom sides have no horizontal counterpart and come back unchanged, as the left and
// right sides do in FlipV.
TIEGrip FlipH(TIEGrip g) {
  switch (g) {
    case ieTopLeft: return ieTopRight;
    case ieTopRight: return ieTopLeft;
    case ieBottomLeft: return ieBottomRight;
    case ieBottomRight: return ieBottomLeft;
    case ieLeftSide: return ieRightSide;
    case ieRightSide: return ieLeftSide;
    default: return g;
  }
}

TIEGrip FlipV(TIEGrip g) {
  switch (g) {
    case ieTopLeft: return ieBottomLeft;
    case ieBottomLeft: return ieTopLeft;
    case ieTopRight: return ieBottomRight;
    case ieBottomRight: return ieTopRight;
    case ieTopSide: return ieBottomSide;
    case ieBottomSide: return ieTopSide;
    default: return g;
  }
}

}  // namespace

// Takes points 0 and 2 as opposite corners, moves the gripped edges to the mouse and rebuilds the
// polygon. The returned grip can differ from the one passed in, when the aspect is kept or an edge
// crosses its opposite, so the caller should use it for the next move.
TIEGrip TImagingView::SelectionGripDrag(TIEGrip Grip, int32_t X, int32_t Y, bool KeepAspect) {
  TIEAnimPoly* p = fHPolySel;
  if (!p || p->Count() < 4) return Grip;
  TIELayer* L = CurrentLayer();
  int32_t bx = LayerConvXScr2Bmp(L, X), by = LayerConvYScr2Bmp(L, Y);
  const int32_t bw = fIEBitmap->Width(), bh = fIEBitmap->Height();
  // The rectangle as its edges: right and bottom one past the last pixel.
  int32_t l = std::min(p->Points[0].x, p->Points[2].x), r = std::max(p->Points[0].x, p->Points[2].x);
  int32_t t = std::min(p->Points[0].y, p->Points[2].y), b = std::max(p->Points[0].y, p->Points[2].y);
  // Width over height, so a height follows as width / q. SelectionAspectRatio is height over
  // width, hence the reciprocal; without a positive one the ratio comes from the fl box, whose
  // bounds are inclusive.
  double q = 0;
  if (KeepAspect) {
    if (SelectionAspectRatio > 0)
      q = 1.0 / SelectionAspectRatio;
    else {
      if (fly2 - fly1 + 1 == 0) return Grip;
      q = double(flx2 - flx1 + 1) / double(fly2 - fly1 + 1);
    }
    if (q == 0 || !std::isfinite(q)) return Grip;
    // Side grips act as the corner that moves with them.
    if (Grip == ieLeftSide || Grip == ieTopSide) Grip = ieTopLeft;
    else if (Grip == ieRightSide || Grip == ieBottomSide) Grip = ieBottomRight;
    // The free coordinate follows the other along the ratio from the fixed corner.
    auto derive = [&](int32_t x) -> int32_t {
      // Results are pixel rows, while r and b are edges one past the last pixel. With l = 10, t =
      // 20, q = 2 and a bottom-right grip at x = 49, the width is 40, the height 20 and the row
      // 39.
      switch (Grip) {
        case ieTopLeft: return b - int32_t(std::lround((r - x) / q));
        case ieTopRight: return b - int32_t(std::lround((x + 1 - l) / q));
        case ieBottomRight: return t + int32_t(std::lround((x + 1 - l) / q)) - 1;
        case ieBottomLeft: return t + int32_t(std::lround((r - x) / q)) - 1;
        default: return by;
      }
    };
    by = derive(bx);
    // If the derived row leaves the image, the column is walked one pixel at a time towards the
    // fixed side until the row fits. The guard bounds the walk.
    for (int guard = 0; (by < 0 || by > bh) && guard < 1 << 22; ++guard) {
      const bool left = Grip == ieTopLeft || Grip == ieBottomLeft;
      bx += left ? 1 : -1;
      by = derive(bx);
    }
  }
  // Sets the dragged edges but keeps at least one pixel between them. Dragging the right side to
  // column 49 makes r = 50, since the edge lies past the pixel.
  switch (Grip) {
    case ieTopRight:
    case ieBottomRight:
    case ieRightSide: r = std::max(bx + 1, l + 1); break;
    case ieTopLeft:
    case ieBottomLeft:
    case ieLeftSide: l = std::min(bx, r - 1); break;
    default: break;
  }
  switch (Grip) {
    case ieTopLeft:
    case ieTopRight:
    case ieTopSide: t = std::min(by, b - 1); break;
    case ieBottomLeft:
    case ieBottomRight:
    case ieBottomSide: b = std::max(by + 1, t + 1); break;
    default: break;
  }
  // Past the opposite edge the grip changes sides.
  const bool movesRight = Grip == ieTopRight || Grip == ieBottomRight || Grip == ieRightSide;
  // The four flags describe the grip before any flip, so a horizontal flip does not disturb the
  // vertical test.
  const bool movesLeft = Grip == ieTopLeft || Grip == ieBottomLeft || Grip == ieLeftSide;
  const bool movesBottom = Grip == ieBottomLeft || Grip == ieBottomRight || Grip == ieBottomSide;
  const bool movesTop = Grip == ieTopLeft || Grip == ieTopRight || Grip == ieTopSide;
  // With l = 100 and r = 150, a right grip dragged to column 80 passes the left edge, as 81 < 100.
  // The old left edge becomes r = 100, l becomes 80, and the grip turns into its left counterpart.
  if ((movesRight && bx + 1 < l) || (movesLeft && bx > r)) {
    Grip = FlipH(Grip);
    if (movesRight) { r = l; l = bx; } else { l = r; r = bx + 1; }
  }
  if ((movesBottom && by + 1 < t) || (movesTop && by > b)) {
    Grip = FlipV(Grip);
    if (movesBottom) { b = t; t = by; } else { t = b; b = by + 1; }
  }
  PolyClear(p);
  if (l > r) std::swap(l, r);
  if (t > b) std::swap(t, b);
  if (KeepAspect && q > 0) {
    if (l < 0) { l = 0; }
    if (r > bw) { r = bw; }
    // Cutting at the top also narrows the width so that the ratio holds: with r = 200, b = 50 and
    // q = 2 the left edge comes in to at least 100.
    if (t < 0) { t = 0; l = std::max(l, r - int32_t(std::lround(b * q))); }
    if (b > bh) { b = bh; r = std::min(r, l + int32_t(std::lround((b - t) * q))); }
  }
  l = std::clamp(l, 0, bw);
  r = std::clamp(r, 0, bw);
  t = std::clamp(t, 0, bh);
  b = std::clamp(b, 0, bh);
  if (l > r) std::swap(l, r);
  if (t > b) std::swap(t, b);
  // The order top left, top right, bottom right, bottom left puts opposite corners at indexes 0
  // and 2, where the next call reads them.
  PolyAddPoint(p, l, t);
  PolyAddPoint(p, r, t);
  PolyAddPoint(p, r, b);
  PolyAddPoint(p, l, b);
  ShowSelectionPolygon();
  return Grip;
}

// Updates the layer's position and its ResizedWidth and ResizedHeight from a mouse position in
// screen coordinates; the bitmap itself is not resampled here. There must be a current layer.
// Sizes are worked out in 64 bits and clamped when stored.
void TImagingView::LayerGripDrag(TIEGrip Grip, int32_t X, int32_t Y, bool Alt) {
  TIELayer* L = CurrentLayer();
  // A resized size of zero means that the layer has its bitmap's own size.
  int64_t w = L->ResizedWidth ? L->ResizedWidth : (L->Bitmap ? L->Bitmap->Width() : 0);
  int64_t h = L->ResizedHeight ? L->ResizedHeight : (L->Bitmap ? L->Bitmap->Height() : 0);
  int64_t d = XScr2Bmp(X), e = YScr2Bmp(Y);
  // The previous mouse position in bitmap coordinates. The unlocked left and bottom sides move by
  // the difference from it and not to the mouse itself.
  const int64_t f = XScr2Bmp(fPredLX), g = YScr2Bmp(fPredLY);
  bool lock = false;
  const bool corner = Grip == ieTopLeft || Grip == ieTopRight || Grip == ieBottomLeft || Grip == ieBottomRight;
  switch (LayersResizeAspectRatio) {
    case iearALTKey: lock = Alt; break;
    case iearAlways: lock = true; break;
    case iearAlwaysOnCornerGrip: lock = corner; break;
    case iearDisabled: lock = false; break;
  }
  const TIELayerRect& box = fLyrResizingClientAreaBox;
  const double ar = fLayersResizingAR;
  auto sat = [](double v) { return int32_t(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0)); };
  TIEGrip act = Grip;
  if (lock && ar > 0 && std::isfinite(ar)) {
    switch (Grip) {
      case ieTopLeft:
      // The ratio is height over width and is applied in screen units before converting. With
      // box.Left = 100, box.Top = 50, ar = 0.5 and X = 300 the row comes from screen position 150.
      // Side grips below are then handled as a corner, because both dimensions change.
      case ieBottomRight: e = YScr2Bmp(sat((X - box.Left) * ar) + box.Top); break;
      case ieTopRight: e = YScr2Bmp(sat(ar * (box.Right - X)) + box.Top); break;
      case ieBottomLeft:
      case ieLeftSide:
        e = YScr2Bmp(sat(ar * (box.Left - X)) + box.Bottom);
        act = ieBottomLeft;
        break;
      case ieRightSide:
        e = YScr2Bmp(sat((X - box.Left) * ar) + box.Top);
        act = ieBottomRight;
        break;
      case ieTopSide:
        d = XScr2Bmp(sat((Y - box.Top) / ar) + box.Left);
        act = ieTopLeft;
        break;
      case ieBottomSide:
        d = XScr2Bmp(sat((Y - box.Top) / ar) + box.Left);
        act = ieBottomRight;
        break;
      default: break;
    }
  }
  // Moves the left edge while the right one stays put: PosX = 10, w = 100 and d = 30 give a width
  // of 80 at position 30. Once the width is down to 1 the position is left alone, so the layer is
  // not pushed along. topLeftY does the same for the top.
  auto topLeftX = [&] {
    const int64_t nw = std::max<int64_t>(1, L->PosX + w - d);
    if (nw > 1) L->PosX = int32_t(std::clamp<int64_t>(d, INT32_MIN, INT32_MAX));
    w = nw;
  };
  auto topLeftY = [&] {
    const int64_t nh = std::max<int64_t>(1, L->PosY + h - e);
    if (nh > 1) L->PosY = int32_t(std::clamp<int64_t>(e, INT32_MIN, INT32_MAX));
    h = nh;
  };
  switch (act) {
    case ieTopLeft: topLeftX(); topLeftY(); break;
    case ieTopRight:
      w = std::max<int64_t>(1, d - L->PosX);
      topLeftY();
      break;
    case ieBottomRight:
      w = std::max<int64_t>(1, d - XScr2Bmp(box.Left));
      h = std::max<int64_t>(1, e - YScr2Bmp(box.Top));
      break;
    case ieBottomLeft:
      topLeftX();
      h = std::max<int64_t>(1, e - YScr2Bmp(box.Top));
      break;
    case ieLeftSide: {
      // Works from the mouse's step since the last call: with w = 100, f = 20 and d = 25 the width
      // becomes 95 and PosX grows by 5, so the right edge holds.
      const int64_t nw = std::max<int64_t>(1, w + f - d);
      if (nw > 1) L->PosX = int32_t(std::clamp<int64_t>(int64_t(L->PosX) + d - f, INT32_MIN, INT32_MAX));
      w = nw;
      break;
    }
    case ieRightSide: w = std::max<int64_t>(1, d - XScr2Bmp(box.Left)); break;
    case ieTopSide: topLeftY(); break;
    case ieBottomSide: h = std::max<int64_t>(1, h + e - g); break;
    default: break;
  }
  // The lower bound of 1 matters beyond drawing: a stored zero would be read by the next call as a
  // layer that was not resized.
  L->ResizedWidth = int32_t(std::clamp<int64_t>(w, 1, INT32_MAX));
  L->ResizedHeight = int32_t(std::clamp<int64_t>(h, 1, INT32_MAX));
  // A free drag records the new shape, so a later locked drag has its ratio to keep. A locked drag
  // leaves it unchanged, or rounding would let it drift from move to move.
  if (!lock && L->ResizedWidth > 0) fLayersResizingAR = double(L->ResizedHeight) / L->ResizedWidth;
}

}  // namespace IEViews
