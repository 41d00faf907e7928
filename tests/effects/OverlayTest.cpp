// The overlay node: placement (size, crop, alignment, offset, rotation), the growing canvas
// and the pass's matrix, the seeded file choice, the placeholder, blend operations, refusals
// of absurd values, file names, stored forms (with damaged counts) and the recipe JSON form.
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <thread>

#include "effects/BitmapFX.JSONSerializer.Overlay.h"
#include "effects/BitmapFX.JSONSerializer.Registry.h"
#include "effects/BitmapFX.Overlay.Imp.h"
#include "effects/RandomGenerator.h"
#include "metadata/MetaDataInt.h"
#include "raster/Bitmap32Cache.h"
#include "raster/BitmapTools.h"
#include "tests/effects/EffectsTestSupport.h"
#include "tests/support/TestSupport.h"
#include "vfs/VFS.FileSystemHandler.h"

namespace overlay_test {


using namespace fxtest;

namespace {

class OverlayTest : public FileEffectsTest {
 protected:
  void SetUp() override {
    FileEffectsTest::SetUp();
    UseBitmapCache(1 << 26);
    UseAppFolder("Images");
  }
  // A picture in the shipped image folder, found by bare name.
  std::string SaveImage(const std::string& Name, const IPtr<IBitmap32>& B) {
    B->SaveToFile(Dir.File("app/Images/" + Name));
    return Name;
  }
};

TUnitValue Len(float V, TUnitType U) {
  return TUnitValue::Create(PixelUnitSystems().LengthWithPixelAndDefaultPercentAndPixelConversion, V, U, 0);
}
TUnitValue Deg(float V) { return TUnitValue::Create(PixelUnitSystems().Angle, V, utDegree, 0); }

// An overlay with one item of the given files, drawn at its own size (1 as a fraction of the
// overlay), left-top.
IPtr<TFXOverlay> NewOverlay(std::initializer_list<std::string> Files) {
  IPtr<TFXOverlay> fx(New<TFXOverlay>());
  IPtr<IOverlayItem> item = fx->Properties()->GetOverlays()->GetItem(0);
  for (const std::string& f : Files) item->GetFiles()->Add(f);
  item->SetScaleFromBounds(false);
  item->SetScaleX(Len(1, utPercent));
  item->SetScaleY(Len(1, utPercent));
  item->SetAlignment(paLeftTop);
  return fx;
}

IOverlayItem* Item(const IPtr<TFXOverlay>& Fx, int32_t I = 0) {
  return Fx->Properties()->GetOverlays()->GetItem(I).get();
}

// The effect factory and the kind-GUID creators make both nodes of this unit pair.
TEST_F(OverlayTest, FactoryAndKinds) {
  IPtr<IBitmapFXFactory> factory;
  GetInterfaceFactory()->CreateInterface(factory, HInstance);
  for (const TGUID& g : {TFXOverlay::FXClassGUID, TGUID::Parse("{C65973AA-3B4D-4841-827E-03B82B5E2EC9}")}) {
    IPtr<IBitmapFX> a, b;
    ASSERT_TRUE(factory->CreateBitmapFX(g, a));
    ASSERT_TRUE(factory->CreateBitmapFX(g, b));
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(Supports<IInterfaceIdent>(a)->InterfaceIdent(), g);
    IPtr<IBitmapFX> made;
    EXPECT_TRUE(CreateByInterfaceIdent(g, false, made));
  }
  IPtr<IBitmapFX> fx;
  ASSERT_TRUE(factory->CreateBitmapFX(TFXOverlay::FXClassGUID, fx));
  EXPECT_TRUE(Supports<IFXOverlay>(fx));
  EXPECT_TRUE(Supports<IRandomSeed>(fx));
  EXPECT_TRUE(Supports<IFilename>(fx));
}

TEST_F(OverlayTest, NewNodeCopiesThePicture) {
  IPtr<TFXOverlay> fx(New<TFXOverlay>());
  EXPECT_EQ(fx->GetText(), "Collage");
  ASSERT_EQ(fx->Properties()->GetOverlays()->GetCount(), 1);
  EXPECT_EQ(Item(fx)->GetFiles()->GetCount(), 0);
  EXPECT_TRUE(Item(fx)->GetScaleFromBounds());
  EXPECT_EQ(Item(fx)->GetAlignment(), paCenter);
  EXPECT_EQ(Item(fx)->GetBlendOp(), fboMerge);
  EXPECT_EQ(Item(fx)->GetScaleX().CurrentUnit(), utCentimeter);
  EXPECT_EQ(Item(fx)->GetSkewX().CurrentUnit(), utMillimeter);
  TRun r = Apply(fx, MakePattern(30, 20));
  EXPECT_EQ(r.bitmap->GetWidth(), 30);
  EXPECT_EQ(r.bitmap->GetHeight(), 20);
  EXPECT_EQ(r.mx, 0.0f);
  EXPECT_TRUE(PictureAt(r.bitmap, MakePattern(30, 20), 0, 0));
}

TEST_F(OverlayTest, PlacementsAndTheCanvas) {
  const IPtr<IBitmap32> dot = MakeBitmap(20, 10, 0xFF0000FFu);
  const std::string name = SaveImage("dot.bmp", dot);
  struct {
    TPicAlignment align;
    float tx, ty;
    TUnitType tu;
    int32_t w, h;    // the canvas
    int32_t px, py;  // the picture's place on it
    int32_t ox, oy;  // the overlay's place on it
  } cases[] = {
      {paLeftTop, 0, 0, utPixelNonConv, 100, 50, 0, 0, 0, 0},
      {paCenter, 0, 0, utPixelNonConv, 100, 50, 0, 0, 40, 20},
      {paRightBottom, 0, 0, utPixelNonConv, 100, 50, 0, 0, 80, 40},
      {paCenterTop, 0, 0, utPixelNonConv, 100, 50, 0, 0, 40, 0},
      {paLeftCenter, 0, 0, utPixelNonConv, 100, 50, 0, 0, 0, 20},
      {paStretch, 3, 4, utPixelNonConv, 100, 50, 0, 0, 3, 4},
      // An offset of the whole width: the canvas widens and the new area stays transparent.
      {paLeftTop, 1, 0, utPercent, 120, 50, 0, 0, 100, 0},
      // Left of and above the picture: the picture keeps its place through the matrix.
      {paLeftTop, -0.5f, -0.5f, utPercent, 150, 75, 50, 25, 0, 0},
  };
  for (const auto& c : cases) {
    IPtr<TFXOverlay> fx = NewOverlay({name});
    Item(fx)->SetAlignment(c.align);
    Item(fx)->SetTransX(Len(c.tx, c.tu));
    Item(fx)->SetTransY(Len(c.ty, c.tu));
    const IPtr<IBitmap32> src = MakePattern(100, 50);
    TRun r = Apply(fx, MakePattern(100, 50));
    ASSERT_EQ(r.bitmap->GetWidth(), c.w) << int(c.align) << " " << c.tx;
    ASSERT_EQ(r.bitmap->GetHeight(), c.h);
    EXPECT_EQ(r.mx, float(-c.px));
    EXPECT_EQ(r.my, float(-c.py));
    // The picture where it was, apart from the overlay's area.
    int wrong = 0;
    for (int32_t y = 0; y < 50; ++y)
      for (int32_t x = 0; x < 100; ++x) {
        const bool under = x + c.px >= c.ox && x + c.px < c.ox + 20 && y + c.py >= c.oy && y + c.py < c.oy + 10;
        if (!under) wrong += r.bitmap->GetPixel(c.px + x, c.py + y) != src->GetPixel(x, y);
      }
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(PictureAt(r.bitmap, dot, c.ox, c.oy)) << int(c.align);
    if (c.w > 100 && c.px == 0) {
      EXPECT_EQ(r.bitmap->GetPixel(c.w - 1, c.h - 1), 0u) << "new area is transparent";
    }
  }
}

TEST_F(OverlayTest, SizesCropAndRotation) {
  // Columns coloured by x: 30 x 10.
  IPtr<IBitmap32> wide = MakePattern(30, 10);
  const std::string name = SaveImage("wide.bmp", wide);
  // Fraction 1 of the overlay keeps its size; of the picture stretches it to the picture.
  IPtr<TFXOverlay> fx = NewOverlay({name});
  Item(fx)->SetScaleFromBounds(true);
  TRun r = Apply(fx, MakeBitmap(60, 40, 0xFF000000u));
  EXPECT_EQ(r.bitmap->GetWidth(), 60);
  EXPECT_NE(r.bitmap->GetPixel(59, 39), 0xFF000000u) << "stretched over the whole picture";

  // Crop into a square: the middle 10 x 10 of the overlay.
  fx = NewOverlay({name});
  Item(fx)->SetScaleX(Len(10, utPixelNonConv));
  Item(fx)->SetScaleY(Len(10, utPixelNonConv));
  Item(fx)->SetScaleMode(smProportionalCrop);
  r = Apply(fx, MakeBitmap(40, 40, 0xFF000000u));
  ASSERT_EQ(r.bitmap->GetWidth(), 40);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 10; ++x) EXPECT_EQ(r.bitmap->GetPixel(x, y), wide->GetPixel(x + 10, y)) << x << "," << y;

