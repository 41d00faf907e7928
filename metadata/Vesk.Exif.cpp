#include "metadata/Vesk.Exif.h"

#include <cstring>

TMetadataBlockDataStream::~TMetadataBlockDataStream() { DisableChanges = false; }

int32_t TMetadataBlockDataStream::Write(const void* buffer, int32_t count) {
  if (DisableChanges) throw EStreamError(SStreamIsReadOnly);
  return TMemoryStream::Write(buffer, count);
}

void TMetadataBlockDataStream::SetSize(int64_t newSize) {
  if (DisableChanges) throw EStreamError(SStreamIsReadOnly);
  TMemoryStream::SetSize(newSize);
}

void* TMetadataBlockDataStream::Realloc(int64_t& newCapacity) {
  if (DisableChanges) throw EStreamError(SStreamIsReadOnly);
  return TMemoryStream::Realloc(newCapacity);
}

TMetadataBlock::TMetadataBlock(IStreamPersist* DataSource) {
  if (DataSource) DataSource->SaveToStream(FData);
}

TMetadataBlock::TMetadataBlock(TStream& DataSource, int32_t BytesToRead) {
  if (BytesToRead > 0) {
    // The bytes must be there before the buffer is sized for them.
    if (DataSource.GetSize() - DataSource.GetPosition() < BytesToRead) throw EReadError(RTLConsts::SReadError);
    FData.SetSize(BytesToRead);
    DataSource.ReadBuffer(FData.Memory(), BytesToRead);
  }
}

bool IsExifData(const uint8_t* p, int64_t size) {
  if (size < 8) return false;
  if (std::memcmp(p, ExifHeader, 6) == 0) {
    p += 6;
    size -= 6;
    if (size < 4) return false;
  }
  bool mark = (p[0] == 'I' && p[1] == 'I') || (p[0] == 'M' && p[1] == 'M');
  bool magic = (p[2] == 0x2A && p[3] == 0) || (p[2] == 0 && p[3] == 0x2A);
  return mark && magic;
}

bool IsXMPData(const uint8_t* p, int64_t size) {
  if (size < 20) return false;
  if (size >= XMPSignatureSize && std::memcmp(p, XMPSignature, XMPSignatureSize) == 0) {
    p += XMPSignatureSize;
    size -= XMPSignatureSize;
  }
  return size >= 10 && std::memcmp(p, "<?xpacket ", 10) == 0;
}

bool TMetadataBlock::IsExifBlock(bool CheckID) {
  if (CheckID && !HasExifID()) return false;
  return IsExifData(FData.Bytes(), FData.GetSize());
}

bool TMetadataBlock::IsIPTCBlock(bool CheckID) {
  FData.SetPosition(0);
  if (CheckID && !HasIPTCID()) return false;
  TIPTCTagHeader header;
  return TryReadIPTCHeader(FData, header, true);
}

bool TMetadataBlock::IsXMPBlock(bool CheckID) {
  if (CheckID && !HasXMPID()) return false;
  return IsXMPData(FData.Bytes(), FData.GetSize());
}
