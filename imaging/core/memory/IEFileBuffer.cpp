/*
 * Holds a block of bytes in an unlinked temporary file or a memory stream and lends out heap
 * copies of its regions. AllocateFile makes and sizes the store, Map copies a region out and
 * records it in fMapped, and Release writes it back if its access holds iedWrite. Because views
 * are copies, a change reaches the store only on release, so both CopyTo methods flush the open
 * views first. Transfers share the stream's single position, which is why they begin with a Seek.
 */
#include "imaging/core/memory/IEFileBuffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "imaging/core/startup/IEDefs.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEStreams.h"
#include "imaging/core/util/IEUtils.h"
#include "platform/TempDir.h"

// ---- TIETemporaryFileStream -----------------------------------------------------------

TIETemporaryFileStream::TIETemporaryFileStream(const std::string& FileName) {
  // O_EXCL with O_CREAT refuses an existing name, a symbolic link included, so nobody can
  // make us write into a file planted under the drawn name.
  FHandle = ::open(FileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (FHandle < 0) {
    // Building the exception may allocate and overwrite errno, so the code from open is kept aside
    // first.
    int err = errno;
    EIEException e("Unable to create " + FileName);
    errno = err;  // the caller tells a taken name (EEXIST) from other failures
    throw e;
  }
  ::unlink(FileName.c_str());
}

TIETemporaryFileStream::~TIETemporaryFileStream() {
  // The name is already gone, so closing the descriptor is what lets the system reclaim the disk
  // space.
  if (FHandle >= 0) ::close(FHandle);
}

// Loops because pread may deliver less than asked. A result below count means end of file or an
// error, without telling which. The position is FPosition, not the descriptor's own offset.
int32_t TIETemporaryFileStream::Read(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  int32_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(FHandle, static_cast<uint8_t*>(buffer) + done, size_t(count - done), FPosition);
    // A signal interrupted the call before it moved a byte, so the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += int32_t(n);
    FPosition += n;
  }
  return done;
}

// Counterpart of Read: a full disk shows as a result below count, not as an exception. Writing
// past the end makes the file grow.
int32_t TIETemporaryFileStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  int32_t done = 0;
  while (done < count) {
    ssize_t n = ::pwrite(FHandle, static_cast<const uint8_t*>(buffer) + done, size_t(count - done), FPosition);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += int32_t(n);
    FPosition += n;
  }
  return done;
}

int64_t TIETemporaryFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? FPosition : GetSize();
  int64_t p = base + offset;
  // A target before the start leaves the position alone: offset -150 from position 100 returns -1
  // and stays at 100. A target past the end is accepted.
  if (p < 0) return -1;
  FPosition = p;
  return p;
}

int64_t TIETemporaryFileStream::GetSize() {
  struct stat st {};
  if (::fstat(FHandle, &st) != 0) return 0;
  return int64_t(st.st_size);
}

void TIETemporaryFileStream::SetSize(int64_t newSize) {
  if (newSize < 0) throw EIEException("Invalid temporary file size");
  // Reserve the blocks now where the file system can, so a full disk shows here and not
  // as a failed row write later; fall back to a sparse size where it cannot.
  int rc = newSize > 0 ? ::posix_fallocate(FHandle, 0, newSize) : 0;
  // posix_fallocate returns its error code instead of setting errno. Codes other than these two
  // fall through to ftruncate.
  if (rc == ENOSPC || rc == EFBIG) throw EIEException("Unable to size the temporary file");
  // posix_fallocate never shortens a file, so this call sets the exact size when shrinking.
  if (::ftruncate(FHandle, newSize) != 0) throw EIEException("Unable to size the temporary file");
}

// ---- TIEFileBuffer --------------------------------------------------------------------

TIEFileBuffer::~TIEFileBuffer() {
  // An exception leaving a destructor would end the program.
  try {
    DeAllocate();
  } catch (...) {
    // A failed write-back at destruction has nobody to report to.
  }
}

bool TIEFileBuffer::AllocateFile(int64_t InSize, const std::string& Descriptor, bool UseDisk) {
  // The old store goes before the size is looked at, so a negative InSize also ends with no store.
  if (IsAllocated()) DeAllocate();
  if (InSize < 0) return false;
  try {
    const std::string& defPath = GetIEGlobalSettings().DefTempPath;
    std::string dir = defPath.empty() ? PlatformFolders::TempFolder() : defPath;
    if (UseDisk) {
      // A name taken between drawing and creating is drawn again, a few times.
      for (int attempt = 0;; ++attempt) {
        MakeTempFileName(Descriptor, dir, fFileName);
        try {
          fSimFile = std::make_unique<TIETemporaryFileStream>(fFileName);
          break;
        } catch (const EIEException&) {
          // Depends on the errno that the stream's constructor restored. Attempts run from 0 to
          // 16, so at most 17 names are drawn; any other failure goes to the outer catch and
          // becomes false.
          if (errno != EEXIST || attempt >= 16) throw;
        }
      }
    } else {
      MakeTempFileName(Descriptor, dir, fFileName);
      fSimFile = std::make_unique<TMemoryStream>();
    }
    fSimFile->SetSize(InSize);
    return true;
  } catch (...) {
    return false;
  }
}

