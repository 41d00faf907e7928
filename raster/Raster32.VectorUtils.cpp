#include "raster/Raster32.VectorUtils.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A * B / C rounded half away from zero, as the 32-bit MulDivRound does, but over 64-bit
// operands so that coordinates near the ends of the integer range cannot overflow.
int64_t MulDivRound64(int64_t a, int64_t b, int64_t c) {
  if (c == 0) return 0;
  const bool negative = ((a < 0) != (b < 0)) != (c < 0);
  const unsigned __int128 p = static_cast<unsigned __int128>(a < 0 ? -a : a) * static_cast<unsigned __int128>(b < 0 ? -b : b);
  const unsigned __int128 d = static_cast<unsigned __int128>(c < 0 ? -c : c);
  unsigned __int128 q = p / d;
  const unsigned __int128 r = p % d;
  if (r >= d - r) ++q;
  const unsigned __int128 limit = static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max());
  if (q > limit) q = limit;
  return negative ? -static_cast<int64_t>(q) : static_cast<int64_t>(q);
}

int32_t Saturate32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

uint32_t OutCode(int64_t x, int64_t y, int64_t minX, int64_t minY, int64_t maxX, int64_t maxY) {
  uint32_t c = 0;
  if (x < minX) c |= 1;
  if (x > maxX) c |= 2;
  if (y < minY) c |= 4;
  if (y > maxY) c |= 8;
  return c;
}

uint32_t XBits(int64_t x, int64_t minX, int64_t maxX) { return (x < minX ? 1u : 0u) | (x > maxX ? 2u : 0u); }

// A point count from a double, kept between Min and MaxCurvePoints (NaN gives Min).
int32_t BoundedCount(double n, int32_t min) {
  if (!(n >= min)) return min;
  if (n > MaxCurvePoints) return MaxCurvePoints;
  return static_cast<int32_t>(n);
}

}  // namespace

bool ClipLineToRect(int32_t& X1, int32_t& Y1, int32_t& X2, int32_t& Y2, int32_t MinX, int32_t MinY, int32_t MaxX,
                    int32_t MaxY) {
  int64_t x1 = X1, y1 = Y1, x2 = X2, y2 = Y2;
  uint32_t c1 = OutCode(x1, y1, MinX, MinY, MaxX, MaxY);
  uint32_t c2 = OutCode(x2, y2, MinX, MinY, MaxX, MaxY);
  if ((c1 & c2) == 0 && (c1 | c2) != 0) {
    if (c1 & 12) {
      const int64_t v = c1 < 8 ? MinY : MaxY;
      if (y2 != y1) x1 += MulDivRound64(v - y1, x2 - x1, y2 - y1);
      y1 = v;
      c1 = XBits(x1, MinX, MaxX);
    }
    if (c2 & 12) {
      const int64_t v = c2 < 8 ? MinY : MaxY;
      if (y2 != y1) x2 += MulDivRound64(v - y2, x2 - x1, y2 - y1);
      y2 = v;
      c2 = XBits(x2, MinX, MaxX);
    }
    if ((c1 & c2) == 0 && (c1 | c2) != 0) {
      if (c1 != 0) {
        const int64_t v = c1 == 1 ? MinX : MaxX;
        if (x2 != x1) y1 += MulDivRound64(v - x1, y2 - y1, x2 - x1);
        x1 = v;
        c1 = 0;
      }
      if (c2 != 0) {
        const int64_t v = c2 == 1 ? MinX : MaxX;
        if (x2 != x1) y2 += MulDivRound64(v - x2, y2 - y1, x2 - x1);
        x2 = v;
        c2 = 0;
      }
    }
  }
  X1 = Saturate32(x1);
  Y1 = Saturate32(y1);
  X2 = Saturate32(x2);
  Y2 = Saturate32(y2);
  return (c1 | c2) == 0;
}

