// The tone and colour operations of the processing component: the cases their definitions
// pin, numpy models of every operation on a small picture (tests/imaging/tone_oracle.py),
// the recursive Gaussians against vips, and the input they must survive.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>

#include "imaging/core/imagingproc.h"
#include "imaging/core/proc/IEToneColor.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/core/util/IEUtils.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace imaging_proc_tone_test {

namespace {

using TPixelFn = std::function<TRGB(int32_t, int32_t)>;

// f is called exactly once per pixel, row by row and left to right inside a row. A generator with
// state, such as the one drawing from rng in GrowerEqualsBreadthFirstFill, relies on that for
// repeatable pictures.
void Make(TIEBitmap& b, int32_t w, int32_t h, const TPixelFn& f) {
  b.SetLocation(ieMemory);
  b.Allocate(w, h, ie24RGB);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b.SetPixels_ie24RGB(x, y, f(x, y));
}

// A small picture with a solid block, a near-white corner, a scattered green and gradients.
TRGB PhotoPixel(int32_t x, int32_t y) {
  // The tests run in order and the first match wins. Pixel (0, 0) has (x + y) % 7 == 0 as well,
  // but it belongs to the block and gets (200, 40, 90).
  if (x < 6 && y < 5) return MakeRGB(200, 40, 90);
  // Only pictures wider than 17 and taller than 12 reach this corner. In the 23 x 17 picture of
  // the numpy models it covers columns 17..22 and rows 12..16, with red 233..235 and blue 228 or
  // 229, so the white there is not a single flat colour.
  if (x >= 17 && y >= 12) return MakeRGB(uint8_t(235 - (x + y) % 3), 232, uint8_t(228 + x % 2));
  if ((x + y) % 7 == 0) return MakeRGB(10, 200, 30);
  return MakeRGB(uint8_t((x * 11 + y * 5) % 256), uint8_t((x * 3 + y * 13) % 256), uint8_t((x * y * 7 + 40) % 256));
}

// Runs operations on one bitmap and counts how many report that they finished. Each call makes a
// new processor for B, so the operations work one after another on the same pixels, while Finished
// adds up over the calls. A refused operation is recognised by the count standing still. The
// bitmap is held by reference and has to outlive the Runner.
struct Runner {
  TIEBitmap& B;
  int32_t Finished = 0;
  explicit Runner(TIEBitmap& b) : B(b) {}
  void operator()(const std::function<void(TImagingProc&)>& Op) {
    auto p = TImagingProc::CreateFromBitmap(&B);
    // The handler has to be set before Op runs, otherwise the finish would go uncounted. It
    // captures this, which is sound because p is local to the call and the Runner is still alive
    // then.
    p->OnFinishWork = [this](TObject*) { ++Finished; };
    Op(*p);
  }
};

// One operation with a Runner of its own, for tests that look at the pixels. Tests that run
// several operations and check their total keep a Runner themselves.
int32_t Apply(TIEBitmap& b, const std::function<void(TImagingProc&)>& Op) {
  Runner r(b);
  r(Op);
  return r.Finished;
}

// Compares Width * 3 bytes of each row, so padding at the end of a row cannot make equal pictures
// differ. Both bitmaps must hold 24-bit pixels, because the pixel format itself is not compared.
bool Same(TIEBitmap& a, TIEBitmap& b) {
  // The sizes come first because the loop below uses a's size to read the rows of both bitmaps.
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int32_t y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.ScanLine(y), b.ScanLine(y), size_t(a.Width()) * 3) != 0) return false;
  return true;
}

// Calls InitImagingProcUnit before each test. The aliases further down are all this one class;
// they exist so that the tests are reported under separate suite names.
struct ToneFixture : ::testing::Test {
  void SetUp() override { InitImagingProcUnit(); }
};

}  // namespace

// ---- magic wand -------------------------------------------------------------------------------

using MagicWand = ToneFixture;

TEST_F(MagicWand, SeedsToleranceAndOutlines) {
  TIEBitmap b;
  // A cross of (10, 10, 10) on white, one lone dark pixel far from it.
  Make(b, 8, 6, [](int32_t x, int32_t y) {
    if (x == 6 && y == 4) return MakeRGB(12, 10, 10);
    // Column 2 and row 2, each cut to five pixels, share (2, 2): 5 + 5 - 1 = 9 dark pixels. The
    // lone pixel differs from them by 2 in red only, so a tolerance of 2 accepts its colour while
    // the white between still separates it.
    return (x == 2 || y == 2) && x < 5 && y < 5 ? MakeRGB(10, 10, 10) : MakeRGB(255, 255, 255);
  });
  // Counts pixels with a non-zero mask value, whatever that value is, so it serves selections of
  // 255 and of 200 alike.
  auto count = [](TIEMask& m) {
    int32_t n = 0;
    for (int32_t y = 0; y < m.Height(); ++y)
      for (int32_t x = 0; x < m.Width(); ++x) n += m.GetPixel(x, y) != 0;
    return n;
  };
  // The three refused seeds lie one step beyond the left, right and bottom edge of the 8 x 6
  // picture. Tolerance 255 accepts all 48 pixels. With the maximum filter the lone pixel grows to
  // its 3 x 3 surroundings, which fit inside the picture, hence 9. From (0, 0) white reaches just
  // the 2 x 2 corner, since the arms of the cross block each way out.
  struct {
    int32_t x, y, tol;
    bool maxFilter;
    int32_t want;  // selected pixels, -1: nothing (empty mask)
  } cases[] = {
      {-1, 0, 10, false, -1}, {8, 0, 10, false, -1}, {0, 6, 10, false, -1}, {2, 2, 0, false, 9},
      {2, 2, 2, false, 9},    {6, 4, 0, false, 1},   {2, 2, 255, false, 48}, {6, 4, 0, true, 9},
      {0, 0, 0, false, 4},  // the corner the cross closes off
  };
  for (const auto& c : cases) {
    TIEMask m;
    // A new mask for each case: selections add to what a mask already holds, as the
    // SelectSimilarColors calls below show for that function, so a shared mask could hide a wrong
    // result.
    m.AllocateBits(8, 6, 8);
    MagicWandToMask(&b, c.x, c.y, 255, &m, c.tol, c.maxFilter);
    if (c.want < 0) {
      EXPECT_TRUE(m.IsEmpty()) << c.x << "," << c.y;
    } else {
      EXPECT_EQ(count(m), c.want) << c.x << "," << c.y << " tol " << c.tol;
    }
    // Starts at -1 so that the 0 expected for a refused seed must really have been written by the
    // call.
    int32_t n = -1;
    const auto pts = MagicWandOutline(&b, c.x, c.y, n, c.tol, c.maxFilter);
    if (c.want < 0) {
      EXPECT_EQ(n, 0);
      EXPECT_TRUE(pts.empty());
    } else {
      EXPECT_EQ(n, int32_t(pts.size()));
      // Eight is the length for a single pixel, the smallest region there is: four corners, each
      // listed twice.
      EXPECT_GE(n, 8);
    }
  }
  // One pixel: its four corners clockwise, each turn's corner twice.
  int32_t n = 0;
  const auto pts = MagicWandOutline(&b, 6, 4, n, 0, false);
  // The walk starts and ends at the top left corner (6, 4), so that corner's two entries stand
  // first and last, while those of the other three are neighbours in the list. Points are pixel
  // corners, not pixel centres, which is why 7 and 5 occur for pixel (6, 4).
  const std::vector<TIEPoint> want = {{6, 4}, {7, 4}, {7, 4}, {7, 5}, {7, 5}, {6, 5}, {6, 5}, {6, 4}};
  EXPECT_EQ(pts, want);
  // Similar colours far from the seed join without connection.
  TIEMask m;
  m.AllocateBits(8, 6, 8);
  SelectSimilarColors(&b, 2, 2, 200, &m, 2);
  // The 9 pixels of the cross and the lone one, which the wand with the same tolerance of 2 left
  // out at (2, 2) above.
  EXPECT_EQ(count(m), 10);
  EXPECT_EQ(m.GetPixel(6, 4), 200);
  // Column 9 is outside a picture 8 wide. The count must stay at 10, so the call may neither
  // select more nor clear the earlier selection.
  SelectSimilarColors(&b, 9, 0, 200, &m, 2);  // outside: nothing more
  EXPECT_EQ(count(m), 10);
}

