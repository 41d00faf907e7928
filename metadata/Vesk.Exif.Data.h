// EXIF data: the tags and sections that hold every EXIF value (each section one TIFF
// directory, each tag its value bytes in machine order), the EXIF data object that loads
// them from a JPEG, PSD or TIFF file or a bare EXIF block together with the thumbnail, the
// embedded IPTC block and the picture's XMP packet, and the maker notes with the registry
// of maker-note classes.
//
// A plain TExifSection only allows edits that keep the file layout (values that still fit
// the 4-byte entry or the room the tag had when loaded); TExtendableExifSection, the kind
// a TExifData holds, may also add tags.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "metadata/Vesk.Exif.IPTC.h"
#include "metadata/Vesk.Exif.TagValues.h"
#include "metadata/Vesk.Exif.Thumbnail.h"
#include "metadata/Vesk.Exif.TiffUtils.h"
#include "metadata/Vesk.Exif.XMP.h"

PWK_DECLARE_EXCEPTION(ENotOnlyASCIIError, EInvalidTiffData);
PWK_DECLARE_EXCEPTION(EInvalidMakerNoteFormat, EInvalidTiffData);
PWK_DECLARE_EXCEPTION(EExifDataPatcherError, EVeskExifException);
PWK_DECLARE_EXCEPTION(EIllegalEditOfExifData, EExifDataPatcherError);

inline constexpr const char* SNotOnlyASCIIError = "Tag may contain only ASCII string data";
inline constexpr const char* SInvalidMakerNoteFormat = "Invalid MakerNote format";
inline constexpr const char* SIllegalEditOfExifData =
    "Illegal attempt to edit the Exif data in such a way that it would change the file structure";

enum TExifSectionKindEx : uint8_t { esUserDefined, esGeneral, esDetails, esInterop, esGPS, esThumbnail, esMakerNote };
using TExifSectionKind = TExifSectionKindEx;  // esGeneral..esMakerNote
inline constexpr TExifSectionKind FirstExifSectionKind = esGeneral;
inline constexpr TExifSectionKind LastExifSectionKind = esMakerNote;

enum TJPEGMetaDataKind : uint8_t { mkExif, mkIPTC, mkXMP };
using TJPEGMetadataKinds = uint8_t;  // bit n for kind n
constexpr bool HasMetadataKind(TJPEGMetadataKinds s, TJPEGMetaDataKind k) { return (s >> k) & 1; }

enum TExifDataOffsetsType : uint8_t { doFromExifStart, doFromMakerNoteStart, doFromIFDStart, doCustomFormat };

// Well-known tag IDs the loader and the sections use.
inline constexpr TTiffTagID ttMake = 0x010F, ttModel = 0x0110, ttImageWidth = 0x0100, ttImageHeight = 0x0101,
                            ttIPTC = 0x83BB, ttXMP = 0x02BC, ttExifOffset = 0x8769, ttGPSOffset = 0x8825,
                            ttInteropOffset = 0xA005, ttMakerNote = 0x927C, ttOffsetSchema = 0xEA1D,
                            ttPadding = 0xEA1C;

using TExifPaddingTagSize = int32_t;  // 2..2147483647

// The tags a TIFF image's main directory shares with the EXIF data object: the loader takes
// them from it, and a save of the object leaves them to the image's own directory.
bool IsDescriptiveTiffTag(TTiffTagID ID, uint16_t DataType);

class TExifSection;
class TCustomExifData;

// The read-only stream a tag hands out over its value bytes; it follows the buffer when
// the value is resized.
class TExifTagDataStream : public TMetadataBlockDataStream {
 public:
  TExifTagDataStream() { DisableChanges = true; }
  void View(void* Memory, int64_t Size) {
    int64_t keep = GetPosition();
    SetPointer(Memory, Size);
    SetPosition(std::min(keep, Size));
  }
};
class TExifMakerNote;
struct TExifMakerNoteClass;

class TExifTag : public TNoRefCountInterfacedObject, public virtual ITiffTag {
 public:
  // A negative count becomes 0; the value is DataSize zero bytes. Not inserted anywhere:
  // sections insert their tags.
  TExifTag(TExifSection* ASection, TTiffTagID AID, uint16_t ADataType, int32_t AElementCount);
  // An entry of a loaded directory; its value is read through the parser. An entry with
  // an invalid type or an overflowing size becomes UNDEFINED with no elements.
  TExifTag(TExifSection* ASection, const TTiffTagInfo& Info, ITiffParser& Parser);
  ~TExifTag() override;
  TExifTag(const TExifTag&) = delete;
  TExifTag& operator=(const TExifTag&) = delete;
  PWK_QUERY_INTERFACES(TNoRefCountInterfacedObject, ITiffTag, IMetadataBlock)

  // IMetadataBlock
  TMetadataBlockDataStream& Data() override { return FData; }
  bool IsExifBlock(bool) override { return false; }
  bool IsIPTCBlock(bool CheckID = true) override;
  bool IsXMPBlock(bool) override { return false; }
  // ITiffTag
  uint16_t DataType() override { return FDataType; }
  IPtr<ITiffDirectory> Parent() override;
  int32_t ElementCount() override { return FElementCount; }
  TTiffTagID ID() override { return FID; }
  uint32_t DataOffset() override { return uint32_t(FOriginalDataOffset); }

  const uint8_t* DataBytes() const { return FBuffer.data(); }
  int32_t DataSize() const { return int32_t(FBuffer.size()); }
  uint16_t GetDataType() const { return FDataType; }
  int32_t GetElementCount() const { return FElementCount; }
  TTiffTagID GetID() const { return FID; }
  int64_t OriginalDataOffset() const { return FOriginalDataOffset; }
  int32_t OriginalDataSize() const { return FOriginalDataSize; }
  bool WellFormed() const { return FWellFormed; }
  TExifSection* Section() const { return FSection; }

  void SetDataType(uint16_t Value);
  void SetElementCount(int32_t Value);
  void SetID(TTiffTagID Value);

  void Assign(const TExifTag* Source);
  void Delete();
  void Changed() { Changed(0); }
  std::string AsString();
  std::string ToString() { return AsString(); }
  void SetAsString(const std::string& Value);
  std::string ElementAsString(int32_t Index);
  bool HasWindowsStringData() const;
  bool IsPadding() const;
  void SetAsPadding(TExifPaddingTagSize Size);
  TTiffLongWordFraction ReadFraction(int32_t Index, TTiffLongWordFraction Default) const;
  uint32_t ReadLongWord(int32_t Index, uint32_t Default) const;
  uint16_t ReadWord(int32_t Index, uint16_t Default) const;
  // Same type and count, new bytes (DataSize of them).
  void UpdateData(const void* NewData);
  // The one mutator of type, count and bytes; NewData nil keeps (or converts) the values.
  void UpdateData(uint16_t NewDataType, int32_t NewElementCount, const void* NewData);

  // The 12-byte directory entry; Offset is where out-of-line data will stand.
  void WriteHeader(TStream& Stream, TEndianness Endianness, uint32_t Offset) const;
  // The out-of-line data (nothing for values of 4 bytes or fewer).
  void WriteOffsettedData(TStream& Stream, TEndianness Endianness) const;

 private:
  friend class TExifSection;
  friend class TExifData;
  // 0 the data changed, 1 its size changed, 2 the ID changed.
  void Changed(int Kind);
  void Resize(int32_t NewSize);

  std::string FAsStringCache;
  // The value bytes, exactly DataSize of them (a memory stream would round every value up
  // to its growth step).
  std::vector<uint8_t> FBuffer;
  TExifTagDataStream FData;
  uint16_t FDataType = tdUndefined;
  int32_t FElementCount = 0;
  TTiffTagID FID = 0;
  int64_t FOriginalDataOffset = 0;
  int32_t FOriginalDataSize = 0;
  bool FWellFormed = true;
  TExifSection* FSection = nullptr;
};

class TExifSection : public TNoRefCountInterfacedObject, public virtual ITiffDirectory {
 public:
  // Deleting the current tag while enumerating does not skip the next one.
  class TEnumerator : public TInterfacedObject, public virtual ITiffDirectoryEnumerator {
   public:
    explicit TEnumerator(TExifSection* ASection) : FSection(ASection) {}
    PWK_QUERY_INTERFACES(TInterfacedObject, ITiffDirectoryEnumerator)
    IPtr<ITiffTag> Current() override { return IPtr<ITiffTag>(FCurrent); }
    TExifTag* CurrentTag() const { return FCurrent; }
    bool MoveNext() override;

   private:
    TExifTag* FCurrent = nullptr;
    int32_t FIndex = 0;
    TExifSection* FSection;
  };

