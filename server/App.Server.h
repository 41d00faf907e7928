// The server phase: stop handling, the service and control servers on threads of their
// own, the port file the host reads, and the main thread's loop that serves calls handed
// to it by other threads until Ctrl+C or SIGTERM.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "server/App.Worker.h"
#include "server/ParameterParser.h"

// Exit codes of the server phase.
inline constexpr int ExitStopped = 0;
// An empty port range, or another option the worker cannot serve with (the reason goes to
// standard error).
inline constexpr int ExitBadOptions = 1;
inline constexpr int ExitNoPort = 2;
// A word on the command line that is none of the worker's options: 2, as for every tool's
// wrong usage (the same code as ExitNoPort; the line on standard error tells them apart).
inline constexpr int ExitWrongUsage = 2;
// A start that failed with an exception (its class and message are printed).
inline constexpr int ExitStartFailed = 3;

// What a server thread is handed; shared, so that it outlives a main thread that gives
// up waiting for it.
struct TServerThreadParams {
  int PortRangeStart = 49152;
  int PortRangeEnd = 65535;
  uint8_t Mode = 0;
  int WorkerThreads = 1;
  TManualResetEvent Sync;      // set once the server runs (or could not start)
  int BoundPort = 0;           // written by the server thread before Sync
  std::string Problem;         // why no port was bound (BoundPort 0), written before Sync
  TManualResetEvent Finished;  // set when the server thread has ended
};

// The ports a server draws from, [Start, End) (Start alone when both are equal).
struct TPortRange {
  int Start;
  int End;
};
// The service server's range is that of the options (the one port of -devPort when
// given); the control server's is the same, except with -devPort, where it is the
// default range.
TPortRange ServicePortRange(const TServerOptions& Options);
TPortRange ControlPortRange(const TServerOptions& Options);

// The I/O threads of the service server's context (the control server has one).
int ServiceIOThreads();

// The body of a server thread: a context, the worker class of the role ("backend" for
// the IO and thumbnail workers, "control" for the control worker) and Start.
void ServerThreadProc(const std::shared_ptr<TServerThreadParams>& Params);

// The port file pwk_<pid>.json in the temporary folder, {"default":<service>,
// "control":<control>}. Created under an exclusive staging name with mode 0600 and renamed
// into place; removed when the object goes (if it is still the file written).
class TPortFile {
 public:
  TPortFile(std::string FileName, int Handle) : FFileName(std::move(FileName)), FHandle(Handle) {}
  ~TPortFile();
  TPortFile(const TPortFile&) = delete;
  TPortFile& operator=(const TPortFile&) = delete;
  const std::string& FileName() const { return FFileName; }
  void Remove();

 private:
  std::string FFileName;
  int FHandle;
};

// Writes the port file into Folder (the temporary folder when empty), which is created
// with its missing parents. Raises EFCreateError when the file cannot be written or put
// in place.
std::unique_ptr<TPortFile> WritePortFile(uint16_t ServicePort, uint16_t ControlPort, const std::string& Folder = {});

// Removes the port files pwk_<pid>.json in Folder (the temporary folder when empty) that
// workers of this user left behind when they were killed: a file goes when its process
// no longer runs, or runs another program that does not hold the file open. Files of
// other users, links, other names and the files of live workers stay. Failures are
// ignored (the start goes on). Runs at start-up, since a killed process removes nothing.
void RemoveStalePortFiles(const std::string& Folder = {});

// The server phase; returns the exit code (ExitStopped after a stop request).
int RunServer();

// Asks the server phase to end, as Ctrl+C and SIGTERM do.
void RequestServerStop();
bool ServerStopRequested();
