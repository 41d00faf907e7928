/*
 * Puts a border round a picture: it makes a larger canvas, paints the border there in one of four
 * styles and draws the picture on top, moved in by the left and top widths. The widths are stored
 * with units and become whole pixels in BorderWidthPixels; the Complex flag chooses between four
 * side widths and one simple width. The matrix is baked in first and shifted back by the same
 * offset at the end, so the picture keeps its place and the border grows outwards. The parameters
 * load from two stream layouts and are saved in the newer one.
 */
#include "effects/BitmapFX.Border.Imp.h"

#include <algorithm>
#include <cmath>

#include "effects/BitmapFX.Engine.h"
#include "effects/BitmapFX.PropertyChunk.h"
#include "framework/Gettext.h"
#include "imaging/core/util/IEImageLimits.h"
#include "raster/Bitmap32Imp.h"
#include "raster/BitmapTools.h"

// ---- Parameters ------------------------------------------------------------------------------

IPtr<IUnitSystem> TFXBorderProperty::UnitSystem() {
  return PixelUnitSystems().LengthWithPixelAndDefaultPercentAndPixelConversion;
}

TFXBorderProperty::TFXBorderProperty()
    : FBorderSize(TUnitValueRect::Empty(UnitSystem(), 0.02f, utCentimeter, 0)),
      FSimpleBorderSize(TUnitValue::Create(UnitSystem(), 0.02f, utCentimeter, 0)) {}

bool TFXBorderProperty::SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::SaveToStream(DNF, Header)) return false;
  // The fields go out in the order in which LoadFromStream reads them; a change to the layout
  // needs a new sub-chunk version and a branch there.
  return SaveFXSubChunk(DNF, 1, [&] {
    DNF->WriteBool(FComplex);
    // The lambda has no result to return, so a failed nested write leaves it as an exception.
    if (!FSimpleBorderSize.SaveToStream(DNF)) throw EWriteError(RTLConsts::SWriteError);
    if (!FBorderSize.SaveToStream(DNF)) throw EWriteError(RTLConsts::SWriteError);
    DNF->WriteCardinal(FStartColor);
    DNF->WriteCardinal(FEndColor);
    DNF->WriteByte(uint8_t(FBorderStyle));
    DNF->WriteByte(uint8_t(FGradientDirection));
    DNF->WriteInteger(FStippleRepeatCount);
  });
}

bool TFXBorderProperty::LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::LoadFromStream(DNF, Header)) return false;
  return LoadFXSubChunk(DNF, [&](int32_t version) {
    FComplex = DNF->ReadBool();
    // Version 0 stored bare numbers, one Single and four Doubles, without a unit; FLegacyUnitType
    // supplies it. Later versions store each value together with its unit.
    if (version == 0) {
      const float simple = DNF->ReadSingle();
      double side[4];
      for (double& d : side) d = DNF->ReadDouble();
      FSimpleBorderSize = TUnitValue::Create(UnitSystem(), simple, FLegacyUnitType, 0);
      FBorderSize = TUnitValueRect::Create(TUnitValue::Create(UnitSystem(), float(side[0]), FLegacyUnitType, 0),
                                           TUnitValue::Create(UnitSystem(), float(side[1]), FLegacyUnitType, 0),
                                           TUnitValue::Create(UnitSystem(), float(side[2]), FLegacyUnitType, 0),
                                           TUnitValue::Create(UnitSystem(), float(side[3]), FLegacyUnitType, 0));
    } else {
      if (!FSimpleBorderSize.LoadFromStream(DNF)) throw EReadError(RTLConsts::SReadError);
      if (!FBorderSize.LoadFromStream(DNF)) throw EReadError(RTLConsts::SReadError);
    }
    FStartColor = DNF->ReadCardinal();
    FEndColor = DNF->ReadCardinal();
    // Ordinals this version does not know fall back to the plain forms.
    const uint8_t style = DNF->ReadByte();
    FBorderStyle = style <= bsStipple ? TBorderStyle(style) : bsSimple;
    const uint8_t direction = DNF->ReadByte();
    FGradientDirection = direction <= gdCenter ? TGradientDirection(direction) : gdHorz;
    FStippleRepeatCount = DNF->ReadInteger();
  });
}

IPtr<IGUIDList> TFXBorderProperty::GetPropertySheets() {
  IPtr<IGUIDList> sheets = TBitmapFXProperty::GetPropertySheets();
  sheets->Add(TGUID::Parse("{34465D46-D6ED-4FAD-8D89-D995682E3365}"));
  return sheets;
}

