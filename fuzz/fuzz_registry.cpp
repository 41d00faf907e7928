// The registry store's file text on arbitrary bytes. Besides not crashing: whatever
// parses writes back to a text that parses to the same keys and values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Registry.h"

namespace fuzz_registry {

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<RegistryFile::TKey> keys;
  if (!RegistryFile::Parse(text, keys)) {
    Check(keys.empty());
    return 0;
  }
  std::vector<RegistryFile::TKey> again;
  Check(RegistryFile::Parse(RegistryFile::Write(keys), again));
  Check(again.size() == keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    Check(again[i].Path == keys[i].Path);
    Check(again[i].Values.size() == keys[i].Values.size());
    for (size_t j = 0; j < keys[i].Values.size(); ++j) {
      const TRegValue& a = keys[i].Values[j].second;
      const TRegValue& b = again[i].Values[j].second;
      Check(again[i].Values[j].first == keys[i].Values[j].first);
      Check(a.Type == b.Type && a.Data == b.Data && a.Int == b.Int);
    }
  }
  return 0;
}

}  // namespace fuzz_registry
