// Preset thumbnails: the picture beside a preset (language variants, extensions), the
// per-user disk cache (names, staleness, damaged files), placeholders shared per class and
// size, bad pictures, the mask and frame kinds rendering through the effect factory, and
// many threads asking one preset at once.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "effects/BitmapFX.Frame.ToolBoxPreset.Imp.h"
#include "effects/BitmapFX.Mask.ToolBoxPreset.Imp.h"
#include "effects/BitmapFX.Table.h"
#include "effects/BitmapFXInt.h"
#include "effects/PicFormatsUnit.h"
#include "effects/ToolboxImp.Presets.h"
#include "framework/ChangeNotifierImp.h"
#include "framework/DirManager.h"
#include "framework/StreamImp.h"
#include "framework/Gettext.h"
#include "framework/InterfaceFactory.h"
#include "platform/MainThread.h"
#include "raster/Bitmap32Cache.h"
#include "raster/Bitmap32Imp.h"
#include "raster/Raster32.Transforms.h"
#include "raster/BitmapTools.h"
#include "raster/ImageLoader.h"
#include "raster/ImageSaver.h"
#include "tests/support/TestSupport.h"
#include "vfs/VFS.FileSystemHandler.h"
#include "vfs/VFS.Tools.h"
#include "vfs/VFS.h"

namespace toolbox_thumbnail_test {

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::WriteFile;

// Only standard output is collected, so callers append 2>&1 when an error message should show in
// the failed check. The exit status is dropped: success is judged by the text alone. Trailing line
// ends are cut so that results compare equal to plain strings such as "96x72" or "ok". If the pipe
// cannot be opened the result is empty.
std::string Shell(const std::string& Cmd) {
  std::string out;
  FILE* p = ::popen(Cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A picture of W x H through PIL: a colour ramp, so that resampling shows.
void Picture(const fs::path& P, int W, int H, const char* Format = nullptr) {
  // PIL's save does not create missing folders, so the parent path has to exist first.
  fs::create_directories(P.parent_path());
  // Without a Format PIL chooses the file type from the extension; a given one is passed on as the
  // second argument of save.
  std::string fmt = Format ? std::string(", '") + Format + "'" : "";
  // Red follows x and green follows y: at W = 400 the last column gets 399 * 255 // 400 = 254.
  // Twelve crossing lines, 1 to 3 pixels wide, add sharp edges. The program stands in double
  // quotes for the shell, so the Python text itself may use single quotes only, and the path must
  // contain neither kind.
  std::string py = "from PIL import Image; im = Image.new('RGB', (" + std::to_string(W) + ", " + std::to_string(H) +
                   ")); im.putdata([(x * 255 // " + std::to_string(W) + ", y * 255 // " + std::to_string(H) +
                   ", 90) for y in range(" + std::to_string(H) + ") for x in range(" + std::to_string(W) +
                   ")]); from PIL import ImageDraw; d = ImageDraw.Draw(im); "
                   "[d.line([(i * 37 % " + std::to_string(W) + ", 0), (" + std::to_string(W) + " - i * 23 % " +
                   std::to_string(W) + ", " + std::to_string(H) + ")], fill=(255, 255 - i * 20, i * 20), width=1 + i % 3) "
                   "for i in range(12)]; im.save('" + P.string() + "'" + fmt + ")";
  // A failed ASSERT returns from this helper only, not from the test that called it; the macro
  // also requires the helper to return void.
  ASSERT_EQ(std::system((testsupport::Python() + " -c \"" + py + "\"").c_str()), 0);
}

// ---- A stand-in for the mask effect: the mask picture's blue byte into the alpha ----------

std::atomic<int> gFakeApplies{0};
// Unlike the counter these two are plain variables without a lock. They are read after the render
// has returned on the same thread, and SetUp does not reset them, so they mean something only
// after an apply in the same test.
std::string gFakeLastFile;
TSize gFakeLastSize;

// Holds one file name, reached through IFilename, and reads that file anew on each apply. The
// globals above record what the preset handed over, so a test can check the call without holding
// the effect object.
class TFakeMaskFX : public TInterfacedObject, public IBitmapFX, public IFilename {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, IBitmapFX, IBitmapFX1, IFilename)
  void ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix&, const IPtr<IVFSFileEnvironment>&,
                   const IPtr<IInterface>&) override {
    // Counted before the mask is loaded, so even an apply that ends early shows up. An unchanged
    // count therefore proves that the effect was not called at all.
    ++gFakeApplies;
    gFakeLastFile = FFile;
    // The size is taken before the mask touches the bitmap, so it is the size of the sample the
    // preset passed in.
    gFakeLastSize = TSize{Bitmap->GetWidth(), Bitmap->GetHeight()};
    TImageLoader loader;
    loader.SetVFSFile(TVFSTools::GetFile(FFile));
    IPtr<IBitmap32> mask = loader.LoadAsBitmap32();
    // An unreadable mask leaves the caller's bitmap exactly as it came.
    if (!mask) return;
    // The mask may have another size than the bitmap, 40 x 30 against 120 x 90 in the oval test,
    // so the filter is chosen before the mask is applied.
    mask->SetStretchFilter(sfLinear);
    ApplyBitmapMask(mask, Bitmap, 0, 0, 3);
  }
  // This overload does nothing and does not count, so a preset that rendered through it would
  // leave gFakeApplies unchanged.
  void ApplyEffect(TFXApplyEffectData&, const TFXApplyEffectRuntimeData&) override {}
  float GetDPI() override { return 96; }
  void SetDPI(float) override {}
  TFXQuality GetQuality() override { return fxqNonRealtime; }
  void SetQuality(TFXQuality) override {}
  std::string GetFilename() override { return FFile; }
  void SetFilename(const std::string& Value) override { FFile = Value; }
  IPtr<IStringList> GetAllFilenames() override { return nullptr; }
  bool ChangeFilename(const std::string&, const std::string&) override { return false; }
  IPtr<IStringList> GetAllRawFilenames() override { return nullptr; }
  std::string GetRawFilename() override { return FFile; }
  // Adding replaces the one stored name instead of extending a list, in line with an accepted file
  // count of 1.
  void AddFilename(const std::string& Value) override { FFile = Value; }
  int32_t AcceptedFileCount() override { return 1; }

 private:
  std::string FFile;
};

// Knows the mask effect's class only: the frame effect stays unknown.
class TFakeFactory : public TInterfacedObject, public IBitmapFXFactory {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, IBitmapFXFactory)
  bool CreateBitmapFX(const TGUID& AClassGuid, IPtr<IBitmapFX>& Fx) override {
    // The out parameter is cleared before the class is checked, so a refused request never leaves
    // the caller with an effect from an earlier call.
    Fx = nullptr;
    // Every class but the mask effect's is refused with false. The test of the mask and frame
    // kinds uses this to see what a frame preset does when its effect cannot be made.
    if (AClassGuid != TBitmapFXMaskKind::EffectClassGUID()) return false;
    Fx = IPtr<IBitmapFX>(Make<TFakeMaskFX>().get());
    return true;
  }
};

// ---- Test presets over the default thumbnail operations -----------------------------------

class TPicturePreset : public TFileBasedWithThumbnailToolboxPreset {
 public:
  // The name is more than a label: the tests find it in the placeholder keys, such as
  // "TPicturePreset96x72", and as the thumbnail creator's ID. Renaming the class means changing
  // those expectations too.
  std::string ClassName() const override { return "TPicturePreset"; }
};

