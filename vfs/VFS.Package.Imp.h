// The reader of content package files (*.dnpkg).
//
// A package is a DNF file of Format 0x1501 whose file-table chunk (type 0x101) lists every
// contained file: its path, a content hash, the byte range of its content inside the
// package file, its size and its last-write time. The reader keeps the table as a list
// and as a folder tree, and hands out each file as a read-only window on the package
// file. Several threads may read one package at once: up to four streams stay open on
// the package file, and each request gets one that no other window is using.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/StreamImp.h"
#include "vfs/VFS.DirectoryTree.h"
#include "vfs/VFS.Package.h"
#include "vfs/VFSInt.h"

inline constexpr int32_t PackageFileFormat = 0x1501;
inline constexpr int32_t PackageFileTableChunk = 0x101;
// Streams kept open on a package file between requests.
inline constexpr size_t PackageStreamPoolSize = 4;
// A larger manifest is not read (the package opens with empty metadata).
inline constexpr int64_t PackageMaxManifestSize = 16 * 1024 * 1024;

enum TFileEntryType { fetFile, fetLink };

class TPackageFileEntry : public TInterfacedObject, public IPackageFileEntry {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, IPackageFileEntry)

  std::string GetAbsoluteFileName() override { return FAbsoluteFileName; }
  std::string GetFileName() override { return FFilename; }
  TDateTime GetFileLastWriteTime() override { return FFileLastWriteTime; }
  int64_t GetFileSize() override { return FContentSize; }
  std::string GetContentHash() override { return FContentHash; }

  // Lower-cased, every '\' made '/', one leading '/' dropped; the file name is the part
  // after the last '/'.
  void SetAbsoluteFileName(const std::string& Value);

  const std::string& FileName() const { return FFilename; }
  const std::string& AbsoluteFileName() const { return FAbsoluteFileName; }
  TFileEntryType FileType = fetFile;
  TDateTime FileLastWriteTime() const { return FFileLastWriteTime; }
  void SetFileLastWriteTime(TDateTime Value) { FFileLastWriteTime = Value; }
  const std::string& ContentHash() const { return FContentHash; }
  void SetContentHash(std::string Value) { FContentHash = std::move(Value); }
  int64_t ContentPosition = 0;
  int64_t ContentSize() const { return FContentSize; }
  void SetContentSize(int64_t Value) { FContentSize = Value; }

 private:
  TDateTime FFileLastWriteTime = 0;
  std::string FAbsoluteFileName;
  std::string FFilename;
  std::string FContentHash;
  int64_t FContentSize = 0;
};

// The entries in the order of the file table.
class TPackageFileTable : public std::vector<IPtr<TPackageFileEntry>> {
 public:
  // Both orders compare the texts case-sensitively, by code point; equal ones keep
  // their order.
  void SortByName();
  void SortByContentHash();
};

// The folder tree of a package: files by lower-case name in each folder node.
class TPackageDirectoryTree : public TDirectoryTree<IPtr<IPackageFileEntry>> {
 public:
  using TDirectoryTree::TDirectoryTree;

 protected:
  std::unique_ptr<TNode> CreateNode(const std::string& APath, const std::string& AAbsolutePath) override {
    return std::make_unique<TPackageDirectoryTree>(APath, AAbsolutePath);
  }
};

class TBaseFilePackage;
// Called with the reference count as it is before a release.
using TNotifyReleaseEvent = std::function<void(TBaseFilePackage* Sender, int32_t RefCount)>;

// A package whose releases can be watched (the repository closes packages that only it
// still holds).
class TBaseFilePackage : public TInterfacedObject {
 public:
  int32_t _Release() override;

  // Set before the package is handed to anyone else, never changed afterwards.
  TNotifyReleaseEvent FOnBeforeRelease;

  static std::string ExtractFilePath(const std::string& Path) { return TURIHelper::ExtractFilePath(Path, '/'); }
  static std::string ExtractFileName(const std::string& Path) { return TURIHelper::ExtractFileName(Path, '/'); }
  static std::string ExcludeTrailingPathDelimiter(const std::string& Path) {
    return TURIHelper::ExcludeTrailingPathDelimiter(Path, '/');
  }
  static std::string IncludeTrailingPathDelimiter(const std::string& Path) {
    return TURIHelper::IncludeTrailingPathDelimiter(Path, '/');
  }
};

