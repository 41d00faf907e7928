// The alignment of text lines and the character format record that memo objects and the
// text control share.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/core/IEBaseTypes.h"
#include "platform/FontStyles.h"

enum TIEBrushStyle : uint8_t;  // imaging/core/canvas/IECanvas.h

enum TIEAlignment : uint8_t { iejLeft, iejRight, iejCenter, iejJustify };

// One character format of a memo, shared by the characters that use it (the memo editor's
// format record too).
struct TIECharInfo {
  int32_t refcount = 0;
  std::string name;  // at most 255 bytes (it travels as a short string)
  int32_t height = 0;
  TFontStyles style = 0;
  TColor color = 0;
  TColor brushColor = 0xFFFFFF;
  TIEBrushStyle brushStyle = TIEBrushStyle(1);  // bsClear
  TIEAlignment align = iejLeft;
};
