// Fuzzes the ISO 8601 reader and the conversions it feeds: any text is refused or gives a
// date-time whose text form reads back to the same Java time.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/JsonTimeZone.h"

namespace fuzz_iso8601 {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TJsonTimeZone utc("Etc/UTC");
  static TJsonTimeZone berlin("Europe/Berlin");
  std::string_view text(reinterpret_cast<const char*>(data), size);
  int64_t java = 0;
  if (utc.ISO8601ToJava(text, java)) {
    TSystemTime st;
    int32_t doy, week, bias;
    bool hasZone, hasDate;
    if (!TJsonTimeZone::ParseISO8601Date(text, st, doy, week, bias, hasZone, hasDate)) std::abort();
    if (hasDate) {
      std::string back = utc.JavaToISO8601(java);
      int64_t again = 0;
      if (!back.empty() && (!utc.ISO8601ToJava(back, again) || again != java)) std::abort();
    }
  }
  (void)berlin.ISO8601ToJava(text, java);
  if (size >= 8) {
    int64_t v;
    __builtin_memcpy(&v, data, 8);
    (void)berlin.JavaToISO8601(v);
    double d;
    __builtin_memcpy(&d, data, 8);
    (void)berlin.DateTimeToJava(d);
    (void)berlin.DateTimeToISO8601(d);
  }
  return 0;
}

}  // namespace fuzz_iso8601
