#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/io/gif/IEGIF.h"
#include "imaging/io/gif/IEGIFLZW.h"

namespace gif_codec_test {

namespace {

// GIF codes packed least significant bit first, with the width the decoder expects.
struct GifCodes {
  std::vector<uint8_t> bytes;
  uint32_t acc = 0;
  int bits = 0;
  void put(int code, int width) {
    acc |= uint32_t(code) << bits;
    bits += width;
    while (bits >= 8) {
      bytes.push_back(uint8_t(acc));
      acc >>= 8;
      bits -= 8;
    }
  }
  // The code-size byte, the codes as sub-blocks of at most 255 bytes, the terminator.
  std::string data(int m) {
    if (bits) bytes.push_back(uint8_t(acc));
    bits = 0;
    std::string s(1, char(m));
    for (size_t i = 0; i < bytes.size(); i += 255) {
      const size_t n = std::min<size_t>(255, bytes.size() - i);
      s += char(n);
      s.append(reinterpret_cast<const char*>(bytes.data() + i), n);
    }
    return s + '\0';
  }
};

std::string Le16(int v) { return std::string{char(v & 0xFF), char(v >> 8 & 0xFF)}; }

// Decodes a data block into a Width x Height buffer prefilled with 0xEE; returns the
// stream position afterwards (0 = refused).
int64_t Decode(const std::string& block, int w, int h, std::vector<uint8_t>& out, bool interlaced = false) {
  TMemoryStream s;
  s.WriteBuffer(block.data(), int64_t(block.size()));
  s.SetPosition(0);
  out.assign(size_t(w) * h, 0xEE);
  GIFLZWDecompress(&s, h, w, interlaced, out.data());
  return s.GetPosition();
}

std::string Encode(const std::vector<uint8_t>& px, int w, int h, int bits, bool interlaced = false) {
  TMemoryStream s;
  GIFLZWCompress(&s, h, w, interlaced, px.data(), bits);
  return std::string(static_cast<const char*>(s.Memory()), size_t(s.GetSize()));
}

TEST(GifLZW, CodeSizes) {
  // Two to eleven leave room for codes of at most 12 bits; the others are refused.
  for (int m : {0, 1, 12, 255}) {
    GifCodes c;
    c.put(1 << std::min(m, 11), std::min(m + 1, 12));
    std::vector<uint8_t> out;
    EXPECT_EQ(Decode(c.data(m), 2, 2, out), 0) << "code size " << m;
  }
  for (int m : {10, 11}) {
    GifCodes c;
    for (int code : {1 << m, 3, 200, 3, (1 << m) + 1}) c.put(code, m + 1);
    const std::string block = c.data(m);
    std::vector<uint8_t> out;
    EXPECT_EQ(Decode(block, 2, 2, out), int64_t(block.size())) << "code size " << m;
    EXPECT_EQ(out, (std::vector<uint8_t>{3, 200, 3, 0xEE})) << "code size " << m;
  }
}

TEST(GifLZW, LastCodesInsideTheLastByte) {
  // Small code widths put whole codes in the last data byte: all are decoded. m = 2; each
  // code gets the width the decoder expects at its place (3 bits, then 4 from the fourth
  // literal on).
  auto pack = [](const std::vector<int>& codes) {
    GifCodes c;
    int width = 3, next = 6;
    bool first = true;
    for (int code : codes) {
      c.put(code, width);
      if (code == 4) width = 3, next = 6, first = true;
      else if (code == 5) continue;
      else if (first) first = false;
      else if (++next == (1 << width) && width < 12) ++width;
    }
    return c.data(2);
  };
  struct Case {
    std::vector<int> codes;
    std::vector<uint8_t> pixels;
  };
  const Case cases[] = {
      {{4, 1, 2, 3, 0, 1, 2}, {1, 2, 3, 0, 1, 2}},           // 24 bits: the last code fills the last byte
      {{4, 1, 2, 3, 0, 1, 2, 3, 0}, {1, 2, 3, 0, 1, 2, 3, 0}},  // two codes in the last byte
      {{4, 1, 2, 3, 0, 1, 5}, {1, 2, 3, 0, 1, 0xEE}},        // end code inside the last byte
  };
  for (const Case& k : cases) {
    const std::string block = pack(k.codes);
    std::vector<uint8_t> out;
    EXPECT_EQ(Decode(block, int(k.pixels.size()), 1, out), int64_t(block.size()));
    EXPECT_EQ(out, k.pixels) << k.codes.size() << " codes";
  }
}

TEST(GifLZW, KwKwKAndEncoderCodes) {
  // 0,0,0 with m = 2: clear(4), 0, 6 (the entry being defined), end(5), 3 bits each.
  GifCodes c;
  for (int code : {4, 0, 6, 5}) c.put(code, 3);
  const std::string block = c.data(2);
  std::vector<uint8_t> out;
  EXPECT_EQ(Decode(block, 3, 1, out), int64_t(block.size()));
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_EQ(Encode({0, 0, 0}, 3, 1, 2), block);
  // A 1-bit picture is written with code size 2.
  EXPECT_EQ(Encode({1, 0, 1, 1}, 4, 1, 1)[0], char(2));
}

TEST(GifLZW, BadCodesAndEarlyEnd) {
  struct Case {
    const char* name;
    std::vector<int> codes;
    bool ok;
    std::vector<uint8_t> pixels;
  };
  const Case cases[] = {
      {"code past the next free one", {4, 1, 7, 5}, false, {}},
      {"end right after clear with data left", {4, 4, 5, 1, 1, 1, 1}, false, {}},
      {"end right after clear as the last code", {4, 5}, true, {0xEE, 0xEE, 0xEE, 0xEE}},
      // Pixels the data misses are left to the caller (the reader fills them with 0); the
      // padding bits of the last byte hold whole codes (two zeros) and are decoded.
      {"data ends early", {4, 3, 2}, true, {3, 2, 0, 0}},
      {"end code", {4, 3, 5, 2}, true, {3, 0xEE, 0xEE, 0xEE}},
      {"first code past the table after clear is 0", {4, 7, 1, 5}, true, {0, 1, 0xEE, 0xEE}},
  };
  for (const Case& k : cases) {
    GifCodes c;
    for (int code : k.codes) c.put(code, 3);
    const std::string block = c.data(2);
    std::vector<uint8_t> out;
    const int64_t pos = Decode(block, 4, 1, out);
    EXPECT_EQ(pos != 0, k.ok) << k.name;
    if (k.ok) {
      EXPECT_EQ(out, k.pixels) << k.name;
    }
  }
}

TEST(GifLZW, FullTableGoesOnWithoutClear) {
  // m = 8: fill all 4096 entries with single-pixel codes, then continue with the full table
  // (a deferred clear), or with a clear code.
  auto build = [](bool more, bool withClear) {
    GifCodes c;
    int width = 9, next = 258;
    c.put(256, 9);
    c.put(1, 9);
    while (next < 4096) {
      c.put(1, width);
      ++next;
      if (next == (1 << width) && width < 12) ++width;
    }
    if (withClear) c.put(256, 12), width = 9;
    // 2, then 258: with the full table the entry (1, 1); after a clear the code being
    // defined (2, 2). Then the end code.
    if (more) c.put(2, width), c.put(258, width), c.put(257, width);
    return c.data(8);
  };
  for (bool withClear : {false, true}) {
    const std::string block = build(true, withClear);
    std::vector<uint8_t> out;
    ASSERT_EQ(Decode(block, 5000, 1, out), int64_t(block.size())) << withClear;
    EXPECT_EQ(out[3838], 1);
    EXPECT_EQ(out[3839], 2);
    EXPECT_EQ(out[3840], withClear ? 2 : 1) << withClear;
    EXPECT_EQ(out[3841], withClear ? 2 : 1) << withClear;
    EXPECT_EQ(out[3842], 0xEE) << withClear;
  }
  const std::string last = build(false, false);
  std::vector<uint8_t> out;
  EXPECT_EQ(Decode(last, 5000, 1, out), int64_t(last.size())) << "the full table's code was the last";
}

TEST(GifLZW, RoundTripsAndSubBlocks) {
  std::mt19937 rng(5);
  for (int bits : {1, 2, 4, 8}) {
    for (bool interlaced : {false, true}) {
      const int w = 173, h = 67;
      std::vector<uint8_t> px(size_t(w) * h);
      for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t((i / 7 % 3 ? rng() : i) & ((1 << bits) - 1));
      const std::string block = Encode(px, w, h, bits, interlaced);
      // Sub-blocks of 254 bytes except the last.
      size_t at = 1;
      while (uint8_t(block[at]) != 0) {
        const size_t n = uint8_t(block[at]);
        at += 1 + n;
        if (uint8_t(block[at]) != 0) {
          EXPECT_EQ(n, 254u);
        }
      }
      EXPECT_EQ(at + 1, block.size());
      std::vector<uint8_t> out;
      EXPECT_EQ(Decode(block, w, h, out, interlaced), int64_t(block.size()));
      EXPECT_EQ(out, px) << "bits " << bits << " interlaced " << interlaced;
    }
  }
}

TEST(GifLZW, InterlacedRowOrder) {
  // Eight rows stored one after another land on rows 0, 4, 2, 6, 1, 3, 5, 7.
  std::vector<uint8_t> stored = {0, 1, 2, 3, 4, 5, 6, 7};
  const std::string block = Encode(stored, 1, 8, 8, false);
  std::vector<uint8_t> out;
  Decode(block, 1, 8, out, true);
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 4, 2, 5, 1, 6, 3, 7}));
}

