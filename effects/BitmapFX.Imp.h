// The base of every node of a recipe tree (TBitmapFX) and of its parameter object
// (TBitmapFXProperty), and the two container bases the engine recognises (collage and
// random choice).
//
// A node owns its parameter object from construction to destruction; the parameter object
// carries the resolution and the enabled state, and is what the node stores. An effect is a
// pair of classes:
//
//   class TFXBlurProperty : public TBitmapFXProperty {
//    public:
//     PWK_CLASS_GUID(TFXBlurProperty, "{...}");
//     PWK_PROPERTY_CLASS(TFXBlurProperty)
//     using TBitmapFXProperty::LoadFromStream;
//     using TBitmapFXProperty::SaveToStream;
//     bool LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
//     bool SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
//   };
//   class TFXBlur : public TBitmapFX {
//    public:
//     PWK_BITMAPFX_CLASS(TFXBlur, TFXBlurProperty, "{2C48D8D6-...}")
//     std::string GetText() override;
//     void ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix, ...) override;
//   };
//
// and one line in the effect table (BitmapFX.Table.cpp).
//
// Node DNF form: a version-0 sub-chunk holding the parameter object's stream form (its
// version header, then a version-1 sub-chunk with the Boolean Enabled, then what the
// effect's property class writes). Neither the resolution nor the quality is stored.
#pragma once

#include <string>

#include "effects/BitmapFXInt.h"
#include "framework/CustomTreeImp.h"
#include "framework/FileNameInt.h"
#include "framework/Property.h"
#include "raster/PixelUnits.h"

// ---- The parameter object ------------------------------------------------------------------

class TBitmapFXProperty : public TObjectProperty, public IFXProperty {
 public:
  TBitmapFXProperty() = default;
  PWK_PROPERTY_CLASS(TBitmapFXProperty)
  PWK_QUERY_INTERFACES(TObjectProperty, IFXProperty)
  using TObjectProperty::LoadFromStream;
  using TObjectProperty::SaveToStream;

  // TProperty's (nothing), then the base sub-chunk; false on any failure, with the sub-chunk
  // closed (or skipped) all the same.
  bool LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  bool SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;

  // IFXProperty
  float GetDPI() override { return FDPI; }
  bool GetEnabled() override { return FEnabled; }
  void SetDPI(float Value) override { FDPI = Value; }
  void SetEnabled(bool Value) override { FEnabled = Value; }

  // A copy of the same class with the same values and the same DPI (which the stream form
  // leaves out); the caller owns it.
  TBitmapFXProperty* CloneAsObject();

  TUnitType LegacyUnitType() const { return FLegacyUnitType; }

 protected:
  float FDPI = 72.0f;
  bool FEnabled = true;
  // The unit in which version-0 streams stored lengths.
  TUnitType FLegacyUnitType = utCentimeter;
};

// The virtual constructor of a property class.
using TBitmapFXPropertyClass = TBitmapFXProperty* (*)();

// ---- The node ------------------------------------------------------------------------------

class TBitmapFX;
// The virtual constructor of a node class.
using TBitmapFXClass = IPtr<IBitmapFX> (*)();

// In a public section of a node class: its virtual constructor, its parameter class and its
// class GUID.
#define PWK_BITMAPFX_CLASS(Class, PropertyClass, GuidText)                                         \
  static constexpr TGUID FXClassGUID = TGUID::Parse(GuidText);                                      \
  TBitmapFX* NewInstance() const override { return ::New<Class>(); }                               \
  TBitmapFXPropertyClass GetPropertyClass() const override {                                       \
    return []() -> TBitmapFXProperty* { return ::New<PropertyClass>(); };                           \
  }                                                                                                 \
  TGUID ClassGUID() override { return FXClassGUID; }                                                \
  PropertyClass* Properties() const { return static_cast<PropertyClass*>(FProperties); }

