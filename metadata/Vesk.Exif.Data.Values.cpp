// The value objects of the EXIF data object: flash, versions, ISO speed ratings, GPS
// fractions with their reference letters and GPS coordinates.
#include <cstring>

#include "metadata/Vesk.Exif.Data.Update.h"
#include "metadata/Vesk.Exif.Data.h"

namespace {
// Raised by both Assign families below when the source's reference letter is not among the
// target's FValidRefs.
constexpr TResourceString SAssignError{"Eine GPS-Angabe mit diesem Bezug kann hier nicht zugewiesen werden"};

// The upper-cased first byte of an ASCII tag with more than one element; 0 otherwise.
char RefLetterOf(const TExifSection& Section, TTiffTagID ID) {
  // An ASCII tag counts its terminating zero, so one letter makes two elements and a count of 1
  // leaves no room for a letter. A lower-case letter is accepted: 'n' (110) becomes 'N' (78).
  const TExifTag* t = Section.Find(ID);
  if (!t || t->GetDataType() != tdAscii || t->GetElementCount() < 2) return 0;
  char c = char(t->DataBytes()[0]);
  return (c >= 'a' && c <= 'z') ? char(c - 32) : c;
}
}  // namespace

// Maps a GPS tag to its XMP property name; an empty name means the tag has no property of its own.
// The latitude and longitude reference tags (1, 3, 19, 21) fall to the default, because in XMP
// that letter ends the coordinate's text, which SetDirection builds.
const char* GPSTagXMPName(TTiffTagID ID) {
  switch (ID) {
    case 0: return "GPSVersionID";
    case 2: return "GPSLatitude";
    case 4: return "GPSLongitude";
    case 5: return "GPSAltitudeRef";
    case 6: return "GPSAltitude";
    case 7: return "GPSTimeStamp";
    case 8: return "GPSSatellites";
    case 9: return "GPSStatus";
    case 10: return "GPSMeasureMode";
    case 11: return "GPSDOP";
    case 12: return "GPSSpeedRef";
    case 13: return "GPSSpeed";
    case 14: return "GPSTrackRef";
    case 15: return "GPSTrack";
    case 16: return "GPSImgDirectionRef";
    case 17: return "GPSImgDirection";
    case 18: return "GPSMapDatum";
    case 20: return "GPSDestLatitude";
    case 22: return "GPSDestLongitude";
    case 23: return "GPSDestBearingRef";
    case 24: return "GPSDestBearing";
    case 26: return "GPSDestDistance";
    case 30: return "GPSDifferential";
    default: return "";
  }
}

namespace {
// Copies a GPS value into XMP under the tag's name and does nothing when GPSTagXMPName has none,
// so callers can pass reference tags without testing them first.
void UpdateGPSMirror(TCustomExifData& Owner, TTiffTagID ID, const std::string& Value) {
  const char* name = GPSTagXMPName(ID);
  if (*name) Owner.XMPPacket().UpdateProperty(xsExif, name, Value);
}
}  // namespace

// ---- flash ----

uint16_t TExifFlashInfo::BitSet() const { return FOwner->SectionNoLoad(esDetails).GetWordValue(0x9209, 0, 0); }

// BitSet gives 0 both for an absent tag and for a stored 0. Assign asks here so that a missing
// value is cleared in the target, not turned into "did not fire".
bool TExifFlashInfo::HasBitSet() const {
  uint16_t v;
  return FOwner->SectionNoLoad(esDetails).TryGetWordValue(0x9209, 0, v);
}

void TExifFlashInfo::ClearBitSet() {
  FOwner->SectionNoLoad(esDetails).Remove(0x9209);
  FOwner->XMPPacket().RemoveProperty(xsExif, "Flash");
}

