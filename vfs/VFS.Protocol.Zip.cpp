/*
 * Serves single entries of zip archives as read-only, seekable streams, using libzip. FindEntry is
 * the common way in: it locates the archive on disk, opens it and searches its directory, and its
 * caller then owns the open archive. GetInfo closes that archive at once, while OpenStream passes
 * it to a TZipFileStreamWrapper that keeps it open as long as the stream lives. TZipEntryStream
 * gives random access over forward-only decoding by tracking the wanted position apart from the
 * decoded one. Nothing is cached between calls.
 */
#include "vfs/VFS.Protocol.Zip.h"

#include <zip.h>

#include <algorithm>
#include <cstring>

#include "framework/InterfacedLists.h"
#include "framework/SysUtils.h"
#include "platform/PathCase.h"
#include "vfs/VFS.URI.h"

// TZipEntryStream --------------------------------------------------------------------------

TZipEntryStream::TZipEntryStream(zip* Archive, uint64_t Index, int64_t Size)
    : FArchive(Archive), FIndex(Index), FSize(Size) {
  // A stream that exists has had its entry opened once; an entry that cannot be opened ends here
  // as an exception, which OpenStream turns into false.
  if (!Restart()) throw EReadError(RTLConsts::SReadError);
}

TZipEntryStream::~TZipEntryStream() {
  if (FFile) zip_fclose(FFile);
}

// Decoding only runs forward, so going back means opening the entry again at byte 0. FDecoded is
// reset along with it, as it must match what the new handle has delivered.
bool TZipEntryStream::Restart() {
  if (FFile) zip_fclose(FFile);
  FDecoded = 0;
  FFile = zip_fopen_index(FArchive, FIndex, 0);
  return FFile != nullptr;
}

// Gives 0 at or past the end, for a count of 0 or less, and on a decoding error, so callers cannot
// tell these apart. Fewer bytes than asked for may come back.
int32_t TZipEntryStream::Read(void* buffer, int32_t count) {
  if (count <= 0 || FPosition < 0 || FPosition >= FSize) return 0;
  // Catch up with a position set by a seek.
  if (FPosition != FDecoded && Seek(FPosition, soBeginning) != FPosition) return 0;
  // The handle is null after a reopening that failed.
  if (!FFile) return 0;
  // Limited to what is left by the recorded size: at position 90 of 100, a request for 50 asks for
  // 10.
  zip_uint64_t want = zip_uint64_t(std::min<int64_t>(count, FSize - FPosition));
  zip_int64_t got = zip_fread(FFile, buffer, want);
  if (got <= 0) return 0;
  // Both counters advance together, so reading straight on needs no catching up.
  FPosition += got;
  FDecoded += got;
  return int32_t(got);
}

// Writing reports 0 bytes written, while a change of size raises.
int32_t TZipEntryStream::Write(const void*, int32_t) { return 0; }

void TZipEntryStream::SetSize(int64_t) { throw EWriteError(RTLConsts::SWriteError); }

// A target before the start gives -1 and leaves the position as it was; one past the end is
// accepted. Moving back is costly, since the entry is decoded again from its start: with 80 bytes
// decoded, a seek to 30 reopens the entry and discards 30 bytes. In an entry of 100 bytes a seek
// to 150 sets the position to 150 but decodes no further than 100.
int64_t TZipEntryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t target = offset;
  if (origin == soCurrent) target = FPosition + offset;
  if (origin == soEnd) target = FSize + offset;
  if (target < 0) return -1;
  FPosition = target;
  // Only positions inside the entry are reached by decoding; past its end reads give 0.
  int64_t reach = std::min(target, FSize);
  if (reach < FDecoded && !Restart()) return FPosition;
  char skip[16384];
  // Decoded bytes are thrown away in blocks of at most 16384: skipping 40000 takes 16384, 16384
  // and 7232 when each read is full.
  while (FFile && FDecoded < reach) {
    zip_int64_t got = zip_fread(FFile, skip, zip_uint64_t(std::min<int64_t>(sizeof skip, reach - FDecoded)));
    if (got <= 0) break;
    FDecoded += got;
  }
  return FPosition;
}

// TZipFileStreamWrapper --------------------------------------------------------------------

TZipFileStreamWrapper::TZipFileStreamWrapper(TStream* AEntryStream, zip* AZipFile)
    : TTStreamWrapper(AEntryStream, true), FZipFile(AZipFile) {}

