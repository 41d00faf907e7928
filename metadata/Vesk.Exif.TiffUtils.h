// TIFF image file directories: the header test, the parser of the main directory chain,
// the tolerant loader of one directory with its load errors, the tags with their values in
// machine byte order, the sub-directory pointer rule and the EXIF thumbnail; then the
// rewriter that rebuilds a whole TIFF structure, relocating strips, tiles and the embedded
// JPEG, keeping the first page's EXIF maker note at its old offset and rebasing the offsets
// of every other note that moves.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "metadata/Vesk.Exif.h"

using TTiffTagID = uint16_t;

enum TTiffDataType : uint16_t {
  tdByte = 1,
  tdAscii = 2,
  tdWord = 3,  // SHORT
  tdLongWord = 4,  // LONG
  tdLongWordFraction = 5,  // RATIONAL
  tdShortInt = 6,  // SBYTE
  tdUndefined = 7,
  tdSmallInt = 8,  // SSHORT
  tdLongInt = 9,  // SLONG
  tdLongIntFraction = 10,  // SRATIONAL
  tdSingle = 11,
  tdDouble = 12,
  tdSubDirectory = 13  // IFD
};

// A set of field types, bit n standing for type n.
using TTiffDataTypes = uint16_t;
constexpr TTiffDataTypes TiffTypes(std::initializer_list<uint16_t> types) {
  TTiffDataTypes r = 0;
  for (uint16_t t : types) r = TTiffDataTypes(r | (1u << t));
  return r;
}

inline constexpr int32_t TiffElementSizes[14] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};

// The loaded form of one directory entry. Offsets are relative to the base position.
struct TTiffTagInfo {
  uint32_t HeaderOffset = 0;
  uint32_t DataOffset = 0;
  TTiffTagID ID = 0;
  uint16_t DataType = 0;
  int32_t ElementCount = 0;

  // Count × element size in 64 bits: a product that does not fit a 32-bit signed size
  // (0x40000001 LONGs) makes the entry malformed instead of wrapping to a small size.
  bool IsWellFormed() const {
    if (DataType < 1 || DataType > 13 || ElementCount < 0) return false;
    return int64_t(ElementCount) * TiffElementSizes[DataType] <= INT32_MAX;
  }
  int32_t DataSize() const { return IsWellFormed() ? int32_t(int64_t(ElementCount) * TiffElementSizes[DataType]) : 0; }
};
using TTiffTagInfoDynArray = std::vector<TTiffTagInfo>;


PWK_DECLARE_EXCEPTION(EInvalidTiffData, EVeskExifException);
PWK_DECLARE_EXCEPTION(ETagAlreadyExists, EInvalidTiffData);
inline constexpr const char* SInvalidTiffData = "Invalid TIFF data";
inline constexpr const char* STagAlreadyExists = "Tag with ID of \"%d\" already exists in section";
inline constexpr const char* STagsOnlyDuringAddTagsToWrite = "Tags can only be added during AddTagsToWrite";

struct ITiffDirectory;
struct ITiffParser;
struct IFoundTiffDirectory;

struct ITiffTag : virtual IMetadataBlock {
  PWK_INTERFACE(IMetadataBlock, "{DC9C12D5-EFEF-4B59-9B02-89A757896CCA}");
  virtual uint16_t DataType() = 0;
  virtual IPtr<ITiffDirectory> Parent() = 0;
  virtual int32_t ElementCount() = 0;
  virtual TTiffTagID ID() = 0;
  virtual uint32_t DataOffset() = 0;
};

struct ITiffDirectoryEnumerator : virtual IInterface {
  PWK_INTERFACE(IInterface, "{7E882310-28E7-4AF3-9978-27D1E5F36D09}");
  virtual IPtr<ITiffTag> Current() = 0;
  virtual bool MoveNext() = 0;
};

struct ITiffDirectory : virtual IInterface {
  PWK_INTERFACE(IInterface, "{3DA5B982-CB8C-412A-8E5F-AD3A98CF345E}");
  virtual IPtr<ITiffDirectoryEnumerator> GetEnumerator() = 0;
  virtual int32_t Index() = 0;
  virtual IPtr<ITiffDirectory> Parent() = 0;
  virtual int32_t TagCount() = 0;
  virtual bool FindTag(TTiffTagID ID, IPtr<ITiffTag>& Tag) = 0;
  virtual bool TagExists(TTiffTagID ID, TTiffDataTypes ValidDataTypes, int32_t MinElementCount = 1,
                         int32_t MaxElementCount = INT32_MAX) = 0;
};

