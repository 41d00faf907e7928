/*
 * Applies one move, turn, scale or skew to a picture, mostly by multiplying it into the pending
 * matrix so that pixels are touched later. ApplyEffect picks one of three paths: a pure quarter
 * turn permutes the pixels at once, a high-quality or cropping scale draws into a new bitmap, and
 * everything else becomes a matrix factor. The two pixel paths replace Bitmap and leave only an
 * offset in Matrix. The parameters, the type and the quality flag live in the property object,
 * which also writes and reads them as a versioned sub-chunk.
 */
#include "effects/BitmapFX.Transformation.Imp.h"

#include <cmath>

#include "effects/BitmapFX.Engine.h"
#include "framework/Gettext.h"
#include "framework/InterfaceFactory.h"
#include "imaging/core/util/IEImageLimits.h"
#include "raster/BitmapTools.h"
#include "raster/RectTools.h"

namespace {

// Under the default rounding mode ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
float RoundHalfEven(double V) { return float(std::nearbyint(V)); }

// Pixels of a translation component on a side of Side pixels: percent is hundredths here.
float TranslationPixels(const TUnitValue& V, double Side, float DPI) {
  switch (V.CurrentUnit()) {
    // A value of 50 on a side of 200 moves by 100 pixels, whereas the scale functions below take
    // percent as a fraction, 1.0 being the full size.
    case utPercent: return RoundHalfEven(double(V.CurrentValue()) / 100.0 * Side);
    case utPixelNonConv: return RoundHalfEven(double(V.CurrentValue()));
    default: return V.ConvertDef(utPixel, DPI, 0);
  }
}

// The factor of one axis on the matrix path.
double ScaleFactor(const TUnitValue& V, double Side, float DPI, bool Relative) {
  // An empty side gets the neutral factor, which also keeps the divisions below from dividing by
  // zero.
  if (Side <= 0) return 1;
  const double v = V.CurrentValue();
  if (!Relative) {
    switch (V.CurrentUnit()) {
      case utPercent: return v;
      case utPixelNonConv: return v / Side;
      default: return double(V.ConvertDef(utPixel, DPI, 0)) / Side;
    }
  }
  switch (V.CurrentUnit()) {
    // A relative percentage is growth, as on the resampling path.
    case utPercent: return 1.0 + v;
    // Growth is turned into a factor: 50 pixels more on a side of 200 gives 1.25.
    case utPixelNonConv: return v / Side + 1.0;
    default: return ScaleGrowthPixels(V, DPI) / Side + 1.0;
  }
}

// The new extent of one axis on the resampling path (not yet an integer).
double ScaleExtent(const TUnitValue& V, double Side, float DPI, bool Relative) {
  // On a side of 200 a percent value of 0.5 gives 100, or 300 when relative, because the growth is
  // added to the old side.
  const double v = V.CurrentValue();
  if (!Relative) {
    switch (V.CurrentUnit()) {
      case utPercent: return Side * v;
      case utPixelNonConv: return v;
      default: return double(V.ConvertDef(utPixel, DPI, 0));
    }
  }
  switch (V.CurrentUnit()) {
    case utPercent: return Side + Side * v;
    case utPixelNonConv: return Side + v;
    default: return Side + ScaleGrowthPixels(V, DPI);
  }
}

// Turns a skew value into the shift per pixel of the side it is measured along: 50 pixels on a
// side of 200 give 0.25, and 45 degrees give a tangent of 1. Other units, percent among them, give
// no skew.
float SkewFactor(const TUnitValue& V, double Side, float DPI) {
  switch (V.CurrentUnit()) {
    case utCentimeter:
    case utMillimeter:
    case utInch:
    case utPixel: return Side > 0 ? float(double(V.ConvertDef(utPixel, DPI, 0)) / Side) : 0.0f;
    case utDegree:
    case utRad: return float(std::tan(double(V.ConvertDef(utRad, 0, 0))));
    case utPixelNonConv: return Side > 0 ? float(double(V.CurrentValue()) / Side) : 0.0f;
    default: return 0;
  }
}

// A size from parameters as an integer: raises before a canvas beyond the limit is asked for.
int32_t CheckedExtent(double V) {
  // The range is tested on the rounded double because converting an out-of-range or non-finite
  // double to int32_t is undefined. Zero passes, and so does -0.4, which rounds to zero.
  const double r = std::nearbyint(V);
  if (!std::isfinite(r) || r < 0 || r > 2147483647.0)
    throw EBitmapFXError(LoadResString("Ungültige Bildgröße aus den Parametern der Skalierung"));
  return int32_t(r);
}
}  // namespace

