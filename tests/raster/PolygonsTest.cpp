#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "raster/Raster32.Polygons.Cells.h"
#include "raster/Raster32.Polygons.h"
#include "raster/Raster32.h"

namespace polygons_test {

namespace {

struct TBitmapDeleter {
  void operator()(TCustomBitmap32* b) const { delete b; }
};
using TBitmapPtr = std::unique_ptr<TCustomBitmap32, TBitmapDeleter>;
struct TObjDeleter {
  void operator()(TObject* o) const { delete o; }
};

constexpr TColor32 Background = 0xFF000000u;
constexpr TColor32 Red = 0xFFFF0000u;

TBitmapPtr NewBitmap(int32_t w, int32_t h, TColor32 fill = Background) {
  TBitmapPtr b(New<TCustomBitmap32>(w, h));
  b->Clear(fill);
  return b;
}

enum TKind { kVPR, kLCD, kLCD2, kVPR2, kVPR2X };
const char* KindName(TKind k) {
  static const char* names[] = {"VPR", "LCD", "LCD2", "VPR2", "VPR2X"};
  return names[k];
}

std::unique_ptr<TPolygonRenderer32, TObjDeleter> NewRenderer(TKind k, TCustomBitmap32* b, TPolyFillMode mode) {
  TPolygonRenderer32* r = nullptr;
  switch (k) {
    case kVPR: r = New<TPolygonRenderer32VPR>(b, mode); break;
    case kLCD: r = New<TPolygonRenderer32LCD>(b, mode); break;
    case kLCD2: r = New<TPolygonRenderer32LCD2>(b, mode); break;
    case kVPR2: r = New<TPolygonRenderer32VPR2>(b, mode); break;
    case kVPR2X: r = New<TPolygonRenderer32VPR2X>(b, mode); break;
  }
  return std::unique_ptr<TPolygonRenderer32, TObjDeleter>(r);
}

const TKind AllKinds[] = {kVPR, kLCD, kLCD2, kVPR2, kVPR2X};
const TKind WholePixelKinds[] = {kVPR, kVPR2, kVPR2X};
const TPolyFillMode Modes[] = {pfAlternate, pfWinding};

TArrayOfFloatPoint Rect(float l, float t, float r, float b) { return {{l, t}, {r, t}, {r, b}, {l, b}}; }

// The pixel (X, Y) is Expected wherever Inside holds and the background elsewhere.
void ExpectOnly(const TCustomBitmap32& b, const std::function<bool(int, int)>& inside, TColor32 expected,
                const std::string& what) {
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      ASSERT_EQ(b.GetPixel(x, y), inside(x, y) ? expected : Background) << what << " at " << x << "," << y;
}

TEST(PolygonUtilities, EnsureClosed) {
  const TFloatPoint A{1, 2}, B{3, 4};
  struct {
    TArrayOfFloatPoint in, out;
  } cases[] = {
      {{}, {}},
      {{A}, {A}},
      {{A, B, A}, {A, B, A}},
      {{A, B}, {A, B, A}},
      {{A, {1, 5}}, {A, {1, 5}, A}},  // differs in Y only
  };
  for (const auto& c : cases) EXPECT_EQ(EnsureClosed(c.in), c.out);
}

TEST(PolygonUtilities, ClipPolygonToRect) {
  const TFloatRect R{2, 2, 8, 8};
  EXPECT_TRUE(ClipPolygonToRect(Rect(-5, 3, -1, 6), R).empty());  // left of the clip
  EXPECT_TRUE(ClipPolygonToRect({}, R).empty());
  const auto inside = Rect(3, 3, 5, 5);
  EXPECT_EQ(ClipPolygonToRect(inside, R), inside);
  // One vertex left of the clip: four points, two on the left edge.
  const auto q = ClipPolygonToRect({{0, 5}, {6, 3}, {6, 7}}, R);
  ASSERT_EQ(q.size(), 4u);
  int onLeft = 0;
  for (const auto& p : q) {
    onLeft += p.X == 2;
    EXPECT_GE(p.X, 2);
  }
  EXPECT_EQ(onLeft, 2);
  // A square larger than the clip becomes the clip.
  const auto big = ClipPolygonToRect(Rect(-100, -100, 100, 100), R);
  const TFloatRect bb = PointsBounds(big);
  EXPECT_EQ(bb, R);
  EXPECT_EQ(PointsBounds({}), TFloatRect{});
}

TEST(FillProcs, ColourAndSubpixelForms) {
  // Coverage 0.5 gives V = 32768 and alpha GammaTable[127]; repeating values repeat.
  const float cov[] = {0.5f, 0.5f, -1.0f, 2.0f, 1.5f};
  TColor32 out[5];
  ColorAlphaNonZero(cov, out, 5, 0xFF102030u);
  EXPECT_EQ(out[0], (TColor32(GammaTable[127]) << 24) | 0x102030u);
  EXPECT_EQ(out[1], out[0]);
  EXPECT_EQ(out[2] >> 24, 255u);
  EXPECT_EQ(out[3] >> 24, 255u);  // clamped
  ColorAlphaEvenOdd(cov, out, 5, 0xFF102030u);
  EXPECT_EQ(out[3] >> 24, 0u);  // 2 folds to 0
  EXPECT_EQ(out[4] >> 24, GammaTable[127]);

  // Three full sub-pixels: the tail keeps its raw sums, without the gamma table.
  const float full[] = {1, 1, 1};
  uint8_t A[16] = {};
  SubpixelAlphaNonZero(full, A, 3, 0xFFFFFFFFu);
  const uint8_t w = 85;
  const uint8_t expected[] = {GammaTable[w], GammaTable[2 * w], GammaTable[3 * w], 2 * w, w, 0, 0};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(A[i], expected[i]) << i;
  uint8_t A2[16] = {};
  SubpixelAlphaNonZero2(full, A2, 3, 0xFFFFFFFFu);
  for (int k = 0; k < 7; ++k) {
    const int s = expected[k] + (k >= 1 ? expected[k - 1] : 0) + (k >= 2 ? expected[k - 2] : 0);
    EXPECT_EQ(A2[k], s / 3) << k;
  }
  uint32_t filler[2];
  const float half[] = {0.5f, 1.25f};
  FillerAlphaEvenOdd(half, filler, 2, 0);
  EXPECT_EQ(filler[0], GammaTable[128]);
  EXPECT_EQ(filler[1], GammaTable[255 - 64]);
}

TEST(PolygonRenderers, SquareShiftedSquareAndDoubleSquare) {
  for (TKind k : WholePixelKinds)
    for (TPolyFillMode m : Modes) {
      const std::string what = std::string(KindName(k)) + " mode " + std::to_string(m);
      auto b = NewBitmap(10, 10);
      auto r = NewRenderer(k, b.get(), m);
      r->SetColor(Red);
      r->PolygonFS(Rect(1, 1, 3, 3));
      ExpectOnly(*b, [](int x, int y) { return x >= 1 && x <= 2 && y >= 1 && y <= 2; }, Red, what);

      auto s = NewBitmap(10, 10);
      r->SetBitmap(s.get());
      r->PolygonFS(Rect(1.5f, 1, 3.5f, 3));
      TColor32 half = (TColor32(GammaTable[127]) << 24) | (Red & 0xFFFFFF), blended = Background;
      BlendLine(&half, &blended, 1);
      ClearMMXState();
      for (int y = 1; y <= 2; ++y) {
        EXPECT_EQ(s->GetPixel(1, y), blended) << what;
        EXPECT_EQ(s->GetPixel(2, y), Red) << what;
        EXPECT_EQ(s->GetPixel(3, y), blended) << what;
      }

      auto d = NewBitmap(10, 10);
      r->SetBitmap(d.get());
      r->PolyPolygonFS({Rect(1, 1, 3, 3), Rect(1, 1, 3, 3)});
      ExpectOnly(*d, [&](int x, int y) { return m == pfWinding && x >= 1 && x <= 2 && y >= 1 && y <= 2; }, Red,
                 what + " two squares");
    }
  // The sub-pixel renderers: even-odd empties two identical squares; nothing leaves rows 1..2.
  for (TKind k : {kLCD, kLCD2})
    for (TPolyFillMode m : Modes) {
      auto d = NewBitmap(10, 10);
      auto r = NewRenderer(k, d.get(), m);
      r->SetColor(Red);
      r->PolyPolygonFS({Rect(3, 1, 7, 3), Rect(3, 1, 7, 3)});
      int changed = 0;
      for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
          if (d->GetPixel(x, y) != Background) {
            ++changed;
            EXPECT_TRUE(y >= 1 && y <= 2 && x >= 2 && x <= 7) << KindName(k) << " " << x << "," << y;
          }
      EXPECT_EQ(changed > 0, m == pfWinding) << KindName(k);
      EXPECT_EQ(d->GetPixel(4, 1) == Red, m == pfWinding) << KindName(k);  // all weights full: copied
    }
}

TEST(PolygonRenderers, NothingForDegenerateOrHorizontalRings) {
  const TArrayOfArrayOfFloatPoint cases[] = {
      {},
      {{}},
      {{{1, 1}, {8, 1}, {4, 1}}},  // horizontal only
      {{{1, 1}, {8, 8}}},          // a line
      {{{-5, 2}, {-1, 2}, {-1, 7}, {-5, 7}}},
  };
  for (TKind k : AllKinds)
    for (TPolyFillMode m : Modes)
      for (const auto& c : cases) {
        auto b = NewBitmap(10, 10);
        auto r = NewRenderer(k, b.get(), m);
        r->SetColor(Red);
        r->PolyPolygonFS(c);
        ExpectOnly(*b, [](int, int) { return false; }, Red, KindName(k));
      }
}

// The fill clip rectangle larger than the bitmap must not write past a row's end (which
// would show up at the start of the next row) or past the bitmap.
TEST(PolygonRenderers, ClipRectLargerThanBitmapStaysInside) {
  for (TKind k : AllKinds)
    for (TPolyFillMode m : Modes) {
      auto b = NewBitmap(10, 10);
      auto r = NewRenderer(k, b.get(), m);
      r->SetColor(Red);
      r->PolyPolygonFS({Rect(6, 2, 14, 4), Rect(3, 8, 7, 13)}, TFloatRect{-5, -5, 20, 20});
      for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
          const bool mayChange = (y >= 2 && y <= 3 && x >= 5) || (y >= 8 && x >= 2 && x <= 7);
          if (!mayChange) {
            EXPECT_EQ(b->GetPixel(x, y), Background) << KindName(k) << " " << x << "," << y;
          }
        }
      if (k == kVPR || k == kVPR2 || k == kVPR2X) {
        EXPECT_EQ(b->GetPixel(9, 3), Red) << KindName(k);
        EXPECT_EQ(b->GetPixel(5, 9), Red) << KindName(k);
      }
    }
}

// Bitmaps wider or taller than 32767 pixels: every renderer draws past that column and
// row as before it; the whole-pixel ones give the same pixels as the floating-point cells.
TEST(PolygonRenderers, DrawPastSixteenBitCoordinates) {
  struct TCase {
    int32_t W, H;
    TArrayOfFloatPoint Poly;
  } cases[] = {
      {40000, 3, Rect(32760, 0, 39998.5f, 2)},
      {3, 40000, Rect(0, 32760, 2, 39998.5f)},
      {40000, 4, {{100, 0}, {39999, 1}, {39999, 4}, {100, 3}}},  // a long, nearly flat edge
  };
  for (const TCase& c : cases)
    for (TKind k : WholePixelKinds)
      for (TPolyFillMode m : Modes) {
        auto b = NewBitmap(c.W, c.H);
        auto r = NewRenderer(k, b.get(), m);
        r->SetColor(Red);
        r->PolygonFS(c.Poly);
        auto ref = NewBitmap(c.W, c.H);
        auto v = NewRenderer(kVPR2, ref.get(), m);
        v->SetColor(Red);
        v->PolygonFS(c.Poly);
        int32_t painted = 0, differ = 0;
        for (int32_t y = 0; y < c.H; ++y)
          for (int32_t x = 0; x < c.W; ++x) {
            painted += (x > 32767 || y > 32767) && b->GetPixel(x, y) != Background;
            // Whole-pixel results agree up to rounding of the coverage.
            const TColor32 p = b->GetPixel(x, y), q = ref->GetPixel(x, y);
            differ += std::abs(int((p >> 16) & 0xFF) - int((q >> 16) & 0xFF)) > 2;
          }
        EXPECT_GT(painted, 1000) << KindName(k) << " " << c.W << "x" << c.H;
        EXPECT_EQ(differ, 0) << KindName(k) << " " << c.W << "x" << c.H;
      }
}

// A clip rectangle narrower and shorter than the polygons: nothing is drawn outside it, the
// pixels inside it look as in the unclipped fill (the edge pixels too: the clip cuts the
// polygons, it takes no coverage off), the share carried past the clip's last column is
// reset with its row, and a second fill is the same.
TEST(PolygonRenderers, NarrowClipKeepsCoverageAndWritesNothingOutside) {
  // The second set, a fuzzer's find: a long edge cut by a clip that ends inside column 18
  // left a floating-point residue in column 19.
  struct TSet {
    TArrayOfArrayOfFloatPoint Polys;
    std::vector<TFloatRect> Clips;
    int W, H;
  };
  const TSet sets[] = {
      {{{{-3.3f, 1.6f}, {21.7f, 2.2f}, {17.2f, 14.9f}, {1.4f, 11.3f}}, Rect(4.5f, 6.25f, 30, 9.75f)},
       {{0, 0, 10, 16}, {3, 2, 12, 13}, {2.5f, 3.25f, 11.5f, 9.5f}, {5, 0, 6, 16}, {0, 7, 20, 8},
        {7.75f, 4, 8.25f, 12}},
       20,
       16},
      {{{{37.359375f, 2}, {9.70903878e-38f, 28.484375f}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}}, {{-11.640625f, -15.609375f, 18.859375f, 44.359375f}}, 23, 17}};
  for (const auto& [polys, clips, W, H] : sets)
    for (TKind k : WholePixelKinds)
      for (TPolyFillMode m : Modes) {
        auto whole = NewBitmap(W, H);
        auto r = NewRenderer(k, whole.get(), m);
        r->SetColor(Red);
        r->PolyPolygonFS(polys);
        for (const TFloatRect& c : clips) {
          SCOPED_TRACE(std::string(KindName(k)) + " clip " + std::to_string(c.Left) + "," + std::to_string(c.Top) +
                       "," + std::to_string(c.Right) + "," + std::to_string(c.Bottom));
          auto a = NewBitmap(W, H), b = NewBitmap(W, H);
          r->SetBitmap(a.get());
          r->PolyPolygonFS(polys, c);
          r->SetBitmap(b.get());
          r->PolyPolygonFS(polys, c);
          for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
              ASSERT_EQ(a->GetPixel(x, y), b->GetPixel(x, y)) << x << "," << y;
              const bool inside = x >= c.Left && x + 1 <= c.Right && y >= c.Top && y + 1 <= c.Bottom;
              const bool touched = x + 1 > c.Left && x < c.Right && y + 1 > c.Top && y < c.Bottom;
              if (!touched) {
                ASSERT_EQ(a->GetPixel(x, y), Background) << x << "," << y;
              } else if (inside) {
                const int got = int(a->GetPixel(x, y) >> 16 & 0xFF), want = int(whole->GetPixel(x, y) >> 16 & 0xFF);
                ASSERT_NEAR(got, want, 2) << x << "," << y;
              }
            }
          if (auto* v = dynamic_cast<TPolygonRenderer32VPR2*>(r.get())) {
            for (float cell : std::vector<float>(v->OpacityMap()->Bits(), v->OpacityMap()->Bits() + (W + 1) * H))
              ASSERT_EQ(cell, 0.0f);
          }
          if (auto* v = dynamic_cast<TPolygonRenderer32VPR2X*>(r.get())) {
            for (int i = 0; i < (W + 1) * H; ++i) ASSERT_EQ(v->OpacityMap()->Bits()[i], 0);
          }
        }
      }
}

