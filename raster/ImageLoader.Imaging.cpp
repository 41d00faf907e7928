/*
 * Connects a reader's bitmap to the memory of the load's allocator. TImagingRead installs the
 * wrapper as the bitmap's provider and shares one abort flag between wrapper and reader, so a
 * refusal inside GetSegment can stop the decoding. Finish folds these states into a single result.
 */
#include "raster/ImageLoader.Imaging.h"

#include <utility>

TImagingWrapper::TImagingWrapper(TImageAllocator AAllocator, std::atomic<bool>* AAborting)
    : FAllocator(std::move(AAllocator)), FAborting(AAborting) {}

void* TImagingWrapper::GetSegment(TIEBitmap* Container, int32_t Row, int32_t Col, int32_t Width) {
  (void)Width;
  if (!FMemory) {
    if (FAllocationError) return nullptr;
    FAllocatorOptions.Width = Container->Width();
    FAllocatorOptions.Height = Container->Height();
    FAllocatorOptions.PitchBytes = FAllocatorOptions.Width * 4;
    void* bits = nullptr;
    bool ok = false;
    try {
      // A throwing allocator counts as a refusal, which keeps its exception from passing through
      // the reader.
      ok = FAllocator && FAllocator(FAllocatorOptions, bits) && bits;
    } catch (...) {
      ok = false;
    }
    if (!ok) {
      FAllocationError = true;
      if (FAborting) FAborting->store(true);
      return nullptr;
    }
    FMemory = bits;
  }
  if (Row < 0 || Row >= FAllocatorOptions.Height || Col < 0 || Col > FAllocatorOptions.Width) return nullptr;
  // At width 100 the pitch is 400, so row 2, column 3 lies 2 * 400 + 3 * 4 = 812 bytes into the
  // block.
  return static_cast<uint8_t*>(FMemory) + int64_t(Row) * FAllocatorOptions.PitchBytes + int64_t(Col) * 4;
}

TImagingRead::TImagingRead(const TImageAllocator& Allocator, TImageLoader& Info)
    : Wrapper(new TImagingWrapper(Allocator, &Aborting)) {
  Progress.Aborting = &Aborting;
  Params.Width = Info.DesiredWidth();
  Params.Height = Info.DesiredHeight();
  Bitmap.SetVirtualBitmapProvider(Wrapper);
  Bitmap.SetPixelFormat(ie32RGB);
}

// The size is handed over even when the result is False.
bool TImagingRead::Finish(TImageLoader& Info, bool Decoded) {
  Info.ImageInfo()->OriginalWidth = Params.OriginalWidth;
  Info.ImageInfo()->OriginalHeight = Params.OriginalHeight;
  return Decoded && !Wrapper->AllocationError() && !Aborting.load() && Params.OriginalWidth > 0 &&
         Params.OriginalHeight > 0;
}

