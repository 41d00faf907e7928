// The loader framework with test plug-ins: the order of candidates, the errors that pass a
// source on or end the search, the allocators, the picture registry and the bitmap's loads.
#include "raster/ImageLoader.h"

#include <gtest/gtest.h>

#include <tuple>

#include "imaging/core/util/IEImageLimits.h"
#include "raster/BitmapTools.h"
#include "raster/ImageLoader.JPG.IPP.h"
#include "vfs/VFS.Tools.h"
#include "tests/raster/ImageIOTestSupport.h"

namespace image_loader_test {

using namespace imageiotest;

namespace {

// What the test plug-ins did, by name.
std::vector<std::string>& Calls() {
  static std::vector<std::string> c;
  return c;
}

// Declines every source after reading from it (and puts the position back).
struct TDeclinePlugin : TImageLoaderPlugin {
  static std::string BaseFileFormatExt() { return "TSTA"; }
  static int32_t Priority() { return 20000; }
  static TImageLoaderPluginCapabilities GetCapabilities() { return lpcSetCanLoadInAllocator; }
  bool Load(const TImageAllocator&) override {
    Calls().push_back("decline");
    char b[2];
    const int64_t at = FStream->GetPosition();
    FStream->Read(b, 2);
    FStream->Seek(at, soBeginning);
    FInfo->SetLoadError(ileFormatNotSupported);
    return false;
  }
};

// Fails without an error of its own.
struct TSilentPlugin : TImageLoaderPlugin {
  static std::string BaseFileFormatExt() { return "TSTB"; }
  static int32_t Priority() { return 15000; }
  static TImageLoaderPluginCapabilities GetCapabilities() { return lpcSetCanLoadInAllocator; }
  bool Load(const TImageAllocator&) override {
    Calls().push_back("silent");
    return false;
  }
};

// Reads a 3 x 2 "image" whose first byte must be 'P' and writes a pattern; asks with the
// pitch its stream's second byte gives in extra pixels.
struct TPatternPlugin : TImageLoaderPlugin {
  static std::string BaseFileFormatExt() { return "TSTC"; }
  static int32_t Priority() { return 100; }
  static TImageLoaderPluginCapabilities GetCapabilities() { return lpcSetCanLoadInAllocator | lpcSetCanLoadDesiredSize; }
  bool Load(const TImageAllocator& Allocator) override {
    Calls().push_back("pattern");
    uint8_t b[2] = {0, 0};
    if (FStream->Read(b, 2) != 2 || b[0] != 'P') return false;
    TImageAllocatorOptions o{3, 2, (3 + b[1]) * 4};
    void* bits = nullptr;
    if (!Allocator(o, bits)) return false;
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < 3; ++x) static_cast<TColor32*>(bits)[y * (o.PitchBytes / 4) + x] = 0xFF000000u | (y * 3 + x);
    FInfo->ImageInfo()->OriginalWidth = 30;
    FInfo->ImageInfo()->OriginalHeight = 20;
    return true;
  }
};

// The pattern plug-in without the allocator capability.
struct TBitmapOnlyPlugin : TPatternPlugin {
  static std::string BaseFileFormatExt() { return "TSTD"; }
  static TImageLoaderPluginCapabilities GetCapabilities() { return 0; }
};

void RegisterTestPlugins() {
  static bool done = false;
  if (done) return;
  done = true;
  TLoaderPlugins& r = GlobalLoaderPlugins();
  // Each list in the order the search must visit it, whatever the order of registration.
  r.Add("TSTA", PluginClassOf<TPatternPlugin>());
  r.Add("TSTA", PluginClassOf<TDeclinePlugin>());
  r.Add("TSTB", PluginClassOf<TPatternPlugin>());
  r.Add("TSTB", PluginClassOf<TSilentPlugin>());
  r.Add("TSTE", PluginClassOf<TSilentPlugin>());
  r.Add("TSTE", PluginClassOf<TDeclinePlugin>());
  r.Add("TSTC", PluginClassOf<TPatternPlugin>());
  r.Add("TSTC", PluginClassOf<TPatternPlugin>());
  r.Add("TSTD", PluginClassOf<TBitmapOnlyPlugin>());
}

class ImageLoaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterServices();
    RegisterTestPlugins();
  }
  void SetUp() override { Calls().clear(); }
};

