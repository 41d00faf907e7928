#include "tasks/App.ProcessUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "framework/App.Global.h"
#include "framework/EncodingTools.h"
#include "framework/FileTools.h"
#include "framework/SysUtils.h"
#include "platform/FileOps.h"
#include "platform/PathCase.h"
#include "tasks/Task.Helpers.h"
#include "tasks/Task.WriteFailures.h"
#include "vfs/VFS.Tools.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* SMetaFileName = "meta.json";
constexpr const char* SItemExtension = ".pwl";

// The name after the last separator ('/' or '\').
std::string FileNameOf(const std::string& path) {
  size_t sep = path.find_last_of("/\\");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

bool IsMetaFile(const std::string& name) { return Lower(FileNameOf(name)) == SMetaFileName; }

// The bytes of a plain regular file (never through a link at its last segment), at most
// Limit of them. False when it cannot be read or is bigger.
bool ReadPlainFile(const std::string& name, int64_t limit, std::string& bytes) {
  bytes.clear();
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= limit;
  if (ok) {
    bytes.resize(size_t(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += size_t(n);
    }
    // A file that shrank meanwhile is read as far as it goes.
    bytes.resize(done);
  }
  ::close(fd);
  return ok;
}

// The entries of a folder, in listing order; none when it cannot be read.
std::vector<PathCase::TDirEntry> Entries(const std::string& dir) {
  std::vector<PathCase::TDirEntry> entries;
  PathCase::ListDirectory(dir, entries);
  return entries;
}

bool IsPlainFileEntry(const PathCase::TDirEntry& e) { return e.IsRegular && !e.IsSymlink; }

// Removes the folder Dir with everything below it; links are removed, never followed.
// What cannot be removed is added to Failures (the first cause of each entry that stays).
void RemoveTree(const std::string& Dir, TWriteFailures& Failures) {
  std::vector<PathCase::TDirEntry> entries;
  if (!PathCase::ListDirectory(Dir, entries)) {
    Failures.Add(CannotRemoveFolder(Dir, errno ? errno : EIO));
    return;
  }
  for (const PathCase::TDirEntry& e : entries) {
    const std::string path = Dir + "/" + e.Name;
    if (e.IsDirectory && !e.IsSymlink)
      RemoveTree(path, Failures);
    else if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      Failures.Add(CannotDeleteFile(path, errno));
  }
  if (::rmdir(Dir.c_str()) != 0 && errno != ENOENT) Failures.Add(CannotRemoveFolder(Dir, errno));
}

}  // namespace

// ---- Names, the lock, errors --------------------------------------------------------------

TFileSystemLock::TFileSystemLock() { LockFileSystem(); }

TFileSystemLock::~TFileSystemLock() {
  try {
    UnlockFileSystem();
  } catch (...) {
    // Only a thread that does not own the lock fails here, and this one does.
  }
}

bool IsUsableRecipeKey(const std::string& RecipeSrc) {
  return IsSafeProcessID(RecipeSrc) && EscapeProcessID(RecipeSrc).size() <= MaxStoreNameLength;
}

bool IsUsableProcessID(const std::string& PID) {
  return IsSafeProcessFileName(PID) && PID.size() <= MaxStoreNameLength;
}

int CheckStoreNames(const std::string& RecipeSrc, const std::string& PID) {
  if (!IsUsableRecipeKey(RecipeSrc)) return ProcessStoreErrors::UnsafeRecipeKey;
  if (!IsUsableProcessID(PID)) return ProcessStoreErrors::UnsafeProcessId;
  return 0;
}

IPtr<IJsonObject> StoreErrorReply(int Code, const std::string& Extra) {
  IPtr<IJsonObject> error = NewObject();
  error->PutI("code", Code);
  error->PutS("extra", Extra);
  IPtr<IJsonObject> reply = NewObject();
  reply->PutO("error", error);
  return reply;
}

bool IsInsideRealStore(const std::string& Path) {
  std::string root = GetProductTempDir();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (Path.size() < root.size() || Path.compare(0, root.size(), root) != 0) return false;
  if (Path.size() > root.size() && Path[root.size()] != '/') return false;
  // Every existing folder from the product folder down; the first missing one ends the
  // walk (nothing below it exists).
  std::string current = root;
  size_t pos = root.size();
  for (;;) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) return true;
    if (S_ISLNK(st.st_mode)) return false;
    if (pos >= Path.size()) return true;
    size_t next = Path.find('/', pos + 1);
    if (next == std::string::npos) next = Path.size();
    current = Path.substr(0, next);
    pos = next;
  }
}

double LocalNowAsDateTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  constexpr int64_t kFileTimeUnixEpoch = 116444736000000000LL;
  int64_t fileTime = int64_t(ts.tv_sec) * 10000000LL + ts.tv_nsec / 100 + kFileTimeUnixEpoch;
  return FileTimeToDateTime(fileTime, true);
}

// ---- Process items ------------------------------------------------------------------------

bool TCheckProcessEmpty::OnItem(const std::string& Item) {
  if (IsMetaFile(Item)) return true;
  FHasContent = true;
  return false;
}

bool WriteProcessItem(const std::string& Source, const std::string& ProcessDir, const std::string& Dest,
                      IPtr<IJsonObject>& Item, bool Fail, std::string* Error) {
  if (Error) Error->clear();
  Item = NewObject();
  Item->PutS("target", Dest);
  Item->PutS("source", Source);
  Item->PutD("creationTime", LocalNowAsDateTime());
  if (Fail) Item->PutB("fail", true);
  // An item lies in its process folder: a result name that would put it elsewhere (or
  // nowhere) gets none.
  std::string name = FileNameOf(Dest);
  if (!IsSafeProcessFileName(name) || name.size() + 4 > MaxStoreNameLength) return false;
  std::string fileName = CombinePath({ProcessDir, name}) + SItemExtension;
  std::string failure;
  try {
    TFileSystemLock lock;
    SaveJsonFile(Item, fileName, failure);
  } catch (const std::exception& e) {
    failure = CannotWriteFile(fileName, 0) + " " + e.what();
  }
  if (!failure.empty()) {
    if (Error) *Error = failure;
    return false;
  }
  struct stat st {};
  return ::lstat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

void LoadProcessItem(const std::string& FileName, IPtr<IJsonObject>& Item) {
  Item = NewObject();
  std::string bytes;
  if (!ReadPlainFile(FileName, MaxProcessItemSize, bytes)) return;
  // Items are 7-bit text; the two bytes FF FE announce UTF-16, anything else is read a
  // byte per character.
  std::string text;
  if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE)
    text = EncodingTools::UTF16LEToUTF8(std::string_view(bytes).substr(2));
  else
    text = EncodingTools::Windows1252ToUTF8(bytes);
  Item = TJsonObject::ParseString(text, true);
}

std::string GetProcessItemTarget(const IPtr<IJsonObject>& Item) {
  if (!IsJsonType(Item, stObject)) return std::string();
  IPtr<IJsonObject> target = Item->GetO("target");
  return IsJsonType(target, stString) ? target->AsString() : std::string();
}

bool IsProcessItemFailed(const IPtr<IJsonObject>& Item) {
  if (!IsJsonType(Item, stObject)) return false;
  IPtr<IJsonObject> fail = Item->GetO("fail");
  return IsJsonType(fail, stBoolean) && fail->AsBoolean();
}

bool IsProcessItemFile(const std::string& FileName) {
  std::string name = FileNameOf(FileName);
  size_t dot = FileExtensionDot(name);
  return dot != std::string::npos && Lower(name.substr(dot)) == SItemExtension;
}

std::unique_ptr<TProcessItemIndex> LoadProcessItemIndex(const std::string& ProcessDir) {
  auto index = std::make_unique<TProcessItemIndex>();
  std::string prefix = IncludeTrailingDelimiterIfNotEmpty(ProcessDir);
  for (const PathCase::TDirEntry& e : Entries(ProcessDir)) {
    if (!IsPlainFileEntry(e) || !IsProcessItemFile(e.Name)) continue;
    try {
      std::string itemFile = prefix + e.Name;
      IPtr<IJsonObject> item;
      LoadProcessItem(itemFile, item);
      std::string target = GetProcessItemTarget(item);
      if (target.empty()) continue;
      std::vector<std::string>& files = (*index)[target];
      bool listed = false;
      for (const std::string& f : files) listed = listed || PathCase::SameText(f, itemFile);
      if (!listed) files.push_back(itemFile);
    } catch (...) {
      // One file that cannot be handled leaves the others indexed.
    }
  }
  return index;
}

