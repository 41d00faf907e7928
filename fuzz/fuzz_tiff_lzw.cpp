// Fuzzes the TIFF LZW coders: any bytes as a strip (both bit orders, any row length) decode
// without reading outside the strip or hanging, and any rows compress and decode back equal.
#include "fuzz/FuzzTiff.h"

namespace fuzz_tiff_lzw {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pwkfuzz::FuzzTiffLZW(data, size);
  return 0;
}

}  // namespace fuzz_tiff_lzw
