// Metafile import, merge and parameters: pictures written by tests/imaging/metafile_oracle.py
// (a Python struct writer) rasterised and compared with its numpy/shapely model, WMF probes
// beside libwmf's wmf2gd, the size arguments and caps, the alpha pass, the dispatch rows,
// and broken files.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/codeclib/IELib.h"
#include "imaging/core/proc/IEClipboard.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/core/util/IEStreams.h"
#include "imaging/io/IEInit.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/imagingio.h"
#include "platform/Canvas.h"
#include "platform/Metafile.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace imaging_io_metafile_test {

namespace {

// The fixtures, written once for the whole suite.
class Fixtures {
 public:
  static Fixtures& Get() {
    static Fixtures f;
    return f;
  }
  std::string File(const std::string& name) const { return dir.File(name); }
  bool ok = false;
  std::string output;

 private:
  Fixtures() {
    int status = 0;
    output = imagingtest::RunCommand(testsupport::Python() + " " + testsupport::SourceDir().string() +
                                         "/tests/imaging/metafile_oracle.py write " + dir.File("") + " 2>&1",
                                     status);
    ok = status == 0;
  }
  testsupport::TempDir dir;
};

std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

uint32_t RGBAt(TIEBitmap& b, int x, int y) {
  const uint8_t* p = b.ScanLine(y) + 3 * x;
  return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

struct ImagingIOMetafile : ::testing::Test {
  void SetUp() override { ASSERT_TRUE(Fixtures::Get().ok) << Fixtures::Get().output; }
  static std::string F(const std::string& name) { return Fixtures::Get().File(name); }
};

struct ImportResult {
  bool ok = false;
  int32_t w = 0, h = 0, type = 0;
};

ImportResult Import(TImagingIO& io, const std::string& file, int32_t w, int32_t h, bool alpha) {
  ImportResult r;
  r.ok = io.ImportMetafile(file, w, h, alpha);
  r.w = io.IEBitmap()->Width();
  r.h = io.IEBitmap()->Height();
  r.type = io.Params().FileType;
  return r;
}

}  // namespace

// Every picture in WMF and EMF, in pixels and in logical units ten times finer (window and
// anisotropic mapping): the pixels equal the model wherever a centre is not on an edge.
TEST_F(ImagingIOMetafile, PicturesMatchTheModel) {
  std::istringstream cases(Slurp(F("cases.txt")));
  std::string name;
  int w = 0, h = 0;
  int seen = 0;
  while (cases >> name >> w >> h) {
    const std::string model = Slurp(F(name + ".model")), care = Slurp(F(name + ".care"));
    ASSERT_EQ(model.size(), size_t(w) * size_t(h) * 3);
    for (const char* variant : {".wmf", ".emf", "_x10.wmf", "_x10.emf"}) {
      SCOPED_TRACE(name + variant);
      TImagingIO io;
      io.SetBackground(0xFFFFFF);
      const ImportResult r = Import(io, F(name + variant), -1, -1, false);
      ASSERT_TRUE(r.ok);
      ASSERT_EQ(r.w, w);
      ASSERT_EQ(r.h, h);
      EXPECT_EQ(r.type, std::string(variant).find("emf") != std::string::npos ? ioEMF : ioWMF);
      EXPECT_EQ(io.Params().FileName, F(name + variant));
      int bad = 0;
      std::string first;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const size_t i = size_t(y) * size_t(w) + size_t(x);
          if (!care[i]) continue;
          const uint32_t want = uint32_t(uint8_t(model[3 * i])) << 16 | uint32_t(uint8_t(model[3 * i + 1])) << 8 |
                                uint8_t(model[3 * i + 2]);
          const uint32_t got = RGBAt(*io.IEBitmap(), x, y);
          if (got != want && bad++ == 0) {
            std::ostringstream m;
            m << "first at " << x << "," << y << ": " << std::hex << got << " want " << want;
            first = m.str();
          }
        }
      EXPECT_EQ(bad, 0) << first;
    }
    ++seen;
  }
  EXPECT_GT(seen, 0) << "no cases written";
}

