// The geometric side of the raster library: 3 x 3 matrices, transformations that map points
// forward and backward (TAffineTransformation composes rotations, scalings, skews and
// translations), and the rasterizers that fill a target rectangle with one sample per
// pixel pulled from a sampler chain. Transform ties them to the source's resampler.
//
// Element M[c][r] of a matrix is column c, row r; a point maps to
//   x' = M[0][0] x + M[1][0] y + M[2][0],  y' = M[0][1] x + M[1][1] y + M[2][1].
#pragma once

#include <cstdint>
#include <string>

#include "raster/Raster32.Published.h"
#include "raster/Raster32.h"

class TCustomSampler;
class TFunctionRegistry;

PWK_DECLARE_EXCEPTION(ETransformNotImplemented, Exception);

using TFloatMatrix = float[3][3];
using TFixedMatrix = TFixed[3][3];
extern const TFloatMatrix IdentityMatrix;

// R = M1 x M2 in column-vector notation: R applies M2 first, then M1.
void MultiplyFloatMatrix(TFloatMatrix& R, const TFloatMatrix& M1, const TFloatMatrix& M2);
// V'[i] = M[0][i] V[0] + M[1][i] V[1] + M[2][i] V[2].
void VectorTransform(const TFloatMatrix& M, const float V[3], float Result[3]);
float Determinant(const TFloatMatrix& M);
// The adjugate, in place.
void Adjoint(TFloatMatrix& M);
void ScaleMatrixElements(TFloatMatrix& M, float Factor);
// M := its inverse. A matrix without a finite inverse (determinant 0, or an inverse with
// an infinite or undefined element) becomes the identity; a strong but regular shrink
// inverts normally.
void Invert(TFloatMatrix& M);
void CopyMatrix(TFloatMatrix& Dst, const TFloatMatrix& Src);

class TTransformation : public TNotifiablePersistent, public IPublishedProperties {
 public:
  void Changed() override;
  virtual void PrepareTransform() {}
  // Each first brings the transformation up to date.
  TPoint ReverseTransform(const TPoint& P);
  TFixedPoint ReverseTransform(const TFixedPoint& P);
  TFloatPoint ReverseTransform(const TFloatPoint& P);
  TPoint Transform(const TPoint& P);
  TFixedPoint Transform(const TFixedPoint& P);
  TFloatPoint Transform(const TFloatPoint& P);

  virtual bool HasTransformedBounds() { return true; }
  // ASrcRect unchanged here.
  virtual TFloatRect GetTransformedBounds(const TFloatRect& ASrcRect) { return ASrcRect; }
  TFloatRect GetTransformedBounds() { return GetTransformedBounds(FSrcRect); }

  const TFloatRect& SrcRect() const { return FSrcRect; }
  void SetSrcRect(const TFloatRect& Value);
  bool TransformValid = false;
  void GetPublishedProperties(TPublishedProperties& List) override;

  // The slots: Int goes through Fixed, Fixed through Float; the Float forms raise
  // ETransformNotImplemented in this class.
  virtual void ReverseTransformInt(int32_t DstX, int32_t DstY, int32_t& SrcX, int32_t& SrcY);
  virtual void ReverseTransformFixed(TFixed DstX, TFixed DstY, TFixed& SrcX, TFixed& SrcY);
  virtual void ReverseTransformFloat(float DstX, float DstY, float& SrcX, float& SrcY);
  virtual void TransformInt(int32_t SrcX, int32_t SrcY, int32_t& DstX, int32_t& DstY);
  virtual void TransformFixed(TFixed SrcX, TFixed SrcY, TFixed& DstX, TFixed& DstY);
  virtual void TransformFloat(float SrcX, float SrcY, float& DstX, float& DstY);
  // The reverse mapping in double precision, for positions beyond the 16.16 range; here
  // through the Float form.
  virtual void ReverseTransformDouble(double DstX, double DstY, double& SrcX, double& SrcY);

 protected:
  void AssignTo(TObject* Dest) override;
  TFloatRect FSrcRect;
};

class T3x3Transformation : public TTransformation {
 public:
  T3x3Transformation();
  // The inverse and both fixed forms.
  void PrepareTransform() override;
  void ReverseTransformFixed(TFixed DstX, TFixed DstY, TFixed& SrcX, TFixed& SrcY) override;
  void ReverseTransformFloat(float DstX, float DstY, float& SrcX, float& SrcY) override;
  void TransformFixed(TFixed SrcX, TFixed SrcY, TFixed& DstX, TFixed& DstY) override;
  void TransformFloat(float SrcX, float SrcY, float& DstX, float& DstY) override;
  // With the inverse of the float matrix computed in double precision, so that a
  // position far out in a large picture keeps its sub-pixel part.
  void ReverseTransformDouble(double DstX, double DstY, double& SrcX, double& SrcY) override;

