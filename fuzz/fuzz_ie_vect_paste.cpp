// The object clipboard block on arbitrary bytes, pasted into a store holding one selected
// object. Besides not crashing or hanging: a refused block leaves the store as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/SysUtils.h"
#include "imaging/view/IEVectClipboard.h"
#include "imaging/view/IEVectObjects.h"

namespace fuzz_ie_vect_paste {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TIEVectObjects store;
  const int32_t sel = store.AddNewObject(false);
  store.AddSelObject(sel);
  int32_t added = 0;
  try {
    added = PasteObjectClipboardBlock(store, std::string(reinterpret_cast<const char*>(data), size), 3, 4);
  } catch (const EReadError&) {
    if (store.ObjectsCount() != 1 || !store.IsSelObject(sel)) std::abort();
    return 0;
  }
  if (store.ObjectsCount() != added || int64_t(added) * 40 > int64_t(size)) std::abort();
  return 0;
}

}  // namespace fuzz_ie_vect_paste
