// The parameter object's parameters as text under fixed names (GetProperty, SetProperty)
// and the file format in words (GetFileTypeStr).
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <cstring>
#include <ctime>

#include "framework/EncodingTools.h"
#include "framework/SysUtils.h"
#include "imaging/core/util/IEEXIF.h"
#include "imaging/core/util/IEUtils.h"
#include "imaging/io/IEFileFormats.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/imagingio.h"

using namespace EncodingTools;

namespace {

using P = TIOParamsVals;
using TGet = std::string (*)(P&);
using TSet = void (*)(P&, const std::string&);

// One row of the name tables. Get and Set are plain function pointers, so the lambdas stored in
// them cannot capture anything and must reach all data through the P& they are given. Name is
// compared exactly and has to be in upper case, because the callers upper-case the requested name
// first.
struct TNameEntry {
  const char* Name;
  TGet Get;
  TSet Set;  // null: read-only
};

// One conversion attempt with Sep as the only decimal separator: optional blanks around,
// a sign, digits, one separator, an exponent; the whole text must be the number.
bool TryTextToFloat(const std::string& text, char Sep, double& out) {
  // Trim by moving the two ends only; the text itself is not copied yet. A text of blanks alone
  // ends with a == b, leaves t empty and is rejected further down.
  size_t a = 0, b = text.size();
  while (a < b && text[a] == ' ') ++a;
  while (b > a && text[b - 1] == ' ') --b;
  // A normalised copy is needed because std::from_chars knows no locale and accepts only "." as
  // the decimal separator.
  std::string t;
  // With Sep == ',' the text "1,5" becomes "1.5", while "1.5" is refused at its dot. Refusing the
  // other separator keeps a thousands mark from being read as a decimal point.
  for (size_t i = a; i < b; ++i) {
    char c = text[i];
    // Each Sep is replaced, not just the first. Two of them, as in "1,2,3", give "1.2.3", which
    // the end-of-text test below turns down.
    if (c == Sep) {
      c = '.';
    } else if (c == '.' || c == ',') {
      return false;  // a separator that the locale does not use
    }
    t += c;
  }
  // std::from_chars does not accept a leading "+", so one is removed here; "+5" is parsed as "5".
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  // Catches the empty text, a lone "+" (empty after the removal) and a doubled sign such as "++5".
  if (t.empty() || t[0] == '+') return false;
  // Parsed into a local so that out is written only on success; a caller's variable stays
  // untouched when the result is false.
  double v = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  // Both tests are needed. The error code covers text with no number at all and values out of
  // range such as "1e999"; the pointer test covers trailing characters, since "12abc" or "1 000"
  // would otherwise pass as 12 and 1.
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return false;
  out = v;
  return true;
}

// The library's locale first; then the first "," as "." (or, without one, the first "."
// as ",") once more; Default when both fail.
double TextToFloatDef(const std::string& text, double Default) {
  // Read once, so both attempts below use the same separator even if the setting is changed
  // meanwhile.
  const char sep = GetDecimalSeparator();
  // Left without a value on purpose: it is read only after TryTextToFloat has returned true, which
  // means it was set.
  double v;
  if (TryTextToFloat(text, sep, v)) return v;
  // The second attempt works on a copy with one separator exchanged. Under a "." locale "1,5"
  // becomes "1.5" and gives 1.5; under a "," locale "1.5" becomes "1,5" and gives 1.5 as well.
  std::string alt = text;
  const size_t comma = alt.find(',');
  // Only the first comma is changed, and a dot is looked at only when there is no comma. "1,234.5"
  // therefore becomes "1.234.5", which fails under either locale, so a number with a thousands
  // mark yields Default and not a wrong value.
  if (comma != std::string::npos) {
    alt[comma] = '.';
  } else {
    const size_t dot = alt.find('.');
    if (dot != std::string::npos) alt[dot] = ',';
  }
  // Without any separator alt equals text, so this repeats the first failure and ends at Default.
  if (TryTextToFloat(alt, sep, v)) return v;
  return Default;
}

// These four short helpers fix the conversions used by the entry makers below. The int64_t
// parameter takes both signed and unsigned 32-bit fields without changing their value.
std::string I2S(int64_t v) { return IntToStr(v); }
std::string F2S(double v) { return FloatToStrDotW(v); }
// Used for fields that hold Windows-1252 bytes: the property text is UTF-8, so reading converts
// with Ansi and writing converts back with ToAnsi.
std::string Ansi(const std::string& s) { return Windows1252ToUTF8(s); }
std::string ToAnsi(const std::string& s) { return UTF8ToWindows1252(s); }

// Indexed by the numeric value of TIFF_Compression, so the order has to follow that enumeration.
// The reader of TIFF_COMPRESSIONSTR tests against the literal 11, the number of names here; both
// must change together.
const char* const kCompressionNames[] = {"UNCOMPRESSED", "CCITT1D", "G3FAX1D", "G3FAX2D", "G4FAX",  "LZW",
                                         "OLDJPEG",      "JPEG",    "PACKBITS", "ZIP",    "DEFLATE"};
// Indexed by the numeric value of TIFF_PhotometInterpret; its eight names go with the literal 8 in
// the reader of TIFF_PHOTOMETINTEPRETSTR.
const char* const kPhotometNames[] = {"WB", "BW", "RGB", "RGBPAL", "TRANSPMASK", "CMYK", "YCBCR", "CIELAB"};

// ---- Entry makers ----
#define PWK_INT(NAME, FIELD, DEF)                                                \
  {NAME, [](P& p) { return I2S(p.FIELD); },                                      \
   [](P& p, const std::string& v) { p.FIELD = StrToIntDef(v, DEF); }}
// For values kept behind a getter and setter pair. The fallback DEF also goes through SETTER, so
// unreadable text still triggers whatever the setter does besides storing.
#define PWK_INT_GS(NAME, GETTER, SETTER, DEF)                                    \
  {NAME, [](P& p) { return I2S(p.GETTER()); },                                   \
   [](P& p, const std::string& v) { p.SETTER(StrToIntDef(v, DEF)); }}
// EXPR is pasted into a lambda whose parameter is called p, so it has to be written in terms of p,
// as in p.ColorMapCount(). The null Set makes SetProperty drop a write.
#define PWK_INT_RO(NAME, EXPR) {NAME, [](P& p) { return I2S(EXPR); }, nullptr}
// Enumerations travel as their number. The write narrows to uint8_t before the cast to the field's
// own type, so 257 is stored as 1 and -1 as 255. There is no check against the named values, and
// code that indexes an array with such a field needs its own range test.
#define PWK_ENUM(NAME, FIELD, DEF)                                               \
  {NAME, [](P& p) { return I2S(int32_t(p.FIELD)); },                             \
   [](P& p, const std::string& v) { p.FIELD = decltype(p.FIELD)(uint8_t(StrToIntDef(v, DEF))); }}
// Has no DEF argument: TextToBool alone decides what any text means, including one it does not
// recognise.
#define PWK_BOOL(NAME, FIELD)                                                    \
  {NAME, [](P& p) { return BoolToText(p.FIELD); },                               \
   [](P& p, const std::string& v) { p.FIELD = TextToBool(v); }}
// The setter is called even when the value does not change, since nothing here compares old and
// new.
#define PWK_BOOL_GS(NAME, GETTER, SETTER)                                        \
  {NAME, [](P& p) { return BoolToText(p.GETTER()); },                            \
   [](P& p, const std::string& v) { p.SETTER(TextToBool(v)); }}
// Text that TextToFloatDef cannot read in either attempt stores DEF, so HDP_IMAGEQUALITY set to
// "abc" becomes 0.9. The old value is not kept.
#define PWK_DBL(NAME, FIELD, DEF)                                                \
  {NAME, [](P& p) { return F2S(p.FIELD); },                                      \
   [](P& p, const std::string& v) { p.FIELD = TextToFloatDef(v, DEF); }}
// As PWK_DBL, but through the accessors. For EXIF_GPSLATITUDE this means that one write replaces
// the degrees, minutes, seconds and reference letter together.
#define PWK_DBL_GS(NAME, GETTER, SETTER, DEF)                                    \
  {NAME, [](P& p) { return F2S(p.GETTER()); },                                   \
   [](P& p, const std::string& v) { p.SETTER(TextToFloatDef(v, DEF)); }}
// Reads and writes a colour as one text; RGBToText and TextToRGB are also used for the
// COLORMAPITEM entries, so the two kinds of colour share a notation.
#define PWK_RGB(NAME, FIELD)                                                     \
  {NAME, [](P& p) { return RGBToText(p.FIELD); },                                \
   [](P& p, const std::string& v) { p.FIELD = TextToRGB(v); }}
// For text fields held in Windows-1252. Both directions convert, so the caller sees UTF-8 and the
// field keeps its own encoding; using PWK_WSTR for such a field would hand out raw bytes.
#define PWK_ASTR(NAME, FIELD)                                                    \
  {NAME, [](P& p) { return Ansi(p.FIELD); },                                     \
   [](P& p, const std::string& v) { p.FIELD = ToAnsi(v); }}
// For text fields whose bytes are passed on as they are. Choosing between this and PWK_ASTR
// depends on the encoding the field is kept in, not on the property's name.
#define PWK_WSTR(NAME, FIELD)                                                    \
  {NAME, [](P& p) { return p.FIELD; }, [](P& p, const std::string& v) { p.FIELD = v; }}
// Builds the setter's name as "Set" followed by PROP, so the two accessors must be named that way.
// The setters keep the tag list in step: EXIF_FNUMBER set to "abc" falls back to -1, which
// SetEXIF_FNumber treats as not set, and tag 0x829D leaves the list.
#define PWK_EXIF_INT(NAME, PROP, DEF) PWK_INT_GS(NAME, PROP, Set##PROP, DEF)
// The floating-point twin of PWK_EXIF_INT. DEF has to be chosen with the setter's own "not set"
// value in mind: -1000 for EXIF_BRIGHTNESSVALUE removes the tag, whereas -1 would be stored as a
// real brightness.
#define PWK_EXIF_DBL(NAME, PROP, DEF) PWK_DBL_GS(NAME, PROP, Set##PROP, DEF)

// Compared in this order; the first equal name is used. "COLORMAPITEM<n>" is tested
// between "DPIY" and "COLORMAPCOUNT" by the callers.
const TNameEntry kHead[] = {
    {"FILENAME", [](P& p) { return p.FileName; }, nullptr},
    {"FILETYPESTR", [](P& p) { return p.GetFileTypeStr(); }, nullptr},
    PWK_INT_RO("FILETYPE", p.FileType),
    PWK_INT("BITSPERSAMPLE", BitsPerSample, 8),
    PWK_INT("SAMPLESPERPIXEL", SamplesPerPixel, 8),
    PWK_INT("WIDTH", Width, 1),
    PWK_INT("HEIGHT", Height, 1),
    PWK_INT_GS("DPIX", DpiX, SetDpiX, 1),
    PWK_INT_GS("DPIY", DpiY, SetDpiY, 1),
};

// Searched after kHead and the COLORMAPITEM test. Names are matched letter for letter, so odd
// spellings such as TIFF_PHOTOMETINTEPRET are part of the interface and must stay. Two names may
// share one field, as JPEG_ORIGINALWIDTH and ORIGINALWIDTH do. A repeated name would never be
// reached, nor would one beginning with "COLORMAPITEM".
const TNameEntry kTable[] = {
    PWK_INT_RO("COLORMAPCOUNT", p.ColorMapCount()),
    PWK_BOOL("ISNATIVEPIXELFORMAT", IsNativePixelFormat),
    PWK_BOOL_GS("ENABLEADJUSTORIENTATION", EnableAdjustOrientation, SetEnableAdjustOrientation),
    // The owner's flag; without an owner it reads "0" and a write is dropped.
    {"ABORTING",
     [](P& p) { return BoolToText(p.ImagingIO() && p.ImagingIO()->Aborting()); },
     [](P& p, const std::string& v) {
       // The owner is tested again here because reading and writing are separate calls, and a
       // parameter object can exist without one.
       if (p.ImagingIO()) p.ImagingIO()->SetAborting(TextToBool(v));
     }},
    {"TIFF_COMPRESSIONSTR",
     [](P& p) {
       // Converting to unsigned lets one comparison cover both ends: a negative number turns into
       // a very large one. Since TIFF_COMPRESSION accepts 0 to 255, values from 11 up can occur
       // and read as "UNKNOWN".
       const uint32_t c = p.TIFF_Compression;
       return std::string(c < 11 ? kCompressionNames[c] : "UNKNOWN");
     },
     nullptr},
    PWK_ENUM("TIFF_COMPRESSION", TIFF_Compression, 0),
    PWK_INT_GS("TIFF_IMAGEINDEX", TIFF_ImageIndex, SetTIFF_ImageIndex, 0),
    PWK_INT("TIFF_SUBINDEX", TIFF_SubIndex, 0),
    PWK_INT_RO("TIFF_IMAGECOUNT", p.TIFF_ImageCount()),
    PWK_INT("TIFF_JPEGQUALITY", TIFF_JPEGQuality, 0),
    PWK_INT("TIFF_ZIPCOMPRESSION", TIFF_ZIPCompression, 0),
    PWK_INT("TIFF_STRIPCOUNT", TIFF_StripCount, 0),
    {"TIFF_PHOTOMETINTEPRETSTR",
     [](P& p) {
       // The same range test as for the compression names, but a value from 8 up reads as an empty
       // text.
       const uint32_t c = p.TIFF_PhotometInterpret;
       return std::string(c < 8 ? kPhotometNames[c] : "");
     },
     nullptr},
    PWK_ENUM("TIFF_PHOTOMETINTEPRET", TIFF_PhotometInterpret, 0),
    PWK_INT("TIFF_PLANARCONF", TIFF_PlanarConf, 0),
    PWK_INT("TIFF_NEWSUBFILETYPE", TIFF_NewSubfileType, 0),
    PWK_INT("TIFF_XPOS", TIFF_XPos, 0),
    PWK_INT("TIFF_YPOS", TIFF_YPos, 0),
    PWK_INT("TIFF_GETTILE", TIFF_GetTile, -1),
    PWK_ASTR("TIFF_DOCUMENTNAME", TIFF_DocumentName),
    PWK_ASTR("TIFF_IMAGEDESCRIPTION", TIFF_ImageDescription),
    PWK_ASTR("TIFF_PAGENAME", TIFF_PageName),
    PWK_INT("TIFF_PAGENUMBER", TIFF_PageNumber, 0),
    PWK_INT("TIFF_PAGECOUNT", TIFF_PageCount, 0),
    PWK_ENUM("TIFF_JPEGCOLORSPACE", TIFF_JPEGColorSpace, 0),
    PWK_INT("TIFF_FILLORDER", TIFF_FillOrder, 1),
    PWK_INT_GS("TIFF_ORIENTATION", TIFF_Orientation, SetTIFF_Orientation, 1),
    PWK_BOOL("TIFF_ENABLEADJUSTORIENTATION", TIFF_EnableAdjustOrientation),
    PWK_ENUM("TIFF_BYTEORDER", TIFF_ByteOrder, 1),
    PWK_INT_GS("DCX_IMAGEINDEX", DCX_ImageIndex, SetDCX_ImageIndex, 0),
    PWK_INT_GS("AVI_FRAMECOUNT", AVI_FrameCount, SetAVI_FrameCount, 0),
    PWK_DBL("AVI_FRAMEDELAYTIME", AVI_FrameDelayTime, 0),
    PWK_ASTR("GIF_VERSION", GIF_Version),
    PWK_INT_GS("GIF_IMAGEINDEX", GIF_ImageIndex, SetGIF_ImageIndex, 0),
    PWK_INT_RO("GIF_IMAGECOUNT", p.GIF_ImageCount()),
    PWK_INT("GIF_XPOS", GIF_XPos, 0),
    PWK_INT("GIF_YPOS", GIF_YPos, 0),
    PWK_INT("GIF_DELAYTIME", GIF_DelayTime, 0),
    PWK_BOOL("GIF_TRANSPARENT", GIF_FlagTranspColor),
    PWK_RGB("GIF_TRANSPCOLOR", GIF_TranspColor),
    PWK_BOOL("GIF_INTERLACED", GIF_Interlaced),
    PWK_INT("GIF_WINWIDTH", GIF_WinWidth, 0),
    PWK_INT("GIF_WINHEIGHT", GIF_WinHeight, 0),
    PWK_RGB("GIF_BACKGROUND", GIF_Background),
    PWK_INT("GIF_RATIO", GIF_Ratio, 0),
    PWK_ENUM("JPEG_COLORSPACE", JPEG_ColorSpace, 0),
    PWK_INT("JPEG_QUALITY", JPEG_Quality, 0),
    PWK_ENUM("JPEG_DCTMETHOD", JPEG_DCTMethod, 0),
    PWK_BOOL("JPEG_OPTIMALHUFFMAN", JPEG_OptimalHuffman),
    PWK_INT("JPEG_SMOOTH", JPEG_Smooth, 0),
    PWK_BOOL("JPEG_PROGRESSIVE", JPEG_Progressive),
    PWK_INT("JPEG_SCALE_USED", JPEG_Scale_Used, 0),
    PWK_ENUM("JPEG_SCALE", JPEG_Scale, 0),
    PWK_BOOL("JPEG_ENABLEADJUSTORIENTATION", JPEG_EnableAdjustOrientation),
    PWK_BOOL_GS("JPEG_GETEXIFTHUMBNAIL", JPEG_GetExifThumbnail, SetJPEG_GetExifThumbnail),
    PWK_INT("JPEG_WARNINGTOT", JPEG_WarningTot, 0),
    PWK_INT("JPEG_WARNINGCODE", JPEG_WarningCode, 0),
    PWK_INT("JPEG_ORIGINALWIDTH", OriginalWidth, 0),
    PWK_INT("JPEG_ORIGINALHEIGHT", OriginalHeight, 0),
    PWK_INT("ORIGINALWIDTH", OriginalWidth, 0),
    PWK_INT("ORIGINALHEIGHT", OriginalHeight, 0),
    PWK_ENUM("JPEG_CROMASUBSAMPLING", JPEG_CromaSubsampling, 1),
    PWK_INT("PCX_VERSION", PCX_Version, 0),
    PWK_ENUM("PCX_COMPRESSION", PCX_Compression, 0),
    PWK_ENUM("BMP_VERSION", BMP_Version, 0),
    PWK_ENUM("BMP_COMPRESSION", BMP_Compression, 0),
    PWK_BOOL("BMP_HANDLETRANSPARENCY", BMP_HandleTransparency),
    PWK_ENUM("BMPRAW_CHANNELORDER", BMPRAW_ChannelOrder, 0),
    PWK_ENUM("BMPRAW_PLANES", BMPRAW_Planes, 0),
    PWK_INT("BMPRAW_ROWALIGN", BMPRAW_RowAlign, 8),
    PWK_INT("BMPRAW_HEADERSIZE", BMPRAW_HeaderSize, 0),
    PWK_ENUM("BMPRAW_DATAFORMAT", BMPRAW_DataFormat, 0),
    PWK_INT_GS("ICO_IMAGEINDEX", ICO_ImageIndex, SetICO_ImageIndex, 0),
    PWK_RGB("ICO_BACKGROUND", ICO_Background),
    PWK_INT_GS("CUR_IMAGEINDEX", CUR_ImageIndex, SetCUR_ImageIndex, 0),
    PWK_INT("CUR_XHOTSPOT", CUR_XHotSpot, 0),
    PWK_INT("CUR_YHOTSPOT", CUR_YHotSpot, 0),
    PWK_RGB("CUR_BACKGROUND", CUR_Background),
    PWK_BOOL("PNG_INTERLACED", PNG_Interlaced),
    PWK_RGB("PNG_BACKGROUND", PNG_Background),
    PWK_ENUM("PNG_FILTER", PNG_Filter, 0),
    PWK_INT("PNG_COMPRESSION", PNG_Compression, 1),
    PWK_BOOL("PSD_LOADLAYERS", PSD_LoadLayers),
    PWK_BOOL("PSD_REPLACELAYERS", PSD_ReplaceLayers),
    {"PSD_HASPREMULTIPLIEDALPHA", [](P& p) { return BoolToText(p.PSD_HasPremultipliedAlpha); }, nullptr},
    PWK_DBL("HDP_IMAGEQUALITY", HDP_ImageQuality, 0.9),
    PWK_BOOL("HDP_LOSSLESS", HDP_Lossless),
    PWK_INT("TGA_XPOS", TGA_XPos, 0),
    PWK_INT("TGA_YPOS", TGA_YPos, 0),
    PWK_BOOL("TGA_COMPRESSED", TGA_Compressed),
    PWK_ASTR("TGA_DESCRIPTOR", TGA_Descriptor),
    PWK_ASTR("TGA_AUTHOR", TGA_Author),
    // The library's short date form; a text that is no date keeps the old value.
    {"TGA_DATE", [](P& p) { return IEDateToStr(p.TGA_Date); },
     [](P& p, const std::string& v) {
       // No initial value is needed, because d is used only when IETryStrToDate reports success.
       double d;
       if (IETryStrToDate(v, d)) p.TGA_Date = d;
     }},
    PWK_ASTR("TGA_IMAGENAME", TGA_ImageName),
    PWK_RGB("TGA_BACKGROUND", TGA_Background),
    PWK_DBL("TGA_ASPECTRATIO", TGA_AspectRatio, 0),
    PWK_DBL("TGA_GAMMA", TGA_Gamma, 0),
    PWK_BOOL("TGA_GRAYLEVEL", TGA_GrayLevel),
    PWK_ENUM("J2000_COLORSPACE", J2000_ColorSpace, 0),
    PWK_DBL("J2000_RATE", J2000_Rate, 0),
    PWK_ENUM("J2000_SCALABLEBY", J2000_ScalableBy, 0),
    PWK_INT("PS_PAPERWIDTH", PS_PaperWidth, 595),
    PWK_INT("PS_PAPERHEIGHT", PS_PaperHeight, 842),
    PWK_ENUM("PS_COMPRESSION", PS_Compression, 0),
    PWK_ASTR("PS_TITLE", PS_Title),
    PWK_INT("PDF_PAPERWIDTH", PDF_PaperWidth, 595),
    PWK_INT("PDF_PAPERHEIGHT", PDF_PaperHeight, 842),
    PWK_ENUM("PDF_COMPRESSION", PDF_Compression, 0),
    PWK_ASTR("PDF_TITLE", PDF_Title),
    PWK_ASTR("PDF_AUTHOR", PDF_Author),
    PWK_ASTR("PDF_SUBJECT", PDF_Subject),
    PWK_ASTR("PDF_KEYWORDS", PDF_Keywords),
    PWK_ASTR("PDF_CREATOR", PDF_Creator),
    PWK_ASTR("PDF_PRODUCER", PDF_Producer),
    PWK_BOOL("EXIF_HASEXIF", EXIF_HasEXIFData),
    PWK_ASTR("EXIF_IMAGEDESCRIPTION", EXIF_ImageDescription),
    PWK_ASTR("EXIF_MAKE", EXIF_Make),
    PWK_ASTR("EXIF_MODEL", EXIF_Model),
    PWK_INT_GS("EXIF_ORIENTATION", EXIF_Orientation, SetEXIF_Orientation, 0),
    PWK_DBL_GS("EXIF_XRESOLUTION", EXIF_XResolution, SetEXIF_XResolution, 0),
    PWK_DBL_GS("EXIF_YRESOLUTION", EXIF_YResolution, SetEXIF_YResolution, 0),
    PWK_INT("EXIF_RESOLUTIONUNIT", EXIF_ResolutionUnit, 0),
    PWK_ASTR("EXIF_SOFTWARE", EXIF_Software),
    PWK_ASTR("EXIF_DATETIME", EXIF_DateTime),
    PWK_ASTR("EXIF_COPYRIGHT", EXIF_Copyright),
    PWK_EXIF_DBL("EXIF_EXPOSURETIME", EXIF_ExposureTime, 0),
    PWK_EXIF_DBL("EXIF_FNUMBER", EXIF_FNumber, -1),
    PWK_EXIF_INT("EXIF_EXPOSUREPROGRAM", EXIF_ExposureProgram, -1),
    PWK_ASTR("EXIF_EXIFVERSION", EXIF_ExifVersion),
    PWK_ASTR("EXIF_DATETIMEORIGINAL", EXIF_DateTimeOriginal),
    PWK_ASTR("EXIF_DATETIMEDIGITIZED", EXIF_DateTimeDigitized),
    PWK_EXIF_DBL("EXIF_COMPRESSEDBITSPERPIXEL", EXIF_CompressedBitsPerPixel, 0),
    PWK_EXIF_DBL("EXIF_SHUTTERSPEEDVALUE", EXIF_ShutterSpeedValue, -1),
    PWK_EXIF_DBL("EXIF_APERTUREVALUE", EXIF_ApertureValue, -1),
    PWK_EXIF_DBL("EXIF_BRIGHTNESSVALUE", EXIF_BrightnessValue, -1000),
    PWK_EXIF_DBL("EXIF_EXPOSUREBIASVALUE", EXIF_ExposureBiasValue, -1000),
    PWK_EXIF_DBL("EXIF_MAXAPERTUREVALUE", EXIF_MaxApertureValue, -1000),
    PWK_EXIF_DBL("EXIF_SUBJECTDISTANCE", EXIF_SubjectDistance, -1),
    PWK_EXIF_INT("EXIF_METERINGMODE", EXIF_MeteringMode, -1),
    PWK_EXIF_INT("EXIF_LIGHTSOURCE", EXIF_LightSource, -1),
    PWK_EXIF_INT("EXIF_FLASH", EXIF_Flash, -1),
    PWK_EXIF_DBL("EXIF_FOCALLENGTH", EXIF_FocalLength, -1),
    PWK_ASTR("EXIF_SUBSECTIME", EXIF_SubsecTime),
    PWK_ASTR("EXIF_SUBSECTIMEORIGINAL", EXIF_SubsecTimeOriginal),
    PWK_ASTR("EXIF_SUBSECTIMEDIGITIZED", EXIF_SubsecTimeDigitized),
    PWK_ASTR("EXIF_FLASHPIXVERSION", EXIF_FlashPixVersion),
    PWK_EXIF_INT("EXIF_COLORSPACE", EXIF_ColorSpace, -1),
    PWK_EXIF_INT("EXIF_EXIFIMAGEWIDTH", EXIF_ExifImageWidth, 0),
    PWK_EXIF_INT("EXIF_EXIFIMAGEHEIGHT", EXIF_ExifImageHeight, 0),
    PWK_ASTR("EXIF_RELATEDSOUNDFILE", EXIF_RelatedSoundFile),
    PWK_EXIF_DBL("EXIF_FOCALPLANEXRESOLUTION", EXIF_FocalPlaneXResolution, -1),
    PWK_EXIF_DBL("EXIF_FOCALPLANEYRESOLUTION", EXIF_FocalPlaneYResolution, -1),
    PWK_EXIF_INT("EXIF_FOCALPLANERESOLUTIONUNIT", EXIF_FocalPlaneResolutionUnit, -1),
    PWK_EXIF_DBL("EXIF_EXPOSUREINDEX", EXIF_ExposureIndex, -1),
    PWK_EXIF_INT("EXIF_SENSINGMETHOD", EXIF_SensingMethod, -1),
    PWK_EXIF_INT("EXIF_FILESOURCE", EXIF_FileSource, -1),
    PWK_EXIF_INT("EXIF_SCENETYPE", EXIF_SceneType, -1),
    PWK_WSTR("EXIF_USERCOMMENT", EXIF_UserComment),
    PWK_ASTR("EXIF_USERCOMMENTCODE", EXIF_UserCommentCode),
    PWK_INT("EXIF_EXPOSUREMODE", EXIF_ExposureMode, -1),
    PWK_INT("EXIF_WHITEBALANCE", EXIF_WhiteBalance, -1),
    PWK_DBL("EXIF_DIGITALZOOMRATIO", EXIF_DigitalZoomRatio, -1),
    PWK_INT("EXIF_FOCALLENGTHIN35MMFILM", EXIF_FocalLengthIn35mmFilm, -1),
    PWK_INT("EXIF_SCENECAPTURETYPE", EXIF_SceneCaptureType, -1),
    PWK_INT("EXIF_GAINCONTROL", EXIF_GainControl, -1),
    PWK_INT("EXIF_CONTRAST", EXIF_Contrast, -1),
    PWK_INT("EXIF_SATURATION", EXIF_Saturation, -1),
    PWK_INT("EXIF_SHARPNESS", EXIF_Sharpness, -1),
    PWK_INT("EXIF_SUBJECTDISTANCERANGE", EXIF_SubjectDistanceRange, -1),
    PWK_ASTR("EXIF_IMAGEUNIQUEID", EXIF_ImageUniqueID),
    PWK_ASTR("EXIF_ARTIST", EXIF_Artist),
    {"EXIF_ISOSPEEDRATINGS0", [](P& p) { return I2S(p.GetEXIF_ISOSpeedRatings(0)); },
     [](P& p, const std::string& v) { p.SetEXIF_ISOSpeedRatings(0, StrToIntDef(v, 0)); }},
    {"EXIF_ISOSPEEDRATINGS1", [](P& p) { return I2S(p.GetEXIF_ISOSpeedRatings(1)); },
     [](P& p, const std::string& v) { p.SetEXIF_ISOSpeedRatings(1, StrToIntDef(v, 0)); }},
    PWK_INT("EXIF_XPRATING", EXIF_XPRating, -1),
    PWK_WSTR("EXIF_XPTITLE", EXIF_XPTitle),
    PWK_WSTR("EXIF_XPCOMMENT", EXIF_XPComment),
    PWK_WSTR("EXIF_XPAUTHOR", EXIF_XPAuthor),
    PWK_WSTR("EXIF_XPKEYWORDS", EXIF_XPKeywords),
    PWK_WSTR("EXIF_XPSUBJECT", EXIF_XPSubject),
    {"EXIF_WHITEPOINT0", [](P& p) { return F2S(p.GetEXIF_WhitePoint(0)); },
     [](P& p, const std::string& v) { p.SetEXIF_WhitePoint(0, TextToFloatDef(v, 0)); }},
    {"EXIF_WHITEPOINT1", [](P& p) { return F2S(p.GetEXIF_WhitePoint(1)); },
     [](P& p, const std::string& v) { p.SetEXIF_WhitePoint(1, TextToFloatDef(v, 0)); }},
    {"EXIF_YCBCRCOEFFICIENTS0", [](P& p) { return F2S(p.GetEXIF_YCbCrCoefficients(0)); },
     [](P& p, const std::string& v) { p.SetEXIF_YCbCrCoefficients(0, TextToFloatDef(v, 0)); }},
    {"EXIF_YCBCRCOEFFICIENTS1", [](P& p) { return F2S(p.GetEXIF_YCbCrCoefficients(1)); },
     [](P& p, const std::string& v) { p.SetEXIF_YCbCrCoefficients(1, TextToFloatDef(v, 0)); }},
    {"EXIF_YCBCRCOEFFICIENTS2", [](P& p) { return F2S(p.GetEXIF_YCbCrCoefficients(2)); },
     [](P& p, const std::string& v) { p.SetEXIF_YCbCrCoefficients(2, TextToFloatDef(v, 0)); }},
    PWK_INT("EXIF_YCBCRPOSITIONING", EXIF_YCbCrPositioning, 0),
    PWK_ASTR("EXIF_GPSVERSIONID", EXIF_GPSVersionID),
    PWK_DBL_GS("EXIF_GPSLATITUDE", EXIF_GPSLatitude, SetEXIF_GPSLatitude, 0),
    PWK_ASTR("EXIF_GPSLATITUDEREF", EXIF_GPSLatitudeRef),
    PWK_DBL("EXIF_GPSLATITUDEDEGREES", EXIF_GPSLatitudeDegrees, 0),
    PWK_DBL("EXIF_GPSLATITUDEMINUTES", EXIF_GPSLatitudeMinutes, 0),
    PWK_DBL("EXIF_GPSLATITUDESECONDS", EXIF_GPSLatitudeSeconds, 0),
    PWK_DBL_GS("EXIF_GPSLONGITUDE", EXIF_GPSLongitude, SetEXIF_GPSLongitude, 0),
    PWK_ASTR("EXIF_GPSLONGITUDEREF", EXIF_GPSLongitudeRef),
    PWK_DBL("EXIF_GPSLONGITUDEDEGREES", EXIF_GPSLongitudeDegrees, 0),
    PWK_DBL("EXIF_GPSLONGITUDEMINUTES", EXIF_GPSLongitudeMinutes, 0),
    PWK_DBL("EXIF_GPSLONGITUDESECONDS", EXIF_GPSLongitudeSeconds, 0),
    PWK_ASTR("EXIF_GPSALTITUDEREF", EXIF_GPSAltitudeRef),
    PWK_DBL("EXIF_GPSALTITUDE", EXIF_GPSAltitude, 0),
    PWK_DBL("EXIF_GPSTIMESTAMPHOUR", EXIF_GPSTimeStampHour, 0),
    PWK_DBL("EXIF_GPSTIMESTAMPMINUTE", EXIF_GPSTimeStampMinute, 0),
    PWK_DBL("EXIF_GPSTIMESTAMPSECOND", EXIF_GPSTimeStampSecond, 0),
    PWK_ASTR("EXIF_GPSSATELLITES", EXIF_GPSSatellites),
    PWK_ASTR("EXIF_GPSSTATUS", EXIF_GPSStatus),
    PWK_ASTR("EXIF_GPSMEASUREMODE", EXIF_GPSMeasureMode),
    PWK_DBL("EXIF_GPSDOP", EXIF_GPSDOP, 0),
    PWK_ASTR("EXIF_GPSSPEEDREF", EXIF_GPSSpeedRef),
    PWK_DBL("EXIF_GPSSPEED", EXIF_GPSSpeed, 0),
    PWK_ASTR("EXIF_GPSTRACKREF", EXIF_GPSTrackRef),
    PWK_DBL("EXIF_GPSTRACK", EXIF_GPSTrack, 0),
    PWK_ASTR("EXIF_GPSIMGDIRECTIONREF", EXIF_GPSImgDirectionRef),
    PWK_DBL("EXIF_GPSIMGDIRECTION", EXIF_GPSImgDirection, 0),
    PWK_ASTR("EXIF_GPSMAPDATUM", EXIF_GPSMapDatum),
    PWK_ASTR("EXIF_GPSDESTLATITUDEREF", EXIF_GPSDestLatitudeRef),
    PWK_DBL("EXIF_GPSDESTLATITUDEDEGREES", EXIF_GPSDestLatitudeDegrees, 0),
    PWK_DBL("EXIF_GPSDESTLATITUDEMINUTES", EXIF_GPSDestLatitudeMinutes, 0),
    PWK_DBL("EXIF_GPSDESTLATITUDESECONDS", EXIF_GPSDestLatitudeSeconds, 0),
    PWK_ASTR("EXIF_GPSDESTLONGITUDEREF", EXIF_GPSDestLongitudeRef),
    PWK_DBL("EXIF_GPSDESTLONGITUDEDEGREES", EXIF_GPSDestLongitudeDegrees, 0),
    PWK_DBL("EXIF_GPSDESTLONGITUDEMINUTES", EXIF_GPSDestLongitudeMinutes, 0),
    PWK_DBL("EXIF_GPSDESTLONGITUDESECONDS", EXIF_GPSDestLongitudeSeconds, 0),
    PWK_ASTR("EXIF_GPSDESTBEARINGREF", EXIF_GPSDestBearingRef),
    PWK_DBL("EXIF_GPSDESTBEARING", EXIF_GPSDestBearing, 0),
    PWK_ASTR("EXIF_GPSDESTDISTANCEREF", EXIF_GPSDestDistanceRef),
    PWK_DBL("EXIF_GPSDESTDISTANCE", EXIF_GPSDestDistance, 0),
    PWK_ASTR("EXIF_GPSDATESTAMP", EXIF_GPSDateStamp),
    PWK_BOOL("RAW_HALFSIZE", RAW_HalfSize),
    PWK_DBL("RAW_GAMMA", RAW_Gamma, 0),
    PWK_DBL("RAW_BRIGHT", RAW_Bright, 0),
    PWK_DBL("RAW_REDSCALE", RAW_RedScale, 0),
    PWK_DBL("RAW_BLUESCALE", RAW_BlueScale, 0),
    PWK_BOOL("RAW_QUICKINTERPOLATE", RAW_QuickInterpolate),
    PWK_BOOL("RAW_USEAUTOWB", RAW_UseAutoWB),
    PWK_BOOL("RAW_USECAMERAWB", RAW_UseCameraWB),
    PWK_BOOL("RAW_FOURCOLORRGB", RAW_FourColorRGB),
    PWK_ASTR("RAW_CAMERA", RAW_Camera),
    {"RAW_GETEXIFTHUMBNAIL", [](P& p) { return BoolToText(p.RAW_GetExifThumbnail); },
     [](P& p, const std::string& v) { p.SetGetThumbnail(TextToBool(v)); }},
    PWK_BOOL("RAW_AUTOADJUSTCOLORS", RAW_AutoAdjustColors),
    PWK_ASTR("RAW_EXTRAPARAMS", RAW_ExtraParams),
    PWK_INT_GS("IMAGEINDEX", ImageIndex, SetImageIndex, 0),
    PWK_INT_GS("IMAGECOUNT", ImageCount, SetImageCount, 0),
    PWK_BOOL_GS("GETTHUMBNAIL", GetThumbnail, SetGetThumbnail),
    PWK_BOOL("ISRESOURCE", IsResource),
    {"XMP_INFO", [](P& p) { return p.XMP_Info(); }, [](P& p, const std::string& v) { p.SetXMP_Info(v); }},
};

// A linear search that returns the first match. The result points into one of the constant tables,
// so it stays valid for the life of the process and must not be freed. The comparison is
// case-sensitive; pass a name that has been through NormalName.
const TNameEntry* FindEntry(const TNameEntry* table, size_t n, const std::string& name) {
  for (size_t i = 0; i < n; ++i)
    if (name == table[i].Name) return &table[i];
  // Null means "not in this table" and is an expected result: the callers go on to the next table
  // or treat the name as unknown.
  return nullptr;
}

// The name without control characters, ASCII letters upper-cased.
std::string NormalName(const std::string& Prop) {
  // Control characters go first, so a name cut from a text line with its line end attached can
  // still match.
  std::string s = RemoveControlChars(Prop);
  // Done by hand and not with toupper, so the result does not depend on the C locale; bytes of
  // multi-byte UTF-8 characters lie outside a..z and stay as they are.
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// The colour-map index of "COLORMAPITEM<n>", or -1 when the name is not of that form.
bool IsColorMapItem(const std::string& name, int32_t& index) {
  // The prefix has 12 characters, the number used in both lines below. If it is changed, the
  // length for compare and the start for substr have to follow.
  static const char kPrefix[] = "COLORMAPITEM";
  // A name shorter than the prefix also compares unequal, so substr(12) is never reached with a
  // start beyond the end. On false, index is left unset and must not be read.
  if (name.compare(0, 12, kPrefix) != 0) return false;
  // The rest of the name is the number: "COLORMAPITEM17" gives 17. The fallback is 0, so a suffix
  // that is no number addresses the first entry. The range is not checked here; that is left to
  // the callers, which know the size of the map.
  index = StrToIntDef(std::string_view(name).substr(12), 0);
  return true;
}

}  // namespace

// Looks the name up in three stages: kHead, the indexed colour-map form, then kTable. Unknown
// names return the text "INVALID PROPERTY" and raise no error, so a caller who must tell it from a
// real value has to compare with exactly that text.
std::string TIOParamsVals::GetProperty(const std::string& Prop) {
  const std::string name = NormalName(Prop);
  if (const TNameEntry* e = FindEntry(kHead, std::size(kHead), name)) return e->Get(*this);
  // Filled by IsColorMapItem, and only when that returns true.
  int32_t index;
  if (IsColorMapItem(name, index)) {
    // Only entries inside the map; anything else reads as an unknown name.
    if (index < 0 || index >= ColorMapCount()) return "INVALID PROPERTY";
    // The cast is sound because the test above has already excluded negative numbers and those
    // past the end.
    return RGBToText(fColorMap[size_t(index)]);
  }
  // Unlike SetProperty, reading does not look at Set, so read-only entries are found here like the
  // others.
  if (const TNameEntry* e = FindEntry(kTable, std::size(kTable), name)) return e->Get(*this);
  return "INVALID PROPERTY";
}

// Goes through the same three stages as GetProperty. Nothing is reported back: an unknown name, a
// read-only one and a colour index outside the map are all ignored, so a caller who needs
// certainty has to read the property again.
void TIOParamsVals::SetProperty(const std::string& Prop, const std::string& Value) {
  const std::string name = NormalName(Prop);
  // The value loses its control characters before any setter sees it, which applies to the long
  // texts such as XMP_INFO too. Code that must keep them has to set the member directly.
  const std::string value = RemoveControlChars(Value);
  const TNameEntry* e = FindEntry(kHead, std::size(kHead), name);
  int32_t index;
  // Testing !e first keeps the order of GetProperty: a kHead match wins and the colour-map form is
  // not tried.
  if (!e && IsColorMapItem(name, index)) {
    // Writes only to entries that exist; the map never grows through this path. With a map of 16
    // entries "COLORMAPITEM16" changes nothing.
    if (index >= 0 && index < ColorMapCount()) fColorMap[size_t(index)] = TextToRGB(value);
    // Returns even when the index was out of range, since a name with this prefix belongs to the
    // colour map and is not looked up in kTable.
    return;
  }
  if (!e) e = FindEntry(kTable, std::size(kTable), name);
  // e is null for an unknown name and e->Set is null for a read-only one; calling either without
  // this test would crash.
  if (e && e->Set) e->Set(*this, value);
}

// Lists the names in the order in which the lookups compare them, read-only ones included. A loop
// that copies all properties from one object to another therefore has some writes that take no
// effect.
std::vector<std::string> TIOParamsVals::PropertyNames() {
  std::vector<std::string> names;
  for (const TNameEntry& e : kHead) names.push_back(e.Name);
  // Stands for the whole indexed family and carries no number. A caller has to append 0 to
  // COLORMAPCOUNT - 1 to reach each entry; the bare name is handled through the fallback index 0.
  names.push_back("COLORMAPITEM");
  for (const TNameEntry& e : kTable) names.push_back(e.Name);
  return names;
}

// Builds the text in two parts: the format's full name with its extension in brackets, then a
// detail that depends on the type. The details start with a blank so that they can be appended
// directly.
std::string TIOParamsVals::GetFileTypeStr() {
  std::string s;
  // The lookup may return null for a type that is not registered. The first part is then left out,
  // but the switch still runs, so the result can be empty or consist of the detail alone.
  if (const TIEFileFormatInfo* info = FindFileFormatByType(FileType)) {
    // Copied, because the upper-casing below must not alter the registered format's own entry.
    std::string ext = info->SuitableExtension;
    for (char& c : ext)
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    s = info->FullName + " (" + ext + ")";
  }
  switch (FileType) {
    case ioTIFF: {
      // Display names, separate from kCompressionNames but indexed by the same value: 5 gives "
      // LZW" here and "LZW" there. A new compression needs an entry in both arrays and a higher
      // limit in both tests.
      static const char* const names[] = {" Uncompressed", " Huffman",  " Group 3 Fax",  " Group 3 Fax 2D",
                                          " Group 4 Fax",  " LZW",      " Jpeg v.5",     " Jpeg",
                                          " PackBits RLE", " ZIP",      " Deflate"};
      // An out-of-range value adds nothing, where TIFF_COMPRESSIONSTR would answer "UNKNOWN".
      if (uint32_t(TIFF_Compression) < 11) s += names[TIFF_Compression];
      break;
    }
    case ioGIF:
      if (GIF_Interlaced) s += " Interlaced";
      break;
    case ioPNG:
      if (PNG_Interlaced) s += " Interlaced";
      break;
    case ioJPEG: {
      // The first name is empty on purpose: colour space 0 is in range but adds no detail.
      static const char* const names[] = {"", " Gray level", " YCbCr", " CMYK", " YCbCrK"};
      // The unsigned comparison also rejects negative numbers. JPEG_COLORSPACE can be set to
      // anything from 0 to 255 by name, so the index has to be tested before use.
      if (uint32_t(JPEG_ColorSpace) < 5) s += names[JPEG_ColorSpace];
      break;
    }
    case ioPCX:
      // Only the uncompressed case is mentioned; any other value leaves the text without a detail.
      if (PCX_Compression == ioPCX_UNCOMPRESSED) s += " Uncompressed";
      break;
    case ioBMP: {
      static const char* const names[] = {" ver.1", " ver.3", " OS/2 v.1", " OS/2 v.2"};
      // The limit equals the number of names above, so versions from 4 up add nothing.
      if (uint32_t(BMP_Version) < 4) s += names[BMP_Version];
      break;
    }
    case ioTGA:
      // One of the two words is added in either case, unlike GIF and PNG, where only the
      // interlaced form is mentioned.
      s += TGA_Compressed ? " Compressed" : " Uncompressed";
      break;
    // Both types share the detail, because they use the same J2000_ColorSpace field.
    case ioJP2:
    case ioJ2K: {
      static const char* const names[] = {" Gray level", " RGB", " YCbCr"};
      if (uint32_t(J2000_ColorSpace) < 3) s += names[J2000_ColorSpace];
      break;
    }
    case 20:
      // RAW_Camera is held in Windows-1252, as its PWK_ASTR entry shows, and is converted so that
      // accented letters come out as valid UTF-8 in the result.
      s += " (" + Windows1252ToUTF8(RAW_Camera) + ")";
      break;
    // Types without a case are complete with the first part and get no detail.
    default:
      break;
  }
  return s;
}
