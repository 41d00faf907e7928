// The selection and alpha mask: its edge cases, its shapes against an independent Python
// model of the scanline polygon fill, the midpoint ellipse and translation, masked copies
// and the clipping of copies and alpha combination.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>

#include "imaging/core/imagingproc.h"
#include "imaging/core/mask/IEMask.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ie_mask_test {

using namespace imagingtest;

namespace {

// Runs a command script on a TIEMask, printing what mask_oracle.py prints.
std::string RunOurs(const std::string& script) {
  std::istringstream in(script);
  std::string line, out;
  // One mask lives through the whole script, so shapes accumulate until another "mask" command
  // allocates it again.
  TIEMask m;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string cmd;
    if (!(ls >> cmd)) continue;
    std::vector<int32_t> a;
    // Reads numbers until the line ends. The commands below index them without checking the count,
    // so a script line must supply every argument.
    for (int64_t v; ls >> v;) a.push_back(int32_t(v));
    if (cmd == "mask") m.AllocateBits(a[0], a[1], a[2]);
    else if (cmd == "rect") m.SetRectangle(a[0], a[1], a[2], a[3], a[4]);
    else if (cmd == "ellipse") m.SetEllipse(a[0], a[1], a[2], a[3], a[4]);
    else if (cmd == "poly") {
      // The first number is the alpha and the rest are x, y pairs. A lone coordinate at the end is
      // dropped.
      std::vector<TIEPoint> pts;
      for (size_t i = 1; i + 1 < a.size(); i += 2) pts.push_back({a[i], a[i + 1]});
      m.DrawPolygon(a[0], pts.data(), int32_t(pts.size()));
    } else if (cmd == "translate") {
      // TranslateBitmap takes the offsets by reference and may change them. Printing them
      // afterwards compares the distance really moved as well as the pixels.
      int32_t ox = a[0], oy = a[1];
      m.TranslateBitmap(ox, oy, a[2] != 0);
      out += "moved " + std::to_string(ox) + " " + std::to_string(oy) + "\n";
    } else if (cmd == "sync") m.SyncRect();
  }
  // The box is printed apart from the pixels, so a wrong box shows up even when every pixel
  // agrees.
  out += "box " + std::to_string(m.X1()) + " " + std::to_string(m.Y1()) + " " + std::to_string(m.X2()) + " " +
         std::to_string(m.Y2()) + "\n";
  for (int32_t y = 0; y < m.Height(); ++y) {
    for (int32_t x = 0; x < m.Width(); ++x) {
      int32_t v = m.GetPixel(x, y);
      // For 1-bit masks GetPixel returns the bit in its place within the byte, such as 16 for x =
      // 3, so it is reduced to 0 or 1 before printing.
      if (m.BitsPerPixel() == 1) v = v != 0;
      out += (x ? " " : "") + std::to_string(v);
    }
    out += "\n";
  }
  return out;
}

std::string RunOracle(const std::string& script) {
  // The directory must outlive the command, which reads the script from it through standard input.
  testsupport::TempDir dir;
  const std::string in = dir.File("cmds.txt");
  testsupport::WriteFile(in, script);
  int status = 0;
  std::string out = RunCommand(testsupport::Python() + " " + (testsupport::SourceDir() / "tests/imaging/mask_oracle.py").string() +
                                   " < " + in,
                               status);
  // Checked separately, so a model that cannot run is reported as such and not just as differing
  // output.
  EXPECT_EQ(status, 0);
  return out;
}

void ExpectSameAsOracle(const std::string& script) {
  EXPECT_EQ(RunOurs(script), RunOracle(script)) << script;
}

}  // namespace

