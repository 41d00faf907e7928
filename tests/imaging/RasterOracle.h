// The fixtures of tests/imaging/raster_oracle.py and their independent readings, and the
// comparison of a decoded bitmap (with its transparency) against a reading.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/mask/IEMask.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace rasteroracle {

// Writes the fixtures of Kind ("ico", "pcx", "bmp") into Dir.
inline bool MakeFixtures(const testsupport::TempDir& Dir, const std::string& Kind) {
  int status = 0;
  const std::string out = imagingtest::RunCommand("/usr/bin/python3 " + testsupport::SourceDir().string() +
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

// The pixels that differ from the reading (a pixel transparent in both matches whatever its
// colour); with ColoursWhereOpaque only the colours of pixels that B shows opaque count (for
// readers that drop the transparency). Alpha is the mask's value, or 255 without a mask.
inline int32_t Differences(TIEBitmap& B, TIEMask* Mask, const TReading& R, bool ColoursWhereOpaque = false) {
  if (B.Width() != R.W || B.Height() != R.H || R.Rgba.size() != size_t(R.W) * size_t(R.H) * 4) {
    ADD_FAILURE() << "size " << B.Width() << "x" << B.Height() << " against " << R.W << "x" << R.H;
    return -1;
  }
  int32_t bad = 0;
  for (int32_t y = 0; y < R.H; ++y)
    for (int32_t x = 0; x < R.W; ++x) {
      const TRGB c = B.GetPixels(x, y);
      const uint8_t a = Mask ? uint8_t(Mask->GetPixel(x, y)) : 255;
      const auto* w = reinterpret_cast<const uint8_t*>(R.Rgba.data()) + (size_t(y) * size_t(R.W) + size_t(x)) * 4;
      if (ColoursWhereOpaque) {
        if (a == 255 && (c.r != w[0] || c.g != w[1] || c.b != w[2])) ++bad;
        continue;
      }
      if (a == 0 && w[3] == 0) continue;
      if (c.r != w[0] || c.g != w[1] || c.b != w[2] || a != w[3]) {
        if (bad == 0)
          ADD_FAILURE() << "first difference at " << x << "," << y << ": " << int(c.r) << " " << int(c.g) << " "
                        << int(c.b) << " " << int(a) << " against " << int(w[0]) << " " << int(w[1]) << " "
                        << int(w[2]) << " " << int(w[3]);
        ++bad;
      }
    }
  return bad;
}

}  // namespace rasteroracle
