// The linear filters of the processing component: the general convolution and the 3 x 3
// filters with their presets.
#include <algorithm>
#include <cmath>

#include "imaging/core/imagingproc.h"
#include "imaging/core/proc/IEConvolve.h"
#include "imaging/core/proc/IEGaussian.h"
#include "imaging/core/proc/IELocalFilters.h"
#include "imaging/core/proc/IEMotionBlur.h"
#include "imaging/core/util/IEUtils.h"

// Runs the image filters and noise, mostly through one bracket: BeginImageProcessing takes the
// accepted pixel formats and a caption and hands back a working bitmap, a mask and a rectangle, a
// kernel or loop changes that bitmap, and EndImageProcessing and then DoFinishWork close the run.
// When BeginImageProcessing returns false, the method leaves without the closing calls. Argument
// checks stand ahead of the bracket, so a refused call opens nothing. The two shadows go another
// way: they prepare fIEBitmap, save undo if AutoUndo is set, draw into it directly and call
// Update.
void TImagingProc::Convolve(const std::vector<double>& Kernel, int32_t KernelWidth, int32_t KernelHeight,
                            double Factor) {
  // An even, empty or short kernel has no centre or lacks coefficients, and a factor that
  // is no number scales nothing: the image stays as it is.
  if (KernelWidth <= 0 || KernelHeight <= 0 || KernelWidth % 2 == 0 || KernelHeight % 2 == 0 ||
      int64_t(Kernel.size()) < int64_t(KernelWidth) * KernelHeight || !std::isfinite(Factor))
    return Refuse();
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2, "Convolve", bmp, mask)) return;
  // A zero factor skips the convolution, but the run that was opened is still closed below.
  if (Factor != 0)
    ConvolveIEBitmap(bmp, Kernel.data(), int64_t(Kernel.size()), KernelWidth, KernelHeight, Factor, x1, y1, x2, y2,
                     this, OnProgress);
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

void TImagingProc::ApplyFilter(const TGraphFilter& Filter) {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2, "ApplyFilter", bmp, mask)) return;
  // Progress is counted in rows, with the lower edge cut to the bitmap: y1 = 10 and y2 = 500 on a
  // height of 200 give 190 steps.
  const TIEKernelProgress progress(this, OnProgress, std::min(y2, bmp->Height()) - y1);
  ApplyFilter3x3(bmp, Filter, x1, y1, x2, y2, &progress);
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

// False means the index names no preset, and the image is untouched. True says only that a preset
// was found: ApplyFilter returns nothing, so a run that could not begin also ends in true.
bool TImagingProc::ApplyFilterPreset(int32_t Index) {
  TGraphFilter f;
  if (!GetPresetFilter(Index, f)) return false;
  ApplyFilter(f);
  return true;
}

// ---- Gaussian blur and shadows -----------------------------------------------------------------

void TImagingProc::Blur(double radius) {
  // A radius that is no number or below zero names no blur: refused, nothing recorded.
  // (An infinite radius is the widest blur the kernel makes: every tap weighs the same.)
  if (!(radius >= 0)) return Refuse();
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie8g) | IEPF(ie24RGB), x1, y1, x2, y2, Caption("Blur %.2f", radius), bmp, mask))
    return;
  GaussianBlurBitmap(bmp, this, OnProgress, radius);
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

namespace {

// Packs red into bits 16 to 23, green into 8 to 15 and blue into the lowest byte, the form in
// which both shadows pass their colour: 255, 128, 0 becomes 0xFF8000.
uint32_t PackedColor(TColor Color) {
  const TRGB c = ColorToTRGB(Color);
  return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
}

}  // namespace

void TImagingProc::AddSoftShadow(double radius, int32_t OffSetX, int32_t OffSetY, bool AdaptSize, TColor ShadowColor,
                                 int32_t Intensity) {
  // A radius that is no number or below zero, or offsets whose border passes the limit,
  // name no shadow: refused before anything is recorded.
  if (radius < 0 || !ShadowArgumentsUsable(OffSetX, OffSetY, radius)) return Refuse();
  if (!PrepareBitmap(0)) return;
  if (AutoUndo) SaveUndoCaptioned("AddSoftShadow", ieuImage);
  // A failed shadow calls Refuse but does not return, so Update and DoFinishWork run either way.
  if (!ApplySoftShadow(fIEBitmap, OffSetX, OffSetY, this, OnProgress, PackedColor(ShadowColor), AdaptSize, Intensity,
                       radius))
    Refuse();
  Update();
  DoFinishWork();
}

// Takes the same steps in the same order as AddSoftShadow, but has no size option and no intensity
// to pass on.
void TImagingProc::AddInnerShadow(double radius, int32_t OffSetX, int32_t OffSetY, TColor ShadowColor) {
  if (radius < 0 || !ShadowArgumentsUsable(OffSetX, OffSetY, radius)) return Refuse();
  if (!PrepareBitmap(0)) return;
  if (AutoUndo) SaveUndoCaptioned("AddInnerShadow", ieuImage);
  if (!ApplyInnerShadow(fIEBitmap, OffSetX, OffSetY, this, OnProgress, PackedColor(ShadowColor), radius)) Refuse();
  Update();
  DoFinishWork();
}

