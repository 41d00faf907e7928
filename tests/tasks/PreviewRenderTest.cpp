// The recipe pictures: the fixed strip and the natural-size layout with their maps, the
// margins, disabled effects and implicit groups, the cancel after a chosen effect, the
// encoder's formats and failures, the whole-recipe picture with the default source, the
// preparation of a tree for a pass, and the sizes that must give no picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "effects/BitmapFX.Engine.h"
#include "effects/BitmapFX.FileSink.Imp.h"
#include "effects/BitmapFX.Group.Imp.h"
#include "effects/BitmapFX.JSONSerializer.Registry.h"
#include "effects/BitmapFX.Mirror.Imp.h"
#include "effects/BitmapFX.Table.h"
#include "effects/BitmapFX.Tree.Imp.h"
#include "framework/ChangeNotifierImp.h"
#include "framework/DNFStreamImp.h"
#include "framework/DirManager.h"
#include "framework/ErrorCounterImp.h"
#include "framework/InterfaceFactory.h"
#include "framework/InterfacedLists.h"
#include "framework/NotificationBrokerImp.h"
#include "framework/StreamImp.h"
#include "imaging/core/util/IEImageLimits.h"
#include "platform/MainThread.h"
#include "raster/Bitmap32Imp.h"
#include "raster/ImageLoader.h"
#include "raster/ImageSaver.h"
#include "tasks/Task.CalcThumbnail.h"
#include "tasks/Task.Utils.h"
#include "tests/tasks/PreviewTestSupport.h"
#include "tests/support/TestSupport.h"
#include "vfs/VFS.FileSystemHandler.h"
#include "vfs/VFS.h"

namespace preview_render_test {

namespace {

constexpr TColor32 Red = 0xFFFF0000, Green = 0xFF00FF00, Blue = 0xFF0000FF, Yellow = 0xFFFFFF00;
constexpr TColor32 OpaqueBlack = 0xFF000000;

// A mirror that raises when it runs: shows whether a pass went on past a point.
class TRaisingFX : public TFXMirror {
 public:
  using TFXMirror::ApplyEffect;
  void ApplyEffect(TFXApplyEffectData&, const TFXApplyEffectRuntimeData&) override {
    throw EBitmapFXError("this effect must not run");
  }
};

class PreviewRender : public ::testing::Test {
 protected:
  void SetUp() override {
    previewtest::RegisterPreviewServices();
    Photo = Dir.File("quadrants.png");
    SavePng(Quadrants(100, 80), Photo);
  }
  void TearDown() override {
    previewtest::ReleasePreviewServices();
  }

  // Red, green / blue, yellow.
  static IPtr<IBitmap32> Quadrants(int32_t W, int32_t H) {
    IPtr<IBitmap32> b = NewBitmap32();
    b->SetSize(W, H);
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x)
        b->SetPixel(x, y, y < H / 2 ? (x < W / 2 ? Red : Green) : (x < W / 2 ? Blue : Yellow));
    return b;
  }
  static void SavePng(const IPtr<IBitmap32>& B, const std::string& Name) {
    TImageSaver saver;
    saver.SetFileName(Name);
    ASSERT_TRUE(saver.SaveBitmap32(B));
  }
  static IPtr<IBitmap32> Decode(const IPtr<IMemoryStream>& Stream) {
    if (!Stream) return nullptr;
    Stream->SetPosition(0);
    TImageLoader loader;
    loader.SetStream(IPtr<IStream>(Stream), "png");
    return loader.LoadAsBitmap32();
  }
  IPtr<IJsonObject> Items(const std::string& Tail) const {
    return ParseJSONText(R"([{"id":"plenwickfilesource","filename":")" + Photo + "\"}" + Tail + "]");
  }
  static std::vector<TRect> Rects(const IPtr<IJsonObject>& Map) {
    std::vector<TRect> r;
    for (int32_t i = 0; Map && i < Map->AsArray()->Length(); ++i) {
      IPtr<IJsonObject> o = Map->AsArray()->GetO(i);
      r.push_back(TRect{int32_t(o->GetI("left")), int32_t(o->GetI("top")), int32_t(o->GetI("right")),
                        int32_t(o->GetI("bottom"))});
    }
    return r;
  }
  // The four quadrant colours as seen at the quarter points of R (a picture that fills R).
  static std::vector<TColor32> QuadrantsIn(const IPtr<IBitmap32>& B, const TRect& R) {
    const int32_t x1 = R.Left + R.Width() / 4, x2 = R.Left + R.Width() * 3 / 4;
    const int32_t y1 = R.Top + R.Height() / 4, y2 = R.Top + R.Height() * 3 / 4;
    return {B->GetPixel(x1, y1), B->GetPixel(x2, y1), B->GetPixel(x1, y2), B->GetPixel(x2, y2)};
  }

