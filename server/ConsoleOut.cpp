#include "server/ConsoleOut.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/Signals.h"

namespace {

constexpr size_t MaxPending = 1 << 20;
// How long the writer lets lines gather before it writes them.
constexpr std::chrono::milliseconds kGatherTime{2};

// Set in the child of a fork made once the writer thread runs.
std::atomic<bool> gForkedChild{false};

// The lines waiting for the writer thread, and the writer thread itself. Whoever writes
// to standard output holds FWriteLock from taking the waiting lines until they are out,
// so batches leave in the order they were taken, and a synchronous line follows every
// line given before it.
class TConsole {
 public:
  static TConsole& Instance() {
    // Never destroyed: threads may still log while the process ends.
    static TConsole* console = new TConsole();
    return *console;
  }

  void Post(std::string_view line) {
    if (gForkedChild.load(std::memory_order_relaxed)) return Write(line, true);
    {
      std::lock_guard<std::mutex> lock(FLock);
      // A console nobody reads holds the callers up, as a plain write would, rather than
      // letting the waiting lines grow without end.
      if (!FClosed && FPending.size() < MaxPending && StartWriter()) {
        FPending.append(line);
        FPending += '\n';
        if (FWriterWaiting) FWake.notify_one();
        return;
      }
    }
    Write(line, true);  // no writer (any more): the caller writes
  }

  // Writes the waiting lines, and then line when hasLine, on the calling thread.
  void Write(std::string_view line, bool hasLine) {
    if (gForkedChild.load(std::memory_order_relaxed)) {
      // A child of fork has no writer thread, and a lock held by another thread of the
      // parent stays held; the waiting lines are the parent's to write.
      if (hasLine) Out(std::string(line) + '\n');
      return;
    }
    std::lock_guard<std::mutex> write(FWriteLock);
    // The two buffers take turns, so that a steady stream of lines allocates nothing.
    FBatch.clear();
    {
      std::lock_guard<std::mutex> lock(FLock);
      FBatch.swap(FPending);
    }
    if (hasLine) {
      FBatch.append(line);
      FBatch += '\n';
    }
    Out(FBatch);
  }

  // Ends the writer thread once every waiting line is out; later lines are written by
  // their callers.
  void Close() {
    if (gForkedChild.load(std::memory_order_relaxed)) return;
    std::thread writer;
    {
      std::lock_guard<std::mutex> lock(FLock);
      FClosed = true;
      FWake.notify_one();
      writer.swap(FWriter);
    }
    if (writer.joinable()) writer.join();
    Write({}, false);
  }

 private:
  // Under FLock. False when no writer thread runs or can be started.
  bool StartWriter() {
    if (FWriter.joinable()) return true;
    if (FStartFailed) return false;
    // The lines still waiting when the process ends are written on its way out; a child
    // of fork writes its own lines itself.
    if (!FAtExit) {
      FAtExit = std::atexit([] { TConsole::Instance().Close(); }) == 0 &&
                pthread_atfork(nullptr, nullptr, [] { gForkedChild.store(true); }) == 0;
      if (!FAtExit) {
        FStartFailed = true;
        return false;
      }
    }
    try {
      FWriter = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      FStartFailed = true;
      return false;
    }
    return true;
  }

  void Run() {
    Signals::BlockStopSignals();
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
      FWriterWaiting = true;
      FWake.wait(lock, [this] { return !FPending.empty() || FClosed; });
      FWriterWaiting = false;
      if (FPending.empty()) break;  // closed
      const bool closing = FClosed;
      lock.unlock();
      // The lines posted meanwhile leave with these in one write: a busy server posts a
      // line per request, and a wake-up and a write for each cost the requests more than
      // the lines are worth.
      if (!closing) std::this_thread::sleep_for(kGatherTime);
      Write({}, false);
      lock.lock();
    }
  }

  static void Out(const std::string& text) {
    if (text.empty()) return;
    flockfile(stdout);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    funlockfile(stdout);
  }

  std::mutex FLock;  // FPending and the writer's state
  std::condition_variable FWake;
  std::string FPending;
  bool FWriterWaiting = false;
  bool FClosed = false;
  bool FStartFailed = false;
  bool FAtExit = false;
  std::thread FWriter;
  std::mutex FWriteLock;  // held while lines go out
  std::string FBatch;     // the lines going out; under FWriteLock
};

}  // namespace

void WriteConsoleLine(std::string_view Line) { TConsole::Instance().Write(Line, true); }

void PostConsoleLine(std::string_view Line) { TConsole::Instance().Post(Line); }

void FlushConsole() { TConsole::Instance().Write({}, false); }
