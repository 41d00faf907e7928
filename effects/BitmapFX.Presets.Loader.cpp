/*
 * Maps a preset type to a function that makes the matching loader; the loader's Load then
 * delegates to the listing function of its kind and returns the tree.
 */
#include "effects/BitmapFX.Presets.Loader.h"

#include "effects/BitmapFX.Effect.ToolboxPreset.Imp.h"
#include "effects/BitmapFX.Frame.ToolBoxPreset.Imp.h"
#include "effects/BitmapFX.Mask.ToolBoxPreset.Imp.h"
#include "framework/CustomTreeImp.h"

IPtr<ITree> TBitmapFXPresetLoader::Load() { return IPtr<ITree>(Make<TInterfacedTree>().get()); }

IPtr<ITree> TIBitmapFXMaskPresetLoader::Load() { return LoadMaskPresets(); }

IPtr<ITree> TIBitmapFXFramePresetLoader::Load() { return LoadFramePresets(); }

// The access type goes first here, the reverse of the constructor's order.
IPtr<ITree> TBitmapFXEffectPresetLoader::Load() { return LoadEffectPresets(FPresetAccess, FPresetType); }

namespace {

// Each instantiation has the same signature, so its address fits TBitmapFXPresetLoaderClass; the
// caller owns the loader it returns.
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
    // Callers must test the result for null before calling through it.
    default: return nullptr;
  }
}
