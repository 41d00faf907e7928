// The pictures of recipes the host shows: a strip with one box per effect ("fxthumbnail"),
// one effect at its own size ("detail") and a whole recipe ("dbthumb"). Each routine turns
// the recipe's effect nodes into a tree, prepares it as a preview (the recipe's own source
// file or the default picture of "DataDir"; no sink writes), renders it once with a callback
// that catches the picture after each effect, lays the caught pictures out and encodes the
// result.
//
// Strip (fixed boxes): one slot per effect node that is not an implicit group, each slot
// Padding.Left + ThumbWidth + Padding.Right wide and Padding.Top + ThumbHeight +
// Padding.Bottom high, on opaque black; the box of a slot starts at its left edge plus
// nothing (both paddings lie right of the picture) at y Padding.Top. The pictures fill the
// slots from right to left in rendering order (the loaded photo right-most), each fitted
// into its box with its aspect ratio kept and centred. A disabled effect keeps its slot but
// leaves it black.
//
// Natural size (ThumbWidth or ThumbHeight negative): the pictures at their own sizes, from
// right to left, bottom-aligned above Padding.Bottom, Padding.Right right and Padding.Left
// left of each, Padding.Top above the tallest, on transparency. Here implicit groups count
// like any effect.
//
// Map: one {"left","top","right","bottom"} per picture placed (the strip in rendering
// order, the natural layout left to right).
//
// Every size is summed in 64 bits; a result beyond the per-image limit, a negative margin,
// a size that does not fit 32 bits, an effect that raises or a picture that cannot be
// encoded makes the routine return false (the handlers then send nothing, "detail" an error
// reply saying why, "dbthumb" error 108). An effect that leaves no picture gets no picture
// in the result.
#pragma once

#include <string>

#include "effects/BitmapFXInt.h"
#include "framework/StreamInt.h"
#include "json/jsonobject.h"
#include "raster/Bitmap32Int.h"
#include "vfs/VFSInt.h"

// Reaches the caught pictures once a pass has ended.
struct ICalcThumbnailCb : virtual IApplyEffectCb {
  PWK_INTERFACE(IApplyEffectCb, "{7D3C5E0A-9B41-4F2E-8C6A-1E5B2D7F9A30}");
  // The laid-out picture and its map; false when there is nothing to show.
  virtual bool GetResult(IPtr<IBitmap32>& Bitmap, IPtr<IJsonObject>& Map) = 0;
};

// A preview pass's callback: lets every effect run and changes nothing.
class TCalcPreviewThumbnailApplyEffect : public TInterfacedObject, public virtual IApplyEffectCb {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, IApplyEffectCb)
  void ApplyingEffect(const IPtr<IBitmapFX>& Effect, TFXApplyEffectData& ApplyData) override;
  void AppliedEffect(const IPtr<IBitmapFX>& Effect, TFXApplyEffectData& ApplyData, bool& Cancel) override;
  // A failing effect does not stop the pass.
  void ApplyError(const IPtr<IBitmapFX>& Effect, TFXApplyEffectData& ApplyData, const IPtr<IInterface>& ErrorData,
                  bool& AllowContinue) override;
};

// The whole-recipe render's callback.
class TCalcRecipeThumbnailApplyEffect : public TCalcPreviewThumbnailApplyEffect {};

// Counts the effects the engine reports and records where each one's picture goes. Index
// -1 places every effect; Index >= 0 only the effect of that number, and the pass is
// cancelled right after it (it stops at the engine's next check).
class TCalcThumbnailApplyEffectEx : public TCalcPreviewThumbnailApplyEffect, public virtual ICalcThumbnailCb {
 public:
  PWK_QUERY_INTERFACES(TCalcPreviewThumbnailApplyEffect, ICalcThumbnailCb)
  TCalcThumbnailApplyEffectEx(const IPtr<IInterface>& Tree, int32_t Index, const TRect& Padding);
  void AppliedEffect(const IPtr<IBitmapFX>& Effect, TFXApplyEffectData& ApplyData, bool& Cancel) override;
  // Whether the picture of an effect to be shown has been made (and handed to Place).
  bool Placed() const { return FPlaced; }

 protected:
  // Whether the layout counts Effect at all.
  virtual bool Counts(const IPtr<IBitmapFX>& Effect);
  // Places the picture of a counted effect that is to be shown.
  virtual void Place(TFXApplyEffectData& ApplyData) = 0;
  static IPtr<IJsonObject> RectJSON(const TRect& R);

  TRect FPadding;
  int32_t FIndex;
  TRect FThumbRect{0, 0, 0, 0};
  int32_t FCurrentIndex = -1;
  IPtr<IJsonObject> FMap;
  bool FPlaced = false;
};

class TCalcThumbnailApplyEffectExFixed : public TCalcThumbnailApplyEffectEx {
 public:
  // Raises EBitmapFXError when the strip would exceed the per-image limit.
  TCalcThumbnailApplyEffectExFixed(const IPtr<IInterface>& Tree, int32_t Index, const TRect& Padding,
                                   int32_t ThumbWidth, int32_t ThumbHeight);
  bool GetResult(IPtr<IBitmap32>& Bitmap, IPtr<IJsonObject>& Map) override;