  testsupport::TempDir Dir;
  std::string Photo;
};

const std::vector<TColor32> Upright{Red, Green, Blue, Yellow};
const std::vector<TColor32> LeftRight{Green, Red, Yellow, Blue};
const std::vector<TColor32> UpsideDown{Blue, Yellow, Red, Green};
const char* FlipLeftRight = R"({"id":"mirror","mirrortype":"verticallycentered"})";
const char* FlipUpDown = R"({"id":"mirror","mirrortype":"horizontallycentered"})";

TEST_F(PreviewRender, TheStripPlacesEachEffectRightToLeftWithBothPaddingsRightOfIt) {
  struct Case {
    TRect padding;
    int32_t width, height;
    std::vector<TRect> boxes;  // source, first effect, second effect
  } cases[] = {
      {{2, 2, 2, 2}, 312, 84, {{208, 2, 308, 82}, {104, 2, 204, 82}, {0, 2, 100, 82}}},
      // Both margins of a slot lie right of its picture; top above, bottom below.
      {{1, 3, 5, 7}, 318, 90, {{212, 3, 312, 83}, {106, 3, 206, 83}, {0, 3, 100, 83}}},
      {{0, 0, 0, 0}, 300, 80, {{200, 0, 300, 80}, {100, 0, 200, 80}, {0, 0, 100, 80}}},
  };
  for (const Case& c : cases) {
    IPtr<IMemoryStream> stream;
    IPtr<IJsonObject> map;
    ASSERT_TRUE(RenderRecipeThumbnail(Items(std::string(",") + FlipLeftRight + "," + FlipUpDown), nullptr, nullptr,
                                      100, 80, c.padding, "image/png", -1, false, stream, map));
    IPtr<IBitmap32> b = Decode(stream);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->GetWidth(), c.width);
    EXPECT_EQ(b->GetHeight(), c.height);
    ASSERT_EQ(Rects(map), c.boxes);
    EXPECT_EQ(QuadrantsIn(b, c.boxes[0]), Upright);
    EXPECT_EQ(QuadrantsIn(b, c.boxes[1]), LeftRight);
    // The second flip works on the first one's result.
    EXPECT_EQ(QuadrantsIn(b, c.boxes[2]), (std::vector<TColor32>{Yellow, Blue, Green, Red}));
    // Margins are opaque black.
    if (c.padding.Right) {
      EXPECT_EQ(b->GetPixel(c.width - 1, c.height - 1), OpaqueBlack);
    }
    if (c.padding.Top) {
      EXPECT_EQ(b->GetPixel(c.width / 2, 0), OpaqueBlack);
    }
  }
}

TEST_F(PreviewRender, PicturesKeepTheirAspectRatioCentredInTheirBox) {
  // A 100 x 80 picture in a 50 x 80 box: 50 x 40 at y 20.
  IPtr<IMemoryStream> stream;
  IPtr<IJsonObject> map;
  ASSERT_TRUE(RenderRecipeThumbnail(Items(""), nullptr, nullptr, 50, 80, TRect{}, "image/png", -1, false, stream, map));
  IPtr<IBitmap32> b = Decode(stream);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->GetWidth(), 50);
  EXPECT_EQ(QuadrantsIn(b, TRect{0, 20, 50, 60}), Upright);
  EXPECT_EQ(b->GetPixel(25, 10), OpaqueBlack);
  EXPECT_EQ(b->GetPixel(25, 70), OpaqueBlack);
}

