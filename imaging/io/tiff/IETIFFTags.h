// TIFF directory machinery shared by the TIFF reader and writer, the EXIF parser and the
// camera RAW reader: reading IFD chains (classic and BigTIFF), collecting entries for
// writing, and holding camera maker notes so that a photo read and written again keeps them.
// None of these classes owns the stream it works on (except a tags reader opened from a
// file) and none is thread-safe. Missing tags give the caller's default, never an exception.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/Classes.h"
#include "imaging/io/IEMakerNoteLayout.h"

#pragma pack(push, 1)
struct TTIFFHeader {
  uint16_t Id = 0;  // 0x4949 "II" little-endian, 0x4D4D "MM" big-endian
  uint16_t Ver = 0;
  uint32_t PosIFD = 0;
};
struct TTIFFTAG {
  uint16_t IdTag = 0;
  uint16_t DataType = 0;
  uint32_t DataNum = 0;
  uint32_t DataPos = 0;  // the offset of the values, or the values when they fit
};
struct TBigTIFFTAG {
  uint16_t IdTag = 0;
  uint16_t DataType = 0;
  uint64_t DataNum = 0;
  uint64_t DataPos = 0;
};
#pragma pack(pop)
static_assert(sizeof(TTIFFHeader) == 8 && sizeof(TTIFFTAG) == 12 && sizeof(TBigTIFFTAG) == 20);
using PTIFFTAG = TTIFFTAG*;

inline constexpr uint16_t TIFF_II = 0x4949;
inline constexpr uint16_t TIFF_MM = 0x4D4D;

// Reads one IFD of a chain. After a successful ReadIFD exactly one of IFD / BigIFD holds
// NumTags entries with tag, type, count and out-of-line offsets in host order; a value that
// fits in the entry stays in file byte order inside DataPos.
class TIETIFFIFDReader : public TObject {
 public:
  TIETIFFIFDReader() = default;
  ~TIETIFFIFDReader() override = default;
  TIETIFFIFDReader(const TIETIFFIFDReader&) = delete;
  TIETIFFIFDReader& operator=(const TIETIFFIFDReader&) = delete;

  void Clear();
  void Assign(const TIETIFFIFDReader& Source);

  // Walks the chain from Offset and loads the IFD of image ImageIndex (0-based). ImageCount
  // receives the number of IFDs walked. The walk ends at a zero count, at the stream's end,
  // at an out-of-range next offset or at an offset already visited.
  bool ReadIFD(int32_t ImageIndex, int64_t Offset, int32_t& ImageCount);
  // Loads the directory at Offset alone, without walking on to count the chain (LoadedNext
  // still gives the next one): a walk over many pages stays linear.
  bool ReadOneIFD(int64_t Offset);

  bool Loaded() const { return !IFD.empty() || !BigIFD.empty(); }
  int32_t FindTAG(uint16_t tagID) const;
  uint16_t GetIdTag(int32_t tagIndex) const;
  int64_t GetDataNum(int32_t tagIndex) const;
  uint16_t GetDataType(int32_t tagIndex) const;
  int64_t GetDataPos(int32_t tagIndex) const;
  // size(type) × count, saturated at INT64_MAX.
  int64_t GetDataLengthInBytes(int32_t tagIndex) const;
  // Value number dataIndex of an entry, zero-extended (FLOAT and DOUBLE as bit patterns;
  // RATIONAL with the numerator in the low and the denominator in the high half).
  int64_t GetItem(int32_t tagIndex, int64_t dataIndex);

  int64_t ReadInteger(uint16_t tagID, int64_t idx, int64_t def);
  double ReadRational(uint16_t tagID, int32_t idx, double defaultValue);
  // 0 (ar untouched) when absent or when the values are not all in the stream.
  int64_t ReadArrayIntegers(std::vector<int64_t>& ar, uint16_t tagID);
  // The count as bytes at the value offset; empty when absent or not all in the stream.
  std::vector<uint8_t> ReadRawData(uint16_t tagID);
  std::vector<uint8_t> ReadRawDataAsArrayOfByte(uint16_t tagID) { return ReadRawData(tagID); }
  std::string ReadString(uint16_t tagID, bool truncToEZ);
  std::u16string ReadWideString(uint16_t tagID);

