// Drawing on a bitmap through its canvases: pixels change exactly where drawn and nowhere
// else, in every platform depth and both origins; the gray canvas of alpha drawing; the
// region canvas of the bitmap; formats without platform storage.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/canvas/IECanvas.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "platform/Canvas.h"

namespace ie_bitmap_canvas_test {

namespace {

// Every pixel as colour, logical rows.
std::vector<TRGB> Snapshot(TIEBitmap& b) {
  std::vector<TRGB> v;
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) v.push_back(b.GetPixels(x, y));
  return v;
}

// A pattern that differs from pixel to pixel, so a row or column mix-up shows.
void Pattern(TIEBitmap& b) {
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) {
      switch (b.PixelFormat()) {
        case ie1g: b.SetPixels_ie1g(x, y, ((x * 3 + y) % 5) < 2); break;
        case ie8g: b.SetPixels_ie8(x, y, uint8_t(x * 20 + y * 3 + 1)); break;
        case ie32RGB: b.SetPixels_ie32RGB(x, y, MakeRGBA(uint8_t(x * 25), uint8_t(y * 30), 7, 0)); break;
        default: b.SetPixels_ie24RGB(x, y, MakeRGB(uint8_t(x * 25), uint8_t(y * 30), uint8_t(100 + x + y)));
      }
    }
}

bool Same(const TRGB& a, const TRGB& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

}  // namespace

class IEBitmapCanvasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetGDIPlusState();
    GetIEGlobalSettings().UseGDIPlus = true;
  }
  void TearDown() override { ResetGDIPlusState(); }
};

// A fill and a line through the platform canvas land on the logical pixels they name (the
// fill's right and bottom edges and the line's end point left out, as the canvas draws),
// in every depth and origin; all other pixels keep their exact values.
TEST_F(IEBitmapCanvasTest, CanvasDrawsExactlyWhereDrawn) {
  struct Case {
    TIEPixelFormat Format;
    TIEBitmapOrigin Origin;
    uint32_t Color;  // $00BBGGRR
    TRGB Expected;
  };
  const Case cases[] = {
      {ie24RGB, ieboBOTTOMLEFT, 0x0000FF, MakeRGB(255, 0, 0)},
      {ie24RGB, ieboTOPLEFT, 0x00FF00, MakeRGB(0, 255, 0)},
      {ie32RGB, ieboBOTTOMLEFT, 0xFF0000, MakeRGB(0, 0, 255)},
      {ie8g, ieboTOPLEFT, 0x404040, MakeRGB(0x40, 0x40, 0x40)},
      {ie8g, ieboBOTTOMLEFT, 0x3F4142, MakeRGB(0x41, 0x41, 0x41)},  // nearest gray
      {ie1g, ieboBOTTOMLEFT, 0xF0F0F0, MakeRGB(255, 255, 255)},
      {ie1g, ieboTOPLEFT, 0x101010, MakeRGB(0, 0, 0)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "format " << int(k.Format) << " origin " << int(k.Origin));
    TIEBitmap b(9, 7, k.Format);
    b.SetOrigin(k.Origin);
    Pattern(b);
    const std::vector<TRGB> before = Snapshot(b);
    PlatformCanvas::TCanvas* c = b.Canvas();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(b.Location(), ieTBitmap);
    EXPECT_EQ(b.PixelFormat(), k.Format);
    EXPECT_EQ(b.Origin(), k.Origin);
    ASSERT_EQ(Snapshot(b).size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) ASSERT_TRUE(Same(Snapshot(b)[i], before[i])) << "moved pixel " << i;
    c->SetBrushColor(k.Color);
    c->FillRect({2, 1, 5, 3});
    c->SetPenColor(k.Color);
    c->MoveTo(0, 6);
    c->LineTo(4, 6);
    const std::vector<TRGB> after = Snapshot(b);
    for (int32_t y = 0; y < 7; ++y)
      for (int32_t x = 0; x < 9; ++x) {
        const bool drawn = (x >= 2 && x < 5 && y >= 1 && y < 3) || (y == 6 && x < 4);
        const TRGB& got = after[size_t(y * 9 + x)];
        EXPECT_TRUE(Same(got, drawn ? k.Expected : before[size_t(y * 9 + x)]))
            << "(" << x << ", " << y << ") got " << int(got.r) << "," << int(got.g) << "," << int(got.b);
      }
  }
}

