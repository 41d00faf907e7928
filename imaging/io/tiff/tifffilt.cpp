// The TIFF reader: header and page selection, the tags of the page into the reader's
// context and the I/O parameters, the target pixel format and alpha mask, then strips,
// tiles or old-style JPEG (IETIFFStrips.cpp) and the orientation.
#include "imaging/io/tiff/tifffilt.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "framework/EncodingTools.h"
#include "imaging/core/bitmap/IEOrientation.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/core/util/IEUtils.h"
#include "imaging/io/IEEXIFCarry.h"
#include "imaging/io/jpeg/JpegCodec.h"
#include "imaging/io/jpeg/jpegfilt.h"
#include "imaging/io/tiff/IETIFFReader.h"
#include "imaging/io/tiff/IETIFFBytes.h"

namespace {

// Reads the header at the stream's position into the main IFD reader; the first IFD's
// offset (relative to the base), or -1 when the header is refused.
int64_t ReadTIFFHeader(TTIFFReaderContext& C, TStream& S, const TTIFFHeader* Provided) {
  TIETIFFIFDReader& r = C.MainIFD;
  int64_t first = 0;
  bool le = true, big = false;
  if (Provided) {
    if (Provided->Id != TIFF_II && Provided->Id != TIFF_MM) return -1;
    le = Provided->Id == TIFF_II;
    first = le ? Provided->PosIFD : Swap32(Provided->PosIFD);
  } else {
    uint16_t id = 0, ver = 0;
    if (S.Read(&id, 2) != 2 || (id != TIFF_II && id != TIFF_MM)) return -1;
    le = id == TIFF_II;
    if (S.Read(&ver, 2) != 2) return -1;
    if (!le) ver = Swap16(ver);
    if (ver == 43) {
      uint16_t size = 0, zero = 0;
      uint64_t off = 0;
      if (S.Read(&size, 2) != 2 || S.Read(&zero, 2) != 2 || S.Read(&off, 8) != 8) return -1;
      if (!le) size = Swap16(size), zero = Swap16(zero), off = Swap64(off);
      if (size != 8 || zero != 0) return -1;
      if (off > uint64_t(INT64_MAX)) return -1;
      big = true;
      first = int64_t(off);
    } else {
      // Any other version is classic TIFF; the number itself is not checked.
      uint32_t off = 0;
      if (S.Read(&off, 4) != 4) return -1;
      first = le ? off : Swap32(off);
    }
    if (first == 0) return -1;
  }
  if (first < 0 || first + r.StreamBase >= C.StreamSize) return -1;
  r.LittleEndian = le;
  r.IsBigTIFF = big;
  r.DataPosSize = big ? 8 : 4;
  C.LittleEndian = le;
  return first;
}

// BitsPerSample: one value per sample, all equal; false when they differ. Fewer values
// than samples (a single one, or a list cut short) give the first value to every sample,
// as other readers take them.
bool ReadBitsPerSample(TTIFFReaderContext& C) {
  std::vector<int64_t> v;
  const int64_t n = C.MainIFD.ReadArrayIntegers(v, 258);
  if (n <= 0) {
    C.BitsPerSample = int32_t(C.MainIFD.ReadInteger(258, 0, 1));
    return true;
  }
  if (n >= C.SamplesPerPixel)
    for (int64_t i = 0; i < C.SamplesPerPixel; ++i)
      if (v[size_t(i)] != v[0]) return false;
  C.BitsPerSample = int32_t(std::clamp<int64_t>(v[0], 0, 65535));
  return true;
}

// The colour map: 2^BitsPerSample entries at most, and no more than the tag holds.
void ReadColorMap(TTIFFReaderContext& C) {
  C.ColorMap.clear();
  if (C.BitsPerSample < 1 || C.BitsPerSample > 16) return;
  std::vector<int64_t> v;
  if (C.MainIFD.ReadArrayIntegers(v, 320) < 3) return;
  const size_t n = std::min(size_t(1) << C.BitsPerSample, v.size() / 3);
  int64_t mx = 0;
  for (size_t i = 0; i < 3 * n; ++i) mx = std::max(mx, v[i]);
  const int32_t shift = mx < 256 ? 0 : 8;
  C.ColorMap.resize(n);
  for (size_t i = 0; i < n; ++i) {
    C.ColorMap[i].r = uint8_t(v[i] >> shift);
    C.ColorMap[i].g = uint8_t(v[i + n] >> shift);
    C.ColorMap[i].b = uint8_t(v[i + 2 * n] >> shift);
  }
}

// ReferenceBlackWhite of a YCbCr page: each component's codes from its black (Y) or
// centre (Cb, Cr) to its white mapped onto the full range, clamped.
void ReadReferenceBlackWhite(TTIFFReaderContext& C) {
  C.YCbCrRescale = false;
  if (C.PhotometricInterpretation != 6 || C.MainIFD.FindTAG(532) < 0) return;
  double v[6];
  for (int32_t i = 0; i < 6; ++i) v[i] = C.MainIFD.ReadRational(532, i, -1);
  static const double full[6] = {0, 255, 128, 255, 128, 255};
  bool same = true;
  for (int32_t i = 0; i < 6; ++i) {
    if (!std::isfinite(v[i]) || v[i] < 0) return;
    same = same && std::fabs(v[i] - full[i]) < 1e-6;
  }
  if (same) return;
  for (int32_t c = 0; c < 3; ++c) {
    const double black = v[c * 2], white = v[c * 2 + 1];
    if (!(white - black > 1e-6)) return;
  }
  for (int32_t c = 0; c < 3; ++c) {
    const double black = v[c * 2], white = v[c * 2 + 1];
    for (int32_t k = 0; k < 256; ++k) {
      const double x = c == 0 ? (k - black) * 255.0 / (white - black) : 128.0 + (k - black) * 127.0 / (white - black);
      C.YCbCrLut[c][k] = uint8_t(std::clamp(std::lround(x), 0l, 255l));
    }
  }
  C.YCbCrRescale = true;
}

void ReadExtraSamples(TTIFFReaderContext& C) {
  std::vector<int64_t> v;
  const int64_t n = C.MainIFD.ReadArrayIntegers(v, 338);
  C.ExtraSamples = n > 0 ? int32_t(v[0]) : 0;
  C.ExtraSamplesCount = int32_t(std::min<int64_t>(std::max<int64_t>(n, 0), 10));
  for (int32_t i = 0; i < C.ExtraSamplesCount; ++i) C.ExtraSamplesVal[size_t(i)] = int32_t(v[size_t(i)]);
}

// Every byte of an entry's values as stored (a LONG-typed IPTC block too), whether they
// lie in the entry or elsewhere; empty when they are not all inside the stream.
std::vector<uint8_t> TagBytes(TIETIFFIFDReader& r, uint16_t tag) {
  std::vector<uint8_t> out;
  const int32_t t = r.FindTAG(tag);
  if (t < 0 || !r.Stream) return out;
  const int64_t len = r.GetDataLengthInBytes(t);
  if (len <= 0 || len > r.Stream->GetSize()) return out;
  if (len <= r.DataPosSize) {
    const uint64_t v = r.IsBigTIFF ? r.BigIFD[size_t(t)].DataPos : r.IFD[size_t(t)].DataPos;
    out.resize(size_t(len));
    std::memcpy(out.data(), &v, size_t(len));
    return out;
  }
  const int64_t at = r.StreamBase + r.GetDataPos(t);
  if (at < 0 || at + len > r.Stream->GetSize()) return out;
  out.resize(size_t(len));
  r.Stream->SetPosition(at);
  if (r.Stream->Read(out.data(), int32_t(len)) != int32_t(len)) out.clear();
  return out;
}

std::string WideTag(TIETIFFIFDReader& r, uint16_t tag) { return EncodingTools::UTF16ToUTF8(r.ReadWideString(tag)); }

// Strings of the parameters stop at the first zero byte.
std::string TagString(TIETIFFIFDReader& r, uint16_t tag) { return r.ReadString(tag, true); }

void LoadIFDAt(TIETIFFIFDReader& Dest, const TIETIFFIFDReader& From, int64_t Base, int64_t Offset) {
  Dest.Clear();
  Dest.Stream = From.Stream;
  Dest.LittleEndian = From.LittleEndian;
  Dest.StreamBase = Base;
  Dest.IsBigTIFF = false;
  Dest.DataPosSize = 4;
  int32_t scratch = 0;
  if (Offset > 0) Dest.ReadIFD(0, Offset, scratch);
}

void WriteMainParams(TTIFFReaderContext& C, TIOParamsVals& P, int32_t numi) {
  TIETIFFIFDReader& m = C.MainIFD;
  P.BitsPerSample = C.BitsPerSample;
  P.SamplesPerPixel = C.SamplesPerPixel;
  P.Width = C.ImageWidth;
  P.Height = C.ImageHeight;
  P.OriginalWidth = C.ImageWidth;
  P.OriginalHeight = C.ImageHeight;
  P.TIFF_BigTIFF = m.IsBigTIFF;
  P.TIFF_ByteOrder = C.LittleEndian ? ioLittleEndian : ioBigEndian;
  P.SetImageCount(numi);
  P.SetTIFF_Orientation(C.Orientation);
  switch (C.Compression) {
    case 1: P.TIFF_Compression = ioTIFF_UNCOMPRESSED; break;
    case 2: P.TIFF_Compression = ioTIFF_CCITT1D; break;
    case 3: P.TIFF_Compression = (C.T4Options & 1) ? ioTIFF_G3FAX2D : ioTIFF_G3FAX1D; break;
    case 4: P.TIFF_Compression = ioTIFF_G4FAX; break;
    case 5: P.TIFF_Compression = ioTIFF_LZW; break;
    case 6: P.TIFF_Compression = ioTIFF_OLDJPEG; break;
    case 7: P.TIFF_Compression = ioTIFF_JPEG; break;
    case 8: P.TIFF_Compression = ioTIFF_DEFLATE; break;
    case 32773: P.TIFF_Compression = ioTIFF_PACKBITS; break;
    case 32946: P.TIFF_Compression = ioTIFF_ZIP; break;
    default: P.TIFF_Compression = ioTIFF_UNKNOWN; break;
  }
  static const TIOTIFFPhotometInterpret photo[] = {ioTIFF_WHITEISZERO, ioTIFF_BLACKISZERO, ioTIFF_RGB,
                                                   ioTIFF_RGBPALETTE,  ioTIFF_TRANSPMASK,  ioTIFF_CMYK,
                                                   ioTIFF_YCBCR};
  if (C.PhotometricInterpretation <= 6) P.TIFF_PhotometInterpret = photo[C.PhotometricInterpretation];
  else if (C.PhotometricInterpretation == 8) P.TIFF_PhotometInterpret = ioTIFF_CIELAB;
  P.TIFF_PlanarConf = C.PlanarConfiguration;
  P.TIFF_DocumentName = TagString(m, 269);
  P.TIFF_ImageDescription = TagString(m, 270);
  P.TIFF_PageName = TagString(m, 285);
  P.TIFF_PageNumber = int32_t(m.ReadInteger(297, 0, 0));
  P.TIFF_PageCount = int32_t(m.ReadInteger(297, 1, 0));
  P.TIFF_FillOrder = C.FillOrder;
  P.TIFF_NewSubfileType = int32_t(m.ReadInteger(254, 0, 0));

  TIEImagingGlobalSettings& gs = GetIEGlobalSettings();
  P.EXIF_ImageDescription = P.TIFF_ImageDescription;
  P.EXIF_Make = TagString(m, 271);
  P.EXIF_Model = TagString(m, 272);
  P.EXIF_DateTime = TagString(m, 306);
  P.SetEXIF_Orientation(C.Orientation);
  P.EXIF_ResolutionUnit = int32_t(m.ReadInteger(296, 0, 2));
  P.EXIF_Software = C.Software;
  P.EXIF_XPRating = int32_t(m.ReadInteger(18246, 0, -1));
  P.EXIF_XPTitle = WideTag(m, 40091);
  P.EXIF_XPComment = WideTag(m, 40092);
  P.EXIF_XPAuthor = WideTag(m, 40093);
  P.EXIF_XPKeywords = WideTag(m, 40094);
  P.EXIF_XPSubject = WideTag(m, 40095);
  P.EXIF_Artist = TagString(m, 315);
  for (int32_t i = 0; i < 2; ++i) P.SetEXIF_WhitePoint(i, m.ReadRational(318, i, -1));
  P.EXIF_YCbCrPositioning = int32_t(m.ReadInteger(531, 0, -1));
  for (int32_t i = 0; i < 6; ++i) P.SetEXIF_PrimaryChromaticities(i, m.ReadRational(319, i, -1));
  for (int32_t i = 0; i < 3; ++i) P.SetEXIF_YCbCrCoefficients(i, m.ReadRational(529, i, -1));
  for (int32_t i = 0; i < 6; ++i) P.SetEXIF_ReferenceBlackWhite(i, m.ReadRational(532, i, -1));
  P.EXIF_Copyright = TagString(m, 33432);

  // EXIF sub-IFD.
  TIETIFFIFDReader& e = C.ExifIFD;
  if (e.Loaded()) {
    P.SetEXIF_ExposureTime(e.ReadRational(33434, 0, -1));
    P.SetEXIF_FNumber(e.ReadRational(33437, 0, -1));
    P.SetEXIF_ExposureProgram(int32_t(e.ReadInteger(34850, 0, -1)));
    P.SetEXIF_ISOSpeedRatings(0, int32_t(e.ReadInteger(34855, 0, 0)));
    P.SetEXIF_ISOSpeedRatings(1, int32_t(e.ReadInteger(34855, 1, 0)));
    P.EXIF_ExifVersion = e.ReadString(36864, true);
    P.EXIF_DateTimeOriginal = TagString(e, 36867);
    P.EXIF_DateTimeDigitized = TagString(e, 36868);
    P.SetEXIF_CompressedBitsPerPixel(e.ReadRational(37122, 0, 0));
    P.SetEXIF_ShutterSpeedValue(e.ReadRational(37377, 0, -1));
    P.SetEXIF_ApertureValue(e.ReadRational(37378, 0, -1));
    P.SetEXIF_BrightnessValue(e.ReadRational(37379, 0, -1000));
    P.SetEXIF_ExposureBiasValue(e.ReadRational(37380, 0, -1000));
    P.SetEXIF_MaxApertureValue(e.ReadRational(37381, 0, -1000));
    P.SetEXIF_SubjectDistance(e.ReadRational(37382, 0, -1));
    P.SetEXIF_MeteringMode(int32_t(e.ReadInteger(37383, 0, -1)));
    P.SetEXIF_LightSource(int32_t(e.ReadInteger(37384, 0, -1)));
    P.SetEXIF_Flash(int32_t(e.ReadInteger(37385, 0, -1)));
    P.SetEXIF_FocalLength(e.ReadRational(37386, 0, -1));
    P.EXIF_SubsecTime = TagString(e, 37520);
    P.EXIF_SubsecTimeOriginal = TagString(e, 37521);
    P.EXIF_SubsecTimeDigitized = TagString(e, 37522);
    P.EXIF_FlashPixVersion = e.ReadString(40960, true);
    P.SetEXIF_ColorSpace(int32_t(e.ReadInteger(40961, 0, -1)));
    P.SetEXIF_ExifImageWidth(int32_t(e.ReadInteger(40962, 0, 0)));
    P.SetEXIF_ExifImageHeight(int32_t(e.ReadInteger(40963, 0, 0)));
    P.EXIF_RelatedSoundFile = TagString(e, 40964);
    P.SetEXIF_FocalPlaneXResolution(e.ReadRational(41486, 0, -1));
    P.SetEXIF_FocalPlaneYResolution(e.ReadRational(41487, 0, -1));
    P.SetEXIF_FocalPlaneResolutionUnit(int32_t(e.ReadInteger(41488, 0, -1)));
    P.SetEXIF_ExposureIndex(e.ReadRational(41493, 0, -1));
    P.SetEXIF_SensingMethod(int32_t(e.ReadInteger(41495, 0, -1)));
    P.SetEXIF_FileSource(int32_t(e.ReadInteger(41728, 0, -1)));
    P.SetEXIF_SceneType(int32_t(e.ReadInteger(41729, 0, -1)));
    P.EXIF_ExposureMode = int32_t(e.ReadInteger(41986, 0, -1));
    P.EXIF_WhiteBalance = int32_t(e.ReadInteger(41987, 0, -1));
    P.EXIF_DigitalZoomRatio = e.ReadRational(41988, 0, -1);
    P.EXIF_FocalLengthIn35mmFilm = int32_t(e.ReadInteger(41989, 0, -1));
    P.EXIF_SceneCaptureType = int32_t(e.ReadInteger(41990, 0, -1));
    P.EXIF_GainControl = int32_t(e.ReadInteger(41991, 0, -1));
    P.EXIF_Contrast = int32_t(e.ReadInteger(41992, 0, -1));
    P.EXIF_Saturation = int32_t(e.ReadInteger(41993, 0, -1));
    P.EXIF_Sharpness = int32_t(e.ReadInteger(41994, 0, -1));
    P.EXIF_SubjectDistanceRange = int32_t(e.ReadInteger(41996, 0, -1));
    P.EXIF_ImageUniqueID = TagString(e, 42016);
    IEReadEXIFUserComment(e, P);
    // The maker note: loaded only when it lies wholly inside the stream.
    P.EXIF_MakerNote().Clear();
    const int32_t t = e.FindTAG(37500);
    if (t >= 0) {
      const int64_t len = e.GetDataLengthInBytes(t);
      const int64_t at = e.StreamBase + e.GetDataPos(t);
      if (len > 4 && len < INT32_MAX && at >= 0 && at + len <= C.StreamSize) {
        e.Stream->SetPosition(at);
        P.EXIF_MakerNote().ReadFromStream(*e.Stream, int32_t(len), e.LittleEndian, e.GetDataPos(t));
      }
    }
  }

  // GPS, when its directory has at least one tag.
  TIETIFFIFDReader& g = C.GpsIFD;
  if (g.Loaded() && g.NumTags > 0) {
    P.EXIF_GPSVersionID = GPSVersionBytesToText(TagBytes(g, 0));
    P.EXIF_GPSLatitudeRef = TagString(g, 1);
    P.EXIF_GPSLatitudeDegrees = g.ReadRational(2, 0, 0);
    P.EXIF_GPSLatitudeMinutes = g.ReadRational(2, 1, 0);
    P.EXIF_GPSLatitudeSeconds = g.ReadRational(2, 2, 0);
    P.EXIF_GPSLongitudeRef = TagString(g, 3);
    P.EXIF_GPSLongitudeDegrees = g.ReadRational(4, 0, 0);
    P.EXIF_GPSLongitudeMinutes = g.ReadRational(4, 1, 0);
    P.EXIF_GPSLongitudeSeconds = g.ReadRational(4, 2, 0);
    P.EXIF_GPSAltitudeRef = g.FindTAG(5) >= 0 ? std::to_string(g.ReadInteger(5, 0, 0)) : std::string();
    P.EXIF_GPSAltitude = g.ReadRational(6, 0, 0);
    P.EXIF_GPSTimeStampHour = g.ReadRational(7, 0, 0);
    P.EXIF_GPSTimeStampMinute = g.ReadRational(7, 1, 0);
    P.EXIF_GPSTimeStampSecond = g.ReadRational(7, 2, 0);
    P.EXIF_GPSSatellites = TagString(g, 8);
    P.EXIF_GPSStatus = TagString(g, 9);
    P.EXIF_GPSMeasureMode = TagString(g, 10);
    P.EXIF_GPSDOP = g.ReadRational(11, 0, 0);
    P.EXIF_GPSSpeedRef = TagString(g, 12);
    P.EXIF_GPSSpeed = g.ReadRational(13, 0, 0);
    P.EXIF_GPSTrackRef = TagString(g, 14);
    P.EXIF_GPSTrack = g.ReadRational(15, 0, 0);
    P.EXIF_GPSImgDirectionRef = TagString(g, 16);
    P.EXIF_GPSImgDirection = g.ReadRational(17, 0, 0);
    P.EXIF_GPSMapDatum = TagString(g, 18);
    P.EXIF_GPSDestLatitudeRef = TagString(g, 19);
    P.EXIF_GPSDestLatitudeDegrees = g.ReadRational(20, 0, 0);
    P.EXIF_GPSDestLatitudeMinutes = g.ReadRational(20, 1, 0);
    P.EXIF_GPSDestLatitudeSeconds = g.ReadRational(20, 2, 0);
    P.EXIF_GPSDestLongitudeRef = TagString(g, 21);
    P.EXIF_GPSDestLongitudeDegrees = g.ReadRational(22, 0, 0);
    P.EXIF_GPSDestLongitudeMinutes = g.ReadRational(22, 1, 0);
    P.EXIF_GPSDestLongitudeSeconds = g.ReadRational(22, 2, 0);
    P.EXIF_GPSDestBearingRef = TagString(g, 23);
    P.EXIF_GPSDestBearing = g.ReadRational(24, 0, 0);
    P.EXIF_GPSDestDistanceRef = TagString(g, 25);
    P.EXIF_GPSDestDistance = g.ReadRational(26, 0, 0);
    P.EXIF_GPSDateStamp = TagString(g, 29);
    P.AdjustGPSCoordinates();
  }
  if (C.InteropIFD.Loaded()) {
    P.EXIF_InteropIndex = TagString(C.InteropIFD, 1);
    P.EXIF_InteropVersion = C.InteropIFD.ReadString(2, true);
  }
  // The tags of the EXIF directories that no field holds go with the picture (those of its
  // own directory describe this file).
  P.EXIF_CarriedTags.clear();
  P.EXIF_AsRead.clear();
  P.EXIF_ThumbnailJPEG.clear();
  P.EXIF_ThumbnailJPEGKey = 0;
  IEReadEXIFCarriedTags(m, ieedIFD0, P, false);
  if (m.FindTAG(34665) >= 0) {
    IEReadEXIFCarriedTags(C.ExifIFD, ieedEXIF, P);
    IEReadEXIFCarriedTags(C.InteropIFD, ieedInterop, P);
  }
  if (g.Loaded() && g.NumTags > 0) IEReadEXIFCarriedTags(g, ieedGPS, P);

  // Colour map.
  P.FreeColorMap();
  if (!C.ColorMap.empty()) P.SetColorMap(C.ColorMap.data(), int32_t(C.ColorMap.size()));

  // Resolution: centimetres become inches once.
  const double factor = P.EXIF_ResolutionUnit == 3 ? 2.54 : 1.0;
  // Values a RATIONAL can hold (up to 2^32 - 1, times 2.54) saturate rather than wrap.
  int32_t dx = SaturatedWhole(std::round(m.ReadRational(282, 0, 0) * factor));
  int32_t dy = SaturatedWhole(std::round(m.ReadRational(283, 0, 0) * factor));
  P.SetDpiX(dx > 0 ? dx : gs.DefaultDPIX);
  P.SetDpiY(dy > 0 ? dy : gs.DefaultDPIY);
  P.TIFF_XPos = SaturatedWhole(m.ReadRational(286, 0, 0) * factor);
  P.TIFF_YPos = SaturatedWhole(m.ReadRational(287, 0, 0) * factor);

  // Metadata blocks.
  P.IPTC_Info().Clear();
  const std::vector<uint8_t> iptc = TagBytes(m, 33723);
  if (!iptc.empty()) P.IPTC_Info().LoadFromStandardBuffer(iptc.data(), int32_t(iptc.size()));
  const int32_t xt = m.FindTAG(700);
  if (xt >= 0 && (m.GetDataType(xt) == 1 || m.GetDataType(xt) == 7)) {
    const std::vector<uint8_t> x = TagBytes(m, 700);
    P.SetXMP_Info(std::string(x.begin(), x.end()));
  } else {
    P.SetXMP_Info(std::string());
  }
  P.TIFF_PhotoshopImageResources = TagBytes(m, 34377);
  P.TIFF_PhotoshopImageSourceData = TagBytes(m, 37724);
  const std::vector<uint8_t> annot = TagBytes(m, uint16_t(gs.ObjectsTIFFTag));
  P.ImagingAnnot().LoadFromBuffer(annot.data(), int32_t(std::min<size_t>(annot.size(), INT32_MAX)));
  const std::vector<uint8_t> icc = TagBytes(m, 34675);
  if (!icc.empty()) P.InputICCProfile().LoadFromBuffer(icc.data(), int32_t(icc.size()));
}

// Old-style JPEG (compression 6 or an interchange-format pointer): every copy is bounded
// by the stream and the bitmap.
void ReadOldJPEG(TTIFFReaderContext& C, TIEBitmap& B, TProgressRec& Progress) {
  TStream& S = *C.MainIFD.Stream;
  const int64_t base = C.MainIFD.StreamBase;
  auto copyFrom = [&](TMemoryStream& m, int64_t at, int64_t len) {
    if (at < 0 || at >= C.StreamSize || len <= 0) return;
    len = std::min(len, C.StreamSize - at);
    if (!IEImageBytesAllowed(len)) return;
    std::vector<uint8_t> buf(static_cast<size_t>(len));
    S.SetPosition(at);
    const int32_t got = S.Read(buf.data(), int32_t(std::min<int64_t>(len, INT32_MAX)));
    if (got > 0) m.WriteBuffer(buf.data(), got);
  };
  // A stream whose bytes cannot carry the frame it declares is not handed to the decoder,
  // which would make up the missing data at the cost of the whole frame.
  auto canFill = [](TMemoryStream& m) {
    return TIFFJPEGCanFill(static_cast<const uint8_t*>(m.Memory()), m.GetSize());
  };
  const bool wide = C.Into32;
  TIOParamsVals scratchParams(nullptr);
  if (!C.StripByteCounts.empty() && !C.StripOffsets.empty()) {
    // Strips that together cannot fill the page (at the JPEG bound) are a header's claim:
    // refused before the page is allocated.
    const int64_t jif = int64_t(C.JPEGInterchangeFormat) + base;
    int64_t avail = jif >= 0 && jif < C.StreamSize && C.JPEGInterchangeFormatLength > 0
                        ? std::min<int64_t>(C.JPEGInterchangeFormatLength, C.StreamSize - jif)
                        : 0;
    for (size_t i = 0; i < C.StripOffsets.size() && i < C.StripByteCounts.size(); ++i) {
      const int64_t at = C.StripOffsets[i] + base;
      if (at >= 0 && at < C.StreamSize) avail += std::min(C.StripByteCounts[i] & 0xFFFFFFFF, C.StreamSize - at);
    }
    if (avail * TIFFExpansionBound(7, 3) < int64_t(C.ImageWidth) * C.ImageHeight * 3 ||
        !B.Allocate(C.ImageWidth, C.ImageHeight, wide ? ie32RGB : ie24RGB) || !B.ScanLine(0)) {
      Progress.SetAborting();
      return;
    }
    TIFFClearRows(C, B, 0, B.Height());
    const int32_t rps = std::max(1, C.RowsPerStrip);
    // The first segment of strip 0 (its tables), appended to later strips.
    std::vector<uint8_t> seg0;
    {
      const int64_t at = C.StripOffsets[0] + base;
      uint8_t h[4] = {};
      if (at >= 0 && at + 4 <= C.StreamSize) {
        S.SetPosition(at);
        if (S.Read(h, 4) == 4) {
          const int64_t len = int64_t(h[2] << 8 | h[3]) + 2;
          if (at + len <= C.StreamSize) {
            seg0.resize(size_t(len));
            S.SetPosition(at);
            seg0.resize(size_t(std::max(0, S.Read(seg0.data(), int32_t(len)))));
          }
        }
      }
    }
    const size_t n = C.StripOffsets.size();
    for (size_t i = 0; i < n && !Progress.IsAborting(); ++i) {
      const int64_t row = int64_t(i) * rps;
      if (row >= C.ImageHeight) break;
      TMemoryStream m;
      copyFrom(m, int64_t(C.JPEGInterchangeFormat) + base, C.JPEGInterchangeFormatLength);
      if (i > 0 && !seg0.empty()) m.WriteBuffer(seg0.data(), int64_t(seg0.size()));
      copyFrom(m, C.StripOffsets[i] + base, i < C.StripByteCounts.size() ? C.StripByteCounts[i] : 0);
      m.SetPosition(0);
      if (!canFill(m)) {
        Progress.SetAborting();
        break;
      }
      TIEBitmap strip;
      std::atomic<bool> local{false};
      TProgressRec pr;
      pr.Aborting = n == 1 ? Progress.Aborting : &local;
      int32_t rows = 0;
      try {
        rows = DecodeJPEGStream(&m, nullptr, &strip, scratchParams, pr, false, false, false, false, true, false, rps,
                                scratchParams.IsNativePixelFormat);
      } catch (...) {
        Progress.SetAborting();
        break;
      }
      // A strip that decoded more than half its rows counts as read.
      if (pr.IsAborting()) {
        if (rows * 2 > rps) {
          if (n == 1) Progress.Aborting->store(false);
        } else {
          Progress.SetAborting();
        }
      }
      if (strip.IsEmpty()) continue;
      if (strip.PixelFormat() != ie24RGB) strip.SetPixelFormat(ie24RGB);
      const int32_t w = std::min(strip.Width(), B.Width());
      const int32_t h = int32_t(std::min<int64_t>({int64_t(strip.Height()), int64_t(rps), B.Height() - row}));
      for (int32_t r = 0; r < h; ++r) {
        uint8_t* d = B.ScanLine(int32_t(row) + r);
        const uint8_t* src = strip.ScanLine(r);
        if (!wide) {
          std::memcpy(d, src, size_t(w) * 3);
          continue;
        }
        for (int32_t x = 0; x < w; ++x, d += 4, src += 3) d[0] = src[0], d[1] = src[1], d[2] = src[2], d[3] = 255;
      }
      if (Progress.fOnProgress) Progress.fOnProgress(Progress.Sender, int32_t(std::trunc(double(i) / n * 100)));
    }
    return;
  }
  int64_t at = C.JPEGInterchangeFormat ? int64_t(C.JPEGInterchangeFormat) + base
                                       : (!C.StripOffsets.empty() ? C.StripOffsets[0] + base : -1);
  if (at < 0 || at >= C.StreamSize) {
    Progress.SetAborting();
    return;
  }
  S.SetPosition(at);
  const int32_t len = GetJPEGStreamLength(S);
  if (len <= 0 || at + len > C.StreamSize) {
    Progress.SetAborting();
    return;
  }
  TMemoryStream m;
  copyFrom(m, at, len);
  m.SetPosition(0);
  if (!canFill(m)) {
    Progress.SetAborting();
    return;
  }
  // Into a 32-bit page the decoder writes the fourth byte itself.
  if (wide && B.PixelFormat() != ie32RGB) B.SetPixelFormat(ie32RGB);
  try {
    DecodeJPEGStream(&m, nullptr, &B, scratchParams, Progress, false, false, false, false, true, true, -1,
                     scratchParams.IsNativePixelFormat);
  } catch (...) {
    Progress.SetAborting();
  }
}

// A large block that is about to be written from end to end: huge pages spare the kernel
// one fault per 4 KiB page (a third of a large uncompressed read otherwise). Advice only.
void AdviseHugePages(TIEBitmap& B) {
  if (B.Location() != ieMemory || B.IsVirtual()) return;
  const uintptr_t start = reinterpret_cast<uintptr_t>(B.Memory());
  const int64_t size = B.Rowlen() * B.Height();
  constexpr uintptr_t huge = uintptr_t(2) << 20;
  if (!start || size < int64_t(4 * huge)) return;
  const uintptr_t from = (start + huge - 1) & ~(huge - 1), to = (start + uintptr_t(size)) & ~(huge - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

// Whether the page's strips or tiles could hold the page at the compression's utmost
// ratio (TIFFExpansionBound): uncompressed data byte for byte, Deflate 1032:1, LZW 2731:1,
// PackBits 64:1, JPEG by its blocks; fax data by its rows (TIFFFaxRowsPerByte). Declared:
// the byte counts as the directory gives them (the data of a file cut short could have
// filled the page); otherwise only the bytes that lie in the stream count. A compression
// without a known bound is taken to fill it.
// ByUnion counts bytes that several units share once. A legal page may keep one copy of
// data that many strips share (a blank page), while a small file may point every strip at
// the same few bytes to claim a huge page: BySharing counts each unit's bytes for it, and
// holds only when the shared ranges, decoded, give their units' rows
// (TIFFSharedRangesGiveUnits), which the caller checks.
struct TDataFill {
  bool ByUnion = false;
  bool BySharing = false;
};
TDataFill DataCanFill(const TTIFFReaderContext& C, bool Tiled, bool Declared) {
  const int64_t faxRows = TIFFFaxRowsPerByte(C.Compression, C.T4Options);
  const int64_t ratio = faxRows ? faxRows : TIFFExpansionBound(C.Compression, C.SamplesPerPixel);
  if (ratio == 0) return {true, true};
  const std::vector<int64_t>& offs = Tiled ? C.TileOffsets : C.StripOffsets;
  const std::vector<int64_t>& counts = Tiled ? C.TileByteCounts : C.StripByteCounts;
  const int64_t base = C.MainIFD.StreamBase;
  // Each unit's bytes as a range [from, to) of the stream (beyond its end only as declared).
  std::vector<std::pair<int64_t, int64_t>> ranges;
  ranges.reserve(offs.size());
  for (size_t i = 0; i < offs.size(); ++i) {
    const int64_t at = offs[i] + base;
    const int64_t count = i < counts.size() ? (counts[i] & 0xFFFFFFFF) : 0;
    if (at < 0 || at >= C.StreamSize) {
      if (Declared && count > 0 && at >= 0) ranges.emplace_back(at, at + std::min(count, INT64_MAX - at));
    } else {
      const int64_t rest = C.StreamSize - at;
      ranges.emplace_back(at, at + (count <= 0 ? rest : Declared ? count : std::min(count, rest)));
    }
  }
  std::sort(ranges.begin(), ranges.end());
  constexpr int64_t kPlenty = INT64_MAX / 4096;
  int64_t avail = 0, each = 0, reached = INT64_MIN;
  for (const auto& [from, to] : ranges) {
    const int64_t start = std::max(from, reached);
    if (to > start) avail += to - start;
    each = std::min(kPlenty, each + (to - from));
    reached = std::max(reached, to);
    if (avail >= kPlenty) return {true, true};
  }
  // The sharing credit covers the layouts whose shared ranges can be decoded alone.
  const bool sharingChecked =
      C.Compression != 7 && !(C.PlanarConfiguration == 2 && C.SamplesPerPixel > 1) && each > avail;
  const int64_t planes = C.PlanarConfiguration == 2 ? std::max(1, C.SamplesPerPixel) : 1;
  auto fills = [&](int64_t bytes) {
    if (faxRows) {
      // Fax data is counted in coded rows: every tile across the page codes each of its rows.
      const int64_t across = Tiled ? (int64_t(C.ImageWidth) + C.TileWidth - 1) / std::max(1, C.TileWidth) : 1;
      return bytes * faxRows >= across * C.ImageHeight;
    }
    const int64_t need = planes == 1 ? C.RowBytes(C.ImageWidth, false) * C.ImageHeight
                                     : C.RowBytes(C.ImageWidth, true) * C.ImageHeight * planes;
    return bytes * ratio >= need;
  };
  TDataFill fill;
  fill.ByUnion = fills(avail);
  fill.BySharing = fill.ByUnion || (sharingChecked && fills(each));
  return fill;
}

bool KnownCompression(int32_t c) {
  return c == 1 || c == 2 || c == 3 || c == 4 || c == 5 || c == 7 || c == 8 || c == 32773 || c == 32946;
}

}  // namespace

int64_t TTIFFReaderContext::RowBytes(int32_t Width, bool Plane) const {
  const int64_t W = std::max(Width, 0), B = BitsPerSample;
  if (Plane) return (W * B + 7) / 8;
  if (PhotometricInterpretation == 6 && Layout == TTIFFLayout::YCbCr21) return (W + 1) / 2 * 4;
  return (W * SamplesPerPixel * B + 7) / 8;
}

void TTIFFReaderContext::ReadStream(TIEBitmap* Bitmap, TStream& Stream, int32_t& numi, TIOParamsVals& IOParams,
                                    TProgressRec& Progress, bool Preview, std::unique_ptr<TIEMask>& Alpha,
                                    bool TranslateBase, bool IgnoreAlpha_, bool IsExifThumb, bool IsEXIFData,
                                    const TTIFFHeader* ProvidedHeader) {
  numi = 0;
  RefParams = &IOParams;
  IgnoreAlpha = IgnoreAlpha_;
  StreamSize = Stream.GetSize();
  const int64_t base = TranslateBase ? Stream.GetPosition() : 0;
  MainIFD.Stream = &Stream;
  MainIFD.StreamBase = base;
  struct TICCFinal {
    TIOParamsVals& P;
    TIEBitmap* B;
    bool Preview;
    ~TICCFinal() {
      TIEICC* icc = P.InputICCProfileIfAny();
      if (!icc) return;
      if (icc->IsTransforming()) icc->FreeTransform();
      else if (B && !Preview) B->ColorProfile().Assign(icc);
    }
  } iccFinal{IOParams, Bitmap, Preview};

  const int64_t first = ReadTIFFHeader(*this, Stream, ProvidedHeader);
  if (first < 0) {
    Progress.SetAborting();
    return;
  }
  if (!MainIFD.ReadIFD(IOParams.TIFF_ImageIndex(), first, numi)) {
    // A page past the end of the chain loads nothing, quietly; a chain without a single
    // readable directory is a damaged file.
    if (numi == 0) Progress.SetAborting();
    return;
  }
  if (IOParams.TIFF_SubIndex >= 0) {
    const int64_t sub = MainIFD.ReadInteger(330, IOParams.TIFF_SubIndex, 0);
    if (sub > 0) {
      int32_t scratch = 0;
      TIETIFFIFDReader subIFD;
      subIFD.Stream = &Stream;
      subIFD.StreamBase = base;
      subIFD.LittleEndian = MainIFD.LittleEndian;
      subIFD.IsBigTIFF = MainIFD.IsBigTIFF;
      subIFD.DataPosSize = MainIFD.DataPosSize;
      if (subIFD.ReadIFD(0, sub, scratch)) MainIFD.Assign(subIFD);
    }
  }
  // EXIF, GPS and interoperability directories.
  const int64_t exifAt = MainIFD.ReadInteger(34665, 0, 0);
  if (exifAt > 0) {
    LoadIFDAt(ExifIFD, MainIFD, IsEXIFData ? base : 0, exifAt);
    IOParams.EXIF_HasEXIFData = true;
  } else if (IsEXIFData) {
    ExifIFD.Assign(MainIFD);
  }
  LoadIFDAt(GpsIFD, MainIFD, 0, MainIFD.ReadInteger(34853, 0, 0));
  if (ExifIFD.Loaded()) LoadIFDAt(InteropIFD, ExifIFD, 0, ExifIFD.ReadInteger(40965, 0, 0));

  // Tags of the page.
  const int32_t getTile = IOParams.TIFF_GetTile;
  TileWidth = int32_t(std::clamp<int64_t>(MainIFD.ReadInteger(322, 0, -1), -1, INT32_MAX));
  TileLength = int32_t(std::clamp<int64_t>(MainIFD.ReadInteger(323, 0, -1), -1, INT32_MAX));
  if (getTile == -1) {
    ImageWidth = int32_t(std::clamp<int64_t>(MainIFD.ReadInteger(256, 0, 0), 0, INT32_MAX));
    ImageHeight = int32_t(std::clamp<int64_t>(MainIFD.ReadInteger(257, 0, 0), 0, INT32_MAX));
  } else {
    ImageWidth = TileWidth;
    ImageHeight = TileLength;
  }
  SamplesPerPixel = int32_t(std::clamp<int64_t>(MainIFD.ReadInteger(277, 0, 1), 0, 65535));
  const bool bitsOk = ReadBitsPerSample(*this);
  const int64_t rps = MainIFD.ReadInteger(278, 0, ImageHeight);
  RowsPerStrip = int32_t(std::min<int64_t>(rps == 0xFFFFFFFF ? ImageHeight : rps, ImageHeight));
  if (RowsPerStrip == 0 || RowsPerStrip == -1 || rps <= 0) RowsPerStrip = ImageHeight;
  PhotometricInterpretation = uint16_t(MainIFD.ReadInteger(262, 0, 2));
  PlanarConfiguration = uint16_t(MainIFD.ReadInteger(284, 0, 1));
  Orientation = uint16_t(MainIFD.ReadInteger(274, 0, 1));
  Compression = uint16_t(MainIFD.ReadInteger(259, 0, 1));
  SampleFormat = uint16_t(MainIFD.ReadInteger(339, 0, 1));
  MainIFD.ReadArrayIntegers(StripOffsets, 273);
  MainIFD.ReadArrayIntegers(StripByteCounts, 279);
  MainIFD.ReadArrayIntegers(TileOffsets, 324);
  MainIFD.ReadArrayIntegers(TileByteCounts, 325);
  if (SamplesPerPixel == 1 && BitsPerSample == 1 && Compression >= 1 && Compression <= 4 &&
      PhotometricInterpretation == 2)
    PhotometricInterpretation = 0;
  ReadColorMap(*this);
  MainIFD.ReadArrayIntegers(TransferFunction, 301);
  Predictor = int32_t(MainIFD.ReadInteger(317, 0, 1));
  JPEGTables = TagBytes(MainIFD, 347);
  T4Options = int32_t(MainIFD.ReadInteger(292, 0, 0));
  T6Options = int32_t(MainIFD.ReadInteger(293, 0, 0));
  FillOrder = int32_t(MainIFD.ReadInteger(266, 0, 1));
  if (FillOrder != 1 && FillOrder != 2) FillOrder = 1;
  Software = MainIFD.ReadString(305, true);
  YCbCrSubSampling[0] = int32_t(MainIFD.ReadInteger(530, 0, 0));
  YCbCrSubSampling[1] = int32_t(MainIFD.ReadInteger(530, 1, 0));
  for (int32_t& v : YCbCrSubSampling)
    if (v == 0) v = 2;
  JPEGProc = int32_t(MainIFD.ReadInteger(512, 0, 0));
  JPEGInterchangeFormat = int32_t(MainIFD.ReadInteger(513, 0, 0));
  JPEGInterchangeFormatLength = int32_t(MainIFD.ReadInteger(514, 0, 0));
  JPEGRestartInterval = int32_t(MainIFD.ReadInteger(515, 0, 0));
  ReadExtraSamples(*this);
  ReadReferenceBlackWhite(*this);

  WriteMainParams(*this, IOParams, numi);
  if (!bitsOk) {
    Progress.SetAborting();
    return;
  }

  // Pixels.
  if (ImageWidth <= 0 || ImageHeight <= 0) {
    if (!Preview && !IsExifThumb) Progress.SetAborting();
    return;
  }
  if (Compression == 5) {
    LZWDecompFunc = reinterpret_cast<TTIFFLZWDecompFunc>(IOParams.TIFF_LZWDecompFunc
                                                             ? IOParams.TIFF_LZWDecompFunc
                                                             : GetIEGlobalSettings().DefTIFF_LZWDECOMPFUNC);
    if (!LZWDecompFunc) {
      Progress.SetAborting();
      return;
    }
  }
  if (Preview) return;
  if (!Bitmap) {
    Progress.SetAborting();
    return;
  }
  if (IsExifThumb && (ImageWidth > 400 || ImageHeight > 400)) {
    Progress.SetAborting();
    return;
  }
  const bool wantsAlpha =
      !IgnoreAlpha && ((SamplesPerPixel == 4 && ExtraSamples == 2) || (SamplesPerPixel >= 4 && ExtraSamplesCount >= 1) ||
                       (SamplesPerPixel == 2 && (BitsPerSample == 8 || PhotometricInterpretation <= 1)) ||
                       (SamplesPerPixel >= 2 && ExtraSamplesCount >= 1 && ExtraSamplesVal[0] == 1) ||
                       (SamplesPerPixel == 4 && PhotometricInterpretation == 2));
  // A mask made here for a page refused before its storage was taken is dropped: the
  // caller gets no mask, rather than an empty one beside its own bitmap.
  struct TDropUntakenMask {
    std::unique_ptr<TIEMask>& Mask;
    bool Made;
    ~TDropUntakenMask() {
      if (Made && Mask && Mask->Width() == 0) Mask.reset();
    }
  } dropUntaken{Alpha, wantsAlpha && !Alpha && !Into32};
  if (wantsAlpha && !Alpha && !Into32) Alpha = std::make_unique<TIEMask>();
  if (Into32) {
    // The alpha goes into the pixels' fourth byte: no mask.
    PixelAlpha = wantsAlpha;
    IgnoreAlpha = !wantsAlpha;
  } else if (Alpha) {
    if (!IEImageSizeAllowed(ImageWidth, ImageHeight, 8)) {
      Progress.SetAborting();
      return;
    }
    // The mask is taken with the pixels' storage, after the checks that may refuse the page:
    // a page refused unread costs no mask either.
    AlphaChannel = Alpha.get();
  } else {
    IgnoreAlpha = true;
  }

  const TIEDataAccess access = Bitmap->Access;
  Bitmap->Access = iedWrite;
  struct TRestore {
    TIEBitmap* B;
    TIEDataAccess A;
    ~TRestore() { B->Access = A; }
  } restore{Bitmap, access};

  auto takeAlpha = [&] {
    if (!AlphaChannel) return;
    AlphaChannel->AllocateBits(ImageWidth, ImageHeight, 8);
    AlphaChannel->Fill(255);
  };
  if ((Compression == 6 || (JPEGInterchangeFormat != 0 && Compression != 5 && Compression != 7)) && JPEGProc < 2) {
    takeAlpha();
    ReadOldJPEG(*this, *Bitmap, Progress);
  } else {
    if (SamplesPerPixel == 1 && BitsPerSample == 1 && PhotometricInterpretation == 2) {
      PhotometricInterpretation = 1;
      IOParams.TIFF_PhotometInterpret = ioTIFF_BLACKISZERO;
    }
    const int32_t S = SamplesPerPixel, B = BitsPerSample, P = PhotometricInterpretation;
    const bool native = IOParams.IsNativePixelFormat && !Into32;
    if (B == 1 && S == 1 && P != 3) TargetFormat = ie1g;
    else if (!native) TargetFormat = ie24RGB;
    else if (B == 8 && S == 1 && P == 3) TargetFormat = ie8p;
    else if (B == 8 && S == 1 && P <= 1) TargetFormat = ie8g;
    else if ((B == 16 || B == 12) && S == 1 && P <= 1) TargetFormat = ie16g;
    else if (B == 8 && S >= 4 && P == 5) TargetFormat = ieCMYK;
    else if (B == 16 && S == 4 && P == 5) TargetFormat = ieCMYK;
    else if (B == 16 && S == 3 && P == 2) TargetFormat = ie48RGB;
    else TargetFormat = ie24RGB;
    // A layout without a conversion, an unknown compression or sizes beyond the limits
    // are refused before anything is allocated or decoded.
    // JPEG units are decoded whole by the JPEG reader; the layout only matters for rows.
    Layout = Compression == 7 ? TTIFFLayout::RGB8 : ChooseLayout(*this, TargetFormat);
    const bool tiled = TileWidth > 0 || TileLength > 0;
    if (tiled && TileOffsets.empty() && !StripOffsets.empty()) {
      TileOffsets = StripOffsets;
      TileByteCounts = StripByteCounts;
    }
    const int32_t unitW = tiled ? TileWidth : ImageWidth;
    const int32_t unitH = tiled ? TileLength : std::max(1, RowsPerStrip);
    if ((Compression != 7 && Layout == TTIFFLayout::None) || !KnownCompression(Compression) ||
        (Compression == 7 && (B != 8 || S > 4)) || (tiled && (TileWidth <= 0 || TileLength <= 0)) ||
        !IEImageSizeAllowed(unitW, unitH, std::max(1, S * B)) ||
        !IEImageBytesAllowed(RowBytes(unitW, false) * 2 + int64_t(unitW) * S)) {
      Progress.SetAborting();
      return;
    }
    // Strips that share their bytes fill the page when the shared bytes, decoded once
    // each, give their strips' rows: checked without the page's storage.
    const TDataFill inStream = DataCanFill(*this, tiled, false);
    const bool canFill =
        inStream.ByUnion || (inStream.BySharing && TIFFSharedRangesGiveUnits(*this, tiled, Progress));
    if (Progress.IsAborting()) return;
    const TDataFill declared = canFill ? inStream : DataCanFill(*this, tiled, true);
    CutPageShows = canFill || (declared.BySharing && int64_t(ImageWidth) * ImageHeight <= CutPageMaxPixels);
    if (!CutPageShows && RefuseUnfillable) {
      Progress.SetAborting();
      return;
    }
    // Data that cannot fill the page (a cut or hostile file) gets storage that is zero from
    // the start, in pages the system maps as they are written: the rows it never reaches
    // cost neither memory nor the time of a fill.
    const TIEPixelFormat store = Into32 ? ie32RGB : TargetFormat;
    const bool fresh = Bitmap->Width() != ImageWidth || Bitmap->Height() != ImageHeight ||
                       Bitmap->PixelFormat() != store || Bitmap->FullReallocate();
    const bool zeroStore = fresh && !canFill && !Into32;
    // Only a fresh bitmap in memory can take that storage: a platform bitmap, a row provider,
    // a reused or a 32-bit page costs its whole size, taken or filled, whatever the data
    // reaches. Such a target refuses a page above the cut-picture bound that its data
    // cannot fill, before anything is allocated (the data would break off all the same).
    const bool large = int64_t(ImageWidth) * ImageHeight > CutPageMaxPixels;
    if (!canFill && large && (!zeroStore || Bitmap->Location() == ieTBitmap || Bitmap->IsVirtual())) {
      Progress.SetAborting();
      return;
    }
    // Fax data gives up to 8 rows a byte and never fails to decode: garbage, or strips
    // whose data breaks off, would write rows over most of a large page before the read
    // fails. Such a page is decoded once without storing first, and refused when its data
    // does not give every row (a 1-bit page decodes far faster than its rows are stored).
    if (large && !TIFFFaxDataGivesPage(*this, tiled, Progress)) {
      Progress.SetAborting();
      return;
    }
    takeAlpha();
    const TIEMemoryAllocator allocator = Bitmap->MemoryAllocator;
    if (zeroStore) Bitmap->MemoryAllocator = iemaSystem;
    const bool allocated = Bitmap->Allocate(ImageWidth, ImageHeight, store);
    Bitmap->MemoryAllocator = allocator;
    // A row provider takes its storage at the first row: a refusal shows there.
    if (!allocated || !Bitmap->ScanLine(0)) {
      Progress.SetAborting();
      return;
    }
    FreshZero = zeroStore && Bitmap->Location() == ieMemory && !Bitmap->IsVirtual();
    // A page the size moved into a file store: its rows would be filled one by one.
    if (!canFill && large && !FreshZero) {
      Progress.SetAborting();
      return;
    }
    AdviseHugePages(*Bitmap);
    if (TargetFormat == ie8p)
      for (size_t i = 0; i < ColorMap.size() && i < 256; ++i) Bitmap->SetPalette(int32_t(i), ColorMap[i]);
    if (IsExifThumb)
      for (int32_t y = 0; y < Bitmap->Height(); ++y) std::memset(Bitmap->ScanLine(y), 0, size_t(Bitmap->Rowlen()));
    if (AlphaChannel &&
        (Layout == TTIFFLayout::RGB8 || Layout == TTIFFLayout::RGB8Extra || Layout == TTIFFLayout::RGBA16 ||
         Layout == TTIFFLayout::PaletteA8 || Layout == TTIFFLayout::GrayA8 || Layout == TTIFFLayout::GrayA16 ||
         Layout == TTIFFLayout::CMYKExtra8 ||
         Layout == TTIFFLayout::PlanarRGB8 || Layout == TTIFFLayout::PlanarRGB16))
      AlphaChannel->SetFull(false);
    if (!tiled) {
      if (StripOffsets.empty()) {
        Progress.SetAborting();
        return;
      }
      ReadStrips(*this, *Bitmap, Progress);
    } else {
      if (TileOffsets.empty()) {
        Progress.SetAborting();
        return;
      }
      ReadTiles(*this, *Bitmap, Progress);
    }
  }
  if (IOParams.TIFF_EnableAdjustOrientation && Orientation >= 2 && Orientation <= 8) {
    ApplyOrientationToBitmap(Bitmap, Orientation);
    // The mask turns with the pixels, or the alpha would no longer cover its colours.
    if (AlphaChannel && AlphaChannel->Width() == ImageWidth && AlphaChannel->Height() == ImageHeight) {
      const bool full = AlphaChannel->Full();
      TIEBitmap alpha;
      alpha.CopyFromTIEMask(AlphaChannel);
      ApplyOrientationToBitmap(&alpha, Orientation);
      alpha.CopyToTIEMask(AlphaChannel);
      AlphaChannel->SetFull(full);
    }
    // The pixels are upright now: a save of them must not turn them again.
    Orientation = 1;
    IOParams.SetTIFF_Orientation(1);
  }
}

void DecodeTIFFStream(TIEBitmap* Bitmap, TStream& Stream, int32_t& numi, TIOParamsVals& IOParams,
                      TProgressRec& Progress, bool Preview, std::unique_ptr<TIEMask>& AlphaChannel,
                      bool TranslateBase, bool IgnoreAlpha, bool IsExifThumb, bool IsEXIFData,
                      const TTIFFHeader* ProvidedHeader, TTIFFReadOptions* Options) {
  std::atomic<bool> local{false};
  if (!Progress.Aborting) Progress.Aborting = &local;
  if (Options) Options->RowsDecoded = 0;
  try {
    TTIFFReaderContext ctx;
    if (Options) {
      ctx.Into32 = Options->Into32Bit;
      ctx.RefuseUnfillable = Options->RefuseUnfillable;
      ctx.CutPageMaxPixels = Options->CutPageMaxPixels;
    }
    if (ctx.CutPageMaxPixels <= 0) ctx.CutPageMaxPixels = IECutPictureMaxPixels();
    ctx.ReadStream(Bitmap, Stream, numi, IOParams, Progress, Preview, AlphaChannel, TranslateBase, IgnoreAlpha,
                   IsExifThumb, IsEXIFData, ProvidedHeader);
    if (Options) Options->RowsDecoded = ctx.RowsDone;
  } catch (...) {
    Progress.SetAborting();
  }
  if (Progress.Aborting == &local) Progress.Aborting = nullptr;
}

std::string GPSVersionBytesToText(const std::vector<uint8_t>& Bytes) {
  std::string s;
  for (uint8_t b : Bytes) {
    if (b == 0) break;
    if (!s.empty()) s += '.';
    s += std::to_string(b);
  }
  return s.empty() ? "2.2.0.0" : s;
}

std::vector<uint8_t> GPSVersionTextToBytes(const std::string& Text) {
  std::vector<uint8_t> out;
  size_t start = 0;
  while (start <= Text.size() && out.size() < 4) {
    const size_t dot = Text.find('.', start);
    const std::string part = Text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    int v = 0;
    bool ok = !part.empty();
    for (char c : part) {
      if (c < '0' || c > '9') {
        ok = false;
        break;
      }
      v = v * 10 + (c - '0');
      if (v > 255) v = 255;
    }
    out.push_back(uint8_t(ok ? v : 0));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  out.resize(4, 0);
  return out;
}

void IEReadEXIFUserComment(TIETIFFIFDReader& R, TIOParamsVals& P) {
  const std::vector<uint8_t> b = TagBytes(R, 37510);
  if (b.size() <= 8) {
    P.EXIF_UserCommentCode = std::string("UNICODE\0", 8);
    P.EXIF_UserComment.clear();
    return;
  }
  P.EXIF_UserCommentCode.assign(reinterpret_cast<const char*>(b.data()), 8);
  std::string rest(reinterpret_cast<const char*>(b.data()) + 8, b.size() - 8);
  std::string text;
  if (P.EXIF_UserCommentCode == std::string("UNICODE\0", 8)) {
    if (rest.size() & 1) rest.push_back('\0');
    text = R.LittleEndian ? EncodingTools::UTF16LEToUTF8(rest) : EncodingTools::UTF16BEToUTF8(rest);
  } else {
    text = EncodingTools::Windows1252ToUTF8(rest);
  }
  while (!text.empty() && text.back() == '\0') text.pop_back();
  P.EXIF_UserComment = text;
}
