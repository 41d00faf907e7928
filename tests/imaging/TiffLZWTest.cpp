#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/io/IEInit.h"
#include "imaging/io/gif/IEGIFLZW.h"
#include "imaging/io/tiff/IETIFFLZW.h"

namespace tiff_lzw_test {

namespace {

// Packs codes MSB first with the widths a TIFF LZW decoder expects: the i-th code after a
// Clear is read with the width that its table size (258 + i - 1 entries) calls for, one
// code early.
struct CodeWriter {
  std::vector<uint8_t> bytes;
  uint64_t acc = 0;
  int bits = 0;
  int sinceClear = 0;
  void put(int code, int width) {
    acc = acc << width | uint32_t(code);
    bits += width;
    while (bits >= 8) {
      bits -= 8;
      bytes.push_back(uint8_t(acc >> bits));
    }
  }
  int width() const {
    const int next = 258 + std::max(0, sinceClear - 1);
    return next >= 2047 ? 12 : next >= 1023 ? 11 : next >= 511 ? 10 : 9;
  }
  void code(int c) {
    put(c, width());
    ++sinceClear;
    if (c == 256) sinceClear = 0;
  }
  std::vector<uint8_t> done() {
    if (bits) bytes.push_back(uint8_t(acc << (8 - bits)));
    bits = 0;
    return bytes;
  }
};

std::vector<uint8_t> Compress(const std::vector<std::vector<uint8_t>>& rows) {
  TMemoryStream s;
  void* id = nullptr;
  for (const auto& r : rows) TIFFLZWCompress(r.data(), int32_t(r.size()), &s, id);
  TIFFLZWCompress(nullptr, 0, &s, id);
  EXPECT_EQ(id, nullptr);
  const uint8_t* m = static_cast<const uint8_t*>(s.Memory());
  return std::vector<uint8_t>(m, m + s.GetSize());
}

// Decodes rows of the given size until a nil; the strip lies in a block of its own size,
// so that a read past it is caught.
std::vector<std::vector<uint8_t>> Decode(const std::vector<uint8_t>& strip, int32_t lineSize, int maxRows,
                                         int32_t fillOrder = 1) {
  std::vector<std::vector<uint8_t>> rows;
  std::unique_ptr<uint8_t[]> exact(new uint8_t[strip.size() + 1]);
  if (!strip.empty()) std::memcpy(exact.get(), strip.data(), strip.size());
  void* id = nullptr;
  for (int i = 0; i < maxRows; ++i) {
    uint8_t* r = TIFFLZWDecompress(exact.get(), int64_t(strip.size()), lineSize, id, fillOrder);
    if (!r) break;
    rows.emplace_back(r, r + lineSize);
  }
  TIFFLZWDecompress(nullptr, 0, lineSize, id, fillOrder);
  EXPECT_EQ(id, nullptr);
  return rows;
}

void StartUpMarker() {}

uint8_t Rev(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) r = uint8_t(r | ((b >> i) & 1) << (7 - i));
  return r;
}

}  // namespace

TEST(TiffLZW, LiteralStripsAndEarlyChange) {
  // Rows long enough for the width to pass 10, 11 and 12 bits (entries 510, 1022, 2046).
  for (int n : {5, 254, 255, 256, 766, 767, 1790, 1791, 3000}) {
    CodeWriter w;
    w.code(256);
    std::vector<uint8_t> row;
    for (int i = 0; i < n; ++i) {
      row.push_back(uint8_t(i * 7 + i / 256));
      w.code(row.back());
    }
    w.code(257);
    const auto rows = Decode(w.done(), n, 2);
    ASSERT_EQ(rows.size(), 1u) << n;
    EXPECT_EQ(rows[0], row) << n;
  }
}

