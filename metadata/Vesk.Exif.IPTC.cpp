/*
 * Holds picture metadata as nine sections of tags and moves it between memory, the IIM byte stream
 * and JPEG, PSD or TIFF files. Loading finds the IPTC bytes in a picture, and AddFromStream splits
 * them into tags that keep their raw bytes; text, numbers and dates are decoded when asked for. A
 * section owns its tags, and a tag points back to its section so that changes reach the section's
 * modified and sorted flags. A block set for lazy loading stays unparsed until an accessor needs
 * its contents. Saving copies the picture through and swaps in the new IPTC bytes.
 */
#include "metadata/Vesk.Exif.IPTC.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "framework/EncodingTools.h"
#include "framework/StringTools.h"
#include "metadata/Vesk.Exif.Adobe.h"
#include "metadata/Vesk.Exif.JPEG.h"

// ---- TIPTCTag

TIPTCTag::~TIPTCTag() {
  // A tag deleted directly takes itself off the list, so the section keeps no dangling pointer.
  // Section deletion clears FSection beforehand and skips this step.
  if (FSection) FSection->Detach(this);
}

void TIPTCTag::Delete() {
  if (FSection) {
    // The section frees this object during the call, so no member may be touched afterwards.
    FSection->Delete(Index());
  } else {
    delete this;
  }
}

// A null source empties the data but leaves the ID as it is. The tag stays in its own section at
// its present position, even if the new ID belongs elsewhere in the order.
void TIPTCTag::Assign(const TIPTCTag* Source) {
  if (!Source) {
    SetDataSize(0);
    return;
  }
  SetID(Source->FID);
  UpdateData(Source->DataSize(), Source->Data());
}

void TIPTCTag::Changed(TChangeType AType) {
  if (!FSection) return;
  FSection->FModified = true;
  // New data cannot disturb the order of IDs, but a new ID can, and Find would then stop too early
  // if the flag stayed set.
  if (AType == ctID) FSection->FDefinitelySorted = false;
}

void TIPTCTag::UpdateData(const void* Buffer) { UpdateData(DataSize(), Buffer); }

void TIPTCTag::UpdateData(int32_t NewDataSize, const void* Buffer) {
  // The bytes go into a fresh vector before FData is replaced, so Buffer may point into this tag's
  // own data. A null Buffer gives zeros, and a negative size counts as 0.
  std::vector<uint8_t> bytes(size_t(std::max(NewDataSize, 0)));
  if (!bytes.empty() && Buffer) std::memcpy(bytes.data(), Buffer, bytes.size());
  FData = std::move(bytes);
  Changed(ctData);
}

void TIPTCTag::UpdateData(int32_t NewDataSize, TStream& Source) {
  // Never more than the stream still holds: a declared size is outside data.
  int64_t left = std::max<int64_t>(Source.GetSize() - Source.GetPosition(), 0);
  // With 4 bytes left in the stream, a declared size of 10 yields a 4-byte tag. The clamp comes
  // before the allocation, so a huge declared size reserves no memory.
  std::vector<uint8_t> bytes(size_t(std::clamp<int64_t>(NewDataSize, 0, left)));
  if (!bytes.empty()) Source.Read(bytes.data(), int32_t(bytes.size()));
  FData = std::move(bytes);
  Changed(ctData);
}

void TIPTCTag::SetDataSize(int32_t Value) {
  if (Value < 0) Value = 0;
  if (Value == DataSize()) return;
  // Bytes up to the smaller of the two sizes survive; growth adds zeros at the end.
  FData.resize(size_t(Value), 0);
  Changed(ctData);
}

void TIPTCTag::SetID(TIPTCTagID Value) {
  if (Value == FID) return;
  FID = Value;
  Changed(ctID);
}

// Found by a linear search for the tag's address, so the cost grows with the section. Gives -1 for
// a tag without a section.
int32_t TIPTCTag::Index() const {
  if (!FSection) return -1;
  auto& t = FSection->FTags;
  auto it = std::find(t.begin(), t.end(), this);
  return it == t.end() ? -1 : int32_t(it - t.begin());
}

void TIPTCTag::SetIndex(int32_t Value) {
  // Move changes the list order and leaves the ID alone, so the section no longer counts as sorted
  // unless the index stays the same.
  if (FSection) FSection->Move(Index(), Value);
}

std::string TIPTCTag::ReadString() const {
  std::string_view bytes(reinterpret_cast<const char*>(FData.data()), FData.size());
  // The bytes themselves decide, not the owner's UTF-8 flag: valid UTF-8 is returned unchanged,
  // anything else is converted from Windows-1252. A lone byte E9 is not valid UTF-8 and so comes
  // back as C3 A9. A tag without a section or owner takes the conversion path.
  if (FSection && FSection->Owner() && !FData.empty() &&
      IsValidUTF8Buffer(FData.data(), 0, int32_t(FData.size()), false))
    return std::string(bytes);
  return EncodingTools::Windows1252ToUTF8(bytes);
}

void TIPTCTag::WriteRawString(std::string_view NewValue) {
  FData.assign(NewValue.begin(), NewValue.end());
  Changed(ctData);
}

void TIPTCTag::WriteString(const std::string& NewValue) {
  TIPTCData* owner = FSection ? FSection->Owner() : nullptr;
  // The owner's flag picks the stored encoding. Without an owner there is no flag to ask, and the
  // UTF-8 text is stored as it is.
  if (owner && !owner->UTF8Encoded())
    WriteRawString(EncodingTools::UTF8ToWindows1252(NewValue));
  else
    WriteRawString(NewValue);
}

