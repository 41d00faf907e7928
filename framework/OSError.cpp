#include "framework/OSError.h"

#include <cerrno>
#include <cstring>

std::string SysErrorMessage(int ErrorCode) {
  char buf[256];
  // The GNU variant may return a static text instead of filling buf.
  const char* msg = strerror_r(ErrorCode, buf, sizeof buf);
  return msg ? msg : "";
}

void RaiseOSError(int ErrorCode) {
  throw EOSError(Format("Systemfehler. Code: %d. %s", ErrorCode, SysErrorMessage(ErrorCode)));
}

void RaiseLastOSError() { RaiseOSError(errno); }
