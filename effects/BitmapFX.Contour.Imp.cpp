/*
 * Draws a band along the edge of the picture's shape with the help of a signed distance field. The
 * parameters are a width with a unit, a colour, the shape's opacity and the side of the edge.
 * ApplyEffect_SDF bakes the matrix, turns the width into pixels, enlarges the canvas, moves the
 * matrix to match, and only then builds the field and runs the shader. That order matters, since
 * each step relies on the bitmap left by the one before.
 */
#include "effects/BitmapFX.Contour.Imp.h"

#include <algorithm>
#include <cmath>

#include "effects/BitmapFX.Engine.h"
#include "effects/BitmapFX.PropertyChunk.h"
#include "framework/Gettext.h"
#include "imaging/core/util/IEImageLimits.h"
#include "raster/Bitmap32.SDF.h"
#include "raster/BitmapTools.h"

// ---- Parameters ------------------------------------------------------------------------------

IPtr<IUnitSystem> TFXContourProperty::UnitSystem() {
  return PixelUnitSystems().LengthWithPixelAndDefaultPercentAndPixelConversion;
}

TFXContourProperty::TFXContourProperty() : FWidth(TUnitValue::Create(UnitSystem(), 5.0f, utMillimeter, 72.0f)) {}

bool TFXContourProperty::SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::SaveToStream(DNF, Header)) return false;
  // A unit value that cannot write fails the save; the sub-chunk is closed all the same.
  return SaveFXSubChunk(DNF, 2, [&] {
    if (!FWidth.SaveToStream(DNF)) throw EWriteError(RTLConsts::SWriteError);
    DNF->WriteInteger(int32_t(FBorderColor));
    DNF->WriteSingle(FShapeOpacity);
    DNF->WriteByte(uint8_t(FContourType));
  });
}

bool TFXContourProperty::LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::LoadFromStream(DNF, Header)) return false;
  return LoadFXSubChunk(DNF, [&](int32_t version) {
    if (version >= 2) {
      if (!FWidth.LoadFromStream(DNF)) throw EReadError(RTLConsts::SReadError);
    } else {
      // Before version 2 the width was a bare Single in centimetres, so 0.5 is loaded as 0.5 cm.
      FWidth = TUnitValue::Create(UnitSystem(), DNF->ReadSingle(), utCentimeter, 0);
    }
    FBorderColor = TColor32(DNF->ReadInteger());
    if (version == 0) {
      // Version 0 has three Singles here that are no longer used. They must still be read, or the
      // type byte would be taken from the wrong position.
      for (int i = 0; i < 3; ++i) DNF->ReadSingle();
      FShapeOpacity = 1.0f;
    } else {
      FShapeOpacity = DNF->ReadSingle();
    }
    // An ordinal this version does not know falls back to the default.
    const uint8_t type = DNF->ReadByte();
    FContourType = type <= ctBoth ? TContourType(type) : ctOuter;
  });
}

IPtr<IGUIDList> TFXContourProperty::GetPropertySheets() {
  IPtr<IGUIDList> sheets = TBitmapFXProperty::GetPropertySheets();
  sheets->Add(TGUID::Parse("{FB7AA3EC-5389-4725-9FBC-DCBDB28473BB}"));
  return sheets;
}

// ---- The effect -------------------------------------------------------------------------------

float ContourBandWidth(const TUnitValue& Width, TContourType Type, int32_t W, int32_t H, float DPI) {
  const TUnitType u = Width.CurrentUnit();
  const float v = Width.CurrentValue();
  const float larger = float(std::max(W, H));
  // Not a number stays one, so that the effect refuses it rather than drawing 1 pixel.
  if (std::isnan(v)) return v;
  if (Type == ctBoth) {
    // A percentage is held as a fraction of the larger side: 0.02 on 800 x 600 is 16 pixels,
    // halved to 8 for this type. Percentages are not raised to 1 pixel.
    if (u == utPercent) return v * larger / 2;
    if (u == utPixelNonConv) return v / 2;
    TUnitValue half = Width;
    // A copy is halved in its own unit and then converted, so the minimum of 1 pixel applies to
    // the half and the caller's value stays unchanged.
    half.SetStoredValue(v / 2, Width.CurrentRef(), u, true);
    return std::max(1.0f, half.ConvertDef(utPixel, DPI, 0));
  }
  if (u == utPercent) return v * larger;
  if (u == utPixelNonConv) return std::max(1.0f, v);
  return std::max(1.0f, Width.ConvertDef(utPixel, DPI, 0));
}

