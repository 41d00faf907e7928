// The toolbox as the host sees it: category JSON, the start-up cache, thumbnail assets;
// the picture categories and their thumbnails; effect presets with the editor property.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "effects/App.Toolbox.h"
#include "effects/BitmapFX.Effect.ToolboxPreset.Imp.h"
#include "effects/BitmapFX.FileSink.Imp.h"
#include "effects/BitmapFX.Image.ToolboxPreset.Imp.h"
#include "effects/BitmapFX.Mask.ToolBoxPreset.Imp.h"
#include "effects/Plenwick.ToolboxPreset.Imp.h"
#include "effects/ToolboxImp.h"
#include "framework/GenericInterfaceListImp.h"
#include "raster/Bitmap32Cache.h"
#include "raster/BitmapTools.h"
#include "raster/ImageLoader.h"
#include "raster/ImageSaver.h"
#include "tests/effects/EffectsTestSupport.h"
#include "tests/support/TestSupport.h"
#include "vfs/VFS.FileSystemHandler.h"
#include "vfs/VFS.Mount.h"
#include "vfs/VFS.Tools.h"

namespace toolbox_json_test {

namespace {

namespace fs = std::filesystem;
using namespace fxtest;

// The console writer may be called from the rendering threads, so appends to GLines take this
// lock. Tests read GLines without it, on their own thread and with no workers running.
std::mutex GLinesLock;
std::vector<std::string> GLines;
void CaptureLine(std::string_view Line) {
  std::lock_guard<std::mutex> lock(GLinesLock);
  GLines.emplace_back(Line);
}

// Reads from the start whatever the current position, and rewinds afterwards so the same stream
// can be read again. A null stream gives an empty string, the same as an empty stream, so a
// comparison of two results needs a separate check that one is not empty. The loop ends at the
// first read that returns zero or less.
std::string Bytes(const IPtr<IStream>& S) {
  std::string out;
  if (!S) return out;
  S->SetPosition(0);
  char b[4096];
  for (int32_t n; (n = S->Read(b, int32_t(sizeof(b)))) > 0;) out.append(b, size_t(n));
  S->SetPosition(0);
  return out;
}

IPtr<IBitmap32> DecodePNG(const std::string& Png) {
  IPtr<IMemoryStream> m(New<TMemoryStreamImp>());
  m->WriteBuffer(Png.data(), int64_t(Png.size()));
  // Writing leaves the position at the end, so without this step the loader would find nothing to
  // decode.
  m->SetPosition(0);
  TImageLoader loader;
  loader.SetStream(IPtr<IStream>(m), "png");
  return loader.LoadAsBitmap32();
}

// Fills the whole bitmap with Left, then overwrites the columns from W / 2 on with Right: at W =
// 400 columns 0 to 199 keep Left and 200 to 399 become Right. Equal colours give a plain picture.
// The ASSERT at the end leaves only this helper, so a calling test carries on after a failed save.
void SavePicture(const fs::path& Path, int32_t W, int32_t H, TColor32 Left, TColor32 Right) {
  fs::create_directories(Path.parent_path());
  IPtr<IBitmap32> b = MakeBitmap(W, H, Left);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = W / 2; x < W; ++x) b->SetPixelT(x, y, Right);
  TImageSaver saver;
  saver.SetFileName(Path.string());
  ASSERT_TRUE(saver.SaveBitmap32(b)) << Path;
}

class ToolboxJSONTest : public EffectsTest {
 protected:
  void SetUp() override {
    EffectsTest::SetUp();
    // Points the data directory of the XDG convention into the temp directory, so whatever is
    // stored below it during a test goes away with that directory and does not reach the user's
    // own data.
    setenv("XDG_DATA_HOME", (dir.Path() / "data").c_str(), 1);
    // GLines outlives the fixture, so it is emptied before the writer is installed; otherwise the
    // line counts would include output of earlier tests.
    GLines.clear();
    SetToolboxConsoleWriter(&CaptureLine);
    IPtr<TVirtualFileSystem> vfs = Make<TVirtualFileSystem>();
    vfs->RegisterProtocolHandler(IPtr<IVFSProtocolHandler>(Make<TVFSPlainFileSystemProtocolHandler>()));
    vfs->RegisterProtocolHandler(IPtr<IVFSProtocolHandler>(Make<TVFSMountProtocolHandler>()));
    GetInterfaceFactory()->RegisterSingleton(IVirtualFileSystem::IID, IPtr<IInterface>(ToIInterface(vfs.get())),
                                             HInstance);
    // A singleton, because AddCategory asks the factory for IToolbox anew on each call: categories
    // added one by one have to end up in the same toolbox.
    RegisterSingletonByTypeInfo<IToolbox>(IPtr<IInterface>(static_cast<IInterface*>(New<TToolbox>())), HInstance);
    RegisterBitmap32Cache();
    RegisterOnDemandByTypeInfo<IResourceStream>(IPtr<ICreator>(New<TIResourceStreamCreator>()), HInstance);
    IPtr<IDirManager> dirs;
    GetInterfaceFactory()->CreateInterface(dirs, HInstance);
    for (const char* r : {"app", "user", "common"}) fs::create_directories(dir.Path() / r);
    // The three roots the tests put files under. Pictures in app and common are listed together
    // under "Bilder", those in user under "Eigene Bilder".
    dirs->SetDir("APP_BITMAPFX", (dir.Path() / "app").string(), 0);
    dirs->SetDir("USER_BITMAPFX", (dir.Path() / "user").string(), 0);
    dirs->SetDir("GLOBAL_BITMAPFX", (dir.Path() / "common").string(), 0);
  }
  void TearDown() override {
    // Also runs after tests that never filled the cache or have already released it, so it must
    // tolerate both. Cache, writer and file system go before the base fixture takes down what they
    // were set up on.
    DonePresetJSONCache();
    SetToolboxConsoleWriter(nullptr);
    ReleaseVirtualFileSystem();
    unsetenv("XDG_DATA_HOME");
    EffectsTest::TearDown();
  }
  void MountPresets() {
    fs::create_directories(dir.Path() / "presets" / "books");
    fs::create_directories(dir.Path() / "presets" / "previewimages");
    fs::create_directories(dir.Path() / "userpresets" / "previewimages");
    TVFSTools::MountSubDirectories((dir.Path() / "presets").string(), "presets");
    TVFSTools::MountSubDirectories((dir.Path() / "userpresets").string(), "user/presets");
  }
  void AddCategory(const IPtr<IInterface>& Category) {
    IPtr<IToolbox> toolbox;
    GetInterfaceFactory()->CreateInterface(toolbox, HInstance);
    toolbox->GetCategories()->Add(Category);
  }
  // Creates a category and puts it in the shared toolbox. The toolbox keeps it alive, so callers
  // may ignore the returned pointer.
  template <class C>
  IPtr<C> Add() {
    IPtr<C> c = Make<C>();
    AddCategory(IPtr<IInterface>(ToIInterface(c.get())));
    return c;
  }
  static void Write(const fs::path& P, const std::string& Text) {
    fs::create_directories(P.parent_path());
    testsupport::WriteFile(P, Text);
  }

