/*
 * Holds a picture's EXIF block as raw bytes and offers it as lists of named tags, as picture
 * properties and for writing back into a picture. Parse decodes the block into a short summary and
 * a full list, and the property getters ask for their values by tag name through ResolveTagValue.
 * A change decodes the block into a fresh TExifDataEx, edits that object and passes the newly
 * encoded bytes to SetData; the object itself is then dropped. The fraction helpers at the top
 * serve the resolution properties, which are read from text and stored as numerator and
 * denominator.
 */
#include "metadata/ExifMetaData.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>

#include "framework/AsciiCase.h"
#include "framework/EncodingTools.h"
#include "framework/Gettext.h"
#include "framework/StreamImp.h"
#include "framework/SysUtils.h"
#include "metadata/FormatSettings.h"
#include "metadata/Vesk.Exif.TagDefs.h"

// ---- Rationals ---------------------------------------------------------------------------

namespace {

// Decimal digits as a 32-bit number; False for no digits or a number beyond 32 bits.
bool DigitsToInt32(const std::string& Digits, int32_t& Value) {
  if (Digits.empty()) return false;
  int64_t v = 0;
  for (char c : Digits) {
    // The limit is tested after each digit, so v never grows past ten times the 32-bit maximum
    // plus 9 and cannot overflow its 64 bits, however long the text is. Leading zeros do no harm:
    // "007" gives 7.
    v = v * 10 + (c - '0');
    if (v > std::numeric_limits<int32_t>::max()) return false;
  }
  Value = int32_t(v);
  return true;
}

// Euclid with truncating remainders; the last non-zero divisor. 0 when both are 0.
int64_t GCD64(int64_t A, int64_t B) {
  // The result can be negative, because a remainder takes the sign of its dividend: for -10 and 4
  // the pairs run (-10, 4), (4, -2), (-2, 0) and give -2. Callers therefore drop the sign before
  // they divide.
  while (B != 0) {
    int64_t r = A % B;
    A = B;
    B = r;
  }
  return A;
}

// Unlike TryParseRational, this refuses any character that is not a digit, so "300 dpi" fails. An
// empty text passes the loop and is turned down by DigitsToInt32.
bool IsWholeNumberText(const std::string& Text, int32_t& Value) {
  for (char c : Text)
    if (c < '0' || c > '9') return false;
  return DigitsToInt32(Text, Value);
}

}  // namespace

// Reads digits, a slash or colon, and digits again, and stops at the first other character: "10/4"
// gives 5/2, and so does "10:4 x". A sign or a blank in front ends the scan before any digit and
// fails. A number without a separator, such as "300", fails too, since its denominator stays
// empty; ResolutionOf handles that case itself.
bool TryParseRational(const std::string& Text, TExifRational& R) {
  std::string numerator, denominator;
  bool separated = false;
  for (char c : Text) {
    if (c >= '0' && c <= '9')
      (separated ? denominator : numerator).push_back(c);
    else if (c == '/' || c == ':')
      separated = true;
    else
      break;
  }
  int32_t n = 0, d = 0;
  if (DigitsToInt32(numerator, n) && n >= 0 && DigitsToInt32(denominator, d) && d > 0) {
    R = MakeRational(n, d);
    return true;
  }
  R = TExifRational{};
  return false;
}

// Brings the fraction to its normal form, with the sign on the numerator and no common divisor: 10
// and -4 become -10/4 and then -5/2.
TExifRational MakeRational(int32_t N, int32_t D) {
  TExifRational r{N, D};
  NormalizeSign(r);
  Reduce(r);
  return r;
}

void NormalizeSign(TExifRational& R) {
  constexpr int32_t lowest = std::numeric_limits<int32_t>::min();
  // The most negative number has no positive counterpart in 32 bits: it stays as it is.
  if (R.Denominator < 0 && R.Denominator != lowest && R.Numerator != lowest) {
    R.Numerator = -R.Numerator;
    R.Denominator = -R.Denominator;
  }
}