// The interfaces are virtual bases, so that an effect's own interfaces may derive from them.
class TBitmapFX : public TCustomTreeItem,
                  public virtual IResourceManager,
                  public virtual IInterfaceIdent,
                  public virtual IItemEnabled,
                  public virtual IDNFStreamable,
                  public virtual ICloneable,
                  public virtual ITextReadOnly,
                  public virtual IHasProperty,
                  public virtual IBitmapFX {
 public:
  TBitmapFX() = default;
  ~TBitmapFX() override;
  PWK_QUERY_INTERFACES(TCustomTreeItem, IResourceManager, IInterfaceIdent, IItemEnabled, IDNFStreamable, ICloneable,
                       ITextReadOnly, IHasProperty, IBitmapFX)

  // The parameter object is made here, by the class's own parameter class.
  void AfterConstruction() override;

  // The display name.
  std::string GetText() override = 0;
  virtual TBitmapFXPropertyClass GetPropertyClass() const;
  // A new environment from the interface factory with Base pushed onto it when given.
  virtual void CreateResourceEnvironment(const IPtr<IVFSFileEnvironment>& Base, IPtr<IVFSFileEnvironment>& Environment);
  virtual TGUID ClassGUID() = 0;
  // The node's own file names when it offers IFilename, else the parameter object's
  // resources, else nil.
  IPtr<IStringList> GetResources() override;
  void RelocateResource(const std::string& AResource, const std::string& RelocatedResource) override;
  void ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix, const IPtr<IVFSFileEnvironment>& Environment,
                   const IPtr<IInterface>& Owner) override = 0;
  // The first form with the data's bitmap and matrix and the run's environment and owner.
  void ApplyEffect(TFXApplyEffectData& ApplyData, const TFXApplyEffectRuntimeData& ApplyRuntimeData) override;
  // A new instance of the object's own class.
  virtual TBitmapFX* NewInstance() const = 0;

  // IInterfaceIdent
  TGUID InterfaceIdent() override { return ClassGUID(); }
  // IItemEnabled, IBitmapFX1: the parameter object's settings.
  void SetEnabled(bool Value) override { FProperties->SetEnabled(Value); }
  bool GetEnabled() override { return FProperties->GetEnabled(); }
  float GetDPI() override { return FProperties->GetDPI(); }
  void SetDPI(float Value) override { FProperties->SetDPI(Value); }
  TFXQuality GetQuality() override { return FQuality; }
  void SetQuality(TFXQuality Value) override { FQuality = Value; }
  // IDNFStreamable: the node form; false on any failure, with the node's own sub-chunk
  // closed (saving) or skipped (loading) all the same, so the stream stays in step.
  bool SaveToStream(const IPtr<IDNFStream>& Stream) override;
  bool LoadFromStream(const IPtr<IDNFStream>& Stream) override;
  // ICloneable
  IPtr<IInterface> Clone() override;
  // IHasProperty
  IPtr<IProperty> GetProperty() override;

  // The parameter values and the enabled state by streaming, then the DPI.
  void Assign(TBitmapFX* Src);
  TBitmapFXProperty* PropertyObject() const { return FProperties; }

  // The file resolved in the environment, which must exist; nil and false otherwise.
  static bool FindFile(const std::string& FileName, const IPtr<IVFSFileEnvironment>& Environment,
                       IPtr<IVFSFile>& VFSFile);

 protected:
  TBitmapFXProperty* FProperties = nullptr;
  TFXQuality FQuality = fxqNonRealtime;
};

// The base of collages: the engine composes their branches itself, so their own effect does
// nothing.
class TBitmapFXCustomCollage : public TBitmapFX, public virtual IBitmapFXCollage {
 public:
  PWK_QUERY_INTERFACES(TBitmapFX, IBitmapFXCollage)
  bool KeepOriginal() override = 0;
  void ApplyEffect(IPtr<IBitmap32>& /*Bitmap*/, TFloatMatrix& /*Matrix*/,
                   const IPtr<IVFSFileEnvironment>& /*Environment*/, const IPtr<IInterface>& /*Owner*/) override {}
  using TBitmapFX::ApplyEffect;
};

// The base of random choices.
class TBitmapFXCustomRandom : public TBitmapFX, public virtual IBitmapFXRandom {
 public:
  PWK_QUERY_INTERFACES(TBitmapFX, IBitmapFXRandom)
};
