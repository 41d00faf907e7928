/*
 * Moves files that exist only as data through the clipboard and drag and drop, as a block of file
 * descriptors plus contents fetched one item at a time. A descriptor block is a 32-bit count
 * followed by fixed-size records, and a record's position is also the lindex under which its
 * contents are requested. One set of formats reads every item at once into memory streams or
 * storages, while the on-demand format records only that contents can be had and opens a stream
 * when asked for an index. The data format joins both halves: it keeps its descriptors in the
 * UTF-16 layout whichever form arrived, and shows their names as a string list over those same
 * records.
 */
#include "dragdrop/DragDropVirtualFile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dragdrop/DragDropBytes.h"
#include "dragdrop/DropTarget.h"
#include "framework/EncodingTools.h"
#include "framework/SysUtils.h"
#include "imaging/core/util/IEImageLimits.h"
#include "platform/ClipboardFormats.h"

using Ole::ComPtr;
using Ole::Failed;
using Ole::IStorage;
using Ole::IStream;
using Ole::TStatStg;
using Ole::TYMED_HGLOBAL;
using Ole::TYMED_ISTORAGE;
using Ole::TYMED_ISTREAM;

namespace {

// Buffers and blocks are sized by signed 32-bit counts wherever they are handed on.
constexpr int64_t kMaxBlock = 0x7FFFFFFF;
// The most that one read asks for, and also the most that is allocated before any byte has
// arrived.
constexpr uint32_t kChunk = 1u << 20;


[[noreturn]] void IndexOutOfBounds(int32_t Index) {
  // The message is at most 42 characters long, even with -2147483648 as the index, so it is never
  // cut.
  char text[64];
  std::snprintf(text, sizeof text, "Filename index out of bounds (%d)", Index);
  throw Exception(text);
}

// A UTF-16 name cut to 259 units (never in the middle of a surrogate pair) and its zero.
std::u16string CutName(std::u16string Name) {
  // A reader stops at the first zero unit, so anything behind it would be lost on the way back; it
  // is dropped before the length is judged.
  const size_t nul = Name.find(u'\0');
  if (nul != std::u16string::npos) Name.resize(nul);
  if (Name.size() > size_t(kFileDescriptorNameChars - 1)) {
    Name.resize(size_t(kFileDescriptorNameChars - 1));
    // The cut can fall between the halves of a pair. With a pair at units 258 and 259, cutting to
    // 259 units leaves a lone high surrogate at the end, which goes too, so 258 units remain.
    if (Name.back() >= 0xD800 && Name.back() <= 0xDBFF) Name.pop_back();
  }
  return Name;
}

// Builds each unit from two bytes, low byte first, so Field may lie at any address. A field filled
// to the end without a zero yields all its units, and nothing behind it is read.
std::u16string ReadWideName(const uint8_t* Field) {
  std::u16string name;
  for (int32_t i = 0; i < kFileDescriptorNameChars; ++i) {
    const char16_t c = char16_t(Field[2 * i] | Field[2 * i + 1] << 8);
    if (c == 0) break;
    name += c;
  }
  return name;
}

// Clearing the whole field first supplies the terminating zero and leaves no remains of a longer
// earlier name. Field must have room for 2 * kFileDescriptorNameChars bytes.
void WriteWideName(uint8_t* Field, const std::u16string& Name) {
  std::memset(Field, 0, 2 * kFileDescriptorNameChars);
  const std::u16string cut = CutName(Name);
  for (size_t i = 0; i < cut.size(); ++i) {
    Field[2 * i] = uint8_t(cut[i]);
    Field[2 * i + 1] = uint8_t(cut[i] >> 8);
  }
}

// The length is bounded by the field, so a name without a zero ends with the field instead of
// running into the next record.
std::string ReadAnsiName(const uint8_t* Field) {
  const auto* p = reinterpret_cast<const char*>(Field);
  return std::string(p, strnlen(p, kFileDescriptorNameChars));
}

// Bytes is taken by value because it is shortened here. At most kFileDescriptorNameChars - 1 bytes
// are copied, so the last byte of the cleared field stays zero as the terminator.
void WriteAnsiName(uint8_t* Field, std::string Bytes) {
  std::memset(Field, 0, kFileDescriptorNameChars);
  const size_t nul = Bytes.find('\0');
  if (nul != std::string::npos) Bytes.resize(nul);
  Bytes.resize(std::min<size_t>(Bytes.size(), kFileDescriptorNameChars - 1));
  std::memcpy(Field, Bytes.data(), Bytes.size());
}

// The group descriptor offered in the preferred form, else the other; nil when neither is.
TFileGroupDescriptorCustomClipboardFormat* ReadDescriptors(IDataObject* DataObject, bool PreferUnicode,
                                                           TAnsiFileGroupDescriptorClipboardFormat& Ansi,
                                                           TUnicodeFileGroupDescriptorClipboardFormat& Unicode) {
  // The result points at the caller's Ansi or Unicode object, so both must outlive its use. One
  // cast in each line gives the two branches the common base type.
  TFileGroupDescriptorCustomClipboardFormat* first = PreferUnicode ? static_cast<TFileGroupDescriptorCustomClipboardFormat*>(&Unicode) : &Ansi;
  TFileGroupDescriptorCustomClipboardFormat* second = PreferUnicode ? static_cast<TFileGroupDescriptorCustomClipboardFormat*>(&Ansi) : &Unicode;
  // Only the preferred form is asked whether it is offered. The other is simply tried, and a
  // failing GetData is what reports that nothing was there.
  TFileGroupDescriptorCustomClipboardFormat* f = first->HasValidFormats(DataObject) ? first : second;
  return f->GetData(DataObject) ? f : nullptr;
}

// Every byte of a stream from position 0, exactly as many as Size; false when the stream
// fails, ends early or the size is beyond what a memory stream may hold. The memory grows
// with the bytes that arrive, so a size claim alone allocates nothing.
bool ReadWholeStream(IStream* Source, uint64_t Size, TMemoryStream& Dest) {
  // The first test also protects the cast in the second: a size of 2^63 or more would turn
  // negative as int64_t.
  if (Size > uint64_t(kMaxBlock) || !IEImageBytesAllowed(int64_t(Size))) return false;
  if (Failed(Source->Seek(0, Ole::STREAM_SEEK_SET, nullptr))) return false;
  // A size of 0 gives an empty buffer and skips the loop, so an empty file succeeds with an empty
  // stream.
  std::vector<uint8_t> chunk(size_t(std::min<uint64_t>(Size, kChunk)));
  uint64_t done = 0;
  bool ok = true;
  while (done < Size) {
    const uint32_t want = uint32_t(std::min<uint64_t>(Size - done, kChunk));
    uint32_t got = 0;
    // Reading nothing while bytes are still due means the stream is shorter than its stated size;
    // stopping here also prevents an endless loop.
    if (Failed(Source->Read(chunk.data(), want, &got)) || got == 0) {
      ok = false;
      break;
    }
    // A stream that reports more bytes than were asked for must not make the write below read past
    // the buffer.
    got = std::min(got, want);
    Dest.Write(chunk.data(), int32_t(got));
    done += got;
  }
  // Both streams go back to the start, after a failure too: the source for its next reader, the
  // copy for whoever receives it.
  Source->Seek(0, Ole::STREAM_SEEK_SET, nullptr);
  Dest.Seek(0, soBeginning);
  return ok;
}

}  // namespace

