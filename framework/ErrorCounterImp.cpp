/*
 * Collects critical errors, warnings and hints and turns them into a text report. Each kind has
 * its own counter and owning list. An addition with an entry goes through Store, which lists the
 * entry, raises the counter and then lets Counted fire the events; a count-only addition skips the
 * list. A counter can therefore be larger than its list, and readers must cope with counted errors
 * that have no entry. Reset clears lists and counters together.
 */
#include "framework/ErrorCounterImp.h"

// ---------------------------------------------------------------------------------------
// TError, TErrorList

TError::~TError() {
  if (!ExtraData) return;
  // A destructor is noexcept by default, so an exception escaping from Free would end the program.
  try {
    ExtraData->Free();
  } catch (...) {
    // Data that refuses to go (still referenced) is left to its references.
  }
}

TError* TErrorList::GetListItem(int32_t Index) const {
  // The signed index is checked before the cast, because a negative value would turn into a huge
  // size_t.
  if (Index < 0 || Index >= Count()) throw EListError(Format(RTLConsts::SListIndexError, Index));
  return FItems[size_t(Index)];
}

int32_t TErrorList::Add(TError* Error) {
  FItems.push_back(Error);
  return Count() - 1;
}

void TErrorList::Clear() {
  std::vector<TError*> items;
  // The entries are moved out before the first delete, so code that runs while an entry is freed
  // finds an empty list and no half-deleted pointers.
  items.swap(FItems);
  for (TError* e : items) delete e;
}

// ---------------------------------------------------------------------------------------
// TErrorCounter

HRESULT TErrorCounter::QueryInterface(const TGUID& IID, IInterface** Obj) {
  if (::QueryInterfaceTable<IInterface, IGetTErrorCounter, IErrorCounter>(this, IID, Obj)) return S_OK;
  *Obj = nullptr;
  return E_NOINTERFACE;
}

void TErrorCounter::Counted(TErrorType ErrorType, const TOnErrorNotify& KindEvent, int32_t ErrorNr) {
  // The kind's own event fires before the general one. Both are optional, and calling an empty
  // std::function would throw, hence the tests.
  if (KindEvent) KindEvent(this, ErrorNr, ErrorType);
  if (OnError) OnError(this, ErrorNr, ErrorType);
}

TError* TErrorCounter::Store(TErrorList& List, int32_t& Counter, const TOnErrorNotify& KindEvent,
                             TErrorType ErrorType, TError* Error) {
  // Adding comes first because the events report the index, and a handler can already look the
  // entry up and see the raised counter. After two count-only warnings the first stored warning
  // has index 0 while the counter becomes 3.
  int32_t index = List.Add(Error);
  ++Counter;
  Counted(ErrorType, KindEvent, index);
  return Error;
}

void TErrorCounter::AddCriticalError() {
  ++FCriticalErrorCount;
  Counted(etCriticalError, OnCriticalError, -1);
}
void TErrorCounter::AddWarning() {
  ++FWarningCount;
  Counted(etWarning, OnWarning, -1);
}
void TErrorCounter::AddHint() {
  ++FHintCount;
  Counted(etHint, OnHint, -1);
}

TError* TErrorCounter::AddCriticalErrorObject(TError* Error) {
  return Store(FCriticalErrors, FCriticalErrorCount, OnCriticalError, etCriticalError, Error);
}
TError* TErrorCounter::AddWarningObject(TError* Error) {
  return Store(FWarnings, FWarningCount, OnWarning, etWarning, Error);
}
TError* TErrorCounter::AddHintObject(TError* Error) { return Store(FHints, FHintCount, OnHint, etHint, Error); }

TError* TErrorCounter::AddCriticalErrorWithMessage(const std::string& MessageText) {
  return AddCriticalErrorObject(new TError(MessageText));
}
TError* TErrorCounter::AddWarningWithMessage(const std::string& MessageText) {
  return AddWarningObject(new TError(MessageText));
}
TError* TErrorCounter::AddHintWithMessage(const std::string& MessageText) {
  return AddHintObject(new TError(MessageText));
}

void TErrorCounter::AddError(TErrorType ErrorType) {
  switch (ErrorType) {
    case etCriticalError: AddCriticalError(); break;
    case etWarning: AddWarning(); break;
    case etHint: AddHint(); break;
    default: break;
  }
}

TError* TErrorCounter::AddErrorWithMessage(const std::string& MessageText, TErrorType ErrorType) {
  switch (ErrorType) {
    case etCriticalError: return AddCriticalErrorWithMessage(MessageText);
    case etWarning: return AddWarningWithMessage(MessageText);
    case etHint: return AddHintWithMessage(MessageText);
    default: return nullptr;
  }
}

