// Crops, automatic crops, opaque bounds, rotate-and-crop, tiles, reflection, rounded
// corners, lens, wave, hidden data and perspective drawing of the processing component:
// rectangles, sizes, undo entries, reports and the inputs that must change nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "imaging/core/imagingproc.h"
#include "tests/imaging/ProcTestSupport.h"

namespace imaging_proc_crop_test {

using namespace proctest;

namespace {

struct CanvasGeometry : ProcFixture {
  void SetUp() override {
    ProcFixture::SetUp();
    P->AutoUndo = true;
    P->UndoLocation = ieMemory;
  }
  // A picture with a frame of Bg around a Fg block (x1..x2, y1..y2 inclusive).
  void Framed(int32_t W, int32_t H, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TRGB Bg, TRGB Fg) {
    Fill24(image, W, H, [&](int32_t x, int32_t y) { return x >= x1 && x <= x2 && y >= y1 && y <= y2 ? Fg : Bg; });
  }
};

bool Same(const TIERect& r, int32_t l, int32_t t, int32_t rr, int32_t b) {
  return r.Left == l && r.Top == t && r.Right == rr && r.Bottom == b;
}

}  // namespace

TEST_F(CanvasGeometry, CropClipsAndRefusesRectanglesThatNameNoCrop) {
  struct Case {
    int32_t x1, y1, x2, y2, w, h;
    bool undo;
    bool refused;  // a rectangle that names no crop
  };
  const Case cases[] = {
      {2, 3, 5, 7, 4, 5, true, false},      // inside
      {-5, -5, 3, 2, 4, 3, true, false},    // clipped at the top left
      {6, 8, 100, 100, 4, 2, true, false},  // clipped at the bottom right
      {0, 0, 9, 9, 10, 10, false, false},   // the whole image
      {-1, -1, 50, 50, 10, 10, false, true},  // the whole image and more
      {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 10, 10, false, true},
      {20, 20, 30, 30, 10, 10, false, true},  // misses the image
      {5, 5, 4, 4, 10, 10, false, true},      // reversed: empty
  };
  for (const Case& c : cases) {
    Fill24(image, 10, 10, [](int32_t x, int32_t y) { return RGB(uint8_t(x), uint8_t(y), 7); });
    image.AlphaChannel()->Fill(128);
    P->ClearAllUndo();
    finished = 0;
    P->ClearRefused();
    P->Crop(c.x1, c.y1, c.x2, c.y2);
    EXPECT_EQ(P->Refused(), c.refused) << c.x1 << "," << c.y1;
    EXPECT_EQ(image.Width(), c.w) << c.x1 << "," << c.y1;
    EXPECT_EQ(image.Height(), c.h);
    EXPECT_EQ(P->UndoCount(), c.undo ? 1 : 0);
    EXPECT_EQ(finished, c.undo ? 1 : 0);
    EXPECT_EQ(image.AlphaChannel()->Width(), c.w);
    if (c.undo) {
      EXPECT_EQ(P->UndoCaptions(0), "Crop " + std::to_string(c.x1) + ", " + std::to_string(c.y1) + ", " +
                                        std::to_string(c.x2) + ", " + std::to_string(c.y2));
      EXPECT_EQ(image.GetPixels_ie24RGB(0, 0), RGB(uint8_t(std::max(c.x1, 0)), uint8_t(std::max(c.y1, 0)), 7));
      EXPECT_EQ(image.AlphaChannel()->GetPixels_ie8(0, 0), 128);
    }
  }
}

TEST_F(CanvasGeometry, AutoCropFindsTheContent) {
  Framed(30, 20, 5, 4, 21, 14, RGB(250, 250, 250), RGB(10, 20, 30));
  image.SetPixels_ie24RGB(3, 17, RGB(245, 252, 250));  // within the tolerance
  EXPECT_TRUE(Same(P->AutoCrop(10, RGB(250, 250, 250), false), 5, 4, 21, 14));
  EXPECT_EQ(P->UndoCount(), 0);
  const TIERect r = P->AutoCrop(10, RGBColor(250, 250, 250), true);
  EXPECT_TRUE(Same(r, 5, 4, 21, 14));
  EXPECT_EQ(image.Width(), 17);
  EXPECT_EQ(image.Height(), 11);
  EXPECT_EQ(P->UndoCaptions(0), "Crop 5, 4, 21, 14");
  // All background: (0, 0, 0, H - 1), and the crop leaves one column.
  Fill24(image, 12, 8, [](int32_t, int32_t) { return RGB(0, 0, 0); });
  EXPECT_TRUE(Same(P->AutoCrop(0, RGB(0, 0, 0), true), 0, 0, 0, 7));
  EXPECT_EQ(image.Width(), 1);
  EXPECT_EQ(image.Height(), 8);
  // Nothing to work on: an empty rectangle.
  TIEBitmap empty;
  auto p = TImagingProc::CreateFromBitmap(&empty);
  EXPECT_TRUE(Same(p->AutoCrop(0, RGB(0, 0, 0), true), 0, 0, -1, -1));
  EXPECT_TRUE(Same(p->AutoCrop2(2, true), 0, 0, -1, -1));
}

TEST_F(CanvasGeometry, AutoCrop2CutsBordersThatDifferFromTheMeanLevel) {
  // Dark two-pixel borders around an even grey middle.
  Framed(40, 30, 2, 2, 37, 27, RGB(0, 0, 0), RGB(120, 120, 120));
  const TIERect r = P->AutoCrop2(4, true);
  EXPECT_TRUE(Same(r, 2, 2, 37, 27));
  EXPECT_EQ(image.Width(), 36);
  EXPECT_EQ(image.Height(), 26);
  for (double rate : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    P->ClearAllUndo();
    P->ClearRefused();
    EXPECT_TRUE(Same(P->AutoCrop2(rate, true), 0, 0, -1, -1)) << rate;
    // No number is refused; a rate of 0 or less finds no border.
    EXPECT_EQ(P->Refused(), !std::isfinite(rate)) << rate;
    EXPECT_EQ(image.Width(), 36);
    EXPECT_EQ(P->UndoCount(), 0);
  }
}

TEST_F(CanvasGeometry, OpaqueBoundsAndTransparentBorders) {
  Fill24(image, 10, 8, [](int32_t, int32_t) { return RGB(1, 2, 3); });
  EXPECT_TRUE(Same(GetOpaqueBounds(&image), 0, 0, 9, 7));  // no alpha channel
  image.AlphaChannel()->Fill(0);
  EXPECT_TRUE(Same(GetOpaqueBounds(&image), 10, 8, -1, -1));
  P->CropTransparentBorder();  // fully transparent: unchanged
  EXPECT_EQ(image.Width(), 10);
  EXPECT_EQ(image.Height(), 8);
  image.AlphaChannel()->SetPixels_ie8(3, 2, 1);
  image.AlphaChannel()->SetPixels_ie8(6, 5, 255);
  EXPECT_TRUE(Same(GetOpaqueBounds(&image), 3, 2, 6, 5));
  P->CropTransparentBorder();
  EXPECT_EQ(image.Width(), 4);
  EXPECT_EQ(image.Height(), 4);
  EXPECT_EQ(P->UndoCount(), 0);  // undo is off for this crop
  EXPECT_TRUE(P->AutoUndo);
}

// The largest area of a centred upright rectangle inside a W x H rectangle turned by Deg
// degrees, by brute force: for each width, the tallest height whose corners (w/2, +-h/2)
// both lie inside the turned rectangle (by symmetry the other two follow). Kept per size
// and angle: the tests ask again for every kind of rotation and background.
double ModelLargestArea(double W, double H, double Deg) {
  static std::map<std::tuple<double, double, double>, double> known;
  const auto key = std::make_tuple(W, H, Deg);
  if (const auto it = known.find(key); it != known.end()) return it->second;
  const double a = Deg * std::acos(-1.0) / 180, c = std::cos(a), s = std::sin(a);
  auto inside = [&](double x, double y) {
    return std::fabs(x * c + y * s) <= W / 2 + 1e-9 && std::fabs(-x * s + y * c) <= H / 2 + 1e-9;
  };
  double best = 0;
  const double span = W * std::fabs(c) + H * std::fabs(s);
  for (int i = 1; i <= 4000; ++i) {
    const double w = span * i / 4000;
    if (!inside(w / 2, 0)) break;
    double lo = 0, hi = W + H;
    for (int k = 0; k < 60; ++k) {
      const double m = (lo + hi) / 2;
      (inside(w / 2, m / 2) && inside(w / 2, -m / 2) ? lo : hi) = m;
    }
    best = std::max(best, w * lo);
  }
  known[key] = best;
  return best;
}

// The largest difference between a channel of the picture and Want.
int32_t WorstDifference(TIEBitmap& B, TRGB Want) {
  int32_t worst = 0;
  for (int32_t y = 0; y < B.Height(); ++y)
    for (int32_t x = 0; x < B.Width(); ++x) {
      const TRGB c = B.GetPixels_ie24RGB(x, y);
      worst = std::max({worst, std::abs(c.r - Want.r), std::abs(c.g - Want.g), std::abs(c.b - Want.b)});
    }
  return worst;
}

TEST_F(CanvasGeometry, RotateAndCropLeavesNoBackground) {
  // Angles all round on wide, tall, square and thin pictures of one colour, with every kind
  // of rotation (the fast one shears, and places the turned picture a little off the
  // middle), against a black and a white background: every pixel of the result is the
  // picture's colour (a pixel the turn mixed with the background, darkened or brightened,
  // would differ by far more than the kernels' rounding), and its area is within a border of
  // a few pixels (the kernel's reach) of the largest possible.
  struct Case { int32_t W, H; };
  const TIEAntialiasMode modes[] = {ierFast, ierBilinear, ierBicubic, ierNone};
  const TRGB colour = RGB(200, 93, 132);
  std::vector<double> every{38, 44, 89.5, 89.9, 60, -30, -60, 120, 200, 301};
  for (double deg = 0; deg <= 90; deg += 7.5) every.push_back(deg);
  const std::vector<double> some{7.5, 38, 60, -30, 89.5, 200};
  for (TIEAntialiasMode mode : modes)
    for (const Case& k : {Case{120, 80}, Case{80, 120}, Case{100, 100}, Case{300, 400}, Case{300, 40}, Case{31, 1000}}) {
      // Every angle for the fast turn, some for the others (whose kernels place the turned
      // picture in the middle).
      if (mode != ierFast && k.W == 300 && k.H == 400) continue;
      const bool thin = k.W == 31;
      for (double d : mode == ierFast && !thin ? every : thin ? std::vector<double>{7.5, 89.9} : some)
        for (TColor bg : {RGBColor(0, 0, 0), RGBColor(255, 255, 255)}) {
          // A light background at some angles: a darkened edge shows as well as a brightened one.
          if (bg != 0 && std::find(some.begin(), some.end(), d) == some.end()) continue;
          SCOPED_TRACE(std::to_string(k.W) + "x" + std::to_string(k.H) + " at " + std::to_string(d) + " mode " +
                       std::to_string(int(mode)) + " background " + std::to_string(bg));
          Fill24(image, k.W, k.H, [&](int32_t, int32_t) { return colour; });
          P->SetBackground(bg);
          P->ClearAllUndo();
          P->RotateAndCrop(d, mode);
          const double model = ModelLargestArea(k.W, k.H, d);
          const double ours = double(image.Width()) * image.Height();
          ASSERT_LE(ours, model + 1e-6);
          // The lost border: at most a few pixels around the model's rectangle, two more on
          // each side for the bicubic kernel, whose lobes reach two pixels out: a pixel they
          // take outside the picture is mixed with it, brightened where they are negative.
          const int32_t border = mode == ierBicubic ? 8 : 4;
          ASSERT_GE(double(image.Width() + border) * (image.Height() + border), model);
          ASSERT_LE(WorstDifference(image, colour), 1) << "pixels with background in them";
        }
    }
  EXPECT_EQ(P->UndoCaptions(0), "RotateAndCrop");
  // Pictures too small for a whole pixel inside their turn keep a pixel of their own, and
  // pictures one pixel wide or high keep only pixels of their own at every few degrees all
  // round: where a kernel's negative lobes reach outside such a picture, the pixel is
  // brightened or darkened although the sum of its positive weights on the picture is full.
  std::vector<double> round;
  for (double d = -180; d < 180; d += 2.5) round.push_back(d);
  for (TIEAntialiasMode mode : modes)
    for (const Case& k : {Case{2, 2}, Case{3, 2}, Case{1, 5}, Case{4, 4}, Case{5, 1}, Case{1, 2}, Case{3, 1},
                          Case{1, 13}, Case{13, 1}, Case{1, 40}, Case{40, 1}})
      for (double d : k.W == 1 || k.H == 1 ? round : std::vector<double>{30.0, 45.0, 60.0, -75.0})
        for (TColor bg : {RGBColor(0, 0, 0), RGBColor(255, 255, 255)}) {
          SCOPED_TRACE(std::to_string(k.W) + "x" + std::to_string(k.H) + " at " + std::to_string(d) + " mode " +
                       std::to_string(int(mode)) + " background " + std::to_string(bg));
          Fill24(image, k.W, k.H, [&](int32_t, int32_t) { return colour; });
          P->SetBackground(bg);
          P->ClearAllUndo();
          P->RotateAndCrop(d, mode);
          ASSERT_GE(image.Width(), 1);
          ASSERT_GE(image.Height(), 1);
          ASSERT_LE(WorstDifference(image, colour), 1);
        }
}

// True when some W x H rectangle of Clean holds only true (prefix sums of the false ones).
bool CleanRectExists(const std::vector<uint8_t>& Clean, int32_t CW, int32_t CH, int32_t W, int32_t H) {
  if (W > CW || H > CH || W < 1 || H < 1) return false;
  std::vector<int32_t> sum(size_t(CW + 1) * size_t(CH + 1), 0);
  auto at = [&](int32_t x, int32_t y) -> int32_t& { return sum[size_t(y) * size_t(CW + 1) + size_t(x)]; };
  for (int32_t y = 0; y < CH; ++y)
    for (int32_t x = 0; x < CW; ++x)
      at(x + 1, y + 1) = at(x, y + 1) + at(x + 1, y) - at(x, y) + (Clean[size_t(y) * size_t(CW) + size_t(x)] ? 0 : 1);
  for (int32_t y = 0; y + H <= CH; ++y)
    for (int32_t x = 0; x + W <= CW; ++x)
      if (at(x + W, y + H) - at(x, y + H) - at(x + W, y) + at(x, y) == 0) return true;
  return false;
}

TEST_F(CanvasGeometry, RotateAndCropKeepsWhatTheTurnMadeOfThePictureAlone) {
  // Off the grid of round angles, with the interpolating kernels: every pixel kept is the
  // picture's colour (a pixel the kernel mixed with the background, also where its negative
  // lobes took the background in with weights that cancel, differs by several levels), and
  // no pixel is thrown away that the turn made of the picture alone: the pixels that come
  // out the same on a black and on a white background hold no rectangle two pixels larger
  // each way than the one kept, unless the kept one is already the largest upright one.
  const TRGB colour = RGB(200, 93, 132);
  struct Case { int32_t W, H; double Deg; };
  std::vector<Case> cases{{1400, 400, -2.1}, {1, 5, 28.1}, {5, 1, -61.3}, {1, 13, 28.1}, {2, 9, 13.7},
                          {640, 480, 3.3}, {480, 640, -17.9}, {300, 40, 41.2}, {31, 300, 77.7}};
  for (double d = -179.3; d < 180; d += 11.3) cases.push_back({1, 7, d});
  for (double d = -176.1; d < 180; d += 23.9) cases.push_back({120, 80, d});
  for (TIEAntialiasMode mode : {ierBilinear, ierBicubic})
    for (const Case& k : cases) {
      SCOPED_TRACE(std::to_string(k.W) + "x" + std::to_string(k.H) + " at " + std::to_string(k.Deg) + " mode " +
                   std::to_string(int(mode)));
      // The clean pixels of the plain turn on both backgrounds.
      std::vector<uint8_t> clean;
      int32_t CW = 0, CH = 0;
      for (TColor bg : {RGBColor(0, 0, 0), RGBColor(255, 255, 255)}) {
        Fill24(image, k.W, k.H, [&](int32_t, int32_t) { return colour; });
        P->ClearAllUndo();
        P->Rotate(k.Deg, mode, bg);
        if (clean.empty()) {
          CW = image.Width(), CH = image.Height();
          clean.assign(size_t(CW) * size_t(CH), 1);
        }
        ASSERT_EQ(image.Width(), CW);
        for (int32_t y = 0; y < CH; ++y)
          for (int32_t x = 0; x < CW; ++x)
            if (!(image.GetPixels_ie24RGB(x, y) == colour)) clean[size_t(y) * size_t(CW) + size_t(x)] = 0;
      }
      Fill24(image, k.W, k.H, [&](int32_t, int32_t) { return colour; });
      P->SetBackground(RGBColor(0, 0, 0));
      P->ClearAllUndo();
      P->RotateAndCrop(k.Deg, mode);
      const int32_t w = image.Width(), h = image.Height();
      ASSERT_GE(w, 1);
      ASSERT_GE(h, 1);
      ASSERT_LE(WorstDifference(image, colour), 1) << "pixels with background in them";
      // Without a clean pixel the picture keeps a pixel of its own from about its middle.
      if (std::find(clean.begin(), clean.end(), 1) == clean.end()) {
        EXPECT_EQ(w * h, 1);
        continue;
      }
      ASSERT_TRUE(CleanRectExists(clean, CW, CH, w, h)) << "a kept pixel took the background in";
      const double model = ModelLargestArea(k.W, k.H, k.Deg);
      if (double(w) * h < model - 2 * (w + h))
        EXPECT_FALSE(CleanRectExists(clean, CW, CH, w + 2, h + 2)) << "kept " << w << "x" << h << " of model area "
                                                                   << model;
    }
}

TEST_F(CanvasGeometry, MakeTileCopiesAndRefusesHugeSizes) {
  Fill24(image, 10, 10, [](int32_t x, int32_t y) { return RGB(uint8_t(x * 20), uint8_t(y * 20), 5); });
  image.AlphaChannel()->Fill(77);
  const auto one = Bytes(image);
  P->MakeTile(1, 1);
  EXPECT_EQ(Bytes(image), one);
  P->MakeTile(2, 3);
  ASSERT_EQ(image.Width(), 20);
  ASSERT_EQ(image.Height(), 30);
  for (int32_t ty = 0; ty < 3; ++ty)
    for (int32_t tx = 0; tx < 2; ++tx)
      for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 10; ++x) {
          ASSERT_EQ(image.GetPixels_ie24RGB(tx * 10 + x, ty * 10 + y), RGB(uint8_t(x * 20), uint8_t(y * 20), 5));
          ASSERT_EQ(image.AlphaChannel()->GetPixels_ie8(tx * 10 + x, ty * 10 + y), 77);
        }
  P->ClearAllUndo();
  finished = 0;
  for (auto [c, r] : {std::pair{1 << 30, 1 << 30}, {2147483647, 1}, {0, 3}, {-2, 2}}) P->MakeTile(c, r);
  EXPECT_EQ(image.Width(), 20);
  EXPECT_EQ(P->UndoCount(), 0);
  EXPECT_EQ(finished, 0);
}