  // As a member it is destroyed only after TearDown has run, so the files still exist while the
  // services are being released.
  testsupport::TempDir dir;
};

// ---- Tree and category JSON --------------------------------------------------------------------

TEST_F(ToolboxJSONTest, CategoryObjectsCarryTypesInternalNamesCaptionsAndIds) {
  MountPresets();
  // The book names only b, yet the result also has a.pwk, placed after it: listed recipes come
  // first in the book's order, the unlisted one follows. The book's id turns up as "internal" and
  // its caption as the subcategory's caption.
  Write(dir.Path() / "presets/books/Summer.book", "{\"id\":\"summer\",\"caption\":\"Sommer\",\"recipes\":[\"b\"]}");
  Write(dir.Path() / "presets/books/a.pwk", "{\"id\":\"a\",\"title\":\"A\",\"items\":[]}");
  Write(dir.Path() / "presets/books/b.pwk", "{\"id\":\"b\",\"title\":\"B\"}");
  Add<TIRecipeToolboxCategory>();
  IPtr<IJsonObject> json;
  EnumCategory(IRecipeToolboxCategory::IID, json);
  // The expected text is parsed and written again with the same arguments, so both sides are
  // formatted alike and differences in layout cannot fail the comparison.
  EXPECT_EQ(json->AsJSon(false, false),
            TJsonObject::ParseString(
                "{\"caption\":\"Rezepte\",\"guid\":\"{4E303F93-794F-4B2B-87DB-B91B6E17FCC9}\",\"items\":{\"items\":["
                "{\"items\":[{\"items\":[],\"type\":\"preset\",\"caption\":\"B\",\"id\":\"app://presets/books/b.pwk\"},"
                "{\"items\":[],\"type\":\"preset\",\"caption\":\"A\",\"id\":\"app://presets/books/a.pwk\"}],"
                "\"type\":\"subcategory\",\"internal\":\"summer\",\"caption\":\"Sommer\"}]}}",
                true)
                ->AsJSon(false, false));
  // Recipes have no thumbnail of their own: their provider answers nothing.
  std::string mime;
  IPtr<IStream> png;
  EXPECT_FALSE(RenderThumbAsset("app://presets/books/a.pwk", 75, 56, mime, png));
  EXPECT_FALSE(png);
}

TEST_F(ToolboxJSONTest, TreeWriterEdges) {
  IPtr<IJsonObject> json;
  // A null list still gives an array and a null callback is allowed. The tree variant below wraps
  // the array in an object under "items".
  SerializeCustomTreeItems(nullptr, nullptr, json);
  EXPECT_EQ(json->AsJSon(), "[]");
  SerializeCustomTree(IPtr<ITree>(Make<TInterfacedTree>().get()), nullptr, json);
  EXPECT_EQ(json->AsJSon(), "{\"items\":[]}");
  // An item that is neither subcategory nor preset gets no "type"; the callback sees every item.
  IPtr<ITree> tree(Make<TInterfacedTree>().get());
  IPtr<TToolBoxSubCategory> sub = Make<TToolBoxSubCategory>();
  sub->SetText("s");
  sub->SetInternalName("in");
  tree->GetItems()->Add(IPtr<ITreeItem>(sub.get()));
  sub->CreateItems()->Add(IPtr<ITreeItem>(Make<TCustomTreeItem>().get()));
  int seen = 0;
  // The count of 2 is the subcategory plus the item inside it, which shows that the callback also
  // runs for nested items and not only for the top level.
  SerializeCustomTree(tree, [&](const IPtr<ITreeItem>&, const IPtr<IJsonObject>&) { ++seen; }, json);
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(json->GetA("items")->GetO(0)->GetA("items")->Length(), 1);
}

TEST_F(ToolboxJSONTest, CacheKeysAreCaseSensitiveAndMissingCategoriesAreEmpty) {
  Add<TIBitmapFXMaskToolboxCategory>();
  Add<TIBitmapFXImageToolboxCategory>();
  Add<TIPreviewImageCategory>();
  // Comes after the categories have been added, because the lookups below are answered from what
  // the toolbox holds at this point.
  InitPresetJSONCache();
  IPtr<IJsonObject> image, again, frame, recipes, preview;
  GetPresetJSON("image", image);
  GetPresetJSON("image", again);
  // Compares pointers, not text: the second lookup hands out the very same object. A caller that
  // changes it therefore changes what later callers receive.
  EXPECT_EQ(image.get(), again.get());
  EXPECT_EQ(image->GetS("guid"), "{92DDAADF-2E87-4214-93C7-7B39185C0631}");
  EXPECT_EQ(image->GetS("caption"), "Bilder");
  // The preview category also offers the image identity: "image" is the earlier one.
  GetPresetJSON("previewimage", preview);
  EXPECT_EQ(preview->GetS("caption"), "Vorschaubilder");
  GetPresetJSON("frame", frame);
  GetPresetJSON("recipes", recipes);
  // A known key whose category is not in the toolbox gives an empty object. That differs from an
  // unknown key, which throws, as the loop below checks.
  EXPECT_EQ(frame->AsJSon(), "{}");
  EXPECT_EQ(recipes->AsJSon(), "{}");
  ASSERT_EQ(GLines.size(), 5u);
  EXPECT_EQ(GLines[0], image->AsJSon(false, true));
  // Near misses of a valid key: wrong case, empty and plural. The lookup neither folds case nor
  // matches prefixes, and a failed lookup writes no console line, so the count stays at five.
  for (const char* bad : {"Image", "", "images", "IMAGE"}) {
    IPtr<IJsonObject> none;
    try {
      GetPresetJSON(bad, none);
      ADD_FAILURE() << bad;
    } catch (const EListError& e) {
      EXPECT_EQ(e.Message(), "Eintrag nicht gefunden");
    }
  }
  EXPECT_EQ(GLines.size(), 5u);
  DonePresetJSONCache();
  // Even a key that worked before throws once the cache is released; it is not filled again on
  // demand.
  EXPECT_THROW(GetPresetJSON("image", image), EListError);
}

TEST_F(ToolboxJSONTest, AssetRegistryReplacesAndSharesIds) {
  int calls = 0;
  // Its answer and its mime type differ from those of the second provider, so the checks can tell
  // which one ran. The shared counter ends at 1: the replaced provider never ran, and the lookup
  // of "K" ran none.
  RegisterThumbAssetProvider("k", [&](int32_t, int32_t, std::string& M, IPtr<IStream>&) { M = "first"; ++calls; return false; });
  RegisterThumbAssetProvider("k", [&](int32_t W, int32_t, std::string& M, IPtr<IStream>&) {
    M = "second";
    ++calls;
    return W == 1;
  });
  std::string mime;
  IPtr<IStream> s;
  EXPECT_TRUE(RenderThumbAsset("k", 1, 1, mime, s));
  EXPECT_EQ(mime, "second");
  EXPECT_FALSE(RenderThumbAsset("K", 1, 1, mime, s));
  // For an unknown id the mime type is cleared, so "second" from the previous call does not linger
  // in the caller's variable.
  EXPECT_EQ(mime, "");
  EXPECT_EQ(calls, 1);
  // Also drops the lambdas that refer to the local counter, before the test ends.
  ClearThumbAssetProviders();
  EXPECT_FALSE(RenderThumbAsset("k", 1, 1, mime, s));

  // Two presets with the same raw file name: the one registered last answers.
  SavePicture(dir.Path() / "app/Images/same.png", 40, 30, 0xFFFF0000u, 0xFFFF0000u);
  // The two files have the same content, so the returned picture could not show which preset made
  // it. The test looks at the generated flags of the presets instead.
  fs::copy_file(dir.Path() / "app/Images/same.png", dir.Path() / "app/Images/other.png");
  IPtr<TBitmapFXImageToolboxPreset> first = Make<TBitmapFXImageToolboxPreset>();
  IPtr<TBitmapFXImageToolboxPreset> second = Make<TBitmapFXImageToolboxPreset>();
  first->SetFilename((dir.Path() / "app/Images/same.png").string());
  second->SetFilename((dir.Path() / "app/Images/other.png").string());
  IPtr<ITree> tree(Make<TInterfacedTree>().get());
  tree->GetItems()->Add(IPtr<ITreeItem>(first.get()));
  tree->GetItems()->Add(IPtr<ITreeItem>(second.get()));
  // Both are registered under one id, as two presets of one raw file name would be.
  IPtr<IJsonObject> json;
  SerializeCustomTree(tree, [&](const IPtr<ITreeItem>& Item, const IPtr<IJsonObject>&) {
    // The provider outlives this callback, so it captures its own counted pointer; a captured
    // reference to Item would dangle by the time the asset is requested.
    IPtr<ITreeItem> keep = Item;
    RegisterThumbAssetProvider("same", [keep](int32_t W, int32_t H, std::string& M, IPtr<IStream>& S) {
      RenderPresetThumbnail(keep, W, H, S);
      M = "image/png";
      // The mime type is set in either case; whether a stream was made is what decides the answer.
      return bool(S);
    });
  }, json);
  ASSERT_TRUE(RenderThumbAsset("same", 8, 6, mime, s));
  EXPECT_TRUE(second->GetComplexThumbnailGenerated());
  EXPECT_FALSE(first->GetComplexThumbnailGenerated());
}

// ---- Thumbnails through the asset path -----------------------------------------------------------

TEST_F(ToolboxJSONTest, PictureThumbnailsAreStretchedAndTheConsoleNamesTheEncodedSize) {
  SavePicture(dir.Path() / "app/Images/wide.png", 400, 200, 0xFFFF0000u, 0xFF0000FFu);
  SavePicture(dir.Path() / "app/Images/tall.png", 400, 200, 0xFF00FF00u, 0xFF00FF00u);
  // Has the right extension and the standard PNG signature, so it is listed as a picture and fails
  // only when it is decoded.
  Write(dir.Path() / "app/Images/broken.png", "\x89PNG\r\n\x1a\nbroken");
  Add<TIBitmapFXImageToolboxCategory>();
  // The test registers no provider itself: after this call each picture answers under its full
  // file path. The files therefore have to be written before it.
  InitPresetJSONCache();
  std::string base = (dir.Path() / "app/Images/").string();
  std::string mime;
  IPtr<IStream> s;
  ASSERT_TRUE(RenderThumbAsset(base + "wide.png", 96, 72, mime, s));
  EXPECT_EQ(mime, "image/png");
  // The source is 2:1 and the request 4:3. Fitted with its proportions kept, it would be 96x48
  // with bars of 12 rows above and below, and the corner pixels would not be picture colours.
  IPtr<IBitmap32> b = DecodePNG(Bytes(s));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->GetWidth(), 96);
  EXPECT_EQ(b->GetHeight(), 72);
  // Stretched, not letterboxed: the corners are the picture's colours.
  EXPECT_EQ(b->GetPixel(0, 0), 0xFFFF0000u);
  EXPECT_EQ(b->GetPixel(95, 71), 0xFF0000FFu);
  // Once made, a request at another size encodes the same bitmap and prints its size.
  ASSERT_TRUE(RenderThumbAsset(base + "wide.png", 200, 100, mime, s));
  EXPECT_EQ(DecodePNG(Bytes(s))->GetWidth(), 96);
  // One size 0: that side follows the aspect ratio.
  ASSERT_TRUE(RenderThumbAsset(base + "tall.png", 512, 0, mime, s));
  b = DecodePNG(Bytes(s));
  EXPECT_EQ(b->GetWidth(), 512);
  EXPECT_EQ(b->GetHeight(), 256);
  // A picture that does not load shows the sample picture, stretched.
  ASSERT_TRUE(RenderThumbAsset(base + "broken.png", 96, 72, mime, s));
  b = DecodePNG(Bytes(s));
  IPtr<IBitmap32> sample, fitted;
  LoadBitmap32FromResource(HInstance, "BitmapFXToolboxPreset_Object", "png", dmOpaque, sample);
  ASSERT_TRUE(sample);
  // The expected picture is built here by the same steps. Filter, draw mode and combine mode are
  // set before fitting, since the comparison below is exact to the pixel and a different filter
  // alone would break it.
  sample->SetStretchFilter(sfLanczos);
  sample->SetDrawMode(dmBlend);
  sample->SetCombineMode(cmMerge);
  CreateFittedBitmap(sample, 96, 72, 0, false, true, fitted);
  ASSERT_EQ(b->GetWidth(), 96);
  ASSERT_EQ(b->GetHeight(), 72);
  // Checks every seventh pixel in both directions, 14 columns by 11 rows, which is 154 points.
  for (int32_t y = 0; y < 72; y += 7)
    for (int32_t x = 0; x < 96; x += 7) ASSERT_EQ(b->GetPixel(x, y), fitted->GetPixel(x, y)) << x << "," << y;
  // Only the last four lines count, one for each request above, because filling the cache may have
  // written lines before them. The second is 96x72 although 200x100 was asked for.
  std::vector<std::string> sizes(GLines.end() - 4, GLines.end());
  EXPECT_EQ(sizes, (std::vector<std::string>{"96x72", "96x72", "512x256", "96x72"}));
}

