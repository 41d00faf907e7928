/*
 * Renders a recipe's effect tree into preview pictures and encodes them, with a JSON map of
 * rectangles telling where each picture lies in the result. The strip routines read the tree, bind
 * its sources and sinks, and run the engine with a callback that numbers the applied effects and
 * places either one of them or the whole series. Placement runs from right to left: the fixed
 * strip draws into a bitmap allocated beforehand, while the natural-size layout collects pictures
 * and composes them in GetResult after the pass. Callbacks and layouts may raise, and the strip
 * routine turns that into a false return with an optional reason. Two further routines render the
 * tree's final picture and look for a source image that cannot be loaded.
 */
#include "tasks/Task.CalcThumbnail.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "effects/BitmapFX.Engine.h"
#include "effects/BitmapFX.JSONSerializer.Registry.h"
#include "framework/CustomTreeTools.h"
#include "framework/InterfaceFactory.h"
#include "imaging/core/util/IEImageLimits.h"
#include "raster/Bitmap32Imp.h"
#include "raster/BitmapTools.h"
#include "raster/ImageLoader.h"
#include "raster/ImageSaver.h"
#include "raster/RectTools.h"
#include "tasks/Task.Utils.h"
#include "vfs/VFS.Tools.h"

namespace {

// An effect without the IItemEnabled interface counts as enabled.
bool IsDisabled(const IPtr<IBitmapFX>& Effect) {
  IPtr<IItemEnabled> e = Supports<IItemEnabled>(Effect);
  return e && !e->GetEnabled();
}

// Implicit groups get no slot in the fixed strip, so the slot count in its constructor and its
// Counts must both go by this test.
bool IsImplicitGroup(const IPtr<IInterface>& Item) {
  IPtr<IFXGroup> g = Supports<IFXGroup>(Item);
  return g && g->GetImplicit();
}

// A new bitmap of Width x Height from the factory, within the per-image limit.
IPtr<IBitmap32> SizedBitmap(int64_t Width, int64_t Height) {
  // The sizes arrive as 64-bit sums so that a long strip cannot wrap around before this check; the
  // casts to 32 bits below rely on it having passed.
  if (!IEImageSizeAllowed(Width, Height, 32))
    throw EBitmapFXError(Format(LoadResString("Bildgröße %d x %d überschreitet die Grenze"), Width, Height));
  IPtr<IBitmap32> b = NewBitmap32();
  if (!b->SetSize(int32_t(Width), int32_t(Height))) throw EBitmapFXError(LoadResString("Bildgröße"));
  return b;
}

bool NonNegative(const TRect& Padding) {
  return Padding.Left >= 0 && Padding.Top >= 0 && Padding.Right >= 0 && Padding.Bottom >= 0;
}

// Tree is set on success alone and is nil after a false return, so callers need no cleanup of a
// half-read tree.
bool ReadTree(const IPtr<IJsonObject>& Items, IPtr<IBitmapFXTree>& Tree) {
  Tree = nullptr;
  if (!Items) return false;
  IPtr<IBitmapFXTree> tree;
  if (!TBitmapFXJSONSerializerRegistry::DeserializeTree(Items, 0, tree) || !tree) return false;
  Tree = tree;
  return true;
}

// Shared path of the thumbnail and detail routines: read the tree, render the strip, encode it.
// Failure is filled by the render or by the encoding step; an unreadable tree returns false
// without touching it. Callers should go by the return value, because Map may already hold
// rectangles when the encoding fails.
bool StripAndEncode(const IPtr<IJsonObject>& Items, const IPtr<IVFSFileEnvironment>& Environment,
                    const IPtr<IBitmap32>& SourceBitmap, int32_t Index, const TRect& Padding, int32_t Width,
                    int32_t Height, bool Product713, const std::string& MimeType, IPtr<IMemoryStream>& Stream,
                    IPtr<IJsonObject>& Map, TRenderFailure* Failure) {
  IPtr<IBitmapFXTree> tree;
  if (!ReadTree(Items, tree)) return false;
  IPtr<IBitmap32> bitmap;
  const bool rendered = RenderThumbnailStrip(tree, Environment, SourceBitmap, Index, Padding, Width, Height,
                                             Product713, bitmap, Map, Failure);
  // The tree is no longer needed once the strip exists, so this reference goes before the encoder
  // asks for its own memory.
  tree = nullptr;
  if (!rendered) return false;
  try {
    // RenderThumbnailStrip handles its own exceptions, but EncodeBitmap does not, hence the try
    // block here. Both failure records carry true as their second value, since the picture had
    // been made by then.
    if (EncodeBitmap(bitmap, MimeType, Stream)) return true;
    if (Failure)
      *Failure = {Format(LoadResString("Das Bild (%d x %d) kann nicht als %s kodiert werden"), bitmap->GetWidth(),
                         bitmap->GetHeight(), MimeType),
                  true};
  } catch (const std::exception& e) {
    Stream = nullptr;
    if (Failure) *Failure = {e.what(), true};
  }
  return false;
}

}  // namespace

