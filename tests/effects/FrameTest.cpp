// The frame node: the placement of image, edges, extensions and corners, the background,
// piece sizes by resolution and scaling, redirections, the frame's file names, bad
// descriptions and bad numbers, its stored forms and its recipe JSON form.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>

#include "effects/BitmapFX.Frame.Imp.h"
#include "effects/BitmapFX.JSONSerializer.Frame.h"
#include "effects/BitmapFX.JSONSerializer.Registry.h"
#include "framework/EncodingTools.h"
#include "raster/Bitmap32Cache.h"
#include "raster/BitmapTools.h"
#include "tests/effects/EffectsTestSupport.h"
#include "tests/support/TestSupport.h"
#include "vfs/VFS.FileSystemHandler.h"
#include "vfs/VFS.Tools.h"

namespace frame_test {

using namespace fxtest;

namespace {

namespace fs = std::filesystem;

struct TPiece {
  int32_t w, h;
  TColor32 color;
};
using TPieceMap = std::map<std::string, TPiece>;

class FrameTest : public FileEffectsTest {
 protected:
  void SetUp() override {
    FileEffectsTest::SetUp();
    UseBitmapCache(1 << 28);
    UseAppFolder("Frames", HInstance);
  }

  // A frame folder below "Frames" with one BMP per piece ("<key>.bmp") and "frame.ini"
  // naming them; answers the description's bare name relative to "Frames".
  std::string MakeFrame(const std::string& Folder, const TPieceMap& Pieces, const std::string& Extra = "") {
    const fs::path dir = Dir.Path() / "app" / "Frames" / Folder;
    fs::create_directories(dir);
    std::string ini = "[Frame]\r\n";
    for (const auto& [key, piece] : Pieces) {
      MakeBitmap(piece.w, piece.h, piece.color)->SaveToFile((dir / (key + ".bmp")).string());
      ini += key + "=" + key + ".bmp\r\n";
    }
    testsupport::WriteFile(dir / "frame.ini", ini + Extra);
    return Folder + "/frame.ini";
  }

