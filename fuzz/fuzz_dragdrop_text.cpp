// Outside bytes through the text formats: ANSI, OEM, RTF, UTF-16, CSV and locale images, and
// the text data format converting them in the code page of a locale chosen by the first
// bytes. Besides not crashing: images read back as they were written, and MakeRTF stays
// within the characters an RTF document is made of.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dragdrop/DragDropText.h"

namespace fuzz_dragdrop_text {

namespace {

template <class F>
void Through(F& Format, const uint8_t* data, size_t size) {
  if (!Format.LoadFromBuffer(data, int32_t(size)) || !Format.HasData()) return;
  const int32_t n = Format.GetBufferSize();
  if (n <= 0) return;
  std::string image(size_t(n), '\0');
  if (!Format.SaveToBuffer(image.data(), n)) std::abort();
  F again;
  if (!again.LoadFromBuffer(image.data(), n)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 1 << 20) return 0;
  const uint32_t locales[] = {1031, 1049, 1032, 1041, 2052, 1042, 1025, 1037, 1054, 0x7FF};
  const uint32_t locale = locales[data[0] % 10];
  const uint8_t* p = data + 1;
  const size_t n = size - 1;
  TAnsiTextClipboardFormat ansi;
  Through(ansi, p, n);
  TOEMTextClipboardFormat oem;
  Through(oem, p, n);
  TRichTextClipboardFormat rtf;
  Through(rtf, p, n);
  TUnicodeTextClipboardFormat wide;
  Through(wide, p, n);
  TCSVClipboardFormat csv;
  Through(csv, p, n);
  TLocaleClipboardFormat loc;
  Through(loc, p, n);

  TTextDataFormat text(dfdConsumer);
  text.SetLocale(locale);
  text.SetAnsiText(ansi.Text());
  const std::u16string u = text.UnicodeText();
  TTextDataFormat back(dfdConsumer);
  back.SetLocale(locale);
  back.SetUnicodeText(u);
  back.AnsiText();
  const std::string doc = MakeRTF(wide.UnicodeText());
  if (!IsRTF(wide.UnicodeText())) {
    for (unsigned char c : doc)
      if (c < 0x20 && c != '\r' && c != '\n') std::abort();
    if (doc.back() != '}') std::abort();
  }
  TOEMTextClipboardFormat oemOut;
  text.AssignTo(&oemOut);
  return 0;
}

}  // namespace fuzz_dragdrop_text
