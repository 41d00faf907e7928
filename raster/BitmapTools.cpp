/*
 * Edits 32-bit ARGB bitmaps: it resizes, pads, rotates, masks, sharpens and casts shadows,
 * corrects tones, and counts and plots histograms, with matrix and bounds helpers beside them.
 * Geometry goes through the bitmap's own Draw or an affine transform, with the source's draw mode
 * switched for the moment and put back by a guard. The tonal operations first build a 256-entry
 * table per call, then run over the pixel memory obtained through TPixels and finish with
 * Changed(). Histogram correction chains several steps: channel histograms weighted by
 * GetPixelWeight, percentile levels taken from them, then a lookup table applied to a clone.
 */
#include "raster/BitmapTools.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "raster/Bitmap32Imp.h"
#include "raster/RectTools.h"

namespace {

// Round half to even, as every rounding of this library does.
inline int64_t RoundEven(double V) { return static_cast<int64_t>(std::nearbyint(V)); }

inline uint8_t ClampByte(int64_t V) { return uint8_t(V < 0 ? 0 : V > 255 ? 255 : V); }

// Fills the part of (X1, Y1)-(X2, Y2) that lies inside the bitmap.
void FillClipped(TBitmap32Imp* B, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, TColor32 Color) {
  X1 = std::max(X1, 0);
  Y1 = std::max(Y1, 0);
  X2 = std::min(X2, B->Width());
  Y2 = std::min(Y2, B->Height());
  // Clipping can leave an empty or inverted rectangle, which is skipped, so callers may pass
  // strips of zero or negative size.
  if (X1 < X2 && Y1 < Y2) B->FillRect(X1, Y1, X2, Y2, Color);
}

// Restores a bitmap's draw mode when it leaves scope, also on an exception.
class TDrawModeGuard {
 public:
  TDrawModeGuard(const IPtr<IBitmap32>& B, TDrawMode Mode) : FBitmap(B), FSaved(B->GetDrawMode()) {
    B->SetDrawMode(Mode);
  }
  ~TDrawModeGuard() { FBitmap->SetDrawMode(FSaved); }