// ---- the reader ----

struct Frame {
  int x = 0, y = 0, w = 1, h = 1;
  std::vector<uint8_t> px;
  std::vector<TRGB> local;  // r, g, b
  int transp = -1;
  int action = 0, delay = 0;
  bool gce = true;
  bool interlaced = false;
};

Frame F(int x, int y, int w, int h, std::vector<uint8_t> px) {
  Frame f;
  f.x = x, f.y = y, f.w = w, f.h = h, f.px = std::move(px);
  return f;
}

std::string Table(const std::vector<TRGB>& t) {
  std::string s;
  for (const TRGB& c : t) s += {char(c.r), char(c.g), char(c.b)};
  return s;
}

int SizeField(size_t n) {
  int f = 0;
  while ((2u << f) < n) ++f;
  return f;
}

std::string BuildGif(const std::vector<TRGB>& global, const std::vector<Frame>& frames,
                     const std::vector<std::string>& comments = {}) {
  std::string g = "GIF89a" + Le16(40) + Le16(30);
  g += char(global.empty() ? 0 : 0x80 | SizeField(global.size()));
  g += char(1);
  g += char(0);
  g += Table(global);
  for (const Frame& f : frames) {
    if (f.gce)
      g += std::string("\x21\xF9\x04", 3) + char((f.transp >= 0 ? 1 : 0) | f.action << 2) + Le16(f.delay) +
           char(f.transp < 0 ? 0 : f.transp) + '\0';
    g += ',' + Le16(f.x) + Le16(f.y) + Le16(f.w) + Le16(f.h);
    g += char((f.local.empty() ? 0 : 0x80 | SizeField(f.local.size())) | (f.interlaced ? 0x40 : 0));
    g += Table(f.local);
    g += Encode(f.px, f.w, f.h, 8, f.interlaced);
  }
  for (const std::string& c : comments) g += std::string("\x21\xFE", 2) + char(c.size()) + c + '\0';
  return g + ';';
}

