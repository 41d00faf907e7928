// Memory a process keeps only to be faster, given back when it has been idle. Speed caches
// (decoded pictures kept for a next request, buffers a thread keeps between requests)
// register a release here; the server runs the releases once its request queue has stayed
// empty for a while, then hands the heap's free pages back to the system.
#pragma once

#include <cstdint>
#include <functional>

// Registers Release for process-wide caches. It runs on whichever thread finds the process
// idle, so it locks what it touches. Returns a handle for UnregisterIdleRelease.
int64_t RegisterIdleRelease(std::function<void()> Release);
void UnregisterIdleRelease(int64_t Handle);

// Registers Release for a buffer of the calling thread (a thread_local one): it runs on this
// thread, from ReleaseThreadIdleMemory, and is forgotten when the thread ends.
void RegisterThreadIdleRelease(std::function<void()> Release);
// Runs the calling thread's releases.
void ReleaseThreadIdleMemory();

// Runs every process-wide release, then returns the free pages of every heap arena to the
// system (the allocator keeps them otherwise). Answers the resident bytes given back.
int64_t ReleaseIdleMemory();

// The process's resident memory in bytes (0 when it cannot be read).
int64_t ResidentMemoryBytes();