// Uses the disk cache; counts and slows down its renders.
class TCachedPicturePreset : public TFileBasedWithThumbnailToolboxPreset {
 public:
  std::string ClassName() const override { return "TCachedPicturePreset"; }
  // This switches the disk cache on. TPicturePreset leaves the default, and its test checks that
  // no cache folder appears.
  bool UsesThumbnailCache() override { return true; }
  void CreateThumbnail(int32_t W, int32_t H, IPtr<IBitmap32>& Bitmap, void* UserData) override {
    // Counts attempts, not successes, since it runs before the picture is read. A thumbnail taken
    // from the disk cache does not pass through here, which is how the tests tell a cache hit from
    // a render.
    ++Renders;
    // The pause widens the time in which other threads can arrive while a render is under way; at
    // 0 it has no such effect.
    std::this_thread::sleep_for(std::chrono::milliseconds(SlowMs));
    TFileBasedWithThumbnailToolboxPreset::CreateThumbnail(W, H, Bitmap, UserData);
  }
  // Shared by all objects of the class, because the cache tests make a new preset for each step
  // and need one running total. It is atomic since a render may run on any of several threads.
  static inline std::atomic<int> Renders{0};
  // A plain int: a test sets it before it starts its threads, and it must not change while they
  // run.
  static inline int SlowMs = 0;
};

// Only the name is set here; the file need not exist, and one test passes the name of a file it
// has just removed.
template <class P>
IPtr<P> PresetFor(const fs::path& File) {
  IPtr<P> p = Make<P>();
  p->SetFilename(File.string());
  return p;
}

// A TColor32 carries alpha in its top byte, so the shift leaves a value from 0 to 255.
uint32_t Alpha(TColor32 C) { return C >> 24; }

// How many pixels of two bitmaps of one size differ.
int DifferentPixels(const IPtr<IBitmap32>& A, const IPtr<IBitmap32>& B) {
  // B is read at A's coordinates, so callers compare width and height before they call this.
  int differ = 0;
  for (int y = 0; y < A->GetHeight(); ++y)
    for (int x = 0; x < A->GetWidth(); ++x) differ += A->GetPixel(x, y) != B->GetPixel(x, y);
  return differ;
}

// A BMP header of 65536 x 32768 pixels at 32 bits, followed by a few bytes.
std::string HugeBmp() {
  std::string b = "BM";
  // BMP fields are little-endian, so the lowest byte goes first: 54 becomes 36 00 00 00 in hex.
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(char((v >> (8 * i)) & 0xFF));
  };
  auto u16 = [&](uint16_t v) {
    b.push_back(char(v & 0xFF));
    b.push_back(char(v >> 8));
  };
  // The size field tells the truth, 54 header bytes and 64 more, which is the length of the
  // returned string. Only the picture's dimensions are out of proportion to the data.
  u32(54 + 64);
  u32(0);
  u32(54);
  u32(40);
  // 65536 * 32768 is 2^31 pixels, one more than a signed 32-bit count can hold. At 4 bytes each
  // that is 2^33 bytes, which wraps to 0 in 32 bits, so a loader that multiplies in 32 bits would
  // see a harmless size.
  u32(65536);
  u32(32768);
  u16(1);
  u16(32);
  // Six zero fields of 4 bytes complete the 40-byte info header: 4 + 4 + 4 + 2 + 2 + 24. Zero in
  // the first of them means uncompressed pixels.
  for (int i = 0; i < 6; ++i) u32(0);
  b.append(64, '\0');
  return b;
}

// Builds the services a preset needs anew for each test: factories, file system, bitmap cache,
// loaders and savers. The user data folder is moved into a temporary one, so the disk cache starts
// empty. TearDown puts back the environment variable and the language and drops the factories.
class ToolboxThumbnailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The thread that runs the test body becomes the main thread. Cache files are written there,
    // so a test that renders on other threads has to serve the main thread's queue itself.
    TMainThread::Instance().MarkMainThread();
    TMainThread::Instance().Restart();
    SetInterfaceFactory(IPtr<IInterfaceFactory>(New<TInterfaceFactory>()));
    SetPluginInterfaceFactory(IPtr<IPluginInterfaceFactory>(New<TPluginInterfaceFactory>()));
    vfs->RegisterProtocolHandler(IPtr<IVFSProtocolHandler>(Make<TVFSPlainFileSystemProtocolHandler>()));
    RegisterSingletonByTypeInfo<IVirtualFileSystem>(IPtr<IInterface>(ToIInterface(vfs.get())), HInstance);
    RegisterSingletonByTypeInfo<IDirManager>(IPtr<IInterface>(ToIInterface(Make<TDirManager>().get())), HInstance);
    RegisterBitmap32Classes();
    // The sample picture of the mask and frame thumbnails is a module resource.
    RegisterOnDemandByTypeInfo<IResourceStream>(IPtr<ICreator>(New<TIResourceStreamCreator>()), HInstance);
    // A new bitmap cache for each test matters because placeholders live in it under class and
    // size; one kept from an earlier test would be found under the same key. The limit is 64 *
    // 2^20 = 67108864.
    RegisterSingletonByTypeInfo<IBitmap32Cache>(
        IPtr<IInterface>(static_cast<IInterface*>(New<TBitmap32Cache>(int64_t(64) << 20, false))), HInstance);
    // A virtual call, so the derived fixture can register other effects at this point. It works
    // because SetUp runs after the object is fully constructed.
    RegisterFactory();
    InitializeImageLoaders();
    InitializeImageSavers();
    // The value is copied into a string before setenv runs, since the pointer from getenv may not
    // outlive that change. hadXdg keeps an unset variable apart from one that is set but empty.
    const char* old = std::getenv("XDG_DATA_HOME");
    savedXdg = old ? old : "";
    hadXdg = old != nullptr;
    ::setenv("XDG_DATA_HOME", (dir.Path() / "data").c_str(), 1);
    savedLang = DefaultInstance().GetCurrentLanguage();
    // These are statics and globals that outlive the fixture object, so without the reset a count
    // from one test would reach the next in the same process.
    TCachedPicturePreset::Renders = 0;
    TCachedPicturePreset::SlowMs = 0;
    gFakeApplies = 0;
  }
  void TearDown() override {
    if (hadXdg) {
      ::setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
    // One test switches the user-interface language to "de"; the saved one is put back whichever
    // test ran.
    DefaultInstance().UseLanguage(savedLang);
    ReleaseVirtualFileSystem();
    SetInterfaceFactory(nullptr);
    SetPluginInterfaceFactory(nullptr);
  }
  virtual void RegisterFactory() {
    RegisterSingletonByTypeInfo<IBitmapFXFactory>(IPtr<IInterface>(ToIInterface(Make<TFakeFactory>().get())),
                                                  HInstance);
  }
  fs::path P(const std::string& Rel) { return dir.Path() / Rel; }
  // The folder does not depend on a preset's file name, so an object without one can answer. The
  // result follows XDG_DATA_HOME and is therefore valid only after SetUp has set it.
  fs::path CacheDir() {
    IPtr<TPicturePreset> p = Make<TPicturePreset>();
    return fs::path(p->GetThumbCacheDir());
  }

  TempDir dir;
  IPtr<TVirtualFileSystem> vfs = Make<TVirtualFileSystem>();
  std::string savedXdg, savedLang;
  bool hadXdg = false;
};