struct IFoundTiffDirectory : virtual ITiffDirectory {
  PWK_INTERFACE(ITiffDirectory, "{A8B5DB5F-2084-437C-872D-0139DE7C3E54}");
  virtual TMetadataLoadErrors LoadErrors() = 0;
  virtual IPtr<ITiffParser> Parser() = 0;
  virtual TTiffTagInfoDynArray TagInfo() = 0;
  virtual bool IsLastDirectoryInFile() = 0;
  virtual bool IsExifThumbnailDirectory() = 0;
  virtual bool TryLoadExifThumbnail(IStreamPersist& Dest) = 0;
};

// Walks the main chain: each MoveNext loads the next directory, also one with load errors.
// An offset already visited ends the walk, so a chain that loops back stops.
struct TTiffParserEnumerator {
  TTiffParserEnumerator(IPtr<ITiffParser> ASource, int64_t AMaxPossibleOffset, int32_t ANextOffset);
  bool MoveNext();
  IPtr<IFoundTiffDirectory> Current() const { return FCurrent; }

 private:
  IPtr<IFoundTiffDirectory> FCurrent;
  int64_t FMaxPossibleOffset;
  int32_t FNextIndex = 0;
  int32_t FNextOffset;
  IPtr<ITiffParser> FSource;
  std::set<int64_t> FVisited;
};

struct ITiffParser : virtual IInterface {
  PWK_INTERFACE_NOGUID(IInterface);
  virtual int64_t BasePosition() = 0;
  virtual TEndianness Endianness() = 0;
  virtual TTiffParserEnumerator GetEnumerator() = 0;
  virtual TStream& Stream() = 0;
  // Reads the entry's DataSize bytes into Buffer in machine byte order (EReadError when
  // the stream ends first).
  virtual void LoadTagData(const TTiffTagInfo& TagInfo, void* Buffer) = 0;
  virtual bool ParseSubDirectory(ITiffTag& Tag, IPtr<IFoundTiffDirectory>& Directory) = 0;
  virtual bool ParseSubDirectory(const IPtr<ITiffDirectory>& Parent, const TTiffTagInfo& TagInfo,
                                 IPtr<IFoundTiffDirectory>& Directory) = 0;
};

class TTiffParser : public TInterfacedObject, public virtual ITiffParser {
 public:
  // Reads the header at the stream's position; EInvalidTiffData without one (an owned
  // stream is then freed).
  TTiffParser(TStream* AStream, TStreamOwnership AStreamOwnership);
  // Directories at a known base and byte order, without a header (maker notes).
  TTiffParser(TStream* AStream, int64_t ABasePosition, TEndianness AEndianness);
  ~TTiffParser() override;
  PWK_QUERY_INTERFACES(TInterfacedObject, ITiffParser)

  int64_t BasePosition() override { return FBasePosition; }
  TEndianness Endianness() override { return FEndianness; }
  TTiffParserEnumerator GetEnumerator() override;
  TStream& Stream() override { return *FStream; }
  void LoadTagData(const TTiffTagInfo& TagInfo, void* Buffer) override;
  bool ParseSubDirectory(ITiffTag& Tag, IPtr<IFoundTiffDirectory>& Directory) override;
  bool ParseSubDirectory(const IPtr<ITiffDirectory>& Parent, const TTiffTagInfo& TagInfo,
                         IPtr<IFoundTiffDirectory>& Directory) override;

 private:
  int64_t FBasePosition = 0;
  int64_t FMaxOffsetValue = 0;
  TEndianness FEndianness = SmallEndian;
  int32_t FFirstDirOffset = 0;
  TStream* FStream = nullptr;
  TStreamOwnership FStreamOwnership = soReference;
};