  // Proportional into 15 x 15: 15 x 5; relative growth by 10 pixels: 40 x 20.
  struct {
    TScaleMode mode;
    bool relative;
    float sx, sy;
    int32_t w, h;
  } sizes[] = {{smProportional, false, 15, 15, 15, 5}, {smStretch, true, 10, 10, 40, 20},
               {smProportionalMax, false, 15, 15, 45, 15}, {smStretch, false, 7, 3, 7, 3}};
  for (const auto& c : sizes) {
    fx = NewOverlay({name});
    Item(fx)->SetScaleX(Len(c.sx, utPixelNonConv));
    Item(fx)->SetScaleY(Len(c.sy, utPixelNonConv));
    Item(fx)->SetScaleMode(c.mode);
    Item(fx)->SetScaleRelative(c.relative);
    Item(fx)->SetTransX(Len(100, utPixelNonConv));  // beside the picture: the canvas shows the size
    r = Apply(fx, MakeBitmap(100, 100, 0xFF000000u));
    EXPECT_EQ(r.bitmap->GetWidth(), 100 + c.w) << int(c.mode);
    EXPECT_EQ(r.bitmap->GetHeight(), std::max(100, c.h)) << int(c.mode);
  }

  // A quarter turn about the centre of the placed 30 x 10 overlay: 10 x 30 about (15, 5).
  fx = NewOverlay({name});
  Item(fx)->SetRotAngle(Deg(90));
  TFloatMatrix m;
  CopyMatrix(m, IdentityMatrix);
  TRandom random(1);
  IPtr<IBitmap32> img = wide->Clone();
  PlaceOverlay(Item(fx), img, 100, 100, 72, random, m);
  TRect q;
  TransformedRectBounds(FloatRect(0, 0, 30, 10), m, false, q);
  EXPECT_EQ(q, MakeRect(10, -10, 20, 20));
}

TEST_F(OverlayTest, SeededChoiceAndPlaceholder) {
  const std::string a = SaveImage("a.bmp", MakeBitmap(4, 4, 0xFFFF0000u));
  const std::string b = SaveImage("b.bmp", MakeBitmap(4, 4, 0xFF00FF00u));
  const std::string c = SaveImage("c.bmp", MakeBitmap(4, 4, 0xFF0000FFu));
  auto chosen = [&](int64_t Seed) {
    IPtr<TFXOverlay> fx = NewOverlay({a, b, c});
    fx->SetSeed(Seed);
    return Apply(fx, MakeBitmap(8, 8, 0xFF000000u)).bitmap->GetPixel(0, 0);
  };
  // Seeds as the engine hands them out, from the tree's generator.
  std::set<TColor32> seen;
  TRandom seeds(42);
  for (int i = 0; i < 12; ++i) {
    const int64_t seed = int64_t(seeds.CreateSeed());
    EXPECT_EQ(chosen(seed), chosen(seed)) << seed;
    seen.insert(chosen(seed));
  }
  EXPECT_GE(seen.size(), 2u);
  for (TColor32 s : seen) EXPECT_TRUE(s == 0xFFFF0000u || s == 0xFF00FF00u || s == 0xFF0000FFu) << std::hex << s;

  // Files that do not load: the 100 x 100 placeholder, white, framed and crossed in black.
  testsupport::WriteFile(Dir.File("app/Images/broken.png"), "not a picture");
  for (const std::string name : {"absent.png", "broken.png", ""}) {
    IPtr<TFXOverlay> fx = NewOverlay({name});
    TRun r = Apply(fx, MakeBitmap(60, 60, 0xFF808080u));
    ASSERT_EQ(r.bitmap->GetWidth(), 100) << name;
    ASSERT_EQ(r.bitmap->GetHeight(), 100);
    const IPtr<IBitmap32> ph = OverlayPlaceholder();
    EXPECT_TRUE(PictureAt(r.bitmap, ph, 0, 0)) << name;
    EXPECT_EQ(ph->GetPixel(0, 50), 0xFF000000u);
    EXPECT_EQ(ph->GetPixel(99, 50), 0xFF000000u);
    EXPECT_EQ(ph->GetPixel(30, 30), 0xFF000000u);
    EXPECT_EQ(ph->GetPixel(69, 30), 0xFF000000u);
    EXPECT_EQ(ph->GetPixel(50, 20), 0xFFFFFFFFu);
  }
}

TEST_F(OverlayTest, BlendOperations) {
  const std::string half = SaveImage("half.bmp", MakeBitmap(4, 4, 0x80FF0000u));
  struct {
    TFXBlendOp op;
    TColor32 expected;
  } cases[] = {
      {fboOpaque, 0x80FF0000u},
      {fboMinimum, 0x80000000u | 0x00000000u},
      {fboMaximum, 0xFFFF0040u},
  };
  for (const auto& c : cases) {
    IPtr<TFXOverlay> fx = NewOverlay({half});
    Item(fx)->SetBlendOp(c.op);
    TRun r = Apply(fx, MakeBitmap(4, 4, 0xFF000040u));
    EXPECT_EQ(r.bitmap->GetPixel(1, 1), c.expected) << int(c.op);
  }
  // Merge of half-transparent red over opaque blue-ish.
  IPtr<TFXOverlay> fx = NewOverlay({half});
  const TColor32 merged = Apply(fx, MakeBitmap(4, 4, 0xFF000040u)).bitmap->GetPixel(1, 1);
  EXPECT_EQ(merged >> 24, 0xFFu);
  EXPECT_NEAR(double((merged >> 16) & 0xFF), 128, 1);
}

TEST_F(OverlayTest, AbsurdValuesAreRefusedBeforeSizing) {
  const std::string name = SaveImage("dot.bmp", MakeBitmap(5, 5, 0xFF00FF00u));
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct {
    float sx, sy, tx, skew, rot;
  } bad[] = {{nan, 1, 0, 0, 0},   {1e9f, 1e9f, 0, 0, 0}, {3e38f, 1, 0, 0, 0}, {1, 1, nan, 0, 0},
             {1, 1, 3e38f, 0, 0}, {1, 1, 0, inf, 0},     {1, 1, 0, 0, nan},   {60000, 60000, 0, 0, 0}};
  for (const auto& c : bad) {
    IPtr<TFXOverlay> fx = NewOverlay({name});
    Item(fx)->SetScaleX(Len(c.sx, utPercent));
    Item(fx)->SetScaleY(Len(c.sy, utPercent));
    Item(fx)->SetTransX(Len(c.tx, utPixelNonConv));
    Item(fx)->SetSkewX(TUnitValue::Create(PixelUnitSystems().LengthWithPixelAbsPixelAndAngle, c.skew, utDegree, 0));
    Item(fx)->SetRotAngle(Deg(c.rot));
    IPtr<IBitmap32> b = MakePattern(20, 10);
    TFloatMatrix m;
    CopyMatrix(m, IdentityMatrix);
    EXPECT_THROW(fx->ApplyEffect(b, m, nullptr, nullptr), EBitmapFXError) << c.sx << " " << c.tx << " " << c.skew;
    EXPECT_EQ(b->GetWidth(), 20);
  }
  // A size of zero or below draws nothing and leaves the canvas.
  IPtr<TFXOverlay> fx = NewOverlay({name});
  Item(fx)->SetScaleX(Len(0, utPercent));
  TRun r = Apply(fx, MakePattern(20, 10));
  EXPECT_EQ(r.bitmap->GetWidth(), 20);
  EXPECT_TRUE(PictureAt(r.bitmap, MakePattern(20, 10), 0, 0));
}

// An EXIF container double made by the EXIF kind: it reports orientation 6 for every file.
class TOrientationDouble : public TCreateableObject, public IMetaDataContainer {
 public:
  PWK_QUERY_INTERFACES(TCreateableObject, IMetaDataContainer)
  IPtr<IInterfaceList> MetaDataTagLists() override { return nullptr; }
  bool Load(const IPtr<IVFSFile>& F) override { return bool(F); }
  bool SaveToStream(const IPtr<IDNFStream>&) override { return false; }
  bool LoadFromStream(const IPtr<IDNFStream>&) override { return false; }
  bool HasMetaData(bool) override { return true; }
  bool MetaDataLoaded() override { return true; }
  std::string GetTagValue(const std::string&, const std::string&) override { return {}; }
  std::string ResolveTagValue(const std::string& C, const std::string& N) override {
    return C == "Exif" && N == "Orientation" ? "6" : "";
  }
  bool SetTagValue(const std::string&, const std::string&, const std::string&) override { return false; }
  bool RemoveTagValue(const std::string&, const std::string&) override { return false; }
};

TEST_F(OverlayTest, AutoAdjustOrientationThroughTheExifKind) {
  const std::string name = SaveImage("tall.bmp", MakePattern(30, 10));
  IPtr<TFXOverlay> fx = NewOverlay({name});
  fx->Properties()->SetAutoAdjustOrientation(true);
  // Without an EXIF kind the overlay stays as stored.
  EXPECT_EQ(Apply(fx, MakeBitmap(5, 5, 0xFF000000u)).bitmap->GetWidth(), 30);
  GetPluginInterfaceFactory()->RegisterSingleton(
      IInterfaceIdent::IID,
      IPtr<IInterface>(static_cast<ICreator*>(New<TInterfaceIdent>(
          ExifMetaDataContainerKind, IPtr<ICreator>(New<TCreatorImplement>(ClassOf<TOrientationDouble>()))))),
      HInstance);
  TRun r = Apply(fx, MakeBitmap(5, 5, 0xFF000000u));
  EXPECT_EQ(r.bitmap->GetWidth(), 10);
  EXPECT_EQ(r.bitmap->GetHeight(), 30);
  fx->Properties()->SetAutoAdjustOrientation(false);
  EXPECT_EQ(Apply(fx, MakeBitmap(5, 5, 0xFF000000u)).bitmap->GetWidth(), 30);
}

// Resident memory of the process now (pixel stores are page mappings, so they count here
// the moment they are touched and stop counting when they are unmapped).
size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * size_t(sysconf(_SC_PAGESIZE));
}

