// The metadata half of the parameter object: EXIF tag bookkeeping, arrays, GPS degrees and
// text, IPTC fields and the XMP packet.
#include <algorithm>
#include <cmath>

#include "framework/EncodingTools.h"
#include "imaging/core/imagingproc.h"
#include "imaging/core/util/IEUtils.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/imagingio.h"

// ---- EXIF tag bookkeeping ----

void TIOParamsVals::SetTagged(int32_t Tag, bool Present) {
  // fEXIF_Tags is used as a set: a tag is added only when it is not there yet and removed only
  // when it is. The one search serves both branches, and since they exclude each other, the
  // iterator is never used after push_back could have invalidated it.
  auto it = std::find(fEXIF_Tags.begin(), fEXIF_Tags.end(), Tag);
  if (Present && it == fEXIF_Tags.end()) fEXIF_Tags.push_back(Tag);
  if (!Present && it != fEXIF_Tags.end()) fEXIF_Tags.erase(it);
}

// Generates a setter that stores the value and then brings the tag list into line with it.
// SetEXIF_FNumber(2.8) adds 0x829D, SetEXIF_FNumber(-1) removes it. Assigning the f... field
// directly skips the second step, so list and value would disagree. The comparison is exact, which
// works because the "not set" values are whole numbers.
#define PWK_EXIF_SETTER(type, name, tag, notSet) \
  void TIOParamsVals::Set##name(type Value) {    \
    f##name = Value;                             \
    SetTagged(tag, Value != (notSet));           \
  }
// The last argument must equal what ResetEXIF writes into the same field, or a cleared field would
// count as present when it is set to its own value again. It differs by field because -1 is an
// ordinary brightness or exposure bias, hence -1000 there.
PWK_EXIF_SETTER(double, EXIF_ExposureTime, 0x829A, -1)
PWK_EXIF_SETTER(double, EXIF_FNumber, 0x829D, -1)
PWK_EXIF_SETTER(int32_t, EXIF_ExposureProgram, 0x8822, -1)
PWK_EXIF_SETTER(double, EXIF_CompressedBitsPerPixel, 0x9102, 0)
PWK_EXIF_SETTER(double, EXIF_ShutterSpeedValue, 0x9201, -1)
PWK_EXIF_SETTER(double, EXIF_ApertureValue, 0x9202, -1)
PWK_EXIF_SETTER(double, EXIF_BrightnessValue, 0x9203, -1000)
PWK_EXIF_SETTER(double, EXIF_ExposureBiasValue, 0x9204, -1000)
PWK_EXIF_SETTER(double, EXIF_MaxApertureValue, 0x9205, -1000)
PWK_EXIF_SETTER(double, EXIF_SubjectDistance, 0x9206, -1)
PWK_EXIF_SETTER(int32_t, EXIF_MeteringMode, 0x9207, -1)
PWK_EXIF_SETTER(int32_t, EXIF_LightSource, 0x9208, -1)
PWK_EXIF_SETTER(int32_t, EXIF_Flash, 0x9209, -1)
PWK_EXIF_SETTER(double, EXIF_FocalLength, 0x920A, -1)
PWK_EXIF_SETTER(int32_t, EXIF_ColorSpace, 0xA001, -1)
PWK_EXIF_SETTER(int32_t, EXIF_ExifImageWidth, 0xA002, 0)
PWK_EXIF_SETTER(int32_t, EXIF_ExifImageHeight, 0xA003, 0)
PWK_EXIF_SETTER(double, EXIF_FocalPlaneXResolution, 0xA20E, -1)
PWK_EXIF_SETTER(double, EXIF_FocalPlaneYResolution, 0xA20F, -1)
PWK_EXIF_SETTER(int32_t, EXIF_FocalPlaneResolutionUnit, 0xA210, -1)
PWK_EXIF_SETTER(double, EXIF_ExposureIndex, 0xA215, -1)
PWK_EXIF_SETTER(int32_t, EXIF_SensingMethod, 0xA217, -1)
PWK_EXIF_SETTER(int32_t, EXIF_FileSource, 0xA300, -1)
PWK_EXIF_SETTER(int32_t, EXIF_SceneType, 0xA301, -1)
#undef PWK_EXIF_SETTER

// ---- Arrays: an index outside the fixed size reads "not set" and changes nothing ----

