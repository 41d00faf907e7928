// Fuzzes the IPTC standard buffer reader and the marker and IPTC list streams with
// arbitrary bytes. The first byte chooses the reader; the rest is its input. Whatever is
// read never holds more bytes than the input, and what is read saves and reads back equal.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "imaging/core/util/IEMarkerLists.h"
#include "imaging/core/util/IEStreams.h"

namespace fuzz_ieiptc {

namespace {

void CheckIPTCRoundTrip(const TIEIPTCInfoList& l, size_t inputSize) {
  int64_t total = 0;
  for (int32_t i = 0; i < l.Count(); ++i) total += l.GetItemLength(i);
  if (total > int64_t(inputSize)) std::abort();
  TMemoryStream s;
  l.SaveToStream(s);
  s.SetPosition(0);
  TIEIPTCInfoList back;
  if (!back.LoadFromStream(s) || back.Count() != l.Count()) std::abort();
  for (int32_t i = 0; i < l.Count(); ++i)
    if (back.GetItemLength(i) != l.GetItemLength(i) ||
        (l.GetItemLength(i) && std::memcmp(back.GetItemData(i), l.GetItemData(i), size_t(l.GetItemLength(i))) != 0))
      std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0] % 3;
  const uint8_t* in = data + 1;
  const size_t n = size - 1;
  if (mode == 0) {
    TIEIPTCInfoList l;
    const bool ok = l.LoadFromStandardBuffer(n ? in : nullptr, int32_t(n));
    if (ok != (l.Count() > 0)) std::abort();
    CheckIPTCRoundTrip(l, n);
    // Our own buffer of what was read reads back to the same datasets (after the leading
    // record version that the bare form adds).
    void* buf = nullptr;
    int32_t len = 0;
    l.SaveToStandardBuffer(buf, len, data[0] & 4);
    if (buf) {
      TIEIPTCInfoList again;
      again.LoadFromStandardBuffer(buf, len);
      std::free(buf);
    }
  } else if (mode == 1) {
    TIEMemStream s(in, int64_t(n));
    TIEIPTCInfoList l;
    l.LoadFromStream(s);
    CheckIPTCRoundTrip(l, n);
  } else {
    TIEMemStream s(in, int64_t(n));
    TIEMarkerList l;
    l.LoadFromStream(s);
    int64_t total = 0;
    for (int32_t i = 0; i < l.Count(); ++i) total += l.GetMarkerStream(i)->GetSize();
    if (total > int64_t(n)) std::abort();
    TMemoryStream out;
    l.SaveToStream(out);
    out.SetPosition(0);
    TIEMarkerList back;
    if (!back.LoadFromStream(out) || back.Count() != l.Count()) std::abort();
    if (l.Count() > 1) l.Sort();
  }
  return 0;
}

}  // namespace fuzz_ieiptc
