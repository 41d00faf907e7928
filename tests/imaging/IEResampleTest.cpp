// The resampling engine: the routines' edge cases as tables, and every routine against a
// plain numpy model of its description (resample_model.py), sample for sample.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "imaging/core/proc/IEResample.h"
#include "imaging/core/util/IEGeometry.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEThreadPool.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ie_resample_test {

namespace {

// Writes all Rowlen() bytes, one generator call each, so the unused bits at the end of a 1-bit row
// hold noise too (a 7-pixel row fills its whole byte). The same seed, size and format give the
// same picture again, which makes a failing case repeatable.
void FillRandom(TIEBitmap& B, unsigned seed) {
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < B.Height(); ++y) {
    uint8_t* row = B.ScanLine(y);
    for (int64_t i = 0; i < B.Rowlen(); ++i) row[i] = uint8_t(rng());
  }
}

// The pixels top row first, tightly packed (1-bit: a byte 0/1 per pixel).
std::string Packed(TIEBitmap& B) {
  // The format is read from the bitmap as it is now. Several routines change their destination's
  // format, so a result must be packed after the routine has run.
  std::string out;
  const int32_t W = B.Width();
  for (int32_t y = 0; y < B.Height(); ++y) {
    const uint8_t* row = B.ScanLine(y);
    if (B.PixelFormat() == ie1g) {
      // The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted right by 7 - 2 = 5.
      // Writing a whole byte per pixel leaves the unused bits of the last byte out of the
      // comparison.
      for (int32_t x = 0; x < W; ++x) out += char((row[x >> 3] >> (7 - (x & 7))) & 1);
    } else {
      // The length comes from the width and not from Rowlen(), so row padding never reaches the
      // model. The product is taken in 64 bits.
      out.append(reinterpret_cast<const char*>(row), size_t(int64_t(W) * B.BitCount() / 8));
    }
  }
  return out;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

// Gathers the cases of one test in a temporary directory and checks them with a single start of
// the Python script. Every Add has to come before Run, which writes the case list.
struct TModelRun {
  testsupport::TempDir dir;
  std::ostringstream cases;
  int n = 0;
  // Writes the pixels at once, so dst must already hold the result. Each case is one line of the
  // list: the first "boxgray" case below becomes "c19 boxgray 0 1 33 21 10 7", that is name, kind,
  // filter, bits, source size and result size. A case with an alpha bitmap gets the word "alpha"
  // at the end.
  void Add(const std::string& kind, int filter, int bits, TIEBitmap& src, TIEBitmap& dst, TIEBitmap* alpha = nullptr) {
    const std::string name = "c" + std::to_string(n++);
    WriteBytes(dir.File(name + ".src"), Packed(src));
    WriteBytes(dir.File(name + ".out"), Packed(dst));
    if (alpha) WriteBytes(dir.File(name + ".alpha"), Packed(*alpha));
    cases << name << ' ' << kind << ' ' << filter << ' ' << bits << ' ' << src.Width() << ' ' << src.Height() << ' '
          << dst.Width() << ' ' << dst.Height() << (alpha ? " alpha" : "") << '\n';
  }
  // Returns the script's output without its trailing newlines, so that a test can compare it with
  // one exact string. 2>&1 puts a Python traceback into the same text, and so into the failure
  // message.
  std::string Run() {
    testsupport::WriteFile(dir.File("cases.txt"), cases.str());
    int status = 0;
    std::string out = imagingtest::RunCommand(testsupport::Python() + " " + testsupport::SourceDir().string() +
                                                  "/tests/imaging/resample_model.py " + dir.File("") + " 2>&1",
                                              status);
    // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which a function
    // returning a string can't compile.
    EXPECT_EQ(status, 0) << out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
};

// Source width and height, then result width and height, in the order the brace lists below rely
// on.
struct TSize {
  int32_t ws, hs, wd, hd;
};

}  // namespace

// Contributor lists and both passes of every kernel, for 8-bit colour (threaded), 8- and
// 16-bit gray and 1-bit sources, up, down and mixed.
TEST(IEResampleModel, KernelConvolutionMatchesTheModel) {
  TModelRun run;
  // In order: both sides enlarged, both reduced, width up with height down by matching sizes (10
  // and 19), a source only two columns wide, and a single row, where the vertical pass has nothing
  // to blend.
  const TSize sizes[] = {{7, 5, 17, 11}, {23, 19, 9, 7}, {10, 19, 19, 10}, {2, 9, 6, 3}, {10, 1, 19, 1}};
  unsigned seed = 1;
  // Walks the filters by their enum numbers, so the enumerators from rfTriangle to rfLinear have
  // to stay together and each must have a kernel.
  for (int f = rfTriangle; f <= rfLinear; ++f)
    for (int bits : {24, 8, 16, 1})
      for (const TSize& s : sizes) {
        TIEBitmap src(s.ws, s.hs, imagingtest::FormatOfBits(bits));
        // A new seed per case gives each one its own noise, while the fixed start value keeps the
        // whole run repeatable.
        FillRandom(src, seed++);
        // Gray made from a 1-bit source needs more than one bit, so that result is expected as
        // 24-bit colour.
        TIEBitmap dst(s.wd, s.hd, bits == 1 ? ie24RGB : imagingtest::FormatOfBits(bits));
        switch (bits) {
          case 24: ResampleFiltered(&src, &dst, nullptr, nullptr, nullptr, TResampleFilter(f), 3); break;
          case 8: ResampleGray8(&src, &dst, TResampleFilter(f)); break;
          case 16: ResampleGray16(&src, &dst, TResampleFilter(f)); break;
          default: ResampleMonochrome(&src, &dst, TResampleFilter(f)); break;
        }
        // Checked before Add, because Packed lays the bytes out by the result's format. A wrong
        // format would otherwise show up as a puzzling mismatch in the model.
        ASSERT_EQ(dst.PixelFormat(), bits == 1 ? ie24RGB : imagingtest::FormatOfBits(bits));
        run.Add("conv", f, bits, src, dst);
      }
  // The expected text holds the number of cases added, so a script that ended early or skipped
  // cases can't pass with a bare "ALL OK".
  EXPECT_EQ(run.Run(), "ALL OK " + std::to_string(run.n));
}

TEST(IEResampleModel, AreaResamplersMatchTheModel) {
  TModelRun run;
  // Besides the mixed ratios there are the special ones: 12 x 10 to 6 x 5 is exactly half, 2 x 2
  // to 4 x 4 exactly double, 7 x 3 to 10 x 3 keeps the height and 9 x 9 to 9 x 2 keeps the width.
  const TSize sizes[] = {{5, 4, 13, 11}, {20, 18, 7, 5}, {6, 15, 14, 4}, {15, 6, 4, 14},
                         {12, 10, 6, 5},  {2, 2, 4, 4},   {7, 3, 10, 3},  {9, 9, 9, 2}};
  unsigned seed = 100;
  for (int f : {int(rfBilinear), int(rfBicubic)})
    for (int bits : {8, 24, 16, 48})
      for (const TSize& s : sizes) {
        TIEBitmap src(s.ws, s.hs, imagingtest::FormatOfBits(bits));
        FillRandom(src, seed++);
        TIEBitmap dst(s.wd, s.hd, imagingtest::FormatOfBits(bits));
        // The two routines take the bicubic flag in different places: last for 8 bits per channel,
        // third for 16 bits per channel.
        if (bits == 8 || bits == 24) ResampleInterpolated(&src, &dst, nullptr, nullptr, nullptr, f == rfBicubic);
        else ResampleInterpolated16(&src, &dst, f == rfBicubic, nullptr, nullptr);
        run.Add("area", f, bits, src, dst);
      }
  // Colour with an alpha bitmap: the bilinear enlargement takes an opaque neighbour's colour.
  for (int f : {int(rfBilinear), int(rfBicubic)})
    for (const TSize& s : {TSize{5, 4, 13, 11}, TSize{6, 5, 11, 9}}) {
      TIEBitmap src(s.ws, s.hs, ie24RGB), alpha(s.ws, s.hs, ie8g);
      FillRandom(src, seed++);
      std::mt19937 rng(seed++);
      // About two thirds of the alpha values are 255 and the rest are split between 0 and 90, so
      // opaque, half transparent and fully transparent neighbours meet within one interpolation.
      for (int32_t y = 0; y < s.hs; ++y)
        for (int32_t x = 0; x < s.ws; ++x) alpha.SetPixels_ie8(x, y, (rng() % 3) ? 255 : uint8_t(rng() % 2 ? 0 : 90));
      TIEBitmap dst(s.wd, s.hd, ie24RGB);
      ResampleInterpolated(&src, &dst, &alpha, nullptr, nullptr, f == rfBicubic);
      run.Add("area", f, 24, src, dst, &alpha);
    }
  EXPECT_EQ(run.Run(), "ALL OK " + std::to_string(run.n));
}

TEST(IEResampleModel, FastLinearProjectionsAndBoxMatchTheModel) {
  TModelRun run;
  unsigned seed = 500;
  // 10 x 6 to 5 x 3 is exactly half. 9 x 4 to 9 x 8 keeps the columns and doubles the rows. 13 x
  // 11 to 5 x 17 reduces one side while it enlarges the other.
  const TSize fastSizes[] = {{10, 6, 5, 3}, {7, 5, 16, 12}, {9, 4, 9, 8}, {13, 11, 5, 17}, {17, 13, 7, 13}};
  for (int bits : {24, 8, 16})
    for (const TSize& s : fastSizes) {
      TIEBitmap src(s.ws, s.hs, imagingtest::FormatOfBits(bits));
      FillRandom(src, seed++);
      TIEBitmap dst(s.wd, s.hd, imagingtest::FormatOfBits(bits));
      if (bits == 24) FastLinearResample24(&src, &dst, nullptr, nullptr);
      else if (bits == 8) FastLinearResample8(&src, &dst, nullptr, nullptr);
      else FastLinearResample16(&src, &dst, nullptr, nullptr);
      run.Add("fast", rfFastLinear, bits, src, dst);
    }
  for (const TSize& s : {TSize{9, 7, 20, 15}, TSize{20, 15, 9, 30}, TSize{33, 21, 10, 7}, TSize{12, 8, 12, 3}}) {
    TIEBitmap src(s.ws, s.hs, ie1g);
    FillRandom(src, seed++);
    TIEBitmap dst(s.wd, s.hd, ie24RGB);
    FastLinearMonochromeToGray(&src, &dst, nullptr, nullptr);
    run.Add("monofast", rfFastLinear, 1, src, dst);
  }
  for (const TSize& s : {TSize{33, 21, 10, 7}, TSize{16, 16, 5, 3}, TSize{5, 5, 12, 9}}) {
    TIEBitmap src(s.ws, s.hs, ie1g);
    FillRandom(src, seed++);
    TIEBitmap dst(s.wd, s.hd, ie24RGB);
    // The rectangle is given by its first and last pixel, both included, hence the - 1: the whole
    // of a 33 x 21 picture is 0, 0, 32, 20.
    ScaleMonochromeRectToGray(&src, 0, 0, s.ws - 1, s.hs - 1, &dst);
    run.Add("boxgray", 0, 1, src, dst);
  }
  for (int bits : {24, 1})
    for (int mode : {0, 1})
      for (const TSize& s : {TSize{10, 8, 5, 4}, TSize{23, 17, 7, 6}, TSize{6, 5, 13, 11}}) {
        TIEBitmap src(s.ws, s.hs, imagingtest::FormatOfBits(bits));
        FillRandom(src, seed++);
        TIEBitmap dst(s.wd, s.hd, ie24RGB);  // becomes ie1g
        // Mode 0 keeps dark marks on white and mode 1 bright marks on black, as
        // MonochromeResultsAndProjections below shows with single lines. The model gets the mode
        // in the kind, "project0" or "project1", since the filter field is 0 for both.
        if (bits == 24) ProjectRGBToMonochrome(&src, &dst, mode, nullptr, nullptr);
        else ProjectMonochrome(&src, &dst, mode, nullptr, nullptr);
        // The destination was created with 24 bits and the routine has to turn it into a 1-bit
        // one. Packed chooses its layout by that format.
        ASSERT_EQ(dst.PixelFormat(), ie1g);
        run.Add(mode ? "project1" : "project0", 0, bits, src, dst);
      }
  EXPECT_EQ(run.Run(), "ALL OK " + std::to_string(run.n));
}

// ---- edge cases -------------------------------------------------------------------------

namespace {

// Makes a picture of one row with equal red, green and blue, so that expected results can be
// worked out by hand from one list of numbers. The caller owns the bitmap, and the tests put it
// into a unique_ptr.
TIEBitmap* Row24(const std::vector<uint8_t>& gray) {
  auto* b = new TIEBitmap(int32_t(gray.size()), 1, ie24RGB);
  for (size_t x = 0; x < gray.size(); ++x) b->SetPixels_ie24RGB(int32_t(x), 0, TRGB{gray[x], gray[x], gray[x]});
  return b;
}

}  // namespace

TEST(IEResample, EndPixelsMapToEndPixelsAndOneByOneFills) {
  // 10 -> 19 with rfTriangle: factor 18/9, destination 0 = source 0, 18 = source 9.
  std::unique_ptr<TIEBitmap> src(Row24({10, 200, 30, 90, 250, 0, 77, 140, 20, 222}));
  TIEBitmap dst(19, 1, ie24RGB);
  ResampleFiltered(src.get(), &dst, nullptr, nullptr, nullptr, rfTriangle);
  // (19 - 1) / (10 - 1) = 2, so destination x lies at source x / 2. Destination 2 falls exactly on
  // source 1, where the triangle gives the neighbours no weight and the value stays 200.
  EXPECT_DOUBLE_EQ(ResampleScale(10, 19), 2.0);
  EXPECT_EQ(dst.GetPixels_ie24RGB(0, 0).r, 10);
  EXPECT_EQ(dst.GetPixels_ie24RGB(18, 0).r, 222);
  EXPECT_EQ(dst.GetPixels_ie24RGB(2, 0).r, 200);  // even destinations sit on source pixels
  // A 1 x 1 source fills everything, whatever the filter.
  for (TResampleFilter f : {rfLanczos3, rfFastLinear, rfBilinear, rfNone}) {
    // With a single source pixel the ratio of the end positions would be 4 / 0 for the width, so
    // this size can't go through the usual mapping. The four filters stand for the kernel, fast
    // linear, area and nearest paths.
    TIEBitmap one(1, 1, ie24RGB);
    one.SetPixels_ie24RGB(0, 0, MakeRGB(12, 34, 56));
    TIEBitmap big(5, 4, ie24RGB);
    ResampleFiltered(&one, &big, nullptr, nullptr, nullptr, f);
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 5; ++x) ASSERT_EQ(big.GetPixels_ie24RGB(x, y), MakeRGB(12, 34, 56)) << int(f);
  }
}

