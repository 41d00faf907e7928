#include "metadata/Vesk.Exif.TiffUtils.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "imaging/io/IEMakerNoteLayout.h"
#include "metadata/Vesk.Exif.JPEG.h"

// ---- reading ----

bool TryReadTiffHeader(TStream& Stream, TEndianness& Endianness, bool KeepPosition) {
  uint8_t h[4];
  if (!TryReadBuffer(Stream, h, 4)) return false;
  bool mark = (h[0] == 'I' && h[1] == 'I') || (h[0] == 'M' && h[1] == 'M');
  uint16_t magic = uint16_t(h[2] | h[3] << 8);
  bool ok = mark && (magic == 42 || magic == 0x2A00);
  if (ok) Endianness = magic == 0x2A00 ? BigEndian : SmallEndian;
  if (!ok || !KeepPosition) Stream.Seek(-4, soCurrent);
  return ok;
}

TTiffParser::TTiffParser(TStream* AStream, TStreamOwnership AStreamOwnership)
    : FStream(AStream), FStreamOwnership(AStreamOwnership) {
  FBasePosition = FStream->GetPosition();
  if (!TryReadTiffHeader(*FStream, FEndianness, true) || !TryReadLongInt(*FStream, FEndianness, FFirstDirOffset)) {
    if (FStreamOwnership == soOwned) delete FStream;
    FStream = nullptr;
    throw EInvalidTiffData(SInvalidTiffData);
  }
  FMaxOffsetValue = FStream->GetSize() - FBasePosition - 4;
}

TTiffParser::TTiffParser(TStream* AStream, int64_t ABasePosition, TEndianness AEndianness)
    : FBasePosition(ABasePosition), FEndianness(AEndianness), FStream(AStream) {
  FMaxOffsetValue = FStream->GetSize() - FBasePosition - 4;
}

TTiffParser::~TTiffParser() {
  if (FStreamOwnership == soOwned) delete FStream;
}

IPtr<ITiffParser> CreateTiffParser(TStream* Stream, TStreamOwnership StreamOwnership) {
  return IPtr<ITiffParser>(New<TTiffParser>(Stream, StreamOwnership));
}

IPtr<IFoundTiffDirectory> ParseTiffDirectory(TStream& Stream, TEndianness Endianness, int64_t BasePosition,
                                             int64_t Offset, int64_t InternalOffset) {
  IPtr<ITiffParser> parser(New<TTiffParser>(&Stream, BasePosition, Endianness));
  return IPtr<IFoundTiffDirectory>(New<TFoundTiffDirectory>(parser, IPtr<ITiffDirectory>(), -1, Offset, InternalOffset));
}

TTiffParserEnumerator TTiffParser::GetEnumerator() {
  return TTiffParserEnumerator(IPtr<ITiffParser>(this), FMaxOffsetValue, FFirstDirOffset);
}

TTiffParserEnumerator::TTiffParserEnumerator(IPtr<ITiffParser> ASource, int64_t AMaxPossibleOffset,
                                             int32_t ANextOffset)
    : FMaxPossibleOffset(AMaxPossibleOffset), FNextOffset(ANextOffset), FSource(std::move(ASource)) {}

bool TTiffParserEnumerator::MoveNext() {
  if (FNextOffset == 0) return false;
  FVisited.insert(FNextOffset);
  auto* dir = New<TFoundTiffDirectory>(FSource, IPtr<ITiffDirectory>(), FNextIndex, FNextOffset, 0);
  FCurrent = IPtr<IFoundTiffDirectory>(dir);
  int32_t next = 0;
  // A directory that lies outside the stream has no next-offset field: reading one from
  // wherever the stream happens to stand would make the chain depend on earlier reads.
  bool more = !HasLoadError(dir->LoadErrors(), leBadOffset) && TryReadLongInt(FSource->Stream(), FSource->Endianness(), next) && next != 0 && next <= FMaxPossibleOffset &&
              // A chain that points back to a directory already read would never end.
              !FVisited.count(next);
  dir->SetMoreToFollow(more);
  if (more) {
    FNextOffset = next;
    ++FNextIndex;
  } else {
    FNextOffset = 0;
  }
  return true;
}

void TTiffParser::LoadTagData(const TTiffTagInfo& TagInfo, void* Buffer) {
  int32_t size = TagInfo.DataSize();
  if (size == 0) return;
  FStream->SetPosition(FBasePosition + TagInfo.DataOffset);
  FStream->ReadBuffer(Buffer, size);
  if (FEndianness == SmallEndian) return;
  auto* p = static_cast<uint8_t*>(Buffer);
  int32_t elem = TiffElementSizes[TagInfo.DataType];
  if (elem == 1) return;
  if (elem == 2) {
    for (int32_t i = 0; i < size; i += 2) std::swap(p[i], p[i + 1]);
  } else if (TagInfo.DataType == tdDouble) {
    for (int32_t i = 0; i < size; i += 8) std::reverse(p + i, p + i + 8);
  } else {
    for (int32_t i = 0; i + 4 <= size; i += 4) std::reverse(p + i, p + i + 4);
  }
}

bool IsDirectoryPointerTag(TTiffTagID ID) {
  switch (ID) {
    case 330: case 400: case 33424: case 34665: case 34853: case 40965: case 65024:
      return true;
    default:
      return false;
  }
}

// A LONG is a pointer by its tag number only: any other LONG is a value (rows per strip, a
// count, a size), and one that happens to equal a directory's offset must keep it.
bool IsSubDirectoryPointer(const TTiffTagInfo& Info) {
  if (Info.ElementCount != 1) return false;
  if (Info.DataType == tdSubDirectory) return true;
  return Info.DataType == tdLongWord && IsDirectoryPointerTag(Info.ID);
}

bool IsSubDirectoryArray(const TTiffTagInfo& Info) {
  if (Info.ElementCount <= 1 || !Info.IsWellFormed()) return false;
  return Info.DataType == tdSubDirectory || (Info.DataType == tdLongWord && Info.ID == 330);
}

bool TTiffParser::ParseSubDirectory(ITiffTag& Tag, IPtr<IFoundTiffDirectory>& Directory) {
  Directory = nullptr;
  TTiffTagInfo info;
  info.ID = Tag.ID();
  info.DataType = Tag.DataType();
  info.ElementCount = Tag.ElementCount();
  if (!IsSubDirectoryPointer(info) || Tag.Data().GetSize() < 4) return false;
  uint32_t offset;
  std::memcpy(&offset, Tag.Data().Bytes(), 4);
  return TFoundTiffDirectory::TryCreate(IPtr<ITiffParser>(this), Tag.Parent(), Tag.ID(), offset, Directory);
}

bool TTiffParser::ParseSubDirectory(const IPtr<ITiffDirectory>& Parent, const TTiffTagInfo& TagInfo,
                                    IPtr<IFoundTiffDirectory>& Directory) {
  Directory = nullptr;
  if (!IsSubDirectoryPointer(TagInfo)) return false;
  uint32_t offset;
  LoadTagData(TagInfo, &offset);
  return TFoundTiffDirectory::TryCreate(IPtr<ITiffParser>(this), Parent, TagInfo.ID, offset, Directory);
}

