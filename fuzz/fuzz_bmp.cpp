// Fuzz target for the bitmap's BMP stream reader. Reading may fail only with its own
// errors (EBitmapException, EReadError); a bitmap that loads must hold no more pixels than
// the input has bytes for, and must write and read back to the same pixels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "framework/Classes.h"
#include "raster/Raster32.h"

namespace fuzz_bmp {

namespace {

struct TBitmapDeleter {
  void operator()(TCustomBitmap32* b) const { delete b; }
};
using TBitmapPtr = std::unique_ptr<TCustomBitmap32, TBitmapDeleter>;

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream in;
  if (size) in.WriteBuffer(data, int64_t(size));
  in.SetPosition(0);
  TBitmapPtr b(New<TCustomBitmap32>());
  try {
    b->LoadFromStream(in);
  } catch (const EBitmapException&) {
    return 0;
  } catch (const EReadError&) {
    return 0;
  }
  const uint64_t pixels = uint64_t(b->Width()) * uint64_t(b->Height());
  Check(pixels * 3 <= size);
  for (bool topDown : {false, true}) {
    TMemoryStream out;
    b->SaveToStream(out, topDown);
    out.SetPosition(0);
    TBitmapPtr back(New<TCustomBitmap32>());
    back->LoadFromStream(out);
    Check(back->Width() == b->Width() && back->Height() == b->Height());
    for (uint64_t i = 0; i < pixels; ++i) Check(back->Bits()[i] == b->Bits()[i]);
  }
  return 0;
}

}  // namespace fuzz_bmp
