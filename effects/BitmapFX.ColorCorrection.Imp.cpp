/*
 * Keeps three channel offsets in a sub-chunk behind the base property data and adds them to the
 * picture in place. Loading must mirror the order used when saving, since the Integers carry no
 * tag. The effect reads the offsets from its property object when it is applied and never touches
 * the matrix.
 */
#include "effects/BitmapFX.ColorCorrection.Imp.h"

#include "effects/BitmapFX.PropertyChunk.h"
#include "framework/Gettext.h"
#include "raster/BitmapTools.h"

bool TFXColorCorrectionProperty::SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::SaveToStream(DNF, Header)) return false;
  return SaveFXSubChunk(DNF, 0, [&] {
    // Written as R, G, B, although the fields are declared B, G, R; the stream order is the one
    // that counts.
    DNF->WriteInteger(FR);
    DNF->WriteInteger(FG);
    DNF->WriteInteger(FB);
  });
}

bool TFXColorCorrectionProperty::LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::LoadFromStream(DNF, Header)) return false;
  return LoadFXSubChunk(DNF, [&](int32_t) {
    FR = DNF->ReadInteger();
    FG = DNF->ReadInteger();
    FB = DNF->ReadInteger();
  });
}

IPtr<IGUIDList> TFXColorCorrectionProperty::GetPropertySheets() {
  IPtr<IGUIDList> sheets = TBitmapFXProperty::GetPropertySheets();
  sheets->Add(TGUID::Parse("{E8712A2D-8F09-4748-8229-E6A574DAA23F}"));
  return sheets;
}

std::string TFXColorCorrection::GetText() { return LoadResString("Farbkorrektur"); }

void TFXColorCorrection::ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& /*Matrix*/,
                                     const IPtr<IVFSFileEnvironment>& /*Environment*/,
                                     const IPtr<IInterface>& /*Owner*/) {
  if (!Bitmap) return;
  ShiftColorChannels(Bitmap, Properties()->GetR(), Properties()->GetG(), Properties()->GetB());
}
