// Rotation kernels and the bitmap's RotateEx: sizes, exact turns, the 1-bit mapping and its
// background, unusable angles, size limits, tiny pictures, alpha channels and threads; the
// processor's Rotate with its undo and report. Pixel values of every kernel are checked
// against numpy models by the proc_geometry oracle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "imaging/core/imagingproc.h"
#include "imaging/core/proc/IERotate.h"
#include "imaging/core/util/IEImageLimits.h"
#include "tests/imaging/ProcTestSupport.h"

namespace imaging_proc_rotate_test {

using namespace proctest;

namespace {

// Fills a new picture with bytes that depend on Seed alone, so a failing case repeats exactly. The
// ASSERT_TRUE inside a void helper ends only this helper: after a refused Allocate the calling
// test goes on with whatever B holds.
void FillRandom(TIEBitmap& B, int32_t W, int32_t H, TIEPixelFormat F, unsigned Seed) {
  ASSERT_TRUE(B.Allocate(W, H, F));
  std::mt19937 rng(Seed);
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* row = B.ScanLine(y);
    // Rowlen() bytes are written rather than Width() pixels, so one loop serves formats of any
    // depth, 1-bit rows included.
    for (int64_t i = 0; i < B.Rowlen(); ++i) row[i] = uint8_t(rng());
  }
}

// Holds the image limits for one scope. The destructor also runs when an ASSERT leaves the test
// early, so small limits cannot leak into later tests. It resets and does not put back the
// previous values, which rules out nesting two guards.
struct LimitGuard {
  LimitGuard(uint64_t pixels, uint64_t bytes) { IESetImageLimits(pixels, bytes); }
  ~LimitGuard() { IEResetImageLimits(); }
};

}  // namespace

TEST(RotateBits, GetBitAtReturnsTheMaskAndSetBitAtSetsAndClears) {
  // Bit 0 is the highest bit of the first byte and bit 15 the lowest bit of the second, so exactly
  // these two start out set.
  uint8_t buf[2] = {0x80, 0x01};
  EXPECT_EQ(GetBitAt(buf, 0), 0x80);
  EXPECT_EQ(GetBitAt(buf, 1), 0);
  EXPECT_EQ(GetBitAt(buf, 15), 0x01);
  SetBitAt(buf, 3, true);
  SetBitAt(buf, 0, false);
  SetBitAt(buf, 15, false);
  // Bit 3 is 0x80 >> 3 = 0x10; with bit 0 cleared again it is all that remains of 0x90.
  EXPECT_EQ(buf[0], 0x10);
  EXPECT_EQ(buf[1], 0);
}

TEST(RotateKernels, ShearSizesAndBackgroundCorners) {
  TIEBitmap b;
  Fill24(b, 100, 50, [](int32_t, int32_t) { return RGB(200, 100, 50); });
  ASSERT_TRUE(RotateRGBShear(&b, true, nullptr, nullptr, RGB(1, 2, 3), 10));
  // At 10 degrees the turned box measures 100 * 0.985 + 50 * 0.174 = 107.2 by 100 * 0.174 + 50 *
  // 0.985 = 66.6; the shear kernel is expected to round both up.
  EXPECT_EQ(b.Width(), 108);
  EXPECT_EQ(b.Height(), 67);
  for (auto [x, y] : {std::pair{0, 0}, {107, 0}, {0, 66}, {107, 66}}) EXPECT_EQ(b.GetPixels_ie24RGB(x, y), RGB(1, 2, 3));
  EXPECT_EQ(b.GetPixels_ie24RGB(54, 33), RGB(200, 100, 50));
}

