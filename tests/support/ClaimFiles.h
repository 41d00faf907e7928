// Small files whose headers claim huge pictures, made by program for the tests of the fill
// checks: fax TIFF pages (Modified Huffman, Group 3 one- and two-dimensional, Group 4),
// arithmetic-coded JPEG frames (sequential and progressive) and GIF frames placed far off
// their logical screen, with data that is garbage, cut, or the legal coding of a blank page;
// fax and other pages in strips that share one copy of their data.
#pragma once

#include <cstdint>
#include <string>

namespace claimfiles {

inline std::string Le16(uint32_t v) { return {char(v & 0xFF), char(v >> 8 & 0xFF)}; }
inline std::string Le32(uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }
inline std::string Be16(uint32_t v) { return {char(v >> 8 & 0xFF), char(v & 0xFF)}; }

// N bytes of deterministic noise (a linear congruential sequence from Seed).
inline std::string Garbage(size_t N, uint32_t Seed = 12345) {
  std::string s(N, '\0');
  uint32_t x = Seed;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 16);
  }
  return s;
}

// A little-endian TIFF of one bilevel W x H strip (WhiteIsZero) holding Data, compressed
// with Compression (2, 3 or 4); T4Options is written for compression 3.
inline std::string FaxTiff(int Compression, uint32_t T4Options, uint32_t W, uint32_t H, const std::string& Data) {
  const std::string data = Data.size() % 2 ? Data + '\0' : Data;
  struct Tag {
    uint16_t tag, type;
    uint32_t value;
  };
  Tag tags[] = {{256, 4, W},         {257, 4, H}, {258, 3, 1},         {259, 3, uint32_t(Compression)},
                {262, 3, 0},         {273, 4, 8}, {277, 3, 1},         {278, 4, H},
                {279, 4, uint32_t(Data.size())}, {292, 4, T4Options}};
  const int count = Compression == 3 ? 10 : 9;
  std::string s = "II*" + std::string(1, '\0') + Le32(uint32_t(8 + data.size())) + data + Le16(uint32_t(count));
  for (int i = 0; i < count; ++i) {
    const Tag& t = tags[i];
    s += Le16(t.tag) + Le16(t.type) + Le32(1) + (t.type == 3 ? Le16(t.value) + Le16(0) : Le32(t.value));
  }
  return s + Le32(0);
}

// The same page in Count strips of RowsPerStrip rows, each strip Data (the last one too):
// stored once with every strip pointing at it when Shared, else once for each strip.
inline std::string FaxTiffStrips(int Compression, uint32_t T4Options, uint32_t W, uint32_t H, uint32_t RowsPerStrip,
                                 uint32_t Count, const std::string& Data, bool Shared) {
  const std::string one = Data.size() % 2 ? Data + '\0' : Data;
  const uint32_t copies = Shared ? 1 : Count;
  std::string data;
  for (uint32_t i = 0; i < copies; ++i) data += one;
  const uint32_t offsetsAt = uint32_t(8 + data.size()), countsAt = offsetsAt + 4 * Count;
  std::string arrays;
  for (uint32_t i = 0; i < Count; ++i) arrays += Le32(uint32_t(8 + (Shared ? 0 : i * one.size())));
  for (uint32_t i = 0; i < Count; ++i) arrays += Le32(uint32_t(Data.size()));
  struct Tag {
    uint16_t tag, type;
    uint32_t count, value;
  };
  const Tag tags[] = {{256, 4, 1, W},        {257, 4, 1, H},          {258, 3, 1, 1},
                      {259, 3, 1, uint32_t(Compression)}, {262, 3, 1, 0}, {273, 4, Count, Count == 1 ? 8u : offsetsAt},
                      {277, 3, 1, 1},        {278, 4, 1, RowsPerStrip}, {279, 4, Count, Count == 1 ? uint32_t(Data.size()) : countsAt},
                      {292, 4, 1, T4Options}};
  const int n = Compression == 3 ? 10 : 9;
  std::string s = "II*" + std::string(1, '\0') + Le32(uint32_t(countsAt + 4 * Count)) + data + arrays + Le16(uint32_t(n));
  for (int i = 0; i < n; ++i) {
    const Tag& t = tags[i];
    s += Le16(t.tag) + Le16(t.type) + Le32(t.count) + (t.type == 3 ? Le16(t.value) + Le16(0) : Le32(t.value));
  }
  return s + Le32(0);
}