  TExifSection(TCustomExifData* AOwner, TExifSectionKindEx AKind);
  ~TExifSection() override;
  TExifSection(const TExifSection&) = delete;
  TExifSection& operator=(const TExifSection&) = delete;
  PWK_QUERY_INTERFACES(TNoRefCountInterfacedObject, ITiffDirectory)

  // ITiffDirectory
  IPtr<ITiffDirectoryEnumerator> GetEnumerator() override { return IPtr<ITiffDirectoryEnumerator>(New<TEnumerator>(this)); }
  int32_t Index() override;
  IPtr<ITiffDirectory> Parent() override;
  int32_t TagCount() override { return Count(); }
  bool FindTag(TTiffTagID ID, IPtr<ITiffTag>& Tag) override;
  bool TagExists(TTiffTagID ID, TTiffDataTypes ValidDataTypes, int32_t MinElementCount = 1,
                 int32_t MaxElementCount = INT32_MAX) override;

  int32_t Count() const { return int32_t(FTagList.size()); }
  TExifTag* Tag(int32_t Index) const { return FTagList[size_t(Index)]; }
  const std::vector<TExifTag*>& Tags() const { return FTagList; }
  TExifSectionKindEx Kind() const { return FKind; }
  TMetadataLoadErrors LoadErrors() const { return FLoadErrors; }
  void SetLoadErrors(TMetadataLoadErrors Value) { FLoadErrors = Value; }
  bool Modified() const { return FModified; }
  void SetModified(bool Value) { FModified = Value; }
  TCustomExifData* Owner() const { return FOwner; }
  int64_t FirstTagHeaderOffset() const { return FFirstTagHeaderOffset; }
  bool IsExtendable() const;

  void Clear();
  bool Find(TTiffTagID ID, TExifTag*& Tag) const;
  TExifTag* Find(TTiffTagID ID) const {
    TExifTag* t;
    return Find(ID, t) ? t : nullptr;
  }
  bool Remove(TTiffTagID ID);
  void Remove(const std::vector<TTiffTagID>& IDs);
  bool RemovePaddingTag();

  bool TryGetByteValue(TTiffTagID ID, int32_t Index, uint8_t& Value) const;
  bool TryGetWordValue(TTiffTagID ID, int32_t Index, uint16_t& Value) const;
  bool TryGetLongWordValue(TTiffTagID ID, int32_t Index, uint32_t& Value) const;
  uint8_t GetByteValue(TTiffTagID ID, int32_t Index, uint8_t Default, uint8_t MinValue = 0, uint8_t MaxValue = 255) const;
  uint16_t GetWordValue(TTiffTagID ID, int32_t Index, uint16_t Default, uint16_t MinValue = 0,
                        uint16_t MaxValue = 65535) const;
  int16_t GetSmallIntValue(TTiffTagID ID, int32_t Index, int16_t Default, int16_t MinValue = -32768,
                           int16_t MaxValue = 32767) const;
  TWordTagValue GetWordValue(TTiffTagID ID, int32_t Index) const;
  TLongWordTagValue GetLongWordValue(TTiffTagID ID, int32_t Index) const;
  uint32_t GetLongWordValue(TTiffTagID ID, int32_t Index, uint32_t Default) const;
  TLongIntTagValue GetLongIntValue(TTiffTagID ID, int32_t Index) const;
  int32_t GetLongIntValue(TTiffTagID ID, int32_t Index, int32_t Default) const;
  TTiffLongWordFraction GetFractionValue(TTiffTagID ID, int32_t Index) const;
  TTiffLongWordFraction GetFractionValue(TTiffTagID ID, int32_t Index, TTiffLongWordFraction Default) const;
  bool TryGetStringValue(TTiffTagID ID, std::string& Value) const;
  std::string GetStringValue(TTiffTagID ID, const std::string& Default = "") const;
  bool TryGetWindowsStringValue(TTiffTagID ID, std::string& Value) const;
  std::string GetWindowsStringValue(TTiffTagID ID, const std::string& Default = "") const;
  TDateTimeTagValue GetDateTimeValue(TTiffTagID MainID, TTiffTagID SubSecsID) const;

  TExifTag* SetByteValue(TTiffTagID ID, int32_t Index, uint8_t Value);
  TExifTag* SetWordValue(TTiffTagID ID, int32_t Index, uint16_t Value);
  TExifTag* SetLongWordValue(TTiffTagID ID, int32_t Index, uint32_t Value);
  void SetFractionValue(TTiffTagID ID, int32_t Index, TTiffLongWordFraction Value);
  void SetSignedFractionValue(TTiffTagID ID, int32_t Index, TTiffLongIntFraction Value);
  void SetStringValue(TTiffTagID ID, const std::string& Value);
  void SetWindowsStringValue(TTiffTagID ID, const std::string& Value);
  void SetDateTimeValue(TTiffTagID MainID, TTiffTagID SubSecsID, TDateTimeTagValue Value);

  // Clears the section and takes the tags of a loaded directory. From a TIFF image's main
  // directory only the descriptive tags are taken.
  void Load(IFoundTiffDirectory& Directory, bool TiffImageSource);

 protected:
  friend class TExifTag;
  // A new tag before the first with a larger ID; a plain section refuses it.
  TExifTag* AddTag(TTiffTagID ID, uint16_t DataType, int32_t ElementCount);
  // Runs before every change of a tag of this section.
  void CheckTagChange(TExifTag& Tag, TTiffTagID NewID, uint16_t NewDataType, int32_t NewElementCount);
  void TagChanged(TExifTag& Tag, int Kind);
  void Changed();
  void Detach(TExifTag& Tag);

 private:
  template <typename T>
  TExifTag* SetElement(TTiffTagID ID, int32_t Index, uint16_t DataType, T Value);
  template <typename F>
  void SetFraction(TTiffTagID ID, int32_t Index, uint16_t DataType, F Value);
  bool FindIndex(TTiffTagID ID, int32_t& Index) const;
  void DeleteTag(TExifTag* Tag);

  int64_t FFirstTagHeaderOffset = 0;
  TExifSectionKindEx FKind;
  TMetadataLoadErrors FLoadErrors = 0;
  bool FModified = false;
  TCustomExifData* FOwner;
  std::vector<TExifTag*> FTagList;  // owned, ascending IDs
  bool FDestroying = false;
};

class TExtendableExifSection : public TExifSection {
 public:
  using TExifSection::TExifSection;
  // ETagAlreadyExists for an ID the section holds.
  TExifTag* Add(TTiffTagID ID, uint16_t DataType, int32_t ElementCount);
  TExifTag* AddOrUpdate(TTiffTagID ID, uint16_t DataType, int32_t ElementCount);
  TExifTag* AddOrUpdate(TTiffTagID ID, uint16_t DataType, int32_t ElementCount, const void* Data);
  TExifTag* AddOrUpdate(TTiffTagID ID, uint16_t DataType, IStreamPersist& Source);
  void Assign(const TExifSection* Source);
  void CopyTags(const TExifSection* Source);
};

// ---- maker notes ----

// A maker-note class: what Delphi-style class methods would be, as a record of functions.
struct TExifMakerNoteClass {
  const char* Name;
  bool (*IdentifyFormat)(const TExifTag& Tag, int32_t& HeaderSize);
  void (*AdjustLoadParameters)(const TExifTag& Tag, TEndianness& ByteOrder, TExifDataOffsetsType& OffsetsType);
  std::unique_ptr<TExifMakerNote> (*Create)(TExifSection& Section);
  // UNDEFINED, more than one element, and IdentifyFormat accepts it.
  bool FormatIsOK(const TExifTag& Tag) const;
};

class TExifMakerNote {
 public:
  virtual ~TExifMakerNote() = default;
  TExifDataOffsetsType DataOffsetsType() const { return FDataOffsetsType; }
  TEndianness Endianness() const { return FEndianness; }
  TExifSection& Tags() const { return *FTags; }
  const TExifMakerNoteClass& ClassType() const { return *FClass; }

  static bool IdentifyFormat(const TExifTag&, int32_t& HeaderSize) {
    HeaderSize = 0;
    return false;
  }
  static void AdjustLoadParameters(const TExifTag&, TEndianness&, TExifDataOffsetsType&) {}

 protected:
  // Reads the maker's directory into the section; EInvalidMakerNoteFormat when the owner
  // has no MakerNote tag the class accepts. The unrecognised class only keeps the section.
  TExifMakerNote(const TExifMakerNoteClass& AClass, TExifSection& ASection);

 private:
  TExifDataOffsetsType FDataOffsetsType = doFromExifStart;
  TEndianness FEndianness = SmallEndian;
  TExifSection* FTags;
  const TExifMakerNoteClass* FClass;
};

