// The front end's dispatchers (by extension, number and content), the page formats with
// their stream headers and insert/replace, GIF frame composition against ImageMagick's
// coalescing, and the text dumps against Python's base64 and a numpy ramp.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/core/util/IEStreams.h"
#include "imaging/io/IEFileFormats.h"
#include "imaging/io/IEInit.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/imagingio.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace imaging_io_dispatch_test {

using imagingtest::MemBytes;
using imagingtest::RunCommand;
using imagingtest::Sh;

namespace {

class ImagingIODispatch : public ::testing::Test {
 protected:
  void SetUp() override { InitializeImageIOUnit(); }
  testsupport::TempDir dir;
};

void Fill(TIEBitmap& b, int32_t w, int32_t h) {
  ASSERT_TRUE(b.Allocate(w, h, ie24RGB));
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* r = b.ScanLine(y);
    for (int32_t x = 0; x < w; ++x) {
      r[x * 3] = uint8_t(x * 7 + y);
      r[x * 3 + 1] = uint8_t(y * 5);
      r[x * 3 + 2] = uint8_t(x ^ y);
    }
  }
}

std::string Q(const std::string& s) { return "'" + s + "'"; }
bool Exists(const std::string& f) { return std::filesystem::exists(f); }
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}
std::string Head(const std::string& f, size_t n) { return imagingtest::ReadFile(f).substr(0, n); }

// ---- saving by extension and number ---------------------------------------------------------

