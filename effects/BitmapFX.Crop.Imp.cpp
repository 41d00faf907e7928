/*
 * Cuts a rectangle out of a bitmap and streams the parameters that describe it. ApplyEffect bakes
 * the pending matrix, asks CalcCropGeometry for the rectangle and offset in pixels, copies the
 * rectangle into a new bitmap and adds its corner and the offset to the matrix. Lengths keep their
 * unit until the picture's size and the DPI are known; PixelsOf resolves them then. Loading resets
 * the fields first and then reads unit values or the older fixed numbers, depending on the
 * sub-chunk version.
 */
#include "effects/BitmapFX.Crop.Imp.h"

#include <algorithm>
#include <cmath>

#include "effects/BitmapFX.Engine.h"
#include "framework/Gettext.h"
#include "framework/InterfaceFactory.h"
#include "raster/BitmapTools.h"

namespace {
const IPtr<IUnitSystem>& LengthSystem() { return PixelUnitSystems().LengthWithPixelAndDefaultPercentAndPixelConversion; }

// Runs inside catch blocks, so a second exception from the stream must not escape: the callers
// report failure by returning false.
void CloseQuietly(const IPtr<IDNFStream>& DNF, bool Reading) {
  try {
    if (Reading)
      DNF->SkipSubChunk();
    else
      DNF->EndSubChunk();
  } catch (...) {
  }
}

// Rounds plain pixel values only: 10.4 becomes 10 going down and 11 going up. Percent, centimetre
// and utPixelNonConv values pass through unchanged.
TUnitValue Snap(const TUnitValue& V, bool Up) {
  if (V.CurrentUnit() != utPixel) return V;
  TUnitValue r = V;
  const float f = V.CurrentValue();
  r.SetValue(float(Up ? std::ceil(double(f)) : std::floor(double(f))), V.CurrentRef());
  return r;
}

// A legacy length: percent, pixel and centimetre records, the selected one current.
TUnitValue Legacy(float Percent, float Pixels, float Cm, int Selector) {
  TUnitValue v = TUnitValue::Create(LengthSystem());
  // Selector 0 picks pixels, 1 centimetres, 2 percent. Pixels are stored as utPixelNonConv, which
  // CalcCropGeometry reads on the right and bottom as an edge coordinate instead of a margin.
  v.SetStoredValue(Percent, 0, utPercent, Selector == 2);
  v.SetStoredValue(Pixels, 0, utPixelNonConv, Selector == 0);
  v.SetStoredValue(Cm, 0, utCentimeter, Selector == 1);
  return v;
}

// Pixels of one margin or offset component for a side of Side pixels.
double PixelsOf(const TUnitValue& V, double Side, float DPI) {
  switch (V.CurrentUnit()) {
    // Percent values are held as fractions: 0.25 of a 400 pixel side gives 100.
    case utPercent: return double(V.CurrentValue()) * Side;
    case utPixelNonConv: return double(V.CurrentValue());
    default: return double(V.ConvertDef(utPixel, DPI, 0));
  }
}
}  // namespace

void TFXCropProperty::ResetCropDefaults() {
  // Zero margins keep the whole picture. The unit matters: a zero in utPixelNonConv would put the
  // right and bottom edges at coordinate 0 and leave nothing.
  const TUnitValue zero = TUnitValue::Create(LengthSystem(), 0, utCentimeter, 0);
  FCropSize = TUnitValueRect::Create(zero, zero, zero, zero);
  FCropPositions = AllCropPositions;
  FCropOffset = TUnitValueSize::Create(zero, zero);
  FCropRotAngle = TUnitValue::Create(PixelUnitSystems().Angle, 0, utDegree, 0);
}

void TFXCropProperty::SetCropSize(const TUnitValueRect& Value) {
  FCropSize = TUnitValueRect::Create(Snap(Value.Left, false), Snap(Value.Top, false), Snap(Value.Right, true),
                                     Snap(Value.Bottom, true));
}

bool TFXCropProperty::SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::SaveToStream(DNF, Header)) return false;
  bool open = false;
  try {
    DNF->BeginSubChunk(1);
    open = true;
    bool ok = FCropSize.SaveToStream(DNF);
    DNF->WriteByte(FCropPositions);
    // The call stands before "&& ok" so that each part is written even after an earlier one
    // failed; LoadFromStream reads the parts in this same order.
    ok = FCropOffset.SaveToStream(DNF) && ok;
    ok = FCropRotAngle.SaveToStream(DNF) && ok;
    // Cleared before EndSubChunk, so that an exception from that call does not make the handler
    // end the sub-chunk a second time.
    open = false;
    DNF->EndSubChunk();
    return ok;
  } catch (...) {
    if (open) CloseQuietly(DNF, false);
    return false;
  }
}