// libwmf's renderer draws the same WMF at 72 dpi (three quarters of our size): inside the
// rectangles and on the ground, away from every edge, both give the same colours. (Its
// renderer leaves ellipses unfilled, so they are no probes.)
TEST_F(ImagingIOMetafile, WmfBesideWmf2gd) {
  struct Probe {
    int x, y;  // our pixels
  } probes[] = {{30, 24}, {20, 12}, {85, 24}, {100, 30}, {5, 5}, {115, 45}, {2, 60}};
  {
    std::ofstream f(F("shapes.probes"));
    for (const Probe& p : probes) f << p.x * 3 / 4 << ' ' << p.y * 3 / 4 << '\n';
  }
  int status = 0;
  const std::string out = imagingtest::RunCommand(testsupport::Python() + " " + testsupport::SourceDir().string() +
                                                      "/tests/imaging/metafile_oracle.py wmf2gd " + F("") +
                                                      " shapes 2>&1",
                                                  status);
  ASSERT_EQ(status, 0) << out;
  std::istringstream in(out);
  std::string word;
  int gw = 0, gh = 0;
  in >> word >> gw >> gh;
  EXPECT_EQ(word, "size");
  EXPECT_EQ(gw, 90);
  EXPECT_EQ(gh, 72);
  TImagingIO io;
  io.SetBackground(0xFFFFFF);
  ASSERT_TRUE(io.ImportMetafile(F("shapes.wmf"), -1, -1, false));
  for (const Probe& p : probes) {
    int x = 0, y = 0, r = 0, g = 0, b = 0;
    ASSERT_TRUE(in >> x >> y >> r >> g >> b) << out;
    SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
    EXPECT_EQ(RGBAt(*io.IEBitmap(), p.x, p.y), uint32_t(r << 16 | g << 8 | b));
  }
}

// Text, arcs: probes. Text lands in its cell below and right of (10, 10), in the text
// colour; the WMF and EMF forms give the same pixels. The pie fills the upper right
// quarter of its ellipse only.
TEST_F(ImagingIOMetafile, TextAndPieProbes) {
  std::string first;
  for (const char* name : {"text.wmf", "text.emf"}) {
    SCOPED_TRACE(name);
    TImagingIO io;
    io.SetBackground(0xFFFFFF);
    ASSERT_TRUE(io.ImportMetafile(F(name), -1, -1, false));
    TIEBitmap& b = *io.IEBitmap();
    int inside = 0, outside = 0;
    std::string pixels;
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x) {
        const uint32_t c = RGBAt(b, x, y);
        pixels += char(c & 0xFF);
        if (c == 0xFFFFFF) continue;
        if (x >= 10 && x < 90 && y >= 10 && y < 40) ++inside;
        else ++outside;
      }
    EXPECT_GT(inside, 60);
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(RGBAt(b, 5, 5), 0xFFFFFFu);
    if (first.empty()) first = pixels;
    else EXPECT_TRUE(first == pixels) << "the WMF and EMF texts differ";
  }
  for (const char* name : {"pie.wmf", "pie.emf"}) {
    SCOPED_TRACE(name);
    TImagingIO io;
    io.SetBackground(0xFFFFFF);
    ASSERT_TRUE(io.ImportMetafile(F(name), -1, -1, false));
    TIEBitmap& b = *io.IEBitmap();
    EXPECT_EQ(RGBAt(b, 80, 28), 0x0000FFu);
    EXPECT_EQ(RGBAt(b, 62, 12), 0x0000FFu);
    for (auto [x, y] : {std::pair{40, 28}, {40, 68}, {80, 68}, {98, 12}}) EXPECT_EQ(RGBAt(b, x, y), 0xFFFFFFu) << x << "," << y;
  }
}

