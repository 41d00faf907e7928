// The row colour conversion and the plain CMYK formulas.
#include <gtest/gtest.h>

#include <lcms2.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "imaging/core/color/IEICC.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/io/imagingio.h"

namespace ie_color_conversion_test {

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Convert(const Bytes& in, TIEColorSpace from, TIEColorSpace to, int32_t width, size_t outSize,
              TIOParamsVals* params = nullptr) {
  Bytes out(outSize, 0xAA);
  StandardColorConversion(in.data(), from, out.data(), to, width, params);
  return out;
}

}  // namespace

TEST(IEColorConversion, PlainCMYKFormulas) {
  ASSERT_FALSE(InitCMYKProfiles());  // no built-in CMYK profile: the plain formulas
  TRGB c;
  ConvertCMYKToRGB(0xFFFFFFFF, c);
  EXPECT_EQ(c, MakeRGB(255, 255, 255));
  ConvertCMYKToRGB(0x00FFFFFF, c);  // k = 0
  EXPECT_EQ(c, MakeRGB(0, 0, 0));
  ConvertCMYKToRGB(0x80FF40FF, c);
  EXPECT_EQ(c, MakeRGB(128, 64 * 128 / 255, 128));
  EXPECT_EQ(ConvertRGBToCMYK(0), 0x00FFFFFFu);
  // RGB (255, 128, 0) as B | G << 8 | R << 16 gives stored (255, 128, 0, 255).
  EXPECT_EQ(ConvertRGBToCMYK(0xFF8000), 0xFF0080FFu);
  // Row with weights: 262144 replaces, 0 keeps.
  const Bytes cmyk = {255, 255, 255, 255, 255, 0, 0, 255, 10, 20, 30, 0};
  Bytes plain(9, 7), full(9, 7), none(9, 7), half(9, 100);
  ConvertCMYKRowToRGB(cmyk.data(), plain.data(), 3, nullptr);
  EXPECT_EQ(plain, (Bytes{255, 255, 255, 0, 0, 255, 0, 0, 0}));
  const std::vector<int32_t> wFull(3, 262144), wNone(3, 0), wHalf(3, 131072);
  ConvertCMYKRowToRGB(cmyk.data(), full.data(), 3, wFull.data());
  EXPECT_EQ(full, plain);
  ConvertCMYKRowToRGB(cmyk.data(), none.data(), 3, wNone.data());
  EXPECT_EQ(none, Bytes(9, 7));
  // Half way toward both lighter and darker colours (a negative difference included).
  ConvertCMYKRowToRGB(cmyk.data(), half.data(), 3, wHalf.data());
  EXPECT_EQ(half, (Bytes{177, 177, 177, 50, 50, 177, 50, 50, 50}));
}

// RGB rows to BGR at every width around the four-pixel steps, between rows and in place:
// every pixel swapped, nothing written past the row.
TEST(IEColorConversion, RGBRowsToBGRAtEveryWidth) {
  for (int32_t width = 0; width <= 41; ++width) {
    const size_t n = size_t(width) * 3;
    Bytes in(n + 16), want(n + 16, 0xAA);
    for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i * 7 + 1);
    for (size_t p = 0; p < n; p += 3) want[p] = in[p + 2], want[p + 1] = in[p + 1], want[p + 2] = in[p];
    Bytes out(n + 16, 0xAA);
    StandardColorConversion(in.data(), iecmsRGB, out.data(), iecmsBGR, width, nullptr);
    EXPECT_EQ(out, want) << width;
    Bytes same = in;
    StandardColorConversion(same.data(), iecmsRGB, same.data(), iecmsBGR, width, nullptr);
    std::copy(in.begin() + long(n), in.end(), want.begin() + long(n));
    EXPECT_EQ(same, want) << "in place, " << width;
  }
}