// Writes through the rows between drawings survive the next drawing, and the canvas
// follows the bitmap to a new size.
TEST_F(IEBitmapCanvasTest, CanvasFollowsTheBitmap) {
  TIEBitmap b(6, 4, ie24RGB);
  b.Fill(0);
  PlatformCanvas::TCanvas* c = b.Canvas();
  c->SetBrushColor(0xFFFFFF);
  c->FillRect({0, 0, 1, 1});
  b.SetPixels_ie24RGB(3, 3, MakeRGB(1, 2, 3));  // behind the canvas's back
  c->FillRect({5, 0, 6, 1});
  EXPECT_TRUE(Same(b.GetPixels(3, 3), MakeRGB(1, 2, 3)));
  EXPECT_TRUE(Same(b.GetPixels(0, 0), MakeRGB(255, 255, 255)));
  EXPECT_TRUE(Same(b.GetPixels(5, 0), MakeRGB(255, 255, 255)));
  b.SetWidth(10);
  b.SetHeight(8);
  ASSERT_EQ(b.Width(), 10);
  EXPECT_EQ(b.Canvas(), c);  // the same canvas, over the new size
  c->SetBrushColor(0x0000FF);
  c->FillRect({9, 7, 10, 8});
  EXPECT_TRUE(Same(b.GetPixels(9, 7), MakeRGB(255, 0, 0)));
  EXPECT_TRUE(Same(b.GetPixels(3, 3), MakeRGB(1, 2, 3)));
  EXPECT_TRUE(Same(b.GetPixels(5, 0), MakeRGB(255, 255, 255)));
}

// Changing the origin after the canvas exists keeps canvas coordinates on logical rows;
// VclBitmap moves the image to the platform bitmap unchanged.
TEST_F(IEBitmapCanvasTest, OrientationFollowsTheOrigin) {
  TIEBitmap b(5, 5, ie24RGB);
  Pattern(b);
  const std::vector<TRGB> before = Snapshot(b);
  TBitmap* vcl = b.VclBitmap();
  ASSERT_NE(vcl, nullptr);
  EXPECT_EQ(b.Location(), ieTBitmap);
  EXPECT_EQ(vcl->Width(), 5);
  for (size_t i = 0; i < before.size(); ++i) ASSERT_TRUE(Same(Snapshot(b)[i], before[i]));
  PlatformCanvas::TCanvas* c = b.Canvas();
  c->SetBrushColor(0xFFFFFF);
  c->FillRect({0, 0, 5, 1});  // the top row
  b.SetOrigin(ieboTOPLEFT);
  c->SetBrushColor(0x000000);
  c->FillRect({0, 1, 5, 2});  // the second row, in the new origin
  b.SetOrigin(ieboBOTTOMLEFT);
  c->SetBrushColor(0x00FF00);
  c->FillRect({0, 4, 5, 5});  // the bottom row
  for (int32_t x = 0; x < 5; ++x) {
    EXPECT_TRUE(Same(b.GetPixels(x, 0), MakeRGB(255, 255, 255))) << x;
    EXPECT_TRUE(Same(b.GetPixels(x, 1), MakeRGB(0, 0, 0))) << x;
    EXPECT_TRUE(Same(b.GetPixels(x, 2), before[size_t(2 * 5 + x)])) << x;
    EXPECT_TRUE(Same(b.GetPixels(x, 3), before[size_t(3 * 5 + x)])) << x;
    EXPECT_TRUE(Same(b.GetPixels(x, 4), MakeRGB(0, 255, 0))) << x;
  }
  // Text drawn on a top-left image reads upright: ink near the top of the cell, not flipped
  // to the bottom of the image.
  TIEBitmap t(60, 40, ie24RGB);
  t.SetOrigin(ieboTOPLEFT);
  t.Fill(0xFFFFFF);
  TIEBitmap u(60, 40, ie24RGB);
  u.Fill(0xFFFFFF);
  t.Canvas()->TextOut(2, 2, "Ty");
  u.Canvas()->TextOut(2, 2, "Ty");
  EXPECT_EQ(Snapshot(t).size(), Snapshot(u).size());
  bool ink = false;
  const std::vector<TRGB> st = Snapshot(t), su = Snapshot(u);
  for (size_t i = 0; i < st.size(); ++i) {
    ASSERT_TRUE(Same(st[i], su[i])) << "pixel " << i << " differs between the origins";
    ink |= st[i].r < 128;
    if (i >= size_t(30 * 60)) { EXPECT_TRUE(Same(st[i], MakeRGB(255, 255, 255))) << "ink low in the image at " << i; }
  }
  EXPECT_TRUE(ink);
  EXPECT_TRUE(Same(t.GetPixels(30, 39), MakeRGB(255, 255, 255)));
}