uint16_t FileContentsClipboardFormatId() {
  // The name is registered on the first call only; later calls return the stored number.
  static const uint16_t id = Platform::RegisterClipboardFormatName("FileContents");
  return id;
}

// --- class references -------------------------------------------------------------------------

DD_DEFINE_CLIPBOARD_FORMAT(TFileGroupDescriptorCustomClipboardFormat, TCustomSimpleClipboardFormat, nullptr)
DD_DEFINE_CLIPBOARD_FORMAT(TAnsiFileGroupDescriptorClipboardFormat, TFileGroupDescriptorCustomClipboardFormat,
                           &CreateClipboardFormatOf<TAnsiFileGroupDescriptorClipboardFormat>)
DD_DEFINE_CLIPBOARD_FORMAT(TUnicodeFileGroupDescriptorClipboardFormat, TFileGroupDescriptorCustomClipboardFormat,
                           &CreateClipboardFormatOf<TUnicodeFileGroupDescriptorClipboardFormat>)
DD_DEFINE_CLIPBOARD_FORMAT(TFileContentsClipboardFormat, TCustomAnsiStringClipboardFormat,
                           &CreateClipboardFormatOf<TFileContentsClipboardFormat>)
DD_DEFINE_CLIPBOARD_FORMAT(TFileContentsStreamClipboardFormat, TClipboardFormat,
                           &CreateClipboardFormatOf<TFileContentsStreamClipboardFormat>)
DD_DEFINE_CLIPBOARD_FORMAT(TFileContentsStreamOnDemandClipboardFormat, TClipboardFormat,
                           &CreateClipboardFormatOf<TFileContentsStreamOnDemandClipboardFormat>)
DD_DEFINE_CLIPBOARD_FORMAT(TFileContentsStorageClipboardFormat, TClipboardFormat,
                           &CreateClipboardFormatOf<TFileContentsStorageClipboardFormat>)
DD_DEFINE_DATA_FORMAT(TVirtualFileStreamDataFormat, TCustomDataFormat)

// --- group descriptor base --------------------------------------------------------------------

int64_t TFileGroupDescriptorCustomClipboardFormat::MaxCount() const {
  // Four bytes are taken by the count in front of the records. Keeping to this limit is what lets
  // block sizes be passed on as int32_t.
  return (kMaxBlock - 4) / DescriptorSize();
}

// The count is read from the block itself, so there is no second counter to keep in step. SetCount
// and CopyFrom refuse counts above MaxCount, so the value they leave fits an int32_t.
int32_t TFileGroupDescriptorCustomClipboardFormat::Count() const {
  return FBuffer.empty() ? 0 : int32_t(Le32(FBuffer.data()));
}