TZipFileStreamWrapper::~TZipFileStreamWrapper() {
  // The entry stream reads from the archive, so it goes first.
  if (FOwnsStream && FOriginalStream) {
    // The pointer is cleared first, so the base destructor, which runs after this one, finds no
    // stream here. Exceptions are swallowed because one leaving a destructor would end the
    // process.
    TStream* s = std::exchange(FOriginalStream, nullptr);
    try {
      s->Free();
    } catch (...) {
    }
  }
  // Closes the archive without writing anything back.
  if (FZipFile) zip_discard(FZipFile);
}

// TVFSZipProtocolHandler -------------------------------------------------------------------

namespace {

struct TZipEntryRef {
  zip* Archive = nullptr;
  zip_uint64_t Index = 0;
  zip_stat_t Stat{};
};

// Folds only the 26 ASCII letters, so 'A' (65) becomes 'a' (97), and other bytes must match
// exactly: accented letters in UTF-8 that differ in case do not match. Folding keeps the length,
// so names of unequal length are rejected at once.
bool SameNameAZ(const char* a, const std::string& b) {
  size_t n = std::strlen(a);
  if (n != b.size()) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// The archive's local file name, found without regard to case where it does not exist
// as written.
bool ArchiveFile(const std::string& AuthorityFilename, std::string& Local) {
  std::string native;
  if (!PathCase::ToNativePath(AuthorityFilename, native)) return false;
  Local = PathCase::ResolveCase(native);
  // A folder of that name is not accepted as an archive.
  return PathCase::EntryKind(Local) == PathCase::TEntryKind::File;
}

// Opens the archive and finds the entry (the first of the directory whose name, read as
// UTF-8, equals Entry without regard to case for A to Z). On success the caller owns
// Ref.Archive.
bool FindEntry(const TURIHelper::TDecodedURI& Decoded, TZipEntryRef& Ref) {
  std::string local;
  // An empty path is refused before the archive is touched.
  if (Decoded.Path.empty() || !ArchiveFile(Decoded.AuthorityFilename, local)) return false;
  int error = 0;
  zip* archive = zip_open(local.c_str(), ZIP_RDONLY, &error);
  if (!archive) return false;
  zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_RAW);
    if (!name || !SameNameAZ(name, Decoded.Path)) continue;
    zip_stat_init(&Ref.Stat);
    // An entry without readable details ends the search; a later entry of the same name is not
    // tried.
    if (zip_stat_index(archive, zip_uint64_t(i), ZIP_FL_ENC_RAW, &Ref.Stat) != 0) break;
    Ref.Archive = archive;
    Ref.Index = zip_uint64_t(i);
    return true;
  }
  // Reached when no entry was found or its details failed; Ref.Archive is still unset, so the
  // archive is closed here.
  zip_discard(archive);
  return false;
}

// Seconds become days counted from 30 December 1899, on which scale 25569 is 1 January 1970. For
// example, 43200 gives 25569.5, noon of that day; no time zone is applied.
TDateTime UnixToDateTime(time_t t) { return double(t) / 86400.0 + 25569.0; }

}  // namespace

IPtr<IStringList> TVFSZipProtocolHandler::GetProtocolNames() {
  IPtr<IStringList> names(New<TInterfacedStringList>());
  names->Add("zip");
  return names;
}

bool TVFSZipProtocolHandler::IsValidURI(const std::string& URI) {
  TURIHelper::TDecodedURI d;
  return TURIHelper::DecodeURI(URI, d) && !d.AuthorityFilename.empty() && !d.Path.empty();
}

