// File sources and sinks: loading into the apply data, the metadata steps (over a double),
// writing baked copies, options per format, and the failure paths.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "effects/BitmapFX.Engine.h"
#include "effects/BitmapFX.FileSink.Imp.h"
#include "effects/BitmapFX.FileSource.Imp.h"
#include "effects/BitmapFX.JSONSerializer.Registry.h"
#include "raster/BitmapTools.h"
#include "raster/ImageLoader.h"
#include "tests/effects/EffectsTestSupport.h"
#include "tests/support/TestSupport.h"
#include "vfs/VFS.FileSystemHandler.h"

namespace source_sink_test {

using namespace fxtest;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// Only the orientation does anything here: it is stored and handed back, so a test can see whether
// the source read the tag and what it wrote. The other methods answer with fixed values.
class TExifDouble : public TInterfacedObject, public IMetaDataContainer, public IExifMetaDataContainer {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, IMetaDataContainer, IExifMetaDataContainer)
  IPtr<IInterfaceList> MetaDataTagLists() override { return nullptr; }
  bool Load(const IPtr<IVFSFile>&) override { return false; }
  bool SaveToStream(const IPtr<IDNFStream>&) override { return false; }
  bool LoadFromStream(const IPtr<IDNFStream>&) override { return false; }
  bool HasMetaData(bool) override { return true; }
  bool MetaDataLoaded() override { return true; }
  std::string GetTagValue(const std::string&, const std::string&) override { return {}; }
  std::string ResolveTagValue(const std::string&, const std::string&) override { return {}; }
  bool SetTagValue(const std::string&, const std::string&, const std::string&) override { return false; }
  bool RemoveTagValue(const std::string&, const std::string&) override { return false; }
  void SetResolution(int32_t, int32_t, int32_t, int32_t, uint16_t) override {}
  void RemoveThumbnail() override {}
  void SetOrientation(uint16_t O) override { Orientation = O; }
  int32_t GetOrientation() override { return Orientation; }
  // Stays true after the tag is set to 0, so the number itself has to be checked.
  bool HasOrientation() override { return true; }
  int32_t Orientation = 6;
};

// Records the resolution written to it. It is also a size container, so it can be put in the
// metadata double's container list, where the source has to find it.
class TResolutionDouble : public TTestSizeContainer, public IImageResolutionMetaData {
 public:
  TResolutionDouble() : TTestSizeContainer(false, false) {}
  PWK_QUERY_INTERFACES(TTestSizeContainer, IImageResolutionMetaData)
  float GetResolutionX() override { return X; }
  bool HasResolutionX() override { return true; }
  void SetResolution(float x, float y) override {
    X = x;
    Y = y;
  }
  float GetResolutionY() override { return Y; }
  bool HasResolutionY() override { return true; }
  float X = 72, Y = 72;
};

// A metadata object whose EXIF container is the double; it counts its reloads.
class TMetaDataDouble : public TTestMetaData {
 public:
  bool GetContainerByIdent(const IPtr<IVFSFileEnvironment>&, const TGUID& IdentID, const TGUID& IID,
                           IPtr<IInterface>& Obj) override {
    // Cleared first, so a refused request leaves no old pointer with the caller.
    Obj = nullptr;
    if (IdentID != ExifMetaDataContainerIdent || !Exif) return false;
    // The double has several interface bases, so the cast picks the part that belongs to the
    // interface asked for. For another IID Obj stays null and the call returns false.
    if (IID == IExifMetaDataContainer::IID) Obj = IPtr<IInterface>(static_cast<IExifMetaDataContainer*>(Exif.get()));
    return bool(Obj);
  }
  void LoadMetaData(const IPtr<IVFSFileEnvironment>&, bool Force) override {
    // Only forced loads count, so the tests can tell a real reload from a plain request.
    if (Force) ++Reloads;
  }
  IPtr<TExifDouble> Exif;
  int Reloads = 0;
};

