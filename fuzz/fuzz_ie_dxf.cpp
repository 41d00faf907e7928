// DXF text through ParseDXF on a bitmap size taken from the first bytes. Besides not
// crashing or hanging: every primitive is a line, ellipse or arc, and ellipse and arc boxes
// are ordered.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "imaging/view/IEVectDXF.h"

namespace fuzz_ie_dxf {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int32_t w = 1001, h = 1001;
  if (size >= 2) {
    w = data[0] * 8, h = data[1] * 8;
    data += 2, size -= 2;
  }
  std::vector<TIEDXFPrimitive> out;
  ParseDXF(reinterpret_cast<const char*>(data), size, w, h, out);
  if (out.size() > size) std::abort();  // each entity takes bytes of its own
  for (const TIEDXFPrimitive& p : out) {
    if (p.Kind != iekLINE && p.Kind != iekELLIPSE && p.Kind != iekARC) std::abort();
    if (p.Kind != iekLINE && (p.x1 > p.x2 || p.y1 > p.y2)) std::abort();
  }
  return 0;
}

}  // namespace fuzz_ie_dxf