// ---- Callbacks ---------------------------------------------------------------------------------

void TCalcPreviewThumbnailApplyEffect::ApplyingEffect(const IPtr<IBitmapFX>& /*Effect*/,
                                                      TFXApplyEffectData& /*ApplyData*/) {}
void TCalcPreviewThumbnailApplyEffect::AppliedEffect(const IPtr<IBitmapFX>& /*Effect*/,
                                                     TFXApplyEffectData& /*ApplyData*/, bool& /*Cancel*/) {}
void TCalcPreviewThumbnailApplyEffect::ApplyError(const IPtr<IBitmapFX>& /*Effect*/,
                                                  TFXApplyEffectData& /*ApplyData*/,
                                                  const IPtr<IInterface>& /*ErrorData*/, bool& AllowContinue) {
  // A failing effect does not end this pass: the engine is told to go on with the rest.
  AllowContinue = true;
}

TCalcThumbnailApplyEffectEx::TCalcThumbnailApplyEffectEx(const IPtr<IInterface>& /*Tree*/, int32_t Index,
                                                         const TRect& Padding)
    : FPadding(Padding), FIndex(Index), FMap(TJsonObject::Create(stArray)) {}

bool TCalcThumbnailApplyEffectEx::Counts(const IPtr<IBitmapFX>& Effect) {
  // The engine passes disabled effects through and still reports them; they have no
  // picture of their own, so they are not numbered.
  return Effect && !IsDisabled(Effect);
}

// Called by the engine after an effect. Uncounted effects return before the counter moves, so an
// Index refers to counted effects. A negative FIndex places each counted effect and lets the pass
// run on; otherwise the one matching effect is placed and Cancel ends the pass, sparing the work
// of later effects.
void TCalcThumbnailApplyEffectEx::AppliedEffect(const IPtr<IBitmapFX>& Effect, TFXApplyEffectData& ApplyData,
                                                bool& Cancel) {
  if (!Counts(Effect)) return;
  ++FCurrentIndex;
  if (FIndex < 0 || FIndex == FCurrentIndex) {
    // Set before Place, which may raise for a layout beyond the size limit: the effect had
    // delivered its picture by then, and Placed() has to say so in the failure record.
    FPlaced = true;
    Place(ApplyData);
  }
  Cancel = FIndex >= 0 && FIndex == FCurrentIndex;
}

// Right and bottom lie one past the last pixel: a picture 100 wide at left 1 has right 101.
IPtr<IJsonObject> TCalcThumbnailApplyEffectEx::RectJSON(const TRect& R) {
  IPtr<IJsonObject> o = TJsonObject::Create(stObject);
  o->PutI("left", R.Left);
  o->PutI("top", R.Top);
  o->PutI("right", R.Right);
  o->PutI("bottom", R.Bottom);
  return o;
}

// ---- Fixed strip -------------------------------------------------------------------------------

