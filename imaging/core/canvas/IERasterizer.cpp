#include "imaging/core/canvas/IERasterizer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace IERaster {

namespace {

constexpr int32_t SubScanlines = 16;

struct TEdge {
  double X0, Y0, Y1, DxDy;
  int32_t Dir;
};

// An edge that the current sample row crosses, and where.
struct TActive {
  double X;
  TEdge E;
};

bool Finite(const TPointF& P) { return std::isfinite(P.X) && std::isfinite(P.Y); }

// Calls Edge(edge) for each edge of the piece that can cross a sample row of the clip
// rows [Top, Bottom): not horizontal, of a finite slope. False for a dropped piece.
template <class F>
bool PieceEdges(const TPointF* C, size_t N, int32_t Top, int32_t Bottom, F&& Edge) {
  if (N < 2 || !std::all_of(C, C + N, Finite)) return false;
  for (size_t i = 0; i < N; ++i) {
    const TPointF& a = C[i];
    const TPointF& b = C[i + 1 < N ? i + 1 : 0];
    if (a.Y == b.Y) continue;
    TEdge e;
    if (a.Y < b.Y) e = {a.X, a.Y, b.Y, (b.X - a.X) / (b.Y - a.Y), 1};
    else e = {b.X, b.Y, a.Y, (a.X - b.X) / (a.Y - b.Y), -1};
    if (!std::isfinite(e.DxDy)) continue;
    // Edges wholly above or below the clip never cross a sample.
    if (e.Y1 <= Top || e.Y0 >= Bottom) continue;
    Edge(e, a, b);
  }
  return true;
}

// Calls Row(y, x0, x1, coverage) for each row of the clip that the shape touches, with
// the coverage of columns x0..x1-1 (absolute columns; coverage indexed from x0).
//
// Each row only touches the edges crossing it: a piece is linked to the first row it
// reaches, its edges are made when the scan gets there (an edge starting further down
// waits in that row's list), enter the active list at their first sample row and leave it
// after their last. Work follows the crossings of edges and sample rows; memory follows
// the edges that cross one row.
template <class F>
void Scan(const TTarget& T, const TShape& S, TFillRule Rule, bool AntiAlias, F&& Row) {
  int32_t cl = std::max(0, T.ClipLeft);
  const int32_t ct = std::max(0, T.ClipTop);
  int32_t cr = std::min(T.Width, T.ClipRight);
  const int32_t cb = std::min(T.Height, T.ClipBottom);
  if (cl >= cr || ct >= cb) return;
  constexpr uint32_t None = UINT32_MAX;
  const size_t pieces = S.Count();
  if (pieces == 0 || pieces >= None) return;
  // Buffers kept per thread: shapes are many and small.
  thread_local TContour scratch;
  thread_local std::vector<uint32_t> head, link;
  thread_local std::vector<std::vector<TEdge>> waiting;
  thread_local std::vector<TEdge> entering[SubScanlines];
  thread_local std::vector<float> acc, delta, cov;
  // The edges crossing the sample row, kept in the order of their crossings: from one
  // sample row to the next that order hardly changes, so re-sorting is a short walk.
  thread_local std::vector<TActive> active, sorted;
  thread_local std::vector<uint32_t> bucket, column;
  // What a huge shape needed is not kept for the small ones that follow.
  struct TRelease {
    ~TRelease() {
      for (auto& v : waiting) std::vector<TEdge>().swap(v);
      for (auto& v : entering) v.clear();
      active.clear();
      if (link.capacity() > 65536) std::vector<uint32_t>().swap(link);
      if (active.capacity() > 65536) {
        std::vector<TActive>().swap(active);
        std::vector<TActive>().swap(sorted);
        std::vector<uint32_t>().swap(column);
      }
    }
  } release;
  const size_t rows = size_t(cb - ct);
  head.assign(rows, None);
  link.assign(pieces, None);
  double ymin = INFINITY, ymax = -INFINITY, xmin = INFINITY, xmax = -INFINITY;
  bool any = false;
  for (size_t i = 0; i < pieces; ++i) {
    size_t n = 0;
    const TPointF* c = S.Piece(i, n, scratch);
    double first = INFINITY;
    PieceEdges(c, n, ct, cb, [&](const TEdge& e, const TPointF& a, const TPointF& b) {
      first = std::min(first, e.Y0);
      ymin = std::min(ymin, e.Y0);
      ymax = std::max(ymax, e.Y1);
      xmin = std::min({xmin, a.X, b.X});
      xmax = std::max({xmax, a.X, b.X});
    });
    if (first == INFINITY) continue;
    any = true;
    const size_t r = size_t(std::max<double>(ct, std::floor(first)) - ct);
    link[i] = head[r];
    head[r] = uint32_t(i);
  }
  if (!any) return;
  const int32_t y0 = int32_t(std::max<double>(ct, std::floor(ymin)));
  const int32_t y1 = int32_t(std::min<double>(cb, std::ceil(ymax)));
  // Only the columns the shape can reach (spans outside them are clamped to them).
  if (!(xmin < cr) || !(xmax >= cl)) return;
  cl = int32_t(std::max<double>(cl, std::floor(xmin)));
  cr = int32_t(std::min<double>(cr, std::floor(xmax) + 1));
  if (cl >= cr) return;
  const int32_t cw = cr - cl;
  if (waiting.size() < rows) waiting.resize(rows);
  active.clear();
  acc.assign(size_t(cw) + 1, 0.0f);
  delta.assign(size_t(cw) + 2, 0.0f);
  cov.assign(size_t(cw), 0.0f);
  const int32_t subs = AntiAlias ? SubScanlines : 1;
  const float w = 1.0f / float(subs);
  double offsets[SubScanlines];
  for (int32_t k = 0; k < subs; ++k) offsets[k] = (k + 0.5) / subs;
  for (int32_t y = y0; y < y1; ++y) {
    const size_t r = size_t(y - ct);
    // The edges whose first sample row lies in this row, by that sample row; an edge
    // starting past the row's last sample waits for the next row.
    auto enter = [&](const TEdge& e) {
      int32_t k = 0;
      while (k < subs && e.Y0 > y + offsets[k]) ++k;
      if (k < subs) entering[k].push_back(e);
      else if (y + 1 < y1) waiting[r + 1].push_back(e);
    };
    for (const TEdge& e : waiting[r]) enter(e);
    std::vector<TEdge>().swap(waiting[r]);
    for (uint32_t i = head[r]; i != None; i = link[i]) {
      size_t n = 0;
      const TPointF* c = S.Piece(i, n, scratch);
      PieceEdges(c, n, ct, cb, [&](const TEdge& e, const TPointF&, const TPointF&) {
        const double f = std::floor(e.Y0);
        if (f <= y) enter(e);
        else if (f < y1) waiting[size_t(int32_t(f) - ct)].push_back(e);
      });
    }
    int32_t minx = cw, maxx = -1;
    for (int32_t k = 0; k < subs; ++k) {
      const double sy = y + offsets[k];
      for (const TEdge& e : entering[k]) active.push_back({0, e});
      entering[k].clear();
      // Where each edge crosses; those ending at or above the sample row leave.
      size_t m = 0;
      for (size_t i = 0; i < active.size(); ++i) {
        const TEdge& e = active[i].E;
        if (e.Y1 <= sy) continue;
        active[m] = active[i];
        active[m].X = e.X0 + (sy - e.Y0) * e.DxDy;
        ++m;
      }
      active.resize(m);
      if (active.size() < 2) continue;
      // Many crossings (a long path folded over the clip): an edge that runs nearly
      // along the row jumps past thousands of others from one sample row to the next, so
      // they are first put in order of their column (linear in crossings and columns);
      // the walk below then only orders crossings sharing a column.
      if (active.size() > 64) {
        // Any order of the columns that follows the crossings' order serves.
        const double base = 1.0 - cl, top = double(cw) + 1;
        auto columnOf = [&](double X) {
          const double c = X + base;
          return uint32_t(c >= 1 ? (c < top ? c : top) : 0);
        };
        bucket.assign(size_t(cw) + 3, 0);
        column.resize(active.size());
        for (size_t i = 0; i < active.size(); ++i) ++bucket[(column[i] = columnOf(active[i].X)) + 1];
        for (size_t i = 1; i < bucket.size(); ++i) bucket[i] += bucket[i - 1];
        sorted.resize(active.size());
        for (size_t i = 0; i < active.size(); ++i) sorted[bucket[column[i]]++] = active[i];
        active.swap(sorted);
      }
      // Equal crossings may come in any order: the spans between them are empty.
      for (size_t i = 1; i < active.size(); ++i) {
        if (!(active[i].X < active[i - 1].X)) continue;
        const TActive c = active[i];
        size_t j = i;
        for (; j > 0 && c.X < active[j - 1].X; --j) active[j] = active[j - 1];
        active[j] = c;
      }
      // One span between two crossings (the common case: convex pieces), else the
      // crossings walked in order by the fill rule.
      auto addSpan = [&](double XA, double XB) {
        double xa = std::max(XA, double(cl)) - cl, xb = std::min(XB, double(cr)) - cl;
        if (AntiAlias) {
          if (!(xb > xa)) return;
          // Both are non-negative here: truncation is the floor.
          const int32_t ia = int32_t(xa), ib = int32_t(xb);
          if (ia == ib) {
            acc[size_t(ia)] += float(xb - xa) * w;
          } else {
            acc[size_t(ia)] += float(ia + 1 - xa) * w;
            delta[size_t(ia) + 1] += w;
            delta[size_t(ib)] -= w;
            acc[size_t(ib)] += float(xb - ib) * w;
          }
          minx = std::min(minx, ia);
          maxx = std::max(maxx, std::min(ib, cw - 1));
        } else {
          // Pixels whose centres lie in [xa, xb) (both within 0 .. cw once the span is
          // not empty).
          if (!(xb > xa)) return;
          const double pa = std::ceil(xa - 0.5), pb = std::ceil(xb - 0.5);
          const int32_t ia = int32_t(std::clamp(pa, 0.0, double(cw))), ib = int32_t(std::clamp(pb, 0.0, double(cw)));
          if (ia >= ib) return;
          delta[size_t(ia)] += 1.0f;
          delta[size_t(ib)] -= 1.0f;
          minx = std::min(minx, ia);
          maxx = std::max(maxx, ib - 1);
        }
      };
      if (active.size() == 2) {
        addSpan(active[0].X, active[1].X);
        continue;
      }
      int32_t winding = 0;
      for (size_t i = 0; i + 1 < active.size(); ++i) {
        winding += Rule == frAlternate ? 1 : active[i].E.Dir;
        const bool inside = Rule == frAlternate ? (winding & 1) != 0 : winding != 0;
        if (inside) addSpan(active[i].X, active[i + 1].X);
      }
    }
    if (maxx < minx) continue;
    float run = 0;
    for (int32_t x = minx; x <= maxx; ++x) {
      run += delta[size_t(x)];
      cov[size_t(x)] = std::min(1.0f, std::max(0.0f, acc[size_t(x)] + run));
    }
    Row(y, cl + minx, cl + maxx + 1, cov.data() + minx);
    std::fill(acc.begin() + minx, acc.begin() + maxx + 2, 0.0f);
    std::fill(delta.begin() + minx, delta.begin() + maxx + 2, 0.0f);
  }
}

bool HatchBit(int32_t Hatch, int32_t X, int32_t Y) {
  const int32_t px = X & 7, py = Y & 7;
  switch (Hatch) {
    case 0: return py == 0;
    case 1: return px == 0;
    case 2: return px == py;
    case 3: return px + py == 7;
    case 4: return px == 0 || py == 0;
    default: return px == py || px + py == 7;
  }
}

inline uint32_t MixRGB(uint32_t Dst, uint32_t ColorRGB, int32_t A) {
  // ColorRGB is $00BBGGRR; the surface holds blue in the low byte.
  const int32_t sr = ColorRGB & 0xFF, sg = (ColorRGB >> 8) & 0xFF, sb = (ColorRGB >> 16) & 0xFF;
  if (A >= 255) return (Dst & 0xFF000000u) | uint32_t(sr << 16) | uint32_t(sg << 8) | uint32_t(sb);
  const int32_t db = Dst & 0xFF, dg = (Dst >> 8) & 0xFF, dr = (Dst >> 16) & 0xFF;
  // v / 255 rounded, exactly, for v up to 255 * 255.
  auto div255 = [](int32_t v) { return (v + 128 + ((v + 128) >> 8)) >> 8; };
  const int32_t b = div255(sb * A + db * (255 - A)), g = div255(sg * A + dg * (255 - A)),
                r = div255(sr * A + dr * (255 - A));
  return (Dst & 0xFF000000u) | uint32_t(r << 16) | uint32_t(g << 8) | uint32_t(b);
}

double SignedArea(const TPointF* C, size_t N) {
  double a = 0;
  for (size_t i = 0; i < N; ++i) {
    const TPointF& p = C[i];
    const TPointF& q = C[(i + 1) % N];
    a += p.X * q.Y - q.X * p.Y;
  }
  return a / 2;
}

// Turns C to the positive direction (the one every stroke piece takes).
void Orient(TContour& C) {
  if (SignedArea(C.data(), C.size()) < 0) std::reverse(C.begin(), C.end());
}

// Vertices for a full turn of an ellipse with these radii: enough that the polygon's
// area is within a thousandth of the ellipse's, bounded.
int32_t TurnVertices(double Rx, double Ry) {
  const double r = std::max(std::fabs(Rx), std::fabs(Ry));
  const double n = std::ceil(2 * std::numbers::pi * r / 2);
  return int32_t(std::clamp(std::isfinite(n) ? n : 4096.0, 96.0, 4096.0));
}

}  // namespace

