/*
 * Reads a package file into a table and a folder tree of entries, and hands out each packed file
 * as a window onto a stream of the package. The constructor loads the file table first and the
 * manifest second, because the manifest is itself fetched through the table. Later lookups go from
 * name to tree node to entry, and GetFile then borrows a stream from a small pool whose reference
 * counts tell idle streams from busy ones. Listings walk the flat table instead of the tree and
 * filter it by folder and pattern. The mutex covers the pool, not the table or the tree.
 */
#include "vfs/VFS.Package.Imp.h"

#include <algorithm>

#include "framework/DNFStreamImp.h"
#include "framework/DNFStreamInt.h"
#include "framework/EncodingTools.h"
#include "framework/InterfaceFactory.h"
#include "framework/SysUtils.h"
#include "platform/PathCase.h"

// TPackageFileEntry ------------------------------------------------------------------------

void TPackageFileEntry::SetAbsoluteFileName(const std::string& Value) {
  // Stored names share one form, so lookups and listings can compare them directly:
  // "\Presets\Wood.PNG" becomes "presets/wood.png" with the file name "wood.png". Backslashes are
  // replaced before the leading slash is tested, so a leading backslash is dropped too.
  std::string name = PathCase::FoldCase(Value);
  std::replace(name.begin(), name.end(), '\\', '/');
  if (!name.empty() && name[0] == '/') name.erase(0, 1);
  FAbsoluteFileName = std::move(name);
  FFilename = TURIHelper::ExtractFileName(FAbsoluteFileName, '/');
}

// TPackageFileTable ------------------------------------------------------------------------

void TPackageFileTable::SortByName() {
  // Stable, so entries with the same name keep their relative order.
  std::stable_sort(begin(), end(), [](const IPtr<TPackageFileEntry>& a, const IPtr<TPackageFileEntry>& b) {
    return CompareStringsCase(a->AbsoluteFileName(), b->AbsoluteFileName()) < 0;
  });
}

// Brings entries with equal content hashes next to each other, in their previous order.
void TPackageFileTable::SortByContentHash() {
  std::stable_sort(begin(), end(), [](const IPtr<TPackageFileEntry>& a, const IPtr<TPackageFileEntry>& b) {
    return CompareStringsCase(a->ContentHash(), b->ContentHash()) < 0;
  });
}

// TBaseFilePackage -------------------------------------------------------------------------

int32_t TBaseFilePackage::_Release() {
  // Must run before the inherited call, which may destroy the object. The count passed still
  // includes the reference being given up, so 1 announces the last release.
  if (FOnBeforeRelease) FOnBeforeRelease(this, RefCount());
  return TInterfacedObject::_Release();
}

// Patterns -------------------------------------------------------------------------------

