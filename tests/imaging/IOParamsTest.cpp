// The image I/O parameter object: defaults, linked setters, derived properties, copying,
// and its EXIF, GPS, IPTC and XMP access.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/io/imagingio.h"

namespace io_params_test {

namespace {

// The length is narrowed to 16 bits, so data must stay below 65536 bytes. Taking pointer and size
// from the string lets payloads with embedded NULs through whole, which the EXIF and XMP headers
// below need.
void AddMarker(TIEMarkerList& l, uint8_t type, const std::string& data) {
  l.AddMarker(type, data.data(), uint16_t(data.size()));
}

}  // namespace

// A parameter object built on its own has no owning ImagingIO, so each value checked here comes
// from the object's own defaults. The second half changes a few fields and restores the defaults
// to show which ones survive.
TEST(IOParams, DefaultsWithoutOwner) {
  TIOParamsVals p;
  EXPECT_EQ(p.ImagingIO(), nullptr);
  EXPECT_EQ(p.Width, 0);
  EXPECT_EQ(p.Height, 0);
  EXPECT_EQ(p.DpiX(), 0);
  EXPECT_EQ(p.DpiY(), 0);
  EXPECT_EQ(p.BitsPerSample, 8);
  EXPECT_EQ(p.SamplesPerPixel, 3);
  EXPECT_EQ(p.JPEG_Quality, 80);
  EXPECT_EQ(p.PNG_Compression, 5);
  EXPECT_EQ(p.TIFF_Orientation(), 1);
  EXPECT_EQ(p.EXIF_Orientation(), 0);
  EXPECT_EQ(p.TIFF_SubIndex, -1);
  EXPECT_EQ(p.GIF_Version, "GIF89a");
  EXPECT_EQ(p.PS_Title, "No Title");
  EXPECT_EQ(p.PS_PaperSize(), iepA4);
  EXPECT_EQ(p.ICO_Sizes[0].cx, 64);
  EXPECT_EQ(p.ICO_Sizes[1].cx, 0);
  EXPECT_EQ(p.ICO_BitCount[0], 8);
  EXPECT_EQ(p.ICO_Background, MakeRGB(255, 255, 255));
  EXPECT_TRUE(p.PSD_ReplaceLayers);
  EXPECT_DOUBLE_EQ(p.RAW_Gamma, 0.6);
  // Day numbers count from 30 December 1899, so 40000 falls in July 2009. The default is taken
  // from the clock, which is why the test gives a lower bound instead of a fixed value.
  EXPECT_GT(p.TGA_Date, 40000);  // today, a date of this century
  // A whole number means the default carries the day without a time of day.
  EXPECT_EQ(p.TGA_Date, std::trunc(p.TGA_Date));
  EXPECT_EQ(p.EXIF_FNumber(), -1);
  EXPECT_TRUE(p.EXIF_Tags().empty());
  // SetDefaultParams keeps the warnings and, without an owner, size and resolution.
  p.JPEG_WarningTot = 3;
  p.Width = 10;
  p.SetDpiX(72);
  p.JPEG_Quality = 20;
  p.SetDefaultParams();
  EXPECT_EQ(p.JPEG_WarningTot, 3);
  EXPECT_EQ(p.Width, 10);
  EXPECT_EQ(p.DpiX(), 72);
  EXPECT_EQ(p.JPEG_Quality, 80);
  // SetDpiX(72) had also set the EXIF resolution. Restoring the defaults clears the EXIF value but
  // leaves DpiX at 72, so the two can differ after this call.
  EXPECT_EQ(p.EXIF_XResolution(), 0);
}

// Several properties are views of one setting: writing one through its setter must show in the
// others of its group. Plain fields have no such link, and the test pins down where the link
// stops.
TEST(IOParams, LinkedGroups) {
  TIOParamsVals p;
  p.SetGIF_ImageIndex(3);
  for (int32_t v : {p.ImageIndex(), p.TIFF_ImageIndex(), p.GIF_ImageIndex(), p.DCX_ImageIndex(), p.ICO_ImageIndex(),
                    p.CUR_ImageIndex()})
    EXPECT_EQ(v, 3);
  // The frame count of an AVI and the image counts of the other formats move together, so a setter
  // named after one format changes what the others report.
  p.SetAVI_FrameCount(9);
  for (int32_t v : {p.ImageCount(), p.TIFF_ImageCount(), p.GIF_ImageCount(), p.AVI_FrameCount()}) EXPECT_EQ(v, 9);
  p.SetEnableAdjustOrientation(true);
  EXPECT_TRUE(p.TIFF_EnableAdjustOrientation);
  EXPECT_TRUE(p.JPEG_EnableAdjustOrientation);
  // This is a plain field, so assigning it bypasses the linked setter. The general flag stays true
  // although the TIFF one is now false.
  p.TIFF_EnableAdjustOrientation = false;
  EXPECT_TRUE(p.EnableAdjustOrientation());
  p.SetGetThumbnail(true);
  EXPECT_TRUE(p.JPEG_GetExifThumbnail());
  EXPECT_TRUE(p.RAW_GetExifThumbnail);
  // The link is one-sided here: the JPEG setter also turns GetThumbnail off, while the RAW field
  // keeps the true it got from SetGetThumbnail.
  p.SetJPEG_GetExifThumbnail(false);
  EXPECT_FALSE(p.GetThumbnail());
  EXPECT_TRUE(p.RAW_GetExifThumbnail);
  p.SetTIFF_Orientation(6);
  EXPECT_EQ(p.EXIF_Orientation(), 6);
  p.SetEXIF_Orientation(3);
  EXPECT_EQ(p.TIFF_Orientation(), 3);
  // Resolution and its EXIF form.
  p.SetEXIF_XResolution(299.7);
  // The integer resolution drops the fraction, 299.7 giving 299 and not 300, while the EXIF form
  // keeps the exact value. Going the other way, SetDpiX overwrites the fraction with 300.0.
  EXPECT_EQ(p.DpiX(), 299);
  EXPECT_DOUBLE_EQ(p.EXIF_XResolution(), 299.7);
  p.SetDpiX(300);
  EXPECT_DOUBLE_EQ(p.EXIF_XResolution(), 300.0);
  p.SetDpi(150);
  EXPECT_EQ(p.DpiY(), 150);
  EXPECT_DOUBLE_EQ(p.EXIF_YResolution(), 150.0);
  EXPECT_EQ(p.Dpi(), 150);
}

// Both halves test derived properties: the delay is worked out from the field belonging to the
// current file type, and the paper size is looked up from width and height.
TEST(IOParams, DelayTimeAndPaperSizes) {
  TIOParamsVals p;
  p.FileType = 2;
  p.GIF_DelayTime = 7;
  // With file type 2 the GIF delay is multiplied by ten: 7 gives 70.
  EXPECT_EQ(p.ImageDelayTime(), 70);
  p.FileType = 15;
  p.AVI_FrameDelayTime = 40.5;
  // The fractional AVI delay is rounded with halves going to the even neighbour: 40.5 gives 40 and
  // 41.5 gives 42. Plain rounding up of halves would give 41 for the first.
  EXPECT_EQ(p.ImageDelayTime(), 40);
  p.AVI_FrameDelayTime = 41.5;
  EXPECT_EQ(p.ImageDelayTime(), 42);
  p.FileType = 8;
  // A file type with no delay field of its own reports 0, even though both delay fields still hold
  // values.
  EXPECT_EQ(p.ImageDelayTime(), 0);

  p.PS_PaperWidth = 612;
  p.PS_PaperHeight = 792;
  // The lookup needs width and height to match a known format. 612 by 792 is Letter in points of
  // 1/72 inch; 600 by 800 matches none and gives iepUnknown.
  EXPECT_EQ(p.PS_PaperSize(), iepLetter);
  p.PS_PaperWidth = 600;
  p.PS_PaperHeight = 800;
  EXPECT_EQ(p.PS_PaperSize(), iepUnknown);
  p.SetPS_PaperSize(iepTabloid);
  EXPECT_EQ(p.PS_PaperWidth, 792);
  EXPECT_EQ(p.PS_PaperHeight, 1224);
  // Setting iepUnknown has no dimensions to apply, so the Tabloid width of 792 stays.
  p.SetPS_PaperSize(iepUnknown);
  EXPECT_EQ(p.PS_PaperWidth, 792);
  p.SetPDF_PaperSize(iepLedger);
  EXPECT_EQ(p.PDF_PaperSize(), iepLedger);
  // Ledger is Tabloid turned on its side, so the width is now 1224, the value that was Tabloid's
  // height.
  EXPECT_EQ(p.PDF_PaperWidth, 1224);
}

// The source is filled with one value of each kind (plain fields, linked values, lists,
// dictionary, profiles, colour map) so that a member forgotten in Assign shows up as a failed
// comparison.
TEST(IOParams, AssignCopiesEverythingButOwnerAndWarnings) {
  TIOParamsVals src;
  std::vector<TRGB> pal(256);
  // Red rises while green falls, so each of the 256 entries is distinct and a shifted or shortened
  // copy is caught by the byte comparison below.
  for (int i = 0; i < 256; ++i) pal[size_t(i)] = MakeRGB(uint8_t(i), uint8_t(255 - i), 7);
  src.SetColorMap(pal.data(), 256);
  src.JPEG_WarningTot = 5;
  src.FileName = "a.gif";
  src.SetDpi(72);
  src.GIF_Comments().Add("hello");
  src.IPTC_Info().AddStringItem(2, 5, "Title");
  AddMarker(src.JPEG_MarkerList(), 0xFE, "c");
  src.SetEXIF_FNumber(2.8);
  // The four references get four different letters, so an assignment that mixes up latitude and
  // longitude, or position and destination, cannot pass.
  src.EXIF_GPSLatitudeRef = "S";
  src.EXIF_GPSDestLatitudeRef = "N";
  src.EXIF_GPSLongitudeRef = "E";
  src.EXIF_GPSDestLongitudeRef = "W";
  src.SetEXIF_Orientation(6);
  src.SetXMP_Info("<x><a>1</a></x>");
  src.TIFF_PhotoshopImageResources = {1, 2, 3};
  src.InputICCProfile();  // an empty input profile
  // The index fields differ: Assign leaves all six at the source's CUR_ImageIndex.
  src.SetImageIndex(1);
  src.SetCUR_ImageIndex(4);
  src.SetImageCount(2);

  TIOParamsVals dst;
  dst.JPEG_WarningTot = 9;
  // Calling the accessor creates the profile. The destination therefore has an output profile that
  // the source lacks, and Assign must remove it instead of leaving it in place.
  dst.OutputICCProfile();
  dst.Assign(src);
  EXPECT_EQ(dst.JPEG_WarningTot, 9);
  ASSERT_EQ(dst.ColorMapCount(), 256);
  // The pointers must differ: a shared colour map would leave two objects holding the same memory.
  EXPECT_NE(dst.ColorMap(), src.ColorMap());
  // A palette entry is three bytes, so 256 entries make 768 bytes to compare.
  EXPECT_EQ(std::memcmp(dst.ColorMap(), src.ColorMap(), 256 * 3), 0);
  EXPECT_EQ(dst.FileName, "a.gif");
  EXPECT_EQ(dst.DpiX(), 72);
  EXPECT_EQ(dst.GIF_Comments().Count(), 1);
  EXPECT_EQ(dst.IPTC_Info().GetStrings(0), "Title");
  EXPECT_EQ(dst.JPEG_MarkerList().Count(), 1);
  EXPECT_EQ(dst.EXIF_FNumber(), 2.8);
  EXPECT_EQ(dst.EXIF_Tags(), src.EXIF_Tags());
  EXPECT_EQ(dst.EXIF_GPSLatitudeRef, "S");
  EXPECT_EQ(dst.EXIF_GPSDestLatitudeRef, "N");
  EXPECT_EQ(dst.EXIF_GPSLongitudeRef, "E");
  EXPECT_EQ(dst.EXIF_GPSDestLongitudeRef, "W");
  EXPECT_EQ(dst.TIFF_Orientation(), 6);
  EXPECT_EQ(dst.XMP_Info(), "<x><a>1</a></x>");
  EXPECT_TRUE(dst.Dict().HasKey("XMP"));
  EXPECT_EQ(dst.TIFF_PhotoshopImageResources, src.TIFF_PhotoshopImageResources);
  for (int32_t v : {dst.ImageIndex(), dst.TIFF_ImageIndex(), dst.GIF_ImageIndex(), dst.DCX_ImageIndex(),
                    dst.ICO_ImageIndex(), dst.CUR_ImageIndex()})
    EXPECT_EQ(v, 4);
  EXPECT_EQ(dst.AVI_FrameCount(), 2);
  EXPECT_NE(dst.InputICCProfileIfAny(), nullptr);
  EXPECT_EQ(dst.OutputICCProfileIfAny(), nullptr);  // the source had none

  // From a source without a colour map, and without a JPEG_WarningTot of its own.
  TIOParamsVals plain;
  // Assigning from a fresh object must also take things away: the colour map and the XMP entry
  // left by the first Assign have to go, while the destination's warning count stays at 9.
  dst.Assign(plain);
  EXPECT_EQ(dst.ColorMap(), nullptr);
  EXPECT_EQ(dst.ColorMapCount(), 0);
  EXPECT_EQ(dst.JPEG_WarningTot, 9);
  EXPECT_FALSE(dst.Dict().HasKey("XMP"));
}

// This narrower copy carries how an image is coded, not what it is. The file name and resolution
// are set in the source to prove they are left behind.
TEST(IOParams, AssignCompressionInfoCopiesOnlyCodingOptions) {
  TIOParamsVals src, dst;
  src.JPEG_Quality = 55;
  src.TIFF_Compression = ioTIFF_LZW;
  src.SetTIFF_Orientation(8);
  src.FileName = "x";
  src.PNG_Compression = 9;
  src.SetDpi(10);
  dst.AssignCompressionInfo(src);
  EXPECT_EQ(dst.JPEG_Quality, 55);
  EXPECT_EQ(dst.TIFF_Compression, ioTIFF_LZW);
  EXPECT_EQ(dst.TIFF_Orientation(), 8);
  // Orientation travels with the coding options, and its EXIF twin has to follow, as it does with
  // the linked setter.
  EXPECT_EQ(dst.EXIF_Orientation(), 8);
  EXPECT_EQ(dst.PNG_Compression, 9);
  EXPECT_EQ(dst.FileName, "");
  EXPECT_EQ(dst.DpiX(), 0);
}

// InputICCProfile and OutputICCProfile create their object when asked, while the IfAny forms
// return null if there is none. Tests for absence must use the IfAny form, since the plain
// accessor would create what it looks for.
TEST(IOParams, ICCProfilesAndResetInfo) {
  TIOParamsVals p;
  EXPECT_TRUE(p.OutputICCProfile().IsValid());
  EXPECT_FALSE(p.InputICCProfile().IsValid());
  TIEICC* before = &p.InputICCProfile();
  p.ResetInfo();
  EXPECT_EQ(p.InputICCProfileIfAny(), nullptr);
  EXPECT_FALSE(p.InputICCProfile().IsValid());
  (void)before;
  EXPECT_NE(p.OutputICCProfileIfAny(), nullptr);  // ResetInfo keeps the output profile
}

TEST(IOParams, ResetInfoDropsThePreviousImagesXMP) {
  TIOParamsVals p;
  p.SetXMP_Info("<x:xmpmeta><rdf:Description><dc:title>old</dc:title></rdf:Description></x:xmpmeta>");
  ASSERT_TRUE(p.Dict().HasKey("XMP"));
  // An unrelated key shows that the reset removes the XMP entry by name and does not empty the
  // whole dictionary.
  p.Dict().Insert("other", "kept");
  p.IPTC_Info().AddStringItem(2, 5, "t");
  p.TIFF_DocumentName = "doc";
  p.JPEG_Quality = 33;
  p.ResetInfo();
  EXPECT_EQ(p.XMP_Info(), "");
  EXPECT_FALSE(p.Dict().HasKey("XMP"));  // would otherwise pass to the next image read
  EXPECT_TRUE(p.Dict().HasKey("other"));
  EXPECT_EQ(p.IPTC_Info().Count(), 0);
  EXPECT_EQ(p.TIFF_DocumentName, "");
  // Coding options are not information about the image, so ResetInfo leaves the quality at 33,
  // where SetDefaultParams would return it to 80.
  EXPECT_EQ(p.JPEG_Quality, 33);
}

TEST(IOParamsEXIF, ResetAndTagBookkeeping) {
  TIOParamsVals p;
  p.SetEXIF_FNumber(2.8);
  p.SetEXIF_ISOSpeedRatings(0, 200);
  // XMP and EXIF both use the marker 0xE1, so a reset has to tell them apart by the header text.
  // The explicit lengths are needed because the literals contain NULs: 28 characters, a NUL and
  // one letter make 30.
  AddMarker(p.JPEG_MarkerList(), 0xE1, std::string("http://ns.adobe.com/xap/1.0/\0x", 30));
  AddMarker(p.JPEG_MarkerList(), 0xE1, std::string("Exif\0\0one", 9));
  AddMarker(p.JPEG_MarkerList(), 0xE1, std::string("Exif\0\0two", 9));
  p.ResetEXIF();
  EXPECT_TRUE(p.EXIF_Tags().empty());
  EXPECT_EQ(p.EXIF_FNumber(), -1);
  // Brightness may be negative, so its value for "not set" is -1000, not the -1 used for the
  // F-number.
  EXPECT_EQ(p.EXIF_BrightnessValue(), -1000);
  EXPECT_EQ(p.EXIF_CompressedBitsPerPixel(), 0);
  EXPECT_EQ(p.GetEXIF_ISOSpeedRatings(0), 0);
  ASSERT_EQ(p.JPEG_MarkerList().Count(), 2);  // only the first EXIF APP1 goes
  // The XMP segment keeps index 0 and the second EXIF segment moves up to index 1, which shows
  // that the removed one was the first EXIF segment.
  EXPECT_EQ(std::string(p.JPEG_MarkerList().GetMarkerData(1), 9), std::string("Exif\0\0two", 9));

  // Counts how often a tag number appears in the list of tags present. A setter must list its tag
  // once for a real value and take it out for the "not set" value.
  auto count = [&](int32_t tag) { return std::count(p.EXIF_Tags().begin(), p.EXIF_Tags().end(), tag); };
  p.SetEXIF_FNumber(2.8);
  EXPECT_EQ(count(0x829D), 1);
  p.SetEXIF_FNumber(4);
  // A second value replaces the first without listing the tag again.
  EXPECT_EQ(count(0x829D), 1);
  p.SetEXIF_FNumber(-1);
  EXPECT_EQ(count(0x829D), 0);
  // For brightness -1 is a real value, so the tag is listed; a setter testing for -1 would lose
  // it.
  p.SetEXIF_BrightnessValue(-1);
  EXPECT_EQ(count(0x9203), 1);
  p.SetEXIF_BrightnessValue(-1000);
  EXPECT_EQ(count(0x9203), 0);
  p.SetEXIF_ExifImageWidth(640);
  p.SetEXIF_SceneType(1);
  EXPECT_EQ(count(0xA002), 1);
  EXPECT_EQ(count(0xA301), 1);
  // For the image width the "not set" value is 0, and writing it withdraws the tag.
  p.SetEXIF_ExifImageWidth(0);
  EXPECT_EQ(count(0xA002), 0);
}

TEST(IOParamsEXIF, ArrayAccessorsOutOfRange) {
  TIOParamsVals p;
  p.SetEXIF_WhitePoint(1, 0.3127);
  EXPECT_DOUBLE_EQ(p.GetEXIF_WhitePoint(1), 0.3127);
  // Outside the fixed sizes: reads give "not set", writes change nothing (and touch no
  // neighbouring field).
  p.SetEXIF_WhitePoint(2, 5);
  p.SetEXIF_WhitePoint(-1, 5);
  EXPECT_EQ(p.GetEXIF_WhitePoint(2), -1);
  EXPECT_EQ(p.GetEXIF_WhitePoint(-1), -1);
  // Index 6 is one past the end, as are 2 for the white point, 3 for the YCbCr coefficients and 2
  // for the ISO ratings. A missing bounds check would write into whatever follows the array.
  p.SetEXIF_PrimaryChromaticities(6, 9);
  EXPECT_EQ(p.GetEXIF_PrimaryChromaticities(6), -1);
  p.SetEXIF_YCbCrCoefficients(3, 9);
  EXPECT_EQ(p.GetEXIF_YCbCrCoefficients(3), -1);
  EXPECT_EQ(p.GetEXIF_ReferenceBlackWhite(0), -1);
  p.SetEXIF_ReferenceBlackWhite(100000, 9);
  EXPECT_EQ(p.GetEXIF_ReferenceBlackWhite(100000), -1);
  p.SetEXIF_ISOSpeedRatings(2, 800);
  EXPECT_EQ(p.GetEXIF_ISOSpeedRatings(2), 0);
  // These loops look for damage from the rejected writes: each element in range must still hold
  // its "not set" value, -1 or, for the ISO ratings, 0.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(p.GetEXIF_ReferenceBlackWhite(i), -1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(p.GetEXIF_YCbCrCoefficients(i), -1);
  EXPECT_EQ(p.GetEXIF_ISOSpeedRatings(0), 0);
  EXPECT_EQ(p.GetEXIF_ISOSpeedRatings(1), 0);
}

TEST(IOParamsEXIF, Dates) {
  TIOParamsVals p;
  p.EXIF_DateTime = "2020:03:14 15:09:26";
  const TDateTime t = p.EXIF_DateTime2();
  EXPECT_NEAR(t, IEEncodeDateTime(2020, 3, 14, 15, 9, 26), 1e-9);
  // The same moment worked out by hand: 43904 is the day number of 14 March 2020, and the time is
  // its seconds divided by the 86400 seconds of a day.
  EXPECT_NEAR(t, 43904 + (15 * 3600 + 9 * 60 + 26) / 86400.0, 1e-9);
  p.EXIF_DateTime = "0000:00:00 00:00:00";
  // Cameras without a set clock write zeros; this reads as 0, the value that also stands for "no
  // date". In the other direction 0 writes an empty text.
  EXPECT_EQ(p.EXIF_DateTime2(), 0);
  p.SetEXIF_DateTimeOriginal2(t);
  EXPECT_EQ(p.EXIF_DateTimeOriginal, "2020:03:14 15:09:26");
  p.SetEXIF_DateTimeDigitized2(0);
  EXPECT_EQ(p.EXIF_DateTimeDigitized, "");

  // Invalid texts cover a month 13, 29 February outside a leap year, hour 24, missing seconds and
  // a letter in the year. Dashes between the date parts are accepted, so the separators are not
  // checked strictly.
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {{"2019:07:04 13:05:09", true},  {"2019:13:04 13:05:09", false}, {"   ", false},
               {"2019:02:29 00:00:00", false}, {"2020:02:29 23:59:59", true},  {"2019:07:04 24:00:00", false},
               {"2019:07:04 13:05", false},    {"2019-07-04 13:05:09", true},  {"20x9:07:04 13:05:09", false},
               {"", false}};
  for (const Case& c : cases) {
    const TDateTime v = EXIFDateToDateTime(c.text);
    EXPECT_EQ(v != 0, c.valid) << c.text;
    if (c.valid) {
      std::string back;
      DateTimeToEXIFDate(back, v);
      std::string expect = c.text;
      // Writing back always uses colons, so the text with dashes returns as "2019:07:04 13:05:09".
      // For the other valid cases this changes nothing.
      expect[4] = expect[7] = ':';
      EXPECT_EQ(back, expect);
    }
  }
}

TEST(IOParamsEXIF, GPSDegreesAndText) {
  TIOParamsVals p;
  // The sign moves into the reference letter and the rest is split: 0.8675 degrees is 52.05
  // minutes, and 0.05 minutes is 3 seconds. Reading puts the sign back from the letter.
  p.SetEXIF_GPSLatitude(-33.8675);
  EXPECT_EQ(p.EXIF_GPSLatitudeRef, "S");
  EXPECT_EQ(p.EXIF_GPSLatitudeDegrees, 33);
  EXPECT_EQ(p.EXIF_GPSLatitudeMinutes, 52);
  EXPECT_NEAR(p.EXIF_GPSLatitudeSeconds, 3.0, 1e-6);
  EXPECT_NEAR(p.EXIF_GPSLatitude(), -33.8675, 1e-9);
  p.SetEXIF_GPSLongitude(151.2070);
  EXPECT_EQ(p.EXIF_GPSLongitudeRef, "E");
  EXPECT_NEAR(p.EXIF_GPSLongitude(), 151.207, 1e-9);
  p.EXIF_GPSLongitudeRef = "w";  // case-sensitive: only "W" is west
  EXPECT_GT(p.EXIF_GPSLongitude(), 0);

  TIOParamsVals a;
  a.EXIF_GPSLatitudeDegrees = 10.5;
  a.EXIF_GPSLatitudeRef = "n";
  a.EXIF_GPSDestLongitudeDegrees = 20.25;
  a.EXIF_GPSDestLongitudeRef = "W";
  // Fractions are carried down into the smaller units: 10.5 degrees becomes 10 and 30 minutes,
  // 20.25 becomes 20 and 15 minutes. References are normalised as well, with N and E where none
  // was set.
  a.AdjustGPSCoordinates();
  EXPECT_EQ(a.EXIF_GPSLatitudeDegrees, 10);
  EXPECT_EQ(a.EXIF_GPSLatitudeMinutes, 30);
  EXPECT_EQ(a.EXIF_GPSLatitudeSeconds, 0);
  EXPECT_EQ(a.EXIF_GPSLatitudeRef, "N");
  EXPECT_EQ(a.EXIF_GPSLongitudeRef, "E");  // never set
  EXPECT_EQ(a.EXIF_GPSDestLatitudeRef, "N");
  EXPECT_EQ(a.EXIF_GPSDestLongitudeRef, "W");
  EXPECT_EQ(a.EXIF_GPSDestLongitudeDegrees, 20);
  EXPECT_EQ(a.EXIF_GPSDestLongitudeMinutes, 15);

  TIOParamsVals t;
  t.EXIF_GPSLatitudeDegrees = 45;
  t.EXIF_GPSLatitudeMinutes = 30;
  t.EXIF_GPSLatitudeSeconds = 12.5;
  t.EXIF_GPSLatitudeRef = "N";
  EXPECT_EQ(t.EXIF_GPSLatitude_Str(), "45\xC2\xB0 30' 12.5\" N");
  t.EXIF_GPSLatitudeSeconds = 0;
  t.EXIF_GPSLatitudeMinutes = 30.25;
  // The text carries the fraction down too: 30.25 minutes prints as 30' 15".
  EXPECT_EQ(t.EXIF_GPSLatitude_Str(), "45\xC2\xB0 30' 15\" N");
  // Control characters and blanks around the reference are dropped, the letter upper-cased.
  t.EXIF_GPSLatitudeRef = std::string("\0\t s\r\n", 6);
  EXPECT_EQ(t.EXIF_GPSLatitude_Str(), "45\xC2\xB0 30' 15\" S");
  t.EXIF_GPSLatitudeDegrees = 0;
  t.EXIF_GPSLatitudeRef = std::string("\x01 \0", 3);
  // With neither a usable reference letter nor degrees the text is empty, not a position at zero.
  EXPECT_EQ(t.EXIF_GPSLatitude_Str(), "");
  EXPECT_EQ(TIOParamsVals().EXIF_GPSLongitude_Str(), "");
}

TEST(IOParamsEXIF, IPTCFieldsAndKeywords) {
  TIOParamsVals p;
  // A reference to the list inside p, so items added here are visible to the field methods and the
  // reverse.
  TIEIPTCInfoList& l = p.IPTC_Info();
  l.AddStringItem(2, 25, "alpha");
  l.AddStringItem(2, 5, "title");
  l.AddStringItem(2, 25, std::string("beta\0\0", 6));
  // Repeated items of one field are joined with a comma and a blank, and the NULs padding the
  // second keyword are dropped.
  EXPECT_EQ(p.ReadIPTCField(2, 25), "alpha, beta");
  EXPECT_EQ(p.GetIPTC_Photoshop(25), "alpha, beta");
  TStringList list;
  p.ReadIPTCField(2, 25, list);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Get(1), "beta");
  // Writing field 25 replaces its items, splitting at commas and trimming the blanks. Three
  // keywords plus the untouched title make the count of 4 checked below.
  p.WriteIPTCField(2, 25, "red, green ,blue");
  p.ReadIPTCField(2, 25, list);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Get(0), "red");
  EXPECT_EQ(list.Get(1), "green");
  EXPECT_EQ(list.Get(2), "blue");
  EXPECT_EQ(l.Count(), 4);
  EXPECT_EQ(p.ReadIPTCField(2, 5), "title");

  l.AddStringItem(2, 120, "first\rline");
  l.AddStringItem(2, 120, "second");
  // Unlike the keywords, a repeated field 120 yields just its first item, with the carriage return
  // turned into a blank.
  EXPECT_EQ(p.ReadIPTCField(2, 120), "first line");
  // An empty text deletes one item at a time: the first write uncovers "second", the next removes
  // that too.
  p.WriteIPTCField(2, 120, "");
  EXPECT_EQ(p.ReadIPTCField(2, 120), "second");
  p.WriteIPTCField(2, 120, "");
  EXPECT_EQ(p.ReadIPTCField(2, 120), "");
  p.WriteIPTCField(2, 120, "");  // nothing to delete, nothing added
  EXPECT_EQ(l.IndexOf(2, 120), -1);
  p.SetIPTC_Photoshop(80, "Zo\xC3\xAB");  // UTF-8 in, Windows-1252 stored
  const int32_t i = l.IndexOf(2, 80);
  ASSERT_GE(i, 0);
  // The accented letter takes two bytes in UTF-8 but one in Windows-1252, so the stored item has 3
  // bytes where the text passed in has 4.
  EXPECT_EQ(l.GetItemLength(i), 3);
  EXPECT_EQ(p.ReadIPTCField(2, 80), "Zo\xC3\xAB");
  p.ClearIPTCField(2, 25);
  EXPECT_EQ(p.ReadIPTCField(2, 25), "");
  EXPECT_EQ(p.ReadIPTCField(9, 9), "");
}

