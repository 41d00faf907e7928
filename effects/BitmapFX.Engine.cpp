/*
 * Runs a tree of image effects over a bitmap and its matrix. Both entry points at the end feed one
 * recursive walk, which hands the same data record from item to item, so siblings normally build
 * on one another's result. A transformation can stay pending in the matrix; it is drawn into the
 * pixels before a group or a collage, or at the end on request. Collages and random choices run
 * their children on copies: a collage draws the results as layers on one canvas, a random choice
 * takes over a single result. The cancel flag and the random generator are shared by the whole
 * walk.
 */
#include "effects/BitmapFX.Engine.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "effects/App.Folders.h"
#include "effects/RandomGenerator.h"
#include "framework/CustomTreeTools.h"
#include "framework/DirManager.h"
#include "framework/InterfaceFactory.h"
#include "imaging/core/util/IEImageLimits.h"
#include "raster/BitmapTools.h"
#include "raster/Raster32.Blend.h"
#include "vfs/VFS.Tools.h"

// ---- Records and owners -----------------------------------------------------------------------

void InitApplyEffectData(TFXApplyEffectData& Data) {
  Data.Bitmap = nullptr;
  Data.MetaData = nullptr;
  CopyMatrix(Data.Matrix, IdentityMatrix);
  Data.DPI = 96.0f;
}

// The owner here is the tree's direct owner, while ApplyBitmapFXTreeToBitmap goes one link further
// up and hands its effects the owner of that owner.
void InitApplyEffectRuntimeData(const IPtr<IInterface>& Tree, TFXApplyEffectRuntimeData& RuntimeData) {
  RuntimeData.AppliedEffectCb = nullptr;
  RuntimeData.Environment = nullptr;
  RuntimeData.Quality = fxqNonRealtime;
  RuntimeData.Flags = 0;
  GetItemOwner(Tree, RuntimeData.Owner);
}

// Owner is cleared before Item is read, so the two must be different variables. An item without
// IHasOwner gives null.
void GetItemOwner(const IPtr<IInterface>& Item, IPtr<IInterface>& Owner) {
  Owner = nullptr;
  if (IPtr<IHasOwner> has = Supports<IHasOwner>(Item)) Owner = has->GetOwner();
}

bool SetItemOwner(const IPtr<IInterface>& Item, const IPtr<IInterface>& Owner) {
  IPtr<IHasOwner> has = Supports<IHasOwner>(Item);
  if (!has) return false;
  has->SetOwner(Owner);
  return true;
}

// The search starts at the owner of Item, so Item itself is never the answer. Found receives the
// owner as IInterface, and the caller still has to query it for IID. The first owner without
// IHasOwner ends the search.
bool FindOwner(const IPtr<IHasOwner>& Item, const TGUID& IID, IPtr<IInterface>& Found) {
  Found = nullptr;
  if (!Item) return false;
  IPtr<IInterface> owner = Item->GetOwner();
  while (owner) {
    IInterface* raw = nullptr;
    if (owner->QueryInterface(IID, &raw) == S_OK && raw) {
      // The query only tests for the interface. Its reference is given back at once, and owner
      // keeps the object alive.
      raw->_Release();
      Found = owner;
      return true;
    }
    IPtr<IHasOwner> next = Supports<IHasOwner>(owner);
    if (!next) return false;
    owner = next->GetOwner();
  }
  return false;
}

// ---- Matrices ------------------------------------------------------------------------------------