TEST(IEResample, LanczosOvershootIsClampedNotWrapped) {
  // Six dark pixels, then six bright ones. Enlarged to 31 the factor is 30 / 11, so source 5 lands
  // near 13.6 and source 6 near 16.4. The checks leave out destinations 12 to 18, where the step
  // itself lies.
  std::vector<uint8_t> edge(12, 0);
  for (size_t i = 6; i < 12; ++i) edge[i] = 255;
  std::unique_ptr<TIEBitmap> src(Row24(edge));
  TIEBitmap dst(31, 1, ie24RGB);
  ResampleFiltered(src.get(), &dst, nullptr, nullptr, nullptr, rfLanczos3);
  // Ringing left of the step goes below 0 and right of it above 255: clamped to the ends,
  // so the dark side never shows a bright value and the bright side never a dark one.
  for (int32_t x = 0; x < 12; ++x) EXPECT_LT(dst.GetPixels_ie24RGB(x, 0).r, 40) << x;
  // A sum of 265 cut to a byte without clamping would become 9 and fail here, just as -10 would
  // become 246 and fail the check on the dark side.
  for (int32_t x = 19; x < 31; ++x) EXPECT_GT(dst.GetPixels_ie24RGB(x, 0).r, 215) << x;
  EXPECT_EQ(dst.GetPixels_ie24RGB(30, 0).r, 255);
}