TArrayOfFloatPoint ArcPoints(const TFloatPoint& P, float StartAngle, float EndAngle, float Radius) {
  const double sweep = static_cast<double>(EndAngle) - StartAngle;
  const double measure = std::fabs(static_cast<double>(Radius)) * sweep * sweep;
  int32_t steps = 6;
  if (measure >= 36) steps = BoundedCount(std::nearbyint(std::sqrt(measure)), 6);
  return ArcPoints(P, StartAngle, EndAngle, Radius, steps);
}

TArrayOfFloatPoint ArcPoints(const TFloatPoint& P, float StartAngle, float EndAngle, float Radius, int32_t Steps) {
  TArrayOfFloatPoint result;
  if (Steps < 1) return result;
  Steps = std::min(Steps, MaxCurvePoints);
  result.resize(static_cast<size_t>(Steps));
  float c = std::cos(StartAngle) * Radius, s = std::sin(StartAngle) * Radius;
  result[0] = {P.X + c, P.Y + s};
  if (Steps == 1) return result;
  const float step = (EndAngle - StartAngle) / static_cast<float>(Steps - 1);
  const float dc = std::cos(step), ds = std::sin(step);
  for (int32_t i = 1; i < Steps; ++i) {
    const float nc = c * dc - s * ds;
    s = c * ds + s * dc;
    c = nc;
    result[static_cast<size_t>(i)] = {P.X + c, P.Y + s};
  }
  return result;
}

TArrayOfFloatPoint CirclePoints(const TFloatPoint& P, float Radius, int32_t Steps) {
  if (Steps < 1) {
    const float r = std::fabs(Radius);
    Steps = BoundedCount(std::trunc(M_PI / std::acos(r / (r + 0.125f))), 1);
  }
  Steps = std::min(Steps, MaxCurvePoints);
  TArrayOfFloatPoint result(static_cast<size_t>(Steps));
  const float step = static_cast<float>(2 * M_PI) / static_cast<float>(Steps);
  const float dc = std::cos(step), ds = std::sin(step);
  float c = Radius, s = 0;
  for (int32_t i = 0; i < Steps; ++i) {
    result[static_cast<size_t>(i)] = {P.X + c, P.Y + s};
    const float nc = c * dc - s * ds;
    s = c * ds + s * dc;
    c = nc;
  }
  return result;
}

TArrayOfFloatPoint EllipsePoints(const TFloatPoint& P, const TFloatPoint& R, int32_t Steps) {
  TArrayOfFloatPoint result;
  if (Steps < 1) return result;
  Steps = std::min(Steps, MaxCurvePoints);
  result.resize(static_cast<size_t>(Steps));
  const float step = static_cast<float>(2 * M_PI) / static_cast<float>(Steps);
  const float dc = std::cos(step), ds = std::sin(step);
  float c = 1, s = 0;
  for (int32_t i = 0; i < Steps; ++i) {
    result[static_cast<size_t>(i)] = {P.X + R.X * c, P.Y + R.Y * s};
    const float nc = c * dc - s * ds;
    s = c * ds + s * dc;
    c = nc;
  }
  return result;
}

TArrayOfFloatPoint EdgeNormals(const TArrayOfFloatPoint& Points) {
  const size_t n = Points.size();
  TArrayOfFloatPoint result(n);
  for (size_t i = 0; i < n; ++i) {
    const size_t j = i + 1 < n ? i + 1 : 0;
    const float dx = Points[j].X - Points[i].X, dy = Points[j].Y - Points[i].Y;
    const float l = std::hypot(dx, dy);
    result[i] = l > 0.0001f ? TFloatPoint{dy / l, -dx / l} : TFloatPoint{dy, -dx};
  }
  return result;
}

namespace {

bool IsZero(const TFloatPoint& p) { return p.X == 0 && p.Y == 0; }
TFloatPoint operator*(const TFloatPoint& p, float f) { return {p.X * f, p.Y * f}; }

class TOffsetBuilder {
 public:
  TOffsetBuilder(float Delta, TJoinStyle Style, float MiterLimit) : FDelta(Delta), FStyle(Style) {
    FRMin = 2 / (MiterLimit * MiterLimit);
    if (Style == jsRound) {
      const float d = std::min(3.0f, (1.414f / std::fabs(Delta)) * (1.414f / std::fabs(Delta)));
      FDm = {1 - d / 2, std::sqrt(1 - (1 - d / 2) * (1 - d / 2))};
      FAngleInv = 1 / std::acos(FDm.X);
    }
  }

