// An object that names one file and nothing else: what the metadata of a picture is
// asked for on behalf of, where no effect source stands behind the picture.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "framework/FileNameInt.h"
#include "framework/InterfaceImp.h"

class TSingleFilename : public TInterfacedObject, public IFilename {
 public:
  explicit TSingleFilename(std::string AName) : FName(std::move(AName)) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, IFilename)
  std::string GetFilename() override { return FName; }
  void SetFilename(const std::string& Value) override { FName = Value; }
  IPtr<IStringList> GetAllFilenames() override { return nullptr; }
  bool ChangeFilename(const std::string&, const std::string&) override { return false; }
  IPtr<IStringList> GetAllRawFilenames() override { return nullptr; }
  std::string GetRawFilename() override { return FName; }
  void AddFilename(const std::string& Filename) override { FName = Filename; }
  int32_t AcceptedFileCount() override { return 1; }

 private:
  std::string FName;
};
