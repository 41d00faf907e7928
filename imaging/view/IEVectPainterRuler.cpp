// Rulers (a graduated scale, or a dimension line with its length written at the begin, the
// centre or the end) and angle measures (three points, the value at the vertex and an arc).
#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "imaging/core/canvas/IECanvas.h"
#include "imaging/core/startup/IEDefs.h"
#include "imaging/core/util/IEGeometry.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEUtils.h"
#include "imaging/view/IEVectGrips.h"
#include "imaging/view/IEVectMath.h"
#include "imaging/view/IEVectObjects.h"
#include "imaging/view/IEVectPainter.h"
#include "platform/Canvas.h"
#include "platform/Fonts.h"

namespace {

using IEVectMath::Pi;
using IEVectMath::Coord;
using IEVectMath::Grow;

// The measure font: the object's face and style at Size pixels of em height, turned by
// Escapement tenths of a degree.
PlatformFonts::HFONT MeasureFont(const TIELogFontW& F, int32_t Size, int32_t Escapement) {
  return IEVectCreateFont(F, -std::max(Size, 1), Escapement, PlatformFonts::fqAntialiased);
}

// Text with a clear background, its cell's top-left corner at (X, Y).
void PlainText(TIECanvas* C, int32_t X, int32_t Y, const std::string& Text) {
  C->TextRectEx({-1000000000, -1000000000, 1000000000, 1000000000}, X, Y, Text);
}

// Grows Box by the cell of a text of extent (W, H) drawn at (X, Y) turned by A radians
// (counter-clockwise on the screen).
void GrowTurned(TIERect& Box, double X, double Y, double W, double H, double A) {
  const double c = std::cos(A), s = std::sin(A);
  // Along the text (c, -s), down the cell (s, c).
  const double px[4] = {0, W * c, W * c + H * s, H * s}, py[4] = {0, -W * s, -W * s + H * c, H * c};
  for (int k = 0; k < 4; ++k) Grow(Box, Coord(X + px[k]), Coord(Y + py[k]));
}

}  // namespace

