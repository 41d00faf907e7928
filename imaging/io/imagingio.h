// The image library's per-image I/O parameters (TIOParamsVals): what a codec reads before
// it writes a file and fills while it reads one: size, resolution, sample layout, frame
// index and count, colour map, the options of every file format and the picture's
// metadata (EXIF and GPS fields, IPTC datasets, XMP packet, ICC profiles, JPEG markers,
// annotations, a key/value dictionary). Because the metadata travels in the same object, a
// picture read and written again keeps it. Also the row colour-space conversion that codecs
// call through the global settings, and the plain CMYK conversions.
//
// Plain properties are public fields named as the property; properties whose setter keeps
// other fields equal (the linked groups) or keeps EXIF_Tags up to date have a getter of
// the property's name and a Set... setter. Texts: fields documented as ANSI hold
// Windows-1252 bytes, all other texts UTF-8.
//
// One thread uses an object at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/Classes.h"
#include "imaging/core/IEBaseTypes.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/color/IEColorSpace.h"
#include "imaging/core/color/IEICC.h"
#include "imaging/core/util/IEDictionary.h"
#include "imaging/core/util/IEEXIF.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/io/IEEXIFParams.h"
#include "imaging/core/util/IEImagingAnnot.h"
#include "imaging/core/util/IEMarkerLists.h"
#include "imaging/io/tiff/IETIFFTags.h"

class TImagingIO;  // the load/save component that may own a parameter set

enum TIOTIFFCompression : uint8_t {
  ioTIFF_UNCOMPRESSED, ioTIFF_CCITT1D, ioTIFF_G3FAX1D, ioTIFF_G3FAX2D, ioTIFF_G4FAX, ioTIFF_LZW, ioTIFF_OLDJPEG,
  ioTIFF_JPEG, ioTIFF_PACKBITS, ioTIFF_ZIP, ioTIFF_DEFLATE, ioTIFF_UNKNOWN
};
enum TIOTIFFPhotometInterpret : uint8_t {
  ioTIFF_WHITEISZERO, ioTIFF_BLACKISZERO, ioTIFF_RGB, ioTIFF_RGBPALETTE, ioTIFF_TRANSPMASK, ioTIFF_CMYK,
  ioTIFF_YCBCR, ioTIFF_CIELAB
};
enum TIOJPEGColorspace : uint8_t { ioJPEG_RGB, ioJPEG_GRAYLEV, ioJPEG_YCbCr, ioJPEG_CMYK, ioJPEG_YCbCrK };
enum TIOJPEGDctMethod : uint8_t { ioJPEG_ISLOW, ioJPEG_IFAST, ioJPEG_FLOAT };
enum TIOJPEGCromaSubsampling : uint8_t { ioJPEG_MEDIUM, ioJPEG_HIGH, ioJPEG_NONE };
enum TIOJPEGScale : uint8_t { ioJPEG_AUTOCALC, ioJPEG_FULLSIZE, ioJPEG_HALF, ioJPEG_QUARTER, ioJPEG_EIGHTH };
enum TIOJ2000ColorSpace : uint8_t { ioJ2000_GRAYLEV, ioJ2000_RGB, ioJ2000_YCbCr };
enum TIOJ2000ScalableBy : uint8_t { ioJ2000_Rate, ioJ2000_Resolution };
enum TIOPCXCompression : uint8_t { ioPCX_UNCOMPRESSED, ioPCX_RLE };
enum TIOBMPVersion : uint8_t { ioBMP_BM, ioBMP_BM3, ioBMP_BMOS2V1, ioBMP_BMOS2V2 };
enum TIOBMPCompression : uint8_t { ioBMP_UNCOMPRESSED, ioBMP_RLE };
enum TIOPNGFilter : uint8_t {
  ioPNG_FILTER_NONE, ioPNG_FILTER_SUB, ioPNG_FILTER_PAETH, ioPNG_FILTER_UP, ioPNG_FILTER_AVG, ioPNG_FILTER_ALL
};
enum TIEGIFAction : uint8_t { ioGIF_None, ioGIF_DontRemove, ioGIF_DrawBackground, ioGIF_RestorePrev };
enum TIOByteOrder : uint8_t { ioBigEndian, ioLittleEndian };
enum TIOPSCompression : uint8_t { ioPS_RLE, ioPS_G4FAX, ioPS_G3FAX2D, ioPS_JPEG };
enum TIOPDFCompression : uint8_t { ioPDF_UNCOMPRESSED, ioPDF_RLE, ioPDF_G4FAX, ioPDF_G3FAX2D, ioPDF_JPEG, ioPDF_LZW };
enum TIOPDFPaperSize : uint8_t {
  iepA0, iepA1, iepA2, iepA3, iepA4, iepA5, iepA6, iepB5, iepLetter, iepLegal, iepLedger, iepTabloid, iepUnknown
};
enum TIOBMPRAWChannelOrder : uint8_t { coRGB, coBGR };
enum TIOBMPRAWPlanes : uint8_t { plInterleaved, plPlanar };
enum TIOBMPRAWDataFormat : uint8_t { dfBinary, dfTextDecimal, dfTextHex };