struct Read {
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  TIOParamsVals params;
  TIEBitmap bmp;
  TIEMask* mask = nullptr;
  int frames = -1;
  Read() { progress.Aborting = &aborting; }
  ~Read() { delete mask; }
  bool Run(const std::string& bytes, int index = 0, bool native = false, TIEPixelFormat pf = ie24RGB) {
    // The coders through the parameters' own slots: the process-wide start-up belongs to
    // the tests of the start-up.
    params.GIF_LZWDecompFunc = reinterpret_cast<void*>(&GIFLZWDecompress);
    TMemoryStream s;
    s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    s.SetPosition(0);
    params.SetGIF_ImageIndex(index);
    params.IsNativePixelFormat = native;
    bmp.Allocate(1, 1, pf);
    DecodeGIFStream(s, &bmp, frames, params, progress, false, mask, false);
    return !aborting;
  }
};

const std::vector<TRGB> kRGB4 = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}};  // b, g, r

TEST(GifReader, ThreeFramesSecondOne) {
  Frame a = F(0, 0, 2, 2, {0, 1, 2, 3});
  Frame b = F(5, 6, 3, 1, {3, 2, 1});
  b.delay = 25, b.action = 2, b.transp = 3;
  b.local = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
  Frame c = F(0, 0, 1, 1, {0});
  Read r;
  ASSERT_TRUE(r.Run(BuildGif(kRGB4, {a, b, c}, {"one", "two"}), 1));
  EXPECT_EQ(r.frames, 3);
  EXPECT_EQ(r.params.ImageCount(), 3);
  EXPECT_EQ(r.params.GIF_XPos, 5);
  EXPECT_EQ(r.params.GIF_YPos, 6);
  EXPECT_EQ(r.params.GIF_DelayTime, 25);
  EXPECT_EQ(r.params.GIF_Action, ioGIF_DrawBackground);
  EXPECT_TRUE(r.params.GIF_FlagTranspColor);
  EXPECT_EQ(r.params.GIF_TranspColor, (TRGB{10, 11, 12}));
  EXPECT_EQ(r.params.GIF_WinWidth, 40);
  ASSERT_EQ(r.bmp.Width(), 3);
  EXPECT_EQ(r.bmp.GetPixels_ie24RGB(0, 0), (TRGB{10, 11, 12}));
  EXPECT_EQ(r.bmp.GetPixels_ie24RGB(2, 0), (TRGB{4, 5, 6}));
  ASSERT_NE(r.mask, nullptr);
  EXPECT_EQ(r.mask->GetPixel(0, 0), 0);
  EXPECT_EQ(r.mask->GetPixel(1, 0), 255);
  ASSERT_EQ(r.params.GIF_Comments().GetCount(), 2);
  EXPECT_EQ(r.params.GIF_Comments().Get(1), "two");
}