// Discards all former records and makes zeroed ones. A count out of range leaves the buffer empty,
// whereas a count of 0 leaves a block that holds just the count.
void TFileGroupDescriptorCustomClipboardFormat::SetCount(int32_t Value) {
  FBuffer.clear();
  if (Value < 0 || Value > MaxCount()) return;
  FBuffer.assign(size_t(BlockSize(Value)), 0);
  PutLe32(FBuffer.data(), uint32_t(Value));
}

// Reads as many bytes as the block's own count calls for, so the caller must know that they are
// there; LoadFromBuffer checks this first. Block must not lie in this object's own buffer, which
// is cleared before the block is read.
void TFileGroupDescriptorCustomClipboardFormat::CopyFrom(const void* Block) {
  FBuffer.clear();
  if (!Block) return;
  const int64_t n = Le32(Block);
  if (n > MaxCount()) return;
  const auto* b = static_cast<const uint8_t*>(Block);
  FBuffer.assign(b, b + BlockSize(n));
}

// Record 2, for example, starts at byte 4 + 2 * DescriptorSize(). The pointer leads into FBuffer
// and becomes invalid with the next SetCount, CopyFrom or successful load.
uint8_t* TFileGroupDescriptorCustomClipboardFormat::GetFileDescriptor(int32_t Index) {
  if (FBuffer.empty() || Index < 0 || Index >= Count()) return nullptr;
  return FBuffer.data() + 4 + int64_t(Index) * DescriptorSize();
}

// The cast only shares the lookup with the other overload; nothing is changed, and the result is
// const again.
const uint8_t* TFileGroupDescriptorCustomClipboardFormat::GetFileDescriptor(int32_t Index) const {
  return const_cast<TFileGroupDescriptorCustomClipboardFormat*>(this)->GetFileDescriptor(Index);
}

int32_t TFileGroupDescriptorCustomClipboardFormat::GetBufferSize() {
  return FBuffer.empty() ? 0 : int32_t(BlockSize(Count()));
}

bool TFileGroupDescriptorCustomClipboardFormat::SaveToBuffer(void* ABuffer, int32_t ASize) {
  // A buffer that is too small gets nothing at all rather than part of the records.
  if (!ABuffer || FBuffer.empty() || ASize < BlockSize(Count())) return false;
  std::memcpy(ABuffer, FBuffer.data(), FBuffer.size());
  return true;
}

bool TFileGroupDescriptorCustomClipboardFormat::LoadFromBuffer(const void* ABuffer, int32_t ASize) {
  if (!ABuffer || ASize < 4) return false;
  // In 64 bits: a count of 2^31 or more must not wrap round to a small block size.
  const int64_t n = Le32(ABuffer);
  // The bytes received must cover the stated count, while surplus bytes are ignored, since a
  // global memory block may be larger than the size asked for. A refused buffer leaves the former
  // records in place.
  if (n > MaxCount() || int64_t(ASize) < BlockSize(n)) return false;
  CopyFrom(ABuffer);
  return true;
}

// Throws for a bad index, also when there is no block at all. The name accessors call it first
// because GetFileDescriptor would answer nullptr and they add an offset to its result.
void TFileGroupDescriptorCustomClipboardFormat::CheckIndex(int32_t Index) const {
  if (Index < 0 || Index >= Count()) IndexOutOfBounds(Index);
}

// --- the two forms ----------------------------------------------------------------------------

uint16_t TAnsiFileGroupDescriptorClipboardFormat::GetClipboardFormat() const {
  static const uint16_t id = Platform::RegisterClipboardFormatName("FileGroupDescriptor");
  return id;
}

std::string TAnsiFileGroupDescriptorClipboardFormat::GetAnsiFilename(int32_t Index) const {
  CheckIndex(Index);
  // The name is the last part of a record and follows directly after the fixed part.
  return ReadAnsiName(GetFileDescriptor(Index) + kFileDescriptorFixedSize);
}

void TAnsiFileGroupDescriptorClipboardFormat::SetAnsiFilename(int32_t Index, const std::string& Value) {
  CheckIndex(Index);
  WriteAnsiName(GetFileDescriptor(Index) + kFileDescriptorFixedSize, Value);
}

// The name bytes are read as Windows-1252, whatever the locale, and returned as UTF-8.
std::string TAnsiFileGroupDescriptorClipboardFormat::GetFilename(int32_t Index) const {
  return EncodingTools::Windows1252ToUTF8(GetAnsiFilename(Index));
}

void TAnsiFileGroupDescriptorClipboardFormat::SetFilename(int32_t Index, const std::string& Value) {
  // Cut by characters before the conversion, as the UTF-16 form cuts.
  const std::u16string cut = CutName(EncodingTools::UTF8ToUTF16(Value));
  // The cut name goes back to UTF-8 because the conversion to Windows-1252 starts from there.
  SetAnsiFilename(Index, EncodingTools::UTF8ToWindows1252(EncodingTools::UTF16ToUTF8(cut)));
}

uint16_t TUnicodeFileGroupDescriptorClipboardFormat::GetClipboardFormat() const {
  static const uint16_t id = Platform::RegisterClipboardFormatName("FileGroupDescriptorW");
  return id;
}

std::u16string TUnicodeFileGroupDescriptorClipboardFormat::GetUnicodeFilename(int32_t Index) const {
  CheckIndex(Index);
  return ReadWideName(GetFileDescriptor(Index) + kFileDescriptorFixedSize);
}

