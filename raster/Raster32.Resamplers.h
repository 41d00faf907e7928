// Resamplers and kernels: a resampler turns a bitmap into colour samples at arbitrary
// positions and knows how to stretch a rectangle of one bitmap onto another. Every bitmap
// owns one (a TNearestResampler unless set otherwise). Samplers chain: TTransformer maps
// each position through a transformation before it asks its nested sampler.
//
// This unit also holds the whole-rectangle transfers behind every draw of one bitmap onto
// another: TransferBlock (no scaling), TransferStretched (through the source's resampler)
// and the nearest, bilinear, draft and kernel stretches the resamplers run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "raster/Raster32.Maps.h"
#include "raster/Raster32.Published.h"
#include "raster/Raster32.h"

class TTransformation;
class T3x3Transformation;
class TFunctionRegistry;

PWK_DECLARE_EXCEPTION(ENestedException, Exception);

// ---------------------------------------------------------------------------------------
// Samplers that also take a 16.16 position held in 64 bits, for pictures wider or taller
// than the 32-bit form reaches (32,767 pixels): the resamplers below and the chained
// samplers. SampleFixed64 asks any sampler: such a one directly, another through its
// fixed form when the position fits and its float form otherwise.

class IWideSampler {
 public:
  virtual TColor32 GetSampleFixed64(int64_t X, int64_t Y) = 0;

 protected:
  ~IWideSampler() = default;
};

TColor32 SampleFixed64(TCustomSampler* Sampler, int64_t X, int64_t Y);

// ---------------------------------------------------------------------------------------
// Kernels. Filter(x) is the weight at distance x; GetWidth the support radius. A kernel
// whose NeedsClamping is True can give samples outside 0..255, which are clamped.

class TCustomKernel : public TPlainInterfacedPersistent, public IPublishedProperties {
 public:
  virtual bool NeedsClamping() { return false; }
  virtual float Filter(float Value) = 0;
  virtual float GetWidth() = 0;
  void GetPublishedProperties(TPublishedProperties&) override {}

  // The owner told of every change (the resampler).
  TNotifiablePersistent* FObserver = nullptr;

 protected:
  void AssignTo(TObject* Dest) override;
  void Changed();
};

struct TCustomKernelClassInfo {
  std::string Name;
  TCustomKernel* (*Create)();
  const std::string& ClassName() const { return Name; }
};
using TCustomKernelClass = const TCustomKernelClassInfo*;

template <class T>
TCustomKernelClass KernelClassOf() {
  static const TCustomKernelClassInfo info{ClassNameOf(typeid(T)), []() -> TCustomKernel* { return New<T>(); }};
  return &info;
}

// The kernel classes known by name, in registration order.
TClassList<TCustomKernelClass>& KernelList();

class TBoxKernel : public TCustomKernel {
 public:
  float Filter(float Value) override;
  float GetWidth() override { return 1; }
};

class TLinearKernel : public TCustomKernel {
 public:
  float Filter(float Value) override;
  float GetWidth() override { return 1; }
};

class TCosineKernel : public TCustomKernel {
 public:
  float Filter(float Value) override;
  float GetWidth() override { return 1; }
};

class TSplineKernel : public TCustomKernel {
 public:
  bool NeedsClamping() override { return true; }
  float Filter(float Value) override;
  float GetWidth() override { return 2; }
};

class TMitchellKernel : public TCustomKernel {
 public:
  bool NeedsClamping() override { return true; }
  float Filter(float Value) override;
  float GetWidth() override { return 2; }
};

class TCubicKernel : public TCustomKernel {
 public:
  bool NeedsClamping() override { return true; }
  float Filter(float Value) override;
  float GetWidth() override { return 2; }
  float Coeff() const { return FCoeff; }
  void SetCoeff(float Value);
  void GetPublishedProperties(TPublishedProperties& List) override;

 private:
  float FCoeff = -0.5f;
};

class THermiteKernel : public TCustomKernel {
 public:
  bool NeedsClamping() override { return true; }
  float Filter(float Value) override;
  float GetWidth() override { return 2; }
  float Bias() const { return FBias; }
  void SetBias(float Value);
  float Tension() const { return FTension; }
  void SetTension(float Value);
  void GetPublishedProperties(TPublishedProperties& List) override;

 private:
  float FBias = 0;
  float FTension = 0;
};

// c * sin(pi x) / sinh(c * pi * x), not cut off at Width.
class TSinshKernel : public TCustomKernel {
 public:
  bool NeedsClamping() override { return true; }
  float Filter(float Value) override;
  float GetWidth() override { return FWidth; }
  void SetWidth(float Value);
  float Coeff() const { return FCoeff; }
  // 0 is ignored.
  void SetCoeff(float Value);
  void GetPublishedProperties(TPublishedProperties& List) override;

