#include "vfs/BlockStream.h"

#include <algorithm>
#include <cstring>

TBlockStream::TBlockStream(TStream* ADataStream, TAccessMode AAccessMode, bool AOwnsStream, int32_t ABlockSize)
    : FBlockSize(ABlockSize), FDataStream(ADataStream), FAccessMode(AAccessMode), FOwnsStream(AOwnsStream) {
  if (!FDataStream || FBlockSize < 1) {
    if (FOwnsStream && FDataStream) FDataStream->Free();
    throw EBlockStreamException(!FDataStream ? "No data stream" : "Invalid block size");
  }
  FBuffer.assign(size_t(FBlockSize), 0);
  FCurrentBlock.Data = FBuffer.data();
}

TBlockStream::~TBlockStream() {
  try {
    WriteBlock(false);
  } catch (...) {
  }
  if (FOwnsStream && FDataStream) {
    try {
      FDataStream->Free();
    } catch (...) {
    }
  }
}

void TBlockStream::DoProcessBlock(uint8_t* Buffer, int64_t Position, int32_t Length, TBlockContext Context) {
  if (OnProcessBlock) OnProcessBlock(Buffer, Position, Length, Context);
}

void TBlockStream::WriteBlock(bool KeepPosition) {
  TBlock& b = FCurrentBlock;
  if (FAccessMode == TAccessMode::amRead || !b.Dirty || b.Size == 0) return;
  // Everything written counts, also bytes behind the position after a backward seek.
  int32_t n = std::max(b.CurrentPosition, b.WrittenEnd);
  n = std::min(n, FBlockSize);
  int64_t saved = FDataStream->GetPosition();
  FDataStream->SetPosition(b.Start);
  // The hook transforms a copy: the block keeps its plain bytes for later reads.
  std::vector<uint8_t> out(b.Data, b.Data + n);
  DoProcessBlock(out.data(), b.Start, n, TBlockContext::bcBeforeWrite);
  FDataStream->WriteBuffer(out.data(), n);
  b.Dirty = false;
  if (KeepPosition) FDataStream->SetPosition(saved);
}

void TBlockStream::LoadBlock(int64_t Position) {
  TBlock& b = FCurrentBlock;
  int64_t start = (Position / FBlockSize) * FBlockSize;
  FDataStream->SetPosition(start);
  if (start == b.Start && b.Size > 0) {
    b.CurrentPosition = int32_t(Position - start);
    return;
  }
  WriteBlock(true);
  int64_t dataSize = FDataStream->GetSize();
  b.Start = start;
  b.CurrentPosition = int32_t(Position - start);
  b.Size = int32_t(std::clamp<int64_t>(dataSize - start, 0, FBlockSize));
  b.Dirty = false;
  b.WrittenEnd = 0;
  if (b.Size >= 1 && start < dataSize) {
    int32_t got = 0;
    while (got < b.Size) {
      int32_t n = FDataStream->Read(b.Data + got, b.Size - got);
      if (n <= 0) break;
      got += n;
    }
    b.Size = got;
    if (got > 0) DoProcessBlock(b.Data, start, got, TBlockContext::bcAfterRead);
  }
}

int TBlockStream::Locate(int32_t Count) const {
  const TBlock& b = FCurrentBlock;
  if (b.CurrentPosition < 0 || b.CurrentPosition >= b.Size) return 0;
  if (int64_t(b.CurrentPosition) + Count <= b.Size) return 1;
  return 2;
}

int32_t TBlockStream::Read(void* Buffer, int32_t Count) {
  if (FAccessMode == TAccessMode::amWrite) throw EBlockStreamException("Reading not allow in AccessMode = amWrite");
  auto* out = static_cast<uint8_t*>(Buffer);
  int32_t total = 0;
  while (Count > 0) {
    TBlock& b = FCurrentBlock;
    switch (Locate(Count)) {
      case 0:
        LoadBlock(Position());
        if (FCurrentBlock.Size <= 0 || FCurrentBlock.CurrentPosition >= FCurrentBlock.Size) return total;
        break;
      case 1:
        std::memcpy(out + total, b.Data + b.CurrentPosition, size_t(Count));
        b.CurrentPosition += Count;
        return total + Count;
      default: {
        int32_t n = b.Size - b.CurrentPosition;
        std::memcpy(out + total, b.Data + b.CurrentPosition, size_t(n));
        b.CurrentPosition += n;
        total += n;
        Count -= n;
        break;
      }
    }
  }
  return total;
}

int32_t TBlockStream::Write(const void* Buffer, int32_t Count) {
  if (FAccessMode == TAccessMode::amRead) throw EBlockStreamException("Writing not allowed in AccessMode = amRead");
  auto* in = static_cast<const uint8_t*>(Buffer);
  int32_t total = 0;
  while (Count > 0) {
    TBlock& b = FCurrentBlock;
    switch (Locate(Count)) {
      case 0: {
        LoadBlock(Position());
        // A block being written counts as full; what lies beyond its data is zero, not
        // the bytes of a block read earlier.
        if (b.Size < FBlockSize) std::memset(b.Data + b.Size, 0, size_t(FBlockSize - b.Size));
        b.Size = FBlockSize;
        break;
      }
      case 1:
        std::memcpy(b.Data + b.CurrentPosition, in + total, size_t(Count));
        b.CurrentPosition += Count;
        b.WrittenEnd = std::max(b.WrittenEnd, b.CurrentPosition);
        b.Dirty = true;
        return total + Count;
      default: {
        int32_t n = b.Size - b.CurrentPosition;
        std::memcpy(b.Data + b.CurrentPosition, in + total, size_t(n));
        b.CurrentPosition += n;
        b.WrittenEnd = std::max(b.WrittenEnd, b.CurrentPosition);
        b.Dirty = true;
        total += n;
        Count -= n;
        break;
      }
    }
  }
  return total;
}

int64_t TBlockStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t target;
  switch (Origin) {
    case soBeginning: target = Offset; break;
    case soCurrent:
      if (Offset == 0) return Position();
      target = Position() + Offset;
      break;
    default: target = GetSize() + Offset; break;
  }
  if (target < 0) return -1;
  LoadBlock(target);
  return Position();
}

int64_t TBlockStream::GetSize() {
  int64_t size = FDataStream->GetSize();
  if (FAccessMode != TAccessMode::amRead) {
    const TBlock& b = FCurrentBlock;
    size = std::max(size, b.Start + b.CurrentPosition);
    if (b.Dirty) size = std::max(size, b.Start + b.WrittenEnd);
  }
  return size;
}

void TBlockStream::SetSize(int64_t NewSize) {
  int64_t pos = Position();
  FlushBuffer();
  FDataStream->SetSize(NewSize);
  FCurrentBlock.Size = 0;
  FCurrentBlock.WrittenEnd = 0;
  LoadBlock(std::min(pos, NewSize));
}

void TBlockStream::FlushBuffer() { WriteBlock(true); }
