/*
 * Rasterises lines, frames, hatched fills and sunken edges straight into the 32-bit pixels of the
 * surface selected in a device context. Outlines go through Line, which picks the pixels, and
 * Plot, which applies the clip and the pen mode; FillRect writes its rows itself after cutting the
 * rectangle to the clip. The public pen and brush fields are read at the moment of drawing, so
 * they must be set first. Both paths index the pixels without further checks and rely on FClip
 * lying inside the surface.
 */
#include "platform/WindowCanvas.h"

#include <algorithm>

#include "platform/SystemColors.h"

namespace PlatformUI {
namespace {

// $00BBGGRR to the surface's 0x00RRGGBB.
uint32_t ToPixel(uint32_t C) { return ((C & 0xFF) << 16) | (C & 0xFF00) | ((C >> 16) & 0xFF); }

// Rounds towards minus infinity, where plain division rounds towards zero: -1 / 4 gives 0 with
// remainder -1, so q drops to -1. Line needs this when the minor coordinate falls, and 128 bits
// because twice the product of two coordinate differences can exceed 64.
int64_t FloorDiv(__int128 A, __int128 B) {
  __int128 q = A / B;
  if ((A % B != 0) && ((A < 0) != (B < 0))) --q;
  return int64_t(q);
}

// The remainder keeps the sign of V, so -3 gives -3 and then 5; hatches thus run on unbroken left
// of and above the brush origin.
int32_t Mod8(int64_t V) { return int32_t(((V % 8) + 8) % 8); }

}  // namespace

TWindowCanvas::TWindowCanvas(PlatformCanvas::HDC DC) {
  PlatformCanvas::GetSurface(DC, FSurface);
  if (!FSurface.Bits) FSurface = PlatformCanvas::TSurface{};
  FClip = PlatformCanvas::TClip{0, 0, FSurface.Width, FSurface.Height};
}

void TWindowCanvas::SetClip(const PlatformCanvas::TClip& Clip) {
  FClip = PlatformCanvas::TClip{std::max(0, Clip.Left), std::max(0, Clip.Top), std::min(FSurface.Width, Clip.Right),
                                std::min(FSurface.Height, Clip.Bottom)};
  // A clip beyond the surface comes out crossed: 50 to 60 on a width of 40 becomes 50 to 40, then
  // the empty 50 to 50.
  if (FClip.Right < FClip.Left) FClip.Right = FClip.Left;
  if (FClip.Bottom < FClip.Top) FClip.Bottom = FClip.Top;
}

void TWindowCanvas::Plot(int64_t X, int64_t Y) {
  if (X < FClip.Left || Y < FClip.Top || X >= FClip.Right || Y >= FClip.Bottom) return;
  uint32_t& px = FSurface.Bits[size_t(Y) * size_t(FSurface.Width) + size_t(X)];
  switch (PenMode) {
    case pmCopy:
      // Copy keeps the pixel's top byte too, like the other two modes.
      px = (px & 0xFF000000u) | ToPixel(PenColor);
      break;
    case pmNot:
      px ^= 0x00FFFFFFu;
      break;
    case pmXor:
      px ^= ToPixel(PenColor) & 0x00FFFFFFu;
      break;
  }
}

void TWindowCanvas::MoveTo(int32_t X, int32_t Y) {
  FPenX = X;
  FPenY = Y;
}

void TWindowCanvas::LineTo(int32_t X, int32_t Y) {
  // The end point stays unlit but becomes the next start, so joined segments light each joint
  // once. Dots start afresh with every segment.
  Line(FPenX, FPenY, X, Y, PenStyle == psDot);
  FPenX = X;
  FPenY = Y;
}

void TWindowCanvas::Line(int64_t X0, int64_t Y0, int64_t X1, int64_t Y1, bool Dotted) {
  if (!FSurface.Bits || FClip.Right <= FClip.Left || FClip.Bottom <= FClip.Top) return;
  const int64_t dx = X1 - X0, dy = Y1 - Y0;
  const bool xMajor = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
  const int64_t dMajor = xMajor ? dx : dy, dMinor = xMajor ? dy : dx;
  const int64_t steps = dMajor < 0 ? -dMajor : dMajor;  // the end point is left out
  if (steps == 0) return;
  const int64_t sMajor = dMajor < 0 ? -1 : 1;
  const int64_t m0 = xMajor ? X0 : Y0, n0 = xMajor ? Y0 : X0;
  // Only the steps whose major coordinate lies inside the clip: bounded work.
  const int64_t lo = xMajor ? FClip.Left : FClip.Top, hi = (xMajor ? FClip.Right : FClip.Bottom) - 1;
  int64_t kFirst, kLast;
  if (sMajor > 0) {
    // Turns the clip into step numbers: from x = -100 to 50 with a clip of 0 to 20, only steps 100
    // to 119 run.
    kFirst = std::max<int64_t>(0, lo - m0);
    kLast = std::min<int64_t>(steps - 1, hi - m0);
  } else {
    kFirst = std::max<int64_t>(0, m0 - hi);
    kLast = std::min<int64_t>(steps - 1, m0 - lo);
  }
  // For (0, 0) to (4, 2) the minor coordinates are 0, 1, 1, 2. As k counts from the true start,
  // dots do not shift with the clip.
  for (int64_t k = kFirst; k <= kLast; ++k) {
    if (Dotted && (k & 1)) continue;
    // The nearest minor coordinate, halves up: floor((2 k dMinor + steps) / (2 steps)).
    const int64_t n = n0 + FloorDiv(__int128(2) * k * dMinor + steps, __int128(2) * steps);
    const int64_t m = m0 + sMajor * k;
    if (xMajor)
      Plot(m, n);
    else
      Plot(n, m);
  }
}

void TWindowCanvas::FrameRect(const PlatformCanvas::TClip& R) {
  if (R.Right <= R.Left || R.Bottom <= R.Top) return;
  const int64_t l = R.Left, t = R.Top, r = int64_t(R.Right) - 1, b = int64_t(R.Bottom) - 1;
  const bool dotted = PenStyle == psDot;
  // Each side left open at its end, so every corner is lit once (xor-safe).
  if (r == l || b == t) {
    // A single row or column would be walked there and back, and xor would undo it. One line is
    // drawn instead, extended by one because its end is left out.
    Line(l, t, r + (b == t ? 1 : 0), b + (b == t ? 0 : 1), dotted);
    return;
  }
  Line(l, t, r, t, dotted);
  Line(r, t, r, b, dotted);
  Line(r, b, l, b, dotted);
  Line(l, b, l, t, dotted);
}

void TWindowCanvas::FillRect(const PlatformCanvas::TClip& R) {
  if (!FSurface.Bits || BrushStyle == bsClear) return;
  const int32_t l = std::max(R.Left, FClip.Left), t = std::max(R.Top, FClip.Top);
  const int32_t r = std::min(R.Right, FClip.Right), b = std::min(R.Bottom, FClip.Bottom);
  const uint32_t fg = ToPixel(BrushColor), bg = ToPixel(BkColor);
  for (int32_t y = t; y < b; ++y) {
    uint32_t* row = FSurface.Bits + size_t(y) * size_t(FSurface.Width);
    const int32_t v = Mod8(int64_t(y) - BrushOriginY);
    for (int32_t x = l; x < r; ++x) {
      const int32_t u = Mod8(int64_t(x) - BrushOriginX);
      // Stays true for bsSolid, so every pixel takes the brush colour.
      bool line = true;
      switch (BrushStyle) {
        case bsHorizontal: line = v == 0; break;
        case bsVertical: line = u == 0; break;
        case bsFDiagonal: line = u == v; break;
        case bsBDiagonal: line = u + v == 7; break;
        case bsCross: line = u == 0 || v == 0; break;
        case bsDiagCross: line = u == v || u + v == 7; break;
        default: break;
      }
      if (line)
        row[x] = (row[x] & 0xFF000000u) | fg;
      else if (BkOpaque)
        row[x] = (row[x] & 0xFF000000u) | bg;
    }
  }
}

void TWindowCanvas::DrawSunkenEdge(const PlatformCanvas::TClip& R) {
  // Line and Plot read the pen from the fields, so the caller's pen is saved here and put back at
  // the end.
  const TPenMode mode = PenMode;
  const TPenStyle style = PenStyle;
  const uint32_t color = PenColor;
  PenMode = pmCopy;
  PenStyle = psSolid;
  auto ring = [&](int64_t Inset, uint32_t TopLeft, uint32_t BottomRight) {
    const int64_t l = R.Left + Inset, t = R.Top + Inset, r = int64_t(R.Right) - 1 - Inset, b = int64_t(R.Bottom) - 1 - Inset;
    // A rectangle 2 pixels wide has no room for the inner ring: l is 1 and r is 0.
    if (r < l || b < t) return;
    PenColor = uint32_t(Platform::SystemColor(TopLeft));
    Line(l, t, r, t, false);  // top, without the top-right corner
    Line(l, t, l, b, false);  // left, without the bottom-left corner
    PenColor = uint32_t(Platform::SystemColor(BottomRight));
    // Running to r + 1 gives the bottom side both lower corners; the right side then adds the
    // top-right one.
    Line(l, b, r + 1, b, false);  // bottom
    Line(r, t, r, b, false);      // right
  };
  ring(0, 16, 20);  // shadow / highlight
  ring(1, 21, 22);  // dark shadow / light
  PenMode = mode;
  PenStyle = style;
  PenColor = color;
}

// Bounded by the surface and not by the clip. Real pixels return a top byte of 0, so they never
// equal the outside value.
uint32_t TWindowCanvas::Pixel(int32_t X, int32_t Y) const {
  if (!FSurface.Bits || X < 0 || Y < 0 || X >= FSurface.Width || Y >= FSurface.Height) return 0xFFFFFFFFu;
  const uint32_t p = FSurface.Bits[size_t(Y) * size_t(FSurface.Width) + size_t(X)];
  return ((p >> 16) & 0xFF) | (p & 0xFF00) | ((p & 0xFF) << 16);
}

}  // namespace PlatformUI
