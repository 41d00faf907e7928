// The mask node: channels, inversion, stretching, the picture as its own mask (taken after a
// pending rotation is baked), missing and broken files, file names, stored forms and the
// recipe JSON form.
#include <cstring>
#include <filesystem>

#include "effects/BitmapFX.JSONSerializer.Mask.h"
#include "effects/BitmapFX.JSONSerializer.Registry.h"
#include "effects/BitmapFX.Mask.Imp.h"
#include "raster/Bitmap32Cache.h"
#include "raster/BitmapTools.h"
#include "tests/effects/EffectsTestSupport.h"
#include "tests/support/TestSupport.h"
#include "vfs/VFS.FileSystemHandler.h"

namespace mask_test {

using namespace fxtest;

namespace {

// Checks that the mask node multiplies a picture's alpha by a byte taken from a mask, and that its
// settings survive storage. The pixel tests save a small mask into the application's mask folder,
// name it in a new node, run the effect with a matrix and compare the result pixel by pixel with
// integer arithmetic done here. The storage tests build streams or JSON by hand, load them into
// fresh nodes and look at the properties. The application folder has to be set up before a mask
// can be found by its bare name.
class MaskTest : public FileEffectsTest {
 protected:
  void SetUp() override {
    FileEffectsTest::SetUp();
    UseBitmapCache(1 << 26);
    UseAppFolder("Masks");
  }
  // A mask picture in the shipped mask folder, found by bare name.
  std::string SaveMask(const std::string& Name, const IPtr<IBitmap32>& B) {
    B->SaveToFile(Dir.File("app/Masks/" + Name));
    return Name;
  }
  // B is a by-value copy of the pointer, so the effect can put a different bitmap in it while the
  // caller's pointer stays as it was. M is passed through by reference, because baking a pending
  // matrix changes it.
  static IPtr<IBitmap32> Run(const IPtr<TFXMask>& Fx, IPtr<IBitmap32> B, TFloatMatrix& M) {
    Fx->ApplyEffect(B, M, nullptr, nullptr);
    return B;
  }
  // An empty File together with UseInput masks the picture with itself; an empty File alone makes
  // the node do nothing.
  static IPtr<TFXMask> NewMask(const std::string& File, TMaskChannel C = mcRed, bool Invert = false,
                               bool UseInput = false) {
    IPtr<TFXMask> fx(New<TFXMask>());
    fx->Properties()->SetFileName(File);
    fx->Properties()->SetChannel(C);
    fx->Properties()->SetInvert(Invert);
    fx->Properties()->SetUseInputAsMask(UseInput);
    return fx;
  }
};

// Alpha of every pixel of a picture whose alpha is A and colours the pattern's.
IPtr<IBitmap32> Translucent(int32_t W, int32_t H, uint8_t A) {
  IPtr<IBitmap32> b = MakePattern(W, H);
  // The low 24 bits keep the pattern's colour and the top byte is replaced. The cast comes before
  // the shift because a uint8_t would be promoted to int, and 180 << 24 does not fit there.
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) b->SetPixel(x, y, (b->GetPixel(x, y) & 0xFFFFFFu) | (TColor32(A) << 24));
  return b;
}

// The new alpha is the old alpha times the mask byte, divided by 255 and truncated: 180 * 200 /
// 255 gives 141. Inversion uses 255 minus the byte, so 200 becomes 55. In the table mcRed goes
// with the lowest byte of the pixel value, 0xC8, and mcBlue with the third, 0x32.
TEST_F(MaskTest, ChannelsAndInversion) {
  // One mask pixel colour, its four bytes distinct: B 200, G 100, R 50, A 255 (a BMP keeps
  // all four).
  const TColor32 px = 0xFF3264C8u;
  // The mask has the size of the picture, so stretching plays no part in these numbers.
  const std::string name = SaveMask("one.bmp", MakeBitmap(8, 6, px));
  struct {
    TMaskChannel channel;
    bool invert;
    uint32_t m;  // the mask byte the channel reads
  } cases[] = {
      {mcRed, false, 200},  {mcGreen, false, 100}, {mcBlue, false, 50},   {mcAlpha, false, 255},
      {mcRed, true, 55},    {mcBlue, true, 205},   {mcAlpha, true, 0},
  };
  for (const auto& c : cases) {
    TFloatMatrix m;
    CopyMatrix(m, IdentityMatrix);
    // A second, untouched picture for comparison, since the effect may write into the one it is
    // given.
    const IPtr<IBitmap32> src = Translucent(8, 6, 180);
    IPtr<IBitmap32> out = Run(NewMask(name, c.channel, c.invert), Translucent(8, 6, 180), m);
    ASSERT_EQ(out->GetWidth(), 8);
    for (int32_t y = 0; y < 6; ++y)
      for (int32_t x = 0; x < 8; ++x) {
        EXPECT_EQ(out->GetPixel(x, y) >> 24, 180 * c.m / 255) << int(c.channel) << c.invert;
        // The colour bits must survive even where the alpha drops to 0.
        EXPECT_EQ(out->GetPixel(x, y) & 0xFFFFFFu, src->GetPixel(x, y) & 0xFFFFFFu);
      }
  }
  // White leaves the picture; inverted it clears every alpha.
  const std::string white = SaveMask("white.bmp", MakeBitmap(3, 3, 0xFFFFFFFFu));
  // A uniform 3 by 3 mask stretches to a uniform one, so the filter cannot affect the outcome.
  // With a byte of 255 the product is the old alpha exactly.
  for (bool invert : {false, true}) {
    TFloatMatrix m;
    CopyMatrix(m, IdentityMatrix);
    IPtr<IBitmap32> out = Run(NewMask(white, mcRed, invert), MakePattern(20, 10), m);
    const IPtr<IBitmap32> src = MakePattern(20, 10);
    for (int32_t y = 0; y < 10; ++y)
      for (int32_t x = 0; x < 20; ++x)
        EXPECT_EQ(out->GetPixel(x, y), invert ? src->GetPixel(x, y) & 0xFFFFFFu : src->GetPixel(x, y));
  }
}

TEST_F(MaskTest, StretchedLinearlyToThePicture) {
  IPtr<IBitmap32> mask = MakePattern(100, 100);
  const std::string name = SaveMask("grad.bmp", mask);
  TFloatMatrix m;
  CopyMatrix(m, IdentityMatrix);
  // The picture is opaque, so 255 * m / 255 leaves the mask byte itself as the result's alpha, and
  // the stretched mask can be compared directly.
  IPtr<IBitmap32> out = Run(NewMask(name, mcGreen), MakeBitmap(400, 300, 0xFF808080u), m);
  IPtr<IBitmap32> expected = mask->Clone();
  // The filter belongs to the bitmap and has to be set before the resize that uses it.
  expected->SetStretchFilter(sfLinear);
  ResizeBitmap(expected, 400, 300);
  ASSERT_EQ(out->GetWidth(), 400);
  // Mismatches are counted, as a check per pixel could report up to 120000 failures.
  int differing = 0;
  for (int32_t y = 0; y < 300; ++y)
    for (int32_t x = 0; x < 400; ++x)
      differing += (out->GetPixel(x, y) >> 24) != ((expected->GetPixel(x, y) >> 8) & 0xFF);
  EXPECT_EQ(differing, 0);
}

TEST_F(MaskTest, OwnPictureSquaresAlphaAfterThePendingMatrix) {
  TFloatMatrix m;
  CopyMatrix(m, IdentityMatrix);
  // Each alpha is multiplied by itself: 128 * 128 / 255 gives 64.
  IPtr<IBitmap32> out = Run(NewMask("", mcAlpha, false, true), Translucent(10, 10, 128), m);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 10; ++x) EXPECT_EQ(out->GetPixel(x, y) >> 24, 64u);

