#include "effects/BitmapFX.Transparency.Imp.h"

#include <algorithm>

#include "effects/BitmapFX.PropertyChunk.h"
#include "framework/Gettext.h"

bool TFXTransparencyProperty::SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::SaveToStream(DNF, Header)) return false;
  return SaveFXSubChunk(DNF, 0, [&] { DNF->WriteCardinal(FMasterAlpha); });
}

bool TFXTransparencyProperty::LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::LoadFromStream(DNF, Header)) return false;
  return LoadFXSubChunk(DNF, [&](int32_t) { FMasterAlpha = DNF->ReadCardinal(); });
}

IPtr<IGUIDList> TFXTransparencyProperty::GetPropertySheets() {
  IPtr<IGUIDList> sheets = TBitmapFXProperty::GetPropertySheets();
  sheets->Add(TGUID::Parse("{1400F37D-81B2-4168-A9DD-8950A35ADB1A}"));
  return sheets;
}

std::string TFXTransparency::GetText() { return LoadResString("Transparenz"); }

uint32_t ScaledMasterAlpha(uint32_t Current, uint32_t Factor) {
  // A factor above 255 from JSON or a stored tree would wrap a 32-bit product or leave a
  // master alpha past what the blend tables index; the product is taken in 64 bits and the
  // result kept to 255.
  return uint32_t(std::min<uint64_t>(255, uint64_t(Current) * Factor / 255));
}

void TFXTransparency::ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& /*Matrix*/,
                                  const IPtr<IVFSFileEnvironment>& /*Environment*/,
                                  const IPtr<IInterface>& /*Owner*/) {
  if (!Bitmap) return;
  Bitmap->SetMasterAlpha(ScaledMasterAlpha(Bitmap->GetMasterAlpha(), Properties()->GetMasterAlpha()));
}