namespace {

// The pixels a bitmap covers under a matrix: the transformed corners of its whole rectangle,
// with float noise just beside a whole number taken as that number (four decimals, then
// three), floored and ceiled. The transformer samples pixel centres, so these are the bounds
// its output fills; bounds from the first and last pixel positions would drop a row of a
// quarter turn and a column of a scaling. Bounds that are not finite, or beyond the range a
// bitmap can be placed in, are refused.
TRect CheckedPixelBounds(const IPtr<IBitmap32>& Bitmap, const TFloatMatrix& Matrix) {
  const TFloatRect source = FloatRect(Bitmap->BoundsRect());
  TFloatRect f;
  GetTransformedFloatBounds(source, Matrix, f);
  constexpr double limit = 1073741824.0;  // 2^30: far beyond any image, well inside Integer
  double v[4] = {f.Left, f.Top, f.Right, f.Bottom};
  for (double& d : v) {
    // Tested before the casts below, because converting a NaN or an out-of-range value to an
    // integer is undefined.
    if (!std::isfinite(d) || std::fabs(d) > limit)
        throw EBitmapFXError(LoadResString("Ungültige Bildgrenzen nach der Transformation"));
    // A right edge of 100.0004 becomes 100 and is ceiled to 100; without the rounding it would add
    // an empty column as 101. An edge of 100.3 keeps its fraction and still gives 101.
    d = std::nearbyint(std::nearbyint(d * 1e4) / 1e4 * 1e3) / 1e3;
  }
  return {int32_t(std::floor(v[0])), int32_t(std::floor(v[1])), int32_t(std::ceil(v[2])), int32_t(std::ceil(v[3]))};
}

// Raised before a canvas of that size is allocated when it exceeds the per-image limit.
void CheckCanvasSize(int64_t Width, int64_t Height) {
  if (Width < 0 || Height < 0) throw EBitmapFXError(LoadResString("Ungültige Bildgröße"));
  // An empty canvas is allowed; a collage without layers ends up with one.
  if (Width == 0 || Height == 0) return;
  if (!IEImageSizeAllowed(Width, Height, 32))
    throw EBitmapFXError(Format(LoadResString("Bildgröße %d x %d überschreitet die zulässige Grenze"), Width,
                                Height));
}

IPtr<IBitmap32> NewFactoryBitmap() {
  IPtr<IBitmap32> b;
  GetInterfaceFactory()->CreateInterface(b, HInstance);
  return b;
}

// A whole number a bitmap can be placed at (2^30 lies far beyond any image).
bool IsWhole(float v) { return std::trunc(v) == v && std::fabs(v) <= 1073741824.0f; }

// A scaling by positive factors with a whole-number translation: a plain stretched draw
// places it exactly. A negative factor mirrors, which a destination rectangle cannot say
// (its right edge would lie left of its left edge and clip to nothing), and a factor of 0
// or one that is not finite has no rectangle at all; the transformer takes those.
bool IsStretchMatrix(const TFloatMatrix& M) {
  // Row 2 holds the translation. A NaN factor fails the test for being above 0, and infinity is
  // caught by isfinite.
  return M[0][1] == 0 && M[0][2] == 0 && M[1][0] == 0 && M[1][2] == 0 && M[2][2] == 1 && M[0][0] > 0 &&
         M[1][1] > 0 && std::isfinite(M[0][0]) && std::isfinite(M[1][1]) && IsWhole(M[2][0]) && IsWhole(M[2][1]);
}

void DrawWithMatrixCore(const IPtr<IBitmap32>& Source, const IPtr<IBitmap32>& Target, TFloatMatrix& Matrix,
                        bool SuperSampling, bool SetMerge) {
  if (SetMerge) Source->SetCombineMode(cmMerge);
  if (IsStretchMatrix(Matrix)) {
    // A bitmap 200 wide with factor 0.5 and translation 10 is drawn from x = 10 to 110.
    const int32_t w = RoundToInt(float(Source->GetWidth()) * Matrix[0][0]);
    const int32_t h = RoundToInt(float(Source->GetHeight()) * Matrix[1][1]);
    const int32_t x = int32_t(Matrix[2][0]), y = int32_t(Matrix[2][1]);
    Source->DrawTo(Target, MakeRect(x, y, x + w, y + h));
  } else {
    IPtr<IBitmap32Transformer> transformer;
    GetInterfaceFactory()->CreateInterface(transformer, HInstance);
    transformer->Transform(Source, Target, Matrix, SuperSampling, nullptr);
  }
  // The transformation is now in the pixels, so the matrix is used up; a second draw with it must
  // not move the picture again. RenderTransformed relies on this reset.
  CopyMatrix(Matrix, IdentityMatrix);
}

}  // namespace

// The translation itself is not tested, so fractional offsets pass too.
bool IsTranslationOnlyMatrix(const TFloatMatrix& M) {
  return M[0][0] == 1 && M[0][1] == 0 && M[0][2] == 0 && M[1][0] == 0 && M[1][1] == 1 && M[1][2] == 0 &&
         M[2][2] == 1;
}

void DrawWithMatrix(const IPtr<IBitmap32>& Source, const IPtr<IBitmap32>& Target, TFloatMatrix& Matrix,
                    bool SuperSampling) {
  DrawWithMatrixCore(Source, Target, Matrix, SuperSampling, true);
}

void DrawWithMatrixKeepCombine(const IPtr<IBitmap32>& Source, const IPtr<IBitmap32>& Target, TFloatMatrix& Matrix,
                               bool SuperSampling) {
  DrawWithMatrixCore(Source, Target, Matrix, SuperSampling, false);
}

