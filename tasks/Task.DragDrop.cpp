/*
 * Runs a file drag to its end on the calling thread: the JSON list becomes the source's file list,
 * the drag is started, and a loop waits in slices until it is over. The result reaches the
 * caller's callback through the source's after-drop event.
 */
#include "tasks/Task.DragDrop.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace {

// The longest single wait of the calling thread on the drag's end.
constexpr uint32_t kDragWaitMs = 1000;
// The platform's drop effect for moving.
constexpr uint32_t kDropEffectMove = 2;

uint64_t TickCount() {
  using namespace std::chrono;
  // The steady clock never runs backwards, so the unsigned difference of two readings cannot wrap.
  return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string ElementText(const IPtr<IJsonObject>& Element) {
  if (!Element) return std::string();
  // A string is taken raw, since its JSON form would carry quotes and escapes into the file name.
  return IsJsonType(Element, stString) ? Element->AsString() : Element->AsJSon();
}

}  // namespace

void TDragDropFileHandler::DragDrop(const IPtr<IJsonObject>& Files, const TDragTypes& AllowedDragTypes,
                                    uint32_t PreferredDropEffect, const TDragFilesCb& Cb) {
  FCb = Cb;
  TDropFileSource source(nullptr);
  source.DragTypes = AllowedDragTypes;
  source.SetPreferredDropEffect(int32_t(PreferredDropEffect));
  // Anything but an array adds no files, yet the drag is still executed.
  if (IsJsonType(Files, stArray)) {
    TJsonArray* elements = Files->AsArray();
    for (int32_t i = 0; i < elements->Length(); ++i) source.Files().Add(ElementText(elements->GetO(i)));
  }
  source.OnDrop = [](TCustomDropSource*, TDragType, bool&) {};
  // Captures this, so the handler must outlive the drag; the loop below keeps DragDrop from
  // returning earlier.
  source.OnAfterDrop = [this](TCustomDropSource*, TDragResult DragResult, bool Optimized) {
    if (FCb) FCb(DragResult, Optimized);
  };
  source.Execute(true);
  while (source.DragInProgress()) {
    uint64_t start = TickCount();
    source.WaitForDragEnd(kDragWaitMs);
    std::printf("%llu\n", static_cast<unsigned long long>(TickCount() - start));
    std::fflush(stdout);
  }
}

void DragDropFiles(const IPtr<IJsonObject>& Files, const TDragFilesCb& Cb) {
  TDragDropFileHandler handler;
  handler.DragDrop(Files, {dtCopy, dtMove}, kDropEffectMove, Cb);
}
