/*
 * Builds and inverts 3 x 3 matrices, maps points through them in float, 16.16 and double form, and
 * draws a bitmap through such a mapping. Editing a transformation clears TransformValid through
 * Changed, and the next point call runs PrepareTransform to rebuild the derived matrices. A
 * drawing call clips the target, puts a TTransformer over the source's resampler and lends it to a
 * rasterizer, which pulls one sample per pixel and writes it by the current combine settings. Two
 * determinant routines are also registered for binding at start-up.
 */
#include "raster/Raster32.Transforms.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "raster/Raster32.Bindings.h"
#include "raster/Raster32.Math.h"
#include "raster/Raster32.Resamplers.h"

const TFloatMatrix IdentityMatrix = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// The parameters are references to whole arrays, so sizeof covers all nine floats rather than a
// pointer.
void CopyMatrix(TFloatMatrix& Dst, const TFloatMatrix& Src) { std::memcpy(Dst, Src, sizeof(TFloatMatrix)); }

void MultiplyFloatMatrix(TFloatMatrix& R, const TFloatMatrix& M1, const TFloatMatrix& M2) {
  // The product is built in a temporary so that R may be one of the factors; Append passes FMatrix
  // as both.
  TFloatMatrix t;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) t[c][r] = M1[0][r] * M2[c][0] + M1[1][r] * M2[c][1] + M1[2][r] * M2[c][2];
  CopyMatrix(R, t);
}

void VectorTransform(const TFloatMatrix& M, const float V[3], float Result[3]) {
  // Result may be the same array as V, because nothing is written to it until all three sums are
  // done.
  float t[3];
  for (int i = 0; i < 3; ++i) t[i] = M[0][i] * V[0] + M[1][i] * V[1] + M[2][i] * V[2];
  std::copy(t, t + 3, Result);
}

namespace {
inline float Det2(float a1, float a2, float b1, float b2) { return a1 * b2 - a2 * b1; }
inline float Det3(float a1, float a2, float a3, float b1, float b2, float b3, float c1, float c2, float c3) {
  return a1 * (b2 * c3 - b3 * c2) - b1 * (a2 * c3 - a3 * c2) + c1 * (a2 * b3 - a3 * b2);
}
}  // namespace

float Determinant(const TFloatMatrix& M) {
  return Det3(M[0][0], M[1][0], M[2][0], M[0][1], M[1][1], M[2][1], M[0][2], M[1][2], M[2][2]);
}

void Adjoint(TFloatMatrix& M) {
  // A[r][c] = M[c][r]; adj(A)[r][c] is the signed minor of A without row c and column r.
  const auto a = [&M](int r, int c) { return M[c][r]; };
  // Every minor reads M, so the adjugate is collected apart and copied over at the end. For a
  // scaling by 2 and 4 the diagonal 2, 4, 1 becomes 4, 2, 8; divided by the determinant 8 that is
  // 0.5, 0.25, 1, the inverse.
  TFloatMatrix adj;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // The two indices that remain when one is struck out, in ascending order: 0 leaves 1 and 2,
      // 1 leaves 0 and 2, 2 leaves 0 and 1. Swapping a pair would flip the sign of the minor.
      const int r0 = c == 0 ? 1 : 0, r1 = c == 2 ? 1 : 2;
      const int c0 = r == 0 ? 1 : 0, c1 = r == 2 ? 1 : 2;
      const float minor = Det2(a(r0, c0), a(r0, c1), a(r1, c0), a(r1, c1));
      adj[c][r] = ((r + c) & 1) ? -minor : minor;
    }
  CopyMatrix(M, adj);
}

void ScaleMatrixElements(TFloatMatrix& M, float Factor) {
  for (auto& col : M)
    for (float& v : col) v *= Factor;
}

