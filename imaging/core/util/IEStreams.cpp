#include "imaging/core/util/IEStreams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "framework/EncodingTools.h"
#include "imaging/core/startup/IEDefs.h"

// ---------------------------------------------------------------------------------------
// TIEBufferedReadStream

TIEBufferedReadStream::TIEBufferedReadStream(TStream& InputStream, int32_t BufferSize, bool UseRelativePosition)
    : fStream(InputStream), fBufferSize(std::max<int32_t>(BufferSize, 1)) {
  fMemory = std::make_unique<uint8_t[]>(size_t(fBufferSize));
  const int64_t start = std::max<int64_t>(InputStream.GetPosition(), 0);
  fRelativePosition = UseRelativePosition ? start : 0;
  fSize = std::max<int64_t>(InputStream.GetSize(), 0);
  FillBuffer(start);
}

// The wrapped stream is left where the reader stopped. A stream that fails that seek leaves
// the position to the caller: a destructor that threw would end the process.
TIEBufferedReadStream::~TIEBufferedReadStream() {
  try {
    fStream.Seek(Position(), soBeginning);
  } catch (...) {
  }
}

void TIEBufferedReadStream::FillBuffer(int64_t Pos) {
  fBufferPos = Pos;
  fBufferLen = 0;
  fCur = fEnd = fMemory.get();
  int64_t want = std::min<int64_t>(fSize - Pos, fBufferSize);
  if (want <= 0) return;
  if (fStream.Seek(Pos, soBeginning) != Pos) return;
  // A wrapped stream may deliver less than asked in one call; only a call that gives
  // nothing ends the fill, and only the bytes that arrived count.
  while (fBufferLen < want) {
    int32_t n = fStream.Read(fMemory.get() + fBufferLen, int32_t(want - fBufferLen));
    if (n <= 0) break;
    fBufferLen += n;
  }
  fEnd = fMemory.get() + fBufferLen;
}

int32_t TIEBufferedReadStream::ReadSome(void* buffer, int32_t count) {
  fOverPosition = false;
  fEnd = fMemory.get() + fBufferLen;
  if (fSize - Position() < count) {
    fOverPosition = true;
    count = int32_t(std::max<int64_t>(fSize - Position(), 0));
  }
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    int64_t avail = fEnd - fCur;
    if (avail <= 0) {
      FillBuffer(Position());
      avail = fBufferLen;
      if (avail <= 0) {
        // The wrapped stream ended before its reported size.
        fOverPosition = true;
        break;
      }
    }
    int32_t c = int32_t(std::min<int64_t>(count - done, avail));
    std::memcpy(out + done, fCur, size_t(c));
    fCur += c;
    done += c;
  }
  if (fOverPosition) SetOverPosition();
  return done;
}

int32_t TIEBufferedReadStream::Write(const void*, int32_t) {
  throw EIEException("TIEBufferedReadStream cannot write!");
}

void TIEBufferedReadStream::SetSize(int64_t) { throw EIEException("TIEBufferedReadStream cannot write!"); }

int64_t TIEBufferedReadStream::Seek(int64_t offset, TSeekOrigin origin) {
  fOverPosition = false;
  int64_t target;
  switch (origin) {
    case soBeginning: target = fRelativePosition + offset; break;
    case soCurrent: target = Position() + offset; break;
    default: target = fSize + offset; break;
  }
  if (target < 0) target = 0;
  bool over = false;
  if (target >= fSize) {
    target = fSize;
    over = true;
  }
  int64_t d = target - fBufferPos;
  if (d >= 0 && d < fBufferLen) {
    fCur = fMemory.get() + d;
    fEnd = fMemory.get() + fBufferLen;
  } else {
    FillBuffer(target);
  }
  if (over) SetOverPosition();
  return target - fRelativePosition;
}

// ---------------------------------------------------------------------------------------
// TIEBufferedWriteStream

TIEBufferedWriteStream::TIEBufferedWriteStream(TStream& InputStream, int32_t BufferSize)
    : fStream(InputStream), fBufferSize(std::max<int32_t>(BufferSize, 1)) {
  fMemory = std::make_unique<uint8_t[]>(size_t(fBufferSize));
}

TIEBufferedWriteStream::~TIEBufferedWriteStream() { Flush(); }

bool TIEBufferedWriteStream::Flush() {
  if (fBufferPos == 0) return true;
  int32_t n = fFailed ? 0 : fStream.Write(fMemory.get(), fBufferPos);
  bool ok = n == fBufferPos;
  fBufferPos = 0;
  if (!ok) fFailed = true;
  return ok;
}

int32_t TIEBufferedWriteStream::Read(void*, int32_t) { throw EIEException("TIEBufferedWriteStream cannot read!"); }