TEST(RotateKernels, ShearsBlendOnlyBetweenPictureAndBackground) {
  // A picture of one value turned by the shears against a darker and a lighter background:
  // each pixel is a blend of the two, so it lies between them (a weight outside 0..1 would
  // take an edge pixel beyond the picture's value), and the blends add up to the picture's
  // area, a rounding step per edge pixel and pass aside.
  struct Case { int32_t W, H; };
  for (const Case& k : {Case{40, 30}, Case{31, 400}, Case{7, 3}, Case{100, 100}})
    for (double a : {7.5, -7.5, 13.0, 22.5, -31.0, 44.9, 89.9, 100.0, -135.4, 200.3})
      for (uint8_t bg : {uint8_t(0), uint8_t(255)}) {
        SCOPED_TRACE(std::to_string(k.W) + "x" + std::to_string(k.H) + " at " + std::to_string(a) + " background " +
                     std::to_string(bg));
        // The value must differ from both backgrounds, since the area sum below divides by v - bg.
        const uint8_t v = 200;
        TIEBitmap g;
        ASSERT_TRUE(g.Allocate(k.W, k.H, ie8g));
        g.Fill(v);
        ASSERT_TRUE(RotateByteShear(&g, true, bg, nullptr, nullptr, a));
        TIEBitmap c;
        Fill24(c, k.W, k.H, [&](int32_t, int32_t) { return RGB(v, v, v); });
        ASSERT_TRUE(RotateRGBShear(&c, true, nullptr, nullptr, RGB(bg, bg, bg), a));
        ASSERT_EQ(c.Width(), g.Width());
        ASSERT_EQ(c.Height(), g.Height());
        double area = 0;
        int32_t beyond = 0, unlike = 0;
        for (int32_t y = 0; y < g.Height(); ++y)
          for (int32_t x = 0; x < g.Width(); ++x) {
            const int32_t p = g.GetPixels_ie8(x, y);
            // Against background 0 the allowed range is 0 to 200, against 255 it is 200 to 255;
            // both ends count as inside.
            beyond += p < std::min<int32_t>(v, bg) || p > std::max<int32_t>(v, bg);
            unlike += !(c.GetPixels_ie24RGB(x, y) == RGB(uint8_t(p), uint8_t(p), uint8_t(p)));
            // Gives the share of the pixel that the picture covers, whichever side is lighter:
            // background 0 and p = 50 give 0.25, background 255 and p = 244 give -11 / -55 = 0.2.
            area += double(p - bg) / double(v - bg);
          }
        EXPECT_EQ(beyond, 0) << "pixels beyond the picture's value or the background's";
        EXPECT_EQ(unlike, 0) << "pixels where the 24-bit and the one-byte kernels differ";
        // The tolerance grows with the edge length and not with the area: 40 x 30 may be off by
        // 0.02 * 3 * 70 + 1 = 5.2 out of 1200.
        EXPECT_NEAR(area, double(k.W) * k.H, 0.02 * 3 * (k.W + k.H) + 1);
      }
}

TEST(RotateKernels, QuarterTurnsAreExactInEveryKernel) {
  TIEBitmap src;
  FillRandom(src, 7, 4, ie24RGB, 1);
  // 450 and -270 are the same turn as 90, so angles have to be reduced to one turn before the
  // exact case is chosen.
  for (double a : {90.0, 450.0, -270.0}) {
    TIEBitmap b;
    b.Assign(&src);
    ASSERT_TRUE(RotateRGBShear(&b, true, nullptr, nullptr, RGB(9, 9, 9), a)) << a;
    ASSERT_EQ(b.Width(), 4);
    ASSERT_EQ(b.Height(), 7);
    // A positive angle turns counterclockwise: the top right source pixel (6, 0) must land at (0,
    // 0).
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 7; ++x) EXPECT_EQ(b.GetPixels_ie24RGB(y, 6 - x), src.GetPixels_ie24RGB(x, y)) << a;
    TIEBitmap n;
    // The nearest kernel is compared with the shear result, which the loop above has already
    // checked pixel by pixel.
    ASSERT_TRUE(RotateNearestInto(&src, &n, 0, nullptr, nullptr, a));
    EXPECT_EQ(Bytes(n), Bytes(b)) << a;
  }
}

TEST(RotateKernels, MonochromeBackgroundAndTurns) {
  TIEBitmap src;
  ASSERT_TRUE(src.Allocate(20, 10, ie1g));
  src.Fill(1);
  struct Case {
    TRGB bg;
    bool set;
  };
  // White must set the background bit. Magenta has full red and blue and must still leave it
  // clear, so those two channels alone do not decide.
  for (const Case& c : {Case{RGB(255, 255, 255), true}, Case{RGB(255, 0, 255), false}}) {
    TIEBitmap b;
    b.Assign(&src);
    ASSERT_TRUE(RotateRGBShear(&b, true, nullptr, nullptr, c.bg, 30));
    ASSERT_EQ(b.PixelFormat(), ie1g);
    // The sine and cosine cut to four decimals: 0.866 and 0.5.
    EXPECT_EQ(b.Width(), int32_t(std::trunc(20 * 0.866 + 10 * 0.5)));
    // Here sizes are cut and not rounded up: 17.32 + 5 = 22.32 gives a width of 22, and 10 + 8.66
    // = 18.66 a height of 18.
    EXPECT_EQ(b.Height(), int32_t(std::trunc(0.5 * 20 + 0.866 * 10)));
    EXPECT_EQ(b.GetPixels_ie1g(0, 0), c.set);
    EXPECT_TRUE(b.GetPixels_ie1g(b.Width() / 2, b.Height() / 2));
  }
  // Exact turns move bits; a whole number of turns leaves the picture alone.
  TIEBitmap pat;
  FillRandom(pat, 13, 5, ie1g, 2);
  TIEBitmap h;
  h.Assign(&pat);
  ASSERT_TRUE(RotateMonochrome(&h, false, nullptr, nullptr, 180));
  TIEBitmap q;
  q.Assign(&pat);
  ASSERT_TRUE(RotateMonochrome(&q, false, nullptr, nullptr, -90));
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 13; ++x) {
      // The half turn reverses both axes of the 13 x 5 pattern; the clockwise quarter turn checked
      // next makes it 5 wide and 13 high.
      EXPECT_EQ(h.GetPixels_ie1g(12 - x, 4 - y), pat.GetPixels_ie1g(x, y));
      EXPECT_EQ(q.GetPixels_ie1g(4 - y, x), pat.GetPixels_ie1g(x, y));
    }
  TIEBitmap z;
  z.Assign(&pat);
  ASSERT_TRUE(RotateMonochrome(&z, true, nullptr, nullptr, 360));
  EXPECT_EQ(Bytes(z), Bytes(pat));
}

