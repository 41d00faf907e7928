/*
 * Moves data between an IDataObject and the program's data formats, steered by a process-wide
 * table that pairs data format classes with clipboard format classes. Registration fills the
 * table, ordered by priority within a data format class. A data format builds its own clipboard
 * format instances on the first call of CompatibleFormats, from its owner or from the table.
 * Reading tries them in order: each fetches a medium, decodes it, releases it and hands the
 * content over by Assign. The table and the class list arise at first use and go at shutdown,
 * after which registering or unregistering a data format does nothing.
 */
#include "dragdrop/DragDrop.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "dragdrop/DragDropFormats.h"
#include "platform/ClipboardFormats.h"
#include "platform/DragDriver.h"

namespace {

// --- process-wide state ---------------------------------------------------------------------

bool gShuttingDown = false;
int gStartups = 0;
bool gOleInitialized = false;

struct TMapState {
  std::vector<TDataFormatMap::TEntry> Entries;
};

// A function-local static exists as soon as it is first asked for, so a registration made from
// another file's static initialiser finds it whatever the order of initialisation. The pointer
// inside lets shutdown drop the table early.
std::unique_ptr<TMapState>& MapSlot() {
  static std::unique_ptr<TMapState> s;
  return s;
}
std::unique_ptr<std::vector<TDataFormatClass>>& ClassSlot() {
  static std::unique_ptr<std::vector<TDataFormatClass>> s;
  return s;
}

// The desktop's debugger output: standard error here.
void DebugMessage(const char* Text) { std::fprintf(stderr, "%s\n", Text); }

// The reference is into the live table: adding or erasing entries invalidates iterators taken from
// it. A call after shutdown builds a new, empty table and reports it, which is why the callers
// below test gShuttingDown first.
std::vector<TDataFormatMap::TEntry>& Map() {
  auto& slot = MapSlot();
  if (!slot) {
    if (gShuttingDown) DebugMessage("DragDrop.TDataFormatMap recreated during shutdown");
    slot = std::make_unique<TMapState>();
  }
  return slot->Entries;
}

std::vector<TDataFormatClass>& Classes() {
  auto& slot = ClassSlot();
  if (!slot) {
    if (gShuttingDown) DebugMessage("DragDrop.TDataFormatClasses recreated during shutdown");
    slot = std::make_unique<std::vector<TDataFormatClass>>();
  }
  return *slot;
}

// One-way test: the entry's classes must be the given ones or descend from them. Asking with a
// base class therefore finds entries of its descendants, while asking with a descendant does not
// find an entry of the base.
bool Matches(const TDataFormatMap::TEntry& e, TDataFormatClass D, TClipboardFormatClass C) {
  return e.DataFormatClass->InheritsFrom(D) && e.ClipboardFormatClass->InheritsFrom(C);
}

std::string Format2(const char* Pattern, const std::string& A, const std::string& B) {
  std::string s(Pattern);
  const size_t p1 = s.find("%s");
  if (p1 != std::string::npos) s.replace(p1, 2, A);
  // The search resumes behind the inserted text, so a "%s" inside A is not taken for the second
  // placeholder. A pattern with a single placeholder ignores B.
  const size_t p2 = s.find("%s", p1 == std::string::npos ? 0 : p1 + A.size());
  if (p2 != std::string::npos) s.replace(p2, 2, B);
  return s;
}

}  // namespace

// Compares addresses, so a class must have exactly one meta record, the one its StaticClass
// returns. A class counts as inheriting from itself.
bool TClipboardFormatMeta::InheritsFrom(TClipboardFormatClass C) const {
  for (TClipboardFormatClass k = this; k; k = k->Parent)
    if (k == C) return true;
  return false;
}

bool TDataFormatMeta::InheritsFrom(TDataFormatClass C) const {
  for (TDataFormatClass k = this; k; k = k->Parent)
    if (k == C) return true;
  return false;
}

// --- TClipboardFormat -------------------------------------------------------------------------

TClipboardFormatClass TClipboardFormat::StaticClass() {
  static const TClipboardFormatMeta m{"TClipboardFormat", nullptr, nullptr, &TClipboardFormat::DataDirection,
                                      &TClipboardFormat::RegisterDataConversions};
  return &m;
}

// The format id is left open here because a virtual call in a base constructor would not reach the
// descendant's GetClipboardFormat; FormatEtc fetches it at the first use.
TClipboardFormat::TClipboardFormat(int32_t ATymed) : FFormatPending(true) {
  FFormatEtc.ptd = nullptr;
  FFormatEtc.dwAspect = Ole::DVASPECT_CONTENT;
  FFormatEtc.lindex = -1;
  FFormatEtc.tymed = ATymed;
}

