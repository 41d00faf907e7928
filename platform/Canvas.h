// The off-screen canvas: memory device contexts over 32-bit top-down pixel surfaces, the
// block and stretch copies between them, text output through the fonts of Fonts.h, and a
// small canvas object over a context.
//
// A context never owns pixels: its surface belongs to whoever selected it (a bitmap's
// section) and must stay valid until it is replaced or the context is deleted. Handles are
// small numbers looked up in a process-wide table, so a deleted or made-up handle is
// refused (False, nothing drawn) instead of being followed. Every copy clips against both
// surfaces, so no routine touches a pixel outside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

#include "platform/Fonts.h"

namespace PlatformCanvas {

using PlatformFonts::HFONT;
using PlatformFonts::TClip;
using PlatformFonts::TSurface;

// The handle of a device context; HDC::None is no context.
enum class HDC : uint32_t { None = 0 };

// A new memory context without a surface (copies from or onto it do nothing) and with the
// stock font selected; HDC::None when no handle is left.
HDC CreateMemoryDC();
// False for an unknown handle.
bool DeleteDC(HDC DC);
// Makes Surface the context's pixels; an empty surface (no bits or no extent) deselects.
bool SelectSurface(HDC DC, const TSurface& Surface);
// The context's surface; False (and an empty surface) for an unknown handle.
bool GetSurface(HDC DC, TSurface& Surface);

// Selects Font and returns the font selected before (0 for an unknown handle).
HFONT SelectFont(HDC DC, HFONT Font);
HFONT GetCurrentFont(HDC DC);
// Text colour as $00BBGGRR; returns the previous one.
uint32_t SetTextColor(HDC DC, uint32_t ColorRGB);
uint32_t GetTextColor(HDC DC);
enum : int32_t { TRANSPARENT = 1, OPAQUE = 2 };
// Text background: OPAQUE fills the text cell with the background colour first.
int32_t SetBkMode(HDC DC, int32_t Mode);
uint32_t SetBkColor(HDC DC, uint32_t ColorRGB);

// Copies W x H pixels from (XSrc, YSrc) of Src to (X, Y) of Dst; the parts outside either
// surface are left out. Src may be Dst (overlapping areas copy as if through a buffer).
bool BitBlt(HDC Dst, int32_t X, int32_t Y, int32_t W, int32_t H, HDC Src, int32_t XSrc, int32_t YSrc);
// Copies the rectangle (XSrc, YSrc, WSrc, HSrc) of Src onto (X, Y, W, H) of Dst, each
// destination pixel taking the source pixel under its centre (colour on colour: no
// blending). Extents must be positive; otherwise nothing is drawn.
bool StretchBlt(HDC Dst, int32_t X, int32_t Y, int32_t W, int32_t H, HDC Src, int32_t XSrc, int32_t YSrc,
                int32_t WSrc, int32_t HSrc);
// Copies a whole pixel surface of the caller to (X, Y) of Dst.
bool SetDIBitsToDevice(HDC Dst, int32_t X, int32_t Y, const TSurface& Src);
// Fills Rect (clipped to the surface) with ColorRGB, alpha 0 as the platform leaves it.
bool FillRect(HDC DC, const TClip& Rect, uint32_t ColorRGB);

// The pen of a context: solid, drawn over the pixels (copy mode), Width pixels wide
// (below 1 counts as 1). Colour as $00BBGGRR.
bool SetPen(HDC DC, uint32_t ColorRGB, int32_t Width);
// Moves the pen's position without drawing.
bool MoveToEx(HDC DC, int32_t X, int32_t Y);
// A line from the pen's position to (X, Y), which becomes the position. The end point
// itself is left out, so joined lines meet without drawing a pixel twice. A one-pixel pen
// steps pixel by pixel (Bresenham); a wider one covers the pixels whose centres lie
// within the line swept by a Width x Width square. Only pixels inside the surface are
// touched, and the work is bounded by the surface, whatever the coordinates.
bool LineTo(HDC DC, int32_t X, int32_t Y);
bool GetPenPos(HDC DC, int32_t& X, int32_t& Y);

// The viewport origin: where logical (0, 0) lies on the surface. Lines, fills and text
// are drawn moved by it; block copies are not. Set returns the previous origin in
// OldX/OldY when given.
bool SetViewportOrgEx(HDC DC, int32_t X, int32_t Y, int32_t* OldX = nullptr, int32_t* OldY = nullptr);
bool OffsetViewportOrgEx(HDC DC, int32_t DX, int32_t DY);
bool GetViewportOrgEx(HDC DC, int32_t& X, int32_t& Y);

// A halftone stretch: the rectangle (XSrc, YSrc, WSrc, HSrc) of Src onto (X, Y, W, H) of
// Dst, each destination pixel the rounded mean of the source pixels of its footprint
// (source columns floor(i * WSrc / W) .. ceil((i + 1) * WSrc / W) - 1, rows alike; at
// least one). Extents must be positive and the source rectangle inside Src; otherwise
// nothing is drawn. Alpha bytes become 0.
bool HalftoneStretchBlt(HDC Dst, int32_t X, int32_t Y, int32_t W, int32_t H, HDC Src, int32_t XSrc, int32_t YSrc,
                        int32_t WSrc, int32_t HSrc);

// A device-independent picture in the caller's memory: Width x Height pixels of BitCount
// 1, 4, 8, 24 or 32 bits (blue, green, red[, unused]), rows padded to 4 bytes, bottom-up
// for a positive Height and top-down for a negative one; Colors holds ColorCount entries
// ($00RRGGBB, as a colour table stores them) for 1 to 8 bits. BitsSize bytes are readable
// at Bits.
struct TDIBSource {
  const uint8_t* Bits = nullptr;
  size_t BitsSize = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t BitCount = 0;
  const uint32_t* Colors = nullptr;
  int32_t ColorCount = 0;
};
// Copies the rectangle (XSrc, YSrc, WSrc, HSrc) of the picture (from its top-left corner)
// onto (X, Y, W, H) of Dst, colour on colour: each destination pixel takes the picture's
// pixel under its centre, with alpha 0. Pixels outside the picture, colour indexes beyond
// the table and rows beyond BitsSize draw nothing. False for an unknown handle or a
// picture whose depth is not one of the above.
bool StretchDIBits(HDC Dst, int32_t X, int32_t Y, int32_t W, int32_t H, int32_t XSrc, int32_t YSrc, int32_t WSrc,
                   int32_t HSrc, const TDIBSource& Src);
// Fills Rect with a linear blend from Color1 to Color2 ($00BBGGRR): across the columns
// (Left has Color1, Right - 1 reaches Color2), or down the rows when Vertical. Each channel
// is interpolated in 16 bits and its high byte kept, alpha 0.
bool GradientFill(HDC DC, const TClip& Rect, uint32_t Color1, uint32_t Color2, bool Vertical);

// One line of text with the selected font and text colour, its cell's top-left corner at
// (X, Y), clipped to Clip when given.
bool ExtTextOut(HDC DC, int32_t X, int32_t Y, const TClip* Clip, std::u32string_view Text);
// Formatted text (flags of PlatformFonts::DrawTextFormatted) inside Rect; returns the
// text's height, 0 for an unknown handle.
int32_t DrawText(HDC DC, TClip& Rect, std::u32string_view Text, uint32_t Flags);
// Width and height of one line in the selected font.
bool GetTextExtent(HDC DC, std::u32string_view Text, int32_t& Width, int32_t& Height);

// A canvas over a device context: the handle, a brush colour for fills, a font and its
// colour for text, a re-entrant lock for callers that share it, and the change events
// that every drawing operation fires (OnChanging before, OnChange after).
class TCanvas {
 public:
  using TEvent = std::function<void(TCanvas* Sender)>;