TFoundTiffDirectory::TFoundTiffDirectory(IPtr<ITiffParser> AParser, IPtr<ITiffDirectory> AParent, int32_t AIndex,
                                         int64_t AOffset, int64_t AInternalOffset)
    : FIndex(AIndex), FParent(std::move(AParent)), FParser(std::move(AParser)), FOffset(AOffset) {
  TStream& s = FParser->Stream();
  const int64_t base = FParser->BasePosition();
  const TEndianness order = FParser->Endianness();
  const int64_t size = s.GetSize();
  const int64_t dirPos = base + AOffset;
  if (dirPos < 0 || dirPos + 2 > size) {
    FLoadErrors = 1 << leBadOffset;
    return;
  }
  int64_t maxCount = (size - dirPos - 2) / 12;
  s.SetPosition(dirPos);
  uint16_t count;
  if (!TryReadWord(s, order, count)) throw EReadError(RTLConsts::SReadError);
  int64_t n = count;
  if (n > maxCount) {
    n = maxCount;
    FLoadErrors |= 1 << leBadTagCount;
  }
  FTags.reserve(size_t(n));
  for (int64_t i = 0; i < n; ++i) {
    TTiffTagInfo info;
    info.HeaderOffset = uint32_t(s.GetPosition() - base);
    uint16_t id, type;
    int32_t elements;
    if (!TryReadWord(s, order, id) || !TryReadWord(s, order, type) || !TryReadLongInt(s, order, elements))
      throw EReadError(RTLConsts::SReadError);
    info.ID = id;
    info.DataType = type;
    info.ElementCount = elements;
    if (info.DataSize() <= 4) {
      info.DataOffset = info.HeaderOffset + 8;
      s.Seek(4, soCurrent);
    } else {
      uint32_t v;
      if (!TryReadLongWord(s, order, v)) throw EReadError(RTLConsts::SReadError);
      int64_t d = int64_t(v) + AInternalOffset;
      if (d < 8 || d + base < 0 || d + info.DataSize() + base > size)
        info.ElementCount = -1;
      else
        info.DataOffset = uint32_t(d);
    }
    if (!info.IsWellFormed()) {
      bool first = FTags.empty();
      if (first || FTags.back().IsWellFormed()) {
        bool dropAll = first && HasLoadError(FLoadErrors, leBadTagCount);
        FLoadErrors |= 1 << leBadTagHeader;
        if (dropAll) {
          FTags.clear();
          return;
        }
      } else {
        FLoadErrors |= 1 << leBadTagCount;
        return;
      }
    }
    FTags.push_back(info);
  }
}

bool TFoundTiffDirectory::TryCreate(IPtr<ITiffParser> AParser, IPtr<ITiffDirectory> AParent, int32_t AIndex,
                                    int64_t AOffset, IPtr<IFoundTiffDirectory>& Instance) {
  IPtr<IFoundTiffDirectory> dir(New<TFoundTiffDirectory>(std::move(AParser), std::move(AParent), AIndex, AOffset, 0));
  if (dir->LoadErrors() == 0 || dir->TagCount() > 2) {
    Instance = dir;
    return true;
  }
  Instance = nullptr;
  return false;
}

int32_t TFoundTiffDirectory::FindIndex(TTiffTagID ID) const {
  for (size_t i = 0; i < FTags.size(); ++i) {
    if (FTags[i].ID < ID) continue;
    return FTags[i].ID == ID ? int32_t(i) : -1;
  }
  return -1;
}

bool TFoundTiffDirectory::FindTag(TTiffTagID ID, IPtr<ITiffTag>& Tag) {
  int32_t i = FindIndex(ID);
  if (i < 0) {
    Tag = nullptr;
    return false;
  }
  Tag = IPtr<ITiffTag>(New<TFoundTiffTag>(this, i));
  return true;
}

bool TFoundTiffDirectory::TagExists(TTiffTagID ID, TTiffDataTypes ValidDataTypes, int32_t MinElementCount,
                                    int32_t MaxElementCount) {
  int32_t i = FindIndex(ID);
  if (i < 0) return false;
  const TTiffTagInfo& t = FTags[size_t(i)];
  return t.DataType <= 15 && ((ValidDataTypes >> t.DataType) & 1) && t.ElementCount >= MinElementCount &&
         t.ElementCount <= MaxElementCount;
}

namespace {

class TFoundTiffDirectoryEnumerator : public TInterfacedObject, public virtual ITiffDirectoryEnumerator {
 public:
  explicit TFoundTiffDirectoryEnumerator(TFoundTiffDirectory* ASource) : FSource(ASource) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, ITiffDirectoryEnumerator)
  IPtr<ITiffTag> Current() override { return IPtr<ITiffTag>(New<TFoundTiffTag>(FSource, FCurrentIndex)); }
  bool MoveNext() override {
    if (FCurrentIndex >= FSource->TagCount() - 1) return false;
    ++FCurrentIndex;
    return true;
  }

 private:
  int32_t FCurrentIndex = -1;
  TFoundTiffDirectory* FSource;  // outlives the enumerator
};

}  // namespace

IPtr<ITiffDirectoryEnumerator> TFoundTiffDirectory::GetEnumerator() {
  return IPtr<ITiffDirectoryEnumerator>(New<TFoundTiffDirectoryEnumerator>(this));
}

bool TFoundTiffDirectory::IsExifThumbnailDirectory() {
  const TTiffDataTypes any = TTiffDataTypes(0x3FFE);  // types 1..13
  return FIndex == 1 && IsLastDirectoryInFile() &&
         TagExists(513, TiffTypes({tdWord, tdLongWord, tdSubDirectory}), 1, 1) && !TagExists(273, any) &&
         !TagExists(324, any);
}

bool LoadEmbeddedJPEG(IStreamPersist& Dest, TStream& Stream) {
  try {
    int64_t count = MeasureJPEGStream(Stream, false);
    if (count == Stream.GetSize() - Stream.GetPosition()) {
      Dest.LoadFromStream(Stream);
    } else {
      TMemoryStream temp;
      temp.CopyFrom(Stream, count);
      temp.SetPosition(0);
      Dest.LoadFromStream(temp);
    }
    return true;
  } catch (const Exception&) {
    return false;
  }
}