class SourceSinkTest : public FileEffectsTest {
 protected:
  // Reads a written file back through the image loader, so the checks look at what is on disk and
  // not at the sink's own data.
  static IPtr<IBitmap32> Load(const std::string& Name) {
    TImageLoader loader;
    loader.SetVFSFilename(Name, nullptr);
    return loader.LoadAsBitmap32();
  }
  // Without runtime data the flags keep their defaults; afExplicitResolution has to be passed by
  // the test that wants it.
  static void Run(const IPtr<IBitmapFX>& Fx, TFXApplyEffectData& Data, TFXApplyEffectRuntimeData Run = {}) {
    Fx->ApplyEffect(Data, Run);
  }
};

TEST_F(SourceSinkTest, SourceLoadsOrKeepsOrFailsClearly) {
  const std::string bmp = Dir.File("photo.bmp");
  MakePattern(30, 20)->SaveToFile(bmp);
  IPtr<TFXFileSource> src(New<TFXFileSource>());
  src->Properties()->SetFileName(bmp);
  TFXApplyEffectData data;
  // The data goes in without a picture and the source fills it in, with the stretch filter already
  // set.
  Run(IPtr<IBitmapFX>(src), data);
  ASSERT_TRUE(data.Bitmap);
  EXPECT_EQ(data.Bitmap->GetWidth(), 30);
  EXPECT_EQ(data.Bitmap->GetStretchFilter(), sfLanczos);

  // A missing file with a picture present keeps the picture.
  src->Properties()->SetFileName(Dir.File("missing.bmp"));
  // Holding a reference keeps the old bitmap alive, so equal pointers below mean the same object
  // and not a new one at a reused address.
  IPtr<IBitmap32> kept = data.Bitmap;
  Run(IPtr<IBitmapFX>(src), data);
  EXPECT_EQ(data.Bitmap.get(), kept.get());
  // Without a picture: a clear error naming the file.
  TFXApplyEffectData empty;
  try {
    // The source still names the missing file from above; only the data has changed.
    Run(IPtr<IBitmapFX>(src), empty);
    FAIL() << "no error";
  } catch (const EBitmapFXError& e) {
    EXPECT_NE(std::string(e.what()).find("missing.bmp"), std::string::npos) << e.what();
  }
  // A file that exists but does not decode is the same.
  WriteFile(Dir.File("broken.bmp"), "BM not a picture");
  src->Properties()->SetFileName(Dir.File("broken.bmp"));
  // The failed run left no picture in the data, so it can serve for this case too.
  EXPECT_THROW(Run(IPtr<IBitmapFX>(src), empty), EBitmapFXError);
}