  const TFloatMatrix& Matrix() const { return FMatrix; }
  void SetMatrix(const TFloatMatrix& Value);
  const TFloatMatrix& InverseMatrix() {
    if (!TransformValid) PrepareTransform();
    return FInverseMatrix;
  }
  // The 16.16 inverse, and whether every element of it was representable (a translation
  // beyond 32,767 pixels is not); valid after PrepareTransform.
  const TFixedMatrix& InverseFixedMatrix() const { return FInverseFixedMatrix; }
  bool InverseFixedExact() const { return FInverseFixedExact; }

 protected:
  TFloatMatrix FMatrix;
  TFloatMatrix FInverseMatrix;
  TFixedMatrix FFixedMatrix;
  TFixedMatrix FInverseFixedMatrix;
  double FInverseMatrixD[3][3];
  bool FInverseFixedExact = true;
};

// Each operation acts after all earlier ones.
class TAffineTransformation : public T3x3Transformation {
 public:
  TAffineTransformation() { Clear(); }
  void Clear();
  // Alpha in degrees: x' = C x + S y, y' = -S x + C y.
  void Rotate(float Alpha);
  // About (Cx, Cy).
  void Rotate(float Cx, float Cy, float Alpha);
  void Scale(float Sx, float Sy);
  void Scale(float Value);
  // x' = x + Fx y, y' = Fy x + y.
  void Skew(float Fx, float Fy);
  void Translate(float Dx, float Dy);
  // The least and greatest transformed x and y of the four corners.
  TFloatRect GetTransformedBounds(const TFloatRect& ASrcRect) override;
  using TTransformation::GetTransformedBounds;

 private:
  void Append(const TFloatMatrix& E);
};

// How a rasterizer writes a sample.
struct TCombineInfo {
  int32_t SrcAlpha = 255;
  TDrawMode DrawMode = dmOpaque;
  TCombineMode CombineMode = cmBlend;
  TPixelCombineEvent CombineCallBack;
  TColor32 TransparentColor = 0xFF000000u;
};

class TRasterizer : public TThreadPersistent {
 public:
  TRasterizer();
  TCustomSampler* Sampler() const { return FSampler; }
  void SetSampler(TCustomSampler* Value) { FSampler = Value; }
  // The writer and settings of Src (master alpha, draw and combine modes, callback, outer
  // colour as the transparent colour).
  void Rasterize(TCustomBitmap32* Dst, const TRect& DstRect, TCustomBitmap32* Src);
  void Rasterize(TCustomBitmap32* Dst, const TRect& DstRect, const TCombineInfo& CombineInfo);
  // Fills DstRect (within Dst and the sampler's bounds) with the writer set before.
  void Rasterize(TCustomBitmap32* Dst, const TRect& DstRect);
  void Assign(TObject* Source) override;

 protected:
  virtual void DoRasterize(TCustomBitmap32* Dst, TRect DstRect) = 0;
  void AssignColor(TColor32& Dst, TColor32 Src);
  void SetCombineInfo(const TCombineInfo& Info);

  TCustomSampler* FSampler = nullptr;
  int32_t FSrcAlpha = 255;
  TBlendMemEx FBlendMemEx = nullptr;
  TPixelCombineEvent FCombineCallBack;
  TDrawMode FDrawMode = dmOpaque;
  TColor32 FTransparentColor = 0xFF000000u;
};

class TRegularRasterizer : public TRasterizer {
 public:
  int32_t UpdateRowCount() const { return FUpdateRowCount; }
  void SetUpdateRowCount(int32_t Value) { FUpdateRowCount = Value; }

 protected:
  void DoRasterize(TCustomBitmap32* Dst, TRect DstRect) override;

 private:
  int32_t FUpdateRowCount = 0;
};

// Draws Src through Transformation into DstClip of Dst (Dst's bounds without a clip), with
// the given rasterizer or a TRegularRasterizer of its own.
void Transform(TCustomBitmap32* Dst, TCustomBitmap32* Src, TTransformation* Transformation);
void Transform(TCustomBitmap32* Dst, TCustomBitmap32* Src, TTransformation* Transformation, const TRect& DstClip);
void Transform(TCustomBitmap32* Dst, TCustomBitmap32* Src, TTransformation* Transformation, const TRect& DstClip,
               TRasterizer* Rasterizer);

// "Raster32_Transforms bindings": two 2 x 2 determinants (a d - b c).
using TDeterminant32 = float (*)(float a, float b, float c, float d);
using TDeterminant64 = double (*)(double a, double b, double c, double d);
extern TDeterminant32 DET2x2_32;
extern TDeterminant64 DET2x2_64;
TFunctionRegistry& TransformsRegistry();