 private:
  float FWidth = 3;
  float FCoeff = 0.5f;
};

// sinc(|x|) * Window(|x|) inside Width (at most 16), 0 beyond.
class TWindowedSincKernel : public TCustomKernel {
 public:
  TWindowedSincKernel();
  bool NeedsClamping() override { return true; }
  float Filter(float Value) override;
  float GetWidth() override { return FWidth; }
  virtual float Window(float Value) = 0;
  void SetWidth(float Value);
  void GetPublishedProperties(TPublishedProperties& List) override;

 protected:
  float FWidth = 3;
  float FWidthReciprocal = 1.0f / 3.0f;
};

class TLanczosKernel : public TWindowedSincKernel {
 public:
  float Window(float Value) override;
};
class TBlackmanKernel : public TWindowedSincKernel {
 public:
  float Window(float Value) override;
};
class THannKernel : public TWindowedSincKernel {
 public:
  float Window(float Value) override;
};
class THammingKernel : public TWindowedSincKernel {
 public:
  float Window(float Value) override;
};

class TGaussianKernel : public TWindowedSincKernel {
 public:
  TGaussianKernel();
  float Window(float Value) override;
  float Sigma() const { return FSigma; }
  // 0 is ignored.
  void SetSigma(float Value);
  void GetPublishedProperties(TPublishedProperties& List) override;

 private:
  float FSigma = 1.33f;
  float FSigmaReciprocalLn2;
};

class TAlbrechtKernel : public TWindowedSincKernel {
 public:
  TAlbrechtKernel();
  float Window(float Value) override;
  int32_t Terms() const { return FTerms; }
  // Limited to 2..11.
  void SetTerms(int32_t Value);
  void GetPublishedProperties(TPublishedProperties& List) override;

 private:
  int32_t FTerms = 7;
  double FCoefPointer[11] = {};
};

// ---------------------------------------------------------------------------------------
// Resamplers.

enum TKernelMode : uint8_t { kmDynamic, kmTableNearest, kmTableLinear };

// The base with published PixelAccessMode; AssignTo copies the published properties into
// another resampler.
class TPublishedResampler : public TCustomResampler, public IPublishedProperties, public IWideSampler {
 public:
  using TCustomResampler::TCustomResampler;
  void GetPublishedProperties(TPublishedProperties& List) override;
  // GetSampleFixed when the position fits, else GetSampleFloat.
  TColor32 GetSampleFixed64(int64_t X, int64_t Y) override;

 protected:
  void AssignTo(TObject* Dest) override;
};

class TNearestResampler : public TPublishedResampler {
 public:
  using TPublishedResampler::TPublishedResampler;
  float GetWidth() override { return 1; }
  TColor32 GetSampleInt(int32_t X, int32_t Y) override;
  TColor32 GetSampleFixed(TFixed X, TFixed Y) override;
  TColor32 GetSampleFloat(float X, float Y) override;
  TColor32 GetSampleFixed64(int64_t X, int64_t Y) override;
  void PrepareSampling() override;
  void Resample(TCustomBitmap32* Dst, const TRect& DstRect, const TRect& DstClip, TCustomBitmap32* Src,
                const TRect& SrcRect, TDrawMode CombineOp, const TPixelCombineEvent& CombineCallBack) override;

 private:
  TColor32 GetPixelTransparentEdge(int32_t X, int32_t Y);
  TColor32 (TNearestResampler::*FGetSampleInt)(int32_t X, int32_t Y) = nullptr;
  TColor32 GetPixelUnsafe(int32_t X, int32_t Y) { return FBitmap->GetPixel(X, Y); }
  TColor32 GetPixelSafe(int32_t X, int32_t Y) { return FBitmap->GetPixelS(X, Y); }
  TColor32 GetPixelWrap(int32_t X, int32_t Y) { return FBitmap->GetPixelW(X, Y); }
};

class TLinearResampler : public TPublishedResampler {
 public:
  TLinearResampler();
  explicit TLinearResampler(TCustomBitmap32* ABitmap);
  ~TLinearResampler() override;
  float GetWidth() override { return 1; }
  TColor32 GetSampleFixed(TFixed X, TFixed Y) override;
  TColor32 GetSampleFloat(float X, float Y) override;
  // Beyond the 32-bit range the same bilinear reads on 64-bit positions.
  TColor32 GetSampleFixed64(int64_t X, int64_t Y) override;
  void PrepareSampling() override;
  void Resample(TCustomBitmap32* Dst, const TRect& DstRect, const TRect& DstClip, TCustomBitmap32* Src,
                const TRect& SrcRect, TDrawMode CombineOp, const TPixelCombineEvent& CombineCallBack) override;
  TLinearKernel* LinearKernel() const { return FLinearKernel; }