TEST_F(ToolboxThumbnailTest, ThePictureBesideAPresetFollowsTheLanguage) {
  // The rows fix the order of choice. The asked language wins, and with "fr" and no French picture
  // x_en.png goes before x.png, while "de" falls back to x.png. A language suffix on the preset
  // itself is also understood: x_de.dat finds x.png, but prefers x_de.png even for "fr". Among the
  // extensions png goes before dnjpng, and no picture gives an empty string.
  struct Case {
    std::vector<std::string> files;
    std::string preset, lang, expected;
  } cases[] = {
      {{"x.dat", "x.png", "x_de.png"}, "x.dat", "de", "x_de.png"},
      {{"x.dat", "x.png", "x_de.png"}, "x.dat", "en", "x.png"},
      {{"x.dat", "x.png", "x_de.png"}, "x.dat", "fr", "x.png"},
      {{"x.dat", "x.png", "x_en.png"}, "x.dat", "fr", "x_en.png"},
      {{"x.dat", "x.png", "x_en.png"}, "x.dat", "de", "x.png"},
      {{"x_de.dat", "x.png"}, "x_de.dat", "de", "x.png"},
      {{"x_de.dat", "x.png", "x_de.png"}, "x_de.dat", "fr", "x_de.png"},
      {{"x.dat", "x.dnjpng"}, "x.dat", "de", "x.dnjpng"},
      {{"x.dat", "x.dnjpng", "x.png"}, "x.dat", "de", "x.png"},
      {{"x.dat", "x.jpg"}, "x.dat", "en", "x.jpg"},
      {{"x.dat"}, "x.dat", "de", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each row gets its own folder, so files left by one row cannot satisfy the search of another.
    fs::path folder = P("case" + std::to_string(n++));
    fs::create_directories(folder);
    // The content is no picture at all: the search goes by file names and does not decode
    // anything.
    for (const std::string& f : c.files) WriteFile(folder / f, "x");
    SCOPED_TRACE(folder.string() + " " + c.lang);
    std::string found = FindThumbnailPicture((folder / c.preset).string(), c.lang);
    EXPECT_EQ(found, c.expected.empty() ? "" : (folder / c.expected).string());
  }
  // Through the preset, in the user-interface language.
  fs::create_directories(P("ui"));
  for (const char* f : {"y.dat", "y.png", "y_de.png"}) WriteFile(P("ui") / f, "x");
  // From here the language comes from the program's setting instead of an argument, so the same
  // choice is checked along the path a preset really takes.
  DefaultInstance().UseLanguage("de");
  IPtr<TPicturePreset> preset = PresetFor<TPicturePreset>(P("ui/y.dat"));
  std::string name;
  EXPECT_TRUE(preset->GetThumbnailFileName(name));
  EXPECT_EQ(name, P("ui/y_de.png").string());
}

TEST_F(ToolboxThumbnailTest, DefaultThumbnailFitsThePictureKeepingItsAspect) {
  // The scale is the smaller of 96 / w and 72 / h. For 400 x 200 that is 0.24, giving 96 x 48; for
  // 300 x 600 it is 0.12, giving 36 x 72. Small pictures are enlarged: 50 x 20 scales by 1.92 to
  // 96 x 38.4, which ends as 38.
  struct Case {
    int w, h, expW, expH;
  } cases[] = {{400, 200, 96, 48}, {300, 600, 36, 72}, {96, 72, 96, 72}, {50, 20, 96, 38}};
  for (const Case& c : cases) {
    std::string stem = "p" + std::to_string(c.w) + "x" + std::to_string(c.h);
    Picture(P(stem + ".png"), c.w, c.h);
    WriteFile(P(stem + ".dat"), "x");
    IPtr<TPicturePreset> preset = PresetFor<TPicturePreset>(P(stem + ".dat"));
    preset->CreateComplexThumbnail(96, 72, nullptr);
    IPtr<IBitmap32> t = preset->GetComplexThumbnail();
    ASSERT_TRUE(t) << stem;
    EXPECT_EQ(t->GetWidth(), c.expW) << stem;
    EXPECT_EQ(t->GetHeight(), c.expH) << stem;
    // The size asked for here, 200 x 200, is ignored once a thumbnail exists; the pointers are
    // compared to show that no second bitmap is made.
    EXPECT_EQ(preset->GetSimpleThumbnail(200, 200).get(), t.get()) << "one thumbnail serves every later size";
    EXPECT_EQ(preset->GetComplexThumbnailCreatorID(), "TPicturePreset");
  }
  // Nothing next to the preset's file (and no cache for this class): no file is written.
  EXPECT_FALSE(fs::exists(CacheDir()));
}

TEST_F(ToolboxThumbnailTest, DefaultThumbnailsMatchVipsMitchell) {
  // Against an independent resampler: vips with the Mitchell kernel, PSNR at least 35 dB.
  std::string script = (testsupport::SourceDir() / "tests" / "oracle" / "toolbox_compare.py").string();
  struct Case {
    const char* stem;
    int w, h;
  } cases[] = {{"wide", 400, 200}, {"tall", 300, 600}, {"photo", 800, 600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stem);
    Picture(P(std::string(c.stem) + ".png"), c.w, c.h);
    WriteFile(P(std::string(c.stem) + ".dat"), "x");
    IPtr<TPicturePreset> preset = PresetFor<TPicturePreset>(P(std::string(c.stem) + ".dat"));
    preset->CreateComplexThumbnail(96, 72, nullptr);
    ASSERT_TRUE(preset->GetComplexThumbnail());
    fs::path out = P(std::string(c.stem) + "_thumb.png");
    TImageSaver saver;
    // PNG stores the pixels without loss, so the comparison measures the resampling and not the
    // file format.
    saver.SetFileName(out.string());
    ASSERT_TRUE(saver.SaveBitmap32(preset->GetComplexThumbnail()));
    std::string db = Shell(testsupport::Python() + " " + script + " vips " + P(std::string(c.stem) + ".png").string() + " " +
                           out.string() + " 2>&1");
    // atof reads the number at the start of the script's output. An error message gives 0 instead,
    // so a script that breaks fails the check, and its text is printed.
    EXPECT_GE(std::atof(db.c_str()), 35.0) << db;
  }
}

TEST_F(ToolboxThumbnailTest, PlaceholdersAreSharedPerClassAndSizeAndShowTheState) {
  WriteFile(P("a.dat"), "x");
  WriteFile(P("b.dat"), "x");
  IPtr<TPicturePreset> a = PresetFor<TPicturePreset>(P("a.dat"));
  IPtr<TPicturePreset> b = PresetFor<TPicturePreset>(P("b.dat"));
  // Nothing has been rendered yet, so this returns the waiting placeholder, in the full size asked
  // for.
  IPtr<IBitmap32> waitA = a->GetSimpleThumbnail(96, 72);
  ASSERT_TRUE(waitA);
  EXPECT_EQ(waitA->GetWidth(), 96);
  EXPECT_EQ(waitA->GetHeight(), 72);
  EXPECT_EQ(b->GetSimpleThumbnail(96, 72).get(), waitA.get()) << "shared through the bitmap cache";
  IPtr<TPicturePreset> c = PresetFor<TPicturePreset>(P("a.dat"));
  EXPECT_NE(c->GetSimpleThumbnail(120, 90).get(), waitA.get()) << "another size, another placeholder";
  IPtr<IBitmap32Cache> cache;
  GetInterfaceFactory()->CreateInterface(cache, HInstance);
  // The key is the class name followed by width x height. The error placeholder has "Err" between
  // the two, so both can lie in the cache at once.
  EXPECT_EQ(cache->GetBitmapReference("TPicturePreset96x72").get(), waitA.get());

  // No picture: the attempt fails and the error placeholder replaces the waiting one.
  a->CreateComplexThumbnail(96, 72, nullptr);
  // Generated means that the attempt is over, not that it succeeded. Together with an empty
  // thumbnail it tells a failed preset from one that has not been tried, and GetSimpleThumbnail
  // picks the placeholder accordingly.
  EXPECT_TRUE(a->GetComplexThumbnailGenerated());
  EXPECT_FALSE(a->GetComplexThumbnail());
  IPtr<IBitmap32> err = a->GetSimpleThumbnail(96, 72);
  ASSERT_TRUE(err);
  EXPECT_NE(err.get(), waitA.get());
  EXPECT_EQ(cache->GetBitmapReference("TPicturePresetErr96x72").get(), err.get());
  // Both: transparent but the mark, which is black.
  for (const IPtr<IBitmap32>& bmp : {waitA, err}) {
    // ink counts all pixels that are not fully transparent, other those among them whose colour is
    // not black. Requiring more than 40 of the 6912 pixels rules out an empty placeholder, which
    // would pass the colour check trivially.
    int ink = 0, other = 0;
    for (int y = 0; y < 72; ++y) {
      for (int x = 0; x < 96; ++x) {
        TColor32 px = bmp->GetPixel(x, y);
        if (Alpha(px) == 0) continue;
        ++ink;
        if ((px & 0xFFFFFFu) != 0) ++other;
      }
    }
    EXPECT_GT(ink, 40);
    EXPECT_EQ(other, 0);
  }
}

TEST_F(ToolboxThumbnailTest, PlaceholdersMatchDejaVuSansDrawnByPIL) {
  // Each placeholder against the glyph as PIL draws it from the same face at the same
  // height: ink area within 15 %, ink centred within a pixel, nothing but black ink.
  std::string script = (testsupport::SourceDir() / "tests" / "oracle" / "toolbox_placeholder.py").string();
  for (auto [w, h] : {std::pair{96, 72}, std::pair{120, 90}, std::pair{48, 36}}) {
    IPtr<TPicturePreset> preset = Make<TPicturePreset>();
    IPtr<IBitmap32> wait, err;
    // The two Create methods are called directly and get their own out parameters, so each size is
    // drawn without a preset file and without a render attempt.
    preset->CreateWaitThumbnail(w, h, wait);
    preset->CreateErrorThumbnail(w, h, err);
    // The glyphs are given as hexadecimal code points, which serve both as the script's argument
    // and as part of the file name, so no picture overwrites another of the same width.
    for (auto [bmp, glyph] : {std::pair{wait, "25F7"}, std::pair{err, "2717"}}) {
      fs::path png = P("ph" + std::to_string(w) + glyph + ".png");
      TImageSaver saver;
      saver.SetFileName(png.string());
      ASSERT_TRUE(saver.SaveBitmap32(bmp));
      std::string verdict = Shell(testsupport::Python() + " " + script + " " + png.string() + " " + glyph + " 2>&1");
      EXPECT_EQ(verdict, "ok") << w << "x" << h << " U+" << glyph;
    }
  }
}

TEST_F(ToolboxThumbnailTest, CacheNamesAreTheMD5OfClassAndFile) {
  Picture(P("m.png"), 80, 60);
  WriteFile(P("m.dat"), "x");
  IPtr<TCachedPicturePreset> preset = PresetFor<TCachedPicturePreset>(P("m.dat"));
  // The hash is taken over the name as the preset reports it, so the expectation uses GetFilename
  // and not the path the test passed in.
  std::string uri = preset->GetFilename();
  // Class name and file name are joined without a separator before hashing. Python's hashlib
  // computes the digest, so the expected name does not rest on the program's own MD5.
  std::string md5 = Shell(testsupport::Python() + " -c \"import hashlib,sys; print(hashlib.md5(sys.argv[1].encode()).hexdigest())\" '" +
                        std::string("TCachedPicturePreset") + uri + "'");
  // The digest is appended directly, so the folder name has to end in a slash.
  EXPECT_EQ(preset->GetThumbCacheFileName(), preset->GetThumbCacheDir() + md5 + ".bmp");
  // rfind with start position 0 can match only at the beginning, which makes this a test for the
  // prefix.
  EXPECT_EQ(preset->GetThumbCacheDir().rfind((dir.Path() / "data").string() + "/", 0), 0u) << "below XDG_DATA_HOME";
  EXPECT_NE(preset->GetThumbCacheDir().find("/ToolboxThumbCache/"), std::string::npos);
  // The mask and frame kinds name theirs after their own classes.
  IPtr<TBitmapFXMaskToolboxPreset> mask = PresetFor<TBitmapFXMaskToolboxPreset>(P("m.png"));
  IPtr<TUserBitmapFXMaskToolboxPreset> userMask = PresetFor<TUserBitmapFXMaskToolboxPreset>(P("m.png"));
  IPtr<TBitmapFXFrameToolboxPreset> frame = PresetFor<TBitmapFXFrameToolboxPreset>(P("m.png"));
  EXPECT_EQ(mask->ClassName(), "TBitmapFXMaskToolboxPreset");
  EXPECT_EQ(userMask->ClassName(), "TUserBitmapFXMaskToolboxPreset");
  EXPECT_EQ(frame->ClassName(), "TBitmapFXFrameToolboxPreset");
  // Both presets point at the same file, so only the class name in the hash keeps a mask's
  // thumbnail from being loaded as a frame's.
  EXPECT_NE(mask->GetThumbCacheFileName(), frame->GetThumbCacheFileName());
}

TEST_F(ToolboxThumbnailTest, TheCacheIsUsedUntilThePresetFileIsNewer) {
  Picture(P("c.png"), 200, 150);
  WriteFile(P("c.dat"), "x");
  IPtr<TCachedPicturePreset> first = PresetFor<TCachedPicturePreset>(P("c.dat"));
  // The call runs on the main thread, and the cache file is expected to be there as soon as it
  // returns.
  first->CreateComplexThumbnail(96, 72, nullptr);
  ASSERT_TRUE(first->GetComplexThumbnail());
  std::string cacheFile = first->GetThumbCacheFileName();
  ASSERT_TRUE(fs::is_regular_file(cacheFile));
  EXPECT_EQ(TCachedPicturePreset::Renders, 1);
  // It opens in an independent reader.
  EXPECT_EQ(Shell("/usr/bin/identify -format '%wx%h' '" + cacheFile + "'"), "96x72");

  // A later preset object (a later process) loads the cache: no render, equal pixels.
  IPtr<TCachedPicturePreset> second = PresetFor<TCachedPicturePreset>(P("c.dat"));
  // This object holds no thumbnail of its own, so a result with the render count still at 1 can
  // only come from the disk.
  second->CreateComplexThumbnail(96, 72, nullptr);
  EXPECT_EQ(TCachedPicturePreset::Renders, 1);
  IPtr<IBitmap32> fresh = first->GetComplexThumbnail(), cached = second->GetComplexThumbnail();
  ASSERT_TRUE(cached);
  ASSERT_EQ(cached->GetWidth(), fresh->GetWidth());
  ASSERT_EQ(cached->GetHeight(), fresh->GetHeight());
  EXPECT_EQ(DifferentPixels(fresh, cached), 0);

  // The preset file becomes newer than the cache: rendered again, the cache rewritten.
  Picture(P("c.png"), 100, 100);
  // The new time is derived from the cache file's own, 60 seconds later, so the test needs no
  // waiting and does not depend on how finely the file system stores times. Replacing the picture
  // is not the trigger: the preset file's time is.
  struct stat st {};
  ASSERT_EQ(::stat(cacheFile.c_str(), &st), 0);
  struct utimbuf later {st.st_atime + 60, st.st_mtime + 60};
  ASSERT_EQ(::utime(P("c.dat").c_str(), &later), 0);
  IPtr<TCachedPicturePreset> third = PresetFor<TCachedPicturePreset>(P("c.dat"));
  third->CreateComplexThumbnail(96, 72, nullptr);
  EXPECT_EQ(TCachedPicturePreset::Renders, 2);
  ASSERT_TRUE(third->GetComplexThumbnail());
  // The new picture is square, so it fits as 72 x 72 where the old one gave 96 x 72. The size
  // alone shows that neither the old picture nor the old cache was used.
  EXPECT_EQ(third->GetComplexThumbnail()->GetWidth(), 72);
  EXPECT_EQ(Shell("/usr/bin/identify -format '%wx%h' '" + cacheFile + "'"), "72x72");
}

TEST_F(ToolboxThumbnailTest, DamagedCacheFilesAreRenderedAndWrittenAgain) {
  Picture(P("d.png"), 160, 120);
  WriteFile(P("d.dat"), "x");
  // Used only to learn the cache file's name; it renders nothing, so the count is still 0 when the
  // loop starts.
  IPtr<TCachedPicturePreset> probe = PresetFor<TCachedPicturePreset>(P("d.dat"));
  std::string cacheFile = probe->GetThumbCacheFileName();
  // Nothing has been cached yet in this test, so the folder is missing and has to be made before a
  // file can be planted in it.
  fs::create_directories(fs::path(cacheFile).parent_path());
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"garbage", std::string("BM") + std::string(60, '\x7f')},
      {"empty", ""},
      // A header that claims 2^31 pixels.
      {"huge", HugeBmp()},
  };
  int renders = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round overwrites the good file that the round before has left behind.
    WriteFile(cacheFile, c.bytes);
    // The cache file is newer than the preset file, so it counts as valid until it fails to load.
    struct utimbuf older {0, 1000};
    ::utime(P("d.dat").c_str(), &older);
    IPtr<TCachedPicturePreset> preset = PresetFor<TCachedPicturePreset>(P("d.dat"));
    preset->CreateComplexThumbnail(96, 72, nullptr);
    // Exactly one more render per case: the damaged file was refused and the picture was rendered
    // once in its place. The check of the file's size below shows that the cache was repaired as
    // well.
    EXPECT_EQ(TCachedPicturePreset::Renders, ++renders);
    ASSERT_TRUE(preset->GetComplexThumbnail());
    EXPECT_EQ(Shell("/usr/bin/identify -format '%wx%h' '" + cacheFile + "'"), "96x72");
  }
  // A folder or a FIFO in the cache file's place is never opened.
  fs::remove(cacheFile);
  // Opening a FIFO for reading blocks until a writer comes, and none ever does here. If the cache
  // code opened it, the test would hang instead of failing.
  ASSERT_EQ(::mkfifo(cacheFile.c_str(), 0600), 0);
  IPtr<TCachedPicturePreset> preset = PresetFor<TCachedPicturePreset>(P("d.dat"));
  preset->CreateComplexThumbnail(96, 72, nullptr);
  EXPECT_TRUE(preset->GetComplexThumbnail());
}

