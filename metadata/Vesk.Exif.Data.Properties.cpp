// The EXIF data object's properties: each reads its tags through the section accessors
// and writes them back, mirroring the value into the XMP packet so EXIF and XMP agree.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "framework/EncodingTools.h"
#include "metadata/Vesk.Exif.Data.Update.h"
#include "metadata/Vesk.Exif.Data.h"

using namespace EncodingTools;

namespace {
// Pads with leading zeros up to Width and never cuts: PadNumber(7, 2) gives "07", while a longer
// number keeps all its digits.
std::string PadNumber(int Value, int Width) {
  char b[24];
  std::snprintf(b, sizeof b, "%0*d", Width, Value);
  return b;
}

// The loop variable has to be unsigned: where char is signed, bytes from 128 up would be negative
// and pass the test. An empty string counts as ASCII.
bool OnlyASCII(const std::string& s) {
  for (unsigned char c : s)
    if (c > 127) return false;
  return true;
}

// The 8-byte character-code headers of UserComment.
constexpr char UnicodeHeader[8] = {'U', 'N', 'I', 'C', 'O', 'D', 'E', 0};
// All eight bytes take part in the memcmp, so the three trailing zeros must match too.
constexpr char ASCIIHeader[8] = {'A', 'S', 'C', 'I', 'I', 0, 0, 0};

}  // namespace

// ---- TCustomExifResolution ----

TCustomExifResolution::TCustomExifResolution(TCustomExifData& AOwner, TExifSectionKind ASection, TTiffTagID AXTagID,
                                             TTiffTagID AYTagID, TTiffTagID AUnitTagID, TXMPNamespace ASchema,
                                             const char* AXName, const char* AYName, const char* AUnitName)
    : FOwner(&AOwner), FSection(ASection), FXTagID(AXTagID), FYTagID(AYTagID), FUnitTagID(AUnitTagID),
      FSchema(ASchema), FXName(AXName), FYName(AYName), FUnitName(AUnitName) {}

// FOwner is a pointer, so this const method can still hand out a section that the setters change.
TExifSection& TCustomExifResolution::Section() const { return FOwner->SectionNoLoad(FSection); }

TTiffLongWordFraction TCustomExifResolution::X() const { return Section().GetFractionValue(FXTagID, 0); }
TTiffLongWordFraction TCustomExifResolution::Y() const { return Section().GetFractionValue(FYTagID, 0); }

// xsUnknown stands for a resolution without XMP counterpart: only the tag is written, and XMPName
// is not used.
void TCustomExifResolution::SetFraction(TTiffTagID ID, const char* XMPName, TTiffLongWordFraction Value) {
  Section().SetFractionValue(ID, 0, Value);
  if (FSchema != xsUnknown) FOwner->XMPPacket().UpdateProperty(FSchema, XMPName, Value.AsString());
}

void TCustomExifResolution::SetX(TTiffLongWordFraction Value) { SetFraction(FXTagID, FXName, Value); }
void TCustomExifResolution::SetY(TTiffLongWordFraction Value) { SetFraction(FYTagID, FYName, Value); }

uint16_t TCustomExifResolution::Unit() const { return Section().GetWordValue(FUnitTagID, 0, 1); }

// Unit 1 is written to the tag but removed from XMP, where the property exists only for the other
// values.
void TCustomExifResolution::SetUnit(uint16_t Value) {
  Section().SetWordValue(FUnitTagID, 0, Value);
  if (FSchema == xsUnknown) return;
  if (Value == 1)
    FOwner->XMPPacket().RemoveProperty(FSchema, FUnitName);
  else
    FOwner->XMPPacket().UpdateProperty(FSchema, FUnitName, int32_t(Value));
}

// Both axes must exist with exactly the unsigned fraction type; one bad axis makes the whole
// resolution invalid. The unit is not looked at. The single t is reused, so the order of the tests
// matters: each type test has to follow its own Find.
bool TCustomExifResolution::MissingOrInvalid() const {
  TExifTag* t;
  return !Section().Find(FXTagID, t) || t->GetDataType() != tdLongWordFraction || !Section().Find(FYTagID, t) ||
         t->GetDataType() != tdLongWordFraction;
}

// A nil or invalid source clears all three tags and their XMP properties instead of leaving the
// target as it was. The return inside the lambda ends only the lambda.
void TCustomExifResolution::Assign(const TCustomExifResolution* Source) {
  InUpdate(*FOwner, [&] {
    if (!Source || Source->MissingOrInvalid()) {
      Section().Remove(std::vector<TTiffTagID>{FXTagID, FYTagID, FUnitTagID});
      if (FSchema != xsUnknown) FOwner->XMPPacket().RemoveProperties(FSchema, {FXName, FYName, FUnitName});
      return;
    }
    // Read all three first: the source may be this very object.
    TTiffLongWordFraction x = Source->X(), y = Source->Y();
    // The 2 is only an initial value; it is never written, because SetUnit runs only when hasUnit
    // is true.
    uint16_t unit = 2;
    // A missing unit stays missing: read it means inches, while a written 1 means none.
    const bool hasUnit = Source->Section().TryGetWordValue(Source->FUnitTagID, 0, unit);
    SetX(x);
    SetY(y);
    if (hasUnit) {
      SetUnit(unit);
    } else {
      // The target's old unit must go, or it would rescale the new numbers: 72 x 72 copied without
      // a unit onto a target marked 3 would read as 72 per cm.
      Section().Remove(FUnitTagID);
      if (FSchema != xsUnknown) FOwner->XMPPacket().RemoveProperty(FSchema, FUnitName);
    }
  });
}