void TIEVectPainter::DrawRuler(TIECanvas* C, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, const TIELogFontW& Font,
                               TIERect& Box, double ZoomX, double ZoomY, TIEVRulerType RulerType, int32_t PenWidth,
                               TColor Color, TIEUnits RulerUnit, double Length) {
  PlatformCanvas::TCanvas* pc = C->GDICanvas();
  C->Pen()->SetMode(pmCopy);
  C->Pen()->SetWidth(float(std::clamp(PenWidth, 1, 1 << 20)));
  C->Pen()->SetStyle(psSolid);
  C->Pen()->SetColor(Color);
  C->Brush()->SetStyle(bsClear);

  // Direction of the ticks, perpendicular to the line.
  double d;
  if (X1 == X2) d = Y2 > Y1 ? -Pi / 2 : Pi / 2;
  else d = AngleBetweenSegments({X1, Y1}, {X2, Y2}, {X1, Y2});
  const bool flip = (X2 > X1 && Y2 > Y1) || (X2 < X1 && Y2 < Y1);
  const double r = flip ? 2 * Pi - d + Pi / 2 : d + Pi / 2;
  const double dx = double(X2) - X1, dy = double(Y2) - Y1;
  const double pixLen = std::trunc(std::hypot(dx, dy));

  double coefX = 0, coefY = 0;
  IEMeasureCoefs(RulerUnit, DpiX, DpiY, ScaleFactor, coefX, coefY);
  if (Length == -1)
    Length = std::sqrt(std::pow(std::abs(dx) * coefX / ZoomX, 2) + std::pow(std::abs(dy) * coefY / ZoomY, 2));
  TIEImagingGlobalSettings& gs = GetIEGlobalSettings();
  std::string text = FloatToStrFmt(std::isfinite(Length) ? Length : 0, ffFixed, FloatPrecision, FloatDigits) + " " +
                     gs.MeasureUnits[std::min<size_t>(RulerUnit, gs.MeasureUnits.size() - 1)];
  if (OnPresentMeasure) OnPresentMeasure(text, Length);

  const double zoom = std::isfinite(ZoomY) ? std::abs(ZoomY) : 0;
  const double fh = std::min(std::abs(double(Font.lfHeight)) * zoom, 1e6);
  int32_t size = RulerType == iertRULER ? std::max(3, int32_t(fh)) : int32_t(fh);
  const PlatformFonts::HFONT oldFont = pc ? pc->Font() : 0;
  const uint32_t oldColor = pc ? pc->FontColor() : 0;
  if (pc) pc->SetFontColor(Color & 0xFFFFFF);
  if (RulerType != iertRULER && size < 8 && pc) {
    // A small quote takes the largest size down to 2 at which its text fits the line.
    for (size = 8; size > 2; --size) {
      pc->SetFont(MeasureFont(Font, size, 0));
      if (C->TextWidth(text) <= pixLen) break;
    }
  }

  C->DrawLine(X1, Y1, X2, Y2);
  Grow(Box, X1, Y1);
  Grow(Box, X2, Y2);

  double cr = std::cos(r), sr = std::sin(r);
  if (RulerType == iertRULER) {
    double crp = std::cos(r + Pi), srp = std::sin(r + Pi);
    if (Y1 == Y2) cr = 0, sr = -1, crp = 0, srp = 1;  // straight up and down
    if (pc) pc->SetFont(MeasureFont(Font, size, 0));
    const double ux = coefX / ZoomX * 10, uy = coefY / ZoomY * 10;  // tenths of the unit per pixel
    if (!(ux > 0) || !(uy > 0) || !std::isfinite(ux) || !std::isfinite(uy)) {
      if (pc) pc->SetFont(oldFont), pc->SetFontColor(oldColor);
      return;
    }
    const int32_t L6 = Coord(6 * ZoomX), L8 = Coord(8 * ZoomX), L12 = Coord(12 * ZoomX);
    const TIERect span{std::min(X1, X2), std::min(Y1, Y2), std::max(X1, X2), std::max(Y1, Y2)};
    // Units far smaller than a pixel would take millions of steps per pixel: the walk
    // takes at most ten steps per pixel of the line.
    const int64_t maxSteps = int64_t(std::min(pixLen, 1e8)) * 10 + 11;
    // The base of step k.
    const double dbx = X1 <= X2 ? -sr / ux : sr / ux, dby = X1 <= X2 ? cr / uy : -cr / uy;
    auto base = [&](int64_t k, double& bx, double& by) {
      const double ax = double(k) / ux, ay = double(k) / uy;
      bx = X1 <= X2 ? -ax * sr : ax * sr;
      by = X1 <= X2 ? ay * cr : -ay * cr;
    };
    // Only the steps whose ticks and labels can reach the target are walked, so a ruler
    // far longer than the target takes no longer than one across it.
    double kLo = 0, kHi = double(maxSteps);
    PlatformFonts::TSurface surf;
    if (pc && PlatformCanvas::GetSurface(pc->Handle(), surf) && surf.Width > 0 && surf.Height > 0) {
      int32_t ox = 0, oy = 0;
      PlatformCanvas::GetViewportOrgEx(pc->Handle(), ox, oy);
      const double m = double(L12) + 4.0 * size + 64;
      auto clamp = [&](double origin, double d, double lo, double hi) {
        if (std::abs(d) < 1e-300) {
          if (origin < lo || origin > hi) kHi = -1;
          return;
        }
        const double a = (lo - origin) / d, b = (hi - origin) / d;
        kLo = std::max(kLo, std::floor(std::min(a, b)) - 1);
        kHi = std::min(kHi, std::ceil(std::max(a, b)) + 1);
      };
      clamp(X1, dbx, -double(ox) - m, double(surf.Width) - ox + m);
      clamp(Y1, dby, -double(oy) - m, double(surf.Height) - oy + m);
    }
    const int64_t kFirst = int64_t(std::max(kLo, 0.0)), kEnd = int64_t(std::min(kHi + 1, double(maxSteps)));
    double prevLen = -1;
    if (kFirst > 0) {
      double bx, by;
      base(kFirst - 1, bx, by);
      prevLen = std::trunc(std::hypot(bx, by));
    }
    for (int64_t k = kFirst; k < kEnd; ++k) {
      if (k > 0 && prevLen >= pixLen) break;
      double bx, by;
      base(k, bx, by);
      prevLen = std::trunc(std::hypot(bx, by));
      const int32_t baseX = Coord(X1 + std::trunc(bx)), baseY = Coord(Y1 + std::trunc(by));
      if (baseX < span.Left || baseX > span.Right || baseY < span.Top || baseY > span.Bottom) continue;
      const int32_t L = k % 10 == 0 ? L12 : k % 5 == 0 ? L8 : L6;
      const TIEPoint S{Coord(X1 + std::trunc(cr * L + bx)), Coord(Y1 + std::trunc(sr * L + by))};
      const TIEPoint E{Coord(X1 + std::trunc(crp * L + bx)), Coord(Y1 + std::trunc(srp * L + by))};
      C->DrawLine(S.x, S.y, E.x, E.y);
      Grow(Box, S.x, S.y);
      Grow(Box, E.x, E.y);
      if (k % 10 == 0) {
        const std::string label = std::to_string(k / 10);
        const TIEPoint ext = C->TextExtent(label);
        const double J = 2.0 * ext.y + 1, K = ext.x / 2;
        int32_t lx, ly;
        if (!flip) {
          lx = Coord(S.x + J * cr + K * sr);
          ly = Coord(S.y + J * sr + K * cr) + 20;
        } else {
          lx = Coord(S.x + J * cr - 2 * K * cr + K * sr);
          ly = Coord(S.y + J * sr - K * cr) + 20;
        }
        PlainText(C, lx, ly, label);
        Grow(Box, lx - 15, ly - 15);
        Grow(Box, Coord(double(lx) + ext.x + 15), Coord(double(ly) + ext.y + 15));
      }
    }
  } else {
    // Bars across both ends.
    const int32_t L9 = Coord(9 * ZoomX);
    for (const TIEPoint& p : {TIEPoint{X1, Y1}, TIEPoint{X2, Y2}}) {
      const TIEPoint a{Coord(p.x + cr * L9), Coord(p.y + sr * L9)}, b{Coord(p.x - cr * L9), Coord(p.y - sr * L9)};
      C->DrawLine(a.x, a.y, b.x, b.y);
      Grow(Box, a.x, a.y);
      Grow(Box, b.x, b.y);
    }
    double q = 2 * Pi - VectorAngle(X1, Y1, X2, Y2);
    bool turned = false;
    if (ObjRulerQuoteHorizon && q > Pi / 2 && q <= 3 * Pi / 2) {
      q -= Pi;
      turned = true;
    }
    if (RulerType == iertQUOTEBEGIN) text = " " + text;
    else if (RulerType == iertQUOTEEND) text = text + " ";
    if (pc) pc->SetFont(MeasureFont(Font, size, Coord(-q * 180 / Pi * 10)));
    const TIEPoint ext = C->TextExtent(text);
    const double cq = std::cos(q), sq = std::sin(q), cx = ext.x, len = pixLen;
    double tx = X1, ty = Y1;
    switch (RulerType) {
      case iertQUOTEBEGIN:
        if (turned) tx = X2, ty = Y2;
        break;
      case iertQUOTECENTER:
        if (!turned) tx = X1 + cq * (len - cx) / 2, ty = Y1 + sq * (len - cx) / 2;
        else tx = X1 - cq * (cx + len) / 2, ty = Y1 - sq * (cx + len) / 2;
        break;
      default:
        tx = (turned ? X2 : X1) + cq * (len - cx);
        ty = (turned ? Y2 : Y1) + sq * (len - cx);
        break;
    }
    // Rounded: the direction's sine and cosine are a hair off 0 and 1 on level lines.
    const int32_t ix = Coord(std::round(tx)), iy = Coord(std::round(ty));
    PlainText(C, ix, iy, text);
    GrowTurned(Box, ix, iy, ext.x, ext.y, -q);
  }
  if (pc) {
    pc->SetFont(oldFont);
    pc->SetFontColor(oldColor);
  }
}

