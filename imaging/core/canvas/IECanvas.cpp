/*
 * Draws lines, shapes and text for a TIECanvas along one of two paths, chosen once in its
 * constructor. On the layer path, shapes become contours in floating point that go through
 * FTransform and are filled into the surface by IERaster, smoothed if the smoothing mode asks for
 * it. On the platform path, shapes are tested pixel by pixel without smoothing or passed to the
 * platform canvas, which also draws the text on both paths. TIEPen and TIEBrush hold the settings,
 * copy them to the platform canvas and keep a layer handle, which they get only if LoadGDIPlus has
 * run before they are constructed. CreateROICanvas puts the same canvas over a copy of part of a
 * bitmap and writes the pixels back when that canvas is destroyed.
 */
#include "imaging/core/canvas/IECanvas.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "framework/SysUtils.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/core/proc/IEProcUtils.h"
#include "imaging/core/util/IEGeometry.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "platform/Canvas.h"

using IERaster::TContour;
using IERaster::TPointF;

// ---------------------------------------------------------------------------------------
// The anti-aliased layer. It is our own code, so loading always finds it; the user count
// decides when it is "unloaded" again.

namespace {
bool gLayerLoaded = false;
int32_t gLayerUsers = 0;

// The alpha is clamped before it is narrowed to a byte, because pens and brushes store whatever
// transparency they are given: 300 becomes 255 here, where a bare cast would wrap it to 44.
uint32_t ARGB(TColor Color, int32_t Alpha) {
  const TRGBA c = ColorToTRGBA(Color, uint8_t(std::clamp(Alpha, 0, 255)));
  return uint32_t(c.a) << 24 | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | uint32_t(c.b);
}

// 0xAARRGGBB to the rasteriser's colour ($00BBGGRR) and alpha.
IERaster::TPaint SolidPaint(uint32_t Argb) {
  // Red and blue trade places and the top byte moves out into Alpha: 0x80FF4020 gives Color
  // 0x2040FF and Alpha 0x80.
  IERaster::TPaint p;
  p.Color = ((Argb >> 16) & 0xFF) | (Argb & 0xFF00) | ((Argb & 0xFF) << 16);
  p.Alpha = uint8_t(Argb >> 24);
  return p;
}

// A surface pixel (0x..RRGGBB, the fourth byte kept) after the pen in Mode passes over
// it; Pen in the surface's order.
uint32_t PenModeMix(uint32_t Dst, uint32_t Pen, TIEPenMode Mode) {
  // The complements are masked to the three colour bytes so that the OR at the end cannot disturb
  // the fourth byte of Dst. Inverting 0x00FF0000, for example, gives 0x0000FFFF.
  uint32_t c;
  switch (Mode) {
    case pmBlack: c = 0; break;
    case pmWhite: c = 0xFFFFFF; break;
    case pmNop: return Dst;
    case pmNot: c = ~Dst & 0xFFFFFF; break;
    case pmNotCopy: c = ~Pen & 0xFFFFFF; break;
    default: c = Pen & 0xFFFFFF; break;
  }
  return (Dst & 0xFF000000u) | c;
}

// Dst moved toward Src (both 0x..RRGGBB) by A / 255, the fourth byte of Dst kept.
uint32_t Blend(uint32_t Dst, uint32_t Src, int32_t A) {
  if (A >= 255) return (Dst & 0xFF000000u) | (Src & 0xFFFFFF);
  uint32_t out = Dst & 0xFF000000u;
  for (int s = 0; s < 24; s += 8) {
    // Each channel is mixed in integers, with 127 added so that the division rounds to nearest: d
    // = 100, v = 200 and A = 128 give (12700 + 25600 + 127) / 255 = 150. With A = 0 the channel
    // comes out unchanged.
    const int32_t d = int32_t(Dst >> s) & 0xFF, v = int32_t(Src >> s) & 0xFF;
    out |= uint32_t((d * (255 - A) + v * A + 127) / 255) << s;
  }
  return out;
}

// 0xAARRGGBB to the surface's order (0x00RRGGBB).
uint32_t SurfaceRGB(uint32_t Argb) { return Argb & 0xFFFFFF; }

// The surface colour of the pattern bitmap at device pixel (x, y), tiled from (0, 0).
uint32_t PatternAt(TIEBitmap* B, int64_t x, int64_t y) {
  const int64_t w = B->Width(), h = B->Height();
  // The double modulo keeps the index inside the bitmap for negative coordinates too: x = -1 with
  // a width of 8 gives column 7. The width and height must not be 0, which HasPattern checks
  // first.
  const TRGB c = B->GetPixels(int32_t(((x % w) + w) % w), int32_t(((y % h) + h) % h));
  return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | uint32_t(c.b);
}

bool HasPattern(TIEBitmap* B) { return B && !B->IsEmpty() && B->Width() > 0 && B->Height() > 0; }

// Calls Paint(row pointer, x, coverage 0..255) for every pixel the device shape covers,
// measured only over its bounding box within the target.
template <class F>
void ForCovered(const IERaster::TTarget& T, const IERaster::TShape& Device, IERaster::TFillRule Rule, bool AntiAlias,
                F&& Paint) {
  double l, t, r, b;
  if (!IERaster::ShapeBounds(Device, l, t, r, b)) return;
  IERaster::TTarget clip = T;
  // The box gets a margin of one pixel and is clamped while still a double, so a shape with huge
  // coordinates cannot overflow the conversion to int32_t. A shape wholly outside the surface
  // leaves an empty box and returns below.
  clip.ClipLeft = int32_t(std::clamp(std::floor(l) - 1, 0.0, double(T.Width)));
  clip.ClipTop = int32_t(std::clamp(std::floor(t) - 1, 0.0, double(T.Height)));
  clip.ClipRight = int32_t(std::clamp(std::ceil(r) + 1, 0.0, double(T.Width)));
  clip.ClipBottom = int32_t(std::clamp(std::ceil(b) + 1, 0.0, double(T.Height)));
  if (clip.ClipLeft >= clip.ClipRight || clip.ClipTop >= clip.ClipBottom) return;
  const std::vector<float> cov = IERaster::Coverage(clip, Device, Rule, AntiAlias);
  const int32_t w = clip.ClipRight - clip.ClipLeft;
  for (int32_t y = clip.ClipTop; y < clip.ClipBottom; ++y) {
    uint32_t* row = T.Bits + int64_t(y) * T.Width;
    // The coverage array starts at the corner of the clip box and is w wide, while row starts at
    // column 0 of the surface. That is why cv is indexed by x - ClipLeft and Paint gets the plain
    // x.
    const float* cv = cov.data() + size_t(y - clip.ClipTop) * size_t(w);
    for (int32_t x = clip.ClipLeft; x < clip.ClipRight; ++x) {
      // Coverage from 0 to 1 is rounded to 0 to 255, so 0.5 becomes 128. Pixels that round to 0
      // are never handed to Paint.
      const int32_t a = int32_t(cv[x - clip.ClipLeft] * 255.0f + 0.5f);
      if (a > 0) Paint(row, x, y, a);
    }
  }
}

}  // namespace

bool IsGDIPlusLoaded() { return gLayerLoaded; }

// The setting is read again on each call, so switching UseGDIPlus off makes the layer unavailable
// at once, even while it is loaded.
bool IsGDIPlusAvailable() { return GetIEGlobalSettings().UseGDIPlus && gLayerLoaded; }

void LoadGDIPlus() {
  // The user is counted even when the setting keeps the layer from loading, so each load can be
  // paired with one unload. With the setting off a first call gives count 1 and no layer; once it
  // is on, the next call gives count 2 and loads it.
  ++gLayerUsers;
  if (!gLayerLoaded && GetIEGlobalSettings().UseGDIPlus) gLayerLoaded = true;
}

void UnloadGDIPlus() {
  // An unload without a matching load leaves the count at 0 instead of going negative,
  // so the next load still counts from a sound state.
  if (gLayerUsers > 0) --gLayerUsers;
  // The layer goes away with its last user: after two loads and one unload the count is 1 and it
  // stays loaded.
  if (gLayerUsers == 0) gLayerLoaded = false;
}

void ResetGDIPlusState() {
  gLayerLoaded = false;
  gLayerUsers = 0;
}

int32_t GDIPlusUserCount() { return gLayerUsers; }

// ---------------------------------------------------------------------------------------
// TIEPen