// Cache files in every layout a writer may have left (the cache's own, with and without
// alpha, bottom-up, 24 bits, bit fields, cut short, with a colour count) load exactly as
// the picture loader reads them; the files come from a Python script and from PIL.
TEST_F(ToolboxThumbnailTest, CacheFilesLoadAsThePictureLoaderReadsThem) {
  WriteFile(P("k.dat"), "x");
  // The preset file is dated to second 1000 of 1970, so any cache file copied later is newer and
  // staleness plays no part in this test.
  struct utimbuf old {0, 1000};
  ASSERT_EQ(::utime(P("k.dat").c_str(), &old), 0);
  const fs::path fixtures = P("layouts");
  fs::create_directories(fixtures);
  // The script writes nine files of 37 x 23 pixels. own() stores rows of blue, green, red and
  // alpha bytes; a negative height means top-down. own_cut drops 37 * 4 * 3 + 5 = 449 bytes of
  // 3404, so the last three rows are missing and the one before lacks 5 bytes. The size field
  // follows the data really written, and own_trailing adds 17 bytes after the pixels.
  WriteFile(P("layouts.py"), R"PY(
import struct, sys
from PIL import Image
out = sys.argv[1]
W, H = 37, 23
px = [((x * 7 + y) % 256, (y * 11) % 256, (x * y) % 256) for y in range(H) for x in range(W)]
def own(name, alpha, height_sign=-1, cut=0, extra=b"", colors=0):
    rows = [bytes(b for x in range(W) for b in (px[y * W + x][2], px[y * W + x][1], px[y * W + x][0], alpha(x, y)))
            for y in range(H)]
    if height_sign > 0:
        rows.reverse()
    data = b"".join(rows)
    data = data[:len(data) - cut] + extra
    head = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, W, height_sign * H, 1, 32, 0, W * H * 4, 0, 0, colors, 0)
    open(out + "/" + name, "wb").write(head + info + data)
own("own_opaque.bmp", lambda x, y: 0)
own("own_alpha.bmp", lambda x, y: (x * 13 + y * 5) % 256)
own("own_one_alpha.bmp", lambda x, y: 200 if (x, y) == (W - 1, H - 1) else 0)
own("own_bottom_up.bmp", lambda x, y: 0, height_sign=1)
own("own_cut.bmp", lambda x, y: 0, cut=W * 4 * 3 + 5)
own("own_trailing.bmp", lambda x, y: 0, extra=b"\x01" * 17)
own("own_colour_count.bmp", lambda x, y: 0, colors=16)
im = Image.new("RGB", (W, H)); im.putdata(px)
im.save(out + "/pil_rgb.bmp")
rgba = im.convert("RGBA"); rgba.putalpha(Image.linear_gradient("L").resize((W, H)))
rgba.save(out + "/pil_rgba.bmp")
)PY");
  ASSERT_EQ(std::system((testsupport::Python() + " " + P("layouts.py").string() + " " + fixtures.string()).c_str()), 0);
  IPtr<TCachedPicturePreset> probe = PresetFor<TCachedPicturePreset>(P("k.dat"));
  const std::string cacheFile = probe->GetThumbCacheFileName();
  fs::create_directories(fs::path(cacheFile).parent_path());
  int compared = 0;
  for (const auto& entry : fs::directory_iterator(fixtures)) {
    SCOPED_TRACE(entry.path().filename().string());
    // Every layout takes the place of the same cache file in turn, so the order in which the
    // folder is listed, which is unspecified, does not matter.
    fs::copy_file(entry.path(), cacheFile, fs::copy_options::overwrite_existing);
    TImageLoader loader;
    loader.SetVFSFile(TVFSTools::GetFile(entry.path().string()));
    IPtr<IBitmap32> expected = loader.LoadAsBitmap32();
    // A bitmap without pixels counts as no picture, so both sides express failure as null and can
    // be compared.
    if (expected && expected->Empty()) expected = nullptr;
    IPtr<TCachedPicturePreset> preset = PresetFor<TCachedPicturePreset>(P("k.dat"));
    IPtr<IBitmap32> got;
    // Called directly instead of through CreateComplexThumbnail, which would render after a failed
    // load and so hide the failure.
    preset->LoadCachedThumbnail(got);
    // A file that both readers refuse counts as agreement. The loop then goes on without counting
    // it as compared.
    ASSERT_EQ(bool(got), bool(expected));
    if (!got) continue;
    ASSERT_EQ(got->GetWidth(), expected->GetWidth());
    ASSERT_EQ(got->GetHeight(), expected->GetHeight());
    EXPECT_EQ(DifferentPixels(got, expected), 0);
    ++compared;
  }
  // Of the nine files at most one may be refused by both readers. Without this bound the test
  // would pass even if nothing loaded at all.
  EXPECT_GE(compared, 8);
  // The cache's own layout without alpha is opaque; one alpha byte set keeps them all.
  fs::copy_file(fixtures / "own_opaque.bmp", cacheFile, fs::copy_options::overwrite_existing);
  IPtr<IBitmap32> opaque;
  probe->LoadCachedThumbnail(opaque);
  ASSERT_TRUE(opaque);
  // The alpha bytes in this file are all 0, yet the pixel comes out with 255: a file whose alpha
  // is zero throughout is read as having none.
  EXPECT_EQ(Alpha(opaque->GetPixel(3, 4)), 255u);
  fs::copy_file(fixtures / "own_one_alpha.bmp", cacheFile, fs::copy_options::overwrite_existing);
  IPtr<IBitmap32> oneAlpha;
  probe->LoadCachedThumbnail(oneAlpha);
  ASSERT_TRUE(oneAlpha);
  // A single non-zero alpha byte makes the reader take the channel as it stands, so a pixel stored
  // with 0 stays transparent. The one exception is the last pixel, (36, 22) in a picture of 37 x
  // 23.
  EXPECT_EQ(Alpha(oneAlpha->GetPixel(3, 4)), 0u);
  EXPECT_EQ(Alpha(oneAlpha->GetPixel(36, 22)), 200u);
  // Nothing where the cache file is missing, a folder or a FIFO.
  fs::remove(cacheFile);
  // Starts out holding a bitmap, so the check shows that a failed load clears the out parameter
  // and does not merely leave it alone.
  IPtr<IBitmap32> none = opaque;
  probe->LoadCachedThumbnail(none);
  EXPECT_FALSE(none);
  // Makes a folder under the cache file's own name. It stays empty, so the plain remove below can
  // delete it.
  fs::create_directories(cacheFile);
  probe->LoadCachedThumbnail(none);
  EXPECT_FALSE(none);
  fs::remove(cacheFile);
  ASSERT_EQ(::mkfifo(cacheFile.c_str(), 0600), 0);
  probe->LoadCachedThumbnail(none);
  EXPECT_FALSE(none);
}