// The highest resident memory seen while Work runs, sampled every half millisecond by a
// thread of its own.
template <class TWork>
size_t PeakResidentDuring(TWork Work) {
  std::atomic<bool> done{false};
  std::atomic<size_t> peak{ResidentBytes()};
  std::thread sampler([&] {
    while (!done.load()) {
      const size_t now = ResidentBytes();
      if (now > peak.load()) peak.store(now);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  Work();
  done.store(true);
  sampler.join();
  return std::max(peak.load(), ResidentBytes());
}

// Many items of one small picture, each enlarged to 400 x 400 (640 KB) over the same place:
// the memory the effect holds while it works does not grow with the number of items. A suite
// of its own, so it runs in a process of its own: what earlier tests freed (and a sanitizer
// holds back) does not count against it.
class OverlayMemoryTest : public OverlayTest {};

TEST_F(OverlayMemoryTest, MemoryDoesNotGrowWithTheItems) {
  const std::string name = SaveImage("small.bmp", MakePattern(40, 40));
  IPtr<TFXOverlay> fx = NewOverlay({name});
  fx->Properties()->SetAutoAdjustOrientation(true);
  Item(fx)->SetScaleX(Len(400, utPixelNonConv));
  Item(fx)->SetScaleY(Len(400, utPixelNonConv));
  for (int i = 1; i < 200; ++i) fx->Properties()->GetOverlays()->Add(Item(fx)->Copy());
  for (int i = 0; i < 200; ++i) {
    Item(fx, i)->SetScaleX(Len(400, utPixelNonConv));
    Item(fx, i)->SetScaleY(Len(400, utPixelNonConv));
    Item(fx, i)->SetScaleFromBounds(false);
    Item(fx, i)->SetAlignment(paLeftTop);
  }
  IPtr<IBitmap32> b = MakePattern(50, 50);
  TFloatMatrix m;
  CopyMatrix(m, IdentityMatrix);
  const size_t before = ResidentBytes();
  const size_t peak = PeakResidentDuring([&] { fx->ApplyEffect(b, m, nullptr, nullptr); });
  ASSERT_EQ(b->GetWidth(), 400);
  EXPECT_EQ(b->GetPixel(399, 399), MakePattern(40, 40)->GetPixel(39, 39));
  // 200 enlarged pictures are 128 MB; what may stay alive is a bounded set of them (4 MiB
  // for so small a picture). The bound leaves room for what a sanitizer holds back of freed
  // memory (up to some 70 MB here), and stays below what keeping every picture costs.
  const size_t grown = peak > before ? peak - before : 0;
  EXPECT_LT(grown, size_t(100) << 20) << "peak growth " << (grown >> 20) << " MB";
}

// FNV-1a over the size, the pass's offset and the pixels.
uint64_t PictureHash(const TRun& R) {
  uint64_t h = 1469598103934665603ull;
  auto add = [&h](uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      h ^= (v >> (8 * i)) & 0xFF;
      h *= 1099511628211ull;
    }
  };
  add(uint32_t(R.bitmap->GetWidth()));
  add(uint32_t(R.bitmap->GetHeight()));
  add(uint32_t(int32_t(R.mx)));
  add(uint32_t(int32_t(R.my)));
  for (int32_t y = 0; y < R.bitmap->GetHeight(); ++y)
    for (int32_t x = 0; x < R.bitmap->GetWidth(); ++x) add(R.bitmap->GetPixel(x, y));
  return h;
}

// A recipe of many mixed items (seeded file choices among pictures and missing files, every
// scale mode, skew, offsets, random turns, every blend operation) gives, seed for seed, the
// picture it gave before the effect stopped holding every placed picture until the end.
TEST_F(OverlayTest, ManyItemsKeepTheirPicture) {
  const std::string a = SaveImage("a.bmp", MakePattern(30, 12));
  const std::string b = SaveImage("b.bmp", MakeBitmap(9, 17, 0x80FF8000u));
  const std::string c = SaveImage("c.bmp", MakePattern(16, 16));
  IPtr<TFXOverlay> fx(New<TFXOverlay>());
  IPtr<IOverlayCollection> items = fx->Properties()->GetOverlays();
  const TFXBlendOp ops[] = {fboMerge, fboOpaque, fboBlend, fboAdd, fboSubtract, fboMinimum, fboMaximum};
  const TScaleMode modes[] = {smStretch, smProportional, smProportionalMax, smProportionalCrop};
  for (int i = 0; i < 60; ++i) {
    IPtr<IOverlayItem> item = i == 0 ? items->GetItem(0) : items->GetItem(items->Add());
    for (const std::string& f : {a, b, c, std::string("absent.png")}) item->GetFiles()->Add(f);
    item->SetScaleFromBounds(i % 3 != 0);
    item->SetScaleX(Len(0.1f + 0.05f * float(i % 5), utPercent));
    item->SetScaleY(Len(0.2f + 0.03f * float(i % 7), utPercent));
    item->SetScaleMode(modes[i % 4]);
    item->SetAlignment(TPicAlignment(i % 10));
    item->SetTransX(Len(float((i * 7) % 41) - 20, utPixelNonConv));
    item->SetTransY(Len(float((i * 11) % 37) - 18, utPixelNonConv));
    item->SetSkewX(TUnitValue::Create(PixelUnitSystems().LengthWithPixelAbsPixelAndAngle, float(i % 4) * 5, utDegree, 0));
    item->SetRotAngle(Deg(float((i * 13) % 90)));
    item->SetRandomRotAngle(Deg(i % 2 ? 30.0f : 0.0f));
    item->SetBlendOp(ops[i % 7]);
  }
  // Large items past the 4 MiB the effect holds at once for a small picture: the last of them
  // are loaded again to be drawn.
  for (int i = 0; i < 4; ++i) {
    IPtr<IOverlayItem> item = items->GetItem(items->Add());
    for (const std::string& f : {a, c, std::string("absent.png")}) item->GetFiles()->Add(f);
    item->SetScaleFromBounds(false);
    item->SetScaleX(Len(float(600 + 10 * i), utPixelNonConv));
    item->SetScaleY(Len(float(700 - 15 * i), utPixelNonConv));
    item->SetScaleMode(modes[i % 4]);
    item->SetAlignment(TPicAlignment(i % 10));
    item->SetRandomRotAngle(Deg(20));
    item->SetBlendOp(ops[(i + 3) % 7]);
  }
  struct {
    int64_t seed;
    TFXQuality quality;
    uint64_t hash;  // recorded before the change
  } cases[] = {{1, fxqPreview, 0x5b0e496f7263fa04ull},
               {77, fxqPreview, 0x8017649318f16bc2ull},
               {77, fxqNonRealtime, 0x8df8187d1c5c9994ull}};
  for (const auto& c : cases) {
    fx->SetSeed(c.seed);
    fx->SetQuality(c.quality);
    const TRun r = Apply(fx, MakePattern(120, 80));
    EXPECT_EQ(PictureHash(r), c.hash) << "seed " << c.seed << " quality " << int(c.quality) << " -> 0x" << std::hex
                                      << PictureHash(r);
  }
}

// The opens of the files of one folder (by any process), named.
class TOpenWatch {
 public:
  explicit TOpenWatch(const std::string& Folder) : FFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (FFd >= 0) inotify_add_watch(FFd, Folder.c_str(), IN_OPEN);
  }
  ~TOpenWatch() {
    if (FFd >= 0) close(FFd);
  }
  bool Ok() const { return FFd >= 0; }
  std::map<std::string, int> Opened() {
    std::map<std::string, int> names;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(FFd, buffer, sizeof buffer)) > 0;)
      for (char* p = buffer; p < buffer + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        if (e->len) ++names[e->name];
        p += sizeof(inotify_event) + e->len;
      }
    return names;
  }

 private:
  int FFd;
};