// Draws Source so that its transformed bounds start at the target's origin and leaves only that
// offset in Matrix. For 100 x 50 pixels, scaled by 2 and moved by (30, -10), the bounds are (30,
// -10, 230, 90): Target becomes 200 x 100 and Matrix a translation by (30, -10). A Width or Height
// of 0 takes the size from the bounds; another value sets the canvas size without scaling the
// picture to it.
void RenderTransformed(const IPtr<IBitmap32>& Source, const IPtr<IBitmap32>& Target, TFloatMatrix& Matrix,
                       int32_t Width, int32_t Height) {
  const TRect r = CheckedPixelBounds(Source, Matrix);
  // Subtracted in 64 bits: the edges may lie at -2^30 and 2^30, and their distance of 2^31 does
  // not fit an int32_t.
  const int64_t w = Width == 0 ? int64_t(r.Right) - r.Left : Width;
  const int64_t h = Height == 0 ? int64_t(r.Bottom) - r.Top : Height;
  CheckCanvasSize(w, h);
  Target->SetSize(int32_t(w), int32_t(h));
  Target->Clear(0);
  TranslateMatrix(Matrix, float(-r.Left), float(-r.Top));
  DrawWithMatrix(Source, Target, Matrix, false);
  TranslateMatrix(Matrix, float(r.Left), float(r.Top));
}

// Afterwards Matrix holds at most a translation. If that was already so, nothing is redrawn, Width
// and Height have no effect, and only a master alpha below 255 is worked into a new bitmap.
// Otherwise Bitmap points to a new object, so pointers taken earlier still see the old picture.
void BakeMatrix(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix, int32_t Width, int32_t Height) {
  // Nothing to bake into: a missing bitmap stays missing.
  if (!Bitmap) return;
  if (IsTranslationOnlyMatrix(Matrix)) {
    if (Bitmap->GetMasterAlpha() != 255) {
      IPtr<IBitmap32> baked;
      BakeMasterAlpha(Bitmap, baked);
      if (baked) Bitmap = baked;
    }
    return;
  }
  IPtr<IBitmap32> made = NewFactoryBitmap();
  made->SetDrawMode(Bitmap->GetDrawMode());
  // Read before RenderTransformed, which sets the source's combine mode to cmMerge; copied later,
  // the original mode would be lost.
  made->SetCombineMode(Bitmap->GetCombineMode());
  made->SetStretchFilter(Bitmap->GetStretchFilter());
  RenderTransformed(Bitmap, made, Matrix, Width, Height);
  Bitmap = made;
}

// ---- Metadata and environment -----------------------------------------------------------------------

void UpdateImageSizeMetaData(TFXApplyEffectData& Data) {
  if (!Data.MetaData || !Data.Bitmap) return;
  IPtr<IMetaData> meta = Data.MetaData;
  meta->Lock();
  try {
    if (IPtr<IMetaDataContainerAccess> access = Supports<IMetaDataContainerAccess>(meta)) {
      const int32_t count = access->GetContainerCount();
      for (int32_t i = 0; i < count; ++i) {
        IPtr<IMetaDataContainer> container;
        if (!access->GetContainer(i, container) || !container) continue;
        IPtr<IImageSizeMetaData> size = Supports<IImageSizeMetaData>(container);
        if (!size) continue;
        // Only a size that the container already has is updated; none is added.
        if (size->HasImageWidth()) size->SetImageWidth(Data.Bitmap->GetWidth());
        if (size->HasImageHeight()) size->SetImageHeight(Data.Bitmap->GetHeight());
      }
    }
  } catch (...) {
    // The lock has no guard object, so the failing path must release it as well.
    meta->Unlock();
    throw;
  }
  meta->Unlock();
}

// The given URIs are pushed first, in their order, then the "Masks" folders of the three effect
// directories. Empty URIs and places that yield no environment item are left out.
void CreateEffectEnvironment(const std::vector<std::string>& URIs, IPtr<IVFSFileEnvironment>& Environment) {
  GetInterfaceFactory()->CreateInterface(Environment, HInstance);
  for (const std::string& uri : URIs) {
    if (uri.empty()) continue;
    if (IPtr<IVFSFileEnvironmentItem> item = TVFSTools::EnvironmentItemFromURI(uri)) Environment->Push(item);
  }
  IPtr<IDirManager> dirs = GetDirManager();
  for (const char* id : {"APP_BITMAPFX", "USER_BITMAPFX", "GLOBAL_BITMAPFX"}) {
    const std::string masks =
        TVFSTools::Join({dirs->GetDir(id, HInstance), "Masks"}, TVFSTools::tpdhIncludeTrailingPathDelimiter);
    if (IPtr<IVFSFileEnvironmentItem> item = TVFSTools::EnvironmentItemFromURI(masks)) Environment->Push(item);
  }
}