void ScaleValuesFor(const TTransformationData& T, int32_t W, int32_t H, TUnitValue& VX, TUnitValue& VY) {
  // Only a strictly taller picture swaps: 100 x 200 takes ScaleY for its width, while a square one
  // keeps the order.
  const bool swap = W < H && (T.ScaleOptions & ScaleOpt(soInvertIfPortrait));
  VX = swap ? T.ScaleY : T.ScaleX;
  VY = swap ? T.ScaleX : T.ScaleY;
}

double ScaleGrowthPixels(const TUnitValue& V, float DPI) {
  const TUnitType u = V.CurrentUnit();
  const TUnitValue five =
      TUnitValue::Create(PixelUnitSystems().LengthWithPixelAndDefaultPercentAndPixelConversion, 5, utCentimeter, 0);
  // Pixels carry the node's resolution; the 5 cm reference has none in pixels.
  const float ref5 = u == utPixel ? 0.0f : five.ConvertDef(u, 0, 0);
  // The difference is taken in the value's own unit and converted afterwards, so 7 cm means 2 cm
  // of growth, which is 200 pixels at 254 DPI. A pixel value counts as growth in full.
  const float d = V.CurrentValue() - ref5;
  if (u == utPixel) return d;
  TUnitValue diff = TUnitValue::Create(V.FUnitSystem, d, u, 0);
  return double(diff.ConvertDef(utPixel, DPI, 0));
}

TFXTransformationProperty::TFXTransformationProperty() : FTransformation(TTransformationData::CreateDefault()) {}

// Writes the base part, then the sub-chunk in the order LoadFromStream reads it. A failure in the
// data does not stop the flag and the type from being written; it only shows in the result.
// Exceptions end here as false.
bool TFXTransformationProperty::SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::SaveToStream(DNF, Header)) return false;
  bool open = false;
  try {
    DNF->BeginSubChunk(3);
    open = true;
    const bool ok = FTransformation.SaveToStream(DNF);
    DNF->WriteBool(FHQScale);
    DNF->WriteByte(uint8_t(FTransformationType));
    // Cleared before the call, so that an exception from EndSubChunk does not make the handler
    // close the chunk a second time.
    open = false;
    DNF->EndSubChunk();
    return ok;
  } catch (...) {
    if (open) {
      try {
        DNF->EndSubChunk();
      } catch (...) {
      }
    }
    return false;
  }
}

// Reads several generations of the sub-chunk, with p as its version. Members are assigned as they
// are read, so after a false result the object may hold a mixture of old and new values.
bool TFXTransformationProperty::LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::LoadFromStream(DNF, Header)) return false;
  bool open = false;
  try {
    int32_t p = 0;
    DNF->BeginReadSubChunk(p);
    open = true;
    int32_t t = -1;
    bool scaleFromBounds = false;
    bool ok = FTransformation.LoadFromStream(DNF, p == 0, false, t, scaleFromBounds);
    // The flag is in the stream from version 2 on, the separate type byte from version 3 on.
    // Before that the type comes from the transformation data through t, which stays -1 if the
    // data has none and is then refused below.
    FHQScale = p < 2 ? true : DNF->ReadBool();
    const int32_t type = p > 2 ? int32_t(DNF->ReadByte()) : t;
    // A type outside the four is no transformation this node can perform.
    if (type >= 0 && type <= int32_t(ttSkew))
      FTransformationType = TTransformationType(type);
    else
      ok = false;
    open = false;
    DNF->SkipSubChunk();
    return ok;
  } catch (...) {
    if (open) {
      try {
        DNF->SkipSubChunk();
      } catch (...) {
      }
    }
    return false;
  }
}

IPtr<IGUIDList> TFXTransformationProperty::GetPropertySheets() {
  IPtr<IGUIDList> sheets = TBitmapFXProperty::GetPropertySheets();
  if (sheets) sheets->Add(TGUID::Parse("{9F2E5054-37FB-4B14-9E59-FBEF7DEA7676}"));
  return sheets;
}