namespace {
// M := its inverse, True; or M := the identity and False for a matrix without a finite
// inverse.
bool InvertRegular(TFloatMatrix& M) {
  // Only a matrix without a finite inverse is singular: a tiny determinant belongs to a
  // legitimate strong shrink, whose inverse is a strong enlargement.
  const float det = Determinant(M);
  // A scaling by 0.001 on both axes has a determinant near 0.000001 and still inverts, to a
  // scaling by 1000. The isfinite test also catches NaN, which compares unequal to 0.
  if (det == 0 || !std::isfinite(det)) {
    CopyMatrix(M, IdentityMatrix);
    return false;
  }
  TFloatMatrix inv;
  CopyMatrix(inv, M);
  Adjoint(inv);
  // The reciprocal can overflow even though det is not 0: for 1e-40 it is beyond the float range.
  // The elements then turn infinite or NaN, which the loop below detects before M receives the
  // result.
  ScaleMatrixElements(inv, 1.0f / det);
  for (auto& col : inv)
    for (float v : col)
      if (!std::isfinite(v)) {
        CopyMatrix(M, IdentityMatrix);
        return false;
      }
  CopyMatrix(M, inv);
  return true;
}

// The inverse of M in double precision by the adjugate; False when it is not finite.
bool InvertDouble(const TFloatMatrix& M, double R[3][3]) {
  // Widening before multiplying matters: the product of two floats is exact in double, so the
  // minors lose nothing until the subtraction.
  const auto a = [&M](int r, int c) { return double(M[c][r]); };
  double adj[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      const int r0 = c == 0 ? 1 : 0, r1 = c == 2 ? 1 : 2;
      const int c0 = r == 0 ? 1 : 0, c1 = r == 2 ? 1 : 2;
      const double minor = a(r0, c0) * a(r1, c1) - a(r0, c1) * a(r1, c0);
      adj[c][r] = ((r + c) & 1) ? -minor : minor;
    }
  // adj[0][k] holds the signed minor of a(0, k), so the determinant falls out of an expansion
  // along row 0 without further minors.
  const double det = a(0, 0) * adj[0][0] + a(0, 1) * adj[0][1] + a(0, 2) * adj[0][2];
  if (det == 0 || !std::isfinite(det)) return false;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) {
      R[c][r] = adj[c][r] / det;
      // R may be partly filled when this returns False, so the caller has to overwrite all of it.
      if (!std::isfinite(R[c][r])) return false;
    }
  return true;
}
}  // namespace

// Drops the verdict; a caller who must tell a singular matrix from a true identity result cannot
// do so from here.
void Invert(TFloatMatrix& M) { InvertRegular(M); }

// ---------------------------------------------------------------------------------------
// TTransformation

void TTransformation::Changed() {
  // The flag is cleared before the notification goes out, so code that maps a point in response to
  // it gets freshly prepared matrices.
  TransformValid = false;
  TNotifiablePersistent::Changed();
}

void TTransformation::SetSrcRect(const TFloatRect& Value) {
  FSrcRect = Value;
  Changed();
}

void TTransformation::GetPublishedProperties(TPublishedProperties& List) {
  // Builds the accessor pair for one side of the rectangle. The setter changes a copy and hands it
  // to SetSrcRect, so that Changed runs as for a direct call. Both lambdas hold this, so the list
  // must not be used after the object is gone.
  const auto side = [this](const char* name, float TFloatRect::*field) {
    return TPublishedProperty{
        name, tkFloat, [this, field] { return TPropertyValue(double(FSrcRect.*field)); },
        [this, field](const TPropertyValue& v) {
          TFloatRect r = FSrcRect;
          r.*field = static_cast<float>(std::get<double>(v));
          SetSrcRect(r);
        }};
  };
  List.push_back(side("SrcRect.Left", &TFloatRect::Left));
  List.push_back(side("SrcRect.Top", &TFloatRect::Top));
  List.push_back(side("SrcRect.Right", &TFloatRect::Right));
  List.push_back(side("SrcRect.Bottom", &TFloatRect::Bottom));
}

void TTransformation::AssignTo(TObject* Dest) {
  if (auto* t = dynamic_cast<TTransformation*>(Dest)) {
    CopyPublishedProperties(this, t);
    return;
  }
  TNotifiablePersistent::AssignTo(Dest);
}

namespace {
// Rounds to the nearest 1/65536 and saturates: 1.5 gives 98304, while 40000 would need 2621440000
// and is held at 2147483647. NaN becomes 0, since it would pass through clamp unchanged and its
// conversion to an integer is undefined.
inline TFixed FloatToFixedSafe(float v) {
  constexpr double lim = 2147483647.0;
  const double d = std::nearbyint(double(v) * 65536.0);
  if (!(d == d)) return 0;
  return static_cast<TFixed>(std::clamp(d, -lim - 1, lim));
}
}  // namespace