 private:
  // A counted reference rather than a plain pointer, so the bitmap still exists when the
  // destructor writes the mode back.
  IPtr<IBitmap32> FBitmap;
  TDrawMode FSaved;
};

// Makes a bitmap that draws and resamples like Source but takes over neither its size, its pixels
// nor its master alpha. Source must not be null.
IPtr<IBitmap32> NewLike(const IPtr<IBitmap32>& Source) {
  IPtr<IBitmap32> d = NewBitmap32();
  d->SetOptions(Source->GetOptions());
  d->SetDrawMode(Source->GetDrawMode());
  d->SetCombineMode(Source->GetCombineMode());
  d->SetStretchFilter(Source->GetStretchFilter());
  return d;
}

// Quotients for a product of two bytes. The largest product is 255 * 255 = 65025, hence 65026
// entries. Division truncates: 128 * 128 = 16384 gives 64. The table is built once, on the first
// call.
const std::array<int32_t, 65026>& Div255Table() {
  static const std::array<int32_t, 65026> table = [] {
    std::array<int32_t, 65026> t{};
    for (int32_t i = 0; i < 65026; ++i) t[size_t(i)] = i / 255;
    return t;
  }();
  return table;
}

// Pixels of a bitmap as one run (activating a dormant one).
struct TPixels {
  explicit TPixels(const IPtr<IBitmap32>& B)
      : Bits(B->GetBits()), Count(size_t(std::max(0, B->GetWidth())) * size_t(std::max(0, B->GetHeight()))) {
    // Without pixel memory the count drops to 0, so loops over the run do nothing instead of
    // reading through null.
    if (!Bits) Count = 0;
  }
  PColor32 Bits;
  size_t Count;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Matrices and bounds

static void Apply(TFloatMatrix& M, const TFloatMatrix& T) {
  // M is both an input and the result, so the product is built in a temporary and copied back
  // afterwards.
  TFloatMatrix r;
  MultiplyFloatMatrix(r, T, M);
  CopyMatrix(M, r);
}

void TranslateMatrix(TFloatMatrix& M, float Dx, float Dy) {
  TFloatMatrix t;
  CopyMatrix(t, IdentityMatrix);
  t[2][0] = Dx;
  t[2][1] = Dy;
  Apply(M, t);
}

void ScaleMatrix(TFloatMatrix& M, float Sx, float Sy) {
  TFloatMatrix t;
  CopyMatrix(t, IdentityMatrix);
  t[0][0] = Sx;
  t[1][1] = Sy;
  Apply(M, t);
}

void SkewMatrix(TFloatMatrix& M, float Fx, float Fy) {
  TFloatMatrix t;
  CopyMatrix(t, IdentityMatrix);
  t[1][0] = Fx;
  t[0][1] = Fy;
  Apply(M, t);
}

// Turns about (Cx, Cy) by moving that point to the origin, rotating there and moving it back; the
// three steps must stay in this order. With the centre at the origin both moves are left out.
// Angle is in degrees.
void RotateMatrix(TFloatMatrix& M, float Cx, float Cy, float Angle) {
  const bool moved = Cx != 0 || Cy != 0;
  if (moved) TranslateMatrix(M, -Cx, -Cy);
  const double a = double(Angle) * 0.017453292519943295;
  const float s = float(std::sin(a)), c = float(std::cos(a));
  TFloatMatrix r;
  CopyMatrix(r, IdentityMatrix);
  // The first index is the column, as the translation in t[2][0] and t[2][1] shows. So x' = c*x +
  // s*y and y' = c*y - s*x: at 90 degrees (1, 0) goes to about (0, -1), counter-clockwise where y
  // points down.
  r[0][0] = c;
  r[1][0] = s;
  r[0][1] = -s;
  r[1][1] = c;
  Apply(M, r);
  if (moved) TranslateMatrix(M, Cx, Cy);
}

// Box around four transformed points. It starts inverted, from plus to minus infinity, so the
// first point sets both ends. A NaN coordinate loses each comparison and leaves the box as it was.
static void Corners(const TFloatMatrix& M, const float X[4], const float Y[4], double& MinX, double& MinY,
                    double& MaxX, double& MaxY) {
  MinX = MinY = std::numeric_limits<double>::infinity();
  MaxX = MaxY = -std::numeric_limits<double>::infinity();
  for (int i = 0; i < 4; ++i) {
    const float v[3] = {X[i], Y[i], 1};
    float r[3];
    VectorTransform(M, v, r);
    MinX = std::min(MinX, double(r[0]));
    MaxX = std::max(MaxX, double(r[0]));
    MinY = std::min(MinY, double(r[1]));
    MaxY = std::max(MaxY, double(r[1]));
  }
}

void GetTransformedFloatBounds(const TFloatRect& Rect, const TFloatMatrix& M, TFloatRect& Bounds) {
  // All four corners are needed, because after a rotation or skew any of them can be the outermost
  // one.
  const float xs[4] = {Rect.Left, Rect.Right, Rect.Left, Rect.Right};
  const float ys[4] = {Rect.Top, Rect.Top, Rect.Bottom, Rect.Bottom};
  double l, t, r, b;
  Corners(M, xs, ys, l, t, r, b);
  Bounds = FloatRect(float(l), float(t), float(r), float(b));
}

static int32_t ClampInt(double V) {
  // NaN is the one value unequal to itself. It has to be caught here, since clamp would let it
  // through and converting it to an integer is undefined; the clamp below does the same job for
  // values outside the 32-bit range.
  if (!(V == V)) return 0;
  return int32_t(std::clamp(V, -2147483648.0, 2147483647.0));
}

// Whole-number bounds, either rounded to the nearest edge or widened outwards to cover the shape.
// Edges at 1.6 and 3.2 become 2 and 3 with RoundEdges, and 1 and 4 without it.
void TransformedRectBounds(const TFloatRect& Rect, const TFloatMatrix& M, bool RoundEdges, TRect& Bounds) {
  TFloatRect f;
  GetTransformedFloatBounds(Rect, M, f);
  if (RoundEdges)
    Bounds = {ClampInt(std::nearbyint(f.Left)), ClampInt(std::nearbyint(f.Top)), ClampInt(std::nearbyint(f.Right)),
              ClampInt(std::nearbyint(f.Bottom))};
  else
    Bounds = {ClampInt(std::floor(f.Left)), ClampInt(std::floor(f.Top)), ClampInt(std::ceil(f.Right)),
              ClampInt(std::ceil(f.Bottom))};
}

// Transforms the first and last pixel positions instead of the outer edges, then adds 1 to get an
// exclusive end again. Under the identity, a span from 0 to 10 has its pixels at 0 and 9, and
// ceil(9) + 1 gives back 10.
void GetTransformedPixelBounds(const TFloatRect& Rect, const TFloatMatrix& M, TRect& Bounds) {
  const float xs[4] = {Rect.Left, Rect.Right - 1, Rect.Left, Rect.Right - 1};
  const float ys[4] = {Rect.Top, Rect.Top, Rect.Bottom - 1, Rect.Bottom - 1};
  double v[4];
  Corners(M, xs, ys, v[0], v[1], v[2], v[3]);
  // Four decimals, then three: float noise just below a whole number lands on it.
  for (double& d : v) d = std::nearbyint(std::nearbyint(d * 1e4) / 1e4 * 1e3) / 1e3;
  Bounds = {ClampInt(std::floor(v[0])), ClampInt(std::floor(v[1])), ClampInt(std::ceil(v[2]) + 1),
            ClampInt(std::ceil(v[3]) + 1)};
}

// ---------------------------------------------------------------------------------------
// Size and placement

TBitmap32Imp* GetBitmap32Object(const IPtr<IBitmap32>& Bitmap) { return TBitmap32Imp::ObjectOf(Bitmap); }

// Sizes Dest, paints what the picture will not cover and draws Source into the rest. A width or
// height of 0, or below, means "derive it from the other side". Dest is resized before Source is
// read, so the two must be different bitmaps.
void DrawBitmapResized(const IPtr<IBitmap32>& Source, const IPtr<IBitmap32>& Dest, TColor32 FillColor, int32_t Width,
                       int32_t Height, bool KeepAspect, bool Center) {
  if (!Source || !Dest) return;
  Width = std::max(Width, 0);
  Height = std::max(Height, 0);
  // An empty source counts as 1 pixel wide or high here, which keeps the ratios below free of a
  // division by zero.
  const double w1 = std::max(1, Source->GetWidth()), h1 = std::max(1, Source->GetHeight());
  TRect rect;
  // A 200 x 100 source with Height 50 gets the width 200 / 100 * 50 = 100. The derived side is at
  // least 1, so a very thin picture does not vanish.
  if (Width == 0) {
    Dest->SetSize(std::max<int32_t>(1, ClampInt(std::nearbyint(w1 / h1 * Height))), Height);
    rect = Dest->BoundsRect();
  } else if (Height != 0) {
    if (KeepAspect) {
      // When centred, Dest keeps the full requested size and the fitted picture has margins.
      // Otherwise Dest ends at the right and bottom edges of the fitted rectangle.
      rect = ScaleRectToFit(Source->BoundsRect(), TRect{0, 0, Width, Height}, Center);
      if (Center)
        Dest->SetSize(Width, Height);
      else
        Dest->SetSize(rect.Right, rect.Bottom);
    } else {
      rect = TRect{0, 0, Width, Height};
      Dest->SetSize(Width, Height);
    }
  } else {
    Dest->SetSize(Width, std::max<int32_t>(1, ClampInt(std::nearbyint(Width * h1 / w1))));
    rect = Dest->BoundsRect();
  }
  TBitmap32Imp* d = GetBitmap32Object(Dest);
  if (!d) return;
  if (Source->GetDrawMode() != dmOpaque) {
    Dest->Clear(FillColor);
  } else if (Center) {
    // The draw overwrites rect itself, so for an opaque source only strips beside it are painted.
    // FillClipped drops those that turn out empty.
    const int32_t dw = d->Width(), dh = d->Height();
    FillClipped(d, 0, 0, rect.Right, rect.Top, FillColor);
    FillClipped(d, 0, 0, rect.Left, rect.Bottom, FillColor);
    if (rect.Bottom < dh) FillClipped(d, 0, rect.Bottom, rect.Right, dh, FillColor);
    if (rect.Right < dw) FillClipped(d, rect.Right, 0, dw, rect.Bottom, FillColor);
  }
  // In opaque mode the source's pixels replace those in Dest, alpha included, instead of being
  // blended with the fill. This alters Source until the function returns, so nothing else may draw
  // it meanwhile.
  TDrawModeGuard opaque(Source, dmOpaque);
  Dest->Draw(rect, Source->BoundsRect(), Source);
}

void ResizeBitmap(const IPtr<IBitmap32>& Bitmap, int32_t NewWidth, int32_t NewHeight) {
  if (!Bitmap || (Bitmap->GetWidth() == NewWidth && Bitmap->GetHeight() == NewHeight)) return;
  // DrawBitmapResized resizes its destination before drawing, which would lose the picture if
  // Bitmap were its own source. The clone is made opaque because the picture covers the whole new
  // area and no clearing is needed.
  IPtr<IBitmap32> clone = Bitmap->Clone();
  clone->SetDrawMode(dmOpaque);
  DrawBitmapResized(clone, Bitmap, 0, NewWidth, NewHeight, false, false);
}

// Stretches Source to exactly the given size, ignoring its proportions. Unlike in
// DrawBitmapResized, a 0 here stays 0 and is not derived from the other side. Dest is assigned
// before Source is read, so they must not be the same variable.
void CreateResizedBitmap(const IPtr<IBitmap32>& Source, int32_t Width, int32_t Height, IPtr<IBitmap32>& Dest) {
  Dest = NewLike(Source);
  Dest->SetSize(std::max(Width, 0), std::max(Height, 0));
  TDrawModeGuard opaque(Source, dmOpaque);
  Dest->Draw(Dest->BoundsRect(), Source->BoundsRect(), Source);
}

void CreateFittedBitmap(const IPtr<IBitmap32>& Source, int32_t Width, int32_t Height, TColor32 FillColor,
                        bool KeepAspect, bool Center, IPtr<IBitmap32>& Dest) {
  Dest = NewLike(Source);
  DrawBitmapResized(Source, Dest, FillColor, Width, Height, KeepAspect, Center);
}

// Puts the picture on a new canvas at the given offset; negative offsets or a smaller canvas crop
// it. Bitmap ends up pointing to a new object, so other holders of the old one still see the old
// picture.
void ExpandBitmapCanvas(IPtr<IBitmap32>& Bitmap, int32_t NewWidth, int32_t NewHeight, int32_t OffsetX,
                        int32_t OffsetY, TColor32 FillColor) {
  if (!Bitmap) return;
  NewWidth = std::max(NewWidth, 0);
  NewHeight = std::max(NewHeight, 0);
  TRect r = Bitmap->BoundsRect();
  r.Left += OffsetX;
  r.Right += OffsetX;
  r.Top += OffsetY;
  r.Bottom += OffsetY;
  IPtr<IBitmap32> n = NewBitmap32();
  n->SetSize(NewWidth, NewHeight);
  n->SetDrawMode(dmOpaque);
  TBitmap32Imp* o = GetBitmap32Object(n);
  // Four strips surround the shifted picture: full-width ones above and below it, and two beside
  // it. A 100 x 100 picture at offset (20, 10) on a 140 x 120 canvas leaves rows 0-9 and 110-119,
  // and columns 0-19 and 120-139 between them.
  FillClipped(o, 0, 0, NewWidth, r.Top, FillColor);
  FillClipped(o, 0, r.Top, r.Left, r.Bottom, FillColor);
  FillClipped(o, r.Right, r.Top, NewWidth, r.Bottom, FillColor);
  FillClipped(o, 0, r.Bottom, NewWidth, NewHeight, FillColor);
  n->Draw(OffsetX, OffsetY, Bitmap);
  n->SetOptions(Bitmap->GetOptions());
  n->SetDrawMode(Bitmap->GetDrawMode());
  n->SetStretchFilter(Bitmap->GetStretchFilter());
  Bitmap = n;
}

namespace {
// One stipple span along a row or column of Length pixels; Step is the distance between
// neighbouring pixels in memory.
void StippleSpan(const IPtr<IBitmap32>& Bitmap, PColor32 Origin, int32_t Step, int32_t Length, int32_t A,
                 int32_t B) {
  // Even a span wholly outside moves the stipple pattern on by its full length, so that a
  // following segment continues in phase. From -5 to -2 that is 4 pixels. The 64-bit difference
  // keeps far-apart ends from overflowing.
  if ((A < 0 && B < 0) || (A >= Length && B >= Length)) {
    Bitmap->AdvanceStippleCounter(float(std::abs(int64_t(B) - A) + 1));
    return;
  }
  // Number of pixels cut off at one end: an end at -3 skips 3 pixels, an end at Length + 1 skips
  // 2. The start's share is advanced before drawing and the end's share after it, in the order in
  // which the line runs.
  auto skipped = [Length](int32_t E) -> float {
    if (E < 0) return float(-int64_t(E));
    if (E >= Length) return float(int64_t(E) - Length + 1);
    return 0.0f;
  };
  if (float s = skipped(A); s > 0) Bitmap->AdvanceStippleCounter(s);
  const int32_t dir = B >= A ? 1 : -1;
  // Length must be at least 1 for this clamp; the callers ensure it by turning away empty bitmaps.
  const int32_t from = std::clamp(A, 0, Length - 1), to = std::clamp(B, 0, Length - 1);
  // The test for the last pixel comes after the write, so both ends are drawn, a single-pixel span
  // works, and the loop runs in either direction.
  for (int32_t i = from;; i += dir) {
    Origin[ptrdiff_t(i) * Step] = Bitmap->GetStippleColor();
    if (i == to) break;
  }
  if (float s = skipped(B); s > 0) Bitmap->AdvanceStippleCounter(s);
}
}  // namespace

void DrawHorzStippleLine(int32_t X1, int32_t Y, int32_t X2, const IPtr<IBitmap32>& Bitmap) {
  // A row outside the bitmap returns without advancing the stipple counter, unlike a span that is
  // cut off along its own direction.
  if (!Bitmap || Bitmap->Empty() || Y < 0 || Y >= Bitmap->GetHeight()) return;
  StippleSpan(Bitmap, Bitmap->GetScanLine(Y), 1, Bitmap->GetWidth(), X1, X2);
}

void DrawVertStippleLine(int32_t X, int32_t Y1, int32_t Y2, const IPtr<IBitmap32>& Bitmap) {
  if (!Bitmap || Bitmap->Empty() || X < 0 || X >= Bitmap->GetWidth()) return;
  // A column is walked by starting at pixel X of the first row and stepping one bitmap width per
  // pixel.
  StippleSpan(Bitmap, Bitmap->GetBits() + X, Bitmap->GetWidth(), Bitmap->GetHeight(), Y1, Y2);
}

// Applies the turn or flip that belongs to an EXIF orientation value. 1 and unknown values leave
// the bitmap alone. For 5 and 7 the flip has to come before the quarter turn: in the reverse order
// each would give the other's result.
void ApplyExifOrientation(const IPtr<IBitmap32>& Bitmap, int32_t Orientation) {
  if (!Bitmap) return;
  switch (Orientation) {
    case 2: Bitmap->FlipHorz(nullptr); break;
    case 3: Bitmap->Rotate180(nullptr); break;
    case 4: Bitmap->FlipVert(nullptr); break;
    case 5: Bitmap->FlipVert(nullptr); Bitmap->Rotate90(nullptr); break;
    case 6: Bitmap->Rotate90(nullptr); break;
    case 7: Bitmap->FlipVert(nullptr); Bitmap->Rotate270(nullptr); break;
    case 8: Bitmap->Rotate270(nullptr); break;
    default: break;
  }
}

namespace {

// Source with Pad more pixels on every side that repeat its edge pixels, drawing and
// resampling as Source does.
IPtr<IBitmap32> EdgeExtended(const IPtr<IBitmap32>& Source, int32_t Pad) {
  // Width and height must be at least 1, as the code below reads the first and last pixel of each
  // row. With Pad 2 a row a b c becomes a a a b c c c.
  const int32_t w = Source->GetWidth(), h = Source->GetHeight(), W = w + 2 * Pad;
  IPtr<IBitmap32> e = NewBitmap32();
  e->SetSize(W, h + 2 * Pad);
  GetBitmap32Object(Source)->CopyDrawSettingsTo(GetBitmap32Object(e));
  const TColor32* from = Source->GetBits();
  TColor32* to = e->GetBits();
  for (int32_t y = 0; y < h + 2 * Pad; ++y) {
    // Clamping the row number repeats the first row above the picture and the last row below it.
    const TColor32* row = from + size_t(std::clamp(y - Pad, 0, h - 1)) * size_t(w);
    TColor32* out = to + size_t(y) * size_t(W);
    std::fill(out, out + Pad, row[0]);
    std::memcpy(out + Pad, row, size_t(w) * sizeof(TColor32));
    std::fill(out + Pad + w, out + W, row[w - 1]);
  }
  return e;
}

}  // namespace

// Rotates about the centre and scales so that the result keeps the source's size. Dest is null for
// a missing or empty source, and it is set only once the transform has finished.
void RotateBitmap(const IPtr<IBitmap32>& Source, bool FillCanvas, IPtr<IBitmap32>& Dest, float Angle) {
  Dest = nullptr;
  if (!Source || std::min(Source->GetWidth(), Source->GetHeight()) < 1) return;
  const float w = float(Source->GetWidth()), h = float(Source->GetHeight());
  std::unique_ptr<TAffineTransformation> t(New<TAffineTransformation>());
  t->Clear();
  t->Rotate(w / 2, h / 2, Angle);
  TFloatRect b;
  GetTransformedFloatBounds(FloatRect(0, 0, w, h), t->Matrix(), b);
  float rw = FloatRectWidth(b), rh = FloatRectHeight(b);
  // A quarter or half turn has exact bounds. The single-precision sine of 180 degrees is
  // not 0, and along a panorama's long side that noise would zoom the turned picture (by a
  // tenth of a percent for 33,000 x 3 pixels, shifting its ends by 16 pixels).
  if (std::isfinite(Angle) && std::fmod(double(Angle), 90.0) == 0) {
    // A quarter turn swaps width and height while a half or full turn keeps them. The absolute
    // value lets -90 count as a quarter turn too.
    const bool quarter = std::fmod(std::fabs(double(Angle)), 180.0) == 90.0;
    rw = quarter ? h : w;
    rh = quarter ? w : h;
  }
  // Filling takes the larger ratio so that no canvas corner stays uncovered; fitting takes the
  // smaller one so that nothing is cut off. For 200 x 100 turned by 90 degrees the bounds are 100
  // x 200, which gives a scale of 2 when filling and 0.5 when fitting.
  const float s = FillCanvas ? std::max(rw / w, rh / h) : std::min(w / rw, h / rh);
  IPtr<IBitmap32> d = NewBitmap32();
  d->SetSize(Source->GetWidth(), Source->GetHeight());
  d->SetDrawMode(Source->GetDrawMode());
  d->SetCombineMode(Source->GetCombineMode());
  TBitmap32Imp* src = GetBitmap32Object(Source);
  TBitmap32Imp* dst = GetBitmap32Object(d);
  // The turned picture that fills the canvas meets its edges: there the resampler's kernel
  // reaches past the picture and would blend in the transparent outside, a translucent
  // border on an opaque picture. It samples a copy whose edges go on for the kernel's reach
  // instead; the geometry stays the same.
  IPtr<IBitmap32> extended;
  int32_t pad = 0;
  if (FillCanvas && src) {
    // The resampler's width is rounded up, with one more pixel as reserve: a width of 3 gives a
    // pad of 4. The clamp keeps an unusual resampler from asking for a huge copy, and without a
    // resampler the pad is 1.
    pad = int32_t(std::ceil(std::clamp(src->Resampler() ? src->Resampler()->GetWidth() : 0.0f, 0.0f, 16.0f))) + 1;
    extended = EdgeExtended(Source, pad);
    src = GetBitmap32Object(extended);
  }
  // The steps apply in this order. The first shift moves the padded copy back so that the real
  // picture starts at (0, 0); then it is turned about its centre and scaled about the same point.
  // The earlier matrix served only to measure the bounds.
  t->Clear();
  t->Translate(float(-pad), float(-pad));
  t->Rotate(w / 2, h / 2, Angle);
  t->Translate(-w / 2, -h / 2);
  t->Scale(s, s);
  t->Translate(w / 2, h / 2);
  t->SetSrcRect(FloatRect(src->BoundsRect()));
  ::Transform(dst, src, t.get());
  Dest = d;
}

// ---------------------------------------------------------------------------------------
// Shadows, alpha, rows

namespace {

// The stretch filter and draw mode of a bitmap, put back on every path.
class TFilterModeGuard {
 public:
  explicit TFilterModeGuard(const IPtr<IBitmap32>& B)
      : FBitmap(B), FFilter(B->GetStretchFilter()), FMode(B->GetDrawMode()) {}
  // An exception leaving a destructor would end the program, so a failure to restore is swallowed
  // here.
  ~TFilterModeGuard() {
    try {
      FBitmap->SetStretchFilter(FFilter);
      FBitmap->SetDrawMode(FMode);
    } catch (...) {
    }
  }