TEST_F(SourceSinkTest, SourceMetadataSteps) {
  IPtr<TMetaDataDouble> meta(New<TMetaDataDouble>());
  meta->Exif = IPtr<TExifDouble>(New<TExifDouble>());
  IPtr<TResolutionDouble> res(New<TResolutionDouble>());
  // The resolution is reached through the container list, the orientation through
  // GetContainerByIdent; the source has to use both ways.
  meta->Containers.push_back(IPtr<IMetaDataContainer>(res));
  // The registration stands before the source is used, and the cast goes through IMetaData so that
  // the pointer belongs to that interface.
  RegisterSingletonByTypeInfo<IMetaData>(IPtr<IInterface>(static_cast<IInterface*>(static_cast<IMetaData*>(meta.get()))),
                                         HInstance);
  const std::string bmp = Dir.File("photo.bmp");
  MakePattern(30, 20)->SaveToFile(bmp);
  IPtr<TFXFileSource> src(New<TFXFileSource>());
  src->Properties()->SetFileName(bmp);
  // If the source held another metadata object, the checks on the doubles below would say nothing.
  ASSERT_EQ(src->GetMetaData().get(), static_cast<IMetaData*>(meta.get()));

  // Orientation 6 turns the picture and clears the tag.
  TFXApplyEffectData data;
  data.DPI = 300;
  TFXApplyEffectRuntimeData run;
  // The DPI of 300 is written to the metadata only with this flag; the second run leaves it out.
  run.Flags = FXFlag(afExplicitResolution);
  Run(IPtr<IBitmapFX>(src), data, run);
  // The source has to force the load, and exactly once per run so far.
  EXPECT_EQ(meta->Reloads, 1);
  EXPECT_EQ(data.MetaData.get(), static_cast<IMetaData*>(meta.get()));
  ASSERT_TRUE(data.Bitmap);
  // A quarter turn swaps the sides, 30 x 20 to 20 x 30. The tag must go with it, or a viewer that
  // honours it would turn the picture again.
  EXPECT_EQ(data.Bitmap->GetWidth(), 20);
  EXPECT_EQ(data.Bitmap->GetHeight(), 30);
  EXPECT_EQ(meta->Exif->Orientation, 0);
  EXPECT_EQ(res->X, 300.0f);
  EXPECT_EQ(res->Y, 300.0f);
  // Each lock taken during the run must have been given back.
  EXPECT_EQ(meta->Locks, meta->Unlocks);

  // AutoAdjustRotation off: pixels and tag as stored; without the flag no resolution write.
  meta->Exif->Orientation = 6;
  res->X = 72;
  src->Properties()->SetAutoAdjustRotation(false);
  TFXApplyEffectData plain;
  Run(IPtr<IBitmapFX>(src), plain);
  EXPECT_EQ(plain.Bitmap->GetWidth(), 30);
  EXPECT_EQ(meta->Exif->Orientation, 6);
  EXPECT_EQ(res->X, 72.0f);
}

TEST_F(SourceSinkTest, SinkWritesBakedCopyAndLeavesData) {
  IPtr<TFXFileSink> sink(New<TFXFileSink>());
  const std::string out = Dir.File("out.png");
  sink->Properties()->SetTargetFileName(out);
  sink->Properties()->SetTargetFormat("png");
  TFXApplyEffectData data;
  data.Bitmap = MakePattern(40, 20);
  IPtr<IBitmap32> before = data.Bitmap;
  // The turn exists only in the matrix. The sink has to bake it into the file and leave both
  // bitmap and matrix as they are.
  RotateMatrix(data.Matrix, 0, 0, 90);
  Run(IPtr<IBitmapFX>(sink), data);
  EXPECT_EQ(ReadFile(out).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << "a PNG file";
  IPtr<IBitmap32> written = Load(out);
  ASSERT_TRUE(written);
  ASSERT_EQ(written->GetWidth(), 20);
  ASSERT_EQ(written->GetHeight(), 40);
  // The quarter turn of the pattern, pixel for pixel (PNG keeps them exactly).
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 20; ++x)
      ASSERT_EQ(written->GetPixel(x, y), before->GetPixel(39 - y, x)) << x << "," << y;
  EXPECT_EQ(data.Bitmap.get(), before.get());
  EXPECT_EQ(data.Bitmap->GetWidth(), 40);
  // The turned matrix is still there; a sink that baked in place would have reset it to the
  // identity.
  EXPECT_NE(data.Matrix[0][0], 1.0f);
}

TEST_F(SourceSinkTest, SinkWithoutPictureOrOutputWritesNothing) {
  IPtr<TFXFileSink> sink(New<TFXFileSink>());
  const std::string out = Dir.File("out.png");
  sink->Properties()->SetTargetFileName(out);
  sink->Properties()->SetTargetFormat("png");
  // Two separate reasons to write nothing follow: first no picture, then a picture with output
  // switched off.
  TFXApplyEffectData none;
  Run(IPtr<IBitmapFX>(sink), none);
  EXPECT_FALSE(std::filesystem::exists(out));
  sink->Properties()->SetWriteOutput(false);
  TFXApplyEffectData data;
  data.Bitmap = MakePattern(4, 4);
  Run(IPtr<IBitmapFX>(sink), data);
  EXPECT_FALSE(std::filesystem::exists(out));
  // Stricter than a look at the target: no temporary file may be left behind either.
  EXPECT_TRUE(std::filesystem::is_empty(Dir.Path()));
}