TEST(IEMask, StorageAndFlags) {
  TIEMask m;
  m.AllocateBits(10, 10, 8);
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_FALSE(m.Full());
  // AllocateBits only records the size. The pixels come into being on first access, which is why
  // reading one below turns HasBits true.
  EXPECT_FALSE(m.HasBits());
  EXPECT_EQ(m.GetPixel(3, 3), 0);
  EXPECT_TRUE(m.HasBits());
  m.Fill(255);
  EXPECT_TRUE(m.Full());
  EXPECT_TRUE(m.IsEmpty());  // Fill leaves the box alone
  // Recomputes the box from the pixels. After the fill it reaches the last column, 9.
  m.SyncRect();
  EXPECT_EQ(m.X2(), 9);
  // Writing 255 over 255 keeps the mask full, while a single 0 ends it.
  m.SetPixel(1, 1, 255);
  EXPECT_TRUE(m.Full());
  m.SetPixel(1, 1, 0);
  EXPECT_FALSE(m.Full());
  m.Fill(0);
  EXPECT_FALSE(m.Full());

  TIEMask b;
  b.AllocateBits(10, 2, 1);
  b.SetRectangle(0, 0, 9, 1, 255);  // spans set only for exactly 1
  EXPECT_EQ(b.GetPixel(4, 0), 0);
  b.SetPixel(3, 0, 255);
  // Any non-zero value sets the bit, unlike the rectangle above. The result is the raw bit 0x80 >>
  // 3 = 16.
  EXPECT_EQ(b.GetPixel(3, 0), 16);
  EXPECT_TRUE(b.IsPointInside(3, 0));
  EXPECT_FALSE(b.IsPointInside(-1, 0));
  b.SetPixel(-1, 5, 1);  // outside: ignored
  b.Fill(255);
  b.SyncFull();
  EXPECT_TRUE(b.Full());
  // 10 pixels need 2 bytes, and rows are padded to a multiple of 4.
  EXPECT_EQ(b.Rowlen(), 4);
  // Other depths do nothing.
  TIEMask o;
  o.AllocateBits(4, 4, 4);
  o.SetPixel(1, 1, 9);
  EXPECT_EQ(o.GetPixel(1, 1), 0);
  EXPECT_EQ(o.DrawHorizontalSpan(1, 0, 0, 3), 0);
}

TEST(IEMask, SpanOutsideTheMaskDrawsNothing) {
  for (int bpp : {1, 8}) {
    TIEMask m;
    m.AllocateBits(8, 4, bpp);
    // The arguments are alpha, first x, y and last x. Rows -1 and 4 lie just outside the valid
    // 0..3.
    EXPECT_EQ(m.DrawHorizontalSpan(bpp == 1 ? 1 : 200, 0, -1, 7), 0);
    EXPECT_EQ(m.DrawHorizontalSpan(bpp == 1 ? 1 : 200, 0, 4, 7), 0);
    // The result is the number of pixels drawn: -3..100 is clipped to 0..7, which is 8.
    EXPECT_EQ(m.DrawHorizontalSpan(bpp == 1 ? 1 : 200, -3, 2, 100), 8);
    for (int x = 0; x < 8; ++x) {
      // Rows 0 and 3 are where the two rejected spans would land if y were clamped instead of
      // refused.
      EXPECT_EQ(m.GetPixel(x, 0), 0);
      EXPECT_EQ(m.GetPixel(x, 3), 0);
      EXPECT_NE(m.GetPixel(x, 2), 0);
    }
    // A polygon reaching above the mask does not paint its first row with the rows above.
    TIEMask p;
    p.AllocateBits(8, 4, bpp);
    // At row 0 the slanted edge is at x = 8 * 6 / 7, about 6.9, and the right edge is at 8, which
    // leaves one pixel.
    TIEPoint tri[] = {{0, -6}, {8, -6}, {8, 1}};
    p.DrawPolygon(bpp == 1 ? 1 : 255, tri, 3);
    int set = 0;
    for (int x = 0; x < 8; ++x) set += p.GetPixel(x, 0) != 0;
    EXPECT_EQ(set, 1);  // only the triangle's own last row
  }
}