  // A pending rotation: the mask is the rotated picture itself, so every alpha a becomes
  // a * a div 255 where it lies (a mask cloned before the bake would be stretched over the
  // rotated bounds and cut the corners wrongly).
  // Alpha rises from left to right, so a mask taken from the unrotated picture would differ.
  const IPtr<IBitmap32> src = Translucent(60, 30, 255);
  // Alpha runs from 40 at the left edge to 40 + 59 * 3 = 217 at the right, so it stays within a
  // byte.
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 60; ++x)
      src->SetPixel(x, y, (src->GetPixel(x, y) & 0xFFFFFFu) | (TColor32(40 + x * 3) << 24));
  TFloatMatrix pending;
  CopyMatrix(pending, IdentityMatrix);
  RotateMatrix(pending, 0, 0, 30);
  IPtr<IBitmap32> baked = src->Clone();
  // Baking changes its matrix, so the reference bake and the effect's run each work on their own
  // copy of the pending rotation.
  TFloatMatrix bm;
  CopyMatrix(bm, pending);
  BakeMatrix(baked, bm, 0, 0);
  TFloatMatrix run;
  CopyMatrix(run, pending);
  IPtr<IBitmap32> masked = Run(NewMask("", mcAlpha, false, true), src->Clone(), run);
  // Fatal, because the loops below read both pictures over the baked picture's bounds.
  ASSERT_EQ(masked->GetWidth(), baked->GetWidth());
  ASSERT_EQ(masked->GetHeight(), baked->GetHeight());
  // Besides the pixels, the offset left in the matrix must match a plain bake, or the result would
  // be placed elsewhere.
  EXPECT_EQ(run[2][0], bm[2][0]);
  EXPECT_EQ(run[2][1], bm[2][1]);
  int wrong = 0, partial = 0;
  for (int32_t y = 0; y < baked->GetHeight(); ++y)
    for (int32_t x = 0; x < baked->GetWidth(); ++x) {
      const uint32_t a = baked->GetPixel(x, y) >> 24;
      wrong += (masked->GetPixel(x, y) >> 24) != a * a / 255;
      partial += a > 0 && a < 255;
    }
  EXPECT_EQ(wrong, 0);
  // For alphas 0 and 255, a * a / 255 equals a, so those pixels would pass without any masking. At
  // least one value between them is needed for the test to mean something.
  EXPECT_GT(partial, 0);
}

