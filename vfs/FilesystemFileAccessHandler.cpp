/*
 * Serves plain files from the local file system. GetFile, FileExists and QueryFileInfo first pass
 * the name through ResolveName, which searches the folders named by the options and returns an
 * empty string when nothing fits. Exceptions while opening or querying are caught, so callers see
 * nullptr or an information object that says the file does not exist.
 */
#include "vfs/FilesystemFileAccessHandler.h"

#include <sys/stat.h>

#include "framework/FileTools.h"
#include "platform/PathCase.h"
#include "vfs/FileAccessTools.h"

TStream* TStandardFileInfo::OpenRead() {
  try {
    return new TFileStream(PathCase::ResolveCase(FFullName), fmOpenRead | fmShareDenyWrite);
  } catch (...) {
    return nullptr;
  }
}

TStream* TStandardFileInfo::OpenWrite() {
  if (FIsReadOnly) return nullptr;
  try {
    return new TFileStream(PathCase::ResolveCase(FFullName), fmOpenReadWrite | fmShareDenyWrite);
  } catch (...) {
    return nullptr;
  }
}

bool TFileSystemFileAccessHandler::CanHandle(const std::string& FileName) {
  for (unsigned char c : FileName)
    if (c < 0x20 || c == '|' || c == '*' || c == '?' || c == '<' || c == '>' || c == '"') return false;
  return true;
}

std::string TFileSystemFileAccessHandler::ResolveName(const std::string& FileName, PFileAccessOptions Options) {
  std::string found;
  if (FileName.empty()) return found;
  if (!SearchFileInPaths(FileName, std::string(), GetSearchPaths(Options), 0, found)) return std::string();
  return PathCase::ResolveCase(found);
}

bool TFileSystemFileAccessHandler::FileExists(const std::string& FileName, PFileAccessOptions Options) {
  return !ResolveName(FileName, Options).empty();
}

TStream* TFileSystemFileAccessHandler::GetFile(const std::string& FileName, PFileAccessOptions Options) {
  std::string name = ResolveName(FileName, Options);
  if (name.empty()) return nullptr;
  try {
    // Only regular files: a pipe or a device could block or never end.
    if (PathCase::EntryKind(name) != PathCase::TEntryKind::File) return nullptr;
    auto* s = new TFileStream(name, fmOpenRead | fmShareDenyWrite);
    // This is set only after the open succeeded, so a failed open leaves the options as they were.
    // The extension comes from the resolved name, not from the one asked for.
    SetOriginalFileExtension(Options, FileAccessExtractFileExt(name));
    return s;
  } catch (...) {
    return nullptr;
  }
}

IPtr<IFileInfo> TFileSystemFileAccessHandler::QueryFileInfo(const std::string& AFile, PFileAccessOptions Options) {
  IPtr<TStandardFileInfo> info = Make<TStandardFileInfo>();
  // These values stand when the file is not found: the name as asked, with Exists false and
  // read-only true from the base class.
  info->SetFullName(AFile);
  info->SetExtension(FileAccessExtractFileExt(AFile));
  try {
    std::string name = ResolveName(AFile, Options);
    struct stat st {};
    if (!name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      info->SetFullName(name);
      info->SetExtension(FileAccessExtractFileExt(name));
      // Read-only means that no write bit is set for owner, group or others: 0444 & 0222 is 0,
      // while 0644 & 0222 is 0200. It does not tell whether this process may write.
      bool readOnly = (st.st_mode & 0222) == 0;
      info->SetAttributes(readOnly ? faReadOnly : faNormal);
      info->SetIsReadOnly(readOnly);
      info->SetExists(true);
      info->SetLength(GetFileSizeByName(name));
      size_t cut = AFile.find_last_of("/\\");
      info->SetName(cut == std::string::npos ? AFile : AFile.substr(cut + 1));
      info->SetTimesFromFile(name);
    }
  } catch (...) {
  }
  return IPtr<IFileInfo>(info.get());
}
