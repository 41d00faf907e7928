// The black-and-white kernels of the pixel-format conversion, which the processing
// component calls as well: the image's average colour, a gray threshold (fixed, from the
// average colour or by maximum entropy), ordered dithering, and the expansion of 1-bit
// platform bitmaps to 24 bits.
#pragma once

#include <cstdint>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/util/IEProgress.h"

// Per-row progress of a kernel: after row y the event gets Trunc(Step x (y + 1)), with
// Step = 100 / (height + 0.5).
struct TIEKernelProgress {
  TObject* Sender = nullptr;
  TIEProgressEvent OnProgress;
  double Step = 0;
  TIEKernelProgress() = default;
  TIEKernelProgress(TObject* ASender, const TIEProgressEvent& Event, int32_t Height)
      : Sender(ASender), OnProgress(Event), Step(100.0 / (Height + 0.5)) {}
  void Row(int32_t y) const {
    if (OnProgress) OnProgress(Sender, int32_t(Step * (y + 1)));
  }
};

// Threshold values with a meaning of their own.
constexpr int32_t IEThresholdEntropy = -2;  // maximum entropy of the gray histogram
constexpr int32_t IEThresholdAverage = -1;  // the gray of the average colour

// The average colour of the whole bitmap in any pixel format: each row's channel sums are
// divided by the width, the row averages summed and divided by the height. An empty
// bitmap, or one whose rows cannot be read, gives (128, 128, 128).
void CalcAverageColor(TIEBitmap* Bitmap, int32_t& R, int32_t& G, int32_t& B);

// The threshold that maximises the entropy of the two classes of the gray histogram
// (Hist: 256 counts of Total pixels); IEThresholdEntropy when no split scores above 0.
int32_t MaxEntropyThreshold(const uint32_t* Hist, double Total);

// Fills Dst (ie1g, already of Src's size) from Src in any pixel format: the bit is set
// where the pixel's gray is at least Threshold (or one of the two special values). An
// ie1g source is copied.
void ThresholdTo1Bit(TIEBitmap* Src, TIEBitmap* Dst, int32_t Threshold, const TIEKernelProgress* Progress = nullptr);
// An ie24RGB image becomes ie1g by ThresholdTo1Bit; other formats are left unchanged.
void ThresholdIEBitmapTo1Bit(TIEBitmap* Bitmap, int32_t Threshold, const TIEKernelProgress* Progress = nullptr);
// Fills Dst (ie1g of Src's size) by the 8 x 8 Bayer matrix: a pixel's gray shr 2 (64 when
// all three channels are at least 251) above the matrix entry sets the bit.
void OrderedDitherTo1Bit(TIEBitmap* Src, TIEBitmap* Dst, const TIEKernelProgress* Progress = nullptr);
// An ie24RGB image becomes ie1g by OrderedDitherTo1Bit; other formats are left unchanged.
void DitherTo1BitOrdered(TIEBitmap* Bitmap, const TIEKernelProgress* Progress = nullptr);
// Count pixels of a 1-bit row (most significant bit first) as 24-bit black or white.
void Expand1BitRowTo24(const uint8_t* Src, uint8_t* Dst, int32_t Count);
// Dst becomes a 24-bit copy of the 1-bit platform bitmap Src; false (Dst as it was left
// by a failed allocation) when it cannot be sized.
bool Convert1BitTBitmapTo24(TBitmap* Src, TBitmap* Dst, const TIEKernelProgress* Progress = nullptr);