int32_t TIEBufferedWriteStream::Write(const void* buffer, int32_t count) {
  if (fFailed) return 0;
  if (count <= 0) return 0;
  const auto* in = static_cast<const uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    int32_t c = std::min(fBufferSize - fBufferPos, count - done);
    std::memcpy(fMemory.get() + fBufferPos, in + done, size_t(c));
    fBufferPos += c;
    done += c;
    if (fBufferPos == fBufferSize && !Flush()) {
      // What was lost is unknown in detail; the caller must see fewer bytes than it gave.
      return std::max<int32_t>(0, done - fBufferSize);
    }
  }
  return count;
}

int64_t TIEBufferedWriteStream::Seek(int64_t offset, TSeekOrigin origin) {
  Flush();
  return fStream.Seek(offset, origin);
}

void TIEBufferedWriteStream::SetSize(int64_t newSize) {
  Flush();
  fStream.SetSize(newSize);
}

// ---------------------------------------------------------------------------------------
// TIEWideFileStream

namespace {
std::string AbsoluteName(const std::string& name) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(std::filesystem::path(name), ec);
  return ec ? name : abs.lexically_normal().string();
}
}  // namespace

TIEWideFileStream::TIEWideFileStream(const std::string& FileName, uint16_t Mode) : FFileName(FileName) {
  if (Mode == fmCreate) {
    FHandle = ::open(FileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (FHandle < 0) {
      int err = errno;
      throw EFCreateError(Format("Cannot create file \"%s\". %s", AbsoluteName(FileName), std::strerror(err)));
    }
    return;
  }
  int err = EINVAL;
  int access = Mode & 3;
  if (access <= 2 && (Mode & 0xF0) <= 0x40) {
    int flags = (access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR) | O_CLOEXEC;
    FHandle = ::open(FileName.c_str(), flags);
    if (FHandle < 0) {
      err = errno;
    } else {
      struct stat st {};
      if (::fstat(FHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(FHandle);
        FHandle = -1;
        err = EISDIR;
      }
    }
  }
  if (FHandle < 0) throw EFOpenError(Format("Cannot open file \"%s\". %s", AbsoluteName(FileName), std::strerror(err)));
}

TIEWideFileStream::~TIEWideFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

int32_t TIEWideFileStream::Read(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  ssize_t n;
  do n = ::read(FHandle, buffer, size_t(count));
  while (n < 0 && errno == EINTR);
  return n < 0 ? 0 : int32_t(n);
}

int32_t TIEWideFileStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  ssize_t n;
  do n = ::write(FHandle, buffer, size_t(count));
  while (n < 0 && errno == EINTR);
  return n < 0 ? 0 : int32_t(n);
}

int64_t TIEWideFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
  return int64_t(::lseek(FHandle, off_t(offset), whence));
}

int64_t TIEWideFileStream::GetSize() {
  struct stat st {};
  if (::fstat(FHandle, &st) != 0) return -1;
  return int64_t(st.st_size);
}

void TIEWideFileStream::SetSize(int64_t newSize) {
  if (::ftruncate(FHandle, off_t(newSize)) != 0) throw EWriteError(RTLConsts::SWriteError);
}

// ---------------------------------------------------------------------------------------
// TIEMemStream

TIEMemStream::TIEMemStream(const void* Ptr, int64_t Size) { SetPointer(const_cast<void*>(Ptr), Ptr ? std::max<int64_t>(Size, 0) : 0); }
TIEMemStream::~TIEMemStream() = default;
int32_t TIEMemStream::Write(const void*, int32_t) { return 0; }
void TIEMemStream::SetSize(int64_t) {}

// ---------------------------------------------------------------------------------------
// Routines

uint16_t SwapWordIf(uint16_t Value, bool BigEndian) { return BigEndian ? __builtin_bswap16(Value) : Value; }
uint32_t SwapDWordIf(uint32_t Value, bool BigEndian) { return BigEndian ? __builtin_bswap32(Value) : Value; }
uint64_t SwapQWordIf(uint64_t Value, bool BigEndian) { return BigEndian ? __builtin_bswap64(Value) : Value; }

uint16_t StreamReadWord(TStream& Stream, bool BigEndian) {
  uint16_t v = 0;
  Stream.Read(&v, 2);
  return SwapWordIf(v, BigEndian);
}
uint32_t StreamReadDWord(TStream& Stream, bool BigEndian) {
  uint32_t v = 0;
  Stream.Read(&v, 4);
  return SwapDWordIf(v, BigEndian);
}
uint64_t StreamReadQWord(TStream& Stream, bool BigEndian) {
  uint64_t v = 0;
  Stream.Read(&v, 8);
  return SwapQWordIf(v, BigEndian);
}