void Reduce(TExifRational& R) {
  NormalizeSign(R);
  // Zero has one form, 0/1, whatever the denominator was, even 0.
  if (R.Numerator == 0) {
    R = TExifRational{0, 1};
    return;
  }
  // A non-zero number over 0 is kept as it is; RationalToSingle reads it as 0.
  if (R.Denominator == 0) return;
  // The divisor needs 64 bits: when both parts are the lowest 32-bit number it is 2^31, which
  // int32_t cannot hold.
  int64_t g = GCD64(R.Numerator, R.Denominator);
  if (g < 0) g = -g;
  if (g > 1) {
    R.Numerator = int32_t(int64_t(R.Numerator) / g);
    R.Denominator = int32_t(int64_t(R.Denominator) / g);
  }
}

float RationalToSingle(const TExifRational& R) {
  if (R.Denominator == 0) return 0.0f;
  // The division is done in double because a float cannot hold every 32-bit integer exactly; only
  // the quotient is rounded to float.
  return float(double(R.Numerator) / double(R.Denominator));
}

void NormalizeSign64(TExifRational64& R) {
  constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
  if (R.Denominator < 0 && R.Denominator != lowest && R.Numerator != lowest) {
    R.Numerator = -R.Numerator;
    R.Denominator = -R.Denominator;
  }
}

void Reduce64(TExifRational64& R) {
  NormalizeSign64(R);
  if (R.Numerator == 0) {
    R = TExifRational64{0, 1};
    return;
  }
  constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
  // The lowest number is left alone here, since there is no wider type to fall back on as in
  // Reduce: its remainder by -1 overflows in GCD64, and a divisor equal to it could not be
  // negated.
  if (R.Denominator == 0 || R.Numerator == lowest || R.Denominator == lowest) return;
  int64_t g = GCD64(R.Numerator, R.Denominator);
  if (g < 0) g = -g;
  if (g > 1) {
    R.Numerator /= g;
    R.Denominator /= g;
  }
}

// Expands X as a continued fraction and takes the first convergent whose error is within Tolerance
// times the size of X, so the tolerance is relative. For 2.5 the first convergent is 2/1, the rest
// 0.5 turns into 2, and the next is (2*2+1)/(2*1+0) = 5/2, which is exact. On failure R is 0/1.
bool TryFloatToRational64(double X, double Tolerance, TExifRational64& R) {
  R = TExifRational64{0, 1};
  // Beyond 2^62 no convergent would leave room for its next step; NaN and infinities have
  // no fraction at all.
  constexpr double limit = 4611686018427387904.0;  // 2^62
  if (!std::isfinite(X) || std::fabs(X) >= limit) return false;
  if (X == std::trunc(X)) {
    R = TExifRational64{int64_t(X), 1};
    return true;
  }
  // The expansion runs on the absolute value, so that all terms and convergents are non-negative;
  // the sign is put back at the end.
  const double a = std::fabs(X);
  double y = a;
  // h1/k1 is the latest convergent and h2/k2 the one before it. The starting values 1/0 and 0/1
  // make the first step give floor(y)/1.
  int64_t h2 = 0, h1 = 1, k2 = 1, k1 = 0;
  bool found = false;
  // Every step at least doubles the denominator from the second on, so 64 steps are more
  // than 64-bit numbers can take; the overflow checks end the expansion before that.
  for (int step = 0; step < 64 && !found; ++step) {
    // Written as a negation so that NaN ends the loop as well. The cast to int64_t below needs a
    // value under this limit.
    if (!(y < limit)) break;
    const int64_t b = int64_t(std::floor(y));
    int64_t h, k;
    // An overflow leaves found false, so the whole conversion fails rather than settling for the
    // last convergent, which had missed the tolerance.
    if (__builtin_mul_overflow(b, h1, &h) || __builtin_add_overflow(h, h2, &h) ||
        __builtin_mul_overflow(b, k1, &k) || __builtin_add_overflow(k, k2, &k) || k == 0)
      break;
    h2 = h1;
    h1 = h;
    k2 = k1;
    k1 = k;
    if (std::fabs(a - double(h) / double(k)) <= a * Tolerance) {
      found = true;
      break;
    }
    const double rest = y - double(b);
    // An exact fraction: the expansion has ended with this convergent.
    if (rest <= 0) {
      found = true;
      break;
    }
    y = 1.0 / rest;
  }
  if (!found) return false;
  R = TExifRational64{h1, k1};
  NormalizeSign64(R);
  Reduce64(R);
  // The numerator is non-negative here, so negating it cannot overflow.
  if (X < 0) R.Numerator = -R.Numerator;
  return true;
}