TEST(PolygonRenderers, MapIsZeroAfterFillAndSecondFillIsIdentical) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-2, 22);
  for (TKind k : AllKinds)
    for (TPolyFillMode m : Modes)
      for (int trial = 0; trial < 4; ++trial) {
        TArrayOfArrayOfFloatPoint polys(2);
        for (auto& p : polys)
          for (int i = 0; i < 7; ++i) p.push_back({u(rng), u(rng)});
        polys.push_back(Rect(15, 3, 20, 9));  // touches the right edge: the extra map column
        auto a = NewBitmap(20, 16), b = NewBitmap(20, 16);
        auto r = NewRenderer(k, a.get(), m);
        r->SetColor(0xC080FF40u);
        r->PolyPolygonFS(polys);
        r->SetBitmap(b.get());
        r->PolyPolygonFS(polys);
        for (int y = 0; y < 16; ++y)
          for (int x = 0; x < 20; ++x) ASSERT_EQ(a->GetPixel(x, y), b->GetPixel(x, y)) << KindName(k);
        // (Under the even-odd rule an overlapping random ring may cancel the rectangle there.)
        if (m == pfWinding) { EXPECT_NE(a->GetPixel(19, 5), Background) << KindName(k); }
        if (auto* v = dynamic_cast<TPolygonRenderer32VPR2*>(r.get())) {
          ASSERT_EQ(v->OpacityMap()->Width(), 21);
          for (float c : std::vector<float>(v->OpacityMap()->Bits(), v->OpacityMap()->Bits() + 21 * 16))
            ASSERT_EQ(c, 0.0f);
        }
        if (auto* v = dynamic_cast<TPolygonRenderer32VPR2X*>(r.get())) {
          for (int i = 0; i < 21 * 16; ++i) {
            ASSERT_EQ(v->OpacityMap()->Bits()[i], 0);
          }
        }
      }
}

