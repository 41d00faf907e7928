// Outside bytes as a "Shell IDList Array" block. Besides not crashing or hanging: a block that
// reads gives a folder and items whose lists are complete, and writing them back gives a block
// that reads to the same lists.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dragdrop/DragDropPIDL.h"

namespace fuzz_dragdrop_pidl {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TPIDLList list;
  const bool read = ReadIDListArray(data, size, list);
  if (read != (list.Count() > 1)) std::abort();
  if (!read) {
    if (list.Count() > 1) std::abort();
    return 0;
  }
  for (int32_t i = 0; i < list.Count(); ++i) {
    const std::string s = list.GetString(i);
    if (IDListSize(reinterpret_cast<const uint8_t*>(s.data()), s.size()) != s.size()) std::abort();
  }
  TPIDLClipboardFormat f;
  f.PIDLs().Assign(list);
  const int32_t n = f.GetBufferSize();
  if (n <= 0) return 0;
  std::string image(size_t(n), '\0');
  if (!f.SaveToBuffer(image.data(), n)) std::abort();
  TPIDLList again;
  if (!ReadIDListArray(image.data(), image.size(), again) || again.Count() != list.Count()) std::abort();
  for (int32_t i = 0; i < list.Count(); ++i)
    if (again.GetString(i) != list.GetString(i)) std::abort();
  // The items as paths: no crash, at most the path buffer.
  for (int32_t i = 0; i < f.Filenames().Count(); ++i) f.Filenames().Get(i);
  return 0;
}

}  // namespace fuzz_dragdrop_pidl
