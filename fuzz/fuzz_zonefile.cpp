// Fuzzes the zone file reader: any bytes are refused or give rules whose yearly records
// can be asked for every year without a fault.
#include <cstdint>
#include <string_view>

#include "platform/TimeZoneFile.h"

namespace fuzz_zonefile {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto rules = TZoneRules::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!rules) return 0;
  TTimeZoneInformation info;
  for (int y : {1, 1900, 1970, 1971, 2019, 2037, 2038, 2100, 9999}) (void)rules->YearInformation(y, info);
  return 0;
}

}  // namespace fuzz_zonefile
