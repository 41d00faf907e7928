/*
 * Converts between kernel nice values and priority levels by negating the value and matching it
 * against ThreadPriorityValues.
 */
#include "raster/ThreadTools.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

NativeUInt GetCurrentThreadHandle() { return static_cast<NativeUInt>(::gettid()); }

TThreadPriority GetThreadPriorityLevel(NativeUInt ThreadHandle) {
  // A return of -1 is also a valid nice value (tpHigher), so only errno, cleared first, marks a
  // failure.
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(ThreadHandle));
  if (nice == -1 && errno != 0) {
    const int code = errno;
    throw EThread(Format(LoadResString("Thread-Fehler: %s (%d)"), std::strerror(code), code));
  }
  const int32_t value = -nice;
  for (int i = tpIdle; i <= tpTimeCritical; ++i)
    if (ThreadPriorityValues[i] == value) return static_cast<TThreadPriority>(i);
  // Nice 5 gives -5, which matches no level; setting the returned level again would change the
  // nice value to 0.
  return tpNormal;
}

TThreadPriority GetCurrentThreadPriorityLevel() { return GetThreadPriorityLevel(GetCurrentThreadHandle()); }

bool SetThreadPriorityLevel(NativeUInt ThreadHandle, TThreadPriority Priority) {
  return ::setpriority(PRIO_PROCESS, static_cast<id_t>(ThreadHandle), -ThreadPriorityValues[Priority]) == 0;
}