bool IsProcessFolderEmpty(const std::string& Dir) {
  std::vector<PathCase::TDirEntry> entries;
  if (!PathCase::ListDirectory(Dir, entries)) {
    // Missing counts as empty; a folder that exists but cannot be read may hold anything.
    struct stat st {};
    return ::lstat(Dir.c_str(), &st) != 0 && errno == ENOENT;
  }
  IPtr<TCheckProcessEmpty> check(New<TCheckProcessEmpty>());
  std::string prefix = IncludeTrailingDelimiterIfNotEmpty(Dir);
  for (const PathCase::TDirEntry& e : entries) {
    // Sub-folders, links and special files are content: removing the folder would take
    // them with it.
    if (!IsPlainFileEntry(e)) return false;
    if (!check->OnItem(prefix + e.Name)) break;
  }
  return check->IsEmpty();
}

bool IsProcessOwnedFile(const std::string& ProcessDir, const TProcessItemIndex& Index, const std::string& Path,
                        std::string& LocalName) {
  LocalName.clear();
  std::string native;
  if (!PathCase::ToNativePath(Path, native)) return false;
  if (Index.count(Path)) {
    LocalName = native;
    return true;
  }
  // Checked and used in its normal form, so no "x/.." through a link inside the folder
  // leads elsewhere.
  fs::path p = fs::path(native).lexically_normal();
  fs::path name = p.filename();
  if (name.empty() || name == "." || name == "..") return false;
  if (p.parent_path() != fs::path(ProcessDir).lexically_normal()) return false;
  LocalName = p.string();
  return true;
}

// ---- Task routines ------------------------------------------------------------------------

IPtr<IJsonObject> LoadProcessList(const std::string& RecipeSrc) {
  if (!IsUsableRecipeKey(RecipeSrc)) return StoreErrorReply(ProcessStoreErrors::UnsafeRecipeKey);
  IPtr<IJsonObject> reply = NewObject();
  reply->PutO("processes", TJsonObject::Create(stArray));
  TJsonArray* processes = reply->GetA("processes");

  // One hold for the listing, each emptiness test with its removal and each "meta.json":
  // an apply makes its folder and reserves its names in one hold, so no folder it is
  // about to fill is taken for empty here.
  TFileSystemLock lock;
  std::string recipeDir = GetProcessDir(RecipeSrc);
  if (!IsInsideRealStore(recipeDir)) return reply;
  for (const PathCase::TDirEntry& e : Entries(recipeDir)) {
    if (!e.IsDirectory || e.IsSymlink || e.Name.empty() || e.Name[0] == '.') continue;
    // A folder no request could name is left alone.
    if (!IsUsableProcessID(e.Name)) continue;
    std::string location = recipeDir + "/" + e.Name;
    if (IsProcessFolderEmpty(location)) {
      DeleteProcessFolder(RecipeSrc, e.Name);
      continue;
    }
    IPtr<IJsonObject> entry = NewObject();
    entry->PutS("id", e.Name);
    entry->PutS("location", location);
    IPtr<IJsonObject> meta;
    try {
      std::string bytes;
      if (ReadPlainFile(location + "/" + SMetaFileName, MaxProcessMetaSize, bytes))
        meta = ParseJSONText(EncodingTools::Windows1252ToUTF8(bytes));
    } catch (...) {
      meta = nullptr;
    }
    if (!IsJsonType(meta, stObject)) meta = NewObject();
    for (const char* key : {"expanded", "active"})
      if (!IsJsonType(meta->GetO(key), stBoolean)) meta->PutB(key, false);
    entry->PutO("meta", meta);
    processes->Add(entry);
  }
  return reply;
}

