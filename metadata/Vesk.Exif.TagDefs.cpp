// The tables of tag names. The display names are German texts that serve as message ids
// for the translation; every description is empty.
#include "metadata/Vesk.Exif.TagDefs.h"

#include "framework/Gettext.h"

namespace {

// These texts go into the Exif table untranslated and reach TranslateText only when a friendly
// name is asked for. Each doubles as the key of its translation, so changing a letter or an umlaut
// here, say in "Höhe", calls for the same change in the catalogues, or the text is no longer found
// there. The numbers follow the order of first use in MakeExif, from tag 0x0100 up to 0xA40C.
constexpr const char* SExif0 = "Breite";
constexpr const char* SExif1 = "Höhe";
// Goes with Model (0x0110), not with Make (0x010F).
constexpr const char* SExif2 = "Kamera";
constexpr const char* SExif3 = "Orientierung";
// Shared by XResolution and YResolution, so both tags show the same friendly name.
constexpr const char* SExif4 = "Auflösung";
constexpr const char* SExif5 = "Künstler";
constexpr const char* SExif6 = "Copyright";
constexpr const char* SExif7 = "Belichtungszeit";
constexpr const char* SExif8 = "Blendenzahl";
constexpr const char* SExif9 = "Belichtungsprogramm";
constexpr const char* SExif10 = "Filmempfindlichkeit";
// Labels DateTimeOriginal (0x9003); DateTime (0x0132) and DateTimeDigitized (0x9004) do not use
// it.
constexpr const char* SExif11 = "Aufnahmedatum";
constexpr const char* SExif12 = "Blitz";
constexpr const char* SExif13 = "Brennweite";
// Belongs to UserComment (0x9286), not to ACDComment (0x000B) or Comments (0x9C9C).
constexpr const char* SExif14 = "Exif-Kommentar";
constexpr const char* SExif15 = "Abstand";

// Builds the list that ExifTagDefs keeps; a row holds tag, name, friendly name and description.
// The rows are not strictly sorted: 0x8830 stands before 0x83BB and 0x0000 comes last, so a binary
// search could miss entries, and the lookups scan instead. Each tag number occurs once. Keep it
// so, because the scan stops at the first match and a second row for the same tag would not be
// reached. Names do repeat: FlashEnergy stands at 0x920B and 0xA20B, CFAPattern at 0x828E and
// 0xA302, so a name does not identify a tag.
std::vector<TExifTagDef> MakeExif() {
  return {
      {0x0001, "InteroperabilityIndex", "", ""},
      {0x0002, "InteroperabilityVersion", "", ""},
      {0x000B, "ACDComment", "", ""},
      {0x00FE, "NewSubfileType", "", ""},
      {0x00FF, "SubfileType", "", ""},
      {0x0100, "ImageWidth", SExif0, ""},
      {0x0101, "ImageLength", SExif1, ""},
      {0x0102, "BitsPerSample", "", ""},
      {0x0103, "Compression", "", ""},
      {0x0106, "PhotometricInterpretation", "", ""},
      {0x010A, "FillOrder", "", ""},
      {0x010D, "DocumentName", "", ""},
      {0x010E, "ImageDescription", "", ""},
      {0x010F, "Make", "", ""},
      {0x0110, "Model", SExif2, ""},
      {0x0111, "StripOffsets", "", ""},
      {0x0112, "Orientation", SExif3, ""},
      {0x0115, "SamplesPerPixel", "", ""},
      {0x0116, "RowsPerStrip", "", ""},
      {0x0117, "StripByteCounts", "", ""},
      {0x0118, "MinSampleValue", "", ""},
      {0x0119, "MaxSampleValue", "", ""},
      {0x011A, "XResolution", SExif4, ""},
      {0x011B, "YResolution", SExif4, ""},
      {0x011C, "PlanarConfiguration", "", ""},
      {0x011D, "PageName", "", ""},
      {0x011E, "XPosition", "", ""},
      {0x011F, "YPosition", "", ""},
      {0x0120, "FreeOffsets", "", ""},
      {0x0121, "FreeByteCounts", "", ""},
      {0x0122, "GrayReponseUnit", "", ""},
      {0x0123, "GrayReponseCurve", "", ""},
      {0x0124, "T4Options", "", ""},
      {0x0125, "T6Options", "", ""},
      {0x0128, "ResolutionUnit", "", ""},
      {0x0129, "PageNumber", "", ""},
      {0x012D, "TransferFunction", "", ""},
      {0x0131, "Software", "", ""},
      {0x0132, "DateTime", "", ""},
      {0x013B, "Artist", SExif5, ""},
      {0x013C, "HostComputer", "", ""},
      {0x013D, "Predictor", "", ""},
      {0x013E, "WhitePoint", "", ""},
      {0x013F, "PrimaryChromaticities", "", ""},
      {0x0140, "ColorMap", "", ""},
      {0x0141, "HalfToneHints", "", ""},
      {0x0142, "TileWidth", "", ""},
      {0x0143, "TileLength", "", ""},
      {0x0144, "TileOffsets", "", ""},
      {0x0145, "TileByteCounts", "", ""},
      {0x014A, "SubIFDs", "", ""},
      {0x014C, "InkSet", "", ""},
      {0x014D, "InkNames", "", ""},
      {0x014E, "NumberOfInks", "", ""},
      {0x0150, "DotRange", "", ""},
      {0x0151, "TargetPrinter", "", ""},
      {0x0152, "ExtraSample", "", ""},
      {0x0153, "SampleFormat", "", ""},
      {0x0154, "SMinSampleValue", "", ""},
      {0x0155, "SMaxSampleValue", "", ""},
      {0x0156, "TransferRange", "", ""},
      {0x0157, "ClipPath", "", ""},
      {0x0158, "XClipPathUnits", "", ""},
      {0x0159, "YClipPathUnits", "", ""},
      {0x015A, "Indexed", "", ""},
      {0x015B, "JPEGTables", "", ""},
      {0x015F, "OPIProxy", "", ""},
      {0x0200, "JPEGProc", "", ""},
      {0x0201, "JPEGInterchangeFormat", "", ""},
      {0x0202, "JPEGInterchangeFormatLength", "", ""},
      {0x0203, "JPEGRestartInterval", "", ""},
      {0x0205, "JPEGLosslessPredictors", "", ""},
      {0x0206, "JPEGPointTransforms", "", ""},
      {0x0207, "JPEGQTables", "", ""},
      {0x0208, "JPEGDCTables", "", ""},
      {0x0209, "JPEGACTables", "", ""},
      {0x0211, "YCbCrCoefficients", "", ""},
      {0x0212, "YCbCrSubSampling", "", ""},
      {0x0213, "YCbCrPositioning", "", ""},
      {0x0214, "ReferenceBlackWhite", "", ""},
      {0x02BC, "ExtensibleMetadataPlatform", "", ""},
      {0x0301, "Gamma", "", ""},
      {0x0302, "ICCProfileDescriptor", "", ""},
      {0x0303, "SRGBRenderingIntent", "", ""},
      {0x0304, "ImageTitle", "", ""},
      {0x1000, "RelatedImageFileFormat", "", ""},
      {0x1001, "RelatedImageWidth", "", ""},
      {0x1002, "RelatedImageHeight", "", ""},
      {0x4746, "Rating", "", ""},
      {0x4749, "RatingPercent", "", ""},
      {0x5001, "ResolutionXUnit", "", ""},
      {0x5002, "ResolutionYUnit", "", ""},
      {0x5003, "ResolutionXLengthUnit", "", ""},
      {0x5004, "ResolutionYLengthUnit", "", ""},
      {0x5005, "PrintFlags", "", ""},
      {0x5006, "PrintFlagsVersion", "", ""},
      {0x5007, "PrintFlagsCrop", "", ""},
      {0x5008, "PrintFlagsBleedWidth", "", ""},
      {0x5009, "PrintFlagsBleedWidthScale", "", ""},
      {0x500A, "HalftoneLPI", "", ""},
      {0x500B, "HalftoneLPIUnit", "", ""},
      {0x500C, "HalftoneDegree", "", ""},
      {0x500D, "HalftoneShape", "", ""},
      {0x500E, "HalftoneMisc", "", ""},
      {0x500F, "HalftoneScreen", "", ""},
      {0x5010, "JPEGQuality", "", ""},
      {0x5011, "GridSize", "", ""},
      {0x5012, "ThumbnailFormat", "", ""},
      {0x5013, "ThumbnailWidth", "", ""},
      {0x5014, "ThumbnailHeight", "", ""},
      {0x5015, "ThumbnailColorDepth", "", ""},
      {0x5016, "ThumbnailPlanes", "", ""},
      {0x5017, "ThumbnailRawBytes", "", ""},
      {0x5018, "ThumbnailSize", "", ""},
      {0x5019, "ThumbnailCompressedSize", "", ""},
      {0x501A, "ColorTransferFunction", "", ""},
      {0x501B, "ThumbnailData", "", ""},
      {0x5020, "ThumbnailImageWidth", "", ""},
      {0x5021, "ThumbnailImageHeight", "", ""},
      {0x5022, "ThumbnailBitsPerSample", "", ""},
      {0x5023, "ThumbnailCompression", "", ""},
      {0x5024, "ThumbnailPhotometricInterp", "", ""},
      {0x5025, "ThumbnailImageDescription", "", ""},
      {0x5026, "ThumbnailEquipMake", "", ""},
      {0x5027, "ThumbnailEquipModel", "", ""},
      {0x5028, "ThumbnailStripOffsets", "", ""},
      {0x5029, "ThumbnailOrientation", "", ""},
      {0x502A, "ThumbnailSamplesPerPixel", "", ""},
      {0x502B, "ThumbnailRowsPerStrip", "", ""},
      {0x502C, "ThumbnailStripBytesCount", "", ""},
      {0x502D, "ThumbnailResolutionX", "", ""},
      {0x502E, "ThumbnailResolutionY", "", ""},
      {0x502F, "ThumbnailPlanarConfig", "", ""},
      {0x5030, "ThumbnailResolutionUnit", "", ""},
      {0x5031, "ThumbnailTransferFunction", "", ""},
      {0x5032, "ThumbnailSoftwareUsed", "", ""},
      {0x5033, "ThumbnailDateTime", "", ""},
      {0x5034, "ThumbnailArtist", "", ""},
      {0x5035, "ThumbnailWhitePoint", "", ""},
      {0x5036, "ThumbnailPrimaryChromaticities", "", ""},
      {0x5037, "ThumbnailYCbCrCoefficients", "", ""},
      {0x5038, "ThumbnailYCbCrSubsampling", "", ""},
      {0x5039, "ThumbnailYCbCrPositioning", "", ""},
      {0x503A, "ThumbnailRefBlackWhite", "", ""},
      {0x503B, "ThumbnailCopyRight", "", ""},
      {0x5090, "LuminanceTable", "", ""},
      {0x5091, "ChrominanceTable", "", ""},
      {0x5100, "FrameDelay", "", ""},
      {0x5101, "LoopCount", "", ""},
      {0x5110, "PixelUnit", "", ""},
      {0x5111, "PixelPerUnitX", "", ""},
      {0x5112, "PixelPerUnitY", "", ""},
      {0x5113, "PaletteHistogram", "", ""},
      {0x800D, "ImageID", "", ""},
      {0x80E3, "Matteing", "", ""},
      {0x80E4, "DataType", "", ""},
      {0x80E5, "ImageDepth", "", ""},
      {0x80E6, "TileDepth", "", ""},
      {0x828D, "CFARepeatPatternDim", "", ""},
      {0x828E, "CFAPattern", "", ""},
      {0x828F, "BatteryLevel", "", ""},
      {0x8298, "Copyright", SExif6, ""},
      {0x829A, "ExposureTime", SExif7, ""},
      {0x829D, "FNumber", SExif8, ""},
      {0x8830, "SensitvityType", "", ""},
      {0x83BB, "IPTC/NAA", "", ""},
      {0x84E3, "IT8RasterPadding", "", ""},
      {0x84E5, "IT8ColorTable", "", ""},
      {0x8649, "ImageResourceInformation", "", ""},
      {0x8769, "ExifOffset", "", ""},
      {0x8773, "InterColorProfile", "", ""},
      {0x8822, "ExposureProgram", SExif9, ""},
      {0x8824, "SpectralSensitivity", "", ""},
      {0x8825, "GPSInfo", "", ""},
      {0x8827, "ISOSpeedRatings", SExif10, ""},
      {0x8828, "OECF", "", ""},
      {0x8829, "Interlace", "", ""},
      {0x882A, "TimeZoneOffset", "", ""},
      {0x882B, "SelfTimerMode", "", ""},
      {0x9000, "ExifVersion", "", ""},
      {0x9003, "DateTimeOriginal", SExif11, ""},
      {0x9004, "DateTimeDigitized", "", ""},
      {0x9101, "ComponentsConfiguration", "", ""},
      {0x9102, "CompressedBitsPerPixel", "", ""},
      {0x9201, "ShutterSpeedValue", "", ""},
      {0x9202, "ApertureValue", "", ""},
      {0x9203, "BrightnessValue", "", ""},
      {0x9204, "ExposureBiasValue", "", ""},
      {0x9205, "MaxApertureValue", "", ""},
      {0x9206, "SubjectDistance", "", ""},
      {0x9207, "MeteringMode", "", ""},
      {0x9208, "LightSource", "", ""},
      {0x9209, "Flash", SExif12, ""},
      {0x920A, "FocalLength", SExif13, ""},
      {0x920B, "FlashEnergy", "", ""},
      {0x920C, "SpatialFrequencyResponse", "", ""},
      {0x920D, "Noise", "", ""},
      {0x920E, "FocalPlaneXResolution", "", ""},
      {0x920F, "FocalPlaneYResolution", "", ""},
      {0x9210, "FocalPlaneResolutionUnit", "", ""},
      {0x9211, "ImageNumber", "", ""},
      {0x9212, "SecurityClassification", "", ""},
      {0x9213, "ImageHistory", "", ""},
      {0x9214, "SubjectLocation", "", ""},
      {0x9215, "ExposureIndex", "", ""},
      {0x9216, "TIFF/EPStandardID", "", ""},
      {0x9217, "SensingMethod", "", ""},
      {0x923F, "StoNits", "", ""},
      {0x927C, "MakerNote", "", ""},
      {0x9286, "UserComment", SExif14, ""},
      {0x9290, "SubSecTime", "", ""},
      {0x9291, "SubSecTimeOriginal", "", ""},
      {0x9292, "SubSecTimeDigitized", "", ""},
      {0x953C, "ImageSourceData", "", ""},
      {0x9C9B, "Title", "", ""},
      {0x9C9C, "Comments", "", ""},
      {0x9C9D, "Author", "", ""},
      {0x9C9E, "Keywords", "", ""},
      {0x9C9F, "Subject", "", ""},
      {0xA000, "FlashPixVersion", "", ""},
      {0xA001, "ColorSpace", "", ""},
      {0xA002, "ExifImageWidth", "", ""},
      {0xA003, "ExifImageLength", "", ""},
      {0xA004, "RelatedSoundFile", "", ""},
      {0xA005, "InteroperabilityOffset", "", ""},
      {0xA20B, "FlashEnergy", "", ""},
      {0xA20C, "SpatialFrequencyResponse", "", ""},
      {0xA20E, "FocalPlaneXResolution", "", ""},
      {0xA20F, "FocalPlaneYResolution", "", ""},
      {0xA210, "FocalPlaneResolutionUnit", "", ""},
      {0xA211, "ImageNumber", "", ""},
      {0xA212, "SecurityClassification", "", ""},
      {0xA213, "ImageHistory", "", ""},
      {0xA214, "SubjectLocation", "", ""},
      {0xA215, "ExposureIndex", "", ""},
      {0xA216, "TIFF/EPStandardID", "", ""},
      {0xA217, "SensingMethod", "", ""},
      {0xA300, "FileSource", "", ""},
      {0xA301, "SceneType", "", ""},
      {0xA302, "CFAPattern", "", ""},
      {0xA401, "CustomRendered", "", ""},
      {0xA402, "ExposureMode", "", ""},
      {0xA403, "WhiteBalance", "", ""},
      {0xA404, "DigitalZoomRatio", "", ""},
      {0xA405, "FocalLengthin35mmFilm", "", ""},
      {0xA406, "SceneCaptureType", "", ""},
      {0xA407, "GainControl", "", ""},
      {0xA408, "Contrast", "", ""},
      {0xA409, "Saturation", "", ""},
      {0xA40A, "Sharpness", "", ""},
      {0xA40B, "DeviceSettingDescription", "", ""},
      {0xA40C, "SubjectDistanceRange", SExif15, ""},
      {0xA420, "ImageUniqueID", "", ""},
      {0xC4A5, "PrintImageMatching", "", ""},
      {0x0000, "Unknown", "", ""},
  };
}

// Kept apart from the Exif list because the GPS directory numbers its tags anew: 0x0001 is
// GPSLatitudeRef here and InteroperabilityIndex there, 0x000B is GPSDOP here and ACDComment there.
// A caller has to know which directory a tag came from before choosing a lookup. The rows run
// without a gap from 0x0000 to 0x001E, but the lookups compare the tag and do not use it as an
// index.
std::vector<TExifTagDef> MakeGPS() {
  return {
      {0x0000, "GPSVersionID", "", ""},
      {0x0001, "GPSLatitudeRef", "", ""},
      {0x0002, "GPSLatitude", "", ""},
      {0x0003, "GPSLongitudeRef", "", ""},
      {0x0004, "GPSLongitude", "", ""},
      {0x0005, "GPSAltitudeRef", "", ""},
      {0x0006, "GPSAltitude", "", ""},
      {0x0007, "GPSTimeStamp", "", ""},
      {0x0008, "GPSSatellites", "", ""},
      {0x0009, "GPSStatus", "", ""},
      {0x000A, "GPSMeasureMode", "", ""},
      {0x000B, "GPSDOP", "", ""},
      {0x000C, "GPSSpeedRef", "", ""},
      {0x000D, "GPSSpeed", "", ""},
      {0x000E, "GPSTrackRef", "", ""},
      {0x000F, "GPSTrack", "", ""},
      {0x0010, "GPSImageDirectionRef", "", ""},
      {0x0011, "GPSImageDirection", "", ""},
      {0x0012, "GPSMapDatum", "", ""},
      {0x0013, "GPSDestLatitudeRef", "", ""},
      {0x0014, "GPSDestLatitude", "", ""},
      {0x0015, "GPSDestLongitudeRef", "", ""},
      {0x0016, "GPSDestLongitude", "", ""},
      {0x0017, "GPSDestBearingkRef", "", ""},
      {0x0018, "GPSDestBearing", "", ""},
      {0x0019, "GPSDestDistanceRef", "", ""},
      {0x001A, "GPSDestDistance", "", ""},
      {0x001B, "GPSProcessingMode", "", ""},
      {0x001C, "GPSAreaInformation", "", ""},
      {0x001D, "GPSDateStamp", "", ""},
      {0x001E, "GPSDifferential", "", ""},
  };
}

std::vector<TIPTCTagDef> MakeIPTC() {
  return {
      {1, 0, "ModelVersion", "", ""},
      {1, 5, "Destination", "", ""},
      {1, 20, "FileFormat", "", ""},
      {1, 22, "FileFormatVersion", "", ""},
      {1, 30, "ServiceIdentifier", "", ""},
      {1, 40, "EnvelopeNumber", "", ""},
      {1, 50, "ProductID", "", ""},
      {1, 60, "EnvelopePriority", "", ""},
      {1, 70, "DateSent", "", ""},
      {1, 80, "TimeSent", "", ""},
      {1, 90, "CodedCharset", "", ""},
      {1, 100, "UNO", "", ""},
      {1, 120, "ARMIdentifier", "", ""},
      {1, 122, "ARMVersion", "", ""},
      {2, 0, "SKIP", "", ""},
      {2, 3, "ObjectType", "", ""},
      {2, 4, "ObjectAttr", "", ""},
      {2, 5, "ObjectName", "", ""},
      {2, 7, "EditStatus", "", ""},
      {2, 8, "EditorialUpdate", "", ""},
      {2, 10, "Urgency", "", ""},
      {2, 12, "SubRef", "", ""},
      {2, 15, "Category", "", ""},
      {2, 20, "SuppCategory", "", ""},
      {2, 22, "FixtureID", "", ""},
      {2, 25, "Keywords", "", ""},
      {2, 26, "ContentLocCode", "", ""},
      {2, 27, "ContentLocName", "", ""},
      {2, 30, "ReleaseDate", "", ""},
      {2, 35, "ReleaseTime", "", ""},
      {2, 37, "ExpireDate", "", ""},
      {2, 38, "ExpireTime", "", ""},
      {2, 40, "SpecialInstru", "", ""},
      {2, 42, "ActionAdvised", "", ""},
      {2, 45, "RefService", "", ""},
      {2, 47, "RefDate", "", ""},
      {2, 50, "RefNumber", "", ""},
      {2, 55, "DateCreated", "", ""},
      {2, 60, "TimeCreated", "", ""},
      {2, 62, "DigitizeDate", "", ""},
      {2, 63, "DigitizeTime", "", ""},
      {2, 65, "OriginatingProgram", "", ""},
      {2, 70, "ProgramVersion", "", ""},
      {2, 75, "ObjectCycle", "", ""},
      {2, 80, "Byline", "", ""},
      {2, 85, "BylineTitle", "", ""},
      {2, 90, "City", "", ""},
      {2, 92, "SubLocation", "", ""},
      {2, 95, "State", "", ""},
      {2, 100, "LocationCode", "", ""},
      {2, 101, "LocationName", "", ""},
      {2, 103, "TransmissionRef", "", ""},
      {2, 105, "ImageHeadline", "", ""},
      {2, 110, "ImageCredit", "", ""},
      {2, 115, "Source", "", ""},
      {2, 116, "Copyright", "", ""},
      {2, 118, "Contact", "", ""},
      {2, 120, "ImageCaption", "", ""},
      {2, 122, "ImageCaptionWriter", "", ""},
      {2, 125, "RasterizedCaption", "", ""},
      {2, 130, "ImageType", "", ""},
      {2, 131, "Orientation", "", ""},
      {2, 135, "LangID", "", ""},
      {2, 150, "AudioType", "", ""},
      {2, 151, "AudioSamplingRate", "", ""},
      {2, 152, "AudioSamplingResolution", "", ""},
      {2, 153, "AudioDuration", "", ""},
      {2, 154, "AudioAutocue", "", ""},
      {2, 200, "ObjectDataPreviewFileFormat", "", ""},
      {2, 201, "ObjectDataPreviewFileFormatVersion", "", ""},
      {2, 202, "ObjectDataPreviewData", "", ""},
      {7, 10, "SizeMode", "", ""},
      {7, 20, "MaxSubFileSize", "", ""},
      {7, 90, "ObjectDataSizeAnnounced", "", ""},
      {7, 95, "MaxObjectDataSize", "", ""},
      {8, 10, "SubFile", "", ""},
      {9, 10, "ConfirmedObjectDataSize", "", ""},
  };
}
// Scans from the front and returns the address of the first row for which pred holds, or nullptr
// when there is none. The pointer aims into the vector itself, so it lasts only while that vector
// lives and keeps its elements in place; a temporary table would leave it dangling. The callers
// below pass the static tables, which meet this condition.
template <class D, class Pred>
const D* FindIn(const std::vector<D>& table, Pred pred) {
  // Bound by reference, since the address of a loop copy would be dead after the return.
  for (const D& d : table)
    if (pred(d)) return &d;
  return nullptr;
}

// Serves both the Exif and the GPS list, whose rows share one type; the table passed in decides
// what a number means. For 0x0002 the Exif list yields InteroperabilityVersion and the GPS list
// GPSLatitude.
const TExifTagDef* FindExif(const std::vector<TExifTagDef>& table, TTiffTagID Tag) {
  return FindIn(table, [&](const TExifTagDef& d) { return d.Tag == Tag; });
}

// Record and dataset must both match: (2, 25) finds Keywords, (1, 25) finds nothing and gives
// nullptr. Record is compared without narrowing, so 258 is not mistaken for record 2.
const TIPTCTagDef* FindIPTC(int32_t Record, TTiffTagID Dataset) {
  return FindIn(IPTCTagDefs(), [&](const TIPTCTagDef& d) { return d.Section == Record && d.Tag == Dataset; });
}

// Hands an empty text back without a lookup. In gettext catalogues the empty message id belongs to
// the header entry, so looking it up could bring header lines instead of nothing. Callers can
// therefore pass an empty description or default straight through.
std::string Translated(const std::string& Text) { return Text.empty() ? std::string() : TranslateText(Text); }

}  // namespace