TClipboardFormat::TClipboardFormat(const TFormatEtc& AFormatEtc) : FFormatEtc(AFormatEtc) {}

const TFormatEtc& TClipboardFormat::FormatEtc() const {
  if (FFormatPending) {
    // Cleared before the call, so that a GetClipboardFormat which itself asks for FormatEtc
    // returns at once and does not recurse without end. If the call throws, the flag is set again
    // and the next use retries.
    FFormatPending = false;
    try {
      FFormatEtc.cfFormat = GetClipboardFormat();
    } catch (...) {
      FFormatPending = true;
      throw;
    }
  }
  return FFormatEtc;
}

bool TClipboardFormat::ReadFromMedium(IDataObject*, const TStgMedium&) { return false; }
bool TClipboardFormat::WriteToMedium(const TFormatEtc&, TStgMedium&) { return false; }

uint16_t TClipboardFormat::GetClipboardFormat() const {
  throw Exception(Format2("Internal error: %s.%s needs implementation", ClassName(), "GetClipboardFormat"));
}

// An id set by hand ends the pending state, so FormatEtc no longer asks GetClipboardFormat for it.
void TClipboardFormat::SetClipboardFormat(uint16_t Value) {
  FFormatPending = false;
  FFormatEtc.cfFormat = Value;
}

std::string TClipboardFormat::GetClipboardFormatName() const {
  std::string name = Platform::GetClipboardFormatName(GetClipboardFormat());
  // The desktop hands names back in a buffer of 255 characters.
  if (name.size() > 255) name.resize(255);
  return name;
}

void TClipboardFormat::SetClipboardFormatName(const std::string&) {
  throw Exception(Format2("%s.ClipboardFormat is read-only", ClassName(), ""));
}

// Asks the data object about one medium type at a time and collects those it accepts. With
// own.tymed = 5 it asks about 1 and 4 and skips 2; if just 4 is accepted, the result is 4. The
// 64-bit counter can pass the highest positive bit without overflowing.
int32_t TClipboardFormat::QuerySupportedTymed(IDataObject* ADataObject) const {
  const TFormatEtc& own = FormatEtc();
  int32_t result = 0;
  if (!ADataObject) return 0;
  // Signed: a negative tymed asks for no medium at all.
  for (int64_t b = 1; b <= int64_t(own.tymed); b <<= 1) {
    if (!(own.tymed & int32_t(b))) continue;
    TFormatEtc fe = own;
    fe.tymed = int32_t(b);
    if (ADataObject->QueryGetData(fe) == Ole::S_OK) result |= int32_t(b);
  }
  return result;
}

// The same probing as QuerySupportedTymed, but it stops at the first medium type accepted.
bool TClipboardFormat::HasValidFormats(IDataObject* ADataObject) const {
  const TFormatEtc& own = FormatEtc();
  if (!ADataObject) return false;
  for (int64_t b = 1; b <= int64_t(own.tymed); b <<= 1) {
    if (!(own.tymed & int32_t(b))) continue;
    TFormatEtc fe = own;
    fe.tymed = int32_t(b);
    if (ADataObject->QueryGetData(fe) == Ole::S_OK) return true;
  }
  return false;
}

// One shared medium type is enough. A request for a specific target device is refused, and lindex
// is not compared.
bool TClipboardFormat::AcceptFormat(const TFormatEtc& AFormatEtc) const {
  const TFormatEtc& own = FormatEtc();
  return AFormatEtc.cfFormat == own.cfFormat && AFormatEtc.ptd == nullptr && AFormatEtc.dwAspect == own.dwAspect &&
         (AFormatEtc.tymed & own.tymed) != 0;
}

// Clears first, so a failed fetch leaves the format empty and not with old data. The request is
// narrowed to the medium types the object has accepted; the medium received then belongs to
// GetDataFromMedium, which releases it.
bool TClipboardFormat::GetData(IDataObject* ADataObject) {
  Clear();
  if (!ADataObject) return false;
  TStgMedium medium;
  TFormatEtc fe = FormatEtc();
  fe.tymed = QuerySupportedTymed(ADataObject);
  if (Ole::Failed(ADataObject->GetData(fe, medium))) return false;
  return GetDataFromMedium(ADataObject, medium);
}

bool TClipboardFormat::GetDataFromMedium(IDataObject* ADataObject, TStgMedium& AMedium) {
  // Releases the medium on each way out, including a refused type and an exception from
  // ReadFromMedium. The caller gives the medium up with the call and must pass a copy to keep its
  // own.
  struct TRelease {
    TStgMedium& M;
    ~TRelease() { Ole::ReleaseStgMedium(M); }
  } release{AMedium};
  Clear();
  if ((AMedium.tymed & FormatEtc().tymed) == 0) return false;
  return ReadFromMedium(ADataObject, AMedium);
}