// The outcome is dropped, so a number that cannot be converted gives 0/1, the same as 0 does.
// Callers that must tell the two apart need TryFloatToRational64.
TExifRational64 FloatToRational64(double X, double Tolerance) {
  TExifRational64 r;
  TryFloatToRational64(X, Tolerance, r);
  return r;
}

// ---- TExifDataEx -------------------------------------------------------------------------

bool TExifDataEx::HasStandardSections() {
  // The array counts its sections from esGeneral, so each kind is shifted by it to get the index.
  return FSections[esGeneral - esGeneral] || FSections[esDetails - esGeneral] || FSections[esGPS - esGeneral];
}

std::vector<uint8_t> TExifDataEx::TryGetRaw() {
  // An object that holds nothing writes nothing, unless its source had an EXIF block (an
  // empty block of the picture is still the picture's block).
  if (Empty() && !HasMetadataKind(MetadataInSource(), mkExif)) return {};
  TMemoryStream s;
  SaveToStream(s);
  const uint8_t* p = static_cast<const uint8_t*>(s.Memory());
  // The bytes are copied out because the stream and its memory end with this method.
  return std::vector<uint8_t>(p, p + s.GetSize());
}

// ---- Texts -------------------------------------------------------------------------------

std::string ExifOrientationText(int32_t Value) {
  // The position in the table is the orientation code, so 6 gives "Hochformat (gegen
  // Uhrzeigersinn)". The German texts are the keys for the translation and must match it letter by
  // letter. A code outside 0 to 8 gives an empty text, which AddTag then leaves out.
  static const char* const texts[] = {"Unbekannt",
                                      "Querformat",
                                      "Querformat, vertikal gespiegelt",
                                      "180° gedreht",
                                      "Querformat, horizontal gespiegelt",
                                      "Hochformat (gegen Uhrzeigersinn), vertikal gespiegelt",
                                      "Hochformat (gegen Uhrzeigersinn)",
                                      "Hochformat (Uhrzeigersinn), vertikal gespiegelt",
                                      "Hochformat (Uhrzeigersinn)"};
  if (Value < 0 || Value > 8) return {};
  return TranslateText(texts[Value]);
}

std::string ExifExposureProgramText(int32_t Value) {
  // The table starts at -1, so the index is the value plus 1: 2 reads entry 3, "Normal".
  static const char* const texts[] = {"Unbekannt", "nicht angegeben",  "Manuell", "Normal",   "Zeitautomatik",
                                      "Blendenautomatik", "Kreativ", "Bewegung", "Portrait", "Landschaft"};
  if (Value < -1 || Value > 8) return {};
  return TranslateText(texts[Value + 1]);
}

namespace {

// The translated display name of an EXIF tag, its table name when it has none.
std::string DisplayName(TTiffTagID Tag) { return ExifTagFriendlyName(Tag, ExifTagName(Tag)); }

void AddTag(TMetaDataTagList& List, const std::string& Name, const std::string& Value) {
  if (!Value.empty()) List.Add(Name, Value);
}

// A readable date as the user's short date and long time (the time left out at midnight).
std::string DateText(const TDateTimeTagValue& Value) {
  if (Value.MissingOrInvalid()) return {};
  return DateTimeToStr(Value.Value(), FormatSettings());
}

// Two decimals in the user's notation.
std::string FixedText(long double Value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2Lf", Value);
  std::string r(buffer);
  // The number is formatted first and its point replaced afterwards: 2.8 becomes "2.80", and
  // "2,80" for a user with a decimal comma.
  for (char& c : r)
    if (c == '.') c = FormatSettings().DecimalSeparator;
  return r;
}

// The table name of a tag in its section.
std::string TableName(TExifSectionKind Kind, TTiffTagID ID) {
  // GPS tags have a numbering of their own that overlaps the other sections, so an ID means
  // nothing without its section. Parse lists tags under these names, and setting and removing find
  // them by the same names.
  return Kind == esGPS ? GPSTagName(ID) : ExifTagName(ID);
}

// The order counts: it is the order of the full list, and RemoveTagValue takes the first match in
// it.
constexpr TExifSectionKind ListedSections[] = {esGeneral, esDetails, esGPS};

}  // namespace

