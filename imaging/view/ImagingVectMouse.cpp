// The vector view's mouse: drawing tools (press, drag, release), point-by-point polylines
// and angles, click and range selection, grip and vertex drags, and the rubber bands.
#include <algorithm>
#include <cmath>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/canvas/IECanvas.h"
#include "imaging/core/util/IEGeometry.h"
#include "imaging/view/IEVectExtended.h"
#include "imaging/view/IEVectGrips.h"
#include "imaging/view/IEVectMath.h"
#include "imaging/view/IEVectObjects.h"
#include "imaging/view/IEVectPainter.h"
#include "imaging/view/ImagingVect.h"

namespace IEViews {

using PlatformUI::mbLeft;
using PlatformUI::TMouseButton;

namespace {

using IEVectMath::Sat;

// For these kinds the two corners are a start and an end. Sorting x and y separately would change
// the figure: (10,50)-(40,20) would become (10,20)-(40,50), the other diagonal. Release therefore
// skips them when it puts corners in order.
bool IsLineKind(TIEVObjectKind K) {
  return K == iekLINE || K == iekRULER || K == iekPOLYLINE || K == iekLINELABEL;
}

// Trunc(D x 100 / Zoom), 0 for a zoom that is not positive.
int32_t ToBitmapOffset(int64_t D, double Zoom) {
  if (!(Zoom > 0)) return 0;
  // 30 pixels at zoom 200 give 15 units, and -5 pixels give -2, since Trunc cuts towards zero. The
  // result is clamped before the cast, and NaN or infinity becomes 0.
  const double v = std::trunc(double(D) * 100.0 / Zoom);
  return std::isfinite(v) ? int32_t(std::clamp(v, -2147483648.0, 2147483647.0)) : 0;
}

}  // namespace

// An object that was placed and may have been removed since.
bool TImagingVect::Live(int32_t hobj) {
  // The range test catches negative and too large handles cheaply. A handle inside the range can
  // still belong to a removed object, for which GetObj raises, and that is turned into false.
  if (hobj < 0 || hobj >= fObjects->HeapCount()) return false;
  try {
    fObjects->GetObj(hobj);
    return true;
  } catch (...) {
    return false;
  }
}

// The pointer stays owned by the object's record, so it must not be deleted or kept past the
// object's life. It is null for a dead handle and for the other kinds.
TIEExtendedObject* TImagingVect::ExtendedOf(int32_t hobj) {
  if (!Live(hobj)) return nullptr;
  TIEVObject& o = fObjects->GetObj(hobj);
  return o.Kind == iekEXTENDED ? o.extendedObject.get() : nullptr;
}

int32_t TImagingVect::ExtendedAt(int32_t X, int32_t Y) {
  if (fObjects->ObjectsCount() == 0) return -1;
  double d = 0;
  const int32_t h = FindObjectAt(X, Y, d);
  // A distance of 0 is required: an object that is merely the nearest one doesn't receive the
  // mouse.
  return h >= 0 && d == 0 && ExtendedOf(h) ? h : -1;
}

// The parent and the record are set before Instance is called. Release runs this ahead of
// DoNewObject, so a handler of that event finds the extended object already attached.
void TImagingVect::AdoptExtended(int32_t hobj) {
  TIEExtendedObject* e = ExtendedOf(hobj);
  if (!e) return;
  e->SetParent(this);
  e->SetObject(&fObjects->GetObj(hobj));
  e->Instance(hobj);
}

// ---- coordinates ---------------------------------------------------------------------------

int32_t TImagingVect::ObjLayerArg(int32_t Layer) const {
  // A layer is used only with anchoring on and a valid index. Anything else becomes -1, so an
  // outdated layer number does not reach the mapper.
  return fPainter->ObjAnchorToLayers && fMapper.IsLayerValid(Layer) ? Layer : -1;
}
int32_t TImagingVect::ToBmpX(int32_t X, int32_t Layer) { return fMapper.XScr2Bmp(X, ObjLayerArg(Layer)); }
int32_t TImagingVect::ToBmpY(int32_t Y, int32_t Layer) { return fMapper.YScr2Bmp(Y, ObjLayerArg(Layer)); }

// Moves a window point into the visible area, edges included. The tests are needed because
// std::clamp is undefined when the lower bound exceeds the upper one; such an axis is left
// unchanged.
void TImagingVect::ClampToShown(int32_t Layer, int32_t& X, int32_t& Y) {
  const TIERect a = fMapper.VisibleArea(ObjLayerArg(Layer));
  if (a.Right >= a.Left) X = std::clamp(X, a.Left, a.Right);
  if (a.Bottom >= a.Top) Y = std::clamp(Y, a.Top, a.Bottom);
}

// Ctrl and Alt count alike here, and ForceALTkey acts as if Alt were held. Shift is not among them
// because it extends the selection.
bool TImagingVect::ConstrainKey(TShiftState Shift) const {
  return (Shift & (ssCtrl | ssAlt)) != 0 || ForceALTkey;
}

// ---- rubber bands ----------------------------------------------------------------------------

std::vector<TIEPoint> TImagingVect::BandOutline(bool& Closed) const {
  // Gives the figure's corner points in window coordinates. A closed figure is reported through
  // Closed without repeating its first point, and an empty result tells the callers that there is
  // nothing to draw.
  const std::vector<TIEPoint>& p = fBandPoints;
  Closed = false;
  switch (fBandKind) {
    case bkLines: return p;
    case bkBox:
      if (p.size() < 2) return {};
      Closed = true;
      // Two opposite corners are spread to four, in order around the box.
      return {p[0], {p[1].x, p[0].y}, p[1], {p[0].x, p[1].y}};
    case bkEllipse: {
      if (p.size() < 2) return {};
      // The ellipse in the normalised box to its corner + 1, as a closed polygon.
      const double l = std::min(p[0].x, p[1].x), r = double(std::max(p[0].x, p[1].x)) + 1;
      const double t = std::min(p[0].y, p[1].y), b = double(std::max(p[0].y, p[1].y)) + 1;
      // With corner x values 10 and 49 the box runs from 10 to 50, so the centre is 30 and the
      // radius 20. The extra 1 keeps the radius above zero even when both corners coincide.
      const double cx = (l + r) / 2, cy = (t + b) / 2, rx = (r - l) / 2, ry = (b - t) / 2;
      // The number of sides grows with the size: radii of 50 and 30 give 160 sides. The limits
      // keep small ellipses round enough and large ones affordable.
      const int32_t n = int32_t(std::clamp((rx + ry) * 2.0, 8.0, 720.0));
      std::vector<TIEPoint> o;
      for (int32_t i = 0; i < n; ++i) {
        const double a = 2 * 3.14159265358979323846 * i / n;
        o.push_back({Sat(int64_t(std::llround(std::clamp(cx + rx * std::cos(a), -4e9, 4e9)))),
                     Sat(int64_t(std::llround(std::clamp(cy + ry * std::sin(a), -4e9, 4e9))))});
      }
      Closed = true;
      return o;
    }
    default: return {};
  }
}

// Draws the figure from fBandKind, fBandPoints and InsertingPen. With an inverting pen EraseBand
// calls it a second time to remove the figure, so the same state must give exactly the same
// pixels.
void TImagingVect::DrawBandFigure(PlatformCanvas::HDC DC) {
  if (fBandKind == bkRuler || fBandKind == bkAngle) {
    DrawTemplateBand(DC);
    return;
  }
  if (InsertingPen.Width > 1) {
    DrawWideBand(DC);
    return;
  }
  PlatformUI::TWindowCanvas c(DC);
  c.PenColor = InsertingPen.Color;
  c.PenMode = InsertingPen.Mode;
  c.PenStyle = InsertingPen.Style;
  bool closed = false;
  const std::vector<TIEPoint> p = BandOutline(closed);
  if (p.empty()) return;
  c.MoveTo(p[0].x, p[0].y);
  // LineTo leaves out its end pixel, so each joint belongs to the next segment alone. An inverting
  // pen would otherwise flip a joint twice and leave a hole.
  for (size_t i = 1; i < p.size(); ++i) c.LineTo(p[i].x, p[i].y);
  if (closed) c.LineTo(p[0].x, p[0].y);
}

// Marks the covered pixels in a mask first and then paints the mask in horizontal runs, so each
// pixel is painted once. Painting the overlapping pen squares directly would make an inverting pen
// cancel itself.
void TImagingVect::DrawWideBand(PlatformCanvas::HDC DC) {
  PlatformCanvas::TSurface s;
  if (!PlatformCanvas::GetSurface(DC, s) || !s.Bits || s.Width <= 0 || s.Height <= 0) return;
  bool closed = false;
  std::vector<TIEPoint> p = BandOutline(closed);
  if (p.empty()) return;
  // Repeating the first point gives the loop below the closing segment.
  if (closed) p.push_back(p.front());
  // A square pen of the band's width centred on every point of the figure; the coverage is
  // kept over the surface only, so the work stays bounded whatever the coordinates.
  const int32_t w = std::min(InsertingPen.Width, 1 << 12), lo = (w - 1) / 2, hi = w / 2;
  // The coverage is kept for the part of the surface the figure can reach.
  int64_t fl = INT64_MAX, ft = INT64_MAX, fr = INT64_MIN, fb = INT64_MIN;
  for (const TIEPoint& q : p) {
    fl = std::min<int64_t>(fl, q.x), ft = std::min<int64_t>(ft, q.y);
    fr = std::max<int64_t>(fr, q.x), fb = std::max<int64_t>(fb, q.y);
  }
  // The figure's box grows by lo to the left and top and by hi to the right and bottom, then is
  // cut to the surface; X1 and Y1 are exclusive. A pen of 4 has lo 1 and hi 2, so x from 10 to 20
  // gives 9 to 23.
  const int32_t X0 = int32_t(std::clamp<int64_t>(fl - lo, 0, s.Width));
  const int32_t Y0 = int32_t(std::clamp<int64_t>(ft - lo, 0, s.Height));
  const int32_t X1 = int32_t(std::clamp<int64_t>(fr + hi + 1, 0, s.Width));
  const int32_t Y1 = int32_t(std::clamp<int64_t>(fb + hi + 1, 0, s.Height));
  if (X0 >= X1 || Y0 >= Y1) return;
  const int32_t W = X1 - X0, H = Y1 - Y0;
  std::vector<uint8_t> cover(size_t(W) * size_t(H), 0);
  // Sets one pen square, cut to the mask. A square wholly outside leaves the ranges empty, so the
  // loops don't run and no index leaves the mask.
  auto stamp = [&](int64_t x, int64_t y) {
    const int64_t x0 = std::max<int64_t>(x - lo, X0), x1 = std::min<int64_t>(x + hi, X1 - 1);
    const int64_t y0 = std::max<int64_t>(y - lo, Y0), y1 = std::min<int64_t>(y + hi, Y1 - 1);
    for (int64_t yy = y0; yy <= y1; ++yy)
      for (int64_t xx = x0; xx <= x1; ++xx) cover[size_t(yy - Y0) * size_t(W) + size_t(xx - X0)] = 1;
  };
  // The segment clipped to the surface grown by the pen, then walked along its longer axis.
  const double bl = double(X0) - w - 1, bt = double(Y0) - w - 1, br = double(X1) + w + 1, bb = double(Y1) + w + 1;
  // The second condition lets a figure of one single point through once, with both ends equal, so
  // that it still shows as one pen square.
  for (size_t i = 0; i + 1 < p.size() || (p.size() == 1 && i == 0); ++i) {
    const TIEPoint a = p[i], b = i + 1 < p.size() ? p[i + 1] : p[i];
    const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
    double t0, t1;
    // t0 and t1 bound the part of the segment inside the grown box. A segment that misses it is
    // skipped, and a very long one is walked only where it can be seen.
    if (!ClipSegmentToBox(a.x, a.y, dx, dy, bl, bt, br, bb, t0, t1) || t0 > t1) continue;
    const double ax = a.x + t0 * dx, ay = a.y + t0 * dy, ex = a.x + t1 * dx, ey = a.y + t1 * dy;
    // One step per pixel of the longer axis keeps neighbouring squares at most a pixel apart, so
    // no gaps appear. From (0,0) to (6,3) there are 6 steps, each moving y by a half. A segment
    // without length gets n = 0 and one stamp.
    const double n = std::ceil(std::max(std::abs(ex - ax), std::abs(ey - ay)));
    for (int64_t k = 0; k <= int64_t(n); ++k) {
      const double f = n > 0 ? double(k) / n : 0;
      stamp(std::llround(ax + (ex - ax) * f), std::llround(ay + (ey - ay) * f));
    }
  }
  PlatformUI::TWindowCanvas c(DC);
  c.PenColor = InsertingPen.Color;
  c.PenMode = InsertingPen.Mode;
  // The style is forced to solid because a dashed one would break up the runs of the mask.
  c.PenStyle = PlatformUI::psSolid;
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* row = cover.data() + size_t(y) * size_t(W);
    for (int32_t x = 0; x < W;) {
      if (!row[x]) {
        ++x;
        continue;
      }
      int32_t e = x;
      while (e < W && row[e]) ++e;
      c.MoveTo(X0 + x, Y0 + y);
      c.LineTo(X0 + e, Y0 + y);  // the end pixel is left out
      x = e;
    }
  }
}