bool TClipboardFormat::SetDataToMedium(const TFormatEtc& FormatEtcIn, TStgMedium& AMedium) {
  // The old content is overwritten, not released, so a caller whose medium still holds something
  // must release it beforehand.
  AMedium = TStgMedium{};
  const TFormatEtc& own = FormatEtc();
  if (FormatEtcIn.cfFormat == own.cfFormat && FormatEtcIn.dwAspect == own.dwAspect && (FormatEtcIn.tymed & own.tymed))
    return WriteToMedium(FormatEtcIn, AMedium);
  return false;
}

bool TClipboardFormat::SetData(IDataObject* ADataObject, const TFormatEtc& FormatEtcIn, TStgMedium& AMedium) {
  bool result = SetDataToMedium(FormatEtcIn, AMedium);
  if (result) {
    TFormatEtc fe = FormatEtc();
    // The last argument hands the medium to the data object, so after a success it must not be
    // released here; after any failure it is still ours and is released below.
    result = ADataObject && Ole::Succeeded(ADataObject->SetData(fe, AMedium, true));
  }
  if (!result) Ole::ReleaseStgMedium(AMedium);
  return result;
}

bool TClipboardFormat::Assign(TCustomDataFormat*) { return false; }
bool TClipboardFormat::AssignTo(TCustomDataFormat*) { return false; }

// Goes through the class record, so a descendant's own conversions are registered when its class
// is passed.
void TClipboardFormat::RegisterFormat(TClipboardFormatClass Self) { Self->RegisterDataConversions(Self); }

void TClipboardFormat::UnregisterClipboardFormat(TClipboardFormatClass Self) {
  // During shutdown the table is already gone, and touching it would create it anew.
  if (!gShuttingDown) TDataFormatMap::DeleteByClipboardFormat(Self);
}

void TClipboardFormat::RegisterDataConversion(TClipboardFormatClass Self, TDataFormatClass DataFormatClass,
                                              int32_t Priority, TConversionCapabilities Capabilities) {
  TDataFormatMap::RegisterFormatMap(DataFormatClass, Self, Priority, Capabilities);
}

void TClipboardFormat::RegisterDataConversion(TClipboardFormatClass Self, TDataFormatClass DataFormatClass) {
  // The priority given here has no effect: Add stores one only together with ccReadFromDataFormat,
  // so a new pair registered this way keeps priority 0.
  RegisterDataConversion(Self, DataFormatClass, 2147483647, {ccWriteToDataFormat});
}

// The caller owns the new object. A class without a creator, such as the root class, ends in an
// exception, not in a null pointer.
TClipboardFormat* TClipboardFormat::CreateInstance(TClipboardFormatClass Class) {
  if (!Class->Create) throw EAbstractError(std::string("Abstract error: ") + Class->Name);
  return Class->Create();
}

// --- TClipboardFormats ------------------------------------------------------------------------

TClipboardFormats::TClipboardFormats(TCustomDataFormat* ADataFormat, bool AOwnsObjects)
    : FOwnsObjects(AOwnsObjects), FDataFormat(ADataFormat) {}

TClipboardFormats::~TClipboardFormats() { Clear(); }

int32_t TClipboardFormats::Add(TClipboardFormat* ClipboardFormat) {
  FList.push_back(ClipboardFormat);
  // A list that merely borrows its formats leaves their link to a data format alone, since that
  // belongs to the owning list.
  if (FOwnsObjects && FDataFormat) ClipboardFormat->SetDataFormat(FDataFormat);
  return int32_t(FList.size()) - 1;
}

TClipboardFormat* TClipboardFormats::FindFormat(uint16_t ClipboardFormat) const {
  for (TClipboardFormat* f : FList)
    if (f->GetClipboardFormat() == ClipboardFormat) return f;
  return nullptr;
}

// Returns the first entry of the asked class or of a descendant, so with several candidates the
// list order decides.
TClipboardFormat* TClipboardFormats::FindFormat(TClipboardFormatClass ClipboardFormatClass) const {
  for (TClipboardFormat* f : FList)
    if (f->ClassType()->InheritsFrom(ClipboardFormatClass)) return f;
  return nullptr;
}

// For callers that need the format to be there: a missing one raises an exception, where
// FindFormat returns null.
TClipboardFormat* TClipboardFormats::GetFormat(uint16_t ClipboardFormat) const {
  TClipboardFormat* f = FindFormat(ClipboardFormat);
  if (!f)
    throw Exception("Clipboard format " + std::to_string(ClipboardFormat) + " does not exist in " +
                    (FDataFormat ? FDataFormat->ClassName() : std::string()) + "'s list of copatible formats");
  return f;
}

