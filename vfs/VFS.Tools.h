// The front door to the virtual file system for the rest of the worker: files by name
// (optionally only when they exist), their streams, local names and times, comparison of
// two files, file environments, path arithmetic on any URI, mounting of local folders
// into the "app" tree, and reading text or a DNF stream from a file.
//
// Nothing here raises for a name without handler, a missing file or a stream that cannot
// be opened: the answer is false, nil, '' or -1. The operations obtain the virtual file
// system from the interface factory when they run; the mounting operations and
// EnvironmentFromURIList use GetVirtualFileSystem, which keeps the process-wide one.
//
// Also here: TVFSStreamFile, a file object over a stream that already exists, with its
// companions TVFSDummyFile and TVFSDummyProtocolHandler.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/GenericInterfaceListInt.h"
#include "framework/InterfaceImp.h"
#include "framework/StreamInt.h"
#include "vfs/VFS.h"
#include "vfs/VFSInt.h"

class TEncoding;
struct IDNFStream;

// The process-wide virtual file system: taken from the interface factory at the first
// call that finds one and kept until ReleaseVirtualFileSystem. Nil while none is
// registered (the next call asks again).
IPtr<IVirtualFileSystem> GetVirtualFileSystem();
// Drops the kept reference (at shut-down, and between tests that register their own).
void ReleaseVirtualFileSystem();

class TVFSTools {
 public:
  enum TGetFileOption { gfoCheckExistence };
  using TGetFileOptions = TVFSSet<TGetFileOption>;
  enum TTrailingPathDelimiterHandling { tpdhNone, tpdhIncludeTrailingPathDelimiter, tpdhExcludeTrailingPathDelimiter };
  enum TFilesEqualCheck { fecFilename, fecDate, fecContent };
  using TFilesEqualChecks = TVFSSet<TFilesEqualCheck>;

  TVFSTools() = delete;

  // ---- Files by name ----------------------------------------------------------------

  // The file the name stands for, resolved through the environment (nil: the name is
  // taken as an absolute URI). With gfoCheckExistence it must also exist, else VFSFile
  // is nil and the answer false.
  static bool GetFile(const std::string& URI, const IPtr<IVFSFileEnvironment>& Environment, TGetFileOptions Options,
                      IPtr<IVFSFile>& VFSFile);
  // An absolute name, resolved in an environment on its own folder (so that handlers
  // that fold or complete names, like the "app" tree, answer their own form).
  static bool GetFile(const std::string& AbsoluteFilename, TGetFileOptions Options, IPtr<IVFSFile>& VFSFile);
  // As above without options; nil when it fails.
  static IPtr<IVFSFile> GetFile(const std::string& AbsoluteFilename);
  static bool TryGetFileByAbsoluteName(const std::string& AbsoluteFilename, TGetFileOptions Options,
                                       IPtr<IVFSFile>& VFSFile) {
    return GetFile(AbsoluteFilename, Options, VFSFile);
  }
  static IPtr<IVFSFile> GetFileByAbsoluteName(const std::string& AbsoluteFilename) { return GetFile(AbsoluteFilename); }

  // The file's stream; false when the name is not found or the stream does not open.
  // FileExtension is the extension of the file's virtual name.
  static bool GetStream(const std::string& URI, const IPtr<IVFSFileEnvironment>& Environment, IPtr<IStream>& Stream);
  static bool GetStream(const std::string& URI, const IPtr<IVFSFileEnvironment>& Environment, IPtr<IStream>& Stream,
                        std::string& FileExtension);

  // The local file name behind a file: a file of a file-system handler gives its own,
  // an "app" file the one of the file it is mounted from. False for anything else.
  static bool GetLocalFilename(const IPtr<IVFSFile>& VFSFile, std::string& LocalFileSystemFilename);