TEST_F(ImagingIODispatch, SaveToFileRowsAndTheRegistryPath) {
  TImagingIO io;
  Fill(*io.IEBitmap(), 24, 16);
  struct TCase {
    const char* Name;
    int32_t Format;
    const char* Magick;  // identify's %m, "" for no file and Aborting
  };
  const TCase cases[] = {
      {"a.jpg", ioPNG, "JPEG"},  // the extension's row comes first
      {"b.dat", ioPNG, "PNG"},   // the number's row
      {"c.gif", -1, "GIF"},   {"d.tif", -1, "TIFF"}, {"e.bmp", -1, "BMP"},  {"f.pcx", -1, "PCX"},
      {"g.tga", -1, "TGA"},   {"h.ppm", -1, "PPM"},  {"i.ico", -1, "ICO"},  {"j.jp2", -1, "JP2"},
      {"k.psd", -1, "PSD"},   {"l.png", -1, "PNG"},  {"m.dcx", -1, "DCX"},  {"n.win", -1, "TGA"},
      {"o.qqq", -1, ""},   // no registry entry
      {"p.pdf", -1, ""},   // a registered format without a writer of its own: no empty file
      {"q.lyr", -1, ""},   // the views' format without a view
      {"r.all", -1, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string f = dir.File(c.Name);
    io.SetAborting(false);
    io.SaveToFile(f, c.Format);
    if (!*c.Magick) {
      EXPECT_TRUE(io.Aborting());
      EXPECT_FALSE(Exists(f));
      continue;
    }
    EXPECT_FALSE(io.Aborting());
    ASSERT_TRUE(Exists(f));
    if (std::string(c.Magick) == "DCX") {
      EXPECT_EQ(Head(f, 4), std::string("\xB1\x68\xDE\x3A", 4));
      continue;
    }
    int st = 0;
    // Targa has no signature: a name without its usual extension is named to identify.
    const std::string prefix = std::string(c.Name) == "n.win" ? "tga:" : "";
    std::string m = Trim(RunCommand("/usr/bin/identify -format '%m\\n' " + Q(prefix + f) + " 2>/dev/null | head -1", st));
    if (m == "BMP3") m = "BMP";
    EXPECT_EQ(m, c.Magick);
  }
  int st = 0;
  EXPECT_NE(RunCommand("/usr/bin/tiffinfo -D " + Q(dir.File("d.tif")) + " 2>&1", st).find("Image Width: 24"), std::string::npos);
  EXPECT_EQ(st, 0);
}

// A 1-bit picture of 13 columns from a PNG that PIL wrote, saved as PBM and as WBMP: the
// three bits after each row's last pixel are zeros. The reader fills a row's pixels only, so
// those bits held whatever the bitmap's storage held before, and the same picture gave other
// files.
TEST_F(ImagingIODispatch, OneBitRowsWriteZerosPastTheirLastPixel) {
  int st = 0;
  RunCommand(testsupport::Python() + " -c \"import sys; from PIL import Image; im = Image.new('1', (13, 5), 1); "
             "[im.putpixel((x, y), (x + y) % 3) for x in range(13) for y in range(5)]; im.save(sys.argv[1])\" " +
                 Q(dir.File("one.png")),
             st);
  ASSERT_EQ(st, 0);
  TImagingIO io;
  ASSERT_TRUE(io.LoadFromFile(dir.File("one.png"), int32_t(-1)));
  ASSERT_EQ(io.IEBitmap()->PixelFormat(), ie1g);
  io.SaveToFile(dir.File("one.pbm"), -1);
  const std::string f = imagingtest::ReadFile(dir.File("one.pbm"));
  // "P4", width and height, one white-space character, then rows of two bytes.
  std::istringstream head(f);
  std::string magic;
  int w = 0, h = 0;
  head >> magic >> w >> h;
  ASSERT_EQ(magic, "P4");
  ASSERT_EQ(w, 13);
  ASSERT_EQ(h, 5);
  const size_t data = size_t(head.tellg()) + 1;
  ASSERT_EQ(f.size(), data + 10);
  for (int y = 0; y < 5; ++y) {
    EXPECT_EQ(uint8_t(f[data + 2 * size_t(y) + 1]) & 0x07, 0) << "row " << y;
    // The pixels themselves: PIL's 0 is black, a set bit in PBM.
    for (int x = 0; x < 13; ++x)
      EXPECT_EQ((uint8_t(f[data + 2 * size_t(y) + size_t(x / 8)]) >> (7 - x % 8)) & 1, (x + y) % 3 == 0 ? 1 : 0)
          << x << "," << y;
  }
  // WBMP: type 0, fixed header 0, width and height, rows of two bytes (set bits white).
  io.SaveToFile(dir.File("one.wbmp"), -1);
  const std::string g = imagingtest::ReadFile(dir.File("one.wbmp"));
  ASSERT_EQ(g.size(), 14u);
  EXPECT_EQ(g.substr(0, 4), std::string("\0\0\x0D\x05", 4));
  for (int y = 0; y < 5; ++y) EXPECT_EQ(uint8_t(g[4 + 2 * size_t(y) + 1]) & 0x07, 0) << "row " << y;
}

// ---- loading by extension and content -----------------------------------------------------

TEST_F(ImagingIODispatch, LoadFromFileByExtensionAndContent) {
  {
    TImagingIO io;
    Fill(*io.IEBitmap(), 10, 6);
    io.SaveToFile(dir.File("photo.png"), -1);
    std::filesystem::rename(dir.File("photo.png"), dir.File("photo.dat"));
  }
  int finished = 0;
  TImagingIO io;
  io.OnFinishWork = [&](TObject*) { ++finished; };
  EXPECT_FALSE(io.LoadFromFile(dir.File("photo.dat"), int32_t(-1)));
  EXPECT_TRUE(io.Aborting());
  EXPECT_GE(finished, 1);
  EXPECT_TRUE(io.LoadFromFile(dir.File("photo.dat"), int32_t(-9)));
  EXPECT_EQ(io.Params().FileType, ioPNG);
  EXPECT_EQ(io.IEBitmap()->Width(), 10);
  io.IEBitmap()->Allocate(1, 1, ie24RGB);
  EXPECT_TRUE(io.LoadFromFile(dir.File("photo.dat"), false));  // the flag is not consulted
  EXPECT_EQ(io.IEBitmap()->Width(), 10);
  EXPECT_TRUE(io.LoadFromFileAuto(dir.File("photo.dat")));
  EXPECT_FALSE(io.LoadFromFile("", int32_t(-1)));
  EXPECT_THROW(io.LoadFromFile(dir.File("missing.png"), int32_t(-1)), Exception);  // open errors pass
}

TEST_F(ImagingIODispatch, StreamsByContentAndByNumber) {
  TImagingIO io;
  Fill(*io.IEBitmap(), 9, 5);
  TMemoryStream wbmp;
  io.SaveToStream(wbmp, ioWBMP);
  ASSERT_FALSE(io.Aborting());
  wbmp.SetPosition(0);
  EXPECT_FALSE(io.LoadFromStream(wbmp));  // not told by content
  wbmp.SetPosition(0);
  EXPECT_TRUE(io.LoadFromStreamFormat(wbmp, ioWBMP));
  EXPECT_EQ(io.IEBitmap()->Width(), 9);
  for (int32_t type : {ioTIFF, ioGIF, ioJPEG, ioPCX, ioBMP, ioPNG, ioTGA, ioPXM, ioJP2, ioPSD}) {
    SCOPED_TRACE(type);
    TImagingIO w;
    Fill(*w.IEBitmap(), 9, 5);
    TMemoryStream s;
    w.SaveToStream(s, type);
    ASSERT_FALSE(w.Aborting());
    s.SetPosition(0);
    TImagingIO r;
    EXPECT_TRUE(r.LoadFromStream(s));
    EXPECT_EQ(r.Params().FileType, type);
    EXPECT_EQ(r.IEBitmap()->Width(), 9);
    const std::string bytes = MemBytes(s);
    TImagingIO b;
    EXPECT_TRUE(b.LoadFromBuffer(bytes.data(), int32_t(bytes.size()), 0));
    EXPECT_EQ(b.IEBitmap()->Height(), 5);
  }
  TImagingIO none;
  EXPECT_FALSE(none.LoadFromBuffer(nullptr, 10, 0));
  EXPECT_TRUE(none.Aborting());
  const char junk[] = "nothing an image reader knows";
  EXPECT_FALSE(none.LoadFromBuffer(junk, -5, 0));
  EXPECT_FALSE(none.LoadFromBuffer(junk, sizeof junk, 0));
  EXPECT_FALSE(none.LoadFromBuffer(junk, sizeof junk, 77));  // unregistered number
}

// ---- stream headers -------------------------------------------------------------------------

TEST_F(ImagingIODispatch, StreamHeadersBoundTheData) {
  for (int32_t type : {ioPCX, ioTIFF}) {
    SCOPED_TRACE(type);
    TImagingIO w;
    w.StreamHeaders = true;
    Fill(*w.IEBitmap(), 12, 7);
    TMemoryStream s;
    s.WriteBuffer("XY", 2);
    w.SaveToStream(s, type);
    const int64_t end = s.GetPosition();
    s.WriteBuffer("tail", 4);
    const std::string b = MemBytes(s);
    EXPECT_EQ(b.substr(2, 4), type == ioPCX ? "PCX2" : "TIFF");
    const uint32_t len = uint8_t(b[10]) | uint8_t(b[11]) << 8 | uint8_t(b[12]) << 16 | uint32_t(uint8_t(b[13])) << 24;
    EXPECT_EQ(int64_t(len), end - 2 - 12);
    TImagingIO r;
    r.StreamHeaders = true;
    s.SetPosition(2);
    EXPECT_TRUE(type == ioPCX ? r.LoadFromStreamPCX(s) : r.LoadFromStreamTIFF(s) > 0);
    EXPECT_EQ(s.GetPosition(), end);  // 12 + L after the header's start
    EXPECT_EQ(r.IEBitmap()->Width(), 12);
    // A length past the end and a wrong tag.
    std::string cut = b.substr(2, size_t(end - 2));
    cut[8] = char(0xFF), cut[9] = char(0xFF), cut[10] = char(0xFF), cut[11] = char(0x7F);
    TIEMemStream c(cut.data(), int64_t(cut.size()));
    r.LoadFromStreamFormat(c, type);
    EXPECT_LE(c.GetPosition(), c.GetSize());
    std::string bad = cut;
    bad[0] = 'Z';
    TIEMemStream d(bad.data(), int64_t(bad.size()));
    EXPECT_FALSE(type == ioPCX ? r.LoadFromStreamPCX(d) : r.LoadFromStreamTIFF(d) > 0);
    EXPECT_TRUE(r.Aborting());
  }
}

// ---- TIFF insert and replace --------------------------------------------------------------------

TEST_F(ImagingIODispatch, TIFFInsertAndReplaceKeepTheFileOnFailure) {
  const std::string f = dir.File("pages.tif");
  TImagingIO io;
  Fill(*io.IEBitmap(), 20, 10);
  io.SaveToFile(f, -1);
  Fill(*io.IEBitmap(), 30, 15);
  io.Params().SetTIFF_ImageIndex(1);
  EXPECT_EQ(io.InsertToFileTIFF(f), 2);
  Fill(*io.IEBitmap(), 40, 25);
  io.Params().SetTIFF_ImageIndex(0);
  EXPECT_EQ(io.ReplaceFileTIFF(f), 2);
  int st = 0;
  const std::string info = RunCommand("/usr/bin/identify -format '%w ' " + Q(f), st);
  EXPECT_EQ(Trim(info), "40 30");
  // The page is removed, then nothing can be inserted (no pixels): the page is not lost.
  const std::string before = Sh("/usr/bin/md5sum < " + Q(f));
  TImagingIO empty;
  empty.Params().SetTIFF_ImageIndex(0);
  EXPECT_EQ(empty.ReplaceFileTIFF(f), 0);
  EXPECT_TRUE(empty.Aborting());
  EXPECT_EQ(Sh("/usr/bin/md5sum < " + Q(f)), before);
  // The stream form: the current image takes the page's place.
  std::string bytes = imagingtest::ReadFile(f);
  TMemoryStream s;
  s.WriteBuffer(bytes.data(), int32_t(bytes.size()));
  Fill(*io.IEBitmap(), 7, 3);
  io.Params().SetTIFF_ImageIndex(1);
  s.SetPosition(0);
  EXPECT_EQ(io.ReplaceStreamTIFF(s), 2);
  std::ofstream(dir.File("s.tif"), std::ios::binary) << MemBytes(s);
  EXPECT_EQ(Trim(RunCommand("/usr/bin/identify -format '%w ' " + Q(dir.File("s.tif")), st)), "40 7");
}

TEST_F(ImagingIODispatch, SeekStaysInsideTheFrames) {
  TImagingIO io;
  EXPECT_EQ(io.Seek(ieioSeekLast), 0);  // no frames: frame 0, not -1
  EXPECT_EQ(io.Seek(ieioSeekPrior), 0);
  const std::string f = dir.File("two.tif");
  Fill(*io.IEBitmap(), 5, 5);
  io.SaveToFile(f, -1);
  Fill(*io.IEBitmap(), 6, 6);
  io.Params().SetTIFF_ImageIndex(1);
  io.InsertToFileTIFF(f);
  io.Params().SetImageIndex(0);
  ASSERT_TRUE(io.LoadFromFile(f, int32_t(-1)));
  EXPECT_EQ(io.Params().ImageCount(), 2);
  EXPECT_EQ(io.Seek(ieioSeekNext), 1);
  EXPECT_EQ(io.IEBitmap()->Width(), 6);
  EXPECT_EQ(io.Seek(ieioSeekNext), 1);
  EXPECT_EQ(io.Seek(ieioSeekFirst), 0);
  EXPECT_EQ(io.IEBitmap()->Width(), 5);
}

// ---- GIF frames -----------------------------------------------------------------------------------

// RGB of the pixels whose alpha is above 0 as "x,y:RRGGBB" words; "-" for the others.
std::string OpaqueRGB(TIEBitmap& b) {
  std::string s;
  TIEBitmap* a = b.HasAlphaChannel() ? b.AlphaChannelOpt() : nullptr;
  char t[16];
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) {
      if (a && a->GetPixels_ie8(x, y) == 0) {
        s += "- ";
        continue;
      }
      const TRGB c = b.GetPixels(x, y);
      std::snprintf(t, sizeof t, "%02X%02X%02X ", c.r, c.g, c.b);
      s += t;
    }
  return s;
}

