// The TIFF reader on files built here byte by byte: header and page selection, the tags it
// keeps, sample layouts and their conversion, strips, tiles and planes, and damaged input
// (data that ends early, sizes beyond the limits, layouts it cannot convert); then files as
// PIL and tiffcp write them, against the pixels PIL and libtiff read from them.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/SysUtils.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/core/util/IEImagingAnnot.h"
#include "imaging/io/IEInit.h"
#include "imaging/io/jpeg/JpegCodec.h"
#include "imaging/io/tiff/IETIFFLZW.h"
#include "imaging/io/tiff/tifffilt.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace tiff_reader_test {

namespace {

enum : uint16_t { BYTE = 1, ASCII = 2, SHORT = 3, LONG = 4, RATIONAL = 5, UNDEF = 7 };

struct Tag {
  uint16_t id;
  uint16_t type;
  std::vector<uint64_t> v;  // RATIONAL: numerator, denominator pairs; ASCII/BYTE/UNDEF: bytes
};

Tag S(uint16_t id, std::vector<uint64_t> v) { return {id, SHORT, std::move(v)}; }
Tag L(uint16_t id, std::vector<uint64_t> v) { return {id, LONG, std::move(v)}; }
Tag A(uint16_t id, const std::string& s) {
  std::vector<uint64_t> v(s.begin(), s.end());
  v.push_back(0);
  return {id, ASCII, v};
}
Tag R(uint16_t id, uint64_t num, uint64_t den) { return {id, RATIONAL, {num, den}}; }
Tag U(uint16_t id, const std::string& s) { return {id, UNDEF, std::vector<uint64_t>(s.begin(), s.end())}; }

int TypeSize(uint16_t t) { return t == SHORT ? 2 : t == LONG ? 4 : t == RATIONAL ? 8 : 1; }

// A classic TIFF: the header, the strips (or tiles), then one IFD per page. Strip offsets
// and counts (or tile ones) are added per page unless the page already names them.
struct Page {
  std::vector<Tag> tags;
  std::vector<std::string> units;
  bool tiles = false;
};

class Builder {
 public:
  explicit Builder(bool le = true) : le(le) {}
  std::string Build(std::vector<Page> pages, uint16_t version = 42) {
    out.assign(8, '\0');
    Put(0, le ? 0x4949 : 0x4D4D, 2);
    Put(2, version, 2);
    std::vector<uint32_t> ifdAt;
    std::vector<std::vector<Tag>> all;
    for (Page& p : pages) {
      std::vector<uint64_t> offs, counts;
      for (const std::string& u : p.units) {
        offs.push_back(out.size());
        counts.push_back(u.size());
        out += u;
        if (out.size() & 1) out += '\0';
      }
      auto has = [&](uint16_t id) {
        return std::any_of(p.tags.begin(), p.tags.end(), [&](const Tag& t) { return t.id == id; });
      };
      if (!p.units.empty()) {
        if (!has(p.tiles ? 324 : 273)) p.tags.push_back(L(p.tiles ? 324 : 273, offs));
        if (!has(p.tiles ? 325 : 279)) p.tags.push_back(L(p.tiles ? 325 : 279, counts));
      }
      std::sort(p.tags.begin(), p.tags.end(), [](const Tag& a, const Tag& b) { return a.id < b.id; });
      all.push_back(p.tags);
    }
    for (size_t i = 0; i < all.size(); ++i) {
      // Out-of-line values first, then the directory.
      std::vector<uint32_t> valueAt;
      for (const Tag& t : all[i]) {
        const size_t bytes = Count(t) * size_t(TypeSize(t.type));
        if (bytes <= 4) {
          valueAt.push_back(0);
          continue;
        }
        valueAt.push_back(uint32_t(out.size()));
        AppendValues(t);
        if (out.size() & 1) out += '\0';
      }
      ifdAt.push_back(uint32_t(out.size()));
      const size_t at = out.size();
      out.resize(at + 2 + all[i].size() * 12 + 4, '\0');
      Put(at, all[i].size(), 2);
      for (size_t k = 0; k < all[i].size(); ++k) {
        const Tag& t = all[i][k];
        const size_t e = at + 2 + k * 12;
        Put(e, t.id, 2);
        Put(e + 2, t.type, 2);
        Put(e + 4, Count(t), 4);
        if (valueAt[k]) {
          Put(e + 8, valueAt[k], 4);
        } else {
          std::string saved;
          saved.swap(out);
          AppendValues(t);
          std::string vals;
          vals.swap(out);
          out.swap(saved);
          for (size_t b = 0; b < vals.size(); ++b) out[e + 8 + b] = vals[b];
        }
      }
      nextAt.push_back(at + 2 + all[i].size() * 12);
    }
    Put(4, ifdAt[0], 4);
    for (size_t i = 0; i + 1 < ifdAt.size(); ++i) Put(nextAt[i], ifdAt[i + 1], 4);
    return out;
  }

 private:
  static size_t Count(const Tag& t) { return t.type == RATIONAL ? t.v.size() / 2 : t.v.size(); }
  void Put(size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out[at + size_t(i)] = char(le ? v >> (8 * i) : v >> (8 * (n - 1 - i)));
  }
  void AppendValues(const Tag& t) {
    const int n = t.type == RATIONAL ? 4 : TypeSize(t.type);
    for (uint64_t v : t.v) {
      const size_t at = out.size();
      out.resize(at + size_t(n));
      Put(at, v, n);
    }
  }
  bool le;
  std::string out;
  std::vector<size_t> nextAt;
};

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s += char(v);
  return s;
}

std::vector<Tag> Basic(int w, int h, int spp, int bps, int photometric, int compression = 1) {
  std::vector<Tag> t{L(256, {uint64_t(w)}), L(257, {uint64_t(h)}), S(259, {uint64_t(compression)}),
                     S(262, {uint64_t(photometric)}), S(277, {uint64_t(spp)})};
  t.push_back(S(258, std::vector<uint64_t>(size_t(spp), uint64_t(bps))));
  return t;
}

struct Read {
  TIEBitmap bmp;
  TIOParamsVals params{nullptr};
  std::unique_ptr<TIEMask> mask;
  std::atomic<bool> aborting{false};
  int32_t numi = -1;
  bool Aborted() const { return aborting.load(); }
};

// Decodes the bytes; Setup adjusts the parameters first.
std::unique_ptr<Read> Decode(const std::string& file, bool native = false,
                             const std::function<void(TIOParamsVals&)>& setup = nullptr, bool preview = false) {
  InitializeImageIOUnit();
  auto r = std::make_unique<Read>();
  r->params.IsNativePixelFormat = native;
  if (setup) setup(r->params);
  TMemoryStream s;
  if (!file.empty()) s.WriteBuffer(file.data(), int64_t(file.size()));
  s.SetPosition(0);
  TProgressRec p;
  p.Aborting = &r->aborting;
  DecodeTIFFStream(&r->bmp, s, r->numi, r->params, p, preview, r->mask, false, false, false, false, nullptr);
  return r;
}

TRGB Px(TIEBitmap& b, int x, int y) { return b.GetPixels_ie24RGB(x, y); }

std::string Deflate(const std::string& s) {
  uLongf n = compressBound(uLong(s.size()));
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(s.data()), uLong(s.size()), 9);
  out.resize(n);
  return out;
}

std::string LZW(const std::string& s, int32_t rowBytes) {
  TMemoryStream m;
  void* id = nullptr;
  for (size_t at = 0; at < s.size(); at += size_t(rowBytes))
    TIFFLZWCompress(reinterpret_cast<const uint8_t*>(s.data()) + at, rowBytes, &m, id);
  TIFFLZWCompress(nullptr, 0, &m, id);
  return std::string(static_cast<const char*>(m.Memory()), size_t(m.GetSize()));
}

// PackBits as one literal run per row (rows of at most 128 bytes; runs never cross rows).
std::string PackBits(const std::string& s, size_t rowBytes) {
  std::string out;
  for (size_t at = 0; at < s.size(); at += rowBytes) {
    out += char(rowBytes - 1);
    out += s.substr(at, rowBytes);
  }
  return out;
}

// The file with its single strip moved to the end: a strip cut there ends the data.
std::string StripAtEnd(std::vector<Tag> tags, const std::string& strip, uint64_t count) {
  tags.push_back(L(279, {count}));
  std::vector<Tag> probe = tags;
  probe.push_back(L(273, {0}));
  const size_t at = Builder().Build({{probe, {}}}).size();
  tags.push_back(L(273, {at}));
  return Builder().Build({{tags, {}}}) + strip;
}

