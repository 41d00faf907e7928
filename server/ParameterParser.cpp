#include "server/ParameterParser.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

namespace {

std::mutex gArgsLock;
std::unique_ptr<std::vector<std::string>> gArgs;

std::vector<std::string> ReadProcCmdline() {
  std::vector<std::string> args;
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

bool IsSwitchChar(char c) { return c == '-' || c == '/'; }
bool IsQuoteChar(char c) { return c == '"' || c == '\''; }
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool StartsWithNoCase(const std::string& s, size_t pos, const std::string& prefix) {
  if (s.size() - pos < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (LowerAscii(s[pos + i]) != LowerAscii(prefix[i])) return false;
  return true;
}

// A quote character with the same character somewhere after it.
bool HasQuotedPart(const std::string& s) {
  for (char q : {'"', '\''}) {
    size_t p = s.find(q);
    if (p != std::string::npos && s.find(q, p + 1) != std::string::npos) return true;
  }
  return false;
}

std::string TrimBlanks(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

}  // namespace

const std::vector<std::string>& ProcessArguments() {
  std::lock_guard<std::mutex> lock(gArgsLock);
  if (!gArgs) gArgs = std::make_unique<std::vector<std::string>>(ReadProcCmdline());
  return *gArgs;
}

void SetProcessArguments(std::vector<std::string> args) {
  std::lock_guard<std::mutex> lock(gArgsLock);
  gArgs = std::make_unique<std::vector<std::string>>(std::move(args));
}

std::string ProcessCommandLine() { return CommandLineText(ProcessArguments()); }

std::string CommandLineText(const std::vector<std::string>& Args) {
  std::string text;
  for (const std::string& a : Args) {
    if (!text.empty()) text += ' ';
    if (a.empty() || a.find(' ') != std::string::npos) {
      char q = a.find('"') == std::string::npos ? '"' : '\'';
      text += q;
      text += a;
      text += q;
    } else {
      text += a;
    }
  }
  return text;
}

namespace {

// The names of the server options; case-sensitive, each followed by its value.
const char* const kServerOptionNames[] = {"-portRangeStart", "-portRangeEnd", "-workerThreads", "-mode", "-devPort"};

bool IsServerOptionName(const std::string& Word) {
  for (const char* name : kServerOptionNames)
    if (Word == name) return true;
  return false;
}

bool EqualNoCase(const std::string& A, const std::string& B) {
  return A.size() == B.size() && StartsWithNoCase(A, 0, B);
}

// The option a mistyped name most likely meant: the same name in other letter case, or
// written with "--" or "/"; empty when none.
std::string MeantOption(const std::string& Word) {
  size_t from = Word.find_first_not_of("-/");
  if (from == std::string::npos) return {};
  std::string bare = Word.substr(from);
  for (const char* name : kServerOptionNames)
    if (EqualNoCase(bare, std::string(name + 1))) return name;
  return {};
}

}  // namespace

bool ParseServerOptions(TServerOptions& Options, const std::vector<std::string>& Args, std::string* Problem,
                        TOptionsFault* Fault) {
  Options = TServerOptions{};
  int devPort = -1;
  std::string mode;
  bool modeGiven = false;
  // The first option that cannot be served; the rest is still read. A value that is no
  // whole number, or out of its range, is refused rather than replaced by a default: a
  // mistyped option must not start a worker that differs from the one asked for.
  std::string problem;
  // The first word that makes the command line none of the worker's: a name it does not
  // have (a role or a port range it would silently not take), a name without its value, or
  // a word no name takes. It outranks a wrong value: what was meant is then unknown.
  std::string usage;
  auto number = [&](const std::string& name, const std::string& value, int lo, int hi, const char* what, int& into) {
    int32_t v = 0;
    if (TryStrToInt(value, v) && v >= lo && v <= hi) {
      into = v;
    } else if (problem.empty()) {
      problem = name + " " + value + ": not " + what + " (" + std::to_string(lo) + "-" + std::to_string(hi) + ")";
    }
  };
  for (size_t i = 1; i < Args.size(); ++i) {
    const std::string& name = Args[i];
    if (!IsServerOptionName(name)) {
      if (usage.empty()) {
        const std::string meant = MeantOption(name);
        if (!meant.empty() && name.compare(name.size() - (meant.size() - 1), std::string::npos, meant, 1) == 0)
          usage = name + ": not an option of the worker (did you mean " + meant + "? a name starts with one \"-\")";
        else if (!meant.empty())
          usage = name + ": not an option of the worker (did you mean " + meant + "? names are case-sensitive)";
        else if (!name.empty() && (name[0] == '-' || name[0] == '/'))
          usage = name + ": not an option of the worker";
        else
          usage = "\"" + name + "\": no option takes this word (each option is a name followed by its value)";
      }
      continue;
    }
    // A name that is last, or followed by another name, has lost its value; the next name
    // is then read as the name it is.
    if (i + 1 >= Args.size() || IsServerOptionName(Args[i + 1])) {
      if (usage.empty()) usage = name + ": no value follows it";
      continue;
    }
    const std::string& value = Args[++i];
    if (name == "-portRangeStart") {
      number(name, value, 1, 65535, "a port number", Options.PortRangeStart);
    } else if (name == "-portRangeEnd") {
      number(name, value, 1, 65535, "a port number", Options.PortRangeEnd);
    } else if (name == "-workerThreads") {
      number(name, value, 1, MaxServerWorkerThreads, "a number of worker threads", Options.WorkerThreads);
    } else if (name == "-mode") {
      mode = value;
      modeGiven = true;
    } else if (name == "-devPort") {
      number(name, value, 1, 65535, "a port number", devPort);
    }
  }
  if (devPort >= 0) {
    Options.DevPort = devPort;
    Options.PortRangeStart = devPort;
    Options.PortRangeEnd = devPort;
  }
  Options.Mode = 0;
  if (modeGiven) {
    std::string lower;
    for (char c : mode) lower += LowerAscii(c);
    if (lower == "thumbnail") {
      Options.Mode = 1;
    } else if (lower != "io" && problem.empty()) {
      // A mistyped role would start the other worker, which the host then asks in vain.
      problem = "-mode " + mode + ": not a worker mode (io or thumbnail)";
    }
  }
  if (problem.empty() && Options.PortRangeStart > Options.PortRangeEnd)
    problem = "the port range " + std::to_string(Options.PortRangeStart) + "-" + std::to_string(Options.PortRangeEnd) +
              " is empty (-portRangeStart above -portRangeEnd)";
  const TOptionsFault fault =
      !usage.empty() ? TOptionsFault::Usage : !problem.empty() ? TOptionsFault::Value : TOptionsFault::None;
  if (Problem) *Problem = !usage.empty() ? usage : problem;
  if (Fault) *Fault = fault;
  return fault == TOptionsFault::None;
}

bool ParseServerOptions(TServerOptions& Options, std::string* Problem, TOptionsFault* Fault) {
  return ParseServerOptions(Options, ProcessArguments(), Problem, Fault);
}

bool CheckLocalizeArguments(const std::vector<std::string>& Args, std::string* Problem) {
  std::string problem;
  TParameterParser parser(TParseKind::pkParameter, CommandLineText(Args));
  const std::string token = parser.GetParam(std::string("localize"));
  if (token.empty()) {
    problem = "-localize<DIR>: the switch is missing";
  } else if (parser.GetParamFileName(std::string("localize")).empty()) {
    problem = token + ": no folder glued to the switch (-localize<DIR>, without a blank)";
  } else {
    // The switch's own argument is its token: the tokenizer drops the quotes that the
    // command-line text puts around an argument with a blank.
    for (size_t i = 1; i < Args.size() && problem.empty(); ++i)
      if (Args[i] != token) problem = "\"" + Args[i] + "\": the localize mode takes nothing but -localize<DIR>";
  }
  if (Problem) *Problem = problem;
  return problem.empty();
}

// ---------------------------------------------------------------------------------------

TParameterParser::TParameterParser(TParseKind vParseKind)
    : TParameterParser(vParseKind, vParseKind == TParseKind::pkParameter ? ProcessCommandLine() : std::string()) {}

TParameterParser::TParameterParser(TParseKind vParseKind, std::string Text)
    : FParseKind(vParseKind), FText(std::move(Text)) {
  GetParameters();
}

void TParameterParser::GetParameters() {
  if (FText.empty()) return;
  FParams.clear();
  std::string rest = FText;

  while (!rest.empty() && HasQuotedPart(rest)) {
    size_t qpos = 0;
    while (!IsQuoteChar(rest[qpos])) ++qpos;  // a quoted part exists, so a quote does
    char q = rest[qpos];
    size_t close = qpos == 0 ? rest.find(q, 1) : std::string::npos;
    if (qpos > 0 || close == std::string::npos) {
      // Text before the quote (or a quote that never closes): the token runs to the
      // next blank, and quoting does not protect anything in it.
      size_t blank = rest.find(' ');
      if (blank == std::string::npos) {
        FParams.emplace_back();
        break;
      }
      FParams.push_back(rest.substr(0, blank));
      rest.erase(0, blank + 1);
    } else {
      FParams.push_back(rest.substr(1, close - 1));
      rest.erase(0, std::min(rest.size(), close + 2));
    }
  }

  for (size_t blank; (blank = rest.find(' ')) != std::string::npos;) {
    FParams.push_back(rest.substr(0, blank));
    rest.erase(0, blank + 1);
  }
  if (!rest.empty()) FParams.push_back(rest);

  for (std::string& p : FParams) p = TrimBlanks(p);
}

bool TParameterParser::Params(int& First) const {
  if (FParseKind == TParseKind::pkParameter && FParams.size() >= 2) {
    First = 1;
    return true;
  }
  if (FParseKind == TParseKind::pkString && !FParams.empty()) {
    First = 0;
    return true;
  }
  First = -1;
  return false;
}

bool TParameterParser::Params() const {
  int first;
  return Params(first);
}

std::string TParameterParser::PParamStr(int Nr) const {
  if (Nr < 0 || size_t(Nr) >= FParams.size()) return {};
  return FParams[size_t(Nr)];
}

int TParameterParser::FindParam(char c) const {
  int first;
  if (!Params(first)) return -1;
  for (size_t i = size_t(first); i < FParams.size(); ++i) {
    const std::string& p = FParams[i];
    if (p.size() > 1 && IsSwitchChar(p[0]) && LowerAscii(p[1]) == LowerAscii(c)) return int(i);
  }
  return -1;
}

int TParameterParser::FindParam(const std::string& Value) const {
  int first;
  if (!Params(first)) return -1;
  for (size_t i = size_t(first); i < FParams.size(); ++i) {
    const std::string& p = FParams[i];
    if (p.size() > 1 && IsSwitchChar(p[0]) && StartsWithNoCase(p, 1, Value)) return int(i);
  }
  return -1;
}

bool TParameterParser::Param(char c) const { return FindParam(c) >= 0; }

std::string TParameterParser::GetParam(char c) const {
  int i = FindParam(c);
  return i < 0 ? std::string() : FParams[size_t(i)];
}

std::string TParameterParser::GetParamFileName(char c) const {
  std::string p = GetParam(c);
  return p.size() > 2 ? p.substr(2) : std::string();
}

bool TParameterParser::Param(const std::string& Value) const { return FindParam(Value) >= 0; }

std::string TParameterParser::GetParam(const std::string& Value) const {
  int i = FindParam(Value);
  return i < 0 ? std::string() : FParams[size_t(i)];
}

std::string TParameterParser::GetParamFileName(const std::string& c) const {
  std::string token = GetParam(c);
  if (token.empty()) return {};
  size_t q = token.find_first_of("\"'");
  if (q == std::string::npos) {
    size_t from = 1 + c.size();
    return from < token.size() ? token.substr(from) : std::string();
  }
  std::string rem = token.substr(q + 1);
  size_t last = rem.find_last_of("\"'");
  return last == std::string::npos ? rem : rem.substr(0, last);
}

int TParameterParser::FileNameCount() const {
  int first;
  if (!Params(first)) return 0;
  int n = 0;
  for (size_t i = size_t(first); i < FParams.size(); ++i)
    if (!FParams[i].empty() && !IsSwitchChar(FParams[i][0])) ++n;
  return n;
}

std::string TParameterParser::GetFileName(int Nr) const {
  int first;
  if (!Params(first) || Nr < 1) return {};
  int n = 0;
  for (size_t i = size_t(first); i < FParams.size(); ++i)
    if (!FParams[i].empty() && !IsSwitchChar(FParams[i][0]) && ++n == Nr) return FParams[i];
  return {};
}

std::string TParameterParser::AllParameters() const {
  if (FParseKind == TParseKind::pkParameter) return FText;
  std::string all;
  for (size_t i = 1; i < FParams.size(); ++i) {
    all += FParams[i];
    all += '\n';
  }
  return all;
}

TParameterParser& GetParameterParser() {
  static TParameterParser parser(TParseKind::pkParameter);
  return parser;
}

bool HasSwitch(const std::string& Name) { return GetParameterParser().Param(Name); }

std::string GetSwitchValue(const std::string& Name) { return GetParameterParser().GetParamFileName(Name); }
