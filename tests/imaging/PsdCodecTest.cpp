#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imaging/core/layer/IELayer.h"
#include "imaging/core/proc/IEResample.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/io/psd/IEPSD.h"

namespace psd_codec_test {

namespace {

std::string Be16(uint32_t v) { return {char(v >> 8), char(v)}; }
std::string Be32(uint32_t v) { return Be16(v >> 16) + Be16(v & 0xFFFF); }

struct Resource {
  uint16_t id;
  std::string name;
  std::string data;
};

// A version-1 document; planes: one raw string per channel (rows x rowbytes).
struct PsdBuilder {
  uint16_t channels = 3, depth = 8, mode = 3;
  int32_t rows = 2, cols = 3;
  std::string colormap;
  std::vector<Resource> resources;
  std::string layerSection;  // the whole section, length included; empty: length 0
  std::vector<std::string> planes;
  uint16_t compression = 0;

  std::string Build() const {
    std::string s = "8BPS" + Be16(1) + std::string(6, '\0') + Be16(channels) + Be32(uint32_t(rows)) +
                    Be32(uint32_t(cols)) + Be16(depth) + Be16(mode);
    s += Be32(uint32_t(colormap.size())) + colormap;
    std::string res;
    for (const Resource& r : resources) {
      res += "8BIM" + Be16(r.id) + char(r.name.size()) + r.name;
      if (r.name.size() % 2 == 0) res += '\0';
      res += Be32(uint32_t(r.data.size())) + r.data;
      if (r.data.size() % 2) res += '\0';
    }
    s += Be32(uint32_t(res.size())) + res;
    s += layerSection.empty() ? Be32(0) : layerSection;
    s += Be16(compression);
    for (const std::string& p : planes) s += p;
    return s;
  }
};

struct PsdRead {
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  TIOParamsVals params;
  TIEBitmap bmp;
  std::vector<TIELayer*> layers;
  PsdRead() { progress.Aborting = &aborting; }
  ~PsdRead() {
    for (TIELayer* l : layers) delete l;
  }
  bool Run(const std::string& bytes, bool native = true, bool withLayers = false) {
    TMemoryStream s;
    s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    s.SetPosition(0);
    params.IsNativePixelFormat = native;
    DecodePSDStream(s, &bmp, params, progress, withLayers, withLayers ? &layers : nullptr);
    return !aborting;
  }
};

TEST(PsdReader, HeaderChecks) {
  struct Case {
    uint16_t channels, depth, mode;
    bool ok;
  };
  for (const Case& c : {Case{25, 8, 3, false}, Case{3, 32, 3, false}, Case{3, 8, 10, false}, Case{0, 8, 3, false},
                        Case{3, 8, 3, true}}) {
    PsdBuilder b;
    b.channels = c.channels, b.depth = c.depth, b.mode = c.mode;
    b.planes.assign(c.channels > 24 ? 0 : c.channels, std::string(6, '\x40'));
    const std::string bytes = b.Build();
    PsdRead r;
    EXPECT_EQ(r.Run(bytes), c.ok) << c.channels << " " << c.depth << " " << c.mode;
    TMemoryStream s;
    s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    s.SetPosition(0);
    EXPECT_EQ(IsPSDStream(s), c.ok);
    EXPECT_EQ(s.GetPosition(), 0);
  }
  // A pair outside the table where pixels are wanted: refused.
  PsdBuilder b;
  b.depth = 8, b.mode = 5, b.channels = 1;
  b.planes = {std::string(6, 'x')};
  PsdRead r;
  EXPECT_FALSE(r.Run(b.Build()));
}

TEST(PsdReader, ModesAndEdgeCases) {
  {
    // RGB with alpha, converted: red/green/blue planes.
    PsdBuilder b;
    b.channels = 4;
    b.planes = {"\x10\x20\x30\x40\x50\x60", "\x01\x02\x03\x04\x05\x06", "\xA0\xA1\xA2\xA3\xA4\xA5",
                std::string("\xFF\x00\x80\xFF\xFF\xFF", 6)};
    PsdRead r;
    ASSERT_TRUE(r.Run(b.Build(), false));
    ASSERT_EQ(r.bmp.PixelFormat(), ie24RGB);
    EXPECT_EQ(r.bmp.GetPixels_ie24RGB(1, 0), (TRGB{0xA1, 0x02, 0x20}));
    EXPECT_EQ(r.bmp.GetAlpha(1, 0), 0);
    EXPECT_EQ(r.bmp.GetAlpha(2, 0), 0x80);
    EXPECT_EQ(r.params.DpiX(), 96);
  }
  {
    // Indexed with 1047 = 5: alpha 0 exactly on index 5.
    PsdBuilder b;
    b.channels = 1, b.mode = 2;
    b.colormap = std::string(768, '\0');
    b.colormap[5] = char(200);
    b.resources = {{1047, "", Be16(5)}};
    b.planes = {std::string("\x05\x01\x05\x00\x04\x05", 6)};
    PsdRead r;
    ASSERT_TRUE(r.Run(b.Build()));
    ASSERT_EQ(r.bmp.PixelFormat(), ie8p);
    EXPECT_EQ(r.bmp.GetPalette(5).r, 200);
    for (int x = 0; x < 3; ++x)
      for (int y = 0; y < 2; ++y) EXPECT_EQ(r.bmp.GetAlpha(x, y), r.bmp.ScanLine(y)[x] == 5 ? 0 : 255);
  }
  {
    // 1 bit, width 10: the last pixels of each row stay (set bit = black).
    PsdBuilder b;
    b.channels = 1, b.mode = 0, b.depth = 1, b.cols = 10;
    b.planes = {std::string("\x00\x40\xFF\x80", 4)};
    PsdRead r;
    ASSERT_TRUE(r.Run(b.Build(), false));
    ASSERT_EQ(r.bmp.PixelFormat(), ie1g);
    EXPECT_TRUE(r.bmp.GetPixels_ie1g(8, 0));
    EXPECT_FALSE(r.bmp.GetPixels_ie1g(9, 0));
    EXPECT_FALSE(r.bmp.GetPixels_ie1g(8, 1));
    EXPECT_FALSE(r.bmp.GetPixels_ie1g(0, 1));
  }
  {
    // Resource names are padded Pascal strings: odd and even names before the resolution.
    PsdBuilder b;
    b.planes.assign(3, std::string(6, 'x'));
    b.resources = {{1000, "abc", "zz"}, {1001, "ab", "y"},
                   {1005, "", Be32(150 << 16) + Be16(1) + Be16(1) + Be32(72 << 16) + Be16(1) + Be16(1)}};
    PsdRead r;
    ASSERT_TRUE(r.Run(b.Build()));
    EXPECT_EQ(r.params.DpiX(), 150);
    EXPECT_EQ(r.params.DpiY(), 72);
  }
  {
    // Lab: a and b centred on 128; 16-bit gray words.
    PsdBuilder b;
    b.mode = 9;
    b.planes = {std::string(6, char(100)), std::string(6, char(130)), std::string(6, char(120))};
    PsdRead r;
    ASSERT_TRUE(r.Run(b.Build()));
    ASSERT_EQ(r.bmp.PixelFormat(), ieCIELab);
    EXPECT_EQ(r.bmp.GetPixels_ieCIELab(0, 0).a, 2);
    EXPECT_EQ(r.bmp.GetPixels_ieCIELab(0, 0).b, -8);
    PsdBuilder g;
    g.mode = 1, g.depth = 16, g.channels = 1;
    g.planes = {std::string("\x12\x34\0\0\0\0\0\0\0\0\xFF\xFF", 12)};
    PsdRead rg;
    ASSERT_TRUE(rg.Run(g.Build()));
    ASSERT_EQ(rg.bmp.PixelFormat(), ie16g);
    EXPECT_EQ(rg.bmp.GetPixels_ie16g(0, 0), 0x1234);
    EXPECT_EQ(rg.bmp.GetPixels_ie16g(2, 1), 0xFFFF);
  }
}

// A layer section with the given records and channel data (version 1).
struct LayerRecord {
  int32_t top, left, bottom, right;
  std::string name;
  std::vector<std::pair<int16_t, std::string>> channels;  // id, data (compression word included)
  std::string maskBlock;                                  // without its length
};

std::string LayerSection(const std::vector<LayerRecord>& layers, int16_t count) {
  std::string info = Be16(uint16_t(count));
  for (const LayerRecord& l : layers) {
    info += Be32(uint32_t(l.top)) + Be32(uint32_t(l.left)) + Be32(uint32_t(l.bottom)) + Be32(uint32_t(l.right));
    info += Be16(uint16_t(l.channels.size()));
    for (const auto& [id, data] : l.channels) info += Be16(uint16_t(id)) + Be32(uint32_t(data.size()));
    info += "8BIMnorm";
    info += std::string("\xFF\x00\x00\x00", 4);
    std::string extra = Be32(uint32_t(l.maskBlock.size())) + l.maskBlock + Be32(0);
    std::string nm = char(l.name.size()) + l.name;
    while (nm.size() % 4) nm += '\0';
    extra += nm;
    info += Be32(uint32_t(extra.size())) + extra;
  }
  for (const LayerRecord& l : layers)
    for (const auto& ch : l.channels) info += ch.second;
  if (info.size() % 2) info += '\0';
  const std::string section = Be32(uint32_t(info.size())) + info + Be32(0);
  return Be32(uint32_t(section.size())) + section;
}

std::string Raw(const std::string& px) { return std::string(2, '\0') + px; }

TEST(PsdReader, Layers) {
  LayerRecord a{0, 0, 1, 2, "first", {{0, Raw("\x01\x02")}, {1, Raw("\x03\x04")}, {2, Raw("\x05\x06")}}, {}};
  // A channel of an unknown compression is skipped by its length, so the channels after it are read from their
  // own data; a 36-byte mask block does not disturb the rest of the record.
  LayerRecord b{1, 1, 2, 3, "second",
              {{0, std::string("\x00\x04garbage", 9)}, {0, Raw("\x11\x12")}, {1, Raw("\x13\x14")}, {2, Raw("\x15\x16")},
               {-2, Raw("\x80\x81")}},
              Be32(1) + Be32(1) + Be32(2) + Be32(3) + std::string(20, '\0')};
  PsdBuilder d;
  d.rows = 2, d.cols = 3;
  d.layerSection = LayerSection({a, b}, 2);
  d.planes.assign(3, std::string(6, '\x7F'));
  {
    PsdRead r;
    ASSERT_TRUE(r.Run(d.Build(), true, true));
    ASSERT_EQ(r.layers.size(), 3u);
    EXPECT_EQ(r.layers[0]->Name, "first");
    EXPECT_EQ(r.layers[1]->Name, "second");
    EXPECT_EQ(r.layers[1]->PosX, 1);
    EXPECT_EQ(r.layers[1]->Bitmap->GetPixels_ie24RGB(0, 0), (TRGB{0x15, 0x13, 0x11}));
    EXPECT_TRUE(r.layers[2]->IsMask);
    EXPECT_EQ(r.layers[2]->Bitmap->GetPixels_ie8(1, 0), 0x81);
    EXPECT_TRUE(r.bmp.IsEmpty()) << "no merged image when layers were read";
  }
  {
    // The main road: no list, the merged image only.
    PsdRead r;
    ASSERT_TRUE(r.Run(d.Build(), false, false));
    EXPECT_EQ(r.bmp.Width(), 3);
    EXPECT_EQ(r.bmp.GetPixels_ie24RGB(0, 0), (TRGB{0x7F, 0x7F, 0x7F}));
  }
  {
    // A layer whose only colour data is of an unknown compression is left without pixels: refused.
    LayerRecord z{0, 0, 1, 2, "zip", {{0, std::string("\x00\x04zz", 4)}}, {}};
    PsdBuilder dz = d;
    dz.layerSection = LayerSection({z, a}, 2);
    PsdRead r;
    EXPECT_FALSE(r.Run(dz.Build(), true, true));
  }
  {
    // Selecting a layer by name gives that one and its mask.
    PsdRead r;
    r.params.PSD_SelectLayer = "second";
    ASSERT_TRUE(r.Run(d.Build(), true, true));
    ASSERT_EQ(r.layers.size(), 2u);
    EXPECT_EQ(r.layers[0]->Name, "second");
  }
}

TEST(PsdReader, BadInput) {
  IESetImageLimits(1u << 20, 1u << 24);
  PsdBuilder big;
  big.rows = 100000, big.cols = 100000;
  big.planes.assign(3, "");
  PsdRead r1;
  EXPECT_FALSE(r1.Run(big.Build()));
  EXPECT_TRUE(r1.bmp.IsEmpty());
  // 32768 layers in a short section, a resource of length 2^31, counts past the section.
  PsdBuilder many;
  many.planes.assign(3, std::string(6, 'x'));
  many.layerSection = Be32(10) + Be32(6) + Be16(0x8000) + Be32(0);
  PsdRead r2;
  EXPECT_FALSE(r2.Run(many.Build(), true, true));
  PsdBuilder res;
  res.planes.assign(3, std::string(6, 'x'));
  std::string bytes = res.Build();
  const std::string resource = "8BIM" + Be16(1060) + Be16(0) + Be32(0x80000000u);
  bytes.replace(30, 4, Be32(uint32_t(resource.size())));
  bytes.insert(34, resource);
  PsdRead r3;
  EXPECT_TRUE(r3.Run(bytes)) << "a resource past its section ends the walk only";
  EXPECT_EQ(r3.bmp.Width(), 3);
  LayerRecord a{0, 0, 1, 2, "a", {{-1, Raw("\xFF\x00")}, {0, Raw("\x01\x02")}, {1, Raw("\x03\x04")}, {2, Raw("\x05\x06")}}, {}};
  PsdBuilder d;
  d.compression = 1;
  d.layerSection = LayerSection({a}, -1);
  d.planes = {Be16(2) + Be16(2) + Be16(2) + Be16(2) + Be16(2) + Be16(2), "\xFD\x10\xFD\x11", "\xFD\x12\xFD\x13",
              "\xFD\x14\xFD\x15"};
  const std::string good = d.Build();
  PsdRead ok;
  ASSERT_TRUE(ok.Run(good, true, false));
  EXPECT_EQ(ok.bmp.GetPixels_ie24RGB(2, 1), (TRGB{0x15, 0x13, 0x11}));
  // Every cut of a layered document: read with its layers, a cut either fails or gives the
  // one layer; read as the composite, a cut inside the pixel data gives the picture's size
  // with each RLE row (two bytes each, planes one after another, from 12 bytes before the
  // end) decoded when the cut leaves it whole and 0 where it does not, and reports failure.
  const size_t dataStart = good.size() - 12;
  for (size_t len = 0; len < good.size(); ++len) {
    SCOPED_TRACE(len);
    PsdRead r;
    const bool withLayers = len % 2 == 0;
    const bool read = r.Run(good.substr(0, len), true, withLayers);
    if (withLayers) {
      if (read) {
        EXPECT_EQ(r.layers.size(), 1u);
      }
      continue;
    }
    EXPECT_FALSE(read);
    if (len <= dataStart) continue;
    ASSERT_EQ(r.bmp.Width(), 3);
    ASSERT_EQ(r.bmp.Height(), 2);
    for (int32_t plane = 0; plane < 3; ++plane)
      for (int32_t y = 0; y < 2; ++y) {
        const bool whole = len >= dataStart + 2 * size_t(plane * 2 + y + 1);
        for (int32_t x = 0; x < 3; ++x) {
          const TRGB got = r.bmp.GetPixels_ie24RGB(x, y), want = ok.bmp.GetPixels_ie24RGB(x, y);
          const uint8_t g = plane == 0 ? got.r : plane == 1 ? got.g : got.b;
          const uint8_t w = plane == 0 ? want.r : plane == 1 ? want.g : want.b;
          EXPECT_EQ(g, whole ? w : 0) << "plane " << plane << " at " << x << "," << y;
        }
      }
  }
  IEResetImageLimits();
}

TEST(IELayerDetached, CreateAndDefaults) {
  TIEBitmap tpl(300, 200, ie24RGB);
  TIELayer a(nullptr, &tpl, false), b(nullptr, nullptr, false);
  EXPECT_EQ(a.Bitmap->Width(), 300);
  EXPECT_EQ(a.Bitmap->PixelFormat(), ie24RGB);
  EXPECT_NE(a.Bitmap, &tpl);
  EXPECT_TRUE(b.Bitmap->IsEmpty());
  EXPECT_TRUE(a.Visible && a.Selectable && a.VisibleBox);
  EXPECT_EQ(a.Transparency, 255);
  EXPECT_EQ(a.Magnify.Rate, 2.0);
  EXPECT_EQ(a.Magnify.Source, iemCanvas);
  EXPECT_EQ(a.RotateCenterX, 0.5);
  EXPECT_FALSE(a.GUID == b.GUID);
  EXPECT_EQ(a.Width(), 300);
  a.SetWidth(120);
  EXPECT_EQ(a.Width(), 120);
  EXPECT_EQ(a.Bitmap->Width(), 300);
  for (double v : {360.0, -720.0, 0.0}) {
    a.SetRotate(v);
    EXPECT_EQ(a.Rotate(), 0);
  }
  a.SetRotate(360.5);
  EXPECT_EQ(a.Rotate(), 360.5);
  a.SetRotate(450);
  EXPECT_EQ(a.Rotate(), 450);
  a.PosX = 4;
  a.Name = "kept";
  a.SetDefaults();
  EXPECT_EQ(a.PosX, 0);
  EXPECT_EQ(a.Name, "kept");
  EXPECT_EQ(a.ResizedWidth, 0);
  TIEBitmap* own = new TIEBitmap(2, 2, ie8g);
  TIELayer c(nullptr, own, true);
  EXPECT_EQ(c.Bitmap, own);
}

// ---- the writer ----

struct PsdWrite {
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  TIOParamsVals params;
  std::vector<TIELayer*> layers;
  PsdWrite() { progress.Aborting = &aborting; }
  ~PsdWrite() {
    for (TIELayer* l : layers) delete l;
  }
  std::string Run(TIEBitmap& b) {
    TMemoryStream s;
    EncodePSDStream(s, params, progress, &b, layers);
    return std::string(static_cast<const char*>(s.Memory()), size_t(s.GetSize()));
  }
};

uint32_t BeAt(const std::string& s, size_t at, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | uint8_t(s[at + size_t(i)]);
  return v;
}

TEST(PsdWriter, MergedOnlyAndPackBits) {
  TIEBitmap g(12, 1, ie8g);
  for (int x = 0; x < 10; ++x) g.SetPixels_ie8(x, 0, 7);
  g.SetPixels_ie8(10, 0, 1);
  g.SetPixels_ie8(11, 0, 2);
  PsdWrite w;
  const std::string f = w.Run(g);
  ASSERT_FALSE(w.aborting);
  EXPECT_EQ(f.substr(0, 4), "8BPS");
  EXPECT_EQ(BeAt(f, 4, 2), 1u);
  // Ten equal bytes and two others: a replicate and a literal packet.
  EXPECT_EQ(f.substr(f.size() - 5), std::string("\xF7\x07\x01\x01\x02", 5));
  const size_t res = 26 + 4;
  const uint32_t resLen = BeAt(f, res, 4);
  EXPECT_EQ(BeAt(f, res + 4 + resLen, 4), 0u) << "an empty layer list: a section of length 0";
  // RGB with alpha: three channels, the alpha is not stored.
  TIEBitmap rgb(3, 2, ie24RGB);
  rgb.Fill(0);
  rgb.SetPixels_ie24RGB(1, 1, TRGB{1, 2, 3});
  rgb.AlphaChannel()->SetPixels_ie8(0, 0, 9);
  PsdWrite w2;
  const std::string f2 = w2.Run(rgb);
  EXPECT_EQ(BeAt(f2, 12, 2), 3u);
  PsdRead r;
  ASSERT_TRUE(r.Run(f2, true));
  EXPECT_EQ(r.bmp.GetPixels_ie24RGB(1, 1), (TRGB{1, 2, 3}));
  EXPECT_FALSE(r.bmp.HasAlphaChannel());
  EXPECT_EQ(r.params.DpiX(), w2.params.DpiX());
  // 32-bit pixels are stored b, g, r too: red goes first.
  TIEBitmap p32(2, 1, ie32RGB);
  p32.SetPixels_ie32RGB(0, 0, MakeRGBA(200, 100, 50, 255));
  p32.SetPixels_ie32RGB(1, 0, MakeRGBA(1, 2, 3, 255));
  PsdWrite w4;
  PsdRead r4;
  ASSERT_TRUE(r4.Run(w4.Run(p32), false));
  EXPECT_EQ(r4.bmp.GetPixels_ie24RGB(0, 0), (TRGB{50, 100, 200}));
  EXPECT_EQ(r4.bmp.GetPixels_ie24RGB(1, 0), (TRGB{3, 2, 1}));
  // Formats without a mode: nothing written.
  TIEBitmap fl(2, 2, ie32f);
  PsdWrite w3;
  EXPECT_TRUE(w3.Run(fl).empty());
  EXPECT_TRUE(w3.aborting);
}

TEST(PsdWriter, IndexedTransparency) {
  TIEBitmap p(4, 1, ie8p);
  for (int i = 0; i < 256; ++i) p.SetPalette(i, TRGB{uint8_t(i), 0, 0});
  const uint8_t idx[4] = {255, 3, 255, 4};
  std::memcpy(p.ScanLine(0), idx, 4);
  {
    // No alpha: index 255 is an ordinary colour.
    PsdWrite w;
    PsdRead r;
    ASSERT_TRUE(r.Run(w.Run(p), true));
    EXPECT_TRUE(!r.bmp.HasAlphaChannel() || r.bmp.GetAlpha(0, 0) == 255);
  }
  {
    // Alpha 0 exactly on index 255: declared transparent, read back as such.
    p.AlphaChannel()->SetPixels_ie8(0, 0, 0);
    p.AlphaChannel()->SetPixels_ie8(2, 0, 0);
    PsdWrite w;
    PsdRead r;
    ASSERT_TRUE(r.Run(w.Run(p), true));
    EXPECT_EQ(r.bmp.GetAlpha(0, 0), 0);
    EXPECT_EQ(r.bmp.GetAlpha(1, 0), 255);
  }
}

TEST(PsdWriter, LayersRoundTrip) {
  for (bool v2 : {false, true}) {
    TIEBitmap merged(4, 3, ie24RGB);
    merged.Fill(0);
    PsdWrite w;
    w.params.PSD_LargeDocumentFormat = v2;
    auto* l0 = new TIELayer(nullptr, &merged, false);
    l0->Bitmap->Fill(0);
    l0->Bitmap->SetPixels_ie24RGB(3, 2, TRGB{10, 20, 30});
    l0->Name = "abc";
    auto* l1 = new TIELayer(nullptr, nullptr, false);
    l1->Bitmap->Allocate(2, 2, ie8g);  // converted to the document's mode
    l1->Bitmap->Fill(0);
    l1->Bitmap->SetPixels_ie8(1, 1, 200);
    l1->Bitmap->AlphaChannel()->SetPixels_ie8(0, 0, 17);
    l1->PosX = 1, l1->PosY = 1;
    l1->Opacity = 0.5;
    l1->Visible = false;
    l1->Name = std::string(300, 'n');
    auto* m1 = new TIELayer(nullptr, nullptr, false);
    m1->IsMask = true;
    m1->Bitmap->Allocate(2, 1, ie8g);
    m1->Bitmap->Fill(0);
    m1->Bitmap->SetPixels_ie8(1, 0, 99);
    m1->PosX = 2, m1->PosY = 0;
    w.layers = {l0, l1, m1};
    const std::string f = w.Run(merged);
    ASSERT_FALSE(w.aborting);
    EXPECT_EQ(BeAt(f, 4, 2), v2 ? 2u : 1u);
    PsdRead r;
    ASSERT_TRUE(r.Run(f, true, true)) << v2;
    ASSERT_EQ(r.layers.size(), 3u);
    EXPECT_EQ(r.layers[0]->Name, "abc");
    EXPECT_EQ(r.layers[0]->Bitmap->GetPixels_ie24RGB(3, 2), (TRGB{10, 20, 30}));
    EXPECT_EQ(r.layers[1]->Name, std::string(255, 'n'));
    EXPECT_EQ(r.layers[1]->PosX, 1);
    EXPECT_FALSE(r.layers[1]->Visible);
    EXPECT_NEAR(r.layers[1]->Opacity, 127 / 255.0, 1e-9);
    EXPECT_EQ(r.layers[1]->Bitmap->GetPixels_ie24RGB(1, 1), (TRGB{200, 200, 200}));
    EXPECT_EQ(r.layers[1]->Bitmap->GetAlpha(0, 0), 17);
    EXPECT_TRUE(r.layers[2]->IsMask);
    EXPECT_EQ(r.layers[2]->PosX, 2);
    EXPECT_EQ(r.layers[2]->Bitmap->GetPixels_ie8(1, 0), 99);
    // The name field of "abc" is 4 bytes: the next record (top 1) follows at once.
    const size_t at = f.find(std::string("\x03" "abc", 4));
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(f.substr(at + 4, 4), Be32(1)) << "no padding after a three-byte name";
  }
}

// A layer (or mask) shown at another size than its bitmap's is written at the shown size,
// scaled by its own filter when it asks for one and by nearest pixels otherwise.
TEST(PsdWriter, LayersWrittenAtTheirDisplaySize) {
  struct Case {
    bool mask, useFilter;
    TResampleFilter filter;
    int32_t w, h;
  } cases[] = {
      {false, false, rfLanczos3, 8, 6}, {false, true, rfTriangle, 8, 6}, {false, true, rfLanczos3, 2, 1},
      {true, false, rfNone, 6, 2},      {false, false, rfNone, 4, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " filter " << int(c.filter) << " mask " << c.mask);
    TIEBitmap merged(10, 8, ie24RGB);
    merged.Fill(0);
    PsdWrite w;
    auto* l = new TIELayer(nullptr, nullptr, false);
    l->IsMask = c.mask;
    l->Bitmap->Allocate(4, 3, c.mask ? ie8g : ie24RGB);
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 4; ++x) {
        const uint8_t v = uint8_t(x * 60 + y * 20);
        if (c.mask) l->Bitmap->SetPixels_ie8(x, y, v);
        else l->Bitmap->SetPixels_ie24RGB(x, y, TRGB{v, uint8_t(255 - v), uint8_t(y * 90)});
      }
    TIEBitmap expected;
    expected.Allocate(c.w, c.h, l->Bitmap->PixelFormat());
    ResampleIEBitmap(l->Bitmap, &expected, c.useFilter ? c.filter : rfNone, nullptr, nullptr);
    l->ResampleFilter = c.filter;
    l->UseResampleFilter = c.useFilter;
    l->SetWidth(c.w);
    l->SetHeight(c.h);
    // A mask belongs to the layer before it.
    auto* base = new TIELayer(nullptr, &merged, false);
    w.layers = {base, l};
    const std::string f = w.Run(merged);
    ASSERT_FALSE(w.aborting);
    PsdRead r;
    ASSERT_TRUE(r.Run(f, true, true));
    ASSERT_EQ(r.layers.size(), 2u);
    EXPECT_EQ(r.layers[1]->IsMask, c.mask);
    TIEBitmap* got = r.layers[1]->Bitmap;
    ASSERT_EQ(got->Width(), c.w);
    ASSERT_EQ(got->Height(), c.h);
    for (int32_t y = 0; y < c.h; ++y)
      for (int32_t x = 0; x < c.w; ++x) {
        if (c.mask) {
          ASSERT_EQ(got->GetPixels_ie8(x, y), expected.GetPixels_ie8(x, y)) << x << "," << y;
        } else {
          ASSERT_EQ(got->GetPixels_ie24RGB(x, y), expected.GetPixels_ie24RGB(x, y)) << x << "," << y;
        }
      }
  }
}

TEST(PsdWriter, OneBitLabAndLimits) {
  TIEBitmap bw(10, 2, ie1g);
  bw.Fill(0);
  bw.SetPixels_ie1g(9, 1, true);
  TIEBitmap lab(2, 1, ieCIELab);
  lab.SetPixels_ieCIELab(0, 0, TCIELab{50, -20, 30});
  lab.SetPixels_ieCIELab(1, 0, TCIELab{255, 127, -128});
  for (TIEBitmap* b : {&bw, &lab}) {
    PsdWrite w;
    PsdRead r;
    ASSERT_TRUE(r.Run(w.Run(*b), true));
    ASSERT_EQ(r.bmp.PixelFormat(), b->PixelFormat());
    for (int y = 0; y < b->Height(); ++y)
      EXPECT_EQ(std::memcmp(r.bmp.ScanLine(y), b->ScanLine(y), size_t(b->BitCount() * b->Width() + 7) / 8), 0);
  }
  // A row that packs to more than 65535 bytes has no version-1 count.
  TIEBitmap wide(70000, 1, ie8g);
  std::mt19937 rng(1);
  for (int x = 0; x < 70000; ++x) wide.SetPixels_ie8(x, 0, uint8_t(rng()));
  PsdWrite w1;
  w1.Run(wide);
  EXPECT_TRUE(w1.aborting);
  PsdWrite w2;
  w2.params.PSD_LargeDocumentFormat = true;
  PsdRead r2;
  ASSERT_TRUE(r2.Run(w2.Run(wide), true));
  EXPECT_EQ(r2.bmp.GetPixels_ie8(69999, 0), wide.GetPixels_ie8(69999, 0));
}

TEST(PsdWriter, ThumbnailResource) {
  // The thumbnail goes out as a JPEG resource; a reader asking for the thumbnail gets it
  // instead of the full image.
  TIEBitmap full(40, 30, ie24RGB);
  full.Fill(0);
  PsdWrite w;
  auto* th = new TIEBitmap(8, 6, ie24RGB);
  th->Fill(0);
  for (int x = 0; x < 8; ++x) th->SetPixels_ie24RGB(x, 2, TRGB{255, 255, 255});
  w.params.SetEXIF_Bitmap(th);
  const std::string f = w.Run(full);
  ASSERT_FALSE(w.aborting);
  PsdRead plain;
  ASSERT_TRUE(plain.Run(f));
  EXPECT_EQ(plain.bmp.Width(), 40);
  ASSERT_NE(plain.params.EXIF_Bitmap(), nullptr);
  EXPECT_EQ(plain.params.EXIF_Bitmap()->Width(), 8);
  PsdRead thumb;
  thumb.params.SetGetThumbnail(true);
  ASSERT_TRUE(thumb.Run(f, false));
  EXPECT_EQ(thumb.bmp.Width(), 8);
  EXPECT_EQ(thumb.bmp.Height(), 6);
  EXPECT_GT(thumb.bmp.GetPixels_ie24RGB(3, 2).g, 200);
  EXPECT_LT(thumb.bmp.GetPixels_ie24RGB(3, 4).g, 50);
  // A selected layer that does not exist: no layers, no merged image.
  PsdRead none;
  none.params.PSD_SelectLayer = "missing";
  ASSERT_TRUE(none.Run(f, true, true));
  EXPECT_TRUE(none.layers.empty());
  EXPECT_TRUE(none.bmp.IsEmpty());
}

}  // namespace

}  // namespace psd_codec_test