struct TIOICOSize {
  int32_t cx = 0, cy = 0;
};
using TIOICOSizes = std::array<TIOICOSize, 16>;
using TIOICOBitCount = std::array<int32_t, 16>;

// One row of the paper-size table, sizes in points (1/72 inch).
struct TIEPaperSizeRow {
  TIOPDFPaperSize Size;
  const char* Name;
  int32_t Width, Height;
};
extern const TIEPaperSizeRow IEPaperSizes[12];

// The directories of EXIF data.
enum TIEEXIFDirectory : uint8_t { ieedIFD0, ieedEXIF, ieedGPS, ieedInterop, ieedIFD1 };

// A tag of EXIF data that the EXIF fields do not hold, carried as it was read so that a
// save keeps it: its directory, number, type, count and value bytes in little-endian
// order (the order EXIF data is written in).
struct TIEEXIFCarriedTag {
  TIEEXIFDirectory Directory = ieedEXIF;
  uint16_t Tag = 0;
  uint16_t Type = 0;
  uint32_t Count = 0;
  std::string Value;
};

class TIOParamsVals : public TObject {
 public:
  // IEIO: the owning component, or null.
  explicit TIOParamsVals(TImagingIO* IEIO = nullptr);
  ~TIOParamsVals() override;
  TIOParamsVals(const TIOParamsVals&) = delete;
  TIOParamsVals& operator=(const TIOParamsVals&) = delete;

  void SetDefaultParams();
  // Clears what a reader fills from a file's metadata (called before each read).
  void ResetInfo();
  void FreeColorMap();
  void Assign(const TIOParamsVals& Source);
  void AssignCompressionInfo(const TIOParamsVals& Source);

  TImagingIO* ImagingIO() const { return fImagingIO; }

  // ---- General ----
  std::string FileName;
  int32_t FileType = 0;
  int32_t BitsPerSample = 8;
  int32_t SamplesPerPixel = 3;
  int32_t Width = 0, Height = 0;
  int32_t DpiX() const { return fDpiX; }
  int32_t DpiY() const { return fDpiY; }
  void SetDpiX(int32_t Value);
  void SetDpiY(int32_t Value);
  int32_t Dpi() const { return fDpiX; }
  void SetDpi(int32_t Value);
  const TRGB* ColorMap() const { return fColorMap.empty() ? nullptr : fColorMap.data(); }
  int32_t ColorMapCount() const { return int32_t(fColorMap.size()); }
  // Replaces the colour map with Count entries (the codecs' way to store a palette).
  void SetColorMap(const TRGB* Entries, int32_t Count);
  bool IsNativePixelFormat = false;
  int32_t ImageIndex() const { return fImageIndex; }
  void SetImageIndex(int32_t Value);
  int32_t ImageCount() const { return fImageCount; }
  void SetImageCount(int32_t Value);
  // Display time of the frame in milliseconds.
  int32_t ImageDelayTime() const;
  bool GetThumbnail() const { return fGetThumbnail; }
  void SetGetThumbnail(bool Value);
  bool IsResource = false;
  bool EnableAdjustOrientation() const { return fEnableAdjustOrientation; }
  void SetEnableAdjustOrientation(bool Value);
  int32_t OriginalWidth = 0, OriginalHeight = 0;
  int32_t& JPEG_OriginalWidth() { return OriginalWidth; }
  int32_t& JPEG_OriginalHeight() { return OriginalHeight; }
  TIEDictionary& Dict() { return *fDict; }
  const TIEDictionary& Dict() const { return *fDict; }
  // Created on first read; the output profile starts as sRGB.
  TIEICC& InputICCProfile();
  TIEICC& OutputICCProfile();
  TIEICC& DefaultICCProfile();
  // The profiles without creating them (null when absent).
  TIEICC* InputICCProfileIfAny() const { return fInputICC.get(); }
  TIEICC* OutputICCProfileIfAny() const { return fOutputICC.get(); }
  TIEICC* DefaultICCProfileIfAny() const { return fDefaultICC.get(); }
  TIEIPTCInfoList& IPTC_Info() { return *fIPTC_Info; }
  const TIEIPTCInfoList& IPTC_Info() const { return *fIPTC_Info; }
  TIEImagingAnnot& ImagingAnnot() { return *fImagingAnnot; }

