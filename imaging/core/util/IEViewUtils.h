// The small view and user-interface routines of the bitmap core: the clipboard's format
// list, logical-font conversions of old object files, grey colour tables of platform
// bitmaps, and the shadows and dimming a view draws around the image it shows.
#pragma once

#include <cstdint>

#include "imaging/core/IEBaseTypes.h"
#include "platform/FontStyles.h"

class TStringList;
class TIEBitmap;
namespace Platform {
class TPlatformBitmap;
}
namespace PlatformCanvas {
class TCanvas;
}

// The names of the formats now on the clipboard (up to 512 characters; empty for the
// predefined formats, which have no registered name), each with its id as the object.
// The caller owns the list.
TStringList* ClipboardFormatList();

// The logical-font records of the platform as old object files store them: 28 bytes of
// metrics and flags, then a 32-character face name (8-bit ANSI or 16-bit).
#pragma pack(push, 1)
struct TIELogFontA {
  int32_t lfHeight = 0, lfWidth = 0, lfEscapement = 0, lfOrientation = 0, lfWeight = 0;
  uint8_t lfItalic = 0, lfUnderline = 0, lfStrikeOut = 0, lfCharSet = 0;
  uint8_t lfOutPrecision = 0, lfClipPrecision = 0, lfQuality = 0, lfPitchAndFamily = 0;
  char lfFaceName[32] = {};
};
struct TIELogFontW {
  int32_t lfHeight = 0, lfWidth = 0, lfEscapement = 0, lfOrientation = 0, lfWeight = 0;
  uint8_t lfItalic = 0, lfUnderline = 0, lfStrikeOut = 0, lfCharSet = 0;
  uint8_t lfOutPrecision = 0, lfClipPrecision = 0, lfQuality = 0, lfPitchAndFamily = 0;
  char16_t lfFaceName[32] = {};
};
#pragma pack(pop)
static_assert(sizeof(TIELogFontA) == 60 && sizeof(TIELogFontW) == 92);

// fsBold for a weight of 700 or more, fsItalic, fsUnderline, fsStrikeOut from their
// bytes; empty for null.
TFontStyles LogFontToFontStyles(const TIELogFontW* LogFont);
// The first 28 bytes copied, the face name converted from Windows-1252; the name always
// ends with a zero inside its 32 characters.
void LogFontAToLogFontW(const TIELogFontA& Src, TIELogFontW& Dst);

// Makes Bitmap an 8-bit picture's colour table of 256 greys (entry i = i, i, i); a bitmap
// of another depth is left alone. (Stretching onto canvases is always colour on colour here.)
void SetGrayscaleDIBPalette(Platform::TPlatformBitmap* Bitmap);
// True when the bitmap has a colour table and every entry i of it is i, i, i.
bool IsGrayscaleDIBPalette(const Platform::TPlatformBitmap* Bitmap);
// An 8-bit Src's colour table into an ie8p Dst's palette; anything else does nothing.
void CopyDIBPaletteToIEBitmap(const Platform::TPlatformBitmap* Src, TIEBitmap* Dst);

// The shadow strip at the right (vertical) or bottom (horizontal) edge of an image in a
// view, the rectangle X1..X2-1 by Y1..Y2-1 of the canvas. Kind 1 fills it with the brush;
// Kind 2 darkens red, green and blue by exp(-0.1 - t^2 / 6), t = (w - i) / (w / 3), i the
// column (vertical) or row (horizontal) inside a strip w wide, values truncated; pixels
// that lie inside the 24-bit Bitmap are changed there, the others on the canvas. Kind 3
// paints a grey ramp 255 exp(d) / e, d running 0 .. 1 away from the image and, over the
// strip's first w pixels along it, 1 .. 0 from its starting end, the larger one winning.
// Other kinds, or an empty strip, do nothing.
void DrawVerticalShadow(PlatformCanvas::TCanvas* Canvas, Platform::TPlatformBitmap* Bitmap, int32_t X1, int32_t Y1,
                        int32_t X2, int32_t Y2, int32_t Kind);
void DrawHorizontalShadow(PlatformCanvas::TCanvas* Canvas, Platform::TPlatformBitmap* Bitmap, int32_t X1,
                          int32_t Y1, int32_t X2, int32_t Y2, int32_t Kind);
// A soft drop shadow around the inclusive rectangle on a 24-bit bitmap: a mask 11 pixels
// larger on each side, 255 inside the rectangle inset by 5, blurred with radius 2.5; every
// pixel of the enlarged area outside the rectangle is multiplied by 1 - mask / 255
// (truncated). Other depths, or a rectangle with Right < Left or Bottom < Top, do nothing.
void DrawSoftShadow(Platform::TPlatformBitmap* Bitmap, int32_t Left, int32_t Top, int32_t Right, int32_t Bottom);
// Darkens the part of Outer that lies outside Inner (right and bottom exclusive) as four
// black fills at opacity 150 of 255: each channel c becomes c * 105 / 255, truncated.
// Nothing when Inner is empty.
void DimOutsideRect(PlatformCanvas::TCanvas* Canvas, const TIERect& Outer, const TIERect& Inner);
