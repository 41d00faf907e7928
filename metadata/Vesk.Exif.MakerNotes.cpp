// Maker notes: recognising the camera maker's private directory inside the MakerNote tag,
// reading it into the esMakerNote section, and the process-wide registry of classes.
#include <algorithm>
#include <cstring>

#include "metadata/Vesk.Exif.Data.h"

namespace {

// MoreThan is a strict bound, so a match leaves at least one byte after the header. It is no
// smaller than Length in the calls here, which keeps the compare inside the tag's data.
bool StartsWith(const TExifTag& Tag, int32_t MoreThan, const char* Header, size_t Length) {
  return Tag.DataSize() > MoreThan && std::memcmp(Tag.DataBytes(), Header, Length) == 0;
}

// A tag without a section or owner gives empty text, so the tests on the make simply fail for it.
std::string OwnerText(const TExifTag& Tag, TTiffTagID ID) {
  TExifSection* s = Tag.Section();
  if (!s || !s->Owner()) return std::string();
  return s->Owner()->SectionNoLoad(esGeneral).GetStringValue(ID);
}

// ChooseMakerNoteType walks this list from the back. The classes that look only at the make stand
// in front and are tried last: a note starting "Nikon" 00 02 would also pass the make test of
// TNikonType2MakerNote.
std::vector<const TExifMakerNoteClass*>& Registry() {
  static std::vector<const TExifMakerNoteClass*> list{
      &MakerNoteClass<TCasioMakerNote>(),      &MakerNoteClass<TKonicaMinoltaMakerNote>(),
      &MakerNoteClass<TNikonType2MakerNote>(), &MakerNoteClass<TCanonMakerNote>(),
      &MakerNoteClass<TPentaxMakerNote>(),     &MakerNoteClass<TSonyMakerNote>(),
      &MakerNoteClass<TNikonType1MakerNote>(), &MakerNoteClass<TNikonType3MakerNote>(),
      &MakerNoteClass<TPanasonicMakerNote>(),  &MakerNoteClass<TCasio2MakerNote>(),
      &MakerNoteClass<TAppleMakerNote>()};
  return list;
}

// Pentax notes put their byte order ("MM" or "II") after the "AOC" 00 signature.
bool PentaxHasByteOrderMark(const TExifTag& Tag) {
  if (Tag.DataSize() < 6) return false;
  const uint8_t* p = Tag.DataBytes();
  return (p[4] == 'M' && p[5] == 'M') || (p[4] == 'I' && p[5] == 'I');
}

}  // namespace

bool TExifMakerNoteClass::FormatIsOK(const TExifTag& Tag) const {
  int32_t header;
  // The header size is only needed when the note is loaded, so it is dropped here.
  return Tag.GetDataType() == tdUndefined && Tag.GetElementCount() > 1 && IdentifyFormat(Tag, header);
}

TExifMakerNote::TExifMakerNote(const TExifMakerNoteClass& AClass, TExifSection& ASection)
    : FTags(&ASection), FClass(&AClass) {
  // This class accepts any note: the section stays as it is and nothing is parsed.
  if (&AClass == &MakerNoteClass<TUnrecognizedMakerNote>()) return;
  TCustomExifData* owner = ASection.Owner();
  TExifTag* tag = owner ? owner->SectionNoLoad(esDetails).Find(ttMakerNote) : nullptr;
  int32_t header = 0;
  // A missing owner also ends here, because tag is then null; the code below can use owner
  // unchecked.
  if (!tag || !AClass.IdentifyFormat(*tag, header)) throw EInvalidMakerNoteFormat(SInvalidMakerNoteFormat);
  FDataOffsetsType = doFromExifStart;
  FEndianness = owner->Endianness();
  // The two values set above are defaults; a class changes only those its format fixes.
  AClass.AdjustLoadParameters(*tag, FEndianness, FDataOffsetsType);
  int64_t internal = 0;
  switch (FDataOffsetsType) {
    // Offsets count from the EXIF start but the stream holds only the note. With the note at 500,
    // a value offset of 620 is read at byte 120.
    case doFromExifStart: internal = -tag->OriginalDataOffset(); break;
    case doFromMakerNoteStart: internal = 0; break;
    case doFromIFDStart: internal = header; break;
    case doCustomFormat: ASection.Clear(); return;
  }
  // With doFromIFDStart and an 18-byte header, base is -8 and internal 18, so value offset 8 lands
  // on byte 18, where the directory starts. dirOffset becomes 26, and base + dirOffset is again
  // 18.
  int64_t base = FDataOffsetsType == doFromIFDStart ? -8 : int64_t(owner->SectionNoLoad(esDetails).GetLongIntValue(ttOffsetSchema, 0, 0));
  // Value offsets count from base + internal; the directory itself always starts right
  // after the maker's header, whatever origin its value offsets use.
  const int64_t dirOffset = int64_t(header) - base;
  // The section is about to be refilled, which may move the tag's buffer: read a copy.
  std::vector<uint8_t> bytes(tag->DataBytes(), tag->DataBytes() + tag->DataSize());
  TUserMemoryStream stream(bytes.data(), int32_t(bytes.size()));
  // A parse failure becomes an empty section marked leBadOffset, so a damaged note does not throw
  // and the retry below can test the count.
  auto load = [&](TEndianness order) {
    try {
      IPtr<IFoundTiffDirectory> dir = ParseTiffDirectory(stream, order, base, dirOffset, internal);
      ASection.Load(*dir, false);
    } catch (const Exception&) {
      ASection.Clear();
      ASection.SetLoadErrors(1 << leBadOffset);
    }
  };
  load(FEndianness);
  TMetadataLoadErrors errors = ASection.LoadErrors();
  // The other byte order is tried when nothing was read, or when one or two tags came with errors
  // that do not include leBadOffset. Two tags with leBadOffset, or three with any error, are kept.
  if (ASection.Count() == 0 || (ASection.Count() < 3 && errors != 0 && !HasLoadError(errors, leBadOffset))) {
    FEndianness = FEndianness == SmallEndian ? BigEndian : SmallEndian;
    load(FEndianness);
    // The second attempt must be free of errors, otherwise its tags are dropped. An empty result
    // is marked leBadOffset in either case.
    if (ASection.LoadErrors() != 0) ASection.Clear();
    if (ASection.Count() == 0) ASection.SetLoadErrors(1 << leBadOffset);
  }
}

