// ICC profile bytes: TIEICC.LoadFromBuffer (header, tag table and texts) and the
// length-prefixed stream form; a transform attempt when the engine accepted the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imaging/core/color/IEICC.h"

namespace fuzz_ieicc {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  TIEICC p;
  p.LoadFromBuffer(data, int32_t(size));
  if (p.Description().size() >= 1000 || p.Copyright().size() >= 1000) std::abort();
  if (p.IsValid()) {
    TIEICC s;
    s.Assign_sRGBProfile();
    uint8_t in[4 * 4] = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150}, out[3 * 4];
    if (p.CheckTransform(iecmsRGB)) p.Transform(s, IEColorSpaceToCMSFormat(iecmsRGB), IEColorSpaceToCMSFormat(iecmsRGB), 0, 0, in, out, 4);
  }
  TMemoryStream m;
  if (size) m.WriteBuffer(data, int64_t(size));
  m.SetPosition(0);
  p.LoadFromStream(m, false);
  if (p.RawLength() > int32_t(size)) std::abort();
  return 0;
}

}  // namespace fuzz_ieicc