// The size arguments, the aspect kept from one side, the global cap, and the image limits
// that refuse a size before anything is allocated.
TEST_F(ImagingIOMetafile, SizeArguments) {
  struct Case {
    const char* file;
    int32_t w, h;
    bool ok;
    int32_t ew, eh;
  } cases[] = {
      {"s400.wmf", -1, 100, true, 200, 100}, {"s400.wmf", -1, -1, true, 400, 200}, {"s400.wmf", 100, -1, true, 100, 50},
      {"s400.wmf", 50, 60, true, 50, 60},    {"s400.emf", -1, 100, true, 200, 100}, {"s400.emf", -1, -1, true, 400, 200},
      {"plain.wmf", -1, -1, true, 50, 30},   {"s400.wmf", 0, 100, false, 7, 5},     {"s400.wmf", 100, 0, false, 7, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.file << " " << c.w << "x" << c.h);
    TImagingIO io;
    io.IEBitmap()->Allocate(7, 5, ie24RGB);
    io.SetAborting(false);
    const ImportResult r = Import(io, F(c.file), c.w, c.h, false);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.w, c.ew);
    EXPECT_EQ(r.h, c.eh);
    EXPECT_FALSE(io.Aborting()) << "a zero size argument leaves Aborting alone";
    if (c.ok) {
      EXPECT_EQ(io.Params().Width, c.ew);
      EXPECT_EQ(io.Params().OriginalHeight, c.eh);
      EXPECT_EQ(io.Params().DpiX(), GetIEGlobalSettings().DefaultDPIX);
      // The whole picture is one red rectangle, stretched to whatever size was asked.
      EXPECT_EQ(RGBAt(*io.IEBitmap(), c.ew / 2, c.eh / 2), 0xFF0000u);
    }
  }
  // The library's maximum metafile size.
  const int32_t saved = GetIEGlobalSettings().MaxImageEMFSize;
  GetIEGlobalSettings().MaxImageEMFSize = 1000;
  {
    TImagingIO io;
    const ImportResult r = Import(io, F("s3000.wmf"), -1, -1, false);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.w, 1000);
    EXPECT_EQ(r.h, 500);
  }
  GetIEGlobalSettings().MaxImageEMFSize = saved;
  // Past the image limits: refused, Aborting, the bitmap as it was.
  IESetImageLimits(100000, 0);
  {
    TImagingIO io;
    io.IEBitmap()->Allocate(7, 5, ie24RGB);
    const ImportResult r = Import(io, F("s3000.wmf"), -1, -1, false);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(r.w, 7);
  }
  IEResetImageLimits();
}

// WithAlpha: the unpainted area transparent, painted pixels opaque, and the key colour
// 0x010203 painted by the picture becomes a hole.
TEST_F(ImagingIOMetafile, AlphaMarksTheUnpaintedArea) {
  for (const char* name : {"key.wmf", "key.emf"}) {
    SCOPED_TRACE(name);
    TImagingIO io;
    io.SetBackground(0xFFFFFF);
    ASSERT_TRUE(io.ImportMetafile(F(name), -1, -1, true));
    TIEBitmap& b = *io.IEBitmap();
    ASSERT_TRUE(b.HasAlphaChannel());
    TIEBitmap& a = *b.AlphaChannel();
    struct P {
      int x, y;
      uint8_t alpha;
      uint32_t rgb;
    } probes[] = {{5, 5, 0, 0xFFFFFF}, {12, 12, 255, 0xFF0000}, {38, 38, 255, 0xFF0000}, {25, 25, 0, 0x030201},
                  {45, 45, 0, 0xFFFFFF}};
    for (const P& p : probes) {
      SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
      EXPECT_EQ(a.ScanLine(p.y)[p.x], p.alpha);
      EXPECT_EQ(RGBAt(b, p.x, p.y), p.rgb);
    }
  }
  // Without it, no alpha channel is left behind.
  TImagingIO io;
  io.IEBitmap()->Allocate(3, 3, ie24RGB);
  io.IEBitmap()->AlphaChannel();
  ASSERT_TRUE(io.ImportMetafile(F("key.wmf"), -1, -1, false));
  EXPECT_FALSE(io.IEBitmap()->HasAlphaChannel());
}

