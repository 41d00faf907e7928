// The plain-file handler of the file-access chain: a name as it is, else the first search
// folder (from the options) that holds it.
#pragma once

#include <string>

#include "vfs/FileAccessHandler.h"
#include "vfs/FileInfoImp.h"

// A local file's facts; OpenRead and OpenWrite open it by its full name.
class TStandardFileInfo : public TFileInfo {
 public:
  // Read-only, others may read but not write; nullptr when it cannot be opened.
  TStream* OpenRead() override;
  // Reading and writing for a file that is not read-only; nullptr otherwise.
  TStream* OpenWrite() override;
};

class TFileSystemFileAccessHandler : public TFileAccessHandler, public IFileAccessFileInfo {
 public:
  PWK_QUERY_INTERFACES(TFileAccessHandler, IFileAccessFileInfo)

  // Only characters valid in paths: none of | * ? < > " and no control characters, so
  // "container|name" and "*resource\..." go to their own handlers.
  bool CanHandle(const std::string& FileName) override;
  // The resolved file, read-only, others may read but not write; OriginalFileExtension
  // becomes its extension. nullptr when nothing is found or it cannot be opened.
  TStream* GetFile(const std::string& FileName, PFileAccessOptions Options) override;
  bool FileExists(const std::string& FileName, PFileAccessOptions Options) override;
  IPtr<IFileInfo> QueryFileInfo(const std::string& AFile, PFileAccessOptions Options) override;

  // The name itself when it names a file, else its first spelling in a search folder; ''
  // when nothing is found.
  std::string ResolveName(const std::string& FileName, PFileAccessOptions Options);
};
