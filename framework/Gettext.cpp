/*
 * Translates message ids through binary gettext catalogues (.mo files). The global routines go to
 * one process-wide engine, which finds or creates a domain by name; the domain opens its catalogue
 * at the first lookup, through a locator that shares open files, and the catalogue is searched by
 * bisection. A miss is not an error: the id itself comes back, and callers detect it by comparing.
 * Locks nest in one direction: DomainCS before FLanguageLock, and DomainCS before a domain's
 * MoFileCS before the locator's MoFilesCS. Keep that order, or a language switch can deadlock with
 * a lookup.
 */
#include "framework/Gettext.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "framework/AsciiCase.h"
#include "framework/FileTools.h"
#include "platform/KnownFolders.h"
#include "platform/PathCase.h"

namespace {

// Strips control characters as well as blanks. The unsigned casts keep UTF-8 bytes from 0x80 up
// from counting as negative and being cut off.
std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(b, e - b));
}

std::string WithTrailingSlash(std::string dir) {
  for (char& c : dir)
    if (c == '\\') c = '/';
  // An empty directory stays empty, since a lone '/' would turn a relative path into the root.
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

// Reverses the byte order: 0xDE120495 becomes 0x950412DE.
uint32_t Swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// A regular file, with its name resolved without regard to case where it does not exist
// as written; '' when there is none.
std::string ExistingFile(const std::string& name) {
  std::string resolved = PathCase::ResolveCase(name);
  return PathCase::EntryKind(resolved) == PathCase::TEntryKind::File ? resolved : std::string();
}

// CR LF for every LF that has no CR before it.
std::string WithCRLF(const std::string& s) {
  std::string r;
  r.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size(); ++i) {
    // Looks back in the source, not in the result, so an existing CR LF passes unchanged while
    // "a\nb" becomes "a\r\nb".
    if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) r += '\r';
    r += s[i];
  }
  return r;
}

// Drops every CR, also one without an LF after it; dgettextUtf8 uses it to look ids up with bare
// LF line ends.
std::string WithoutCR(const std::string& s) {
  std::string r;
  r.reserve(s.size());
  for (char c : s)
    if (c != '\r') r += c;
  return r;
}

// The value of a header field: the first line that, upper-cased, begins with the
// upper-cased name and ": ".
std::string HeaderField(const std::string& Header, const std::string& Name) {
  // The ": " belongs to the prefix, so asking for "Language" does not stop at a "Language-Team"
  // line.
  std::string prefix = UpperAscii(Name) + ": ";
  size_t pos = 0;
  while (pos <= Header.size()) {
    size_t end = Header.find('\n', pos);
    if (end == std::string::npos) end = Header.size();
    std::string line = Header.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A line shorter than the prefix compares unequal, so the substr is reached only when the
    // whole prefix is there.
    if (UpperAscii(line).compare(0, prefix.size(), prefix) == 0) return Trim(std::string_view(line).substr(prefix.size()));
    pos = end + 1;
  }
  return {};
}

// ---- Plural rules ---------------------------------------------------------------------------

int64_t Abs(int64_t n) { return n < 0 ? -n : n; }

