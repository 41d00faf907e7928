// Polygon regions for clipping copies: the pixels of a closed polygon under the alternate
// (even-odd) fill rule, a pixel belonging to the region when its centre lies inside.
// Coordinates are whole pixels; the polygon closes from its last point to its first.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace Platform {

struct TRegionPoint {
  int32_t X = 0, Y = 0;
};

class TPolygonRegion {
 public:
  // Fewer than 3 points make an empty region.
  TPolygonRegion(const TRegionPoint* Points, int32_t Count);
  // The half-open runs [first, second) of row Y inside the region, left to right, cut to
  // the columns [X0, X1).
  void Spans(int32_t Y, int32_t X0, int32_t X1, std::vector<std::pair<int32_t, int32_t>>& Out) const;
  bool Contains(int32_t X, int32_t Y) const;
  bool IsEmpty() const { return FPoints.size() < 3; }
  // The rows that can hold pixels: [Top, Bottom).
  int32_t Top() const { return FTop; }
  int32_t Bottom() const { return FBottom; }

 private:
  std::vector<TRegionPoint> FPoints;
  int32_t FTop = 0, FBottom = 0;
};

}  // namespace Platform
