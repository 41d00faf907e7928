// The view routines of the bitmap core: the clipboard's format list, logical-font
// conversions, grey colour tables, the shadow strips, the soft shadow and the dimming
// against numpy models (view_routines_oracle.py), the nearest palette entry against numpy,
// the exchange routines, and the render operations reading the start-up's cosine weights.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "framework/Classes.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/bitmap/IERenderOps.h"
#include "imaging/core/proc/IEClipboard.h"
#include "imaging/core/proc/IEColorReduce.h"
#include "imaging/core/layer/IELayer.h"
#include "imaging/core/startup/IELibServices.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEUtils.h"
#include "imaging/core/util/IEViewUtils.h"
#include "imaging/io/IEStaticInit.h"
#include "platform/Canvas.h"
#include "platform/Clipboard.h"
#include "platform/Ole.h"
#include "platform/PlatformBitmap.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ie_view_utils_test {

namespace {

using PlatformCanvas::TCanvas;

// A canvas drawing straight into Pixels, so a test can compare the memory before and after a call
// without reading anything back. The surface holds a raw pointer to the vector's data, so Pixels
// must not be resized while the canvas is in use.
struct TTestCanvas {
  std::vector<uint32_t> Pixels;
  int32_t W, H;
  TCanvas Canvas;
  TTestCanvas(int32_t w, int32_t h, unsigned seed) : Pixels(size_t(w) * size_t(h)), W(w), H(h) {
    std::mt19937 rng(seed);
    // The seed makes the picture repeatable. The top byte is forced to 255 so that a routine
    // touching alpha shows up as a change.
    for (uint32_t& p : Pixels) p = rng() | 0xFF000000u;
    Canvas.SetHandle(PlatformCanvas::CreateMemoryDC());
    PlatformCanvas::SelectSurface(Canvas.Handle(), {Pixels.data(), w, h});
  }
  ~TTestCanvas() { PlatformCanvas::DeleteDC(Canvas.Handle()); }
  // Gives the pixel's bytes in memory order, which on a little-endian machine is blue, green, red,
  // alpha: the same order as a 24-bit scan line. The position is not checked and must lie within W
  // and H.
  uint8_t* At(int32_t x, int32_t y) { return reinterpret_cast<uint8_t*>(&Pixels[size_t(y) * size_t(W) + size_t(x)]); }
};

// Fills each row over its whole stored length, so any padding bytes are random too. A failed
// assertion leaves only this helper; the calling test carries on.
void RandomBitmap(Platform::TPlatformBitmap& b, int32_t w, int32_t h, int32_t bits, unsigned seed) {
  ASSERT_TRUE(b.SetBitCount(bits));
  ASSERT_TRUE(b.SetSize(w, h));
  std::mt19937 rng(seed);
  for (int32_t y = 0; y < h; ++y)
    for (int64_t i = 0; i < b.RowLen(); ++i) b.ScanLine(y)[i] = uint8_t(rng());
}

// Writes the records to a temporary file and lets the Python script recompute them. The script
// does the comparing: a non-zero exit status fails the test, and its output becomes the failure
// message. The argument what selects the check to run.
void RunOracle(const std::string& what, const std::string& records) {
  testsupport::TempDir dir;
  const std::string path = dir.File("records.txt");
  testsupport::WriteFile(path, records);
  int status = 0;
  const std::string out = imagingtest::RunCommand(testsupport::Python() + " " + testsupport::SourceDir().string() +
                                                      "/tests/imaging/view_routines_oracle.py " + what + " " + path,
                                                  status);
  EXPECT_EQ(status, 0) << out;
}

}  // namespace

