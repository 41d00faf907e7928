/*
 * Connects callers with the file-access service held by the interface factory. The opening and
 * querying functions build an options record, fill in the provider's folders, fetch the service
 * and pass the name on. The Size guard on the record's later fields is applied in the three small
 * helpers at the top.
 */
#include "vfs/FileAccessTools.h"

#include "framework/InterfaceFactory.h"
#include "vfs/FileAccessImp.h"

void FillSearchPaths(ISearchPathProvider* Provider, PFileAccessOptions Options) {
  if (!Provider || !Options || Options->Size <= 11) return;
  // Cleared before the provider is asked, so a provider without a list leaves no folders, whereas
  // a missing provider leaves the old ones in place.
  Options->SearchPaths.clear();
  IPtr<IStringList> paths = Provider->GetSearchPaths();
  if (!paths) return;
  for (int32_t i = 0; i < paths->GetCount(); ++i) Options->SearchPaths.push_back(paths->Get(i));
}

std::vector<std::string> GetSearchPaths(PFileAccessOptions Options) {
  if (Options && Options->Size > 11) return Options->SearchPaths;
  return {};
}

void SetOriginalFileExtension(PFileAccessOptions Options, const std::string& Ext) {
  if (Options && Options->Size > 11) Options->OriginalFileExtension = Ext;
}

bool GetFileAccess(IPtr<IFileAccess>& FileAccess) {
  FileAccess = nullptr;
  if (!InterfaceFactoryAssigned()) return false;
  return GetInterfaceFactory()->TryCreateInterface(FileAccess, HInstance) && FileAccess;
}

bool GetExtendableFileAccess(IPtr<IExtendableFileAccess>& FileAccess) {
  FileAccess = nullptr;
  IPtr<IFileAccess> access;
  if (!GetFileAccess(access)) return false;
  FileAccess = Supports<IExtendableFileAccess>(access);
  return bool(FileAccess);
}

void SetFileAccessService(const IPtr<IFileAccess>& Access) {
  IPtr<IInterfaceFactory> factory = GetInterfaceFactory();
  if (Access) {
    IPtr<IFileAccess> existing;
    // The first registration wins: if the factory already delivers an instance, Access is not
    // registered.
    if (factory->TryCreateInterface(existing, HInstance) && existing) return;
    factory->RegisterSingleton(IFileAccess::IID, IPtr<IInterface>(ToIInterface(Access.get())), HInstance);
    return;
  }
  // Unregistering needs IInterfaceFactory2; with a factory that lacks it, nothing happens.
  if (IPtr<IInterfaceFactory2> f2 = Supports<IInterfaceFactory2>(factory))
    f2->UnregisterInterface(IFileAccess::IID, HInstance);
}

void RegisterFileAccessService() { SetFileAccessService(IPtr<IFileAccess>(Make<TFileAccess>().get())); }

TStream* OpenFileAccessStream(const std::string& FileName, ISearchPathProvider* Provider,
                              std::string& OriginalFileExt) {
  OriginalFileExt.clear();
  TFileAccessOptionsV1 options;
  options.DefaultValues();
  FillSearchPaths(Provider, &options);
  IPtr<IExtendableFileAccess> access;
  // A service that offers only IFileAccess is treated as absent here, although GetFile belongs to
  // that interface.
  if (!GetExtendableFileAccess(access)) return nullptr;
  TStream* s = access->GetFile(FileName, &options);
  // Read only after GetFile, since the handler writes it during that call.
  OriginalFileExt = options.OriginalFileExtension;
  return s;
}

bool QueryFileAccessInfo(const std::string& FileName, ISearchPathProvider* Provider, IPtr<IFileInfo>& Info) {
  Info = nullptr;
  TFileAccessOptionsV1 options;
  options.DefaultValues();
  FillSearchPaths(Provider, &options);
  IPtr<IFileAccess> access;
  if (!GetFileAccess(access)) return false;
  // True means that info was obtained, not that the file exists: the service may return info whose
  // Exists() is false, so callers must ask it.
  if (IPtr<IFileAccessFileInfo> q = Supports<IFileAccessFileInfo>(access)) Info = q->QueryFileInfo(FileName, &options);
  return bool(Info);
}