// Parameters without pixels, and the load dispatch of numbers 9 and 10.
TEST_F(ImagingIOMetafile, ParamsAndDispatch) {
  struct Case {
    const char* file;
    int32_t given;
    int32_t type;
    int32_t w, h;
  } cases[] = {{"shapes.emf", ioWMF, ioEMF, 120, 96}, {"shapes.emf", ioEMF, ioEMF, 120, 96},
               {"shapes.wmf", ioEMF, ioWMF, 120, 96}, {"s400.wmf", ioWMF, ioWMF, 400, 200},
               {"plain.wmf", ioWMF, ioWMF, 50, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TImagingIO io;
    io.IEBitmap()->Allocate(4, 4, ie24RGB);
    io.IEBitmap()->Fill(0x123456);
    const uint32_t before = RGBAt(*io.IEBitmap(), 1, 1);
    io.ParamsFromFileFormat(F(c.file), c.given);
    EXPECT_EQ(io.Params().FileType, c.type);
    EXPECT_EQ(io.Params().Width, c.w);
    EXPECT_EQ(io.Params().OriginalHeight, c.h);
    EXPECT_EQ(io.Params().FileName, F(c.file));
    EXPECT_EQ(io.IEBitmap()->Width(), 4);
    EXPECT_EQ(RGBAt(*io.IEBitmap(), 1, 1), before) << "parameters leave the pixels alone";
    TIEWideFileStream s(F(c.file), fmOpenRead);
    io.ParamsFromStreamFormat(s, c.given);
    EXPECT_EQ(io.Params().FileType, c.type);
  }
  {
    TImagingIO io;
    io.ParamsFromFile(F("shapes.emf"));
    EXPECT_EQ(io.Params().FileType, ioEMF);
    io.ParamsFromFileFormat(F("cases.txt"), ioWMF);
    EXPECT_EQ(io.Params().FileType, 0);
  }
  // Loading by name, number and content: at the picture's own size, with alpha.
  struct Load {
    const char* how;
    std::function<bool(TImagingIO&)> run;
    int32_t type;
  } loads[] = {
      {"by extension", [](TImagingIO& io) { return io.LoadFromFile(F("shapes.emf")); }, ioEMF},
      {"by number", [](TImagingIO& io) { return io.LoadFromFileFormat(F("shapes.wmf"), ioWMF); }, ioWMF},
      {"by content",
       [](TImagingIO& io) {
         TIEWideFileStream s(F("shapes.wmf"), fmOpenRead);
         return io.LoadFromStream(s);
       },
       ioWMF},
      {"stream by number",
       [](TImagingIO& io) {
         TIEWideFileStream s(F("shapes.emf"), fmOpenRead);
         return io.LoadFromStreamFormat(s, ioWMF);
       },
       ioEMF},
  };
  for (const Load& l : loads) {
    SCOPED_TRACE(l.how);
    TImagingIO io;
    io.SetBackground(0xFFFFFF);
    EXPECT_TRUE(l.run(io));
    EXPECT_EQ(io.Params().FileType, l.type);
    EXPECT_EQ(io.IEBitmap()->Width(), 120);
    ASSERT_TRUE(io.IEBitmap()->HasAlphaChannel());
    EXPECT_EQ(io.IEBitmap()->AlphaChannel()->ScanLine(20)[20], 255);
    EXPECT_EQ(io.IEBitmap()->AlphaChannel()->ScanLine(2)[2], 0);
  }
}

// Merging: the picture painted over the bitmap at (x, y) without its last row and column,
// clipped wherever it lies, and a picture longer than 16000 pixels scaled down first.
TEST_F(ImagingIOMetafile, MergePaintsOverTheBitmap) {
  struct Case {
    const char* file;
    int x, y;
    int bw, bh;
    int l, t, r, b;  // the red area expected, clipped
  } cases[] = {
      {"full20.wmf", 5, 5, 30, 30, 5, 5, 24, 24},   {"full20.wmf", -10, -10, 30, 30, 0, 0, 9, 9},
      {"full20.wmf", 25, 25, 30, 30, 25, 25, 30, 30}, {"full20.wmf", 40, 3, 30, 30, 0, 0, 0, 0},
      {"full20.wmf", -25, 3, 30, 30, 0, 0, 0, 0},   {"wide.wmf", -7990, 0, 100, 60, 10, 0, 100, 49},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.file << " at " << c.x << "," << c.y);
    TImagingIO io;
    io.IEBitmap()->Allocate(c.bw, c.bh, ie24RGB);
    io.IEBitmap()->Fill(0xFFFFFF);
    io.MergeMetafile(F(c.file), c.x, c.y, -1, -1);
    EXPECT_FALSE(io.Aborting());
    int bad = 0;
    for (int y = 0; y < c.bh; ++y)
      for (int x = 0; x < c.bw; ++x) {
        const bool red = x >= c.l && x < c.r && y >= c.t && y < c.b;
        bad += RGBAt(*io.IEBitmap(), x, y) != (red ? 0xFF0000u : 0xFFFFFFu);
      }
    EXPECT_EQ(bad, 0);
  }
  TImagingIO io;
  io.IEBitmap()->Allocate(10, 10, ie24RGB);
  io.IEBitmap()->Fill(0xFFFFFF);
  io.MergeMetafile(F("full20.wmf"), 0, 0, 0, 5);
  EXPECT_EQ(RGBAt(*io.IEBitmap(), 3, 3), 0xFFFFFFu) << "a zero size paints nothing";
}

