// The "res" scheme: data linked into the program read as if it were a file. res://Logo
// is the RT_RCDATA resource Logo of the program.
//
// The file-access handler understands the resource file-name syntax "*resource\"
// followed by key=value parts separated by '\' ("modulename", "modulehandle", "type",
// "name"); the protocol handler turns a "res" URI into that syntax and asks it. The
// program is the only module (its file name is the module name, its file times those of
// /proc/self/exe); resources are the build-time tables of resources/ (platform/Resources.h).
#pragma once

#include <string>

#include "framework/InterfaceImp.h"
#include "vfs/FileAccessHandler.h"
#include "vfs/FileInfoImp.h"
#include "vfs/VFS.h"

// A parsed resource file name.
struct TResourceFileName {
  NativeUInt Module = 0;  // 0: the program's module
  std::string TypeName;   // as given, upper-cased
  int32_t Type = 10;      // RT_RCDATA unless the type names another
  std::string Name;
};

// False when the name does not begin (after blanks, without regard to case) with
// "*resource\". Keys compare without regard to case; empty parts, parts without '=' and
// parts with an empty value are ignored; a value keeps every '=' after the first but a
// final one. "modulename" (looked up last, so it wins over "modulehandle") gives the
// program's handle when it is the program's file name, else none.
bool ParseResourceFileName(const std::string& FileName, TResourceFileName& Result);
// The type number of a type name (RT_BITMAP gives 2); 10 (RT_RCDATA) for any other name.
int32_t ResourceTypeByName(const std::string& TypeName);

class TResourceFileInfo : public TFileInfo {
 public:
  // nullptr when the resource does not exist; else a new stream on it.
  TStream* OpenRead() override;
};

class TResourceFileAccessHandler : public TFileAccessHandler, public IFileAccessFileInfo {
 public:
  PWK_QUERY_INTERFACES(TFileAccessHandler, IFileAccessFileInfo)

  // Lower-cased and without leading blanks, the name begins with "*resource\".
  bool CanHandle(const std::string& FileName) override;
  // A read-only stream of the resource, or nullptr; OriginalFileExtension becomes the
  // extension of the resource name.
  TStream* GetFile(const std::string& FileName, PFileAccessOptions Options) override;
  bool FileExists(const std::string& FileName, PFileAccessOptions Options) override;
  // Always an info; Exists tells whether the resource is there.
  IPtr<IFileInfo> QueryFileInfo(const std::string& AFile, PFileAccessOptions Options) override;
};

struct IVFSResourceProtocolHandler : virtual IInterface {
  PWK_INTERFACE(IInterface, "{74DA8C10-411F-4BA9-B0D1-98D230C405C5}");
};

class TVFSResourceProtocolHandler : public TVFSCustomProtocolHandler, public IVFSResourceProtocolHandler {
 public:
  PWK_QUERY_INTERFACES(TVFSCustomProtocolHandler, IVFSResourceProtocolHandler)

  // "res".
  IPtr<IStringList> GetProtocolNames() override;
  char GetPathDelimiter() override { return '/'; }
  bool IsValidURI(const std::string&) override { return true; }
  // False for a missing resource.
  bool OpenStream(const std::string& AbsoluteURI, IPtr<IStream>& Stream) override;
  // True whenever the resource could be asked; FileExists says whether it is there.
  bool GetInfo(const std::string& AbsoluteURI, TVFSFileInfo& Info) override;
  // rfrUnknown, untested, with the "res" URI of the name (the base is not used), which
  // OpenStream can read.
  TVFSResolveFileResult Resolve(const std::string& RelativeURI, const std::string& BaseURI,
                                TVFSResolveFileOptions ResolveOptions, std::string& AbsoluteURI) override;
  std::string ExtractFileExt(const std::string& AbsoluteURI) override;
  // Always ''.
  std::string ExtractFilePath(const std::string& AbsoluteURI, TVFSExtractFilePath Options) override;
  // The whole decoded path.
  std::string ExtractFilename(const std::string& AbsoluteURI) override;

  // "*resource\name=" and the decoded path; '' when the URI cannot be decoded.
  static std::string ResourceFileNameOf(const std::string& URI);
};

// Adds the resource handler to the chain of the registered file-access service.
void RegisterResourceFileAccessHandler();
