// The colour-reduction operations of the processing component: N colours, a palette, the
// black-and-white conversions (ordered, threshold, error diffusion, local threshold) and
// back from 1 bit to 24.
#include <algorithm>
#include <memory>

#include "imaging/core/imagingproc.h"
#include "imaging/core/proc/IEColorReduce.h"

namespace {

// The largest number of colours a reduction makes.
constexpr int32_t MaxReduceColors = 1024;

}  // namespace

void TImagingProc::ConvertTo(int32_t NumColors, TIEDitherMethod DitherMethod) {
  if (!PrepareBitmap(IEPF(ie24RGB))) return;
  if (AutoUndo) SaveUndoCaptioned(Caption("ConvertTo %d", NumColors), ieuImage);
  const TIEKernelProgress progress(this, OnProgress, fIEBitmap->Height());
  if (NumColors < 3) {
    if (DitherMethod == ieOrdered) DitherTo1BitOrdered(fIEBitmap, &progress);
    else ThresholdIEBitmapTo1Bit(fIEBitmap, IEThresholdAverage, &progress);
  } else if (NumColors <= MaxReduceColors) {
    if (DitherMethod == ieDithering && NumColors <= 256) {
      TIEBitmap paletted;
      if (DitherToPaletteFS(fIEBitmap, &paletted, NumColors)) {
        // Platform storage has no paletted form: it takes the colours back as 24 bits.
        if (fIEBitmap->Location() == ieTBitmap) paletted.SetPixelFormat(ie24RGB);
        fIEBitmap->Assign(&paletted);
      }
    } else {
      QuantizeIEBitmap(fIEBitmap, NumColors, nullptr, this, OnProgress);
    }
  }
  Update();
  DoFinishWork();
}

void TImagingProc::ConvertToPalette(int32_t NumColors, std::vector<TRGB>& Palette, TIEDitherMethod DitherMethod) {
  if (NumColors == 0 || !PrepareBitmap(IEPF(ie24RGB))) return;
  if (AutoUndo) SaveUndoCaptioned("ConvertToPalette", ieuImage);
  const TIEKernelProgress progress(this, OnProgress, fIEBitmap->Height());
  if (NumColors < 3) {
    if (DitherMethod == ieOrdered) DitherTo1BitOrdered(fIEBitmap, &progress);
    else ThresholdIEBitmapTo1Bit(fIEBitmap, IEThresholdAverage, &progress);
    if (Palette.size() < 2) Palette.resize(2);
    Palette[0] = MakeRGB(0, 0, 0);
    Palette[1] = MakeRGB(255, 255, 255);
  } else if (NumColors <= MaxReduceColors) {
    // The caller's palette grows to the colours asked for; it is never written past.
    if (Palette.size() < size_t(NumColors)) Palette.resize(size_t(NumColors));
    QuantizeIEBitmap(fIEBitmap, NumColors, Palette.data(), this, OnProgress);
  }
  Update();
  DoFinishWork();
}

void TImagingProc::ConvertToBWOrdered() {
  if (!PrepareBitmap(IEPF(ie24RGB))) return;
  if (AutoUndo) SaveUndoCaptioned("ConvertToBWOrdered", ieuImage);
  const TIEKernelProgress progress(this, OnProgress, fIEBitmap->Height());
  DitherTo1BitOrdered(fIEBitmap, &progress);
  Update();
  DoFinishWork();
}

void TImagingProc::ConvertToBWThreshold(int32_t Threshold) {
  if (!PrepareBitmap(IEPF(ie24RGB))) return;
  if (AutoUndo) SaveUndoCaptioned(Caption("ConvertToBWThreshold %d", Threshold), ieuImage);
  const TIEKernelProgress progress(this, OnProgress, fIEBitmap->Height());
  ThresholdIEBitmapTo1Bit(fIEBitmap, Threshold, &progress);
  Update();
  DoFinishWork();
}

void TImagingProc::ConvertTo24Bit() {
  // Only a 1-bit image has something to expand; the frame's conversion is not asked for,
  // as it would make any other image 1-bit first.
  if (!fIEBitmap) return;
  if (fBitmap) fIEBitmap->EncapsulateTBitmap(fBitmap, false);
  if (fIEBitmap->PixelFormat() != ie1g || (fBitmap && fBitmap->BitCount() != 1)) return;
  if (AutoUndo) SaveUndoCaptioned("ConvertTo24Bit", ieuImage);
  TIEBitmap copy;
  copy.Assign(fIEBitmap);
  const TIEKernelProgress progress(this, OnProgress, fIEBitmap->Height());
  Convert1BitIEBitmapTo24(&copy, fIEBitmap, &progress);
  Update();
  DoFinishWork();
}

void TImagingProc::ConvertToBW_FloydSteinberg() {
  if (!PrepareBitmap(IEPF(ie24RGB))) return;
  if (AutoUndo) SaveUndoCaptioned("ConvertToBW_FloydSteinberg", ieuImage);
  FloydSteinbergBitmap(fIEBitmap, this, OnProgress);
  Update();
  DoFinishWork();
}

void TImagingProc::ConvertToBWLocalThreshold(int32_t WinSize, TIEThreshMode Mode, int32_t Offset) {
  if (!PrepareBitmap(IEPF(ie24RGB))) return;
  // A window below 2 pixels holds no pixel: nothing to compare with, nothing changes.
  if (WinSize < 2) return Refuse();
  if (AutoUndo) SaveUndoCaptioned("ConvertToBWLocalThreshold", ieuImage);
  LocalThresholdBitmap(fIEBitmap, fIEBitmap, WinSize, this, OnProgress, Offset, Mode);
  Update();
  DoFinishWork();
}