bool TFoundTiffDirectory::TryLoadExifThumbnail(IStreamPersist& Dest) {
  int32_t i = FindIndex(513);
  if (i < 0) return false;
  const TTiffTagInfo& t = FTags[size_t(i)];
  if (t.ElementCount != 1 || !(t.DataType == tdWord || t.DataType == tdLongWord || t.DataType == tdSubDirectory))
    return false;
  uint32_t value = 0;
  try {
    if (t.DataType == tdWord) {
      uint16_t w;
      FParser->LoadTagData(t, &w);
      value = w;
    } else {
      FParser->LoadTagData(t, &value);
    }
  } catch (const Exception&) {
    return false;
  }
  TStream& s = FParser->Stream();
  int64_t pos = FParser->BasePosition() + value;
  if (pos >= s.GetSize()) return false;
  s.SetPosition(pos);
  if (!StartsWithJPEGSignature(s)) return false;
  s.SetPosition(pos);
  return LoadEmbeddedJPEG(Dest, s);
}

TFoundTiffTag::TFoundTiffTag(TFoundTiffDirectory* AParent, int32_t AIndex)
    : FParentIntf(AParent), FInfo(AParent->Tags()[size_t(AIndex)]) {
  int32_t size = FInfo.DataSize();
  if (size > 0) {
    FData.SetSize(size);
    AParent->Parser()->LoadTagData(FInfo, FData.Memory());
  }
  FData.DisableChanges = true;
}

TFoundTiffTag::TFoundTiffTag(TTiffTagID AID, IStreamPersistEx* Source, uint16_t ADataType) {
  FInfo.ID = AID;
  FInfo.DataType = ADataType;
  if (Source) {
    Source->SaveToStream(FData);
    int32_t elem = ADataType <= 13 ? TiffElementSizes[ADataType] : 0;
    FInfo.ElementCount = elem ? int32_t(FData.GetSize() / elem) : 0;
  } else {
    FInfo.ElementCount = 1;
  }
}

// ---- rewriting ----

void WriteTiffHeader(TStream& Stream, TEndianness Endianness, uint32_t FirstDirOffset) {
  Stream.WriteBuffer(Endianness == BigEndian ? "MM" : "II", 2);
  WriteWord(Stream, 42, Endianness);
  WriteLongWord(Stream, FirstDirOffset, Endianness);
}

void WriteTiffTagValues(uint16_t DataType, int32_t Count, const void* Values, TEndianness Endianness, TStream& Stream) {
  int32_t elem = DataType <= 13 ? TiffElementSizes[DataType] : 0;
  int64_t size = Count > 0 ? int64_t(Count) * elem : 0;
  const auto* p = static_cast<const uint8_t*>(Values);
  if (size > 0) {
    if (DataType == tdDouble) {
      for (int32_t i = 0; i < Count; ++i) {
        double d;
        std::memcpy(&d, p + 8 * i, 8);
        WriteDouble(Stream, d, Endianness);
      }
    } else if (elem == 1) {
      Stream.WriteBuffer(p, size);
    } else if (elem == 2) {
      for (int32_t i = 0; i < Count; ++i) {
        uint16_t w;
        std::memcpy(&w, p + 2 * i, 2);
        WriteWord(Stream, w, Endianness);
      }
    } else {
      for (int64_t i = 0; i < size / 4; ++i) {
        uint32_t v;
        std::memcpy(&v, p + 4 * i, 4);
        WriteLongWord(Stream, v, Endianness);
      }
    }
  }
  if (size < 4) {
    static const uint8_t zeros[4] = {};
    Stream.WriteBuffer(zeros, 4 - size);
  }
}

TTiffDirectoryRewriter::TTagToWrite::TTagToWrite(TTiffDirectoryRewriter* AParent, TTiffTagID AID, uint16_t ADataType,
                                                 int32_t AElementCount, uint32_t AOldDataOffset)
    : FParent(AParent) {
  FInfo.ID = AID;
  FInfo.DataType = ADataType;
  FInfo.ElementCount = AElementCount;
  FInfo.DataOffset = AOldDataOffset;
}

class TTiffDirectoryRewriter::TInternaTiffTagToWrite : public TTagToWrite {
 public:
  enum TKind { Plain = 0, ImageOffsets = 1, ImageByteCounts = 2 };
  TInternaTiffTagToWrite(TTiffDirectoryRewriter* AParent, const TTiffTagInfo& AInfo, IPtr<ITiffParser> AParser)
      : TTagToWrite(AParent, AInfo), FParser(std::move(AParser)) {}

  // Relocated offsets and byte counts are always written as 32-bit values; a SHORT entry
  // becomes a LONG one so that its type and reserved size match what is written.
  void SetKind(TKind AKind) {
    Kind = AKind;
    FInfo.DataType = tdLongWord;
  }

  // The values widened to 32 bits (SHORT, LONG, SLONG, IFD).
  std::vector<uint32_t> Values32() const {
    std::vector<uint32_t> r(size_t(FInfo.ElementCount));
    if (r.empty()) return r;
    if (TiffElementSizes[FInfo.DataType] == 2) {
      std::vector<uint16_t> w(r.size());
      FParser->LoadTagData(FInfo, w.data());
      std::copy(w.begin(), w.end(), r.begin());
    } else {
      FParser->LoadTagData(FInfo, r.data());
    }
    return r;
  }

  void WriteData(TStream& Stream, TEndianness Endianness) override {
    if (Kind == ImageOffsets || Kind == ImageByteCounts) {
      for (const TImageItem& item : FParent->FImageInfo)
        WriteLongWord(Stream, Kind == ImageOffsets ? item.NewOffset : item.ByteCount, Endianness);
      return;
    }
    std::vector<uint8_t> buf(size_t(std::max(DataSize(), 0)));
    if (!buf.empty()) FParser->LoadTagData(FInfo, buf.data());
    WriteTiffTagValues(FInfo.DataType, FInfo.ElementCount, buf.data(), Endianness, Stream);
  }

  IPtr<ITiffParser> FParser;
  TKind Kind = Plain;
};

class TTiffDirectoryRewriter::TExternalTiffTagToWrite : public TTagToWrite {
 public:
  TExternalTiffTagToWrite(TTiffDirectoryRewriter* AParent, IPtr<ITiffTag> ATag)
      : TTagToWrite(AParent, ATag->ID(), ATag->DataType(), ATag->ElementCount(), ATag->DataOffset()),
        FTag(std::move(ATag)) {}
  void WriteData(TStream& Stream, TEndianness Endianness) override {
    int32_t elem = FInfo.DataType <= 13 ? TiffElementSizes[FInfo.DataType] : 0;
    int64_t whole = elem ? FTag->Data().GetSize() / elem : 0;
    int32_t count = int32_t(std::min<int64_t>(FInfo.ElementCount, whole));
    WriteTiffTagValues(FInfo.DataType, count, FTag->Data().Memory(), Endianness, Stream);
  }
  IPtr<ITiffTag> FTag;
};

