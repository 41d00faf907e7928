// The parameter object's versioned record: round trips, older layouts, and damaged records.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "framework/SysUtils.h"
#include "imaging/core/util/IEStreams.h"
#include "imaging/io/imagingio.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace io_params_stream_test {

namespace {

std::string Save(TIOParamsVals& p) {
  TMemoryStream s;
  p.SaveToStream(s);
  return std::string(static_cast<const char*>(s.Memory()), size_t(s.GetSize()));
}

void Load(TIOParamsVals& p, const std::string& bytes) {
  TIEMemStream s(bytes.data(), int64_t(bytes.size()));
  p.LoadFromStream(s);
}

// Little-endian record builder for hand-made older layouts.
struct Rec {
  std::string b;
  Rec& I32(int32_t v) {
    b.append(reinterpret_cast<const char*>(&v), 4);
    return *this;
  }
  Rec& Byte(uint8_t v) {
    b.push_back(char(v));
    return *this;
  }
  Rec& Rgb(uint8_t bl, uint8_t g, uint8_t r) { return Byte(bl).Byte(g).Byte(r); }
  Rec& Dbl(double v) {
    b.append(reinterpret_cast<const char*>(&v), 8);
    return *this;
  }
  Rec& AStr(const std::string& s) {
    I32(int32_t(s.size()));
    b += s;
    return *this;
  }
};

// Every field set away from its default so that a field lost or shifted on the way shows.
void FillAll(TIOParamsVals& p) {
  p.Dict().Insert("key", std::string("value"));
  p.FileName = "d\xC3\xA9j\xC3\xA0.tif";  // UTF-8 "déjà"
  p.FileType = 8;
  p.BitsPerSample = 4;
  p.SamplesPerPixel = 1;
  p.Width = 640;
  p.Height = 480;
  p.SetDpiX(300);
  p.SetDpiY(150);
  const TRGB map[3] = {MakeRGB(1, 2, 3), MakeRGB(4, 5, 6), MakeRGB(7, 8, 9)};
  p.SetColorMap(map, 3);
  p.SetImageIndex(3);
  p.SetImageCount(9);
  p.SetGetThumbnail(true);
  p.SetEnableAdjustOrientation(true);
  p.IsResource = true;
  p.TIFF_Compression = ioTIFF_LZW;
  p.TIFF_PhotometInterpret = ioTIFF_CMYK;
  p.TIFF_PlanarConf = 2;
  p.TIFF_NewSubfileType = 1;
  p.TIFF_XPos = 11;
  p.TIFF_YPos = 12;
  p.TIFF_DocumentName = "doc";
  p.TIFF_ImageDescription = "desc\xE9";
  p.TIFF_PageName = "page";
  p.TIFF_PageNumber = 2;
  p.TIFF_PageCount = 5;
  p.SetTIFF_Orientation(6);
  p.TIFF_JPEGQuality = 55;
  p.TIFF_JPEGColorSpace = ioJPEG_CMYK;
  p.TIFF_FillOrder = 2;
  p.TIFF_ZIPCompression = 2;
  p.TIFF_SubIndex = 4;
  p.TIFF_ByteOrder = ioBigEndian;
  p.TIFF_GetTile = 7;
  p.TIFF_StripCount = 13;
  p.TIFF_BigTIFF = true;
  p.TIFF_PhotoshopImageResources = {1, 2, 3, 4, 5};
  p.TIFF_PhotoshopImageSourceData = {9, 8};
  p.GIF_Version = "GIF87a";
  p.GIF_XPos = 21;
  p.GIF_YPos = 22;
  p.GIF_DelayTime = 23;
  p.GIF_FlagTranspColor = true;
  p.GIF_TranspColor = MakeRGB(10, 20, 30);
  p.GIF_Interlaced = true;
  p.GIF_WinWidth = 24;
  p.GIF_WinHeight = 25;
  p.GIF_Background = MakeRGB(40, 50, 60);
  p.GIF_Ratio = 26;
  p.GIF_Comments().Add("c\xC3\xA9");
  p.GIF_Comments().Add("");
  p.GIF_Action = ioGIF_RestorePrev;
  p.GIF_RAWLoad = true;
  p.JPEG_ColorSpace = ioJPEG_GRAYLEV;
  p.JPEG_Quality = 33;
  p.JPEG_DCTMethod = ioJPEG_FLOAT;
  p.JPEG_OptimalHuffman = true;
  p.JPEG_Smooth = 17;
  p.JPEG_Progressive = true;
  p.JPEG_Scale = ioJPEG_QUARTER;
  p.JPEG_MarkerList().AddMarker(0xE5, "abc", 3);
  p.OriginalWidth = 1000;
  p.OriginalHeight = 2000;
  p.JPEG_EnableAdjustOrientation = true;
  p.SetJPEG_GetExifThumbnail(true);
  p.JPEG_CromaSubsampling = ioJPEG_NONE;
  p.J2000_ColorSpace = ioJ2000_YCbCr;
  p.J2000_Rate = 0.25;
  p.J2000_ScalableBy = ioJ2000_Resolution;
  p.PCX_Version = 3;
  p.PCX_Compression = ioPCX_UNCOMPRESSED;
  p.BMP_Version = ioBMP_BMOS2V2;
  p.BMP_Compression = ioBMP_RLE;
  p.BMP_HandleTransparency = true;
  p.ICO_Background = MakeRGB(1, 1, 1);
  p.ICO_Sizes[5] = {48, 47};
  p.ICO_BitCount[5] = 24;
  p.CUR_XHotSpot = 31;
  p.CUR_YHotSpot = 32;
  p.CUR_Background = MakeRGB(2, 2, 2);
  p.PNG_Interlaced = true;
  p.PNG_Background = MakeRGB(255, 128, 0);
  p.PNG_Filter = ioPNG_FILTER_PAETH;
  p.PNG_Compression = 9;
  p.PNG_TextKeys().Add("Title");
  p.PNG_TextValues().Add("t\xC3\xBC");
  p.PSD_LoadLayers = true;
  p.PSD_ReplaceLayers = false;
  p.PSD_HasPremultipliedAlpha = true;
  p.PSD_LargeDocumentFormat = true;
  p.PSD_SelectLayer = "layer";
  p.HDP_ImageQuality = 0.5;
  p.HDP_Lossless = true;
  p.TGA_XPos = 41;
  p.TGA_YPos = 42;
  p.TGA_Compressed = false;
  p.TGA_Descriptor = "d";
  p.TGA_Author = "a";
  p.TGA_Date = 45000.5;
  p.TGA_ImageName = "n";
  p.TGA_Background = MakeRGB(3, 3, 3);
  p.TGA_AspectRatio = 1.5;
  p.TGA_Gamma = 1.8;
  p.TGA_GrayLevel = true;
  p.IPTC_Info().AddStringItem(2, 120, "caption");
  p.PXM_Comments().Add("pxm");
  p.AVI_FrameDelayTime = 41.5;
  p.PS_PaperWidth = 612;
  p.PS_PaperHeight = 792;
  p.PS_Compression = ioPS_JPEG;
  p.PS_Title = "ps";
  p.PDF_PaperWidth = 100;
  p.PDF_PaperHeight = 200;
  p.PDF_Compression = ioPDF_LZW;
  p.PDF_Title = "t";
  p.PDF_Author = "au";
  p.PDF_Subject = "s";
  p.PDF_Keywords = "k";
  p.PDF_Creator = "c";
  p.PDF_Producer = "pr";
  p.ImagingAnnot().Data().Write("ANNOT", 5);
  p.RAW_HalfSize = true;
  p.RAW_Gamma = 0.45;
  p.RAW_Bright = 1.25;
  p.RAW_RedScale = 1.5;
  p.RAW_BlueScale = 0.75;
  p.RAW_QuickInterpolate = false;
  p.RAW_UseAutoWB = true;
  p.RAW_UseCameraWB = true;
  p.RAW_FourColorRGB = true;
  p.RAW_Camera = "cam";
  p.RAW_GetExifThumbnail = true;
  p.RAW_AutoAdjustColors = true;
  p.RAW_ExtraParams = "-x";
  p.BMPRAW_ChannelOrder = coBGR;
  p.BMPRAW_Planes = plPlanar;
  p.BMPRAW_RowAlign = 32;
  p.BMPRAW_HeaderSize = 64;
  p.BMPRAW_DataFormat = dfTextHex;
}

}  // namespace