// ---- The effect -------------------------------------------------------------------------------

int32_t BorderWidthPixels(const TUnitValue& V, int32_t W, int32_t H, float DPI) {
  double v;
  switch (V.CurrentUnit()) {
    case utPercent:
      // A percentage is held as a fraction: 0.02 on an 800 x 600 picture gives 16 pixels. The
      // longer side counts for all four borders, so equal percentages give equal widths.
      v = double(V.CurrentValue()) * std::max(W, H);
      break;
    case utPixelNonConv:
      v = V.CurrentValue();
      break;
    default:
      v = V.ConvertDef(utPixel, DPI, 0);
      break;
  }
  // Only an exact 0 means no border. Any other value gives at least one pixel, so 0.3 becomes 1,
  // and so does a negative value.
  if (v == 0) return 0;
  return std::max(1, FXRoundToInt32(v, "BorderSize"));
}

std::string TFXBorder::GetText() { return LoadResString("Rand"); }

namespace {

// The colour of the two-colour stipple at position P (0 <= P < 1).
TColor32 GradientColor(const IPtr<IBitmap32>& B, double P) {
  // The two colours must already be set with SetStipple. The counter is set anew for each colour,
  // so nothing carries over from an earlier call.
  B->SetStippleCounter(float(P));
  return B->GetStippleColor();
}

// Count / 4 times the aspect ratio, rounded and raised to the next even number.
int64_t StippleCycles(double Ratio, int32_t Count) {
  // Ratio 1 and Count 20 give 5, raised to 6. Over a pattern of two colours an even total brings a
  // line back to the colour it began with.
  int64_t c = FXRoundToInt32(Ratio * Count / 4, "StippleRepeatCount");
  if (c % 2 != 0) ++c;
  return c;
}

}  // namespace

