// Stop requests from outside the process: Ctrl+C (SIGINT) and SIGTERM.
//
// The signal handler itself only writes the signal number to a pipe; a thread of this
// layer reads it and asks the installed stop handlers in turn, the most recently
// installed first, until one reports the signal as handled. Handlers therefore run on
// that thread, never in signal context, and may lock, allocate and call libraries. A
// signal that no handler takes takes its default course: the process ends.
//
// While a file is written in place (platform/SafeReplace.h), SIGINT, SIGTERM and SIGHUP
// are held back: the writing stops, the file's old bytes go back, and then the signal is
// sent again and reaches these handlers (or its default course) as usual.
#pragma once

#include <functional>

namespace Signals {

// Receives SIGINT or SIGTERM; returns true when it has handled the signal.
using TStopHandler = std::function<bool(int Signal)>;

// Installs a handler in front of the ones installed so far; the first call also installs
// the signal handling. Returns the id to remove it with.
int AddStopHandler(TStopHandler Handler);
// Removes a handler (an unknown id is ignored). Waits while the handler is running on the
// signal thread, unless called from that thread.
void RemoveStopHandler(int Id);
// Gives the signal its default course again, so that the next one ends the process.
void RestoreDefault(int Signal);
// Keeps SIGINT and SIGTERM away from the calling thread (another thread of the process
// takes them), so that its blocking calls are not interrupted by them.
void BlockStopSignals();

}  // namespace Signals