  static bool FileExists(const std::string& URI, const IPtr<IVFSFileEnvironment>& Environment);
  static bool FileExists(const IPtr<IVFSFile>& VFSFile);
  // 0 for nil or a file without information.
  static TDateTime FileLastWriteTime(const IPtr<IVFSFile>& VFSFile);
  // -1 when the file does not exist.
  static TDateTime FileLastWriteTime(const std::string& URI, const IPtr<IVFSFileEnvironment>& Environment);
  // The last-write time packed as a DOS date (high word) and time (low word, 2-second
  // steps); 0 for years outside 1980..2107; -1 for nil or a file without information.
  static int32_t FileAge(const IPtr<IVFSFile>& VFSFile);
  // -1 when the file does not exist.
  static int32_t FileAge(const std::string& URI, const IPtr<IVFSFileEnvironment>& Environment);
  // True at once for equal absolute URIs (letter case ignored); otherwise both files
  // must exist and every requested check hold.
  static bool FilesEqual(const IPtr<IVFSFile>& File1, const IPtr<IVFSFile>& File2, TFilesEqualChecks Checks);
  // URI looked up (must exist) in BaseDir (when not empty), then in the search folders
  // in order; VirtualUri is the found file's virtual URI.
  static bool FindRelativeFileName(const std::string& URI, const std::string& BaseDir,
                                   const std::vector<std::string>& SearchPathURIs, std::string& VirtualUri);
  // All files of the enumeration, sorted by virtual URI (ASCII letters folded); files
  // that compare equal keep their order.
  static std::vector<IPtr<IVFSFile>> GetSortedFiles(const IPtr<IEnumerator<IVFSFile>>& Enumerator);
  static std::vector<IPtr<IVFSFile>> GetSortedFiles(std::vector<IPtr<IVFSFile>> Files);
  // The file's text as a string list loads it (Encoding, skipping its own mark; with
  // none, a byte-order mark decides, else Windows-1252), each line followed by CR LF.
  // False (Contents empty) when the stream cannot be opened or read.
  static bool LoadStringFromFile(const IPtr<IVFSFile>& VFSFile, const TEncoding* Encoding, std::string& Contents);
  // A new DNF stream over the file's stream, opened for reading (its header read and
  // verified: a file that is not a DNF file raises EDNFError). False when the stream
  // cannot be opened.
  static bool OpenDNFStream(const IPtr<IVFSFile>& VFSFile, IPtr<IDNFStream>& DNFStream);
  // A scheme URI, a UNC, drive or local absolute path.
  static bool IsAbsoluteURI(const std::string& URI);

  // ---- Environments -----------------------------------------------------------------

  // An item on the URI's folder (by the handler given, else the URI's own); nil for an
  // empty URI, a URI without handler, or an empty folder.
  static IPtr<IVFSFileEnvironmentItem> EnvironmentItemFromURI(
      const std::string& URI, const IPtr<IVFSProtocolHandler>& ProtocolHandler = nullptr);
  // The same, without the tests for an empty name and an empty folder.
  static IPtr<IVFSFileEnvironmentItem> EnvironmentItemFromFile(
      const std::string& Filename, const IPtr<IVFSProtocolHandler>& ProtocolHandler = nullptr);
  // An item on the folder of the file's virtual URI, by its virtual handler.
  static IPtr<IVFSFileEnvironmentItem> EnvironmentItemFromVFSFile(const IPtr<IVFSFile>& VFSFile);
  static IPtr<IVFSFileEnvironment> EnvironmentFromVFSFile(const IPtr<IVFSFile>& VFSFile);
  // One item per folder URI (a trailing delimiter added), asked in list order; URIs
  // without handler are left out.
  static IPtr<IVFSFileEnvironment> EnvironmentFromURIList(const std::vector<std::string>& Uris);

  // ---- Path arithmetic --------------------------------------------------------------
  // By the handler of the URI ('' without one); the overloads taking a file use its
  // real handler and absolute URI.

  static std::string ExtractFileExt(const std::string& URI);
  static std::string ExtractFileExt(const IPtr<IVFSFile>& VFSFile);
  static std::string ExtractFilename(const std::string& URI);
  static std::string ExtractFilename(const IPtr<IVFSFile>& VFSFile);
  static std::string ExtractFilePath(const std::string& URI, TVFSExtractFilePath Options);
  static std::string ExtractFilePath(const IPtr<IVFSFile>& VFSFile, TVFSExtractFilePath Options);
  static std::string ExtractFilenameWithoutExt(const std::string& URI);
  static std::string ExtractFilenameWithoutExt(const IPtr<IVFSFile>& VFSFile);
  static std::string ChangeFileExt(const std::string& URI, const std::string& NewExtension);
  static std::string ChangeFileName(const std::string& URI, const std::string& NewFilename);