// The six point overloads check TransformValid; the virtual slots below do not, so whoever calls a
// slot directly must prepare first. A class whose PrepareTransform leaves the flag False has it
// run again for each point.
TPoint TTransformation::ReverseTransform(const TPoint& P) {
  if (!TransformValid) PrepareTransform();
  TPoint r;
  ReverseTransformInt(P.X, P.Y, r.X, r.Y);
  return r;
}

TFixedPoint TTransformation::ReverseTransform(const TFixedPoint& P) {
  if (!TransformValid) PrepareTransform();
  TFixedPoint r;
  ReverseTransformFixed(P.X, P.Y, r.X, r.Y);
  return r;
}

TFloatPoint TTransformation::ReverseTransform(const TFloatPoint& P) {
  if (!TransformValid) PrepareTransform();
  TFloatPoint r;
  ReverseTransformFloat(P.X, P.Y, r.X, r.Y);
  return r;
}

TPoint TTransformation::Transform(const TPoint& P) {
  if (!TransformValid) PrepareTransform();
  TPoint r;
  TransformInt(P.X, P.Y, r.X, r.Y);
  return r;
}

TFixedPoint TTransformation::Transform(const TFixedPoint& P) {
  if (!TransformValid) PrepareTransform();
  TFixedPoint r;
  TransformFixed(P.X, P.Y, r.X, r.Y);
  return r;
}

TFloatPoint TTransformation::Transform(const TFloatPoint& P) {
  if (!TransformValid) PrepareTransform();
  TFloatPoint r;
  TransformFloat(P.X, P.Y, r.X, r.Y);
  return r;
}

void TTransformation::ReverseTransformInt(int32_t DstX, int32_t DstY, int32_t& SrcX, int32_t& SrcY) {
  TFixed x, y;
  // Whole coordinates must lie within -32768 to 32767 to fit the integer part of a 16.16 value.
  ReverseTransformFixed(IntToFixed(DstX), IntToFixed(DstY), x, y);
  SrcX = FixedToIntRound(x);
  SrcY = FixedToIntRound(y);
}

void TTransformation::ReverseTransformFixed(TFixed DstX, TFixed DstY, TFixed& SrcX, TFixed& SrcY) {
  float x, y;
  // A float keeps 24 significant bits, so from 256 pixels upwards the lowest bits of the 16.16
  // fraction can be rounded away here.
  ReverseTransformFloat(DstX / 65536.0f, DstY / 65536.0f, x, y);
  SrcX = FloatToFixedSafe(x);
  SrcY = FloatToFixedSafe(y);
}

// The Int, Fixed and Double forms end up here by default, so a descendant that overrides just this
// method gains the whole reverse direction.
void TTransformation::ReverseTransformFloat(float, float, float&, float&) {
  throw ETransformNotImplemented(Format("Reverse transformation is not implemented in %s.", ClassName()));
}

void TTransformation::TransformInt(int32_t SrcX, int32_t SrcY, int32_t& DstX, int32_t& DstY) {
  TFixed x, y;
  TransformFixed(IntToFixed(SrcX), IntToFixed(SrcY), x, y);
  DstX = FixedToIntRound(x);
  DstY = FixedToIntRound(y);
}

void TTransformation::TransformFixed(TFixed SrcX, TFixed SrcY, TFixed& DstX, TFixed& DstY) {
  float x, y;
  TransformFloat(SrcX / 65536.0f, SrcY / 65536.0f, x, y);
  DstX = FloatToFixedSafe(x);
  DstY = FloatToFixedSafe(y);
}

void TTransformation::TransformFloat(float, float, float&, float&) {
  throw ETransformNotImplemented(Format("Forward transformation is not implemented in %s.", ClassName()));
}

void TTransformation::ReverseTransformDouble(double DstX, double DstY, double& SrcX, double& SrcY) {
  float x, y;
  ReverseTransformFloat(static_cast<float>(DstX), static_cast<float>(DstY), x, y);
  SrcX = x;
  SrcY = y;
}

// ---------------------------------------------------------------------------------------
// T3x3Transformation, TAffineTransformation

T3x3Transformation::T3x3Transformation() {
  CopyMatrix(FMatrix, IdentityMatrix);
  CopyMatrix(FInverseMatrix, IdentityMatrix);
  // The fixed matrices start as zeros, not as the identity; they are meaningful only after
  // PrepareTransform, which TransformValid, still False, demands.
  std::memset(FFixedMatrix, 0, sizeof(FFixedMatrix));
  std::memset(FInverseFixedMatrix, 0, sizeof(FInverseFixedMatrix));
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) FInverseMatrixD[c][r] = IdentityMatrix[c][r];
}