// ---- Blend operations -------------------------------------------------------------------------------

namespace {

inline uint32_t Ch(TColor32 C, int Shift) { return (C >> Shift) & 0xFFu; }
// c premultiplied by a, in 32-bit unsigned arithmetic.
inline uint32_t Premul(uint32_t c, uint32_t a) { return (c * (a * 65794u)) >> 24; }
inline TColor32 Pack(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
  // Clamping keeps a channel that is too large from spilling into its neighbour's bits.
  return TColor32((std::min(a, 255u) << 24) | (std::min(r, 255u) << 16) | (std::min(g, 255u) << 8) | std::min(b, 255u));
}
// Straight colours again; alpha 0 makes the whole pixel 0.
inline TColor32 Unpremul(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
  if (a == 0) return 0;
  // The divisions round down, so a round trip can lose a step: 200 at alpha 128 is premultiplied
  // to 100 and comes back as 199.
  return Pack(a, r * 255 / a, g * 255 / a, b * 255 / a);
}

}  // namespace

// Adds alpha and premultiplied colours and saturates at 255. With M at 255, red 200 at alpha 128
// over opaque red 100 gives 100 + 100, an opaque red 200.
void TSimpleBlendOps::FxColorAdd(TColor32 F, TColor32& B, TColor32 M) {
  const uint32_t fa = Ch(F, 24), ba = Ch(B, 24), m = M & 0xFFu;
  // The factor 65794 with the shift by 24 stands in for a division by 255: 200 at alpha 128 gives
  // 100. The largest product, 255 * 255 * 65794, still fits 32 bits.
  const uint32_t f[4] = {fa, Premul(Ch(F, 16), fa), Premul(Ch(F, 8), fa), Premul(Ch(F, 0), fa)};
  const uint32_t b[4] = {ba, Premul(Ch(B, 16), ba), Premul(Ch(B, 8), ba), Premul(Ch(B, 0), ba)};
  uint32_t x[4];
  for (int i = 0; i < 4; ++i) x[i] = std::min(255u, (f[i] * 255 + b[i] * m) / 255);
  B = Unpremul(x[0], x[1], x[2], x[3]);
}

// Subtracts the straight colours, stops at 0 and mixes the difference in by the foreground alpha,
// which M scales first; the background alpha stays. With M at 255, opaque red 50 on opaque red 200
// gives 150. At foreground alpha 128 the result is 174, about half way.
void TSimpleBlendOps::FxColorSubtract(TColor32 F, TColor32& B, TColor32 M) {
  const uint32_t m = M & 0xFFu;
  const uint32_t fa = (Ch(F, 24) * m * 65794u) >> 24;
  const uint32_t ba = Ch(B, 24);
  const uint32_t f[3] = {Premul(Ch(F, 16), fa), Premul(Ch(F, 8), fa), Premul(Ch(F, 0), fa)};
  const uint32_t b[3] = {Premul(Ch(B, 16), ba), Premul(Ch(B, 8), ba), Premul(Ch(B, 0), ba)};
  uint32_t out[3];
  for (int i = 0; i < 3; ++i) {
    // The value only has to avoid a division by zero. With fa 0 the terms containing it vanish and
    // b stays; with ba 0 Unpremul returns 0 anyway.
    float d = 1.0f;  // a zero alpha on either side
    if (ba != 0 && fa != 0) {
      const float diff = float(b[i]) / float(ba) - float(f[i]) / float(fa);
      d = std::clamp(diff, 0.0f, 1.0f);
    }
    const int32_t dc = int32_t(std::nearbyint(float(ba) * d));
    const int32_t v = (int32_t(b[i]) * 255 + dc * int32_t(fa) - int32_t(b[i]) * int32_t(fa)) / 255;
    out[i] = uint32_t(std::max(0, v));
  }
  B = Unpremul(ba, out[0], out[1], out[2]);
}

void TSimpleBlendOps::FxColorMinimum(TColor32 F, TColor32& B, TColor32 /*M*/) { B = ChannelMin(F, B); }

