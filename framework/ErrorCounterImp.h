// The error counter: critical errors, warnings and hints, each kind with a counter, an
// owning list of entries and an event.
//
// TErrorCounter is a plain object (its creator frees it; interface references do not
// keep it alive). TErrorCounterImp is the reference-counted counter the interface factory
// hands out, a new one per request (TIErrorCounterCreator).
//
//   IPtr<IErrorCounter> errors;
//   GetInterfaceFactory()->CreateInterface(errors, HInstance);
//   errors->AddError("Datei fehlt", 3, etWarning);
//   std::string report;
//   ErrorCounterToText(errors, report);
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/ErrorCounterInt.h"

// Headings of the text report.
namespace ErrorCounterConsts {
inline constexpr TResourceString SCriticalError{"Kritischer Fehler"};
inline constexpr TResourceString SWarning{"Warnung"};
inline constexpr TResourceString SHint{"Hinweis"};
}  // namespace ErrorCounterConsts

// One collected entry. ExtraData is owned and freed with the entry.
class TError : public TObject {
 public:
  TError() = default;
  explicit TError(const std::string& AMessageText) : MessageText(AMessageText) {}
  TError(const std::string& AMessageText, int32_t AErrorCode) : ErrorCode(AErrorCode), MessageText(AMessageText) {}
  TError(const std::string& AMessageText, int32_t AErrorCode, TObject* AExtraData)
      : ErrorCode(AErrorCode), MessageText(AMessageText), ExtraData(AExtraData) {}
  ~TError() override;

  int32_t ErrorCode = -1;  // -1: none given
  std::string MessageText;
  TObject* ExtraData = nullptr;
};

// An owning list of entries: clearing or freeing it frees them.
class TErrorList : public TObject {
 public:
  TErrorList() = default;
  ~TErrorList() override { Clear(); }

  int32_t Count() const { return int32_t(FItems.size()); }
  // The entry at Index; EListError "Listenindex außerhalb des gültigen Bereichs (%d)"
  // outside 0..Count-1.
  TError* GetListItem(int32_t Index) const;
  TError* Items(int32_t Index) const { return GetListItem(Index); }
  // Takes ownership; the index of the new entry.
  int32_t Add(TError* Error);
  void Clear();

 private:
  std::vector<TError*> FItems;
};

// ErrorNr is the new entry's index in its list, -1 for a count without entry.
using TOnErrorNotify = std::function<void(TObject* Sender, int32_t ErrorNr, TErrorType ErrorType)>;

class TErrorCounter : public TObject, public IGetTErrorCounter, public IErrorCounter {
 public:
  TErrorCounter() = default;
  ~TErrorCounter() override = default;

  // Answers from the class's interfaces; the count does nothing here.
  HRESULT QueryInterface(const TGUID& IID, IInterface** Obj) override;
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }

  TErrorCounter* GetTErrorCounter() override { return this; }

  // Count only: the counter rises, the kind's event and OnError fire with ErrorNr -1.
  void AddCriticalError();
  void AddWarning();
  void AddHint();
  // The entry goes to the kind's list (which owns it from now on), the counter rises,
  // the kind's event and OnError fire with its index. Returns Error.
  TError* AddCriticalErrorObject(TError* Error);
  TError* AddWarningObject(TError* Error);
  TError* AddHintObject(TError* Error);
  // The with-object operation on a new entry without code.
  TError* AddCriticalErrorWithMessage(const std::string& MessageText);
  TError* AddWarningWithMessage(const std::string& MessageText);
  TError* AddHintWithMessage(const std::string& MessageText);

  // By kind; etNone (or an unknown value) does nothing, and the object forms then return
  // nil, leaving a passed entry with the caller.
  void AddError(TErrorType ErrorType);
  TError* AddErrorWithMessage(const std::string& MessageText, TErrorType ErrorType);
  TError* AddErrorObject(TError* Error, TErrorType ErrorType);
  // AddErrorObject of a new entry; for etNone the entry is not stored and is the
  // caller's to free.
  TError* DoAddError(const std::string& ErrorMessage, int32_t ErrorCode, TErrorType ErrorType);

  // The list of the kind; nil for etNone.
  TErrorList* ErrorList(TErrorType ErrorType);

  // IErrorCounter
  void Reset() override;
  bool HasErrors() override { return AllErrorCount() > 0; }
  bool HasCriticalErrors() override { return FCriticalErrorCount > 0; }
  bool HasWarnings() override { return FWarningCount > 0; }
  bool HasHints() override { return FHintCount > 0; }
  int32_t ErrorCount(TErrorType ErrorType) override;
  void AddError(const std::string& ErrorMessage, int32_t ErrorCode, TErrorType ErrorType) override;
  void AddError(const IPtr<IError>& Error) override;
  bool GetError(int32_t Index, TErrorType ErrorType, std::string& ErrorMessage, int32_t& ErrorCode,
                TObject*& ErrorData) override;

  TErrorList& CriticalErrors() { return FCriticalErrors; }
  TErrorList& Warnings() { return FWarnings; }
  TErrorList& Hints() { return FHints; }
  int32_t CriticalErrorCount() const { return FCriticalErrorCount; }
  int32_t WarningCount() const { return FWarningCount; }
  int32_t HintCount() const { return FHintCount; }
  int32_t AllErrorCount() const { return FCriticalErrorCount + FWarningCount + FHintCount; }

  TOnErrorNotify OnCriticalError;
  TOnErrorNotify OnWarning;
  TOnErrorNotify OnHint;
  TOnErrorNotify OnError;

 private:
  void Counted(TErrorType ErrorType, const TOnErrorNotify& KindEvent, int32_t ErrorNr);
  TError* Store(TErrorList& List, int32_t& Counter, const TOnErrorNotify& KindEvent, TErrorType ErrorType,
                TError* Error);

  int32_t FHintCount = 0;
  int32_t FCriticalErrorCount = 0;
  int32_t FWarningCount = 0;
  TErrorList FHints;
  TErrorList FWarnings;
  TErrorList FCriticalErrors;
};

// The counter that lives by its references: the count is 1 while it is constructed
// (use New<TErrorCounterImp>()), 0 afterwards, and the release that reaches 0 frees it.
// Free() while references remain raises "Interface wird noch referenziert! " with the
// count and the class name.
class TErrorCounterImp : public TCountedImp<TErrorCounter> {};

// Registered on demand for IErrorCounter: a new TErrorCounterImp per request.
class TIErrorCounterCreator : public TInterfacedObject, public ICreator {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, ICreator)
  IPtr<IInterface> CreateInterface() override;
};

// The report: per kind with a count (critical errors, warnings, hints), the kind's
// heading and ":" on a line, then one line "<code>: <message>" per counted error; every
// line ends with CR LF. A counted error without entry prints as "-1: ". Empty for a
// counter without anything counted (or a nil counter).
void ErrorCounterToText(IErrorCounter* Counter, std::string& Text);
inline void ErrorCounterToText(const IPtr<IErrorCounter>& Counter, std::string& Text) {
  ErrorCounterToText(Counter.get(), Text);
}