void T3x3Transformation::SetMatrix(const TFloatMatrix& Value) {
  CopyMatrix(FMatrix, Value);
  Changed();
}

void T3x3Transformation::PrepareTransform() {
  CopyMatrix(FInverseMatrix, FMatrix);
  // The double inverse follows the float one's verdict: a singular matrix maps back by the
  // identity in both.
  const bool regular = InvertRegular(FInverseMatrix);
  // InvertDouble is tried only after the float inverse succeeded. In either failing case the full
  // float result is copied, which also replaces whatever a failed attempt left behind.
  if (!regular || !InvertDouble(FMatrix, FInverseMatrixD))
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r) FInverseMatrixD[c][r] = FInverseMatrix[c][r];
  FInverseFixedExact = true;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) {
      FFixedMatrix[c][r] = FloatToFixedSafe(FMatrix[c][r]);
      FInverseFixedMatrix[c][r] = FloatToFixedSafe(FInverseMatrix[c][r]);
      // Tests range, not rounding: 0.1 is stored as 6554 and passes. An inverse translation of
      // -40000 needs 2621440000 in magnitude, so its fixed element saturates and the flag tells
      // users of the fixed matrix that it is off.
      if (!(std::fabs(double(FInverseMatrix[c][r])) * 65536.0 < 2147483647.0)) FInverseFixedExact = false;
    }
  TransformValid = true;
}

void T3x3Transformation::ReverseTransformDouble(double DstX, double DstY, double& SrcX, double& SrcY) {
  // Row 2 of the matrix is not read and nothing is divided by it, so the mapping is affine in this
  // and the other point methods.
  const auto& M = FInverseMatrixD;
  SrcX = M[0][0] * DstX + M[1][0] * DstY + M[2][0];
  SrcY = M[0][1] * DstX + M[1][1] * DstY + M[2][1];
}

void T3x3Transformation::TransformFloat(float SrcX, float SrcY, float& DstX, float& DstY) {
  DstX = FMatrix[0][0] * SrcX + FMatrix[1][0] * SrcY + FMatrix[2][0];
  DstY = FMatrix[0][1] * SrcX + FMatrix[1][1] * SrcY + FMatrix[2][1];
}

void T3x3Transformation::ReverseTransformFloat(float DstX, float DstY, float& SrcX, float& SrcY) {
  SrcX = FInverseMatrix[0][0] * DstX + FInverseMatrix[1][0] * DstY + FInverseMatrix[2][0];
  SrcY = FInverseMatrix[0][1] * DstX + FInverseMatrix[1][1] * DstY + FInverseMatrix[2][1];
}

namespace {
// M[2][r] is already a 16.16 offset and is added without multiplying. With scale 2, offset 1 and X
// = 1.5 the sum is 196608 + 65536 = 262144, or 4.0. Adding as unsigned makes an excess wrap
// around, where signed overflow would be undefined.
inline TFixed FixedAffine(const TFixedMatrix& M, int r, TFixed X, TFixed Y) {
  return static_cast<TFixed>(static_cast<uint32_t>(FixedMultiply(M[0][r], X)) +
                             static_cast<uint32_t>(FixedMultiply(M[1][r], Y)) + static_cast<uint32_t>(M[2][r]));
}
}  // namespace

void T3x3Transformation::TransformFixed(TFixed SrcX, TFixed SrcY, TFixed& DstX, TFixed& DstY) {
  DstX = FixedAffine(FFixedMatrix, 0, SrcX, SrcY);
  DstY = FixedAffine(FFixedMatrix, 1, SrcX, SrcY);
}

void T3x3Transformation::ReverseTransformFixed(TFixed DstX, TFixed DstY, TFixed& SrcX, TFixed& SrcY) {
  SrcX = FixedAffine(FInverseFixedMatrix, 0, DstX, DstY);
  SrcY = FixedAffine(FInverseFixedMatrix, 1, DstX, DstY);
}

void TAffineTransformation::Clear() {
  CopyMatrix(FMatrix, IdentityMatrix);
  Changed();
}