 protected:
  TLinearKernel* FLinearKernel;

 private:
  template <class TPos>
  TColor32 TransparentEdgeRead(TPos X, TPos Y);
  TColor32 GetPixelTransparentEdge(TFixed X, TFixed Y);
  TColor32 GetPixelUnsafe(TFixed X, TFixed Y) { return FBitmap->GetPixelX(X, Y); }
  TColor32 GetPixelSafe(TFixed X, TFixed Y) { return FBitmap->GetPixelXS(X, Y); }
  TColor32 GetPixelWrap(TFixed X, TFixed Y) { return FBitmap->GetPixelXW(X, Y); }
  TColor32 (TLinearResampler::*FGetSampleFixed)(TFixed X, TFixed Y) = nullptr;
};

class TDraftResampler : public TLinearResampler {
 public:
  using TLinearResampler::TLinearResampler;
  void Resample(TCustomBitmap32* Dst, const TRect& DstRect, const TRect& DstClip, TCustomBitmap32* Src,
                const TRect& SrcRect, TDrawMode CombineOp, const TPixelCombineEvent& CombineCallBack) override;
};

class TKernelResampler : public TPublishedResampler {
 public:
  TKernelResampler();
  explicit TKernelResampler(TCustomBitmap32* ABitmap);
  ~TKernelResampler() override;

  float GetWidth() override { return FKernel->GetWidth(); }
  TColor32 GetSampleFloat(float X, float Y) override;
  TColor32 GetSampleFixed64(int64_t X, int64_t Y) override;
  void PrepareSampling() override;
  void FinalizeSampling() override;
  void Resample(TCustomBitmap32* Dst, const TRect& DstRect, const TRect& DstClip, TCustomBitmap32* Src,
                const TRect& SrcRect, TDrawMode CombineOp, const TPixelCombineEvent& CombineCallBack) override;
  void GetPublishedProperties(TPublishedProperties& List) override;

  TCustomKernel* Kernel() const { return FKernel; }
  // Nil and the current kernel are ignored; otherwise the resampler owns Value.
  void SetKernel(TCustomKernel* Value);
  std::string KernelClassName() const { return FKernel->ClassName(); }
  // An empty, current or unknown name changes nothing.
  void SetKernelClassName(const std::string& Value);
  TKernelMode KernelMode() const { return FKernelMode; }
  void SetKernelMode(TKernelMode Value);
  int32_t TableSize() const { return FTableSize; }
  // Values below 2 become 2.
  void SetTableSize(int32_t Value);
  // The weight table of the table modes, present only while sampling.
  TIntegerMap* WeightTable() const { return FWeightTable.get(); }
  // The 2A + 1 weights (summing to 256) of a window -A..A whose centre pixel lies F
  // (0 <= F < 1) to the right of the sample position, per kernel mode; the table modes
  // use the table of the current sampling.
  void ComputeWeights(float F, int32_t* W, int32_t A);

 private:
  void InitKernel();
  TColor32 SampleAt(double X, double Y);
  TCustomKernel* FKernel = nullptr;
  TKernelMode FKernelMode = kmDynamic;
  std::unique_ptr<TIntegerMap> FWeightTable;
  int32_t FTableSize = 32;
  TColor32 FOuterColor = 0;
  bool FPrepared = false;
};

// ---------------------------------------------------------------------------------------
// Chained samplers.

class TNestedSampler : public TCustomSampler, public IWideSampler {
 public:
  TNestedSampler() = default;
  explicit TNestedSampler(TCustomSampler* ASampler) { SetSampler(ASampler); }
  TCustomSampler* Sampler() const { return FSampler; }
  void SetSampler(TCustomSampler* Value) { FSampler = Value; }

  // Forwarded to the nested sampler; without one they raise "Nested sampler is nil".
  void PrepareSampling() override;
  void FinalizeSampling() override;
  bool HasBounds() override;
  TFloatRect GetSampleBounds() override;
  TColor32 GetSampleInt(int32_t X, int32_t Y) override;
  TColor32 GetSampleFixed(TFixed X, TFixed Y) override;
  TColor32 GetSampleFloat(float X, float Y) override;
  TColor32 GetSampleFixed64(int64_t X, int64_t Y) override;

 protected:
  TCustomSampler* Nested();
  TCustomSampler* FSampler = nullptr;
};

