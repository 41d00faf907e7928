// IPTC-IIM metadata of one picture: nine records (sections) of ordered datasets (tags) with
// raw bytes, the IIM byte stream, its places in JPEG (APP13 resource block 0x0404) and PSD
// files (image resource 0x0404), the typed accessors over datasets (text, 16-bit numbers,
// priorities, dates, repeatable datasets, key/value pairs) and the named properties.
//
// Text datasets that are not UTF-8 are Windows-1252, the system code page here.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/Classes.h"
#include "metadata/Vesk.Exif.GraphicSave.h"
#include "metadata/Vesk.Exif.TagValues.h"
#include "metadata/Vesk.Exif.TiffUtils.h"
#include "metadata/Vesk.Exif.h"

using TIPTCSectionID = uint8_t;
using TIPTCTagID = uint8_t;
using TIPTCTagIDs = std::bitset<256>;
using TIPTCStringArray = std::vector<std::string>;
using TIPTCStringPair = std::pair<std::string, std::string>;  // key, value
using TIPTCStringPairs = std::vector<TIPTCStringPair>;

// The values double as indexes into the character table in the source file, so reordering them
// changes what is read and written.
enum TIPTCPriority : uint8_t {
  ipTagMissing,
  ipLowest,
  ipVeryLow,
  ipLow,
  ipNormal,
  ipNormalHigh,
  ipHigh,
  ipVeryHigh,
  ipHighest,
  ipUserDefined,
  ipReserved
};

// The fixed integer type lets a variable hold the unnamed values up to 99 that ActionAdvised can
// return.
enum TIPTCActionAdvised : int32_t {
  iaTagMissing = 0,
  iaObjectKill = 1,
  iaObjectReplace = 2,
  iaObjectAppend = 3,
  iaObjectReference = 4
};


class TIPTCSection;
class TIPTCData;

// The TIFF tag that holds the IIM stream in a TIFF's first directory.
inline constexpr TTiffTagID TiffIPTCTagID = 33723;
// The content of tag 90 in section 1 that marks the text as UTF-8; it is compared and written as
// exactly three bytes.
inline constexpr uint8_t IPTCUTF8Marker[3] = {0x1B, 0x25, 0x47};

// One dataset: an ID and its raw bytes. A tag in a section is owned by that section, and changes
// made through the methods here are reported to it. Interpretation as text or number happens on
// access and depends on the section's ID and owner.
class TIPTCTag {
 public:
  // Tells Changed whether the order of the section may have been affected (ctID) or just the
  // content (ctData).
  enum TChangeType { ctID, ctData };

  // Stores the section pointer but does not enter the tag in the section's list; Insert does that.
  // Use Add, Append or Insert to create a listed tag.
  explicit TIPTCTag(TIPTCSection* ASection, TIPTCTagID AID) : FID(AID), FSection(ASection) {}
  // A section's list holds the address of the tag, and a copy would claim a section that does not
  // list it.
  TIPTCTag(const TIPTCTag&) = delete;
  TIPTCTag& operator=(const TIPTCTag&) = delete;
  // Detaches the tag from its section (which then no longer lists it).
  ~TIPTCTag();
  // Frees the tag (through its section when it has one).
  void Delete();

  void Assign(const TIPTCTag* Source);
  void Changed(TChangeType AType = ctData);
  // Keeps the present size, so Buffer must supply at least DataSize bytes unless it is null.
  void UpdateData(const void* Buffer);
  void UpdateData(int32_t NewDataSize, const void* Buffer);
  // One plain read of NewDataSize bytes; bytes the stream does not deliver stay zero.
  void UpdateData(int32_t NewDataSize, TStream& Source);

  // The pointer is good until the data is next changed or the tag is freed. Check DataSize before
  // reading, since an empty tag has no bytes behind it.
  const uint8_t* Data() const { return FData.data(); }
  int32_t DataSize() const { return int32_t(FData.size()); }
  void SetDataSize(int32_t Value);
  TIPTCTagID ID() const { return FID; }
  // Does not move the tag, so the section may need a Sort afterwards.
  void SetID(TIPTCTagID Value);
  int32_t Index() const;
  void SetIndex(int32_t Value);
  TIPTCSection* Section() const { return FSection; }

