// The filler path of the scanline renderer (a polygon coloured by a filler object instead
// of one colour) and rings of ten million points.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "raster/Raster32.Polygons.h"
#include "raster/Raster32.h"

namespace polygon_filler_test {

namespace {

struct TObjDeleter {
  void operator()(TObject* o) const { delete o; }
};
using TBitmapPtr = std::unique_ptr<TCustomBitmap32, TObjDeleter>;

TBitmapPtr NewBitmap(int32_t w, int32_t h, TColor32 fill) {
  TBitmapPtr b(New<TCustomBitmap32>(w, h));
  b->Clear(fill);
  return b;
}

// Writes, for each pixel it is handed, its alpha value into the blue byte over an opaque
// marker colour, and records what it was given.
class TRecordingFiller : public TCustomPolygonFiller {
 public:
  struct TCall {
    PColor32 Dst;
    int32_t X, Y, Length;
    std::vector<TColor32> Alpha;
  };
  std::vector<TCall> Calls;
  int32_t Begins = 0, Ends = 0;
  bool Throw = false, NoLine = false;

  TFillLineEvent GetFillLine() override {
    if (NoLine) return nullptr;
    return [this](PColor32 Dst, int32_t DstX, int32_t DstY, int32_t Length, const TColor32* AlphaValues) {
      if (Throw) throw std::runtime_error("filler");
      Calls.push_back({Dst, DstX, DstY, Length, std::vector<TColor32>(AlphaValues, AlphaValues + Length)});
      for (int32_t i = 0; i < Length; ++i) Dst[i] = 0xFF00AA00u | (AlphaValues[i] & 0xFF);
    };
  }
  void BeginRendering() override { ++Begins; }
  void EndRendering() override { ++Ends; }
};

struct TCoverage {
  std::vector<std::vector<float>> Rows;  // per row, coverage of columns 0..W-1
  static void Handle(void* d, const TValueSpan& s, int32_t y) {
    auto* c = static_cast<TCoverage*>(d);
    for (int32_t x = s.X1; x <= s.X2; ++x) c->Rows[size_t(y)][size_t(x)] += s.Values[x - s.X1];
  }
};

}  // namespace

// The filler gets every row with coverage exactly once, at the bitmap's own pixels, with
// the filler form of the alpha (the coverage the rasterizer computes, through the fill
// rule's alpha procedure); nothing else of the bitmap is written.
TEST(PolygonFiller, FillerSpanHandsTheRuleAlphaOfEachRow) {
  // A square with a square hole inside and a triangle overlapping it: even-odd and
  // non-zero give different alpha where they overlap.
  const TArrayOfArrayOfFloatPoint polys{{{2.5f, 1.25f}, {17.5f, 1.25f}, {17.5f, 12.75f}, {2.5f, 12.75f}},
                                        {{6.3f, 4.6f}, {12.2f, 4.6f}, {12.2f, 9.1f}, {6.3f, 9.1f}},
                                        {{0.4f, 13.7f}, {9.8f, 0.2f}, {19.6f, 13.9f}}};
  for (TPolyFillMode mode : {pfAlternate, pfWinding}) {
    const int32_t W = 20, H = 15;
    TCoverage cov;
    cov.Rows.assign(H, std::vector<float>(W, 0));
    RasterizePolyPolygon(polys, {0, 0, float(W), float(H)}, TCoverage::Handle, &cov);

    auto b = NewBitmap(W, H, 0xFF123456u);
    std::unique_ptr<TRecordingFiller, TObjDeleter> filler(New<TRecordingFiller>());
    std::unique_ptr<TPolygonRenderer32VPR, TObjDeleter> r(New<TPolygonRenderer32VPR>(b.get(), mode));
    r->SetFiller(filler.get());
    r->PolyPolygonFS(polys);
    EXPECT_EQ(filler->Begins, 1);
    EXPECT_EQ(filler->Ends, 1);

    std::vector<int32_t> seen(H, 0);
    for (const auto& c : filler->Calls) {
      ASSERT_TRUE(c.Y >= 0 && c.Y < H && c.X >= 0 && c.X + c.Length <= W) << c.X << ' ' << c.Y << ' ' << c.Length;
      EXPECT_EQ(c.Dst, b->PixelPtr(c.X, c.Y));
      ++seen[size_t(c.Y)];
      std::vector<TColor32> want(size_t(c.Length));
      (mode == pfAlternate ? FillerAlphaEvenOdd : FillerAlphaNonZero)(&cov.Rows[size_t(c.Y)][size_t(c.X)],
                                                                       want.data(), c.Length, 0);
      EXPECT_EQ(c.Alpha, want) << "row " << c.Y;
    }
    for (int32_t y = 0; y < H; ++y) {
      bool any = false;
      for (float v : cov.Rows[size_t(y)]) any |= v != 0;
      EXPECT_EQ(seen[size_t(y)], any ? 1 : 0) << "row " << y;
    }
    // A pixel inside the square only (winding 1) gets the whole alpha under both rules.
    const float one = 1;
    TColor32 full = 0;
    FillerAlphaNonZero(&one, &full, 1, 0);
    EXPECT_EQ(full & 0xFF, 255u);
    EXPECT_EQ(b->GetPixel(4, 6), 0xFF00AA00u | (full & 0xFF));
    // Pixels outside every span keep the background.
    EXPECT_EQ(b->GetPixel(0, 0), 0xFF123456u);
    EXPECT_EQ(b->GetPixel(19, 0), 0xFF123456u);
    r->SetFiller(nullptr);
  }
}

// A filler that throws still sees its rendering ended; one without a fill line draws
// nothing.
TEST(PolygonFiller, EndRenderingAlsoOnThrowAndNoLineDrawsNothing) {
  auto b = NewBitmap(8, 8, 0xFF000000u);
  std::unique_ptr<TRecordingFiller, TObjDeleter> filler(New<TRecordingFiller>());
  std::unique_ptr<TPolygonRenderer32VPR, TObjDeleter> r(New<TPolygonRenderer32VPR>(b.get(), pfWinding));
  r->SetFiller(filler.get());
  filler->Throw = true;
  EXPECT_THROW(r->PolygonFS({{1, 1}, {6, 1}, {6, 6}, {1, 6}}), std::runtime_error);
  EXPECT_EQ(filler->Begins, 1);
  EXPECT_EQ(filler->Ends, 1);
  filler->Throw = false;
  filler->NoLine = true;
  r->PolygonFS({{1, 1}, {6, 1}, {6, 6}, {1, 6}});
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) ASSERT_EQ(b->GetPixel(x, y), 0xFF000000u);
  EXPECT_EQ(filler->Ends, 2);
  r->SetFiller(nullptr);
}