void TUnicodeFileGroupDescriptorClipboardFormat::SetUnicodeFilename(int32_t Index, const std::u16string& Value) {
  CheckIndex(Index);
  WriteWideName(GetFileDescriptor(Index) + kFileDescriptorFixedSize, Value);
}

std::string TUnicodeFileGroupDescriptorClipboardFormat::GetFilename(int32_t Index) const {
  return EncodingTools::UTF16ToUTF8(GetUnicodeFilename(Index));
}

void TUnicodeFileGroupDescriptorClipboardFormat::SetFilename(int32_t Index, const std::string& Value) {
  // Cutting to the field's length is left to WriteWideName.
  SetUnicodeFilename(Index, EncodingTools::UTF8ToUTF16(Value));
}

// --- contents as bytes ------------------------------------------------------------------------

TFileContentsClipboardFormat::TFileContentsClipboardFormat() { FFormatEtc.lindex = 0; }

// --- contents read at once --------------------------------------------------------------------

TFileContentsStreamClipboardFormat::TFileContentsStreamClipboardFormat()
    : TClipboardFormat(TYMED_ISTREAM | TYMED_ISTORAGE), FStreams(new TStreamList) {}

TFileContentsStreamClipboardFormat::~TFileContentsStreamClipboardFormat() { delete FStreams; }

void TFileContentsStreamClipboardFormat::Clear() { FStreams->Clear(); }

// Registered in one direction only: these streams can fill a data stream format, which is the case
// AssignTo handles.
void TFileContentsStreamClipboardFormat::RegisterDataConversions(TClipboardFormatClass Self) {
  RegisterDataConversion(Self, TDataStreamDataFormat::StaticClass(), 0, {ccWriteToDataFormat});
}

// The descriptors supply the number of items and their names, and each index is then requested on
// its own. A refused request ends the loop with what was collected, while an item that cannot be
// used is skipped. Positions in FStreams can therefore differ from descriptor indices: if item 1
// of three is skipped, items 0 and 2 end up at 0 and 1, each under its own name.
bool TFileContentsStreamClipboardFormat::GetData(IDataObject* DataObject) {
  Clear();
  if (!DataObject) return false;
  TAnsiFileGroupDescriptorClipboardFormat ansi;
  TUnicodeFileGroupDescriptorClipboardFormat unicode;
  TFileGroupDescriptorCustomClipboardFormat* descriptors = ReadDescriptors(DataObject, true, ansi, unicode);
  if (!descriptors) return false;
  for (int32_t i = 0; i < descriptors->Count(); ++i) {
    // A copy, so the format's own lindex stays as it is.
    TFormatEtc fe = FormatEtc();
    fe.lindex = i;
    TStgMedium medium;
    if (Failed(DataObject->GetData(fe, medium))) break;
    ComPtr<IStream> stream;
    if (medium.tymed == TYMED_ISTORAGE) {
      // Attach takes over the reference that StorageToStream returns, without adding one.
      stream = ComPtr<IStream>::Attach(StorageToStream(medium.stg));
      Ole::ReleaseStgMedium(medium);
      if (!stream) break;
    } else if (medium.tymed == TYMED_ISTREAM && medium.stm) {
      // The pointer needs a reference of its own before the medium gives up the one it holds.
      stream = ComPtr<IStream>(medium.stm);
      Ole::ReleaseStgMedium(medium);
    } else {
      Ole::ReleaseStgMedium(medium);
      continue;
    }
    TStatStg st;
    // Without the name, Stat allocates no string that would have to be freed here.
    if (Failed(stream->Stat(&st, Ole::STATFLAG_NONAME))) continue;
    // The whole 64-bit size decides: contents of 2 GiB or more, or a stream that fails or
    // ends short of its stated size, are refused for that item alone.
    auto* memory = new TMemoryStream;
    bool ok = false;
    try {
      ok = ReadWholeStream(stream.get(), st.cbSize, *memory);
    } catch (const std::bad_alloc&) {
      // Running out of memory counts as a refused item, so the partly filled stream is deleted
      // below and the loop goes on.
      ok = false;
    }
    if (!ok) {
      delete memory;
      continue;
    }
    // From here the stream belongs to the list; only refused ones are deleted in this loop.
    FStreams->AddNamed(memory, descriptors->GetFilename(i));
  }
  return FStreams->Count() > 0;
}

bool TFileContentsStreamClipboardFormat::AssignTo(TCustomDataFormat* Dest) {
  if (auto* d = dynamic_cast<TDataStreamDataFormat*>(Dest)) {
    d->Streams().Assign(*FStreams);
    return true;
  }
  return false;
}

// --- contents on demand -----------------------------------------------------------------------

TFileContentsStreamOnDemandClipboardFormat::TFileContentsStreamOnDemandClipboardFormat()
    : TClipboardFormat(TYMED_HGLOBAL | TYMED_ISTREAM) {}

// Resets the two flags only; a handler set in OnGetStream stays.
void TFileContentsStreamOnDemandClipboardFormat::Clear() {
  FGotData = false;
  FDataRequested = false;
}

