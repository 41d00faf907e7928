// The interfaces of the virtual file system and the records they exchange: the file
// system itself, file environments and their items, files, the mount list, protocol
// handlers and folder enumerators.
//
// Operations of the virtual file system answer false, nil, empty text or 0 instead of
// raising.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "framework/GenericInterfaceListInt.h"
#include "framework/InterfaceImp.h"
#include "framework/StreamInt.h"
#include "framework/StringListInt.h"

// Days since 1899-12-30, the time of day as the fraction.
using TDateTime = double;

// A set of the values of a small enumeration (ordinals 0..31).
template <class E>
class TVFSSet {
 public:
  constexpr TVFSSet() = default;
  constexpr TVFSSet(std::initializer_list<E> values) {
    for (E v : values) FBits |= Bit(v);
  }
  constexpr bool Contains(E v) const { return (FBits & Bit(v)) != 0; }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr TVFSSet& Include(E v) {
    FBits |= Bit(v);
    return *this;
  }
  constexpr TVFSSet& Exclude(E v) {
    FBits &= ~Bit(v);
    return *this;
  }
  // Intersection and union.
  friend constexpr TVFSSet operator*(TVFSSet a, TVFSSet b) { return FromBits(a.FBits & b.FBits); }
  friend constexpr TVFSSet operator+(TVFSSet a, TVFSSet b) { return FromBits(a.FBits | b.FBits); }
  friend constexpr bool operator==(TVFSSet a, TVFSSet b) = default;

 private:
  static constexpr uint32_t Bit(E v) { return uint32_t(1) << static_cast<uint32_t>(v); }
  static constexpr TVFSSet FromBits(uint32_t bits) {
    TVFSSet s;
    s.FBits = bits;
    return s;
  }
  uint32_t FBits = 0;
};

enum TVFSResolveFileOption { rfoCheckExistence, rfoNoExpensiveCheck, rfoDirectory };
using TVFSResolveFileOptions = TVFSSet<TVFSResolveFileOption>;

enum TVFSResolveFileResult {
  rfrResourceMissing,
  rfrResourceFound,
  rfrUnknown  // the name was accepted without a test of existence
};

enum TVFSExtractFilePath { efpWithProtocol, efpWithoutProtocol };

enum TVirtualFileSystemEnumerationOption { vfseoRecursive, vfseoFiles };
using TVirtualFileSystemEnumerationOptions = TVFSSet<TVirtualFileSystemEnumerationOption>;

struct TVFSFileInfo {
  bool FileExists = false;
  int64_t FileSize = 0;  // bytes
  TDateTime FileLastWriteTime = 0;
  TDateTime FileCreationTime = 0;
};

// A handler of one or more URI schemes. Handlers hold no state and serve every thread.
struct IVFSProtocolHandler : virtual IInterface {
  PWK_INTERFACE(IInterface, "{55F390B1-82A0-4767-B801-11A8B81C2E8F}");
  // The schemes served; the file system compares them in lower case.
  virtual IPtr<IStringList> GetProtocolNames() = 0;
  // A readable stream positioned at 0; false (and Stream nil) when the file cannot be
  // opened. Never raises for a missing file.
  virtual bool OpenStream(const std::string& AbsoluteURI, IPtr<IStream>& Stream) = 0;
  // Fills FileExists and, for an existing file, size and times; the result says whether
  // the handler could answer, not whether the file exists.
  virtual bool GetInfo(const std::string& AbsoluteURI, TVFSFileInfo& Info) = 0;
  // The absolute URI that RelativeURI names in the folder BaseURI (with its trailing
  // delimiter): rfrResourceFound when it exists, rfrUnknown when not tested,
  // rfrResourceMissing otherwise.
  virtual TVFSResolveFileResult Resolve(const std::string& RelativeURI, const std::string& BaseURI,
                                        TVFSResolveFileOptions ResolveOptions, std::string& AbsoluteURI) = 0;
  // With the dot.
  virtual std::string ExtractFileExt(const std::string& AbsoluteURI) = 0;
  // The folder part: efpWithProtocol keeps scheme and authority, efpWithoutProtocol gives
  // the path inside the scheme only.
  virtual std::string ExtractFilePath(const std::string& AbsoluteURI, TVFSExtractFilePath Options) = 0;
  virtual std::string ExtractFilename(const std::string& AbsoluteURI) = 0;
  virtual std::string ExcludeTrailingPathDelimiter(const std::string& Path) = 0;
  virtual std::string IncludeTrailingPathDelimiter(const std::string& Path) = 0;
  virtual char GetPathDelimiter() = 0;
  virtual std::string Join(const std::vector<std::string>& Paths) = 0;
  virtual std::string ChangeFileExt(const std::string& PathWithFilename, const std::string& NewExtension) = 0;
  virtual std::string ChangeFileName(const std::string& PathWithFilename, const std::string& NewFilename) = 0;
  // Whether the handler accepts the text as one of its absolute URIs.
  virtual bool IsValidURI(const std::string& URI) = 0;
};

// A handler whose URIs stand for local files.
struct IVFSFileSystemProtocolHandler : virtual IInterface {
  PWK_INTERFACE(IInterface, "{1EE9CAB9-34AB-45F1-8E7A-A3329FC086DD}");
  virtual std::string URIToLocalFilename(const std::string& URI) = 0;
};

