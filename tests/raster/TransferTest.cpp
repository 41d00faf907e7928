#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "raster/MultiThreadScalers.h"
#include "raster/Raster32.Bindings.h"
#include "raster/Raster32.Resamplers.h"
#include "tests/raster/ResampleTestSupport.h"

namespace transfer_test {

namespace {

// A resampler that records what TransferStretched hands it.
class TRecordingResampler : public TCustomResampler {
 public:
  using TCustomResampler::TCustomResampler;
  void Resample(TCustomBitmap32*, const TRect& DstRect, const TRect& DstClip, TCustomBitmap32*, const TRect& SrcRect,
                TDrawMode, const TPixelCombineEvent&) override {
    Calls.push_back({DstRect, DstClip, SrcRect});
  }
  struct TCall {
    TRect DstRect, DstClip, SrcRect;
  };
  std::vector<TCall> Calls;
};

TEST(AverageBlock, FormulaAndHugeBlocks) {
  std::vector<TColor32> px(9, 0xFFFFFFFFu);
  EXPECT_EQ(AverageBlock(3, 3, px.data(), 12), 0xFEFEFEFEu);  // (sum * k) shr 24 truncates
  const TColor32 two[4] = {0x10203040u, 0x30405060u, 0x50607080u, 0x70809000u};
  EXPECT_EQ(AverageBlock(2, 2, two, 8), 0x40506048u);
  // Above 16,777,216 pixels k would be 0; the truncated mean stands in. A pitch of 0
  // repeats one row 4097 times.
  std::vector<TColor32> row(4097, 0xC8641E0Au);
  row[0] = 0xC9651F0Bu;
  EXPECT_EQ(AverageBlock(4097, 4097, row.data(), 0), 0xC8641E0Au);
  EXPECT_EQ(InterpolateBilinear(256, 256, two, two + 2), two[0]);
  EXPECT_EQ(InterpolateBilinear(128, 256, two, two + 2), 0x20304050u);
  EXPECT_EQ(InterpolateBilinear(0, 0, two, two + 2), two[3]);
}

TEST(TransferBlock, NilBitmapsAndNothingToDo) {
  auto b = MakeBitmap(4, 4);
  try {
    TransferBlock(nullptr, 0, 0, b->BoundsRect(), b.get(), b->BoundsRect(), dmOpaque);
    FAIL();
  } catch (const EBitmapException& e) {
    EXPECT_EQ(e.Message(), "Destination bitmap is nil");
  }
  try {
    TransferStretched(b.get(), b->BoundsRect(), b->BoundsRect(), nullptr, b->BoundsRect(), nullptr, dmOpaque);
    FAIL();
  } catch (const EBitmapException& e) {
    EXPECT_EQ(e.Message(), "Source bitmap is nil");
  }
  auto src = MakeBitmap(4, 4, 0xFFFFFFFFu);
  int areas = 0;
  b->OnAreaChanged = [&](TObject*, const TRect&, uint32_t) { ++areas; };
  src->SetMasterAlpha(0);
  TransferBlock(b.get(), 0, 0, b->BoundsRect(), src.get(), src->BoundsRect(), dmBlend);
  src->SetMasterAlpha(255);
  // Rectangles far outside, inverted or at the ends of the integer range.
  const TRect rects[] = {MakeRect(100, 100, 200, 200), MakeRect(3, 3, 1, 1), MakeRect(INT_MIN, INT_MIN, INT_MAX, INT_MAX),
                         MakeRect(INT_MAX - 1, 0, INT_MAX, 4), MakeRect(-50, -50, -10, -10),
                         MakeRect(1200000000, 1200000000, -1900000000, -1900000000)};
  for (const TRect& r : rects) {
    TransferBlock(b.get(), INT_MIN, 0, b->BoundsRect(), src.get(), r, dmOpaque);
    TransferBlock(b.get(), 2, 2, r, src.get(), src->BoundsRect(), dmOpaque);
    TransferStretched(b.get(), MakeRect(0, 0, 3, 3), b->BoundsRect(), src.get(), r, nullptr, dmOpaque);
    TransferStretched(b.get(), r, b->BoundsRect(), src.get(), MakeRect(1, 1, 2, 3), nullptr, dmOpaque);
  }
  EXPECT_EQ(b->GetPixel(0, 0), 0xFF000000u);
  EXPECT_EQ(b->GetPixel(3, 3), 0xFFFFFFFFu);  // the INT_MIN..INT_MAX source: its top-left lands at (2, 2)
}

TEST(TransferBlock, UnalignedWideCopyAndClipping) {
  auto src = MakeBitmap(300, 2);
  FillRandom(*src, 1);
  auto dst = MakeBitmap(301, 3, 0);
  std::vector<TRect> areas;
  dst->OnAreaChanged = [&](TObject*, const TRect& r, uint32_t) { areas.push_back(r); };
  src->DrawTo(dst.get(), 1, 1);  // rows start 4 bytes past an aligned address
  for (int32_t x = 0; x < 300; ++x) EXPECT_EQ(dst->GetPixel(x + 1, 1), src->GetPixel(x, 0)) << x;
  EXPECT_EQ(dst->GetPixel(0, 1), 0u);
  ASSERT_EQ(areas.size(), 1u);
  EXPECT_EQ(areas[0], MakeRect(1, 1, 301, 3));
  // Negative offsets and a clip.
  dst->Clear(0);
  dst->SetClipRect(MakeRect(0, 0, 5, 3));
  dst->Draw(-2, -1, MakeRect(10, 0, 20, 2), src.get());
  EXPECT_EQ(dst->GetPixel(0, 0), src->GetPixel(12, 1));
  EXPECT_EQ(dst->GetPixel(4, 0), src->GetPixel(16, 1));
  EXPECT_EQ(dst->GetPixel(5, 0), 0u);
  EXPECT_EQ(dst->GetPixel(0, 1), 0u);
}

TEST(TransferBlock, DrawModes) {
  auto src = MakeBitmap(3, 1);
  src->SetPixel(0, 0, 0x80112233u);
  src->SetPixel(1, 0, 0x81112233u);
  src->SetPixel(2, 0, 0x40FFFFFFu);
  src->SetOuterColor(0x80112233u);
  const TColor32 back = 0xFF102030u;
  auto dst = MakeBitmap(3, 1, back);
  // dmTransparent skips exactly the outer colour, alpha included.
  src->SetDrawMode(dmTransparent);
  dst->Draw(0, 0, src.get());
  EXPECT_EQ(dst->GetPixel(0, 0), back);
  EXPECT_EQ(dst->GetPixel(1, 0), 0x81112233u);
  // dmCustom without a callback copies; with one it calls it with the master alpha.
  dst->Clear(back);
  src->SetDrawMode(dmCustom);
  dst->Draw(0, 0, src.get());
  EXPECT_EQ(dst->GetPixel(0, 0), 0x80112233u);
  src->SetMasterAlpha(77);
  src->OnPixelCombine = [](TColor32 F, TColor32& B, TColor32 M) { B = (F & 0xFFFFFF00u) | M; };
  dst->Draw(0, 0, src.get());
  EXPECT_EQ(dst->GetPixel(2, 0), 0x40FFFF4Du);
  // dmBlend with and without master alpha, and dmOpaque below 255.
  for (uint32_t ma : {255u, 77u}) {
    for (TCombineMode cm : {cmBlend, cmMerge}) {
      dst->Clear(back);
      src->SetDrawMode(dmBlend);
      src->SetCombineMode(cm);
      src->SetMasterAlpha(ma);
      dst->Draw(0, 0, src.get());
      // The line operations of the combine mode, row by row.
      TColor32 e[3] = {back, back, back};
      if (ma == 255)
        BlendLineOf(cm)(src->GetScanLine(0), e, 3);
      else
        BlendLineExOf(cm)(src->GetScanLine(0), e, 3, ma);
      for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(dst->GetPixel(x, 0), e[x]) << x << " " << ma << " " << int(cm);
    }
  }
  dst->Clear(back);
  src->SetDrawMode(dmOpaque);
  dst->Draw(0, 0, src.get());
  TColor32 e[3] = {back, back, back};
  CombineRow(src->GetScanLine(0), e, 3, 77);
  EXPECT_EQ(dst->GetPixel(2, 0), e[2]);
  EXPECT_NE(e[2], back);
}

TEST(TransferStretched, CutsTheDestinationInProportion) {
  auto src = MakeBitmap(20, 10), dst = MakeBitmap(100, 100);
  auto* r = New<TRecordingResampler>(src.get());
  TransferStretched(dst.get(), MakeRect(0, 0, 60, 40), dst->BoundsRect(), src.get(), MakeRect(-10, -5, 20, 15), r,
                    dmOpaque);
  ASSERT_EQ(r->Calls.size(), 1u);
  // Scale 2 horizontally: Left = -10 moves DstRect.Left right by 20; the bottom 5 rows
  // beyond the source cut 10.
  EXPECT_EQ(r->Calls[0].DstRect, MakeRect(20, 10, 60, 30));
  EXPECT_EQ(r->Calls[0].SrcRect, MakeRect(0, 0, 20, 10));
  EXPECT_EQ(r->Calls[0].DstClip, MakeRect(20, 10, 60, 30));
}

TEST(Stretch, NearestReplicatesAndRejectsBadSource) {
  auto src = MakeBitmap(3, 2);
  FillRandom(*src, 4);
  auto dst = MakeBitmap(6, 4, 0);
  src->DrawTo(dst.get(), dst->BoundsRect());
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(dst->GetPixel(x, y), src->GetPixel(x / 2, y / 2));
  EXPECT_THROW(StretchNearestNeighbour(dst.get(), dst->BoundsRect(), dst->BoundsRect(), src.get(), MakeRect(-1, 0, 3, 2),
                                       dmOpaque, {}),
               Exception);
  try {
    StretchNearestNeighbour(dst.get(), dst->BoundsRect(), dst->BoundsRect(), src.get(), MakeRect(0, 0, 4, 2), dmOpaque,
                            {});
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid SrcRect");
  }
}

TEST(Stretch, DraftAveragesBlocks) {
  auto src = MakeBitmap(600, 4);
  FillRandom(*src, 8);
  New<TDraftResampler>(src.get());
  // Halving averages 2 x 2 blocks.
  auto half = MakeBitmap(300, 2, 0);
  src->DrawTo(half.get(), half->BoundsRect());
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 300; x += 37)
      EXPECT_EQ(half->GetPixel(x, y), AverageBlock(2, 2, src->GetPixelPtr(2 * x, 2 * y), 600 * 4)) << x;
  // A factor of 300 averages 300-pixel-wide blocks.
  auto tiny = MakeBitmap(2, 1, 0);
  src->DrawTo(tiny.get(), tiny->BoundsRect());
  EXPECT_EQ(tiny->GetPixel(0, 0), AverageBlock(300, 4, src->GetPixelPtr(0, 0), 600 * 4));
  EXPECT_EQ(tiny->GetPixel(1, 0), AverageBlock(300, 4, src->GetPixelPtr(300, 0), 600 * 4));
}

TEST(Stretch, BilinearEnlargementStaysInsideTheSource) {
  const TColor32 px[4] = {0xFF000000u, 0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u};
  auto src = MakeBitmap(2, 2);
  for (int i = 0; i < 4; ++i) src->SetPixel(i % 2, i / 2, px[i]);
  auto dst = MakeBitmap(4, 4, 0);
  StretchBilinear(dst.get(), dst->BoundsRect(), dst->BoundsRect(), src.get(), src->BoundsRect(), dmOpaque, {});
  // Corners are the corner pixels; the rest mixes them.
  EXPECT_EQ(dst->GetPixel(0, 0), px[0]);
  EXPECT_EQ(dst->GetPixel(3, 0), px[1]);
  EXPECT_EQ(dst->GetPixel(0, 3), px[2]);
  EXPECT_EQ(dst->GetPixel(3, 3), px[3]);
  EXPECT_EQ(dst->GetPixel(1, 0), InterpolateBilinear(192, 256, src->GetPixelPtr(0, 0), src->GetPixelPtr(0, 1)));
  // A one-pixel-wide source goes to the kernel stretch.
  auto thin = MakeBitmap(1, 3, 0xFF808080u);
  StretchBilinear(dst.get(), dst->BoundsRect(), dst->BoundsRect(), thin.get(), thin->BoundsRect(), dmOpaque, {});
  EXPECT_EQ(dst->GetPixel(3, 3), 0xFF808080u);
}

// The linear stretch for enlarging, from its rule: per destination column the source
// position t = Left - 0.5 + (x + 0.5) * (SrcW / DstW) in single precision, clamped to the
// source, split into a column and a left weight 256 - round(frac * 256), the last source
// column only ever the right member of a pair; the 2 x 2 mix in integers.
TResampleBitmapPtr BilinearOracle(const TCustomBitmap32& Src, int32_t DstW, int32_t DstH) {
  struct TEntry {
    int32_t Index, Weight;
  };
  const auto map = [](int32_t SrcN, int32_t DstN) {
    std::vector<TEntry> m(static_cast<size_t>(DstN));
    const float s = float(SrcN) / float(DstN);
    for (int32_t i = 0; i < DstN; ++i) {
      float t = -0.5f + (float(i) + 0.5f) * s;
      t = std::clamp(t, 0.0f, float(SrcN - 1));
      const float f = std::floor(t);
      m[size_t(i)] = {int32_t(f), 256 - int32_t(std::nearbyint((t - f) * 256.0f))};
    }
    for (size_t i = m.size(); i-- > 0;)
      if (m[i].Index + 1 == SrcN) m[i] = {m[i].Index - 1, 0};
    return m;
  };
  const auto cols = map(Src.Width(), DstW), rows = map(Src.Height(), DstH);
  auto dst = MakeBitmap(DstW, DstH, 0);
  for (int32_t y = 0; y < DstH; ++y)
    for (int32_t x = 0; x < DstW; ++x) {
      const TEntry c = cols[size_t(x)], r = rows[size_t(y)];
      TColor32 out = 0;
      for (int sh = 0; sh < 32; sh += 8) {
        const auto ch = [&](int32_t px, int32_t py) { return int32_t((Src.GetPixel(px, py) >> sh) & 0xFF); };
        const int32_t top = (ch(c.Index, r.Index) * c.Weight + ch(c.Index + 1, r.Index) * (256 - c.Weight)) >> 8;
        const int32_t bottom =
            (ch(c.Index, r.Index + 1) * c.Weight + ch(c.Index + 1, r.Index + 1) * (256 - c.Weight)) >> 8;
        out |= TColor32(((top * r.Weight + bottom * (256 - r.Weight)) >> 8) & 0xFF) << sh;
      }
      dst->SetPixel(x, y, out);
    }
  return dst;
}

// The separable kernel resample with the triangle (linear) kernel, from its rule: per
// destination position the centre Left - 0.5 + (i + 0.5) / Scale, the kernel widened by the
// shrink factor, source indices clamped, the weights made to sum to 1 at their middle
// entry; straight channels, rounded to nearest and clamped, computed here in double.
TResampleBitmapPtr TriangleOracle(const TCustomBitmap32& Src, int32_t DstW, int32_t DstH) {
  using TCluster = std::vector<std::pair<int32_t, double>>;
  const auto filter = [](double x) { return x >= -1 && x < 1 ? 1 - std::fabs(x) : 0.0; };
  const auto map = [&](int32_t SrcN, int32_t DstN) {
    std::vector<TCluster> m(static_cast<size_t>(DstN));
    for (int32_t i = 0; i < DstN; ++i) {
      TCluster& c = m[size_t(i)];
      if (SrcN == 1) {
        c.push_back({0, 1.0});
        continue;
      }
      const double scale = double(DstN) / SrcN, r = 1 / scale, centre = -0.5 + (i + 0.5) * r;
      const double reach = scale < 1 ? r : 1;
      for (int32_t j = int32_t(std::floor(centre - reach)); j <= int32_t(std::ceil(centre + reach)); ++j) {
        const double w = scale < 1 ? scale * filter((centre - j) * scale) : filter(centre - j);
        if (w != 0) c.push_back({std::clamp(j, 0, SrcN - 1), w});
      }
      double sum = 0;
      for (auto& e : c) sum += e.second;
      if (c.empty())
        c.push_back({int32_t(std::floor(centre)), 1.0});
      else
        c[(c.size() - 1) / 2].second -= sum - 1;
    }
    return m;
  };
  const auto cols = map(Src.Width(), DstW), rows = map(Src.Height(), DstH);
  auto dst = MakeBitmap(DstW, DstH, 0);
  for (int32_t y = 0; y < DstH; ++y)
    for (int32_t x = 0; x < DstW; ++x) {
      TColor32 out = 0;
      for (int sh = 0; sh < 32; sh += 8) {
        double v = 0;
        for (auto& cy : rows[size_t(y)])
          for (auto& cx : cols[size_t(x)]) v += cy.second * cx.second * double((Src.GetPixel(cx.first, cy.first) >> sh) & 0xFF);
        out |= TColor32(std::clamp(std::nearbyint(v), 0.0, 255.0)) << sh;
      }
      dst->SetPixel(x, y, out);
    }
  return dst;
}

int32_t MaxChannelDifference(const TCustomBitmap32& A, const TCustomBitmap32& B) {
  int32_t worst = 0;
  for (int32_t y = 0; y < A.Height(); ++y)
    for (int32_t x = 0; x < A.Width(); ++x)
      for (int sh = 0; sh < 32; sh += 8)
        worst = std::max(worst, std::abs(int32_t((A.GetPixel(x, y) >> sh) & 0xFF) - int32_t((B.GetPixel(x, y) >> sh) & 0xFF)));
  return worst;
}

// The linear resampler's draws over whole images: enlarging both ways from a source of more
// than one pixel each way is the bilinear stretch, pixel for pixel; everything else is the
// triangle kernel (within one step of the double-precision computation).
TEST(Stretch, LinearAndKernelResamplersStretch) {
  struct Case {
    int32_t SrcW, SrcH, DstW, DstH;
    bool Bilinear;
  } cases[] = {{8, 8, 16, 16, true}, {8, 8, 13, 11, true},  {7, 5, 29, 17, true},  {8, 8, 4, 4, false},
               {8, 8, 5, 3, false},  {8, 8, 16, 6, false},  {1, 6, 9, 14, false},  {9, 7, 9, 15, false}};
  for (const Case& c : cases) {
    auto src = MakeBitmap(c.SrcW, c.SrcH);
    FillRandom(*src, uint32_t(c.SrcW * 100 + c.DstW), false);
    New<TLinearResampler>(src.get());
    auto dst = MakeBitmap(c.DstW, c.DstH, 0);
    src->DrawTo(dst.get(), dst->BoundsRect());
    const std::string name =
        std::to_string(c.SrcW) + "x" + std::to_string(c.SrcH) + " to " + std::to_string(c.DstW) + "x" + std::to_string(c.DstH);
    if (c.Bilinear) {
      auto expected = BilinearOracle(*src, c.DstW, c.DstH);
      EXPECT_EQ(MaxChannelDifference(*dst, *expected), 0) << name;
      EXPECT_GT(MaxChannelDifference(*dst, *TriangleOracle(*src, c.DstW, c.DstH)), 0)
          << name << ": the two stretches differ, so the match above shows which one ran";
    } else {
      EXPECT_LE(MaxChannelDifference(*dst, *TriangleOracle(*src, c.DstW, c.DstH)), 1) << name;
    }
  }
}

}  // namespace

