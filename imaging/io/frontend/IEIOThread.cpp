#include "imaging/io/frontend/IEIOThread.h"

#include "imaging/io/frontend/ImagingIO.h"

namespace {
thread_local TIEIOThread* tCurrent = nullptr;
std::atomic<TIEViewPoster> gViewPoster{nullptr};
}  // namespace

void IESetViewPoster(TIEViewPoster Poster) { gViewPoster.store(Poster); }

bool IEPostToView(TIEView* View, TIEViewPost What, int32_t A, int32_t B) {
  const TIEViewPoster p = gViewPoster.load();
  return View && p && p(View, What, A, B);
}

void TIEIOThread::Start(TImagingIO* Owner, std::function<void()> Call) {
  auto t = std::make_shared<TIEIOThread>(Owner, std::move(Call));
  TImagingIOThreads& threads = *Owner->fThreads;
  // Registered, with its id, before the call can ask for it: the new thread first takes
  // this same lock.
  std::lock_guard<std::mutex> lock(threads.CS);
  threads.List.push_back(t);
  std::thread th([t] { t->Run(); });
  t->fThreadID = th.get_id();
  th.detach();
}

TIEIOThread* TIEIOThread::Current() { return tCurrent; }

void TIEIOThread::Run() {
  TImagingIOThreads& threads = *fOwner->fThreads;
  { std::lock_guard<std::mutex> wait(threads.CS); }
  tCurrent = this;
  {
    {
      std::lock_guard<std::mutex> lock(fLock);
      fWaitingTurn = true;
      fChanged.notify_all();
    }
    std::lock_guard<std::mutex> turn(threads.Work);
    {
      std::lock_guard<std::mutex> lock(fLock);
      fWaitingTurn = false;
    }
    SuspensionPoint();
    try {
      fCall();
    } catch (...) {
      fOwner->SetAborting(true);
    }
  }
  // The call's captures go before the owner may be destroyed.
  fCall = nullptr;
  tCurrent = nullptr;
  {
    std::lock_guard<std::mutex> lock(fLock);
    fEnded = true;
    fChanged.notify_all();
  }
  std::lock_guard<std::mutex> lock(threads.CS);
  for (auto it = threads.List.begin(); it != threads.List.end(); ++it)
    if (it->get() == this) {
      threads.List.erase(it);
      break;
    }
  // Signalled under the lock: once it is released the owner may be gone, and this thread
  // touches nothing of it any more.
  if (threads.List.empty()) threads.Finished.notify_all();
}

void TIEIOThread::Suspend() {
  std::unique_lock<std::mutex> lock(fLock);
  if (fEnded) return;
  fSuspendRequested = true;
  fChanged.wait(lock, [this] { return fSuspended || fEnded || fWaitingTurn; });
}

void TIEIOThread::Resume() {
  std::lock_guard<std::mutex> lock(fLock);
  fSuspendRequested = false;
  fChanged.notify_all();
}

void TIEIOThread::SuspensionPoint() {
  std::unique_lock<std::mutex> lock(fLock);
  if (!fSuspendRequested) return;
  fSuspended = true;
  fChanged.notify_all();
  fChanged.wait(lock, [this] { return !fSuspendRequested; });
  fSuspended = false;
}