void TIEVectPainter::DrawAngle(TIECanvas* C, const TIEPoint (&Points)[3], int32_t Layer, const TIELogFontW& Font,
                               double Zoom, int32_t Scale, bool ToScreen, TIERect& Box, int32_t PenWidth,
                               TColor Color) {
  PlatformCanvas::TCanvas* pc = C->GDICanvas();
  C->Pen()->SetMode(pmCopy);
  C->Pen()->SetWidth(float(std::clamp(PenWidth, 1, 1 << 20)));
  C->Pen()->SetStyle(psSolid);
  C->Pen()->SetColor(Color);
  C->Brush()->SetStyle(bsClear);
  const double zoom = std::isfinite(Zoom) ? std::abs(Zoom) : 0;
  const int32_t size = std::max(3, int32_t(std::min(std::abs(double(Font.lfHeight)) * zoom, 1e6)));

  // The legs through the placed points, up to the first unset one.
  TIEPoint m[3];
  int32_t n = 0;
  while (n < 3 && Points[n].x != IEVUnsetPoint) {
    m[n] = MapPoint(Points[n].x, Points[n].y, Layer, ToScreen, Scale);
    Grow(Box, m[n].x, m[n].y);
    ++n;
  }
  for (int32_t i = 1; i < n; ++i) C->DrawLine(m[i - 1].x, m[i - 1].y, m[i].x, m[i].y);
  if (n < 3) return;

  // Around the vertex as far as the farther leg reaches on each axis, whichever way the
  // legs point.
  const int64_t bdx = std::max(std::abs(int64_t(m[1].x) - m[0].x), std::abs(int64_t(m[1].x) - m[2].x));
  const int64_t bdy = std::max(std::abs(int64_t(m[1].y) - m[0].y), std::abs(int64_t(m[1].y) - m[2].y));
  Grow(Box, Coord(double(m[1].x) - bdx), Coord(double(m[1].y) - bdy));
  Grow(Box, Coord(double(m[1].x) + bdx), Coord(double(m[1].y) + bdy));

  const double a = VertexAngle(m[0], m[1], m[2]) * 180 / Pi;
  const bool small = ObjAngleShowSmall && a >= 180;
  const double shown = small ? 360 - a : a;
  const std::string text = FloatToStrFmt(shown, ffFixed, FloatPrecision, FloatDigits) + "\xC2\xB0";
  const PlatformFonts::HFONT oldFont = pc ? pc->Font() : 0;
  const uint32_t oldColor = pc ? pc->FontColor() : 0;
  if (pc) {
    pc->SetFont(MeasureFont(Font, size, 0));
    pc->SetFontColor(Color & 0xFFFFFF);
  }
  const TIEPoint ext = C->TextExtent(text);
  PlainText(C, m[1].x, m[1].y, text);
  Grow(Box, m[1].x, m[1].y);
  Grow(Box, Coord(double(m[1].x) + ext.x), Coord(double(m[1].y) + ext.y));
  if (pc) {
    pc->SetFont(oldFont);
    pc->SetFontColor(oldColor);
  }

  const int64_t d2 = int64_t(std::trunc(std::hypot(double(m[2].x) - m[1].x, double(m[2].y) - m[1].y))) / 4;
  const int64_t d0 = int64_t(std::trunc(std::hypot(double(m[0].x) - m[1].x, double(m[0].y) - m[1].y))) / 4;
  const int64_t R = std::min(d0, d2);
  if (R <= 0) return;
  const TIEPoint from = small ? m[2] : m[0], to = small ? m[0] : m[2];
  const int32_t l = Coord(double(m[1].x) - R), t = Coord(double(m[1].y) - R);
  const int32_t rr = Coord(double(m[1].x) + R), b = Coord(double(m[1].y) + R);
  C->Arc(l, t, rr, b, from.x, from.y, to.x, to.y);
  Grow(Box, l, t);
  Grow(Box, rr, b);
}

