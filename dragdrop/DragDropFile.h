// The drop source for files: a drag of a list of files out of the process. The drag
// itself is the platform's (the in-process drop broker on Linux); this component hands
// it the files, the allowed drag types and the preferred drop effect, and reports how
// the drop ended through its events.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dragdrop/DragDrop.h"

namespace DropBroker {
class TDrag;
}

enum TDragResult { drDropCopy, drDropMove, drDropLink, drCancel, drOutMemory, drAsync, drUnknown };

class TDropFileSource {
 public:
  // Fires when the target accepted the drop (copy, move or link).
  using TDropEvent = std::function<void(TDropFileSource* Sender, TDragType DragType, bool& ContinueDrop)>;
  // Fires once the drag has ended, however it ended; with an asynchronous drag on the
  // drag's own thread, before DragInProgress clears.
  using TAfterDropEvent = std::function<void(TDropFileSource* Sender, TDragResult DragResult, bool Optimized)>;

  // The owner is kept for the component model's sake only.
  explicit TDropFileSource(void* AOwner);
  TDropFileSource(const TDropFileSource&) = delete;
  TDropFileSource& operator=(const TDropFileSource&) = delete;
  // Waits for a drag still running.
  ~TDropFileSource();

  std::vector<std::string> Files;
  TDragTypes DragTypes{dtCopy};
  uint32_t PreferredDropEffect = 0;
  TDropEvent OnDrop;
  TAfterDropEvent OnAfterDrop;

  // Starts the drag. Synchronous: returns how it ended. Asynchronous: the drag runs on
  // the platform's drag thread and drAsync comes back at once; a source already dragging
  // answers drUnknown.
  TDragResult Execute(bool Asynchronous);
  bool DragInProgress() const;
  // Waits until the drag has ended or TimeoutMs have passed; true when it has ended.
  bool WaitForDragEnd(uint32_t TimeoutMs) const;

 private:
  void Finished(TDragResult Result, bool Optimized);

  [[maybe_unused]] void* FOwner;
  mutable std::mutex FLock;
  mutable std::condition_variable FEnded;
  bool FInProgress = false;
  TDragResult FLastResult = drUnknown;
  std::unique_ptr<DropBroker::TDrag> FDrag;
};
