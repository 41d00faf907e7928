// The EXIF data object's properties: each reads its tags through the section accessors
// and writes them back, mirroring the value into the XMP packet so EXIF and XMP agree.
#include <cstring>

#include "framework/EncodingTools.h"
#include "metadata/Vesk.Exif.Data.h"

using namespace EncodingTools;

namespace {
bool OnlyASCII(const std::string& s) {
  for (unsigned char c : s)
    if (c > 127) return false;
  return true;
}

// The 8-byte character-code headers of UserComment.
constexpr char UnicodeHeader[8] = {'U', 'N', 'I', 'C', 'O', 'D', 'E', 0};
constexpr char ASCIIHeader[8] = {'A', 'S', 'C', 'I', 'I', 0, 0, 0};

// Runs F inside BeginUpdate/EndUpdate of the data object.
template <class F>
void InUpdate(TCustomExifData& Data, F&& Fn) {
  Data.BeginUpdate();
  try {
    Fn();
  } catch (...) {
    Data.EndUpdate();
    throw;
  }
  Data.EndUpdate();
}
}  // namespace

// ---- TCustomExifResolution ----

TCustomExifResolution::TCustomExifResolution(TCustomExifData& AOwner, TExifSectionKind ASection, TTiffTagID AXTagID,
                                             TTiffTagID AYTagID, TTiffTagID AUnitTagID, TXMPNamespace ASchema,
                                             const char* AXName, const char* AYName, const char* AUnitName)
    : FOwner(&AOwner), FSection(ASection), FXTagID(AXTagID), FYTagID(AYTagID), FUnitTagID(AUnitTagID),
      FSchema(ASchema), FXName(AXName), FYName(AYName), FUnitName(AUnitName) {}

TExifSection& TCustomExifResolution::Section() const { return FOwner->SectionNoLoad(FSection); }

TTiffLongWordFraction TCustomExifResolution::X() const { return Section().GetFractionValue(FXTagID, 0); }
TTiffLongWordFraction TCustomExifResolution::Y() const { return Section().GetFractionValue(FYTagID, 0); }

void TCustomExifResolution::SetFraction(TTiffTagID ID, const char* XMPName, TTiffLongWordFraction Value) {
  Section().SetFractionValue(ID, 0, Value);
  if (FSchema != xsUnknown) FOwner->XMPPacket().UpdateProperty(FSchema, XMPName, Value.AsString());
}

void TCustomExifResolution::SetX(TTiffLongWordFraction Value) { SetFraction(FXTagID, FXName, Value); }
void TCustomExifResolution::SetY(TTiffLongWordFraction Value) { SetFraction(FYTagID, FYName, Value); }

uint16_t TCustomExifResolution::Unit() const { return Section().GetWordValue(FUnitTagID, 0, 1); }

void TCustomExifResolution::SetUnit(uint16_t Value) {
  Section().SetWordValue(FUnitTagID, 0, Value);
  if (FSchema == xsUnknown) return;
  if (Value == 1)
    FOwner->XMPPacket().RemoveProperty(FSchema, FUnitName);
  else
    FOwner->XMPPacket().UpdateProperty(FSchema, FUnitName, int32_t(Value));
}

bool TCustomExifResolution::MissingOrInvalid() const {
  TExifTag* t;
  return !Section().Find(FXTagID, t) || t->GetDataType() != tdLongWordFraction || !Section().Find(FYTagID, t) ||
         t->GetDataType() != tdLongWordFraction;
}

void TCustomExifResolution::Assign(const TCustomExifResolution* Source) {
  InUpdate(*FOwner, [&] {
    if (!Source || Source->MissingOrInvalid()) {
      Section().Remove(std::vector<TTiffTagID>{FXTagID, FYTagID, FUnitTagID});
      if (FSchema != xsUnknown) FOwner->XMPPacket().RemoveProperties(FSchema, {FXName, FYName, FUnitName});
      return;
    }
    // Read all three first: the source may be this very object.
    TTiffLongWordFraction x = Source->X(), y = Source->Y();
    uint16_t unit = Source->Unit();
    SetX(x);
    SetY(y);
    SetUnit(unit);
  });
}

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
  general.SetStringValue(0x010E, Value);
  // The Windows subject feeds the same XMP description: clearing the description keeps it.
  if (!Value.empty() || FXMPPacket->UpdatePolicy() == xwRemove || !general.Find(0x9C9F))
    FXMPPacket->UpdateProperty(xsDublinCore, "description", xpAltArray, Value);
}