void TFXBorder::ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix, const IPtr<IVFSFileEnvironment>& /*Environment*/,
                            const IPtr<IInterface>& /*Owner*/) {
  // Comes first because the border widths and the canvas are measured on the transformed picture.
  BakeMatrix(Bitmap, Matrix, 0, 0);
  if (!Bitmap) return;
  // Keeps the picture alive once Bitmap is pointed at the canvas. Its draw mode is remembered
  // because it is changed for the final copy.
  IPtr<IBitmap32> src = Bitmap;
  const TDrawMode srcMode = src->GetDrawMode();
  const int32_t w = src->GetWidth(), h = src->GetHeight();
  TFXBorderProperty* p = Properties();
  const float dpi = GetDPI();
  const int32_t s = BorderWidthPixels(p->GetSimpleBorderSize(), w, h, dpi);
  const TUnitValueRect sides = p->GetBorderSize();
  const int32_t l = BorderWidthPixels(sides.Left, w, h, dpi), t = BorderWidthPixels(sides.Top, w, h, dpi),
                r = BorderWidthPixels(sides.Right, w, h, dpi), b = BorderWidthPixels(sides.Bottom, w, h, dpi);
  const bool complex = p->GetComplex();
  const int32_t offX = complex ? l : s, offY = complex ? t : s;
  // Summed in 64 bits, so that huge widths reach the size check below instead of overflowing
  // before it. The check itself precedes the allocation.
  const int64_t nw = complex ? int64_t(w) + l + r : int64_t(w) + 2 * int64_t(s);
  const int64_t nh = complex ? int64_t(h) + t + b : int64_t(h) + 2 * int64_t(s);
  if (nw > INT32_MAX || nh > INT32_MAX || !IEImageSizeAllowed(nw, nh, 32))
    throw EBitmapFXError(LoadResString("Der Rand ist für ein Bild zu groß"));

  IPtr<IBitmap32> n = NewBitmap32();
  n->SetDrawMode(dmBlend);
  n->SetStretchFilter(src->GetStretchFilter());
  n->SetSize(int32_t(nw), int32_t(nh));
  const int32_t W = int32_t(nw), H = int32_t(nh);
  const TColor32 start = p->GetStartColor(), end = p->GetEndColor();
  // Frames are painted while they enclose something: with per-side widths the simple width
  // may exceed half the canvas.
  const int32_t frames = std::min<int64_t>(s, (std::min(W, H) + 1) / 2);
  // With one set of side widths the gradient painters need no separate case for the simple border.
  const int32_t L = complex ? l : s, T = complex ? t : s, R = complex ? r : s, B = complex ? b : s;

  switch (p->GetBorderStyle()) {
    case bsSimple:
      // The left and right bars take the full height, and the top and bottom bars only the space
      // between them, so the corners are not painted twice.
      if (complex) {
        n->FillRectS(0, 0, L, H, start);
        n->FillRectS(W - R, 0, W, H, start);
        n->FillRectS(L, 0, W - R, T, start);
        n->FillRectS(L, H - B, W - R, H, start);
      } else {
        // Nested one-pixel frames, the i-th lying i pixels inside the canvas edge.
        for (int32_t i = 0; i < frames; ++i) n->FrameRectS(i, i, W - i, H - i, start);
      }
      break;
    case bsGradient:
      n->SetStipple({start, end});
      n->SetStippleStep(1);
      switch (p->GetGradientDirection()) {
        case gdVert:
          for (int32_t x = 0; x < W; ++x) {
            // The colour changes with x over the whole canvas width, so the strips above and below
            // the picture continue the same gradient as the sides.
            const TColor32 c = GradientColor(n, double(x) / W);
            if (x < L || x >= W - R) {
              n->VertLineS(x, 0, H - 1, c);
            } else {
              // A width of 0 would ask for a line from 0 to -1, hence the test.
              if (T > 0) n->VertLineS(x, 0, T - 1, c);
              if (B > 0) n->VertLineS(x, H - B, H - 1, c);
            }
          }
          break;
        case gdHorz:
          for (int32_t y = 0; y < H; ++y) {
            const TColor32 c = GradientColor(n, double(y) / H);
            // The same scheme turned by 90 degrees: rows inside the top or bottom border run the
            // full width, the others only along the two sides.
            if (y < T || y >= H - B) {
              n->HorzLineS(0, y, W - 1, c);
            } else {
              if (L > 0) n->HorzLineS(0, y, L - 1, c);
              if (R > 0) n->HorzLineS(W - R, y, W - 1, c);
            }
          }
          break;
        case gdCenter:
          // Runs from the outer edge inwards: with s = 4 the positions are 0, 0.25, 0.5 and 0.75.
          // s cannot be 0 inside the loop, since frames never exceeds it.
          for (int32_t i = 0; i < frames; ++i) n->FrameRectS(i, i, W - i, H - i, GradientColor(n, double(i) / s));
          break;
      }
      break;
    case bs3D:
      for (int32_t i = 0; i < frames; ++i) {
        // The top row goes after the right column, so both top corners stay in the light
        // colour while both bottom corners take the shadow.
        n->VertLineS(i, i, H - i - 1, start);
        n->VertLineS(W - i - 1, i, H - i, end);
        n->HorzLineS(i, i, W - i - 1, start);
        n->HorzLineS(i, H - i - 1, W - i, end);
      }
      break;
    case bsStipple: {
      n->SetStipple({start, end});
      // The longer side gets more cycles, which keeps the dashes of similar length: a 600 x 400
      // canvas with Count 16 gives 6 across and, from 2.67 by way of 3, 4 down.
      const int64_t cv = StippleCycles(double(H) / W, p->GetStippleRepeatCount());
      const int64_t ch = StippleCycles(double(W) / H, p->GetStippleRepeatCount());
      for (int32_t i = 0; i < frames; ++i) {
        // Inner frames are shorter by 2 * i, so the step is worked out per frame to fit the same
        // cycles: 4 over 400 pixels is 0.01, over 380 about 0.0105. The limit on frames keeps both
        // lengths at 1 or more.
        const double vlen = double(H) - 2.0 * i, hlen = double(W) - 2.0 * i;
        for (const int32_t x : {i, W - i - 1}) {
          // Opposite lines start in the same phase.
          n->SetStippleCounter(0);
          n->SetStippleStep(float(double(cv) / vlen));
          DrawVertStippleLine(x, i, H - i, n);
        }
        for (const int32_t y : {i, H - i - 1}) {
          n->SetStippleCounter(0);
          n->SetStippleStep(float(double(ch) / hlen));
          DrawHorzStippleLine(i, y, W - i, n);
        }
      }
      break;
    }
  }

  // Opaque, so that the picture's pixels replace the canvas, transparent ones included. Being
  // drawn last, it also covers frames that reach into its area.
  src->SetDrawMode(dmOpaque);
  n->Draw(offX, offY, src);
  src->SetDrawMode(srcMode);
  // The picture's corner now lies at (offX, offY) in the canvas; the shift makes up for that.
  TranslateMatrix(Matrix, -float(offX), -float(offY));
  // Blending was for painting the canvas; the result takes over the draw mode of the picture it
  // replaces.
  n->SetDrawMode(srcMode);
  Bitmap = n;
}