TEST_F(ToolboxJSONTest, SizesNoThumbnailCanHaveGetNone) {
  SavePicture(dir.Path() / "app/Images/p.png", 40, 30, 0xFFFF0000u, 0xFFFF0000u);
  IPtr<TBitmapFXImageToolboxPreset> p = Make<TBitmapFXImageToolboxPreset>();
  p->SetFilename((dir.Path() / "app/Images/p.png").string());
  IPtr<ITreeItem> item(p.get());
  struct Case {
    int32_t W, H;
  } cases[] = {{0, 0}, {-1, 72}, {96, -5}, {2147483647, 72}, {100000, 100000}, {4097, 10}};
  // With both sides 0 there is nothing to derive a size from, unlike 512x0 in the previous test.
  // 4097x10 is only 40970 pixels, so the refusal comes from the length of a side and not from the
  // area.
  for (const Case& c : cases) {
    IPtr<IStream> s;
    RenderPresetThumbnail(item, c.W, c.H, s);
    EXPECT_FALSE(s) << c.W << "x" << c.H;
  }
  // A refused size does not count as the one attempt at a thumbnail, because the flag stays unset,
  // and nothing is printed.
  EXPECT_FALSE(p->GetComplexThumbnailGenerated());
  EXPECT_TRUE(GLines.empty());
}