// Written, read into a fresh object and written again: the same bytes, so no field is lost
// or shifted; the fields the stream carries read back as they were set.
TEST(IOParamsStream, RoundTripKeepsEveryField) {
  TIOParamsVals a;
  FillAll(a);
  const std::string first = Save(a);
  TIOParamsVals b;
  Load(b, first);
  EXPECT_EQ(Save(b), first);

  EXPECT_EQ(b.FileName, a.FileName);
  EXPECT_EQ(b.Dict().GetString("key"), "value");
  ASSERT_EQ(b.ColorMapCount(), 3);
  EXPECT_EQ(b.ColorMap()[2], MakeRGB(7, 8, 9));
  EXPECT_EQ(b.ImageIndex(), 3);
  EXPECT_EQ(b.TIFF_ImageIndex(), 3);
  EXPECT_EQ(b.TIFF_Orientation(), 6);
  EXPECT_TRUE(b.TIFF_BigTIFF);
  EXPECT_EQ(b.TIFF_PhotoshopImageResources, (TIEArrayOfByte{1, 2, 3, 4, 5}));
  EXPECT_EQ(b.TIFF_PhotoshopImageSourceData, (TIEArrayOfByte{9, 8}));
  EXPECT_EQ(b.GIF_Version, "GIF87a");
  ASSERT_EQ(b.GIF_Comments().Count(), 2);
  EXPECT_EQ(b.GIF_Comments().Get(0), "c\xC3\xA9");
  EXPECT_EQ(b.PNG_TextValues().Get(0), "t\xC3\xBC");
  EXPECT_EQ(b.PNG_Background, MakeRGB(255, 128, 0));
  EXPECT_EQ(b.JPEG_MarkerList().Count(), 1);
  EXPECT_EQ(b.IPTC_Info().Count(), 1);
  EXPECT_EQ(b.ICO_Sizes[5].cx, 48);
  EXPECT_EQ(b.ICO_Sizes[5].cy, 47);
  EXPECT_EQ(b.CUR_YHotSpot, 32);
  EXPECT_DOUBLE_EQ(b.AVI_FrameDelayTime, 41.5);
  EXPECT_DOUBLE_EQ(b.TGA_Date, 45000.5);
  EXPECT_EQ(b.ImagingAnnot().Data().GetSize(), 5);
  EXPECT_EQ(b.RAW_ExtraParams, "-x");
  EXPECT_EQ(b.BMPRAW_DataFormat, dfTextHex);
  EXPECT_EQ(b.PDF_Producer, "pr");
}

