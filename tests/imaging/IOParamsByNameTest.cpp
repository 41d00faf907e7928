// Parameters read and set by name, and the file format in words.
#include <gtest/gtest.h>

#include <string>

#include "imaging/core/util/IEUtils.h"
#include "imaging/io/IEFileFormats.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/imagingio.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace io_params_by_name_test {

namespace {

// Restores the library's decimal separator after a test that changes it.
class SeparatorGuard {
 public:
  // The initializer list reads the old separator before the body sets the new one; the other way
  // round, the guard would save and restore the test's own value.
  explicit SeparatorGuard(char sep) : fOld(GetDecimalSeparator()) { SetDecimalSeparator(sep); }
  ~SeparatorGuard() { SetDecimalSeparator(fOld); }

 private:
  // The separator belongs to the whole process, not to a parameter object, so a value left behind
  // would change how later tests convert numbers.
  char fOld;
};

}  // namespace

// Case is ignored and control characters are dropped anywhere in a name, so a tab inside it or
// \x7F at its end does no harm. A space is no control character: "JPEG_QUALITY " with its trailing
// space is unknown. Unknown names answer with the text "INVALID PROPERTY" instead of throwing.
TEST(IOParamsByName, NamesIgnoreCaseAndControlCharacters) {
  // Nothing is set on this object, so the table also pins down the defaults. The colour map is
  // empty, which is why COLORMAPITEM0 is invalid here.
  TIOParamsVals p;
  struct Case {
    const char* name;
    const char* value;
  } const cases[] = {
      {"jpeg_quality", "80"},       {"JPEG_\tQUALITY", "80"},     {"\x01Jpeg_Quality\x7F", "80"},
      {"NOSUCHNAME", "INVALID PROPERTY"}, {"", "INVALID PROPERTY"}, {"JPEG_QUALITY ", "INVALID PROPERTY"},
      {"tiff_compressionstr", "UNCOMPRESSED"}, {"TIFF_PHOTOMETINTEPRETSTR", "RGB"},
      {"BITSPERSAMPLE", "8"},       {"FILETYPE", "0"},            {"ABORTING", "0"},
      {"ICO_BACKGROUND", "255, 255, 255"}, {"HDP_IMAGEQUALITY", "0.9"}, {"GIF_VERSION", "GIF89a"},
      {"COLORMAPCOUNT", "0"},       {"COLORMAPITEM0", "INVALID PROPERTY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(p.GetProperty(c.name), c.value);
  }
}

// Texts that do not convert store the name's own default.
TEST(IOParamsByName, SetPropertyDefaults) {
  // The fallback belongs to the name and need not be the value a fresh object holds: JPEG_QUALITY
  // starts at 80, yet "z" stores 0.
  struct Case {
    const char* name;
    const char* text;
    const char* readBack;
  } const cases[] = {
      {"BITSPERSAMPLE", "abc", "8"}, {"SAMPLESPERPIXEL", "x", "8"}, {"WIDTH", "", "1"},
      {"DPIX", "?", "1"},            {"TIFF_GETTILE", "q", "-1"},   {"TIFF_BYTEORDER", "z", "1"},
      {"BMPRAW_ROWALIGN", "z", "8"}, {"PS_PAPERHEIGHT", "z", "842"}, {"HDP_IMAGEQUALITY", "z", "0.9"},
      {"EXIF_BRIGHTNESSVALUE", "z", "-1000"}, {"EXIF_EXPOSUREMODE", "z", "-1"},
      {"EXIF_EXPOSURETIME", "z", "0"}, {"JPEG_QUALITY", "z", "0"},   {"JPEG_QUALITY", "95", "95"},
      {"PNG_COMPRESSION", "-", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.text);
    // A new object for each case keeps a value stored by one row, such as JPEG_QUALITY, from
    // showing up in the next.
    TIOParamsVals p;
    p.SetProperty(c.name, c.text);
    EXPECT_EQ(p.GetProperty(c.name), c.readBack);
  }
}

// 0x829D is the EXIF tag number of FNumber. Setting a real value lists the tag; a text that does
// not convert stores -1 and takes the tag off the list again.
TEST(IOParamsByName, TaggedEXIFSetterDropsTag) {
  TIOParamsVals p;
  p.SetEXIF_FNumber(2.8);
  // Captures p by reference, so each call searches the tag list as it stands at that moment.
  auto has = [&](int32_t tag) {
    for (int32_t t : p.EXIF_Tags())
      if (t == tag) return true;
    return false;
  };
  // Needed before the write: without it the last check would also pass if the setter had never
  // listed the tag.
  ASSERT_TRUE(has(0x829D));
  p.SetProperty("EXIF_FNUMBER", "abc");
  EXPECT_EQ(p.EXIF_FNumber(), -1);
  EXPECT_FALSE(has(0x829D));
}

// "0,5" is one half under either separator; read back always with a point.
TEST(IOParamsByName, DecimalSeparators) {
  struct Case {
    char sep;
    const char* text;
    double value;
  } const cases[] = {{'.', "0,5", 0.5}, {',', "0,5", 0.5}, {'.', "0.5", 0.5}, {',', "0.5", 0.5},
                     {'.', "1e3", 1000}, {',', "-2,25", -2.25}, {'.', "x", 0}, {'.', "1.2.3", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.sep) + " " + c.text);
    // Must stand before SetProperty, which converts the text under the separator in force. It is
    // destroyed at the end of each turn, so every case starts from the original separator.
    SeparatorGuard guard(c.sep);
    TIOParamsVals p;
    p.SetProperty("J2000_RATE", c.text);
    // Compares the stored number itself, so a mistake in reading back as text cannot hide one in
    // the conversion.
    EXPECT_DOUBLE_EQ(p.J2000_Rate, c.value);
  }
  SeparatorGuard guard(',');
  TIOParamsVals p;
  p.SetProperty("J2000_RATE", "0,5");
  EXPECT_EQ(p.GetProperty("J2000_RATE"), "0.5");
}