// A picture preset that counts its renders.
class TCountingImagePreset : public TBitmapFXImageToolboxPreset {
 public:
  void CreateThumbnail(int32_t W, int32_t H, IPtr<IBitmap32>& Bitmap, void* UserData) override {
    ++Renders;
    // The delay keeps the first render going long enough for the other threads to arrive during
    // it. Without it a missing lock could go unnoticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    TBitmapFXImageToolboxPreset::CreateThumbnail(W, H, Bitmap, UserData);
  }
  // Atomic because CreateThumbnail runs on the requesting threads.
  std::atomic<int> Renders{0};
};

TEST_F(ToolboxJSONTest, SixteenThreadsOnOneAssetRenderOnceAndGetEqualBytes) {
  std::vector<IPtr<TCountingImagePreset>> presets;
  for (int i = 0; i < 4; ++i) {
    fs::path p = dir.Path() / "app/Images" / ("p" + std::to_string(i) + ".png");
    // The left colour differs in its lowest byte, 0, 40, 80 and 120, so different assets cannot
    // give equal files.
    SavePicture(p, 80, 60, 0xFF000000u | uint32_t(i * 40), 0xFFFFFFFFu);
    IPtr<TCountingImagePreset> preset = Make<TCountingImagePreset>();
    preset->SetFilename(p.string());
    IPtr<ITreeItem> keep(preset.get());
    RegisterThumbAssetProvider("id" + std::to_string(i), [keep](int32_t W, int32_t H, std::string& M, IPtr<IStream>& S) {
      RenderPresetThumbnail(keep, W, H, S);
      M = "image/png";
      return bool(S);
    });
    presets.push_back(preset);
  }
  // The cache files are written on the main thread, which waits in join() here: with
  // its dispatcher stopped the writers run them themselves.
  TMainThread::Instance().Stop();
  // Sized before the threads start, and each thread writes only its own element, so no lock is
  // needed and no reallocation can move the strings.
  std::vector<std::string> pngs(16);
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    // Threads 0-11 ask for asset 0, the others for 1, 2 and 3.
    threads.emplace_back([t, &pngs] {
      std::string mime;
      IPtr<IStream> s;
      if (RenderThumbAsset("id" + std::to_string(t < 12 ? 0 : t - 11), 96, 72, mime, s)) pngs[size_t(t)] = Bytes(s);
    });
  }
  // All threads have to be finished before the dispatcher is restarted and before the results are
  // read.
  for (auto& th : threads) th.join();
  TMainThread::Instance().Restart();
  // Twelve threads ask for asset 0 and still cause one render: those that come late wait for the
  // first result or reuse it.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(presets[size_t(i)]->Renders.load(), 1) << i;
  for (int t = 1; t < 12; ++t) EXPECT_EQ(pngs[size_t(t)], pngs[0]) << t;
  // Needed besides the equality checks, since twelve failed requests would all leave empty strings
  // and compare equal.
  EXPECT_FALSE(pngs[0].empty());
  EXPECT_NE(pngs[12], pngs[0]);
}

