// The in-process drop broker: what stands for the desktop's drag loop. A drag handed to
// it runs on a thread of the broker's own and ends with the outcome that a test has set
// (result, optimised flag, delay); with nothing set, as with no desktop session attached,
// the drag ends at once as cancelled. The broker keeps the last drag it was given, so a
// test can see which files, drag types and drop effect reached it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace DropBroker {

// The ways a drag can end, in the drop source's order: copy, move, link, cancel, out of
// memory, asynchronous, unknown.
enum class TOutcomeKind { Copy, Move, Link, Cancel, OutOfMemory, Async, Unknown };

struct TOutcome {
  TOutcomeKind Kind = TOutcomeKind::Cancel;
  bool Optimized = false;
  uint32_t DelayMs = 0;
};

// The drop effects a drag allows, as the platform's bits.
constexpr uint32_t kEffectCopy = 1;
constexpr uint32_t kEffectMove = 2;
constexpr uint32_t kEffectLink = 4;

struct TDragRequest {
  std::vector<std::string> Files;
  uint32_t AllowedEffects = 0;
  uint32_t PreferredDropEffect = 0;
};

// Sets (or, with nullopt, clears) the outcome of every later drag.
void SetOutcome(std::optional<TOutcome> Outcome);
// The last drag handed to the broker (empty before the first).
std::optional<TDragRequest> LastRequest();

// A running drag; joining it waits for its end.
class TDrag {
 public:
  TDrag() = default;
  TDrag(const TDrag&) = delete;
  TDrag& operator=(const TDrag&) = delete;
  ~TDrag();
  // Waits until the drag has ended and its completion has returned.
  void Join();

 private:
  friend TDrag* StartDrag(const TDragRequest&, std::function<void(const TOutcome&)>);
  struct TImpl;
  TImpl* FImpl = nullptr;
};

// Starts a drag on the broker's thread; Done runs on that thread when the drag ends.
// The caller owns the returned drag and must let it end (Join or delete) before Done's
// captures go away.
TDrag* StartDrag(const TDragRequest& Request, std::function<void(const TOutcome&)> Done);

}  // namespace DropBroker