// An EXIF container double that reports no turn and counts, by file, how often the
// overlay asks about a picture's orientation.
class TOrientationCount : public TCreateableObject, public IMetaDataContainer {
 public:
  static inline std::map<std::string, int> Calls;
  PWK_QUERY_INTERFACES(TCreateableObject, IMetaDataContainer)
  IPtr<IInterfaceList> MetaDataTagLists() override { return nullptr; }
  bool Load(const IPtr<IVFSFile>& F) override {
    if (F) ++Calls[std::filesystem::path(F->GetVirtualURI()).filename().string()];
    return bool(F);
  }
  bool SaveToStream(const IPtr<IDNFStream>&) override { return false; }
  bool LoadFromStream(const IPtr<IDNFStream>&) override { return false; }
  bool HasMetaData(bool) override { return true; }
  bool MetaDataLoaded() override { return true; }
  std::string GetTagValue(const std::string&, const std::string&) override { return {}; }
  std::string ResolveTagValue(const std::string&, const std::string&) override { return "1"; }
  bool SetTagValue(const std::string&, const std::string&, const std::string&) override { return false; }
  bool RemoveTagValue(const std::string&, const std::string&) override { return false; }
};

// Without a bitmap cache every load of a picture reads its file. Many items drawn from a few
// pictures read each picture no more often than one item of it does, and ask once for its
// orientation, however many items show it (also those drawn beyond the held budget, and a
// picture larger than that budget on its own).
class OverlayLoadTest : public FileEffectsTest {
 protected:
  void SetUp() override {
    FileEffectsTest::SetUp();
    UseAppFolder("Images");
    GetPluginInterfaceFactory()->RegisterSingleton(
        IInterfaceIdent::IID,
        IPtr<IInterface>(static_cast<ICreator*>(New<TInterfaceIdent>(
            ExifMetaDataContainerKind, IPtr<ICreator>(New<TCreatorImplement>(ClassOf<TOrientationCount>()))))),
        HInstance);
  }
};

