// Fuzzes schema validation: the input is split at the first two NUL bytes into the value,
// the rules and the definitions, each read as JSON text.
#include <cstdint>
#include <string_view>

#include "json/jsonobject.h"

namespace fuzz_validate {

namespace {
void Ignore(void*, TJsonValidateError, const std::string&) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t a = in.find('\0');
  std::string_view value = in.substr(0, a);
  std::string_view rules, defs;
  if (a != std::string_view::npos) {
    rules = in.substr(a + 1);
    size_t b = rules.find('\0');
    if (b != std::string_view::npos) {
      defs = rules.substr(b + 1);
      rules = rules.substr(0, b);
    }
  }
  IPtr<IJsonObject> v = ParseJSONText(value);
  if (!v) v = TJsonObject::Create(stNull);
  (void)v->Validate(rules, defs, Ignore, nullptr);
  return 0;
}

}  // namespace fuzz_validate