// A pointer to one nested rewriter (LONG, one element), or an array of pointers (the
// source's SubIFDs) with one element per nested rewriter kept.
class TTiffDirectoryRewriter::TTiffSubDirToWrite : public TTagToWrite {
 public:
  using TDirectories = std::vector<std::unique_ptr<TTiffDirectoryRewriter>>;
  TTiffSubDirToWrite(TTiffDirectoryRewriter* AParent, TTiffTagID AID, std::unique_ptr<TTiffDirectoryRewriter> ADir)
      : TTagToWrite(AParent, AID, tdLongWord, 1, 0) {
    FDirectories.push_back(std::move(ADir));
  }
  TTiffSubDirToWrite(TTiffDirectoryRewriter* AParent, TTiffTagID AID, uint16_t ADataType, TDirectories ADirs)
      : TTagToWrite(AParent, AID, ADataType, int32_t(ADirs.size()), 0), FDirectories(std::move(ADirs)) {}
  void WriteData(TStream& Stream, TEndianness Endianness) override {
    for (const auto& d : FDirectories) WriteLongWord(Stream, d->FNewIFDOffset, Endianness);
  }
  TDirectories FDirectories;
};

TTiffDirectoryRewriter::TTiffDirectoryRewriter(IPtr<ITiffDirectory> ASource, IPtr<ITiffRewriteCallback> Callback)
    : FSource(std::move(ASource)), FShared(std::make_shared<TShared>()) {
  Build(Callback);
}

TTiffDirectoryRewriter::TTiffDirectoryRewriter(IPtr<ITiffDirectory> ASource, IPtr<ITiffRewriteCallback> Callback,
                                               std::shared_ptr<TShared> AShared, int ADepth)
    : FSource(std::move(ASource)), FShared(std::move(AShared)), FDepth(ADepth) {
  Build(Callback);
}

TTiffDirectoryRewriter::~TTiffDirectoryRewriter() = default;

int32_t TTiffDirectoryRewriter::IndexOf(TTiffTagID ID) const {
  auto it = std::lower_bound(FTagsToWrite.begin(), FTagsToWrite.end(), ID,
                             [](const std::unique_ptr<TTagToWrite>& t, TTiffTagID id) { return t->ID() < id; });
  return it != FTagsToWrite.end() && (*it)->ID() == ID ? int32_t(it - FTagsToWrite.begin()) : -1;
}

void TTiffDirectoryRewriter::InsertTag(std::unique_ptr<TTagToWrite> Tag) {
  auto it = std::lower_bound(FTagsToWrite.begin(), FTagsToWrite.end(), Tag->ID(),
                             [](const std::unique_ptr<TTagToWrite>& t, TTiffTagID id) { return t->ID() < id; });
  if (it != FTagsToWrite.end() && (*it)->ID() == Tag->ID())
    throw ETagAlreadyExists(Format(STagAlreadyExists, int(Tag->ID())));
  FTagsToWrite.insert(it, std::move(Tag));
}

void TTiffDirectoryRewriter::CheckCanAdd() const {
  if (FDoneInitialization) throw EInvalidOperation(STagsOnlyDuringAddTagsToWrite);
}

void TTiffDirectoryRewriter::AddTag(IPtr<ITiffTag> Source) {
  CheckCanAdd();
  InsertTag(std::make_unique<TExternalTiffTagToWrite>(this, std::move(Source)));
}

void TTiffDirectoryRewriter::AddTag(TTiffTagID ID, IStreamPersistEx* Source, uint16_t DataType) {
  CheckCanAdd();
  InsertTag(std::make_unique<TExternalTiffTagToWrite>(this, IPtr<ITiffTag>(New<TFoundTiffTag>(ID, Source, DataType))));
}

void TTiffDirectoryRewriter::AddSubDirectory(TTiffTagID OffsetID, IPtr<ITiffDirectory> SubDirectory,
                                             IPtr<ITiffRewriteCallback> Callback) {
  CheckCanAdd();
  std::unique_ptr<TTiffDirectoryRewriter> nested(new TTiffDirectoryRewriter(std::move(SubDirectory), Callback, FShared, FDepth + 1));
  if (nested->FRewriteSource) InsertTag(std::make_unique<TTiffSubDirToWrite>(this, OffsetID, std::move(nested)));
}

void TTiffDirectoryRewriter::Build(const IPtr<ITiffRewriteCallback>& Callback) {
  if (Callback) Callback->AddTagsToWrite(*this);
  FDoneInitialization = true;
  if (!FRewriteSource || !FSource) return;

  IPtr<IFoundTiffDirectory> found = Supports<IFoundTiffDirectory>(FSource);
  if (!found) {
    IPtr<ITiffDirectoryEnumerator> e = FSource->GetEnumerator();
    while (e->MoveNext()) {
      IPtr<ITiffTag> tag = e->Current();
      if (IndexOf(tag->ID()) >= 0) continue;
      bool write = true;
      if (Callback) Callback->ShouldWriteTag(FSource, tag->ID(), tag->DataType(), write);
      if (write) InsertTag(std::make_unique<TExternalTiffTagToWrite>(this, tag));
    }
    return;
  }

  FSourceInfo = found->TagInfo();
  FSourceParser = found->Parser();
  if (auto* foundObj = dynamic_cast<TFoundTiffDirectory*>(found.get())) FShared->Taken.insert(foundObj->Offset());

  for (const TTiffTagInfo& info : FSourceInfo) {
    if (!info.IsWellFormed() || IndexOf(info.ID) >= 0) continue;
    bool write = true;
    if (Callback) Callback->ShouldWriteTag(FSource, info.ID, info.DataType, write);
    if (!write) continue;

    if (IsSubDirectoryPointer(info)) {
      uint32_t target;
      FSourceParser->LoadTagData(info, &target);
      bool unloadable;
      std::unique_ptr<TTiffDirectoryRewriter> nested = FollowSubDirectory(target, info.ID, Callback, unloadable);
      if (nested) InsertTag(std::make_unique<TTiffSubDirToWrite>(this, info.ID, std::move(nested)));
      // A pointer whose target does not load is copied as it was; one that is not followed
      // (its directory is taken already, or too deep) goes with its directory.
      if (!unloadable) continue;
    } else if (IsSubDirectoryArray(info)) {
      // Every pointer of the array is followed and its directory rebuilt with its data;
      // copied as they were, the old offsets would point into the middle of the new file.
      std::vector<uint32_t> targets(size_t(info.ElementCount));
      FSourceParser->LoadTagData(info, targets.data());
      TTiffSubDirToWrite::TDirectories nested;
      for (uint32_t target : targets) {
        bool unloadable;
        if (auto r = FollowSubDirectory(target, info.ID, Callback, unloadable)) nested.push_back(std::move(r));
      }
      // A pointer that leads nowhere, loops back or repeats one already taken leaves the
      // array; an array left empty is dropped.
      if (!nested.empty())
        InsertTag(std::make_unique<TTiffSubDirToWrite>(this, info.ID, info.DataType, std::move(nested)));
      continue;
    }
    auto tag = std::make_unique<TInternaTiffTagToWrite>(this, info, FSourceParser);
    TInternaTiffTagToWrite* raw = tag.get();
    InsertTag(std::move(tag));
    if (info.ID == 279 || info.ID == 325 || info.ID == 514) AdoptImageData(*raw);
  }
}