TEST(GifReader, EdgeCases) {
  const std::vector<TRGB> bw = {{0, 0, 0}, {255, 255, 255}};
  const std::vector<TRGB> wb = {{255, 255, 255}, {0, 0, 0}};
  {
    // Black/white, width 9, native: ie1g, pixel 8 in bit 7 of the second byte.
    Read r;
    ASSERT_TRUE(r.Run(BuildGif(bw, {F(0, 0, 9, 1, {0, 0, 0, 0, 0, 0, 0, 0, 1})}), 0, true));
    ASSERT_EQ(r.bmp.PixelFormat(), ie1g);
    EXPECT_EQ(r.bmp.ScanLine(0)[0], 0);
    EXPECT_EQ(r.bmp.ScanLine(0)[1], 0x80);
  }
  {
    // (white, black) is paletted.
    Read r;
    ASSERT_TRUE(r.Run(BuildGif(wb, {F(0, 0, 9, 1, {0, 0, 0, 0, 0, 0, 0, 0, 1})}), 0, true));
    EXPECT_EQ(r.bmp.PixelFormat(), ie8p);
    EXPECT_EQ(r.bmp.ScanLine(0)[8], 1);
  }
  {
    // Transparency no pixel uses: no mask.
    Frame f = F(0, 0, 2, 1, {0, 1});
    f.transp = 2;
    Read r;
    ASSERT_TRUE(r.Run(BuildGif(kRGB4, {f})));
    EXPECT_EQ(r.mask, nullptr);
  }
  {
    // Indices past a short table, or with no table at all, are black.
    Read r;
    ASSERT_TRUE(r.Run(BuildGif(bw, {F(0, 0, 3, 1, {1, 7, 200})}), 0, false, ie32RGB));
    EXPECT_EQ(r.bmp.GetPixels_ie32RGB(0, 0), (TRGBA{255, 255, 255, 255}));
    EXPECT_EQ(r.bmp.GetPixels_ie32RGB(1, 0), (TRGBA{0, 0, 0, 255}));
    EXPECT_EQ(r.bmp.GetPixels_ie32RGB(2, 0), (TRGBA{0, 0, 0, 255}));
    Read none;
    ASSERT_TRUE(none.Run(BuildGif({}, {F(0, 0, 2, 1, {1, 250})})));
    EXPECT_EQ(none.bmp.GetPixels_ie24RGB(0, 0), TRGB{});
    EXPECT_EQ(none.bmp.GetPixels_ie24RGB(1, 0), TRGB{});
    Read gray;
    ASSERT_TRUE(gray.Run(BuildGif(bw, {F(0, 0, 3, 1, {1, 2, 0})}), 0, true));
    EXPECT_EQ(gray.bmp.PixelFormat(), ie1g);
    EXPECT_EQ(gray.bmp.ScanLine(0)[0], 0x80) << "index 2 of a two-entry table is black";
  }
}

