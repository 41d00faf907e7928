/*
 * Converts between raw stream bytes and native values, swapping only when the caller names
 * BigEndian, and builds streams and an IPTC header parser around that. The fixed-size Try readers
 * and TryReadHeader go through TryReadBuffer, which undoes a short read, so a caller can probe for
 * a structure and carry on from the same spot when it is absent. TryReadIPTCHeader combines these
 * readers and restores the start itself, as its header may take several reads. Both stream classes
 * refuse writes; the file reader keeps a logical position apart from the file's own and serves
 * small reads from one buffer window.
 */
#include "metadata/Vesk.Exif.StreamHelper.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "framework/EncodingTools.h"

// The readers and writers swap for BigEndian and pass other values through, which gives right
// numbers only on a little-endian machine; elsewhere the build stops here.
static_assert(std::endian::native == std::endian::little, "SmallEndian is taken as the machine's order");

int32_t SwapLongInt(int32_t Value) { return int32_t(__builtin_bswap32(uint32_t(Value))); }
uint32_t SwapLongWord(uint32_t Value) { return __builtin_bswap32(Value); }
// Swaps the bits as an integer, copied with memcpy because reading a double through an integer
// pointer is undefined. 1.0, 3FF0000000000000, becomes 000000000000F03F.
double SwapDouble(double Value) {
  uint64_t bits;
  std::memcpy(&bits, &Value, 8);
  bits = __builtin_bswap64(bits);
  std::memcpy(&Value, &bits, 8);
  return Value;
}

uint8_t ReadByte(TStream& Stream) {
  uint8_t b;
  if (Stream.Read(&b, 1) != 1) throw EReadError(RTLConsts::SReadError);
  return b;
}

bool TryReadBuffer(TStream& Stream, void* Buffer, int32_t Count) {
  // Zero bytes succeed and a negative count fails, both without touching the stream.
  if (Count <= 0) return Count == 0;
  auto* p = static_cast<uint8_t*>(Buffer);
  int32_t done = 0;
  while (done < Count) {
    int32_t n = Stream.Read(p + done, Count - done);
    if (n <= 0) break;
    done += n;
  }
  if (done == Count) return true;
  // Goes back by what was really read: 4 bytes wanted and 3 obtained means a step of -3.
  if (done > 0) Stream.Seek(-done, soCurrent);
  return false;
}

bool TryReadWord(TStream& Stream, TEndianness Endianness, uint16_t& Value) {
  uint16_t v;
  if (!TryReadBuffer(Stream, &v, 2)) return false;
  Value = Endianness == BigEndian ? __builtin_bswap16(v) : v;
  return true;
}

bool TryReadLongInt(TStream& Stream, TEndianness Endianness, int32_t& Value) {
  int32_t v;
  if (!TryReadBuffer(Stream, &v, 4)) return false;
  Value = Endianness == BigEndian ? SwapLongInt(v) : v;
  return true;
}

bool TryReadLongWord(TStream& Stream, TEndianness Endianness, uint32_t& Value) {
  uint32_t v;
  if (!TryReadBuffer(Stream, &v, 4)) return false;
  Value = Endianness == BigEndian ? SwapLongWord(v) : v;
  return true;
}

double ReadDouble(TStream& Stream, TEndianness Endianness) {
  double v;
  Stream.ReadBuffer(&v, 8);
  return Endianness == BigEndian ? SwapDouble(v) : v;
}

bool TryReadHeader(TStream& Stream, const void* Header, uint8_t Length, bool Rewind) {
  // Length is a uint8_t, so 255 bytes hold the longest possible header.
  uint8_t buf[255];
  if (!TryReadBuffer(Stream, buf, Length)) return false;
  bool match = std::memcmp(buf, Header, Length) == 0;
  if (!match || Rewind) Stream.Seek(-int64_t(Length), soCurrent);
  return match;
}

void WriteWord(TStream& Stream, uint16_t Value, TEndianness Endianness) {
  if (Endianness == BigEndian) Value = __builtin_bswap16(Value);
  Stream.WriteBuffer(&Value, 2);
}

void WriteSmallInt(TStream& Stream, int16_t Value, TEndianness Endianness) {
  // The cast keeps the bit pattern: -2 becomes 0xFFFE, stored as FF FE for BigEndian.
  WriteWord(Stream, uint16_t(Value), Endianness);
}

void WriteLongWord(TStream& Stream, uint32_t Value, TEndianness Endianness) {
  if (Endianness == BigEndian) Value = SwapLongWord(Value);
  Stream.WriteBuffer(&Value, 4);
}

void WriteLongInt(TStream& Stream, int32_t Value, TEndianness Endianness) {
  WriteLongWord(Stream, uint32_t(Value), Endianness);
}

void WriteDouble(TStream& Stream, double Value, TEndianness Endianness) {
  if (Endianness == BigEndian) Value = SwapDouble(Value);
  Stream.WriteBuffer(&Value, 8);
}

void WriteWideChars(TStream& Stream, std::string_view Text, TEndianness Endianness) {
  std::string bytes = Endianness == BigEndian ? EncodingTools::UTF8ToUTF16BE(Text) : EncodingTools::UTF8ToUTF16LE(Text);
  if (!bytes.empty()) Stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

void WriteUTF8Chars(TStream& Stream, std::string_view Text) {
  if (!Text.empty()) Stream.WriteBuffer(Text.data(), int64_t(Text.size()));
}

std::string BinToHexStr(const void* Data, int32_t Size) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string s;
  if (Size <= 0) return s;
  s.resize(size_t(Size) * 2);
  auto* p = static_cast<const uint8_t*>(Data);
  for (int32_t i = 0; i < Size; ++i) {
    s[size_t(i) * 2] = digits[p[i] >> 4];
    s[size_t(i) * 2 + 1] = digits[p[i] & 15];
  }
  return s;
}

