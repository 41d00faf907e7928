// Text encodings: conversions between the UTF-8 text used throughout the program and the
// encodings that files and wire formats store (UTF-16 in either byte order, the "ANSI"
// code page Windows-1252, and byte-per-character Latin-1), plus encoding objects with
// byte-order marks for the text loaders and savers.
//
// Invalid input never raises and never stops a conversion:
// - a malformed UTF-8 sequence becomes one U+FFFD per maximal ill-formed subpart (the
//   usual Unicode practice: "E2 82" followed by "A" gives U+FFFD, "A"); UTF-8 forms of
//   surrogates (ED A0 80 .. ED BF BF), overlong forms and values above U+10FFFF are
//   malformed;
// - a lone surrogate in UTF-16 becomes U+FFFD, and so does an odd trailing byte of a
//   UTF-16 byte sequence;
// - a character that Windows-1252 cannot represent becomes '?'.
// The five byte values that Windows-1252 leaves undefined (81, 8D, 8F, 90, 9D) map to the
// control characters of the same number and back, so any byte sequence survives the round
// trip through UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace EncodingTools {

inline constexpr char32_t ReplacementChar = 0xFFFD;

// Decodes one code point of UTF-8 at s[i] and advances i past it. A malformed sequence
// advances i past its maximal ill-formed subpart (at least one byte), sets cp to U+FFFD and
// returns false. Requires i < s.size().
bool DecodeUTF8(std::string_view s, size_t& i, char32_t& cp);
// Appends the UTF-8 form of cp; surrogates and values above U+10FFFF append U+FFFD.
void AppendUTF8(std::string& out, char32_t cp);
// True when the text is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsWellFormedUTF8(std::string_view s);
// The text with every malformed sequence replaced by U+FFFD.
std::string SanitizeUTF8(std::string_view s);

// UTF-16 code units (host order) <-> UTF-8.
std::string UTF16ToUTF8(std::u16string_view s);
std::u16string UTF8ToUTF16(std::string_view s);

// UTF-16 stored as bytes in little- or big-endian order <-> UTF-8. No byte-order mark is
// read or written here; a mark in the input is decoded as U+FEFF.
std::string UTF16LEToUTF8(const void* data, size_t byteCount);
std::string UTF16LEToUTF8(std::string_view bytes);
std::string UTF16BEToUTF8(const void* data, size_t byteCount);
std::string UTF16BEToUTF8(std::string_view bytes);
std::string UTF8ToUTF16LE(std::string_view s);
std::string UTF8ToUTF16BE(std::string_view s);

// Windows-1252, the system ("ANSI") code page <-> UTF-8.
std::string Windows1252ToUTF8(std::string_view bytes);
std::string UTF8ToWindows1252(std::string_view s);
// The code point of one Windows-1252 byte.
char32_t Windows1252ToChar(uint8_t b);
// The Windows-1252 byte of a code point, or '?' when it has none.
uint8_t CharToWindows1252(char32_t cp);

// Each byte is the character of the same number (ISO 8859-1) <-> UTF-8; characters above
// U+00FF become '?'.
std::string Latin1ToUTF8(std::string_view bytes);
std::string UTF8ToLatin1(std::string_view s);

}  // namespace EncodingTools

// An encoding as the text loaders and savers use it: bytes to UTF-8 text and back, with the
// byte-order mark (preamble) that text written with it starts with.
class TEncoding {
 public:
  virtual ~TEncoding() = default;
  // The byte-order mark written before text; empty for encodings without one.
  virtual std::string GetPreamble() const = 0;
  // UTF-8 text to the encoding's bytes (no preamble).
  virtual std::string GetBytes(std::string_view text) const = 0;
  // The encoding's bytes (without preamble) to UTF-8 text.
  virtual std::string GetString(std::string_view bytes) const = 0;
  virtual const char* EncodingName() const = 0;

  // Shared instances, alive for the whole process.
  static const TEncoding& UTF8();              // UTF-8 with the mark EF BB BF
  static const TEncoding& UTF8NoBOM();         // UTF-8 that writes no mark
  static const TEncoding& Unicode();           // UTF-16LE with FF FE
  static const TEncoding& BigEndianUnicode();  // UTF-16BE with FE FF
  static const TEncoding& ANSI();              // Windows-1252, no mark
  static const TEncoding& Default();           // the system code page: ANSI

  // The encoding a byte-order mark at the start of bytes announces (UTF-8, UTF-16LE or
  // UTF-16BE) with the mark's length, or nullptr and 0 when there is none.
  static const TEncoding* DetectBOM(std::string_view bytes, size_t& markLength);

  // The text of bytes as the string loaders decode it. With no encoding: the one a
  // byte-order mark announces (the mark is skipped), else the system code page. With an
  // encoding: that one, skipping a leading mark of the same encoding (for UTF-8 also when
  // the encoding itself writes none).
  static std::string Decode(std::string_view bytes, const TEncoding* encoding);
};

class TUTF8Encoding : public TEncoding {
 public:
  std::string GetPreamble() const override;
  std::string GetBytes(std::string_view text) const override;
  // Malformed sequences become U+FFFD.
  std::string GetString(std::string_view bytes) const override;
  const char* EncodingName() const override { return "UTF-8"; }
};

// UTF-8 whose preamble is empty, so text written with it carries no byte-order mark.
class TUTF8EncodingNoBOM : public TUTF8Encoding {
 public:
  std::string GetPreamble() const override { return {}; }
};

class TUnicodeEncoding : public TEncoding {
 public:
  std::string GetPreamble() const override;
  std::string GetBytes(std::string_view text) const override;
  std::string GetString(std::string_view bytes) const override;
  const char* EncodingName() const override { return "UTF-16LE"; }
};

class TBigEndianUnicodeEncoding : public TEncoding {
 public:
  std::string GetPreamble() const override;
  std::string GetBytes(std::string_view text) const override;
  std::string GetString(std::string_view bytes) const override;
  const char* EncodingName() const override { return "UTF-16BE"; }
};

class TWindows1252Encoding : public TEncoding {
 public:
  std::string GetPreamble() const override { return {}; }
  std::string GetBytes(std::string_view text) const override;
  std::string GetString(std::string_view bytes) const override;
  const char* EncodingName() const override { return "Windows-1252"; }
};
