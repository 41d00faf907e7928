// Content packages as the rest of the worker sees them: one read-only file that carries
// a folder tree of other files and a JSON manifest "package.json". A package hands out
// its files by their path inside it ('/'-separated, matched without regard to case).
#pragma once

#include <cstdint>
#include <string>

#include "framework/Guid.h"
#include "framework/InterfaceImp.h"
#include "framework/StreamInt.h"
#include "json/jsonobject.h"
#include "vfs/VFSInt.h"

// One file of a package's table.
struct IPackageFileEntry : virtual IInterface {
  PWK_INTERFACE(IInterface, "{50D108DE-545B-4B0E-8DC6-0C5389A9194A}");
  // The path inside the package: lower case, '/'-separated, no leading '/'.
  virtual std::string GetAbsoluteFileName() = 0;
  // The last segment of that path.
  virtual std::string GetFileName() = 0;
  virtual TDateTime GetFileLastWriteTime() = 0;
  virtual int64_t GetFileSize() = 0;
  virtual std::string GetContentHash() = 0;
};

struct IFilePackage : virtual IInterface {
  PWK_INTERFACE(IInterface, "{FF67B790-3995-421C-92F8-27BB4F2DCD55}");
  // A read-only stream of the file's content; false for a name not in the package or
  // when no further stream can be opened on the package file.
  virtual bool GetFile(const std::string& Filename, IPtr<IStream>& Content) = 0;
  virtual bool GetFileEntry(const std::string& Filename, IPtr<IPackageFileEntry>& Entry) = 0;
  virtual bool FileExists(const std::string& Filename) = 0;
  virtual std::string GetPackageName() = 0;
  virtual IPtr<IVFSFile> GetPackageFile() = 0;
  // All zero when the manifest names none.
  virtual TGUID GetPackageGUID() = 0;
  // The parsed manifest; an empty object when there is none.
  virtual IPtr<IJsonObject> GetPackageMetaData() = 0;
};