  // ---- TIFF ----
  TIOTIFFCompression TIFF_Compression = ioTIFF_UNCOMPRESSED;
  int32_t TIFF_ImageIndex() const { return fTIFF_ImageIndex; }
  void SetTIFF_ImageIndex(int32_t Value) { SetImageIndex(Value); }
  int32_t TIFF_ImageCount() const { return fTIFF_ImageCount; }
  void SetTIFF_ImageCount(int32_t Value) { SetImageCount(Value); }
  int32_t TIFF_SubIndex = -1;
  TIOTIFFPhotometInterpret TIFF_PhotometInterpret = ioTIFF_RGB;
  int32_t TIFF_PlanarConf = 1;
  int32_t TIFF_NewSubfileType = 0;
  int32_t TIFF_XPos = 0, TIFF_YPos = 0;
  int32_t TIFF_GetTile = -1;
  std::string TIFF_DocumentName, TIFF_ImageDescription, TIFF_PageName;  // ANSI
  int32_t TIFF_PageNumber = -1, TIFF_PageCount = -1;
  int32_t TIFF_Orientation() const { return fTIFF_Orientation; }
  void SetTIFF_Orientation(int32_t Value);
  bool TIFF_EnableAdjustOrientation = false;
  void* TIFF_LZWDecompFunc = nullptr;
  void* TIFF_LZWCompFunc = nullptr;
  int32_t TIFF_JPEGQuality = 80;
  TIOJPEGColorspace TIFF_JPEGColorSpace = ioJPEG_YCbCr;
  int32_t TIFF_FillOrder = 1;
  int32_t TIFF_ZIPCompression = 1;
  int32_t TIFF_StripCount = 0;
  TIOByteOrder TIFF_ByteOrder = ioLittleEndian;
  TIEArrayOfByte TIFF_PhotoshopImageResources, TIFF_PhotoshopImageSourceData;
  bool TIFF_BigTIFF = false;

  // ---- GIF and DCX ----
  std::string GIF_Version = "GIF89a";  // ANSI
  int32_t GIF_ImageIndex() const { return fGIF_ImageIndex; }
  void SetGIF_ImageIndex(int32_t Value) { SetImageIndex(Value); }
  int32_t GIF_ImageCount() const { return fGIF_ImageCount; }
  void SetGIF_ImageCount(int32_t Value) { SetImageCount(Value); }
  int32_t GIF_XPos = 0, GIF_YPos = 0;
  int32_t GIF_DelayTime = 0;  // hundredths of a second
  bool GIF_FlagTranspColor = false;
  TRGB GIF_TranspColor;
  bool GIF_Interlaced = false;
  int32_t GIF_WinWidth = 0, GIF_WinHeight = 0;
  TRGB GIF_Background;
  int32_t GIF_Ratio = 0;
  TStringList& GIF_Comments() { return *fGIF_Comments; }
  TIEGIFAction GIF_Action = ioGIF_DrawBackground;
  bool GIF_RAWLoad = false;
  void* GIF_LZWDecompFunc = nullptr;
  void* GIF_LZWCompFunc = nullptr;
  int32_t DCX_ImageIndex() const { return fDCX_ImageIndex; }
  void SetDCX_ImageIndex(int32_t Value) { SetImageIndex(Value); }

  // ---- JPEG ----
  TIOJPEGColorspace JPEG_ColorSpace = ioJPEG_YCbCr;
  int32_t JPEG_Quality = 80;
  TIOJPEGDctMethod JPEG_DCTMethod = ioJPEG_ISLOW;
  TIOJPEGCromaSubsampling JPEG_CromaSubsampling = ioJPEG_HIGH;
  bool JPEG_OptimalHuffman = false;
  int32_t JPEG_Smooth = 0;
  bool JPEG_Progressive = false;
  TIOJPEGScale JPEG_Scale = ioJPEG_FULLSIZE;
  TIEMarkerList& JPEG_MarkerList() { return *fJPEG_MarkerList; }
  int32_t JPEG_Scale_Used = 1;
  int32_t JPEG_WarningTot = 0, JPEG_WarningCode = 0;
  bool JPEG_EnableAdjustOrientation = false;
  bool JPEG_GetExifThumbnail() const { return fJPEG_GetExifThumbnail; }
  void SetJPEG_GetExifThumbnail(bool Value);

