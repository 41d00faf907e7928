/*
 * Reads and writes Photoshop resource blocks, the records stored in PSD files and in JPEG APP13
 * segments. A block parses and serialises itself in big-endian form. The enumerator walks a stream
 * and builds one block per step, while the parser first reads the PSD header and then confines
 * that same walk to the resource section. The write routines mirror the layout that is read, so a
 * PSD needs its header written first and its resource blocks directly after.
 */
#include "metadata/Vesk.Exif.Adobe.h"

#include <algorithm>

#include "metadata/Vesk.Exif.JPEG.h"

namespace {

constexpr uint8_t PSDSignature[12] = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
// The closing zero is part of the header, so all 14 bytes are written.
constexpr char App13Header[14] = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0};

int64_t BytesLeft(TStream& Stream) { return Stream.GetSize() - Stream.GetPosition(); }

// A section length of the PSD layout: big-endian, never negative.
int32_t ReadSectionLength(TStream& Stream) {
  int32_t len;
  // A short read and a length with the top bit set both end here, so callers can add to the result
  // or allocate by it without a sign check.
  if (!TryReadLongInt(Stream, BigEndian, len) || len < 0) throw EInvalidPSDHeader(SInvalidPSDHeader);
  return len;
}

template <typename T>
T ReadBE(TStream& Stream) {
  // The value is read unsigned and then converted, so a signed T gets the same 32 bits. Any T that
  // is not two bytes wide consumes four.
  if constexpr (sizeof(T) == 2) {
    uint16_t v;
    if (!TryReadWord(Stream, BigEndian, v)) throw EReadError(RTLConsts::SReadError);
    return T(v);
  } else {
    uint32_t v;
    if (!TryReadLongWord(Stream, BigEndian, v)) throw EReadError(RTLConsts::SReadError);
    return T(v);
  }
}

}  // namespace

// ---- TAdobeBlock ----

TAdobeBlock::TAdobeBlock() { Clear(); }

TAdobeBlock::TAdobeBlock(TStream& AStream) { LoadFromStream(AStream); }

TAdobeBlock::TAdobeBlock(const std::string& ASignature, uint16_t ATypeID, const std::string& AName,
                         IStreamPersist* ADataSource)
    : TMetadataBlock(ADataSource), FTypeID(ATypeID), FName(AName) {
  SetSignature(ASignature);
  FData.SetPosition(0);
}

void TAdobeBlock::Clear() {
  FData.SetSize(0);
  FSignature = "    ";
  FTypeID = 0;
  FName.clear();
  // An empty block counts as clean; only LoadFromStream turns the flag off.
  FLoadedCleanly = true;
}

void TAdobeBlock::SetSignature(const std::string& Value) {
  // SaveToStream always writes four signature bytes, so the length is forced here: "AB" becomes
  // "AB" and two blanks, and a fifth character is dropped.
  FSignature = Value.substr(0, 4);
  FSignature.resize(4, ' ');
}

int32_t TAdobeBlock::TotalSize() {
  int64_t w = std::min<int64_t>(int64_t(FName.size()), 255);
  int64_t d = FData.GetSize();
  // Must agree byte for byte with SaveToStream, because WriteAdobeResBlocks writes the sum as the
  // section length before any block. With no name and 5 data bytes: 4 + 2 + 1 + 0 + 1 + 4 + 5 + 1
  // = 18.
  return int32_t(4 + 2 + 1 + w + (w % 2 == 0 ? 1 : 0) + 4 + d + (d % 2 == 1 ? 1 : 0));
}

void TAdobeBlock::LoadFromStream(TStream& Stream) {
  Clear();
  // Every early return below leaves the flag false, with the fields read so far still set. That is
  // how the enumerator learns that the stream position no longer marks the start of a next block.
  FLoadedCleanly = false;
  uint8_t head[7];
  if (!TryReadBuffer(Stream, head, 7)) return;
  FSignature.assign(reinterpret_cast<const char*>(head), 4);
  FTypeID = uint16_t(head[4] << 8 | head[5]);
  uint8_t n = head[6];
  char name[256];
  if (!TryReadBuffer(Stream, name, n)) return;
  FName.assign(name, n);
  uint8_t pad;
  // The length byte and the name together fill an even number of bytes: a name of 4 takes 1 + 4
  // and one pad byte, a name of 3 needs none.
  if (n % 2 == 0 && !TryReadBuffer(Stream, &pad, 1)) return;
  int32_t d;
  if (!TryReadLongInt(Stream, BigEndian, d) || d < 0) return;
  if (d > 0) {
    // The size field comes from the file: a block may claim more than there is.
    if (BytesLeft(Stream) < d) return;
    FData.SetSize(d);
    if (!TryReadBuffer(Stream, FData.Memory(), d)) {
      FData.SetSize(0);
      return;
    }
    FData.SetPosition(0);
    if (d % 2 == 1 && !TryReadBuffer(Stream, &pad, 1)) return;
  }
  FLoadedCleanly = true;
}