// The library canvas is made once and draws on the bitmap.
TEST_F(IEBitmapCanvasTest, IECanvasDrawsOnTheBitmap) {
  for (bool layer : {false, true}) {
    SCOPED_TRACE(layer);
    if (layer) LoadGDIPlus();
    TIEBitmap b(20, 10, ie24RGB);
    b.SetOrigin(ieboTOPLEFT);
    b.Fill(0);
    TIECanvas* c = b.IECanvas();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(b.IECanvas(), c);
    EXPECT_EQ(c->UsesGDIPlus(), layer);
    c->Pen()->SetStyle(psClear);
    c->Brush()->SetStyle(bsSolid);
    c->Brush()->SetColor(0x0000FF);
    c->FillRect({4, 2, 10, 6});
    EXPECT_TRUE(Same(b.GetPixels(6, 3), MakeRGB(255, 0, 0)));
    EXPECT_TRUE(Same(b.GetPixels(15, 8), MakeRGB(0, 0, 0)));
    EXPECT_TRUE(Same(b.GetPixels(6, 8), MakeRGB(0, 0, 0)));
    if (!layer) {
      for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 20; ++x) {
          const bool in = x >= 4 && x < 10 && y >= 2 && y < 6;
          EXPECT_TRUE(Same(b.GetPixels(x, y), in ? MakeRGB(255, 0, 0) : MakeRGB(0, 0, 0))) << x << "," << y;
        }
    }
    if (layer) UnloadGDIPlus();
  }
}

// Writing CanvasCurrentAlpha makes the image an 8-bit gray platform bitmap and draws with
// that gray; an alpha channel is drawn on the same way.
TEST_F(IEBitmapCanvasTest, CanvasCurrentAlphaDrawsGrayLevels) {
  TIEBitmap b(8, 6, ie24RGB);
  b.Fill(0);
  TIEBitmap* a = b.AlphaChannel();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->CanvasCurrentAlpha(), -1);
  a->SetCanvasCurrentAlpha(0);
  EXPECT_EQ(a->CanvasCurrentAlpha(), 0);
  EXPECT_EQ(a->Location(), ieTBitmap);
  EXPECT_EQ(a->PixelFormat(), ie8g);
  ASSERT_NE(a->VclBitmap(), nullptr);
  EXPECT_EQ(a->VclBitmap()->BitCount(), 8);
  EXPECT_EQ(a->VclBitmap()->ColorTable()[77], 0x4D4D4Du);
  a->Canvas()->FillRect({1, 1, 4, 3});
  a->SetCanvasCurrentAlpha(128);
  a->Canvas()->MoveTo(0, 5);
  a->Canvas()->LineTo(8, 5);
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 8; ++x) {
      const int want = y == 5 ? 128 : (x >= 1 && x < 4 && y >= 1 && y < 3) ? 0 : 255;
      EXPECT_EQ(b.GetAlpha(x, y), want) << x << "," << y;
    }
  // A colour image becomes gray on the first write.
  TIEBitmap g(4, 4, ie24RGB);
  g.Fill(0);
  g.SetPixels_ie24RGB(1, 1, MakeRGB(255, 255, 255));
  g.SetCanvasCurrentAlpha(-1);
  EXPECT_EQ(g.PixelFormat(), ie8g);
  EXPECT_EQ(g.GetPixels_ie8(1, 1), 255);
  EXPECT_EQ(g.GetPixels_ie8(0, 0), 0);
  g.SetCanvasCurrentAlpha(300);  // beyond a gray level: the lightest one
  g.Canvas()->FillRect({2, 2, 3, 3});
  EXPECT_EQ(g.GetPixels_ie8(2, 2), 255);
}