  IPtr<TFXFrame> NewFrame(const std::string& File, float DPI = 96, float ScalingPct = 100) {
    IPtr<TFXFrame> fx(New<TFXFrame>());
    fx->SetDPI(DPI);
    fx->Properties()->SetFileName(File);
    fx->Properties()->SetScaling(TUnitValue::Create(TFXFrameProperty::PercentUnitSystem(), ScalingPct, utPercent, 0));
    return fx;
  }

};

// Pixels at the tests' 96 dpi.
TUnitValue Px(float V) { return TUnitValue::Create(TFXFrameProperty::LengthUnitSystem(), V, utPixel, 96); }

// Like PictureAt, but the part of Src outside B is not compared.
bool ClippedPictureAt(const IPtr<IBitmap32>& B, const IPtr<IBitmap32>& Src, int32_t X, int32_t Y) {
  for (int32_t y = 0; y < Src->GetHeight(); ++y)
    for (int32_t x = 0; x < Src->GetWidth(); ++x) {
      if (X + x < 0 || Y + y < 0 || X + x >= B->GetWidth() || Y + y >= B->GetHeight()) continue;
      if (B->GetPixel(X + x, Y + y) != Src->GetPixel(x, y)) return false;
    }
  return true;
}

constexpr TColor32 kL = 0xFF200000u, kR = 0xFF002000u, kT = 0xFF000020u, kB = 0xFF202000u, kC = 0xFF404040u;

TEST_F(FrameTest, PlacementOfImageAndPieces) {
  struct TCase {
    const char* what;
    TPieceMap pieces;
    float distance;
    bool complete;
    int32_t imgW, imgH;
    int32_t w, h, x, y;
  };
  const TPieceMap sides = {{"l", {10, 10, kL}}, {"r", {10, 10, kR}}, {"t", {10, 10, kT}}, {"b", {10, 10, kB}}};
  const TCase cases[] = {
      {"sides of 10", sides, 0, false, 100, 50, 120, 70, 10, 10},
      {"distance 5", sides, 5, false, 100, 50, 130, 80, 15, 15},
      {"overlap limited to half the thinner pair",
       {{"l", {10, 10, kL}}, {"r", {20, 10, kR}}, {"t", {10, 40, kT}}, {"b", {10, 40, kB}}},
       -100, false, 100, 50, 100, 100, -5, 25},
      {"complete pieces widen the run",
       {{"lt", {10, 10, kC}}, {"rt", {10, 10, kC}}, {"lb", {10, 10, kC}}, {"t", {30, 10, kT}}, {"l", {10, 10, kL}},
        {"r", {10, 10, kR}}, {"b", {10, 10, kB}}},
       0, true, 100, 50, 140, 70, 20, 10},
      {"no pieces at all", {}, 0, false, 30, 20, 30, 20, 0, 0},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    IPtr<TFXFrame> fx = NewFrame(MakeFrame("p" + std::to_string(n++), c.pieces));
    fx->Properties()->SetDistance(Px(c.distance));
    fx->Properties()->SetPaintCompletePieces(c.complete);
    IPtr<IBitmap32> img = MakePattern(c.imgW, c.imgH);
    TRun r = Apply(fx, img);
    ASSERT_EQ(r.bitmap->GetWidth(), c.w);
    ASSERT_EQ(r.bitmap->GetHeight(), c.h);
    // The matrix keeps the picture's place: its corner lies where it was.
    EXPECT_EQ(r.mx, -float(c.x));
    EXPECT_EQ(r.my, -float(c.y));
    if (c.distance >= 0) {
      EXPECT_TRUE(ClippedPictureAt(r.bitmap, img, c.x, c.y));
    }
  }
  // The right and bottom edges end flush with the last column and row.
  IPtr<TFXFrame> fx = NewFrame(MakeFrame("flush", sides));
  TRun r = Apply(fx, MakePattern(100, 50));
  EXPECT_EQ(r.bitmap->GetPixel(119, 35), kR);
  EXPECT_EQ(r.bitmap->GetPixel(109, 35), MakePattern(100, 50)->GetPixel(99, 25));
  EXPECT_EQ(r.bitmap->GetPixel(110, 35), kR);
  EXPECT_EQ(r.bitmap->GetPixel(60, 69), kB);
  EXPECT_EQ(r.bitmap->GetPixel(60, 0), kT);
  EXPECT_EQ(r.bitmap->GetPixel(0, 35), kL);
}

TEST_F(FrameTest, EdgesRepeatAndEndInALeadingPart) {
  // A top piece of two columns (dark, light) along a run of 7 pixels: d l d l d l d.
  const fs::path dir = Dir.Path() / "app" / "Frames" / "rep";
  fs::create_directories(dir);
  IPtr<IBitmap32> t = MakeBitmap(2, 3, 0xFF000000u);
  t->SetPixel(1, 0, 0xFFFFFFFFu);
  t->SetPixel(1, 1, 0xFFFFFFFFu);
  t->SetPixel(1, 2, 0xFFFFFFFFu);
  t->SaveToFile((dir / "t.bmp").string());
  MakeBitmap(2, 2, 0xFF0000FFu)->SaveToFile((dir / "c.bmp").string());
  testsupport::WriteFile(dir / "frame.ini", "[frame]\nT = t.bmp\nlt=c.bmp\nRT=c.bmp\nllt=c.bmp\n");
  TRun r = Apply(NewFrame("rep/frame.ini"), MakeBitmap(13, 4, 0xFF808080u));
  ASSERT_EQ(r.bitmap->GetWidth(), 13);
  ASSERT_EQ(r.bitmap->GetHeight(), 7);
  // lt at 0..1, llt at 2..3, the run 4..10, rt at 11..12.
  const TColor32 expect[13] = {0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu, 0xFF000000u, 0xFFFFFFFFu, 0xFF000000u,
                               0xFFFFFFFFu, 0xFF000000u, 0xFFFFFFFFu, 0xFF000000u, 0xFF0000FFu, 0xFF0000FFu};
  for (int x = 0; x < 13; ++x) EXPECT_EQ(r.bitmap->GetPixel(x, 1), expect[x]) << x;
}

TEST_F(FrameTest, PieceSizesByResolutionAndScaling) {
  struct TCase {
    float dpi, pct;
    int32_t side;  // the drawn thickness of a 40-pixel piece
  };
  const TCase cases[] = {
      {96, 100, 40}, {192, 50, 40}, {96, 0, 1},  {96, -50, 1},
      {0, 100, 1},   {-96, 100, 1}, {72, 100, 30}, {96, 12.5f, 5},
  };
  const std::string ini = MakeFrame("s", {{"l", {40, 40, kL}}});
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dpi << " dpi, " << c.pct << " %");
    TRun r = Apply(NewFrame(ini, c.dpi, c.pct), MakePattern(10, 10));
    EXPECT_EQ(r.bitmap->GetWidth(), 10 + c.side);
    EXPECT_EQ(r.mx, -float(c.side));
  }
}