// Draws the ruler or angle through the same painter calls as for objects, so the band shows ticks,
// labels and arcs too. It needs the back buffer and a surface with pixel access, and does nothing
// without them.
void TImagingVect::DrawTemplateBand(PlatformCanvas::HDC DC) {
  PlatformCanvas::TSurface s;
  TIEBitmap* back = BackBuffer();
  if (!PlatformCanvas::GetSurface(DC, s) || !s.Bits || !back || fBandPoints.empty()) return;
  // The copy is limited to what the back buffer and the surface have in common, since their sizes
  // may differ.
  const int32_t w = std::min(s.Width, back->Width()), h = std::min(s.Height, back->Height());
  if (w <= 0 || h <= 0) return;
  // The figure is drawn over a copy of what the view shows, which then goes to the window:
  // drawing it again gives the same pixels.
  TIEBitmap tmp;
  tmp.Allocate(w, h, ie24RGB);
  back->CopyRectTo(&tmp, 0, 0, 0, 0, w, h);
  SyncTextPainter();
  const TIEVObject& t = fObjects->Template();
  const TIELogFontW font = t.LogFont.value_or(TIELogFontW());
  TIERect box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  {
    TIECanvas c(tmp.Canvas(), true, true);
    if (fBandKind == bkRuler && fBandPoints.size() >= 2) {
      const double zx = Zoom() / 100.0, zy = ZoomY() / 100.0;
      fPainter->DrawRuler(&c, fBandPoints[0].x, fBandPoints[0].y, fBandPoints[1].x, fBandPoints[1].y, font, box, zx,
                          zy, t.RulerType, t.PenWidth, t.PenColor, t.RulerUnit, -1);
    } else if (fBandKind == bkAngle && Live(fInsertingAngleObject)) {
      const TIEVObject& o = fObjects->GetObj(fInsertingAngleObject);
      // Works on a copy, so the stored angle keeps its unset points while the pointer moves.
      TIEPoint pts[3] = {o.AnglePoints[0], o.AnglePoints[1], o.AnglePoints[2]};
      for (TIEPoint& q : pts)
        if (q.x == IEVUnsetPoint) {
          // Only the first unset point takes the pointer's position, turned into bitmap
          // coordinates because the object's points are kept in them. After one press this is the
          // vertex, after two the end of the second leg.
          q = {ToBmpX(fBandPoints.back().x, o.Layer), ToBmpY(fBandPoints.back().y, o.Layer)};
          break;
        }
      fPainter->DrawAngle(&c, pts, o.Layer, font, ZoomY() / 100.0, 1, true, box, o.PenWidth, o.PenColor);
    }
  }
  // Each pixel is packed into 32 bits with red in the high byte of the lower three, green next and
  // blue lowest.
  for (int32_t y = 0; y < h; ++y) {
    const TRGB* src = reinterpret_cast<const TRGB*>(tmp.ScanLine(y));
    uint32_t* dst = s.Bits + int64_t(y) * s.Width;
    for (int32_t x = 0; x < w; ++x) dst[x] = (uint32_t(src[x].r) << 16) | (uint32_t(src[x].g) << 8) | src[x].b;
  }
}

