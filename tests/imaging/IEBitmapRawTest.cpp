// "TIEBITMAPRAW" snapshots: the exact sizes, an independent Python reader of the layout,
// round trips through buffers and streams, and the rejected inputs (bitmap unchanged).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "framework/Classes.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/bitmap/IERenderOps.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ie_bitmap_raw_test {

namespace {

// Red grows by 20 a column and green by 7 a row. At 10 x 10 they reach 180 and 63 without
// wrapping, so a pixel that lands in the wrong place shows.
void Pattern(TIEBitmap& b) {
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) b.SetPixels_ie24RGB(x, y, MakeRGB(uint8_t(x * 20), uint8_t(y * 7), uint8_t(x ^ y)));
}

// Takes a snapshot through the stream form. The result gets its length from the stream and not
// from CalcRAWSize, so callers can compare the two independently.
std::vector<uint8_t> Save(TIEBitmap& b) {
  TMemoryStream s;
  b.SaveRAWToBufferOrStream(nullptr, &s, true);
  std::vector<uint8_t> v(size_t(s.GetSize()));
  // Writing leaves the position at the end, so without the rewind there would be nothing to read
  // back.
  s.SetPosition(0);
  s.ReadBuffer(v.data(), int64_t(v.size()));
  return v;
}

// Writes the bytes to a temporary file and returns what the Python script prints about them. The
// directory object has to outlive the command, because the file is removed with it.
std::string PyRead(const std::vector<uint8_t>& bytes) {
  testsupport::TempDir dir;
  std::string path = (dir.Path() / "snap.raw").string();
  // The stream is a temporary: it is flushed and closed at the end of this statement, before the
  // script opens the file.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  int status = 0;
  std::string out = imagingtest::RunCommand(testsupport::Python() + " " + testsupport::SourceDir().string() + "/tests/imaging/raw_reader.py " + path, status);
  // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value. The
  // output is returned even after a failure.
  EXPECT_EQ(status, 0) << out;
  return out;
}

}  // namespace

TEST(IEBitmapRaw, SizesAndIndependentReader) {
  TIEBitmap b(10, 10, ie24RGB);
  Pattern(b);
  b.BlackValue = 1.5;
  b.Contrast = -7;
  // 10 pixels of 3 bytes are 30 bytes, rounded up to 32.
  EXPECT_EQ(b.Rowlen(), 32);
  // The rows take 10 x 32 = 320 bytes. The other 76 are the header up to the alignment field,
  // which ends at byte 75, and the has-alpha byte that closes the snapshot.
  EXPECT_EQ(b.CalcRAWSize(), 396);
  std::vector<uint8_t> plain = Save(b);
  EXPECT_EQ(plain.size(), 396u);
  std::string out = PyRead(plain);
  // 1.5 and -7 are the BlackValue and Contrast set above, so the script must find both at their
  // places in the layout.
  EXPECT_NE(out.find("0 0 10 10 5 0 256 1.5 0.0 0 0 0 0 0 -7 32 32 "), std::string::npos) << out;
  EXPECT_NE(out.find(" 0 0 396\n"), std::string::npos) << out;

  // Setting one alpha value gives the bitmap an alpha channel, and the snapshot grows by 121
  // bytes: ten alpha rows of 10 bytes padded to 12, and one byte more.
  b.SetAlpha(3, 3, 9);
  EXPECT_EQ(b.CalcRAWSize(), 517);
  std::vector<uint8_t> withAlpha = Save(b);
  EXPECT_EQ(withAlpha.size(), 517u);
  out = PyRead(withAlpha);
  EXPECT_NE(out.find(" 517\n"), std::string::npos) << out;

  // The buffer form writes the same bytes.
  std::vector<uint8_t> buf(size_t(b.CalcRAWSize()));
  // With no stream the bytes go straight to the buffer, which the caller must have sized with
  // CalcRAWSize beforehand.
  b.SaveRAWToBufferOrStream(buf.data(), nullptr, false);
  EXPECT_EQ(buf, withAlpha);

  // Starts with another size and format, so the load has to replace both. Pixel (9, 4), read
  // below, does not exist in a 2 x 2 image.
  TIEBitmap c(2, 2, ie8g);
  ASSERT_TRUE(c.LoadRAWFromBufferOrStream(buf.data(), int64_t(buf.size()), nullptr));
  EXPECT_EQ(c.PixelFormat(), ie24RGB);
  EXPECT_EQ(c.GetPixels_ie24RGB(9, 4), b.GetPixels_ie24RGB(9, 4));
  EXPECT_EQ(c.GetAlpha(3, 3), 9);
  EXPECT_EQ(c.BlackValue, 1.5);
  EXPECT_EQ(c.Contrast, -7);
  // A snapshot without alpha removes the alpha channel of the bitmap it is loaded into.
  ASSERT_TRUE(c.LoadRAWFromBufferOrStream(plain.data(), int64_t(plain.size()), nullptr));
  EXPECT_FALSE(c.HasAlphaChannel());
}

