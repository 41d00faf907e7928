/*
 * Places, finds and drags the handles of selected vector objects, and measures selection outlines.
 * Objects keep their coordinates in bitmap pixels, while handles are drawn and hit in window
 * pixels, so Win maps each stored corner before it is drawn or tested. A drag starts with
 * HitTestGrips, which picks the grip; SavePressBox then records the box, and ResizeObject or
 * MoveObject applies the offsets to the object in the store. The polyline helpers work on the one
 * selected polyline and compare against its drawn points. The two free functions at the end share
 * no state with the class.
 */
#include "imaging/view/IEVectGrips.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/canvas/IECanvas.h"
#include "imaging/core/util/IEGeometry.h"
#include "imaging/view/IEVectMath.h"
#include "imaging/view/IEVectObjects.h"
#include "imaging/view/IEVectPainter.h"

namespace {

using IEVectMath::Sat;
using IEVectMath::RoundEven;

// These kinds have handles at their two end points alone; the other two corners and the side
// middles are neither drawn nor tested for them.
bool IsLineKind(TIEVObjectKind K) { return K == iekLINE || K == iekRULER || K == iekLINELABEL; }

}  // namespace

TIEVectGrips::TIEVectGrips(TIEVectObjects& Objects, TIEVectPainter& Painter) : fObjects(Objects), fPainter(Painter) {}

// The range is half open: with size 5 and a grip at 100, 95 to 104 hit and 105 does not. The
// 64-bit sums keep a grip near the int32 limits from overflowing.
bool TIEVectGrips::IsOnGrip(int32_t GX, int32_t GY, int32_t X, int32_t Y) const {
  const int64_t s = ObjGripSize;
  return int64_t(GX) - s <= X && X < int64_t(GX) + s && int64_t(GY) - s <= Y && Y < int64_t(GY) + s;
}

TIEPoint TIEVectGrips::Win(const TIEVObject& O, int32_t x, int32_t y) const {
  return fPainter.MapPoint(x, y, O.Layer, true, 1);
}

void TIEVectGrips::DrawObjectGrips(TIEBitmap* Target, int32_t hobj) {
  TIEVObject& o = fObjects.GetObj(hobj);
  if (!Target || Target->Width() <= 0 || o.HasStyle(ievsHideGrips) || !fPainter.ObjIsVisible(hobj)) return;
  if (!o.HasStyle(ievsSelectable)) return;
  std::vector<TIEPoint> pts;
  if (o.Kind == iekANGLE) {
    // An angle shows handles at its points, not at its box; an x of IEVUnsetPoint marks a point
    // without a position, which must not be mapped.
    for (const TIEPoint& p : o.AnglePoints)
      if (p.x != IEVUnsetPoint) pts.push_back(Win(o, p.x, p.y));
  } else {
    // The sum is taken in 64 bits because two large coordinates can overflow int32. The division
    // truncates: 10 and 15 give 12.
    const int32_t mx = Sat((int64_t(o.x1) + o.x2) / 2), my = Sat((int64_t(o.y1) + o.y2) / 2);
    pts = {Win(o, o.x1, o.y1), Win(o, o.x2, o.y2)};
    if (!IsLineKind(o.Kind))
      for (TIEPoint p : {TIEPoint{o.x2, o.y1}, TIEPoint{o.x1, o.y2}, TIEPoint{o.x1, my}, TIEPoint{o.x2, my},
                         TIEPoint{mx, o.y1}, TIEPoint{mx, o.y2}})
        pts.push_back(Win(o, p.x, p.y));
  }
  TIECanvas c(Target->Canvas(), true, true);
  c.Pen()->SetColor(ObjGripPenColor);
  c.Pen()->SetWidth(1);
  c.Pen()->SetStyle(psSolid);
  c.Pen()->SetMode(pmCopy);
  c.Pen()->SetTransparency(180);
  c.Brush()->SetColor(ObjGripBrushColor);
  c.Brush()->SetStyle(bsSolid);
  c.Brush()->SetTransparency(180);
  const int32_t s = ObjGripSize;
  for (const TIEPoint& p : pts) {
    if (ObjGripShape == iegsBox) c.Rectangle(p.x - s, p.y - s, p.x + s, p.y + s);
    else c.Ellipse(p.x - s, p.y - s, p.x + s, p.y + s);
  }
  if (UseCentralGrip && o.Kind != iekANGLE) {
    const TIEPoint a = Win(o, o.x1, o.y1), b = Win(o, o.x2, o.y2);
    // Either corner may be the left or upper one, since a resize can drag an edge past its
    // opposite, so the corners are ordered before the centre is computed. HitTestGrips repeats
    // this formula; change both together, or the diamond and its hit area drift apart.
    const int32_t l = std::min(a.x, b.x), r = std::max(a.x, b.x), t = std::min(a.y, b.y), bt = std::max(a.y, b.y);
    const int32_t cx = l + (r - l + 1) / 2, cy = t + (bt - t + 1) / 2;
    c.Polygon({{cx, cy - s}, {cx + s, cy}, {cx, cy + s}, {cx - s, cy}});
  }
}