// With 72/1 on both axes, unit 2 gives 72" x 72" and unit 3 gives 72cm x 72cm; other units give
// bare numbers. An invalid resolution gives an empty string.
std::string TCustomExifResolution::ToString() const {
  if (MissingOrInvalid()) return {};
  const char* unitText = Unit() == 2 ? "\"" : Unit() == 3 ? "cm" : "";
  return Format("%g%s x %g%s", double(X().Quotient()), unitText, double(Y().Quotient()), unitText);
}

// ---- text properties ----

void TCustomExifData::SetCameraMake(const std::string& Value) {
  SectionNoLoad(esGeneral).SetStringValue(0x010F, Value);
  FXMPPacket->UpdateProperty(xsTIFF, "Make", Value);
}

void TCustomExifData::SetCameraModel(const std::string& Value) {
  SectionNoLoad(esGeneral).SetStringValue(0x0110, Value);
  FXMPPacket->UpdateProperty(xsTIFF, "Model", Value);
}

void TCustomExifData::SetSoftware(const std::string& Value) {
  SectionNoLoad(esGeneral).SetStringValue(0x0131, Value);
  FXMPPacket->UpdateProperty(xsXMPBasic, "creatortool", Value);
  FXMPPacket->UpdateProperty(xsTIFF, "Software", Value);
}

void TCustomExifData::SetCopyright(const std::string& Value) {
  SectionNoLoad(esGeneral).SetStringValue(0x8298, Value);
  FXMPPacket->UpdateProperty(xsDublinCore, "rights", xpAltArray, Value);
}

void TCustomExifData::SetImageDescription(const std::string& Value) {
  TExifSection& general = SectionNoLoad(esGeneral);
  // The tag is written in every case, also with an empty value; only the XMP update below is
  // conditional.
  general.SetStringValue(0x010E, Value);
  // The Windows subject feeds the same XMP description: clearing the description keeps it.
  if (!Value.empty() || FXMPPacket->UpdatePolicy() == xwRemove || !general.Find(0x9C9F))
    FXMPPacket->UpdateProperty(xsDublinCore, "description", xpAltArray, Value);
}

// ---- orientation ----

TTiffOrientation TCustomExifData::ReadOrientation(TExifSectionKind Kind) const {
  uint16_t v;
  if (!SectionNoLoad(Kind).TryGetWordValue(0x0112, 0, v)) return toUndefined;
  // With EnsureEnumsInRange off, a number above the last enumerator is cast as it is, so callers
  // can then meet values that have no name.
  if (EnsureEnumsInRange && v > toLeftBottom) return toUndefined;
  return TTiffOrientation(v);
}

void TCustomExifData::SetOrientation(TTiffOrientation Value) {
  if (Value == toUndefined) {
    SectionNoLoad(esGeneral).Remove(0x0112);
    FXMPPacket->UpdateProperty(xsTIFF, "Orientation", std::string());
    return;
  }
  SectionNoLoad(esGeneral).SetWordValue(0x0112, 0, Value);
  FXMPPacket->UpdateProperty(xsTIFF, "Orientation", int32_t(Value));
}

// The thumbnail's orientation has no XMP mirror; only the tag changes.
void TCustomExifData::SetThumbnailOrientation(TTiffOrientation Value) {
  if (Value == toUndefined)
    SectionNoLoad(esThumbnail).Remove(0x0112);
  else
    SectionNoLoad(esThumbnail).SetWordValue(0x0112, 0, Value);
}

// ---- image size ----

void TCustomExifData::SetExifImageSize(TTiffTagID ID, const char* XMPName, TLongWordTagValue Value) {
  TExifSection& details = SectionNoLoad(esDetails);
  if (Value.MissingOrInvalid()) {
    details.Remove(ID);
    FXMPPacket->RemoveProperty(xsExif, XMPName);
    return;
  }
  TExifTag* t;
  // A single 16-bit tag keeps its type while the value fits: 4000 stays a word, whereas 70000 goes
  // to the other branch and makes the tag one 32-bit element.
  if (details.Find(ID, t) && t->GetDataType() == tdWord && t->GetElementCount() == 1 && Value.Value() <= 65535) {
    details.SetWordValue(ID, 0, uint16_t(Value.Value()));
  } else {
    // An existing tag of another type or count is reshaped first, so that the write below finds
    // exactly one 32-bit element.
    if (details.Find(ID, t) && (t->GetDataType() != tdLongWord || t->GetElementCount() != 1))
      t->UpdateData(tdLongWord, 1, nullptr);
    details.SetLongWordValue(ID, 0, Value.Value());
  }
  // The size goes over as text because it is unsigned: as int32_t, the integer form used elsewhere
  // here, anything above 2147483647 would turn negative.
  FXMPPacket->UpdateProperty(xsExif, XMPName, std::to_string(Value.Value()));
}

// ---- comments and author ----