TClipboardFormat* TClipboardFormats::GetFormat(TClipboardFormatClass ClipboardFormatClass) const {
  TClipboardFormat* f = FindFormat(ClipboardFormatClass);
  if (!f)
    throw Exception(std::string("Clipboard format ") + ClipboardFormatClass->Name + " does not exist in " +
                    (FDataFormat ? FDataFormat->ClassName() : std::string()) + "'s list of copatible formats");
  return f;
}

void TClipboardFormats::Clear() {
  if (FOwnsObjects)
    for (size_t i = FList.size(); i-- > 0;) delete FList[i];
  FList.clear();
}

void TClipboardFormats::Assign(const TClipboardFormats& Source) {
  // Without this test the Clear below would empty the source as well.
  if (&Source == this) return;
  Clear();
  // Only after Clear, which must still delete the formats owned so far. From here on the list
  // borrows, so the formats must outlive it or be cleared from it first.
  FOwnsObjects = false;
  for (TClipboardFormat* f : Source.FList) Add(f);
}

// --- TCustomDataFormat ------------------------------------------------------------------------

TDataFormatClass TCustomDataFormat::StaticClass() {
  static const TDataFormatMeta m{"TCustomDataFormat", nullptr, &TCustomDataFormat::RegisterCompatibleFormats};
  return &m;
}

TCustomDataFormat::TCustomDataFormat(TDragDropComponent* AOwner) : FOwner(AOwner) {
  if (FOwner && FOwner->DataFormats()) FOwner->DataFormats()->Add(this);
}

// For a format without an owner: the direction fixes the tier that CompatibleFormats uses for the
// table. A consumer gets the source tier, other directions the target tier.
TCustomDataFormat::TCustomDataFormat(TDataFormatDirection Direction) : TCustomDataFormat(nullptr) {
  FOwnTier = Direction == dfdConsumer ? ddtSource : ddtTarget;
}

TCustomDataFormat::~TCustomDataFormat() {
  delete FCompatibleFormats;
  // An owner under destruction has already set its list to null, so a format freed later skips
  // this.
  if (FOwner && FOwner->DataFormats()) FOwner->DataFormats()->Remove(this);
}

TClipboardFormats& TCustomDataFormat::CompatibleFormats() {
  if (!FCompatibleFormats) {
    // The list owns what is put into it. The owner decides on the contents when there is one;
    // without an owner and without a tier the list stays empty.
    FCompatibleFormats = new TClipboardFormats(this, true);
    // Filled once, from the map as it stands at the first use (the class is the most
    // derived one only after construction).
    if (FOwner)
      FOwner->GetCompatibleClipboardFormats(ClassType(), *FCompatibleFormats);
    else if (FOwnTier >= 0)
      TDataFormatMap::GetClipboardFormats(ClassType(), *FCompatibleFormats, TDragDropTier(FOwnTier));
  }
  return *FCompatibleFormats;
}

void TCustomDataFormat::Changing() {
  if (OnChanging) OnChanging(this);
}

void TCustomDataFormat::ChildChanging(TObject*) { Changing(); }

// The clipboard format does the copying, since it knows both layouts. The base AssignTo returns
// false, so a pair that does not know each other fails without an exception.
bool TCustomDataFormat::Assign(TClipboardFormat* Source) { return Source && Source->AssignTo(this); }
bool TCustomDataFormat::AssignTo(TClipboardFormat* Dest) { return Dest && Dest->Assign(this); }

// Tries the formats in list order and asks NeedsData before each, so a data format may stop after
// the first or gather from several. The result is true if at least one format was taken over in
// this call, hence false when nothing was needed to begin with.
bool TCustomDataFormat::GetData(IDataObject* DataObject) {
  bool result = false;
  TClipboardFormats& formats = CompatibleFormats();
  for (int32_t i = 0; NeedsData() && i < formats.Count(); ++i) {
    TClipboardFormat* f = formats[i];
    f->Clear();
    if (f->GetData(DataObject) && f->HasData() && Assign(f)) {
      f->Clear();
      result = true;
    }
  }
  return result;
}

// Asks the data object what it offers without fetching anything.
bool TCustomDataFormat::HasValidFormats(IDataObject* ADataObject) {
  TClipboardFormats& formats = CompatibleFormats();
  for (int32_t i = 0; i < formats.Count(); ++i)
    if (formats[i]->HasValidFormats(ADataObject)) return true;
  return false;
}