namespace {
// The platform canvas stores the mode counted from copy, so that a canvas whose mode was
// never set (0) hands a new pen the copy mode.
int32_t PenModeToCanvas(TIEPenMode Mode) { return (int32_t(Mode) + 6 - int32_t(pmCopy)) % 6; }
// Undoes PenModeToCanvas: pmCopy is stored as (pmCopy + 6 - pmCopy) % 6 = 0, and 0 comes back as
// (0 + pmCopy) % 6 = pmCopy. The clamp keeps a stray stored number within the six modes.
TIEPenMode PenModeFromCanvas(int32_t Stored) {
  return TIEPenMode((std::clamp(Stored, 0, 5) + int32_t(pmCopy)) % 6);
}
}  // namespace

// Takes the starting colour, width, style and mode from the platform canvas, clamping the stored
// style so that the cast gives a real enumerator. The layer pen is made only if the layer is
// available at this moment; without it FGHandle stays null, the setters skip it and GStroke draws
// nothing.
TIEPen::TIEPen(PlatformCanvas::TCanvas* Pen) : FPen(Pen) {
  if (Pen) {
    FColor = Pen->PenColor();
    FWidth = float(Pen->PenWidth());
    FStyle = TIEPenStyle(std::clamp(Pen->PenStyle(), 0, int32_t(psAlternate)));
    FMode = PenModeFromCanvas(Pen->PenMode());
  }
  if (IsGDIPlusAvailable()) CreateGDIPlusPen();
}

TIEPen::~TIEPen() = default;

uint32_t TIEPen::GetGDIPlusColor() const { return ARGB(FColor, FStyle == psClear ? 0 : FTransparency); }

void TIEPen::CreateGDIPlusPen() {
  FGHandle = std::make_unique<TIEGPen>();
  FGHandle->Color = GetGDIPlusColor();
  FGHandle->Width = FWidth;
  // Goes through the setter so that the translation from style to dash pattern exists in one
  // place. The setter also writes the style back to the platform canvas.
  SetStyle(FStyle);
  SetLineJoin(FLineJoin);
}

void TIEPen::SetColor(TColor Value) {
  FColor = Value;
  if (FGHandle) FGHandle->Color = GetGDIPlusColor();
  if (FPen) FPen->SetPenColor(Value & 0x00FFFFFF);
}

void TIEPen::SetTransparency(int32_t Value) {
  FTransparency = Value;
  if (FGHandle) FGHandle->Color = GetGDIPlusColor();
}

void TIEPen::SetWidth(float Value) {
  FWidth = Value;
  if (FGHandle) FGHandle->Width = Value;
  // The platform pen takes whole pixels while the layer keeps the fraction: a width of 2.7 is 2 on
  // the platform and 2.7 in the layer.
  if (FPen) FPen->SetPenWidth(TruncToInt(Value));
}

void TIEPen::SetStyle(TIEPenStyle Value) {
  FStyle = Value;
  if (FGHandle) {
    if (Value == psClear) {
      FGHandle->Color = GetGDIPlusColor();
      FGHandle->DashStyle = 0;
    } else if (Value == psInsideFrame || Value > psDashDotDot) {
      // These styles have no row in the dash table of GStroke, so the layer strokes them as solid
      // lines. The other styles are used directly as the index into that table.
      FGHandle->DashStyle = 0;
    } else {
      FGHandle->DashStyle = int32_t(Value);
    }
  }
  if (FPen) FPen->SetPenStyle(int32_t(Value));
}

void TIEPen::SetMode(TIEPenMode Value) {
  FMode = Value;
  if (FPen) FPen->SetPenMode(PenModeToCanvas(Value));
}

void TIEPen::SetLineJoin(TIECanvasPenLineJoin Value) {
  FLineJoin = Value;
  if (FGHandle) FGHandle->LineJoin = Value;
}

// ---------------------------------------------------------------------------------------
// TIEBrush

TIEBrush::TIEBrush(PlatformCanvas::TCanvas* Brush) : FBrush(Brush) {
  if (Brush) {
    FColor = Brush->BrushColor();
    FStyle = TIEBrushStyle(std::clamp(Brush->BrushStyle(), 0, int32_t(bsDiagCross)));
  }
  // Remembered for the life of the brush: the setters below test this flag, so loading the layer
  // later does not give an existing brush a handle.
  FWithGDIPlus = IsGDIPlusAvailable();
  if (FWithGDIPlus) CreateGDIPlusBrush();
}

TIEBrush::~TIEBrush() = default;

uint32_t TIEBrush::GetGDIPlusColor() const { return ARGB(FColor, FStyle == bsClear ? 0 : FTransparency); }

void TIEBrush::CreateGDIPlusBrush() {
  // The handle is rebuilt from nothing on each change, because the style decides whether it
  // carries a hatch and a back colour. A style that is neither solid, clear nor a hatch leaves it
  // null, and GFill then paints nothing.
  FGHandle.reset();
  if (FStyle == bsSolid || FStyle == bsClear) {
    FGHandle = std::make_unique<TIEGBrush>();
    FGHandle->Fore = GetGDIPlusColor();
  } else if (FStyle >= bsHorizontal && FStyle <= bsDiagCross) {
    FGHandle = std::make_unique<TIEGBrush>();
    FGHandle->Hatch = int32_t(FStyle) - 2;
    FGHandle->Fore = GetGDIPlusColor();
    // The gaps between the hatch lines have their own colour and transparency, independent of
    // those of the lines.
    FGHandle->Back = ARGB(FBackColor, FBackTransparency);
  }
}

void TIEBrush::SetColor(TColor Value) {
  FColor = Value;
  if (FWithGDIPlus) CreateGDIPlusBrush();
  if (FBrush) FBrush->SetBrushColor(Value & 0x00FFFFFF);
}

void TIEBrush::SetBackColor(TColor Value) {
  FBackColor = Value;
  if (FWithGDIPlus) CreateGDIPlusBrush();
}

void TIEBrush::SetTransparency(int32_t Value) {
  FTransparency = Value;
  if (FWithGDIPlus) CreateGDIPlusBrush();
}

void TIEBrush::SetBackTransparency(int32_t Value) {
  FBackTransparency = Value;
  if (FWithGDIPlus) CreateGDIPlusBrush();
}

void TIEBrush::SetStyle(TIEBrushStyle Value) {
  FStyle = Value;
  if (FWithGDIPlus) CreateGDIPlusBrush();
  if (FBrush) FBrush->SetBrushStyle(int32_t(Value));
}

// ---------------------------------------------------------------------------------------
// TIECanvas

TIECanvas::TIECanvas(PlatformCanvas::TCanvas* Canvas, bool AntiAlias, bool UseGDIPlus, void* Bitmap)
    : FCanvas(Canvas), FPen(std::make_unique<TIEPen>(Canvas)), FBrush(std::make_unique<TIEBrush>(Canvas)) {
  (void)Bitmap;
  // Fixed for the life of the canvas. The drawing methods branch on this flag and not on
  // IsGDIPlusAvailable, so unloading the layer does not switch a canvas from one path to the other
  // halfway through.
  FUseGDIPlus = UseGDIPlus && IsGDIPlusAvailable();
  if (FUseGDIPlus) {
    PlatformFonts::TSurface s;
    // The layer writes straight into pixels, so a canvas without a surface is refused here. On the
    // platform path no surface is required at construction, and drawing without one simply does
    // nothing in the methods that ask Target.
    if (!Canvas || !PlatformCanvas::GetSurface(Canvas->Handle(), s)) {
      FPen.reset();
      FBrush.reset();
      throw Exception("Cannot create TIECanvas. GdipCreateFromHDC failed.");
    }
    // The origin is captured once for the layer. Translate later moves both FTransform and the
    // live viewport origin, so if the layer added the live origin when drawing, the shift would
    // count twice.
    PlatformCanvas::GetViewportOrgEx(Canvas->Handle(), FGOrgX, FGOrgY);
  }
  SetSmoothingMode(AntiAlias ? iesmAntialias : iesmBestPerformance);
}

TIECanvas::~TIECanvas() {
  if (OnDestroy) {
    try {
      OnDestroy(this);
    } catch (...) {
      // A destructor reports nothing; the handler's failure must not end the program.
    }
  }
}

void TIECanvas::SetSmoothingMode(TIECanvasSmoothingMode Value) { FSmoothingMode = Value; }