bool TIPTCTag::IsNumeric() const {
  if (!FSection) return false;
  // These are the same datasets that the header exposes as 16-bit number properties; a new one
  // must be added in both places.
  if (FSection->ID() == 1) return FID == 0 || FID == 20 || FID == 22 || FID == 120 || FID == 122;
  return FSection->ID() == 2 && FID == 0;
}

std::string TIPTCTag::AsString() const {
  if (IsNumeric()) {
    const uint8_t* d = FData.data();
    // Numbers are stored high byte first, so the bytes 01 02 read as 258. Four bytes are read as a
    // signed number. Other sizes, an empty tag included, fall through to the text form.
    switch (FData.size()) {
      case 1: return std::to_string(d[0]);
      case 2: return std::to_string(d[0] << 8 | d[1]);
      case 4: return std::to_string(int32_t(uint32_t(d[0]) << 24 | uint32_t(d[1]) << 16 | d[2] << 8 | d[3]));
      default: break;
    }
  }
  return ReadString();
}

void TIPTCTag::SetAsString(const std::string& Value) {
  if (!IsNumeric()) {
    WriteString(Value);
    return;
  }
  int32_t v;
  if (!TryStrToInt(Value, v)) throw EConvertError(Format("'%s' is not a valid integer value", Value));
  // Stored as two bytes with the high one first, the form GetWordValue reads back: 258 becomes 01
  // 02.
  uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
  UpdateData(2, b);
}

// ---- TIPTCSection

TIPTCSection::~TIPTCSection() { Clear(); }

// Unlinks without freeing and without setting the modified flag. Removing an element cannot break
// a sorted order, so that flag stays too.
void TIPTCSection::Detach(TIPTCTag* Tag) {
  auto it = std::find(FTags.begin(), FTags.end(), Tag);
  if (it != FTags.end()) FTags.erase(it);
  Tag->FSection = nullptr;
}

TIPTCTag* TIPTCSection::GetTag(int32_t Index) const {
  if (Index < 0 || Index >= Count()) throw EListError(Format("List index out of bounds (%d)", Index));
  return FTags[size_t(Index)];
}

// Returns the first tag with the ID, in list order. On failure Tag is set to null, so callers need
// not initialise it.
bool TIPTCSection::Find(TIPTCTagID ID, TIPTCTag*& Tag) const {
  for (TIPTCTag* t : FTags) {
    if (t->ID() == ID) {
      Tag = t;
      return true;
    }
    // In a sorted section no later tag can match once a larger ID appears. In an unsorted one the
    // whole list has to be searched.
    if (FDefinitelySorted && t->ID() > ID) break;
  }
  Tag = nullptr;
  return false;
}

TIPTCTag* TIPTCSection::Add(TIPTCTagID ID) {
  // No ID is less than 0, so the search below would put such a tag at the front; this branch
  // places it at the end instead.
  if (ID == 0) return Append(ID);
  int32_t pos = 0;
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (FTags[size_t(i)]->ID() < ID) {
      // The new tag goes after the last smaller ID and therefore before tags with an equal ID.
      // Adding 25 to 5, 25, 40 gives position 1.
      pos = i + 1;
      break;
    }
  return Insert(pos, ID);
}

TIPTCTag* TIPTCSection::Insert(int32_t Index, TIPTCTagID ID) {
  // Index may equal Count, which appends.
  if (Index < 0 || Index > Count()) throw EListError(Format("List index out of bounds (%d)", Index));
  // The unique_ptr holds the tag until the list has taken it, so an exception from the vector
  // insert does not leak it.
  auto tag = std::make_unique<TIPTCTag>(this, ID);
  // Comparing the two neighbours is enough to see whether a sorted list stays sorted. The flag is
  // lowered here but not raised, since the rest of the list may be out of order.
  if ((Index > 0 && FTags[size_t(Index - 1)]->ID() > ID) || (Index < Count() && FTags[size_t(Index)]->ID() < ID))
    FDefinitelySorted = false;
  FTags.insert(FTags.begin() + Index, tag.get());
  FModified = true;
  return tag.release();
}

// Only the first tag with the ID is rewritten; further tags with the same ID keep their data.
TIPTCTag* TIPTCSection::AddOrUpdate(TIPTCTagID TagID, int32_t NewDataSize, const void* Buffer) {
  TIPTCTag* tag;
  if (!Find(TagID, tag)) tag = Add(TagID);
  tag->UpdateData(NewDataSize, Buffer);
  return tag;
}

void TIPTCSection::Delete(int32_t Index) {
  TIPTCTag* tag = GetTag(Index);
  FTags.erase(FTags.begin() + Index);
  // Cleared before the delete so that the destructor does not try to detach a tag that has already
  // left the list.
  tag->FSection = nullptr;
  delete tag;
  FModified = true;
  // A list of one tag or none is in order by definition, so an unsorted section recovers its flag
  // here.
  if (FTags.size() <= 1) FDefinitelySorted = true;
}

void TIPTCSection::Clear() {
  // Deleting from the end keeps the remaining indexes valid and avoids shifting the list each
  // time.
  for (int32_t i = Count() - 1; i >= 0; --i) Delete(i);
}

int32_t TIPTCSection::Remove(TIPTCTagID TagID) {
  TIPTCTagIDs ids;
  ids.set(TagID);
  return Remove(ids);
}

