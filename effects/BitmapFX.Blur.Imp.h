// Blur ("Weichzeichnen"): softens the picture by an amount relative to its shorter side.
// The preview scales the picture down and up again with the Mitchell kernel; the final
// quality runs a separable weighted blur (rows, then columns) on the thread pool.
#pragma once

#include <atomic>
#include <vector>

#include "effects/BitmapFX.Imp.h"
#include "raster/MultiThreadImp.h"

struct IFXBlurProperty : virtual IInterface {
  PWK_INTERFACE(IInterface, "{9E31C14E-0994-4C61-92F3-2D13E90E520A}");
  virtual float GetFactor() = 0;
  virtual void SetFactor(float Value) = 0;
};

struct IFXBlur : virtual IBitmapFX {
  PWK_INTERFACE(IBitmapFX, "{88325357-FFB9-482B-BDA3-055CD11BC6E4}");
};

// Stream form after the base: a version-0 sub-chunk with Factor (Single). Data whose
// property header is older than version 2 stored ten times the factor.
class TFXBlurProperty : public TBitmapFXProperty, public IFXBlurProperty {
 public:
  PWK_CLASS_GUID(TFXBlurProperty, "{1B6F0C52-3E7A-4C1B-9F4D-2A8E5C7B9D0A}");
  PWK_PROPERTY_CLASS(TFXBlurProperty)
  PWK_QUERY_INTERFACES(TBitmapFXProperty, IFXBlurProperty)
  using TBitmapFXProperty::LoadFromStream;
  using TBitmapFXProperty::SaveToStream;

  int32_t PropertyVersion() override { return 2; }
  bool LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  bool SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override;
  IPtr<IGUIDList> GetPropertySheets() override;

  float GetFactor() override { return FFactor; }
  void SetFactor(float Value) override { FFactor = Value; }

 private:
  float FFactor = 0.1f;
};

// Kernels from this length on have only zero weights (the centre weight 8192 / (HalfSize + 1)
// truncates to 0).
inline constexpr int64_t BlurZeroKernelSize = 16385;

// The separable blur of one bitmap in place: the row pass, then the column pass, each
// sharing its lines out through the atomic LineIndex. Each output channel is the weighted
// sum of Size neighbours (the ends repeated) divided by 8192, rounded half to even. Long
// kernels, whose truncated weights take few values, are summed as a few running box sums,
// which give the same integers in time independent of the kernel length.
class TMultiThreadedBlur : public TCustomMultiThread {
 public:
  TMultiThreadedBlur() = default;

  void InitThread(TWorkThread* Thread) override;
  void ExecThread(TWorkThread* Thread) override;
  void ExitThread(TWorkThread* /*Thread*/) override {}
  void RunSimple() override {}

  // Weights from Size (and HalfSize := Size div 2). Size must be odd, 3 .. BlurZeroKernelSize - 1.
  void CalcWeights();
  void BlurHorizontal(TColor32* Buffer);
  void BlurVertical(TColor32* Buffer);
  void BlurLine(int32_t Line, TColor32* Buffer);
  void BlurColumn(int32_t Column, TColor32* Buffer);
  // The integer form: per channel the weighted sum divided by 8192 with truncation.
  TColor32 Combine(const TColor32* Pixels, const uint32_t* AWeights) const;

  // Sets Size, runs both passes (one thread with ForceSingleThread). The column pass claims
  // columns sixteen at a time.
  void Execute(const IPtr<IBitmap32>& ABitmap, int32_t ASize, bool ForceSingleThread = false);

  int32_t Width = 0, Height = 0;
  std::vector<uint32_t> Weights;
  int32_t Size = 3;
  int32_t HalfSize = 1;
  IPtr<IBitmap32> Bitmap;
  std::atomic<int32_t> LineIndex{-1};
  bool CalcHorizontal = true;

 private:
  struct TRun {
    int32_t Start, Length;
    uint32_t Weight;
  };
  // Filters the N pixels at Buffer[HalfSize ..] (already padded by HalfSize on both sides)
  // into Out, each with stride Step.
  void FilterBuffer(TColor32* Buffer, int32_t N, TColor32* Out, int64_t Step);
  std::vector<TRun> FRuns;
  bool FUseRuns = false;
};

class TFXBlur : public TBitmapFX, public virtual IFXBlur {
 public:
  PWK_BITMAPFX_CLASS(TFXBlur, TFXBlurProperty, "{2C48D8D6-C81B-4E4D-A796-3E75E7DD4565}")
  PWK_QUERY_INTERFACES(TBitmapFX, IFXBlur)
  using TBitmapFX::ApplyEffect;

  std::string GetText() override;
  // A Factor of NaN or infinity, or one whose kernel length has no Integer, raises
  // EBitmapFXError.
  void ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix, const IPtr<IVFSFileEnvironment>& Environment,
                   const IPtr<IInterface>& Owner) override;
};

// The kernel length of a factor on a W x H picture (odd, at least 3).
int32_t BlurKernelSize(float Factor, int32_t W, int32_t H);
// The preview path: scaled down by 1 - Factor (limited to 0.1 .. 0.9) and up again.
void BlurPreview(const IPtr<IBitmap32>& Bitmap, float Factor);