// ImageMagick's coalesced frames in the same form, one string per frame (one run of convert
// for the whole file: a run per frame made this the longest test of its program).
std::vector<std::string> CoalescedRGB(const std::string& Gif) {
  const std::string all = Sh("/usr/bin/convert " + Q(Gif) + " -coalesce txt:- | /usr/bin/python3 -c \"import sys,re\n"
                             "out=None\n"
                             "for l in sys.stdin:\n"
                             "  if l.startswith('#'):\n"
                             "    if out is not None: print(' '.join(out)+' ')\n"
                             "    out=[]; continue\n"
                             "  m=re.search(r'#([0-9A-F]{6})([0-9A-F]{2})?', l)\n"
                             "  out.append('-' if m.group(2)=='00' else m.group(1))\n"
                             "print(' '.join(out)+' ')\"");
  std::vector<std::string> frames;
  std::istringstream in(all);
  for (std::string line; std::getline(in, line);) frames.push_back(line);
  return frames;
}

TEST_F(ImagingIODispatch, ComposedFramesMatchCoalescing) {
  for (const char* dispose : {"None", "Background", "Previous"}) {
    SCOPED_TRACE(dispose);
    const std::string g = dir.File(std::string("anim-") + dispose + ".gif");
    // +dither: otherwise ImageMagick fills a 128 MB dithering table for every frame (some 0.4
    // processor-seconds each) to map colours that its palette holds exactly.
    Sh(std::string("/usr/bin/convert +dither -dispose ") + dispose +
       " -size 12x9 xc:none -page +0+0 -size 12x9 xc:red -page +2+1 -size 5x4 xc:blue -page +6+4 -size 4x3 xc:lime"
       " -page +1+5 -size 3x3 xc:yellow " + Q(g));
    ASSERT_TRUE(Exists(g));
    const std::vector<std::string> coalesced = CoalescedRGB(g);
    ASSERT_EQ(coalesced.size(), 5u);
    for (int i = 0; i < 5; ++i) {
      SCOPED_TRACE(i);
      TImagingIO io;
      io.Params().SetGIF_ImageIndex(i);
      EXPECT_EQ(io.LoadFromFileGIF(g), 5);
      EXPECT_EQ(io.IEBitmap()->Width(), 12);
      EXPECT_EQ(OpaqueRGB(*io.IEBitmap()), coalesced[i]);
      EXPECT_EQ(io.Params().GIF_ImageIndex(), i);
    }
    TImagingIO raw;
    raw.Params().GIF_RAWLoad = true;
    raw.Params().SetGIF_ImageIndex(2);
    raw.LoadFromFileGIF(g);
    EXPECT_EQ(raw.IEBitmap()->Width(), 5);  // as stored
  }
}