// Ten million points: a ring far around a small bitmap covers every pixel fully, and the
// same ring with one point that is no number is skipped whole. The work follows the number
// of points and the clip, not the ring's extent.
TEST(PolygonFiller, TenMillionPointRing) {
  constexpr int32_t N = 10000000;
  TArrayOfFloatPoint circle(N);
  for (int32_t i = 0; i < N; ++i) {
    const double a = 2 * 3.141592653589793 * i / N;
    circle[size_t(i)] = {float(16 + 1e6 * std::cos(a)), float(16 + 1e6 * std::sin(a))};
  }
  {
    auto b = NewBitmap(32, 32, 0xFF000000u);
    std::unique_ptr<TPolygonRenderer32VPR, TObjDeleter> r(New<TPolygonRenderer32VPR>(b.get(), pfWinding));
    r->SetColor(0xFF00FF00u);
    r->PolygonFS(circle);
    for (int32_t y = 0; y < 32; ++y)
      for (int32_t x = 0; x < 32; ++x) ASSERT_EQ(b->GetPixel(x, y), 0xFF00FF00u) << x << ',' << y;
  }
  circle[size_t(N - 2)].X = std::numeric_limits<float>::quiet_NaN();
  auto b = NewBitmap(32, 32, 0xFF000000u);
  std::unique_ptr<TPolygonRenderer32VPR, TObjDeleter> r(New<TPolygonRenderer32VPR>(b.get(), pfAlternate));
  r->SetColor(0xFF00FF00u);
  r->PolygonFS(circle);
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 32; ++x) ASSERT_EQ(b->GetPixel(x, y), 0xFF000000u) << x << ',' << y;
}

// A zigzag whose every edge runs from far left to far right through the bitmap, so that
// each row meets thousands of edges: refusing it as too large is allowed; a crash or a
// write outside the bitmap is not, and only the fill colour is ever mixed in.
TEST(PolygonFiller, ZigzagThroughTheBitmap) {
  constexpr int32_t N = 200000;
  TArrayOfFloatPoint zigzag(N);
  for (int32_t i = 0; i < N; ++i) zigzag[size_t(i)] = {(i & 1) ? 3e7f : -3e7f, -4 + 40.0f * float(i) / N};
  for (TPolyFillMode mode : {pfAlternate, pfWinding}) {
    auto b = NewBitmap(32, 32, 0xFF000000u);
    std::unique_ptr<TPolygonRenderer32VPR, TObjDeleter> r(New<TPolygonRenderer32VPR>(b.get(), mode));
    r->SetColor(0xFF00FF00u);
    try {
      r->PolygonFS(zigzag);
    } catch (const EPolygonTooLarge&) {
    }
    int32_t touched = 0;
    for (int32_t y = 0; y < 32; ++y)
      for (int32_t x = 0; x < 32; ++x) {
        const TColor32 p = b->GetPixel(x, y);
        ASSERT_EQ(p & 0x00FF00FFu, 0u) << x << ',' << y;
        touched += p != 0xFF000000u;
      }
    // Under the non-zero rule the edges alternate direction, under even-odd they pair up:
    // either way most of the bitmap lies between two edges somewhere in each row.
    EXPECT_GT(touched, 0);
  }
}

}  // namespace polygon_filler_test