TEST_F(FrameTest, BadNumbersRaiseBeforeAnythingIsSized) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::string ini = MakeFrame("n", {{"l", {4, 4, kL}}, {"content", {3, 3, kC}}});
  struct TCase {
    const char* what;
    float dpi, pct, distance, offset;
  };
  const TCase cases[] = {
      {"scaling NaN", 96, nan, 0, 0},         {"scaling 1e9", 96, 1e9f, 0, 0},
      {"resolution NaN", nan, 100, 0, 0},     {"resolution 1e9", 1e9f, 100, 0, 0},
      {"distance NaN", 96, 100, nan, 0},      {"distance 1e9", 96, 100, 1e9f, 0},
      {"background offset NaN", 96, 100, 0, nan},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    IPtr<TFXFrame> fx = NewFrame(ini, c.dpi, c.pct);
    fx->Properties()->SetDistance(Px(c.distance));
    fx->Properties()->SetBackgroundOffset(Px(c.offset));
    fx->Properties()->SetFillBackground(true);
    IPtr<IBitmap32> src = MakePattern(8, 8);
    IPtr<IBitmap32> b = src;
    TFloatMatrix m;
    CopyMatrix(m, IdentityMatrix);
    EXPECT_THROW(fx->ApplyEffect(b, m, nullptr, nullptr), EBitmapFXError);
    // Nothing half-drawn is handed on.
    EXPECT_EQ(b.get(), src.get());
    EXPECT_EQ(m[2][0], 0.0f);
  }
  // A huge background offset either way fills all or nothing; no hang.
  for (float off : {-1e9f, 1e9f, 0.0f}) {
    IPtr<TFXFrame> fx = NewFrame(ini);
    fx->Properties()->SetFillBackground(true);
    fx->Properties()->SetUseBackgroundImage(false);
    fx->Properties()->SetFillColor(0xFF112233u);
    fx->Properties()->SetDistance(Px(2));
    fx->Properties()->SetBackgroundOffset(Px(off));
    TRun r = Apply(fx, MakePattern(8, 8));
    ASSERT_EQ(r.bitmap->GetWidth(), 16);
    EXPECT_EQ(r.bitmap->GetPixel(5, 0), off > 0 ? 0u : 0xFF112233u) << off;
  }
}

TEST_F(FrameTest, ErrorsReachTheEngine) {
  IPtr<TFXFrame> fx = NewFrame(MakeFrame("e", {{"t", {4, 4, kT}}}), 96, 1e9f);
  IPtr<TBitmapFXTree> tree = NewTree();
  AddTop(tree, fx);
  TFXApplyEffectData d;
  InitApplyEffectData(d);
  d.Bitmap = MakePattern(5, 5);
  TFXApplyEffectRuntimeData run;
  InitApplyEffectRuntimeData(IPtr<IInterface>(ToIInterface(tree.get())), run);
  EXPECT_THROW(ApplyBitmapFXTree(IPtr<IInterface>(ToIInterface(tree.get())), d, run), EBitmapFXError);
}

TEST_F(FrameTest, Background) {
  const TPieceMap sides = {{"l", {10, 10, kL}}, {"r", {10, 10, kR}}, {"t", {10, 10, kT}}, {"b", {10, 10, kB}}};
  // A picture whose corner pixel is half transparent.
  IPtr<IBitmap32> img = MakeBitmap(20, 20, 0xFF808080u);
  img->SetPixel(0, 0, 0x40FF0000u);
  {
    SCOPED_TRACE("fill colour, inset by the offset, picture unblended");
    IPtr<TFXFrame> fx = NewFrame(MakeFrame("bg1", sides));
    fx->Properties()->SetFillBackground(true);
    fx->Properties()->SetUseBackgroundImage(false);
    fx->Properties()->SetFillColor(0xFF00FF00u);
    fx->Properties()->SetDistance(Px(6));
    fx->Properties()->SetBackgroundOffset(Px(2));
    TRun r = Apply(fx, img);
    ASSERT_EQ(r.bitmap->GetWidth(), 52);
    EXPECT_EQ(r.bitmap->GetPixel(11, 20), 0u);           // inside the 2-pixel inset
    EXPECT_EQ(r.bitmap->GetPixel(12, 20), 0xFF00FF00u);  // the filled area
    EXPECT_EQ(r.bitmap->GetPixel(39, 39), 0xFF00FF00u);
    EXPECT_EQ(r.bitmap->GetPixel(40, 40), 0u);
    EXPECT_EQ(r.bitmap->GetPixel(16, 16), 0x40FF0000u);  // copied, not blended
  }
  {
    SCOPED_TRACE("background tile from the frame's corner; the picture merged over it");
    TPieceMap withTile = sides;
    withTile["content"] = {3, 3, 0xFF0000FFu};
    IPtr<TFXFrame> fx = NewFrame(MakeFrame("bg2", withTile));
    fx->Properties()->SetFillBackground(true);
    fx->Properties()->SetDistance(Px(4));
    TRun r = Apply(fx, img);
    ASSERT_EQ(r.bitmap->GetWidth(), 48);
    for (int y = 10; y < 38; ++y)
      for (int x = 10; x < 38; ++x)
        if (x < 14 || x >= 34 || y < 14 || y >= 34) {
          ASSERT_EQ(r.bitmap->GetPixel(x, y), 0xFF0000FFu) << x << "," << y;
        }
    const TColor32 merged = r.bitmap->GetPixel(14, 14);
    EXPECT_EQ(merged >> 24, 0xFFu);
    EXPECT_GT((merged >> 16) & 0xFF, 0x30u);
    EXPECT_GT(merged & 0xFF, 0x80u);
  }
  {
    SCOPED_TRACE("background image asked for but no tile: cleared, picture unblended");
    IPtr<TFXFrame> fx = NewFrame(MakeFrame("bg3", sides));
    fx->Properties()->SetFillBackground(true);
    fx->Properties()->SetDistance(Px(3));
    TRun r = Apply(fx, img);
    EXPECT_EQ(r.bitmap->GetPixel(11, 11), 0u);
    EXPECT_EQ(r.bitmap->GetPixel(13, 13), 0x40FF0000u);
  }
}