void TAffineTransformation::Append(const TFloatMatrix& E) {
  // E stands on the left, so it acts on the result of everything appended before. The call writes
  // into its own factor, which MultiplyFloatMatrix permits.
  MultiplyFloatMatrix(FMatrix, E, FMatrix);
  Changed();
}

void TAffineTransformation::Rotate(float Alpha) {
  // For 90 degrees C is about 0 and S is 1, so (1, 0) goes to (0, -1): counter-clockwise on a
  // picture whose y axis points down.
  const float a = Alpha * 3.14159265358979323846f / 180.0f;
  const float C = std::cos(a), S = std::sin(a);
  TFloatMatrix e;
  CopyMatrix(e, IdentityMatrix);
  e[0][0] = C;
  e[1][0] = S;
  e[0][1] = -S;
  e[1][1] = C;
  Append(e);
}

void TAffineTransformation::Rotate(float Cx, float Cy, float Alpha) {
  // Moves the centre to the origin, turns, and moves it back. With centre (10, 0) and 90 degrees,
  // (11, 0) goes to (1, 0), (0, -1) and finally (10, -1). Each step sends its own change
  // notification, and a centre at the origin needs just one.
  if (Cx != 0 || Cy != 0) {
    Translate(-Cx, -Cy);
    Rotate(Alpha);
    Translate(Cx, Cy);
  } else {
    Rotate(Alpha);
  }
}

void TAffineTransformation::Scale(float Sx, float Sy) {
  TFloatMatrix e;
  CopyMatrix(e, IdentityMatrix);
  e[0][0] = Sx;
  e[1][1] = Sy;
  Append(e);
}

void TAffineTransformation::Scale(float Value) { Scale(Value, Value); }

void TAffineTransformation::Skew(float Fx, float Fy) {
  TFloatMatrix e;
  CopyMatrix(e, IdentityMatrix);
  e[1][0] = Fx;
  e[0][1] = Fy;
  Append(e);
}

void TAffineTransformation::Translate(float Dx, float Dy) {
  TFloatMatrix e;
  CopyMatrix(e, IdentityMatrix);
  e[2][0] = Dx;
  e[2][1] = Dy;
  Append(e);
}

TFloatRect TAffineTransformation::GetTransformedBounds(const TFloatRect& R) {
  // A turn or mirroring can make any corner the extreme one, so all four are mapped. Turning 0, 0,
  // 4, 2 by 90 degrees gives Left 0, Top -4, Right 2, Bottom 0. FMatrix is used directly, so no
  // preparation is needed.
  const float corners[4][3] = {
      {R.Left, R.Top, 1}, {R.Right, R.Top, 1}, {R.Left, R.Bottom, 1}, {R.Right, R.Bottom, 1}};
  float p[4][3];
  for (int i = 0; i < 4; ++i) VectorTransform(FMatrix, corners[i], p[i]);
  TFloatRect b{p[0][0], p[0][1], p[0][0], p[0][1]};
  for (int i = 1; i < 4; ++i) {
    b.Left = std::min(b.Left, p[i][0]);
    b.Right = std::max(b.Right, p[i][0]);
    b.Top = std::min(b.Top, p[i][1]);
    b.Bottom = std::max(b.Bottom, p[i][1]);
  }
  return b;
}

// ---------------------------------------------------------------------------------------
// Rasterizers

TRasterizer::TRasterizer() { SetCombineInfo(TCombineInfo{}); }

void TRasterizer::SetCombineInfo(const TCombineInfo& Info) {
  FSrcAlpha = Info.SrcAlpha;
  FDrawMode = Info.DrawMode;
  FBlendMemEx = BlendMemExOf(Info.CombineMode);
  FCombineCallBack = Info.CombineCallBack;
  FTransparentColor = Info.TransparentColor;
  // Custom mode without a callback falls back to opaque, which lets AssignColor call
  // FCombineCallBack without testing it for every pixel.
  if (FDrawMode == dmCustom && !FCombineCallBack) FDrawMode = dmOpaque;
}

void TRasterizer::AssignColor(TColor32& Dst, TColor32 Src) {
  switch (FDrawMode) {
    case dmOpaque:
      Dst = Src;
      break;
    case dmBlend:
      FBlendMemEx(Src, Dst, static_cast<TColor32>(FSrcAlpha));
      ClearMMXState();
      break;
    case dmTransparent:
      // The whole 32-bit value is compared, alpha included; a match leaves the target pixel as it
      // was.
      if (Src != FTransparentColor) Dst = Src;
      break;
    case dmCustom:
      FCombineCallBack(Src, Dst, static_cast<TColor32>(FSrcAlpha));
      break;
  }
}

