// Bytes through the metafile probes IsEMFStream and IsWMFStream, at the start and after the
// first byte. Besides not crashing: each keeps the stream position.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imaging/core/imgutils.h"
#include "imaging/io/raster/psfilt.h"

namespace fuzz_ie_metafile {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream s;
  if (size) s.WriteBuffer(data, int64_t(size));
  for (int64_t at : {int64_t(0), int64_t(size ? 1 : 0)}) {
    s.SetPosition(at);
    IsEMFStream(s);
    if (s.GetPosition() != at) std::abort();
    IsWMFStream(s);
    if (s.GetPosition() != at) std::abort();
  }
  return 0;
}

}  // namespace fuzz_ie_metafile