// A lone frame smaller than its logical screen (ImageMagick's, at an offset) loads at the
// screen's size, transparent where the frame does not reach, as PIL shows it; a lone frame
// that fills its screen stays as read, without an alpha channel.
TEST_F(ImagingIODispatch, LoneFrameOnItsScreen) {
  const std::string g = dir.File("lone.gif");
  Sh("/usr/bin/convert +dither -size 5x4 xc:blue -repage 12x9+3+2 " + Q(g));  // (+dither: see above)
  ASSERT_EQ(Trim(Sh(testsupport::Python() + " -c \"from PIL import Image; im=Image.open('" + g +
                    "'); print(im.size, im.tile[0][1])\"")),
            "(12, 9) (3, 2, 8, 6)");
  TImagingIO io;
  EXPECT_EQ(io.LoadFromFileGIF(g), 1);
  TIEBitmap& b = *io.IEBitmap();
  ASSERT_EQ(b.Width(), 12);
  ASSERT_EQ(b.Height(), 9);
  ASSERT_TRUE(b.HasAlphaChannel());
  for (int32_t y = 0; y < 9; ++y)
    for (int32_t x = 0; x < 12; ++x) {
      const bool inside = x >= 3 && x < 8 && y >= 2 && y < 6;
      EXPECT_EQ(b.AlphaChannel()->ScanLine(y)[x], inside ? 255 : 0) << x << "," << y;
      if (inside) {
        const TRGB c = b.GetPixels(x, y);
        EXPECT_EQ(uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b, 0x0000FFu) << x << "," << y;
      }
    }
  const std::string full = dir.File("full.gif");
  Sh("/usr/bin/convert +dither -size 5x4 xc:blue " + Q(full));
  TImagingIO whole;
  EXPECT_EQ(whole.LoadFromFileGIF(full), 1);
  EXPECT_EQ(whole.IEBitmap()->Width(), 5);
  EXPECT_FALSE(whole.IEBitmap()->HasAlphaChannel());
}