namespace {

// Every registered implementation of the two bound operations gives the portable result.
TEST(ResamplersBindings, ImplementationsAgree) {
  TFunctionRegistry& r = ResamplersRegistry();
  EXPECT_EQ(r.Name(), "Raster32_Resamplers bindings");
  std::vector<TAverageBlockProc> average;
  std::vector<TInterpolateBilinearProc> bilinear;
  for (int32_t i = 0; i < r.Count(); ++i) {
    const TFunctionInfo& info = r.GetItems(i);
    if (DefaultBindingPriority(info) != 0) continue;
    if (info.FunctionID == ResamplersFID::AverageBlock)
      average.push_back(reinterpret_cast<TAverageBlockProc>(info.Proc));
    else if (info.FunctionID == ResamplersFID::InterpolateBilinear)
      bilinear.push_back(reinterpret_cast<TInterpolateBilinearProc>(info.Proc));
  }
  ASSERT_GE(average.size(), 1u);
  ASSERT_GE(bilinear.size(), 1u);
#if defined(__SSE2__)
  EXPECT_EQ(average.size(), 2u);
  EXPECT_EQ(bilinear.size(), 2u);
#endif
  EXPECT_EQ(reinterpret_cast<void*>(AverageBlock), reinterpret_cast<void*>(average.back()));
  auto px = MakeBitmap(64, 16);
  FillRandom(*px, 77, false);
  for (int32_t w : {1, 2, 3, 7, 64})
    for (int32_t h : {1, 2, 5, 16})
      for (TAverageBlockProc f : average) EXPECT_EQ(f(w, h, px->Bits(), 64 * 4), average[0](w, h, px->Bits(), 64 * 4));
  std::mt19937 rng(5);
  for (int i = 0; i < 2000; ++i) {
    const int32_t wx = static_cast<int32_t>(rng() % 257), wy = static_cast<int32_t>(rng() % 257);
    const TColor32* c = px->Bits() + rng() % (64 * 15 - 1);
    for (TInterpolateBilinearProc f : bilinear) EXPECT_EQ(f(wx, wy, c, c + 64), bilinear[0](wx, wy, c, c + 64));
  }
}

}  // namespace

}  // namespace transfer_test
