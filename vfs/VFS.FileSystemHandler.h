// The protocol handlers of the local file system: the plain handler for local names
// (scheme '', and "\\" for UNC names) and the handler of the "file" scheme. Both list
// folders and write '/' as their delimiter; a '\' in a name is read as a separator.
#pragma once

#include <string>

#include "vfs/VFS.h"
#include "vfs/VFSInt.h"

// What both file-system handlers share; descendants say which local name a URI stands
// for and which schemes they serve.
class TCustomFileSystemProtocolHandler : public TVFSCustomProtocolHandler,
                                         public IVFSEnumerable,
                                         public IVFSFileSystemProtocolHandler {
 public:
  PWK_QUERY_INTERFACES(TVFSCustomProtocolHandler, IVFSEnumerable, IVFSFileSystemProtocolHandler)

  char GetPathDelimiter() override { return '/'; }
  // Abstract here: raises EAbstractError.
  std::string URIToLocalFilename(const std::string& URI) override;
  // A new, empty list; descendants add their schemes.
  IPtr<IStringList> GetProtocolNames() override;

  // Read-only, shared with every other reader; false (Stream nil) for an empty URI, a
  // missing or unreadable file, or anything but a regular file.
  bool OpenStream(const std::string& AbsoluteURI, IPtr<IStream>& Stream) override;
  // Always true. A missing file (or a folder) has FileExists false and only
  // FileLastWriteTime set (to 0).
  bool GetInfo(const std::string& AbsoluteURI, TVFSFileInfo& Info) override;
  // Finds RelativeURI in the folder BaseURI (an absolute RelativeURI wherever it is):
  // rfrResourceFound with the full name, else rfrResourceMissing and ''. A base folder
  // that does not exist finds no relative name. The current folder is never changed.
  TVFSResolveFileResult Resolve(const std::string& RelativeURI, const std::string& BaseURI,
                                TVFSResolveFileOptions ResolveOptions, std::string& AbsoluteURI) override;
  // Of the local name; '/' and '\' are delimiters, and so is the colon of a drive.
  std::string ExtractFileExt(const std::string& AbsoluteURI) override;
  // With its trailing delimiter ("C:\a\" of "C:\a\b.txt"); Options are ignored.
  std::string ExtractFilePath(const std::string& AbsoluteURI, TVFSExtractFilePath Options) override;
  std::string ExtractFilename(const std::string& AbsoluteURI) override;
  // True for a rooted local name: '/'-rooted, drive-rooted or UNC-rooted.
  bool IsValidURI(const std::string& URI) override;
  // A listing of the local folder; its files are files of the plain handler.
  IPtr<IVFSPathContentEnumerator> EnumerateFiles(const std::string& AbsolutePath, const std::string& Pattern,
                                                 TVirtualFileSystemEnumerationOptions Options) override;

 protected:
  // The absolute URI this handler answers for a found local file.
  virtual std::string LocalFilenameToURI(const std::string& FileName) { return FileName; }
};

// Local names: absolute ones, relative ones (read against the current folder), and the
// drive and UNC forms (which name nothing on Linux).
class TVFSPlainFileSystemProtocolHandler : public TCustomFileSystemProtocolHandler {
 public:
  std::string URIToLocalFilename(const std::string& URI) override { return URI; }
  // '' and "\\".
  IPtr<IStringList> GetProtocolNames() override;
};

// "file" URIs. Every operation reads the local name the URI stands for (the decoded path,
// "file:///home/u/a%20b.jpg" standing for /home/u/a b.jpg), and names found by Resolve
// come back as "file" URIs, so a file named directly and one found through an
// environment behave alike. A text that is not a "file" URI is taken as a local name.
class TVFSFileUriProtocolHandler : public TCustomFileSystemProtocolHandler {
 public:
  std::string URIToLocalFilename(const std::string& URI) override;
  // "file".
  IPtr<IStringList> GetProtocolNames() override;

 protected:
  std::string LocalFilenameToURI(const std::string& FileName) override;
};