TEST(IEMask, SquareAndSeparatedPolygons) {
  TIEMask m;
  m.AllocateBits(12, 12, 8);
  TIEPoint sq[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  m.DrawPolygon(255, sq, 4);
  // Corners at 0 and 10 fill 0..9: the right and bottom edges are excluded, so the box ends at 9.
  EXPECT_EQ(m.X1(), 0);
  EXPECT_EQ(m.Y1(), 0);
  EXPECT_EQ(m.X2(), 9);
  EXPECT_EQ(m.Y2(), 9);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) EXPECT_EQ(m.GetPixel(x, y), x <= 9 && y <= 9 ? 255 : 0) << x << "," << y;
  // The separator point splits the list into two contours of two points each. Neither encloses an
  // area.
  TIEPoint line[] = {{2, 2}, {5, 2}, {IEPolygonSeparator, 0}, {7, 7}, {9, 7}};
  TIEMask d;
  d.AllocateBits(12, 12, 8);
  d.DrawPolygon(255, line, 5);
  EXPECT_TRUE(d.IsEmpty());  // nothing filled: the box is empty
  ExpectSameAsOracle("mask 12 12 8\npoly 255 0 0 10 0 10 10 0 10\n");
  ExpectSameAsOracle("mask 40 30 1\npoly 1 2 2 15 3 9 20 1048575 0 20 5 38 5 38 28 22 28 25 12\n");
  ExpectSameAsOracle("mask 40 30 8\npoly 180 5 25 20 1 35 25 1048575 0 1048575 0 10 10 30 10 30 20 10 20\n");
  // Self-intersecting and concave outlines, edges of every slope, partly outside the mask.
  ExpectSameAsOracle("mask 32 32 1\npoly 1 0 0 31 31 31 0 0 31\n");
  ExpectSameAsOracle("mask 32 24 8\npoly 77 -5 -3 40 10 3 30 16 12\n");
  ExpectSameAsOracle("mask 20 20 1\npoly 0 0 0 19 0 19 19\n");
  // Alpha 0 clears, so this polygon cuts a hole into the filled rectangle. The line before draws
  // with 0 on a mask that is already clear.
  ExpectSameAsOracle("mask 20 20 1\nrect 0 0 19 19 1\npoly 0 2 2 17 4 6 16\n");
}

TEST(IEMask, RandomPolygonsMatchTheModel) {
  // The fixed seed repeats the same scripts from run to run, so a failure can be reproduced.
  std::mt19937 rng(2207);
  std::string script;
  for (int t = 0; t < 40; ++t) {
    // Sizes run from 5 to 44. Vertices run from -5 to 4 past the width or height, so outlines
    // often cross the border.
    int w = 5 + int(rng() % 40), h = 5 + int(rng() % 40), bpp = rng() % 2 ? 1 : 8;
    std::string s = "mask " + std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(bpp) + "\n";
    int shapes = 1 + int(rng() % 3);
    for (int k = 0; k < shapes; ++k) {
      // A 1-bit mask gets only 0 or 1, since its spans are set for exactly 1. About one shape in
      // three clears.
      int alpha = bpp == 1 ? int(rng() % 3 == 0 ? 0 : 1) : int(rng() % 256);
      int n = 3 + int(rng() % 7);
      s += "poly " + std::to_string(alpha);
      for (int i = 0; i < n; ++i) {
        // The extra pair can appear only from the fourth vertex on, so the first contour has at
        // least three points.
        if (i > 2 && rng() % 9 == 0) s += " 1048575 0";
        s += " " + std::to_string(int(rng() % (w + 10)) - 5) + " " + std::to_string(int(rng() % (h + 10)) - 5);
      }
      s += "\n";
    }
    // Each script starts a fresh model process and a fresh mask, so no state passes from one round
    // to the next.
    ExpectSameAsOracle(s);
  }
}

TEST(IEMask, EllipsesMatchTheModel) {
  ExpectSameAsOracle("mask 30 30 8\nellipse 15 15 20 10 255\n");
  ExpectSameAsOracle("mask 30 30 1\nellipse 15 15 21 29 1\n");
  ExpectSameAsOracle("mask 30 20 8\nellipse 2 3 17 40 99\nellipse 28 18 9 9 200\n");
  // Sizes of 0 and 1 are the smallest the drawing loop can meet.
  ExpectSameAsOracle("mask 16 16 1\nellipse 8 8 0 0 1\nellipse 3 12 1 7 1\n");
  ExpectSameAsOracle("mask 25 25 8\nellipse -4 30 30 30 255\n");
}

