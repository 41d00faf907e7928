/*
 * Finds, opens, compares, sorts and mounts files of the virtual file system. A lookup by name asks
 * the file system registered at that moment to resolve the URI against an environment, a stack of
 * base folders, and may then test that the file exists. Questions about extension, name and folder
 * go to the protocol handler of the URI or file and give '' when there is none. Mounting and
 * environments made from a list use one shared file system, kept under a lock from first use until
 * released. Two small classes present a stream as a file.
 */
#include "vfs/VFS.Tools.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>

#include "framework/Classes.h"
#include "framework/DNFStreamImp.h"
#include "framework/DNFStreamInt.h"
#include "framework/InterfaceFactory.h"
#include "framework/StreamImp.h"
#include "platform/PathCase.h"
#include "vfs/VFS.Enumerators.h"
#include "vfs/VFS.Mount.h"
#include "vfs/VFS.URI.h"

// ---- The process-wide virtual file system -------------------------------------------

namespace {

std::mutex GVFSLock;
IPtr<IVirtualFileSystem> GVirtualFileSystem;

// The virtual file system registered now, asked for at each call.
IPtr<IVirtualFileSystem> CurrentVFS() {
  IPtr<IVirtualFileSystem> vfs;
  GetInterfaceFactory()->TryCreateInterface(vfs);
  return vfs;
}

IPtr<IVFSProtocolHandler> HandlerOf(const std::string& URI) {
  IPtr<IVirtualFileSystem> vfs = CurrentVFS();
  return vfs ? vfs->FindProtocolHandler(URI) : nullptr;
}

IPtr<IVFSFileEnvironment> NewEnvironment() {
  // Falls back to TFileEnvironment when the factory has none, so callers push without testing for
  // null.
  IPtr<IVFSFileEnvironment> environment;
  if (!GetInterfaceFactory()->TryCreateInterface(environment))
    environment = IPtr<IVFSFileEnvironment>(New<TFileEnvironment>());
  return environment;
}

// An "app" file can be mounted from another "app" file; the chain is followed this far.
constexpr int kMaxMountChain = 16;

// Follows mounts until a file of a real file system is reached. After false, Name is '' if the
// chain ended in no file, else the absolute URI at which it stopped, so it must not be used as a
// local name.
bool LocalFilenameOf(const IPtr<IVFSFile>& VFSFile, std::string& Name, int Depth) {
  Name.clear();
  if (!VFSFile) return false;
  Name = VFSFile->GetAbsoluteURI();
  IPtr<IVFSProtocolHandler> handler = VFSFile->GetProtocolHandler();
  if (IPtr<IVFSFileSystemProtocolHandler> fileSystem = Supports<IVFSFileSystemProtocolHandler>(handler)) {
    // A "file" URI stands for a local name of its own; a plain name is its own.
    Name = fileSystem->URIToLocalFilename(Name);
    return true;
  }
  if (IPtr<IVFSMountProtocolHandler> mount = Supports<IVFSMountProtocolHandler>(handler)) {
    IPtr<IVFSFile> mounted;
    // The starting file has depth 0, so at most 16 mounted files are followed; a mount that leads
    // back to itself then ends in false instead of endless recursion.
    if (Depth < kMaxMountChain && mount->GetMountedVFSFile(Name, mounted))
      return LocalFilenameOf(mounted, Name, Depth + 1);
  }
  return false;
}

// Reads exactly Count bytes unless the stream ends first.
bool ReadFully(IStream& Stream, uint8_t* Buffer, int32_t Count) {
  int32_t done = 0;
  while (done < Count) {
    // A stream may hand over fewer bytes than asked for, so the rest is asked for again; 0 or less
    // ends the attempt.
    int32_t n = Stream.Read(Buffer + done, Count - done);
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

// Compares the sizes first, so files of different length are not read. 150000 bytes go in blocks
// of 65536, 65536 and 18928; two empty files are equal without a read. A stream that cannot be
// opened, or an exception, makes the files different.
bool SameContent(const IPtr<IVFSFile>& File1, const IPtr<IVFSFile>& File2) {
  constexpr int32_t kBlockSize = 65536;
  try {
    IPtr<IStream> s1, s2;
    if (!File1->GetStream(s1) || !s1 || !File2->GetStream(s2) || !s2) return false;
    int64_t size = s1->GetSize();
    if (size < 0 || size != s2->GetSize()) return false;
    s1->SetPosition(0);
    s2->SetPosition(0);
    std::vector<uint8_t> b1(size_t(std::min<int64_t>(size, kBlockSize))), b2(b1.size());
    for (int64_t remaining = size; remaining > 0;) {
      int32_t n = int32_t(std::min<int64_t>(remaining, kBlockSize));
      if (!ReadFully(*s1, b1.data(), n) || !ReadFully(*s2, b2.data(), n)) return false;
      if (std::memcmp(b1.data(), b2.data(), size_t(n)) != 0) return false;
      remaining -= n;
    }
    return true;
  } catch (...) {
    return false;
  }
}

// Date and time of a TDateTime, rounded to the millisecond.
struct TDecodedDateTime {
  int64_t Year;
  int Month, Day, Hour, Minute, Second;
};

TDecodedDateTime DecodeDateTime(TDateTime Value) {
  double whole = std::floor(Value);
  int64_t days = int64_t(whole);
  int64_t ms = std::llround((Value - whole) * 86400000.0);
  // Rounding can reach a whole day: a fraction of 0.9999999999 gives 86400000 ms, which is
  // midnight of the next day.
  if (ms >= 86400000) {
    ++days;
    ms -= 86400000;
  }
  // Days since 1970-01-01 to the civil date (proleptic Gregorian calendar).
  int64_t z = days - 25569 + 719468;
  // An era is 400 years or 146097 days, with years counted from 1 March so that a leap day comes
  // last. The division has to round down, hence the shift for a negative z. Value 25569 gives z
  // 719468, era 4 and doe 135080.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365: 135080 - 92 + 3 - 0 is 134991, so yoe is 369
  // and doy 306.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, and five of them from March or from August have 153 days. A doy
  // of 306 gives mp 10, and so day 1 of January.
  int64_t mp = (5 * doy + 2) / 153;
  TDecodedDateTime r{};
  r.Day = int(doy - (153 * mp + 2) / 5 + 1);
  r.Month = int(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the year that began in March, so the civil year is one higher: 369
  // + 1600 + 1 is 1970.
  r.Year = yoe + era * 400 + (r.Month <= 2 ? 1 : 0);
  int64_t seconds = ms / 1000;
  r.Hour = int(seconds / 3600);
  r.Minute = int(seconds / 60 % 60);
  r.Second = int(seconds % 60);
  return r;
}

// Packs into the DOS format: years since 1980, month and day in the high word, hour, minute and
// half the seconds in the low one. 2024-05-17 13:45:31 gives date 22705 and time 28079; the odd
// second is lost. From 2044 on the top bit is set and the result is negative, but it is never -1,
// which would need month 15.
int32_t DateTimeToFileDate(TDateTime Value) {
  // Keeps NaN, infinite and huge values from the conversion to int64_t, which is undefined when
  // the value does not fit.
  if (!std::isfinite(Value) || std::fabs(Value) > 3.0e6) return 0;
  TDecodedDateTime d = DecodeDateTime(Value);
  // The year has seven bits, so 1980 + 127 is the last one.
  if (d.Year < 1980 || d.Year > 2107) return 0;
  uint32_t date = uint32_t((d.Year - 1980) << 9) | uint32_t(d.Month << 5) | uint32_t(d.Day);
  uint32_t time = uint32_t(d.Hour << 11) | uint32_t(d.Minute << 5) | uint32_t(d.Second >> 1);
  return int32_t((date << 16) | time);
}

// The local time of day as a fraction of a day.
TDateTime CurrentTimeOfDay() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + double(ms) / 1000.0;
  // tm_sec can be 60 in a leap second; the cap keeps 23:59:60 from giving 1.0, which would be the
  // next day.
  return std::min(seconds / 86400.0, 86399.999 / 86400.0);
}

}  // namespace

IPtr<IVirtualFileSystem> GetVirtualFileSystem() {
  std::lock_guard<std::mutex> guard(GVFSLock);
  // The first file system found is kept, so one registered later is not seen until
  // ReleaseVirtualFileSystem; a null is asked for again. The factory runs under this non-recursive
  // lock, so creating the file system must not call back into this function.
  if (!GVirtualFileSystem) GVirtualFileSystem = CurrentVFS();
  return GVirtualFileSystem;
}

void ReleaseVirtualFileSystem() {
  // Outlives the guard, so the reference is dropped after the lock is open and a destructor may
  // call GetVirtualFileSystem without a deadlock.
  IPtr<IVirtualFileSystem> released;
  {
    std::lock_guard<std::mutex> guard(GVFSLock);
    released.swap(GVirtualFileSystem);
  }
}

// ---- Files by name ------------------------------------------------------------------

bool TVFSTools::GetFile(const std::string& URI, const IPtr<IVFSFileEnvironment>& Environment, TGetFileOptions Options,
                        IPtr<IVFSFile>& VFSFile) {
  // VFSFile is non-null exactly when the answer is true. Without gfoCheckExistence, true says only
  // that the URI was resolved, not that a file is there.
  VFSFile = nullptr;
  IPtr<IVirtualFileSystem> vfs = CurrentVFS();
  if (!vfs || !vfs->GetFile(URI, Environment, VFSFile) || !VFSFile) {
    VFSFile = nullptr;
    return false;
  }
  if (Options.Contains(gfoCheckExistence) && !FileExists(VFSFile)) {
    VFSFile = nullptr;
    return false;
  }
  return true;
}

bool TVFSTools::GetFile(const std::string& AbsoluteFilename, TGetFileOptions Options, IPtr<IVFSFile>& VFSFile) {
  IPtr<IVFSFileEnvironment> environment = NewEnvironment();
  environment->Push(EnvironmentItemFromURI(AbsoluteFilename));
  return GetFile(AbsoluteFilename, environment, Options, VFSFile);
}

IPtr<IVFSFile> TVFSTools::GetFile(const std::string& AbsoluteFilename) {
  IPtr<IVFSFile> file;
  return GetFile(AbsoluteFilename, TGetFileOptions(), file) ? file : nullptr;
}

bool TVFSTools::GetStream(const std::string& URI, const IPtr<IVFSFileEnvironment>& Environment, IPtr<IStream>& Stream) {
  std::string extension;
  return GetStream(URI, Environment, Stream, extension);
}

bool TVFSTools::GetStream(const std::string& URI, const IPtr<IVFSFileEnvironment>& Environment, IPtr<IStream>& Stream,
                          std::string& FileExtension) {
  Stream = nullptr;
  FileExtension.clear();
  IPtr<IVFSFile> file;
  if (!GetFile(URI, Environment, TGetFileOptions(), file)) return false;
  if (!file->GetStream(Stream) || !Stream) {
    Stream = nullptr;
    return false;
  }
  // A mounted file gets the extension of the name it is seen under, not of the file behind it.
  // Without a handler the extension stays '' and the stream still counts as opened.
  if (IPtr<IVFSProtocolHandler> handler = file->GetProtocolHandler())
    FileExtension = handler->ExtractFileExt(file->GetVirtualURI());
  return true;
}

bool TVFSTools::GetLocalFilename(const IPtr<IVFSFile>& VFSFile, std::string& LocalFileSystemFilename) {
  return LocalFilenameOf(VFSFile, LocalFileSystemFilename, 0);
}

bool TVFSTools::FileExists(const std::string& URI, const IPtr<IVFSFileEnvironment>& Environment) {
  IPtr<IVFSFile> file;
  return GetFile(URI, Environment, {gfoCheckExistence}, file);
}

bool TVFSTools::FileExists(const IPtr<IVFSFile>& VFSFile) {
  TVFSFileInfo info;
  return VFSFile && VFSFile->GetInfo(info) && info.FileExists;
}

TDateTime TVFSTools::FileLastWriteTime(const IPtr<IVFSFile>& VFSFile) {
  TVFSFileInfo info;
  return VFSFile && VFSFile->GetInfo(info) ? info.FileLastWriteTime : 0;
}

// -1 tells that the file is missing, while 0 comes from the other overload when a file was found
// but gave no info. Since -1 is also a valid TDateTime, test for it before using the result as a
// date.
TDateTime TVFSTools::FileLastWriteTime(const std::string& URI, const IPtr<IVFSFileEnvironment>& Environment) {
  IPtr<IVFSFile> file;
  return GetFile(URI, Environment, {gfoCheckExistence}, file) ? FileLastWriteTime(file) : -1;
}

// -1 means no info, 0 a time outside the years 1980 to 2107. FileExists of the info is not looked
// at here; the overload for a URI checks it beforehand.
int32_t TVFSTools::FileAge(const IPtr<IVFSFile>& VFSFile) {
  TVFSFileInfo info;
  if (!VFSFile || !VFSFile->GetInfo(info)) return -1;
  return DateTimeToFileDate(info.FileLastWriteTime);
}

int32_t TVFSTools::FileAge(const std::string& URI, const IPtr<IVFSFileEnvironment>& Environment) {
  IPtr<IVFSFile> file;
  return GetFile(URI, Environment, {gfoCheckExistence}, file) ? FileAge(file) : -1;
}

bool TVFSTools::FilesEqual(const IPtr<IVFSFile>& File1, const IPtr<IVFSFile>& File2, TFilesEqualChecks Checks) {
  if (!File1 || !File2) return false;
  // Decides before existence is tested, so a missing file equals itself. Otherwise both files must
  // exist, and the checks run from the cheapest to reading the content; with no checks set, two
  // different existing files count as equal.
  if (PathCase::SameText(File1->GetAbsoluteURI(), File2->GetAbsoluteURI())) return true;
  TVFSFileInfo info1, info2;
  if (!File1->GetInfo(info1) || !info1.FileExists || !File2->GetInfo(info2) || !info2.FileExists) return false;
  if (Checks.Contains(fecFilename) && !PathCase::SameText(ExtractFilename(File1), ExtractFilename(File2))) return false;
  if (Checks.Contains(fecDate) && info1.FileLastWriteTime != info2.FileLastWriteTime) return false;
  if (Checks.Contains(fecContent) && !SameContent(File1, File2)) return false;
  return true;
}

bool TVFSTools::FindRelativeFileName(const std::string& URI, const std::string& BaseDir,
                                     const std::vector<std::string>& SearchPathURIs, std::string& VirtualUri) {
  VirtualUri.clear();
  std::vector<std::string> folders;
  if (!BaseDir.empty()) folders.push_back(BaseDir);
  folders.insert(folders.end(), SearchPathURIs.begin(), SearchPathURIs.end());
  IPtr<IVFSFile> file;
  if (!GetFile(URI, EnvironmentFromURIList(folders), {gfoCheckExistence}, file)) return false;
  VirtualUri = file->GetVirtualURI();
  return true;
}

// Null entries are dropped here; the overload for a vector keeps them, with an empty key that
// sorts to the front.
std::vector<IPtr<IVFSFile>> TVFSTools::GetSortedFiles(const IPtr<IEnumerator<IVFSFile>>& Enumerator) {
  std::vector<IPtr<IVFSFile>> files;
  if (Enumerator)
    while (Enumerator->MoveNext())
      if (IPtr<IVFSFile> file = Enumerator->GetCurrent()) files.push_back(file);
  return GetSortedFiles(std::move(files));
}

std::vector<IPtr<IVFSFile>> TVFSTools::GetSortedFiles(std::vector<IPtr<IVFSFile>> Files) {
  // Each key is folded once (letters a to z to their capitals; every other byte
  // stays), so that keys compare byte by byte; a listing that comes in order already (a
  // folder tree listed folder by folder, each folder sorted) is only checked, not sorted:
  // sorting it costs more per file the more files there are.
  std::vector<std::pair<std::string, IPtr<IVFSFile>>> keyed;
  keyed.reserve(Files.size());
  for (IPtr<IVFSFile>& file : Files) {
    std::string key = file ? file->GetVirtualURI() : std::string();
    for (char& c : key)
      if (c >= 'a' && c <= 'z') c = char(c - 32);
    keyed.emplace_back(std::move(key), std::move(file));
  }
  // Bytes compare as unsigned, so UTF-8 letters beyond ASCII come after Z. As letters are folded
  // to capitals, '_' sorts after them: a_b follows abc, since 95 is greater than 66.
  const auto before = [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; };
  // Stable, so that names differing only in case, such as Readme.txt and README.TXT, keep the
  // order they came in, as they do when the sort is skipped.
  if (!std::is_sorted(keyed.begin(), keyed.end(), before)) std::stable_sort(keyed.begin(), keyed.end(), before);
  std::vector<IPtr<IVFSFile>> sorted;
  sorted.reserve(keyed.size());
  for (auto& entry : keyed) sorted.push_back(std::move(entry.second));
  return sorted;
}

// The text passes through a TStringList, so Contents is what GetText puts together from the lines,
// not the raw bytes. Any exception gives '' and false.
bool TVFSTools::LoadStringFromFile(const IPtr<IVFSFile>& VFSFile, const TEncoding* Encoding, std::string& Contents) {
  Contents.clear();
  try {
    IPtr<IStream> stream;
    if (!VFSFile || !VFSFile->GetStream(stream) || !stream) return false;
    TIStreamWrapper reader(stream);
    TStringList lines;
    lines.LoadFromStream(reader, Encoding);
    Contents = lines.GetText();
    return true;
  } catch (...) {
    Contents.clear();
    return false;
  }
}

bool TVFSTools::OpenDNFStream(const IPtr<IVFSFile>& VFSFile, IPtr<IDNFStream>& DNFStream) {
  DNFStream = nullptr;
  IPtr<IStream> stream;
  if (!VFSFile || !VFSFile->GetStream(stream) || !stream) return false;
  IPtr<IDNFStream> dnf;
  if (!GetInterfaceFactory()->TryCreateInterface(dnf)) dnf = IPtr<IDNFStream>(New<TDNFStreamImp>());
  dnf->SetBaseStream(stream, ssStreamOpenRead);
  // Handed out only after the base stream is set, so an exception on the way, which goes to the
  // caller, leaves DNFStream null.
  DNFStream = dnf;
  return true;
}

bool TVFSTools::IsAbsoluteURI(const std::string& URI) {
  TURIHelper::TDecodedURI decoded;
  return TURIHelper::DecodeURI(URI, decoded);
}

// ---- Environments -------------------------------------------------------------------

IPtr<IVFSFileEnvironmentItem> TVFSTools::EnvironmentItemFromURI(const std::string& URI,
                                                                const IPtr<IVFSProtocolHandler>& ProtocolHandler) {
  if (URI.empty()) return nullptr;
  IPtr<IVFSProtocolHandler> handler = ProtocolHandler ? ProtocolHandler : HandlerOf(URI);
  if (!handler) return nullptr;
  std::string folder = handler->ExtractFilePath(URI, efpWithProtocol);
  if (folder.empty()) return nullptr;
  return IPtr<IVFSFileEnvironmentItem>(New<TURIFileEnvironmentItem>(handler, folder));
}

IPtr<IVFSFileEnvironmentItem> TVFSTools::EnvironmentItemFromFile(const std::string& Filename,
                                                                 const IPtr<IVFSProtocolHandler>& ProtocolHandler) {
  IPtr<IVFSProtocolHandler> handler = ProtocolHandler ? ProtocolHandler : HandlerOf(Filename);
  if (!handler) return nullptr;
  return IPtr<IVFSFileEnvironmentItem>(
      New<TURIFileEnvironmentItem>(handler, handler->ExtractFilePath(Filename, efpWithProtocol)));
}

// Uses the virtual URI and its handler, so names relative to a mounted file are looked up where it
// is mounted, not where its data lie.
IPtr<IVFSFileEnvironmentItem> TVFSTools::EnvironmentItemFromVFSFile(const IPtr<IVFSFile>& VFSFile) {
  if (!VFSFile) return nullptr;
  IPtr<IVFSProtocolHandler> handler = VFSFile->GetVirtualProtocolHandler();
  if (!handler) return nullptr;
  return IPtr<IVFSFileEnvironmentItem>(
      New<TURIFileEnvironmentItem>(handler, handler->ExtractFilePath(VFSFile->GetVirtualURI(), efpWithProtocol)));
}

IPtr<IVFSFileEnvironment> TVFSTools::EnvironmentFromVFSFile(const IPtr<IVFSFile>& VFSFile) {
  IPtr<IVFSFileEnvironment> environment = NewEnvironment();
  environment->Push(EnvironmentItemFromVFSFile(VFSFile));
  return environment;
}

IPtr<IVFSFileEnvironment> TVFSTools::EnvironmentFromURIList(const std::vector<std::string>& Uris) {
  IPtr<IVFSFileEnvironment> environment = NewEnvironment();
  IPtr<IVirtualFileSystem> vfs = GetVirtualFileSystem();
  if (!vfs) return environment;
  // The newest item is asked first, so the list is pushed from its end.
  for (auto it = Uris.rbegin(); it != Uris.rend(); ++it) {
    IPtr<IVFSProtocolHandler> handler = vfs->FindProtocolHandler(*it);
    if (!handler) continue;
    // ExtractFilePath cuts off the last name, so /srv/img would give /srv; the delimiter at the
    // end makes it give the folder itself.
    environment->Push(EnvironmentItemFromURI(handler->IncludeTrailingPathDelimiter(*it), handler));
  }
  return environment;
}

// ---- Path arithmetic ----------------------------------------------------------------

std::string TVFSTools::ExtractFileExt(const std::string& URI) {
  IPtr<IVFSProtocolHandler> handler = HandlerOf(URI);
  return handler ? handler->ExtractFileExt(URI) : std::string();
}

std::string TVFSTools::ExtractFileExt(const IPtr<IVFSFile>& VFSFile) {
  IPtr<IVFSProtocolHandler> handler = VFSFile ? VFSFile->GetProtocolHandler() : nullptr;
  return handler ? handler->ExtractFileExt(VFSFile->GetAbsoluteURI()) : std::string();
}

std::string TVFSTools::ExtractFilename(const std::string& URI) {
  IPtr<IVFSProtocolHandler> handler = HandlerOf(URI);
  return handler ? handler->ExtractFilename(URI) : std::string();
}

std::string TVFSTools::ExtractFilename(const IPtr<IVFSFile>& VFSFile) {
  IPtr<IVFSProtocolHandler> handler = VFSFile ? VFSFile->GetProtocolHandler() : nullptr;
  return handler ? handler->ExtractFilename(VFSFile->GetAbsoluteURI()) : std::string();
}

std::string TVFSTools::ExtractFilePath(const std::string& URI, TVFSExtractFilePath Options) {
  IPtr<IVFSProtocolHandler> handler = HandlerOf(URI);
  return handler ? handler->ExtractFilePath(URI, Options) : std::string();
}

std::string TVFSTools::ExtractFilePath(const IPtr<IVFSFile>& VFSFile, TVFSExtractFilePath Options) {
  IPtr<IVFSProtocolHandler> handler = VFSFile ? VFSFile->GetProtocolHandler() : nullptr;
  return handler ? handler->ExtractFilePath(VFSFile->GetAbsoluteURI(), Options) : std::string();
}

std::string TVFSTools::ExtractFilenameWithoutExt(const std::string& URI) {
  IPtr<IVFSProtocolHandler> handler = HandlerOf(URI);
  return handler ? handler->ChangeFileExt(handler->ExtractFilename(URI), std::string()) : std::string();
}

// Here the extension is dropped from the whole URI and the name cut out afterwards; the overload
// for a URI does it the other way round.
std::string TVFSTools::ExtractFilenameWithoutExt(const IPtr<IVFSFile>& VFSFile) {
  IPtr<IVFSProtocolHandler> handler = VFSFile ? VFSFile->GetProtocolHandler() : nullptr;
  return handler ? handler->ExtractFilename(handler->ChangeFileExt(VFSFile->GetAbsoluteURI(), std::string()))
                 : std::string();
}

std::string TVFSTools::ChangeFileExt(const std::string& URI, const std::string& NewExtension) {
  IPtr<IVFSProtocolHandler> handler = HandlerOf(URI);
  return handler ? handler->ChangeFileExt(URI, NewExtension) : std::string();
}

std::string TVFSTools::ChangeFileName(const std::string& URI, const std::string& NewFilename) {
  IPtr<IVFSProtocolHandler> handler = HandlerOf(URI);
  return handler ? handler->ChangeFileName(URI, NewFilename) : std::string();
}

// The first delimiter of either kind decides, even in a mixed path: C:\a/b gives '\'.
char TVFSTools::GetDelimiter(const std::string& URI, char DefaultDelimiter) {
  size_t p = URI.find_first_of("/\\");
  return p == std::string::npos ? DefaultDelimiter : URI[p];
}

std::string TVFSTools::IncludeTrailingPathDelimiter(const std::string& URI) {
  return TURIHelper::IncludeTrailingPathDelimiter(URI, GetDelimiter(URI));
}

std::string TVFSTools::ExcludeTrailingPathDelimiter(const std::string& URI) {
  return TURIHelper::ExcludeTrailingPathDelimiter(URI, GetDelimiter(URI));
}

std::string TVFSTools::Join(const std::vector<std::string>& Paths,
                            TTrailingPathDelimiterHandling TrailingPathDelimiterHandling) {
  char delimiter = '/';
  for (const std::string& part : Paths)
    if (!part.empty()) {
      // The first non-empty part decides alone. If it has no delimiter, the default of
      // GetDelimiter is used, even when a later part has one.
      delimiter = GetDelimiter(part);
      break;
    }
  std::string result = TURIHelper::Join(Paths, delimiter);
  switch (TrailingPathDelimiterHandling) {
    case tpdhIncludeTrailingPathDelimiter:
      return TURIHelper::IncludeTrailingPathDelimiter(result, delimiter);
    case tpdhExcludeTrailingPathDelimiter:
      return TURIHelper::ExcludeTrailingPathDelimiter(result, delimiter);
    case tpdhNone:
      break;
  }
  return result;
}

std::string TVFSTools::EnsureCorrectPathDelimiter(const std::string& Template, const std::string& Src) {
  return EnsureCorrectPathDelimiter(Template, Src, GetDelimiter(Src));
}

std::string TVFSTools::EnsureCorrectPathDelimiter(const std::string& Template, const std::string& Src,
                                                  char SrcDelimiter) {
  char delimiter = GetDelimiter(Template);
  if (delimiter == SrcDelimiter) return Src;
  std::string result = Src;
  std::replace(result.begin(), result.end(), SrcDelimiter, delimiter);
  return result;
}

// Drops the first name together with a delimiter in front of it: /a/b/c and a/b/c both give b/c. A
// path of one name keeps it, so /a gives a, while a/ gives ''.
std::string TVFSTools::RemoveLeadingPathPart(const std::string& Path, const std::string& Delimiter) {
  if (Delimiter.empty()) return Path;
  bool leading = Path.compare(0, Delimiter.size(), Delimiter) == 0;
  size_t start = leading ? Delimiter.size() : 0;
  size_t p = Path.find(Delimiter, start);
  if (p != std::string::npos) return Path.substr(p + Delimiter.size());
  return leading ? Path.substr(Delimiter.size()) : Path;
}

// ---- Mounting -----------------------------------------------------------------------

bool TVFSTools::MountDirectory(const std::string& LocalDirectory, const std::string& VirtualTargetDirectory) {
  IPtr<IVirtualFileSystem> vfs = GetVirtualFileSystem();
  IPtr<IVFSVirtualFiles> mounts = vfs ? vfs->GetVirtualFiles() : nullptr;
  if (!mounts) return false;
  return mounts->Mount(VirtualTargetDirectory,
                       FileSystemEnumerator(LocalDirectory, "*.*", {vfseoRecursive, vfseoFiles}));
}

// Mounts each direct subfolder under its own name: folders a and b with the target v become v/a
// and v/b. Files in the base itself are not mounted, and a mount that answers false does not stop
// the next one.
void TVFSTools::MountSubDirectories(const std::string& LocalBaseDirectory, const std::string& VirtualTargetDirectory) {
  try {
    std::string base;
    if (!PathCase::ToNativePath(LocalBaseDirectory, base)) return;
    base = PathCase::ResolveCase(base);
    std::vector<PathCase::TDirEntry> entries;
    if (!PathCase::ListDirectory(base, entries)) return;
    std::string prefix = base.back() == '/' ? base : base + "/";
    for (const PathCase::TDirEntry& entry : entries)
      if (entry.IsDirectory)
        MountDirectory(prefix + entry.Name, TURIHelper::Join({VirtualTargetDirectory, entry.Name}, '/'));
  } catch (...) {
    // A folder that cannot be listed leaves what was mounted so far.
  }
}

// ---- TVFSStreamFile -----------------------------------------------------------------

TVFSStreamFile::TVFSStreamFile(IPtr<IStream> AStream, std::string AAbsoluteUri)
    : FStream(std::move(AStream)), FAbsoluteURI(std::move(AAbsoluteUri)) {
  FFileInfo.FileExists = true;
  // AStream has been moved from by now, so FStream is asked. The size is taken once and does not
  // follow a stream that grows later.
  FFileInfo.FileSize = FStream ? FStream->GetSize() : 0;
  // A time of day without a date, so its year is 1899 and FileAge gives 0 for such a file.
  FFileInfo.FileLastWriteTime = CurrentTimeOfDay();
  FFileInfo.FileCreationTime = 0;
}

bool TVFSStreamFile::GetStream(IPtr<IStream>& Stream) {
  // Each call makes a new wrapper around the one FStream, so its data are shared and not copied.
  Stream = FStream ? IPtr<IStream>(New<TThreadSafeIStreamWrapper>(FStream)) : nullptr;
  return bool(Stream);
}

bool TVFSStreamFile::GetInfo(TVFSFileInfo& Info) {
  Info = FFileInfo;
  return true;
}

IPtr<IVFSProtocolHandler> TVFSStreamFile::GetProtocolHandler() {
  return IPtr<IVFSProtocolHandler>(New<TVFSDummyProtocolHandler>(FAbsoluteURI));
}

IPtr<IVFSProtocolHandler> TVFSStreamFile::GetVirtualProtocolHandler() { return GetProtocolHandler(); }

// An empty memory stream makes this a file that exists and has size 0.
TVFSDummyFile::TVFSDummyFile(std::string AAbsoluteUri)
    : TVFSStreamFile(IPtr<IStream>(New<TMemoryStreamImp>()), std::move(AAbsoluteUri)) {}

// ---- TVFSDummyProtocolHandler -------------------------------------------------------

bool TVFSDummyProtocolHandler::GetInfo(const std::string&, TVFSFileInfo& Info) {
  // This handler knows no files; the info of a stream file comes from TVFSStreamFile::GetInfo,
  // which always answers true.
  Info.FileExists = false;
  Info.FileSize = 0;
  Info.FileLastWriteTime = 0;
  return false;
}

TVFSResolveFileResult TVFSDummyProtocolHandler::Resolve(const std::string& RelativeURI, const std::string&,
                                                        TVFSResolveFileOptions, std::string& AbsoluteURI) {
  AbsoluteURI = RelativeURI;
  return rfrResourceMissing;
}
