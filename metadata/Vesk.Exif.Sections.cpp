// EXIF tags and sections: typed access to the values, the edit rule of plain sections,
// the text forms, date-times, padding and the directory entry writers.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "framework/EncodingTools.h"
#include "metadata/Vesk.Exif.Data.h"

using namespace EncodingTools;
using RTLConsts::SListIndexError;

namespace {

inline constexpr TResourceString SInvalidInteger{"'%s' ist kein gültiger Integerwert"};
inline constexpr TResourceString SInvalidFloat{"'%s' ist kein gültiger Gleitkommawert"};

// Types outside 1 to 13 have size 0, so a tag of an unknown type has a data size of 0 whatever its
// element count.
int32_t ElementSize(uint16_t DataType) { return DataType >= 1 && DataType <= 13 ? TiffElementSizes[DataType] : 0; }

bool IsIntegerType(uint16_t t) {
  return t == tdByte || t == tdWord || t == tdLongWord || t == tdShortInt || t == tdSmallInt;
}

// The product is formed in 64 bits so that it can be compared before narrowing. 300,000,000
// elements of 8 bytes give 2,400,000,000, above the 32-bit limit of 2,147,483,647, and raise
// ERangeError instead of wrapping to a negative size.
int32_t CheckedDataSize(uint16_t DataType, int32_t Count) {
  int64_t size = int64_t(Count) * ElementSize(DataType);
  if (size > INT32_MAX) throw ERangeError(SRangeError);
  return int32_t(size);
}

// A byte-order mark names the encoding; otherwise the bytes are Windows-1252.
std::string DecodeAnsiText(std::string_view b) {
  if (b.size() >= 3 && uint8_t(b[0]) == 0xEF && uint8_t(b[1]) == 0xBB && uint8_t(b[2]) == 0xBF) {
    std::string_view rest = b.substr(3);
    // A UTF-8 mark does not settle the matter alone: if the bytes after it are malformed as UTF-8,
    // they are read as Windows-1252, with the mark dropped in both cases.
    return IsWellFormedUTF8(rest) ? std::string(rest) : Windows1252ToUTF8(rest);
  }
  if (b.size() >= 2 && uint8_t(b[0]) == 0xFF && uint8_t(b[1]) == 0xFE) return UTF16LEToUTF8(b.substr(2));
  if (b.size() >= 2 && uint8_t(b[0]) == 0xFE && uint8_t(b[1]) == 0xFF) return UTF16BEToUTF8(b.substr(2));
  return Windows1252ToUTF8(b);
}

bool HasNonASCII(const std::string& s) {
  for (char c : s)
    if (uint8_t(c) > 127) return true;
  return false;
}

// Writes the shortest digits that read back to the same number. The single flag matters for that:
// 0.1 held as a float gives "0.1", while its value widened to double would give a long tail of
// digits. The process's decimal separator then replaces the point.
std::string FloatText(double v, bool single) {
  char buf[64];
  auto r = single ? std::to_chars(buf, buf + sizeof buf, float(v)) : std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  char sep = FormatSettings().DecimalSeparator;
  for (char& c : s)
    if (c == '.') c = sep;
  return s;
}

// Brings the text to the form std::from_chars takes: a point as separator, no blanks around it and
// no leading plus. With a comma as separator, "1,5" becomes "1.5" and parses, while "1.5" becomes
// "1#5" and raises EConvertError. The whole item must be consumed, so trailing characters are an
// error too.
double ParseFloat(const std::string& item) {
  std::string s = item;
  char sep = FormatSettings().DecimalSeparator;
  for (char& c : s)
    if (c == sep) c = '.';
    else if (c == '.' && sep != '.') c = '#';  // only the process's separator counts
  size_t b = s.find_first_not_of(' ');
  size_t e = s.find_last_not_of(' ');
  // The error carries the item as it was passed in, not the copy whose separators were replaced.
  if (b == std::string::npos) throw EConvertError(Format(SInvalidFloat, item));
  s = s.substr(b, e - b + 1);
  if (!s.empty() && s[0] == '+') s.erase(0, 1);
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) throw EConvertError(Format(SInvalidFloat, item));
  return v;
}

// Two failures are kept apart: text that is no integer raises EConvertError, and an integer
// outside Min to Max raises ERangeError. Callers pass the limits of the target type, so their
// narrowing casts afterwards lose nothing.
int64_t ParseInteger(const std::string& item, int64_t Min, int64_t Max) {
  int64_t v;
  if (!TryStrToInt64(item, v)) throw EConvertError(Format(SInvalidInteger, item));
  if (v < Min || v > Max) throw ERangeError(SRangeError);
  return v;
}

// Makes an item fit for a comma-separated list that SplitCommaText can take apart again. Items
// holding a blank, a control character, a comma or a double quote are wrapped in quotes, with
// inner quotes doubled: a"b becomes "a""b". An empty item stays empty.
std::string QuoteCommaItem(const std::string& s) {
  bool quote = s.empty() ? false : false;
  for (char c : s)
    if (uint8_t(c) <= 32 || c == ',' || c == '"') quote = true;
  if (!quote) return s;
  std::string r = "\"";
  for (char c : s) {
    if (c == '"') r += '"';
    r += c;
  }
  return r + "\"";
}

