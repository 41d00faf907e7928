// TColor32, the pixel of every bitmap, and its conversions to the platform colour value,
// byte components and hue/saturation/lightness.
//
// A TColor32 holds alpha in bits 24..31, red 16..23, green 8..15 and blue 0..7, so in
// memory a pixel reads blue, green, red, alpha. Colours are not premultiplied.
#pragma once

#include <cstdint>
#include <vector>
#include "platform/ColorValue.h"

using TColor32 = uint32_t;
using PColor32 = TColor32*;
using PColor32Array = TColor32*;
using TArrayOfColor32 = std::vector<TColor32>;


inline constexpr TColor32 clBlack32 = 0xFF000000u;
inline constexpr TColor32 clWhite32 = 0xFFFFFFFFu;
inline constexpr TColor32 clRed32 = 0xFFFF0000u;
inline constexpr TColor32 clTransparent32 = 0x00000000u;

inline constexpr uint8_t AlphaComponent(TColor32 c) { return static_cast<uint8_t>(c >> 24); }
inline constexpr uint8_t RedComponent(TColor32 c) { return static_cast<uint8_t>(c >> 16); }
inline constexpr uint8_t GreenComponent(TColor32 c) { return static_cast<uint8_t>(c >> 8); }
inline constexpr uint8_t BlueComponent(TColor32 c) { return static_cast<uint8_t>(c); }

inline constexpr TColor32 RGBAToColor32(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return (static_cast<TColor32>(a) << 24) | (static_cast<TColor32>(r) << 16) |
         (static_cast<TColor32>(g) << 8) | b;
}

inline constexpr void Color32ToRGBA(TColor32 color, uint8_t& r, uint8_t& g, uint8_t& b, uint8_t& a) {
  a = AlphaComponent(color);
  r = RedComponent(color);
  g = GreenComponent(color);
  b = BlueComponent(color);
}

// The colour of system colour Index ($00BBGGRR), from a fixed table of the platform's
// default scheme; an unknown index is black.
TColor SysColorToWinColor(uint32_t index);

// Opaque TColor32 from a platform colour; system colours are resolved first and the high
// byte of a plain colour is ignored.
TColor32 WinColorToColor32(TColor winColor);
// $00BBGGRR from the colour's red, green and blue; alpha is dropped.
inline constexpr TColor Color32ToWinColor(TColor32 color) {
  return static_cast<TColor>(((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF));
}

// Opaque colour from hue (any real value, taken modulo 1), saturation and lightness.
TColor32 HSLToColor32(float h, float s, float l);
// Hue, saturation and lightness in 0..1; alpha is ignored.
void Color32ToHSL(TColor32 color, float& h, float& s, float& l);