void TSimpleBlendOps::FxColorMaximum(TColor32 F, TColor32& B, TColor32 /*M*/) { B = ChannelMax(F, B); }

TPixelCombineEvent GetBlendOpPixelCombine(TFXBlendOp Op) {
  switch (Op) {
    case fboAdd: return &TSimpleBlendOps::FxColorAdd;
    case fboSubtract: return &TSimpleBlendOps::FxColorSubtract;
    case fboMinimum: return &TSimpleBlendOps::FxColorMinimum;
    case fboMaximum: return &TSimpleBlendOps::FxColorMaximum;
    // An empty event: ComposeBitmapItems handles fboMerge, fboOpaque and fboBlend through draw
    // modes before it asks here.
    default: return {};
  }
}

TBitmapItem::TBitmapItem(IPtr<IBitmap32> ABitmap, const TFloatMatrix& AMatrix, TFXBlendOp ABlendOp)
    : BitmapItem(std::move(ABitmap)), BlendOp(ABlendOp) {
  CopyMatrix(MatrixItem, AMatrix);
  // Large layers are put to rest while they wait, and ComposeBitmapItems wakes them before
  // drawing. The product is formed in 64 bits, since 30000 x 30000 x 4 exceeds an int32_t.
  if (BitmapItem && int64_t(BitmapItem->GetWidth()) * BitmapItem->GetHeight() * 4 > DormantBytes)
    BitmapItem->Dormant();
}

// Measures the layers first, then draws them in list order. Data.Bitmap must exist; it is resized
// and cleared, so it must not also be a layer. Layers at (0, 0, 100, 100) and (80, -20, 130, 30)
// need a canvas of 130 x 120, drawn at (0, 20) and (80, 0), and Data.Matrix moves by (0, -20). The
// items are used up: their bitmaps are released.
void ComposeBitmapItems(std::vector<std::unique_ptr<TBitmapItem>>& Items, TFXApplyEffectData& Data) {
  TRect r;
  for (const auto& item : Items) {
    if (!item->BitmapItem) continue;
    const TRect b = CheckedPixelBounds(item->BitmapItem, item->MatrixItem);
    // The zero rectangle means no bounds yet. Joined with it, a first layer at (50, 50) could
    // stretch the canvas back to the origin.
    if (r == TRect{})
      r = b;
    else
      UnionRectOrZero(r, r, b);
  }
  CheckCanvasSize(int64_t(r.Right) - r.Left, int64_t(r.Bottom) - r.Top);
  Data.Bitmap->SetSize(r.Right - r.Left, r.Bottom - r.Top);
  Data.Bitmap->Clear(0);
  for (size_t i = 0; i < Items.size(); ++i) {
    TBitmapItem& item = *Items[i];
    IPtr<IBitmap32> layer = item.BitmapItem;
    if (!layer) continue;
    // The first layer is merged whatever its operation, because the canvas is still transparent:
    // FxColorSubtract, for one, leaves a pixel of alpha 0 empty.
    if (i == 0 || item.BlendOp == fboMerge) {
      layer->SetDrawMode(dmBlend);
      layer->SetCombineMode(cmMerge);
    } else if (item.BlendOp == fboOpaque) {
      layer->SetDrawMode(dmOpaque);
    } else if (item.BlendOp == fboBlend) {
      layer->SetDrawMode(dmBlend);
      layer->SetCombineMode(cmBlend);
    } else {
      layer->SetDrawMode(dmCustom);
      layer->SetOnPixelCombine(GetBlendOpPixelCombine(item.BlendOp));
    }
    TranslateMatrix(item.MatrixItem, float(-r.Left), float(-r.Top));
    layer->Active();
    // DrawWithMatrix would replace the combine mode chosen above with cmMerge.
    DrawWithMatrixKeepCombine(layer, Data.Bitmap, item.MatrixItem, false);
    // Released once drawn, so that finished layers do not hold memory while the rest are drawn.
    item.BitmapItem = nullptr;
  }
  TranslateMatrix(Data.Matrix, float(r.Left), float(r.Top));
}

// ---- The walk -------------------------------------------------------------------------------------------

namespace {

bool IsEnabled(const IPtr<IInterface>& Item) {
  IPtr<IItemEnabled> e = Supports<IItemEnabled>(Item);
  return !e || e->GetEnabled();
}

// One run over a tree. FRun is only a reference and must outlive the walk. Cancel is set by the
// callback in Reported and ends the sibling loops on the way out, except in RandomChoice. FRandom
// serves both seeds and choices, so results depend on the order in which items are visited.
class TWalk {
 public:
  TWalk(const TFXApplyEffectRuntimeData& Run, uint64_t Seed, bool Bare) : FRun(Run), FRandom(Seed), FBare(Bare) {}

