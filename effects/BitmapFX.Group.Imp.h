// The group node ("Gruppe"): its children run one after the other on the same picture. Groups
// come into being only when a recipe's "children" entry lists two or more nodes; such a group
// is implicit and is written back as that entry, never as a node of its own.
#pragma once

#include "effects/BitmapFX.Imp.h"

// No parameters beyond the common ones; the stream form is the base form.
class TFXGroupProperty : public TBitmapFXProperty {
 public:
  PWK_CLASS_GUID(TFXGroupProperty, "{3B1E6D52-6C57-4E0F-9B8C-6A1D2F3E4C51}");
  PWK_PROPERTY_CLASS(TFXGroupProperty)
};

class TFXGroup : public TBitmapFXCustomCollage, public virtual IFXGroup {
 public:
  PWK_BITMAPFX_CLASS(TFXGroup, TFXGroupProperty, "{F918E061-2DA1-482A-BF2F-F44BEAC01415}")
  PWK_QUERY_INTERFACES(TBitmapFXCustomCollage, IFXGroup)
  using TBitmapFXCustomCollage::ApplyEffect;

  // A group that a recipe's children entry made.
  static IPtr<TFXGroup> CreateImplicit();

  std::string GetText() override;
  bool KeepOriginal() override { return false; }
  bool GetImplicit() override { return FImplicit; }

 private:
  bool FImplicit = false;
};
