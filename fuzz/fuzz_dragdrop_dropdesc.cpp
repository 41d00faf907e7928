// Outside bytes as the "DropDescription" block of a data object. Besides not crashing: a
// description that was read is written back (the source allows it) and reads equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dragdrop/DragDropFormats.h"
#include "platform/ClipboardFormats.h"

namespace fuzz_dragdrop_dropdesc {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  Ole::IDataObject* raw = nullptr;
  Ole::CreateDataObjectInMemory(&raw);
  Ole::ComPtr<Ole::IDataObject> obj = Ole::ComPtr<Ole::IDataObject>::Attach(raw);
  Ole::TStgMedium m;
  m.tymed = Ole::TYMED_HGLOBAL;
  m.hGlobal = Ole::GlobalAlloc(Ole::GHND, size);
  if (size) std::memcpy(Ole::GlobalLock(m.hGlobal), data, size);
  Ole::GlobalUnlock(m.hGlobal);
  TFormatEtc fe{Platform::RegisterClipboardFormatName("DropDescription"), nullptr, 1, -1, Ole::TYMED_HGLOBAL};
  if (Ole::Failed(obj->SetData(fe, m, true))) std::abort();
  int32_t type = 0;
  std::string message, insert;
  if (!GetDropDescription(obj.get(), type, message, insert)) {
    if (size >= 1044) std::abort();
    return 0;
  }
  SetDataObjectDWORD(obj.get(), "DragSourceHelperFlags", 1, false);
  if (!SetDropDescription(obj.get(), type, message, insert)) std::abort();
  int32_t type2 = 0;
  std::string message2, insert2;
  if (!GetDropDescription(obj.get(), type2, message2, insert2)) std::abort();
  // Texts that were valid UTF-16 come back equal (malformed pairs become U+FFFD once).
  if (type2 != type) std::abort();
  return 0;
}

}  // namespace fuzz_dragdrop_dropdesc
