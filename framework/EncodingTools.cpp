/*
 * Converts text between UTF-8 and UTF-16, Windows-1252 or Latin-1, and wraps most of these
 * conversions in shared encoding objects. UTF-8 input is read through DecodeUTF8, which alone
 * decides what counts as malformed; UTF-16 input goes through DecodeUTF16, and both put U+FFFD in
 * place of bad input. TEncoding::Decode ties the parts together: it takes the encoding from its
 * argument or from a byte-order mark, cuts a matching mark off and hands the rest to GetString.
 */
#include "framework/EncodingTools.h"
#include "platform/Utf8.h"

namespace EncodingTools {

namespace {

// Windows-1252 bytes 80..9F; the five undefined ones keep their own number.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool IsCont(uint8_t b) { return (b & 0xC0) == 0x80; }

// Shared UTF-16 decoding over a unit accessor, so host-order strings and byte buffers in
// either order go through the same surrogate handling.
template <class Units>
std::string DecodeUTF16(size_t count, Units unit) {
  std::string out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    char32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < count) {
        char32_t v = unit(i + 1);
        if (v >= 0xDC00 && v <= 0xDFFF) {
          // Each half carries ten bits above its base: D83D DE00 gives 0x10000 + (0x3D << 10) +
          // 0x200 = U+1F600.
          AppendUTF8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
          ++i;
          continue;
        }
      }
      // Only the high surrogate is replaced; the unit after it has not been consumed and is
      // decoded by itself in the next round.
      out += "\xEF\xBF\xBD";
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      out += "\xEF\xBF\xBD";
    } else {
      AppendUTF8(out, u);
    }
  }
  return out;
}

std::string BytesUTF16ToUTF8(const void* data, size_t byteCount, bool bigEndian) {
  const auto* p = static_cast<const uint8_t*>(data);
  // Rounding down keeps the accessor inside the buffer: 5 bytes give 2 units, and the leftover
  // byte is marked after the loop.
  size_t units = byteCount / 2;
  std::string out = DecodeUTF16(units, [&](size_t i) -> char32_t {
    uint8_t a = p[2 * i], b = p[2 * i + 1];
    return bigEndian ? char32_t(a << 8 | b) : char32_t(b << 8 | a);
  });
  if (byteCount % 2) out += "\xEF\xBF\xBD";
  return out;
}

template <class Emit>
void ForEachCodePoint(std::string_view s, Emit emit) {
  // DecodeUTF8 moves i by at least one byte even on bad input, so the loop ends. Its result can be
  // ignored because cp already holds U+FFFD then.
  size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    DecodeUTF8(s, i, cp);
    emit(cp);
  }
}

std::string UTF8ToUTF16Bytes(std::string_view s, bool bigEndian) {
  std::string out;
  out.reserve(s.size() * 2);
  auto put = [&](char16_t u) {
    char hi = char(u >> 8), lo = char(u & 0xFF);
    if (bigEndian) {
      out += hi;
      out += lo;
    } else {
      out += lo;
      out += hi;
    }
  };
  ForEachCodePoint(s, [&](char32_t cp) {
    if (cp >= 0x10000) {
      // Reverse of the pairing in DecodeUTF16: U+1F600 leaves 0xF600, whose upper bits 0x3D give
      // D83D and whose lower ten bits 0x200 give DE00.
      cp -= 0x10000;
      put(char16_t(0xD800 + (cp >> 10)));
      put(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      put(char16_t(cp));
    }
  });
  return out;
}

}  // namespace

bool DecodeUTF8(std::string_view s, size_t& i, char32_t& cp) {
  const uint8_t b0 = uint8_t(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    ++i;
    return true;
  }
  int need;
  // Narrowing the second byte rejects bad values before they are assembled: E0 needs A0 and F0
  // needs 90 to rule out overlong forms, ED stops at 9F before the surrogates, F4 stops at 8F to
  // stay within U+10FFFF.
  uint8_t lo = 0x80, hi = 0xBF;  // the range allowed for the second byte
  char32_t v;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    v = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    v = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    v = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Lands here for a stray continuation byte, for C0 and C1, which could only start overlong
    // forms, and for F5 and above.
    cp = ReplacementChar;
    ++i;
    return false;
  }
  size_t j = i + 1;
  for (int k = 0; k < need; ++k, ++j) {
    if (j >= s.size()) {
      cp = ReplacementChar;
      i = j;
      return false;
    }
    uint8_t b = uint8_t(s[j]);
    bool ok = k == 0 ? (b >= lo && b <= hi) : IsCont(b);
    if (!ok) {
      cp = ReplacementChar;
      // The offending byte is left for the next call, since it may start a valid character. ED A0
      // 80 therefore yields three U+FFFD: A0 is refused after ED, then A0 and 80 each fail as a
      // first byte.
      i = j;
      return false;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC, the euro sign.
    v = (v << 6) | (b & 0x3F);
  }
  cp = v;
  i = j;
  return true;
}

void AppendUTF8(std::string& out, char32_t cp) { AppendUTF8CodePoint(out, cp); }

bool IsWellFormedUTF8(std::string_view s) {
  size_t i = 0;
  char32_t cp;
  while (i < s.size())
    if (!DecodeUTF8(s, i, cp)) return false;
  return true;
}

std::string SanitizeUTF8(std::string_view s) {
  // Well-formed text is copied unchanged; only text with a defect is decoded and rebuilt.
  if (IsWellFormedUTF8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  ForEachCodePoint(s, [&](char32_t cp) { AppendUTF8(out, cp); });
  return out;
}

std::string UTF16ToUTF8(std::u16string_view s) {
  return DecodeUTF16(s.size(), [&](size_t i) { return char32_t(s[i]); });
}

std::u16string UTF8ToUTF16(std::string_view s) {
  std::u16string out;
  // UTF-16 never needs more units than UTF-8 needs bytes, so this reservation is enough.
  out.reserve(s.size());
  ForEachCodePoint(s, [&](char32_t cp) {
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += char16_t(0xD800 + (cp >> 10));
      out += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      out += char16_t(cp);
    }
  });
  return out;
}