std::unique_ptr<TTiffDirectoryRewriter> TTiffDirectoryRewriter::FollowSubDirectory(
    uint32_t Target, TTiffTagID ID, const IPtr<ITiffRewriteCallback>& Callback, bool& Unloadable) {
  Unloadable = false;
  // A pointer back into a directory being rebuilt would recurse without end, and repeated
  // pointers to one directory would multiply the work level by level: a directory already
  // taken, nesting beyond reason or a spent budget is not followed.
  if (FShared->Taken.count(int64_t(Target)) || FDepth >= MaxTiffSubDirectoryDepth ||
      FShared->SubDirectoryCost >= MaxTiffSubDirectoryCost)
    return nullptr;
  IPtr<IFoundTiffDirectory> sub;
  if (!TFoundTiffDirectory::TryCreate(FSourceParser, FSource, ID, Target, sub)) {
    Unloadable = true;
    return nullptr;
  }
  FShared->SubDirectoryCost += 1 + sub->TagCount();
  std::unique_ptr<TTiffDirectoryRewriter> nested(
      new TTiffDirectoryRewriter(IPtr<ITiffDirectory>(sub), Callback, FShared, FDepth + 1));
  if (!nested->FRewriteSource) return nullptr;
  return nested;
}

void TTiffDirectoryRewriter::AdoptImageData(TInternaTiffTagToWrite& Counts) {
  if (!FImageInfo.empty()) return;
  TTiffTagID partnerID = Counts.ID() == 279 ? 273 : Counts.ID() == 325 ? 324 : 513;
  int32_t i = IndexOf(partnerID);
  if (i < 0) return;
  auto* offsets = dynamic_cast<TInternaTiffTagToWrite*>(FTagsToWrite[size_t(i)].get());
  if (!offsets || offsets->ElementCount() != Counts.ElementCount()) return;
  uint16_t ot = offsets->DataType(), ct = Counts.DataType();
  if (!(ot == tdWord || ot == tdLongWord || ot == tdSubDirectory)) return;
  if (!(ct == tdWord || ct == tdLongWord || ct == tdLongInt)) return;
  std::vector<uint32_t> offs = offsets->Values32(), counts = Counts.Values32();
  const int64_t limit = FSourceParser->Stream().GetSize() - FSourceParser->BasePosition();
  for (uint32_t v : offs)
    if (v < 8 || int64_t(v) >= limit) return;
  FImageInfo.resize(offs.size());
  for (size_t k = 0; k < offs.size(); ++k) {
    FImageInfo[k].ByteCount = counts[k];
    FImageInfo[k].OldOffset = offs[k];
  }
  offsets->SetKind(TInternaTiffTagToWrite::ImageOffsets);
  Counts.SetKind(TInternaTiffTagToWrite::ImageByteCounts);
}

// One layout and write pass over the kept rewriters of the main chain.
struct TTiffRewritePass {
  using TTag = TTiffDirectoryRewriter::TTagToWrite;
  TTag* MakerNote = nullptr;  // the first directory's note, kept at its place
  // The notes that keep their bytes where they were (MakerNote among them), and the notes
  // that move, whose offsets are rebased when written.
  std::vector<TTag*> Kept, Moved;
  int64_t Next = 8;
  int64_t OutStart = 0;
  TEndianness Order = SmallEndian;
  std::vector<uint8_t> Buffer;
  int64_t SourceLimit = 0;  // the source's size from its base position

  static std::shared_ptr<TTiffDirectoryRewriter::TShared> NewShared() {
    return std::make_shared<TTiffDirectoryRewriter::TShared>();
  }
  static std::unique_ptr<TTiffDirectoryRewriter> NewRewriter(
      IPtr<ITiffDirectory> Source, const IPtr<ITiffRewriteCallback>& Callback,
      std::shared_ptr<TTiffDirectoryRewriter::TShared> Shared) {
    return std::unique_ptr<TTiffDirectoryRewriter>(new TTiffDirectoryRewriter(std::move(Source), Callback, std::move(Shared), 0));
  }

  // Directories and values start on a word boundary, as the format asks (readers warn of
  // odd offsets; the padding byte stays zero); image blocks follow each other byte for byte.
  // Nothing is placed over a maker note kept where it was.
  uint32_t Allocate(int64_t size, bool aligned = true) {
    if (aligned) Next += Next & 1;
    for (bool moved = true; moved;) {
      moved = false;
      for (const TTag* k : Kept) {
        const int64_t kStart = k->NewDataOffset, kEnd = kStart + k->ElementCount();
        if (Next < kEnd && Next + size > kStart) {
          Next = aligned ? kEnd + (kEnd & 1) : kEnd;
          moved = true;
        }
      }
    }
    int64_t r = Next;
    Next += size;
    // The format's offsets are 32 bits wide.
    if (Next > UINT32_MAX) throw EInvalidTiffData(SInvalidTiffData);
    return uint32_t(r);
  }

  bool IsKept(const TTag* t) const { return std::find(Kept.begin(), Kept.end(), t) != Kept.end(); }

  void Layout(TTiffDirectoryRewriter& R) {
    R.FNewIFDOffset = Allocate(6 + 12 * int64_t(R.FTagsToWrite.size()));
    for (size_t i = 0; i < R.FTagsToWrite.size(); ++i) {
      TTag* t = R.FTagsToWrite[i].get();
      if (IsKept(t)) continue;
      if (t->DataSize() <= 4)
        t->NewDataOffset = R.FNewIFDOffset + 10 + 12 * uint32_t(i);
      else
        t->NewDataOffset = Allocate(t->DataSize());
      if (auto* sub = dynamic_cast<TTiffDirectoryRewriter::TTiffSubDirToWrite*>(t))
        for (auto& d : sub->FDirectories) Layout(*d);
    }
    for (auto& item : R.FImageInfo) item.NewOffset = Allocate(item.ByteCount, false);
  }

  // Image blocks must lie inside the source before anything is written, so that a count
  // past its end fails early and no buffer of such a size is made.
  void CheckImages(const TTiffDirectoryRewriter& R) {
    if (!R.FImageInfo.empty()) {
      const int64_t limit = R.FSourceParser->Stream().GetSize() - R.FSourceParser->BasePosition();
      for (const auto& item : R.FImageInfo)
        if (int64_t(item.OldOffset) + item.ByteCount > limit) throw EReadError(RTLConsts::SReadError);
    }
    for (const auto& t : R.FTagsToWrite)
      if (auto* sub = dynamic_cast<const TTiffDirectoryRewriter::TTiffSubDirToWrite*>(t.get()))
        for (const auto& d : sub->FDirectories) CheckImages(*d);
  }

  void WritePadded(TTag& t, TStream& s, int64_t minSize) {
    int64_t start = s.GetPosition();
    t.WriteData(s, Order);
    static const uint8_t zeros[16] = {};
    for (int64_t left = minSize - (s.GetPosition() - start); left > 0; left -= 16)
      s.WriteBuffer(zeros, std::min<int64_t>(left, 16));
  }