IPtr<IJsonObject> LoadProcessItemList(const std::string& RecipeSrc, const std::string& PID) {
  if (int code = CheckStoreNames(RecipeSrc, PID)) return StoreErrorReply(code);
  IPtr<IJsonObject> reply = NewObject();
  try {
    std::string dir = GetProcessFile(RecipeSrc, PID);
    if (!IsInsideRealStore(dir)) throw EReadError("process folder is a link");
    std::vector<PathCase::TDirEntry> entries = Entries(dir);
    std::vector<std::string> folded;
    for (const PathCase::TDirEntry& e : entries)
      if (IsPlainFileEntry(e)) folded.push_back(PathCase::FoldCase(e.Name));
    auto exists = [&](const std::string& name) {
      std::string f = PathCase::FoldCase(name);
      for (const std::string& n : folded)
        if (n == f) return true;
      return false;
    };

    IPtr<IJsonObject> files = TJsonObject::Create(stArray);
    for (const PathCase::TDirEntry& e : entries) {
      if (!IsPlainFileEntry(e) || IsMetaFile(e.Name)) continue;
      std::string file = dir + "/" + e.Name;
      IPtr<IJsonObject> entry = NewObject();
      entry->PutS("pid", PID);
      entry->PutS("fid", e.Name);
      if (IsProcessItemFile(file)) {
        IPtr<IJsonObject> item;
        LoadProcessItem(file, item);
        if (!item) throw EReadError("process item is not JSON");
        std::string target = GetProcessItemTarget(item);
        bool isObject = IsJsonType(item, stObject);
        entry->PutS("dest", target);
        entry->PutS("caption", FileNameOf(target));
        entry->PutB("failed", IsProcessItemFailed(item));
        entry->PutS("source", isObject ? item->GetS("source") : std::string());
        entry->PutD("creationTime", isObject ? item->GetD("creationTime") : 0.0);
      } else {
        if (exists(e.Name + SItemExtension)) continue;  // its item stands for it
        entry->PutS("caption", e.Name);
        entry->PutS("dest", file);
        entry->PutB("failed", false);
        entry->PutS("source", "");
        IPtr<IVFSFile> vfsFile;
        TVFSFileInfo info;
        if (TVFSTools::GetFile(file, nullptr, {TVFSTools::gfoCheckExistence}, vfsFile) && vfsFile->GetInfo(info))
          entry->PutD("creationTime", info.FileCreationTime);
      }
      files->AsArray()->Add(entry);
    }
    reply->PutO("files", files);
  } catch (...) {
    reply = NewObject();
    IPtr<IJsonObject> error = NewObject();
    error->PutI("code", ProcessStoreErrors::ItemsNotListable);
    reply->PutO("error", error);
  }
  return reply;
}

IPtr<IJsonObject> SaveProcessesMeta(const std::string& RecipeSrc, const IPtr<IJsonObject>& Meta) {
  if (!Meta) return StoreErrorReply(ProcessStoreErrors::NoProcessMeta);
  if (!IsUsableRecipeKey(RecipeSrc)) return StoreErrorReply(ProcessStoreErrors::UnsafeRecipeKey);
  // A process whose metadata was not written is named in the reply, with the cause: the
  // host would otherwise show a state that is gone once it lists the processes again.
  TWriteFailures failures;
  try {
    TFileSystemLock lock;
    if (TJsonArray* elements = Meta->AsArray()) {
      for (int32_t i = 0; i < elements->Length(); ++i) {
        try {
          IPtr<IJsonObject> element = elements->GetO(i);
          if (!IsJsonType(element, stObject)) continue;
          IPtr<IJsonObject> pid = element->GetO("pid");
          IPtr<IJsonObject> meta = element->GetO("meta");
          if (!IsJsonType(pid, stString) || !meta) continue;
          std::string id = pid->AsString();
          if (id.empty() || !IsUsableProcessID(id)) continue;
          std::string dir = GetProcessFile(RecipeSrc, id);
          if (!IsInsideRealStore(dir)) continue;
          std::error_code ec;
          fs::create_directories(dir, ec);
          if (ec || !fs::is_directory(dir, ec)) {
            failures.Add(CannotCreateFolder(dir, ec ? ec.value() : ENOTDIR));
            continue;
          }
          std::string failure;
          if (!SaveJsonFile(meta, dir + "/" + SMetaFileName, failure)) failures.Add(failure);
        } catch (const std::exception& e) {
          // One element that cannot be written leaves the next to follow.
          failures.Add(e.what());
        } catch (...) {
          failures.Add(CannotWriteFile(SMetaFileName, 0));
        }
      }
    }
  } catch (...) {
    return StoreErrorReply(ProcessStoreErrors::ProcessNotWritable, failures.Text());
  }
  if (failures.Any()) return StoreErrorReply(ProcessStoreErrors::ProcessNotWritable, failures.Text());
  return NewObject();
}

