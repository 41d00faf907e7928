#include "effects/BitmapFX.Sharpen.Imp.h"

#include <algorithm>

#include "effects/BitmapFX.PropertyChunk.h"
#include "framework/Gettext.h"
#include "raster/BitmapTools.h"

bool TFXSharpenProperty::SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::SaveToStream(DNF, Header)) return false;
  return SaveFXSubChunk(DNF, 0, [&] { DNF->WriteInteger(FSharpenValue); });
}

bool TFXSharpenProperty::LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::LoadFromStream(DNF, Header)) return false;
  return LoadFXSubChunk(DNF, [&](int32_t) { FSharpenValue = DNF->ReadInteger(); });
}

IPtr<IGUIDList> TFXSharpenProperty::GetPropertySheets() {
  IPtr<IGUIDList> sheets = TBitmapFXProperty::GetPropertySheets();
  sheets->Add(TGUID::Parse("{3F1E0872-9D18-4084-BB4B-420E520DA9F3}"));
  return sheets;
}

std::string TFXSharpen::GetText() { return LoadResString("Schärfen"); }

void TFXSharpen::ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& /*Matrix*/,
                             const IPtr<IVFSFileEnvironment>& /*Environment*/, const IPtr<IInterface>& /*Owner*/) {
  if (!Bitmap || Bitmap->Empty()) return;
  IPtr<IBitmap32> copy;
  SharpenBitmap(Bitmap, 9, copy);
  // An opaque draw replaces the picture whatever the weight (the raster skips a transparent
  // master alpha before it looks at the draw mode). A master alpha outside 0..255 is not
  // one the blend tables take.
  if (copy->GetDrawMode() != dmOpaque)
    copy->SetMasterAlpha(uint32_t(std::clamp<int64_t>(Properties()->GetSharpenValue(), 0, 255)));
  copy->DrawTo(Bitmap, 0, 0);
}