// A little-endian TIFF of a W x H page of Samples samples of 8 bits (gray or RGB) in Count
// strips of RowsPerStrip rows that all point at one copy of Data, compressed with
// Compression (1, 5, 8 or 32773): how a page of repeated strips, a blank page, keeps its
// data once.
inline std::string SharedStripsTiff(uint32_t W, uint32_t H, uint32_t Samples, int Compression, uint32_t RowsPerStrip,
                                    uint32_t Count, const std::string& Data) {
  const std::string data = Data.size() % 2 ? Data + '\0' : Data;
  const uint32_t offsetsAt = uint32_t(8 + data.size()), countsAt = offsetsAt + 4 * Count, bitsAt = countsAt + 4 * Count;
  std::string arrays;
  for (uint32_t i = 0; i < Count; ++i) arrays += Le32(8);
  for (uint32_t i = 0; i < Count; ++i) arrays += Le32(uint32_t(Data.size()));
  arrays += Le16(8) + Le16(8) + Le16(8) + Le16(8);
  struct Tag {
    uint16_t tag, type;
    uint32_t count, value;
  };
  const Tag tags[] = {{256, 4, 1, W},
                      {257, 4, 1, H},
                      {258, 3, Samples, Samples == 1 ? 8u : bitsAt},
                      {259, 3, 1, uint32_t(Compression)},
                      {262, 3, 1, Samples == 1 ? 1u : 2u},
                      {273, 4, Count, Count == 1 ? 8u : offsetsAt},
                      {277, 3, 1, Samples},
                      {278, 4, 1, RowsPerStrip},
                      {279, 4, Count, Count == 1 ? uint32_t(Data.size()) : countsAt}};
  std::string s = "II*" + std::string(1, '\0') + Le32(bitsAt + 8) + data + arrays + Le16(9);
  for (const Tag& t : tags)
    s += Le16(t.tag) + Le16(t.type) + Le32(t.count) + (t.type == 3 && t.count == 1 ? Le16(t.value) + Le16(0) : Le32(t.value));
  return s + Le32(0);
}

// Group 4 (or Group 3 two-dimensional without EOLs) data of Rows blank rows: one V0 code,
// a single 1 bit, per row.
inline std::string BlankTwoDRows(uint32_t Rows) {
  std::string s(size_t(Rows / 8), '\xFF');
  if (Rows % 8) s += char(0xFF << (8 - Rows % 8));
  return s;
}

// TIFF LZW data of a Clear, Zeros codes of the byte 0 at 9 bits each (a string table that
// never grows past its first entries) and End: the least a strip of Zeros bytes can take.
inline std::string LzwZeros(int Zeros) {
  std::string lzw;
  uint64_t acc = 0;
  int bits = 0;
  auto put = [&](uint32_t code) {
    acc = acc << 9 | code;
    bits += 9;
    while (bits >= 8) lzw += char(acc >> (bits -= 8));
  };
  put(256);
  for (int i = 0; i < Zeros; ++i) put(0);
  put(257);
  if (bits) lzw += char(acc << (8 - bits));
  return lzw;
}

// PackBits runs of 128 zero bytes, Runs of them.
inline std::string PackBitsZeroRuns(int Runs) {
  std::string runs;
  for (int i = 0; i < Runs; ++i) runs += std::string("\x81\x00", 2);
  return runs;
}

// A grey W x H JPEG frame, arithmetic-coded (SOF9, or SOF10 when Progressive), with the
// default conditioning tables and Data as the first scan's coded data (the whole of a
// sequential scan; the first DC scan of a progressive one), ended by EOI when Eoi.
inline std::string ArithJpeg(uint32_t W, uint32_t H, bool Progressive, const std::string& Data, bool Eoi) {
  std::string s = "\xFF\xD8";
  s += std::string("\xFF\xDB", 2) + Be16(67) + '\0' + std::string(64, '\x08');
  s += std::string("\xFF", 1) + char(Progressive ? 0xCA : 0xC9) + Be16(11) + '\x08' + Be16(H) + Be16(W) + '\x01' +
       std::string("\x01\x11\x00", 3);
  s += std::string("\xFF\xDA", 2) + Be16(8) + '\x01' + std::string("\x01\x00", 2) +
       (Progressive ? std::string("\x00\x00\x00", 3) : std::string("\x00\x3F\x00", 3));
  s += Data;
  if (Eoi) s += "\xFF\xD9";
  return s;
}

// A GIF89a of a ScreenW x ScreenH logical screen with a 256-entry colour table and one
// FrameW x FrameH frame at (X, Y), every pixel of colour 1 (a literal code per pixel, the
// table cleared before it can grow past 9-bit codes).
inline std::string GifFrameAt(uint32_t ScreenW, uint32_t ScreenH, uint32_t X, uint32_t Y, uint32_t FrameW = 1,
                              uint32_t FrameH = 1) {
  std::string g = "GIF89a" + Le16(ScreenW) + Le16(ScreenH) + std::string("\xF7\x00\x00", 3);
  for (int i = 0; i < 256; ++i) g += std::string{char(i), char(255 - i), char(i * 7)};
  g += "," + Le16(X) + Le16(Y) + Le16(FrameW) + Le16(FrameH) + '\0' + '\x08';
  std::string codes;
  uint64_t acc = 0;
  int bits = 0;
  auto put = [&](uint32_t code) {
    acc |= uint64_t(code) << bits;
    bits += 9;
    while (bits >= 8) {
      codes += char(acc & 0xFF);
      acc >>= 8;
      bits -= 8;
    }
  };
  put(256);
  uint32_t sinceClear = 0;
  for (uint64_t i = 0; i < uint64_t(FrameW) * FrameH; ++i) {
    put(1);
    if (++sinceClear == 250) {
      put(256);
      sinceClear = 0;
    }
  }
  put(257);
  if (bits) codes += char(acc & 0xFF);
  for (size_t at = 0; at < codes.size(); at += 255) {
    const std::string block = codes.substr(at, 255);
    g += char(block.size()) + block;
  }
  return g + '\0' + ';';
}

}  // namespace claimfiles