// ---- The picture categories -----------------------------------------------------------------------

std::string Dump(const IPtr<ITreeItemList>& list) {
  std::string s;
  for (int i = 0; list && i < list->Count(); ++i) {
    IPtr<ITreeItem> item = list->GetItem(i);
    if (i) s += " ";
    s += Supports<ITextReadOnly>(item)->GetText();
    if (Supports<IToolboxSubCategory>(item)) s += "(" + Dump(item->HasChildren() ? item->GetItems() : nullptr) + ")";
  }
  return s;
}

TEST_F(ToolboxJSONTest, PictureCategoriesListAcceptedPicturesFromTheirFolders) {
  MountPresets();
  struct Case {
    std::vector<std::string> files;
    std::string images, previews;
  } cases[] = {
      {{}, "Bilder()", "Vorschaubilder:Bilder()"},
      {{"app/Images/Photo.JPG", "app/Images/screen.scr", "app/Images/notes.txt", "app/Images/b.png",
        "app/Images/x.BMP", "app/Images/anim.gif"},
       "Bilder(anim b Photo x)", "Vorschaubilder:Bilder()"},
      {{"app/Images/same.png", "common/Images/same.png", "user/Images/mine.jpeg"}, "Bilder(same same) Eigene Bilder(mine)",
       "Vorschaubilder:Bilder()"},
      {{"presets/previewimages/p.png", "userpresets/previewimages/u.png", "common/Images/c.png"}, "Bilder(c)",
       "Vorschaubilder:Bilder(p) Eigene Bilder(u)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.images);
    // The cases share one temp directory, so pictures of the previous case are removed first.
    for (const char* d : {"app/Images", "common/Images", "user/Images", "presets/previewimages", "userpresets/previewimages"})
      fs::remove_all(dir.Path() / d);
    // The content "x" is no picture in any format, so the lists can only depend on folder and
    // extension.
    for (const auto& f : c.files) Write(dir.Path() / f, "x");
    // Created anew for each case and after its files are in place, so that nothing listed earlier
    // is carried over.
    IPtr<TIBitmapFXImageToolboxCategory> images = Make<TIBitmapFXImageToolboxCategory>();
    IPtr<TIPreviewImageCategory> previews = Make<TIPreviewImageCategory>();
    // The expected order ignores case, as in "anim b Photo x". Files of the same name in app and
    // common are both listed, not merged. The preview category reads only the previewimages
    // folders, so c.png from common/Images is missing there.
    EXPECT_EQ(Dump(images->GetPresets()->GetItems()), c.images);
    EXPECT_EQ(previews->GetText() + ":" + Dump(previews->GetPresets()->GetItems()), c.previews);
  }
}

TEST_F(ToolboxJSONTest, PictureExtensionsAndPresetFacts) {
  struct Case {
    const char* ext;
    bool accepted;
  } cases[] = {{"JPG", true}, {".jpg.", true}, {"jpeg", true}, {"Png", true}, {"dnjpng", true}, {"bmp", true},
               {"gif", true}, {"TIF", true}, {"psd", true}, {"ico", true},
               {"pcx", true}, {"TGA", true}, {"ppm", true}, {"jp2", true},
               {"scr", false}, {"SCR", false}, {"", false}, {"...", false}, {"txt", false},
               {"j\xC3\xA4pg", false}};
  // Case and surrounding dots do not matter, so ".jpg." passes, while "..." leaves nothing and is
  // refused. In the last entry a two-byte character sits inside the name; it must not be skipped
  // to make "jpg".
  for (const Case& c : cases) EXPECT_EQ(IsAcceptedPictureExtension(c.ext), c.accepted) << c.ext;

  IPtr<TUserBitmapFXImageToolboxPreset> p = Make<TUserBitmapFXImageToolboxPreset>();
  p->SetFilename((dir.Path() / "user/Images/Holiday.JPG").string());
  // Without a caption the text is the file name without folder and extension. SetCaption further
  // down overrides it.
  EXPECT_EQ(p->GetText(), "Holiday");
  // The user preset reports the same class key as the shipped one; the key ending in "_User" comes
  // only from the separate function.
  EXPECT_EQ(p->GetClassKey(), "BitmapFX.Image.ToolboxPreset.Imp.TBitmapFXImageToolboxPreset");
  EXPECT_EQ(ImageUserPresetClassKey(), "BitmapFX.Image.ToolboxPreset.Imp.TBitmapFXImageToolboxPreset_User");
  EXPECT_TRUE(Supports<IUserToolboxPreset>(IPtr<ITreeItem>(p.get())));
  EXPECT_TRUE(Supports<IBitmapFXImageToolboxPreset>(IPtr<ITreeItem>(p.get())));
  EXPECT_EQ(p->GetDropDescriptionWithInsertPlaceholder(), "Bild %1");
  std::string name;
  EXPECT_TRUE(p->GetThumbnailFileName(name));
  EXPECT_EQ(name, p->GetFilename());
  auto d = p->CreatePresetDescriptor();
  EXPECT_EQ(d->GetPresetType(), TPresetType::ptImage);
  EXPECT_EQ(d->GetAccess(), TPresetAccessType::paUser);
  p->SetCaption("Urlaub");
  EXPECT_EQ(p->GetText(), "Urlaub");
  IPtr<TIPreviewImageCategory> preview = Make<TIPreviewImageCategory>();
  EXPECT_TRUE(Supports<IBitmapFXImageToolboxCategory>(IPtr<IToolboxCategory>(preview.get())));
  EXPECT_EQ(preview->PreferredThumbnailSize(), std::make_pair(96, 72));
  EXPECT_EQ(GUIDToString(preview->GetGUID()), "{53F37611-484F-4AD4-81D3-D273217110B3}");
}

// ---- Effect presets ---------------------------------------------------------------------------------

// Records the resolution and the picture it is run on.
class TRecordFX : public TTestFX {
 public:
  void ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix, const IPtr<IVFSFileEnvironment>& Environment,
                   const IPtr<IInterface>& Owner) override {
    // The values are taken before the base class runs, because it receives bitmap and matrix by
    // reference and may change them. Matrix[2] holds the translation.
    SeenDPI = GetDPI();
    // -1 stands for a null bitmap, which keeps it apart from the initial 0 of an effect that never
    // ran.
    SeenW = Bitmap ? Bitmap->GetWidth() : -1;
    SeenH = Bitmap ? Bitmap->GetHeight() : -1;
    SeenDx = Matrix[2][0];
    SeenDy = Matrix[2][1];
    TTestFX::ApplyEffect(Bitmap, Matrix, Environment, Owner);
  }
  float SeenDPI = 0, SeenDx = 0, SeenDy = 0;
  int32_t SeenW = 0, SeenH = 0;
};

