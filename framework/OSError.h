// Failures of the operating system as the framework raises them.
#pragma once

#include <string>

#include "framework/SysUtils.h"

PWK_DECLARE_EXCEPTION(EOSError, Exception);

// The system's text for an errno value.
std::string SysErrorMessage(int ErrorCode);
// Raises EOSError "Systemfehler. Code: <code>. <text>".
[[noreturn]] void RaiseOSError(int ErrorCode);
// RaiseOSError with the calling thread's errno.
[[noreturn]] void RaiseLastOSError();
