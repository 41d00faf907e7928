// Outside text through TUnicodeStrings.Text. Besides not crashing: the lines hold no line
// breaks, and joining them and splitting again gives the same lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dragdrop/UnicodeStrings.h"

namespace fuzz_dragdrop_ustrings {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TUnicodeStringList l;
  l.SetText(text);
  for (int32_t i = 0; i < l.Count(); ++i)
    if (l.Get(i).find_first_of("\r\n") != std::string::npos) std::abort();
  const std::string joined = l.Text();
  TUnicodeStringList again;
  again.SetText(joined);
  // A list whose last line is empty loses it on the way (a break at the end adds no line).
  const int32_t expected = l.Count() > 0 && l.Get(l.Count() - 1).empty() ? l.Count() - 1 : l.Count();
  if (again.Count() != expected) std::abort();
  for (int32_t i = 0; i < expected; ++i)
    if (again.Get(i) != l.Get(i)) std::abort();
  TMemoryStream s;
  l.SaveToStream(s);
  if (s.GetSize() % 2) std::abort();
  return 0;
}

}  // namespace fuzz_dragdrop_ustrings