bool TVFSZipProtocolHandler::OpenStream(const std::string& AbsoluteURI, IPtr<IStream>& Stream) {
  Stream = nullptr;
  TURIHelper::TDecodedURI d;
  TZipEntryRef ref;
  if (!TURIHelper::DecodeURI(AbsoluteURI, d) || !FindEntry(d, ref)) return false;
  TStream* entry = nullptr;
  try {
    // The fields of the stat record count only when their bit in valid is set. Encrypted entries
    // are refused, as no password is supplied, and an entry of unknown size is refused because the
    // stream needs its size for the end and for seeks.
    bool encrypted = (ref.Stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && ref.Stat.encryption_method != ZIP_EM_NONE;
    bool sized = (ref.Stat.valid & ZIP_STAT_SIZE) && ref.Stat.size <= zip_uint64_t(INT64_MAX);
    if (!encrypted && sized) {
      entry = New<TZipEntryStream>(ref.Archive, ref.Index, int64_t(ref.Stat.size));
      // From here the wrapper owns both the entry stream and the archive, so neither is released
      // in this method after success.
      Stream = IPtr<IStream>(Make<TZipFileStreamWrapper>(entry, ref.Archive));
      return true;
    }
  } catch (const std::exception&) {
    // The entry stream was made but no wrapper took it over. It must be freed before the archive
    // it reads from is discarded below.
    if (entry && !Stream) entry->Free();
    Stream = nullptr;
  }
  if (!Stream) zip_discard(ref.Archive);
  return Stream != nullptr;
}

// Existence here means a directory entry was found: an encrypted entry is reported with its size
// although OpenStream refuses it. A size or time the archive does not give stays 0.
bool TVFSZipProtocolHandler::GetInfo(const std::string& AbsoluteURI, TVFSFileInfo& Info) {
  Info.FileExists = false;
  Info.FileSize = 0;
  Info.FileLastWriteTime = 0;
  Info.FileCreationTime = 0;
  TURIHelper::TDecodedURI d;
  TZipEntryRef ref;
  if (!TURIHelper::DecodeURI(AbsoluteURI, d) || !FindEntry(d, ref)) return false;
  Info.FileExists = true;
  if (ref.Stat.valid & ZIP_STAT_SIZE) Info.FileSize = int64_t(std::min<zip_uint64_t>(ref.Stat.size, INT64_MAX));
  if (ref.Stat.valid & ZIP_STAT_MTIME) Info.FileLastWriteTime = UnixToDateTime(ref.Stat.mtime);
  Info.FileCreationTime = Info.FileLastWriteTime;
  // No stream is left on the archive, and the details were copied into Ref.Stat, so it can be
  // closed.
  zip_discard(ref.Archive);
  return true;
}

// The options are ignored and the entry is never looked up. The archive file must exist, so the
// answer is rfrResourceMissing with an empty URI, or rfrUnknown with the full one.
TVFSResolveFileResult TVFSZipProtocolHandler::Resolve(const std::string& RelativeURI, const std::string& BaseURI,
                                                      TVFSResolveFileOptions, std::string& AbsoluteURI) {
  AbsoluteURI.clear();
  TURIHelper::TDecodedURI d;
  std::string path;
  if (TURIHelper::DecodeURI(RelativeURI, d)) {
    // An absolute name stands wherever it is; only this handler's own can be answered.
    if (d.SchemeType != TURIHelper::stProtocol || d.Scheme != "zip") return rfrResourceMissing;
    path = d.Path;
  } else {
    if (!TURIHelper::DecodeURI(BaseURI, d)) return rfrResourceMissing;
    path = TURIHelper::Join({d.Path, RelativeURI}, '/');
  }
  std::string local;
  // Checks the file on disk only; it is not opened, so a file that is no zip archive passes here
  // and fails later in OpenStream.
  if (!ArchiveFile(d.AuthorityFilename, local)) return rfrResourceMissing;
  // The name as this handler's own URIs write it, so the entry can be opened by it.
  AbsoluteURI = TURIHelper::EncodeURI(TURIHelper::stProtocol, d.Scheme, d.AuthorityFilename, path, "", "");
  return rfrUnknown;
}

std::string TVFSZipProtocolHandler::ExtractFileExt(const std::string& AbsoluteURI) {
  TURIHelper::TDecodedURI d;
  return TURIHelper::DecodeURI(AbsoluteURI, d) ? TURIHelper::ExtractFileExt(d.Path, '/') : std::string();
}

std::string TVFSZipProtocolHandler::ExtractFilename(const std::string& AbsoluteURI) {
  TURIHelper::TDecodedURI d;
  return TURIHelper::DecodeURI(AbsoluteURI, d) ? TURIHelper::ExtractFileName(d.Path, '/') : std::string();
}

// Text only, the archive is not touched. The archive's name is kept in the result unless
// efpWithoutProtocol asks for the bare folder inside it.
std::string TVFSZipProtocolHandler::ExtractFilePath(const std::string& AbsoluteURI, TVFSExtractFilePath Options) {
  TURIHelper::TDecodedURI d;
  if (!TURIHelper::DecodeURI(AbsoluteURI, d)) return std::string();
  std::string path = TURIHelper::ExtractFilePath(d.Path, '/');
  if (Options == efpWithoutProtocol) return path;
  return TURIHelper::EncodeURI(d.SchemeType, d.Scheme, d.AuthorityFilename, path, "", "");
}
