// The "zip" scheme: single entries of a zip archive on the local disk, read as files.
// zip://[/srv/pics.zip]/img/a.jpg is the entry img/a.jpg of the archive /srv/pics.zip:
// the archive's file name travels in the bracketed authority, the path is the entry
// name with '/' as delimiter, matched without regard to case for the letters A to Z.
//
// Every stream opens the archive anew and keeps it open until the stream goes, so
// streams of one archive can be read on several threads at once. An entry is inflated
// as it is read, never more than the size the archive's directory gives for it.
#pragma once

#include <cstdint>
#include <string>

#include "framework/StreamImp.h"
#include "vfs/VFS.h"
#include "vfs/VFSInt.h"

struct zip;
struct zip_file;

// An entry's uncompressed bytes as a plain, read-only stream. Forward seeks read ahead;
// a backward seek starts the entry again.
class TZipEntryStream : public TStream {
 public:
  // Raises EReadError when the entry cannot be opened (encrypted, unsupported method).
  TZipEntryStream(zip* Archive, uint64_t Index, int64_t Size);
  ~TZipEntryStream() override;
  // 0 at the end and when the archive's data are damaged.
  int32_t Read(void* buffer, int32_t count) override;
  // Refused: 0.
  int32_t Write(const void* buffer, int32_t count) override;
  // The new position; -1 for a negative one.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return FSize; }
  // Raises EWriteError.
  void SetSize(int64_t newSize) override;

 private:
  bool Restart();
  zip* FArchive;
  uint64_t FIndex;
  zip_file* FFile = nullptr;
  int64_t FPosition = 0;  // the caller's position
  int64_t FDecoded = 0;   // bytes taken from the entry so far
  int64_t FSize;
};

// The entry's stream as IStream; when it goes, the entry stream is freed and then the
// archive closed.
class TZipFileStreamWrapper : public TTStreamWrapper {
 public:
  TZipFileStreamWrapper(TStream* AEntryStream, zip* AZipFile);
  ~TZipFileStreamWrapper() override;

 private:
  zip* FZipFile;
};

class TVFSZipProtocolHandler : public TVFSCustomProtocolHandler {
 public:
  // "zip".
  IPtr<IStringList> GetProtocolNames() override;
  char GetPathDelimiter() override { return '/'; }
  // Decodes, with an archive and an entry name.
  bool IsValidURI(const std::string& URI) override;
  // False for a URI that does not decode, an archive that is missing or damaged, a
  // missing, encrypted or unsupported entry.
  bool OpenStream(const std::string& AbsoluteURI, IPtr<IStream>& Stream) override;
  // The entry as the archive's directory gives it: size, and its time as both times.
  // A missing entry or archive: FileExists false and the answer false.
  bool GetInfo(const std::string& AbsoluteURI, TVFSFileInfo& Info) override;
  // When the base's archive exists: the full zip URI of the name in the base's folder,
  // rfrUnknown (no test of the entry). Else rfrResourceMissing and ''.
  TVFSResolveFileResult Resolve(const std::string& RelativeURI, const std::string& BaseURI,
                                TVFSResolveFileOptions ResolveOptions, std::string& AbsoluteURI) override;
  std::string ExtractFileExt(const std::string& AbsoluteURI) override;
  // Without the final '/'; efpWithProtocol gives zip://[archive]/folder.
  std::string ExtractFilePath(const std::string& AbsoluteURI, TVFSExtractFilePath Options) override;
  std::string ExtractFilename(const std::string& AbsoluteURI) override;
};
