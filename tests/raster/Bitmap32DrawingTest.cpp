#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "raster/Raster32.Backends.h"
#include "raster/Raster32.h"

namespace bitmap32_drawing_test {

namespace {

struct TBitmapDeleter {
  void operator()(TCustomBitmap32* b) const { delete b; }
};
using TBitmapPtr = std::unique_ptr<TCustomBitmap32, TBitmapDeleter>;

constexpr TColor32 Black = 0xFF000000u;
constexpr TColor32 C = 0xFF10A0F0u;

TBitmapPtr NewBitmap(int32_t w, int32_t h, TColor32 fill = Black) {
  TBitmapPtr b(New<TCustomBitmap32>(w, h));
  if (w > 0 && h > 0) b->Clear(fill);
  return b;
}

using TPixelSet = std::set<std::pair<int32_t, int32_t>>;

// The pixels that differ from Background.
TPixelSet Changed(const TCustomBitmap32& b, TColor32 background = Black) {
  TPixelSet s;
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x)
      if (b.GetPixel(x, y) != background) s.insert({x, y});
  return s;
}

struct TAreaLog {
  std::vector<std::pair<TRect, uint32_t>> Areas;
  void Attach(TCustomBitmap32& b) {
    b.OnAreaChanged = [this](TObject*, const TRect& r, uint32_t info) { Areas.push_back({r, info}); };
  }
};

TEST(Bitmap32Lines, PlainSteppingPixels) {
  struct TCase {
    int32_t x1, y1, x2, y2;
    bool L;
    TPixelSet expected;
  } cases[] = {
      {0, 0, 3, 3, false, {{0, 0}, {1, 1}, {2, 2}}},
      {0, 0, 3, 3, true, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
      // x-major, the error starting at 2.
      {0, 0, 4, 1, false, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
      // Spans leave out the end unless L; backwards spans start one after the end.
      {1, 2, 4, 2, false, {{1, 2}, {2, 2}, {3, 2}}},
      {4, 2, 1, 2, false, {{2, 2}, {3, 2}, {4, 2}}},
      {2, 4, 2, 1, true, {{2, 1}, {2, 2}, {2, 3}, {2, 4}}},
  };
  for (const TCase& c : cases) {
    auto b = NewBitmap(6, 6);
    b->Line(c.x1, c.y1, c.x2, c.y2, C, c.L);
    EXPECT_EQ(Changed(*b), c.expected) << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
  }
}

TEST(Bitmap32Lines, BresenhamDiagonalAndTies) {
  auto b = NewBitmap(6, 6);
  b->LineS(0, 0, 3, 3, C, false);
  EXPECT_EQ(Changed(*b), (TPixelSet{{0, 0}, {1, 1}, {2, 2}}));
  b->LineS(0, 0, 3, 3, C, true);
  EXPECT_EQ(Changed(*b), (TPixelSet{{0, 0}, {1, 1}, {2, 2}, {3, 3}}));
  // A 2:1 line: Bresenham error 2|dy| - |dx| = 0 at the start steps the minor axis at once.
  auto c = NewBitmap(6, 6);
  c->LineS(0, 0, 4, 2, C, true);
  EXPECT_EQ(Changed(*c), (TPixelSet{{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}));
}

TEST(Bitmap32Lines, LineSHorizontalThroughTheClipNotifiesTheWholeBitmap) {
  auto b = NewBitmap(4, 10);
  TAreaLog log;
  log.Attach(*b);
  b->LineS(-10, 5, 10, 5, C, false);
  EXPECT_EQ(Changed(*b), (TPixelSet{{0, 5}, {1, 5}, {2, 5}, {3, 5}}));
  ASSERT_EQ(log.Areas.size(), 2u);
  EXPECT_EQ(log.Areas[0].first, MakeRect(0, 5, 3, 6));
  EXPECT_EQ(log.Areas[1].first, MakeRect(0, 0, 4, 10));
}

// The clipped Bresenham draws exactly the pixels of the whole line that lie in the clip,
// for lines from far outside, compared with the same line on a bitmap that holds it.
TEST(Bitmap32Lines, LineSInsideTheClipEqualsTheUnclippedLine) {
  std::mt19937 rng(17);
  std::uniform_int_distribution<int32_t> far(-300, 340);
  const TRect clip = MakeRect(12, 9, 41, 30);
  auto big = NewBitmap(700, 700);
  for (int i = 0; i < 300; ++i) {
    const int32_t x1 = far(rng), y1 = far(rng), x2 = far(rng), y2 = far(rng);
    const bool L = i % 2;
    big->Clear(Black);
    big->LineS(x1 + 300, y1 + 300, x2 + 300, y2 + 300, C, L);
    auto small = NewBitmap(50, 40);
    small->SetClipRect(clip);
    small->LineS(x1, y1, x2, y2, C, L);
    // The whole line's pixels that fall in the clip: only that window of the big bitmap.
    TPixelSet expected;
    for (int32_t sy = clip.Top; sy < clip.Bottom; ++sy)
      for (int32_t sx = clip.Left; sx < clip.Right; ++sx)
        if (big->GetPixel(sx + 300, sy + 300) != Black) expected.insert({sx, sy});
    ASSERT_EQ(Changed(*small), expected) << x1 << "," << y1 << " " << x2 << "," << y2 << " L=" << L;
  }
}

TEST(Bitmap32Lines, LineASInsideEqualsLineAExceptItsStart) {
  const std::pair<std::pair<int32_t, int32_t>, std::pair<int32_t, int32_t>> lines[] = {
      {{2, 3}, {17, 8}}, {{17, 1}, {3, 9}}, {{5, 1}, {8, 9}}, {{9, 9}, {1, 2}}};
  for (auto [p1, p2] : lines) {
    for (bool L : {false, true}) {
      auto a = NewBitmap(20, 12), s = NewBitmap(20, 12);
      a->LineA(p1.first, p1.second, p2.first, p2.second, 0xC0FF8040u, L);
      s->LineAS(p1.first, p1.second, p2.first, p2.second, 0xC0FF8040u, L);
      TColor32 start = Black;
      BlendMemEx(0xC0FF8040u, start, GammaTable[255]);
      for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 20; ++x) {
          const TColor32 expected = (x == p1.first && y == p1.second) ? start : a->GetPixel(x, y);
          ASSERT_EQ(s->GetPixel(x, y), expected) << x << "," << y;
        }
    }
  }
}

TEST(Bitmap32Lines, LineASFromOutsideMatchesTheWholeLine) {
  // From (-10, 0) to (10, 5) on 20 x 10: nothing left of column 0, the rest as the line
  // drawn 20 columns further right on a wider bitmap that holds its start.
  auto s = NewBitmap(20, 10);
  s->LineAS(-10, 0, 10, 5, C, true);
  auto wide = NewBitmap(40, 10);
  wide->LineAS(10, 0, 30, 5, C, true);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 20; ++x) ASSERT_EQ(s->GetPixel(x, y), wide->GetPixel(x + 20, y)) << x << "," << y;
}

// Lines beyond the 16-bit step: the major length more than 65536 times the minor one, and
// minor lengths from 32768 on. They stay on their course and inside the clip.
TEST(Bitmap32Lines, LineASBeyondTheSixteenBitStepKeepsItsCourse) {
  {
    auto b = NewBitmap(20, 10);
    b->LineAS(-150000, 5, 50000, 6, C, false);
    const TPixelSet changed = Changed(*b);
    ASSERT_FALSE(changed.empty());
    // The minor step comes only at the end point: row 5 throughout, its neighbour below.
    for (auto [x, y] : changed) EXPECT_TRUE(y == 5 || y == 6) << x << "," << y;
    for (int32_t x = 0; x < 20; ++x) EXPECT_TRUE(changed.count({x, 5})) << x;
  }
  {
    auto b = NewBitmap(40, 30, Black);
    b->SetClipRect(MakeRect(5, 3, 35, 25));
    b->LineAS(-100000, -40000, 100000, 40000, C, true);
    const TPixelSet changed = Changed(*b);
    ASSERT_FALSE(changed.empty());
    for (auto [x, y] : changed) {
      EXPECT_TRUE(x >= 5 && x < 35 && y >= 3 && y < 25) << x << "," << y;
      EXPECT_LT(std::fabs(y - 0.4 * x), 2.0) << x << "," << y;
    }
  }
}

// The unclipped line beyond the 16-bit step stays within its two rows as well.
TEST(Bitmap32Lines, LineABeyondTheSixteenBitStepStaysInItsRows) {
  auto b = NewBitmap(70001, 3);
  b->LineA(0, 0, 70000, 1, C, true);
  const TPixelSet changed = Changed(*b);
  for (auto [x, y] : changed) ASSERT_TRUE(y == 0 || y == 1) << x << "," << y;
  EXPECT_TRUE(changed.count({10, 0}));
  EXPECT_TRUE(changed.count({69990, 1}));
}

// Random lines near and far: the clipped forms never touch a pixel outside the clip.
TEST(Bitmap32Lines, ClippedFormsNeverTouchOutsideTheClip) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int32_t> coord(-2000000000, 2000000000);
  std::uniform_int_distribution<int32_t> nearc(-40, 80);
  auto b = NewBitmap(40, 30);
  const TRect clip = MakeRect(7, 4, 33, 21);
  b->SetClipRect(clip);
  for (int i = 0; i < 3000; ++i) {
    const bool isFar = i % 3 == 0;
    const int32_t x1 = isFar ? coord(rng) : nearc(rng), y1 = isFar ? coord(rng) : nearc(rng);
    const int32_t x2 = nearc(rng), y2 = i % 5 == 0 ? coord(rng) : nearc(rng);
    switch (i % 6) {
      case 0: b->LineS(x1, y1, x2, y2, C, i % 2); break;
      case 1: b->LineTS(x1, y1, x2, y2, 0x80FFFFFFu, i % 2); break;
      case 2: b->LineAS(x1, y1, x2, y2, C, i % 2); break;
      case 3: b->LineXS(nearc(rng) << 16, nearc(rng) << 16, nearc(rng) << 16, (nearc(rng) << 16) + 1234, C, i % 2); break;
      case 4: b->LineFS(x1 / 1e6f, y1 / 1e6f, x2 * 1.3f, y2 * 0.7f, C, true); break;
      default: b->LineFSP(x1 / 1e6f, y1 / 1e6f, x2 * 1.3f, y2 * 0.7f, true); break;
    }
  }
  for (auto [x, y] : Changed(*b))
    ASSERT_TRUE(x >= clip.Left && x < clip.Right && y >= clip.Top && y < clip.Bottom) << x << "," << y;
}

TEST(Bitmap32Lines, FixedLineLengthAndNotifications) {
  auto b = NewBitmap(10, 10);
  TAreaLog log;
  log.Attach(*b);
  // Shorter than 256 units: nothing drawn, still notified.
  b->LineX(2 << 16, 2 << 16, (2 << 16) + 200, 2 << 16, C, false);
  EXPECT_TRUE(Changed(*b).empty());
  ASSERT_EQ(log.Areas.size(), 1u);
  EXPECT_EQ(log.Areas[0].second, AreaInfoLine + 2);
  // A zero-length line with its end point is one splat at the point.
  b->LineX(3 << 16, 3 << 16, 3 << 16, 3 << 16, 0xFFFFFFFFu, true);
  EXPECT_EQ(Changed(*b), (TPixelSet{{3, 3}}));
  b->Clear(Black);
  // A whole-pixel horizontal line from pixel centres covers its pixels.
  b->LineX(1 << 16, 5 << 16, 6 << 16, 5 << 16, 0xFFFFFFFFu, false);
  const TPixelSet changed = Changed(*b);
  for (int32_t x = 1; x < 6; ++x) EXPECT_TRUE(changed.count({x, 5})) << x;
  for (auto [x, y] : changed) EXPECT_TRUE(y == 5 || y == 6);
}

TEST(Bitmap32Stipple, ColorMixesNeighboursAndWraps) {
  auto b = NewBitmap(1, 1);
  const TColor32 A = 0xFF0000FFu, B = 0xFFFF0000u;
  b->SetStipple({A, B});
  b->SetStippleStep(0.5f);
  EXPECT_EQ(b->GetStippleColor(), A);
  EXPECT_EQ(b->GetStippleColor(), CombineValue(A, B, 127));
  EXPECT_EQ(b->GetStippleColor(), B);
  // After the last element the mix goes back to the first.
  EXPECT_EQ(b->GetStippleColor(), CombineValue(B, A, 127));
  EXPECT_FLOAT_EQ(b->StippleCounter(), 2.0f);
  b->SetStipple(TArrayOfColor32{});
  EXPECT_EQ(b->GetStippleColor(), 0xFF000000u);
}

// A counter far outside the pattern is brought into range in one step (repeated
// subtraction would not finish), with the colour ordinary counters give.
TEST(Bitmap32Stipple, HugeAndNegativeCountersComeIntoRangeAtOnce) {
  auto b = NewBitmap(1, 1);
  const TColor32 P[3] = {0xFF000001u, 0xFF000002u, 0xFF000003u};
  b->SetStipple({P[0], P[1], P[2]});
  b->SetStippleCounter(3e9f);  // a multiple of 3
  EXPECT_EQ(b->GetStippleColor(), P[0]);
  b->SetStippleCounter(1e30f);
  const TColor32 c = b->GetStippleColor();
  EXPECT_TRUE(c == P[0] || c == P[1] || c == P[2] || (c >> 24) == 0xFF);
  EXPECT_GE(b->StippleCounter(), 0.0f);
  EXPECT_LE(b->StippleCounter(), 4.0f);
  b->SetStippleCounter(-2.0f);  // the same as 1
  EXPECT_EQ(b->GetStippleColor(), P[1]);
  b->SetStippleCounter(std::nanf(""));
  EXPECT_EQ(b->GetStippleColor(), P[0]);
  b->SetStippleCounter(-1e-9f);  // just below 0 comes to rest on the first element
  EXPECT_EQ(b->GetStippleColor(), P[0]);
  b->SetStippleCounter(0);
  b->AdvanceStippleCounter(7.0f);
  EXPECT_FLOAT_EQ(b->StippleCounter(), 1.0f);
  b->AdvanceStippleCounter(-2.0f);
  EXPECT_FLOAT_EQ(b->StippleCounter(), 2.0f);
}

TEST(Bitmap32Stipple, FrameRectTSPRunsClockwise) {
  auto b = NewBitmap(5, 5, 0xFF000000u);
  TArrayOfColor32 pattern;
  for (uint32_t i = 0; i < 8; ++i) pattern.push_back(0xFF000000u | (i + 1) * 16);
  b->SetStipple(pattern);
  b->FrameRectTSP(1, 1, 4, 4);
  const std::pair<int32_t, int32_t> order[] = {{1, 1}, {2, 1}, {3, 1}, {3, 2}, {3, 3}, {2, 3}, {1, 3}, {1, 2}};
  for (uint32_t i = 0; i < 8; ++i)
    EXPECT_EQ(b->GetPixel(order[i].first, order[i].second), pattern[i]) << i;
  EXPECT_EQ(Changed(*b).size(), 8u);
}

TEST(Bitmap32Stipple, ClippedSpanKeepsThePatternInStep) {
  TArrayOfColor32 pattern;
  for (uint32_t i = 0; i < 16; ++i) pattern.push_back(0xFF000000u | (i + 1));
  auto whole = NewBitmap(16, 1), clipped = NewBitmap(16, 1);
  whole->SetStipple(pattern);
  clipped->SetStipple(pattern);
  clipped->SetClipRect(MakeRect(4, 0, 10, 1));
  whole->HorzLineTSP(0, 0, 15);
  clipped->HorzLineTSP(0, 0, 15);
  for (int32_t x = 4; x < 10; ++x) EXPECT_EQ(clipped->GetPixel(x, 0), whole->GetPixel(x, 0));
  EXPECT_EQ(clipped->GetPixel(3, 0), Black);
  EXPECT_FLOAT_EQ(std::fmod(clipped->StippleCounter(), 16.0f), std::fmod(whole->StippleCounter(), 16.0f));
  // The next span continues alike.
  whole->HorzLineTSP(0, 0, 2);
  clipped->HorzLineTSP(4, 0, 6);
  EXPECT_EQ(clipped->GetPixel(4, 0), whole->GetPixel(0, 0));
}

TEST(Bitmap32Fill, FillRectSNotifiesTwiceAndOutsideOnce) {
  auto b = NewBitmap(10, 10);
  b->SetClipRect(MakeRect(2, 2, 8, 8));
  TAreaLog log;
  log.Attach(*b);
  b->FillRectS(0, 0, 5, 5, C);
  ASSERT_EQ(log.Areas.size(), 2u);
  EXPECT_EQ(log.Areas[0].first, MakeRect(2, 2, 5, 5));
  EXPECT_EQ(log.Areas[1].first, MakeRect(2, 2, 5, 5));
  EXPECT_EQ(Changed(*b).size(), 9u);
  log.Areas.clear();
  b->FillRectS(9, 9, 12, 12, C);
  ASSERT_EQ(log.Areas.size(), 1u);
  EXPECT_EQ(log.Areas[0].first, MakeRect(9, 9, 12, 12));
}

TEST(Bitmap32Fill, FillRectTAlphaZeroAndOpaque) {
  auto b = NewBitmap(4, 4);
  TAreaLog log;
  log.Attach(*b);
  b->FillRectT(0, 0, 4, 4, 0x00FFFFFFu);
  EXPECT_TRUE(log.Areas.empty());
  EXPECT_TRUE(Changed(*b).empty());
  auto c = NewBitmap(4, 4);
  b->FillRectT(1, 1, 3, 3, 0xFF123456u);
  c->FillRect(1, 1, 3, 3, 0xFF123456u);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(b->GetPixel(x, y), c->GetPixel(x, y));
  b->FillRectT(0, 0, 1, 1, 0x80FFFFFFu);
  EXPECT_EQ(b->GetPixel(0, 0), CombineValue(0x80FFFFFFu, Black, 0x80));
  b->SetCombineMode(cmMerge);
  b->FillRectT(3, 3, 4, 4, 0x80FFFFFFu);
  EXPECT_EQ(b->GetPixel(3, 3), MergeValue(0x80FFFFFFu, Black));
  // Long rows over varied pixels: every pixel as CombineInPlace gives it.
  std::mt19937 rng(9);
  for (TColor32 value : {0x01FFFFFFu, 0x7F123456u, 0xFE80FF01u, 0x40000000u}) {
    auto w = NewBitmap(37, 3);
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 37; ++x) w->SetPixel(x, y, rng());
    auto expected = NewBitmap(37, 3);
    expected->Assign(w.get());
    w->FillRectT(1, 0, 36, 3, value);
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 37; ++x) {
        TColor32 e = expected->GetPixel(x, y);
        if (x >= 1 && x < 36) CombineInPlace(value, e, value >> 24);
        ASSERT_EQ(w->GetPixel(x, y), e) << x << "," << y;
      }
  }
}