std::vector<std::string> SplitPackagePatterns(const std::string& Pattern) {
  // Splits at each ';': "*.PNG;*.*;a*" gives "*.png" and "a*". An empty text gives one empty
  // pattern, not an empty list.
  std::vector<std::string> patterns;
  std::string lower = PathCase::FoldCase(Pattern);
  size_t pos = 0;
  while (true) {
    size_t end = lower.find(';', pos);
    std::string piece = lower.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    // "*.*" sets no condition, so it is left out; a list that ends up empty accepts every file.
    if (piece != "*.*") patterns.push_back(std::move(piece));
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return patterns;
}

// The patterns are joined by "and": "frame*;*.png" accepts frame1.png but refuses frame1.jpg.
bool MatchesAllPackagePatterns(const std::string& FileName, const std::vector<std::string>& Patterns) {
  for (const std::string& p : Patterns)
    if (!PathCase::MatchesFileSpec(FileName, p)) return false;
  return true;
}

// TFilePackageReader -----------------------------------------------------------------------

namespace {

IPtr<IDNFStream> NewDNFStream() {
  IPtr<IDNFStream> dnf;
  if (GetInterfaceFactory() && GetInterfaceFactory()->TryCreateInterface(dnf, HInstance) && dnf) return dnf;
  // Without the registered service (tools, fuzzing) the stream class is used directly.
  return IPtr<IDNFStream>(New<TDNFStreamImp>());
}

// Text of the manifest: a byte-order mark decides; without one, well-formed UTF-8 is
// UTF-8 and anything else the system code page.
std::string DecodeManifest(const std::string& bytes) {
  size_t mark = 0;
  if (TEncoding::DetectBOM(bytes, mark)) return TEncoding::Decode(bytes, nullptr);
  // Tested before the fallback, because almost any byte sequence can also be read as Windows-1252
  // and UTF-8 umlauts would come out garbled.
  if (EncodingTools::IsWellFormedUTF8(bytes)) return bytes;
  return EncodingTools::Windows1252ToUTF8(bytes);
}

}  // namespace

TFilePackageReader::TFilePackageReader(const IPtr<IVFSFile>& VFSFile, const std::string& APackageName)
    : FFileTree(std::make_unique<TPackageDirectoryTree>("/", "/")), FPackageName(APackageName), FPackageFile(VFSFile) {
  IPtr<IStream> stream;
  if (!FPackageFile || !FPackageFile->GetStream(stream) || !stream) RaiseCannotOpen();
  IPtr<TIStreamToIStreamWrapper> pooled = Make<TIStreamToIStreamWrapper>(stream);
  // The raw pointer is there to read the wrapper's reference count; it stays valid because the
  // IPtr beside it holds the same object.
  FOpenStreams.push_back({IPtr<IStream>(pooled), pooled.get()});
  ReadFileTable(FOpenStreams.front().Stream);
  ReadManifest();
}

TFilePackageReader::~TFilePackageReader() = default;

// Always throws, so callers need no return after it. Without a package file the message carries an
// empty name.
void TFilePackageReader::RaiseCannotOpen() const {
  std::string uri = FPackageFile ? FPackageFile->GetAbsoluteURI() : std::string();
  throw Exception(Format(LoadResString("Die Datei \"%s\" kann nicht zum Lesen geöffnet werden."), uri));
}

void TFilePackageReader::ReadFileTable(const IPtr<IStream>& Stream) {
  IPtr<IDNFStream> dnf = NewDNFStream();
  Stream->SetPosition(0);
  // A file that is no DNF file raises its own error here.
  dnf->SetBaseStream(Stream, ssStreamOpenRead);
  // Set only once the whole table has been read. A wrong format, a missing table chunk or any
  // exception in the loop leaves it false, and all of them end in the same error below.
  bool complete = false;
  try {
    if (dnf->GetFormat() == PackageFileFormat) {
      while (!dnf->Eof()) {
        TDNFChunkHeader header;
        dnf->BeginReadChunk(header);
        if (header.Type_ == PackageFileTableChunk) {
          dnf->BeginReadSubChunk();
          // The first sub-chunk holds the entry count, the second one nested sub-chunk per entry.
          // A count of zero gives a valid, empty package.
          int32_t count = dnf->ReadInteger();
          dnf->SkipSubChunk();
          dnf->BeginReadSubChunk();
          for (int32_t i = 0; i < count; ++i) {
            // A count beyond the entries the list holds belongs to a damaged table.
            if (dnf->SubChunkEnd()) RaiseCannotOpen();
            dnf->BeginReadSubChunk();
            IPtr<TPackageFileEntry> entry = Make<TPackageFileEntry>();
            // The reads follow the stored field order: name, hash, position, size, write time.
            // Swapping two of them would misread the rest of the entry.
            entry->SetAbsoluteFileName(dnf->ReadString());
            entry->SetContentHash(dnf->ReadString());
            entry->ContentPosition = dnf->ReadInt64();
            entry->SetContentSize(dnf->ReadInt64());
            double lastWrite = 0;
            dnf->ReadData(&lastWrite, sizeof lastWrite);
            entry->SetFileLastWriteTime(lastWrite);
            dnf->SkipSubChunk();
            FFileTable.push_back(entry);
            // Table and tree share the same entry object. The name was normalised by its setter,
            // so the tree keys match the folded names GetFileEntry looks for.
            if (!FFileTree->InsertAtAbsolutePath(ExtractFilePath(entry->AbsoluteFileName()), entry->FileName(),
                                                 IPtr<IPackageFileEntry>(entry)))
              RaiseCannotOpen();
          }
          dnf->SkipSubChunk();
          dnf->SkipChunk();
          complete = true;
          break;
        }
        dnf->SkipChunk();
      }
    }
  } catch (const std::exception&) {
    complete = false;
  }
  // Detaches the base stream on success and failure alike, hence before the raise.
  dnf->SetBaseStream(nullptr, ssNoStream);
  if (!complete) RaiseCannotOpen();
}

// A missing, oversized or unparsable manifest does not make the package unusable: the metadata
// becomes an empty object, so it is not nil afterwards. The GUID is assigned only from a valid
// uuid string.
void TFilePackageReader::ReadManifest() {
  IPtr<IStream> content;
  if (GetFile("package.json", content)) {
    try {
      // Checked before reading, so an oversized manifest is not loaded into memory.
      if (content->GetSize() <= PackageMaxManifestSize) {
        TIStreamWrapper reader(content);
        std::string text = DecodeManifest(ReadRemainingBytes(reader));
        FPackageMetaData = TJsonObject::ParseString(text, true);
      }
    } catch (const std::exception&) {
      FPackageMetaData = nullptr;
    }
  }
  if (!FPackageMetaData) {
    FPackageMetaData = TJsonObject::Create(stObject);
    return;
  }
  IPtr<IJsonObject> package = FPackageMetaData->IsType(stObject) ? FPackageMetaData->GetO("package") : nullptr;
  if (package && package->IsType(stObject)) {
    IPtr<IJsonObject> uuid = package->GetO("uuid");
    TGUID guid;
    // The manifest gives the uuid without braces, which the GUID parser expects around it.
    if (uuid && uuid->IsType(stString) && TryStringToGUID("{" + uuid->AsString() + "}", guid)) FPackageGUID = guid;
  }
}

// Folds the name's case to match the stored keys. Entry is nil whenever the result is false,
// whether the folder or the file is missing.
bool TFilePackageReader::GetFileEntry(const std::string& Filename, IPtr<IPackageFileEntry>& Entry) {
  Entry = nullptr;
  std::string name = PathCase::FoldCase(Filename);
  TPackageDirectoryTree::TNode* node = FFileTree->GetPath(ExtractFilePath(name));
  if (!node) return false;
  Entry = node->FindFile(ExtractFileName(name));
  return Entry != nullptr;
}

bool TFilePackageReader::FileExists(const std::string& Filename) {
  IPtr<IPackageFileEntry> entry;
  return GetFileEntry(Filename, entry);
}

// The caller must hold FLock. A count of 1 means that only the pool refers to the stream; copying
// it to Stream raises the count and so reserves it before the lock is released.
bool TFilePackageReader::AcquireOpenStream(IPtr<IStream>& Stream) {
  for (TOpenStream& open : FOpenStreams)
    if (open.StreamObj->RefCount() == 1) {
      Stream = open.Stream;
      return true;
    }
  IPtr<IStream> fresh;
  if (!FPackageFile->GetStream(fresh) || !fresh) return false;
  IPtr<TIStreamToIStreamWrapper> wrapper = Make<TIStreamToIStreamWrapper>(fresh);
  // Beyond the pool's size the stream serves this request alone and dies with its window.
  if (FOpenStreams.size() < PackageStreamPoolSize) FOpenStreams.push_back({IPtr<IStream>(wrapper), wrapper.get()});
  Stream = IPtr<IStream>(wrapper);
  return true;
}

bool TFilePackageReader::GetFile(const std::string& Filename, IPtr<IStream>& Content) {
  Content = nullptr;
  IPtr<IPackageFileEntry> found;
  if (!GetFileEntry(Filename, found)) return false;
  auto* entry = dynamic_cast<TPackageFileEntry*>(found.get());
  if (!entry) return false;
  // A negative position or size comes from a damaged table. Clamping it would hand out a
  // window onto the package's own header bytes, so such an entry has no content at all.
  if (entry->ContentPosition < 0 || entry->ContentSize() < 0) return false;
  IPtr<IStream> stream;
  {
    // The reference taken here marks the stream busy, so the window can be built after
    // the lock is left (building it asks the file for its size).
    std::lock_guard<std::mutex> guard(FLock);
    if (!AcquireOpenStream(stream)) return false;
  }
  try {
    // The reader holds a stream reference and is owned by hand until the window takes it over; if
    // building the window throws, it must be freed here or the stream would stay busy.
    TIStreamWrapper* reader = New<TIStreamWrapper>(stream);
    TPartialStream* window;
    try {
      window = New<TPartialStream>(reader, entry->ContentPosition, entry->ContentSize(), true);
    } catch (...) {
      reader->Free();
      throw;
    }
    // From here the window frees the reader, which drops the stream reference and makes a pooled
    // stream idle again.
    window->SetOwnsStream(true);
    Content = IPtr<IStream>(static_cast<IStream*>(window));
  } catch (const std::exception&) {
    Content = nullptr;
    return false;
  }
  return true;
}

// Counts pooled streams, busy or idle, but not the extra ones opened beyond the pool's size.
size_t TFilePackageReader::OpenStreamCount() {
  std::lock_guard<std::mutex> guard(FLock);
  return FOpenStreams.size();
}

// TFilePackageEnumerator ---------------------------------------------------------------

TFilePackageReader::TFilePackageEnumerator::TFilePackageEnumerator(const TPackageFileTable& AFileTable,
                                                                   const std::string& APath,
                                                                   const std::string& APattern,
                                                                   TVirtualFileSystemEnumerationOptions AOptions)
    : FFileTable(&AFileTable), FOptions(AOptions) {
  FPath = PathCase::FoldCase(ExcludeTrailingPathDelimiter(APath));
  FPathWithDelimiter = FPath.empty() ? std::string() : IncludeTrailingPathDelimiter(FPath);
  FPatterns = SplitPackagePatterns(APattern);
}

bool TFilePackageReader::TFilePackageEnumerator::Matches(TPackageFileEntry& Entry) const {
  const std::string& name = Entry.AbsoluteFileName();
  if (FOptions.Contains(vfseoRecursive)) {
    // Compares with the delimiter included, so a listing of "presets" does not pick up
    // "presets2/a.png". An empty path takes in the whole package.
    if (!FPath.empty() && name.compare(0, FPathWithDelimiter.size(), FPathWithDelimiter) != 0) return false;
  } else if (ExtractFilePath(name) != FPath) {
    return false;
  }
  // Patterns see the file name alone, never its folder.
  return MatchesAllPackagePatterns(Entry.FileName(), FPatterns);
}

// Scans on from the entry after the current one: with matches at 2 and 5, index 2 moves to 5 and
// then to the table's size. Further calls stay there and return false.
bool TFilePackageReader::TFilePackageEnumerator::MoveNext() {
  for (size_t i = size_t(FItemIndex + 1); i < FFileTable->size(); ++i)
    if (Matches(*(*FFileTable)[i])) {
      FItemIndex = int32_t(i);
      return true;
    }
  FItemIndex = int32_t(FFileTable->size());
  return false;
}

// Nil before the first MoveNext and after the last match.
IPtr<IPackageFileEntry> TFilePackageReader::TFilePackageEnumerator::GetCurrent() const {
  if (FItemIndex < 0 || size_t(FItemIndex) >= FFileTable->size()) return nullptr;
  return IPtr<IPackageFileEntry>((*FFileTable)[size_t(FItemIndex)]);
}

// Lists every entry in table order. The enumerator keeps a pointer to the reader's table, so it
// must not outlive the reader, and re-sorting the table during a listing would skip or repeat
// entries.
TFilePackageReader::TFilePackageEnumerator TFilePackageReader::GetEnumerator() const {
  return TFilePackageEnumerator(FFileTable, std::string(), "*.*", {vfseoRecursive, vfseoFiles});
}

TFilePackageReader::TFilePackageEnumerator TFilePackageReader::GetEnumerator(
    const std::string& Path, const std::string& Pattern, TVirtualFileSystemEnumerationOptions Options) const {
  return TFilePackageEnumerator(FFileTable, Path, Pattern, Options);
}
