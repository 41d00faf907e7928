// Addresses through the URL split. Besides not crashing: a split address has a host of at
// most a DNS name's length without control bytes, a port from 1 to 65535 and a path that
// begins with "/".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "imaging/io/frontend/ImagingIOURL.h"

namespace fuzz_ie_urlsplit {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  TIEURLParts p;
  if (!IESplitURL(url, p)) return 0;
  if (p.Host.empty() || p.Host.size() > 253 || p.Port < 1 || p.Port > 65535) std::abort();
  if (p.Path.empty() || p.Path[0] != '/') std::abort();
  for (char c : p.Host)
    if (uint8_t(c) < 0x20) std::abort();
  return 0;
}

}  // namespace fuzz_ie_urlsplit
