// Fuzzes the parameter record reader with arbitrary bytes. A record that reads without an
// error saves and reads back to the same bytes; a damaged one raises EReadError and
// nothing else.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/SysUtils.h"
#include "imaging/core/util/IEStreams.h"
#include "imaging/io/imagingio.h"

namespace fuzz_ioparams_stream {

namespace {

std::string Save(TIOParamsVals& p) {
  TMemoryStream s;
  p.SaveToStream(s);
  return std::string(static_cast<const char*>(s.Memory()), size_t(s.GetSize()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TIEMemStream s(data, int64_t(size));
  TIOParamsVals p;
  try {
    p.LoadFromStream(s);
  } catch (const EReadError&) {
    return 0;
  }
  const std::string once = Save(p);
  TIOParamsVals q;
  TIEMemStream back(once.data(), int64_t(once.size()));
  q.LoadFromStream(back);
  if (Save(q) != once) std::abort();
  return 0;
}

}  // namespace fuzz_ioparams_stream