// Builds only the factor for the current type, starting from identity; combining it with the
// pending matrix is left to ApplyEffect.
void TFXTransformationProperty::Matrix(float DPI, const TRect& Rect, TRandom& Random, TFloatMatrix& m) {
  const double w = double(Rect.Right) - Rect.Left, h = double(Rect.Bottom) - Rect.Top;
  const TFloatMatrix identity = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  CopyMatrix(m, identity);
  const TTransformationData& t = FTransformation;
  switch (FTransformationType) {
    case ttTranslate:
      TranslateMatrix(m, TranslationPixels(t.TransX, w, DPI), TranslationPixels(t.TransY, h, DPI));
      break;
    case ttRotate: {
      float a = t.RotAngle.ConvertDef(utDegree, 0, 0);
      const float r = t.RandomRotAngle.ConvertDef(utDegree, 0, 0);
      // The draw is subtracted from a + r / 2, so a draw of r / 2 leaves the angle as set. Without
      // a spread no random number is used, which ApplyQuarterTurn relies on.
      if (r != 0) a = a + r / 2 - Random.RandomF(r);
      // A percent centre is a fraction of the side, so 0.5 on a width of 200 is 100, plus the
      // offset of Rect. Any other unit falls back to the middle.
      const float cx = float((t.RotCenterX.CurrentUnit() == utPercent ? t.RotCenterX.CurrentValue() * w : w * 0.5) +
                             Rect.Left);
      const float cy = float((t.RotCenterY.CurrentUnit() == utPercent ? t.RotCenterY.CurrentValue() * h : h * 0.5) +
                             Rect.Top);
      RotateMatrix(m, cx, cy, a);
      break;
    }
    case ttScale: {
      // Shifting by half the size before and after scaling makes the picture grow around its
      // middle: with factor 2, 0..200 becomes -100..300.
      TranslateMatrix(m, float(-w / 2), float(-h / 2));
      TUnitValue vx, vy;
      ScaleValuesFor(t, int32_t(w), int32_t(h), vx, vy);
      const bool rel = t.ScaleOptions & ScaleOpt(soRelative);
      double sx = ScaleFactor(vx, w, DPI, rel), sy = ScaleFactor(vy, h, DPI, rel);
      // Factors of 1.5 and 3 become 1.5 on both axes here and 3 in the next mode. The remaining
      // modes keep the axes independent.
      if (t.ScaleMode == smProportional) sx = sy = std::min(sx, sy);
      if (t.ScaleMode == smProportionalMax) sx = sy = std::max(sx, sy);
      ScaleMatrix(m, float(sx), float(sy));
      TranslateMatrix(m, float(w / 2), float(h / 2));
      break;
    }
    // The sides are crossed on purpose: a horizontal shift builds up along the height, a vertical
    // one along the width.
    case ttSkew: SkewMatrix(m, SkewFactor(t.SkewX, h, DPI), SkewFactor(t.SkewY, w, DPI)); break;
  }
}

std::string TFXTransformation::GetText() { return LoadResString("Transformation"); }

void TFXTransformation::ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix,
                                    const IPtr<IVFSFileEnvironment>& /*Environment*/,
                                    const IPtr<IInterface>& /*Owner*/) {
  BakeMatrix(Bitmap, Matrix, 0, 0);
  // A new generator is started from FSeed on each call, so the random angle does not depend on
  // earlier calls.
  TRandom random{uint64_t(FSeed)};
  TFXTransformationProperty* p = TransformationProperties();
  // Cropping takes the resampling path even with high quality off, because the matrix path has no
  // way to cut the picture.
  const bool resample =
      p->GetTransformationType() == ttScale && (p->GetHQScale() || p->GetScaleMode() == smProportionalCrop);
  if (!resample) {
    if (ApplyQuarterTurn(Bitmap, Matrix)) return;
    const TRect bounds = Bitmap ? Bitmap->BoundsRect() : TRect{};
    TFloatMatrix m;
    p->Matrix(GetDPI(), bounds, random, m);
    TFloatMatrix r;
    // The product goes to a temporary because Matrix is itself one of the operands.
    MultiplyFloatMatrix(r, Matrix, m);
    CopyMatrix(Matrix, r);
    return;
  }
  ApplyHQScale(Bitmap, Matrix, GetDPI());
}

int QuarterTurns(double Degrees) {
  if (!std::isfinite(Degrees) || std::fabs(Degrees) > 1e9) return -1;
  const double turns = std::nearbyint(Degrees / 90.0);
  // A quarter turn stored in radians or grads comes back a few millionths of a degree off.
  if (std::fabs(Degrees - turns * 90.0) > 1e-4) return -1;
  // The inner fmod keeps the sign, so adding 4 and reducing again brings it into 0..3: -90 degrees
  // give 3 and 450 give 1.
  return int(std::fmod(std::fmod(turns, 4.0) + 4.0, 4.0));
}

IPtr<IBitmap32> TurnedByQuarters(const IPtr<IBitmap32>& Bitmap, int Quarters) {
  if (!Bitmap || Bitmap->Empty() || Quarters <= 0 || Quarters > 3) return Bitmap;
  IPtr<IBitmap32> turned;
  GetInterfaceFactory()->CreateInterface(turned, HInstance);
  turned->SetDrawMode(Bitmap->GetDrawMode());
  turned->SetCombineMode(Bitmap->GetCombineMode());
  turned->SetStretchFilter(Bitmap->GetStretchFilter());
  turned->SetMasterAlpha(Bitmap->GetMasterAlpha());
  // The bitmap's own turns count clockwise.
  switch (Quarters) {
    // One counter-clockwise quarter equals three clockwise ones, hence 270 for 1 and 90 for 3.
    case 1: Bitmap->Rotate270(turned); break;
    case 2: Bitmap->Rotate180(turned); break;
    default: Bitmap->Rotate90(turned); break;
  }
  return turned;
}