// An XMP packet goes into the dictionary as its elements; texts that end in a backslash (a
// Windows folder) come back through a copy and a saved record, with what follows them.
TEST(IOParamsStream, XMPTextsEndingInABackslashSurviveCopyAndRecord) {
  TIOParamsVals a;
  a.SetXMP_Info(
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description>"
      "<dc:source>C:\\Photos\\</dc:source><dc:title>after</dc:title>"
      "</rdf:Description></rdf:RDF></x:xmpmeta>");
  const std::string dump = a.Dict().Dump();
  ASSERT_NE(dump.find("C:\\Photos\\"), std::string::npos) << dump;
  ASSERT_NE(dump.find("after"), std::string::npos) << dump;
  TIOParamsVals copy;
  copy.Assign(a);
  EXPECT_EQ(copy.Dict().Dump(), dump);
  TIOParamsVals b;
  Load(b, Save(a));
  EXPECT_EQ(b.Dict().Dump(), dump);
}

// Compared through every name the object answers: each reads the same after the trip.
TEST(IOParamsStream, RoundTripEqualOverAllNames) {
  TIOParamsVals a;
  FillAll(a);
  a.EXIF_HasEXIFData = true;
  a.SetEXIF_FNumber(2.8);
  a.EXIF_Make = "Maker";
  a.EXIF_DateTime = "2024:05:06 07:08:09";
  // Values as the EXIF writer completes and the reader shows them.
  a.EXIF_ResolutionUnit = 2;
  a.EXIF_ExifVersion = "0220";
  a.EXIF_UserCommentCode = std::string("UNICODE\0", 8);
  a.EXIF_GPSVersionID = "2.2";
  a.EXIF_GPSLatitudeRef = "S";
  a.EXIF_GPSLongitudeRef = "W";
  a.EXIF_GPSDestLatitudeRef = "N";
  a.EXIF_GPSDestLongitudeRef = "E";
  a.SetEXIF_GPSLatitude(48.5);
  a.SetEXIF_GPSLongitude(-11.25);
  a.EXIF_GPSAltitude = 512;
  a.EXIF_GPSAltitudeRef = "0";
  TIOParamsVals b;
  Load(b, Save(a));
  int32_t compared = 0;
  for (const std::string& name : TIOParamsVals::PropertyNames()) {
    if (name == "COLORMAPITEM") {
      for (int32_t i = 0; i < a.ColorMapCount(); ++i)
        EXPECT_EQ(b.GetProperty(name + std::to_string(i)), a.GetProperty(name + std::to_string(i))) << i;
      continue;
    }
    // Run-time state, not carried by the record.
    if (name == "ISNATIVEPIXELFORMAT" || name == "JPEG_SCALE_USED" ||
        name == "JPEG_WARNINGTOT" || name == "JPEG_WARNINGCODE" || name == "XMP_INFO" ||
        name == "TIFF_ENABLEADJUSTORIENTATION")
      continue;
    EXPECT_EQ(b.GetProperty(name), a.GetProperty(name)) << name;
    ++compared;
  }
  EXPECT_GT(compared, 100);
}

