// Local-statistics filters of 24-bit pictures: the sliding-histogram median (noise removal,
// sharpening, edge extraction) and the Wallis local contrast filter on HSL lightness.
#pragma once

#include <cstdint>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/util/IEProgress.h"

enum TIEMedFilType : uint8_t { mfMedianFilter, mfSharpen, mfEdgeExtract };

// The whole ie24RGB Bitmap; false, unchanged, for another format or a window of fewer than
// two pixels or with a negative side.
bool MedianFilterBitmap(TIEBitmap* Bitmap, int32_t WindowX, int32_t WindowY, int32_t Brightness, int32_t Contrast,
                        int32_t Multiplier, int32_t Threshold, TIEMedFilType MedianOp, TObject* Sender,
                        const TIEProgressEvent& OnProgress);
// The whole ie24RGB Bitmap; pixels whose window does not fit the padded picture keep their
// source colour (white with Thresholding). False, unchanged, for another format.
bool WallisFilterBitmap(TIEBitmap* Bitmap, int32_t WinWidth, int32_t WinHeight, int32_t Mean, int32_t StDev,
                        int32_t InGain, int32_t Edge, int32_t Limit, bool Thresholding, TObject* Sender,
                        const TIEProgressEvent& OnProgress);