bool TIECanvas::AntiAliased() const {
  return FSmoothingMode == iesmAntialias || FSmoothingMode == iesmBestRenderingQuality;
}

void TIECanvas::SetPenPos(TIEPoint Value) {
  FPenPos = Value;
  // LineTo on the platform path starts from the canvas's own position in copy mode and from
  // FPenPos in the other modes, so both must be kept equal.
  if (!FUseGDIPlus && FCanvas) FCanvas->MoveTo(Value.x, Value.y);
}

uint32_t TIECanvas::Handle() const { return FCanvas ? uint32_t(FCanvas->Handle()) : 0; }
uint32_t TIECanvas::Font() const { return FCanvas ? FCanvas->Font() : 0; }
void TIECanvas::SetFont(uint32_t Value) {
  if (FCanvas) FCanvas->SetFont(Value);
}

void TIECanvas::Changing() {
  // Changing and Changed bracket the code that writes pixels directly, so that listeners on the
  // platform canvas hear of changes it did not make itself. A new drawing method that writes to
  // the surface needs the same pair.
  if (FCanvas && FCanvas->OnChanging) FCanvas->OnChanging(FCanvas);
}
void TIECanvas::Changed() {
  if (FCanvas && FCanvas->OnChange) FCanvas->OnChange(FCanvas);
}

IERaster::TTarget TIECanvas::Target(int32_t& OrgX, int32_t& OrgY) const {
  PlatformFonts::TSurface s;
  OrgX = OrgY = 0;
  // Without a canvas, a surface or pixels the result is an empty target and both origins are 0.
  // Callers must test Bits before they draw.
  if (!FCanvas || !PlatformCanvas::GetSurface(FCanvas->Handle(), s) || !s.Bits) return {};
  PlatformCanvas::GetViewportOrgEx(FCanvas->Handle(), OrgX, OrgY);
  return IERaster::WholeSurface(s.Bits, s.Width, s.Height);
}

// ---- the layer's drawing

void TIECanvas::GFill(std::vector<TContour> Contours, IERaster::TFillRule Rule) {
  const TIEGBrush* b = FBrush->GHandle();
  if (!b) return;
  int32_t ox, oy;
  const IERaster::TTarget t = Target(ox, oy);
  if (!t.Bits) return;
  for (TContour& c : Contours)
    for (TPointF& p : c) {
      // The contours were passed by value, so they can be moved to device space in place. The half
      // pixel makes whole coordinates mean pixel centres: (10, 10) with no transform and origin 0
      // lands on (10.5, 10.5), the middle of pixel 10.
      p = FTransform.Apply(p);
      p.X += 0.5 + FGOrgX;
      p.Y += 0.5 + FGOrgY;
    }
  // A pattern bitmap takes precedence over the solid or hatched colour, and the brush's
  // transparency still applies to it.
  if (HasPattern(FBrush->Bitmap()) && FBrush->Style() != bsClear) {
    PatternPaint(t, IERaster::TContourShape(Contours), Rule, AntiAliased(), std::clamp(FBrush->Transparency(), 0, 255));
    return;
  }
  IERaster::TPaint paint = SolidPaint(b->Fore);
  if (b->Hatch >= 0) {
    const IERaster::TPaint back = SolidPaint(b->Back);
    paint.Hatch = b->Hatch;
    paint.BackColor = back.Color;
    paint.BackAlpha = back.Alpha;
  }
  Changing();
  IERaster::FillContours(t, Contours, Rule, paint, AntiAliased());
  Changed();
}

void TIECanvas::PatternPaint(const IERaster::TTarget& T, const IERaster::TShape& Device, IERaster::TFillRule Rule,
                             bool AntiAlias, int32_t Alpha) {
  TIEBitmap* pattern = FBrush->Bitmap();
  Changing();
  ForCovered(T, Device, Rule, AntiAlias, [&](uint32_t* Row, int32_t X, int32_t Y, int32_t A) {
    // Edge coverage and brush alpha multiply: a pixel half covered (128) under a brush of alpha
    // 128 moves 128 * 128 / 255 = 64 parts of 255 toward the pattern.
    Row[X] = Blend(Row[X], PatternAt(pattern, X, Y), A * Alpha / 255);
  });
  Changed();
}

void TIECanvas::GPenPaint(const IERaster::TTarget& T, const IERaster::TShape& Device, IERaster::TFillRule Rule,
                          uint32_t Argb) {
  const TIEPenMode mode = FPen->Mode();
  Changing();
  // Copy mode needs nothing from the surface but ordinary blending, so the rasteriser does it. The
  // other modes work out a new target colour from each existing pixel and therefore run their own
  // loop.
  if (mode == pmCopy) {
    IERaster::FillShape(T, Device, Rule, SolidPaint(Argb), AntiAliased());
  } else if (mode != pmNop) {
    // The layer blends by coverage and the pen's alpha toward what the mode makes of each
    // pixel (an inverting pen inverts, a black one blackens).
    const int32_t alpha = int32_t(Argb >> 24);
    // Coverage is gathered for the whole shape before any pixel is painted, so a pixel under
    // several overlapping pieces of a stroke is mixed once. Painting piece by piece would let an
    // inverting pen undo itself where lines cross.
    ForCovered(T, Device, Rule, AntiAliased(), [&](uint32_t* Row, int32_t X, int32_t, int32_t A) {
      Row[X] = Blend(Row[X], PenModeMix(Row[X], SurfaceRGB(Argb), mode), A * alpha / 255);
    });
  }
  Changed();
}

void TIECanvas::GStroke(const TContour& Points, bool Closed) {
  const TIEGPen* p = FPen->GHandle();
  if (!p) return;
  int32_t ox, oy;
  const IERaster::TTarget t = Target(ox, oy);
  if (!t.Bits) return;
  IERaster::TStroke st;
  // A width that is zero, negative or not finite is drawn as 1, so a line does not vanish.
  // GEllipse applies the same rule.
  st.Width = std::isfinite(p->Width) && p->Width > 0 ? p->Width : 1;
  st.Join = IERaster::TLineJoin(p->LineJoin);
  // Indexed by DashStyle; the empty first row is a solid line, and the others alternate drawn and
  // skipped lengths.
  static const std::vector<double> dashes[] = {{}, {3, 1}, {1, 1}, {3, 1, 1, 1}, {3, 1, 1, 1, 1, 1}};
  st.Dashes = dashes[std::clamp(p->DashStyle, 0, 4)];
  // Dashes are made only over the surface: the surface's corners taken back through the
  // transform give the box in the caller's coordinates.
  const IERaster::TMatrix& m = FTransform;
  const double det = m.M11 * m.M22 - m.M12 * m.M21;
  // A transform that flattens the plane has no inverse, so in that case the stroke is made without
  // a clip box.
  if (std::isfinite(det) && std::fabs(det) > 1e-12) {
    double l = INFINITY, tp = INFINITY, r = -INFINITY, b = -INFINITY;
    for (const auto& [dx, dy] : {std::pair{0.0, 0.0}, {double(t.Width), 0.0}, {0.0, double(t.Height)},
                                 {double(t.Width), double(t.Height)}}) {
      // Takes off the half pixel, the origin and the translation, then applies the inverse of the
      // 2 x 2 part. All four corners are needed because a rotated surface is not an upright box
      // for the caller. With no transform and origin 0, a surface 100 wide gives x from -0.5 to
      // 99.5.
      const double u = dx - 0.5 - FGOrgX - m.Dx, v = dy - 0.5 - FGOrgY - m.Dy;
      const double x = (u * m.M22 - v * m.M21) / det, y = (v * m.M11 - u * m.M12) / det;
      l = std::min(l, x);
      tp = std::min(tp, y);
      r = std::max(r, x);
      b = std::max(b, y);
    }
    if (std::isfinite(l) && std::isfinite(tp) && std::isfinite(r) && std::isfinite(b)) {
      st.HasClip = true;
      st.ClipLeft = l;
      st.ClipTop = tp;
      st.ClipRight = r;
      st.ClipBottom = b;
    }
  }
  // The pieces are made as the scan reaches them, each taken through the transform.
  IERaster::TStrokeShape pieces(Points, Closed, st);
  pieces.SetTransform(FTransform, 0.5 + FGOrgX, 0.5 + FGOrgY);
  // Under the winding rule, pieces that overlap at joins add up; an even-odd rule could cancel
  // them and leave holes.
  GPenPaint(t, pieces, IERaster::frWinding, p->Color);
}