TEST(PolygonRenderers, NotificationsAndRegistry) {
  for (TKind k : {kVPR, kLCD}) {
    auto b = NewBitmap(10, 10);
    std::vector<TRect> areas;
    b->OnAreaChanged = [&](TObject*, const TRect& a, uint32_t info) {
      EXPECT_EQ(info, AreaInfoRect);
      areas.push_back(a);
    };
    auto r = NewRenderer(k, b.get(), pfWinding);
    r->SetColor(Red);
    b->BeginUpdate();
    r->PolyPolygonFS({Rect(1, 1, 3, 3)});
    b->EndUpdate();
    EXPECT_TRUE(areas.empty());
    EXPECT_NE(b->GetPixel(1, 1), Background);  // pixels change even while updating
    r->PolyPolygonFS({Rect(1.2f, 1, 3.6f, 3), {}, Rect(5, 5, 7, 7)});
    ASSERT_EQ(areas.size(), 2u) << KindName(k);
    EXPECT_EQ(areas[0], (TRect{1, 1, 4, 3}));
    EXPECT_EQ(areas[1], (TRect{5, 5, 7, 7}));
  }
  std::vector<std::string> names;
  RendererClasses().GetClassNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"TPolygonRenderer32VPR", "TPolygonRenderer32LCD",
                                             "TPolygonRenderer32LCD2", "TPolygonRenderer32VPR2",
                                             "TPolygonRenderer32VPR2X"}));
  std::unique_ptr<TCustomPolygonRenderer, TObjDeleter> made(RendererClasses().Find("TPolygonRenderer32VPR2")->Create());
  EXPECT_NE(dynamic_cast<TPolygonRenderer32VPR2*>(made.get()), nullptr);
}