// The region canvas draws in the bitmap's coordinates and writes back when freed.
TEST_F(IEBitmapCanvasTest, RegionCanvasOfTheBitmap) {
  TIEBitmap b(30, 20, ie24RGB);
  b.Fill(0);
  TIECanvas* c = b.CreateROICanvas({5, 4, 14, 9}, false, false);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->ROIBitmap(), &b);
  c->Pen()->SetStyle(psClear);
  c->Brush()->SetColor(0xFFFFFF);
  c->FillRect({0, 0, 30, 20});
  EXPECT_TRUE(Same(b.GetPixels(10, 6), MakeRGB(0, 0, 0)));  // not before the canvas is freed
  delete c;
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 30; ++x) {
      const bool in = x >= 5 && x <= 14 && y >= 4 && y <= 9;
      EXPECT_TRUE(Same(b.GetPixels(x, y), in ? MakeRGB(255, 255, 255) : MakeRGB(0, 0, 0))) << x << "," << y;
    }
}

// A region canvas over a bitmap of any format draws in 24 bits and writes back, converted
// to the bitmap's format, exactly the pixels the drawing changed: the others keep their
// stored values even where 24 bits cannot say them (16-bit gray, duplicate palette
// entries, the fourth byte of 32 bits).
TEST_F(IEBitmapCanvasTest, RegionCanvasOfEveryFormat) {
  struct Case {
    TIEPixelFormat Format;
    TIELocation Location;
    uint32_t Color;   // drawn, $00BBGGRR
    TRGB Expected;    // read back through GetPixels
  };
  const Case cases[] = {
      {ie1g, ieMemory, 0xFFFFFF, MakeRGB(255, 255, 255)},
      {ie8g, ieMemory, 0x0000FF, MakeRGB(IEGray8(MakeRGB(255, 0, 0)), IEGray8(MakeRGB(255, 0, 0)), IEGray8(MakeRGB(255, 0, 0)))},
      {ie8g, ieTBitmap, 0xFFFFFF, MakeRGB(255, 255, 255)},
      {ie8p, ieMemory, 0x00FF00, MakeRGB(0, 255, 0)},  // palette entry 2 below
      {ie16g, ieMemory, 0xFFFFFF, MakeRGB(255, 255, 255)},
      {ie24RGB, ieFile, 0x336699, MakeRGB(0x99, 0x66, 0x33)},
      {ie32f, ieMemory, 0xFFFFFF, MakeRGB(255, 255, 255)},
      {ieCMYK, ieMemory, 0x0000FF, MakeRGB(255, 0, 0)},
      {ie48RGB, ieMemory, 0x336699, MakeRGB(0x99, 0x66, 0x33)},
      {ie32RGB, ieMemory, 0x336699, MakeRGB(0x99, 0x66, 0x33)},
      {ie32RGB, ieTBitmap, 0x336699, MakeRGB(0x99, 0x66, 0x33)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << int(k.Format) << " location " << int(k.Location));
    TIEBitmap b;
    b.SetLocation(k.Location);
    ASSERT_TRUE(b.Allocate(12, 8, k.Format));
    if (k.Format == ie8p) {
      // Entries 0 and 1 are the same black, so black pixels of index 1 tell whether an
      // untouched pixel went through a colour and back.
      b.SetPalette(0, MakeRGB(0, 0, 0));
      b.SetPalette(1, MakeRGB(0, 0, 0));
      b.SetPalette(2, MakeRGB(0, 255, 0));
      for (int32_t i = 3; i < 256; ++i) b.SetPalette(i, MakeRGB(200, 10, 10));
    }
    // Stored values a round trip through 24 bits would alter.
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 12; ++x) switch (k.Format) {
          case ie8p: b.SetPixels_ie8(x, y, 1); break;
          case ie16g: b.SetPixels_ie16g(x, y, 0x1234); break;
          case ie32RGB: b.SetPixels_ie32RGB(x, y, MakeRGBA(1, 2, 3, 77)); break;
          case ie48RGB: b.SetPixels_ie48RGB(x, y, MakeRGB48(0x0102, 0x0304, 0x0506)); break;
          case ie32f: b.SetPixels_ie32f(x, y, 0.1234f); break;
          default: b.SetPixels(x, y, MakeRGB(0, 0, 0)); break;
        }
    std::vector<std::vector<uint8_t>> rows;
    for (int32_t y = 0; y < 8; ++y) {
      const auto* p = b.ScanLine(y);
      rows.emplace_back(p, p + b.Rowlen());
    }
    TIECanvas* c = b.CreateROICanvas({9, 6, 3, 2}, false, false);  // corners reversed
    ASSERT_NE(c, nullptr);
    c->Pen()->SetStyle(psClear);
    c->Brush()->SetColor(k.Color);
    c->FillRect({4, 3, 7, 5});  // columns 4..6, rows 3..4 in the bitmap's coordinates
    c->FillRect({0, 0, 12, 2});  // outside the region: nothing
    delete c;
    for (int32_t y = 0; y < 8; ++y)
      for (int32_t x = 0; x < 12; ++x) {
        const bool drawn = x >= 4 && x <= 6 && y >= 3 && y <= 4;
        if (drawn) {
          EXPECT_TRUE(Same(b.GetPixels(x, y), k.Expected)) << x << "," << y;
          if (k.Format == ie32RGB) { EXPECT_EQ(b.GetPixels_ie32RGB(x, y).a, 77); }
          continue;
        }
        const int32_t bpp = IEBitsPerPixel(k.Format);
        const uint8_t* p = b.ScanLine(y);
        if (bpp >= 8) {
          const size_t n = size_t(bpp / 8);
          EXPECT_EQ(std::memcmp(p + x * n, rows[size_t(y)].data() + x * n, n), 0) << x << "," << y;
        } else {
          EXPECT_EQ(p[x >> 3] & (0x80 >> (x & 7)), rows[size_t(y)][size_t(x >> 3)] & (0x80 >> (x & 7)));
        }
      }
  }
}

