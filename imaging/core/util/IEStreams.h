// The stream classes and stream routines of the image library's codecs: a read-ahead
// buffered reader with an optional relative origin, a write-behind buffered writer, a file
// stream that reports failures with the system's text, a read-only stream over a caller's
// memory, and routines for integers in either byte order, length-prefixed strings, text
// lines and copies between streams. Each object is used by one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "framework/Classes.h"

// Reads ahead through a buffer. With a relative origin, positions and sizes count from
// where the wrapped stream stood at construction. Bytes the wrapped stream does not
// deliver (a stream shorter than its reported size, a failing device) end the data: a
// read is cut there and OverPosition reports it, never stale buffer bytes.
class TIEBufferedReadStream final : public TStream {
 public:
  TIEBufferedReadStream(TStream& InputStream, int32_t BufferSize, bool UseRelativePosition);
  // Leaves the wrapped stream at the reader's logical position.
  ~TIEBufferedReadStream() override;

  // One byte inside the buffer, the commonest call of the header parsers, is served here
  // with one compare: fEnd never passes the delivered data, and it is pulled back to fCur
  // while OverPosition is set, so the flag is cleared by the slow path before the fast one
  // can run again.
  int32_t Read(void* buffer, int32_t count) override {
    if (count == 1 && fCur < fEnd) {
      *static_cast<uint8_t*>(buffer) = *fCur++;
      return 1;
    }
    return ReadSome(buffer, count);
  }
  // Raises EIEException "TIEBufferedReadStream cannot write!".
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return fSize - fRelativePosition; }
  void SetSize(int64_t newSize) override;

  // The last Read or Seek was cut at the end of the data.
  bool OverPosition() const { return fOverPosition; }

 private:
  // Absolute position in the wrapped stream.
  int64_t Position() const { return fBufferPos + (fCur - fMemory.get()); }
  // Refills the buffer from absolute position Pos.
  void FillBuffer(int64_t Pos);
  void SetOverPosition() {
    fOverPosition = true;
    fEnd = fCur;
  }
  int32_t ReadSome(void* buffer, int32_t count);
  TStream& fStream;
  int32_t fBufferSize;
  std::unique_ptr<uint8_t[]> fMemory;
  const uint8_t* fCur = nullptr;  // next byte
  const uint8_t* fEnd = nullptr;  // end of the bytes the fast path may serve
  int64_t fBufferPos = 0;         // absolute position of fMemory[0]
  int32_t fBufferLen = 0;         // bytes of the buffer that the wrapped stream delivered
  int64_t fSize = 0;
  int64_t fRelativePosition = 0;
  bool fOverPosition = false;
};

// Collects writes in a buffer and passes them on when it is full, on Seek and on
// destruction. A wrapped stream that takes fewer bytes than offered makes the Write that
// triggered the pass return fewer bytes than it was given, and every later Write 0, so
// callers that check counts (SafeStreamWrite) see the loss.
class TIEBufferedWriteStream : public TStream {
 public:
  TIEBufferedWriteStream(TStream& InputStream, int32_t BufferSize);
  ~TIEBufferedWriteStream() override;

  // Raises EIEException "TIEBufferedWriteStream cannot read!".
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t newSize) override;
  // True once the wrapped stream refused bytes.
  bool Failed() const { return fFailed; }

 private:
  bool Flush();
  TStream& fStream;
  std::unique_ptr<uint8_t[]> fMemory;
  int32_t fBufferSize;
  int32_t fBufferPos = 0;
  bool fFailed = false;
};

// A file opened by its UTF-8 name. Mode fmCreate (exactly 0xFF00) creates or truncates the
// file for reading and writing; any other mode opens an existing file with the access of
// Mode & 3 (0 read, 1 write, 2 both). Sharing bits are checked for range and accepted, not
// enforced. Failures raise EFCreateError "Cannot create file "%s". %s" or EFOpenError
// "Cannot open file "%s". %s" with the absolute name and the system's text.
class TIEWideFileStream : public TStream {
 public:
  TIEWideFileStream(const std::string& FileName, uint16_t Mode);
  ~TIEWideFileStream() override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override;
  void SetSize(int64_t newSize) override;
  const std::string& FileName() const { return FFileName; }

 private:
  std::string FFileName;
  int FHandle = -1;
};

// Reads Size bytes at Ptr, which the caller keeps alive; writes and resizes are ignored.
class TIEMemStream : public TMemoryStream {
 public:
  TIEMemStream(const void* Ptr, int64_t Size);
  ~TIEMemStream() override;
  int32_t Write(const void* buffer, int32_t count) override;
  void SetSize(int64_t newSize) override;
};

uint16_t SwapWordIf(uint16_t Value, bool BigEndian);
uint32_t SwapDWordIf(uint32_t Value, bool BigEndian);
uint64_t SwapQWordIf(uint64_t Value, bool BigEndian);
// One Read of 2, 4 or 8 bytes; bytes that do not arrive read as 0.
uint16_t StreamReadWord(TStream& Stream, bool BigEndian);
uint32_t StreamReadDWord(TStream& Stream, bool BigEndian);
uint64_t StreamReadQWord(TStream& Stream, bool BigEndian);

// One Write of Count bytes; a short write sets Aborting (it never clears it).
void SafeStreamWrite(TStream& Stream, std::atomic<bool>& Aborting, const void* Buffer, int32_t Count);
// An odd position gets one zero byte; returns the new position.
int32_t AlignStreamToWord(TStream& Stream, std::atomic<bool>& Aborting);
void WriteByteToStream(TStream& Stream, uint8_t Value);
// The bytes of S, then CR LF in a second Write.
void WriteTextLineToStream(TStream& Stream, const std::string& S);
// The bytes of S and CR LF in one Write.
void WriteLineToStream(TStream& Stream, const std::string& S);

// Int32 byte count, then the bytes. The reader refuses (returns false, S empty) a negative
// count or one beyond the bytes left in the stream.
void WriteAnsiStringToStream(TStream& Stream, const std::string& S);
bool ReadAnsiStringFromStream(TStream& Stream, std::string& S);
// Int32 count of UTF-16 code units, then the units little-endian; S is UTF-8 text.
void WriteWideStringToStream(TStream& Stream, const std::string& S);
bool ReadWideStringFromStream(TStream& Stream, std::string& S);
// Int32 item count, then each item as an ANSI (Windows-1252) string. The reader clears the
// list first; a count or item beyond the stream ends it with false, keeping what was read.
void WriteStringListToStream(TStream& Stream, const TStrings& List);
bool ReadStringListFromStream(TStream& Stream, TStrings& List);

// Copies Count bytes from Source's position (0: the whole source from its start), never
// more than Source holds. Short reads or writes raise EReadError or EWriteError.
int64_t CopyStreamData(TStream& Dest, TStream& Source, int64_t Count);