  void Write(TTiffDirectoryRewriter& R, TStream& s, uint32_t nextIFD) {
    s.SetPosition(OutStart + R.FNewIFDOffset);
    WriteWord(s, uint16_t(R.FTagsToWrite.size()), Order);
    for (auto& t : R.FTagsToWrite) {
      WriteWord(s, t->ID(), Order);
      WriteWord(s, t->DataType(), Order);
      WriteLongInt(s, t->ElementCount(), Order);
      if (t->DataSize() > 4) {
        WriteLongWord(s, t->NewDataOffset, Order);
      } else {
        WritePadded(*t, s, 4);
      }
    }
    WriteLongWord(s, nextIFD, Order);
    for (auto& t : R.FTagsToWrite) {
      if (t->DataSize() > 4) {
        s.SetPosition(OutStart + t->NewDataOffset);
        if (t->NewDataOffset != t->OldDataOffset() && std::find(Moved.begin(), Moved.end(), t.get()) != Moved.end())
          WriteRebasedNote(*t, s);
        else
          WritePadded(*t, s, t->DataSize());
      }
      if (auto* sub = dynamic_cast<TTiffDirectoryRewriter::TTiffSubDirToWrite*>(t.get()))
        for (auto& d : sub->FDirectories) Write(*d, s, 0);
    }
    for (const auto& item : R.FImageInfo) {
      if (item.ByteCount == 0) continue;
      if (Buffer.size() < item.ByteCount) Buffer.resize(item.ByteCount);
      TStream& src = R.FSourceParser->Stream();
      src.SetPosition(R.FSourceParser->BasePosition() + item.OldOffset);
      src.ReadBuffer(Buffer.data(), item.ByteCount);
      s.SetPosition(OutStart + item.NewOffset);
      s.WriteBuffer(Buffer.data(), item.ByteCount);
    }
  }

  // A note that moves takes the offsets that count from the TIFF header along (as the
  // camera's reader finds them in the note's layout); a note of a layout not known to have
  // any goes as it was.
  void WriteRebasedNote(TTag& t, TStream& s) {
    TMemoryStream bytes;
    t.WriteData(bytes, Order);
    bytes.SetSize(std::max<int64_t>(bytes.GetSize(), t.DataSize()));
    IERebaseMakerNote(static_cast<uint8_t*>(bytes.Memory()), t.DataSize(), t.OldDataOffset(), t.NewDataOffset,
                      Order == SmallEndian);
    s.WriteBuffer(bytes.Memory(), t.DataSize());
  }

  // The maker notes of every EXIF sub-directory below R, on every page.
  static void CollectMakerNotes(TTiffDirectoryRewriter& R, std::vector<TTag*>& Notes) {
    for (auto& t : R.FTagsToWrite) {
      auto* sub = dynamic_cast<TTiffDirectoryRewriter::TTiffSubDirToWrite*>(t.get());
      if (!sub) continue;
      for (auto& d : sub->FDirectories) {
        if (sub->ID() == 34665) {
          const int32_t m = d->IndexOf(37500);
          if (m >= 0) Notes.push_back(d->FTagsToWrite[size_t(m)].get());
        }
        CollectMakerNotes(*d, Notes);
      }
    }
  }

  // Every note but the one kept in place moves with the layout. A note whose layout is not
  // known (its offsets, if it has any, cannot be found) stays where it was when no other
  // kept note or the header is there; one that can be rebased moves. Real files have a
  // note or two; past a few dozen kept ones (each placement steps around all of them) the
  // rest move as they are.
  static constexpr size_t MaxKeptMakerNotes = 32;
  void PlanMakerNotes(std::vector<std::unique_ptr<TTiffDirectoryRewriter>>& Pages) {
    if (MakerNote) Kept.push_back(MakerNote);
    std::vector<TTag*> notes;
    for (auto& r : Pages) CollectMakerNotes(*r, notes);
    for (TTag* note : notes) {
      if (note == MakerNote || note->DataType() != tdUndefined || note->ElementCount() <= 4 ||
          note->OldDataOffset() < Next)
        continue;
      TMemoryStream data;
      note->WriteData(data, Order);
      if (data.GetSize() < note->DataSize()) continue;
      const TIEMakerNoteLayout layout = IEMakerNoteLayout(static_cast<const uint8_t*>(data.Memory()), note->DataSize(),
                                                          note->OldDataOffset(), Order == SmallEndian);
      if (layout.Base != TIEMakerNoteBase::Unknown) {
        Moved.push_back(note);
        continue;
      }
      const int64_t start = note->OldDataOffset(), end = start + note->ElementCount();
      if (end > SourceLimit || Kept.size() >= MaxKeptMakerNotes) continue;
      bool free = true;
      for (const TTag* k : Kept)
        if (start < int64_t(k->NewDataOffset) + k->ElementCount() && end > int64_t(k->NewDataOffset)) free = false;
      if (!free) continue;
      note->NewDataOffset = note->OldDataOffset();
      Kept.push_back(note);
    }
  }

  // The maker note of the first directory's EXIF sub-directory keeps its offset: maker
  // notes often hold offsets of their own.
  void PreserveMakerNotePosition(TTiffDirectoryRewriter& First) {
    int32_t i = First.IndexOf(34665);
    if (i < 0) return;
    auto* exifTag = dynamic_cast<TTiffDirectoryRewriter::TTiffSubDirToWrite*>(First.FTagsToWrite[size_t(i)].get());
    if (!exifTag || exifTag->FDirectories.size() != 1) return;
    TTiffDirectoryRewriter& exif = *exifTag->FDirectories.front();
    int32_t m = exif.IndexOf(37500);
    if (m < 0) return;
    TTag* note = exif.FTagsToWrite[size_t(m)].get();
    if (note->DataType() != tdUndefined || note->ElementCount() <= 4 || note->OldDataOffset() < 8) return;
    note->NewDataOffset = note->OldDataOffset();
    MakerNote = note;

    int32_t k = exif.IndexOf(59933);
    if (k < 0) return;
    TTag* schema = exif.FTagsToWrite[size_t(k)].get();
    if (schema->DataType() != tdLongInt || schema->ElementCount() != 1) return;
    int32_t value = 0;
    if (auto* ext = dynamic_cast<TTiffDirectoryRewriter::TExternalTiffTagToWrite*>(schema)) {
      if (ext->FTag->Data().GetSize() < 4) return;
      std::memcpy(&value, ext->FTag->Data().Bytes(), 4);
    } else if (auto* in = dynamic_cast<TTiffDirectoryRewriter::TInternaTiffTagToWrite*>(schema)) {
      in->FParser->LoadTagData(TTiffTagInfo{0, schema->OldDataOffset(), 59933, tdLongInt, 1}, &value);
    } else {
      return;
    }
    int64_t moved = int64_t(note->NewDataOffset) + value;
    if (moved < 8 || moved > int64_t(UINT32_MAX) - 16) return;
    // A shift that would carry the maker note past the end of the source's data is refused:
    // the output would otherwise grow to wherever the schema tag points.
    if (moved + note->ElementCount() > SourceLimit) return;
    note->NewDataOffset = uint32_t(moved);
    exif.FTagsToWrite.erase(exif.FTagsToWrite.begin() + k);
  }
};