// A gray ramp: row y, column x holds 16 + 8 y + x (never 0).
std::string Ramp(int w, int h) {
  std::string s;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) s += char(16 + 8 * y + x);
  return s;
}

}  // namespace

TEST(TiffReaderHeader, VersionsByteOrdersAndFirstOffsets) {
  const std::string good = Builder().Build({{Basic(2, 1, 1, 8, 1), {Bytes({10, 20})}}});
  struct Case {
    const char* what;
    std::string file;
    bool aborts;
  } cases[] = {
      {"version 42", good, false},
      {"any other version is classic", Builder().Build({{Basic(2, 1, 1, 8, 1), {Bytes({10, 20})}}}, 7), false},
      {"big-endian", Builder(false).Build({{Basic(2, 1, 1, 8, 1), {Bytes({10, 20})}}}), false},
      {"unknown byte order", "XX" + good.substr(2), true},
      {"zero first offset", good.substr(0, 4) + std::string(4, '\0') + good.substr(8), true},
      {"first offset past the end", good.substr(0, 4) + Bytes({0, 0, 0, 0x70}) + good.substr(8), true},
      {"BigTIFF with offset size 4", Bytes({'I', 'I', 43, 0, 4, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0}), true},
      {"BigTIFF with a non-zero reserved word", Bytes({'I', 'I', 43, 0, 8, 0, 1, 0, 16, 0, 0, 0, 0, 0, 0, 0}), true},
      {"empty", "", true},
  };
  for (const Case& c : cases) {
    auto r = Decode(c.file);
    EXPECT_EQ(r->Aborted(), c.aborts) << c.what;
    if (!c.aborts) {
      EXPECT_EQ(Px(r->bmp, 1, 0).g, 20) << c.what;
    }
  }
}

TEST(TiffReaderPages, SelectionSubIFDsAndThePageAfterTheLast) {
  std::vector<Page> pages;
  for (int i = 0; i < 3; ++i) pages.push_back({Basic(1, 1, 1, 8, 1), {std::string(1, char(10 * (i + 1)))}});
  const std::string file = Builder().Build(pages);
  for (int i = 0; i < 3; ++i) {
    auto r = Decode(file, false, [&](TIOParamsVals& p) { p.SetTIFF_ImageIndex(i); });
    EXPECT_FALSE(r->Aborted());
    EXPECT_EQ(r->numi, 3);
    EXPECT_EQ(r->params.ImageCount(), 3);
    EXPECT_EQ(Px(r->bmp, 0, 0).r, 10 * (i + 1));
  }
  auto past = Decode(file, false, [](TIOParamsVals& p) {
    p.SetTIFF_ImageIndex(3);
    p.SetImageCount(77);
  });
  EXPECT_FALSE(past->Aborted());
  EXPECT_EQ(past->numi, 3);
  EXPECT_TRUE(past->bmp.IsEmpty());
  EXPECT_EQ(past->params.ImageCount(), 77);

  // A page with SubIFDs: sub-IFD 0 is read with TIFF_SubIndex 0 (here the directory of
  // page 1); a page without the tag is read itself.
  std::vector<Tag> t0 = Basic(1, 1, 1, 8, 1);
  t0.push_back(L(330, {0}));
  std::string g =
      Builder().Build({{t0, {std::string(1, char(50))}}, {Basic(1, 1, 1, 8, 1), {std::string(1, char(60))}}});
  {
    TMemoryStream s;
    s.WriteBuffer(g.data(), int64_t(g.size()));
    s.SetPosition(0);
    int32_t n = 0;
    TIETIFFIFDReader r;
    ReadTIFFHeaderAndIFD(s, n, 1, r);
    const size_t at = g.find(Bytes({0x4A, 0x01, LONG, 0, 1, 0, 0, 0}));
    ASSERT_NE(at, std::string::npos);
    for (int i = 0; i < 4; ++i) g[at + 8 + size_t(i)] = char(r.LoadedOffset >> (8 * i));
  }
  auto sub = Decode(g, false, [](TIOParamsVals& p) { p.TIFF_SubIndex = 0; });
  EXPECT_EQ(Px(sub->bmp, 0, 0).r, 60);
  EXPECT_EQ(sub->numi, 2);
  EXPECT_EQ(Px(Decode(g)->bmp, 0, 0).r, 50);
  auto noTag = Decode(file, false, [](TIOParamsVals& p) { p.TIFF_SubIndex = 0; });
  EXPECT_EQ(Px(noTag->bmp, 0, 0).r, 10);
}

