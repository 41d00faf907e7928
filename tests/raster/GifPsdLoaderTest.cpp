// The image library's GIF and Photoshop readers as loader plug-ins: transparency in the
// fourth byte, PSB and PDD through the Photoshop reader, damage and refused memory as
// failures.
#include "raster/ImageLoader.GIF.Imaging.h"
#include "raster/ImageLoader.PSD.Imaging.h"

#include <gtest/gtest.h>

#include "tests/raster/ImageIOTestSupport.h"

namespace gif_psd_loader_test {

using namespace imageiotest;

namespace {

class GifPsdLoaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterServices(); }
  testsupport::TempDir Dir;
};

TEST_F(GifPsdLoaderTest, PixelsAndAlpha) {
  struct Case {
    const char* Name;
    const char* Ext;
    const char* Code;
    TColor32 At00, At31;
  } cases[] = {
      // A transparent colour: alpha 0 there, 255 elsewhere.
      {"t.gif", "gif",
       "im = Image.new('P', (5, 4), 1); im.putpalette([0, 0, 0, 200, 100, 50, 1, 2, 3] + [0] * 759); "
       "im.putpixel((3, 1), 2); im.save(out, transparency=2)",
       0xFFC86432u, 0x00010203u},
      {"o.gif", "gif",
       "im = Image.new('P', (5, 4), 1); im.putpalette([0, 0, 0, 200, 100, 50, 1, 2, 3] + [0] * 759); "
       "im.putpixel((3, 1), 2); im.save(out)",
       0xFFC86432u, 0xFF010203u},
      {"p.psd", "psd", "", 0xFF0A141Eu, 0xFF010203u},
      {"p.psb", "psb", "", 0xFF0A141Eu, 0xFF010203u},
      {"p.pdd", "pdd", "", 0xFF0A141Eu, 0xFF010203u},
  };
  for (const Case& c : cases) {
    std::string bytes;
    if (*c.Code) {
      bytes = MakePicture(Dir, c.Name, c.Code);
    } else {
      // PIL does not write Photoshop files: ImageMagick makes them from a PNG.
      MakePicture(
          Dir, "src.png", "im = Image.new('RGB', (5, 4), (10, 20, 30)); im.putpixel((3, 1), (1, 2, 3)); im.save(out)");
      int status = 0;
      const std::string out = Dir.File(c.Name);
      imageiotest::Run("/usr/bin/convert '" + Dir.File("src.png") + "' '" + (std::string(c.Ext) == "psb" ? "PSB:" : "PSD:") +
              out + "'",
          status);
      ASSERT_EQ(status, 0);
      bytes = testsupport::ReadFile(out);
    }
    TImageLoadError e = ileOk;
    IPtr<IBitmap32> b = Load(bytes, c.Ext, &e);
    ASSERT_NE(b, nullptr) << c.Name;
    EXPECT_EQ(b->GetWidth(), 5);
    EXPECT_EQ(b->GetPixel(0, 0), c.At00) << c.Name;
    EXPECT_EQ(b->GetPixel(3, 1), c.At31) << c.Name;
  }
}