std::string TFXContour::GetText() { return LoadResString("Kontur"); }

void TFXContour::ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix,
                             const IPtr<IVFSFileEnvironment>& /*Environment*/, const IPtr<IInterface>& /*Owner*/) {
  // The plain contour; passing true selects the glow shaders on the same path.
  ApplyEffect_SDF(Bitmap, Matrix, false);
}

void TFXContour::ApplyEffect_SDF(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix, bool Glow) {
  // Comes first because the size read below, and with it a percentage width, must be that of the
  // baked picture.
  BakeMatrix(Bitmap, Matrix, 0, 0);
  if (!Bitmap) return;
  TFXContourProperty* p = Properties();
  const int32_t w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  const TContourType type = p->GetContourType();
  float W = ContourBandWidth(p->GetWidth(), type, w, h, GetDPI());
  // Must stand before the casts to Integer below, which are undefined for NaN and infinity.
  if (!std::isfinite(W)) throw EBitmapFXError(LoadResString("Die Breite der Kontur ist ungültig"));
  // A negative width (a negative percentage) draws no band.
  W = std::max(W, 0.0f);
  // The margin needs whole pixels, so 2.3 gives 3, while the shader still gets the fractional W.
  const double n = std::ceil(double(W));
  const float opacity = p->GetShapeOpacity();
  // An opacity of 0.5 becomes 128. NaN fails both comparisons and ends as 0.
  const uint8_t O = opacity >= 1.0f   ? 255
                    : opacity > 0.0f ? uint8_t(std::clamp(std::nearbyint(opacity * 255.0f), 0.0f, 255.0f))
                                     : 0;
  // An inner band needs no room outside, so one pixel of margin is enough. With a band of 2.3 on a
  // width of 100, the canvas becomes 102 wide for the inner type and 106 for the others.
  const double m = type == ctInner ? 1.0 : n;
  // Calculated in double so that a huge width reaches the limit test below instead of overflowing;
  // the casts after that test are then in range.
  const double nw = double(w) + 2 * m, nh = double(h) + 2 * m;
  if (nw > INT32_MAX || nh > INT32_MAX || !IEImageSizeAllowed(int64_t(nw), int64_t(nh), 32))
    throw EBitmapFXError(LoadResString("Die Kontur ist für ein Bild zu breit"));
  const int32_t mi = int32_t(m);
  ExpandBitmapCanvas(Bitmap, int32_t(nw), int32_t(nh), mi, mi, 0);
  // The picture now starts mi pixels further in, so the matrix moves back by the same amount and
  // the picture keeps its place.
  TranslateMatrix(Matrix, float(-mi), float(-mi));

  TCamfer3SignedDistanceFieldGenerator generator;
  // Needs the enlarged bitmap, because field and shader have to work on the same canvas.
  generator.GenerateSDF(Bitmap, type == ctInner ? sdfInside : type == ctOuter ? sdfOutside : sdfBoth);
  const float* field = generator.SDF();
  const int32_t pad = generator.SDFPadding();
  const TColor32 c = p->GetBorderColor();
  // Glow and contour shaders take the same arguments, so the flag only picks the function. The
  // default branch serves ctBoth.
  switch (type) {
    case ctInner:
      (Glow ? TSignedDistanceFieldShader::InnerGlow : TSignedDistanceFieldShader::InnerContour)(Bitmap, field, c, pad,
                                                                                                W, O);
      break;
    case ctOuter:
      (Glow ? TSignedDistanceFieldShader::OuterGlow : TSignedDistanceFieldShader::OuterContour)(Bitmap, field, c, pad,
                                                                                                W, O);
      break;
    default:
      (Glow ? TSignedDistanceFieldShader::MiddleGlow : TSignedDistanceFieldShader::MiddleContour)(Bitmap, field, c,
                                                                                                  pad, W, O);
      break;
  }
}
