// Overlay ("Collage"): pictures laid over the current one. Each overlay item names one or
// more picture files (one is chosen at random with the node's seed), a transformation
// (size, skew, alignment, offset, rotation) and a blend operation. The canvas grows until the
// picture and every placed overlay fit; the pending matrix moves so the picture keeps its
// place. Files are found through the recipe's environment with the "Images" and "Masks"
// folders of the presets added; a file that does not load is drawn as a crossed placeholder.
#pragma once

#include <vector>

#include "effects/BitmapFX.Imp.h"
#include "effects/BitmapFX.JSONSerializer.Imp.h"
#include "effects/BitmapFX.TransformationData.h"
#include "framework/DNFStreamInt.h"

struct IOverlayItem : virtual IInterface {
  PWK_INTERFACE(IInterface, "{6C070318-3CC6-464E-88D5-CB6F609FC9F1}");
  // The list itself: callers edit it in place.
  virtual IPtr<IStringList> GetFiles() = 0;
  virtual TPicAlignment GetAlignment() = 0;
  virtual TUnitValue GetRandomRotAngle() = 0;
  virtual TUnitValue GetRotAngle() = 0;
  virtual TUnitValue GetRotCenterX() = 0;
  virtual TUnitValue GetRotCenterY() = 0;
  virtual bool GetScaleFromBounds() = 0;
  virtual bool GetScaleRelative() = 0;
  virtual TScaleMode GetScaleMode() = 0;
  virtual TUnitValue GetScaleX() = 0;
  virtual TUnitValue GetScaleY() = 0;
  virtual TUnitValue GetSkewX() = 0;
  virtual TUnitValue GetSkewY() = 0;
  virtual TTransformationData GetTransformation() = 0;
  virtual TUnitValue GetTransX() = 0;
  virtual TUnitValue GetTransY() = 0;
  virtual TFXBlendOp GetBlendOp() = 0;
  virtual void SetAlignment(TPicAlignment Value) = 0;
  virtual void SetRandomRotAngle(const TUnitValue& Value) = 0;
  virtual void SetRotAngle(const TUnitValue& Value) = 0;
  virtual void SetRotCenterX(const TUnitValue& Value) = 0;
  virtual void SetRotCenterY(const TUnitValue& Value) = 0;
  virtual void SetScaleFromBounds(bool Value) = 0;
  virtual void SetScaleMode(TScaleMode Value) = 0;
  virtual void SetScaleRelative(bool Value) = 0;
  virtual void SetScaleX(const TUnitValue& Value) = 0;
  virtual void SetScaleY(const TUnitValue& Value) = 0;
  virtual void SetSkewX(const TUnitValue& Value) = 0;
  virtual void SetSkewY(const TUnitValue& Value) = 0;
  virtual void SetTransformation(const TTransformationData& Value) = 0;
  virtual void SetTransX(const TUnitValue& Value) = 0;
  virtual void SetTransY(const TUnitValue& Value) = 0;
  virtual void SetBlendOp(TFXBlendOp Value) = 0;
  // A new item with the same file names and the defaults for everything else.
  virtual IPtr<IOverlayItem> Copy() = 0;
};

struct IOverlayEnumerator : virtual IInterface {
  PWK_INTERFACE(IInterface, "{24640279-E88D-4CD3-9AD7-3A8DF963B206}");
  virtual bool MoveNext() = 0;
  virtual IPtr<IOverlayItem> GetCurrent() = 0;
};

struct IOverlayCollection : virtual IInterface {
  PWK_INTERFACE(IInterface, "{965586D1-4CF6-45FE-84C2-50BC209B67B5}");
  virtual int32_t GetCount() = 0;
  virtual IPtr<IOverlayEnumerator> GetEnumerator() = 0;
  // An index outside the list raises EListError.
  virtual IPtr<IOverlayItem> GetItem(int32_t Index) = 0;
  virtual void SetItem(int32_t Index, const IPtr<IOverlayItem>& Item) = 0;
  // The new item's index.
  virtual int32_t Add(const IPtr<IOverlayItem>& Item) = 0;
  // Appends a new default item.
  virtual int32_t Add() = 0;
  virtual void Delete(int32_t Index) = 0;
  virtual void Remove(const IPtr<IOverlayItem>& AnItem) = 0;
  virtual void Clear() = 0;
};

struct IFXOverlayProperty : virtual IInterface {
  PWK_INTERFACE(IInterface, "{633DC8B3-4210-40FB-9412-75D5A244E3FA}");
  virtual IPtr<IOverlayCollection> GetOverlays() = 0;
  virtual bool GetAutoAdjustOrientation() = 0;
  virtual void SetAutoAdjustOrientation(bool Value) = 0;
};