TEST(TiffLZW, ShortRowsAndBrokenStreams) {
  struct Case {
    const char* name;
    std::vector<int> codes;
    int32_t lineSize;
    size_t rows;
  } cases[] = {
      {"Clear then EOI", {256, 257}, 4, 0},
      {"EOI before the row is whole", {256, 1, 2, 257}, 4, 0},
      {"no EOI: the strip's end ends it", {256, 1, 2, 3, 4, 5, 6}, 3, 2},
      {"no Clear", {1, 2, 258, 257}, 4, 1},
      {"undefined code after Clear", {256, 300, 257}, 1, 0},
      {"code beyond the table", {256, 1, 2, 400, 3}, 3, 0},
  };
  for (const auto& c : cases) {
    CodeWriter w;
    for (int code : c.codes) w.code(code);
    EXPECT_EQ(Decode(w.done(), c.lineSize, 10).size(), c.rows) << c.name;
  }
  // A strip of 5000 literals with no Clear: the table overflows, no row comes out whole
  // past that point and nothing is read outside.
  CodeWriter w;
  for (int i = 0; i < 5000; ++i) w.code(i & 0xFF);
  EXPECT_LT(Decode(w.done(), 100, 100).size(), 45u);
  EXPECT_TRUE(Decode({}, 10, 3).empty());
}

TEST(TiffLZW, RoundTrips) {
  std::mt19937 rng(5);
  struct Case {
    const char* name;
    int rows, width;
    int kind;  // 0 one value, 1 random, 2 gradient
  } cases[] = {
      {"1000 identical bytes", 1, 1000, 0},
      {"random, Clear after 4094 codes", 40, 3000, 1},
      {"gradient over rows", 30, 517, 2},
      {"one-byte rows", 50, 1, 1},
  };
  for (const auto& c : cases) {
    std::vector<std::vector<uint8_t>> rows(size_t(c.rows), std::vector<uint8_t>(size_t(c.width)));
    for (int y = 0; y < c.rows; ++y)
      for (int x = 0; x < c.width; ++x)
        rows[size_t(y)][size_t(x)] = c.kind == 0 ? 0x41 : c.kind == 1 ? uint8_t(rng() % 7 * 37) : uint8_t(x + y);
    const auto strip = Compress(rows);
    if (c.kind == 0) {
      EXPECT_LT(strip.size(), 80u) << c.name;
    }
    EXPECT_EQ(Decode(strip, c.width, c.rows + 1), rows) << c.name;
    // The same strip with every byte's bits reversed, as FillOrder 2.
    auto rev = strip;
    for (auto& b : rev) b = Rev(b);
    EXPECT_EQ(Decode(rev, c.width, c.rows + 1, 2), rows) << c.name;
    // Cut anywhere: whole rows before the cut, then nil, never a read past it.
    for (size_t cut : {strip.size() / 3, strip.size() / 2, strip.size() - 1}) {
      std::vector<uint8_t> part(strip.begin(), strip.begin() + int64_t(cut));
      const auto got = Decode(part, c.width, c.rows + 1);
      ASSERT_LE(got.size(), rows.size());
      for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], rows[i]) << c.name;
    }
  }
}

TEST(TiffLZW, RandomStripsDecodeSafely) {
  std::mt19937 rng(9);
  for (int k = 0; k < 300; ++k) {
    std::vector<uint8_t> s(rng() % 400);
    for (auto& b : s) b = uint8_t(rng());
    if (k % 2 && !s.empty()) s[0] = 0x80;  // starts with Clear
    Decode(s, 1 + int32_t(rng() % 64), 50, 1 + k % 2);
  }
}

TEST(TiffLZW, StartUpInstallsTheCodersOnce) {
  InitializeImageIOUnit();
  TIEImagingGlobalSettings& g = GetIEGlobalSettings();
  EXPECT_EQ(g.DefTIFF_LZWDECOMPFUNC, reinterpret_cast<void*>(&TIFFLZWDecompress));
  EXPECT_EQ(g.DefTIFF_LZWCOMPFUNC, reinterpret_cast<void*>(&TIFFLZWCompress));
  // A program's own coder installed afterwards stays: the start-up runs once.
  void* own = reinterpret_cast<void*>(&StartUpMarker);
  g.DefTIFF_LZWCOMPFUNC = own;
  InitializeImageIOUnit();
  EXPECT_EQ(g.DefTIFF_LZWCOMPFUNC, own);
  // Settings made anew (empty slots) get the coders at the next start.
  g.DefTIFF_LZWCOMPFUNC = nullptr;
  g.DefGIF_LZWDECOMPFUNC = nullptr;
  InitializeImageIOUnit();
  EXPECT_EQ(g.DefTIFF_LZWCOMPFUNC, reinterpret_cast<void*>(&TIFFLZWCompress));
  EXPECT_EQ(g.DefGIF_LZWDECOMPFUNC, reinterpret_cast<void*>(&GIFLZWDecompress));
}

}  // namespace tiff_lzw_test