void RewriteTiff(TStream& InStream, TStream& OutStream, IPtr<ITiffRewriteCallback> Callback) {
  TTiffRewritePass pass;
  pass.OutStart = OutStream.GetPosition();
  IPtr<ITiffParser> parser(New<TTiffParser>(&InStream, soReference));
  pass.Order = parser->Endianness();
  pass.SourceLimit = InStream.GetSize() - parser->BasePosition();

  // Canon's raw files extend the header: "CR", the version and the offset of the raw
  // image's directory. Readers take the file for one only with these bytes: they are kept,
  // the offset following its directory.
  uint8_t cr2[4] = {};
  uint32_t rawDir = 0;
  bool isCr2 = false;
  const int64_t base = parser->BasePosition();
  {
    uint32_t first = 0;
    InStream.SetPosition(base + 4);
    if (pass.SourceLimit >= 16 && TryReadLongWord(InStream, pass.Order, first) && first >= 16 &&
        InStream.Read(cr2, 4) == 4 && cr2[0] == 'C' && cr2[1] == 'R' && TryReadLongWord(InStream, pass.Order, rawDir))
      isCr2 = true, pass.Next = 16;
  }
  TTiffDirectoryRewriter* raw = nullptr;

  std::vector<std::unique_ptr<TTiffDirectoryRewriter>> kept;
  auto shared = pass.NewShared();
  TTiffParserEnumerator e = parser->GetEnumerator();
  while (e.MoveNext()) {
    const TTiffTagInfoDynArray tags = e.Current()->TagInfo();
    auto r = pass.NewRewriter(IPtr<ITiffDirectory>(e.Current()), Callback, shared);
    if (!r->RewriteSource()) continue;
    if (isCr2 && !tags.empty() && int64_t(tags.front().HeaderOffset) == int64_t(rawDir) + 2) raw = r.get();
    kept.push_back(std::move(r));
  }
  if (kept.empty()) {
    OutStream.SetPosition(pass.OutStart);
    WriteTiffHeader(OutStream, pass.Order, 0);
    return;
  }
  pass.PreserveMakerNotePosition(*kept.front());
  pass.PlanMakerNotes(kept);
  for (auto& r : kept) pass.Layout(*r);
  for (const auto* note : pass.Kept)
    pass.Next = std::max<int64_t>(pass.Next, int64_t(note->NewDataOffset) + note->ElementCount());
  for (auto& r : kept) pass.CheckImages(*r);

  OutStream.SetPosition(pass.OutStart);
  WriteTiffHeader(OutStream, pass.Order, kept.front()->NewIFDOffset());
  if (isCr2) {
    // Without its raw directory the file is a plain TIFF: the bytes name none.
    if (raw) OutStream.WriteBuffer(cr2, 4), WriteLongWord(OutStream, raw->NewIFDOffset(), pass.Order);
    else OutStream.WriteBuffer("\0\0\0\0\0\0\0\0", 8);
  }
  if (OutStream.GetSize() < pass.OutStart + pass.Next) OutStream.SetSize(pass.OutStart + pass.Next);
  for (size_t i = 0; i < kept.size(); ++i)
    pass.Write(*kept[i], OutStream, i + 1 < kept.size() ? kept[i + 1]->NewIFDOffset() : 0);
  OutStream.SetPosition(pass.OutStart + pass.Next);
}

HRESULT TSimpleTiffRewriteCallbackImpl::QueryInterface(const TGUID& IID, IInterface** Obj) {
  if (::QueryInterfaceTable<IInterface, ITiffRewriteCallback>(this, IID, Obj)) return S_OK;
  return FOwner->QueryInterface(IID, Obj);
}

namespace {

// The owner's bytes as the data of a LONG tag: padded with zeros to whole LONGs, and held
// so that the LONGs written in the file's byte order give the bytes as they were (readers
// take the tag's value as the byte stream it holds).
class TLongWordBytes : public TNoRefCountInterfacedObject, public virtual IStreamPersistEx {
 public:
  TLongWordBytes(IStreamPersistEx& AOwner, TEndianness AOrder) : FOwner(AOwner), FOrder(AOrder) {}
  PWK_QUERY_INTERFACES(TNoRefCountInterfacedObject, IStreamPersistEx, IStreamPersist)
  void LoadFromStream(TStream&) override {}
  void SaveToStream(TStream& Stream) override {
    TMemoryStream bytes;
    FOwner.SaveToStream(bytes);
    bytes.SetSize((bytes.GetSize() + 3) / 4 * 4);  // the new bytes are zero
    auto* p = static_cast<uint8_t*>(bytes.Memory());
    if ((FOrder == BigEndian) == (std::endian::native == std::endian::little))
      for (int64_t i = 0; i + 4 <= bytes.GetSize(); i += 4) std::reverse(p + i, p + i + 4);
    Stream.WriteBuffer(p, bytes.GetSize());
  }
  bool Empty() override { return FOwner.Empty(); }

 private:
  IStreamPersistEx& FOwner;
  TEndianness FOrder;
};

}  // namespace

void TSimpleTiffRewriteCallbackImpl::AddTagsToWrite(TTiffDirectoryRewriter& Rewriter) {
  IPtr<ITiffDirectory> src = Rewriter.Source();
  if (!src || src->Parent() || src->Index() != 0 || FOwner->Empty()) return;
  // XMP is stored as BYTEs. IPTC keeps the type the file had for it (writers use LONG,
  // UNDEFINED or BYTE); a new one is LONG, as TIFF writers and readers declare it.
  uint16_t type = FMetadataTagID == 33723 ? uint16_t(tdLongWord) : uint16_t(tdByte);
  IPtr<ITiffTag> old;
  if (FMetadataTagID == 33723 && src->FindTag(FMetadataTagID, old)) {
    const uint16_t found = old->DataType();
    if (found == tdByte || found == tdUndefined || found == tdLongWord) type = found;
  }
  if (type != tdLongWord) {
    Rewriter.AddTag(FMetadataTagID, FOwner, type);
    return;
  }
  IPtr<IFoundTiffDirectory> found = Supports<IFoundTiffDirectory>(src);
  TLongWordBytes bytes(*FOwner, found ? found->Parser()->Endianness() : SmallEndian);
  Rewriter.AddTag(FMetadataTagID, &bytes, tdLongWord);
}

void TSimpleTiffRewriteCallbackImpl::ShouldWriteTag(const IPtr<ITiffDirectory>& Source, TTiffTagID TagID, uint16_t,
                                                    bool& WriteTag) {
  if (TagID == FMetadataTagID && Source && !Source->Parent()) WriteTag = false;
}