  bool LittleEndian = true;
  TStream* Stream = nullptr;
  std::vector<TTIFFTAG> IFD;
  std::vector<TBigTIFFTAG> BigIFD;
  int32_t NumTags = 0;
  int64_t StreamBase = 0;
  bool IsBigTIFF = false;
  int32_t DataPosSize = 4;
  // Where the loaded IFD lies (relative to StreamBase) and the next offset it holds.
  int64_t LoadedOffset = 0;
  int64_t LoadedNext = 0;

 private:
  bool StopAfterTarget = false;
  bool ValidIndex(int32_t tagIndex) const { return tagIndex >= 0 && tagIndex < NumTags && Loaded(); }
  // True when the entry's values lie wholly in the entry or wholly inside the stream.
  bool ValuesInStream(int32_t tagIndex);
  int64_t StreamSize();
};

// The value of a RATIONAL (unsigned terms) or, with Signed, an SRATIONAL (signed terms)
// pair; a zero denominator counts as 1.
double IERationalValue(uint32_t Num, uint32_t Den, bool Signed);
// The fraction closest to Value whose terms fit a RATIONAL (both unsigned 32-bit) or, with
// Signed, an SRATIONAL (both signed 32-bit; a negative value has a negative numerator):
// the simplest one that reads back as Value where there is one. Beyond the largest term
// the largest term; NaN, and a negative value as a RATIONAL, give 0/1.
void IEFloatToRational(double Value, bool Signed, uint32_t& Num, uint32_t& Den);

// Collects IFD entries for writing; entries and values are always little-endian.
class TIETIFFIFDWriter : public TObject {
 public:
  void AddTag(uint16_t IdTag, uint16_t DataType, uint32_t DataNum, uint32_t DataPos);
  void ReorderTags();
  int32_t Count() const { return int32_t(Items.size()); }
  PTIFFTAG Tag(int32_t Index) { return &Items[size_t(Index)]; }

  void WriteSingleLong(uint16_t tag, uint32_t val);
  void WriteSingleShort(uint16_t tag, uint16_t val, const std::vector<intptr_t>* writeIfInList = nullptr);
  void WriteSingleUndefined(uint16_t tag, uint32_t val, const std::vector<intptr_t>* writeIfInList = nullptr);
  void WriteSingleByte(uint16_t tag, uint8_t val);
  void WriteMiniString(uint16_t tag, const std::string& ss);
  void WriteMiniByteString(uint16_t tag, const std::string& ss);
  void WriteString(TStream& Stream, uint16_t tag, const std::string& ss, std::atomic<bool>& Aborting);
  void WriteWideString(TStream& Stream, uint16_t tag, const std::u16string& ss, std::atomic<bool>& Aborting);
  void WriteSingleRational(TStream& Stream, uint16_t tag, double value, std::atomic<bool>& Aborting,
                           const std::vector<intptr_t>* writeIfInList = nullptr);
  void WriteMultiRational(TStream& Stream, uint16_t tag, const std::vector<double>& values, std::atomic<bool>& Aborting,
                          uint16_t DataType = 5);
  // A signed rational (SRATIONAL): values that may be negative, such as an exposure bias.
  void WriteSingleSRational(TStream& Stream, uint16_t tag, double value, std::atomic<bool>& Aborting,
                            const std::vector<intptr_t>* writeIfInList = nullptr);
  void WriteArrayOfByte(TStream& Stream, uint16_t Tag, uint16_t DataType, const std::vector<uint8_t>& Buffer,
                        std::atomic<bool>& Aborting);
  void WriteMultiLongEx(TStream& Stream, uint16_t tag, const uint32_t* arr, int32_t arraylen, std::atomic<bool>& Aborting);
  void WriteMultiShort(TStream& Stream, uint16_t tag, const std::vector<uint16_t>& vals, std::atomic<bool>& Aborting);

  // Writes the directory at the next even position (count, sorted entries, NextIFD) and
  // returns that position.
  int64_t WriteIFD(TStream& Stream, std::atomic<bool>& Aborting, uint32_t NextIFD = 0);