TEST_F(OverlayLoadTest, EachDistinctPictureIsLoadedOncePerRender) {
  MakePattern(30, 12)->SaveToFile(Dir.File("app/Images/a.bmp"));
  MakePattern(16, 16)->SaveToFile(Dir.File("app/Images/b.bmp"));
  // 4.4 MB of pixels: more than the 4 MiB the pass holds for a 120 x 80 picture.
  MakePattern(1100, 1000)->SaveToFile(Dir.File("app/Images/big.bmp"));
  auto overlay = [](int Items, std::initializer_list<std::string> Files) {
    IPtr<TFXOverlay> fx(New<TFXOverlay>());
    fx->Properties()->SetAutoAdjustOrientation(true);
    IPtr<IOverlayCollection> items = fx->Properties()->GetOverlays();
    for (int i = 0; i < Items; ++i) {
      IPtr<IOverlayItem> item = i == 0 ? items->GetItem(0) : items->GetItem(items->Add());
      for (const std::string& f : Files) item->GetFiles()->Add(f);
      item->SetScaleFromBounds(false);
      // The last items are large: beyond what the pass holds, drawn from their picture again.
      const float side = i >= Items - 3 ? 1200.0f : 20.0f + float(i % 5);
      item->SetScaleX(Len(side, utPixelNonConv));
      item->SetScaleY(Len(side, utPixelNonConv));
      item->SetAlignment(TPicAlignment(i % 10));
    }
    fx->SetSeed(5);
    return fx;
  };
  TOpenWatch watch(Dir.File("app/Images"));
  ASSERT_TRUE(watch.Ok());
  // One item of each picture: the reads of one load.
  std::map<std::string, int> one;
  for (const char* name : {"a.bmp", "b.bmp", "big.bmp"}) {
    Apply(overlay(1, {name}), MakePattern(120, 80));
    one[name] = watch.Opened()[name];
    ASSERT_GE(one[name], 1) << name;
  }
  TOrientationCount::Calls.clear();
  const TRun r = Apply(overlay(90, {"a.bmp", "b.bmp", "big.bmp", "absent.png"}), MakePattern(120, 80));
  ASSERT_TRUE(r.bitmap);
  EXPECT_GE(r.bitmap->GetWidth(), 1200);
  std::map<std::string, int> opened = watch.Opened();
  for (const char* name : {"a.bmp", "b.bmp", "big.bmp"}) {
    EXPECT_LE(opened[name], one[name]) << name << " read for every item that shows it";
    EXPECT_EQ(TOrientationCount::Calls[name], 1) << name;
  }
}