TCalcThumbnailApplyEffectExFixed::TCalcThumbnailApplyEffectExFixed(const IPtr<IInterface>& Tree, int32_t Index,
                                                                   const TRect& Padding, int32_t ThumbWidth,
                                                                   int32_t ThumbHeight)
    : TCalcThumbnailApplyEffectEx(Tree, Index, Padding), FThumbWidth(ThumbWidth), FThumbHeight(ThumbHeight) {
  // A single requested effect needs one slot. For the whole strip the tree's items are counted,
  // disabled ones included, because the bitmap is allocated before the engine has run; only
  // implicit groups are left out.
  int64_t slots = 1;
  if (Index < 0) {
    slots = 0;
    IPtr<ITree> tree = Supports<ITree>(Tree);
    if (tree)
      for (IPtr<ITreeItem> item = TTreeImplement::First(tree); item;
           item = TTreeImplement::GetNextItem(tree, item, true))
        if (!IsImplicitGroup(IPtr<IInterface>(item))) ++slots;
  }
  // With three slots, thumbnails of 100 x 80 and a padding of 2 on all sides, a slot is 104 wide
  // and the strip 312 x 84. The sums are 64-bit so that SizedBitmap sees the true size.
  const int64_t slotWidth = int64_t(Padding.Left) + ThumbWidth + Padding.Right;
  const int64_t width = slots * slotWidth;
  const int64_t height = int64_t(Padding.Top) + ThumbHeight + Padding.Bottom;
  FDst = SizedBitmap(width, height);
  // Slots that get no picture (disabled effects, margins) stay opaque black.
  FDst->Clear(0xFF000000);
  const int64_t x = width - Padding.Left - Padding.Right - ThumbWidth;
  FThumbRect = TRect{int32_t(x), Padding.Top, int32_t(x + ThumbWidth), Padding.Top + ThumbHeight};
}

// Matches the constructor's slot count, which skips implicit groups too. Counting them here would
// move FThumbRect further left than there are slots.
bool TCalcThumbnailApplyEffectExFixed::Counts(const IPtr<IBitmapFX>& Effect) {
  return TCalcThumbnailApplyEffectEx::Counts(Effect) && !IsImplicitGroup(IPtr<IInterface>(Effect));
}

// Scales the effect's picture, as its matrix transforms it, into the current slot and then moves
// on to the slot on the left. The first effect placed takes the rightmost slot.
void TCalcThumbnailApplyEffectExFixed::Place(TFXApplyEffectData& ApplyData) {
  // Added before the picture is examined, so an effect without a picture still has its map entry
  // and the entries stay in step with the counted effects.
  FMap->AsArray()->Add(RectJSON(FThumbRect));
  const IPtr<IBitmap32> b = ApplyData.Bitmap;
  if (b && b->GetWidth() > 0 && b->GetHeight() > 0) {
    const TFloatRect r = FloatRect(0, 0, float(b->GetWidth()), float(b->GetHeight()));
    TRect t;
    GetTransformedPixelBounds(r, ApplyData.Matrix, t);
    if (t.Right > t.Left && t.Bottom > t.Top) {
      const TRect f = ScaleRectToFit(t, FThumbRect, true);
      TFloatMatrix m;
      CopyMatrix(m, ApplyData.Matrix);
      // The order matters: the transformed picture is first moved to the origin and centred on it,
      // then scaled, and positioned last. Scaling earlier would also scale the offsets that
      // follow.
      TranslateMatrix(m, float(-t.Left), float(-t.Top));
      TranslateMatrix(m, -float(t.Right - t.Left) / 2.0f, -float(t.Bottom - t.Top) / 2.0f);
      // One factor serves both axes and keeps the proportions: bounds 400 wide fitted to 100 give
      // 0.25, so a height of 300 becomes 75.
      const float s = float(f.Right - f.Left) / float(t.Right - t.Left);
      ScaleMatrix(m, s, s);
      // The pixel bounds are measured again after scaling, so the final shift brings the actual
      // top left pixel onto the fitted rectangle, whatever the rounding or rotation did.
      TRect t2;
      GetTransformedPixelBounds(r, m, t2);
      TranslateMatrix(m, float(f.Left - t2.Left), float(f.Top - t2.Top));
      // This is the pass's own bitmap, not a copy, so the draw mode is remembered here and put
      // back after drawing.
      const TDrawMode kept = b->GetDrawMode();
      b->SetDrawMode(dmBlend);
      b->SetCombineMode(cmMerge);
      DrawWithMatrix(b, FDst, m, false);
      b->SetDrawMode(kept);
    }
  }
  // One slot width to the left, also when nothing was drawn.
  const int32_t step = FPadding.Left + FThumbWidth + FPadding.Right;
  FThumbRect.Left -= step;
  FThumbRect.Right -= step;
}