TEST(IEViewUtils, ClipboardFormatListNamesThePresentFormats) {
  const uint32_t mine = Platform::RegisterClipboardFormat("View Routines Test Format");
  ASSERT_TRUE(OpenClipboardRetry());
  Platform::EmptyClipboard();
  ASSERT_TRUE(Platform::SetClipboardData(mine, {1, 2, 3}));
  ASSERT_TRUE(Platform::SetClipboardData(Platform::CF_DIB, {4}));
  Platform::CloseClipboard();

  // The caller owns the returned list, hence the unique_ptr here and the temporary one further
  // down.
  std::unique_ptr<TStringList> list(ClipboardFormatList());
  ASSERT_EQ(list->GetCount(), 2);
  // In id order; the predefined format has no registered name.
  EXPECT_EQ(list->Get(0), "");
  // The object slot carries the format id itself as a number, not a pointer, so it must be cast
  // back and never followed or freed.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(list->GetObject(0)), uintptr_t(Platform::CF_DIB));
  EXPECT_EQ(list->Get(1), "View Routines Test Format");
  EXPECT_EQ(reinterpret_cast<uintptr_t>(list->GetObject(1)), uintptr_t(mine));
  // The lookup ignores case: the name was registered with capitals.
  EXPECT_EQ(FindClipboardFormat("view routines test format"), mine);

  // A data object on the clipboard is listed through what it offers.
  ASSERT_TRUE(OpenClipboardRetry());
  Platform::EmptyClipboard();
  Platform::CloseClipboard();
  EXPECT_EQ(std::unique_ptr<TStringList>(ClipboardFormatList())->GetCount(), 0);
  // The name is still registered but no longer present on the clipboard, and absence is reported
  // as 0.
  EXPECT_EQ(FindClipboardFormat("View Routines Test Format"), 0u);
  Ole::IDataObject* d = nullptr;
  ASSERT_EQ(Ole::CreateDataObjectInMemory(&d), Ole::S_OK);
  Ole::TStgMedium m;
  m.tymed = Ole::TYMED_HGLOBAL;
  m.hGlobal = Ole::GlobalAlloc(Ole::GHND, 4);
  // The final true hands the memory block to the data object, so the test does not free it.
  ASSERT_EQ(d->SetData(Ole::TFormatEtc{uint16_t(mine), nullptr, Ole::DVASPECT_CONTENT, -1, Ole::TYMED_HGLOBAL}, m,
                       true),
            Ole::S_OK);
  ASSERT_TRUE(Platform::OleSetClipboard(d));
  // Drops only the test's own reference. The clipboard keeps the object alive, as the listing that
  // follows still finds its format.
  d->Release();
  list.reset(ClipboardFormatList());
  ASSERT_EQ(list->GetCount(), 1);
  EXPECT_EQ(list->Get(0), "View Routines Test Format");
  ASSERT_TRUE(Platform::OleSetClipboard(nullptr));
}

TEST(IEViewUtils, LogFontConversions) {
  struct {
    int32_t weight;
    uint8_t italic, underline, strike;
    // Bold starts at exactly 700: 699 yields no style and 700 yields fsBold. The other three flags
    // are independent of the weight.
    TFontStyles want;
  } cases[] = {
      {400, 0, 0, 0, 0},          {699, 0, 0, 0, 0},
      {700, 0, 0, 0, fsBold},     {900, 1, 0, 0, fsBold | fsItalic},
      {0, 0, 1, 1, fsUnderline | fsStrikeOut},
      {400, 255, 0, 0, fsItalic},  // any non-zero byte counts
  };
  for (const auto& c : cases) {
    TIELogFontW lf;
    lf.lfWeight = c.weight;
    lf.lfItalic = c.italic;
    lf.lfUnderline = c.underline;
    lf.lfStrikeOut = c.strike;
    EXPECT_EQ(LogFontToFontStyles(&lf), c.want) << c.weight;
  }
  EXPECT_EQ(LogFontToFontStyles(nullptr), 0);

  TIELogFontA a;
  a.lfHeight = -13;
  a.lfWidth = 7;
  a.lfEscapement = 900;
  a.lfOrientation = -900;
  a.lfWeight = 700;
  a.lfItalic = 1;
  a.lfCharSet = 238;
  a.lfPitchAndFamily = 0x22;
  std::strcpy(a.lfFaceName, "Caf\xE9 \x80 Sans");  // é and the euro sign of Windows-1252
  TIELogFontW w;
  // Fills the name with a non-zero pattern first, so that the loop below can tell whether the
  // conversion really cleared the characters behind the name.
  std::memset(w.lfFaceName, 0x55, sizeof w.lfFaceName);
  LogFontAToLogFontW(a, w);
  // The first 28 bytes, five 32-bit numbers and eight single bytes, have the same layout in both
  // structures and must arrive unchanged; only the face name is converted.
  EXPECT_EQ(std::memcmp(&a, &w, 28), 0);
  const std::u16string face = u"Caf\u00E9 \u20AC Sans";
  EXPECT_EQ(std::u16string(w.lfFaceName), face);
  for (size_t i = face.size(); i < 32; ++i) EXPECT_EQ(w.lfFaceName[i], 0) << i;

  // A name that fills all 32 bytes without a terminator stops at 31 characters.
  std::memset(a.lfFaceName, 'x', sizeof a.lfFaceName);
  LogFontAToLogFontW(a, w);
  // The 32nd element is kept for the terminator. Building the string from the bare array relies on
  // it, since that reads up to the first zero.
  EXPECT_EQ(std::u16string(w.lfFaceName), std::u16string(31, u'x'));
}