// Like the other plural rules, answers the 0-based index of the form to use for n. They take 64
// bits so that Abs can negate even the lowest 32-bit number that dngettext passes.
int PluralEn(int64_t n) { return Abs(n) == 1 ? 0 : 1; }
int PluralOne(int64_t) { return 0; }
int PluralFr(int64_t n) { return Abs(n) <= 1 ? 0 : 1; }
// 1 and 21 give 0, 11 gives 1, and zero has a form of its own, 2.
int PluralLv(int64_t n) {
  n = Abs(n);
  if (n % 10 == 1 && n % 100 != 11) return 0;
  return n != 0 ? 1 : 2;
}
int PluralGa(int64_t n) {
  n = Abs(n);
  return n == 1 ? 0 : n == 2 ? 1 : 2;
}
// 21 gives 0 and 22 gives 1; 10, 11 and 12 give 2, because the teens and the round tens are
// excluded.
int PluralLt(int64_t n) {
  n = Abs(n);
  if (n % 10 == 1 && n % 100 != 11) return 0;
  if (n % 10 >= 2 && (n % 100 < 10 || n % 100 >= 20)) return 1;
  return 2;
}
// The last digit decides except in the teens: 21 gives 0, 22 gives 1, but 5, 11 and 12 give 2.
int PluralRu(int64_t n) {
  n = Abs(n);
  if (n % 10 == 1 && n % 100 != 11) return 0;
  if (n % 10 >= 2 && n % 10 <= 4 && (n % 100 < 10 || n % 100 >= 20)) return 1;
  return 2;
}
// Looks at the whole number, not the last digit: 3 gives 1, but 23 gives 2.
int PluralCs(int64_t n) {
  n = Abs(n);
  return n == 1 ? 0 : (n >= 2 && n <= 4) ? 1 : 2;
}
// Unlike PluralRu, only 1 itself takes the first form: 21 gives 2, 22 gives 1.
int PluralPl(int64_t n) {
  n = Abs(n);
  if (n == 1) return 0;
  if (n % 10 >= 2 && n % 10 <= 4 && (n % 100 < 10 || n % 100 >= 20)) return 1;
  return 2;
}
// Only the last two digits count: 101 gives 0, 102 gives 1, 103 gives 2, 105 and 0 give 3.
int PluralSl(int64_t n) {
  n = Abs(n) % 100;
  return n == 1 ? 0 : n == 2 ? 1 : (n == 3 || n == 4) ? 2 : 3;
}

// ---- The catalogue locator ------------------------------------------------------------------

class TFileLocator {
 public:
  // Answers a shared catalogue and counts the caller as a user, so each successful call needs one
  // ReleaseMoFile with the same name. The lock is held while the file is loaded, which keeps two
  // threads from mapping the same file twice.
  std::shared_ptr<TMoFile> GetMoFile(const std::string& FileName) {
    std::string key = Key(FileName);
    std::lock_guard<std::mutex> lock(MoFilesCS);
    auto it = MoFiles.find(key);
    if (it != MoFiles.end()) {
      ++it->second.Users;
      return it->second.File;
    }
    std::shared_ptr<TMoFile> file;
    try {
      file = std::make_shared<TMoFile>(FileName);
    } catch (const EGGIOError&) {
      // A failure is not stored, so a later call tries the file again.
      return nullptr;
    }
    MoFiles[key] = {file, 1};
    return file;
  }

  void ReleaseMoFile(const std::string& FileName) {
    std::lock_guard<std::mutex> lock(MoFilesCS);
    auto it = MoFiles.find(Key(FileName));
    // Erasing drops only the locator's reference. A lookup still holding the shared pointer keeps
    // the mapping alive until it is done.
    if (it != MoFiles.end() && --it->second.Users <= 0) MoFiles.erase(it);
  }

 private:
  static std::string Key(const std::string& FileName) { return LowerAscii(FileName) + " //\\\\ " + "0"; }
  struct TEntry {
    std::shared_ptr<TMoFile> File;
    int Users = 0;
  };
  std::mutex MoFilesCS;
  std::map<std::string, TEntry> MoFiles;
};

TFileLocator& FileLocator() {
  static TFileLocator* locator = new TFileLocator();  // lives as long as any engine
  return *locator;
}

// The domains LoadResString tries, in the order they were added; the default domain is there from
// the start.
struct TDomainList {
  std::shared_mutex Lock;
  std::vector<std::string> Names{GettextConsts::DefaultTextDomain};
};

TDomainList& ResourceStringDomainList() {
  static TDomainList list;
  return list;
}

}  // namespace

// ---- TMoFile ----------------------------------------------------------------------------------

TMoFile::TMoFile(const std::string& FileName) {
  int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EGGIOError(GettextConsts::SCannotOpenFile + FileName);
  struct stat sb;
  // Opening a directory for reading succeeds, so the kind of file has to be tested separately.
  if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    ::close(fd);
    throw EGGIOError(GettextConsts::SCannotOpenFile + FileName);
  }
  FSize = uint64_t(sb.st_size);
  // mmap refuses a length of 0; testing first reports an empty file as an invalid catalogue rather
  // than as a mapping error.
  if (FSize == 0) {
    ::close(fd);
    throw EGGIOError(GettextConsts::SNotAValidMoFile + FileName);
  }
  void* p = ::mmap(nullptr, size_t(FSize), PROT_READ, MAP_PRIVATE, fd, 0);
  // Saved at once because close may overwrite errno. The mapping itself outlives the descriptor.
  int err = errno;
  ::close(fd);
  if (p == MAP_FAILED)
    throw EGGIOError(std::string(GettextConsts::SCannotMapFile) + FileName + " into memory. Reason: " + std::strerror(err));
  FMapping = p;
  FData = static_cast<const uint8_t*>(p);
  // The destructor does not run for an object whose constructor throws, so the mapping has to be
  // undone here.
  try {
    Check(FileName);
  } catch (...) {
    ::munmap(FMapping, size_t(FSize));
    FMapping = nullptr;
    throw;
  }
}

