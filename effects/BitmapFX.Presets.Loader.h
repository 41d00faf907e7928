// Loaders that list every preset of one kind on the top level of a new tree, chosen by the
// kind of a preset descriptor: masks and frames from all three preset roots, effect presets
// from the one folder of the loader's access type.
#pragma once

#include <memory>

#include "framework/CustomTreeInt.h"
#include "framework/ToolboxInt.h"

class TBitmapFXPresetLoader {
 public:
  TBitmapFXPresetLoader(TPresetType PresetType, TPresetAccessType PresetAccess)
      : FPresetAccess(PresetAccess), FPresetType(PresetType) {}
  virtual ~TBitmapFXPresetLoader() = default;
  // A new tree of the presets; the base knows no kind and gives an empty one.
  virtual IPtr<ITree> Load();

  TPresetType GetPresetType() const { return FPresetType; }
  TPresetAccessType GetPresetAccess() const { return FPresetAccess; }

 protected:
  TPresetAccessType FPresetAccess;
  TPresetType FPresetType;
};

// Masks of the application, all users and the user; type and access are not consulted.
class TIBitmapFXMaskPresetLoader : public TBitmapFXPresetLoader {
 public:
  using TBitmapFXPresetLoader::TBitmapFXPresetLoader;
  IPtr<ITree> Load() override;
};

// Frames of the application, all users and the user; type and access are not consulted.
class TIBitmapFXFramePresetLoader : public TBitmapFXPresetLoader {
 public:
  using TBitmapFXPresetLoader::TBitmapFXPresetLoader;
  IPtr<ITree> Load() override;
};

// The "*.BitmapFX" files of the folder of the loader's type and access type.
class TBitmapFXEffectPresetLoader : public TBitmapFXPresetLoader {
 public:
  using TBitmapFXPresetLoader::TBitmapFXPresetLoader;
  IPtr<ITree> Load() override;
};

// A loader class: makes a loader of that class for a preset type and access type.
using TBitmapFXPresetLoaderClass = std::unique_ptr<TBitmapFXPresetLoader> (*)(TPresetType, TPresetAccessType);

// The loader class of a preset kind: masks, effects and frames have one, any other kind
// (pictures, unknown) none.
TBitmapFXPresetLoaderClass GetPresetLoaderClass(TPresetType PresetType);