// 0 is a value ("the flash did not fire"), stored like any other.
void TExifFlashInfo::SetBitSet(uint16_t Value) {
  TExifSection& details = FOwner->SectionNoLoad(esDetails);
  TXMPPacket& xmp = FOwner->XMPPacket();
  // The tag has to be written before the XMP part: StrobeLight() further down reads the bits back
  // from it, not from Value.
  details.SetWordValue(0x9209, 0, Value);
  if (xmp.UpdatePolicy() == xwRemove) {
    xmp.RemoveProperty(xsExif, "Flash");
    return;
  }
  TXMPSchema& schema = xmp.FindOrAddSchema(xsExif);
  TXMPProperty* prop;
  if (!schema.FindProperty("Flash", prop)) {
    // Under xwUpdateIfExists a packet without the Flash property stays without it; the tag alone
    // carries the value.
    if (xmp.UpdatePolicy() == xwUpdateIfExists) return;
    prop = &schema.AddProperty("Flash");
  }
  // XMP holds the flash as a structure with one field per group of bits. For 0x1F, Fired is true,
  // Function and RedEyeMode are false, Mode is (0x1F >> 3) & 3 = 3, and Return is 3, since bits 4
  // and 2 are both set.
  prop->SetKind(xpStructure);
  const TExifStrobeLight strobe = StrobeLight();
  prop->UpdateSubProperty("Fired", bool(Value & 1));
  prop->UpdateSubProperty("Function", bool(Value & 0x20));
  prop->UpdateSubProperty("Mode", int32_t((Value >> 3) & 3));
  prop->UpdateSubProperty("RedEyeMode", bool(Value & 0x40));
  prop->UpdateSubProperty("Return", int32_t(strobe == esDetected ? 3 : strobe == esUndetected ? 2 : 0));
}

// Replaces the two mode bits and keeps the others: compulsory fire is 0x08, suppression 0x10,
// automatic both, and another value leaves them clear. Setting suppression on 0x19 gives 0x01,
// then 0x11.
void TExifFlashInfo::SetMode(TExifFlashMode Value) {
  uint16_t b = BitSet() & ~0x18;
  if (Value == efCompulsorySuppression || Value == efAuto) b |= 0x10;
  if (Value == efCompulsoryFire || Value == efAuto) b |= 0x08;
  SetBitSet(b);
}

// Bit 4 tells whether the flash can detect the strobe's return at all, bit 2 whether it did. Bit 2
// without bit 4 therefore counts as no detection function.
TExifStrobeLight TExifFlashInfo::StrobeLight() const {
  const uint16_t b = BitSet();
  if (!(b & 4)) return esNoDetectionFunction;
  return (b & 2) ? esDetected : esUndetected;
}

// Detected needs both bits (6), undetected just bit 4. Both are cleared first, so going from
// detected to undetected does not leave bit 2 behind.
void TExifFlashInfo::SetStrobeLight(TExifStrobeLight Value) {
  uint16_t b = BitSet() & ~0x06;
  if (Value == esUndetected) b |= 4;
  if (Value == esDetected) b |= 6;
  SetBitSet(b);
}

TTiffLongWordFraction TExifFlashInfo::StrobeEnergy() const {
  return FOwner->SectionNoLoad(esDetails).GetFractionValue(0xA20B, 0);
}

void TExifFlashInfo::SetStrobeEnergy(TTiffLongWordFraction Value) {
  FOwner->SectionNoLoad(esDetails).SetFractionValue(0xA20B, 0, Value);
  FOwner->XMPPacket().UpdateProperty(xsExif, "FlashEnergy", Value.AsString());
}

// True when neither the flash bits nor the energy exist in a usable type. The signed variants are
// accepted as well as the unsigned ones.
bool TExifFlashInfo::MissingOrInvalid() const {
  TExifSection& d = FOwner->SectionNoLoad(esDetails);
  return !d.TagExists(0x9209, TiffTypes({tdWord, tdSmallInt})) &&
         !d.TagExists(0xA20B, TiffTypes({tdLongWordFraction, tdLongIntFraction}));
}

void TExifFlashInfo::Assign(const TExifFlashInfo* Source) {
  // Everything is read from Source before the first write, since Source may be this object or
  // belong to the same owner. A null Source clears the bits and sets a default-constructed energy.
  const bool has = Source && Source->HasBitSet();
  const uint16_t bits = Source ? Source->BitSet() : 0;
  const TTiffLongWordFraction energy = Source ? Source->StrobeEnergy() : TTiffLongWordFraction();
  InUpdate(*FOwner, [&] {
    if (has)
      SetBitSet(bits);
    else
      ClearBitSet();
    SetStrobeEnergy(energy);
  });
}

// ---- versions ----

TExifVersionElement TCustomExifVersion::GetElement(int32_t Index) const {
  uint8_t b;
  if (!FOwner || !FOwner->SectionNoLoad(FSectionKind).TryGetByteValue(FTagID, Index, b)) return 0;
  // Versions are stored either as characters or as plain numbers, and both read as the number: the
  // byte '2' (50) gives 2, and so does a byte of 2.
  return b >= '0' ? uint8_t(b - '0') : b;
}

