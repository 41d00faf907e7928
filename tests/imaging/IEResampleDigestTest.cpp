// The resampling routines' results pinned by digest: a table of (routine, filter, pixel
// format, source size, result size) cases over noisy pictures, each result's bytes hashed
// and compared with the digest the routine gave when its results were last checked against
// the numpy model and the peers. Faster passes must give the very same bytes: any change of
// rounding, clamping, edge handling or order of a division shows here, also on sizes larger
// than the model's cases (vector main loops and their tails).
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <random>
#include <string>

#include "imaging/core/proc/IEResample.h"
#include "imaging/core/render/IEBandScalers.h"
#include "imaging/core/render/IEStripResample.h"
#include "tests/imaging/ImagingTestSupport.h"

namespace ie_resample_digest_test {

namespace {

// Noise with smooth ramps under it: overshoots at every edge, and long even stretches.
void Fill(TIEBitmap& B, unsigned Seed) {
  std::mt19937 rng(Seed);
  const int64_t len = B.Rowlen();
  for (int32_t y = 0; y < B.Height(); ++y) {
    uint8_t* row = B.ScanLine(y);
    for (int64_t i = 0; i < len; ++i) {
      const unsigned r = unsigned(rng());
      row[i] = (r & 3) == 0 ? uint8_t(r >> 8) : uint8_t((i * 7 + y * 3) & 0xFF);
    }
  }
}

// FNV-1a over the result's pixel bytes, top row first, the padding of each row left out.
uint64_t Digest(TIEBitmap& B) {
  uint64_t h = 1469598103934665603ull;
  const size_t n = size_t((int64_t(B.Width()) * B.BitCount() + 7) / 8);
  for (int32_t y = 0; y < B.Height(); ++y) {
    const uint8_t* row = B.ScanLine(y);
    for (size_t i = 0; i < n; ++i) {
      uint8_t v = row[i];
      // The last byte of a 1-bit row: only its pixels.
      if (B.PixelFormat() == ie1g && i + 1 == n && (B.Width() & 7)) v &= uint8_t(0xFF00 >> (B.Width() & 7));
      h = (h ^ v) * 1099511628211ull;
    }
  }
  return h ^ uint64_t(B.PixelFormat()) << 56;
}

enum TRoutine {
  kFiltered1,  // ResampleFiltered, one thread
  kFiltered3,  // ResampleFiltered, three threads
  kGray,       // ResampleGray8 / ResampleGray16
  kMono,       // ResampleMonochrome
  kBand,       // MakeBandScaler, a window in bands of 7 rows
  kStrip,      // TIEStripResampler, a window in bands of 5 rows
};

struct TCase {
  TRoutine Routine;
  TResampleFilter Filter;
  int Bits;
  int32_t Ws, Hs, Wd, Hd;
  uint64_t Want;
};

uint64_t ResultDigest(const TCase& c, unsigned Seed) {
  TIEBitmap src(c.Ws, c.Hs, imagingtest::FormatOfBits(c.Bits));
  Fill(src, Seed);
  if (c.Routine == kBand || c.Routine == kStrip) {
    // Columns from a third of the way to the end but 3.
    const int32_t c0 = c.Wd / 3, cn = c.Wd - 3 - c0;
    std::unique_ptr<TIEBandScaler> scaler;
    std::unique_ptr<TIEStripResampler> strip;
    TIEPixelFormat f;
    if (c.Routine == kBand) {
      scaler = MakeBandScaler(&src, c.Wd, c.Hd, c.Filter, c0, cn);
      if (!scaler) return 0;
      f = scaler->Format();
    } else {
      strip = std::make_unique<TIEStripResampler>(&src, c.Wd, c.Hd, c.Filter, c0, cn, 2);
      f = strip->Format();
    }
    const int32_t rows = c.Routine == kBand ? 7 : 5;
    TIEBitmap all(cn, c.Hd, f), band(cn, rows, f);
    for (int32_t y = 0; y < c.Hd; y += rows) {
      const int32_t n = std::min(rows, c.Hd - y);
      if (scaler) scaler->Produce(y, n, &band);
      else strip->Produce(y, &band);
      for (int32_t k = 0; k < n; ++k) std::memcpy(all.ScanLine(y + k), band.ScanLine(k), size_t(all.Rowlen()));
    }
    return Digest(all);
  }
  TIEBitmap dst(c.Wd, c.Hd, c.Bits == 1 ? ie24RGB : imagingtest::FormatOfBits(c.Bits));
  switch (c.Routine) {
    case kFiltered1: ResampleFiltered(&src, &dst, nullptr, nullptr, nullptr, c.Filter, 1); break;
    case kFiltered3: ResampleFiltered(&src, &dst, nullptr, nullptr, nullptr, c.Filter, 3); break;
    case kGray:
      if (c.Bits == 8) ResampleGray8(&src, &dst, c.Filter);
      else ResampleGray16(&src, &dst, c.Filter);
      break;
    default: ResampleMonochrome(&src, &dst, c.Filter); break;
  }
  return Digest(dst);
}

// clang-format off
const TCase kCases[] = {
    // The kernels on 8-bit colour: a photo-like reduction, an enlargement, a mixed one.
    {kFiltered1, rfTriangle, 24, 301, 203, 61, 41, 0x6973c1072e7c8849},
    {kFiltered1, rfHermite, 24, 301, 203, 61, 41, 0x8fc38a642be491a3},
    {kFiltered1, rfBell, 24, 301, 203, 61, 41, 0xbcc3fca3c822f52d},
    {kFiltered1, rfBSpline, 24, 301, 203, 61, 41, 0xbcbc3c72d961c4a4},
    {kFiltered1, rfLanczos3, 24, 301, 203, 61, 41, 0xe56ccf093aba4b0a},
    {kFiltered1, rfMitchell, 24, 301, 203, 61, 41, 0x0a82810e5a651779},
    {kFiltered1, rfNearest, 24, 301, 203, 61, 41, 0x44562ac40892d6a9},
    {kFiltered1, rfLinear, 24, 301, 203, 61, 41, 0x567a274d9f030ac7},
    {kFiltered1, rfLanczos3, 24, 1500, 1000, 306, 204, 0x9571d29d9a3a89cc},
    {kFiltered1, rfMitchell, 24, 1500, 1000, 306, 204, 0xf40df56c401da2be},
    {kFiltered3, rfLanczos3, 24, 1500, 1000, 306, 204, 0x7456e39f45887b05},
    {kFiltered1, rfTriangle, 24, 37, 29, 97, 71, 0xee95a4e501242771},
    {kFiltered1, rfBSpline, 24, 37, 29, 97, 71, 0x0d1fe45a435c3855},
    {kFiltered1, rfLanczos3, 24, 37, 29, 97, 71, 0x98261991e278b6f1},
    {kFiltered1, rfMitchell, 24, 37, 29, 97, 71, 0x15d0645dc2f5d3cd},
    {kFiltered3, rfLanczos3, 24, 120, 50, 50, 120, 0x460a5391491d7a61},
    {kFiltered1, rfHermite, 24, 120, 50, 50, 120, 0x070ee901f35625c4},
    {kFiltered1, rfLanczos3, 24, 2000, 7, 3, 2, 0x10b8930a84f3fa91},
    {kFiltered1, rfLanczos3, 24, 5, 3, 333, 2, 0xd65f58210a4f5fa7},
    // The kernels on gray and 1-bit pictures.
    {kGray, rfLanczos3, 8, 301, 203, 61, 41, 0x9b236a6c7fb8cf97},
    {kGray, rfMitchell, 8, 37, 29, 97, 71, 0xbb0770afe4358a15},
    {kGray, rfLanczos3, 16, 301, 203, 61, 41, 0x070ef61f7f1efca9},
    {kGray, rfTriangle, 16, 120, 50, 50, 120, 0x05f3265f246f2b7b},
    {kMono, rfLanczos3, 1, 301, 203, 61, 41, 0x7ef39afdf4490e57},
    {kMono, rfBell, 1, 37, 29, 97, 71, 0xd119f9bf84940bbf},
    // Area resamplers, fast linear, projections and nearest.
    {kFiltered1, rfBilinear, 24, 301, 203, 61, 41, 0x7c69ca051f2deb71},
    {kFiltered1, rfBicubic, 24, 301, 203, 61, 41, 0xb25806f04a141fcc},
    {kFiltered1, rfBicubic, 24, 1500, 1000, 306, 204, 0xbbdb656c8f639ae6},
    {kFiltered1, rfBilinear, 24, 37, 29, 97, 71, 0x50b3a4446d9a70c1},
    {kFiltered1, rfBicubic, 24, 37, 29, 97, 71, 0xb48aab3ba2de7143},
    {kFiltered1, rfBicubic, 24, 120, 50, 50, 120, 0x610df2dfd2318c66},
    {kGray, rfBicubic, 8, 301, 203, 61, 41, 0x4390bbcd85a63992},
    {kGray, rfBicubic, 16, 37, 29, 97, 71, 0xb7a56cea31f79d8c},
    {kFiltered1, rfBicubic, 48, 120, 50, 50, 120, 0xa8143a6975601512},
    {kFiltered1, rfFastLinear, 24, 301, 203, 61, 41, 0x23aa0e16ed9f0f19},
    {kFiltered1, rfFastLinear, 24, 37, 29, 97, 71, 0x63c26406630fd706},
    {kGray, rfFastLinear, 16, 120, 50, 50, 120, 0x49e190440dceb918},
    {kFiltered1, rfProjectBW, 24, 301, 203, 61, 41, 0xab009f12e1aa93bb},
    {kFiltered1, rfProjectWB, 24, 301, 203, 61, 41, 0xe13be91168068df8},
    {kFiltered1, rfProjectBW, 24, 1500, 1000, 306, 204, 0x710de1962619dbce},
    {kFiltered1, rfProjectBW, 24, 37, 29, 97, 71, 0xb9ff5c7d476ff297},
    {kFiltered1, rfProjectWB, 24, 120, 50, 50, 120, 0x004d374ecdc4c44b},
    {kMono, rfProjectBW, 1, 301, 203, 61, 41, 0xb878b2aecf0065e3},
    {kMono, rfProjectWB, 1, 37, 29, 97, 71, 0xa3a2f3d966a04090},
    {kMono, rfFastLinear, 1, 301, 203, 61, 41, 0x2bd204f1a96fd362},
    {kMono, rfFastLinear, 1, 37, 29, 97, 71, 0x433d1f9917a976ed},
    {kFiltered1, rfNone, 24, 301, 203, 61, 41, 0x35f439b40f3f252f},
    // Windows of the band scalers and of the strip resampler.
    {kBand, rfFastLinear, 24, 301, 203, 61, 41, 0x8344f47e8e537d76},
    {kBand, rfFastLinear, 24, 37, 29, 97, 71, 0x995e48b3d413ec38},
    {kBand, rfBilinear, 24, 301, 203, 61, 41, 0xbadf3429bbc07c0d},
    {kBand, rfBicubic, 24, 37, 29, 97, 71, 0xa36b82d0d30e1508},
    {kBand, rfProjectBW, 24, 301, 203, 61, 41, 0xef920dd747c700b7},
    {kBand, rfProjectWB, 24, 37, 29, 97, 71, 0x01912b06ed699c5f},
    {kBand, rfFastLinear, 1, 37, 29, 97, 71, 0xf2fdc67ebbbab30e},
    {kBand, rfBicubic, 1, 120, 50, 50, 120, 0x916bd20965e05e18},
    {kBand, rfLanczos3, 1, 301, 203, 61, 41, 0x19e0c533c5121780},
    {kStrip, rfLanczos3, 24, 301, 203, 61, 41, 0x3a3dd8715e36cae0},
    {kStrip, rfMitchell, 24, 37, 29, 97, 71, 0xff9097415221c28d},
    {kStrip, rfTriangle, 24, 120, 50, 50, 120, 0x26446655fad7494b},
};
// clang-format on

}  // namespace

TEST(IEResampleDigest, ResultsKeepTheirBytes) {
  unsigned seed = 7;
  std::string table;
  int wrong = 0;
  for (const TCase& c : kCases) {
    const uint64_t got = ResultDigest(c, seed++);
    char line[160];
    std::snprintf(line, sizeof line, "routine %d filter %d bits %d %dx%d -> %dx%d: 0x%016" PRIx64 "%s\n",
                  int(c.Routine), int(c.Filter), c.Bits, c.Ws, c.Hs, c.Wd, c.Hd, got,
                  got == c.Want ? "" : "  (differs)");
    table += line;
    if (got != c.Want) ++wrong;
  }
  EXPECT_EQ(wrong, 0) << table;
}

}  // namespace ie_resample_digest_test