TEST(IEMask, TranslationMatchesTheModel) {
  // The last number chooses what happens at the border: 0 limits the move so the box stays inside,
  // while 1 lets it leave and cuts what falls outside.
  ExpectSameAsOracle("mask 20 20 1\nrect 3 3 8 6 1\ntranslate 5 4 0\n");
  ExpectSameAsOracle("mask 20 20 8\nellipse 10 10 8 6 200\ntranslate -30 2 0\n");
  ExpectSameAsOracle("mask 20 20 8\nellipse 10 10 8 6 200\ntranslate 8 -9 1\n");
  ExpectSameAsOracle("mask 21 13 1\npoly 1 2 2 15 3 9 12\ntranslate -4 30 1\n");
  ExpectSameAsOracle("mask 21 13 1\npoly 1 2 2 15 3 9 12\ntranslate 40 0 1\n");
  // A box touching the right edge, moved right without cutting: ox comes back 0.
  TIEMask m;
  m.AllocateBits(10, 10, 8);
  m.SetRectangle(5, 2, 9, 4, 255);
  int32_t ox = 3, oy = 0;
  // The box already ends at column 9, the last one, so there is no room for the requested 3 and
  // the picture stays put.
  m.TranslateBitmap(ox, oy, false);
  EXPECT_EQ(ox, 0);
  EXPECT_EQ(m.GetPixel(9, 2), 255);
  EXPECT_EQ(m.GetPixel(4, 2), 0);
}

TEST(IEMask, ResizeResampleNegativeIntersect) {
  TIEMask m;
  m.AllocateBits(6, 4, 1);
  m.SetPixel(1, 0, 1);
  m.SetPixel(5, 3, 1);
  m.Resize(4, 2);
  // Pixel (5, 3) is lost and (1, 0) stays, with raw value 0x80 >> 1 = 64. The box ends at the new
  // last column and row, not at the remaining pixel.
  EXPECT_EQ(m.GetPixel(1, 0), 64);
  EXPECT_EQ(m.X2(), 3);
  EXPECT_EQ(m.Y2(), 1);
  m.Resize(12, 5);
  EXPECT_EQ(m.GetPixel(1, 0), 64);
  // Columns gained by growing must read as unselected, including those that share a byte with old
  // pixels.
  for (int x = 4; x < 12; ++x) EXPECT_EQ(m.GetPixel(x, 0), 0);
  // The caller owns the returned mask. Going from 12 x 5 to 24 x 10 doubles both sides, so pixel
  // (1, 0) becomes columns 2..3 of rows 0..1 and column 4 stays clear.
  std::unique_ptr<TIEMask> r(m.CreateResampledMask(24, 10));
  EXPECT_NE(r->GetPixel(2, 0), 0);
  EXPECT_NE(r->GetPixel(3, 1), 0);
  EXPECT_EQ(r->GetPixel(4, 0), 0);

  TIEMask n;
  n.AllocateBits(3, 2, 8);
  n.SetPixel(0, 0, 10);
  // This is not a subtraction from 200: the pixel holding 10 becomes 0, and those holding 0 become
  // 200.
  n.Negative(200);
  EXPECT_EQ(n.GetPixel(0, 0), 0);
  EXPECT_EQ(n.GetPixel(2, 1), 200);
  EXPECT_EQ(n.X1(), 0);
  EXPECT_EQ(n.Y1(), 0);
  // Pixels outside the rectangle are cleared and the box shrinks with it.
  n.Intersect(1, 1, 2, 1);
  EXPECT_EQ(n.GetPixel(1, 0), 0);
  EXPECT_EQ(n.X1(), 1);
  EXPECT_EQ(n.Y1(), 1);
  TIEMask c;
  c.Assign(&n);
  EXPECT_EQ(c.GetPixel(2, 1), 200);
  EXPECT_EQ(c.X1(), 1);
}