// The class record of T, built from T's static IdentifyFormat and AdjustLoadParameters.
template <class T>
const TExifMakerNoteClass& MakerNoteClass() {
  static const TExifMakerNoteClass cls{T::ClassName, &T::IdentifyFormat, &T::AdjustLoadParameters,
                                       [](TExifSection& s) -> std::unique_ptr<TExifMakerNote> {
                                         return std::unique_ptr<TExifMakerNote>(new T(s));
                                       }};
  return cls;
}

#define PWK_MAKER_NOTE_CLASS(Name, Parent)                                   \
 public:                                                                     \
  static constexpr const char* ClassName = #Name;                            \
  explicit Name(TExifSection& S) : Name(MakerNoteClass<Name>(), S) {}        \
                                                                             \
 protected:                                                                  \
  Name(const TExifMakerNoteClass& C, TExifSection& S) : Parent(C, S) {}      \
                                                                             \
 public:

class TUnrecognizedMakerNote : public TExifMakerNote {
  PWK_MAKER_NOTE_CLASS(TUnrecognizedMakerNote, TExifMakerNote)
};

class THeaderlessMakerNote : public TExifMakerNote {
  PWK_MAKER_NOTE_CLASS(THeaderlessMakerNote, TExifMakerNote)
  static bool IdentifyFormat(const TExifTag&, int32_t& HeaderSize) {
    HeaderSize = 0;
    return true;
  }
};

class TAppleMakerNote : public TExifMakerNote {
  PWK_MAKER_NOTE_CLASS(TAppleMakerNote, TExifMakerNote)
  static bool IdentifyFormat(const TExifTag& Tag, int32_t& HeaderSize);
  static void AdjustLoadParameters(const TExifTag& Tag, TEndianness& ByteOrder, TExifDataOffsetsType& OffsetsType);
};

class TCanonMakerNote : public THeaderlessMakerNote {
  PWK_MAKER_NOTE_CLASS(TCanonMakerNote, THeaderlessMakerNote)
  static bool IdentifyFormat(const TExifTag& Tag, int32_t& HeaderSize);
  static void AdjustLoadParameters(const TExifTag& Tag, TEndianness& ByteOrder, TExifDataOffsetsType& OffsetsType);
};

class TCasioMakerNote : public THeaderlessMakerNote {
  PWK_MAKER_NOTE_CLASS(TCasioMakerNote, THeaderlessMakerNote)
  static bool IdentifyFormat(const TExifTag& Tag, int32_t& HeaderSize);
};

class TCasio2MakerNote : public TExifMakerNote {
  PWK_MAKER_NOTE_CLASS(TCasio2MakerNote, TExifMakerNote)
  static bool IdentifyFormat(const TExifTag& Tag, int32_t& HeaderSize);
};

class TKonicaMinoltaMakerNote : public THeaderlessMakerNote {
  PWK_MAKER_NOTE_CLASS(TKonicaMinoltaMakerNote, THeaderlessMakerNote)
  static bool IdentifyFormat(const TExifTag& Tag, int32_t& HeaderSize);
};

class TPanasonicMakerNote : public TExifMakerNote {
  PWK_MAKER_NOTE_CLASS(TPanasonicMakerNote, TExifMakerNote)
  static bool IdentifyFormat(const TExifTag& Tag, int32_t& HeaderSize);
  static void AdjustLoadParameters(const TExifTag& Tag, TEndianness& ByteOrder, TExifDataOffsetsType& OffsetsType);
};

class TPentaxMakerNote : public TExifMakerNote {
  PWK_MAKER_NOTE_CLASS(TPentaxMakerNote, TExifMakerNote)
  static bool IdentifyFormat(const TExifTag& Tag, int32_t& HeaderSize);
  static void AdjustLoadParameters(const TExifTag& Tag, TEndianness& ByteOrder, TExifDataOffsetsType& OffsetsType);
};

class TNikonType1MakerNote : public TExifMakerNote {
  PWK_MAKER_NOTE_CLASS(TNikonType1MakerNote, TExifMakerNote)
  static bool IdentifyFormat(const TExifTag& Tag, int32_t& HeaderSize);
};

class TNikonType2MakerNote : public THeaderlessMakerNote {
  PWK_MAKER_NOTE_CLASS(TNikonType2MakerNote, THeaderlessMakerNote)
  static bool IdentifyFormat(const TExifTag& Tag, int32_t& HeaderSize);
};

class TNikonType3MakerNote : public TExifMakerNote {
  PWK_MAKER_NOTE_CLASS(TNikonType3MakerNote, TExifMakerNote)
  static bool IdentifyFormat(const TExifTag& Tag, int32_t& HeaderSize);
  static void AdjustLoadParameters(const TExifTag& Tag, TEndianness& ByteOrder, TExifDataOffsetsType& OffsetsType);

  std::string ColorMode() const { return Text(0x0003); }
  std::string Quality() const { return Text(0x0004); }
  std::string WhiteBalance() const { return Text(0x0005); }
  std::string Sharpening() const { return Text(0x0006); }
  std::string FocusMode() const { return Text(0x0007); }
  std::string FlashSetting() const { return Text(0x0008); }
  std::string AutoFlashMode() const { return Text(0x0009); }
  TTiffLongWordFraction MiscRatio() const { return Fraction(0x000A); }
  std::string ISOSelection() const { return Text(0x000F); }
  TTiffLongWordFraction AutoExposureBracketComp() const { return Fraction(0x0019); }
  std::string SerialNumber() const { return Text(0x001D); }
  std::string ImageAdjustment() const { return Text(0x0080); }
  std::string ToneComp() const { return Text(0x0081); }
  std::string AuxiliaryLens() const { return Text(0x0082); }
  TTiffLongWordFraction DigitalZoom() const { return Fraction(0x0086); }
  std::string SceneMode() const { return Text(0x008F); }
  std::string LightSource() const { return Text(0x0090); }
  std::string Saturation() const { return Text(0x0094); }
  std::string NoiseReduction() const { return Text(0x0095); }
  std::string SceneAssist() const { return Text(0x009C); }
  std::string CameraSerialNumber() const { return Text(0x00A0); }
  std::string DigitalVarProgram() const { return Text(0x00AB); }
  std::string ImageStabilization() const { return Text(0x00AC); }
  std::string AFResponse() const { return Text(0x00AD); }
  std::string CaptureVersion() const { return Text(0x0E09); }

 private:
  std::string Text(TTiffTagID ID) const;
  TTiffLongWordFraction Fraction(TTiffTagID ID) const;
};

class TSonyMakerNote : public TExifMakerNote {
  PWK_MAKER_NOTE_CLASS(TSonyMakerNote, TExifMakerNote)
  static bool IdentifyFormat(const TExifTag& Tag, int32_t& HeaderSize);
  static void AdjustLoadParameters(const TExifTag& Tag, TEndianness& ByteOrder, TExifDataOffsetsType& OffsetsType);
};

// ---- the EXIF data object ----

enum TTiffOrientation : uint8_t {
  toUndefined, toTopLeft, toTopRight, toBottomRight, toBottomLeft, toLeftTop, toRightTop, toRightBottom, toLeftBottom
};

// A value spread over an X fraction, a Y fraction and a unit tag; it holds nothing of its
// own: reads go to the owner's section, writes change the tags and the XMP mirror.
class TCustomExifResolution {
 public:
  TCustomExifResolution(TCustomExifData& AOwner, TExifSectionKind ASection, TTiffTagID AXTagID, TTiffTagID AYTagID,
                        TTiffTagID AUnitTagID, TXMPNamespace ASchema, const char* AXName, const char* AYName,
                        const char* AUnitName);
  virtual ~TCustomExifResolution() = default;
  TCustomExifResolution(const TCustomExifResolution&) = delete;
  TCustomExifResolution& operator=(const TCustomExifResolution&) = delete;

  TCustomExifData& Owner() const { return *FOwner; }
  TExifSection& Section() const;
  TTiffLongWordFraction X() const;
  TTiffLongWordFraction Y() const;
  void SetX(TTiffLongWordFraction Value);
  void SetY(TTiffLongWordFraction Value);
  // 1 (none) when the tag is missing.
  uint16_t Unit() const;
  void SetUnit(uint16_t Value);
  // The X or the Y tag is missing or not RATIONAL.
  bool MissingOrInvalid() const;
  // Nil or a missing source removes the three tags (and their mirrors).
  void Assign(const TCustomExifResolution* Source);
  std::string ToString() const;

 private:
  void SetFraction(TTiffTagID ID, const char* XMPName, TTiffLongWordFraction Value);
  TCustomExifData* FOwner;
  TExifSectionKind FSection;
  TTiffTagID FXTagID, FYTagID, FUnitTagID;
  TXMPNamespace FSchema;  // xsUnknown: no mirror
  const char* FXName;
  const char* FYName;
  const char* FUnitName;
};