void TCustomExifVersion::SetElement(int32_t Index, TExifVersionElement Value) {
  if (!FOwner) return;
  TExifSection& s = FOwner->SectionNoLoad(FSectionKind);
  TExifTag* t = s.Find(FTagID);
  if (t && t->GetDataType() != FTiffDataType) t->SetDataType(FTiffDataType);
  // A version made from nothing gets all four bytes EXIF gives it: the leading "0" of the
  // characters, or the GPS version's fourth number. Other readers reject a zero byte in
  // front or three elements.
  if (!t) {
    // Example: with FMajorIndex 1 and characters stored, setting elements 1 to 3 to 2, 3 and 1
    // leaves the bytes "0231".
    if (FMajorIndex > 0)
      s.SetByteValue(FTagID, 0, FStoreAsChar ? '0' : 0);
    else
      s.SetByteValue(FTagID, FMajorIndex + 3, FStoreAsChar ? '0' : 0);
  }
  const uint8_t v = FStoreAsChar ? uint8_t(Value + '0') : Value;
  TExifTag* written = s.SetByteValue(FTagID, Index, v);
  // The byte write can leave a type other than the version's own, for instance on a tag just made,
  // so the type is set again afterwards.
  if (written->GetDataType() != FTiffDataType) written->SetDataType(FTiffDataType);
}

std::string TCustomExifVersion::AsString() const {
  if (MissingOrInvalid()) return {};
  // The separator follows the format settings, so the same version may read 2.3.1 or 2,3,1.
  // SetAsString takes either, as it does not look at which character separates the numbers.
  const char sep = FormatSettings().DecimalSeparator;
  std::string r = std::to_string(Major() & 0x7F);
  r += sep;
  r += std::to_string(Minor() & 0x7F);
  r += sep;
  r += std::to_string(Release() & 0x7F);
  return r;
}

void TCustomExifVersion::SetAsString(const std::string& Value) {
  if (Value.empty()) {
    Clear();
    return;
  }
  size_t i = 0;
  // Takes one digit per number. The end of the text counts as 0, so "2" means 2.0.0; a character
  // that is not a digit raises ERangeError.
  auto digit = [&]() -> uint8_t {
    if (i >= Value.size()) return 0;
    const char c = Value[i++];
    if (c < '0' || c > '9') throw ERangeError(SRangeError);
    return uint8_t(c - '0');
  };
  const uint8_t major = digit();
  uint8_t minor = 0, release = 0;
  if (i < Value.size()) {
    ++i;  // the separator
    minor = digit();
    // The second separator is optional, so "2.31" and "2.3.1" both give 2, 3 and 1.
    if (i < Value.size() && (Value[i] < '0' || Value[i] > '9')) ++i;
    release = digit();
  }
  // Nothing is stored until the whole text has been parsed, so a text that raises an error leaves
  // the version as it was.
  SetMajor(major);
  SetMinor(minor);
  SetRelease(release);
}

void TCustomExifVersion::Clear() {
  if (FOwner) FOwner->SectionNoLoad(FSectionKind).Remove(FTagID);
}

void TCustomExifVersion::Assign(const TCustomExifVersion* Source) {
  if (!Source || Source->MissingOrInvalid()) {
    Clear();
    return;
  }
  // The elements travel as numbers, not as raw bytes, so each side can keep its own way of storing
  // them.
  const uint8_t a = Source->Major(), b = Source->Minor(), c = Source->Release();
  SetMajor(a);
  SetMinor(b);
  SetRelease(c);
}

TExifVersionElement TExifVersion::GetElement(int32_t Index) const {
  // Without an owner the object is a free-standing value kept in FValues: elements 1 to 3 lie in
  // slots 0 to 2, and another index, such as the leading element 0, reads as 0 and is ignored when
  // set.
  if (!FOwner) return Index >= 1 && Index <= 3 ? FValues[Index - 1] : 0;
  return TCustomExifVersion::GetElement(Index);
}

void TExifVersion::SetElement(int32_t Index, TExifVersionElement Value) {
  if (!FOwner) {
    if (Index >= 1 && Index <= 3) FValues[Index - 1] = Value;
    return;
  }
  TCustomExifVersion::SetElement(Index, Value);
}