void TRasterizer::Assign(TObject* Source) {
  if (auto* b = dynamic_cast<TCustomBitmap32*>(Source)) {
    // Takes a snapshot of the bitmap's settings; later changes to the bitmap do not reach the
    // rasterizer until it is assigned again or passed to Rasterize.
    TCombineInfo info;
    info.SrcAlpha = static_cast<int32_t>(b->MasterAlpha());
    info.DrawMode = b->DrawMode();
    info.CombineMode = b->CombineMode();
    info.CombineCallBack = b->OnPixelCombine;
    info.TransparentColor = b->OuterColor();
    SetCombineInfo(info);
    return;
  }
  TThreadPersistent::Assign(Source);
}

void TRasterizer::Rasterize(TCustomBitmap32* Dst, const TRect& DstRect, TCustomBitmap32* Src) {
  TCombineInfo info;
  info.SrcAlpha = static_cast<int32_t>(Src->MasterAlpha());
  info.DrawMode = Src->DrawMode();
  info.CombineMode = Src->CombineMode();
  info.CombineCallBack = Src->OnPixelCombine;
  info.TransparentColor = Src->OuterColor();
  Rasterize(Dst, DstRect, info);
}

void TRasterizer::Rasterize(TCustomBitmap32* Dst, const TRect& DstRect, const TCombineInfo& CombineInfo) {
  SetCombineInfo(CombineInfo);
  Rasterize(Dst, DstRect);
}

namespace {
// Sampler bounds as integers, rounded outward; undefined bounds give nothing to draw and
// far ones are held inside the integer range.
bool BoundsToRect(const TFloatRect& F, TRect& R) {
  if (std::isnan(F.Left) || std::isnan(F.Top) || std::isnan(F.Right) || std::isnan(F.Bottom)) return false;
  // The clamp comes before the cast because converting an out-of-range double to an integer is
  // undefined. Rounding outward turns 0.2 to 9.5 into 0 to 10, so partly covered edge pixels are
  // kept.
  const auto c = [](double v) { return static_cast<int32_t>(std::clamp(v, -2147483000.0, 2147483000.0)); };
  R = {c(std::floor(double(F.Left))), c(std::floor(double(F.Top))), c(std::ceil(double(F.Right))),
       c(std::ceil(double(F.Bottom)))};
  return true;
}
}  // namespace

void TRasterizer::Rasterize(TCustomBitmap32* Dst, const TRect& DstRect) {
  // Remembers the update nesting on entry, so that levels DoRasterize opened and did not close,
  // for instance because it threw, can be closed below on both ways out.
  const int32_t updateCount = Dst->UpdateCount();
  if (!FSampler) return;
  // Stands outside the try block: FinalizeSampling is called only for a PrepareSampling that
  // completed. The sample bounds are asked for after it.
  FSampler->PrepareSampling();
  try {
    TRect r;
    bool draw = IntersectRects(r, DstRect, Dst->BoundsRect());
    if (draw && FSampler->HasBounds()) {
      TRect b;
      draw = BoundsToRect(FSampler->GetSampleBounds(), b) && IntersectRects(r, r, b);
    }
    if (draw && !RectIsEmpty(r)) DoRasterize(Dst, r);
  } catch (...) {
    while (Dst->UpdateCount() > updateCount) Dst->EndUpdate();
    FSampler->FinalizeSampling();
    throw;
  }
  while (Dst->UpdateCount() > updateCount) Dst->EndUpdate();
  FSampler->FinalizeSampling();
}

void TRegularRasterizer::DoRasterize(TCustomBitmap32* Dst, TRect DstRect) {
  // First row not yet reported. With 10 rows from 0 and FUpdateRowCount 4 the reports cover rows 0
  // to 4, 4 to 8 and, after the loop, 8 to 10, the end being exclusive. A count of 0 gives a
  // single report at the end.
  int32_t notified = DstRect.Top;
  for (int32_t y = DstRect.Top; y < DstRect.Bottom; ++y) {
    TColor32* d = Dst->GetPixelPtr(DstRect.Left, y);
    for (int32_t x = DstRect.Left; x < DstRect.Right; ++x) AssignColor(d[x - DstRect.Left], FSampler->GetSampleInt(x, y));
    if (FUpdateRowCount > 0 && y + 1 - notified >= FUpdateRowCount) {
      Dst->Changed(MakeRect(DstRect.Left, notified, DstRect.Right, y + 1), AreaInfoRect);
      notified = y + 1;
    }
  }
  if (notified < DstRect.Bottom) Dst->Changed(MakeRect(DstRect.Left, notified, DstRect.Right, DstRect.Bottom), AreaInfoRect);
}

