// Selection stream bytes through the image view's loader and merger. The first byte picks
// the call (load with one of the three adaptations, or merge) and the image size. Besides
// not crashing: a refused stream raises EReadError and leaves the selection byte for byte
// as it was; an accepted one leaves a mask of the image's size with its box inside it, and
// what it saves loads back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/Classes.h"
#include "framework/SysUtils.h"
#include "imaging/core/imgutils.h"
#include "imaging/core/mask/IEMask.h"
#include "imaging/view/imagingview.h"

namespace fuzz_ie_selection_stream {

namespace {

std::string Save(IEViews::TImagingView& v) {
  TMemoryStream s;
  v.SaveSelectionToStream(s);
  return std::string(static_cast<const char*>(s.Memory()), size_t(s.GetSize()));
}

void Load(IEViews::TImagingView& v, const std::string& b) {
  TMemoryStream s;
  if (!b.empty()) s.WriteBuffer(b.data(), int64_t(b.size()));
  s.SetPosition(0);
  v.LoadSelectionFromStream(s, iersNone);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (IESetImageLimits(1u << 20, 1u << 22), true);
  (void)once;
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  static IEViews::TImagingView view(nullptr);
  view.SelectionBase = IEViews::iesbBitmap;
  view.DeSelect();
  const int32_t w = 1 + (mode >> 2 & 7) * 9, h = 1 + (mode >> 5) * 7;
  view.IEBitmap()->Allocate(w, h, ie24RGB);
  view.Update();
  view.Select(1, 1, w / 2 + 1, h / 2 + 1);
  if (mode & 2) view.CurrentLayer()->PosX = 3;
  else view.CurrentLayer()->PosX = 0;
  const std::string before = Save(view);
  TMemoryStream s;
  if (size > 1) s.WriteBuffer(data + 1, int64_t(size - 1));
  s.SetPosition(0);
  try {
    if ((mode & 3) == 3) view.MergeSelectionFromStream(s);
    else view.LoadSelectionFromStream(s, TIERestoreSelectionOptions(mode & 3));
  } catch (const EReadError&) {
    if (Save(view) != before) std::abort();
    return 0;
  }
  TIEMask* m = view.SelectionMask();
  if (m->Width() != w || m->Height() != h) std::abort();
  if (!m->IsEmpty() && (m->X1() < 0 || m->Y1() < 0 || m->X2() >= w || m->Y2() >= h || m->X1() > m->X2() ||
                        m->Y1() > m->Y2()))
    std::abort();
  const std::string first = Save(view);
  Load(view, first);
  if (Save(view) != first) std::abort();
  return 0;
}

}  // namespace fuzz_ie_selection_stream