void TExifVersion::Clear() {
  // The base Clear does nothing without an owner, so the local values are zeroed here.
  if (!FOwner) std::memset(FValues, 0, sizeof FValues);
  TCustomExifVersion::Clear();
}

// ---- ISO speed ratings ----

TExifTag* TISOSpeedRatings::CountingTag() const {
  TExifTag* t = FOwner->SectionNoLoad(esDetails).Find(0x8827);
  // Both 16-bit types count as ratings. A tag of another type is treated as absent by the readers,
  // by SetItems and as the source of Assign.
  return t && (t->GetDataType() == tdWord || t->GetDataType() == tdSmallInt) ? t : nullptr;
}

std::string TISOSpeedRatings::AsString() const {
  TExifTag* t = CountingTag();
  return t ? t->AsString() : std::string();
}

int32_t TISOSpeedRatings::Count() const {
  TExifTag* t = CountingTag();
  return t ? t->GetElementCount() : 0;
}

uint16_t TISOSpeedRatings::Items(int32_t Index) const {
  TExifTag* t = CountingTag();
  return t ? t->ReadWord(Index, 0) : 0;
}

void TISOSpeedRatings::Clear() {
  FOwner->SectionNoLoad(esDetails).Remove(0x8827);
  FOwner->XMPPacket().RemoveProperty(xsExif, "ISOSpeedRatings");
}

void TISOSpeedRatings::SetAsString(const std::string& Value) {
  if (Value.empty()) {
    Clear();
    return;
  }
  TExifSection& d = FOwner->SectionNoLoad(esDetails);
  TExifTag* t = d.Find(0x8827);
  if (!t) {
    // A one-element tag is made first, so that there is a tag to parse the text into.
    d.SetWordValue(0x8827, 0, 0);
    t = d.Find(0x8827);
  }
  t->SetAsString(Value);
  // The mirror is given the tag's own text, not Value, so XMP shows what the tag holds after
  // parsing.
  FOwner->XMPPacket().UpdateSeqProperty(xsExif, "ISOSpeedRatings", t->AsString());
}

void TISOSpeedRatings::SetCount(int32_t Value) {
  if (Value <= 0) {
    Clear();
    return;
  }
  TExifSection& d = FOwner->SectionNoLoad(esDetails);
  TExifTag* t = d.Find(0x8827);
  if (!t) t = d.SetWordValue(0x8827, 0, 0);
  t->UpdateData(tdWord, Value, nullptr);
}

// Changes an existing rating and never lengthens the list: an index outside the present count, or
// a missing tag, raises EListError. Use SetCount first to make room.
void TISOSpeedRatings::SetItems(int32_t Index, uint16_t Value) {
  TExifTag* t = CountingTag();
  if (!t || Index < 0 || Index >= t->GetElementCount()) throw EListError(Format(RTLConsts::SListIndexError, Index));
  if (t->GetDataType() != tdWord) t->SetDataType(tdWord);
  FOwner->SectionNoLoad(esDetails).SetWordValue(0x8827, Index, Value);
  TXMPPacket& xmp = FOwner->XMPPacket();
  if (xmp.UpdatePolicy() == xwRemove) {
    xmp.RemoveProperty(xsExif, "ISOSpeedRatings");
    return;
  }
  std::vector<std::string> items;
  // XMP keeps the ratings as one sequence, so the full list is sent even when one rating changes:
  // 100 and 200 with item 1 set to 400 go out as "100" and "400".
  for (int32_t i = 0; i < t->GetElementCount(); ++i) items.push_back(std::to_string(t->ReadWord(i, 0)));
  TXMPSchema* schema;
  TXMPProperty* prop;
  // Under xwUpdateIfExists a missing schema or property ends the work here, before the sequence is
  // updated.
  if (xmp.UpdatePolicy() == xwUpdateIfExists &&
      (!xmp.FindSchema(xsExif, schema) || !schema->FindProperty("ISOSpeedRatings", prop)))
    return;
  xmp.UpdateSeqProperty(xsExif, "ISOSpeedRatings", items);
}