struct IFXOverlay : virtual IBitmapFX {
  PWK_INTERFACE(IBitmapFX, "{B04FBD8B-CB84-4743-AD70-8C77F41FEE15}");
};

// One overlay: file names, alignment, transformation, scale reference and blend operation.
// Stream form: a version-2 sub-chunk with the transformation record, ScaleFromBounds, the
// names as one text (a line each) and the alignment byte; the blend operation is not stored.
// Version 1 carries no ScaleFromBounds (the item keeps True); version 0 holds the legacy
// transformation layout, which carries it.
class TOverlayItem : public TInterfacedObject, public IOverlayItem, public IDNFStreamable {
 public:
  TOverlayItem();
  PWK_QUERY_INTERFACES(TInterfacedObject, IOverlayItem, IDNFStreamable)

  IPtr<IStringList> GetFiles() override { return FFiles; }
  TPicAlignment GetAlignment() override { return FAlignment; }
  TUnitValue GetRandomRotAngle() override { return FTransformation.RandomRotAngle; }
  TUnitValue GetRotAngle() override { return FTransformation.RotAngle; }
  TUnitValue GetRotCenterX() override { return FTransformation.RotCenterX; }
  TUnitValue GetRotCenterY() override { return FTransformation.RotCenterY; }
  bool GetScaleFromBounds() override { return FScaleFromBounds; }
  bool GetScaleRelative() override { return (FTransformation.ScaleOptions & ScaleOpt(soRelative)) != 0; }
  TScaleMode GetScaleMode() override { return FTransformation.ScaleMode; }
  TUnitValue GetScaleX() override { return FTransformation.ScaleX; }
  TUnitValue GetScaleY() override { return FTransformation.ScaleY; }
  TUnitValue GetSkewX() override { return FTransformation.SkewX; }
  TUnitValue GetSkewY() override { return FTransformation.SkewY; }
  TTransformationData GetTransformation() override { return FTransformation; }
  TUnitValue GetTransX() override { return FTransformation.TransX; }
  TUnitValue GetTransY() override { return FTransformation.TransY; }
  TFXBlendOp GetBlendOp() override { return FBlendOp; }
  void SetAlignment(TPicAlignment Value) override { FAlignment = Value; }
  void SetRandomRotAngle(const TUnitValue& Value) override { FTransformation.RandomRotAngle = Value; }
  void SetRotAngle(const TUnitValue& Value) override { FTransformation.RotAngle = Value; }
  void SetRotCenterX(const TUnitValue& Value) override { FTransformation.RotCenterX = Value; }
  void SetRotCenterY(const TUnitValue& Value) override { FTransformation.RotCenterY = Value; }
  void SetScaleFromBounds(bool Value) override { FScaleFromBounds = Value; }
  void SetScaleMode(TScaleMode Value) override { FTransformation.ScaleMode = Value; }
  void SetScaleRelative(bool Value) override;
  void SetScaleX(const TUnitValue& Value) override { FTransformation.ScaleX = Value; }
  void SetScaleY(const TUnitValue& Value) override { FTransformation.ScaleY = Value; }
  void SetSkewX(const TUnitValue& Value) override { FTransformation.SkewX = Value; }
  void SetSkewY(const TUnitValue& Value) override { FTransformation.SkewY = Value; }
  void SetTransformation(const TTransformationData& Value) override { FTransformation = Value; }
  void SetTransX(const TUnitValue& Value) override { FTransformation.TransX = Value; }
  void SetTransY(const TUnitValue& Value) override { FTransformation.TransY = Value; }
  void SetBlendOp(TFXBlendOp Value) override { FBlendOp = Value; }
  IPtr<IOverlayItem> Copy() override;

  // False on an error; the sub-chunk is closed (saving) or skipped (loading) all the same.
  bool SaveToStream(const IPtr<IDNFStream>& DNF) override;
  bool LoadFromStream(const IPtr<IDNFStream>& DNF) override;

 private:
  IPtr<IStringList> FFiles;
  TPicAlignment FAlignment = paCenter;
  TTransformationData FTransformation;
  bool FScaleFromBounds = true;
  TFXBlendOp FBlendOp = fboMerge;
};

class TOverlayCollection : public TInterfacedObject, public IOverlayCollection {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, IOverlayCollection)
  int32_t GetCount() override { return int32_t(FItems.size()); }
  IPtr<IOverlayEnumerator> GetEnumerator() override;
  IPtr<IOverlayItem> GetItem(int32_t Index) override;
  void SetItem(int32_t Index, const IPtr<IOverlayItem>& Item) override;
  int32_t Add(const IPtr<IOverlayItem>& Item) override;
  int32_t Add() override;
  void Delete(int32_t Index) override;
  void Remove(const IPtr<IOverlayItem>& AnItem) override;
  void Clear() override { FItems.clear(); }

 private:
  void Check(int32_t Index) const;
  std::vector<IPtr<IOverlayItem>> FItems;
};

