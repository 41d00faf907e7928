/*
 * Answers file requests by asking a list of handlers in order until one delivers. Lookups hold
 * FLock shared while they call the handlers, and changes to the list hold it exclusively, so a
 * handler is not freed while a lookup uses it. The service owns the raw pointers in FHandlerList
 * and releases them through FreeHandler. Package calls skip the chain and go to the one handler
 * found by class name.
 */
#include "vfs/FileAccessImp.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/PathCase.h"
#include "vfs/FilesystemFileAccessHandler.h"
#include "vfs/PackageFileAccessHandler.h"

// Demangles the type name and cuts everything up to the last "::", so "ns::TFoo" gives "TFoo"; if
// demangling fails, the raw name is used. RegisterHandler compares the result with ClassName() of
// the live handlers, so the two must agree for duplicates to be noticed.
std::string FileAccessHandlerClassName(const std::type_info& Type) {
  int status = 0;
  // __cxa_demangle allocates the text with malloc, hence std::free as the deleter.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(Type.name(), nullptr, nullptr, &status),
                                                   std::free);
  std::string name = (status == 0 && demangled) ? demangled.get() : Type.name();
  size_t scope = name.rfind("::");
  if (scope != std::string::npos) name.erase(0, scope + 2);
  return name;
}

namespace {
void FreeHandler(TFileAccessHandler* h) {
  try {
    h->Free();
  } catch (...) {
    // Still referenced: it lives on with its references and goes with the last one.
    h->ActAsInterface();
  }
}
}  // namespace

TFileAccess::TFileAccess() {
  // Order is precedence: where both handlers can serve a name, the package handler is asked first.
  RegisterHandler(FileAccessHandlerClass<TPackageFileAccessHandler>());
  RegisterHandler(FileAccessHandlerClass<TFileSystemFileAccessHandler>());
}

TFileAccess::~TFileAccess() {
  // Handlers go in reverse order of registration. No lock is taken, so no other thread may still
  // be using the service.
  for (auto it = FHandlerList.rbegin(); it != FHandlerList.rend(); ++it) FreeHandler(*it);
}

TStream* TFileAccess::GetFile(const std::string& FileName, PFileAccessOptions Options) {
  std::shared_lock g(FLock);
  for (TFileAccessHandler* h : FHandlerList) {
    // A handler that throws counts as one that found nothing, and the next is asked. Handlers must
    // not register or unregister from inside these calls, as this thread already holds FLock.
    try {
      if (!h->CanHandle(FileName)) continue;
      if (TStream* s = h->GetFile(FileName, Options)) return s;
    } catch (...) {
    }
  }
  return nullptr;
}

bool TFileAccess::FileExists(const std::string& FileName, PFileAccessOptions Options) {
  std::shared_lock g(FLock);
  for (TFileAccessHandler* h : FHandlerList) {
    try {
      if (h->CanHandle(FileName) && h->FileExists(FileName, Options)) return true;
    } catch (...) {
    }
  }
  return false;
}

void TFileAccess::RegisterHandler(TFileAccessHandlerClassRef Handler) {
  if (!Handler || !Handler->Create) return;
  std::unique_lock g(FLock);
  // Check and insertion share one exclusive lock, so two threads cannot both add the same class.
  // Create runs under it too, so a handler's constructor must not call back into the service.
  for (TFileAccessHandler* h : FHandlerList)
    if (PathCase::SameText(h->ClassName(), Handler->Name)) return;
  FHandlerList.push_back(Handler->Create());
}

void TFileAccess::UnregisterHandler(TFileAccessHandlerClassRef Handler) {
  if (!Handler) return;
  TFileAccessHandler* removed = nullptr;
  {
    std::unique_lock g(FLock);
    for (auto it = FHandlerList.begin(); it != FHandlerList.end(); ++it)
      if (PathCase::SameText((*it)->ClassName(), Handler->Name)) {
        removed = *it;
        FHandlerList.erase(it);
        break;
      }
  }
  // Freed after the lock is released, so that the handler's clean-up does not run under FLock.
  if (removed) FreeHandler(removed);
}

IPtr<IFileInfo> TFileAccess::QueryFileInfo(const std::string& AFile, PFileAccessOptions Options) {
  std::shared_lock g(FLock);
  IPtr<IFileInfo> last;
  for (TFileAccessHandler* h : FHandlerList) {
    try {
      auto* q = dynamic_cast<IFileAccessFileInfo*>(h);
      if (!q || !h->CanHandle(AFile)) continue;
      IPtr<IFileInfo> info = q->QueryFileInfo(AFile, Options);
      if (!info) continue;
      // Kept before Exists is asked, so info about a missing file, or one whose Exists throws, can
      // still be the answer if no later handler does better.
      last = info;
      if (info->Exists()) break;
    } catch (...) {
    }
  }
  return last;
}

// The caller must already hold FLock; the function does not lock, because a shared_mutex must not
// be locked twice by one thread.
IPackageFileAccess* TFileAccess::PackageHandler() {
  for (TFileAccessHandler* h : FHandlerList)
    if (PathCase::SameText(h->ClassName(), "TPackageFileAccessHandler"))
      return dynamic_cast<IPackageFileAccess*>(h);
  return nullptr;
}

bool TFileAccess::AddPackage(const std::string& Filename) {
  std::shared_lock g(FLock);
  IPackageFileAccess* p = PackageHandler();
  // Unlike in the lookups, an exception from the package handler reaches the caller.
  return p && p->AddPackage(Filename);
}

bool TFileAccess::AddEXEPackage(const std::string& Filename) {
  std::shared_lock g(FLock);
  IPackageFileAccess* p = PackageHandler();
  return p && p->AddEXEPackage(Filename);
}

bool TFileAccess::AddPackage(TObject* Packager, const std::string& Name) {
  std::shared_lock g(FLock);
  IPackageFileAccess* p = PackageHandler();
  return p && p->AddPackage(Packager, Name);
}

std::vector<std::string> TFileAccess::HandlerNames() {
  std::shared_lock g(FLock);
  std::vector<std::string> names;
  for (TFileAccessHandler* h : FHandlerList) names.push_back(h->ClassName());
  return names;
}
