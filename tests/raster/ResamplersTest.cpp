/*
 * Exercises the kernels, the samplers built on them, the copying of their settings, and the map
 * and list containers beneath. A sampling test attaches a resampler to a small bitmap, sets kernel
 * and access mode, calls PrepareSampling and then reads single positions. After a change of access
 * mode the tests prepare again before they read. Resamplers created on a bitmap are not deleted by
 * the tests, whereas free-standing kernels, maps and samplers are held in a unique_ptr. Expected
 * values are mostly exact colours, so the rounding of each path is pinned down too.
 */
#include "raster/Raster32.Resamplers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "raster/Raster32.Transforms.h"
#include "tests/raster/ResampleTestSupport.h"

namespace resamplers_test {

namespace {

TEST(Kernels, RegistryListsTheFourteenKernelsInOrder) {
  std::vector<std::string> names;
  KernelList().GetClassNames(names);
  const std::vector<std::string> expected = {"TBoxKernel",      "TLinearKernel",  "TCosineKernel",   "TSplineKernel",
                                             "TCubicKernel",    "TMitchellKernel", "TAlbrechtKernel", "TLanczosKernel",
                                             "TGaussianKernel", "TBlackmanKernel", "THannKernel",     "THammingKernel",
                                             "TSinshKernel",    "THermiteKernel"};
  EXPECT_EQ(names, expected);
  std::vector<std::string> resamplers;
  ResamplerList().GetClassNames(resamplers);
  const std::vector<std::string> first = {"TNearestResampler", "TLinearResampler", "TDraftResampler",
                                          "TKernelResampler"};
  // Only the first four names are compared, so later registrations do not disturb the test; the
  // size check keeps begin() + 4 inside the vector.
  ASSERT_GE(resamplers.size(), first.size());
  EXPECT_EQ(std::vector<std::string>(resamplers.begin(), resamplers.begin() + 4), first);
}

TEST(Kernels, ParametersAreLimited) {
  auto* sinc = New<TLanczosKernel>();
  std::unique_ptr<TLanczosKernel> owner(sinc);
  // Setters pull a value that is out of range to the nearest limit and do not raise: a width of 20
  // becomes 16, and the term counts 1 and 40 below become 2 and 11.
  sinc->SetWidth(20);
  EXPECT_EQ(sinc->GetWidth(), 16.0f);
  auto* albrecht = New<TAlbrechtKernel>();
  std::unique_ptr<TAlbrechtKernel> owner2(albrecht);
  albrecht->SetTerms(1);
  EXPECT_EQ(albrecht->Terms(), 2);
  albrecht->SetTerms(40);
  EXPECT_EQ(albrecht->Terms(), 11);
  auto* gauss = New<TGaussianKernel>();
  std::unique_ptr<TGaussianKernel> owner3(gauss);
  // Zero is not kept as a sigma, nor as the coefficient below; the getters then answer 1.33 and
  // 0.5.
  gauss->SetSigma(0);
  EXPECT_FLOAT_EQ(gauss->Sigma(), 1.33f);
  auto* sinsh = New<TSinshKernel>();
  std::unique_ptr<TSinshKernel> owner4(sinsh);
  sinsh->SetCoeff(0);
  EXPECT_FLOAT_EQ(sinsh->Coeff(), 0.5f);
  EXPECT_FLOAT_EQ(sinsh->Filter(0), 1.0f);
  // No cut-off at Width.
  EXPECT_NE(sinsh->Filter(3.5f), 0.0f);
}

TEST(KernelResampler, TableSizeAndTableRows) {
  auto b = MakeBitmap(8, 8);
  auto* r = New<TKernelResampler>(b.get());
  r->SetTableSize(1);
  EXPECT_EQ(r->TableSize(), 2);
  r->SetKernelClassName("TMitchellKernel");
  r->SetKernelMode(kmTableNearest);
  r->SetTableSize(7);
  r->PrepareSampling();
  ASSERT_NE(r->WeightTable(), nullptr);
  // Five columns cover the pixel offsets -2 to 2, as the Mitchell kernel reaches two pixels to
  // either side. The eight rows are one more than the table size of 7.
  EXPECT_EQ(r->WeightTable()->Width(), 5);
  EXPECT_EQ(r->WeightTable()->Height(), 8);
  // Rows sum to 256 even where the rounded samples do not.
  for (int32_t row = 0; row < r->WeightTable()->Height(); ++row) {
    // A sum of 256 is a total weight of one. If a row missed it, an evenly coloured area would
    // change brightness with the fraction of the position.
    int32_t sum = 0;
    for (int32_t i = 0; i < 5; ++i) sum += r->WeightTable()->Value(i, row);
    EXPECT_EQ(sum, 256) << row;
  }
  // The table is gone after this call, so a pointer from WeightTable() must not be kept beyond it.
  r->FinalizeSampling();
  EXPECT_EQ(r->WeightTable(), nullptr);
}

TEST(KernelResampler, BoxAtIntegerPositionAndTranslucentRounding) {
  auto b = MakeBitmap(5, 5, 0xFF0A0B0Cu);
  b->SetPixel(2, 2, 0xFF123456u);
  // With alpha 128 a channel of 16 premultiplies to 16 * 128 / 255 = 8 and divides back to 8 * 255
  // / 128 = 15, which is why 0x10 is expected as 0x0F below.
  b->SetPixel(3, 2, 0x80102030u);
  auto* r = New<TKernelResampler>(b.get());
  r->PrepareSampling();
  EXPECT_EQ(r->GetSampleFloat(2, 2), 0xFF123456u);
  // Premultiplied and divided back in integers: low values drop.
  EXPECT_EQ(r->GetSampleFloat(3, 2), 0x800F1F2Fu);
  r->FinalizeSampling();
}

TEST(KernelResampler, SafeModeEdgesAndOuterColour) {
  auto b = MakeBitmap(4, 4, 0xFFFF0000u);
  b->SetOuterColor(0xFF0000FFu);
  auto* r = New<TKernelResampler>(b.get());
  // At x = -0.5 the linear kernel weighs pixel 0 and the outer pixel -1 equally, so full red and
  // full blue each come out as 127, or 0x7F.
  r->SetKernelClassName("TLinearKernel");
  r->PrepareSampling();
  // Half of the window lies left of the clip: the outer colour fills it.
  EXPECT_EQ(r->GetSampleFloat(-0.5f, 0), 0xFF7F007Fu);
  // A centre pixel outside the clip gives the outer colour unchanged.
  EXPECT_EQ(r->GetSampleFloat(-1.5f, 1), 0xFF0000FFu);
  EXPECT_EQ(r->GetSampleFloat(1, 5.5f), 0xFF0000FFu);
  // In this mode positions outside the clip give transparent zero, and the outer colour is no
  // longer used.
  r->SetPixelAccessMode(pamTransparentEdge);
  r->PrepareSampling();
  EXPECT_EQ(r->GetSampleFloat(-1.5f, 1), 0u);
  // Undefined positions read nothing.
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // NaN fails every ordered comparison, and converting it or an infinity to an integer is
  // undefined in C++, so such positions have to be caught before any pixel index is formed. Even
  // the wrap mode answers with the outer colour here.
  for (TPixelAccessMode m : {pamUnsafe, pamSafe, pamWrap, pamTransparentEdge}) {
    r->SetPixelAccessMode(m);
    r->PrepareSampling();
    EXPECT_EQ(r->GetSampleFloat(nan, 1), m == pamTransparentEdge ? 0u : 0xFF0000FFu);
    EXPECT_EQ(r->GetSampleFloat(1, -inf), m == pamTransparentEdge ? 0u : 0xFF0000FFu);
    // 3e9 is finite but above the 32-bit integer maximum of 2147483647. Wrapping still lands on a
    // pixel, and all of them are red; the other modes tested must answer as for an ordinary
    // position outside.
    if (m != pamUnsafe) {
      EXPECT_EQ(r->GetSampleFloat(3e9f, -3e9f), m == pamWrap ? 0xFFFF0000u : r->GetSampleFloat(-9, 1));
    }
  }
}

TEST(KernelResampler, TransparentWindowAndClamping) {
  auto b = MakeBitmap(16, 3, 0);
  auto* r = New<TKernelResampler>(b.get());
  r->SetKernelClassName("TLanczosKernel");
  r->PrepareSampling();
  // The summed alpha of this window is 0, so there is nothing to divide the colour by; the result
  // is plain zero.
  EXPECT_EQ(r->GetSampleFloat(3.3f, 1.2f), 0u);
  // A hard black/white edge: Lanczos overshoots on the white side and is clamped, never
  // wrapped to a dark value.
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 16; ++x) b->SetPixel(x, y, x < 8 ? 0xFF000000u : 0xFFFFFFFFu);
  r->PrepareSampling();
  for (float x = 7.05f; x < 11.0f; x += 0.1f) {
    const TColor32 c = r->GetSampleFloat(x, 1);
    EXPECT_EQ(c >> 24, 255u);
    // Nearer to the edge the black side may still darken the result, so only alpha is checked
    // there. Beyond it, an overshoot to 260 that was cut to eight bits would read as 4 and fail
    // the limit of 200.
    if (x > 8.3f) {
      EXPECT_GE(c & 0xFF, 200u) << x;
    }
  }
  EXPECT_EQ(r->GetSampleFloat(8.6f, 1), 0xFFFFFFFFu);
}

TEST(KernelResampler, WrapReadsTheOtherSide) {
  auto b = MakeBitmap(4, 2, 0xFF000000u);
  b->SetPixel(3, 0, 0xFF0000FFu);
  b->SetWrapMode(wmRepeat);
  auto* r = New<TKernelResampler>(b.get());
  r->SetPixelAccessMode(pamWrap);
  r->PrepareSampling();
  // Column -1 wraps to 3. In the next check 7 modulo 4 is 3 and row 2 modulo 2 is 0, so both reads
  // hit the one blue pixel.
  EXPECT_EQ(r->GetSampleFloat(-1, 0), 0xFF0000FFu);
  EXPECT_EQ(r->GetSampleFloat(7, 2), 0xFF0000FFu);
}

TEST(NearestResampler, AccessModes) {
  auto b = MakeBitmap(4, 3);
  FillRandom(*b, 3);
  b->SetOuterColor(0x12345678u);
  auto* r = dynamic_cast<TNearestResampler*>(b->Resampler());
  ASSERT_NE(r, nullptr);  // every new bitmap has one
  r->PrepareSampling();
  EXPECT_EQ(r->GetSampleInt(-1, 0), 0x12345678u);
  EXPECT_EQ(r->GetSampleFloat(1.5f, 0), b->GetPixel(2, 0));  // ties to even
  EXPECT_EQ(r->GetSampleFloat(2.5f, 0), b->GetPixel(2, 0));
  // 0x18000 is 1.5 in 16.16 fixed point; adding 0x7FFF gives 0x1FFFF, whose whole part is 1. The
  // float reader above picks pixel 2 for the same position.
  EXPECT_EQ(r->GetSampleFixed(0x18000, 0), b->GetPixel(1, 0));  // 0x7FFF added: a half rounds down
  EXPECT_EQ(b->GetPixelFR(3.2f, 1.8f), b->GetPixel(3, 2));
  EXPECT_EQ(r->GetSampleFloat(std::nanf(""), 0), 0x12345678u);
  r->SetPixelAccessMode(pamTransparentEdge);
  r->PrepareSampling();
  // Outside the clip this mode returns the nearest edge pixel with its colour kept and its alpha
  // set to 0.
  EXPECT_EQ(r->GetSampleInt(-1, 1), b->GetPixel(0, 1) & 0x00FFFFFFu);
  EXPECT_EQ(r->GetSampleInt(2, 1), b->GetPixel(2, 1));
  r->SetPixelAccessMode(pamWrap);
  b->SetWrapMode(wmRepeat);
  r->PrepareSampling();
  EXPECT_EQ(r->GetSampleInt(-1, 4), b->GetPixel(3, 1));
}

TEST(LinearResampler, TransparentEdgeReader) {
  auto b = MakeBitmap(4, 4);
  FillRandom(*b, 5);
  auto* r = New<TLinearResampler>(b.get());
  r->SetPixelAccessMode(pamTransparentEdge);
  r->PrepareSampling();
  // Position (1.25, 2.5) has all its neighbours inside, where the edge reader must agree with the
  // bitmap's own interpolated read.
  EXPECT_EQ(r->GetSampleFixed(IntToFixed(1) + 0x4000, IntToFixed(2) + 0x8000),
            b->GetPixelX(IntToFixed(1) + 0x4000, IntToFixed(2) + 0x8000));
  // More than a pixel away from the bitmap no neighbour contributes, so the answer is exactly zero
  // and not a faded colour.
  EXPECT_EQ(r->GetSampleFixed(IntToFixed(-3), IntToFixed(1)), 0u);
  EXPECT_EQ(r->GetSampleFixed(IntToFixed(1), IntToFixed(5)), 0u);
  // Half a pixel left of the clip the outer pair is transparent: the result fades.
  const TColor32 half = r->GetSampleFixed(-0x8000, IntToFixed(1));
  EXPECT_GT(half >> 24, 0u);
  EXPECT_LT(half >> 24, 255u);
  EXPECT_EQ(r->GetSampleFloat(std::nanf(""), 1), 0u);
  // Just before the last column and row the rounded read would reach beyond the bitmap;
  // the edge rule answers there (the sanitizer watches the reads).
  EXPECT_EQ(r->GetSampleFixed(IntToFixed(3) - 1, IntToFixed(3) - 1) >> 24, 255u);
  r->SetPixelAccessMode(pamSafe);
  r->PrepareSampling();
  // 1e30 has no 16.16 fixed-point equivalent, so it must be recognised as outside before the
  // conversion.
  EXPECT_EQ(r->GetSampleFloat(1e30f, 1), b->OuterColor());
}

TEST(NestedSampler, NoSamplerRaises) {
  TNestedSampler* s = New<TNestedSampler>();
  std::unique_ptr<TNestedSampler> owner(s);
  // The message is compared as well as the type, which EXPECT_THROW alone cannot do.
  try {
    s->PrepareSampling();
    FAIL();
  } catch (const ENestedException& e) {
    EXPECT_EQ(e.Message(), "Nested sampler is nil");
  }
  // Sampling checks for the missing sampler itself and does not rely on PrepareSampling having
  // raised.
  EXPECT_THROW(s->GetSampleInt(0, 0), ENestedException);
}

TEST(Resamplers, SettingsCopyWithTheDrawSettings) {
  auto src = MakeBitmap(2, 2), dst = MakeBitmap(2, 2);
  int changes = 0;
  src->OnChange = [&](TObject*) { ++changes; };
  auto* r = New<TKernelResampler>(src.get());
  r->SetKernelClassName("TAlbrechtKernel");
  ASSERT_EQ(r->KernelClassName(), "TAlbrechtKernel");
  // Attaching the resampler and choosing its kernel may already have notified, so the count
  // restarts here. A kernel change then has to reach the bitmap's OnChange.
  changes = 0;
  auto* k = dynamic_cast<TAlbrechtKernel*>(r->Kernel());
  k->SetTerms(4);
  k->SetWidth(5);
  k->SetWidth(5);  // no change, no notification
  EXPECT_EQ(changes, 2);
  r->SetKernelMode(kmTableLinear);
  r->SetTableSize(64);
  r->SetPixelAccessMode(pamWrap);
  // An unknown class name leaves the current kernel and its parameters in place.
  r->SetKernelClassName("TNoSuchKernel");
  EXPECT_EQ(r->KernelClassName(), "TAlbrechtKernel");
  src->CopyDrawSettingsTo(dst.get());
  auto* copy = dynamic_cast<TKernelResampler*>(dst->Resampler());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->KernelMode(), kmTableLinear);
  EXPECT_EQ(copy->TableSize(), 64);
  EXPECT_EQ(copy->PixelAccessMode(), pamWrap);
  auto* kc = dynamic_cast<TAlbrechtKernel*>(copy->Kernel());
  ASSERT_NE(kc, nullptr);
  // The copy has a kernel object of its own with equal values, so later changes to one bitmap's
  // kernel leave the other's alone.
  EXPECT_NE(kc, k);
  EXPECT_EQ(kc->Terms(), 4);
  EXPECT_EQ(kc->GetWidth(), 5.0f);
}