// A GIF of N one-pixel frames at (i mod 4, 0) on a 4 x 1 screen, colour 1 each.
std::string ManyFrames(int N, int ScreenW = 4, int ScreenH = 1) {
  std::string b = "GIF89a";
  b += char(ScreenW & 0xFF), b += char(ScreenW >> 8), b += char(ScreenH & 0xFF), b += char(ScreenH >> 8);
  b += char(0x80), b += char(0), b += char(0);
  b += std::string("\x00\x00\x00\xFF\x00\x00", 6);
  for (int i = 0; i < N; ++i) {
    b += std::string("\x21\xF9\x04\x04\x00\x00\x00\x00", 8);  // keep the frame
    b += ',';
    b += char(i % 4), b += char(0), b += char(0), b += char(0), b += char(1), b += char(0), b += char(1), b += char(0);
    b += char(0);
    b += std::string("\x02\x02\x4C\x01\x00", 5);  // clear, 1, end
  }
  b += ';';
  return b;
}

TEST_F(ImagingIODispatch, ManyFramesAndOversizedScreens) {
  const std::string many = ManyFrames(100000);
  TIEMemStream s(many.data(), int64_t(many.size()));
  TImagingIO io;
  io.Params().SetGIF_ImageIndex(99999);
  EXPECT_EQ(io.LoadFromStreamGIF(s), 100000);
  EXPECT_EQ(OpaqueRGB(*io.IEBitmap()), "FF0000 FF0000 FF0000 FF0000 ");
  // A screen beyond the pixel limit gets no canvas.
  const std::string huge = ManyFrames(3, 65535, 65535);
  TIEMemStream h(huge.data(), int64_t(huge.size()));
  io.Params().SetGIF_ImageIndex(2);
  EXPECT_EQ(io.LoadFromStreamGIF(h), -1);
  EXPECT_TRUE(io.Aborting());
}