// Removes the band in the way that suits its kind and pen. The flag is cleared at once and tested
// first, which makes a repeated call harmless; a second pass with the inverting pen would bring
// the band back.
void TImagingVect::EraseBand() {
  if (!fBandShown) return;
  fBandShown = false;
  if (!HandleAllocated()) return;
  if (fBandKind == bkRuler || fBandKind == bkAngle) {
    // What the view shows comes back over the whole figure (ticks, labels and arcs reach
    // beyond the points).
    PaintRect(TRect{0, 0, GetClientWidth(), GetClientHeight()});
    return;
  }
  if (InsertingPen.Mode == PlatformUI::pmNot) {
    // Inverting the same pixels again restores them. This holds only while the kind, the points
    // and InsertingPen are what they were when the band was drawn.
    const PlatformCanvas::HDC dc = GetDC(Handle());
    DrawBandFigure(dc);
    ReleaseDC(Handle(), dc);
    return;
  }
  // Other pens cannot undo themselves: the area of the figure comes back from the back
  // buffer, as much wider on each side as the pen reaches, and one pixel more.
  bool closed = false;
  const std::vector<TIEPoint> outline = BandOutline(closed);
  int32_t l = INT32_MAX, t = INT32_MAX, r = INT32_MIN, b = INT32_MIN;
  for (const TIEPoint& q : outline)
    l = std::min(l, q.x), t = std::min(t, q.y), r = std::max(r, q.x), b = std::max(b, q.y);
  // An empty outline leaves the bounds inverted, and nothing needs repainting.
  if (l > r) return;
  // A pen of 5 gives a margin of 5 / 2 + 1 = 3. A figure from x 10 to 20 is then repainted from 7
  // to 24, the right edge being exclusive.
  const int64_t g = int64_t(std::clamp(InsertingPen.Width, 1, 1 << 12)) / 2 + 1;
  PaintRect(TRect{Sat(int64_t(l) - g), Sat(int64_t(t) - g), Sat(int64_t(r) + g + 1), Sat(int64_t(b) + g + 1)});
}

// The old band must be erased before the kind and points are replaced, because EraseBand works
// from them. Without a window the new points are stored, but the band does not count as shown.
void TImagingVect::ShowBand(TBandKind Kind, std::vector<TIEPoint> Points) {
  EraseBand();
  fBandKind = Kind;
  fBandPoints = std::move(Points);
  if (!HandleAllocated()) return;
  const PlatformCanvas::HDC dc = GetDC(Handle());
  DrawBandFigure(dc);
  ReleaseDC(Handle(), dc);
  fBandShown = true;
}

// The line runs from the fixed start in fBandX0 and fBandY0 to the moving end in fVMoveX and
// fVMoveY. Erasing goes by the stored band points, so the moving end may already have changed.
void TImagingVect::DrawInsertingLine(bool Erase) {
  if (Erase) EraseBand();
  else ShowBand(bkLines, {{fBandX0, fBandY0}, {fVMoveX, fVMoveY}});
}

void TImagingVect::InsertingBox(bool Erase, TBandKind Kind) {
  if (Erase) EraseBand();
  else ShowBand(Kind, {{fBandX0, fBandY0}, {fVMoveX, fVMoveY}});
}

void TImagingVect::DrawInsertingBox(bool Erase) { InsertingBox(Erase, bkBox); }
void TImagingVect::DrawInsertingEllipse(bool Erase) { InsertingBox(Erase, bkEllipse); }

void TImagingVect::DrawInsertingRuler() { ShowBand(bkRuler, {{fBandX0, fBandY0}, {fVMoveX, fVMoveY}}); }

// Only the pointer's position is stored in the band; DrawTemplateBand takes the points already
// placed from the object itself.
void TImagingVect::DrawInsertingAngle() {
  if (!Live(fInsertingAngleObject)) return;
  ShowBand(bkAngle, {{fVMoveX, fVMoveY}});
}

// ---- geometry of placed objects ----------------------------------------------------------------

TIERect TImagingVect::AngleBox(const TIEPoint (&P)[3]) {
  // The larger distance of the vertex to either leg end, whichever side the legs point to.
  const int64_t dx = std::max(std::llabs(int64_t(P[1].x) - P[0].x), std::llabs(int64_t(P[1].x) - P[2].x));
  const int64_t dy = std::max(std::llabs(int64_t(P[1].y) - P[0].y), std::llabs(int64_t(P[1].y) - P[2].y));
  // The box is symmetric about the vertex. A vertex at (50,50) with leg ends (80,40) and (60,90)
  // has distances 30 and 40, giving (20,10)-(80,90).
  return {Sat(P[1].x - dx), Sat(P[1].y - dy), Sat(P[1].x + dx), Sat(P[1].y + dy)};
}

// Settles whether the drawn polyline becomes closed. Nothing happens unless both the polyline in
// progress and the given object still exist.
void TImagingVect::FinishPolyline(int32_t hobj) {
  if (!Live(fInsertingPolylineObject) || !Live(hobj)) return;
  TIEVObject& o = fObjects->GetObj(hobj);
  switch (PolylineClosingMode) {
    case iecmAlways: o.PolyClosed = true; break;
    case iecmOnNearFinish:
      if (o.PolyPointsCount() > 1) {
        const TIEPoint a = TIEVectObjects::PolylineVertex(o, 0);
        const TIEPoint b = TIEVectObjects::PolylineVertex(o, o.PolyPointsCount() - 1);
        // The ends are compared in window pixels, so the tolerance feels the same at every zoom.
        const TIEPoint wa = fPainter->MapPoint(a.x, a.y, o.Layer, true, 1);
        const TIEPoint wb = fPainter->MapPoint(b.x, b.y, o.Layer, true, 1);
        // Up to 4 pixels on each axis count as near: a first point at (100,100) and a last one at
        // (104,96) close the line, while (105,100) does not.
        if (std::llabs(int64_t(wa.x) - wb.x) <= 4 && std::llabs(int64_t(wa.y) - wb.y) < 5) o.PolyClosed = true;
      }
      break;
    default: break;
  }
}