// Reads a catalogue from memory. FData points into the object's own FBytes, which therefore must
// not change afterwards.
TMoFile::TMoFile(const std::string& Name, std::string Bytes) : FBytes(std::move(Bytes)) {
  FData = reinterpret_cast<const uint8_t*>(FBytes.data());
  FSize = FBytes.size();
  Check(Name);
}

TMoFile::~TMoFile() {
  if (FMapping) ::munmap(FMapping, size_t(FSize));
}

// Assembles the bytes as little-endian, whatever the host's byte order and the alignment of
// Offset, then swaps if the file is big-endian. It checks no bounds: Offset + 4 must not exceed
// FSize.
uint32_t TMoFile::Word(uint64_t Offset) const {
  uint8_t b[4];
  std::memcpy(b, FData + Offset, 4);
  uint32_t v = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
  return doswap ? Swap32(v) : v;
}

// Validates the whole catalogue once, so that Word and Entry can read later without bounds checks.
// Throws EGGIOError when anything does not fit.
void TMoFile::Check(const std::string& Name) {
  auto invalid = [&Name]() { return EGGIOError(GettextConsts::SNotAValidMoFile + Name); };
  // The header fields read below end at byte 20.
  if (FSize < 20) throw invalid();
  // Must be off before the magic number is read, since Word already consults it. A magic that
  // appears reversed then switches swapping on for all later reads.
  doswap = false;
  uint32_t magic = Word(0);
  if (magic == 0xDE120495u)
    doswap = true;
  else if (magic != 0x950412DEu)
    throw invalid();
  // N is the number of strings, O the offset of the table of ids, T the offset of the table of
  // translations. Each table row takes 8 bytes: length, then offset.
  N = Word(8);
  O = Word(12);
  T = Word(16);
  // Both tables lie inside the file, and so does every string they name.
  uint64_t tableBytes = uint64_t(N) * 8;
  // The sums are made in 64 bits; in 32 bits an N of 0x20000000 would give a table size of 0 and
  // pass.
  if (uint64_t(O) + tableBytes > FSize || uint64_t(T) + tableBytes > FSize) throw invalid();
  for (uint32_t i = 0; i < N; ++i)
    for (uint32_t table : {O, T}) {
      uint64_t at = uint64_t(table) + uint64_t(i) * 8;
      uint64_t len = Word(at), off = Word(at + 4);
      if (off + len > FSize) throw invalid();
    }
  // Prepares the bisection: startindex becomes the largest power of two not above N, startstep
  // half of it. N = 5 gives 4 and 2; N = 1 gives 1 and 0.
  startindex = 0;
  if (N > 0) {
    startindex = 1;
    while (startindex <= N / 2) startindex <<= 1;
  }
  startstep = startindex / 2;
}

// Index is 0-based and must be below N. The view points into the catalogue's bytes and is valid
// only as long as this object.
std::string_view TMoFile::Entry(uint32_t Table, uint32_t Index) const {
  uint64_t at = uint64_t(Table) + uint64_t(Index) * 8;
  uint32_t len = Word(at), off = Word(at + 4);
  return std::string_view(reinterpret_cast<const char*>(FData) + off, len);
}