// Expects the sub-chunk to be open and leaves closing it to LoadFromStream. The order of the reads
// is the layout itself. HeaderVersion is the property's version, not that of the sub-chunk.
bool TFXCropProperty::LoadLegacy(const IPtr<IDNFStream>& DNF, int32_t Size, int32_t HeaderVersion) {
  int32_t px[4];
  double cm[4], pct[4] = {0, 0, 0, 0};
  for (int32_t& v : px) v = DNF->ReadInteger();
  for (double& v : cm) v = DNF->ReadDouble();
  const int selector = DNF->ReadByte();
  FCropPositions = TCropPositionSet(DNF->ReadByte() & AllCropPositions);
  float offPx[2] = {0, 0}, offCm[2] = {0, 0}, offPct[2] = {0, 0}, angle = 0;
  // Four integers (16 bytes), four doubles (32) and two bytes make 50; four more doubles make 82.
  // A shorter record has no percentages and they stay 0. Here 25 means 25 percent and becomes
  // 0.25, while version 3 is read without dividing.
  if (HeaderVersion < 3 && Size >= 82) {
    for (double& v : pct) v = DNF->ReadDouble() / 100.0;
  } else if (HeaderVersion == 3) {
    for (double& v : pct) v = DNF->ReadDouble();
    offPx[0] = float(DNF->ReadInteger());
    offPx[1] = float(DNF->ReadInteger());
    offCm[0] = DNF->ReadSingle();
    offCm[1] = DNF->ReadSingle();
    offPct[0] = DNF->ReadSingle();
    offPct[1] = DNF->ReadSingle();
    angle = DNF->ReadSingle();
  }
  FCropSize = TUnitValueRect::Create(Legacy(float(pct[0]), float(px[0]), float(cm[0]), selector),
                                     Legacy(float(pct[1]), float(px[1]), float(cm[1]), selector),
                                     Legacy(float(pct[2]), float(px[2]), float(cm[2]), selector),
                                     Legacy(float(pct[3]), float(px[3]), float(cm[3]), selector));
  // The one selector byte sets the current unit of the offset as well as of the margins.
  FCropOffset = TUnitValueSize::Create(Legacy(offPct[0], offPx[0], offCm[0], selector),
                                       Legacy(offPct[1], offPx[1], offCm[1], selector));
  FCropRotAngle = TUnitValue::Create(PixelUnitSystems().Angle, angle, utDegree, 0);
  return true;
}

bool TFXCropProperty::LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  ResetCropDefaults();
  if (!TBitmapFXProperty::LoadFromStream(DNF, Header)) return false;
  bool open = false;
  try {
    int32_t version = 0;
    const int32_t size = DNF->BeginReadSubChunk(version);
    open = true;
    bool ok = true;
    if (version >= 1) {
      ok = FCropSize.LoadFromStream(DNF);
      // The mask drops bits that stand for no side.
      FCropPositions = TCropPositionSet(DNF->ReadByte() & AllCropPositions);
      ok = FCropOffset.LoadFromStream(DNF) && ok;
      ok = FCropRotAngle.LoadFromStream(DNF) && ok;
    } else {
      ok = LoadLegacy(DNF, size, Header.Version);
    }
    open = false;
    // Skips whatever is left unread, so the stream continues behind the sub-chunk even if it holds
    // more than was read here.
    DNF->SkipSubChunk();
    return ok;
  } catch (...) {
    if (open) CloseQuietly(DNF, true);
    return false;
  }
}

IPtr<IGUIDList> TFXCropProperty::GetPropertySheets() {
  IPtr<IGUIDList> sheets = TBitmapFXProperty::GetPropertySheets();
  if (sheets) sheets->Add(TGUID::Parse("{18FED1CE-FBAE-429B-B437-AD2D17EFF478}"));
  return sheets;
}