TTarget WholeSurface(uint32_t* Bits, int32_t Width, int32_t Height) {
  return {Bits, Width, Height, 0, 0, Width, Height};
}

void FillContours(const TTarget& Target, const std::vector<TContour>& Contours, TFillRule Rule, const TPaint& Paint,
                  bool AntiAlias) {
  FillShape(Target, TContourShape(Contours), Rule, Paint, AntiAlias);
}

void FillShape(const TTarget& Target, const TShape& Shape, TFillRule Rule, const TPaint& Paint, bool AntiAlias) {
  if (!Target.Bits || Target.Width <= 0 || Target.Height <= 0) return;
  if (Paint.Hatch < 0 && Paint.Alpha == 0) return;
  if (Paint.Hatch >= 0 && Paint.Alpha == 0 && Paint.BackAlpha == 0) return;
  Scan(Target, Shape, Rule, AntiAlias, [&](int32_t y, int32_t x0, int32_t x1, const float* c) {
    uint32_t* row = Target.Bits + int64_t(y) * Target.Width;
    // The next row's pixels lie a whole surface row further, beyond what the hardware
    // fetches ahead: asking for them now lets their fetch overlap this row's sampling,
    // which for thin shapes is most of the time.
    if (y + 1 < Target.Height) {
      __builtin_prefetch(row + Target.Width + x0, 1);
      __builtin_prefetch(row + Target.Width + (x1 - 1), 1);
    }
    for (int32_t x = x0; x < x1; ++x) {
      const float cv = c[x - x0];
      if (cv <= 0) continue;
      uint32_t color = Paint.Color;
      int32_t alpha = Paint.Alpha;
      if (Paint.Hatch >= 0 && !HatchBit(Paint.Hatch, x, y)) {
        color = Paint.BackColor;
        alpha = Paint.BackAlpha;
      }
      const int32_t a = int32_t(cv * float(alpha) + 0.5f);
      if (a > 0) row[x] = MixRGB(row[x], color, a);
    }
  });
}