 private:
  IPtr<IBitmap32> FBitmap;
  TStretchFilter FFilter;
  TDrawMode FMode;
};

// Blurs by scaling: the picture is drawn into a temporary smaller by Factor, optionally
// recoloured, and stretched back over the cleared bitmap. With Factor 4 a 200 x 100 bitmap passes
// through 50 x 25. Bitmap's old content is replaced by the shadow.
void RescaledShadow(const IPtr<IBitmap32>& Bitmap, uint8_t MasterAlpha, bool MakeSilhouette, double Factor,
                    bool Fast, const std::function<void(const IPtr<IBitmap32>&)>& Shift) {
  // Written as a negated comparison so that a NaN factor is rejected along with zero and negative
  // ones.
  if (!Bitmap || !(Factor > 0) || !std::isfinite(Factor)) return;
  const int32_t w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  if (w <= 0 || h <= 0) return;
  TFilterModeGuard guard(Bitmap);
  // A factor below 1 would enlarge the temporary; it stays within four times the
  // bitmap so a tiny factor cannot ask for unbounded memory.
  auto dim = [&](int32_t v) {
    // The limit holds per side, so the temporary can have up to sixteen times as many pixels as
    // the bitmap.
    const double d = std::min(double(v) / Factor, double(v) * 4.0);
    return std::max<int32_t>(1, ClampInt(std::nearbyint(d)));
  };
  IPtr<IBitmap32> t = NewBitmap32();
  t->SetSize(dim(w), dim(h));
  Bitmap->SetStretchFilter(Fast ? sfNearest : sfSpline);
  Bitmap->SetDrawMode(dmOpaque);
  t->Draw(t->BoundsRect(), Bitmap->BoundsRect(), Bitmap);
  // The silhouette overwrites the colours, so it has to come before Shift, which tints the result.
  if (MakeSilhouette) ConvertAlphaToSilhouette(t, t);
  if (Shift) Shift(t);
  Bitmap->Clear(0);
  t->SetStretchFilter(Fast ? sfDraft : sfSpline);
  t->SetMasterAlpha(MasterAlpha);
  t->SetDrawMode(dmBlend);
  Bitmap->Draw(Bitmap->BoundsRect(), t->BoundsRect(), t);
}

}  // namespace

void RenderRescaledShadow(const IPtr<IBitmap32>& Bitmap, uint8_t MasterAlpha, bool MakeSilhouette, double Factor,
                          bool Fast) {
  RescaledShadow(Bitmap, MasterAlpha, MakeSilhouette, Factor, Fast, nullptr);
}

// The silhouette is black where the picture is opaque, so there the deltas become the shadow's
// colour: DeltaR 200 with the others 0 gives (200, 0, 0). Note that Factor stands between DeltaR
// and DeltaG; swapped arguments would convert silently.
void RenderRescaledColorShadow(const IPtr<IBitmap32>& Bitmap, uint8_t MasterAlpha, int32_t DeltaR, double Factor,
                               int32_t DeltaG, int32_t DeltaB, bool Fast) {
  RescaledShadow(Bitmap, MasterAlpha, true, Factor, Fast,
                 [&](const IPtr<IBitmap32>& T) { ShiftColorChannels(T, DeltaR, DeltaG, DeltaB); });
}

void ConvertAlphaToSilhouette(const IPtr<IBitmap32>& Dst, const IPtr<IBitmap32>& Src) {
  if (!Dst || !Src || Dst->GetWidth() != Src->GetWidth() || Dst->GetHeight() != Src->GetHeight()) return;
  TPixels s(Src), d(Dst);
  for (size_t i = 0; i < std::min(s.Count, d.Count); ++i) {
    // Keeps alpha and replaces the colour with the grey 255 - alpha; the multiplication copies it
    // into all three channels. 0x40 gives 0x40BFBFBF. Each pixel is read before it is written, so
    // Src and Dst may be the same bitmap.
    const TColor32 a = s.Bits[i] >> 24;
    d.Bits[i] = (a << 24) | ((255 - a) * 0x010101u);
  }
  if (auto* o = GetBitmap32Object(Dst)) o->Changed();
}

// Moves the bitmap-wide opacity into the pixels' alpha. At master alpha 255 there is nothing to do
// and Dest becomes the same object as Source, not a copy, so later changes to one show in the
// other.
void BakeMasterAlpha(const IPtr<IBitmap32>& Source, IPtr<IBitmap32>& Dest) {
  if (!Source) {
    Dest = nullptr;
    return;
  }
  if (Source->GetMasterAlpha() == 255) {
    Dest = Source;
    return;
  }
  Dest = Source->Clone();
  // Emptying the alpha first gives the merge a transparent background, so the result holds only
  // what Source contributes.
  Dest->ResetAlpha(0);
  Source->SetDrawMode(dmBlend);
  Source->SetCombineMode(cmMerge);
  Dest->Draw(0, 0, Source);
  // The opacity now sits in the pixels; any other master alpha would apply it a second time.
  Dest->SetMasterAlpha(255);
}

// Turns packed blue, green, red bytes into opaque pixels: 10 20 30 in hex becomes 0xFF302010. No
// row padding is skipped, so padded images need one call per row.
void ExpandBGR24ToColor32(const uint8_t* Src, TColor32* Dst, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i, Src += 3)
    Dst[i] = 0xFF000000u | (TColor32(Src[2]) << 16) | (TColor32(Src[1]) << 8) | Src[0];
}

// Copies rows of 4-byte pixels. Pitches are in bytes and may be negative to walk a bottom-up
// image, with the pointer at the row to copy first. Padding at the row ends is not touched, and
// the two areas must not overlap.
void CopyPixelRows(const void* Src, void* Dst, int32_t PixelsPerRow, int32_t DstPitch, int32_t SrcPitch,
                   int32_t RowCount) {
  if (PixelsPerRow <= 0) return;
  auto* s = static_cast<const uint8_t*>(Src);
  auto* d = static_cast<uint8_t*>(Dst);
  for (int32_t y = 0; y < RowCount; ++y, s += SrcPitch, d += DstPitch) std::memcpy(d, s, size_t(PixelsPerRow) * 4);
}

// ---------------------------------------------------------------------------------------
// Tonal and colour operations

TBitmapProgress& GlobalBitmapProgress() {
  // Created on the first call and shared by all callers.
  static TBitmapProgress progress;
  return progress;
}

uint8_t GetPixelWeight(TBitmap32Imp* Bitmap, TColor32 Pixel) {
  switch (Bitmap->DrawMode()) {
    // The two opacities multiply: master alpha 128 with pixel alpha 128 gives 64.25, rounded to
    // 64.
    case dmBlend: return uint8_t(RoundEven(double(Bitmap->MasterAlpha()) * (Pixel >> 24) / 255.0));
    case dmTransparent: return Pixel == Bitmap->OuterColor() ? 255 : 0;
    default: return 255;
  }
}

void BuildBrightnessContrastTable(int32_t Brightness, int32_t Contrast, uint8_t Table[256]) {
  // Brightness is a percentage of the full range, so 10 adds 25. Contrast spreads levels around
  // 128: at 50, level 150 moves to 172; at -50 it moves to 139; at -100 all levels become 128.
  // From 100 upwards it is a plain threshold.
  const int64_t offset = int64_t(Brightness) * 255 / 100;
  for (int64_t i = 0; i < 256; ++i) {
    int64_t v;
    if (Contrast >= 100)
      v = i >= 128 ? 255 : 0;
    else if (Contrast > 0)
      v = (i - 128) * 100 / (100 - Contrast) + 128;
    else
      v = (i - 128) * (int64_t(Contrast) + 100) / 100 + 128;
    // Clamping before the offset makes brightness act on the clipped level. With contrast 50 and
    // brightness -20, level 200 becomes 272, is cut to 255 and ends at 204, not 221.
    v = ClampByte(v);
    Table[i] = ClampByte(v + offset);
  }
}

void BuildGammaTable(double Gamma, float Table[256]) {
  for (int i = 0; i < 256; ++i) {
    // Exponents below 1 brighten: 64 with 0.5 gives about 127.7. A negative exponent makes level 0
    // infinite, which the next line cuts to 255; a NaN passes that test and is left to the caller.
    float t = float(std::pow(i / 255.0, Gamma) * 255.0);
    if (t > 255) t = 255;
    Table[i] = t;
  }
}

void ApplyBrightnessContrast(const IPtr<IBitmap32>& Bitmap, int32_t Brightness, int32_t Contrast) {
  if (!Bitmap || Bitmap->Empty()) return;
  uint8_t table[256];
  BuildBrightnessContrastTable(Brightness, Contrast, table);
  TPixels p(Bitmap);
  auto* b = reinterpret_cast<uint8_t*>(p.Bits);
  for (size_t i = 0; i < p.Count; ++i, b += 4) {
    // The bytes of a pixel lie in memory as blue, green, red, alpha on a little-endian machine.
    // The fourth is left out, so transparency does not change.
    b[0] = table[b[0]];
    b[1] = table[b[1]];
    b[2] = table[b[2]];
  }
  // The pixels were written straight to memory, which the bitmap cannot notice by itself, so it is
  // told here.
  if (auto* o = GetBitmap32Object(Bitmap)) o->Changed();
}

void ApplyGammaCorrection(const IPtr<IBitmap32>& Bitmap, bool Invert, double GammaR, double GammaG, double GammaB) {
  if (!Bitmap || Bitmap->Empty()) return;
  float t[3][256];
  BuildGammaTable(GammaB, t[0]);
  BuildGammaTable(GammaG, t[1]);
  BuildGammaTable(GammaR, t[2]);
  uint8_t lut[3][256];
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v) {
      // Inverting turns the curve around at both ends. With gamma 0.5, level 191 takes the entry
      // of 64, about 127.7, and becomes 255 - 127.7, so it gets darker instead of brighter. NaN
      // becomes 0, as it has no integer value.
      const double r = Invert ? 255.0 - t[c][255 - v] : t[c][v];
      lut[c][v] = std::isnan(r) ? 0 : ClampByte(RoundEven(r));
    }
  TPixels p(Bitmap);
  auto* b = reinterpret_cast<uint8_t*>(p.Bits);
  for (size_t i = 0; i < p.Count; ++i, b += 4) {
    b[0] = lut[0][b[0]];
    b[1] = lut[1][b[1]];
    b[2] = lut[2][b[2]];
  }
  if (auto* o = GetBitmap32Object(Bitmap)) o->Changed();
}

