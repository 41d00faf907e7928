/*
 * Draws a drop shadow behind a picture and stores its parameters. ApplyEffect bakes the pending
 * matrix, asks ShadowGeometry for a whole-pixel offset and radius, builds the shadow on a scratch
 * canvas and redraws shadow and picture on an enlarged bitmap, the picture last. Both canvas sizes
 * are checked before the bitmap is resized, because they grow with the radius. Lengths keep their
 * units until then, so the same parameters can give other offsets on a picture of another size or
 * DPI.
 */
#include "effects/BitmapFX.Shadow.Imp.h"

#include <algorithm>
#include <cmath>

#include "effects/BitmapFX.Engine.h"
#include "effects/BitmapFX.PropertyChunk.h"
#include "framework/Gettext.h"
#include "imaging/core/util/IEImageLimits.h"
#include "raster/Bitmap32Imp.h"
#include "raster/BitmapTools.h"

// ---- Parameters ------------------------------------------------------------------------------

IPtr<IUnitSystem> TFXShadowProperty::LengthUnitSystem() {
  return PixelUnitSystems().LengthWithPixelAndDefaultPercentAndPixelConversion;
}

IPtr<IUnitSystem> TFXShadowProperty::AngleUnitSystem() { return PixelUnitSystems().Angle; }

TFXShadowProperty::TFXShadowProperty()
    : FDistance(TUnitValue::Create(LengthUnitSystem(), 0.2f, utCentimeter, 0)),
      FAngle(TUnitValue::Create(AngleUnitSystem(), 45.0f, utDegree, 0)),
      FShadowSize(TUnitValue::Create(LengthUnitSystem(), 0.1f, utCentimeter, 0)) {}

bool TFXShadowProperty::SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::SaveToStream(DNF, Header)) return false;
  // A unit value that cannot write fails the save; the sub-chunk is closed all the same.
  return SaveFXSubChunk(DNF, 2, [&] {
    if (!FAngle.SaveToStream(DNF) || !FDistance.SaveToStream(DNF) || !FShadowSize.SaveToStream(DNF))
      throw EWriteError(RTLConsts::SWriteError);
    DNF->WriteByte(FAlpha);
    DNF->WriteByte(FRed);
    DNF->WriteByte(FGreen);
    DNF->WriteByte(FBlue);
    DNF->WriteBool(FUseImageColors);
  });
}

bool TFXShadowProperty::LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::LoadFromStream(DNF, Header)) return false;
  return LoadFXSubChunk(DNF, [&](int32_t version) {
    // Before version 2 the angle is a bare Single in degrees and the two lengths are Singles in
    // FLegacyUnitType. The order angle, distance, size is the same in both forms.
    if (version >= 2) {
      if (!FAngle.LoadFromStream(DNF) || !FDistance.LoadFromStream(DNF) || !FShadowSize.LoadFromStream(DNF))
        throw EReadError(RTLConsts::SReadError);
    } else {
      FAngle = TUnitValue::Create(AngleUnitSystem(), DNF->ReadSingle(), utDegree, 0);
      FDistance = TUnitValue::Create(LengthUnitSystem(), DNF->ReadSingle(), FLegacyUnitType, 0);
      FShadowSize = TUnitValue::Create(LengthUnitSystem(), DNF->ReadSingle(), FLegacyUnitType, 0);
    }
    FAlpha = DNF->ReadByte();
    if (version == 0) {
      FRed = FGreen = FBlue = 0;
    } else {
      FRed = DNF->ReadByte();
      FGreen = DNF->ReadByte();
      FBlue = DNF->ReadByte();
    }
    // The flag is optional at the end of the sub-chunk; without it the present value stays.
    if (!DNF->SubChunkEnd()) FUseImageColors = DNF->ReadBool();
  });
}

IPtr<IGUIDList> TFXShadowProperty::GetPropertySheets() {
  IPtr<IGUIDList> sheets = TBitmapFXProperty::GetPropertySheets();
  sheets->Add(TGUID::Parse("{F1801727-18E5-41F7-9005-2A9E16EC604B}"));
  return sheets;
}

// ---- The effect -------------------------------------------------------------------------------

namespace {

// V with its current value multiplied by F, converted to pixels at DPI (0 when it cannot be).
double ScaledPixels(const TUnitValue& V, double F, float DPI) {
  TUnitValue s = V;
  s.SetStoredValue(float(V.CurrentValue() * F), V.CurrentRef(), V.CurrentUnit(), true);
  return s.ConvertDef(utPixel, DPI, 0);
}

// Truncates toward zero. The 1e9 limit lies inside the int32_t range, since casting a double
// beyond that range is undefined.
bool ToInt(double V, int32_t& Out) {
  if (!std::isfinite(V) || std::fabs(V) > 1e9) return false;
  Out = int32_t(V);
  return true;
}

}  // namespace