TEST(IEViewUtils, GrayscaleColourTables) {
  Platform::TPlatformBitmap b8;
  RandomBitmap(b8, 5, 3, 8, 1);
  EXPECT_FALSE(IsGrayscaleDIBPalette(&b8));  // a fresh table is all black
  SetGrayscaleDIBPalette(&b8);
  ASSERT_EQ(b8.ColorTable().size(), 256u);
  // Entry i holds i in each of its three colour bytes: 200 is C8 in hexadecimal, giving 00C8C8C8.
  EXPECT_EQ(b8.ColorTable()[200], 0x00C8C8C8u);
  EXPECT_TRUE(IsGrayscaleDIBPalette(&b8));
  // Entry 17 is off by one in a single byte, which is enough to stop the table from counting as
  // grey.
  b8.ColorTable()[17] = 0x00111112;
  EXPECT_FALSE(IsGrayscaleDIBPalette(&b8));

  Platform::TPlatformBitmap b24;
  RandomBitmap(b24, 5, 3, 24, 2);
  SetGrayscaleDIBPalette(&b24);
  // A 24-bit bitmap has no colour table, and asking for a grey one must not create it.
  EXPECT_TRUE(b24.ColorTable().empty());
  EXPECT_FALSE(IsGrayscaleDIBPalette(&b24));
  EXPECT_FALSE(IsGrayscaleDIBPalette(nullptr));

  // The table goes into an ie8p palette (red, green, blue of each entry), not elsewhere.
  b8.ColorTable()[3] = 0x00102030;
  TIEBitmap pal(5, 3, ie8p), rgb(5, 3, ie24RGB);
  CopyDIBPaletteToIEBitmap(&b8, &pal);
  // The entry 00102030 reads as red 10, green 20, blue 30 in hexadecimal. Unequal parts are used
  // because a swapped order would go unnoticed with a grey.
  EXPECT_EQ(pal.GetPalette(3), MakeRGB(0x10, 0x20, 0x30));
  EXPECT_EQ(pal.GetPalette(17), MakeRGB(0x11, 0x11, 0x12));
  EXPECT_EQ(pal.GetPalette(255), MakeRGB(255, 255, 255));
  const TRGB before = pal.GetPalette(3);
  CopyDIBPaletteToIEBitmap(&b24, &pal);
  // A source without a table must leave the palette as it was rather than clear it.
  EXPECT_EQ(pal.GetPalette(3), before);
  CopyDIBPaletteToIEBitmap(&b8, &rgb);
  CopyDIBPaletteToIEBitmap(nullptr, &pal);
}