std::vector<float> Coverage(const TTarget& Target, const std::vector<TContour>& Contours, TFillRule Rule,
                            bool AntiAlias) {
  return Coverage(Target, TContourShape(Contours), Rule, AntiAlias);
}

bool ShapeBounds(const TShape& Shape, double& Left, double& Top, double& Right, double& Bottom) {
  Left = Top = INFINITY;
  Right = Bottom = -INFINITY;
  TContour scratch;
  for (size_t i = 0, n = Shape.Count(); i < n; ++i) {
    size_t k = 0;
    const TPointF* c = Shape.Piece(i, k, scratch);
    for (size_t j = 0; j < k; ++j) {
      Left = std::min(Left, c[j].X);
      Top = std::min(Top, c[j].Y);
      Right = std::max(Right, c[j].X);
      Bottom = std::max(Bottom, c[j].Y);
    }
  }
  return Left <= Right && Top <= Bottom;
}

std::vector<float> Coverage(const TTarget& Target, const TShape& Shape, TFillRule Rule, bool AntiAlias) {
  const int32_t cl = std::max(0, Target.ClipLeft), ct = std::max(0, Target.ClipTop);
  const int32_t cr = std::min(Target.Width, Target.ClipRight), cb = std::min(Target.Height, Target.ClipBottom);
  if (cl >= cr || ct >= cb) return {};
  std::vector<float> out(size_t(cr - cl) * size_t(cb - ct), 0.0f);
  Scan(Target, Shape, Rule, AntiAlias, [&](int32_t y, int32_t x0, int32_t x1, const float* c) {
    std::copy(c, c + (x1 - x0), out.begin() + (int64_t(y - ct) * (cr - cl) + (x0 - cl)));
  });
  return out;
}

