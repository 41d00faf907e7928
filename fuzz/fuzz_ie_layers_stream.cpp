// Layers files and view states through the image view's readers. The first byte chooses
// the reader (even: LayersLoadFromStream, odd: LoadState), the rest is the stream. Besides
// not crashing: a refused stream raises EReadError and nothing else, the view's list stays
// usable (the current layer's bitmap is the working one) and flattens; an accepted raw
// layers file writes, reads back and writes again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/Classes.h"
#include "framework/SysUtils.h"
#include "imaging/core/imgutils.h"
#include "imaging/view/imagingview.h"

namespace fuzz_ie_layers_stream {

namespace {

// The selection part of a state is four bytes here: the selection reader has its own target.
class TStateView : public IEViews::TImagingView {
 public:
  using IEViews::TImagingView::TImagingView;
  void SaveSelectionToStream(TStream& S) override { S.WriteBuffer(&Marker, 4); }
  bool LoadSelectionFromStream(TStream& S, TIERestoreSelectionOptions) override {
    S.ReadBuffer(&Marker, 4);
    return true;
  }
  int32_t Marker = 0;
};

std::string Save(IEViews::TImagingView& v) {
  TMemoryStream s;
  v.LayersSaveToStream(s, -2);
  return std::string(static_cast<const char*>(s.Memory()), size_t(s.GetSize()));
}

void CheckUsable(IEViews::TImagingView& v) {
  if (v.LayersCount() < 1 || v.LayersCurrent() < 0 || v.LayersCurrent() >= v.LayersCount()) std::abort();
  if (!v.IEBitmap() || v.IEBitmap() != v.CurrentLayer()->Bitmap) std::abort();
  TIEBitmap flat;
  try {
    v.LayersDrawTo(&flat);
  } catch (const EOutOfMemory&) {
    // Layers placed past the image size limit are refused, not drawn.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = (IESetImageLimits(1u << 20, 1u << 24), true);
  (void)once;
  if (size < 1) return 0;
  const bool state = data[0] & 1;
  TMemoryStream s;
  if (size > 1) s.WriteBuffer(data + 1, int64_t(size - 1));
  s.SetPosition(0);
  TStateView v(nullptr);
  v.IEBitmap()->Allocate(3, 2, ie24RGB);
  v.LayersAdd(2, 2, ie24RGB, 1, 1);
  bool loaded = false;
  try {
    loaded = state ? v.LoadState(s) : v.LayersLoadFromStream(s);
  } catch (const EReadError&) {
    CheckUsable(v);
    return 0;
  }
  CheckUsable(v);
  if (!loaded || state) return 0;
  const std::string first = Save(v);
  TMemoryStream back;
  back.WriteBuffer(first.data(), int64_t(first.size()));
  back.SetPosition(0);
  TStateView again(nullptr);
  if (!again.LayersLoadFromStream(back)) std::abort();
  if (Save(again) != first) std::abort();
  return 0;
}

}  // namespace fuzz_ie_layers_stream