  TCanvas() = default;
  explicit TCanvas(HDC Handle) : FHandle(Handle) {}
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  HDC Handle() const { return FHandle; }
  void SetHandle(HDC Value) { FHandle = Value; }
  bool HandleAllocated() const { return FHandle != HDC::None; }

  uint32_t BrushColor() const { return FBrushColor; }
  void SetBrushColor(uint32_t ColorRGB) { FBrushColor = ColorRGB; }
  // The font used for text (0: the context's own).
  HFONT Font() const { return FFont; }
  void SetFont(HFONT Value) { FFont = Value; }
  uint32_t FontColor() const { return FFontColor; }
  void SetFontColor(uint32_t ColorRGB) { FFontColor = ColorRGB; }

  void FillRect(const TClip& Rect);
  // The pen for lines: colour ($00BBGGRR) and width in pixels.
  uint32_t PenColor() const { return FPenColor; }
  void SetPenColor(uint32_t ColorRGB) { FPenColor = ColorRGB; }
  int32_t PenWidth() const { return FPenWidth; }
  void SetPenWidth(int32_t Value) { FPenWidth = Value < 1 ? 1 : Value; }
  // Pen style (0 solid, 1 dash, 2 dot, 3 dash-dot, 4 dash-dot-dot, 5 clear, 6 inside
  // frame, ...), pen mode and brush style (0 solid, 1 clear, 2..7 hatches) for the shape
  // drawing of the library's canvases; the canvas itself only stores them.
  int32_t PenStyle() const { return FPenStyle; }
  void SetPenStyle(int32_t Value) { FPenStyle = Value; }
  int32_t PenMode() const { return FPenMode; }
  void SetPenMode(int32_t Value) { FPenMode = Value; }
  int32_t BrushStyle() const { return FBrushStyle; }
  void SetBrushStyle(int32_t Value) { FBrushStyle = Value; }
  // The pen position of the context.
  void PenPos(int32_t& X, int32_t& Y) const { GetPenPos(FHandle, X, Y); }
  void MoveTo(int32_t X, int32_t Y);
  // A line with the canvas's pen from the pen position to (X, Y), the end point left out.
  void LineTo(int32_t X, int32_t Y);
  // UTF-8 text with its cell's top-left corner at (X, Y), transparent background.
  void TextOut(int32_t X, int32_t Y, std::string_view Text);
  // Width and height of UTF-8 text.
  void TextExtent(std::string_view Text, int32_t& Width, int32_t& Height);
  // Stretches Source's rectangle Src onto Dest of this canvas (a plain copy).
  void CopyRect(const TClip& Dest, TCanvas& Source, const TClip& Src);

  void Lock() {
    FLock.lock();
    ++FLockCount;
  }
  void Unlock() {
    --FLockCount;
    FLock.unlock();
  }
  bool TryLock() {
    if (!FLock.try_lock()) return false;
    ++FLockCount;
    return true;
  }
  int32_t LockCount() const { return FLockCount; }

  TEvent OnChanging;
  TEvent OnChange;

 private:
  void Changing() {
    if (OnChanging) OnChanging(this);
  }
  void Changed() {
    if (OnChange) OnChange(this);
  }
  // Selects the canvas's font and colour into the context for one text operation.
  HFONT PrepareText();

  HDC FHandle = HDC::None;
  uint32_t FBrushColor = 0x00FFFFFF;
  uint32_t FPenColor = 0;
  int32_t FPenWidth = 1;
  int32_t FPenStyle = 0, FPenMode = 0, FBrushStyle = 0;
  HFONT FFont = 0;
  uint32_t FFontColor = 0;
  std::recursive_mutex FLock;
  int32_t FLockCount = 0;
};

}  // namespace PlatformCanvas