TEST(PolygonRenderers, LcdSpanStartingAtSubpixelOne) {
  // The span starts at sub-pixel 1 of column 0: sub-pixel 0's weight (the low byte, which
  // weights alpha) is 0, so the alpha of pixel 0 stays.
  for (TKind k : {kLCD}) {
    auto b = NewBitmap(6, 3, 0x80000000u);
    auto r = NewRenderer(k, b.get(), pfWinding);
    r->SetColor(0xFFFFFFFFu);
    r->PolygonFS(Rect(1.0f / 3.0f, 0, 4, 2));
    EXPECT_EQ(b->GetPixel(0, 0) >> 24, 0x80u) << KindName(k);
    EXPECT_NE(b->GetPixel(0, 0) & 0xFFFFFF, 0u) << KindName(k);
  }
}

TEST(Rasterizer, RoundingModeRestoredAlsoOnThrow) {
  const TArrayOfArrayOfFloatPoint polys{Rect(1, 1, 3, 3)};
  for (int mode : {FE_TONEAREST, FE_UPWARD}) {
    std::fesetround(mode);
    int calls = 0;
    RasterizePolyPolygon(
        polys, {0, 0, 10, 10},
        [](void* d, const TValueSpan&, int32_t) {
          ++*static_cast<int*>(d);
          if (std::fegetround() != FE_DOWNWARD) throw std::runtime_error("not rounding down");
        },
        &calls);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(std::fegetround(), mode);
    EXPECT_THROW(RasterizePolyPolygon(
                     polys, {0, 0, 10, 10}, [](void*, const TValueSpan&, int32_t) { throw std::runtime_error("x"); },
                     nullptr),
                 std::runtime_error);
    EXPECT_EQ(std::fegetround(), mode);
    for (TKind k : AllKinds) {
      auto b = NewBitmap(10, 10);
      auto r = NewRenderer(k, b.get(), pfWinding);
      r->SetColor(Red);
      r->PolyPolygonFS(polys);
      EXPECT_EQ(std::fegetround(), mode) << KindName(k);
    }
  }
  std::fesetround(FE_TONEAREST);
}

