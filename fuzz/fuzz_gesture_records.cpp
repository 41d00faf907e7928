// Gesture records: any bytes are delivered record by record to a form whose control reads
// and closes the handles and configures itself, or refused naming the record; no handle
// stays open and nothing breaks the windows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/Controls.h"
#include "platform/Gestures.h"

namespace fuzz_gesture_records {

using namespace PlatformUI;

namespace {
class TReader : public TCustomControl {
 public:
  explicit TReader(TComponent* Owner) : TCustomControl(Owner) {}
  void WndProc(TMessage& M) override {
    if (M.Msg == WM_GESTURENOTIFY) {
      const TGestureConfig list[] = {{GID_PAN, 23, 8}, {GID_ZOOM, 1, 0}};
      SetGestureConfig(Handle(), 0, 2, list, sizeof(TGestureConfig));
      return;
    }
    if (M.Msg == WM_GESTURE) {
      TGestureInfo g;
      const auto h = HGESTUREINFO(uint32_t(M.LParam));
      if (!GetGestureInfo(h, g)) std::abort();  // a delivered record has its handle
      if (g.ID & 1) CloseGestureInfoHandle(h);
      return;
    }
    TCustomControl::WndProc(M);
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 48 * 256) return 0;
  TForm form(nullptr);
  form.SetBounds(0, 0, 120, 90);
  auto* reader = new TReader(&form);
  reader->SetBounds(5, 5, 60, 40);
  reader->SetParent(&form);
  form.HandleNeeded();
  const TGestureFeedResult r = FeedGestureRecords(data, size);
  if (r.Error.empty() && r.Delivered != size / 48) std::abort();
  if (OpenGestureInfoCount() != 0) std::abort();
  ClearGestureLog();
  return 0;
}

}  // namespace fuzz_gesture_records