// ---------------------------------------------------------------------------------------
// Transform

void Transform(TCustomBitmap32* Dst, TCustomBitmap32* Src, TTransformation* Transformation) {
  Transform(Dst, Src, Transformation, Dst->BoundsRect());
}

void Transform(TCustomBitmap32* Dst, TCustomBitmap32* Src, TTransformation* Transformation, const TRect& DstClip) {
  TRegularRasterizer* rasterizer = New<TRegularRasterizer>();
  std::unique_ptr<TRegularRasterizer> owner(rasterizer);
  Transform(Dst, Src, Transformation, DstClip, rasterizer);
}

void Transform(TCustomBitmap32* Dst, TCustomBitmap32* Src, TTransformation* Transformation, const TRect& DstClip,
               TRasterizer* Rasterizer) {
  TRect r;
  // An empty intersection ends the call before any sampler is made and without a change
  // notification.
  if (!IntersectRects(r, DstClip, Dst->ClipRect())) return;
  // In measuring mode no pixel is computed; the target merely reports the area that would be
  // drawn.
  if (!Dst->MeasuringMode()) {
    TTransformer* transformer = New<TTransformer>(Src->Resampler(), Transformation);
    std::unique_ptr<TTransformer> owner(transformer);
    // The rasterizer holds a plain pointer while owner keeps the transformer alive. It must be
    // reset on both ways out, before owner deletes the object; a sampler the caller had set
    // earlier is not put back.
    Rasterizer->SetSampler(transformer);
    try {
      // This overload takes alpha, modes, callback and transparent colour from Src, replacing
      // those the rasterizer held.
      Rasterizer->Rasterize(Dst, r, Src);
    } catch (...) {
      Rasterizer->SetSampler(nullptr);
      ClearMMXState();
      throw;
    }
    Rasterizer->SetSampler(nullptr);
    ClearMMXState();
  }
  // Reports the full clipped area, even where the sampler's bounds kept pixels from being written.
  Dst->Changed(r, AreaInfoRect);
}

// ---------------------------------------------------------------------------------------
// Bindings

namespace {
// The Plain and Alt forms are the same determinant with the subtraction turned round: for 1, 2, 3,
// 4 both give -2, as 4 - 6 and as -(6 - 4).
float Det32Plain(float a, float b, float c, float d) { return a * d - b * c; }
float Det32Alt(float a, float b, float c, float d) { return -(b * c - a * d); }
double Det64Plain(double a, double b, double c, double d) { return a * d - b * c; }
double Det64Alt(double a, double b, double c, double d) { return -(b * c - a * d); }
}  // namespace

// Both pointers start with a usable function, so a call made before the registry is set up still
// works.
TDeterminant32 DET2x2_32 = Det32Plain;
TDeterminant64 DET2x2_64 = Det64Plain;

TFunctionRegistry& TransformsRegistry() {
  // The static's initializer runs once, on the first call, even with several threads. Index 0 must
  // go with the float pointer and functions, index 1 with the double ones, and RebindAll comes
  // last so that the candidates are already registered.
  static TFunctionRegistry& registry = []() -> TFunctionRegistry& {
    TFunctionRegistry& r = CreateFunctionRegistry("Raster32_Transforms bindings");
    r.RegisterBinding(0, &DET2x2_32);
    r.RegisterBinding(1, &DET2x2_64);
    r.Add(0, &Det32Plain);
    r.Add(0, &Det32Alt);
    r.Add(1, &Det64Plain);
    r.Add(1, &Det64Alt);
    r.RebindAll();
    return r;
  }();
  return registry;
}

namespace {
// Runs the registration during static initialization, without waiting for someone to ask for the
// registry.
[[maybe_unused]] const bool gTransformsBound = (TransformsRegistry(), true);
}  // namespace