// The grower against a plain breadth-first fill of the same rule (4-connected, every channel
// within the tolerance of the seed's) over random pictures of few levels, so that regions
// wind, enclose holes and touch only at corners. Exclusive: the mask (8 and 1 bits, with and
// without the 3 x 3 growth) holds exactly the filled pixels and its box is theirs. Inclusive:
// the outline of the picture is the outline of the filled pixels drawn alone, and each of its
// corners touches a filled pixel.
TEST_F(MagicWand, GrowerEqualsBreadthFirstFill) {
  std::mt19937 rng(78);
  // The steps are chosen around the tolerances: 6 joins neighbouring levels among 0, 6 and 12; 13
  // joins all three; 60 also joins 0 with 40 and 40 with 90, but never 90 with 200.
  const uint8_t levels[] = {0, 6, 12, 40, 90, 200};
  for (int32_t tol : {0, 6, 13, 60})
    for (int round = 0; round < 6; ++round) {
      const int32_t W = 20 + int32_t(rng() % 50), H = 15 + int32_t(rng() % 40);
      // Mostly one colour near the seed's so that regions are large and winding.
      TIEBitmap b;
      Make(b, W, H, [&](int32_t, int32_t) {
        // About two thirds of the pixels take each channel from 0 and 6 only. C++ does not fix the
        // order in which the three arguments are evaluated, so the picture may differ between
        // compilers. The test doesn't mind, because the reference fill reads its colours back from
        // the bitmap.
        if (rng() % 3) return MakeRGB(levels[rng() % 2], levels[rng() % 2], levels[rng() % 2]);
        return MakeRGB(levels[rng() % 6], levels[rng() % 6], levels[rng() % 6]);
      });
      const int32_t sx = int32_t(rng() % uint32_t(W)), sy = int32_t(rng() % uint32_t(H));
      const TRGB seed = b.GetPixels_ie24RGB(sx, sy);
      // The comparison is with the seed, not with the neighbour the fill came from. A chain such
      // as 0, 6, 12 therefore stops at 6 for seed level 0 and tolerance 6 instead of drifting on.
      // The limit is inclusive.
      auto near = [&](TRGB c) {
        return std::abs(c.r - seed.r) <= tol && std::abs(c.g - seed.g) <= tol && std::abs(c.b - seed.b) <= tol;
      };
      // Serves both as the result and as the visited marks. A pixel is marked when it enters the
      // queue, not when it leaves it, so no pixel is queued twice and the loop ends after at most
      // W * H entries.
      std::vector<uint8_t> ref(size_t(W * H), 0);
      std::vector<std::pair<int32_t, int32_t>> queue{{sx, sy}};
      ref[size_t(sy * W + sx)] = 1;
      for (size_t i = 0; i < queue.size(); ++i) {
        // The pair must be copied: push_back below may move the queue's storage, and a reference
        // into it would then dangle while the remaining directions still use x and y.
        const auto [x, y] = queue[i];
        for (auto [dx, dy] : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}}) {
          const int32_t nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= W || ny >= H || ref[size_t(ny * W + nx)]) continue;
          if (!near(b.GetPixels_ie24RGB(nx, ny))) continue;
          ref[size_t(ny * W + nx)] = 1;
          queue.push_back({nx, ny});
        }
      }
      // False outside the picture, which lets the growth and the corner checks below probe past
      // the edges without tests of their own.
      auto in = [&](int32_t x, int32_t y) { return x >= 0 && y >= 0 && x < W && y < H && ref[size_t(y * W + x)]; };
      const std::string what = "tolerance " + std::to_string(tol) + " round " + std::to_string(round);
      for (bool grow : {false, true})
        for (int32_t bits : {8, 1}) {
          TIEMask m;
          m.AllocateBits(W, H, bits);
          // An 8-bit mask must store exactly the value passed, which the odd 77 makes visible. A
          // 1-bit mask can only tell selected from not selected.
          MagicWandToMask(&b, sx, sy, bits == 8 ? 77 : 255, &m, tol, grow);
          int32_t x1 = W, y1 = H, x2 = -1, y2 = -1, wrong = 0;
          for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
              bool want = in(x, y);
              // With grow set, a pixel is wanted when it or one of its eight neighbours is filled.
              // The growth spreads diagonally although the fill itself does not. Without grow the
              // loop condition fails at once and want stays as it was.
              for (int32_t dy = -1; grow && dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx) want = want || in(x + dx, y + dy);
              // A wanted pixel missing from an 8-bit mask is counted here and again in the next
              // check. Only zero against non-zero matters, so the double count is harmless.
              wrong += (m.GetPixel(x, y) != 0) != want;
              if (want && bits == 8 && m.GetPixel(x, y) != 77) ++wrong;
              if (want) {
                x1 = std::min(x1, x);
                y1 = std::min(y1, y);
                x2 = std::max(x2, x);
                y2 = std::max(y2, y);
              }
            }
          EXPECT_EQ(wrong, 0) << what << " grow " << grow << " bits " << bits;
          // The box includes its last column and row. The seed is always filled, so the starting
          // values W, H and -1 never survive to this comparison.
          EXPECT_EQ((std::array{m.X1(), m.Y1(), m.X2(), m.Y2()}), (std::array{x1, y1, x2, y2}))
              << what << " grow " << grow << " bits " << bits;
          EXPECT_FALSE(m.Full()) << what;
        }
      // Inclusive: the outline depends on the filled pixels only.
      TIEBitmap alone;
      // White stands for filled and black for the rest, so a wand with tolerance 0 from the same
      // seed selects exactly the reference region. If the two outlines differ, the one of the real
      // picture depended on colours outside the region, or on a different region.
      Make(alone, W, H, [&](int32_t x, int32_t y) { return in(x, y) ? MakeRGB(255, 255, 255) : MakeRGB(0, 0, 0); });
      for (bool grow : {false, true}) {
        int32_t n = 0, na = 0;
        const auto pts = MagicWandOutline(&b, sx, sy, n, tol, grow);
        EXPECT_EQ(pts, MagicWandOutline(&alone, sx, sy, na, 0, grow)) << what << " grow " << grow;
        ASSERT_GE(n, 4) << what;
        for (const TIEPoint& p : pts) {
          bool touches = false;
          // Corner (x, y) is shared by pixels x - 1 and x, y - 1 and y, so the offsets are -1..0
          // without growth. Growth moves the outline out by one pixel, which widens them to -2..1;
          // grow counts as 0 or 1 in the arithmetic.
          for (int32_t dy = -1 - grow; dy <= grow; ++dy)
            for (int32_t dx = -1 - grow; dx <= grow; ++dx) touches = touches || in(p.x + dx, p.y + dy);
          EXPECT_TRUE(touches) << what << " corner " << p.x << "," << p.y;
        }
      }
    }
}

TEST_F(MagicWand, WholePictureRegionWithinLimits) {
  // 24 MP of one colour: the fill runs without recursion, the mask gets every pixel, and the
  // outline's grid (four cells per side) is beyond the per-image limit: no outline.
  TIEBitmap b;
  b.SetLocation(ieMemory);
  // An ASSERT, since nothing below makes sense if the large allocation fails.
  ASSERT_TRUE(b.Allocate(6000, 4000, ie24RGB));
  b.Fill(double(0x405060));
  // Set to -1 so that a count left unwritten on the refusal shows up below.
  int32_t n = -1;
  EXPECT_TRUE(MagicWandOutline(&b, 3000, 2000, n, 0, false).empty());
  EXPECT_EQ(n, 0);
  TIEMask m;
  // One bit per pixel keeps the mask near 3 MB instead of 24 MB. The seed now is the corner (0,
  // 0), so the fill has to cross the whole picture to reach the opposite corner checked at the
  // end.
  m.AllocateBits(6000, 4000, 1);
  MagicWandToMask(&b, 0, 0, 1, &m, 0, false);
  EXPECT_EQ(m.X1(), 0);
  EXPECT_EQ(m.Y1(), 0);
  EXPECT_EQ(m.X2(), 5999);
  EXPECT_EQ(m.Y2(), 3999);
  EXPECT_EQ(m.GetPixel(5999, 3999), 1);
}

// ---- white balance, gains, temperature -----------------------------------------------------

using ChannelGains = ToneFixture;