// ---- median and Wallis -------------------------------------------------------------------------

void TImagingProc::MedianFilter(int32_t WindowX, int32_t WindowY, int32_t Brightness, int32_t Contrast,
                                int32_t Multiplier, int32_t Threshold, TIEMedFilType MedianOp) {
  // A 1 x 1 window holds just the pixel itself, so at least two cells are required; 1 x 2 passes.
  // The product is taken in 64 bits because 65536 x 65536 would overflow 32.
  if (WindowX <= 0 || WindowY <= 0 || int64_t(WindowX) * WindowY < 2) return Refuse();
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2, "MedianFilter", bmp, mask)) return;
  MedianFilterBitmap(bmp, WindowX, WindowY, Brightness, Contrast, Multiplier, Threshold, MedianOp, this, OnProgress);
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

void TImagingProc::WallisFilter(int32_t WinWidth, int32_t WinHeight, int32_t Mean, int32_t StDev, int32_t InGain,
                                int32_t Edge, int32_t Limit, bool Thresholding) {
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie24RGB), x1, y1, x2, y2, "WallisFilter", bmp, mask)) return;
  WallisFilterBitmap(bmp, WinWidth, WinHeight, Mean, StDev, InGain, Edge, Limit, Thresholding, this, OnProgress);
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

// ---- directional blur ----------------------------------------------------------------------------

void TImagingProc::MotionBlur(double angle, int32_t radius, int32_t sigma) {
  if (!std::isfinite(angle)) return Refuse();
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie8g) | IEPF(ie24RGB), x1, y1, x2, y2,
                            Caption("MotionBlur %.2f, %d, %d", angle, radius, sigma), bmp, mask))
    return;
  // No return after Refuse here: the run is already open, and EndImageProcessing must still
  // receive the bitmap and mask.
  if (!MotionBlurBitmap(bmp, radius, sigma, this, OnProgress, angle)) Refuse();
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}

// ---- noise -------------------------------------------------------------------------------------

void TImagingProc::Random(double mean, double stdDev) {
  // Zero and negative deviations pass: zero gives the mean everywhere, and a negative one merely
  // mirrors the spread around it.
  if (!std::isfinite(mean) || !std::isfinite(stdDev)) return Refuse();
  int32_t x1, y1, x2, y2;
  TIEBitmap* bmp;
  TIEMask* mask;
  if (!BeginImageProcessing(IEPF(ie1g) | IEPF(ie8g) | IEPF(ie24RGB), x1, y1, x2, y2,
                            Caption("Random %.2f, %.2f", mean, stdDev), bmp, mask))
    return;
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  // The polar method: a point of the unit disc gives one normal value.
  auto gauss = [&] {
    double u, v, s;
    // Points on or outside the unit circle and the centre itself are drawn again, since the
    // logarithm and root below need 0 < s < 1. With u = v = 0.5, s is 0.5, the root about 1.665
    // and the normal value about 0.833; mean 0.5 and deviation 0.1 turn that into 0.583.
    do {
      u = 2 * uniform(fRandom) - 1;
      v = 2 * uniform(fRandom) - 1;
      s = u * u + v * v;
    } while (s >= 1 || s == 0);
    return u * std::sqrt(-2 * std::log(s) / s) * stdDev + mean;
  };
  // Maps 0..1 to 0..255 and clamps before the cast, because converting an out-of-range double to
  // uint8_t is undefined. The negated test also sends a value that is no number to 0.
  auto level = [](double g) -> uint8_t {
    const double v = g * 255;
    if (!(v > 0)) return 0;
    return v >= 255 ? 255 : uint8_t(IERound(v));
  };
  // The loops write straight into the rows, so the rectangle is first cut to the bitmap; if
  // nothing remains, they do not run.
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, bmp->Width());
  y2 = std::min(y2, bmp->Height());
  const TIEPixelFormat pf = bmp->PixelFormat();
  for (int32_t y = y1; y < y2; ++y) {
    uint8_t* row = bmp->ScanLine(y);
    for (int32_t x = x1; x < x2; ++x) {
      // One bit per pixel, leftmost in the highest bit: x = 10 is mask 0x20 in byte 1. Only that
      // bit changes, so neighbours outside the rectangle keep their values.
      if (pf == ie1g) {
        if (gauss() > 0.5) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
        else row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
      } else if (pf == ie8g) {
        row[x] = level(gauss());
      } else {
        // Each channel gets its own draw, so the noise is coloured rather than grey. As in the
        // other formats, the old pixel is replaced, not added to.
        TRGB& c = reinterpret_cast<TRGB*>(row)[x];
        c.r = level(gauss());
        c.g = level(gauss());
        c.b = level(gauss());
      }
    }
  }
  EndImageProcessing(bmp, mask);
  DoFinishWork();
}
