// The EXIF and XMP routines that work on a whole I/O parameter set.
#include <cstdlib>
#include <cstring>
#include <new>

#include "imaging/io/IEEXIFParams.h"
#include "imaging/core/util/IEEXIF.h"
#include "imaging/core/util/IEUtils.h"
#include "imaging/io/imagingio.h"

// Copies EXIF state between two parameter sets and moves XMP text between a parameter set and an
// APP1 payload. The functions keep no state of their own and need no order of calls. CopyEXIFData
// is a hand-written list of assignments, so a field added to the set stays behind until it gets a
// line here; it overwrites rather than merges, so an empty value in Source also empties Dest's.
// ReadXMPFromAPP1 and BuildXMPAPP1 are counterparts over XMP_Info: one stores the bytes from the
// packet onwards, the other puts the identifier in front of them.
void CopyEXIFData(const TIOParamsVals& Source, TIOParamsVals& Dest, bool CopyThumbnail) {
  // Copying a set onto itself must stop here: with CopyThumbnail, the reset below would destroy
  // the thumbnail before it could be copied.
  if (&Source == &Dest) return;
  Dest.fEXIF_Tags = Source.fEXIF_Tags;
  // Without CopyThumbnail, Dest keeps the thumbnail bitmap it already had.
  if (CopyThumbnail) {
    Dest.fEXIF_Bitmap.reset();
    // Dest gets a bitmap object of its own, since each set owns its thumbnail through its own
    // pointer.
    if (Source.fEXIF_Bitmap) Dest.fEXIF_Bitmap = std::make_unique<TIEBitmap>(Source.fEXIF_Bitmap.get());
  }
  Dest.EXIF_HasEXIFData = Source.EXIF_HasEXIFData;
  Dest.EXIF_ImageDescription = Source.EXIF_ImageDescription;
  Dest.EXIF_Make = Source.EXIF_Make;
  Dest.EXIF_Model = Source.EXIF_Model;
  // Numeric fields are read from Source's stored member and written through Dest's setter, so
  // whatever the setter does besides storing also happens for Dest.
  Dest.SetEXIF_Orientation(Source.fEXIF_Orientation);
  Dest.SetEXIF_XResolution(Source.fEXIF_XResolution);
  Dest.SetEXIF_YResolution(Source.fEXIF_YResolution);
  // The two resolutions mean nothing without their unit: 300 is 300 dpi with unit 2 (inches) but
  // 762 dpi with unit 3 (centimetres, 300 * 2.54).
  Dest.EXIF_ResolutionUnit = Source.EXIF_ResolutionUnit;
  Dest.EXIF_Software = Source.EXIF_Software;
  Dest.EXIF_Artist = Source.EXIF_Artist;
  Dest.EXIF_DateTime = Source.EXIF_DateTime;
  Dest.fEXIF_WhitePoint = Source.fEXIF_WhitePoint;
  Dest.fEXIF_PrimaryChromaticities = Source.fEXIF_PrimaryChromaticities;
  Dest.fEXIF_YCbCrCoefficients = Source.fEXIF_YCbCrCoefficients;
  Dest.EXIF_YCbCrPositioning = Source.EXIF_YCbCrPositioning;
  Dest.fEXIF_ReferenceBlackWhite = Source.fEXIF_ReferenceBlackWhite;
  Dest.EXIF_Copyright = Source.EXIF_Copyright;
  Dest.SetEXIF_ExposureTime(Source.fEXIF_ExposureTime);
  Dest.SetEXIF_FNumber(Source.fEXIF_FNumber);
  Dest.SetEXIF_ExposureProgram(Source.fEXIF_ExposureProgram);
  Dest.fEXIF_ISOSpeedRatings = Source.fEXIF_ISOSpeedRatings;
  Dest.EXIF_ExifVersion = Source.EXIF_ExifVersion;
  Dest.EXIF_DateTimeOriginal = Source.EXIF_DateTimeOriginal;
  Dest.EXIF_DateTimeDigitized = Source.EXIF_DateTimeDigitized;
  Dest.SetEXIF_CompressedBitsPerPixel(Source.fEXIF_CompressedBitsPerPixel);
  Dest.SetEXIF_ShutterSpeedValue(Source.fEXIF_ShutterSpeedValue);
  Dest.SetEXIF_ApertureValue(Source.fEXIF_ApertureValue);
  Dest.SetEXIF_BrightnessValue(Source.fEXIF_BrightnessValue);
  Dest.SetEXIF_ExposureBiasValue(Source.fEXIF_ExposureBiasValue);
  Dest.SetEXIF_MaxApertureValue(Source.fEXIF_MaxApertureValue);
  Dest.SetEXIF_SubjectDistance(Source.fEXIF_SubjectDistance);
  Dest.SetEXIF_MeteringMode(Source.fEXIF_MeteringMode);
  Dest.SetEXIF_LightSource(Source.fEXIF_LightSource);
  Dest.SetEXIF_Flash(Source.fEXIF_Flash);
  Dest.SetEXIF_FocalLength(Source.fEXIF_FocalLength);
  Dest.EXIF_SubsecTime = Source.EXIF_SubsecTime;
  Dest.EXIF_SubsecTimeOriginal = Source.EXIF_SubsecTimeOriginal;
  Dest.EXIF_SubsecTimeDigitized = Source.EXIF_SubsecTimeDigitized;
  Dest.EXIF_FlashPixVersion = Source.EXIF_FlashPixVersion;
  Dest.SetEXIF_ColorSpace(Source.fEXIF_ColorSpace);
  Dest.SetEXIF_ExifImageWidth(Source.fEXIF_ExifImageWidth);
  Dest.SetEXIF_ExifImageHeight(Source.fEXIF_ExifImageHeight);
  Dest.EXIF_RelatedSoundFile = Source.EXIF_RelatedSoundFile;
  Dest.SetEXIF_FocalPlaneXResolution(Source.fEXIF_FocalPlaneXResolution);
  Dest.SetEXIF_FocalPlaneYResolution(Source.fEXIF_FocalPlaneYResolution);
  Dest.SetEXIF_FocalPlaneResolutionUnit(Source.fEXIF_FocalPlaneResolutionUnit);
  Dest.SetEXIF_ExposureIndex(Source.fEXIF_ExposureIndex);
  Dest.SetEXIF_SensingMethod(Source.fEXIF_SensingMethod);
  Dest.SetEXIF_FileSource(Source.fEXIF_FileSource);
  Dest.SetEXIF_SceneType(Source.fEXIF_SceneType);
  Dest.EXIF_UserComment = Source.EXIF_UserComment;
  // The code tells how the comment's text is encoded as bytes, UTF-16 for UNICODE and Windows-1252
  // otherwise, so it has to travel with the text.
  Dest.EXIF_UserCommentCode = Source.EXIF_UserCommentCode;
  // The contents are assigned into the maker note object Dest already holds, so that object must
  // exist; the two sets do not come to share one.
  Dest.fEXIF_MakerNote->Assign(Source.fEXIF_MakerNote.get());
  Dest.EXIF_CarriedTags = Source.EXIF_CarriedTags;
  // Goes with the fields above: IEFindEXIFAsRead looks here for the tag a field was read from.
  Dest.EXIF_AsRead = Source.EXIF_AsRead;
  // The JPEG bytes and their key are copied whatever CopyThumbnail says. The key identifies the
  // pixels and orientation the JPEG belongs to, so the two must stay a pair.
  Dest.EXIF_ThumbnailJPEG = Source.EXIF_ThumbnailJPEG;
  Dest.EXIF_ThumbnailJPEGKey = Source.EXIF_ThumbnailJPEGKey;
  Dest.EXIF_XPRating = Source.EXIF_XPRating;
  Dest.EXIF_XPTitle = Source.EXIF_XPTitle;
  Dest.EXIF_XPComment = Source.EXIF_XPComment;
  Dest.EXIF_XPAuthor = Source.EXIF_XPAuthor;
  Dest.EXIF_XPKeywords = Source.EXIF_XPKeywords;
  Dest.EXIF_XPSubject = Source.EXIF_XPSubject;
  Dest.EXIF_ExposureMode = Source.EXIF_ExposureMode;
  Dest.EXIF_WhiteBalance = Source.EXIF_WhiteBalance;
  Dest.EXIF_DigitalZoomRatio = Source.EXIF_DigitalZoomRatio;
  Dest.EXIF_FocalLengthIn35mmFilm = Source.EXIF_FocalLengthIn35mmFilm;
  Dest.EXIF_SceneCaptureType = Source.EXIF_SceneCaptureType;
  Dest.EXIF_GainControl = Source.EXIF_GainControl;
  Dest.EXIF_Contrast = Source.EXIF_Contrast;
  Dest.EXIF_Saturation = Source.EXIF_Saturation;
  Dest.EXIF_Sharpness = Source.EXIF_Sharpness;
  Dest.EXIF_SubjectDistanceRange = Source.EXIF_SubjectDistanceRange;
  Dest.EXIF_ImageUniqueID = Source.EXIF_ImageUniqueID;
  // GPS
  Dest.EXIF_GPSVersionID = Source.EXIF_GPSVersionID;
  // EXIF stores degrees, minutes and seconds without a sign; the hemisphere is only in the Ref
  // field, so a coordinate copied without it could land on the wrong side of the equator or the
  // meridian.
  Dest.EXIF_GPSLatitudeRef = Source.EXIF_GPSLatitudeRef;
  Dest.EXIF_GPSLatitudeDegrees = Source.EXIF_GPSLatitudeDegrees;
  Dest.EXIF_GPSLatitudeMinutes = Source.EXIF_GPSLatitudeMinutes;
  Dest.EXIF_GPSLatitudeSeconds = Source.EXIF_GPSLatitudeSeconds;
  Dest.EXIF_GPSLongitudeRef = Source.EXIF_GPSLongitudeRef;
  Dest.EXIF_GPSLongitudeDegrees = Source.EXIF_GPSLongitudeDegrees;
  Dest.EXIF_GPSLongitudeMinutes = Source.EXIF_GPSLongitudeMinutes;
  Dest.EXIF_GPSLongitudeSeconds = Source.EXIF_GPSLongitudeSeconds;
  Dest.EXIF_GPSAltitudeRef = Source.EXIF_GPSAltitudeRef;
  Dest.EXIF_GPSAltitude = Source.EXIF_GPSAltitude;
  Dest.EXIF_GPSTimeStampHour = Source.EXIF_GPSTimeStampHour;
  Dest.EXIF_GPSTimeStampMinute = Source.EXIF_GPSTimeStampMinute;
  Dest.EXIF_GPSTimeStampSecond = Source.EXIF_GPSTimeStampSecond;
  Dest.EXIF_GPSSatellites = Source.EXIF_GPSSatellites;
  Dest.EXIF_GPSStatus = Source.EXIF_GPSStatus;
  Dest.EXIF_GPSMeasureMode = Source.EXIF_GPSMeasureMode;
  Dest.EXIF_GPSDOP = Source.EXIF_GPSDOP;
  // For speed and distance the Ref field holds the unit, for track, direction and bearing whether
  // north is true or magnetic.
  Dest.EXIF_GPSSpeedRef = Source.EXIF_GPSSpeedRef;
  Dest.EXIF_GPSSpeed = Source.EXIF_GPSSpeed;
  Dest.EXIF_GPSTrackRef = Source.EXIF_GPSTrackRef;
  Dest.EXIF_GPSTrack = Source.EXIF_GPSTrack;
  Dest.EXIF_GPSImgDirectionRef = Source.EXIF_GPSImgDirectionRef;
  Dest.EXIF_GPSImgDirection = Source.EXIF_GPSImgDirection;
  Dest.EXIF_GPSMapDatum = Source.EXIF_GPSMapDatum;
  Dest.EXIF_GPSDestLatitudeRef = Source.EXIF_GPSDestLatitudeRef;
  Dest.EXIF_GPSDestLatitudeDegrees = Source.EXIF_GPSDestLatitudeDegrees;
  Dest.EXIF_GPSDestLatitudeMinutes = Source.EXIF_GPSDestLatitudeMinutes;
  Dest.EXIF_GPSDestLatitudeSeconds = Source.EXIF_GPSDestLatitudeSeconds;
  Dest.EXIF_GPSDestLongitudeRef = Source.EXIF_GPSDestLongitudeRef;
  Dest.EXIF_GPSDestLongitudeDegrees = Source.EXIF_GPSDestLongitudeDegrees;
  Dest.EXIF_GPSDestLongitudeMinutes = Source.EXIF_GPSDestLongitudeMinutes;
  Dest.EXIF_GPSDestLongitudeSeconds = Source.EXIF_GPSDestLongitudeSeconds;
  Dest.EXIF_GPSDestBearingRef = Source.EXIF_GPSDestBearingRef;
  Dest.EXIF_GPSDestBearing = Source.EXIF_GPSDestBearing;
  Dest.EXIF_GPSDestDistanceRef = Source.EXIF_GPSDestDistanceRef;
  Dest.EXIF_GPSDestDistance = Source.EXIF_GPSDestDistance;
  Dest.EXIF_GPSDateStamp = Source.EXIF_GPSDateStamp;
  // Interoperability
  Dest.EXIF_InteropIndex = Source.EXIF_InteropIndex;
  Dest.EXIF_InteropVersion = Source.EXIF_InteropVersion;
}

