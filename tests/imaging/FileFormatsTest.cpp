// The image file-format registry: the built-in table, lookups by type and extension, and
// formats registered from outside.
#include <gtest/gtest.h>

#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/io/IEFileFormats.h"
#include "imaging/io/IEInit.h"
#include "imaging/io/IEInternetLib.h"
#include "imaging/io/imagingio.h"

namespace file_formats_test {

namespace {

// Each test starts from the built-in table and an empty plug-in list. The registry's part
// of the unit's start is done by hand: the whole start-up also installs the LZW coders into
// the global settings once per process, which other suites check on settings of their own.
void StartRegistry() {
  BuildFileFormatRegistry();
  CreateIOPluginList();
}

class FileFormats : public ::testing::Test {
 protected:
  void SetUp() override {
    FinalizeImageIOUnit();
    StartRegistry();
  }
  // Other suites of this program rely on the unit as the program's start left it
  // (started); they may run after these in any order.
  void TearDown() override {
    FinalizeImageIOUnit();
    InitializeImageIOUnit();
  }
};

}  // namespace

TEST_F(FileFormats, LookupByType) {
  struct Case {
    int32_t type;
    const char* name;  // null: no entry
  } const cases[] = {{0, nullptr},           {15, nullptr},        {22, nullptr},      {-1, nullptr},
                     {20, "Camera RAW"},     {1, "TIFF Bitmap"},   {21, "Raw Bitmap"}, {27, "Layers and objects"},
                     {18, "Adobe PDF"},      {7, "Windows Cursor"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    TIEFileFormatInfo* info = FindFileFormatByType(c.type);
    if (!c.name) {
      EXPECT_EQ(info, nullptr);
      continue;
    }
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->FullName, c.name);
    EXPECT_TRUE(info->InternalFormat);
    EXPECT_EQ(info->TryFunction, &InternalFormatTry);
  }
  EXPECT_EQ(FindFileFormatByType(7)->WriteFunction, nullptr);
  EXPECT_EQ(FindFileFormatByType(7)->ReadFunction, &InternalFormatRead);
  EXPECT_EQ(FindFileFormatByType(17)->ReadFunction, nullptr);
  EXPECT_EQ(FindFileFormatByType(18)->WriteFunction, &InternalFormatWrite);
  EXPECT_EQ(FindFileFormatByType(3)->DialogPage, ppJPEG);
  EXPECT_EQ(FileFormatRegistry()->size(), 24u);
}

TEST_F(FileFormats, LookupByExtension) {
  struct Case {
    const char* ext;
    int32_t type;
  } const cases[] = {{".JPG", 3}, {"jpg", 3},  {"Jpe", 3},  {"..jpg", 0}, {"", 0},   {".", 0},  {"raw", 20},
                     {"pix", 11}, {"eps", 17}, {"ps", 17},  {"TIFF", 1},  {"xif", 1}, {"psb", 24}, {"nosuch", 0},
                     {"jp", 0},   {"jpg ", 0}, {"J2C", 14}, {"all", 27}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    EXPECT_EQ(FileTypeFromExtension(c.ext), c.type);
  }
}

TEST_F(FileFormats, ExtensionItems) {
  EXPECT_EQ(GetFileFormatExtensionCount(1), 6);
  EXPECT_EQ(GetFileFormatExtension(1, 5), "XIF");
  EXPECT_EQ(GetFileFormatExtension(1, 6), "");
  EXPECT_EQ(GetFileFormatExtension(1, -1), "");
  EXPECT_EQ(GetFileFormatExtensionCount(21), 0);
  EXPECT_EQ(GetFileFormatExtensionCount(15), 0);
  EXPECT_EQ(GetFileFormatExtensionCount(20), 13);
  EXPECT_EQ(FindFileFormatByType(11)->SuitableExtension, "targa");
}

// From outside: the suitable extension defaults to the first item; an extension that a
// built-in format already claims keeps finding the built-in one.
TEST_F(FileFormats, OutsideFormats) {
  RegisterFileFormat(new TIEFileFormatInfo(100, "Outside", "ABC;DEF", "", false, 0, nullptr, nullptr, nullptr));
  RegisterFileFormat(new TIEFileFormatInfo(101, "Second JPEG", "JPG", "", false, 0, nullptr, nullptr, nullptr));
  RegisterFileFormat(new TIEFileFormatInfo(102, "No list", "Xyz", "", false, 0, nullptr, nullptr, nullptr));
  RegisterFileFormat(new TIEFileFormatInfo(103, "Empty", "", "", false, 0, nullptr, nullptr, nullptr));
  EXPECT_EQ(FindFileFormatByType(100)->SuitableExtension, "ABC");
  EXPECT_EQ(FindFileFormatByType(102)->SuitableExtension, "Xyz");
  EXPECT_EQ(FindFileFormatByType(103)->SuitableExtension, "");
  EXPECT_EQ(FileTypeFromExtension("def"), 100);
  EXPECT_EQ(FileTypeFromExtension("jpg"), 3);
  EXPECT_EQ(FindFileFormatByType(101)->FullName, "Second JPEG");
  // A second entry with the same type is found only after the first is gone.
  RegisterFileFormat(new TIEFileFormatInfo(100, "Later", "GHI", "", false, 0, nullptr, nullptr, nullptr));
  EXPECT_EQ(FindFileFormatByType(100)->FullName, "Outside");
  UnregisterFileFormat(100);
  EXPECT_EQ(FindFileFormatByType(100)->FullName, "Later");

  const size_t before = FileFormatRegistry()->size();
  UnregisterFileFormat(555);
  UnregisterFileFormat(0);
  EXPECT_EQ(FileFormatRegistry()->size(), before);
}

TEST_F(FileFormats, StopFreesRegistry) {
  RegisterFileFormat(new TIEFileFormatInfo(100, "Outside", "ABC", "", false, 0, nullptr, nullptr, nullptr));
  FinalizeImageIOUnit();
  EXPECT_EQ(GetIEGlobalSettings().FileFormats, nullptr);
  EXPECT_EQ(FileFormatRegistry(), nullptr);
  EXPECT_EQ(IOPlugins(), nullptr);
  EXPECT_EQ(FindFileFormatByType(1), nullptr);
  EXPECT_EQ(FileTypeFromExtension("tif"), 0);
  EXPECT_EQ(GetFileFormatExtensionCount(1), 0);
  StartRegistry();
  EXPECT_EQ(FileTypeFromExtension("tif"), 1);
  EXPECT_EQ(FindFileFormatByType(100), nullptr);
  ASSERT_NE(IOPlugins(), nullptr);
  EXPECT_TRUE(IOPlugins()->empty());
}

// Stopping the unit unregisters each plug-in's format and frees its record.
TEST_F(FileFormats, StopUnloadsPlugins) {
  RegisterFileFormat(new TIEFileFormatInfo(120, "Plugged", "PLG", "", false, 0, nullptr, nullptr, nullptr));
  auto* p = new TIEIOPlugin;
  p->FileType = 120;
  p->Lock = new std::mutex;
  IOPlugins()->push_back(p);
  UnloadIOPlugins();
  EXPECT_EQ(FindFileFormatByType(120), nullptr);
  EXPECT_TRUE(IOPlugins()->empty());
}

// Stopping the unit frees the CMYK / sRGB profile pair and the shared sRGB profile; the
// next CMYK conversion makes them anew and converts as before.
TEST_F(FileFormats, StopFreesColourProfiles) {
  InitCMYKProfiles();
  TRGB before;
  ConvertCMYKToRGB(0x40C08020, before);
  EXPECT_TRUE(CMYKProfilesMade());
  FinalizeImageIOUnit();
  EXPECT_FALSE(CMYKProfilesMade());
  StartRegistry();
  InitCMYKProfiles();
  EXPECT_TRUE(CMYKProfilesMade());
  TRGB after;
  ConvertCMYKToRGB(0x40C08020, after);
  EXPECT_EQ(after, before);
}

// The internet client library is bound with every entry point and works; stopping the
// unit releases it, and binding again binds anew.
TEST_F(FileFormats, InternetLibraryBindsAndStopReleasesIt) {
  BindWinInet();
  const TIEInternetLib& lib = IEInternetLib();
  ASSERT_NE(lib.Handle, nullptr);
  ASSERT_NE(lib.EasyInit, nullptr);
  void* easy = lib.EasyInit();
  ASSERT_NE(easy, nullptr);
  lib.EasyCleanup(easy);
  EXPECT_STREQ(lib.EasyStrError(0), "No error");
  BindWinInet();  // already bound: the same binding
  EXPECT_EQ(IEInternetLib().Handle, lib.Handle);
  FinalizeImageIOUnit();
  EXPECT_EQ(IEInternetLib().Handle, nullptr);
  EXPECT_EQ(IEInternetLib().EasyPerform, nullptr);
  StartRegistry();
  BindWinInet();
  EXPECT_NE(IEInternetLib().EasyPerform, nullptr);
  UnbindWinInet();
  EXPECT_EQ(IEInternetLib().Handle, nullptr);
}

}  // namespace file_formats_test