bool TCustomDataFormat::AcceptFormat(const TFormatEtc& FormatEtc) {
  TClipboardFormats& formats = CompatibleFormats();
  for (int32_t i = 0; i < formats.Count(); ++i)
    if (formats[i]->AcceptFormat(FormatEtc)) return true;
  return false;
}

void TCustomDataFormat::RegisterDataFormat(TDataFormatClass Self) {
  if (gShuttingDown) return;
  // The class enters the list before its conversions enter the table; unregistering undoes both.
  TDataFormatClasses::Add(Self);
  Self->RegisterCompatibleFormats(Self);
}

void TCustomDataFormat::UnregisterDataFormat(TDataFormatClass Self) {
  if (gShuttingDown) return;
  TDataFormatMap::DeleteByDataFormat(Self);
  TDataFormatClasses::Remove(Self);
}

void TCustomDataFormat::RegisterCompatibleFormat(TDataFormatClass Self, TClipboardFormatClass ClipboardFormatClass,
                                                 int32_t Priority, TConversionCapabilities Capabilities) {
  if (gShuttingDown) return;
  TDataFormatMap::RegisterFormatMap(Self, ClipboardFormatClass, Priority, Capabilities);
}

// --- TDataFormats -----------------------------------------------------------------------------

TDataFormats::~TDataFormats() {
  // Through Remove, so a descendant list can react; the formats themselves stay.
  while (!FList.empty()) {
    const size_t before = FList.size();
    Remove(FList.back());
    // Ensures that the loop ends even if Remove leaves the list as it was.
    if (FList.size() == before) FList.pop_back();
  }
}

// Adding a format twice keeps one entry and returns its existing position.
int32_t TDataFormats::Add(TCustomDataFormat* DataFormat) {
  const int32_t i = IndexOf(DataFormat);
  if (i >= 0) return i;
  FList.push_back(DataFormat);
  return int32_t(FList.size()) - 1;
}

int32_t TDataFormats::IndexOf(TCustomDataFormat* DataFormat) const {
  auto it = std::find(FList.begin(), FList.end(), DataFormat);
  return it == FList.end() ? -1 : int32_t(it - FList.begin());
}

void TDataFormats::Remove(TCustomDataFormat* DataFormat) {
  auto it = std::find(FList.begin(), FList.end(), DataFormat);
  if (it != FList.end()) FList.erase(it);
}

// --- TDataFormatClasses -----------------------------------------------------------------------

int32_t TDataFormatClasses::Add(TDataFormatClass DataFormatClass) {
  auto& c = Classes();
  auto it = std::find(c.begin(), c.end(), DataFormatClass);
  if (it != c.end()) return int32_t(it - c.begin());
  c.push_back(DataFormatClass);
  return int32_t(c.size()) - 1;
}

void TDataFormatClasses::Remove(TDataFormatClass DataFormatClass) {
  auto& c = Classes();
  c.erase(std::remove(c.begin(), c.end(), DataFormatClass), c.end());
}

int32_t TDataFormatClasses::Count() { return int32_t(Classes().size()); }
// An index out of range throws std::out_of_range.
TDataFormatClass TDataFormatClasses::GetFormat(int32_t Index) { return Classes().at(size_t(Index)); }

// --- TDataFormatMap ---------------------------------------------------------------------------

void TDataFormatMap::Add(TDataFormatClass DataFormatClass, TClipboardFormatClass ClipboardFormatClass,
                         int32_t Priority, TConversionCapabilities Capabilities) {
  auto& map = Map();
  auto it = std::find_if(map.begin(), map.end(),
                         [&](const TEntry& e) { return Matches(e, DataFormatClass, ClipboardFormatClass); });
  TEntry entry;
  if (it == map.end()) {
    entry = TEntry{DataFormatClass, ClipboardFormatClass, 0, Capabilities};
  } else {
    // The pair is taken out and appended again, so that a changed priority also changes its place.
    // Capabilities add up: a pair registered first for reading and then for writing ends with
    // both.
    entry = *it;
    map.erase(it);
    entry.Capabilities = entry.Capabilities + Capabilities;
  }
  // The priority orders reading from the data format, so a registration without that capability
  // leaves the stored value as it is, 0 for a new pair.
  if (Capabilities.Contains(ccReadFromDataFormat)) entry.Priority = Priority;
  map.push_back(entry);

  // Reposition the new last entry within the run of its data format class. The backward
  // search starts at Count-2 and never looks at position 0.
  const int64_t last = int64_t(map.size()) - 1;
  int64_t found = -1;
  for (int64_t i = last - 1; i >= 1; --i)
    if (map[size_t(i)].DataFormatClass == entry.DataFormatClass) {
      found = i;
      break;
    }
  if (found < 0) return;
  // Walks back through the run to the first smaller priority and goes in behind it. Given X, A1,
  // A5 and a new A3, the walk passes A5, stops at A1 and yields X, A1, A3, A5. Among equal
  // priorities the newest comes first.
  int64_t i = found;
  int64_t dest = -1;
  while (i >= 0 && map[size_t(i)].DataFormatClass == entry.DataFormatClass) {
    if (map[size_t(i)].Priority < entry.Priority) {
      dest = i + 1;
      break;
    }
    --i;
  }
  if (dest < 0) dest = i + 1;  // the first position of the run
  // Removed before the insertion, so dest counts in the shortened table; it is at most the new
  // size, which makes the insertion valid even at the end.
  map.pop_back();
  map.insert(map.begin() + dest, entry);
}