std::string UTF16LEToUTF8(const void* data, size_t byteCount) { return BytesUTF16ToUTF8(data, byteCount, false); }
std::string UTF16LEToUTF8(std::string_view bytes) { return UTF16LEToUTF8(bytes.data(), bytes.size()); }
std::string UTF16BEToUTF8(const void* data, size_t byteCount) { return BytesUTF16ToUTF8(data, byteCount, true); }
std::string UTF16BEToUTF8(std::string_view bytes) { return UTF16BEToUTF8(bytes.data(), bytes.size()); }
std::string UTF8ToUTF16LE(std::string_view s) { return UTF8ToUTF16Bytes(s, false); }
std::string UTF8ToUTF16BE(std::string_view s) { return UTF8ToUTF16Bytes(s, true); }

char32_t Windows1252ToChar(uint8_t b) {
  if (b >= 0x80 && b <= 0x9F) return kCp1252High[b - 0x80];
  return b;
}

uint8_t CharToWindows1252(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return uint8_t(cp);
  // Searches the table backwards from value to byte: U+20AC is found at index 0 and gives 80.
  // U+0080 is in neither the direct ranges nor the table and becomes '?'.
  for (int k = 0; k < 32; ++k)
    if (kCp1252High[k] == cp) return uint8_t(0x80 + k);
  return '?';
}

std::string Windows1252ToUTF8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char c : bytes) AppendUTF8(out, Windows1252ToChar(uint8_t(c)));
  return out;
}

std::string UTF8ToWindows1252(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  ForEachCodePoint(s, [&](char32_t cp) { out += char(CharToWindows1252(cp)); });
  return out;
}

std::string Latin1ToUTF8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  // The cast to uint8_t matters where char is signed: without it byte E9 would turn negative and
  // become a huge code point instead of U+00E9.
  for (char c : bytes) AppendUTF8(out, uint8_t(c));
  return out;
}

std::string UTF8ToLatin1(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Malformed UTF-8 arrives here as U+FFFD, so it ends up as '?' too.
  ForEachCodePoint(s, [&](char32_t cp) { out += cp <= 0xFF ? char(cp) : '?'; });
  return out;
}

}  // namespace EncodingTools

using namespace EncodingTools;

std::string TUTF8Encoding::GetPreamble() const { return "\xEF\xBB\xBF"; }
std::string TUTF8Encoding::GetBytes(std::string_view text) const { return SanitizeUTF8(text); }
std::string TUTF8Encoding::GetString(std::string_view bytes) const { return SanitizeUTF8(bytes); }

std::string TUnicodeEncoding::GetPreamble() const { return "\xFF\xFE"; }
std::string TUnicodeEncoding::GetBytes(std::string_view text) const { return UTF8ToUTF16LE(text); }
std::string TUnicodeEncoding::GetString(std::string_view bytes) const { return UTF16LEToUTF8(bytes); }

std::string TBigEndianUnicodeEncoding::GetPreamble() const { return "\xFE\xFF"; }
std::string TBigEndianUnicodeEncoding::GetBytes(std::string_view text) const { return UTF8ToUTF16BE(text); }
std::string TBigEndianUnicodeEncoding::GetString(std::string_view bytes) const { return UTF16BEToUTF8(bytes); }

std::string TWindows1252Encoding::GetBytes(std::string_view text) const { return UTF8ToWindows1252(text); }
std::string TWindows1252Encoding::GetString(std::string_view bytes) const { return Windows1252ToUTF8(bytes); }

// The instance is created on the first call and then shared, so callers may keep its address, as
// DetectBOM does when it returns one.
const TEncoding& TEncoding::UTF8() {
  static const TUTF8Encoding e;
  return e;
}
const TEncoding& TEncoding::UTF8NoBOM() {
  static const TUTF8EncodingNoBOM e;
  return e;
}
const TEncoding& TEncoding::Unicode() {
  static const TUnicodeEncoding e;
  return e;
}
const TEncoding& TEncoding::BigEndianUnicode() {
  static const TBigEndianUnicodeEncoding e;
  return e;
}
const TEncoding& TEncoding::ANSI() {
  static const TWindows1252Encoding e;
  return e;
}
const TEncoding& TEncoding::Default() { return ANSI(); }

const TEncoding* TEncoding::DetectBOM(std::string_view bytes, size_t& markLength) {
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    markLength = 3;
    return &UTF8();
  }
  if (bytes.starts_with("\xFF\xFE")) {
    markLength = 2;
    return &Unicode();
  }
  if (bytes.starts_with("\xFE\xFF")) {
    markLength = 2;
    return &BigEndianUnicode();
  }
  markLength = 0;
  return nullptr;
}

std::string TEncoding::Decode(std::string_view bytes, const TEncoding* encoding) {
  size_t mark = 0;
  if (!encoding) {
    encoding = DetectBOM(bytes, mark);
    if (!encoding) encoding = &Default();
  } else {
    std::string pre = encoding->GetPreamble();
    // A UTF-8 mark is not text, also for the UTF-8 encoding that writes none.
    if (pre.empty() && dynamic_cast<const TUTF8Encoding*>(encoding)) pre = "\xEF\xBB\xBF";
    // A mark of a different encoding stays in the text: FF FE decoded with ANSI gives U+00FF and
    // U+00FE.
    if (!pre.empty() && bytes.starts_with(pre)) mark = pre.size();
  }
  return encoding->GetString(bytes.substr(mark));
}
