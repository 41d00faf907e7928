// Free routines over IBitmap32 shared by the effects, the recipe engine, the preset
// thumbnails and the loaders: 3 x 3 matrices, bounds of transformed rectangles, resizing
// and fitting, canvas expansion, whole-bitmap rotation, soft shadows, master-alpha
// baking, row copies and the tonal and colour operations with their histogram.
//
// Every routine is stateless; new bitmaps come from the interface factory.
#pragma once

#include <cstdint>
#include <functional>

#include "raster/Bitmap32Int.h"

class TBitmap32Imp;

// Matrices: each builder applies its step after everything already in M.
void TranslateMatrix(TFloatMatrix& M, float Dx, float Dy);
void ScaleMatrix(TFloatMatrix& M, float Sx, float Sy);
void SkewMatrix(TFloatMatrix& M, float Fx, float Fy);
// Angle in degrees, about (Cx, Cy).
void RotateMatrix(TFloatMatrix& M, float Cx, float Cy, float Angle);
void GetTransformedFloatBounds(const TFloatRect& Rect, const TFloatMatrix& M, TFloatRect& Bounds);
void TransformedRectBounds(const TFloatRect& Rect, const TFloatMatrix& M, bool RoundEdges, TRect& Bounds);
// The pixels a transformed bitmap covers; corners a hair below a whole number count as
// that number.
void GetTransformedPixelBounds(const TFloatRect& Rect, const TFloatMatrix& M, TRect& Bounds);
inline float FloatRectWidth(const TFloatRect& R) { return R.Right - R.Left; }
inline float FloatRectHeight(const TFloatRect& R) { return R.Bottom - R.Top; }

// Size and placement. Negative sizes count as 0.
void DrawBitmapResized(const IPtr<IBitmap32>& Source, const IPtr<IBitmap32>& Dest, TColor32 FillColor, int32_t Width,
                       int32_t Height, bool KeepAspect, bool Center);
void ResizeBitmap(const IPtr<IBitmap32>& Bitmap, int32_t NewWidth, int32_t NewHeight);
void CreateResizedBitmap(const IPtr<IBitmap32>& Source, int32_t Width, int32_t Height, IPtr<IBitmap32>& Dest);
void CreateFittedBitmap(const IPtr<IBitmap32>& Source, int32_t Width, int32_t Height, TColor32 FillColor,
                        bool KeepAspect, bool Center, IPtr<IBitmap32>& Dest);
void ExpandBitmapCanvas(IPtr<IBitmap32>& Bitmap, int32_t NewWidth, int32_t NewHeight, int32_t OffsetX,
                        int32_t OffsetY, TColor32 FillColor);
// Dest is nil for a nil or empty source.
void RotateBitmap(const IPtr<IBitmap32>& Source, bool FillCanvas, IPtr<IBitmap32>& Dest, float Angle);
TBitmap32Imp* GetBitmap32Object(const IPtr<IBitmap32>& Bitmap);

// Shadows. A Factor that is not positive and finite leaves the bitmap unchanged.
void RenderRescaledShadow(const IPtr<IBitmap32>& Bitmap, uint8_t MasterAlpha, bool MakeSilhouette, double Factor,
                          bool Fast);
void RenderRescaledColorShadow(const IPtr<IBitmap32>& Bitmap, uint8_t MasterAlpha, int32_t DeltaR, double Factor,
                               int32_t DeltaG, int32_t DeltaB, bool Fast);
// Opaque parts black and opaque, transparent parts white with alpha 0. Dst and Src have
// the same size (Dst may be Src); otherwise nothing happens.
void ConvertAlphaToSilhouette(const IPtr<IBitmap32>& Dst, const IPtr<IBitmap32>& Src);
// Dest is Source itself at master alpha 255; otherwise a copy with the master alpha in
// its pixels. Source is left drawing in dmBlend / cmMerge.
void BakeMasterAlpha(const IPtr<IBitmap32>& Source, IPtr<IBitmap32>& Dest);
// Stipple lines stored without blending; the ends are inclusive and may lie off the
// bitmap, and the clipped-off parts still advance the stipple counter so the pattern stays
// where it would be on a larger bitmap.
void DrawHorzStippleLine(int32_t X1, int32_t Y, int32_t X2, const IPtr<IBitmap32>& Bitmap);
void DrawVertStippleLine(int32_t X, int32_t Y1, int32_t Y2, const IPtr<IBitmap32>& Bitmap);
// Turns a bitmap stored with EXIF orientation 2..8 upright, in place; other codes leave it.
// A new bitmap (empty options) loaded from the raw-data resource ResName through the image
// loader with FileExt, drawing in DrawMode; nil when it does not load or is empty.
void LoadBitmap32FromResource(NativeUInt Instance, const std::string& ResName, const std::string& FileExt,
                              TDrawMode DrawMode, IPtr<IBitmap32>& Bitmap);