void ShiftColorChannels(const IPtr<IBitmap32>& Bitmap, int32_t DeltaR, int32_t DeltaG, int32_t DeltaB) {
  if (!Bitmap || Bitmap->Empty()) return;
  uint8_t lut[3][256];
  // Ordered like the bytes in memory, blue first. The 64-bit type keeps extreme deltas from
  // overflowing when a level is added.
  const int64_t d[3] = {DeltaB, DeltaG, DeltaR};
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v) lut[c][v] = ClampByte(v + d[c]);
  TPixels p(Bitmap);
  auto* b = reinterpret_cast<uint8_t*>(p.Bits);
  for (size_t i = 0; i < p.Count; ++i, b += 4) {
    b[0] = lut[0][b[0]];
    b[1] = lut[1][b[1]];
    b[2] = lut[2][b[2]];
  }
  if (auto* o = GetBitmap32Object(Bitmap)) o->Changed();
}

// Finds the colours with the lowest and highest weighted brightness. Darkest is set only by a
// brightness below 255 and Brightest only by one above 0, so callers should preset both. Among
// equal pixels the first one wins.
void FindDarkestBrightestColors(const IPtr<IBitmap32>& Bitmap, TColor32& Darkest, TColor32& Brightest) {
  TBitmap32Imp* o = GetBitmap32Object(Bitmap);
  if (!o || o->Empty()) return;
  TPixels p(Bitmap);
  int64_t lo = 255, hi = 0;
  for (size_t i = 0; i < p.Count; ++i) {
    const TColor32 c = p.Bits[i];
    const uint8_t w = GetPixelWeight(o, c);
    if (w == 0) continue;
    const int64_t sum = ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF);
    // The mean of the three channels, scaled by the weight: white at weight 128 counts as 128. The
    // reported colour carries this weight as its alpha in place of the pixel's own.
    const int64_t b = RoundEven(double(sum) * w / 255.0 / 3.0);
    const TColor32 colour = (c & 0x00FFFFFFu) | (TColor32(w) << 24);
    if (b < lo) {
      lo = b;
      Darkest = colour;
    }
    if (b > hi) {
      hi = b;
      Brightest = colour;
    }
  }
}

