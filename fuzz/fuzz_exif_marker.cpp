// Fuzzes the EXIF block reader: any bytes as an APP1 payload; what loads writes and loads
// again with the same texts, and no thumbnail beyond the size limit is decoded.
#include "fuzz/FuzzTiffWriter.h"
#include "imaging/io/IEInit.h"

namespace fuzz_exif_marker {

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InitializeImageIOUnit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pwkfuzz::FuzzEXIFMarker(data, size);
  return 0;
}

}  // namespace fuzz_exif_marker
