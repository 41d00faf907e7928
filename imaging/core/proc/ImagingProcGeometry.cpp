// The geometric operations of the processing component that keep the pixels on their grid
// or resample them: mirroring, canvas resize and resampling.
#include <memory>

#include "imaging/core/bitmap/IEOrientation.h"
#include "imaging/core/imagingproc.h"
#include "imaging/core/proc/IEResample.h"

void TImagingProc::Flip(TFlipDir Dir) {
  if (!PrepareBitmap(0)) return;
  if (AutoUndo) SaveUndoCaptioned(Caption("Flip %s", Dir == fdHorizontal ? "H" : "V"), ieuImage);
  FlipIEBitmap(fIEBitmap, Dir);
  Update();
  DoFinishWork();
}

void TImagingProc::ImageResize(int32_t NewWidth, int32_t NewHeight, TIEHAlign HorizAlign, TIEVAlign VertAlign,
                               int32_t FillAlpha) {
  if (!PrepareBitmap(0) || NewWidth <= 0 || NewHeight <= 0) return;
  if (NewWidth == fIEBitmap->Width() && NewHeight == fIEBitmap->Height()) return;
  if (AutoUndo) SaveUndoCaptioned(Caption("ImageResize %d, %d", NewWidth, NewHeight), ieuImage);
  const double background = double(GetBackground());
  // A (nearly) empty picture has nothing worth placing: it becomes background first.
  if (fIEBitmap->Width() < 2 && fIEBitmap->Height() < 2) fIEBitmap->Fill(background);
  if (FillAlpha < 255) fIEBitmap->AlphaChannel();
  fIEBitmap->Resize(NewWidth, NewHeight, background, FillAlpha, HorizAlign, VertAlign);
  if (fIEBitmap->Width() != NewWidth || fIEBitmap->Height() != NewHeight) return Refuse();
  Update();
  DoFinishWork();
}

bool TImagingProc::ResampleTo(TIEBitmap* Target, int32_t TargetWidth, int32_t TargetHeight, TResampleFilter FilterType,
                              bool bMaintainAspectRatio) {
  if (!Target || Target == fIEBitmap || !PrepareBitmap(0) || fIEBitmap->Width() <= 0 || fIEBitmap->Height() <= 0)
    return false;
  int32_t w = TargetWidth, h = TargetHeight;
  ComputeResampleSize(w, h, fIEBitmap->Width(), fIEBitmap->Height(), bMaintainAspectRatio);
  // Both sides negative stay as asked: there is no size to make.
  if (w <= 0 || h <= 0 || !Target->Allocate(w, h, fIEBitmap->PixelFormat())) return false;
  ResampleIEBitmap(fIEBitmap, Target, FilterType, this, OnProgress);
  DoFinishWork();
  return true;
}

void TImagingProc::Resample(int32_t NewWidth, int32_t NewHeight, TResampleFilter FilterType,
                            bool bMaintainAspectRatio) {
  if (!PrepareBitmap(0) || fIEBitmap->IsEmpty()) return;
  int32_t w = NewWidth, h = NewHeight;
  ComputeResampleSize(w, h, fIEBitmap->Width(), fIEBitmap->Height(), bMaintainAspectRatio);
  // Both sides negative name no size: refused. The current size is no change.
  if (w <= 0 || h <= 0) return Refuse();
  if (w == fIEBitmap->Width() && h == fIEBitmap->Height()) return;
  if (AutoUndo) SaveUndoCaptioned(Caption("Resample %d, %d", NewWidth, NewHeight), ieuImage);
  auto target = std::make_unique<TIEBitmap>();
  // A target that cannot be made leaves the image as it was.
  if (!ResampleTo(target.get(), NewWidth, NewHeight, FilterType, bMaintainAspectRatio)) return Refuse();
  fIEBitmap->Assign(target.get());
  Update();
  DoFinishWork();
}