TContour EllipseContour(double Left, double Top, double Width, double Height) {
  TContour c;
  const double rx = std::fabs(Width) / 2, ry = std::fabs(Height) / 2;
  const double cx = Left + Width / 2, cy = Top + Height / 2;
  if (!std::isfinite(rx) || !std::isfinite(ry) || !std::isfinite(cx) || !std::isfinite(cy)) return c;
  // Vertices at most a tenth of a pixel inside the curve, the radii widened so that the
  // polygon's area equals the ellipse's (its centroid is the centre either way).
  const double r = std::max(rx, ry);
  const double step = r > 0.1 ? std::acos(1 - 0.1 / r) : std::numbers::pi;
  const int32_t n = int32_t(std::clamp(std::ceil(std::numbers::pi / step), 16.0, 4096.0));
  const double a = 2 * std::numbers::pi / n, f = std::sqrt(a / std::sin(a));
  c.reserve(size_t(n));
  for (int32_t i = 0; i < n; ++i) {
    const double t = -a * i;
    c.push_back({cx + f * rx * std::cos(t), cy + f * ry * std::sin(t)});
  }
  return c;
}

void AppendArc(TContour& Out, double Left, double Top, double Width, double Height, double StartDeg, double SweepDeg) {
  if (!std::isfinite(StartDeg) || !std::isfinite(SweepDeg)) return;
  const double rx = std::fabs(Width) / 2, ry = std::fabs(Height) / 2;
  const double cx = Left + Width / 2, cy = Top + Height / 2;
  if (!std::isfinite(rx) || !std::isfinite(ry) || !std::isfinite(cx) || !std::isfinite(cy)) return;
  SweepDeg = std::clamp(SweepDeg, -360.0, 360.0);
  StartDeg = std::fmod(StartDeg, 360.0);
  const int32_t n = std::max(2, int32_t(std::ceil(TurnVertices(rx, ry) * std::fabs(SweepDeg) / 360.0)) + 1);
  for (int32_t i = 0; i < n; ++i) {
    const double a = (StartDeg + SweepDeg * i / (n - 1)) * std::numbers::pi / 180;
    // The point of the ellipse seen from the centre under angle a.
    const double t = std::atan2(std::sin(a) * rx, std::cos(a) * ry);
    Out.push_back({cx + rx * std::cos(t), cy + ry * std::sin(t)});
  }
}

