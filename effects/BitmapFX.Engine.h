// The effect engine: applies a recipe tree to one image. It walks the tree in order, hands
// every active node the current apply data, recurses into the three container kinds
// (group, collage, random choice), composites collage branches with one of seven blend
// operations and reports to a caller-supplied callback that can cancel the walk.
//
// It also owns the routines that turn the pending placement matrix into pixels
// (BakeMatrix, RenderTransformed, DrawWithMatrix), the per-pixel blend operations of the
// collage, and the file environment in which a recipe's file references are resolved.
//
//   TFXApplyEffectData data;
//   InitApplyEffectData(data);
//   data.Bitmap = photo;
//   TFXApplyEffectRuntimeData run;
//   InitApplyEffectRuntimeData(tree, run);
//   run.Flags = FXFlag(afApplyTransformation);
//   ApplyBitmapFXTree(tree, data, run);          // data.Bitmap: the result
//
// The engine catches nothing: an exception of an effect, a callback or a bitmap operation
// leaves the walk and reaches the caller. It takes no locks; one tree must not be applied by
// two threads at once, because a walk writes quality, DPI and seeds into the nodes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "effects/BitmapFXInt.h"
#include "framework/OwnerInt.h"

// Raised before a bitmap is sized from bounds that are not finite, or larger than the
// process-wide limit for one image.
PWK_DECLARE_EXCEPTION(EBitmapFXError, Exception);

// ---- Records -------------------------------------------------------------------------------

// Bitmap and metadata nil, identity matrix, 96 dpi.
void InitApplyEffectData(TFXApplyEffectData& Data);
// No callback and environment, fxqNonRealtime, no flags, the tree's owner as owner.
void InitApplyEffectRuntimeData(const IPtr<IInterface>& Tree, TFXApplyEffectRuntimeData& RuntimeData);

// ---- Owners ----------------------------------------------------------------------------------

// Nil when Item is nil or has no owner.
void GetItemOwner(const IPtr<IInterface>& Item, IPtr<IInterface>& Owner);
// False when Item cannot take an owner.
bool SetItemOwner(const IPtr<IInterface>& Item, const IPtr<IInterface>& Owner);
// The first owner up the chain from Item's owner that supports IID; nil when the chain ends
// or an owner on it cannot name its own owner.
bool FindOwner(const IPtr<IHasOwner>& Item, const TGUID& IID, IPtr<IInterface>& Found);

// ---- Tree application ------------------------------------------------------------------------

// Tree must offer ITree: a nil Tree does nothing, another object raises EIntfCastError.
void ApplyBitmapFXTree(const IPtr<IInterface>& Tree, TFXApplyEffectData& Data,
                       const TFXApplyEffectRuntimeData& RuntimeData);
// The same walk on a bare bitmap and matrix: no metadata, no callback, no passthrough, no
// cancel; effects get the first-form call with the owner of the tree's owner.
void ApplyBitmapFXTreeToBitmap(const IPtr<IInterface>& Tree, IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix,
                               const IPtr<IVFSFileEnvironment>& Environment, TFXQuality Quality, float DPI,
                               bool ApplyTransformation);

// ---- Matrices into pixels --------------------------------------------------------------------

// Renders a pending matrix into the pixels. A translation-only matrix leaves the pixels (only
// a master alpha other than 255 is folded in) and stays in Matrix; any other is rendered into
// a new bitmap (Width and Height 0: the transformed bounds), after which Matrix is the pure
// translation to its top-left corner. A nil bitmap stays nil.
void BakeMatrix(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix, int32_t Width, int32_t Height);
// Target sized to the transformed bounds of Source (or Width x Height when not 0), cleared,
// Source drawn through Matrix; Matrix is left as the translation to the bounds' corner.
void RenderTransformed(const IPtr<IBitmap32>& Source, const IPtr<IBitmap32>& Target, TFloatMatrix& Matrix,
                       int32_t Width, int32_t Height);
// Draws Source onto Target through Matrix (a stretched draw for scale-and-whole-number
// translation, the transformer otherwise) in Source's merge mode; Matrix becomes the identity.
void DrawWithMatrix(const IPtr<IBitmap32>& Source, const IPtr<IBitmap32>& Target, TFloatMatrix& Matrix,
                    bool SuperSampling);
// The same without setting Source's combine mode.
void DrawWithMatrixKeepCombine(const IPtr<IBitmap32>& Source, const IPtr<IBitmap32>& Target, TFloatMatrix& Matrix,
                               bool SuperSampling);
// The linear part is the identity (compared exactly); the translation is not examined.
bool IsTranslationOnlyMatrix(const TFloatMatrix& M);

// ---- Other -----------------------------------------------------------------------------------------

// Width and height rewritten in every metadata container that already holds them.
void UpdateImageSizeMetaData(TFXApplyEffectData& Data);
// A new environment with the given locations, then the mask folders of the shipped, the
// user's and the shared presets.
void CreateEffectEnvironment(const std::vector<std::string>& URIs, IPtr<IVFSFileEnvironment>& Environment);

// The pixel functions of the blend operations add, subtract, minimum and maximum (F the
// foreground, B the background updated in place, M the drawn bitmap's master alpha).
class TSimpleBlendOps {
 public:
  // Premultiplied sum, the master alpha weighing the background; each channel at most 255.
  static void FxColorAdd(TColor32 F, TColor32& B, TColor32 M);
  // The background minus the foreground (straight colours, at least 0), laid over the
  // background by the foreground's alpha weighed by the master alpha; B's alpha stays.
  static void FxColorSubtract(TColor32 F, TColor32& B, TColor32 M);
  static void FxColorMinimum(TColor32 F, TColor32& B, TColor32 M);
  static void FxColorMaximum(TColor32 F, TColor32& B, TColor32 M);
};

// The pixel function of fboAdd, fboSubtract, fboMinimum, fboMaximum; empty for the others.
TPixelCombineEvent GetBlendOpPixelCombine(TFXBlendOp Op);

// One collage branch waiting to be composited. A large bitmap waits dormant.
class TBitmapItem {
 public:
  static constexpr int64_t DormantBytes = 10485760;
  TBitmapItem(IPtr<IBitmap32> ABitmap, const TFloatMatrix& AMatrix, TFXBlendOp ABlendOp);
  TFloatMatrix MatrixItem;
  IPtr<IBitmap32> BitmapItem;
  TFXBlendOp BlendOp;
};

// The composition of a collage: Data.Bitmap becomes the union of the items' bounds (each
// placed by its own matrix), cleared; the items are drawn in order (the first merged, every
// later one by its blend operation) and each released once drawn; Data.Matrix moves by the
// union's corner. Raises EBitmapFXError for bounds that are not finite or a canvas beyond
// the per-image limit, before the canvas is sized.
void ComposeBitmapItems(std::vector<std::unique_ptr<TBitmapItem>>& Items, TFXApplyEffectData& Data);