struct TSpanLog {
  int32_t MinX = INT32_MAX, MaxX = INT32_MIN, MinY = INT32_MAX, MaxY = INT32_MIN;
  double Sum = 0;
  static void Handle(void* d, const TValueSpan& s, int32_t y) {
    auto* l = static_cast<TSpanLog*>(d);
    l->MinX = std::min(l->MinX, s.X1);
    l->MaxX = std::max(l->MaxX, s.X2);
    l->MinY = std::min(l->MinY, y);
    l->MaxY = std::max(l->MaxY, y);
    for (int32_t x = s.X1; x <= s.X2; ++x) l->Sum += s.Values[x - s.X1];
  }
};

TEST(Rasterizer, BadInputStaysBounded) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // Coverage sums to the area; spans stay within the clip.
  TSpanLog log;
  RasterizePolyPolygon({Rect(10.5f, 20.25f, 30.5f, 40.25f)}, {-1e9f, -1e9f, 1e9f, 1e9f}, TSpanLog::Handle, &log);
  EXPECT_NEAR(std::fabs(log.Sum), 400.0, 1e-3);
  EXPECT_EQ(log.MinX, 10);
  EXPECT_LE(log.MaxX, 31);
  EXPECT_EQ(log.MinY, 20);
  EXPECT_EQ(log.MaxY, 40);
  // Huge finite rings under a huge clip: refused, not allocated.
  EXPECT_THROW(RasterizePolyPolygon({Rect(-1e30f, -1e30f, 1e30f, 1e30f)}, {-1e9f, -1e9f, 1e9f, 1e9f},
                                    TSpanLog::Handle, &log),
               EPolygonTooLarge);
  // An edge crossing a row line by the smallest float step: an infinite slope.
  TSpanLog tiny;
  RasterizePolyPolygon({{{0, 0}, {5, -1.4e-45f}, {5, 3}, {0, 3}}, {{1, 2}, {4, -1.4e-45f}, {-1.4e-45f, 0}}},
                       {-2, -2, 10, 10}, TSpanLog::Handle, &tiny);
  EXPECT_GE(tiny.MinX, -2);
  EXPECT_LE(tiny.MaxX, 9);
  // Huge and non-finite points in a small clip.
  TSpanLog small;
  RasterizePolyPolygon({{{-1e30f, -1e30f}, {1e30f, 5}, {5, 1e30f}},
                        {{nan, 1}, {5, 5}, {6, 1}},
                        {{1, 1}, {inf, 5}, {6, -inf}},
                        {}},
                       {0, 0, 16, 12}, TSpanLog::Handle, &small);
  EXPECT_GE(small.MinX, 0);
  EXPECT_LE(small.MaxX, 15);
  EXPECT_GE(small.MinY, 0);
  EXPECT_LE(small.MaxY, 11);

  for (TKind k : AllKinds)
    for (TPolyFillMode m : Modes) {
      auto b = NewBitmap(12, 9);
      auto r = NewRenderer(k, b.get(), m);
      r->SetColor(Red);
      r->PolyPolygonFS({{{-1e30f, -1e30f}, {1e30f, 4}, {4, 1e30f}},
                        {{nan, 1}, {5, 5}, {6, 1}},
                        {{1, 1}, {inf, 5}, {6, -inf}},
                        {},
                        {{3, 3}}},
                       TFloatRect{-1e30f, -1e30f, 1e30f, 1e30f});
      r->PolyPolygonFS({Rect(2, 2, 5, 5)}, TFloatRect{nan, nan, nan, nan});
    }
}