static int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

TBytes HexToBinary(std::string_view Text) {
  // Integer division drops an odd last character: "4A6" gives one byte, 4 << 4 | 10 = 0x4A.
  TBytes result(Text.size() / 2);
  for (size_t i = 0; i < result.size(); ++i) {
    int hi = HexDigit(Text[2 * i]), lo = HexDigit(Text[2 * i + 1]);
    if (hi < 0 || lo < 0) throw EInvalidOperation(Format(SInvalidHexString, Text));
    result[i] = uint8_t(hi << 4 | lo);
  }
  return result;
}

TUserMemoryStream::TUserMemoryStream(const void* Memory, int32_t Size) { ChangeMemory(Memory, Size); }

TUserMemoryStream::~TUserMemoryStream() { Clear(); }

void TUserMemoryStream::ChangeMemory(const void* NewMemory, int32_t NewSize) {
  SetPointer(const_cast<void*>(NewMemory), NewSize < 0 ? 0 : NewSize);
  // The old position belonged to the previous memory, so reading restarts at 0.
  Seek(0, soBeginning);
}

int32_t TUserMemoryStream::Write(const void*, int32_t) { throw EStreamError(SStreamIsReadOnly); }
void TUserMemoryStream::SetSize(int64_t) { throw EStreamError(SStreamIsReadOnly); }
void* TUserMemoryStream::Realloc(int64_t&) { throw EStreamError(SStreamIsReadOnly); }

TBufferedFileReader::TBufferedFileReader(const std::string& FileName)
    : FFile(FileName, fmOpenRead | fmShareDenyWrite), FBuffer(new uint8_t[BufferSize]) {
  FSize = FFile.GetSize();
}

// Seeks on each call, so Read need not know where the file stands.
int32_t TBufferedFileReader::ReadAt(int64_t At, void* Dest, int32_t Count) {
  if (FFile.Seek(At, soBeginning) != At) return 0;
  int32_t done = 0;
  while (done < Count) {
    const int32_t n = FFile.Read(static_cast<uint8_t*>(Dest) + done, Count - done);
    if (n <= 0) break;
    done += n;
  }
  return done;
}

// Works through the request in pieces: buffered bytes are copied, a remainder of at least
// BufferSize goes straight to the caller's memory, and a smaller one refills the buffer and loops.
// With bytes 0 to 65535 of a larger file buffered, 10 bytes at 65530 come as 6 from the buffer, a
// refill at 65536, then 4 more.
int32_t TBufferedFileReader::Read(void* buffer, int32_t count) {
  if (count <= 0 || FPosition < 0 || FPosition >= FSize) return 0;
  // The cast cannot overflow, as the remainder is known to be below count here.
  if (int64_t(count) > FSize - FPosition) count = int32_t(FSize - FPosition);
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    const int64_t at = FPosition + done;
    if (at >= FBufferStart && at < FBufferStart + FBufferLength) {
      const int32_t n = int32_t(std::min<int64_t>(count - done, FBufferStart + FBufferLength - at));
      std::memcpy(out + done, FBuffer.get() + (at - FBufferStart), size_t(n));
      done += n;
      continue;
    }
    if (count - done >= BufferSize) {
      const int32_t want = count - done;
      const int32_t n = ReadAt(at, out + done, want);
      done += n;
      if (n < want) break;
      continue;
    }
    FBufferStart = at;
    FBufferLength = ReadAt(at, FBuffer.get(), BufferSize);
    if (FBufferLength <= 0) {
      // An empty window matches no position, so stale bytes are not served later.
      FBufferLength = 0;
      break;
    }
  }
  FPosition += done;
  return done;
}

int64_t TBufferedFileReader::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case soBeginning: FPosition = offset; break;
    case soCurrent: FPosition += offset; break;
    case soEnd: FPosition = FSize + offset; break;
  }
  return FPosition;
}

int32_t TBufferedFileReader::Write(const void*, int32_t) { throw EStreamError(SStreamIsReadOnly); }
void TBufferedFileReader::SetSize(int64_t) { throw EStreamError(SStreamIsReadOnly); }

bool TryReadIPTCHeader(TStream& Stream, TIPTCTagHeader& Header, bool AlwaysRewind) {
  // Kept because an extended size takes a second read, whose own rewind covers only its own bytes.
  int64_t start = Stream.GetPosition();
  uint8_t h[5];
  if (!TryReadBuffer(Stream, h, 5)) return false;
  bool ok = h[0] == 0x1C && h[1] >= 1 && h[1] <= 9;
  int64_t size = 0;
  if (ok) {
    // The size is stored high byte first: 01 2C gives 300.
    uint16_t word = uint16_t(h[3] << 8 | h[4]);
    if (word < 0x8000) {
      size = word;
    } else if (word == 0xFFFC) {
      uint32_t v;
      ok = TryReadLongWord(Stream, BigEndian, v);
      // A size the record cannot hold is not a header this reader accepts.
      ok = ok && v <= 0x7FFFFFFFu;
      size = v;
    } else if (word == 0xFFFE) {
      uint16_t v;
      ok = TryReadWord(Stream, BigEndian, v);
      size = v;
    } else if (word == 0xFFFF) {
      uint8_t v;
      ok = TryReadBuffer(Stream, &v, 1);
      size = v;
    } else {
      ok = false;
    }
  }
  // Header is filled only on success; a rejected header leaves the caller's values as they were.
  if (ok) {
    Header.Section = h[1];
    Header.TagID = h[2];
    Header.DataSize = int32_t(size);
  }
  if (!ok || AlwaysRewind) Stream.SetPosition(start);
  return ok;
}
