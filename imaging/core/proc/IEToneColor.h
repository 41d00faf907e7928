// The workers behind the tone and colour operations of the processing component: magic-wand
// region growing, channel gains and the black-body table, the 8-bit HSV model and its
// histogram equalisation, the saturation pass, the automatic enhancements (colour
// equalisation with its tone-mapping transfer, local tone mapping and multi-scale Retinex)
// and the two recursive Gaussian filters they run on. They work on whole bitmaps, allocate
// only what they return or need for one call, and never fail loudly: input they cannot use
// leaves the bitmap as it was.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/core/IEBaseTypes.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/mask/IEMask.h"
#include "imaging/core/util/IEProgress.h"

// ---- magic wand

// Pixels connected to (X, Y) whose three channels each differ from the seed's by at most
// Tolerance get Intensity in Mask (with MaxFilter their 3 x 3 neighbourhood does). Nothing
// for a seed outside the bitmap.
void MagicWandToMask(TIEBitmap* Bitmap, int32_t X, int32_t Y, int32_t Intensity, TIEMask* Mask, int32_t Tolerance,
                     bool MaxFilter);
// The outline of the same region as a closed polygon of pixel corners, clockwise from the
// top-left. Empty (Count 0) for a seed outside the bitmap, and when the tracing grid (four
// cells per pixel side) would exceed the per-image limit.
std::vector<TIEPoint> MagicWandOutline(TIEBitmap* Bitmap, int32_t X, int32_t Y, int32_t& Count, int32_t Tolerance,
                                       bool MaxFilter);
// Every pixel similar to the seed, connected or not, gets Intensity. Nothing for a seed
// outside the bitmap.
void SelectSimilarColors(TIEBitmap* Bitmap, int32_t X, int32_t Y, int32_t Intensity, TIEMask* Mask,
                         int32_t Tolerance);

// ---- channel gains

// Gains in the order blue, green, red; each channel through ClampByte(Trunc(i * gain)).
void ApplyChannelGains(TIEBitmap* Bitmap, const double Gains[3], TObject* Sender, const TIEProgressEvent& OnProgress);
// Per channel (blue, green, red) minimum and maximum of an ie24RGB or ie48RGB bitmap; other
// formats leave the start values 65535 and 0.
void ChannelMinMax(TIEBitmap* Bitmap, int32_t Min[3], int32_t Max[3]);
// The gray-world gains: the largest mean of non-zero values over each channel's own mean. A
// channel without any non-zero value keeps gain 1.
void GrayWorldGains(TIEBitmap* Bitmap, double Gains[3]);
// The black-body colour (R, G, B) of row i: 1000 + 100 i kelvin, i = 0..390.
inline constexpr int32_t IEBlackBodyRows = 391;
extern const uint8_t IEBlackBodyTable[IEBlackBodyRows][3];

// ---- 8-bit HSV

void MinMax3(uint8_t R, uint8_t G, uint8_t B, int32_t& Max, int32_t& Min);
// H 0..359, S and V 0..255.
void RGBToHSV255(uint8_t R, uint8_t G, uint8_t B, int32_t& V, int32_t& S, int32_t& H);
void HSV255ToRGB(int32_t H, int32_t S, int32_t V, uint8_t& B, uint8_t& G, uint8_t& R);
// The map of a 256-bin histogram equalised with exponent X (weights Power(count, X)); the
// identity when the weights have no finite positive sum.
void EqualiseHistogramMap(const uint32_t Hist[256], double X, uint8_t Map[256]);

// ---- saturation

struct TIEProgressRec {
  TIEProgressEvent OnProgress;
  TObject* Sender = nullptr;
  double Base = 0;
  double Scale = 1;
};
// Percent 100 keeps the colours, 0 makes them gray (an ie24RGB bitmap).
void SaturationBitmap(TIEBitmap* Bitmap, int32_t Percent, const TIEProgressRec& Progress);

// ---- automatic enhancements (ie24RGB bitmaps)

// False (nothing changed) for SubsampledSize <= 0.
bool AutoEnhanceACE(TIEBitmap* Bitmap, int32_t SubsampledSize, int32_t Slope, TObject* Sender,
                    const TIEProgressEvent& OnProgress, int32_t Neighbour, int32_t Cut);
void TransferToneMapping(TIEBitmap* SmallSource, TIEBitmap* SmallResult, TIEBitmap* Target, double ProgressScale,
                         double ProgressBase, TObject* Sender, const TIEProgressEvent& OnProgress, int32_t Neighbour);
// False (nothing changed) for a Gamma that is not a positive finite number.
bool AutoEnhanceLocalTone(TIEBitmap* Bitmap, int32_t Saturation, TObject* Sender, const TIEProgressEvent& OnProgress,
                          double Gamma);
// False (nothing changed) when the scales are not defined: ScaleCount < 1, a ScaleCurve
// other than 0..2 or ScaleHigh <= 2 with more than two scales, a Variance that is not finite.
bool MultiScaleRetinex(TIEBitmap* Bitmap, int32_t ScaleCount, int32_t ScaleCurve, TObject* Sender,
                       const TIEProgressEvent& OnProgress, bool Luminance, int32_t ScaleHigh, double Variance);
// The sigmas MultiScaleRetinex uses; empty when it refuses them.
std::vector<float> RetinexScales(int32_t ScaleCount, int32_t ScaleCurve, int32_t ScaleHigh);

// ---- recursive Gaussian filters (float planes, Width x Height, row-major)

// Third-order filter with the Triggs-Sdika start of the backward pass; Offset is added to
// every output value. Src and Dst may be the same plane.
struct TRecursiveGauss3 {
  double a1 = 0, a2 = 0, a3 = 0, Alpha = 1;
  double M[3][3] = {};
  explicit TRecursiveGauss3(double Sigma);
};
void RecursiveGaussBlur(const float* Src, float* Dst, int32_t Width, int32_t Height, const TRecursiveGauss3& G,
                        float Offset);

// The mirrored-extension filter of the Retinex.
struct TRetinexCoefs {
  float b1 = 0, b2 = 0, b3 = 0;
};
void RetinexCoefficients(double Sigma, TRetinexCoefs& Coefs, float& B);
void RecursiveGaussian2D(const float* Src, float* Dst, int32_t Width, const TRetinexCoefs& Coefs, float B,
                         int32_t Height);
// Ln(x), or Ln of the smallest positive double for x <= 0.
double LogPositive(double X);
void PlaneMeanStdDev(const float* Plane, int64_t Count, double& Mean, double& StdDev);