// ---- value objects: each holds nothing of its own; reads go to the owner's sections,
// writes change the tags and, for most, the owner's XMP packet ----

enum TExifFlashMode : uint8_t { efUnknown, efCompulsoryFire, efCompulsorySuppression, efAuto };
enum TExifStrobeLight : uint8_t { esNoDetectionFunction, esUndetected, esDetected };
enum TGPSLatitudeRef : uint8_t { ltMissingOrInvalid, ltNorth, ltSouth };
enum TGPSLongitudeRef : uint8_t { lnMissingOrInvalid, lnWest, lnEast };
enum TGPSSpeedRef : uint8_t { srMissingOrInvalid, srKilometresPerHour, srMilesPerHour, srKnots };
enum TGPSDirectionRef : uint8_t { drMissingOrInvalid, drTrueNorth, drMagneticNorth };
enum TGPSDistanceRef : uint8_t { dsMissingOrInvalid, dsKilometres, dsMiles, dsKnots };
enum TGPSAltitudeRef : uint8_t { alAboveSeaLevel = 0, alBelowSeaLevel = 1, alTagMissing = 255 };
using TExifVersionElement = uint8_t;  // 0..9

// The GPS XMP name of a GPS tag; empty for tags without one.
const char* GPSTagXMPName(TTiffTagID ID);

class TExifFlashInfo {
 public:
  explicit TExifFlashInfo(TCustomExifData& AOwner) : FOwner(&AOwner) {}
  // 0 when the tag is missing; HasBitSet tells a stored 0 ("the flash did not fire").
  uint16_t BitSet() const;
  bool HasBitSet() const;
  // Stores the bits, 0 too; ClearBitSet removes the tag and its XMP mirror.
  void SetBitSet(uint16_t Value);
  void ClearBitSet();
  bool Fired() const { return BitSet() & 1; }
  void SetFired(bool Value) { SetBit(0, Value); }
  bool Present() const { return !(BitSet() & 0x20); }
  void SetPresent(bool Value) { SetBit(5, !Value); }
  bool RedEyeReduction() const { return BitSet() & 0x40; }
  void SetRedEyeReduction(bool Value) { SetBit(6, Value); }
  TExifFlashMode Mode() const { return TExifFlashMode((BitSet() >> 3) & 3); }
  void SetMode(TExifFlashMode Value);
  TExifStrobeLight StrobeLight() const;
  void SetStrobeLight(TExifStrobeLight Value);
  TTiffLongWordFraction StrobeEnergy() const;
  void SetStrobeEnergy(TTiffLongWordFraction Value);
  bool MissingOrInvalid() const;
  void Assign(const TExifFlashInfo* Source);

 private:
  void SetBit(int Bit, bool Value) { SetBitSet(Value ? BitSet() | (1u << Bit) : BitSet() & ~(1u << Bit)); }
  TCustomExifData* FOwner;
};

class TCustomExifVersion {
 public:
  TCustomExifVersion(TCustomExifData* AOwner, TExifSectionKind ASection, TTiffTagID ATagID, bool AStoreAsChar,
                     int32_t AMajorIndex)
      : FOwner(AOwner), FSectionKind(ASection), FTagID(ATagID), FStoreAsChar(AStoreAsChar),
        FTiffDataType(AStoreAsChar ? tdUndefined : tdByte), FMajorIndex(AMajorIndex) {}
  virtual ~TCustomExifVersion() = default;
  TCustomExifVersion(const TCustomExifVersion&) = delete;
  TCustomExifVersion& operator=(const TCustomExifVersion&) = delete;

  TExifVersionElement Major() const { return GetElement(FMajorIndex); }
  TExifVersionElement Minor() const { return GetElement(FMajorIndex + 1); }
  TExifVersionElement Release() const { return GetElement(FMajorIndex + 2); }
  void SetMajor(TExifVersionElement V) { SetElement(FMajorIndex, V); }
  void SetMinor(TExifVersionElement V) { SetElement(FMajorIndex + 1, V); }
  void SetRelease(TExifVersionElement V) { SetElement(FMajorIndex + 2, V); }
  // Elements joined by the decimal separator; empty when missing.
  std::string AsString() const;
  // ERangeError for a character other than a digit where a digit is read.
  void SetAsString(const std::string& Value);
  bool MissingOrInvalid() const { return Major() == 0 && Minor() == 0 && Release() == 0; }
  virtual void Clear();
  void Assign(const TCustomExifVersion* Source);
  std::string ToString() const { return AsString(); }

 protected:
  virtual TExifVersionElement GetElement(int32_t Index) const;
  virtual void SetElement(int32_t Index, TExifVersionElement Value);
  TCustomExifData* FOwner;
  TExifSectionKind FSectionKind;
  TTiffTagID FTagID;
  bool FStoreAsChar;
  uint16_t FTiffDataType;
  int32_t FMajorIndex;
};

class TExifVersion : public TCustomExifVersion {
 public:
  explicit TExifVersion(TCustomExifData* AOwner = nullptr) : TCustomExifVersion(AOwner, esDetails, 0x9000, true, 1) {}
  void Clear() override;

 protected:
  TExifVersionElement GetElement(int32_t Index) const override;
  void SetElement(int32_t Index, TExifVersionElement Value) override;

 private:
  uint8_t FValues[3] = {};
};
class TFlashPixVersion : public TCustomExifVersion {
 public:
  explicit TFlashPixVersion(TCustomExifData* AOwner) : TCustomExifVersion(AOwner, esDetails, 0xA000, true, 1) {}
};
class TInteropVersion : public TCustomExifVersion {
 public:
  explicit TInteropVersion(TCustomExifData* AOwner) : TCustomExifVersion(AOwner, esInterop, 0x0002, true, 1) {}
};
class TGPSVersion : public TCustomExifVersion {
 public:
  explicit TGPSVersion(TCustomExifData* AOwner) : TCustomExifVersion(AOwner, esGPS, 0x0000, false, 0) {}
};

class TISOSpeedRatings {
 public:
  explicit TISOSpeedRatings(TCustomExifData& AOwner) : FOwner(&AOwner) {}
  std::string AsString() const;
  void SetAsString(const std::string& Value);
  int32_t Count() const;
  void SetCount(int32_t Value);
  uint16_t Items(int32_t Index) const;
  // EListError for an index outside 0..Count - 1.
  void SetItems(int32_t Index, uint16_t Value);
  bool MissingOrInvalid() const { return !CountingTag(); }
  void Clear();
  void Assign(const TISOSpeedRatings* Source);
  std::string ToString() const { return AsString(); }

 private:
  TExifTag* CountingTag() const;
  TCustomExifData* FOwner;
};

// A fraction with a reference letter in the tag before it (GPS speed, track, altitude...).
class TCustomGPSFraction {
 public:
  TCustomGPSFraction(TCustomExifData& AOwner, TTiffTagID AMainTagID, TTiffTagID ARefTagID, const char* AValidRefs)
      : FOwner(&AOwner), FMainTagID(AMainTagID), FRefTagID(ARefTagID), FValidRefs(AValidRefs) {}
  virtual ~TCustomGPSFraction() = default;
  TCustomGPSFraction(const TCustomGPSFraction&) = delete;
  TCustomGPSFraction& operator=(const TCustomGPSFraction&) = delete;

  TTiffLongWordFraction Value() const;
  void SetValue(TTiffLongWordFraction Value);
  // The upper-cased letter, 0 when missing.
  virtual char RefLetter() const;
  virtual void SetRefLetter(char Value);
  bool MissingOrInvalid() const { return Value().MissingOrInvalid(); }
  virtual std::string ToString() const { return Value().ToString(); }
  // EConvertError (the assignment error) for a reference letter this value does not take.
  void Assign(const TCustomGPSFraction* Source);

 protected:
  TCustomExifData* FOwner;
  TTiffTagID FMainTagID, FRefTagID;
  const char* FValidRefs;  // the letters this kind accepts
};

