/*
 * Stores, loads and applies a gamma correction with one value per colour channel. Five fields
 * travel through the stream, but ApplyEffect uses only four: the linked flag has no part in the
 * drawing.
 */
#include "effects/BitmapFX.GammaCorrection.Imp.h"

#include "effects/BitmapFX.Engine.h"
#include "effects/BitmapFX.PropertyChunk.h"
#include "framework/Gettext.h"
#include "raster/BitmapTools.h"

bool TFXGammaCorrectionProperty::SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::SaveToStream(DNF, Header)) return false;
  return SaveFXSubChunk(DNF, 0, [&] {
    DNF->WriteSingle(FGammaR);
    DNF->WriteSingle(FGammaG);
    DNF->WriteSingle(FGammaB);
    DNF->WriteBool(FLinked);
    DNF->WriteBool(FInverted);
  });
}

bool TFXGammaCorrectionProperty::LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::LoadFromStream(DNF, Header)) return false;
  // The version is ignored: each sub-chunk is read as the same five fields, in the order
  // SaveToStream writes them, so a new layout needs a branch here.
  return LoadFXSubChunk(DNF, [&](int32_t) {
    FGammaR = DNF->ReadSingle();
    FGammaG = DNF->ReadSingle();
    FGammaB = DNF->ReadSingle();
    FLinked = DNF->ReadBool();
    FInverted = DNF->ReadBool();
  });
}

IPtr<IGUIDList> TFXGammaCorrectionProperty::GetPropertySheets() {
  IPtr<IGUIDList> sheets = TBitmapFXProperty::GetPropertySheets();
  sheets->Insert(0, TGUID::Parse("{EF883E4D-A7A4-450F-B5FD-AD763E0C426E}"));
  return sheets;
}

std::string TFXGammaCorrection::GetText() { return LoadResString("Gamma"); }

void TFXGammaCorrection::ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix,
                                     const IPtr<IVFSFileEnvironment>& /*Environment*/,
                                     const IPtr<IInterface>& /*Owner*/) {
  BakeMatrix(Bitmap, Matrix, 0, 0);
  // Tested only after BakeMatrix, so a null Bitmap reaches that call too and just the gamma step
  // is skipped.
  if (!Bitmap) return;
  TFXGammaCorrectionProperty* p = Properties();
  ApplyGammaCorrection(Bitmap, p->GetInverted(), p->GetGammaR(), p->GetGammaG(), p->GetGammaB());
}
