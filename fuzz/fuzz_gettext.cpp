// Catalogue bytes: a catalogue is refused or searched, never read outside its bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/Gettext.h"

namespace fuzz_gettext {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    TMoFile mo("fuzz.mo", bytes);
    bool found = false;
    mo.gettext("", found);
    mo.gettext("Open", found);
    mo.gettext(std::string("file\0files", 10), found);
    if (size > 8) mo.gettext(bytes.substr(size / 2, 8), found);
  } catch (const EGGIOError&) {
  }
  return 0;
}

}  // namespace fuzz_gettext