// Builds the table on the first call and hands out the same object afterwards. A function-local
// static is initialised once even when several threads arrive together, and it is ready for code
// that runs during the start-up of other source files, which a vector at namespace level would not
// guarantee. The vector is const and lives until the program ends, so row pointers stay valid
// between calls. Its texts remain message ids, so the table does not fix the language in use when
// it was built.
const std::vector<TExifTagDef>& ExifTagDefs() {
  static const std::vector<TExifTagDef> table = MakeExif();
  return table;
}

// Has its own static, so a program that asks only for Exif names does not build this list.
const std::vector<TExifTagDef>& GPSTagDefs() {
  static const std::vector<TExifTagDef> table = MakeGPS();
  return table;
}

// FindIPTC, further up, calls this ahead of its definition and so depends on an earlier
// declaration.
const std::vector<TIPTCTagDef>& IPTCTagDefs() {
  static const std::vector<TIPTCTagDef> table = MakeIPTC();
  return table;
}

// Copies the row into Def, so the caller may change it without touching the shared table. The
// texts arrive untranslated; for 0x0112 the result is true, with the name Orientation and the
// friendly id "Orientierung". Use ExifTagFriendlyName for a text to display.
bool FindExifTagDef(TTiffTagID Tag, TExifTagDef& Def) {
  const TExifTagDef* d = FindExif(ExifTagDefs(), Tag);
  // Def is overwritten on a miss too, so a variable reused in a loop cannot carry over the texts
  // of the previous tag.
  Def = d ? *d : TExifTagDef();
  return d != nullptr;
}

