// Thread priorities in the program's terms, read and set on the platform's threads.
//
// A thread handle here is the kernel's thread id. The platform priority of a thread is
// its nice value negated, so the table below reads in the usual direction (higher is
// more urgent): nice 15 is tpIdle, nice 0 tpNormal, nice -15 tpTimeCritical.
#pragma once

#include <cstdint>

#include "framework/InterfaceImp.h"
#include "framework/SysUtils.h"

PWK_DECLARE_EXCEPTION(EThread, Exception);

enum TThreadPriority : uint8_t { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// The platform priority value of each level.
inline constexpr int32_t ThreadPriorityValues[] = {-15, -2, -1, 0, 1, 2, 15};

// The calling thread's handle.
NativeUInt GetCurrentThreadHandle();
// The level whose value equals the thread's platform priority, tpNormal when none does.
// EThread "Thread-Fehler: %s (%d)" (error text and code) when the platform cannot tell.
TThreadPriority GetThreadPriorityLevel(NativeUInt ThreadHandle);
TThreadPriority GetCurrentThreadPriorityLevel();
// False when the platform refuses (raising a priority needs a privilege here).
bool SetThreadPriorityLevel(NativeUInt ThreadHandle, TThreadPriority Priority);
