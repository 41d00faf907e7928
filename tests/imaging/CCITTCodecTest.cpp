#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imaging/io/tiff/IECCITT.h"

namespace ccitt_codec_test {

namespace {

std::string Bits(const TMemoryStream& s, size_t n) {
  std::string out;
  const uint8_t* m = static_cast<const uint8_t*>(s.Memory());
  for (size_t i = 0; i < n && i / 8 < size_t(const_cast<TMemoryStream&>(s).GetSize()); ++i)
    out += char('0' + ((m[i / 8] >> (7 - i % 8)) & 1));
  return out;
}

std::vector<uint8_t> FromBits(const std::string& bits) {
  std::vector<uint8_t> v((bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i] == '1') v[i / 8] = uint8_t(v[i / 8] | 0x80 >> (i % 8));
  return v;
}

enum Kind { kMH, kG3_1D, kG3_2D, kG4 };

// Encoder rows (set bit black) to a strip.
std::vector<uint8_t> Encode(Kind k, const std::vector<std::vector<uint8_t>>& rows, int32_t width, int32_t fillOrder) {
  TMemoryStream s;
  std::atomic<bool> aborting{false};
  TCCITTEncoderState st;
  for (const auto& r : rows) {
    switch (k) {
      case kMH: EncodeMHRow(r.data(), width, s, fillOrder, aborting); break;
      case kG3_1D: EncodeG3Row1D(r.data(), width, s, fillOrder, aborting, st); break;
      case kG3_2D: EncodeG3Row2D(r.data(), width, s, fillOrder, aborting, st); break;
      case kG4: EncodeG4Row(r.data(), width, s, fillOrder, aborting, st); break;
    }
  }
  switch (k) {
    case kMH: break;
    case kG3_1D: EncodeG3Row1D(nullptr, 0, s, fillOrder, aborting, st); break;
    case kG3_2D: EncodeG3Row2D(nullptr, 0, s, fillOrder, aborting, st); break;
    case kG4: EncodeG4Row(nullptr, 0, s, fillOrder, aborting, st); break;
  }
  EXPECT_FALSE(aborting.load());
  const uint8_t* m = static_cast<const uint8_t*>(s.Memory());
  return std::vector<uint8_t>(m, m + s.GetSize());
}

// Strip to decoder rows (set bit white), each decoded into a block of exactly its size.
std::vector<std::vector<uint8_t>> Decode(Kind k, const std::vector<uint8_t>& strip, int32_t width, int32_t rows,
                                         int32_t fillOrder, bool eolFill = false) {
  const size_t rowBytes = size_t(width + 7) / 8;
  std::vector<std::vector<uint8_t>> out;
  std::unique_ptr<uint8_t[]> src(new uint8_t[strip.size() + 1]);
  if (!strip.empty()) std::memcpy(src.get(), strip.data(), strip.size());
  std::vector<uint8_t> ref(rowBytes, 0xFF);
  int64_t pos = 0;
  int32_t off = 0;
  for (int32_t y = 0; y < rows; ++y) {
    std::unique_ptr<uint8_t[]> row(new uint8_t[rowBytes]);
    switch (k) {
      case kMH:
        off += DecodeMHRow(row.get(), src.get() + off, int32_t(strip.size()) - off, fillOrder, width);
        break;
      case kG3_1D: pos = DecodeG3Row1D(row.get(), src.get(), int32_t(strip.size()), fillOrder, pos, width); break;
      case kG3_2D:
      case kG4:
        pos = DecodeG3G4Row2D(row.get(), src.get(), int32_t(strip.size()), eolFill, fillOrder, pos, ref.data(), width);
        break;
    }
    out.emplace_back(row.get(), row.get() + rowBytes);
  }
  return out;
}

// Decoder rows back to the encoder's convention with the bits past the width cleared.
std::vector<std::vector<uint8_t>> Inverted(std::vector<std::vector<uint8_t>> rows, int32_t width) {
  for (auto& r : rows) {
    for (auto& b : r) b = uint8_t(~b);
    if (width & 7) r.back() &= uint8_t(0xFF00 >> (width & 7));
  }
  return rows;
}

std::vector<std::vector<uint8_t>> RandomRows(std::mt19937& rng, int32_t width, int32_t n, int density) {
  std::vector<std::vector<uint8_t>> rows(size_t(n), std::vector<uint8_t>(size_t(width + 7) / 8));
  for (int32_t y = 0; y < n; ++y) {
    bool black = false;
    for (int32_t x = 0; x < width; ++x) {
      if (int(rng() % 1000) < density) black = !black;
      if (y > 0 && rng() % 4) black = (rows[size_t(y - 1)][size_t(x / 8)] >> (7 - x % 8)) & 1;
      if (black) rows[size_t(y)][size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
    }
  }
  return rows;
}

}  // namespace

TEST(CCITTCodec, RunCodes) {
  struct Case {
    int32_t width;
    std::string bits;
  } cases[] = {
      // white make-up 1728, terminating 0, padded to a byte
      {1728, "010011011" "00110101" "0000000"},
      // 5000 white: make-up 2560, make-up 2432, terminating 8
      {5000, "000000011111" "000000011101" "10011" "000"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> row(size_t(c.width + 7) / 8, 0);
    TMemoryStream s;
    std::atomic<bool> aborting{false};
    EncodeMHRow(row.data(), c.width, s, 1, aborting);
    EXPECT_EQ(Bits(s, c.bits.size() + 8), c.bits) << c.width;
  }
  // A G3 one-dimensional row starts with an EOL; an MH row does not.
  std::vector<uint8_t> row(2, 0);
  TMemoryStream s;
  std::atomic<bool> aborting{false};
  TCCITTEncoderState st;
  EncodeG3Row1D(row.data(), 16, s, 1, aborting, st);
  EncodeG3Row1D(row.data(), 16, s, 1, aborting, st);
  EncodeG3Row1D(nullptr, 0, s, 1, aborting, st);
  // EOL, white 16 (101010): twice, padded
  EXPECT_EQ(Bits(s, 40), "000000000001" "101010" "000000000001" "101010" "0000");
}

TEST(CCITTCodec, DecoderEdgeCases) {
  struct Case {
    const char* name;
    Kind kind;
    std::string bits;
    int32_t width;
    std::vector<uint8_t> row;  // decoder convention: set bit white
  } cases[] = {
      {"two EOLs: the second ends the row", kG3_1D, "000000000001" "000000000001" "0111" "11", 8, {0xFF}},
      {"data ends in a black run", kG3_1D, "0111", 12, {0xC0, 0x00}},                   // w2, then black
      {"data ends in a white run", kG3_1D, "1000" "10" "0111" "11", 12, {0xE3, 0x30}},  // w3 b3 w2 b2
      {"leading EOL", kG3_1D, "000000000001" "1000" "10" "0111", 9, {0xE3, 0x00}},
      // VL1 then VR3 from b1 = 8: the black span is clipped to the row.
      {"vertical codes clipped", kG4, "010" "0000011", 8, {0xFE}},
      {"pass code clipped", kG4, "010" "0001", 8, {0xFE}},
      {"2D data ending mid-row stays white", kG4, "001" "0111" "11", 16, {0xCF, 0xFF}},
      {"tag bit 1: a one-dimensional row", kG3_2D, "000000000001" "1" "0111" "11" "1011", 12, {0xCF, 0x00}},
      {"the same row in one dimension", kG3_1D, "0111" "11" "1011", 12, {0xCF, 0x00}},
  };
  for (const auto& c : cases) {
    const auto rows = Decode(c.kind, FromBits(c.bits), c.width, 1, 1);
    std::vector<uint8_t> got = rows[0];
    if (c.width & 7) got.back() |= uint8_t(0xFF >> (c.width & 7));  // bits past the width
    std::vector<uint8_t> want = c.row;
    if (c.width & 7) want.back() |= uint8_t(0xFF >> (c.width & 7));
    EXPECT_EQ(got, want) << c.name;
  }
}

// Rows after the first take the row before as their reference; the last row is checked.
// Damaged codes are drawn run by run as they come, including what a list of the row's
// colour changes could not show.
TEST(CCITTCodec, DamagedRowsDrawAsCoded) {
  // Row 1: white 4, black 4 (horizontal), white 2, black 2 (horizontal), V0 to the end.
  const std::string first = "001" "1011" "011" "001" "0111" "11" "1";
  struct Case {
    const char* name;
    std::string bits;  // the rows after the first
    std::vector<uint8_t> last;
  } cases[] = {
      {"undamaged: the row repeats", "1" "1" "1" "1" "1", {0xF0, 0xCF}},
      // V0 to black at 4; pass to 10, drawn black; VL3 from b1 = 12 back to 9, left of a0;
      // V0 to black at 10, V0 to white at 12, V0 to the end: pixel 9 stays drawn black.
      {"vertical code left of a pass", "1" "0001" "0000010" "1" "1" "1", {0xF0, 0x0F}},
      // V0 to black at 4, then an EOL inside the row: the rest of the row is black.
      {"EOL inside a row", "1" "000000000001" "1" "1" "1" "1", {0xF0, 0x00}},
      // V0 to black at 4, then horizontal from there: black 0, white 3; the colour changes
      // twice at 4. Then black up to 8 and the reference's 10-12.
      {"run of length 0", "1" "001" "0000110111" "1000" "1" "1" "1" "1", {0xFE, 0xCF}},
  };
  for (const auto& c : cases) {
    const auto rows = Decode(kG4, FromBits(first + c.bits), 16, 2, 1);
    EXPECT_EQ(rows[0], (std::vector<uint8_t>{0xF0, 0xCF})) << c.name;
    EXPECT_EQ(rows[1], c.last) << c.name;
  }
}

// A decoder keeps what it learnt of the row it decoded last for the next one; a reference
// row that the caller changed in between must be read as handed in.
TEST(CCITTCodec, ReferenceRowIsReadAsHandedIn) {
  const auto first = FromBits("001" "1011" "011" "001" "0111" "11" "1" "0");
  const auto row = FromBits("111111" "00");  // V0 six times: a copy of the reference
  std::vector<uint8_t> ref(2, 0xFF), out(2);
  DecodeG3G4Row2D(out.data(), first.data(), int32_t(first.size()), false, 1, 0, ref.data(), 16);
  EXPECT_EQ(ref, (std::vector<uint8_t>{0xF0, 0xCF}));
  for (const std::vector<uint8_t>& handed :
       {std::vector<uint8_t>{0xFF, 0x0F}, std::vector<uint8_t>{0xF0, 0xCE}, std::vector<uint8_t>{0xF0, 0xCF}}) {
    ref = handed;
    DecodeG3G4Row2D(out.data(), row.data(), int32_t(row.size()), false, 1, 0, ref.data(), 16);
    EXPECT_EQ(out, handed);
  }
}

TEST(CCITTCodec, RoundTripsAtEveryWidth) {
  std::mt19937 rng(3);
  for (int32_t width : {1, 2, 3, 5, 7, 8, 9, 63, 64, 65, 128, 511, 1023, 1728, 2047, 5000, 65535})
    for (Kind k : {kMH, kG3_1D, kG3_2D, kG4})
      for (int32_t fillOrder : {1, 2}) {
        const int32_t n = width > 5000 ? 3 : 12;
        const auto rows = RandomRows(rng, width, n, width < 10 ? 400 : 30);
        const auto strip = Encode(k, rows, width, fillOrder);
        EXPECT_EQ(Inverted(Decode(k, strip, width, n, fillOrder), width), rows)
            << "width " << width << " kind " << k << " fill " << fillOrder;
        if (fillOrder == 1) {
          // FillOrder 2 of the bit-reversed strip decodes the same.
          auto rev = strip;
          for (auto& b : rev) {
            uint8_t r = 0;
            for (int i = 0; i < 8; ++i) r = uint8_t(r | ((b >> i) & 1) << (7 - i));
            b = r;
          }
          EXPECT_EQ(Inverted(Decode(k, rev, width, n, 2), width), rows) << width << " kind " << k;
        }
      }
}

TEST(CCITTCodec, RandomBitsDecodeSafely) {
  std::mt19937 rng(21);
  for (int t = 0; t < 400; ++t) {
    std::vector<uint8_t> strip(rng() % 300);
    for (auto& b : strip) b = uint8_t(t % 3 == 0 ? (rng() % 4 ? 0 : rng()) : rng());
    const int32_t width = t % 5 == 0 ? 65535 : 1 + int32_t(rng() % 70);
    for (Kind k : {kMH, kG3_1D, kG3_2D, kG4}) Decode(k, strip, width, 4, 1 + t % 2, t % 2 == 0);
  }
  // A run of 2^31 pixels and more: make-up codes of 2560 over and over, clipped.
  std::string bits;
  for (int i = 0; i < 900000; ++i) bits += "000000011111";
  const auto rows = Decode(kG3_1D, FromBits(bits), 9, 1, 1);
  EXPECT_EQ(rows[0][0], 0xFF);
}

}  // namespace ccitt_codec_test