TEST(IEColorConversion, Table) {
  TIEImagingGlobalSettings& gs = GetIEGlobalSettings();
  ASSERT_EQ(gs.RedToGrayCoef, 21);
  EXPECT_EQ(Convert({1, 2, 3}, iecmsRGB, iecmsBGR, 1, 3), (Bytes{3, 2, 1}));
  EXPECT_EQ(Convert({1, 2, 3, 4, 5, 6}, iecmsBGR, iecmsBGR, 2, 6), (Bytes{1, 2, 3, 4, 5, 6}));
  // BGR (0, 128, 255) = RGB (255, 128, 0) -> stored CMYK (255, 128, 0, 255).
  EXPECT_EQ(Convert({0, 128, 255}, iecmsBGR, iecmsCMYK, 1, 4), (Bytes{255, 128, 0, 255}));
  EXPECT_EQ(Convert({255, 255, 255, 255, 0, 0, 0, 0}, iecmsCMYK, iecmsBGR, 2, 6), (Bytes{255, 255, 255, 0, 0, 0}));
  // (B, G, R) = (0, 0, 255) with 21/71/8 -> 53.
  EXPECT_EQ(Convert({0, 0, 255}, iecmsBGR, iecmsGray8, 1, 1), (Bytes{53}));
  EXPECT_EQ(Convert({0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A}, iecmsRGB48, iecmsBGR, 1, 3), (Bytes{0x9A, 0x56, 0x12}));
  EXPECT_EQ(Convert({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}, iecmsRGB48_SE, iecmsBGR, 1, 3), (Bytes{0x9A, 0x56, 0x12}));
  // Grey g becomes (g, g, g), one input byte per pixel.
  EXPECT_EQ(Convert({0, 53, 255}, iecmsGray8, iecmsBGR, 3, 9), (Bytes{0, 0, 0, 53, 53, 53, 255, 255, 255}));
  const Bytes lab = Convert({10, 128, 250}, iecmsBGR, iecmsCIELab, 1, 3);
  const TCIELab expect = RGBToCIELab(MakeRGB(250, 128, 10));
  EXPECT_EQ(lab, (Bytes{expect.l, uint8_t(expect.a), uint8_t(expect.b)}));
  const TRGB back = CIELabToRGB(expect);
  EXPECT_EQ(Convert(lab, iecmsCIELab, iecmsBGR, 1, 3), (Bytes{back.b, back.g, back.r}));
  EXPECT_EQ(Convert({128, 128, 128}, iecmsYCBCR, iecmsBGR, 1, 3), (Bytes{128, 128, 128}));
  // Unlisted pairs leave the output untouched.
  EXPECT_EQ(Convert({1, 2, 3}, iecmsRGB, iecmsCIELab, 1, 3), Bytes(3, 0xAA));
  EXPECT_EQ(Convert({1, 2, 3, 4}, iecmsCMYK, iecmsGray8, 1, 3), Bytes(3, 0xAA));
  EXPECT_EQ(Convert({1, 2, 3}, iecmsBGR, iecmsRGB48, 1, 3), Bytes(3, 0xAA));
}

TEST(IEColorConversion, CMYK6LeavesTheCallersRowAlone) {
  const Bytes in = {0, 0, 0, 0, 9, 9, 255, 255, 255, 255, 9, 9};
  const Bytes copy = in;
  const Bytes out = Convert(in, iecmsCMYK6, iecmsBGR, 2, 6);
  EXPECT_EQ(in, copy);
  // Inverted first: 0 0 0 0 -> 255 255 255 255 (white); 255... -> k = 0 (black).
  EXPECT_EQ(out, (Bytes{255, 255, 255, 0, 0, 0}));
}

TEST(IEColorConversion, ProfilesWhenColourManagementIsOn) {
  TIEImagingGlobalSettings& gs = GetIEGlobalSettings();
  const bool saved = gs.EnableCMS;
  TIOParamsVals p;
  // An sRGB input profile as bytes, sRGB output: RGB to BGR through the engine.
  cmsHPROFILE h = cmsCreate_sRGBProfile();
  cmsUInt32Number n = 0;
  ASSERT_TRUE(cmsSaveProfileToMem(h, nullptr, &n));
  std::vector<uint8_t> icc(n);
  ASSERT_TRUE(cmsSaveProfileToMem(h, icc.data(), &n));
  cmsCloseProfile(h);
  p.InputICCProfile().LoadFromBuffer(icc.data(), int32_t(icc.size()));
  ASSERT_TRUE(p.InputICCProfile().IsValid());
  gs.EnableCMS = true;
  const Bytes viaCMS = Convert({10, 128, 250}, iecmsRGB, iecmsBGR, 1, 3, &p);
  EXPECT_TRUE(p.InputICCProfile().IsTransforming());
  EXPECT_NEAR(viaCMS[0], 250, 1);
  EXPECT_NEAR(viaCMS[1], 128, 1);
  EXPECT_NEAR(viaCMS[2], 10, 1);
  // An invalid input profile falls back to the default profile, then to the table.
  p.InputICCProfile().LoadFromBuffer("junk", 4);
  EXPECT_FALSE(p.InputICCProfile().IsValid());
  EXPECT_EQ(Convert({1, 2, 3}, iecmsRGB, iecmsBGR, 1, 3, &p), (Bytes{3, 2, 1}));
  gs.EnableCMS = saved;
}