bool TFXTransformation::ApplyQuarterTurn(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix) {
  TFXTransformationProperty* p = TransformationProperties();
  if (!Bitmap || Bitmap->Empty() || p->GetTransformationType() != ttRotate || !IsTranslationOnlyMatrix(Matrix))
    return false;
  const TTransformationData& t = p->GetTransformation();
  if (t.RandomRotAngle.ConvertDef(utDegree, 0, 0) != 0) return false;
  const int quarters = QuarterTurns(t.RotAngle.ConvertDef(utDegree, 0, 0));
  // Zero quarters, such as 360 degrees, go on as well: the bitmap then stays the same object and
  // the call still counts as done.
  if (quarters < 0) return false;
  // Where the node's matrix puts the turned picture: the corner of its bounds, with the
  // float noise of the sine beside a whole or half number dropped, on the pixel a baked
  // turn would start at.
  TRandom unused{uint64_t(FSeed)};
  TFloatMatrix m;
  p->Matrix(GetDPI(), Bitmap->BoundsRect(), unused, m);
  TFloatRect b;
  GetTransformedFloatBounds(FloatRect(Bitmap->BoundsRect()), m, b);
  // Without the rounding, 49.9999998 would floor to 49 instead of 50. A picture of 200 x 101
  // turned once about its middle has its corner at 49.5, -49.5 and starts at pixel 49, -50.
  auto corner = [](double v) { return std::floor(std::nearbyint(std::nearbyint(v * 1e4) / 1e4 * 1e3) / 1e3); };
  const double x = corner(b.Left), y = corner(b.Top);
  // This is the last exit before anything is changed, so the caller can still take the matrix path
  // with Bitmap and Matrix untouched.
  if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1073741824.0 || std::fabs(y) > 1073741824.0)
    return false;
  Bitmap = TurnedByQuarters(Bitmap, quarters);
  TranslateMatrix(Matrix, float(x), float(y));
  return true;
}

void TFXTransformation::ApplyHQScale(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix, float DPI) {
  if (!Bitmap) return;
  TFXTransformationProperty* p = TransformationProperties();
  const TTransformationData t = p->GetTransformation();
  const int32_t w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  TUnitValue vx, vy;
  ScaleValuesFor(t, w, h, vx, vy);
  const bool rel = t.ScaleOptions & ScaleOpt(soRelative);
  const int32_t nw = CheckedExtent(ScaleExtent(vx, w, DPI, rel));
  const int32_t nh = CheckedExtent(ScaleExtent(vy, h, DPI, rel));
  TRect s = Bitmap->BoundsRect();
  TRect target{0, 0, nw, nh};
  // Fit and fill change the target, crop keeps it and narrows the source. For a 200 x 100 picture
  // and a requested 300 x 300 that means 300 x 150, 600 x 300, or a 100 x 100 piece drawn at 300 x
  // 300.
  switch (t.ScaleMode) {
    case smProportional: target = ScaleRectToFit(Bitmap->BoundsRect(), target, false); break;
    case smProportionalMax: target = ScaleRectToFill(Bitmap->BoundsRect(), target, false); break;
    case smProportionalCrop: s = ScaleRectToFit(target, Bitmap->BoundsRect(), true); break;
    default: break;
  }
  // Computed in 64 bits and checked after the mode is applied, since filling can exceed the
  // requested size. An extent of zero is allowed and gives a bitmap that nothing is drawn into.
  const int64_t tw = int64_t(target.Right) - target.Left, th = int64_t(target.Bottom) - target.Top;
  if (tw < 0 || th < 0 || (tw > 0 && th > 0 && !IEImageSizeAllowed(tw, th, 32)))
    throw EBitmapFXError(Format(LoadResString("Bildgröße %d x %d überschreitet die zulässige Grenze"), tw,
                                th));
  IPtr<IBitmap32> n;
  GetInterfaceFactory()->CreateInterface(n, HInstance);
  n->SetSize(int32_t(tw), int32_t(th));
  if (tw > 0 && th > 0 && s.Right > s.Left && s.Bottom > s.Top) Bitmap->DrawTo(n, n->BoundsRect(), s);
  Bitmap = n;
  // Half the size difference keeps the middle in place as on the matrix path: 200 pixels scaled to
  // 400 move by -100. For a crop the size of the piece taken counts, not that of the whole
  // picture.
  TranslateMatrix(Matrix, float(((s.Right - s.Left) - tw) / 2.0), float(((s.Bottom - s.Top) - th) / 2.0));
}