TEST(RotateKernels, WrongFormatsAndZeroAnglesChangeNothing) {
  TIEBitmap b;
  FillRandom(b, 9, 6, ie24RGB, 3);
  const auto before = Bytes(b);
  EXPECT_FALSE(RotateByteShear(&b, true, 0, nullptr, nullptr, 30));
  EXPECT_FALSE(RotateByteNearest(&b, 0, 30));
  EXPECT_FALSE(RotateMonochrome(&b, false, nullptr, nullptr, 30));
  TIEBitmap g;
  FillRandom(g, 9, 6, ie8g, 4);
  const auto gb = Bytes(g);
  // The byte kernel answers false to a zero angle while the RGB kernel below answers true, so a
  // caller cannot read "pixels changed" from the result alike for both.
  EXPECT_FALSE(RotateByteShear(&g, true, 0, nullptr, nullptr, 0));
  EXPECT_EQ(Bytes(g), gb);
  EXPECT_TRUE(RotateRGBShear(&b, true, nullptr, nullptr, RGB(0, 0, 0), 0.0004));  // 0 in thousandths
  EXPECT_EQ(Bytes(b), before);
  TIEBitmap d;
  // The interpolating kernel accepts neither of these two modes, so its callers must send them to
  // another kernel.
  EXPECT_FALSE(RotateRGBInterpolated(&b, &d, 0, nullptr, nullptr, ierFast, 10));
  EXPECT_FALSE(RotateRGBInterpolated(&b, &d, 0, nullptr, nullptr, ierNone, 10));
}

TEST(RotateKernels, UnusableAnglesLeaveEveryFormatUnchanged) {
  // 1e300 is finite but, counted in thousandths of a degree, exceeds any integer type; a test for
  // NaN and infinity alone would let it through.
  const double bad[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity(), 1e300, -1e300};
  for (TIEPixelFormat f : {ie1g, ie8g, ie24RGB, ie48RGB}) {
    TIEBitmap b;
    FillRandom(b, 11, 7, f, 5);
    // Taken once per format, so damage from any earlier angle or mode would still show in the
    // later comparisons.
    const auto before = Bytes(b);
    for (double a : bad)
      for (TIEAntialiasMode m : {ierNone, ierFast, ierBilinear, ierBicubic}) {
        EXPECT_FALSE(b.RotateEx(a, m, 0, nullptr, nullptr)) << int(f) << " " << a;
        EXPECT_EQ(Bytes(b), before);
      }
    TIEBitmap d;
    for (double a : bad) {
      EXPECT_FALSE(RotateNearestInto(&b, &d, 0, nullptr, nullptr, a));
      EXPECT_FALSE(RotateRGBShear(&b, true, nullptr, nullptr, RGB(0, 0, 0), a));
    }
    EXPECT_EQ(Bytes(b), before);
  }
}

TEST(RotateKernels, SizesBeyondTheLimitAreRefusedBeforeAllocation) {
  TIEBitmap b;
  FillRandom(b, 100, 100, ie24RGB, 6);
  const auto before = Bytes(b);
  // The 45-degree box has sides of about 141 and so some 20000 pixels. In 24 bits that is far
  // below 1 << 20 bytes, which leaves the pixel limit as the one that refuses.
  LimitGuard limit(12000, 1 << 20);  // 100 x 100 fits, its 45-degree turn does not
  for (TIEAntialiasMode m : {ierNone, ierFast, ierBilinear, ierBicubic}) {
    EXPECT_FALSE(b.RotateEx(45, m, 0, nullptr, nullptr)) << int(m);
    EXPECT_EQ(b.Width(), 100);
    EXPECT_EQ(Bytes(b), before);
  }
}