void TIECanvas::GEllipse(double L, double T, double W, double H) {
  // A negative size means the box was given from its far corner; it is turned round so that
  // growing and shrinking by half the pen width below goes the right way.
  if (W < 0) {
    L += W;
    W = -W;
  }
  if (H < 0) {
    T += H;
    H = -H;
  }
  GFill({IERaster::EllipseContour(L, T, W, H)}, IERaster::frAlternate);
  const TIEGPen* p = FPen->GHandle();
  if (!p) return;
  // Dashes have to be measured along the curve, so a dashed outline goes through the stroker and
  // not through the ring below.
  if (p->DashStyle != 0) {
    GStroke(IERaster::EllipseContour(L, T, W, H), true);
    return;
  }
  // A solid outline is the ring between the ellipse grown and shrunk by half the width.
  const double hw = (std::isfinite(p->Width) && p->Width > 0 ? p->Width : 1) / 2;
  std::vector<TContour> ring{IERaster::EllipseContour(L - hw, T - hw, W + 2 * hw, H + 2 * hw)};
  // The hole exists only if the ellipse is larger than the pen both ways. With a pen of 4, a 10 x
  // 10 ellipse gets a ring from 14 down to 6 across, but one 10 x 3 gets no hole and its outline
  // is a filled ellipse.
  if (W > 2 * hw && H > 2 * hw) ring.push_back(IERaster::EllipseContour(L + hw, T + hw, W - 2 * hw, H - 2 * hw));
  int32_t ox, oy;
  const IERaster::TTarget t = Target(ox, oy);
  if (!t.Bits) return;
  for (TContour& c : ring)
    for (TPointF& q : c) {
      q = FTransform.Apply(q);
      q.X += 0.5 + FGOrgX;
      q.Y += 0.5 + FGOrgY;
    }
  // The even-odd rule is what turns the inner ellipse into a hole. Both contours are built before
  // the transform is applied, so the thickness of the outline scales and turns with the shape.
  GPenPaint(t, IERaster::TContourShape(ring), IERaster::frAlternate, p->Color);
}

// ---- the platform's drawing

void TIECanvas::PFill(std::vector<TContour> Contours, IERaster::TFillRule Rule) {
  const TIEBrushStyle style = FBrush->Style();
  if (style == bsClear) return;
  int32_t ox, oy;
  // This path uses the live viewport origin, unlike GFill, because FTransform plays no part here.
  // The caller adds the half pixel itself, as Polygon does.
  const IERaster::TTarget t = Target(ox, oy);
  if (!t.Bits) return;
  for (TContour& c : Contours)
    for (TPointF& q : c) {
      q.X += ox;
      q.Y += oy;
    }
  if (HasPattern(FBrush->Bitmap())) {
    PatternPaint(t, IERaster::TContourShape(Contours), Rule, false, 255);
    return;
  }
  // The alpha is forced to full: on this path the transparency of the brush colour has no effect.
  IERaster::TPaint paint = SolidPaint(0xFF000000u | (ARGB(FBrush->Color(), 255) & 0xFFFFFF));
  if (style >= bsHorizontal && style <= bsDiagCross) {
    const IERaster::TPaint back = SolidPaint(ARGB(FBrush->BackColor(), FBrush->BackTransparency()));
    paint.Hatch = int32_t(style) - 2;
    paint.BackColor = back.Color;
    paint.BackAlpha = back.Alpha;
  }
  Changing();
  IERaster::FillContours(t, Contours, Rule, paint, false);
  Changed();
}

// Paints each pixel of the half-open box [L, R) x [T, B) for which Inside returns true, with the
// brush or else the pen. Inside receives the pixel's centre in the caller's coordinates, so column
// 3 is tested at 3.5. The platform shapes use it by supplying one test for the interior and one
// for the outline.
template <class F>
void TIECanvas::PPaintWhere(int64_t L, int64_t T, int64_t R, int64_t B, bool Brush, F&& Inside) {
  int32_t ox, oy;
  const IERaster::TTarget t = Target(ox, oy);
  if (!t.Bits) return;
  IERaster::TPaint paint;
  if (Brush) {
    if (FBrush->Style() == bsClear) return;
    paint = SolidPaint(0xFF000000u | (ARGB(FBrush->Color(), 255) & 0xFFFFFF));
    if (FBrush->Style() >= bsHorizontal && FBrush->Style() <= bsDiagCross) {
      const IERaster::TPaint back = SolidPaint(ARGB(FBrush->BackColor(), FBrush->BackTransparency()));
      paint.Hatch = int32_t(FBrush->Style()) - 2;
      paint.BackColor = back.Color;
      paint.BackAlpha = back.Alpha;
    }
  } else {
    if (FPen->Style() == psClear || FPen->Mode() == pmNop) return;
    paint = SolidPaint(0xFF000000u | (ARGB(FPen->Color(), 255) & 0xFFFFFF));
  }
  TIEBitmap* pattern = Brush && HasPattern(FBrush->Bitmap()) ? FBrush->Bitmap() : nullptr;
  const TIEPenMode mode = Brush ? pmCopy : FPen->Mode();
  // The box is shifted and clipped in 64 bits, so coordinates near the limits of int32_t cannot
  // overflow, and the loops below never leave the surface.
  const int64_t y0 = std::max<int64_t>(T + oy, 0), y1 = std::min<int64_t>(B + oy, t.Height);
  const int64_t x0 = std::max<int64_t>(L + ox, 0), x1 = std::min<int64_t>(R + ox, t.Width);
  if (x0 >= x1 || y0 >= y1) return;
  Changing();
  for (int64_t y = y0; y < y1; ++y) {
    uint32_t* row = t.Bits + y * t.Width;
    for (int64_t x = x0; x < x1; ++x) {
      if (!Inside(double(x - ox) + 0.5, double(y - oy) + 0.5)) continue;
      if (pattern) {
        row[x] = (row[x] & 0xFF000000u) | PatternAt(pattern, x, y);
        continue;
      }
      if (mode != pmCopy) {
        const uint32_t c = paint.Color;
        // PenModeMix expects the surface's colour order, so red and blue of the paint colour are
        // swapped back first.
        row[x] = PenModeMix(row[x], ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF), mode);
        continue;
      }
      uint32_t color = paint.Color;
      if (paint.Hatch >= 0) {
        // The hatch repeats every 8 pixels, counted from the corner of the surface and not of the
        // shape, so hatches of neighbouring shapes join up. Pattern 3, for example, is drawn at
        // (10, 5), since 10 & 7 = 2 and 2 + 5 = 7.
        const int32_t px = int32_t(x & 7), py = int32_t(y & 7);
        bool bit;
        switch (paint.Hatch) {
          case 0: bit = py == 0; break;
          case 1: bit = px == 0; break;
          case 2: bit = px == py; break;
          case 3: bit = px + py == 7; break;
          case 4: bit = px == 0 || py == 0; break;
          default: bit = px == py || px + py == 7;
        }
        if (!bit) {
          // The back colour is either left out or painted solid here: an alpha of 0 keeps the
          // surface between the lines, and other values are not blended.
          if (paint.BackAlpha == 0) continue;
          color = paint.BackColor;
        }
      }
      row[x] = (row[x] & 0xFF000000u) | ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF);
    }
  }
  Changed();
}

