// The error counter's interfaces: a job collects critical errors, warnings and hints
// without stopping, and its caller reads them afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "framework/InterfaceImp.h"

enum class TErrorType : uint8_t { etNone = 0, etCriticalError = 1, etWarning = 2, etHint = 3 };
inline constexpr TErrorType etNone = TErrorType::etNone;
inline constexpr TErrorType etCriticalError = TErrorType::etCriticalError;
inline constexpr TErrorType etWarning = TErrorType::etWarning;
inline constexpr TErrorType etHint = TErrorType::etHint;

class TErrorCounter;

struct IGetTErrorCounter : virtual IInterface {
  PWK_INTERFACE(IInterface, "{1A1EAC39-2B5D-4F00-BEA9-DA7AA3D1F6F7}");
  // The counter object itself.
  virtual TErrorCounter* GetTErrorCounter() = 0;
};

struct IErrorCounter1 : virtual IInterface {
  PWK_INTERFACE(IInterface, "{D44100A6-7FCC-4893-9ABF-E85789CA0BEC}");
  // Empties the lists (freeing the entries and their data) and zeroes the counters.
  virtual void Reset() = 0;
  // Whether anything of any kind was counted; warnings and hints count too.
  virtual bool HasErrors() = 0;
  virtual bool HasCriticalErrors() = 0;
  virtual bool HasWarnings() = 0;
  virtual bool HasHints() = 0;
  // The counter of the kind (0 for etNone). Counters can exceed the list lengths: the
  // count-only additions add no entry.
  virtual int32_t ErrorCount(TErrorType ErrorType) = 0;
  // Adds an entry of the kind; etNone keeps nothing.
  virtual void AddError(const std::string& ErrorMessage, int32_t ErrorCode, TErrorType ErrorType) = 0;
  // The entry Index of the kind's list: its message, code and attached data (which stays
  // the entry's). False for etNone or an index outside the list; ErrorMessage is then ''
  // and the other two are left alone.
  virtual bool GetError(int32_t Index, TErrorType ErrorType, std::string& ErrorMessage, int32_t& ErrorCode,
                        TObject*& ErrorData) = 0;
};

// An error handed in as an object.
struct IError : virtual IInterface {
  PWK_INTERFACE(IInterface, "{B6746855-8324-4CF6-9E60-A63A52F3F4A6}");
  virtual int32_t GetErrorCode() = 0;
  virtual std::string GetErrorMessage() = 0;
  virtual TErrorType GetErrorType() = 0;
};

struct IErrorCounter : virtual IErrorCounter1 {
  PWK_INTERFACE(IErrorCounter1, "{F8694CE3-A2CF-4148-B5FC-E332B9697275}");
  using IErrorCounter1::AddError;
  virtual void AddError(const IPtr<IError>& Error) = 0;
};