// Returns the lowest index that was removed, or -1 when nothing matched. The loop runs downwards,
// so the last index stored is the lowest: removing 25 from 5, 25, 25, 40 returns 1. The setters
// for repeatable values use that index to put new tags where the old ones stood.
int32_t TIPTCSection::Remove(const TIPTCTagIDs& TagIDs) {
  int32_t result = -1;
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (TagIDs.test(FTags[size_t(i)]->ID())) {
      Delete(i);
      result = i;
    }
  return result;
}

void TIPTCSection::Move(int32_t CurIndex, int32_t NewIndex) {
  if (CurIndex == NewIndex) return;
  if (CurIndex < 0 || CurIndex >= Count()) throw EListError(Format("List index out of bounds (%d)", CurIndex));
  if (NewIndex < 0 || NewIndex >= Count()) throw EListError(Format("List index out of bounds (%d)", NewIndex));
  TIPTCTag* tag = FTags[size_t(CurIndex)];
  FTags.erase(FTags.begin() + CurIndex);
  // NewIndex is the position after the tag has been taken out, so moving index 0 to 2 in a list of
  // three puts it last.
  FTags.insert(FTags.begin() + NewIndex, tag);
  FModified = true;
  FDefinitelySorted = false;
}

void TIPTCSection::Sort() {
  // An early return leaves the modified flag alone when there is nothing to reorder.
  if (FDefinitelySorted) return;
  // The sort must be stable: tags with the same ID are repeated values whose order matters, and
  // keys and values are paired by that order.
  std::stable_sort(FTags.begin(), FTags.end(), [](TIPTCTag* a, TIPTCTag* b) { return a->ID() < b->ID(); });
  FModified = true;
  FDefinitelySorted = true;
}

bool TIPTCSection::TagExists(TIPTCTagID ID, int32_t MinSize) const {
  TIPTCTag* tag;
  // Looks at the first tag with the ID, so a short first tag hides a longer later one.
  return Find(ID, tag) && tag->DataSize() >= MinSize;
}

// A missing tag and an empty one both give an empty string; TagExists with a MinSize of 0 tells
// them apart.
std::string TIPTCSection::GetStringValue(TIPTCTagID TagID) const {
  TIPTCTag* tag;
  return Find(TagID, tag) ? tag->ReadString() : std::string();
}

void TIPTCSection::SetStringValue(TIPTCTagID TagID, const std::string& Value) {
  if (Value.empty()) {
    // Empty text removes every tag with this ID, whereas other text rewrites just the first.
    Remove(TagID);
    return;
  }
  TIPTCTag* tag;
  if (!Find(TagID, tag)) tag = Add(TagID);
  tag->WriteString(Value);
}

TWordTagValue TIPTCSection::GetWordValue(TIPTCTagID TagID) const {
  TIPTCTag* tag;
  // Exactly two bytes are required; a one-byte or four-byte tag is reported as missing or invalid.
  if (Find(TagID, tag) && tag->DataSize() == 2) return TWordTagValue(uint16_t(tag->Data()[0] << 8 | tag->Data()[1]));
  return TWordTagValue::CreateMissingOrInvalid();
}

void TIPTCSection::SetWordValue(TIPTCTagID TagID, TWordTagValue Value) {
  if (Value.MissingOrInvalid()) {
    Remove(TagID);
    return;
  }
  uint8_t b[2] = {uint8_t(Value.Value() >> 8), uint8_t(Value.Value())};
  AddOrUpdate(TagID, 2, b);
}

