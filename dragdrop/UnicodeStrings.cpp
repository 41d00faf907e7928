/*
 * Implements the string lists' shared behaviour and their storage. The base class builds the
 * compound operations (appending, swapping, moving, assigning, splitting and joining text) from a
 * few virtual primitives, which the array-backed list implements itself and the adapter forwards
 * to a framework list. The array-backed primitives call Changing before and Changed after they
 * touch the data, and the update counter folds those calls into one pair for a whole compound
 * operation. Saving joins the strings with Text and converts the result before it reaches the
 * stream.
 */
#include "dragdrop/UnicodeStrings.h"

#include <algorithm>

#include "framework/EncodingTools.h"

namespace {

// The conversion error of an assignment between unrelated classes.
constexpr TResourceString SAssignError{"%s kann nicht zu %s zugewiesen werden"};

// Ends the update also when the body raises.
struct TUpdateScope {
  TUnicodeStrings& L;
  explicit TUpdateScope(TUnicodeStrings& List) : L(List) { L.BeginUpdate(); }
  ~TUpdateScope() { L.EndUpdate(); }
};

}  // namespace

void TUnicodeStrings::IndexError(int32_t Index) {
  throw Exception(FormatText(RTLConsts::SListIndexError.Load(), {Index}));
}

void TUnicodeStrings::Changed() {
  // Silent while an update is open; EndUpdate comes back here once the counter has returned to
  // zero, so nested updates end in one notification.
  if (FUpdateCount == 0 && OnChange) OnChange(this);
}

void TUnicodeStrings::Changing() {
  if (FUpdateCount == 0 && OnChanging) OnChanging(this);
}

int32_t TUnicodeStrings::Add(const std::string& S) {
  const int32_t n = GetCount();
  Insert(n, S);
  return n;
}

int32_t TUnicodeStrings::IndexOf(const std::string& S) const {
  for (int32_t i = GetCount() - 1; i >= 0; --i)
    if (Get(i) == S) return i;
  return -1;
}

void TUnicodeStrings::Exchange(int32_t Index1, int32_t Index2) {
  if (Index1 < 0 || Index1 >= GetCount()) IndexError(Index1);
  if (Index2 < 0 || Index2 >= GetCount()) IndexError(Index2);
  // Both indexes are checked before the update opens, so a bad one raises without any
  // notification.
  TUpdateScope u(*this);
  const std::string a = Get(Index1);
  Put(Index1, Get(Index2));
  Put(Index2, a);
}

void TUnicodeStrings::Move(int32_t CurIndex, int32_t NewIndex) {
  if (CurIndex < 0 || CurIndex >= GetCount()) IndexError(CurIndex);
  if (NewIndex < 0 || NewIndex >= GetCount()) IndexError(NewIndex);
  TUpdateScope u(*this);
  const std::string s = Get(CurIndex);
  Delete(CurIndex);
  // NewIndex counts in the list after the removal: moving 0 to 2 in a, b, c leaves b, c and then
  // gives b, c, a.
  Insert(NewIndex, s);
}

void TUnicodeStrings::Assign(const TObject* Source) {
  if (const auto* u = dynamic_cast<const TUnicodeStrings*>(Source)) {
    // The list is cleared before the copying starts, so assigning it to itself would lose its
    // contents.
    if (u == this) return;
    TUpdateScope scope(*this);
    Clear();
    SetCapacity(u->GetCount());
    for (int32_t i = 0; i < u->GetCount(); ++i) Add(u->Get(i));
    return;
  }
  if (const auto* s = dynamic_cast<const TStrings*>(Source)) {
    TUpdateScope scope(*this);
    Clear();
    SetCapacity(s->Count());
    for (int32_t i = 0; i < s->Count(); ++i) Add(s->Get(i));
    return;
  }
  // A null source fails both casts and is reported here as nil.
  throw EConvertError(FormatText(SAssignError.Load(),
                                 {Source ? Source->ClassName() : std::string("nil"), ClassName()}));
}

void TUnicodeStrings::AssignTo(TObject* Dest) const {
  auto* d = dynamic_cast<TStrings*>(Dest);
  if (!d)
    throw EConvertError(FormatText(SAssignError.Load(),
                                   {ClassName(), Dest ? Dest->ClassName() : std::string("nil")}));
  d->Clear();
  if (auto* list = dynamic_cast<TStringList*>(d)) list->SetCapacity(GetCount());
  for (int32_t i = 0; i < GetCount(); ++i) d->Add(Get(i));
}

