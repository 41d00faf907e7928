// The PSD header parser and its resource blocks on arbitrary bytes, and the block
// enumerator over a plain range. Besides not crashing: no block claims more data than
// the input holds, and a parsed header's sections start inside the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "metadata/Vesk.Exif.Adobe.h"

namespace fuzz_psd {

namespace {
void Check(bool condition) {
  if (!condition) std::abort();
}

void Drain(IAdobeResBlockEnumerator& e, size_t size) {
  int count = 0;
  while (e.MoveNext()) {
    IPtr<IAdobeResBlock> b = e.Current();
    Check(b->Data().GetSize() <= int64_t(size));
    Check(b->GetSignature().size() == 4);
    b->IsIPTCBlock(true);
    b->IsExifBlock(false);
    b->IsXMPBlock(false);
    Check(++count <= int(size / 11) + 1);
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TUserMemoryStream s(data, int32_t(size));
  try {
    TPSDInfo info;
    IPtr<IAdobeResBlockParser> p = CreateAdobeResBlockParser(&s, info);
    Check(info.ResourceSectionOffset() <= int64_t(size));
    Drain(*p->GetEnumerator(), size);
  } catch (const Exception&) {
  }
  s.SetPosition(0);
  IPtr<TAdobeResBlockEnumerator> e(New<TAdobeResBlockEnumerator>(&s, soReference));
  Drain(*e, size);
  return 0;
}

}  // namespace fuzz_psd