// The staleness test compares the two files' times to the sub-second: a cache file a
// millisecond older than its preset file is stale, one of the same time is current.
TEST_F(ToolboxThumbnailTest, TheCacheIsStaleByAMillisecond) {
  Picture(P("t.png"), 64, 48);
  WriteFile(P("t.dat"), "x");
  IPtr<TCachedPicturePreset> first = PresetFor<TCachedPicturePreset>(P("t.dat"));
  first->CreateComplexThumbnail(96, 72, nullptr);
  const std::string cacheFile = first->GetThumbCacheFileName();
  ASSERT_TRUE(fs::is_regular_file(cacheFile));
  ASSERT_EQ(TCachedPicturePreset::Renders, 1);
  struct Case {
    long cacheMs;  // the cache file's time against the preset file's
    bool current;
  } cases[] = {{0, true}, {-1, false}, {1, true}, {-1000, false}};
  // The first render above is already counted, so the expectation starts at 1.
  int renders = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cacheMs);
    // The fixed time lies half a second past a full second. One millisecond less is still in the
    // same second, so a comparison of whole seconds would take the stale file for current.
    const timespec preset{1700000000, 500000000};
    // For -1000 ms this is 500000000 - 1000000000 = -500000000. Division truncates toward zero and
    // gives 0 seconds, so the next line takes one second off by hand and lifts the remainder to
    // 500000000: exactly one second earlier.
    long ns = preset.tv_nsec + c.cacheMs * 1000000L;
    timespec cache{preset.tv_sec + ns / 1000000000L - (ns < 0 ? 1 : 0), (ns % 1000000000L + 1000000000L) % 1000000000L};
    const timespec presetTimes[2] = {preset, preset}, cacheTimes[2] = {cache, cache};
    // Both files are dated anew in every round, because a stale case ends with the cache file
    // rewritten and so with a current time.
    ASSERT_EQ(::utimensat(AT_FDCWD, P("t.dat").c_str(), presetTimes, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, cacheFile.c_str(), cacheTimes, 0), 0);
    // A new object each time, since one that already has its thumbnail could answer without
    // looking at the files.
    IPtr<TCachedPicturePreset> preset2 = PresetFor<TCachedPicturePreset>(P("t.dat"));
    EXPECT_EQ(preset2->IsThumbnailValid(96, 72, nullptr), c.current);
    preset2->CreateComplexThumbnail(96, 72, nullptr);
    if (!c.current) ++renders;
    EXPECT_EQ(TCachedPicturePreset::Renders, renders);
    EXPECT_TRUE(preset2->GetComplexThumbnail());
  }
  // Without its preset file a preset's cache file does not count; a thumbnail in hand does.
  fs::remove(P("t.dat"));
  IPtr<TCachedPicturePreset> orphan = PresetFor<TCachedPicturePreset>(P("t.dat"));
  EXPECT_FALSE(orphan->IsThumbnailValid(96, 72, nullptr));
  // With a bitmap passed in, the missing preset file no longer matters; the null above made the
  // answer depend on the files.
  EXPECT_TRUE(orphan->IsThumbnailValid(96, 72, first->GetComplexThumbnail()));
}