class EffectPresetTest : public ToolboxJSONTest {
 protected:
  // A stored tree with the given test nodes, saved by the tree's own code.
  std::string SaveTree(const std::string& Name, const std::vector<std::string>& Nodes) {
    IPtr<TBitmapFXTree> tree = NewTree();
    for (const auto& n : Nodes) AddTop(tree, NewFX(n));
    fs::path p = dir.Path() / "app" / "Effects" / Name;
    fs::create_directories(p.parent_path());
    // EXPECT instead of ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string.
    EXPECT_TRUE(tree->SaveToFile(p.string(), nullptr));
    return p.string();
  }
  // Only sets the file name. The tree is read later, by LoadData or by the first operation that
  // needs it.
  IPtr<TIBitmapFXEffectToolboxPreset> Preset(const std::string& File) {
    IPtr<TIBitmapFXEffectToolboxPreset> p = Make<TIBitmapFXEffectToolboxPreset>();
    p->SetFilename(File);
    return p;
  }
  // Counts the top level only; nodes inside other nodes are not included.
  static int TopCount(const IPtr<IBitmapFXTree>& T) { return Supports<ITree>(T)->GetItems()->Count(); }
};

TEST_F(EffectPresetTest, LoadDataAndTheEditorProperty) {
  struct Case {
    std::string file;
    bool loads;
  } cases[] = {
      {SaveTree("one.BitmapFX", {"blur"}), true},
      {(dir.Path() / "app/Effects/missing.BitmapFX").string(), false},
      {[&] {
         Write(dir.Path() / "app/Effects/foreign.BitmapFX", "not a tree at all");
         return (dir.Path() / "app/Effects/foreign.BitmapFX").string();
       }(),
       false},
      {[&] {
         // Saves a valid tree of three nodes and overwrites the file with its first half, so the
         // beginning is genuine and the load fails only on the way.
         std::string good = testsupport::ReadFile(SaveTree("cut.BitmapFX", {"a", "b", "c"}));
         Write(dir.Path() / "app/Effects/cut.BitmapFX", good.substr(0, good.size() / 2));
         return (dir.Path() / "app/Effects/cut.BitmapFX").string();
       }(),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    IPtr<TIBitmapFXEffectToolboxPreset> p = Preset(c.file);
    EXPECT_EQ(p->LoadData(false), c.loads);
    IPtr<IBitmapFXEditorBaseProperty> editor = Supports<IBitmapFXEditorBaseProperty>(IPtr<ITreeItem>(p.get()));
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor.get(), p->EditorProperty().get());
    // The stored effects go into the FX tree; the simple tree stays empty whether or not the file
    // loads.
    EXPECT_EQ(TopCount(editor->GetSimpleFX()), 0);
    if (c.loads) {
      EXPECT_EQ(TopCount(editor->GetFXTree()), 1);
    }
    IPtr<IInterfaceList> trees = editor->GetContainedBitmapFXTrees();
    ASSERT_EQ(trees->GetCount(), 2);
    // The position is fixed: the simple tree is at 0, the FX tree at 1. Object identity is
    // compared because two interfaces of one object may have different addresses.
    EXPECT_TRUE(SameInterfaceObject(trees->Get(0), IPtr<IInterface>(editor->GetSimpleFX())));
    EXPECT_TRUE(SameInterfaceObject(trees->Get(1), IPtr<IInterface>(editor->GetFXTree())));
    // Refused by every target when it does not load.
    IPtr<IInterface> target(ToIInterface(NewTree().get()));
    EXPECT_EQ(p->AcceptsTarget(target), c.loads);
  }
  IPtr<TIBitmapFXEffectToolboxPreset> p = Preset(cases[0].file);
  EXPECT_EQ(p->GetText(), "one");
  EXPECT_EQ(p->GetClassKey(), "BitmapFX.Effect.ToolboxPreset.Imp.TIBitmapFXEffectToolboxPreset");
  EXPECT_EQ(p->GetDropDescription(), "Effekt");
  EXPECT_EQ(p->CreatePresetDescriptor()->GetPresetType(), TPresetType::ptEffect);
}

