/*
 * Computes the triangle of an arrow head at a line's end, draws it through the canvas, and
 * separately zeroes near-transparent alpha values in an 8-bit plane. DrawArrowHead takes its
 * corners from ArrowHeadPoints, so both agree on the geometry.
 */
#include "imaging/view/IEVectArrows.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/canvas/IECanvas.h"
#include "imaging/view/IEVectMath.h"

namespace {

using IEVectMath::Coord;

}  // namespace

void ArrowHeadPoints(int32_t Length, int32_t Width, TIEShape Shape, TIEPoint P, TIEPoint Q, TIEPoint Out[3]) {
  const double dx = double(Q.x) - P.x, dy = double(Q.y) - P.y;
  // The direction from the end point toward the other end; a line of no length points
  // to the right.
  const double a = (dx == 0 && dy == 0) ? 0 : std::atan2(dy, dx);
  // With P (10,10), Q (110,10), Length 20, Width 10 and iesOUTARROW, the direction is (1,0) and b
  // is (30,10), which gives base ends (30,15) and (30,5) and the tip (10,10).
  const double ux = std::cos(a), uy = std::sin(a);
  const double half = Width * 0.5;
  const TIEPoint b{Coord(P.x + Length * ux), Coord(P.y + Length * uy)};
  const TIEPoint base = Shape == iesINARROW ? P : b, tip = Shape == iesINARROW ? b : P;
  // (-uy, ux) is the direction turned by a quarter, so the base stands square to the line.
  Out[0] = {Coord(base.x - half * uy), Coord(base.y + half * ux)};
  Out[1] = {Coord(base.x + half * uy), Coord(base.y - half * ux)};
  Out[2] = tip;
}

bool DrawArrowHead(TIECanvas* Canvas, TIERect& DrawnBox, int32_t Length, int32_t Width, TIEShape Shape, TIEPoint P,
                   TIEPoint Q) {
  if (Shape != iesINARROW && Shape != iesOUTARROW) return false;
  TIEPoint pts[3];
  ArrowHeadPoints(Length, Width, Shape, P, Q, pts);
  Canvas->Polygon(std::vector<TIEPoint>(pts, pts + 3));
  for (const TIEPoint& p : pts) {
    DrawnBox.Left = std::min(DrawnBox.Left, p.x);
    DrawnBox.Top = std::min(DrawnBox.Top, p.y);
    DrawnBox.Right = std::max(DrawnBox.Right, p.x);
    DrawnBox.Bottom = std::max(DrawnBox.Bottom, p.y);
  }
  return true;
}

void ClearFaintAlpha(TIEBitmap* Alpha, const TIERect& Area) {
  if (!Alpha || Alpha->PixelFormat() != ie8g) return;
  // Clipping may leave l > r or t > b; the loops then do nothing. A value of 7 is cleared, 8
  // stays.
  const int32_t l = std::max(Area.Left, 0), t = std::max(Area.Top, 0);
  const int32_t r = std::min(Area.Right, Alpha->Width() - 1), b = std::min(Area.Bottom, Alpha->Height() - 1);
  for (int32_t y = t; y <= b; ++y) {
    uint8_t* row = Alpha->ScanLine(y);
    for (int32_t x = l; x <= r; ++x)
      if (row[x] <= 7) row[x] = 0;
  }
}

void ClearFaintAlpha(TIEBitmap* Alpha) {
  if (Alpha) ClearFaintAlpha(Alpha, {0, 0, Alpha->Width() - 1, Alpha->Height() - 1});
}
