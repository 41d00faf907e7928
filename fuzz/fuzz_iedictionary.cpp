// Fuzzes the image library's dictionary parser (JSON-like and XML text): any input must
// end in a dictionary or an abort, never a crash, a hang or unbounded recursion. What
// parses is dumped, parsed again, enumerated and read through the typed getters; a dump of
// what was parsed from a dump reads back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/SysUtils.h"
#include "imaging/core/util/IEDictionary.h"

namespace fuzz_iedictionary {

namespace {
void Walk(const TIEDictionary& d, int depth) {
  if (depth > 300) return;
  TIEStrStrEnumerator e;
  while (d.GetNext(e)) {
    const std::string& key = e.item->key;
    try {
      (void)d.GetString(key);
    } catch (const Exception&) {
    }
    try {
      (void)d.GetDouble(key);
      (void)d.GetBoolean(key);
    } catch (const Exception&) {
    }
    if (auto* n = dynamic_cast<const TIEDictionary*>(e.item->value.get())) Walk(*n, depth + 1);
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  TIEDictionary d(5003);
  d.Parse(text);
  Walk(d, 0);
  std::string dump = d.Dump();
  TIEDictionary again(97);
  again.Parse(dump);
  // Once through the text form, a dictionary reads back as itself: every key and text
  // (also one that ends in a backslash) comes back, and nothing after it is lost.
  const std::string settled = again.Dump();
  TIEDictionary third(97);
  third.Parse(settled);
  if (third.Dump() != settled) std::abort();
  TIEDictionary copy(5003);
  copy.Assign(again);
  (void)copy.HasKey("#text", true);
  return 0;
}

}  // namespace fuzz_iedictionary