bool TAppleMakerNote::IdentifyFormat(const TExifTag& Tag, int32_t& HeaderSize) {
  HeaderSize = 14;
  return StartsWith(Tag, 14, "Apple iOS\0\0\x01MM", 14);
}

void TAppleMakerNote::AdjustLoadParameters(const TExifTag&, TEndianness& ByteOrder, TExifDataOffsetsType& OffsetsType) {
  // The header names the byte order ("MM"), and the values are placed from the note's
  // own first byte, wherever the note stands in the EXIF block.
  ByteOrder = BigEndian;
  OffsetsType = doFromMakerNoteStart;
}

// These notes have no signature: the make must match exactly, and the directory starts at byte 0.
bool TCanonMakerNote::IdentifyFormat(const TExifTag& Tag, int32_t& HeaderSize) {
  HeaderSize = 0;
  return OwnerText(Tag, ttMake) == "Canon";
}

void TCanonMakerNote::AdjustLoadParameters(const TExifTag&, TEndianness& ByteOrder, TExifDataOffsetsType&) {
  ByteOrder = SmallEndian;
}

bool TCasioMakerNote::IdentifyFormat(const TExifTag& Tag, int32_t& HeaderSize) {
  HeaderSize = 0;
  return OwnerText(Tag, ttMake) == "CASIO";
}

bool TCasio2MakerNote::IdentifyFormat(const TExifTag& Tag, int32_t& HeaderSize) {
  HeaderSize = 6;
  return StartsWith(Tag, 6, "QVC\0\0\0", 6);
}

bool TKonicaMinoltaMakerNote::IdentifyFormat(const TExifTag& Tag, int32_t& HeaderSize) {
  HeaderSize = 0;
  return OwnerText(Tag, ttMake) == "KONICA MINOLTA";
}

bool TPanasonicMakerNote::IdentifyFormat(const TExifTag& Tag, int32_t& HeaderSize) {
  HeaderSize = 12;
  return StartsWith(Tag, 12, "Panasonic\0\0\0", 12);
}

void TPanasonicMakerNote::AdjustLoadParameters(const TExifTag&, TEndianness& ByteOrder, TExifDataOffsetsType&) {
  ByteOrder = SmallEndian;
}

bool TPentaxMakerNote::IdentifyFormat(const TExifTag& Tag, int32_t& HeaderSize) {
  // "AOC" 00 followed by "MM" or "II": the directory starts after those two bytes.
  HeaderSize = PentaxHasByteOrderMark(Tag) ? 6 : 4;
  return StartsWith(Tag, 4, "AOC\0", 4);
}

void TPentaxMakerNote::AdjustLoadParameters(const TExifTag& Tag, TEndianness& ByteOrder, TExifDataOffsetsType&) {
  if (PentaxHasByteOrderMark(Tag)) ByteOrder = Tag.DataBytes()[4] == 'M' ? BigEndian : SmallEndian;
}

bool TNikonType1MakerNote::IdentifyFormat(const TExifTag& Tag, int32_t& HeaderSize) {
  HeaderSize = 8;
  return StartsWith(Tag, 8, "Nikon\0\x01\0", 8);
}

bool TNikonType2MakerNote::IdentifyFormat(const TExifTag& Tag, int32_t& HeaderSize) {
  HeaderSize = 0;
  // A prefix test, so longer makes starting with NIKON match too; empty text compares unequal.
  return OwnerText(Tag, ttMake).compare(0, 5, "NIKON") == 0;
}

