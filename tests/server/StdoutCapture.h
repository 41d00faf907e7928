// Standard output caught in a file of its own for the life of the object, readable while
// other threads still write to it. Tests whose console lines come from worker threads
// wait for the line they expect (bounded) instead of reading once and hoping every
// thread has written by then.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "server/ConsoleOut.h"

class TStdoutCapture {
 public:
  TStdoutCapture() {
    char name[] = "/tmp/pwk_stdout_XXXXXX";
    FFile = ::mkstemp(name);
    if (FFile >= 0) ::unlink(name);
    FlushConsole();
    std::fflush(stdout);
    FSaved = ::dup(STDOUT_FILENO);
    if (FFile >= 0 && FSaved >= 0) ::dup2(FFile, STDOUT_FILENO);
  }
  ~TStdoutCapture() {
    FlushConsole();
    std::fflush(stdout);
    if (FSaved >= 0) {
      ::dup2(FSaved, STDOUT_FILENO);
      ::close(FSaved);
    }
    if (FFile >= 0) ::close(FFile);
  }
  TStdoutCapture(const TStdoutCapture&) = delete;
  TStdoutCapture& operator=(const TStdoutCapture&) = delete;

  // Everything written so far (lines posted to the console writer included).
  std::string Text() {
    FlushConsole();
    std::fflush(stdout);
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
      ssize_t n = ::pread(FFile, buffer, sizeof buffer, at);
      if (n <= 0) break;
      text.append(buffer, size_t(n));
      at += n;
    }
    return text;
  }

  // True once Needle has been written, false when Timeout passed first.
  bool WaitFor(const std::string& Needle, std::chrono::milliseconds Timeout = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + Timeout;
    while (Text().find(Needle) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  int FFile = -1;
  int FSaved = -1;
};
