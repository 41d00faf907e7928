// Method tracing that does nothing, the assertion handler, and the filter that keeps the
// logging library's marker assertion from failing.
//
// Assert(cond, msg) calls the installed assertion handler (AssertErrorProc) when cond is
// false; the default handler raises EAssertionFailed. InitializeTraceShim() puts
// FilterLoggingAssertion in front of the installed handler for the life of the process:
// the marker message "\0SI_LOGGING\0" (12 characters) is ignored, every other assertion is
// passed on unchanged.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

// Trace points around constructors, destructors and hash rebuilds; they record nothing.
template <class... A>
inline void TraceEnterMethod(int /*Level*/, int /*Kind*/, std::string_view /*Fmt*/, A&&... /*Args*/) {}
template <class... A>
inline void TraceLeaveMethod(int /*Level*/, int /*Kind*/, std::string_view /*Fmt*/, A&&... /*Args*/) {}

using TAssertErrorProc = void (*)(const std::string& Message, const std::string& Filename, int LineNumber,
                                  void* ErrorAddr);

// Raises EAssertionFailed: "<message> (<file>, Zeile <line>)", with "Assertion
// fehlgeschlagen" for an empty message.
void DefaultAssertErrorHandler(const std::string& Message, const std::string& Filename, int LineNumber,
                               void* ErrorAddr);

// The installed assertion handler; nil behaves as the default handler.
extern std::atomic<TAssertErrorProc> AssertErrorProc;

// The default arguments name the caller's file and line (both compilers we build with
// provide these builtins; std::source_location is missing from clang's view of the
// standard library here).
void Assert(bool Condition, const std::string& Message = {}, const char* File = __builtin_FILE(),
            int Line = __builtin_LINE());

// The marker assertion of the logging library.
inline constexpr std::string_view SILoggingAssertion{"\0SI_LOGGING\0", 12};

// Ignores the marker assertion; passes every other to the handler saved by
// InitializeTraceShim (none saved: ignored).
void FilterLoggingAssertion(const std::string& Message, const std::string& Filename, int LineNumber,
                            void* ErrorAddr);

// Saves the installed handler and installs FilterLoggingAssertion (once: a second call
// changes nothing).
void InitializeTraceShim();
// Puts the saved handler back.
void FinalizeTraceShim();
