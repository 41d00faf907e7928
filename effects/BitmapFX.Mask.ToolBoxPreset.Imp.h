// The mask kind: mask pictures in the "Masks" folders, their category and presets.
#pragma once

#include <vector>

#include "effects/BitmapFX.Presets.Kind.h"

// The full text is "BitmapFX.Mask.ToolBoxPreset.Imp.TBitmapFXMaskToolboxPreset". The two keys
// below are built from this string at start-up, so it has to stay defined above them: dynamic
// initialisation follows the order of definition.
inline const std::string MaskPresetClassKey = std::string("BitmapFX.Mask.ToolBoxPreset.Imp") + "." +
                                              "TBitmapFXMaskToolboxPreset";
inline const std::string MaskAppPresetClassKey = MaskPresetClassKey + "_App";
inline const std::string MaskUserPresetClassKey = MaskPresetClassKey + "_User";

struct IBitmapFXMaskToolboxCategory : virtual IInterface {
  PWK_INTERFACE(IInterface, "{C9750E1D-29E9-422A-8440-9A9514475A04}");
};

// A compile-time description with static members only, passed as template argument to the shared
// kind classes. What sets masks apart from other kinds belongs here, not in those templates.
struct TBitmapFXMaskKind {
  using CategoryIntf = IBitmapFXMaskToolboxCategory;
  using PresetBase = TFileBasedWithThumbnailToolboxPreset;
  static std::string PresetClassKey() { return MaskPresetClassKey; }
  // Repeats the last part of MaskPresetClassKey as a separate literal, so a renaming has to touch
  // both.
  static std::string PresetClassName() { return "TBitmapFXMaskToolboxPreset"; }
  // The mask effect, TFXMask.
  static TGUID EffectClassGUID() { return TGUID::Parse("{C65973AA-3B4D-4841-827E-03B82B5E2EC9}"); }
  // The preset file is the picture itself (a frame's is a description).
  static bool PresetIsPicture() { return true; }
  // Fully opaque: the top byte holds the alpha.
  static TColor32 FallbackColor() { return 0xFFFF0000u; }
  // TFXOverlay passes the same folder name to PushPresetFolders; keep the two in step.
  static const char* Folder() { return "Masks"; }
  static std::vector<const char*> Masks() { return {"*.gif", "*.jpg", "*.png"}; }
  static const char* AppCaption() { return "Masken"; }
  static const char* UserCaption() { return "Eigene Masken"; }
  static const char* DropDescription() { return "Maske"; }
  // A reworded caption has to keep the %1, which marks where the inserted text goes.
  static const char* DropDescriptionWithPlaceholder() { return "Maske %1"; }
};

using TBitmapFXMaskToolboxPreset = TBitmapFXKindToolboxPreset<TBitmapFXMaskKind>;
using TUserBitmapFXMaskToolboxPreset = TBitmapFXKindUserToolboxPreset<TBitmapFXMaskKind>;
using TBitmapFXMaskToolboxPresetLoader = TBitmapFXKindPresetLoader<TBitmapFXMaskKind>;
using TBitmapFXMaskApplicationPresetsSubCategory = TBitmapFXKindSubCategory<TBitmapFXMaskKind, false>;
using TBitmapFXMaskUserPresetsSubCategory = TBitmapFXKindSubCategory<TBitmapFXMaskKind, true>;
using TIBitmapFXMaskToolboxCategory = TBitmapFXKindToolboxCategory<TBitmapFXMaskKind>;
inline IPtr<ITree> LoadMaskPresets() { return LoadKindPresets<TBitmapFXMaskKind>(); }
