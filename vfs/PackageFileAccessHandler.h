// The package handler of the file-access chain: names of the form "container|stored name"
// reach the files of registered packager containers. A container is opened on first use
// and kept; the opening runs under the item's lock, so threads that meet a container at
// the same time open it once and share it, and its windows read with positioned reads.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "vfs/FileAccessHandler.h"
#include "vfs/FileInfoImp.h"
#include "vfs/PackageFileAccessHandlerInt.h"
#include "vfs/Packager.h"

// A stored file's facts; OpenRead opens it from the container.
class TPackageFileInfo : public TFileInfo {
 public:
  TStream* OpenRead() override;
  // The container the file lies in (owned by the handler's list), or nullptr.
  TPackager* Packager = nullptr;
};

// One registered container.
class TPackageListItem : public TObject {
 public:
  TPackageListItem() = default;
  ~TPackageListItem() override;

  // True when the packager is open, opening it now when it is not (a failed open is
  // tried again next time).
  virtual bool OpenPackager();
  virtual bool FindFile(const std::string& Filename);
  // The stored file's entry in the open packager, or nullptr.
  TPackageFileListItem* FindEntry(const std::string& Filename);
  // A window the caller owns, or nullptr.
  virtual TStream* GetFile(const std::string& Filename);
  // The open packager, or nullptr.
  virtual TPackager* GetPackager();

  TPackager* Packager = nullptr;
  bool EXE = false;
  // The container's name folded for comparison.
  std::string Name;
  // The name as registered, which is opened.
  std::string FileName;

 private:
  std::mutex FLock;
  bool FOpen = false;
};

class TPackageList : public TObject {
 public:
  int32_t Count() const { return int32_t(FItems.size()); }
  TPackageListItem* GetItems(int32_t Index) const { return FItems.at(size_t(Index)).get(); }
  void Add(std::unique_ptr<TPackageListItem> Item) { FItems.push_back(std::move(Item)); }

 private:
  std::vector<std::unique_ptr<TPackageListItem>> FItems;
};

class TPackageFileAccessHandler : public TFileAccessHandler, public IFileAccessFileInfo, public IPackageFileAccess {
 public:
  PWK_QUERY_INTERFACES(TFileAccessHandler, IFileAccessFileInfo, IPackageFileAccess)

  // Names holding "|".
  bool CanHandle(const std::string& FileName) override;
  // A window on the stored file (the caller owns it); OriginalFileExtension becomes the
  // stored name's extension.
  TStream* GetFile(const std::string& FileName, PFileAccessOptions Options) override;
  bool FileExists(const std::string& FileName, PFileAccessOptions Options) override;
  IPtr<IFileInfo> QueryFileInfo(const std::string& AFile, PFileAccessOptions Options) override;

  bool AddPackage(const std::string& Filename) override { return _AddPackage(Filename, false); }
  bool AddEXEPackage(const std::string& Filename) override { return _AddPackage(Filename, true); }
  bool AddPackage(TObject* Packager, const std::string& Name) override;

  // A list item for an existing file; false when it does not exist.
  virtual bool _AddPackage(const std::string& Name, bool EXE);
  virtual bool IsPackageFilename(const std::string& Filename);
  // The text before the first "|" and the text after it; false without a "|".
  virtual bool GetPackageFilename(const std::string& Filename, std::string& PackageFilename,
                                  std::string& ContentFilename);
  // With a container name only that container is asked; without one, every container in
  // order. The item whose container holds the file, or nullptr.
  virtual TPackageListItem* FindPackage(const std::string& ContentFilename, const std::string& PackageFilename);

 private:
  // FindPackage that also hands out the stored file's entry, so a read looks its name up
  // once.
  TPackageListItem* FindPackageEntry(const std::string& ContentFilename, const std::string& PackageFilename,
                                     TPackageFileListItem*& Entry);

  std::shared_mutex FListLock;
  TPackageList PackageList;
};