TEST_F(CanvasGeometry, ReflectionMirrorsAndFades) {
  Fill24(image, 6, 4, [](int32_t x, int32_t y) { return RGB(uint8_t(x), uint8_t(y), 9); });
  P->Reflection(0, 255, 0);
  ASSERT_EQ(image.Height(), 8);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      EXPECT_EQ(image.GetPixels_ie24RGB(x, 7 - y), image.GetPixels_ie24RGB(x, y));
      EXPECT_EQ(image.AlphaChannel()->GetPixels_ie8(x, 7 - y), 0);
      EXPECT_EQ(image.AlphaChannel()->GetPixels_ie8(x, y), 255);
    }
  EXPECT_EQ(P->UndoCaptions(0), "Reflection 0, 255, 0");
  // With 100 percent the alpha is Trunc(y / H * alpha), bounded by minAlpha.
  Fill24(image, 2, 4, [](int32_t, int32_t) { return RGB(1, 1, 1); });
  P->Reflection(40, 255, 100);
  const uint8_t want[4] = {40, 63, 127, 191};
  for (int32_t y = 0; y < 4; ++y) EXPECT_EQ(image.AlphaChannel()->GetPixels_ie8(0, 7 - y), want[y]) << y;
}

TEST_F(CanvasGeometry, RoundImageClearsTheCornersOnly) {
  Fill24(image, 40, 30, [](int32_t, int32_t) { return RGB(5, 5, 5); });
  P->RoundImage(8, 6);
  TIEBitmap* a = image.AlphaChannel();
  for (auto [x, y] : {std::pair{0, 0}, {39, 0}, {0, 29}, {39, 29}, {1, 1}, {38, 28}}) EXPECT_EQ(a->GetPixels_ie8(x, y), 0);
  for (auto [x, y] : {std::pair{20, 15}, {20, 0}, {0, 15}, {39, 15}, {20, 29}, {8, 6}})
    EXPECT_EQ(a->GetPixels_ie8(x, y), 255) << x << "," << y;
  EXPECT_FALSE(a->Full());
  // Corners beyond all reason are refused without work; 0 does nothing.
  Fill24(image, 5, 5, [](int32_t, int32_t) { return RGB(5, 5, 5); });
  image.AlphaChannel()->Fill(255);
  P->RoundImage(2147483647, 2147483647);
  P->RoundImage(0, 3);
  EXPECT_EQ(image.AlphaChannel()->GetPixels_ie8(0, 0), 255);
}

