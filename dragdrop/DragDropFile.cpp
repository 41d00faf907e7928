#include "dragdrop/DragDropFile.h"

#include <chrono>

#include "platform/DropBroker.h"

namespace {

TDragResult ResultOf(DropBroker::TOutcomeKind Kind) {
  switch (Kind) {
    case DropBroker::TOutcomeKind::Copy: return drDropCopy;
    case DropBroker::TOutcomeKind::Move: return drDropMove;
    case DropBroker::TOutcomeKind::Link: return drDropLink;
    case DropBroker::TOutcomeKind::Cancel: return drCancel;
    case DropBroker::TOutcomeKind::OutOfMemory: return drOutMemory;
    case DropBroker::TOutcomeKind::Async: return drAsync;
    case DropBroker::TOutcomeKind::Unknown: break;
  }
  return drUnknown;
}

}  // namespace

TDropFileSource::TDropFileSource(void* AOwner) : FOwner(AOwner) {}

TDropFileSource::~TDropFileSource() {
  // The drag's thread still calls back into this object until it ends.
  if (FDrag) FDrag->Join();
}

TDragResult TDropFileSource::Execute(bool Asynchronous) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FInProgress) return drUnknown;
    FInProgress = true;
  }
  if (FDrag) FDrag->Join();
  DropBroker::TDragRequest request;
  request.Files = Files;
  if (DragTypes.count(dtCopy)) request.AllowedEffects |= DropBroker::kEffectCopy;
  if (DragTypes.count(dtMove)) request.AllowedEffects |= DropBroker::kEffectMove;
  if (DragTypes.count(dtLink)) request.AllowedEffects |= DropBroker::kEffectLink;
  request.PreferredDropEffect = PreferredDropEffect;
  FDrag.reset(DropBroker::StartDrag(request, [this](const DropBroker::TOutcome& Outcome) {
    Finished(ResultOf(Outcome.Kind), Outcome.Optimized);
  }));
  if (Asynchronous) return drAsync;
  FDrag->Join();
  std::lock_guard<std::mutex> lock(FLock);
  return FLastResult;
}

void TDropFileSource::Finished(TDragResult Result, bool Optimized) {
  if (Result == drDropCopy || Result == drDropMove || Result == drDropLink) {
    bool keepOn = true;
    if (OnDrop) OnDrop(this, Result == drDropCopy ? dtCopy : Result == drDropMove ? dtMove : dtLink, keepOn);
  }
  if (OnAfterDrop) OnAfterDrop(this, Result, Optimized);
  {
    std::lock_guard<std::mutex> lock(FLock);
    FLastResult = Result;
    FInProgress = false;
  }
  FEnded.notify_all();
}

bool TDropFileSource::DragInProgress() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FInProgress;
}

bool TDropFileSource::WaitForDragEnd(uint32_t TimeoutMs) const {
  std::unique_lock<std::mutex> lock(FLock);
  return FEnded.wait_for(lock, std::chrono::milliseconds(TimeoutMs), [this] { return !FInProgress; });
}