TEST_F(ImagingIODispatch, InsertedFramesReadByPil) {
  const std::string g = dir.File("ins.gif");
  TImagingIO io;
  Fill(*io.IEBitmap(), 10, 8);
  io.SaveToFile(g, -1);
  Fill(*io.IEBitmap(), 6, 4);
  io.Params().SetGIF_ImageIndex(1);
  io.Params().GIF_XPos = 3;
  EXPECT_EQ(io.InsertToFileGIF(g), 2);
  EXPECT_EQ(Trim(Sh(testsupport::Python() + " -c \"from PIL import Image; im=Image.open('" + g + "'); print(im.n_frames, im.size)\"")),
            "2 (10, 8)");
  const std::string before = Sh("/usr/bin/md5sum < " + Q(g));
  // A replacement in something that is not a GIF fails and keeps its bytes.
  const std::string junk = dir.File("junk.gif");
  std::ofstream(junk) << "not a gif, but the user's file";
  const std::string junkSum = Sh("/usr/bin/md5sum < " + Q(junk));
  io.Params().SetGIF_ImageIndex(0);
  EXPECT_LE(io.ReplaceFileGIF(junk), 0);
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(Sh("/usr/bin/md5sum < " + Q(junk)), junkSum);
  EXPECT_EQ(Sh("/usr/bin/md5sum < " + Q(g)), before);
  EXPECT_THROW(io.ReplaceFileGIF(dir.File("missing.gif")), Exception);
}

