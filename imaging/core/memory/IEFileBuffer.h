// File-backed image memory: a store of a given size, either a temporary file or a memory
// stream, from which regions are copied into private heap buffers ("views") and copied
// back when released, according to each view's access. No operating-system memory mapping.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/Classes.h"

enum TIEDataAccessItem : uint8_t { iedRead = 1, iedWrite = 2 };
// A set of TIEDataAccessItem values (bit flags).
using TIEDataAccess = uint8_t;

// A temporary file opened for reading and writing. The name is created exclusively with
// mode 0600: an existing file or symbolic link of that name is never opened, replaced or
// followed. The name is removed from the folder at once, so the file disappears when the
// stream is closed or the process ends. Raises EIEException "Unable to create " + name.
class TIETemporaryFileStream : public TStream {
 public:
  explicit TIETemporaryFileStream(const std::string& FileName);
  ~TIETemporaryFileStream() override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override;
  // Raises EIEException when the file cannot take the size (disk full, file size limit).
  void SetSize(int64_t newSize) override;
  int Handle() const { return FHandle; }

 private:
  int FHandle = -1;
  int64_t FPosition = 0;
};

class TIEFileBuffer {
 public:
  TIEFileBuffer() = default;
  ~TIEFileBuffer();
  TIEFileBuffer(const TIEFileBuffer&) = delete;
  TIEFileBuffer& operator=(const TIEFileBuffer&) = delete;

  bool IsAllocated() const { return fSimFile != nullptr; }
  // A store of InSize bytes: a temporary file Descriptor-XXXXXXXX.tmp in the library's
  // temporary folder when UseDisk, else a memory stream. False (never raising) when it
  // cannot be made or sized.
  bool AllocateFile(int64_t InSize, const std::string& Descriptor, bool UseDisk);
  void ReAllocateFile(int64_t NewSize);
  // Releases every view, frees the stream and removes the file.
  void DeAllocate();
  // A private copy of InSize bytes at InPos: read in when DataAccess holds iedRead.
  // Null when the buffer cannot be had.
  void* Map(int64_t InPos, int64_t InSize, TIEDataAccess DataAccess);
  // Releases a view, written back when its access holds iedWrite. An unknown pointer
  // raises EListError.
  void UnMap(void* Ptr);
  // Releases the views from the last made to the first.
  void UnMapAll();
  // Store-to-store copy of InSize bytes at InPos in chunks of at most 1 MiB; nothing
  // unless both stores are allocated.
  void CopyTo(TIEFileBuffer& Dest, int64_t InPos, int64_t InSize);
  // Copies InSize bytes from InPos into Dest (0 = the whole store from its start).
  void CopyTo(TStream& Dest, int64_t InPos, int64_t InSize);

  const std::string& FileName() const { return fFileName; }
  int32_t ViewCount() const { return int32_t(fMapped.size()); }

 private:
  struct TView {
    int64_t Pos;
    int64_t Size;
    uint8_t* Buffer;
    TIEDataAccess Access;
  };
  void Release(size_t Index);
  std::unique_ptr<TStream> fSimFile;
  std::string fFileName;
  std::vector<TView> fMapped;
};