TEST_F(PreviewRender, DisabledEffectsKeepTheirSlotButStayBlackAndImplicitGroupsGetNone) {
  IPtr<IMemoryStream> stream;
  IPtr<IJsonObject> map;
  // Source, a disabled flip, a flip: three slots, two pictures.
  ASSERT_TRUE(RenderRecipeThumbnail(
      Items(R"(,{"id":"mirror","mirrortype":"horizontallycentered","enabled":false},)" + std::string(FlipLeftRight)),
      nullptr, nullptr, 20, 16, TRect{}, "image/png", -1, false, stream, map));
  IPtr<IBitmap32> b = Decode(stream);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->GetWidth(), 60);
  EXPECT_EQ(Rects(map), (std::vector<TRect>{{40, 0, 60, 16}, {20, 0, 40, 16}}));
  EXPECT_EQ(QuadrantsIn(b, TRect{20, 0, 40, 16}), LeftRight);
  for (int32_t x : {0, 10, 19}) EXPECT_EQ(b->GetPixel(x, 8), OpaqueBlack) << x;

  // A collage over one implicit group of two flips: four slots (no slot for the group).
  ASSERT_TRUE(RenderRecipeThumbnail(
      Items(R"(,{"id":"collage","children":[[)" + std::string(FlipLeftRight) + "," + FlipUpDown + "]]}"), nullptr,
      nullptr, 20, 16, TRect{}, "image/png", -1, false, stream, map));
  b = Decode(stream);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->GetWidth(), 80);
  EXPECT_EQ(Rects(map).size(), 4u);
}

TEST_F(PreviewRender, DetailShowsOneEffectAtItsOwnSizeWithATransparentMargin) {
  IPtr<IMemoryStream> stream;
  IPtr<IJsonObject> map;
  ASSERT_TRUE(RenderRecipeDetail(Items(std::string(",") + FlipLeftRight), nullptr, nullptr, 0, "image/png", 0, -1, -1,
                                 stream, map));
  IPtr<IBitmap32> b = Decode(stream);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->GetWidth(), 102);
  EXPECT_EQ(b->GetHeight(), 82);
  EXPECT_EQ(Rects(map), (std::vector<TRect>{{1, 1, 101, 81}}));
  EXPECT_EQ(QuadrantsIn(b, TRect{1, 1, 101, 81}), Upright);
  for (auto [x, y] : {std::pair{0, 0}, {101, 81}, {50, 0}, {0, 40}, {101, 40}, {50, 81}})
    EXPECT_EQ(b->GetPixel(x, y) >> 24, 0u) << x << "," << y;
  EXPECT_EQ(b->GetPixel(1, 1), Red);
  EXPECT_EQ(b->GetPixel(100, 80), Yellow);

  ASSERT_TRUE(RenderRecipeDetail(Items(std::string(",") + FlipLeftRight), nullptr, nullptr, 0, "image/png", 1, -1, -1,
                                 stream, map));
  EXPECT_EQ(QuadrantsIn(Decode(stream), TRect{1, 1, 101, 81}), LeftRight);
}