// No contents are copied from the data format. The flag notes that they can be delivered, and
// WriteToMedium fetches them from OnGetStream when a receiver asks.
bool TFileContentsStreamOnDemandClipboardFormat::Assign(TCustomDataFormat* Source) {
  if (dynamic_cast<TVirtualFileStreamDataFormat*>(Source)) {
    FDataRequested = true;
    return true;
  }
  return TClipboardFormat::Assign(Source);
}

bool TFileContentsStreamOnDemandClipboardFormat::AssignTo(TCustomDataFormat* Dest) {
  // There is nothing to hand over: the data format's own Assign merely asks this format whether it
  // has data.
  if (dynamic_cast<TVirtualFileStreamDataFormat*>(Dest)) return true;
  return TClipboardFormat::AssignTo(Dest);
}

bool TFileContentsStreamOnDemandClipboardFormat::GetData(IDataObject*) {
  // The contents stay at the source until the program asks for an item.
  FGotData = true;
  return true;
}

// Delivers one file from the stream that OnGetStream opens, either as that stream or copied into a
// memory block. AMedium is touched only on success, so a failed call leaves the caller's medium as
// it was.
bool TFileContentsStreamOnDemandClipboardFormat::WriteToMedium(const TFormatEtc& AFormatEtcIn, TStgMedium& AMedium) {
  // An lindex of -1 names no particular item and is taken as the first file.
  const int32_t index = AFormatEtcIn.lindex == -1 ? 0 : AFormatEtcIn.lindex;
  if (!OnGetStream || (AFormatEtcIn.tymed & FormatEtc().tymed) == 0 || index < 0) return false;
  IStream* raw = nullptr;
  OnGetStream(this, index, raw);
  if (!raw) return false;
  // The handler's reference passes to this pointer, so every return below releases it unless it is
  // detached. The handler must therefore hand out a reference it does not release itself.
  ComPtr<IStream> stream = ComPtr<IStream>::Attach(raw);
  // A receiver that accepts both kinds gets the stream, which needs no copying. Its position stays
  // where the handler left it, unlike in the memory case below.
  if (AFormatEtcIn.tymed & TYMED_ISTREAM) {
    AMedium = TStgMedium{};
    AMedium.tymed = TYMED_ISTREAM;
    AMedium.stm = stream.Detach();
    return true;
  }
  if (!(AFormatEtcIn.tymed & TYMED_HGLOBAL)) return false;
  TStatStg st;
  if (Failed(stream->Stat(&st, Ole::STATFLAG_NONAME))) return false;
  // Refused before anything is allocated when no memory block can hold the size.
  if (st.cbSize > uint64_t(kMaxBlock) || !IEImageBytesAllowed(int64_t(st.cbSize))) return false;
  if (Failed(stream->Seek(0, Ole::STREAM_SEEK_SET, nullptr))) return false;
  // The block grows with the bytes that arrive, up to the stated size.
  uint64_t capacity = std::min<uint64_t>(st.cbSize, kChunk);
  Ole::HGLOBAL block = Ole::GlobalAlloc(Ole::GHND, capacity);
  if (!block) return false;
  uint64_t done = 0;
  bool ok = true;
  while (done < st.cbSize) {
    // Doubles the block up to the stated size: for 5 MiB it grows from 1 to 2, 4 and then 5 MiB.
    if (done == capacity) {
      const uint64_t grown = std::min<uint64_t>(st.cbSize, capacity * 2);
      Ole::HGLOBAL bigger = Ole::GlobalReAlloc(block, grown, Ole::GMEM_MOVEABLE);
      if (!bigger) {
        ok = false;
        break;
      }
      block = bigger;
      capacity = grown;
    }
    // Locked anew in each round, because growing the block may move it and an earlier pointer
    // would no longer hold.
    auto* p = static_cast<uint8_t*>(Ole::GlobalLock(block));
    uint32_t got = 0;
    const uint32_t want = uint32_t(std::min<uint64_t>(capacity - done, kChunk));
    const bool failed = !p || Failed(stream->Read(p + done, want, &got));
    Ole::GlobalUnlock(block);
    if (failed || got == 0) {
      ok = false;
      break;
    }
    // Capped at the amount asked for, so done never passes capacity and the subtraction above
    // cannot wrap round.
    done += std::min(got, want);
  }
  // A stream that ends early is refused as a whole; the receiver never gets a partly filled block.
  if (!ok) {
    Ole::GlobalFree(block);
    return false;
  }
  AMedium = TStgMedium{};
  AMedium.tymed = TYMED_HGLOBAL;
  // The block now belongs to the medium, and whoever releases the medium frees it.
  AMedium.hGlobal = block;
  return true;
}