 protected:
  bool Counts(const IPtr<IBitmapFX>& Effect) override;
  void Place(TFXApplyEffectData& ApplyData) override;

 private:
  int32_t FThumbWidth, FThumbHeight;
  IPtr<IBitmap32> FDst;
};

class TCalcThumbnailApplyEffectExOriginal : public TCalcThumbnailApplyEffectEx {
 public:
  using TCalcThumbnailApplyEffectEx::TCalcThumbnailApplyEffectEx;
  bool GetResult(IPtr<IBitmap32>& Bitmap, IPtr<IJsonObject>& Map) override;

 protected:
  void Place(TFXApplyEffectData& ApplyData) override;

 private:
  struct TRenderedEffect {
    IPtr<IBitmap32> Buffer;
    TRect DestRect;
    // Buffer is the effect's own picture, not a rendered copy: it is drawn in its own
    // modes (kept here) when the result is laid out, as rendering it would have drawn it.
    bool Shared = false;
    TDrawMode DrawMode = dmOpaque;
    TCombineMode CombineMode = cmBlend;
  };
  // The one picture of the result, grown by its margins in its own store, where drawing it
  // onto the cleared result would only have copied it; false leaves it as it was.
  bool GrowIntoResult(TRenderedEffect& Effect, IPtr<IBitmap32>& Result) const;

  std::vector<TRenderedEffect> FRenderedEffects;
  int64_t FMapWidth = 0, FMapHeight = 0;
};

// Stream := the bitmap encoded as MimeType ("image/jpeg", "image/png", "image/bmp", compared
// exactly) by the saver at its default options; nil for a nil bitmap, another type or a
// save that fails. True when Stream is set.
bool EncodeBitmap(const IPtr<IBitmap32>& Bitmap, const std::string& MimeType, IPtr<IMemoryStream>& Stream);

// Why a pass gave no picture: the text of what raised (an effect, the photo's loading, a
// layout beyond the per-image limit, the encoding; empty when nothing raised), and whether
// the picture of an effect to be shown had been made (so its photo read) before it failed.
struct TRenderFailure {
  std::string Why;
  bool PictureMade = false;
};

// One pass with the strip callback (ThumbWidth or ThumbHeight negative: the natural
// layout); SourceBitmap, when set, is the picture the pass starts from. Failure, when
// given, says why there is no picture.
bool RenderThumbnailStrip(const IPtr<IBitmapFXTree>& Tree, const IPtr<IVFSFileEnvironment>& Environment,
                          const IPtr<IBitmap32>& SourceBitmap, int32_t Index, const TRect& Padding, int32_t ThumbWidth,
                          int32_t ThumbHeight, bool Product713, IPtr<IBitmap32>& Bitmap, IPtr<IJsonObject>& Map,
                          TRenderFailure* Failure = nullptr);
// "fxthumbnail": the strip at Width x Height per box (both positive).
bool RenderRecipeThumbnail(const IPtr<IJsonObject>& Items, const IPtr<IVFSFileEnvironment>& Environment,
                           const IPtr<IBitmap32>& SourceBitmap, int32_t Width, int32_t Height, const TRect& Padding,
                           const std::string& MimeType, int32_t Index, bool Product713, IPtr<IMemoryStream>& Stream,
                           IPtr<IJsonObject>& Map);
// "detail": the effect of number Index (at least 0) at its own size (Width and Height -1)
// with a 1-pixel transparent margin; the pass stops after it. Failure as for
// RenderThumbnailStrip, an encoding that failed included.
bool RenderRecipeDetail(const IPtr<IJsonObject>& Items, const IPtr<IVFSFileEnvironment>& Environment,
                        const IPtr<IBitmap32>& SourceBitmap, int64_t ProductID, const std::string& MimeType,
                        int32_t Index, int32_t Width, int32_t Height, IPtr<IMemoryStream>& Stream,
                        IPtr<IJsonObject>& Map, TRenderFailure* Failure = nullptr);
// Why a pass of the recipe's effect nodes cannot start: Name := the file name (as the node
// gives it) of the first file-source node whose photo is not found through Environment or
// does not load as a picture; the product's source without a file name stands for the
// default picture. False when every source's photo reads, or Items is no tree. Meant for a
// pass that has failed: it loads each photo once more.
bool FindUnreadableSource(const IPtr<IJsonObject>& Items, const IPtr<IVFSFileEnvironment>& Environment,
                          std::string& Name);
// "dbthumb": the whole recipe's picture at the size the recipe gives it (Width and Height
// only need to be positive; Padding is not used). True only with a stream.
bool RenderRecipeImage(const IPtr<IJsonObject>& Items, const IPtr<IVFSFileEnvironment>& Environment, int32_t Width,
                       int32_t Height, const TRect& Padding, const std::string& MimeType, bool Product713,
                       IPtr<IMemoryStream>& Stream);
