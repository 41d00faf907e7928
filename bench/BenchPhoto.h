// The benchmarks' 24 MP synthetic photo (smooth waves with a little noise) and its binary
// PPM for the peer tools, made once per process.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"

namespace benchphoto {

constexpr int32_t kWidth = 6000, kHeight = 4000;

// The picture for a seed (each benchmark keeps its own, so its figures stay comparable
// with earlier runs).
inline TIEBitmap* MakePhoto(uint32_t Seed) {
  auto* p = new TIEBitmap(kWidth, kHeight, ie24RGB);
  for (int32_t y = 0; y < kHeight; ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(p->ScanLine(y));
    for (int32_t x = 0; x < kWidth; ++x) {
      Seed = Seed * 1664525u + 1013904223u;
      const double s = std::sin(x / 310.0) * std::cos(y / 270.0);
      const int32_t n = int32_t(Seed >> 28);
      row[x] = MakeRGB(uint8_t(std::clamp(int32_t(110 + 90 * s) + n, 0, 255)),
                       uint8_t(std::clamp(int32_t(100 + 70 * std::cos(x / 500.0 + y / 800.0)) + n, 0, 255)),
                       uint8_t(std::clamp(int32_t(90 + 60 * std::sin(y / 400.0)) + n, 0, 255)));
    }
  }
  return p;
}

// Writes a 24-bit bitmap as a binary PPM (red first).
inline void WritePPM(TIEBitmap& Photo, const std::string& Path) {
  FILE* f = std::fopen(Path.c_str(), "wb");
  if (!f) return;
  std::fprintf(f, "P6\n%d %d\n255\n", Photo.Width(), Photo.Height());
  std::vector<uint8_t> line(size_t(Photo.Width()) * 3);
  for (int32_t y = 0; y < Photo.Height(); ++y) {
    const TRGB* p = reinterpret_cast<const TRGB*>(Photo.ScanLine(y));
    for (int32_t x = 0; x < Photo.Width(); ++x) {
      line[size_t(x) * 3] = p[x].r;
      line[size_t(x) * 3 + 1] = p[x].g;
      line[size_t(x) * 3 + 2] = p[x].b;
    }
    std::fwrite(line.data(), 1, line.size(), f);
  }
  std::fclose(f);
}

}  // namespace benchphoto