TEST_F(ToolboxThumbnailTest, BadPicturesGetTheErrorPlaceholder) {
  fs::create_directories(P("bad"));
  // The eight signature bytes are genuine, so the file is recognised as a PNG and fails only when
  // its chunks are read.
  WriteFile(P("bad/corrupt.png"), std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, 'z'));
  // A PNG header that claims 65536 x 32768 pixels.
  ASSERT_EQ(std::system((testsupport::Python() + " " + (testsupport::SourceDir() / "tests/oracle/toolbox_fixture.py").string() +
                         " --huge-png " + P("bad/huge.png").string())
                            .c_str()),
            0);
  // As with the cache file, opening this for reading would block, so the test ending at all shows
  // that the picture's file type is checked first.
  ASSERT_EQ(::mkfifo(P("bad/fifo.png").c_str(), 0600), 0);
  fs::create_directories(P("bad/folder.png"));
  for (const char* stem : {"corrupt", "huge", "fifo", "folder"}) {
    SCOPED_TRACE(stem);
    WriteFile(P(std::string("bad/") + stem + ".dat"), "x");
    IPtr<TCachedPicturePreset> preset = PresetFor<TCachedPicturePreset>(P(std::string("bad/") + stem + ".dat"));
    // Taken before the attempt, so that the later placeholder can be shown to be a different
    // bitmap.
    IPtr<IBitmap32> wait = preset->GetSimpleThumbnail(96, 72);
    preset->CreateComplexThumbnail(96, 72, nullptr);
    EXPECT_TRUE(preset->GetComplexThumbnailGenerated());
    EXPECT_FALSE(preset->GetComplexThumbnail());
    IPtr<IBitmap32> shown = preset->GetSimpleThumbnail(96, 72);
    ASSERT_TRUE(shown);
    EXPECT_NE(shown.get(), wait.get());
    // The second preset has no file name at all: the error placeholder depends on class and size
    // only, so it must be the very same bitmap.
    IPtr<TCachedPicturePreset> other = Make<TCachedPicturePreset>();
    IPtr<IBitmap32> err;
    other->GetErrorThumbnail(96, 72, err);
    EXPECT_EQ(shown.get(), err.get());
    EXPECT_FALSE(fs::exists(preset->GetThumbCacheFileName())) << "nothing to cache";
  }
  // A mask preset on them: the mask stand-in loads nothing and leaves the sample as it is,
  // which still makes a thumbnail; the real mask effect does the same for a bad file.
}

