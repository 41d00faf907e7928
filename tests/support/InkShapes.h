// Ink drawn onto test pages of the object separation: lines, rectangle outlines and slanted
// lines at random, the shapes whose boxes overlap or nest. Ink(x, y) marks one pixel; the
// test and the benchmark share them so that both measure the same pages.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace inkshapes {

// The pixels of the segment from (X1, Y1) to (X2, Y2), both ends included.
template <class TInk>
void Line(TInk&& Ink, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  const int32_t n = std::max({std::abs(X2 - X1), std::abs(Y2 - Y1), 1});
  for (int32_t i = 0; i <= n; ++i)
    Ink(X1 + int32_t(std::lround(double(X2 - X1) * i / n)), Y1 + int32_t(std::lround(double(Y2 - Y1) * i / n)));
}

// The outline of the rectangle with corners (X1, Y1) and (X2, Y2).
template <class TInk>
void Frame(TInk&& Ink, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  Line(Ink, X1, Y1, X2, Y1);
  Line(Ink, X1, Y2, X2, Y2);
  Line(Ink, X1, Y1, X1, Y2);
  Line(Ink, X2, Y1, X2, Y2);
}

// Count lines of MinLength to MinLength + LengthRange - 1 pixels at angles drawn from a
// fixed seed, each starting inside a Width x Height page and clipped to it.
template <class TInk>
void RandomLines(TInk&& Ink, int32_t Width, int32_t Height, int32_t Count, int32_t MinLength, int32_t LengthRange) {
  uint32_t r = 20261217u;
  auto next = [&](int32_t n) {
    r = r * 1103515245u + 12345u;
    return int32_t((r >> 8) % uint32_t(n));
  };
  for (int32_t i = 0; i < Count; ++i) {
    const int32_t x = next(Width), y = next(Height), length = MinLength + next(LengthRange);
    const double a = next(3600) * std::acos(-1.0) / 1800;
    Line(Ink, x, y, std::clamp(x + int32_t(length * std::cos(a)), 0, Width - 1),
         std::clamp(y + int32_t(length * std::sin(a)), 0, Height - 1));
  }
}

}  // namespace inkshapes