// The bits after a row's last pixel and the row's padding belong to no pixel and hold what
// the memory held before: snapshots of equal pictures are equal whatever they hold, and a
// snapshot read back gives the same picture.
TEST(IEBitmapRaw, BitsOfNoPixelAreWrittenAsZeros) {
  // Width 11 at one bit leaves 5 unused bits in the second byte, while width 16 ends exactly on a
  // byte. The 5 and 3 pixel rows have whole data bytes followed by padding.
  struct Case {
    TIEPixelFormat Format;
    int32_t Width;
  } cases[] = {{ie24RGB, 5}, {ie8g, 3}, {ie1g, 11}, {ie1g, 16}};
  // Every byte of the rows Fill, then the same pixels in both.
  auto paint = [](TIEBitmap& b, uint8_t Fill) {
    const int64_t bits = int64_t(b.Width()) * IEBitsPerPixel(b.PixelFormat());
    for (int32_t y = 0; y < b.Height(); ++y) {
      uint8_t* row = b.ScanLine(y);
      // Rowlen counts the padding too, so Fill reaches the bytes behind the last pixel.
      std::memset(row, Fill, size_t(b.Rowlen()));
      for (int64_t k = 0; k < (bits + 7) / 8; ++k) {
        // Distinct for each row and byte of the sizes used here, the largest being 2 * 31 + 14 * 7
        // + 1 = 161, so nothing wraps.
        const uint8_t v = uint8_t(y * 31 + k * 7 + 1);
        // Marks the bits of this byte that belong to pixels. For 11 bits the second byte has 3 of
        // them: 0xFF00 >> 3 is 0x1FE0, whose low byte 0xE0 keeps the top three, as the leftmost
        // pixel sits in the highest bit.
        const uint8_t mine = k < bits / 8 ? 0xFF : uint8_t(0xFF00 >> (bits % 8));
        row[k] = uint8_t((row[k] & ~mine) | (v & mine));
      }
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.Format) * 100 + c.Width);
    TIEBitmap a(c.Width, 3, c.Format), b(c.Width, 3, c.Format);
    // 0xA5 and 0x5A are bitwise complements, so a single leftover bit that reached the snapshot
    // would make the two differ.
    paint(a, 0xA5);
    paint(b, 0x5A);
    // The alpha rows have padding of their own, 5 data bytes each, and must be cleaned in the same
    // way.
    if (c.Format == ie24RGB) {
      paint(*a.AlphaChannel(), 0xA5);
      paint(*b.AlphaChannel(), 0x5A);
    }
    const std::vector<uint8_t> snap = Save(a);
    EXPECT_EQ(snap, Save(b));
    TIEBitmap back;
    ASSERT_TRUE(back.LoadRAWFromBufferOrStream(snap.data(), int64_t(snap.size()), nullptr));
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < c.Width; ++x) {
        EXPECT_EQ(back.GetPixels(x, y), a.GetPixels(x, y)) << x << "," << y;
        if (c.Format == ie24RGB) EXPECT_EQ(back.GetAlpha(x, y), a.GetAlpha(x, y)) << x << "," << y;
      }
  }
}

TEST(IEBitmapRaw, PaletteKeptThroughStream) {
  TIEBitmap p(5, 3, ie8p);
  // Red and green run in opposite directions, so entry 200 is (200, 55, 3) and swapped channels or
  // shifted entries show.
  for (int i = 0; i < 256; ++i) p.SetPalette(i, MakeRGB(uint8_t(i), uint8_t(255 - i), 3));
  p.SetPixels_ie8(4, 2, 200);
  TMemoryStream s;
  p.SaveRAWToBufferOrStream(nullptr, &s, false);
  EXPECT_EQ(s.GetSize(), p.CalcRAWSize());
  // Entry 5 is red 5, green 250, blue 3. The script prints the bytes in stored order, which is
  // blue first.
  EXPECT_NE(PyRead(Save(p)).find("\n3 250 5\n"), std::string::npos);
  s.SetPosition(0);
  TIEBitmap q;
  ASSERT_TRUE(q.LoadRAWFromBufferOrStream(nullptr, 0, &s));
  EXPECT_EQ(q.PixelFormat(), ie8p);
  EXPECT_EQ(q.GetPalette(200), MakeRGB(200, 55, 3));
  EXPECT_EQ(q.GetPixels_ie8(4, 2), 200);
}