TStrokeShape::TStrokeShape(const TContour& Points, bool Closed, const TStroke& Pen) {
  TContour p;
  for (const TPointF& q : Points) {
    if (!Finite(q)) return;
    if (p.empty() || p.back().X != q.X || p.back().Y != q.Y) p.push_back(q);
  }
  if (Closed && p.size() > 1 && p.front().X == p.back().X && p.front().Y == p.back().Y) p.pop_back();
  if (p.size() < 2) return;
  const double width = std::isfinite(Pen.Width) && Pen.Width > 0 ? Pen.Width : 1;
  const double hw = width / 2;
  FHw = hw;
  FJoin = Pen.Join;
  if (FJoin == ljRound) {
    const int32_t k = std::clamp(int32_t(std::ceil(hw * 2)), 8, 256);
    for (int32_t i = 0; i < k; ++i) {
      const double t = 2 * std::numbers::pi * i / k;
      FRound.push_back({std::cos(t), std::sin(t)});
    }
  }
  double pattern = 0;
  for (double d : Pen.Dashes) pattern += d;
  auto solid = [&] {
    FPoints = std::move(p);
    AddRun(0, Closed);
  };
  if (Pen.Dashes.empty() || !(pattern > 0)) {
    solid();
    return;
  }
  // Dashes: the on-pieces of the pattern (in units of the width) along the path.
  double total = 0;
  const size_t segs = Closed ? p.size() : p.size() - 1;
  for (size_t i = 0; i < segs; ++i) total += std::hypot(p[(i + 1) % p.size()].X - p[i].X, p[(i + 1) % p.size()].Y - p[i].Y);
  if (!std::isfinite(total) || (!Pen.HasClip && total / (pattern * width) > 100000)) {
    solid();
    return;
  }
  // One period of the pattern brings back both the dash index and the on/off state.
  const double period = pattern * width * (Pen.Dashes.size() % 2 ? 2 : 1);
  size_t di = 0;
  double left = Pen.Dashes[0] * width;
  bool on = true;
  // The dash being made: FPoints from piece on.
  size_t piece = 0;
  FPoints.push_back(p[0]);
  auto dash = [&] { AddRun(piece, false); };
  auto restart = [&](const TPointF& B) {
    FPoints.resize(piece);
    FPoints.push_back(B);
  };
  // Advances the pattern by Len without drawing; the next piece starts at B.
  auto skip = [&](double Len, const TPointF& B) {
    if (on && FPoints.size() - piece > 1) {
      dash();
      piece = FPoints.size();
    }
    double d = Len >= period ? std::fmod(Len, period) : Len;
    while (d >= left) {
      d -= left;
      on = !on;
      di = (di + 1) % Pen.Dashes.size();
      left = Pen.Dashes[di] * width;
    }
    left -= d;
    restart(B);
  };
  auto walk = [&](TPointF a, const TPointF& b) {
    double len = std::hypot(b.X - a.X, b.Y - a.Y);
    while (len > 0) {
      const double step = std::min(left, len);
      const double t = step / len;
      const TPointF m{a.X + (b.X - a.X) * t, a.Y + (b.Y - a.Y) * t};
      if (on) FPoints.push_back(m);
      a = m;
      len -= step;
      left -= step;
      if (left <= 1e-12) {
        if (on) {
          dash();
          piece = FPoints.size();
        }
        restart(a);
        on = !on;
        di = (di + 1) % Pen.Dashes.size();
        left = Pen.Dashes[di] * width;
      }
    }
  };
  // The clip box grown by what a stroke can reach beyond its centre line (mitres included).
  const double grow = width * 6 + 2;
  const double cl = Pen.ClipLeft - grow, ct = Pen.ClipTop - grow, cr = Pen.ClipRight + grow, cb = Pen.ClipBottom + grow;
  for (size_t i = 0; i < segs; ++i) {
    const TPointF a = p[i];
    const TPointF b = p[(i + 1) % p.size()];
    if (!Pen.HasClip) {
      walk(a, b);
      continue;
    }
    // The part of the segment inside the box (Liang-Barsky).
    const double dx = b.X - a.X, dy = b.Y - a.Y, len = std::hypot(dx, dy);
    double t0 = 0, t1 = 1;
    bool inside = true;
    auto edge = [&](double P, double Q) {
      if (P == 0) {
        if (Q < 0) inside = false;
        return;
      }
      const double r = Q / P;
      if (P < 0) t0 = std::max(t0, r);
      else t1 = std::min(t1, r);
    };
    edge(-dx, a.X - cl);
    edge(dx, cr - a.X);
    edge(-dy, a.Y - ct);
    edge(dy, cb - a.Y);
    if (!inside || t0 >= t1) {
      skip(len, b);
      continue;
    }
    const TPointF pa{a.X + dx * t0, a.Y + dy * t0}, pb{a.X + dx * t1, a.Y + dy * t1};
    if (t0 > 0) skip(len * t0, pa);
    walk(pa, pb);
    if (t1 < 1) skip(len * (1 - t1), b);
  }
  if (on && FPoints.size() - piece > 1) dash();
  else FPoints.resize(piece);
}

