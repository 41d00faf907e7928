// Fuzzes the image library's Base64 decoder with arbitrary text (it must never read past
// the source or fail), and checks that encoding any bytes decodes back to them.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "imaging/core/util/IEStreams.h"
#include "imaging/core/util/IEUtils.h"

namespace fuzz_iebase64 {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    TIEMemStream src(data, int64_t(size));
    TMemoryStream out;
    Base64DecodeStream(src, out);
    if (out.GetSize() > int64_t(size)) std::abort();  // at most 3 bytes per 4 characters
  }
  {
    TIEMemStream src(data, int64_t(size));
    TMemoryStream text;
    Base64EncodeStream(src, text, size ? int32_t(data[0]) : 76);
    text.SetPosition(0);
    TMemoryStream back;
    Base64DecodeStream(text, back);
    if (back.GetSize() != int64_t(size) || (size && std::memcmp(back.Memory(), data, size) != 0)) std::abort();
  }
  return 0;
}

}  // namespace fuzz_iebase64
