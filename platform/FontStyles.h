// The desktop platform's font style set, shared by the raster library's fonts and the image
// library's settings: bold, italic, underline and strike-out, one bit each.
#pragma once

#include <cstdint>

using TFontStyles = uint8_t;
inline constexpr TFontStyles fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8;