TEST_F(FrameTest, OnePixelPiecesAlongALargePicture) {
  // A bare recipe node scales every piece to one pixel; a 24-megapixel picture is framed
  // and tiled in rows and columns of draws.
  TPieceMap all;
  for (const char* k : FramePieceKeys) all[k] = {30, 30, kC};
  all["content"] = {30, 30, 0xFF0000FFu};
  const std::string ini = MakeFrame("big", all);
  IPtr<TFXFrame> fx = NewFrame(ini, 96, 0);
  fx->Properties()->SetFillBackground(true);
  fx->Properties()->SetDistance(Px(3));
  TRun r = Apply(fx, MakeBitmap(6000, 4000, 0x00000000u));
  ASSERT_EQ(r.bitmap->GetWidth(), 6008);
  ASSERT_EQ(r.bitmap->GetHeight(), 4008);
  EXPECT_EQ(r.bitmap->GetPixel(0, 0), kC);
  EXPECT_EQ(r.bitmap->GetPixel(3000, 2000), 0xFF0000FFu);
  EXPECT_EQ(r.bitmap->GetPixel(2, 2), 0xFF0000FFu);
}

TEST_F(FrameTest, BadDescriptionsDrawWhatTheyCan) {
  const fs::path dir = Dir.Path() / "app" / "Frames" / "bad";
  fs::create_directories(dir);
  MakeBitmap(5, 5, kL)->SaveToFile((dir / "l.bmp").string());
  MakeBitmap(5, 5, kL)->SaveToFile((dir / "\xC3\xA9.bmp").string());
  testsupport::WriteFile(dir / "notimage.bmp", "this is text, no picture");
  testsupport::WriteFile(Dir.Path() / "app" / "outside.bmp", testsupport::ReadFile(dir / "l.bmp"));
  struct TCase {
    const char* what;
    std::string bytes;
    int32_t width;  // of a 10-pixel picture
  };
  const std::string utf16 = "\xFF\xFE" + EncodingTools::UTF8ToUTF16LE("[Frame]\r\nl=l.bmp\r\n");
  const std::string utf16be = "\xFE\xFF" + EncodingTools::UTF8ToUTF16BE("[Frame]\nl=l.bmp\nr=l.bmp\n");
  std::string binary;
  for (int i = 0; i < 4096; ++i) binary += char((i * 7919) & 0xFF);
  const TCase cases[] = {
      {"plain", "[Frame]\nl=l.bmp\n", 15},
      {"UTF-16LE with its mark", utf16, 15},
      {"UTF-16BE with its mark", utf16be, 20},
      {"UTF-16 without a mark", EncodingTools::UTF8ToUTF16LE("[Frame]\r\nl=l.bmp\r\n"), 10},
      {"UTF-8 with its mark and a non-ASCII name", "\xEF\xBB\xBF[Frame]\nl=\xC3\xA9.bmp\n", 15},
      {"Windows-1252 name", "[Frame]\nl=\xE9.bmp\n", 15},
      {"binary", binary, 10},
      {"no section Frame", "[Rahmen]\nl=l.bmp\n", 10},
      {"entries before any section", "l=l.bmp\n[Frame]\n", 10},
      {"first duplicate wins", "[Frame]\nl=missing.bmp\nL=l.bmp\n[FRAME]\nl=l.bmp\n", 10},
      {"duplicate section adds keys", "[Frame]\nt=x\n[frame]\nl=l.bmp\n", 15},
      {"a piece that is no picture", "[Frame]\nl=notimage.bmp\n", 10},
      {"a piece out of the folder", "[Frame]\nl=../../outside.bmp\n", 10},
      {"a piece out of the folder, backslashes", "[Frame]\nl=..\\..\\outside.bmp\n", 10},
      {"a piece that does not exist", "[Frame]\nl=none.bmp\n", 10},
      {"a NUL in a name", std::string("[Frame]\nl=l.bmp\0x\n", 18), 10},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "d" + std::to_string(n++) + ".ini";
    testsupport::WriteFile(dir / name, c.bytes);
    IPtr<IBitmap32> src = MakePattern(10, 10);
    TRun r = Apply(NewFrame("bad/" + name), src);
    EXPECT_EQ(r.bitmap->GetWidth(), c.width);
  }
}