// Requests one item and turns whichever medium arrives into a stream. The caller owns the one
// reference returned; nullptr means that the item could not be had.
IStream* TFileContentsStreamOnDemandClipboardFormat::GetStream(IDataObject* DataObject, int32_t Index) {
  if (!DataObject) return nullptr;
  TFormatEtc fe = FormatEtc();
  // Storages are accepted here in addition to the format's own media, since StorageToStream can
  // turn them into a stream.
  fe.tymed |= TYMED_ISTORAGE;
  fe.lindex = Index;
  TStgMedium medium;
  if (Failed(DataObject->GetData(fe, medium))) return nullptr;
  IStream* result = nullptr;
  switch (medium.tymed) {
    case TYMED_HGLOBAL: {
      if (!medium.hGlobal) break;
      // Without a release object the stream takes over this very block, and hGlobal is cleared
      // afterwards so that releasing the medium does not free it a second time.
      Ole::HGLOBAL block = medium.hGlobal;
      if (medium.unkForRelease) {
        // The block stays its release object's, which may free it once released: the
        // stream gets a copy of its own.
        const uint64_t size = Ole::GlobalSize(medium.hGlobal);
        block = Ole::GlobalAlloc(Ole::GHND, size);
        // Leaves only the switch, so the medium is still released below.
        if (!block) break;
        const void* from = Ole::GlobalLock(medium.hGlobal);
        void* to = Ole::GlobalLock(block);
        if (from && to && size) std::memcpy(to, from, size_t(size));
        Ole::GlobalUnlock(block);
        Ole::GlobalUnlock(medium.hGlobal);
      }
      // The second argument makes the stream free the block with its last reference.
      if (Failed(Ole::CreateStreamOnHGlobal(block, true, &result))) {
        result = nullptr;
        // Only a copy made here has to be freed; the medium's own block goes with
        // ReleaseStgMedium.
        if (block != medium.hGlobal) Ole::GlobalFree(block);
        break;
      }
      // The stream owns the block now.
      if (block == medium.hGlobal) medium.hGlobal = nullptr;
      break;
    }
    case TYMED_ISTREAM:
      result = medium.stm;
      // Balances the reference that ReleaseStgMedium gives up below, so the stream outlives the
      // medium.
      if (result) result->AddRef();
      break;
    case TYMED_ISTORAGE: result = StorageToStream(medium.stg); break;
    default: break;
  }
  Ole::ReleaseStgMedium(medium);
  return result;
}

// Finds the data object through the owner of the data format, so it works only while this format
// belongs to a drop target's data format. Any other owner, or no data format, raises the
// exception.
Ole::IStream* TFileContentsStreamOnDemandClipboardFormat::GetStream(int32_t Index) {
  auto* target = DataFormat() ? dynamic_cast<TCustomDropTarget*>(DataFormat()->Owner()) : nullptr;
  if (!target) throw EInvalidCast("Invalid class typecast");
  return GetStream(target->DataObject(), Index);
}

// --- contents as storages ---------------------------------------------------------------------

TFileContentsStorageClipboardFormat::TFileContentsStorageClipboardFormat()
    : TClipboardFormat(TYMED_ISTORAGE), FStorages(new TStorageInterfaceList) {}

TFileContentsStorageClipboardFormat::~TFileContentsStorageClipboardFormat() { delete FStorages; }

void TFileContentsStorageClipboardFormat::Clear() { FStorages->Clear(); }

// Works like the stream version but prefers the ANSI descriptors, and keeps only items that arrive
// as a storage. Others are passed over, so here too list positions can differ from descriptor
// indices.
bool TFileContentsStorageClipboardFormat::GetData(IDataObject* DataObject) {
  Clear();
  if (!DataObject) return false;
  TAnsiFileGroupDescriptorClipboardFormat ansi;
  TUnicodeFileGroupDescriptorClipboardFormat unicode;
  TFileGroupDescriptorCustomClipboardFormat* descriptors = ReadDescriptors(DataObject, false, ansi, unicode);
  if (!descriptors) return false;
  for (int32_t i = 0; i < descriptors->Count(); ++i) {
    TFormatEtc fe = FormatEtc();
    fe.lindex = i;
    TStgMedium medium;
    if (Failed(DataObject->GetData(fe, medium))) break;
    if (medium.tymed == TYMED_ISTORAGE && medium.stg) FStorages->AddStorage(medium.stg, descriptors->GetFilename(i));
    // The medium's reference ends here for kept and skipped items alike, so the list cannot depend
    // on it.
    Ole::ReleaseStgMedium(medium);
  }
  return FStorages->Count() > 0;
}

bool TFileContentsStorageClipboardFormat::WriteToMedium(const TFormatEtc& AFormatEtcIn, TStgMedium& AMedium) {
  const int32_t index = AFormatEtcIn.lindex == -1 ? 0 : AFormatEtcIn.lindex;
  if (!(AFormatEtcIn.tymed & TYMED_ISTORAGE) || index < 0 || index >= FStorages->Count()) return false;
  AMedium = TStgMedium{};
  AMedium.tymed = TYMED_ISTORAGE;
  AMedium.stg = FStorages->GetStorage(index);
  // The receiver releases the medium, so it needs its own reference beside the one the list keeps.
  AMedium.stg->AddRef();
  return true;
}

// --- TFileDescriptorToFilenameStrings ---------------------------------------------------------

