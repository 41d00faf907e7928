/*
 * Routes names of the form "container|stored name" to registered containers. Registration only
 * adds a list item; the first lookup that reaches an item opens its packager, which then stays
 * open. A lookup splits the name, finds the item and the stored file's entry under a shared list
 * lock, and reads through the item's packager. Items are not removed from the list while the
 * handler lives, so the item pointers handed out stay valid after the lock is released.
 */
#include "vfs/PackageFileAccessHandler.h"

#include "framework/FileTools.h"
#include "platform/PathCase.h"
#include "vfs/FileAccessTools.h"

namespace {

// Container names compare without regard to case and whichever separator they use.
std::string ContainerKey(const std::string& Name) {
  // Both registration and lookup build their key here, so "a\b" and "a/b" meet as the same
  // container. The key is for comparing only; opening uses FileName.
  std::string key = PathCase::FoldCase(Name);
  for (char& c : key)
    if (c == '\\') c = '/';
  return key;
}

}  // namespace

// ---- TPackageFileInfo ---------------------------------------------------------------

TStream* TPackageFileInfo::OpenRead() { return Packager ? Packager->GetFile(FName) : nullptr; }

// ---- TPackageListItem ---------------------------------------------------------------

TPackageListItem::~TPackageListItem() { delete Packager; }

// FOpen never goes back to false, so once this returns true the Packager pointer no longer changes
// and callers may use it without the lock.
bool TPackageListItem::OpenPackager() {
  std::lock_guard<std::mutex> g(FLock);
  if (FOpen) return true;
  // A packager that was handed over already open is used as it is.
  if (Packager && Packager->Mode() != pmNone) {
    FOpen = true;
    return true;
  }
  // The container is opened in a fresh packager, and the item's own is replaced only on success.
  // After a failure the item is unchanged and the next call tries again.
  auto* p = new TPackager();
  std::string name = PathCase::ResolveCase(FileName);
  bool ok = EXE ? p->OpenEXEPackage(name) : p->OpenPackage(name);
  if (!ok) {
    delete p;
    return false;
  }
  delete Packager;
  Packager = p;
  FOpen = true;
  return true;
}

bool TPackageListItem::FindFile(const std::string& Filename) { return FindEntry(Filename) != nullptr; }

TPackageFileListItem* TPackageListItem::FindEntry(const std::string& Filename) {
  return OpenPackager() ? Packager->Files().FindFilename(Filename) : nullptr;
}

TStream* TPackageListItem::GetFile(const std::string& Filename) {
  return OpenPackager() ? Packager->GetFile(Filename) : nullptr;
}

TPackager* TPackageListItem::GetPackager() { return OpenPackager() ? Packager : nullptr; }

// ---- TPackageFileAccessHandler ------------------------------------------------------

bool TPackageFileAccessHandler::GetPackageFilename(const std::string& Filename, std::string& PackageFilename,
                                                   std::string& ContentFilename) {
  // The first bar divides the name: "a|b|c" gives container "a" and stored name "b|c", and "|x"
  // gives an empty container name, which means any container.
  size_t bar = Filename.find('|');
  if (bar == std::string::npos) return false;
  PackageFilename = Filename.substr(0, bar);
  ContentFilename = Filename.substr(bar + 1);
  return true;
}

bool TPackageFileAccessHandler::IsPackageFilename(const std::string& Filename) {
  return Filename.find('|') != std::string::npos;
}

bool TPackageFileAccessHandler::CanHandle(const std::string& FileName) {
  std::string package, content;
  return GetPackageFilename(FileName, package, content);
}

// The container itself is not opened here, so a file that is no container is still accepted and
// fails only at lookup.
bool TPackageFileAccessHandler::_AddPackage(const std::string& Name, bool EXE) {
  if (!IsExistingFile(Name)) return false;
  auto item = std::make_unique<TPackageListItem>();
  item->Name = ContainerKey(Name);
  item->FileName = Name;
  item->EXE = EXE;
  std::unique_lock g(FListLock);
  PackageList.Add(std::move(item));
  return true;
}