  // ---- JPEG 2000, PCX, BMP ----
  TIOJ2000ColorSpace J2000_ColorSpace = ioJ2000_RGB;
  double J2000_Rate = 0.07;
  TIOJ2000ScalableBy J2000_ScalableBy = ioJ2000_Rate;
  int32_t PCX_Version = 5;
  TIOPCXCompression PCX_Compression = ioPCX_RLE;
  TIOBMPVersion BMP_Version = ioBMP_BM3;
  TIOBMPCompression BMP_Compression = ioBMP_UNCOMPRESSED;
  bool BMP_HandleTransparency = false;

  // ---- ICO and CUR ----
  int32_t ICO_ImageIndex() const { return fICO_ImageIndex; }
  void SetICO_ImageIndex(int32_t Value) { SetImageIndex(Value); }
  int32_t CUR_ImageIndex() const { return fCUR_ImageIndex; }
  void SetCUR_ImageIndex(int32_t Value) { SetImageIndex(Value); }
  TRGB ICO_Background{255, 255, 255};
  TRGB CUR_Background{255, 255, 255};
  TIOICOSizes ICO_Sizes;
  TIOICOBitCount ICO_BitCount;
  int32_t CUR_XHotSpot = 0, CUR_YHotSpot = 0;

  // ---- PNG, PSD, HD Photo ----
  bool PNG_Interlaced = false;
  TRGB PNG_Background;
  TIOPNGFilter PNG_Filter = ioPNG_FILTER_NONE;
  int32_t PNG_Compression = 5;
  TStringList& PNG_TextKeys() { return *fPNG_TextKeys; }
  TStringList& PNG_TextValues() { return *fPNG_TextValues; }
  bool PSD_LoadLayers = false;
  bool PSD_ReplaceLayers = true;
  bool PSD_HasPremultipliedAlpha = false;  // set by the reader
  bool PSD_LargeDocumentFormat = false;
  std::string PSD_SelectLayer;  // ANSI
  double HDP_ImageQuality = 0.9;
  bool HDP_Lossless = false;

  // ---- TGA ----
  int32_t TGA_XPos = 0, TGA_YPos = 0;
  bool TGA_Compressed = true;
  std::string TGA_Descriptor, TGA_Author, TGA_ImageName;  // ANSI
  TDateTime TGA_Date = 0;
  TRGB TGA_Background;
  double TGA_AspectRatio = 1.0;
  double TGA_Gamma = 2.2;
  bool TGA_GrayLevel = false;

  // ---- AVI, PXM ----
  int32_t AVI_FrameCount() const { return fAVI_FrameCount; }
  void SetAVI_FrameCount(int32_t Value) { SetImageCount(Value); }
  double AVI_FrameDelayTime = 0;  // milliseconds
  TStringList& PXM_Comments() { return *fPXM_Comments; }

  // ---- PostScript and PDF ----
  int32_t PS_PaperWidth = 595, PS_PaperHeight = 842;
  TIOPSCompression PS_Compression = ioPS_G4FAX;
  std::string PS_Title = "No Title";  // ANSI
  int32_t PDF_PaperWidth = 595, PDF_PaperHeight = 842;
  TIOPDFCompression PDF_Compression = ioPDF_G4FAX;
  std::string PDF_Title, PDF_Author, PDF_Subject, PDF_Keywords, PDF_Creator, PDF_Producer;  // ANSI
  TIOPDFPaperSize PS_PaperSize() const;
  void SetPS_PaperSize(TIOPDFPaperSize Value);
  TIOPDFPaperSize PDF_PaperSize() const;
  void SetPDF_PaperSize(TIOPDFPaperSize Value);

  // ---- Camera RAW ----
  bool RAW_HalfSize = false;
  double RAW_Gamma = 0.6;
  double RAW_Bright = 1.0, RAW_RedScale = 1.0, RAW_BlueScale = 1.0;
  bool RAW_QuickInterpolate = true;
  bool RAW_UseAutoWB = false, RAW_UseCameraWB = false, RAW_FourColorRGB = false;
  std::string RAW_Camera;  // ANSI
  bool RAW_GetExifThumbnail = false;
  bool RAW_AutoAdjustColors = false;
  std::string RAW_ExtraParams;  // ANSI

  // ---- Raw bitmap dump ----
  TIOBMPRAWChannelOrder BMPRAW_ChannelOrder = coRGB;
  TIOBMPRAWPlanes BMPRAW_Planes = plInterleaved;
  int32_t BMPRAW_RowAlign = 8;
  int32_t BMPRAW_HeaderSize = 0;
  TIOBMPRAWDataFormat BMPRAW_DataFormat = dfBinary;

