/*
 * Serves files and folders of the local disk by URI. The file operations first have
 * URIToLocalFilename turn the URI into a local name and then work on that name, so the two
 * handlers differ just in this conversion, its reverse LocalFilenameToURI and the schemes they
 * report. Opening and resolving also go through PathCase to reach a native path. Nothing is kept
 * between calls.
 */
#include "vfs/VFS.FileSystemHandler.h"

#include "framework/AsciiCase.h"
#include "framework/Classes.h"
#include "framework/FileTools.h"
#include "framework/InterfacedLists.h"
#include "framework/StreamImp.h"
#include "platform/PathCase.h"
#include "vfs/VFS.Enumerators.h"
#include "vfs/VFS.URI.h"

namespace {

bool IsSep(char c) { return c == '/' || c == '\\'; }

// A drive letter and its colon, followed by nothing or a separator.
bool IsDriveRooted(const std::string& s, size_t at = 0) {
  // "C:" and "C:\x" pass, "C:x" does not. The offset lets callers test behind a prefix, such as 1
  // for "/C:/x".
  return s.size() >= at + 2 && IsAsciiLetter(s[at]) && s[at + 1] == ':' && (s.size() == at + 2 || IsSep(s[at + 2]));
}

// The index after the last delimiter of a local name ('/', '\', or a drive's colon).
size_t NameStart(const std::string& s) {
  // Scans from the end: "C:\a\b.txt" has its last separator at 4 and gives 5. The colon counts
  // only when the whole name is a bare drive, so "C:" gives 2 and an empty file name, while "C:x"
  // gives 0.
  for (size_t i = s.size(); i-- > 0;) {
    if (IsSep(s[i])) return i + 1;
    if (i == 1 && IsDriveRooted(s)) return 2;
  }
  return 0;
}

}  // namespace

// ---- TCustomFileSystemProtocolHandler -----------------------------------------------

std::string TCustomFileSystemProtocolHandler::URIToLocalFilename(const std::string&) {
  throw EAbstractError(RTLConsts::SAbstractError);
}

IPtr<IStringList> TCustomFileSystemProtocolHandler::GetProtocolNames() {
  return IPtr<IStringList>(New<TInterfacedStringList>());
}

bool TCustomFileSystemProtocolHandler::OpenStream(const std::string& AbsoluteURI, IPtr<IStream>& Stream) {
  Stream = nullptr;
  if (AbsoluteURI.empty()) return false;
  // Whatever is raised while converting the name or opening the file ends as false with a nil
  // stream.
  try {
    std::string local;
    if (!PathCase::ToNativePath(URIToLocalFilename(AbsoluteURI), local)) return false;
    local = PathCase::ResolveCase(local);
    // Only regular files: opening a pipe or a device could block or never end.
    if (PathCase::EntryKind(local) != PathCase::TEntryKind::File) return false;
    Stream = StreamToIStream(new TFileStream(local, fmOpenRead | fmShareDenyNone), true);
    return bool(Stream);
  } catch (...) {
    Stream = nullptr;
    return false;
  }
}

bool TCustomFileSystemProtocolHandler::GetInfo(const std::string& AbsoluteURI, TVFSFileInfo& Info) {
  std::string local = URIToLocalFilename(AbsoluteURI);
  Info.FileExists = IsExistingFile(local);
  if (Info.FileExists) {
    Info.FileLastWriteTime = GetFileModifiedTime(local);
    Info.FileCreationTime = GetFileCreationTime(local);
    Info.FileSize = GetFileSizeByName(local);
  } else {
    Info.FileLastWriteTime = 0;
  }
  return true;
}

TVFSResolveFileResult TCustomFileSystemProtocolHandler::Resolve(const std::string& RelativeURI,
                                                                const std::string& BaseURI, TVFSResolveFileOptions,
                                                                std::string& AbsoluteURI) {
  AbsoluteURI.clear();
  std::string relative = URIToLocalFilename(RelativeURI);
  std::string base = URIToLocalFilename(BaseURI);
  std::string native;
  if (!PathCase::ToNativePath(relative, native)) return rfrResourceMissing;
  // A relative name is searched for only under a base that is an existing directory; with an empty
  // base this test is skipped.
  if (native[0] != '/' && !base.empty()) {
    std::string baseNative;
    if (!PathCase::ToNativePath(base, baseNative) ||
        PathCase::EntryKind(baseNative) != PathCase::TEntryKind::Directory)
      return rfrResourceMissing;
  }
  std::string found;
  if (!SearchFileInPaths(relative, base, std::vector<std::string>(), 0, found)) return rfrResourceMissing;
  AbsoluteURI = LocalFilenameToURI(found);
  return rfrResourceFound;
}

