// The window canvas: pen modes undo themselves, dotted lines alternate, hatches follow the
// brush origin, lines at the far ends of the coordinate range stay bounded; a window's
// context writes into its client area only.
#include <gtest/gtest.h>

#include <vector>

#include "platform/Canvas.h"
#include "platform/Windows.h"
#include "platform/WindowCanvas.h"

namespace window_canvas_test {

using namespace PlatformUI;
using PlatformCanvas::TClip;

namespace {

// Px gets its full size before its data pointer goes into the surface, so it must not be resized
// while DC is in use. The destructor deletes DC before the member Px frees the pixels.
struct TScratch {
  std::vector<uint32_t> Px;
  PlatformCanvas::HDC DC;
  TScratch(int32_t W, int32_t H) : Px(size_t(W) * H) {
    for (size_t i = 0; i < Px.size(); ++i) Px[i] = uint32_t(i * 2654435761u) | 0xFF000000u;  // varied, alpha set
    DC = PlatformCanvas::CreateMemoryDC();
    PlatformCanvas::SelectSurface(DC, PlatformCanvas::TSurface{Px.data(), W, H});
  }
  ~TScratch() { PlatformCanvas::DeleteDC(DC); }
};

// The last two figures span the whole int32_t range: INT32_MAX - INT32_MIN is 4294967295, which no
// int32_t difference can hold.
TEST(WindowCanvas, NotAndXorTwiceRestoreThePixels) {
  struct TFigure {
    int32_t X0, Y0, X1, Y1;
  } figures[] = {{0, 0, 63, 47}, {5, 40, 60, 2}, {-100, 10, 200, 30}, {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
                 {INT32_MAX, 0, INT32_MIN, 40}};
  for (TPenMode mode : {pmNot, pmXor})
    for (TPenStyle style : {psSolid, psDot})
      for (const TFigure& f : figures) {
        TScratch s(64, 48);
        const std::vector<uint32_t> before = s.Px;
        TWindowCanvas c(s.DC);
        c.PenMode = mode;
        c.PenStyle = style;
        c.PenColor = 0x123456;
        c.MoveTo(f.X0, f.Y0);
        c.LineTo(f.X1, f.Y1);
        c.FrameRect(TClip{3, 3, 40, 30});
        // Guards the final comparison, which would also hold if nothing had been drawn at all.
        EXPECT_NE(s.Px, before);
        // The second pass repeats the same start points, so that dots fall on the same pixels.
        // Where line and frame cross, a pixel is toggled by both in each pass and still comes
        // back.
        c.MoveTo(f.X0, f.Y0);
        c.LineTo(f.X1, f.Y1);
        c.FrameRect(TClip{3, 3, 40, 30});
        EXPECT_EQ(s.Px, before) << int(mode) << " " << f.X0 << "," << f.Y0;
      }
}

TEST(WindowCanvas, LinesAlternateWhenDottedAndLeaveTheEndPoint) {
  TScratch s(32, 32);
  // Zeroed pixels replace the varied pattern, so expected values below carry alpha 0.
  std::fill(s.Px.begin(), s.Px.end(), 0u);
  TWindowCanvas c(s.DC);
  c.PenStyle = psDot;
  c.PenColor = 0x0000FF;  // red
  c.MoveTo(2, 5);
  c.LineTo(12, 5);
  // Pixels 2, 4, 6, 8 and 10 are lit. 12 has the right parity too, so only the end point rule
  // keeps it dark. Pen red sits in the low byte, pixel red in bits 16 to 23.
  for (int32_t x = 2; x <= 12; ++x) EXPECT_EQ(s.Px[5 * 32 + x], (x - 2) % 2 == 0 && x < 12 ? 0x00FF0000u : 0u) << x;
  c.PenStyle = psSolid;
  c.MoveTo(0, 0);
  c.LineTo(4, 2);  // nearest minor coordinate, halves up: (0,0) (1,1) (2,1) (3,2)
  EXPECT_EQ(s.Px[0], 0x00FF0000u);
  EXPECT_EQ(s.Px[32 + 1], 0x00FF0000u);
  EXPECT_EQ(s.Px[32 + 2], 0x00FF0000u);
  EXPECT_EQ(s.Px[64 + 3], 0x00FF0000u);
  EXPECT_EQ(s.Px[64 + 4], 0u);
}

TEST(WindowCanvas, HatchesFollowTheBrushOriginAndTheClip) {
  TScratch s(40, 40);
  TWindowCanvas c(s.DC);
  c.BrushStyle = bsCross;
  c.BrushColor = 0x000000;
  c.BkColor = 0xFFFFFF;
  c.BrushOriginX = -5;  // any origin, also negative
  c.BrushOriginY = 3;
  c.SetClip(TClip{0, 0, 30, 40});
  c.FillRect(TClip{-1000, -1000, 1000, 1000});
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 40; ++x) {
      const uint32_t p = s.Px[size_t(y) * 40 + x];
      if (x >= 30) continue;  // clipped, checked below
      // Vertical lines fall at x = 3, 11, 19 and 27, horizontal ones at y = 3, 11, 19, 27 and 35.
      // For y = 0 the remainder -3 is folded to 5.
      const bool line = (x + 5) % 8 == 0 || ((y - 3) % 8 + 8) % 8 == 0;
      EXPECT_EQ(p & 0xFFFFFF, line ? 0u : 0xFFFFFFu) << x << "," << y;
      EXPECT_EQ(p >> 24, 0xFFu);  // alpha kept
    }
  // The starting pattern depends only on the size, so a second scratch of 40 x 40 shows what the
  // clipped columns held before.
  TScratch fresh(40, 40);
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 30; x < 40; ++x) EXPECT_EQ(s.Px[size_t(y) * 40 + x], fresh.Px[size_t(y) * 40 + x]);
  // Transparent background: only the hatch lines change.
  TScratch t(16, 16);
  const std::vector<uint32_t> before = t.Px;
  TWindowCanvas tc(t.DC);
  tc.BrushStyle = bsHorizontal;
  tc.BkOpaque = false;
  tc.FillRect(TClip{0, 0, 16, 16});
  // Column 7 stands for its row: rows 0 and 8 must differ from before, the others must match.
  for (int32_t y = 0; y < 16; ++y)
    EXPECT_EQ(t.Px[size_t(y) * 16 + 7] == before[size_t(y) * 16 + 7], y % 8 != 0) << y;
}

TEST(WindowCanvas, SunkenEdgeRings) {
  TScratch s(20, 20);
  TWindowCanvas c(s.DC);
  c.DrawSunkenEdge(TClip{0, 0, 20, 20});
  const uint32_t shadow = 0x00A0A0A0u, highlight = 0x00FFFFFFu;
  // Samples sit 5 pixels along each side, away from the corners where the sides meet. The mask
  // drops alpha from the comparison.
  EXPECT_EQ(s.Px[5] & 0xFFFFFF, shadow & 0xFFFFFF);               // top
  EXPECT_EQ(s.Px[5 * 20] & 0xFFFFFF, shadow & 0xFFFFFF);          // left
  EXPECT_EQ(s.Px[19 * 20 + 5] & 0xFFFFFF, highlight & 0xFFFFFF);  // bottom
  EXPECT_EQ(s.Px[5 * 20 + 19] & 0xFFFFFF, highlight & 0xFFFFFF);  // right
  EXPECT_EQ(s.Px[1 * 20 + 5] & 0xFFFFFF, 0x696969u);              // inner top: dark shadow
  EXPECT_EQ(s.Px[18 * 20 + 5] & 0xFFFFFF, 0xE3E3E3u);             // inner bottom: light
}

TEST(WindowCanvas, WindowContextWritesTheClientAreaOnly) {
  TWindowParams p;
  p.Style = WS_VISIBLE | WS_BORDER;
  p.ExStyle = WS_EX_CLIENTEDGE;
  p.Width = 30;
  p.Height = 20;
  const HWND h = CreateWindow(p, nullptr);
  ProcessMessages();
  PlatformCanvas::TSurface ws;
  ASSERT_TRUE(GetWindowSurface(h, ws));
  // A copy of all 30 x 20 pixels, since the drawing below changes the surface itself.
  const std::vector<uint32_t> before(ws.Bits, ws.Bits + 600);
  const PlatformCanvas::HDC dc = GetDC(h);
  PlatformCanvas::FillRect(dc, TClip{-100, -100, 100, 100}, 0x00FF00);
  ASSERT_TRUE(ReleaseDC(h, dc));
  ASSERT_TRUE(GetWindowSurface(h, ws));
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 30; ++x) {
      // The border takes 1 pixel and the client edge 2 on each side, leaving columns 3 to 26 and
      // rows 3 to 16.
      const bool client = x >= 3 && y >= 3 && x < 27 && y < 17;
      const uint32_t px = ws.Bits[y * 30 + x];
      EXPECT_EQ(client ? px == 0x0000FF00u : px == before[size_t(y) * 30 + x], true) << x << "," << y;
    }
  EXPECT_FALSE(ReleaseDC(h, dc));  // once only
  DestroyWindow(h);
  EXPECT_EQ(GetDC(h), PlatformCanvas::HDC::None);
}

}  // namespace

}  // namespace window_canvas_test