// Bisects the id table, which must be sorted bytewise, with a 1-based position i. With N = 5 an id
// after all others is compared at 4, then 5, then 5 again, where step is 0 and the search ends.
std::string TMoFile::gettext(std::string_view MsgId, bool& Found) const {
  Found = false;
  if (N == 0) return std::string(MsgId);
  uint32_t i = startindex, step = startstep;
  for (;;) {
    std::string_view s = Entry(O, i - 1);
    size_t common = std::min(MsgId.size(), s.size());
    int c = std::memcmp(MsgId.data(), s.data(), common);
    // When one text begins with the other, the shorter sorts first. Lengths are compared
    // explicitly because plural ids contain a NUL.
    if (c == 0) c = MsgId.size() < s.size() ? -1 : MsgId.size() > s.size() ? 1 : 0;
    if (c == 0) {
      Found = true;
      return std::string(Entry(T, i - 1));
    }
    if (step == 0) return std::string(MsgId);
    if (c > 0)
      i = std::min(i + step, N);
    else
      i = i <= step ? 1 : i - step;
    step /= 2;
  }
}

// ---- TDomain ---------------------------------------------------------------------------------

class TDomain {
 public:
  // Opens nothing yet. The directory is used as given, so it must already end with a slash.
  TDomain(std::string ADomain, std::string ADirectory, std::string ALang)
      : Domain(std::move(ADomain)), vDirectory(std::move(ADirectory)), curlang(std::move(ALang)) {}
  ~TDomain() { CloseMoFile(); }

  const std::string Domain;

  // Clearing OpenHasFailedBefore lets the next lookup search again for the new language. A file
  // set by SetFilename stays in force.
  void SetLanguageCode(const std::string& Lang) {
    std::unique_lock<std::shared_mutex> lock(MoFileCS);
    CloseMoFileLocked();
    OpenHasFailedBefore = false;
    curlang = Lang;
  }
  void SetDirectory(const std::string& Dir) {
    std::unique_lock<std::shared_mutex> lock(MoFileCS);
    CloseMoFileLocked();
    OpenHasFailedBefore = false;
    // Otherwise the specific file would go on taking precedence over the new directory.
    SpecificFilename.clear();
    vDirectory = WithTrailingSlash(Dir);
  }
  // A non-empty name replaces the search by directory and language; an empty one returns to it.
  void SetFilename(const std::string& File) {
    std::unique_lock<std::shared_mutex> lock(MoFileCS);
    CloseMoFileLocked();
    OpenHasFailedBefore = false;
    SpecificFilename = File;
  }
  std::string Directory() {
    std::shared_lock<std::shared_mutex> lock(MoFileCS);
    return vDirectory;
  }
  void CloseMoFile() {
    std::unique_lock<std::shared_mutex> lock(MoFileCS);
    CloseMoFileLocked();
  }

  // The open catalogue, opened now when needed; nil when there is none.
  std::shared_ptr<TMoFile> Catalogue() {
    {
      // The usual case, an open catalogue or a known failure, needs only the shared lock, so
      // lookups do not block each other.
      std::shared_lock<std::shared_mutex> lock(MoFileCS);
      if (mofile) return mofile;
      if (OpenHasFailedBefore || !Enabled) return nullptr;
    }
    std::unique_lock<std::shared_mutex> lock(MoFileCS);
    // The shared lock cannot be upgraded. Another thread may have opened the catalogue, or failed
    // to, between the two locks, so both tests are repeated.
    if (mofile) return mofile;
    if (OpenHasFailedBefore || !Enabled) return nullptr;
    std::string file;
    if (!SpecificFilename.empty()) {
      file = ExistingFile(SpecificFilename);
    } else {
      // For "de_AT" and the domain "app" this tries de_AT/LC_MESSAGES/app.mo, then
      // de/LC_MESSAGES/app.mo.
      file = ExistingFile(vDirectory + curlang + "/LC_MESSAGES/" + Domain + ".mo");
      if (file.empty() && curlang.size() >= 2)
        file = ExistingFile(vDirectory + curlang.substr(0, 2) + "/LC_MESSAGES/" + Domain + ".mo");
    }
    if (file.empty()) {
      // Remembers the miss, so that not every message searches the file system again; the setters
      // clear it.
      OpenHasFailedBefore = true;
      return nullptr;
    }
    std::shared_ptr<TMoFile> mo = FileLocator().GetMoFile(file);
    if (!mo) {
      OpenHasFailedBefore = true;
      return nullptr;
    }
    bool found = false;
    // A catalogue keeps its header as the translation of the empty id.
    std::string header = mo->gettext("", found);
    std::string contentType = found ? HeaderField(header, "Content-Type") : std::string();
    // A missing header or Content-Type is refused as well, since the texts are passed on as UTF-8
    // without conversion.
    if (UpperAscii(contentType).find("CHARSET=UTF-8") == std::string::npos) {
      FileLocator().ReleaseMoFile(file);
      OpenHasFailedBefore = true;
      // No setter turns this on again: the domain stays without translations even after a change
      // of language or file.
      Enabled = false;
      std::string line = std::string(GettextConsts::SLocalizationProblem) + ": The translation for the language code " +
                         curlang + " (in " + file +
                         ") does not have charset=utf-8 in its Content-Type. Translations are turned off.\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::fflush(stderr);
      return nullptr;
    }
    mofile = mo;
    // Kept because ReleaseMoFile needs the very name the file was fetched with.
    mofileName = file;
    return mofile;
  }