void TISOSpeedRatings::Assign(const TISOSpeedRatings* Source) {
  TExifTag* src = Source ? Source->CountingTag() : nullptr;
  if (!src) {
    Clear();
    return;
  }
  // The bytes are copied because Source may refer to the very tag that UpdateData is about to
  // overwrite.
  std::vector<uint8_t> bytes(src->DataBytes(), src->DataBytes() + src->DataSize());
  const int32_t count = src->GetElementCount();
  InUpdate(*FOwner, [&] {
    TExifSection& d = FOwner->SectionNoLoad(esDetails);
    TExifTag* t = d.Find(0x8827);
    if (!t) t = d.SetWordValue(0x8827, 0, 0);
    // Both types CountingTag lets through are two bytes wide, so the source's bytes and count fit
    // a tdWord tag unchanged.
    t->UpdateData(tdWord, count, bytes.data());
    FOwner->XMPPacket().UpdateSeqProperty(xsExif, "ISOSpeedRatings", t->AsString());
  });
}

// ---- GPS fractions ----

TTiffLongWordFraction TCustomGPSFraction::Value() const {
  return FOwner->SectionNoLoad(esGPS).GetFractionValue(FMainTagID, 0);
}

void TCustomGPSFraction::SetValue(TTiffLongWordFraction Value) {
  FOwner->SectionNoLoad(esGPS).SetFractionValue(FMainTagID, 0, Value);
  UpdateGPSMirror(*FOwner, FMainTagID, Value.AsString());
}

char TCustomGPSFraction::RefLetter() const { return RefLetterOf(FOwner->SectionNoLoad(esGPS), FRefTagID); }

void TCustomGPSFraction::SetRefLetter(char Value) {
  const std::string text = Value ? std::string(1, Value) : std::string();
  FOwner->SectionNoLoad(esGPS).SetStringValue(FRefTagID, text);
  UpdateGPSMirror(*FOwner, FRefTagID, text);
}

void TCustomGPSFraction::Assign(const TCustomGPSFraction* Source) {
  if (!Source) {
    SetValue(TTiffLongWordFraction());
    SetRefLetter(0);
    return;
  }
  // The letter is fetched and checked before anything is written, so a refused assignment leaves
  // the target's value and reference as they were.
  const char letter = Source->RefLetter();
  // A foreign kind of value may only bring a reference this kind knows.
  if (std::strcmp(Source->FValidRefs, FValidRefs) != 0 && letter && !std::strchr(FValidRefs, letter))
    throw EConvertError(SAssignError);
  const TTiffLongWordFraction v = Source->Value();
  SetValue(v);
  SetRefLetter(letter);
}

TGPSAltitudeRef TGPSAltitude::Ref() const {
  uint8_t b;
  if (!FOwner->SectionNoLoad(esGPS).TryGetByteValue(FRefTagID, 0, b)) return alTagMissing;
  // With EnsureEnumsInRange set, the bytes 2 to 254 read as a missing tag. Without it they are
  // cast as they stand, so callers may get numbers beyond the two sea-level references.
  if (FOwner->EnsureEnumsInRange && b >= 2 && b <= 254) return alTagMissing;
  return TGPSAltitudeRef(b);
}

void TGPSAltitude::SetRef(TGPSAltitudeRef Value) {
  // "Missing" is never stored as a byte: the tag and its XMP property are both removed.
  if (Value == alTagMissing) {
    FOwner->SectionNoLoad(esGPS).Remove(FRefTagID);
    FOwner->XMPPacket().RemoveProperty(xsExif, "GPSAltitudeRef");
    return;
  }
  FOwner->SectionNoLoad(esGPS).SetByteValue(FRefTagID, 0, uint8_t(Value));
  FOwner->XMPPacket().UpdateProperty(xsExif, "GPSAltitudeRef", int32_t(Value));
}

// The altitude reference is a byte in the tag, not a letter. 'A' and 'B' stand in for it so that
// it can pass through the letter-based interface of the other GPS fractions.
char TGPSAltitude::RefLetter() const {
  const TGPSAltitudeRef r = Ref();
  return r == alAboveSeaLevel ? 'A' : r == alBelowSeaLevel ? 'B' : 0;
}

void TGPSAltitude::SetRefLetter(char Value) {
  // The comparison is exact: anything but 'A' or 'B', including 0 and lower-case letters, removes
  // the reference.
  SetRef(Value == 'A' ? alAboveSeaLevel : Value == 'B' ? alBelowSeaLevel : alTagMissing);
}

std::string TGPSAltitude::ToString() const {
  const std::string v = Value().ToString();
  if (MissingOrInvalid()) return v;
  const TGPSAltitudeRef r = Ref();
  if (r == alAboveSeaLevel) return v + " above sea level";
  if (r == alBelowSeaLevel) return v + " below sea level";
  return v;
}

