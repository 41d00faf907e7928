// The packager container: an older archive of the program, a DNF file (format 0x510) that
// stores any number of files, each as a data chunk (type 0x101, the bytes) followed by a
// list-item chunk (type 0x100: the item's class name and one sub-chunk with StartPos,
// Size and Filename). A container is a file of its own or is appended to an executable,
// whose last 20 bytes then locate it: "EPKG", the int64 start and the int64 size of the
// container plus the first 12 trailer bytes.
//
// Stored files are handed out as read-only windows. A window reads the container with
// positioned reads (pread on the container's file, else under the container's own lock),
// so windows of one container read on any number of threads at once, and a window stays
// usable after its packager has closed the container file.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/Classes.h"
#include "framework/DNFStream.h"
#include "framework/StreamImp.h"

inline constexpr int32_t PackagerFormat = 0x510;
inline constexpr int32_t PackagerFileFormatVersion = 0x100;
inline constexpr int32_t PackagerChunkListItem = 0x100;
inline constexpr int32_t PackagerChunkData = 0x101;
inline constexpr int32_t PackagerEXETrailerSize = 20;

// One stored file: its name, the offset of its first byte from the start of the container
// and its size. Registered by name among the streamable classes, so readers create it
// from the class name stored before it.
class TPackageFileListItem : public TObject {
 public:
  TPackageFileListItem() = default;
  explicit TPackageFileListItem(std::string AFilename) : Filename(std::move(AFilename)) {}
  std::string ClassName() const override { return "TPackageFileListItem"; }

  // One sub-chunk (no version word): int64 StartPos, int64 Size, string Filename. False on
  // any failure.
  virtual bool WriteToDNF(TDNFStream& DNF);
  virtual bool ReadFromDNF(TDNFStream& DNF);

  std::string Filename;
  int64_t Size = 0;
  int64_t StartPos = 0;
};

// Enters TPackageFileListItem in the registry of streamable classes (once; the packager
// does it when it is first constructed).
void RegisterPackagerClasses();

// A list of list items, owning them or not.
class TFileList : public TObject {
 public:
  explicit TFileList(bool AOwnsObjects = true) : FOwnsObjects(AOwnsObjects) {}
  ~TFileList() override;

  int32_t Count() const { return int32_t(FItems.size()); }
  TPackageFileListItem* Items(int32_t Index) const { return FItems.at(size_t(Index)); }
  void Add(TPackageFileListItem* Item) { FItems.push_back(Item); }
  void Clear();
  bool OwnsObjects() const { return FOwnsObjects; }

  // The first item whose name equals Filename once both have their letters a to z
  // upper-cased (other letters keep their case); nullptr otherwise.
  TPackageFileListItem* FindFilename(const std::string& Filename) const;
  // A new list, not owning, of the items whose file-name part (after the last '/' or '\')
  // matches one of the masks ('*', '?', bracketed sets, without regard to case). The
  // text form holds one mask per line. The caller frees the list.
  TFileList* ScanForFiles(const std::string& Mask) const;
  TFileList* ScanForFiles(const TStrings& Mask) const;
  TPackageFileListItem* First() const { return FItems.empty() ? nullptr : FItems.front(); }
  TPackageFileListItem* Last() const { return FItems.empty() ? nullptr : FItems.back(); }

 private:
  bool FOwnsObjects;
  std::vector<TPackageFileListItem*> FItems;
};

enum class TPackagerMode { pmNone, pmReadPackage, pmReadEXEPackage, pmCreatePackage, pmCreateEXEPackage };
inline constexpr TPackagerMode pmNone = TPackagerMode::pmNone;
inline constexpr TPackagerMode pmReadPackage = TPackagerMode::pmReadPackage;
inline constexpr TPackagerMode pmReadEXEPackage = TPackagerMode::pmReadEXEPackage;
inline constexpr TPackagerMode pmCreatePackage = TPackagerMode::pmCreatePackage;
inline constexpr TPackagerMode pmCreateEXEPackage = TPackagerMode::pmCreateEXEPackage;