TEST(TiffReaderTags, BitsPerSampleRowsPerStripAndParameters) {
  struct Bits {
    std::vector<uint64_t> v;
    bool aborts;
  } bits[] = {{{8, 8, 8}, false}, {{8, 8, 16}, true}, {{33, 33, 33}, true},
               // Fewer values than samples: the first one holds for every sample.
               {{8, 16}, false}, {{8, 8}, false}, {{8}, false}};
  for (const Bits& b : bits) {
    std::vector<Tag> t = Basic(2, 1, 3, 8, 2);
    t.erase(std::remove_if(t.begin(), t.end(), [](const Tag& x) { return x.id == 258; }), t.end());
    t.push_back(S(258, b.v));
    auto r = Decode(Builder().Build({{t, {Bytes({1, 2, 3, 4, 5, 6})}}}));
    EXPECT_EQ(r->Aborted(), b.aborts) << b.v.size() << " values, the last " << b.v.back();
    if (!b.aborts) {
      EXPECT_EQ(r->params.BitsPerSample, 8);
      const TRGB c = Px(r->bmp, 1, 0);
      EXPECT_EQ((std::vector<int>{c.r, c.g, c.b}), (std::vector<int>{4, 5, 6})) << b.v.size();
    }
  }
  for (uint64_t rps : {uint64_t(0xFFFFFFFF), uint64_t(0), uint64_t(1000)}) {
    std::vector<Tag> t = Basic(2, 3, 1, 8, 1);
    t.push_back(L(278, {rps}));
    auto r = Decode(Builder().Build({{t, {Ramp(2, 3)}}}));
    EXPECT_FALSE(r->Aborted()) << rps;
    EXPECT_EQ(Px(r->bmp, 1, 2).r, 16 + 16 + 1) << rps;
  }
  // Resolution in centimetres, photometric 7, the user comment and the GPS version.
  std::vector<Tag> t = Basic(1, 1, 1, 8, 7);
  t.push_back(R(282, 100, 1));
  t.push_back(R(283, 724, 10));
  t.push_back(S(296, {3}));
  t.push_back(A(305, "Look@Molli v1.1 x"));
  auto r = Decode(Builder().Build({{t, {Bytes({9})}}}), false,
                  [](TIOParamsVals& p) { p.TIFF_PhotometInterpret = ioTIFF_CIELAB; }, true);
  EXPECT_FALSE(r->Aborted());
  EXPECT_EQ(r->params.DpiX(), 254);
  EXPECT_EQ(r->params.EXIF_XResolution(), 254);
  EXPECT_EQ(r->params.DpiY(), 184);
  EXPECT_EQ(r->params.TIFF_PhotometInterpret, ioTIFF_CIELAB);
  EXPECT_EQ(r->params.EXIF_Software, "Look@Molli v1.1 x");
  // The largest terms a RATIONAL holds, per inch and per centimetre: the resolution and the
  // position saturate (they converted out of range before); the smallest read as 0.
  struct Extreme {
    uint16_t unit;
    uint32_t num, den;
    int32_t dpi, pos;
  } extremes[] = {{2, 0xFFFFFFFF, 1, INT32_MAX, INT32_MAX},
                  {3, 0xFFFFFFFF, 1, INT32_MAX, INT32_MAX},
                  {3, 0xFFFFFFFF, 2, INT32_MAX, INT32_MAX},
                  {3, 1, 0xFFFFFFFF, GetIEGlobalSettings().DefaultDPIX, 0}};
  for (const Extreme& e : extremes) {
    std::vector<Tag> x = Basic(1, 1, 1, 8, 1);
    for (uint16_t id : {282, 283, 286, 287}) x.push_back(R(id, e.num, e.den));
    x.push_back(S(296, {e.unit}));
    auto rx = Decode(Builder().Build({{x, {Bytes({9})}}}));
    ASSERT_FALSE(rx->Aborted()) << e.unit << " " << e.num << "/" << e.den;
    EXPECT_EQ(rx->params.DpiX(), e.dpi) << e.unit << " " << e.num << "/" << e.den;
    EXPECT_EQ(rx->params.TIFF_XPos, e.pos) << e.unit << " " << e.num << "/" << e.den;
    EXPECT_EQ(rx->params.TIFF_YPos, e.pos) << e.unit << " " << e.num << "/" << e.den;
  }
  EXPECT_EQ(GPSVersionBytesToText({2, 3, 0, 0}), "2.3");
  EXPECT_EQ(GPSVersionBytesToText({}), "2.2.0.0");
  EXPECT_EQ(GPSVersionTextToBytes("2.x.1"), (std::vector<uint8_t>{2, 0, 1, 0}));
  EXPECT_EQ(GPSVersionTextToBytes("1.2.3.4.5"), (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST(TiffReaderSamples, LayoutsIntoTheirTargets) {
  // 4-, 2- and 7-bit gray scale to full range; 16-bit big-endian gray, signed; 12-bit gray.
  {
    auto r = Decode(Builder().Build({{Basic(2, 1, 1, 4, 1), {Bytes({0x0F})}}}));
    EXPECT_EQ(Px(r->bmp, 0, 0).r, 0);
    EXPECT_EQ(Px(r->bmp, 1, 0).r, 255);
    auto r2 = Decode(Builder().Build({{Basic(4, 1, 1, 2, 1), {Bytes({0x1B})}}}));
    EXPECT_EQ(Px(r2->bmp, 0, 0).r, 0);
    EXPECT_EQ(Px(r2->bmp, 3, 0).r, 255);
    // 7 bits: 127 in each of 8 columns (7 bytes of all ones).
    auto r7 = Decode(Builder().Build({{Basic(8, 1, 1, 7, 1), {std::string(7, char(0xFF))}}}));
    for (int x = 0; x < 8; ++x) EXPECT_EQ(Px(r7->bmp, x, 0).r, 254) << x;
  }
  {
    auto be = Decode(Builder(false).Build({{Basic(1, 1, 1, 16, 1), {Bytes({0x12, 0x34})}}}), true);
    ASSERT_EQ(be->bmp.PixelFormat(), ie16g);
    EXPECT_EQ(be->bmp.GetPixels_ie16g(0, 0), 0x1234);
    std::vector<Tag> t = Basic(1, 1, 1, 16, 1);
    t.push_back(S(339, {2}));
    auto sg = Decode(Builder(false).Build({{t, {Bytes({0x12, 0x34})}}}), true);
    EXPECT_EQ(sg->bmp.GetPixels_ie16g(0, 0), 0x9234);
    for (bool molli : {true, false}) {
      std::vector<Tag> m = Basic(1, 1, 1, 16, 1);
      m.push_back(A(305, molli ? "Look@Molli v1.1" : "Other"));
      auto r = Decode(Builder().Build({{m, {Bytes({0xFF, 0x0F})}}}));
      EXPECT_EQ(Px(r->bmp, 0, 0).r, molli ? 255 : 15);
    }
    auto g12 = Decode(Builder().Build({{Basic(2, 1, 1, 12, 1), {Bytes({0xAB, 0xCD, 0xEF})}}}), true);
    ASSERT_EQ(g12->bmp.PixelFormat(), ie16g);
    EXPECT_EQ(g12->bmp.GetPixels_ie16g(0, 0), 0xABC0);
    EXPECT_EQ(g12->bmp.GetPixels_ie16g(1, 0), 0xDEF0);
  }
  // WhiteIsZero into ie8g keeps 0 as white.
  {
    auto r = Decode(Builder().Build({{Basic(2, 1, 1, 8, 0), {Bytes({0, 200})}}}), true);
    ASSERT_EQ(r->bmp.PixelFormat(), ie8g);
    EXPECT_EQ(r->bmp.GetPixels_ie8(0, 0), 255);
    EXPECT_EQ(r->bmp.GetPixels_ie8(1, 0), 55);
  }
  // A palette with two samples: colour from the map, alpha from the second byte; an index
  // beyond a short map reads black, not past the map.
  {
    std::vector<Tag> t = Basic(3, 1, 2, 8, 3);
    std::vector<uint64_t> map(3 * 2);
    map = {0xFF00, 0x1000, 0x0000, 0x8000, 0x0000, 0x4000};  // two entries: r, r, g, g, b, b
    t.push_back({320, SHORT, map});
    auto r = Decode(Builder().Build({{t, {Bytes({1, 77, 0, 200, 255, 9})}}}));
    EXPECT_FALSE(r->Aborted());
    const TRGB c = Px(r->bmp, 0, 0);
    EXPECT_EQ(c.r, 0x10);
    EXPECT_EQ(c.b, 0x40);
    EXPECT_EQ(Px(r->bmp, 1, 0).r, 0xFF);
    EXPECT_EQ(Px(r->bmp, 2, 0).r, 0);
    ASSERT_TRUE(r->mask);
    EXPECT_EQ(r->mask->GetPixel(0, 0), 77);
    EXPECT_EQ(r->mask->GetPixel(2, 0), 9);
  }
  // YCbCr 2 x 1 with an odd width: the last pixel from the first half of its group.
  {
    std::vector<Tag> t = Basic(3, 1, 3, 8, 6);
    t.push_back(S(530, {2, 1}));
    auto r = Decode(Builder().Build({{t, {Bytes({100, 110, 128, 128, 200, 210, 128, 128})}}}));
    EXPECT_FALSE(r->Aborted());
    EXPECT_EQ(Px(r->bmp, 0, 0).r, 100);
    EXPECT_EQ(Px(r->bmp, 1, 0).g, 110);
    EXPECT_EQ(Px(r->bmp, 2, 0).b, 200);
  }
  // RGBA without ExtraSamples still has an alpha mask; with IgnoreAlpha the colours stay.
  {
    auto r = Decode(Builder().Build({{Basic(1, 1, 4, 8, 2), {Bytes({10, 20, 30, 40})}}}));
    ASSERT_TRUE(r->mask);
    EXPECT_FALSE(r->mask->Full());
    EXPECT_EQ(r->mask->GetPixel(0, 0), 40);
    const TRGB c = Px(r->bmp, 0, 0);
    EXPECT_EQ((std::vector<int>{c.r, c.g, c.b}), (std::vector<int>{10, 20, 30}));
  }
}

TEST(TiffReaderSamples, OrientationTurnsPixelsAndAlphaTogether) {
  // 3 x 1 RGBA, orientation 6 (a quarter turn clockwise): 1 x 3, alpha still with its pixel.
  std::vector<Tag> t = Basic(3, 1, 4, 8, 2);
  t.push_back(S(274, {6}));
  t.push_back(S(338, {2}));
  auto r = Decode(Builder().Build({{t, {Bytes({10, 0, 0, 11, 20, 0, 0, 22, 30, 0, 0, 33})}}}), false,
                  [](TIOParamsVals& p) { p.TIFF_EnableAdjustOrientation = true; });
  ASSERT_FALSE(r->Aborted());
  ASSERT_EQ(r->bmp.Width(), 1);
  ASSERT_EQ(r->bmp.Height(), 3);
  ASSERT_TRUE(r->mask);
  ASSERT_EQ(r->mask->Width(), 1);
  ASSERT_EQ(r->mask->Height(), 3);
  for (int y = 0; y < 3; ++y) EXPECT_EQ(r->mask->GetPixel(0, y), Px(r->bmp, 0, y).r + Px(r->bmp, 0, y).r / 10) << y;
}

TEST(TiffReaderSamples, AssociatedAlphaIsUndoneAndClamped) {
  // Five samples, ExtraSamples (1, 0): the fourth is associated alpha.
  std::vector<Tag> t = Basic(2, 1, 5, 8, 2);
  t.push_back(S(338, {1, 0}));
  auto r = Decode(Builder().Build({{t, {Bytes({100, 50, 25, 128, 7, 200, 130, 250, 128, 7})}}}));
  EXPECT_FALSE(r->Aborted());
  const TRGB a = Px(r->bmp, 0, 0);
  EXPECT_EQ((std::vector<int>{a.r, a.g, a.b}), (std::vector<int>{199, 99, 49}));
  // Colours above their alpha are damage: they saturate instead of wrapping (200 at alpha
  // 128 would wrap to 142).
  const TRGB b = Px(r->bmp, 1, 0);
  EXPECT_EQ((std::vector<int>{b.r, b.g, b.b}), (std::vector<int>{255, 255, 255}));
  ASSERT_TRUE(r->mask);
  EXPECT_EQ(r->mask->GetPixel(0, 0), 128);
}

TEST(TiffReaderStrips, CompressionsPredictorsAndByteOrders) {
  const std::string ramp = Ramp(8, 6);
  struct Case {
    const char* what;
    int compression, predictor;
    std::string data;
  } cases[] = {
      {"none", 1, 1, ramp},
      {"lzw", 5, 1, LZW(ramp, 8)},
      {"deflate", 8, 1, Deflate(ramp)},
      {"adobe deflate", 32946, 1, Deflate(ramp)},
      {"packbits", 32773, 1, PackBits(ramp, 8)},
  };
  for (const Case& c : cases) {
    std::vector<Tag> t = Basic(8, 6, 1, 8, 1, c.compression);
    t.push_back(L(278, {4}));
    // Two strips of 4 and 2 rows.
    std::string s0, s1;
    if (c.compression == 1) s0 = ramp.substr(0, 32), s1 = ramp.substr(32);
    else if (c.compression == 5) s0 = LZW(ramp.substr(0, 32), 8), s1 = LZW(ramp.substr(32), 8);
    else if (c.compression == 32773) s0 = PackBits(ramp.substr(0, 32), 8), s1 = PackBits(ramp.substr(32), 8);
    else s0 = Deflate(ramp.substr(0, 32)), s1 = Deflate(ramp.substr(32));
    auto r = Decode(Builder().Build({{t, {s0, s1}}}), true);
    ASSERT_FALSE(r->Aborted()) << c.what;
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x) EXPECT_EQ(r->bmp.GetPixels_ie8(x, y), uint8_t(ramp[size_t(y * 8 + x)])) << c.what;
  }
  // LZW with Predictor 2 over 3 samples restores each channel; a 16-bit big-endian image
  // with the predictor reads like its little-endian twin.
  {
    std::string rgb = Bytes({10, 20, 30, 11, 22, 33, 12, 24, 36});
    std::string diff = Bytes({10, 20, 30, 1, 2, 3, 1, 2, 3});
    std::vector<Tag> t = Basic(3, 1, 3, 8, 2, 5);
    t.push_back(S(317, {2}));
    auto r = Decode(Builder().Build({{t, {LZW(diff, 9)}}}));
    ASSERT_FALSE(r->Aborted());
    const TRGB c = Px(r->bmp, 2, 0);
    EXPECT_EQ((std::vector<int>{c.r, c.g, c.b}), (std::vector<int>{12, 24, 36}));
  }
  for (bool le : {true, false}) {
    // Values 0x0100, 0x0302 (differences 0x0100, 0x0202), in the file's byte order.
    std::string d = le ? Bytes({0x00, 0x01, 0x02, 0x02}) : Bytes({0x01, 0x00, 0x02, 0x02});
    std::vector<Tag> t = Basic(2, 1, 1, 16, 1, 8);
    t.push_back(S(317, {2}));
    auto r = Decode(Builder(le).Build({{t, {Deflate(d)}}}), true);
    ASSERT_EQ(r->bmp.PixelFormat(), ie16g);
    EXPECT_EQ(r->bmp.GetPixels_ie16g(1, 0), 0x0302) << le;
  }
  // An uncompressed strip whose count is short is read with the full row length.
  {
    std::vector<Tag> t = Basic(4, 2, 1, 8, 1);
    const std::string data = Ramp(4, 2);
    t.push_back(L(279, {3}));
    auto r = Decode(Builder().Build({{t, {data}}}), true);
    EXPECT_FALSE(r->Aborted());
    EXPECT_EQ(r->bmp.GetPixels_ie8(3, 1), uint8_t(data[7]));
  }
}

// Data that ends early keeps the rows it gave and leaves the rest zero. Where the stream's
// end cut it (a file cut short, as a cut download is) the page is no failure once it gave a
// row; data that ends inside the stream is damage and aborts.
TEST(TiffReaderStrips, DataThatEndsEarlyKeepsItsRowsAndAbortsUnlessTheFileWasCut) {
  // 8 x 8 gray in one strip, cut so that only the first rows can be decoded.
  const std::string ramp = Ramp(8, 8);
  struct Case {
    const char* what;
    int compression;
    std::string data;
    int rowsKept;  // at least these rows decode
  } cases[] = {
      {"uncompressed", 1, ramp.substr(0, 28), 3},
      {"lzw", 5, LZW(ramp, 8).substr(0, 12), 1},
      {"packbits", 32773, PackBits(ramp, 8).substr(0, 30), 3},
      {"deflate", 8, Deflate(ramp).substr(0, 20), 0},
  };
  for (const Case& c : cases)
    for (const bool cut : {true, false}) {
      // Uncompressed strips short of their rows are read at their rows' length: inside the
      // file that takes the bytes after them.
      if (!cut && c.compression == 1) continue;
      SCOPED_TRACE(std::string(c.what) + (cut ? " cut by the file's end" : " ending inside the file"));
      // Cut: the strip at the end, its count (64) beyond it. Inside: the directory after
      // the strip, whose count is the bytes there are.
      auto r = Decode(cut ? StripAtEnd(Basic(8, 8, 1, 8, 1, c.compression), c.data, 64)
                          : Builder().Build({{Basic(8, 8, 1, 8, 1, c.compression), {c.data}}}),
                      true);
      ASSERT_EQ(r->bmp.Height(), 8);
      int y = 0;
      for (; y < 8; ++y) {
        bool decoded = true;
        for (int x = 0; x < 8; ++x)
          decoded = decoded && r->bmp.GetPixels_ie8(x, y) == uint8_t(ramp[size_t(y * 8 + x)]);
        if (!decoded) break;
      }
      EXPECT_GE(y, c.rowsKept);
      EXPECT_LT(y, 8);
      EXPECT_EQ(r->Aborted(), !cut || y == 0);
      for (int z = y; z < 8; ++z)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(r->bmp.GetPixels_ie8(x, z), 0) << "row " << z;
    }
  // A G4 strip whose data is used up after its first rows.
  {
    std::vector<Tag> t = Basic(16, 16, 1, 1, 0, 4);
    auto r = Decode(Builder().Build({{t, {Bytes({0x26, 0xA0})}}}));
    EXPECT_TRUE(r->Aborted());
  }
}

// A memory stream that counts the bytes read from it, and reads nothing more once Limit
// bytes were read.
class TCountingStream : public TMemoryStream {
 public:
  int64_t BytesRead = 0;
  int64_t Limit = INT64_MAX;
  int32_t Read(void* Buffer, int32_t Count) override {
    if (BytesRead >= Limit) return 0;
    const int32_t n = TMemoryStream::Read(Buffer, int32_t(std::min<int64_t>(Count, Limit - BytesRead)));
    BytesRead += n;
    return n;
  }
};

// Decodes File from a counting stream (with the worker's options when Worker).
std::unique_ptr<Read> DecodeCounting(const std::string& File, TCountingStream& S, bool Worker) {
  InitializeImageIOUnit();
  auto r = std::make_unique<Read>();
  S.WriteBuffer(File.data(), int64_t(File.size()));
  S.SetPosition(0);
  S.BytesRead = 0;
  TProgressRec p;
  p.Aborting = &r->aborting;
  TTIFFReadOptions o;
  o.Into32Bit = o.RefuseUnfillable = Worker;
  DecodeTIFFStream(&r->bmp, S, r->numi, r->params, p, false, r->mask, false, false, false, false, nullptr, &o);
  return r;
}

// Every strip of the page points at one copy of Data (how a page of repeated strips, a
// blank page, keeps its data once).
std::string SharedStrips(std::vector<Tag> Tags, int Rps, int Strips, const std::string& Data) {
  Tags.push_back(L(278, {uint64_t(Rps)}));
  Tags.push_back(L(273, std::vector<uint64_t>(size_t(Strips), 8)));
  Tags.push_back(L(279, std::vector<uint64_t>(size_t(Strips), Data.size())));
  return Builder().Build({{Tags, {Data}}});
}

// Strips that share one copy of their data: the page loads on the worker's road and the
// library's, above the cut-picture bound too, each strip showing the shared rows; the
// shared bytes are read at most twice (once to see that they give their strip's rows before
// the page is taken, once to decode them) however many strips share them. Shared bytes that
// cannot give a strip's rows (half a strip, garbage) are refused before the page is taken.
TEST(TiffReaderStrips, StripsSharingTheirDataShowItAndReadItOnce) {
  IESetCutPictureMaxPixels(1024);
  struct TRestore {
    ~TRestore() { IEResetImageLimits(); }
  } restore;
  // 90 pixels: a bilevel row ends inside a byte.
  const int w = 90, rps = 8, strips = 16, h = rps * strips - 3;  // the last strip is short
  const std::string ramp = Ramp(w, rps);
  std::string rgb;
  for (char c : ramp) rgb += std::string{c, char(c + 1), char(c + 2)};
  // Group 4 rows of one V0 code each copy the reference line: all white.
  const std::string blankG4(size_t(rps / 8), '\xFF');
  struct Case {
    const char* what;
    std::string file;
    bool loads;
    bool unread = false;  // refused before the page's storage is taken
  } cases[] = {
      {"uncompressed", SharedStrips(Basic(w, h, 1, 8, 1, 1), rps, strips, ramp), true},
      {"uncompressed rgb", SharedStrips(Basic(w, h, 3, 8, 2, 1), rps, strips, rgb), true},
      {"lzw", SharedStrips(Basic(w, h, 1, 8, 1, 5), rps, strips, LZW(ramp, w)), true},
      {"lzw rgb", SharedStrips(Basic(w, h, 3, 8, 2, 5), rps, strips, LZW(rgb, w * 3)), true},
      {"deflate", SharedStrips(Basic(w, h, 1, 8, 1, 8), rps, strips, Deflate(ramp)), true},
      {"packbits", SharedStrips(Basic(w, h, 1, 8, 1, 32773), rps, strips, PackBits(ramp, size_t(w))), true},
      {"g4", SharedStrips(Basic(w, h, 1, 1, 0, 4), rps, strips, blankG4), true},
      // Bytes the union of the ranges cannot fill the page with, that do not give a strip.
      {"uncompressed, half a strip", SharedStrips(Basic(w, h, 1, 8, 1, 1), rps, strips, ramp.substr(0, ramp.size() / 2)),
       false, true},
      {"packbits garbage", SharedStrips(Basic(w, h, 1, 8, 1, 32773), rps, strips, std::string(40, '\x7F')), false, true},
      // Bytes the union fills the page with at LZW's utmost ratio: the page is taken, and
      // the strips break off inside the file.
      {"lzw, half a strip", SharedStrips(Basic(w, h, 1, 8, 1, 5), rps, strips, LZW(ramp.substr(0, ramp.size() / 2), w)),
       false},
  };
  for (const Case& c : cases)
    for (const bool worker : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (worker ? " (worker)" : " (library)"));
      TCountingStream s;
      auto r = DecodeCounting(c.file, s, worker);
      EXPECT_EQ(r->Aborted(), !c.loads);
      if (!c.loads) {
        // The library's road keeps the rows the data gives, in storage that costs nothing
        // where no row is written.
        if (worker) EXPECT_EQ(r->bmp.IsEmpty(), c.unread);
        continue;
      }
      EXPECT_LE(s.BytesRead, int64_t(c.file.size()) * 3);
      ASSERT_EQ(r->bmp.Height(), h);
      const bool g4 = std::string(c.what) == "g4";
      for (int y = 0; y < h; ++y)
        for (int x : {0, w / 2, w - 1}) {
          const TRGB p = r->bmp.GetPixels(x, y);
          const uint8_t v = g4 ? 255 : uint8_t(ramp[size_t((y % rps) * w + x)]);
          ASSERT_EQ(p.r, v) << x << "," << y;
        }
    }
}

// Tiles that share one copy of their data: each shows it, the edge tiles clipped.
TEST(TiffReaderTiles, TilesSharingTheirDataShowIt) {
  const int w = 80, h = 70, t = 32, tiles = 3 * 3;
  const std::string ramp = Ramp(t, t);
  for (const int compression : {1, 5}) {
    SCOPED_TRACE(compression);
    const std::string data = compression == 1 ? ramp : LZW(ramp, t);
    std::vector<Tag> tags = Basic(w, h, 1, 8, 1, compression);
    tags.push_back(L(322, {uint64_t(t)}));
    tags.push_back(L(323, {uint64_t(t)}));
    tags.push_back(L(324, std::vector<uint64_t>(size_t(tiles), 8)));
    tags.push_back(L(325, std::vector<uint64_t>(size_t(tiles), data.size())));
    const std::string file = Builder().Build({{tags, {data}, true}});
    for (const bool worker : {true, false}) {
      TCountingStream s;
      auto r = DecodeCounting(file, s, worker);
      ASSERT_FALSE(r->Aborted()) << worker;
      EXPECT_LE(s.BytesRead, int64_t(file.size()) * 3) << worker;
      ASSERT_EQ(r->bmp.Width(), w);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          ASSERT_EQ(r->bmp.GetPixels(x, y).r, uint8_t(ramp[size_t((y % t) * t + x % t)])) << worker << " " << x << "," << y;
    }
  }
}

// 65,536 one-row strips sharing 512 KB of PackBits (each strip's count is the whole blob,
// as a writer that stores the data once gives it): the blob is read once, not once a strip
// (32 GB), and every row shows it. The stream gives nothing after 16 MB.
TEST(TiffReaderStrips, ManyStripsSharingLargeDataReadItOnce) {
  const int w = 64, h = 65536;
  std::string row;
  for (int x = 0; x < w; ++x) row += char(x * 7);
  const std::string blob = PackBits(std::string(row).append(size_t(512 * 1024 / 65 * w) - row.size(), '\x11'),
                                    size_t(w));
  ASSERT_GE(blob.size(), size_t(512 * 1024) - 128);
  const std::string file = SharedStrips(Basic(w, h, 1, 8, 1, 32773), 1, h, blob);
  for (const bool worker : {true, false}) {
    SCOPED_TRACE(worker ? "worker" : "library");
    TCountingStream s;
    s.Limit = int64_t(16) << 20;
    auto r = DecodeCounting(file, s, worker);
    ASSERT_FALSE(r->Aborted());
    EXPECT_LE(s.BytesRead, int64_t(file.size()) * 3);
    ASSERT_EQ(r->bmp.Height(), h);
    for (int y : {0, 1, 4097, h - 1})
      for (int x : {0, 5, w - 1}) ASSERT_EQ(r->bmp.GetPixels(x, y).g, uint8_t(x * 7)) << x << "," << y;
  }
}

// 65,536 one-row strips whose ranges overlap without being the same: strip i starts i bytes
// into a 512 KB blob of PackBits and runs to its end (bytes below 64, so that each one is the
// header of a literal run and any start decodes). Each strip reads about what a row of it can
// use, not the rest of the blob (32 GB in all), and each row shows its own start's literals.
// The stream gives nothing after 16 MB.
TEST(TiffReaderStrips, StripsWhoseRangesOverlapReadWhatTheyUse) {
  const int w = 64, h = 65536;
  std::string blob(size_t(512 * 1024), '\0');
  uint32_t r = 12345;
  for (char& c : blob) c = char(((r = r * 1103515245u + 12345u) >> 16) % 64);
  std::vector<Tag> tags = Basic(w, h, 1, 8, 1, 32773);
  tags.push_back(L(278, {1}));
  std::vector<uint64_t> offsets(static_cast<size_t>(h)), counts(static_cast<size_t>(h));
  for (int i = 0; i < h; ++i) {
    offsets[size_t(i)] = 8 + uint64_t(i);
    counts[size_t(i)] = blob.size() - size_t(i);
  }
  tags.push_back(L(273, offsets));
  tags.push_back(L(279, counts));
  const std::string file = Builder().Build({{tags, {blob}}});
  // The row a start gives: literal runs until the row is full.
  auto rowAt = [&](size_t at) {
    std::string row;
    while (row.size() < size_t(w)) {
      const size_t n = size_t(uint8_t(blob[at])) + 1;
      row += blob.substr(at + 1, std::min(n, size_t(w) - row.size()));
      at += 1 + n;
    }
    return row;
  };
  for (const bool worker : {true, false}) {
    SCOPED_TRACE(worker ? "worker" : "library");
    TCountingStream s;
    s.Limit = int64_t(16) << 20;
    auto got = DecodeCounting(file, s, worker);
    ASSERT_FALSE(got->Aborted());
    EXPECT_LE(s.BytesRead, int64_t(file.size()) * 16);
    ASSERT_EQ(got->bmp.Height(), h);
    for (int y : {0, 1, 77, 4097, h - 1}) {
      const std::string row = rowAt(size_t(y));
      for (int x : {0, 5, w - 1}) ASSERT_EQ(got->bmp.GetPixels(x, y).g, uint8_t(row[size_t(x)])) << x << "," << y;
    }
  }
}

// The zlib header of a Deflate strip is checked by the reader itself (the data after it is
// inflated raw), so each of zlib's own checks is one row here; the checksum after the data is
// not read, and a wrong one changes nothing.
TEST(TiffReaderStrips, DeflateHeadersAreCheckedAsZlibChecksThem) {
  const std::string ramp = Ramp(8, 4);
  const std::string good = Deflate(ramp);
  // The header's second byte with its check bits made right for the first.
  const auto header = [](uint8_t cmf, uint8_t flags) {
    const uint8_t flg = uint8_t(flags & 0xE0);
    return Bytes({cmf, uint8_t(flg + (31 - ((cmf << 8) | flg) % 31) % 31)});
  };
  std::string badSum = good;
  badSum.back() = char(badSum.back() ^ 1);
  struct Case {
    const char* what;
    std::string data;
    bool decodes;
  } cases[] = {
      {"as written", good, true},
      {"another level, smallest window", header(0x08, 0xC0) + good.substr(2), true},
      {"wrong checksum after the data", badSum, true},
      {"method 7", header(0x77, 0) + good.substr(2), false},
      {"window over 32 KB", header(0x88, 0) + good.substr(2), false},
      {"check bits wrong", Bytes({0x78, uint8_t(good[1] ^ 1)}) + good.substr(2), false},
      {"preset dictionary", header(0x78, 0x20) + good.substr(2), false},
      {"one byte", good.substr(0, 1), false},
  };
  for (const Case& c : cases) {
    auto r = Decode(Builder().Build({{Basic(8, 4, 1, 8, 1, 8), {c.data}}}), true);
    EXPECT_EQ(r->Aborted(), !c.decodes) << c.what;
    ASSERT_EQ(r->bmp.Height(), 4) << c.what;
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(r->bmp.GetPixels_ie8(x, 3), c.decodes ? uint8_t(ramp[size_t(24 + x)]) : 0) << c.what;
  }
}

TEST(TiffReaderLimits, BadSizesAbortBeforeAnythingIsAllocated) {
  struct Case {
    const char* what;
    std::string file;
  };
  std::vector<Case> cases;
  cases.push_back({"65535 x 65535 in 200 bytes", Builder().Build({{Basic(65535, 65535, 3, 8, 2), {Bytes({1, 2, 3})}}})});
  {
    std::vector<Tag> t = Basic(16, 16, 1, 8, 1);
    t.push_back(L(322, {0}));
    t.push_back(L(323, {16}));
    cases.push_back({"tiles 0 wide", Builder().Build({{t, {std::string(256, 'x')}, true}})});
  }
  {
    std::vector<Tag> t = Basic(16, 16, 1, 8, 1);
    t.push_back(L(322, {0x80000000u}));
    t.push_back(L(323, {16}));
    cases.push_back({"tiles 2^31 wide", Builder().Build({{t, {std::string(256, 'x')}, true}})});
  }
  {
    // A strip table of 2^32 - 1 entries whose values are not in the file.
    std::vector<Tag> t = Basic(16, 16, 1, 8, 1);
    t.push_back({273, LONG, {}});
    t.push_back(L(279, {256}));
    std::string f = Builder().Build({{t, {}}});
    // Patch the count of tag 273 (the entries are sorted; find it).
    for (size_t at = 0; at + 12 <= f.size(); ++at)
      if (uint8_t(f[at]) == 0x11 && f[at + 1] == 1 && f[at + 2] == LONG && f[at + 3] == 0) {
        f[at + 4] = f[at + 5] = f[at + 6] = f[at + 7] = char(0xFF);
        break;
      }
    cases.push_back({"a strip table of 2^32 entries", f});
  }
  {
    std::vector<Tag> t = Basic(8, 8, 1, 8, 1);
    t.push_back(L(273, {0x7FFFFFF0}));
    t.push_back(L(279, {64}));
    cases.push_back({"a strip past the end", Builder().Build({{t, {}}})});
  }
  // Layouts without a conversion are refused before any strip.
  {
    std::vector<Tag> t = Basic(4, 4, 3, 8, 6);
    t.push_back(S(530, {2, 2}));
    cases.push_back({"uncompressed YCbCr 2 x 2", Builder().Build({{t, {std::string(24, 'x')}}})});
  }
  cases.push_back({"32-bit samples", Builder().Build({{Basic(2, 2, 1, 32, 1), {std::string(16, 'x')}}})});
  {
    std::vector<Tag> t = Basic(2, 2, 1, 16, 1);
    t.push_back(S(339, {3}));
    cases.push_back({"floating point samples", Builder().Build({{t, {std::string(8, 'x')}}})});
  }
  cases.push_back({"16-bit CIELab", Builder().Build({{Basic(2, 2, 3, 16, 8), {std::string(24, 'x')}}})});
  {
    std::vector<Tag> t = Basic(2, 2, 11, 8, 2);
    t.push_back(S(284, {2}));
    std::vector<std::string> planes(11, std::string(4, 'x'));
    cases.push_back({"eleven planes", Builder().Build({{t, planes}})});
  }
  {
    // Old-style JPEG whose interchange pointer and strips lie outside the file.
    std::vector<Tag> t = Basic(8, 8, 3, 8, 6, 6);
    t.push_back(L(513, {0x7FFFFF00}));
    t.push_back(L(514, {4096}));
    cases.push_back({"old-style JPEG past the end", Builder().Build({{t, {}}})});
    std::vector<Tag> u = Basic(8, 8, 3, 8, 6, 6);
    u.push_back(L(513, {8}));
    u.push_back(L(514, {0xFFFFFFF}));
    cases.push_back({"old-style JPEG with strips of garbage", Builder().Build({{u, {std::string(40, char(0xFF))}}})});
  }
  cases.push_back({"an unknown compression", Builder().Build({{Basic(2, 2, 1, 8, 1, 34676), {std::string(4, 'x')}}})});
  for (const Case& c : cases) {
    auto r = Decode(c.file);
    EXPECT_TRUE(r->Aborted()) << c.what;
  }
  // Files cut at every byte: the directory comes first, so a cut either loses pixel data
  // (Aborting) or only a codec's trailer (end code, checksum) and the rows are all there.
  const std::string ramp = Ramp(8, 6);
  for (const auto& [compression, data] : std::vector<std::pair<int, std::string>>{
           {1, ramp}, {5, LZW(ramp, 8)}, {8, Deflate(ramp)}, {32773, PackBits(ramp, 8)}}) {
    const std::string whole = StripAtEnd(Basic(8, 6, 1, 8, 1, compression), data, data.size());
    EXPECT_FALSE(Decode(whole)->Aborted()) << compression;
    for (size_t n = 0; n < whole.size(); ++n) {
      // A cut inside the strip keeps the rows before it (no failure once there is one) and
      // zero below; a cut before the strip leaves nothing to show.
      auto r = Decode(whole.substr(0, n), true);
      int rows = 0;
      while (!r->bmp.IsEmpty() && rows < 6 && std::memcmp(r->bmp.ScanLine(rows), ramp.data() + rows * 8, 8) == 0) ++rows;
      EXPECT_TRUE(r->Aborted() || rows > 0) << compression << " cut at " << n;
      EXPECT_TRUE(n + 8 > whole.size() || r->Aborted() || rows < 6) << compression << " cut at " << n;
      for (int y = rows; !r->Aborted() && y < 6; ++y)
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->bmp.ScanLine(y)), 8), std::string(8, '\0'))
            << compression << " cut at " << n << ", row " << y;
    }
  }
  // The same refusals leave the bitmap unallocated when they come before the pixels.
  auto big = Decode(cases[0].file);
  EXPECT_TRUE(big->bmp.IsEmpty());

  // Deflate never inflates beyond what the rows need.
  std::string zeros(64 << 20, '\0');
  const std::string bomb = Deflate(zeros);
  std::vector<uint8_t> out;
  EXPECT_EQ(InflateStrip(reinterpret_cast<const uint8_t*>(bomb.data()), int64_t(bomb.size()), out, 4096), 4096);
  EXPECT_EQ(out.size(), 4096u);
  std::vector<Tag> t = Basic(16, 2, 1, 8, 1, 8);
  auto r = Decode(Builder().Build({{t, {bomb}}}), true);
  EXPECT_FALSE(r->Aborted());
  EXPECT_EQ(r->bmp.GetPixels_ie8(15, 1), 0);
}

