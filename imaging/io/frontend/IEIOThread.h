// The I/O thread of TImagingIO: runs one call of the front end on a std::thread. The
// thread is in its owner's list from before it runs until its call has returned, so the
// call, which asks IsInsideAsyncThread, runs synchronously there. Exceptions of the call
// end in the owner's Aborting. Internal to the front end.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TImagingIO;
class TIEIOThread;
class TIEView;

// How the load/save component reaches an attached image view of the view library: on the
// main thread directly, from an I/O thread never by calling it (it belongs to the main
// thread) but by posting to it. The view library installs the poster; it answers false for
// a view that is not one of its image views.
// iepUpdate: repaint, then the image changed; iepProgress: percentage A; iepFinishWork;
// iepDpi: the resolution A x B.
enum TIEViewPost { iepUpdate, iepProgress, iepFinishWork, iepDpi };
using TIEViewPoster = bool (*)(TIEView* View, TIEViewPost What, int32_t A, int32_t B);
void IESetViewPoster(TIEViewPoster Poster);
bool IEPostToView(TIEView* View, TIEViewPost What, int32_t A = 0, int32_t B = 0);

// The owner's list of running threads and the signal that it became empty. The threads of
// one owner take turns (Work): they share its working bitmap and parameters, which two
// codecs at once would tear.
struct TImagingIOThreads {
  mutable std::mutex CS;
  std::mutex Work;
  std::condition_variable Finished;
  std::vector<std::shared_ptr<TIEIOThread>> List;
};

class TIEIOThread {
 public:
  TIEIOThread(TImagingIO* Owner, std::function<void()> Call) : fOwner(Owner), fCall(std::move(Call)) {}

  // Registers a new thread with Owner and starts it.
  static void Start(TImagingIO* Owner, std::function<void()> Call);
  // The I/O thread the caller runs on, or null.
  static TIEIOThread* Current();

  TImagingIO* Owner() const { return fOwner; }
  std::thread::id ThreadID() const { return fThreadID; }

  // Asks the thread to stop at its next progress report and waits until it has (or until
  // its call has ended). A thread still waiting for its turn counts as held: it stops
  // before its call begins.
  void Suspend();
  void Resume();
  // Called by the owner's progress handler on this thread.
  void SuspensionPoint();

 private:
  void Run();

  TImagingIO* fOwner;
  std::function<void()> fCall;
  std::thread::id fThreadID;
  std::mutex fLock;
  std::condition_variable fChanged;
  bool fSuspendRequested = false;
  bool fSuspended = false;
  bool fWaitingTurn = false;
  bool fEnded = false;
};