namespace {
// T is deduced from the array and from notSet, so both must agree exactly: a double array needs
// -1.0, and a plain -1 does not compile. The sign is tested before the cast, since a negative
// index would turn into a huge size_t.
template <typename T, size_t N>
T GetEntry(const std::array<T, N>& a, int32_t i, T notSet) {
  return (i >= 0 && size_t(i) < N) ? a[size_t(i)] : notSet;
}
// The size N comes from the array's type, so changing an array's length in the class needs no
// change here. An index outside is dropped without notice.
template <typename T, size_t N>
void SetEntry(std::array<T, N>& a, int32_t i, T v) {
  if (i >= 0 && size_t(i) < N) a[size_t(i)] = v;
}
}  // namespace

// The array accessors are thin covers over GetEntry and SetEntry. The -1 for a bad index is the
// same value ResetEXIF fills in, so a reader needs only one test for "not there". These setters do
// not touch fEXIF_Tags.
double TIOParamsVals::GetEXIF_WhitePoint(int32_t i) const { return GetEntry(fEXIF_WhitePoint, i, -1.0); }
void TIOParamsVals::SetEXIF_WhitePoint(int32_t i, double v) { SetEntry(fEXIF_WhitePoint, i, v); }
double TIOParamsVals::GetEXIF_PrimaryChromaticities(int32_t i) const {
  return GetEntry(fEXIF_PrimaryChromaticities, i, -1.0);
}
void TIOParamsVals::SetEXIF_PrimaryChromaticities(int32_t i, double v) { SetEntry(fEXIF_PrimaryChromaticities, i, v); }
double TIOParamsVals::GetEXIF_YCbCrCoefficients(int32_t i) const { return GetEntry(fEXIF_YCbCrCoefficients, i, -1.0); }
void TIOParamsVals::SetEXIF_YCbCrCoefficients(int32_t i, double v) { SetEntry(fEXIF_YCbCrCoefficients, i, v); }
double TIOParamsVals::GetEXIF_ReferenceBlackWhite(int32_t i) const {
  return GetEntry(fEXIF_ReferenceBlackWhite, i, -1.0);
}
void TIOParamsVals::SetEXIF_ReferenceBlackWhite(int32_t i, double v) { SetEntry(fEXIF_ReferenceBlackWhite, i, v); }
// Here "not set" is 0 and not -1, in agreement with the fill(0) in ResetEXIF.
int32_t TIOParamsVals::GetEXIF_ISOSpeedRatings(int32_t i) const { return GetEntry(fEXIF_ISOSpeedRatings, i, 0); }
void TIOParamsVals::SetEXIF_ISOSpeedRatings(int32_t i, int32_t v) { SetEntry(fEXIF_ISOSpeedRatings, i, v); }

// ---- EXIF thumbnail ----

void TIOParamsVals::SetEXIF_Bitmap(TIEBitmap* Value) {
  // Storing the bitmap already held must not free it under the caller.
  if (Value != fEXIF_Bitmap.get()) fEXIF_Bitmap.reset(Value);
}

void TIOParamsVals::UpdateEXIFThumbnail(int32_t Width, int32_t Height, TResampleFilter ResampleFilter) {
  // The thumbnail is drawn from the owner's current image. A parameter set without an owner
  // (or an owner without an image) keeps its thumbnail, or lack of one, as it is.
  if (!fImagingIO || Width <= 0 || Height <= 0) return;
  // The bitmap belongs to the owner and is only borrowed for this call; it must not be freed here.
  TIEBitmap* image = fImagingIO->IEBitmap();
  if (!image || image->IsEmpty()) return;
  // Made aside and stored only when the resampling succeeded.
  auto thumb = std::make_unique<TIEBitmap>();
  std::unique_ptr<TImagingProc> proc = TImagingProc::CreateFromBitmap(image);
  proc->AutoUndo = false;
  // From here on a failure simply returns: thumb is released by its unique_ptr and the stored
  // thumbnail has not been touched.
  if (!proc->ResampleTo(thumb.get(), Width, Height, ResampleFilter, false)) return;
  // Accepts the result only at exactly the requested size, so a stored thumbnail always has the
  // dimensions the caller asked for once this step is passed.
  if (thumb->Width() != Width || thumb->Height() != Height) return;
  // An existing thumbnail object is refilled and not replaced, so a pointer obtained earlier stays
  // valid. A new one is created only when there was none.
  if (!fEXIF_Bitmap) fEXIF_Bitmap = std::make_unique<TIEBitmap>();
  fEXIF_Bitmap->Assign(thumb.get());
}

// ---- ResetEXIF ----

