// The colour reductions' results pinned by digest: a table of (picture, size, operation,
// colours) cases, each result's bytes hashed and compared with the digest the reduction
// gave when its palettes and dithering were last checked. Faster passes (the network's
// training, the nearest-entry search, the error diffusion) must give the very same
// palettes and indices: any change of an operation's order, a rounding, a tie between two
// equally near entries or the sampling shows here. The pictures cover few colours (the
// exact table), gray, wide and narrow colour spreads, coarse steps that make many ties,
// and sizes on both sides of the thresholds where the sampling and the lookups change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "imaging/core/bitmap/IEQuantizer.h"
#include "imaging/core/imagingproc.h"
#include "imaging/core/proc/IEColorReduce.h"
#include "imaging/core/util/IEGlobalSettings.h"

namespace ie_color_reduce_digest_test {

namespace {

enum TPicture {
  kPhoto,   // smooth waves under fine noise, like a photograph
  kNoise,   // every channel random: colours all over the cube
  kNarrow,  // a narrow band of warm tones with noise
  kSteps,   // channels in steps of 17 or 51: many colours equally near two entries
  kFew,     // 200 distinct colours, fewer than a large palette
  kGray,    // gray levels only
};

enum TOperation {
  kDither,    // TImagingProc::ConvertTo(N, ieDithering)
  kQuantize,  // QuantizeIEBitmap with a palette
  kPalette,   // TImagingProc::CalcImagePalette
};

struct TCase {
  TPicture Picture;
  int32_t W, H;
  TOperation Operation;
  int32_t Colors;
  uint64_t Want;
};

void Make(TIEBitmap& B, TPicture P, int32_t W, int32_t H) {
  ASSERT_TRUE(B.Allocate(W, H, ie24RGB));
  uint32_t seed = 2024u + uint32_t(P) * 7919u;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int32_t y = 0; y < H; ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(B.ScanLine(y));
    for (int32_t x = 0; x < W; ++x) {
      const double fx = x / double(W), fy = y / double(H);
      int r = 0, g = 0, b = 0;
      switch (P) {
        case kPhoto: {
          const int n = int(next() & 15) - 8;
          r = int(128 + 90 * std::sin(fx * 9.1 + fy * 3.3)) + n;
          g = int(128 + 80 * std::sin(fx * 4.7 - fy * 7.9 + 1.0)) + n;
          b = int(128 + 70 * std::cos(fx * 13.0 * fy + 0.5)) + n;
          break;
        }
        case kNoise: {
          const uint32_t v = next();
          r = int(v & 255), g = int((v >> 8) & 255), b = int(next() & 255);
          break;
        }
        case kNarrow: {
          const int n = int(next() % 11) - 5;
          r = int(190 + 30 * fx) + n, g = int(140 + 25 * fy) + n / 2, b = int(110 + 20 * fx * fy) - n;
          break;
        }
        case kSteps: {
          const uint32_t v = next();
          r = int(v % 16) * 17, g = int((v >> 4) % 6) * 51, b = int((v >> 8) % 16) * 17;
          break;
        }
        case kFew: {
          const uint32_t k = (uint32_t(x / 3) * 31u + uint32_t(y / 2) * 17u) % 200u;
          r = int(k * 37 % 256), g = int(k * 91 % 256), b = int(k * 53 % 256);
          break;
        }
        case kGray: {
          r = g = b = int(128 + 100 * std::sin(fx * 5 + fy * 2)) + int(next() % 7) - 3;
          break;
        }
      }
      row[x] = MakeRGB(uint8_t(std::clamp(r, 0, 255)), uint8_t(std::clamp(g, 0, 255)),
                       uint8_t(std::clamp(b, 0, 255)));
    }
  }
}

struct TFnv {
  uint64_t h = 1469598103934665603ull;
  void Add(uint8_t v) { h = (h ^ v) * 1099511628211ull; }
  void Add(const TRGB& c) {
    Add(c.r);
    Add(c.g);
    Add(c.b);
  }
};

// FNV-1a over the result: the pixel format, the palette (when paletted) and every pixel's
// bytes, top row first; for a palette alone, its entries.
uint64_t ResultDigest(const TCase& c) {
  TIEBitmap b;
  Make(b, c.Picture, c.W, c.H);
  TFnv f;
  if (c.Operation == kPalette) {
    std::vector<TRGB> pal;
    auto p = TImagingProc::CreateFromBitmap(&b);
    p->CalcImagePalette(pal, c.Colors);
    for (const TRGB& e : pal) f.Add(e);
    return f.h;
  }
  if (c.Operation == kDither) {
    auto p = TImagingProc::CreateFromBitmap(&b);
    p->ConvertTo(c.Colors, ieDithering);
  } else {
    std::vector<TRGB> pal(size_t(c.Colors), MakeRGB(1, 2, 3));
    QuantizeIEBitmap(&b, c.Colors, pal.data(), nullptr, nullptr);
    for (const TRGB& e : pal) f.Add(e);
  }
  f.Add(uint8_t(b.PixelFormat()));
  if (b.PixelFormat() == ie8p)
    for (int32_t i = 0; i < b.GetPaletteLength(); ++i) f.Add(b.GetPalette(i));
  const size_t n = size_t(b.Width()) * size_t(b.BitCount() / 8);
  for (int32_t y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.ScanLine(y);
    for (size_t i = 0; i < n; ++i) f.Add(row[i]);
  }
  return f.h;
}

// clang-format off
const TCase kCases[] = {
    // Error diffusion: the network (large palettes), box splitting (small ones), the exact
    // table and gray; sizes below 2000 pixels (every pixel sampled), mid-sized, and above
    // the size where the lookups are remembered.
    {kPhoto, 61, 31, kDither, 256, 0x6dd4d817532bf18a},
    {kPhoto, 257, 131, kDither, 256, 0x27a4fb2974d7b419},
    {kPhoto, 640, 480, kDither, 256, 0xf90f62b3d9cf59ec},
    {kPhoto, 640, 480, kDither, 16, 0xd261c2fd3b045213},
    {kPhoto, 257, 131, kDither, 3, 0xcd00416fb7cbb876},
    {kPhoto, 257, 131, kDither, 127, 0x3748b7f9f599f15e},
    {kPhoto, 257, 131, kDither, 128, 0x8a48dd790b85ec5d},
    {kNoise, 97, 89, kDither, 256, 0x16ce651c96f1b30f},
    {kNoise, 700, 400, kDither, 256, 0xed1fda3f737fee33},
    {kNoise, 257, 131, kDither, 16, 0x35f3427276c5b9c6},
    {kNarrow, 300, 200, kDither, 256, 0x9cdca802926d6a90},
    {kNarrow, 601, 467, kDither, 200, 0x8ba74ed2a190e82e},
    {kSteps, 300, 200, kDither, 256, 0xbd6c078c041c9985},
    {kSteps, 640, 480, kDither, 256, 0xf9012c976212af75},
    {kSteps, 300, 200, kDither, 8, 0xe9f18cc488d3a41c},
    {kFew, 300, 200, kDither, 256, 0xcf725bad7e56bc0b},
    {kFew, 640, 480, kDither, 64, 0x45b75e5ed5015be8},
    {kGray, 257, 131, kDither, 256, 0x086d9479117d77bb},
    {kPhoto, 1, 1, kDither, 256, 0x688573d0e5d0debf},
    {kPhoto, 1, 7, kDither, 256, 0xe83fc914ef7e585c},
    {kPhoto, 9, 1, kDither, 256, 0x3bfbe9f707a1967f},
    // In place.
    {kPhoto, 257, 131, kQuantize, 256, 0xe35cdbf45df2c620},
    {kPhoto, 640, 480, kQuantize, 256, 0x6bf3cf54d093788c},
    {kNoise, 700, 400, kQuantize, 256, 0x4371b536deef39b1},
    {kNarrow, 300, 200, kQuantize, 1024, 0xabf81c423fb97f1a},
    {kSteps, 640, 480, kQuantize, 300, 0x4b04b2681b50307f},
    {kPhoto, 257, 131, kQuantize, 16, 0x142bcb6351af1d6e},
    // Palettes alone.
    {kPhoto, 61, 31, kPalette, 256, 0xacc82723c73844b1},
    {kPhoto, 640, 480, kPalette, 256, 0x9383cbed61a6fc3f},
    {kNoise, 257, 131, kPalette, 512, 0xd2fb0a488ee95791},
    {kNarrow, 300, 200, kPalette, 32, 0xe7f799e4f9bfd10b},
    {kSteps, 300, 200, kPalette, 256, 0x9bc59defd232655d},
    {kFew, 300, 200, kPalette, 256, 0xca9c9bc20e76bc43},
};
// clang-format on

const char* kPictureNames[] = {"photo", "noise", "narrow", "steps", "few", "gray"};
const char* kOperationNames[] = {"dither", "quantize", "palette"};

TEST(IEColorReduceDigest, ResultsKeepTheirBytes) {
  TIEImagingGlobalSettings& s = GetIEGlobalSettings();
  const int32_t algorithm = s.ColorReductionAlgorithm, quality = s.ColorReductionQuality;
  s.ColorReductionAlgorithm = -1;
  s.ColorReductionQuality = -1;
  for (const TCase& c : kCases) {
    const std::string name = std::string(kPictureNames[c.Picture]) + " " + std::to_string(c.W) + "x" +
                             std::to_string(c.H) + " " + kOperationNames[c.Operation] + " " +
                             std::to_string(c.Colors);
    SCOPED_TRACE(name);
    const uint64_t got = ResultDigest(c);
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%016llx", static_cast<unsigned long long>(got));
    EXPECT_EQ(got, c.Want) << name << " gives " << hex;
  }
  s.ColorReductionAlgorithm = algorithm;
  s.ColorReductionQuality = quality;
}

}  // namespace

}  // namespace ie_color_reduce_digest_test