TEST(IEBitmapRaw, RejectsBadSnapshotsAndKeepsTheBitmap) {
  TIEBitmap src(10, 10, ie24RGB);
  Pattern(src);
  const std::vector<uint8_t> good = Save(src);
  // Both helpers patch a fresh copy of the good snapshot, so one case does not carry over into the
  // next.
  auto patch32 = [&](size_t off, int32_t v) {
    std::vector<uint8_t> d = good;
    // memcpy because a field may start at an odd address: the alignment field is at 20 + 51 = 71.
    std::memcpy(d.data() + off, &v, 4);
    return d;
  };
  auto patch8 = [&](size_t off, uint8_t v) {
    std::vector<uint8_t> d = good;
    d[off] = v;
    return d;
  };
  const size_t P = 20;  // no palette
  // The 12 signature letters fill bytes 0 to 11, the version is at 12 and the palette count at 16.
  // Width, height and format follow at P. The two short cases cut the data inside the pixel part
  // and before the alignment field at 71.
  std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
      {"signature", patch8(11, 'w')},
      {"version", patch32(12, -1)},
      {"palette count", patch32(16, 1 << 30)},
      {"negative palette", patch32(16, -3)},
      {"width", patch32(P, -10)},
      {"huge height", patch32(P + 4, 0x7fffffff)},
      // Row length times height past 2^63: the size check itself must not overflow.
      {"huge width and height", [&] {
         // Needs three fields changed at once. At 4 bytes a pixel a row is about 2^33 bytes, and
         // 2^31 rows of it come to about 2^64.
         std::vector<uint8_t> d = patch32(P, 0x7fffffff);
         int32_t h = 0x7fffffff;
         std::memcpy(d.data() + P + 4, &h, 4);
         d[P + 8] = uint8_t(ie32RGB);
         return d;
       }()},
      {"format ordinal", patch8(P + 8, 11)},
      {"null format", patch8(P + 8, 0)},
      {"alignment 0", patch32(P + 51, 0)},
      {"alignment odd", patch32(P + 51, 12)},
      {"has-alpha byte", patch8(good.size() - 1, 7)},
      {"short", std::vector<uint8_t>(good.begin(), good.end() - 5)},
      {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 60)},
  };
  for (auto& [name, data] : cases) {
    // Differs from the snapshot in format, size, pixels and alpha, so a load that fails halfway
    // after changing any of them is noticed.
    TIEBitmap dst(3, 2, ie8g);
    dst.Fill(42);
    dst.SetAlpha(0, 0, 5);
    EXPECT_FALSE(dst.LoadRAWFromBufferOrStream(data.data(), int64_t(data.size()), nullptr)) << name;
    // The same bytes again as a stream, into the same bitmap: the checks below cover both failed
    // loads.
    TMemoryStream s;
    s.WriteBuffer(data.data(), int64_t(data.size()));
    s.SetPosition(0);
    EXPECT_FALSE(dst.LoadRAWFromBufferOrStream(nullptr, 0, &s)) << name;
    EXPECT_EQ(dst.PixelFormat(), ie8g) << name;
    EXPECT_EQ(dst.Width(), 3) << name;
    EXPECT_EQ(dst.GetPixels_ie8(2, 1), 42) << name;
    EXPECT_EQ(dst.GetAlpha(0, 0), 5) << name;
  }
}

TEST(IEBitmapRaw, SynchronizeRGBAAndWholeImageTests) {
  TIEBitmap b(3, 2, ie32RGB);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) b.SetPixels_ie32RGB(x, y, MakeRGBA(7, 7, 7, 255));
  // True copies the fourth byte of the pixels into the alpha channel; false, used below, copies
  // the channel back into the pixels.
  b.SynchronizeRGBA(true);
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_TRUE(b.AlphaChannel()->Full());
  EXPECT_TRUE(b.IsGrayScale());
  b.SetAlpha(1, 1, 30);
  b.SynchronizeRGBA(false);
  EXPECT_EQ(b.GetPixels_ie32RGB(1, 1).a, 30);
  b.SynchronizeRGBA(true);
  EXPECT_FALSE(b.AlphaChannel()->Full());
  // One pixel with unequal channels is enough to make the image coloured.
  b.SetPixels_ie32RGB(0, 0, MakeRGBA(1, 2, 3, 0));
  EXPECT_FALSE(b.IsGrayScale());
  TIEBitmap k(2, 2, ieCMYK);
  EXPECT_TRUE(k.IsGrayScale());
  // Pixel 8 is the first bit of the second byte, so a check that stopped after the whole bytes
  // would miss it.
  TIEBitmap g(9, 1, ie1g);
  g.Fill(0);
  EXPECT_TRUE(g.IsAllBlack());
  g.SetPixels_ie1g(8, 0, true);
  EXPECT_FALSE(g.IsAllBlack());
}