TEST_F(ImageLoaderTest, ExtensionsAreStoredWithoutDotInUpperCase) {
  TImageLoader l;
  auto s = StreamOf("x");
  for (auto [given, stored] : std::vector<std::pair<std::string, std::string>>{
           {".Jpg", "JPG"}, {"jpeg", "JPEG"}, {"JPEG", "JPEG"}, {"", ""}, {".", ""}}) {
    l.SetStream(s.get(), given);
    EXPECT_EQ(l.FileExt(), stored) << given;
  }
}

TEST_F(ImageLoaderTest, RegistryKeepsOneEntryPerClassSortedByPriority) {
  TLoaderPlugins& r = GlobalLoaderPlugins();
  EXPECT_EQ(r.PluginsFor("TSTC").size(), 1u) << "a second registration adds nothing";
  const auto a = r.PluginsFor("TSTA");
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0], PluginClassOf<TDeclinePlugin>());
  EXPECT_EQ(a[1], PluginClassOf<TPatternPlugin>());
  TImageLoaderPluginClass c = nullptr;
  EXPECT_TRUE(r.TryGetValue("TSTA", 2, c));
  EXPECT_EQ(c, PluginClassOf<TVCLGraphicLoaderPlugin>()) << "the last-resort plug-in follows the list";
  EXPECT_FALSE(r.TryGetValue("TSTA", 3, c));
  EXPECT_EQ(c, nullptr);
  EXPECT_TRUE(r.TryGetValue("NOSUCHEXT", 0, c));
  EXPECT_EQ(c, PluginClassOf<TVCLGraphicLoaderPlugin>());
  EXPECT_FALSE(r.TryGetValue("NOSUCHEXT", 1, c));
  // The built-in JPEG plug-ins: the fast decoder before the image library's reader.
  const auto jpg = r.PluginsFor("JPG");
  ASSERT_EQ(jpg.size(), 2u);
  EXPECT_EQ(jpg[0]->Priority(), 10000);
  EXPECT_EQ(jpg[1]->Priority(), 9900);
  EXPECT_EQ(r.PluginsFor("JPEG"), jpg);
}

TEST_F(ImageLoaderTest, SearchOrderAndErrors) {
  struct Case {
    std::string Bytes, Ext;
    bool Loads;
    TImageLoadError Error;
    std::vector<std::string> Calls;
  } cases[] = {
      // Declined: the next candidate reads the stream from the same position.
      // The decline stays the loader's error even though a later plug-in loads.
      {"P\0", "tsta", true, ileFormatNotSupported, {"decline", "pattern"}},
      // Failing without an error ends the search at once.
      {"P\0", "tstb", false, ileGeneric, {"silent"}},
      // A declined source stays declined: the silent failure after it passes it on to the
      // last-resort plug-in, which has no picture class for it.
      {"P\0", "tste", false, ileFormatNotSupported, {"decline", "silent"}},
      // The plug-in's own failure after reading.
      {"Q\0", "tstc", false, ileGeneric, {"pattern"}},
      // No plug-in at all: the last-resort plug-in fails.
      {"P\0", "pcx", false, ileGeneric, {}},
      {"P\0", "gif", false, ileGeneric, {}},
      {"P\0", "tif", false, ileGeneric, {}},
      {"P\0", "psd", false, ileGeneric, {}},
      {"P\0", "emf", false, ileGeneric, {}},
  };
  for (const Case& c : cases) {
    Calls().clear();
    TImageLoadError e = ileOk;
    IPtr<IBitmap32> b = Load(std::string(c.Bytes.data(), 2), c.Ext, &e);
    EXPECT_EQ(bool(b), c.Loads) << c.Ext;
    EXPECT_EQ(e, c.Error) << c.Ext;
    EXPECT_EQ(Calls(), c.Calls) << c.Ext;
    if (b) {
      EXPECT_EQ(b->GetWidth(), 3);
      EXPECT_EQ(b->GetPixel(2, 1), 0xFF000005u);
    }
  }
}

// A picture whose content is another format than its extension names (a PNG saved as
// ".pbm"), or behind an extension no loader takes (a JPEG 2000 file as ".jpf"), loads by its
// content, as PIL opens both; bytes of no format keep the extension's failure.
TEST_F(ImageLoaderTest, ContentDecidesWhenTheExtensionFails) {
  testsupport::TempDir dir;
  const char* make = "import numpy as np\n"
                     "im = Image.fromarray((np.arange(5 * 4 * 3).reshape(4, 5, 3) * 13 % 256).astype(np.uint8))\n";
  for (const auto& [name, ext, code] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"png.pbm", "pbm", "im.save(out, 'PNG')"},
           {"jp2.jpf", "jpf", "im.save(out, 'JPEG2000', irreversible=False, no_jp2=False)"}}) {
    SCOPED_TRACE(name);
    const std::string bytes = MakePicture(dir, name, std::string(make) + code);
    IPtr<IBitmap32> b = Load(bytes, ext);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->GetWidth(), 5);
    ASSERT_EQ(b->GetHeight(), 4);
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 5; ++x) {
        const uint32_t k = uint32_t(y * 5 + x) * 3;
        const TColor32 want = 0xFF000000u | ((k * 13) % 256) << 16 | (((k + 1) * 13) % 256) << 8 | ((k + 2) * 13) % 256;
        EXPECT_EQ(b->GetPixel(x, y), want) << x << "," << y;
      }
  }
  TImageLoadError e = ileOk;
  EXPECT_EQ(Load("P9 not a picture at all", "pbm", &e), nullptr);
  EXPECT_EQ(e, ileGeneric);
}