// A JPEG of 16 x 16 pixels whose frame header claims W x H: data for one block row of
// a picture that size at most.
std::string JpegClaiming(int w, int h) {
  InitializeImageIOUnit();
  TIEBitmap b;
  b.Allocate(16, 16, ie24RGB);
  for (int y = 0; y < 16; ++y) std::memset(b.ScanLine(y), 90 + y, 48);
  TIOParamsVals p(nullptr);
  TProgressRec pr;
  std::atomic<bool> aborting{false};
  pr.Aborting = &aborting;
  TMemoryStream m;
  EncodeJPEGStream(m, &b, p, pr);
  std::string j(static_cast<const char*>(m.Memory()), size_t(m.GetSize()));
  for (size_t i = 2; i + 9 < j.size(); ++i)
    if (uint8_t(j[i]) == 0xFF && uint8_t(j[i + 1]) == 0xC0) {
      j[i + 5] = char(h >> 8), j[i + 6] = char(h & 0xFF), j[i + 7] = char(w >> 8), j[i + 8] = char(w & 0xFF);
      return j;
    }
  ADD_FAILURE() << "no frame header";
  return j;
}

// PackBits of rows of RowBytes bytes of one value each: runs of at most 128 bytes.
std::string PackBitsRuns(const std::string& s, size_t rowBytes) {
  std::string out;
  for (size_t row = 0; row < s.size(); row += rowBytes)
    for (size_t at = row; at < row + rowBytes; at += 128) {
      const size_t n = std::min<size_t>(128, row + rowBytes - at);
      out += char(uint8_t(257 - n));
      out += s[at];
    }
  return out;
}

