// Fonts and text of the off-screen software canvas: logical fonts behind small integer
// handles, face lookup through fontconfig (every name resolves to an installed face),
// glyphs, metrics and outlines through FreeType, and text output into 32-bit top-down
// pixel surfaces (blue, green, red, alpha in memory).
//
// Antialiased quality renders grey levels, the other qualities render one-bit glyphs.
// Advances are unhinted and accumulate in 1/64 pixel; glyph outlines are unhinted, in
// pixels, with y growing downwards. One process-wide lock guards the font engine, so
// every routine may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace PlatformFonts {

using HFONT = uint32_t;

enum TFontQuality : uint8_t {
  fqDefault = 0,
  fqDraft = 1,
  fqProof = 2,
  fqNonAntialiased = 3,
  fqAntialiased = 4,
  fqClearType = 5,
};

enum : uint8_t { DEFAULT_PITCH = 0, FIXED_PITCH = 1, VARIABLE_PITCH = 2 };

// The attributes of a logical font. Height < 0: character (em) height in pixels;
// Height > 0: cell height (ascent + descent); 0: a default size.
struct TLogFont {
  int32_t Height = 0;
  int32_t Width = 0;
  int32_t Escapement = 0;
  int32_t Orientation = 0;
  int32_t Weight = 400;
  bool Italic = false;
  bool Underline = false;
  bool StrikeOut = false;
  uint8_t CharSet = 1;
  uint8_t OutPrecision = 0;
  uint8_t ClipPrecision = 0;
  uint8_t Quality = fqDefault;
  uint8_t PitchAndFamily = DEFAULT_PITCH;
  std::string FaceName;
  friend bool operator==(const TLogFont&, const TLogFont&) = default;
};

// The handle of a logical font; equal attributes give the same handle, so handles stay
// few however often fonts are re-created.
HFONT CreateFontIndirect(const TLogFont& Font);
// False for an unknown handle.
bool GetLogFont(HFONT Font, TLogFont& Out);
// The font selected into a context that has no font of its own.
HFONT StockSystemFont();

struct TTextMetrics {
  int32_t Height = 0;   // ascent + descent
  int32_t Ascent = 0;
  int32_t Descent = 0;
  // The space above the characters inside the cell: the cell height less the em height
  // (text controls space their lines by it).
  int32_t InternalLeading = 0;
  std::string FamilyName;  // the face fontconfig resolved the name to
  std::string FileName;
};
// False when no face can be loaded (no fonts installed).
bool GetTextMetrics(HFONT Font, TTextMetrics& Out);

// Decodes UTF-8; every invalid sequence becomes U+FFFD.
std::u32string DecodeUtf8(std::string_view Text);
std::u32string DecodeUtf16(std::u16string_view Text);

// The advance width of one character, and of a whole text, in 1/64 pixel.
int64_t CharAdvance64(HFONT Font, char32_t Ch);
int64_t TextAdvance64(HFONT Font, std::u32string_view Text);
// Width (the rounded sum of the advances) and height (the cell height) of one line.
void TextExtent(HFONT Font, std::u32string_view Text, int32_t& Width, int32_t& Height);

// A 32-bit top-down surface without row padding.
struct TSurface {
  uint32_t* Bits = nullptr;
  int32_t Width = 0;
  int32_t Height = 0;
};
struct TClip {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// Draws one line of Text with its cell's top-left corner at (X, Y), in ColorRGB ($BBGGRR,
// the platform colour form) over the pixels: grey levels mix the colour channels by
// coverage, alpha stays as it is. Only pixels inside Clip (and the surface) are touched.
void DrawTextLine(HFONT Font, const TSurface& Surface, const TClip& Clip, int32_t X, int32_t Y,
                  std::u32string_view Text, uint32_t ColorRGB);

// Formatted text output: the flags of the platform's formatted text drawing.
enum : uint32_t {
  DT_LEFT = 0,
  DT_CENTER = 1,
  DT_RIGHT = 2,
  DT_VCENTER = 4,
  DT_BOTTOM = 8,
  DT_WORDBREAK = 0x10,
  DT_SINGLELINE = 0x20,
  DT_NOCLIP = 0x100,
  DT_CALCRECT = 0x400,
};
// Lays Text out in Rect (line feeds break lines unless DT_SINGLELINE; DT_WORDBREAK breaks
// at blanks; horizontal and, for a single line, vertical alignment) and draws it, clipped
// to Rect unless DT_NOCLIP and always to Clip. DT_CALCRECT draws nothing and sets Rect's
// right and bottom to the laid-out extent. Returns the height of the text.
int32_t DrawTextFormatted(HFONT Font, const TSurface& Surface, const TClip& Clip, TClip& Rect,
                          std::u32string_view Text, uint32_t Flags, uint32_t ColorRGB);

// The outline of one glyph, unhinted, in pixels, origin on the baseline, y downwards.
struct TOutlineCommand {
  enum TKind : uint8_t { Move, Line, Conic, Cubic, Close } Kind;
  float X[3], Y[3];  // Line/Move: point 0; Conic: control 0, end 1; Cubic: 0, 1, end 2
};
// False when the font has no face; a blank yields no commands.
bool GlyphOutline(HFONT Font, char32_t Ch, std::vector<TOutlineCommand>& Out);

}  // namespace PlatformFonts