TEST_F(OverlayTest, FileNames) {
  const std::string a = SaveImage("a.bmp", MakeBitmap(2, 2, 0xFF000000u));
  IPtr<TFXOverlay> fx = NewOverlay({a, "gone.png"});
  fx->Properties()->GetOverlays()->Add();
  Item(fx, 1)->GetFiles()->Add("B.PNG");
  IPtr<IEncryptableFilename> names = Supports<IEncryptableFilename>(IPtr<IBitmapFX>(fx));
  ASSERT_TRUE(names);
  IPtr<IStringList> raw = names->GetAllRawFilenames();
  ASSERT_EQ(raw->GetCount(), 3);
  EXPECT_EQ(raw->Get(2), "B.PNG");
  EXPECT_EQ(names->AcceptedFileCount(), 4);
  IPtr<IStringList> resolved = names->GetEncryptableFilenames();
  EXPECT_NE(resolved->Get(0).find("Images"), std::string::npos) << resolved->Get(0);
  EXPECT_EQ(resolved->Get(1), "");
  EXPECT_EQ(names->GetFilename(), resolved->Get(0));
  EXPECT_EQ(names->GetRawFilename(), a);
  // By name without regard to case, and by the resolved file's URI.
  EXPECT_TRUE(names->ChangeFilename("b.png", "c.png"));
  EXPECT_EQ(Item(fx, 1)->GetFiles()->Get(0), "c.png");
  EXPECT_TRUE(names->ChangeFilename(resolved->Get(0), "moved.png"));
  EXPECT_EQ(Item(fx)->GetFiles()->Get(0), "moved.png");
  EXPECT_FALSE(names->ChangeFilename("nothing", "x"));
  names->SetFilename("first.png");
  EXPECT_EQ(Item(fx)->GetFiles()->Get(0), "first.png");
  names->AddFilename("extra.png");
  EXPECT_EQ(fx->Properties()->GetOverlays()->GetCount(), 3);
  EXPECT_EQ(Item(fx, 2)->GetFiles()->Get(0), "extra.png");
  fx->Properties()->GetOverlays()->Clear();
  names->SetFilename("ignored.png");
  EXPECT_EQ(names->GetRawFilename(), "");
  // The collection's own operations.
  IPtr<IOverlayCollection> list = fx->Properties()->GetOverlays();
  EXPECT_THROW(list->GetItem(0), EListError);
  const int32_t i = list->Add();
  IPtr<IOverlayItem> copy = list->GetItem(i)->Copy();
  list->Add(copy);
  list->Remove(copy);
  EXPECT_EQ(list->GetCount(), 1);
  IPtr<IOverlayEnumerator> e = list->GetEnumerator();
  EXPECT_TRUE(e->MoveNext());
  EXPECT_FALSE(e->MoveNext());
}

