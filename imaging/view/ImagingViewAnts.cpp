// The view's animated polygons and the outline pass: marching ants along the polygons and
// around the selected pixels, the grips of a rectangular selection, the selection grid,
// and the timer that moves the dashes and runs the delayed-filter countdowns.
#include <algorithm>
#include <cmath>
#include <limits>

#include "imaging/core/mask/IEMask.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/view/imagingview.h"
#include "platform/Clock.h"
#include "platform/SystemColors.h"
#include "platform/Windows.h"

namespace IEViews {

using namespace PlatformUI;

namespace {


// The mask drops the top byte, so what reaches the brush, the pen and the dash colours is a plain
// 24-bit value.
uint32_t Resolve(TColor C) { return uint32_t(Platform::ColorToRGB(C)) & 0xFFFFFF; }

// Fills a one-pixel rectangle, the right and bottom edges being exclusive. The canvas brush is
// left solid and in this colour, so code that fills afterwards has to set its own brush, as
// DrawGrips does for each box.
void PlotPixel(TWindowCanvas& C, int32_t X, int32_t Y, uint32_t Color) {
  C.BrushColor = Color;
  C.BrushStyle = PlatformUI::bsSolid;
  C.FillRect(PlatformCanvas::TClip{X, Y, X + 1, Y + 1});
}

// The line walk of the window canvas: steps along the longer axis, the minor coordinate
// the nearest to the exact line (halves up), the end point left out. Each pixel takes the
// dash colour of the running counter: four of the first colour, four of the second.
void DashedLine(TWindowCanvas& C, int32_t X0, int32_t Y0, int32_t X1, int32_t Y1, int32_t& Counter, uint32_t C1,
                uint32_t C2) {
  // The differences are taken in 64 bits because two 32-bit coordinates can lie almost 2^32 apart.
  const int64_t dx = int64_t(X1) - X0, dy = int64_t(Y1) - Y0;
  const int64_t n = std::max(std::llabs(dx), std::llabs(dy));
  const PlatformCanvas::TClip& clip = C.Clip();
  // The end point is left out so that the next segment, which starts there, does not draw it
  // again. With equal end points n is 0: nothing is drawn and Counter stays as it was.
  for (int64_t k = 0; k < n; ++k) {
    int64_t x, y;
    if (std::llabs(dx) >= std::llabs(dy)) {
      // Stepping along x, the row is computed from k afresh rather than accumulated. For dx = 5
      // and dy = 2 the row offsets for k = 0 to 4 are 0, 0, 1, 1, 2.
      x = X0 + (dx > 0 ? k : -k);
      // nearest with halves rounding up: floor((2*k*dy + n) / (2n))
      const int64_t num = 2 * k * dy + n, den = 2 * n;
      // Integer division truncates towards zero, so a negative numerator is negated and rounded up
      // to obtain the floor. With dy = -2, n = 5 and k = 2, num is -3 and den 10, which gives -((3
      // + 9) / 10) = -1.
      y = Y0 + (num >= 0 ? num / den : -((-num + den - 1) / den));
    } else {
      y = Y0 + (dy > 0 ? k : -k);
      const int64_t num = 2 * k * dx + n, den = 2 * n;
      x = X0 + (num >= 0 ? num / den : -((-num + den - 1) / den));
    }
    const uint32_t col = Counter < 4 ? C1 : C2;
    // The counter advances before the clip test, so pixels off the canvas use up their share of
    // the dash. Otherwise the dashes would shift as a line is scrolled partly out of view.
    if (++Counter > 7) Counter = 0;
    if (x < clip.Left || y < clip.Top || x >= clip.Right || y >= clip.Bottom) continue;
    PlotPixel(C, int32_t(x), int32_t(y), col);
  }
}

}  // namespace

// ---- polygon records -----------------------------------------------------------------

TIEAnimPoly* TImagingView::AnimPolygonNew(TColor VColor1, TColor VColor2, bool VAnimated, bool VSizeable) {
  // The list owns the record through a unique_ptr and the caller gets a borrowed pointer. That
  // pointer survives growth of the vector, which moves the unique_ptr and not the record, and ends
  // with AnimPolygonDel.
  auto p = std::make_unique<TIEAnimPoly>();
  p->Color1 = VColor1;
  p->Color2 = VColor2;
  p->Animated = VAnimated;
  p->Sizeable = VSizeable;
  // Taken before the move, because p is null afterwards.
  TIEAnimPoly* r = p.get();
  fAnimPoly.push_back(std::move(p));
  // The first record starts the timer, provided the view has an owner or a parent window.
  // Otherwise the end of OutlinePass starts it once one of them exists and something is animated.
  if (fAnimPoly.size() == 1 && (Owner() != nullptr || HasParentWindow())) EnsureOutlineTimer();
  return r;
}

TIEAnimPoly* TImagingView::AnimPolygon(int32_t Index) const {
  if (Index < 0 || Index >= int32_t(fAnimPoly.size())) return nullptr;
  return fAnimPoly[size_t(Index)].get();
}

void TImagingView::AnimPolygonDel(TIEAnimPoly* ap) {
  // The selection's own polygon lives as long as the view.
  if (!ap || ap == fHPolySel) return;
  // The search compares addresses and never reads through ap, so a pointer that is not in the list
  // is simply ignored.
  const auto it = std::find_if(fAnimPoly.begin(), fAnimPoly.end(), [&](const auto& p) { return p.get() == ap; });
  if (it == fAnimPoly.end()) return;
  fAnimPoly.erase(it);
  if (fAnimPoly.empty() && fOutlineTimer) fOutlineTimer->SetEnabled(false);
  if (fLockPaint == 0) Paint();
}

// Empties the polygon but keeps its record, so the caller's pointer stays valid. Unlike
// AnimPolygonDel it also accepts the selection's own polygon.
void TImagingView::AnimPolygonClear(TIEAnimPoly* ap) {
  if (!ap) return;
  ap->Points.clear();
  ap->Points.shrink_to_fit();
  if (fLockPaint == 0) Paint();
}

// Repaints after every point unless painting is locked. A caller adding many points can hold
// fLockPaint above zero to avoid a paint for each one.
void TImagingView::AnimPolygonAddPt(TIEAnimPoly* ap, int32_t X, int32_t Y) {
  if (!ap) return;
  PolyAddPoint(ap, X, Y);
  if (fLockPaint == 0) Paint();
}

// Runs a plain pass, which does not advance the dashes, since only iopTimer does. The countdowns
// at the end of OutlinePass still move by one.
void TImagingView::AnimPolygonEnabled(TIEAnimPoly* ap, bool Value) {
  if (!ap) return;
  ap->Enabled = Value;
  OutlinePass(iopPlain);
}

// A positive value is a fixed timer interval. A negative one leaves the interval alone here and is
// read by OutlinePass as a percentage: the share of the time that drawing the mask outline may
// take.
void TImagingView::SetDelayTimer(int32_t Value) {
  fDelayTimer = Value;
  if (Value > 0) {
    EnsureOutlineTimer();
    fOutlineTimer->SetInterval(uint32_t(Value));
  }
}

uint32_t TImagingView::OutlineTimerInterval() const { return fOutlineTimer ? fOutlineTimer->Interval() : 0; }
bool TImagingView::OutlineTimerEnabled() const { return fOutlineTimer && fOutlineTimer->Enabled(); }

// ---- the outline pass ------------------------------------------------------------------

void TImagingView::DrawSelectionGrid(TWindowCanvas& C, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  // Returns only when neither direction has more than one cell. If just one has, the loop of the
  // other runs zero times, which also keeps a zero count from being used as a divisor.
  if (SelectionGridWidth <= 1 && SelectionGridHeight <= 1) return;
  if (X1 > X2) std::swap(X1, X2);
  if (Y1 > Y2) std::swap(Y1, Y2);
  C.PenColor = Resolve(GetIEGlobalSettings().SelectionGridColor);
  C.PenMode = PlatformUI::pmCopy;
  C.PenStyle = PlatformUI::psSolid;
  // The spans in 64 bits: the corners may lie at the ends of the 32-bit range.
  for (int32_t i = 1; i < SelectionGridHeight; ++i) {
    // Each line is placed from the full span, so rounding does not build up. With Y1 = 10, Y2 = 50
    // and four cells the lines fall at 20, 30 and 40; the outer edges are left to the outline.
    const int32_t y = Y1 + int32_t(std::trunc(double(i) * (double(Y2) - Y1) / SelectionGridHeight));
    C.MoveTo(X1, y);
    C.LineTo(X2, y);
  }
  for (int32_t j = 1; j < SelectionGridWidth; ++j) {
    const int32_t x = X1 + int32_t(std::trunc(double(j) * (double(X2) - X1) / SelectionGridWidth));
    C.MoveTo(x, Y1);
    C.LineTo(x, Y2);
  }
}

// Draws a grip at each polygon point and, with ExtendedGrips, in the middle of each side, then the
// selection grid over the bounding box. OutlinePass calls it only for polygons that pass
// IsRectanglePolygon, and before the outline, so the dashes lie over the grips.
void TImagingView::DrawGrips(TWindowCanvas& C, TIEAnimPoly* ap) {
  TIELayer* L = CurrentLayer();
  const uint32_t pen = Resolve(GripColor1), brush = Resolve(GripColor2);
  std::vector<TPoint> centres;
  // Grips are placed in screen coordinates, so their size does not change with the zoom.
  for (const TIEPoint& p : ap->Points) centres.push_back(TPoint{LayerConvXBmp2Scr(L, p.x), LayerConvYBmp2Scr(L, p.y)});
  int32_t minx = INT32_MAX, miny = INT32_MAX, maxx = INT32_MIN, maxy = INT32_MIN;
  for (const TPoint& c : centres) {
    minx = std::min(minx, c.X);
    miny = std::min(miny, c.Y);
    maxx = std::max(maxx, c.X);
    maxy = std::max(maxy, c.Y);
  }
  if (ExtendedGrips) {
    // The sums are 64-bit because two large 32-bit coordinates would overflow before being halved.
    // The middles are added after the bounds were taken and lie within them, so the bounds stay
    // right for the grid below.
    const int32_t mx = int32_t((int64_t(minx) + maxx) / 2), my = int32_t((int64_t(miny) + maxy) / 2);
    centres.push_back(TPoint{mx, miny});
    centres.push_back(TPoint{maxx, my});
    centres.push_back(TPoint{mx, maxy});
    centres.push_back(TPoint{minx, my});
  }
  // Each grip's box in 64 bits, held to one pixel beyond the canvas on each side: a grip
  // near the ends of the 32-bit range, or far off the window, draws what it would draw
  // there (its edges outside stay outside) and nothing more.
  const int64_t g = std::max(GripSize, 0);
  const PlatformCanvas::TClip& clip = C.Clip();
  // One pixel beyond the canvas is enough to keep an outside edge invisible. On a canvas of
  // columns 0 to 799, a left edge at -5000 becomes -1 and an exclusive right edge at 900 becomes
  // 801, so neither frame line appears at the border.
  auto hold = [](int64_t V, int32_t Lo, int32_t Hi) { return int32_t(std::clamp<int64_t>(V, int64_t(Lo) - 1, int64_t(Hi) + 1)); };
  for (const TPoint& c : centres) {
    // Right and bottom are exclusive, so a grip is 2g + 1 pixels wide: centre 100 with g = 3
    // covers 97 to 103.
    const int64_t l = int64_t(c.X) - g, t = int64_t(c.Y) - g, r = int64_t(c.X) + g + 1, b = int64_t(c.Y) + g + 1;
    if (r <= clip.Left || b <= clip.Top || l >= clip.Right || t >= clip.Bottom) continue;
    const PlatformCanvas::TClip box{hold(l, clip.Left, clip.Right), hold(t, clip.Top, clip.Bottom),
                                    hold(r, clip.Left, clip.Right), hold(b, clip.Top, clip.Bottom)};
    if (GripShape == iegsBox) {
      // The fill goes first and the frame over it. With bsClear the fill is skipped and the
      // picture shows through.
      if (GripBrushStyle != PlatformUI::bsClear) {
        C.BrushColor = brush;
        C.BrushStyle = GripBrushStyle;
        C.FillRect(box);
      }
      C.PenColor = pen;
      C.PenMode = PlatformUI::pmCopy;
      C.PenStyle = PlatformUI::psSolid;
      C.FrameRect(box);
    } else {
      // A disc of radius GripSize: the rim (within one pixel of the radius) in the pen
      // colour, the inside in the brush colour; only its pixels on the canvas are visited.
      const double rad = double(g) + 0.5;
      // The offsets are relative to the centre and cut to the canvas before the loops, so a huge
      // grip costs no more than the visible pixels.
      const int64_t y0 = std::max(-g, int64_t(clip.Top) - c.Y), y1 = std::min(g, int64_t(clip.Bottom) - 1 - c.Y);
      const int64_t x0 = std::max(-g, int64_t(clip.Left) - c.X), x1 = std::min(g, int64_t(clip.Right) - 1 - c.X);
      for (int64_t y = y0; y <= y1; ++y)
        for (int64_t x = x0; x <= x1; ++x) {
          const double d = std::sqrt(double(x) * double(x) + double(y) * double(y));
          if (d > rad) continue;
          const int32_t px = int32_t(c.X + x), py = int32_t(c.Y + y);
          // With g = 3 the radius is 3.5: offset (3, 1) at distance 3.16 is rim, (2, 1) at 2.24 is
          // inside and (3, 3) at 4.24 was already left out.
          if (d > rad - 1.0)
            PlotPixel(C, px, py, pen);
          else if (GripBrushStyle != PlatformUI::bsClear)
            PlotPixel(C, px, py, brush);
        }
    }
  }
  DrawSelectionGrid(C, minx, miny, maxx, maxy);
}

// Copies the window surface into a 24-bit bitmap, lets the mask draw its outline there and copies
// the result back. It returns without drawing when the mask is empty, the context has no
// accessible surface or the layer has no drawn size.
void TImagingView::DrawMaskOutline(PlatformCanvas::HDC DC) {
  // The mask's own outline painter works on a 24-bit picture: the window's pixels go
  // through one, so that the dashes keep their place in client coordinates.
  TIEMask* m = fSelectionMask.get();
  if (!m || m->IsEmpty()) return;
  PlatformCanvas::TSurface s;
  if (!PlatformCanvas::GetSurface(DC, s) || !s.Bits || s.Width <= 0 || s.Height <= 0) return;
  // These rectangles were recorded by DrawLayer when the layer was last composed. They tell the
  // mask which part of the picture is shown and where.
  const TIEDrawingInfo& di = CurrentLayer()->DrawingInfo;
  if (di.WidthDst <= 0 || di.HeightDst <= 0 || di.WidthSrc <= 0 || di.HeightSrc <= 0) return;
  TIEBitmap b(s.Width, s.Height, ie24RGB);
  for (int32_t y = 0; y < s.Height; ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(b.ScanLine(y));
    const uint32_t* src = s.Bits + int64_t(y) * s.Width;
    for (int32_t x = 0; x < s.Width; ++x)
      row[x] = TRGB{uint8_t(src[x] & 0xFF), uint8_t((src[x] >> 8) & 0xFF), uint8_t((src[x] >> 16) & 0xFF)};
  }
  TIERect actual{};
  m->DrawOutline(&b, di.XDst, di.YDst, di.WidthDst, di.HeightDst, di.XSrc, di.YSrc, di.WidthSrc, di.HeightSrc,
                 fAniCounter, fSelColor1, fSelColor2, &actual);
  for (int32_t y = 0; y < s.Height; ++y) {
    const TRGB* row = reinterpret_cast<const TRGB*>(b.ScanLine(y));
    // Surface rows follow each other without padding, Width pixels apart. The top byte of each
    // window pixel is kept, since the 24-bit copy does not carry it.
    uint32_t* dst = s.Bits + int64_t(y) * s.Width;
    for (int32_t x = 0; x < s.Width; ++x)
      dst[x] = (dst[x] & 0xFF000000u) | (uint32_t(row[x].r) << 16) | (uint32_t(row[x].g) << 8) | row[x].b;
  }
  fNavigatorActualRect = TRect{actual.Left, actual.Top, actual.Right, actual.Bottom};
}

void TImagingView::DrawPolygonOutline(TWindowCanvas& C, TIEAnimPoly* ap, int32_t Index) {
  // Restarting from Phase makes a repaint between ticks draw the same dashes again. The one
  // counter then runs on through all segments, so the pattern continues around the corners.
  ap->DashCounter = ap->Phase;
  if (ap->Points.empty()) return;
  TIELayer* L = CurrentLayer();
  const uint32_t c1 = Resolve(ap->Color1), c2 = Resolve(ap->Color2);
  auto sx = [&](int32_t x) { return LayerConvXBmp2Scr(L, x); };
  auto sy = [&](int32_t y) { return LayerConvYBmp2Scr(L, y); };
  auto fire = [&](int32_t Pt, int32_t X, int32_t Y) {
    if (OnDrawPolygon) OnDrawPolygon(Self(), Index, Pt, C, X, Y);
  };
  if (IsRectanglePolygon(ap)) {
    const int32_t a = sx(ap->Points[0].x), b = sy(ap->Points[0].y);
    // The far corner is an exclusive edge, so one is subtracted to reach the last pixel inside. If
    // the corners convert to 10 and 20, the frame runs from 10 to 19.
    const int32_t f = sx(ap->Points[2].x) - 1, g = sy(ap->Points[2].y) - 1;
    fNavigatorActualRect = TRect{a, b, f, g};
    DashedLine(C, a, b, f, b, ap->DashCounter, c1, c2);
    fire(1, f, b);
    DashedLine(C, f, b, f, g, ap->DashCounter, c1, c2);
    fire(2, f, g);
    DashedLine(C, f, g, a, g, ap->DashCounter, c1, c2);
    fire(3, a, g);
    DashedLine(C, a, b, a, g, ap->DashCounter, c1, c2);
    // While the rectangle is being drawn or moved, OutlinePass skips DrawGrips, which otherwise
    // draws the grid, so the grid is drawn here.
    if (fRectSelecting || fRectMoving) DrawSelectionGrid(C, a, b, f, g);
    fire(0, a, b);
    return;
  }
  const int32_t n = ap->Count();
  // The first point of the current sub-polygon, to which its last point is joined. The points A,
  // B, C, break, D, E give the segments A-B, B-C, C-A, D-E and E-D.
  int32_t first = 0;
  const bool drawing = fPolySelecting && ap == fHPolySel;
  for (int32_t i = 0; i < n; ++i) {
    const TIEPoint p = ap->Points[size_t(i)];
    if (IESelIsBreak(p)) {
      first = i + 1;
      continue;
    }
    const bool last = i + 1 >= n || IESelIsBreak(ap->Points[size_t(i) + 1]);
    TIEPoint q;
    if (!last)
      q = ap->Points[size_t(i) + 1];
    else if (i + 1 >= n && drawing)
      break;  // the sub-polygon the mouse is drawing stays open
    else
      q = ap->Points[size_t(first)];
    DashedLine(C, sx(p.x), sy(p.y), sx(q.x), sy(q.y), ap->DashCounter, c1, c2);
    // The index counts break entries too, so it can be used directly on Points. A sub-polygon of
    // one point draws no line but still reports that point.
    fire(i, sx(p.x), sy(p.y));
  }
}

// Runs one pass in this order: advance the dashes on a timer tick, draw the enabled polygons,
// decide whether the timer is still needed, then count down the two delays. A hidden or windowless
// view skips the drawing but not the countdowns.
void TImagingView::OutlinePass(TOutlinePassKind Kind) {
  if (!HasParentWindow() || !fVisibleSelection || !HandleAllocated()) {
    // The countdowns still run.
  } else {
    const bool inPaint = Kind == iopPaint && Canvas().HandleAllocated();
    PlatformCanvas::HDC dc = PlatformCanvas::HDC::None;
    bool released = true;
    // The device context is fetched at first use, so a pass that draws nothing never asks for one.
    // A paint uses the canvas's own handle; otherwise GetDC supplies it and the call after the
    // loop must give it back.
    auto canvasDC = [&]() {
      if (dc == PlatformCanvas::HDC::None) {
        dc = inPaint ? Canvas().Handle() : GetDC(Handle());
        released = inPaint;
      }
      return dc;
    };
    const bool interacting = fRectSelecting || fPolySelecting || fCircSelecting || fRectResizing != ieNone ||
                             fSelectMoving != -1 || fRectMoving;
    for (int32_t i = 0; i < int32_t(fAnimPoly.size()); ++i) {
      TIEAnimPoly* ap = fAnimPoly[size_t(i)].get();
      if (!ap->Enabled) continue;
      // Dashes stand still while the user is drawing or resizing a selection. The phase moves
      // before the lock checks below, so the animation keeps its pace even when this tick may not
      // draw.
      if (ap->Animated && Kind == iopTimer && !fRectSelecting && !fPolySelecting && !fCircSelecting &&
          fRectResizing == ieNone && fSelectMoving == -1) {
        ap->Phase = ap->Phase >= 9 ? 0 : ap->Phase + 1;
        ++fAniCounter;
      }
      if (fLockPaint > 0 || fMouseAutoScrolling) continue;
      if (Kind != iopPaint && Canvas().LockCount() > 0) continue;
      TWindowCanvas C(canvasDC());
      const PlatformCanvas::TClip& cl = C.Clip();
      if (cl.Right <= cl.Left || cl.Bottom <= cl.Top) continue;
      if (ap->Sizeable && IsRectanglePolygon(ap) && !fRectSelecting && fSelectMoving == -1 && !fRectMoving)
        DrawGrips(C, ap);
      // A selection with a mask is outlined from the mask once the mouse is at rest. During an
      // interaction the polygon is drawn instead, which spares the copy of the whole window.
      if (ap == fHPolySel && fSelectionMask && !fSelectionMask->IsEmpty() && !interacting) {
        if (DelayDisplaySelection && fStable2 > 0) continue;
        const uint64_t t0 = PlatformClock::GetTickCount64();
        DrawMaskOutline(canvasDC());
        const uint64_t t1 = PlatformClock::GetTickCount64();
        if (fDelayTimer < 0 && (Owner() != nullptr || HasParentWindow())) {
          // With fDelayTimer = -10 an outline that took 50 ms gives 50 * 100 / 10 = 500 ms. One
          // that took 2 ms would give 20 and is raised to 210. The 64-bit negation also covers the
          // smallest 32-bit value.
          const double ms = double(t1 - t0) * 100.0 / double(-int64_t(fDelayTimer));
          const uint32_t iv = uint32_t(std::max(210.0, std::min(std::trunc(ms), double(PlatformClock::TimerMaximum))));
          EnsureOutlineTimer();
          fOutlineTimer->SetInterval(iv);
        }
        continue;
      }
      DrawPolygonOutline(C, ap, i);
    }
    if (dc != PlatformCanvas::HDC::None && !released) ReleaseDC(Handle(), dc);
  }
  // The timer serves the dashes and both countdowns, so it stops only when none of them needs it.
  // The test comes before the counters are lowered, so a countdown at 1 keeps the timer for one
  // more tick.
  if (Owner() != nullptr || HasParentWindow()) {
    bool animated = false;
    for (const auto& p : fAnimPoly) animated = animated || p->Animated;
    if (fStable > 0 || fStable2 > 0 || animated)
      EnsureOutlineTimer();
    else if (fOutlineTimer)
      fOutlineTimer->SetEnabled(false);
  }
  if (fStable > 0) {
    // Lowered before Update() is called, so a pass run from that repaint finds zero and does not
    // trigger it again. DrawLayer applies the resampling filter once this counter is down to zero.
    --fStable;
    // The motion stopped: draw once more, now with the filter.
    if (fStable == 0) Update();
  }
  // Lowered after the drawing, so a value of 1 still holds back the mask outline in the current
  // pass when DelayDisplaySelection is set.
  if (fStable2 > 0) --fStable2;
}

}  // namespace IEViews