void TIECanvas::PModeLines(const std::vector<TIEPoint>& Points, bool Closed) {
  const TIEPenMode mode = FPen->Mode();
  if (mode == pmNop || Points.size() < 2) return;
  int32_t ox, oy;
  const IERaster::TTarget t = Target(ox, oy);
  if (!t.Bits) return;
  // The lines' box on the surface, grown by the pen.
  const int64_t pw = std::max<int64_t>(1, TruncToInt(FPen->Width()));
  int64_t l = INT64_MAX, tp = INT64_MAX, r = INT64_MIN, b = INT64_MIN;
  for (const TIEPoint& p : Points) {
    l = std::min<int64_t>(l, int64_t(p.x) + ox);
    tp = std::min<int64_t>(tp, int64_t(p.y) + oy);
    r = std::max<int64_t>(r, int64_t(p.x) + ox);
    b = std::max<int64_t>(b, int64_t(p.y) + oy);
  }
  // The margin leaves room for the pen around the outermost points, and clipping to the surface
  // bounds the size of the scratch however far the lines reach. The right and bottom edges are
  // exclusive, hence their extra pixel.
  l = std::max<int64_t>(l - pw - 1, 0);
  tp = std::max<int64_t>(tp - pw - 1, 0);
  r = std::min<int64_t>(r + pw + 2, t.Width);
  b = std::min<int64_t>(b + pw + 2, t.Height);
  if (l >= r || tp >= b) return;
  // The platform draws the lines in white on a black scratch of the box; every pixel it
  // reaches then takes the mode's colour, once, however many lines cross it.
  const int32_t w = int32_t(r - l), h = int32_t(b - tp);
  std::vector<uint32_t> scratch(size_t(w) * size_t(h), 0);
  const PlatformCanvas::HDC dc = PlatformCanvas::CreateMemoryDC();
  if (dc == PlatformCanvas::HDC::None) return;
  PlatformCanvas::SelectSurface(dc, {scratch.data(), w, h});
  // Shifts the caller's coordinates into the scratch: with ox = 5 and l = 22, a point at x = 20
  // lies in surface column 25 and scratch column 3.
  PlatformCanvas::SetViewportOrgEx(dc, int32_t(ox - l), int32_t(oy - tp));
  PlatformCanvas::SetPen(dc, 0xFFFFFF, int32_t(pw));
  PlatformCanvas::MoveToEx(dc, Points[0].x, Points[0].y);
  for (size_t i = 1; i < Points.size(); ++i) PlatformCanvas::LineTo(dc, Points[i].x, Points[i].y);
  if (Closed) PlatformCanvas::LineTo(dc, Points[0].x, Points[0].y);
  // The context is finished with before the scratch is read and goes away before the vector whose
  // memory it draws into.
  PlatformCanvas::DeleteDC(dc);
  // Brought into the surface's colour order once, since it is the same for each pixel of the loop.
  const uint32_t c = ARGB(FPen->Color(), 255) & 0xFFFFFF;
  Changing();
  for (int32_t y = 0; y < h; ++y) {
    uint32_t* row = t.Bits + (tp + y) * t.Width + l;
    const uint32_t* s = scratch.data() + size_t(y) * size_t(w);
    for (int32_t x = 0; x < w; ++x)
      if (s[x] & 0xFFFFFF) row[x] = PenModeMix(row[x], c, mode);
  }
  Changed();
}

void TIECanvas::PPolyline(const std::vector<TIEPoint>& Points, bool Closed) {
  if (!FCanvas || Points.empty() || FPen->Style() == psClear) return;
  if (FPen->Mode() != pmCopy) {
    PModeLines(Points, Closed);
    return;
  }
  int32_t px, py;
  // The pen position is saved and put back, so drawing a polyline does not move the point from
  // which the next LineTo starts.
  FCanvas->PenPos(px, py);
  FCanvas->MoveTo(Points[0].x, Points[0].y);
  for (size_t i = 1; i < Points.size(); ++i) FCanvas->LineTo(Points[i].x, Points[i].y);
  if (Closed) FCanvas->LineTo(Points[0].x, Points[0].y);
  FCanvas->MoveTo(px, py);
}

void TIECanvas::PRectangle(int32_t L, int32_t T, int32_t R, int32_t B, bool Fill) {
  const int64_t w = FPen->Style() == psClear ? 0 : std::max<int64_t>(1, TruncToInt(FPen->Width()));
  if (Fill) {
    // Without a pen the platform fills one column and row less.
    const int64_t r = w == 0 ? int64_t(R) - 1 : R, b = w == 0 ? int64_t(B) - 1 : B;
    // The fill covers the ground under the border too, and the border is then painted over it. A
    // pen in a mode other than copy therefore mixes with the brush colour there.
    PPaintWhere(L, T, r, b, true, [](double, double) { return true; });
  }
  if (w == 0) return;
  // The pen's border lies inside the box.
  PPaintWhere(L, T, R, B, false, [&](double x, double y) {
    // Tests use pixel centres: for a box from 0 to 10 and a pen of 1, column 0 passes because 0.5
    // < 1 and column 9 because 9.5 > 9, while 1.5 and 8.5 do not.
    return x < double(L) + double(w) || x > double(R) - double(w) || y < double(T) + double(w) ||
           y > double(B) - double(w);
  });
}

namespace {
// Pixel centre (x, y) inside the ellipse inscribed in [L, R) x [T, B).
inline bool InEllipse(double x, double y, double L, double T, double R, double B) {
  const double rx = (R - L) / 2, ry = (B - T) / 2;
  // A box shrunk to nothing contains no pixel. The outline tests below rely on this: when the pen
  // is as thick as the shape, nothing is cut out of the middle and the outline is solid.
  if (rx <= 0 || ry <= 0) return false;
  const double u = (x - (L + R) / 2) / rx, v = (y - (T + B) / 2) / ry;
  // In a 4 x 4 box the centre (0.5, 0.5) gives 0.5625 + 0.5625 = 1.125 and is outside, while (1.5,
  // 0.5) gives 0.0625 + 0.5625 and is inside.
  return u * u + v * v <= 1;
}

// Pixel centre inside the box [L, R) x [T, B) with corners rounded by ellipses of CW x CH.
inline bool InRoundRect(double x, double y, double L, double T, double R, double B, double CW, double CH) {
  if (x < L || x >= R || y < T || y >= B) return false;
  const double rx = std::min(CW, R - L) / 2, ry = std::min(CH, B - T) / 2;
  // Corners without a size are square. The inner edge of a thick outline gets here when the pen
  // uses up the whole corner radius.
  if (rx <= 0 || ry <= 0) return true;
  // Finds the centre of the corner ellipse nearest to x, or x itself between the corners, where
  // its term becomes 0. In a box from 0 to 20 with CW = 8, x = 1.5 is measured from 4 and x = 10.5
  // from itself.
  const double cx = x < L + rx ? L + rx : x > R - rx ? R - rx : x;
  const double cy = y < T + ry ? T + ry : y > B - ry ? B - ry : y;
  const double u = (x - cx) / rx, v = (y - cy) / ry;
  return u * u + v * v <= 1;
}
}  // namespace

void TIECanvas::PEllipse(int32_t L, int32_t T, int32_t R, int32_t B) {
  OrderRectCoords(L, T, R, B);
  const double w = FPen->Style() == psClear ? 0 : std::max(1, TruncToInt(FPen->Width()));
  const double l = L, t = T, r = R, b = B;
  // The brush fills only what lies inside the pen's ring, so fill and outline do not share pixels.
  // A clear pen has w = 0 and lets the fill reach the edge of the box.
  PPaintWhere(L, T, R, B, true, [&](double x, double y) { return InEllipse(x, y, l + w, t + w, r - w, b - w); });
  if (w == 0) return;
  PPaintWhere(L, T, R, B, false, [&](double x, double y) {
    return InEllipse(x, y, l, t, r, b) && !InEllipse(x, y, l + w, t + w, r - w, b - w);
  });
}

void TIECanvas::PArc(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3, int32_t X4, int32_t Y4) {
  OrderRectCoords(X1, Y1, X2, Y2);
  const double w = FPen->Style() == psClear ? 0 : std::max(1, TruncToInt(FPen->Width()));
  if (w == 0) return;
  const double l = X1, t = Y1, r = X2, b = Y2, cx = (l + r) / 2, cy = (t + b) / 2;
  // Counter-clockwise on the screen from the radial through (X3, Y3) to the one through
  // (X4, Y4); the same direction twice is the whole ellipse.
  const double a3 = std::atan2(-(double(Y3) - cy), double(X3) - cx);
  const double a4 = std::atan2(-(double(Y4) - cy), double(X4) - cx);
  // The difference of two atan2 results lies between -2 and 2 pi, so adding 4 pi keeps fmod on
  // positive numbers. From a point to the right (0) to one straight above (pi / 2), the span is a
  // quarter turn and the arc is the upper right quarter.
  double span = std::fmod(a4 - a3 + 4 * std::numbers::pi, 2 * std::numbers::pi);
  if (span == 0) span = 2 * std::numbers::pi;
  PPaintWhere(X1, Y1, X2, Y2, false, [&](double x, double y) {
    // A pixel has to lie in the ring between the box's ellipse and the one shrunk by the pen
    // before its angle is looked at.
    if (!InEllipse(x, y, l, t, r, b) || InEllipse(x, y, l + w, t + w, r - w, b - w)) return false;
    const double a = std::atan2(-(y - cy), x - cx);
    return std::fmod(a - a3 + 4 * std::numbers::pi, 2 * std::numbers::pi) <= span;
  });
}