// ---- selection -----------------------------------------------------------------------------

void TImagingVect::DeselectAllByUser(int32_t Except) {
  for (int32_t i = 0; i < fObjects->SelObjectsCount(); ++i) {
    const int32_t h = fObjects->GetSelObjects(i);
    if (h != Except) DoUserDeselectObject(h);
  }
  fObjects->UnSelAllObjects();
}

// Searches in bitmap coordinates, within the visible part of the layer under the pointer. Callers
// read a negative handle as no hit and use Distance to tell a direct hit from a near one.
int32_t TImagingVect::NearestObject(int32_t X, int32_t Y, bool OnlySelectable, double& Distance) {
  Distance = 0;
  if (fObjects->ObjectsCount() == 0) return IEV_ALL;
  int32_t layer = TImagingView::FindLayerAt(X, Y);
  if (layer < 0) layer = 0;
  const int32_t l = ObjLayerArg(fPainter->ObjAnchorToLayers ? layer : -1);
  const TIERect v = fMapper.VisibleArea(l);
  TIERect area{fMapper.XScr2Bmp(v.Left, l), fMapper.YScr2Bmp(v.Top, l), fMapper.XScr2Bmp(v.Right + 1, l),
               fMapper.YScr2Bmp(v.Bottom + 1, l)};
  // A bound that comes out as 0 is taken as no limit on that side.
  if (area.Right == 0) area.Right = INT32_MAX;
  if (area.Bottom == 0) area.Bottom = INT32_MAX;
  // The limit is set in pixels and searched in bitmap units: 10 pixels at zoom 200 become 5 units.
  // A negative setting or a zoom that is not positive passes -1.
  const double maxd = MaxSelectionDistance() >= 0 && Zoom() > 0 ? MaxSelectionDistance() * 100.0 / Zoom() : -1;
  return fObjects->FindNearestObject(fMapper.XScr2Bmp(X, l), fMapper.YScr2Bmp(Y, l), OnlySelectable, Distance, area,
                                     maxd, fPainter->ObjAnchorToLayers ? layer : -1);
}

// Serves both the press and the release; FromPress tells them apart. A hit on nothing clears the
// selection unless Shift is held.
void TImagingVect::SelectAtPoint(TShiftState Shift, int32_t X, int32_t Y, bool FromPress) {
  double d = 0;
  const int32_t h = NearestObject(X, Y, true, d);
  if (h < 0) {
    if (!(Shift & ssShift)) DeselectAllByUser(-1);
    Update();
    return;
  }
  const bool selected = fObjects->IsSelObject(h);
  // Pressing on an object that is already selected leaves the selection alone, so that several
  // objects can be dragged together. The flag lets Release carry out the click later if the
  // pointer has not moved.
  if (selected && SelectOnMouseDown && FromPress) {
    fSelectOnMouseDown_WasSelected = true;
    return;
  }
  fSelectOnMouseDown_WasSelected = false;
  if (!selected) {
    if (!(Shift & ssShift)) DeselectAllByUser(-1);
    fObjects->AddSelObject(h);
    DoUserSelectObject(h);
  } else if (Shift & ssShift) {
    // The notice goes out while the object is still selected, in the same order as in
    // DeselectAllByUser.
    DoUserDeselectObject(h);
    fObjects->UnSelObject(h);
  } else {
    // A plain click on one of several selected objects narrows the selection to it. It is added
    // again because the call clears it too, and no select notice is sent since it was selected
    // before.
    DeselectAllByUser(h);
    fObjects->AddSelObject(h);
  }
  Update();
}

// ---- press ----------------------------------------------------------------------------------

void TImagingVect::PlaceAnglePoint(TShiftState Shift, int32_t X, int32_t Y) {
  if (fInserting == iekANGLE && Live(fInsertingAngleObject)) {
    TIEVObject& o = fObjects->GetObj(fInsertingAngleObject);
    int32_t bx = ToBmpX(X, o.Layer), by = ToBmpY(Y, o.Layer);
    // The x of the second point tells the second press from the third, so it must stay at the
    // unset mark until the vertex is placed.
    if (o.AnglePoints[1].x == IEVUnsetPoint) {
      if (ConstrainKey(Shift)) {
        SnapTo45Degrees(o.AnglePoints[0].x, o.AnglePoints[0].y, bx, by);
        const TIEPoint w = fPainter->MapPoint(bx, by, o.Layer, true, 1);
        // The band's start moves to the snapped vertex, because MouseMove snaps the second leg
        // around that point and not around the raw press.
        fBandX0 = w.x, fBandY0 = w.y;
      }
      o.AnglePoints[1] = {bx, by};
    } else {
      if (ConstrainKey(Shift)) SnapTo45Degrees(o.AnglePoints[1].x, o.AnglePoints[1].y, bx, by);
      // The third point completes the angle, so its box can now be computed from real points. The
      // template receives the same box.
      o.AnglePoints[2] = {bx, by};
      const TIERect b = AngleBox(o.AnglePoints);
      o.x1 = b.Left, o.y1 = b.Top, o.x2 = b.Right, o.y2 = b.Bottom;
      TIEVObject& t = fObjects->Template();
      t.x1 = b.Left, t.y1 = b.Top, t.x2 = b.Right, t.y2 = b.Bottom;
      EraseBand();
      fObjects->AddSelObject(fObjects->HeapCount() - 1);
      DoVectorialChanged();
      DoNewObject(fObjects->HeapCount() - 1);
      fInserting = iekNONE;
    }
    Update();
    return;
  }
  fVectorialChanged = true;
  fInserting = iekANGLE;
  TIEVObject& t = fObjects->Template();
  t.Kind = iekANGLE;
  t.AnglePoints[0] = {ToBmpX(X, t.Layer), ToBmpY(Y, t.Layer)};
  t.AnglePoints[1] = t.AnglePoints[2] = {IEVUnsetPoint, IEVUnsetPoint};
  // The left and top lie far beyond the right and bottom, so the box is empty until the angle is
  // complete.
  t.x1 = t.y1 = 1000000;
  t.x2 = t.y2 = -1000000;
  fInsertingAngleObject = fObjects->AddObjectFromRecord(t);
  // The added record keeps the box as given: angles are boxed when their third point lands.
  TIEVObject& o = fObjects->GetObj(fInsertingAngleObject);
  o.x1 = o.y1 = 1000000;
  o.x2 = o.y2 = -1000000;
  fObjects->UnSelAllObjects();
  Update();
}