  // The translation, or the id when there is none.
  std::string gettext(const std::string& MsgId, bool& Found) {
    Found = false;
    // The local reference keeps the catalogue mapped even if another thread closes the domain
    // during the search.
    std::shared_ptr<TMoFile> mo = Catalogue();
    if (!mo) return MsgId;
    return mo->gettext(MsgId, Found);
  }

  bool IsEnabled() {
    std::shared_lock<std::shared_mutex> lock(MoFileCS);
    return Enabled;
  }

 private:
  // The caller must hold MoFileCS exclusively. The setters use this instead of CloseMoFile because
  // the mutex cannot be locked twice by one thread.
  void CloseMoFileLocked() {
    if (mofile) {
      FileLocator().ReleaseMoFile(mofileName);
      mofile.reset();
      mofileName.clear();
    }
  }

  // Guards all the fields below; Domain is const and is read without it.
  std::shared_mutex MoFileCS;
  std::string vDirectory;
  std::string curlang;
  std::string SpecificFilename;
  std::shared_ptr<TMoFile> mofile;
  std::string mofileName;
  bool OpenHasFailedBefore = false;
  bool Enabled = true;
};

// ---- TGettextInstance ------------------------------------------------------------------------

std::string GetSystemLanguage() {
  std::string code;
  for (const char* name : {"LANG", "LC_ALL", "LC_MESSAGES"}) {
    const char* v = std::getenv(name);
    // A variable that is set but empty counts as not set.
    if (v && *v) {
      code = v;
      break;
    }
  }
  if (code.empty()) code = "C";
  // Cuts off the character set: "de_DE.UTF-8" becomes "de_DE".
  size_t dot = code.find('.');
  if (dot != std::string::npos) code.erase(dot);
  return code;
}

// Chooses by the first two letters, without regard to case. Only Brazilian Portuguese needs the
// full code: "pt_BR" gets PluralFr, while "pt_PT" falls through to PluralEn, as do "C" and unknown
// codes.
TGetPluralForm GetPluralFormOf(const std::string& LanguageCode) {
  std::string lower = LowerAscii(LanguageCode);
  std::string two = lower.substr(0, 2);
  if (two == "en" || two == "de") return PluralEn;
  if (two == "hu" || two == "ko" || two == "zh" || two == "ja" || two == "tr") return PluralOne;
  if (two == "fr" || two == "fa" || lower == "pt_br") return PluralFr;
  if (two == "lv") return PluralLv;
  if (two == "ga") return PluralGa;
  if (two == "lt") return PluralLt;
  if (two == "ru" || two == "uk" || two == "hr") return PluralRu;
  if (two == "cs" || two == "sk") return PluralCs;
  if (two == "pl") return PluralPl;
  if (two == "sl") return PluralSl;
  return PluralEn;
}

TGettextInstance::TGettextInstance() : curmsgdomain(GettextConsts::DefaultTextDomain), curGetPluralForm(PluralEn) {
  std::string program = PlatformFolders::ProgramFolder();
  // Set before any domain is created, because GetDomain hands this directory to new domains.
  FDefaultDomainDirectory = WithTrailingSlash(program.empty() ? std::string("locale") : program + "/locale");
  // The empty code selects the system's language, so the default domain bound next starts out with
  // it.
  UseLanguage("");
  bindtextdomain(GettextConsts::DefaultTextDomain, FDefaultDomainDirectory);
  textdomain(GettextConsts::DefaultTextDomain);
}