// ---- text dumps -----------------------------------------------------------------------------------

// Writes the three bytes "abc" whatever the image.
void WriteThree(TStream& Stream, TIEBitmap*, TIOParamsVals*, TProgressRec&) { Stream.WriteBuffer("abc", 3); }

TEST_F(ImagingIODispatch, TextDumps) {
  RegisterFileFormat(new TIEFileFormatInfo(90, "Three bytes", "THR", "thr", false, 0, nullptr, &WriteThree, nullptr));
  TImagingIO io;
  Fill(*io.IEBitmap(), 4, 4);
  io.Params().FileName = "x.thr";
  TMemoryStream pas;
  io.SaveToText(pas, 90, ietfPascal);
  EXPECT_EQ(MemBytes(pas),
            "const\r\n  x_thr_Size = 3;\r\n  x_thr : array [0..x_thr_Size - 1] of byte = (\r\n    $61,$62,$63);\r\n");
  TMemoryStream hex;
  io.SaveToText(hex, 90, ietfHex);
  EXPECT_EQ(MemBytes(hex), "\\\\ Size=3\r\n0x61,0x62,0x63\r\n");
  UnregisterFileFormat(90);

  // Base64 against Python's, and back.
  const std::string t = dir.File("img.txt"), png = dir.File("img.png");
  io.SaveToText(t, ioPNG, ietfBase64);
  ASSERT_FALSE(io.Aborting());
  io.SaveToFile(png, ioPNG);
  EXPECT_EQ(Sh(testsupport::Python() + " -c \"import base64,sys; sys.stdout.write(base64.b64decode(open('" + t +
               "').read()).hex())\""),
            Sh(testsupport::Python() + " -c \"import sys; sys.stdout.write(open('" + png + "','rb').read().hex())\""));
  TImagingIO back;
  EXPECT_TRUE(back.LoadFromText(t, ietfBase64));
  EXPECT_EQ(OpaqueRGB(*back.IEBitmap()), OpaqueRGB(*io.IEBitmap()));
  const std::string junk = "@@@!!!" + imagingtest::ReadFile(t) + "\x01\x02";
  TIEMemStream j(junk.data(), int64_t(junk.size()));
  back.LoadFromText(j, ietfBase64);  // junk: whatever it decodes to, no crash
  TMemoryStream none;
  EXPECT_THROW(back.LoadFromText(none, ietfHex), Exception);

  // ASCII art of a gray ramp against numpy.
  TImagingIO ramp;
  ASSERT_TRUE(ramp.IEBitmap()->Allocate(256, 2, ie24RGB));
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 256; ++x) ramp.IEBitmap()->SetPixels(x, y, TRGB{uint8_t(x), uint8_t(255 - x), uint8_t(x)});
  TMemoryStream art;
  ramp.SaveToText(art, 0, ietfASCIIArt);
  const std::string expected = Sh(
      testsupport::Python() + " -c \"import numpy as np,sys\n"
      "x=np.arange(256); g=(x*21+(255-x)*71+x*8)//100; i=np.floor(g/255*9).astype(int)\n"
      "row=''.join('W@#*+:.,  '[k] for k in i)\n"
      "sys.stdout.write(row+'\\r\\n'+row+'\\r\\n')\"");
  EXPECT_EQ(MemBytes(art), expected);
}

}  // namespace