void TStrokeShape::AddRun(size_t First, bool Closed) {
  const size_t n = FPoints.size() - First;
  if (n < 2) return;
  const size_t segs = Closed ? n : n - 1, joins = Closed ? n : n - 2;
  FRuns.push_back({First, n, FCount, Closed});
  FCount += segs + joins * (FJoin == ljRound ? 1 : 2);
}

void TStrokeShape::SetTransform(const TMatrix& M, double AddX, double AddY) {
  FM = M;
  FAddX = AddX;
  FAddY = AddY;
  FTransform = true;
}

void TStrokeShape::AddPiece(TContour C) {
  Orient(C);
  FExtra.push_back(std::move(C));
}

const TPointF* TStrokeShape::Piece(size_t I, size_t& N, TContour& Scratch) const {
  Scratch.clear();
  if (I >= FCount) {
    const TContour& c = FExtra[I - FCount];
    Scratch.assign(c.begin(), c.end());
  } else {
    const auto run = std::prev(
        std::upper_bound(FRuns.begin(), FRuns.end(), I, [](size_t V, const TRun& R) { return V < R.FirstPiece; }));
    const TPointF* P = FPoints.data() + run->First;
    const size_t n = run->Count, segs = run->Closed ? n : n - 1;
    const double Hw = FHw;
    auto normal = [&](size_t i) {
      const TPointF& a = P[i];
      const TPointF& b = P[(i + 1) % n];
      const double dx = b.X - a.X, dy = b.Y - a.Y, len = std::hypot(dx, dy);
      return TPointF{-dy / len * Hw, dx / len * Hw};
    };
    size_t local = I - run->FirstPiece;
    if (local < segs) {
      const TPointF& a = P[local];
      const TPointF& b = P[(local + 1) % n];
      const TPointF nn = normal(local);
      Scratch = {{a.X + nn.X, a.Y + nn.Y}, {b.X + nn.X, b.Y + nn.Y}, {b.X - nn.X, b.Y - nn.Y},
                 {a.X - nn.X, a.Y - nn.Y}};
    } else {
      local -= segs;
      const bool round = FJoin == ljRound;
      const size_t j = (run->Closed ? 0 : 1) + (round ? local : local / 2);
      const TPointF& v = P[j];
      if (round) {
        for (const TPointF& cs : FRound) Scratch.push_back({v.X + Hw * cs.X, v.Y + Hw * cs.Y});
      } else {
        const TPointF n0 = normal((j + n - 1) % n), n1 = normal(j);
        const int32_t side = local % 2 ? 1 : -1;
        const TPointF a{v.X + side * n0.X, v.Y + side * n0.Y}, b{v.X + side * n1.X, v.Y + side * n1.Y};
        const double dot = n0.X * n1.X + n0.Y * n1.Y;
        const double denom = Hw * Hw + dot;
        bool miter = FJoin == ljMiter || FJoin == ljMiterClipped;
        TPointF m{};
        if (miter && denom > 1e-12 * Hw * Hw) {
          const double f = Hw * Hw / denom;
          m = {v.X + side * (n0.X + n1.X) * f, v.Y + side * (n0.Y + n1.Y) * f};
          // The miter limit of 10 half-widths; longer miters are bevelled.
          if (std::hypot(m.X - v.X, m.Y - v.Y) > 10 * Hw) miter = false;
        } else {
          miter = false;
        }
        if (miter) Scratch = {v, a, m, b};
        else Scratch = {v, a, b};
      }
    }
    Orient(Scratch);
  }
  if (FTransform)
    for (TPointF& q : Scratch) {
      q = FM.Apply(q);
      q.X += FAddX;
      q.Y += FAddY;
    }
  N = Scratch.size();
  return Scratch.data();
}

TMatrix Multiply(const TMatrix& A, const TMatrix& B) {
  TMatrix r;
  r.M11 = A.M11 * B.M11 + A.M12 * B.M21;
  r.M12 = A.M11 * B.M12 + A.M12 * B.M22;
  r.M21 = A.M21 * B.M11 + A.M22 * B.M21;
  r.M22 = A.M21 * B.M12 + A.M22 * B.M22;
  r.Dx = A.Dx * B.M11 + A.Dy * B.M21 + B.Dx;
  r.Dy = A.Dx * B.M12 + A.Dy * B.M22 + B.Dy;
  return r;
}

}  // namespace IERaster