// ---- TExifMetaDataContainer ----------------------------------------------------------------

std::unique_ptr<TExifDataEx> TExifMetaDataContainer::GetExifData() {
  // Each call decodes the block anew. Edits to the returned object reach the container only when
  // its bytes are passed to SetData; without a block the object starts out empty.
  auto data = std::make_unique<TExifDataEx>();
  if (!FRaw.empty()) {
    try {
      // The stream takes a 32-bit size, so a larger block is cut at INT32_MAX instead of wrapping
      // to a negative size.
      TUserMemoryStream s(FRaw.data(), int32_t(std::min<size_t>(FRaw.size(), INT32_MAX)));
      data->LoadFromStream(s);
    } catch (...) {
      // A damaged block gives what loaded before the damage.
    }
  }
  // The block is the EXIF data alone: the data object's XMP packet is never written from
  // here (the XMP container carries the picture's packet), so the setters' XMP mirrors
  // have nothing to update.
  data->XMPPacket().Clear();
  data->SetXMPWritePolicy(xwUpdateIfExists);
  return data;
}

template <typename F>
void TExifMetaDataContainer::Change(F&& Change) {
  std::unique_ptr<TExifDataEx> data = GetExifData();
  try {
    Change(*data);
    // Reached only if the change went through, and SetData runs only once encoding has succeeded
    // too. An exception from either drops the edited copy, and the caller is not told.
    SetData(data->TryGetRaw());
  } catch (const std::exception&) {
    // A change the library refuses (or cannot save) leaves the block as it was.
  }
}

bool TExifMetaDataContainer::Load(const IPtr<IVFSFile>& VFSFile) {
  TMetaDataContainer::Load(VFSFile);
  IPtr<IStream> stream;
  if (!VFSFile || !VFSFile->GetStream(stream) || !stream) return false;
  try {
    TIStreamWrapper s(stream);
    TExifDataEx data;
    data.LoadFromGraphic(s);
    // What is kept is the block as TExifDataEx encodes it, not the bytes as they stood in the
    // picture.
    SetData(data.TryGetRaw());
  } catch (const std::exception&) {
    // A picture that cannot be read is given an empty block, so nothing of an earlier load
    // remains.
    SetData(std::vector<uint8_t>());
  }
  return FMetaDataStatus == mdsOk;
}

