// The usage text of a command-line tool, shared by every tool's main: asked for with
// --help or -h it is the answer (standard output, exit code 0); after wrong arguments it is
// the complaint (standard error, exit code 2).
#pragma once

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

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

// Writes that fail say so. A write past the file size limit (ulimit -f) fails with EFBIG,
// which the tool's save reports and cleans up after, instead of the signal ending the tool
// half-way through a save (its temporary file left behind). And what the tool printed must
// have reached its standard output (a full disk or the size limit where it is redirected
// into a file): when it did not, the tool says so and ends with exit code 1 instead of
// passing the cut output off as done. Called first thing in main.
// Why the standard output took no more: stdio keeps no cause, and errno has moved on since.
// A file at the size limit, a disk with no room, or a device that refuses a byte (/dev/full)
// says it again.
inline int StandardOutputFault(int Seen) {
  const int fd = ::fileno(stdout);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return Seen ? Seen : EIO;
  if (S_ISREG(st.st_mode)) {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        uint64_t(st.st_size) >= uint64_t(limit.rlim_cur))
      return EFBIG;
    struct statvfs fs {};
    if (::fstatvfs(fd, &fs) == 0 && fs.f_bavail == 0) return ENOSPC;
  } else if (S_ISCHR(st.st_mode) && ::write(fd, "", 1) < 0) {
    return errno;
  }
  return Seen ? Seen : EIO;
}

inline void StandardOutputCheck() {
  const int seen = errno;
  const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout);
  if (!failed) return;
  std::fprintf(stderr, "%s: cannot write the standard output: %s\n", program_invocation_short_name,
               std::strerror(StandardOutputFault(seen)));
  std::_Exit(1);
}
inline void WritesFailAndSayWhy() {
  std::signal(SIGXFSZ, SIG_IGN);
  std::atexit(StandardOutputCheck);
}

// ---- Files named on the command line ----------------------------------------------------

// Why File cannot be read, in the system's words ("No such file or directory", "Is a
// directory", "Permission denied"); empty when its first byte reads (or it is empty).
inline std::string CannotRead(const std::string& File) {
  std::FILE* f = std::fopen(File.c_str(), "rb");
  if (!f) return std::strerror(errno);
  const bool failed = std::fgetc(f) == EOF && std::ferror(f);
  const int error = errno;
  std::fclose(f);
  return failed ? std::strerror(error) : std::string();
}

// Why Folder cannot serve as a folder to read ("No such file or directory", "not a
// folder"); empty when it can.
inline std::string NotAFolder(const std::string& Folder) {
  struct stat st {};
  if (stat(Folder.c_str(), &st) != 0) return std::strerror(errno);
  return S_ISDIR(st.st_mode) ? std::string() : std::string("not a folder");
}

// ---- Numbers on the command line --------------------------------------------------------
// A number an option takes is read whole ("12abc", "", " 5" and "0x10" are no numbers) and
// must lie in the option's range; anything else is wrong usage, said in one line.

// Text as a whole decimal integer in [Lo, Hi].
inline bool WholeNumber(const std::string& Text, long long Lo, long long Hi, long long& Out) {
  if (Text.empty() || !(Text[0] == '-' || Text[0] == '+' || (Text[0] >= '0' && Text[0] <= '9'))) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(Text.c_str(), &end, 10);
  if (errno != 0 || end != Text.c_str() + Text.size() || v < Lo || v > Hi) return false;
  Out = v;
  return true;
}

// Text as a whole finite decimal number in [Lo, Hi] ("1.5", "-2", "3e4"; not "0x10", which
// the C library would read as a hexadecimal number, nor "nan" or "inf").
inline bool RealNumber(const std::string& Text, double Lo, double Hi, double& Out) {
  if (Text.empty() || !(Text[0] == '-' || Text[0] == '+' || Text[0] == '.' || (Text[0] >= '0' && Text[0] <= '9')))
    return false;
  for (char c : Text)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return false;
  char* end = nullptr;
  const double v = std::strtod(Text.c_str(), &end);
  if (end != Text.c_str() + Text.size() || !std::isfinite(v) || v < Lo || v > Hi) return false;
  Out = v;
  return true;
}