TEST(IEResample, BandsOverThreadsAndOneThreadEqualsMany) {
  using B = std::vector<std::pair<int32_t, int32_t>>;
  // Each pair is a first row and a row count. 10 / 4 = 2 rows go to each band and the last one
  // also takes the remainder, 2 + 2 = 4. With 3 rows for 4 bands the quotient is 0, so the first
  // three are empty and the last has all the work: a band must accept a count of 0.
  EXPECT_EQ(ResampleBands(10, 4), (B{{0, 2}, {2, 2}, {4, 2}, {6, 4}}));
  EXPECT_EQ(ResampleBands(3, 4), (B{{0, 0}, {0, 0}, {0, 0}, {0, 3}}));
  EXPECT_EQ(ResampleBands(7, 1), (B{{0, 7}}));
  // 7 divides none of 61, 47, 23 and 95, so whichever side is cut into bands, the last band
  // differs in length from the others. The sizes also reduce the width while they enlarge the
  // height.
  TIEBitmap src(61, 47, ie24RGB);
  FillRandom(src, 9);
  for (int f = rfTriangle; f <= rfLinear; ++f) {
    TIEBitmap one(23, 95, ie24RGB), many(23, 95, ie24RGB);
    ResampleFiltered(&src, &one, nullptr, nullptr, nullptr, TResampleFilter(f), 1);
    ResampleFiltered(&src, &many, nullptr, nullptr, nullptr, TResampleFilter(f), 7);
    // Compares only the 23 * 3 pixel bytes of each row, because nothing fixes what the padding
    // after them holds.
    for (int32_t y = 0; y < 95; ++y)
      ASSERT_EQ(std::memcmp(one.ScanLine(y), many.ScanLine(y), 23 * 3), 0) << f << " row " << y;
  }
}

// Filters without a kernel (rfNone, the WIC modes) take the nearest path instead of
// reading past the kernel table; bilinear across formats takes the default filter.
TEST(IEResample, FiltersWithoutKernelAndFallbacks) {
  TIEBitmap src(17, 13, ie24RGB);
  FillRandom(src, 3);
  TIEBitmap nearest(9, 20, ie24RGB);
  // The reference for the 24-bit results of all five filters below. ResampleNearest itself is
  // checked against its definition in the last test.
  ResampleNearest(&src, &nearest, nullptr, nullptr);
  for (TResampleFilter f : {rfNone, rfWICNearestNeighbor, rfWICLinear, rfWICCubic, rfWICFant}) {
    EXPECT_EQ(FindResampleFilter(f), nullptr);
    TIEBitmap a(9, 20, ie24RGB);
    ResampleFiltered(&src, &a, nullptr, nullptr, nullptr, f);
    EXPECT_EQ(Packed(a), Packed(nearest)) << int(f);
    TIEBitmap g8(17, 13, ie8g), g8d(9, 20, ie8g), g8n(9, 20, ie8g);
    FillRandom(g8, 4);
    ResampleGray8(&g8, &g8d, f);
    ResampleNearest(&g8, &g8n, nullptr, nullptr);
    EXPECT_EQ(Packed(g8d), Packed(g8n)) << int(f);
    TIEBitmap m(17, 13, ie1g), md(9, 20, ie24RGB);
    FillRandom(m, 5);
    ResampleMonochrome(&m, &md, f);
    // Whole-number division gives the nearest path's source pixel: x = 8 reads column 8 * 17 / 9 =
    // 15 and y = 19 reads row 19 * 13 / 20 = 12. A set bit becomes 255 and a clear one 0.
    for (int32_t y = 0; y < 20; ++y)
      for (int32_t x = 0; x < 9; ++x)
        ASSERT_EQ(md.GetPixels_ie24RGB(x, y).r, m.GetPixels_ie1g(x * 17 / 9, y * 13 / 20) ? 255 : 0);
  }
  // rfBilinear from ie24RGB into ie8g: the default filter (fast linear) on 24 bits.
  auto& gs = GetIEGlobalSettings();
  // The settings are shared by the whole process, so the old default is kept and put back before
  // the first check on the results. The tests that follow see no change.
  const TResampleFilter saved = gs.DefaultResampleFilter;
  gs.DefaultResampleFilter = rfFastLinear;
  TIEBitmap viaDefault(9, 6, ie8g), direct(9, 6, ie24RGB);
  ResampleFiltered(&src, &viaDefault, nullptr, nullptr, nullptr, rfBilinear);
  FastLinearResample24(&src, &direct, nullptr, nullptr);
  gs.DefaultResampleFilter = saved;
  // The destination was created as ie8g. Falling back to the 24-bit routine replaces that format,
  // and the caller gets a 24-bit picture.
  EXPECT_EQ(viaDefault.PixelFormat(), ie24RGB);
  EXPECT_EQ(Packed(viaDefault), Packed(direct));
}