TEST(GifReader, BadInput) {
  // A frame of 65535 x 65535 is refused before any buffer.
  Frame huge = F(0, 0, 1, 1, {0});
  std::string g = BuildGif(kRGB4, {huge});
  const size_t d = g.find(',');
  g.replace(d + 5, 4, Le16(65535) + Le16(65535));
  Read r;
  EXPECT_FALSE(r.Run(g));
  EXPECT_TRUE(r.bmp.Width() <= 1);
  // Not a GIF; every truncation of a good file ends without a fault.
  Read n;
  EXPECT_FALSE(n.Run("GIX89a" + std::string(20, '\0')));
  Frame f = F(1, 1, 7, 5, std::vector<uint8_t>(35, 2));
  f.transp = 1;
  const std::string good = BuildGif(kRGB4, {f, f}, {"c"});
  for (size_t len = 0; len < good.size(); ++len) {
    Read t;
    t.Run(good.substr(0, len), 1);
    if (!t.aborting && t.bmp.Width() == 7) {
      EXPECT_EQ(t.bmp.Height(), 5);
    }
  }
  // Pixels the data misses are index 0.
  GifCodes c;
  for (int code : {256, 3}) c.put(code, 9);
  std::string shortData = BuildGif(kRGB4, {F(0, 0, 3, 1, {0, 0, 0})});
  const size_t at = shortData.rfind(',') + 10;
  shortData = shortData.substr(0, at) + c.data(8) + ";";
  Read s;
  ASSERT_TRUE(s.Run(shortData));
  EXPECT_EQ(s.bmp.GetPixels_ie24RGB(0, 0), kRGB4[3]);
  EXPECT_EQ(s.bmp.GetPixels_ie24RGB(1, 0), kRGB4[0]);
  EXPECT_EQ(s.bmp.GetPixels_ie24RGB(2, 0), kRGB4[0]);
}

// ---- writing, insertion, deletion, looping ----

struct Write {
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  TIOParamsVals params;
  Write() {
    progress.Aborting = &aborting;
    params.GIF_LZWCompFunc = reinterpret_cast<void*>(&GIFLZWCompress);
  }
  std::string Run(TIEBitmap& b) {
    TMemoryStream s;
    EncodeGIFStream(s, &b, params, progress);
    return std::string(static_cast<const char*>(s.Memory()), size_t(s.GetSize()));
  }
};

