// The render operations against an independent numpy implementation (every source and
// destination pair on each channel), and the cases their definitions pin.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "imaging/core/bitmap/IERenderOps.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ie_render_ops_test {

// Runs the pixel blend for operations 0 to 44 over all 65536 source and destination pairs, writes
// the results to a binary file and has a numpy script recompute them. The file has no header, so
// operation order, pair order and the blue, green, red byte order must match the script. The
// second test pins single results, including rows and operation numbers outside the usual range.
TEST(IERenderOps, AllOperationsAgainstNumpy) {
  std::vector<uint8_t> out;
  out.reserve(45 * 65536 * 3);
  for (int op = 0; op <= 44; ++op)
    for (int i = 0; i < 65536; ++i) {
      // Each channel gets its own one-to-one mapping of s and d, so each still meets all pairs
      // while the three differ from one another.
      const int s = i >> 8, d = i & 255;
      TRGB src{uint8_t(s ^ 0x5A), uint8_t(255 - s), uint8_t(s)};
      TRGB dst{uint8_t(255 - d), uint8_t(d ^ 0xA5), uint8_t(d)};
      BlendPixelRGB(&src, &dst, TIERenderOperation(op), d & 1);
      out.push_back(dst.b);
      out.push_back(dst.g);
      out.push_back(dst.r);
    }
  testsupport::TempDir dir;
  const std::string path = (dir.Path() / "ops.bin").string();
  // The temporary stream closes at the end of this statement, before the script opens the file.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
  // The grey weights go to the script as arguments, so both sides use the current settings.
  const auto& gs = GetIEGlobalSettings();
  int status = 0;
  const std::string msg = imagingtest::RunCommand(testsupport::Python() + " " + testsupport::SourceDir().string() + "/tests/imaging/render_ops_oracle.py " +
                                                      path + " " + std::to_string(gs.RedToGrayCoef) + " " +
                                                      std::to_string(gs.GreenToGrayCoef) + " " + std::to_string(gs.BlueToGrayCoef),
                                                  status);
  EXPECT_EQ(status, 0) << msg;
}

TEST(IERenderOps, PinnedCases) {
  auto one = [](TRGB s, TRGB d, TIERenderOperation op, int row = 0) {
    BlendPixelRGB(&s, &d, op, row);
    return d;
  };
  EXPECT_EQ(one(MakeRGB(255, 255, 255), MakeRGB(255, 255, 255), ielMul).r, 254);  // the shift by 8 is kept
  EXPECT_EQ(one(MakeRGB(200, 0, 0), MakeRGB(100, 0, 0), ielAdd).r, 255);
  EXPECT_EQ(one(MakeRGB(10, 0, 0), MakeRGB(250, 0, 0), ielSub).r, 240);
  // A zero source channel leaves the destination alone instead of dividing by zero.
  EXPECT_EQ(one(MakeRGB(0, 0, 0), MakeRGB(77, 0, 0), ielDiv).r, 77);
  EXPECT_EQ(one(MakeRGB(255, 0, 0), MakeRGB(3, 0, 0), ielColorEdge).r, 255);
  TRGB soft = one(MakeRGB(0, 255, 0), MakeRGB(128, 128, 128), ielSoftLight);
  EXPECT_LT(soft.r, 128);
  EXPECT_GT(soft.g, 128);
  EXPECT_EQ(one(MakeRGB(1, 2, 3), MakeRGB(9, 9, 9), ielStereoEven, 0), MakeRGB(1, 2, 3));
  EXPECT_EQ(one(MakeRGB(1, 2, 3), MakeRGB(9, 9, 9), ielStereoEven, 1), MakeRGB(9, 9, 9));
  // Row -1 counts as odd; a test for a remainder of 1 would miss it, since -1 % 2 is -1.
  EXPECT_EQ(one(MakeRGB(1, 2, 3), MakeRGB(9, 9, 9), ielStereoOdd, -1), MakeRGB(1, 2, 3));
  EXPECT_EQ(one(MakeRGB(1, 2, 3), MakeRGB(9, 9, 9), TIERenderOperation(200)), MakeRGB(9, 9, 9));
  EXPECT_EQ(one(MakeRGB(1, 2, 3), MakeRGB(9, 9, 9), TIERenderOperation(-1)), MakeRGB(9, 9, 9));
  // The destination's lightness is kept: at full saturation, grey 100 gives a largest channel of
  // 200 and a smallest of 0.
  EXPECT_EQ(one(MakeRGB(0, 0, 255), MakeRGB(100, 100, 100), ielColor), MakeRGB(0, 0, 200));
}

}  // namespace ie_render_ops_test
