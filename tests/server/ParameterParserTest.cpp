/*
 * Checks how the worker's command line is read, at three levels. ParseServerOptions turns an
 * argument list into a record, and CheckLocalizeArguments decides whether a localize call is well
 * formed; both are run from tables whose rows hold the words after the program path and the exact
 * reason expected. TParameterParser works on a single string, which it splits into tokens itself
 * before it looks for switches, glued values and file names. The last test replaces the
 * process-wide argument list and has to put it back.
 */
#include "server/ParameterParser.h"

#include <gtest/gtest.h>

#include <ostream>

namespace parameter_parser_test {

namespace {

// One row of the options table. An accepted row can end at Result, since the two members after it
// have defaults.
struct TOptionsCase {
  const char* Name;
  std::vector<std::string> Args;  // after the program path
  // The values the record holds after the parse, compared for refused rows too. A bad value leaves
  // the default in place while the good options still count: "-workerThreads 2 -mode" is refused,
  // yet Threads is 2. Mode is 0 for io and 1 for thumbnail.
  int Start, End, Mode, Threads;
  bool Result;
  const char* Problem = "";  // the one-line reason when Result is false
  // The default fits the rows with a bad value, so only wrong usage has to be spelled out. For an
  // accepted row this member is ignored and None is expected.
  TOptionsFault Fault = TOptionsFault::Value;  // its kind, when Result is false
};

// GoogleTest finds this by argument-dependent lookup; without it a failure would print the row as
// raw bytes.
void PrintTo(const TOptionsCase& c, std::ostream* os) { *os << c.Name; }

class ServerOptionsTest : public ::testing::TestWithParam<TOptionsCase> {};

TEST_P(ServerOptionsTest, ParsesTheArgumentList) {
  const TOptionsCase& c = GetParam();
  std::vector<std::string> args{"/opt/pwk/plenwick-worker"};
  args.insert(args.end(), c.Args.begin(), c.Args.end());
  TServerOptions o;
  o.WorkerThreads = 99;  // the parse starts from the defaults, not from the record
  // Both outputs start with values that no row expects in that combination, so a successful parse
  // has to clear the text and set the fault to None itself.
  std::string problem = "left over";
  TOptionsFault fault = TOptionsFault::Usage;
  EXPECT_EQ(ParseServerOptions(o, args, &problem, &fault), c.Result);
  EXPECT_EQ(problem, c.Problem);
  // The enums are compared as int so that a failure prints plain numbers.
  EXPECT_EQ(int(fault), int(c.Result ? TOptionsFault::None : c.Fault));
  EXPECT_EQ(o.PortRangeStart, c.Start);
  EXPECT_EQ(o.PortRangeEnd, c.End);
  EXPECT_EQ(int(o.Mode), c.Mode);
  EXPECT_EQ(o.WorkerThreads, c.Threads);
}

// The four numbers of a row are Start, End, Mode and Threads. A -devPort of 5555 sets both ends of
// the range and beats a -portRangeStart given with it. $C000 is hexadecimal for 49152, which is
// also the default, so that row only shows that the notation is accepted. An empty range is
// refused, but both of its ends stay in the record: 60000 and 50000. When several things are
// wrong, a usage fault is told before a bad value, and a bad value before an empty range. The
// lambda makes the row's name part of the test's name, so names must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Table, ServerOptionsTest,
    ::testing::Values(
        TOptionsCase{"Defaults", {}, 49152, 65535, 0, 1, true},
        // Every number is taken whole and in its range, or refused with a reason: a mistyped
        // value must not start a worker other than the one asked for.
        TOptionsCase{"ThreadsZero", {"-workerThreads", "0"}, 49152, 65535, 0, 1, false,
                     "-workerThreads 0: not a number of worker threads (1-256)"},
        TOptionsCase{"ThreadsText", {"-workerThreads", "abc"}, 49152, 65535, 0, 1, false,
                     "-workerThreads abc: not a number of worker threads (1-256)"},
        TOptionsCase{"ThreadsFour", {"-workerThreads", "4"}, 49152, 65535, 0, 4, true},
        TOptionsCase{"ThreadsMost", {"-workerThreads", "256"}, 49152, 65535, 0, 256, true},
        TOptionsCase{"ThreadsAboveMost", {"-workerThreads", "257"}, 49152, 65535, 0, 1, false,
                     "-workerThreads 257: not a number of worker threads (1-256)"},
        TOptionsCase{"ThreadsNegative", {"-workerThreads", "-3"}, 49152, 65535, 0, 1, false,
                     "-workerThreads -3: not a number of worker threads (1-256)"},
        TOptionsCase{"ThreadsTrailingText", {"-workerThreads", "4x"}, 49152, 65535, 0, 1, false,
                     "-workerThreads 4x: not a number of worker threads (1-256)"},
        TOptionsCase{"DevPort", {"-devPort", "5555"}, 5555, 5555, 0, 1, true},
        TOptionsCase{"DevPortOutOfRange", {"-devPort", "70000"}, 49152, 65535, 0, 1, false,
                     "-devPort 70000: not a port number (1-65535)"},
        TOptionsCase{"DevPortText", {"-devPort", "dev"}, 49152, 65535, 0, 1, false,
                     "-devPort dev: not a port number (1-65535)"},
        TOptionsCase{"DevPortWinsOverRange", {"-devPort", "5555", "-portRangeStart", "100"}, 5555, 5555, 0, 1, true},
        TOptionsCase{"StartInRange", {"-portRangeStart", "60000"}, 60000, 65535, 0, 1, true},
        TOptionsCase{"StartAboveEnd", {"-portRangeStart", "65535", "-portRangeEnd", "65534"}, 65535, 65534, 0, 1, false,
                     "the port range 65535-65534 is empty (-portRangeStart above -portRangeEnd)"},
        // No TCP port: the servers would only fail to bind.
        TOptionsCase{"StartAbovePorts", {"-portRangeStart", "70000", "-portRangeEnd", "70010"}, 49152, 65535, 0, 1,
                     false, "-portRangeStart 70000: not a port number (1-65535)"},
        TOptionsCase{"EndAbovePorts", {"-portRangeEnd", "99999"}, 49152, 65535, 0, 1, false,
                     "-portRangeEnd 99999: not a port number (1-65535)"},
        TOptionsCase{"StartZero", {"-portRangeStart", "0"}, 49152, 65535, 0, 1, false,
                     "-portRangeStart 0: not a port number (1-65535)"},
        TOptionsCase{"EmptyRange", {"-portRangeStart", "60000", "-portRangeEnd", "50000"}, 60000, 50000, 0, 1, false,
                     "the port range 60000-50000 is empty (-portRangeStart above -portRangeEnd)"},
        // A value that is no number is refused, not replaced by the default.
        TOptionsCase{"StartNotANumber", {"-portRangeStart", "1z"}, 49152, 65535, 0, 1, false,
                     "-portRangeStart 1z: not a port number (1-65535)"},
        TOptionsCase{"EndNotANumber", {"-portRangeStart", "48400", "-portRangeEnd", "abc"}, 48400, 65535, 0, 1, false,
                     "-portRangeEnd abc: not a port number (1-65535)"},
        // The first problem is told, though the range is empty too.
        TOptionsCase{"NotANumberAndEmpty", {"-portRangeStart", "abc", "-portRangeEnd", "48300"}, 49152, 48300, 0, 1,
                     false, "-portRangeStart abc: not a port number (1-65535)"},
        TOptionsCase{"HexValue", {"-portRangeStart", "$C000"}, 49152, 65535, 0, 1, true},
        TOptionsCase{"ModeThumbnail", {"-mode", "Thumbnail"}, 49152, 65535, 1, 1, true},
        TOptionsCase{"ModeIo", {"-mode", "IO"}, 49152, 65535, 0, 1, true},
        TOptionsCase{"ModeOther", {"-mode", "control"}, 49152, 65535, 0, 1, false,
                     "-mode control: not a worker mode (io or thumbnail)"},
        TOptionsCase{"ModeMistyped", {"-mode", "thumbnial"}, 49152, 65535, 0, 1, false,
                     "-mode thumbnial: not a worker mode (io or thumbnail)"},
        TOptionsCase{"LaterOccurrenceWins", {"-workerThreads", "2", "-workerThreads", "3"}, 49152, 65535, 0, 3, true},
        // A word that is none of the worker's options is wrong usage, not passed over: the
        // worker would otherwise serve in another role, or on ports other than those asked for.
        TOptionsCase{"NameIsCaseSensitive", {"-Mode", "thumbnail"}, 49152, 65535, 0, 1, false,
                     "-Mode: not an option of the worker (did you mean -mode? names are case-sensitive)",
                     TOptionsFault::Usage},
        TOptionsCase{"NameWithTwoDashes", {"--portRangeStart", "27460"}, 49152, 65535, 0, 1, false,
                     "--portRangeStart: not an option of the worker (did you mean -portRangeStart? a name starts "
                     "with one \"-\")",
                     TOptionsFault::Usage},
        TOptionsCase{"NameWithSlash", {"/mode", "io"}, 49152, 65535, 0, 1, false,
                     "/mode: not an option of the worker (did you mean -mode? a name starts with one \"-\")",
                     TOptionsFault::Usage},
        TOptionsCase{"UnknownName", {"-bogusOption", "5"}, 49152, 65535, 0, 1, false,
                     "-bogusOption: not an option of the worker", TOptionsFault::Usage},
        TOptionsCase{"StrayWord", {"-mode", "io", "extra"}, 49152, 65535, 0, 1, false,
                     "\"extra\": no option takes this word (each option is a name followed by its value)",
                     TOptionsFault::Usage},
        TOptionsCase{"EmptyWord", {""}, 49152, 65535, 0, 1, false,
                     "\"\": no option takes this word (each option is a name followed by its value)",
                     TOptionsFault::Usage},
        TOptionsCase{"NameWithoutValue", {"-portRangeEnd"}, 49152, 65535, 0, 1, false,
                     "-portRangeEnd: no value follows it", TOptionsFault::Usage},
        TOptionsCase{"TrailingName", {"-workerThreads", "2", "-mode"}, 49152, 65535, 0, 2, false,
                     "-mode: no value follows it", TOptionsFault::Usage},
        // A name followed by a name has lost its value; the second is read as the name it is.
        TOptionsCase{"ValueLooksLikeName", {"-portRangeEnd", "-mode", "thumbnail"}, 49152, 65535, 1, 1, false,
                     "-portRangeEnd: no value follows it", TOptionsFault::Usage},
        // A value that starts with "-" is still the value of the name before it.
        TOptionsCase{"NegativeValueIsNoName", {"-portRangeStart", "-5"}, 49152, 65535, 0, 1, false,
                     "-portRangeStart -5: not a port number (1-65535)"},
        // What was meant is unknown once a word is none of the options: that is told first.
        TOptionsCase{"UsageOutranksValue", {"-workerThreads", "0", "-Mode", "io"}, 49152, 65535, 0, 1, false,
                     "-Mode: not an option of the worker (did you mean -mode? names are case-sensitive)",
                     TOptionsFault::Usage},
        TOptionsCase{"EveryOption", {"-mode", "thumbnail", "-portRangeStart", "50000", "-portRangeEnd", "50100",
                                     "-workerThreads", "3"},
                     50000, 50100, 1, 3, true}),
    [](const auto& info) { return std::string(info.param.Name); });

// One row of the localize table. It has no result member: an empty Problem means that the check
// must succeed.
struct TLocalizeCase {
  const char* Name;
  std::vector<std::string> Args;  // after the program path
  const char* Problem;            // empty: the localize mode runs
};

void PrintTo(const TLocalizeCase& c, std::ostream* os) { *os << c.Name; }

class LocalizeArgumentsTest : public ::testing::TestWithParam<TLocalizeCase> {};

TEST_P(LocalizeArgumentsTest, TakesTheSwitchWithItsFolderAlone) {
  const TLocalizeCase& c = GetParam();
  std::vector<std::string> args{"/opt/pwk/plenwick-worker"};
  args.insert(args.end(), c.Args.begin(), c.Args.end());
  // Starts out filled, so that an accepted row also proves that the check empties the text.
  std::string problem = "left over";
  EXPECT_EQ(CheckLocalizeArguments(args, &problem), std::string(c.Problem).empty());
  EXPECT_EQ(problem, c.Problem);
}

// The folder must follow the switch without a blank, and the switch must be the only word. Of
// several surplus words only the first is named: for "-mode io" the reason quotes "-mode". A stray
// word is refused before the switch as well as after it, and a second -localize counts as surplus.
// In "-localize /tmp/out" the missing folder is told rather than the surplus word. The quotes in
// GluedQuoted are part of the argument itself, as no shell has removed them.
INSTANTIATE_TEST_SUITE_P(
    Table, LocalizeArgumentsTest,
    ::testing::Values(
        TLocalizeCase{"Glued", {"-localize/tmp/out"}, ""},
        TLocalizeCase{"SlashAndCapitals", {"/LOCALIZE/tmp/out"}, ""},
        TLocalizeCase{"BlankInTheFolder", {"-localize/tmp/out dir"}, ""},
        TLocalizeCase{"GluedQuoted", {"-localize\"/tmp/out\""}, ""},
        TLocalizeCase{"FolderAfterABlank", {"-localize", "/tmp/out"},
                      "-localize: no folder glued to the switch (-localize<DIR>, without a blank)"},
        TLocalizeCase{"ServerOptionBeside", {"-localize/tmp/out", "-mode", "io"},
                      "\"-mode\": the localize mode takes nothing but -localize<DIR>"},
        TLocalizeCase{"StrayWordBefore", {"extra", "-localize/tmp/out"},
                      "\"extra\": the localize mode takes nothing but -localize<DIR>"},
        TLocalizeCase{"TwoSwitches", {"-localize/tmp/a", "-localize/tmp/b"},
                      "\"-localize/tmp/b\": the localize mode takes nothing but -localize<DIR>"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The fallback 7 differs from every number that is parsed here, so a 7 can only mean that the text
// was refused.
TEST(StrToIntDefTest, AcceptsIntegersOnly) {
  EXPECT_EQ(StrToIntDef("42", 7), 42);
  EXPECT_EQ(StrToIntDef("-42", 7), -42);
  EXPECT_EQ(StrToIntDef("0x10", 7), 16);
  EXPECT_EQ(StrToIntDef("", 7), 7);
  // The text must be a number to its end; the leading 12 is not taken on its own.
  EXPECT_EQ(StrToIntDef("12a", 7), 7);
  EXPECT_EQ(StrToIntDef("99999999999", 7), 7);
  // The lowest int is written as a difference because the literal 2147483648 does not fit an int,
  // so its negation would have a wider type.
  EXPECT_EQ(StrToIntDef("-2147483648", 7), -2147483647 - 1);
  // One above the highest int gives the fallback instead of wrapping round to a negative number.
  EXPECT_EQ(StrToIntDef("2147483648", 7), 7);
}

TEST(ParameterParserTest, QuotedFolderAfterBlankIsItsOwnToken) {
  // The blank ends the switch, and the quote then opens a token of its own. The quotes are dropped
  // and the blank inside them is kept, which makes three tokens including the program.
  TParameterParser p(TParseKind::pkParameter, "/opt/pwk/plenwick-worker -localize \"/tmp/out dir\"");
  ASSERT_EQ(p.Count(), 3);
  EXPECT_EQ(p.PParamStr(0), "/opt/pwk/plenwick-worker");
  EXPECT_EQ(p.PParamStr(1), "-localize");
  EXPECT_EQ(p.PParamStr(2), "/tmp/out dir");
  // The switch is found by its bare name, without the dash.
  EXPECT_TRUE(p.Param(std::string("localize")));
  // The value must be glued to the switch.
  EXPECT_EQ(p.GetParamFileName(std::string("localize")), "");
}

TEST(ParameterParserTest, SwitchWithSlashAndCapitalsAndGluedValue) {
  // The value is what remains of the token after the slash and the eight letters of the name. The
  // name is matched in any case, but the value keeps its own capitals.
  TParameterParser p(TParseKind::pkParameter, "prog /LOCALIZEC:\\Out");
  EXPECT_TRUE(p.Param(std::string("localize")));
  EXPECT_EQ(p.GetParamFileName(std::string("localize")), "C:\\Out");
}

TEST(ParameterParserTest, GluedQuotedValue) {
  // The quote stands inside the token here, so the tokeniser leaves it alone and GetParamFileName
  // strips it from the value.
  TParameterParser p(TParseKind::pkParameter, "prog -localize\"C:\\Out\"");
  EXPECT_EQ(p.GetParamFileName(std::string("localize")), "C:\\Out");
  // A remainder without a closing quote is taken whole.
  TParameterParser q(TParseKind::pkParameter, "prog -localize\"C:\\Out");
  EXPECT_EQ(q.GetParamFileName(std::string("localize")), "C:\\Out");
}

TEST(ParameterParserTest, QuotingProtectsBlanksOnlyAtTheStartOfAToken) {
  // The second token starts with a dash, so its quote does not protect the blank: it breaks after
  // A, and both halves keep their quote character. Together with prog and x that makes four
  // tokens.
  TParameterParser p(TParseKind::pkParameter, "prog -dir\"C:\\A B\" x");
  ASSERT_EQ(p.Count(), 4);
  EXPECT_EQ(p.PParamStr(1), "-dir\"C:\\A");
  EXPECT_EQ(p.PParamStr(2), "B\"");
  EXPECT_EQ(p.PParamStr(3), "x");
}

TEST(ParameterParserTest, SingleQuotesAndConsecutiveBlanks) {
  // Single quotes group words just as double quotes do. The two blanks after the closing quote add
  // an empty token, so there are four tokens and not three.
  TParameterParser p(TParseKind::pkParameter, "prog 'a b'  c");
  ASSERT_EQ(p.Count(), 4);
  EXPECT_EQ(p.PParamStr(1), "a b");
  EXPECT_EQ(p.PParamStr(2), "");  // the blank after the closing quote starts an empty one
  EXPECT_EQ(p.PParamStr(3), "c");
}

TEST(ParameterParserTest, UnclosedQuoteBeforeAClosedPairDoesNotLoop) {
  // The single quote never closes, so it is kept as an ordinary character and the token ends at
  // the blank. Only a lower bound is set for the count, as what matters is that the split comes to
  // an end with a double-quoted pair still ahead.
  TParameterParser p(TParseKind::pkParameter, "'x \"a b\"");
  EXPECT_GE(p.Count(), 2);
  EXPECT_EQ(p.PParamStr(0), "'x");
}

TEST(ParameterParserTest, FileNamesAreTheTokensThatAreNoSwitches) {
  TParameterParser p(TParseKind::pkParameter, "prog a.txt -x b.txt");
  // File names are counted from 1 and leave out both the program and the switches, so b.txt is
  // number 2 although it is token 3. A number past the last one gives an empty string.
  EXPECT_EQ(p.FileNameCount(), 2);
  EXPECT_EQ(p.GetFileName(1), "a.txt");
  EXPECT_EQ(p.GetFileName(2), "b.txt");
  EXPECT_EQ(p.GetFileName(3), "");
  // A single-letter switch is matched in either case.
  EXPECT_TRUE(p.Param('x'));
  EXPECT_TRUE(p.Param('X'));
  EXPECT_FALSE(p.Param('y'));
  // GetParam returns the whole token with its dash, not just what follows the letter.
  EXPECT_EQ(p.GetParam('x'), "-x");
  EXPECT_EQ(p.AllParameters(), "prog a.txt -x b.txt");
}

TEST(ParameterParserTest, ParamsDependsOnTheKind) {
  // Neither -1 nor an index that occurs below, so each call has to store its own result.
  int first = 9;
  TParameterParser onlyProgram(TParseKind::pkParameter, "prog");
  EXPECT_FALSE(onlyProgram.Params(first));
  // With nothing but the program there are no parameters, which is reported as index -1.
  EXPECT_EQ(first, -1);
  EXPECT_FALSE(onlyProgram.Param('p'));
  TParameterParser withArg(TParseKind::pkParameter, "prog -p");
  EXPECT_TRUE(withArg.Params(first));
  // In a pkParameter line token 0 is the program, so parameters start at 1; in a pkString text
  // they start at 0, as the next case shows.
  EXPECT_EQ(first, 1);
  TParameterParser text(TParseKind::pkString, "-p");
  EXPECT_TRUE(text.Params(first));
  EXPECT_EQ(first, 0);
  EXPECT_TRUE(text.Param('p'));
  // A pkString parser without text has no tokens, unlike a pkParameter parser without text, which
  // reads the command line of the process.
  TParameterParser empty(TParseKind::pkString);
  EXPECT_EQ(empty.Count(), 0);
  EXPECT_FALSE(empty.Params());
  TParameterParser lines(TParseKind::pkString, "a b c");
  // For a pkString text the result starts with the second token and ends each one with a line
  // feed, whereas the pkParameter line in the test above comes back as it was given.
  EXPECT_EQ(lines.AllParameters(), "b\nc\n");
  lines.FreeParameters();
  EXPECT_EQ(lines.Count(), 0);
}

TEST(ParameterParserTest, ProcessCommandLineQuotesArgumentsWithBlanks) {
  // The argument list belongs to the whole process, so it is saved here and restored at the end.
  // The checks between are EXPECTs, which let the test go on to the restore even when one fails.
  std::vector<std::string> saved = ProcessArguments();
  SetProcessArguments({"/bin/w", "-localize", "/tmp/a b", ""});
  // Arguments that hold a blank or are empty get double quotes. Without them "/tmp/a b" would be
  // split in two when the line is tokenised again.
  EXPECT_EQ(ProcessCommandLine(), "/bin/w -localize \"/tmp/a b\" \"\"");
  // Given no text, the parser takes the line that ProcessCommandLine builds, so token 2 shows the
  // way there and back: quoted when joined, unquoted when split.
  TParameterParser p(TParseKind::pkParameter);
  EXPECT_EQ(p.PParamStr(2), "/tmp/a b");
  SetProcessArguments(saved);
}

}  // namespace

}  // namespace parameter_parser_test