class TFoundTiffDirectory : public TInterfacedObject, public virtual IFoundTiffDirectory {
 public:
  TFoundTiffDirectory(IPtr<ITiffParser> AParser, IPtr<ITiffDirectory> AParent, int32_t AIndex, int64_t AOffset,
                      int64_t AInternalOffset);
  PWK_QUERY_INTERFACES(TInterfacedObject, IFoundTiffDirectory, ITiffDirectory)
  // Succeeds when the directory loaded cleanly or more than 2 entries were read.
  static bool TryCreate(IPtr<ITiffParser> AParser, IPtr<ITiffDirectory> AParent, int32_t AIndex, int64_t AOffset,
                        IPtr<IFoundTiffDirectory>& Instance);

  IPtr<ITiffDirectoryEnumerator> GetEnumerator() override;
  int32_t Index() override { return FIndex; }
  IPtr<ITiffDirectory> Parent() override { return FParent; }
  int32_t TagCount() override { return int32_t(FTags.size()); }
  bool FindTag(TTiffTagID ID, IPtr<ITiffTag>& Tag) override;
  bool TagExists(TTiffTagID ID, TTiffDataTypes ValidDataTypes, int32_t MinElementCount = 1,
                 int32_t MaxElementCount = INT32_MAX) override;
  TMetadataLoadErrors LoadErrors() override { return FLoadErrors; }
  IPtr<ITiffParser> Parser() override { return FParser; }
  TTiffTagInfoDynArray TagInfo() override { return FTags; }
  bool IsLastDirectoryInFile() override { return !FMoreToFollow; }
  bool IsExifThumbnailDirectory() override;
  bool TryLoadExifThumbnail(IStreamPersist& Dest) override;

  const TTiffTagInfoDynArray& Tags() const { return FTags; }
  // Where the directory was loaded from, relative to the base position.
  int64_t Offset() const { return FOffset; }
  void SetMoreToFollow(bool Value) { FMoreToFollow = Value; }

 private:
  int32_t FindIndex(TTiffTagID ID) const;

  int32_t FIndex;
  TMetadataLoadErrors FLoadErrors = 0;
  IPtr<ITiffDirectory> FParent;
  IPtr<ITiffParser> FParser;
  TTiffTagInfoDynArray FTags;
  bool FMoreToFollow = false;
  int64_t FOffset;
};

class TFoundTiffTag : public TMetadataBlock, public virtual ITiffTag {
 public:
  // The entry AIndex of the directory, its data loaded and then read-only.
  TFoundTiffTag(TFoundTiffDirectory* AParent, int32_t AIndex);
  // A standalone tag: Source saves itself into the data (ElementCount := size div element
  // size); without a Source one element of no bytes.
  TFoundTiffTag(TTiffTagID AID, IStreamPersistEx* Source, uint16_t ADataType);
  PWK_QUERY_INTERFACES(TMetadataBlock, ITiffTag)

  uint16_t DataType() override { return FInfo.DataType; }
  IPtr<ITiffDirectory> Parent() override { return FParentIntf; }
  int32_t ElementCount() override { return FInfo.ElementCount; }
  TTiffTagID ID() override { return FInfo.ID; }
  uint32_t DataOffset() override { return FInfo.DataOffset; }
  const TTiffTagInfo& Info() const { return FInfo; }

  bool HasIPTCID() override { return FInfo.ID == 33723; }
  bool HasXMPID() override { return FInfo.ID == 700; }

 private:
  IPtr<ITiffDirectory> FParentIntf;
  TTiffTagInfo FInfo;
};

// True for "II" 2A 00 (SmallEndian) and for "II"/"MM" with 00 2A (BigEndian): the byte
// order comes from the 42 field. The stream moves back when the header is not valid or
// KeepPosition is False.
bool TryReadTiffHeader(TStream& Stream, TEndianness& Endianness, bool KeepPosition = true);
IPtr<ITiffParser> CreateTiffParser(TStream* Stream, TStreamOwnership StreamOwnership = soReference);
IPtr<IFoundTiffDirectory> ParseTiffDirectory(TStream& Stream, TEndianness Endianness, int64_t BasePosition,
                                             int64_t Offset, int64_t InternalOffset);
// The sub-directory pointer rule: one element of type IFD, or of type LONG under a tag whose
// number names a directory pointer (IsDirectoryPointerTag).
bool IsSubDirectoryPointer(const TTiffTagInfo& Info);
// The tags that point to directories: SubIFDs (330), GlobalParametersIFD (400), KodakIFD
// (33424), the EXIF (34665), GPS (34853) and Interoperability (40965) directories and
// KDC_IFD (65024).
bool IsDirectoryPointerTag(TTiffTagID ID);
// An array of sub-directory pointers: more than one element of type IFD, or of type LONG
// under the SubIFDs tag (330), as raw camera files hold their full-size images.
bool IsSubDirectoryArray(const TTiffTagInfo& Info);
// The JPEG at the stream's position, measured by its EOI, loaded into Dest; False on any
// error.
bool LoadEmbeddedJPEG(IStreamPersist& Dest, TStream& Stream);