TEST_F(ChannelGains, BlackBodyRowsMatchTheTellingValues) {
  const int32_t rows[][4] = {{1000, 255, 56, 0},     {2000, 255, 137, 18},  {3000, 255, 180, 107},
                             {4000, 255, 209, 163},  {5000, 255, 228, 206}, {6000, 255, 243, 239},
                             {6500, 255, 249, 253},  {6600, 254, 249, 255}, {7000, 245, 243, 255},
                             {8000, 227, 233, 255},  {10000, 204, 219, 255}, {16000, 176, 202, 255},
                             {21000, 167, 196, 255}, {30000, 159, 191, 255}, {40000, 155, 188, 255}};
  for (const auto& r : rows) {
    // Rows are 100 K apart starting at 1000 K: 6500 K is row 55 and 40000 K is row 390.
    const uint8_t* t = IEBlackBodyTable[(r[0] - 1000) / 100];
    EXPECT_EQ(t[0], r[1]) << r[0];
    EXPECT_EQ(t[1], r[2]) << r[0];
    EXPECT_EQ(t[2], r[3]) << r[0];
  }
  for (int32_t i = 0; i < IEBlackBodyRows; ++i) {
    // The peak channel changes after row 55. Up to 6500 K red is 255; from row 56 on, 6600 K with
    // (254, 249, 255), it is blue. The gains divide by 255, so the peak channel is the one that
    // AdjustTemperature leaves unchanged.
    EXPECT_EQ(IEBlackBodyTable[i][i <= 55 ? 0 : 2], 255) << i;
  }
}

TEST_F(ChannelGains, PinnedCases) {
  // Red rises, green falls and blue rises at half the rate, so a swapped channel or gain changes
  // the result. The second row differs from the first in red only.
  auto ramp = [](int32_t x, int32_t y) { return MakeRGB(uint8_t(x * 16 + y), uint8_t(255 - x * 16), uint8_t(x * 8)); };
  TIEBitmap orig;
  Make(orig, 16, 2, ramp);
  // want maps an original pixel to the expected one. The integer divisions truncate: at 6500 K
  // green 239 becomes 239 * 249 / 255 = 233. Temperatures below 1000 use the first row, (255, 56,
  // 0), so blue vanishes, and those above 40000 use the last, (155, 188, 255).
  struct {
    const char* name;
    std::function<void(TImagingProc&)> op;
    std::function<TRGB(TRGB)> want;
  } cases[] = {
      {"coef 1 1 1", [](TImagingProc& p) { p.WhiteBalance_coef(1, 1, 1); }, [](TRGB c) { return c; }},
      {"coef 2 1 1", [](TImagingProc& p) { p.WhiteBalance_coef(2, 1, 1); },
       [](TRGB c) { return MakeRGB(ClampByte(c.r * 2), c.g, c.b); }},
      {"6500 K", [](TImagingProc& p) { p.AdjustTemperature(6500); },
       [](TRGB c) { return MakeRGB(c.r, uint8_t(c.g * 249 / 255), uint8_t(c.b * 253 / 255)); }},
      {"999 K", [](TImagingProc& p) { p.AdjustTemperature(999); },
       [](TRGB c) { return MakeRGB(c.r, uint8_t(c.g * 56 / 255), 0); }},
      {"-2^31 K", [](TImagingProc& p) { p.AdjustTemperature(INT32_MIN); },
       [](TRGB c) { return MakeRGB(c.r, uint8_t(c.g * 56 / 255), 0); }},
      {"40001 K", [](TImagingProc& p) { p.AdjustTemperature(40001); },
       [](TRGB c) { return MakeRGB(uint8_t(c.r * 155 / 255), uint8_t(c.g * 188 / 255), c.b); }},
      {"2^31-1 K", [](TImagingProc& p) { p.AdjustTemperature(INT32_MAX); },
       [](TRGB c) { return MakeRGB(uint8_t(c.r * 155 / 255), uint8_t(c.g * 188 / 255), c.b); }},
  };
  for (const auto& c : cases) {
    TIEBitmap b;
    b.Assign(&orig);
    Runner run(b);
    run(c.op);
    // The identity case counts too: an operation that changes no pixel still reports its finish.
    EXPECT_EQ(run.Finished, 1) << c.name;
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < 16; ++x)
        ASSERT_EQ(b.GetPixels_ie24RGB(x, y), c.want(orig.GetPixels_ie24RGB(x, y))) << c.name << " at " << x;
  }
  // Already balanced or stretched pictures stay as they are.
  TIEBitmap full;
  // Each channel takes all 256 levels, the blue one because x ^ 0x55 only permutes them. Minimum
  // and maximum are already 0 and 255, so the stretch must be the identity.
  Make(full, 256, 1, [](int32_t x, int32_t) { return MakeRGB(uint8_t(x), uint8_t(255 - x), uint8_t(x ^ 0x55)); });
  TIEBitmap b;
  b.Assign(&full);
  Apply(b, [](TImagingProc& p) { p.AdjustGainOffset(); });
  EXPECT_TRUE(Same(b, full));
  Apply(b, [](TImagingProc& p) { p.WhiteBalance_WhiteAt(-1, 0); });  // no such white
  EXPECT_TRUE(Same(b, full));
  Make(b, 4, 1, [](int32_t x, int32_t) { return x == 3 ? MakeRGB(200, 180, 160) : MakeRGB(uint8_t(x * 9), 17, 99); });
  TIEBitmap keep;
  keep.Assign(&b);
  Apply(b, [](TImagingProc& p) { p.WhiteBalance_WhiteAt(3, 0); });
  EXPECT_TRUE(Same(b, keep));
}

TEST_F(ChannelGains, ChannelsWithoutDivisorKeepTheirValues) {
  // Gray world with a channel that is zero everywhere: its gain has no mean to divide by.
  TIEBitmap b;
  Make(b, 5, 3, [](int32_t x, int32_t y) { return MakeRGB(uint8_t(40 + x * 10), 0, uint8_t(20 + y * 30)); });
  double gains[3];
  GrayWorldGains(&b, gains);
  // Exactly 1.0, not merely finite: a channel whose mean is zero is to be left alone, while the
  // other two get ordinary gains.
  EXPECT_EQ(gains[1], 1.0);
  EXPECT_TRUE(std::isfinite(gains[0]) && std::isfinite(gains[2]));
  TIEBitmap keep;
  keep.Assign(&b);
  Apply(b, [](TImagingProc& p) { p.WhiteBalance_GrayWorld(); });
  for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(b.GetPixels_ie24RGB(x, 1).g, 0);
  // Gain and offset with a constant channel: the stretch has no range.
  Make(b, 5, 3, [](int32_t x, int32_t y) { return MakeRGB(uint8_t(40 + x * 10), 100, uint8_t(20 + y * 30)); });
  Apply(b, [](TImagingProc& p) { p.AdjustGainOffset(); });
  for (int32_t x = 0; x < 5; ++x) {
    EXPECT_EQ(b.GetPixels_ie24RGB(x, 0).g, 100) << x;
    // Stretch of 40..80 to 0..255, truncated: x = 1 gives 10 * 255 / 40 = 63 and x = 4 gives 255.
    EXPECT_EQ(b.GetPixels_ie24RGB(x, 0).r, (x * 10) * 255 / 40);
  }
  TIEBitmap w;
  w.SetLocation(ieMemory);
  w.Allocate(3, 2, ie48RGB);
  for (int32_t x = 0; x < 3; ++x)
    for (int32_t y = 0; y < 2; ++y) w.SetPixels_ie48RGB(x, y, TRGB48{uint16_t(1000 + x * 500), 7777, uint16_t(y * 9)});
  Apply(w, [](TImagingProc& p) { p.AdjustGainOffset(); });
  EXPECT_EQ(w.GetPixels_ie48RGB(2, 1).g, 7777);
  EXPECT_EQ(w.GetPixels_ie48RGB(2, 1).r, 65535);
  EXPECT_EQ(w.GetPixels_ie48RGB(1, 1).b, 65535);
}

// ---- channel and tone operations ------------------------------------------------------------

using ToneOps = ToneFixture;

