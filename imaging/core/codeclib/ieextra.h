// Binding of the codec library and of the vision library. Both are linked into the
// program: the codec root is made on first use and released by UnloadIELib; the vision
// library is not available here, its root stays nil.
#pragma once

#include "imaging/core/codeclib/IELib.h"

// The text each codec entry point raises when the codec library is unavailable.
inline constexpr const char* IELibNotFoundText =
    "ieextra.dll, ieextra32.dll, ieextra64.dll, iecodec.dll or iecodec64.dll not found";

class EIEJpegException : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EIEJpegException"; }
};

class EIEPNGException : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EIEPNGException"; }
};

class EIEJPEG2000Exception : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EIEJPEG2000Exception"; }
};

class EIERAWException : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EIERAWException"; }
};

// A new reference to the codec root, nil when unavailable.
void GetIELib(IPtr<TIELib>& Lib);
bool IsIELibAvailable();
// Releases the root; the next GetIELib makes a new one.
void UnloadIELib();
// The vision library's root: always nil.
void GetIEExtraLibrary(IPtr<IInterface>& Lib);
void UnloadIEExtraLibrary();
// Test hook: False makes the codec library unavailable (and unloads it) until set True.
void IESetIELibEnabled(bool Enabled);
