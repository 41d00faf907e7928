// The file-access service: a chain of handlers asked in registration order. The
// constructor registers the package handler and then the plain-file handler.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "vfs/FileAccessHandler.h"
#include "vfs/FileAccessInt.h"
#include "vfs/PackageFileAccessHandlerInt.h"

class TFileAccess : public TInterfacedObject,
                    public IExtendableFileAccess,
                    public IFileAccessFileInfo,
                    public IPackageFileAccess {
 public:
  TFileAccess();
  ~TFileAccess() override;
  PWK_QUERY_INTERFACES(TInterfacedObject, IExtendableFileAccess, IFileAccessFileInfo, IPackageFileAccess)

  // The first stream a handler that can handle the name delivers.
  TStream* GetFile(const std::string& FileName, PFileAccessOptions Options) override;
  // True at the first handler that can handle the name and reports it as existing.
  bool FileExists(const std::string& FileName, PFileAccessOptions Options) override;
  // A new handler of that class joins the end of the chain unless one of the same class
  // name (compared without regard to case) is there.
  void RegisterHandler(TFileAccessHandlerClassRef Handler) override;
  // The handler of that class name leaves the chain and is freed.
  void UnregisterHandler(TFileAccessHandlerClassRef Handler) override;
  // The first info whose Exists is true, else the last one obtained (nil when none).
  IPtr<IFileInfo> QueryFileInfo(const std::string& AFile, PFileAccessOptions Options) override;
  // Forwarded to the registered package handler; false without one.
  bool AddPackage(const std::string& Filename) override;
  bool AddEXEPackage(const std::string& Filename) override;
  bool AddPackage(TObject* Packager, const std::string& Name) override;

  // The class names of the chain, in order.
  std::vector<std::string> HandlerNames();

 private:
  IPackageFileAccess* PackageHandler();
  std::shared_mutex FLock;
  std::vector<TFileAccessHandler*> FHandlerList;
};