bool TCalcThumbnailApplyEffectExFixed::GetResult(IPtr<IBitmap32>& Bitmap, IPtr<IJsonObject>& Map) {
  Bitmap = FDst;
  Map = FMap;
  return Bitmap && Map;
}

// ---- Natural size ------------------------------------------------------------------------------

void TCalcThumbnailApplyEffectExOriginal::Place(TFXApplyEffectData& ApplyData) {
  // An effect that leaves no picture has nothing to show.
  if (!ApplyData.Bitmap || ApplyData.Bitmap->Empty()) return;
  TRenderedEffect e;
  if (FIndex >= 0 && IsTranslationOnlyMatrix(ApplyData.Matrix) && ApplyData.Matrix[2][0] == 0 &&
      ApplyData.Matrix[2][1] == 0) {
    // The pass stops after this effect, so its picture stays as it is: the result takes it
    // straight, without a rendered copy of the whole picture beside it.
    e.Buffer = ApplyData.Bitmap;
    e.Shared = true;
    // The modes are noted as they are at this moment; GetResult sets them again before it draws
    // the picture.
    e.DrawMode = e.Buffer->GetDrawMode();
    e.CombineMode = e.Buffer->GetCombineMode();
  } else {
    // A copy is needed when the pass goes on, since later effects may change the bitmap, and when
    // the matrix does more than leave the picture in place.
    e.Buffer = NewBitmap32();
    TFloatMatrix m;
    CopyMatrix(m, ApplyData.Matrix);
    RenderTransformed(ApplyData.Bitmap, e.Buffer, m, 0, 0);
  }
  // The final size is unknown during the pass, so positions are negative, measured from the
  // result's bottom right corner. Starting from 0 with a padding of 1, a 100 x 50 picture gets
  // left -101 and top -51 and needs a map of 102 x 52. A second one 40 wide gets left -102 - 40 -
  // 1 = -143 and widens the map to 144.
  const int64_t w = e.Buffer->GetWidth(), h = e.Buffer->GetHeight();
  const int64_t left = int64_t(FThumbRect.Left) - w - FPadding.Right;
  const int64_t top = -int64_t(FPadding.Bottom) - h;
  const int64_t mapWidth = std::max<int64_t>(FMapWidth, -(left - FPadding.Left));
  const int64_t mapHeight = std::max<int64_t>(FMapHeight, -top + FPadding.Top);
  // Checked before the casts and before the layout fields change, so a picture that does not fit
  // is not recorded.
  if (!IEImageSizeAllowed(mapWidth, mapHeight, 32))
    throw EBitmapFXError(Format(LoadResString("Bildgröße %d x %d überschreitet die Grenze"), mapWidth, mapHeight));
  e.DestRect = TRect{int32_t(left), int32_t(top), int32_t(left + w), int32_t(top + h)};
  // Keeps the left edge of the occupied area, padding included, as the starting point for the next
  // picture.
  FThumbRect = e.DestRect;
  FThumbRect.Left -= FPadding.Left;
  FThumbRect.Right -= FPadding.Left;
  FMapWidth = mapWidth;
  FMapHeight = mapHeight;
  FRenderedEffects.push_back(std::move(e));
}

