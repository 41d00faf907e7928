/*
 * Runs registered callbacks that give cached memory back, and measures the effect on resident
 * memory. Process-wide callbacks share one table behind a mutex, while each thread has its own
 * list that needs no lock. ReleaseIdleMemory runs only the shared table; a thread's list runs when
 * that thread calls ReleaseThreadIdleMemory.
 */
#include "framework/IdleMemory.h"

#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

struct TIdleReleases {
  std::mutex Lock;
  std::map<int64_t, std::function<void()>> Entries;
  // Counts up without reuse, so a handle already unregistered erases nothing.
  int64_t Next = 1;
};

TIdleReleases& IdleReleases() {
  static auto* r = new TIdleReleases;  // never destroyed: releases may unregister at exit
  return *r;
}

thread_local std::vector<std::function<void()>> tThreadIdleReleases;

}  // namespace

int64_t RegisterIdleRelease(std::function<void()> Release) {
  TIdleReleases& r = IdleReleases();
  std::lock_guard<std::mutex> g(r.Lock);
  const int64_t handle = r.Next++;
  r.Entries.emplace(handle, std::move(Release));
  return handle;
}

void UnregisterIdleRelease(int64_t Handle) {
  TIdleReleases& r = IdleReleases();
  std::lock_guard<std::mutex> g(r.Lock);
  r.Entries.erase(Handle);
}

void RegisterThreadIdleRelease(std::function<void()> Release) { tThreadIdleReleases.push_back(std::move(Release)); }

void ReleaseThreadIdleMemory() {
  for (const auto& release : tThreadIdleReleases) release();
}

int64_t ReleaseIdleMemory() {
  const int64_t before = ResidentMemoryBytes();
  {
    // One release at a time; each runs under the table's lock, so none is unregistered (and
    // its owner gone) while it runs.
    TIdleReleases& r = IdleReleases();
    std::lock_guard<std::mutex> g(r.Lock);
    // The mutex is not recursive: a release must not register or unregister process-wide releases
    // itself.
    for (const auto& [handle, release] : r.Entries) release();
  }
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
  const int64_t after = ResidentMemoryBytes();
  // Other threads may allocate meanwhile; growth is answered as 0, not as a negative number.
  return before > after ? before - after : 0;
}

int64_t ResidentMemoryBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  long long size = 0, resident = 0;
  const int n = std::fscanf(f, "%lld %lld", &size, &resident);
  std::fclose(f);
  if (n != 2) return 0;
  // The second field counts pages: 1000 pages of 4096 bytes give 4096000.
  return int64_t(resident) * int64_t(sysconf(_SC_PAGESIZE));
}