  void Item(const IPtr<ITreeItem>& Item, TFXApplyEffectData& Data);
  bool Cancel = false;

 private:
  // Decides whether an item is visited, while IsEnabled decides whether it takes effect. With
  // afPassthroughIfDisabled a disabled effect is still announced and reported but not applied.
  bool Active(const IPtr<ITreeItem>& Item) const {
    return IsEnabled(IPtr<IInterface>(Item)) || HasFXFlag(FRun.Flags, afPassthroughIfDisabled);
  }
  void Reported(const IPtr<IBitmapFX>& Fx, TFXApplyEffectData& Data) {
    if (FRun.AppliedEffectCb) FRun.AppliedEffectCb->AppliedEffect(Fx, Data, Cancel);
  }
  void ContainerTail(const IPtr<ITreeItem>& Item, const IPtr<IBitmapFX>& Fx, TFXApplyEffectData& Data);
  void Collage(const IPtr<ITreeItem>& Item, const IPtr<IInterface>& Node, TFXApplyEffectData& Data);
  void RandomChoice(const IPtr<ITreeItem>& Item, TFXApplyEffectData& Data);
  IPtr<ITreeItem> ChooseRandomChild(const IPtr<ITreeItem>& Item);
  // A copy of Data for a branch: its own clone of the bitmap (nil stays nil).
  static TFXApplyEffectData Branch(const TFXApplyEffectData& Data, const IPtr<IBitmap32>& From, bool Identity) {
    TFXApplyEffectData b(Data);
    b.Bitmap = From ? From->Clone() : nullptr;
    if (Identity) CopyMatrix(b.Matrix, IdentityMatrix);
    return b;
  }