TEST(IOParamsByName, ColoursBooleansAndLinkedGroups) {
  TIOParamsVals p;
  p.SetProperty("PNG_BACKGROUND", "255, 128, 0");
  EXPECT_EQ(p.PNG_Background, MakeRGB(255, 128, 0));
  EXPECT_EQ(p.GetProperty("PNG_BACKGROUND"), "255, 128, 0");
  // Two numbers make no colour. The result is black as a whole, neither the old value nor a
  // partial (1, 2, 0).
  p.SetProperty("PNG_BACKGROUND", "1,2");
  EXPECT_EQ(p.PNG_Background, MakeRGB(0, 0, 0));

  // The image indexes are linked: a write through the GIF name shows under the general name and in
  // the CUR accessor.
  p.SetProperty("GIF_IMAGEINDEX", "4");
  EXPECT_EQ(p.GetProperty("IMAGEINDEX"), "4");
  EXPECT_EQ(p.CUR_ImageIndex(), 4);
  // The GIF image count and the file type can be read by name but not set: the write is dropped
  // without an error and both stay 0.
  p.SetProperty("GIF_IMAGECOUNT", "7");
  EXPECT_EQ(p.GIF_ImageCount(), 0);
  p.SetProperty("FILETYPE", "3");
  EXPECT_EQ(p.FileType, 0);

  // The flag is set to the opposite value before each text, here and in the next loop, so the
  // result can only come from that write.
  for (const char* t : {"t", "T", "true", "1"}) {
    p.GIF_FlagTranspColor = false;
    p.SetProperty("GIF_TRANSPARENT", t);
    EXPECT_TRUE(p.GIF_FlagTranspColor) << t;
  }
  // Any text outside the accepted ones clears the flag, even "yes" and "on".
  for (const char* t : {"yes", "0", "", "on"}) {
    p.GIF_FlagTranspColor = true;
    p.SetProperty("GIF_TRANSPARENT", t);
    EXPECT_FALSE(p.GIF_FlagTranspColor) << t;
  }
  p.SetProperty("DPIX", "200");
  EXPECT_EQ(p.DpiX(), 200);
  // The TIFF orientation written by name also arrives in the EXIF orientation.
  p.SetProperty("TIFF_ORIENTATION", "6");
  EXPECT_EQ(p.EXIF_Orientation(), 6);
}

