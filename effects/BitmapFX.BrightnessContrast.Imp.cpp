/*
 * Stores brightness and contrast as two Singles in a sub-chunk behind the base property data and
 * applies them to the bitmap in place. Saving and loading must keep the same field order, because
 * the data does not name its values. The effect turns both fractions into whole percentages, hands
 * them to the shared bitmap routine and leaves the matrix alone.
 */
#include "effects/BitmapFX.BrightnessContrast.Imp.h"

#include "effects/BitmapFX.PropertyChunk.h"
#include "framework/Gettext.h"
#include "raster/BitmapTools.h"

bool TFXBrightnessContrastProperty::SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::SaveToStream(DNF, Header)) return false;
  return SaveFXSubChunk(DNF, 0, [&] {
    DNF->WriteSingle(FBrightness);
    DNF->WriteSingle(FContrast);
  });
}

bool TFXBrightnessContrastProperty::LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::LoadFromStream(DNF, Header)) return false;
  return LoadFXSubChunk(DNF, [&](int32_t) {
    FBrightness = DNF->ReadSingle();
    FContrast = DNF->ReadSingle();
  });
}

IPtr<IGUIDList> TFXBrightnessContrastProperty::GetPropertySheets() {
  IPtr<IGUIDList> sheets = TBitmapFXProperty::GetPropertySheets();
  sheets->Add(TGUID::Parse("{82387D7B-A01D-48BD-B1EF-E08ECC5DE85B}"));
  return sheets;
}

std::string TFXBrightnessContrast::GetText() { return LoadResString("Helligkeit/Kontrast"); }

void TFXBrightnessContrast::ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& /*Matrix*/,
                                        const IPtr<IVFSFileEnvironment>& /*Environment*/,
                                        const IPtr<IInterface>& /*Owner*/) {
  // The product is taken in double precision: Single · 100 of a value near the 32-bit
  // limit is still a whole number there.
  const int32_t b = FXRoundToInt32(double(Properties()->GetBrightness()) * 100.0, "Brightness");
  // Both conversions run before the null test, so an unusable value raises even without a bitmap.
  // A contrast of 0.25 becomes 25.
  const int32_t c = FXRoundToInt32(double(Properties()->GetContrast()) * 100.0, "Contrast");
  if (!Bitmap) return;
  ApplyBrightnessContrast(Bitmap, b, c);
}