  std::string ReadString() const;
  // Returns the stored bytes with no validity check and no conversion, unlike ReadString.
  std::string ReadUTF8String() const { return std::string(FData.begin(), FData.end()); }
  // Stores the bytes exactly as given; the caller is responsible for the encoding.
  void WriteRawString(std::string_view NewValue);
  void WriteString(const std::string& NewValue);
  bool IsNumeric() const;
  std::string AsString() const;
  // EConvertError for a numeric dataset and text that is not an integer.
  void SetAsString(const std::string& Value);

 private:
  friend class TIPTCSection;
  std::vector<uint8_t> FData;
  TIPTCTagID FID;
  // Not owned. Null once the tag has been taken off its section's list.
  TIPTCSection* FSection;
};

// An ordered list of the tags of one record, which it owns. IDs may repeat and need not be in
// order. Lookups by ID act on the first match, while the repeatable accessors gather all of them.
class TIPTCSection {
 public:
  TIPTCSection(TIPTCData* AOwner, TIPTCSectionID AID) : FID(AID), FOwner(AOwner) {}
  ~TIPTCSection();
  TIPTCSection(const TIPTCSection&) = delete;
  TIPTCSection& operator=(const TIPTCSection&) = delete;

  int32_t Count() const { return int32_t(FTags.size()); }
  TIPTCSectionID ID() const { return FID; }
  bool Modified() const { return FModified; }
  // Sets the flag of this section alone; TIPTCData has a method for all nine.
  void SetModified(bool Value) { FModified = Value; }
  TIPTCData* Owner() const { return FOwner; }
  bool DefinitelySorted() const { return FDefinitelySorted; }
  TIPTCTag* GetTag(int32_t Index) const;
  // Throws EListError for an index out of range, as GetTag does.
  TIPTCTag* operator[](int32_t Index) const { return GetTag(Index); }
  // Iterates over the live list, so adding or deleting tags inside such a loop invalidates the
  // iterators.
  auto begin() const { return FTags.begin(); }
  auto end() const { return FTags.end(); }

  bool Find(TIPTCTagID ID, TIPTCTag*& Tag) const;
  TIPTCTag* Add(TIPTCTagID ID);
  // Places the tag last whatever its ID, which keeps the order of the file while loading. The
  // sorted flag falls if the previous ID is larger.
  TIPTCTag* Append(TIPTCTagID ID) { return Insert(Count(), ID); }
  // The returned tag stays owned by the section and must not be kept beyond its removal.
  TIPTCTag* Insert(int32_t Index, TIPTCTagID ID);
  TIPTCTag* AddOrUpdate(TIPTCTagID TagID, int32_t NewDataSize, const void* Buffer);
  void Delete(int32_t Index);
  void Clear();
  int32_t Remove(TIPTCTagID TagID);
  int32_t Remove(const TIPTCTagIDs& TagIDs);
  void Move(int32_t CurIndex, int32_t NewIndex);
  void Sort();
  // With the default MinSize, a tag that exists but holds no bytes counts as absent.
  bool TagExists(TIPTCTagID ID, int32_t MinSize = 1) const;

