// EXIF, GPS and interoperability directories.
#include "imaging/io/tiff/IETIFFEXIFWriter.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/EncodingTools.h"
#include "imaging/core/util/IEStreams.h"
#include "imaging/core/util/IEUtils.h"
#include "imaging/io/IEEXIFCarry.h"
#include "imaging/io/imagingio.h"

using namespace EncodingTools;

namespace {

using TTagList = std::vector<intptr_t>;

TTagList ListOf(const TIOParamsVals& p) {
  TTagList l;
  for (int32_t t : p.EXIF_Tags()) l.push_back(intptr_t(t));
  return l;
}

bool Listed(const TTagList& l, int32_t tag) { return std::find(l.begin(), l.end(), intptr_t(tag)) != l.end(); }

// Up to four bytes in the entry, as UNDEFINED: the version tags are byte strings.
void WriteMiniUndefined(TIETIFFIFDWriter& w, uint16_t tag, const std::string& s) {
  uint32_t v = 0;
  const size_t n = std::min<size_t>(4, s.size());
  std::memcpy(&v, s.data(), n);
  w.AddTag(tag, 7, uint32_t(n), v);
}

// The fields of one directory, each written as the tag it was read from while it still
// holds what that tag reads as: rationals keep their own terms, and zeros and empty texts
// that were read come back (the writer leaves such values out only when nothing was read).
struct TFieldWriter {
  TIETIFFIFDWriter& w;
  TStream& s;
  const TIOParamsVals& p;
  TIEEXIFDirectory dir;
  std::atomic<bool>& a;

  // The tag as read when its numbers are Values (values beyond those read being 0).
  const TIEEXIFCarriedTag* Same(uint16_t tag, const std::vector<double>& Values) const {
    const TIEEXIFCarriedTag* t = IEFindEXIFAsRead(p, dir, tag);
    if (!t) return nullptr;
    const std::vector<double> n = IEEXIFTagNumbers(*t);
    if (n.empty() || n.size() != t->Count || n.size() > Values.size()) return nullptr;
    for (size_t i = 0; i < Values.size(); ++i)
      if ((i < n.size() ? n[i] : 0.0) != Values[i]) return nullptr;
    return t;
  }
  const TIEEXIFCarriedTag* SameText(uint16_t tag, const std::string& Text) const {
    const TIEEXIFCarriedTag* t = IEFindEXIFAsRead(p, dir, tag);
    return t && IEEXIFTagText(*t) == Text ? t : nullptr;
  }
  bool Put(const TIEEXIFCarriedTag* t) {
    if (!t) return false;
    IEWriteEXIFCarriedTag(w, s, *t, a);
    return true;
  }
  void Rationals(uint16_t tag, const std::vector<double>& Values, uint16_t Type = 5) {
    if (!Put(Same(tag, Values))) w.WriteMultiRational(s, tag, Values, a, Type);
  }
  void Rational(uint16_t tag, double Value, const TTagList* List = nullptr, uint16_t Type = 5) {
    if (!List || Listed(*List, tag)) Rationals(tag, {Value}, Type);
  }
  void Text(uint16_t tag, const std::string& Value) {
    if (!Put(SameText(tag, Value))) WriteTerminatedString(w, s, tag, Value, a);
  }
};

// Emits the directory of sub (values in block, from 0) into Stream and returns its position.
int64_t PlaceSubIFD(TStream& Stream, TIETIFFIFDWriter& sub, TMemoryStream& block, std::atomic<bool>& aborting,
                    TIETagsHandler* Note = nullptr) {
  const int64_t P = sub.WriteIFD(Stream, aborting, 0);
  const int64_t end = Stream.GetPosition();
  RelocateIFD(Stream, block, true, P + 2 + 12 * int64_t(sub.Count()) + 4, P, Note);
  Stream.Seek(end, soBeginning);
  if (block.GetSize() > 0) SafeStreamWrite(Stream, aborting, block.Memory(), int32_t(block.GetSize()));
  return P;
}

}  // namespace