void TIEFileBuffer::ReAllocateFile(int64_t NewSize) {
  // Open views keep their old position and size and are written back there on release.
  if (fSimFile) fSimFile->SetSize(NewSize);
}

void TIEFileBuffer::DeAllocate() {
  if (!IsAllocated()) return;
  // Must come before the reset, since releasing a view writes into fSimFile.
  UnMapAll();
  fSimFile.reset();
  // The disk file was unlinked when it was created; a name made since then is not ours.
  fFileName.clear();
}

// Without iedRead the buffer is not initialised, so a caller mapping for write only must fill all
// of it, or the leftovers are stored on release.
void* TIEFileBuffer::Map(int64_t InPos, int64_t InSize, TIEDataAccess DataAccess) {
  if (InPos < 0 || InSize < 0) return nullptr;
  // An empty view still gets one byte, so its pointer is not null and UnMap can find it.
  auto* buf = static_cast<uint8_t*>(std::malloc(size_t(std::max<int64_t>(InSize, 1))));
  if (!buf) return nullptr;
  try {
    if (fSimFile && (DataAccess & iedRead) && InSize > 0) {
      fSimFile->Seek(InPos, soBeginning);
      fSimFile->ReadBuffer(buf, InSize);
    }
    fMapped.push_back(TView{InPos, InSize, buf, DataAccess});
  } catch (...) {
    std::free(buf);
    throw;
  }
  return buf;
}

void TIEFileBuffer::Release(size_t Index) {
  // The entry is copied and removed before the write, so a write that throws cannot leave a freed
  // buffer in the list.
  TView v = fMapped[Index];
  fMapped.erase(fMapped.begin() + std::ptrdiff_t(Index));
  try {
    if (fSimFile && (v.Access & iedWrite) && v.Size > 0) {
      fSimFile->Seek(v.Pos, soBeginning);
      fSimFile->WriteBuffer(v.Buffer, v.Size);
    }
  } catch (...) {
    std::free(v.Buffer);
    throw;
  }
  std::free(v.Buffer);
}

void TIEFileBuffer::UnMap(void* Ptr) {
  for (size_t i = 0; i < fMapped.size(); ++i)
    if (fMapped[i].Buffer == Ptr) return Release(i);
  throw EListError("List index out of bounds (-1)");
}

// Where views overlap, the one made first is written last and wins: with A on bytes 0..99 and then
// B on 50..149, bytes 50..99 end up from A.
void TIEFileBuffer::UnMapAll() {
  if (!IsAllocated()) return;
  while (!fMapped.empty()) Release(fMapped.size() - 1);
}

void TIEFileBuffer::CopyTo(TIEFileBuffer& Dest, int64_t InPos, int64_t InSize) {
  if (!IsAllocated() || !Dest.IsAllocated() || InSize <= 0) return;
  // Pending changes in the source must be stored to be copied, and a view of Dest released later
  // would overwrite the copy. Pointers from Map on either store are invalid afterwards.
  UnMapAll();
  Dest.UnMapAll();
  fSimFile->Seek(InPos, soBeginning);
  Dest.fSimFile->Seek(InPos, soBeginning);
  constexpr int64_t Chunk = 1048576;
  std::vector<uint8_t> buf(size_t(std::min(Chunk, InSize)));
  // A copy of 2,500,000 bytes goes as 1,048,576, 1,048,576 and 402,848.
  while (InSize > 0) {
    int64_t n = std::min(Chunk, InSize);
    fSimFile->ReadBuffer(buf.data(), n);
    Dest.fSimFile->WriteBuffer(buf.data(), n);
    InSize -= n;
  }
}

void TIEFileBuffer::CopyTo(TStream& Dest, int64_t InPos, int64_t InSize) {
  if (!IsAllocated()) return;
  // Pointers from Map end here too, although the store is only read.
  UnMapAll();
  fSimFile->Seek(InPos, soBeginning);
  CopyStreamData(Dest, *fSimFile, InSize);
}