// Meant to be called once, after the pass: it shifts the stored rectangles in place and gives up
// the buffers. False when no effect left a picture.
bool TCalcThumbnailApplyEffectExOriginal::GetResult(IPtr<IBitmap32>& Bitmap, IPtr<IJsonObject>& Map) {
  Bitmap = nullptr;
  Map = FMap;
  if (FRenderedEffects.empty()) return false;
  // Turns the corner-relative positions into positions from the top left: left -101 in a map 102
  // wide becomes 1. This must wait until the last effect has settled the map size.
  for (TRenderedEffect& e : FRenderedEffects) {
    TRect& d = e.DestRect;
    d = TRect{int32_t(d.Left + FMapWidth), int32_t(d.Top + FMapHeight), int32_t(d.Right + FMapWidth),
              int32_t(d.Bottom + FMapHeight)};
  }
  // A single picture can become the result itself by gaining its margins, which avoids a second
  // full-size bitmap. If that is refused, the general layout below does the work.
  if (FRenderedEffects.size() == 1 && GrowIntoResult(FRenderedEffects.front(), Bitmap)) {
    FMap->AsArray()->Add(RectJSON(FRenderedEffects.front().DestRect));
    return true;
  }
  IPtr<IBitmap32> result = SizedBitmap(FMapWidth, FMapHeight);
  result->Clear(0);
  // From the last effect placed to the first, so the map's entries run from left to right.
  for (auto e = FRenderedEffects.rbegin(); e != FRenderedEffects.rend(); ++e) {
    const TRect& d = e->DestRect;
    if (e->Shared) {
      // What rendering it onto a cleared bitmap would have drawn: the result is cleared there.
      e->Buffer->SetDrawMode(e->DrawMode);
      e->Buffer->SetCombineMode(e->CombineMode);
      TFloatMatrix m;
      CopyMatrix(m, IdentityMatrix);
      TranslateMatrix(m, float(d.Left), float(d.Top));
      DrawWithMatrix(e->Buffer, result, m, false);
    } else {
      e->Buffer->SetDrawMode(dmOpaque);
      e->Buffer->DrawTo(result, d.Left, d.Top);
    }
    // Each picture goes as soon as it is laid out.
    e->Buffer = nullptr;
    FMap->AsArray()->Add(RectJSON(d));
  }
  Bitmap = result;
  return true;
}

// Tries to turn the effect's picture into the result by adding the padding around it. On false the
// buffer stays with Effect for the normal layout.
bool TCalcThumbnailApplyEffectExOriginal::GrowIntoResult(TRenderedEffect& Effect, IPtr<IBitmap32>& Result) const {
  TBitmap32Imp* b = TBitmap32Imp::ObjectOf(Effect.Buffer);
  // A picture someone else holds too (the caller's source, a cache) must not change.
  if (!b || !b->InterfaceMode() || b->RefCount() != 1 || b->MasterAlpha() != 255) return false;
  // A rendered copy is drawn opaque; the effect's own picture in its draw mode, which only
  // copies when it is opaque (a blended one would be merged onto the cleared result).
  if (Effect.Shared && Effect.DrawMode != dmOpaque) return false;
  const TRect& d = Effect.DestRect;
  // The four margins are what the map leaves around the picture: 1,1,101,51 in a map of 102 x 52
  // gives 1 on each side. The added area is filled with 0, as the laid-out result is cleared to 0.
  if (!b->GrowInPlace(d.Left, d.Top, int32_t(FMapWidth - d.Right), int32_t(FMapHeight - d.Bottom), 0)) return false;
  // The modes of a new bitmap, as the laid-out result has them.
  b->SetDrawMode(dmOpaque);
  b->SetCombineMode(cmBlend);
  Result = std::move(Effect.Buffer);
  return true;
}

// ---- Routines ----------------------------------------------------------------------------------

bool EncodeBitmap(const IPtr<IBitmap32>& Bitmap, const std::string& MimeType, IPtr<IMemoryStream>& Stream) {
  // Stream is assigned at the very end, so it is nil after a false return. The MIME type must
  // match one of the three names exactly; another spelling or letter case is refused.
  Stream = nullptr;
  if (!Bitmap) return false;
  std::string format;
  if (MimeType == "image/jpeg")
    format = "jpg";
  else if (MimeType == "image/png")
    format = "png";
  else if (MimeType == "image/bmp")
    format = "bmp";
  else
    return false;
  IPtr<IMemoryStream> stream;
  GetInterfaceFactory()->CreateInterface(stream, HInstance);
  if (!stream) return false;
  TImageSaver saver;
  saver.SetFormat(format).SetStream(IPtr<IStream>(stream));
  // A failed save leaves a stream that holds no picture: nothing is sent then.
  if (!saver.SaveBitmap32(Bitmap) || stream->GetSize() <= 0) return false;
  // Saving leaves the position behind the written data; readers are to start at the first byte.
  stream->SetPosition(0);
  Stream = stream;
  return true;
}