TEST_F(ToneOps, PinnedCases) {
  TIEBitmap orig;
  // Red is x * 20 + y with y below 3, so no two pixels share a colour. The fixed colour and
  // transparent colour cases further down each need a colour that occurs once.
  Make(orig, 9, 3, [](int32_t x, int32_t y) { return MakeRGB(uint8_t(x * 20 + y), uint8_t(y * 50), uint8_t(200 - x)); });
  TIEBitmap b;
  b.Assign(&orig);
  Apply(b, [](TImagingProc& p) { p.ShiftChannel(5, 0, iecRed, -1); });
  for (int32_t y = 0; y < 3; ++y) {
    for (int32_t x = 0; x < 9; ++x) {
      const TRGB o = orig.GetPixels_ie24RGB(x, y), n = b.GetPixels_ie24RGB(x, y);
      // With -1 as the fill, the columns the shift uncovers repeat the edge: x = 0..5 all show
      // column 0, and x = 8 shows column 3. Only the named channel moves.
      EXPECT_EQ(n.r, orig.GetPixels_ie24RGB(std::max(0, x - 5), y).r);
      EXPECT_EQ(n.g, o.g);
      EXPECT_EQ(n.b, o.b);
    }
  }

  // Intensity(0, 100, 50): +1 at level 0, +51 at level 50, +1 at 100, nothing above.
  TIEBitmap levels;
  Make(levels, 256, 1, [](int32_t x, int32_t) { return MakeRGB(uint8_t(x), uint8_t(x), uint8_t(x)); });
  b.Assign(&levels);
  Apply(b, [](TImagingProc& p) { p.Intensity(0, 100, 50, false, true, true, true); });
  // The added amount climbs by one per level up to 50 and falls by one per level after it. Level
  // 25 gets +26 and becomes 51, while 50, 75 and 100 all land on 101, because on the falling half
  // the level grows as fast as the amount shrinks.
  const int32_t probes[][2] = {{0, 1}, {25, 51}, {50, 101}, {75, 101}, {100, 101}, {101, 101}, {200, 200}};
  for (const auto& pr : probes) EXPECT_EQ(b.GetPixels_ie24RGB(pr[0], 0).r, pr[1]) << pr[0];
  // Contrast3(50): slope 2 around Midpoint + 100.
  b.Assign(&levels);
  // Green is switched off, so level 90 must still be 90 there while blue goes to 100 - 2 * 10 =
  // 80.
  Apply(b, [](TImagingProc& p) { p.Contrast3(50, 0, true, false, true); });
  EXPECT_EQ(b.GetPixels_ie24RGB(100, 0).r, 100);
  EXPECT_EQ(b.GetPixels_ie24RGB(110, 0).r, 120);
  EXPECT_EQ(b.GetPixels_ie24RGB(90, 0).b, 80);
  EXPECT_EQ(b.GetPixels_ie24RGB(90, 0).g, 90);
  // The combined curve: identity at (0, 0, 0); its contrast turns around level 170.
  b.Assign(&orig);
  Apply(b, [](TImagingProc& p) { p.AdjustBrightnessContrastSaturation(0, 0, 0); });
  EXPECT_TRUE(Same(b, orig));
  b.Assign(&levels);
  Apply(b, [](TImagingProc& p) { p.AdjustBrightnessContrastSaturation(0, 60, 0); });
  EXPECT_EQ(b.GetPixels_ie24RGB(170, 0).r, 170);
  // Level 128 lies below the turning point, so raising the contrast must darken it, here by more
  // than 20 levels. A curve turning around 128 would leave it in place and fail.
  EXPECT_LT(b.GetPixels_ie24RGB(128, 0).r, 128 - 20);
  // Saturation -100 is gray at Round(Y); tint 0 keeps colours up to rounding.
  b.Assign(&orig);
  Apply(b, [](TImagingProc& p) { p.AdjustSaturation(-100); });
  for (int32_t x = 0; x < 9; ++x) {
    const TRGB o = orig.GetPixels_ie24RGB(x, 1), n = b.GetPixels_ie24RGB(x, 1);
    // The weights add up to 1. Pixel (1, 1) is (21, 50, 199): 6.3 + 29.5 + 21.89 = 57.69, hence
    // gray 58.
    const int32_t y = int32_t(IERound(0.3 * o.r + 0.59 * o.g + 0.11 * o.b));
    EXPECT_EQ(n, MakeRGB(uint8_t(y), uint8_t(y), uint8_t(y)));
  }
  b.Assign(&orig);
  Apply(b, [](TImagingProc& p) { p.AdjustTint(0); });
  for (int32_t x = 0; x < 9; ++x) {
    const TRGB o = orig.GetPixels_ie24RGB(x, 2), n = b.GetPixels_ie24RGB(x, 2);
    // The limit is on the sum over the channels, which leaves room for one level of rounding in
    // each.
    EXPECT_LE(std::abs(o.r - n.r) + std::abs(o.g - n.g) + std::abs(o.b - n.b), 3) << x;
  }
  // The angle is taken in single precision: in double, (0, 213, 75) would become (0, 204, 157).
  Make(b, 1, 1, [](int32_t, int32_t) { return MakeRGB(0, 213, 75); });
  Apply(b, [](TImagingProc& p) { p.AdjustTint(33); });
  EXPECT_EQ(b.GetPixels_ie24RGB(0, 0), MakeRGB(0, 203, 158));
  // A fixed colour stays through any tint.
  b.Assign(&orig);
  // The point names the pixel whose colour is to be protected. The neighbour at (5, 1) has a
  // different colour and must change, otherwise a tint that did nothing would pass.
  Apply(b, [](TImagingProc& p) { p.AdjustTint(90, TIEPoint{4, 1}); });
  EXPECT_EQ(b.GetPixels_ie24RGB(4, 1), orig.GetPixels_ie24RGB(4, 1));
  EXPECT_NE(b.GetPixels_ie24RGB(5, 1), orig.GetPixels_ie24RGB(5, 1));
  // Exactly one colour made transparent.
  b.Assign(&orig);
  const TRGB c = orig.GetPixels_ie24RGB(3, 2);
  // The same colour as both ends of the range is an inclusive range of one colour. It occurs only
  // at (3, 2), which gets alpha 7, and the rest must read 255.
  Apply(b, [&](TImagingProc& p) { p.SetTransparentColors(c, c, 7); });
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 9; ++x) EXPECT_EQ(b.AlphaChannel()->GetPixels_ie8(x, y), x == 3 && y == 2 ? 7 : 255);
}

TEST_F(ToneOps, CastsFollowTheWand) {
  TIEBitmap b;
  // The halves differ by 2 in red and 1 in green. Tolerance 0 keeps a cast inside the half of its
  // seed, and tolerance 2 lets it cover the whole picture.
  Make(b, 6, 4, [](int32_t x, int32_t) { return x < 3 ? MakeRGB(50, 60, 70) : MakeRGB(52, 61, 70); });
  TIEBitmap keep;
  keep.Assign(&b);
  Apply(b, [](TImagingProc& p) { p.CastColor(0, 0, MakeRGB(1, 2, 3), 0); });
  for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(b.GetPixels_ie24RGB(x, 3), x < 3 ? MakeRGB(1, 2, 3) : MakeRGB(52, 61, 70));
  b.Assign(&keep);
  Apply(b, [](TImagingProc& p) { p.CastAlpha(5, 0, 9, 2); });
  for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(b.AlphaChannel()->GetPixels_ie8(x, 2), 9);
  b.Assign(&keep);
  Apply(b, [](TImagingProc& p) { p.CastColor(-4, 99, MakeRGB(1, 2, 3), 0); });  // seed outside: nothing
  EXPECT_TRUE(Same(b, keep));
}

namespace {
// The three channels follow different formulas, so a channel that ends up in the wrong place shows
// in at least some pixels.
TRGB ChannelPixel(int32_t x, int32_t y) { return MakeRGB(uint8_t(x * 30), uint8_t(y * 70), uint8_t(x + y + 5)); }
}  // namespace

TEST_F(ToneOps, DisposeChannelsShortTextsAndUnknownLetters) {
  TIEBitmap orig;
  Make(orig, 7, 3, ChannelPixel);
  // The letters name the sources of blue, green and red, in that order. That makes "RGB" the swap
  // of red and blue and "bgr" the identity. In "0GB" the 0 clears blue and the B feeds red from
  // blue. A letter that is not known leaves its channel as it is, and a text shorter than three
  // letters changes nothing.
  struct {
    const char* text;
    std::function<TRGB(TRGB)> want;
  } cases[] = {
      {"", [](TRGB c) { return c; }},
      {"R", [](TRGB c) { return c; }},
      {"rg", [](TRGB c) { return c; }},
      {"RGB", [](TRGB c) { return MakeRGB(c.b, c.g, c.r); }},
      {"bgr", [](TRGB c) { return c; }},
      {"0GB", [](TRGB c) { return MakeRGB(c.b, c.g, 0); }},
      {"RXB", [](TRGB c) { return MakeRGB(c.b, c.g, c.r); }},  // X: green keeps its own
      {"??0", [](TRGB c) { return MakeRGB(0, c.g, c.b); }},
  };
  for (const auto& c : cases) {
    TIEBitmap b;
    b.Assign(&orig);
    Apply(b, [&](TImagingProc& p) { p.DisposeChannels(c.text); });
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 7; ++x)
        ASSERT_EQ(b.GetPixels_ie24RGB(x, y), c.want(orig.GetPixels_ie24RGB(x, y))) << "'" << c.text << "'";
  }
}