void WriteTerminatedString(TIETIFFIFDWriter& Writer, TStream& Stream, uint16_t tag, const std::string& ss,
                           std::atomic<bool>& Aborting) {
  const std::string t = ss.substr(0, ss.find('\0'));
  if (t.empty()) return;
  if (t.size() <= 3) {
    uint32_t v = 0;
    std::memcpy(&v, t.data(), t.size());
    Writer.AddTag(tag, 2, uint32_t(t.size() + 1), v);
    return;
  }
  const int32_t pos = AlignStreamToWord(Stream, Aborting);
  SafeStreamWrite(Stream, Aborting, t.c_str(), int32_t(t.size() + 1));
  Writer.AddTag(tag, 2, uint32_t(t.size() + 1), uint32_t(pos));
}

std::string GPSVersionToBytes(const std::string& Text) {
  std::string out;
  size_t i = 0;
  while (i <= Text.size() && out.size() < 4) {
    size_t j = Text.find('.', i);
    if (j == std::string::npos) j = Text.size();
    out.push_back(char(uint8_t(StrToIntDefA(Text.substr(i, j - i), 0))));
    i = j + 1;
  }
  out.resize(4, '\0');
  return out;
}

void WriteEXIFUserComment(TIETIFFIFDWriter& Writer, TStream& Stream, const std::string& Code,
                          std::atomic<bool>& Aborting, const std::string& Text) {
  const std::string code = Code.empty() ? std::string("UNICODE\0", 8) : Code;
  if (Text.empty() || code.size() != 8) return;
  std::string bytes = code;
  if (code == std::string("UNICODE\0", 8)) {
    bytes += UTF8ToUTF16LE(Text);
    bytes.append(2, '\0');
  } else if (code == std::string("ASCII\0\0\0", 8)) {
    bytes += UTF8ToWindows1252(Text);
    bytes.push_back('\0');
  } else {
    bytes += UTF8ToUTF16LE(Text);
  }
  const int32_t pos = AlignStreamToWord(Stream, Aborting);
  SafeStreamWrite(Stream, Aborting, bytes.data(), int32_t(bytes.size()));
  Writer.AddTag(37510, 7, uint32_t(bytes.size()), uint32_t(pos));
}

void WriteEXIFMakerNote(TIETIFFIFDWriter& Writer, TStream& Stream, uint16_t Tag, std::atomic<bool>& Aborting,
                        TIETagsHandler& Handler) {
  TIEMakerNoteLayout& layout = Handler.WrittenLayout();
  layout = TIEMakerNoteLayout();
  const std::vector<uint8_t>& raw = Handler.UnparsedData();
  if (raw.size() > 4 && raw.size() <= INT32_MAX) {
    // A note read from a file goes back as the bytes it was read as: only the camera knows
    // all of its structure (nested directories, previews, data no entry names). Offsets
    // that count from the EXIF header follow it to its new place (and, through
    // RelocateIFD, on with the block); SaveEXIFToBuffer may put it back where it was.
    std::vector<uint8_t> note(raw);
    const int32_t pos = AlignStreamToWord(Stream, Aborting);
    if (Handler.OriginalOffset() >= 0) {
      layout = IEMakerNoteLayout(note.data(), int64_t(note.size()), Handler.OriginalOffset(), Handler.LittleEndian());
      const uint32_t delta = uint32_t(int64_t(pos) - Handler.OriginalOffset());
      for (const TIEMakerNoteField& f : layout.Fields) IEMoveMakerNoteField(note.data(), f, delta);
    }
    SafeStreamWrite(Stream, Aborting, note.data(), int32_t(note.size()));
    Writer.AddTag(Tag, 7, uint32_t(note.size()), uint32_t(pos));
    return;
  }
  if (Handler.Data().GetSize() <= 12) return;
  const int32_t pos = AlignStreamToWord(Stream, Aborting);
  // A note built from its entries (a camera format without a TIFF note) is written with
  // offsets that are positions in Stream, as notes that count from the EXIF header hold:
  // the block's relocation moves them.
  const int32_t n = Handler.WriteToStream(Stream, pos);
  if (n <= 0) return;
  Writer.AddTag(Tag, 7, uint32_t(n), uint32_t(pos));
  std::vector<uint8_t> written(size_t(n), 0);
  const int64_t end = Stream.GetPosition();
  Stream.Seek(pos, soBeginning);
  if (Stream.Read(written.data(), n) == n) layout = IEMakerNoteLayout(written.data(), n, pos, Handler.LittleEndian());
  Stream.Seek(end, soBeginning);
}

