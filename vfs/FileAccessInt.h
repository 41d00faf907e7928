// The file-access layer: the older way of opening a file by name, beside the virtual file
// system. One service, IFileAccess, asks a chain of handlers in turn until one delivers a
// stream: names inside packager containers ("container|name"), plain file names (also
// searched in folders the caller gives), and program resources ("*resource\...").
//
// Streams handed out belong to the caller, who frees them with Free().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/Classes.h"
#include "framework/InterfaceImp.h"
#include "framework/StringListInt.h"

// Days since 1899-12-30, the time of day as the fraction.
using TDateTime = double;

// What a caller tells the handlers and learns from them. Size says how much of the record
// the caller knows: the two later fields are read and written only when Size > 11, so an
// older caller passes a smaller record and they are left alone.
struct TFileAccessOptionsV1 {
  uint32_t Size = 0;
  // The folders the plain-file handler searches.
  std::vector<std::string> SearchPaths;
  // Filled by the handler that delivered the stream: the extension (with the dot) of the
  // name it opened.
  std::string OriginalFileExtension;

  // Size := 12.
  void DefaultValues() { Size = 12; }
};
using PFileAccessOptions = TFileAccessOptionsV1*;

// Facts about one file as a handler sees it.
struct IFileInfo : virtual IInterface {
  PWK_INTERFACE(IInterface, "{167A95A1-BAC6-4AF7-B266-484D464D2D10}");
  virtual std::string GetFullName() = 0;
  virtual uint32_t GetAttributes() = 0;
  virtual TDateTime GetCreationTime() = 0;
  virtual TDateTime GetCreationTimeUtc() = 0;
  virtual std::string GetExtension() = 0;
  virtual bool IsReadOnly() = 0;
  virtual TDateTime GetLastAccessTime() = 0;
  virtual TDateTime GetLastAccessTimeUtc() = 0;
  virtual TDateTime GetLastWriteTime() = 0;
  virtual TDateTime GetLastWriteTimeUtc() = 0;
  virtual int64_t GetLength() = 0;
  virtual std::string GetName() = 0;
  virtual bool Exists() = 0;
  // New streams the caller owns, or nullptr.
  virtual TStream* OpenRead() = 0;
  virtual TStream* OpenWrite() = 0;
};

struct IFileAccess : virtual IInterface {
  PWK_INTERFACE(IInterface, "{A6C49E8B-58C1-4A32-AD59-19F51306684E}");
  // A new stream the caller owns, or nullptr.
  virtual TStream* GetFile(const std::string& FileName, PFileAccessOptions Options) = 0;
  virtual bool FileExists(const std::string& FileName, PFileAccessOptions Options) = 0;
};

struct TFileAccessHandlerClass;
// A class reference of a handler (see FileAccessHandler.h).
using TFileAccessHandlerClassRef = const TFileAccessHandlerClass*;

struct IExtendableFileAccess : virtual IFileAccess {
  PWK_INTERFACE(IFileAccess, "{A0C75C92-2D8C-46AA-89E4-B6F35A3B7A50}");
  virtual void RegisterHandler(TFileAccessHandlerClassRef Handler) = 0;
  virtual void UnregisterHandler(TFileAccessHandlerClassRef Handler) = 0;
};

struct IFileAccessFileInfo : virtual IInterface {
  PWK_INTERFACE(IInterface, "{2AB9339B-ADC7-4683-98F2-4F2A707ACA3B}");
  virtual IPtr<IFileInfo> QueryFileInfo(const std::string& AFile, PFileAccessOptions Options) = 0;
};

// Gives the folders a plain name is searched in.
struct ISearchPathProvider : virtual IInterface {
  PWK_INTERFACE(IInterface, "{2124EE9D-8869-4A5D-ADA2-5D63F9799373}");
  virtual IPtr<IStringList> GetSearchPaths() = 0;
};