TEST_F(ImageLoaderTest, NoSourceGivesFalseWithoutError) {
  IPtr<IBitmap32> b = NewBitmap32();
  TImageLoader none;
  EXPECT_FALSE(none.LoadAsBitmap32(b));
  EXPECT_EQ(none.LoadError(), ileOk);
  testsupport::TempDir dir;
  TImageLoader missing;
  missing.SetFilename(dir.File("missing.jpg"), nullptr);
  EXPECT_FALSE(missing.LoadAsBitmap32(b));
  EXPECT_EQ(missing.LoadError(), ileOk);
  EXPECT_EQ(missing.LoadAsBitmap32(), nullptr);
}

TEST_F(ImageLoaderTest, BitmapAllocatorRecordsTheRequestAndRefusesOtherPitches) {
  IPtr<IBitmap32> b = NewBitmap32();
  TImageLoader l;
  auto s = StreamOf(std::string("P\0", 2));
  l.SetStream(s.get(), "tstc");
  ASSERT_TRUE(l.LoadAsBitmap32(b));
  EXPECT_EQ(l.LoadInfo().RequestedSize, (TSize{3, 2}));
  EXPECT_EQ(l.LoadInfo().LoaderCapabilities, lpcSetCanLoadInAllocator | lpcSetCanLoadDesiredSize);
  EXPECT_EQ(l.ImageInfo()->OriginalWidth, 30);
  EXPECT_EQ(l.ImageInfo()->OriginalHeight, 20);
  // A plug-in that would write its rows 8 bytes further apart than the bitmap's rows lie
  // would write past the bitmap: the allocator refuses it.
  TImageLoadError e = ileOk;
  EXPECT_EQ(Load(std::string("P\2", 2), "tstc", &e), nullptr);
  EXPECT_EQ(e, ileGeneric);
}

TEST_F(ImageLoaderTest, SizesBeyondTheImageLimitAreRefusedAsOutOfMemory) {
  IESetImageLimits(5, 0);
  TImageLoadError e = ileOk;
  IPtr<IBitmap32> b = Load(std::string("P\0", 2), "tstc", &e);
  IEResetImageLimits();
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(e, ileOutOfMemory);
}

TEST_F(ImageLoaderTest, LoadInAllocatorUsesOnlyCapablePlugins) {
  TCountingAllocator a;
  {
    TImageLoader l;
    auto s = StreamOf(std::string("P\1", 2));
    l.SetStream(s.get(), "tstc");
    ASSERT_TRUE(l.LoadInAllocator(a.Allocator()));
    ASSERT_EQ(a.Requests.size(), 1u);
    EXPECT_EQ(a.Requests[0].PitchBytes, 16) << "the caller's allocator may take any pitch";
    EXPECT_EQ(a.Pixels[4 + 2], 0xFF000005u);
  }
  struct Case {
    std::string Ext, Bytes;
    TImageLoadError Error;
  } cases[] = {
      {"tstd", std::string("P\0", 2), ileGeneric},  // not capable: counts as failed
      {"pcx", "anything", ileGeneric},              // no plug-in: never the picture classes
      {"tste", "xx", ileFormatNotSupported},
      // Every JPEG plug-in declines or fails silently: the error of the first decline stays.
      {"jpg", "not a jpeg at all", ileFormatNotSupported},
      {"bmp", "BM", ileGeneric},
  };
  for (const Case& c : cases) {
    TImageLoader l;
    auto s = StreamOf(c.Bytes);
    l.SetStream(s.get(), c.Ext);
    EXPECT_FALSE(l.LoadInAllocator(a.Allocator())) << c.Ext;
    EXPECT_EQ(l.LoadError(), c.Error) << c.Ext;
  }
}