class TGPSAltitude : public TCustomGPSFraction {
 public:
  explicit TGPSAltitude(TCustomExifData& AOwner) : TCustomGPSFraction(AOwner, 6, 5, "AB") {}
  TGPSAltitudeRef Ref() const;
  void SetRef(TGPSAltitudeRef Value);
  char RefLetter() const override;
  void SetRefLetter(char Value) override;
  std::string ToString() const override;
};
class TGPSSpeed : public TCustomGPSFraction {
 public:
  explicit TGPSSpeed(TCustomExifData& AOwner) : TCustomGPSFraction(AOwner, 13, 12, "KMN") {}
  TGPSSpeedRef Ref() const;
  void SetRef(TGPSSpeedRef Value) { SetRefLetter(Value == srMissingOrInvalid ? 0 : "KMN"[Value - 1]); }
  std::string ToString() const override;
};
class TGPSDestDistance : public TCustomGPSFraction {
 public:
  explicit TGPSDestDistance(TCustomExifData& AOwner) : TCustomGPSFraction(AOwner, 26, 25, "KMN") {}
  TGPSDistanceRef Ref() const;
  void SetRef(TGPSDistanceRef Value) { SetRefLetter(Value == dsMissingOrInvalid ? 0 : "KMN"[Value - 1]); }
  std::string ToString() const override;
};
class TCustomGPSFractionWithDirection : public TCustomGPSFraction {
 public:
  TCustomGPSFractionWithDirection(TCustomExifData& AOwner, TTiffTagID AMain)
      : TCustomGPSFraction(AOwner, AMain, TTiffTagID(AMain - 1), "TM") {}
  TGPSDirectionRef Ref() const;
  void SetRef(TGPSDirectionRef Value) { SetRefLetter(Value == drMissingOrInvalid ? 0 : "TM"[Value - 1]); }
  std::string ToString() const override;
};
class TGPSTrack : public TCustomGPSFractionWithDirection {
 public:
  explicit TGPSTrack(TCustomExifData& AOwner) : TCustomGPSFractionWithDirection(AOwner, 15) {}
};
class TGPSImgDirection : public TCustomGPSFractionWithDirection {
 public:
  explicit TGPSImgDirection(TCustomExifData& AOwner) : TCustomGPSFractionWithDirection(AOwner, 17) {}
};
class TGPSDestBearing : public TCustomGPSFractionWithDirection {
 public:
  explicit TGPSDestBearing(TCustomExifData& AOwner) : TCustomGPSFractionWithDirection(AOwner, 24) {}
};

// Degrees, minutes and seconds in one RATIONAL tag, the direction letter in the tag before.
class TCustomGPSCoordinate {
 public:
  TCustomGPSCoordinate(TCustomExifData& AOwner, TTiffTagID ATagID, const char* AValidRefs)
      : FOwner(&AOwner), FTagID(ATagID), FRefTagID(TTiffTagID(ATagID - 1)), FValidRefs(AValidRefs) {}
  virtual ~TCustomGPSCoordinate() = default;
  TCustomGPSCoordinate(const TCustomGPSCoordinate&) = delete;
  TCustomGPSCoordinate& operator=(const TCustomGPSCoordinate&) = delete;

  TTiffLongWordFraction Degrees() const { return Element(0); }
  TTiffLongWordFraction Minutes() const { return Element(1); }
  TTiffLongWordFraction Seconds() const { return Element(2); }
  char Direction() const;
  void SetDirection(char Value);
  bool MissingOrInvalid() const;
  std::string ToString() const;
  std::string AsString() const { return ToString(); }
  // The value tag becomes RATIONAL with 3 elements (2 when the seconds are the zero
  // fraction), then the direction letter is set.
  void Assign(TTiffLongWordFraction ADegrees, TTiffLongWordFraction AMinutes, TTiffLongWordFraction ASeconds,
              char ADirection);
  void Assign(uint32_t ADegrees, uint32_t AMinutes, TTiffLongWordFraction ASeconds, char ADirection) {
    Assign(TTiffLongWordFraction(ADegrees, 1), TTiffLongWordFraction(AMinutes, 1), ASeconds, ADirection);
  }
  void Assign(uint32_t ADegrees, uint32_t AMinutes, uint32_t ASeconds, char ADirection) {
    Assign(ADegrees, AMinutes, TTiffLongWordFraction(ASeconds, 1), ADirection);
  }
  // Seconds as a fixed-point number scaled by 10000.
  void AssignCurrency(uint32_t ADegrees, uint32_t AMinutes, int64_t ASecondsScaled, char ADirection) {
    Assign(ADegrees, AMinutes, TTiffLongWordFraction::CreateFromCurrency(ASecondsScaled), ADirection);
  }
  // Nil clears; a coordinate of another kind must carry a letter this one takes
  // (EConvertError otherwise).
  void Assign(const TCustomGPSCoordinate* Source);

 protected:
  TTiffLongWordFraction Element(int32_t Index) const;
  TCustomExifData* FOwner;
  TTiffTagID FTagID, FRefTagID;
  const char* FValidRefs;
};

class TGPSLatitude : public TCustomGPSCoordinate {
 public:
  TGPSLatitude(TCustomExifData& AOwner, TTiffTagID ATagID) : TCustomGPSCoordinate(AOwner, ATagID, "NS") {}
  TGPSLatitudeRef Ref() const;
  using TCustomGPSCoordinate::Assign;
  void Assign(uint32_t ADegrees, uint32_t AMinutes, TTiffLongWordFraction ASeconds, TGPSLatitudeRef ADirection) {
    TCustomGPSCoordinate::Assign(ADegrees, AMinutes, ASeconds, ADirection == ltMissingOrInvalid ? 0 : "NS"[ADirection - 1]);
  }
};
class TGPSLongitude : public TCustomGPSCoordinate {
 public:
  TGPSLongitude(TCustomExifData& AOwner, TTiffTagID ATagID) : TCustomGPSCoordinate(AOwner, ATagID, "WE") {}
  TGPSLongitudeRef Ref() const;
  using TCustomGPSCoordinate::Assign;
  void Assign(uint32_t ADegrees, uint32_t AMinutes, TTiffLongWordFraction ASeconds, TGPSLongitudeRef ADirection) {
    TCustomGPSCoordinate::Assign(ADegrees, AMinutes, ASeconds, ADirection == lnMissingOrInvalid ? 0 : "WE"[ADirection - 1]);
  }
};

class TImageResolution : public TCustomExifResolution {
 public:
  explicit TImageResolution(TCustomExifData& AOwner)
      : TCustomExifResolution(AOwner, esGeneral, 0x011A, 0x011B, 0x0128, xsTIFF, "XResolution", "YResolution",
                              "ResolutionUnit") {}
};
class TFocalPlaneResolution : public TCustomExifResolution {
 public:
  explicit TFocalPlaneResolution(TCustomExifData& AOwner)
      : TCustomExifResolution(AOwner, esDetails, 0xA20E, 0xA20F, 0xA210, xsExif, "FocalPlaneXResolution",
                              "FocalPlaneYResolution", "FocalPlaneResolutionUnit") {}
};
class TThumbnailResolution : public TCustomExifResolution {
 public:
  explicit TThumbnailResolution(TCustomExifData& AOwner)
      : TCustomExifResolution(AOwner, esThumbnail, 0x011A, 0x011B, 0x0128, xsUnknown, "", "", "") {}
};

class TCustomExifData {
 public:
  enum TMakerNoteTypePriority : uint8_t { mtTestForLast, mtTestForFirst };

  // ExtendableSections: the sections are TExtendableExifSection (the kind TExifData has).
  explicit TCustomExifData(bool ExtendableSections = false);
  virtual ~TCustomExifData();
  TCustomExifData(const TCustomExifData&) = delete;
  TCustomExifData& operator=(const TCustomExifData&) = delete;

  void Clear(bool XMPPacketToo = true);
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  bool Updating() const { return FUpdateCount > 0; }
  virtual void Changed(TExifSection* Sender);

  bool Modified() const { return FModified; }
  void SetModified(bool Value);
  TEndianness Endianness() const { return FEndianness; }
  void SetEndianness(TEndianness Value);
  bool Empty() const;

  // esMakerNote first creates the maker-note object (which fills the section) when the
  // maker-note type is a recognising one.
  virtual TExifSection& Sections(TExifSectionKind Kind);
  // The section without creating the maker-note object.
  TExifSection& SectionNoLoad(TExifSectionKind Kind) { return *FSections[Kind - esGeneral]; }
  const TExifSection& SectionNoLoad(TExifSectionKind Kind) const { return *FSections[Kind - esGeneral]; }

  // The sections esGeneral..esMakerNote in that order.
  struct TEnumerator {
    TCustomExifData* FClient;
    bool FDoneFirst = false;
    TExifSectionKind FCurrent = esGeneral;
    bool MoveNext();
    TExifSection& Current() { return FClient->Sections(FCurrent); }
  };
  TEnumerator GetEnumerator() { return TEnumerator{this}; }

  bool HasMakerNote() const;
  TExifMakerNote& MakerNote();
  const TExifMakerNoteClass& MakerNoteType() const { return *FMakerNoteType; }
  bool HasThumbnail() const { return FThumbnailOrNil && !FThumbnailOrNil->Empty(); }
  // IFD1 holds a picture the thumbnail could not take (see FThumbnailBytes).
  bool HasUnreadThumbnail() const { return !HasThumbnail() && FThumbnailOffsetsTag != 0; }

