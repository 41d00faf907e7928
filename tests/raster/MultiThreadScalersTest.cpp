/*
 * Compares the multi-threaded scalers and the blender with subclasses held to one thread, and pins
 * down the sizes at which work is split. Each comparison feeds the same source and settings to
 * both variants, draws into two equal targets and requires identical pixels. Other tests check
 * nearest and kernel results against source pixels, and the kernel mapping tables directly.
 */
#include "raster/MultiThreadScalers.h"

#include <gtest/gtest.h>

#include <memory>

#include "raster/Raster32.Resamplers.h"
#include "tests/raster/ResampleTestSupport.h"

namespace multi_thread_scalers_test {

namespace {

// The same jobs held to the calling thread.
class TSingleKernelScaler : public TMultiThreadedKernelScaler {
 public:
  bool SingleThreaded() override { return true; }
};
class TSingleNearestScaler : public TMultiThreadedNearestScaler {
 public:
  bool SingleThreaded() override { return true; }
};
class TSingleBlender : public TMultiThreadedBlender {
 protected:
  // Run(true) asks for a single thread whatever ForceSingleThread would answer for the size.
  void Start() override { Run(true); }
};
// Records the threshold answer of a real run.
class TProbeNearestScaler : public TMultiThreadedNearestScaler {
 public:
  // Stores the inherited answer and passes it on unchanged, so the probe does not influence how
  // the job runs.
  bool SingleThreaded() override { return Answer = TMultiThreadedNearestScaler::SingleThreaded(); }
  bool Answer = false;
};

TEST(ThreadThresholds, LineLimitRule) {
  EXPECT_FALSE(UseManyThreads(20, 20, {}));  // 400 is not above 400
  EXPECT_TRUE(UseManyThreads(21, 20, {}));
  // 1000 pixels are well above 400, yet one line is refused: the area alone does not decide.
  EXPECT_FALSE(UseManyThreads(1000, 1, {}));
  // With a limits table the 400 rule gives way: 50 x 3 is only 150 pixels and passes, while 49 x
  // 30 is 1470 and fails.
  EXPECT_TRUE(UseManyThreads(50, 3, TLineLimits{100, 60, 50}));
  EXPECT_FALSE(UseManyThreads(49, 30, TLineLimits{100, 60, 50}));
  EXPECT_TRUE(LineLimits(16).empty());
  // The blender: 20 x 20 on several threads, 100 x 4 on one.
  EXPECT_FALSE(TMultiThreadedBlender::ForceSingleThread(20, 20));
  // Both sizes hold 400 pixels, so the blender's answer depends on the shape as well.
  EXPECT_TRUE(TMultiThreadedBlender::ForceSingleThread(100, 4));
  auto src = MakeBitmap(10, 10), dst = MakeBitmap(30, 30);
  // At height 20 these widths give 400 and 420 pixels, one on each side of the limit.
  for (auto [w, single] : {std::pair{20, true}, std::pair{21, false}}) {
    TProbeNearestScaler s;
    s.DoScale(src.get(), dst.get(), src->BoundsRect(), MakeRect(0, 0, w, 20), MakeRect(0, 0, w, 20));
    EXPECT_EQ(s.Answer, single) << w;
  }
}

TEST(ThreadCount, NeverChangesAByte) {
  auto src = MakeBitmap(301, 203);
  FillRandom(*src, 21, false);
  struct TCase {
    const char* Kernel;
    TRect DstRect, DstClip;
    TDrawMode Mode;
  };
  // The cases shrink to about a quarter, enlarge with a target rectangle that starts left of the
  // bitmap and runs past it, and halve under a clip that leaves a border.
  const TCase cases[] = {
      {"TLanczosKernel", MakeRect(0, 0, 75, 50), MakeRect(0, 0, 75, 50), dmOpaque},
      {"TMitchellKernel", MakeRect(-7, 3, 700, 450), MakeRect(0, 5, 160, 120), dmBlend},
      {"TLinearKernel", MakeRect(0, 0, 150, 101), MakeRect(10, 10, 140, 90), dmTransparent},
  };
  for (const TCase& c : cases) {
    // Blending and transparency depend on what the target already holds, so both bitmaps must
    // start with the same colour.
    auto a = MakeBitmap(160, 120, 0x80402010u), b = MakeBitmap(160, 120, 0x80402010u);
    TCustomKernel* k = KernelList().Find(c.Kernel)->Create();
    std::unique_ptr<TCustomKernel> owner(k);
    TMultiThreadedKernelScaler many;
    many.DoScale(a.get(), c.DstRect, c.DstClip, src.get(), src->BoundsRect(), k, c.Mode, {});
    TSingleKernelScaler one;
    one.DoScale(b.get(), c.DstRect, c.DstClip, src.get(), src->BoundsRect(), k, c.Mode, {});
    EXPECT_TRUE(SamePixels(*a, *b)) << c.Kernel;
    // Guards against a pass in which neither scaler wrote anything.
    EXPECT_FALSE(SamePixels(*a, *MakeBitmap(160, 120, 0x80402010u))) << c.Kernel;
  }
  // The nearest scaler takes no draw mode argument; mode and master alpha come from the source
  // bitmap.
  src->SetDrawMode(dmBlend);
  src->SetMasterAlpha(200);
  auto a = MakeBitmap(500, 300, 0xFF336699u), b = MakeBitmap(500, 300, 0xFF336699u);
  TMultiThreadedNearestScaler many;
  many.DoScale(src.get(), a.get(), MakeRect(3, 2, 250, 200), MakeRect(0, 0, 517, 333), MakeRect(0, 0, 500, 300));
  TSingleNearestScaler one;
  one.DoScale(src.get(), b.get(), MakeRect(3, 2, 250, 200), MakeRect(0, 0, 517, 333), MakeRect(0, 0, 500, 300));
  EXPECT_TRUE(SamePixels(*a, *b));
  TMultiThreadedBlender blendMany;
  // The strides 301 and 500 are the bitmap widths in pixels, so the 300 x 200 area skips the rest
  // of each row. Both targets were just shown to be equal, so a later difference comes from the
  // blender.
  blendMany.BlendEx(src->Bits(), a->Bits(), 300, 200, 301, 500, BlendLineEx, 99);
  TSingleBlender blendOne;
  blendOne.BlendEx(src->Bits(), b->Bits(), 300, 200, 301, 500, BlendLineEx, 99);
  EXPECT_TRUE(SamePixels(*a, *b));
}

TEST(NearestScaler, WideClipsAndTransparentSources) {
  auto src = MakeBitmap(10, 1);
  FillRandom(*src, 2);
  // More clipped columns than the fixed table once held.
  auto dst = MakeBitmap(20000, 2, 0);
  TMultiThreadedNearestScaler s;
  s.DoScale(src.get(), dst.get(), src->BoundsRect(), dst->BoundsRect(), dst->BoundsRect());
  // Each source column covers 2000 target columns: 19999 falls in column 9 and 10000 is the first
  // of column 5.
  EXPECT_EQ(dst->GetPixel(0, 1), src->GetPixel(0, 0));
  EXPECT_EQ(dst->GetPixel(19999, 0), src->GetPixel(9, 0));
  EXPECT_EQ(dst->GetPixel(10000, 0), src->GetPixel(5, 0));
  // dmTransparent leaves the target where the scaled source is the outer colour.
  src->SetOuterColor(src->GetPixel(4, 0));
  src->SetDrawMode(dmTransparent);
  dst->Clear(0x01020304u);
  TMultiThreadedNearestScaler t;
  // Ten columns become twenty, so targets 8 and 9 both come from column 4, the outer colour, and
  // target 10 from column 5.
  t.DoScale(src.get(), dst.get(), src->BoundsRect(), MakeRect(0, 0, 20, 2), MakeRect(0, 0, 20, 2));
  EXPECT_EQ(dst->GetPixel(8, 0), 0x01020304u);
  EXPECT_EQ(dst->GetPixel(9, 1), 0x01020304u);
  EXPECT_EQ(dst->GetPixel(10, 0), src->GetPixel(5, 0));
}

TEST(KernelScaler, DrawModeOneRowSourceAndClamping) {
  auto src = MakeBitmap(6, 1);
  FillRandom(*src, 6);
  std::unique_ptr<TCustomKernel> k(KernelList().Find("TLanczosKernel")->Create());
  auto dst = MakeBitmap(6, 5, 0);
  TMultiThreadedKernelScaler s;
  // The width stays 6, so each target column sits exactly on a source column, where Lanczos weighs
  // the centre 1 and its neighbours 0. That allows an exact comparison below.
  s.DoScale(dst.get(), dst->BoundsRect(), dst->BoundsRect(), src.get(), src->BoundsRect(), k.get(), dmCustom, {});
  // The source keeps the mode it was drawn with; dmCustom is stored as dmOpaque.
  EXPECT_EQ(src->DrawMode(), dmOpaque);
  // Every target row comes from the one source row.
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(dst->GetPixel(x, y), src->GetPixel(x, 0));
  TMultiThreadedKernelScaler b;
  b.DoScale(dst.get(), dst->BoundsRect(), dst->BoundsRect(), src.get(), src->BoundsRect(), k.get(), dmBlend, {});
  EXPECT_EQ(src->DrawMode(), dmBlend);
  // A hard edge enlarged with Lanczos overshoots; the result saturates instead of wrapping.
  auto edge = MakeBitmap(8, 2, 0xFF000000u);
  for (int32_t x = 4; x < 8; ++x) edge->SetPixel(x, 0, 0xFFFFFFFFu), edge->SetPixel(x, 1, 0xFFFFFFFFu);
  auto big = MakeBitmap(64, 4, 0);
  TMultiThreadedKernelScaler e;
  // Enlarging 8 columns to 64 puts the edge at target column 32; the checks leave out 26 to 37,
  // where the transition lies.
  e.DoScale(big.get(), big->BoundsRect(), big->BoundsRect(), edge.get(), edge->BoundsRect(), k.get(), dmOpaque, {});
  for (int32_t x = 38; x < 64; ++x) EXPECT_GE(big->GetPixel(x, 1) & 0xFF, 240u) << x;
  for (int32_t x = 0; x < 26; ++x) EXPECT_LE(big->GetPixel(x, 1) & 0xFF, 15u) << x;
  EXPECT_EQ(big->GetPixel(40, 1), 0xFFFFFFFFu);
}

TEST(KernelMapping, ClustersSumToOneAndStayInside) {
  std::unique_ptr<TCustomKernel> k(KernelList().Find("TLanczosKernel")->Create());
  for (auto [dst, src] : {std::pair{10, 37}, std::pair{50, 7}, std::pair{1, 5}}) {
    // Positions are scaled by the last argument: the source starts at 3, giving 30, and its last
    // column is 2 + src, giving 390 for 37 columns.
    const TMappingTable t = BuildKernelMappingTable(0, dst, 0, dst, 3, 3 + src, k.get(), 10);
    ASSERT_EQ(t.size(), size_t(dst));
    for (const TCluster& c : t) {
      float sum = 0;
      for (const TPointRec& p : c) {
        EXPECT_GE(p.Pos, 30);
        EXPECT_LE(p.Pos, 10 * (2 + src));
        EXPECT_EQ(p.Pos % 10, 0);
        sum += p.Weight;
      }
      // Weights that missed 1 would brighten or darken even a plain area.
      EXPECT_NEAR(sum, 1.0f, 1e-5f);
    }
  }
  EXPECT_TRUE(BuildKernelMappingTable(0, 5, 0, 5, 4, 4, k.get(), 1).empty());
  // The table covers only the clipped targets 1 and 2, so one[1] belongs to target 2. A single
  // source pixel leaves one point per cluster.
  const TMappingTable one = BuildKernelMappingTable(0, 5, 1, 3, 4, 5, k.get(), 1);
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one[1].size(), 1u);
  EXPECT_EQ(one[1][0].Pos, 4);
}

}  // namespace

}  // namespace multi_thread_scalers_test
