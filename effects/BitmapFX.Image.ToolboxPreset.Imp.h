// The picture kinds of the toolbox: "Bilder", the pictures a user places into a
// composition (the "Images" folders of the three preset roots), and "Vorschaubilder", the
// preview pictures the host shows effects on ("app://presets/previewimages" and the
// user's, never an all-users folder). Every file whose extension the picture registry
// knows is a preset, and its thumbnail is the picture itself stretched to the size asked.
#pragma once

#include <string>

#include "effects/BitmapFX.Presets.Kind.h"
#include "effects/ToolboxImp.Presets.h"

std::string ImagePresetClassKey();
std::string ImageAppPresetClassKey();
std::string ImageUserPresetClassKey();

struct IBitmapFXImageToolboxCategory : virtual IInterface {
  PWK_INTERFACE(IInterface, "{92DDAADF-2E87-4214-93C7-7B39185C0631}");
};
struct IBitmapFXImageToolboxPreset : virtual IInterface {
  PWK_INTERFACE(IInterface, "{87C97892-CFF0-4E5E-87FF-593AA32365ED}");
};
// Its parent is IToolboxCategory; the category class derives that through its base.
struct IPreviewImageToolboxCategory : virtual IInterface {
  PWK_INTERFACE(IToolboxCategory, "{53F37611-484F-4AD4-81D3-D273217110B3}");
};

class TBitmapFXImageToolboxPreset : public TFileBasedWithThumbnailToolboxPreset,
                                    public IBitmapFXImageToolboxPreset,
                                    public IHasPresetDescriptor,
                                    public IToolboxPresetDropDescription {
 public:
  PWK_QUERY_INTERFACES(TFileBasedWithThumbnailToolboxPreset, IBitmapFXImageToolboxPreset, IHasPresetDescriptor,
                       IToolboxPresetDropDescription)
  std::string GetText() override { return FCaption.empty() ? TFileBasedToolboxPreset::GetText() : FCaption; }
  std::string GetCaption() override { return FCaption; }
  void SetCaption(const std::string& Value) override { FCaption = Value; }
  std::unique_ptr<TBitmapFXPresetDescriptor> CreatePresetDescriptor() override;
  // No class of this program offers the application or user identities the key could
  // also name, so every picture preset answers the plain key.
  std::string GetClassKey() override;
  std::string GetDropDescription() override;
  std::string GetDropDescriptionWithInsertPlaceholder() override;
  bool UsesThumbnailCache() override { return true; }
  // The picture stretched to exactly Width x Height (one size 0: that side follows the
  // aspect ratio); a picture that does not load shows the sample picture instead.
  void CreateThumbnail(int32_t Width, int32_t Height, IPtr<IBitmap32>& Bitmap, void* UserData) override;
  // The picture is its own thumbnail source.
  bool GetThumbnailFileName(std::string& FileName) override;

 private:
  std::string FCaption;
};

class TUserBitmapFXImageToolboxPreset : public TBitmapFXImageToolboxPreset, public IUserToolboxPreset {
 public:
  PWK_QUERY_INTERFACES(TBitmapFXImageToolboxPreset, IUserToolboxPreset)
};

class TBitmapFXImageApplicationPresetsSubCategory : public TToolBoxSubCategory, public IBitmapFXImageToolboxCategory {
 public:
  PWK_QUERY_INTERFACES(TToolBoxSubCategory, IBitmapFXImageToolboxCategory)
  std::string GetText() override;
};
class TBitmapFXImageUserPresetsSubCategory : public TToolBoxSubCategory, public IBitmapFXImageToolboxCategory {
 public:
  PWK_QUERY_INTERFACES(TToolBoxSubCategory, IBitmapFXImageToolboxCategory)
  std::string GetText() override;
};

// True when the extension, upper-cased by ASCII rules and without leading and trailing
// dots, is one the picture registry knows (SCR never is).
bool IsAcceptedPictureExtension(const std::string& Extension);

class TBitmapFXImageToolboxPresetLoader : public TToolBoxFilePresetLoader {
 public:
  bool AcceptsFile(const IPtr<IVFSFile>& File) override;
  virtual std::string ApplicationPresetsFolder();
  virtual std::string GlobalPresetsFolder();
  virtual std::string UserPresetsFolder();
  void LoadApplicationPresets(const IPtr<ITree>& Presets, const IPtr<IToolboxSubCategory>& SubCategory,
                              const std::string& SubCatName);
  void LoadGlobalPresets(const IPtr<ITree>& Presets, const IPtr<IToolboxSubCategory>& SubCategory,
                         const std::string& SubCatName);
  void LoadUserPresets(const IPtr<ITree>& Presets, const IPtr<IToolboxSubCategory>& SubCategory,
                       const std::string& SubCatName);

 private:
  void LoadFrom(const std::string& Dir, bool User, const IPtr<ITree>& Presets,
                const IPtr<IToolboxSubCategory>& SubCategory);
};

class TIPreviewImagePresetLoader : public TBitmapFXImageToolboxPresetLoader {
 public:
  std::string ApplicationPresetsFolder() override;
  std::string GlobalPresetsFolder() override { return std::string(); }
  std::string UserPresetsFolder() override;
};

class TIBitmapFXImageToolboxCategory : public TAutoLoadPresetsToolboxCategory,
                                       public IBitmapFXImageToolboxCategory,
                                       public IItemGUID {
 public:
  PWK_QUERY_INTERFACES(TAutoLoadPresetsToolboxCategory, IBitmapFXImageToolboxCategory, IItemGUID)
  std::string GetText() override;
  TGUID GetGUID() override { return IBitmapFXImageToolboxCategory::IID; }
  void SetGUID(const TGUID&) override {}
  std::pair<int, int> PreferredThumbnailSize() override { return {96, 72}; }

 protected:
  virtual std::unique_ptr<TBitmapFXImageToolboxPresetLoader> PresetLoaderClass() {
    return std::make_unique<TBitmapFXImageToolboxPresetLoader>();
  }
  virtual void LoadApplicationPresets(const IPtr<ITree>& Tree, const IPtr<IToolboxSubCategory>& SubCategory);
  virtual void LoadGlobalPresets(const IPtr<ITree>& Tree, const IPtr<IToolboxSubCategory>& SubCategory);
  virtual void LoadUserPresets(const IPtr<ITree>& Tree, const IPtr<IToolboxSubCategory>& SubCategory);
  void LoadPresets(const IPtr<ITree>& Tree) override;
};

class TIPreviewImageCategory : public TIBitmapFXImageToolboxCategory, public IPreviewImageToolboxCategory {
 public:
  PWK_QUERY_INTERFACES(TIBitmapFXImageToolboxCategory, IPreviewImageToolboxCategory)
  std::string GetText() override;
  TGUID GetGUID() override { return IPreviewImageToolboxCategory::IID; }

 protected:
  std::unique_ptr<TBitmapFXImageToolboxPresetLoader> PresetLoaderClass() override {
    return std::make_unique<TIPreviewImagePresetLoader>();
  }
};