// Hand-made GIFs (the LZW codes written with the widths a decoder expects) against PIL: the
// first frame on its logical screen, transparent where it does not reach; a transparent
// pixel in the last code of a frame whose last data byte holds it whole.
TEST_F(GifPsdLoaderTest, FirstFrameOnTheLogicalScreen) {
  const std::string maker = R"(
import struct
def lzw(pixels, m, eoi):
    clear = 1 << m
    width, nxt, first = m + 1, clear + 2, True
    acc = bits = 0
    out = bytearray()
    def put(c, w):
        nonlocal acc, bits
        acc |= c << bits
        bits += w
        while bits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            bits -= 8
    put(clear, width)
    for p in pixels:
        put(p, width)
        if first:
            first = False
        elif nxt < 4096:
            nxt += 1
            if nxt == (1 << width) and width < 12:
                width += 1
    if eoi:
        put(clear + 1, width)
    if bits:
        out.append(acc & 0xFF)
    return bytes([m, len(out)]) + bytes(out) + b"\0"
def gif(sw, sh, x, y, w, h, pixels, bg=0, transp=None, eoi=True):
    pal = bytes([0, 0, 0, 200, 100, 50, 10, 220, 30, 1, 2, 3])
    g = b"GIF89a" + struct.pack("<HHBBB", sw, sh, 0x81, bg, 0) + pal
    if transp is not None:
        g += b"\x21\xF9\x04\x01\0\0" + bytes([transp]) + b"\0"
    return g + b"," + struct.pack("<HHHHB", x, y, w, h, 0) + lzw(pixels, 2, eoi) + b";"
)";
  struct Case {
    const char* Name;
    const char* Make;
    int W, H;
  } cases[] = {
      {"offset.gif", "gif(8, 6, 2, 1, 3, 2, [1, 2, 1, 2, 1, 2])", 8, 6},
      {"lastcode.gif", "gif(6, 1, 0, 0, 6, 1, [1, 2, 3, 0, 1, 3], transp=3, eoi=False)", 6, 1},
      {"bgtransp.gif", "gif(7, 4, 1, 1, 3, 2, [1, 3, 2, 2, 3, 1], bg=3, transp=3)", 7, 4},
  };
  for (const Case& c : cases) {
    const std::string bytes = MakePicture(
        Dir, c.Name,
        maker + "open(out, 'wb').write(" + c.Make + ")\n" +
            "im = Image.open(out)\nx0, y0, x1, y1 = im.tile[0][1]\n"
            "open(out + '.covered', 'wb').write(bytes([x0 <= x < x1 and y0 <= y < y1 for y in range(im.height) "
            "for x in range(im.width)]))\n"
            "open(out + '.rgba', 'wb').write(im.convert('RGBA').tobytes())\n");
    const std::string pil = testsupport::ReadFile(Dir.File(std::string(c.Name) + ".rgba"));
    const std::string covered = testsupport::ReadFile(Dir.File(std::string(c.Name) + ".covered"));
    ASSERT_EQ(pil.size(), size_t(c.W * c.H * 4)) << c.Name;
    ASSERT_EQ(covered.size(), size_t(c.W * c.H)) << c.Name;
    TImageLoadError e = ileOk;
    IPtr<IBitmap32> b = Load(bytes, "gif", &e);
    ASSERT_NE(b, nullptr) << c.Name;
    ASSERT_EQ(b->GetWidth(), c.W) << c.Name;
    ASSERT_EQ(b->GetHeight(), c.H) << c.Name;
    int wrong = 0;
    for (int y = 0; y < c.H; ++y)
      for (int x = 0; x < c.W; ++x) {
        const size_t i = size_t(y * c.W + x);
        const uint8_t* q = reinterpret_cast<const uint8_t*>(pil.data()) + i * 4;
        const TColor32 got = b->GetPixel(x, y);
        // Where the frame does not reach, the screen is transparent (PIL shows its background
        // colour there when the file has no transparent index).
        const uint32_t alpha = covered[i] ? q[3] : 0;
        const bool ok = (got >> 24) == alpha &&
                        (alpha == 0 || (got & 0xFFFFFFu) == (uint32_t(q[0]) << 16 | uint32_t(q[1]) << 8 | q[2]));
        if (!ok) ++wrong;
      }
    EXPECT_EQ(wrong, 0) << c.Name;
  }
}

TEST_F(GifPsdLoaderTest, DamageAndRefusalsFail) {
  const std::string gif = MakePicture(
      Dir, "big.gif", "import random\nrandom.seed(4)\nim = Image.new('P', (64, 64))\n"
                      "im.putdata([random.randrange(256) for _ in range(4096)])\nim.save(out)");
  for (const char* ext : {"gif", "psd"}) {
    EXPECT_EQ(Load(std::string(ext) == "gif" ? gif.substr(0, 20) : std::string("8BPS\0\1", 6), ext), nullptr) << ext;
  }
  TImageLoader l;
  auto s = StreamOf(gif);
  l.SetStream(s.get(), "gif");
  TCountingAllocator a;
  a.Refusals = 1;
  EXPECT_FALSE(l.LoadInAllocator(a.Allocator()));
  EXPECT_EQ(a.Requests.size(), 1u);
}

}  // namespace

}  // namespace gif_psd_loader_test