TEST_F(FrameTest, MissingDescriptionIsRefusedByName) {
  // No frame named changes nothing; a named description that is missing or unreadable (a
  // file past the limit is not read) fails with its name, before anything changes.
  testsupport::WriteFile(Dir.Path() / "app" / "Frames" / "huge.ini", "[Frame]\n" + std::string(TIniReader::MaxBytes, ' '));
  for (const std::string name : {"", "nothing.ini", "../x.ini", "huge.ini"}) {
    IPtr<IBitmap32> src = MakePattern(10, 10);
    IPtr<IBitmap32> b = src;
    TFloatMatrix m;
    CopyMatrix(m, IdentityMatrix);
    m[2][0] = 2.5f;  // a pending shift is neither baked nor moved
    if (name.empty()) {
      NewFrame(name)->ApplyEffect(b, m, nullptr, nullptr);
    } else {
      try {
        NewFrame(name)->ApplyEffect(b, m, nullptr, nullptr);
        ADD_FAILURE() << name << " was taken";
      } catch (const EBitmapFXError& e) {
        EXPECT_NE(std::string(e.what()).find("\"" + name + "\""), std::string::npos) << e.what();
      }
    }
    EXPECT_EQ(b.get(), src.get()) << name;
    EXPECT_EQ(m[2][0], 2.5f);
    EXPECT_EQ(m[2][1], 0.0f);
  }
}

TEST_F(FrameTest, DescriptionFoundThroughTheCallersEnvironmentAndTheFramesFolders) {
  // The description in a folder of the caller's, its piece beside it.
  const fs::path own = Dir.Path() / "own";
  fs::create_directories(own);
  MakeBitmap(6, 6, kL)->SaveToFile((own / "l.bmp").string());
  testsupport::WriteFile(own / "mine.ini", "[Frame]\nl=l.bmp\n");
  IPtr<IVFSFileEnvironment> env;
  GetInterfaceFactory()->CreateInterface(env, HInstance);
  env->Push(TVFSTools::EnvironmentItemFromURI(own.string() + "/"));
  EXPECT_EQ(Apply(NewFrame("mine.ini"), MakePattern(4, 4), env).bitmap->GetWidth(), 10);
  // A piece missing beside the description comes from the Frames folder.
  MakeBitmap(3, 3, kR)->SaveToFile((Dir.Path() / "app" / "Frames" / "shared.bmp").string());
  testsupport::WriteFile(own / "shared.ini", "[Frame]\nr=shared.bmp\n");
  EXPECT_EQ(Apply(NewFrame("shared.ini"), MakePattern(4, 4), env).bitmap->GetWidth(), 7);
}

TEST_F(FrameTest, RedirectedPieces) {
  const std::string ini = MakeFrame("red", {{"l", {5, 5, kL}}});
  const fs::path dir = Dir.Path() / "app" / "Frames" / "red";
  MakeBitmap(9, 9, kR)->SaveToFile((dir / "other.bmp").string());
  IPtr<TFXFrame> fx = NewFrame(ini);
  fx->Properties()->AddRedirection("l.bmp", "other.bmp");
  TRun r = Apply(fx, MakePattern(10, 10));
  EXPECT_EQ(r.bitmap->GetWidth(), 19);
  EXPECT_EQ(r.bitmap->GetPixel(0, 0), kR);
  fx->Properties()->AddRedirection("l.bmp", "gone.bmp");
  EXPECT_EQ(Apply(fx, MakePattern(10, 10)).bitmap->GetWidth(), 15);
  fx->Properties()->SetFileName(ini);
  EXPECT_TRUE(fx->Properties()->EncryptedNames().empty()) << "a new file name forgets the redirections";
}