TEST(IEMask, MaskedCopies) {
  TIEBitmap dst(4, 2, ie24RGB), src(4, 2, ie24RGB);
  dst.Fill(RGBColor(100, 0, 255));
  src.Fill(RGBColor(201, 255, 0));
  TIEMask m;
  m.AllocateBits(4, 2, 8);
  m.SetRectangle(0, 0, 3, 1, 128);
  m.CopyIEBitmap(&dst, &src, false, false, false);
  // d + floor((s - d) * 128 / 256): 100 -> 150, 0 -> 127, 255 -> 127 (floor of -127.5)
  EXPECT_EQ(dst.GetPixels_ie24RGB(2, 1), MakeRGB(150, 127, 127));

  TIEBitmap g1(5, 5, ie8g), g2(5, 5, ie8g);
  g1.Fill(0);
  g2.Fill(9);
  TIEMask s;
  s.AllocateBits(5, 5, 1);
  s.SetPixel(2, 3, 1);
  // A 1-bit mask copies the selected pixel whole, without blending, and leaves its neighbours
  // alone.
  s.CopyIEBitmap(&g1, &g2, false, false, true);
  EXPECT_EQ(g1.GetPixels_ie8(2, 3), 9);
  EXPECT_EQ(g1.GetPixels_ie8(2, 2), 0);
  g2.SetAlpha(2, 3, 77);
  // With the last flag set, alpha travels with the pixel. The destination's alpha channel must
  // then stop reporting itself as full.
  s.CopyIEBitmap(&g1, &g2, false, false, true);
  EXPECT_EQ(g1.GetAlpha(2, 3), 77);
  EXPECT_EQ(g1.GetAlpha(2, 2), 255);  // outside the box: untouched
  EXPECT_FALSE(g1.AlphaChannel()->Full());
}

// A fill under a selection changes exactly the selected pixels in every pixel format a
// picture can have, 32-bit RGB included; an 8-bit mask blends 32-bit pixels byte by byte as
// it blends 24-bit ones.
TEST(IEMask, FillUnderMaskInEveryFormat) {
  TIEMask m;
  m.AllocateBits(23, 17, 1);
  m.SetEllipse(3, 2, 19, 14, 1);
  ASSERT_FALSE(m.IsEmpty());
  for (TIEPixelFormat pf : {ie24RGB, ie32RGB, ie8g, ie16g, ie48RGB, ieCMYK, ie32f, ie1g}) {
    SCOPED_TRACE(int(pf));
    TIEBitmap b(23, 17, pf);
    b.Fill(0);
    TIEBitmap before;
    before.Assign(&b);
    // The picture starts at 0 and the fill value is non-zero in every format, so each selected
    // pixel has to differ from the snapshot.
    FillUnderMask(&b, &m, pf == ie1g ? 1 : 200);
    int64_t changed = 0;
    for (int32_t y = 0; y < 17; ++y)
      for (int32_t x = 0; x < 23; ++x) {
        const bool sel = m.GetPixel(x, y) != 0;
        const int32_t bits = IEBitsPerPixel(pf);
        // Pixels of 1-bit pictures share bytes, so a single bit is compared, highest first. Other
        // formats compare all the bytes of the pixel.
        const bool diff =
            bits == 1 ? ((b.ScanLine(y)[x >> 3] ^ before.ScanLine(y)[x >> 3]) & (0x80 >> (x & 7))) != 0
                      : std::memcmp(b.ScanLine(y) + int64_t(x) * (bits / 8), before.ScanLine(y) + int64_t(x) * (bits / 8),
                                    size_t(bits / 8)) != 0;
        ASSERT_EQ(diff, sel) << x << "," << y;
        changed += diff;
      }
    // Without this, a fill and a mask that both did nothing would pass the comparison.
    EXPECT_GT(changed, 100);
  }
  TIEMask soft;
  soft.AllocateBits(4, 2, 8);
  soft.SetRectangle(0, 0, 3, 1, 128);
  TIEBitmap d32(4, 2, ie32RGB), s32(4, 2, ie32RGB), d24(4, 2, ie24RGB), s24(4, 2, ie24RGB);
  for (int32_t x = 0; x < 4; ++x) {
    // The fields run blue, green, red, alpha, so this is the same colour as MakeRGB(100, 0, 255)
    // below.
    d32.SetPixels_ie32RGB(x, 0, TRGBA{255, 0, 100, 10});
    s32.SetPixels_ie32RGB(x, 0, TRGBA{0, 255, 201, 250});
    d24.SetPixels_ie24RGB(x, 0, MakeRGB(100, 0, 255));
    s24.SetPixels_ie24RGB(x, 0, MakeRGB(201, 255, 0));
  }
  soft.CopyIEBitmap(&d32, &s32, false, false, false);
  soft.CopyIEBitmap(&d24, &s24, false, false, false);
  const TRGBA got = d32.GetPixels_ie32RGB(2, 0);
  const TRGB want = d24.GetPixels_ie24RGB(2, 0);
  EXPECT_EQ(got.r, want.r);
  EXPECT_EQ(got.g, want.g);
  EXPECT_EQ(got.b, want.b);
  // Alpha is blended like a colour: 240 * 128 >> 8 = 120, so the result is 130.
  EXPECT_EQ(got.a, 10 + ((250 - 10) * 128 >> 8));
}