// Plots one column per pixel of width, scaled so that the fullest bin reaches the top row, then
// adds a ruler and labels. An empty histogram draws nothing.
void TDNHistogram::Draw(TCustomBitmap32* Dst) const {
  if (!Dst || Dst->Empty()) return;
  const int32_t maxBin = *std::max_element(std::begin(FFrequency), std::end(FFrequency));
  if (maxBin <= 0) return;
  const TRect clip = Dst->ClipRect();
  const int32_t H = clip.Bottom, W = clip.Right;
  if (H <= 0 || W <= 0) return;
  const double scale = W / 256.0;
  // A pen line from (X, Y1) towards (X, Y2), the end point left out.
  auto vert = [Dst](int32_t X, int32_t Y1, int32_t Y2, TColor32 C) {
    if (Y1 == Y2) return;
    Dst->VertLineS(X, Y1, Y2 < Y1 ? Y2 + 1 : Y2 - 1, C);
  };
  for (int32_t x = 0; x < W; ++x) {
    // Rounding can reach 256 at the right edge, hence the limit: with W = 512 the last column
    // gives 511 / 2 = 255.5, which rounds up.
    const int32_t bin = std::min<int32_t>(255, int32_t(std::lround(x / scale)));
    const int32_t h = int32_t(std::lround(double(FFrequency[bin]) * H / maxBin));
    vert(x, H - 1, H - h - 1, 0xFF000000u | uint32_t(bin) * 0x010101u);
  }
  // One tick for every 10 levels, with a longer one for every 50.
  for (int32_t i = 0; i <= 25; ++i) vert(int32_t(std::lround(10.0 * i * scale)), H - 1, H - 1 - (i % 5 == 0 ? 8 : 4), clRed32);
  for (int32_t i = 1; i <= 4; ++i)
    if (W > 1) Dst->HorzLineS(0, i * H / 5, W - 2, clRed32);
  // Labels need the font and text methods of TBitmap32; another kind of surface gets the plot
  // without them.
  TBitmap32* text = dynamic_cast<TBitmap32*>(Dst);
  if (!text) return;
  text->Font()->SetColor(0x0000FF);  // red in $00BBGGRR
  const int32_t th = text->TextHeight("X");
  text->Textout(2, 2, "Max = " + std::to_string(maxBin));
  text->Textout(2, H - th - 8, "0");
  text->Textout(W - text->TextWidth("250 "), H - th - 8, "250");
}