void WriteEXIFInteropIFD(TIETIFFIFDWriter& Writer, TStream& Stream, TIOParamsVals& Params, std::atomic<bool>& Aborting) {
  TIETIFFIFDWriter sub;
  TMemoryStream block;
  TFieldWriter f{sub, block, Params, ieedInterop, Aborting};
  f.Text(1, Params.EXIF_InteropIndex);
  if (!f.Put(f.SameText(2, Params.EXIF_InteropVersion)))
    WriteMiniUndefined(sub, 2, Params.EXIF_InteropVersion.empty() ? std::string("0100") : Params.EXIF_InteropVersion);
  IEWriteEXIFCarriedTags(sub, block, ieedInterop, Params, Aborting);
  const int64_t P = PlaceSubIFD(Stream, sub, block, Aborting);
  Writer.WriteSingleLong(40965, uint32_t(P));
}

void WriteEXIFGPSIFD(TIETIFFIFDWriter& Writer, TStream& Stream, TIOParamsVals& p, std::atomic<bool>& a) {
  TIETIFFIFDWriter w;
  TMemoryStream b;
  TFieldWriter f{w, b, p, ieedGPS, a};
  {
    const std::string v = GPSVersionToBytes(p.EXIF_GPSVersionID);
    uint32_t x = 0;
    std::memcpy(&x, v.data(), 4);
    std::vector<double> n;
    for (char c : v) n.push_back(double(uint8_t(c)));
    if (!f.Put(f.Same(0, n))) w.AddTag(0, 1, 4, x);
  }
  // References are written when set or as read (also empty). A coordinate is written when
  // it has a reference or a value (some cameras write one without its reference letter),
  // or as it was read.
  auto coordinate = [&](uint16_t tag, const std::string& r, double d, double m, double sec) {
    f.Text(uint16_t(tag - 1), r);
    if (r.empty() && d == 0 && m == 0 && sec == 0 && !f.Same(tag, {d, m, sec})) return;
    f.Rationals(tag, {d, m, sec});
  };
  // A value with its reference: written when the reference is set, or as it was read.
  auto withRef = [&](uint16_t tag, const std::string& r, double v) {
    f.Text(uint16_t(tag - 1), r);
    if (!r.empty() || f.Same(tag, {v})) f.Rationals(tag, {v});
  };
  coordinate(2, p.EXIF_GPSLatitudeRef, p.EXIF_GPSLatitudeDegrees, p.EXIF_GPSLatitudeMinutes, p.EXIF_GPSLatitudeSeconds);
  coordinate(4, p.EXIF_GPSLongitudeRef, p.EXIF_GPSLongitudeDegrees, p.EXIF_GPSLongitudeMinutes,
             p.EXIF_GPSLongitudeSeconds);
  if (!p.EXIF_GPSAltitudeRef.empty()) w.WriteSingleByte(5, uint8_t(StrToIntDefA(p.EXIF_GPSAltitudeRef, 0)));
  if (!p.EXIF_GPSAltitudeRef.empty() || f.Same(6, {p.EXIF_GPSAltitude})) f.Rationals(6, {p.EXIF_GPSAltitude});
  f.Rationals(7, {p.EXIF_GPSTimeStampHour, p.EXIF_GPSTimeStampMinute, p.EXIF_GPSTimeStampSecond});
  f.Text(8, p.EXIF_GPSSatellites);
  // Status and measure mode are written when they hold a letter (an empty ASCII entry is
  // not a valid value) or as read.
  f.Text(9, p.EXIF_GPSStatus);
  f.Text(10, p.EXIF_GPSMeasureMode);
  // A precision of 0 means none was recorded.
  if (p.EXIF_GPSDOP != 0 || f.Same(11, {p.EXIF_GPSDOP})) f.Rationals(11, {p.EXIF_GPSDOP});
  withRef(13, p.EXIF_GPSSpeedRef, p.EXIF_GPSSpeed);
  withRef(15, p.EXIF_GPSTrackRef, p.EXIF_GPSTrack);
  withRef(17, p.EXIF_GPSImgDirectionRef, p.EXIF_GPSImgDirection);
  f.Text(18, p.EXIF_GPSMapDatum);
  // The destination is written when its reference is set, or as read.
  auto dest = [&](uint16_t tag, const std::string& r, double d, double m, double sec) {
    f.Text(uint16_t(tag - 1), r);
    if (!r.empty() || f.Same(tag, {d, m, sec})) f.Rationals(tag, {d, m, sec});
  };
  dest(20, p.EXIF_GPSDestLatitudeRef, p.EXIF_GPSDestLatitudeDegrees, p.EXIF_GPSDestLatitudeMinutes,
       p.EXIF_GPSDestLatitudeSeconds);
  dest(22, p.EXIF_GPSDestLongitudeRef, p.EXIF_GPSDestLongitudeDegrees, p.EXIF_GPSDestLongitudeMinutes,
       p.EXIF_GPSDestLongitudeSeconds);
  withRef(24, p.EXIF_GPSDestBearingRef, p.EXIF_GPSDestBearing);
  withRef(26, p.EXIF_GPSDestDistanceRef, p.EXIF_GPSDestDistance);
  f.Text(29, p.EXIF_GPSDateStamp);
  IEWriteEXIFCarriedTags(w, b, ieedGPS, p, a);
  const int64_t P = PlaceSubIFD(Stream, w, b, a);
  Writer.WriteSingleLong(34853, uint32_t(P));
}