void TAdobeBlock::SaveToStream(TStream& Stream) {
  Stream.WriteBuffer(FSignature.data(), 4);
  WriteWord(Stream, FTypeID, BigEndian);
  // The length has one byte, so a longer name is cut to 255 characters; 255 is odd and gets no pad
  // byte.
  uint8_t w = uint8_t(std::min<size_t>(FName.size(), 255));
  Stream.WriteBuffer(&w, 1);
  if (w) Stream.WriteBuffer(FName.data(), w);
  const uint8_t zero = 0;
  if (w % 2 == 0) Stream.WriteBuffer(&zero, 1);
  int64_t d = FData.GetSize();
  WriteLongInt(Stream, int32_t(d), BigEndian);
  if (d) Stream.WriteBuffer(FData.Memory(), d);
  if (d % 2 == 1) Stream.WriteBuffer(&zero, 1);
}

// ---- TAdobeResBlockEnumerator ----

TAdobeResBlockEnumerator::TAdobeResBlockEnumerator(TStream* AStream, TStreamOwnership AStreamOwnership)
    : FStream(AStream), FStreamOwnership(AStreamOwnership) {
  if (FStream) {
    FNextPos = FStream->GetPosition();
    FPosTooFar = FStream->GetSize();
  }
}

TAdobeResBlockEnumerator::~TAdobeResBlockEnumerator() { ReleaseStream(); }

void TAdobeResBlockEnumerator::ReleaseStream() {
  // Clearing the pointer makes a second call harmless, which matters because the end of the walk,
  // a failed parser constructor and the destructor all come through here.
  if (FStreamOwnership == soOwned && FStream) delete FStream;
  FStream = nullptr;
}

bool TAdobeResBlockEnumerator::MoveNext() {
  FCurrent = nullptr;
  if (FStream && FNextPos < FPosTooFar - 12) {
    // The walk keeps its own position, so the stream may be moved between steps; the parser itself
    // leaves it beyond the resource section.
    FStream->SetPosition(FNextPos);
    auto* block = New<TAdobeBlock>(*FStream);
    FCurrent = IPtr<IAdobeResBlock>(block);
    // A damaged block is still handed out as the current one, but the next call then finds nothing
    // left and ends the walk.
    FNextPos = block->LoadedCleanly() ? FStream->GetPosition() : FPosTooFar;
    return true;
  }
  ReleaseStream();
  return false;
}

// ---- TAdobeResBlockParser ----

TAdobeResBlockParser::TAdobeResBlockParser(TStream* AStream, TStreamOwnership AStreamOwnership, TPSDInfo& Info)
    : TAdobeResBlockEnumerator(nullptr, AStreamOwnership) {
  // The base class is given no stream, so the walk's limits are set here, once the header has been
  // read.
  FStream = AStream;
  try {
    FNextPos = FStream->GetPosition();
    FPosTooFar = FStream->GetSize();
    TStream& s = *FStream;
    if (!TryReadHeader(s, PSDSignature, 12, false)) throw EInvalidPSDHeader(SInvalidPSDHeader);
    Info.Header.Channels = ReadBE<uint16_t>(s);
    Info.Header.Height = ReadBE<int32_t>(s);
    Info.Header.Width = ReadBE<int32_t>(s);
    Info.Header.Depth = ReadBE<uint16_t>(s);
    Info.Header.ColorMode = TAdobeColorMode(ReadBE<uint16_t>(s));
    int32_t paletteSize = ReadSectionLength(s);
    // The length comes from the file: the palette must be there before it is allocated.
    if (BytesLeft(s) < paletteSize) throw EReadError(RTLConsts::SReadError);
    Info.Header.PaletteData.assign(size_t(paletteSize), 0);
    if (paletteSize) s.ReadBuffer(Info.Header.PaletteData.data(), paletteSize);
    // Both section sizes in Info include their own 4-byte length field: a stored length of 100
    // gives 104, hence the 4 taken off again below.
    Info.ResourceSectionSize = int64_t(ReadSectionLength(s)) + 4;
    FNextPos = s.GetPosition();
    // Blocks are read up to the end of the section, or of the stream if the file is shorter than
    // it claims.
    FPosTooFar = std::min(FPosTooFar, FNextPos + Info.ResourceSectionSize - 4);
    s.Seek(Info.ResourceSectionSize - 4, soCurrent);
    Info.LayersSectionSize = int64_t(ReadSectionLength(s)) + 4;
  } catch (...) {
    // An owned stream is deleted even when parsing fails, so the caller must not free it or use it
    // after the exception.
    ReleaseStream();
    throw;
  }
}