TEST(IEMask, CopiesAreClippedToBothBitmaps) {
  // A box-sized source smaller than the box, a destination smaller than the mask: every
  // pixel that would fall outside either bitmap is skipped (ASAN sees any stray access).
  TIEMask m;
  m.AllocateBits(40, 40, 8);
  m.SetRectangle(5, 5, 34, 34, 255);
  TIEBitmap small(3, 2, ie24RGB), dst(20, 12, ie24RGB);
  small.Fill(RGBColor(1, 2, 3));
  dst.Fill(0);
  // Source pixel (0, 0) belongs to the box corner (5, 5), so the 3 x 2 source reaches only columns
  // 5..7 of rows 5..6.
  m.CopyIEBitmap(&dst, &small, false, true, true);
  EXPECT_EQ(dst.GetPixels_ie24RGB(5, 5), MakeRGB(0, 1, 2));   // blended at 255/256
  EXPECT_EQ(dst.GetPixels_ie24RGB(7, 6), MakeRGB(0, 1, 2));
  EXPECT_EQ(dst.GetPixels_ie24RGB(8, 6), MakeRGB(0, 0, 0));
  EXPECT_EQ(dst.GetPixels_ie24RGB(7, 7), MakeRGB(0, 0, 0));
  TIEBitmap big(50, 50, ie24RGB), tiny(2, 2, ie24RGB);
  big.Fill(RGBColor(9, 9, 9));
  tiny.Fill(0);
  // Here the destination is the one placed at the box corner. 9 * 255 / 256 rounds down to 8.
  m.CopyIEBitmap(&tiny, &big, true, false, true);
  EXPECT_EQ(tiny.GetPixels_ie24RGB(1, 1), MakeRGB(8, 8, 8));
  for (auto pf : {ie1g, ie8g, ie16g, ie32f, ieCMYK, ie48RGB, ieCIELab}) {
    TIEBitmap a(3, 3, pf), b(7, 2, pf);
    a.Fill(0);
    b.Fill(255);
    // These copies have no expected values. They run the clipping of each format with a box larger
    // than both bitmaps.
    m.CopyIEBitmap(&a, &b, false, false, true);
    m.CopyIEBitmap(&b, &a, true, true, false);
  }
  TIEMask one;
  one.AllocateBits(40, 40, 1);
  one.SetRectangle(0, 0, 39, 39, 1);
  TIEBitmap p(4, 4, ie16g), q(9, 3, ie16g);
  q.Fill(1234);
  p.Fill(0);
  // The bitmaps share 4 columns and 3 rows, so row 2 receives 1234 and row 3 keeps its 0.
  one.CopyIEBitmap(&p, &q, false, false, false);
  EXPECT_EQ(p.GetPixels_ie16g(3, 2), 1234);
  EXPECT_EQ(p.GetPixels_ie16g(3, 3), 0);
  Platform::TPlatformBitmap pa, pb;
  pa.SetBitCount(24);
  pa.SetSize(3, 3);
  pb.SetBitCount(24);
  pb.SetSize(50, 50);
  std::memset(pb.ScanLine(10), 7, size_t(pb.RowLen()));
  one.CopyBitmap(&pa, &pb, false, true);
  // Only source row 10 holds 7, and it lies beyond the three rows of the destination.
  EXPECT_EQ(pa.ScanLine(0)[0], 0);
}

