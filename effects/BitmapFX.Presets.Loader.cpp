#include "effects/BitmapFX.Presets.Loader.h"

#include "effects/BitmapFX.Effect.ToolboxPreset.Imp.h"
#include "effects/BitmapFX.Frame.ToolBoxPreset.Imp.h"
#include "effects/BitmapFX.Mask.ToolBoxPreset.Imp.h"
#include "framework/CustomTreeImp.h"

IPtr<ITree> TBitmapFXPresetLoader::Load() { return IPtr<ITree>(Make<TInterfacedTree>().get()); }

IPtr<ITree> TIBitmapFXMaskPresetLoader::Load() { return LoadMaskPresets(); }

IPtr<ITree> TIBitmapFXFramePresetLoader::Load() { return LoadFramePresets(); }

IPtr<ITree> TBitmapFXEffectPresetLoader::Load() {
  IPtr<ITree> tree = TBitmapFXPresetLoader::Load();
  const std::string dir = TBitmapFXPresetDescriptor::GetPresetPath(FPresetType, FPresetAccess);
  // A folder that does not exist scans to nothing.
  if (dir.empty()) return tree;
  TBitmapFXEffectToolboxPresetLoader loader;
  loader.TToolBoxFilePresetLoader::LoadPresets(dir, "*.BitmapFX", tree,
                                               IPtr<ICreator>(Make<TIBitmapFXToolboxPresetCreator>().get()), nullptr,
                                               true, false, true, 0);
  return tree;
}

namespace {

template <class Loader>
std::unique_ptr<TBitmapFXPresetLoader> CreateLoader(TPresetType PresetType, TPresetAccessType PresetAccess) {
  return std::make_unique<Loader>(PresetType, PresetAccess);
}

}  // namespace

TBitmapFXPresetLoaderClass GetPresetLoaderClass(TPresetType PresetType) {
  switch (PresetType) {
    case TPresetType::ptMask: return &CreateLoader<TIBitmapFXMaskPresetLoader>;
    case TPresetType::ptEffect: return &CreateLoader<TBitmapFXEffectPresetLoader>;
    case TPresetType::ptFrame: return &CreateLoader<TIBitmapFXFramePresetLoader>;
    default: return nullptr;
  }
}