bool RenderThumbnailStrip(const IPtr<IBitmapFXTree>& Tree, const IPtr<IVFSFileEnvironment>& Environment,
                          const IPtr<IBitmap32>& SourceBitmap, int32_t Index, const TRect& Padding, int32_t ThumbWidth,
                          int32_t ThumbHeight, bool Product713, IPtr<IBitmap32>& Bitmap, IPtr<IJsonObject>& Map,
                          TRenderFailure* Failure) {
  Bitmap = nullptr;
  Map = nullptr;
  if (Failure) *Failure = TRenderFailure();
  // Zero padding is allowed, negative padding is not: it would make slots overlap or push pictures
  // outside the layout.
  if (!Tree || !NonNegative(Padding)) return false;
  // The callback outlives the pass: a failure asks it whether the picture had been made.
  TCalcThumbnailApplyEffectEx* counter = nullptr;
  IPtr<ICalcThumbnailCb> callback;
  try {
    const IPtr<IInterface> tree(Tree);
    // One negative dimension is enough to select the natural-size layout; zero still goes to the
    // fixed strip.
    if (ThumbWidth < 0 || ThumbHeight < 0) {
      auto* original = New<TCalcThumbnailApplyEffectExOriginal>(tree, Index, Padding);
      counter = original;
      callback = IPtr<ICalcThumbnailCb>(original);
    } else {
      // The constructor allocates the strip and raises when it is too large. counter is still null
      // then, so the failure record says that no picture had been made.
      auto* fixed = New<TCalcThumbnailApplyEffectExFixed>(tree, Index, Padding, ThumbWidth, ThumbHeight);
      counter = fixed;
      callback = IPtr<ICalcThumbnailCb>(fixed);
    }
    TFXApplyEffectData data;
    InitApplyEffectData(data);
    data.Bitmap = SourceBitmap;
    TFXApplyEffectRuntimeData run;
    InitApplyEffectRuntimeData(tree, run);
    run.Flags = FXFlag(afPassthroughIfDisabled);
    float dpi = 96.0f;
    // Binding has to come before the pass and before data.DPI is set, because it may replace the
    // 96 dpi given here as the starting value.
    if (BindSourceAndSinks(tree, std::string(), true, dpi, Product713)) run.Flags |= FXFlag(afExplicitResolution);
    data.DPI = dpi;
    run.AppliedEffectCb = IPtr<IApplyEffectCb>(callback);
    run.Environment = Environment;
    run.Quality = fxqNonRealtime;
    ApplyBitmapFXTree(tree, data, run);
    // The pass's last picture is not part of the result: it goes before the result is made.
    data.Bitmap = nullptr;
    // Stays inside the try block because composing the result can raise as well, for instance when
    // its bitmap cannot be allocated.
    return callback->GetResult(Bitmap, Map);
  } catch (const std::exception& e) {
    // An effect that raises, or a layout beyond the per-image limit, leaves no picture.
    Bitmap = nullptr;
    Map = nullptr;
    if (Failure) *Failure = {e.what(), counter && counter->Placed()};
    return false;
  } catch (...) {
    Bitmap = nullptr;
    Map = nullptr;
    if (Failure) *Failure = {LoadResString("Die Effekte sind fehlgeschlagen"), counter && counter->Placed()};
    return false;
  }
}

// Fixed-size strip: both dimensions must be positive, so the natural-size layout cannot be reached
// from here. A negative Index gives the whole strip.
bool RenderRecipeThumbnail(const IPtr<IJsonObject>& Items, const IPtr<IVFSFileEnvironment>& Environment,
                           const IPtr<IBitmap32>& SourceBitmap, int32_t Width, int32_t Height, const TRect& Padding,
                           const std::string& MimeType, int32_t Index, bool Product713, IPtr<IMemoryStream>& Stream,
                           IPtr<IJsonObject>& Map) {
  Stream = nullptr;
  Map = nullptr;
  if (Width <= 0 || Height <= 0) return false;
  return StripAndEncode(Items, Environment, SourceBitmap, Index, Padding, Width, Height, Product713, MimeType, Stream,
                        Map, nullptr);
}