TEST_F(EffectPresetTest, ApplyCopiesTheTreeAndAcceptsReportsTheRefused) {
  IPtr<TIBitmapFXEffectToolboxPreset> p = Preset(SaveTree("two.BitmapFX", {"x", "y"}));
  IPtr<TBitmapFXTree> target = NewTree();
  AddTop(target, NewFX("old"));
  ASSERT_TRUE(p->ApplyToTarget(IPtr<IInterface>(ToIInterface(target.get()))));
  // Two nodes, not three: applying replaces what the target held, so "old" is gone.
  ASSERT_EQ(target->GetItems()->Count(), 2);
  EXPECT_EQ(Supports<ITextReadOnly>(target->GetItems()->GetItem(0))->GetText(), "x");
  // The preset still has both nodes, so they were copied and not moved, and the preset can be
  // applied again.
  EXPECT_EQ(TopCount(p->EditorProperty()->GetFXTree()), 2);
  // Into another editor property's tree.
  IPtr<IInterface> editor(ToIInterface(New<TBitmapFXEditorBaseProperty>()));
  EXPECT_TRUE(p->ApplyToTarget(editor));
  EXPECT_EQ(TopCount(Supports<IBitmapFXEditorBaseProperty>(editor)->GetFXTree()), 2);
  // Through a provider that hands out another object.
  IPtr<TBitmapFXTree> provided = NewTree();
  // The object passed in is a plain tree item that could not take effects, so success can only
  // come from the object the callback supplies.
  EXPECT_TRUE(p->ApplyToTarget2(IPtr<IInterface>(ToIInterface(Make<TCustomTreeItem>().get())),
                                [&](const IPtr<IInterface>&, IPtr<IInterface>& M) { M = IPtr<IInterface>(ToIInterface(provided.get())); }));
  EXPECT_EQ(provided->GetItems()->Count(), 2);

  IPtr<IInterfaceList> targets(New<TInterfaceList<IInterface>>());
  IPtr<IInterface> unsuitable(ToIInterface(Make<TCustomTreeItem>().get()));
  targets->Add(IPtr<IInterface>(ToIInterface(NewTree().get())));
  targets->Add(unsuitable);
  targets->Add(editor);
  IPtr<IInterfaceList> failed;
  // One refused target makes the whole answer false, but the list names only that one and not the
  // two that accept.
  EXPECT_FALSE(p->AcceptsTargets(targets, failed));
  ASSERT_EQ(failed->GetCount(), 1);
  EXPECT_TRUE(SameInterfaceObject(failed->Get(0), unsuitable));
  // Reset so that the list from the call above cannot pass for the result of ApplyToTargets.
  failed = nullptr;
  EXPECT_FALSE(p->ApplyToTargets(targets, failed));
  EXPECT_EQ(failed->GetCount(), 1);
}

TEST_F(EffectPresetTest, ThumbnailRunsTheTreeOnTheFittedSampleAtAScaledResolution) {
  struct Case {
    int32_t W, H;
    int32_t SampleW, SampleH;  // -1: not checked
  } cases[] = {{96, 72, 67, 50}, {116, 87, -1, -1}};
  for (const Case& c : cases) {
    IPtr<TIBitmapFXEffectToolboxPreset> p = Preset(SaveTree("empty.BitmapFX", {}));
    ASSERT_TRUE(p->LoadData(false));
    IPtr<TRecordFX> rec = Make<TRecordFX>();
    // The recorder is added after LoadData, to the tree in memory. CreateThumbnail has to use that
    // tree; if it read the file again the recorder would be lost and its fields would stay 0.
    Supports<ITree>(p->EditorProperty()->GetFXTree())->GetItems()->Add(IPtr<ITreeItem>(rec.get()));
    IPtr<IBitmap32> thumb;
    p->CreateThumbnail(c.W, c.H, thumb, nullptr);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->GetWidth(), c.W);
    EXPECT_EQ(thumb->GetHeight(), c.H);
    // The resolution grows with the width: 116 pixels give 32, and 96 pixels give 96 / 116 * 32,
    // about 26.48.
    EXPECT_FLOAT_EQ(rec->SeenDPI, float(c.W) / 116.0f * 32.0f);
    if (c.SampleW >= 0) {
      EXPECT_EQ(rec->SeenW, c.SampleW);
      EXPECT_EQ(rec->SeenH, c.SampleH);
    }
    // Centred by exact halves.
    EXPECT_FLOAT_EQ(rec->SeenDx, float((c.W - rec->SeenW) / 2.0));
    EXPECT_FLOAT_EQ(rec->SeenDy, float((c.H - rec->SeenH) / 2.0));
    // The corner lies outside the sample: transparent.
    EXPECT_EQ(thumb->GetPixel(0, 0) >> 24, 0u);
    EXPECT_NE(thumb->GetPixel(c.W / 2, c.H / 2) >> 24, 0u);
  }
}

