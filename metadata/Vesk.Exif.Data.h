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

 protected:
  // Reads a TIFF structure (a bare EXIF block, "Exif" 00 00 first or not, or a TIFF file).
  void LoadFromTiffStream(TStream& Stream, bool TiffImageSource);
  TExifJPEGImage& GetThumbnailObject();
  void SetThumbnailObject(const TExifJPEGImage* Value);
  void ThumbnailChanged(TExifJPEGImage& Sender);
  void ChooseMakerNoteType();
  TTiffOrientation ReadOrientation(TExifSectionKind Kind) const;
  void SetExifImageSize(TTiffTagID ID, const char* XMPName, TLongWordTagValue Value);
  void SetDateTimeProperty(TExifSectionKind Kind, TTiffTagID MainID, TTiffTagID SubID, TXMPNamespace Schema,
                           const char* XMPName, TDateTimeTagValue Value);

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
  // Nil or an empty image removes the thumbnail.
  void SetThumbnail(const TExifJPEGImage* Value) { SetThumbnailObject(Value); }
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