// Strips straddling the edge of the 24-bit back bitmap: the part inside it changes there,
// the rest on the canvas; numpy checks every pixel of kinds 2 and 3.
TEST(IEViewUtils, ShadowStripsAgainstNumpy) {
  std::ostringstream rec;
  struct {
    bool vertical;
    int32_t x1, y1, x2, y2, kind;
  } cases[] = {
      {true, 30, 5, 50, 45, 2},  {true, 33, 0, 40, 60, 2}, {false, 4, 22, 70, 37, 2},
      {false, 0, 25, 7, 30, 2},  {true, 30, 5, 50, 45, 3}, {false, 4, 22, 70, 37, 3},
      {true, 60, 2, 61, 20, 2},  // one column: t = 3 for it
  };
  for (const auto& c : cases) {
    Platform::TPlatformBitmap bmp;
    RandomBitmap(bmp, 40, 30, 24, 7);
    TTestCanvas canvas(80, 60, 8);
    // Returns the pixel where the routine is expected to draw it: in the 40 by 30 bitmap when the
    // position falls inside, otherwise on the canvas. Both store blue, green, red in the first
    // three bytes, so the record needs no distinction.
    auto pixel = [&](int32_t x, int32_t y) -> uint8_t* {
      return x < 40 && y < 30 ? bmp.ScanLine(y) + x * 3 : canvas.At(x, y);
    };
    // Called once before and once after drawing, so each record holds its header, then the strip's
    // old bytes, then its new bytes, row by row. The script's input depends on that order.
    auto dump = [&] {
      for (int32_t y = c.y1; y < c.y2; ++y)
        for (int32_t x = c.x1; x < c.x2; ++x)
          for (int k = 0; k < 3; ++k) rec << ' ' << int(pixel(x, y)[k]);
    };
    rec << c.kind << ' ' << (c.vertical ? 1 : 0) << ' ' << c.x2 - c.x1 << ' ' << c.y2 - c.y1;
    dump();
    const std::vector<uint32_t> canvasBefore = canvas.Pixels;
    if (c.vertical)
      DrawVerticalShadow(&canvas.Canvas, &bmp, c.x1, c.y1, c.x2, c.y2, c.kind);
    else
      DrawHorizontalShadow(&canvas.Canvas, &bmp, c.x1, c.y1, c.x2, c.y2, c.kind);
    dump();
    rec << '\n';
    // Nothing outside the strip, and the alpha bytes of the canvas, changes.
    for (int32_t y = 0; y < 60; ++y)
      for (int32_t x = 0; x < 80; ++x) {
        const bool inStrip = x >= c.x1 && x < c.x2 && y >= c.y1 && y < c.y2;
        const uint32_t was = canvasBefore[size_t(y) * 80 + size_t(x)], now = canvas.Pixels[size_t(y) * 80 + size_t(x)];
        // Within the bitmap's area the canvas must stay untouched even inside the strip, because
        // those pixels are drawn into the bitmap instead.
        if (!inStrip || (x < 40 && y < 30)) { ASSERT_EQ(was, now) << x << ',' << y; }
        ASSERT_EQ(was >> 24, now >> 24);
      }
  }
  RunOracle("strip", rec.str());
}

TEST(IEViewUtils, ShadowStripKindsAndBadInput) {
  TTestCanvas canvas(20, 10, 3);
  canvas.Canvas.SetBrushColor(0x00123456);
  // Without a back bitmap everything goes to the canvas. Kind 1 is a plain fill with the brush
  // colour, so it is checked here directly and not by the script.
  DrawVerticalShadow(&canvas.Canvas, nullptr, 15, 2, 18, 8, 1);
  EXPECT_EQ(canvas.Pixels[size_t(2 * 20 + 15)] & 0xFFFFFF, 0x563412u);  // $BBGGRR brush into B, G, R bytes
  EXPECT_EQ(canvas.Pixels[size_t(7 * 20 + 17)] & 0xFFFFFF, 0x563412u);
  // The right and bottom edges are exclusive: for 15, 2, 18, 8 the last filled pixel is column 17
  // in row 7, and row 8 keeps its random value.
  EXPECT_NE(canvas.Pixels[size_t(8 * 20 + 17)] & 0xFFFFFF, 0x563412u);
  const std::vector<uint32_t> before = canvas.Pixels;
  // Only kinds 1 to 3 are drawn by these tests' strips; for the values on either side the canvas
  // must stay identical.
  for (int32_t kind : {0, 4, -1}) DrawHorizontalShadow(&canvas.Canvas, nullptr, 0, 0, 20, 10, kind);
  DrawVerticalShadow(&canvas.Canvas, nullptr, 10, 0, 10, 10, 2);  // empty strip
  EXPECT_EQ(canvas.Pixels, before);
  // Coordinates at the ends of the range: only the pixels that exist are visited.
  DrawVerticalShadow(&canvas.Canvas, nullptr, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 2);
  // The width here, INT32_MAX - INT32_MIN, does not fit in 32 bits. No pixel is compared; the
  // calls have to return without leaving the 20 by 10 surface or running through the whole range.
  DrawHorizontalShadow(&canvas.Canvas, nullptr, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 3);
  DrawVerticalShadow(nullptr, nullptr, 0, 0, 5, 5, 2);
}

