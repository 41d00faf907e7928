// Fuzzes the camera-file EXIF path: the TIFF header search and the EXIF read from the
// header found, which leave the stream where they found it.
#include "fuzz/FuzzTiffWriter.h"
#include "imaging/io/IEInit.h"

namespace fuzz_exif_tiff {

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InitializeImageIOUnit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pwkfuzz::FuzzEXIFTIFF(data, size);
  return 0;
}

}  // namespace fuzz_exif_tiff