std::string Props(const std::string& own) {
  return SubChunk(SubChunk(LE32(0)) + SubChunk(std::string("\x01", 1), 1) + own);
}
std::string Str(const std::string& s) { return LE32(uint32_t(s.size() + 3)) + "\xEF\xBB\xBF" + s; }
std::string Single(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return LE32(u);
}

TEST_F(OverlayTest, StoredForms) {
  IPtr<TFXOverlay> a = NewOverlay({"one.png", "two.png"});
  Item(a)->SetAlignment(paRightBottom);
  Item(a)->SetBlendOp(fboAdd);
  Item(a)->SetRotAngle(Deg(12));
  Item(a)->SetScaleMode(smProportionalCrop);
  a->Properties()->GetOverlays()->Add();
  a->Properties()->SetAutoAdjustOrientation(true);
  IPtr<IMemoryStream> mem = MemoryOf("");
  ASSERT_TRUE(a->SaveToStream(SimpleDNF(mem)));
  IPtr<TFXOverlay> b(New<TFXOverlay>());
  ASSERT_TRUE(b->LoadFromStream(SimpleDNF(MemoryOf(Bytes(mem)))));
  ASSERT_EQ(b->Properties()->GetOverlays()->GetCount(), 2);
  EXPECT_EQ(Item(b)->GetFiles()->GetCount(), 2);
  EXPECT_EQ(Item(b)->GetFiles()->Get(1), "two.png");
  EXPECT_EQ(Item(b)->GetAlignment(), paRightBottom);
  EXPECT_FALSE(Item(b)->GetScaleFromBounds());
  EXPECT_TRUE(Item(b, 1)->GetScaleFromBounds());
  EXPECT_EQ(Item(b)->GetRotAngle().CurrentValue(), 12.0f);
  EXPECT_EQ(Item(b)->GetScaleMode(), smProportionalCrop);
  EXPECT_EQ(Item(b)->GetScaleX().CurrentUnit(), utPercent);
  EXPECT_EQ(Item(b)->GetBlendOp(), fboMerge) << "blend operations are not stored";
  EXPECT_TRUE(b->Properties()->GetAutoAdjustOrientation());
  const std::string whole = Bytes(mem);
  for (size_t cut = 0; cut < whole.size(); ++cut)
    EXPECT_FALSE(IPtr<TFXOverlay>(New<TFXOverlay>())->LoadFromStream(SimpleDNF(MemoryOf(whole.substr(0, cut)))))
        << cut;

  // Older items: version 1 has no scale-from-bounds flag (the item keeps True), version 0
  // the legacy transformation with the flag inside.
  TTransformationData t = TTransformationData::CreateDefault();
  IPtr<IMemoryStream> tm = MemoryOf("");
  ASSERT_TRUE(t.SaveToStream(SimpleDNF(tm)));
  const std::string v1 = SubChunk(Bytes(tm) + Str("x.png") + std::string("\x02", 1), 1);
  std::string legacy;
  for (float f : {1.0f, 2.0f, 0.0f, 0.0f, 0.5f, 0.5f, 0.25f, 0.5f, 3.0f, 4.0f}) legacy += Single(f);
  legacy += std::string("\x00\x00\x01\x00", 4);  // relative, scale-from-bounds False, keep ratio, percent scale
  const std::string v0 = SubChunk(legacy + Str("y.png\r\nz.png") + std::string("\x06", 1));
  const std::string own = SubChunk(LE32(2) + v1 + v0, 0);
  IPtr<TFXOverlay> old(New<TFXOverlay>());
  IPtr<IDNFStream> dnf = SimpleDNF(MemoryOf(Props(own) + LE32(7)));
  ASSERT_TRUE(old->LoadFromStream(dnf));
  ASSERT_EQ(old->Properties()->GetOverlays()->GetCount(), 2);
  EXPECT_TRUE(Item(old)->GetScaleFromBounds());
  EXPECT_EQ(Item(old)->GetFiles()->Get(0), "x.png");
  EXPECT_EQ(Item(old)->GetAlignment(), paRightTop);
  EXPECT_FALSE(Item(old, 1)->GetScaleFromBounds());
  EXPECT_EQ(Item(old, 1)->GetFiles()->GetCount(), 2);
  EXPECT_EQ(Item(old, 1)->GetScaleMode(), smProportional);
  EXPECT_EQ(Item(old, 1)->GetScaleX().CurrentUnit(), utPercent);
  EXPECT_EQ(Item(old, 1)->GetScaleX().CurrentValue(), 0.25f);
  EXPECT_EQ(Item(old, 1)->GetTransX().CurrentValue(), 1.0f);
  EXPECT_FALSE(old->Properties()->GetAutoAdjustOrientation()) << "version 0 has no flag";
  EXPECT_EQ(dnf->ReadInteger(), 7);

  // Counts that the data cannot hold fail at once, without making the items.
  for (uint32_t n : {0x7FFFFFFFu, 0x7FFFFFF0u, 0x80000000u, 0xFFFFFFFFu, 5u}) {
    IPtr<TFXOverlay> fx(New<TFXOverlay>());
    EXPECT_FALSE(fx->LoadFromStream(SimpleDNF(MemoryOf(Props(SubChunk(LE32(n) + v1 + std::string("\x01", 1), 1))))))
        << n;
    EXPECT_LE(fx->Properties()->GetOverlays()->GetCount(), n == 5 ? 5 : 0) << n;
  }
  // A damaged item is passed over; the rest reads on.
  const std::string damaged = SubChunk(std::string("\x05\x00", 2), 2);
  IPtr<TFXOverlay> fx(New<TFXOverlay>());
  ASSERT_TRUE(fx->LoadFromStream(SimpleDNF(MemoryOf(Props(SubChunk(LE32(2) + damaged + v1 + std::string("\x01", 1), 1))))));
  ASSERT_EQ(fx->Properties()->GetOverlays()->GetCount(), 2);
  EXPECT_EQ(Item(fx, 1)->GetFiles()->Get(0), "x.png");
  EXPECT_TRUE(fx->Properties()->GetAutoAdjustOrientation());
}