TEST_F(CanvasGeometry, LensAndWaveEdges) {
  Fill24(image, 30, 20, [](int32_t x, int32_t y) { return RGB(uint8_t(x * 8), uint8_t(y * 12), 3); });
  const auto before = Bytes(image);
  for (double r : {0.5, 0.0, -0.99, std::nan(""), std::numeric_limits<double>::infinity()}) P->Lens(15, 10, 20, 14, r);
  P->Wave(0, 10, 0, false);
  P->Wave(5, 0, 0, true);
  EXPECT_EQ(Bytes(image), before);
  EXPECT_EQ(P->UndoCount(), 0);
  // Refraction 2: the corners of the rectangle, outside the ellipse, stay.
  P->Lens(15, 10, 20, 14, 2);
  EXPECT_EQ(P->UndoCaptions(0), "Lens");
  EXPECT_NE(Bytes(image), before);
  for (auto [x, y] : {std::pair{5, 3}, {24, 3}, {5, 16}, {24, 16}})
    EXPECT_EQ(image.GetPixels_ie24RGB(x, y), RGB(uint8_t(x * 8), uint8_t(y * 12), 3));
  // Extreme rectangles stay inside the image.
  P->Lens(INT32_MAX, INT32_MIN, INT32_MAX, INT32_MAX, 3);
  P->Lens(0, 0, 1, 1, 3);
  // A reflective wave of a centre-symmetric picture stays centre-symmetric.
  Fill24(image, 21, 21, [](int32_t x, int32_t y) {
    const int32_t d = (x - 10) * (x - 10) + (y - 10) * (y - 10);
    return RGB(uint8_t(d), uint8_t(d * 3), uint8_t(d / 2));
  });
  P->Wave(3, 4, 20, true);
  for (int32_t y = 1; y < 20; ++y)
    for (int32_t x = 1; x < 20; ++x) EXPECT_EQ(image.GetPixels_ie24RGB(x, y), image.GetPixels_ie24RGB(20 - x, 20 - y));
  for (auto [w, h] : {std::pair{1, 1}, {1, 7}, {7, 1}}) {
    Fill24(image, w, h, [](int32_t, int32_t) { return RGB(9, 9, 9); });
    P->Wave(3, 4, 20, false);
    P->Lens(0, 0, 4, 4, 2);
    EXPECT_EQ(image.Width(), w);
  }
}

