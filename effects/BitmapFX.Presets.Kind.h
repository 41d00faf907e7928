// What the mask and frame preset kinds share: a category with an application and a user
// subcategory, a preset bound to one file, and the loader of the kind's three folders.
// A kind is a traits class (see BitmapFX.Mask.ToolBoxPreset.Imp.h).
#pragma once

#include <string>
#include <vector>

#include "effects/ToolboxImp.Presets.h"
#include "effects/ToolboxImp.h"
#include "framework/DirManager.h"
#include "framework/Gettext.h"
#include "framework/InterfaceFactory.h"
#include "vfs/VFS.Tools.h"

// The captions a picker shows when a preset is dragged.
struct IToolboxPresetDropDescription : virtual IInterface {
  PWK_INTERFACE(IInterface, "{FCDCA817-587B-4ED9-9F65-C7C592EFF272}");
  virtual std::string GetDropDescription() = 0;
  virtual std::string GetDropDescriptionWithInsertPlaceholder() = 0;
};

// Renders a kind's thumbnail: the sample picture (else 120 x 90 of Fallback) through a new
// effect of the class EffectGUID on File, then stretched to exactly W x H. Nil when the
// effect factory has no such effect.
void RenderKindThumbnail(const TGUID& EffectGUID, TColor32 Fallback, const std::string& File, int32_t Width,
                         int32_t Height, IPtr<IBitmap32>& Bitmap);

// True when the file is a regular file whose picture decodes (at a small size where the
// format allows).
bool IsLoadablePicture(const std::string& File);

// Kind::PresetBase is TFileBasedWithThumbnailToolboxPreset or a descendant adding the
// kind's identity.
template <class Kind>
class TBitmapFXKindToolboxPreset : public Kind::PresetBase,
                                   public IToolboxPresetDropDescription,
                                   public IHasPresetDescriptor {
 public:
  using PresetBaseT = typename Kind::PresetBase;
  PWK_QUERY_INTERFACES(PresetBaseT, IToolboxPresetDropDescription, IHasPresetDescriptor)
  std::string GetText() override { return FCaption.empty() ? TFileBasedToolboxPreset::GetText() : FCaption; }
  std::string GetFilename() override { return TFileBasedToolboxPreset::GetFilename(); }
  // Cache names and placeholder keys are made of it.
  std::string ClassName() const override { return Kind::PresetClassName(); }
  bool UsesThumbnailCache() override { return true; }
  bool GetThumbnailFileName(std::string& FileName) override {
    FileName = GetFilename();
    return !FileName.empty();
  }
  void CreateThumbnail(int32_t Width, int32_t Height, IPtr<IBitmap32>& Bitmap, void* /*UserData*/) override {
    Bitmap = nullptr;
    // A mask picture that does not load would leave the sample untouched: that is no
    // picture of the preset, so it gets the error placeholder instead.
    if (Kind::PresetIsPicture() && !IsLoadablePicture(GetFilename())) return;
    RenderKindThumbnail(Kind::EffectClassGUID(), Kind::FallbackColor(), GetFilename(), Width, Height, Bitmap);
  }
  std::string GetCaption() override { return FCaption; }
  void SetCaption(const std::string& Value) override { FCaption = Value; }
  std::unique_ptr<TBitmapFXPresetDescriptor> CreatePresetDescriptor() override {
    auto d = std::make_unique<TBitmapFXPresetDescriptor>();
    d->SetFullName(GetFilename());
    return d;
  }
  // No class of this program offers the application or user identities the key could
  // also name, so every preset of the kind answers the plain key.
  std::string GetClassKey() override { return Kind::PresetClassKey(); }
  std::string GetDropDescription() override { return DefaultInstance().gettext(Kind::DropDescription()); }
  std::string GetDropDescriptionWithInsertPlaceholder() override {
    return DefaultInstance().gettext(Kind::DropDescriptionWithPlaceholder());
  }

 private:
  std::string FCaption;
};

template <class Kind>
class TBitmapFXKindUserToolboxPreset : public TBitmapFXKindToolboxPreset<Kind>, public IUserToolboxPreset {
 public:
  PWK_QUERY_INTERFACES(TBitmapFXKindToolboxPreset<Kind>, IUserToolboxPreset)
  std::string ClassName() const override { return "TUser" + Kind::PresetClassName().substr(1); }
};

template <class Preset>
class TKindPresetCreator : public TInterfacedObject, public ICreator {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, ICreator)
  IPtr<IInterface> CreateInterface() override { return IPtr<IInterface>(ToIInterface(Make<Preset>().get())); }
};

template <class Kind, bool User>
class TBitmapFXKindSubCategory : public TToolBoxSubCategory, public Kind::CategoryIntf {
 public:
  PWK_QUERY_INTERFACES(TToolBoxSubCategory, typename Kind::CategoryIntf)
  std::string GetText() override {
    return DefaultInstance().gettext(User ? Kind::UserCaption() : Kind::AppCaption());
  }
};