// Builds two lists: a translated summary for display, and a hidden one named "Exif" with every tag
// of the listed sections under its table name. Without any standard section neither list is made.
void TExifMetaDataContainer::Parse() {
  std::unique_ptr<TExifDataEx> d = GetExifData();
  if (!d->HasStandardSections()) return;

  IPtr<TMetaDataTagList> summary = NewSingleTagList("Exif - " + TranslateText("Aufbereitet"));
  TMetaDataTagList& s = *summary;
  AddTag(s, DisplayName(0x9003), DateText(d->DateTimeOriginal()));
  // The model is shown only together with a make, as "make (model)".
  if (!d->CameraMake().empty())
    AddTag(s, DisplayName(0x0110), Format("%s (%s)", d->CameraMake(), d->CameraModel()));
  AddTag(s, DisplayName(0x013B), d->Author());
  AddTag(s, DisplayName(0x8298), d->Copyright());
  if (!d->ExifImageWidth().MissingOrInvalid() && !d->ExifImageHeight().MissingOrInvalid())
    AddTag(s, TranslateText("Auflösung"),
           Format("%dx%d", int64_t(d->ExifImageWidth().Value()), int64_t(d->ExifImageHeight().Value())));
  if (!d->Flash().MissingOrInvalid())
    AddTag(s, TranslateText("Blitz"), TranslateText(d->Flash().Fired() ? "Ja" : "Nein"));
  if (!d->FocalLength().MissingOrInvalid())
    AddTag(s, DisplayName(0x920A), FixedText(d->FocalLength().Quotient()) + " mm");
  if (!d->ExposureTime().MissingOrInvalid()) {
    std::string text = d->ExposureTime().ToString();
    // The ISO value follows the exposure time in brackets, as in " (ISO 100)", and also gets a row
    // of its own below.
    if (!d->ISOSpeedRatings().MissingOrInvalid())
      text += Format(" (%s %s)", TranslateText("ISO"), d->ISOSpeedRatings().AsString());
    AddTag(s, DisplayName(0x829A), text);
  }
  // -1 means there is no value, and is tested here because the text table would turn it into
  // "Unbekannt".
  if (d->ExposureProgram() != -1) AddTag(s, DisplayName(0x8822), ExifExposureProgramText(d->ExposureProgram()));
  if (!d->ISOSpeedRatings().MissingOrInvalid())
    AddTag(s, DisplayName(0x8827), "ISO " + d->ISOSpeedRatings().AsString());
  if (!d->FNumber().MissingOrInvalid()) AddTag(s, DisplayName(0x829D), "F" + FixedText(d->FNumber().Quotient()));
  if (d->SubjectDistanceRange() != -1)
    AddTag(s, DisplayName(0xA40C), SubjectDistanceRangeText(int16_t(d->SubjectDistanceRange())));
  AddTag(s, DisplayName(0x0112), ExifOrientationText(d->Orientation()));
  AddTag(s, TranslateText("Exif-Kommentar"), d->Comments());

  IPtr<TMetaDataTagList> full(New<TMetaDataTagList>("Exif"));
  full->SetVisible(false);
  // The list is added while still empty; the loop fills the same object through its pointer.
  FMetaDataTagLists->Add(IPtr<IInterface>(static_cast<IMetaDataTagList*>(full.get())));
  for (TExifSectionKind kind : ListedSections)
    for (TExifTag* tag : d->Sections(kind).Tags()) {
      const TTiffTagID id = tag->GetID();
      const bool gps = kind == esGPS;
      // In the Exif standard a user comment starts with an 8-byte character code, so it needs its
      // own decoding. The section is tested as well, because the ID alone does not identify a tag.
      std::string value = !gps && id == 0x9286 ? d->UserCommentAsString() : tag->AsString();
      IPtr<TMetaDataTag> item(New<TMetaDataTag>(TableName(kind, id), value));
      item->SetDescription(gps ? GPSTagDescription(id) : ExifTagDescription(id));
      // This Add takes the finished item with its description, where the one in AddTag takes a
      // name and a value. Tags with an empty value are listed here too.
      full->TInterfaceList<IMetaDataTag>::Add(IPtr<IMetaDataTag>(item));
    }

  FThumbnail.clear();
  if (d->HasThumbnail()) {
    // The thumbnail is copied because the decoded object ends with this method.
    const std::string& bytes = d->Thumbnail().Bytes();
    FThumbnail.assign(bytes.begin(), bytes.end());
  }
}

std::string TExifMetaDataContainer::ResolveTagValue(const std::string& Category, const std::string& Name) {
  std::string r = TParseRawMetaDataContainer::ResolveTagValue(Category, Name);
  // The category must match exactly here, while setting and removing ignore its case.
  if (Category != "Exif") return r;
  if (Name == "DateTimeOriginal" && r.empty()) {
    try {
      // Without an original date, the block's general date stands in, written in the user's
      // notation.
      r = DateText(GetExifData()->DateTime());
    } catch (const std::exception&) {
      r.clear();
    }
  } else if (Name == "Thumbnail") {
    // The thumbnail's bytes are carried as text, each read as a Windows-1252 character. Those from
    // 0x80 up grow to several bytes in UTF-8, so a reader has to convert the text back to get the
    // picture.
    r = EncodingTools::Windows1252ToUTF8(std::string_view(reinterpret_cast<const char*>(FThumbnail.data()),
                                                          FThumbnail.size()));
  }
  return r;
}