TEST_F(ToolboxThumbnailTest, InvalidationKeepsTheOldThumbnailVisibleUntilTheNextOne) {
  Picture(P("i.png"), 96, 72);
  WriteFile(P("i.dat"), "x");
  IPtr<TPicturePreset> preset = PresetFor<TPicturePreset>(P("i.dat"));
  preset->CreateComplexThumbnail(96, 72, nullptr);
  IPtr<IBitmap32> old = preset->GetComplexThumbnail();
  ASSERT_TRUE(old);
  preset->InvalidateThumbnail();
  EXPECT_FALSE(preset->GetComplexThumbnailGenerated());
  EXPECT_FALSE(preset->GetComplexThumbnail());
  // The complex thumbnail is gone, but the simple one still returns the old bitmap, so a display
  // does not flicker back to the waiting placeholder.
  EXPECT_EQ(preset->GetSimpleThumbnail(96, 72).get(), old.get());
  preset->CreateComplexThumbnail(96, 72, nullptr);
  ASSERT_TRUE(preset->GetComplexThumbnail());
  // The test still holds a reference to the old bitmap, so its address cannot be reused and
  // different pointers do mean different bitmaps.
  EXPECT_NE(preset->GetComplexThumbnail().get(), old.get());
  EXPECT_EQ(preset->GetSimpleThumbnail(96, 72).get(), preset->GetComplexThumbnail().get());
}

TEST_F(ToolboxThumbnailTest, MaskAndFramePresetsRenderThroughTheirEffect) {
  // A white oval on black, so the blue byte is 255 inside and 0 outside, which the test effect
  // turns into opaque and transparent.
  ASSERT_EQ(std::system((testsupport::Python() + " -c \"from PIL import Image, ImageDraw; im = Image.new('RGB', (40, 30)); "
                         "ImageDraw.Draw(im).ellipse([5, 5, 34, 24], fill=(255, 255, 255)); im.save('" +
                         P("oval.png").string() + "')\"")
                            .c_str()),
            0);
  IPtr<TBitmapFXMaskToolboxPreset> mask = PresetFor<TBitmapFXMaskToolboxPreset>(P("oval.png"));
  mask->CreateComplexThumbnail(96, 72, nullptr);
  IPtr<IBitmap32> t = mask->GetComplexThumbnail();
  ASSERT_TRUE(t);
  EXPECT_EQ(gFakeApplies, 1);
  EXPECT_EQ(gFakeLastFile, P("oval.png").string());
  EXPECT_EQ(gFakeLastSize.cx, 120) << "the sample picture";
  EXPECT_EQ(gFakeLastSize.cy, 90);
  EXPECT_EQ(t->GetWidth(), 96);
  EXPECT_EQ(t->GetHeight(), 72);
  // The thumbnail's (48, 36) is its centre and corresponds to (20, 15) in the 40 x 30 mask, the
  // middle of the oval. The pixel (1, 1) falls in the black corner.
  EXPECT_EQ(Alpha(t->GetPixel(48, 36)), 255u) << "inside the oval";
  EXPECT_EQ(Alpha(t->GetPixel(1, 1)), 0u) << "outside it";
  EXPECT_TRUE(fs::is_regular_file(mask->GetThumbCacheFileName()));

  // A mask picture that does not decode: the effect is not run (the bare sample is no
  // picture of the preset), no thumbnail, nothing cached.
  WriteFile(P("broken.png"), std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, 'z'));
  IPtr<TBitmapFXMaskToolboxPreset> broken = PresetFor<TBitmapFXMaskToolboxPreset>(P("broken.png"));
  broken->CreateComplexThumbnail(96, 72, nullptr);
  EXPECT_TRUE(broken->GetComplexThumbnailGenerated());
  EXPECT_FALSE(broken->GetComplexThumbnail());
  // The count is still the one from the oval above, so the picture was found unreadable before the
  // effect was reached.
  EXPECT_EQ(gFakeApplies, 1);
  EXPECT_FALSE(fs::exists(broken->GetThumbCacheFileName()));

  // The frame effect is unknown to this factory: no thumbnail, the error placeholder, and
  // nothing cached that a later effect would have to undo.
  WriteFile(P("gold.ini"), "[Frame]\r\n");
  IPtr<TBitmapFXFrameToolboxPreset> frame = PresetFor<TBitmapFXFrameToolboxPreset>(P("gold.ini"));
  frame->CreateComplexThumbnail(96, 72, nullptr);
  EXPECT_TRUE(frame->GetComplexThumbnailGenerated());
  EXPECT_FALSE(frame->GetComplexThumbnail());
  IPtr<IBitmap32Cache> cache;
  GetInterfaceFactory()->CreateInterface(cache, HInstance);
  IPtr<IBitmap32> shown = frame->GetSimpleThumbnail(96, 72);
  // The placeholder is looked up under the frame kind's own class name, which shows that this
  // preset shares nothing with the mask presets' placeholders.
  EXPECT_EQ(shown.get(), cache->GetBitmapReference("TBitmapFXFrameToolboxPresetErr96x72").get());
  EXPECT_FALSE(fs::exists(frame->GetThumbCacheFileName()));
}

TEST_F(ToolboxThumbnailTest, SixteenThreadsAskingOnePresetGetOneRenderAndOneBitmap) {
  Picture(P("t.png"), 320, 240);
  WriteFile(P("t.dat"), "x");
  TCachedPicturePreset::SlowMs = 100;
  IPtr<TCachedPicturePreset> preset = PresetFor<TCachedPicturePreset>(P("t.dat"));
  // Sized in advance: each thread writes only its own element and the vector never grows, so no
  // lock is needed.
  std::vector<IPtr<IBitmap32>> got(16);
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    // i is captured by value, because the loop variable changes while the threads are already
    // running; the rest is shared by reference and outlives them through the join below.
    threads.emplace_back([&, i] {
      preset->CreateComplexThumbnail(96, 72, nullptr);
      got[size_t(i)] = preset->GetSimpleThumbnail(96, 72);
      ++done;
    });
  }
  // The cache file is written on the main thread: serve it meanwhile.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Joining right away could deadlock: a worker may wait for the main thread to write the cache
  // file while the main thread waits for the worker. The deadline ends the serving loop after 60
  // seconds.
  while (done < 16 && std::chrono::steady_clock::now() < until) {
    TMainThread::Instance().RunOnce(std::chrono::milliseconds(5));
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(TCachedPicturePreset::Renders, 1);
  ASSERT_TRUE(got[0]);
  EXPECT_EQ(got[0]->GetWidth(), 96);
  // Comparing addresses, not pixels, proves that all sixteen threads were given the same bitmap
  // and none got a placeholder or a copy.
  for (const IPtr<IBitmap32>& b : got) EXPECT_EQ(b.get(), got[0].get());
  EXPECT_EQ(preset->GetComplexThumbnail().get(), got[0].get());
  EXPECT_TRUE(fs::is_regular_file(preset->GetThumbCacheFileName()));
}