// The file name travels as Windows-1252: a character outside it becomes "?".
TEST(IOParamsStream, FileNameIsWindows1252) {
  TIOParamsVals a;
  a.FileName = "\xC3\xA9\xE2\x82\xAC\xE4\xB8\xAD";  // é € and a CJK character
  const std::string bytes = Save(a);
  const std::string expected = std::string("\x03\x00\x00\x00", 4) + "\xE9\x80?";
  EXPECT_NE(bytes.find(expected), std::string::npos);
  TIOParamsVals b;
  Load(b, bytes);
  EXPECT_EQ(b.FileName, "\xC3\xA9\xE2\x82\xAC?");
}

// Writing fetches the profiles through their accessors, so a fresh object's absent
// profiles are created; the reader gets empty input and default profiles and an sRGB
// output profile.
TEST(IOParamsStream, ProfilesCreatedOnWrite) {
  TIOParamsVals a;
  ASSERT_EQ(a.InputICCProfileIfAny(), nullptr);
  const std::string bytes = Save(a);
  EXPECT_NE(a.InputICCProfileIfAny(), nullptr);
  EXPECT_NE(a.OutputICCProfileIfAny(), nullptr);
  EXPECT_NE(a.DefaultICCProfileIfAny(), nullptr);
  TIOParamsVals b;
  Load(b, bytes);
  EXPECT_FALSE(b.InputICCProfile().IsValid());
  EXPECT_TRUE(b.OutputICCProfile().IsValid());
  EXPECT_FALSE(b.DefaultICCProfile().IsValid());
}