void TDNHistogram::Clear() { std::fill(std::begin(FFrequency), std::end(FFrequency), 0); }

int64_t TDNHistogram::Count() const {
  // Summed in 64 bits, since 256 bins of 32 bits can exceed a 32-bit total.
  int64_t n = 0;
  for (int32_t f : FFrequency) n += f;
  return n;
}

// Returns the lowest level at which the running share of counted pixels reaches the percentile.
// With 10 pixels at level 0 and 90 at level 200, 5 percent gives 0 and 50 percent gives 200. The
// result is at most 254.
uint8_t TDNHistogram::GetPercentileLevel(double Percentile) const {
  const double target = Percentile / 100.0;
  const int64_t count = Count();
  // Nothing counted: no share can be measured; the darkest level is the answer.
  if (count <= 0) return 0;
  int64_t sum = 0;
  for (int n = 0; n < 255; ++n) {
    sum += FFrequency[n];
    if (double(sum) / double(count) >= target) return uint8_t(n);
  }
  return 254;
}

void TDNHistogram::GetStatistics(int32_t& N, uint8_t& Minimum, uint8_t& Maximum, uint8_t& Mode, uint8_t& Median,
                                 double& Mean, double& StandardDeviation, double& Skewness,
                                 double& Kurtosis) const {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Inverted start values mark an empty histogram: Minimum then reports 255 and Maximum 0, the
  // loops from mn to mx do not run, and Mean is NaN.
  int mn = 255, mx = 0;
  for (int i = 0; i < 256; ++i)
    if (FFrequency[i] != 0) {
      mn = i;
      break;
    }
  for (int i = 255; i >= 0; --i)
    if (FFrequency[i] != 0) {
      mx = i;
      break;
    }
  Minimum = uint8_t(mn);
  Maximum = uint8_t(mx);
  int mode = mn;
  int64_t n = 0;
  double s1 = 0, s2 = 0;
  for (int i = mn; i <= mx; ++i) {
    // The strict comparison makes the lowest level win when several share the highest count.
    if (FFrequency[i] > FFrequency[mode]) mode = i;
    n += FFrequency[i];
    s1 += double(i) * FFrequency[i];
    s2 += double(i) * i * FFrequency[i];
  }
  Mode = uint8_t(mn <= mx ? mode : mn);
  N = int32_t(n);
  Mean = n == 0 ? nan : s1 / double(n);
  if (n > 1) {
    // The deviation divides by n - 1, while skewness and kurtosis use the variance divided by n,
    // recovered on the next line. One pixel each at 10 and 20 gives a deviation of the square root
    // of 50 and a variance of 25.
    StandardDeviation = std::sqrt((s2 - double(n) * Mean * Mean) / double(n - 1));
    const double var = StandardDeviation * StandardDeviation * double(n - 1) / double(n);
    if (var != 0) {
      double s3 = 0, s4 = 0;
      for (int i = mn; i <= mx; ++i) {
        const double d = i - Mean;
        s3 += d * d * d * FFrequency[i];
        s4 += d * d * d * d * FFrequency[i];
      }
      Skewness = s3 / double(n) / std::pow(var, 1.5);
      Kurtosis = s4 / double(n) / (var * var);
    } else {
      // With all pixels on one level the skewness would be 0 / 0, so it is reported as NaN, and
      // kurtosis as 0.
      Skewness = nan;
      Kurtosis = 0;
    }
  } else {
    StandardDeviation = nan;
    Skewness = 0;
    Kurtosis = 0;
  }
  // The median is the level at which the running count reaches n / 2, so for an even count it is
  // the lower middle one: 10, 20, 30, 40 gives 20. A single pixel makes half 0 and takes the
  // minimum.
  const int64_t half = n / 2;
  if (half == 0) {
    Median = uint8_t(mn);
  } else {
    Median = 255;
    int64_t sum = 0;
    for (int k = mn; k < 255; ++k) {
      sum += FFrequency[k];
      if (sum >= half) {
        Median = uint8_t(k);
        break;
      }
    }
  }
}

