// The process store: per recipe key and process id a folder below <TEMP>/dn_pwk/proc
// holding result files, one ".pwl" process item per result and the host's "meta.json";
// the routines behind the IO worker's tasks "loadprocesses", "loadprocessitems",
// "updateprocessesmeta", "deleteprocess" and "deletefiles", and the item routines that
// recipe application and "saveFiles" use.
//
// Names that come from a request never leave the store: a recipe key (after its '/' and
// ':' became '_') or a process id is one folder step, so one that is empty, "." or "..",
// holds a '\' or a NUL byte, is longer than one folder name may be, or (for a process id)
// holds a '/', is refused with error 100 (key) or 101 (id) before any folder is touched.
// Dots inside a name ("Summer..2024.pwk", "run..1") are an ordinary name. A store folder that is a symbolic link is never entered, listed
// or emptied: whatever it points at lies outside the store. Files a request deletes or
// hands on are only those of its process: entries of the process folder and the results
// its items name.
//
// The cross-process lock "dn_pwk_fslock" is held around each item write, the listing of
// a recipe's processes with each emptiness test and removal, the reading of "meta.json",
// the writing of process metadata and the removal of a process folder, so a process that
// another worker is filling is never taken for empty and removed under it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/InterfaceImp.h"
#include "json/jsonobject.h"

// Error codes the store routines answer with.
namespace ProcessStoreErrors {
inline constexpr int UnsafeRecipeKey = 100;
inline constexpr int UnsafeProcessId = 101;
inline constexpr int ItemsNotListable = 104;
inline constexpr int ProcessNotWritable = 105;
inline constexpr int NoProcessMeta = 106;
}  // namespace ProcessStoreErrors

// The longest recipe key (after escaping) or process id: one folder name.
inline constexpr size_t MaxStoreNameLength = 255;
// Process items are a few hundred bytes; a bigger file is not read as one.
inline constexpr int64_t MaxProcessItemSize = 1 << 20;
// "meta.json" holds what the host sent, which one request frame bounds.
inline constexpr int64_t MaxProcessMetaSize = 64 << 20;

// Holds the cross-process file-system lock for its lifetime.
class TFileSystemLock {
 public:
  TFileSystemLock();
  ~TFileSystemLock();
  TFileSystemLock(const TFileSystemLock&) = delete;
  TFileSystemLock& operator=(const TFileSystemLock&) = delete;
};

// Whether the recipe source gives a recipe folder of its own inside the store.
bool IsUsableRecipeKey(const std::string& RecipeSrc);
// Whether the process id gives a process folder of its own inside a recipe folder.
bool IsUsableProcessID(const std::string& PID);
// 0, or the error code for the first name that cannot be used (the key first).
int CheckStoreNames(const std::string& RecipeSrc, const std::string& PID);
// {"error": {"code": Code, "extra": Extra}}.
IPtr<IJsonObject> StoreErrorReply(int Code, const std::string& Extra = std::string());
// True when no existing folder from "dn_pwk" down to Path is a symbolic link.
bool IsInsideRealStore(const std::string& Path);

// The local date and time as days since 1899-12-30.
double LocalNowAsDateTime();

// ---- Process items ---------------------------------------------------------------------

struct ICheckProcessEmptyCb : virtual IInterface {
  PWK_INTERFACE(IInterface, "{D5D956E5-E559-4090-9B86-9048F9CD35C4}");
  // Called with the full name of each file of a process folder; false stops the scan.
  virtual bool OnItem(const std::string& Item) = 0;
};

// Counts every file but "meta.json" as content of a process.
class TCheckProcessEmpty : public TInterfacedObject, public ICheckProcessEmptyCb {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, ICheckProcessEmptyCb)
  bool OnItem(const std::string& Item) override;
  bool IsEmpty() const { return !FHasContent; }

 private:
  bool FHasContent = false;
};

// Result path (the item's "target", compared exactly) -> the item files naming it.
using TProcessItemIndex = std::map<std::string, std::vector<std::string>>;

// Writes ProcessDir/<file name of Dest>.pwl under the file-system lock: {"target": Dest,
// "source": Source, "creationTime": now} plus "fail": true when Fail. True when the
// written file is not empty; Item is the object also when writing failed. A write that
// failed sets Error (when given) to a text naming the item file and the cause; a result
// name that would put the item outside the folder gets none, and no Error.
bool WriteProcessItem(const std::string& Source, const std::string& ProcessDir, const std::string& Dest,
                      IPtr<IJsonObject>& Item, bool Fail, std::string* Error = nullptr);
// The parsed item (strict); nil when the text does not parse; {} when the file cannot
// be read (missing, not a plain file, bigger than MaxProcessItemSize).
void LoadProcessItem(const std::string& FileName, IPtr<IJsonObject>& Item);
std::string GetProcessItemTarget(const IPtr<IJsonObject>& Item);
bool IsProcessItemFailed(const IPtr<IJsonObject>& Item);
bool IsProcessItemFile(const std::string& FileName);
// The items of the folder by the result they name (files that do not parse, or name no
// target, are left out).
std::unique_ptr<TProcessItemIndex> LoadProcessItemIndex(const std::string& ProcessDir);
// A missing folder is empty; otherwise empty when it holds nothing but "meta.json":
// a sub-folder, a link or any other entry is content.
bool IsProcessFolderEmpty(const std::string& Dir);
// Whether Path names a file of the process: an entry directly inside ProcessDir, or a
// result one of its items names (Index, exact text). LocalName is the local file name to
// work on (the normal form of a name inside the folder).
bool IsProcessOwnedFile(const std::string& ProcessDir, const TProcessItemIndex& Index, const std::string& Path,
                        std::string& LocalName);

// ---- Task routines (each returns the reply object) ---------------------------------------

// {"processes": [{"id", "location", "meta"}, ...]}; removes processes that hold nothing.
IPtr<IJsonObject> LoadProcessList(const std::string& RecipeSrc);
// {"files": [...]} or {"error": {"code": 104}}.
IPtr<IJsonObject> LoadProcessItemList(const std::string& RecipeSrc, const std::string& PID);
// {} or an error reply (106 without Meta; 105 when a process's folder or "meta.json" was
// not written, "extra" naming the first such file with the cause, the others written).
IPtr<IJsonObject> SaveProcessesMeta(const std::string& RecipeSrc, const IPtr<IJsonObject>& Meta);
// {} or {"error": {"code": 105, "extra": the first entry that stays, with the cause}}; a
// missing folder is such an error too.
IPtr<IJsonObject> DeleteProcessFolder(const std::string& RecipeSrc, const std::string& PID);
// {"deleted": [path, ...]}: a path once for the file and once for each item naming it; a
// file of the process that could not be deleted adds "error" 105 naming it with the cause.
IPtr<IJsonObject> DeleteProcessFiles(const std::string& RecipeSrc, const std::string& PID,
                                     const IPtr<IJsonObject>& Files);