TEST(Bitmap32Fill, FrameAndBevel) {
  auto b = NewBitmap(6, 6);
  b->FrameRectS(1, 1, 5, 5, C);
  TPixelSet frame;
  for (int32_t i = 1; i < 5; ++i) frame.insert({{i, 1}, {i, 4}, {1, i}, {4, i}});
  EXPECT_EQ(Changed(*b), frame);
  auto r = NewBitmap(4, 1, 0xFF808080u);
  r->RaiseRectTS(0, 0, 4, 1, 100);
  // A one-row rectangle gets both colours, the bottom-right one last.
  TColor32 expected = 0xFF808080u;
  BlendInPlace(0xFFFFFFFFu, expected);
  BlendInPlace(0xFF000000u, expected);
  EXPECT_EQ(r->GetPixel(1, 0), expected);
}

TEST(Bitmap32Whole, RollMovesTheArrayAsOneBlock) {
  auto b = NewBitmap(2, 2);
  const TColor32 a = 0xFF00000Au, bb = 0xFF00000Bu, c = 0xFF00000Cu, d = 0xFF00000Du;
  b->SetPixel(0, 0, a);
  b->SetPixel(1, 0, bb);
  b->SetPixel(0, 1, c);
  b->SetPixel(1, 1, d);
  b->Roll(1, 0, true, C);
  EXPECT_EQ(b->GetPixel(0, 0), C);
  EXPECT_EQ(b->GetPixel(1, 0), a);
  EXPECT_EQ(b->GetPixel(0, 1), C);
  EXPECT_EQ(b->GetPixel(1, 1), c);
  // A shift as large as the bitmap clears it with FillBack.
  b->Roll(0, 2, true, 0xFF777777u);
  EXPECT_EQ(Changed(*b, 0xFF777777u).size(), 0u);
}