// A reduction so strong that every weight rounds to 0 keeps the picture instead of
// turning black.
TEST(IEResample, ExtremeReductionKeepsTheColour) {
  for (TResampleFilter f : {rfTriangle, rfLanczos3, rfBell}) {
    TIEBitmap src(3000, 2, ie24RGB);
    src.Fill(0xC8C8C8);
    // The second result is three pixels wide so that its middle one can be checked, which has
    // source pixels on both sides, unlike the single pixel of the first.
    TIEBitmap dst(1, 1, ie24RGB), dst2(3, 1, ie24RGB);
    ResampleFiltered(&src, &dst, nullptr, nullptr, nullptr, f);
    ResampleFiltered(&src, &dst2, nullptr, nullptr, nullptr, f);
    // 0xC8 is 200, the colour of every source pixel, so any weighting that is divided by its own
    // sum has to give 200 again.
    EXPECT_EQ(dst.GetPixels_ie24RGB(0, 0).r, 200) << int(f);
    EXPECT_EQ(dst2.GetPixels_ie24RGB(1, 0).r, 200) << int(f);
  }
}

// A flat picture stays flat through every kernel, reduced, enlarged or both: each sum is the
// colour times its weight sum exactly, so the division must give the colour back, whatever
// the weight sum (no rounding of a reciprocal may take it one below).
TEST(IEResample, FlatPictureKeepsItsColourThroughEveryKernel) {
  const TSize sizes[] = {{301, 203, 61, 41}, {37, 29, 97, 71}, {120, 50, 50, 120}, {997, 13, 143, 5}};
  // The values sit near both ends on purpose. At 255 clamping would hide a result one too high,
  // but 254 shows it, and 1, 3 and 13 show a result one too low.
  const TRGB colours[] = {MakeRGB(200, 1, 255), MakeRGB(97, 131, 13), MakeRGB(254, 255, 3)};
  for (int f = rfTriangle; f <= rfLinear; ++f)
    for (const TSize& s : sizes)
      for (const TRGB& c : colours) {
        TIEBitmap src(s.ws, s.hs, ie24RGB);
        for (int32_t y = 0; y < s.hs; ++y)
          for (int32_t x = 0; x < s.ws; ++x) src.SetPixels_ie24RGB(x, y, c);
        TIEBitmap dst(s.wd, s.hd, ie24RGB);
        ResampleFiltered(&src, &dst, nullptr, nullptr, nullptr, TResampleFilter(f), 1);
        for (int32_t y = 0; y < s.hd; ++y)
          for (int32_t x = 0; x < s.wd; ++x)
            ASSERT_EQ(dst.GetPixels_ie24RGB(x, y), c) << "filter " << f << " " << s.ws << "x" << s.hs << " -> " << s.wd
                                                       << "x" << s.hd << " at " << x << "," << y;
      }
}

TEST(IEResample, MonochromeResultsAndProjections) {
  TIEBitmap m(10, 10, ie1g);
  m.Fill(0);
  m.SetPixels_ie1g(3, 4, true);
  TIEBitmap gray(5, 5, ie24RGB);
  // The filter decides the result's format: a kernel gives 24-bit gray and a projection gives
  // ie1g, though both destinations start as ie24RGB.
  ResampleMonochrome(&m, &gray, rfHermite);
  EXPECT_EQ(gray.PixelFormat(), ie24RGB);
  TIEBitmap bits(5, 5, ie24RGB);
  ResampleMonochrome(&m, &bits, rfProjectWB);
  EXPECT_EQ(bits.PixelFormat(), ie1g);
  // A white line at column 3 of a black image, 10 -> 5 columns: column 2 (block 2..4).
  TIEBitmap line(10, 4, ie24RGB);
  line.Fill(0);
  for (int32_t y = 0; y < 4; ++y) line.SetPixels_ie24RGB(3, y, MakeRGB(255, 255, 255));
  TIEBitmap wb(5, 4, ie24RGB);
  ProjectRGBToMonochrome(&line, &wb, 1, nullptr, nullptr);
  for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(wb.GetPixels_ie1g(x, 1), x == 2) << x;
  // The same line, white on white, vanishes with rfProjectBW; a black one shows.
  line.Fill(0xFFFFFF);
  TIEBitmap bw(5, 4, ie24RGB);
  ProjectRGBToMonochrome(&line, &bw, 0, nullptr, nullptr);
  for (int32_t x = 0; x < 5; ++x) EXPECT_TRUE(bw.GetPixels_ie1g(x, 1));
  for (int32_t y = 0; y < 4; ++y) line.SetPixels_ie24RGB(3, y, MakeRGB(0, 0, 0));
  ProjectRGBToMonochrome(&line, &bw, 0, nullptr, nullptr);
  EXPECT_FALSE(bw.GetPixels_ie1g(2, 1));
  // (200, 100, 200) is neither bright nor dark.
  TIEBitmap mid(4, 4, ie24RGB);
  // 0xC864C8 is 200, 100, 200 in its three bytes. Mode 0 finds nothing dark and leaves its white
  // background, so the bit is set. Mode 1 finds nothing bright and leaves its black one, so the
  // bit is clear.
  mid.Fill(0xC864C8);
  TIEBitmap p0(2, 2, ie1g), p1(2, 2, ie1g);
  ProjectRGBToMonochrome(&mid, &p0, 0, nullptr, nullptr);
  ProjectRGBToMonochrome(&mid, &p1, 1, nullptr, nullptr);
  EXPECT_TRUE(p0.GetPixels_ie1g(1, 1));
  EXPECT_FALSE(p1.GetPixels_ie1g(1, 1));
  // The 1-bit box: all set gives 255, a checkerboard about 127.
  TIEBitmap all(16, 16, ie1g), check(16, 16, ie1g);
  all.Fill(1);
  // A 4 x 4 box has 8 of its 16 pixels set, which is 127.5. A box that took in one more row and
  // column could have 13 of 25, about 133, so the tolerance of 16 accepts either reach.
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x) check.SetPixels_ie1g(x, y, (x + y) % 2 == 0);
  TIEBitmap g1(4, 4, ie24RGB), g2(4, 4, ie24RGB);
  ScaleMonochromeRectToGray(&all, 0, 0, 15, 15, &g1);
  ScaleMonochromeRectToGray(&check, 0, 0, 15, 15, &g2);
  EXPECT_EQ(g1.GetPixels_ie24RGB(2, 2).r, 255);
  EXPECT_NEAR(g2.GetPixels_ie24RGB(2, 2).r, 127, 16);
}

