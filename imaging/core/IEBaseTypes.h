// Records and enumerations of the image library that its utility routines already need
// and its bitmap classes share: pixel records in their memory order, pixel formats, the
// platform pixel-format numbers and the operating-system kinds.
#pragma once

#include <cstdint>

#include "platform/ColorValue.h"

// One 24-bit colour in memory order b, g, r (the order of palettes and 24-bit rows).
struct TRGB {
  uint8_t b = 0;
  uint8_t g = 0;
  uint8_t r = 0;
  friend bool operator==(const TRGB&, const TRGB&) = default;
};
static_assert(sizeof(TRGB) == 3);

// A point and a rectangle of pixel coordinates; Right and Bottom lie one past the last
// column and row.
struct TIEPoint {
  int32_t x = 0, y = 0;
  friend bool operator==(const TIEPoint&, const TIEPoint&) = default;
};
struct TIERect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  friend bool operator==(const TIERect&, const TIERect&) = default;
};

inline TRGB MakeRGB(uint8_t R, uint8_t G, uint8_t B) { return TRGB{B, G, R}; }

// A CIELab pixel: lightness scaled to 0..255, a and b as signed bytes.
struct TCIELab {
  uint8_t l = 0;
  int8_t a = 0;
  int8_t b = 0;
  friend bool operator==(const TCIELab&, const TCIELab&) = default;
};
static_assert(sizeof(TCIELab) == 3);

inline uint8_t GetRValue(TColor c) { return uint8_t(c & 0xFF); }
inline uint8_t GetGValue(TColor c) { return uint8_t((c >> 8) & 0xFF); }
inline uint8_t GetBValue(TColor c) { return uint8_t((c >> 16) & 0xFF); }
inline TColor RGBColor(uint8_t r, uint8_t g, uint8_t b) { return TColor(r) | (TColor(g) << 8) | (TColor(b) << 16); }

enum TIEPixelFormat : uint8_t {
  ienull, ie1g, ie8p, ie8g, ie16g, ie24RGB, ie32f, ieCMYK, ie48RGB, ieCIELab, ie32RGB
};

// Pixel formats of platform bitmaps.
enum TPixelFormat : uint8_t { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

enum TIEOpSys : uint8_t {
  ieosWin95, ieosWin98, ieosWinME, ieosWinNT4, ieosWin2000, ieosWinXP, ieosWin2003,
  ieosWinVista, ieosWin7, ieosWin8, ieosUnknown
};