void TIEVectGrips::DrawSelectionGrips(TIEBitmap* Target) {
  for (int32_t i = 0; i < fObjects.SelObjectsCount(); ++i) DrawObjectGrips(Target, fObjects.GetSelObjects(i));
}

// Returns the position in the selection, not the object handle, and the first selected object with
// a usable grip wins. Later tests overwrite earlier ones within an object, so the order of the
// blocks sets the priority of its grips.
int32_t TIEVectGrips::HitTestGrips(int32_t X, int32_t Y, TIEVGripping& Gripping) {
  Gripping = iegrNone;
  TIEVectMapper* m = fPainter.Mapper;
  int32_t under = m ? m->FindLayerAt(X, Y) : 0;
  if (under < 0) under = 0;
  for (int32_t i = 0; i < fObjects.SelObjectsCount(); ++i) {
    const int32_t h = fObjects.GetSelObjects(i);
    TIEVObject& o = fObjects.GetObj(h);
    if (fPainter.ObjAnchorToLayers && o.Layer != under) continue;
    if (!fPainter.ObjIsVisible(h)) continue;
    const int32_t layer = fPainter.ObjAnchorToLayers ? o.Layer : -1;
    // Grips are compared in window pixels, but ObjectDistance and the label box below need the
    // point in bitmap pixels, hence both forms.
    const int32_t bx = m ? m->XScr2Bmp(X, layer) : X, by = m ? m->YScr2Bmp(Y, layer) : Y;
    TIEVGripping g = iegrNone;
    const TIEPoint p1 = Win(o, o.x1, o.y1), p2 = Win(o, o.x2, o.y2);
    if (IsOnGrip(p1.x, p1.y, X, Y)) {
      g = iegrTopLeft;
    } else if (IsOnGrip(p2.x, p2.y, X, Y)) {
      g = iegrBottomRight;
    } else if (!UseCentralGrip) {
      // Without a central grip the object itself is the move handle; a negative distance counts as
      // no hit.
      const double d = fObjects.ObjectDistance(o, bx, by);
      if (d >= 0 && d < MaxMovingDistance) g = iegrTranslation;
    } else {
      const int32_t l = std::min(p1.x, p2.x), r = std::max(p1.x, p2.x), t = std::min(p1.y, p2.y),
                    b = std::max(p1.y, p2.y);
      if (IsOnGrip(l + (r - l + 1) / 2, t + (b - t + 1) / 2, X, Y)) g = iegrTranslation;
    }
    if (!IsLineKind(o.Kind)) {
      const int32_t mx = Sat((int64_t(o.x1) + o.x2) / 2), my = Sat((int64_t(o.y1) + o.y2) / 2);
      const struct {
        int32_t x, y;
        TIEVGripping g;
      } side[] = {{o.x2, o.y1, iegrTopRight}, {o.x1, o.y2, iegrBottomLeft}, {o.x1, my, iegrLeft},
                  {o.x2, my, iegrRight},      {mx, o.y1, iegrUpper},       {mx, o.y2, iegrBottom}};
      // A hit here replaces a corner or move grip found above, so on a box small enough for
      // handles to overlap, these six win over top left and bottom right.
      for (const auto& s : side) {
        const TIEPoint w = Win(o, s.x, s.y);
        if (IsOnGrip(w.x, w.y, X, Y)) {
          g = s.g;
          break;
        }
      }
    }
    if (o.Kind == iekANGLE) {
      TIEVGripping a = iegrNone;
      for (int32_t k = 0; k < 3; ++k) {
        const TIEPoint w = Win(o, o.AnglePoints[k].x, o.AnglePoints[k].y);
        if (o.AnglePoints[k].x != IEVUnsetPoint && IsOnGrip(w.x, w.y, X, Y)) {
          // Needs iegrAngle0 to iegrAngle2 to be consecutive; ResizeObject turns the grip back
          // into an index the same way.
          a = TIEVGripping(iegrAngle0 + k);
          break;
        }
      }
      if (a != iegrNone) g = a;
      else if (g != iegrNone) g = iegrTranslation;
    }
    // The label stands in for the second end point: dragging it changes x2 and y2. An empty label
    // box is ignored.
    if (o.Kind == iekLINELABEL) {
      const TIERect& r = o.DrawnLabelBox;
      if (bx >= r.Left && bx <= r.Right && by >= r.Top && by <= r.Bottom && r.Right > r.Left) g = iegrBottomRight;
    }
    // The order matters: a fixed-size object first degrades to moving, and only then is moving
    // refused. An object allowing neither ends with no grip, and the search goes on to the next
    // selected one.
    if (g != iegrNone && !o.HasStyle(ievsSizeable)) g = iegrTranslation;
    if (g == iegrTranslation && !o.HasStyle(ievsMoveable)) g = iegrNone;
    if (g != iegrNone) {
      Gripping = g;
      return i;
    }
  }
  return IEV_NONE;
}