void TIECanvas::PRoundRect(int32_t L, int32_t T, int32_t R, int32_t B, int32_t CW, int32_t CH) {
  OrderRectCoords(L, T, R, B);
  const double w = FPen->Style() == psClear ? 0 : std::max(1, TruncToInt(FPen->Width()));
  const double l = L, t = T, r = R, b = B, cw = std::max(0, CW), ch = std::max(0, CH);
  // Shrinking the box by w on each side takes 2 * w off the corner's full width and height, which
  // keeps the inner corner concentric with the outer one.
  PPaintWhere(L, T, R, B, true,
              [&](double x, double y) { return InRoundRect(x, y, l + w, t + w, r - w, b - w, cw - 2 * w, ch - 2 * w); });
  if (w == 0) return;
  PPaintWhere(L, T, R, B, false, [&](double x, double y) {
    return InRoundRect(x, y, l, t, r, b, cw, ch) &&
           !InRoundRect(x, y, l + w, t + w, r - w, b - w, cw - 2 * w, ch - 2 * w);
  });
}

// ---- operations

void TIECanvas::MoveTo(int32_t X, int32_t Y) {
  FPenPos = {X, Y};
  if (!FUseGDIPlus && FCanvas) FCanvas->MoveTo(X, Y);
}

void TIECanvas::LineTo(int32_t X, int32_t Y) {
  if (FUseGDIPlus) {
    GStroke({{double(FPenPos.x), double(FPenPos.y)}, {double(X), double(Y)}}, false);
  } else if (FCanvas) {
    if (FPen->Style() == psClear) {
      FCanvas->MoveTo(X, Y);
    } else if (FPen->Mode() != pmCopy) {
      PModeLines({FPenPos, {X, Y}}, false);
      // PModeLines draws through a context of its own, so the canvas's position has to be moved by
      // hand to keep it equal to FPenPos.
      FCanvas->MoveTo(X, Y);
    } else {
      FCanvas->LineTo(X, Y);
    }
  }
  // Set last, because the strokes above start from the old position.
  FPenPos = {X, Y};
}

void TIECanvas::DrawLine(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  // On the platform path the closed flag draws the segment to the second point and back again.
  // Neither path changes FPenPos, unlike LineTo.
  if (FUseGDIPlus) GStroke({{double(X1), double(Y1)}, {double(X2), double(Y2)}}, false);
  else PPolyline({{X1, Y1}, {X2, Y2}}, true);
}

void TIECanvas::DrawLinesPath(const std::vector<TIEPoint>& Points) {
  if (!FUseGDIPlus) return;
  TContour c;
  for (const TIEPoint& p : Points) c.push_back({double(p.x), double(p.y)});
  GStroke(c, false);
}

void TIECanvas::FillRect(const TIERect& Rect) {
  int32_t l = Rect.Left, t = Rect.Top, r = Rect.Right, b = Rect.Bottom;
  OrderRectCoords(l, t, r, b);
  if (FUseGDIPlus) {
    // Layer coordinates are pixel centres, so the far edges lie one less than the exclusive
    // corner: a box from 0 to 10 runs from 0 to 9 and lands on 0.5 to 9.5 of the surface.
    const double w = double(r) - l - 1, h = double(b) - t - 1;
    GFill({{{double(l), double(t)}, {l + w, double(t)}, {l + w, t + h}, {double(l), t + h}}}, IERaster::frAlternate);
  } else {
    PPaintWhere(l, t, r, b, true, [](double, double) { return true; });
  }
}

void TIECanvas::Rectangle(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  OrderRectCoords(X1, Y1, X2, Y2);
  if (FUseGDIPlus) {
    const double l = X1, t = Y1, w = double(X2) - X1 - 1, h = double(Y2) - Y1 - 1;
    const TContour box{{l, t}, {l + w, t}, {l + w, t + h}, {l, t + h}};
    GFill({box}, IERaster::frAlternate);
    GStroke(box, true);
  } else {
    PRectangle(X1, Y1, X2, Y2, true);
  }
}

void TIECanvas::EllipseRect(TIERect Rect) {
  if (!FUseGDIPlus) {
    PEllipse(Rect.Left, Rect.Top, Rect.Right, Rect.Bottom);
    return;
  }
  int64_t L = Rect.Left, T = Rect.Top, R = Rect.Right, B = Rect.Bottom;
  const double width = FPen->Width();
  if (width != 1) {
    // Wide pens: the box moves so the outline stays on the caller's corners.
    const double dd = std::nearbyint(std::isfinite(width) ? std::clamp(width / 2, -1e9, 1e9) : 0);
    const int64_t d = int64_t(dd);
    // Handles a box that is reversed or narrower than the pen along one axis. With a pen of 4, d
    // is 2: sides 10 and 12 trigger the second test, R stays at 12, and the check after the calls
    // moves L to 8, so GEllipse gets a width of 3. Sides 10 and 30 pass through unchanged.
    auto axis = [&](int64_t& a, int64_t& b) {
      if (a > b) a += d;
      if (a <= b && d >= b - a - 1) b = a + d;
      if (a > b && d >= a - b - 1) b = a - d;
    };
    axis(L, R);
    axis(T, B);
    if (R == L + d) L -= d;
    if (B == T + d) T -= d;
    if (L == R) {
      L -= d + 1;
      R -= d + 1;
    }
    if (T == B) {
      T -= d + 1;
      B -= d + 1;
    }
    if (L > R) {
      L -= d;
      R -= d - 1;
    }
  }
  // A box that is still reversed gives a negative size here, which GEllipse turns round.
  GEllipse(double(L), double(T), double(R - L - 1), double(B - T - 1));
}

void TIECanvas::Polygon(const std::vector<TIEPoint>& Points) {
  if (Points.empty()) return;
  TContour c;
  for (const TIEPoint& p : Points) c.push_back({double(p.x), double(p.y)});
  if (FUseGDIPlus) {
    // The layer strokes first and fills second, so an opaque brush covers the inner half of a wide
    // outline. Rectangle and RoundRect work in the opposite order.
    GStroke(c, true);
    GFill({c}, IERaster::frAlternate);
  } else {
    // Pixel centres at integer coordinates: a pixel is filled when its centre lies inside.
    for (TPointF& p : c) {
      p.X += 0.5;
      p.Y += 0.5;
    }
    PFill({c}, IERaster::frAlternate);
    PPolyline(Points, true);
  }
}

void TIECanvas::Polyline(const std::vector<TIEPoint>& Points) {
  if (FUseGDIPlus) {
    TContour c;
    for (const TIEPoint& p : Points) c.push_back({double(p.x), double(p.y)});
    GStroke(c, false);
  } else {
    PPolyline(Points, false);
  }
}

namespace {
void ArcAngles(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3, int32_t X4, int32_t Y4,
               double& Start, double& Sweep) {
  // The sum is taken in 64 bits because two large int32_t corners could overflow before the
  // halving.
  const TIEPoint c{int32_t((int64_t(X1) + X2) / 2), int32_t((int64_t(Y1) + Y2) / 2)};
  // The arc starts at the radial through (X4, Y4). AppendArc takes degrees that grow clockwise on
  // the surface from the right, as the corners in RoundRect show.
  Start = -VectorAngle(c.x, c.y, X4, Y4) * 180 / std::numbers::pi;
  Sweep = VertexAngle({X3, Y3}, c, {X4, Y4}) * 180 / std::numbers::pi;
}
}  // namespace

void TIECanvas::Arc(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3, int32_t X4, int32_t Y4) {
  if (!FUseGDIPlus) {
    PArc(X1, Y1, X2, Y2, X3, Y3, X4, Y4);
    return;
  }
  double start, sweep;
  ArcAngles(X1, Y1, X2, Y2, X3, Y3, X4, Y4, start, sweep);
  TContour c;
  IERaster::AppendArc(c, X1, Y1, double(X2) - X1 + 1, double(Y2) - Y1 + 1, start, sweep);
  GStroke(c, false);
}

void TIECanvas::Pie(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3, int32_t X4, int32_t Y4) {
  if (!FUseGDIPlus) {
    PArc(X1, Y1, X2, Y2, X3, Y3, X4, Y4);
    return;
  }
  double start, sweep;
  ArcAngles(X1, Y1, X2, Y2, X3, Y3, X4, Y4, start, sweep);
  Pie(float(X1), float(Y1), float(double(X2) - X1 + 1), float(double(Y2) - Y1 + 1), float(start), float(sweep));
}