TEST_F(MaskTest, MissingOrBrokenFilesAreRefusedByName) {
  // A missing or broken mask fails the effect with the file's name, before anything
  // changes; a node that names no mask changes nothing.
  testsupport::WriteFile(Dir.File("app/Masks/broken.png"), "\x89PNG not really");
  for (const std::string name : {"absent.png", "broken.png", ""}) {
    TFloatMatrix m;
    CopyMatrix(m, IdentityMatrix);
    // A rotation is left pending so that an early bake would show up as a changed matrix or a
    // replaced bitmap.
    RotateMatrix(m, 0, 0, 15);
    TFloatMatrix before;
    CopyMatrix(before, m);
    const IPtr<IBitmap32> src = MakePattern(12, 9);
    IPtr<IBitmap32> in = src->Clone();
    // out starts as the same bitmap as in, which lets the check after the run tell whether it was
    // replaced; src is a separate clone that tells whether its pixels were altered.
    IPtr<IBitmap32> out = in;
    if (name.empty()) {
      out = Run(NewMask(name), in, m);
    } else {
      try {
        NewMask(name)->ApplyEffect(out, m, nullptr, nullptr);
        // Reached only if nothing was thrown. The catch below takes just EBitmapFXError, so any
        // other exception still fails the test.
        ADD_FAILURE() << name << " was taken";
      } catch (const EBitmapFXError& e) {
        // The name is looked for with its double quotes, so a message that merely contains it does
        // not pass.
        EXPECT_NE(std::string(e.what()).find("\"" + name + "\""), std::string::npos) << e.what();
      }
    }
    EXPECT_EQ(out.get(), in.get()) << name;
    EXPECT_EQ(std::memcmp(m, before, sizeof m), 0) << "the pending matrix stays pending: " << name;
    for (int32_t y = 0; y < 9; ++y)
      for (int32_t x = 0; x < 12; ++x) ASSERT_EQ(out->GetPixel(x, y), src->GetPixel(x, y)) << name;
  }
}