TIEBitmap* Picture(int w, int h) {
  auto* b = new TIEBitmap(w, h, ie24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->SetPixels_ie24RGB(x, y, TRGB{uint8_t(x * 40), uint8_t(y * 50), uint8_t((x + y) % 2 * 255)});
  return b;
}

TEST(GifWriter, RoundTripAndHeader) {
  std::unique_ptr<TIEBitmap> b(Picture(5, 4));
  Write w;
  const std::string g = w.Run(*b);
  ASSERT_FALSE(w.aborting);
  EXPECT_EQ(g.substr(0, 6), "GIF89a");
  EXPECT_EQ(uint8_t(g[10]), 0xF7);
  // The control block always, and the empty comment block.
  EXPECT_EQ(g.substr(13 + 768, 3), "\x21\xF9\x04");
  EXPECT_EQ(g.substr(g.size() - 4), std::string("\x21\xFE\x00;", 4));
  Read r;
  ASSERT_TRUE(r.Run(g));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(r.bmp.GetPixels_ie24RGB(x, y), b->GetPixels_ie24RGB(x, y));
}

TEST(GifWriter, AlphaBitsAndComments) {
  std::unique_ptr<TIEBitmap> b(Picture(6, 3));
  b->AlphaChannel()->SetPixels_ie8(2, 1, 0);
  b->AlphaChannel()->SetPixels_ie8(3, 1, 254);
  Write w;
  w.params.BitsPerSample = 16;  // more than a GIF holds: written as 8
  w.params.GIF_Comments().Add("short");
  w.params.GIF_Comments().Add(std::string(300, 'c'));
  w.params.GIF_Comments().Add("");
  const std::string g = w.Run(*b);
  ASSERT_FALSE(w.aborting);
  EXPECT_TRUE(w.params.GIF_FlagTranspColor);
  EXPECT_EQ(uint8_t(g[10]), 0xF7) << "8 bits, global table of 256";
  EXPECT_EQ(uint8_t(g[13 + 768 + 6]), 255) << "index 255 transparent";
  Read r;
  ASSERT_TRUE(r.Run(g));
  ASSERT_NE(r.mask, nullptr);
  EXPECT_EQ(r.mask->GetPixel(2, 1), 0);
  EXPECT_EQ(r.mask->GetPixel(3, 1), 0);
  EXPECT_EQ(r.mask->GetPixel(4, 1), 255);
  ASSERT_EQ(r.params.GIF_Comments().GetCount(), 3);
  EXPECT_EQ(r.params.GIF_Comments().Get(0), "short");
  EXPECT_EQ(r.params.GIF_Comments().Get(1) + r.params.GIF_Comments().Get(2), std::string(300, 'c'));
  // One bit: a black and white picture with code size 2.
  TIEBitmap bw(9, 2, ie1g);
  bw.Fill(0);
  bw.SetPixels_ie1g(8, 1, true);
  Write w1;
  w1.params.BitsPerSample = 1;
  const std::string g1 = w1.Run(bw);
  Read r1;
  ASSERT_TRUE(r1.Run(g1, 0, true));
  ASSERT_EQ(r1.bmp.PixelFormat(), ie1g);
  EXPECT_TRUE(r1.bmp.GetPixels_ie1g(8, 1));
  EXPECT_FALSE(r1.bmp.GetPixels_ie1g(7, 1));
}

std::string TempName(const char* stem) {
  return (testing::TempDir() + stem + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".gif");
}
void Save(const std::string& name, const std::string& bytes) { std::ofstream(name, std::ios::binary) << bytes; }
std::string Load(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(GifWriter, InsertDeleteLoop) {
  Frame a = F(0, 0, 2, 1, {0, 1});
  Frame b = F(0, 0, 2, 1, {2, 3});
  b.delay = 7;
  const std::string two = BuildGif(kRGB4, {a, b});
  std::unique_ptr<TIEBitmap> pic(Picture(3, 2));
  {
    // At index 0 before the first frame's control block: three frames, ours first.
    TMemoryStream s;
    s.WriteBuffer(two.data(), int64_t(two.size()));
    s.SetPosition(0);
    Write w;
    w.params.SetGIF_ImageIndex(0);
    w.params.GIF_DelayTime = 33;
    EXPECT_EQ(InsertGIFFrameToStream(s, pic.get(), w.params, w.progress), 3);
    const std::string g(static_cast<const char*>(s.Memory()), size_t(s.GetSize()));
    Read r0, r2;
    ASSERT_TRUE(r0.Run(g, 0));
    EXPECT_EQ(r0.frames, 3);
    EXPECT_EQ(r0.params.GIF_DelayTime, 33);
    EXPECT_EQ(r0.bmp.GetPixels_ie24RGB(2, 1), pic->GetPixels_ie24RGB(2, 1));
    ASSERT_TRUE(r2.Run(g, 2));
    EXPECT_EQ(r2.params.GIF_DelayTime, 7);
  }
  {
    // Not a GIF: nothing written, 0, and the abort flag tells the caller.
    TMemoryStream s;
    s.WriteBuffer("PNG-not-a-gif-at-all", 20);
    s.SetPosition(0);
    Write w;
    EXPECT_EQ(InsertGIFFrameToStream(s, pic.get(), w.params, w.progress), 0);
    EXPECT_TRUE(w.aborting);
    EXPECT_EQ(s.GetSize(), 20);
  }
  const std::string name = TempName("gifdel");
  {
    Save(name, two);
    EXPECT_EQ(DeleteGIFFrame(name, 0, true), 1);
    Read r;
    ASSERT_TRUE(r.Run(Load(name)));
    EXPECT_EQ(r.frames, 1);
    EXPECT_EQ(r.params.GIF_DelayTime, 7);
    // A file whose second frame is cut keeps both frames' bytes.
    const std::string cut = two.substr(0, two.size() - 4);
    Save(name, cut);
    DeleteGIFFrame(name, 0, true);
    EXPECT_EQ(Load(name), cut);
  }
  {
    Save(name, two);
    WriteGIFLoopExtension(name, 0, 100, 10);
    WriteGIFLoopExtension(name, 3, 0, 0);
    const std::string g = Load(name);
    EXPECT_EQ(g.find("NETSCAPE2.0"), g.rfind("NETSCAPE2.0"));
    EXPECT_EQ(uint8_t(g[6]), 100);
    Read r;
    ASSERT_TRUE(r.Run(g, 1));
    EXPECT_EQ(r.frames, 2);
  }
  std::remove(name.c_str());
}

TEST(GifWriter, InsertIntoDamagedFiles) {
  std::unique_ptr<TIEBitmap> pic(Picture(3, 2));
  const std::string one = BuildGif(kRGB4, {F(0, 0, 2, 1, {0, 1})});
  const std::string head = one.substr(0, 13 + 12);  // header and the four-entry table
  Frame bare = F(0, 0, 2, 1, {0, 1});
  bare.gce = false;
  const std::string body = BuildGif(kRGB4, {bare}).substr(head.size());
  struct Case {
    const char* name;
    std::string bytes;
    int index;
    int frames;  // after insertion; 0: refused
  };
  const Case cases[] = {
      // The global table ends early: the new frame would be read as table entries.
      {"cut global table", one.substr(0, 13 + 5), 0, 0},
      // An extension whose sub-block runs past the end would swallow the new frame.
      {"cut extension", head + std::string("\x21\xFE\x40" "abc", 6), 0, 1},
      // A control block of size 0 is walked by its length.
      {"empty control block", head + std::string("\x21\xF9\x00", 3) + body, 1, 2},
  };
  for (const Case& c : cases) {
    TMemoryStream s;
    s.WriteBuffer(c.bytes.data(), int64_t(c.bytes.size()));
    s.SetPosition(0);
    Write w;
    w.params.SetGIF_ImageIndex(c.index);
    const int32_t n = InsertGIFFrameToStream(s, pic.get(), w.params, w.progress);
    EXPECT_EQ(w.aborting ? 0 : n, c.frames) << c.name;
    if (c.frames == 0) {
      EXPECT_EQ(s.GetSize(), int64_t(c.bytes.size())) << c.name;
      continue;
    }
    Read r;
    ASSERT_TRUE(r.Run(std::string(static_cast<const char*>(s.Memory()), size_t(s.GetSize())), c.index)) << c.name;
    EXPECT_EQ(r.frames, c.frames) << c.name;
    EXPECT_EQ(r.bmp.GetPixels_ie24RGB(2, 1), pic->GetPixels_ie24RGB(2, 1)) << c.name;
    Read first;
    ASSERT_TRUE(first.Run(std::string(static_cast<const char*>(s.Memory()), size_t(s.GetSize())), 0)) << c.name;
    EXPECT_EQ(first.bmp.Width(), c.index == 0 ? 3 : 2) << c.name;
  }
}

}  // namespace

}  // namespace gif_codec_test
