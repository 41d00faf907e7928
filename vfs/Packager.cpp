/*
 * Writes and reads containers that keep many files in one DNF chunk stream. Each stored file is a
 * data chunk followed by a list item chunk with its start, size and name; opening a container
 * scans the chunks and rebuilds the file list from the list items. GetFile turns an entry into a
 * read-only window on a shared container source, so windows do not disturb each other's position.
 * Creating goes from a Create method through AddStream or a BeginWriteStream and EndWriteStream
 * pair to ClosePackage, which completes the container and, for one created by file name, moves it
 * into place.
 */
#include "vfs/Packager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/PathCase.h"
#include "platform/SafeReplace.h"

namespace packager_detail {

// What the windows of one container read: a duplicate of the container file's descriptor
// with the container's offset in that file (read with pread, which moves no shared
// position), or, for a container on some other stream, that stream under a lock.
class TContainerSource {
 public:
  // Takes over the descriptor and closes it in the destructor. A Length of -1 means that the
  // container runs to the end of the file.
  TContainerSource(int Fd, int64_t Offset, int64_t Length) : FFd(Fd), FOffset(Offset), FLength(Length) {}
  // The stream is only borrowed and must outlive every read through this source.
  explicit TContainerSource(TStream* Stream) : FStream(Stream) {}
  ~TContainerSource() {
    if (FFd >= 0) ::close(FFd);
  }
  TContainerSource(const TContainerSource&) = delete;
  TContainerSource& operator=(const TContainerSource&) = delete;

  // The container's size: what the file holds beyond the offset (at most Length, when one
  // was given), or the stream's size.
  int64_t Size() {
    if (FFd >= 0) {
      struct stat st {};
      if (::fstat(FFd, &st) != 0) return 0;
      // For a file of 1000 bytes and an offset of 900, 100 bytes are available; a Length of 200 is
      // cut to 100, and an offset beyond the end gives 0.
      int64_t available = std::max<int64_t>(0, int64_t(st.st_size) - FOffset);
      return FLength >= 0 ? std::min(FLength, available) : available;
    }
    std::lock_guard<std::mutex> g(FLock);
    return FStream->GetSize();
  }