void TIOParamsVals::ResetEXIF() {
  // Puts each field back to its "not set" value directly, without the setters; clearing the list
  // here once makes the per-tag bookkeeping unnecessary. A new EXIF field has to be added to the
  // matching group below, or its value survives into the next image.
  fEXIF_Tags.clear();
  EXIF_HasEXIFData = false;
  // Frees the thumbnail, so pointers to it obtained before this call are no longer valid.
  fEXIF_Bitmap.reset();
  for (std::string* s : {&EXIF_ImageDescription, &EXIF_Make, &EXIF_Model, &EXIF_Software, &EXIF_Artist,
                         &EXIF_DateTime, &EXIF_Copyright, &EXIF_ExifVersion, &EXIF_DateTimeOriginal,
                         &EXIF_DateTimeDigitized, &EXIF_SubsecTime, &EXIF_SubsecTimeOriginal,
                         &EXIF_SubsecTimeDigitized, &EXIF_FlashPixVersion, &EXIF_RelatedSoundFile,
                         &EXIF_UserCommentCode, &EXIF_ImageUniqueID, &EXIF_InteropIndex, &EXIF_InteropVersion,
                         &EXIF_UserComment, &EXIF_XPTitle, &EXIF_XPComment, &EXIF_XPAuthor, &EXIF_XPKeywords,
                         &EXIF_XPSubject, &EXIF_GPSVersionID, &EXIF_GPSLatitudeRef, &EXIF_GPSLongitudeRef,
                         &EXIF_GPSAltitudeRef, &EXIF_GPSSatellites, &EXIF_GPSStatus, &EXIF_GPSMeasureMode,
                         &EXIF_GPSSpeedRef, &EXIF_GPSTrackRef, &EXIF_GPSImgDirectionRef, &EXIF_GPSMapDatum,
                         &EXIF_GPSDestLatitudeRef, &EXIF_GPSDestLongitudeRef, &EXIF_GPSDestBearingRef,
                         &EXIF_GPSDestDistanceRef, &EXIF_GPSDateStamp})
    s->clear();
  fEXIF_Orientation = 0;  // directly: TIFF_Orientation keeps its value
  fEXIF_XResolution = fEXIF_YResolution = 0;
  EXIF_ResolutionUnit = 0;
  // The arrays get the same values that their getters return for a bad index: -1 for these, 0 for
  // the ISO ratings.
  fEXIF_WhitePoint.fill(-1);
  fEXIF_PrimaryChromaticities.fill(-1);
  fEXIF_YCbCrCoefficients.fill(-1);
  EXIF_YCbCrPositioning = -1;
  fEXIF_ReferenceBlackWhite.fill(-1);
  fEXIF_ISOSpeedRatings.fill(0);
  fEXIF_ExposureTime = fEXIF_FNumber = fEXIF_ShutterSpeedValue = fEXIF_ApertureValue = fEXIF_SubjectDistance =
      fEXIF_FocalLength = fEXIF_FocalPlaneXResolution = fEXIF_FocalPlaneYResolution = fEXIF_ExposureIndex =
          EXIF_DigitalZoomRatio = -1;
  // Apart from the -1 group, because for these three the setters take -1000 as "not set".
  fEXIF_BrightnessValue = fEXIF_ExposureBiasValue = fEXIF_MaxApertureValue = -1000;
  fEXIF_CompressedBitsPerPixel = 0;
  fEXIF_ExposureProgram = fEXIF_MeteringMode = fEXIF_LightSource = fEXIF_Flash = fEXIF_ColorSpace =
      fEXIF_FocalPlaneResolutionUnit = fEXIF_SensingMethod = fEXIF_FileSource = fEXIF_SceneType = EXIF_XPRating =
          EXIF_ExposureMode = EXIF_WhiteBalance = EXIF_FocalLengthIn35mmFilm = EXIF_SceneCaptureType =
              EXIF_GainControl = EXIF_Contrast = EXIF_Saturation = EXIF_Sharpness = EXIF_SubjectDistanceRange = -1;
  fEXIF_ExifImageWidth = fEXIF_ExifImageHeight = 0;
  // The GPS numbers have no "not set" value of their own. Zero degrees together with an empty
  // reference letter is what GPSText takes as "no position", so the references cleared above
  // belong to this step.
  for (double* d : {&EXIF_GPSLatitudeDegrees, &EXIF_GPSLatitudeMinutes, &EXIF_GPSLatitudeSeconds,
                    &EXIF_GPSLongitudeDegrees, &EXIF_GPSLongitudeMinutes, &EXIF_GPSLongitudeSeconds,
                    &EXIF_GPSDestLatitudeDegrees, &EXIF_GPSDestLatitudeMinutes, &EXIF_GPSDestLatitudeSeconds,
                    &EXIF_GPSDestLongitudeDegrees, &EXIF_GPSDestLongitudeMinutes, &EXIF_GPSDestLongitudeSeconds,
                    &EXIF_GPSAltitude, &EXIF_GPSTimeStampHour, &EXIF_GPSTimeStampMinute, &EXIF_GPSTimeStampSecond,
                    &EXIF_GPSDOP, &EXIF_GPSSpeed, &EXIF_GPSTrack, &EXIF_GPSImgDirection, &EXIF_GPSDestBearing,
                    &EXIF_GPSDestDistance})
    *d = 0;
  // The object itself is kept and only emptied, unlike the bitmap, so fEXIF_MakerNote can still be
  // used without a null test.
  fEXIF_MakerNote->Clear();
  EXIF_CarriedTags.clear();
  EXIF_AsRead.clear();
  EXIF_ThumbnailJPEG.clear();
  EXIF_ThumbnailJPEGKey = 0;
  // The stored JPEG markers can hold EXIF data too, and would bring it back after the fields are
  // cleared. Type 0xE1 alone is not enough, since XMP uses that marker as well; the content
  // decides.
  TIEMarkerList& ml = *fJPEG_MarkerList;
  for (int32_t i = 0; i < ml.Count(); ++i)
    if (ml.GetMarkerType(i) == 0xE1 && IsEXIFMarkerData(ml.GetMarkerData(i), ml.GetMarkerLength(i))) {
      // Deleting moves the following markers down by one, so the loop must not simply go on. It
      // ends after the first EXIF marker.
      ml.DeleteMarker(i);
      break;
    }
}