  // The first '/' or '\' in the URI; DefaultDelimiter when it has neither.
  static char GetDelimiter(const std::string& URI, char DefaultDelimiter = '/');
  static std::string IncludeTrailingPathDelimiter(const std::string& URI);
  static std::string ExcludeTrailingPathDelimiter(const std::string& URI);
  // The parts joined with the delimiter of the first non-empty one ('/' when all are
  // empty), then the trailing delimiter added or removed as asked.
  static std::string Join(const std::vector<std::string>& Paths,
                          TTrailingPathDelimiterHandling TrailingPathDelimiterHandling = tpdhNone);
  // Src written with Template's delimiter.
  static std::string EnsureCorrectPathDelimiter(const std::string& Template, const std::string& Src);
  static std::string EnsureCorrectPathDelimiter(const std::string& Template, const std::string& Src, char SrcDelimiter);
  // The text after the first Delimiter (one leading Delimiter skipped first); without a
  // further one, Path without its leading Delimiter.
  static std::string RemoveLeadingPathPart(const std::string& Path, const std::string& Delimiter);
  static TVirtualFileSystemEnumerationOptions MergeEnumerationOptions(TVirtualFileSystemEnumerationOptions A,
                                                                      TVirtualFileSystemEnumerationOptions B) {
    return A * B;
  }

  // ---- Mounting ---------------------------------------------------------------------

  // Mounts the local folder, listed recursively, at the folder of the "app" tree.
  // False when there is no virtual file system or mount list.
  static bool MountDirectory(const std::string& LocalDirectory, const std::string& VirtualTargetDirectory);
  // Mounts every sub-folder of the local folder (in name order) at the folder of the
  // same name below the target. A folder that cannot be listed mounts nothing.
  static void MountSubDirectories(const std::string& LocalBaseDirectory, const std::string& VirtualTargetDirectory);
};

// Marks the files made over a stream.
struct IVFSStreamFile : virtual IInterface {
  PWK_INTERFACE(IInterface, "{C06381AE-0182-4AAA-B5DE-09A8C7B9D742}");
};

// A file over a stream that already exists. Every GetStream hands out a cursor of its
// own over the shared stream, so readers on several threads do not disturb each other.
class TVFSStreamFile : public TInterfacedObject, public IVFSFile, public IVFSStreamFile {
 public:
  // Exists, has the stream's size and the current time of day as last-write time.
  TVFSStreamFile(IPtr<IStream> AStream, std::string AAbsoluteUri);
  PWK_QUERY_INTERFACES(TInterfacedObject, IVFSFile, IVFSStreamFile)

  // False only without a stream.
  bool GetStream(IPtr<IStream>& Stream) override;
  bool GetInfo(TVFSFileInfo& Info) override;
  std::string GetAbsoluteURI() override { return FAbsoluteURI; }
  std::string GetVirtualURI() override { return FAbsoluteURI; }
  // A new dummy handler for the file's name at each call.
  IPtr<IVFSProtocolHandler> GetProtocolHandler() override;
  IPtr<IVFSProtocolHandler> GetVirtualProtocolHandler() override;

 private:
  IPtr<IStream> FStream;
  std::string FAbsoluteURI;
  TVFSFileInfo FFileInfo;
};

// A file without content: a stream file over a new, empty memory stream.
class TVFSDummyFile : public TVFSStreamFile {
 public:
  explicit TVFSDummyFile(std::string AAbsoluteUri = std::string());
};

// The handler of stream files: serves no scheme and finds nothing.
class TVFSDummyProtocolHandler : public TVFSCustomProtocolHandler {
 public:
  explicit TVFSDummyProtocolHandler(std::string ABaseAbsoluteURI) : FBaseAbsoluteURI(std::move(ABaseAbsoluteURI)) {}

  IPtr<IStringList> GetProtocolNames() override { return nullptr; }
  bool OpenStream(const std::string&, IPtr<IStream>& Stream) override {
    Stream = nullptr;
    return false;
  }
  // Clears existence, size and last-write time; false.
  bool GetInfo(const std::string& AbsoluteURI, TVFSFileInfo& Info) override;
  // rfrResourceMissing, with the name itself as AbsoluteURI.
  TVFSResolveFileResult Resolve(const std::string& RelativeURI, const std::string& BaseURI,
                                TVFSResolveFileOptions ResolveOptions, std::string& AbsoluteURI) override;
  std::string ExtractFileExt(const std::string&) override { return std::string(); }
  std::string ExtractFilePath(const std::string&, TVFSExtractFilePath) override { return std::string(); }
  std::string ExtractFilename(const std::string& AbsoluteURI) override { return AbsoluteURI; }
  char GetPathDelimiter() override { return '/'; }
  bool IsValidURI(const std::string&) override { return true; }

  const std::string& BaseAbsoluteURI() const { return FBaseAbsoluteURI; }

 private:
  std::string FBaseAbsoluteURI;
};