  // Typed accessors.
  std::string GetStringValue(TIPTCTagID TagID) const;
  void SetStringValue(TIPTCTagID TagID, const std::string& Value);
  TWordTagValue GetWordValue(TIPTCTagID TagID) const;
  void SetWordValue(TIPTCTagID TagID, TWordTagValue Value);
  TIPTCPriority GetPriorityValue(TIPTCTagID TagID) const;
  void SetPriorityValue(TIPTCTagID TagID, TIPTCPriority Value);
  TDateTimeTagValue GetDateValue(TIPTCTagID TagID) const;
  void SetDateValue(TIPTCTagID TagID, TDateTimeTagValue Value);
  // AsUtc applies the offset stored in the time tag and may change the date; otherwise the local
  // clock time comes back and the offset is ignored.
  TDateTimeTagValue GetDateTimeValue(TIPTCTagID DateTagID, TIPTCTagID TimeTagID, bool AsUtc = false) const;
  void SetDateTimeValue(TIPTCTagID DateTagID, TIPTCTagID TimeTagID, TDateTimeTagValue Value, bool AheadOfUtc,
                        int UtcOffsetHrs, int UtcOffsetMins);
  // With the local time zone's present offset from UTC.
  void SetDateTimeValue(TIPTCTagID DateTagID, TIPTCTagID TimeTagID, TDateTimeTagValue Value);
  TIPTCStringArray GetRepeatableValue(TIPTCTagID TagID) const;
  // With ClearDestFirst false the values are added after the strings already in Dest.
  void GetRepeatableValue(TIPTCTagID TagID, TStrings& Dest, bool ClearDestFirst = true) const;
  void SetRepeatableValue(TIPTCTagID TagID, const TIPTCStringArray& Value);
  void SetRepeatableValue(TIPTCTagID TagID, const TStrings& Value);
  void GetRepeatablePairs(TIPTCTagID KeyID, TIPTCTagID ValueID, TStrings& Dest, bool ClearDestFirst = true) const;
  TIPTCStringPairs GetRepeatablePairs(TIPTCTagID KeyID, TIPTCTagID ValueID) const;
  void SetRepeatablePairs(TIPTCTagID KeyID, TIPTCTagID ValueID, const TStrings& Pairs);
  void SetRepeatablePairs(TIPTCTagID KeyID, TIPTCTagID ValueID, const TIPTCStringPairs& Pairs);

 private:
  // Tags update the flags and the list of their section directly.
  friend class TIPTCTag;
  friend class TIPTCData;
  void Detach(TIPTCTag* Tag);
  int32_t InsertPositionFor(TIPTCTagID TagID) const;

  // True guarantees ascending IDs and lets Find stop early. False means the order is unknown, not
  // that it is wrong. Any code that touches FTags directly must keep this promise.
  bool FDefinitelySorted = true;
  TIPTCSectionID FID;
  bool FModified = false;
  // Not owned; tags ask it which encoding to write.
  TIPTCData* FOwner;
  std::vector<TIPTCTag*> FTags;  // owned
};