TEST_F(CanvasGeometry, HiddenDataRoundTripAndForgedHeaders) {
  Fill24(image, 10, 10, [](int32_t x, int32_t y) { return RGB(uint8_t(x * 25), 255, uint8_t(254 - y)); });
  EXPECT_EQ(P->GetHiddenDataSpace(), 29);
  EXPECT_EQ(P->WriteHiddenText("abc"), 3);
  EXPECT_EQ(P->UndoCaptions(0), "WriteHiddenData");
  EXPECT_EQ(P->ReadHiddenData(nullptr, 0), 3);
  EXPECT_EQ(P->ReadHiddenText(), "abc");
  char two[2] = {0, 0};
  EXPECT_EQ(P->ReadHiddenData(two, 2), 3);  // the length; only maxlen bytes stored
  EXPECT_EQ(std::string(two, 2), "ab");
  P->ClearHiddenText();
  EXPECT_EQ(P->ReadHiddenText(), "");
  // A record of nothing stored and counts below -1.
  EXPECT_EQ(P->WriteHiddenData(nullptr, -1), -1);
  EXPECT_EQ(P->ReadHiddenData(nullptr, 0), 0);
  const auto before = Bytes(image);
  EXPECT_EQ(P->WriteHiddenData("xyz", -5), 0);
  EXPECT_EQ(P->WriteHiddenData(nullptr, 4), 0);
  EXPECT_EQ(Bytes(image), before);
  // Longer than the space: cut at the end of the image, read back no further.
  const std::string big(100, 'q');
  EXPECT_EQ(P->WriteHiddenText(big), 100);
  EXPECT_EQ(P->ReadHiddenData(nullptr, 0), 100);
  EXPECT_EQ(P->ReadHiddenText(), std::string(29, 'q'));
  // A header claiming W * H * 3 bytes is not valid; one claiming just less reads no further
  // than the image.
  for (int32_t claim : {300, 299, INT32_MAX, -7}) {
    const char hdr[8] = {0, 0, 0, 0, char(claim & 255), char((claim >> 8) & 255), char((claim >> 16) & 255),
                         char((claim >> 24) & 255)};
    // The header bytes as data of a raw write: stored from the first carrier byte on.
    P->WriteHiddenData(nullptr, -1);
    P->ClearHiddenText();
    TIEBitmap* b = P->AttachedIEBitmap();
    int bit = 0;
    for (int32_t y = 0; y < b->Height() && bit < 64; ++y)
      for (int32_t i = 0; i < 30 && bit < 64; ++i, ++bit) {
        uint8_t& c = b->ScanLine(y)[i];
        c = uint8_t((c & 0xFE) | ((hdr[bit / 8] >> (bit % 8)) & 1));
      }
    const int32_t n = P->ReadHiddenData(nullptr, 0);
    EXPECT_EQ(n, claim < 300 ? claim : 0) << claim;
    EXPECT_LE(P->ReadHiddenText().size(), 29u);
  }
  // Images too small for a header: nothing to read, nothing cleared.
  for (auto [w, h] : {std::pair{1, 1}, {7, 3}, {21, 1}}) {
    Fill24(image, w, h, [](int32_t, int32_t) { return RGB(3, 3, 3); });
    const auto small = Bytes(image);
    EXPECT_EQ(P->ReadHiddenData(nullptr, 0), 0);
    EXPECT_EQ(P->ReadHiddenText(), "");
    P->ClearHiddenText();
    EXPECT_EQ(Bytes(image), small);
  }
  // Narrower than a header's row: the query reads on into the next rows.
  Fill24(image, 3, 40, [](int32_t, int32_t) { return RGB(100, 101, 102); });
  P->WriteHiddenText("hello");
  EXPECT_EQ(P->ReadHiddenData(nullptr, 0), 5);
  EXPECT_EQ(P->ReadHiddenText(), "hello");
}