// ---- GPS ----

namespace {

// A minute is 1/60 and a second 1/3600 of a degree: 45, 30, 36 with "S" gives -(45 + 0.5 + 0.01) =
// -45.51. Only exactly "S" or "W" makes the result negative; any other reference, the empty one
// included, leaves the sign alone.
double ToDecimal(double deg, double min, double sec, const std::string& ref) {
  const double v = deg + min / 60 + sec / 3600;
  return (ref == "S" || ref == "W") ? -v : v;
}

// The reference is one letter: assigned as a character, since gcc 12 warns falsely
// (-Wstringop-overflow) on a one-letter C string chosen at run time.
void FromDecimal(double x, char neg, char pos, std::string& ref, double& deg, double& min, double& sec) {
  // The sign goes into the letter, and the three numbers are computed from the absolute value. For
  // -45.51 with 'S' and 'N': ref "S", deg 45, m 30.6, min 30, sec about 36. Zero counts as
  // positive and gets pos.
  ref.assign(1, x < 0 ? neg : pos);
  const double a = std::fabs(x);
  deg = std::trunc(a);
  const double m = (a - deg) * 60;
  min = std::trunc(m);
  // Not rounded, so binary fractions can leave a value such as 35.9999 where 36 is expected;
  // compare with a tolerance.
  sec = (m - min) * 60;
}

std::string GPSText(const std::string& rawRef, double deg, double min, double sec) {
  // The bounds move over blanks and control characters. The cast to uint8_t matters where char is
  // signed: bytes from 128 up would be negative and be cut off as blanks.
  size_t a = 0, b = rawRef.size();
  while (a < b && uint8_t(rawRef[a]) <= 32) ++a;
  while (b > a && uint8_t(rawRef[b - 1]) <= 32) --b;
  std::string ref = rawRef.substr(a, b - a);
  // Zero degrees with a reference is a real place on the equator or the zero meridian, so only the
  // combination with an empty reference returns an empty text.
  if (deg == 0 && ref.empty()) return std::string();
  const double d = std::trunc(deg), m = std::trunc(min);
  // Some data keeps the seconds as a fraction of the minutes: min 30.6 with sec 0 is shown as 30
  // minutes and about 36 seconds. When sec is given, it is used as it is.
  if (sec == 0) sec = (min - m) * 60;
  for (char& c : ref)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  // The two escaped bytes are the degree sign in UTF-8, which is why the reference is converted to
  // UTF-8 before it is joined on.
  return FloatToStrDecimals(0, false, d) + "\xC2\xB0 " + FloatToStrDecimals(0, false, m) + "' " +
         FloatToStrDecimals(2, true, sec) + "\" " + EncodingTools::Windows1252ToUTF8(ref);
}

}  // namespace