TEST(IEBitmapRaw, MergeWithAlphaFormulaAndClipping) {
  TIEBitmap dst(6, 4, ie24RGB), src(3, 3, ie24RGB);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x) dst.SetPixels_ie24RGB(x, y, MakeRGB(100, 100, 100));
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 3; ++x) src.SetPixels_ie24RGB(x, y, MakeRGB(200, 0, 50));
  dst.SetAlpha(0, 0, 200);
  src.SetAlpha(0, 0, 0);       // transparent source: colour kept, alpha (1 - 0) x old
  src.SetAlpha(1, 0, 128);     // half: h = 128 / 255, l = (1 - h), m = 1
  // The call is made on the destination. Width and height of -1 take the whole source, here 3 x 3.
  dst.MergeWithAlpha(&src, 0, 0, -1, -1, 255, ielNormal, 0, 0, 1.0);
  EXPECT_EQ(dst.GetPixels_ie24RGB(0, 0), MakeRGB(100, 100, 100));
  EXPECT_EQ(dst.GetAlpha(0, 0), 200);
  // 200, 0 and 50 over 100 with h = 0.502 give 150.2, 49.8 and 74.9, which are rounded to the
  // nearest value.
  EXPECT_EQ(dst.GetPixels_ie24RGB(1, 0), MakeRGB(150, 50, 75));
  EXPECT_EQ(dst.GetPixels_ie24RGB(2, 2), MakeRGB(200, 0, 50));  // alpha 255, opacity 1: a copy
  EXPECT_EQ(dst.GetAlpha(2, 2), 255);
  EXPECT_EQ(dst.GetPixels_ie24RGB(3, 0), MakeRGB(100, 100, 100));

  // Areas beyond either bitmap, a source offset past its end, NaN and huge opacity: only
  // pixels inside both bitmaps change and nothing is read outside the source.
  TIEBitmap d2(6, 4, ie24RGB);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x) d2.SetPixels_ie24RGB(x, y, MakeRGB(1, 1, 1));
  // Source (0, 0) to (1, 1) lands on (4, 2) to (5, 3). The opaque source pixel (1, 1) gives the
  // colour checked at (5, 3).
  d2.MergeWithAlpha(&src, 4, 2, 50, 50, 255, ielNormal, 0, 0, 1.0);  // 2 x 2 inside
  // Two columns and one row are cut, so source (2, 1) lands on (0, 0).
  d2.MergeWithAlpha(&src, -2, -1, -1, -1, 255, ielNormal, 0, 0, 1.0);
  d2.MergeWithAlpha(&src, 0, 0, 6, 4, 255, ielNormal, 2, 2, 1.0);   // one source pixel left
  d2.MergeWithAlpha(&src, 0, 0, 6, 4, 255, ielNormal, 100, -100, 1.0);
  // With a usable opacity this would write (1, 2), which is expected to keep its colour below.
  d2.MergeWithAlpha(&src, 0, 0, -1, -1, 255, ielNormal, 0, 0, std::nan(""));
  // 2^30 + 2147483647 does not fit in 32 bits, so the clipping must not add position and size in
  // int32_t.
  d2.MergeWithAlpha(&src, 1 << 30, -(1 << 30), 2147483647, 2147483647, 255, ielNormal, 0, 0, 1e300);
  EXPECT_EQ(d2.GetPixels_ie24RGB(5, 3), MakeRGB(200, 0, 50));
  EXPECT_EQ(d2.GetPixels_ie24RGB(0, 0), MakeRGB(200, 0, 50));
  EXPECT_EQ(d2.GetPixels_ie24RGB(1, 2), MakeRGB(1, 1, 1));
  EXPECT_EQ(d2.GetPixels_ie24RGB(3, 3), MakeRGB(1, 1, 1));
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x) EXPECT_LE(d2.GetAlpha(x, y), 255);
}

}  // namespace ie_bitmap_raw_test