void TIECanvas::Pie(float X, float Y, float Width, float Height, float StartAngle, float SweepAngle) {
  if (!FUseGDIPlus) return;
  TContour c;
  IERaster::AppendArc(c, X, Y, Width, Height, StartAngle, SweepAngle);
  // Tested before the centre is added, since otherwise an arc without points would leave a contour
  // of one lone point.
  if (c.empty()) return;
  // The centre becomes the last point; closing the contour then draws both straight sides of the
  // slice.
  c.push_back({double(X) + double(Width) / 2, double(Y) + double(Height) / 2});
  GStroke(c, true);
  GFill({c}, IERaster::frAlternate);
}

void TIECanvas::RoundRect(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3) {
  if (!FUseGDIPlus) {
    PRoundRect(X1, Y1, X2, Y2, X3, Y3);
    return;
  }
  OrderRectCoords(X1, Y1, X2, Y2);
  double w = double(X2) - X1, h = double(Y2) - Y1;
  // Corners are limited to the size of the box, so that opposite arcs cannot run into each other.
  double cw = std::min<double>(X3, w), ch = std::min<double>(Y3, h);
  const double x = X1, y = Y1;
  TContour c;
  IERaster::AppendArc(c, x, y, cw, ch, 180, 90);
  // A corner size of exactly 20 gets arcs of 21 in a box one smaller, yet the right edge ends up
  // in the same place. For X from 0 to 100, a corner of 20 puts the arc at 99 - 20 - 1 = 78,
  // ending at 99; a corner of 18 puts it at 81, also ending at 99.
  if (cw == 20) w -= 1;
  if (ch == 20) h -= 1;
  const double aw = cw == 20 ? 21 : cw, ah = ch == 20 ? 21 : ch;
  // The arcs follow one another clockwise from the top left, and the gaps between them become the
  // straight sides. Changing their order would make the outline cross itself.
  IERaster::AppendArc(c, x + w - cw - 1, y, aw, ah, 270, 90);
  IERaster::AppendArc(c, x + w - cw - 1, y + h - ch - 1, aw, ah, 0, 90);
  IERaster::AppendArc(c, x, y + h - ch - 1, aw, ah, 90, 90);
  GFill({c}, IERaster::frAlternate);
  GStroke(c, true);
}

void TIECanvas::Rotate(float Angle) {
  if (!FUseGDIPlus) return;
  // A positive angle turns clockwise on the surface, as y grows downward: 90 degrees takes (1, 0)
  // to (0, 1).
  const double a = double(Angle) * std::numbers::pi / 180;
  IERaster::TMatrix r;
  r.M11 = std::cos(a);
  r.M12 = std::sin(a);
  r.M21 = -std::sin(a);
  r.M22 = std::cos(a);
  // The order of the factors matters, as matrix products do not commute: Rotate followed by
  // Translate differs from Translate followed by Rotate.
  FTransform = IERaster::Multiply(r, FTransform);
}

void TIECanvas::Translate(float Dx, float Dy) {
  if (FUseGDIPlus) {
    IERaster::TMatrix t;
    t.Dx = Dx;
    t.Dy = Dy;
    FTransform = IERaster::Multiply(t, FTransform);
  }
  // The platform's origin moves in layer mode as well, because text is drawn by the platform
  // canvas and must follow the shapes. It moves by whole pixels, so a shift of 2.7 moves the
  // shapes by 2.7 and the text by 2.
  if (FCanvas) PlatformCanvas::OffsetViewportOrgEx(FCanvas->Handle(), TruncToInt(Dx), TruncToInt(Dy));
}

void TIECanvas::ResetTransform() {
  if (FUseGDIPlus) FTransform = IERaster::TMatrix{};
}

// ---- text

void TIECanvas::TextOut(int32_t X, int32_t Y, std::string_view Text) {
  // FTransform is not consulted, so text follows Translate through the viewport origin but is not
  // turned by Rotate.
  if (FCanvas) FCanvas->TextOut(X, Y, Text);
}

TIEPoint TIECanvas::TextExtent(std::string_view Text) {
  int32_t w = 0, h = 0;
  if (FCanvas) FCanvas->TextExtent(Text, w, h);
  return {w, h};
}

namespace {
void RectText(PlatformCanvas::TCanvas* C, const TIERect& Rect, int32_t X, int32_t Y, std::string_view Text,
              bool Opaque, bool RightToLeft) {
  if (!C) return;
  const PlatformCanvas::HDC dc = C->Handle();
  // Whichever way it is chosen, old holds the font that was current before, and the last line of
  // the function selects it again. A canvas without a font of its own draws with the context's
  // current one.
  const PlatformFonts::HFONT old = C->Font() ? PlatformCanvas::SelectFont(dc, C->Font()) : PlatformCanvas::GetCurrentFont(dc);
  PlatformCanvas::SetTextColor(dc, C->FontColor());
  PlatformCanvas::SetBkColor(dc, C->BrushColor());
  PlatformCanvas::SetBkMode(dc, Opaque ? PlatformCanvas::OPAQUE : PlatformCanvas::TRANSPARENT);
  const PlatformFonts::TClip clip{Rect.Left, Rect.Top, Rect.Right, Rect.Bottom};
  if (C->OnChanging) C->OnChanging(C);
  std::u32string run = PlatformFonts::DecodeUtf8(Text);
  if (RightToLeft) {
    // Right-to-left reading lays the run out from the right: its anchor moves past the run's
    // right end (X + width + 1) and the run ends there. The letters keep their own order:
    // Latin text read in a right-to-left layout is still written left to right.
    int32_t w = 0, h = 0;
    PlatformCanvas::GetTextExtent(dc, run, w, h);
    const int64_t anchor = std::clamp<int64_t>(int64_t(X) + w + 1, INT32_MIN, INT32_MAX);
    X = int32_t(std::clamp<int64_t>(anchor - w, INT32_MIN, INT32_MAX));
  }
  PlatformCanvas::ExtTextOut(dc, X, Y, &clip, run);
  if (C->OnChange) C->OnChange(C);
  PlatformCanvas::SelectFont(dc, old);
}
}  // namespace

void TIECanvas::TextRect(const TIERect& Rect, int32_t X, int32_t Y, std::string_view Text) {
  // The background is painted behind the text unless the brush is clear; TextRectEx leaves it
  // alone whatever the brush. Right-to-left layout needs both the canvas's setting and the reading
  // flag.
  RectText(FCanvas, Rect, X, Y, Text, FBrush->Style() != bsClear, FRightToLeft && (FTextFlags & ieRTLReading));
}

void TIECanvas::TextRectEx(const TIERect& Rect, int32_t X, int32_t Y, std::string_view Text) {
  RectText(FCanvas, Rect, X, Y, Text, false, FRightToLeft && (FTextFlags & ieRTLReading));
}

// ---------------------------------------------------------------------------------------
// The interaction hint

void DrawInteractionHintBox(PlatformCanvas::TCanvas* Canvas, int32_t& X, int32_t& Y, std::string_view SampleText,
                            std::string_view Text) {
  if (!Canvas) return;
  PlatformFonts::TLogFont lf;
  lf.FaceName = "Arial";
  lf.Height = -12;  // 9 points at 96 dots per inch
  Canvas->SetFont(PlatformFonts::CreateFontIndirect(lf));
  Canvas->SetFontColor(0);
  TIECanvas c(Canvas, true, true);
  c.Brush()->SetStyle(bsSolid);
  c.Brush()->SetColor(0x60FFFF);
  c.Brush()->SetTransparency(128);
  const TIEPoint text = c.TextExtent(Text), sample = c.TextExtent(SampleText);
  // The sample text sets a minimum width only; the height comes from the text itself. For a text
  // 40 x 14 at (0, 0), w is 52 and h is 26, so the box runs from 6 to 52 and 6 to 26, and the text
  // at (9, 9) has 3 pixels free on each side.
  const int64_t w = int64_t(std::max(text.x, sample.x)) + 12, h = int64_t(text.y) + 12;
  // X and Y are references, so the caller gets the corrected position back.
  if (X < 0) X = 0;
  if (Y < 0) Y = 0;
  // Positions are added in 64 bits and brought back into range, so a hint near the limit of
  // int32_t is cut off and does not wrap round to the other side.
  auto sat = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  const int32_t l = sat(int64_t(X) + 6), t = sat(int64_t(Y) + 6), r = sat(X + w), b = sat(Y + h);
  c.FillRect({l, t, r, b});
  // Light on the left and top, shadow on the bottom and right.
  c.Pen()->SetStyle(psSolid);
  c.Pen()->SetMode(pmCopy);
  c.Pen()->SetWidth(1);
  c.Pen()->SetColor(0xFFFFFF);
  c.MoveTo(l, sat(int64_t(b) - 1));
  c.LineTo(l, t);
  c.LineTo(sat(int64_t(r) - 1), t);
  c.Pen()->SetColor(0x808080);
  c.LineTo(sat(int64_t(r) - 1), sat(int64_t(b) - 1));
  c.LineTo(l, sat(int64_t(b) - 1));
  c.Brush()->SetStyle(bsClear);
  c.TextOut(sat(int64_t(X) + 9), sat(int64_t(Y) + 9), Text);
}

