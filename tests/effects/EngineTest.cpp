// The engine: walks, containers, callbacks, cancel, passthrough, seeds, matrix baking, blend
// operations, metadata, and the mended faults.
#include <cmath>
#include <map>

#include "effects/RandomGenerator.h"
#include "imaging/core/util/IEImageLimits.h"
#include "raster/BitmapTools.h"
#include "tests/effects/EffectsTestSupport.h"

namespace engine_test {

using namespace fxtest;

namespace {

// Drives the effect engine through small logging nodes and checks what comes back. Run wires a
// tree, its data record and a callback together and starts the walk; afterwards the tests read the
// bitmap and matrix from the data, seeds and quality from the nodes, and the order of calls from
// the shared log. Joined flattens that log to one string, so a whole walk is compared at once. The
// log keeps growing across walks, so a test that compares it after a further walk clears it first.
// Later tests call the baking, blending and owner routines directly, without a tree walk.
class EngineTest : public EffectsTest {
 protected:
  // Flags go in after the init call, because that call resets them to 0. CancelAt is the name of
  // the node at which the callback asks to stop; the default empty text is for walks that run
  // through.
  void Run(const IPtr<TBitmapFXTree>& Tree, TFXApplyEffectData& Data, TFXApplyFlags Flags,
           const std::string& CancelAt = "") {
    TFXApplyEffectRuntimeData run;
    InitApplyEffectRuntimeData(IPtr<IInterface>(ToIInterface(Tree.get())), run);
    IPtr<TTestCb> cb(New<TTestCb>());
    cb->CancelAt = CancelAt;
    run.AppliedEffectCb = IPtr<IApplyEffectCb>(cb.get());
    run.Flags = Flags;
    ApplyBitmapFXTree(IPtr<IInterface>(ToIInterface(Tree.get())), Data, run);
  }
  // The init call clears the bitmap field, so the bitmap has to be assigned after it. The record
  // holds the same bitmap object as the caller, not a copy; a test that needs the untouched input
  // afterwards clones it first. A nil bitmap is a valid argument.
  static TFXApplyEffectData DataOn(const IPtr<IBitmap32>& B) {
    TFXApplyEffectData d;
    InitApplyEffectData(d);
    d.Bitmap = B;
    return d;
  }
  // Entries are parted by one space with none in front, so an empty log gives an empty string.
  static std::string Joined() {
    std::string s;
    for (const std::string& e : Log()) s += (s.empty() ? "" : " ") + e;
    return s;
  }
};

// Fields are filled with other values before each init call, so a pass shows that the call
// overwrites them and does not merely rely on fresh records. The runtime record takes its owner
// from the tree's owner.
TEST_F(EngineTest, RecordsStartAsTheCallersExpect) {
  TFXApplyEffectData d;
  d.Bitmap = MakeBitmap(1, 1, 0);
  d.DPI = 1;
  d.Matrix[2][0] = 5;
  InitApplyEffectData(d);
  EXPECT_FALSE(d.Bitmap);
  EXPECT_FALSE(d.MetaData);
  EXPECT_EQ(d.DPI, 96.0f);
  EXPECT_TRUE(IsTranslationOnlyMatrix(d.Matrix));
  EXPECT_EQ(d.Matrix[2][0], 0.0f);
  IPtr<TBitmapFXTree> tree = NewTree();
  IPtr<TTestFX> owner = NewFX("owner");
  tree->SetOwner(IPtr<IInterface>(ToIInterface(owner.get())));
  TFXApplyEffectRuntimeData run;
  run.Flags = 7;
  run.Quality = fxqPreview;
  InitApplyEffectRuntimeData(IPtr<IInterface>(ToIInterface(tree.get())), run);
  EXPECT_EQ(run.Flags, 0);
  EXPECT_EQ(run.Quality, fxqNonRealtime);
  EXPECT_TRUE(SameInterfaceObject(run.Owner, IPtr<IInterface>(ToIInterface(owner.get()))));
}

TEST_F(EngineTest, NilTreeAndObjectsWithoutTree) {
  TFXApplyEffectData d = DataOn(MakeBitmap(4, 4, 0xFF00FF00u));
  RotateMatrix(d.Matrix, 0, 0, 90);
  TFXApplyEffectRuntimeData run;
  // The bake is asked for on purpose: with a nil tree the call returns before it would act on the
  // flag, so the quarter turn must still be in the matrix.
  run.Flags = FXFlag(afApplyTransformation);
  ApplyBitmapFXTree(nullptr, d, run);
  EXPECT_FALSE(IsTranslationOnlyMatrix(d.Matrix)) << "a nil tree changes nothing, not even a bake";
  // An object that is no tree raises, unlike nil, which is accepted silently.
  EXPECT_THROW(ApplyBitmapFXTree(IPtr<IInterface>(ToIInterface(NewFX("x").get())), d, run), EIntfCastError);
}

// Even without nodes the end of the walk bakes the matrix. A 5 x 3 picture turned by 90 degrees
// covers x 0 to 3 and y -5 to 0; the shift by (10, 20) moves that corner to (10, 15), which is
// what stays in the matrix. Result pixel (0, 0) comes from source pixel (4, 0).
TEST_F(EngineTest, EmptyTreeBakesAPendingRotation) {
  IPtr<IBitmap32> src = MakePattern(5, 3);
  TFXApplyEffectData d = DataOn(src);
  RotateMatrix(d.Matrix, 0, 0, 90);
  TranslateMatrix(d.Matrix, 10, 20);
  Run(NewTree(), d, FXFlag(afApplyTransformation));
  ASSERT_TRUE(d.Bitmap);
  EXPECT_EQ(d.Bitmap->GetWidth(), 3);
  EXPECT_EQ(d.Bitmap->GetHeight(), 5);
  EXPECT_TRUE(IsTranslationOnlyMatrix(d.Matrix));
  EXPECT_FLOAT_EQ(d.Matrix[2][0], 10);
  EXPECT_FLOAT_EQ(d.Matrix[2][1], 15);
  // A quarter turn (counter-clockwise on screen) moves whole pixels.
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(d.Bitmap->GetPixel(x, y), src->GetPixel(4 - y, x)) << x << "," << y;
}

// The walk is depth first: a node applies, then its children, then its next sibling. Without
// passthrough a disabled node drops out together with its subtree, so neither c nor e appears.
// With passthrough c is reported but not applied, and its child e still runs.
TEST_F(EngineTest, WalkOrderCallbacksAndDisabledNodes) {
  struct {
    const char* what;
    TFXApplyFlags flags;
    const char* log;
  } cases[] = {
      {"plain", 0,
       "applying:a apply:a applied:a applying:b apply:b applied:b applying:d apply:d applied:d"},
      {"passthrough", FXFlag(afPassthroughIfDisabled),
       "applying:a apply:a applied:a applying:b apply:b applied:b applying:c applied:c applying:e apply:e "
       "applied:e applying:d apply:d applied:d"},
  };
  for (const auto& c : cases) {
    Log().clear();
    IPtr<TBitmapFXTree> tree = NewTree();
    IPtr<TTestFX> a = AddTop(tree, NewFX("a"));
    AddChild(a, NewFX("b"));
    IPtr<TTestFX> cNode = AddChild(a, NewFX("c"));
    cNode->SetEnabled(false);
    IPtr<TTestFX> e = AddChild(cNode, NewFX("e"));
    AddTop(tree, NewFX("d"));
    TFXApplyEffectData d = DataOn(MakeBitmap(2, 2, 0));
    e->Seed = 0;
    Run(tree, d, c.flags);
    EXPECT_EQ(Joined(), c.log) << c.what;
    // A skipped node draws no seed, so c keeps 0 in the plain walk. In passthrough it gets one
    // although it never applies.
    EXPECT_EQ(cNode->Seed != 0, HasFXFlag(c.flags, afPassthroughIfDisabled)) << "seeds reach visited nodes";
  }
}

// The walk writes quality, DPI and seed into the nodes themselves, so they can be read back after
// it ends.
TEST_F(EngineTest, QualityDpiAndSeedsAreWrittenIntoTheNodes) {
  IPtr<TBitmapFXTree> tree = NewTree();
  tree->SetSeed(1234);
  IPtr<TTestFX> a = AddTop(tree, NewFX("a"));
  IPtr<TTestFX> b = AddTop(tree, NewFX("b"));
  TFXApplyEffectData d = DataOn(MakeBitmap(2, 2, 0));
  d.DPI = 300;
  TFXApplyEffectRuntimeData run;
  InitApplyEffectRuntimeData(IPtr<IInterface>(ToIInterface(tree.get())), run);
  run.Quality = fxqPreview;
  ApplyBitmapFXTree(IPtr<IInterface>(ToIInterface(tree.get())), d, run);
  EXPECT_EQ(a->GetQuality(), fxqPreview);
  EXPECT_EQ(a->GetDPI(), 300.0f);
  // Rebuilds the walk's generator from the tree seed. The draws must be taken in walk order, the
  // first for a and the second for b; an extra draw in the engine would shift the seeds that
  // follow and change stored pictures.
  TRandom expected(1234);
  EXPECT_EQ(uint64_t(a->Seed), expected.CreateSeed());
  EXPECT_EQ(uint64_t(b->Seed), expected.CreateSeed());
  const int64_t first = a->Seed;
  // The generator starts again from the tree seed with each walk, so the second run must give a
  // the same seed and not the next one in the sequence.
  ApplyBitmapFXTree(IPtr<IInterface>(ToIInterface(tree.get())), d, run);
  EXPECT_EQ(a->Seed, first) << "a fixed tree seed renders the same every time";
}

// Contrasts the two ways a parent treats the matrix its children leave behind: a group hands it
// on, a plain parent puts its own back.
TEST_F(EngineTest, GroupBakesAndKeepsTheMatrixOtherParentsRestoreIt) {
  // Group: the pending shift of the node before it is baked, the group's own children shift on.
  IPtr<TBitmapFXTree> tree = NewTree();
  AddTop(tree, NewFX("s", 2, 0));
  IPtr<TTestGroup> g = AddTop(tree, IPtr<TTestGroup>(New<TTestGroup>()));
  AddChild(g, NewFX("g1", 3, 0));
  TFXApplyEffectData d = DataOn(MakeBitmap(4, 4, 0xFFFFFFFFu));
  // Baking a pure translation leaves the shift in the matrix, so the 2 from s survives and g1 adds
  // 3, giving 5.
  Run(tree, d, 0);
  EXPECT_FLOAT_EQ(d.Matrix[2][0], 5) << "the group's children shift the baked data on";
  EXPECT_EQ(Joined().find("applied:group"), std::string::npos) << "no report for the group itself";

  Log().clear();
  IPtr<TBitmapFXTree> t2 = NewTree();
  IPtr<TTestFX> parent = AddTop(t2, NewFX("p", 1, 0));
  AddChild(parent, NewFX("k", 10, 10));
  TFXApplyEffectData d2 = DataOn(MakeBitmap(4, 4, 0));
  Run(t2, d2, 0);
  // The child k moves the matrix on by (10, 10) from p's (1, 0); after the children the parent's
  // (1, 0) is back.
  EXPECT_FLOAT_EQ(d2.Matrix[2][0], 1) << "a plain parent restores the matrix after its children";
  EXPECT_FLOAT_EQ(d2.Matrix[2][1], 0);
}

// The kept original covers columns 0 to 149 and the branch, shifted by 100, columns 100 to 249, so
// the canvas is 250 wide. That leaves three zones to check: original alone, both layers, and
// branch alone.
TEST_F(EngineTest, CollageKeepOriginalAndAShiftedBranch) {
  for (TFXBlendOp op : {fboOpaque, fboMerge, fboBlend, fboAdd, fboSubtract, fboMinimum, fboMaximum}) {
    IPtr<TBitmapFXTree> tree = NewTree();
    IPtr<TFXCollage> col = AddTop(tree, NewCollage(true, op));
    AddChild(col, NewFX("shift", 100, 0));
    IPtr<IBitmap32> src = MakePattern(150, 20);
    // The walk gets a clone, so src stays a clean reference for the expected pixels.
    TFXApplyEffectData d = DataOn(src->Clone());
    Run(tree, d, 0);
    ASSERT_EQ(d.Bitmap->GetWidth(), 250) << int(op);
    ASSERT_EQ(d.Bitmap->GetHeight(), 20);
    for (int32_t y = 0; y < 20; y += 7)
      for (int32_t x = 0; x < 100; x += 13) EXPECT_EQ(d.Bitmap->GetPixel(x, y), src->GetPixel(x, y)) << int(op);
    // Beyond the input the second layer meets the cleared (transparent) canvas.
    const TPixelCombineEvent combine = GetBlendOpPixelCombine(op);
    for (int32_t y = 0; y < 20; y += 7)
      for (int32_t x = 150; x < 250; x += 13) {
        // A combine function still runs against the empty canvas, so its result over 0 is
        // expected: minimum gives 0, maximum gives the source pixel. Operations without a function
        // leave the source pixel as it is.
        TColor32 alone = 0;
        if (combine)
          combine(src->GetPixel(x - 100, y), alone, 255);
        else
          alone = src->GetPixel(x - 100, y);
        EXPECT_EQ(d.Bitmap->GetPixel(x, y), alone) << int(op);
      }
    // Where both layers lie, the second is combined by the blend operation.
    const TColor32 below = src->GetPixel(120, 5), above = src->GetPixel(20, 5);
    // Starts as the lower pixel because the add and subtract functions read the background from
    // their second argument and write the result back there.
    TColor32 expect = below;
    switch (op) {
      case fboOpaque:
      case fboMerge:
      case fboBlend: expect = above; break;
      case fboMinimum: expect = ChannelMin(above, below); break;
      case fboMaximum: expect = ChannelMax(above, below); break;
      case fboAdd: TSimpleBlendOps::FxColorAdd(above, expect, 255); break;
      case fboSubtract: TSimpleBlendOps::FxColorSubtract(above, expect, 255); break;
    }
    EXPECT_EQ(d.Bitmap->GetPixel(120, 5), expect) << int(op);
    EXPECT_TRUE(IsTranslationOnlyMatrix(d.Matrix));
  }
}

// The canvas is the union of the layers, and its left edge goes into the matrix. Branches at -10
// and 10, each 10 wide, span -10 to 20: 30 columns with a shift of -10. With no layer at all the
// result is a bitmap of size 0 x 0, not nil.
TEST_F(EngineTest, CollageUnionAndEmptyResults) {
  struct {
    const char* what;
    bool keep;
    bool disableAll;
    int32_t w, h;
    float mx;
  } cases[] = {
      {"all disabled, no original", false, true, 0, 0, 0},
      {"all disabled, original", true, true, 10, 10, 0},
      {"branches left and right", false, false, 30, 10, -10},
  };
  for (const auto& c : cases) {
    IPtr<TBitmapFXTree> tree = NewTree();
    IPtr<TFXCollage> col = AddTop(tree, NewCollage(c.keep));
    IPtr<TTestFX> l = AddChild(col, NewFX("l", -10, 0));
    IPtr<TTestFX> r = AddChild(col, NewFX("r", 10, 0));
    if (c.disableAll) {
      l->SetEnabled(false);
      r->SetEnabled(false);
    }
    TFXApplyEffectData d = DataOn(MakeBitmap(10, 10, 0xFF336699u));
    Run(tree, d, 0);
    ASSERT_TRUE(d.Bitmap) << c.what;
    EXPECT_EQ(d.Bitmap->GetWidth(), c.w) << c.what;
    EXPECT_EQ(d.Bitmap->GetHeight(), c.h) << c.what;
    EXPECT_FLOAT_EQ(d.Matrix[2][0], c.mx) << c.what;
  }
}

// A disabled collage in passthrough still walks its branches, but their results are dropped and
// the input goes on unchanged.
TEST_F(EngineTest, DisabledCollageUnderPassthroughPassesItsInput) {
  IPtr<TBitmapFXTree> tree = NewTree();
  IPtr<TFXCollage> col = AddTop(tree, NewCollage(false));
  col->SetEnabled(false);
  AddChild(col, NewFill("fill", 0xFFFF0000u));
  AddChild(col, NewFX("shift", 5, 5));
  IPtr<IBitmap32> src = MakeBitmap(6, 6, 0xFF00FF00u);
  TFXApplyEffectData d = DataOn(src);
  Run(tree, d, FXFlag(afPassthroughIfDisabled));
  // Compares the object, not its pixels: the very bitmap that went in must come out. Had the fill
  // worked on it directly, the pixel checked next would be red.
  EXPECT_TRUE(SameInterfaceObject(d.Bitmap, src));
  EXPECT_EQ(src->GetPixel(3, 3), 0xFF00FF00u) << "the branches worked on clones";
  EXPECT_TRUE(IsTranslationOnlyMatrix(d.Matrix));
  EXPECT_FLOAT_EQ(d.Matrix[2][0], 0);
  EXPECT_EQ(Joined(),
            "applying:Vervielfachen applying:fill apply:fill applied:fill applying:shift apply:shift applied:shift "
            "applied:Vervielfachen");
}

// Covers the choice with no, one and three enabled children. The choice decides which result goes
// on, not which branches run.
TEST_F(EngineTest, RandomChoice) {
  // No enabled child: the input passes, none runs.
  {
    IPtr<TBitmapFXTree> tree = NewTree();
    IPtr<TFXRandom> rnd = AddTop(tree, NewRandom());
    AddChild(rnd, NewFill("x", 0xFFFF0000u))->SetEnabled(false);
    IPtr<IBitmap32> src = MakeBitmap(3, 3, 0xFF0000FFu);
    TFXApplyEffectData d = DataOn(src);
    Run(tree, d, 0);
    EXPECT_TRUE(SameInterfaceObject(d.Bitmap, src));
    EXPECT_EQ(Joined(), "applying:Zufallsauswahl applied:Zufallsauswahl");
  }
  // One enabled child always continues; every branch runs.
  for (int64_t seed : {1, 2, 3}) {
    // Several seeds are tried because the single enabled child has to win whatever the generator
    // draws.
    Log().clear();
    IPtr<TBitmapFXTree> tree = NewTree();
    tree->SetSeed(seed);
    IPtr<TFXRandom> rnd = AddTop(tree, NewRandom());
    AddChild(rnd, NewFill("off", 0xFFFF0000u))->SetEnabled(false);
    AddChild(rnd, NewFill("on", 0xFF00FF00u));
    TFXApplyEffectData d = DataOn(MakeBitmap(3, 3, 0xFF0000FFu));
    Run(tree, d, FXFlag(afPassthroughIfDisabled));
    EXPECT_EQ(d.Bitmap->GetPixel(1, 1), 0xFF00FF00u);
    EXPECT_NE(Joined().find("applying:off"), std::string::npos) << "the disabled branch is visited in passthrough";
  }
  // Three enabled children: the middle one twice as often as each other; all run each time.
  std::map<TColor32, int> counts;
  // A fixed start value makes the 800 tree seeds the same in each test run, so the frequency
  // checks below cannot pass one time and fail the next.
  TRandom seeds(42);
  for (int run = 0; run < 800; ++run) {
    const int64_t seed = int64_t(seeds.CreateSeed());
    Log().clear();
    IPtr<TBitmapFXTree> tree = NewTree();
    tree->SetSeed(seed);
    IPtr<TFXRandom> rnd = AddTop(tree, NewRandom());
    AddChild(rnd, NewFill("r", 0xFFFF0000u));
    AddChild(rnd, NewFill("g", 0xFF00FF00u));
    AddChild(rnd, NewFill("b", 0xFF0000FFu));
    TFXApplyEffectData d = DataOn(MakeBitmap(1, 1, 0));
    Run(tree, d, 0);
    // Each branch fills the one pixel with its own colour, so the pixel tells which branch was
    // picked.
    ++counts[d.Bitmap->GetPixel(0, 0)];
    EXPECT_EQ(Joined(),
              "applying:Zufallsauswahl applying:r apply:r applied:r applying:g apply:g applied:g applying:b apply:b "
              "applied:b applied:Zufallsauswahl");
    // The walk's generator picks before the branches draw their seeds.
    const TColor32 colours[3] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
    // The first draw of a generator started from the tree seed is the index of the picked child.
    // Drawing the branch seeds before the pick would give another index.
    EXPECT_EQ(d.Bitmap->GetPixel(0, 0), colours[TRandom(uint64_t(seed)).Random(3)]);
  }
  // At one to two to one, 800 runs give about 200, 400 and 200. The check then needs more than
  // about 300 for the middle colour, which leaves room for chance but rules out an even split.
  EXPECT_GT(counts[0xFF00FF00u], counts[0xFFFF0000u] * 3 / 2);
  EXPECT_GT(counts[0xFF00FF00u], counts[0xFF0000FFu] * 3 / 2);
  // No run may end in another colour, such as the 0 the pixel started with.
  EXPECT_EQ(counts[0xFFFF0000u] + counts[0xFF00FF00u] + counts[0xFF0000FFu], 800);
}

// After the cancel at one, its sibling two still runs, but the container reports no end and the
// node after it never starts.
TEST_F(EngineTest, CancelInsideARandomBranchLetsTheOtherBranchesRun) {
  IPtr<TBitmapFXTree> tree = NewTree();
  tree->SetSeed(5);
  IPtr<TFXRandom> rnd = AddTop(tree, NewRandom());
  AddChild(rnd, NewFX("one"));
  AddChild(rnd, NewFX("two"));
  AddTop(tree, NewFX("after"));
  TFXApplyEffectData d = DataOn(MakeBitmap(2, 2, 0));
  Run(tree, d, 0, "one");
  EXPECT_EQ(Joined(), "applying:Zufallsauswahl applying:one apply:one applied:one applying:two apply:two applied:two");
  // A cancel in a plain sequence stops at once; the bake still happens.
  Log().clear();
  IPtr<TBitmapFXTree> t2 = NewTree();
  AddTop(t2, NewFX("x"));
  AddTop(t2, NewFX("y"));
  TFXApplyEffectData d2 = DataOn(MakePattern(4, 2));
  // The turn is pending before the walk, so the width of 2 from a 4 x 2 picture shows that the
  // bake ran after the cancel.
  RotateMatrix(d2.Matrix, 0, 0, 90);
  Run(t2, d2, FXFlag(afApplyTransformation), "x");
  EXPECT_EQ(Joined(), "applying:x apply:x applied:x");
  EXPECT_TRUE(IsTranslationOnlyMatrix(d2.Matrix));
  EXPECT_EQ(d2.Bitmap->GetWidth(), 2);
}

// Unlike the random container, a collage gives up its remaining branches: two never starts, and
// the collage does not report its own end.
TEST_F(EngineTest, CollageCancelStopsItsBranches) {
  IPtr<TBitmapFXTree> tree = NewTree();
  IPtr<TFXCollage> col = AddTop(tree, NewCollage(false));
  AddChild(col, NewFX("one"));
  AddChild(col, NewFX("two"));
  TFXApplyEffectData d = DataOn(MakeBitmap(2, 2, 0));
  Run(tree, d, 0, "one");
  EXPECT_EQ(Joined(), "applying:Vervielfachen applying:one apply:one applied:one");
}

// A collage with no children passes its input on, even without keeping the original. That differs
// from one whose children are all disabled, which yields an empty bitmap.
TEST_F(EngineTest, ChildlessContainersReportThemselves) {
  IPtr<TBitmapFXTree> tree = NewTree();
  AddTop(tree, NewCollage(false));
  AddTop(tree, NewRandom());
  TFXApplyEffectData d = DataOn(MakeBitmap(2, 2, 0));
  Run(tree, d, 0);
  EXPECT_EQ(Joined(), "applying:Vervielfachen applied:Vervielfachen applying:Zufallsauswahl applied:Zufallsauswahl");
  EXPECT_EQ(d.Bitmap->GetWidth(), 2);
}

// A container receives just the dimensions it was built to take; the others keep their starting
// -1.
TEST_F(EngineTest, ImageSizeMetaData) {
  IPtr<TTestMetaData> meta(New<TTestMetaData>());
  IPtr<TTestSizeContainer> both(New<TTestSizeContainer>(true, true));
  IPtr<TTestSizeContainer> none(New<TTestSizeContainer>(false, false));
  IPtr<TTestSizeContainer> wide(New<TTestSizeContainer>(true, false));
  for (auto& c : {both, none, wide}) meta->AddContainer(IPtr<IMetaDataContainer>(c.get()));
  // A nil entry in the list must be skipped without stopping the update.
  meta->Containers.push_back(nullptr);
  TFXApplyEffectData d;
  InitApplyEffectData(d);
  d.MetaData = IPtr<IMetaData>(meta.get());
  UpdateImageSizeMetaData(d);
  EXPECT_EQ(meta->Locks, 0) << "no bitmap: nothing happens";
  d.Bitmap = MakeBitmap(7, 3, 0);
  UpdateImageSizeMetaData(d);
  EXPECT_EQ(both->W, 7);
  EXPECT_EQ(both->H, 3);
  EXPECT_EQ(none->W, -1);
  EXPECT_EQ(wide->W, 7);
  EXPECT_EQ(wide->H, -1);
  // One lock spans the update of the whole list; it is not taken per container.
  EXPECT_EQ(meta->Locks, 1);
  EXPECT_EQ(meta->Unlocks, 1);
  // Through a walk: the collage's result size lands in the metadata.
  IPtr<TBitmapFXTree> tree = NewTree();
  // The kept original is 7 wide and the branch is shifted by 4, so the collage result is 11 wide.
  AddChild(AddTop(tree, NewCollage(true)), NewFX("s", 4, 0));
  Run(tree, d, 0);
  EXPECT_EQ(both->W, 11);
  EXPECT_EQ(meta->Locks, meta->Unlocks);
}

// Each function takes the foreground, the background, which it overwrites with the result, and the
// master alpha. Adding 0xC0, 0x80, 0x40 to 0x80 per channel gives 0xFF, 0xFF, 0xC0. Minimum and
// maximum work on alpha as on the colours and ignore the master alpha: with 0 they still apply in
// full.
TEST_F(EngineTest, BlendOperations) {
  struct {
    const char* what;
    TFXBlendOp op;
    TColor32 f, b, m, expect;
  } cases[] = {
      {"add saturates", fboAdd, 0xFFC08040u, 0xFF808080u, 255, 0xFFFFFFC0u},
      {"add weighs the background by the master alpha", fboAdd, 0xFF000000u, 0xFF808080u, 0, 0xFF000000u},
      {"add of transparent pixels is the 0 pixel", fboAdd, 0x00FFFFFFu, 0x00FFFFFFu, 255, 0},
      {"subtract keeps the background alpha", fboSubtract, 0xFF404040u, 0x80C0C0C0u, 255, 0x807F7F7Fu},
      {"subtract clamps at 0", fboSubtract, 0xFFFFFFFFu, 0xFF102030u, 255, 0xFF000000u},
      {"subtract with master alpha 0 leaves the background", fboSubtract, 0xFFFFFFFFu, 0xFF102030u, 0, 0xFF102030u},
      {"subtract on a transparent background", fboSubtract, 0xFF101010u, 0x00808080u, 255, 0},
      {"minimum", fboMinimum, 0x80FF0010u, 0xFF10FF00u, 0, 0x80100000u},
      {"maximum", fboMaximum, 0x80FF0010u, 0xFF10FF00u, 0, 0xFFFFFF10u},
  };
  for (const auto& c : cases) {
    TPixelCombineEvent f = GetBlendOpPixelCombine(c.op);
    ASSERT_TRUE(f) << c.what;
    TColor32 b = c.b;
    f(c.f, b, c.m);
    EXPECT_EQ(b, c.expect) << c.what << std::hex << " got " << b;
  }
  // These three have no per-pixel function, so callers must test the result for nil before using
  // it.
  for (TFXBlendOp op : {fboOpaque, fboMerge, fboBlend}) EXPECT_FALSE(GetBlendOpPixelCombine(op));
}

// Every form of the bake over a pattern whose pixels all differ: the pixels stay for a
// translation (a master alpha is folded in), a positive scale with whole shifts is a
// stretched draw, mirrors, mirrored stretches and turns go through the transformer. Each
// row checks every pixel of the result and the translation left in the matrix.
TEST_F(EngineTest, BakeMatrixForms) {
  struct Case {
    const char* Name;
    // Starts from the identity; calls made later act after earlier ones, so a shift added after a
    // scale is not scaled.
    void (*Build)(TFloatMatrix& M);
    uint8_t MasterAlpha;
    int32_t W, H;
    // What remains in the matrix is the top left corner of the transformed bounds.
    float Tx, Ty;
    TPoint (*From)(int32_t X, int32_t Y);  // the pattern pixel of result pixel (X, Y)
  } cases[] = {
      {"translation", [](TFloatMatrix& M) { TranslateMatrix(M, 2.5f, 1); }, 255, 5, 3, 2.5f, 1,
       [](int32_t X, int32_t Y) { return TPoint{X, Y}; }},
      {"translation, master alpha", [](TFloatMatrix& M) { TranslateMatrix(M, 2.5f, 1); }, 128, 5, 3, 2.5f, 1,
       [](int32_t X, int32_t Y) { return TPoint{X, Y}; }},
      {"scale 2, whole shift",
       [](TFloatMatrix& M) {
         ScaleMatrix(M, 2, 2);
         TranslateMatrix(M, 3, 0);
       },
       255, 10, 6, 3, 0, [](int32_t X, int32_t Y) { return TPoint{X / 2, Y / 2}; }},
      {"mirror", [](TFloatMatrix& M) { ScaleMatrix(M, -1, 1); }, 255, 5, 3, -5, 0,
       [](int32_t X, int32_t Y) { return TPoint{4 - X, Y}; }},
      {"flip", [](TFloatMatrix& M) { ScaleMatrix(M, 1, -1); }, 255, 5, 3, 0, -3,
       [](int32_t X, int32_t Y) { return TPoint{X, 2 - Y}; }},
      {"mirror and flip", [](TFloatMatrix& M) { ScaleMatrix(M, -1, -1); }, 255, 5, 3, -5, -3,
       [](int32_t X, int32_t Y) { return TPoint{4 - X, 2 - Y}; }},
      {"mirror, whole shift",
       [](TFloatMatrix& M) {
         // The mirror maps columns 0 to 5 onto -5 to 0, and the shift by 7 moves them to 2 to 7,
         // hence the remaining 2.
         ScaleMatrix(M, -1, 1);
         TranslateMatrix(M, 7, 2);
       },
       255, 5, 3, 2, 2, [](int32_t X, int32_t Y) { return TPoint{4 - X, Y}; }},
      {"mirror, stretch 2", [](TFloatMatrix& M) { ScaleMatrix(M, -2, 1); }, 255, 10, 3, -10, 0,
       [](int32_t X, int32_t Y) { return TPoint{(9 - X) / 2, Y}; }},
      {"quarter turn", [](TFloatMatrix& M) { RotateMatrix(M, 0, 0, 90); }, 255, 3, 5, 0, -5,
       [](int32_t X, int32_t Y) { return TPoint{4 - Y, X}; }},
  };
  for (const Case& c : cases) {
    IPtr<IBitmap32> p = MakePattern(5, 3);
    p->SetMasterAlpha(c.MasterAlpha);
    IPtr<IBitmap32> b = p;
    TFloatMatrix m;
    CopyMatrix(m, IdentityMatrix);
    c.Build(m);
    // Has to be read before the bake, which turns any of these matrices into a translation.
    const bool translation = IsTranslationOnlyMatrix(m);
    BakeMatrix(b, m, 0, 0);
    // The bitmap is kept as the same object when there is nothing to fold in; a turn, a scale or a
    // master alpha below 255 must produce a new one.
    EXPECT_EQ(SameInterfaceObject(b, p), translation && c.MasterAlpha == 255) << c.Name;
    EXPECT_TRUE(IsTranslationOnlyMatrix(m)) << c.Name;
    EXPECT_FLOAT_EQ(m[2][0], c.Tx) << c.Name;
    EXPECT_FLOAT_EQ(m[2][1], c.Ty) << c.Name;
    ASSERT_EQ(b->GetWidth(), c.W) << c.Name;
    ASSERT_EQ(b->GetHeight(), c.H) << c.Name;
    // A fresh pattern, so the expected pixels do not depend on anything the bake did to p.
    IPtr<IBitmap32> pattern = MakePattern(5, 3);
    int32_t wrong = 0;
    for (int32_t y = 0; y < c.H; ++y)
      for (int32_t x = 0; x < c.W; ++x) {
        const TPoint from = c.From(x, y);
        const TColor32 want = pattern->GetPixel(from.X, from.Y), got = b->GetPixel(x, y);
        // With master alpha 128 the colours must still match exactly, while the alpha may be one
        // off 128 from rounding.
        if (c.MasterAlpha == 255 ? got != want
                                 : ((got & 0xFFFFFFu) != (want & 0xFFFFFFu) || std::abs(int32_t(got >> 24) - 128) > 1))
          ++wrong;
      }
    EXPECT_EQ(wrong, 0) << c.Name;
  }
  // Explicit sizes crop the rendered picture.
  IPtr<IBitmap32> p = MakePattern(4, 4);
  IPtr<IBitmap32> target = MakeBitmap(1, 1, 0);
  TFloatMatrix m;
  CopyMatrix(m, IdentityMatrix);
  ScaleMatrix(m, 2, 2);
  // Doubling 4 x 4 gives 8 x 8, of which the given size keeps 5 x 6. The 1 x 1 target takes that
  // size, and its last pixel (4, 5) comes from source pixel (2, 2).
  RenderTransformed(p, target, m, 5, 6);
  EXPECT_EQ(target->GetWidth(), 5);
  EXPECT_EQ(target->GetHeight(), 6);
  EXPECT_EQ(target->GetPixel(4, 5), p->GetPixel(2, 2));
  // A whole shift draws the pixels in place and uses the matrix up.
  CopyMatrix(m, IdentityMatrix);
  TranslateMatrix(m, 2, 1);
  // The canvas is larger than the shifted picture on each side, which covers columns 2 to 5 and
  // rows 1 to 4, so a stray write on the border would show.
  IPtr<IBitmap32> t2 = MakeBitmap(7, 6, 0);
  DrawWithMatrix(p, t2, m, false);
  EXPECT_TRUE(IsTranslationOnlyMatrix(m));
  EXPECT_EQ(m[2][0], 0.0f) << "the matrix is used up";
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 7; ++x) {
      const bool inside = x >= 2 && x < 6 && y >= 1 && y < 5;
      EXPECT_EQ(t2->GetPixel(x, y), inside ? p->GetPixel(x - 2, y - 1) : 0u) << x << " " << y;
    }
}

// Bounds that are not finite, or a canvas beyond the per-image limit, raise before any bitmap
// is sized; a nil bitmap stays nil through bakes and containers.
TEST_F(EngineTest, MendedFaults) {
  IPtr<IBitmap32> b = MakeBitmap(4, 4, 0xFF000000u);
  struct {
    const char* what;
    float sx;
    float tx;
  } bad[] = {{"infinite scale", INFINITY, 0}, {"NaN translation", 1.5f, NAN}, {"huge scale", 1e12f, 0}};
  for (const auto& c : bad) {
    TFloatMatrix m;
    CopyMatrix(m, IdentityMatrix);
    ScaleMatrix(m, c.sx, 1);
    // The NaN is put in after the scaling, straight into the shift, so that the scale itself stays
    // finite.
    m[2][0] = std::isnan(c.tx) ? c.tx : m[2][0];
    if (std::isnan(c.tx)) m[1][0] = 0.5f;
    IPtr<IBitmap32> copy = b;
    EXPECT_THROW(BakeMatrix(copy, m, 0, 0), EBitmapFXError) << c.what;
    // The caller's bitmap must survive the exception: the handle may not be replaced before the
    // bounds are checked.
    EXPECT_TRUE(SameInterfaceObject(copy, b)) << c.what;
  }
  // The limit is shared state that outlives this block. The exceptions below are caught by the
  // macros, so the reset at the end is reached.
  IESetImageLimits(1000, 0);
  {
    TFloatMatrix m;
    CopyMatrix(m, IdentityMatrix);
    ScaleMatrix(m, 20, 20);  // 80 x 80 = 6400 pixels > 1000
    IPtr<IBitmap32> copy = b;
    EXPECT_THROW(BakeMatrix(copy, m, 0, 0), EBitmapFXError);
    IPtr<TBitmapFXTree> tree = NewTree();
    IPtr<TFXCollage> col = AddTop(tree, NewCollage(true));
    // The layers have 16 pixels each, but their union is 5004 x 4, or 20016 pixels. It is the
    // canvas that breaks the limit, not a layer.
    AddChild(col, NewFX("far", 5000, 0));
    TFXApplyEffectData d = DataOn(MakeBitmap(4, 4, 0));
    EXPECT_THROW(Run(tree, d, 0), EBitmapFXError);
  }
  IEResetImageLimits();

  IPtr<IBitmap32> none;
  TFloatMatrix m;
  CopyMatrix(m, IdentityMatrix);
  RotateMatrix(m, 0, 0, 30);
  BakeMatrix(none, m, 0, 0);
  EXPECT_FALSE(none);
  // Runs a collage, a random container and a group in turn, each with one child and no bitmap, and
  // with a turn left to bake at the end.
  for (int kind = 0; kind < 3; ++kind) {
    Log().clear();
    IPtr<TBitmapFXTree> tree = NewTree();
    if (kind == 0) AddChild(AddTop(tree, NewCollage(true)), NewFX("c", 3, 0));
    if (kind == 1) AddChild(AddTop(tree, NewRandom()), NewFX("r", 3, 0));
    if (kind == 2) AddChild(AddTop(tree, IPtr<TTestGroup>(New<TTestGroup>())), NewFX("g", 3, 0));
    TFXApplyEffectData d = DataOn(nullptr);
    RotateMatrix(d.Matrix, 0, 0, 45);
    Run(tree, d, FXFlag(afApplyTransformation));
    EXPECT_FALSE(d.Bitmap) << kind;
    // The child alone logs three entries: applying, apply and applied. Three is the minimum
    // because a group adds none of its own.
    EXPECT_EQ(Log().size() >= 3, true) << "the branch still ran " << kind;
  }
}

// The form without a data record changes the bitmap and matrix it is given. No callback is
// attached, so the log holds apply entries alone, and the disabled node adds neither an entry nor
// its shift of 50.
TEST_F(EngineTest, BareBitmapForm) {
  IPtr<TBitmapFXTree> tree = NewTree();
  IPtr<TTestFX> treeOwner = NewFX("tree owner");
  IPtr<TTestFX> ownersOwner = NewFX("owner's owner");
  treeOwner->SetOwner(IPtr<IInterface>(ToIInterface(ownersOwner.get())));
  tree->SetOwner(IPtr<IInterface>(ToIInterface(treeOwner.get())));
  IPtr<TTestFX> a = AddTop(tree, NewFX("a", 1, 0));
  AddTop(tree, NewFX("off", 50, 0))->SetEnabled(false);
  IPtr<TFXCollage> col = AddTop(tree, NewCollage(true));
  AddChild(col, NewFX("b", 0, 2));
  IPtr<IBitmap32> bmp = MakeBitmap(3, 3, 0xFF112233u);
  TFloatMatrix m;
  CopyMatrix(m, IdentityMatrix);
  ApplyBitmapFXTreeToBitmap(IPtr<IInterface>(ToIInterface(tree.get())), bmp, m, nullptr, fxqPreview, 150, true);
  EXPECT_EQ(Joined(), "apply:a apply:b");
  EXPECT_EQ(a->GetQuality(), fxqPreview);
  EXPECT_EQ(a->GetDPI(), 150.0f);
  // The owner that reaches the effect is two steps above the tree: the owner of the tree's owner.
  EXPECT_TRUE(SameInterfaceObject(a->LastOwner, IPtr<IInterface>(ToIInterface(ownersOwner.get()))));
  // The collage keeps the 3 rows of the original and adds the copy shifted down by 2, which makes
  // 5.
  EXPECT_EQ(bmp->GetHeight(), 5);
  EXPECT_FLOAT_EQ(m[2][0], 1);
  tree->SetOwner(nullptr);
  treeOwner->SetOwner(nullptr);
}

TEST_F(EngineTest, OwnerRoutines) {
  IPtr<TBitmapFXTree> tree = NewTree();
  IPtr<TFXCollage> col = AddTop(tree, NewCollage(false));
  IPtr<TTestFX> leaf = AddChild(col, NewFX("leaf"));
  IPtr<IInterface> found;
  // The search climbs from the leaf through the collage to the tree and stops at the first owner
  // that supports the interface asked for.
  EXPECT_TRUE(FindOwner(Supports<IHasOwner>(leaf), IBitmapFXCollage::IID, found));
  EXPECT_TRUE(SameInterfaceObject(found, IPtr<IInterface>(ToIInterface(col.get()))));
  EXPECT_TRUE(FindOwner(Supports<IHasOwner>(leaf), IBitmapFXTree::IID, found));
  EXPECT_FALSE(FindOwner(Supports<IHasOwner>(leaf), IBitmapFXRandom::IID, found));
  // A failed search must clear the result, which still held the tree from the call before.
  EXPECT_FALSE(found);
  IPtr<IInterface> owner;
  GetItemOwner(nullptr, owner);
  EXPECT_FALSE(owner);
  // A bitmap cannot be given an owner; the call reports that by returning false and does not
  // raise.
  EXPECT_FALSE(SetItemOwner(IPtr<IInterface>(ToIInterface(MakeBitmap(1, 1, 0).get())), nullptr));
}

}  // namespace

}  // namespace engine_test