// Expects a number from the GPS directory: 0x0112 is found by FindExifTagDef but gives false here,
// with Def reset to a default entry.
bool FindGPSTagDef(TTiffTagID Tag, TExifTagDef& Def) {
  const TExifTagDef* d = FindExif(GPSTagDefs(), Tag);
  Def = d ? *d : TExifTagDef();
  return d != nullptr;
}

// Returns the fixed technical name, which is not translated. An unlisted tag such as 0x0003 gives
// an empty string, while 0x0000 has a row of its own and gives "Unknown"; test for the empty
// string to detect a missing entry.
std::string ExifTagName(TTiffTagID Tag) {
  const TExifTagDef* d = FindExif(ExifTagDefs(), Tag);
  return d ? d->Name : std::string();
}

// Here 0x0000 is an ordinary tag and gives GPSVersionID, not "Unknown" as in ExifTagName. Numbers
// above 0x001E have no row and give an empty string.
std::string GPSTagName(TTiffTagID Tag) {
  const TExifTagDef* d = FindExif(GPSTagDefs(), Tag);
  return d ? d->Name : std::string();
}

// Looks up the display text and translates it at the moment of the call. Default goes through the
// translation as well, so a caller should pass a message id or a text that may stay as it is. For
// 0x0100 the id "Breite" is translated and Default is ignored; for an unlisted tag Default is
// used, and an empty Default comes back empty.
std::string ExifTagFriendlyName(TTiffTagID Tag, const std::string& Default) {
  const TExifTagDef* d = FindExif(ExifTagDefs(), Tag);
  // One fallback covers two cases: a tag without a row, where d is null and has to be tested
  // first, and a row whose friendly text is empty.
  return Translated(d && !d->Friendly.empty() ? d->Friendly : Default);
}

