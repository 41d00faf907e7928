/*
 * Implements byte streams over memory and POSIX files, a save that fills a temporary file before
 * it replaces the target, and string lists with text, name/value and sorted access. The TStream
 * helpers build on the Read, Write and Seek of the concrete stream and turn its short counts into
 * exceptions. TStrings loads through ReadRemainingBytes and TEncoding and saves through
 * TSaveFile::Save, which commits only after the writer has finished without an error. TStringList
 * keeps strings and objects in one vector, and its CompareStrings decides sorting, lookup and
 * duplicates alike, so a change of that comparison requires a new sort.
 */
#include "framework/Classes.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>

#include "framework/EncodingTools.h"
#include "framework/OSError.h"
#include "framework/SaveFile.h"

// Measures by seeking to the end and back: the position survives, but the stream must be able to
// seek.
int64_t TStream::GetSize() {
  int64_t pos = Seek(0, soCurrent);
  int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    // Read takes a 32-bit count, so a larger request is split into pieces of at most 2147483647
    // bytes.
    int32_t chunk = int32_t(std::min<int64_t>(count, std::numeric_limits<int32_t>::max()));
    int32_t n = Read(p, chunk);
    // All or an exception: a short read is continued, but no progress means that the data ended
    // early or failed. Bytes already read stay in the buffer and the position has moved.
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
    // Without this a stream that accepts nothing would keep the loop running forever; pieces
    // written before stay written.
    if (n <= 0) throw EWriteError(RTLConsts::SWriteError);
    p += n;
    count -= n;
  }
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  // A count of 0 means the whole source from its start, not nothing. A positive count copies from
  // the source's current position, and a negative one is returned with nothing copied.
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
    // Raises when the source holds fewer bytes than asked; the pieces copied until then remain in
    // this stream.
    source.ReadBuffer(buf.get(), n);
    WriteBuffer(buf.get(), n);
    count -= n;
  }
  return result;
}

// Unlike ReadBuffer, this accepts a stream that ends before its stated size and returns what
// arrived. The string grows by at most 1 MiB a step, so 2.5 MiB take steps of 1, 1 and 0.5 MiB
// when each read is full.
std::string ReadRemainingBytes(TStream& Stream) {
  int64_t remaining = Stream.GetSize() - Stream.GetPosition();
  std::string bytes;
  constexpr int64_t piece = 1 << 20;
  while (remaining > 0) {
    int32_t want = int32_t(std::min(remaining, piece));
    size_t old = bytes.size();
    bytes.resize(old + size_t(want));
    int32_t got = Stream.Read(bytes.data() + old, want);
    if (got <= 0) {
      bytes.resize(old);
      break;
    }
    // Read may deliver less than asked; cutting to the real length lets the next piece follow
    // without a gap.
    bytes.resize(old + size_t(got));
    remaining -= got;
  }
  return bytes;
}

TMemoryStream::~TMemoryStream() { Clear(); }

void TMemoryStream::Clear() {
  // A borrowed block is only forgotten, since its memory belongs to the caller of SetPointer.
  if (FOwnsMemory) std::free(FMemory);
  FMemory = nullptr;
  FSize = FPosition = FCapacity = 0;
  FOwnsMemory = true;
}

// Borrows the caller's block, which must stay valid while the stream uses it. Writes inside it go
// straight into the caller's memory; the first growth beyond it switches to an owned copy.
void TMemoryStream::SetPointer(void* ptr, int64_t size) {
  Clear();
  FMemory = static_cast<uint8_t*>(ptr);
  FSize = FCapacity = size;
  FOwnsMemory = false;
}

