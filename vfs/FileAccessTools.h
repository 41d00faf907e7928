// The service functions of the file-access layer: the options record's guarded fields,
// finding and registering the service, and opening a name with a caller's search folders.
#pragma once

#include <string>
#include <vector>

#include "vfs/FileAccessInt.h"

// With a provider and Options->Size > 11: the provider's folders, in order.
void FillSearchPaths(ISearchPathProvider* Provider, PFileAccessOptions Options);
// The SearchPaths when Options is given and Size > 11, else none.
std::vector<std::string> GetSearchPaths(PFileAccessOptions Options);
// Stores Ext when Options is given and Size > 11.
void SetOriginalFileExtension(PFileAccessOptions Options, const std::string& Ext);

// The service from the interface factory (nil when none is registered).
bool GetFileAccess(IPtr<IFileAccess>& FileAccess);
// The same object as IExtendableFileAccess, nil when it is not one.
bool GetExtendableFileAccess(IPtr<IExtendableFileAccess>& FileAccess);
// With an Access: registers it as the IFileAccess singleton of the program module unless
// the factory can already create one. With nil: unregisters the module's IFileAccess.
void SetFileAccessService(const IPtr<IFileAccess>& Access);
// SetFileAccessService(a new TFileAccess); start-up calls it once.
void RegisterFileAccessService();

// Opens FileName through the service with the provider's folders; OriginalFileExt is the
// extension the delivering handler reported. The stream (or nullptr) belongs to the caller.
TStream* OpenFileAccessStream(const std::string& FileName, ISearchPathProvider* Provider,
                              std::string& OriginalFileExt);
// The service's file info for the name with the provider's folders; false (Info nil)
// when the service gives none.
bool QueryFileAccessInfo(const std::string& FileName, ISearchPathProvider* Provider, IPtr<IFileInfo>& Info);
