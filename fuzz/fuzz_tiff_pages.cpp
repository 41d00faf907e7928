// Fuzzes page insertion and deletion on a memory copy of any bytes (the first two choose
// the pages and the compression): a refused edit changes nothing, an accepted one leaves a
// chain of the reported length.
#include "fuzz/FuzzTiffWriter.h"
#include "imaging/io/IEInit.h"

namespace fuzz_tiff_pages {

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InitializeImageIOUnit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pwkfuzz::FuzzTIFFPages(data, size);
  return 0;
}

}  // namespace fuzz_tiff_pages
