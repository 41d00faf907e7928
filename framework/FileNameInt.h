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

// The names of an object's files that an export may store under other names (and
// encipher); the object maps the names and reads whatever file a name leads to.
struct IEncryptableFilename : virtual IFilename {
  PWK_INTERFACE(IFilename, "{82715B8F-3BE1-4E73-A42E-000000000215}");
  virtual IPtr<IStringList> GetEncryptableFilenames() = 0;
};

struct IErrorCounter;
struct IVFSFile;

// A document kind: its caption, the extensions it is stored under and the default one.
struct IFileFormat : virtual IInterface {
  PWK_INTERFACE(IInterface, "{A62B0123-63D6-483F-BB4C-E9B70D7D556F}");
  virtual std::string FileFormatCaption() = 0;
  virtual IPtr<IStringList> FileExts() = 0;
  virtual std::string DefaultExt() = 0;
};

// A document that loads itself from a file and saves itself into one.
struct IFilePersistent : virtual IInterface {
  PWK_INTERFACE(IInterface, "{21B7C454-7C60-451B-A003-53CF006678F6}");
  virtual bool LoadFromFile(const std::string& Filename, const IPtr<IErrorCounter>& ErrorCounter) = 0;
  virtual bool LoadFromFile(const IPtr<IVFSFile>& VFSFile, const IPtr<IErrorCounter>& ErrorCounter) = 0;
  virtual bool SaveToFile(const std::string& Filename, const IPtr<IErrorCounter>& ErrorCounter) = 0;
};
