// The worker's command line, read two ways: the server options (ports, worker threads,
// role) from the argument list, and the start switches (localize and its folder) through
// a small tokenizer of the whole command-line text.
#pragma once

#include <cstdint>
#include <string>

#include <vector>

#include "framework/SysUtils.h"

struct TServerOptions {
  int PortRangeStart = 49152;
  int PortRangeEnd = 65535;
  uint8_t Mode = 0;  // 0 IO worker, 1 thumbnail worker, 2 control worker
  int WorkerThreads = 1;
  // The fixed port of -devPort (-1: none). The range above is then that one port; it is
  // the service server's, while the control server draws from the default range.
  int DevPort = -1;
};

// The process's arguments, the program path first. Read from /proc/self/cmdline unless
// the entry routine (or a test) has set them.
const std::vector<std::string>& ProcessArguments();
void SetProcessArguments(std::vector<std::string> args);
// The arguments as one command-line text: separated by blanks, an argument that holds a
// blank (or is empty) enclosed in quotes.
std::string ProcessCommandLine();
// The same text of the given arguments.
std::string CommandLineText(const std::vector<std::string>& Args);

// The most worker threads a server runs (more are refused on the command line).
inline constexpr int MaxServerWorkerThreads = 256;

// Why ParseServerOptions refused a command line.
enum class TOptionsFault {
  None,
  // A value the worker cannot serve with: a number out of its range or no whole number, a
  // mode it does not have, an empty port range (the worker ends with exit code 1).
  Value,
  // Not a command line of the worker: a name it does not have (names are case-sensitive),
  // a name without its value (last, or followed by another name), or a word that is no
  // name's value (the worker shows its usage and ends with exit code 2).
  Usage,
};

// Fills Options from the argument list (Args[0] is the program): each option is one of
// the names -portRangeStart, -portRangeEnd, -workerThreads, -mode, -devPort followed by
// its value; a later one overrides an earlier one. False when the worker cannot serve
// with them: a word that is none of this (Fault Usage), or (Fault Value) the port range is
// empty (start above end), a port (of -portRangeStart, -portRangeEnd, -devPort) is not a
// whole number from 1 to 65535, -workerThreads is not one from 1 to
// MaxServerWorkerThreads, or -mode names neither "io" nor "thumbnail" (in any case). A
// wrong usage outranks a wrong value. Problem (when given) then says the first such fault
// in one line, and is empty otherwise.
bool ParseServerOptions(TServerOptions& Options, const std::vector<std::string>& Args, std::string* Problem = nullptr,
                        TOptionsFault* Fault = nullptr);
bool ParseServerOptions(TServerOptions& Options, std::string* Problem = nullptr, TOptionsFault* Fault = nullptr);

// The command line of the localize mode (Args[0] is the program): the switch localize
// (found as HasSwitch finds it) with its folder glued to it, and no other argument. False
// otherwise, Problem (when given) then saying why in one line.
bool CheckLocalizeArguments(const std::vector<std::string>& Args, std::string* Problem = nullptr);


enum class TParseKind { pkParameter, pkString };

class TParameterParser {
 public:
  // pkParameter tokenizes the process's command line, pkString starts from empty text.
  explicit TParameterParser(TParseKind vParseKind);
  // A parser of the given text, as if it were the command line (pkParameter) or a string.
  TParameterParser(TParseKind vParseKind, std::string Text);

  int Count() const { return int(FParams.size()); }
  bool Params(int& First) const;
  bool Params() const;
  std::string PParamStr(int Nr) const;

  bool Param(char c) const;
  std::string GetParam(char c) const;
  std::string GetParamFileName(char c) const;
  bool Param(const std::string& Value) const;
  std::string GetParam(const std::string& Value) const;
  std::string GetParamFileName(const std::string& c) const;

  int FileNameCount() const;
  std::string GetFileName(int Nr) const;
  std::string AllParameters() const;

  void FreeParameters() { FParams.clear(); }
  void GetParameters();

 private:
  int FindParam(char c) const;
  int FindParam(const std::string& Value) const;

  std::vector<std::string> FParams;
  TParseKind FParseKind;
  std::string FText;
};

// The process-wide command-line parser, made on first use.
TParameterParser& GetParameterParser();
bool HasSwitch(const std::string& Name);
std::string GetSwitchValue(const std::string& Name);