// Each index and count field keeps exactly the stored value (the linked setters, which
// would make them equal, are not used when reading).
TEST(IOParamsStream, IndexGroupReadsStoredValues) {
  TIOParamsVals a;
  a.SetGIF_ImageIndex(2);
  a.SetCUR_ImageIndex(5);
  ASSERT_EQ(a.GIF_ImageIndex(), 5);  // the setters move the whole group
  const std::string gif2 = [&] {
    // The stored record with GIF 2 and CUR 5: index fields patched by position.
    TIOParamsVals g;
    g.SetImageIndex(2);
    const std::string s2 = Save(g);
    TIOParamsVals c;
    c.SetImageIndex(5);
    const std::string s5 = Save(c);
    // Records differ only in the index fields; take s2 up to the CUR index and s5 after.
    std::vector<size_t> diffs;
    for (size_t i = 0; i < s2.size(); ++i)
      if (s2[i] != s5[i]) diffs.push_back(i);
    EXPECT_FALSE(diffs.empty());
    std::string mixed = s2;
    // The last differing int32 is DCX_ImageIndex, the one before it CUR_ImageIndex.
    const size_t cur = diffs[diffs.size() - 2];
    mixed[cur] = s5[cur];
    return mixed;
  }();
  TIOParamsVals b;
  Load(b, gif2);
  EXPECT_EQ(b.GIF_ImageIndex(), 2);
  EXPECT_EQ(b.CUR_ImageIndex(), 5);
  EXPECT_EQ(b.ICO_ImageIndex(), 2);
}

// The colour map: 0 entries yields none, 16 entries yields 16; an old map is released.
TEST(IOParamsStream, ColorMapCounts) {
  for (int32_t count : {0, 16}) {
    SCOPED_TRACE(count);
    TIOParamsVals a;
    std::vector<TRGB> map(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) map[size_t(i)] = MakeRGB(uint8_t(i), uint8_t(2 * i), uint8_t(3 * i));
    if (count) a.SetColorMap(map.data(), count);
    TIOParamsVals b;
    const TRGB old[2] = {MakeRGB(9, 9, 9), MakeRGB(8, 8, 8)};
    b.SetColorMap(old, 2);
    Load(b, Save(a));
    ASSERT_EQ(b.ColorMapCount(), count);
    if (count == 0) {
      EXPECT_EQ(b.ColorMap(), nullptr);
    }
    for (int32_t i = 0; i < count; ++i) EXPECT_EQ(b.ColorMap()[i], map[size_t(i)]);
  }
}

// An empty annotation is its length field alone, followed directly by the profiles.
TEST(IOParamsStream, EmptyAnnotationIsLengthOnly) {
  TIOParamsVals a;
  TIOParamsVals b;
  b.ImagingAnnot().Data().Write("old", 3);
  const std::string withEmpty = Save(a);
  a.ImagingAnnot().Data().Write("XY", 2);
  const std::string withTwo = Save(a);
  EXPECT_EQ(withTwo.size(), withEmpty.size() + 2);
  Load(b, withEmpty);
  EXPECT_TRUE(b.ImagingAnnot().IsEmpty());
  EXPECT_TRUE(b.OutputICCProfile().IsValid());
}

