// Byte-order reading and writing on plain streams: every multi-byte field of JPEG, PSD,
// IPTC, TIFF and EXIF data goes through these routines, which take the byte order the
// field is stored in. Also a read-only stream over borrowed memory, hex text for binary
// tag values, and the reader of an IPTC dataset header.
//
// Try readers answer False on a short read and leave the stream where the read began;
// the other readers raise EReadError "Stream-Lesefehler".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Classes.h"
#include "framework/SysUtils.h"

using TBytes = std::vector<uint8_t>;

// SmallEndian is the machine's own order: values are converted only for BigEndian.
enum TEndianness : uint8_t { SmallEndian = 0, BigEndian = 1 };

int32_t SwapLongInt(int32_t Value);
uint32_t SwapLongWord(uint32_t Value);
double SwapDouble(double Value);

uint8_t ReadByte(TStream& Stream);
bool TryReadBuffer(TStream& Stream, void* Buffer, int32_t Count);
bool TryReadWord(TStream& Stream, TEndianness Endianness, uint16_t& Value);
bool TryReadLongInt(TStream& Stream, TEndianness Endianness, int32_t& Value);
bool TryReadLongWord(TStream& Stream, TEndianness Endianness, uint32_t& Value);
double ReadDouble(TStream& Stream, TEndianness Endianness);
// True when Length bytes could be read and equal Header. The stream moves back by the
// bytes read on a mismatch or when Rewind is set.
bool TryReadHeader(TStream& Stream, const void* Header, uint8_t Length, bool Rewind);

void WriteWord(TStream& Stream, uint16_t Value, TEndianness Endianness);
void WriteSmallInt(TStream& Stream, int16_t Value, TEndianness Endianness);
void WriteLongWord(TStream& Stream, uint32_t Value, TEndianness Endianness);
void WriteLongInt(TStream& Stream, int32_t Value, TEndianness Endianness);
void WriteDouble(TStream& Stream, double Value, TEndianness Endianness);
// The UTF-16 code units of the (UTF-8) text, without terminator.
void WriteWideChars(TStream& Stream, std::string_view Text, TEndianness Endianness);
// The UTF-8 bytes, without byte-order mark or terminator.
void WriteUTF8Chars(TStream& Stream, std::string_view Text);
template <typename A0, typename... A>
void WriteUTF8Chars(TStream& Stream, std::string_view Fmt, A0&& Arg0, A&&... Args) {
  WriteUTF8Chars(Stream, Format(Fmt, std::forward<A0>(Arg0), std::forward<A>(Args)...));
}

// Upper-case hex digits, high nibble first.
std::string BinToHexStr(const void* Data, int32_t Size);
// Pairs of hex digits (either case); a last unpaired character is ignored. Any other
// character in a pair raises EInvalidOperation "Invalid hex string (%s)".
TBytes HexToBinary(std::string_view Text);

// A read-only stream over memory the caller owns and keeps alive.
class TUserMemoryStream : public TMemoryStream {
 public:
  TUserMemoryStream(const void* Memory, int32_t Size);
  ~TUserMemoryStream() override;
  void ChangeMemory(const void* NewMemory, int32_t NewSize);
  // All raise EStreamError "Stream is read-only".
  int32_t Write(const void* buffer, int32_t count) override;
  void SetSize(int64_t newSize) override;

 protected:
  void* Realloc(int64_t& newCapacity) override;
};

// A file read through a buffer, read-only. The metadata readers take a few bytes at a
// time (marker bytes, lengths, entry fields) and skip the picture data: from a plain file
// stream each small read is a system call, and reading the whole file first costs its
// whole size. Reads that the buffer cannot serve and that are at least as large as the
// buffer go to the file directly. The size is the file's size when it was opened.
class TBufferedFileReader : public TStream {
 public:
  // Opens the file as TFileStream does with fmOpenRead | fmShareDenyWrite (EFOpenError).
  explicit TBufferedFileReader(const std::string& FileName);
  int32_t Read(void* buffer, int32_t count) override;
  // Any position is accepted, as in a memory stream; reads beyond the end give nothing.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return FSize; }
  // Both raise EStreamError "Stream is read-only".
  int32_t Write(const void* buffer, int32_t count) override;
  void SetSize(int64_t newSize) override;

  static constexpr int32_t BufferSize = 0x10000;

 private:
  // Reads up to Count bytes at the file position At into Dest; the count read.
  int32_t ReadAt(int64_t At, void* Dest, int32_t Count);

  TFileStream FFile;
  int64_t FSize = 0;
  int64_t FPosition = 0;
  std::unique_ptr<uint8_t[]> FBuffer;
  int64_t FBufferStart = 0;
  int32_t FBufferLength = 0;
};

struct TIPTCTagHeader {
  uint8_t Section = 0;  // the record number, 1..9
  uint8_t TagID = 0;    // the dataset number
  int32_t DataSize = 0;
};

// Reads an IPTC dataset header: 1C, record 1..9, dataset, 16-bit size or an extended
// size (FF FC + 32 bits, FF FE + 16 bits, FF FF + 8 bits). False, with the stream where it
// was, for anything else; a valid header leaves the stream after it unless AlwaysRewind.
bool TryReadIPTCHeader(TStream& Stream, TIPTCTagHeader& Header, bool AlwaysRewind);

inline constexpr const char* SStreamIsReadOnly = "Stream is read-only";
inline constexpr const char* SInvalidHexString = "Invalid hex string (%s)";