bool TExifMetaDataContainer::SetTagValue(const std::string& Category, const std::string& Name,
                                         const std::string& Value) {
  if (LowerAscii(Category) != "exif") return false;
  // The lists are complete before the value is recorded in them, so that a change on a
  // container not asked anything yet does not leave it with that one list.
  EnsureParsed();
  std::unique_ptr<TExifDataEx> d = GetExifData();
  try {
    for (TExifSectionKind kind : ListedSections)
      for (TExifTag* tag : d->Sections(kind).Tags())
        if (TableName(kind, tag->GetID()) == Name) {
          tag->SetAsString(Value);
          // This leaves the inner loop only: the other sections are still searched, and a tag of
          // the same name there gets the value too.
          break;
        }
  } catch (const std::exception&) {
    // A value the tag cannot take (such as non-ASCII text in an ASCII tag) changes nothing.
    return false;
  }
  // Comes after the tags have accepted the value, so a refused one never reaches the lists. A name
  // that no tag carries gets here as well, as the search only changes tags that exist.
  const bool result = TMetaDataContainer::SetTagValue(Category, Name, Value);
  try {
    SetData(d->TryGetRaw());
  } catch (const std::exception&) {
    return false;
  }
  return result;
}

// The result is true in every case, also for another category, an unknown name or a block that
// could not be encoded, so it does not tell whether a tag was removed.
bool TExifMetaDataContainer::RemoveTagValue(const std::string& Category, const std::string& Name) {
  if (LowerAscii(Category) != "exif") return true;
  EnsureParsed();
  std::unique_ptr<TExifDataEx> d = GetExifData();
  bool removed = false;
  for (TExifSectionKind kind : ListedSections) {
    if (removed) break;
    for (TExifTag* tag : d->Sections(kind).Tags())
      if (TableName(kind, tag->GetID()) == Name) {
        // The loop has to end right after this, since the tag list it walks has just changed and
        // the tag must not be used again.
        d->Sections(kind).Remove(tag->GetID());
        removed = true;
        break;
      }
  }
  TMetaDataContainer::RemoveTagValue(Category, Name);
  try {
    SetData(d->TryGetRaw());
  } catch (const std::exception&) {
  }
  return true;
}

// Writes the current block into the picture held by the stream. Any failure, a missing stream
// included, gives false.
bool TExifMetaDataContainer::InjectToStream(const IPtr<IStream>& AStream) {
  try {
    if (!AStream) return false;
    TIStreamWrapper s(AStream);
    std::unique_ptr<TExifDataEx> d = GetExifData();
    // The XMP container writes the picture's packet after this one.
    d->XMPPacket().Clear();
    d->SaveToGraphic(s);
    return true;
  } catch (...) {
    return false;
  }
}

// ---- Picture properties --------------------------------------------------------------------

int32_t TExifMetaDataContainer::IntegerOf(const char* TagName) {
  // A missing tag and a text that is no number both give 0; the Has methods tell a missing value
  // from a real 0.
  return StrToIntDef(ResolveTagValue("Exif", TagName), 0);
}

bool TExifMetaDataContainer::HasImageWidth() { return !ResolveTagValue("Exif", "ImageWidth").empty(); }
// TIFF calls the image height ImageLength, so that is the name to ask for.
bool TExifMetaDataContainer::HasImageHeight() { return !ResolveTagValue("Exif", "ImageLength").empty(); }
int32_t TExifMetaDataContainer::GetImageWidth() { return IntegerOf("ImageWidth"); }
int32_t TExifMetaDataContainer::GetImageHeight() { return IntegerOf("ImageLength"); }

void TExifMetaDataContainer::SetImageWidth(int32_t AValue) {
  Change([&](TExifDataEx& d) {
    // The tag is first made a single 32-bit number, whether or not it existed, so that element 0
    // is there to be written.
    d.Sections(esGeneral).AddOrUpdate(0x0100, tdLongWord, 1);
    d.Sections(esGeneral).SetLongWordValue(0x0100, 0, uint32_t(AValue));
  });
}

void TExifMetaDataContainer::SetImageHeight(int32_t AValue) {
  Change([&](TExifDataEx& d) {
    // 0x0101 is the ImageLength tag that GetImageHeight reads by name.
    d.Sections(esGeneral).AddOrUpdate(0x0101, tdLongWord, 1);
    d.Sections(esGeneral).SetLongWordValue(0x0101, 0, uint32_t(AValue));
  });
}

int32_t TExifMetaDataContainer::GetOrientation() { return IntegerOf("Orientation"); }
bool TExifMetaDataContainer::HasOrientation() { return !ResolveTagValue("Exif", "Orientation").empty(); }