TEST(IOParamsEXIF, XMPInfoAndAPP1Segments) {
  TIOParamsVals p;
  p.SetXMP_Info("<x:xmpmeta><dc:title>T</dc:title></x:xmpmeta>");
  ASSERT_TRUE(p.Dict().HasKey("XMP"));
  TObject* first = p.Dict().Get("XMP");
  p.SetXMP_Info("");
  EXPECT_EQ(p.Dict().Get("XMP"), first);  // the empty text leaves the entry
  EXPECT_EQ(p.XMP_Info(), "");
  p.SetXMP_Info("<<< not xml");  // malformed: no crash, no entry replaced by an empty one
  EXPECT_TRUE(p.Dict().HasKey("XMP"));

  const std::string packet = "<x:xmpmeta><dc:creator>Me</dc:creator></x:xmpmeta>";
  p.SetXMP_Info(packet);
  void* buf = nullptr;
  int32_t len = 0;
  BuildXMPAPP1(p, buf, len);
  // The segment is the 28-character header, its NUL and then the packet, hence 29 bytes on top of
  // the packet's size.
  ASSERT_EQ(len, int32_t(29 + packet.size()));
  const std::string seg(static_cast<char*>(buf), size_t(len));
  // The buffer passes to the caller and must be released with free, not delete. Its contents are
  // copied into a string first.
  std::free(buf);
  EXPECT_EQ(seg.substr(0, 29), std::string("http://ns.adobe.com/xap/1.0/\0", 29));
  TIOParamsVals q;
  ASSERT_TRUE(ReadXMPFromAPP1(seg.data(), len, q));
  EXPECT_EQ(q.XMP_Info(), packet);
  EXPECT_TRUE(q.Dict().HasKey("XMP"));
  EXPECT_FALSE(ReadXMPFromAPP1("Exif\0\0abc", 9, q));
  // The header text matches here but a blank follows it where the NUL belongs, so the segment must
  // be refused.
  const std::string noNul = "http://ns.adobe.com/xap/1.0/ without a terminator";
  EXPECT_FALSE(ReadXMPFromAPP1(noNul.data(), int32_t(noNul.size()), q));

  EXPECT_TRUE(IsEXIFMarkerData("Exif\0", 5));
  EXPECT_FALSE(IsEXIFMarkerData("ExifX", 5));
  // Five bytes are the minimum, the four letters and a NUL; four letters alone are not enough.
  EXPECT_FALSE(IsEXIFMarkerData("Exif", 4));
}