void SafeStreamWrite(TStream& Stream, std::atomic<bool>& Aborting, const void* Buffer, int32_t Count) {
  if (Stream.Write(Buffer, Count) < Count) Aborting.store(true);
}

int32_t AlignStreamToWord(TStream& Stream, std::atomic<bool>& Aborting) {
  int64_t pos = Stream.GetPosition();
  if (pos & 1) {
    uint8_t zero = 0;
    SafeStreamWrite(Stream, Aborting, &zero, 1);
    pos = Stream.GetPosition();
  }
  return int32_t(pos);
}

void WriteByteToStream(TStream& Stream, uint8_t Value) { Stream.Write(&Value, 1); }

void WriteTextLineToStream(TStream& Stream, const std::string& S) {
  Stream.Write(S.data(), int32_t(S.size()));
  Stream.Write("\r\n", 2);
}

void WriteLineToStream(TStream& Stream, const std::string& S) {
  std::string line = S + "\r\n";
  Stream.Write(line.data(), int32_t(line.size()));
}

namespace {
// The bytes left from the position to the end, or -1 when the stream cannot tell.
int64_t BytesLeft(TStream& Stream) {
  int64_t size = Stream.GetSize();
  int64_t pos = Stream.GetPosition();
  if (size < 0 || pos < 0) return -1;
  return std::max<int64_t>(size - pos, 0);
}

bool ReadCountedBytes(TStream& Stream, int64_t byteCount, std::string& out) {
  out.clear();
  if (byteCount < 0) return false;
  int64_t left = BytesLeft(Stream);
  if (left >= 0 && byteCount > left) return false;
  // Read in pieces so that a stream without a size still costs no more than it delivers.
  while (int64_t(out.size()) < byteCount) {
    size_t piece = size_t(std::min<int64_t>(byteCount - int64_t(out.size()), 1 << 20));
    size_t old = out.size();
    out.resize(old + piece);
    int32_t n = Stream.Read(out.data() + old, int32_t(piece));
    if (n < int32_t(piece)) {
      out.clear();
      return false;
    }
  }
  return true;
}
}  // namespace

void WriteAnsiStringToStream(TStream& Stream, const std::string& S) {
  int32_t n = int32_t(S.size());
  Stream.Write(&n, 4);
  Stream.Write(S.data(), n);
}

bool ReadAnsiStringFromStream(TStream& Stream, std::string& S) {
  int32_t n = 0;
  S.clear();
  if (Stream.Read(&n, 4) != 4) return false;
  return ReadCountedBytes(Stream, n, S);
}

void WriteWideStringToStream(TStream& Stream, const std::string& S) {
  std::string bytes = EncodingTools::UTF8ToUTF16LE(S);
  int32_t n = int32_t(bytes.size() / 2);
  Stream.Write(&n, 4);
  Stream.Write(bytes.data(), int32_t(bytes.size()));
}

bool ReadWideStringFromStream(TStream& Stream, std::string& S) {
  int32_t n = 0;
  S.clear();
  if (Stream.Read(&n, 4) != 4 || n < 0) return false;
  std::string bytes;
  if (!ReadCountedBytes(Stream, int64_t(n) * 2, bytes)) return false;
  S = EncodingTools::UTF16LEToUTF8(bytes);
  return true;
}

void WriteStringListToStream(TStream& Stream, const TStrings& List) {
  int32_t n = List.Count();
  Stream.Write(&n, 4);
  for (int32_t i = 0; i < n; ++i) WriteAnsiStringToStream(Stream, EncodingTools::UTF8ToWindows1252(List.Get(i)));
}

bool ReadStringListFromStream(TStream& Stream, TStrings& List) {
  List.Clear();
  int32_t n = 0;
  if (Stream.Read(&n, 4) != 4 || n < 0) return false;
  for (int32_t i = 0; i < n; ++i) {
    std::string s;
    if (!ReadAnsiStringFromStream(Stream, s)) return false;
    List.Add(EncodingTools::Windows1252ToUTF8(s));
  }
  return true;
}

int64_t CopyStreamData(TStream& Dest, TStream& Source, int64_t Count) {
  if (Count == 0) {
    Source.SetPosition(0);
    Count = Source.GetSize();
  }
  int64_t left = BytesLeft(Source);
  if (left >= 0) Count = std::max<int64_t>(0, std::min(Count, left));
  if (Count <= 0) return 0;
  std::vector<uint8_t> buf(size_t(std::min<int64_t>(Count, 0x2FFFF)));
  int64_t remaining = Count;
  while (remaining > 0) {
    int32_t c = int32_t(std::min<int64_t>(remaining, int64_t(buf.size())));
    Source.ReadBuffer(buf.data(), c);
    Dest.WriteBuffer(buf.data(), c);
    remaining -= c;
  }
  return Count;
}