// ---- The kinds through the program's own mask and frame effects ------------------------------

class ToolboxKindThumbnailTest : public ToolboxThumbnailTest {
 protected:
  // Takes the place of the test factory during the base class's SetUp. The change notifier and the
  // file environment are registered along with the real effects.
  void RegisterFactory() override {
    RegisterOnDemandByTypeInfo<IChangeNotifier>(IPtr<ICreator>(New<TIChangeNotifierCreator>()), HInstance);
    RegisterOnDemandByTypeInfo<IVFSFileEnvironment>(IPtr<ICreator>(New<TCreator<TFileEnvironment>>()), HInstance);
    RegisterBitmapFXServices();
  }
};

TEST_F(ToolboxKindThumbnailTest, MaskAndFrameThumbnailsAreTheEffectOutputResized) {
  // Against PIL's Lanczos resize of the effect's own output on the sample picture: PSNR
  // at least 35 dB.
  std::string fixture = (testsupport::SourceDir() / "tests" / "oracle" / "toolbox_fixture.py").string();
  std::string compare = (testsupport::SourceDir() / "tests" / "oracle" / "toolbox_compare.py").string();
  // The script builds the folder tree with the masks and frames that the cases below name, so it
  // has to run before any preset is made.
  ASSERT_EQ(std::system((testsupport::Python() + " " + fixture + " " + dir.Path().string() + " > /dev/null").c_str()), 0);
  fs::path masks = P("app/bitmapfX/Masks"), frames = P("app/bitmapfX/Frames");
  struct Case {
    fs::path file;
    TGUID effect;
    bool frame;
  } cases[] = {
      {masks / "oval.png", TBitmapFXMaskKind::EffectClassGUID(), false},
      {masks / "box.jpg", TBitmapFXMaskKind::EffectClassGUID(), false},
      {masks / "01.Classic/Gold/soft.png", TBitmapFXMaskKind::EffectClassGUID(), false},
      {frames / "gold.ini", TBitmapFXFrameKind::EffectClassGUID(), true},
      {frames / "01.Classic/Gold/wood.ini", TBitmapFXFrameKind::EffectClassGUID(), true},
  };
  IPtr<IBitmapFXFactory> factory;
  GetInterfaceFactory()->CreateInterface(factory, HInstance);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    IPtr<IBitmapFX> fx;
    if (!factory->CreateBitmapFX(c.effect, fx)) {
      // Skips the whole test, not just this case, when the factory cannot make the effect.
      GTEST_SKIP() << "the effect is not part of this build";
    }
    Supports<IFilename>(fx)->SetFilename(c.file.string());
    IPtr<IBitmap32> big;
    // The same sample picture that the presets use is run through the effect by hand, which gives
    // the full-size reference for the thumbnail.
    LoadBitmap32FromResource(HInstance, "BitmapFXToolboxPreset_Object", "png", dmOpaque, big);
    ASSERT_TRUE(big);
    ASSERT_EQ(big->GetWidth(), 120);
    TFloatMatrix m;
    // TFloatMatrix is an array type and cannot be assigned, so the identity is copied byte by
    // byte.
    std::memcpy(m, IdentityMatrix, sizeof m);
    // The bitmap is passed by reference and may come back larger, as the frame cases check further
    // down, so its size must be read again after this call.
    fx->ApplyEffect(big, m, nullptr, nullptr);

    // The two kinds are different classes, so they are held through the common interface and the
    // thumbnail methods are then asked for with Supports.
    IPtr<IToolboxPreset> preset;
    if (c.frame) {
      preset = IPtr<IToolboxPreset>(PresetFor<TBitmapFXFrameToolboxPreset>(c.file).get());
    } else {
      preset = IPtr<IToolboxPreset>(PresetFor<TBitmapFXMaskToolboxPreset>(c.file).get());
    }
    IPtr<IComplexThumbnail> complex = Supports<IComplexThumbnail>(preset);
    complex->CreateComplexThumbnail(96, 72, nullptr);
    IPtr<IBitmap32> thumb = complex->GetComplexThumbnail();
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->GetWidth(), 96);
    EXPECT_EQ(thumb->GetHeight(), 72);
    if (c.frame) {
      EXPECT_GT(big->GetWidth(), 120) << "the frame enlarges the sample";
    }
    // The running number keeps each case's two pictures apart, so a failed comparison leaves its
    // files unmixed.
    fs::path bigPng = P("big" + std::to_string(n) + ".png"), thumbPng = P("thumb" + std::to_string(n) + ".png");
    ++n;
    for (auto [bmp, path] : {std::pair{big, bigPng}, std::pair{thumb, thumbPng}}) {
      TImageSaver saver;
      saver.SetFileName(path.string());
      ASSERT_TRUE(saver.SaveBitmap32(bmp));
    }
    std::string db = Shell(testsupport::Python() + " " + compare + " lanczos " + bigPng.string() + " " + thumbPng.string() + " 2>&1");
    EXPECT_GE(std::atof(db.c_str()), 35.0) << db;
  }
}

}  // namespace

namespace {

TEST(PictureFormats, AcceptedExtensionsAreTheLoaderTableButSCR) {
  InitializeImageLoaders();
  // A made-up screen-saver row and a duplicate, registered like a plug-in unit would.
  TGraphicClass png = TVCLGraphicLoaderPlugin::FindGraphicClass("PNG");
  ASSERT_TRUE(png);
  // Both rows reuse the PNG class. The first must be left out for its extension alone, and the
  // second must not make PNG appear twice.
  TVCLGraphicLoaderPlugin::RegisterFormat("scr", "Bildschirmschoner", png);
  TVCLGraphicLoaderPlugin::RegisterFormat("PNG", "PNG-Bilder", png);
  const std::vector<std::string>& ext = GetAcceptedPictureExtensions(true);
  // The list is in upper case and sorted, although "scr" and the second PNG were registered last.
  EXPECT_EQ(ext, (std::vector<std::string>{"BMP", "CUR", "DIB", "DNJPNG", "FAX", "G3F", "G3N", "GIF", "ICB", "ICO",
                                           "J2C", "J2K", "JP2", "JPC", "JPEG", "JPG", "PAM", "PBM", "PCC", "PCX", "PDD",
                                           "PGM", "PIX", "PNG", "PNM", "PPM", "PSD", "PXM", "RLE", "TARGA", "TGA", "TIF",
                                           "TIFF", "VDA", "VST"}));
  // The addresses are compared: a later call without the argument returns the same vector, not a
  // new one.
  EXPECT_EQ(&GetAcceptedPictureExtensions(), &ext);
  std::string all = GetGraphicFileMask(nullptr);
  // With no class given the mask covers all formats, in lower case and not sorted: JPEG comes
  // first. Only the beginning is checked, so further formats may follow.
  EXPECT_EQ(all.rfind("*.jpeg;*.jpg;*.png;*.dnjpng;*.bmp;*.dib;*.rle", 0), 0u) << all;
  TGraphicClass bmp = TVCLGraphicLoaderPlugin::FindGraphicClass("BMP");
  EXPECT_EQ(GetGraphicFileMask(bmp), "*.bmp;*.dib;*.rle");
  // The filter text holds the mask twice, in brackets for the reader and after the bar for the
  // match.
  EXPECT_NE(TGraphicFormatInfos::Instance().Get(bmp).Filter.find("(*.bmp;*.dib;*.rle)|*.bmp;*.dib;*.rle"),
            std::string::npos);
}

}  // namespace

}  // namespace toolbox_thumbnail_test