class TOverlayEnumerator : public TInterfacedObject, public IOverlayEnumerator {
 public:
  explicit TOverlayEnumerator(IPtr<IOverlayCollection> List) : FList(std::move(List)) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, IOverlayEnumerator)
  bool MoveNext() override { return ++FIndex < FList->GetCount(); }
  IPtr<IOverlayItem> GetCurrent() override { return FList->GetItem(FIndex); }

 private:
  IPtr<IOverlayCollection> FList;
  int32_t FIndex = -1;
};

// Stream form after the base: a version-1 sub-chunk with the item count (Integer), one item
// sub-chunk each and AutoAdjustOrientation (version 0 has no flag). An item that does not
// read keeps its defaults and the rest are read on; a count the sub-chunk cannot hold, or a
// failure outside the items, fails the load with the items read so far.
class TFXOverlayProperty : public TBitmapFXProperty, public IFXOverlayProperty {
 public:
  TFXOverlayProperty();
  PWK_CLASS_GUID(TFXOverlayProperty, "{6C1E8A52-0D3B-4E7F-9A21-5B4C3D2E1F64}");
  PWK_PROPERTY_CLASS(TFXOverlayProperty)
  PWK_QUERY_INTERFACES(TBitmapFXProperty, IFXOverlayProperty)
  using TBitmapFXProperty::LoadFromStream;
  using TBitmapFXProperty::SaveToStream;

  bool LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  bool SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  IPtr<IGUIDList> GetPropertySheets() override;

  IPtr<IOverlayCollection> GetOverlays() override { return FOverlayList; }
  bool GetAutoAdjustOrientation() override { return FAutoAdjustOrientation; }
  void SetAutoAdjustOrientation(bool Value) override { FAutoAdjustOrientation = Value; }

 private:
  IPtr<IOverlayCollection> FOverlayList;
  bool FAutoAdjustOrientation = false;
};

class TFXOverlay : public TBitmapFX,
                   public virtual IFXOverlay,
                   public virtual IRandomSeed,
                   public virtual IEncryptableFilename {
 public:
  PWK_BITMAPFX_CLASS(TFXOverlay, TFXOverlayProperty, "{DFD00FFE-C5AC-4277-A839-7733B7CB55A3}")
  PWK_QUERY_INTERFACES(TBitmapFX, IFXOverlay, IRandomSeed, IFilename, IEncryptableFilename)
  using TBitmapFX::ApplyEffect;

  std::string GetText() override;
  // The inherited environment, then "Images" and "Masks" of the shipped, the user's and the
  // shared presets.
  void CreateResourceEnvironment(const IPtr<IVFSFileEnvironment>& Base,
                                 IPtr<IVFSFileEnvironment>& Environment) override;
  // Sizes, skews or offsets that are not finite, or pictures and canvases beyond the
  // per-image limit, raise EBitmapFXError before anything of that size is allocated.
  void ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix, const IPtr<IVFSFileEnvironment>& Environment,
                   const IPtr<IInterface>& Owner) override;

  int64_t GetSeed() override { return FSeed; }
  void SetSeed(int64_t Value) override { FSeed = Value; }

  // IFilename, IEncryptableFilename: the names of every item, in order.
  std::string GetFilename() override;
  void SetFilename(const std::string& Value) override;
  IPtr<IStringList> GetAllFilenames() override;
  bool ChangeFilename(const std::string& OldFilename, const std::string& NewFilename) override;
  IPtr<IStringList> GetAllRawFilenames() override;
  std::string GetRawFilename() override;
  void AddFilename(const std::string& Filename) override;
  int32_t AcceptedFileCount() override;
  IPtr<IStringList> GetEncryptableFilenames() override { return GetAllFilenames(); }

 private:
  int64_t FSeed = 0;
};

// The 100 x 100 stand-in for an overlay picture that does not load: white, framed and
// crossed in black.
IPtr<IBitmap32> OverlayPlaceholder();

// Places Image (replaced by its scaled copy) for Item on a TargetW x TargetH picture at DPI
// into Matrix (the identity on entry), drawing the random rotation spread from Random.
class TRandom;
void PlaceOverlay(IOverlayItem* Item, IPtr<IBitmap32>& Image, int32_t TargetW, int32_t TargetH, float DPI,
                  TRandom& Random, TFloatMatrix& Matrix);