// Samples the nested sampler at the reverse-transformed position, keeping pixel centres at
// half-integer positions.
//
// Positions are 16.16 fixed point while the picture and the area it is drawn to lie within
// the 32-bit range (32,000 pixels); a larger one (a panorama) is sampled through the
// double-precision reverse mapping and 64-bit positions over its whole extent, so that one
// picture never mixes the two roundings.
class TTransformer : public TNestedSampler {
 public:
  TTransformer(TCustomSampler* ASampler, TTransformation* ATransformation);
  TTransformation* Transformation() const { return FTransformation; }
  void SetTransformation(TTransformation* Value) { FTransformation = Value; }

  void PrepareSampling() override;
  bool HasBounds() override;
  TFloatRect GetSampleBounds() override;
  TColor32 GetSampleInt(int32_t X, int32_t Y) override;
  TColor32 GetSampleFixed(TFixed X, TFixed Y) override;
  TColor32 GetSampleFloat(float X, float Y) override;
  TColor32 GetSampleFixed64(int64_t X, int64_t Y) override;

 private:
  // The sample at destination position (X, Y) plus 0x7FFF, both 16.16 in 64 bits.
  TColor32 SampleAtFixed(int64_t X, int64_t Y);
  TColor32 SampleWide(int64_t X, int64_t Y);
  TTransformation* FTransformation = nullptr;
  // Set by PrepareSampling: the affine transformation whose fixed inverse is used inline,
  // and whether every sample takes the wide path.
  T3x3Transformation* FAffine = nullptr;
  bool FWide = false;
};

// ---------------------------------------------------------------------------------------
// Block and stretch transfer.

// Copies (dmOpaque) or composites a rectangle without scaling; the source's top-left lands
// on (DstX, DstY); nothing outside DstClip and the bitmaps is read or written.
void TransferBlock(TCustomBitmap32* Dst, int32_t DstX, int32_t DstY, TRect DstClip, TCustomBitmap32* Src,
                   TRect SrcRect, TDrawMode CombineOp, const TPixelCombineEvent& CombineCallBack = {});
// Maps SrcRect onto DstRect through Resampler (same sizes never resample).
void TransferStretched(TCustomBitmap32* Dst, TRect DstRect, TRect DstClip, TCustomBitmap32* Src, TRect SrcRect,
                       TCustomResampler* Resampler, TDrawMode CombineOp,
                       const TPixelCombineEvent& CombineCallBack = {});

// The stretches the resamplers run; DstClip is already clipped to Dst and DstRect.
void StretchNearestNeighbour(TCustomBitmap32* Dst, TRect DstRect, TRect DstClip, TCustomBitmap32* Src, TRect SrcRect,
                             TDrawMode CombineOp, const TPixelCombineEvent& CombineCallBack);
void StretchBilinear(TCustomBitmap32* Dst, TRect DstRect, TRect DstClip, TCustomBitmap32* Src, TRect SrcRect,
                     TDrawMode CombineOp, const TPixelCombineEvent& CombineCallBack);
void StretchDraft(TCustomBitmap32* Dst, TRect DstRect, TRect DstClip, TCustomBitmap32* Src, TRect SrcRect,
                  TDrawMode CombineOp, const TPixelCombineEvent& CombineCallBack);
void ResampleWithKernel(TCustomBitmap32* Dst, TRect DstRect, TRect DstClip, TCustomBitmap32* Src, TRect SrcRect,
                        TCustomKernel* Kernel, TDrawMode CombineOp, const TPixelCombineEvent& CombineCallBack);

// Copies Count pixels of each of Rows rows; the pitches are in bytes.
void CopyPixelRowsAligned(const TColor32* Src, TColor32* Dst, int32_t Count, int32_t DstPitch, int32_t SrcPitch,
                          int32_t Rows);

// The bound operations of "Raster32_Resamplers bindings".
// Each channel averaged over W x H pixels (Pitch bytes between rows): (sum * k) shr 24 with
// k = 16777216 div (W * H); blocks above 16777216 pixels, where k would be 0, give the
// truncated mean.
using TAverageBlockProc = TColor32 (*)(int32_t W, int32_t H, const TColor32* Src, int32_t Pitch);
// The 2 x 2 mix of C11, C11[1] (upper row) and C21, C21[1]: WX weighs the left column and
// WY the upper row (0..256), without rounding bias.
using TInterpolateBilinearProc = TColor32 (*)(int32_t WX, int32_t WY, const TColor32* C11, const TColor32* C21);
extern TAverageBlockProc AverageBlock;
extern TInterpolateBilinearProc InterpolateBilinear;
namespace ResamplersFID {
inline constexpr uint32_t AverageBlock = 0;
inline constexpr uint32_t InterpolateBilinear = 1;
}  // namespace ResamplersFID
TFunctionRegistry& ResamplersRegistry();