void TDataFormatMap::RegisterFormatMap(TDataFormatClass DataFormatClass, TClipboardFormatClass ClipboardFormatClass,
                                       int32_t Priority, TConversionCapabilities Capabilities) {
  Add(DataFormatClass, ClipboardFormatClass, Priority, Capabilities);
}

void TDataFormatMap::Delete(TDataFormatClass DataFormatClass, TClipboardFormatClass ClipboardFormatClass) {
  auto& map = Map();
  auto it = std::find_if(map.begin(), map.end(),
                         [&](const TEntry& e) { return Matches(e, DataFormatClass, ClipboardFormatClass); });
  // Erases the first match alone, so a base class passed here does not clear the pairs of its
  // descendants; the two methods below do that.
  if (it != map.end()) map.erase(it);
}

void TDataFormatMap::UnregisterFormatMap(TDataFormatClass DataFormatClass, TClipboardFormatClass ClipboardFormatClass) {
  Delete(DataFormatClass, ClipboardFormatClass);
}

void TDataFormatMap::DeleteByClipboardFormat(TClipboardFormatClass ClipboardFormatClass) {
  auto& map = Map();
  // From the end backwards, so an erased entry does not shift those still to be looked at.
  for (size_t i = map.size(); i-- > 0;)
    if (map[i].ClipboardFormatClass->InheritsFrom(ClipboardFormatClass)) map.erase(map.begin() + int64_t(i));
}

void TDataFormatMap::DeleteByDataFormat(TDataFormatClass DataFormatClass) {
  auto& map = Map();
  for (size_t i = map.size(); i-- > 0;)
    if (map[i].DataFormatClass->InheritsFrom(DataFormatClass)) map.erase(map.begin() + int64_t(i));
}

// Tells whether a pair is known in either direction; the capabilities are not looked at.
bool TDataFormatMap::CanMap(TDataFormatClass DataFormatClass, TClipboardFormatClass ClipboardFormatClass) {
  const auto& map = Map();
  return std::any_of(map.begin(), map.end(),
                     [&](const TEntry& e) { return Matches(e, DataFormatClass, ClipboardFormatClass); });
}

void TDataFormatMap::GetClipboardFormats(TDataFormatClass DataFormatClass, TClipboardFormats& ClipboardFormats,
                                         TDragDropTier Tier) {
  ClipboardFormats.Clear();
  // A copy, so the loop stays valid should creating a format change the table.
  const std::vector<TEntry> map = Map();
  for (const TEntry& e : map) {
    if (!e.DataFormatClass->InheritsFrom(DataFormatClass)) continue;
    const TDataDirections dir = e.ClipboardFormatClass->DataDirection();
    // A source needs formats that can take data out of the data format, a target those that can
    // put data in. The pair's capabilities or the clipboard format's own direction will do, so one
    // pair may serve both tiers.
    const bool take = Tier == ddtSource
                          ? e.Capabilities.Contains(ccReadFromDataFormat) || dir.Contains(ddWrite)
                          : e.Capabilities.Contains(ccWriteToDataFormat) || dir.Contains(ddRead);
    // The new instance passes to the list; a list that does not own its objects would leave
    // deleting it to the caller.
    if (take) ClipboardFormats.Add(TClipboardFormat::CreateInstance(e.ClipboardFormatClass));
  }
}

std::vector<TDataFormatMap::TEntry> TDataFormatMap::Entries() { return Map(); }

// --- TDragDropComponent -----------------------------------------------------------------------

TDragDropComponent::TDragDropComponent() : FDataFormats(new TDataFormats) {}

TDragDropComponent::~TDragDropComponent() {
  // The data formats outlive the list only when their owner frees them later; they stop
  // looking for it.
  TDataFormats* formats = std::exchange(FDataFormats, nullptr);
  delete formats;
}