TEST_F(ImageLoaderTest, PictureRegistryServesTheTableAndTheAdapters) {
  // PCX has no loader plug-in: its row is the image library's adapter, not a plug-in adapter.
  TGraphicClass pcx = TVCLGraphicLoaderPlugin::FindGraphicClass("PCX");
  ASSERT_NE(pcx, nullptr);
  EXPECT_EQ(pcx->ClassName, "TIEPCXImage");
  EXPECT_FALSE(pcx->IsLoaderPluginAdapter);
  EXPECT_EQ(TVCLGraphicLoaderPlugin::FindGraphicClass("SCR"), pcx);
  EXPECT_EQ(TVCLGraphicLoaderPlugin::FormatDescription("pix"), "TrueVision Bilder");
  EXPECT_EQ(TVCLGraphicLoaderPlugin::FindGraphicClass("jpc")->ClassName, "TIEJ2KImage");
  EXPECT_EQ(TVCLGraphicLoaderPlugin::FindGraphicClass("wmf"), nullptr) << "no metafile reader";
  TGraphicClass ico = TVCLGraphicLoaderPlugin::FindGraphicClass("ico");
  ASSERT_NE(ico, nullptr) << "icons through the image library's icon reader";
  EXPECT_FALSE(ico->IsLoaderPluginAdapter);
  EXPECT_EQ(TVCLGraphicLoaderPlugin::FormatDescription("ICO"), "Symbole");
  TGraphicClass jpg = TVCLGraphicLoaderPlugin::FindGraphicClass("jpg");
  ASSERT_NE(jpg, nullptr);
  EXPECT_TRUE(jpg->IsLoaderPluginAdapter);
  EXPECT_EQ(TVCLGraphicLoaderPlugin::FindGraphicClass("JPEG"), jpg);
  EXPECT_EQ(TVCLGraphicLoaderPlugin::FormatDescription("dib"), "BMP-Bilder");
  EXPECT_EQ(TVCLGraphicLoaderPlugin::FormatDescription("dnjpng"), "Dorneval JPNG");
  // "DIB" has no plug-in of its own: the last-resort plug-in reaches the BMP plug-in
  // through the adapter, but only for bitmap loads.
  const std::string bmp = TBytes()
                              .Raw("BM")
                              .U32(0)
                              .U32(0)
                              .U32(54)
                              .U32(40)
                              .U32(1)
                              .U32(1)
                              .U16(1)
                              .U16(24)
                              .U32(0)
                              .Zeros(20)
                              .U8(0x10)
                              .U8(0x20)
                              .U8(0x30)
                              .U8(0)
                              .S;
  TImageLoadError e = ileOk;
  IPtr<IBitmap32> b = Load(bmp, "dib", &e);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetPixel(0, 0), 0xFF302010u);
  TImageLoader l;
  auto s = StreamOf(bmp);
  l.SetStream(s.get(), ".DIB");
  TCountingAllocator a;
  EXPECT_FALSE(l.LoadInAllocator(a.Allocator()));
  EXPECT_EQ(l.LoadError(), ileGeneric);
}

TEST_F(ImageLoaderTest, BitmapLoadsThroughTheLoader) {
  testsupport::TempDir dir;
  const std::string jpg = MakePicture(dir, "p.jpg", "Image.new('RGB', (8, 6), (0, 0, 255)).save(out, quality=100)");
  // LoadFromStream with an extension; the default extension is BMP.
  IPtr<IBitmap32> b = NewBitmap32();
  b->LoadFromStream(StreamToIStream(StreamOf(jpg).release(), true), "jpg");
  EXPECT_EQ(b->GetWidth(), 8);
  EXPECT_EQ(b->GetPixel(3, 3) & 0xFFFFFF00u, 0xFF000000u);
  // A load that fails after the allocator ran leaves no half-written picture behind: the
  // bitmap is empty (a cut-short BMP, whose rows were allocated before the data ended).
  const std::string cut = TBytes()
                              .Raw("BM")
                              .U32(0)
                              .U32(0)
                              .U32(54)
                              .U32(40)
                              .U32(4)
                              .U32(4)
                              .U16(1)
                              .U16(24)
                              .U32(0)
                              .Zeros(20)
                              .Zeros(16)
                              .S;
  b->LoadFromStream(StreamToIStream(StreamOf(cut).release(), true));
  EXPECT_TRUE(b->Empty());
  EXPECT_EQ(b->GetWidth(), 0);

  // LoadFromFile: through the file-access service; a failure raises the German message.
  testsupport::WriteFile(dir.File("p.jpg"), jpg);
  b->LoadFromFile(dir.File("p.jpg"));
  EXPECT_EQ(b->GetHeight(), 6);
  testsupport::WriteFile(dir.File("broken.jpg"), "no picture");
  try {
    b->LoadFromFile(dir.File("broken.jpg"));
    FAIL() << "no exception";
  } catch (const Exception& x) {
    EXPECT_EQ(x.Message(), "Die Datei \"" + dir.File("broken.jpg") + "\" kann nicht geladen werden.");
  }
}