  const TFXApplyEffectRuntimeData& FRun;
  TRandom FRandom;
  bool FBare;
};

void TWalk::Item(const IPtr<ITreeItem>& Item, TFXApplyEffectData& Data) {
  if (!Item || !Active(Item)) return;
  const IPtr<IInterface> node(Item);
  // Drawn for visited items only, so skipping a seeded item shifts the seeds and choices that
  // follow it.
  if (IPtr<IRandomSeed> seeded = Supports<IRandomSeed>(node)) seeded->SetSeed(int64_t(FRandom.CreateSeed()));
  const IPtr<IBitmapFX> fx = Supports<IBitmapFX>(node);
  const bool collage = bool(Supports<IBitmapFXCollage>(node));
  const bool random = bool(Supports<IBitmapFXRandom>(node));
  if (fx) {
    fx->SetQuality(FRun.Quality);
    fx->SetDPI(Data.DPI);
    if (FRun.AppliedEffectCb) FRun.AppliedEffectCb->ApplyingEffect(fx, Data);
    if (IsEnabled(node)) {
      if (FBare)
        fx->ApplyEffect(Data.Bitmap, Data.Matrix, FRun.Environment, FRun.Owner);
      else
        fx->ApplyEffect(Data, FRun);
    }
    // Collages and random choices have no result until their children have run; ContainerTail
    // reports them, or the last branch below when they have no children.
    if (!collage && !random) {
      UpdateImageSizeMetaData(Data);
      Reported(fx, Data);
    }
  }
  if (Item->HasChildren()) {
    if (Supports<IFXGroup>(node)) {
      // The children of a group then start from pixels with at most a translation pending. Unlike
      // the plain case below, their changes to the matrix remain after the group.
      BakeMatrix(Data.Bitmap, Data.Matrix, 0, 0);
      for (IPtr<ITreeItem> child = TTreeImplement::GetFirstChild(Item); child && !Cancel;
           child = TTreeImplement::GetNextItemSameLevel(child))
        this->Item(child, Data);
    } else if (collage && IsEnabled(node)) {
      Collage(Item, node, Data);
      ContainerTail(Item, fx, Data);
    } else if (collage) {
      // A disabled collage passes its input through; the branches still run on copies.
      const IPtr<IBitmap32> input = Data.Bitmap;
      for (IPtr<ITreeItem> child = TTreeImplement::GetFirstChild(Item); child && !Cancel;
           child = TTreeImplement::GetNextItemSameLevel(child)) {
        if (!Active(child)) continue;
        TFXApplyEffectData branch = Branch(Data, input, true);
        this->Item(child, branch);
      }
      ContainerTail(Item, fx, Data);
    } else if (random) {
      RandomChoice(Item, Data);
      ContainerTail(Item, fx, Data);
    } else {
      // The children work on the same bitmap and their pixels stay, but what they do to the matrix
      // ends with this item.
      TFloatMatrix kept;
      CopyMatrix(kept, Data.Matrix);
      for (IPtr<ITreeItem> child = TTreeImplement::GetFirstChild(Item); child && !Cancel;
           child = TTreeImplement::GetNextItemSameLevel(child))
        this->Item(child, Data);
      CopyMatrix(Data.Matrix, kept);
    }
  } else if (collage || random) {
    UpdateImageSizeMetaData(Data);
    Reported(fx, Data);
  }
}

void TWalk::ContainerTail(const IPtr<ITreeItem>& Item, const IPtr<IBitmapFX>& Fx, TFXApplyEffectData& Data) {
  // After a cancel the container is neither reported nor has its size written.
  if (Cancel) return;
  UpdateImageSizeMetaData(Data);
  if (Active(Item)) Reported(Fx, Data);
}

// Counts the enabled children, draws a number and walks to that child. With A, a disabled B and C
// the range is 2, and the number 1 picks C. Children visited only through afPassthroughIfDisabled
// cannot be chosen.
IPtr<ITreeItem> TWalk::ChooseRandomChild(const IPtr<ITreeItem>& Item) {
  int32_t range = 0;
  for (IPtr<ITreeItem> c = TTreeImplement::GetFirstChild(Item); c; c = TTreeImplement::GetNextItemSameLevel(c))
    if (IsEnabled(IPtr<IInterface>(c))) ++range;
  if (range == 0) return nullptr;
  int32_t n = FRandom.Random(range);
  for (IPtr<ITreeItem> c = TTreeImplement::GetFirstChild(Item); c; c = TTreeImplement::GetNextItemSameLevel(c))
    if (IsEnabled(IPtr<IInterface>(c)) && n-- == 0) return c;
  return nullptr;
}

void TWalk::RandomChoice(const IPtr<ITreeItem>& Item, TFXApplyEffectData& Data) {
  const IPtr<ITreeItem> chosen = ChooseRandomChild(Item);
  // Without an enabled child no branch runs and Data stays as it was.
  if (!chosen) return;
  const IPtr<IBitmap32> input = Data.Bitmap;
  TFXApplyEffectData keep(Data);
  // Every branch runs, whatever a branch cancels; the cancel counts after the choice.
  for (IPtr<ITreeItem> child = TTreeImplement::GetFirstChild(Item); child;
       child = TTreeImplement::GetNextItemSameLevel(child)) {
    if (!Active(child)) continue;
    // The branch keeps the pending matrix, since the chosen result replaces Data whole, matrix
    // included. Its own clone keeps the other branches from changing the input.
    TFXApplyEffectData branch = Branch(Data, input, false);
    this->Item(child, branch);
    if (child == chosen) keep = branch;
  }
  // A choice over no picture leaves no picture.
  if (!input) keep.Bitmap = nullptr;
  Data = keep;
}

// Runs the branches on copies of the baked picture, each starting at the identity matrix, and
// gathers their bitmaps and matrices as layers for ComposeBitmapItems. The node's blend operation
// applies to every layer; without one they are merged.
void TWalk::Collage(const IPtr<ITreeItem>& Item, const IPtr<IInterface>& Node, TFXApplyEffectData& Data) {
  TFXBlendOp blendOp = fboMerge;
  if (IPtr<IBitmapFXBlendOp> op = Supports<IBitmapFXBlendOp>(Node)) blendOp = op->GetBlendOp();
  std::vector<std::unique_ptr<TBitmapItem>> items;
  BakeMatrix(Data.Bitmap, Data.Matrix, 0, 0);
  if (!Data.Bitmap) {
    // Without a picture the branches run for what they do besides drawing (their sinks),
    // and the collage leaves no picture.
    for (IPtr<ITreeItem> child = TTreeImplement::GetFirstChild(Item); child && !Cancel;
         child = TTreeImplement::GetNextItemSameLevel(child)) {
      if (!Active(child)) continue;
      TFXApplyEffectData branch = Branch(Data, nullptr, true);
      this->Item(child, branch);
    }
    return;
  }
  IPtr<IBitmap32> base;
  if (Supports<IBitmapFXCollage>(Node)->KeepOriginal()) {
    // A clone, because Data.Bitmap becomes the canvas and is cleared while this copy is drawn as
    // the lowest layer.
    base = Data.Bitmap->Clone();
    base->SetDrawMode(Data.Bitmap->GetDrawMode());
    items.push_back(std::make_unique<TBitmapItem>(base, IdentityMatrix, blendOp));
  } else {
    base = Data.Bitmap;
    // The input serves only as the branches' source here, so the canvas must be another bitmap.
    IPtr<IBitmap32> fresh = NewFactoryBitmap();
    fresh->SetDrawMode(base->GetDrawMode());
    fresh->SetStretchFilter(base->GetStretchFilter());
    fresh->SetSize(0, 0);
    Data.Bitmap = fresh;
  }
  TFloatMatrix m1;
  CopyMatrix(m1, Data.Matrix);
  for (IPtr<ITreeItem> child = TTreeImplement::GetFirstChild(Item); child;
       child = TTreeImplement::GetNextItemSameLevel(child)) {
    if (!Active(child)) continue;
    TFXApplyEffectData branch = Branch(Data, base, true);
    this->Item(child, branch);
    // The branch that was cancelled adds no layer, but those gathered before it are still
    // composed.
    if (Cancel) break;
    // A disabled branch may have run, but its picture is left out.
    if (IsEnabled(IPtr<IInterface>(child)) && branch.Bitmap)
      items.push_back(std::make_unique<TBitmapItem>(branch.Bitmap, branch.Matrix, blendOp));
  }
  // Gives up this reference before composing, so that the source does not stay in memory longer
  // than its layer needs.
  base = nullptr;
  // The translation left by the bake still applies to the whole collage, and ComposeBitmapItems
  // adds the canvas offset to it: 10 with a left edge at -5 gives 5.
  CopyMatrix(Data.Matrix, m1);

  ComposeBitmapItems(items, Data);
}

// Without a tree nothing happens, not even the final bake. Bare selects the effect overload that
// takes only bitmap, matrix, environment and owner.
void Walk(const IPtr<IInterface>& Tree, TFXApplyEffectData& Data, const TFXApplyEffectRuntimeData& Run, bool Bare) {
  if (!Tree) return;
  const IPtr<ITree> tree = As<ITree>(Tree);
  uint64_t seed = 0;
  // A tree without IRandomSeed starts from seed 0 instead of a varying one.
  if (IPtr<IRandomSeed> s = Supports<IRandomSeed>(Tree)) seed = uint64_t(s->GetSeed());
  {
    TWalk walk(Run, seed, Bare);
    for (IPtr<ITreeItem> item = TTreeImplement::First(tree); item && !walk.Cancel;
         item = TTreeImplement::GetNextItemSameLevel(item))
      walk.Item(item, Data);
  }
  // This runs after a cancel too and leaves at most a translation in the matrix.
  if (HasFXFlag(Run.Flags, afApplyTransformation)) BakeMatrix(Data.Bitmap, Data.Matrix, 0, 0);
}

}  // namespace