TEST(Rasterizer, LongRingsAndNearVerticalEdges) {
  // A ring of 300,000 points zigzagging through a small bitmap, most of them far outside.
  TArrayOfFloatPoint ring;
  const int n = 300000;
  ring.reserve(n);
  for (int i = 0; i < n; ++i) {
    const float t = static_cast<float>(i) / n;
    ring.push_back({(i % 2) ? 1e6f * t : 5 + 10 * t, (i % 3) ? 8 : -1e5f});
  }
  for (TKind k : AllKinds) {
    auto b = NewBitmap(16, 16);
    auto r = NewRenderer(k, b.get(), pfWinding);
    r->SetColor(Red);
    r->PolygonFS(ring);
  }
  // Edges moving a tiny amount in X over many rows still cover every row.
  for (TKind k : WholePixelKinds) {
    auto b = NewBitmap(10, 40);
    auto r = NewRenderer(k, b.get(), pfWinding);
    r->SetColor(Red);
    r->PolygonFS({{2, 1}, {6, 1}, {6.00003f, 39}, {2.00001f, 39}});
    for (int y = 1; y < 39; ++y)
      for (int x = 2; x < 6; ++x) ASSERT_EQ(b->GetPixel(x, y), Red) << KindName(k) << " " << x << "," << y;
  }
}

}  // namespace