double TIOParamsVals::EXIF_GPSLatitude() const {
  return ToDecimal(EXIF_GPSLatitudeDegrees, EXIF_GPSLatitudeMinutes, EXIF_GPSLatitudeSeconds, EXIF_GPSLatitudeRef);
}
// Replaces all four latitude fields at once, so a reference letter set earlier is overwritten
// according to the sign of Value.
void TIOParamsVals::SetEXIF_GPSLatitude(double Value) {
  FromDecimal(Value, 'S', 'N', EXIF_GPSLatitudeRef, EXIF_GPSLatitudeDegrees, EXIF_GPSLatitudeMinutes,
              EXIF_GPSLatitudeSeconds);
}
double TIOParamsVals::EXIF_GPSLongitude() const {
  return ToDecimal(EXIF_GPSLongitudeDegrees, EXIF_GPSLongitudeMinutes, EXIF_GPSLongitudeSeconds,
                   EXIF_GPSLongitudeRef);
}
void TIOParamsVals::SetEXIF_GPSLongitude(double Value) {
  FromDecimal(Value, 'W', 'E', EXIF_GPSLongitudeRef, EXIF_GPSLongitudeDegrees, EXIF_GPSLongitudeMinutes,
              EXIF_GPSLongitudeSeconds);
}

std::string TIOParamsVals::EXIF_GPSLatitude_Str() const {
  return GPSText(EXIF_GPSLatitudeRef, EXIF_GPSLatitudeDegrees, EXIF_GPSLatitudeMinutes, EXIF_GPSLatitudeSeconds);
}
std::string TIOParamsVals::EXIF_GPSLongitude_Str() const {
  return GPSText(EXIF_GPSLongitudeRef, EXIF_GPSLongitudeDegrees, EXIF_GPSLongitudeMinutes, EXIF_GPSLongitudeSeconds);
}

// Brings each coordinate into the form with whole degrees and minutes by converting to a decimal
// value and back: 45.51, 0, 0 with "N" becomes 45, 30 and about 36. An empty reference turns into
// "N" or "E". The destination has no decimal accessors, so its conversion is written out.
void TIOParamsVals::AdjustGPSCoordinates() {
  SetEXIF_GPSLatitude(EXIF_GPSLatitude());
  SetEXIF_GPSLongitude(EXIF_GPSLongitude());
  // ToDecimal is evaluated completely before FromDecimal starts, so it is harmless that the same
  // fields are source and target.
  FromDecimal(ToDecimal(EXIF_GPSDestLatitudeDegrees, EXIF_GPSDestLatitudeMinutes, EXIF_GPSDestLatitudeSeconds,
                        EXIF_GPSDestLatitudeRef),
              'S', 'N', EXIF_GPSDestLatitudeRef, EXIF_GPSDestLatitudeDegrees, EXIF_GPSDestLatitudeMinutes,
              EXIF_GPSDestLatitudeSeconds);
  FromDecimal(ToDecimal(EXIF_GPSDestLongitudeDegrees, EXIF_GPSDestLongitudeMinutes, EXIF_GPSDestLongitudeSeconds,
                        EXIF_GPSDestLongitudeRef),
              'W', 'E', EXIF_GPSDestLongitudeRef, EXIF_GPSDestLongitudeDegrees, EXIF_GPSDestLongitudeMinutes,
              EXIF_GPSDestLongitudeSeconds);
}

// ---- IPTC ----

namespace {

// Takes its own copy, so the stored item is not altered. Padding zero bytes are cut from the end
// only, and each carriage return becomes a blank while line feeds stay.
std::string CleanIPTC(std::string s) {
  while (!s.empty() && s.back() == '\0') s.pop_back();
  std::replace(s.begin(), s.end(), '\r', ' ');
  return s;
}

// Treats each byte up to 32 as blank; the unsigned cast keeps accented characters from being taken
// for negative values and removed.
std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && uint8_t(s[a]) <= 32) ++a;
  while (b > a && uint8_t(s[b - 1]) <= 32) --b;
  return s.substr(a, b - a);
}

}  // namespace