  static void RegisterMakerNoteType(const TExifMakerNoteClass* AClass, TMakerNoteTypePriority Priority = mtTestForFirst);
  static void RegisterMakerNoteTypes(const std::vector<const TExifMakerNoteClass*>& AClasses,
                                     TMakerNoteTypePriority Priority = mtTestForFirst);
  static void UnregisterMakerNoteType(const TExifMakerNoteClass* AClass);
  // The registry in list order (tried from the last entry to the first).
  static std::vector<const TExifMakerNoteClass*> RegisteredMakerNoteTypes();

  bool AlwaysWritePreciseTimes = false;
  bool EnforceASCII = true;
  bool EnsureEnumsInRange = true;
  TXMPWritePolicy XMPWritePolicy() const { return FXMPPacket->UpdatePolicy(); }
  void SetXMPWritePolicy(TXMPWritePolicy Value) { FXMPPacket->SetUpdatePolicy(Value); }
  std::function<void(TCustomExifData& Sender)> OnChange;

  TIPTCData& EmbeddedIPTC() { return *FEmbeddedIPTC; }
  TXMPPacket& XMPPacket() { return *FXMPPacket; }
  TJPEGMetadataKinds MetadataInSource() const { return FMetadataInSource; }
  int64_t OffsetBase() const { return FOffsetBase; }
  int64_t XMPSegmentPosition() const { return FXMPSegmentPosition; }
  int64_t XMPPacketSizeInSource() const { return FXMPPacketSizeInSource; }

  // The MakerNote tag was changed or removed: the chosen type and its object go.
  void ResetMakerNoteType();

  // ---- properties: reading never raises (missing gives the empty value), writing
  // changes the tags and mirrors the value into the XMP packet under its policy ----
  std::string CameraMake() const { return SectionNoLoad(esGeneral).GetStringValue(0x010F); }
  void SetCameraMake(const std::string& Value);
  std::string CameraModel() const { return SectionNoLoad(esGeneral).GetStringValue(0x0110); }
  void SetCameraModel(const std::string& Value);
  std::string Software() const { return SectionNoLoad(esGeneral).GetStringValue(0x0131); }
  void SetSoftware(const std::string& Value);
  std::string Copyright() const { return SectionNoLoad(esGeneral).GetStringValue(0x8298); }
  void SetCopyright(const std::string& Value);
  std::string ImageDescription() const { return SectionNoLoad(esGeneral).GetStringValue(0x010E); }
  void SetImageDescription(const std::string& Value);

  TTiffOrientation Orientation() const { return ReadOrientation(esGeneral); }
  void SetOrientation(TTiffOrientation Value);
  TTiffOrientation ThumbnailOrientation() const { return ReadOrientation(esThumbnail); }
  void SetThumbnailOrientation(TTiffOrientation Value);

  TImageResolution& Resolution() { return *FResolution; }
  void SetResolution(const TCustomExifResolution* Value) { FResolution->Assign(Value); }
  TFocalPlaneResolution& FocalPlaneResolution() { return *FFocalPlaneResolution; }
  void SetFocalPlaneResolution(const TCustomExifResolution* Value) { FFocalPlaneResolution->Assign(Value); }
  TThumbnailResolution& ThumbnailResolution() { return *FThumbnailResolution; }
  void SetThumbnailResolution(const TCustomExifResolution* Value) { FThumbnailResolution->Assign(Value); }

  TLongWordTagValue ExifImageWidth() const { return SectionNoLoad(esDetails).GetLongWordValue(0xA002, 0); }
  void SetExifImageWidth(TLongWordTagValue Value) { SetExifImageSize(0xA002, "PixelXDimension", Value); }
  TLongWordTagValue ExifImageHeight() const { return SectionNoLoad(esDetails).GetLongWordValue(0xA003, 0); }
  void SetExifImageHeight(TLongWordTagValue Value) { SetExifImageSize(0xA003, "PixelYDimension", Value); }

  // The Windows comment, else the EXIF UserComment.
  std::string Comments() const;
  void SetComments(const std::string& Value);
  std::string UserCommentAsString() const;
  // The Windows author, else the ASCII Artist.
  std::string Author() const;
  void SetAuthor(const std::string& Value);

  TDateTimeTagValue DateTime() const { return SectionNoLoad(esGeneral).GetDateTimeValue(0x0132, 0x9290); }
  void SetDateTime(TDateTimeTagValue Value);
  TDateTimeTagValue DateTimeOriginal() const { return SectionNoLoad(esDetails).GetDateTimeValue(0x9003, 0x9291); }
  void SetDateTimeOriginal(TDateTimeTagValue Value);
  TDateTimeTagValue DateTimeDigitized() const { return SectionNoLoad(esDetails).GetDateTimeValue(0x9004, 0x9292); }
  void SetDateTimeDigitized(TDateTimeTagValue Value);
  void SetAllDateTimeValues(TDateTimeTagValue Value);

  // More text properties (ASCII unless said otherwise).
  std::string SpectralSensitivity() const { return SectionNoLoad(esDetails).GetStringValue(0x8824); }
  void SetSpectralSensitivity(const std::string& V) { SetMirroredString(esDetails, 0x8824, "SpectralSensitivity", V); }
  std::string RelatedSoundFile() const { return SectionNoLoad(esDetails).GetStringValue(0xA004); }
  void SetRelatedSoundFile(const std::string& V) { SetMirroredString(esDetails, 0xA004, "RelatedSoundFile", V); }
  std::string ImageUniqueID() const { return SectionNoLoad(esDetails).GetStringValue(0xA420); }
  void SetImageUniqueID(const std::string& V) { SetMirroredString(esDetails, 0xA420, "ImageUniqueID", V); }
  std::string GPSSatellites() const { return SectionNoLoad(esGPS).GetStringValue(8); }
  void SetGPSSatellites(const std::string& V) { SetMirroredString(esGPS, 8, "GPSSatellites", V); }
  std::string GPSMapDatum() const { return SectionNoLoad(esGPS).GetStringValue(18); }
  void SetGPSMapDatum(const std::string& V) { SetMirroredString(esGPS, 18, "GPSMapDatum", V); }
  std::string GPSDateStamp() const { return SectionNoLoad(esGPS).GetStringValue(29); }
  void SetGPSDateStamp(const std::string& V) { SectionNoLoad(esGPS).SetStringValue(29, V); }
  // Windows texts (UTF-16 in BYTE tags).
  std::string Title() const { return SectionNoLoad(esGeneral).GetWindowsStringValue(0x9C9B); }
  void SetTitle(const std::string& Value);
  std::string Subject() const { return SectionNoLoad(esGeneral).GetWindowsStringValue(0x9C9F); }
  void SetSubject(const std::string& Value);
  std::string Keywords() const { return SectionNoLoad(esGeneral).GetWindowsStringValue(0x9C9E); }
  void SetKeywords(const std::string& Value);
  void SetKeywords(const std::vector<std::string>& Values);
  // The items of Keywords split at every ";" (an empty text gives one empty item).
  std::vector<std::string> GetKeywords() const;

  // Fractions of esDetails (a zero fraction removes the tag).
  TTiffLongWordFraction ExposureTime() const { return Fraction(0x829A); }
  void SetExposureTime(TTiffLongWordFraction V) { SetMirroredFraction(0x829A, "ExposureTime", V); }
  TTiffLongWordFraction FNumber() const { return Fraction(0x829D); }
  void SetFNumber(TTiffLongWordFraction V) { SetMirroredFraction(0x829D, "FNumber", V); }
  TTiffLongWordFraction CompressedBitsPerPixel() const { return Fraction(0x9102); }
  void SetCompressedBitsPerPixel(TTiffLongWordFraction V) { SetMirroredFraction(0x9102, "CompressedBitsPerPixel", V); }
  TTiffLongWordFraction ApertureValue() const { return Fraction(0x9202); }
  void SetApertureValue(TTiffLongWordFraction V) { SetMirroredFraction(0x9202, "ApertureValue", V); }
  TTiffLongWordFraction MaxApertureValue() const { return Fraction(0x9205); }
  void SetMaxApertureValue(TTiffLongWordFraction V) { SetMirroredFraction(0x9205, "MaxApertureValue", V); }
  TTiffLongWordFraction SubjectDistance() const { return Fraction(0x9206); }
  void SetSubjectDistance(TTiffLongWordFraction V) { SetMirroredFraction(0x9206, "SubjectDistance", V); }
  TTiffLongWordFraction FocalLength() const { return Fraction(0x920A); }
  void SetFocalLength(TTiffLongWordFraction V) { SetMirroredFraction(0x920A, nullptr, V); }
  TTiffLongWordFraction ExposureIndex() const { return Fraction(0xA215); }
  void SetExposureIndex(TTiffLongWordFraction V) { SetMirroredFraction(0xA215, nullptr, V); }
  TTiffLongWordFraction DigitalZoomRatio() const { return Fraction(0xA404); }
  void SetDigitalZoomRatio(TTiffLongWordFraction V) { SetMirroredFraction(0xA404, "DigitalZoomRatio", V); }
  TTiffLongIntFraction ShutterSpeedValue() const { return SignedFraction(0x9201); }
  void SetShutterSpeedValue(TTiffLongIntFraction V) { SetMirroredSignedFraction(0x9201, "ShutterSpeedValue", V); }
  TTiffLongIntFraction BrightnessValue() const { return SignedFraction(0x9203); }
  void SetBrightnessValue(TTiffLongIntFraction V) { SetMirroredSignedFraction(0x9203, "BrightnessValue", V); }
  TTiffLongIntFraction ExposureBiasValue() const { return SignedFraction(0x9204); }
  void SetExposureBiasValue(TTiffLongIntFraction V) { SetMirroredSignedFraction(0x9204, "ExposureBiasValue", V); }
  // 0 when ShutterSpeedValue is missing; else the APEX time value as milliseconds.
  double ShutterSpeedInMSecs() const;