TGettextInstance::~TGettextInstance() = default;

std::string TGettextInstance::DefaultDomainDirectory() {
  std::shared_lock<std::shared_mutex> lock(FLanguageLock);
  return FDefaultDomainDirectory;
}

void TGettextInstance::UseLanguage(std::string LanguageCode) {
  if (LanguageCode.empty()) LanguageCode = GetSystemLanguage();
  {
    // One switch at a time, so the engine's language, its plural rule and every domain's
    // language always belong to the same switch.
    std::unique_lock<std::shared_mutex> domains(DomainCS);
    {
      std::unique_lock<std::shared_mutex> lock(FLanguageLock);
      curlang = LanguageCode;
      curGetPluralForm = GetPluralFormOf(LanguageCode);
    }
    // Each domain closes its catalogue here and opens the new one only at its next lookup.
    for (const auto& d : domainlist) d->SetLanguageCode(LanguageCode);
  }
  // The listeners are called from a copy with no lock held, so they may translate, register or
  // unregister. One that is unregistered meanwhile can still get this call.
  std::vector<IPtr<IGettextInstanceWhenNewLanguageListener>> listeners;
  {
    std::lock_guard<std::mutex> lock(FListenersLock);
    listeners = fWhenNewLanguageListeners;
  }
  for (const auto& l : listeners) l->WhenNewLanguage(LanguageCode);
}

std::string TGettextInstance::GetCurrentLanguage() {
  std::shared_lock<std::shared_mutex> lock(FLanguageLock);
  return curlang;
}

// Finds the domain without regard to case, or creates it. The spelling of the first caller is kept
// and becomes part of the catalogue's file name.
std::shared_ptr<TDomain> TGettextInstance::GetDomain(const std::string& Name) {
  std::string folded = LowerAscii(Name);
  {
    std::shared_lock<std::shared_mutex> lock(DomainCS);
    for (const auto& d : domainlist)
      if (LowerAscii(d->Domain) == folded) return d;
  }
  std::unique_lock<std::shared_mutex> lock(DomainCS);
  // Searched again because another thread may have added the domain before the exclusive lock was
  // taken.
  for (const auto& d : domainlist)
    if (LowerAscii(d->Domain) == folded) return d;
  std::string dir, lang;
  {
    // With DomainCS still held no language switch can slip in between reading the language and
    // adding the domain, which would leave it with the old one.
    std::shared_lock<std::shared_mutex> l(FLanguageLock);
    dir = FDefaultDomainDirectory;
    lang = curlang;
  }
  auto d = std::make_shared<TDomain>(Name, dir, lang);
  domainlist.push_back(d);
  return d;
}

// Looks the id up with bare LF and answers with CR LF line ends.
std::string TGettextInstance::dgettextUtf8(const std::string& szDomain, const std::string& szMsgId) {
  std::string id = WithoutCR(szMsgId);
  bool found = false;
  std::string r = GetDomain(szDomain)->gettext(id, found);
  return WithCRLF(r);
}

std::string TGettextInstance::dgettext(const std::string& szDomain, const std::string& szMsgId) {
  if (!Enabled) return szMsgId;
  return dgettextUtf8(szDomain, szMsgId);
}

std::string TGettextInstance::gettext(const std::string& szMsgId) {
  std::string domain = getcurrenttextdomain();
  std::string r = dgettext(domain, szMsgId);
  // An unchanged text counts as not translated. The other domains are then asked in the order they
  // were created, and the first that answers something different wins.
  if (r == szMsgId && SearchAllDomains) {
    std::vector<std::shared_ptr<TDomain>> all;
    {
      std::shared_lock<std::shared_mutex> lock(DomainCS);
      // Works on a copy because dgettext locks DomainCS again through GetDomain, and a
      // shared_mutex must not be locked twice by one thread.
      all = domainlist;
    }
    for (const auto& d : all) {
      if (LowerAscii(d->Domain) == LowerAscii(domain)) continue;
      std::string other = dgettext(d->Domain, szMsgId);
      if (other != szMsgId) return other;
    }
  }
  return r;
}

