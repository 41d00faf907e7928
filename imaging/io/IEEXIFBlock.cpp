// The EXIF block both ways: built by the TIFF writer as a tags-only TIFF, read back from
// its directories with the TIFF directory reader.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "framework/EncodingTools.h"
#include "imaging/core/bitmap/IEOrientation.h"
#include "imaging/core/util/IEEXIF.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/core/util/IEStreams.h"
#include "imaging/core/util/IEUtils.h"
#include "imaging/io/IEEXIFCarry.h"
#include "imaging/io/IEEXIFParams.h"
#include "imaging/io/imagingio.h"
#include "imaging/io/jpeg/JpegCodec.h"
#include "imaging/io/tiff/IETIFFEXIFWriter.h"
#include "imaging/io/tiff/IETIFFTags.h"
#include "imaging/io/tiff/IETIFFWriter.h"
#include "imaging/io/tiff/tifffilt.h"

using namespace EncodingTools;

namespace {

// The TIFF structure of an EXIF block that fits one JPEG segment with its "Exif" header.
constexpr int64_t kMaxEXIFSegmentBlock = 65533 - 6;

// The directories of one TIFF structure (EXIF block or camera file), offsets from Base.
struct TEXIFDirs {
  TIETIFFIFDReader main, exif, gps, interop;
  bool hasExif = false, hasGPS = false, hasInterop = false;
};

bool OpenSub(TIETIFFIFDReader& parent, uint16_t tag, TIETIFFIFDReader& sub) {
  const int32_t i = parent.FindTAG(tag);
  if (i < 0) return false;
  const int64_t off = parent.GetItem(i, 0) & 0xFFFFFFFF;
  if (off == 0) return false;
  sub.Stream = parent.Stream;
  sub.LittleEndian = parent.LittleEndian;
  sub.StreamBase = parent.StreamBase;
  int32_t n = 0;
  return sub.ReadIFD(0, off, n);
}

// Header and IFD Index of the TIFF at Base.
bool OpenMain(TStream& s, int64_t base, int32_t index, TIETIFFIFDReader& r) {
  s.Seek(base, soBeginning);
  TTIFFHeader h;
  if (s.Read(&h, 8) != 8) return false;
  if (h.Id != TIFF_II && h.Id != TIFF_MM) return false;
  const bool le = h.Id == TIFF_II;
  const uint32_t first = le ? h.PosIFD : SwapDWord(h.PosIFD);
  if (first < 8 || base + int64_t(first) >= s.GetSize()) return false;
  r.Stream = &s;
  r.LittleEndian = le;
  r.StreamBase = base;
  int32_t n = 0;
  return r.ReadIFD(index, first, n);
}

std::string Str(TIETIFFIFDReader& r, uint16_t tag) { return r.ReadString(tag, true); }

double Rat(TIETIFFIFDReader& r, uint16_t tag, int32_t idx, double def) {
  const int32_t i = r.FindTAG(tag);
  if (i < 0 || idx >= r.GetDataNum(i)) return def;
  return r.ReadRational(tag, idx, def);
}

int32_t Int(TIETIFFIFDReader& r, uint16_t tag, int32_t def) { return int32_t(r.ReadInteger(tag, 0, def)); }

std::string Wide(TIETIFFIFDReader& r, uint16_t tag) {
  std::u16string w = r.ReadWideString(tag);
  while (!w.empty() && w.back() == 0) w.pop_back();
  return UTF16ToUTF8(w);
}

// Version tags hold their bytes (ASCII or UNDEFINED, up to 4 in the entry).
std::string Bytes4(TIETIFFIFDReader& r, uint16_t tag) {
  const int32_t i = r.FindTAG(tag);
  if (i < 0) return {};
  const int64_t n = std::min<int64_t>(r.GetDataNum(i), 64);
  std::string s;
  for (int64_t k = 0; k < n; ++k) s.push_back(char(r.GetItem(i, k)));
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

std::string GPSVersionText(TIETIFFIFDReader& r) {
  const int32_t i = r.FindTAG(0);
  std::string out;
  if (i >= 0) {
    for (int64_t k = 0; k < std::min<int64_t>(4, r.GetDataNum(i)); ++k) {
      const int64_t v = r.GetItem(i, k) & 0xFF;
      if (!out.empty()) out += ".";
      out += IntToStrA(v);
    }
  }
  return out.empty() ? std::string("2.2.0.0") : out;
}

// The tags of the TIFF's IFD 0 and its EXIF, GPS and interoperability directories. Tags no
// field holds are carried, those of IFD 0 only with CarryIFD0 (from an EXIF block: the IFD
// 0 of a camera file describes its picture).
void ReadEXIFTags(TEXIFDirs& d, TIOParamsVals& p, bool CarryIFD0) {
  TIETIFFIFDReader& m = d.main;
  p.EXIF_ImageDescription = Str(m, 270);
  p.EXIF_Make = Str(m, 271);
  p.EXIF_Model = Str(m, 272);
  p.EXIF_DateTime = Str(m, 306);
  p.SetTIFF_Orientation(Int(m, 274, 1));
  p.EXIF_ResolutionUnit = Int(m, 296, 2);
  p.SetEXIF_XResolution(Rat(m, 282, 0, GetIEGlobalSettings().DefaultDPIX));
  p.SetEXIF_YResolution(Rat(m, 283, 0, GetIEGlobalSettings().DefaultDPIY));
  p.EXIF_Software = Str(m, 305);
  p.EXIF_XPRating = Int(m, 18246, -1);
  p.EXIF_XPTitle = Wide(m, 40091);
  p.EXIF_XPComment = Wide(m, 40092);
  p.EXIF_XPAuthor = Wide(m, 40093);
  p.EXIF_XPKeywords = Wide(m, 40094);
  p.EXIF_XPSubject = Wide(m, 40095);
  p.EXIF_Artist = Str(m, 315);
  for (int32_t i = 0; i < 2; ++i) p.SetEXIF_WhitePoint(i, Rat(m, 318, i, -1));
  p.EXIF_YCbCrPositioning = Int(m, 531, -1);
  for (int32_t i = 0; i < 6; ++i) p.SetEXIF_PrimaryChromaticities(i, Rat(m, 319, i, -1));
  for (int32_t i = 0; i < 3; ++i) p.SetEXIF_YCbCrCoefficients(i, Rat(m, 529, i, -1));
  for (int32_t i = 0; i < 6; ++i) p.SetEXIF_ReferenceBlackWhite(i, Rat(m, 532, i, -1));
  p.EXIF_Copyright = Str(m, 33432);
  p.EXIF_CarriedTags.clear();
  p.EXIF_AsRead.clear();
  IEReadEXIFCarriedTags(m, ieedIFD0, p, CarryIFD0);

  d.hasExif = OpenSub(m, 34665, d.exif);
  if (d.hasExif) {
    TIETIFFIFDReader& e = d.exif;
    p.SetEXIF_ExposureTime(Rat(e, 33434, 0, -1));
    p.SetEXIF_FNumber(Rat(e, 33437, 0, -1));
    p.SetEXIF_ExposureProgram(Int(e, 34850, -1));
    p.SetEXIF_ISOSpeedRatings(0, int32_t(e.ReadInteger(34855, 0, 0)));
    p.SetEXIF_ISOSpeedRatings(1, int32_t(e.ReadInteger(34855, 1, 0)));
    p.EXIF_ExifVersion = Bytes4(e, 36864);
    p.EXIF_DateTimeOriginal = Str(e, 36867);
    p.EXIF_DateTimeDigitized = Str(e, 36868);
    p.SetEXIF_CompressedBitsPerPixel(Rat(e, 37122, 0, 0));
    p.SetEXIF_ShutterSpeedValue(Rat(e, 37377, 0, -1));
    p.SetEXIF_ApertureValue(Rat(e, 37378, 0, -1));
    p.SetEXIF_BrightnessValue(Rat(e, 37379, 0, -1000));
    p.SetEXIF_ExposureBiasValue(Rat(e, 37380, 0, -1000));
    p.SetEXIF_MaxApertureValue(Rat(e, 37381, 0, -1000));
    p.SetEXIF_SubjectDistance(Rat(e, 37382, 0, -1));
    p.SetEXIF_MeteringMode(Int(e, 37383, -1));
    p.SetEXIF_LightSource(Int(e, 37384, -1));
    p.SetEXIF_Flash(Int(e, 37385, -1));
    p.SetEXIF_FocalLength(Rat(e, 37386, 0, -1));
    p.EXIF_SubsecTime = Str(e, 37520);
    p.EXIF_SubsecTimeOriginal = Str(e, 37521);
    p.EXIF_SubsecTimeDigitized = Str(e, 37522);
    p.EXIF_FlashPixVersion = Bytes4(e, 40960);
    p.SetEXIF_ColorSpace(Int(e, 40961, -1));
    p.SetEXIF_ExifImageWidth(Int(e, 40962, 0));
    p.SetEXIF_ExifImageHeight(Int(e, 40963, 0));
    p.EXIF_RelatedSoundFile = Str(e, 40964);
    p.SetEXIF_FocalPlaneXResolution(Rat(e, 41486, 0, -1));
    p.SetEXIF_FocalPlaneYResolution(Rat(e, 41487, 0, -1));
    p.SetEXIF_FocalPlaneResolutionUnit(Int(e, 41488, -1));
    p.SetEXIF_ExposureIndex(Rat(e, 41493, 0, -1));
    p.SetEXIF_SensingMethod(Int(e, 41495, -1));
    p.SetEXIF_FileSource(e.FindTAG(41728) >= 0 ? int32_t(e.ReadInteger(41728, 0, -1) & 0xFF) : -1);
    p.SetEXIF_SceneType(e.FindTAG(41729) >= 0 ? int32_t(e.ReadInteger(41729, 0, -1) & 0xFF) : -1);
    p.EXIF_ExposureMode = Int(e, 41986, -1);
    p.EXIF_WhiteBalance = Int(e, 41987, -1);
    p.EXIF_DigitalZoomRatio = Rat(e, 41988, 0, -1);
    p.EXIF_FocalLengthIn35mmFilm = Int(e, 41989, -1);
    p.EXIF_SceneCaptureType = Int(e, 41990, -1);
    p.EXIF_GainControl = Int(e, 41991, -1);
    p.EXIF_Contrast = Int(e, 41992, -1);
    p.EXIF_Saturation = Int(e, 41993, -1);
    p.EXIF_Sharpness = Int(e, 41994, -1);
    p.EXIF_SubjectDistanceRange = Int(e, 41996, -1);
    p.EXIF_ImageUniqueID = Str(e, 42016);
    IEReadEXIFUserComment(e, p);
    p.EXIF_MakerNote().Clear();
    const int32_t mi = e.FindTAG(37500);
    if (mi >= 0) {
      const int64_t len = e.GetDataLengthInBytes(mi), at = e.StreamBase + e.GetDataPos(mi);
      if (len > 4 && len < INT32_MAX && at >= 0 && at + len <= e.Stream->GetSize()) {
        e.Stream->Seek(at, soBeginning);
        // The note's place relative to the EXIF base: the origin of notes whose offsets count
        // from there, and where a note of an unknown layout goes back to.
        p.EXIF_MakerNote().ReadFromStream(*e.Stream, int32_t(len), e.LittleEndian, e.GetDataPos(mi));
      }
    }
    IEReadEXIFCarriedTags(e, ieedEXIF, p);
    d.hasInterop = OpenSub(e, 40965, d.interop);
    if (d.hasInterop) {
      p.EXIF_InteropIndex = Str(d.interop, 1);
      p.EXIF_InteropVersion = Bytes4(d.interop, 2);
      IEReadEXIFCarriedTags(d.interop, ieedInterop, p);
    }
  }
  d.hasGPS = OpenSub(m, 34853, d.gps);
  if (d.hasGPS) {
    TIETIFFIFDReader& g = d.gps;
    p.EXIF_GPSVersionID = GPSVersionText(g);
    p.EXIF_GPSLatitudeRef = Str(g, 1);
    p.EXIF_GPSLatitudeDegrees = Rat(g, 2, 0, 0), p.EXIF_GPSLatitudeMinutes = Rat(g, 2, 1, 0);
    p.EXIF_GPSLatitudeSeconds = Rat(g, 2, 2, 0);
    p.EXIF_GPSLongitudeRef = Str(g, 3);
    p.EXIF_GPSLongitudeDegrees = Rat(g, 4, 0, 0), p.EXIF_GPSLongitudeMinutes = Rat(g, 4, 1, 0);
    p.EXIF_GPSLongitudeSeconds = Rat(g, 4, 2, 0);
    p.EXIF_GPSAltitudeRef = g.FindTAG(5) >= 0 ? IntToStrA(g.ReadInteger(5, 0, 0) & 0xFF) : std::string();
    p.EXIF_GPSAltitude = Rat(g, 6, 0, 0);
    p.EXIF_GPSTimeStampHour = Rat(g, 7, 0, 0), p.EXIF_GPSTimeStampMinute = Rat(g, 7, 1, 0);
    p.EXIF_GPSTimeStampSecond = Rat(g, 7, 2, 0);
    p.EXIF_GPSSatellites = Str(g, 8);
    p.EXIF_GPSStatus = Str(g, 9);
    p.EXIF_GPSMeasureMode = Str(g, 10);
    p.EXIF_GPSDOP = Rat(g, 11, 0, 0);
    p.EXIF_GPSSpeedRef = Str(g, 12);
    p.EXIF_GPSSpeed = Rat(g, 13, 0, 0);
    p.EXIF_GPSTrackRef = Str(g, 14);
    p.EXIF_GPSTrack = Rat(g, 15, 0, 0);
    p.EXIF_GPSImgDirectionRef = Str(g, 16);
    p.EXIF_GPSImgDirection = Rat(g, 17, 0, 0);
    p.EXIF_GPSMapDatum = Str(g, 18);
    p.EXIF_GPSDestLatitudeRef = Str(g, 19);
    p.EXIF_GPSDestLatitudeDegrees = Rat(g, 20, 0, 0), p.EXIF_GPSDestLatitudeMinutes = Rat(g, 20, 1, 0);
    p.EXIF_GPSDestLatitudeSeconds = Rat(g, 20, 2, 0);
    p.EXIF_GPSDestLongitudeRef = Str(g, 21);
    p.EXIF_GPSDestLongitudeDegrees = Rat(g, 22, 0, 0), p.EXIF_GPSDestLongitudeMinutes = Rat(g, 22, 1, 0);
    p.EXIF_GPSDestLongitudeSeconds = Rat(g, 22, 2, 0);
    p.EXIF_GPSDestBearingRef = Str(g, 23);
    p.EXIF_GPSDestBearing = Rat(g, 24, 0, 0);
    p.EXIF_GPSDestDistanceRef = Str(g, 25);
    p.EXIF_GPSDestDistance = Rat(g, 26, 0, 0);
    p.EXIF_GPSDateStamp = Str(g, 29);
    IEReadEXIFCarriedTags(g, ieedGPS, p);
  }
}

// The JPEG of directory r (JPEGInterchangeFormat and its length) into Bitmap, only when
// both sides are within the thumbnail size: the size is read from the JPEG's header before
// anything is decoded. False when there is none or it is refused or damaged.
// The JPEG stream an IFD names by JPEGInterchangeFormat/Length into ms; false when the
// directory names none or it lies outside the stream.
bool CopyInterchangeJPEG(TIETIFFIFDReader& r, TMemoryStream& ms) {
  const int32_t fi = r.FindTAG(513), li = r.FindTAG(514);
  if (fi < 0 || li < 0) return false;
  const int64_t off = r.GetItem(fi, 0) & 0xFFFFFFFF, len = r.GetItem(li, 0) & 0xFFFFFFFF;
  const int64_t at = r.StreamBase + off;
  if (len <= 0 || at < 0 || at + len > r.Stream->GetSize() || len > INT32_MAX) return false;
  r.Stream->Seek(at, soBeginning);
  CopyStreamData(ms, *r.Stream, len);
  ms.Seek(0, soBeginning);
  return true;
}

// The JPEG's own frame size within the thumbnail limit (read from its header only: the
// directory's dimensions may say otherwise).
bool JPEGWithinThumbnailLimit(TMemoryStream& ms) {
  std::atomic<bool> abort{false};
  TProgressRec pr;
  pr.Aborting = &abort;
  TIOParamsVals tp;
  try {
    ms.Seek(0, soBeginning);
    DecodeJPEGStream(&ms, nullptr, nullptr, tp, pr, true, false, false, false, true, false, -1, false);
  } catch (...) {
    abort = true;
  }
  ms.Seek(0, soBeginning);
  return !abort && tp.Width > 0 && tp.Height > 0 && tp.Width <= IEEXIFThumbnailMaxSize &&
         tp.Height <= IEEXIFThumbnailMaxSize;
}

bool ReadThumbnailJPEG(TIETIFFIFDReader& r, TIEBitmap& Bitmap) {
  TMemoryStream ms;
  if (!CopyInterchangeJPEG(r, ms) || !JPEGWithinThumbnailLimit(ms)) return false;
  std::atomic<bool> abort{false};
  TProgressRec pr;
  pr.Aborting = &abort;
  try {
    TIOParamsVals dp;
    DecodeJPEGStream(&ms, nullptr, &Bitmap, dp, pr, false, false, false, false, true, false, -1, false);
  } catch (...) {
    abort = true;
  }
  if (abort) Bitmap.FreeImage(true);
  return !abort && !Bitmap.IsEmpty();
}

// Page Index of the TIFF whose header is at Base, decoded by the TIFF reader as a
// thumbnail: pages above the thumbnail limit are refused before any pixel is read, and so
// is a page whose embedded JPEG is larger than the limit whatever its directory says.
// Empty when the page cannot be read.
void ReadThumbnailPage(TStream& Stream, int64_t Base, int32_t Index, TIEBitmap& Bitmap) {
  Bitmap.FreeImage(true);
  TIETIFFIFDReader r;
  if (!OpenMain(Stream, Base, Index, r)) return;
  if (r.FindTAG(513) >= 0) {
    TMemoryStream ms;
    if (CopyInterchangeJPEG(r, ms) && !JPEGWithinThumbnailLimit(ms)) return;
  }
  std::atomic<bool> abort{false};
  TProgressRec pr;
  pr.Aborting = &abort;
  TIOParamsVals tp;
  tp.SetTIFF_ImageIndex(Index);
  std::unique_ptr<TIEMask> alpha;
  int32_t numi = 0;
  Stream.Seek(Base, soBeginning);
  DecodeTIFFStream(&Bitmap, Stream, numi, tp, pr, false, alpha, true, true, true, false, nullptr);
  if (abort || numi <= Index) Bitmap.FreeImage(true);
  // A JPEG named without the page's dimensions (as EXIF thumbnails are) is read by itself.
  if (Bitmap.IsEmpty() && r.FindTAG(513) >= 0) ReadThumbnailJPEG(r, Bitmap);
}

// IFD 1 of an EXIF block: the thumbnail as a JPEG stream with only the tags an EXIF reader
// expects of a compressed thumbnail (or, where it held no picture, its own tags alone). The
// thumbnail is held turned upright (as it is read), so it is stored turned back into the
// file's orientation.
void AppendThumbnailIFD(TMemoryStream& ms, TIOParamsVals& Params, std::atomic<bool>& abort) {
  TIEBitmap* thumb = Params.EXIF_Bitmap();
  const int32_t orientation = Params.TIFF_Orientation();
  TMemoryStream jpeg;
  // The JPEG IFD 1 held goes back as it was while the thumbnail is the one it read as (or
  // did not read at all); a changed thumbnail is encoded again.
  if (!Params.EXIF_ThumbnailJPEG.empty() && IEEXIFThumbnailKey(thumb, orientation) == Params.EXIF_ThumbnailJPEGKey) {
    jpeg.WriteBuffer(Params.EXIF_ThumbnailJPEG.data(), int64_t(Params.EXIF_ThumbnailJPEG.size()));
  } else if (thumb && !thumb->IsEmpty()) {
    TIEBitmap turned(thumb);
    if (orientation >= 2 && orientation <= 8) {
      const int32_t back = orientation == 6 ? 8 : orientation == 8 ? 6 : orientation;
      ApplyOrientationToBitmap(&turned, back);
    }
    TIOParamsVals jp;
    TProgressRec pr;
    pr.Aborting = &abort;
    EncodeJPEGStream(jpeg, &turned, jp, pr);
  }
  if (abort) return;
  // An IFD 1 that held no picture when it was read (writers leave one with only the
  // thumbnail's resolution) goes back with its tags; a thumbnail taken away takes its
  // directory along.
  const bool bare = jpeg.GetSize() == 0;
  // A thumbnail of length 0 goes back so, its offset naming the end of the block.
  const bool zeroLength = bare && IEFindEXIFAsRead(Params, ieedIFD1, 514);
  if (bare && !zeroLength && (Params.EXIF_ThumbnailJPEGKey != 0 || !IEHasEXIFCarriedTags(Params, ieedIFD1))) return;
  // IFD 0's next link.
  uint32_t ifd0 = 0;
  uint16_t n0 = 0;
  ms.Seek(4, soBeginning);
  ms.ReadBuffer(&ifd0, 4);
  ms.Seek(ifd0, soBeginning);
  ms.ReadBuffer(&n0, 2);
  const int64_t link = int64_t(ifd0) + 2 + 12 * int64_t(n0);
  ms.Seek(0, soEnd);
  TIETIFFIFDWriter w;
  if (!bare) {
    const int64_t at = AlignStreamToWord(ms, abort);
    SafeStreamWrite(ms, abort, jpeg.Memory(), int32_t(jpeg.GetSize()));
    w.WriteSingleShort(259, 6);
    // The resolution (and orientation) IFD 1 was read with goes back with it; 72 dpi where
    // it had none.
    if (!IEFindEXIFCarriedTag(Params, ieedIFD1, 282)) w.WriteSingleRational(ms, 282, 72, abort);
    if (!IEFindEXIFCarriedTag(Params, ieedIFD1, 283)) w.WriteSingleRational(ms, 283, 72, abort);
    if (!IEFindEXIFCarriedTag(Params, ieedIFD1, 296)) w.WriteSingleShort(296, 2);
    w.WriteSingleLong(513, uint32_t(at));
    w.WriteSingleLong(514, uint32_t(jpeg.GetSize()));
  } else if (zeroLength) {
    w.WriteSingleShort(259, 6);
    w.WriteSingleLong(513, uint32_t(ms.GetSize()));
    w.WriteSingleLong(514, 0);
  }
  IEWriteEXIFCarriedTags(w, ms, ieedIFD1, Params, abort);
  const uint32_t pos = uint32_t(w.WriteIFD(ms, abort, 0));
  ms.Seek(link, soBeginning);
  SafeStreamWrite(ms, abort, &pos, 4);
  ms.Seek(0, soEnd);
}

// The picture's resolution as the container stated it when the EXIF block was read (a
// JPEG's JFIF density), kept with the IFD 0 tags as read under tag number 0: only tags
// that a field holds are kept there, and no field holds an IFD 0 tag 0.
constexpr uint16_t kContainerDensityRecord = 0;

void RecordContainerDensity(TIOParamsVals& Params, int32_t X, int32_t Y) {
  TIEEXIFCarriedTag t;
  t.Directory = ieedIFD0;
  t.Tag = kContainerDensityRecord;
  t.Type = 9;  // SLONG
  t.Count = 2;
  t.Value.resize(8);
  std::memcpy(t.Value.data(), &X, 4);
  std::memcpy(t.Value.data() + 4, &Y, 4);
  Params.EXIF_AsRead.push_back(std::move(t));
}

// IFD 0's resolution tag (282 or 283) as read, while the picture's resolution is still one
// the read gave it from that value in inches (Factor 2.54 for centimetres): its whole part
// (a JPEG's reader) or the nearest whole number (a TIFF's), the default resolution where
// that is under 2 (as the readers replace it), or the container's density where it stated
// one (it wins over the EXIF value for the picture). A resolution set since then writes
// the new value instead.
const TIEEXIFCarriedTag* UnchangedResolution(const TIOParamsVals& Params, uint16_t Tag, int32_t Dpi, double Factor) {
  const TIEEXIFCarriedTag* t = IEFindEXIFAsRead(Params, ieedIFD0, Tag);
  if (!t || (t->Type != 5 && t->Type != 10) || t->Count != 1) return nullptr;
  const std::vector<double> n = IEEXIFTagNumbers(*t);
  if (n.size() != 1) return nullptr;
  // The whole dots per inch (a RATIONAL reaches 2^32 - 1).
  const int32_t whole = SaturatedWhole(n[0] * Factor), nearest = SaturatedWhole(std::round(n[0] * Factor));
  const TIEImagingGlobalSettings& g = GetIEGlobalSettings();
  if (whole == Dpi || nearest == Dpi || (whole < 2 && Dpi == (Tag == 282 ? g.DefaultDPIX : g.DefaultDPIY))) return t;
  if (const TIEEXIFCarriedTag* d = IEFindEXIFAsRead(Params, ieedIFD0, kContainerDensityRecord)) {
    const std::vector<double> xy = IEEXIFTagNumbers(*d);
    const bool aspectOnly = xy.size() == 2 && xy[0] == 1 && xy[1] == 1;
    if (xy.size() == 2 && !aspectOnly && xy[Tag == 282 ? 0 : 1] == Dpi) return t;
  }
  return nullptr;
}

}  // namespace

void IEEXIFResolutionToWrite(const TIOParamsVals& Params, double NewX, double NewY, double& X, double& Y,
                             uint16_t& Unit) {
  const int32_t unit = Params.EXIF_ResolutionUnit;
  const bool known = unit >= 1 && unit <= 3;
  const double factor = unit == 3 ? 2.54 : 1.0;
  const TIEEXIFCarriedTag* keepX = known ? UnchangedResolution(Params, 282, Params.DpiX(), factor) : nullptr;
  const TIEEXIFCarriedTag* keepY = known ? UnchangedResolution(Params, 283, Params.DpiY(), factor) : nullptr;
  if (keepX && keepY) {
    X = IEEXIFTagNumbers(*keepX)[0];
    Y = IEEXIFTagNumbers(*keepY)[0];
    Unit = uint16_t(unit);
    return;
  }
  X = keepX ? IEEXIFTagNumbers(*keepX)[0] * factor : NewX;
  Y = keepY ? IEEXIFTagNumbers(*keepY)[0] * factor : NewY;
  Unit = 2;
}

void SaveEXIFToBuffer(TIOParamsVals& Params, void*& Buffer, int32_t& Length, bool WriteHeader) {
  Buffer = nullptr;
  Length = 0;
  std::atomic<bool> abort{false};
  TProgressRec pr;
  pr.Aborting = &abort;
  TMemoryStream ms;
  // IFD 0's resolution that nothing changed since the read goes back with its own terms
  // (145/2, 1/2, 4294967295/1) and unit, also where the picture took the JFIF density
  // (IEEXIFResolutionToWrite, which the TIFF writer asks).
  EncodeTIFFStream(ms, false, nullptr, Params, pr);
  if (!abort) AppendThumbnailIFD(ms, Params, abort);
  // The maker note goes back where it was: offsets in it that count from the EXIF header
  // then need no change, whatever its maker's layout. Not when that makes the block too
  // large for a JPEG segment (a note read far into a camera file): it stays where the
  // writer put it, with the offsets it knows moved.
  if (!abort) {
    // A note whose offsets were moved along reads right where it is: it goes back to its
    // place only where that leaves no large gap; one of a layout not known goes back
    // whatever the gap.
    const int64_t size = ms.GetSize(), most = std::max<int64_t>(kMaxEXIFSegmentBlock, size);
    const bool known = Params.EXIF_MakerNote().WrittenLayout().Base != TIEMakerNoteBase::Unknown;
    IEKeepMakerNoteAtSourceOffset(ms, Params.EXIF_MakerNote(), known ? std::min<int64_t>(most, size + 4096) : most);
  }
  if (abort || ms.GetSize() == 0) return;
  const int64_t n = ms.GetSize() + (WriteHeader ? 6 : 0);
  if (n > INT32_MAX) return;
  uint8_t* b = static_cast<uint8_t*>(std::malloc(size_t(n)));
  if (!b) return;
  int64_t at = 0;
  if (WriteHeader) {
    std::memcpy(b, "Exif\0\0", 6);
    at = 6;
  }
  std::memcpy(b + at, ms.Memory(), size_t(ms.GetSize()));
  Buffer = b;
  Length = int32_t(n);
}

bool LoadEXIFFromMarker(const char* Data, int32_t Length, TIOParamsVals& Params) {
  // The block needs its 6-byte header and at least a TIFF header behind it.
  if (!IsEXIFMarkerData(Data, Length) || Length < 6 + 8) return false;
  // What the container says of the picture's resolution before the block's fields join it.
  const int32_t densityX = Params.DpiX(), densityY = Params.DpiY();
  TIEMemStream ms(Data + 6, Length - 6);
  TIOParamsVals tp(Params.ImagingIO());
  TEXIFDirs d;
  try {
    if (!OpenMain(ms, 0, 0, d.main)) return false;
    ReadEXIFTags(d, tp, true);
  } catch (...) {
    return false;
  }
  tp.EXIF_HasEXIFData = true;
  CopyEXIFData(tp, Params, false);
  Params.EXIF_HasEXIFData = true;
  RecordContainerDensity(Params, densityX, densityY);
  if (!Params.EXIF_Bitmap()) Params.SetEXIF_Bitmap(new TIEBitmap());
  TIEBitmap* thumb = Params.EXIF_Bitmap();
  thumb->FreeImage(true);
  try {
    TIETIFFIFDReader r1;
    if (OpenMain(ms, 0, 1, r1) && r1.LoadedOffset != d.main.LoadedOffset) {
      // IFD 1 as it was: its JPEG (also one that does not decode, or is larger than a
      // thumbnail may be) and its tags go back with a save that leaves the thumbnail be.
      TMemoryStream jpeg;
      if (CopyInterchangeJPEG(r1, jpeg) && jpeg.GetSize() <= kMaxEXIFSegmentBlock)
        Params.EXIF_ThumbnailJPEG.assign(static_cast<const char*>(jpeg.Memory()), size_t(jpeg.GetSize()));
      IEReadEXIFCarriedTags(r1, ieedIFD1, Params);
      // A thumbnail of length 0 (an offset with the length 0) is kept as read, to go back so.
      const int32_t fi = r1.FindTAG(513), li = r1.FindTAG(514);
      if (fi >= 0 && li >= 0 && (r1.GetItem(li, 0) & 0xFFFFFFFF) == 0) {
        TIEEXIFCarriedTag t;
        t.Directory = ieedIFD1;
        t.Tag = 514;
        t.Type = 4;
        t.Count = 1;
        t.Value.assign(4, '\0');
        Params.EXIF_AsRead.push_back(std::move(t));
      }
      ReadThumbnailJPEG(r1, *thumb);
    }
  } catch (...) {
    thumb->FreeImage(true);
  }
  const int32_t o = Params.TIFF_Orientation();
  if (!thumb->IsEmpty() && o >= 2 && o <= 8) ApplyOrientationToBitmap(thumb, o);
  if (!Params.EXIF_ThumbnailJPEG.empty()) Params.EXIF_ThumbnailJPEGKey = IEEXIFThumbnailKey(thumb, o);
  return true;
}

bool LoadEXIFFromTIFFStream(TStream& Stream, TIOParamsVals& Params, bool ReadXMP) {
  const int64_t pos = Stream.GetPosition();
  bool ok = false;
  try {
    TIOParamsVals tp(Params.ImagingIO());
    TEXIFDirs d;
    if (OpenMain(Stream, pos, 0, d.main)) {
      ReadEXIFTags(d, tp, false);
      CopyEXIFData(tp, Params, false);
      Params.EXIF_HasEXIFData = true;
      if (ReadXMP) {
        const int32_t xi = d.main.FindTAG(700);
        if (xi >= 0 && (d.main.GetDataType(xi) == 1 || d.main.GetDataType(xi) == 7)) {
          std::vector<uint8_t> x = d.main.ReadRawData(700);
          Params.SetXMP_Info(std::string(x.begin(), x.end()));
        }
      }
      if (!Params.EXIF_Bitmap()) Params.SetEXIF_Bitmap(new TIEBitmap());
      TIEBitmap* thumb = Params.EXIF_Bitmap();
      thumb->FreeImage(true);
      // The smaller of the JPEG pictures of IFD 0 and IFD 1 that is not all black.
      TIEBitmap b0, b1;
      ReadThumbnailPage(Stream, pos, 0, b0);
      ReadThumbnailPage(Stream, pos, 1, b1);
      if (!b0.IsEmpty() && (b1.IsEmpty() || b0.Width() < b1.Width()) && !b0.IsAllBlack()) thumb->Assign(&b0);
      else if (!b1.IsEmpty() && (b0.IsEmpty() || b1.Width() < b0.Width()) && !b1.IsAllBlack()) thumb->Assign(&b1);
      ok = true;
    }
  } catch (...) {
    ok = false;
  }
  Stream.Seek(pos, soBeginning);
  return ok;
}

int64_t FindTIFFHeader(TStream& Stream) {
  const int64_t pos = Stream.GetPosition();
  const int64_t size = Stream.GetSize();
  std::vector<uint8_t> b(size_t(std::clamp<int64_t>(size - pos, 0, 131072)));
  const int32_t n = b.empty() ? 0 : Stream.Read(b.data(), int32_t(b.size()));
  Stream.Seek(pos, soBeginning);
  for (int32_t i = 0; i + 8 <= n; ++i) {
    const bool ii = b[size_t(i)] == 'I' && b[size_t(i) + 1] == 'I';
    const bool mm = b[size_t(i)] == 'M' && b[size_t(i) + 1] == 'M';
    if (!ii && !mm) continue;
    uint16_t ver;
    uint32_t first;
    std::memcpy(&ver, &b[size_t(i) + 2], 2);
    std::memcpy(&first, &b[size_t(i) + 4], 4);
    if (mm) ver = SwapWord(ver), first = SwapDWord(first);
    if ((ver == 42 || ver == 0x4F52 || ver == 0x5352) && int64_t(first) < size) return i;
  }
  return -1;
}