TEST(RotateKernels, TinyPicturesInEveryKernel) {
  for (auto [w, h] : {std::pair{1, 1}, {1, 9}, {9, 1}, {2, 1}}) {
    for (TIEPixelFormat f : {ie1g, ie8g, ie24RGB, ie32RGB}) {
      for (TIEAntialiasMode m : {ierNone, ierFast, ierBilinear, ierBicubic}) {
        for (double a : {0.5, 30.0, 90.0, 135.0, -200.0}) {
          TIEBitmap b;
          FillRandom(b, w, h, f, 7);
          b.AlphaChannel()->Fill(200);
          // The result is left unchecked on purpose of scope: what counts here is that the picture
          // never ends up empty and that its alpha channel keeps the same size.
          b.RotateEx(a, m, 0, nullptr, nullptr);
          ASSERT_FALSE(b.IsEmpty()) << w << "x" << h << " " << int(f) << " " << int(m) << " " << a;
          ASSERT_EQ(b.AlphaChannel()->Width(), b.Width());
          ASSERT_EQ(b.AlphaChannel()->Height(), b.Height());
        }
      }
    }
  }
}

TEST(RotateKernels, AlphaFollowsWithTransparentCorners) {
  for (TIEAntialiasMode m : {ierNone, ierFast, ierBilinear, ierBicubic}) {
    TIEBitmap b;
    Fill24(b, 40, 30, [](int32_t x, int32_t y) { return RGB(uint8_t(x * 5), uint8_t(y * 7), 90); });
    // The alpha channel starts fully opaque, so a 0 in a corner can only come from the turn.
    b.AlphaChannel()->Fill(255);
    ASSERT_TRUE(b.RotateEx(30, m, RGBColor(0, 0, 255), nullptr, nullptr));
    TIEBitmap* a = b.AlphaChannel();
    ASSERT_EQ(a->Width(), b.Width()) << int(m);
    ASSERT_EQ(a->Height(), b.Height());
    EXPECT_EQ(a->GetPixels_ie8(0, 0), 0) << int(m);
    EXPECT_EQ(a->GetPixels_ie8(b.Width() / 2, b.Height() / 2), 255) << int(m);
    EXPECT_EQ(b.GetPixels_ie24RGB(0, 0), RGB(0, 0, 255)) << int(m);
  }
}

TEST(RotateKernels, OneThreadEqualsManyByteForByte) {
  TIEBitmap src;
  FillRandom(src, 301, 203, ie24RGB, 8);
  for (TIEAntialiasMode m : {ierNone, ierFast, ierBilinear, ierBicubic}) {
    TIEBitmap a, b;
    a.Assign(&src);
    b.Assign(&src);
    int reports = 0;
    // The counter is a plain int, which is sound only while the callback is not called from
    // several threads at once.
    const TIEProgressEvent progress = [&](TObject*, int32_t p) {
      EXPECT_GE(p, 0);
      EXPECT_LE(p, 100);
      ++reports;
    };
    ASSERT_TRUE(a.RotateEx(17.25, m, 0, progress, nullptr));  // progress: one thread
    ASSERT_TRUE(b.RotateEx(17.25, m, 0, nullptr, nullptr));   // no progress: threads
    EXPECT_GT(reports, 0);
    EXPECT_EQ(Bytes(a), Bytes(b)) << int(m);
  }
}

TEST_F(ProcFixture, RotateRecordsUndoAndReportsOnce) {
  Fill24(image, 20, 10, [](int32_t x, int32_t) { return RGB(uint8_t(x), 0, 0); });
  P->AutoUndo = true;
  P->UndoLocation = ieMemory;
  P->SetBackground(RGBColor(0, 255, 0));
  P->Rotate(0, ierBilinear, TColor(-1));
  // Neither a zero nor a NaN angle may record an undo step or report finished work.
  P->Rotate(std::nan(""), ierBilinear, TColor(-1));
  EXPECT_EQ(P->UndoCount(), 0);
  EXPECT_EQ(finished, 0);
  P->Rotate(90, ierBilinear, TColor(-1));
  EXPECT_EQ(P->UndoCount(), 1);
  EXPECT_EQ(P->UndoCaptions(0), "Rotate 90.000000");
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(image.Width(), 10);
  P->Rotate(45, ierNone, TColor(-1));
  EXPECT_EQ(image.GetPixels_ie24RGB(0, 0), RGB(0, 255, 0));  // -1: the component's background
  // Takes back only the 45-degree turn, so the size returns to the 10 x 20 of the quarter turn and
  // not to the original 20 x 10.
  P->Undo();
  EXPECT_EQ(image.Width(), 10);
  EXPECT_EQ(image.Height(), 20);
}

}  // namespace imaging_proc_rotate_test