// The first call adds the polyline and its first point, and later calls add one point each. The
// last point is remembered in window coordinates, as the start for the next segment and for
// snapping.
void TImagingVect::PlacePolylinePoint(TShiftState Shift, bool Double, int32_t X, int32_t Y) {
  if (fInserting == iekPOLYLINE && Live(fInsertingPolylineObject)) {
    TIEVObject& o = fObjects->GetObj(fInsertingPolylineObject);
    if (ConstrainKey(Shift)) {
      // Snapping is done in window pixels around the last placed point, before the conversion to
      // bitmap coordinates.
      SnapTo45Degrees(fInsertingPolylineLastX, fInsertingPolylineLastY, X, Y);
      fBandX0 = fInsertingPolylineLastX, fBandY0 = fInsertingPolylineLastY;
    }
    fObjects->AddPolyLinePoint(fInsertingPolylineObject, ToBmpX(X, o.Layer), ToBmpY(Y, o.Layer));
    fInsertingPolylineLastX = X, fInsertingPolylineLastY = Y;
    // The point of the double click has been added above, so the box copied to the template
    // already takes it into account.
    if (Double && PolylineEndingMode == ieemDoubleClick) {
      EraseBand();
      TIEVObject& t = fObjects->Template();
      t.x1 = o.x1, t.y1 = o.y1, t.x2 = o.x2, t.y2 = o.y2;
      FinishPolyline(fInsertingPolylineObject);
      fObjects->AddSelObject(fInsertingPolylineObject);
      DoVectorialChanged();
      fVectorialChanged = false;
      DoNewObject(fObjects->HeapCount() - 1);
      fInserting = iekNONE;
    }
    Update();
    return;
  }
  fInserting = iekPOLYLINE;
  TIEVObject& t = fObjects->Template();
  // The template may still hold the points of an earlier polyline; without this the new one would
  // start with them.
  t.PolyPoints.clear();
  t.Kind = iekPOLYLINE;
  t.x1 = t.y1 = 1000000;
  t.x2 = t.y2 = -1000000;
  fVectorialChanged = true;
  fInsertingPolylineObject = fObjects->AddObjectFromRecord(t);
  // The layer is read from the added object, so the first point is converted with the same layer
  // as the later ones.
  const int32_t layer = fObjects->GetObj(fInsertingPolylineObject).Layer;
  fObjects->AddPolyLinePoint(fInsertingPolylineObject, ToBmpX(X, layer), ToBmpY(Y, layer));
  fInsertingPolylineLastX = X, fInsertingPolylineLastY = Y;
  fObjects->UnSelAllObjects();
  Update();
}

// Records where the press happened and starts what the active mouse tool calls for. MouseMove and
// Release rely on the press point, the layer and the grip stored here.
void TImagingVect::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TImagingView::MouseDown(Button, Shift, X, Y);
  fDoubleClicking = (Shift & ssDouble) != 0;
  const int32_t under = TImagingView::FindLayerAt(X, Y);
  fMouseDownLayer = under < 0 ? 0 : under;
  int32_t cx = X, cy = Y;
  ClampToShown(fPainter->ObjAnchorToLayers ? fMouseDownLayer : -1, cx, cy);
  fSavedUndo = false;
  if (Button != mbLeft || IsEmpty()) return;
  fButtonDown = true;
  fPressX = X, fPressY = Y;
  fBandX0 = X, fBandY0 = Y;
  // A press in the view ends any text editing first, so the text is back in its object before a
  // tool or a selection touches it.
  if (fTextEditing >= 0) {
    EndTextEditing();
    fTextEditing = -1;
    Update();
  }
  fCurPolylineIntraGrip = -1;
  // A polyline or angle in progress spans several presses, so the change flag and the undo step
  // are set up only when no insertion is running. Release drops that step if nothing was changed.
  if (fInserting == iekNONE) {
    fVectorialChanged = false;
    fSavedUndo = SaveUndoIfAuto();
  }
  int32_t px = X, py = Y;
  struct {
    TIEMouseInteractVtItem Item;
    TIEVObjectKind Kind;
  } const tools[] = {{miPutLine, iekLINE},   {miPutLineLabel, iekLINELABEL}, {miPutRuler, iekRULER},
                     {miPutBox, iekBOX},     {miPutEllipse, iekELLIPSE},     {miPutBitmap, iekBITMAP},
                     {miPutText, iekTEXT},   {miPutMemo, iekMEMO},           {miDragLen, iekLINE},
                     {miPutExtendedObject, iekEXTENDED}};
  bool tool = false;
  // The first active entry wins, so the table's order decides when several tools are on.
  for (const auto& t : tools)
    if (HasVt(t.Item)) {
      fInserting = t.Kind;
      tool = true;
      break;
    }
  if (tool) {
    // nothing more at the press
  } else if (HasVt(miPutAngle)) {
    // The second press of a double click is ignored, so a double click places one point and not
    // two on the same spot.
    if (!fDoubleClicking) PlaceAnglePoint(Shift, X, Y);
  } else if (HasVt(miPutPolyLine)) {
    if (!AllowOutOfBitmapPolylines) px = cx, py = cy;
    PlacePolylinePoint(Shift, fDoubleClicking, px, py);
  } else if (HasVt(miEditPolyline)) {
    if (!AllowOutOfBitmapPolylines) px = cx, py = cy;
    // A vertex takes precedence over the segments that meet in it. Both results are kept for the
    // release, where PolylineVertexRelease removes or inserts a point.
    fCurPolylineGrip = fGrips->FindPolylineVertexGrip(px, py);
    fCurPolylineIntraGrip = fCurPolylineGrip < 0 ? fGrips->FindPolylineSegment(px, py) : -1;
  } else if (HasVt(miObjectSelect)) {
    if (fDoubleClicking) {
      double d = 0;
      const int32_t h = NearestObject(X, Y, true, d);
      if (h >= 0) {
        // The event is sent for a near hit as well, while text editing below needs a distance of
        // 0.
        DoObjectDblClick(h);
        const TIEVObjectKind k = fObjects->GetObj(h).Kind;
        if ((k == iekTEXT || k == iekMEMO) && d == 0) {
          // The earlier state is remembered because the next call clears the selection, and the
          // select notice should go out only for an object that was not selected before.
          const bool was = fObjects->IsSelObject(h);
          DeselectAllByUser(h);
          fObjects->AddSelObject(h);
          if (!was) DoUserSelectObject(h);
          fTextEditing = h;
          StartTextEditing();
          Update();
        }
      }
    } else {
      const int32_t grip = fGrips->HitTestGrips(X, Y, fGripping);
      // Selection is tried when no grip was hit, or when the hit would only move the object and
      // the central grip is off. A press on a resize grip keeps the selection as it is.
      if ((grip < 0 || (fGripping == iegrTranslation && !UseCentralGrip())) && SelectOnMouseDown) {
        SelectAtPoint(Shift, X, Y, true);
        // The selection may have changed, so the grips are tested again. An object selected by
        // this press can then be dragged without a second one.
        fGrips->HitTestGrips(X, Y, fGripping);
      }
      // The box of each selected object is saved before the drag begins to change it.
      if (fGripping != iegrNone)
        for (int32_t i = 0; i < fObjects->SelObjectsCount(); ++i) fGrips->SavePressBox(fObjects->GetSelObjects(i));
    }
    if (const int32_t e = ExtendedAt(X, Y); e >= 0) ExtendedOf(e)->MouseDown(::TMouseButton(Button), Shift, X, Y);
  }
  if (HasVt(miPutPolyLine) && !AllowOutOfBitmapPolylines) px = cx, py = cy;
  // The moving end starts at the press point. Release compares it with the band's start to tell a
  // click from a drag.
  fVMoveX = px, fVMoveY = py;
  // flx and fly hold the part of the drag already applied to the objects, so each drag has to
  // begin with zero.
  flx = fly = 0;
}

