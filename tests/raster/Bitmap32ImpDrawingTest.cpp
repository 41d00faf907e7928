// The stipple lines and EXIF orientation of the bitmap tools and the drawing operations
// IBitmap32 hands on to the raster bitmap, checked by their pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "raster/Bitmap32Imp.h"
#include "raster/BitmapTools.h"

namespace bitmap32_imp_drawing_test {

namespace {

IPtr<IBitmap32> Make(int32_t W, int32_t H, TColor32 Fill = 0xFF000000u, TBitmap32Options Options = 0) {
  IPtr<IBitmap32> b(static_cast<IBitmap32*>(New<TBitmap32Imp>(true)));
  b->SetOptions(Options);
  b->SetSize(W, H);
  b->Clear(Fill);
  return b;
}

// Every pixel distinct, so a wrong turn or mirror shows.
IPtr<IBitmap32> Numbered(int32_t W, int32_t H, TBitmap32Options Options = 0) {
  IPtr<IBitmap32> b = Make(W, H, 0, Options);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) b->SetPixel(x, y, 0xFF000000u | uint32_t(y * 256 + x));
  return b;
}

std::vector<TColor32> Row(const IPtr<IBitmap32>& B, int32_t Y) {
  std::vector<TColor32> r;
  for (int32_t x = 0; x < B->GetWidth(); ++x) r.push_back(B->GetPixel(x, Y));
  return r;
}
std::vector<TColor32> Column(const IPtr<IBitmap32>& B, int32_t X) {
  std::vector<TColor32> r;
  for (int32_t y = 0; y < B->GetHeight(); ++y) r.push_back(B->GetPixel(X, y));
  return r;
}

const TArrayOfColor32 kPattern = {0xFF0000FFu, 0x00FF0000u, 0x8000FF00u, 0xFFFFFFFFu, 0x00000000u};

void Prepare(const IPtr<IBitmap32>& B) {
  B->SetStipple(kPattern);
  B->SetStippleStep(1);
  B->SetStippleCounter(0);
}

// The same line drawn on a bitmap wide enough for it, cut to the window the small bitmap
// sees: clipping must not move the pattern, and the counter ends where it would.
TEST(BitmapToolsStipple, ClippedLinesKeepThePatternInPlace) {
  struct Case { int32_t A, B; } cases[] = {{-3, 12}, {12, -3}, {2, 7}, {7, 2}, {-9, -2}, {10, 30}, {30, 10},
                                           {-4, 4},  {5, 20},  {0, 9}, {9, 0}, {4, 4}};
  const int32_t W = 10, Off = 40;
  for (const Case& c : cases) {
    for (bool vertical : {false, true}) {
      IPtr<IBitmap32> small = vertical ? Make(3, W, 0xFF123456u) : Make(W, 3, 0xFF123456u);
      IPtr<IBitmap32> big = vertical ? Make(3, W + 2 * Off, 0xFF123456u) : Make(W + 2 * Off, 3, 0xFF123456u);
      Prepare(small);
      Prepare(big);
      if (vertical) {
        DrawVertStippleLine(1, c.A, c.B, small);
        DrawVertStippleLine(1, c.A + Off, c.B + Off, big);
      } else {
        DrawHorzStippleLine(c.A, 1, c.B, small);
        DrawHorzStippleLine(c.A + Off, 1, c.B + Off, big);
      }
      std::vector<TColor32> got = vertical ? Column(small, 1) : Row(small, 1);
      std::vector<TColor32> all = vertical ? Column(big, 1) : Row(big, 1);
      std::vector<TColor32> want(all.begin() + Off, all.begin() + Off + W);
      EXPECT_EQ(got, want) << c.A << ".." << c.B << (vertical ? " vertical" : " horizontal");
      EXPECT_FLOAT_EQ(small->GetStippleCounter(), big->GetStippleCounter()) << c.A << ".." << c.B;
      // The neighbouring rows or columns stay as they were.
      EXPECT_EQ(vertical ? Column(small, 0) : Row(small, 0), std::vector<TColor32>(W, 0xFF123456u));
      EXPECT_EQ(vertical ? Column(small, 2) : Row(small, 2), std::vector<TColor32>(W, 0xFF123456u));
    }
  }
}

TEST(BitmapToolsStipple, ColoursAreStoredNotBlendedAndRunBothWays) {
  IPtr<IBitmap32> b = Make(5, 1, 0xFF808080u);
  Prepare(b);
  DrawHorzStippleLine(0, 0, 4, b);
  EXPECT_EQ(Row(b, 0), std::vector<TColor32>(kPattern.begin(), kPattern.end()));
  Prepare(b);
  DrawHorzStippleLine(4, 0, 0, b);
  EXPECT_EQ(Row(b, 0), std::vector<TColor32>(kPattern.rbegin(), kPattern.rend()));
  // A line off the bitmap's rows or columns draws nothing and leaves the counter.
  IPtr<IBitmap32> c = Make(4, 4, 0xFF808080u);
  Prepare(c);
  c->SetStippleCounter(2);
  DrawHorzStippleLine(0, 4, 3, c);
  DrawHorzStippleLine(0, -1, 3, c);
  DrawVertStippleLine(-1, 0, 3, c);
  DrawVertStippleLine(4, 0, 3, c);
  EXPECT_FLOAT_EQ(c->GetStippleCounter(), 2);
  for (int32_t y = 0; y < 4; ++y) EXPECT_EQ(Row(c, y), std::vector<TColor32>(4, 0xFF808080u));
  DrawHorzStippleLine(0, 0, 3, Make(0, 0));
  DrawHorzStippleLine(0, 0, 3, nullptr);
}

TEST(BitmapToolsOrientation, CodesTwoToEightAndTheRest) {
  // Where the stored pixel (x, y) of a 3 x 2 bitmap lands after turning it upright.
  struct Case { int32_t Code, W, H; int32_t Map[2][3][2]; } cases[] = {
      {1, 3, 2, {{{0, 0}, {1, 0}, {2, 0}}, {{0, 1}, {1, 1}, {2, 1}}}},
      {2, 3, 2, {{{2, 0}, {1, 0}, {0, 0}}, {{2, 1}, {1, 1}, {0, 1}}}},
      {3, 3, 2, {{{2, 1}, {1, 1}, {0, 1}}, {{2, 0}, {1, 0}, {0, 0}}}},
      {4, 3, 2, {{{0, 1}, {1, 1}, {2, 1}}, {{0, 0}, {1, 0}, {2, 0}}}},
      {5, 2, 3, {{{0, 0}, {0, 1}, {0, 2}}, {{1, 0}, {1, 1}, {1, 2}}}},
      {6, 2, 3, {{{1, 0}, {1, 1}, {1, 2}}, {{0, 0}, {0, 1}, {0, 2}}}},
      {7, 2, 3, {{{1, 2}, {1, 1}, {1, 0}}, {{0, 2}, {0, 1}, {0, 0}}}},
      {8, 2, 3, {{{0, 2}, {0, 1}, {0, 0}}, {{1, 2}, {1, 1}, {1, 0}}}},
      {0, 3, 2, {{{0, 0}, {1, 0}, {2, 0}}, {{0, 1}, {1, 1}, {2, 1}}}},
      {9, 3, 2, {{{0, 0}, {1, 0}, {2, 0}}, {{0, 1}, {1, 1}, {2, 1}}}},
  };
  for (const Case& c : cases) {
    IPtr<IBitmap32> src = Numbered(3, 2);
    IPtr<IBitmap32> b = Numbered(3, 2);
    ApplyExifOrientation(b, c.Code);
    ASSERT_EQ(b->GetWidth(), c.W) << c.Code;
    ASSERT_EQ(b->GetHeight(), c.H) << c.Code;
    for (int32_t sy = 0; sy < 2; ++sy)
      for (int32_t sx = 0; sx < 3; ++sx) {
        const int32_t* to = c.Map[sy][sx];
        EXPECT_EQ(b->GetPixel(to[0], to[1]), src->GetPixel(sx, sy)) << c.Code << " from " << sx << "," << sy;
      }
  }
  ApplyExifOrientation(nullptr, 6);
}

// The drawing operations reached through the interface, on a dormant file-mapped bitmap:
// each one must take the view back before it touches a pixel.
TEST(Bitmap32ImpDrawing, InterfaceOperationsDrawOnDormantBitmaps) {
  const TBitmap32Options mapped = boSetUseFileMapping | boSetMemoryBackend;
  using Op = void (*)(const IPtr<IBitmap32>&);
  struct Case { const char* Name; Op Draw; int32_t X, Y; TColor32 Want; } cases[] = {
      {"HorzLineS", [](const IPtr<IBitmap32>& b) { b->HorzLineS(1, 2, 5, 0xFF00FF00u); }, 5, 2, 0xFF00FF00u},
      {"VertLineS", [](const IPtr<IBitmap32>& b) { b->VertLineS(3, 0, 4, 0xFF0000FFu); }, 3, 4, 0xFF0000FFu},
      {"LineS", [](const IPtr<IBitmap32>& b) { b->LineS(0, 0, 5, 5, 0xFFFF0000u, true); }, 5, 5, 0xFFFF0000u},
      {"FillRectS", [](const IPtr<IBitmap32>& b) { b->FillRectS(TRect{2, 2, 4, 4}, 0xFF112233u); }, 3, 3, 0xFF112233u},
      {"FrameRectS", [](const IPtr<IBitmap32>& b) { b->FrameRectS(1, 1, 5, 5, 0xFF445566u); }, 4, 2, 0xFF445566u},
      {"LineToS", [](const IPtr<IBitmap32>& b) { b->MoveTo(0, 5); b->SetPenColor(0xFF778899u); b->LineToS(5, 5); }, 4, 5, 0xFF778899u},
      {"Roll", [](const IPtr<IBitmap32>& b) { b->SetPixel(0, 0, 0xFFABCDEFu); b->Dormant(); b->Roll(2, 1, true, 0xFF000000u); }, 2, 1, 0xFFABCDEFu},
  };
  for (const Case& c : cases) {
    IPtr<IBitmap32> b = Make(8, 8, 0xFF808080u, mapped);
    b->Dormant();
    ASSERT_TRUE(b->IsDormant());
    c.Draw(b);
    EXPECT_FALSE(b->IsDormant()) << c.Name;
    EXPECT_EQ(b->GetPixel(c.X, c.Y), c.Want) << c.Name;
  }
}

TEST(Bitmap32ImpDrawing, FlipsAndTurnsInPlaceAndIntoAnotherBitmap) {
  IPtr<IBitmap32> src = Numbered(4, 3, boSetUseFileMapping | boSetMemoryBackend);
  IPtr<IBitmap32> dst = Make(1, 1);
  src->Dormant();
  src->Rotate90(dst);
  ASSERT_EQ(dst->GetWidth(), 3);
  ASSERT_EQ(dst->GetHeight(), 4);
  EXPECT_EQ(src->GetWidth(), 4);  // the source stays as it was
  // A clockwise quarter turn: the bottom-left pixel comes to the top-left.
  EXPECT_EQ(dst->GetPixel(0, 0), src->GetPixel(0, 2));
  EXPECT_EQ(dst->GetPixel(2, 3), src->GetPixel(3, 0));
  src->Rotate270(dst);
  EXPECT_EQ(dst->GetPixel(0, 0), src->GetPixel(3, 0));
  IPtr<IBitmap32> b = Numbered(4, 3);
  b->FlipHorz(nullptr);
  EXPECT_EQ(b->GetPixel(0, 1), src->GetPixel(3, 1));
  b->FlipHorz(nullptr);
  b->FlipVert(nullptr);
  EXPECT_EQ(b->GetPixel(1, 0), src->GetPixel(1, 2));
  b->FlipVert(nullptr);
  b->Rotate180(nullptr);
  EXPECT_EQ(b->GetPixel(0, 0), src->GetPixel(3, 2));
}

TEST(Bitmap32ImpDrawing, TextThroughTheInterface) {
  IPtr<IBitmap32> b = Make(120, 40, 0xFFFFFFFFu);
  TBitmap32Imp::ObjectOf(b)->Font()->SetColor(0x000000);
  const TSize e = b->TextExtent("Hello");
  ASSERT_GT(e.cx, 0);
  EXPECT_EQ(b->TextWidth("Hello"), e.cx);
  EXPECT_EQ(b->TextHeight("Hello"), e.cy);
  const TRect r{10, 5, 110, 35};
  b->Textout(r, 0, "Hello");
  int32_t dark = 0, outside = 0;
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 120; ++x)
      if ((b->GetPixel(x, y) & 0xFFFFFFu) != 0xFFFFFFu) (x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom ? dark : outside)++;
  EXPECT_GT(dark, 0);
  EXPECT_EQ(outside, 0);
  EXPECT_EQ(b->TextWidthW(u"Hello"), e.cx);
}

}  // namespace

