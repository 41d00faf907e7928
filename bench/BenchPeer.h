// A peer library timed inside one long-lived Python process: started once (so its start-up
// is never timed), it reads one line per run from its standard input and answers the
// seconds of that run (-1: not available), so our runs and the peer's can alternate.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace benchpeer {

class TPythonPeer {
 public:
  // Runs /usr/bin/python3 Script Args...
  TPythonPeer(const std::string& Script, const std::vector<std::string>& Args) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    std::vector<const char*> argv{"python3", Script.c_str()};
    for (const std::string& a : Args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    fPid = fork();
    if (fPid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      execv("/usr/bin/python3", const_cast<char* const*>(argv.data()));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    fTo = fdopen(in[1], "w");
    fFrom = fdopen(out[0], "r");
  }
  ~TPythonPeer() {
    if (fTo) std::fclose(fTo);
    if (fFrom) std::fclose(fFrom);
    if (fPid > 0) waitpid(fPid, nullptr, 0);
  }
  TPythonPeer(const TPythonPeer&) = delete;
  TPythonPeer& operator=(const TPythonPeer&) = delete;

  // Seconds of the run that Line asks for, or -1.
  double Time(const std::string& Line) {
    if (!fTo || !fFrom) return -1;
    std::fprintf(fTo, "%s\n", Line.c_str());
    std::fflush(fTo);
    double s = -1;
    if (std::fscanf(fFrom, "%lf", &s) != 1) return -1;
    return s;
  }

 private:
  pid_t fPid = -1;
  FILE* fTo = nullptr;
  FILE* fFrom = nullptr;
};

// The median of the runs that gave a time (0 when none did).
inline double Median(std::vector<double> v) {
  v.erase(std::remove_if(v.begin(), v.end(), [](double s) { return s < 0; }), v.end());
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace benchpeer