TEST(IOParamsEXIF, CopyEXIFDataThroughSetters) {
  TIOParamsVals s, d;
  s.SetEXIF_ExposureTime(0.004);
  s.SetEXIF_XResolution(240.5);
  s.EXIF_Make = "Cam";
  s.EXIF_HasEXIFData = true;
  s.EXIF_GPSDestLatitudeRef = "S";
  s.EXIF_GPSDestLongitudeRef = "E";
  s.EXIF_InteropIndex = "R98";
  const char note[] = "\x01\0\x01\0";
  // The note contains NULs, so its length is given as 4; the literal's own terminating NUL is not
  // part of it.
  s.EXIF_MakerNote().Data().WriteBuffer(note, 4);
  s.EXIF_MakerNote().SetLittleEndian(false);
  d.SetEXIF_FNumber(8);  // not in the source: removed with the copy
  CopyEXIFData(s, d);
  EXPECT_EQ(d.EXIF_Tags(), s.EXIF_Tags());
  EXPECT_EQ(d.EXIF_ExposureTime(), 0.004);
  EXPECT_EQ(d.EXIF_FNumber(), -1);
  EXPECT_EQ(d.DpiX(), 240);
  EXPECT_EQ(d.EXIF_XResolution(), 240.5);
  EXPECT_TRUE(d.EXIF_HasEXIFData);
  EXPECT_EQ(d.EXIF_GPSDestLatitudeRef, "S");
  EXPECT_EQ(d.EXIF_GPSDestLongitudeRef, "E");
  EXPECT_EQ(d.EXIF_InteropIndex, "R98");
  EXPECT_EQ(d.EXIF_MakerNote().Data().GetSize(), 4);
  EXPECT_FALSE(d.EXIF_MakerNote().LittleEndian());
}

