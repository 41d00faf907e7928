// The integer Gaussian blur (16-bit fixed-point weights, at most 201 taps) of 8-bit gray
// and 24-bit pictures, and the drop and inner shadows made by blurring an alpha channel.
#pragma once

#include <cstdint>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/util/IEProgress.h"

struct GaussianKernel {
  uint8_t HalfWidth = 1;  // 1..100
  double Samples[201];    // offsets -100..+100
  int32_t Weights[201];   // fixed point, summing to about 65536
  int32_t W(int32_t k) const { return Weights[k + 100]; }
};

// Radius must be a positive number (callers check); samples exp(-(i/Radius)^2 / 2).
void BuildGaussianKernel(GaussianKernel& Kernel, double Radius);
// One run of Count pixels from Src into Dst (distinct buffers), its ends repeated.
void GaussBlurRow24(const GaussianKernel& Kernel, const uint8_t* Src, uint8_t* Dst, int32_t Count);
void GaussBlurRow8(const GaussianKernel& Kernel, const uint8_t* Src, uint8_t* Dst, int32_t Count);
// Rows, then columns, of an ie8g or ie24RGB bitmap; anything else, or a radius that is not
// a positive number, leaves it unchanged.
void GaussianBlurBitmap(TIEBitmap* Bitmap, TObject* Sender, const TIEProgressEvent& OnProgress, double Radius);
// The inclusive rectangle of an ie8g bitmap, blurred as a picture of its own.
void BlurGray8Rect(TIEBitmap* Bitmap, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, double Radius);

// The border a shadow needs: max(2 max(|OffsetX|, |OffsetY|) + Trunc(5 Radius), 1), at most
// IEShadowMarginLimit (a radius that is no number counts as 0).
constexpr int32_t IEShadowMarginLimit = 1 << 16;
int32_t ShadowMargin(int32_t OffsetX, int32_t OffsetY, double Radius);

// A shadow can be made with these: the radius is a finite number and the border the
// offsets and the radius need stays below IEShadowMarginLimit.
bool ShadowArgumentsUsable(int32_t OffsetX, int32_t OffsetY, double Radius);

// Shadow colours are packed red << 16 | green << 8 | blue. Intensity is clamped to 0..100.
// An empty bitmap or arguments that are not usable (above) change nothing: false.
bool ApplySoftShadow(TIEBitmap* Bitmap, int32_t OffsetX, int32_t OffsetY, TObject* Sender,
                     const TIEProgressEvent& OnProgress, uint32_t ShadowColor, bool AdaptSize, int32_t Intensity,
                     double Radius);
bool ApplyInnerShadow(TIEBitmap* Bitmap, int32_t OffsetX, int32_t OffsetY, TObject* Sender,
                      const TIEProgressEvent& OnProgress, uint32_t ShadowColor, double Radius);
// A shadow behind the object in the inclusive rectangle X1..X2, Y1..Y2; answers the margin
// used (0, with nothing changed, for a radius that is no finite number).
int32_t AddSoftShadowRect(TIEBitmap* Bitmap, int32_t OffsetX, int32_t OffsetY, double Radius, int32_t Intensity,
                          uint32_t ShadowColor, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);