TEST_F(ToneOps, MapGrayToColorShortMap) {
  // A map of 10 entries covers gray levels 0..9 only.
  TIEBitmap orig, b;
  Make(orig, 7, 3, ChannelPixel);
  b.Assign(&orig);
  std::vector<TRGB> map(10, MakeRGB(1, 2, 3));
  Apply(b, [&](TImagingProc& p) { p.MapGrayToColor(map); });
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 7; ++x) {
      const TRGB o = orig.GetPixels_ie24RGB(x, y);
      // Which pixels the short map reaches depends on the gray weights in the global settings, so
      // the expectation asks them rather than using fixed weights.
      const int32_t g = GetIEGlobalSettings().GrayOf(o.r, o.g, o.b);
      EXPECT_EQ(b.GetPixels_ie24RGB(x, y), g < 10 ? MakeRGB(1, 2, 3) : o) << x << "," << y;
    }
  // An empty map covers no gray level at all. Nothing is compared here; the call only has to
  // return.
  Apply(b, [&](TImagingProc& p) { p.MapGrayToColor({}); });
}

// ---- HSV equalisation -----------------------------------------------------------------------

TEST_F(ToneOps, HSV255AndEqualisation) {
  // Mind the orders of the arguments: RGBToHSV255 takes red, green, blue and returns value,
  // saturation, hue, while HSV255ToRGB takes hue, saturation, value and returns blue, green, red.
  // Hue is in degrees, the others run to 255.
  int32_t v, s, h;
  RGBToHSV255(255, 0, 0, v, s, h);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(s, 255);
  EXPECT_EQ(v, 255);
  RGBToHSV255(0, 0, 255, v, s, h);
  EXPECT_EQ(h, 240);
  uint8_t r, g, bl;
  HSV255ToRGB(240, 255, 255, bl, g, r);
  EXPECT_EQ(MakeRGB(r, g, bl), MakeRGB(0, 0, 255));
  // Hue 360 is accepted and means the same red as hue 0.
  HSV255ToRGB(360, 255, 255, bl, g, r);
  EXPECT_EQ(MakeRGB(r, g, bl), MakeRGB(255, 0, 0));

  // Power(0, 0) = 1: with Amount 0 every level weighs 1, black stays black.
  uint32_t hist[256] = {};
  hist[0] = 5;
  hist[200] = 3;
  uint8_t map[256];
  EqualiseHistogramMap(hist, 0, map);
  EXPECT_EQ(map[0], 0);
  // All 256 levels weigh 1, so level 200 has 201 of 256 at or below it: 255 * 201 / 256 = 200.
  // Level 0 gets 255 * 1 / 256, which truncates to 0.
  EXPECT_EQ(map[200], 255 * 201 / 256);
  // With Amount 1 the weight is the count itself: 5 of the 8 pixels are at level 0, giving 255 * 5
  // / 8 = 159, and all 8 are at or below 200.
  EqualiseHistogramMap(hist, 1, map);
  EXPECT_EQ(map[200], 255);
  EXPECT_EQ(map[0], 255 * 5 / 8);

  TIEBitmap b;
  // The value of a pixel is its largest channel, so the top row has values 20, 40, 80 and 120 and
  // the bottom row four times 90.
  Make(b, 4, 2, [](int32_t x, int32_t y) { return y ? MakeRGB(90, 90, 90) : MakeRGB(uint8_t(40 * x), 10, 20); });
  Apply(b, [](TImagingProc& p) { p.Contrast2(1); });
  const TRGB gray = b.GetPixels_ie24RGB(2, 1);
  EXPECT_EQ(gray.r, gray.g);
  EXPECT_EQ(gray.g, gray.b);
  // Seven of the eight values are at or below 90, hence 255 * 7 / 8 = 223.
  EXPECT_EQ(gray.r, 255 * 7 / 8);  // levels 20, 40, 80 and four grays at or below 90
  EXPECT_EQ(b.GetPixels_ie24RGB(3, 0).r, 255);  // the brightest level present
  TIEBitmap keep;
  keep.Assign(&b);
  Runner run(b);
  run([](TImagingProc& p) { p.Contrast2(std::nan("")); });
  run([](TImagingProc& p) { p.AdjustLumSatHistogram(1, std::numeric_limits<double>::infinity()); });
  // Non-finite amounts are refused before anything is written: neither call may report a finish,
  // and the picture from the previous step must be intact.
  EXPECT_EQ(run.Finished, 0);
  EXPECT_TRUE(Same(b, keep));
}

// ---- automatic enhancements -----------------------------------------------------------------

using AutoEnhance = ToneFixture;

TEST_F(AutoEnhance, FlatChannelsKeepTheirValues) {
  // A flat picture has no contrast to equalise, and a constant blue sky keeps its blue.
  TIEBitmap b, keep;
  Make(b, 12, 8, [](int32_t, int32_t) { return MakeRGB(120, 140, 200); });
  keep.Assign(&b);
  Apply(b, [](TImagingProc& p) { p.AutoImaginghance1(100, 45, 100, 2); });
  EXPECT_TRUE(Same(b, keep));
  // Red and green vary while blue is constant. The stretch has to treat each channel by itself:
  // blue stays 200 everywhere, and the largest red, in column 11, reaches 255.
  Make(b, 12, 8, [](int32_t x, int32_t y) { return MakeRGB(uint8_t(x * 20), uint8_t(y * 30), 200); });
  Apply(b, [](TImagingProc& p) { p.AutoImaginghance1(100, 45, 100, 2); });
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 12; ++x) ASSERT_EQ(b.GetPixels_ie24RGB(x, y).b, 200);
  EXPECT_EQ(b.GetPixels_ie24RGB(11, 0).r, 255);
}

TEST_F(AutoEnhance, LocalToneAndRetinexCases) {
  TIEBitmap orig, b;
  Make(orig, 30, 20, PhotoPixel);
  // Saturation 0 makes gray; a black picture stays black.
  b.Assign(&orig);
  Apply(b, [](TImagingProc& p) { p.AutoImaginghance3(1.5, 0); });
  for (int32_t x = 0; x < 30; ++x) {
    const TRGB c = b.GetPixels_ie24RGB(x, 7);
    // Not required to be exact: the way back to RGB rounds each channel, so gray may be off by a
    // level or so.
    EXPECT_LE(std::abs(c.r - c.g) + std::abs(c.g - c.b), 2) << x;
  }
  Make(b, 9, 9, [](int32_t, int32_t) { return TRGB{}; });
  Apply(b, [](TImagingProc& p) { p.AutoImaginghance3(2.2, 150); });
  for (int32_t y = 0; y < 9; ++y) EXPECT_EQ(b.GetPixels_ie24RGB(y, y), TRGB{});

  // Scales: one scale is ScaleHigh / 2; two are ScaleHigh / 2 and ScaleHigh whatever the curve.
  EXPECT_EQ(RetinexScales(1, 7, 80), std::vector<float>{40});
  // The odd 81 shows that the halving is not done in integers: it must give 40.5, not 40.
  for (int32_t curve : {-3, 0, 1, 2, 9}) EXPECT_EQ(RetinexScales(2, curve, 81), (std::vector<float>{40.5f, 81}));
  // The four scales start at 2 and step by 80 / 4 = 20, so the last one is 62 and ScaleHigh itself
  // is not among them.
  EXPECT_EQ(RetinexScales(4, 2, 80), (std::vector<float>{2, 22, 42, 62}));
  // Luminance mode keeps each pixel's chroma.
  b.Assign(&orig);
  Apply(b, [](TImagingProc& p) { p.AutoImaginghance2(3, 2, 1.2, 20, true); });
  int32_t changed = 0;
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 30; ++x) {
      const TRGB o = orig.GetPixels_ie24RGB(x, y), n = b.GetPixels_ie24RGB(x, y);
      // A channel at 0 or 255 may have been cut off there, which shifts the chroma, so such pixels
      // say nothing about the rule.
      if (std::max({n.r, n.g, n.b}) == 255 || std::min({n.r, n.g, n.b}) == 0) continue;  // clipped
      int32_t yo, cbo, cro, yn, cbn, crn;
      RGBToYCbCr(TRGBToColor(o), yo, cbo, cro);
      RGBToYCbCr(TRGBToColor(n), yn, cbn, crn);
      // Both pictures pass through integer YCbCr and RGB values, so a difference of up to 2 is put
      // down to rounding.
      EXPECT_LE(std::abs(cbo - cbn), 2) << x << "," << y;
      EXPECT_LE(std::abs(cro - crn), 2) << x << "," << y;
      changed += yo != yn;
    }
  // Guards the check above: an operation that changed nothing would keep the chroma perfectly.
  // More than 100 of the 600 pixels must have a new luminance.
  EXPECT_GT(changed, 100);
}