void BuildChannelHistogram(TDNHistogramChannel Channel, const IPtr<IBitmap32>& Bitmap, TDNHistogram*& Histogram) {
  // A null pointer gets a new histogram that the caller must delete; an existing one is reused. It
  // is cleared before the checks, so a missing bitmap or an unsupported channel yields an empty
  // histogram.
  if (!Histogram) Histogram = new TDNHistogram();
  Histogram->Clear();
  TBitmap32Imp* o = GetBitmap32Object(Bitmap);
  if (!o || Channel > hgcBlue) return;
  const int shift = Channel == hgcRed ? 16 : Channel == hgcGreen ? 8 : 0;
  TPixels p(Bitmap);
  for (size_t i = 0; i < p.Count; ++i) {
    const TColor32 c = p.Bits[i];
    const uint8_t w = GetPixelWeight(o, c);
    if (w == 0) continue;
    // Dividing by 256 makes 254 the highest level reached: 255 * 255 / 256 is just above 254. Bin
    // 255 therefore stays empty, in line with the limit of GetPercentileLevel.
    Histogram->Increment(uint8_t(RoundEven(double(w) * ((c >> shift) & 0xFF) / 256.0)));
  }
}

bool ApplyHistogramCorrection(const IPtr<IBitmap32>& Source, IPtr<IBitmap32>& Dest, TColor32 BlackPoint,
                              TColor32 WhitePoint, TDNHistogramChannels Channels,
                              TDNHistogramChannelCombineMode CombineMode) {
  if (Channels & ((1u << hgcValue) | (1u << hgcIntensity)))
    throw Exception("Unsupported Channel for Histogram operation!");
  Dest = Source->Clone();
  std::unique_ptr<TDNHistogram> hist[3];
  for (int c = 0; c < 3; ++c) {
    // Starting from null makes BuildChannelHistogram allocate, and the smart pointer then takes
    // ownership. The cast relies on red, green and blue having the values 0, 1 and 2, matching the
    // shifts below.
    TDNHistogram* h = nullptr;
    BuildChannelHistogram(TDNHistogramChannel(c), Source, h);
    hist[c].reset(h);
  }
  // A histogram that counted nothing (every pixel weighs 0) gives no levels: the
  // channels keep their values.
  if (hist[0]->Count() == 0) return true;
  int black[3], white[3];
  const int shift[3] = {16, 8, 0};
  for (int c = 0; c < 3; ++c) {
    // The points' channels are read as shares of the pixels, not as levels: a black point of 5
    // asks for the level below which about 2 percent of the channel lies.
    black[c] = hist[c]->GetPercentileLevel(((BlackPoint >> shift[c]) & 0xFF) / 255.0 * 100.0);
    white[c] = hist[c]->GetPercentileLevel(((WhitePoint >> shift[c]) & 0xFF) / 255.0 * 100.0);
  }
  int b = 0, w = 0;
  // Min takes the widest range of the three channels and so stretches least, Max takes the
  // narrowest and stretches most, and Middle averages them. Separate keeps each channel's own
  // pair.
  switch (CombineMode) {
    case hgccmMin:
      b = std::min({black[0], black[1], black[2]});
      w = std::max({white[0], white[1], white[2]});
      break;
    case hgccmMiddle:
      b = (black[0] + black[1] + black[2]) / 3;
      w = (white[0] + white[1] + white[2]) / 3;
      break;
    case hgccmMax:
      b = std::max({black[0], black[1], black[2]});
      w = std::min({white[0], white[1], white[2]});
      break;
    default: break;
  }
  if (CombineMode != hgccmSeparate)
    for (int c = 0; c < 3; ++c) black[c] = b, white[c] = w;
  uint8_t lut[3][256];
  for (int c = 0; c < 3; ++c) {
    // Maps black to 0 and white to 255: with 50 and 203 the factor is 255 / 153, so level 110
    // becomes 100. Equal levels would divide by zero; the factor 255 then acts as a threshold.
    // Channels not selected keep their values, though their levels still counted in the combining
    // above.
    const double factor = white[c] == black[c] ? 255.0 : 255.0 / double(white[c] - black[c]);
    const bool on = Channels & (1u << c);
    for (int v = 0; v < 256; ++v) lut[c][v] = on ? ClampByte(RoundEven((v - black[c]) * factor)) : uint8_t(v);
  }
  TPixels p(Dest);
  for (size_t i = 0; i < p.Count; ++i) {
    const TColor32 c = p.Bits[i];
    p.Bits[i] = (c & 0xFF000000u) | (TColor32(lut[0][(c >> 16) & 0xFF]) << 16) |
                (TColor32(lut[1][(c >> 8) & 0xFF]) << 8) | lut[2][c & 0xFF];
  }
  if (auto* o = GetBitmap32Object(Dest)) o->Changed();
  return true;
}

