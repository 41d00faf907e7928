// The "IMAGING TEXTMEMO" clipboard block, the beep counter and the font dialog's value.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <sstream>

#include "imaging/view/ietextc.h"

namespace IEViews {

namespace {

// Stores the low byte first whatever the host's byte order and needs no alignment: 0x01020304
// becomes the bytes 04 03 02 01.
void Put32(uint8_t* P, uint32_t V) {
  for (int k = 0; k < 4; ++k) P[k] = uint8_t(V >> (8 * k));
}
// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t Get32(const uint8_t* P) {
  return uint32_t(P[0]) | (uint32_t(P[1]) << 8) | (uint32_t(P[2]) << 16) | (uint32_t(P[3]) << 24);
}

// Record layout: refcount, short-string name, height, style (padded to 4), colour,
// background colour, background style, alignment, 2 bytes of padding.
constexpr size_t kRef = 0, kName = 4, kHeight = 260, kStyle = 264, kColor = 268, kBrushColor = 272,
                 kBrushStyle = 276, kAlign = 277;

// Atomic, so beeps raised on different threads are all counted.
std::atomic<int32_t> gBeeps{0};

}  // namespace

// The reference count is left out on purpose: it says how often a format is used, not how it
// looks.
bool SameFormat(const TIECharInfo& A, const TIECharInfo& B) {
  return A.name == B.name && A.height == B.height && A.style == B.style && A.color == B.color &&
         A.brushColor == B.brushColor && A.brushStyle == B.brushStyle && A.align == B.align;
}

// The block is the UTF-16 text low byte first, a two-byte NUL, then one record per character, so
// three characters put the first record at byte 8. Entries of Formats beyond the text are ignored.
std::vector<uint8_t> EncodeTextMemo(const std::u16string& Text, const std::vector<TIECharInfo>& Formats) {
  const size_t n = Text.size();
  // The zero fill supplies the NUL, the padding, the unused name bytes and whole records for
  // characters that have no entry in Formats.
  std::vector<uint8_t> out(2 * n + 2 + kTextMemoRecordSize * n, 0);
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = uint8_t(Text[i]);
    out[2 * i + 1] = uint8_t(Text[i] >> 8);
  }
  for (size_t i = 0; i < n && i < Formats.size(); ++i) {
    uint8_t* r = out.data() + 2 * n + 2 + kTextMemoRecordSize * i;
    const TIECharInfo& f = Formats[i];
    Put32(r + kRef, uint32_t(f.refcount));
    // The length byte and 255 characters fill the name field exactly up to kHeight, so a longer
    // name is cut.
    const size_t len = std::min<size_t>(f.name.size(), 255);
    r[kName] = uint8_t(len);
    std::memcpy(r + kName + 1, f.name.data(), len);
    Put32(r + kHeight, uint32_t(f.height));
    r[kStyle] = f.style;
    Put32(r + kColor, uint32_t(f.color));
    Put32(r + kBrushColor, uint32_t(f.brushColor));
    r[kBrushStyle] = uint8_t(f.brushStyle);
    r[kAlign] = uint8_t(f.align);
  }
  return out;
}

// Both outputs are emptied first and filled only after every record has passed, so a false return
// leaves no partial result. Bytes after the last record are ignored.
bool DecodeTextMemo(const uint8_t* Data, size_t Size, std::u16string& Text, std::vector<TIECharInfo>& Formats) {
  Text.clear();
  Formats.clear();
  if (!Data) return false;
  // The text runs to its NUL, which must lie inside the block.
  size_t n = 0;
  for (;; ++n) {
    // Tested before the pair is read; a block of 5 bytes without a NUL fails at n = 2, where 6
    // bytes would be needed.
    if (2 * n + 2 > Size) return false;
    if (Data[2 * n] == 0 && Data[2 * n + 1] == 0) break;
  }
  // Every character needs its record after the NUL.
  if ((Size - (2 * n + 2)) / kTextMemoRecordSize < n) return false;
  // Allocated only after the size check, so the block's real size limits n.
  std::u16string text(n, u'\0');
  std::vector<TIECharInfo> formats(n);
  for (size_t i = 0; i < n; ++i) {
    text[i] = char16_t(Data[2 * i] | (Data[2 * i + 1] << 8));
    const uint8_t* r = Data + 2 * n + 2 + kTextMemoRecordSize * i;
    // The raw bytes are checked before they are cast to the enumerations below.
    if (r[kStyle] > (fsBold | fsItalic | fsUnderline | fsStrikeOut) || r[kBrushStyle] > ::bsDiagCross ||
        r[kAlign] > iejJustify)
      return false;
    TIECharInfo& f = formats[i];
    f.refcount = int32_t(Get32(r + kRef));
    // A length byte cannot exceed 255, so the name stays inside its field.
    f.name.assign(reinterpret_cast<const char*>(r + kName + 1), r[kName]);
    f.height = int32_t(Get32(r + kHeight));
    f.style = r[kStyle];
    f.color = TColor(Get32(r + kColor));
    f.brushColor = TColor(Get32(r + kBrushColor));
    f.brushStyle = TIEBrushStyle(r[kBrushStyle]);
    f.align = TIEAlignment(r[kAlign]);
  }
  Text = std::move(text);
  Formats = std::move(formats);
  return true;
}

void IEMessageBeep(uint32_t) { ++gBeeps; }
int32_t IEMessageBeepCount() { return gBeeps.load(); }

// Gives name;height;style;colour, such as "Arial;-12;1;255". The colour is written unsigned
// because ParseFontDialogValue refuses values outside 32 unsigned bits.
std::string FormatFontDialogValue(const TIETextFont& Font) {
  return Font.Name + ";" + std::to_string(Font.Height) + ";" + std::to_string(unsigned(Font.Style)) + ";" +
         std::to_string(uint32_t(Font.Color));
}

// Font changes only when all four parts are valid. A semicolon within the name yields a fifth
// part, so such a value is refused.
bool ParseFontDialogValue(const std::string& Value, TIETextFont& Font) {
  std::vector<std::string> parts;
  std::stringstream ss(Value);
  for (std::string p; std::getline(ss, p, ';');) parts.push_back(p);
  if (parts.size() != 4 || parts[0].empty() || parts[0].size() > 255) return false;
  try {
    size_t used = 0;
    const long long h = std::stoll(parts[1], &used);
    // Comparing used with the length refuses trailing characters: "12px" stops after 2 of 4.
    if (used != parts[1].size() || h < INT32_MIN || h > INT32_MAX) return false;
    const unsigned long st = std::stoul(parts[2], &used);
    if (used != parts[2].size() || st > 15) return false;
    const unsigned long long c = std::stoull(parts[3], &used);
    if (used != parts[3].size() || c > 0xFFFFFFFFull) return false;
    Font.Name = parts[0];
    Font.Height = int32_t(h);
    Font.Style = TFontStyles(st);
    Font.Color = TColor(c);
  } catch (const std::exception&) {
    // The conversions throw when a part has no digits or its number overflows.
    return false;
  }
  return true;
}

}  // namespace IEViews
