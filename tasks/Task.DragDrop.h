// Dragging result files out of the host's window: the worker owns the files, so it runs
// the platform's drag of them on the host's request and reports how the drop ended.
#pragma once

#include <functional>

#include "dragdrop/DragDropFile.h"
#include "json/jsonobject.h"

using TDragFilesCb = std::function<void(TDragResult DragResult, bool Optimized)>;

class TDragDropFileHandler {
 public:
  TDragDropFileHandler() = default;
  // Drags Files (a JSON array; each element taken as text, in array order) and returns
  // when the drag has ended; Cb, when set, learns the result on the drag's thread before
  // that. While the drag runs the calling thread waits at most 1000 ms at a time and
  // writes the milliseconds each wait lasted to standard output, one line per wait.
  void DragDrop(const IPtr<IJsonObject>& Files, const TDragTypes& AllowedDragTypes, uint32_t PreferredDropEffect,
                const TDragFilesCb& Cb);

 private:
  TDragFilesCb FCb;
};

// A drag of Files allowing copy and move, preferring move (drop effect 2).
void DragDropFiles(const IPtr<IJsonObject>& Files, const TDragFilesCb& Cb);