TEST(PublishedProperties, CopyByNameKindAndObject) {
  auto* a = New<TCubicKernel>();
  auto* b = New<TCubicKernel>();
  auto* h = New<THermiteKernel>();
  std::unique_ptr<TCustomKernel> oa(a), ob(b), oh(h);
  a->SetCoeff(-0.75f);
  CopyPublishedProperties(a, b, TypeKindBit(tkInteger));  // floats not asked for
  EXPECT_FLOAT_EQ(b->Coeff(), -0.5f);
  CopyPublishedProperties(a, b);
  EXPECT_FLOAT_EQ(b->Coeff(), -0.75f);
  CopyPublishedProperties(a, h);  // no common property: nothing changes, nothing raises
  EXPECT_FLOAT_EQ(h->Bias(), 0);
  // A null source is silently ignored here, whereas Assign below raises for it.
  CopyPublishedProperties(nullptr, b);
  EXPECT_THROW(a->Assign(nullptr), Exception);
}

TEST(RasterMaps, IntegerAndFloatMaps) {
  TIntegerMap* m = New<TIntegerMap>();
  TIntegerMap* c = New<TIntegerMap>();
  TFloatMap* f = New<TFloatMap>();
  std::unique_ptr<TIntegerMap> om(m), oc(c);
  std::unique_ptr<TFloatMap> of(f);
  EXPECT_TRUE(m->Empty());
  int changes = 0;
  c->OnChange = [&](TObject*) { ++changes; };
  m->SetSize(3, 2);
  m->Clear(7);
  m->SetValue(2, 1, -5);
  EXPECT_EQ(m->Value(2, 1), -5);
  EXPECT_EQ(m->Scanline(1)[2], -5);
  EXPECT_EQ(*m->ValPtr(0, 1), 7);
  c->Assign(m);
  EXPECT_EQ(changes, 1);  // one notification for size and values
  EXPECT_EQ(c->Width(), 3);
  EXPECT_EQ(c->Value(2, 1), -5);
  // Assigning needs a map of the same kind; values are not converted from float to integer.
  EXPECT_THROW(c->Assign(f), Exception);
  f->SetSize(2, 2);
  f->Clear(1.5f);
  f->Clear();
  EXPECT_EQ(f->Value(1, 1), 0.0f);
  // One zero dimension is enough to make the map empty.
  m->SetSize(0, 4);
  EXPECT_TRUE(m->Empty());
}

TEST(RasterContainers, RectListPackRemovesNilEntries) {
  TRectList list;
  list.Add(MakeRect(1, 2, 3, 4));
  list.SetCount(4);  // two nil entries
  list.Add(MakeRect(0, 0, 0, 1));
  list.Items(2) = MakeRect(5, 5, 6, 6);
  // SetCount made entries 1 to 3 nil and writing through Items(2) filled one of them, so 1 and 3
  // are dropped and 0, 2 and 4 move up in their old order.
  list.Pack();
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Items(0), MakeRect(1, 2, 3, 4));
  EXPECT_EQ(list.Items(1), MakeRect(5, 5, 6, 6));
  EXPECT_EQ(list.Items(2), MakeRect(0, 0, 0, 1));
  // Get answers null for an index past the end.
  EXPECT_EQ(list.Get(3), nullptr);
}

}  // namespace

}  // namespace resamplers_test