// ---- move -------------------------------------------------------------------------------------

void TImagingVect::GripDrag(TShiftState Shift, int32_t X, int32_t Y) {
  DoVectorialChanging();
  fVStable = 1;
  MouseAutoScroll();
  if (ConstrainKey(Shift) && fObjects->SelObjectsCount() > 0) {
    TIEVObject& o = fObjects->GetObj(fObjects->GetSelObjects(0));
    // Snapping goes by the first selected object alone. The end being dragged is turned around the
    // opposite, fixed end, both in the object and for the pointer.
    if (o.Kind == iekLINE || o.Kind == iekRULER || o.Kind == iekLINELABEL) {
      if (fGripping == iegrTopLeft) {
        SnapTo45Degrees(o.x2, o.y2, o.x1, o.y1);
        const TIEPoint w = fPainter->MapPoint(o.x2, o.y2, o.Layer, true, 1);
        SnapTo45Degrees(w.x, w.y, X, Y);
      } else if (fGripping == iegrBottomRight) {
        SnapTo45Degrees(o.x1, o.y1, o.x2, o.y2);
        const TIEPoint w = fPainter->MapPoint(o.x1, o.y1, o.Layer, true, 1);
        SnapTo45Degrees(w.x, w.y, X, Y);
      }
    }
  }
  // The offset is computed from the press point each time, not from the previous move, so that
  // rounding does not add up. At zoom 200, three moves of one pixel give totals 0, 1 and 1, while
  // converting each alone would give 0 every time.
  const int32_t tx = ToBitmapOffset(int64_t(X) - fPressX, Zoom());
  const int32_t ty = ToBitmapOffset(int64_t(Y) - fPressY, ZoomY());
  // Only the part of the total not applied by earlier moves becomes this step.
  int32_t sx = Sat(int64_t(tx) - flx), sy = Sat(int64_t(ty) - fly);
  flx = tx, fly = ty;
  TIERect bounds;
  // The bounds are taken once, before any object moves, so all objects of the selection are judged
  // by the same box.
  fGrips->GetSelectionBounds(bounds, IEBitmap()->Width(), IEBitmap()->Height());
  for (int32_t i = 0; i < fObjects->SelObjectsCount(); ++i) {
    const int32_t h = fObjects->GetSelObjects(i);
    TIEVObject& o = fObjects->GetObj(h);
    // Alt or the object's own setting keeps the proportions. Ctrl is left out here, although it
    // does count for snapping.
    const bool keep = (Shift & ssAlt) || ForceALTkey || o.AspectRatio;
    DoObjectMoveResize(h, int32_t(fGripping), sx, sy);
    if (o.HasStyle(ievsSizeable)) fGrips->ResizeObject(h, fGripping, keep, sx, sy, sx, sy);
    if (o.HasStyle(ievsMoveable) && fGripping == iegrTranslation) {
      // The limits are tested against the bitmap, with right and bottom exclusive. In a bitmap 100
      // wide, a selection whose right edge is at 95 may move by 4 but not by 5.
      const bool inside = int64_t(bounds.Left) + sx >= 0 && int64_t(bounds.Top) + sy >= 0 &&
                          int64_t(bounds.Right) + sx < IEBitmap()->Width() &&
                          int64_t(bounds.Bottom) + sy < IEBitmap()->Height();
      if (inside || AllowOutOfBitmapMoving) fGrips->MoveObject(h, sx, sy);
    }
  }
  Update();
}

// Moves one vertex of the single selected polyline by the same kind of step as GripDrag. The
// caller has checked that the vertex index is not negative; the upper end is checked here because
// the point count may have changed.
void TImagingVect::VertexDrag(int32_t X, int32_t Y) {
  if (fObjects->SelObjectsCount() != 1) return;
  const int32_t h = fObjects->GetSelObjects(0);
  TIEVObject& o = fObjects->GetObj(h);
  if (o.Kind != iekPOLYLINE || fCurPolylineGrip >= o.PolyPointsCount()) return;
  const int32_t tx = ToBitmapOffset(int64_t(X) - fPressX, Zoom());
  const int32_t ty = ToBitmapOffset(int64_t(Y) - fPressY, ZoomY());
  const int32_t sx = Sat(int64_t(tx) - flx), sy = Sat(int64_t(ty) - fly);
  flx = tx, fly = ty;
  std::vector<TIEPoint> pts;
  // The whole list is read, one point is shifted, and the list is written back through
  // SetObjPolylinePoints.
  for (int32_t k = 0; k < o.PolyPointsCount(); ++k) pts.push_back(TIEVectObjects::PolylineVertex(o, k));
  TIEPoint& p = pts[size_t(fCurPolylineGrip)];
  p = {Sat(int64_t(p.x) + sx), Sat(int64_t(p.y) + sy)};
  fVectorialChanged = true;
  fObjects->SetObjPolylinePoints(h, pts);
}

