// The DIB import (CopyDIBToIEBitmap) of a packed DIB block, with the pixels inside the
// block or handed over apart (the first byte picks where the block splits), and the gamma
// correction of a DIB in place; the same block drawn into a DIB-section bitmap.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/memory/IEWorkBitmap.h"
#include "imaging/core/proc/IEDibExport.h"
#include "imaging/core/proc/IEDibImport.h"
#include "imaging/core/util/IEImageLimits.h"

namespace fuzz_copy_dib {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IESetImageLimits(1u << 22, 64u << 20);
  if (size < 1) return 0;
  const uint8_t split = data[0];
  ++data;
  --size;
  TIEBitmap b(2, 2, ie8g);
  if (CopyDIBToIEBitmap(data, size, &b) != 0) (void)b.IsGrayScale();
  if (split != 0 && size > split) {
    // Header and table in one block, the pixels in another (both exactly their bytes).
    std::vector<uint8_t> head(data, data + split), bits(data + split, data + size);
    TIEBitmap c;
    CopyDIBToIEBitmap(head.data(), head.size(), &c, bits.data(), bits.size());
  }
  TIEDibbitmap section;
  DrawDIBToDibBitmap(data, size, &section);
  std::vector<uint8_t> copy(data, data + size);
  ApplyGammaToDIB(copy.data(), copy.size(), 0.5 + (split & 7) * 0.25);
  return 0;
}

}  // namespace fuzz_copy_dib
