/*
 * Simulates a drag: StartDrag records the request and copies the configured outcome under one
 * lock, then a new thread waits out the delay and passes that copy to Done.
 */
#include "platform/DropBroker.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace DropBroker {

namespace {
std::mutex GLock;
std::optional<TOutcome> GOutcome;
std::optional<TDragRequest> GLast;
}  // namespace

struct TDrag::TImpl {
  std::thread Thread;
};

void SetOutcome(std::optional<TOutcome> Outcome) {
  std::lock_guard<std::mutex> lock(GLock);
  GOutcome = Outcome;
}

std::optional<TDragRequest> LastRequest() {
  std::lock_guard<std::mutex> lock(GLock);
  return GLast;
}

TDrag::~TDrag() {
  Join();
  delete FImpl;
}

void TDrag::Join() {
  // After the first join the thread is no longer joinable, so calling Join and then deleting the
  // drag does not join twice.
  if (FImpl && FImpl->Thread.joinable()) FImpl->Thread.join();
}

TDrag* StartDrag(const TDragRequest& Request, std::function<void(const TOutcome&)> Done) {
  TOutcome outcome;
  {
    std::lock_guard<std::mutex> lock(GLock);
    GLast = Request;
    if (GOutcome) outcome = *GOutcome;
  }
  TDrag* drag = new TDrag;
  drag->FImpl = new TDrag::TImpl;
  drag->FImpl->Thread = std::thread([outcome, Done = std::move(Done)] {
    if (outcome.DelayMs) std::this_thread::sleep_for(std::chrono::milliseconds(outcome.DelayMs));
    if (Done) Done(outcome);
  });
  return drag;
}

}  // namespace DropBroker