// A region canvas refuses what has no region, and a bitmap that lost the rectangle while
// the canvas was open takes nothing back (no write outside its rows).
TEST_F(IEBitmapCanvasTest, RegionCanvasRefusalsAndAShrunkBitmap) {
  TIEBitmap empty;
  EXPECT_EQ(empty.CreateROICanvas({0, 0, 4, 4}, true, false), nullptr);
  TIEBitmap g(10, 10, ie8g);
  EXPECT_EQ(g.CreateROICanvas({20, 20, 30, 30}, true, false), nullptr);
  EXPECT_EQ(g.CreateROICanvas({-5, -5, -1, -1}, true, false), nullptr);
  for (TIEPixelFormat f : {ie8g, ie24RGB}) {
    TIEBitmap b(10, 10, f);
    b.Fill(0);
    TIECanvas* c = b.CreateROICanvas({2, 2, 9, 9}, false, false);
    ASSERT_NE(c, nullptr);
    c->Pen()->SetStyle(psClear);
    c->Brush()->SetColor(0xFFFFFF);
    c->FillRect({0, 0, 10, 10});
    b.SetWidth(5);
    delete c;  // ASan reports a write past the narrower rows
    EXPECT_EQ(b.Width(), 5);
    EXPECT_TRUE(Same(b.GetPixels(3, 3), MakeRGB(0, 0, 0)));
  }
}