bool TNikonType3MakerNote::IdentifyFormat(const TExifTag& Tag, int32_t& HeaderSize) {
  HeaderSize = 18;
  // Only 7 of the 18 header bytes are compared. Bytes 10 and 11 hold the byte order, which
  // AdjustLoadParameters reads.
  return StartsWith(Tag, 18, "Nikon\0\x02", 7);
}

void TNikonType3MakerNote::AdjustLoadParameters(const TExifTag& Tag, TEndianness& ByteOrder,
                                                TExifDataOffsetsType& OffsetsType) {
  const uint8_t* p = Tag.DataBytes();
  // Anything but "MM" counts as little-endian; the size test guards p[11].
  ByteOrder = Tag.DataSize() > 11 && p[10] == 'M' && p[11] == 'M' ? BigEndian : SmallEndian;
  OffsetsType = doFromIFDStart;
}

std::string TNikonType3MakerNote::Text(TTiffTagID ID) const {
  TExifTag* t = Tags().Find(ID);
  return t ? t->AsString() : std::string();
}

TTiffLongWordFraction TNikonType3MakerNote::Fraction(TTiffTagID ID) const {
  TExifTag* t = Tags().Find(ID);
  return t ? t->ReadFraction(0, TTiffLongWordFraction()) : TTiffLongWordFraction();
}

bool TSonyMakerNote::IdentifyFormat(const TExifTag& Tag, int32_t& HeaderSize) {
  HeaderSize = 12;
  // The four header bytes after the 8 compared ones may hold anything.
  return StartsWith(Tag, 12, "SONY DSC", 8);
}

void TSonyMakerNote::AdjustLoadParameters(const TExifTag& Tag, TEndianness& ByteOrder, TExifDataOffsetsType&) {
  ByteOrder = OwnerText(Tag, ttModel) == "DSLR-A100" ? BigEndian : SmallEndian;
}

// ---- registry ----

void TCustomExifData::RegisterMakerNoteType(const TExifMakerNoteClass* AClass, TMakerNoteTypePriority Priority) {
  if (!AClass) return;
  auto& list = Registry();
  // Removing the class first keeps the list free of duplicates, so registering it again just moves
  // it.
  list.erase(std::remove(list.begin(), list.end(), AClass), list.end());
  // The search runs backwards, so the front is tested last and the back first.
  if (Priority == mtTestForLast)
    list.insert(list.begin(), AClass);
  else
    list.push_back(AClass);
}

void TCustomExifData::RegisterMakerNoteTypes(const std::vector<const TExifMakerNoteClass*>& AClasses,
                                             TMakerNoteTypePriority Priority) {
  // For {A, B}, adding at the back makes B tested before A; with mtTestForLast, A is tested before
  // B.
  for (const TExifMakerNoteClass* c : AClasses) RegisterMakerNoteType(c, Priority);
}

void TCustomExifData::UnregisterMakerNoteType(const TExifMakerNoteClass* AClass) {
  auto& list = Registry();
  // A class that is not in the list changes nothing.
  list.erase(std::remove(list.begin(), list.end(), AClass), list.end());
}

// Callers get a copy, so changing it leaves the registry alone.
std::vector<const TExifMakerNoteClass*> TCustomExifData::RegisteredMakerNoteTypes() { return Registry(); }

void TCustomExifData::ChooseMakerNoteType() {
  TExifTag* tag = SectionNoLoad(esDetails).Find(ttMakerNote);
  if (!tag) return;
  // The fallback when no registered class accepts the tag. Without a tag the previous type stays.
  FMakerNoteType = &MakerNoteClass<THeaderlessMakerNote>();
  const auto& list = Registry();
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if ((*it)->FormatIsOK(*tag)) {
      FMakerNoteType = *it;
      return;
    }
  }
}

// The note is parsed on the first call and kept. If Create throws, no value is stored and the next
// call tries again.
TExifMakerNote& TCustomExifData::MakerNote() {
  if (!FMakerNoteValue) {
    BeginUpdate();
    try {
      TExifSection& section = SectionNoLoad(esMakerNote);
      FMakerNoteValue = FMakerNoteType->Create(section);
      // The headerless type is only a guess. When it yields no tags, the note is reclassified as
      // unrecognized, whose constructor does not parse and so cannot fail on the format.
      if (FMakerNoteType == &MakerNoteClass<THeaderlessMakerNote>() && section.Count() == 0) {
        FMakerNoteType = &MakerNoteClass<TUnrecognizedMakerNote>();
        FMakerNoteValue = FMakerNoteType->Create(section);
      }
    } catch (...) {
      // EndUpdate must run on this path as well, to balance BeginUpdate.
      EndUpdate();
      throw;
    }
    EndUpdate();
  }
  return *FMakerNoteValue;
}