bool TPackageFileAccessHandler::AddPackage(TObject* Packager, const std::string& Name) {
  auto* packager = dynamic_cast<TPackager*>(Packager);
  if (!packager) return false;
  auto item = std::make_unique<TPackageListItem>();
  item->Name = ContainerKey(Name);
  item->FileName = Name;
  // From here the item owns the packager and deletes it in its destructor. A failed cast returns
  // before this point, so the caller then keeps the object.
  item->Packager = packager;
  item->EXE = packager->Mode() == pmReadEXEPackage;
  std::unique_lock g(FListLock);
  PackageList.Add(std::move(item));
  return true;
}

TPackageListItem* TPackageFileAccessHandler::FindPackage(const std::string& ContentFilename,
                                                         const std::string& PackageFilename) {
  TPackageFileListItem* entry = nullptr;
  return FindPackageEntry(ContentFilename, PackageFilename, entry);
}

TPackageListItem* TPackageFileAccessHandler::FindPackageEntry(const std::string& ContentFilename,
                                                              const std::string& PackageFilename,
                                                              TPackageFileListItem*& Entry) {
  Entry = nullptr;
  std::string key = ContainerKey(PackageFilename);
  // Lookups share this lock and registration takes it exclusively. As FindEntry may open a
  // container inside the loop, a registration waits until that is done.
  std::shared_lock g(FListLock);
  for (int32_t i = 0; i < PackageList.Count(); ++i) {
    TPackageListItem* item = PackageList.GetItems(i);
    if (!key.empty() && item->Name != key) continue;
    Entry = item->FindEntry(ContentFilename);
    // With a container name, the first item with that key decides, even if a later one is
    // registered under the same name. Without one, the search goes on until some container holds
    // the file.
    if (Entry || !key.empty()) return Entry ? item : nullptr;
  }
  return nullptr;
}

TStream* TPackageFileAccessHandler::GetFile(const std::string& FileName, PFileAccessOptions Options) {
  std::string package, content;
  if (!GetPackageFilename(FileName, package, content)) return nullptr;
  TPackageFileListItem* entry = nullptr;
  TPackageListItem* item = FindPackageEntry(content, package, entry);
  TPackager* packager = item ? item->GetPackager() : nullptr;
  if (!packager) return nullptr;
  // The entry found above is passed on, which saves a second search by name. It belongs to this
  // same packager's list.
  TStream* s = packager->GetFile(entry);
  if (s) SetOriginalFileExtension(Options, FileAccessExtractFileExt(content));
  return s;
}

bool TPackageFileAccessHandler::FileExists(const std::string& FileName, PFileAccessOptions) {
  std::string package, content;
  return GetPackageFilename(FileName, package, content) && FindPackage(content, package) != nullptr;
}

IPtr<IFileInfo> TPackageFileAccessHandler::QueryFileInfo(const std::string& AFile, PFileAccessOptions) {
  IPtr<TPackageFileInfo> info = Make<TPackageFileInfo>();
  // A stored file is reported as read-only whether or not it is found.
  info->SetAttributes(faReadOnly);
  info->SetIsReadOnly(true);
  info->SetFullName(AFile);
  std::string package, content;
  if (GetPackageFilename(AFile, package, content)) {
    info->SetName(content);
    info->SetExtension(FileAccessExtractFileExt(content));
    try {
      if (TPackageListItem* item = FindPackage(content, package)) {
        info->Packager = item->GetPackager();
        // The times reported are those of the container file, as the entry written for a stored
        // file holds only position, size and name.
        if (info->SetTimesFromFile(PathCase::ResolveCase(item->FileName))) {
          info->SetLength(info->Packager->GetFileSize(content));
          info->SetExists(true);
        }
      }
    } catch (...) {
    }
  }
  return IPtr<IFileInfo>(info.get());
}