// ---- region copies and shortcuts ------------------------------------------------------------------

namespace {

TEST_F(ImagingIODispatch, RegionCopiesWriteBack) {
  TIEBitmap b;
  Fill(b, 10, 8);
  b.AlphaChannel()->Fill(255);
  const TRGB before = b.GetPixels(0, 0);
  {
    // Corners given in reverse order; the region reaches past the left and bottom edges.
    std::unique_ptr<TIEBitmap> roi(b.CreateROIBitmap(TIERect{4, 9, -2, 5}, ie8g));
    ASSERT_EQ(roi->Width(), 7);
    ASSERT_EQ(roi->Height(), 5);
    EXPECT_EQ(roi->PixelFormat(), ie8g);
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 7; ++x) roi->SetPixels_ie8(x, y, 200);
    roi->AlphaChannel()->SetPixels_ie8(2, 0, 17);  // (0, 5) of the origin
  }
  EXPECT_EQ(b.PixelFormat(), ie24RGB);
  EXPECT_EQ(b.GetPixels(0, 0).r, before.r);  // outside the region
  const TRGB in = b.GetPixels(3, 6);
  EXPECT_EQ(in.r, 200);
  EXPECT_EQ(in.g, 200);
  TIEBitmap ref;
  Fill(ref, 10, 8);
  EXPECT_EQ(b.GetPixels(5, 6).b, ref.GetPixels(5, 6).b);  // right of the region
  EXPECT_EQ(b.GetPixels(2, 4).b, ref.GetPixels(2, 4).b);  // above it
  EXPECT_EQ(b.AlphaChannel()->GetPixels_ie8(0, 5), 17);
  // A copy keeps the pixels where they belong when it reaches outside.
  TIEBitmap part(&b, TIERect{-1, -1, 2, 2});
  ASSERT_EQ(part.Width(), 4);
  EXPECT_EQ(part.GetPixels(1, 1).r, b.GetPixels(0, 0).r);
  EXPECT_EQ(part.GetPixels(3, 3).b, b.GetPixels(2, 2).b);
  TIEBitmap none(&b, TIERect{5, 5, 2, 2});
  EXPECT_EQ(none.Width(), 0);
}

TEST_F(ImagingIODispatch, ReadWriteShortcuts) {
  TIEBitmap g;
  ASSERT_TRUE(g.Allocate(6, 4, ie16g));
  const std::string f = dir.File("g16.png");
  EXPECT_TRUE(g.Write(f));
  int st = 0;
  EXPECT_EQ(Trim(RunCommand("/usr/bin/identify -format '%z' " + Q(f), st)), "16");
  TIEBitmap back;
  TIOParamsVals p;
  EXPECT_TRUE(back.Read(f, &p));
  EXPECT_EQ(p.FileType, ioPNG);
  EXPECT_EQ(back.Width(), 6);
  EXPECT_FALSE(back.Read(dir.File("missing.png")));
  TMemoryStream s;
  EXPECT_TRUE(back.Write(s, ioBMP));
  s.SetPosition(0);
  TIEBitmap fromStream;
  EXPECT_TRUE(fromStream.Read(s));
  EXPECT_EQ(fromStream.Height(), 4);
  TIEBitmap created(f, nullptr);
  EXPECT_EQ(created.Width(), 6);
}

}  // namespace

}  // namespace imaging_io_dispatch_test
