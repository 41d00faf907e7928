/*
 * Lays one colour over every pixel, in one of two ways chosen by the ConsiderTransparency flag.
 * One path blends pixel by pixel and puts the old alpha back; the other lets the bitmap fill its
 * whole area in merge mode. Colour and flag travel in a sub-chunk behind the base data, in the
 * same order for saving and loading.
 */
#include "effects/BitmapFX.ColorFill.Imp.h"

#include "effects/BitmapFX.PropertyChunk.h"
#include "framework/Gettext.h"
#include "raster/Bitmap32Imp.h"
#include "raster/BitmapTools.h"
#include "raster/Raster32.Blend.h"

bool TFXColorFillProperty::SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::SaveToStream(DNF, Header)) return false;
  return SaveFXSubChunk(DNF, 0, [&] {
    DNF->WriteCardinal(FFillColor);
    DNF->WriteBool(FConsiderTransparency);
  });
}

bool TFXColorFillProperty::LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::LoadFromStream(DNF, Header)) return false;
  return LoadFXSubChunk(DNF, [&](int32_t) {
    FFillColor = DNF->ReadCardinal();
    FConsiderTransparency = DNF->ReadBool();
  });
}

IPtr<IGUIDList> TFXColorFillProperty::GetPropertySheets() {
  IPtr<IGUIDList> sheets = TBitmapFXProperty::GetPropertySheets();
  sheets->Add(TGUID::Parse("{79AB0875-E143-4572-A965-920C8B4E381B}"));
  return sheets;
}

std::string TFXColorFill::GetText() { return LoadResString("Farbfüllung"); }

void TFXColorFill::ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& /*Matrix*/,
                               const IPtr<IVFSFileEnvironment>& /*Environment*/, const IPtr<IInterface>& /*Owner*/) {
  if (!Bitmap || Bitmap->Empty()) return;
  const TColor32 fill = Properties()->GetFillColor();
  if (Properties()->GetConsiderTransparency()) {
    // Only the colour moves towards the fill; each pixel keeps its own alpha.
    const TColor32 m = AlphaComponent(fill);
    // Runs on every exit from this block. MMX registers overlap the x87 ones, so floating-point
    // code could go wrong if the state were left uncleared after blending.
    struct TEndBlock {
      ~TEndBlock() { ClearMMXState(); }
    } endBlock;
    // Widened before multiplying: 50000 x 50000 pixels would not fit 32 bits.
    const int64_t count = int64_t(Bitmap->GetWidth()) * Bitmap->GetHeight();
    TColor32* p = Bitmap->GetBits();
    for (int64_t i = 0; i < count; ++i) {
      const TColor32 alpha = p[i] & 0xFF000000u;
      TColor32 c = p[i];
      BlendMemEx(fill, c, m);
      p[i] = (c & 0x00FFFFFFu) | alpha;
    }
    // The pixels were written directly through the pointer, so the bitmap has to be told.
    if (auto* o = GetBitmap32Object(Bitmap)) o->Changed();
  } else {
    // The mode belongs to the caller's bitmap, so it is put back on the exception path too.
    const TCombineMode saved = Bitmap->GetCombineMode();
    Bitmap->SetCombineMode(cmMerge);
    try {
      Bitmap->FillRectTS(Bitmap->BoundsRect(), fill);
    } catch (...) {
      Bitmap->SetCombineMode(saved);
      throw;
    }
    Bitmap->SetCombineMode(saved);
  }
}
