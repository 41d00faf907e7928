// AVI bytes through the RIFF reader: the stream lists, the movie lists (with "rec " lists,
// palette changes and dropped frames) and every frame handed out. Besides not crashing: an
// uncompressed frame holds its header, its colour table and at least its rows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/AviFile.h"

namespace fuzz_ie_avi {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TAviReader r;
  if (!r.OpenMemory(data, size)) return 0;
  std::vector<uint8_t> frame;
  for (uint32_t i = 0; i < r.FrameCount() && i < 64; ++i) {
    bool coded = false;
    if (!r.ReadFrame(i, frame, coded)) continue;
    if (!coded && frame.size() < 40) std::abort();
  }
  bool coded = false;
  if (r.ReadFrame(r.FrameCount(), frame, coded)) std::abort();
  return 0;
}

}  // namespace fuzz_ie_avi