TEST_F(SourceSinkTest, FailedSaveKeepsTheOldTargetAndSaysSo) {
  const std::string out = Dir.File("old.png");
  WriteFile(out, "the old target");
  IPtr<TFXFileSink> sink(New<TFXFileSink>());
  sink->Properties()->SetTargetFileName(out);
  // The saver cannot succeed with this format, so the failure comes while a target with content
  // already exists.
  sink->Properties()->SetTargetFormat("no-such-format");
  TFXApplyEffectData data;
  data.Bitmap = MakePattern(4, 4);
  EXPECT_THROW(Run(IPtr<IBitmapFX>(sink), data), EBitmapFXError);
  EXPECT_EQ(ReadFile(out), "the old target");
  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(Dir.Path())) files += e.is_regular_file();
  // The one file is the old target, so the failed attempt left no partial file beside it.
  EXPECT_EQ(files, 1u);
}

TEST_F(SourceSinkTest, SinkKeepsTheTargetsLinkAndMode) {
  const std::string target = Dir.File("real.png"), link = Dir.File("link.png");
  WriteFile(target, "the old target");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  // The link is relative and is resolved from its own folder, where the target lies too.
  std::filesystem::create_symlink("real.png", link);
  IPtr<TFXFileSink> sink(New<TFXFileSink>());
  sink->Properties()->SetTargetFileName(link);
  sink->Properties()->SetTargetFormat("png");
  TFXApplyEffectData data;
  data.Bitmap = MakePattern(6, 5);
  Run(IPtr<IBitmapFX>(sink), data);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  // Loaded by the real name, to show that the write went through the link and did not land beside
  // it.
  IPtr<IBitmap32> written = Load(target);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->GetWidth(), 6);
  // The mode 0600 set above must survive. A new file put in the target's place would have to be
  // given it again.
  EXPECT_EQ(std::filesystem::status(target).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(SourceSinkTest, OptionsOfTheTargetFormat) {
  const std::string out = Dir.File("q.jpg");
  IPtr<TFXFileSink> sink(New<TFXFileSink>());
  sink->Properties()->SetTargetFileName(out);
  sink->Properties()->SetTargetFormat("jpg");
  TFXApplyEffectData data;
  data.Bitmap = MakePattern(64, 64);
  // The mean distance of the written file's pixels from the pattern; a JPEG, 64 x 64.
  auto error = [&]() {
    EXPECT_EQ(ReadFile(out).substr(0, 3), std::string("\xff\xd8\xff", 3)) << "a JPEG file";
    IPtr<IBitmap32> b = Load(out);
    // A fatal assertion cannot be used in a lambda that returns a value, so the failure is
    // recorded and a huge error is returned, which also breaks the upper limit checked later.
    if (!b || b->GetWidth() != 64 || b->GetHeight() != 64) {
      ADD_FAILURE() << "no 64 x 64 picture";
      return 1e9;
    }
    double sum = 0;
    for (int32_t y = 0; y < 64; ++y)
      for (int32_t x = 0; x < 64; ++x) {
        const TColor32 p = b->GetPixel(x, y), q = data.Bitmap->GetPixel(x, y);
        // The shifts take blue, green and red and leave out alpha, which JPEG does not store;
        // hence the 3 in the divisor.
        for (int shift : {0, 8, 16}) sum += std::abs(int((p >> shift) & 0xFF) - int((q >> shift) & 0xFF));
      }
    return sum / (64 * 64 * 3);
  };
  sink->Properties()->SetTargetFormatOptions("{\"jpg\":{\"quality\":0.1},\"png\":{}}");
  Run(IPtr<IBitmapFX>(sink), data);
  const auto low = std::filesystem::file_size(out);
  // Measured at once, because the next run overwrites the same file.
  const double lowError = error();
  sink->Properties()->SetTargetFormatOptions("{\"jpg\":{\"quality\":0.95}}");
  Run(IPtr<IBitmapFX>(sink), data);
  const auto high = std::filesystem::file_size(out);
  const double highError = error();
  EXPECT_LT(low, high);
  // The member of the target format is what the saver got: low quality shows in the pixels.
  EXPECT_LT(highError, 4.0);
  // File size alone would not prove which option arrived; the pixels of the low quality must also
  // be clearly further from the pattern.
  EXPECT_GT(lowError, 2 * highError);
  // Another format's member is not handed over: the saver gets an empty object (its default
  // quality, between the two above), the same file as an empty member of the target format.
  sink->Properties()->SetTargetFormatOptions("{\"jpg\":{}}");
  Run(IPtr<IBitmapFX>(sink), data);
  const std::string emptyMember = ReadFile(out);
  sink->Properties()->SetTargetFormatOptions("{\"png\":{\"quality\":0.1}}");
  Run(IPtr<IBitmapFX>(sink), data);
  // Byte for byte the same file, so the quality of 0.1 named for PNG had no effect on the JPEG.
  EXPECT_EQ(ReadFile(out), emptyMember);
  EXPECT_LT(error(), lowError);
  EXPECT_GE(error(), highError);
  // Options that do not parse leave the saver's defaults; no failure.
  sink->Properties()->SetTargetFormatOptions("{not json");
  EXPECT_NO_THROW(Run(IPtr<IBitmapFX>(sink), data));
}

TEST_F(SourceSinkTest, RecipeKeysAndStoredForms) {
  struct Case {
    const char* Json;
    // An object is stored as its JSON text, a string is taken over as it stands, and a missing key
    // gives "{}". For refused rows this column and the resolution are not looked at.
    const char* Options;
    float Resolution;
    bool Ok;
  } cases[] = {
      {"{\"id\":\"filesink\"}", "{}", 96, true},
      {"{\"id\":\"filesink\",\"targetformatoptions\":{\"jpg\":{\"quality\":0.9}}}", "{\"jpg\":{\"quality\":0.9}}", 96,
       true},
      {"{\"id\":\"staticfilesink\",\"targetformatoptions\":\"raw text\",\"resolution\":300}", "raw text", 300, true},
      {"{\"id\":\"filesink\",\"resolution\":0}", "", 0, false},
      {"{\"id\":\"filesink\",\"resolution\":-1}", "", 0, false},
      {"{\"id\":\"filesink\",\"resolution\":1e30}", "", 0, false},
  };
  for (const Case& c : cases) {
    IPtr<IBitmapFX> fx;
    ASSERT_EQ(TBitmapFXJSONSerializerRegistry::Deserialize(ParseJSONText(c.Json), fx), c.Ok) << c.Json;
    // Zero, negative and absurdly large resolutions are refused already while reading the recipe,
    // so there is no effect to check.
    if (!c.Ok) continue;
    IPtr<IFXFileSinkProperty> p = FXParameters<IFXFileSinkProperty>(fx);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->GetTargetFormatOptions(), c.Options);
    EXPECT_EQ(p->GetResolution(), c.Resolution);
    EXPECT_TRUE(p->GetWriteOutput());
    EXPECT_TRUE(p->GetAutoResolution());
    IPtr<IJsonObject> out;
    ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::Serialize(fx, out));
    // Both ids, "filesink" and "staticfilesink", write the same type.
    EXPECT_EQ(out->AsObject()->GetS("type"), "sink");
  }
  IPtr<IBitmapFX> src;
  ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::Deserialize(
      ParseJSONText("{\"id\":\"PlenwickFileSource\",\"filename\":\"a.jpg\"}"), src));
  EXPECT_TRUE(Supports<IFXPlenwickFileSource>(src));
  IPtr<IFXFileSourceProperty> sp = FXParameters<IFXFileSourceProperty>(src);
  EXPECT_TRUE(sp->GetAutoAdjustRotation());
  IPtr<IJsonObject> out;
  ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::Serialize(src, out));
  EXPECT_EQ(out->AsObject()->GetS("type"), "source");
  // The id is matched without regard to case on reading and comes out in lower case.
  EXPECT_EQ(out->AsObject()->GetS("id"), "plenwickfilesource");

  // Stored forms survive a clone; ChangeFilename ignores case.
  IPtr<TFXFileSink> sink(New<TFXFileSink>());
  sink->Properties()->SetTargetFileName("t.png");
  // 300 and false differ from the defaults, 96 and true, so a clone that drops either value is
  // noticed.
  sink->Properties()->SetResolution(300);
  sink->Properties()->SetAutoResolution(false);
  IPtr<IFXFileSinkProperty> copy = FXParameters<IFXFileSinkProperty>(Supports<IBitmapFX>(sink->Clone()));
  EXPECT_EQ(copy->GetTargetFileName(), "t.png");
  EXPECT_EQ(copy->GetResolution(), 300.0f);
  EXPECT_FALSE(copy->GetAutoResolution());
  IPtr<TFXPlenwickFileSource> ps(New<TFXPlenwickFileSource>());
  ps->SetFilename("c:\\a.jpg");
  IPtr<IInterface> psc = ps->Clone();
  EXPECT_EQ(Supports<IFilename>(psc)->GetRawFilename(), "c:\\a.jpg");
  // The old name is compared without case, and on a match the new one takes its place. A name that
  // does not match gives false, as the last check shows.
  EXPECT_TRUE(ps->ChangeFilename("C:\\A.JPG", "b.jpg"));
  EXPECT_EQ(ps->GetRawFilename(), "b.jpg");
  EXPECT_FALSE(ps->ChangeFilename("x", "y"));
}