TEST(IEResample, FastLinearBoxesAndCopies) {
  // 10 -> 5 averages columns 0..2, 2..4, 4..6, 6..8 and 8 alone.
  std::unique_ptr<TIEBitmap> src(Row24({0, 30, 60, 90, 120, 150, 180, 210, 240, 9}));
  TIEBitmap dst(5, 1, ie24RGB);
  FastLinearResample24(src.get(), &dst, nullptr, nullptr);
  // (0 + 30 + 60) / 3 = 30, (60 + 90 + 120) / 3 = 90 and so on, neighbouring boxes sharing a
  // column. The last box holds only column 8. If it reached column 9 as well, the result would be
  // (240 + 9) / 2 = 124 and not 240.
  const int want[5] = {30, 90, 150, 210, 240};
  for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(dst.GetPixels_ie24RGB(x, 0).r, want[x]) << x;
  // sx = 1, sy = 2: columns copied, rows interpolated.
  TIEBitmap g(3, 2, ie8g);
  const uint8_t v[2][3] = {{10, 100, 200}, {50, 0, 255}};
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) g.SetPixels_ie8(x, y, v[y][x]);
  TIEBitmap g2(3, 4, ie8g);
  FastLinearResample8(&g, &g2, nullptr, nullptr);
  // Destination row y lies at source row y / 2. Row 1 is halfway and its mean is cut down, (200 +
  // 255) / 2 = 227. Row 3 would lie at 1.5, below the last source row, so that row is repeated.
  for (int32_t x = 0; x < 3; ++x) {
    EXPECT_EQ(g2.GetPixels_ie8(x, 0), v[0][x]);
    EXPECT_EQ(g2.GetPixels_ie8(x, 1), (v[0][x] + v[1][x]) / 2);
    EXPECT_EQ(g2.GetPixels_ie8(x, 2), v[1][x]);
    EXPECT_EQ(g2.GetPixels_ie8(x, 3), v[1][x]);
  }
}

TEST(IEResample, AreaResamplerEdgeCases) {
  // 2 x 2 -> 4 x 4 bilinear interpolates at the destination pixels' centres (1/4 and 3/4
  // between the source centres inside, the border pixel repeated outside): the picture
  // stays where it was, each corner keeps its pixel's value.
  TIEBitmap q(2, 2, ie8g);
  q.SetPixels_ie8(0, 0, 0);
  q.SetPixels_ie8(1, 0, 100);
  q.SetPixels_ie8(0, 1, 200);
  q.SetPixels_ie8(1, 1, 40);
  TIEBitmap q4(4, 4, ie8g);
  ResampleFiltered(&q, &q4, nullptr, nullptr, nullptr, rfBilinear);
  const struct {
    int32_t x, y, want;
  } at[] = {{0, 0, 0},   {3, 0, 100}, {0, 3, 200}, {3, 3, 40},
            {1, 0, 25},   // 0.75 * 0 + 0.25 * 100
            {3, 1, 85},   // 0.75 * 100 + 0.25 * 40
            {1, 1, 59},   // 0.75 * 25 + 0.25 * 160 = 58.75
            {2, 2, 79}};  // 0.25 * 75 + 0.75 * 80 = 78.75
  // 58.75 must give 59 and 78.75 must give 79, so the results have to be rounded to the nearest
  // value and not cut off.
  for (const auto& c : at) EXPECT_EQ(q4.GetPixels_ie8(c.x, c.y), c.want) << c.x << "," << c.y;
  // Half size averages 2 x 2 blocks.
  TIEBitmap h(4, 2, ie24RGB);
  FillRandom(h, 11);
  TIEBitmap h2(2, 1, ie24RGB);
  ResampleFiltered(&h, &h2, nullptr, nullptr, nullptr, rfBicubic);
  for (int32_t x = 0; x < 2; ++x) {
    int sum = 0;
    for (int32_t dy = 0; dy < 2; ++dy)
      for (int32_t dx = 0; dx < 2; ++dx) sum += h.GetPixels_ie24RGB(2 * x + dx, dy).g;
    // The tolerance lets a mean ending in .5 go either way, but a mean ending in .75 that was cut
    // down would be 0.75 off and fail.
    EXPECT_NEAR(h2.GetPixels_ie24RGB(x, 0).g, sum / 4.0, 0.51);
  }
  // A transparent neighbour's colour is not blended in.
  TIEBitmap c(2, 2, ie24RGB), a(2, 2, ie8g);
  // The lowest byte of the fill colour is red, so 0x0000FF is pure red and any blue in the result
  // can only come from the pixel at 1, 1.
  c.Fill(0x0000FF);  // red
  c.SetPixels_ie24RGB(1, 1, MakeRGB(0, 0, 255));
  a.Fill(255);
  a.SetPixels_ie8(1, 1, 0);
  TIEBitmap c4(4, 4, ie24RGB);
  // Destination 1, 1 lies a quarter of the way towards the blue pixel on both axes. Without the
  // alpha bitmap it would take 0.25 * 0.25 * 255, about 16, of blue. The three pixels next to the
  // corner 3, 3 are left unchecked.
  ResampleInterpolated(&c, &c4, &a, nullptr, nullptr, 0);
  // (Where all four neighbours are the transparent pixel itself, its colour stays.)
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x)
      if (x < 2 || y < 2) {
        EXPECT_EQ(c4.GetPixels_ie24RGB(x, y).b, 0) << x << "," << y;
      }
  EXPECT_EQ(c4.GetPixels_ie24RGB(3, 3).b, 255);
  // Bicubic enlargement of a hard edge stays within 0..255 (no wrap-around).
  TIEBitmap e(6, 1, ie8g);
  for (int32_t x = 0; x < 6; ++x) e.SetPixels_ie8(x, 0, x < 3 ? 0 : 255);
  TIEBitmap e2(23, 1, ie8g);
  // The last argument 1 selects bicubic. The edge falls between destinations 11 and 12, and the
  // checks skip 8 to 15 around it. Overshoot that wrapped would put a value near 255 on the dark
  // side or one near 0 on the bright side.
  ResampleInterpolated(&e, &e2, nullptr, nullptr, nullptr, 1);
  for (int32_t x = 0; x < 8; ++x) EXPECT_LT(e2.GetPixels_ie8(x, 0), 30) << x;
  for (int32_t x = 16; x < 23; ++x) EXPECT_GT(e2.GetPixels_ie8(x, 0), 225) << x;
}