// Why the TIFF at the stream's position cannot be read whole: the file ends inside (or
// before) a directory, a value, a strip, a tile or the JPEG picture that its directories
// (the main chain and the sub-directories they point to) name, said with the bytes it
// needs ("damaged: the file ends at byte N, inside ..."). Empty when all of it lies within
// the stream, or when the stream holds no TIFF header there. The position is kept.
std::string TiffDamage(TStream& Stream);

// ---- rewriting ----

class TTiffDirectoryRewriter;

struct ITiffRewriteCallback : virtual IInterface {
  PWK_INTERFACE(IInterface, "{55D2E445-1E18-4887-A004-947F16B696D1}");
  virtual void AddTagsToWrite(TTiffDirectoryRewriter& Rewriter) = 0;
  virtual void ShouldWriteTag(const IPtr<ITiffDirectory>& Source, TTiffTagID TagID, uint16_t DataType,
                              bool& WriteTag) = 0;
};

class TTiffDirectoryRewriter {
 public:
  struct TImageItem {
    uint32_t ByteCount = 0;
    uint32_t OldOffset = 0;
    uint32_t NewOffset = 0;
  };
  using TImageInfo = std::vector<TImageItem>;

  class TTagToWrite {
   public:
    TTagToWrite(TTiffDirectoryRewriter* AParent, const TTiffTagInfo& AInfo) : FInfo(AInfo), FParent(AParent) {}
    TTagToWrite(TTiffDirectoryRewriter* AParent, TTiffTagID AID, uint16_t ADataType, int32_t AElementCount,
                uint32_t AOldDataOffset);
    virtual ~TTagToWrite() = default;
    virtual void WriteData(TStream& Stream, TEndianness Endianness) = 0;
    TTiffTagID ID() const { return FInfo.ID; }
    uint16_t DataType() const { return FInfo.DataType; }
    int32_t ElementCount() const { return FInfo.ElementCount; }
    uint32_t OldDataOffset() const { return FInfo.DataOffset; }
    int32_t DataSize() const { return FInfo.DataSize(); }
    uint32_t NewDataOffset = 0;
    TTiffDirectoryRewriter* Parent() const { return FParent; }

   protected:
    TTiffTagInfo FInfo;
    TTiffDirectoryRewriter* FParent;
  };

  class TInternaTiffTagToWrite;
  class TExternalTiffTagToWrite;
  class TTiffSubDirToWrite;

  // Builds the rewriter for Source (nil for a directory made from nothing) with Callback.
  TTiffDirectoryRewriter(IPtr<ITiffDirectory> ASource, IPtr<ITiffRewriteCallback> Callback);
  ~TTiffDirectoryRewriter();
  TTiffDirectoryRewriter(const TTiffDirectoryRewriter&) = delete;
  TTiffDirectoryRewriter& operator=(const TTiffDirectoryRewriter&) = delete;

  void AddTag(IPtr<ITiffTag> Source);
  void AddTag(TTiffTagID ID, IStreamPersistEx* Source, uint16_t DataType = tdUndefined);
  void AddSubDirectory(TTiffTagID OffsetID, IPtr<ITiffDirectory> SubDirectory, IPtr<ITiffRewriteCallback> Callback);
  void IgnoreDirectory() { FRewriteSource = false; }

  IPtr<ITiffDirectory> Source() const { return FSource; }
  bool RewriteSource() const { return FRewriteSource; }
  const std::vector<std::unique_ptr<TTagToWrite>>& TagsToWrite() const { return FTagsToWrite; }
  const TImageInfo& ImageInfo() const { return FImageInfo; }
  uint32_t NewIFDOffset() const { return FNewIFDOffset; }