namespace {

// The exact area of a convex polygon inside the pixel square (X, Y)-(X + 1, Y + 1): the
// polygon cut at the square's four sides, then the shoelace formula.
double PixelCoverage(const std::vector<std::pair<double, double>>& Poly, int X, int Y) {
  std::vector<std::pair<double, double>> p = Poly, q;
  auto cut = [&](auto inside, auto cross) {
    q.clear();
    for (size_t i = 0; i < p.size(); ++i) {
      const auto a = p[i], b = p[(i + 1) % p.size()];
      const bool ia = inside(a), ib = inside(b);
      if (ia) q.push_back(a);
      if (ia != ib) q.push_back(cross(a, b));
    }
    p.swap(q);
  };
  auto atX = [](double v) {
    return [v](std::pair<double, double> a, std::pair<double, double> b) {
      return std::pair{v, a.second + (b.second - a.second) * (v - a.first) / (b.first - a.first)};
    };
  };
  auto atY = [](double v) {
    return [v](std::pair<double, double> a, std::pair<double, double> b) {
      return std::pair{a.first + (b.first - a.first) * (v - a.second) / (b.second - a.second), v};
    };
  };
  cut([&](auto a) { return a.first >= X; }, atX(X));
  cut([&](auto a) { return a.first <= X + 1; }, atX(X + 1));
  cut([&](auto a) { return a.second >= Y; }, atY(Y));
  cut([&](auto a) { return a.second <= Y + 1; }, atY(Y + 1));
  double area = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const auto a = p[i], b = p[(i + 1) % p.size()];
    area += a.first * b.second - b.first * a.second;
  }
  return std::fabs(area) / 2;
}

}  // namespace