// An unlisted tag and a row with an empty description both give an empty string; FindExifTagDef
// tells the two apart by its result.
std::string ExifTagDescription(TTiffTagID Tag) {
  const TExifTagDef* d = FindExif(ExifTagDefs(), Tag);
  return d ? Translated(d->Description) : std::string();
}

// Reads the GPS list, so an Exif tag passed here yields either nothing or the text of an unrelated
// GPS tag with the same number.
std::string GPSTagDescription(TTiffTagID Tag) {
  const TExifTagDef* d = FindExif(GPSTagDefs(), Tag);
  return d ? Translated(d->Description) : std::string();
}

// Takes the Section and TagID that TryReadIPTCHeader delivers, in that order. Swapping them can
// still hit a row: (2, 7) is EditStatus, whereas (7, 2) has none and gives an empty string.
std::string IPTCTagName(int32_t Record, TTiffTagID Dataset) {
  const TIPTCTagDef* d = FindIPTC(Record, Dataset);
  return d ? d->Name : std::string();
}

// Follows the same rule as ExifTagFriendlyName: the row's friendly text if it has one, otherwise
// Default, translated in either case. Passing IPTCTagName as Default shows the technical name
// where no display text exists.
std::string IPTCTagFriendlyName(int32_t Record, TTiffTagID Dataset, const std::string& Default) {
  const TIPTCTagDef* d = FindIPTC(Record, Dataset);
  return Translated(d && !d->Friendly.empty() ? d->Friendly : Default);
}

// The description is translated on each call, and a pair without a row gives an empty string with
// no lookup in the catalogue.
std::string IPTCTagDescription(int32_t Record, TTiffTagID Dataset) {
  const TIPTCTagDef* d = FindIPTC(Record, Dataset);
  return d ? Translated(d->Description) : std::string();
}

// Turns a distance range value into display text, translated on each call like the friendly names.
// The German words are message ids, so they must match the catalogue letter for letter. The
// parameter is signed: a 16-bit 0xFFFF taken as int16_t arrives as -1 and shares the text of 0.
std::string SubjectDistanceRangeText(int16_t Value) {
  switch (Value) {
    case -1:
    case 0: return TranslateText("Unbekannt");
    case 1: return TranslateText("Makroaufnahme");
    case 2: return TranslateText("Nahaufnahme");
    case 3: return TranslateText("Fernaufnahme");
    // A value outside -1 to 3, such as 4, gives an empty string and not "Unbekannt", so the caller
    // can tell an undefined value from one recorded as unknown.
    default: return {};
  }
}