TEST_F(AutoEnhance, UndefinedScalesAreRefused) {
  TIEBitmap orig, b;
  Make(orig, 10, 6, PhotoPixel);
  // The fields are not in the order of the call, where the variance comes before the high scale.
  // The rows cover counts below 1, curves outside 0..2 with three or more scales, high scales of 2
  // and -7 with three scales, and a variance that is not finite.
  struct {
    int32_t count, curve, high;
    double variance;
  } cases[] = {{0, 0, 80, 1.2},  {-5, 2, 80, 1.2}, {3, 3, 80, 1.2}, {4, -1, 80, 1.2},
               {3, 0, 2, 1.2},   {3, 1, -7, 1.2},  {2, 0, 80, std::nan("")}, {1, 0, 80, HUGE_VAL}};
  for (const auto& c : cases) {
    b.Assign(&orig);
    Runner run(b);
    run([&](TImagingProc& p) { p.AutoImaginghance2(c.count, c.curve, c.variance, c.high, false); });
    // A refusal shows twice: no finish is reported, and the pixels stay the same.
    EXPECT_EQ(run.Finished, 0) << c.count << " " << c.curve;
    EXPECT_TRUE(Same(b, orig)) << c.count << " " << c.curve;
  }
}

TEST_F(AutoEnhance, BadInputSurvives) {
  // 1 x N and N x 1 pictures, refused parameters and extreme values: no crash, no change
  // where refused.
  const int32_t sizes[][2] = {{1, 1}, {1, 40}, {40, 1}, {2, 3}};
  for (const auto& s : sizes) {
    TIEBitmap b, keep;
    Make(b, s[0], s[1], PhotoPixel);
    keep.Assign(&b);
    Runner run(b);
    run([](TImagingProc& p) { p.AutoImaginghance1(0, 45, 100, 2); });
    run([](TImagingProc& p) { p.AutoImaginghance1(-3, 45, 100, 2); });
    run([](TImagingProc& p) { p.AutoImaginghance3(std::nan(""), 100); });
    run([](TImagingProc& p) { p.AutoImaginghance3(-1, 100); });
    // Checked before the calls that follow, because those are allowed to change pixels. Up to here
    // only refused calls have run.
    EXPECT_TRUE(Same(b, keep));
    run([](TImagingProc& p) { p.AutoImaginghance1(100, 45, 100, 1000000); });
    run([](TImagingProc& p) { p.AutoImaginghance1(100, 89, 100, -5); });
    run([](TImagingProc& p) { p.AutoImaginghance3(1.5, 120); });
    run([](TImagingProc& p) { p.AutoImaginghance2(3, 0, 1.2, 3, false); });
    // A high scale of -100 is accepted here since it comes with two scales, while three scales
    // with -7 are refused in UndefinedScalesAreRefused. The finish count below includes this call.
    run([](TImagingProc& p) { p.AutoImaginghance2(2, 0, 0, -100, true); });
    // The distance between these two bounds does not fit into 32 bits, so computing it in int32_t
    // would overflow.
    run([](TImagingProc& p) { p.Intensity(INT32_MIN, INT32_MAX, INT32_MAX, true, true, true, true); });
    run([](TImagingProc& p) { p.Intensity(-300, 40, -9000, false, true, true, true); });
    // INT32_MIN has no positive counterpart in 32 bits, so an offset may not simply be negated or
    // subtracted in that type.
    run([](TImagingProc& p) { p.ShiftChannel(INT32_MIN, INT32_MAX, iecGreen, 5); });
    run([](TImagingProc& p) { p.AdjustBrightnessContrastSaturation(INT32_MAX, INT32_MIN, INT32_MIN); });
    run([](TImagingProc& p) { p.AdjustBrightnessContrastSaturation(INT32_MIN, INT32_MAX, INT32_MAX); });
    run([](TImagingProc& p) { p.Colorize(400, 200, std::nan("")); });
    run([](TImagingProc& p) { p.WhiteBalance_coef(std::nan(""), HUGE_VAL, -HUGE_VAL); });
    run([](TImagingProc& p) { p.AdjustTemperature(INT32_MIN); });
    run([](TImagingProc& p) { p.Contrast3(INT32_MIN, INT32_MAX, true, true, true); });
    run([](TImagingProc& p) { p.AdjustLumSatHistogram(1e300, -1e300); });
    // Fifteen calls follow the four refused ones, and all of them must report a finish, even those
    // given NaN or infinite gains. A new call in the second group means raising this number.
    EXPECT_EQ(run.Finished, 15) << s[0] << "x" << s[1];
  }
  // A strip 2000 times taller than wide: the copy ACE compares pixel with pixel is reduced
  // by its height too (taken by its width alone, 200,000 pixels would make 4 * 10^10 pairs
  // and the call would not return). The strip still changes.
  TIEBitmap strip, keep;
  Make(strip, 10, 20000, PhotoPixel);
  keep.Assign(&strip);
  Runner run(strip);
  run([](TImagingProc& p) { p.AutoImaginghance1(10, 45, 100, 2); });
  EXPECT_EQ(run.Finished, 1);
  EXPECT_FALSE(Same(strip, keep));
}

// ---- numpy models ---------------------------------------------------------------------------

