// The processor's per-pixel colour operations: the fixed points and edge cases, negative in
// every pixel format and under a selection, and bad parameters. The exact models over all
// levels live in tests/oracle/proc_adjust.py.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "imaging/core/imagingproc.h"
#include "tests/imaging/FakeImagingView.h"
#include "tests/imaging/ProcTestSupport.h"

namespace imaging_proc_adjust_test {

namespace {

using namespace proctest;

using Adjust = ProcFixture;

// Runs single colour operations through the fixture's processor `P` on the fixture's `image` and
// compares the pixels with hand-worked values. The operations edit the attached picture in place,
// so a test fills it, keeps a copy of its bytes where needed, calls the operation and reads the
// picture back. The undo list and the `finished` counter are checked along the way. The one-bit
// selection test builds its own view and processor, since it needs a mask and an outline.
TEST_F(Adjust, FixedPointsOfSinglePixels) {
  struct Case {
    const char* what;
    TRGB in;
    std::function<void(TImagingProc&)> op;
    TRGB want;
  };
  // The expected values follow per channel. Sepia 30 adds twice the depth to red and once to
  // green: gray 100 gives 160, 130, 100, and gray 240 would give 300 and 270, so both stop at 255.
  // In the last threshold case 10 lies below 20 and becomes 50, while 200 and 128 lie above 100
  // and become 7.
  const Case cases[] = {
      {"HSLvar 0 keeps red", RGB(255, 0, 0), [](TImagingProc& p) { p.HSLvar(0, 0, 0); }, RGB(255, 0, 0)},
      {"HSLvar 0 keeps blue", RGB(0, 0, 255), [](TImagingProc& p) { p.HSLvar(0, 0, 0); }, RGB(0, 0, 255)},
      {"HSVvar 0 keeps green", RGB(0, 255, 0), [](TImagingProc& p) { p.HSVvar(0, 0, 0); }, RGB(0, 255, 0)},
      {"HSVvar 0 keeps white", RGB(255, 255, 255), [](TImagingProc& p) { p.HSVvar(0, 0, 0); }, RGB(255, 255, 255)},
      {"HSLvar 120 turns red green", RGB(255, 0, 0), [](TImagingProc& p) { p.HSLvar(120, 0, 0); }, RGB(0, 255, 0)},
      {"gray of red", RGB(255, 0, 0), [](TImagingProc& p) { p.ConvertToGray(); }, RGB(53, 53, 53)},
      {"sepia 30 of gray 100", RGB(100, 100, 100), [](TImagingProc& p) { p.ConvertToSepia(30); }, RGB(160, 130, 100)},
      {"sepia 30 of gray 240", RGB(240, 240, 240), [](TImagingProc& p) { p.ConvertToSepia(30); }, RGB(255, 255, 240)},
      {"sepia 128 saturates red", RGB(10, 10, 10), [](TImagingProc& p) { p.ConvertToSepia(128); }, RGB(255, 138, 10)},
      {"contrast 0", RGB(17, 99, 201), [](TImagingProc& p) { p.Contrast(0); }, RGB(17, 99, 201)},
      {"intensity clamps", RGB(250, 5, 100), [](TImagingProc& p) { p.IntensityRGBAll(10, -10, INT32_MIN); },
       RGB(255, 0, 0)},
      {"threshold identity", RGB(0, 128, 255),
       [](TImagingProc& p) { p.Threshold(RGB(0, 0, 0), RGB(255, 255, 255), RGB(9, 9, 9), RGB(1, 1, 1)); },
       RGB(0, 128, 255)},
      {"threshold low then high", RGB(10, 200, 128),
       [](TImagingProc& p) { p.Threshold(RGB(20, 20, 20), RGB(100, 100, 100), RGB(50, 0, 0), RGB(7, 7, 7)); },
       RGB(50, 7, 7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Refilled for each case, because the operation before has overwritten the pixel.
    Fill24(image, 1, 1, [&](int32_t, int32_t) { return c.in; });
    c.op(*P);
    const TRGB got = image.GetPixels_ie24RGB(0, 0);
    EXPECT_EQ(got.r, c.want.r);
    EXPECT_EQ(got.g, c.want.g);
    EXPECT_EQ(got.b, c.want.b);
  }
}

TEST_F(Adjust, UndoIsSavedEvenWhenNothingChanges) {
  P->AutoUndo = true;
  Fill24(image, 3, 2, [](int32_t x, int32_t y) { return RGB(uint8_t(x * 80), uint8_t(y * 90), 3); });
  const auto before = Bytes(image);
  // With bounds 0 and 255 no channel can lie below or above them, so the replacement values 50 and
  // 60 are never used and the call is an identity.
  P->Threshold(RGB(0, 0, 0), RGB(255, 255, 255), RGB(50, 50, 50), RGB(60, 60, 60));
  EXPECT_EQ(Bytes(image), before);
  // An assertion rather than an expectation: the caption of entry 0 is read next and needs an
  // entry to exist.
  ASSERT_EQ(P->UndoCount(), 1);
  EXPECT_EQ(P->UndoCaptions(0), "Threshold");
  EXPECT_EQ(finished, 1);
  P->HSLvar(10, -5, 3);
  // Index 0 is the newest entry, so it now names this call and no longer the threshold.
  EXPECT_EQ(P->UndoCaptions(0), "HSLvar 10, -5, 3");
  P->Contrast(12.5);
  EXPECT_EQ(P->UndoCaptions(0), "Contrast 12.50");
}

TEST_F(Adjust, MatchHSVRangeWithoutColoursOnlyCounts) {
  Fill24(image, 4, 1, [](int32_t x, int32_t) {
    const TRGB c[] = {RGB(255, 0, 0), RGB(250, 10, 10), RGB(0, 0, 255), RGB(128, 128, 128)};
    return c[x];
  });
  const auto before = Bytes(image);
  // The two reds count: (250, 10, 10) has hue 0, saturation 96% and value 98%. Blue fails on hue
  // (240) and gray on saturation (0). Both flags are false, so neither colour is painted.
  EXPECT_EQ(P->MatchHSVRange(0, 30, 50, 99, 50, 99, false, RGB(1, 1, 1), false, RGB(2, 2, 2)), 2);
  EXPECT_EQ(Bytes(image), before);
  EXPECT_EQ(P->MatchHSVRange(0, 30, 50, 99, 50, 99, true, RGB(1, 1, 1), true, RGB(2, 2, 2)), 2);
  EXPECT_EQ(image.GetPixels_ie24RGB(1, 0).r, 1);
  EXPECT_EQ(image.GetPixels_ie24RGB(3, 0).r, 2);
}

// Negative in each format: one pass gives the complement, a second gives the image back.
TEST_F(Adjust, NegativeInEveryFormat) {
  // A fixed seed, so a failure repeats with the same pixels.
  std::mt19937 rng(68);
  for (TIEPixelFormat pf : {ie1g, ie8g, ie16g, ie24RGB, ie32f, ie48RGB, ie32RGB, ie8p}) {
    SCOPED_TRACE(int(pf));
    ASSERT_TRUE(image.Allocate(13, 3, pf));
    for (int32_t y = 0; y < 3; ++y) {
      uint8_t* row = image.ScanLine(y);
      // Bytes in a row of 13 pixels. One bit per pixel needs the special case, as 13 / 8 rounds
      // down to 1 and would leave the last five pixels unfilled; 24 bits give 39.
      const int64_t n = pf == ie1g ? 2 : int64_t(13) * image.BitCount() / 8;
      for (int64_t i = 0; i < n; ++i) row[i] = uint8_t(rng());
      // Random bytes could form NaNs or infinities, which have no useful complement, so float rows
      // are overwritten with values from 0 to 1.
      if (pf == ie32f)
        for (int32_t x = 0; x < 13; ++x) reinterpret_cast<float*>(row)[x] = float(rng() % 1000) / 999.0f;
    }
    if (pf == ie8p)
      for (int32_t i = 0; i < image.GetPaletteLength(); ++i) image.SetPalette(i, RGB(uint8_t(i), 7, 250));
    const auto before = Bytes(image);
    P->Negative();
    ASSERT_EQ(image.PixelFormat(), pf);
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 13; ++x) {
        const uint8_t* row = image.ScanLine(y);
        // The copy holds the three rows one after another, so a third of its size is the step
        // between rows.
        const uint8_t* old = before.data() + size_t(y) * (before.size() / 3);
        switch (pf) {
          // The leftmost pixel is the highest bit: x = 10 is byte 1, mask 0x20. The XOR is set
          // exactly where the bit flipped.
          case ie1g: EXPECT_EQ((row[x >> 3] ^ old[x >> 3]) & (0x80 >> (x & 7)), 0x80 >> (x & 7)); break;
          case ie8g: EXPECT_EQ(row[x], 255 - old[x]); break;
          // Paletted pixels keep their indices; the palette carries the negative and is checked
          // after the loops.
          case ie8p: EXPECT_EQ(row[x], old[x]); break;
          case ie16g: {
            uint16_t a, b;
            // Copied out because the byte buffers need not be aligned for wider types.
            std::memcpy(&a, row + x * 2, 2);
            std::memcpy(&b, old + x * 2, 2);
            EXPECT_EQ(a, 65535 - b);
            break;
          }
          case ie32f: {
            float a, b;
            std::memcpy(&a, row + x * 4, 4);
            std::memcpy(&b, old + x * 4, 4);
            EXPECT_FLOAT_EQ(a, 1.0f - b);
            break;
          }
          case ie32RGB:
            for (int k = 0; k < 3; ++k) EXPECT_EQ(row[x * 4 + k], 255 - old[x * 4 + k]);
            // The fourth byte is not a colour channel and must survive.
            EXPECT_EQ(row[x * 4 + 3], old[x * 4 + 3]);
            break;
          default: {  // 24 and 48 bits: every byte pair or byte complements
            const int w = pf == ie48RGB ? 6 : 3;
            // 65535 - v inverts every bit, so 16-bit channels can be checked bytewise too. The
            // cast is needed because ~ works on int: ~5 is -6, which becomes 250.
            for (int k = 0; k < w; ++k) EXPECT_EQ(row[x * w + k], uint8_t(~old[x * w + k]));
          }
        }
      }
    if (pf == ie8p) {
      // Entry 3 was given red 3, and 255 - 3 = 252.
      EXPECT_EQ(image.GetPalette(3).r, 252);
    }
    P->Negative();
    if (pf == ie32f) continue;  // 1 - (1 - v) is not always v in floats
    EXPECT_EQ(Bytes(image), before);
  }
}

// A selection whose box starts and ends inside bytes of a 1-bit image: only the selected
// pixels flip, and a second negative restores the image.
TEST_F(Adjust, NegativeOfOneBitSelectionInsideBytes) {
  imagingtest::TFakeView view;
  view.Image->SetLocation(ieMemory);
  ASSERT_TRUE(view.Image->Allocate(29, 4, ie1g));
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 29; ++x) view.Image->SetPixels_ie1g(x, y, (x * 7 + y * 3) % 5 < 2);
  const auto before = Bytes(*view.Image);
  view.Mask.AllocateBits(29, 4, 1);
  // Column 3 lies inside byte 0 and column 21 inside byte 2, so both outer bytes mix selected and
  // unselected pixels.
  view.Mask.SetRectangle(3, 1, 21, 2, 1);
  // The outline repeats the corners of the mask's rectangle, so both descriptions of the selection
  // agree.
  const TIEPoint poly[] = {{3, 1}, {21, 1}, {21, 2}, {3, 2}};
  view.Poly.assign(poly, poly + 4);
  view.HasSelection = true;
  TImagingProc proc;
  proc.SetAttachedImaging(&view);
  proc.Negative();
  int flipped = 0;
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 29; ++x) {
      // Recomputes the fill pattern, so the check does not depend on reading the old bits back.
      const bool was = (x * 7 + y * 3) % 5 < 2;
      const bool now = view.Image->GetPixels_ie1g(x, y);
      EXPECT_EQ(now, view.Mask.GetPixel(x, y) ? !was : was) << x << "," << y;
      flipped += now != was;
    }
  // Without this the loop would also pass if the mask were empty and nothing flipped.
  EXPECT_GT(flipped, 10);
  proc.Negative();
  EXPECT_EQ(Bytes(*view.Image), before);
}

TEST_F(Adjust, BadParametersChangeNothing) {
  Fill24(image, 5, 4, [](int32_t x, int32_t y) { return RGB(uint8_t(x * 50), uint8_t(y * 60), uint8_t(x + y)); });
  const auto before = Bytes(image);
  const double inf = std::numeric_limits<double>::infinity();
  // None of these has a usable contrast factor, so the picture must stay as it was.
  for (double v : {std::nan(""), inf, -inf}) P->Contrast(v);
  EXPECT_EQ(Bytes(image), before);
  TIEBitmap empty;
  P->MergeIEBitmap(&empty, 50);
  P->MergeIEBitmap(nullptr, 50);
  P->BumpMapping(1, 1, 0, 5, 50, RGB(255, 255, 255));
  EXPECT_EQ(Bytes(image), before);
  // Extreme but valid numbers stay inside the picture and give bytes.
  P->HSLvar(INT32_MAX, INT32_MIN, INT32_MAX);
  P->HSVvar(INT32_MIN, INT32_MAX, INT32_MIN);
  P->Threshold2(INT32_MIN, INT32_MAX, true, true, true);
  P->BumpMapping(INT32_MIN, INT32_MAX, 1, -1, 1000, RGB(255, 255, 255));
  P->Contrast(1e300);
  TIEBitmap other;
  // A single uniform pixel, so the merged result is known wherever it is sampled, whatever the
  // extreme calls above left in the image.
  Fill24(other, 1, 1, [](int32_t, int32_t) { return RGB(1, 2, 3); });
  P->MergeIEBitmap(&other, INT32_MIN);
  EXPECT_EQ(image.Width(), 5);
  EXPECT_EQ(image.GetPixels_ie24RGB(2, 2).r, 1);  // pcf clamps to 0: all the other picture
}

}  // namespace

}  // namespace imaging_proc_adjust_test