int32_t TMemoryStream::Read(void* buffer, int32_t count) {
  // Seek does not clamp, so the position may be negative here, or beyond the end, where n below is
  // not positive. Both read nothing.
  if (FPosition < 0 || count <= 0) return 0;
  int64_t n = std::min<int64_t>(FSize - FPosition, count);
  if (n <= 0) return 0;
  std::memcpy(buffer, FMemory + FPosition, size_t(n));
  FPosition += n;
  return int32_t(n);
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
  if (FPosition < 0 || count <= 0) return 0;
  // A position no end could be counted for (the capacity is rounded up, too) takes nothing.
  if (FPosition > std::numeric_limits<int64_t>::max() - count - 8192) return 0;
  // With FSize 10 and FPosition 15, writing 5 bytes gives end 20: bytes 10 to 14 are zeroed, 15 to
  // 19 take the data and FSize becomes 20.
  int64_t end = FPosition + count;
  if (end > FSize) {
    if (end > FCapacity) Grow(end);
    // Bytes between the old end and a write beyond it read as zeros, never as left-over
    // heap memory that a later save would store.
    if (FPosition > FSize) std::memset(FMemory + FSize, 0, size_t(FPosition - FSize));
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
  // Growing within the capacity keeps the block; growing past it takes the geometric step;
  // shrinking gives the memory above the new end back.
  if (newSize > FCapacity)
    Grow(newSize);
  else if (newSize < old)
    SetCapacity(newSize);
  FSize = newSize;
  // Growing within the capacity may uncover bytes of earlier content, so the new range is cleared
  // in that case as well.
  if (old < newSize) std::memset(FMemory + old, 0, size_t(newSize - old));
  if (FPosition > newSize) FPosition = newSize;
}

void TMemoryStream::SetCapacity(int64_t newCapacity) {
  // A borrowed block is neither shrunk nor freed; only a larger capacity goes on to the copy in
  // Realloc.
  if (!FOwnsMemory && newCapacity <= FCapacity) return;
  // Realloc may round newCapacity up through its reference, so FCapacity has to be set after the
  // call. If it throws, block and capacity are still the old pair.
  FMemory = static_cast<uint8_t*>(Realloc(newCapacity));
  FCapacity = newCapacity;
}

void TMemoryStream::Grow(int64_t needed) {
  // By half the capacity at least: a stream written piece by piece then copies each byte a
  // few times in all, where a fixed step copied the whole block again for every step (the
  // allocator cannot always extend a block in place).
  int64_t capacity = needed;
  // The bound keeps one and a half times the capacity, plus the later rounding, inside int64_t. A
  // capacity of 16384 with 16385 bytes needed grows to 24576; a borrowed block takes just what is
  // needed.
  if (FOwnsMemory && FCapacity > 0 && FCapacity <= (std::numeric_limits<int64_t>::max() - 8192) / 3 * 2)
    capacity = std::max(needed, FCapacity + FCapacity / 2);
  if (capacity == needed) return SetCapacity(needed);
  try {
    SetCapacity(capacity);
  } catch (const EStreamError&) {
    SetCapacity(needed);  // memory for the step may be short where the bytes themselves fit
  }
}

void* TMemoryStream::Realloc(int64_t& newCapacity) {
  constexpr int64_t delta = 8192;
  // Rounds up to a multiple of 8192: 1 gives 8192 and 8193 gives 16384. A request equal to FSize
  // stays exact; SetSize updates FSize only afterwards, so its shrinking is rounded.
  if (newCapacity > 0 && newCapacity != FSize) newCapacity = (newCapacity + (delta - 1)) & ~(delta - 1);
  if (newCapacity == FCapacity && FOwnsMemory) return FMemory;
  // Handled apart because realloc with size 0 is implementation-defined.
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
  // A failed realloc leaves the old block valid, so the stream stays usable and Grow can try again
  // with the smaller size.
  if (!p) throw EStreamError(RTLConsts::SMemoryStreamError);
  return p;
}

// Replaces the whole content with the source read from its start, whatever the source's position
// was, and leaves this stream at position 0.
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

// ---------------------------------------------------------------------------------------
// TFileStream

namespace {

// Makes the name absolute for error messages only; when that fails, the name as given must do.
std::string ExpandedName(const std::string& name) {
  if (name.empty()) return name;
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(name, ec);
  return ec ? name : p.string();
}

}  // namespace

TFileStream::TFileStream(const std::string& AFileName, uint16_t Mode, uint32_t Rights) : FFileName(AFileName) {
  const bool create = (Mode & 0xFF00) == fmCreate;
  int flags = O_CLOEXEC;
  if (create) {
    flags |= O_RDWR | O_CREAT;
  } else {
    switch (Mode & 3) {
      case fmOpenRead: flags |= O_RDONLY; break;
      case fmOpenWrite: flags |= O_WRONLY; break;
      case fmOpenReadWrite: flags |= O_RDWR; break;
      // An access value that is none of the three ends in EINVAL below, before any file is opened.
      default: flags = -1; break;
    }
  }
  // A constructor that throws gets no destructor call, so the handle is closed by hand. The error
  // number comes in as an argument, which keeps close from overwriting it.
  auto fail = [&](int err) {
    if (FHandle >= 0) ::close(FHandle);
    FHandle = -1;
    if (create) throw EFCreateError(Format(RTLConsts::SFCreateErrorEx, ExpandedName(AFileName), SysErrorMessage(err)));
    throw EFOpenError(Format(RTLConsts::SFOpenErrorEx, ExpandedName(AFileName), SysErrorMessage(err)));
  };
  if (flags == -1 || AFileName.empty()) fail(flags == -1 ? EINVAL : ENOENT);
  do {
    FHandle = ::open(AFileName.c_str(), flags, mode_t(Rights));
  } while (FHandle < 0 && errno == EINTR);
  if (FHandle < 0) fail(errno);
  struct stat st {};
  if (::fstat(FHandle, &st) != 0) fail(errno);
  // Opening a directory for reading succeeds on POSIX systems, so it is refused here and not at
  // the first read.
  if (S_ISDIR(st.st_mode)) fail(EISDIR);
  int lock = 0;
  switch (Mode & 0xF0) {
    case fmShareExclusive:
    // flock has no mode that shuts out readers alone, so denying reads takes the exclusive lock.
    case fmShareDenyRead: lock = LOCK_EX; break;
    case fmShareDenyWrite: lock = LOCK_SH; break;
    default: break;
  }
  // LOCK_NB makes a conflicting lock fail at once instead of waiting. The lock is advisory: it
  // holds back only those who also call flock.
  if (lock && ::flock(FHandle, lock | LOCK_NB) != 0) fail(errno);
  // Truncate only once the lock is ours, so a refused create leaves the file intact.
  if (create && S_ISREG(st.st_mode) && st.st_size != 0 && ::ftruncate(FHandle, 0) != 0) fail(errno);
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

int32_t TFileStream::Read(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  auto* p = static_cast<char*>(buffer);
  int32_t done = 0;
  while (done < count) {
    ssize_t n = ::read(FHandle, p + done, size_t(count - done));
    if (n < 0 && errno == EINTR) continue;
    // End of file and a real error both end the loop; the caller sees only a short count.
    if (n <= 0) break;
    done += int32_t(n);
  }
  return done;
}

int32_t TFileStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  auto* p = static_cast<const char*>(buffer);
  int32_t done = 0;
  while (done < count) {
    ssize_t n = ::write(FHandle, p + done, size_t(count - done));
    if (n < 0 && errno == EINTR) continue;
    // Nothing after the failing write touches errno, which TStreamOnTemp::Write reads to learn the
    // cause.
    if (n <= 0) break;
    done += int32_t(n);
  }
  return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(FHandle, off_t(offset), whence);
  return r < 0 ? -1 : int64_t(r);
}

// Asks the system instead of seeking, so the position is untouched; a failed query counts as size
// 0.
int64_t TFileStream::GetSize() {
  struct stat st {};
  if (::fstat(FHandle, &st) != 0) return 0;
  return int64_t(st.st_size);
}

void TFileStream::SetSize(int64_t newSize) {
  if (newSize < 0 || ::ftruncate(FHandle, off_t(newSize)) != 0) throw EWriteError(RTLConsts::SWriteError);
  // ftruncate does not move the file position; left beyond the new end, the next write would leave
  // a gap of zeros.
  if (GetPosition() > newSize) SetPosition(newSize);
}

// ---------------------------------------------------------------------------------------
// TSaveFile

// The temporary file of a save: a file stream that remembers why its first write or resize
// failed (the stream interface reports only a short count).
class TSaveFile::TStreamOnTemp : public TFileStream {
 public:
  explicit TStreamOnTemp(const std::string& Name) : TFileStream(Name, fmOpenReadWrite) {}
  int32_t Write(const void* buffer, int32_t count) override {
    // Cleared first, so an error left over from an earlier call is not taken for the cause of this
    // write.
    errno = 0;
    const int32_t n = TFileStream::Write(buffer, count);
    // A write that stores nothing without naming an error counts as an input/output error.
    if (n < count && count > 0 && !FError) FError = errno ? errno : EIO;
    return n;
  }
  void SetSize(int64_t newSize) override {
    // Resized here first: raising the stream's error may change errno before it is read.
    if (newSize >= 0 && ::ftruncate(Handle(), off_t(newSize)) != 0) {
      if (!FError) FError = errno;
      throw EWriteError(RTLConsts::SWriteError);
    }
    // The base call repeats the resize to the same length, but also brings the position back
    // inside the file.
    TFileStream::SetSize(newSize);
  }
  int Error() const { return FError; }

 private:
  int FError = 0;
};

namespace {
// One message per thread, so parallel saves do not overwrite each other's. Every TSaveFile
// constructor clears it, so a caller who needs the text beyond the next save must copy it.
thread_local std::string tLastSaveFailure;
}  // namespace

const std::string& TSaveFile::LastFailure() { return tLastSaveFailure; }

TSaveFile::TSaveFile(const std::string& FileName, bool CopyExisting) : FFileName(FileName) {
  tLastSaveFailure.clear();
  if (!FReplace.Begin(FileName)) RaiseError(errno);
  if (CopyExisting && !FReplace.CopyTarget()) {
    // Kept before access can change errno.
    const int e = errno;
    // The original must exist and be readable (its absence is the caller's error); else
    // the copy could not be written (a full disk).
    const bool unreadable = ::access(FReplace.Target().c_str(), R_OK) != 0;
    FReplace.Discard();
    if (unreadable) throw EFOpenError(Format(RTLConsts::SFOpenErrorEx, FileName, SysErrorMessage(e)));
    RaiseError(e);
  }
  FReplace.CloseFd();
  // An exception leaving this constructor skips ~TSaveFile, so the temporary file has to be
  // discarded here.
  try {
    FStream = std::make_unique<TStreamOnTemp>(FReplace.TempName());
  } catch (...) {
    FReplace.Discard();
    throw;
  }
}

TStream& TSaveFile::Stream() {
  if (!FStream) throw EStreamError(RTLConsts::SWriteError);
  return *FStream;
}

// FError comes first because the stream that recorded the error is gone after CloseStream.
int TSaveFile::WriteError() const {
  if (FError) return FError;
  return FStream ? FStream->Error() : 0;
}

void TSaveFile::CloseStream() {
  if (FStream && !FError) FError = FStream->Error();
  FStream.reset();
}

// Closes the stream, then refuses to replace the target if a write failed, even when the writer
// ignored the short count. On failure the cause is left in errno, FError and LastFailure.
bool TSaveFile::Commit() {
  CloseStream();
  if (FError) {
    // Bytes are missing from the temporary file: it never takes the target's place.
    const int e = FError;
    FReplace.Discard();
    tLastSaveFailure = Message(e);
    // Set last, since discarding and building the message may change errno.
    errno = e;
    return false;
  }
  if (FReplace.Commit()) return true;
  FError = errno ? errno : EIO;
  FNote = FReplace.FailureNote();
  tLastSaveFailure = Message(FError);
  errno = FError;
  return false;
}

void TSaveFile::CommitOrRaise() {
  if (!Commit()) RaiseError(FError ? FError : EIO);
}

TSaveFile::~TSaveFile() { Discard(); }

// The destructor comes here too, so a save that leaves its scope without a commit is given up.
void TSaveFile::Discard() {
  // A writer that gives up after a short write discards the file: the cause is kept.
  if (const int e = WriteError(); e && !FReplace.TempName().empty()) tLastSaveFailure = Message(e);
  FStream.reset();
  FReplace.Discard();
}

std::string TSaveFile::Message(int Error) const {
  std::string message = Format(RTLConsts::SFCreateErrorEx, FFileName, SysErrorMessage(Error));
  if (!FNote.empty()) message += " " + FNote;
  return message;
}

void TSaveFile::RaiseError(int Error) const {
  const std::string message = Message(Error);
  tLastSaveFailure = message;
  throw EFCreateError(message);
}

// Raises only when the failed commit left a note; a failure without one passes silently here and
// must be reported by the caller.
void TSaveFile::RaiseIfWrittenInPlace() const {
  if (!FNote.empty()) RaiseError(FError ? FError : EIO);
}

void TSaveFile::CheckEditable(const std::string& FileName) {
  struct stat st {};
  // A missing file passes, because a save may create it. Pipes, sockets and devices are refused
  // below, while directories pass this check.
  if (::stat(FileName.c_str(), &st) != 0) return;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    throw EFCreateError(Format(RTLConsts::SFCreateErrorEx, FileName, SysErrorMessage(ESPIPE)));
  if (S_ISREG(st.st_mode) && ::faccessat(AT_FDCWD, FileName.c_str(), R_OK, AT_EACCESS) != 0)
    throw EFOpenError(Format(RTLConsts::SFOpenErrorEx, FileName, SysErrorMessage(errno)));
}

// Hands the writer the temporary stream and commits once it returns. If the writer throws without
// a recorded write error, its own exception goes on and the destructor discards the temporary
// file.
void TSaveFile::Save(const std::string& FileName, const std::function<void(TStream&)>& Write, bool CopyExisting) {
  TSaveFile file(FileName, CopyExisting);
  try {
    Write(file.Stream());
  } catch (...) {
    // A short write raises the stream's bare write error (or a codec's own error on top
    // of it): the file's name and the system's cause say what went wrong.
    if (const int e = file.WriteError()) {
      // The error was copied into e beforehand, because Discard destroys the stream that holds it.
      file.Discard();
      file.RaiseError(e);
    }
    throw;
  }
  file.CommitOrRaise();
}

// ---------------------------------------------------------------------------------------
// Comparison and sorting

namespace {

// Maps one capital to one small letter for ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic
// ranges; other code points come back unchanged, with no expansion into several letters.
char32_t FoldCase(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x178) return 0xFF;
    // In these ranges the capital is the even one of a pair: 0x100 becomes 0x101. In the next two
    // it is the odd one: 0x139 becomes 0x13A.
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return (c & 1) ? c : c + 1;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
    return c;
  }
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

// The next code point; a malformed byte yields a value above the Unicode range that
// keeps the byte, so different malformed bytes never compare equal.
char32_t NextFolded(std::string_view s, size_t& i) {
  size_t start = i;
  char32_t cp;
  if (EncodingTools::DecodeUTF8(s, i, cp)) return FoldCase(cp);
  // Skips just one byte, so decoding can pick up again at the next one; byte 0xFF yields 0x1100FF.
  i = start + 1;
  return 0x110000 + uint8_t(s[start]);
}

}  // namespace