void TImagingVect::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  // The first move after a double click is swallowed, so that it does not start a drag.
  if (fDoubleClicking) {
    fDoubleClicking = false;
    return;
  }
  HideMeasureHint();
  TImagingView::MouseMove(Shift, X, Y);
  // A move event that reports the press position while the button is down is not a drag, and
  // treating it as one would spoil a plain click.
  if (X == fPressX && Y == fPressY && fButtonDown) return;
  // fMovX and fMovY keep the real pointer position, while X and Y are clamped to the visible area
  // next. Tools that may leave the area go back to the real one.
  fMovX = X, fMovY = Y;
  ClampToShown(fPainter->ObjAnchorToLayers ? fMouseDownLayer : -1, X, Y);
  // Both the view's own flag and the reported button state are needed, so a button pressed
  // elsewhere and dragged in does nothing here.
  const bool held = fButtonDown && (Shift & ssLeft) != 0;
  if (held && fInserting != iekNONE) {
    fVStable = 1;
    if (fInserting != iekPOLYLINE) MouseAutoScroll();
    const TIEVObject& t = fObjects->Template();
    const bool sizeable = t.HasStyle(ievsSizeable);
    switch (fInserting) {
      case iekLINE:
      case iekLINELABEL:
        if (!sizeable) break;
        if (HasVt(miDragLen)) {
          // The measuring line may reach beyond the visible area, so it takes the unclamped
          // pointer.
          X = fMovX, Y = fMovY;
          fShowHint = true;
        }
        DrawInsertingLine(true);
        if (ConstrainKey(Shift)) SnapTo45Degrees(fBandX0, fBandY0, X, Y);
        fVMoveX = X, fVMoveY = Y;
        DrawInsertingLine(false);
        break;
      case iekBOX:
      case iekTEXT:
      case iekMEMO:
      case iekEXTENDED:
      case iekELLIPSE:
        if (!sizeable) break;
        InsertingBox(true, fInserting == iekELLIPSE ? bkEllipse : bkBox);
        fVMoveX = X, fVMoveY = Y;
        if ((fInserting == iekBOX || fInserting == iekEXTENDED || fInserting == iekELLIPSE) && ConstrainKey(Shift)) {
          const int64_t dx = int64_t(X) - fBandX0, dy = int64_t(Y) - fBandY0;
          // The longer side sets both, and each direction is kept: a drag of 30 to the right and
          // 12 up becomes 30 right and 30 up.
          const int64_t m = std::max(std::llabs(dx), std::llabs(dy));
          fVMoveX = Sat(fBandX0 + (dx < 0 ? -m : m));
          fVMoveY = Sat(fBandY0 + (dy < 0 ? -m : m));
        }
        InsertingBox(false, fInserting == iekELLIPSE ? bkEllipse : bkBox);
        break;
      case iekBITMAP: {
        if (!sizeable) break;
        DrawInsertingBox(true);
        fVMoveX = X, fVMoveY = Y;
        // The slot may have no bitmap, hence the test below. When proportions are kept, the height
        // follows the width: a bitmap of 200 x 100 dragged 60 wide becomes 30 high, and a drag to
        // the left turns the height upwards.
        TIEBitmap* b = fObjects->SlotBitmap(t.BitmapIdx);
        if (((Shift & ssAlt) || ForceALTkey || t.AspectRatio) && b && b->Width() > 0)
          fVMoveY = Sat(fBandY0 + int64_t(std::trunc(double(b->Height()) / b->Width() * (double(fVMoveX) - fBandX0))));
        DrawInsertingBox(false);
        break;
      }
      case iekRULER:
        if (!sizeable) break;
        if (ConstrainKey(Shift)) SnapTo45Degrees(fBandX0, fBandY0, X, Y);
        fVMoveX = X, fVMoveY = Y;
        // No erase call is needed before this, because ShowBand removes the old band itself.
        DrawInsertingRuler();
        break;
      case iekPOLYLINE:
        // While the button is held each move adds a point, which gives freehand drawing.
        if (Live(fInsertingPolylineObject)) {
          if (AllowOutOfBitmapPolylines) X = fMovX, Y = fMovY;
          const int32_t layer = fObjects->GetObj(fInsertingPolylineObject).Layer;
          fObjects->AddPolyLinePoint(fInsertingPolylineObject, ToBmpX(X, layer), ToBmpY(Y, layer));
          fInsertingPolylineLastX = X, fInsertingPolylineLastY = Y;
          Update();
        }
        break;
      case iekANGLE:
        fVMoveX = X, fVMoveY = Y;
        DrawInsertingAngle();
        break;
      default: break;
    }
    if (!sizeable && fInserting != iekPOLYLINE && fInserting != iekANGLE) {
      // Unsizeable objects are stamped where the pointer is let go.
      fBandX0 = fVMoveX = X;
      // With start and end equal, Release takes its branch for a click and uses the template's own
      // size.
      fBandY0 = fVMoveY = Y;
    }
  } else if (held && fGripping != iegrNone) {
    GripDrag(Shift, X, Y);
  } else if (held && HasVt(miEditPolyline) && fCurPolylineGrip >= 0) {
    VertexDrag(X, Y);
  } else if (held && HasVt(miObjectSelect) && EnableRangeObjectsSelection && fGripping == iegrNone) {
    // The band is erased before the selection and the view are updated and drawn again afterwards,
    // so that it lies on top of the fresh picture.
    DrawInsertingBox(true);
    MouseAutoScroll();
    fVMoveX = X, fVMoveY = Y;
    // Without Shift the selection is rebuilt on each move, so objects that drop out of the
    // shrinking range are released again.
    if (!(Shift & ssShift)) fObjects->UnSelAllObjects();
    const int32_t l = fPainter->ObjAnchorToLayers ? fMouseDownLayer : -1;
    // Both corners use the layer of the press. They are then put in order, since the range may be
    // pulled in any direction.
    int32_t x1 = ToBmpX(fBandX0, l), y1 = ToBmpY(fBandY0, l), x2 = ToBmpX(fVMoveX, l), y2 = ToBmpY(fVMoveY, l);
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    if (fObjects->ObjectsCount() > 0) fObjects->SelectObjectsInRect(IEV_ALL, x1, y1, x2, y2);
    if (OnSelectObject) OnSelectObject(Self());
    Update();
    DrawInsertingBox(false);
  } else if (!held) {
    if (fInserting == iekPOLYLINE && Live(fInsertingPolylineObject)) {
      DrawInsertingLine(true);
      MouseAutoScroll();
      // With the button up, the line from the last placed point follows the real pointer and
      // previews the next segment.
      int32_t mx = fMovX, my = fMovY;
      if (ConstrainKey(Shift)) SnapTo45Degrees(fInsertingPolylineLastX, fInsertingPolylineLastY, mx, my);
      fVMoveX = mx, fVMoveY = my;
      fBandX0 = fInsertingPolylineLastX, fBandY0 = fInsertingPolylineLastY;
      DrawInsertingLine(false);
    } else if (fInserting == iekANGLE && Live(fInsertingAngleObject)) {
      MouseAutoScroll();
      // The start of the band is the last placed point, moved by PlaceAnglePoint if that point was
      // snapped.
      if (ConstrainKey(Shift)) SnapTo45Degrees(fBandX0, fBandY0, X, Y);
      fVMoveX = X, fVMoveY = Y;
      DrawInsertingAngle();
    } else if (OnObjectOver && fObjects->ObjectsCount() > 0) {
      double d = 0;
      const int32_t h = FindObjectAt(fMovX, fMovY, d);
      if (h >= 0) DoObjectOver(h);
    }
    if (HasVt(miEditPolyline)) {
      // The cursor shows what a click would do: with Ctrl a vertex is removed, and on a segment a
      // new vertex is inserted, as in PolylineVertexRelease.
      if (fGrips->FindPolylineVertexGrip(fMovX, fMovY) >= 0) SetTempCursor((Shift & ssCtrl) ? 1792 : 1790, false);
      else if (fGrips->FindPolylineSegment(fMovX, fMovY) >= 0) SetTempCursor(1791, false);
      else RestoreCursor();
    } else if (HasVt(miObjectSelect)) {
      // A local variable takes the result, so hovering does not change the grip of the view.
      TIEVGripping g = iegrNone;
      fGrips->HitTestGrips(fMovX, fMovY, g);
      if (g == iegrNone) RestoreCursor();
      else SetTempCursor(TIEVectGrips::GripCursor(g), false);
    }
  }
  HideMeasureHint();
  ShowMeasureHint(fMovX, fMovY);
  // Enter, leave and move are sent to extended objects only when nothing is being inserted. A near
  // hit counts as none.
  if (fInserting == iekNONE) {
    double d = 0;
    int32_t h = fObjects->ObjectsCount() > 0 ? FindObjectAt(fMovX, fMovY, d) : -1;
    if (h < 0 || d != 0) h = -1;
    if (fMouseOver != h)
      if (TIEExtendedObject* old = ExtendedOf(fMouseOver)) old->MouseLeave();
    if (h != fMouseOver)
      if (TIEExtendedObject* e = ExtendedOf(h)) e->MouseEnter();
    // The old object has been told of the leave before the new one of the enter. The stored handle
    // may outlive its object, which ExtendedOf tolerates.
    fMouseOver = h;
    if (TIEExtendedObject* e = ExtendedOf(h)) e->MouseMove(Shift, fMovX, fMovY);
  }
}

// ---- release ----------------------------------------------------------------------------------

