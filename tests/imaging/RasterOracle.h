// The fixtures of tests/imaging/raster_oracle.py and their independent readings, and the
// comparison of a decoded bitmap (with its transparency) against a reading.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/mask/IEMask.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace rasteroracle {

// Writes the fixtures of Kind ("ico", "pcx", "bmp") into Dir.
inline bool MakeFixtures(const testsupport::TempDir& Dir, const std::string& Kind) {
  int status = 0;
  const std::string out = imagingtest::RunCommand(testsupport::Python() + " " + testsupport::SourceDir().string() +
                                                      "/tests/imaging/raster_oracle.py " + Kind + " " + Dir.File("") +
                                                      " 2>&1",
                                                  status);
  EXPECT_EQ(status, 0) << out;
  return status == 0;
}

struct TReading {
  int32_t W = 0, H = 0;
  std::string Rgba;  // R, G, B, A per pixel, top row first
};

inline TReading ReadingOf(const testsupport::TempDir& Dir, const std::string& Name) {
  TReading r;
  std::istringstream size(imagingtest::ReadFile(Dir.File(Name + ".size")));
  size >> r.W >> r.H;
  r.Rgba = imagingtest::ReadFile(Dir.File(Name + ".rgba"));
  return r;
}

// The pixels of a W x H picture that differ from the reading, Pixel(x, y) giving the
// picture's R, G, B and A (a pixel transparent in both matches whatever its colour); with
// ColoursWhereOpaque only the colours of pixels the picture shows opaque count (for readers
// that drop the transparency).
template <class F>
int32_t PixelDifferences(int32_t W, int32_t H, const TReading& R, F&& Pixel, bool ColoursWhereOpaque = false) {
  if (W != R.W || H != R.H || R.Rgba.size() != size_t(R.W) * size_t(R.H) * 4) {
    ADD_FAILURE() << "size " << W << "x" << H << " against " << R.W << "x" << R.H;
    return -1;
  }
  int32_t bad = 0;
  for (int32_t y = 0; y < R.H; ++y)
    for (int32_t x = 0; x < R.W; ++x) {
      const std::array<uint8_t, 4> c = Pixel(x, y);
      const auto* w = reinterpret_cast<const uint8_t*>(R.Rgba.data()) + (size_t(y) * size_t(R.W) + size_t(x)) * 4;
      if (ColoursWhereOpaque) {
        if (c[3] == 255 && (c[0] != w[0] || c[1] != w[1] || c[2] != w[2])) ++bad;
        continue;
      }
      if (c[3] == 0 && w[3] == 0) continue;
      if (c[0] != w[0] || c[1] != w[1] || c[2] != w[2] || c[3] != w[3]) {
        if (bad == 0)
          ADD_FAILURE() << "first difference at " << x << "," << y << ": " << int(c[0]) << " " << int(c[1]) << " "
                        << int(c[2]) << " " << int(c[3]) << " against " << int(w[0]) << " " << int(w[1]) << " "
                        << int(w[2]) << " " << int(w[3]);
        ++bad;
      }
    }
  return bad;
}

// The same for a decoded bitmap: alpha is the mask's value, or 255 without a mask.
inline int32_t Differences(TIEBitmap& B, TIEMask* Mask, const TReading& R, bool ColoursWhereOpaque = false) {
  return PixelDifferences(
      B.Width(), B.Height(), R,
      [&](int32_t x, int32_t y) {
        const TRGB c = B.GetPixels(x, y);
        return std::array<uint8_t, 4>{c.r, c.g, c.b, Mask ? uint8_t(Mask->GetPixel(x, y)) : uint8_t(255)};
      },
      ColoursWhereOpaque);
}

}  // namespace rasteroracle
