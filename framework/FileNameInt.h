// The file names an object refers to (an effect's source files, a loader's file). Raw
// names are the names as stored, the others as resolved.
#pragma once

#include <cstdint>
#include <string>

#include "framework/InterfaceImp.h"
#include "framework/StringListInt.h"

struct IFilename : virtual IInterface {
  PWK_INTERFACE(IInterface, "{82715B8F-3BE1-4E73-A42E-000000000213}");
  virtual std::string GetFilename() = 0;
  virtual void SetFilename(const std::string& Value) = 0;
  // A new list with the names in order.
  virtual IPtr<IStringList> GetAllFilenames() = 0;
  virtual bool ChangeFilename(const std::string& OldFilename, const std::string& NewFilename) = 0;
  virtual IPtr<IStringList> GetAllRawFilenames() = 0;
  virtual std::string GetRawFilename() = 0;
  virtual void AddFilename(const std::string& Filename) = 0;
  virtual int32_t AcceptedFileCount() = 0;
};