TEST_F(ToneOps, MatchTheNumpyModels) {
  testsupport::TempDir dir;
  TIEBitmap orig;
  const int32_t W = 23, H = 17;
  Make(orig, W, H, PhotoPixel);
  // The pixels as the oracle reads them: rows joined without padding, three bytes per pixel in the
  // order the bitmap stores them.
  auto raw = [](TIEBitmap& b) {
    std::string s;
    for (int32_t y = 0; y < b.Height(); ++y) s.append(reinterpret_cast<const char*>(b.ScanLine(y)), size_t(b.Width()) * 3);
    return s;
  };
  testsupport::WriteFile(dir.Path() / "in.raw", raw(orig));
  std::ostringstream cases;
  int32_t n = 0;
  // Stores one result and appends its line to the list: operation, width, height, input file,
  // output file, arguments. The running number keeps the file names apart, so one name such as
  // "shift" can occur many times.
  auto add = [&](const std::string& name, const std::string& args, const std::string& bytes) {
    const std::string out = "out" + std::to_string(n++);
    testsupport::WriteFile(dir.Path() / out, bytes);
    cases << name << ' ' << W << ' ' << H << " in.raw " << out << ' ' << args << '\n';
  };
  // Each operation starts from a new copy of orig, since the oracle works out its expectation from
  // in.raw alone. The args text has to repeat the parameters of the call in f, as nothing ties the
  // two together.
  auto op = [&](const std::string& name, const std::string& args, const std::function<void(TImagingProc&)>& f) {
    TIEBitmap b;
    b.Assign(&orig);
    Apply(b, f);
    add(name, args, raw(b));
  };
  op("coef", "2 1 1", [](TImagingProc& p) { p.WhiteBalance_coef(2, 1, 1); });
  op("coef", "0.5 1.3 0.9", [](TImagingProc& p) { p.WhiteBalance_coef(0.5, 1.3, 0.9); });
  op("grayworld", "", [](TImagingProc& p) { p.WhiteBalance_GrayWorld(); });
  op("whiteat", "3 2", [](TImagingProc& p) { p.WhiteBalance_WhiteAt(3, 2); });
  op("whiteat", "20 15", [](TImagingProc& p) { p.WhiteBalance_WhiteAt(20, 15); });
  op("autowhite", "", [](TImagingProc& p) { p.WhiteBalance_AutoWhite(); });
  op("gainoffset", "", [](TImagingProc& p) { p.AdjustGainOffset(); });
  // Besides exact rows of the table this takes temperatures between two rows, 1250 and 12345, and
  // values beyond both ends.
  for (int32_t t : {6500, 3500, 999, 1250, 12345, 40001, INT32_MIN, INT32_MAX})
    op("temperature", std::to_string(t), [t](TImagingProc& p) { p.AdjustTemperature(t); });
  op("shift", "5 0 r -1", [](TImagingProc& p) { p.ShiftChannel(5, 0, iecRed, -1); });
  op("shift", "-3 2 g 17", [](TImagingProc& p) { p.ShiftChannel(-3, 2, iecGreen, 17); });
  // Unlike -1, which repeats the edge, other fills are colour values, and 300 is beyond what a
  // byte holds.
  op("shift", "2 -4 b 300", [](TImagingProc& p) { p.ShiftChannel(2, -4, iecBlue, 300); });
  // A shift of 30 exceeds the width of 23, so no source column lands inside the picture and the
  // whole channel comes from the edge rule.
  op("shift", "-30 -1 b -1", [](TImagingProc& p) { p.ShiftChannel(-30, -1, iecBlue, -1); });
  for (const char* d : {"RGB", "bgr", "0GB", "GG0", "RX"})
    op("dispose", d, [d](TImagingProc& p) { p.DisposeChannels(d); });
  op("intensity", "0 100 50 0 1 1 1", [](TImagingProc& p) { p.Intensity(0, 100, 50, false, true, true, true); });
  op("intensity", "20 200 -40 1 1 0 1", [](TImagingProc& p) { p.Intensity(20, 200, -40, true, true, false, true); });
  op("intensity", "-50 120 30 0 1 1 1", [](TImagingProc& p) { p.Intensity(-50, 120, 30, false, true, true, true); });
  op("intensity", "100 400 90 1 1 1 1", [](TImagingProc& p) { p.Intensity(100, 400, 90, true, true, true, true); });
  op("intensity", "7 250 13 0 0 1 0", [](TImagingProc& p) { p.Intensity(7, 250, 13, false, false, true, false); });
  op("contrast3", "50 0 1 1 1", [](TImagingProc& p) { p.Contrast3(50, 0, true, true, true); });
  op("contrast3", "-60 20 1 0 1", [](TImagingProc& p) { p.Contrast3(-60, 20, true, false, true); });
  op("contrast3", "400 -300 0 1 0", [](TImagingProc& p) { p.Contrast3(400, -300, false, true, false); });
  for (int32_t a : {-100, -35, 35, 200})
    op("saturation", std::to_string(a), [a](TImagingProc& p) { p.AdjustSaturation(a); });
  for (int32_t a : {0, 37, -120, 180, 1000})
    op("tint", std::to_string(a), [a](TImagingProc& p) { p.AdjustTint(a); });
  const int32_t bcs[][3] = {{0, 0, 0}, {20, 30, -40}, {-30, 100, 50}, {10, -50, 0}, {-100, -100, -100}, {150, 99, 300}};
  for (const auto& v : bcs)
    op("bcs", std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2]),
       [&v](TImagingProc& p) { p.AdjustBrightnessContrastSaturation(v[0], v[1], v[2]); });
  // The map of 100 entries leaves gray levels from 100 up without a colour.
  for (int32_t len : {256, 100}) {
    std::vector<TRGB> map;
    for (int32_t i = 0; i < len; ++i) map.push_back(MakeRGB(uint8_t(i), uint8_t(255 - i), uint8_t(i * 7 % 256)));
    op("mapgray", std::to_string(len), [&map](TImagingProc& p) { p.MapGrayToColor(map); });
  }
  // to_string writes six decimals, which is exact for these four amounts, so both sides compute
  // with the same number.
  for (double a : {0.0, 1.0, 0.5, 2.5})
    op("contrast2", std::to_string(a), [a](TImagingProc& p) { p.Contrast2(a); });
  op("lumsat", "0.7 1.2", [](TImagingProc& p) { p.AdjustLumSatHistogram(0.7, 1.2); });
  op("lumsat", "0 -1", [](TImagingProc& p) { p.AdjustLumSatHistogram(0, -1); });
  // Seed column, seed row, tolerance and, as 0 or 1, the 3 x 3 growth.
  const int32_t wands[][4] = {{2, 2, 0, 0}, {2, 2, 0, 1}, {10, 10, 60, 0}, {10, 10, 255, 0},
                              {20, 14, 10, 0}, {20, 14, 10, 1}, {9, 5, 120, 1}, {0, 16, 90, 0}};
  for (const auto& w : wands) {
    const std::string args = std::to_string(w[0]) + " " + std::to_string(w[1]) + " " + std::to_string(w[2]) + " " +
                             std::to_string(w[3]);
    TIEMask m;
    m.AllocateBits(W, H, 8);
    MagicWandToMask(&orig, w[0], w[1], 255, &m, w[2], w[3] != 0);
    std::string bytes;
    // One byte per pixel, selected or not, so the mask file has W * H bytes rather than three
    // times as many.
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) bytes += char(m.GetPixel(x, y));
    add("wandmask", args, bytes);
    int32_t cnt;
    std::ostringstream pts;
    for (const TIEPoint& p : MagicWandOutline(&orig, w[0], w[1], cnt, w[2], w[3] != 0)) pts << p.x << ' ' << p.y << '\n';
    add("outline", args, pts.str());
    // Similar colours have no growth option. Running them for the wands without growth only leaves
    // out repeats, and the cut at the last space drops the growth flag from the arguments.
    if (w[3] == 0) {
      TIEMask s;
      s.AllocateBits(W, H, 8);
      SelectSimilarColors(&orig, w[0], w[1], 255, &s, w[2]);
      bytes.clear();
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) bytes += char(s.GetPixel(x, y));
      add("similar", args.substr(0, args.rfind(' ')), bytes);
    }
  }
  const int32_t aces[][4] = {{100, 45, 100, 2}, {23, 30, 50, 0}, {40, 60, 100, 40}, {100, 20, 200, 1}};
  for (const auto& a : aces)
    op("ace",
       std::to_string(a[0]) + " " + std::to_string(a[1]) + " " + std::to_string(a[2]) + " " + std::to_string(a[3]),
       [&a](TImagingProc& p) { p.AutoImaginghance1(a[0], a[1], a[3] == 0 ? a[2] : a[2], a[3]); });
  op("localtone", "1.5 120", [](TImagingProc& p) { p.AutoImaginghance3(1.5, 120); });
  op("localtone", "2.2 100", [](TImagingProc& p) { p.AutoImaginghance3(2.2, 100); });
  op("localtone", "0.8 0", [](TImagingProc& p) { p.AutoImaginghance3(0.8, 0); });
  op("retinex", "1 0 1.2 20 0", [](TImagingProc& p) { p.AutoImaginghance2(1, 0, 1.2, 20, false); });
  op("retinex", "2 1 1.2 20 1", [](TImagingProc& p) { p.AutoImaginghance2(2, 1, 1.2, 20, true); });
  op("retinex", "3 0 1.2 20 0", [](TImagingProc& p) { p.AutoImaginghance2(3, 0, 1.2, 20, false); });
  op("retinex", "3 1 1.0 12 0", [](TImagingProc& p) { p.AutoImaginghance2(3, 1, 1.0, 12, false); });
  op("retinex", "4 2 1.5 16 1", [](TImagingProc& p) { p.AutoImaginghance2(4, 2, 1.5, 16, true); });
  // Written last, when all files it names exist. The oracle then checks the whole list in a single
  // run, which saves starting Python for each case.
  testsupport::WriteFile(dir.Path() / "cases.txt", cases.str());
  int status = 0;
  // The error stream is merged into the output so that a Python traceback also appears in the
  // failure message.
  const std::string msg = imagingtest::RunCommand(testsupport::Python() + " " + testsupport::SourceDir().string() +
                                                      "/tests/imaging/tone_oracle.py " + dir.Path().string() + " 2>&1",
                                                  status);
  EXPECT_EQ(status, 0) << msg;
}

// ---- recursive Gaussians against vips -------------------------------------------------------

namespace {

// Reads a vips matrix text: width and height on the first line, then the values row by row.
std::vector<double> ReadMat(const std::string& path, int32_t& w, int32_t& h) {
  std::ifstream f(path);
  f >> w >> h;
  std::string rest;
  // Drops what may follow the size on the first line, so that it is not taken for the first pixel.
  std::getline(f, rest);
  std::vector<double> v(size_t(w) * size_t(h));
  for (double& x : v) f >> x;
  return v;
}

}  // namespace