TEST(TiffReaderLimits, MemoryFollowsTheDataNotTheSizeTheHeaderClaims) {
  // 8000 x 8000 RGB (192 MB) claimed by files of a few kilobytes: Deflate, LZW and PackBits
  // data that gives 100 rows, uncompressed data of 100 bytes, and a JPEG strip whose frame
  // header claims the page with the data of one block row. Each keeps what its data gives
  // and aborts; none may touch memory for the rows its data never reaches (the JPEG
  // decoder would make them up whole).
  const int w = 8000, h = 8000, rows = 100;
  std::string pixels;
  for (int y = 0; y < rows; ++y) pixels += std::string(size_t(w) * 3, char(7 + y % 50));
  struct Case {
    const char* what;
    int compression;
    std::string data;
    int rowsKept;
  } cases[] = {
      {"deflate", 8, Deflate(pixels), rows},
      {"uncompressed", 1, pixels.substr(0, 100), 0},
      {"lzw", 5, LZW(pixels, w * 3), rows},
      {"packbits", 32773, PackBitsRuns(pixels, size_t(w) * 3), rows},
      {"jpeg", 7, JpegClaiming(w, h), 0},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Read> r;
    const int64_t grew = testsupport::PeakResidentGrowth([&] { r = Decode(Builder().Build({{Basic(w, h, 3, 8, 2, c.compression), {c.data}}}), true); });
    EXPECT_TRUE(r->Aborted()) << c.what;
    ASSERT_EQ(r->bmp.Height(), h) << c.what;
    EXPECT_LT(grew, int64_t(48) << 20) << c.what;
    for (int y : {0, rows - 1})
      if (y < c.rowsKept) {
        EXPECT_EQ(r->bmp.ScanLine(y)[3 * (w - 1)], uint8_t(7 + y % 50)) << c.what << " row " << y;
      }
    for (int y : {c.rowsKept, h / 2, h - 1})
      EXPECT_EQ(r->bmp.ScanLine(y)[3 * (w / 2)], 0) << c.what << " row " << y;
  }
}