// A component that does not override this offers no formats, so its data formats find nothing to
// read or accept.
void TDragDropComponent::GetCompatibleClipboardFormats(TDataFormatClass, TClipboardFormats& ClipboardFormats) {
  ClipboardFormats.Clear();
}

// --- start-up and shut-down -------------------------------------------------------------------

void DragDropModelStartup() {
  if (gStartups++ > 0) return;
  // The flag is set for S_OK alone, and shutdown calls OleUninitialize only when it is set.
  gOleInitialized = Ole::OleInitialize() == Ole::S_OK;
}

void DragDropModelShutdown() {
  if (gShuttingDown) return;
  // Set before the tables go, so that later unregistrations return early and a second shutdown
  // does nothing.
  gShuttingDown = true;
  MapSlot().reset();
  ClassSlot().reset();
  if (gOleInitialized) Ole::OleUninitialize();
  gOleInitialized = false;
}

bool DragDropShuttingDown() { return gShuttingDown; }

// Gives a test empty tables and allows registrations again; the OLE state and the start-up count
// stay as they are.
void ResetDragDropModelForTests() {
  gShuttingDown = false;
  MapSlot().reset();
  ClassSlot().reset();
}

// --- raw formats ------------------------------------------------------------------------------

static TClipboardFormat* RefuseDefaultRaw() {
  throw Exception("The TRawClipboardFormat class can not be instantiated with the default constructor");
}
// The refusing function stands in for a creator, so CreateInstance throws for this class: a raw
// format needs to be told its format when it is built.
DD_DEFINE_CLIPBOARD_FORMAT(TRawClipboardFormat, TClipboardFormat, &RefuseDefaultRaw)
DD_DEFINE_DATA_FORMAT(TRawDataFormat, TCustomDataFormat)

TRawClipboardFormat::~TRawClipboardFormat() { ClearData(); }

bool TRawClipboardFormat::ReadFromMedium(IDataObject*, const TStgMedium& AMedium) {
  const bool ok = CopyFromStgMedium(AMedium);
  // The stream may stand anywhere after the copy, so it is rewound for whoever reads it next.
  if (ok && FMedium.tymed == Ole::TYMED_ISTREAM && FMedium.stm) FMedium.stm->Seek(0, Ole::STREAM_SEEK_SET, nullptr);
  return ok;
}

bool TRawClipboardFormat::WriteToMedium(const TFormatEtc&, TStgMedium& AMedium) { return CopyToStgMedium(AMedium); }

void TRawClipboardFormat::SetClipboardFormatName(const std::string& Value) {
  SetClipboardFormat(Platform::RegisterClipboardFormatName(Value));
}

// Nothing is copied: TRawDataFormat answers HasData from its clipboard formats, and the content
// stays in their mediums.
bool TRawClipboardFormat::Assign(TCustomDataFormat* Source) {
  if (dynamic_cast<TRawDataFormat*>(Source)) return true;
  return TClipboardFormat::Assign(Source);
}

bool TRawClipboardFormat::AssignTo(TCustomDataFormat* Dest) {
  if (dynamic_cast<TRawDataFormat*>(Dest)) return true;
  return TClipboardFormat::AssignTo(Dest);
}

void TRawClipboardFormat::ClearData() { Ole::ReleaseStgMedium(FMedium); }

bool TRawClipboardFormat::CopyFromStgMedium(const TStgMedium& AMedium) {
  ClearData();
  return CopyMedium(AMedium, FMedium);
}

bool TRawClipboardFormat::CopyToStgMedium(TStgMedium& AMedium) { return CopyMedium(FMedium, AMedium); }

std::string TRawClipboardFormat::GetAsString() {
  TAnsiStringClipboardFormat reader(FormatEtc());
  TStgMedium copy;
  // GetDataFromMedium releases what it is given, so the reader gets a copy and FMedium survives
  // for further calls. A failed copy or a refused medium gives an empty string.
  if (!CopyMedium(FMedium, copy)) return {};
  const bool ok = reader.GetDataFromMedium(nullptr, copy);  // releases the copy
  return ok ? reader.Data() : std::string();
}

void TRawClipboardFormat::SetAsString(const std::string& Value) {
  // Must come first, because SetDataToMedium overwrites FMedium without releasing it.
  ClearData();
  TAnsiStringClipboardFormat writer(FormatEtc());
  writer.SetData(Value);
  writer.SetDataToMedium(FormatEtc(), FMedium);
}

void TRawDataFormat::Clear() {
  // Announced before the data goes, so a handler can still see it. Formats that are not raw are
  // left untouched.
  Changing();
  TClipboardFormats& formats = CompatibleFormats();
  for (int32_t i = 0; i < formats.Count(); ++i)
    if (auto* raw = dynamic_cast<TRawClipboardFormat*>(formats[i])) raw->ClearData();
}