TEST_F(FrameTest, FileNames) {
  const std::string ini = MakeFrame("names", {{"l", {5, 5, kL}}, {"rt", {5, 5, kL}}});
  const std::string folder = (Dir.Path() / "app" / "Frames" / "names").string();
  IPtr<TFXFrame> fx = NewFrame(ini);
  IPtr<IEncryptableFilename> names = Supports<IEncryptableFilename>(IPtr<IBitmapFX>(fx));
  ASSERT_TRUE(names);
  EXPECT_EQ(names->AcceptedFileCount(), 17);
  EXPECT_EQ(names->GetRawFilename(), ini);
  IPtr<IStringList> raw = names->GetAllRawFilenames();
  ASSERT_EQ(raw->GetCount(), 17);
  for (int i = 0; i < 16; ++i) {
    const std::string key = FramePieceKeys[size_t(i)];
    EXPECT_EQ(raw->Get(i), key == "l" || key == "rt" ? key + ".bmp" : std::string()) << key;
  }
  EXPECT_EQ(raw->Get(16), ini);
  IPtr<IStringList> all = names->GetEncryptableFilenames();
  ASSERT_EQ(all->GetCount(), 17);
  EXPECT_EQ(all->Get(2), folder + "/rt.bmp");
  EXPECT_EQ(all->Get(7), folder + "/l.bmp");
  EXPECT_EQ(all->Get(0), "");
  EXPECT_EQ(all->Get(16), folder + "/frame.ini");
  EXPECT_EQ(names->GetFilename(), folder + "/frame.ini");

  // Renaming a piece records a redirection; renaming the description replaces it.
  MakeBitmap(7, 7, kR)->SaveToFile(folder + "/renamed.bmp");
  EXPECT_TRUE(names->ChangeFilename("L.BMP", "renamed.bmp"));
  EXPECT_FALSE(names->ChangeFilename("none.bmp", "x.bmp"));
  EXPECT_EQ(Apply(fx, MakePattern(10, 10)).bitmap->GetWidth(), 17);
  EXPECT_EQ(names->GetAllFilenames()->Get(7), folder + "/renamed.bmp");
  EXPECT_TRUE(names->ChangeFilename(ini, "elsewhere.ini"));
  EXPECT_EQ(names->GetRawFilename(), "elsewhere.ini");
  EXPECT_TRUE(fx->Properties()->EncryptedNames().empty());

  // A description that cannot be found lists only its own name.
  raw = names->GetAllRawFilenames();
  ASSERT_EQ(raw->GetCount(), 1);
  EXPECT_EQ(raw->Get(0), "elsewhere.ini");
  all = names->GetAllFilenames();
  ASSERT_EQ(all->GetCount(), 1);
  EXPECT_EQ(all->Get(0), "");
  EXPECT_EQ(names->GetFilename(), "");
  EXPECT_FALSE(names->ChangeFilename("l.bmp", "x.bmp"));
}

TEST_F(FrameTest, PieceLoaderSharesTheCache) {
  const fs::path file = Dir.Path() / "piece.bmp";
  MakeBitmap(12, 8, kL)->SaveToFile(file.string());
  IPtr<IVFSFile> vfs = TVFSTools::GetFile(file.string());
  IPtr<IBitmap32> a, b, c;
  LoadFramePiece(vfs, 0, 0, a);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->GetDrawMode(), dmBlend);
  // The cached picture is handed out as a copy, even after the file went.
  fs::remove(file);
  LoadFramePiece(vfs, 0, 0, b);
  ASSERT_TRUE(b);
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(b->GetWidth(), 12);
  // One that matches neither asked side is dropped and loaded again: the file is gone.
  LoadFramePiece(vfs, 12, 3, c);
  EXPECT_TRUE(c) << "one side matches: kept";
  LoadFramePiece(vfs, 5, 5, c);
  EXPECT_FALSE(c);
  LoadFramePiece(nullptr, 0, 0, c);
  EXPECT_FALSE(c);
}

// ---- Stored forms ------------------------------------------------------------------------------

std::string NodeBytes(const std::string& own) {
  return SubChunk(SubChunk(LE32(0)) + SubChunk(std::string("\x01", 1), 1) + own);
}

std::string Str(const std::string& s) { return LE32(uint32_t(s.size() + 3)) + "\xEF\xBB\xBF" + s; }
std::string Single(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return LE32(u);
}
std::string Double(double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  return LE32(uint32_t(u)) + LE32(uint32_t(u >> 32));
}