void WriteEXIFResolutionTags(TIETIFFIFDWriter& Writer, TStream& Stream, TIOParamsVals& p, std::atomic<bool>& a,
                             bool PictureOnly) {
  TFieldWriter f{Writer, Stream, p, ieedIFD0, a};
  double x = 0, y = 0;
  uint16_t unit = 2;
  if (PictureOnly)
    IEEXIFResolutionToWrite(p, p.DpiX(), p.DpiY(), x, y, unit);
  else
    IEEXIFResolutionToWrite(p, p.EXIF_XResolution(), p.EXIF_YResolution(), x, y, unit);
  // An EXIF value of 0 means "not set", unless it is the one the file held: that goes back.
  // The picture's own resolution is always written.
  if (PictureOnly || x != 0 || f.Same(282, {x})) f.Rational(282, x);
  if (PictureOnly || y != 0 || f.Same(283, {y})) f.Rational(283, y);
  Writer.WriteSingleShort(296, unit);
}

void WriteEXIFTags(TIETIFFIFDWriter& Writer, TStream& Stream, TIOParamsVals& p, std::atomic<bool>& a) {
  TIETIFFIFDWriter& w0 = Writer;
  TFieldWriter f0{w0, Stream, p, ieedIFD0, a};
  f0.Text(270, p.EXIF_ImageDescription);
  WriteEXIFResolutionTags(w0, Stream, p, a, false);
  w0.WriteSingleShort(274, uint16_t(p.TIFF_Orientation()));
  f0.Text(305, p.EXIF_Software);
  if (p.EXIF_XPRating >= 0) w0.WriteSingleShort(18246, uint16_t(p.EXIF_XPRating));
  const std::pair<uint16_t, const std::string*> xp[] = {{40091, &p.EXIF_XPTitle},
                                                        {40092, &p.EXIF_XPComment},
                                                        {40093, &p.EXIF_XPAuthor},
                                                        {40094, &p.EXIF_XPKeywords},
                                                        {40095, &p.EXIF_XPSubject}};
  for (const auto& [tag, text] : xp)
    if (!text->empty()) w0.WriteWideString(Stream, tag, UTF8ToUTF16(*text), a);
  f0.Text(315, p.EXIF_Artist);
  f0.Text(271, p.EXIF_Make);
  f0.Text(272, p.EXIF_Model);
  f0.Text(306, p.EXIF_DateTime);
  auto any = [](const std::vector<double>& v) { return std::any_of(v.begin(), v.end(), [](double d) { return d != -1; }); };
  std::vector<double> w2, v6, v3, r6;
  for (int32_t i = 0; i < 2; ++i) w2.push_back(p.GetEXIF_WhitePoint(i));
  for (int32_t i = 0; i < 6; ++i) v6.push_back(p.GetEXIF_PrimaryChromaticities(i));
  for (int32_t i = 0; i < 3; ++i) v3.push_back(p.GetEXIF_YCbCrCoefficients(i));
  for (int32_t i = 0; i < 6; ++i) r6.push_back(p.GetEXIF_ReferenceBlackWhite(i));
  if (any(w2)) f0.Rationals(318, w2);
  if (p.EXIF_YCbCrPositioning != 0 && p.EXIF_YCbCrPositioning != -1)
    w0.WriteSingleShort(531, uint16_t(p.EXIF_YCbCrPositioning));
  if (any(v6)) f0.Rationals(319, v6);
  if (any(v3)) f0.Rationals(529, v3);
  if (any(r6)) f0.Rationals(532, r6);
  f0.Text(33432, p.EXIF_Copyright);
  IEWriteEXIFCarriedTags(w0, Stream, ieedIFD0, p, a);

  // The EXIF IFD.
  const TTagList L = ListOf(p);
  TIETIFFIFDWriter w;
  TMemoryStream b;
  TFieldWriter f{w, b, p, ieedEXIF, a};
  f.Rational(33434, p.EXIF_ExposureTime(), &L);
  f.Rational(33437, p.EXIF_FNumber(), &L);
  w.WriteSingleShort(34850, uint16_t(p.EXIF_ExposureProgram()), &L);
  // ISO speeds as read (also a 0 the camera wrote), else the ones that are set.
  if (!f.Put(f.Same(34855, {double(p.GetEXIF_ISOSpeedRatings(0)), double(p.GetEXIF_ISOSpeedRatings(1))}))) {
    if (p.GetEXIF_ISOSpeedRatings(1) != 0)
      w.WriteMultiShort(b, 34855, {uint16_t(p.GetEXIF_ISOSpeedRatings(0)), uint16_t(p.GetEXIF_ISOSpeedRatings(1))}, a);
    else if (p.GetEXIF_ISOSpeedRatings(0) != 0)
      w.WriteSingleShort(34855, uint16_t(p.GetEXIF_ISOSpeedRatings(0)));
  }
  if (!f.Put(f.SameText(36864, p.EXIF_ExifVersion)))
    WriteMiniUndefined(w, 36864, p.EXIF_ExifVersion.empty() ? std::string("0220") : p.EXIF_ExifVersion);
  f.Text(36867, p.EXIF_DateTimeOriginal);
  f.Text(36868, p.EXIF_DateTimeDigitized);
  f.Rational(37122, p.EXIF_CompressedBitsPerPixel(), &L);
  // APEX values below 1 and exposure biases are negative: these three are signed rationals
  // (written unsigned, -0.5 EV read back as 2^31).
  f.Rational(37377, p.EXIF_ShutterSpeedValue(), &L, 10);
  f.Rational(37378, p.EXIF_ApertureValue(), &L);
  f.Rational(37379, p.EXIF_BrightnessValue(), &L, 10);
  f.Rational(37380, p.EXIF_ExposureBiasValue(), &L, 10);
  f.Rational(37381, p.EXIF_MaxApertureValue(), &L);
  f.Rational(37382, p.EXIF_SubjectDistance(), &L);
  w.WriteSingleShort(37383, uint16_t(p.EXIF_MeteringMode()), &L);
  w.WriteSingleShort(37384, uint16_t(p.EXIF_LightSource()), &L);
  w.WriteSingleShort(37385, uint16_t(p.EXIF_Flash()), &L);
  f.Rational(37386, p.EXIF_FocalLength(), &L);
  f.Text(37520, p.EXIF_SubsecTime);
  f.Text(37521, p.EXIF_SubsecTimeOriginal);
  f.Text(37522, p.EXIF_SubsecTimeDigitized);
  if (!f.Put(f.SameText(40960, p.EXIF_FlashPixVersion)) && !p.EXIF_FlashPixVersion.empty())
    WriteMiniUndefined(w, 40960, p.EXIF_FlashPixVersion);
  w.WriteSingleShort(40961, uint16_t(p.EXIF_ColorSpace()), &L);
  // Pixel dimensions above 65535 need a LONG.
  const std::pair<uint16_t, int32_t> dims[] = {{40962, p.EXIF_ExifImageWidth()}, {40963, p.EXIF_ExifImageHeight()}};
  for (const auto& [tag, v] : dims) {
    if (!Listed(L, tag)) continue;
    if (v > 65535 || v < 0) w.WriteSingleLong(tag, uint32_t(v));
    else w.WriteSingleShort(tag, uint16_t(v));
  }
  f.Text(40964, p.EXIF_RelatedSoundFile);
  f.Rational(41486, p.EXIF_FocalPlaneXResolution(), &L);
  f.Rational(41487, p.EXIF_FocalPlaneYResolution(), &L);
  w.WriteSingleShort(41488, uint16_t(p.EXIF_FocalPlaneResolutionUnit()), &L);
  f.Rational(41493, p.EXIF_ExposureIndex(), &L);
  w.WriteSingleShort(41495, uint16_t(p.EXIF_SensingMethod()), &L);
  w.WriteSingleUndefined(41728, uint32_t(uint8_t(p.EXIF_FileSource())), &L);
  w.WriteSingleUndefined(41729, uint32_t(uint8_t(p.EXIF_SceneType())), &L);
  if (p.EXIF_ExposureMode != -1) w.WriteSingleShort(41986, uint16_t(p.EXIF_ExposureMode));
  if (p.EXIF_WhiteBalance != -1) w.WriteSingleShort(41987, uint16_t(p.EXIF_WhiteBalance));
  if (p.EXIF_DigitalZoomRatio != -1) f.Rational(41988, p.EXIF_DigitalZoomRatio);
  const std::pair<uint16_t, int32_t> shorts[] = {{41989, p.EXIF_FocalLengthIn35mmFilm}, {41990, p.EXIF_SceneCaptureType},
                                                 {41991, p.EXIF_GainControl},           {41992, p.EXIF_Contrast},
                                                 {41993, p.EXIF_Saturation},            {41994, p.EXIF_Sharpness},
                                                 {41996, p.EXIF_SubjectDistanceRange}};
  for (const auto& [tag, v] : shorts)
    if (v != -1) w.WriteSingleShort(tag, uint16_t(v));
  f.Text(42016, p.EXIF_ImageUniqueID);
  // The comment as it was read while it still reads as the fields say: its own code and
  // padding stay.
  const TIEEXIFCarriedTag* comment = IEFindEXIFCarriedTag(p, ieedEXIF, 37510);
  if (comment && IEEXIFUserCommentReadsAs(comment->Value, p.EXIF_UserCommentCode, p.EXIF_UserComment))
    IEWriteEXIFCarriedTag(w, b, *comment, a);
  else
    WriteEXIFUserComment(w, b, p.EXIF_UserCommentCode, a, p.EXIF_UserComment);
  WriteEXIFMakerNote(w, b, 37500, a, p.EXIF_MakerNote());
  IEWriteEXIFCarriedTags(w, b, ieedEXIF, p, a);
  if (!p.EXIF_InteropIndex.empty() || IEHasEXIFCarriedTags(p, ieedInterop)) WriteEXIFInteropIFD(w, b, p, a);
  const int64_t P = PlaceSubIFD(Stream, w, b, a, &p.EXIF_MakerNote());
  w0.WriteSingleLong(34665, uint32_t(P));
  if (!p.EXIF_GPSVersionID.empty()) WriteEXIFGPSIFD(w0, Stream, p, a);
}