// Items separated by commas; an item in double quotes may hold commas and doubled quotes;
// blanks around items are dropped.
std::vector<std::string> SplitCommaText(const std::string& s) {
  std::vector<std::string> items;
  size_t i = 0, n = s.size();
  // The loop pushes an item before it tests for the end, so the result holds at least one item:
  // empty text gives one empty item, and "1," gives "1" and an empty one.
  while (true) {
    while (i < n && s[i] == ' ') ++i;
    std::string item;
    if (i < n && s[i] == '"') {
      ++i;
      while (i < n) {
        if (s[i] == '"') {
          // Two quotes in a row inside a quoted item stand for one quote character; a single one
          // closes the item, and whatever follows up to the next comma is skipped.
          if (i + 1 < n && s[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += s[i++];
      }
      while (i < n && s[i] != ',') ++i;
    } else {
      while (i < n && s[i] != ',') item += s[i++];
      while (!item.empty() && item.back() == ' ') item.pop_back();
    }
    items.push_back(item);
    if (i >= n) break;
    ++i;  // the comma
  }
  return items;
}

// Per thread: the last date-time written and its two texts.
struct TDateTimeTextCache {
  // Needed because 0 is a valid date-time value: without the flag a first write of 0 would match
  // the initial Value and use the empty texts.
  bool Valid = false;
  TDateTime Value = 0;
  std::string Main, SubSecs;
};
thread_local TDateTimeTextCache DateTimeTextCache;

}  // namespace

// ---- date-time texts ----

std::string ExifDateTimeText(TDateTime Value) {
  // A zero value gives 19 blanks, the same length as a written date such as "2020:01:02 03:04:05".
  // GetDateTimeValue reads such blanks as missing, because the colons are not there.
  if (Value == 0) return std::string(19, ' ');
  int y, m, d, h, n, s, ms;
  DecodeDateTime(Value, y, m, d, h, n, s, ms);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4d:%.2d:%.2d %.2d:%.2d:%.2d", y, m, d, h, n, s);
  return buf;
}

// Gives three digits with leading zeros, so 7 ms becomes "007". The zeros count, since the text is
// read back as a decimal fraction: "7" would mean 700 ms.
std::string ExifSubSecText(TDateTime Value) {
  int y, m, d, h, n, s, ms;
  DecodeDateTime(Value, y, m, d, h, n, s, ms);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.3d", std::clamp(ms, 0, 999));
  return buf;
}

// Trailing blanks and NULs are ignored; empty text or a non-digit returns false and leaves
// Milliseconds as it was.
bool TryExifSubSecToMilliseconds(std::string_view Text, int& Milliseconds) {
  while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\0')) Text.remove_suffix(1);
  if (Text.empty()) return false;
  for (char c : Text)
    if (c < '0' || c > '9') return false;
  // The digits are a decimal fraction: the first three give the milliseconds.
  int v = 0;
  // Missing digits count as zeros and digits past the third are cut off without rounding: "5"
  // gives 500, "05" gives 50 and "1239" gives 123.
  for (size_t i = 0; i < 3; ++i) v = v * 10 + (i < Text.size() ? Text[i] - '0' : 0);
  Milliseconds = v;
  return true;
}

// ---- TExifTag ----

TExifTag::TExifTag(TExifSection* ASection, TTiffTagID AID, uint16_t ADataType, int32_t AElementCount)
    : FDataType(ADataType), FElementCount(std::max(AElementCount, 0)), FID(AID), FSection(ASection) {
  // The size at creation is kept because CheckTagChange uses it as the limit for later growth in a
  // section that is not extendable. The constructor neither enters the tag in the section's list
  // nor reports a change; AddTag does both.
  FOriginalDataSize = CheckedDataSize(FDataType, FElementCount);
  Resize(FOriginalDataSize);
}

// Builds a tag from a directory entry and copies its data through the parser. A malformed entry
// still gives a tag, but an empty one of type tdUndefined with FWellFormed off, so its ID is kept.
// A read error leaves the constructor as an exception, which Load handles.
TExifTag::TExifTag(TExifSection* ASection, const TTiffTagInfo& Info, ITiffParser& Parser)
    : FID(Info.ID), FOriginalDataOffset(Info.DataOffset), FSection(ASection) {
  if (Info.IsWellFormed()) {
    FDataType = Info.DataType;
    FElementCount = Info.ElementCount;
    int32_t size = Info.DataSize();
    if (size > 0) {
      Resize(size);
      Parser.LoadTagData(Info, FBuffer.data());
    }
  } else {
    FDataType = tdUndefined;
    FElementCount = 0;
    FWellFormed = false;
  }
  FOriginalDataSize = DataSize();
}

// A tag deleted by itself takes itself out of its section's list through Detach. When the section
// is the one being destroyed, it clears FSection first, so nothing is called back.
TExifTag::~TExifTag() {
  if (FSection) FSection->Detach(*this);
}

IPtr<ITiffDirectory> TExifTag::Parent() { return IPtr<ITiffDirectory>(FSection); }

// Looks for an IPTC header at the start of the data, whatever the data type. With CheckID false
// the tag's ID does not matter, so a block stored under another ID is recognised as well.
bool TExifTag::IsIPTCBlock(bool CheckID) {
  if (CheckID && FID != ttIPTC) return false;
  TUserMemoryStream s(FBuffer.data(), DataSize());
  TIPTCTagHeader header;
  return TryReadIPTCHeader(s, header, true);
}

// Bytes up to the smaller size stay and growth is filled with zeros, which UpdateData relies on.
// The view has to be set again each time, since resizing the vector may move its memory and leave
// the old pointer dangling.
void TExifTag::Resize(int32_t NewSize) {
  FBuffer.resize(size_t(NewSize), 0);
  FData.View(FBuffer.data(), NewSize);
}

// Kind 0 means new data of the same size, 1 data of another size and 2 a new ID. The first two
// drop the cached text; the section needs kind 2 to put the tag back in ID order.
void TExifTag::Changed(int Kind) {
  if (Kind == 0 || Kind == 1) FAsStringCache.clear();
  if (FSection) FSection->TagChanged(*this, Kind);
}

void TExifTag::SetDataType(uint16_t Value) {
  if (Value != FDataType) UpdateData(Value, FElementCount, nullptr);
}

void TExifTag::SetElementCount(int32_t Value) {
  if (Value != FElementCount) UpdateData(FDataType, Value, nullptr);
}

// The section is asked before FID is written: it compares the new ID with the current one and may
// throw, in which case the tag is unchanged. The move within the sorted list follows from
// Changed(2).
void TExifTag::SetID(TTiffTagID Value) {
  if (Value == FID) return;
  if (FSection) FSection->CheckTagChange(*this, Value, FDataType, FElementCount);
  FID = Value;
  Changed(2);
}

// Copies type, count and data; a null source empties the tag.
void TExifTag::Assign(const TExifTag* Source) {
  if (!Source) {
    SetElementCount(0);
    return;
  }
  // Between two tags of the same section the ID is not copied, because the source still holds it
  // and SetID would raise ETagAlreadyExists.
  if (Source->FSection != FSection || !FSection) SetID(Source->FID);
  // UpdateData takes a null pointer as a request to convert the present values, so a source
  // without data passes the address of a dummy byte, of which nothing is read.
  static const uint8_t none = 0;
  UpdateData(Source->FDataType, Source->FElementCount, Source->DataSize() ? Source->DataBytes() : &none);
}

void TExifTag::Delete() { delete this; }

// Overwrites the data in place with type and count unchanged. NewData must hold at least
// DataSize() bytes.
void TExifTag::UpdateData(const void* NewData) {
  if (FSection) FSection->CheckTagChange(*this, FID, FDataType, FElementCount);
  if (DataSize() > 0) std::memcpy(FBuffer.data(), NewData, size_t(DataSize()));
  Changed(0);
}

// Central edit of type, count and data. With NewData the bytes are copied in; with null the
// present content is fitted to the new type and count, and nothing happens if both are unchanged.
// The size check and the section's check can throw, so both run before the buffer is touched. A
// negative count is taken as 0.
void TExifTag::UpdateData(uint16_t NewDataType, int32_t NewElementCount, const void* NewData) {
  if (NewElementCount < 0) NewElementCount = 0;
  if (!NewData && NewDataType == FDataType && NewElementCount == FElementCount) return;
  const int32_t oldSize = DataSize();
  const int32_t newSize = CheckedDataSize(NewDataType, NewElementCount);
  if (FSection) FSection->CheckTagChange(*this, FID, NewDataType, NewElementCount);
  const int32_t oldElem = ElementSize(FDataType), newElem = ElementSize(NewDataType);
  std::vector<uint32_t> saved;
  // Integer values are read out under the old type before Resize, which may cut the buffer. They
  // are needed when the element width changes: the bytes 1, 2 turned into words must be written
  // again as two 16-bit values, not read as the single word 0x0201.
  if (!NewData && oldSize != newSize && IsIntegerType(FDataType) && IsIntegerType(NewDataType) && FElementCount > 0 &&
      NewElementCount > 0) {
    int32_t n = std::min(FElementCount, NewElementCount);
    saved.resize(size_t(n));
    for (int32_t i = 0; i < n; ++i) saved[size_t(i)] = ReadLongWord(i, 0);
  }
  Resize(newSize);
  uint8_t* p = FBuffer.data();
  if (NewData) {
    // The size test keeps memcpy away from the buffer pointer of an empty vector, which may be
    // null.
    if (newSize > 0) std::memcpy(p, NewData, size_t(newSize));
  } else if (oldElem != newElem) {
    // Old bytes have no meaning under another element width, so they are cleared; anything beyond
    // the old size is already zero from Resize. Between types of equal width this branch is
    // skipped and the bytes stay as they are.
    int32_t keep = std::min(oldSize, newSize);
    if (keep > 0) std::memset(p, 0, size_t(keep));
    for (size_t i = 0; i < saved.size(); ++i) {
      uint32_t v = saved[i];
      // Narrowing keeps the low bits: the word 300 stored as a byte becomes 44.
      switch (newElem) {
        case 1: p[i] = uint8_t(v); break;
        case 2: {
          uint16_t w = uint16_t(v);
          std::memcpy(p + i * 2, &w, 2);
          break;
        }
        default: std::memcpy(p + i * 4, &v, 4); break;
      }
    }
  }
  FDataType = NewDataType;
  FElementCount = NewElementCount;
  // Reported last, when type, count and buffer agree again, because the section passes the change
  // on to its owner.
  Changed(oldSize == newSize ? 0 : 1);
}

// Signed elements come back as their bit pattern without sign extension: a tdSmallInt of -1 reads
// as 65535, and callers cast to the signed type of the same width to recover it. Other types and
// an index out of range give Default.
uint32_t TExifTag::ReadLongWord(int32_t Index, uint32_t Default) const {
  if (Index < 0 || Index >= FElementCount) return Default;
  const uint8_t* p = DataBytes();
  switch (FDataType) {
    case tdByte:
    case tdShortInt: return p[Index];
    case tdWord:
    case tdSmallInt: {
      // Values are copied out with memcpy because the byte buffer is not typed or necessarily
      // aligned for wider access.
      uint16_t w;
      std::memcpy(&w, p + Index * 2, 2);
      return w;
    }
    case tdLongWord:
    case tdLongInt: {
      uint32_t v;
      std::memcpy(&v, p + Index * 4, 4);
      return v;
    }
    default: return Default;
  }
}

// The 32-bit types are left to Default rather than cut down, so the cast to 16 bits loses nothing.
uint16_t TExifTag::ReadWord(int32_t Index, uint16_t Default) const {
  if (Index < 0 || Index >= FElementCount) return Default;
  switch (FDataType) {
    case tdByte:
    case tdShortInt:
    case tdWord:
    case tdSmallInt: return uint16_t(ReadLongWord(Index, Default));
    default: return Default;
  }
}

// An element is eight bytes, numerator first. Signed fractions are accepted too and their two
// halves come back as unsigned bit patterns.
TTiffLongWordFraction TExifTag::ReadFraction(int32_t Index, TTiffLongWordFraction Default) const {
  if ((FDataType != tdLongWordFraction && FDataType != tdLongIntFraction) || Index < 0 || Index >= FElementCount)
    return Default;
  TTiffLongWordFraction f;
  std::memcpy(&f.Numerator, DataBytes() + Index * 8, 4);
  std::memcpy(&f.Denominator, DataBytes() + Index * 8 + 4, 4);
  return f;
}

// The five IDs 0x9C9B to 0x9C9F in the general section hold UTF-16LE text stored as bytes. The
// same IDs in another section, or with another type, are treated as ordinary values.
bool TExifTag::HasWindowsStringData() const {
  return FDataType == tdByte && FSection && FSection->Kind() == esGeneral && FID >= 0x9C9B && FID <= 0x9C9F;
}

// The count test comes before the data is read, as the two signature bytes need at least two
// elements.
bool TExifTag::IsPadding() const {
  return FID == ttPadding && FDataType == tdUndefined && FElementCount > 1 && DataBytes()[0] == 0x1C &&
         DataBytes()[1] == 0xEA;
}

// Turns the tag into padding of Size bytes: the two signature bytes that IsPadding looks for, then
// zeros. Size is raised to 2 so that the signature fits. SetID comes first and throws, before the
// data changes, if the section forbids a new ID or already has a padding tag.
void TExifTag::SetAsPadding(TExifPaddingTagSize Size) {
  Size = std::max<TExifPaddingTagSize>(Size, 2);
  SetID(ttPadding);
  std::vector<uint8_t> bytes(size_t(Size), 0);
  bytes[0] = 0x1C;
  bytes[1] = 0xEA;
  UpdateData(tdUndefined, Size, bytes.data());
}

// Gives the text of one element; an index out of range raises EListError. Signed types are cast to
// their own width first, so the byte 255 reads "255" as tdByte and "-1" as tdShortInt.
std::string TExifTag::ElementAsString(int32_t Index) {
  if (Index < 0 || Index >= FElementCount) throw EListError(Format(SListIndexError, Index));
  const uint8_t* p = DataBytes();
  switch (FDataType) {
    case tdByte:
    case tdWord:
    case tdLongWord: return std::to_string(ReadLongWord(Index, 0));
    case tdAscii: return Windows1252ToUTF8(std::string_view(reinterpret_cast<const char*>(p + Index), 1));
    case tdShortInt: return std::to_string(int8_t(p[Index]));
    case tdSmallInt: return std::to_string(int16_t(ReadLongWord(Index, 0)));
    case tdLongInt:
    case tdSubDirectory: {
      int32_t v;
      std::memcpy(&v, p + Index * 4, 4);
      return std::to_string(v);
    }
    case tdLongWordFraction: return ReadFraction(Index, {}).ToString();
    case tdLongIntFraction: {
      TTiffLongIntFraction f;
      std::memcpy(&f.Numerator, p + Index * 8, 4);
      std::memcpy(&f.Denominator, p + Index * 8 + 4, 4);
      return f.ToString();
    }
    case tdSingle: {
      float f;
      std::memcpy(&f, p + Index * 4, 4);
      return FloatText(f, true);
    }
    case tdDouble: {
      double d;
      std::memcpy(&d, p + Index * 8, 8);
      return FloatText(d, false);
    }
    default: return std::string();
  }
}

// Builds the text by type and keeps it until the data changes. An empty cache counts as not built,
// so a tag whose text is empty works it out again on each call.
std::string TExifTag::AsString() {
  if (!FAsStringCache.empty()) return FAsStringCache;
  if (FElementCount == 0) return std::string();
  std::string_view bytes(reinterpret_cast<const char*>(DataBytes()), size_t(DataSize()));
  std::string r;
  if (FDataType == tdAscii) {
    r = DecodeAnsiText(bytes);
    // Bytes that are well-formed UTF-8 are used as they stand, in place of the decoded text. The
    // loop below then drops the NUL terminator and other trailing control characters, but keeps
    // trailing blanks.
    if (IsWellFormedUTF8(bytes)) r = std::string(bytes);
    while (!r.empty() && uint8_t(r.back()) < 32) r.pop_back();
  } else if (FDataType == tdUndefined) {
    r = BinToHexStr(DataBytes(), DataSize());
  } else if (HasWindowsStringData()) {
    // The last two bytes are left out as the terminator: 8 bytes hold 3 UTF-16 units of text. The
    // lower bound of 0 covers counts below 2.
    int32_t chars = std::max(FElementCount / 2 - 1, 0);
    r = UTF16LEToUTF8(bytes.substr(0, size_t(chars) * 2));
  } else if (FElementCount == 1) {
    r = ElementAsString(0);
  } else {
    for (int32_t i = 0; i < FElementCount; ++i) {
      if (i) r += ',';
      // Quoting is needed where the decimal separator is a comma: the floats 1.5 and 2 are joined
      // as "1,5",2 and split back into two items, not three.
      r += QuoteCommaItem(ElementAsString(i));
    }
  }
  FAsStringCache = r;
  return r;
}

// Parses the text by the tag's current type, so a caller who wants another type must set that
// first. Values are converted completely before UpdateData is called; a bad item therefore throws
// with the old data still in place. Empty text removes the elements but keeps the tag.
void TExifTag::SetAsString(const std::string& Value) {
  if (Value.empty()) {
    SetElementCount(0);
    FAsStringCache = Value;
    return;
  }
  if (FDataType == tdAscii) {
    if (FSection && FSection->Owner() && FSection->Owner()->EnforceASCII && HasNonASCII(Value))
      throw ENotOnlyASCIIError(SNotOnlyASCIIError);
    std::string ansi = UTF8ToWindows1252(Value);
    // The terminator is part of the data and of the element count: "abc" is stored as 4 elements.
    ansi.push_back('\0');
    UpdateData(tdAscii, int32_t(ansi.size()), ansi.data());
  } else if (FDataType == tdUndefined) {
    TBytes b = HexToBinary(Value);
    static const uint8_t none = 0;
    UpdateData(tdUndefined, int32_t(b.size()), b.empty() ? &none : b.data());
  } else if (HasWindowsStringData()) {
    std::string w = UTF8ToUTF16LE(Value);
    w.append(2, '\0');
    UpdateData(tdByte, int32_t(w.size()), w.data());
  } else {
    std::vector<std::string> items = SplitCommaText(Value);
    const int32_t elem = ElementSize(FDataType);
    // The split gives at least one item and an item takes at least one byte here, so buf.data() is
    // not null and UpdateData will not mistake it for a request to convert.
    std::vector<uint8_t> buf(items.size() * size_t(std::max(elem, 1)), 0);
    for (size_t i = 0; i < items.size(); ++i) {
      uint8_t* p = buf.data() + i * size_t(elem);
      const std::string& it = items[i];
      switch (FDataType) {
        case tdByte: p[0] = uint8_t(ParseInteger(it, 0, 255)); break;
        case tdShortInt: p[0] = uint8_t(int8_t(ParseInteger(it, -128, 127))); break;
        case tdWord: {
          uint16_t v = uint16_t(ParseInteger(it, 0, 65535));
          std::memcpy(p, &v, 2);
          break;
        }
        case tdSmallInt: {
          int16_t v = int16_t(ParseInteger(it, -32768, 32767));
          std::memcpy(p, &v, 2);
          break;
        }
        case tdLongWord: {
          uint32_t v = uint32_t(ParseInteger(it, 0, 4294967295LL));
          std::memcpy(p, &v, 4);
          break;
        }
        case tdLongInt:
        case tdSubDirectory: {
          int32_t v;
          // The second parse only picks the error: a number that fits 64 bits but not 32 is out of
          // range, while other text is no integer.
          if (!TryStrToInt(it, v)) {
            int64_t w;
            if (TryStrToInt64(it, w)) throw ERangeError(SRangeError);
            throw EConvertError(Format(SInvalidInteger, it));
          }
          std::memcpy(p, &v, 4);
          break;
        }
        case tdLongWordFraction: {
          TTiffLongWordFraction f = TTiffLongWordFraction::CreateFromString(it);
          std::memcpy(p, &f.Numerator, 4);
          std::memcpy(p + 4, &f.Denominator, 4);
          break;
        }
        case tdLongIntFraction: {
          TTiffLongIntFraction f = TTiffLongIntFraction::CreateFromString(it);
          std::memcpy(p, &f.Numerator, 4);
          std::memcpy(p + 4, &f.Denominator, 4);
          break;
        }
        case tdSingle: {
          float f = float(ParseFloat(it));
          std::memcpy(p, &f, 4);
          break;
        }
        case tdDouble: {
          double d = ParseFloat(it);
          std::memcpy(p, &d, 8);
          break;
        }
        default: break;
      }
    }
    UpdateData(FDataType, int32_t(items.size()), buf.data());
  }
  // Must follow UpdateData, which clears the cache. From here AsString returns the text as the
  // caller spelt it until the next change: " 1, 2" set on a word tag is not reduced to "1,2".
  FAsStringCache = Value;
}

// Writes the 12-byte directory entry: ID, type, count and a 4-byte field. That field holds Offset
// if the data is larger than 4 bytes, and otherwise the data itself, so Offset is ignored for
// small values. The limit must match that of WriteOffsettedData, or data would be written twice or
// not at all.
void TExifTag::WriteHeader(TStream& Stream, TEndianness Endianness, uint32_t Offset) const {
  WriteWord(Stream, FID, Endianness);
  WriteWord(Stream, FDataType, Endianness);
  WriteLongInt(Stream, FElementCount, Endianness);
  const int32_t size = DataSize();
  if (size > 4) {
    WriteLongWord(Stream, Offset, Endianness);
    return;
  }
  const uint8_t* p = DataBytes();
  const int32_t elem = ElementSize(FDataType);
  if (elem == 1) {
    if (size) Stream.WriteBuffer(p, size);
  } else if (elem == 2) {
    // Inline words are written one by one so that each gets the target byte order, starting at the
    // left of the field. A single word 1 in big-endian order gives 00 01, followed by two bytes of
    // filling.
    for (int32_t i = 0; i < size; i += 2) {
      uint16_t w;
      std::memcpy(&w, p + i, 2);
      WriteWord(Stream, w, Endianness);
    }
  } else if (size == 4) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    WriteLongWord(Stream, v, Endianness);
  }
  static const uint8_t zeros[4] = {0, 0, 0, 0};
  // Fills the field to 4 bytes, including the case of a tag without data, so that the next entry
  // starts where a reader expects it.
  if (size < 4) Stream.WriteBuffer(zeros, 4 - size);
}

// Writes the data that WriteHeader replaced by an offset; data of up to 4 bytes writes nothing.
// Exactly DataSize() bytes go out, with no padding, so any alignment is up to the caller.
void TExifTag::WriteOffsettedData(TStream& Stream, TEndianness Endianness) const {
  const int32_t size = DataSize();
  if (size <= 4) return;
  const uint8_t* p = DataBytes();
  const int32_t elem = ElementSize(FDataType);
  // A double is turned round as one 8-byte unit. Fractions also take 8 bytes but are two separate
  // 32-bit numbers, so they go through the last branch in halves.
  if (FDataType == tdDouble) {
    for (int32_t i = 0; i < size; i += 8) {
      double d;
      std::memcpy(&d, p + i, 8);
      WriteDouble(Stream, d, Endianness);
    }
  } else if (elem == 1) {
    Stream.WriteBuffer(p, size);
  } else if (elem == 2) {
    for (int32_t i = 0; i < size; i += 2) {
      uint16_t w;
      std::memcpy(&w, p + i, 2);
      WriteWord(Stream, w, Endianness);
    }
  } else {
    for (int32_t i = 0; i + 4 <= size; i += 4) {
      uint32_t v;
      std::memcpy(&v, p + i, 4);
      WriteLongWord(Stream, v, Endianness);
    }
  }
}

// ---- TExifSection ----

bool TExifSection::TEnumerator::MoveNext() {
  const auto& tags = FSection->FTagList;
  // The index advances only if the current tag is still at its place. If the loop body deleted the
  // tag at index 1 of three, the third has moved to index 1 and comes next instead of being
  // skipped. The old pointer is only compared, not followed.
  if (FCurrent && FIndex < int32_t(tags.size()) && tags[size_t(FIndex)] == FCurrent) ++FIndex;
  FCurrent = FIndex < int32_t(tags.size()) ? tags[size_t(FIndex)] : nullptr;
  return FCurrent != nullptr;
}

TExifSection::TExifSection(TCustomExifData* AOwner, TExifSectionKindEx AKind) : FKind(AKind), FOwner(AOwner) {}

// Each tag is unlinked and its FSection cleared before it is deleted, so its destructor does not
// call Detach and the owner gets no change reports from a section that is going away.
TExifSection::~TExifSection() {
  FDestroying = true;
  while (!FTagList.empty()) {
    TExifTag* t = FTagList.back();
    FTagList.pop_back();
    t->FSection = nullptr;
    delete t;
  }
}

// The class of the object decides the edit rule: only sections derived from TExtendableExifSection
// may gain tags, change IDs or let data outgrow its original room.
bool TExifSection::IsExtendable() const { return dynamic_cast<const TExtendableExifSection*>(this) != nullptr; }

// The general and thumbnail sections answer with their position, 0 and 1; the three
// sub-directories answer with the ID of the tag that points to them. Other kinds give -1.
int32_t TExifSection::Index() {
  switch (FKind) {
    case esGeneral: return 0;
    case esThumbnail: return 1;
    case esDetails: return ttExifOffset;
    case esInterop: return ttInteropOffset;
    case esGPS: return ttGPSOffset;
    default: return -1;
  }
}

IPtr<ITiffDirectory> TExifSection::Parent() {
  if (!FOwner) return nullptr;
  switch (FKind) {
    case esDetails:
    case esGPS: return IPtr<ITiffDirectory>(&FOwner->SectionNoLoad(esGeneral));
    case esInterop:
    case esMakerNote: return IPtr<ITiffDirectory>(&FOwner->SectionNoLoad(esDetails));
    default: return nullptr;
  }
}

// Scans the list, which must be in ascending ID order. Without a match, Index is where the ID
// would have to be inserted: with 10, 20 and 30, looking for 25 gives false and Index 2. If an ID
// occurs twice, the first is found.
bool TExifSection::FindIndex(TTiffTagID ID, int32_t& Index) const {
  for (size_t i = 0; i < FTagList.size(); ++i) {
    if (FTagList[i]->FID < ID) continue;
    Index = int32_t(i);
    return FTagList[i]->FID == ID;
  }
  Index = int32_t(FTagList.size());
  return false;
}

bool TExifSection::Find(TTiffTagID ID, TExifTag*& Tag) const {
  int32_t i;
  if (FindIndex(ID, i)) {
    Tag = FTagList[size_t(i)];
    return true;
  }
  Tag = nullptr;
  return false;
}

bool TExifSection::FindTag(TTiffTagID ID, IPtr<ITiffTag>& Tag) {
  TExifTag* t;
  if (!Find(ID, t)) {
    Tag = nullptr;
    return false;
  }
  Tag = IPtr<ITiffTag>(t);
  return true;
}

bool TExifSection::TagExists(TTiffTagID ID, TTiffDataTypes ValidDataTypes, int32_t MinElementCount,
                             int32_t MaxElementCount) {
  TExifTag* t;
  if (!Find(ID, t)) return false;
  // ValidDataTypes is a bit set with one bit per type number. The test against 15 comes first to
  // keep the shift within the set, since a type read from a file can be any 16-bit number.
  return t->FDataType <= 15 && ((ValidDataTypes >> t->FDataType) & 1) && t->FElementCount >= MinElementCount &&
         t->FElementCount <= MaxElementCount;
}

// A user-defined section records that it was modified but does not report to its owner.
void TExifSection::Changed() {
  FModified = true;
  if (FOwner && FKind != esUserDefined) FOwner->Changed(this);
}

void TExifSection::TagChanged(TExifTag& Tag, int Kind) {
  if (Kind == 2) {
    auto it = std::find(FTagList.begin(), FTagList.end(), &Tag);
    if (it != FTagList.end()) {
      // The tag is taken out before the new place is searched, because the binary search needs the
      // remaining list to be sorted, and this tag already carries its new ID.
      FTagList.erase(it);
      auto at = std::upper_bound(FTagList.begin(), FTagList.end(), Tag.FID,
                                 [](TTiffTagID id, const TExifTag* t) { return id < t->FID; });
      FTagList.insert(at, &Tag);
    }
  }
  Changed();
}

// Called before an edit and throws if it is not allowed; the tag must still hold its old state. An
// extendable section refuses only an ID that is already taken.
void TExifSection::CheckTagChange(TExifTag& Tag, TTiffTagID NewID, uint16_t NewDataType, int32_t NewElementCount) {
  const bool extendable = IsExtendable();
  if (NewID != Tag.FID) {
    if (!extendable) throw EIllegalEditOfExifData(SIllegalEditOfExifData);
    TExifTag* other;
    if (Find(NewID, other) && other != &Tag) throw ETagAlreadyExists(Format(STagAlreadyExists, int(NewID)));
  }
  int64_t newSize = int64_t(std::max(NewElementCount, 0)) * ElementSize(NewDataType);
  // In a plain section, data must fit the 4 bytes inside the entry or the room it had originally.
  // With 10 original bytes, 8 are allowed and 12 are not; with 2 original bytes, 4 are allowed and
  // 6 are not.
  if (newSize > 4 && newSize > Tag.FOriginalDataSize && !extendable)
    throw EIllegalEditOfExifData(SIllegalEditOfExifData);
  // The maker note type depends on the data of this tag, so an allowed edit makes the owner
  // determine it afresh.
  if (FKind == esDetails && FOwner && Tag.FID == ttMakerNote) FOwner->ResetMakerNoteType();
}

// FindIndex serves both purposes: it rejects an ID that is present and gives the position that
// keeps the list sorted. The section owns the new tag and deletes it in its destructor.
TExifTag* TExifSection::AddTag(TTiffTagID ID, uint16_t DataType, int32_t ElementCount) {
  if (!IsExtendable()) throw EIllegalEditOfExifData(SIllegalEditOfExifData);
  int32_t i;
  if (FindIndex(ID, i)) throw ETagAlreadyExists(Format(STagAlreadyExists, int(ID)));
  auto* t = new TExifTag(this, ID, DataType, ElementCount);
  FTagList.insert(FTagList.begin() + i, t);
  Changed();
  return t;
}

// Called from the tag's destructor. The list entry goes first, so that whoever is notified by
// Changed no longer finds the dying tag.
void TExifSection::Detach(TExifTag& Tag) {
  auto it = std::find(FTagList.begin(), FTagList.end(), &Tag);
  if (it != FTagList.end()) FTagList.erase(it);
  Tag.FSection = nullptr;
  if (FDestroying) return;
  if (FKind == esDetails && FOwner && Tag.FID == ttMakerNote) FOwner->ResetMakerNoteType();
  Changed();
}

void TExifSection::DeleteTag(TExifTag* Tag) { delete Tag; }

// Deleting a tag removes it from the list through Detach, which is what ends the loop. The update
// bracket holds all these changes together, and EndUpdate is called on the exception path too, so
// the calls stay paired.
void TExifSection::Clear() {
  if (FOwner) FOwner->BeginUpdate();
  try {
    FLoadErrors = 0;
    while (!FTagList.empty()) delete FTagList.back();
  } catch (...) {
    if (FOwner) FOwner->EndUpdate();
    throw;
  }
  if (FOwner) FOwner->EndUpdate();
}

bool TExifSection::Remove(TTiffTagID ID) {
  TExifTag* t;
  if (!Find(ID, t)) return false;
  delete t;
  return true;
}

void TExifSection::Remove(const std::vector<TTiffTagID>& IDs) {
  if (FOwner) FOwner->BeginUpdate();
  // Runs backwards so that a deletion does not shift tags still to be visited. The extra test
  // against Count() protects the index if a deletion leaves the list shorter than expected.
  for (int32_t i = Count() - 1; i >= 0; --i) {
    if (i >= Count()) continue;
    TExifTag* t = FTagList[size_t(i)];
    if (std::find(IDs.begin(), IDs.end(), t->FID) != IDs.end()) delete t;
  }
  if (FOwner) FOwner->EndUpdate();
}

// Removes the first padding tag only. It must return straight after the deletion, since that
// changes the list the loop is running over.
bool TExifSection::RemovePaddingTag() {
  for (TExifTag* t : FTagList) {
    if (t->IsPadding()) {
      delete t;
      return true;
    }
  }
  return false;
}

// ---- typed reads ----

bool TExifSection::TryGetByteValue(TTiffTagID ID, int32_t Index, uint8_t& Value) const {
  TExifTag* t;
  if (!Find(ID, t) || Index < 0 || Index >= t->FElementCount) return false;
  if (t->FDataType != tdByte && t->FDataType != tdShortInt && t->FDataType != tdUndefined) return false;
  Value = t->DataBytes()[Index];
  return true;
}

bool TExifSection::TryGetWordValue(TTiffTagID ID, int32_t Index, uint16_t& Value) const {
  TExifTag* t;
  if (!Find(ID, t) || Index < 0 || Index >= t->FElementCount) return false;
  switch (t->FDataType) {
    case tdByte:
    case tdShortInt:
    case tdWord:
    case tdSmallInt: Value = uint16_t(t->ReadLongWord(Index, 0)); return true;
    default: return false;
  }
}

// Also takes the narrower integer types, so a value stored as a word can be read as a long word.
// Negative values of narrower signed types are not sign-extended.
bool TExifSection::TryGetLongWordValue(TTiffTagID ID, int32_t Index, uint32_t& Value) const {
  TExifTag* t;
  if (!Find(ID, t) || Index < 0 || Index >= t->FElementCount) return false;
  switch (t->FDataType) {
    case tdByte:
    case tdShortInt:
    case tdWord:
    case tdSmallInt:
    case tdLongWord:
    case tdLongInt: Value = t->ReadLongWord(Index, 0); return true;
    default: return false;
  }
}

// Default stands in for a missing tag, an unsuitable type and a value outside MinValue to MaxValue
// alike; use TryGetByteValue where the difference matters.
uint8_t TExifSection::GetByteValue(TTiffTagID ID, int32_t Index, uint8_t Default, uint8_t MinValue,
                                   uint8_t MaxValue) const {
  uint8_t v;
  if (!TryGetByteValue(ID, Index, v) || v < MinValue || v > MaxValue) return Default;
  return v;
}

uint16_t TExifSection::GetWordValue(TTiffTagID ID, int32_t Index, uint16_t Default, uint16_t MinValue,
                                    uint16_t MaxValue) const {
  uint16_t v;
  if (!TryGetWordValue(ID, Index, v) || v < MinValue || v > MaxValue) return Default;
  return v;
}

int16_t TExifSection::GetSmallIntValue(TTiffTagID ID, int32_t Index, int16_t Default, int16_t MinValue,
                                       int16_t MaxValue) const {
  uint16_t v;
  // The 16 bits are taken as signed before the limits are applied, whatever signedness the tag
  // has: 65535 stored as tdWord is tested and returned as -1.
  if (!TryGetWordValue(ID, Index, v) || int16_t(v) < MinValue || int16_t(v) > MaxValue) return Default;
  return int16_t(v);
}

// Returns a default-constructed value if there is no readable element, which lets a caller tell a
// missing tag from a stored 0.
TWordTagValue TExifSection::GetWordValue(TTiffTagID ID, int32_t Index) const {
  uint16_t v;
  return TryGetWordValue(ID, Index, v) ? TWordTagValue(v) : TWordTagValue();
}

TLongWordTagValue TExifSection::GetLongWordValue(TTiffTagID ID, int32_t Index) const {
  uint32_t v;
  return TryGetLongWordValue(ID, Index, v) ? TLongWordTagValue(v) : TLongWordTagValue();
}

uint32_t TExifSection::GetLongWordValue(TTiffTagID ID, int32_t Index, uint32_t Default) const {
  uint32_t v;
  return TryGetLongWordValue(ID, Index, v) ? v : Default;
}

TLongIntTagValue TExifSection::GetLongIntValue(TTiffTagID ID, int32_t Index) const {
  uint32_t v;
  return TryGetLongWordValue(ID, Index, v) ? TLongIntTagValue(int32_t(v)) : TLongIntTagValue();
}

int32_t TExifSection::GetLongIntValue(TTiffTagID ID, int32_t Index, int32_t Default) const {
  uint32_t v;
  return TryGetLongWordValue(ID, Index, v) ? int32_t(v) : Default;
}

TTiffLongWordFraction TExifSection::GetFractionValue(TTiffTagID ID, int32_t Index) const {
  return GetFractionValue(ID, Index, TTiffLongWordFraction());
}

TTiffLongWordFraction TExifSection::GetFractionValue(TTiffTagID ID, int32_t Index,
                                                     TTiffLongWordFraction Default) const {
  TExifTag* t;
  if (!Find(ID, t)) return Default;
  return t->ReadFraction(Index, Default);
}

// Reads text of type tdAscii only. A tag holding nothing but its terminator succeeds with an empty
// string, unlike a missing tag.
bool TExifSection::TryGetStringValue(TTiffTagID ID, std::string& Value) const {
  TExifTag* t;
  if (!Find(ID, t) || t->FDataType != tdAscii || t->FElementCount < 1) return false;
  const char* p = reinterpret_cast<const char*>(t->DataBytes());
  size_t n = size_t(t->DataSize());
  // Drops one trailing blank or control character and then any NULs before it. In "abc", blank,
  // NUL, the NUL goes and the blank stays.
  if (n > 0 && uint8_t(p[n - 1]) < 33) {
    --n;
    while (n > 0 && p[n - 1] == '\0') --n;
  }
  Value = n ? DecodeAnsiText(std::string_view(p, n)) : std::string();
  return true;
}

std::string TExifSection::GetStringValue(TTiffTagID ID, const std::string& Default) const {
  std::string v;
  return TryGetStringValue(ID, v) ? v : Default;
}

// Needs at least two bytes and leaves out the last UTF-16 unit as the terminator: 6 bytes give 2
// units. The section and ID are not checked here; that is up to the caller.
bool TExifSection::TryGetWindowsStringValue(TTiffTagID ID, std::string& Value) const {
  TExifTag* t;
  if (!Find(ID, t) || t->FDataType != tdByte || t->FElementCount < 2) return false;
  int32_t chars = t->FElementCount / 2 - 1;
  Value = UTF16LEToUTF8(t->DataBytes(), size_t(std::max(chars, 0)) * 2);
  return true;
}

std::string TExifSection::GetWindowsStringValue(TTiffTagID ID, const std::string& Default) const {
  std::string v;
  return TryGetWindowsStringValue(ID, v) ? v : Default;
}

TDateTimeTagValue TExifSection::GetDateTimeValue(TTiffTagID MainID, TTiffTagID SubSecsID) const {
  std::string s;
  // Expects 19 characters in the form "2020:01:02 03:04:05", and the fixed positions below depend
  // on that length. The separators within the time are not tested.
  if (!TryGetStringValue(MainID, s) || s.size() != 19 || s[4] != ':' || s[7] != ':') return TDateTimeTagValue();
  int y, m, d, h, n, sec;
  if (!TryStrToInt(s.substr(0, 4), y) || !TryStrToInt(s.substr(5, 2), m) || !TryStrToInt(s.substr(8, 2), d) ||
      !TryStrToInt(s.substr(11, 2), h) || !TryStrToInt(s.substr(14, 2), n) || !TryStrToInt(s.substr(17, 2), sec))
    return TDateTimeTagValue();
  int ms = 0;
  if (FOwner && SubSecsID != 0) {
    TExifTag* sub;
    // The sub-second tag is looked up in the details section even when the main date belongs to
    // another one. A missing or unreadable one leaves 0 ms and does not spoil the date.
    if (FOwner->SectionNoLoad(esDetails).Find(SubSecsID, sub) && sub->FDataType == tdAscii &&
        sub->FElementCount > 1) {
      int v;
      // The last element is taken as the terminator and left out, so "120" stored with 4 elements
      // gives 120 ms.
      if (TryExifSubSecToMilliseconds(
              std::string_view(reinterpret_cast<const char*>(sub->DataBytes()), size_t(sub->FElementCount - 1)), v))
        ms = v;
    }
  }
  TDateTime value;
  if (!TryEncodeDateTime(y, m, d, h, n, sec, ms, value)) return TDateTimeTagValue();
  return TDateTimeTagValue(value);
}

// ---- typed writes ----

template <typename T>
TExifTag* TExifSection::SetElement(TTiffTagID ID, int32_t Index, uint16_t DataType, T Value) {
  if (Index < 0) throw EListError(Format(SListIndexError, Index));
  TExifTag* t;
  if (Find(ID, t))
    t->UpdateData(DataType, std::max(t->FElementCount, Index + 1), nullptr);
  else
    t = AddTag(ID, DataType, Index + 1);
  uint8_t* p = t->FBuffer.data() + size_t(Index) * sizeof(T);
  // An equal value is not written again and so causes no further change report. A real write goes
  // straight into the buffer past UpdateData, which is why the section check and Changed are
  // called by hand.
  if (std::memcmp(p, &Value, sizeof(T)) != 0) {
    CheckTagChange(*t, ID, DataType, t->FElementCount);
    std::memcpy(p, &Value, sizeof(T));
    t->Changed(0);
  }
  return t;
}

TExifTag* TExifSection::SetByteValue(TTiffTagID ID, int32_t Index, uint8_t Value) {
  return SetElement(ID, Index, tdByte, Value);
}

TExifTag* TExifSection::SetWordValue(TTiffTagID ID, int32_t Index, uint16_t Value) {
  return SetElement(ID, Index, tdWord, Value);
}

TExifTag* TExifSection::SetLongWordValue(TTiffTagID ID, int32_t Index, uint32_t Value) {
  return SetElement(ID, Index, tdLongWord, Value);
}

template <typename F>
void TExifSection::SetFraction(TTiffTagID ID, int32_t Index, uint16_t DataType, F Value) {
  // A 0/0 fraction means removal: as the last element it is cut off, and as the only one it takes
  // the tag with it. If the element does not exist, nothing is created. In the middle of a list it
  // is written as 0/0, so later elements keep their index.
  if (Value.Numerator == 0 && Value.Denominator == 0) {
    TExifTag* t;
    if (!Find(ID, t) || Index < 0 || Index >= t->FElementCount) return;
    if (Index == t->FElementCount - 1) {
      if (Index == 0)
        t->Delete();
      else
        t->UpdateData(t->FDataType, Index, nullptr);
      return;
    }
  }
  // On a little-endian host the low half lies first in memory, which puts the numerator where
  // ReadFraction looks for it. The casts through uint32_t stop a negative numerator from spreading
  // its sign bits over the denominator.
  uint64_t packed = uint64_t(uint32_t(Value.Numerator)) | uint64_t(uint32_t(Value.Denominator)) << 32;
  SetElement(ID, Index, DataType, packed);
}

void TExifSection::SetFractionValue(TTiffTagID ID, int32_t Index, TTiffLongWordFraction Value) {
  SetFraction(ID, Index, tdLongWordFraction, Value);
}

void TExifSection::SetSignedFractionValue(TTiffTagID ID, int32_t Index, TTiffLongIntFraction Value) {
  SetFraction(ID, Index, tdLongIntFraction, Value);
}

// Empty text removes the tag, unlike SetAsString on a tag, which keeps it without elements. The
// ASCII check comes before any change, and the terminator counts as an element.
void TExifSection::SetStringValue(TTiffTagID ID, const std::string& Value) {
  if (Value.empty()) {
    Remove(ID);
    return;
  }
  if (FOwner && FOwner->EnforceASCII && HasNonASCII(Value)) throw ENotOnlyASCIIError(SNotOnlyASCIIError);
  std::string ansi = UTF8ToWindows1252(Value);
  ansi.push_back('\0');
  TExifTag* t;
  if (!Find(ID, t)) t = AddTag(ID, tdAscii, int32_t(ansi.size()));
  t->UpdateData(tdAscii, int32_t(ansi.size()), ansi.data());
}

// Stores UTF-16LE with a two-byte terminator as tdByte, so the element count is in bytes: "ab"
// gives 6. Empty text removes the tag.
void TExifSection::SetWindowsStringValue(TTiffTagID ID, const std::string& Value) {
  if (Value.empty()) {
    Remove(ID);
    return;
  }
  std::string w = UTF8ToUTF16LE(Value);
  w.append(2, '\0');
  TExifTag* t;
  if (!Find(ID, t)) t = AddTag(ID, tdByte, int32_t(w.size()));
  t->UpdateData(tdByte, int32_t(w.size()), w.data());
}

void TExifSection::SetDateTimeValue(TTiffTagID MainID, TTiffTagID SubSecsID, TDateTimeTagValue Value) {
  TExifTag* sub = nullptr;
  if (FOwner && SubSecsID != 0) {
    TExifSection& details = FOwner->SectionNoLoad(esDetails);
    // A sub-second tag that exists is kept in step with the main date; a new one is made only if
    // the owner asks for precise times. Its 4 elements are three digits and the terminator.
    if (!details.Find(SubSecsID, sub) && !Value.MissingOrInvalid() && FOwner->AlwaysWritePreciseTimes)
      sub = details.AddTag(SubSecsID, tdAscii, 4);
  }
  // A missing value removes both tags, so no sub-seconds are left behind without a date.
  if (Value.MissingOrInvalid()) {
    Remove(MainID);
    if (sub) sub->Delete();
    return;
  }
  // The cache is per thread: threads writing dates at once keep their own texts.
  TDateTimeTextCache& cache = DateTimeTextCache;
  if (!cache.Valid || cache.Value != Value.Value()) {
    cache.Main = ExifDateTimeText(Value.Value());
    cache.SubSecs = ExifSubSecText(Value.Value());
    cache.Value = Value.Value();
    cache.Valid = true;
  }
  // Copies are used because the writes below send change reports; a handler that writes another
  // date on this thread would replace the cached texts in between.
  const std::string mainText = cache.Main, subText = cache.SubSecs;
  SetStringValue(MainID, mainText);
  if (sub) {
    // The type is set first because SetAsString parses by the current type: the digits put into a
    // numeric tag would be stored as a number.
    sub->SetDataType(tdAscii);
    sub->SetAsString(subText);
  }
}

// ---- loading ----

bool IsDescriptiveTiffTag(TTiffTagID ID, uint16_t DataType) {
  switch (ID) {
    case 0x010E: case 0x010F: case 0x0110: case 0x0112: case 0x011A: case 0x011B: case 0x0128: case 0x0131:
    case 0x0132: case 0x013B: case 0x013E: case 0x013F: case 0x0211: case 0x0213: case 0x0214: case 0x8298:
    case 0x83BB: case 0x8769: case 0x8825: case 0xC4A5:
      return true;
    case 0x4746: case 0x9C9B: case 0x9C9C: case 0x9C9D: case 0x9C9E: case 0x9C9F: case 0xEA1C:
      return DataType == tdByte;
    default:
      return false;
  }
}

// Replaces the content with the entries of a directory. Tags go into the list directly, not
// through AddTag, so a section that is not extendable can be loaded and no change is reported per
// tag.
void TExifSection::Load(IFoundTiffDirectory& Directory, bool TiffImageSource) {
  Clear();
  // Must come after Clear, which sets the error flags to 0.
  FLoadErrors = Directory.LoadErrors();
  FFirstTagHeaderOffset = 0;
  TTiffTagInfoDynArray infos = Directory.TagInfo();
  IPtr<ITiffParser> parser = Directory.Parser();
  if (!infos.empty()) FFirstTagHeaderOffset = infos.front().HeaderOffset;
  // Entries may share their out-of-line data; the copies a directory takes stay within
  // the size of the data it was read from, so overlapping entries cannot multiply it.
  int64_t budget = parser->Stream().GetSize();
  FTagList.reserve(infos.size());
  for (const TTiffTagInfo& info : infos) {
    if (TiffImageSource && FKind == esGeneral && !IsDescriptiveTiffTag(info.ID, info.DataType)) continue;
    TTiffTagInfo entry = info;
    if (entry.IsWellFormed() && entry.DataSize() > 4) {
      // With a stream of 1000 bytes and two entries claiming 600 each, the first leaves 400 and
      // the second is refused. Data of up to 4 bytes lies in the entry itself and does not count.
      if (entry.DataSize() > budget) {
        // The count of -1 marks the entry as malformed, so the constructor makes an empty tag
        // without reading. The ID survives and the error is recorded in FLoadErrors.
        entry.ElementCount = -1;
        FLoadErrors |= 1 << leBadTagHeader;
      } else {
        budget -= entry.DataSize();
      }
    }
    TExifTag* t;
    try {
      t = new TExifTag(this, entry, *parser);
    } catch (const EReadError&) {
      entry.ElementCount = -1;
      FLoadErrors |= 1 << leBadOffset;
      // The failed constructor left no object and no list entry behind, so the tag is simply built
      // again, this time without data.
      t = new TExifTag(this, entry, *parser);
    }
    FTagList.push_back(t);
  }
  // FindIndex relies on ascending IDs, and a file may list its entries out of order. The stable
  // sort keeps repeated IDs in file order, so lookups find the one that came first.
  std::stable_sort(FTagList.begin(), FTagList.end(), [](const TExifTag* a, const TExifTag* b) { return a->FID < b->FID; });
  // Clear may have set the flag by deleting old tags; freshly loaded content counts as unmodified.
  FModified = false;
}

// ---- TExtendableExifSection ----

TExifTag* TExtendableExifSection::Add(TTiffTagID ID, uint16_t DataType, int32_t ElementCount) {
  return AddTag(ID, DataType, ElementCount);
}

// An existing tag is converted and keeps what UpdateData can carry over. For a tag just added,
// type and count already match and the second call returns at once.
TExifTag* TExtendableExifSection::AddOrUpdate(TTiffTagID ID, uint16_t DataType, int32_t ElementCount) {
  TExifTag* t;
  if (!Find(ID, t)) t = AddTag(ID, DataType, ElementCount);
  t->UpdateData(DataType, ElementCount, nullptr);
  return t;
}

// Replaces the content of an existing tag. Data must hold ElementCount elements of the type; null
// belongs with a count of 0.
TExifTag* TExtendableExifSection::AddOrUpdate(TTiffTagID ID, uint16_t DataType, int32_t ElementCount,
                                              const void* Data) {
  TExifTag* t;
  if (!Find(ID, t)) t = AddTag(ID, DataType, ElementCount);
  static const uint8_t none = 0;
  t->UpdateData(DataType, ElementCount, Data ? Data : &none);
  return t;
}

TExifTag* TExtendableExifSection::AddOrUpdate(TTiffTagID ID, uint16_t DataType, IStreamPersist& Source) {
  TMemoryStream s;
  Source.SaveToStream(s);
  int32_t elem = std::max(ElementSize(DataType), 1);
  int64_t size = s.GetSize();
  // Rounds up to whole elements, and the buffer's zeros fill the rest: 10 bytes stored as a 4-byte
  // type give 3 elements, with the last 2 bytes zero.
  int32_t count = int32_t((size + elem - 1) / elem);
  std::vector<uint8_t> buf(size_t(count) * size_t(elem), 0);
  if (size) std::memcpy(buf.data(), s.Memory(), size_t(size));
  return AddOrUpdate(ID, DataType, count, buf.data());
}

// Removes all present tags and then copies those of Source; a null source leaves the section
// empty. The update is closed on the exception path as well, though tags copied until then remain.
void TExtendableExifSection::Assign(const TExifSection* Source) {
  if (Owner()) Owner()->BeginUpdate();
  try {
    Clear();
    if (Source) CopyTags(Source);
  } catch (...) {
    if (Owner()) Owner()->EndUpdate();
    throw;
  }
  if (Owner()) Owner()->EndUpdate();
}

// Merges rather than replaces: tags with the same ID are overwritten and others stay. Copying a
// section onto itself is skipped, as it would edit the tags being walked over.
void TExtendableExifSection::CopyTags(const TExifSection* Source) {
  if (!Source || Source == this) return;
  for (TExifTag* t : Source->Tags()) AddOrUpdate(t->GetID(), t->GetDataType(), t->GetElementCount(), t->DataBytes());
}