TEST_F(PreviewRender, DetailOfALargePictureHoldsNoCopiesBesideTheResult) {
  // A 4000 x 4000 RGBA page made by PIL (64 MB as a 32-bit picture; numpy works in 16 bits,
  // which every value fits, not in 64-bit integers of 128 MB a plane). The loaded picture
  // grows by its margin where it lies and becomes the result, so the detail holds one
  // picture and the reply (the saver's default writes it uncompressed, 64 MB); the
  // sanitizer keeps what was freed of the load and of the reply's growth resident a while
  // (it measured 299 MB in all). A result beside the loaded picture measured 363 MB; a
  // rendered copy of the picture, or the encoder's 24-bit copy, alpha plane and mask, 552.
  const std::string big = Dir.File("big.png");
  const std::string py = "import numpy as np\nfrom PIL import Image\n"
                         "y, x = np.indices((4000, 4000), dtype=np.uint16)\n"
                         "a = np.dstack([x // 250 * 16, y // 250 * 16, (x // 500 + y // 500) * 16, "
                         "np.where((x // 1000 + y // 1000) % 2 == 0, np.uint16(255), np.uint16(128))]).astype(np.uint8)\n"
                         "Image.fromarray(a, 'RGBA').save('" + big + "', compress_level=1)\n";
  const std::string script = Dir.File("big.py");
  testsupport::WriteFile(script, py);
  ASSERT_EQ(std::system((testsupport::Python() + " " + script).c_str()), 0);
  const IPtr<IJsonObject> items =
      ParseJSONText(R"([{"id":"plenwickfilesource","filename":")" + big + "\"}]");
  IPtr<IMemoryStream> stream;
  IPtr<IJsonObject> map;
  bool rendered = false;
  const int64_t grew = testsupport::PeakResidentGrowth(
      [&] { rendered = RenderRecipeDetail(items, nullptr, nullptr, 0, "image/png", 0, -1, -1, stream, map); });
  ASSERT_TRUE(rendered);
  std::printf("detail of 4000 x 4000: peak growth %lld MB, reply %lld bytes\n", static_cast<long long>(grew >> 20),
              static_cast<long long>(stream->GetSize()));
  EXPECT_LT(grew, int64_t(330) << 20);
  EXPECT_EQ(Rects(map), (std::vector<TRect>{{1, 1, 4001, 4001}}));
  const IPtr<IBitmap32> b = Decode(stream);
  ASSERT_TRUE(b);
  ASSERT_EQ(b->GetWidth(), 4002);
  ASSERT_EQ(b->GetHeight(), 4002);
  for (auto [x, y] : {std::pair{0, 0}, {4001, 4001}, {2000, 0}, {0, 2000}})
    EXPECT_EQ(b->GetPixel(x, y) >> 24, 0u) << x << "," << y;
  // Picture pixel (x, y) sits at (x + 1, y + 1): alpha, red, green, blue as PIL wrote them.
  for (auto [x, y] : {std::pair{0, 0}, {3999, 3999}, {1250, 2750}, {3100, 400}}) {
    const TColor32 want = TColor32((x / 1000 + y / 1000) % 2 == 0 ? 255 : 128) << 24 |
                          TColor32(x / 250 * 16) << 16 | TColor32(y / 250 * 16) << 8 |
                          TColor32((x / 500 + y / 500) * 16);
    EXPECT_EQ(b->GetPixel(x + 1, y + 1), want) << x << "," << y;
  }
}

TEST_F(PreviewRender, DetailOfAPictureGrownIntoTheResultAgreesWithOneDrawnIntoIt) {
  // A large picture becomes the result in its own store; a small one is drawn into a new
  // result. Both must give the same pixels: the large page's top left corner is the small
  // page (PIL, the same formula: transparent pixels of every colour, half transparent and
  // opaque ones), compared pixel by pixel, straight from the file (the loaded picture
  // itself) and through a flip (a rendered copy).
  const std::string py = "import sys\nimport numpy as np\nfrom PIL import Image\n"
                         "w, h = int(sys.argv[1]), int(sys.argv[2])\n"
                         "y, x = np.mgrid[0:h, 0:w]\n"
                         "a = np.dstack([x % 256, y % 256, (x + y) % 256, "
                         "np.select([x % 3 == 0, x % 3 == 1], [0, 128], 255)]).astype(np.uint8)\n"
                         "Image.fromarray(a, 'RGBA').save(sys.argv[3])\n";
  const std::string script = Dir.File("pages.py");
  testsupport::WriteFile(script, py);
  const auto detail = [&](int32_t W, int32_t H, bool Flipped) {
    const std::string page = Dir.File("page" + std::to_string(W) + ".png");
    if (!std::filesystem::exists(page))
      EXPECT_EQ(std::system((testsupport::Python() + " " + script + " " + std::to_string(W) + " " + std::to_string(H) +
                             " " + page).c_str()),
                0);
    const std::string source = R"({"id":"plenwickfilesource","filename":")" + page + "\"}";
    const IPtr<IJsonObject> items =
        ParseJSONText("[" + source + (Flipped ? std::string(",") + FlipLeftRight : std::string()) + "]");
    IPtr<IMemoryStream> stream;
    IPtr<IJsonObject> map;
    EXPECT_TRUE(RenderRecipeDetail(items, nullptr, nullptr, 0, "image/png", Flipped ? 1 : 0, -1, -1, stream, map));
    const IPtr<IBitmap32> b = stream ? Decode(stream) : nullptr;
    EXPECT_TRUE(b && b->GetWidth() == W + 2 && b->GetHeight() == H + 2);
    for (int32_t y = 0; b && y < H + 2; ++y)
      for (int32_t x = 0; x < W + 2; ++x)
        if ((x == 0 || y == 0 || x == W + 1 || y == H + 1) && b->GetPixel(x, y) != 0) {
          ADD_FAILURE() << "margin pixel " << x << "," << y;
          return IPtr<IBitmap32>();
        }
    return b;
  };
  const int32_t sw = 600, sh = 500, lw = 1300, lh = 900;  // below and above one huge page of pixels
  for (const bool flipped : {false, true}) {
    SCOPED_TRACE(flipped ? "flipped" : "as loaded");
    const IPtr<IBitmap32> small = detail(sw, sh, flipped), large = detail(lw, lh, flipped);
    ASSERT_TRUE(small && large);
    int32_t differ = 0;
    for (int32_t y = 0; y < sh; ++y)
      for (int32_t x = 0; x < sw; ++x) {
        const TColor32 s = small->GetPixel((flipped ? sw - 1 - x : x) + 1, y + 1);
        const TColor32 l = large->GetPixel((flipped ? lw - 1 - x : x) + 1, y + 1);
        if (s != l && differ++ < 5) ADD_FAILURE() << "page pixel " << x << "," << y << ": " << s << " against " << l;
      }
    EXPECT_EQ(differ, 0);
    // An opaque and a half transparent pixel as PIL wrote them.
    EXPECT_EQ(large->GetPixel((flipped ? lw - 1 - 1298 : 1298) + 1, 899 + 1),
              0xFF000000u | TColor32(1298 % 256) << 16 | TColor32(899 % 256) << 8 | TColor32((1298 + 899) % 256));
    EXPECT_EQ(large->GetPixel((flipped ? lw - 1 - 4 : 4) + 1, 7 + 1), 0x8004070Bu);
  }
}

