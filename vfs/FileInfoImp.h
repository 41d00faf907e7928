// The facts about one file that the handlers of the file-access layer report.
#pragma once

#include <string>

#include "framework/InterfaceImp.h"
#include "vfs/FileAccessInt.h"

// File attributes as the host knows them.
inline constexpr uint32_t faReadOnly = 0x01;
inline constexpr uint32_t faNormal = 0x80;

class TFileInfo : public TInterfacedObject, public IFileInfo {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, IFileInfo)

  std::string GetFullName() override { return FFullName; }
  uint32_t GetAttributes() override { return FAttributes; }
  TDateTime GetCreationTime() override { return FCreationTime; }
  TDateTime GetCreationTimeUtc() override { return FCreationTimeUtc; }
  std::string GetExtension() override { return FExtension; }
  bool IsReadOnly() override { return FIsReadOnly; }
  TDateTime GetLastAccessTime() override { return FLastAccessTime; }
  TDateTime GetLastAccessTimeUtc() override { return FLastAccessTimeUtc; }
  TDateTime GetLastWriteTime() override { return FLastWriteTime; }
  TDateTime GetLastWriteTimeUtc() override { return FLastWriteTimeUtc; }
  int64_t GetLength() override { return FLength; }
  std::string GetName() override { return FName; }
  bool Exists() override { return FExists; }
  // Nothing in the base.
  TStream* OpenRead() override { return nullptr; }
  TStream* OpenWrite() override { return nullptr; }

  void SetFullName(const std::string& Value) { FFullName = Value; }
  void SetAttributes(uint32_t Value) { FAttributes = Value; }
  void SetCreationTime(TDateTime Value) { FCreationTime = Value; }
  void SetCreationTimeUtc(TDateTime Value) { FCreationTimeUtc = Value; }
  void SetExtension(const std::string& Value) { FExtension = Value; }
  void SetIsReadOnly(bool Value) { FIsReadOnly = Value; }
  void SetLastAccessTime(TDateTime Value) { FLastAccessTime = Value; }
  void SetLastAccessTimeUtc(TDateTime Value) { FLastAccessTimeUtc = Value; }
  void SetLastWriteTime(TDateTime Value) { FLastWriteTime = Value; }
  void SetLastWriteTimeUtc(TDateTime Value) { FLastWriteTimeUtc = Value; }
  void SetLength(int64_t Value) { FLength = Value; }
  void SetName(const std::string& Value) { FName = Value; }
  void SetExists(bool Value) { FExists = Value; }

  // The six times of a local file (local and UTC); false, times untouched, when they
  // cannot be read.
  bool SetTimesFromFile(const std::string& FileName);

 protected:
  std::string FFullName;
  uint32_t FAttributes = 0;
  TDateTime FCreationTime = 0, FCreationTimeUtc = 0, FLastAccessTime = 0, FLastAccessTimeUtc = 0;
  bool FIsReadOnly = true;
  TDateTime FLastWriteTime = 0, FLastWriteTimeUtc = 0;
  int64_t FLength = 0;
  bool FExists = false;
  std::string FExtension;
  std::string FName;
};

// The extension of a name, with its dot: the text from the last '.' that follows every
// delimiter ('/', '\' and ':'); '' when there is none.
std::string FileAccessExtractFileExt(const std::string& FileName);
// A UTC date-time in local time.
TDateTime UtcToLocalDateTime(TDateTime Utc);
