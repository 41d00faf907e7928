// Effect presets: stored effect trees ("*.BitmapFX" in the "Effects" folders). A preset
// loads its tree on demand into an editor property (a simple effect and an effect tree),
// shows the tree run over the sample picture as its thumbnail and copies its tree into
// the host editor's targets. The toolbox has no effect category; the loaders below list
// the presets.
#pragma once

#include <functional>
#include <string>

#include "effects/BitmapFX.Presets.Kind.h"
#include "effects/BitmapFXInt.h"
#include "effects/ToolboxImp.Presets.h"
#include "framework/GenericInterfaceListInt.h"
#include "framework/OwnerInt.h"
#include "framework/Property.h"

std::string EffectPresetClassKey();
std::string EffectAppPresetClassKey();
std::string EffectUserPresetClassKey();
std::string EffectCPPresetClassKey();

// What the host's effect editor edits: two effect trees. Its parent is IProperty; the
// property class derives that through its base.
struct IBitmapFXEditorBaseProperty : virtual IInterface {
  PWK_INTERFACE(IProperty, "{1449A4F8-A75D-40BB-957F-2A7DF7AFA9B6}");
  // A new list: the simple effect's tree, then the effect tree.
  virtual IPtr<IInterfaceList> GetContainedBitmapFXTrees() = 0;
  virtual IPtr<IBitmapFXTree> GetSimpleFX() = 0;
  virtual IPtr<IBitmapFXTree> GetFXTree() = 0;
};

class TBitmapFXEditorBaseProperty : public TProperty, public IBitmapFXEditorBaseProperty, public IHasOwner {
 public:
  PWK_CLASS_GUID(TBitmapFXEditorBaseProperty, "{382DC3BB-8577-40FA-AD2F-F5F8B44E62DE}");
  PWK_PROPERTY_CLASS(TBitmapFXEditorBaseProperty)
  TBitmapFXEditorBaseProperty();
  PWK_QUERY_INTERFACES(TProperty, IBitmapFXEditorBaseProperty, IHasOwner)
  using TProperty::LoadFromStream;
  using TProperty::SaveToStream;

  int32_t PropertyVersion() override { return 1; }
  IPtr<IGUIDList> GetPropertySheets() override { return nullptr; }
  IPtr<IInterfaceList> GetContainedBitmapFXTrees() override;
  IPtr<IBitmapFXTree> GetSimpleFX() override { return FIBitmapFXSimple; }
  IPtr<IBitmapFXTree> GetFXTree() override { return FIBitmapFXTree; }
  IPtr<IInterface> GetOwner() override { return FObjectOwner; }
  void SetOwner(const IPtr<IInterface>& Value) override { FObjectOwner = Value; }

  // After the header: a sub-chunk 0 with the simple tree's stream form, then one with
  // the tree's. False on any failure.
  bool SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  // Both trees are emptied first; after a failure they hold what was read so far.
  bool LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  bool LoadFromStream(const IPtr<IDNFStream>& DNF) override;

 private:
  IPtr<IBitmapFXTree> FIBitmapFXSimple;
  IPtr<IBitmapFXTree> FIBitmapFXTree;
  IPtr<IInterface> FObjectOwner;
};

// Supplies the object of a target that a preset is applied to.
using TOnProvideManipulatable = std::function<void(const IPtr<IInterface>& Target, IPtr<IInterface>& Manipulatable)>;

struct IManipulateObjectToolboxPreset : virtual IInterface {
  PWK_INTERFACE(IToolboxPreset, "{28E217A2-E055-4D85-A290-C1B9E64FF776}");
  virtual bool AcceptsTarget(const IPtr<IInterface>& Target) = 0;
  virtual bool AcceptsTargets(const IPtr<IInterfaceList>& Targets, IPtr<IInterfaceList>& Failed) = 0;
  virtual bool ApplyToTarget(const IPtr<IInterface>& Target) = 0;
  virtual bool ApplyToTargets(const IPtr<IInterfaceList>& Targets, IPtr<IInterfaceList>& Failed) = 0;
};
struct IManipulateObjectToolboxPreset2 : virtual IInterface {
  PWK_INTERFACE(IInterface, "{93ECA10F-AC79-4A2A-A789-4234B5E29EA0}");
  virtual bool ApplyToTarget2(const IPtr<IInterface>& Target, const TOnProvideManipulatable& Provider) = 0;
  virtual bool ApplyToTargets2(const IPtr<IInterfaceList>& Targets, IPtr<IInterfaceList>& Failed,
                               const TOnProvideManipulatable& Provider) = 0;
};

