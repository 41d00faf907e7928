// Drawing on a window's context beyond the plain canvas: pen modes (copy, not, xor),
// dotted pens, the six hatch brushes and sunken edges, all clipped to the context's
// surface and to Clip.
//
//  - Lines step along their longer axis; step k (from 0 at the start point) lights the
//    pixel whose minor coordinate is the nearest to the exact line, halves rounding up;
//    the end point is left out. A dotted pen lights the even steps only, so a dotted line
//    alternates lit and unlit pixels. Work is bounded by the clip rectangle whatever the
//    coordinates.
//  - Not inverts the colour channels of the pixel, xor exchanges them with the pen colour;
//    both keep the alpha byte, so drawing the same figure twice restores the pixels.
//  - Hatches repeat every 8 pixels from the brush origin: (u, v) = the pixel's offsets
//    from the origin modulo 8; horizontal v = 0, vertical u = 0, forward diagonal u = v,
//    backward diagonal u + v = 7, cross and diagonal cross the unions. Hatch lines take
//    the brush colour; the pixels between them the background colour when the
//    background mode is opaque, else they stay.
//  - A sunken edge: the outer ring shadow on top and left, highlight on bottom and right;
//    the inner ring dark shadow and light, the system colours of SystemColors.h.
#pragma once

#include <cstdint>

#include "platform/Canvas.h"

namespace PlatformUI {

enum TPenMode : uint8_t { pmCopy, pmNot, pmXor };
enum TPenStyle : uint8_t { psSolid, psDot };
enum TBrushStyle : uint8_t {
  bsSolid,
  bsClear,
  bsHorizontal,
  bsVertical,
  bsFDiagonal,
  bsBDiagonal,
  bsCross,
  bsDiagCross,
};

class TWindowCanvas {
 public:
  // Draws on the surface selected into DC (nothing when it has none).
  explicit TWindowCanvas(PlatformCanvas::HDC DC);

  // Defaults to the whole surface; kept inside it.
  void SetClip(const PlatformCanvas::TClip& Clip);
  const PlatformCanvas::TClip& Clip() const { return FClip; }

  // Colours as $00BBGGRR.
  uint32_t PenColor = 0;
  TPenMode PenMode = pmCopy;
  TPenStyle PenStyle = psSolid;
  uint32_t BrushColor = 0xFFFFFF;
  TBrushStyle BrushStyle = bsSolid;
  int32_t BrushOriginX = 0, BrushOriginY = 0;
  uint32_t BkColor = 0xFFFFFF;
  bool BkOpaque = true;

  void MoveTo(int32_t X, int32_t Y);
  void LineTo(int32_t X, int32_t Y);
  // The outline of R (right and bottom exclusive) with the pen, each pixel once.
  void FrameRect(const PlatformCanvas::TClip& R);
  // Fills R with the brush (bsClear draws nothing).
  void FillRect(const PlatformCanvas::TClip& R);
  void DrawSunkenEdge(const PlatformCanvas::TClip& R);
  // $00BBGGRR of a pixel; 0xFFFFFFFF outside the surface.
  uint32_t Pixel(int32_t X, int32_t Y) const;

 private:
  void Plot(int64_t X, int64_t Y);
  void Line(int64_t X0, int64_t Y0, int64_t X1, int64_t Y1, bool Dotted);
  PlatformCanvas::TSurface FSurface;
  PlatformCanvas::TClip FClip;
  int32_t FPenX = 0, FPenY = 0;
};

}  // namespace PlatformUI