  std::vector<TTIFFTAG> Items;
};

enum TIEEXIFMakerNoteOffsetBase : uint8_t { iemnAbsolute, iemnTIFFHeader, iemnEXIFSegment };
enum TIEEXIFMakerNoteHeaderType : uint8_t { iemnNONE, iemnTIFF, iemnIFDOFFSET };
enum TIEEXIFMakerNoteByteOrder : uint8_t { ieboFromEXIF, ieboFromTIFFHeader, ieboLittleEndian, ieboBigEndian };

struct TIEEXIFMakerNoteDeviceInfo {
  std::string signature;
  TIEEXIFMakerNoteOffsetBase base = iemnAbsolute;
  TIEEXIFMakerNoteHeaderType headerType = iemnNONE;
  TTIFFHeader TIFFHeader;
  TIEEXIFMakerNoteByteOrder byteOrder = ieboFromEXIF;
};

// The known maker-note layouts, matched in order against a note's first bytes.
const std::vector<TIEEXIFMakerNoteDeviceInfo>& MakerNoteDeviceTable();

// Called for every entry of a note being read: its absolute stream position, the note's
// byte order and the entry as stored.
using TIETagsHandlerAddTagFunc = std::function<void(int64_t tagPosition, bool littleEndian, const TTIFFTAG& tag)>;

// Camera maker-note tags of an EXIF block, held as the note's raw bytes and as a compact
// tag directory in host order (count, 12-byte entries, the out-of-line values).
class TIETagsHandler : public TObject {
 public:
  TIETagsHandler();
  TIETagsHandler(const TIETagsHandler&) = delete;
  TIETagsHandler& operator=(const TIETagsHandler&) = delete;

  // Frees the raw bytes, empties the directory, little-endian again.
  void Clear();
  // Clear, then copies of the source's directory, byte order, raw bytes and layout.
  void Assign(const TIETagsHandler* Source);
  // Reads a note of size bytes at the stream's position. exifSegmentPos is where the note
  // lies relative to the base of its EXIF data (its TIFF header): notes whose offsets count
  // from that base are read with it. A note of a layout not known here keeps only its raw
  // bytes and that place (OriginalOffset), so that it can be carried back unchanged.
  void ReadFromStream(TStream& stream, int32_t size, bool littleEndian, int64_t exifSegmentPos,
                      const TIETagsHandlerAddTagFunc& addTagFunc = nullptr);
  // Writes the note at the stream's position; returns its length, or 0 (position restored)
  // when it is empty or longer than 65,000 bytes.
  int32_t WriteToStream(TStream& stream, int64_t exifSegmentPos);
  // Reloads the directory from Data().
  void Update();

  std::string GetMiniString(uint16_t Tag) { return fIFD.ReadString(Tag, true); }
  std::string GetString(uint16_t Tag) { return fIFD.ReadString(Tag, true); }
  std::vector<uint8_t> GetRawData(uint16_t Tag) { return fIFD.ReadRawData(Tag); }
  int64_t GetIntegerArray(uint16_t Tag, std::vector<int64_t>& ar) { return fIFD.ReadArrayIntegers(ar, Tag); }
  int64_t GetIntegerIndexed(uint16_t Tag, int64_t index) { return fIFD.ReadInteger(Tag, index, 0); }
  double GetRational(uint16_t Tag, double defaultValue) { return fIFD.ReadRational(Tag, 0, defaultValue); }
  double GetRationalIndexed(uint16_t Tag, int32_t index, double defVal) { return fIFD.ReadRational(Tag, index, defVal); }
  int32_t GetInteger(uint16_t Tag) { return int32_t(fIFD.ReadInteger(Tag, 0, 0)); }
  int64_t TagLength(uint16_t Tag);
  bool TagExists(uint16_t Tag) { return fIFD.FindTAG(Tag) >= 0; }

