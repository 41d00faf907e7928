// The random choice ("Zufallsauswahl"): every child branch runs, and the engine keeps the
// result of one enabled branch picked by the walk's seeded generator. It has no parameters
// beyond the common ones.
#pragma once

#include "effects/BitmapFX.Imp.h"

struct IFXRandomProperty : virtual IInterface {
  PWK_INTERFACE(IInterface, "{42809515-CB25-4C3E-AA4D-3A0348B40BA7}");
};

struct IFXRandom : virtual IBitmapFX {
  PWK_INTERFACE(IBitmapFX, "{718F153C-67CF-4CAF-9DBD-68B2853EC599}");
};

// Stream form after the base: one empty version-0 sub-chunk.
class TFXRandomProperty : public TBitmapFXProperty, public IFXRandomProperty {
 public:
  PWK_CLASS_GUID(TFXRandomProperty, "{4F65A766-14F2-43B8-99E1-F4DF66DE0D58}");
  PWK_PROPERTY_CLASS(TFXRandomProperty)
  PWK_QUERY_INTERFACES(TBitmapFXProperty, IFXRandomProperty)
  using TBitmapFXProperty::LoadFromStream;
  using TBitmapFXProperty::SaveToStream;

  bool LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  bool SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
};

class TFXRandom : public TBitmapFXCustomRandom, public virtual IFXRandom {
 public:
  PWK_BITMAPFX_CLASS(TFXRandom, TFXRandomProperty, "{D479AE55-F4DA-48B4-AAB9-EB9459B4DD15}")
  PWK_QUERY_INTERFACES(TBitmapFXCustomRandom, IFXRandom)
  using TBitmapFXCustomRandom::ApplyEffect;

  std::string GetText() override;
  // Leaves Bitmap and Matrix as they are: the engine makes the choice.
  void ApplyEffect(IPtr<IBitmap32>& /*Bitmap*/, TFloatMatrix& /*Matrix*/,
                   const IPtr<IVFSFileEnvironment>& /*Environment*/, const IPtr<IInterface>& /*Owner*/) override {}
};
