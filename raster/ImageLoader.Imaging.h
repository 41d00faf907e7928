// The row provider through which the image library's readers write straight into the
// memory of a load's allocator: the allocator is asked when the reader first touches a row,
// that is once the reader knows the image size.
#pragma once

#include <atomic>
#include <cstdint>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/util/IEProgress.h"
#include "imaging/io/imagingio.h"
#include "raster/ImageLoader.h"

class TImagingWrapper : public TIEVirtualBitmapProvider {
 public:
  TImagingWrapper(TImageAllocator AAllocator, std::atomic<bool>* AAborting);

  // Width pixels of row Row from column Col. The first call asks the allocator for the
  // container's size (pitch width x 4); a refusal raises the abort flag, and this and
  // every later call answers nil.
  void* GetSegment(TIEBitmap* Container, int32_t Row, int32_t Col, int32_t Width) override;
  // Drawing goes through the library's own Render, which reads rows through GetSegment.

  bool AllocationError() const { return FAllocationError; }
  void SetAllocationError(bool Value) { FAllocationError = Value; }
  void* Memory() const { return FMemory; }
  const TImageAllocatorOptions& AllocatorOptions() const { return FAllocatorOptions; }
  // Forgets the memory, so the next row asks the allocator again (a retry at another size).
  void Reset() { FMemory = nullptr; }

 private:
  void* FMemory = nullptr;
  TImageAllocator FAllocator;
  TImageAllocatorOptions FAllocatorOptions;
  std::atomic<bool>* FAborting;
  bool FAllocationError = false;
};

// One read of an image-library reader into a load's allocator: a 32-bit bitmap whose rows
// come from the allocator, the reader's parameters asking for the loader's desired size,
// and the progress record whose abort flag the readers check and the wrapper raises.
struct TImagingRead {
  TImagingRead(const TImageAllocator& Allocator, TImageLoader& Info);

  // Hands the size in the file to the loader; True when the reader gave a picture: Decoded,
  // no refusal by the allocator, no abort, and a size.
  bool Finish(TImageLoader& Info, bool Decoded);

  std::atomic<bool> Aborting{false};
  TProgressRec Progress;
  TIOParamsVals Params{nullptr};
  TIEBitmap Bitmap;
  TImagingWrapper* Wrapper;  // owned by Bitmap
};

