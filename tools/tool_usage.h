// The usage text of a command-line tool, shared by every tool's main: asked for with
// --help or -h it is the answer (standard output, exit code 0); after wrong arguments it is
// the complaint (standard error, exit code 2).
#pragma once

#include <cstdio>
#include <cstring>

namespace toolusage {

inline constexpr int ExitHelp = 0;
inline constexpr int ExitWrongUsage = 2;

// True when the command line asks for the usage: "--help" anywhere, or "-h" as the first
// argument (later on, "-h" could be a value such as a file name).
inline bool HelpAsked(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "-h") == 0) return true;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0) return true;
  return false;
}

// Prints Usage (ending with a line break) on standard output. 0, or 1 when it could not be
// written.
inline int Help(const char* Usage) {
  const bool ok = std::fputs(Usage, stdout) >= 0;
  return std::fflush(stdout) == 0 && ok ? ExitHelp : 1;
}

// Prints Usage on standard error and gives the exit code of wrong usage.
inline int WrongUsage(const char* Usage) {
  std::fputs(Usage, stderr);
  return ExitWrongUsage;
}

// Prints one line that says what was wrong, "TOOL: ..." on standard error, and gives the
// exit code of wrong usage.
inline int WrongArgument(const char* Tool, const char* What) {
  std::fprintf(stderr, "%s: %s\n", Tool, What);
  return ExitWrongUsage;
}

}  // namespace toolusage