// Params changes only when a packet is found; on false its earlier XMP_Info stays.
bool ReadXMPFromAPP1(const char* Data, int32_t Length, TIOParamsVals& Params) {
  const char* packet = FindXMPPacket(Data, Length);
  if (!packet) return false;
  // The packet pointer lies inside Data, so the remaining length is the distance to the payload's
  // end: with Length 100 and the packet at offset 29, 71 bytes are stored. Anything after the
  // packet is kept too.
  Params.SetXMP_Info(std::string(packet, size_t(Data + Length - packet)));
  return true;
}

// The block comes from malloc, so the caller must release it with free, not delete. An empty
// XMP_Info still gives a block, holding just the identifier.
void BuildXMPAPP1(const TIOParamsVals& Params, void*& Buffer, int32_t& Length) {
  static const char Ident[] = "http://ns.adobe.com/xap/1.0/";  // 28 characters and the NUL
  // The NUL is part of the identifier in the payload, so sizeof is used here and not strlen; a
  // changed literal stops the build.
  static_assert(sizeof Ident == 29);
  const std::string& xmp = Params.XMP_Info();
  // For 1000 bytes of XMP this gives 29 + 1000 = 1029.
  Length = int32_t(sizeof Ident + xmp.size());
  char* p = static_cast<char*>(std::malloc(size_t(Length)));
  if (!p) throw std::bad_alloc();
  std::memcpy(p, Ident, sizeof Ident);
  if (!xmp.empty()) std::memcpy(p + sizeof Ident, xmp.data(), xmp.size());
  // Set last, so Buffer is untouched when the allocation throws, although Length has already
  // changed.
  Buffer = p;
}