// Text as a whole decimal number, or one that is not finite spelt "nan", "inf", "-inf" or
// "+inf" (a check script hands such numbers on on purpose). A number past the range of a
// double is none.
inline bool AnyRealNumber(const std::string& Text, double& Out) {
  if (Text == "nan") {
    Out = std::nan("");
    return true;
  }
  if (Text == "inf" || Text == "+inf" || Text == "-inf") {
    Out = Text[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    return true;
  }
  return RealNumber(Text, -HUGE_VAL, HUGE_VAL, Out);
}

// Text as two whole numbers in [Lo, Hi] joined by Sep ("640x480" with 'x', "10,-4" with ',').
inline bool WholeNumberPair(const std::string& Text, char Sep, long long Lo, long long Hi, long long& A,
                            long long& B) {
  const size_t p = Text.find(Sep);
  long long a = 0, b = 0;
  if (p == std::string::npos || !WholeNumber(Text.substr(0, p), Lo, Hi, a) || !WholeNumber(Text.substr(p + 1), Lo, Hi, b))
    return false;
  A = a;
  B = b;
  return true;
}

// A wrong argument met deep inside a tool. Not a std::exception: the tools' handlers of
// failures (exit code 1) let it pass on to main, which answers with Refuse (exit code 2).
struct EWrongArgument {
  std::string What;
};

inline std::string NumberText(double V) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", V);
  return b;
}

// The value of Option as a whole number in [Lo, Hi]; raises EWrongArgument otherwise.
inline long long IntArg(const std::string& Option, const std::string& Text, long long Lo, long long Hi) {
  long long v = 0;
  if (!WholeNumber(Text, Lo, Hi, v))
    throw EWrongArgument{Option + " " + Text + ": not a whole number from " + std::to_string(Lo) + " to " +
                         std::to_string(Hi)};
  return v;
}

// The value of Option as a whole number from 0 to 2^64 - 1 (a seed); raises
// EWrongArgument otherwise.
inline unsigned long long Unsigned64Arg(const std::string& Option, const std::string& Text) {
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = Text.empty() ? 0 : std::strtoull(Text.c_str(), &end, 10);
  if (Text.empty() || Text[0] < '0' || Text[0] > '9' || errno != 0 || end != Text.c_str() + Text.size())
    throw EWrongArgument{Option + " " + Text + ": not a whole number from 0 to 18446744073709551615"};
  return v;
}

// The value of Option as a number in [Lo, Hi]; raises EWrongArgument otherwise.
inline double RealArg(const std::string& Option, const std::string& Text, double Lo, double Hi) {
  double v = 0;
  if (!RealNumber(Text, Lo, Hi, v))
    throw EWrongArgument{Option + " " + Text + ": not a number from " + NumberText(Lo) + " to " + NumberText(Hi)};
  return v;
}

// The value of Option as a number, "nan", "inf", "-inf" or "+inf"; raises EWrongArgument
// otherwise.
inline double AnyRealArg(const std::string& Option, const std::string& Text) {
  double v = 0;
  if (!AnyRealNumber(Text, v)) throw EWrongArgument{Option + " " + Text + ": not a number (nor nan, inf, -inf)"};
  return v;
}

// The value of Option as two whole numbers in [Lo, Hi] joined by Sep (Shape names them for
// the message, e.g. "WxH" or "X,Y"); raises EWrongArgument otherwise.
inline void PairArg(const std::string& Option, const std::string& Text, char Sep, const char* Shape, long long Lo,
                    long long Hi, int32_t& A, int32_t& B) {
  long long a = 0, b = 0;
  if (!WholeNumberPair(Text, Sep, Lo, Hi, a, b))
    throw EWrongArgument{Option + " " + Text + ": not " + Shape + ", each a whole number from " + std::to_string(Lo) +
                         " to " + std::to_string(Hi)};
  A = int32_t(a);
  B = int32_t(b);
}

// The value of Option as a colour RRGGBB (six hexadecimal digits, "#" or "0x" before them
// allowed); raises EWrongArgument otherwise.
inline unsigned long HexColour(const std::string& Option, const std::string& Text) {
  std::string digits = Text;
  if (!digits.empty() && digits[0] == '#') digits = digits.substr(1);
  else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
  bool ok = digits.size() == 6;
  for (char c : digits) ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
  if (!ok) throw EWrongArgument{Option + " " + Text + ": not a colour RRGGBB (six hexadecimal digits)"};
  return std::strtoul(digits.c_str(), nullptr, 16);
}

// The one line for an EWrongArgument, and the exit code of wrong usage.
inline int Refuse(const char* Tool, const EWrongArgument& E) { return WrongArgument(Tool, E.What.c_str()); }

}  // namespace toolusage