std::string TFileDescriptorToFilenameStrings::Get(int32_t Index) const {
  if (Index < 0 || Index >= GetCount()) IndexError(Index);
  // Names are not stored separately: each is decoded from its descriptor on every call, so a
  // change to the record shows at once.
  return EncodingTools::UTF16ToUTF8(
      ReadWideName(static_cast<const uint8_t*>(FFileDescriptors->Get(Index)) + kFileDescriptorFixedSize));
}

int32_t TFileDescriptorToFilenameStrings::GetCount() const { return FFileDescriptors->Count(); }

void* TFileDescriptorToFilenameStrings::GetObject(int32_t Index) const {
  if (Index < 0 || Index >= GetCount()) IndexError(Index);
  // FObjects may be shorter than the descriptor list, because the data format adds records without
  // touching it; a missing entry counts as nullptr.
  return size_t(Index) < FObjects.size() ? FObjects[size_t(Index)] : nullptr;
}

void TFileDescriptorToFilenameStrings::PutObject(int32_t Index, void* AObject) {
  if (Index < 0 || Index >= GetCount()) IndexError(Index);
  // Brought to full length only when an object is set, with nullptr for the entries not yet given
  // one.
  if (FObjects.size() < size_t(GetCount())) FObjects.resize(size_t(GetCount()), nullptr);
  FObjects[size_t(Index)] = AObject;
}

void TFileDescriptorToFilenameStrings::Insert(int32_t Index, const std::string& S) {
  // Names can only be appended; with any other index the call does nothing.
  if (Index != GetCount()) return;
  // Zeroed memory leaves every field of the fixed part at 0, so the new record states nothing but
  // its name.
  auto* d = static_cast<uint8_t*>(std::calloc(1, kUnicodeFileDescriptorSize));
  if (!d) throw std::bad_alloc();
  WriteWideName(d + kFileDescriptorFixedSize, EncodingTools::UTF8ToUTF16(S));
  FFileDescriptors->Add(d);
  // Comes after Add so that GetCount already includes the new record, whose object starts as
  // nullptr.
  FObjects.resize(size_t(GetCount()), nullptr);
}

void TFileDescriptorToFilenameStrings::Delete(int32_t Index) {
  if (Index < 0 || Index >= GetCount()) IndexError(Index);
  FFileDescriptors->Delete(Index);
  // Keeps objects beside their names: after deleting entry 1, the object of entry 2 is found at 1,
  // as its name is.
  if (size_t(Index) < FObjects.size()) FObjects.erase(FObjects.begin() + Index);
}

void TFileDescriptorToFilenameStrings::Clear() {
  FFileDescriptors->Clear();
  FObjects.clear();
}

void TFileDescriptorToFilenameStrings::Assign(const TStrings& Source) {
  // Clear would otherwise empty the source before it is read.
  if (&Source == this) return;
  Clear();
  for (int32_t i = 0; i < Source.Count(); ++i) AddObject(Source.Get(i), Source.GetObject(i));
}

// --- TVirtualFileStreamDataFormat -------------------------------------------------------------

TVirtualFileStreamDataFormat::TVirtualFileStreamDataFormat(TDragDropComponent* AOwner) : TCustomDataFormat(AOwner) {
  Init();
}

TVirtualFileStreamDataFormat::TVirtualFileStreamDataFormat(TDataFormatDirection Direction)
    : TCustomDataFormat(Direction) {
  Init();
}

void TVirtualFileStreamDataFormat::Init() {
  // The name list works on FFileDescriptors itself, so adding or clearing names adds or clears
  // descriptors.
  FFileNames = new TFileDescriptorToFilenameStrings(&FFileDescriptors);
  TClipboardFormats& formats = CompatibleFormats();
  // These three pointers are kept for quick access and are not freed by the destructor, which
  // deletes just FFileNames.
  FFileContents = static_cast<TFileContentsStreamOnDemandClipboardFormat*>(
      formats.GetFormat(TFileContentsStreamOnDemandClipboardFormat::StaticClass()));
  FAnsi = static_cast<TAnsiFileGroupDescriptorClipboardFormat*>(
      formats.GetFormat(TAnsiFileGroupDescriptorClipboardFormat::StaticClass()));
  FUnicode = static_cast<TUnicodeFileGroupDescriptorClipboardFormat*>(
      formats.GetFormat(TUnicodeFileGroupDescriptorClipboardFormat::StaticClass()));
}

TVirtualFileStreamDataFormat::~TVirtualFileStreamDataFormat() { delete FFileNames; }

// The pointer leads to the stored record itself, so writes through it change the format; it must
// not be used after the names are cleared or replaced.
uint8_t* TVirtualFileStreamDataFormat::GetFileDescriptor(int32_t Index) {
  if (Index < 0 || Index >= FFileDescriptors.Count()) return nullptr;
  return static_cast<uint8_t*>(FFileDescriptors.Get(Index));
}

void TVirtualFileStreamDataFormat::RegisterCompatibleFormats(TDataFormatClass Self) {
  // Both directions are needed: Assign has a branch for each of the three formats when receiving,
  // and AssignTo has one when offering.
  const TConversionCapabilities both{ccWriteToDataFormat, ccReadFromDataFormat};
  RegisterCompatibleFormat(Self, TFileContentsStreamOnDemandClipboardFormat::StaticClass(), 0, both);
  RegisterCompatibleFormat(Self, TAnsiFileGroupDescriptorClipboardFormat::StaticClass(), 1, both);
  RegisterCompatibleFormat(Self, TUnicodeFileGroupDescriptorClipboardFormat::StaticClass(), 0, both);
}