// "*.*" pieces removed from the lower-cased pattern split at ';' (empty pieces kept).
std::vector<std::string> SplitPackagePatterns(const std::string& Pattern);
// True when the name matches every pattern (wildcards '*' and '?').
bool MatchesAllPackagePatterns(const std::string& FileName, const std::vector<std::string>& Patterns);

class TFilePackageReader : public TBaseFilePackage, public IFilePackage {
 public:
  // Opens and reads the package. A file that cannot be opened, has another format, or
  // lacks a complete file table raises Exception "Die Datei "<uri>" kann nicht zum Lesen
  // geöffnet werden."; a file that is no DNF file at all raises EDNFError.
  TFilePackageReader(const IPtr<IVFSFile>& VFSFile, const std::string& APackageName);
  ~TFilePackageReader() override;
  PWK_QUERY_INTERFACES(TBaseFilePackage, IFilePackage)

  bool GetFile(const std::string& Filename, IPtr<IStream>& Content) override;
  // The name is lower-cased; '\' is not read as a delimiter.
  bool GetFileEntry(const std::string& Filename, IPtr<IPackageFileEntry>& Entry) override;
  bool FileExists(const std::string& Filename) override;
  std::string GetPackageName() override { return FPackageName; }
  IPtr<IVFSFile> GetPackageFile() override { return FPackageFile; }
  TGUID GetPackageGUID() override { return FPackageGUID; }
  IPtr<IJsonObject> GetPackageMetaData() override { return FPackageMetaData; }

  // Walks the table: the entries below Path (all of them below it with vfseoRecursive,
  // else those directly in it) whose file names match every pattern.
  class TFilePackageEnumerator {
   public:
    TFilePackageEnumerator(const TPackageFileTable& AFileTable, const std::string& APath, const std::string& APattern,
                           TVirtualFileSystemEnumerationOptions AOptions);
    bool MoveNext();
    IPtr<IPackageFileEntry> GetCurrent() const;

   private:
    bool Matches(TPackageFileEntry& Entry) const;
    int32_t FItemIndex = -1;
    const TPackageFileTable* FFileTable;
    std::string FPath;
    std::string FPathWithDelimiter;
    std::vector<std::string> FPatterns;
    TVirtualFileSystemEnumerationOptions FOptions;
  };
  TFilePackageEnumerator GetEnumerator() const;
  TFilePackageEnumerator GetEnumerator(const std::string& Path, const std::string& Pattern,
                                       TVirtualFileSystemEnumerationOptions Options) const;

  void SortByName() { FFileTable.SortByName(); }
  void SortByContentHash() { FFileTable.SortByContentHash(); }

  const std::string& PackageName() const { return FPackageName; }
  const IPtr<IVFSFile>& PackageFile() const { return FPackageFile; }
  const TGUID& PackageGUID() const { return FPackageGUID; }
  const IPtr<IJsonObject>& PackageMetaData() const { return FPackageMetaData; }
  TPackageDirectoryTree& FileTree() { return *FFileTree; }
  const TPackageFileTable& FileTable() const { return FFileTable; }
  // Streams kept open on the package file (for tests).
  size_t OpenStreamCount();

 private:
  struct TOpenStream {
    IPtr<IStream> Stream;                 // the pool's own reference on StreamObj
    TIStreamToIStreamWrapper* StreamObj;  // busy while anyone else holds a reference
  };

  void ReadFileTable(const IPtr<IStream>& Stream);
  void ReadManifest();
  // A stream no window uses; false when none is free and no new one opens. Under FLock.
  bool AcquireOpenStream(IPtr<IStream>& Stream);
  [[noreturn]] void RaiseCannotOpen() const;

  TPackageFileTable FFileTable;
  std::unique_ptr<TPackageDirectoryTree> FFileTree;
  std::string FPackageName;
  IPtr<IVFSFile> FPackageFile;
  TGUID FPackageGUID;
  IPtr<IJsonObject> FPackageMetaData;
  std::vector<TOpenStream> FOpenStreams;
  std::mutex FLock;
};
