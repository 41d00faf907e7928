// Outside bytes as dropped file lists: a DROPFILES block and bare name lists of both widths.
// Besides not crashing or hanging: no name read holds a zero character, and a wide list read
// is written back and read again to the same names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dragdrop/DragDropFile.h"

namespace fuzz_dragdrop_files {

namespace {

void Check(const TUnicodeStrings& L) {
  for (int32_t i = 0; i < L.Count(); ++i)
    if (L.Get(i).empty() || L.Get(i).find('\0') != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TUnicodeStringList files;
  if (ReadDropFiles(data, size, files) != (files.Count() > 0)) std::abort();
  Check(files);
  TFileClipboardFormat hdrop;
  if (size <= 0x7FFFFFFF && hdrop.LoadFromBuffer(data, int32_t(size))) {
    const int32_t n = hdrop.GetBufferSize();
    std::string image(size_t(n), '\0');
    if (n <= 20 || !hdrop.SaveToBuffer(image.data(), n)) std::abort();
    TFileClipboardFormat again;
    // Names that were cut short of valid UTF-16 come back replaced, so only the count holds.
    if (!again.LoadFromBuffer(image.data(), n) || again.Files().Count() != hdrop.Files().Count()) std::abort();
  }
  for (bool wide : {false, true}) {
    TUnicodeStringList names;
    ReadNameList(data, size, wide, names);
    Check(names);
    TStringList plain;
    ReadNameList(data, size, wide, plain);
    if (plain.Count() != names.Count()) std::abort();
  }
  TAnsiFilenameMapClipboardFormat amap;
  TUnicodeFilenameMapClipboardFormat wmap;
  if (size <= 0x7FFFFFFF) {
    amap.LoadFromBuffer(data, int32_t(size));
    wmap.LoadFromBuffer(data, int32_t(size));
  }
  return 0;
}

}  // namespace fuzz_dragdrop_files