  void Join(const TFloatPoint& P, const TFloatPoint& A, const TFloatPoint& N) {
    const float cross = A.X * N.Y - N.X * A.Y;
    switch (FStyle) {
      case jsBevel:
        if (cross * FDelta <= 0) return Miter(P, A, N);
        Add(P, A * FDelta);
        Add(P, N * FDelta);
        return;
      case jsRound:
        if (cross * FDelta <= 0) return Miter(P, A, N);
        return Round(P, A, N, cross);
      default:
        return Miter(P, A, N);
    }
  }

  TArrayOfFloatPoint Take() {
    FResult.resize(FCount);
    FResult.shrink_to_fit();
    return std::move(FResult);
  }

 private:
  void Add(const TFloatPoint& P, const TFloatPoint& Offset) {
    if (FCount >= static_cast<size_t>(MaxCurvePoints)) return;
    // The buffer grows by 128 points at a time and is cut to size at the end.
    if (FCount == FResult.size()) FResult.resize(FResult.size() + 128);
    FResult[FCount++] = P + Offset;
  }

  void Miter(const TFloatPoint& P, const TFloatPoint& A, const TFloatPoint& N) {
    const float r = A.X * (A.X + N.X) + A.Y * (A.Y + N.Y);
    if (r < FRMin) {
      Add(P, A * FDelta);
      Add(P, N * FDelta);
    } else {
      Add(P, (A + N) * (FDelta / r));
    }
  }

  void Round(const TFloatPoint& P, const TFloatPoint& A, const TFloatPoint& N, float cross) {
    TFloatPoint dm = FDm;
    dm.Y = cross < 0 ? -std::fabs(dm.Y) : std::fabs(dm.Y);
    const float ex = N.X - A.X, ey = N.Y - A.Y;
    const float t = 1 - (ex * ex + ey * ey) / 2;
    const double arc = std::fabs(M_PI / 2 - t * (1 + t * t * 0.1667)) * FAngleInv;
    const int32_t arcLen = BoundedCount(std::nearbyint(arc), 0);
    TFloatPoint c = A * FDelta;
    Add(P, c);
    for (int32_t i = 1; i < arcLen && FCount < static_cast<size_t>(MaxCurvePoints); ++i) {
      c = {c.X * dm.X - c.Y * dm.Y, c.X * dm.Y + c.Y * dm.X};
      Add(P, c);
    }
    Add(P, N * FDelta);
  }

  float FDelta;
  TJoinStyle FStyle;
  float FRMin = 0;
  TFloatPoint FDm;
  float FAngleInv = 0;
  TArrayOfFloatPoint FResult;
  size_t FCount = 0;
};

}  // namespace

TArrayOfFloatPoint OffsetPolygon(const TArrayOfFloatPoint& Points, float Delta, TJoinStyle JoinStyle, bool Closed,
                                 float MiterLimit) {
  const int64_t n = static_cast<int64_t>(Points.size());
  if (n < 2) return {};
  const TArrayOfFloatPoint normals = EdgeNormals(Points);
  int64_t h = Closed ? n - 1 : n - 2;
  while (h >= 0 && IsZero(normals[static_cast<size_t>(h)])) --h;
  if (h < 0) return {};
  int64_t l = 0;
  while (IsZero(normals[static_cast<size_t>(l)])) ++l;
  TFloatPoint a = Closed ? normals[static_cast<size_t>(h)] : normals[static_cast<size_t>(l)];
  TOffsetBuilder builder(Delta, JoinStyle, MiterLimit);
  for (int64_t i = l; i <= h; ++i) {
    const TFloatPoint& nrm = normals[static_cast<size_t>(i)];
    if (IsZero(nrm)) continue;
    builder.Join(Points[static_cast<size_t>(i)], a, nrm);
    a = nrm;
  }
  if (!Closed) builder.Join(Points[static_cast<size_t>(n - 1)], a, a);
  return builder.Take();
}