TEST(IEMask, CombineWithAlphaClipsNegativeOffsets) {
  TIEMask m;
  m.AllocateBits(6, 6, 8);
  m.Fill(255);
  TIEBitmap a(4, 4, ie8g);
  a.Fill(100);
  a.SetPixels_ie8(3, 3, 0);
  // Source (x, y) goes to mask (x - 2, y - 2), so only source columns and rows 2..3 count. Mask
  // (2, 2) is past them and keeps 255.
  m.CombineWithAlpha(&a, -2, -2, true);
  // Source (3, 3) meets mask (1, 1); source pixels at negative mask positions are skipped.
  EXPECT_EQ(m.GetPixel(1, 1), 0);
  EXPECT_EQ(m.GetPixel(0, 0), 100);
  EXPECT_EQ(m.GetPixel(2, 2), 255);
  EXPECT_EQ(m.X1(), 0);
  EXPECT_FALSE(m.Full());
  m.CombineWithAlpha(&a, 4, 5, false);
  // With offset (4, 5), mask (5, 5) takes source (1, 0), which is 100.
  EXPECT_EQ(m.GetPixel(5, 5), 100);
  m.CombineWithAlpha(&a, INT32_MIN, INT32_MAX, false);  // entirely outside: nothing
  TIEMask b;
  b.AllocateBits(6, 6, 1);
  b.Fill(255);
  m.CombineWithAlpha(&a, 0, 0, true);
  a.SetPixels_ie8(2, 2, 0);
  // Source (0, 0) meets mask (3, 3), and the newly cleared (2, 2) meets (5, 5). A 1-bit mask keeps
  // or clears a pixel and stores no level.
  b.CombineWithAlpha(&a, 3, 3, true);
  EXPECT_NE(b.GetPixel(3, 3), 0);  // alpha 100: kept
  EXPECT_EQ(b.GetPixel(5, 5), 0);  // alpha 0: cleared
  EXPECT_NE(b.GetPixel(2, 2), 0);  // not covered
}

TEST(IEMask, BadShapesAndSizes) {
  TIEMask m;
  m.AllocateBits(10, 10, 8);
  // Differences between these coordinates do not fit in 32 bits.
  TIEPoint far[] = {{INT32_MIN, INT32_MIN}, {INT32_MAX, 0}, {0, INT32_MAX}};
  m.DrawPolygon(255, far, 3);  // refused quickly, nothing drawn
  EXPECT_TRUE(m.IsEmpty());
  m.SetEllipse(5, 5, INT32_MAX, INT32_MAX, 255);
  m.SetEllipse(INT32_MAX, INT32_MIN, 4, 4, 255);
  m.SetRectangle(INT32_MIN, INT32_MIN, INT32_MAX, 3, 200);
  // The rectangle is clipped to the mask, not rejected: columns 0..9 and rows 0..3 are painted.
  EXPECT_EQ(m.GetPixel(9, 3), 200);
  EXPECT_EQ(m.X1(), 0);
  EXPECT_EQ(m.X2(), 9);
  m.DrawPolygon(255, nullptr, 5);
  int32_t ox = INT32_MAX, oy = INT32_MIN;
  m.TranslateBitmap(ox, oy, false);
  TIEMask huge;
  huge.AllocateBits(INT32_MAX, INT32_MAX, 8);
  // Since allocation waits for the first access, the exception comes from GetPixel and not from
  // AllocateBits.
  EXPECT_THROW(huge.GetPixel(0, 0), EOutOfMemory);
  TIEMask neg;
  neg.AllocateBits(-4, 5, 8);
  // A negative width is stored as 0, and reading a pixel of such a mask gives 0.
  EXPECT_EQ(neg.Width(), 0);
  EXPECT_EQ(neg.GetPixel(0, 0), 0);
}

