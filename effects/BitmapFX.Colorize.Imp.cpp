/*
 * Changes each pixel in HSL space and converts it back, either shifting its hue and saturation or
 * replacing them with a fixed tone; lightness is shifted in both modes. ApplyEffect walks the
 * bitmap in place and calls ColorizePixel with the current parameters.
 */
#include "effects/BitmapFX.Colorize.Imp.h"

#include "effects/BitmapFX.PropertyChunk.h"
#include "framework/Gettext.h"
#include "raster/Bitmap32Imp.h"
#include "raster/BitmapTools.h"
#include "raster/Raster32.Color.h"

bool TFXColorizeProperty::SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::SaveToStream(DNF, Header)) return false;
  return SaveFXSubChunk(DNF, 0, [&] {
    DNF->WriteBool(FColorize);
    DNF->WriteInteger(FHue);
    DNF->WriteInteger(FSaturation);
    DNF->WriteInteger(FLightness);
  });
}

bool TFXColorizeProperty::LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::LoadFromStream(DNF, Header)) return false;
  return LoadFXSubChunk(DNF, [&](int32_t) {
    FColorize = DNF->ReadBool();
    FHue = DNF->ReadInteger();
    FSaturation = DNF->ReadInteger();
    FLightness = 0;
    // Tested by the end of the sub-chunk, not by version, since data with and without this field
    // shares version 0.
    if (!DNF->SubChunkEnd()) FLightness = DNF->ReadInteger();
  });
}

IPtr<IGUIDList> TFXColorizeProperty::GetPropertySheets() {
  IPtr<IGUIDList> sheets = TBitmapFXProperty::GetPropertySheets();
  sheets->Add(TGUID::Parse("{5180BEB1-995E-48FF-95CB-735D31AD1E11}"));
  return sheets;
}

std::string TFXColorize::GetText() { return LoadResString("Einfärben"); }

TColor32 ColorizePixel(TColor32 Pixel, bool Colorize, int32_t Hue, int32_t Saturation, int32_t Lightness) {
  float h, s, l;
  Color32ToHSL(Pixel, h, s, l);
  if (Colorize) {
    h = float(Hue) / 360.0f;
    // Maps -255..255 to 0..510/512, so 0 gives about 0.5. The sum is taken in 64 bits so that it
    // cannot overflow.
    s = float(int64_t(Saturation) + 255) / 512.0f;
  } else {
    // In 64 bits, so that a hue near the Integer limits still wraps into 0..359.
    int64_t w = (int64_t(h * 360.0f) + int64_t(Hue)) % 360;
    // The remainder keeps its sign: hue 30 shifted by -50 gives -20, which becomes 340.
    if (w < 0) w += 360;
    h = float(w) / 360.0f;
    s = s + float(Saturation) / 255.0f;
    if (s >= 1) s = 1;
    else if (s <= 0) s = 0;
  }
  // A step of 255 spans the full range, so 51 adds 0.2.
  l = l + float(Lightness) / 255.0f;
  if (l > 1) l = 1;
  else if (l < 0) l = 0;
  return (HSLToColor32(h, s, l) & 0x00FFFFFFu) | (Pixel & 0xFF000000u);
}

void TFXColorize::ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& /*Matrix*/,
                              const IPtr<IVFSFileEnvironment>& /*Environment*/, const IPtr<IInterface>& /*Owner*/) {
  TFXColorizeProperty* p = Properties();
  // Neutral settings skip the loop, because the trip through HSL cuts the hue to whole degrees and
  // could alter pixels.
  if (!p->GetColorize() && p->GetHue() == 0 && p->GetSaturation() == 0 && p->GetLightness() == 0) return;
  if (!Bitmap || Bitmap->Empty()) return;
  const int64_t count = int64_t(Bitmap->GetWidth()) * Bitmap->GetHeight();
  TColor32* px = Bitmap->GetBits();
  for (int64_t i = 0; i < count; ++i)
    px[i] = ColorizePixel(px[i], p->GetColorize(), p->GetHue(), p->GetSaturation(), p->GetLightness());
  if (auto* o = GetBitmap32Object(Bitmap)) o->Changed();
}
