/*
 * Stretches a bitmap's levels between two point colours and stores the settings in a sub-chunk.
 * ApplyEffect bakes the matrix, then passes the node's parameter object to
 * ApplyHistogramCorrectionOf, which puts the corrected copy into Bitmap. Saving and loading must
 * handle the fields in the same order, because the data carries no field names.
 */
#include "effects/BitmapFX.HistogramCorrection.Imp.h"

#include "effects/BitmapFX.Engine.h"
#include "effects/BitmapFX.PropertyChunk.h"
#include "framework/Gettext.h"

bool TFXHistogramCorrectionProperty::SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::SaveToStream(DNF, Header)) return false;
  return SaveFXSubChunk(DNF, 0, [&] {
    DNF->WriteCardinal(FBlackPoint);
    DNF->WriteCardinal(FWhitePoint);
    DNF->WriteByte(uint8_t(FChannelCombineMode));
    uint8_t list[5];
    uint8_t n = 0;
    // The set is written as a counted list of ordinals: with bits 0 and 2 set (mask 5), the count
    // is 2 and the bytes 0 and 2 follow.
    for (uint8_t c = 0; c <= 4; ++c)
      if (FChannels & (1u << c)) list[n++] = c;
    DNF->WriteByte(n);
    for (uint8_t i = 0; i < n; ++i) DNF->WriteByte(list[i]);
  });
}

bool TFXHistogramCorrectionProperty::LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::LoadFromStream(DNF, Header)) return false;
  return LoadFXSubChunk(DNF, [&](int32_t) {
    FBlackPoint = DNF->ReadCardinal();
    FWhitePoint = DNF->ReadCardinal();
    const uint8_t mode = DNF->ReadByte();
    // A combine mode this version does not know keeps the channels apart rather than
    // reading an undefined enumeration value.
    FChannelCombineMode = mode <= hgccmSeparate ? TDNHistogramChannelCombineMode(mode) : hgccmSeparate;
    const uint8_t n = DNF->ReadByte();
    FChannels = 0;
    for (uint8_t i = 0; i < n; ++i) {
      const uint8_t c = DNF->ReadByte();
      // An ordinal above 7 is consumed but sets no bit, so the reading position stays right for
      // the next one.
      if (c <= 7) FChannels = TDNHistogramChannels(FChannels | (1u << c));
    }
  });
}

IPtr<IGUIDList> TFXHistogramCorrectionProperty::GetPropertySheets() {
  IPtr<IGUIDList> sheets = TBitmapFXProperty::GetPropertySheets();
  sheets->Add(TGUID::Parse("{BDE85185-0E81-42D0-99BD-6B2D44D8893F}"));
  return sheets;
}

void TFXHistogramCorrectionProperty::AutoFindBlackWhite(const IPtr<IBitmap32>& Src) {
  FindDarkestBrightestColors(Src, FBlackPoint, FWhitePoint);
}

void ApplyHistogramCorrectionOf(IPtr<IBitmap32>& Bitmap, TFXHistogramCorrectionProperty* P) {
  // Keeps the input alive while Bitmap is emptied to receive the output; a null input leaves
  // Bitmap null.
  IPtr<IBitmap32> source = Bitmap;
  Bitmap = nullptr;
  if (!source) return;
  // The refusal of a channel set reaches the engine as one of its own errors, message kept.
  try {
    ApplyHistogramCorrection(source, Bitmap, P->GetBlackPoint(), P->GetWhitePoint(), P->GetChannels(),
                             P->GetChannelCombineMode());
  } catch (const EBitmapFXError&) {
    throw;
  } catch (const Exception& e) {
    Bitmap = nullptr;
    throw EBitmapFXError(e.what());
  }
}

std::string TFXHistogramCorrection::GetText() { return LoadResString("Histogramm"); }

void TFXHistogramCorrection::ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix,
                                         const IPtr<IVFSFileEnvironment>& /*Environment*/,
                                         const IPtr<IInterface>& /*Owner*/) {
  // Has to come first, since the correction sees only pixels and is given no matrix.
  BakeMatrix(Bitmap, Matrix, 0, 0);
  ApplyHistogramCorrectionOf(Bitmap, Properties());
}