  TMemoryStream& Data() { return fData; }
  std::vector<uint8_t>& UnparsedData() { return fUnparsedData; }
  bool LittleEndian() const { return fIFD.LittleEndian; }
  void SetLittleEndian(bool Value) { fIFD.LittleEndian = Value; }
  const TIEEXIFMakerNoteDeviceInfo& MakerInfo() const { return fEXIFMakerInfo; }
  // Where the note lay relative to its EXIF base when it was read; -1 when not read.
  int64_t OriginalOffset() const { return fOriginalOffset; }
  // The offsets of the note as last written (WriteEXIFMakerNote): the fields that move
  // with the block the note goes into (RelocateIFD).
  TIEMakerNoteLayout& WrittenLayout() { return fWrittenLayout; }
  TIETIFFIFDReader& IFD() { return fIFD; }

 private:
  bool Parse(TStream& stream, int32_t size, bool littleEndian, int64_t exifSegmentPos,
             const TIETagsHandlerAddTagFunc& addTagFunc);
  std::vector<uint8_t> fUnparsedData;
  TIEEXIFMakerNoteDeviceInfo fEXIFMakerInfo;
  int64_t fOriginalOffset = -1;
  TIEMakerNoteLayout fWrittenLayout;
  TMemoryStream fData;
  TIETIFFIFDReader fIFD;
};

// Moves the out-of-line offsets of a maker note lying in Stream at Position by Offset.
class TIETagsHandlerRelocator : public TObject {
 public:
  TIETagsHandlerRelocator(TStream& Stream_, int64_t Position_, int64_t Offset_, bool LittleEndian_);
  void Relocate();

  TStream& Stream;
  int64_t Position;
  int64_t Offset;
  bool LittleEndian;
  TIETagsHandler TagsHandler;

 private:
  void RelocateTag(int64_t tagPosition, bool littleEndian, const TTIFFTAG& tag);
};

// Reads the header of a TIFF (classic or BigTIFF) at the stream's position and loads the
// IFD of image ImageIndex; Numi receives the number of IFDs walked.
bool ReadTIFFHeaderAndIFD(TStream& Stream, int32_t& Numi, int32_t ImageIndex, TIETIFFIFDReader& IFDReader);

// Tag access to one image of a TIFF file or stream, or to a sub-IFD of one.
class TIETIFTagsReader : public TObject {
 public:
  static std::unique_ptr<TIETIFTagsReader> CreateFromFile(const std::string& FileName, int32_t ImageIndex);
  static std::unique_ptr<TIETIFTagsReader> CreateFromStream(TStream& Stream, int32_t ImageIndex);
  static std::unique_ptr<TIETIFTagsReader> CreateFromIFD(TIETIFTagsReader& tagReader, uint16_t IFDTag);

  bool Loaded() const { return fIFD.Loaded(); }
  int32_t ImageCount() const { return fNumi; }
  TIETIFFIFDReader& IFD() { return fIFD; }

  std::string GetMiniString(uint16_t Tag) { return fIFD.ReadString(Tag, true); }
  std::string GetString(uint16_t Tag) { return fIFD.ReadString(Tag, true); }
  std::vector<uint8_t> GetRawData(uint16_t Tag) { return fIFD.ReadRawData(Tag); }
  int64_t GetIntegerArray(uint16_t Tag, std::vector<int64_t>& ar) { return fIFD.ReadArrayIntegers(ar, Tag); }
  int64_t GetIntegerIndexed(uint16_t Tag, int64_t index) { return fIFD.ReadInteger(Tag, index, 0); }
  double GetRational(uint16_t Tag, double defaultValue) { return fIFD.ReadRational(Tag, 0, defaultValue); }
  double GetRationalIndexed(uint16_t Tag, int32_t index, double defVal) { return fIFD.ReadRational(Tag, index, defVal); }
  int64_t GetInteger(uint16_t Tag) { return fIFD.ReadInteger(Tag, 0, 0); }
  int64_t TagLength(uint16_t Tag);
  bool TagExists(uint16_t Tag) { return fIFD.FindTAG(Tag) >= 0; }

 private:
  std::unique_ptr<TStream> fFileStream;
  TStream* fStream = nullptr;
  TIETIFFIFDReader fIFD;
  int32_t fNumi = 0;
};