// ---- orientation ----

TTiffOrientation TCustomExifData::ReadOrientation(TExifSectionKind Kind) const {
  uint16_t v;
  if (!SectionNoLoad(Kind).TryGetWordValue(0x0112, 0, v)) return toUndefined;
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
  if (details.Find(ID, t) && t->GetDataType() == tdWord && t->GetElementCount() == 1 && Value.Value() <= 65535) {
    details.SetWordValue(ID, 0, uint16_t(Value.Value()));
  } else {
    if (details.Find(ID, t) && (t->GetDataType() != tdLongWord || t->GetElementCount() != 1))
      t->UpdateData(tdLongWord, 1, nullptr);
    details.SetLongWordValue(ID, 0, Value.Value());
  }
  FXMPPacket->UpdateProperty(xsExif, XMPName, std::to_string(Value.Value()));
}

// ---- comments and author ----

std::string TCustomExifData::UserCommentAsString() const {
  const TExifTag* t = SectionNoLoad(esDetails).Find(0x9286);
  if (!t || (t->GetDataType() != tdByte && t->GetDataType() != tdUndefined) || t->GetElementCount() <= 9) return {};
  const char* p = reinterpret_cast<const char*>(t->DataBytes());
  const size_t count = size_t(t->DataSize());
  if (std::memcmp(p, UnicodeHeader, 8) == 0) {
    const size_t chars = (count - 8) / 2;
    return FEndianness == BigEndian ? UTF16BEToUTF8(p + 8, chars * 2) : UTF16LEToUTF8(p + 8, chars * 2);
  }
  std::string text(p + 8, count - 8);
  if (std::memcmp(p, ASCIIHeader, 8) == 0)
    while (!text.empty() && static_cast<unsigned char>(text.back()) < 33) text.pop_back();
  return Windows1252ToUTF8(text);
}

std::string TCustomExifData::Comments() const {
  std::string s = SectionNoLoad(esGeneral).GetWindowsStringValue(0x9C9C);
  return s.empty() ? UserCommentAsString() : s;
}

void TCustomExifData::SetComments(const std::string& Value) {
  FXMPPacket->UpdateProperty(xsExif, "UserComment", xpAltArray, Value);
  TExifSection& details = SectionNoLoad(esDetails);
  if (Value.empty()) {
    SectionNoLoad(esGeneral).Remove(0x9C9C);
    details.Remove(0x9286);
    return;
  }
  SectionNoLoad(esGeneral).SetWindowsStringValue(0x9C9C, Value);
  TExifTag* t;
  if (!details.Find(0x9286, t)) return;
  std::string text = FEndianness == BigEndian ? UTF8ToUTF16BE(Value) : UTF8ToUTF16LE(Value);
  std::string data(UnicodeHeader, 8);
  data += text;
  // EXIF types UserComment UNDEFINED; other readers flag or misread anything else.
  if (!details.IsExtendable() && data.size() > 4 && int64_t(data.size()) > t->OriginalDataSize())
    t->UpdateData(tdUndefined, 0, nullptr);
  else
    t->UpdateData(tdUndefined, int32_t(data.size()), data.data());
}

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
  if (OnlyASCII(Value)) {
    if (general.Find(0x013B, artist)) {
      std::string ascii = Value;
      ascii.push_back('\0');
      artist->UpdateData(tdAscii, int32_t(ascii.size()), ascii.data());
      if (general.Find(0x9C9D)) general.SetWindowsStringValue(0x9C9D, Value);
    } else {
      general.SetStringValue(0x013B, Value);
      general.SetWindowsStringValue(0x9C9D, Value);
    }
    return;
  }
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