TEST_F(PreviewRender, DetailNumbersImplicitGroupsLikeAnyEffectTheStripDoesNot) {
  // The engine reports a group only when it has no children (as a container without
  // branches): source, an empty implicit group, a flip.
  IPtr<IBitmapFXTree> tree;
  ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::DeserializeTree(Items(std::string(",") + FlipLeftRight), 0, tree));
  Supports<ITree>(tree)->GetItems()->Insert(1, Supports<ITreeItem>(IPtr<IInterface>(TFXGroup::CreateImplicit())));
  struct {
    int32_t item;
    std::vector<TColor32> seen;
  } cases[] = {{0, Upright}, {1, Upright}, {2, LeftRight}};
  for (const auto& c : cases) {
    IPtr<IBitmap32> b;
    IPtr<IJsonObject> map;
    ASSERT_TRUE(RenderThumbnailStrip(tree, nullptr, nullptr, c.item, TRect{1, 1, 1, 1}, -1, -1, false, b, map))
        << c.item;
    EXPECT_EQ(QuadrantsIn(b, TRect{1, 1, 101, 81}), c.seen) << c.item;
  }
  IPtr<IBitmap32> b;
  IPtr<IJsonObject> map;
  EXPECT_FALSE(RenderThumbnailStrip(tree, nullptr, nullptr, 3, TRect{1, 1, 1, 1}, -1, -1, false, b, map));
  // The strip has slots for the source and the flip only.
  ASSERT_TRUE(RenderThumbnailStrip(tree, nullptr, nullptr, -1, TRect{}, 20, 16, false, b, map));
  EXPECT_EQ(b->GetWidth(), 40);
  EXPECT_EQ(Rects(map), (std::vector<TRect>{{20, 0, 40, 16}, {0, 0, 20, 16}}));
  EXPECT_EQ(QuadrantsIn(b, TRect{0, 0, 20, 16}), LeftRight);
}

TEST_F(PreviewRender, TheChosenEffectCancelsThePassSoLaterEffectsNeverRun) {
  IPtr<IBitmapFXTree> tree;
  ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::DeserializeTree(Items(""), 0, tree));
  Supports<ITree>(tree)->GetItems()->Add(IPtr<ITreeItem>(Supports<ITreeItem>(IPtr<IInterface>(New<TRaisingFX>()))));
  IPtr<IBitmap32> b;
  IPtr<IJsonObject> map;
  EXPECT_TRUE(RenderThumbnailStrip(tree, nullptr, nullptr, 0, TRect{1, 1, 1, 1}, -1, -1, false, b, map));
  EXPECT_EQ(b->GetWidth(), 102);
  // Without a chosen effect the raising effect runs, and there is no picture.
  EXPECT_FALSE(RenderThumbnailStrip(tree, nullptr, nullptr, -1, TRect{}, 10, 10, false, b, map));
  EXPECT_FALSE(b);
}