// A record of the first layout (version 0): one-byte file type, two values where the icon
// and cursor indexes stand now, no newer item; the newer fields keep their values.
TEST(IOParamsStream, Version0Layout) {
  Rec r;
  r.I32(0).AStr("a.gif").Byte(2);                                 // version, name, file type
  r.I32(8).I32(1).I32(10).I32(20).I32(72).I32(96);                // sizes, dpi
  r.I32(2).Rgb(1, 2, 3).Rgb(4, 5, 6);                             // colour map
  r.Byte(ioTIFF_PACKBITS).I32(1).Byte(ioTIFF_BLACKISZERO).I32(1);  // TIFF
  r.I32(3).I32(4).AStr("doc").AStr("").AStr("pg").I32(1).I32(2);
  r.AStr("GIF87a").I32(1).I32(5).I32(6).I32(7);                   // GIF
  r.Byte(1).Rgb(0, 0, 255).Byte(0).I32(100).I32(50).Rgb(9, 9, 9).I32(0);
  r.Byte(ioJPEG_GRAYLEV).I32(70).Byte(0).Byte(1).I32(0).Byte(1);  // JPEG
  r.I32(5).Byte(1).Byte(0).Byte(0);                               // PCX, BMP
  r.I32(77);                                                      // old icon value
  r.I32(88);                                                      // old cursor value
  r.Byte(1).Rgb(0, 0, 0).Byte(2).I32(7);                          // PNG

  TIOParamsVals p;
  p.SetCUR_ImageIndex(9);
  p.CUR_XHotSpot = 4;
  p.JPEG_Scale = ioJPEG_HALF;
  p.TGA_Author = "kept";
  Load(p, r.b);
  EXPECT_EQ(p.FileName, "a.gif");
  EXPECT_EQ(p.FileType, 2);
  EXPECT_EQ(p.DpiY(), 96);
  ASSERT_EQ(p.ColorMapCount(), 2);
  EXPECT_EQ(p.ColorMap()[1], MakeRGB(6, 5, 4));
  EXPECT_EQ(p.TIFF_Compression, ioTIFF_PACKBITS);
  EXPECT_EQ(p.TIFF_PageName, "pg");
  EXPECT_EQ(p.GIF_Version, "GIF87a");
  EXPECT_EQ(p.GIF_ImageIndex(), 1);
  EXPECT_EQ(p.GIF_TranspColor, MakeRGB(255, 0, 0));
  EXPECT_EQ(p.JPEG_Quality, 70);
  EXPECT_EQ(p.ICO_ImageIndex(), 0);
  EXPECT_EQ(p.CUR_ImageIndex(), 0);
  EXPECT_EQ(p.CUR_XHotSpot, 0);
  EXPECT_EQ(p.PNG_Filter, ioPNG_FILTER_PAETH);
  EXPECT_EQ(p.PNG_Compression, 7);
  EXPECT_EQ(p.JPEG_Scale, ioJPEG_HALF);
  EXPECT_EQ(p.TGA_Author, "kept");
  EXPECT_EQ(p.ImageIndex(), 9);  // item 8 came later
}

// Version 51 on: the big-TIFF flag stands before the two Photoshop blocks, as written.
TEST(IOParamsStream, BigTIFFFlagBeforePhotoshopBlocks) {
  TIOParamsVals a;
  a.TIFF_BigTIFF = true;
  a.TIFF_StripCount = 0x11223344;
  a.TIFF_PhotoshopImageResources = {0xAA, 0xBB, 0xCC};
  const std::string bytes = Save(a);
  const std::string expected = std::string("\x44\x33\x22\x11\x01\x03\x00\x00\x00\xAA\xBB\xCC\x00\x00\x00\x00", 16);
  EXPECT_NE(bytes.find(expected), std::string::npos);
  TIOParamsVals b;
  Load(b, bytes);
  EXPECT_TRUE(b.TIFF_BigTIFF);
  EXPECT_EQ(b.TIFF_PhotoshopImageResources, (TIEArrayOfByte{0xAA, 0xBB, 0xCC}));
  EXPECT_TRUE(b.TIFF_PhotoshopImageSourceData.empty());
  EXPECT_EQ(b.GIF_Version, "GIF89a");
}

// A record cut at any byte raises EReadError and never reads outside the given bytes (the
// memory stream over a heap copy of exactly that length lets the sanitizer see it).
TEST(IOParamsStream, TruncatedRecordsRaise) {
  TIOParamsVals a;
  FillAll(a);
  const std::string full = Save(a);
  for (size_t n = 0; n < full.size(); ++n) {
    std::unique_ptr<char[]> cut(new char[n ? n : 1]);
    std::memcpy(cut.get(), full.data(), n);
    TIEMemStream s(cut.get(), int64_t(n));
    TIOParamsVals b;
    EXPECT_THROW(b.LoadFromStream(s), EReadError) << "cut at " << n;
  }
}