namespace {

TEST(BitmapToolsHistogram, DrawsBarsTicksGridAndLabel) {
  TDNHistogram hist;
  IPtr<IBitmap32> held = Make(256, 100, 0xFFFFFFFFu);
  TBitmap32Imp* canvas = TBitmap32Imp::ObjectOf(held);
  hist.Draw(canvas);  // every bin 0: nothing
  for (int32_t y = 0; y < 100; ++y)
    for (int32_t x = 0; x < 256; ++x) ASSERT_EQ(canvas->GetPixel(x, y), 0xFFFFFFFFu);

  for (int32_t i = 0; i < 256; ++i) hist.Frequency()[i] = i * 4;  // the largest bin is 1020
  hist.Draw(canvas);
  // Bars: column x shows level x (one column per level at width 256), Round(x·100/255)
  // pixels high, away from the ticks, grid lines and labels.
  for (int32_t x = 101; x < 200; ++x) {
    if (x % 10 == 0) continue;
    const int32_t h = int32_t(std::lround(x * 100.0 / 255.0));
    for (int32_t y = 30; y < 100; ++y) {
      if (y % 20 == 0) {
        EXPECT_EQ(canvas->GetPixel(x, y), clRed32) << x << "," << y;
        continue;
      }
      const TColor32 want = y >= 100 - h ? (0xFF000000u | uint32_t(x) * 0x010101u) : 0xFFFFFFFFu;
      ASSERT_EQ(canvas->GetPixel(x, y), want) << x << "," << y;
    }
  }
  // Ticks: 8 pixels every fifty levels, 4 between.
  EXPECT_EQ(canvas->GetPixel(150, 92), clRed32);
  EXPECT_NE(canvas->GetPixel(150, 91), clRed32);
  EXPECT_EQ(canvas->GetPixel(160, 96), clRed32);
  EXPECT_NE(canvas->GetPixel(160, 95), clRed32);
  // Red text at the top left ("Max = 1020").
  int32_t red = 0;
  for (int32_t y = 2; y < 20; ++y)
    for (int32_t x = 2; x < 100; ++x) {
      const TColor32 c = canvas->GetPixel(x, y);
      if (RedComponent(c) > 128 && GreenComponent(c) < 100 && BlueComponent(c) < 100) ++red;
    }
  EXPECT_GT(red, 20);
}

}  // namespace

}  // namespace bitmap32_imp_drawing_test