 private:
  friend struct TTiffRewritePass;
  // What the rewriters of one pass share: the offsets of the directories taken so far (the
  // ones above a rewriter among them) and what following sub-directories has cost.
  struct TShared {
    std::set<int64_t> Taken;
    int64_t SubDirectoryCost = 0;
  };
  // Builds a rewriter that shares the pass's state with the others; Depth counts the
  // sub-directory levels above it.
  TTiffDirectoryRewriter(IPtr<ITiffDirectory> ASource, IPtr<ITiffRewriteCallback> Callback,
                         std::shared_ptr<TShared> AShared, int ADepth);
  void Build(const IPtr<ITiffRewriteCallback>& Callback);
  // The rewriter of the source's sub-directory at Target under the pointer tag ID, or nil
  // when it is not followed (already taken, too deep, over the pass's budget, not loadable,
  // or ignored by the callback).
  // Unloadable tells a target that does not load as a directory from one refused.
  std::unique_ptr<TTiffDirectoryRewriter> FollowSubDirectory(uint32_t Target, TTiffTagID ID,
                                                             const IPtr<ITiffRewriteCallback>& Callback,
                                                             bool& Unloadable);
  void InsertTag(std::unique_ptr<TTagToWrite> Tag);
  void CheckCanAdd() const;
  int32_t IndexOf(TTiffTagID ID) const;
  void AdoptImageData(TInternaTiffTagToWrite& Counts);

  IPtr<ITiffDirectory> FSource;
  TTiffTagInfoDynArray FSourceInfo;
  IPtr<ITiffParser> FSourceParser;
  std::vector<std::unique_ptr<TTagToWrite>> FTagsToWrite;
  bool FRewriteSource = true;
  bool FDoneInitialization = false;
  TImageInfo FImageInfo;
  uint32_t FNewIFDOffset = 0;
  std::shared_ptr<TShared> FShared;
  int FDepth = 0;
};

// Sub-directories nested deeper than this are not followed by the rewriter. A pointer to a
// directory already taken in the same rewrite (one above it, or one rebuilt through
// another pointer) is not followed either: each directory is rebuilt once, so neither a
// cycle nor many pointers to one directory multiply the work.
inline constexpr int MaxTiffSubDirectoryDepth = 16;
// What one rewrite may spend on sub-directories, each costing one plus its entry count:
// real files use a few hundred, while a pointer array of a hundred thousand entries aimed
// at overlapping garbage would otherwise be rebuilt entry by entry. Sub-directories past
// the budget are not followed.
inline constexpr int64_t MaxTiffSubDirectoryCost = int64_t(1) << 16;

// Reads the TIFF at InStream's position and writes the rebuilt TIFF at OutStream's
// position. EInvalidTiffData without a header; EReadError, before anything is written,
// when image blocks reach past the end of the source.
void RewriteTiff(TStream& InStream, TStream& OutStream, IPtr<ITiffRewriteCallback> Callback);
void WriteTiffHeader(TStream& Stream, TEndianness Endianness, uint32_t FirstDirOffset);
// Values in machine order written in the output order, padded with zeros to 4 bytes.
void WriteTiffTagValues(uint16_t DataType, int32_t Count, const void* Values, TEndianness Endianness, TStream& Stream);

// The callback of a metadata object that lives in one tag of the first directory (IPTC in
// 33723, XMP in 700): the old tag goes, the owner's saved bytes come in its place, XMP as
// BYTEs, IPTC in the type the old tag had (LONG for a new one). It is aggregated: its
// reference counting goes to the owner.
class TSimpleTiffRewriteCallbackImpl : public TObject, public virtual ITiffRewriteCallback {
 public:
  TSimpleTiffRewriteCallbackImpl(IStreamPersistEx* AOwner, TTiffTagID AMetadataTagID)
      : FOwner(AOwner), FMetadataTagID(AMetadataTagID) {}
  HRESULT QueryInterface(const TGUID& IID, IInterface** Obj) override;
  int32_t _AddRef() override { return FOwner->_AddRef(); }
  int32_t _Release() override { return FOwner->_Release(); }

  void AddTagsToWrite(TTiffDirectoryRewriter& Rewriter) override;
  void ShouldWriteTag(const IPtr<ITiffDirectory>& Source, TTiffTagID TagID, uint16_t DataType, bool& WriteTag) override;
  IStreamPersistEx* Owner() const { return FOwner; }

 private:
  IStreamPersistEx* FOwner;
  TTiffTagID FMetadataTagID;
};