// Texts travel as UTF-8 to Windows-1252 fields; control characters leave the value.
TEST(IOParamsByName, TextsAndControlCharacters) {
  TIOParamsVals p;
  // The two UTF-8 bytes C3 A9 become the single Windows-1252 byte E9, and the line end is dropped.
  // Reading by name converts back to UTF-8.
  p.SetProperty("TIFF_DOCUMENTNAME", "caf\xC3\xA9\r\n");
  EXPECT_EQ(p.TIFF_DocumentName, "caf\xE9");
  EXPECT_EQ(p.GetProperty("TIFF_DOCUMENTNAME"), "caf\xC3\xA9");
  // This field keeps UTF-8, so a character that Windows-1252 lacks survives.
  p.SetProperty("EXIF_XPTITLE", "\xE4\xB8\xAD");
  EXPECT_EQ(p.EXIF_XPTitle, "\xE4\xB8\xAD");
}

// Entries outside the colour map read as unknown and are not written, also for indexes
// near 2^31; entries inside read and write "R, G, B".
TEST(IOParamsByName, ColorMapItems) {
  TIOParamsVals p;
  const TRGB map[2] = {MakeRGB(1, 2, 3), MakeRGB(4, 5, 6)};
  p.SetColorMap(map, 2);
  EXPECT_EQ(p.GetProperty("COLORMAPITEM1"), "4, 5, 6");
  EXPECT_EQ(p.GetProperty("colormapitem"), "1, 2, 3");  // no number: entry 0
  p.SetProperty("COLORMAPITEM1", "7, 8, 9");
  EXPECT_EQ(p.ColorMap()[1], MakeRGB(7, 8, 9));
  for (const char* name : {"COLORMAPITEM2", "COLORMAPITEM-1", "COLORMAPITEM2147483647", "COLORMAPITEM-2147483648"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(p.GetProperty(name), "INVALID PROPERTY");
    p.SetProperty(name, "9, 9, 9");
  }
  // The rejected writes must neither touch a neighbouring entry nor enlarge the map.
  EXPECT_EQ(p.ColorMap()[0], MakeRGB(1, 2, 3));
  EXPECT_EQ(p.ColorMap()[1], MakeRGB(7, 8, 9));
  EXPECT_EQ(p.ColorMapCount(), 2);
  // A number past the integer range is no number: entry 0.
  EXPECT_EQ(p.GetProperty("COLORMAPITEM2147483648"), "1, 2, 3");
}

// The date in the library's short date form, both ways; a text that is no date keeps
// the old value.
TEST(IOParamsByName, TGADate) {
  // The separator replaces the one written in the format: "dd/mm/yyyy" with '.' gives 24.12.2023.
  struct Form {
    const char* format;
    char sep;
    const char* text;
  } const forms[] = {{"yyyy-mm-dd", '-', "2023-12-24"}, {"dd/mm/yyyy", '.', "24.12.2023"},
                     {"m/d/yyyy", '/', "12/24/2023"}};
  // Format and separator are global settings. The loop uses only EXPECT checks, which do not leave
  // the test, so a failed check still reaches the restoring lines at the end.
  const std::string oldFormat = GetShortDateFormat();
  const char oldSep = GetDateSeparator();
  for (const Form& f : forms) {
    SCOPED_TRACE(f.format);
    SetShortDateFormat(f.format);
    SetDateSeparator(f.sep);
    TIOParamsVals p;
    p.SetProperty("TGA_DATE", f.text);
    // Dates count days from 1899-12-30: 2024-01-01 is 45292, and eight days earlier is 45284. The
    // fraction is zero because the text has no time of day.
    EXPECT_DOUBLE_EQ(p.TGA_Date, 45284.0);  // 2023-12-24
    EXPECT_EQ(p.GetProperty("TGA_DATE"), f.text);
    for (const char* bad : {"2023-02-30", "30.02.2023", "2/30/2023", "no date", "", "1-1", "2023-12-24x"}) {
      p.SetProperty("TGA_DATE", bad);
      EXPECT_DOUBLE_EQ(p.TGA_Date, 45284.0) << bad;
    }
  }
  SetShortDateFormat(oldFormat);
  SetDateSeparator(oldSep);
}

TEST(IOParamsByName, FileTypeStr) {
  // The format descriptions come from the registry, which another test in the same process may
  // have built already.
  if (!FileFormatRegistry()) BuildFileFormatRegistry();
  struct Case {
    int32_t type;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*setup)(TIOParamsVals&);
    const char* text;
  } const cases[] = {
      {1, [](TIOParamsVals& p) { p.TIFF_Compression = ioTIFF_LZW; }, "TIFF Bitmap (TIFF) LZW"},
      {1, [](TIOParamsVals& p) { p.TIFF_Compression = ioTIFF_UNKNOWN; }, "TIFF Bitmap (TIFF)"},
      {3, [](TIOParamsVals& p) { p.JPEG_ColorSpace = ioJPEG_RGB; }, "JPEG Bitmap (JPEG)"},
      {3, [](TIOParamsVals& p) { p.JPEG_ColorSpace = ioJPEG_CMYK; }, "JPEG Bitmap (JPEG) CMYK"},
      {8, [](TIOParamsVals& p) { p.PNG_Interlaced = true; }, "Portable Network Graphics (PNG) Interlaced"},
      {5, [](TIOParamsVals&) {}, "Windows Bitmap (BMP) ver.3"},
      {11, [](TIOParamsVals&) {}, "Targa Bitmap (TARGA) Compressed"},
      {20, [](TIOParamsVals& p) { p.RAW_Camera = "Cam"; }, "Camera RAW (RAW) (Cam)"},
      {15, [](TIOParamsVals&) {}, ""},
      {0, [](TIOParamsVals&) {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TIOParamsVals p;
    // The type selects the description, and the fields that setup fills decide the suffix. An
    // unknown TIFF compression or a JPEG in RGB adds none, while LZW or CMYK is appended.
    p.FileType = c.type;
    c.setup(p);
    EXPECT_EQ(p.FileTypeStr(), c.text);
    EXPECT_EQ(p.GetProperty("FILETYPESTR"), c.text);
  }
}

// "ABORTING" by name is the owning load/save component's flag, both ways; parameters
// without an owner read "0" and drop a write.
TEST(IOParamsByName, AbortingIsTheOwnersFlag) {
  // Declared before io so that it is destroyed after it; io works on this bitmap through a
  // pointer.
  TIEBitmap target(2, 2, ie24RGB);
  auto io = TImagingIO::CreateFromBitmap(&target);
  // A reference to the component's own parameters; the writes below reach the owner through it.
  TIOParamsVals& p = io->Params();
  io->SetAborting(true);
  EXPECT_EQ(p.GetProperty("ABORTING"), "1");
  io->SetAborting(false);
  EXPECT_EQ(p.GetProperty("ABORTING"), "0");
  p.SetProperty("ABORTING", "1");
  EXPECT_TRUE(io->Aborting());
  p.SetProperty("aborting", "0");
  EXPECT_FALSE(io->Aborting());
  TIOParamsVals alone;
  alone.SetProperty("ABORTING", "1");
  EXPECT_EQ(alone.GetProperty("ABORTING"), "0");
}

// A frame loaded from an AVI file (written by OpenCV) by name reports the AVI type.
TEST(IOParamsByName, AviFrameSetsTheFileType) {
  testsupport::TempDir dir;
  const std::string avi = dir.File("clip.avi");
  int status = 0;
  // The video writer takes width before height, numpy height before width, so (8, 6) and (6, 8, 3)
  // describe the same frame. Error output is merged in for the failure message.
  const std::string out = imagingtest::RunCommand(
      testsupport::Python() + " -c \"import cv2, numpy as np\n"
      "w = cv2.VideoWriter('" + avi + "', cv2.VideoWriter_fourcc(*'MJPG'), 5, (8, 6))\n"
      "[w.write(np.full((6, 8, 3), 60 * i, np.uint8)) for i in range(3)]\n"
      "w.release()\" 2>&1",
      status);
  ASSERT_EQ(status, 0) << out;
  // Starts at 2 x 2, so the 8 x 6 checked below can only come from the loaded frame.
  TIEBitmap target(2, 2, ie24RGB);
  auto io = TImagingIO::CreateFromBitmap(&target);
  ASSERT_TRUE(io->LoadFromFile(avi));
  EXPECT_EQ(target.Width(), 8);
  EXPECT_EQ(target.Height(), 6);
  EXPECT_EQ(io->Params().FileType, ioAVI);
  EXPECT_EQ(io->Params().GetProperty("FILETYPE"), std::to_string(ioAVI));
  EXPECT_EQ(io->Params().FileName, avi);
}

}  // namespace io_params_by_name_test