std::string TGettextInstance::dngettext(const std::string& szDomain, const std::string& singular,
                                        const std::string& plural, int32_t Number) {
  // A catalogue stores a plural message under singular, NUL, plural, and its translation as all
  // the forms separated by NUL.
  std::string key = singular + '\0' + plural;
  std::string r = dgettext(szDomain, key);
  int index;
  // The language's own rule applies only to a translation. On a miss r is still the key, which
  // splits into singular and plural and needs the English rule.
  if (r != key) {
    TGetPluralForm rule;
    {
      std::shared_lock<std::shared_mutex> lock(FLanguageLock);
      rule = curGetPluralForm;
    }
    index = rule(Number);
  } else {
    index = PluralEn(Number);
  }
  std::vector<std::string> parts;
  size_t pos = 0;
  // Yields one part more than there are NULs, so parts is never empty and back() below is valid.
  for (;;) {
    size_t z = r.find('\0', pos);
    parts.push_back(r.substr(pos, z == std::string::npos ? std::string::npos : z - pos));
    if (z == std::string::npos) break;
    pos = z + 1;
  }
  // With fewer forms than the rule expects, the last one serves: index 2 with two forms gives
  // parts[1].
  if (index < 0 || size_t(index) >= parts.size()) return parts.back();
  return parts[size_t(index)];
}

std::string TGettextInstance::ngettext(const std::string& singular, const std::string& plural, int32_t Number) {
  std::string domain = getcurrenttextdomain();
  std::string r = dngettext(domain, singular, plural, Number);
  if (r == singular && r == plural) {
    std::vector<std::shared_ptr<TDomain>> all;
    {
      std::shared_lock<std::shared_mutex> lock(DomainCS);
      all = domainlist;
    }
    for (const auto& d : all) {
      r = dngettext(d->Domain, singular, plural, Number);
      if (!(r == singular && r == plural)) break;
    }
  }
  return r;
}

// The catalogue key is context, byte 4, id. On a miss the bare id is answered, so the context
// never shows up in the text.
std::string TGettextInstance::pgettext(const std::string& szMsgCtxt, const std::string& szMsgId) {
  std::string key = szMsgCtxt + '\x04' + szMsgId;
  std::string r = gettext(key);
  return r == key ? szMsgId : r;
}

std::string TGettextInstance::pdgettext(const std::string& szDomain, const std::string& szMsgCtxt,
                                        const std::string& szMsgId) {
  std::string key = szMsgCtxt + '\x04' + szMsgId;
  std::string r = dgettext(szDomain, key);
  return r == key ? szMsgId : r;
}

std::string TGettextInstance::pngettext(const std::string& szMsgCtxt, const std::string& singular,
                                        const std::string& plural, int32_t Number) {
  // Only the singular carries the context. On a miss it has to be taken off again for the
  // singular, while an untranslated plural comes back without one.
  std::string key = szMsgCtxt + '\x04' + singular;
  std::string r = ngettext(key, plural, Number);
  return r == key ? singular : r;
}

std::string TGettextInstance::pdngettext(const std::string& szDomain, const std::string& szMsgCtxt,
                                         const std::string& singular, const std::string& plural, int32_t Number) {
  std::string key = szMsgCtxt + '\x04' + singular;
  std::string r = dngettext(szDomain, key, plural, Number);
  return r == key ? singular : r;
}

// Only stores the name; the domain itself is created when it is first used.
void TGettextInstance::textdomain(const std::string& szDomain) {
  std::unique_lock<std::shared_mutex> lock(FLanguageLock);
  curmsgdomain = szDomain;
}

std::string TGettextInstance::getcurrenttextdomain() {
  std::shared_lock<std::shared_mutex> lock(FLanguageLock);
  return curmsgdomain;
}

// Creates the domain if needed and drops a file set by bindtextdomainToFile.
void TGettextInstance::bindtextdomain(const std::string& szDomain, const std::string& szDirectory) {
  GetDomain(szDomain)->SetDirectory(szDirectory);
}

void TGettextInstance::bindtextdomainToFile(const std::string& szDomain, const std::string& filename) {
  GetDomain(szDomain)->SetFilename(filename);
}

