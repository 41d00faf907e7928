// Outside bytes through each simple clipboard format: as a buffer, as a memory block and as a
// stream medium. Besides not crashing: a value that was read publishes an image of the size
// the format announces, and a DWORD or class id reads back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dragdrop/DragDropFormats.h"

namespace fuzz_dragdrop_simple {

namespace {

struct TLines : TCustomStringListClipboardFormat {
  TLines() : TCustomStringListClipboardFormat(TFormatEtc{Ole::CF_TEXT, nullptr, 1, -1, 5}) {}
};

void Through(TCustomSimpleClipboardFormat& f, const uint8_t* data, size_t size) {
  f.Clear();
  if (!f.LoadFromBuffer(data, int32_t(size)) || !f.HasData()) return;
  const int32_t n = f.GetBufferSize();
  if (n < 0) std::abort();
  if (n == 0) return;
  std::string image(size_t(n), '\0');
  if (!f.SaveToBuffer(image.data(), n)) std::abort();
  // The same value read from a memory block and from a stream.
  for (int32_t tymed : {Ole::TYMED_HGLOBAL, Ole::TYMED_ISTREAM}) {
    Ole::TStgMedium m;
    TFormatEtc fe = f.FormatEtc();
    fe.tymed = tymed;
    if (!f.SetDataToMedium(fe, m)) std::abort();
    f.Clear();
    if (!f.GetDataFromMedium(nullptr, m)) std::abort();
    std::string again(size_t(f.GetBufferSize()), '\0');
    if (again.size() != image.size() || !f.SaveToBuffer(again.data(), int32_t(again.size())) || again != image)
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  TPreferredDropEffectClipboardFormat dword;
  TTargetCLSIDClipboardFormat clsid;
  TAnsiStringClipboardFormat ansi(TFormatEtc{Ole::CF_TEXT, nullptr, 1, -1, 5});
  TAnsiStringClipboardFormat trimmed(TFormatEtc{Ole::CF_TEXT, nullptr, 1, -1, 5});
  trimmed.TrimZeroes = true;
  TLines lines;
  Through(dword, data, size);
  Through(clsid, data, size);
  Through(ansi, data, size);
  Through(trimmed, data, size);
  Through(lines, data, size);
  // Whole media of the raw bytes.
  for (TCustomSimpleClipboardFormat* f : std::initializer_list<TCustomSimpleClipboardFormat*>{&dword, &lines}) {
    Ole::TStgMedium m;
    m.tymed = Ole::TYMED_HGLOBAL;
    m.hGlobal = Ole::GlobalAlloc(Ole::GHND, size);
    if (size) std::memcpy(Ole::GlobalLock(m.hGlobal), data, size);
    Ole::GlobalUnlock(m.hGlobal);
    f->GetDataFromMedium(nullptr, m);
  }
  return 0;
}

}  // namespace fuzz_dragdrop_simple