// A file found through the file system: a handler and the URI it answers for.
struct IVFSFile : virtual IInterface {
  PWK_INTERFACE(IInterface, "{284DDB7B-405A-448E-BEAE-39F129CC6F85}");
  virtual bool GetStream(IPtr<IStream>& Stream) = 0;
  virtual bool GetInfo(TVFSFileInfo& Info) = 0;
  // Where the file really lies (a local path, a package URI).
  virtual std::string GetAbsoluteURI() = 0;
  // The name under which it was found (an "app://" name for mounted files).
  virtual std::string GetVirtualURI() = 0;
  virtual IPtr<IVFSProtocolHandler> GetProtocolHandler() = 0;
  virtual IPtr<IVFSProtocolHandler> GetVirtualProtocolHandler() = 0;
};

// One base location against which relative names are resolved.
struct IVFSFileEnvironmentItem : virtual IInterface {
  PWK_INTERFACE(IInterface, "{4E518213-C30E-46B3-A433-86139F893E85}");
  virtual TVFSResolveFileResult Resolve(const std::string& RelativeURI, TVFSResolveFileOptions ResolveOptions,
                                        std::string& AbsoluteURI, IPtr<IVFSProtocolHandler>& ProtocolHandler) = 0;
};

// An ordered set of base locations, asked from the newest to the oldest.
struct IVFSFileEnvironment : virtual IInterface {
  PWK_INTERFACE(IInterface, "{250B7735-0ACD-4262-BD24-4DCAEFF52898}");
  virtual TVFSResolveFileResult Resolve(const std::string& RelativeURI, TVFSResolveFileOptions ResolveOptions,
                                        std::string& AbsoluteURI, IPtr<IVFSProtocolHandler>& ProtocolHandler) = 0;
  // Both answer the environment itself, so calls can be chained.
  virtual IPtr<IVFSFileEnvironment> Push(const IPtr<IVFSFileEnvironmentItem>& Item) = 0;
  virtual IPtr<IVFSFileEnvironment> Push(const IPtr<IVFSFileEnvironment>& Environment) = 0;
  virtual IPtr<IVFSFileEnvironment> Clone() = 0;
};

// Lists one folder: the current item is an IVFSFile or, for a sub-folder, another
// IVFSPathContentEnumerator.
struct IVFSPathContentEnumerator : virtual IEnumerator<IInterface> {
  PWK_INTERFACE(IEnumerator<IInterface>, "{692A1861-BDDF-4173-87A4-FDC8EC7452BD}");
  // The URI of the folder listed.
  virtual std::string GetAbsoluteURI() = 0;
};

// Makes a listing on demand for a path inside the source it stands for ('' for its top).
struct IVFSPathContentEnumeratorFactory : virtual IInterface {
  PWK_INTERFACE(IInterface, "{CE4A4575-C7F6-41AB-A727-4283C608DC10}");
  virtual IPtr<IVFSPathContentEnumerator> CreateEnumerator(const std::string& Path, const std::string& Pattern,
                                                           TVirtualFileSystemEnumerationOptions EnumerationOptions) = 0;
};

using TVFSPathContentEnumeratorFactoryCreateCallback = std::function<IPtr<IVFSPathContentEnumerator>(
    const std::string& Path, const std::string& Pattern, TVirtualFileSystemEnumerationOptions EnumerationOptions)>;

// The mount list of the "app" tree.
struct IVFSVirtualFiles : virtual IInterface {
  PWK_INTERFACE(IInterface, "{2DFF9974-2887-4063-A293-1421EEBC43EB}");
  virtual bool Mount(const std::string& MountPath, const IPtr<IVFSPathContentEnumeratorFactory>& FileEnumeratorFactory) = 0;
  virtual bool Mount(const std::string& MountPath, const IPtr<IVFSFile>& VFSFile) = 0;
  virtual bool Unmount(const std::string& MountPath) = 0;
};

// A protocol handler that can list folders.
struct IVFSEnumerable : virtual IInterface {
  PWK_INTERFACE(IInterface, "{85DF11B9-E698-431B-AAD2-C8DBC4B3FE61}");
  virtual IPtr<IVFSPathContentEnumerator> EnumerateFiles(const std::string& AbsolutePath, const std::string& Pattern,
                                                         TVirtualFileSystemEnumerationOptions Options) = 0;
};

// An object bound to one file.
struct IHasVFSFile : virtual IInterface {
  PWK_INTERFACE(IInterface, "{A9703F96-CED9-4698-B57D-78DCA6DD8113}");
  virtual void SetVFSFile(const IPtr<IVFSFile>& VFSFile) = 0;
  virtual IPtr<IVFSFile> GetVFSFile() = 0;
};

struct IVirtualFileSystem : virtual IInterface {
  PWK_INTERFACE(IInterface, "{9C51F99B-CA69-4F90-AE05-85BA2E178BD1}");
  // A file for the name, resolved through the environment when one is given; false only
  // when no handler serves the name's scheme. Existence is not tested.
  virtual bool GetFile(const std::string& URI, const IPtr<IVFSFileEnvironment>& Environment,
                       IPtr<IVFSFile>& VFSFile) = 0;
  // The handler of the name's scheme, or nil.
  virtual IPtr<IVFSProtocolHandler> FindProtocolHandler(const std::string& URI) = 0;
  // The files of a folder (and, with vfseoRecursive, of all folders below, depth first).
  virtual IPtr<IEnumerator<IVFSFile>> EnumerateFiles(const std::string& AbsolutePath, const std::string& Pattern,
                                                     TVirtualFileSystemEnumerationOptions Options) = 0;
  // The mount list of the "app" scheme, or nil.
  virtual IPtr<IVFSVirtualFiles> GetVirtualFiles() = 0;
};