int32_t TIEVectGrips::FindObjectAt(int32_t X, int32_t Y, double& Distance) {
  TIEVectMapper* m = fPainter.Mapper;
  // Without a mapper, window and bitmap coordinates are taken as the same and the search area is
  // open to the right and downwards.
  if (!m) return fObjects.FindNearestObject(X, Y, false, Distance, {0, 0, INT32_MAX, INT32_MAX}, MaxSelectionDistance);
  int32_t layer = m->FindLayerAt(X, Y);
  if (layer < 0) layer = 0;
  const int32_t l = fPainter.ObjAnchorToLayers ? layer : -1;
  const TIERect v = m->VisibleArea(l);
  TIERect area{m->XScr2Bmp(v.Left, l), m->YScr2Bmp(v.Top, l), m->XScr2Bmp(v.Right + 1, l),
               m->YScr2Bmp(v.Bottom + 1, l)};
  // A right or bottom edge that maps to 0 would leave an empty area, so it is treated as
  // unbounded.
  if (area.Right == 0) area.Right = INT32_MAX;
  if (area.Bottom == 0) area.Bottom = INT32_MAX;
  // The limit is set in window pixels and converted by the horizontal zoom percentage: 10 at zoom
  // 200 becomes 5 bitmap pixels.
  const double maxd = MaxSelectionDistance >= 0 && m->ZoomX() > 0 ? MaxSelectionDistance * 100.0 / m->ZoomX() : -1;
  return fObjects.FindNearestObject(m->XScr2Bmp(X, l), m->YScr2Bmp(Y, l), false, Distance, area, maxd,
                                    fPainter.ObjAnchorToLayers ? layer : -1);
}

// Call this before the first ResizeObject of a drag that keeps the aspect; the proportions come
// from here, not from the current box, so rounding does not build up over the steps.
void TIEVectGrips::SavePressBox(int32_t hobj) {
  TIEVObject& o = fObjects.GetObj(hobj);
  o.lx1 = o.x1, o.ly1 = o.y1, o.lx2 = o.x2, o.ly2 = o.y2;
}