void CalcCropGeometry(const IPtr<IFXCropProperty>& Crop, int32_t Width, int32_t Height, TDoubleRect& Rect,
                      TCropOffset& Offset) {
  IPtr<IFXProperty> base = Supports<IFXProperty>(Crop);
  if (!Crop || !base) return;
  const float dpi = base->GetDPI();
  const TUnitValueRect m = Crop->GetCropSize();
  const TCropPositionSet pos = Crop->GetCropPositions();
  const double w = Width, h = Height;
  // Sides outside the set keep the picture's edge. For a width of 400, a left margin of 0.1 and a
  // right margin of 0.25 give Left 40 and Right 300. Negative margins count as 0. Large margins
  // can put Left beyond Right, so the caller has to expect an inverted rectangle.
  Rect = {0, 0, w, h};
  if (pos & CropPos(cpLeft)) Rect.Left = std::max(0.0, PixelsOf(m.Left, w, dpi));
  if (pos & CropPos(cpTop)) Rect.Top = std::max(0.0, PixelsOf(m.Top, h, dpi));
  // A non-converting pixel value on the right or bottom is the edge's coordinate itself.
  if (pos & CropPos(cpRight))
    Rect.Right = m.Right.CurrentUnit() == utPixelNonConv ? std::max(0.0, double(m.Right.CurrentValue()))
                                                         : w - std::max(0.0, PixelsOf(m.Right, w, dpi));
  if (pos & CropPos(cpBottom))
    Rect.Bottom = m.Bottom.CurrentUnit() == utPixelNonConv ? std::max(0.0, double(m.Bottom.CurrentValue()))
                                                           : h - std::max(0.0, PixelsOf(m.Bottom, h, dpi));
  const TUnitValueSize o = Crop->GetCropOffset();
  Offset.X = float(PixelsOf(o.cx, w, dpi));
  Offset.Y = float(PixelsOf(o.cy, h, dpi));
}

std::string TFXCrop::GetText() { return LoadResString("Zuschneiden"); }

void TFXCrop::ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix,
                          const IPtr<IVFSFileEnvironment>& /*Environment*/, const IPtr<IInterface>& /*Owner*/) {
  BakeMatrix(Bitmap, Matrix, 0, 0);
  if (!Bitmap) return;
  const TCombineMode combine = Bitmap->GetCombineMode();
  const TDrawMode draw = Bitmap->GetDrawMode();
  TDoubleRect dr;
  TCropOffset off;
  const int32_t w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  // Preset to the whole picture because CalcCropGeometry may return without touching its outputs.
  dr = {0, 0, double(w), double(h)};
  CalcCropGeometry(Supports<IFXCropProperty>(ToIInterface(Properties())), w, h, dr, off);
  // Margins far beyond the picture are clamped before they become integers.
  auto clampd = [](double v, double hi) { return std::isfinite(v) ? std::clamp(v, -1.0, hi + 1.0) : 0.0; };
  // The range reaches one pixel past each edge, and the intersection below trims that. The finite
  // test is needed because std::clamp would pass a NaN on.
  dr = {clampd(dr.Left, w), clampd(dr.Top, h), clampd(dr.Right, w), clampd(dr.Bottom, h)};
  TRect r = RoundDoubleRect(dr);
  if (!IntersectRects(r, r, TRect{0, 0, w, h})) r = TRect{0, 0, 0, 0};
  IPtr<IBitmap32> n;
  GetInterfaceFactory()->CreateInterface(n, HInstance);
  n->SetDrawMode(draw);
  n->SetCombineMode(combine);
  n->SetStretchFilter(Bitmap->GetStretchFilter());
  Bitmap->SetDrawMode(dmOpaque);
  Bitmap->SetCombineMode(cmBlend);
  // An empty cut-out still yields a 1 x 1 bitmap, cleared and with nothing drawn into it.
  n->SetSize(std::max(1, r.Right - r.Left), std::max(1, r.Bottom - r.Top));
  n->ResetClipRect();
  n->Clear(0);
  if (r.Right > r.Left && r.Bottom > r.Top) n->Draw(0, 0, r, Bitmap);
  Bitmap = n;
  // Moves the matrix by what was cut off at the left and top, so the kept pixels stay where they
  // were: 40 cut off plus an offset of 5 moves it by 45.
  TranslateMatrix(Matrix, float(r.Left) + (std::isfinite(off.X) ? off.X : 0.0f),
                  float(r.Top) + (std::isfinite(off.Y) ? off.Y : 0.0f));
  Bitmap->SetCombineMode(combine);
  Bitmap->SetDrawMode(draw);
}