TEST_F(EffectPresetTest, TreesThatWouldWriteFilesOrFailGiveTheErrorPlaceholderOnce) {
  // A tree with a file sink is never run: no file appears, the thumbnail counts as failed.
  IPtr<TBitmapFXTree> tree = NewTree();
  IPtr<IBitmapFXFactory> factory;
  GetInterfaceFactory()->CreateInterface(factory, HInstance);
  IPtr<IBitmapFX> sink;
  ASSERT_TRUE(factory->CreateBitmapFX(TFXFileSink::FXClassGUID, sink));
  fs::path written = dir.Path() / "written.png";
  IPtr<IFXFileSinkProperty> props = Supports<IFXFileSinkProperty>(Supports<IHasProperty>(sink)->GetProperty());
  ASSERT_TRUE(props);
  props->SetTargetFileName(written.string());
  props->SetTargetFormat("png");
  // Output is switched on with a target and a format, so the missing file below shows that the
  // tree was not run, not that the sink had nothing to do.
  props->SetWriteOutput(true);
  tree->GetItems()->Add(Supports<ITreeItem>(sink));
  fs::path file = dir.Path() / "app/Effects/sink.BitmapFX";
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(tree->SaveToFile(file.string(), nullptr));
  IPtr<TIBitmapFXEffectToolboxPreset> p = Preset(file.string());
  IPtr<ITreeItem> item(p.get());
  IPtr<IStream> png;
  RenderPresetThumbnail(item, 96, 72, png);
  EXPECT_FALSE(fs::exists(written));
  // Flag set and bitmap null together mean an attempt that failed. The flag keeps later requests
  // from trying again.
  EXPECT_TRUE(p->GetComplexThumbnailGenerated());
  EXPECT_FALSE(p->GetComplexThumbnail());
  // The error placeholder stands in (and is encoded); later requests make nothing new.
  ASSERT_TRUE(png);
  IPtr<IBitmap32> err;
  p->GetErrorThumbnail(96, 72, err);
  // Pointer equality: the simple thumbnail is the error placeholder object itself, not a second
  // bitmap with the same look.
  EXPECT_EQ(p->GetSimpleThumbnail(96, 72).get(), err.get());

  // An unreadable file: refused, no thumbnail, the error placeholder.
  IPtr<TIBitmapFXEffectToolboxPreset> missing = Preset((dir.Path() / "app/Effects/none.BitmapFX").string());
  missing->CreateComplexThumbnail(96, 72, nullptr);
  EXPECT_TRUE(missing->GetComplexThumbnailGenerated());
  EXPECT_FALSE(missing->GetComplexThumbnail());
}

TEST_F(EffectPresetTest, LoadersListTheEffectsFolders) {
  SaveTree("a.BitmapFX", {"a"});
  fs::create_directories(dir.Path() / "user/Effects");
  fs::copy_file(dir.Path() / "app/Effects/a.BitmapFX", dir.Path() / "user/Effects/mine.BitmapFX");
  IPtr<ITree> tree(Make<TInterfacedTree>().get());
  TBitmapFXEffectToolboxPresetLoader::LoadApplicationPresets(tree, nullptr, "");
  TBitmapFXEffectToolboxPresetLoader::LoadUserPresets(tree, nullptr, "");
  // Application presets go straight into the tree, user presets into a subcategory of their own.
  // That is why the user preset is reached below through item 1.
  EXPECT_EQ(Dump(tree->GetItems()), "a eigene bildeffekte(mine)");
  IPtr<ITreeItem> mine = tree->GetItems()->GetItem(1)->GetItems()->GetItem(0);
  EXPECT_TRUE(Supports<IUserToolboxPreset>(mine));
  EXPECT_TRUE(Supports<IManipulateObjectToolboxPreset>(mine));
  EXPECT_EQ(LoadEffectPresets(TPresetAccessType::paShipped)->GetItems()->Count(), 1);
  // No Effects folder exists under common, and the loader still returns a tree, only an empty one.
  EXPECT_EQ(LoadEffectPresets(TPresetAccessType::paGlobal)->GetItems()->Count(), 0);
}

TEST_F(EffectPresetTest, EditorPropertyStreamsBothTrees) {
  IPtr<TBitmapFXEditorBaseProperty> a(New<TBitmapFXEditorBaseProperty>());
  Supports<ITree>(a->GetSimpleFX())->GetItems()->Add(Supports<ITreeItem>(NewFX("s")));
  Supports<ITree>(a->GetFXTree())->GetItems()->Add(Supports<ITreeItem>(NewFX("t1")));
  Supports<ITree>(a->GetFXTree())->GetItems()->Add(Supports<ITreeItem>(NewFX("t2")));
  IPtr<IMemoryStream> m(New<TMemoryStreamImp>());
  ASSERT_TRUE(a->SaveToStream(SimpleDNF(m)));
  std::string stored = Bytes(m);
  IPtr<TBitmapFXEditorBaseProperty> b(New<TBitmapFXEditorBaseProperty>());
  // Present before loading; the count of 2 further down shows that loading replaces the content
  // and does not append to it.
  Supports<ITree>(b->GetFXTree())->GetItems()->Add(Supports<ITreeItem>(NewFX("gone")));
  ASSERT_TRUE(b->LoadFromStream(SimpleDNF(MemoryOf(stored))));
  EXPECT_EQ(TopCount(b->GetSimpleFX()), 1);
  ASSERT_EQ(TopCount(b->GetFXTree()), 2);
  EXPECT_EQ(Supports<ITextReadOnly>(Supports<ITree>(b->GetFXTree())->GetItems()->GetItem(1))->GetText(), "t2");
  EXPECT_EQ(GUIDToString(b->GetGUID()), "{382DC3BB-8577-40FA-AD2F-F5F8B44E62DE}");
  // Cut short: false, and what was read so far stays.
  for (size_t cut : {size_t(0), size_t(10), stored.size() / 2, stored.size() - 1}) {
    // A new object for each length, so nothing from an earlier partial load remains. The last
    // length lacks a single byte and must be refused as well.
    IPtr<TBitmapFXEditorBaseProperty> c(New<TBitmapFXEditorBaseProperty>());
    EXPECT_FALSE(c->LoadFromStream(SimpleDNF(MemoryOf(stored.substr(0, cut))))) << cut;
  }
}

}  // namespace

}  // namespace toolbox_json_test