  // Coded SHORT values: the EXIF numbers, -1 for missing (or out of range while
  // EnsureEnumsInRange is set); writing -1 removes the tag.
  int32_t ExposureProgram() const { return CodedWord(esDetails, 0x8822, 8); }
  void SetExposureProgram(int32_t V) { SetCodedWord(esDetails, 0x8822, "ExposureProgram", V); }
  int32_t MeteringMode() const { return CodedWord(esDetails, 0x9207, 6); }
  void SetMeteringMode(int32_t V) { SetCodedWord(esDetails, 0x9207, "MeteringMode", V); }
  int32_t LightSource() const { return CodedWord(esDetails, 0x9208, 255, true); }
  void SetLightSource(int32_t V) { SetCodedWord(esDetails, 0x9208, "LightSource", V); }
  int32_t CustomRendered() const { return CodedWord(esDetails, 0xA401, 1); }
  void SetCustomRendered(int32_t V) { SetCodedWord(esDetails, 0xA401, "CustomRendered", V); }
  int32_t ExposureMode() const { return CodedWord(esDetails, 0xA402, 2); }
  void SetExposureMode(int32_t V) { SetCodedWord(esDetails, 0xA402, "ExposureMode", V); }
  int32_t SceneCaptureType() const { return CodedWord(esDetails, 0xA406, 3); }
  void SetSceneCaptureType(int32_t V) { SetCodedWord(esDetails, 0xA406, "SceneCaptureType", V); }
  int32_t GainControl() const { return CodedWord(esDetails, 0xA407, 4); }
  void SetGainControl(int32_t V) { SetCodedWord(esDetails, 0xA407, "GainControl", V); }
  int32_t Contrast() const { return CodedWord(esDetails, 0xA408, 2); }
  void SetContrast(int32_t V) { SetCodedWord(esDetails, 0xA408, "Contrast", V); }
  int32_t Saturation() const { return CodedWord(esDetails, 0xA409, 2); }
  void SetSaturation(int32_t V) { SetCodedWord(esDetails, 0xA409, "Saturation", V); }
  int32_t SensingMethod() const { return CodedWord(esDetails, 0xA217, 8); }
  void SetSensingMethod(int32_t V) { SetCodedWord(esDetails, 0xA217, "SensingMethod", V); }
  int32_t Sharpness() const { return CodedWord(esDetails, 0xA40A, 2); }
  void SetSharpness(int32_t V) { SetCodedWord(esDetails, 0xA40A, "Sharpness", V); }
  int32_t SubjectDistanceRange() const { return CodedWord(esDetails, 0xA40C, 3); }
  void SetSubjectDistanceRange(int32_t V) { SetCodedWord(esDetails, 0xA40C, "SubjectDistanceRange", V); }
  int32_t GPSDifferential() const { return CodedWord(esGPS, 30, 1); }
  void SetGPSDifferential(int32_t V) { SetCodedWord(esGPS, 30, "GPSDifferential", V); }
  // 0 when missing (or not 1, 2, 65533-65535 while EnsureEnumsInRange is set); writing 0 removes.
  uint16_t ColorSpace() const;
  void SetColorSpace(uint16_t Value);
  // UNDEFINED bytes; 0 when missing or out of range, writing 0 removes.
  uint8_t FileSource() const { return CodedByte(0xA300, 3); }
  void SetFileSource(uint8_t V) { SetCodedByte(0xA300, "FileSource", V); }
  // FileSource 0 ("others") stored, where SetFileSource takes 0 for no value.
  void StoreFileSource(uint8_t V) { SetCodedByte(0xA300, "FileSource", V, true); }
  uint8_t SceneType() const { return CodedByte(0xA301, 1); }
  void SetSceneType(uint8_t V) { SetCodedByte(0xA301, "SceneType", V); }

  // Present when the tag is; else computed from the focal length, the image size and the
  // focal-plane resolution (the 35 mm frame's diagonal over the sensor's).
  TWordTagValue FocalLengthIn35mmFilm() const;
  void SetFocalLengthIn35mmFilm(TWordTagValue Value);
  // (x, y) of SubjectLocation; (-1, -1) when missing.
  std::pair<int16_t, int16_t> SubjectLocation() const;
  void SetSubjectLocation(std::pair<int16_t, int16_t> Value);
  // 0 undefined, 1..5 stars.
  uint8_t UserRating();
  void SetUserRating(uint8_t Value);
  TLongIntTagValue OffsetSchema() const { return SectionNoLoad(esDetails).GetLongIntValue(ttOffsetSchema, 0); }
  void SetOffsetSchema(TLongIntTagValue Value);

  // GPS: status 'A'/'V' (0 missing), measure mode '2'/'3' (0 unknown).
  char GPSStatus() const;
  void SetGPSStatus(char Value);
  char GPSMeasureMode() const;
  void SetGPSMeasureMode(char Value);
  TTiffLongWordFraction GPSDOP() const { return SectionNoLoad(esGPS).GetFractionValue(11, 0); }
  void SetGPSDOP(TTiffLongWordFraction Value);
  TTiffLongWordFraction GPSTimeStamp(int Index) const { return SectionNoLoad(esGPS).GetFractionValue(7, Index); }
  void SetGPSTimeStamp(int Index, TTiffLongWordFraction Value);
  TDateTimeTagValue GPSDateTimeUTC() const;
  void SetGPSDateTimeUTC(TDateTimeTagValue Value);

  TExifVersion& ExifVersion() { return *FExifVersion; }
  TFlashPixVersion& FlashPixVersion() { return *FFlashPixVersion; }
  TInteropVersion& InteropVersion() { return *FInteropVersion; }
  TGPSVersion& GPSVersion() { return *FGPSVersion; }
  TExifFlashInfo& Flash() { return *FFlash; }
  TISOSpeedRatings& ISOSpeedRatings() { return *FISOSpeedRatings; }
  void SetISOSpeedRatings(const TISOSpeedRatings* Value) {
    if (Value != FISOSpeedRatings.get()) FISOSpeedRatings->Assign(Value);
  }
  TGPSLatitude& GPSLatitude() { return *FGPSLatitude; }
  TGPSLongitude& GPSLongitude() { return *FGPSLongitude; }
  TGPSLatitude& GPSDestLatitude() { return *FGPSDestLatitude; }
  TGPSLongitude& GPSDestLongitude() { return *FGPSDestLongitude; }
  TGPSAltitude& GPSAltitude() { return *FGPSAltitude; }
  TGPSSpeed& GPSSpeed() { return *FGPSSpeed; }
  TGPSTrack& GPSTrack() { return *FGPSTrack; }
  TGPSImgDirection& GPSImgDirection() { return *FGPSImgDirection; }
  TGPSDestBearing& GPSDestBearing() { return *FGPSDestBearing; }
  TGPSDestDistance& GPSDestDistance() { return *FGPSDestDistance; }

  // Reads every property and writes it back: tags take their canonical types and the XMP
  // packet receives every mirror.
  void Rewrite();

 protected:
  // Reads a TIFF structure (a bare EXIF block, "Exif" 00 00 first or not, or a TIFF file).
  void LoadFromTiffStream(TStream& Stream, bool TiffImageSource);
  TExifJPEGImage& GetThumbnailObject();
  void SetThumbnailObject(const TExifJPEGImage* Value);
  void KeepUnreadThumbnail(IFoundTiffDirectory& Directory);
  void DropUnreadThumbnail();
  void ThumbnailChanged(TExifJPEGImage& Sender);
  void ChooseMakerNoteType();
  TTiffOrientation ReadOrientation(TExifSectionKind Kind) const;
  void SetExifImageSize(TTiffTagID ID, const char* XMPName, TLongWordTagValue Value);
  void SetDateTimeProperty(TExifSectionKind Kind, TTiffTagID MainID, TTiffTagID SubID, TXMPNamespace Schema,
                           const char* XMPName, TDateTimeTagValue Value);