TEST(TiffReaderStrips, PackBitsRowsEndAtTheRowAndAtTheData) {
  // A run of 6 crossing a 4-byte row stores 4 bytes and the next row starts after the run.
  const std::string src = Bytes({0xFB, 7, 1, 9});  // run of 6 sevens, then one literal 9
  int64_t used = 0;
  uint8_t row[8] = {};
  EXPECT_EQ(PackBitsDecodeRow(row, 4, reinterpret_cast<const uint8_t*>(src.data()), 4, used, 1), 4);
  EXPECT_EQ(used, 2);
  EXPECT_EQ(row[3], 7);
  EXPECT_EQ(row[4], 0);
  EXPECT_EQ(PackBitsDecodeRow(row, 1, reinterpret_cast<const uint8_t*>(src.data()), 4, used, 1), 1);
  EXPECT_EQ(row[0], 9);
  // Data that ends inside a literal run gives a short row without reading further.
  const std::string cut = Bytes({5, 1, 2});
  used = 0;
  EXPECT_EQ(PackBitsDecodeRow(row, 6, reinterpret_cast<const uint8_t*>(cut.data()), 3, used, 1), 2);
  EXPECT_EQ(used, 3);
}

TEST(TiffReaderTiles, WholeImageOneTileAndUnsupportedTargets) {
  // 5 x 3 in tiles of 4 x 2: 2 across, 2 down; the edge tiles are clipped.
  std::vector<Tag> t = Basic(5, 3, 1, 8, 1);
  t.push_back(L(322, {4}));
  t.push_back(L(323, {2}));
  std::vector<std::string> tiles;
  for (int i = 0; i < 4; ++i) tiles.push_back(std::string(8, char(40 + i)));
  const std::string file = Builder().Build({{t, tiles, true}});
  auto r = Decode(file, true);
  ASSERT_FALSE(r->Aborted());
  EXPECT_EQ(r->bmp.Width(), 5);
  EXPECT_EQ(r->bmp.Height(), 3);
  EXPECT_EQ(r->bmp.GetPixels_ie8(3, 1), 40);
  EXPECT_EQ(r->bmp.GetPixels_ie8(4, 1), 41);
  EXPECT_EQ(r->bmp.GetPixels_ie8(0, 2), 42);
  EXPECT_EQ(r->bmp.GetPixels_ie8(4, 2), 43);
  for (int tile : {0, 3}) {
    auto one = Decode(file, true, [&](TIOParamsVals& p) { p.TIFF_GetTile = tile; });
    ASSERT_FALSE(one->Aborted());
    EXPECT_EQ(one->bmp.Width(), 4);
    EXPECT_EQ(one->bmp.Height(), 2);
    EXPECT_EQ(one->bmp.GetPixels_ie8(3, 1), 40 + tile);
  }
  // Tiled CMYK into ieCMYK is refused before a tile is decoded.
  std::vector<Tag> c = Basic(4, 2, 4, 8, 5);
  c.push_back(L(322, {4}));
  c.push_back(L(323, {2}));
  auto cmyk = Decode(Builder().Build({{c, {std::string(32, 'x')}, true}}), true);
  EXPECT_TRUE(cmyk->Aborted());
}