// The raw name is what the node stores, while GetFilename returns the resolved location, or empty
// text if no such file is found. Changing a name compares it with the stored one regardless of
// case and reports false without a match.
TEST_F(MaskTest, FileNames) {
  SaveMask("mask.png.bmp", MakeBitmap(2, 2, 0xFFFFFFFFu));
  IPtr<TFXMask> fx = NewMask("mask.png.bmp");
  IPtr<IEncryptableFilename> names = Supports<IEncryptableFilename>(IPtr<IBitmapFX>(fx));
  ASSERT_TRUE(names);
  EXPECT_EQ(names->GetRawFilename(), "mask.png.bmp");
  EXPECT_EQ(names->AcceptedFileCount(), 1);
  const std::string uri = names->GetFilename();
  EXPECT_NE(uri.find("Masks"), std::string::npos) << uri;
  EXPECT_NE(uri.find("mask.png.bmp"), std::string::npos) << uri;
  EXPECT_EQ(names->GetAllFilenames()->Get(0), uri);
  EXPECT_EQ(names->GetEncryptableFilenames()->GetCount(), 1);
  EXPECT_EQ(names->GetAllRawFilenames()->Get(0), "mask.png.bmp");
  EXPECT_TRUE(names->ChangeFilename("MASK.PNG.BMP", "new.png"));
  EXPECT_EQ(fx->Properties()->GetFileName(), "new.png");
  EXPECT_FALSE(names->ChangeFilename("other.png", "x.png"));
  EXPECT_EQ(names->GetFilename(), "") << "a name that does not resolve";
  // The node accepts one file, so adding a name replaces "new.png".
  names->AddFilename("b.png");
  EXPECT_EQ(names->GetRawFilename(), "b.png");
  // The tree's resources are the node's file names.
  EXPECT_EQ(fx->GetResources()->Get(0), "b.png");
}

std::string Props(const std::string& own) {
  // Wraps two leading chunks and the node's own data in one outer chunk. The explicit length 1
  // fixes the size of the raw byte string.
  return SubChunk(SubChunk(LE32(0)) + SubChunk(std::string("\x01", 1), 1) + own);
}
// The length prefix counts the three bytes of the UTF-8 byte order mark as well: "a.png" is stored
// with 8.
std::string Str(const std::string& s) { return LE32(uint32_t(s.size() + 3)) + "\xEF\xBB\xBF" + s; }

