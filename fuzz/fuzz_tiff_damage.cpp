// The walk that names where a cut TIFF ends (TiffDamage) on arbitrary bytes: besides not
// crashing, it keeps the stream's position, and a complaint names a byte within the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "metadata/Vesk.Exif.TiffUtils.h"

namespace fuzz_tiff_damage {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TUserMemoryStream mem(data, int32_t(size));
  const std::string why = TiffDamage(mem);
  if (mem.GetPosition() != 0) std::abort();
  if (!why.empty() && why.find("the file ends at byte " + std::to_string(size)) == std::string::npos) std::abort();
  return 0;
}

}  // namespace fuzz_tiff_damage