void ApplyBitmapFXTree(const IPtr<IInterface>& Tree, TFXApplyEffectData& Data,
                       const TFXApplyEffectRuntimeData& RuntimeData) {
  Walk(Tree, Data, RuntimeData, false);
}

// Bitmap and Matrix are input and output. The walk may replace the bitmap object, so the caller
// must go on with the returned pointer. If an effect throws, neither variable is reassigned.
void ApplyBitmapFXTreeToBitmap(const IPtr<IInterface>& Tree, IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix,
                               const IPtr<IVFSFileEnvironment>& Environment, TFXQuality Quality, float DPI,
                               bool ApplyTransformation) {
  TFXApplyEffectRuntimeData run;
  run.Environment = Environment;
  run.Quality = Quality;
  // The owner of the tree's owner, each link through IHasOwner.
  IPtr<IInterface> owner;
  GetItemOwner(Tree, owner);
  GetItemOwner(owner, run.Owner);
  run.Flags = ApplyTransformation ? FXFlag(afApplyTransformation) : 0;
  TFXApplyEffectData data;
  // No clone is made, so effects may change the caller's pixels in place.
  data.Bitmap = Bitmap;
  CopyMatrix(data.Matrix, Matrix);
  data.DPI = DPI;
  Walk(Tree, data, run, true);
  Bitmap = data.Bitmap;
  CopyMatrix(Matrix, data.Matrix);
}