namespace {

// A small 24-bit thumbnail whose pixels tell copies apart.
TIEBitmap* MakeThumb(int32_t w, int32_t h, uint8_t seed) {
  auto* b = new TIEBitmap(w, h, ie24RGB);
  // Blue is seed plus x, green is y and red is the seed. For seed 20, pixel (1, 1) has blue 21,
  // the value the next test checks.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b->SetPixels_ie24RGB(x, y, TRGB{uint8_t(seed + x), uint8_t(y), seed});
  // The caller owns the new bitmap until it is passed to SetEXIF_Bitmap, which takes it over.
  return b;
}

}  // namespace

TEST(IOParamsEXIF, ThumbnailOwnedAndClearedWithTheEXIFData) {
  TIOParamsVals p;
  EXPECT_EQ(p.EXIF_Bitmap(), nullptr);
  // Replacing the thumbnail releases the old one (the leak checker sees it otherwise);
  // storing the one already held keeps it alive.
  p.SetEXIF_Bitmap(MakeThumb(4, 3, 10));
  TIEBitmap* second = MakeThumb(5, 2, 20);
  p.SetEXIF_Bitmap(second);
  p.SetEXIF_Bitmap(second);
  ASSERT_EQ(p.EXIF_Bitmap(), second);
  EXPECT_EQ(p.EXIF_Bitmap()->GetWidth(), 5);
  EXPECT_EQ(p.EXIF_Bitmap()->GetPixels_ie24RGB(1, 1).b, 21);

  using Clear = void (*)(TIOParamsVals&);
  // The unary plus turns each lambda into a plain function pointer. Without it the four would have
  // different types and could not share one list.
  for (Clear clear : {+[](TIOParamsVals& q) { q.ResetEXIF(); }, +[](TIOParamsVals& q) { q.ResetInfo(); },
                      +[](TIOParamsVals& q) { q.SetDefaultParams(); },
                      +[](TIOParamsVals& q) { q.SetEXIF_Bitmap(nullptr); }}) {
    p.SetEXIF_Bitmap(MakeThumb(2, 2, 1));
    clear(p);
    EXPECT_EQ(p.EXIF_Bitmap(), nullptr);
  }
  p.SetEXIF_Bitmap(MakeThumb(2, 2, 1));  // freed with the object
}

