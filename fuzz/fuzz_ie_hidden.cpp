// Fuzzed 24-bit pixels through the hidden-data reader of the processing component: the
// first two bytes give the width and height (1..64), the rest the pixels (zeros after the
// end). Besides not reading or writing out of bounds: the text read is never longer than
// the space, a length query of a read text agrees with it, and any text that fits is read
// back as written.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "imaging/core/imagingproc.h"

namespace fuzz_ie_hidden {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (InitImagingProcUnit(), true);
  (void)once;
  if (size < 2) return 0;
  const int32_t w = 1 + data[0] % 64, h = 1 + data[1] % 64;
  TIEBitmap b;
  if (!b.Allocate(w, h, ie24RGB)) return 0;
  size_t at = 2;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = b.ScanLine(y);
    for (int32_t i = 0; i < w * 3; ++i) row[i] = at < size ? data[at++] : 0;
  }
  auto p = TImagingProc::CreateFromBitmap(&b);
  const int32_t space = p->GetHiddenDataSpace();
  const std::string t = p->ReadHiddenText();
  if (int64_t(t.size()) > std::max(space, 0)) std::abort();
  const int32_t n = p->ReadHiddenData(nullptr, 0);
  if (!t.empty() && n < int32_t(t.size())) std::abort();
  char small[5];
  p->ReadHiddenData(small, int32_t(sizeof small));
  // Whatever was there, a text that fits reads back as written.
  const std::string mine = t.substr(0, size_t(std::max(0, std::min<int32_t>(space, 40))));
  if (space >= 0) {
    p->WriteHiddenText(mine);
    if (p->ReadHiddenText() != mine || p->ReadHiddenData(nullptr, 0) != int32_t(mine.size())) std::abort();
    p->ClearHiddenText();
    if (!p->ReadHiddenText().empty()) std::abort();
  }
  return 0;
}

}  // namespace fuzz_ie_hidden
