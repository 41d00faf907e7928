// The vector forms against the portable reference: every alpha pair with a set of
// colours for the single-pixel forms, every weight or master alpha, odd lengths and
// unaligned starts for the lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "raster/Raster32.Blend.h"
#include "tests/raster/BlendTestSupport.h"

namespace blend_simd_test {

using blendtest::CallOne;
using blendtest::Families;
using blendtest::FamilyRuns;
using blendtest::FindImpl;

namespace {

constexpr TColor32 kPalette[] = {0x000000, 0xFFFFFF, 0x123456, 0xFEDCBA, 0x808080, 0x7F7F7F,
                                 0xFF0000, 0x00FF00, 0x0000FF, 0x01FE02, 0xFD03FC, 0x404040,
                                 0xC0C0C0, 0x3A7F01, 0x99CC66, 0x010101};
constexpr size_t kPaletteSize = sizeof(kPalette) / sizeof(kPalette[0]);

// Colour pairs for alphas (i, j): first a version whose channels run over every pair of
// values too, then pairs from the palette.
template <class Fn>
void ForAllAlphaPairs(Fn fn) {
  for (uint32_t i = 0; i < 256; ++i)
    for (uint32_t j = 0; j < 256; ++j) {
      fn((i << 24) | (j << 16) | ((255 - i) << 8) | (i ^ j), (j << 24) | (i << 16) | ((255 - j) << 8) | ((i * 7 + j) & 255));
      for (size_t k = 0; k < kPaletteSize; k += 3)
        fn((i << 24) | kPalette[k], (j << 24) | kPalette[(k * 5 + i + j) % kPaletteSize]);
    }
}

struct TSingleCase {
  uint32_t FID;
  bool Weighted;  // takes a third argument
};

const TSingleCase kSingles[] = {
    {BlendFID::BlendValue, false},      {BlendFID::BlendInPlace, false},     {BlendFID::MergeValue, false},
    {BlendFID::MergeInPlace, false},    {BlendFID::ChannelMax, false},       {BlendFID::ChannelMin, false},
    {BlendFID::ChannelAverage, false},  {BlendFID::ChannelAdd, false},       {BlendFID::ChannelSubtract, false},
    {BlendFID::ChannelDivide, false},   {BlendFID::ChannelModulate, false},  {BlendFID::ChannelDifference, false},
    {BlendFID::ChannelExclusion, false}, {BlendFID::BlendValueEx, true},     {BlendFID::BlendMemEx, true},
    {BlendFID::MergeValueEx, true},     {BlendFID::MergeInPlaceEx, true},    {BlendFID::CombineValue, true},
    {BlendFID::CombineInPlace, true},   {BlendFID::ChannelScale, true},      {BlendFID::LightenValue, true},
    {BlendFID::BlendValueRGB, true},    {BlendFID::BlendInPlaceRGB, true},   {BlendFID::BlendRun, false},
};

// The third argument's range for a weighted operation.
std::vector<int32_t> ArgumentsOf(uint32_t fid) {
  std::vector<int32_t> v;
  if (fid == BlendFID::LightenValue) {
    for (int32_t a = -300; a <= 300; ++a) v.push_back(a);
  } else if (fid == BlendFID::BlendValueRGB || fid == BlendFID::BlendInPlaceRGB) {
    for (uint32_t w = 0; w < 256; ++w) v.push_back(static_cast<int32_t>(w * 0x01000000u | (255 - w) << 16 | ((w * 3) & 255) << 8 | (w ^ 0x5A)));
  } else {
    for (int32_t w = 0; w < 256; ++w) v.push_back(w);
    if (fid == BlendFID::ChannelScale) v.insert(v.end(), {-1, -256, 256, 300, 0x7FFFFFFF});
  }
  return v;
}

TEST(BlendSimdEquivalence, SinglePixelFormsOverAllAlphaPairs) {
  for (const auto& f : Families()) {
    if (f.Features.Empty() || !FamilyRuns(f)) continue;
    for (const auto& c : kSingles) {
      const PCodePointer simd = FindImpl(c.FID, f.Features);
      if (!simd) continue;
      const PCodePointer ref = FindImpl(c.FID, {});
      ASSERT_NE(ref, nullptr);
      int failures = 0;
      if (!c.Weighted) {
        ForAllAlphaPairs([&](TColor32 a, TColor32 b) {
          if (failures < 5 && CallOne(c.FID, simd, a, b, 0) != CallOne(c.FID, ref, a, b, 0)) {
            ++failures;
            ADD_FAILURE() << f.Name << " op " << c.FID << std::hex << " a=" << a << " b=" << b;
          }
        });
      } else {
        // Every source alpha with every argument, over a spread of backgrounds.
        for (int32_t x : ArgumentsOf(c.FID))
          for (uint32_t i = 0; i < 256; ++i)
            for (uint32_t k = 0; k < 4; ++k) {
              const TColor32 a = (i << 24) | (kPalette[(i + k) % kPaletteSize] ^ (i * 0x010203u & 0xFFFFFF));
              const TColor32 b = ((i * 37 + k * 64) & 255) << 24 | kPalette[(i * 3 + k * 5) % kPaletteSize];
              if (failures < 5 && CallOne(c.FID, simd, a, b, x) != CallOne(c.FID, ref, a, b, x)) {
                ++failures;
                ADD_FAILURE() << f.Name << " op " << c.FID << std::hex << " a=" << a << " b=" << b << " x=" << x;
              }
            }
      }
    }
  }
}

// ---- Lines.

struct TLineRows {
  std::vector<TColor32> Src, Dst;
};

// 65536 pixels whose (source, destination) alphas run over every pair.
TLineRows AllAlphaPairRows() {
  TLineRows r;
  r.Src.resize(65536 + 16);
  r.Dst.resize(65536 + 16);
  for (uint32_t k = 0; k < r.Src.size(); ++k) {
    const uint32_t i = (k >> 8) & 255, j = k & 255;
    r.Src[k] = (i << 24) | (kPalette[(k * 7) % kPaletteSize] ^ ((k >> 4) & 0x0F0F0F));
    r.Dst[k] = (j << 24) | (kPalette[(k * 11 + (k >> 8)) % kPaletteSize] ^ ((k >> 3) & 0x1F001F));
  }
  return r;
}

// Alphas chosen so that many groups of four are wholly transparent and others mixed.
TLineRows GroupyRows(uint32_t seed) {
  std::mt19937 rng(seed);
  TLineRows r;
  r.Src.resize(4096 + 16);
  r.Dst.resize(4096 + 16);
  const uint32_t alphas[] = {0, 0, 0, 0, 0, 255, 128, 1};
  for (size_t k = 0; k < r.Src.size(); ++k) {
    const uint32_t pick = (k / 4) % 3 == 0 ? 0 : alphas[rng() % 8];
    r.Src[k] = (pick << 24) | (rng() & 0xFFFFFF);
    r.Dst[k] = ((rng() % 5 == 0 ? 0 : rng() & 255) << 24) | (rng() & 0xFFFFFF);
  }
  return r;
}

enum class TLineKind { Plain, Weighted };

struct TLineCase {
  uint32_t FID;
  TLineKind Kind;
};

const TLineCase kLines[] = {{BlendFID::BlendLine, TLineKind::Plain},
                            {BlendFID::MergeRow, TLineKind::Plain},
                            {BlendFID::BlendLineEx, TLineKind::Weighted},
                            {BlendFID::MergeRowEx, TLineKind::Weighted},
                            {BlendFID::CombineRow, TLineKind::Weighted}};

void RunLine(uint32_t fid, TLineKind kind, PCodePointer p, const TColor32* src, TColor32* dst, int32_t n, TColor32 w) {
  if (kind == TLineKind::Plain)
    reinterpret_cast<TBlendLine>(p)(src, dst, n);
  else if (fid == BlendFID::CombineRow)
    reinterpret_cast<TCombineLine>(p)(src, dst, n, w);
  else
    reinterpret_cast<TBlendLineEx>(p)(src, dst, n, w);
}

// The portable form's result on a copy of a window of the destination row: the source from
// srcStart and the destination from dstStart, n pixels, with a margin on both sides. It is
// made once and every vector family is compared with it. The windows' buffers are reused
// from one comparison to the next: under the address sanitizer every fresh buffer of this
// size is a mapping of its own, faulted in page by page and unmapped again, which took most
// of these tests' time.
struct TLineWindow {
  size_t Pad = 0;  // pixels of margin before the line
  std::vector<TColor32> Orig, Ref, Out;
};

void ReferenceLine(TLineWindow& win, const TLineCase& c, PCodePointer ref, const TLineRows& rows, size_t srcStart,
                   size_t dstStart, int32_t n, TColor32 w) {
  win.Pad = std::min<size_t>(8, dstStart);
  const size_t first = dstStart - win.Pad;
  const size_t end = std::min(rows.Dst.size(), dstStart + static_cast<size_t>(n) + 8);
  win.Orig.assign(rows.Dst.begin() + static_cast<ptrdiff_t>(first), rows.Dst.begin() + static_cast<ptrdiff_t>(end));
  win.Ref.assign(win.Orig.begin(), win.Orig.end());
  RunLine(c.FID, c.Kind, ref, rows.Src.data() + srcStart, win.Ref.data() + win.Pad, n, w);
}

// Runs the vector form on a copy of the same window; it must give the reference's pixels,
// and the pixels around the line must stay as they were.
void CompareLine(const TLineCase& c, PCodePointer simd, TLineWindow& win, const TLineRows& rows,
                 size_t srcStart, size_t dstStart, int32_t n, TColor32 w, const char* family) {
  std::vector<TColor32>& a = win.Out;
  a.assign(win.Orig.begin(), win.Orig.end());
  RunLine(c.FID, c.Kind, simd, rows.Src.data() + srcStart, a.data() + win.Pad, n, w);
  const std::vector<TColor32>& b = win.Ref;
  if (a != b) {
    size_t k = 0;
    while (a[k] == b[k]) ++k;
    ADD_FAILURE() << family << " op " << c.FID << " w=" << w << " starts " << srcStart << "/" << dstStart << " n=" << n
                  << " first difference at " << k << std::hex << ": " << a[k] << " vs " << b[k];
  }
  for (size_t k = 0; k < win.Pad; ++k) ASSERT_EQ(a[k], win.Orig[k]);
  for (size_t k = win.Pad + static_cast<size_t>(n); k < a.size(); ++k) ASSERT_EQ(a[k], win.Orig[k]);
}

struct TVectorForm {
  const char* Family;
  PCodePointer Proc;
};

// The vector forms of one line operation in the families this processor runs.
std::vector<TVectorForm> VectorFormsOf(uint32_t fid) {
  std::vector<TVectorForm> forms;
  for (const auto& f : Families()) {
    if (f.Features.Empty() || !FamilyRuns(f)) continue;
    if (const PCodePointer simd = FindImpl(fid, f.Features)) forms.push_back({f.Name, simd});
  }
  return forms;
}

// Every vector form of c against the portable one on the same window.
void CompareForms(const TLineCase& c, const std::vector<TVectorForm>& forms, PCodePointer ref, const TLineRows& rows,
                  size_t srcStart, size_t dstStart, int32_t n, TColor32 w) {
  static TLineWindow win;
  ReferenceLine(win, c, ref, rows, srcStart, dstStart, n, w);
  for (const TVectorForm& v : forms) CompareLine(c, v.Proc, win, rows, srcStart, dstStart, n, w, v.Family);
}

TEST(BlendSimdEquivalence, LinesOverAllAlphaPairsAndWeights) {
  const TLineRows rows = AllAlphaPairRows();
  for (const auto& c : kLines) {
    const std::vector<TVectorForm> forms = VectorFormsOf(c.FID);
    if (forms.empty()) continue;
    const PCodePointer ref = FindImpl(c.FID, {});
    ASSERT_NE(ref, nullptr);
    if (c.Kind == TLineKind::Plain) {
      CompareForms(c, forms, ref, rows, 0, 0, 65536, 0);
    } else {
      for (TColor32 w = 0; w < 256; ++w) CompareForms(c, forms, ref, rows, 0, 0, 65536, w);
      CompareForms(c, forms, ref, rows, 0, 0, 4096, 0x1234580);  // only the low byte counts
    }
  }
}

TEST(BlendSimdEquivalence, LinesAtOddLengthsAndUnalignedStarts) {
  struct TRowSet {
    TLineRows Rows;
    std::vector<size_t> Bases;
  };
  // The alpha-pair rows are entered at low, middle and high source alphas.
  const TRowSet sets[] = {{AllAlphaPairRows(), {0, 32768 + 5, 60000}}, {GroupyRows(1), {0}}, {GroupyRows(2), {1}}};
  for (const auto& set : sets) {
    for (const auto& c : kLines) {
      const std::vector<TVectorForm> forms = VectorFormsOf(c.FID);
      if (forms.empty()) continue;
      const PCodePointer ref = FindImpl(c.FID, {});
      ASSERT_NE(ref, nullptr);
      for (size_t base : set.Bases)
        for (size_t so = 0; so < 8; ++so)
          for (size_t doff = 0; doff < 8; ++doff)
            // Lengths around the vector widths, and a long odd one.
            for (int32_t n : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 4001})
              for (TColor32 w : {0u, 1u, 128u, 254u, 255u}) {
                if (c.Kind == TLineKind::Plain && w != 0) continue;
                CompareForms(c, forms, ref, set.Rows, base + so, base + doff, n, w);
              }
    }
  }
}

TEST(BlendSimdEquivalence, BlendRunOverLengthsAndStarts) {
  std::vector<TColor32> base(300);
  for (size_t k = 0; k < base.size(); ++k) base[k] = 0x9E3779B9u * static_cast<uint32_t>(k + 1);
  for (const auto& f : Families()) {
    if (f.Features.Empty() || !FamilyRuns(f)) continue;
    auto simd = reinterpret_cast<TBlendRun>(FindImpl(BlendFID::BlendRun, f.Features));
    auto ref = reinterpret_cast<TBlendRun>(FindImpl(BlendFID::BlendRun, {}));
    if (!simd) continue;
    for (uint32_t fa = 0; fa < 256; ++fa)
      for (size_t off : {0, 1, 3})
        for (int32_t n : {0, 1, 3, 4, 7, 8, 9, 17, 255}) {
          const TColor32 F = (fa << 24) | kPalette[fa % kPaletteSize];
          std::vector<TColor32> a = base, b = base;
          simd(F, a.data() + off, n);
          ref(F, b.data() + off, n);
          ASSERT_EQ(a, b) << f.Name << " fa=" << fa << " off=" << off << " n=" << n;
        }
  }
}

}  // namespace

}  // namespace blend_simd_test