// Counts and lengths beyond the bytes left (negative, huge) raise before allocating.
TEST(IOParamsStream, HugeCountsRaise) {
  TIOParamsVals a;
  const std::string full = Save(a);
  struct Case {
    const char* name;
    size_t offset;  // of an int32 count or length in a fresh object's record
  };
  // Fresh object: version 4, dict count 4 + 2n, EXIF size 4, name length...
  const int32_t dictUnits = *reinterpret_cast<const int32_t*>(full.data() + 4);
  const size_t exifAt = 8 + size_t(dictUnits) * 2;
  const int32_t exifSize = *reinterpret_cast<const int32_t*>(full.data() + exifAt);
  const size_t nameAt = exifAt + 4 + size_t(exifSize);
  const size_t mapAt = nameAt + 4 + 4 + 6 * 4;  // empty name, file type, six numbers
  const Case cases[] = {{"dictionary", 4}, {"exif block", exifAt}, {"file name", nameAt}, {"colour map", mapAt}};
  for (const Case& c : cases) {
    for (int32_t bad : {-1, INT32_MIN, INT32_MAX, 0x40000000}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(bad));
      std::string b = full;
      std::memcpy(b.data() + c.offset, &bad, 4);
      // A negative EXIF size stands for an empty block: its bytes go with it.
      if (bad < 0 && c.offset == exifAt) b.erase(exifAt + 4, size_t(exifSize));
      TIOParamsVals p;
      if (bad < 0 && (c.offset == mapAt || c.offset == exifAt)) {
        // A negative colour map count or EXIF size means none; the rest still reads.
        EXPECT_NO_THROW(Load(p, b));
        EXPECT_EQ(p.ColorMapCount(), 0);
      } else {
        EXPECT_THROW(Load(p, b), EReadError);
      }
    }
  }
}

// A version above the current one reads as the current one; a negative version reads no
// item and keeps the fields.
TEST(IOParamsStream, OutOfRangeVersions) {
  TIOParamsVals a;
  a.JPEG_Quality = 12;
  std::string bytes = Save(a);
  const int32_t v99 = 99;
  std::memcpy(bytes.data(), &v99, 4);
  TIOParamsVals b;
  Load(b, bytes);
  EXPECT_EQ(b.JPEG_Quality, 12);

  TIOParamsVals c;
  c.Width = 5;
  Load(c, Rec().I32(-3).b);
  EXPECT_EQ(c.Width, 5);
}

TEST(IOParamsStream, FileRoundTripAndMissingFile) {
  const std::string path = ::testing::TempDir() + "/params_stream.bin";
  TIOParamsVals a;
  FillAll(a);
  a.SaveToFile(path);
  TIOParamsVals b;
  b.LoadFromFile(path);
  EXPECT_EQ(Save(b), Save(a));
  std::remove(path.c_str());
  EXPECT_THROW(b.LoadFromFile(path), Exception);
}

namespace {

// The EXIF block of a record: its offset and bytes.
struct ExifBlock {
  size_t at = 0;  // of the int32 size
  std::string bytes;
};

ExifBlock FindExifBlock(const std::string& record) {
  const int32_t dictUnits = *reinterpret_cast<const int32_t*>(record.data() + 4);
  ExifBlock b;
  b.at = 8 + size_t(dictUnits) * 2;
  const int32_t n = *reinterpret_cast<const int32_t*>(record.data() + b.at);
  b.bytes = record.substr(b.at + 4, size_t(n));
  return b;
}

}  // namespace

