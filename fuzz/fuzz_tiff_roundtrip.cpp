// Fuzzes the writer against the reader: any page the reader takes is written with each
// lossless compression and must read back equal.
#include "fuzz/FuzzTiffWriter.h"
#include "imaging/io/IEInit.h"

namespace fuzz_tiff_roundtrip {

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InitializeImageIOUnit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pwkfuzz::FuzzTIFFRoundTrip(data, size);
  return 0;
}

}  // namespace fuzz_tiff_roundtrip
