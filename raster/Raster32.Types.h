// The small value types of the raster library: 16.16 fixed point, integer, fixed and
// float points and rectangles, and the drawing enumerations every bitmap carries.
//
// Rounding follows the library's rule everywhere: Round is to nearest with ties to
// even (the processor's default mode), Floor and Ceil are named where they apply.
#pragma once

#include <cmath>
#include <cstdint>

// ---------------------------------------------------------------------------------------
// Enumerations (names and order are stored in files and properties).

enum TDrawMode : uint8_t { dmOpaque, dmBlend, dmCustom, dmTransparent };
enum TCombineMode : uint8_t { cmBlend, cmMerge };
enum TWrapMode : uint8_t { wmClamp, wmRepeat, wmMirror };

// How a float or fixed rectangle becomes an integer one.
enum TRectRounding : uint8_t { rrClosest, rrOutside, rrInside };

// ---------------------------------------------------------------------------------------
// 16.16 fixed point.

using TFixed = int32_t;
using PFixed = TFixed*;

inline constexpr TFixed FixedOne = 0x10000;

// Round to nearest with ties to even, into 32 bits (values beyond the range wrap).
inline int32_t RoundToInt(double v) { return static_cast<int32_t>(std::lrint(v)); }
inline int32_t RoundToInt(float v) { return static_cast<int32_t>(std::lrintf(v)); }

inline TFixed FloatToFixed(float v) { return RoundToInt(v * 65536.0f); }
inline constexpr TFixed IntToFixed(int32_t v) {
  return static_cast<TFixed>(static_cast<uint32_t>(v) << 16);
}
inline constexpr int32_t FixedToIntFloor(TFixed v) { return v >> 16; }
// The additions wrap in 32 bits like the rest of the fixed-point arithmetic.
inline constexpr int32_t FixedToIntCeil(TFixed v) {
  return static_cast<int32_t>(static_cast<uint32_t>(v) + 0xFFFFu) >> 16;
}
// 0x7FFF is added, so an exact half rounds down.
inline constexpr int32_t FixedToIntRound(TFixed v) {
  return static_cast<int32_t>(static_cast<uint32_t>(v) + 0x7FFFu) >> 16;
}
inline constexpr float FixedToFloat(TFixed v) { return static_cast<float>(v) * (1.0f / 65536.0f); }

// ---------------------------------------------------------------------------------------
// Points.

struct TPoint {
  int32_t X = 0, Y = 0;
  friend constexpr bool operator==(const TPoint&, const TPoint&) = default;
};

struct TFloatPoint {
  float X = 0, Y = 0;
  friend constexpr bool operator==(const TFloatPoint&, const TFloatPoint&) = default;
  friend constexpr TFloatPoint operator+(TFloatPoint a, TFloatPoint b) { return {a.X + b.X, a.Y + b.Y}; }
  friend constexpr TFloatPoint operator-(TFloatPoint a, TFloatPoint b) { return {a.X - b.X, a.Y - b.Y}; }
  static constexpr TFloatPoint Zero() { return {}; }
};
using PFloatPoint = TFloatPoint*;

struct TFixedPoint {
  TFixed X = 0, Y = 0;
  friend constexpr bool operator==(const TFixedPoint&, const TFixedPoint&) = default;
  friend constexpr TFixedPoint operator+(TFixedPoint a, TFixedPoint b) {
    return {static_cast<TFixed>(static_cast<uint32_t>(a.X) + static_cast<uint32_t>(b.X)),
            static_cast<TFixed>(static_cast<uint32_t>(a.Y) + static_cast<uint32_t>(b.Y))};
  }
  friend constexpr TFixedPoint operator-(TFixedPoint a, TFixedPoint b) {
    return {static_cast<TFixed>(static_cast<uint32_t>(a.X) - static_cast<uint32_t>(b.X)),
            static_cast<TFixed>(static_cast<uint32_t>(a.Y) - static_cast<uint32_t>(b.Y))};
  }
  static constexpr TFixedPoint Zero() { return {}; }
};
using PFixedPoint = TFixedPoint*;

inline constexpr TPoint Point(int32_t x, int32_t y) { return {x, y}; }