TEST(IEMask, DrawOuterPaintsTheUnselectedPart) {
  TIEMask m;
  m.AllocateBits(4, 4, 8);
  m.SetRectangle(1, 1, 2, 2, 255);
  Platform::TPlatformBitmap b;
  b.SetBitCount(24);
  b.SetSize(4, 4);
  for (int y = 0; y < 4; ++y) std::memset(b.ScanLine(y), 100, 12);
  // The first four numbers place the result in the bitmap, the next four choose the part of the
  // mask, and then come alpha and colour.
  m.DrawOuter(&b, 0, 0, 4, 4, 0, 0, 4, 4, 255, RGBColor(255, 0, 10));
  // Scanlines store blue, green, red, so the bytes are read in reverse for MakeRGB.
  auto px = [&](int x, int y) { return MakeRGB(b.ScanLine(y)[x * 3 + 2], b.ScanLine(y)[x * 3 + 1], b.ScanLine(y)[x * 3]); };
  EXPECT_EQ(px(0, 0), MakeRGB(255, 0, 10));
  EXPECT_EQ(px(3, 2), MakeRGB(255, 0, 10));
  EXPECT_EQ(px(1, 1), MakeRGB(100, 100, 100));
  EXPECT_EQ(px(2, 2), MakeRGB(100, 100, 100));
  // Half blend: Trunc(0.5 * d + 0.5 * c) with a = 128 / 255.
  for (int y = 0; y < 4; ++y) std::memset(b.ScanLine(y), 100, 12);
  m.DrawOuter(&b, 0, 0, 4, 4, 0, 0, 4, 4, 128, RGBColor(200, 0, 0));
  // 100 * 127 / 255 + 200 * 128 / 255 is about 150.2, which is cut to 150.
  EXPECT_EQ(px(0, 3).r, uint8_t(int((1 - 128 / 255.0) * 100 + 128 / 255.0 * 200)));
  // Checkerboard on even scratch positions only.
  for (int y = 0; y < 4; ++y) std::memset(b.ScanLine(y), 100, 12);
  // An alpha of -1 asks for the checkerboard instead of a blend. Pixel (1, 1) is selected and so
  // stays unchanged in any case.
  m.DrawOuter(&b, 0, 0, 4, 4, 0, 0, 4, 4, -1, 0);
  EXPECT_EQ(px(0, 0), MakeRGB(97, 97, 97));
  EXPECT_EQ(px(1, 0), MakeRGB(100, 100, 100));
  EXPECT_EQ(px(1, 1), MakeRGB(100, 100, 100));
  // Stretched twice as large into a larger bitmap, and rectangles reaching outside it:
  // nothing is written outside the bitmap (ASAN watches).
  Platform::TPlatformBitmap big;
  big.SetBitCount(24);
  big.SetSize(8, 8);
  for (int y = 0; y < 8; ++y) std::memset(big.ScanLine(y), 100, 24);
  m.DrawOuter(&big, 0, 0, 8, 8, 0, 0, 4, 4, 255, 0);
  EXPECT_EQ(big.ScanLine(2)[2 * 3], 100);  // mask (1, 1) covers (2..3, 2..3)
  // At double size, bitmap pixel (1, 1) still belongs to mask (0, 0), which is unselected and gets
  // painted.
  EXPECT_EQ(big.ScanLine(1)[1 * 3], 0);
  m.DrawOuter(&big, -5, -3, 20, 30, 0, 0, 4, 4, 255, 0);
  m.DrawOuter(&big, 6, 6, 100, 100, -2, -2, 9, 9, -1, 0);
  m.DrawOuter(&big, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 0, 0, 4, 4, 255, 0);
  // A mask part of zero width must be survived too, although no stretch factor can be formed from
  // it.
  m.DrawOuter(&big, 0, 0, 8, 8, 0, 0, 0, 4, 255, 0);
}

}  // namespace ie_mask_test