TEST(IEColorConversion, ProfilePairIsMadeOnceAcrossThreads) {
  // The threads are released together so that their first calls meet, in rounds that each
  // start without a pair. Every answer and every conversion a thread got must equal what one
  // thread alone gets afterwards (a pair seen half made shows as a different answer or
  // colour), and each round makes the pair's profile objects once (a pair made twice shows
  // in the count).
  constexpr int kThreads = 8, kValues = 300, kRounds = 12;
  auto cmykOf = [](int v) { return uint32_t(v * 2654435761u); };
  FreeCMYKProfiles();
  const uint64_t before = TIEICC::MadeCount();
  const bool profiled = InitCMYKProfiles();
  const uint64_t perPair = TIEICC::MadeCount() - before;
  ASSERT_GE(perPair, 1) << "making the pair is counted";
  std::vector<std::vector<bool>> answers(kThreads);
  std::vector<std::vector<TRGB>> rgb(kThreads);
  std::vector<std::vector<uint32_t>> back(kThreads);
  // Room made beforehand: the threads' records do not grow while they race.
  for (int i = 0; i < kThreads; ++i) {
    answers[size_t(i)].reserve(kValues);
    rgb[size_t(i)].reserve(kValues);
    back[size_t(i)].reserve(kValues);
  }
  for (int round = 0; round < kRounds; ++round) {
    FreeCMYKProfiles();
    ASSERT_FALSE(CMYKProfilesMade());
    const uint64_t roundStart = TIEICC::MadeCount();
    for (int i = 0; i < kThreads; ++i) {
      answers[size_t(i)].clear();
      rgb[size_t(i)].clear();
      back[size_t(i)].clear();
    }
    std::atomic<int> ready{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < kThreads; ++i)
      ts.emplace_back([&, i] {
        ++ready;
        while (ready.load() < kThreads) std::this_thread::yield();
        for (int v = 0; v < kValues; ++v) {
          answers[size_t(i)].push_back(InitCMYKProfiles());
          TRGB c;
          ConvertCMYKToRGB(cmykOf(v), c);
          rgb[size_t(i)].push_back(c);
          back[size_t(i)].push_back(ConvertRGBToCMYK(uint32_t(c.b) | uint32_t(c.g) << 8 | uint32_t(c.r) << 16));
        }
      });
    for (auto& t : ts) t.join();
    ASSERT_EQ(TIEICC::MadeCount() - roundStart, perPair) << "round " << round << ": the pair made more than once";
    for (int v = 0; v < kValues; ++v) {
      TRGB want;
      ConvertCMYKToRGB(cmykOf(v), want);
      if (!profiled) {
        // Without a profile: R = C x K / 255 over the stored bytes (C in the low byte).
        const uint32_t x = cmykOf(v), k = x >> 24;
        EXPECT_EQ(want, MakeRGB(uint8_t((x & 0xFF) * k / 255), uint8_t(((x >> 8) & 0xFF) * k / 255),
                                uint8_t(((x >> 16) & 0xFF) * k / 255)));
      }
      const uint32_t wantBack = ConvertRGBToCMYK(uint32_t(want.b) | uint32_t(want.g) << 8 | uint32_t(want.r) << 16);
      for (int i = 0; i < kThreads; ++i) {
        ASSERT_EQ(answers[size_t(i)][size_t(v)], profiled) << "thread " << i << " call " << v;
        ASSERT_EQ(rgb[size_t(i)][size_t(v)], want) << "thread " << i << " value " << v;
        ASSERT_EQ(back[size_t(i)][size_t(v)], wantBack) << "thread " << i << " value " << v;
      }
    }
  }
}

TEST(IEColorConversion, InstalledIntoTheGlobalSettings) {
  TIEImagingGlobalSettings& gs = GetIEGlobalSettings();
  auto saved = gs.ConvertColorFunction;
  gs.ConvertColorFunction = nullptr;
  IEInstallStandardColorConversion();
  ASSERT_NE(gs.ConvertColorFunction, nullptr);
  uint8_t in[3] = {1, 2, 3}, out[3] = {0, 0, 0};
  gs.ConvertColorFunction(in, iecmsRGB, out, iecmsBGR, 1, nullptr);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[2], 1);
  gs.ConvertColorFunction = saved;
}

}  // namespace ie_color_conversion_test