TEST_F(MaskTest, StoredForms) {
  // Each property gets a value other than its default, so one that was not stored or not loaded
  // would be noticed.
  IPtr<TFXMask> a = NewMask("dir/m.png", mcAlpha, true, true);
  IPtr<IMemoryStream> mem = MemoryOf("");
  ASSERT_TRUE(a->SaveToStream(SimpleDNF(mem)));
  IPtr<TFXMask> b(New<TFXMask>());
  ASSERT_TRUE(b->LoadFromStream(SimpleDNF(MemoryOf(Bytes(mem)))));
  EXPECT_EQ(b->Properties()->GetFileName(), "dir/m.png");
  EXPECT_TRUE(b->Properties()->GetInvert());
  EXPECT_TRUE(b->Properties()->GetUseInputAsMask());
  EXPECT_EQ(b->Properties()->GetChannel(), mcAlpha);

  // The number given to SubChunk selects the layout of the node's data. Without one, a second
  // string stands between the file name and the invert byte; with 1 that string is gone; 2 and 3
  // add bytes for useInput and channel. The raw strings carry explicit lengths because they
  // contain zero bytes. "extra" is a separate literal since its "e" would otherwise be read as
  // part of the hex escape before it.
  struct {
    std::string own;
    std::string file;
    bool invert, useInput;
    TMaskChannel channel;
  } cases[] = {
      {SubChunk(Str("a.png") + Str("x") + std::string("\x01", 1)), "a.png", true, false, mcRed},
      {SubChunk(Str("b.png") + std::string("\x01", 1), 1), "b.png", true, false, mcRed},
      {SubChunk(Str("c.png") + std::string("\x00\x01\x07", 3), 2), "c.png", false, true, mcBlue},
      {SubChunk(Str("d.png") + std::string("\x01\x00\x02" "extra", 8), 3), "d.png", true, false, mcGreen},
  };
  for (const auto& c : cases) {
    IPtr<TFXMask> fx(New<TFXMask>());
    // The 9 behind the outer chunk is a marker. Reading it after the load proves that the node
    // consumed its chunk to the end, including the surplus "extra", and nothing beyond it.
    IPtr<IDNFStream> dnf = SimpleDNF(MemoryOf(Props(c.own) + LE32(9)));
    ASSERT_TRUE(fx->LoadFromStream(dnf)) << c.file;
    EXPECT_EQ(fx->Properties()->GetFileName(), c.file);
    EXPECT_EQ(fx->Properties()->GetInvert(), c.invert) << c.file;
    EXPECT_EQ(fx->Properties()->GetUseInputAsMask(), c.useInput) << c.file;
    EXPECT_EQ(fx->Properties()->GetChannel(), c.channel) << c.file;
    EXPECT_EQ(dnf->ReadInteger(), 9);
  }
  const std::string whole = Bytes(mem);
  // Every shorter prefix, from no bytes up to one byte short of the whole, must be refused, each
  // time by a new node.
  for (size_t cut = 0; cut < whole.size(); ++cut)
    EXPECT_FALSE(IPtr<TFXMask>(New<TFXMask>())->LoadFromStream(SimpleDNF(MemoryOf(whole.substr(0, cut))))) << cut;
}

// Missing keys and the unknown channel "purple" fall back to the defaults, and channel names are
// matched regardless of case. No mask is saved for "m.png", so reading a recipe must not depend on
// the file being there.
TEST_F(MaskTest, RecipeJSON) {
  struct {
    const char* json;
    std::string file;
    bool invert, useInput;
    TMaskChannel channel;
  } cases[] = {
      {R"({"id":"mask"})", "", false, false, mcRed},
      {R"({"id":"mask","filename":"m.png","invert":true,"useinput":true,"channel":"Alpha"})", "m.png", true, true,
       mcAlpha},
      {R"({"id":"mask","channel":"GREEN"})", "", false, false, mcGreen},
      {R"({"id":"mask","channel":"blue"})", "", false, false, mcBlue},
      {R"({"id":"mask","channel":"purple"})", "", false, false, mcRed},
  };
  for (const auto& c : cases) {
    IPtr<IBitmapFX> fx;
    ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::Deserialize(ParseJSONText(c.json), fx)) << c.json;
    IPtr<IFXMaskProperty> p = FXParameters<IFXMaskProperty>(fx);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->GetFileName(), c.file) << c.json;
    EXPECT_EQ(p->GetInvert(), c.invert) << c.json;
    EXPECT_EQ(p->GetUseInputAsMask(), c.useInput) << c.json;
    EXPECT_EQ(p->GetChannel(), c.channel) << c.json;
    IPtr<IJsonObject> out;
    ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::Serialize(fx, out));
    // The name is written in its standard spelling, so "Alpha" comes back as "alpha".
    EXPECT_EQ(out->AsObject()->GetS("channel"), MaskChannelToJSONName(c.channel));
    IPtr<IBitmapFX> again;
    ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::Deserialize(out, again));
    EXPECT_EQ(FXParameters<IFXMaskProperty>(again)->GetChannel(), c.channel);
    EXPECT_EQ(FXParameters<IFXMaskProperty>(again)->GetFileName(), c.file);
  }
  // The loop compares against this same function, so only literal names can catch a wrong spelling
  // in it.
  EXPECT_EQ(MaskChannelToJSONName(mcAlpha), "alpha");
  EXPECT_EQ(MaskChannelToJSONName(mcRed), "red");
  EXPECT_EQ(IPtr<TFXMask>(New<TFXMask>())->GetText(), "Maske");
}

}  // namespace

}  // namespace mask_test