std::string TCustomFileSystemProtocolHandler::ExtractFileExt(const std::string& AbsoluteURI) {
  std::string local = URIToLocalFilename(AbsoluteURI);
  // The dot is looked for in the name alone, so "/x.d/file" has no extension. The result keeps its
  // dot: ".txt".
  std::string name = local.substr(NameStart(local));
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string TCustomFileSystemProtocolHandler::ExtractFilePath(const std::string& AbsoluteURI, TVFSExtractFilePath) {
  std::string local = URIToLocalFilename(AbsoluteURI);
  // The cut is the one ExtractFilename uses, so path and name joined give the local name back.
  return local.substr(0, NameStart(local));
}

std::string TCustomFileSystemProtocolHandler::ExtractFilename(const std::string& AbsoluteURI) {
  std::string local = URIToLocalFilename(AbsoluteURI);
  return local.substr(NameStart(local));
}

bool TCustomFileSystemProtocolHandler::IsValidURI(const std::string& URI) {
  std::string local = URIToLocalFilename(URI);
  if (local.empty()) return false;
  if (local[0] == '/') return true;
  // This form must be settled before the UNC test at the end, which would take the '?' for the
  // start of a server name and accept any text after the prefix.
  if (local.size() >= 4 && local.compare(0, 4, "\\\\?\\") == 0) {
    if (IsDriveRooted(local, 4)) return true;
    // The extended form of a UNC name: \\?\UNC\server
    return local.size() > 8 && local.compare(4, 4, "UNC\\") == 0 && !IsSep(local[8]);
  }
  if (IsDriveRooted(local)) return true;
  return local.size() > 2 && local[0] == '\\' && local[1] == '\\' && !IsSep(local[2]);
}

IPtr<IVFSPathContentEnumerator> TCustomFileSystemProtocolHandler::EnumerateFiles(
    const std::string& AbsolutePath, const std::string& Pattern, TVirtualFileSystemEnumerationOptions Options) {
  // The empty sub-pattern means that only Pattern filters the names.
  return IPtr<IVFSPathContentEnumerator>(
      New<TVFSFileSystemPathContentEnumerator>(URIToLocalFilename(AbsolutePath), Pattern, std::string(), Options));
}

// ---- TVFSPlainFileSystemProtocolHandler ---------------------------------------------

IPtr<IStringList> TVFSPlainFileSystemProtocolHandler::GetProtocolNames() {
  IPtr<IStringList> names = TCustomFileSystemProtocolHandler::GetProtocolNames();
  names->Add("");
  names->Add("\\\\");
  return names;
}

// ---- TVFSFileUriProtocolHandler -----------------------------------------------------

std::string TVFSFileUriProtocolHandler::URIToLocalFilename(const std::string& URI) {
  TURIHelper::TDecodedURI decoded;
  if (!TURIHelper::DecodeURI(URI, decoded) || decoded.SchemeType != TURIHelper::stProtocol ||
      decoded.Scheme != "file")
    return URI;
  // Of a leading "localhost/" ten characters are matched but nine erased, so the slash stays:
  // "localhost/home/u" becomes "/home/u".
  std::string path = decoded.Path;
  // "file://localhost/..." names the local machine; "file:///C:/..." a drive path.
  if (path.compare(0, 10, "localhost/") == 0) path.erase(0, 9);
  // Drops the slash ahead of a drive: "/C:/a" becomes "C:/a", whereas "/home" keeps its root.
  if (path.size() >= 3 && path[0] == '/' && IsDriveRooted(path, 1)) path.erase(0, 1);
  return path;
}

IPtr<IStringList> TVFSFileUriProtocolHandler::GetProtocolNames() {
  IPtr<IStringList> names = TCustomFileSystemProtocolHandler::GetProtocolNames();
  names->Add("file");
  return names;
}

std::string TVFSFileUriProtocolHandler::LocalFilenameToURI(const std::string& FileName) {
  return "file://" + TURIHelper::EncodeURIPath(FileName);
}