void ConvolveBitmap(const IPtr<IBitmap32>& Source, TConvolutionKernel& Kernel, IPtr<IBitmap32>& Dest) {
  if (Kernel.KernelWidth < 1 || Kernel.KernelWidth > 15 || Kernel.KernelHeight < 1 || Kernel.KernelHeight > 15)
    throw EBitmapException("Kernel size out of range");
  // The result goes into a clone because each pixel needs its neighbours' original values, which
  // writing in place would destroy.
  Dest = Source->Clone();
  const int32_t w = Source->GetWidth(), h = Source->GetHeight();
  if (w <= 0 || h <= 0) return;
  const int32_t kw = Kernel.KernelWidth, kh = Kernel.KernelHeight;
  // The sum of the kernel is the divisor that keeps flat areas at their brightness. Where it is 0
  // or negative, the whole result becomes opaque black.
  int64_t s = 0;
  for (int i = 0; i < kw; ++i)
    for (int j = 0; j < kh; ++j) s += Kernel.Kernel[i][j];
  const PColor32 src = Source->GetBits();
  const PColor32 dst = Dest->GetBits();
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      if (s <= 0) {
        dst[size_t(y) * w + x] = 0xFF000000u;
        continue;
      }
      int64_t acc[4] = {0, 0, 0, 0};
      for (int i = 0; i < kw; ++i) {
        // Centres the window on the pixel and repeats the edge pixels beyond the border. A width
        // of 3 covers x - 1 to x + 1, a width of 4 covers x - 2 to x + 1.
        const int32_t sx = std::clamp(x - kw / 2 + i, 0, w - 1);
        for (int j = 0; j < kh; ++j) {
          const int32_t sy = std::clamp(y - kh / 2 + j, 0, h - 1);
          const TColor32 c = src[size_t(sy) * w + sx];
          // Leaves the window's pixels in the kernel object, so one kernel must not be used by two
          // calls at the same time.
          Kernel.Scratch[i][j] = c;
          const int64_t k = Kernel.Kernel[i][j];
          acc[0] += k * (c & 0xFF);
          acc[1] += k * ((c >> 8) & 0xFF);
          acc[2] += k * ((c >> 16) & 0xFF);
          acc[3] += k * (c >> 24);
        }
      }
      dst[size_t(y) * w + x] = TColor32(ClampByte(acc[0] / s)) | (TColor32(ClampByte(acc[1] / s)) << 8) |
                               (TColor32(ClampByte(acc[2] / s)) << 16) | (TColor32(ClampByte(acc[3] / s)) << 24);
    }
  if (auto* o = GetBitmap32Object(Dest)) o->Changed();
}

// The eight neighbours weigh -1 and the centre Amount, so the divisor is Amount - 8. With 16, a
// pixel of 120 among 100s becomes (1920 - 800) / 8 = 140. A larger Amount sharpens less; 8 or
// below gives a black picture. The outer ring counts on the kernel starting out as zeros.
void SharpenBitmap(const IPtr<IBitmap32>& Source, int32_t Amount, IPtr<IBitmap32>& Dest) {
  TConvolutionKernel k;
  k.KernelWidth = k.KernelHeight = 5;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) k.Kernel[i][j] = -1;
  k.Kernel[2][2] = Amount;
  ConvolveBitmap(Source, k, Dest);
}

// Scales one channel of Target by one channel of Mask. Channels are byte positions: 0 blue, 1
// green, 2 red, 3 alpha. A mask of another size is itself resized, and the caller's bitmap stays
// that way.
void ApplyBitmapMask(const IPtr<IBitmap32>& Mask, const IPtr<IBitmap32>& Target, uint32_t Options, uint8_t SrcChannel,
                     uint8_t DstChannel) {
  if (!Mask || !Target || SrcChannel > 3 || DstChannel > 3) return;
  if (Mask->GetWidth() != Target->GetWidth() || Mask->GetHeight() != Target->GetHeight())
    ResizeBitmap(Mask, Target->GetWidth(), Target->GetHeight());
  const auto& div = Div255Table();
  TPixels m(Mask), t(Target);
  auto* mb = reinterpret_cast<const uint8_t*>(m.Bits);
  auto* tb = reinterpret_cast<uint8_t*>(t.Bits);
  const bool invert = Options & 1;
  for (size_t i = 0; i < std::min(m.Count, t.Count); ++i) {
    int32_t v = mb[i * 4 + SrcChannel];
    if (invert) v = 255 - v;
    uint8_t& target = tb[i * 4 + DstChannel];
    // A mask value of 128 turns 200 into 25600 / 255 = 100, rounded down. 255 keeps the target as
    // it is, and 0 clears it.
    target = uint8_t(div[size_t(v * target)]);
  }
  if (auto* o = GetBitmap32Object(Target)) o->Changed();
}

void LoadBitmap32FromResource(NativeUInt Instance, const std::string& ResName, const std::string& FileExt,
                              TDrawMode DrawMode, IPtr<IBitmap32>& Bitmap) {
  Bitmap = NewBitmap32();
  Bitmap->SetOptions(0);
  Bitmap->LoadFromResourceName(Instance, ResName, FileExt);
  // Callers get null instead of an empty bitmap when nothing was loaded, so they need to check
  // only the pointer.
  if (Bitmap->Empty()) {
    Bitmap = nullptr;
    return;
  }
  Bitmap->SetDrawMode(DrawMode);
}