TEST(Bitmap32Whole, FlipsAndRotations) {
  auto b = NewBitmap(2, 1);
  const TColor32 a = 0xFF00000Au, c = 0xFF00000Bu;
  b->SetPixel(0, 0, a);
  b->SetPixel(1, 0, c);
  auto d = NewBitmap(0, 0);
  b->Rotate90(d.get());
  ASSERT_EQ(d->Width(), 1);
  ASSERT_EQ(d->Height(), 2);
  EXPECT_EQ(d->GetPixel(0, 0), a);
  EXPECT_EQ(d->GetPixel(0, 1), c);
  b->Rotate270();
  ASSERT_EQ(b->Width(), 1);
  EXPECT_EQ(b->GetPixel(0, 0), c);
  EXPECT_EQ(b->GetPixel(0, 1), a);
  b->Rotate180();
  EXPECT_EQ(b->GetPixel(0, 0), a);
  b->FlipVert();
  EXPECT_EQ(b->GetPixel(0, 0), c);
  auto e = NewBitmap(3, 2);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) e->SetPixel(x, y, 0xFF000000u | (y * 3 + x));
  auto f = NewBitmap(0, 0);
  e->FlipHorz(f.get());
  e->FlipHorz();
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) {
      EXPECT_EQ(f->GetPixel(x, y), 0xFF000000u | (y * 3 + 2 - x));
      EXPECT_EQ(e->GetPixel(x, y), f->GetPixel(x, y));
    }
}