// The nine sections of one picture together with the encoding setting and an optional block of
// unparsed data. While such a block is pending the sections are empty, and methods that need tags
// load it first. Saving and Assign can pass the block on as it is.
class TIPTCData : public TNoRefCountInterfacedObject, public virtual IStreamPersistEx,
                  public virtual ITiffRewriteCallback {
 public:
  TIPTCData();
  ~TIPTCData() override;
  PWK_QUERY_INTERFACES(TNoRefCountInterfacedObject, IStreamPersist, IStreamPersistEx, ITiffRewriteCallback)

  void Clear();
  void LoadFromStream(TStream& Stream) override;
  void AddFromStream(TStream& Stream);
  void SaveToStream(TStream& Stream) override;
  // False only for a stream that is neither JPEG, PSD nor TIFF (the object is then cleared,
  // as it is when the file holds no IPTC data).
  bool LoadFromGraphic(TStream& Stream);
  bool LoadFromGraphic(IStreamPersist& Graphic);
  bool LoadFromGraphic(const std::string& FileName);
  void SaveToGraphic(const std::string& FileName);
  void SaveToGraphic(IStreamPersist& Graphic);
  TGraphicSaveRoutineSelector GetGraphicSaveMethod();
  void DoSaveToJPEG(TStream& InStream, TStream& OutStream);
  void DoSaveToPSD(TStream& InStream, TStream& OutStream);
  // The TIFF rebuilt with tag 33723 of the first directory replaced by this object's bytes
  // (as UNDEFINED), or dropped when the object is empty.
  void DoSaveToTIFF(TStream& InStream, TStream& OutStream);

  // The rewrite of tag 33723, handed to the TIFF rewriter.
  void AddTagsToWrite(TTiffDirectoryRewriter& Rewriter) override { FTiffRewriteCallback->AddTagsToWrite(Rewriter); }
  void ShouldWriteTag(const IPtr<ITiffDirectory>& Source, TTiffTagID TagID, uint16_t DataType,
                      bool& WriteTag) override {
    FTiffRewriteCallback->ShouldWriteTag(Source, TagID, DataType, WriteTag);
  }

  // Unlike most queries, this and Modified do not trigger the loading of pending data.
  bool Empty() override;
  // False while data is pending, since unparsed data cannot have been edited.
  bool Modified();
  void SetModified(bool Value);
  // Null when nothing was set or when the block has already been parsed.
  IPtr<IMetadataBlock> DataToLazyLoad() const { return FDataToLazyLoad; }
  void SetDataToLazyLoad(IPtr<IMetadataBlock> Value);
  // A nil source clears. Pending data of the source is taken over unparsed; otherwise the
  // sections are copied tag by tag in the source's order, and any pending data of this
  // object is dropped first.
  void Assign(const TIPTCData* Source);

  bool AlwaysAssumeUTF8Encoding() const { return FAlwaysAssumeUTF8Encoding; }
  // Takes effect at the next load; tags already present and the current encoding flag are
  // untouched.
  void SetAlwaysAssumeUTF8Encoding(bool Value) { FAlwaysAssumeUTF8Encoding = Value; }
  bool UTF8Encoded();
  // Rewrites the text already held, so it changes stored bytes and marks the sections concerned as
  // modified.
  void SetUTF8Encoded(bool Value);
  TMetadataLoadErrors LoadErrors() const { return FLoadErrors; }

  // Accepts 1 to 9 and throws EListError otherwise. The reference stays valid as long as this
  // object, since the sections are created once and reused.
  TIPTCSection& GetSectionByID(TIPTCSectionID ID);
  TIPTCSection& EnvelopeSection() { return GetSectionByID(1); }
  TIPTCSection& ApplicationSection() { return GetSectionByID(2); }
  TIPTCSection& FirstDescriptorSection() { return GetSectionByID(7); }
  TIPTCSection& ObjectDataSection() { return GetSectionByID(8); }
  TIPTCSection& SecondDescriptorSection() { return GetSectionByID(9); }
  // Sections 1 to 9 in order (after loading pending data).
  std::vector<TIPTCSection*> Sections();
  void SortTags();

  // Named properties.
#define PWK_IPTC_TEXT(Name, Rec, DS)                                                          \
  std::string Name() { return GetSectionByID(Rec).GetStringValue(DS); }                       \
  void Set##Name(const std::string& V) { GetSectionByID(Rec).SetStringValue(DS, V); }
// Setting a missing value removes the dataset, here as for the dates below.
#define PWK_IPTC_WORD(Name, Rec, DS)                                                          \
  TWordTagValue Name() { return GetSectionByID(Rec).GetWordValue(DS); }                       \
  void Set##Name(TWordTagValue V) { GetSectionByID(Rec).SetWordValue(DS, V); }
#define PWK_IPTC_DATE(Name, Rec, DS)                                                          \
  TDateTimeTagValue Name() { return GetSectionByID(Rec).GetDateValue(DS); }                   \
  void Set##Name(TDateTimeTagValue V) { GetSectionByID(Rec).SetDateValue(DS, V); }
// The setter replaces the whole set of values and does not add to it.
#define PWK_IPTC_REPEAT(Name, Rec, DS)                                                        \
  TIPTCStringArray Name() { return GetSectionByID(Rec).GetRepeatableValue(DS); }              \
  void Set##Name(const TIPTCStringArray& V) { GetSectionByID(Rec).SetRepeatableValue(DS, V); }
// K and V are the two datasets read side by side, so the setter also replaces values visible
// through their separate repeatable properties.
#define PWK_IPTC_PAIRS(Name, Rec, K, V)                                                       \
  TIPTCStringPairs Name() { return GetSectionByID(Rec).GetRepeatablePairs(K, V); }            \
  void Set##Name(const TIPTCStringPairs& P) { GetSectionByID(Rec).SetRepeatablePairs(K, V, P); }

  PWK_IPTC_TEXT(Destination, 1, 5)
  PWK_IPTC_TEXT(ServiceIdentifier, 1, 30)
  PWK_IPTC_TEXT(EnvelopeNumberString, 1, 40)
  PWK_IPTC_TEXT(ProductID, 1, 50)
  PWK_IPTC_TEXT(TimeSent, 1, 80)
  PWK_IPTC_TEXT(UNOCode, 1, 100)
  PWK_IPTC_TEXT(ObjectTypeRef, 2, 3)
  PWK_IPTC_TEXT(ObjectAttributeRef, 2, 4)
  PWK_IPTC_TEXT(ObjectName, 2, 5)
  PWK_IPTC_TEXT(EditStatus, 2, 7)
  PWK_IPTC_TEXT(CategoryCode, 2, 15)
  PWK_IPTC_TEXT(FixtureIdentifier, 2, 22)
  PWK_IPTC_TEXT(SpecialInstructions, 2, 40)
  PWK_IPTC_TEXT(OriginatingProgram, 2, 65)
  PWK_IPTC_TEXT(ProgramVersion, 2, 70)
  PWK_IPTC_TEXT(ObjectCycleCode, 2, 75)
  PWK_IPTC_TEXT(City, 2, 90)
  PWK_IPTC_TEXT(SubLocation, 2, 92)
  PWK_IPTC_TEXT(ProvinceOrState, 2, 95)
  PWK_IPTC_TEXT(CountryCode, 2, 100)
  PWK_IPTC_TEXT(CountryName, 2, 101)
  PWK_IPTC_TEXT(OriginalTransmissionRef, 2, 103)
  PWK_IPTC_TEXT(Headline, 2, 105)
  PWK_IPTC_TEXT(Credit, 2, 110)
  PWK_IPTC_TEXT(Source, 2, 115)
  PWK_IPTC_TEXT(CopyrightNotice, 2, 116)
  PWK_IPTC_TEXT(CaptionOrAbstract, 2, 120)
  PWK_IPTC_TEXT(ImageTypeCode, 2, 130)
  PWK_IPTC_TEXT(LanguageIdentifier, 2, 135)
  PWK_IPTC_TEXT(AudioTypeCode, 2, 150)
  PWK_IPTC_TEXT(PSDocumentTitle, 2, 5)
  PWK_IPTC_TEXT(PSCreator, 2, 80)
  PWK_IPTC_TEXT(PSCreatorJobTitle, 2, 85)
  PWK_IPTC_TEXT(PSCopyrightNotice, 2, 116)
  PWK_IPTC_TEXT(PSDescription, 2, 120)
  PWK_IPTC_WORD(ModelVersion, 1, 0)
  PWK_IPTC_WORD(FileFormat, 1, 20)
  PWK_IPTC_WORD(FileFormatVersion, 1, 22)
  PWK_IPTC_WORD(ARMIdentifier, 1, 120)
  PWK_IPTC_WORD(ARMVersion, 1, 122)
  PWK_IPTC_WORD(RecordVersion, 2, 0)
  PWK_IPTC_DATE(DateSent, 1, 70)
  PWK_IPTC_DATE(ReleaseDate, 2, 30)
  PWK_IPTC_DATE(ExpirationDate, 2, 37)
  PWK_IPTC_DATE(DateCreated, 2, 55)
  PWK_IPTC_DATE(DigitalCreationDate, 2, 62)
  PWK_IPTC_REPEAT(SubjectRefs, 2, 12)
  PWK_IPTC_REPEAT(SupplementaryCategories, 2, 20)
  PWK_IPTC_REPEAT(Keywords, 2, 25)
  PWK_IPTC_REPEAT(ContentLocationCodes, 2, 26)
  PWK_IPTC_REPEAT(ContentLocationNames, 2, 27)
  PWK_IPTC_REPEAT(Bylines, 2, 80)
  PWK_IPTC_REPEAT(BylineTitles, 2, 85)
  PWK_IPTC_REPEAT(Contacts, 2, 118)
  PWK_IPTC_REPEAT(WritersOrEditors, 2, 122)
  PWK_IPTC_PAIRS(ContentLocations, 2, 26, 27)
  PWK_IPTC_PAIRS(BylineDetails, 2, 80, 85)
#undef PWK_IPTC_TEXT
#undef PWK_IPTC_WORD
#undef PWK_IPTC_DATE
#undef PWK_IPTC_REPEAT
#undef PWK_IPTC_PAIRS

  TIPTCPriority EnvelopePriority() { return GetSectionByID(1).GetPriorityValue(60); }
  // ipTagMissing removes the dataset.
  void SetEnvelopePriority(TIPTCPriority V) { GetSectionByID(1).SetPriorityValue(60, V); }
  TIPTCPriority Urgency() { return GetSectionByID(2).GetPriorityValue(10); }
  void SetUrgency(TIPTCPriority V) { GetSectionByID(2).SetPriorityValue(10, V); }
  // Combines dataset 70 with the time in 80 and returns the clock time as written, without moving
  // it to UTC.
  TDateTimeTagValue DateTimeSent() { return GetSectionByID(1).GetDateTimeValue(70, 80, false); }
  void SetDateTimeSent(TDateTimeTagValue V) { GetSectionByID(1).SetDateTimeValue(70, 80, V); }
  // Hrs and Mins are given without a sign; AheadOfUtc states the direction.
  void SetDateTimeSent(TDateTimeTagValue V, bool AheadOfUtc, int Hrs, int Mins) {
    GetSectionByID(1).SetDateTimeValue(70, 80, V, AheadOfUtc, Hrs, Mins);
  }
  TDateTimeTagValue DateTimeCreated() { return GetSectionByID(2).GetDateTimeValue(55, 60, false); }
  void SetDateTimeCreated(TDateTimeTagValue V) { GetSectionByID(2).SetDateTimeValue(55, 60, V); }
  // Writes datasets 55 and 60 together, so DateCreated changes too.
  void SetDateTimeCreated(TDateTimeTagValue V, bool AheadOfUtc, int Hrs, int Mins) {
    GetSectionByID(2).SetDateTimeValue(55, 60, V, AheadOfUtc, Hrs, Mins);
  }
  TIPTCActionAdvised ActionAdvised();
  void SetActionAdvised(TIPTCActionAdvised Value);

  void GetKeywords(TStrings& Dest) { GetSectionByID(2).GetRepeatableValue(25, Dest, true); }
  void SetKeywords(const TStrings& NewWords) { GetSectionByID(2).SetRepeatableValue(25, NewWords); }
  // Each string is a code and a name joined by the separator of the receiving list.
  void GetContentLocationValues(TStrings& Strings, bool ClearDestFirst = true) {
    GetSectionByID(2).GetRepeatablePairs(26, 27, Strings, ClearDestFirst);
  }
  void SetContentLocationValues(const TStrings& Strings) { GetSectionByID(2).SetRepeatablePairs(26, 27, Strings); }
  void GetBylineDetails(TStrings& Strings, bool ClearDestFirst = true) {
    GetSectionByID(2).GetRepeatablePairs(80, 85, Strings, ClearDestFirst);
  }
  void SetBylineDetails(const TStrings& Strings) { GetSectionByID(2).SetRepeatablePairs(80, 85, Strings); }
  // This and the next three methods are other names for the byline details and work on the same
  // datasets, 80 and 85.
  void GetBylineValues(TStrings& Strings) { GetBylineDetails(Strings, true); }
  void SetBylineValues(const TStrings& Strings) { SetBylineDetails(Strings); }
  void GetPSCreatorValues(TStrings& Strings) { GetBylineDetails(Strings, true); }
  void SetPSCreatorValues(const TStrings& Strings) { SetBylineDetails(Strings); }

 private:
  // Parses the waiting block, if there is one, and replaces the current tags with its contents.
  // Methods that read or change tags call it first.
  void LoadPendingData();

  bool FAlwaysAssumeUTF8Encoding = false;
  // Block waiting to be parsed. Once tags are loaded it must be null, or the next access would
  // overwrite them.
  IPtr<IMetadataBlock> FDataToLazyLoad;
  TMetadataLoadErrors FLoadErrors = 0;
  // Index is the section ID minus 1. The entries are created in the constructor and are not
  // replaced, so they are used without null checks.
  std::unique_ptr<TIPTCSection> FSections[9];
  // Does the work behind the two TIFF rewrite overrides.
  std::unique_ptr<TSimpleTiffRewriteCallbackImpl> FTiffRewriteCallback;
  // Starts as true, so an object filled from scratch stores UTF-8 and saves the marker. Loading
  // from a stream resets it to FAlwaysAssumeUTF8Encoding before looking for the marker.
  bool FUTF8Encoded = true;
};