// Offsets are added to the current coordinates, so repeated calls accumulate and each must pass
// only the movement since the last one.
void TIEVectGrips::ResizeObject(int32_t hobj, TIEVGripping Grip, bool KeepAspect, int32_t DX1, int32_t DY1,
                                int32_t DX2, int32_t DY2) {
  TIEVObject& o = fObjects.GetObj(hobj);
  auto add = [](int32_t& c, int32_t d) { c = Sat(int64_t(c) + d); };
  switch (Grip) {
    case iegrTopLeft: add(o.x1, DX1), add(o.y1, DY1); break;
    case iegrBottomRight: add(o.x2, DX2), add(o.y2, DY2); break;
    case iegrTopRight: add(o.x2, DX2), add(o.y1, DY1); break;
    case iegrBottomLeft: add(o.x1, DX1), add(o.y2, DY2); break;
    case iegrLeft: add(o.x1, DX1); break;
    case iegrRight: add(o.x2, DX2); break;
    case iegrUpper: add(o.y1, DY1); break;
    case iegrBottom: add(o.y2, DY2); break;
    case iegrAngle0:
    case iegrAngle1:
    case iegrAngle2: {
      TIEPoint& p = o.AnglePoints[Grip - iegrAngle0];
      add(p.x, DX1), add(p.y, DY1);
      // Angle points move freely: the aspect rule and the box are left alone.
      return;
    }
    default: return;
  }
  if (!KeepAspect) return;
  // The differences keep their sign, so a box with swapped corners stays swapped in the same way.
  const double lw = double(o.lx2) - o.lx1, lh = double(o.ly2) - o.ly1;
  if (Grip == iegrUpper || Grip == iegrBottom) {
    // Upper and bottom grips let the height decide the width. A 100 x 50 press box pulled to
    // height 80 gives 80 * 100 / 50 = 160. A zero size leaves the plain drag result in place.
    const double prod = (double(o.y2) - o.y1) * lw;
    if (lh == 0 || prod == 0) return;
    const double nw = prod / lh;
    if (Grip == iegrUpper) o.x1 = RoundEven(o.x2 - nw);
    else o.x2 = RoundEven(o.x1 + nw);
  } else {
    // For the other grips the width decides, so a corner's own vertical offset is overwritten. The
    // 100 x 50 box pulled to width 200 gets height 100, with the edge opposite the grip held
    // still.
    const double prod = (double(o.x2) - o.x1) * lh;
    if (lw == 0 || prod == 0) return;
    const double nh = prod / lw;
    if (Grip == iegrTopLeft || Grip == iegrTopRight) o.y1 = RoundEven(o.y2 - nh);
    else o.y2 = RoundEven(o.y1 + nh);
  }
}

// Polyline vertices need no change because they are stretched from their base box onto the object
// box; angle points are absolute and must move along.
void TIEVectGrips::MoveObject(int32_t hobj, int32_t DX, int32_t DY) {
  TIEVObject& o = fObjects.GetObj(hobj);
  o.x1 = Sat(int64_t(o.x1) + DX), o.x2 = Sat(int64_t(o.x2) + DX);
  o.y1 = Sat(int64_t(o.y1) + DY), o.y2 = Sat(int64_t(o.y2) + DY);
  if (o.Kind == iekANGLE)
    for (TIEPoint& p : o.AnglePoints)
      if (p.x != IEVUnsetPoint) p = {Sat(int64_t(p.x) + DX), Sat(int64_t(p.y) + DY)};
}

void TIEVectGrips::GetSelectionBounds(TIERect& Rect, int32_t Width, int32_t Height) {
  // The inverted start lets the first box replace it, and stays as the result when nothing is
  // selected. Edges beyond the image do not pull it in: with Width 800, a box from 900 to 950
  // gives Left 800 and Right 950.
  Rect = {Width, Height, 0, 0};
  for (int32_t i = 0; i < fObjects.SelObjectsCount(); ++i) {
    const TIEVObject& o = fObjects.GetObj(fObjects.GetSelObjects(i));
    Rect.Left = std::min({Rect.Left, o.x1, o.x2});
    Rect.Top = std::min({Rect.Top, o.y1, o.y2});
    Rect.Right = std::max({Rect.Right, o.x1, o.x2});
    Rect.Bottom = std::max({Rect.Bottom, o.y1, o.y2});
  }
}

int32_t TIEVectGrips::FindPolylineVertexGrip(int32_t X, int32_t Y) {
  if (fObjects.SelObjectsCount() != 1) return -1;
  const TIEVObject& o = fObjects.GetObj(fObjects.GetSelObjects(0));
  if (o.Kind != iekPOLYLINE) return -1;
  for (size_t i = 0; i < o.DrawnPoints.size(); ++i)
    if (std::llabs(int64_t(X) - o.DrawnPoints[i].x) <= 3 && std::llabs(int64_t(Y) - o.DrawnPoints[i].y) <= 3)
      return int32_t(i);
  return -1;
}

