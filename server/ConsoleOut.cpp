#include "server/ConsoleOut.h"

#include <cstdio>
#include <string>

void WriteConsoleLine(std::string_view Line) {
  std::string s(Line);
  s += '\n';
  flockfile(stdout);
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
  funlockfile(stdout);
}