TEST(IEViewUtils, SoftShadowAgainstNumpy) {
  std::ostringstream rec;
  struct {
    int32_t l, t, r, b;
  } cases[] = {{20, 15, 40, 30}, {-5, 3, 10, 50}, {30, 40, 70, 60}, {25, 20, 26, 21}};
  for (const auto& c : cases) {
    Platform::TPlatformBitmap bmp;
    RandomBitmap(bmp, 64, 48, 24, unsigned(c.l + 100));
    rec << 64 << ' ' << 48 << ' ' << c.l << ' ' << c.t << ' ' << c.r << ' ' << c.b;
    // Dumps the whole bitmap and not just the rectangle, so the script also sees the pixels around
    // it, before and after the call.
    auto dump = [&] {
      for (int32_t y = 0; y < 48; ++y)
        for (int32_t x = 0; x < 64 * 3; ++x) rec << ' ' << int(bmp.ScanLine(y)[x]);
    };
    dump();
    DrawSoftShadow(&bmp, c.l, c.t, c.r, c.b);
    dump();
    rec << '\n';
  }
  RunOracle("soft", rec.str());

  // Huge or inverted rectangles cost only the bitmap's pixels; other depths are left alone.
  Platform::TPlatformBitmap bmp;
  RandomBitmap(bmp, 16, 16, 24, 9);
  DrawSoftShadow(&bmp, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);
  DrawSoftShadow(&bmp, INT32_MAX - 3, INT32_MAX - 3, INT32_MAX, INT32_MAX);
  // Left and top lie beyond right and bottom here. As with the two calls above, the check is that
  // the call returns.
  DrawSoftShadow(&bmp, 10, 10, 5, 5);
  Platform::TPlatformBitmap b8;
  RandomBitmap(b8, 16, 16, 8, 9);
  const std::vector<uint8_t> was(b8.Bits(), b8.Bits() + b8.RowLen() * 16);
  DrawSoftShadow(&b8, 2, 2, 10, 10);
  EXPECT_EQ(std::vector<uint8_t>(b8.Bits(), b8.Bits() + b8.RowLen() * 16), was);
}