void TExifMetaDataContainer::SetOrientation(uint16_t OrientationCode) {
  Change([&](TExifDataEx& d) {
    // Codes within the enumeration go through the typed setter; a higher one is written as the
    // bare number, so no value outside the enumeration is cast to it.
    if (OrientationCode <= toLeftBottom)
      d.SetOrientation(TTiffOrientation(OrientationCode));
    else
      d.Sections(esGeneral).SetWordValue(0x0112, 0, OrientationCode);
  });
}

void TExifMetaDataContainer::RemoveThumbnail() {
  Change([](TExifDataEx& d) { d.SetThumbnail(nullptr); });
}

// Gives the resolution in dots per inch, or 0 if the unit is neither inch (2) nor centimetre (3)
// or the text is no number.
float TExifMetaDataContainer::ResolutionOf(const char* TagName) {
  const int32_t unit = IntegerOf("ResolutionUnit");
  if (unit != 2 && unit != 3) return 0.0f;
  const std::string text = ResolveTagValue("Exif", TagName);
  TExifRational r;
  if (!TryParseRational(text, r)) {
    // The lists write a fraction over 1 as its numerator alone: 300/1 is listed as "300".
    int32_t whole = 0;
    if (!IsWholeNumberText(text, whole)) return 0.0f;
    r = TExifRational{whole, 1};
  }
  float result = RationalToSingle(r);
  // An inch has 2.54 cm, so 118 dots per centimetre become 299.72 per inch.
  if (unit == 3) result = float(result * 2.54);
  return result;
}

// Tests only that a unit and a text are there, not that the text can be read as a number.
bool TExifMetaDataContainer::HasResolutionOf(const char* TagName) {
  const std::string unit = ResolveTagValue("Exif", "ResolutionUnit");
  if (unit != "2" && unit != "3") return false;
  return !ResolveTagValue("Exif", TagName).empty();
}

float TExifMetaDataContainer::GetResolutionX() { return ResolutionOf("XResolution"); }
bool TExifMetaDataContainer::HasResolutionX() { return HasResolutionOf("XResolution"); }
float TExifMetaDataContainer::GetResolutionY() { return ResolutionOf("YResolution"); }
bool TExifMetaDataContainer::HasResolutionY() { return HasResolutionOf("YResolution"); }

namespace {

// A resolution as a fraction of two positive 32-bit numbers; False for anything that has
// none (NaN, infinities, values not above 0 or of 2^31 and more, or too fine a fraction).
bool ResolutionFraction(float Value, TExifRational64& R) {
  if (!std::isfinite(Value) || !(Value > 0.0f) || double(Value) >= 2147483648.0) return false;
  // The tolerance is one millionth of the value. 72.5 first gives 72/1, which is off by 0.5, and
  // then (2*72+1)/2 = 145/2, which is exact.
  if (!TryFloatToRational64(Value, 1e-6, R)) return false;
  constexpr int64_t top = std::numeric_limits<int32_t>::max();
  // These bounds make the casts to int32_t in SetResolution lossless.
  return R.Numerator >= 1 && R.Numerator <= top && R.Denominator >= 1 && R.Denominator <= top;
}

}  // namespace

void TExifMetaDataContainer::SetResolution(float x, float y) {
  TExifRational64 rx, ry;
  // Both axes must convert before anything is written, so one unusable value leaves the block with
  // its old pair.
  if (!ResolutionFraction(x, rx) || !ResolutionFraction(y, ry)) return;
  // Unit 2 is the inch, which ResolutionOf reads back without conversion.
  SetResolution(int32_t(rx.Numerator), int32_t(rx.Denominator), int32_t(ry.Numerator), int32_t(ry.Denominator), 2);
}

void TExifMetaDataContainer::SetResolution(int32_t XNum, int32_t XDen, int32_t YNum, int32_t YDen,
                                           uint16_t UnitCode) {
  Change([&](TExifDataEx& d) {
    // Taken by reference, so the setters work on the object that Change encodes afterwards.
    TImageResolution& r = d.Resolution();
    r.SetX(TTiffLongWordFraction(uint32_t(XNum), uint32_t(XDen)));
    r.SetY(TTiffLongWordFraction(uint32_t(YNum), uint32_t(YDen)));
    r.SetUnit(UnitCode);
  });
}