class TIBitmapFXEffectToolboxPreset : public TFileBasedWithThumbnailToolboxPreset,
                                      public IToolboxPresetDropDescription,
                                      public IHasPresetDescriptor,
                                      public IManipulateObjectToolboxPreset,
                                      public IManipulateObjectToolboxPreset2 {
 public:
  TIBitmapFXEffectToolboxPreset();
  // IBitmapFXEditorBaseProperty is answered by the editor property.
  HRESULT QueryInterface(const TGUID& IID, IInterface** Obj) override;

  bool UsesThumbnailCache() override { return true; }
  // The tree run over the sample picture fitted into 70 % of the size and centred, at a
  // resolution proportional to the width. A tree that cannot be loaded or run (one that
  // would write files, one past the canvas limit) gives no thumbnail.
  void CreateThumbnail(int32_t Width, int32_t Height, IPtr<IBitmap32>& Bitmap, void* UserData) override;
  std::string GetText() override { return FCaption.empty() ? TFileBasedToolboxPreset::GetText() : FCaption; }
  std::string GetClassKey() override;

  std::string GetCaption() override { return FCaption; }
  void SetCaption(const std::string& Value) override { FCaption = Value; }
  std::unique_ptr<TBitmapFXPresetDescriptor> CreatePresetDescriptor() override;
  std::string GetDropDescription() override;
  std::string GetDropDescriptionWithInsertPlaceholder() override;

  // The preset file into the editor property's tree, once (again with Force).
  virtual bool LoadData(bool Force);
  bool AcceptsTarget(const IPtr<IInterface>& Target) override;
  bool AcceptsTargets(const IPtr<IInterfaceList>& Targets, IPtr<IInterfaceList>& Failed) override;
  bool ApplyToTarget(const IPtr<IInterface>& Target) override { return ApplyToTarget2(Target, nullptr); }
  bool ApplyToTargets(const IPtr<IInterfaceList>& Targets, IPtr<IInterfaceList>& Failed) override {
    return ApplyToTargets2(Targets, Failed, nullptr);
  }
  bool ApplyToTarget2(const IPtr<IInterface>& Target, const TOnProvideManipulatable& Provider) override;
  bool ApplyToTargets2(const IPtr<IInterfaceList>& Targets, IPtr<IInterfaceList>& Failed,
                       const TOnProvideManipulatable& Provider) override;

  IPtr<IBitmapFXEditorBaseProperty> EditorProperty() { return FBitmapFXData; }

 private:
  std::string FCaption;
  std::mutex FLoadLock;
  bool FLoaded = false;
  IPtr<IBitmapFXEditorBaseProperty> FBitmapFXData;
};

class TIUserBitmapFXToolboxPreset : public TIBitmapFXEffectToolboxPreset, public IUserToolboxPreset {
 public:
  PWK_QUERY_INTERFACES(TIBitmapFXEffectToolboxPreset, IUserToolboxPreset)
};

class TIBitmapFXToolboxPresetCreator : public TInterfacedObject, public ICreator {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, ICreator)
  IPtr<IInterface> CreateInterface() override;
};
class TIUserBitmapFXToolboxPresetCreator : public TInterfacedObject, public ICreator, public IUserToolboxPreset {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, ICreator, IUserToolboxPreset)
  IPtr<IInterface> CreateInterface() override;
};

class TBitmapFXEffectToolboxPresetLoader : public TToolBoxFilePresetLoader {
 public:
  // "APP_BITMAPFX"/Effects onto the tree's top level (SubCategory unused).
  static void LoadApplicationPresets(const IPtr<ITree>& Presets, const IPtr<IToolboxSubCategory>& SubCategory,
                                     const std::string& SubCatName);
  // "GLOBAL_BITMAPFX"/Effects below SubCategory.
  static void LoadGlobalPresets(const IPtr<ITree>& Presets, const IPtr<IToolboxSubCategory>& SubCategory,
                                const std::string& SubCatName);
  // "USER_BITMAPFX"/Effects below the subcategory "Eigene Bildeffekte", made also when empty.
  static void LoadUserPresets(const IPtr<ITree>& Presets, const IPtr<IToolboxSubCategory>& SubCategory,
                              const std::string& SubCatName);
};

// The effect presets of one origin's folder of the kind (the "Effects" folder by default),
// all on the top level of a new tree.
IPtr<ITree> LoadEffectPresets(TPresetAccessType Access, TPresetType Type = TPresetType::ptEffect);