double TIEVectPainter::GetAngleValue(int32_t hobj) {
  const TIEVObject& o = fObjects.GetObj(hobj);
  for (const TIEPoint& p : o.AnglePoints)
    if (p.x == IEVUnsetPoint) return 0;
  return VertexAngle(o.AnglePoints[0], o.AnglePoints[1], o.AnglePoints[2]) * 180 / Pi;
}

void TIEVectPainter::SetObjAnglePoints(int32_t hobj, const std::vector<TIEPoint>& Points) {
  TIEVObject& o = fObjects.GetObj(hobj);
  if (Points.size() != 3) throw EIEException("Invalid Points array size");
  int32_t x1 = INT32_MAX, y1 = INT32_MAX, x2 = INT32_MIN, y2 = INT32_MIN;
  for (size_t i = 0; i < 3; ++i) {
    o.AnglePoints[i] = Points[i];
    x1 = std::min(x1, Points[i].x), y1 = std::min(y1, Points[i].y);
    x2 = std::max(x2, Points[i].x), y2 = std::max(y2, Points[i].y);
  }
  o.x1 = x1, o.y1 = y1, o.x2 = x2, o.y2 = y2;
  if (hobj != IEV_TEMPLATE && fObjects.OnUpdate) fObjects.OnUpdate();
}