  // ---- XMP ----
  const std::string& XMP_Info() const { return fXMP_Info; }
  // Stores the packet and parses it into Dict under "XMP" (replacing an earlier entry);
  // a packet that yields nothing leaves Dict as it was.
  void SetXMP_Info(const std::string& Value);

  // ---- EXIF ----
  bool EXIF_HasEXIFData = false;
  // Tag numbers of the single-valued EXIF fields that carry a value.
  const std::vector<int32_t>& EXIF_Tags() const { return fEXIF_Tags; }
  // The EXIF thumbnail, owned; null when there is none. Setting stores the given bitmap and
  // takes ownership of it; a different bitmap held before is released, so replacing the
  // thumbnail does not leak the old one.
  TIEBitmap* EXIF_Bitmap() const { return fEXIF_Bitmap.get(); }
  void SetEXIF_Bitmap(TIEBitmap* Value);
  std::vector<int32_t>& EXIF_TagsList() { return fEXIF_Tags; }
  // ANSI texts.
  std::string EXIF_ImageDescription, EXIF_Make, EXIF_Model, EXIF_Software, EXIF_Artist, EXIF_DateTime,
      EXIF_Copyright, EXIF_ExifVersion, EXIF_DateTimeOriginal, EXIF_DateTimeDigitized, EXIF_SubsecTime,
      EXIF_SubsecTimeOriginal, EXIF_SubsecTimeDigitized, EXIF_FlashPixVersion, EXIF_RelatedSoundFile,
      EXIF_UserCommentCode, EXIF_ImageUniqueID, EXIF_InteropIndex, EXIF_InteropVersion;
  // UTF-8 texts.
  std::string EXIF_UserComment, EXIF_XPTitle, EXIF_XPComment, EXIF_XPAuthor, EXIF_XPKeywords, EXIF_XPSubject;
  int32_t EXIF_Orientation() const { return fEXIF_Orientation; }
  void SetEXIF_Orientation(int32_t Value);
  double EXIF_XResolution() const { return fEXIF_XResolution; }
  double EXIF_YResolution() const { return fEXIF_YResolution; }
  void SetEXIF_XResolution(double Value);
  void SetEXIF_YResolution(double Value);
  int32_t EXIF_ResolutionUnit = 0;
  int32_t EXIF_YCbCrPositioning = -1;
  // Array entries; an index outside the array reads the "not set" value and ignores writes.
  double GetEXIF_WhitePoint(int32_t index) const;
  void SetEXIF_WhitePoint(int32_t index, double Value);
  double GetEXIF_PrimaryChromaticities(int32_t index) const;
  void SetEXIF_PrimaryChromaticities(int32_t index, double Value);
  double GetEXIF_YCbCrCoefficients(int32_t index) const;
  void SetEXIF_YCbCrCoefficients(int32_t index, double Value);
  double GetEXIF_ReferenceBlackWhite(int32_t index) const;
  void SetEXIF_ReferenceBlackWhite(int32_t index, double Value);
  int32_t GetEXIF_ISOSpeedRatings(int32_t index) const;
  void SetEXIF_ISOSpeedRatings(int32_t index, int32_t Value);

#define PWK_EXIF_TAGGED(type, name) \
  type name() const { return f##name; } \
  void Set##name(type Value);
  PWK_EXIF_TAGGED(double, EXIF_ExposureTime)
  PWK_EXIF_TAGGED(double, EXIF_FNumber)
  PWK_EXIF_TAGGED(int32_t, EXIF_ExposureProgram)
  PWK_EXIF_TAGGED(double, EXIF_CompressedBitsPerPixel)
  PWK_EXIF_TAGGED(double, EXIF_ShutterSpeedValue)
  PWK_EXIF_TAGGED(double, EXIF_ApertureValue)
  PWK_EXIF_TAGGED(double, EXIF_BrightnessValue)
  PWK_EXIF_TAGGED(double, EXIF_ExposureBiasValue)
  PWK_EXIF_TAGGED(double, EXIF_MaxApertureValue)
  PWK_EXIF_TAGGED(double, EXIF_SubjectDistance)
  PWK_EXIF_TAGGED(int32_t, EXIF_MeteringMode)
  PWK_EXIF_TAGGED(int32_t, EXIF_LightSource)
  PWK_EXIF_TAGGED(int32_t, EXIF_Flash)
  PWK_EXIF_TAGGED(double, EXIF_FocalLength)
  PWK_EXIF_TAGGED(int32_t, EXIF_ColorSpace)
  PWK_EXIF_TAGGED(int32_t, EXIF_ExifImageWidth)
  PWK_EXIF_TAGGED(int32_t, EXIF_ExifImageHeight)
  PWK_EXIF_TAGGED(double, EXIF_FocalPlaneXResolution)
  PWK_EXIF_TAGGED(double, EXIF_FocalPlaneYResolution)
  PWK_EXIF_TAGGED(int32_t, EXIF_FocalPlaneResolutionUnit)
  PWK_EXIF_TAGGED(double, EXIF_ExposureIndex)
  PWK_EXIF_TAGGED(int32_t, EXIF_SensingMethod)
  PWK_EXIF_TAGGED(int32_t, EXIF_FileSource)
  PWK_EXIF_TAGGED(int32_t, EXIF_SceneType)
#undef PWK_EXIF_TAGGED

  double EXIF_DigitalZoomRatio = -1;
  int32_t EXIF_XPRating = -1, EXIF_ExposureMode = -1, EXIF_WhiteBalance = -1, EXIF_FocalLengthIn35mmFilm = -1,
          EXIF_SceneCaptureType = -1, EXIF_GainControl = -1, EXIF_Contrast = -1, EXIF_Saturation = -1,
          EXIF_Sharpness = -1, EXIF_SubjectDistanceRange = -1;
  TIETagsHandler& EXIF_MakerNote() { return *fEXIF_MakerNote; }
  const TIETagsHandler& EXIF_MakerNote() const { return *fEXIF_MakerNote; }
  // The tags read with the EXIF data that no field holds; written back beside the fields.
  std::vector<TIEEXIFCarriedTag> EXIF_CarriedTags;
  // The tags the fields were read from, as they were read: a field that still holds the
  // value its tag reads as is written back as those bytes (a rational with its own terms,
  // a zero or an empty text that the writer would otherwise leave out).
  std::vector<TIEEXIFCarriedTag> EXIF_AsRead;
  // The thumbnail's JPEG as IFD 1 held it, and the key of what it read as (EXIF_Bitmap
  // and the orientation, IEEXIFThumbnailKey): while the key still matches, a save writes
  // these bytes instead of encoding the bitmap again (also a JPEG that did not decode).
  std::string EXIF_ThumbnailJPEG;
  uint64_t EXIF_ThumbnailJPEGKey = 0;

  // Dates as date-time values over the EXIF date texts.
  TDateTime EXIF_DateTime2() const { return EXIFDateToDateTime(EXIF_DateTime); }
  void SetEXIF_DateTime2(TDateTime Value) { DateTimeToEXIFDate(EXIF_DateTime, Value); }
  TDateTime EXIF_DateTimeOriginal2() const { return EXIFDateToDateTime(EXIF_DateTimeOriginal); }
  void SetEXIF_DateTimeOriginal2(TDateTime Value) { DateTimeToEXIFDate(EXIF_DateTimeOriginal, Value); }
  TDateTime EXIF_DateTimeDigitized2() const { return EXIFDateToDateTime(EXIF_DateTimeDigitized); }
  void SetEXIF_DateTimeDigitized2(TDateTime Value) { DateTimeToEXIFDate(EXIF_DateTimeDigitized, Value); }

  // ---- GPS ---- (ANSI texts)
  std::string EXIF_GPSVersionID, EXIF_GPSLatitudeRef, EXIF_GPSLongitudeRef, EXIF_GPSAltitudeRef, EXIF_GPSSatellites,
      EXIF_GPSStatus, EXIF_GPSMeasureMode, EXIF_GPSSpeedRef, EXIF_GPSTrackRef, EXIF_GPSImgDirectionRef,
      EXIF_GPSMapDatum, EXIF_GPSDestLatitudeRef, EXIF_GPSDestLongitudeRef, EXIF_GPSDestBearingRef,
      EXIF_GPSDestDistanceRef, EXIF_GPSDateStamp;
  double EXIF_GPSLatitudeDegrees = 0, EXIF_GPSLatitudeMinutes = 0, EXIF_GPSLatitudeSeconds = 0;
  double EXIF_GPSLongitudeDegrees = 0, EXIF_GPSLongitudeMinutes = 0, EXIF_GPSLongitudeSeconds = 0;
  double EXIF_GPSDestLatitudeDegrees = 0, EXIF_GPSDestLatitudeMinutes = 0, EXIF_GPSDestLatitudeSeconds = 0;
  double EXIF_GPSDestLongitudeDegrees = 0, EXIF_GPSDestLongitudeMinutes = 0, EXIF_GPSDestLongitudeSeconds = 0;
  double EXIF_GPSAltitude = 0, EXIF_GPSTimeStampHour = 0, EXIF_GPSTimeStampMinute = 0, EXIF_GPSTimeStampSecond = 0,
         EXIF_GPSDOP = 0, EXIF_GPSSpeed = 0, EXIF_GPSTrack = 0, EXIF_GPSImgDirection = 0, EXIF_GPSDestBearing = 0,
         EXIF_GPSDestDistance = 0;
  // Decimal degrees, negative for "S" / "W".
  double EXIF_GPSLatitude() const;
  void SetEXIF_GPSLatitude(double Value);
  double EXIF_GPSLongitude() const;
  void SetEXIF_GPSLongitude(double Value);
  // The text D° M' S" R.
  std::string EXIF_GPSLatitude_Str() const;
  std::string EXIF_GPSLongitude_Str() const;
  // Whole degrees and minutes, the reference letter matching the sign, for the position
  // and the destination.
  void AdjustGPSCoordinates();

  // ---- Parameter stream ----
  // Every stored parameter as a versioned little-endian record (version 52 written;
  // versions 0 to 52 read, fields newer than the record's version keep their values).
  // Reading goes straight into the fields, past the linked setters. A record that ends
  // early, or whose count or length reaches past the stream's end, raises EReadError
  // before anything is allocated for it.
  void SaveToStream(TStream& Stream);
  void LoadFromStream(TStream& Stream);
  void SaveToFile(const std::string& FileName);
  void LoadFromFile(const std::string& FileName);

  // ---- Parameters by name ----
  // The value of the named parameter as text; "INVALID PROPERTY" for an unknown name.
  // Names ignore control characters and ASCII case.
  std::string GetProperty(const std::string& Prop);
  // Converts the text and stores it; unknown and read-only names do nothing.
  void SetProperty(const std::string& Prop, const std::string& Value);
  // The file format in words: registry name, extension and the format's main option.
  std::string GetFileTypeStr();
  std::string FileTypeStr() { return GetFileTypeStr(); }
  // Every name GetProperty knows, in the order they are compared ("COLORMAPITEM" stands
  // for the colour-map entries "COLORMAPITEM<n>").
  static std::vector<std::string> PropertyNames();

  // ---- IPTC ---- (UTF-8 texts, stored as Windows-1252)
  std::string ReadIPTCField(int32_t iRecNo, int32_t iFieldIndex) const;
  void ReadIPTCField(int32_t iRecNo, int32_t iFieldIndex, TStrings& Dest) const;
  void WriteIPTCField(int32_t iRecNo, int32_t iFieldIndex, const std::string& Value);
  void WriteIPTCField(int32_t iRecNo, int32_t iFieldIndex, const TStrings& ssValues);
  void ClearIPTCField(int32_t iRecNo, int32_t iFieldIndex);
  std::string GetIPTC_Photoshop(int32_t FieldID) const { return ReadIPTCField(2, FieldID); }
  void SetIPTC_Photoshop(int32_t FieldID, const std::string& Value) { WriteIPTCField(2, FieldID, Value); }

  // Every EXIF and GPS field to its "not set" value; removes the EXIF APP1 marker.
  void ResetEXIF();
  // Resamples the owner's current image into the thumbnail at exactly Width x Height.
  // The image comes from the owner, so without an owner nothing happens (no thumbnail is
  // created either).
  void UpdateEXIFThumbnail(int32_t Width, int32_t Height, TResampleFilter ResampleFilter);

 private:
  void SetTagged(int32_t Tag, bool Present);

  TImagingIO* fImagingIO;
  std::unique_ptr<TIEDictionary> fDict;
  std::unique_ptr<TIEMarkerList> fJPEG_MarkerList;
  std::unique_ptr<TIEIPTCInfoList> fIPTC_Info;
  std::unique_ptr<TStringList> fPXM_Comments, fGIF_Comments, fPNG_TextKeys, fPNG_TextValues;
  std::unique_ptr<TIEImagingAnnot> fImagingAnnot;
  std::unique_ptr<TIETagsHandler> fEXIF_MakerNote;
  std::unique_ptr<TIEBitmap> fEXIF_Bitmap;
  std::vector<int32_t> fEXIF_Tags;
  std::vector<TRGB> fColorMap;
  std::unique_ptr<TIEICC> fInputICC, fOutputICC, fDefaultICC;

  int32_t fDpiX = 0, fDpiY = 0;
  int32_t fImageIndex = 0, fImageCount = 0;
  bool fGetThumbnail = false, fEnableAdjustOrientation = false;
  int32_t fTIFF_ImageIndex = 0, fTIFF_ImageCount = 0, fTIFF_Orientation = 1;
  int32_t fGIF_ImageIndex = 0, fGIF_ImageCount = 0, fDCX_ImageIndex = 0;
  bool fJPEG_GetExifThumbnail = false;
  int32_t fICO_ImageIndex = 0, fCUR_ImageIndex = 0, fAVI_FrameCount = 0;
  std::string fXMP_Info;

  int32_t fEXIF_Orientation = 0;
  double fEXIF_XResolution = 0, fEXIF_YResolution = 0;
  std::array<double, 2> fEXIF_WhitePoint{-1, -1};
  std::array<double, 6> fEXIF_PrimaryChromaticities{-1, -1, -1, -1, -1, -1};
  std::array<double, 3> fEXIF_YCbCrCoefficients{-1, -1, -1};
  std::array<double, 6> fEXIF_ReferenceBlackWhite{-1, -1, -1, -1, -1, -1};
  std::array<int32_t, 2> fEXIF_ISOSpeedRatings{0, 0};
  double fEXIF_ExposureTime = -1, fEXIF_FNumber = -1, fEXIF_CompressedBitsPerPixel = 0,
         fEXIF_ShutterSpeedValue = -1, fEXIF_ApertureValue = -1, fEXIF_BrightnessValue = -1000,
         fEXIF_ExposureBiasValue = -1000, fEXIF_MaxApertureValue = -1000, fEXIF_SubjectDistance = -1,
         fEXIF_FocalLength = -1, fEXIF_FocalPlaneXResolution = -1, fEXIF_FocalPlaneYResolution = -1,
         fEXIF_ExposureIndex = -1;
  int32_t fEXIF_ExposureProgram = -1, fEXIF_MeteringMode = -1, fEXIF_LightSource = -1, fEXIF_Flash = -1,
          fEXIF_ColorSpace = -1, fEXIF_ExifImageWidth = 0, fEXIF_ExifImageHeight = 0,
          fEXIF_FocalPlaneResolutionUnit = -1, fEXIF_SensingMethod = -1, fEXIF_FileSource = -1,
          fEXIF_SceneType = -1;

  friend void CopyEXIFData(const TIOParamsVals& Source, TIOParamsVals& Dest, bool CopyThumbnail);
};

// ---- EXIF block of the parameter stream -------------------------------------------------

// The parameter stream keeps the EXIF and GPS data as a TIFF file in memory, written and
// read by the TIFF codec. The writer puts a TIFF of the parameters (no image) at the
// stream's position; the reader takes the parameters of such a TIFF, without pixels. Null
// routines write an empty block and skip the bytes of a stored one.
using TIEParamsTIFFWriter = void (*)(TStream& Stream, TIOParamsVals& Params);
using TIEParamsTIFFReader = void (*)(TStream& Stream, TIOParamsVals& Params);
void IESetParamsTIFFCodec(TIEParamsTIFFWriter Writer, TIEParamsTIFFReader Reader);

// ---- Colour-conversion hook and CMYK conversions ------------------------------------------

// The library's row conversion (the global settings' ConvertColorFunction): ImageWidth
// pixels from one layout to another, through the parameters' ICC profiles when colour
// management is on, else by the plain formulas. Unlisted pairs leave the output untouched.
void StandardColorConversion(const void* InputScanline, TIEColorSpace InputColorSpace, void* OutputScanline,
                             TIEColorSpace OutputColorSpace, int32_t ImageWidth, TIOParamsVals* IOParams);
// Installs StandardColorConversion into the global settings when none is set.
void IEInstallStandardColorConversion();

// Prepares the process-wide CMYK / sRGB profile pair once; true when the CMYK profile is
// usable. The library has no built-in CMYK profile yet, so this answers false and CMYK
// goes by the plain formulas.
bool InitCMYKProfiles();
// Frees the pair and the shared sRGB profile (the I/O unit's stop); the next use makes them
// anew. Not while another thread converts colours.
void FreeCMYKProfiles();
// Whether any of them exists now.
bool CMYKProfilesMade();
// CMYK: bytes C, M, Y, K (stored inverted: 255 = no ink) packed from the low byte up.
void ConvertCMYKToRGB(uint32_t CMYK, TRGB& Result);
// BGR: blue in bits 0-7, green 8-15, red 16-23. Result: stored C, M, Y, K from the low byte.
uint32_t ConvertRGBToCMYK(uint32_t BGR);
// Count CMYK pixels to Count BGR pixels; with Weights each channel moves toward the new
// colour by weight / 262144.
void ConvertCMYKRowToRGB(const void* Source, void* Dest, int32_t Count, const int32_t* Weights);
void ConvertCMYKRowToRGBProfiled(const void* Source, void* Dest, int32_t Count, TIEICC& Profile,
                                 const int32_t* Weights);
