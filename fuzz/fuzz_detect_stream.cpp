// Fuzzes format detection with arbitrary bytes, tested from the start and from a position
// inside them: it never raises, puts the position back and answers a known file type.
#include <cstdint>
#include <cstdlib>

#include "imaging/core/util/IEStreams.h"
#include "imaging/io/IEFormatDetection.h"

namespace fuzz_detect_stream {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TIEMemStream s(data, int64_t(size));
  const int64_t positions[] = {0, size ? int64_t(data[0]) % int64_t(size) : 0};
  for (const int64_t pos : positions) {
    s.SetPosition(pos);
    const int32_t t = DetectStreamFormat(s);
    if (s.GetPosition() != pos) std::abort();
    if (t < 0 || t > 27 || t == 22 || t == 23) std::abort();
  }
  return 0;
}

}  // namespace fuzz_detect_stream
