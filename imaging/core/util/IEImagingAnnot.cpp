/*
 * Moves annotation data between memory, signed buffers and streams. The data is held without its
 * signature: LoadFromBuffer strips it and SaveToBuffer puts it back, while the stream form carries
 * a byte count instead. Both loads empty the old data first, so a refused block leaves the
 * annotation empty.
 */
#include "imaging/core/util/IEImagingAnnot.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "framework/SysUtils.h"

void TIEImagingAnnot::Assign(TIEImagingAnnot* Source) {
  // Assigning an annotation to itself must stop here, since Clear would wipe the source before the
  // copy.
  if (!Source || Source == this) return;
  Clear();
  if (Source->fData.GetSize()) fData.WriteBuffer(Source->fData.Memory(), Source->fData.GetSize());
}

namespace {
constexpr char kAnnotSignature[] = "IMAGINGANNOT";
constexpr int32_t kAnnotSignatureLen = 12;
}  // namespace

bool TIEImagingAnnot::BufferContainsImagingAnnot(const void* buffer, int32_t buflen) {
  return buffer && buflen >= kAnnotSignatureLen && std::memcmp(buffer, kAnnotSignature, kAnnotSignatureLen) == 0;
}

void TIEImagingAnnot::LoadFromBuffer(const void* buffer, int32_t buflen) {
  Clear();
  if (!BufferContainsImagingAnnot(buffer, buflen)) return;
  if (buflen > kAnnotSignatureLen)
    fData.WriteBuffer(static_cast<const uint8_t*>(buffer) + kAnnotSignatureLen, buflen - kAnnotSignatureLen);
  fData.SetPosition(0);
}

void TIEImagingAnnot::SaveToBuffer(void*& Buffer, int32_t& BufferLength) {
  // Set before anything can throw, so a caller that catches an exception holds null and 0.
  Buffer = nullptr;
  BufferLength = 0;
  const int64_t n = fData.GetSize();
  if (n == 0) return;
  // Keeps signature and data within the 32-bit length: at most 2147483647 - 12 = 2147483635 data
  // bytes.
  if (n > INT32_MAX - kAnnotSignatureLen) throw EOutOfMemory("annotation too large");
  void* p = std::malloc(size_t(n) + kAnnotSignatureLen);
  if (!p) throw std::bad_alloc();
  std::memcpy(p, kAnnotSignature, kAnnotSignatureLen);
  std::memcpy(static_cast<uint8_t*>(p) + kAnnotSignatureLen, fData.Memory(), size_t(n));
  Buffer = p;
  BufferLength = int32_t(n + kAnnotSignatureLen);
}

void TIEImagingAnnot::SaveToStream(TStream& Stream) {
  const int64_t n = fData.GetSize();
  const int32_t count = int32_t(n);
  // Split by shifts so the stored order does not depend on the machine: 300 becomes 2C 01 00 00.
  const uint8_t le[4] = {uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16), uint8_t(count >> 24)};
  Stream.WriteBuffer(le, 4);
  if (n) Stream.WriteBuffer(fData.Memory(), n);
}

void TIEImagingAnnot::LoadFromStream(TStream& Stream) {
  Clear();
  uint8_t le[4];
  Stream.ReadBuffer(le, 4);
  // A top byte of 0x80 or more makes the count negative, which the check below refuses.
  const int32_t count = int32_t(uint32_t(le[0]) | uint32_t(le[1]) << 8 | uint32_t(le[2]) << 16 | uint32_t(le[3]) << 24);
  if (count == 0) return;
  // The count comes from outside: it must fit the bytes that follow before it sizes anything.
  const int64_t left = Stream.GetSize() - Stream.GetPosition();
  if (count < 0 || int64_t(count) > left) throw EReadError(RTLConsts::SReadError);
  fData.SetSize(count);
  Stream.ReadBuffer(fData.Memory(), count);
  fData.SetPosition(0);
}