// Returns the index of the segment's first vertex. In a closed polyline of 4 points, 3 means the
// closing segment from the last point to the first.
int32_t TIEVectGrips::FindPolylineSegment(int32_t X, int32_t Y) {
  if (fObjects.SelObjectsCount() != 1) return -1;
  const TIEVObject& o = fObjects.GetObj(fObjects.GetSelObjects(0));
  if (o.Kind != iekPOLYLINE) return -1;
  const std::vector<TIEPoint>& d = o.DrawnPoints;
  const size_t n = d.size();
  for (size_t i = 0; i + 1 < n; ++i)
    if (PointToSegmentDistance(X, Y, d[i].x, d[i].y, d[i + 1].x, d[i + 1].y) < 1.5) return int32_t(i);
  if (o.PolyClosed && n > 1 && PointToSegmentDistance(X, Y, d[n - 1].x, d[n - 1].y, d[0].x, d[0].y) < 1.5)
    return int32_t(n - 1);
  return -1;
}

// The remaining vertices are passed to SetObjPolylinePoints as a new list. Indices above i drop by
// one, so an index found earlier must be looked up again.
bool TIEVectGrips::RemovePolylineVertex(int32_t hobj, int32_t i) {
  TIEVObject& o = fObjects.GetObj(hobj);
  if (o.Kind != iekPOLYLINE || o.PolyPointsCount() <= 2 || i < 0 || i >= o.PolyPointsCount()) return false;
  std::vector<TIEPoint> pts;
  for (int32_t k = 0; k < o.PolyPointsCount(); ++k)
    if (k != i) pts.push_back(TIEVectObjects::PolylineVertex(o, k));
  fObjects.SetObjPolylinePoints(hobj, pts);
  return true;
}

int32_t TIEVectGrips::GripCursor(TIEVGripping Grip) {
  switch (Grip) {
    case iegrTopLeft:
    case iegrBottomRight: return 1786;
    case iegrTranslation: return 1790;
    case iegrLeft:
    case iegrRight: return 1789;
    case iegrUpper:
    case iegrBottom: return 1787;
    case iegrTopRight:
    case iegrBottomLeft:
    case iegrAngle0:
    case iegrAngle1:
    case iegrAngle2: return 1788;
    default: return 0;  // the view's default cursor
  }
}

void IEMeasureCoefs(TIEUnits Unit, double DpiX, double DpiY, double Scale, double& CoefX, double& CoefY) {
  if (Unit == TIEUnits(0)) {  // pixels
    CoefX = CoefY = Scale;
    return;
  }
  // A zero resolution gives a coefficient of 0, so measures come out as 0 instead of infinite.
  CoefX = DpiX != 0 ? 1 / DpiX : 0;
  CoefY = DpiY != 0 ? 1 / DpiY : 0;
  // Inches per pixel, then the unit's share of an inch.
  static const double perInch[] = {1, 1, 2.54 / 100000, 2.54 / 100, 2.54, 25.4, 25400, 25400000, 1.0 / 12, 1.0 / 36,
                                   1.0 / 63360};
  // A unit past the table is measured in inches. With 254 dpi, factor 2.54 and scale 1, the
  // coefficient is 0.01 per pixel.
  const double f = uint8_t(Unit) < 11 ? perInch[uint8_t(Unit)] : 1;
  CoefX *= f * Scale;
  CoefY *= f * Scale;
}

double SelectionOutlineLength(const TIEPoint* P, int32_t N, bool Drawing, const TIEPoint* Pointer, double CoefX,
                              double CoefY) {
  constexpr int32_t sep = 1048575;
  auto seg = [&](const TIEPoint& A, const TIEPoint& B) {
    const double dx = (double(B.x) - A.x) * CoefX, dy = (double(B.y) - A.y) * CoefY;
    return std::sqrt(dx * dx + dy * dy);
  };
  double len = 0;
  if (!P) N = 0;
  int32_t first = 0;
  if (N >= 2) {
    for (int32_t i = 0; i + 1 < N; ++i) {
      if (P[i].x == sep) continue;
      if (P[i + 1].x == sep) {
        if (first < i) len += seg(P[i], P[first]);
        // Skips the separator at i + 1. For A B C | D E the break at C adds C to A, and first
        // becomes 4, the index of D.
        first = i + 2;
        continue;
      }
      len += seg(P[i], P[i + 1]);
    }
    // No separator follows the last polygon, so it is closed here. A selection of just two points
    // counts as one line, not there and back.
    if (!Drawing && N > 2 && first < N - 1 && P[N - 1].x != sep) len += seg(P[N - 1], P[first]);
  }
  if (Drawing && Pointer && N >= 1 && P[N - 1].x != sep) len += seg(P[N - 1], *Pointer);
  return std::isfinite(len) ? len : 0;
}