TEST_F(PreviewRender, SizesMarginsAndItemsThatGiveNoPicture) {
  const int32_t big = std::numeric_limits<int32_t>::max();
  struct {
    int32_t width, height;
    TRect padding;
    const char* what;
  } strips[] = {
      {0, 80, {}, "width 0"},
      {100, 0, {}, "height 0"},
      {-5, 80, {}, "negative width"},
      {big, 80, {}, "width 2^31-1"},
      {big, big, {}, "both 2^31-1"},
      {100, 80, {-1, 0, 0, 0}, "negative margin"},
      {100, 80, {0, 0, 0, -1}, "negative bottom margin"},
      {1, 1, {big, big, big, big}, "margins 2^31-1"},
      {100000, 100000, {}, "beyond the per-image limit"},
  };
  for (const auto& c : strips) {
    IPtr<IMemoryStream> stream;
    IPtr<IJsonObject> map;
    EXPECT_FALSE(RenderRecipeThumbnail(Items(""), nullptr, nullptr, c.width, c.height, c.padding, "image/png", -1,
                                       false, stream, map))
        << c.what;
    EXPECT_FALSE(stream) << c.what;
  }
  for (int32_t item : {-1, std::numeric_limits<int32_t>::min(), 1, big}) {
    IPtr<IMemoryStream> stream;
    IPtr<IJsonObject> map;
    EXPECT_FALSE(RenderRecipeDetail(Items(""), nullptr, nullptr, 0, "image/png", item, -1, -1, stream, map)) << item;
    EXPECT_FALSE(stream);
  }
  // No items, items that are no array, a node nobody reads.
  for (const char* items : {"null", "{}", R"([{"id":"nosucheffect"}])"}) {
    IPtr<IMemoryStream> stream;
    IPtr<IJsonObject> map;
    EXPECT_FALSE(RenderRecipeThumbnail(ParseJSONText(items), nullptr, nullptr, 10, 10, TRect{}, "image/png", -1, false,
                                       stream, map))
        << items;
  }
}

TEST_F(PreviewRender, AnEffectLeavingNoPictureGetsNone) {
  // Without a source there is no picture: its box stays black, and the natural layout has
  // nothing to show.
  IPtr<IMemoryStream> stream;
  IPtr<IJsonObject> map;
  ASSERT_TRUE(RenderRecipeThumbnail(ParseJSONText(std::string("[") + FlipLeftRight + "]"), nullptr, nullptr, 10, 8,
                                    TRect{}, "image/png", -1, false, stream, map));
  IPtr<IBitmap32> b = Decode(stream);
  EXPECT_EQ(b->GetPixel(5, 4), OpaqueBlack);
  EXPECT_FALSE(RenderRecipeDetail(ParseJSONText(std::string("[") + FlipLeftRight + "]"), nullptr, nullptr, 0,
                                  "image/png", 0, -1, -1, stream, map));
}

TEST_F(PreviewRender, EncodeBitmapFormatsAndFailedSaves) {
  struct {
    const char* mime;
    std::string head;  // empty: no stream
  } cases[] = {
      {"image/png", "\x89PNG"}, {"image/jpeg", "\xFF\xD8"}, {"image/bmp", "BM"},
      {"image/gif", ""},        {"IMAGE/PNG", ""},          {"", ""},
  };
  for (const auto& c : cases) {
    IPtr<IMemoryStream> stream;
    EXPECT_EQ(EncodeBitmap(Quadrants(8, 6), c.mime, stream), !c.head.empty()) << c.mime;
    ASSERT_EQ(bool(stream), !c.head.empty()) << c.mime;
    if (!stream) continue;
    std::string head(c.head.size(), '\0');
    stream->SetPosition(0);
    stream->Read(head.data(), int32_t(head.size()));
    EXPECT_EQ(head, c.head) << c.mime;
  }
  IPtr<IMemoryStream> stream;
  EXPECT_FALSE(EncodeBitmap(nullptr, "image/png", stream));
  // An empty bitmap cannot be saved: no stream rather than an empty one.
  EXPECT_FALSE(EncodeBitmap(NewBitmap32(), "image/png", stream));
  EXPECT_FALSE(stream);
}