void RelocateIFD(TStream& Stream, TStream& DataStream, bool LittleEndian, int64_t Offset, int64_t IFDPos,
                 TIETagsHandler* Note) {
  const int64_t keep = Stream.GetPosition();
  Stream.Seek(IFDPos, soBeginning);
  uint16_t n = 0;
  if (Stream.Read(&n, 2) != 2) {
    Stream.Seek(keep, soBeginning);
    return;
  }
  std::vector<TTIFFTAG> e(n);
  const int32_t got = n ? Stream.Read(e.data(), int32_t(12 * n)) : 0;
  if (got != 12 * n) {
    Stream.Seek(keep, soBeginning);
    return;
  }
  for (TTIFFTAG& t : e) {
    const int64_t len = int64_t(TIFFFieldTypeSize(t.DataType)) * t.DataNum;
    if (t.IdTag == 37500) {
      if (len > 4) {
        // The offsets of the note that count from the EXIF header move with it; those that
        // count from the note itself, and a note of a layout not known, stay. The layout is
        // the one found when the note was written (the note's place in a block says less).
        if (int64_t(t.DataPos) + len <= DataStream.GetSize()) {
          std::vector<uint8_t> note(static_cast<size_t>(len));
          const int64_t at = DataStream.GetPosition();
          DataStream.Seek(t.DataPos, soBeginning);
          if (DataStream.Read(note.data(), int32_t(len)) == len) {
            const TIEMakerNoteLayout layout =
                Note ? Note->WrittenLayout() : IEMakerNoteLayout(note.data(), len, t.DataPos, LittleEndian);
            if (!layout.Fields.empty()) {
              for (const TIEMakerNoteField& f : layout.Fields)
                if (f.At + 4 <= len) IEMoveMakerNoteField(note.data(), f, uint32_t(Offset));
              DataStream.Seek(t.DataPos, soBeginning);
              DataStream.WriteBuffer(note.data(), len);
            }
          }
          DataStream.Seek(at, soBeginning);
        }
        t.DataPos = uint32_t(t.DataPos + Offset);
      }
    } else if (len <= 4) {
      if ((t.IdTag == 34665 || t.IdTag == 34853 || t.IdTag == 40965) && t.DataNum == 1) {
        if (int64_t(t.DataPos) + 2 <= DataStream.GetSize())
          RelocateIFD(DataStream, DataStream, LittleEndian, Offset, t.DataPos, Note);
        t.DataPos = uint32_t(t.DataPos + Offset);
      }
    } else {
      t.DataPos = uint32_t(t.DataPos + Offset);
    }
  }
  Stream.Seek(IFDPos + 2, soBeginning);
  if (n) Stream.WriteBuffer(e.data(), 12 * int64_t(n));
  Stream.Seek(keep, soBeginning);
}