std::string TCustomExifData::UserCommentAsString() const {
  const TExifTag* t = SectionNoLoad(esDetails).Find(0x9286);
  // Both accepted types have one-byte elements, so more than 9 elements means at least 10 bytes.
  // That keeps the 8-byte header comparisons and the reads from p + 8 inside the data.
  if (!t || (t->GetDataType() != tdByte && t->GetDataType() != tdUndefined) || t->GetElementCount() <= 9) return {};
  const char* p = reinterpret_cast<const char*>(t->DataBytes());
  const size_t count = size_t(t->DataSize());
  if (std::memcmp(p, UnicodeHeader, 8) == 0) {
    // Counts whole 16-bit units, so an odd last byte is dropped: 13 bytes leave 5 after the
    // header, which makes 2 units or 4 bytes.
    const size_t chars = (count - 8) / 2;
    // The header names no byte order, so the text is taken to be in that of the EXIF data, as
    // SetComments writes it.
    return FEndianness == BigEndian ? UTF16BEToUTF8(p + 8, chars * 2) : UTF16LEToUTF8(p + 8, chars * 2);
  }
  // Text under any other header is still decoded as Windows-1252. Only under the ASCII header are
  // trailing NULs, blanks and control characters (codes below 33) stripped; otherwise the padding
  // stays in the result.
  std::string text(p + 8, count - 8);
  if (std::memcmp(p, ASCIIHeader, 8) == 0)
    while (!text.empty() && static_cast<unsigned char>(text.back()) < 33) text.pop_back();
  return Windows1252ToUTF8(text);
}

// The Windows comment tag 0x9C9C wins; UserComment is consulted only when that is missing or
// empty. SetComments and Rewrite depend on this order.
std::string TCustomExifData::Comments() const {
  std::string s = SectionNoLoad(esGeneral).GetWindowsStringValue(0x9C9C);
  return s.empty() ? UserCommentAsString() : s;
}

void TCustomExifData::SetComments(const std::string& Value) {
  FXMPPacket->UpdateProperty(xsExif, "UserComment", xpAltArray, Value);
  TExifSection& details = SectionNoLoad(esDetails);
  if (Value.empty()) {
    // Both tags have to go: if 0x9286 stayed, Comments() would fall back to it and the old text
    // would return.
    SectionNoLoad(esGeneral).Remove(0x9C9C);
    details.Remove(0x9286);
    return;
  }
  SectionNoLoad(esGeneral).SetWindowsStringValue(0x9C9C, Value);
  TExifTag* t;
  // UserComment is only updated where it already exists; otherwise the text lives in the Windows
  // tag alone.
  if (!details.Find(0x9286, t)) return;
  // In a section that cannot be extended, data larger than the tag's original size is not stored;
  // the tag is emptied instead, so it does not keep outdated text. With 20 original bytes, 6 plain
  // characters (8 + 12) still fit, while 7 need 22 and empty the tag.
  std::string text = FEndianness == BigEndian ? UTF8ToUTF16BE(Value) : UTF8ToUTF16LE(Value);
  // The explicit length keeps the header's closing NUL, which construction from a C string would
  // drop.
  std::string data(UnicodeHeader, 8);
  data += text;
  // EXIF types UserComment UNDEFINED; other readers flag or misread anything else.
  if (!details.IsExtendable() && data.size() > 4 && int64_t(data.size()) > t->OriginalDataSize())
    t->UpdateData(tdUndefined, 0, nullptr);
  else
    t->UpdateData(tdUndefined, int32_t(data.size()), data.data());
}

// The Windows author tag 0x9C9D takes precedence over Artist (0x013B), so a writer that changes
// Artist must not leave an older text in the Windows tag.
std::string TCustomExifData::Author() const {
  std::string s = SectionNoLoad(esGeneral).GetWindowsStringValue(0x9C9D);
  return s.empty() ? SectionNoLoad(esGeneral).GetStringValue(0x013B) : s;
}

void TCustomExifData::SetAuthor(const std::string& Value) {
  FXMPPacket->UpdateSeqProperty(xsDublinCore, "creator", Value);
  FXMPPacket->UpdateProperty(xsTIFF, "Artist", Value);
  TExifSection& general = SectionNoLoad(esGeneral);
  if (Value.empty()) {
    general.Remove(std::vector<TTiffTagID>{0x013B, 0x9C9D});
    return;
  }
  TExifTag* artist;
  // ASCII text fits the Artist tag, so an existing Artist is enough and no Windows tag is added.
  // Without an Artist tag both are created.
  if (OnlyASCII(Value)) {
    if (general.Find(0x013B, artist)) {
      std::string ascii = Value;
      // The terminating NUL is part of the stored ASCII data and counts as an element: "Ann" takes
      // 4.
      ascii.push_back('\0');
      artist->UpdateData(tdAscii, int32_t(ascii.size()), ascii.data());
      // An existing Windows tag must follow, because Author() reads it first and would go on
      // returning the old name.
      if (general.Find(0x9C9D)) general.SetWindowsStringValue(0x9C9D, Value);
    } else {
      general.SetStringValue(0x013B, Value);
      general.SetWindowsStringValue(0x9C9D, Value);
    }
    return;
  }
  // Under EnforceASCII the Artist tag may not hold this text, so it is removed rather than left
  // with the previous name. The Windows tag below then carries the author alone.
  if (EnforceASCII) {
    general.Remove(0x013B);
  } else {
    general.SetStringValue(0x013B, Value);
  }
  general.SetWindowsStringValue(0x9C9D, Value);
}

// ---- dates ----