// Orders by folded code point, not by language rules, and a prefix comes first: "ab" against "ABC"
// gives -1, and "abd" against "ABC" gives 1.
int CompareStringsNoCase(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    // ASCII fast path.
    uint8_t x = uint8_t(a[i]), y = uint8_t(b[j]);
    if (x < 0x80 && y < 0x80) {
      char32_t fx = FoldCase(x), fy = FoldCase(y);
      if (fx != fy) return fx < fy ? -1 : 1;
      ++i, ++j;
      continue;
    }
    char32_t fx = NextFolded(a, i), fy = NextFolded(b, j);
    if (fx != fy) return fx < fy ? -1 : 1;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

// Compares bytes as unsigned values, which for valid UTF-8 is code point order; "B" comes before
// "a".
int CompareStringsCase(std::string_view a, std::string_view b) {
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void classes_detail::SortByIndex(int32_t count, const std::function<int(int32_t, int32_t)>& compare,
                                 const std::function<void(int32_t, int32_t)>& exchange) {
  // Heap sort: bounded work and bounded indexes even for an inconsistent comparison.
  auto siftDown = [&](int32_t root, int32_t end) {
    for (;;) {
      int32_t child = 2 * root + 1;
      if (child >= end) return;
      // Picks the greater child, so that after the exchange the parent is not less than either
      // child.
      if (child + 1 < end && compare(child, child + 1) < 0) ++child;
      if (compare(root, child) >= 0) return;
      exchange(root, child);
      root = child;
    }
  };
  if (count < 2) return;
  // Leaves are heaps already, so building starts at the last parent: index 1 for 5 items. Each
  // later round moves the greatest item behind the shrinking heap. Equal items may change their
  // order.
  for (int32_t start = count / 2 - 1; start >= 0; --start) siftDown(start, count);
  for (int32_t end = count - 1; end > 0; --end) {
    exchange(0, end);
    siftDown(0, end);
  }
}

// ---------------------------------------------------------------------------------------
// TStrings

void TStrings::IndexError(int32_t Index) const {
  throw EStringListError(Format(RTLConsts::SListIndexError, Index));
}

void TStrings::Put(int32_t Index, const std::string& S) {
  // Fetched before Delete, which would lose the object attached to the line.
  void* obj = GetObject(Index);
  Delete(Index);
  InsertObject(Index, S, obj);
}

void* TStrings::GetObject(int32_t) const { return nullptr; }
void TStrings::PutObject(int32_t, void*) {}

int32_t TStrings::Add(const std::string& S) {
  int32_t i = GetCount();
  Insert(i, S);
  return i;
}

int32_t TStrings::AddObject(const std::string& S, void* AObject) {
  int32_t i = Add(S);
  PutObject(i, AObject);
  return i;
}

void TStrings::InsertObject(int32_t Index, const std::string& S, void* AObject) {
  Insert(Index, S);
  PutObject(Index, AObject);
}

void TStrings::Exchange(int32_t Index1, int32_t Index2) {
  // Both lines and both objects are read before the first Put overwrites one of them.
  std::string s1 = Get(Index1), s2 = Get(Index2);
  void* o1 = GetObject(Index1);
  void* o2 = GetObject(Index2);
  Put(Index1, s2);
  PutObject(Index1, o2);
  Put(Index2, s1);
  PutObject(Index2, o1);
}

int32_t TStrings::IndexOf(const std::string& S) const {
  for (int32_t i = 0, n = GetCount(); i < n; ++i)
    if (CompareStrings(Get(i), S) == 0) return i;
  return -1;
}

void TStrings::AddStrings(const TStrings& Strings) {
  // The count is taken once, so adding a list to itself comes to an end.
  for (int32_t i = 0, n = Strings.GetCount(); i < n; ++i) AddObject(Strings.Get(i), Strings.GetObject(i));
}

// Every line gets a CR LF, the last one too. A string that itself contains a line break comes back
// from SetText as several lines.
std::string TStrings::GetText() const {
  std::string r;
  for (int32_t i = 0, n = GetCount(); i < n; ++i) {
    r += Get(i);
    r += "\r\n";
  }
  return r;
}

// Accepts CR LF, a lone CR and a lone LF. A break at the very end starts no further line: "a\r\n"
// gives one line, while "a\n\nb" gives "a", an empty line and "b".
void TStrings::SetText(std::string_view Text) {
  Clear();
  size_t p = 0;
  const size_t n = Text.size();
  while (p < n) {
    size_t e = Text.find_first_of("\r\n", p);
    if (e == std::string_view::npos) e = n;
    Add(std::string(Text.substr(p, e - p)));
    if (e < n && Text[e] == '\r' && e + 1 < n && Text[e + 1] == '\n')
      p = e + 2;
    else
      p = e + 1;
  }
}

// Only the first separator splits a line: with '=' the line "a=b=c" has the name "a" and the value
// "b=c". Lines without a separator are passed over.
int32_t TStrings::IndexOfName(std::string_view Name) const {
  for (int32_t i = 0, n = GetCount(); i < n; ++i) {
    std::string s = Get(i);
    size_t p = s.find(NameValueSeparator);
    if (p != std::string::npos && CompareStrings(std::string_view(s).substr(0, p), Name) == 0) return i;
  }
  return -1;
}

std::string TStrings::Names(int32_t Index) const {
  std::string s = Get(Index);
  size_t p = s.find(NameValueSeparator);
  return p == std::string::npos ? std::string() : s.substr(0, p);
}

std::string TStrings::ValueFromIndex(int32_t Index) const {
  std::string s = Get(Index);
  size_t p = s.find(NameValueSeparator);
  return p == std::string::npos ? std::string() : s.substr(p + 1);
}

// A missing name and an entry with an empty value both answer an empty string; IndexOfName tells
// them apart.
std::string TStrings::Values(std::string_view Name) const {
  int32_t i = IndexOfName(Name);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

// An empty value removes the entry instead of storing it. Replacing an entry goes through Put,
// which a sorted TStringList refuses with an exception.
void TStrings::SetValue(std::string_view Name, std::string_view Value) {
  int32_t i = IndexOfName(Name);
  if (Value.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  std::string entry = std::string(Name) + NameValueSeparator + std::string(Value);
  if (i < 0)
    Add(entry);
  else
    Put(i, entry);
}

void TStrings::LoadFromStream(TStream& Stream, const TEncoding* Encoding) {
  std::string bytes = ReadRemainingBytes(Stream);
  size_t mark = 0;
  const TEncoding* used = Encoding;
  if (!used) {
    used = TEncoding::DetectBOM(bytes, mark);
    if (!used) used = &TEncoding::Default();
  }
  std::string text = TEncoding::Decode(bytes, Encoding);
  // Remembered so that a later save without an encoding writes the same one. Set after decoding,
  // so an exception there leaves the list as it was.
  FEncoding = used;
  SetText(text);
}

void TStrings::SaveToStream(TStream& Stream, const TEncoding* Encoding) const {
  // The caller's encoding wins, then the one of the last load, then the default.
  const TEncoding* enc = Encoding ? Encoding : (FEncoding ? FEncoding : &TEncoding::Default());
  std::string bytes;
  if (WriteBOM) bytes = enc->GetPreamble();
  bytes += enc->GetBytes(GetText());
  Stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

void TStrings::LoadFromFile(const std::string& FileName, const TEncoding* Encoding) {
  TFileStream fs(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(fs, Encoding);
}

void TStrings::SaveToFile(const std::string& FileName, const TEncoding* Encoding) const {
  TSaveFile::Save(FileName, [&](TStream& fs) { SaveToStream(fs, Encoding); });
}

int TStrings::CompareStrings(std::string_view a, std::string_view b) const { return CompareStringsNoCase(a, b); }

// ---------------------------------------------------------------------------------------
// TStringList

void TStringList::CheckIndex(int32_t Index) const {
  if (Index < 0 || Index >= GetCount()) IndexError(Index);
}

int TStringList::CompareStrings(std::string_view a, std::string_view b) const {
  return FCaseSensitive ? CompareStringsCase(a, b) : CompareStringsNoCase(a, b);
}

std::string TStringList::Get(int32_t Index) const {
  CheckIndex(Index);
  return FItems[size_t(Index)].S;
}

void TStringList::Put(int32_t Index, const std::string& S) {
  // A string replaced in place could break the order that Find relies on.
  if (FSorted) throw EStringListError(RTLConsts::SSortedListError);
  CheckIndex(Index);
  FItems[size_t(Index)].S = S;
}

void* TStringList::GetObject(int32_t Index) const {
  CheckIndex(Index);
  return FItems[size_t(Index)].Object;
}

void TStringList::PutObject(int32_t Index, void* AObject) {
  CheckIndex(Index);
  FItems[size_t(Index)].Object = AObject;
}

int32_t TStringList::Add(const std::string& S) { return AddObject(S, nullptr); }

int32_t TStringList::AddObject(const std::string& S, void* AObject) {
  int32_t index;
  if (!FSorted) {
    index = GetCount();
  } else if (Find(S, index)) {
    // Duplicates are looked for only in a sorted list. With dupIgnore the existing entry keeps its
    // object and AObject is not stored; dupAccept inserts before the first equal string.
    switch (FDuplicates) {
      case dupIgnore: return index;
      case dupError: throw EStringListError(RTLConsts::SDuplicateString);
      case dupAccept: break;
    }
  }
  InsertItem(index, S, AObject);
  return index;
}

void TStringList::Insert(int32_t Index, const std::string& S) { InsertObject(Index, S, nullptr); }

void TStringList::InsertObject(int32_t Index, const std::string& S, void* AObject) {
  if (FSorted) throw EStringListError(RTLConsts::SSortedListError);
  // An index equal to the count is valid and appends.
  if (Index < 0 || Index > GetCount()) IndexError(Index);
  InsertItem(Index, S, AObject);
}

void TStringList::InsertItem(int32_t Index, const std::string& S, void* AObject) {
  FItems.insert(FItems.begin() + Index, TItem{S, AObject});
}

void TStringList::Delete(int32_t Index) {
  CheckIndex(Index);
  FItems.erase(FItems.begin() + Index);
}

void TStringList::Clear() {
  FItems.clear();
  FItems.shrink_to_fit();
}

void TStringList::Exchange(int32_t Index1, int32_t Index2) {
  CheckIndex(Index1);
  CheckIndex(Index2);
  std::swap(FItems[size_t(Index1)], FItems[size_t(Index2)]);
}

int32_t TStringList::IndexOf(const std::string& S) const {
  if (!FSorted) return TStrings::IndexOf(S);
  int32_t i;
  return Find(S, i) ? i : -1;
}

// Binary search that needs the items in the order of the current CompareStrings. Index becomes the
// first equal item or, if none, the place to insert: in "b", "b", "d" searching "b" gives 0 and
// true, searching "c" gives 2 and false.
bool TStringList::Find(const std::string& S, int32_t& Index) const {
  int32_t lo = 0, hi = GetCount() - 1;
  bool found = false;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    int c = CompareStrings(FItems[size_t(mid)].S, S);
    if (c < 0) {
      lo = mid + 1;
    } else {
      // Goes on to the left even after a match, to reach the first of several equal strings.
      hi = mid - 1;
      if (c == 0) found = true;
    }
  }
  Index = lo;
  return found;
}

void TStringList::SortItems() {
  // Stable, so strings that compare equal keep their order, together with their objects.
  std::stable_sort(FItems.begin(), FItems.end(),
                   [this](const TItem& a, const TItem& b) { return CompareStrings(a.S, b.S) < 0; });
}

void TStringList::Sort() {
  if (!FSorted && GetCount() > 1) SortItems();
}

void TStringList::CustomSort(const TStringListSortCompare& Compare) {
  // A sorted list ignores the call, as a foreign order would break Find. Compare gets indexes, and
  // items move between calls, so it must read the list anew each time.
  if (FSorted || GetCount() < 2) return;
  classes_detail::SortByIndex(
      GetCount(), [&](int32_t a, int32_t b) { return Compare(*this, a, b); },
      [&](int32_t a, int32_t b) { std::swap(FItems[size_t(a)], FItems[size_t(b)]); });
}

void TStringList::SetCapacity(int32_t NewCapacity) {
  // Capacity is a hint: never below the count, and never more than a modest reserve.
  if (NewCapacity > GetCount()) FItems.reserve(size_t(std::min(NewCapacity, int32_t(1) << 20)));
}

void TStringList::SetSorted(bool Value) {
  if (Value == FSorted) return;
  // Sorted before the flag is set, so the flag stands only on ordered items. Equal strings already
  // present stay, whatever the duplicates setting; switching off keeps the present order.
  if (Value) SortItems();
  FSorted = Value;
}

void TStringList::SetCaseSensitive(bool Value) {
  if (Value == FCaseSensitive) return;
  FCaseSensitive = Value;
  // The two comparisons order differently: "B" precedes "a" with case and follows it without, so
  // Find needs the items sorted anew.
  if (FSorted) SortItems();
}