bool TRawDataFormat::HasData() const {
  // The cast is needed because the list is filled at its first use, even from a const method.
  TClipboardFormats& formats = const_cast<TRawDataFormat*>(this)->CompatibleFormats();
  for (int32_t i = 0; i < formats.Count(); ++i)
    if (formats[i]->HasData()) return true;
  return false;
}

bool TRawDataFormat::NeedsData() const {
  TClipboardFormats& formats = const_cast<TRawDataFormat*>(this)->CompatibleFormats();
  for (int32_t i = 0; i < formats.Count(); ++i)
    if (auto* raw = dynamic_cast<TRawClipboardFormat*>(formats[i]); raw && raw->NeedsData()) return true;
  return false;
}

// --- names and effects ------------------------------------------------------------------------

bool CopyMedium(const TStgMedium& Source, TStgMedium& Dest) { return Ole::CopyStgMedium(Source, Dest); }

std::string ClipboardFormatToString(uint16_t Format) {
  // Predefined formats have no registered name to look up, so they are tried first.
  if (std::string predefined = Platform::PredefinedClipboardFormatName(Format); !predefined.empty()) return predefined;
  std::string name = Platform::GetClipboardFormatName(Format);
  if (name.size() > 255) name.resize(255);
  return name;
}

int32_t DragTypesToDropEffect(TDragTypes DragTypes) {
  int32_t r = 0;
  if (DragTypes.Contains(dtCopy)) r |= Ole::DROPEFFECT_COPY;
  if (DragTypes.Contains(dtMove)) r |= Ole::DROPEFFECT_MOVE;
  if (DragTypes.Contains(dtLink)) r |= Ole::DROPEFFECT_LINK;
  return r;
}

// With several bits set, copy wins over move and move over link: 3, copy and move, gives dtCopy.
bool DropEffectToDragType(int32_t Effect, TDragType& DragType) {
  if (Effect & Ole::DROPEFFECT_COPY) {
    DragType = dtCopy;
  } else if (Effect & Ole::DROPEFFECT_MOVE) {
    DragType = dtMove;
  } else if (Effect & Ole::DROPEFFECT_LINK) {
    DragType = dtLink;
  } else {
    // A value is set even on failure, so the return value alone tells whether the effect was
    // known.
    DragType = dtCopy;
    return false;
  }
  return true;
}

TShiftState KeyStateToShiftState(int32_t KeyState) {
  TShiftState s = 0;
  if (KeyState & Ole::MK_SHIFT) s |= ssShift;
  if (KeyState & Ole::MK_CONTROL) s |= ssCtrl;
  if (KeyState & Ole::MK_LBUTTON) s |= ssLeft;
  if (KeyState & Ole::MK_RBUTTON) s |= ssRight;
  if (KeyState & Ole::MK_MBUTTON) s |= ssMiddle;
  if (KeyState & Ole::MK_ALT) s |= ssAlt;
  return s;
}

// Shift and Ctrl together ask for a link, Ctrl for a copy, Shift alone or no key for a move. With
// Ctrl held and only move allowed, copy is not available: the result is move with Fallback and 0
// without it.
int32_t ChooseDropEffect(TShiftState ShiftState, int32_t AllowedEffects, bool Fallback) {
  const bool shift = ShiftState & ssShift, ctrl = ShiftState & ssCtrl;
  const int32_t wanted = shift && ctrl ? Ole::DROPEFFECT_LINK : ctrl ? Ole::DROPEFFECT_COPY : Ole::DROPEFFECT_MOVE;
  int32_t result = (AllowedEffects & wanted) ? wanted : 0;
  if (result == 0 && Fallback)
    for (int32_t e : {Ole::DROPEFFECT_COPY, Ole::DROPEFFECT_MOVE, Ole::DROPEFFECT_LINK})
      if (AllowedEffects & e) return e;
  return result;
}

// Dest needs room for Count + 1 characters because of the terminator. A count of zero or less
// writes just that and does not read Source.
char16_t* CopyWideChars(char16_t* Dest, const char16_t* Source, int32_t Count) {
  if (Count < 0) Count = 0;
  if (Count) std::copy(Source, Source + Count, Dest);
  Dest[Count] = 0;
  return Dest;
}

void CopyWideString(char16_t* Dest, const std::u16string& Source, int32_t Count) {
  // Never past the string's own end.
  Count = std::min<int32_t>(std::max(Count, 0), int32_t(Source.size()));
  // A count of 10 for a string of 3 copies 3 characters and puts the terminator at Dest[3]; the
  // rest of Dest is not filled.
  CopyWideChars(Dest, Source.data(), Count);
}