std::string TIOParamsVals::ReadIPTCField(int32_t iRecNo, int32_t iFieldIndex) const {
  const TIEIPTCInfoList& l = *fIPTC_Info;
  const int32_t first = l.IndexOf(iRecNo, iFieldIndex);
  if (first < 0) return std::string();
  // Only record 2, data set 25 is joined from several items. For the other fields the first item
  // alone is returned; the overload with a list delivers them all.
  if (!(iRecNo == 2 && iFieldIndex == 25)) return CleanIPTC(l.GetStrings(first));
  std::string out;
  for (int32_t i = first; i < l.Count(); ++i)
    if (l.GetRecordNumber(i) == iRecNo && l.GetDataSet(i) == iFieldIndex) {
      // The test on i keeps the separator even when the first item is empty: items "" and "b" give
      // ", b". Testing out alone would lose that position.
      if (!out.empty() || i != first) out += ", ";
      out += CleanIPTC(l.GetStrings(i));
    }
  return out;
}

void TIOParamsVals::ReadIPTCField(int32_t iRecNo, int32_t iFieldIndex, TStrings& Dest) const {
  // Emptied before the search, so a field that is missing yields an empty list and not the
  // caller's old lines.
  Dest.Clear();
  const TIEIPTCInfoList& l = *fIPTC_Info;
  for (int32_t i = 0; i < l.Count(); ++i)
    if (l.GetRecordNumber(i) == iRecNo && l.GetDataSet(i) == iFieldIndex) Dest.Add(CleanIPTC(l.GetStrings(i)));
}

void TIOParamsVals::WriteIPTCField(int32_t iRecNo, int32_t iFieldIndex, const std::string& Value) {
  // The counterpart of the joining in ReadIPTCField: the text is cut at the commas and each piece
  // stored as an item of its own. A comma inside one value therefore splits it.
  if (iRecNo == 2 && iFieldIndex == 25) {
    TStringList pieces;
    size_t start = 0;
    for (;;) {
      // "a, b,,c" gives "a", "b", "" and "c"; the list overload skips the empty piece. After a
      // final comma start equals the length, which substr still allows. An empty Value gives one
      // empty piece, so the field ends up cleared.
      const size_t comma = Value.find(',', start);
      pieces.Add(Trim(Value.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    WriteIPTCField(iRecNo, iFieldIndex, pieces);
    return;
  }
  TIEIPTCInfoList& l = *fIPTC_Info;
  const int32_t idx = l.IndexOf(iRecNo, iFieldIndex);
  // For the other fields only the first item is changed. An empty Value deletes it, and when no
  // item exists an empty Value adds none.
  if (idx >= 0) {
    if (Value.empty()) l.DeleteItem(idx);
    else if (l.GetStrings(idx) != Value) l.SetStrings(idx, Value);
  } else if (!Value.empty()) {
    l.AddStringItem(iRecNo, iFieldIndex, EncodingTools::UTF8ToWindows1252(Value));
  }
}

void TIOParamsVals::WriteIPTCField(int32_t iRecNo, int32_t iFieldIndex, const TStrings& ssValues) {
  // The old items go first, so the list replaces the field and is not appended to it. An empty
  // list, or one with only empty lines, therefore deletes the field.
  ClearIPTCField(iRecNo, iFieldIndex);
  for (int32_t i = 0; i < ssValues.Count(); ++i) {
    const std::string v = ssValues.Get(i);
    if (!v.empty()) fIPTC_Info->AddStringItem(iRecNo, iFieldIndex, EncodingTools::UTF8ToWindows1252(v));
  }
}

void TIOParamsVals::ClearIPTCField(int32_t iRecNo, int32_t iFieldIndex) {
  TIEIPTCInfoList& l = *fIPTC_Info;
  const int32_t first = l.IndexOf(iRecNo, iFieldIndex);
  if (first < 0) return;
  // Runs from the end because deleting an item moves the later ones down; going upward would skip
  // the neighbour of each deleted item. Nothing before first can match, so the loop stops there.
  for (int32_t i = l.Count() - 1; i >= first; --i)
    if (l.GetRecordNumber(i) == iRecNo && l.GetDataSet(i) == iFieldIndex) l.DeleteItem(i);
}

// ---- XMP ----

void TIOParamsVals::SetXMP_Info(const std::string& Value) {
  // The text is kept exactly as given, whatever the parser below makes of it.
  fXMP_Info = Value;
  auto dict = std::make_unique<TIEDictionary>(5003);
  dict->Parse(Value);
  // release() gives up ownership as the dictionary is passed to fDict, so it must not be used here
  // afterwards. An empty one stays with the unique_ptr and is destroyed on return.
  if (!dict->IsEmpty()) fDict->Insert("XMP", dict.release());
}