TError* TErrorCounter::AddErrorObject(TError* Error, TErrorType ErrorType) {
  switch (ErrorType) {
    case etCriticalError: return AddCriticalErrorObject(Error);
    case etWarning: return AddWarningObject(Error);
    case etHint: return AddHintObject(Error);
    default: return nullptr;
  }
}

TError* TErrorCounter::DoAddError(const std::string& ErrorMessage, int32_t ErrorCode, TErrorType ErrorType) {
  auto* error = new TError(ErrorMessage, ErrorCode);
  // The result is ignored on purpose: for etNone it is nil, and the caller still needs the pointer
  // to free the entry.
  AddErrorObject(error, ErrorType);
  return error;
}

TErrorList* TErrorCounter::ErrorList(TErrorType ErrorType) {
  switch (ErrorType) {
    case etCriticalError: return &FCriticalErrors;
    case etWarning: return &FWarnings;
    case etHint: return &FHints;
    default: return nullptr;
  }
}

void TErrorCounter::Reset() {
  // Counters must be zeroed along with the lists, or the report would print a "-1: " line for each
  // entry that is gone. No event fires here.
  FCriticalErrors.Clear();
  FWarnings.Clear();
  FHints.Clear();
  FCriticalErrorCount = 0;
  FWarningCount = 0;
  FHintCount = 0;
}

int32_t TErrorCounter::ErrorCount(TErrorType ErrorType) {
  switch (ErrorType) {
    case etCriticalError: return FCriticalErrorCount;
    case etWarning: return FWarningCount;
    case etHint: return FHintCount;
    default: return 0;
  }
}

void TErrorCounter::AddError(const std::string& ErrorMessage, int32_t ErrorCode, TErrorType ErrorType) {
  TErrorList* list = ErrorList(ErrorType);
  TError* error = DoAddError(ErrorMessage, ErrorCode, ErrorType);
  // Without a list of its kind the entry was not stored and is still ours.
  if (!list) delete error;
}

void TErrorCounter::AddError(const IPtr<IError>& Error) {
  if (!Error) return;
  // The entry is built from the three values; no reference to Error is kept.
  AddError(Error->GetErrorMessage(), Error->GetErrorCode(), Error->GetErrorType());
}

bool TErrorCounter::GetError(int32_t Index, TErrorType ErrorType, std::string& ErrorMessage, int32_t& ErrorCode,
                             TObject*& ErrorData) {
  ErrorMessage.clear();
  TErrorList* list = ErrorList(ErrorType);
  // The bound is the list's length, not the counter: with three warnings counted and one stored,
  // index 1 already gives false.
  if (!list || Index < 0 || Index >= list->Count()) return false;
  const TError* error = list->GetListItem(Index);
  ErrorMessage = error->MessageText;
  ErrorCode = error->ErrorCode;
  ErrorData = error->ExtraData;
  return true;
}

// ---------------------------------------------------------------------------------------
// TErrorCounterImp, TIErrorCounterCreator

IPtr<IInterface> TIErrorCounterCreator::CreateInterface() {
  return IPtr<IInterface>(static_cast<IInterface*>(static_cast<IErrorCounter*>(New<TErrorCounterImp>())));
}

// ---------------------------------------------------------------------------------------
// ErrorCounterToText

void ErrorCounterToText(IErrorCounter* Counter, std::string& Text) {
  Text.clear();
  if (!Counter) return;
  struct TKind {
    TErrorType Type;
    TResourceString Heading;
  };
  // The order of this table is the order of the sections in the report.
  static constexpr TKind Kinds[] = {{etCriticalError, ErrorCounterConsts::SCriticalError},
                                    {etWarning, ErrorCounterConsts::SWarning},
                                    {etHint, ErrorCounterConsts::SHint}};
  for (const TKind& kind : Kinds) {
    int32_t count = Counter->ErrorCount(kind.Type);
    if (count <= 0) continue;
    Text += kind.Heading;
    Text += ":\r\n";
    // The loop runs to the counter, not to the list's length. With two warnings counted and one
    // stored as code 3, "Datei fehlt", the lines are "Warnung:", "3: Datei fehlt" and "-1: ".
    // Lines without entry come last in their section, whatever the order of adding.
    for (int32_t i = 0; i < count; ++i) {
      std::string message;
      // A counted error without entry has no code of its own.
      int32_t code = -1;
      TObject* data = nullptr;
      // The result can be ignored because a failed call leaves code at -1 and message empty; both
      // are set up anew in each round for that reason.
      Counter->GetError(i, kind.Type, message, code, data);
      Text += Format("%d: %s", code, message);
      Text += "\r\n";
    }
  }
}