TEST(IEResample, ComputeResampleSizeAndFit) {
  struct Case {
    int32_t w, h, sw, sh;
    bool keep;
    int32_t ew, eh;
  };
  // A single -1 is worked out from the other side: height 100 of a 400 x 200 source gives 100 *
  // 400 / 200 = 200. Two -1 stay as they are and two zeros take the source size. A computed side
  // is kept from 1 to INT32_MAX: 1 * 1 / 65535 is raised to 1. INT32_MIN + 1 is the lowest value
  // whose sign can be turned in 32 bits.
  const Case cases[] = {
      {-1, 100, 400, 200, false, 200, 100},
      {0, 0, 400, 200, false, 400, 200},
      {-1, -1, 400, 200, false, -1, -1},
      {-5, -7, 400, 200, true, -5, -7},
      {-5, 10, 400, 200, false, 5, 10},
      {300, -1, 400, 200, false, 300, 150},
      {300, 300, 400, 200, true, 300, 150},
      {1, 1, 65535, 1, false, 1, 1},
      {65535, -1, 1, 1, false, 65535, 65535},
      {-1, INT32_MAX, 65535, 1, false, INT32_MAX, INT32_MAX},  // 64-bit product, limited
      {INT32_MAX, -1, 1, 65535, false, INT32_MAX, INT32_MAX},
      {-1, 1, 1, 65535, false, 1, 1},
      {INT32_MIN + 1, 5, 10, 10, false, INT32_MAX, 5},
  };
  for (const Case& c : cases) {
    // The function changes its first two arguments, so it gets copies and the failure messages can
    // still print the input.
    int32_t w = c.w, h = c.h;
    ComputeResampleSize(w, h, c.sw, c.sh, c.keep);
    EXPECT_EQ(w, c.ew) << c.w << "," << c.h;
    EXPECT_EQ(h, c.eh) << c.w << "," << c.h;
  }
  TIERect r;
  // 400 x 200 fits into 100 x 100 at a quarter, as 100 x 50. Half of the 50 free rows goes above
  // it, so the top is 10 + 25 = 35 and the bottom 85. Right and bottom are one past the last
  // pixel.
  CalcFitRect(400, 200, 100, 100, 10, 10, false, true, true, true, 0, false, r);
  EXPECT_EQ(r, (TIERect{10, 35, 110, 85}));
  // With the last flag set the picture covers the area: the scale is now one half, giving 200 x
  // 100. The 100 extra columns are split over both sides, from 10 - 50 = -40 to 160.
  CalcFitRect(400, 200, 100, 100, 10, 10, false, true, true, true, 0, true, r);
  EXPECT_EQ(r, (TIERect{-40, 10, 160, 110}));
  TIEPoint s;
  CalcFitSize(50, 50, 100, 100, false, false, s);
  EXPECT_EQ(s, (TIEPoint{50, 50}));
  // With the first flag set a small picture may grow. The tighter side decides: 100 / 50 = 2 but
  // 80 / 50 = 1.6, so both sides become 80. A source side of 0, checked next, gives 0 x 0 and must
  // not be divided by.
  CalcFitSize(50, 50, 100, 80, true, false, s);
  EXPECT_EQ(s, (TIEPoint{80, 80}));
  CalcFitSize(0, 50, 100, 80, true, false, s);
  EXPECT_EQ(s, (TIEPoint{0, 0}));
}

TEST(IEResample, ResampleIEBitmapCarriesTheAlphaChannel) {
  TIEBitmap src(20, 10, ie24RGB);
  FillRandom(src, 21);
  src.AlphaChannel()->Fill(255);
  src.AlphaChannel()->SetPixels_ie8(0, 0, 255);
  for (TResampleFilter f : {rfNone, rfLanczos3, rfFastLinear, rfBilinear}) {
    TIEBitmap dst(7, 5, ie24RGB);
    ResampleIEBitmap(&src, &dst, f, nullptr, nullptr);
    ASSERT_TRUE(dst.HasAlphaChannel()) << int(f);
    EXPECT_EQ(dst.AlphaChannelOpt()->Width(), 7);
    EXPECT_EQ(dst.AlphaChannelOpt()->Height(), 5);
    // Compared with the source's own state and not with a fixed value, so the test only asks that
    // resampling carries Full() over unchanged.
    EXPECT_EQ(dst.AlphaChannelOpt()->Full(), src.AlphaChannelOpt()->Full());
  }
  TIEBitmap inPlace;
  inPlace.Assign(&src);
  ResampleIEBitmapInPlace(&inPlace, rfTriangle, 40, 21, nullptr, nullptr);
  EXPECT_EQ(inPlace.Width(), 40);
  EXPECT_EQ(inPlace.Height(), 21);
  // The first pixel maps onto the first pixel, where the triangle gives all the weight to that one
  // source pixel, so the colour survives exactly.
  EXPECT_EQ(inPlace.GetPixels_ie24RGB(0, 0), src.GetPixels_ie24RGB(0, 0));
  // TIEBitmap.Resample: the size rule, then the same routine.
  TIEBitmap viaBitmap;
  viaBitmap.Assign(&src);
  viaBitmap.Resample(-1, 5, rfLanczos3, false);  // 20 x 10 -> 10 x 5
  TIEBitmap direct(10, 5, ie24RGB);
  ResampleIEBitmap(&src, &direct, rfLanczos3, nullptr, nullptr);
  EXPECT_EQ(viaBitmap.Width(), 10);
  EXPECT_EQ(Packed(viaBitmap), Packed(direct));
  EXPECT_TRUE(viaBitmap.HasAlphaChannel());
  // The bitmap is 10 x 5 by now. 300 / 10 = 30 is less than 300 / 5 = 60, so the width sets the
  // scale and the height becomes 150.
  viaBitmap.Resample(300, 300, rfTriangle, true);  // the aspect kept: 300 x 150
  EXPECT_EQ(viaBitmap.Width(), 300);
  EXPECT_EQ(viaBitmap.Height(), 150);
}

// ---- thread pool and core count -------------------------------------------------------

namespace {

// Stands in for a resampling band: it counts its run and can then fail. It only refers to the
// counter, which must therefore outlive the thread.
class TCountThread : public TIEThread {
 public:
  TCountThread(std::atomic<int>& n, bool fail) : fN(n), fFail(fail) {}

