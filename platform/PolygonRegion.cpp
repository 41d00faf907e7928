#include "platform/PolygonRegion.h"

#include <algorithm>
#include <cmath>

namespace Platform {

TPolygonRegion::TPolygonRegion(const TRegionPoint* Points, int32_t Count) {
  if (!Points || Count < 3) return;
  FPoints.assign(Points, Points + Count);
  int64_t lo = INT32_MAX, hi = INT32_MIN;
  for (const TRegionPoint& p : FPoints) {
    lo = std::min<int64_t>(lo, p.Y);
    hi = std::max<int64_t>(hi, p.Y);
  }
  FTop = int32_t(lo);
  FBottom = int32_t(hi);
}

void TPolygonRegion::Spans(int32_t Y, int32_t X0, int32_t X1, std::vector<std::pair<int32_t, int32_t>>& Out) const {
  Out.clear();
  if (FPoints.size() < 3 || Y < FTop || Y >= FBottom || X0 >= X1) return;
  // Crossings of the row's centre line with the edges; an edge counts from its upper end
  // inclusive to its lower end exclusive, so a vertex between two edges counts once.
  const double yc = double(Y) + 0.5;
  std::vector<double> xs;
  const size_t n = FPoints.size();
  for (size_t i = 0; i < n; ++i) {
    const TRegionPoint& a = FPoints[i];
    const TRegionPoint& b = FPoints[(i + 1) % n];
    if ((double(a.Y) <= yc) == (double(b.Y) <= yc)) continue;
    xs.push_back(double(a.X) + (yc - a.Y) * (double(b.X) - a.X) / (double(b.Y) - a.Y));
  }
  std::sort(xs.begin(), xs.end());
  // Pixel x is inside a pair [l, r) when its centre x + 0.5 is.
  for (size_t i = 0; i + 1 < xs.size(); i += 2) {
    const double l = std::ceil(xs[i] - 0.5), r = std::ceil(xs[i + 1] - 0.5);
    const int32_t a = int32_t(std::clamp<double>(l, X0, X1)), b = int32_t(std::clamp<double>(r, X0, X1));
    if (a < b) Out.emplace_back(a, b);
  }
}

bool TPolygonRegion::Contains(int32_t X, int32_t Y) const {
  if (X == INT32_MAX) return false;
  std::vector<std::pair<int32_t, int32_t>> spans;
  Spans(Y, X, X + 1, spans);
  return !spans.empty();
}

}  // namespace Platform