// One effect's picture with a padding of 1 on each side. Index must name an effect, while a
// negative Width or Height asks for the natural size: a 100 x 50 picture then comes back as 102 x
// 52.
bool RenderRecipeDetail(const IPtr<IJsonObject>& Items, const IPtr<IVFSFileEnvironment>& Environment,
                        const IPtr<IBitmap32>& SourceBitmap, int64_t ProductID, const std::string& MimeType,
                        int32_t Index, int32_t Width, int32_t Height, IPtr<IMemoryStream>& Stream,
                        IPtr<IJsonObject>& Map, TRenderFailure* Failure) {
  Stream = nullptr;
  Map = nullptr;
  if (Failure) *Failure = TRenderFailure();
  if (Index < 0) return false;
  return StripAndEncode(Items, Environment, SourceBitmap, Index, TRect{1, 1, 1, 1}, Width, Height, ProductID == 713,
                        MimeType, Stream, Map, Failure);
}

// Returns true with the name of the first source, in tree order, that cannot be opened or decoded.
// False also covers a tree that could not be read, so it does not prove that the sources are fine.
// Disabled effects are checked like the others.
bool FindUnreadableSource(const IPtr<IJsonObject>& Items, const IPtr<IVFSFileEnvironment>& Environment,
                          std::string& Name) {
  Name.clear();
  IPtr<IBitmapFXTree> tree;
  if (!ReadTree(Items, tree)) return false;
  const IPtr<IInterface> node(tree);
  float dpi = 96.0f;
  // The same binding as the pass: the product's source without a name reads the default.
  BindSourceAndSinks(node, std::string(), true, dpi, false);
  IPtr<ITree> items = Supports<ITree>(node);
  if (!items) return false;
  for (IPtr<ITreeItem> item = TTreeImplement::First(items); item;
       item = TTreeImplement::GetNextItem(items, item, true)) {
    IPtr<IFXFileSourceProperty> source = Supports<IFXFileSourceProperty>(GetEffectProperty(IPtr<IInterface>(item)));
    if (!source) continue;
    const std::string name = source->GetFileName();
    bool readable = false;
    try {
      IPtr<IVFSFile> file;
      if (TVFSTools::GetFile(name, Environment, TVFSTools::TGetFileOptions{TVFSTools::gfoCheckExistence}, file) &&
          file) {
        TImageLoader loader;
        loader.SetVFSFile(file);
        IPtr<IBitmap32> bitmap = NewBitmap32();
        // The image is decoded in full, since a file that exists may still hold no usable picture.
        readable = bitmap && loader.LoadAsBitmap32(bitmap);
      }
    } catch (...) {
      // An exception counts as unreadable, so the source is reported by name instead of ending the
      // search.
      readable = false;
    }
    if (!readable) {
      Name = name;
      return true;
    }
  }
  return false;
}

// Renders the whole tree and encodes its final picture, without strip, padding or map. No source
// bitmap is handed in, so the picture has to come from the tree's own sources.
bool RenderRecipeImage(const IPtr<IJsonObject>& Items, const IPtr<IVFSFileEnvironment>& Environment, int32_t Width,
                       int32_t Height, const TRect& /*Padding*/, const std::string& MimeType, bool Product713,
                       IPtr<IMemoryStream>& Stream) {
  Stream = nullptr;
  if (Width <= 0 || Height <= 0) return false;
  IPtr<IBitmapFXTree> tree;
  if (!ReadTree(Items, tree)) return false;
  try {
    const IPtr<IInterface> node(tree);
    TFXApplyEffectData data;
    InitApplyEffectData(data);
    TFXApplyEffectRuntimeData run;
    InitApplyEffectRuntimeData(node, run);
    // The final bitmap is encoded without looking at data.Matrix, so the engine is asked to apply
    // the transformation itself.
    run.Flags = FXFlag(afPassthroughIfDisabled) | FXFlag(afApplyTransformation);
    run.AppliedEffectCb = IPtr<IApplyEffectCb>(New<TCalcRecipeThumbnailApplyEffect>());
    run.Environment = Environment;
    float dpi = 96.0f;
    if (BindSourceAndSinks(node, std::string(), true, dpi, Product713)) run.Flags |= FXFlag(afExplicitResolution);
    data.DPI = dpi;
    ApplyBitmapFXTree(node, data, run);
    // A pass can end without a picture; there is nothing to encode then.
    if (!data.Bitmap || data.Bitmap->Empty()) return false;
    return EncodeBitmap(data.Bitmap, MimeType, Stream);
  } catch (...) {
    Stream = nullptr;
    return false;
  }
}