TEST(IOParamsEXIF, AssignAndCopyEXIFDataCopyTheThumbnail) {
  TIOParamsVals s, d;
  s.SetEXIF_Bitmap(MakeThumb(6, 4, 30));
  d.Assign(s);
  ASSERT_NE(d.EXIF_Bitmap(), nullptr);
  EXPECT_NE(d.EXIF_Bitmap(), s.EXIF_Bitmap());  // a copy of its own, not shared
  EXPECT_EQ(d.EXIF_Bitmap()->GetWidth(), 6);
  EXPECT_EQ(d.EXIF_Bitmap()->GetHeight(), 4);
  EXPECT_EQ(d.EXIF_Bitmap()->PixelFormat(), ie24RGB);
  EXPECT_EQ(d.EXIF_Bitmap()->GetPixels_ie24RGB(5, 3), s.EXIF_Bitmap()->GetPixels_ie24RGB(5, 3));
  // Changing the source afterwards proves the pixels are separate too: the copy keeps blue 30,
  // which is seed 30 plus x 0.
  s.EXIF_Bitmap()->SetPixels_ie24RGB(0, 0, TRGB{1, 2, 3});
  EXPECT_EQ(d.EXIF_Bitmap()->GetPixels_ie24RGB(0, 0).b, 30);

  // Without the thumbnail flag the destination keeps its own; with it, it follows the
  // source, down to having none.
  TIOParamsVals e;
  TIEBitmap* own = MakeThumb(3, 3, 40);
  e.SetEXIF_Bitmap(own);
  CopyEXIFData(s, e);
  // Comparing pointers, not just sizes, shows that the destination's bitmap was not replaced by an
  // equal one.
  EXPECT_EQ(e.EXIF_Bitmap(), own);
  // From here on the bitmap is read through e, since the copy may have released the one that own
  // points to.
  CopyEXIFData(s, e, true);
  ASSERT_NE(e.EXIF_Bitmap(), nullptr);
  EXPECT_EQ(e.EXIF_Bitmap()->GetWidth(), 6);
  TIOParamsVals none;
  CopyEXIFData(none, e, true);
  EXPECT_EQ(e.EXIF_Bitmap(), nullptr);
  d.Assign(none);
  EXPECT_EQ(d.EXIF_Bitmap(), nullptr);
}

TEST(IOParamsEXIF, UpdateEXIFThumbnailWithoutOwnerChangesNothing) {
  TIOParamsVals p;
  // Without an owner there is no picture to shrink, so the call must return before creating or
  // resizing a thumbnail.
  p.UpdateEXIFThumbnail(160, 120, rfFastLinear);
  EXPECT_EQ(p.EXIF_Bitmap(), nullptr);  // no empty thumbnail is left behind
  TIEBitmap* thumb = MakeThumb(4, 4, 50);
  p.SetEXIF_Bitmap(thumb);
  p.UpdateEXIFThumbnail(160, 120, rfNone);
  ASSERT_EQ(p.EXIF_Bitmap(), thumb);
  EXPECT_EQ(thumb->GetWidth(), 4);
  EXPECT_EQ(thumb->GetHeight(), 4);
  // Seed 50 plus x 3: the pixels are untouched, not just the size.
  EXPECT_EQ(thumb->GetPixels_ie24RGB(3, 2).b, 53);
}

}  // namespace io_params_test