void TImagingVect::PolylineVertexRelease(TShiftState Shift, int32_t X, int32_t Y) {
  if (!HasVt(miEditPolyline) || fObjects->SelObjectsCount() != 1) return;
  const int32_t h = fObjects->GetSelObjects(0);
  TIEVObject& o = fObjects->GetObj(h);
  if (o.Kind != iekPOLYLINE) return;
  if (fCurPolylineGrip >= 0 && (Shift & ssCtrl)) {
    // A change is reported only if the vertex was really removed.
    if (fGrips->RemovePolylineVertex(h, fCurPolylineGrip)) {
      fVectorialChanged = true;
      DoVectorialChanged();
    }
  } else if (fCurPolylineIntraGrip >= 0 && fCurPolylineIntraGrip < o.PolyPointsCount()) {
    std::vector<TIEPoint> pts;
    for (int32_t k = 0; k < o.PolyPointsCount(); ++k) pts.push_back(TIEVectObjects::PolylineVertex(o, k));
    // Segment i runs from point i to the next, so the new point goes in at i + 1: on segment 2 it
    // becomes point 3. For the last index this is the end of the list, which insert accepts.
    pts.insert(pts.begin() + fCurPolylineIntraGrip + 1, TIEPoint{ToBmpX(X, o.Layer), ToBmpY(Y, o.Layer)});
    fObjects->SetObjPolylinePoints(h, pts);
    fVectorialChanged = true;
    DoVectorialChanged();
  }
  fCurPolylineGrip = fCurPolylineIntraGrip = -1;
}

void TImagingVect::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TImagingView::MouseUp(Button, Shift, X, Y);
  fDoubleClicking = (Shift & ssDouble) != 0;
  // The button flag is cleared before the test for an empty view, so it can't stay set when there
  // is no image.
  if (Button == mbLeft) fButtonDown = false;
  if (IsEmpty()) return;
  Release(Button, Shift, X, Y);
  // Release removes the band itself only when it places an object, so this call covers the other
  // ways out, such as range selection.
  EraseBand();
}

// Ends what the press began: places the new object, completes a drag, or carries out a click. The
// undo step, extended objects and the measure hint are handled after that for the other cases too.
void TImagingVect::Release(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  const bool still = X == fPressX && Y == fPressY;
  // Unless polylines end with the button, letting go leaves the polyline in progress for further
  // points.
  const bool placingPoly = fInserting == iekPOLYLINE && PolylineEndingMode != ieemMouseUp;
  const bool main = Button == mbLeft && fInserting != iekANGLE && !placingPoly &&
                    (!(still && HasVt(miUnStampMode)) || HasVt(miObjectSelect) || HasVt(miLineLen) || HasVt(miArea));
  if (main) {
    // Editing can begin at the press, by a double click. The release must then leave the new
    // editor and its state alone.
    if (fTextEditing >= 0) return;
    if (fInserting != iekNONE) {
      EraseBand();
      TIEVObject& t = fObjects->Template();
      const int32_t l = t.Layer;
      if (fInserting == iekPOLYLINE && Live(fInsertingPolylineObject)) {
        const TIEVObject& p = fObjects->GetObj(fInsertingPolylineObject);
        t.x1 = p.x1, t.y1 = p.y1, t.x2 = p.x2, t.y2 = p.y2;
      } else if (fVMoveX == fBandX0 && fVMoveY == fBandY0) {
        // Without a drag the object gets the template's size. A template of 100 x 40 clicked at
        // (200,100) with centring gives (150,80)-(250,120); without centring the click is the top
        // left corner.
        const int64_t w = int64_t(t.x2) - t.x1, h = int64_t(t.y2) - t.y1;
        int64_t bx = ToBmpX(fBandX0, l), by = ToBmpY(fBandY0, l);
        if (CenterNewObjects) bx -= w >> 1, by -= h >> 1;
        t.x1 = Sat(bx), t.y1 = Sat(by), t.x2 = Sat(bx + w), t.y2 = Sat(by + h);
      } else {
        t.x1 = ToBmpX(fBandX0, l), t.y1 = ToBmpY(fBandY0, l);
        t.x2 = ToBmpX(fVMoveX, l), t.y2 = ToBmpY(fVMoveY, l);
      }
      if (fInserting != iekPOLYLINE) t.Kind = fInserting;
      // This tool only measures: the length is reported through the event and no object is added.
      if (HasVt(miDragLen)) {
        HideMeasureHint();
        fShowHint = false;
        if (OnDragLenEnd) OnDragLenEnd(Self(), fLastHintValue);
      } else {
        DoVectorialChanging();
        const TIEVObjectKind kind = fInserting;
        if (kind == iekPOLYLINE) FinishPolyline(fInsertingPolylineObject);
        else fObjects->AddObjectFromRecord(t);
        fObjects->UnSelAllObjects();
        // A newly added object has the highest handle, so the last one is taken as the object just
        // placed.
        const int32_t last = fObjects->HeapCount() - 1;
        if (Live(last)) {  // a polyline may have gone away while it was drawn
          AdoptExtended(last);
          DoNewObject(last);
          fObjects->AddSelObject(last);
          fVectorialChanged = true;
          if (ObjEditOnNewText && (kind == iekTEXT || kind == iekMEMO)) {
            // No change notice is sent on this path; EndTextEditing sends it once the text has
            // been typed.
            fTextEditing = last;
            StartTextEditing();
          } else {
            DoVectorialChanged();
          }
        }
      }
    } else {
      const bool moved = !still;
      if ((fGripping != iegrNone && (moved || fGripping != iegrTranslation)) ||
          !(HasVt(miObjectSelect) || HasVt(miEditPolyline)) || moved) {
        // A resize can pull an edge past the opposite one. The corners are put in order now that
        // the drag is over, so that x1 <= x2 and y1 <= y2 hold for kinds other than lines.
        if (fGripping != iegrNone)
          for (int32_t i = 0; i < fObjects->SelObjectsCount(); ++i) {
            TIEVObject& o = fObjects->GetObj(fObjects->GetSelObjects(i));
            if (IsLineKind(o.Kind)) continue;
            if (o.x1 > o.x2) std::swap(o.x1, o.x2);
            if (o.y1 > o.y2) std::swap(o.y1, o.y2);
          }
        DoVectorialChanged();
      } else if (HasVt(miObjectSelect) && (!SelectOnMouseDown || fSelectOnMouseDown_WasSelected)) {
        // The click selects here if selection at the press is off, or if the press hit an object
        // already selected and left the decision to the release.
        SelectAtPoint(Shift, X, Y, false);
      }
    }
    PolylineVertexRelease(Shift, X, Y);
    Update();
    // Tool and grip are reset only after the vertex handling and the update above.
    fInserting = iekNONE;
    fGripping = iegrNone;
    if (fVStable > 0) {
      // The drag is over, so the state set by MouseMove or GripDrag is cleared and the view is
      // painted once more.
      fVStable = 0;
      Invalidate();
    }
    if (HasVt(miObjectSelect) && fObjects->ObjectsCount() > 0) {
      double d = 0;
      const int32_t h = FindObjectAt(X, Y, d);
      // The click is reported for whatever FindObjectAt returns, without asking for a distance of
      // 0 as ExtendedAt does.
      if (h >= 0) DoObjectClick(h);
    }
  }
  // MouseDown may have saved an undo step in advance. If nothing changed since then, the step
  // would undo nothing, so it is dropped.
  if (!fVectorialChanged) DropUnusedUndo();
  if (const int32_t e = ExtendedAt(X, Y); e >= 0) ExtendedOf(e)->MouseUp(::TMouseButton(Button), Shift, X, Y);
  ShowMeasureHint(X, Y);
}

}  // namespace IEViews
