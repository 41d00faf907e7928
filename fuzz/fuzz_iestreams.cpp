// Fuzzes the image library's buffered reader and its length-prefixed stream routines with
// arbitrary bytes: counts beyond the data are refused, reads stop at the end, and the
// reader serves exactly the bytes of the source wherever it seeks.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "imaging/core/util/IEStreams.h"

namespace fuzz_iestreams {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32_t bufSize = 1 + data[0] % 64;
  {
    TIEMemStream src(data, int64_t(size));
    TIEBufferedReadStream r(src, bufSize, data[1] & 1);
    // Use the input itself as a script of seeks and reads.
    for (size_t i = 2; i + 1 < size && i < 200; i += 2) {
      int64_t target = data[i] % (size + 4);
      r.Seek(target, soBeginning);
      uint8_t buf[64];
      int32_t want = data[i + 1] % 64;
      int32_t got = r.Read(buf, want);
      int64_t from = std::min<int64_t>(target, int64_t(size));
      int64_t expect = std::min<int64_t>(want, int64_t(size) - from);
      if (got != expect || (got > 0 && std::memcmp(buf, data + from, size_t(got)) != 0)) std::abort();
    }
  }
  {
    TIEMemStream src(data, int64_t(size));
    std::string s;
    while (ReadAnsiStringFromStream(src, s)) {
    }
    src.SetPosition(0);
    while (ReadWideStringFromStream(src, s)) {
    }
    src.SetPosition(0);
    TStringList list;
    ReadStringListFromStream(src, list);
  }
  return 0;
}

}  // namespace fuzz_iestreams