TEST(TiffReaderMetadata, AnnotationBufferStreamAndTIFFLookup) {
  TIEImagingAnnot a(nullptr);
  void* buf = reinterpret_cast<void*>(1);
  int32_t len = 5;
  a.SaveToBuffer(buf, len);
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(len, 0);
  a.LoadFromBuffer(nullptr, 0);
  EXPECT_TRUE(a.IsEmpty());
  a.LoadFromBuffer("IMAGINGANNOT", 12);
  EXPECT_TRUE(a.IsEmpty());
  a.LoadFromBuffer("IMAGINGANNOTabc", 15);
  a.SaveToBuffer(buf, len);
  ASSERT_EQ(len, 15);
  EXPECT_EQ(std::string(static_cast<char*>(buf), 15), "IMAGINGANNOTabc");
  std::free(buf);

  TMemoryStream s;
  a.SaveToStream(s);
  TIEImagingAnnot empty(nullptr);
  empty.SaveToStream(s);
  s.WriteBuffer("tail", 4);
  s.SetPosition(0);
  TIEImagingAnnot b(nullptr);
  b.LoadFromStream(s);
  EXPECT_EQ(std::string(static_cast<char*>(b.Data().Memory()), size_t(b.Data().GetSize())), "abc");
  b.LoadFromStream(s);
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(s.GetPosition(), 7 + 4);

  // The count is checked against the bytes that follow before anything is read.
  for (const std::string& bad : {Bytes({0xE8, 0x03, 0, 0}) + "0123456789", Bytes({0xFB, 0xFF, 0xFF, 0xFF}) + "x",
                                 Bytes({0xFF, 0xFF, 0xFF, 0x7F})}) {
    TMemoryStream m;
    m.WriteBuffer(bad.data(), int64_t(bad.size()));
    m.SetPosition(0);
    TIEImagingAnnot c(nullptr);
    EXPECT_THROW(c.LoadFromStream(m), EReadError);
    EXPECT_TRUE(c.IsEmpty());
  }

  // A TIFF whose page carries the annotation tag; the position is restored.
  std::vector<Tag> t = Basic(1, 1, 1, 8, 1);
  t.push_back(U(40101, "IMAGINGANNOTxyz"));
  const std::string f = Builder().Build({{Basic(1, 1, 1, 8, 1), {Bytes({1})}}, {t, {Bytes({2})}}});
  TMemoryStream ts;
  ts.WriteBuffer(f.data(), int64_t(f.size()));
  ts.SetPosition(3);
  EXPECT_FALSE(TIEImagingAnnot::TIFFContainsImagingAnnot(ts, 0));
  ts.SetPosition(0);
  EXPECT_TRUE(TIEImagingAnnot::TIFFContainsImagingAnnot(ts, 1));
  EXPECT_EQ(ts.GetPosition(), 0);
  auto r = Decode(f, false, [](TIOParamsVals& p) { p.SetTIFF_ImageIndex(1); });
  EXPECT_EQ(r->params.ImagingAnnot().Data().GetSize(), 3);
}