  // Up to Count bytes at Position of the container; the number read.
  int32_t ReadAt(int64_t Position, void* Buffer, int32_t Count) {
    if (Count <= 0 || Position < 0) return 0;
    if (FFd >= 0) {
      auto* p = static_cast<char*>(Buffer);
      int32_t done = 0;
      while (done < Count) {
        // One pread may deliver less than was asked, so the loop goes on until Count is reached.
        // An interrupted call is repeated; end of file or another error ends the loop with the
        // bytes read so far.
        ssize_t n = ::pread(FFd, p + done, size_t(Count - done), off_t(FOffset + Position + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += int32_t(n);
      }
      return done;
    }
    std::lock_guard<std::mutex> g(FLock);
    // The stream's position is shared with its other users, such as the DNF stream during
    // creation, so it is put back after the read, also when the read throws.
    int64_t saved = FStream->GetPosition();
    int32_t n = 0;
    try {
      FStream->SetPosition(Position);
      n = FStream->Read(Buffer, Count);
    } catch (...) {
      FStream->SetPosition(saved);
      throw;
    }
    FStream->SetPosition(saved);
    return std::max(n, 0);
  }

 private:
  // A value of -1 selects reading through FStream; otherwise FStream is unused.
  int FFd = -1;
  int64_t FOffset = 0;
  int64_t FLength = -1;
  TStream* FStream = nullptr;
  std::mutex FLock;
};

namespace {

// The source for a container read from Stream: a file, or a window on a file, is read
// through its own descriptor; anything else through the stream.
std::shared_ptr<TContainerSource> MakeReadSource(TStream* Stream) {
  int64_t offset = 0, length = -1;
  TStream* s = Stream;
  // For a window, such as the container part of an executable, its start becomes the offset and
  // its size the limit on the file below it.
  if (auto* w = dynamic_cast<TPartialStream*>(s)) {
    offset = w->StartPosition();
    length = w->GetSize();
    s = w->OriginalStream();
  }
  if (auto* f = dynamic_cast<TFileStream*>(s)) {
    // The duplicate stays open when the original file stream is closed, which lets windows outlive
    // the packager. It shares the file position with the original, but pread does not use that
    // position.
    int fd = ::fcntl(f->Handle(), F_DUPFD_CLOEXEC, 0);
    if (fd >= 0) return std::make_shared<TContainerSource>(fd, offset, length);
  }
  // The fallback takes Stream and not s, because positions in a container count from the start of
  // the window.
  return std::make_shared<TContainerSource>(Stream);
}

// A read-only window of a stored file. It holds its container source, so it reads on
// after the packager has closed the container.
class TPackagerFileStream : public TStreamImp {
 public:
  TPackagerFileStream(std::shared_ptr<TContainerSource> ASource, int64_t AStart, int64_t ASize)
      : FSource(std::move(ASource)) {
    // Start and size come from the container's own list, so they are fitted to what is there. With
    // a total of 1000, an entry at 900 of size 300 gets 100 bytes, and one at 1500 gets none.
    int64_t total = FSource->Size();
    FStart = std::min(AStart, total);
    FSize = std::min(ASize, total - FStart);
  }
  std::string ClassName() const override { return "TPackagerFileStream"; }

  int32_t Read(void* Buffer, int32_t Count) override {
    if (Count <= 0 || FPosition < 0 || FPosition >= FSize) return 0;
    int32_t want = int32_t(std::min<int64_t>(Count, FSize - FPosition));
    int32_t n = FSource->ReadAt(FStart + FPosition, Buffer, want);
    if (n > 0) FPosition += n;
    return n;
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  // The new position is not checked here and may lie outside the window; Read then returns 0.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    switch (Origin) {
      case soBeginning: FPosition = Offset; break;
      case soCurrent: FPosition += Offset; break;
      case soEnd: FPosition = FSize + Offset; break;
    }
    return FPosition;
  }
  int64_t GetSize() override { return FSize; }
  void SetSize(int64_t) override {}

 private:
  std::shared_ptr<TContainerSource> FSource;
  int64_t FStart = 0;
  int64_t FSize = 0;
  int64_t FPosition = 0;
};

// A new file beside the file Target names (through links), created exclusively; its name,
// or ''.
std::string CreateTempBeside(const std::string& Target) {
  std::string temp;
  return PlatformFiles::CreateReplacementBeside(Target, temp) ? temp : std::string();
}

// A finished file takes the target's place with the target's mode and owner (a link stays
// a link). Note as for PlatformFiles::ReplaceWithFile.
bool MoveIntoPlace(const std::string& Temp, const std::string& Target, std::string& Note) {
  return PlatformFiles::ReplaceWithFile(Temp, Target, Note);
}

}  // namespace
}  // namespace packager_detail

using namespace packager_detail;

// ---- TPackageFileListItem -----------------------------------------------------------

bool TPackageFileListItem::WriteToDNF(TDNFStream& DNF) {
  try {
    DNF.BeginSubChunk(0);
    DNF.WriteInt64(StartPos);
    DNF.WriteInt64(Size);
    DNF.WriteString(Filename);
    DNF.EndSubChunk();
    return true;
  } catch (...) {
    return false;
  }
}

// Fields must be read in the order in which WriteToDNF writes them: start, size, name.
bool TPackageFileListItem::ReadFromDNF(TDNFStream& DNF) {
  try {
    DNF.BeginReadSubChunk();
    StartPos = DNF.ReadInt64();
    Size = DNF.ReadInt64();
    Filename = DNF.ReadString();
    DNF.SkipSubChunk();
    return true;
  } catch (...) {
    return false;
  }
}

void RegisterPackagerClasses() {
  // Each TPackager constructor comes through here, possibly on several threads. The class must be
  // registered before ReadListItem can create items from their stored class name.
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterStreamableClass({"TPackageFileListItem", []() -> TObject* { return new TPackageFileListItem(); }});
  });
}