TEST_F(CanvasGeometry, PerspectiveDrawEdges) {
  Fill24(image, 30, 20, [](int32_t, int32_t) { return RGB(10, 10, 10); });
  TIEBitmap src;
  Fill24(src, 8, 6, [](int32_t x, int32_t y) { return RGB(uint8_t(100 + x), uint8_t(100 + y), 200); });
  const auto before = Bytes(image);
  P->PerspectiveDraw(&src, 5, 5, 5, 5, 20, 15, 5, 15, -1, -1, true);           // x0 = x1
  P->PerspectiveDraw(&src, 0, 0, 10, 10, 20, 20, 30, 30, -1, -1, true);        // collinear
  P->PerspectiveDraw(&src, -1, -1, -1, -5, -3, -1, -9, -1, -1, -1, true);      // largest corner -1
  EXPECT_EQ(Bytes(image), before);
  // An axis-parallel rectangle takes the picture scaled into it.
  P->PerspectiveDraw(&src, 4, 2, 20, 2, 20, 14, 4, 14, -1, -1, false);
  EXPECT_EQ(image.GetPixels_ie24RGB(4, 2), RGB(100, 100, 200));
  EXPECT_EQ(image.GetPixels_ie24RGB(3, 2), RGB(10, 10, 10));
  EXPECT_EQ(image.GetPixels_ie24RGB(21, 15), RGB(10, 10, 10));
  // Turns, depths and scales that are no numbers, or a depth cancelled by z, stay inside.
  const double nan = std::nan("");
  EXPECT_EQ(P->ProjectDraw(&src, 15, 10, 20, 10, nan, 0, 0, 0, 0, 0, 255, true), TIEQuadCoords{});
  EXPECT_EQ(P->ProjectDraw(&src, 15, 10, 1.0, 100.0, 0, 0, nan, 0, 0, 255, true), TIEQuadCoords{});
  P->ProjectDraw(&src, 15, 10, 20, 10, 0, 0, 0, 0, 0, 0, 255, true);
  P->ProjectDraw(&src, 15, 10, 20, 10, 4, 0, 0, 0, 90, 0, 255, true);
  P->ProjectDraw(&src, INT32_MAX, INT32_MIN, 1.0e9, 1e-300, INT32_MAX, INT32_MIN, 45, 45, 0, 255, false);
  EXPECT_EQ(image.Width(), 30);
}