// A recipe's JPEG sink that names no quality (no "targetformatoptions" stores "{}") writes
// the saver's default quality 50, like a sink without options; a named quality is used.
// The quality is ImageMagick's estimate from the written tables.
TEST_F(SourceSinkTest, JpegSinkWithoutAQualityWritesTheDefault) {
  // Gives back what the tool prints, or an empty string if it cannot run, so a machine without it
  // fails the comparison instead of passing. The quotes keep a path with blanks in one piece.
  auto quality = [](const std::string& path) {
    std::string out;
    if (FILE* f = ::popen(("/usr/bin/identify -format %Q '" + path + "' 2>/dev/null").c_str(), "r")) {
      char buf[64];
      while (size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
      ::pclose(f);
    }
    return out;
  };
  struct Case {
    // The quality is a fraction of 100, so 0.9 arrives as 90, while 0 ends at the lowest step, 1.
    // Options without a quality, or with one for another format, leave 50.
    const char* Options;  // the "targetformatoptions" member, or none
    const char* Quality;
  } cases[] = {
      {nullptr, "50"},
      {"{}", "50"},
      {"{\"jpg\":{}}", "50"},
      {"{\"jpg\":{\"progressive\":true}}", "50"},
      {"{\"png\":{\"quality\":0.2}}", "50"},
      {"{\"jpg\":{\"quality\":0.9}}", "90"},
      {"{\"jpg\":{\"quality\":0}}", "1"},
  };
  TFXApplyEffectData data;
  data.Bitmap = MakePattern(64, 48);
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets a file of its own, so the result of an earlier case cannot pass for that of a
    // later one.
    const std::string out = Dir.File("sink" + std::to_string(n++) + ".jpg");
    std::string json = "{\"id\":\"filesink\",\"targetformat\":\"jpg\",\"targetfilename\":\"" + out + "\"";
    // A null pointer leaves the member out entirely, which tests the recipe's own default as
    // opposed to a given "{}".
    if (c.Options) json += std::string(",\"targetformatoptions\":") + c.Options;
    json += "}";
    SCOPED_TRACE(json);
    IPtr<IBitmapFX> fx;
    ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::Deserialize(ParseJSONText(json), fx));
    Run(fx, data);
    ASSERT_TRUE(std::filesystem::exists(out));
    EXPECT_EQ(quality(out), c.Quality);
  }
}

}  // namespace

}  // namespace source_sink_test