TEST_F(FrameTest, StoredForms) {
  IPtr<TFXFrame> fx(New<TFXFrame>());
  TFXFrameProperty* p = fx->Properties();
  EXPECT_EQ(fx->GetText(), "Rahmen");
  EXPECT_EQ(p->GetScaling().CurrentValue(), 100.0f);
  EXPECT_EQ(p->GetScaling().CurrentUnit(), utPercent);
  EXPECT_EQ(p->GetDistance().CurrentUnit(), utCentimeter);
  EXPECT_EQ(p->GetFillColor(), 0xFFFFFFFFu);
  EXPECT_TRUE(p->GetUseBackgroundImage());
  EXPECT_FALSE(p->GetPaintCompletePieces());
  EXPECT_GE(p->GetPropertySheets()->IndexOf(TGUID::Parse("{E6E405EB-DDBE-4449-A873-6830B8D3C70B}")), 0);
  p->SetFileName("Gold/Frame.ini");
  p->SetName("Gold");
  p->SetDistance(Px(3));
  p->SetScaling(TUnitValue::Create(TFXFrameProperty::PercentUnitSystem(), 75, utPercent, 0));
  p->SetBackgroundOffset(Px(-2));
  p->SetFillBackground(true);
  p->SetPaintCompletePieces(true);
  p->SetUseBackgroundImage(false);
  p->SetFillColor(0x80123456u);
  p->AddRedirection("t.png", "x1.bin");
  p->AddRedirection("l.png", "x2.bin");
  IPtr<IMemoryStream> m = MemoryOf("");
  ASSERT_TRUE(fx->SaveToStream(SimpleDNF(m)));
  IPtr<TFXFrame> back(New<TFXFrame>());
  ASSERT_TRUE(back->LoadFromStream(SimpleDNF(MemoryOf(Bytes(m)))));
  TFXFrameProperty* q = back->Properties();
  EXPECT_EQ(q->GetFileName(), "Gold/Frame.ini");
  EXPECT_EQ(q->GetName(), "Gold");
  EXPECT_EQ(q->GetDistance().CurrentValue(), 3.0f);
  EXPECT_EQ(q->GetDistance().CurrentUnit(), utPixel);
  EXPECT_EQ(q->GetScaling().CurrentValue(), 75.0f);
  EXPECT_EQ(q->GetBackgroundOffset().CurrentValue(), -2.0f);
  EXPECT_TRUE(q->GetFillBackground());
  EXPECT_TRUE(q->GetPaintCompletePieces());
  EXPECT_FALSE(q->GetUseBackgroundImage());
  EXPECT_EQ(q->GetFillColor(), 0x80123456u);
  ASSERT_EQ(q->EncryptedNames().size(), 2u);
  EXPECT_EQ(q->EncryptedNames()["l.png"].EncryptedName, "x2.bin");

  // Older and shorter forms: version 0 with legacy numbers; optional parts missing keep
  // the values there were; redirections past their count are skipped.
  struct TCase {
    const char* what;
    std::string own;
    float distance, scaling;
    bool complete;
    TColor32 color;
    size_t redirections;
  };
  const std::string redir = SubChunk(LE32(1) + Str("a.png") + Str("b.bin") + "trailing bytes");
  const TCase cases[] = {
      {"version 0, names and numbers only", SubChunk(Str("f.ini") + Str("n") + Single(1.5f) + Double(40)), 1.5f, 40,
       false, 0xFFFFFFFFu, 0},
      {"version 0 with redirections and flags",
       SubChunk(Str("f.ini") + Str("n") + Single(1.5f) + Double(40) + redir + std::string("\x01\x00", 2)), 1.5f, 40,
       true, 0xFFFFFFFFu, 1},
      {"version 0, everything",
       SubChunk(Str("f.ini") + Str("n") + Single(1.5f) + Double(40) + redir + std::string("\x01\x00\x00", 3) +
                std::string("\x01\x02\x03\x04", 4) + Single(0.5f)),
       1.5f, 40, true, 0x04030201u, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    IPtr<TFXFrame> f(New<TFXFrame>());
    f->Properties()->AddRedirection("old", "older");
    IPtr<IDNFStream> dnf = SimpleDNF(MemoryOf(NodeBytes(c.own) + LE32(5)));
    ASSERT_TRUE(f->LoadFromStream(dnf));
    TFXFrameProperty* r = f->Properties();
    EXPECT_EQ(r->GetFileName(), "f.ini");
    EXPECT_EQ(r->GetName(), "n");
    EXPECT_EQ(r->GetDistance().CurrentValue(), c.distance);
    EXPECT_EQ(r->GetDistance().CurrentUnit(), utCentimeter);
    EXPECT_EQ(r->GetScaling().CurrentValue(), c.scaling);
    EXPECT_EQ(r->GetPaintCompletePieces(), c.complete);
    EXPECT_EQ(r->GetFillColor(), c.color);
    EXPECT_EQ(r->EncryptedNames().size(), c.redirections);
    EXPECT_EQ(dnf->ReadInteger(), 5);
  }
  const std::string whole = Bytes(m);
  for (size_t cut = 0; cut < whole.size(); ++cut)
    EXPECT_FALSE(IPtr<TFXFrame>(New<TFXFrame>())->LoadFromStream(SimpleDNF(MemoryOf(whole.substr(0, cut))))) << cut;
}

TEST_F(FrameTest, RecipeJSON) {
  IPtr<IBitmapFX> fx;
  ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::Deserialize(ParseJSONText(R"({"id":"frame"})"), fx));
  IPtr<IFXFrameProperty> p = FXParameters<IFXFrameProperty>(fx);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->GetScaling().CurrentValue(), 0.0f) << "a bare node takes the serializer's scaling";
  EXPECT_EQ(p->GetScaling().CurrentUnit(), utPercent);
  EXPECT_EQ(p->GetScaling().CurrentRef(), 1.0f);
  EXPECT_TRUE(p->GetPaintCompletePieces());
  EXPECT_FALSE(p->GetUseBackgroundImage());
  EXPECT_FALSE(p->GetFillBackground());
  EXPECT_EQ(p->GetFillColor(), 0u);
  EXPECT_EQ(p->GetDistance().CurrentValue(), 0.0f);
  EXPECT_EQ(p->GetDistance().CurrentUnit(), utCentimeter);
  EXPECT_EQ(p->GetFileName(), "");

  // A bare node over a frame draws pieces of one pixel.
  const std::string ini = MakeFrame("json", {{"l", {20, 20, kL}}, {"t", {20, 20, kT}}});
  const std::string text = R"({"id":"frame","dpi":96,"filename":")" + ini + R"("})";
  ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::Deserialize(ParseJSONText(text), fx));
  IPtr<IBitmap32> b = MakePattern(10, 10);
  TFloatMatrix m;
  CopyMatrix(m, IdentityMatrix);
  fx->ApplyEffect(b, m, nullptr, nullptr);
  EXPECT_EQ(b->GetWidth(), 11);
  EXPECT_EQ(b->GetHeight(), 11);

  ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::Deserialize(
      ParseJSONText(R"({"id":"FRAME","filename":"a.ini","name":"Gold","fillbackground":true,"fillcolor":4278190335,)"
                    R"("paintcompletepieces":false,"usebackgroundimage":true,)"
                    R"("distance":{"values":[{"unit":"px","value":4,"ref":0}],"unit":"px"},)"
                    R"("scaling":{"values":[{"unit":"pct","value":50,"ref":0}],"unit":"pct"}})"),
      fx));
  p = FXParameters<IFXFrameProperty>(fx);
  EXPECT_EQ(p->GetFileName(), "a.ini");
  EXPECT_EQ(p->GetName(), "Gold");
  EXPECT_EQ(p->GetFillColor(), 4278190335u);
  EXPECT_FALSE(p->GetPaintCompletePieces());
  EXPECT_TRUE(p->GetUseBackgroundImage());
  EXPECT_EQ(p->GetDistance().CurrentValue(), 4.0f);
  EXPECT_EQ(p->GetScaling().CurrentValue(), 50.0f);
  IPtr<IJsonObject> out;
  ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::Serialize(fx, out));
  const std::string json = out->AsJSon();
  for (const char* key : {"\"bgoffset\"", "\"distance\"", "\"filename\":\"a.ini\"", "\"fillbackground\":true",
                          "\"fillcolor\":4278190335", "\"name\":\"Gold\"", "\"paintcompletepieces\":false",
                          "\"scaling\"", "\"usebackgroundimage\":true", "\"id\":\"frame\""})
    EXPECT_NE(json.find(key), std::string::npos) << key << " in " << json;
  IPtr<IBitmapFX> again;
  ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::Deserialize(out, again));
  EXPECT_EQ(FXParameters<IFXFrameProperty>(again)->GetScaling().CurrentValue(), 50.0f);
  // The factory and the kind-GUID creators make the node.
  IPtr<IBitmapFXFactory> factory;
  GetInterfaceFactory()->CreateInterface(factory, HInstance);
  IPtr<IBitmapFX> made;
  ASSERT_TRUE(factory->CreateBitmapFX(TGUID::Parse("{9AAAADED-A435-4CC6-A495-214D1F05DD5D}"), made));
  EXPECT_TRUE(Supports<IFXFrame>(made));
}

}  // namespace

}  // namespace frame_test
