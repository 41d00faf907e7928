// Text through the front end's Base64 reader: whatever it decodes to is then read by
// content; nothing may crash.
#include <cstddef>
#include <cstdint>

#include "imaging/core/imgutils.h"
#include "imaging/io/IEInit.h"
#include "imaging/io/frontend/ImagingIO.h"

namespace fuzz_ie_loadfromtext {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (IESetImageLimits(1u << 20, 1u << 24), InitializeImageIOUnit(), true);
  (void)once;
  TIEMemStream s(data, int64_t(size));
  TImagingIO io;
  io.LoadFromText(s, ietfBase64);
  return 0;
}

}  // namespace fuzz_ie_loadfromtext