// ---- TFileList ----------------------------------------------------------------------

TFileList::~TFileList() { Clear(); }

// The list is emptied before its items are deleted. In an owning list, entry pointers handed out
// earlier are invalid afterwards.
void TFileList::Clear() {
  std::vector<TPackageFileListItem*> items;
  items.swap(FItems);
  if (FOwnsObjects)
    for (TPackageFileListItem* item : items) delete item;
}

namespace {

// Equal once the letters a to z of both are upper-cased; compared in place, since every
// read through a container looks its name up among all stored names.
bool SameNameASCII(const std::string& a, const std::string& b) {
  // Bytes outside a to z must match exactly, and so must separators. 'a' is 97 and becomes 65,
  // which is 'A'. Neither name needs a copy.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// When several items have the same name, the one added first is found.
TPackageFileListItem* TFileList::FindFilename(const std::string& Filename) const {
  for (TPackageFileListItem* item : FItems)
    if (SameNameASCII(item->Filename, Filename)) return item;
  return nullptr;
}

TFileList* TFileList::ScanForFiles(const std::string& Mask) const {
  TStringList masks;
  masks.SetText(Mask);
  return ScanForFiles(masks);
}

TFileList* TFileList::ScanForFiles(const TStrings& Mask) const {
  // The result does not own its items, so it must not be used after this list has deleted them.
  // The caller owns the result itself.
  auto* result = new TFileList(false);
  for (TPackageFileListItem* item : FItems) {
    // Masks are compared with the part after the last separator, so folders in a stored name play
    // no role.
    size_t cut = item->Filename.find_last_of("/\\");
    std::string name = cut == std::string::npos ? item->Filename : item->Filename.substr(cut + 1);
    for (int32_t i = 0; i < Mask.Count(); ++i)
      if (PathCase::MatchesMask(name, Mask.Get(i))) {
        result->Add(item);
        // Stopping at the first match keeps an item that fits several masks from being added
        // twice.
        break;
      }
  }
  return result;
}

// ---- TPackager ----------------------------------------------------------------------

TPackager::TPackager() : FFiles(std::make_unique<TFileList>(true)) { RegisterPackagerClasses(); }

// ClosePackage comes first because the DNF stream still works on the file stream that
// ClosePackageFile deletes.
TPackager::~TPackager() {
  ClosePackage();
  ClosePackageFile();
}

bool TPackager::WriteData(TStream& Stream, TPackageFileListItem& FileInfo) {
  try {
    DNF->BeginChunk(PackagerChunkData);
    try {
      // The position is taken after the chunk header has been written, so StartPos points at the
      // first byte of the content.
      FileInfo.StartPos = DNF->Position();
      FileInfo.Size = Stream.GetSize();
      int64_t copied = FileInfo.Size > 0 ? DNF->Stream()->CopyFrom(Stream, 0) : 0;
      // A copy that ends early counts as a failure; the throw leads through the handlers below,
      // which close the chunk, to a result of false.
      if (copied != FileInfo.Size) throw EWriteError(RTLConsts::SWriteError);
    } catch (...) {
      // The chunk is closed as it stands: without a list item after it, readers skip it.
      try {
        DNF->EndChunk();
      } catch (...) {
      }
      throw;
    }
    DNF->EndChunk();
    return true;
  } catch (...) {
    return false;
  }
}

bool TPackager::WriteListItem(TPackageFileListItem& FileInfo) {
  try {
    DNF->BeginChunk(PackagerChunkListItem);
    bool ok = false;
    try {
      // The class name goes first because ReadListItem needs it to create the right object before
      // that object reads its fields.
      DNF->WriteString(FileInfo.ClassName());
      ok = FileInfo.WriteToDNF(*DNF);
    } catch (...) {
    }
    DNF->EndChunk();
    return ok;
  } catch (...) {
    return false;
  }
}

// ClosePackage does not call this, because the stream versions of CreatePackage and OpenPackage
// run ClosePackage when PackageFileStream has just been set for them.
void TPackager::ClosePackageFile() {
  delete PackageFileStream;
  PackageFileStream = nullptr;
}

bool TPackager::ReadFileList() {
  FFiles->Clear();
  DNF->GotoFirstChunk();
  bool ok = true;
  int32_t count = DNF->Header.NumChunks;
  for (int32_t i = 0; i < count; ++i) {
    TDNFChunkHeader header;
    DNF->BeginReadChunk(header);
    // One unreadable item makes the whole result false, though the scan goes on. Chunks of other
    // types are passed over.
    if (header.Type_ == PackagerChunkListItem && !ReadListItem()) ok = false;
    DNF->SkipChunk();
  }
  return ok;
}

bool TPackager::ReadListItem() {
  try {
    std::string className = DNF->ReadString();
    TClass cls = GetStreamableClass(className);
    // An unknown class, or one that is no list item, is ignored and not treated as an error, so
    // the rest of the container stays usable.
    if (!cls || !cls->Create) return true;
    TObject* obj = cls->Create();
    auto* item = dynamic_cast<TPackageFileListItem*>(obj);
    if (!item) {
      delete obj;
      return true;
    }
    if (!item->ReadFromDNF(*DNF)) {
      delete item;
      return false;
    }
    FFiles->Add(item);
    return true;
  } catch (...) {
    return false;
  }
}

bool TPackager::WriteEXETrailer() {
  try {
    // The trailer is written through DNF, so this has to run before ClosePackage releases that
    // stream.
    DNF->GotoEnd();
    DNF->WriteData("EPKG", 4);
    DNF->WriteInt64(EXEStartPos);
    DNF->WriteInt64(EXEPartialStream->GetSize());
    return true;
  } catch (...) {
    return false;
  }
}

// FileInfo is taken over in every case: it ends up in the file list or is deleted, also when the
// file cannot be opened.
bool TPackager::AddFile(const std::string& Filename, TPackageFileListItem* FileInfo) {
  TFileStream* file = nullptr;
  try {
    file = new TFileStream(Filename, fmOpenRead | fmShareDenyWrite);
  } catch (...) {
    delete FileInfo;
    return false;
  }
  bool ok = AddStream(*file, FileInfo ? FileInfo : new TPackageFileListItem(Filename));
  delete file;
  return ok;
}

int32_t TPackager::AddFiles(const TStrings& Filenames) {
  int32_t n = 0;
  for (int32_t i = 0; i < Filenames.Count(); ++i)
    if (AddFile(Filenames.Get(i))) ++n;
  return n;
}

bool TPackager::AddStream(TStream& Stream, TPackageFileListItem* FileInfo) {
  if (!FileInfo) return false;
  // While a BeginWriteStream is unfinished nothing else may be added, since its chunk is still
  // growing at the end of the container.
  if (!DNF || (FMode != pmCreatePackage && FMode != pmCreateEXEPackage) || InternalFileInfo) {
    delete FileInfo;
    return false;
  }
  try {
    DNF->GotoEnd();
  } catch (...) {
    delete FileInfo;
    return false;
  }
  // The entry joins the list only after both chunks were written. On failure it is deleted, so the
  // caller must not use it after a false result.
  if (WriteData(Stream, *FileInfo) && WriteListItem(*FileInfo)) {
    FFiles->Add(FileInfo);
    return true;
  }
  delete FileInfo;
  return false;
}

// The returned stream belongs to the packager: the caller writes into it and then calls
// EndWriteStream, which frees it. FileInfo is taken over here, also on failure.
TStream* TPackager::BeginWriteStream(TPackageFileListItem* FileInfo) {
  if (!FileInfo) return nullptr;
  if (InternalFileInfo || !DNF || (FMode != pmCreatePackage && FMode != pmCreateEXEPackage)) {
    delete FileInfo;
    return nullptr;
  }
  try {
    DNF->GotoEnd();
    // The size is not known yet, so a placeholder header holds the space until EndWriteStream
    // writes the real one over it.
    FInternalChunkStart = DNF->WriteDummyChunkHeader();
    FileInfo->StartPos = DNF->Position();
    // The window starts empty and grows with every byte written into it.
    InternalStream = New<TPartialStream>(DNF->Stream(), FileInfo->StartPos, 0);
    InternalStream->ActAsObject();
    InternalStream->SetAllowGrow(true);
    InternalFileInfo = FileInfo;
    return InternalStream;
  } catch (...) {
    FreeInternalStream();
    delete FileInfo;
    return nullptr;
  }
}

bool TPackager::EndWriteStream() {
  if (!InternalFileInfo) return false;
  bool ok = false;
  try {
    DNF->GotoEnd();
    int64_t end = DNF->Position();
    // The length counts the chunk header too. A chunk from 100 to 400 has length 300, and the
    // stored Size is 300 less DNFChunkHeaderSize.
    int64_t length = end - FInternalChunkStart;
    DNF->Seek(FInternalChunkStart);
    DNF->WriteChunkHeader(PackagerChunkData, length);
    DNF->WriteChunk();
    // After the header was rewritten the position is near the chunk's start; without this step the
    // list item would overwrite the content.
    DNF->GotoEnd();
    InternalFileInfo->Size = length - DNFChunkHeaderSize;
    ok = WriteListItem(*InternalFileInfo);
  } catch (...) {
    ok = false;
  }
  FreeInternalStream();
  if (ok)
    FFiles->Add(InternalFileInfo);
  else
    delete InternalFileInfo;
  InternalFileInfo = nullptr;
  return ok;
}

void TPackager::FreeInternalStream() {
  if (InternalStream) {
    // The member is cleared before Free, so it holds no stale pointer if Free throws.
    TPartialStream* s = std::exchange(InternalStream, nullptr);
    try {
      s->Free();
    } catch (...) {
      // Still referenced by someone: it goes with its last reference.
      s->ActAsInterface();
    }
  }
}

void TPackager::FreeEXEStreams() {
  // The window goes before EXEStream because it works on that stream.
  if (EXEPartialStream) {
    TPartialStream* s = std::exchange(EXEPartialStream, nullptr);
    try {
      s->Free();
    } catch (...) {
      s->ActAsInterface();
    }
  }
  delete EXEStream;
  EXEStream = nullptr;
}

bool TPackager::CreatePackage(TStream& Stream) {
  ClosePackage();
  try {
    DNF = New<TDNFStream>(&Stream, ssStreamCreate);
    DNF->SetFormat(PackagerFormat);
    DNF->SetFileFormatVersion(PackagerFileFormatVersion);
    // This gives GetFile a source during creation as well. The stream is borrowed, so it must stay
    // alive until the package is closed.
    FSource = std::make_shared<TContainerSource>(&Stream);
    FMode = pmCreatePackage;
    return true;
  } catch (...) {
    if (DNF) delete DNF;
    DNF = nullptr;
    return false;
  }
}

bool TPackager::CreatePackage(const std::string& Filename) {
  ClosePackage();
  ClosePackageFile();
  // The container is built in a temporary file, and an existing target stays untouched until
  // ClosePackage succeeds.
  std::string temp = CreateTempBeside(Filename);
  if (temp.empty()) return false;
  try {
    PackageFileStream = new TFileStream(temp, fmOpenReadWrite | fmShareDenyWrite);
  } catch (...) {
    ::unlink(temp.c_str());
    return false;
  }
  if (!CreatePackage(*PackageFileStream)) {
    ClosePackageFile();
    ::unlink(temp.c_str());
    return false;
  }
  // These are set only now because CreatePackage for the stream calls ClosePackage, which would
  // take the names as a finished container and move the file into place too early.
  FCreateTarget = Filename;
  FCreateTemp = temp;
  return true;
}

bool TPackager::CreateExePackage(const std::string& ExeFilename) {
  ClosePackage();
  try {
    EXEStream = new TFileStream(ExeFilename, fmOpenReadWrite | fmShareDenyWrite);
    // The container is appended to the executable. For one of 5000 bytes, position 0 of the
    // container is byte 5000 of the file.
    EXEStartPos = EXEStream->GetSize();
    EXEPartialStream = New<TPartialStream>(EXEStream, EXEStartPos, 0);
    EXEPartialStream->ActAsObject();
    EXEPartialStream->SetAllowGrow(true);
    if (CreatePackage(*EXEPartialStream)) {
      // CreatePackage has set pmCreatePackage; this mode is what makes ClosePackage write the
      // trailer.
      FMode = pmCreateEXEPackage;
      return true;
    }
  } catch (...) {
  }
  FreeEXEStreams();
  return false;
}

// The order matters: the trailer needs DNF, DNF needs the streams below it, and the temporary file
// may replace the target only when the container is complete. If a step before the move fails, the
// temporary file is removed and the target keeps its old content.
bool TPackager::ClosePackage() {
  FFailureNote.clear();
  bool ok = true;
  if (InternalFileInfo) {
    FreeInternalStream();
    delete InternalFileInfo;
    InternalFileInfo = nullptr;
  }
  // CreateExePackage and OpenEXEPackage set up their streams and then reach this method through
  // CreatePackage or OpenPackage while the mode is pmNone. The flag keeps those new streams from
  // being freed in that case.
  const bool open = FMode != pmNone;
  if (FMode == pmCreateEXEPackage && !WriteEXETrailer()) ok = false;
  if (DNF) {
    TDNFStream* d = std::exchange(DNF, nullptr);
    try {
      d->Free();  // a created container's header is rewritten here
    } catch (...) {
      ok = false;
      delete d;
    }
  }
  if (open) FreeEXEStreams();
  // Only the packager's share is dropped; windows still open hold their own.
  FSource.reset();
  FFiles->Clear();
  FMode = pmNone;
  if (!FCreateTemp.empty()) {
    std::string temp = std::exchange(FCreateTemp, std::string());
    std::string target = std::exchange(FCreateTarget, std::string());
    if (ok)
      ok = MoveIntoPlace(temp, target, FFailureNote);
    else
      ::unlink(temp.c_str());
  }
  return ok;
}

bool TPackager::OpenPackage(TStream& Stream) {
  ClosePackage();
  try {
    DNF = New<TDNFStream>(&Stream, ssStreamOpenRead);
    // Another format or a single unreadable list item rejects the whole container.
    if (DNF->GetFormat() != PackagerFormat || !ReadFileList()) {
      ClosePackage();
      return false;
    }
    // The list has been read through Stream by now; stored files are read through this source.
    FSource = MakeReadSource(&Stream);
    FMode = pmReadPackage;
    return true;
  } catch (...) {
    ClosePackage();
    return false;
  }
}

bool TPackager::OpenPackage(const std::string& Filename) {
  ClosePackage();
  ClosePackageFile();
  try {
    PackageFileStream = new TFileStream(Filename, fmOpenRead | fmShareDenyWrite);
  } catch (...) {
    return false;
  }
  if (!OpenPackage(*PackageFileStream)) {
    ClosePackageFile();
    return false;
  }
  return true;
}

bool TPackager::OpenEXEPackage(const std::string& EXEFilename) {
  ClosePackage();
  try {
    EXEStream = new TFileStream(EXEFilename, fmOpenRead | fmShareDenyWrite);
    int64_t fileSize = EXEStream->GetSize();
    if (fileSize >= PackagerEXETrailerSize) {
      uint8_t t[PackagerEXETrailerSize];
      EXEStream->SetPosition(fileSize - PackagerEXETrailerSize);
      EXEStream->ReadBuffer(t, sizeof t);
      int64_t start = 0, size = 0;
      // The trailer holds the mark in bytes 0 to 3, the start in 4 to 11 and the size in 12 to 19.
      // Copying avoids reading 64-bit values at unaligned addresses.
      std::memcpy(&start, t + 4, 8);
      std::memcpy(&size, t + 12, 8);
      // The container lies before its trailer, inside the file.
      if (std::memcmp(t, "EPKG", 4) == 0 && start >= 0 && size >= 0 && start <= fileSize - PackagerEXETrailerSize) {
        EXEPartialStream = New<TPartialStream>(EXEStream, start, size, true);
        EXEPartialStream->ActAsObject();
        if (OpenPackage(*EXEPartialStream)) {
          // This replaces the pmReadPackage set by OpenPackage, so that Mode tells an executable
          // from a plain container.
          FMode = pmReadEXEPackage;
          return true;
        }
      }
    }
  } catch (...) {
  }
  FreeEXEStreams();
  return false;
}

// Only the mark is compared; start and size are not checked, so OpenEXEPackage can still fail
// after a true result.
bool TPackager::IsEXEPackage(const std::string& EXEFilename) {
  try {
    TFileStream f(EXEFilename, fmOpenRead | fmShareDenyNone);
    int64_t size = f.GetSize();
    if (size < PackagerEXETrailerSize) return false;
    char magic[4];
    f.SetPosition(size - PackagerEXETrailerSize);
    f.ReadBuffer(magic, 4);
    return std::memcmp(magic, "EPKG", 4) == 0;
  } catch (...) {
    return false;
  }
}

TStream* TPackager::GetFile(const TPackageFileListItem* FileInfo) {
  // Negative values could come from the container's list and are refused here, since the window
  // only limits values that are too large.
  if (!FileInfo || !FSource || FileInfo->StartPos < 0 || FileInfo->Size < 0) return nullptr;
  try {
    auto* window = New<TPackagerFileStream>(FSource, FileInfo->StartPos, FileInfo->Size);
    // The window is handed out as a plain object, which the caller releases with Free, as
    // CopyFileTo does.
    window->ActAsObject();
    return window;
  } catch (...) {
    return nullptr;
  }
}

TStream* TPackager::GetFile(const std::string& Filename) { return GetFile(FFiles->FindFilename(Filename)); }

TStream* TPackager::GetFile(int32_t FileNr) {
  if (FileNr < 0 || FileNr >= FFiles->Count()) return nullptr;
  return GetFile(FFiles->Items(FileNr));
}

int64_t TPackager::GetFileSize(const std::string& FileName) {
  TPackageFileListItem* item = FFiles->FindFilename(FileName);
  // A result of 0 can mean an empty stored file or an unknown name.
  return item ? item->Size : 0;
}

bool TPackager::CopyFileTo(const TPackageFileListItem* FileInfo, const std::string& DstFilename) {
  FFailureNote.clear();
  TStream* src = GetFile(FileInfo);
  if (!src) return false;
  std::string temp;
  bool ok = false;
  try {
    temp = CreateTempBeside(DstFilename);
    if (!temp.empty()) {
      {
        // The inner block closes the new file before it is moved into place.
        TFileStream dst(temp, fmOpenWrite | fmShareDenyWrite);
        int64_t size = src->GetSize();
        src->SetPosition(0);
        // An empty stored file needs no copying, as the temporary file already exists; otherwise a
        // short copy counts as a failure.
        ok = size == 0 || dst.CopyFrom(*src, size) == size;
      }
      if (ok) {
        ok = MoveIntoPlace(temp, DstFilename, FFailureNote);
        temp.clear();
      }
    }
  } catch (...) {
    ok = false;
  }
  if (!temp.empty()) ::unlink(temp.c_str());
  src->Free();
  return ok;
}