void TUnicodeStrings::BeginUpdate() {
  // Must precede the increment, because Changing is silent once the counter is above zero.
  // EndUpdate mirrors this by decrementing first.
  if (FUpdateCount == 0) Changing();
  ++FUpdateCount;
}

void TUnicodeStrings::EndUpdate() {
  if (FUpdateCount <= 0) return;
  if (--FUpdateCount == 0) Changed();
}

std::string TUnicodeStrings::Text() const {
  std::string r;
  for (int32_t i = 0; i < GetCount(); ++i) {
    if (i) r += "\r\n";
    r += Get(i);
  }
  return r;
}

void TUnicodeStrings::SetText(const std::string& Value) {
  TUpdateScope u(*this);
  Clear();
  if (Value.empty()) return;
  // Counts each CR and LF singly, so the capacity is an upper bound: a, CR LF, b reserves three
  // slots and fills two.
  int64_t breaks = 0;
  for (char c : Value)
    if (c == '\r' || c == '\n') ++breaks;
  SetCapacity(int32_t(std::min<int64_t>(breaks + 1, INT32_MAX)));
  size_t start = 0;
  const size_t n = Value.size();
  while (start < n) {
    size_t end = start;
    while (end < n && Value[end] != '\r' && Value[end] != '\n') ++end;
    Add(Value.substr(start, end - start));
    // Steps onto the LF of a pair so that CR LF makes one break. With a, CR LF, CR LF, b the
    // strings are a, an empty one and b.
    if (end < n && Value[end] == '\r' && end + 1 < n && Value[end + 1] == '\n') ++end;
    start = end + 1;
  }
}

void TUnicodeStrings::SaveToStream(TStream& Stream) const {
  const std::string bytes = EncodingTools::UTF8ToUTF16LE(Text());
  if (!bytes.empty()) Stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

void TUnicodeStrings::SaveToFile(const std::string& FileName) const {
  TFileStream f(FileName, fmCreate);
  SaveToStream(f);
}

void TUnicodeStringList::SetCapacity(int32_t Value) {
  // Never below the count.
  FStrings.resize(size_t(std::max(Value, FCount)));
}

void TUnicodeStringList::Grow() {
  const int32_t cap = GetCapacity();
  // Starting from zero the capacity runs 4, 8, 12, 28, 44, 60, 76, 95: small fixed steps first,
  // then a quarter at a time.
  const int32_t delta = cap > 64 ? cap / 4 : cap > 8 ? 16 : 4;
  SetCapacity(cap + delta);
}

std::string TUnicodeStringList::Get(int32_t Index) const {
  if (Index < 0 || Index >= FCount) IndexError(Index);
  return FStrings[size_t(Index)];
}

void TUnicodeStringList::Put(int32_t Index, const std::string& S) {
  if (Index < 0 || Index >= FCount) IndexError(Index);
  Changing();
  FStrings[size_t(Index)] = S;
  Changed();
}

void TUnicodeStringList::Insert(int32_t Index, const std::string& S) {
  // Index may equal the count here, which is how Add appends.
  if (Index < 0 || Index > FCount) IndexError(Index);
  Changing();
  if (FCount == GetCapacity()) Grow();
  // Runs from the end down, so each string moves into a slot whose own content has already moved
  // on.
  for (int32_t i = FCount; i > Index; --i) FStrings[size_t(i)] = std::move(FStrings[size_t(i - 1)]);
  FStrings[size_t(Index)] = S;
  ++FCount;
  Changed();
}

void TUnicodeStringList::Delete(int32_t Index) {
  if (Index < 0 || Index >= FCount) IndexError(Index);
  Changing();
  // Lowered first so that the loop ends at the last slot still in use; the slot behind it is then
  // emptied and its memory given back.
  --FCount;
  for (int32_t i = Index; i < FCount; ++i) FStrings[size_t(i)] = std::move(FStrings[size_t(i + 1)]);
  FStrings[size_t(FCount)].clear();
  FStrings[size_t(FCount)].shrink_to_fit();
  Changed();
}

void TUnicodeStringList::Clear() {
  Changing();
  // Swapping with a temporary frees each string's buffer, while the vector keeps its size and the
  // list therefore its capacity.
  for (int32_t i = 0; i < FCount; ++i) std::string().swap(FStrings[size_t(i)]);
  FCount = 0;
  Changed();
}

int32_t TUnicodeStringsAdapter::GetCapacity() const {
  if (const auto* l = dynamic_cast<const TStringList*>(FStrings)) return l->GetCapacity();
  return FStrings->Count();
}