TEST(IEViewUtils, DimOutsideRect) {
  TTestCanvas canvas(30, 20, 4);
  const std::vector<uint32_t> before = canvas.Pixels;
  // Right and bottom are exclusive, as the comparisons in the loop show: the inner rectangle keeps
  // columns 10 to 19 and rows 6 to 11.
  const TIERect outer{2, 3, 28, 18}, inner{10, 6, 20, 12};
  DimOutsideRect(&canvas.Canvas, outer, inner);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 30; ++x) {
      const bool inOuter = x >= 2 && x < 28 && y >= 3 && y < 18, inInner = x >= 10 && x < 20 && y >= 6 && y < 12;
      uint32_t want = before[size_t(y) * 30 + size_t(x)];
      if (inOuter && !inInner) {
        uint32_t dimmed = want & 0xFF000000u;
        // Each colour byte is scaled by 105/255 and rounded down, so 200 becomes 82. A second pass
        // would turn that into 33, which is how a corner covered by two bands would be caught. The
        // alpha byte is carried over unchanged.
        for (int k = 0; k < 3; ++k) dimmed |= ((want >> (8 * k) & 0xFF) * 105 / 255) << (8 * k);
        want = dimmed;
      }
      ASSERT_EQ(canvas.Pixels[size_t(y) * 30 + size_t(x)], want) << x << ',' << y;  // each pixel dimmed once
    }
  // An empty inner rectangle does nothing; an inner one reaching past the outer one and
  // coordinates at the ends of the range stay inside the surface.
  const std::vector<uint32_t> after = canvas.Pixels;
  DimOutsideRect(&canvas.Canvas, outer, TIERect{10, 6, 10, 12});
  EXPECT_EQ(canvas.Pixels, after);
  // The inner rectangle covers the whole 30 by 20 surface, so nothing is left outside it to dim.
  DimOutsideRect(&canvas.Canvas, TIERect{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, TIERect{-5, -5, 100, 100});
  EXPECT_EQ(canvas.Pixels, after);
  DimOutsideRect(&canvas.Canvas, TIERect{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, TIERect{0, 0, 1, 1});
  EXPECT_EQ(canvas.Pixels[0], after[0]);
  // Only the pixel at 0, 0 is spared this time, so its neighbour must change.
  EXPECT_NE(canvas.Pixels[1], after[1]);
}

TEST(IEViewUtils, NearestPaletteIndexAgainstNumpy) {
  std::mt19937 rng(63);
  std::ostringstream rec;
  for (int n = 0; n < 400; ++n) {
    // The first three rounds fix the count at 0, 1 and 2; later ones draw it from 0 to 256, so
    // empty, tiny and full palettes all occur.
    const int32_t count = n < 3 ? n : int32_t(rng() % 257);
    // Few distinct values make equal distances common, so the tie rule is exercised.
    const uint32_t range = n % 2 ? 4 : 256;
    std::vector<TRGB> pal(256);
    for (TRGB& c : pal) c = TRGB{uint8_t(rng() % range * (256 / range)), uint8_t(rng() % range * (256 / range)),
                                 uint8_t(rng() % range * (256 / range))};
    const TRGB color{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
    rec << count;
    // All 256 entries are written although only the first count may be searched, so a nearer
    // colour behind the count is there to expose a search that runs too far.
    for (const TRGB& c : pal) rec << ' ' << int(c.b) << ' ' << int(c.g) << ' ' << int(c.r);
    rec << ' ' << int(color.b) << ' ' << int(color.g) << ' ' << int(color.r) << ' '
        << NearestPaletteIndex(pal.data(), count, color) << '\n';
  }
  RunOracle("nearest", rec.str());
  // Entries 2 and 5 both exact: the first wins.
  std::vector<TRGB> pal{MakeRGB(9, 9, 9), MakeRGB(1, 1, 1), MakeRGB(7, 8, 9), MakeRGB(0, 0, 0), MakeRGB(3, 3, 3),
                        MakeRGB(7, 8, 9)};
  EXPECT_EQ(NearestPaletteIndex(pal.data(), 6, MakeRGB(7, 8, 9)), 2);
  // An empty palette gives 0, the same answer as a match at the first entry, so a caller has to
  // check the count itself.
  EXPECT_EQ(NearestPaletteIndex(pal.data(), 0, MakeRGB(7, 8, 9)), 0);
}

TEST(IEViewUtils, SwapRoutines) {
  int32_t i1 = 1, i2 = -2;
  SwapInteger(i1, i2);
  EXPECT_EQ(std::make_pair(i1, i2), std::make_pair(-2, 1));
  double d1 = 0.5, d2 = -1e300;
  SwapDouble(d1, d2);
  EXPECT_EQ(std::make_pair(d1, d2), std::make_pair(-1e300, 0.5));
  bool b1 = true, b2 = false;
  SwapBoolean(b1, b2);
  EXPECT_TRUE(!b1 && b2);
  void *p1 = &i1, *p2 = nullptr;
  SwapPointer(p1, p2);
  EXPECT_TRUE(p1 == nullptr && p2 == &i1);
  // The lengths differ widely, so the exchange must carry the sizes along with the text.
  std::string s1 = "a", s2 = std::string(100, 'b');
  SwapAnsiString(s1, s2);
  EXPECT_EQ(s1, std::string(100, 'b'));
  EXPECT_EQ(s2, "a");
  TGUID g1{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}}, g2{};
  SwapGUID(g1, g2);
  // The last byte and the first field are checked, so a swap that covered only part of the
  // structure would show.
  EXPECT_EQ(g2.D4[7], 11);
  EXPECT_EQ(g1.D1, 0u);
  std::vector<TRGB> r1{MakeRGB(1, 2, 3)}, r2;
  // Remembers where the elements live, to tell an exchange of the vectors from an element-wise
  // copy.
  const TRGB* data = r1.data();
  SwapRGBArray(r1, r2);
  EXPECT_TRUE(r1.empty());
  EXPECT_EQ(r2.data(), data);  // exchanged, not copied
  TIERenderOperation o1 = ielAdd, o2 = ielInterpolation;
  SwapRenderOperation(o1, o2);
  EXPECT_EQ(o1, ielInterpolation);
  EXPECT_EQ(o2, ielAdd);
  TResampleFilter f1 = rfNone, f2 = rfTriangle;
  SwapResampleFilter(f1, f2);
  EXPECT_EQ(f1, rfTriangle);
  EXPECT_EQ(f2, rfNone);
  TIELayerMagnification m1, m2;
  // Every field of m1 is set to something other than the default, while m2 changes only its rate.
  // After the swap m1 must therefore show the defaults: disabled, rectangle and canvas.
  m1.Enabled = true, m1.Rate = 3.5, m1.Style = iemEllipse, m1.Source = iemBackgroundLayer;
  m2.Rate = 1.25;
  SwapLayerMagnification(m1, m2);
  EXPECT_EQ((std::vector<double>{double(m1.Enabled), m1.Rate, double(m1.Style), double(m1.Source)}),
            (std::vector<double>{0, 1.25, iemRectangle, iemCanvas}));
  EXPECT_EQ((std::vector<double>{double(m2.Enabled), m2.Rate, double(m2.Style), double(m2.Source)}),
            (std::vector<double>{1, 3.5, iemEllipse, iemBackgroundLayer}));
}

// ielInterpolation reads the one cosine table the start-up fills: a changed entry shows in
// its result, and a start-up and shut-down leave every result as it was.
TEST(IEViewUtils, InterpolationReadsTheStartupTable) {
  // Blends every pair of grey levels, 65536 in all, and stores the result for source s and
  // destination d at s * 256 + d. The three channels are equal, so reading red is enough.
  auto all = [] {
    std::vector<uint8_t> out;
    for (int s = 0; s < 256; ++s)
      for (int d = 0; d < 256; ++d) {
        TRGB src{uint8_t(s), uint8_t(s), uint8_t(s)}, dst{uint8_t(d), uint8_t(d), uint8_t(d)};
        BlendPixelRGB(&src, &dst, ielInterpolation, 0);
        out.push_back(dst.r);
      }
    return out;
  };
  const std::vector<uint8_t> before = all();
  for (int s = 0; s < 256; ++s)
    for (int d = 0; d < 256; ++d) {
      // The expected weight rises from 0 at level 0 to 128 at level 255. The result is the sum of
      // both weights, limited to a byte: 255 with 255 gives 256 and is stored as 255.
      const auto w = [](int i) { return int(std::nearbyint(64 - 64 * std::cos(i * 3.14159265358979323846 / 255))); };
      ASSERT_EQ(before[size_t(s * 256 + d)], std::min(255, w(s) + w(d))) << s << ' ' << d;
    }
  const int32_t saved = IECosineTab[40];
  // The weight of 40 is normally 8 and that of 0 is 0, so the blend would give 8. With this entry
  // cleared it must give 0, which proves that the table is read at each call.
  IECosineTab[40] = 0;
  TRGB src{40, 40, 40}, dst{0, 0, 0};
  BlendPixelRGB(&src, &dst, ielInterpolation, 0);
  // Restored before the check, so the comparisons that follow see the real table even when this
  // one fails.
  IECosineTab[40] = saved;
  EXPECT_EQ(dst.r, 0);
  StaticInitialize();
  EXPECT_EQ(all(), before);
  StaticFinalize();
  // The blend has to keep working after the shut-down too, so the table must not be cleared or
  // released by it.
  EXPECT_EQ(all(), before);
}

}  // namespace ie_view_utils_test