 protected:
  void Execute() override {
    // Counted before the throw, so that a failing thread shows in the total as well.
    ++fN;
    if (fFail) throw std::runtime_error("band failed");
  }

 private:
  std::atomic<int>& fN;
  bool fFail;
};

}  // namespace

TEST(IEThreadPool, JoinWaitForAndErrors) {
  TIEThreadPool empty;
  empty.Join();
  // Declared before the pool, so it is destroyed after it and a thread still held by the pool
  // never refers to a dead counter.
  std::atomic<int> n{0};
  TIEThreadPool pool;
  for (int i = 0; i < 5; ++i) pool.Add(new TCountThread(n, false));
  // WaitFor lets the threads finish but keeps them in the pool, so they can still be looked up:
  // Count() stays 5, index 4 is there and index 5 gives null. Join also empties the list.
  pool.WaitFor();
  EXPECT_EQ(n.load(), 5);
  EXPECT_EQ(pool.Count(), 5);
  EXPECT_NE(pool.GetThreads(4), nullptr);
  EXPECT_EQ(pool.GetThreads(5), nullptr);
  pool.Join();
  EXPECT_EQ(pool.Count(), 0);
  pool.Add(new TCountThread(n, true));
  pool.Add(new TCountThread(n, false));
  // The exception thrown inside a thread comes out of Join on the calling thread, with its type
  // kept. The total of 5 + 2 = 7 shows that the other thread did its work all the same.
  EXPECT_THROW(pool.Join(), std::runtime_error);
  EXPECT_EQ(n.load(), 7);
}

TEST(IEThreadPool, CoresCountEqualsLscpuAndIsCountedOnce) {
  // The cores of the processors this process may run on, by lscpu: its lines "cpu,core,socket".
  const std::vector<int32_t> usable = UsableProcessorIds();
  ASSERT_FALSE(usable.empty());
  int status = 0;
  std::istringstream lines(imagingtest::RunCommand("/usr/bin/lscpu -p=cpu,core,socket | grep -v '^#'", status));
  ASSERT_EQ(status, 0);
  std::set<std::string> cores;
  // From a line "3,1,0" the processor number 3 is checked against the usable ones and "1,0" goes
  // into the set. Two threads of one core give the same text and count once, while equal core
  // numbers in different sockets stay apart.
  for (std::string line; std::getline(lines, line);) {
    const size_t comma = line.find(',');
    if (comma != std::string::npos && std::count(usable.begin(), usable.end(), std::stoi(line.substr(0, comma))))
      cores.insert(line.substr(comma + 1));
  }
  const int32_t expected = int32_t(cores.size());
  ASSERT_GE(expected, 1);
  // Many first callers at once all get the counted value, never a value in the making.
  for (int round = 0; round < 5; ++round) {
    // -1 means not counted yet. It is set again in each round, because otherwise only the first
    // round would have a count to race for.
    GetIEGlobalSettings().DefaultCoresCount = -1;
    constexpr int N = 12;
    std::barrier start(N);
    std::vector<int32_t> got(N);
    std::vector<std::thread> threads;
    for (int i = 0; i < N; ++i)
      threads.emplace_back([&, i] {
        // Holds each thread until all 12 are there, so that the first calls really overlap. Each
        // then writes its own element of got, which needs no lock.
        start.arrive_and_wait();
        got[size_t(i)] = GetCoresCount();
      });
    // All threads are joined before the first ASSERT: leaving the test with a joinable std::thread
    // would end the whole process.
    for (auto& t : threads) t.join();
    for (int32_t v : got) ASSERT_EQ(v, expected);
  }
  // Kept to one processor (as taskset would), the process counts one core.
  cpu_set_t all, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  CPU_ZERO(&one);
  CPU_SET(usable.front(), &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  // The stored count has to be cleared after the processors are restricted, or GetCoresCount would
  // return the number counted before.
  GetIEGlobalSettings().DefaultCoresCount = -1;
  const int32_t kept = GetCoresCount();
  const std::vector<int32_t> keptIds = UsableProcessorIds();
  // The old processor mask is put back before the results are checked, so a failed check can't
  // leave the remaining tests on one processor.
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(keptIds, std::vector<int32_t>{usable.front()});
  // A directory that doesn't exist gives 1 and not 0, so a number of threads taken from this count
  // never becomes zero.
  EXPECT_EQ(CountPhysicalCores("/nonexistent/cpu"), 1);
  GetIEGlobalSettings().DefaultCoresCount = 3;
  EXPECT_EQ(GetCoresCount(), 3);
  // Back to "not counted", so that later callers in this process get the real number and not the 3
  // set here.
  GetIEGlobalSettings().DefaultCoresCount = -1;
}

TEST(IEThreadPool, PhysicalCoresOfTheGivenProcessors) {
  // Two packages; cpu0/cpu1 and cpu2/cpu3 are the two threads of one core each, cpu4 a core
  // of the second package with the same core number, cpu5 has no topology, cpufreq is no cpu.
  testsupport::TempDir dir;
  // Builds the two files Linux keeps per processor under its topology directory. A core is known
  // by both numbers together, which is why cpu0 and cpu4 share core 0 and still count as two.
  auto cpu = [&](const std::string& name, int core, int package) {
    std::filesystem::create_directories(dir.Path() / name / "topology");
    std::ofstream(dir.Path() / name / "topology" / "core_id") << core << "\n";
    std::ofstream(dir.Path() / name / "topology" / "physical_package_id") << package << "\n";
  };
  cpu("cpu0", 0, 0);
  cpu("cpu1", 0, 0);
  cpu("cpu2", 1, 0);
  cpu("cpu3", 1, 0);
  cpu("cpu4", 0, 1);
  std::filesystem::create_directories(dir.Path() / "cpu5");
  cpu("cpufreq", 7, 0);
  const std::string root = dir.Path().string();
  // An empty list means all processors: cores 0 and 1 of package 0 and core 0 of package 1 make 3,
  // and counting cpufreq would make 4. Processors 5 and 9 add nothing, and a list with no usable
  // entry still gives 1.
  const struct {
    std::vector<int32_t> Only;
    int32_t Cores;
  } cases[] = {{{}, 3}, {{0, 1}, 1}, {{0, 2}, 2}, {{1, 3, 4}, 3}, {{4}, 1}, {{5}, 1}, {{9}, 1}, {{2, 3, 9}, 1}};
  for (const auto& c : cases) {
    std::string only;
    for (int32_t i : c.Only) only += std::to_string(i) + " ";
    EXPECT_EQ(CountPhysicalCores(root, c.Only), c.Cores) << "only " << only;
  }
}

// ---- against ImageMagick, vips and PIL ------------------------------------------------

namespace {

// A smooth photo-like picture: soft gradients and blobs.
void SmoothPhoto(TIEBitmap& B) {
  const int32_t W = B.Width(), H = B.Height();
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      const double fx = x / double(W), fy = y / double(H);
      // Red stays within 128 +- 90, green within 128 +- 80 and blue within 128 +- (60 + 20), so
      // the clamps below never change a value and the picture has no flat, cut-off areas.
      const int r = int(128 + 90 * std::sin(fx * 9.1 + fy * 3.3));
      const int g = int(128 + 80 * std::sin(fx * 4.7 - fy * 7.9 + 1.0));
      const int b = int(128 + 60 * std::cos(fx * 13.0 * fy + 0.5) + 20 * std::sin(x / 37.0) * std::cos(y / 29.0));
      B.SetPixels_ie24RGB(x, y, MakeRGB(uint8_t(std::clamp(r, 0, 255)), uint8_t(std::clamp(g, 0, 255)),
                                        uint8_t(std::clamp(b, 0, 255))));
    }
}

// A binary PPM: a text header, then three bytes per pixel, top row first, with no row padding.
// Pixels are read one by one, so the bitmap's own byte order and padding don't matter.
std::string Ppm(TIEBitmap& B) {
  std::string s = "P6\n" + std::to_string(B.Width()) + " " + std::to_string(B.Height()) + "\n255\n";
  for (int32_t y = 0; y < B.Height(); ++y)
    for (int32_t x = 0; x < B.Width(); ++x) {
      const TRGB c = B.GetPixels_ie24RGB(x, y);
      s += {char(c.r), char(c.g), char(c.b)};
    }
  return s;
}

}  // namespace