TEST_F(CanvasGeometry, TinyPicturesThroughEveryOperation) {
  TIEBitmap src;
  Fill24(src, 5, 4, [](int32_t x, int32_t y) { return RGB(uint8_t(40 * x), uint8_t(50 * y), 7); });
  for (auto [w, h] : {std::pair{1, 1}, {1, 6}, {6, 1}}) {
    auto fresh = [&, w = w, h = h] {
      Fill24(image, w, h, [](int32_t x, int32_t y) { return RGB(uint8_t(x + 1), uint8_t(y + 1), 200); });
      image.AlphaChannel()->Fill(255);
    };
    const std::function<void()> ops[] = {
        [&] { P->AutoCrop(0, RGB(0, 0, 0), true); },
        [&] { P->AutoCrop2(2, true); },
        [&] { P->CropTransparentBorder(); },
        [&] { P->RotateAndCrop(33, ierBicubic); },
        [&] { P->MakeTile(3, 2); },
        [&] { P->Reflection(0, 255, 50); },
        [&] { P->RoundImage(3, 3); },
        [&] { P->RadialStretch(0.1, 0.2, 0.3, 1, 0, 0, 0, 1, 1, 1, 1, 1); },
        [&] { P->Lens(0, 0, 9, 9, 2); },
        [&] { P->Wave(2, 3, 0, true); },
        [&] { P->PerspectiveDraw(&src, 0, 0, 5, 0, 5, 5, 0, 5, 10, 200, false); },
        [&] { P->ProjectDraw(&src, 0, 0, 4, 4, 50, 0, 0, 30, 20, 0, 255, true); },
        [&] { P->ProjectDraw(&src, 0, 0, 0.5, 50, 0, 0, 30, 20, 0, 255, true); },
    };
    for (size_t i = 0; i < std::size(ops); ++i) {
      fresh();
      ops[i]();
      ASSERT_FALSE(image.IsEmpty()) << w << "x" << h << " op " << i;
      ASSERT_EQ(image.AlphaChannel()->Width(), image.Width()) << w << "x" << h << " op " << i;
      ASSERT_EQ(image.AlphaChannel()->Height(), image.Height()) << w << "x" << h << " op " << i;
    }
  }
}

}  // namespace imaging_proc_crop_test
