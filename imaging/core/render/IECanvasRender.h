// Drawing of the image library onto the platform's canvases: the printing path of
// TIEBitmap::RenderToCanvas (declared with the bitmap) and the routines it draws through,
// packed DIBs stretched onto a canvas, the hint boxes of the viewers and the DrawDib
// entry points, which this platform lacks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/IEBaseTypes.h"
#include "platform/ColorValue.h"
#include "platform/Fonts.h"
#include "platform/PlatformBitmap.h"

namespace PlatformCanvas {
class TCanvas;
}
class TIEBitmap;

// An owned packed DIB, as the DIB export makes it (IEDibExport.h).
using TIEDib = std::vector<uint8_t>;

// The rows of one strip of RenderToCanvas: at most the quarter of MinFileSize and at most
// 40 MiB of 24-bit rows of DstWidth pixels at BitAlignment, at least one row and at most
// DstHeight (sizes below 1 count as 1).
int32_t RenderToCanvasStripHeight(int32_t DstWidth, int32_t DstHeight, int64_t MinFileSize, int32_t BitAlignment);
// Entry i = Round(255 x (i / 255)^(1 / Gamma)), clamped (the table of ApplyGammaToDIB).
// Gamma must be above 0.
void IEGammaTable(double Gamma, uint8_t (&Table)[256]);

// Stretches the rectangle (XSrc, YSrc, SrcWidth, SrcHeight) of the DIB, from its top-left
// pixel, onto (XDest, YDest, DestWidth, DestHeight) of the canvas, colour on colour. A DIB
// whose header does not describe the bytes it holds draws nothing.
void _DIBDrawTo(PlatformCanvas::TCanvas* Canvas, const TIEDib& DIB, int32_t XSrc, int32_t YSrc, int32_t SrcWidth,
                int32_t SrcHeight, int32_t XDest, int32_t YDest, int32_t DestWidth, int32_t DestHeight);
// The rectangle (SrcX, SrcY, Width, Height) of Bitmap as a 200-dpi DIB drawn 1:1 at
// (DstX, DstY), each step written to the print log.
void PrintPict(PlatformCanvas::TCanvas* Canvas, int32_t DstX, int32_t DstY, TIEBitmap* Bitmap, int32_t SrcX,
               int32_t SrcY, int32_t Width, int32_t Height);

// A text hint at (X, Y): the box (Text's size + 12 each way) is moved inside the client
// area (X, Y returned), the canvas area under it kept in Saved (24 bits) for the caller to
// put back, then the box filled with BrushColor, framed (left and top edges FrameColor2,
// right and bottom FrameColor1) and Text written in Font and FontColor. The canvas keeps
// the brush and font.
void DrawHintBox(PlatformCanvas::TCanvas* Canvas, int32_t& X, int32_t& Y, TColor FrameColor1, TColor FrameColor2,
                 int32_t ClientHeight, int32_t ClientWidth, std::unique_ptr<Platform::TPlatformBitmap>& Saved,
                 TColor BrushColor, PlatformFonts::HFONT Font, TColor FontColor, const std::string& Text);

// Video for Windows DrawDib: there is none here; every call fails (no handle, False).
uintptr_t IEDrawDibOpen();
bool IEDrawDibClose(uintptr_t hdd);
uint32_t IEDrawDibRealize(uintptr_t hdd, uintptr_t hdc, bool fBackground);
bool IEDrawDibDraw(uintptr_t hdd, uintptr_t hdc, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                   const void* lpbi, const void* lpBits, int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc,
                   uint32_t wFlags);
