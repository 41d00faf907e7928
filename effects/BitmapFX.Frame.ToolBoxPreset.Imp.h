// The frame kind: frame definitions ("*.ini") in the "Frames" folders, their category and presets.
#pragma once

#include <vector>

#include "effects/BitmapFX.Presets.Kind.h"

// Describes the frame effect to the shared preset templates. TBitmapFXFrameKind is a compile-time
// bundle of types, strings and flags with no state of its own. The aliases at the end pass it to
// those templates, where a bool argument separates the application subcategory (false) from the
// user one (true), and LoadFramePresets starts the loading for this kind.
inline const std::string FramePresetClassKey = std::string("BitmapFX.Frame.ToolBoxPreset.Imp") + "." +
                                              "TBitmapFXFrameToolboxPreset";
// Built from FramePresetClassKey during start-up, so it must stay below that constant:
// initialisation follows the order of definition. The result ends in
// "TBitmapFXFrameToolboxPreset_App".
inline const std::string FrameAppPresetClassKey = FramePresetClassKey + "_App";
inline const std::string FrameUserPresetClassKey = FramePresetClassKey + "_User";

struct IBitmapFXFrameToolboxCategory : virtual IInterface {
  PWK_INTERFACE(IInterface, "{671333A7-9192-4659-9C50-78238F12B656}");
};

struct IBitmapFXFrameToolboxPreset : virtual IInterface {
  PWK_INTERFACE(IInterface, "{58414C3D-1B13-49D0-83FA-0D8E4E9DE1C8}");
};
class TFileBasedFramePreset : public TFileBasedWithThumbnailToolboxPreset, public IBitmapFXFrameToolboxPreset {
 public:
  PWK_QUERY_INTERFACES(TFileBasedWithThumbnailToolboxPreset, IBitmapFXFrameToolboxPreset)
};

struct TBitmapFXFrameKind {
  using CategoryIntf = IBitmapFXFrameToolboxCategory;
  using PresetBase = TFileBasedFramePreset;
  static std::string PresetClassKey() { return FramePresetClassKey; }
  // The same spelling ends FramePresetClassKey, but as a separate literal, so a rename has to
  // change both.
  static std::string PresetClassName() { return "TBitmapFXFrameToolboxPreset"; }
  // The frame effect, TFXFrame.
  static TGUID EffectClassGUID() { return TGUID::Parse("{9AAAADED-A435-4CC6-A495-214D1F05DD5D}"); }
  // The preset file is the picture itself (a frame's is a description).
  static bool PresetIsPicture() { return false; }
  static TColor32 FallbackColor() { return 0xFF00FF00u; }
  // Has to agree with the "Frames" folders named for TFXFrame::CreateResourceEnvironment, which
  // spells the folder on its own side.
  static const char* Folder() { return "Frames"; }
  static std::vector<const char*> Masks() { return {"*.ini"}; }
  static const char* AppCaption() { return "Rahmen"; }
  static const char* UserCaption() { return "Eigene Rahmen"; }
  static const char* DropDescription() { return "Rahmen"; }
  static const char* DropDescriptionWithPlaceholder() { return "Rahmen %1"; }
};

using TBitmapFXFrameToolboxPreset = TBitmapFXKindToolboxPreset<TBitmapFXFrameKind>;
using TUserBitmapFXFrameToolboxPreset = TBitmapFXKindUserToolboxPreset<TBitmapFXFrameKind>;
using TBitmapFXFrameToolboxPresetLoader = TBitmapFXKindPresetLoader<TBitmapFXFrameKind>;
using TBitmapFXFrameApplicationPresetsSubCategory = TBitmapFXKindSubCategory<TBitmapFXFrameKind, false>;
using TBitmapFXFrameUserPresetsSubCategory = TBitmapFXKindSubCategory<TBitmapFXFrameKind, true>;
using TIBitmapFXFrameToolboxCategory = TBitmapFXKindToolboxCategory<TBitmapFXFrameKind>;
inline IPtr<ITree> LoadFramePresets() { return LoadKindPresets<TBitmapFXFrameKind>(); }