template <class Kind>
class TBitmapFXKindPresetLoader : public TToolBoxFilePresetLoader {
 public:
  static std::string Folder(const char* Root) {
    IPtr<IDirManager> dirs;
    if (!GetInterfaceFactory()->TryCreateInterface(dirs, HInstance) || !dirs) return "";
    std::string root = dirs->GetDir(Root, HInstance);
    return root.empty() ? std::string() : TVFSTools::Join({root, Kind::Folder()});
  }
  template <class Preset>
  static void Load(const char* Root, const IPtr<ITree>& Presets, const IPtr<IToolboxSubCategory>& SubCategory) {
    std::string dir = Folder(Root);
    if (dir.empty()) return;
    TBitmapFXKindPresetLoader loader;
    IPtr<ICreator> creator(Make<TKindPresetCreator<Preset>>().get());
    for (const char* mask : Kind::Masks()) {
      loader.TToolBoxFilePresetLoader::LoadPresets(dir, mask, Presets, creator, SubCategory, true, false, true, 0);
    }
  }
  static void LoadApplicationPresets(const IPtr<ITree>& Presets, const IPtr<IToolboxSubCategory>& SubCategory) {
    Load<TBitmapFXKindToolboxPreset<Kind>>("APP_BITMAPFX", Presets, SubCategory);
  }
  static void LoadGlobalPresets(const IPtr<ITree>& Presets, const IPtr<IToolboxSubCategory>& SubCategory) {
    Load<TBitmapFXKindToolboxPreset<Kind>>("GLOBAL_BITMAPFX", Presets, SubCategory);
  }
  static void LoadUserPresets(const IPtr<ITree>& Presets, const IPtr<IToolboxSubCategory>& SubCategory) {
    Load<TBitmapFXKindUserToolboxPreset<Kind>>("USER_BITMAPFX", Presets, SubCategory);
  }
};

template <class Kind>
class TBitmapFXKindToolboxCategory : public TAutoLoadPresetsToolboxCategory, public Kind::CategoryIntf {
 public:
  PWK_QUERY_INTERFACES(TAutoLoadPresetsToolboxCategory, typename Kind::CategoryIntf)
  std::string GetText() override { return DefaultInstance().gettext(Kind::AppCaption()); }
  std::pair<int, int> PreferredThumbnailSize() override { return {96, 72}; }

 protected:
  virtual void LoadApplicationPresets(const IPtr<ITree>& Tree, const IPtr<IToolboxSubCategory>& Sub) {
    TBitmapFXKindPresetLoader<Kind>::LoadApplicationPresets(Tree, Sub);
  }
  virtual void LoadGlobalPresets(const IPtr<ITree>& Tree, const IPtr<IToolboxSubCategory>& Sub) {
    TBitmapFXKindPresetLoader<Kind>::LoadGlobalPresets(Tree, Sub);
  }
  virtual void LoadUserPresets(const IPtr<ITree>& Tree, const IPtr<IToolboxSubCategory>& Sub) {
    TBitmapFXKindPresetLoader<Kind>::LoadUserPresets(Tree, Sub);
  }
  void LoadPresets(const IPtr<ITree>& Tree) override {
    IPtr<TBitmapFXKindSubCategory<Kind, false>> app = Make<TBitmapFXKindSubCategory<Kind, false>>();
    IPtr<IToolboxSubCategory> appSub(app.get());
    // In the tree before it gets children: a child list made while its item is held by
    // the tree reports its changes through the tree (and so to the category's broker).
    Tree->GetItems()->Add(IPtr<ITreeItem>(app.get()));
    LoadApplicationPresets(Tree, appSub);
    LoadGlobalPresets(Tree, appSub);
    IPtr<TBitmapFXKindSubCategory<Kind, true>> user = Make<TBitmapFXKindSubCategory<Kind, true>>();
    LoadUserPresets(Tree, IPtr<IToolboxSubCategory>(user.get()));
    if (user->HasChildren() && user->GetItems()->Count() > 0) Tree->GetItems()->Add(IPtr<ITreeItem>(user.get()));
    TBaseToolBoxPresetLoader::Sort(Tree);
  }
};

// The kind's loader for descriptors: all presets on the top level.
template <class Kind>
IPtr<ITree> LoadKindPresets() {
  IPtr<ITree> tree(Make<TInterfacedTree>().get());
  TBitmapFXKindPresetLoader<Kind>::LoadApplicationPresets(tree, nullptr);
  TBitmapFXKindPresetLoader<Kind>::LoadGlobalPresets(tree, nullptr);
  TBitmapFXKindPresetLoader<Kind>::LoadUserPresets(tree, nullptr);
  return tree;
}