namespace {
// Indexed by TIPTCPriority, so the order must match the enum: ipLowest (1) gives '8', ipHighest
// (8) gives '1'. Entry 0 fills the place of ipTagMissing, which both accessors handle separately.
constexpr char PriorityChars[] = {0, '8', '7', '6', '5', '4', '3', '2', '1', '9', '0'};

// True for an empty string too, so the caller checks the length first.
bool IsDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string TwoDigits(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

// The fraction of a day joined to a whole day as TDateTime counts it (days before
// 30 December 1899 carry their time negatively).
TDateTime Combine(TDateTime Day, double Fraction) { return Day >= 0 ? Day + Fraction : Day - Fraction; }
}  // namespace

TIPTCPriority TIPTCSection::GetPriorityValue(TIPTCTagID TagID) const {
  TIPTCTag* tag;
  if (Find(TagID, tag) && tag->DataSize() == 1)
    for (int p = ipLowest; p <= ipReserved; ++p)
      if (uint8_t(PriorityChars[p]) == tag->Data()[0]) return TIPTCPriority(p);
  return ipTagMissing;
}

void TIPTCSection::SetPriorityValue(TIPTCTagID TagID, TIPTCPriority Value) {
  if (Value == ipTagMissing) {
    Remove(TagID);
    return;
  }
  // Value is used as an index without a range check, so it must be one of the enumerators.
  AddOrUpdate(TagID, 1, &PriorityChars[Value]);
}

TDateTimeTagValue TIPTCSection::GetDateValue(TIPTCTagID TagID) const {
  std::string s = GetStringValue(TagID);
  // Expects year, month and day as eight digits, as in 20240131. Characters after the eighth are
  // ignored, and text that does not form a date gives a missing value.
  if (s.size() < 8) return TDateTimeTagValue::CreateMissingOrInvalid();
  int32_t y, m, d;
  TDateTime v;
  if (TryStrToInt(s.substr(0, 4), y) && TryStrToInt(s.substr(4, 2), m) && TryStrToInt(s.substr(6, 2), d) &&
      TryEncodeDateTime(y, m, d, 0, 0, 0, 0, v))
    return TDateTimeTagValue(v);
  return TDateTimeTagValue::CreateMissingOrInvalid();
}

void TIPTCSection::SetDateValue(TIPTCTagID TagID, TDateTimeTagValue Value) {
  if (Value.MissingOrInvalid()) {
    Remove(TagID);
    return;
  }
  int y, m, d, h, n, s, z;
  DecodeDateTime(Value.Value(), y, m, d, h, n, s, z);
  char b[16];
  // Only the date part is stored; any time of day in Value is dropped.
  std::snprintf(b, sizeof b, "%04d%02d%02d", y, m, d);
  SetStringValue(TagID, b);
}

// Joins a date tag with a time tag of the form HHMMSS+HHMM or HHMMSS-HHMM. An unusable time gives
// the date alone, and a missing date gives the time alone, counted from day zero.
TDateTimeTagValue TIPTCSection::GetDateTimeValue(TIPTCTagID DateTagID, TIPTCTagID TimeTagID, bool AsUtc) const {
  std::string t = GetStringValue(TimeTagID);
  bool haveTime = false;
  int64_t seconds = 0;
  // The length and digit checks come first because std::stoi would throw on text that is not a
  // number.
  if (t.size() == 11 && (t[6] == '+' || t[6] == '-') && IsDigits(t.substr(0, 6)) && IsDigits(t.substr(7))) {
    int h = std::stoi(t.substr(0, 2)), n = std::stoi(t.substr(2, 2)), s = std::stoi(t.substr(4, 2));
    int oh = std::stoi(t.substr(7, 2)), om = std::stoi(t.substr(9, 2));
    if (!AsUtc) oh = om = 0;
    // A zone ahead of UTC has the later clock, so its offset is subtracted. Without AsUtc the
    // offset is zeroed and the time is returned as written.
    if (AsUtc && t[6] == '+') oh = -oh, om = -om;
    // The time as written must be a time of day; moved to UTC it may fall on the day
    // before or after, which the date then follows.
    if (h <= 23 && n <= 59 && s <= 59 && oh >= -23 && oh <= 23 && om >= -59 && om <= 59) {
      haveTime = true;
      seconds = int64_t(h + oh) * 3600 + int64_t(n + om) * 60 + s;
    }
  }
  TDateTimeTagValue date = GetDateValue(DateTagID);
  if (!haveTime) return date;
  // Brings the seconds into one day and counts the days crossed. In UTC, 013000+0200 is -1800
  // seconds, which becomes 84600 with a shift of -1: 23:30 on the day before.
  int64_t dayShift = 0;
  while (seconds < 0) seconds += 86400, --dayShift;
  while (seconds >= 86400) seconds -= 86400, ++dayShift;
  double fraction = double(seconds) / 86400.0;
  if (date.MissingOrInvalid()) return TDateTimeTagValue(double(dayShift) + fraction);
  // The shift is applied to the whole day first, since Combine chooses the sign of the fraction
  // from the day finally reached. Day -2 with a fraction of 0.25 gives -2.25.
  TDateTime day = date.Value() + double(dayShift);
  TDateTimeTagValue r(Combine(day, fraction));
  return r;
}

void TIPTCSection::SetDateTimeValue(TIPTCTagID DateTagID, TIPTCTagID TimeTagID, TDateTimeTagValue Value,
                                    bool AheadOfUtc, int UtcOffsetHrs, int UtcOffsetMins) {
  if (Value.MissingOrInvalid()) {
    // Both tags go together, so no time is left behind without its date.
    TIPTCTagIDs ids;
    ids.set(DateTagID);
    ids.set(TimeTagID);
    Remove(ids);
    return;
  }
  int y, m, d, h, n, s, z;
  DecodeDateTime(Value.Value(), y, m, d, h, n, s, z);
  char b[32];
  std::snprintf(b, sizeof b, "%04d%02d%02d", y, m, d);
  SetStringValue(DateTagID, b);
  // The clock time is written unchanged and the offset merely recorded beside it. Hours and
  // minutes are magnitudes, with the sign coming from AheadOfUtc: 13:45:00 with true, 5 and 30
  // gives 134500+0530, the 11 characters GetDateTimeValue requires.
  std::string time = TwoDigits(h) + TwoDigits(n) + TwoDigits(s) + (AheadOfUtc ? "+" : "-") +
                     TwoDigits(UtcOffsetHrs) + TwoDigits(UtcOffsetMins);
  SetStringValue(TimeTagID, time);
}

void TIPTCSection::SetDateTimeValue(TIPTCTagID DateTagID, TIPTCTagID TimeTagID, TDateTimeTagValue Value) {
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  long offset = local.tm_gmtoff / 60;  // minutes east of UTC
  // The sign is split off before dividing, so -210 minutes becomes false, 3 and 30, written as
  // -0330.
  long a = offset < 0 ? -offset : offset;
  SetDateTimeValue(DateTagID, TimeTagID, Value, offset >= 0, int(a / 60), int(a % 60));
}

TIPTCStringArray TIPTCSection::GetRepeatableValue(TIPTCTagID TagID) const {
  TIPTCStringArray r;
  // Every tag is visited, because repeated tags need not stand next to each other.
  for (TIPTCTag* t : FTags)
    if (t->ID() == TagID) r.push_back(t->AsString());
  return r;
}

void TIPTCSection::GetRepeatableValue(TIPTCTagID TagID, TStrings& Dest, bool ClearDestFirst) const {
  if (ClearDestFirst) Dest.Clear();
  for (const std::string& s : GetRepeatableValue(TagID)) Dest.Add(s);
}

// Gives the position after the last smaller ID, or 0 when there is none, which matches where Add
// places a nonzero ID.
int32_t TIPTCSection::InsertPositionFor(TIPTCTagID TagID) const {
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (FTags[size_t(i)]->ID() < TagID) return i + 1;
  return 0;
}

void TIPTCSection::SetRepeatableValue(TIPTCTagID TagID, const TIPTCStringArray& Value) {
  // The new values take the place of the first old one; without an old one the ID order decides.
  // An empty array simply removes the tags.
  int32_t pos = Remove(TagID);
  if (pos < 0) pos = InsertPositionFor(TagID);
  for (const std::string& v : Value) Insert(pos++, TagID)->SetAsString(v);
}

void TIPTCSection::SetRepeatableValue(TIPTCTagID TagID, const TStrings& Value) {
  TIPTCStringArray a;
  for (int32_t i = 0; i < Value.Count(); ++i) a.push_back(Value.Get(i));
  SetRepeatableValue(TagID, a);
}

TIPTCStringPairs TIPTCSection::GetRepeatablePairs(TIPTCTagID KeyID, TIPTCTagID ValueID) const {
  TIPTCStringArray keys = GetRepeatableValue(KeyID), values = GetRepeatableValue(ValueID);
  size_t n = std::max(keys.size(), values.size());
  // The shorter list is padded with empty strings, so keys a, b with the single value x give the
  // pairs (a, x) and (b, empty).
  keys.resize(n);
  values.resize(n);
  TIPTCStringPairs r;
  for (size_t i = 0; i < n; ++i) r.emplace_back(keys[i], values[i]);
  return r;
}

void TIPTCSection::GetRepeatablePairs(TIPTCTagID KeyID, TIPTCTagID ValueID, TStrings& Dest,
                                      bool ClearDestFirst) const {
  if (ClearDestFirst) Dest.Clear();
  for (const auto& [k, v] : GetRepeatablePairs(KeyID, ValueID)) Dest.Add(k + Dest.NameValueSeparator + v);
}

void TIPTCSection::SetRepeatablePairs(TIPTCTagID KeyID, TIPTCTagID ValueID, const TIPTCStringPairs& Pairs) {
  TIPTCTagIDs ids;
  ids.set(KeyID);
  ids.set(ValueID);
  int32_t pos = Remove(ids);
  if (pos < 0) pos = InsertPositionFor(KeyID);
  for (const auto& [k, v] : Pairs) {
    // A pair with one empty half is still written as two tags. Leaving out the empty half would
    // shift all later pairs, since reading matches the n-th key with the n-th value.
    if (k.empty() && v.empty()) continue;
    // Keys and values alternate in the list, so two or more pairs leave the section marked as
    // unsorted. A later Sort groups them by ID without breaking the pairing.
    Insert(pos++, KeyID)->SetAsString(k);
    Insert(pos++, ValueID)->SetAsString(v);
  }
}

void TIPTCSection::SetRepeatablePairs(TIPTCTagID KeyID, TIPTCTagID ValueID, const TStrings& Pairs) {
  TIPTCStringPairs p;
  for (int32_t i = 0; i < Pairs.Count(); ++i) p.emplace_back(Pairs.Names(i), Pairs.ValueFromIndex(i));
  SetRepeatablePairs(KeyID, ValueID, p);
}

// ---- TIPTCData

TIPTCData::TIPTCData() {
  // The section with ID n sits at index n - 1, which every lookup relies on.
  for (int i = 0; i < 9; ++i) FSections[i] = std::make_unique<TIPTCSection>(this, TIPTCSectionID(i + 1));
  FTiffRewriteCallback = std::make_unique<TSimpleTiffRewriteCallbackImpl>(this, TiffIPTCTagID);
}

TIPTCData::~TIPTCData() = default;

// Drops the pending block as well as the tags. The UTF-8 flag is left alone.
void TIPTCData::Clear() {
  FLoadErrors = 0;
  FDataToLazyLoad = nullptr;
  for (auto& s : FSections) s->Clear();
}

void TIPTCData::LoadPendingData() {
  if (!FDataToLazyLoad) return;
  // The pointer is moved out first because LoadFromStream calls Clear and AddFromStream, which
  // look at it again. The local reference keeps the block alive while its stream is read.
  IPtr<IMetadataBlock> block = std::move(FDataToLazyLoad);
  FDataToLazyLoad = nullptr;
  block->Data().SetPosition(0);
  LoadFromStream(block->Data());
}

void TIPTCData::LoadFromStream(TStream& Stream) {
  Clear();
  // Starts from the configured assumption; a marker found while reading can switch it on but not
  // off.
  FUTF8Encoded = FAlwaysAssumeUTF8Encoding;
  AddFromStream(Stream);
  for (auto& s : FSections) {
    // Appending tags sets the modified flag, but freshly loaded data counts as unchanged. The
    // order is measured anew because Insert can only lower the sorted flag.
    s->FModified = false;
    s->FDefinitelySorted = std::is_sorted(s->FTags.begin(), s->FTags.end(),
                                          [](TIPTCTag* a, TIPTCTag* b) { return a->ID() < b->ID(); });
  }
}

void TIPTCData::AddFromStream(TStream& Stream) {
  // Pending data is parsed first so that the added tags follow it. When LoadFromStream is the
  // caller, nothing is pending any more and this does nothing.
  LoadPendingData();
  TIPTCTagHeader header;
  for (;;) {
    int64_t start = Stream.GetPosition();
    if (!TryReadIPTCHeader(Stream, header, false)) break;
    // A dataset running past the end of the data is not one: stop before it.
    if (header.DataSize < 0 || header.DataSize > Stream.GetSize() - Stream.GetPosition()) {
      Stream.SetPosition(start);
      break;
    }
    TIPTCSection& section = *FSections[header.Section - 1];
    TIPTCTag* tag = section.Append(header.TagID);
    try {
      tag->UpdateData(header.DataSize, Stream);
    } catch (...) {
      // The destructor takes the half-filled tag off the section's list before the exception goes
      // on.
      delete tag;
      throw;
    }
    // Tag 90 of section 1 announces the text encoding. Tags hold raw bytes, so text read before
    // the marker needs no conversion.
    if (header.Section == 1 && header.TagID == 90 && tag->DataSize() == 3 &&
        std::memcmp(tag->Data(), IPTCUTF8Marker, 3) == 0)
      FUTF8Encoded = true;
  }
}

void TIPTCData::SaveToStream(TStream& Stream) {
  // Unparsed data is copied byte for byte, which saves parsing it and keeps its exact form.
  if (FDataToLazyLoad) {
    TStream& d = FDataToLazyLoad->Data();
    d.SetPosition(0);
    if (d.GetSize() > 0) Stream.CopyFrom(d, d.GetSize());
    return;
  }
  TIPTCSection& env = *FSections[0];
  TIPTCTag* tag;
  // The marker tag is brought into line with the flag before writing, so saving can itself change
  // section 1. A different value in tag 90 is kept when the flag is off.
  if (FUTF8Encoded)
    env.AddOrUpdate(90, 3, IPTCUTF8Marker);
  else if (env.Find(90, tag) && tag->DataSize() == 3 && std::memcmp(tag->Data(), IPTCUTF8Marker, 3) == 0)
    tag->Delete();
  for (auto& s : FSections)
    for (TIPTCTag* t : s->FTags) {
      uint8_t h[5] = {0x1C, s->ID(), t->ID(), 0, 0};
      int32_t size = t->DataSize();
      // Sizes up to 32767 fit the two-byte field: 300 is written as 01 2C. Larger ones put FF FC
      // there, which is -4 as a signed number, followed by the size in four bytes: 40000 gives 00
      // 00 9C 40.
      if (size <= 0x7FFF) {
        h[3] = uint8_t(size >> 8), h[4] = uint8_t(size);
        Stream.WriteBuffer(h, 5);
      } else {
        h[3] = 0xFF, h[4] = 0xFC;
        Stream.WriteBuffer(h, 5);
        WriteLongWord(Stream, uint32_t(size), BigEndian);
      }
      if (size > 0) Stream.WriteBuffer(t->Data(), size);
    }
}

bool TIPTCData::LoadFromGraphic(TStream& Stream) {
  // Two separate results: the format was known, and IPTC data was loaded. The first is returned;
  // the second decides whether the object ends up cleared.
  bool recognised = false, found = false;
  int64_t start = Stream.GetPosition();
  auto tryBlocks = [&](IAdobeResBlockEnumerator& e) {
    // The first IPTC block wins, and later ones are not read.
    while (!found && e.MoveNext()) {
      IPtr<IAdobeResBlock> b = e.Current();
      if (b->IsIPTCBlock(true)) {
        b->Data().SetPosition(0);
        LoadFromStream(b->Data());
        found = true;
      }
    }
  };
  if (StartsWithJPEGSignature(Stream)) {
    recognised = true;
    IPtr<IJPEGHeaderParser> parser = CreateJPEGHeaderParser(&Stream, {jmAPP13}, soReference);
    while (!found && parser->MoveNext()) {
      IPtr<IFoundJPEGSegment> seg = parser->Current();
      if (seg->IsAdobeApp13()) tryBlocks(*seg->GetEnumerator());
    }
  } else if (StartsWithPSDSignature(Stream)) {
    recognised = true;
    // The signature test may have moved the stream, so the parser is started from the original
    // position.
    Stream.SetPosition(start);
    TPSDInfo info;
    IPtr<IAdobeResBlockParser> parser = CreateAdobeResBlockParser(&Stream, info, soReference);
    tryBlocks(*parser->GetEnumerator());
  } else {
    Stream.SetPosition(start);
    TEndianness order;
    if (TryReadTiffHeader(Stream, order)) {
      recognised = true;
      Stream.SetPosition(start);
      IPtr<ITiffParser> parser = CreateTiffParser(&Stream, soReference);
      TTiffParserEnumerator e = parser->GetEnumerator();
      if (e.MoveNext()) {
        // The bytes as they lie in the file: writers that store the tag as LONG would
        // otherwise have every 4 bytes reversed in a big-endian file.
        for (const TTiffTagInfo& info : e.Current()->TagInfo()) {
          if (info.ID != TiffIPTCTagID) continue;
          int64_t at = parser->BasePosition() + info.DataOffset;
          int64_t size = info.DataSize();
          // Comparing size with the remaining length avoids the sum at + size, which could
          // overflow for extreme values in the file.
          if (size > 0 && at >= 0 && at <= Stream.GetSize() && size <= Stream.GetSize() - at) {
            TMemoryStream data;
            Stream.SetPosition(at);
            data.CopyFrom(Stream, size);
            data.SetPosition(0);
            LoadFromStream(data);
            found = true;
          }
          break;
        }
      }
    }
  }
  if (!found) Clear();
  return recognised;
}

bool TIPTCData::LoadFromGraphic(IStreamPersist& Graphic) {
  TMemoryStream s;
  Graphic.SaveToStream(s);
  s.SetPosition(0);
  return LoadFromGraphic(s);
}

bool TIPTCData::LoadFromGraphic(const std::string& FileName) {
  TBufferedFileReader s(FileName);
  return LoadFromGraphic(s);
}

TGraphicSaveRoutineSelector TIPTCData::GetGraphicSaveMethod() {
  // The returned function keeps a pointer to this object, which must outlive it. For an unknown
  // format Routine is left as it was passed in.
  return [this](TStream& Stream, TGraphicSaveRoutine& Routine) {
    int64_t pos = Stream.GetPosition();
    if (StartsWithJPEGSignature(Stream)) {
      Routine = [this](TStream& i, TStream& o) { DoSaveToJPEG(i, o); };
    } else {
      Stream.SetPosition(pos);
      if (StartsWithPSDSignature(Stream)) {
        Routine = [this](TStream& i, TStream& o) { DoSaveToPSD(i, o); };
      } else {
        Stream.SetPosition(pos);
        TEndianness order;
        if (TryReadTiffHeader(Stream, order)) Routine = [this](TStream& i, TStream& o) { DoSaveToTIFF(i, o); };
      }
    }
    // The stream is handed back at its original position, whichever test matched.
    Stream.SetPosition(pos);
  };
}

void TIPTCData::SaveToGraphic(const std::string& FileName) { SaveMetadataToGraphicFile(FileName, GetGraphicSaveMethod()); }

void TIPTCData::SaveToGraphic(IStreamPersist& Graphic) { SaveMetadataToGraphicObject(Graphic, GetGraphicSaveMethod()); }

namespace {
void CopyRange(TStream& In, TStream& Out, int64_t From, int64_t To) {
  if (To <= From) return;
  In.SetPosition(From);
  Out.CopyFrom(In, To - From);
}
}  // namespace

void TIPTCData::DoSaveToJPEG(TStream& InStream, TStream& OutStream) {
  // Marks the first input byte not yet copied; everything before it has been written or
  // deliberately replaced.
  int64_t copyPoint = InStream.GetPosition();
  // An empty object has nothing to place, so the loop below just strips the old IPTC blocks.
  bool placed = Empty();
  auto newIPTCBlock = [this] {
    IPtr<IAdobeResBlock> b = CreateAdobeBlock(AdobeIPTCTypeID, nullptr);
    SaveToStream(b->Data());
    return b;
  };
  {
    IPtr<IJPEGHeaderParser> parser = CreateJPEGHeaderParser(&InStream, {jmAPP13}, soReference);
    while (parser->MoveNext()) {
      IPtr<IFoundJPEGSegment> seg = parser->Current();
      if (!seg->IsAdobeApp13()) continue;
      // The parser and the copying share one stream, so the parser's position is saved here and
      // restored after the segment is written.
      int64_t keep = InStream.GetPosition();
      CopyRange(InStream, OutStream, copyPoint, seg->Offset());
      std::vector<IPtr<IAdobeResBlock>> blocks;
      // The new block goes into the first Adobe segment alone. Old IPTC blocks are dropped from
      // each such segment, while other blocks are carried over.
      if (!placed) {
        blocks.push_back(newIPTCBlock());
        placed = true;
      }
      IPtr<IAdobeResBlockEnumerator> e = seg->GetEnumerator();
      while (e->MoveNext())
        if (!e->Current()->IsIPTCBlock(true)) blocks.push_back(e->Current());
      WriteJPEGSegment(OutStream, *CreateAdobeApp13Segment(blocks));
      copyPoint = seg->Offset() + seg->TotalSize();
      InStream.SetPosition(keep);
    }
  }
  // Reached when there is data but no Adobe segment to hold it. Nothing has been copied yet, so
  // copyPoint is still the start of the picture.
  if (!placed) {
    InStream.SetPosition(copyPoint);
    IPtr<IJPEGHeaderParser> parser = CreateJPEGHeaderParser(&InStream, TJPEGMarkers::All(), soReference);
    int64_t at = -1;
    while (parser->MoveNext()) {
      uint8_t m = parser->Current()->MarkerNum();
      // The new segment goes after the leading APP0 and APP1 segments, ahead of the first one of
      // another kind.
      if (m != jmAPP0 && m != jmAPP1) {
        at = parser->Current()->Offset();
        break;
      }
    }
    if (at < 0) at = InStream.GetSize();
    CopyRange(InStream, OutStream, copyPoint, at);
    WriteJPEGSegment(OutStream, *CreateAdobeApp13Segment({newIPTCBlock()}));
    copyPoint = at;
  }
  CopyRange(InStream, OutStream, copyPoint, InStream.GetSize());
}

void TIPTCData::DoSaveToPSD(TStream& InStream, TStream& OutStream) {
  int64_t start = InStream.GetPosition();
  std::vector<IPtr<IAdobeResBlock>> blocks;
  if (!Empty()) {
    IPtr<IAdobeResBlock> b = CreateAdobeBlock(AdobeIPTCTypeID, nullptr);
    SaveToStream(b->Data());
    blocks.push_back(b);
  }
  // Filled in by the parser, so the header can be written only after the parser has been created.
  TPSDInfo info;
  {
    IPtr<IAdobeResBlockParser> parser = CreateAdobeResBlockParser(&InStream, info, soReference);
    IPtr<IAdobeResBlockEnumerator> e = parser->GetEnumerator();
    while (e->MoveNext())
      if (!e->Current()->IsIPTCBlock(true)) blocks.push_back(e->Current());
  }
  WritePSDHeader(OutStream, info);
  WriteAdobeResBlocks(OutStream, blocks);
  // The layers offset counts from the start of the picture, which need not be the start of the
  // stream. Everything from there on is copied unchanged.
  CopyRange(InStream, OutStream, start + info.LayersSectionOffset(), InStream.GetSize());
}

void TIPTCData::DoSaveToTIFF(TStream& InStream, TStream& OutStream) {
  // This object acts as its own callback; its overrides pass the calls to FTiffRewriteCallback.
  RewriteTiff(InStream, OutStream, IPtr<ITiffRewriteCallback>(static_cast<ITiffRewriteCallback*>(this)));
}

bool TIPTCData::Empty() {
  // A pending block counts as content without being parsed, whatever it holds.
  if (FDataToLazyLoad) return false;
  for (auto& s : FSections)
    if (s->Count()) return false;
  return true;
}

bool TIPTCData::Modified() {
  if (FDataToLazyLoad) return false;
  for (auto& s : FSections)
    if (s->Modified()) return true;
  return false;
}

void TIPTCData::SetModified(bool Value) {
  // Loading resets the flags, so it has to happen before they are set; otherwise a later load
  // would undo the call.
  LoadPendingData();
  for (auto& s : FSections) s->FModified = Value;
}

void TIPTCData::SetDataToLazyLoad(IPtr<IMetadataBlock> Value) {
  // Setting the block already held changes nothing. This covers null when nothing is pending, in
  // which case the loaded tags stay.
  if (Value.get() == FDataToLazyLoad.get()) return;
  Clear();
  FDataToLazyLoad = std::move(Value);
}

void TIPTCData::Assign(const TIPTCData* Source) {
  if (!Source) {
    Clear();
    return;
  }
  if (Source == this) return;
  if (Source->FDataToLazyLoad) {
    // Both objects then share one block. Each rewinds it to the start before reading.
    SetDataToLazyLoad(Source->FDataToLazyLoad);
    return;
  }
  // Pending data of our own would replace the copy on the next access.
  FDataToLazyLoad = nullptr;
  for (int i = 0; i < 9; ++i) {
    TIPTCSection& mine = *FSections[i];
    mine.Clear();
    // The bytes are copied, so the two objects share no tags afterwards.
    for (TIPTCTag* t : Source->FSections[i]->FTags) mine.Append(t->ID())->UpdateData(t->DataSize(), t->Data());
    mine.FDefinitelySorted = Source->FSections[i]->FDefinitelySorted;
  }
}

bool TIPTCData::UTF8Encoded() {
  // The answer may depend on a marker inside the pending data, so that is parsed first.
  LoadPendingData();
  return FUTF8Encoded;
}

void TIPTCData::SetUTF8Encoded(bool Value) {
  if (Value == UTF8Encoded()) return;
  // All texts are read before the flag changes, then WriteString stores them under the new
  // setting: é goes from E9 to C3 A9 or back. Numeric tags are skipped because their bytes are not
  // text.
  std::vector<std::pair<TIPTCTag*, std::string>> texts;
  for (auto& s : FSections)
    for (TIPTCTag* t : s->FTags)
      if (!t->IsNumeric()) texts.emplace_back(t, t->ReadString());
  FUTF8Encoded = Value;
  for (auto& [t, text] : texts) t->WriteString(text);
}

// Loading pending data here means the named properties and section getters work on parsed tags
// without checking themselves.
TIPTCSection& TIPTCData::GetSectionByID(TIPTCSectionID ID) {
  LoadPendingData();
  if (ID < 1 || ID > 9) throw EListError(Format("List index out of bounds (%d)", int(ID)));
  return *FSections[ID - 1];
}

std::vector<TIPTCSection*> TIPTCData::Sections() {
  LoadPendingData();
  std::vector<TIPTCSection*> r;
  for (auto& s : FSections) r.push_back(s.get());
  return r;
}

void TIPTCData::SortTags() {
  LoadPendingData();
  for (auto& s : FSections) s->Sort();
}

TIPTCActionAdvised TIPTCData::ActionAdvised() {
  int32_t v;
  // Stored as text, so 01 reads as 1. Numbers up to 99 without a named enumerator are passed
  // through as well.
  if (TryStrToInt(GetSectionByID(2).GetStringValue(42), v) && v >= 1 && v <= 99) return TIPTCActionAdvised(v);
  return iaTagMissing;
}

void TIPTCData::SetActionAdvised(TIPTCActionAdvised Value) {
  if (Value == iaTagMissing)
    GetSectionByID(2).Remove(42);
  else
    GetSectionByID(2).SetStringValue(42, TwoDigits(int(Value)));
}
