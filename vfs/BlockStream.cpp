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
  if (FAccessMode == TAccessMode::amRead || !b.Dirty || b.End() == 0) return;
  // Everything written counts, also bytes behind the position after a backward seek; bytes
  // past the block's data that nobody wrote are not invented.
  int32_t n = std::min(std::max(b.CurrentPosition, b.WrittenEnd), b.End());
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
  if (start == b.Start && b.Loaded) {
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
  b.Loaded = true;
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
  // What lies beyond the data is zero, never the bytes of a block held earlier: a write
  // past the end fills its gap with zeros.
  std::memset(b.Data + b.Size, 0, size_t(FBlockSize - b.Size));
}

int32_t TBlockStream::Read(void* Buffer, int32_t Count) {
  if (FAccessMode == TAccessMode::amWrite) throw EBlockStreamException("Reading not allow in AccessMode = amWrite");
  auto* out = static_cast<uint8_t*>(Buffer);
  int32_t total = 0;
  while (Count > 0) {
    TBlock& b = FCurrentBlock;
    if (!b.Loaded || b.CurrentPosition < 0 || b.CurrentPosition >= b.End()) {
      // Inside a loaded block but past what exists there: the data ends here.
      if (b.Loaded && b.CurrentPosition >= 0 && b.CurrentPosition < FBlockSize) return total;
      LoadBlock(Position());
      if (b.CurrentPosition >= b.End()) return total;
    }
    int32_t n = std::min(Count, b.End() - b.CurrentPosition);
    std::memcpy(out + total, b.Data + b.CurrentPosition, size_t(n));
    b.CurrentPosition += n;
    total += n;
    Count -= n;
  }
  return total;
}

int32_t TBlockStream::Write(const void* Buffer, int32_t Count) {
  if (FAccessMode == TAccessMode::amRead) throw EBlockStreamException("Writing not allowed in AccessMode = amRead");
  auto* in = static_cast<const uint8_t*>(Buffer);
  int32_t total = 0;
  while (Count > 0) {
    TBlock& b = FCurrentBlock;
    // A block being written has room for a whole block; only what is written counts.
    if (!b.Loaded || b.CurrentPosition < 0 || b.CurrentPosition >= FBlockSize) {
      LoadBlock(Position());
      continue;
    }
    int32_t n = std::min(Count, FBlockSize - b.CurrentPosition);
    std::memcpy(b.Data + b.CurrentPosition, in + total, size_t(n));
    b.CurrentPosition += n;
    b.WrittenEnd = std::max(b.WrittenEnd, b.CurrentPosition);
    b.Dirty = true;
    total += n;
    Count -= n;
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
    // A seek alone grows nothing; bytes written do.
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
  FCurrentBlock.Loaded = false;
  LoadBlock(std::min(pos, NewSize));
}

void TBlockStream::FlushBuffer() { WriteBlock(true); }