TEST_F(ImageLoaderTest, ResourcePicturesLoadByName) {
  IPtr<IBitmap32> b = NewBitmap32();
  ASSERT_TRUE(b->LoadFromResourceName(HInstance, "PWKTEST.JPG", "jpg"));
  EXPECT_EQ(b->GetWidth(), 120);
  EXPECT_EQ(b->GetHeight(), 90);
  const TColor32 left = b->GetPixel(10, 45), right = b->GetPixel(110, 45);
  EXPECT_NEAR(int((left >> 16) & 0xFF), 200, 3);
  EXPECT_NEAR(int(right & 0xFF), 200, 3);
  EXPECT_FALSE(b->LoadFromResourceName(HInstance, "NO_SUCH_PICTURE", "jpg"));
  EXPECT_FALSE(b->LoadFromResourceName(HInstance, "PWKTEST.JSON", "jpg")) << "not a picture";

  // A PNG resource keeps its alpha.
  ASSERT_TRUE(b->LoadFromResourceName(HInstance, "PWKTEST.PNG", "png"));
  EXPECT_EQ(b->GetWidth(), 120);
  EXPECT_EQ(b->GetPixel(10, 45), 0xFFC82828u);
  EXPECT_EQ(b->GetPixel(110, 45), 0x642828C8u);

  IPtr<IBitmap32> r;
  LoadBitmap32FromResource(HInstance, "PWKTEST.PNG", "png", dmBlend, r);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->GetPixel(119, 89), 0x642828C8u);
  LoadBitmap32FromResource(HInstance, "PWKTEST.JPG", "jpg", dmBlend, r);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->GetDrawMode(), dmBlend);
  EXPECT_EQ(r->GetWidth(), 120);
  LoadBitmap32FromResource(HInstance, "NO_SUCH_PICTURE", "jpg", dmBlend, r);
  EXPECT_EQ(r, nullptr) << "nil instead of an empty bitmap";
}

TEST_F(ImageLoaderTest, FileAccessAndVFSSources) {
  testsupport::TempDir dir;
  const std::string jpg = MakePicture(dir, "q.jpg", "Image.new('RGB', (5, 4), (9, 9, 9)).save(out)");
  testsupport::WriteFile(dir.File("Q.JPEG"), jpg);
  IPtr<IFileAccess> fa;
  ASSERT_TRUE(GetFileAccess(fa));
  TImageLoader l;
  TFileAccessOptionsV1 o;
  o.DefaultValues();
  l.SetFileAccess(fa, "Q.JPEG", std::vector<std::string>{dir.Path().string()}, &o);
  EXPECT_EQ(l.FileExt(), "JPEG");
  IPtr<IBitmap32> b = l.LoadAsBitmap32();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetWidth(), 5);
  // A file of the virtual file system: the extension from its URI.
  struct THandler : TVFSDummyProtocolHandler {
    using TVFSDummyProtocolHandler::TVFSDummyProtocolHandler;
    std::string ExtractFileExt(const std::string& Uri) override { return Uri.substr(Uri.rfind('.')); }
  };
  struct TFile : TVFSStreamFile {
    using TVFSStreamFile::TVFSStreamFile;
    IPtr<IVFSProtocolHandler> GetProtocolHandler() override {
      return IPtr<IVFSProtocolHandler>(New<THandler>(GetAbsoluteURI()));
    }
  };
  TImageLoader v;
  v.SetVFSFile(IPtr<IVFSFile>(Make<TFile>(StreamToIStream(StreamOf(jpg).release(), true), "/pics/q.Jpeg")));
  EXPECT_EQ(v.FileExt(), "JPEG");
  IPtr<IBitmap32> vb = v.LoadAsBitmap32();
  ASSERT_NE(vb, nullptr);
  EXPECT_EQ(vb->GetHeight(), 4);
  // A later source replaces the stream; a file that cannot be had clears it.
  l.SetFileAccess(fa, "nothing-here.jpg", &o);
  EXPECT_EQ(l.Stream(), nullptr);
  EXPECT_EQ(l.FileExt(), "");
}

}  // namespace

}  // namespace image_loader_test
