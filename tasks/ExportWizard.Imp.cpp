/*
 * Copies the files a document refers to into a target folder, points the document's references at
 * the copies and then saves the document there. Execute hands a copy of the settings to a task,
 * whose own thread passes from Run through Export to CopyItems and then SaveProject. For each
 * reference, TargetPathFor picks a name, CopyExportFile fills it and ChangeFilename alters the
 * data object, so the project has to be serialized last. Two atomic flags, for cancelling and for
 * critical errors, are polled between steps; a non-critical error is reported and the export goes
 * on.
 */
#include "tasks/ExportWizard.Imp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <vector>

#include "framework/FileNameInt.h"
#include "framework/FileTools.h"
#include "framework/Gettext.h"
#include "platform/SafeReplace.h"
#include "tasks/Task.Helpers.h"
#include "vfs/VFS.Mount.h"
#include "vfs/VFS.Package.h"
#include "vfs/VFS.Protocol.Package.h"
#include "vfs/VFS.Tools.h"
#include "vfs/VFS.URI.h"

namespace {

// Past this many numbered names for one file the search gives up.
constexpr int kMaxNumberedNames = 10000;
// 65536 bytes per read, which also fits the int32_t count that Read takes.
constexpr size_t kCopyChunk = 1 << 16;

std::string Fmt(const std::string& Text, const std::string& A) {
  std::string out = Text;
  size_t p = out.find("%s");
  if (p != std::string::npos) out.replace(p, 2, A);
  return out;
}
std::string Fmt(const std::string& Text, const std::string& A, const std::string& B) {
  std::string out = Text;
  size_t p = out.find("%s");
  if (p == std::string::npos) return out;
  out.replace(p, 2, A);
  // The search goes on behind the inserted text, so a file named "a%s.jpg" does not have its own
  // "%s" taken for the second placeholder.
  p = out.find("%s", p + A.size());
  if (p != std::string::npos) out.replace(p, 2, B);
  return out;
}

// Fmt fills each "%s" by position, so a translation has to keep the source file before the target.
std::string MsgCanceled() { return LoadResString("Der Vorgang wurde vom Nutzer abgebrochen."); }
std::string MsgCannotOpen() { return LoadResString("Die Datei \"%s\" kann nicht zum Lesen geöffnet werden."); }
std::string MsgCannotCopy() { return LoadResString("Die Datei \"%s\" konnte nicht nach \"%s\" kopiert werden."); }
std::string MsgCannotRename() { return LoadResString("Die Datei \"%s\" kann nicht nach \"%s\" umbenannt werden."); }
std::string MsgCannotCreateFolder() { return LoadResString("Das Verzeichnis \"%s\" kann nicht erstellt werden."); }
std::string MsgCannotSave() { return LoadResString("Die Datei \"%s\" kann nicht gespeichert werden."); }
std::string MsgCannotResolve() { return LoadResString("Die Datei \"%s\" kann nicht geladen werden."); }

// A message followed by the system's text for the cause.
std::string WithCause(const std::string& Message, int Error) {
  return Error ? Message + " " + std::strerror(Error) : Message;
}

// An empty name stays empty: a missing sub-folder must not turn into "/", the root.
std::string WithTrailingSlash(const std::string& S) {
  if (S.empty() || S.back() == '/') return S;
  return S + "/";
}

std::string LastSegment(const std::string& URI) {
  size_t sep = URI.find_last_of("/\\");
  return sep == std::string::npos ? URI : URI.substr(sep + 1);
}

std::string LowerCase(std::string S) {
  // tolower is undefined for negative values, so bytes above 127 go through unsigned char first.
  for (char& c : S) c = char(std::tolower(static_cast<unsigned char>(c)));
  return S;
}

// "." and ".." would name the folder itself or its parent, and a NUL byte would cut the path short
// at c_str().
bool IsUsableName(const std::string& Name) {
  return !Name.empty() && Name != "." && Name != ".." && Name.find('\0') == std::string::npos &&
         Name.find('/') == std::string::npos;
}

// lstat looks at the link and not at what it points to, so a dangling link also counts as a taken
// name.
bool EntryExists(const std::string& Path) {
  struct stat st;
  return ::lstat(Path.c_str(), &st) == 0;
}

// A link to a regular file gives false, so TargetPathFor numbers past it instead of reusing it.
bool IsRegularEntry(const std::string& Path) {
  struct stat st;
  return ::lstat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The name with the four-digit counter at the end of its stem raised by one (0001 for a
// stem without one); '' past 9999, where the counter runs out.
std::string NumberedName(const std::string& Path) {
  // "IMG_0041.jpg" becomes "IMG_0042.jpg", while "IMG_12.jpg", with fewer than four digits at the
  // end, becomes "IMG_120001.jpg".
  size_t slash = Path.find_last_of('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  // Leading dots belong to the name: ".hidden" gets ".hidden0001", not "0001.hidden".
  size_t dot = FileExtensionDot(std::string_view(Path).substr(nameStart));
  dot = dot == std::string::npos ? Path.size() : nameStart + dot;
  std::string stem = Path.substr(0, dot), ext = Path.substr(dot);
  size_t digits = 0;
  // The bound at nameStart keeps a short name of digits alone, such as "12" without a folder, from
  // being read past its front.
  while (digits < 4 && stem.size() - digits > nameStart && std::isdigit(static_cast<unsigned char>(stem[stem.size() - 1 - digits])))
    ++digits;
  if (digits == 4) {
    int n = std::stoi(stem.substr(stem.size() - 4)) + 1;
    if (n > 9999) return std::string();
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d", n);
    return stem.substr(0, stem.size() - 4) + buf + ext;
  }
  return stem + "0001" + ext;
}

// The local file behind a file, when it has one.
bool LocalFileOf(const IPtr<IVFSFile>& File, std::string& Local) {
  return TVFSTools::GetLocalFilename(File, Local) && !Local.empty();
}

}  // namespace

// ---- TExportWizard --------------------------------------------------------------------

TExportWizard::TExportWizard() { SetDefaultProperties(); }

// The whole structure is replaced, so the callbacks, the data and the environment are dropped
// along with the options and have to be set again.
void TExportWizard::SetDefaultProperties() {
  FProperties = TExportWizardProperties();
  FProperties.SaveDir.clear();
  FProperties.ConvertToISOFileNames = false;
  FProperties.CopyFiles = true;
}

NativeUInt TExportWizard::GetOption(const std::string& AName) {
  std::string name = LowerCase(AName);
  // The name has been lowered before the comparison, so a literal added here must be written in
  // lower case.
  if (name == "copyfiles") return FProperties.CopyFiles ? 1 : 0;
  if (name == "converttoisofilenames") return FProperties.ConvertToISOFileNames ? 1 : 0;
  return 0;
}

void TExportWizard::SetOption(const std::string& AName, NativeUInt Value) {
  std::string name = LowerCase(AName);
  if (name == "copyfiles") FProperties.CopyFiles = Value != 0;
  else if (name == "converttoisofilenames") FProperties.ConvertToISOFileNames = Value != 0;
}

// Later changes to the wizard's settings do not reach a task that exists already, but the data
// object and the callbacks are shared with it.
IPtr<IExportWizardTask> TExportWizard::Execute() { return IPtr<IExportWizardTask>(New<TExportWizardTask>(FProperties)); }

// ---- TExportWizardTask ----------------------------------------------------------------

TExportWizardTask::TExportWizardTask(const TExportWizardProperties& Properties) : FProperties(Properties) {}

// The thread starts here and not in the constructor, where a virtual call such as CopyItems would
// not yet reach a derived class. FRunning is set first, so the thread's own final false cannot be
// overwritten by a late true.
void TExportWizardTask::AfterConstruction() {
  TInterfacedObject::AfterConstruction();
  FRunning = true;
  FThread = std::thread([this] {
    // An exception that leaves a thread's function ends the process, so what Run throws is turned
    // into the critical error state here.
    try {
      Run();
    } catch (const std::exception& e) {
      ReportError(e.what(), ExportWizardErrors::Exception, kExportCritical);
    } catch (...) {
      FHasCriticalErrors = true;
    }
    FRunning = false;
  });
}

TExportWizardTask::~TExportWizardTask() { WaitFor(); }

void TExportWizardTask::WaitFor() {
  // Two callers must not join one thread at the same time. The first joins under the lock; the
  // next finds the thread no longer joinable and returns.
  std::lock_guard<std::mutex> lock(FJoinLock);
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

// The callback is called on the caller's thread, not the export's. A file being copied is still
// finished, because CopyExportFile does not ask Stopped.
void TExportWizardTask::Cancel() {
  FCanceled = true;
  ReportError(MsgCanceled(), ExportWizardErrors::Canceled, kExportNotCritical);
}

void TExportWizardTask::ReportError(const std::string& Message, int32_t Code, int32_t Severity) {
  if (FProperties.ErrorCb) FProperties.ErrorCb->Error(Message, Code, Severity);
  // The severity alone decides whether the export stops, and it does so without an error callback
  // too.
  if (Severity == kExportCritical) FHasCriticalErrors = true;
}

NativeUInt TExportWizardTask::BeginProgress(int32_t First, int32_t Count, const std::string& Caption) {
  // Handle 0 stands for "no progress level": EndProgress and StepProgress do nothing with it, so
  // callers need not test for a callback. The caption is translated here, so callers pass the
  // untranslated text.
  return FProperties.ProgressCb ? FProperties.ProgressCb->BeginProgress(First, Count, LoadResString(Caption)) : 0;
}
void TExportWizardTask::EndProgress(NativeUInt Handle) {
  if (FProperties.ProgressCb && Handle) FProperties.ProgressCb->EndProgress(Handle);
}
void TExportWizardTask::StepProgress(NativeUInt Handle, const std::string& Text) {
  if (FProperties.ProgressCb && Handle) FProperties.ProgressCb->StepProgress(Handle, Text.empty() ? Text : LoadResString(Text));
}

std::string TExportWizardTask::DataSubDir() {
  return FProperties.DataCb ? WithTrailingSlash(FProperties.DataCb->GetDataSubDir()) : std::string();
}

void TExportWizardTask::Run() {
  if (!FProperties.Data) return;
  IPtr<IVFSFileEnvironment> environment = FProperties.Environment;
  if (!environment) {
    // Without a given environment, names are resolved from the project's own file. If that file
    // does not exist, the environment stays null and the export still runs.
    IPtr<IVFSFile> file;
    if (TVFSTools::GetFile(FProperties.Data->GetFileName(), nullptr, {TVFSTools::gfoCheckExistence}, file))
      environment = TVFSTools::EnvironmentFromVFSFile(file);
  }
  if (Stopped()) return;
  Export(environment);
}

void TExportWizardTask::Export(const IPtr<IVFSFileEnvironment>& Environment) {
  NativeUInt h = BeginProgress(1, 2, "Bereite Projekt vor:");
  // ForceFolder compares by prefix and relies on this slash: with "/out/" the folder "/out2/" is
  // not mistaken for one inside the target. Only the task's own copy of the settings changes.
  FProperties.SaveDir = WithTrailingSlash(FProperties.SaveDir);
  if (!Stopped()) {
    StepProgress(h, "Kopiere Projekt-Dateien");
    CopyItems(Environment);
    // After a cancel or a critical error no project is saved, so none is left that refers to an
    // incomplete set of copies.
    if (!Stopped()) {
      StepProgress(h, "Projekt");
      SaveProject();
    }
  }
  EndProgress(h);
}

void TExportWizardTask::CopyItems(const IPtr<IVFSFileEnvironment>& Environment) {
  NativeUInt h = 0;
  // Without a count h stays 0 and the steps per item are silently dropped.
  if (IPtr<IExportWizardDataItemCount> counted = Supports<IExportWizardDataItemCount>(FProperties.Data))
    h = BeginProgress(0, counted->GetItemCount(), FProperties.CopyFiles ? "Kopiere Projekt-Dateien" : "Passe Dateipfade an");
  IPtr<IExportWizardDataEnumerator> items = FProperties.Data->GetEnumerator();
  while (items && items->MoveNext()) {
    if (Stopped()) break;
    IPtr<IInterface> item = items->GetCurrent();
    std::string itemSub = FProperties.DataCb ? WithTrailingSlash(FProperties.DataCb->GetItemSubDir(item)) : std::string();
    // dest is the folder the project is saved in and serves as the base of relative references;
    // itemSub says where the files go. With "/out/", "doc/" and "img/", a file lands in
    // "/out/img/a.jpg" and its reference becomes "../img/a.jpg".
    std::string dest = FProperties.SaveDir + DataSubDir();
    ProcessItem(item, Environment, dest, itemSub);
    StepProgress(h, std::string());
    // Called for items that were skipped or failed as well, since the result of ProcessItem is not
    // looked at.
    if (FProperties.DataCb) FProperties.DataCb->ItemProcessed(item);
  }
  EndProgress(h);
}

bool TExportWizardTask::ProcessItem(const IPtr<IInterface>& Item, const IPtr<IVFSFileEnvironment>& Environment,
                                    const std::string& Dest, const std::string& ItemSub) {
  IPtr<IFilename> names = Supports<IFilename>(Item);
  if (!names) return false;
  ProcessFilenames(names, Environment, Dest.empty() ? FProperties.SaveDir : Dest, ItemSub);
  return true;
}

void TExportWizardTask::ProcessFilenames(const IPtr<IFilename>& Names, const IPtr<IVFSFileEnvironment>& Environment,
                                         const std::string& Dest, const std::string& ItemSub) {
  IPtr<IStringList> resolved, raw;
  try {
    resolved = Names->GetAllFilenames();
    raw = Names->GetAllRawFilenames();
  } catch (const std::exception& e) {
    // One item that cannot list its names costs only that item; the export goes on with the next.
    ReportError(e.what(), ExportWizardErrors::Exception, kExportNotCritical);
    return;
  }
  if (!resolved || !raw) return;
  // The two lists are read in pairs by index, so the shorter one sets the limit.
  int32_t count = std::min(resolved->GetCount(), raw->GetCount());
  for (int32_t i = 0; i < count && !Stopped(); ++i) {
    std::string name = resolved->Get(i).empty() ? raw->Get(i) : resolved->Get(i);
    IPtr<IVFSFile> file;
    // A name that is empty or not found is passed over without a report, and its reference stays
    // as it is.
    if (name.empty() || !TVFSTools::GetFile(name, Environment, {TVFSTools::gfoCheckExistence}, file) || !file) continue;
    IPtr<IVFSFile> src = file;
    if (IPtr<IVFSMountProtocolHandler> mount = Supports<IVFSMountProtocolHandler>(file->GetProtocolHandler())) {
      IPtr<IVFSFile> mounted;
      if (!mount->GetMountedVFSFile(file->GetVirtualURI(), mounted) || !mounted) {
        ReportError(Fmt(MsgCannotResolve(), file->GetVirtualURI()), ExportWizardErrors::CannotResolve, kExportNotCritical);
        continue;
      }
      // src serves only the package test below. Naming and copying go by file, whose virtual URI
      // is the old name given to ChangeFilename.
      src = mounted;
    }
    if (FProperties.CopyFiles) {
      // A file inside a package brings the whole package along, and the loop moves on without
      // changing the reference. The second file from the same package finds the first copy
      // identical and makes no other.
      if (IPtr<IVFSPackageProtocolHandler> packages = Supports<IVFSPackageProtocolHandler>(src->GetProtocolHandler())) {
        IPtr<IFilePackage> package;
        IPtr<IVFSFile> packageFile;
        if (packages->GetPackageForFile(src->GetAbsoluteURI(), package) && package) packageFile = package->GetPackageFile();
        if (!packageFile) continue;
        // An identical package already there is reused; a different one of that name is kept.
        std::string target;
        bool same = false;
        if (!TargetPathFor(packageFile, ItemSub, true, true, target, same)) {
          ReportError(Fmt(MsgCannotCopy(), packageFile->GetVirtualURI(), target), ExportWizardErrors::CannotCopy,
                      kExportNotCritical);
          continue;
        }
        // The result is not needed: CopyExportFile reports its own failure, and nothing more is
        // done for this name either way.
        if (!same) CopyExportFile(packageFile, target, false);
        continue;
      }
    }
    std::string oldName = file->GetVirtualURI(), newName;
    if (FProperties.CopyFiles) {
      std::string target;
      bool same = false;
      if (!TargetPathFor(file, ItemSub, true, true, target, same)) {
        ReportError(Fmt(MsgCannotCopy(), oldName, target), ExportWizardErrors::CannotCopy, kExportNotCritical);
        continue;
      }
      // A reused file still gets its reference changed below. After a failed copy the old
      // reference is kept, so it does not point at a file that was never made.
      if (!same && !CopyExportFile(file, target, false)) continue;
      newName = ExtractRelativePath(Dest, target);
    } else {
      newName = oldName;
    }
    if (!Names->ChangeFilename(oldName, newName)) {
      std::string alt;
      // The item may know the file only by its raw spelling. That one is tried when the last
      // segments agree: "..\photos\a.jpg" fits "/photos/A.jpg".
      if (LowerCase(LastSegment(raw->Get(i))) == LowerCase(LastSegment(oldName))) alt = raw->Get(i);
      if (!Names->ChangeFilename(alt, newName)) {
        bool isRaw = false;
        for (int32_t j = 0; j < raw->GetCount() && !isRaw; ++j) isRaw = !alt.empty() && raw->Get(j) == alt;
        // A refusal is reported only if a raw name was tried; where the last segments differ, the
        // loop goes on silently.
        if (isRaw)
          ReportError(Fmt(MsgCannotRename(), oldName, newName), ExportWizardErrors::CannotRename, kExportNotCritical);
      }
    }
  }
}

bool TExportWizardTask::TargetPathFor(const IPtr<IVFSFile>& File, const std::string& SubDir, bool Unique,
                                      bool CompareContent, std::string& Target, bool& Same) {
  Same = false;
  std::string name;
  // A file system's URI ends in the file name, so its last segment will do; for other protocols
  // the virtual handler extracts the name first.
  if (Supports<IVFSFileSystemProtocolHandler>(File->GetProtocolHandler()))
    name = LastSegment(File->GetVirtualURI());
  else if (IPtr<IVFSProtocolHandler> handler = File->GetVirtualProtocolHandler())
    name = LastSegment(handler->ExtractFilename(File->GetVirtualURI()));
  else
    name = LastSegment(File->GetVirtualURI());
  // Set before the name is checked, so that a caller can put it in the error message when this
  // returns false.
  Target = TURIHelper::Join({FProperties.SaveDir, SubDir, name}, '/');
  if (!IsUsableName(name)) return false;
  std::string lower = LowerCase(Target);
  size_t dd = lower.find("/data/data/");
  // Lowering keeps the length, so the index found in lower fits Target as well:
  // "/out/Data/data/a.jpg" becomes "/out/Data/a.jpg".
  if (dd != std::string::npos) Target.replace(dd, 11, "/Data/");
  // Shortened before the search, so that the search tests the name that will really be used.
  if (FProperties.ConvertToISOFileNames) Target = ShortenToISOFileName(Target, false, 1);
  if (!Unique) return true;
  for (int n = 0; EntryExists(Target); ++n) {
    if (n >= kMaxNumberedNames) return false;
    // Each numbered name is compared too. If "a.jpg" differs but "a0001.jpg" is identical, the
    // latter is reused, so repeated exports do not pile up copies.
    if (CompareContent && IsRegularEntry(Target)) {
      IPtr<IVFSFile> existing;
      if (TVFSTools::GetFile(Target, nullptr, {TVFSTools::gfoCheckExistence}, existing) && existing &&
          TVFSTools::FilesEqual(existing, File, {TVFSTools::fecContent})) {
        Same = true;
        return true;
      }
    }
    Target = NumberedName(Target);
    if (Target.empty()) return false;
  }
  // The name is free only at this moment; if something else takes it before the copy is done,
  // link() in CopyExportFile fails and that entry is kept.
  return true;
}

std::string TExportWizardTask::ExtractRelativePath(const std::string& Base, const std::string& Target) {
  // Empty parts are dropped, so doubled and trailing slashes do not count as folders.
  auto split = [](const std::string& s) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= s.size()) {
      size_t end = s.find('/', start);
      if (end == std::string::npos) end = s.size();
      if (end > start) parts.push_back(s.substr(start, end - start));
      start = end + 1;
    }
    return parts;
  };
  std::vector<std::string> base = split(Base), target = split(Target);
  // The last part of Target never counts as common, so the result always ends in the file name,
  // even when Base has a folder of the same name.
  size_t common = 0;
  while (common < base.size() && common + 1 < target.size() && base[common] == target[common]) ++common;
  std::string out;
  // One step up for each folder of Base that is not shared: from "/out/doc/" to "/out/a.jpg" gives
  // "../a.jpg".
  for (size_t i = common; i < base.size(); ++i) out += "../";
  for (size_t i = common; i < target.size(); ++i) out += (i > common ? "/" : "") + target[i];
  return out;
}

bool TExportWizardTask::ForceFolder(const std::string& Dir, bool Critical) {
  std::string root = FProperties.SaveDir;
  std::string dir = WithTrailingSlash(Dir);
  // An empty target folder is refused outright, since every path would begin with it.
  bool ok = !root.empty() && dir.compare(0, root.size(), root) == 0;
  int err = ok ? 0 : EINVAL;
  if (ok) {
    // The target folder itself may be reached through links; below it every folder is a
    // real folder, so nothing lands outside it.
    std::error_code ec;
    std::string rootNoSlash = root.size() > 1 ? root.substr(0, root.size() - 1) : root;
    struct stat st;
    if (::stat(rootNoSlash.c_str(), &st) != 0) {
      ok = std::filesystem::create_directories(rootNoSlash, ec) && !ec;
      err = ok ? 0 : ec ? ec.value() : EEXIST;
    } else {
      ok = S_ISDIR(st.st_mode);
      err = ok ? 0 : ENOTDIR;
    }
    std::string path = rootNoSlash;
    // The walk starts behind the root, so links on the way to the target folder are not examined.
    size_t pos = root.size();
    while (ok && pos < dir.size()) {
      // dir ends in "/", so a slash is found as long as pos lies inside it.
      size_t end = dir.find('/', pos);
      std::string part = dir.substr(pos, end - pos);
      pos = end + 1;
      if (part.empty()) continue;
      // This stops a ".." part, which passes the prefix test above but would lead out of the
      // target folder.
      if (!IsUsableName(part)) {
        ok = false;
        err = EINVAL;
        break;
      }
      path += "/" + part;
      if (::lstat(path.c_str(), &st) != 0) {
        // Another process may create the folder between lstat and mkdir. That is accepted if the
        // entry is a real folder; a link or a file in its place is an error.
        ok = ::mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
        err = ok ? 0 : errno;
      } else {
        ok = S_ISDIR(st.st_mode);
        err = ok ? 0 : ENOTDIR;
      }
    }
  }
  // The failure is reported here, so callers just return without a message of their own.
  if (!ok)
    ReportError(WithCause(Fmt(MsgCannotCreateFolder(), Dir), err), ExportWizardErrors::CannotCreateFolder,
                Critical ? kExportCritical : kExportNotCritical);
  return ok;
}

bool TExportWizardTask::ForceSaveSubFolder(const std::string& SubDir) {
  return ForceFolder(TURIHelper::Join({FProperties.SaveDir, SubDir}, '/'), false);
}

bool TExportWizardTask::CopyExportFile(const IPtr<IVFSFile>& File, const std::string& Target, bool Critical) {
  int32_t severity = Critical ? kExportCritical : kExportNotCritical;
  std::string local;
  IPtr<IStream> stream;
  // Only a regular file is read: a pipe, a device or a dangling link is not a file to copy.
  if (LocalFileOf(File, local)) {
    struct stat st;
    // Tested before the stream is requested, because opening a pipe can block.
    if (::stat(local.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      ReportError(Fmt(MsgCannotOpen(), File->GetVirtualURI()), ExportWizardErrors::CannotOpen, severity);
      return false;
    }
  }
  if (!File->GetStream(stream) || !stream) {
    ReportError(Fmt(MsgCannotOpen(), File->GetVirtualURI()), ExportWizardErrors::CannotOpen, severity);
    return false;
  }
  std::string folder = FolderOf(Target);
  if (!ForceFolder(folder, Critical)) return false;
  // The temporary file lies in the target's own folder, because link() works only within one file
  // system.
  std::string temp = folder + ".pwk-export-XXXXXX";
  // mkstemp writes the chosen name back over the X's, so temp holds the real name from here on.
  int fd = ::mkstemp(temp.data());
  bool ok = fd >= 0;
  int err = ok ? 0 : errno;
  try {
    if (ok) {
      // mkstemp creates the file for its owner alone; it gets the rights of an ordinary new file
      // instead, 0644 under a mask of 022. The mask can be read only by setting it, hence the
      // second call that puts it back.
      mode_t mask = ::umask(0);
      ::umask(mask);
      ::fchmod(fd, 0666 & ~mask);
      // The stream may arrive at any position, so the copy starts it from the front.
      stream->SetPosition(0);
      int64_t left = stream->GetSize();
      std::vector<char> buffer(kCopyChunk);
      while (ok && left > 0) {
        // The minimum is taken in 64 bits before narrowing. 150000 bytes are read as 65536, 65536
        // and 18928; an empty file skips the loop and gives an empty copy.
        int32_t want = int32_t(std::min<int64_t>(left, int64_t(buffer.size())));
        int32_t got = stream->Read(buffer.data(), want);
        // A stream that ends before its stated size is a failure, so a shortened copy never gets
        // the target name.
        if (got <= 0) {
          ok = false;
          err = EIO;
          break;
        }
        ok = PlatformFiles::WriteAll(fd, buffer.data(), size_t(got));
        if (!ok) err = errno;
        left -= got;
      }
    }
  } catch (...) {
    // The exception ends here so that the descriptor is still closed and the temporary file
    // removed below.
    ok = false;
    err = EIO;
  }
  // close may be the first to report a failed write. ok is tested last, so the file is closed
  // after an earlier error too, and that error's cause is kept.
  if (fd >= 0 && ::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok) {
    // A local source gives its own time to the nanosecond; others go by the file system's.
    struct stat st;
    // The times are set after the last write, which would change them again, and they stay with
    // the file when it gets its final name.
    if (!local.empty() && ::stat(local.c_str(), &st) == 0) {
      struct timespec times[2] = {st.st_mtim, st.st_mtim};
      ::utimensat(AT_FDCWD, temp.c_str(), times, 0);
    } else {
      TDateTime written = TVFSTools::FileLastWriteTime(File);
      // Without a usable time the copy keeps the one it got when it was written.
      if (written > 0) SetFileTimes(temp, written, written, written);
    }
    // The copy takes its name only when complete, and never the place of another entry.
    ok = ::link(temp.c_str(), Target.c_str()) == 0;
    if (!ok) err = errno;
  }
  // Runs on success as well: the target is by then a second name for the same data, and only the
  // temporary name goes.
  if (fd >= 0) ::unlink(temp.c_str());
  if (!ok)
    ReportError(WithCause(Fmt(MsgCannotCopy(), File->GetVirtualURI(), Target), err), ExportWizardErrors::CannotCopy,
                severity);
  return ok;
}

void TExportWizardTask::SaveProject() {
  IPtr<IExportWizardData> data = FProperties.Data;
  std::string name = data->GetFileName();
  std::string defaultName = data->GetDefaultFileName();
  if (!name.empty()) {
    // The extension comes from the default name even if the project has its own: "trip.old" with
    // the default "new.prj" is saved as "trip.prj".
    std::string ext = TVFSTools::ExtractFileExt(defaultName);
    name = TVFSTools::ChangeFileExt(name, ext);
  } else {
    name = defaultName;
  }
  IPtr<IVFSFile> file = TVFSTools::GetFile(name);
  std::string target;
  bool same = false;
  bool ok = false;
  if (file) {
    // Contents are not compared here, so an existing project is not reused even if identical:
    // beside "trip.prj" the new one becomes "trip0001.prj".
    ok = TargetPathFor(file, DataSubDir(), true, false, target, same);
  }
  if (!ok) {
    ReportError(Fmt(MsgCannotSave(), target.empty() ? name : target), ExportWizardErrors::CannotSave, kExportCritical);
    return;
  }
  if (!ForceFolder(FolderOf(target), false)) return;
  // A data object that says why leaves errno set; one that does not leaves it 0.
  errno = 0;
  if (!data->SerializeTo(target)) {
    // Taken before the message is looked up, which may set errno itself.
    const int cause = errno;
    ReportError(WithCause(Fmt(MsgCannotSave(), target), cause), ExportWizardErrors::CannotSave, kExportCritical);
  }
}
