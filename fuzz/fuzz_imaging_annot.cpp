// The annotation block on arbitrary bytes: its stream form (a count, then the data) read
// until the input ends, and its buffer form. Besides not crashing: a count the input cannot
// hold is refused before anything is allocated, and what was read writes back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "framework/SysUtils.h"
#include "imaging/core/util/IEImagingAnnot.h"

namespace fuzz_imaging_annot {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream s;
  if (size) s.WriteBuffer(data, int64_t(size));
  s.SetPosition(0);
  TIEImagingAnnot a(nullptr);
  while (s.GetPosition() < s.GetSize()) {
    const int64_t at = s.GetPosition();
    try {
      a.LoadFromStream(s);
    } catch (const EReadError&) {
      if (!a.IsEmpty()) std::abort();
      break;
    }
    if (a.Data().GetSize() > int64_t(size)) std::abort();
    TMemoryStream back;
    a.SaveToStream(back);
    if (back.GetSize() != s.GetPosition() - at ||
        std::memcmp(back.Memory(), data + at, size_t(back.GetSize())) != 0)
      std::abort();
  }
  a.LoadFromBuffer(data, int32_t(size));
  void* buf = nullptr;
  int32_t len = 0;
  a.SaveToBuffer(buf, len);
  if (TIEImagingAnnot::BufferContainsImagingAnnot(data, int32_t(size)) && size > 12) {
    if (len != int32_t(size) || std::memcmp(buf, data, size) != 0) std::abort();
  } else if (buf || len) {
    std::abort();
  }
  std::free(buf);
  return 0;
}

}  // namespace fuzz_imaging_annot
