// TryReadIPTCHeader on arbitrary bytes, dataset after dataset as the IPTC loader walks
// them. Besides not crashing: a False answer leaves the stream where it was, AlwaysRewind
// always does, and a header read without it ends inside the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "metadata/Vesk.Exif.StreamHelper.h"

namespace fuzz_iptc_header {

namespace {
void Check(bool condition) {
  if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TUserMemoryStream s(data, int32_t(size));
  while (true) {
    int64_t pos = s.GetPosition();
    TIPTCTagHeader a, b;
    bool peek = TryReadIPTCHeader(s, a, true);
    Check(s.GetPosition() == pos);
    bool read = TryReadIPTCHeader(s, b, false);
    Check(peek == read);
    if (!read) {
      Check(s.GetPosition() == pos);
      break;
    }
    Check(a.Section == b.Section && a.TagID == b.TagID && a.DataSize == b.DataSize);
    Check(b.Section >= 1 && b.Section <= 9 && b.DataSize >= 0);
    Check(s.GetPosition() > pos && s.GetPosition() <= int64_t(size));
    if (s.GetSize() - s.GetPosition() < b.DataSize) break;
    s.Seek(b.DataSize, soCurrent);
  }
  return 0;
}

}  // namespace fuzz_iptc_header