inline constexpr TFloatPoint FloatPoint(float x, float y) { return {x, y}; }
inline constexpr TFloatPoint FloatPoint(int32_t x, int32_t y) {
  return {static_cast<float>(x), static_cast<float>(y)};
}
inline constexpr TFloatPoint FloatPoint(const TPoint& p) { return FloatPoint(p.X, p.Y); }

inline constexpr TFixedPoint FixedPoint(TFixed x, TFixed y) { return {x, y}; }
inline constexpr TFixedPoint FixedPointFromInt(int32_t x, int32_t y) { return {IntToFixed(x), IntToFixed(y)}; }
inline TFixedPoint FixedPoint(float x, float y) { return {FloatToFixed(x), FloatToFixed(y)}; }
inline TFixedPoint FixedPoint(const TFloatPoint& p) { return FixedPoint(p.X, p.Y); }

// ---------------------------------------------------------------------------------------
// Rectangles: left and top inclusive, right and bottom exclusive.

struct TRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  constexpr int32_t Width() const { return Right - Left; }
  constexpr int32_t Height() const { return Bottom - Top; }
  friend constexpr bool operator==(const TRect&, const TRect&) = default;
};
using PRect = TRect*;

struct TFixedRect {
  TFixed Left = 0, Top = 0, Right = 0, Bottom = 0;
  friend constexpr bool operator==(const TFixedRect&, const TFixedRect&) = default;
};

struct TFloatRect {
  float Left = 0, Top = 0, Right = 0, Bottom = 0;
  constexpr float Width() const { return Right - Left; }
  constexpr float Height() const { return Bottom - Top; }
  friend constexpr bool operator==(const TFloatRect&, const TFloatRect&) = default;
};

inline constexpr TRect MakeRect(int32_t l, int32_t t, int32_t r, int32_t b) { return {l, t, r, b}; }
inline constexpr TFixedRect FixedRect(TFixed l, TFixed t, TFixed r, TFixed b) { return {l, t, r, b}; }
inline constexpr TFloatRect FloatRect(float l, float t, float r, float b) { return {l, t, r, b}; }
inline constexpr TFloatRect FloatRect(const TRect& r) {
  return {static_cast<float>(r.Left), static_cast<float>(r.Top), static_cast<float>(r.Right),
          static_cast<float>(r.Bottom)};
}

// Integer rectangles from float and fixed ones: closest rounds every edge; outside floors
// left and top and ceils right and bottom; inside does the opposite and then keeps the
// rectangle from turning inside out.
TRect MakeRect(const TFloatRect& r, TRectRounding rounding = rrClosest);
TRect MakeRect(const TFixedRect& r, TRectRounding rounding = rrClosest);

// R := the overlap of A and B; True when it is not inverted (a zero-width or zero-height
// overlap counts). Otherwise R is all zeros and the result False.
bool IntersectRects(TRect& R, const TRect& A, const TRect& B);
bool IntersectRects(TFloatRect& R, const TFloatRect& A, const TFloatRect& B);

// R := A extended to B when B is not empty; an empty result becomes all zeros. True when
// R is not empty.
bool UnionRectOrZero(TRect& R, const TRect& A, const TRect& B);
bool UnionRectOrZero(TFloatRect& R, const TFloatRect& A, const TFloatRect& B);

inline bool RectsEqual(const TRect& a, const TRect& b) { return a == b; }
inline bool RectsEqual(const TFloatRect& a, const TFloatRect& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}
inline constexpr bool RectIsEmpty(const TRect& r) { return !(r.Left < r.Right && r.Top < r.Bottom); }
inline constexpr bool RectIsEmpty(const TFloatRect& r) { return !(r.Left < r.Right && r.Top < r.Bottom); }

inline void OffsetRectBy(TRect& r, int32_t dx, int32_t dy) {
  r.Left += dx;
  r.Right += dx;
  r.Top += dy;
  r.Bottom += dy;
}
inline void OffsetRectBy(TFloatRect& r, float dx, float dy) {
  r.Left += dx;
  r.Right += dx;
  r.Top += dy;
  r.Bottom += dy;
}
inline void InflateFloatRect(TFloatRect& r, float dx, float dy) {
  r.Left -= dx;
  r.Top -= dy;
  r.Right += dx;
  r.Bottom += dy;
}