std::vector<std::string> TGettextInstance::GetListOfLanguages(const std::string& domain) {
  std::vector<std::string> list;
  std::string folder = GetDomain(domain)->Directory();
  std::vector<PathCase::TDirEntry> entries;
  // A folder that cannot be listed gives an empty list, not an error.
  if (!PathCase::ListDirectory(PathCase::ResolveCase(folder), entries)) return list;
  for (const PathCase::TDirEntry& e : entries) {
    if (!e.IsDirectory) continue;
    // A folder counts as a language only if it holds a catalogue for this domain.
    if (ExistingFile(folder + e.Name + "/LC_MESSAGES/" + domain + ".mo").empty()) continue;
    // Codes are answered in lower case and without duplicates: folders "de_AT" and "de_at" give
    // one "de_at".
    std::string code = LowerAscii(e.Name);
    bool present = false;
    for (const std::string& l : list) present = present || l == code;
    if (!present) list.push_back(code);
  }
  return list;
}

// Reads the header of the current domain's catalogue; '' when there is no catalogue, no header or
// no such field.
std::string TGettextInstance::GetTranslationProperty(const std::string& Propertyname) {
  bool found = false;
  std::string header = GetDomain(getcurrenttextdomain())->gettext("", found);
  if (!found) return {};
  return HeaderField(header, Propertyname);
}

void TGettextInstance::RegisterWhenNewLanguageListener(const IPtr<IGettextInstanceWhenNewLanguageListener>& Listener) {
  if (!Listener) return;
  std::lock_guard<std::mutex> lock(FListenersLock);
  // Holds a reference until it is unregistered. A listener registered twice is called twice, and
  // each unregistering removes one entry.
  fWhenNewLanguageListeners.push_back(Listener);
}

void TGettextInstance::UnregisterWhenNewLanguageListener(
    const IPtr<IGettextInstanceWhenNewLanguageListener>& Listener) {
  std::lock_guard<std::mutex> lock(FListenersLock);
  for (auto it = fWhenNewLanguageListeners.begin(); it != fWhenNewLanguageListeners.end(); ++it)
    if (it->get() == Listener.get()) {
      fWhenNewLanguageListeners.erase(it);
      return;
    }
}

// ---- Global routines --------------------------------------------------------------------------

TGettextInstance& DefaultInstance() {
  // Never destroyed: worker threads are not joined at the end of the process and may
  // still be translating while static objects go.
  static TGettextInstance* instance = new TGettextInstance();
  return *instance;
}

std::string TranslateText(const std::string& MsgId) {
  // The empty id would otherwise find the catalogue's header and answer that as text.
  if (MsgId.empty()) return {};
  return DefaultInstance().gettext(MsgId);
}

std::string TranslateInDomain(const std::string& Domain, const std::string& MsgId) {
  if (MsgId.empty()) return {};
  return DefaultInstance().dgettext(Domain, MsgId);
}

void UseGettextLanguage(const std::string& Code) { DefaultInstance().UseLanguage(Code); }

std::string GetGettextLanguage() { return DefaultInstance().GetCurrentLanguage(); }

void AddResourceStringDomain(const std::string& Domain) {
  TDomainList& list = ResourceStringDomainList();
  std::unique_lock<std::shared_mutex> lock(list.Lock);
  // Compares exactly, so names that differ only in case are both kept.
  for (const std::string& d : list.Names)
    if (d == Domain) return;
  list.Names.push_back(Domain);
}

// Answers a copy, so LoadResString can walk through the domains without holding the lock.
std::vector<std::string> ResourceStringDomains() {
  TDomainList& list = ResourceStringDomainList();
  std::shared_lock<std::shared_mutex> lock(list.Lock);
  return list.Names;
}

// Takes the first resource string domain that changes the text, then passes the result through the
// current domain, which leaves it as it is when it knows no such id.
std::string LoadResString(const std::string& Text) {
  TGettextInstance& engine = DefaultInstance();
  std::string r = Text;
  for (const std::string& domain : ResourceStringDomains()) {
    std::string t = engine.dgettext(domain, Text);
    if (t != Text) {
      r = t;
      break;
    }
  }
  return engine.gettext(r);
}

// The context lookup uses the result of LoadResString as its id and answers that result when there
// is no entry.
std::string PLoadResString(const std::string& szMsgCtxt, const std::string& Text) {
  return DefaultInstance().pgettext(szMsgCtxt, LoadResString(Text));
}