IPtr<IJsonObject> DeleteProcessFolder(const std::string& RecipeSrc, const std::string& PID) {
  if (int code = CheckStoreNames(RecipeSrc, PID)) return StoreErrorReply(code);
  TWriteFailures failures;
  try {
    TFileSystemLock lock;
    std::string dir = GetProcessFile(RecipeSrc, PID);
    std::string recipeDir = GetProcessDir(RecipeSrc);
    struct stat st {};
    if (!IsInsideRealStore(recipeDir))
      failures.Add(CannotRemoveFolder(recipeDir, ELOOP));  // a link: what it points at is not the store's
    else if (::lstat(dir.c_str(), &st) != 0)
      failures.Add(CannotRemoveFolder(dir, errno));
    else if (S_ISLNK(st.st_mode)) {
      if (::unlink(dir.c_str()) != 0) failures.Add(CannotRemoveFolder(dir, errno));  // never what it points at
    } else
      RemoveTree(dir, failures);
  } catch (const std::exception& e) {
    failures.Add(e.what());
  }
  if (failures.Any()) return StoreErrorReply(ProcessStoreErrors::ProcessNotWritable, failures.Text());
  return NewObject();
}

IPtr<IJsonObject> DeleteProcessFiles(const std::string& RecipeSrc, const std::string& PID,
                                     const IPtr<IJsonObject>& Files) {
  if (int code = CheckStoreNames(RecipeSrc, PID)) return StoreErrorReply(code);
  IPtr<IJsonObject> reply = NewObject();
  reply->PutO("deleted", TJsonObject::Create(stArray));
  TJsonArray* deleted = reply->GetA("deleted");
  std::string dir = GetProcessFile(RecipeSrc, PID);
  TJsonArray* files = Files ? Files->AsArray() : nullptr;
  if (!files || !IsInsideRealStore(dir)) return reply;

  // A file that stays is named in the reply with the cause, beside the ones that went.
  TWriteFailures failures;
  std::unique_ptr<TProcessItemIndex> index;
  for (int32_t i = 0; i < files->Length(); ++i) {
    IPtr<IJsonObject> element = files->GetO(i);
    if (!IsJsonType(element, stString)) continue;
    std::string path = element->AsString();
    if (!index) index = LoadProcessItemIndex(dir);
    // Only the process's own files: what lies in its folder or what its items name.
    std::string local;
    if (IsProcessOwnedFile(dir, *index, path, local)) {
      struct stat st {};
      if (::lstat(local.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        if (::unlink(local.c_str()) == 0)
          deleted->Add(path);
        else
          failures.Add(CannotDeleteFile(local, errno));
      }
    }
    auto listed = index->find(path);
    if (listed == index->end()) continue;
    for (const std::string& itemFile : listed->second) {
      if (::unlink(itemFile.c_str()) == 0)
        deleted->Add(path);
      else if (errno != ENOENT)
        failures.Add(CannotDeleteFile(itemFile, errno));
    }
  }

  // The last result gone takes its process with it; tested and removed in one hold so a
  // process that an apply is filling stays.
  try {
    TFileSystemLock lock;
    if (IsProcessFolderEmpty(dir)) DeleteProcessFolder(RecipeSrc, PID);
  } catch (...) {
  }
  failures.AddTo(reply);
  return reply;
}