// ---------------------------------------------------------------------------------------
// Region canvases

namespace {
// The region's pixels, their device context and platform canvas, alive as long as the
// library canvas over them.
struct TROIRegion {
  std::vector<uint32_t> Pixels;
  PlatformCanvas::TCanvas Canvas{PlatformCanvas::CreateMemoryDC()};
  // The destructor body runs before the members are destroyed, so the context goes away while the
  // pixels selected into it still exist.
  ~TROIRegion() { PlatformCanvas::DeleteDC(Canvas.Handle()); }
};
}  // namespace

namespace {
// The palette entry nearest to c (the first of equally near ones).
uint8_t NearestPaletteIndex(TIEBitmap* Bitmap, const TRGB& c) {
  // The limit of 256 keeps the index within a byte. An empty palette yields index 0.
  const int32_t n = std::min(Bitmap->GetPaletteLength(), 256);
  int32_t best = 0;
  int64_t bestDist = INT64_MAX;
  for (int32_t i = 0; i < n; ++i) {
    const TRGB p = Bitmap->GetPalette(i);
    const int64_t dr = int64_t(p.r) - c.r, dg = int64_t(p.g) - c.g, db = int64_t(p.b) - c.b;
    // The squared distance is enough for comparing, and the strict test below keeps the first of
    // equal entries. An exact match ends the search early.
    const int64_t d = dr * dr + dg * dg + db * db;
    if (d < bestDist) {
      bestDist = d;
      best = i;
      if (d == 0) break;
    }
  }
  return uint8_t(best);
}

uint32_t PackRGB(const TRGB& c) { return uint32_t(c.b) | uint32_t(c.g) << 8 | uint32_t(c.r) << 16; }
}  // namespace

TIECanvas* CreateROICanvas(TIEBitmap* Bitmap, TIERect Rect, bool AntiAlias, bool UseGDIPlus) {
  // A null result means that no canvas could be made: no usable bitmap, no overlap with the
  // rectangle, a size over the limit or no device context. Otherwise the caller owns the canvas,
  // and deleting it is what writes the drawing back, so the bitmap has to outlive it.
  if (!Bitmap || Bitmap->IsEmpty() || Bitmap->IsVirtual()) return nullptr;
  const TIEPixelFormat format = Bitmap->PixelFormat();
  if (format == ienull || IEBitsPerPixel(format) == 0) return nullptr;
  OrderRectCoords(Rect.Left, Rect.Top, Rect.Right, Rect.Bottom);
  // The inclusive rectangle, clipped to the bitmap.
  const int64_t l = std::max<int64_t>(Rect.Left, 0), t = std::max<int64_t>(Rect.Top, 0);
  const int64_t r = std::min<int64_t>(Rect.Right, int64_t(Bitmap->Width()) - 1);
  const int64_t b = std::min<int64_t>(Rect.Bottom, int64_t(Bitmap->Height()) - 1);
  // The size is checked before the pixel buffer is allocated. Both edges belong to the rectangle,
  // so 0 to 9 is 10 pixels wide.
  if (l > r || t > b || !IEImageSizeAllowed(r - l + 1, b - t + 1, 32)) return nullptr;
  const int32_t w = int32_t(r - l + 1), h = int32_t(b - t + 1);
  auto region = std::make_shared<TROIRegion>();
  if (!region->Canvas.HandleAllocated()) return nullptr;
  region->Pixels.resize(size_t(w) * size_t(h));
  const bool rgb24 = format == ie24RGB;
  for (int32_t y = 0; y < h; ++y) {
    uint32_t* d = region->Pixels.data() + size_t(y) * size_t(w);
    if (rgb24) {
      // Rows of this format hold three bytes per pixel with blue first, which matches the low byte
      // of a surface pixel, so they can be read directly without GetPixels.
      const uint8_t* s = Bitmap->ScanLine(int32_t(t) + y) + l * 3;
      for (int32_t x = 0; x < w; ++x)
        d[x] = uint32_t(s[x * 3]) | uint32_t(s[x * 3 + 1]) << 8 | uint32_t(s[x * 3 + 2]) << 16;
    } else {
      for (int32_t x = 0; x < w; ++x) d[x] = PackRGB(Bitmap->GetPixels(int32_t(l) + x, int32_t(t) + y));
    }
  }
  // Other formats draw on the region as 24-bit colours; going back is lossy (a gray level,
  // a palette entry, one bit), so only the pixels the drawing changed are converted back
  // and the others keep their exact stored value.
  std::vector<uint32_t> pulled;
  if (!rgb24) pulled = region->Pixels;
  // The surface and the origin must be in place before the TIECanvas is constructed: on the layer
  // path its constructor fails without a surface and captures the origin only once.
  PlatformCanvas::SelectSurface(region->Canvas.Handle(), {region->Pixels.data(), w, h});
  // The caller's coordinates are the bitmap's: the region's origin moves to (-l, -t),
  // exactly (a translation through floats would round far corners).
  PlatformCanvas::SetViewportOrgEx(region->Canvas.Handle(), int32_t(-l), int32_t(-t));
  auto* c = new TIECanvas(&region->Canvas, AntiAlias, UseGDIPlus);
  c->SetROIBitmap(Bitmap);
  // The handler holds a share of the region, which keeps the pixels and the platform canvas alive
  // while the TIECanvas points at them. Replacing OnDestroy would drop the write-back and free the
  // region under a canvas still in use.
  c->OnDestroy = [region, pulled = std::move(pulled), Bitmap, format, l, t, w, h](TIECanvas*) {
    // A bitmap whose size or format changed under the canvas takes nothing back.
    if (Bitmap->PixelFormat() != format || int64_t(Bitmap->Width()) <= l + w - 1 ||
        int64_t(Bitmap->Height()) <= t + h - 1)
      return;
    // A bitmap that has only grown passes the check above: a region at column 10 that is 5 wide
    // needs a width of at least 15.
    for (int32_t y = 0; y < h; ++y) {
      const uint32_t* s = region->Pixels.data() + size_t(y) * size_t(w);
      const int32_t row = int32_t(t) + y;
      if (format == ie24RGB) {
        uint8_t* d = Bitmap->ScanLine(row) + l * 3;
        for (int32_t x = 0; x < w; ++x) {
          d[x * 3] = uint8_t(s[x]);
          d[x * 3 + 1] = uint8_t(s[x] >> 8);
          d[x * 3 + 2] = uint8_t(s[x] >> 16);
        }
        continue;
      }
      const uint32_t* p = pulled.data() + size_t(y) * size_t(w);
      for (int32_t x = 0; x < w; ++x) {
        // Compared with the copy taken before drawing, so a palette pixel keeps its own index even
        // when another entry has the same colour.
        if (s[x] == p[x]) continue;
        const TRGB c = MakeRGB(uint8_t(s[x] >> 16), uint8_t(s[x] >> 8), uint8_t(s[x]));
        const int32_t col = int32_t(l) + x;
        switch (format) {
          case ie8p: Bitmap->SetPixels_ie8(col, row, NearestPaletteIndex(Bitmap, c)); break;
          case ie32RGB: {
            // The fourth byte is not a colour: it stays.
            TRGBA v = Bitmap->GetPixels_ie32RGB(col, row);
            v.r = c.r;
            v.g = c.g;
            v.b = c.b;
            Bitmap->SetPixels_ie32RGB(col, row, v);
            break;
          }
          default: Bitmap->SetPixels(col, row, c); break;
        }
      }
    }
  };
  return c;
}