void TCustomExifData::SetDateTimeProperty(TExifSectionKind Kind, TTiffTagID MainID, TTiffTagID SubID,
                                          TXMPNamespace Schema, const char* XMPName, TDateTimeTagValue Value) {
  // MainID is the tag with date and time, SubID the one with the fraction of a second, such as
  // 0x0132 and 0x9290 for DateTime.
  SectionNoLoad(Kind).SetDateTimeValue(MainID, SubID, Value);
  FXMPPacket->UpdateDateTimeProperty(Schema, XMPName, Value, false);
}

void TCustomExifData::SetDateTime(TDateTimeTagValue Value) {
  SetDateTimeProperty(esGeneral, 0x0132, 0x9290, xsTIFF, "DateTime", Value);
}

void TCustomExifData::SetDateTimeOriginal(TDateTimeTagValue Value) {
  SetDateTimeProperty(esDetails, 0x9003, 0x9291, xsExif, "DateTimeOriginal", Value);
}

void TCustomExifData::SetDateTimeDigitized(TDateTimeTagValue Value) {
  SetDateTimeProperty(esDetails, 0x9004, 0x9292, xsExif, "DateTimeDigitized", Value);
}

void TCustomExifData::SetAllDateTimeValues(TDateTimeTagValue Value) {
  InUpdate(*this, [&] {
    SetDateTime(Value);
    SetDateTimeOriginal(Value);
    SetDateTimeDigitized(Value);
  });
}

// ---- more text properties ----

void TCustomExifData::SetMirroredString(TExifSectionKind Kind, TTiffTagID ID, const char* XMPName,
                                        const std::string& Value) {
  SectionNoLoad(Kind).SetStringValue(ID, Value);
  // The schema is fixed to xsExif, so strings mirrored elsewhere, such as the camera make under
  // xsTIFF, need setters of their own.
  FXMPPacket->UpdateProperty(xsExif, XMPName, Value);
}

void TCustomExifData::SetTitle(const std::string& Value) {
  SectionNoLoad(esGeneral).SetWindowsStringValue(0x9C9B, Value);
  FXMPPacket->UpdateProperty(xsDublinCore, "title", xpAltArray, Value);
}

void TCustomExifData::SetSubject(const std::string& Value) {
  SectionNoLoad(esGeneral).SetWindowsStringValue(0x9C9F, Value);
  FXMPPacket->UpdateProperty(xsDublinCore, "description", xpAltArray, Value);
}