// Takes over one half at a time. The contents format sets only FHasContents, while either
// descriptor form replaces the whole list, so receiving both forms does not double the files.
bool TVirtualFileStreamDataFormat::Assign(TClipboardFormat* Source) {
  if (auto* c = dynamic_cast<TFileContentsStreamOnDemandClipboardFormat*>(Source)) {
    FHasContents = c->HasData();
    return true;
  }
  if (auto* a = dynamic_cast<TAnsiFileGroupDescriptorClipboardFormat*>(Source)) {
    FFileNames->Clear();
    for (int32_t i = 0; i < a->Count(); ++i) {
      auto* d = static_cast<uint8_t*>(std::calloc(1, kUnicodeFileDescriptorSize));
      if (!d) throw std::bad_alloc();
      // The fixed part is the same in both forms and is copied as it stands; only the name has to
      // be widened to UTF-16.
      std::memcpy(d, a->GetFileDescriptor(i), kFileDescriptorFixedSize);
      WriteWideName(d + kFileDescriptorFixedSize, EncodingTools::UTF8ToUTF16(a->GetFilename(i)));
      FFileDescriptors.Add(d);
    }
    return true;
  }
  if (auto* w = dynamic_cast<TUnicodeFileGroupDescriptorClipboardFormat*>(Source)) {
    FFileNames->Clear();
    for (int32_t i = 0; i < w->Count(); ++i) {
      // Needs no zeroing, since the copy below fills the whole record.
      auto* d = static_cast<uint8_t*>(std::malloc(kUnicodeFileDescriptorSize));
      if (!d) throw std::bad_alloc();
      std::memcpy(d, w->GetFileDescriptor(i), kUnicodeFileDescriptorSize);
      FFileDescriptors.Add(d);
    }
    return true;
  }
  return TCustomDataFormat::Assign(Source);
}

bool TVirtualFileStreamDataFormat::AssignTo(TClipboardFormat* Dest) {
  if (auto* c = dynamic_cast<TFileContentsStreamOnDemandClipboardFormat*>(Dest)) return c->Assign(this);
  if (auto* a = dynamic_cast<TAnsiFileGroupDescriptorClipboardFormat*>(Dest)) {
    const int32_t n = FFileDescriptors.Count();
    if (n == 0) return false;
    // Must come first: it creates the zeroed records that GetFileDescriptor points into below.
    a->SetCount(n);
    for (int32_t i = 0; i < n; ++i) {
      const auto* d = static_cast<const uint8_t*>(FFileDescriptors.Get(i));
      std::memcpy(a->GetFileDescriptor(i), d, kFileDescriptorFixedSize);
      // Goes through SetFilename for the conversion to Windows-1252 and the cut to the shorter
      // field.
      a->SetFilename(i, EncodingTools::UTF16ToUTF8(ReadWideName(d + kFileDescriptorFixedSize)));
    }
    return true;
  }
  if (auto* w = dynamic_cast<TUnicodeFileGroupDescriptorClipboardFormat*>(Dest)) {
    const int32_t n = FFileDescriptors.Count();
    if (n == 0) return false;
    w->SetCount(n);
    // Stored records already have this layout, so each is copied whole, name included.
    for (int32_t i = 0; i < n; ++i) std::memcpy(w->GetFileDescriptor(i), FFileDescriptors.Get(i), kUnicodeFileDescriptorSize);
    return true;
  }
  return TCustomDataFormat::AssignTo(Dest);
}

void TVirtualFileStreamDataFormat::Clear() {
  FFileNames->Clear();
  FHasContents = false;
}

// Descriptors alone are not enough: the contents must either have been announced by a source or be
// obtainable from this program's own OnGetStream handler.
bool TVirtualFileStreamDataFormat::HasData() const {
  return FFileDescriptors.Count() > 0 && (FHasContents || bool(FFileContents->OnGetStream));
}

// Stays true until descriptors and contents have both arrived, in whichever order. The handler
// does not count here, as it serves offering, not receiving.
bool TVirtualFileStreamDataFormat::NeedsData() const { return FFileDescriptors.Count() == 0 || !FHasContents; }

// --- registrations ----------------------------------------------------------------------------

void RegisterVirtualFileDataFormats() {
  TCustomDataFormat::RegisterDataFormat(TVirtualFileStreamDataFormat::StaticClass());
}

void RegisterVirtualFileClipboardFormats() {
  // The on-demand contents format is not in this list; RegisterCompatibleFormats ties it to its
  // data format.
  for (TClipboardFormatClass c :
       {TAnsiFileGroupDescriptorClipboardFormat::StaticClass(), TUnicodeFileGroupDescriptorClipboardFormat::StaticClass(),
        TFileContentsClipboardFormat::StaticClass(), TFileContentsStreamClipboardFormat::StaticClass(),
        TFileContentsStorageClipboardFormat::StaticClass()})
    TClipboardFormat::RegisterFormat(c);
}