namespace packager_detail {
class TContainerSource;
}

// Creates, fills, opens and reads packager containers. Every operation answers false or
// nullptr instead of raising. Streams handed out by GetFile belong to the caller (free
// them with Free()).
class TPackager : public TObject {
 public:
  TPackager();
  ~TPackager() override;

  virtual bool AddFile(const std::string& Filename, TPackageFileListItem* FileInfo = nullptr);
  // AddFile(name) for each name in order; the number that succeeded.
  virtual int32_t AddFiles(const TStrings& Filenames);
  // The stream's bytes from its start in full, then the list item; the item (owned from
  // now on, also on failure) joins Files when both are written.
  virtual bool AddStream(TStream& Stream, TPackageFileListItem* FileInfo);
  // A stream into which one file's bytes are written piece by piece; it grows as they
  // arrive and belongs to the packager. nullptr (and FileInfo freed) while another is
  // open or when no container is being created.
  virtual TStream* BeginWriteStream(TPackageFileListItem* FileInfo);
  // Completes the data chunk of the open write stream and writes its list item, which
  // joins Files.
  virtual bool EndWriteStream();
  // A new container; an existing file is replaced only when the container is closed
  // complete (it is written under a temporary name beside it until then).
  virtual bool CreatePackage(const std::string& Filename);
  // A new container on the caller's stream (not owned).
  virtual bool CreatePackage(TStream& Stream);
  // A new container appended to the executable, closed with the "EPKG" trailer.
  virtual bool CreateExePackage(const std::string& ExeFilename);
  virtual bool ClosePackage();
  virtual bool OpenPackage(const std::string& Filename);
  virtual bool OpenPackage(TStream& Stream);
  virtual bool OpenEXEPackage(const std::string& EXEFilename);
  // The file's last 20 bytes begin with "EPKG"; the packager's state is not touched.
  virtual bool IsEXEPackage(const std::string& EXEFilename);
  // A read-only window on the stored file, or nullptr.
  virtual TStream* GetFile(const std::string& Filename);
  virtual TStream* GetFile(const TPackageFileListItem* FileInfo);
  virtual TStream* GetFile(int32_t FileNr);
  // The stored size, 0 when the file is not there.
  int64_t GetFileSize(const std::string& FileName);
  // The stored file into DstFilename (written under a temporary name and renamed into
  // place when complete).
  virtual bool CopyFileTo(const TPackageFileListItem* FileInfo, const std::string& DstFilename);
  // After a False from ClosePackage or CopyFileTo whose file had begun to be written in
  // place (a file with several names): what became of it (its old bytes put back, or where
  // they are kept); empty after any other outcome.
  const std::string& FailureNote() const { return FFailureNote; }

  TFileList& Files() { return *FFiles; }
  TPackagerMode Mode() const { return FMode; }

 protected:
  virtual bool WriteData(TStream& Stream, TPackageFileListItem& FileInfo);
  virtual bool WriteListItem(TPackageFileListItem& FileInfo);
  virtual void ClosePackageFile();
  virtual bool ReadFileList();
  virtual bool WriteEXETrailer();
  bool ReadListItem();

 private:
  void FreeEXEStreams();
  void FreeInternalStream();

  TPackagerMode FMode = pmNone;
  int64_t EXEStartPos = 0;
  TFileStream* EXEStream = nullptr;
  TPartialStream* EXEPartialStream = nullptr;
  std::unique_ptr<TFileList> FFiles;
  TFileStream* PackageFileStream = nullptr;
  TPartialStream* InternalStream = nullptr;
  TPackageFileListItem* InternalFileInfo = nullptr;
  int64_t FInternalChunkStart = 0;
  TDNFStream* DNF = nullptr;
  // The container the windows read.
  std::shared_ptr<packager_detail::TContainerSource> FSource;
  // A container created under a temporary name: the name it gets when complete.
  std::string FCreateTarget, FCreateTemp;
  std::string FFailureNote;  // see FailureNote
};