TGPSSpeedRef TGPSSpeed::Ref() const {
  const char* p = RefLetter() ? std::strchr("KMN", RefLetter()) : nullptr;
  return p ? TGPSSpeedRef(p - "KMN" + 1) : srMissingOrInvalid;
}

std::string TGPSSpeed::ToString() const {
  static const char* units[] = {"", " km/h", " mph", " kt"};
  // An unknown speed reference has index 0 and an empty unit, so the number is still shown,
  // without a unit.
  return MissingOrInvalid() ? std::string() : Value().ToString() + units[Ref()];
}

TGPSDistanceRef TGPSDestDistance::Ref() const {
  static const char letters[] = "KMN";
  // The test for 0 is needed because strchr also finds the terminating zero: it would give 4, past
  // the end of the units in ToString. 'M' lies at position 1, gives 2 and so selects " mi".
  const char* p = RefLetter() ? std::strchr(letters, RefLetter()) : nullptr;
  return p ? TGPSDistanceRef(p - letters + 1) : dsMissingOrInvalid;
}

std::string TGPSDestDistance::ToString() const {
  static const char* units[] = {"", " km", " mi", " kt"};
  // Unlike a speed, a distance without a known unit gives no text at all.
  if (MissingOrInvalid() || Ref() == dsMissingOrInvalid) return {};
  return Value().ToString() + units[Ref()];
}

TGPSDirectionRef TCustomGPSFractionWithDirection::Ref() const {
  const char c = RefLetter();
  // An absent letter and an unknown one end up the same; ToString then shows the bare number.
  return c == 'T' ? drTrueNorth : c == 'M' ? drMagneticNorth : drMissingOrInvalid;
}

std::string TCustomGPSFractionWithDirection::ToString() const {
  if (MissingOrInvalid()) return {};
  const std::string v = Value().ToString();
  if (Ref() == drTrueNorth) return v + "° true north";
  if (Ref() == drMagneticNorth) return v + "° magnetic north";
  return v;
}

// ---- GPS coordinates ----

TTiffLongWordFraction TCustomGPSCoordinate::Element(int32_t Index) const {
  // Index 0 is the degrees, 1 the minutes and 2 the seconds of the one tag that holds the
  // coordinate.
  return FOwner->SectionNoLoad(esGPS).GetFractionValue(FTagID, Index);
}

char TCustomGPSCoordinate::Direction() const { return RefLetterOf(FOwner->SectionNoLoad(esGPS), FRefTagID); }

bool TCustomGPSCoordinate::MissingOrInvalid() const {
  // Seconds are not asked for: a coordinate of degrees and decimal minutes is complete. A
  // direction letter is required, since the numbers carry no sign.
  return Degrees().MissingOrInvalid() || Minutes().MissingOrInvalid() || Direction() == 0;
}

std::string TCustomGPSCoordinate::ToString() const {
  if (Degrees().MissingOrInvalid() || Minutes().MissingOrInvalid()) return {};
  const char d = Direction();
  const std::string letter = d ? std::string(1, d) : std::string();
  // Without seconds the minutes are written as a decimal: 51/1 and 3025/100 with 'N' give
  // "51,30.25N". With seconds the three numbers are listed, as in "51,30,15N". SetDirection uses
  // this text for XMP.
  if (Seconds().MissingOrInvalid())
    return Format("%s,%g%s", Degrees().ToString(), double(Minutes().Quotient()), letter);
  return Degrees().ToString() + "," + Minutes().ToString() + "," + Seconds().ToString() + letter;
}

void TCustomGPSCoordinate::SetDirection(char Value) {
  TExifSection& gps = FOwner->SectionNoLoad(esGPS);
  const char* name = GPSTagXMPName(FTagID);
  // In XMP the letter is part of the coordinate's text, so removing the direction drops the whole
  // property, while the tag with the numbers stays.
  if (Value == 0) {
    gps.Remove(FRefTagID);
    FOwner->XMPPacket().RemoveProperty(xsExif, name);
    return;
  }
  if (Value >= 'a' && Value <= 'z') Value = char(Value - 32);
  std::string text = ToString();
  gps.SetStringValue(FRefTagID, std::string(1, Value));
  // ToString ended the text with the old letter, if there was one. It is cut off so the new one
  // can take its place: "51,30.25N" set to 'S' becomes "51,30.25S".
  while (!text.empty() && ((text.back() >= 'A' && text.back() <= 'Z') || (text.back() >= 'a' && text.back() <= 'z')))
    text.pop_back();
  // Without valid degrees and minutes there is no text to mirror; the reference tag has been
  // written all the same.
  if (text.empty()) return;
  FOwner->XMPPacket().UpdateProperty(xsExif, name, text + Value);
}

