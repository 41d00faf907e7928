// The plain stream classes: an abstract byte stream that is not reference counted, and a
// growing memory stream. Codecs, string lists and the DNF stream read and write these;
// the reference-counted IStream family wraps them.
#pragma once

#include <cstdint>
#include <string>

#include "framework/InterfaceImp.h"

enum class TSeekOrigin : uint16_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };
inline constexpr TSeekOrigin soBeginning = TSeekOrigin::soBeginning;
inline constexpr TSeekOrigin soCurrent = TSeekOrigin::soCurrent;
inline constexpr TSeekOrigin soEnd = TSeekOrigin::soEnd;

class TStream : public TObject {
 public:
  // Up to count bytes; returns how many were transferred.
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t GetSize();
  virtual void SetSize(int64_t newSize) = 0;

  int64_t GetPosition() { return Seek(0, soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, soBeginning); }

  // Exactly count bytes, or EReadError "Stream-Lesefehler" / EWriteError "Stream-Schreibfehler".
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies count bytes from the source's position; count 0 copies the whole source from its
  // start. One buffer of at most 61440 bytes. Returns the number of bytes copied.
  int64_t CopyFrom(TStream& source, int64_t count);

  static constexpr int64_t MaxBufSize = 0xF000;
};

// A growing block of memory as a stream.
class TMemoryStream : public TStream {
 public:
  ~TMemoryStream() override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return FSize; }
  void SetSize(int64_t newSize) override;

  void* Memory() const { return FMemory; }
  void Clear();
  void LoadFromStream(TStream& source);
  void SaveToStream(TStream& dest);

 protected:
  // Points the stream at memory it does not own (read-only views); Clear forgets it.
  void SetPointer(void* ptr, int64_t size);
  // Grows the block to at least newCapacity bytes; EStreamError when memory is short.
  virtual void* Realloc(int64_t& newCapacity);

 private:
  void SetCapacity(int64_t newCapacity);
  uint8_t* FMemory = nullptr;
  int64_t FSize = 0;
  int64_t FPosition = 0;
  int64_t FCapacity = 0;
  bool FOwnsMemory = true;
};
