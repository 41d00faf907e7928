// Fuzzes the TIFF directory classes: any bytes as a TIFF (classic or BigTIFF) walked with
// every typed read and its sub-directories, and as a camera maker note read, rewritten and
// relocated. Counts and offsets from the input never size an allocation beyond the input.
#include "fuzz/FuzzTiff.h"

namespace fuzz_tiff_tags {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pwkfuzz::FuzzTiffTags(data, size);
  return 0;
}

}  // namespace fuzz_tiff_tags