TEST_F(PreviewRender, TheWholeRecipeRendersItsOwnSizeOrTheDefaultPicture) {
  IPtr<IMemoryStream> stream;
  // A source without a file renders the data folder's default picture.
  ASSERT_TRUE(RenderRecipeImage(ParseJSONText(R"([{"id":"plenwickfilesource"}])"), nullptr, 1, 1, TRect{},
                                "image/png", false, stream));
  IPtr<IBitmap32> b = Decode(stream);
  TImageLoader loader;
  loader.SetVFSFilename(DefaultSourceImagePath(), nullptr);
  IPtr<IBitmap32> expected = loader.LoadAsBitmap32();
  ASSERT_TRUE(b && expected);
  EXPECT_EQ(b->GetWidth(), expected->GetWidth());
  EXPECT_EQ(b->GetHeight(), expected->GetHeight());
  EXPECT_EQ(b->GetPixel(10, 10), expected->GetPixel(10, 10));

  ASSERT_TRUE(RenderRecipeImage(Items(std::string(",") + FlipUpDown), nullptr, 5, 5, TRect{}, "image/png", false,
                                stream));
  b = Decode(stream);
  EXPECT_EQ(b->GetWidth(), 100);
  EXPECT_EQ(QuadrantsIn(b, TRect{0, 0, 100, 80}), UpsideDown);
  // True only with a stream.
  EXPECT_FALSE(RenderRecipeImage(Items(""), nullptr, 5, 5, TRect{}, "image/gif", false, stream));
  EXPECT_FALSE(stream);
  EXPECT_FALSE(RenderRecipeImage(Items(""), nullptr, 0, 5, TRect{}, "image/png", false, stream));
  EXPECT_FALSE(RenderRecipeImage(ParseJSONText("[]"), nullptr, 5, 5, TRect{}, "image/png", false, stream));
}

TEST_F(PreviewRender, BindSourceAndSinksPreparesAPass) {
  struct {
    const char* sinks;
    bool product713;
    float dpi;
    bool explicitResolution;
  } cases[] = {
      {R"({"id":"staticfilesink","resolution":150,"autoresolution":false},)"
       R"({"id":"staticfilesink","resolution":300,"autoresolution":false})",
       true, 300.0f, true},
      {R"({"id":"staticfilesink","resolution":150,"autoresolution":false})", false, 96.0f, false},
      {R"({"id":"staticfilesink","resolution":150,"autoresolution":true})", true, 96.0f, false},
      {R"({"id":"filesink","resolution":150,"autoresolution":false})", true, 96.0f, false},
  };
  for (const auto& c : cases) {
    for (bool preview : {true, false}) {
      IPtr<IBitmapFXTree> tree;
      ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::DeserializeTree(
          ParseJSONText(std::string(R"([{"id":"plenwickfilesource"},)") + c.sinks + "]"), 0, tree));
      float dpi = 0;
      EXPECT_EQ(BindSourceAndSinks(IPtr<IInterface>(tree), "/x/photo.jpg", preview, dpi, c.product713),
                c.explicitResolution)
          << c.sinks;
      EXPECT_EQ(dpi, c.dpi) << c.sinks;
      IPtr<IFXFileSourceProperty> source =
          Supports<IFXFileSourceProperty>(GetEffectProperty(FindPlenwickFileSource(IPtr<IInterface>(tree))));
      ASSERT_TRUE(source);
      EXPECT_EQ(source->GetFileName(), preview ? DefaultSourceImagePath() : std::string("/x/photo.jpg"));
      IPtr<ITree> t = Supports<ITree>(tree);
      for (IPtr<ITreeItem> i = TTreeImplement::First(t); i; i = TTreeImplement::GetNextItem(t, i, true))
        if (IPtr<IFXFileSinkProperty> s = Supports<IFXFileSinkProperty>(GetEffectProperty(IPtr<IInterface>(i)))) {
          EXPECT_EQ(s->GetWriteOutput(), !preview);
        }
    }
  }
  // A file the source names already stays for a preview.
  IPtr<IBitmapFXTree> tree;
  ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::DeserializeTree(Items(""), 0, tree));
  float dpi = 0;
  EXPECT_FALSE(BindSourceAndSinks(IPtr<IInterface>(tree), "", true, dpi, true));
  EXPECT_EQ(Supports<IFXFileSourceProperty>(GetEffectProperty(FindPlenwickFileSource(IPtr<IInterface>(tree))))
                ->GetFileName(),
            Photo);
}

}  // namespace

}  // namespace preview_render_test