// One filter per test, so that the peers' runs of each spread over the test entries.
class IEResampleOracle : public testing::TestWithParam<int> {};

TEST_P(IEResampleOracle, ShrinkingMatchesImageMagickVipsAndPil) {
  testsupport::TempDir dir;
  TIEBitmap photo(600, 360, ie24RGB);
  SmoothPhoto(photo);
  WriteBytes(dir.File("photo.ppm"), Ppm(photo));
  std::ostringstream cases;
  const int f = GetParam();
  // 600 and 360 divide by each factor from 2 to 6 without a remainder (600 / 6 = 100, 360 / 6 =
  // 60), so the scale is the same whole number on both axes and no rounded size enters the
  // comparison.
  for (int factor = 2; factor <= 6; ++factor) {
    TIEBitmap dst(600 / factor, 360 / factor, ie24RGB);
    ResampleIEBitmap(&photo, &dst, TResampleFilter(f), nullptr, nullptr);
    const std::string name = "f" + std::to_string(f) + "_" + std::to_string(factor);
    WriteBytes(dir.File(name + ".ppm"), Ppm(dst));
    cases << name << ' ' << f << ' ' << factor << '\n';
  }
  testsupport::WriteFile(dir.File("cases.txt"), cases.str());
  int status = 0;
  std::string out = imagingtest::RunCommand(testsupport::Python() + " " + testsupport::SourceDir().string() +
                                                "/tests/imaging/resample_oracle.py " + dir.File("") + " 2>&1",
                                            status);
  EXPECT_EQ(status, 0) << out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  // rfind with position 0 can match only at the very start, so this asks whether the output begins
  // with "MIN ". The line is printed below even when the test passes.
  EXPECT_EQ(out.rfind("MIN ", 0), 0u) << out;  // no comparison below 40 dB
  std::printf("%s\n", out.c_str());
}

// Range leaves its end out, hence the + 1 to include rfBicubic. The filters are taken by enum
// number, one test entry each.
INSTANTIATE_TEST_SUITE_P(Filters, IEResampleOracle, testing::Range(int(rfTriangle), int(rfBicubic) + 1));

// Nearest neighbour pixel by pixel against its definition (column Trunc(Ws / Wd x i), row
// likewise) in every whole-byte and 1-bit format, reducing and enlarging, from and into
// memory and file-backed storage; the last source column is sampled, so the word moves
// of 3-byte pixels meet the end of the source row.
TEST(IEResample, NearestMatchesItsDefinitionInEveryStorage) {
  struct Size { int32_t ws, hs, wd, hd; } sizes[] = {{31, 17, 7, 5}, {5, 4, 13, 9}, {64, 3, 31, 2}};
  for (TIEPixelFormat f : {ie1g, ie8g, ie16g, ie24RGB, ie32RGB, ie48RGB})
    for (const Size& z : sizes)
      for (TIELocation sl : {ieMemory, ieFile})
        for (TIELocation dl : {ieMemory, ieFile}) {
          // Names the format, widths and storage pair in every failure message, since the asserts
          // below print only a pixel position.
          SCOPED_TRACE(testing::Message() << int(f) << " " << z.ws << "->" << z.wd << " " << int(sl) << int(dl));
          TIEBitmap src, dst;
          src.SetLocation(sl);
          dst.SetLocation(dl);
          // Location and limit are set before Allocate, which creates the storage. With a limit of
          // 0 even these tiny pictures are not too small for a file.
          src.MinFileSize = 0;
          dst.MinFileSize = 0;
          ASSERT_TRUE(src.Allocate(z.ws, z.hs, f));
          ASSERT_TRUE(dst.Allocate(z.wd, z.hd, f));
          // The seed depends on the format and the source width alone, so all four storage pairs
          // work on the same noise.
          FillRandom(src, unsigned(f) * 7 + unsigned(z.ws));
          ResampleNearest(&src, &dst, nullptr, nullptr);
          const int32_t bpp = src.BitCount() / 8;
          for (int32_t y = 0; y < z.hd; ++y)
            for (int32_t x = 0; x < z.wd; ++x) {
              // 5 columns to 13: x = 12 gives 5 / 13 * 12 = 4.6, cut to 4, the last source column.
              // The min keeps the index inside the picture should the floating-point product ever
              // come out as the full width.
              const int32_t sx = std::min(int32_t(double(z.ws) / z.wd * x), z.ws - 1);
              const int32_t sy = std::min(int32_t(double(z.hs) / z.hd * y), z.hs - 1);
              if (f == ie1g) {
                ASSERT_EQ(dst.GetPixels_ie1g(x, y), src.GetPixels_ie1g(sx, sy)) << x << "," << y;
              } else {
                // Copies one whole pixel from each picture, from 1 byte for ie8g to 6 for ie48RGB,
                // so one comparison serves every format. bpp is 0 for ie1g, which is why that
                // format takes the other branch.
                const std::string d(reinterpret_cast<const char*>(dst.ScanLine(y)) + x * bpp, size_t(bpp));
                const std::string s(reinterpret_cast<const char*>(src.ScanLine(sy)) + sx * bpp, size_t(bpp));
                ASSERT_EQ(d, s) << x << "," << y;
              }
            }
        }
}

}  // namespace ie_resample_test