TEST(Bitmap32Spans, AntiAliasedSpanStopsAtTheClipEdge) {
  auto b = NewBitmap(10, 4);
  b->SetClipRect(MakeRect(0, 0, 6, 4));
  b->HorzLineXS(IntToFixed(2) + 0x8000, IntToFixed(1), IntToFixed(20), 0xFFFFFFFFu);
  for (int32_t x = 6; x < 10; ++x) EXPECT_EQ(b->GetPixel(x, 1), Black) << x;
  EXPECT_NE(b->GetPixel(5, 1), Black);
  EXPECT_NE(b->GetPixel(2, 1), Black);
  EXPECT_EQ(b->GetPixel(1, 1), Black);
}

TEST(Bitmap32Spans, MeasuringDrawsNothing) {
  auto b = NewBitmap(8, 8);
  std::vector<TRect> areas;
  b->BeginMeasuring([&](TObject*, const TRect& r, uint32_t) { areas.push_back(r); });
  b->LineS(0, 0, 7, 3, C, true);
  b->LineAS(0, 0, 7, 3, C, true);
  b->FillRectS(0, 0, 8, 8, C);
  b->HorzLineS(0, 1, 7, C);
  b->LineXS(0, 0, 7 << 16, 3 << 16, C, true);
  b->EndMeasuring();
  EXPECT_TRUE(Changed(*b).empty());
  EXPECT_EQ(areas.size(), 5u);
}

// Spans and text at the ends of the coordinate range notify without overflowing.
TEST(Bitmap32Spans, RangeEndsNotifyWithoutOverflow) {
  auto b = NewBitmap(8, 8);
  std::vector<TRect> areas;
  b->BeginMeasuring([&](TObject*, const TRect& r, uint32_t) { areas.push_back(r); });
  b->HorzLineS(0, INT32_MAX, 5, C);
  b->VertLineTS(INT32_MAX, 0, 5, C);
  b->HorzLineTSP(INT32_MAX, 3, INT32_MIN);
  b->EndMeasuring();
  ASSERT_EQ(areas.size(), 3u);
  EXPECT_EQ(areas[0].Bottom, INT32_MAX);
  EXPECT_EQ(areas[1].Right, INT32_MAX);
  EXPECT_EQ(areas[2], MakeRect(INT32_MIN, 3, INT32_MAX, 4));
  b->RaiseRectTS(0, INT32_MIN, 8, INT32_MIN + 1, 50);
  b->FrameRectTSP(INT32_MIN, INT32_MIN, INT32_MIN + 3, INT32_MIN + 3);
  EXPECT_TRUE(Changed(*b).empty());
}

}  // namespace

}  // namespace bitmap32_drawing_test
