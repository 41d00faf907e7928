// The decompression steps of TIFF strips on arbitrary bytes: PackBits rows (row length and
// bit order from the first two bytes) and Deflate with an output cap (from the third).
// Besides not crashing: a row never exceeds its length, the source is never overrun, and
// inflation stops at the cap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "imaging/io/tiff/tifffilt.h"

namespace fuzz_tiff_steps {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int64_t rowBytes = 1 + data[0] % 97;
  const int32_t fill = (data[1] & 1) ? 2 : 1;
  const int64_t cap = int64_t(1 + data[2]) * 257;
  const uint8_t* src = data + 3;
  const int64_t n = int64_t(size) - 3;
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
  int64_t used = 0;
  while (used < n) {
    const int64_t before = used;
    const int64_t got = PackBitsDecodeRow(row.data(), rowBytes, src, n, used, fill);
    if (got < 0 || got > rowBytes || used > n || used <= before) std::abort();
  }
  std::vector<uint8_t> out;
  const int64_t inflated = InflateStrip(src, n, out, cap);
  if (inflated < 0 || inflated > cap || int64_t(out.size()) != inflated) std::abort();
  return 0;
}

}  // namespace fuzz_tiff_steps
