/*
 * Routes failed assertions through one replaceable function pointer. InitializeTraceShim chains a
 * filter in front of the installed handler and remembers that handler, and FinalizeTraceShim
 * undoes this. Both pointers are atomic, so other threads may assert meanwhile.
 */
#include "framework/TraceShim.h"

#include "framework/SysUtils.h"

namespace {
constexpr TResourceString SAssertionFailed{"Assertion fehlgeschlagen"};
constexpr TResourceString SAssertError{"%s (%s, Zeile %d)"};

std::atomic<TAssertErrorProc> gSavedAssertErrorProc{nullptr};
}  // namespace

std::atomic<TAssertErrorProc> AssertErrorProc{&DefaultAssertErrorHandler};

void DefaultAssertErrorHandler(const std::string& Message, const std::string& Filename, int LineNumber,
                               void* /*ErrorAddr*/) {
  throw EAssertionFailed(Format(SAssertError, Message.empty() ? std::string(SAssertionFailed) : Message, Filename,
                                LineNumber));
}

void Assert(bool Condition, const std::string& Message, const char* File, int Line) {
  if (Condition) return;
  TAssertErrorProc handler = AssertErrorProc.load();
  if (!handler) handler = &DefaultAssertErrorHandler;
  handler(Message, File ? File : "", Line, nullptr);
}

void FilterLoggingAssertion(const std::string& Message, const std::string& Filename, int LineNumber,
                            void* ErrorAddr) {
  if (std::string_view(Message) == SILoggingAssertion) return;
  if (TAssertErrorProc saved = gSavedAssertErrorProc.load()) saved(Message, Filename, LineNumber, ErrorAddr);
}

void InitializeTraceShim() {
  TAssertErrorProc current = AssertErrorProc.load();
  // Saving the filter itself would make it pass assertions on to itself for ever.
  if (current == &FilterLoggingAssertion) return;
  // Saved before the filter goes in: a filter already running with nothing saved would swallow
  // real assertions.
  gSavedAssertErrorProc.store(current);
  AssertErrorProc.store(&FilterLoggingAssertion);
}

void FinalizeTraceShim() {
  TAssertErrorProc expected = &FilterLoggingAssertion;
  // Swaps back only while the filter is still the installed handler. A handler installed later
  // stays, and the saved pointer is then kept, since that handler may still call the filter.
  if (AssertErrorProc.compare_exchange_strong(expected, gSavedAssertErrorProc.load()))
    gSavedAssertErrorProc.store(nullptr);
}