// Percentages scale per axis for the offset but by the longer side for the radius. A distance of
// 10 percent at 45 degrees on 400 x 200 gives cos 0.707 * 40 = 28 and sin 0.707 * 20 = 14.
bool ShadowGeometry(TFXShadowProperty* P, int32_t W, int32_t H, float DPI, int32_t& Dx, int32_t& Dy, int32_t& R) {
  const double a = P->GetAngle().ConvertDef(utRad, 0, 0);
  const TUnitValue d = P->GetDistance();
  const float v = d.CurrentValue();
  double dx, dy;
  switch (d.CurrentUnit()) {
    case utPercent:
      dx = std::cos(a) * (v / 100.0 * W);
      dy = std::sin(a) * (v / 100.0 * H);
      break;
    case utPixelNonConv:
      dx = std::cos(a) * v;
      dy = std::sin(a) * v;
      break;
    default:
      dx = ScaledPixels(d, std::cos(a), DPI);
      dy = ScaledPixels(d, std::sin(a), DPI);
      break;
  }
  const TUnitValue s = P->GetShadowSize();
  double x;
  switch (s.CurrentUnit()) {
    case utPercent:
      x = s.CurrentValue() / 100.0 * std::max(W, H);
      break;
    case utPixelNonConv:
      x = s.CurrentValue();
      break;
    default:
      x = s.ConvertDef(utPixel, DPI, 0);
      break;
  }
  if (!std::isfinite(x) || !std::isfinite(dx) || !std::isfinite(dy)) return false;
  // Halves go to the even neighbour.
  if (!ToInt(std::nearbyint(dx), Dx) || !ToInt(std::nearbyint(dy), Dy)) return false;
  // Any positive fraction rounds up, so 7.2 gives 8 and 0.3 gives 1, while -0.5 gives 0 and the
  // caller draws nothing.
  const double whole = std::trunc(x);
  return ToInt(whole + (x - whole > 0 ? 1 : 0), R);
}

std::string TFXShadow::GetText() { return LoadResString("Schatten"); }

void TFXShadow::ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix,
                            const IPtr<IVFSFileEnvironment>& /*Environment*/, const IPtr<IInterface>& /*Owner*/) {
  IPtr<IBitmap32> P = NewBitmap32();
  BakeMatrix(Bitmap, Matrix, 0, 0);
  if (!Bitmap) return;
  TFXShadowProperty* p = Properties();
  const int32_t W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
  int32_t dx = 0, dy = 0, r = 0;
  if (!ShadowGeometry(p, W, H, GetDPI(), dx, dy, r))
      throw EBitmapFXError(LoadResString("Der Schatten hat ungültige Maße"));
  // A size below one pixel (zero or negative) draws no shadow.
  if (r <= 0) return;
  // The scratch canvas has a margin of 2 * r on every side, the final one r plus the offset. With
  // W = 100, r = 5 and dx = 3 they are 120 and 113 wide. The sums are 64-bit so that they cannot
  // wrap before the test.
  const int64_t sw = int64_t(W) + 4 * int64_t(r), sh = int64_t(H) + 4 * int64_t(r);
  const int64_t nw = int64_t(W) + std::abs(int64_t(dx)) + 2 * int64_t(r);
  const int64_t nh = int64_t(H) + std::abs(int64_t(dy)) + 2 * int64_t(r);
  if (sw > INT32_MAX || sh > INT32_MAX || nw > INT32_MAX || nh > INT32_MAX || !IEImageSizeAllowed(sw, sh, 32) ||
      !IEImageSizeAllowed(nw, nh, 32))
    throw EBitmapFXError(LoadResString("Der Schatten ist für ein Bild zu groß"));

  const bool best = GetQuality() == fxqNonRealtime;
  IPtr<IBitmap32> S = NewBitmap32();
  S->SetSize(int32_t(sw), int32_t(sh));
  S->Clear(0);
  Bitmap->SetDrawMode(dmOpaque);
  Bitmap->DrawTo(S, 2 * r, 2 * r);
  // Alpha, colours and UseImageColors count only at non-realtime quality; otherwise the plain
  // silhouette is used, though r still sets the margins.
  if (best) {
    if (p->GetUseImageColors())
      RenderRescaledShadow(S, p->GetAlpha(), false, r, false);
    else
      RenderRescaledColorShadow(S, p->GetAlpha(), p->GetRed(), r, p->GetGreen(), p->GetBlue(), false);
  } else {
    ConvertAlphaToSilhouette(S, S);
  }
  // P must take its copy before SetSize and Clear wipe Bitmap, as it is what gets drawn back on
  // top.
  P->Assign(Bitmap);
  P->SetDrawMode(dmBlend);
  Bitmap->SetSize(int32_t(nw), int32_t(nh));
  Bitmap->Clear(0);
  S->SetDrawMode(dmOpaque);
  // Cutting r off the left and top leaves the shadow's picture area at r + max(dx, 0). With r = 5
  // and dx = -3 it lands at 5 and the picture at 8, which is the offset of -3.
  S->DrawTo(Bitmap, std::max(dx, 0), std::max(dy, 0), MakeRect(r, r, int32_t(sw), int32_t(sh)));
  Bitmap->SetDrawMode(dmBlend);
  // Undoes the picture's shift inside the larger canvas: with r = 5 and dx = -3 it sits at 8, and
  // the matrix moves by -8.
  TranslateMatrix(Matrix, float(std::min(dx, 0) - r), float(std::min(dy, 0) - r));
  P->SetCombineMode(best ? cmMerge : cmBlend);
  P->DrawTo(Bitmap, r + std::max(-dx, 0), r + std::max(-dy, 0));
}