  void SetMirroredString(TExifSectionKind Kind, TTiffTagID ID, const char* XMPName, const std::string& Value);
  TTiffLongWordFraction Fraction(TTiffTagID ID) const { return SectionNoLoad(esDetails).GetFractionValue(ID, 0); }
  TTiffLongIntFraction SignedFraction(TTiffTagID ID) const;
  void SetMirroredFraction(TTiffTagID ID, const char* XMPName, TTiffLongWordFraction Value);
  void SetMirroredSignedFraction(TTiffTagID ID, const char* XMPName, TTiffLongIntFraction Value);
  int32_t CodedWord(TExifSectionKind Kind, TTiffTagID ID, int32_t Max, bool All16Bits = false) const;
  void SetCodedWord(TExifSectionKind Kind, TTiffTagID ID, const char* XMPName, int32_t Value);
  uint8_t CodedByte(TTiffTagID ID, uint8_t Max) const;
  void SetCodedByte(TTiffTagID ID, const char* XMPName, uint8_t Value, bool StoreZero = false);

  std::unique_ptr<TExifVersion> FExifVersion;
  std::unique_ptr<TFlashPixVersion> FFlashPixVersion;
  std::unique_ptr<TInteropVersion> FInteropVersion;
  std::unique_ptr<TGPSVersion> FGPSVersion;
  std::unique_ptr<TExifFlashInfo> FFlash;
  std::unique_ptr<TISOSpeedRatings> FISOSpeedRatings;
  std::unique_ptr<TGPSLatitude> FGPSLatitude, FGPSDestLatitude;
  std::unique_ptr<TGPSLongitude> FGPSLongitude, FGPSDestLongitude;
  std::unique_ptr<TGPSAltitude> FGPSAltitude;
  std::unique_ptr<TGPSSpeed> FGPSSpeed;
  std::unique_ptr<TGPSTrack> FGPSTrack;
  std::unique_ptr<TGPSImgDirection> FGPSImgDirection;
  std::unique_ptr<TGPSDestBearing> FGPSDestBearing;
  std::unique_ptr<TGPSDestDistance> FGPSDestDistance;
  std::unique_ptr<TImageResolution> FResolution;
  std::unique_ptr<TFocalPlaneResolution> FFocalPlaneResolution;
  std::unique_ptr<TThumbnailResolution> FThumbnailResolution;

  bool FChangedWhileUpdating = false;
  std::unique_ptr<TIPTCData> FEmbeddedIPTC;
  TEndianness FEndianness = SmallEndian;
  const TExifMakerNoteClass* FMakerNoteType;
  std::unique_ptr<TExifMakerNote> FMakerNoteValue;
  int64_t FOffsetBase = 0;
  bool FModified = false;
  std::unique_ptr<TExifSection> FSections[6];
  std::unique_ptr<TExifJPEGImage> FThumbnailOrNil;
  // IFD1's picture when it is no JPEG the thumbnail can hold (cut short, or strips): its
  // bytes, so that a save keeps IFD1 and the picture as they were. FThumbnailBlocks holds
  // the byte count of each strip (one item for a JPEG); FThumbnailOffsetsTag is 0x0201 or
  // 0x0111. Setting or removing the thumbnail drops them.
  std::string FThumbnailBytes;
  std::vector<uint32_t> FThumbnailBlocks;
  TTiffTagID FThumbnailOffsetsTag = 0;
  int32_t FUpdateCount = 0;
  std::unique_ptr<TXMPPacket> FXMPPacket;
  TJPEGMetadataKinds FMetadataInSource = 0;
  int64_t FXMPSegmentPosition = 0;
  int64_t FXMPPacketSizeInSource = 0;
};

// The XMP packet of an EXIF data object.
class TContainedXMPPacket : public TXMPPacket {};

class TExifData : public TCustomExifData {
 public:
  TExifData();

  TExtendableExifSection& Sections(TExifSectionKind Kind) override {
    return static_cast<TExtendableExifSection&>(TCustomExifData::Sections(Kind));
  }
  TExtendableExifSection& operator[](TExifSectionKind Kind) { return Sections(Kind); }

  // Created empty on first access; changing it writes its size into the thumbnail
  // section's ImageWidth and ImageHeight tags when they are there.
  TExifJPEGImage& Thumbnail() { return GetThumbnailObject(); }
  // Nil or an empty image removes the thumbnail, and with it IFD1 (its tags describe the
  // picture); an IFD1 that held no picture stays.
  void SetThumbnail(const TExifJPEGImage* Value) {
    const bool removed = (!Value || Value->Empty()) && (HasThumbnail() || HasUnreadThumbnail());
    SetThumbnailObject(Value);
    if (removed) Sections(esThumbnail).Clear();
  }
  // The source scaled (up or down) to fit the box; nil or empty clears the thumbnail.
  void CreateThumbnail(const TRGBPixels* Source, int32_t ThumbnailWidth = 160, int32_t ThumbnailHeight = 120);
  // False, leaving the thumbnail as it was, when the source cannot be decoded.
  bool CreateThumbnail(const TExifJPEGImage* Source, int32_t ThumbnailWidth = 160, int32_t ThumbnailHeight = 120);
  // A thumbnail larger than 160 × 120 is rescaled to fit it (an undecodable one stays).
  void StandardizeThumbnail();

  static bool IsSupportedGraphic(TStream& Stream);
  static bool IsSupportedGraphic(const std::string& FileName);
  // True for JPEG, PSD and TIFF sources, also without metadata.
  bool LoadFromGraphic(TStream& Stream);
  bool LoadFromGraphic(IStreamPersist& Graphic);
  bool LoadFromGraphic(const std::string& FileName);

  // A bare EXIF block; the XMP packet stays. EInvalidTiffData for other data.
  void LoadFromStream(TStream& Stream);

  void Assign(const TCustomExifData* Source);
  void RemoveMakerNote() { Sections(esDetails).Remove(ttMakerNote); }
  void RemovePaddingTags();
  bool RemovePaddingTagsOnSave = true;

  // The EXIF block (a TIFF structure) at the stream's position, its offsets relative to
  // that position. Changes this object: padding tags removed (by default), pointer tags
  // made to match the written sections, an oversized thumbnail re-encoded.
  void SaveToStream(TStream& Stream);
  // Puts the EXIF block, the XMP packet and (PSD) the IPTC data into a JPEG, PSD or TIFF;
  // EUnsupportedGraphicFormat for other graphics, which stay unchanged.
  void SaveToGraphic(const std::string& FileName);
  void SaveToGraphic(IStreamPersist& Graphic);
  void SaveToGraphic(TStream& Graphic);
  // Leaves Routine empty for a graphic that is neither JPEG, PSD nor TIFF.
  void GetGraphicSaveMethod(TStream& Stream, std::function<void(TStream&, TStream&)>& Routine);
  void DoSaveToJPEG(TStream& InStream, TStream& OutStream);
  void DoSaveToPSD(TStream& InStream, TStream& OutStream);
  void DoSaveToTIFF(TStream& InStream, TStream& OutStream);

};

// The thumbnail fit: W × H scaled into MaxW × MaxH keeping the ratio, rounding half to
// even, enlarging as well as shrinking; 0 × 0 when W or H is 0.
// Thumbnails larger than this are re-encoded before saving: an APP1 segment must hold them.
inline constexpr int64_t MaxSavedThumbnailSize = 61440;
// No saved EXIF block reaches beyond this (a maker note moved by a hostile OffsetSchema
// stays where it was loaded).
inline constexpr int64_t MaxExifBlockSize = 64 * 1024 * 1024;

void FitThumbnailSize(int32_t W, int32_t H, int32_t MaxW, int32_t MaxH, int32_t& Width, int32_t& Height);

// The texts of date-time tags: "yyyy:mm:dd hh:nn:ss" (19 blanks for the date-time 0) and
// the sub-second text, always three digits ("005" is 5 ms).
std::string ExifDateTimeText(TDateTime Value);
std::string ExifSubSecText(TDateTime Value);
// The milliseconds of a sub-second text: its digits are a decimal fraction of a second
// ("5" 500 ms, "05" 50 ms, "1234" 123 ms). False for an empty text or one with a non-digit.
bool TryExifSubSecToMilliseconds(std::string_view Text, int& Milliseconds);