// Writing VclBitmap: the image follows the new platform bitmap (size, format, rows), the
// old one is freed only when the bitmap made it, the caller's stays the caller's, and no
// row pointer or canvas is left on freed storage.
TEST_F(IEBitmapCanvasTest, SettingTheVclBitmap) {
  struct Case {
    const char* Name;
    TIEPixelFormat Start;      // the bitmap's own storage first (ienull: an encapsulated one)
    int32_t Bits;              // the new platform bitmap's depth
    TIEPixelFormat Expected;
  };
  const Case cases[] = {
      {"own memory to 24 bits", ie24RGB, 24, ie24RGB},
      {"own platform bitmap to 8 bits", ie8g, 8, ie8p},
      {"encapsulated to 1 bit", ienull, 1, ie1g},
      {"own to 32 bits", ie32RGB, 32, ie32RGB},
      {"4 bits become 24", ie24RGB, 4, ie24RGB},
      {"16 bits become 24", ie8g, 16, ie24RGB},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    auto caller = std::make_unique<TBitmap>();  // the caller's, freed by the caller only
    TIEBitmap b;
    TBitmap first;
    if (k.Start == ienull) {
      ASSERT_TRUE(first.SetBitCount(24) && first.SetSize(20, 9));
      b.EncapsulateTBitmap(&first, true);
    } else {
      ASSERT_TRUE(b.Allocate(20, 9, k.Start));
      if (k.Start != ie24RGB) b.VclBitmap();  // the bitmap's own platform bitmap
    }
    b.AlphaChannel()->Fill(10);
    b.Canvas();  // a canvas made before the change follows it
    ASSERT_TRUE(caller->SetBitCount(k.Bits) && caller->SetSize(7, 5));
    if (k.Bits == 8) {
      caller->ColorTable()[3] = 0x00FF00;
      caller->ColorTable()[255] = 0xFFFFFF;  // so white can be drawn
    }
    if (k.Bits <= 8) std::memset(caller->ScanLine(2), k.Bits == 8 ? 3 : 0xFF, size_t(caller->RowLen()));
    b.SetVclBitmap(caller.get());
    EXPECT_EQ(b.VclBitmap(), caller.get());
    EXPECT_EQ(b.Location(), ieTBitmap);
    EXPECT_EQ(b.Width(), 7);
    EXPECT_EQ(b.Height(), 5);
    EXPECT_EQ(b.PixelFormat(), k.Expected);
    EXPECT_EQ(caller->BitCount(), IEBitsPerPixel(k.Expected) == 8 ? 8 : k.Bits == 4 || k.Bits == 16 ? 24 : k.Bits);
    EXPECT_TRUE(b.EncapsulatedFromTBitmap());
    for (int32_t y = 0; y < 5; ++y) EXPECT_EQ(b.ScanLine(y), caller->ScanLine(y)) << y;
    ASSERT_EQ(b.AlphaChannel()->Width(), 7);
    EXPECT_EQ(b.GetAlpha(6, 4), 255);  // a new size is opaque again
    if (k.Bits == 8) { EXPECT_TRUE(Same(b.GetPixels(1, 2), MakeRGB(0, 255, 0))); }
    // Drawing lands on the caller's rows.
    PlatformCanvas::TCanvas* c = b.Canvas();
    c->SetBrushColor(0xFFFFFF);
    c->FillRect({0, 0, 7, 1});
    EXPECT_TRUE(Same(b.GetPixels(3, 0), MakeRGB(255, 255, 255)));
    // Setting it again or clearing it: the caller's bitmap is not freed (ASan would
    // report its later use).
    b.SetVclBitmap(caller.get());
    b.SetVclBitmap(nullptr);
    EXPECT_EQ(b.VclBitmap(), nullptr);
    EXPECT_TRUE(b.IsEmpty());
    b.Canvas()->FillRect({0, 0, 7, 1});  // nothing to draw on: nothing happens
    EXPECT_EQ(caller->Width(), 7);
    EXPECT_NE(caller->ScanLine(4), nullptr);
  }
}

// A format a platform bitmap cannot hold stays where it is; its canvas draws nothing and
// touches no pixel.
TEST_F(IEBitmapCanvasTest, FormatsWithoutPlatformStorageDrawNothing) {
  TIEBitmap b(4, 3, ie48RGB);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x) b.SetPixels_ie48RGB(x, y, MakeRGB48(uint16_t(x * 1000), uint16_t(y), 9));
  PlatformCanvas::TCanvas* c = b.Canvas();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(b.Location(), ieMemory);
  c->SetBrushColor(0xFFFFFF);
  c->FillRect({0, 0, 4, 3});
  c->MoveTo(0, 0);
  c->LineTo(3, 2);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(b.GetPixels_ie48RGB(x, y), MakeRGB48(uint16_t(x * 1000), uint16_t(y), 9));
  TIEBitmap e;
  e.Canvas()->FillRect({0, 0, 5, 5});  // an empty image: nothing to draw on
  EXPECT_TRUE(e.IsEmpty());
}

}  // namespace ie_bitmap_canvas_test