// Both cell renderers against the exact coverage of each pixel, computed here: triangles
// with long shallow (and steep) edges, whose rows the fixed-point renderer once painted too
// light or too dark by up to a fifth, and an ordinary one. Gamma 1, so a pixel's red is
// its coverage.
TEST(PolygonRenderers, CellRenderersFollowTheExactCoverage) {
  struct TCase {
    const char* name;
    int32_t w, h;
    std::vector<std::pair<double, double>> tri;
  };
  const TCase cases[] = {
      {"long shallow edges", 24000, 4, {{0.5, 0.5}, {23000.25, 1.55}, {10.5, 3.6}}},
      {"shallow edges, the other way round", 24000, 4, {{23990.5, 0.25}, {300.75, 2.4}, {23500.5, 3.8}}},
      {"shallow edges over rows", 3000, 8, {{2, 1.2}, {2990, 2.9}, {1500.3, 7.7}}},
      {"long steep edges", 4, 22000, {{0.5, 0.5}, {1.55, 21500.25}, {3.6, 10.5}}},
      {"an ordinary triangle", 40, 40, {{3.3, 2.1}, {37.7, 11.4}, {12.2, 36.9}}},
  };
  BuildGammaTable(1.0);
  struct TRestore {
    ~TRestore() { BuildGammaTable(1.6); }
  } restore;
  for (const TCase& c : cases) {
    for (TKind k : {kVPR2, kVPR2X}) {
      SCOPED_TRACE(std::string(c.name) + " " + KindName(k));
      auto b = NewBitmap(c.w, c.h);
      auto r = NewRenderer(k, b.get(), pfWinding);
      r->SetColor(Red);
      TArrayOfFloatPoint poly;
      std::vector<std::pair<double, double>> exact;  // the corners as the renderer gets them
      for (auto [x, y] : c.tri) {
        poly.push_back({float(x), float(y)});
        exact.emplace_back(float(x), float(y));
      }
      r->PolygonFS(poly);
      int worst = 0, worstX = 0, worstY = 0;
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
          const int want = int(std::floor(PixelCoverage(exact, x, y) * 255 + 1e-9));
          const int got = int((b->GetPixel(x, y) >> 16) & 0xFF);
          if (std::abs(got - want) > worst) worst = std::abs(got - want), worstX = x, worstY = y;
        }
      EXPECT_LE(worst, k == kVPR2X ? 2 : 8) << "at " << worstX << "," << worstY;
    }
  }
}

}  // namespace polygons_test