// ---- routines ----

IPtr<IAdobeResBlock> CreateAdobeBlock(uint16_t TypeID, IStreamPersist* DataSource) {
  return IPtr<IAdobeResBlock>(New<TAdobeBlock>("8BIM", TypeID, "", DataSource));
}

namespace {
IPtr<IJPEGSegment> MakeApp13(const std::vector<IPtr<IAdobeResBlock>>& Blocks) {
  auto* seg = New<TUserJPEGSegment>(jmAPP13);
  IPtr<IJPEGSegment> result(seg);
  seg->Data().WriteBuffer(App13Header, sizeof App13Header);
  for (const auto& b : Blocks) {
    // A null block is an error here, whereas WriteAdobeResBlocks skips it.
    if (!b) throw EArgumentException("Adobe resource block not assigned");
    b->SaveToStream(seg->Data());
  }
  // Rewound so that a reader of the segment starts at the header.
  seg->Data().SetPosition(0);
  return result;
}
}  // namespace

IPtr<IJPEGSegment> CreateAdobeApp13Segment(const std::vector<IPtr<IAdobeResBlock>>& Blocks) { return MakeApp13(Blocks); }

IPtr<IJPEGSegment> CreateAdobeApp13Segment(IInterfaceList& Blocks) {
  std::vector<IPtr<IAdobeResBlock>> blocks;
  for (int i = 0; i < Blocks.GetCount(); ++i) blocks.push_back(As<IAdobeResBlock>(Blocks.Get(i)));
  return MakeApp13(blocks);
}

bool StartsWithPSDSignature(TStream& Stream) { return TryReadHeader(Stream, PSDSignature, 12, true); }

IPtr<IAdobeResBlockParser> CreateAdobeResBlockParser(TStream* Stream, TPSDInfo& Info, TStreamOwnership StreamOwnership) {
  return IPtr<IAdobeResBlockParser>(New<TAdobeResBlockParser>(Stream, StreamOwnership, Info));
}

void WritePSDHeader(TStream& Stream, const TPSDInfo& Info) {
  Stream.WriteBuffer(PSDSignature, 12);
  WriteWord(Stream, Info.Header.Channels, BigEndian);
  WriteLongInt(Stream, Info.Header.Height, BigEndian);
  WriteLongInt(Stream, Info.Header.Width, BigEndian);
  WriteWord(Stream, Info.Header.Depth, BigEndian);
  WriteWord(Stream, uint16_t(Info.Header.ColorMode), BigEndian);
  WriteLongInt(Stream, int32_t(Info.Header.PaletteData.size()), BigEndian);
  if (!Info.Header.PaletteData.empty())
    Stream.WriteBuffer(Info.Header.PaletteData.data(), int64_t(Info.Header.PaletteData.size()));
}

void WriteAdobeResBlocks(TStream& Stream, const std::vector<IPtr<IAdobeResBlock>>& Blocks) {
  int64_t total = 0;
  for (const auto& b : Blocks)
    if (b) total += b->TotalSize();
  WriteLongInt(Stream, int32_t(total), BigEndian);
  // Without blocks the section is just its zero length field, which the parser accepts.
  if (total == 0) return;
  for (const auto& b : Blocks)
    if (b) b->SaveToStream(Stream);
}

void WriteAdobeResBlocks(TStream& Stream, IInterfaceList& Blocks) {
  std::vector<IPtr<IAdobeResBlock>> blocks;
  for (int i = 0; i < Blocks.GetCount(); ++i) blocks.push_back(Supports<IAdobeResBlock>(Blocks.Get(i)));
  WriteAdobeResBlocks(Stream, blocks);
}