// Broken files: no metafile raises on import and gives type 0 for parameters; a record of
// size 0 or one past the end stops the playing after what came before.
TEST_F(ImagingIOMetafile, BrokenFiles) {
  const std::string good = Slurp(F("full20.wmf"));
  // The placeable header (22 bytes), the standard one (18), then: null pen, select, red
  // brush, select (46 bytes), the rectangle (14).
  const size_t records = 40;
  std::string zeroSize = good.substr(0, records), pastEnd = good.substr(0, records);
  const std::string brushAndSelect = good.substr(records, 46);
  // A red rectangle of the left half, then a record of size 0 / too long, then the whole.
  const std::string half = std::string("\x07\0\0\0\x1b\x04", 6) + std::string("\x14\0\x0a\0\0\0\0\0", 8);
  const std::string whole = good.substr(records + 46, 14);
  zeroSize += brushAndSelect + half + std::string("\0\0\0\0\x1b\x04", 6) + whole + std::string("\3\0\0\0\0\0", 6);
  pastEnd += brushAndSelect + half + std::string("\xff\xff\0\0\x1b\x04", 6) + whole;
  for (const auto& [name, bytes] : {std::pair{"zero.wmf", zeroSize}, {"past.wmf", pastEnd}}) {
    SCOPED_TRACE(name);
    std::ofstream(F(name), std::ios::binary) << bytes;
    TImagingIO io;
    io.SetBackground(0xFFFFFF);
    ASSERT_TRUE(io.ImportMetafile(F(name), -1, -1, false));
    EXPECT_EQ(RGBAt(*io.IEBitmap(), 5, 10), 0xFF0000u);
    EXPECT_EQ(RGBAt(*io.IEBitmap(), 15, 10), 0xFFFFFFu);
  }
  std::ofstream(F("junk.wmf"), std::ios::binary) << std::string(200, 'x');
  TImagingIO io;
  EXPECT_THROW(io.ImportMetafile(F("junk.wmf"), -1, -1, false), EInvalidGraphic);
  EXPECT_THROW(io.ImportMetafile(F("missing.wmf"), -1, -1, false), EInvalidGraphic);
  EXPECT_THROW(io.MergeMetafile(F("junk.wmf"), 0, 0, -1, -1), EInvalidGraphic);
  io.ParamsFromFileFormat(F("junk.wmf"), ioWMF);
  EXPECT_EQ(io.Params().FileType, 0);
  // An empty picture (a plain WMF without a window extent) sets Aborting.
  std::string empty = good.substr(22, 18) + std::string("\3\0\0\0\0\0", 6);
  PlatformMetafile::TMetafile m;
  ASSERT_TRUE(m.LoadFromBytes(reinterpret_cast<const uint8_t*>(empty.data()), empty.size()));
  EXPECT_EQ(m.Width(), 0);
  EXPECT_FALSE(io.ImportMetaFile(m, -1, -1, false));
  EXPECT_TRUE(io.Aborting());
}

// An enhanced metafile pasted from the clipboard: at its own size, its unpainted area
// transparent; bytes that are no metafile leave the image.
TEST_F(ImagingIOMetafile, ClipboardPaste) {
  InitializeImageIOUnit();
  const std::string emf = Slurp(F("key.emf"));
  TIEBitmap b(3, 3, ie24RGB);
  ASSERT_TRUE(IEImportClipboardMetaFile(&b, emf.data(), emf.size()));
  EXPECT_EQ(b.Width(), 120);
  EXPECT_EQ(b.Height(), 96);
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.AlphaChannel()->ScanLine(15)[15], 255);
  EXPECT_EQ(b.AlphaChannel()->ScanLine(60)[60], 0);
  TIEBitmap c(3, 3, ie24RGB);
  EXPECT_FALSE(IEImportClipboardMetaFile(&c, "junk", 4));
  EXPECT_EQ(c.Width(), 3);
}

}  // namespace imaging_io_metafile_test