TEST_F(OverlayTest, RecipeJSON) {
  IPtr<IBitmapFX> fx;
  // Without "items": no overlay at all.
  ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::Deserialize(ParseJSONText(R"({"id":"overlay"})"), fx));
  IPtr<IFXOverlayProperty> p = FXParameters<IFXOverlayProperty>(fx);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->GetOverlays()->GetCount(), 0);
  EXPECT_FALSE(p->GetAutoAdjustOrientation());

  struct {
    const char* item;
    TScaleMode mode;
    TPicAlignment align;
    TFXBlendOp op;
    bool fromBounds;
  } cases[] = {
      {R"({})", smStretch, paCenter, fboMerge, false},
      {R"({"keepratio":true})", smProportional, paCenter, fboMerge, false},
      {R"({"keepratio":true,"scalemode":"proportionalcrop"})", smProportionalCrop, paCenter, fboMerge, false},
      {R"({"keepratio":false,"scalemode":"ProportionalMax","alignment":"RIGHTBOTTOM","blendop":"add",
           "scalefrombounds":true})",
       smProportionalMax, paRightBottom, fboAdd, true},
      {R"("not an object")", smStretch, paCenter, fboMerge, false},
  };
  for (const auto& c : cases) {
    const std::string text = std::string(R"({"id":"overlay","autoadjustorientation":true,"items":[)") + c.item + "]}";
    ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::Deserialize(ParseJSONText(text), fx)) << text;
    p = FXParameters<IFXOverlayProperty>(fx);
    ASSERT_EQ(p->GetOverlays()->GetCount(), 1) << text;
    IPtr<IOverlayItem> item = p->GetOverlays()->GetItem(0);
    EXPECT_EQ(item->GetScaleMode(), c.mode) << text;
    EXPECT_EQ(item->GetAlignment(), c.align) << text;
    EXPECT_EQ(item->GetBlendOp(), c.op) << text;
    EXPECT_EQ(item->GetScaleFromBounds(), c.fromBounds) << text;
    EXPECT_EQ(item->GetSkewX().CurrentUnit(), utMillimeter);
    EXPECT_EQ(item->GetScaleX().CurrentValue(), 5.0f);
    EXPECT_TRUE(p->GetAutoAdjustOrientation());
    IPtr<IJsonObject> out;
    ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::Serialize(fx, out));
    EXPECT_EQ(out->AsJSon().find("keepratio"), std::string::npos);
    IPtr<IBitmapFX> again;
    ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::Deserialize(out, again));
    IPtr<IOverlayItem> back = FXParameters<IFXOverlayProperty>(again)->GetOverlays()->GetItem(0);
    EXPECT_EQ(back->GetScaleMode(), c.mode);
    EXPECT_EQ(back->GetBlendOp(), c.op);
    EXPECT_EQ(back->GetAlignment(), c.align);
  }
  // Files in order; an element without "filename" is an empty name.
  ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::Deserialize(
      ParseJSONText(R"({"id":"overlay","items":[{"files":[{"filename":"a.png"},{},{"filename":"c.png"}]},{}]})"), fx));
  p = FXParameters<IFXOverlayProperty>(fx);
  ASSERT_EQ(p->GetOverlays()->GetCount(), 2);
  IPtr<IStringList> files = p->GetOverlays()->GetItem(0)->GetFiles();
  ASSERT_EQ(files->GetCount(), 3);
  EXPECT_EQ(files->Get(1), "");
  EXPECT_EQ(files->Get(2), "c.png");
  IPtr<IJsonObject> out;
  ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::Serialize(fx, out));
  EXPECT_NE(out->AsJSon().find(R"("files":[{"filename":"a.png"},{"filename":""},{"filename":"c.png"}])"),
            std::string::npos)
      << out->AsJSon();
}

}  // namespace

}  // namespace overlay_test