// Splits at semicolons without trimming or dropping anything: "a;;b" gives "a", "" and "b", and
// "a; b" keeps the blank before the b. An empty text gives one empty item.
std::vector<std::string> TCustomExifData::GetKeywords() const {
  std::vector<std::string> r;
  const std::string text = Keywords();
  size_t start = 0;
  // The loop runs one step past the last character so that the item after the last semicolon is
  // pushed as well.
  for (size_t i = 0; i <= text.size(); ++i)
    if (i == text.size() || text[i] == ';') {
      r.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  return r;
}

void TCustomExifData::SetKeywords(const std::string& Value) {
  SectionNoLoad(esGeneral).SetWindowsStringValue(0x9C9E, Value);
  std::vector<std::string> items;
  // Without this test an empty text would be split into one empty keyword; this way both XMP bags
  // get an empty list.
  if (!Value.empty()) {
    size_t start = 0;
    for (size_t i = 0; i <= Value.size(); ++i)
      if (i == Value.size() || Value[i] == ';') {
        items.push_back(Value.substr(start, i - start));
        start = i + 1;
      }
  }
  FXMPPacket->UpdateBagProperty(xsDublinCore, "subject", items);
  FXMPPacket->UpdateBagProperty(xsMicrosoftPhoto, "LastKeywordXMP", items);
}

// The items are joined and split again by the string overload, so a semicolon inside an item
// separates: {"a;b", "c"} ends up as three keywords in XMP.
void TCustomExifData::SetKeywords(const std::vector<std::string>& Values) {
  std::string joined;
  for (size_t i = 0; i < Values.size(); ++i) joined += (i ? ";" : "") + Values[i];
  SetKeywords(joined);
}

// ---- fractions and coded values ----

TTiffLongIntFraction TCustomExifData::SignedFraction(TTiffTagID ID) const {
  // The fraction is fetched as two unsigned numbers and their bits are then reinterpreted as
  // signed: 4294967295/3 becomes -1/3.
  TTiffLongWordFraction f = SectionNoLoad(esDetails).GetFractionValue(ID, 0);
  return TTiffLongIntFraction(int32_t(f.Numerator), int32_t(f.Denominator));
}

void TCustomExifData::SetMirroredFraction(TTiffTagID ID, const char* XMPName, TTiffLongWordFraction Value) {
  SectionNoLoad(esDetails).SetFractionValue(ID, 0, Value);
  // A null XMPName marks a tag without XMP mirror.
  if (XMPName) FXMPPacket->UpdateProperty(xsExif, XMPName, Value.AsString());
}

void TCustomExifData::SetMirroredSignedFraction(TTiffTagID ID, const char* XMPName, TTiffLongIntFraction Value) {
  SectionNoLoad(esDetails).SetSignedFractionValue(ID, 0, Value);
  FXMPPacket->UpdateProperty(xsExif, XMPName, Value.AsString());
}

double TCustomExifData::ShutterSpeedInMSecs() const {
  const TTiffLongIntFraction v = ShutterSpeedValue();
  if (v.MissingOrInvalid()) return 0;
  // The APEX value v stands for an exposure of 2^-v seconds: v = 7 gives 1000 / 128 = 7.8125 ms.
  // For a hugely negative v the power becomes 0 and the division infinite, which the check below
  // turns into 0.
  const double r = 1000.0 / std::pow(2.0, double(v.Quotient()));
  // An APEX value of ±2^31 gives no usable time.
  return std::isfinite(r) ? r : 0;
}

// Returns -1 for a missing or out-of-range value, the same number SetCodedWord takes as "remove".
// Unless All16Bits is set, only the low byte is compared with Max, yet the full word is returned:
// 0x0102 with Max 3 passes and yields 258.
int32_t TCustomExifData::CodedWord(TExifSectionKind Kind, TTiffTagID ID, int32_t Max, bool All16Bits) const {
  uint16_t v;
  if (!SectionNoLoad(Kind).TryGetWordValue(ID, 0, v)) return -1;
  if (EnsureEnumsInRange && int32_t(All16Bits ? v : (v & 0xFF)) > Max) return -1;
  return v;
}

void TCustomExifData::SetCodedWord(TExifSectionKind Kind, TTiffTagID ID, const char* XMPName, int32_t Value) {
  if (Value == -1) {
    SectionNoLoad(Kind).Remove(ID);
    FXMPPacket->RemoveProperty(xsExif, XMPName);
    return;
  }
  SectionNoLoad(Kind).SetWordValue(ID, 0, uint16_t(Value));
  // The same narrowing as for the tag keeps both sides equal: 65537 is stored as 1 in the tag and
  // in XMP.
  FXMPPacket->UpdateProperty(xsExif, XMPName, int32_t(uint16_t(Value)));
}

uint16_t TCustomExifData::ColorSpace() const {
  uint16_t v;
  if (!SectionNoLoad(esDetails).TryGetWordValue(0xA001, 0, v)) return 0;
  // 0 doubles as "no value". With the range check on, only 1, 2 and 65533 to 65535 get through.
  if (EnsureEnumsInRange && v != 1 && v != 2 && v < 65533) return 0;
  return v;
}

void TCustomExifData::SetColorSpace(uint16_t Value) {
  if (Value == 0) {
    SectionNoLoad(esDetails).Remove(0xA001);
    FXMPPacket->RemoveProperty(xsExif, "ColorSpace");
    return;
  }
  SectionNoLoad(esDetails).SetWordValue(0xA001, 0, Value);
  FXMPPacket->UpdateProperty(xsExif, "ColorSpace", int32_t(Value));
}

// A missing tag, an out-of-range value and a stored 0 all return 0. A caller that has to tell them
// apart must query the tag itself, as Rewrite does for 0xA300.
uint8_t TCustomExifData::CodedByte(TTiffTagID ID, uint8_t Max) const {
  uint8_t v;
  if (!SectionNoLoad(esDetails).TryGetByteValue(ID, 0, v)) return 0;
  return EnsureEnumsInRange && v > Max ? 0 : v;
}

void TCustomExifData::SetCodedByte(TTiffTagID ID, const char* XMPName, uint8_t Value, bool StoreZero) {
  TExifSection& d = SectionNoLoad(esDetails);
  // Zero normally means "remove"; StoreZero is for the caller to whom 0 is a real value.
  if (Value == 0 && !StoreZero) {
    d.Remove(ID);
    FXMPPacket->RemoveProperty(xsExif, XMPName);
    return;
  }
  TExifTag* t = d.SetByteValue(ID, 0, Value);
  // The byte setter need not leave the type UNDEFINED, which EXIF prescribes for such one-byte
  // codes, so it is set here afterwards.
  if (t->GetDataType() != tdUndefined) t->SetDataType(tdUndefined);
  FXMPPacket->UpdateProperty(xsExif, XMPName, int32_t(Value));
}

// ---- computed and structured values ----

TWordTagValue TCustomExifData::FocalLengthIn35mmFilm() const {
  const TExifSection& d = SectionNoLoad(esDetails);
  uint16_t v;
  // A stored value wins and is returned unchecked. Everything below estimates it from the focal
  // length and the sensor size, and gives up with an empty value as soon as an input is missing or
  // zero.
  if (d.TryGetWordValue(0xA405, 0, v)) return TWordTagValue(v);
  const TTiffLongWordFraction focal = FocalLength();
  const TLongWordTagValue w = ExifImageWidth(), h = ExifImageHeight();
  if (focal.MissingOrInvalid() || w.MissingOrInvalid() || h.MissingOrInvalid() || w.Value() == 0 || h.Value() == 0)
    return {};
  const uint16_t unit = d.GetWordValue(0xA210, 0, 0);
  // Millimetres per resolution unit: 25.4 for inches, 10 for centimetres. A missing or other unit
  // gives 0 and ends the estimate, since the sensor size would be a guess.
  const double factor = unit == 2 ? 25.4 : unit == 3 ? 10.0 : 0.0;
  if (factor == 0) return {};
  const double xres = double(d.GetFractionValue(0xA20E, 0).Quotient());
  const double yres = double(d.GetFractionValue(0xA20F, 0).Quotient());
  if (xres == 0 || yres == 0) return {};
  // Pixels divided by pixels per unit, in millimetres: 6000 x 4000 pixels at 2500 per cm make a
  // sensor of 24 x 16 mm.
  const double sw = w.Value() * factor / xres, sh = h.Value() * factor / yres;
  // 1872 is 36² + 24², the squared diagonal of a 36 x 24 mm frame, about 43.27 mm.
  static const double FullFrameDiagonal = std::sqrt(1872.0);
  // Scales by the ratio of the diagonals. The 24 x 16 mm sensor above has a diagonal of about
  // 28.84 mm, so a 35 mm lens gives 52.5, which the cast below cuts to 52.
  const double r = double(focal.Quotient()) * FullFrameDiagonal / std::sqrt(sw * sw + sh * sh);
  // Written as a negation so that NaN fails too; converting NaN or a number outside the range to
  // uint16_t would be undefined.
  if (!(r >= 0 && r <= 65535)) return {};
  return TWordTagValue(uint16_t(r));
}

void TCustomExifData::SetFocalLengthIn35mmFilm(TWordTagValue Value) {
  if (Value.MissingOrInvalid()) {
    SectionNoLoad(esDetails).Remove(0xA405);
    FXMPPacket->RemoveProperty(xsExif, "FocalLengthIn35mmFilm");
    return;
  }
  SectionNoLoad(esDetails).SetWordValue(0xA405, 0, Value.Value());
  FXMPPacket->UpdateProperty(xsExif, "FocalLengthIn35mmFilm", int32_t(Value.Value()));
}

std::pair<int16_t, int16_t> TCustomExifData::SubjectLocation() const {
  const TExifTag* t = SectionNoLoad(esDetails).Find(0xA214);
  // Needs at least two 16-bit elements; further ones are ignored. The pair {-1, -1} means "no
  // location", for the setter as well.
  if (!t || (t->GetDataType() != tdWord && t->GetDataType() != tdSmallInt) || t->GetElementCount() < 2)
    return {-1, -1};
  // Coordinates above 32767 come out negative, 40000 as -25536; the uint16_t casts in
  // SetSubjectLocation restore the tag's number when the pair is written back.
  return {int16_t(t->ReadWord(0, 0)), int16_t(t->ReadWord(1, 0))};
}

void TCustomExifData::SetSubjectLocation(std::pair<int16_t, int16_t> Value) {
  TExifSection& d = SectionNoLoad(esDetails);
  // Both parts must be -1 to remove the location; a pair such as {-1, 5} is stored.
  if (Value.first == -1 && Value.second == -1) {
    d.Remove(0xA214);
    FXMPPacket->RemoveProperty(xsExif, "SubjectLocation");
    return;
  }
  TExifTag* t = d.Find(0xA214);
  // A tag of another type or length is reshaped to two words first; the two writes below then fill
  // both elements.
  if (t && (t->GetDataType() != tdWord || t->GetElementCount() != 2)) t->UpdateData(tdWord, 2, nullptr);
  d.SetWordValue(0xA214, 0, uint16_t(Value.first));
  d.SetWordValue(0xA214, 1, uint16_t(Value.second));
  FXMPPacket->UpdateSeqProperty(xsExif, "SubjectLocation",
                                std::vector<std::string>{std::to_string(Value.first), std::to_string(Value.second)});
}

uint8_t TCustomExifData::UserRating() {
  uint16_t v;
  // An existing tag settles the matter: if its value is out of range the result is 0, without a
  // look at XMP. With the range check off, values above 255 are capped to fit the return type.
  if (SectionNoLoad(esGeneral).TryGetWordValue(0x4746, 0, v)) return EnsureEnumsInRange && v > 5 ? 0 : uint8_t(std::min<uint16_t>(v, 255));
  const int32_t r = FXMPPacket->ReadInteger(xsXMPBasic, "Rating", -1);
  if (r < 0 || r > 255 || (EnsureEnumsInRange && r > 5)) return 0;
  return uint8_t(r);
}

void TCustomExifData::SetUserRating(uint8_t Value) {
  // The two XMP schemas count differently: three stars are "50" in the Microsoft one and "3" in
  // the basic one. Index 0 holds the empty text used for "no rating".
  static const char* ms[] = {"", "1", "25", "50", "75", "99"};
  static const char* basic[] = {"", "1", "2", "3", "4", "5"};
  if (Value == 0)
    SectionNoLoad(esGeneral).Remove(0x4746);
  else
    SectionNoLoad(esGeneral).SetWordValue(0x4746, 0, Value);
  // Ratings above 5 have no XMP text and must not index past the tables. They are kept in the tag,
  // while XMP gets the empty entry.
  const int i = Value <= 5 ? Value : 0;
  FXMPPacket->UpdateProperty(xsMicrosoftPhoto, "Rating", ms[i]);
  FXMPPacket->UpdateProperty(xsXMPBasic, "Rating", basic[i]);
}

void TCustomExifData::SetOffsetSchema(TLongIntTagValue Value) {
  TExifSection& d = SectionNoLoad(esDetails);
  if (Value.MissingOrInvalid()) {
    d.Remove(ttOffsetSchema);
    return;
  }
  // The value goes in through the unsigned setter with its bits unchanged and the tag is then
  // marked as signed; both types are 4 bytes wide.
  TExifTag* t = d.SetLongWordValue(ttOffsetSchema, 0, uint32_t(Value.Value()));
  t->SetDataType(tdLongInt);
}

char TCustomExifData::GPSStatus() const {
  std::string s = SectionNoLoad(esGPS).GetStringValue(9);
  // Lower case is accepted on reading, so "a" returns 'A'. The cast matters because toupper is
  // undefined for negative char values.
  const char c = s.empty() ? 0 : char(std::toupper(static_cast<unsigned char>(s[0])));
  return c == 'A' || c == 'V' ? c : 0;
}

void TCustomExifData::SetGPSStatus(char Value) {
  // Unlike the getter, this takes capitals only: 'a', 0 or any other character writes an empty
  // text.
  const std::string text = Value == 'A' || Value == 'V' ? std::string(1, Value) : std::string();
  SectionNoLoad(esGPS).SetStringValue(9, text);
  FXMPPacket->UpdateProperty(xsExif, "GPSStatus", text);
}

char TCustomExifData::GPSMeasureMode() const {
  std::string s = SectionNoLoad(esGPS).GetStringValue(10);
  return !s.empty() && (s[0] == '2' || s[0] == '3') ? s[0] : 0;
}

void TCustomExifData::SetGPSMeasureMode(char Value) {
  const std::string text = Value == '2' || Value == '3' ? std::string(1, Value) : std::string();
  SectionNoLoad(esGPS).SetStringValue(10, text);
  FXMPPacket->UpdateProperty(xsExif, "GPSMeasureMode", text);
}

void TCustomExifData::SetGPSDOP(TTiffLongWordFraction Value) {
  SectionNoLoad(esGPS).SetFractionValue(11, 0, Value);
  FXMPPacket->UpdateProperty(xsExif, "GPSDOP", Value.AsString());
}

void TCustomExifData::SetGPSTimeStamp(int Index, TTiffLongWordFraction Value) {
  SectionNoLoad(esGPS).SetFractionValue(7, Index, Value);
  // Index 0, 1 and 2 are hours, minutes and seconds. Changing one of them alone would leave the
  // combined XMP time outdated, so it is dropped. SetGPSDateTimeUTC sets all three inside an
  // update and writes the XMP value itself.
  if (!Updating()) FXMPPacket->RemoveProperty(xsExif, "GPSTimeStamp");
}

TDateTimeTagValue TCustomExifData::GPSDateTimeUTC() const {
  TDateTime date = 0;
  const std::string stamp = GPSDateStamp();
  // Expects the form YYYY:MM:DD and takes the numbers by position, without checking the
  // separators. Anything else leaves date at 0, which here means "no date".
  if (stamp.size() == 10) {
    int32_t y, m, d;
    TDateTime v;
    if (TryStrToInt(stamp.substr(0, 4), y) && TryStrToInt(stamp.substr(5, 2), m) && TryStrToInt(stamp.substr(8, 2), d) &&
        TryEncodeDateTime(y, m, d, 0, 0, 0, 0, v))
      date = v;
  }
  const TTiffLongWordFraction h = GPSTimeStamp(0), n = GPSTimeStamp(1), s = GPSTimeStamp(2);
  if (!h.MissingOrInvalid() && !n.MissingOrInvalid() && !s.MissingOrInvalid()) {
    // Quotients up to 2^32 are range-checked before any conversion to an integer.
    const long double hq = h.Quotient(), nq = n.Quotient(), sq = s.Quotient();
    if (hq < 24 && nq < 60 && sq < 60) {
      // The time as a fraction of a day: 12:30:00 gives 45000 / 86400, about 0.5208. Each part is
      // cut to a whole number, so 59.9 seconds count as 59.
      const TDateTime time = (double(int(hq)) * 3600 + double(int(nq)) * 60 + double(int(sq))) / 86400.0;
      if (date == 0) {
        // A time without a usable GPS date borrows the day from DateTime or, failing that, from
        // DateTimeOriginal. If neither is there, the result is the bare time on day 0.
        TDateTime base = DateTime().MissingOrInvalid() ? 0 : DateTime().Value();
        if (base == 0 && !DateTimeOriginal().MissingOrInvalid()) base = DateTimeOriginal().Value();
        date = std::trunc(base);
      }
      // In a TDateTime before day 0 the fraction still counts forward within the day: day -2 at
      // 06:00 is -2.25, hence the subtraction.
      return TDateTimeTagValue(date < 0 ? date - time : date + time);
    }
  }
  // Without a complete, valid time the result is midnight of the GPS date, or no value if there is
  // no date either.
  return date != 0 ? TDateTimeTagValue(date) : TDateTimeTagValue();
}

void TCustomExifData::SetGPSDateTimeUTC(TDateTimeTagValue Value) {
  InUpdate(*this, [&] {
    if (Value.MissingOrInvalid()) {
      // 29 is the GPS date stamp and 7 the time stamp; GPSDateTimeUTC combines the two, so they
      // are cleared together.
      SectionNoLoad(esGPS).Remove(std::vector<TTiffTagID>{29, 7});
      FXMPPacket->RemoveProperty(xsExif, "GPSTimeStamp");
      return;
    }
    int y, m, d, hh, nn, ss, ms;
    DecodeDateTime(Value.Value(), y, m, d, hh, nn, ss, ms);
    // The padding matters for reading back: GPSDateTimeUTC accepts only a stamp of exactly 10
    // characters, such as 2024:03:09.
    SetGPSDateStamp(Format("%s:%s:%s", PadNumber(y, 4), PadNumber(m, 2), PadNumber(d, 2)));
    SetGPSTimeStamp(0, TTiffLongWordFraction(uint32_t(hh), 1));
    SetGPSTimeStamp(1, TTiffLongWordFraction(uint32_t(nn), 1));
    SetGPSTimeStamp(2, TTiffLongWordFraction(uint32_t(ss), 1));
    // Has to follow the three SetGPSTimeStamp calls, which outside an update would remove this
    // property. The tags hold whole seconds, while XMP is given the full Value.
    FXMPPacket->UpdateDateTimeProperty(xsExif, "GPSTimeStamp", Value, false);
  });
}

// ---- rewriting every property ----

void TCustomExifData::Rewrite() {
  // Passing each value through its getter and setter brings the XMP packet in line and also
  // normalises the tags. What a getter rejects is lost: with EnsureEnumsInRange on, a rating of 9
  // reads as 0, and SetUserRating(0) removes the tag.
  InUpdate(*this, [&] {
    SetCameraMake(CameraMake());
    SetCameraModel(CameraModel());
    SetCopyright(Copyright());
    SetDateTime(DateTime());
    SetImageDescription(ImageDescription());
    SetOrientation(Orientation());
    // Assigning the object to itself is how the structured properties are rewritten; it relies on
    // Assign reading every part before it writes the first.
    FResolution->Assign(FResolution.get());
    SetSoftware(Software());
    // Differing author tags are levelled here: with "Ann" in the Windows tag and "Bob" in Artist,
    // Author() returns "Ann" and both end up with it.
    SetAuthor(Author());
    // A comment found only in UserComment is copied to the Windows tag too, and UserComment itself
    // is rewritten with the Unicode header.
    SetComments(Comments());
    SetKeywords(Keywords());
    SetSubject(Subject());
    SetTitle(Title());
    SetUserRating(UserRating());
    SetApertureValue(ApertureValue());
    SetBrightnessValue(BrightnessValue());
    SetColorSpace(ColorSpace());
    SetContrast(Contrast());
    SetCompressedBitsPerPixel(CompressedBitsPerPixel());
    SetDateTimeOriginal(DateTimeOriginal());
    SetDateTimeDigitized(DateTimeDigitized());
    SetDigitalZoomRatio(DigitalZoomRatio());
    FExifVersion->Assign(FExifVersion.get());
    SetExifImageWidth(ExifImageWidth());
    SetExifImageHeight(ExifImageHeight());
    SetExposureBiasValue(ExposureBiasValue());
    SetExposureIndex(ExposureIndex());
    SetExposureMode(ExposureMode());
    SetExposureProgram(ExposureProgram());
    SetExposureTime(ExposureTime());
    // A stored FileSource 0 ("others") stays: read, it is no value.
    uint8_t fileSource;
    if (SectionNoLoad(esDetails).TryGetByteValue(0xA300, 0, fileSource) && FileSource() == 0)
      StoreFileSource(0);
    else
      SetFileSource(FileSource());
    FFlash->Assign(FFlash.get());
    FFlashPixVersion->Assign(FFlashPixVersion.get());
    SetFNumber(FNumber());
    SetFocalLength(FocalLength());
    // If the tag is missing but the getter can estimate the value, the estimate is stored here as
    // a real tag and in XMP.
    SetFocalLengthIn35mmFilm(FocalLengthIn35mmFilm());
    FFocalPlaneResolution->Assign(FFocalPlaneResolution.get());
    SetGainControl(GainControl());
    SetImageUniqueID(ImageUniqueID());
    FISOSpeedRatings->Assign(FISOSpeedRatings.get());
    SetLightSource(LightSource());
    SetMaxApertureValue(MaxApertureValue());
    SetMeteringMode(MeteringMode());
    SetRelatedSoundFile(RelatedSoundFile());
    SetCustomRendered(CustomRendered());
    SetSaturation(Saturation());
    SetSceneCaptureType(SceneCaptureType());
    SetSceneType(SceneType());
    SetSensingMethod(SensingMethod());
    SetSharpness(Sharpness());
    SetShutterSpeedValue(ShutterSpeedValue());
    SetSpectralSensitivity(SpectralSensitivity());
    SetSubjectDistance(SubjectDistance());
    SetSubjectDistanceRange(SubjectDistanceRange());
    SetSubjectLocation(SubjectLocation());
    FGPSVersion->Assign(FGPSVersion.get());
    FGPSLatitude->Assign(FGPSLatitude.get());
    FGPSLongitude->Assign(FGPSLongitude.get());
    FGPSAltitude->Assign(FGPSAltitude.get());
    SetGPSSatellites(GPSSatellites());
    SetGPSStatus(GPSStatus());
    SetGPSMeasureMode(GPSMeasureMode());
    SetGPSDOP(GPSDOP());
    FGPSSpeed->Assign(FGPSSpeed.get());
    FGPSTrack->Assign(FGPSTrack.get());
    FGPSImgDirection->Assign(FGPSImgDirection.get());
    SetGPSMapDatum(GPSMapDatum());
    FGPSDestLatitude->Assign(FGPSDestLatitude.get());
    FGPSDestLongitude->Assign(FGPSDestLongitude.get());
    FGPSDestBearing->Assign(FGPSDestBearing.get());
    FGPSDestDistance->Assign(FGPSDestDistance.get());
    SetGPSDifferential(GPSDifferential());
    // This can add data: a GPS time without a date is written back with the day borrowed from
    // DateTime or DateTimeOriginal, and fractions of a second are cut off.
    SetGPSDateTimeUTC(GPSDateTimeUTC());
    SetThumbnailOrientation(ThumbnailOrientation());
    FThumbnailResolution->Assign(FThumbnailResolution.get());
  });
}