void TCustomGPSCoordinate::Assign(TTiffLongWordFraction ADegrees, TTiffLongWordFraction AMinutes,
                                  TTiffLongWordFraction ASeconds, char ADirection) {
  InUpdate(*FOwner, [&] {
    TExifSection& gps = FOwner->SectionNoLoad(esGPS);
    // Seconds of 0/0 mean "not given" and make a two-element tag. Seconds of 0/1 are a real zero
    // and are kept as a third element.
    const int32_t count = (ASeconds.Numerator == 0 && ASeconds.Denominator == 0) ? 2 : 3;
    TExifTag* t = gps.Find(FTagID);
    if (!t) {
      gps.SetFractionValue(FTagID, count - 1, TTiffLongWordFraction(0, 1));
      t = gps.Find(FTagID);
    }
    // Type and count are set before the elements are written, so a tag that held seconds does not
    // keep its third element when the new value has none.
    t->UpdateData(tdLongWordFraction, count, nullptr);
    gps.SetFractionValue(FTagID, 0, ADegrees);
    gps.SetFractionValue(FTagID, 1, AMinutes);
    if (count == 3) gps.SetFractionValue(FTagID, 2, ASeconds);
    t->Changed();
    // The direction comes last because SetDirection builds the XMP text from the degrees, minutes
    // and seconds now in the tag.
    SetDirection(ADirection);
  });
}

void TCustomGPSCoordinate::Assign(const TCustomGPSCoordinate* Source) {
  if (!Source) {
    FOwner->SectionNoLoad(esGPS).Remove(std::vector<TTiffTagID>{FTagID, FRefTagID});
    FOwner->XMPPacket().RemoveProperty(xsExif, GPSTagXMPName(FTagID));
    return;
  }
  const char letter = Source->Direction();
  // Equal sets of valid letters mean the same kind of coordinate. The tag is then copied with its
  // type, count and bytes, not rebuilt from three fractions.
  if (std::strcmp(Source->FValidRefs, FValidRefs) == 0) {
    const TExifTag* src = Source->FOwner->SectionNoLoad(esGPS).Find(Source->FTagID);
    if (!src) {
      Assign(nullptr);
      return;
    }
    if (src->Section() == &FOwner->SectionNoLoad(esGPS) && Source->FTagID == FTagID) {
      // Assigning to itself: write the value back so the mirror follows.
      SetDirection(letter);
      return;
    }
    // A copy is taken since the source tag may sit in the same section as the target, which is
    // changed below.
    std::vector<uint8_t> bytes(src->DataBytes(), src->DataBytes() + src->DataSize());
    const uint16_t type = src->GetDataType();
    const int32_t count = src->GetElementCount();
    InUpdate(*FOwner, [&] {
      TExifSection& gps = FOwner->SectionNoLoad(esGPS);
      TExifTag* t = gps.Find(FTagID);
      if (!t) {
        gps.SetFractionValue(FTagID, 0, TTiffLongWordFraction(0, 1));
        t = gps.Find(FTagID);
      }
      t->UpdateData(type, count, bytes.data());
      // Follows the data for the same reason as in the other Assign: the mirror text is read from
      // the tag.
      SetDirection(letter);
    });
    return;
  }
  // A letter the target does not know is refused before any change. A missing letter passes, and
  // SetDirection(0) then removes the reference and the mirror.
  if (letter && !std::strchr(FValidRefs, letter)) throw EConvertError(SAssignError);
  Assign(Source->Degrees(), Source->Minutes(), Source->Seconds(), letter);
}

TGPSLatitudeRef TGPSLatitude::Ref() const {
  // Direction() has already upper-cased the letter, so a stored 'n' counts as north. Other letters
  // read as missing here, although MissingOrInvalid accepts them.
  const char c = Direction();
  return c == 'N' ? ltNorth : c == 'S' ? ltSouth : ltMissingOrInvalid;
}

TGPSLongitudeRef TGPSLongitude::Ref() const {
  const char c = Direction();
  return c == 'W' ? lnWest : c == 'E' ? lnEast : lnMissingOrInvalid;
}