void ApplyExifOrientation(const IPtr<IBitmap32>& Bitmap, int32_t Orientation);
void ExpandBGR24ToColor32(const uint8_t* Src, TColor32* Dst, int32_t Count);
void CopyPixelRows(const void* Src, void* Dst, int32_t PixelsPerRow, int32_t DstPitch, int32_t SrcPitch,
                   int32_t RowCount);

// ---------------------------------------------------------------------------------------
// Tonal and colour operations.

using TDNHistogramArray = int32_t[256];
enum TDNHistogramChannel : uint8_t { hgcRed, hgcGreen, hgcBlue, hgcValue, hgcIntensity };
using TDNHistogramChannels = uint8_t;  // bit n for element n
inline constexpr TDNHistogramChannels hgcsRGB = 7;
enum TDNHistogramChannelCombineMode : uint8_t { hgccmMin, hgccmMiddle, hgccmMax, hgccmSeparate };

class TDNHistogram {
 public:
  TDNHistogram() { Clear(); }
  void Clear();
  void Increment(uint8_t Index) { ++FFrequency[Index]; }
  TDNHistogramArray& Frequency() { return FFrequency; }
  int64_t Count() const;
  // The lowest level whose running share reaches Percentile / 100; never 255. An empty
  // histogram answers 0.
  uint8_t GetPercentileLevel(double Percentile) const;
  void GetStatistics(int32_t& N, uint8_t& Minimum, uint8_t& Maximum, uint8_t& Mode, uint8_t& Median, double& Mean,
                     double& StandardDeviation, double& Skewness, double& Kurtosis) const;
  // A bar chart of the bins over Dst's clip rectangle (from the origin to its right and
  // bottom edges), in the grey of each level, with red ticks every ten levels, four red
  // grid lines and the largest bin written at the top. Lines leave out their end point,
  // as a canvas pen does. Nothing is drawn while every bin is 0.
  void Draw(TCustomBitmap32* Dst) const;

 private:
  TDNHistogramArray FFrequency;
};

class TBitmapProgress {
 public:
  int32_t MaxProgress = 100;
  int32_t Progress() const { return FProgress; }
  void SetProgress(int32_t Value) {
    FProgress = Value;
    if (OnProgress) OnProgress(this);
  }
  std::function<void(TBitmapProgress* Sender)> OnProgress;

 private:
  int32_t FProgress = 0;
};
TBitmapProgress& GlobalBitmapProgress();

struct TConvolutionKernel {
  int32_t KernelWidth = 1;
  int32_t KernelHeight = 1;
  int32_t Kernel[15][15] = {};  // [column][row]
  TColor32 Scratch[15][15] = {};
};

// The weight 0..255 of a pixel in statistics, by Bitmap's draw mode.
uint8_t GetPixelWeight(TBitmap32Imp* Bitmap, TColor32 Pixel);
// The 256-entry table of a brightness and contrast pair (each -100..100).
void BuildBrightnessContrastTable(int32_t Brightness, int32_t Contrast, uint8_t Table[256]);
// Table of channel values after a gamma (t[i] = (i/255)^Gamma * 255, at most 255).
void BuildGammaTable(double Gamma, float Table[256]);

void ApplyBrightnessContrast(const IPtr<IBitmap32>& Bitmap, int32_t Brightness, int32_t Contrast);
void ApplyGammaCorrection(const IPtr<IBitmap32>& Bitmap, bool Invert, double GammaR, double GammaG, double GammaB);
void ShiftColorChannels(const IPtr<IBitmap32>& Bitmap, int32_t DeltaR, int32_t DeltaG, int32_t DeltaB);
void FindDarkestBrightestColors(const IPtr<IBitmap32>& Bitmap, TColor32& Darkest, TColor32& Brightest);
// Channel 0 red, 1 green, 2 blue; others count nothing.
void BuildChannelHistogram(TDNHistogramChannel Channel, const IPtr<IBitmap32>& Bitmap, TDNHistogram*& Histogram);
bool ApplyHistogramCorrection(const IPtr<IBitmap32>& Source, IPtr<IBitmap32>& Dest, TColor32 BlackPoint,
                              TColor32 WhitePoint, TDNHistogramChannels Channels,
                              TDNHistogramChannelCombineMode CombineMode);
// Kernel sizes outside 1..15 (or even) raise EBitmapException.
void ConvolveBitmap(const IPtr<IBitmap32>& Source, TConvolutionKernel& Kernel, IPtr<IBitmap32>& Dest);
void SharpenBitmap(const IPtr<IBitmap32>& Source, int32_t Amount, IPtr<IBitmap32>& Dest);
// Channels are byte indexes 0..3; larger ones leave the target unchanged.
void ApplyBitmapMask(const IPtr<IBitmap32>& Mask, const IPtr<IBitmap32>& Target, uint32_t Options,
                     uint8_t SrcChannel, uint8_t DstChannel);
