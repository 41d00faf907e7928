#include "framework/Classes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

int64_t TStream::GetSize() {
  int64_t pos = Seek(0, soCurrent);
  int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    int32_t chunk = int32_t(std::min<int64_t>(count, std::numeric_limits<int32_t>::max()));
    int32_t n = Read(p, chunk);
    if (n <= 0) throw EReadError(RTLConsts::SReadError);
    p += n;
    count -= n;
  }
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  auto* p = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    int32_t chunk = int32_t(std::min<int64_t>(count, std::numeric_limits<int32_t>::max()));
    int32_t n = Write(p, chunk);
    if (n <= 0) throw EWriteError(RTLConsts::SWriteError);
    p += n;
    count -= n;
  }
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  int64_t result = count;
  if (count <= 0) return count;
  int64_t bufSize = std::min(count, MaxBufSize);
  std::unique_ptr<uint8_t[]> buf(new uint8_t[size_t(bufSize)]);
  while (count > 0) {
    int64_t n = std::min(count, bufSize);
    source.ReadBuffer(buf.get(), n);
    WriteBuffer(buf.get(), n);
    count -= n;
  }
  return result;
}

TMemoryStream::~TMemoryStream() { Clear(); }

void TMemoryStream::Clear() {
  if (FOwnsMemory) std::free(FMemory);
  FMemory = nullptr;
  FSize = FPosition = FCapacity = 0;
  FOwnsMemory = true;
}

void TMemoryStream::SetPointer(void* ptr, int64_t size) {
  Clear();
  FMemory = static_cast<uint8_t*>(ptr);
  FSize = FCapacity = size;
  FOwnsMemory = false;
}

int32_t TMemoryStream::Read(void* buffer, int32_t count) {
  if (FPosition < 0 || count <= 0) return 0;
  int64_t n = std::min<int64_t>(FSize - FPosition, count);
  if (n <= 0) return 0;
  std::memcpy(buffer, FMemory + FPosition, size_t(n));
  FPosition += n;
  return int32_t(n);
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
  if (FPosition < 0 || count <= 0) return 0;
  int64_t end = FPosition + count;
  if (end > FSize) {
    if (end > FCapacity) SetCapacity(end);
    FSize = end;
  }
  std::memcpy(FMemory + FPosition, buffer, size_t(count));
  FPosition = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case soBeginning: FPosition = offset; break;
    case soCurrent: FPosition += offset; break;
    case soEnd: FPosition = FSize + offset; break;
  }
  return FPosition;
}

void TMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0) newSize = 0;
  int64_t old = FSize;
  SetCapacity(newSize);
  FSize = newSize;
  if (old < newSize) std::memset(FMemory + old, 0, size_t(newSize - old));
  if (FPosition > newSize) FPosition = newSize;
}

void TMemoryStream::SetCapacity(int64_t newCapacity) {
  if (!FOwnsMemory && newCapacity <= FCapacity) return;
  FMemory = static_cast<uint8_t*>(Realloc(newCapacity));
  FCapacity = newCapacity;
}

void* TMemoryStream::Realloc(int64_t& newCapacity) {
  constexpr int64_t delta = 8192;
  if (newCapacity > 0 && newCapacity != FSize) newCapacity = (newCapacity + (delta - 1)) & ~(delta - 1);
  if (newCapacity == FCapacity && FOwnsMemory) return FMemory;
  if (newCapacity == 0) {
    if (FOwnsMemory) std::free(FMemory);
    FOwnsMemory = true;
    return nullptr;
  }
  if (!FOwnsMemory) {
    // A borrowed block becomes an owned copy before it can grow.
    void* p = std::malloc(size_t(newCapacity));
    if (!p) throw EStreamError(RTLConsts::SMemoryStreamError);
    std::memcpy(p, FMemory, size_t(std::min(FSize, newCapacity)));
    FOwnsMemory = true;
    return p;
  }
  void* p = std::realloc(FMemory, size_t(newCapacity));
  if (!p) throw EStreamError(RTLConsts::SMemoryStreamError);
  return p;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  int64_t n = source.GetSize();
  SetSize(n);
  if (n) source.ReadBuffer(FMemory, n);
  FPosition = 0;
}

void TMemoryStream::SaveToStream(TStream& dest) {
  if (FSize) dest.WriteBuffer(FMemory, FSize);
}