// The EXIF block is a TIFF of its own that outside readers walk, with the EXIF and GPS
// data in their sub-directories.
TEST(IOParamsStream, ExifBlockIsATiffWithExifAndGps) {
  TIOParamsVals a;
  a.EXIF_HasEXIFData = true;
  a.EXIF_Make = "BlockMaker";
  a.EXIF_Model = "M7";
  a.SetEXIF_FNumber(2.8);
  a.EXIF_GPSVersionID = "2.2.0.0";
  a.SetEXIF_GPSLatitude(48.5);
  a.EXIF_GPSLatitudeRef = "N";
  a.SetEXIF_GPSLongitude(11.25);
  a.EXIF_GPSLongitudeRef = "E";
  const ExifBlock block = FindExifBlock(Save(a));
  ASSERT_GT(block.bytes.size(), 8u);
  EXPECT_EQ(block.bytes.substr(0, 4), std::string("II*\0", 4));

  testsupport::TempDir dir;
  const std::string path = dir.File("block.tif");
  {
    std::ofstream f(path, std::ios::binary);
    f.write(block.bytes.data(), std::streamsize(block.bytes.size()));
  }
  // The block holds no image, so it has no image size; tiffdump walks it (tiffinfo refuses
  // a directory without ImageLength).
  const std::string dump = imagingtest::Sh("/usr/bin/tiffdump " + path);
  EXPECT_NE(dump.find("Directory 0"), std::string::npos) << dump;
  EXPECT_NE(dump.find("34665"), std::string::npos) << dump;  // the EXIF sub-directory
  EXPECT_NE(dump.find("34853"), std::string::npos) << dump;  // the GPS sub-directory
  const std::string tags = imagingtest::Sh("/usr/bin/exiftool -s -s -n -Make -Model -FNumber -GPSLatitude "
                                           "-GPSLongitude " + path);
  EXPECT_NE(tags.find("Make: BlockMaker"), std::string::npos) << tags;
  EXPECT_NE(tags.find("Model: M7"), std::string::npos) << tags;
  EXPECT_NE(tags.find("FNumber: 2.8"), std::string::npos) << tags;
  EXPECT_NE(tags.find("GPSLatitude: 48.5"), std::string::npos) << tags;
  EXPECT_NE(tags.find("GPSLongitude: 11.25"), std::string::npos) << tags;
}

// A block that is no TIFF (garbage of the same length, a header pointing at garbage) is
// taken for what it is: the rest of the record reads as written.
TEST(IOParamsStream, ExifBlockThatIsNoTiffIsIgnored) {
  TIOParamsVals a;
  a.EXIF_HasEXIFData = true;
  a.EXIF_Make = "Written";
  a.JPEG_Quality = 21;
  const std::string record = Save(a);
  const ExifBlock block = FindExifBlock(record);
  ASSERT_GT(block.bytes.size(), 16u);
  const std::string header("II*\0\x08\0\0\0", 8);
  for (const std::string& replacement :
       {std::string(block.bytes.size(), '\x5A'), header + std::string(block.bytes.size() - 8, '\xFF')}) {
    std::string bad = record;
    bad.replace(block.at + 4, block.bytes.size(), replacement);
    TIOParamsVals b;
    ASSERT_NO_THROW(Load(b, bad));
    EXPECT_EQ(b.JPEG_Quality, 21);
  }
}

// The block is read from its one directory whatever page, sub-image or tile the reading
// object pointed at before; those fields then take the record's values.
TEST(IOParamsStream, ExifBlockReadWhateverTheTargetsPage) {
  TIOParamsVals a;
  a.EXIF_HasEXIFData = true;
  a.EXIF_Make = "PageMaker";
  const std::string record = Save(a);
  TIOParamsVals b;
  b.SetImageIndex(2);
  b.TIFF_SubIndex = 1;
  b.TIFF_GetTile = 3;
  Load(b, record);
  EXPECT_EQ(b.EXIF_Make, "PageMaker");
  EXPECT_EQ(b.TIFF_ImageIndex(), 0);
  EXPECT_EQ(b.TIFF_SubIndex, -1);
  EXPECT_EQ(b.TIFF_GetTile, -1);
}

}  // namespace io_params_stream_test