namespace {

// The reference pixels of a file: PIL's array (a bool per pixel for 1 bit), or for 16-bit
// RGB, which PIL cuts to 8 bits, the samples of the uncompressed copy tiffcp wrote, read
// raw. 16-bit samples come little-endian.
constexpr const char* kReference = R"(import sys
import numpy as np
from PIL import Image
im = Image.open(sys.argv[1])
if len(sys.argv) > 2:
    plain = Image.open(sys.argv[2])
    raw = open(sys.argv[2], 'rb').read()
    a = np.frombuffer(raw, '<u2' if raw[:2] == b'II' else '>u2', plain.size[0] * plain.size[1] * 3,
                      plain.tag_v2[273][0])
else:
    a = np.asarray(im)
a = a.astype('<u2') if a.dtype.itemsize == 2 else a.astype(np.uint8)
sys.stdout.buffer.write(a.tobytes())
)";

enum class Kind { RGB8, Gray8, Gray16, RGB16, Bilevel };

// Our pixels in the reference's layout: RGB order, 16-bit samples little-endian, 1 bit as
// 1 for white.
std::string OurPixels(TIEBitmap& b, Kind k) {
  std::string s;
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) {
      auto word = [&](uint16_t v) { s += char(v & 0xFF), s += char(v >> 8); };
      switch (k) {
        case Kind::RGB8: {
          const uint8_t* p = b.ScanLine(y) + x * 3;
          s += char(p[2]), s += char(p[1]), s += char(p[0]);
          break;
        }
        case Kind::Gray8: s += char(b.GetPixels_ie8(x, y)); break;
        case Kind::Gray16: word(b.GetPixels_ie16g(x, y)); break;
        case Kind::RGB16: {
          const TRGB48 p = b.GetPixels_ie48RGB(x, y);
          word(p.r), word(p.g), word(p.b);
          break;
        }
        case Kind::Bilevel: s += char(b.GetPixels_ie1g(x, y) ? 1 : 0); break;
      }
    }
  return s;
}

}  // namespace

TEST(TiffReaderStrips, FilesOfPILAndTiffcpDecodeToTheirPixels) {
  testsupport::TempDir dir;
  const auto in = [&](const std::string& n) { return dir.File(n); };
  testsupport::WriteFile(in("reference.py"), kReference);
  // Odd sizes; 1, 8 and 16 bits.
  const std::string plasma = "/usr/bin/convert -seed 4 -size 203x151 plasma:fractal ";
  imagingtest::Sh(plasma + "-depth 8 -compress none " + in("rgb.tif"));
  imagingtest::Sh(plasma + "-depth 16 -compress none " + in("rgb16.tif"));
  imagingtest::Sh(plasma + "-colorspace gray -depth 8 -compress none " + in("gray.tif"));
  imagingtest::Sh(plasma + "-colorspace gray -depth 16 -compress none " + in("gray16.tif"));
  // (+dither: the bilevel type maps to its palette without a 128 MB dithering table; the
  // ordered dither has already made every pixel black or white)
  imagingtest::Sh("/usr/bin/convert +dither -seed 3 -size 437x211 plasma:fractal -colorspace gray "
                  "-ordered-dither o4x4 -type bilevel -depth 1 -compress none " + in("bw.tif"));
  imagingtest::Sh("/usr/bin/convert -seed 5 -size 5x3 plasma:fractal -depth 8 -compress none " + in("tiny.tif"));
  struct Case {
    const char* source;
    Kind kind;
    const char* tiffcp;  // tiffcp's options, or null for PIL
    const char* pil;     // PIL's save arguments
  } cases[] = {
      {"rgb", Kind::RGB8, "-c lzw -r 16", nullptr},
      {"rgb", Kind::RGB8, "-c lzw -r 1", nullptr},
      {"rgb", Kind::RGB8, "-c lzw -f lsb2msb -r 16", nullptr},
      {"rgb", Kind::RGB8, "-c lzw:2 -r 16", nullptr},
      {"rgb", Kind::RGB8, "-c zip:2 -r 16", nullptr},
      {"rgb", Kind::RGB8, "-c zip -r 7", nullptr},
      {"rgb", Kind::RGB8, "-c zip:2 -f lsb2msb -r 16", nullptr},
      {"rgb", Kind::RGB8, "-c lzw:2 -p separate -r 16", nullptr},
      {"rgb", Kind::RGB8, "-c zip:2 -p separate -r 5", nullptr},
      {"rgb", Kind::RGB8, "-c lzw:2 -t -w 64 -l 48", nullptr},
      {"rgb", Kind::RGB8, "-c zip -p separate -t -w 64 -l 48", nullptr},
      {"rgb", Kind::RGB8, nullptr, "compression='tiff_lzw'"},
      {"rgb", Kind::RGB8, nullptr, "compression='tiff_adobe_deflate'"},
      {"tiny", Kind::RGB8, "-c lzw:2", nullptr},
      {"tiny", Kind::RGB8, "-c zip -r 1", nullptr},
      {"gray", Kind::Gray8, "-c lzw:2 -r 16", nullptr},
      {"gray", Kind::Gray8, "-c zip -r 1", nullptr},
      {"gray", Kind::Gray8, nullptr, "compression='tiff_lzw'"},
      {"gray", Kind::Gray8, nullptr, "compression='tiff_adobe_deflate'"},
      {"gray16", Kind::Gray16, "-c lzw:2 -r 16", nullptr},
      {"gray16", Kind::Gray16, "-c zip:2 -B -r 16", nullptr},
      {"gray16", Kind::Gray16, "-c lzw -B -r 3", nullptr},
      {"rgb16", Kind::RGB16, "-c lzw:2 -r 16", nullptr},
      {"rgb16", Kind::RGB16, "-c zip:2 -B -r 16", nullptr},
      {"rgb16", Kind::RGB16, "-c lzw:2 -B -t -w 64 -l 48", nullptr},
      {"bw", Kind::Bilevel, "-c g4", nullptr},
      {"bw", Kind::Bilevel, "-c g4 -r 16", nullptr},
      {"bw", Kind::Bilevel, "-c g4 -f lsb2msb -r 16", nullptr},
      {"bw", Kind::Bilevel, "-c g4 -t -w 128 -l 64", nullptr},
      {"bw", Kind::Bilevel, "-c lzw -r 16", nullptr},
      {"bw", Kind::Bilevel, "-c zip -r 16", nullptr},
      {"bw", Kind::Bilevel, nullptr, "compression='group4'"},
  };
  for (const Case& c : cases) {
    const std::string src = in(std::string(c.source) + ".tif"), f = in("case.tif");
    const std::string what = std::string(c.source) + " " + (c.tiffcp ? c.tiffcp : c.pil);
    if (c.tiffcp)
      imagingtest::Sh(std::string("/usr/bin/tiffcp ") + c.tiffcp + " " + src + " " + f);
    else
      imagingtest::Sh(testsupport::Python() + " -c \"import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2], " +
                      std::string(c.pil) + ")\" " + src + " " + f);
    std::string plain;
    if (c.kind == Kind::RGB16) {
      plain = in("plain.tif");
      imagingtest::Sh("/usr/bin/tiffcp -c none -s -p contig -r 100000 " + f + " " + plain);
    }
    const std::string want = imagingtest::Sh(testsupport::Python() + " " + in("reference.py") + " " + f + " " + plain);
    auto r = Decode(imagingtest::ReadFile(f), true);
    ASSERT_FALSE(r->Aborted()) << what;
    const std::string got = OurPixels(r->bmp, c.kind);
    ASSERT_EQ(got.size(), want.size()) << what;
    const auto diff = std::mismatch(got.begin(), got.end(), want.begin());
    EXPECT_TRUE(diff.first == got.end()) << what << ": first difference at byte " << (diff.first - got.begin());
  }
}

}  // namespace tiff_reader_test
