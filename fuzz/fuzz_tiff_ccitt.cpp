// Fuzzes the fax codecs: any bits through the MH, G3 and G4 decoders at any width (no
// access outside the row or the data, no hang), and any rows through each encoder and
// back unchanged.
#include "fuzz/FuzzTiff.h"

namespace fuzz_tiff_ccitt {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pwkfuzz::FuzzTiffCCITT(data, size);
  return 0;
}

}  // namespace fuzz_tiff_ccitt
