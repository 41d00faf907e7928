// A text-memo clipboard block pasted into a text control: the decoder must refuse what it
// cannot read without reading past the block; a block it accepts pastes every character
// with its format, encodes back to the same bytes (apart from reference counts, which the
// paste recounts) and lays out and paints on a small surface.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "imaging/core/startup/IEUIUnits.h"
#include "imaging/view/ietextc.h"
#include "platform/Clipboard.h"

namespace fuzz_ie_textmemo {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> block(data, data + size);  // exactly the bytes, nothing after them
  std::u16string text;
  std::vector<IEViews::TIECharInfo> formats;
  const bool ok = IEViews::DecodeTextMemo(block.data(), block.size(), text, formats);
  if (!ok) {
    if (!text.empty() || !formats.empty()) std::abort();
    return 0;
  }
  if (formats.size() != text.size()) std::abort();
  std::vector<uint8_t> again = IEViews::EncodeTextMemo(text, formats);
  if (again.size() > block.size() || !std::equal(again.begin(), again.begin() + long(2 * text.size() + 2), block.begin()))
    std::abort();
  if (text.size() > 64) return 0;  // the paint below stays cheap

  InitTextMemoUnit();
  if (!Platform::OpenClipboard()) return 0;
  Platform::EmptyClipboard();
  Platform::SetClipboardData(IETextMemoClipboardFormat(), block);
  Platform::CloseClipboard();
  IEViews::TIETextControl c(nullptr);
  c.Init();
  c.PasteFromClipboard();
  if (c.Text() != text) std::abort();
  for (size_t i = 0; i < text.size(); ++i)
    if (!IEViews::SameFormat(c.TextFormat()[size_t(c.CharRef(int32_t(i)))], formats[i])) std::abort();
  std::vector<uint32_t> px(64 * 48, 0xFFFFFFFF);
  const PlatformCanvas::HDC dc = PlatformCanvas::CreateMemoryDC();
  PlatformCanvas::SelectSurface(dc, PlatformFonts::TSurface{px.data(), 64, 48});
  {
    PlatformCanvas::TCanvas pc(dc);
    TIECanvas canvas(&pc, false, false);
    c.SetSelection(0, int32_t(text.size() / 2));
    c.PaintTo(&canvas, 0, 0, 64, 48);
  }
  PlatformCanvas::DeleteDC(dc);
  return 0;
}

}  // namespace fuzz_ie_textmemo