TEST_F(AutoEnhance, RecursiveGaussiansMatchVips) {
  testsupport::TempDir dir;
  const int32_t W = 420, H = 330;
  std::vector<float> src(size_t(W) * H);
  uint32_t seed = 12345;
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      // A small fixed generator with wrapping unsigned arithmetic, so the picture is the same on
      // each run. The noise is taken from bit 16 upwards because the low bits of such a generator
      // repeat after short periods.
      seed = seed * 1103515245u + 12345u;
      // Noise of 0..127.5, a wave of at most 60 either way and an offset of 64 keep the samples
      // between 4 and 251.5, within the range of 255 that the PSNR below assumes.
      src[size_t(y) * W + size_t(x)] =
          float(0.5 * ((seed >> 16) % 256) + 60 * std::sin(x / 17.0) * std::cos(y / 23.0) + 64);
    }
  {
    // The stream lives in a block of its own so that it is closed, and its text written out,
    // before vips reads the file.
    std::ofstream f(dir.File("in.mat"));
    f << W << ' ' << H << '\n';
    for (int32_t y = 0; y < H; ++y) {
      for (int32_t x = 0; x < W; ++x) f << src[size_t(y) * W + size_t(x)] << ' ';
      f << '\n';
    }
  }
  for (double sigma : {3.0, 10.0, 40.0}) {
    const std::string out = dir.File("out.mat");
    // The low minimum amplitude makes vips use a wide kernel, so that its cut-off tails do not
    // count as errors of the recursive filters.
    imagingtest::Sh("vips gaussblur " + dir.File("in.mat") + " " + out + " " + std::to_string(sigma) +
                    " --precision float --min-ampl 0.001");
    // If the output cannot be opened, the reads leave these as they are. Starting at 0 makes the
    // size checks below stop the test instead of comparing against an empty reference.
    int32_t w = 0, h = 0;
    const std::vector<double> ref = ReadMat(out, w, h);
    ASSERT_EQ(w, W);
    ASSERT_EQ(h, H);
    std::vector<float> a(src.size()), b(src.size());
    RecursiveGaussBlur(src.data(), a.data(), W, H, TRecursiveGauss3(sigma), 0);
    TRetinexCoefs c;
    float B;
    RetinexCoefficients(sigma, c, B);
    RecursiveGaussian2D(src.data(), b.data(), W, c, B, H);
    // Leaves out a border of a little over three sigma, where the result depends on how each
    // filter continues the picture. For sigma 40 that is 122 pixels a side, which still leaves 176
    // x 86 pixels to compare.
    const int32_t m = int32_t(3 * sigma) + 2;
    double e1 = 0, e2 = 0;
    int64_t n = 0;
    for (int32_t y = m; y < H - m; ++y)
      for (int32_t x = m; x < W - m; ++x) {
        const size_t i = size_t(y) * W + size_t(x);
        e1 += (a[i] - ref[i]) * (a[i] - ref[i]);
        e2 += (b[i] - ref[i]) * (b[i] - ref[i]);
        ++n;
      }
    const double psnr1 = 10 * std::log10(255.0 * 255 / (e1 / double(n)));
    const double psnr2 = 10 * std::log10(255.0 * 255 / (e2 / double(n)));
    // 45 dB against a peak of 255 allows a mean squared error of about 2.06, or roughly 1.4
    // levels.
    EXPECT_GE(psnr1, 45) << "third-order, sigma " << sigma;
    EXPECT_GE(psnr2, 45) << "mirrored, sigma " << sigma;
  }
}

TEST_F(AutoEnhance, ThirdOrderBoundaryStartsFromAContinuedLine) {
  // A line filtered with the boundary start equals the same line continued far by its end
  // values and filtered plainly (the start stands for that continuation). Lines of 1..5
  // samples take the same path.
  for (double sigma : {1.5, 3.0, 25.0}) {
    const TRecursiveGauss3 g(sigma);
    for (int32_t n : {1, 2, 3, 5, 60}) {
      std::vector<float> line(static_cast<size_t>(n));
      // The last sample gets an extra 80, so the line ends in a jump. A boundary start that took
      // the wrong end value or ignored the end would then be far off.
      for (int32_t i = 0; i < n; ++i) line[size_t(i)] = float(100 + 50 * std::sin(i * 0.7) + (i == n - 1 ? 80 : 0));
      std::vector<float> got(static_cast<size_t>(n));
      // The line is passed as a picture one row high, so the result has to equal filtering along
      // the row alone.
      RecursiveGaussBlur(line.data(), got.data(), n, 1, g, 0);
      // Padding of 80 sigma and more, 2400 samples for sigma 25, lets the influence of the start
      // values die out long before the line itself.
      const int32_t pad = int32_t(80 * sigma) + 400;
      std::vector<double> ext;
      for (int32_t i = 0; i < pad; ++i) ext.push_back(line[0]);
      for (float v : line) ext.push_back(v);
      for (int32_t i = 0; i < pad; ++i) ext.push_back(line[size_t(n - 1)]);
      std::vector<double> y(ext.size()), z(ext.size());
      // On constant input v the recursion settles at v / (1 - a1 - a2 - a3), and v / Alpha stands
      // for that level. Starting there avoids a run-in from zero.
      const double ys = ext[0] / g.Alpha;
      for (size_t k = 0; k < ext.size(); ++k)
        y[k] = ext[k] + g.a1 * (k >= 1 ? y[k - 1] : ys) + g.a2 * (k >= 2 ? y[k - 2] : ys) + g.a3 * (k >= 3 ? y[k - 3] : ys);
      // The second pass runs over the output of the first, which has already settled at v / Alpha
      // on the padding, so its own level is divided by Alpha once more.
      const double zs = ext.back() / g.Alpha / g.Alpha;
      // k is unsigned, so the test and the decrement are combined: the body sees size - 1 down to
      // 0 and the loop ends without k >= 0, which would always hold.
      for (size_t k = ext.size(); k-- > 0;) {
        auto at = [&](size_t j) { return j < ext.size() ? z[j] : zs; };
        z[k] = y[k] + g.a1 * at(k + 1) + g.a2 * at(k + 2) + g.a3 * at(k + 3);
      }
      for (int32_t i = 0; i < n; ++i)
        EXPECT_NEAR(got[size_t(i)], z[size_t(pad + i)] * g.Alpha * g.Alpha, 1e-3) << sigma << " n " << n << " at " << i;
    }
  }
}

TEST_F(ToneOps, Contrast2MatchesVipsHistEqual) {
  testsupport::TempDir dir;
  const int32_t W = 160, H = 120;
  TIEBitmap b;
  Make(b, W, H, [](int32_t x, int32_t y) {
    // The terms stay within 10..186, so the clamp does not bite and no artificial peak at 0 or 255
    // enters the histogram. Equal channels make the value that Contrast2 equalises the gray level
    // itself, which is what vips sees.
    const int32_t v = std::clamp(int32_t(90 + 50 * std::sin(x / 13.0) + 30 * std::cos(y / 7.0) + (x * y) % 17), 0, 255);
    return MakeRGB(uint8_t(v), uint8_t(v), uint8_t(v));
  });
  std::string pgm = "P5\n" + std::to_string(W) + " " + std::to_string(H) + "\n255\n";
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) pgm += char(b.GetPixels_ie24RGB(x, y).r);
  testsupport::WriteFile(dir.Path() / "in.pgm", pgm);
  imagingtest::Sh("vips hist_equal " + dir.File("in.pgm") + " " + dir.File("out.pgm"));
  // vips writes a comment line into the header: the pixels are the last W * H bytes.
  const std::string out = imagingtest::ReadFile(dir.File("out.pgm"));
  // The header makes the file longer than its pixels. Without this check a short file would make
  // the subtraction below wrap around.
  ASSERT_GT(out.size(), size_t(W) * H);
  imagingtest::Pnm ref;
  ref.px = out.substr(out.size() - size_t(W) * H);
  Apply(b, [](TImagingProc& p) { p.Contrast2(1); });
  int32_t worst = 0;
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      const TRGB c = b.GetPixels_ie24RGB(x, y);
      ASSERT_TRUE(c.r == c.g && c.g == c.b);
      // The reference bytes sit in a string, whose char may be signed, so they are cast to uint8_t
      // first; a level of 200 would otherwise be read as -56.
      worst = std::max(worst, std::abs(int32_t(c.r) - uint8_t(ref.px[size_t(y) * W + size_t(x)])));
    }
  // One level of difference is allowed, as the two may round the same cumulative share
  // differently.
  EXPECT_LE(worst, 1);
}

}  // namespace imaging_proc_tone_test