// ---- damage ----

namespace {

// The walk of TiffDamage: what the directories name, checked against the stream's end.
class TTiffDamageWalk {
 public:
  TTiffDamageWalk(TStream& S, int64_t Base, TEndianness E) : FStream(S), FBase(Base), FEnd(S.GetSize()), FOrder(E) {}

  std::string Run(uint32_t First) {
    uint32_t next = First;
    for (int index = 0; next != 0 && index < 4096; ++index) {
      if (!FSeen.insert(next).second) break;
      next = Directory(next, "directory " + std::to_string(index), true, 0);
    }
    return FDamage;
  }

 private:
  TStream& FStream;
  const int64_t FBase, FEnd;
  const TEndianness FOrder;
  std::string FDamage;  // of the damaged part that starts first: where the file was cut
  int64_t FDamageFrom = INT64_MAX;
  std::set<uint32_t> FSeen;
  int64_t FCost = 0;

  // Length bytes from From (relative to the base) hold What: past the end is damage.
  bool Within(int64_t From, int64_t Length, const std::string& What) {
    const int64_t from = FBase + From, to = from + Length;
    if (to <= FEnd) return true;
    if (from >= FDamageFrom) return false;
    FDamageFrom = from;
    FDamage = "damaged: the file ends at byte " + std::to_string(FEnd) + (from < FEnd ? ", inside " : ", before ") +
              What + " (bytes " + std::to_string(from) + " to " + std::to_string(to - 1) + ")";
    return false;
  }

  uint32_t Word(int64_t At, int32_t Size) {
    FStream.SetPosition(FBase + At);
    if (Size == 2) {
      uint16_t v = 0;
      TryReadWord(FStream, FOrder, v);
      return v;
    }
    uint32_t v = 0;
    TryReadLongWord(FStream, FOrder, v);
    return v;
  }

  struct TEntry {
    uint16_t ID, Type;
    uint32_t Count;
    int64_t ValueAt;  // where the values lie (the entry's value field for 4 bytes or fewer)
  };

  static std::string SubName(uint16_t ID) {
    switch (ID) {
      case 34665: return "the EXIF directory";
      case 34853: return "the GPS directory";
      case 40965: return "the interoperability directory";
      default: return "the sub-directory of tag " + std::to_string(ID);
    }
  }

  // One directory at At: its entries, the values and image blocks they name, and the
  // sub-directories they point to. The next directory's offset (of the main chain) or 0.
  uint32_t Directory(uint32_t At, const std::string& Name, bool Main, int Depth) {
    if (At < 8) return 0;  // no place for a directory: an offset no cut makes
    if (!Within(At, 2, Name + " at byte " + std::to_string(FBase + At))) return 0;
    const uint32_t n = Word(At, 2);
    const int64_t size = 2 + 12 * int64_t(n) + (Main ? 4 : 0);
    if (!Within(At, size, Name + " of " + std::to_string(n) + " entries")) return 0;
    FCost += 1 + n;
    std::vector<TEntry> entries;
    entries.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
      const int64_t e = int64_t(At) + 2 + 12 * int64_t(i);
      TEntry t{uint16_t(Word(e, 2)), uint16_t(Word(e + 2, 2)), Word(e + 4, 4), e + 8};
      if (t.Type < 1 || t.Type > 13) continue;  // a type no reader knows names no bytes
      const int64_t bytes = int64_t(t.Count) * TiffElementSizes[t.Type];
      if (bytes > 4) {
        t.ValueAt = Word(e + 8, 4);
        if (!Within(t.ValueAt, bytes, "the value of tag " + std::to_string(t.ID) + " of " + Name)) continue;
      }
      entries.push_back(t);
    }
    const uint32_t next = Main ? Word(int64_t(At) + 2 + 12 * int64_t(n), 4) : 0;
    Blocks(entries, Name);
    for (const TEntry& t : entries) {
      if (Depth >= MaxTiffSubDirectoryDepth || FCost > MaxTiffSubDirectoryCost) break;
      TTiffTagInfo info;
      info.ID = t.ID;
      info.DataType = t.Type;
      info.ElementCount = int32_t(std::min<uint32_t>(t.Count, INT32_MAX));
      // Only the tags that name directories by their number: a value of type IFD under
      // another tag may be no directory at all, and what it points to no part of the file.
      if (!IsDirectoryPointerTag(t.ID) || (!IsSubDirectoryPointer(info) && !IsSubDirectoryArray(info))) continue;
      for (uint32_t k = 0; k < t.Count && k < 256; ++k) {
        const uint32_t sub = Word(t.ValueAt + 4 * int64_t(k), 4);
        if (sub == 0 || !FSeen.insert(sub).second) continue;
        Directory(sub, SubName(t.ID), false, Depth + 1);
      }
    }
    return next;
  }

  const TEntry* Find(const std::vector<TEntry>& Entries, uint16_t ID) {
    for (const TEntry& t : Entries)
      if (t.ID == ID) return &t;
    return nullptr;
  }

  // The strips, tiles and JPEG thumbnail a directory names by offsets and byte counts.
  void Blocks(const std::vector<TEntry>& Entries, const std::string& Name) {
    static const struct {
      uint16_t Offsets, Counts;
      const char* What;
    } pairs[] = {{273, 279, "strip"}, {324, 325, "tile"}, {513, 514, "the JPEG picture"}};
    for (const auto& p : pairs) {
      const TEntry *o = Find(Entries, p.Offsets), *c = Find(Entries, p.Counts);
      if (!o || !c || o->Count != c->Count) continue;
      auto size = [](const TEntry& t) { return t.Type == tdWord ? 2 : t.Type == tdLongWord || t.Type == tdSubDirectory ? 4 : 0; };
      const int32_t os = size(*o), cs = size(*c);
      if (!os || !cs) continue;
      for (uint32_t i = 0; i < o->Count; ++i) {
        const uint32_t at = Word(o->ValueAt + os * int64_t(i), os), length = Word(c->ValueAt + cs * int64_t(i), cs);
        if (length == 0) continue;
        const std::string what = p.Offsets == 513 ? std::string(p.What) + " of " + Name
                                                  : std::string(p.What) + " " + std::to_string(i) + " of " + Name;
        if (!Within(at, length, what)) break;
      }
    }
  }
};

}  // namespace

std::string TiffDamage(TStream& Stream) {
  const int64_t base = Stream.GetPosition();
  TEndianness order;
  if (!TryReadTiffHeader(Stream, order, true)) {
    Stream.SetPosition(base);
    return {};
  }
  uint32_t first = 0;
  if (!TryReadLongWord(Stream, order, first)) {
    Stream.SetPosition(base);
    return "damaged: the file ends at byte " + std::to_string(Stream.GetSize()) + ", inside its TIFF header";
  }
  TTiffDamageWalk walk(Stream, base, order);
  std::string why = walk.Run(first);
  Stream.SetPosition(base);
  return why;
}
