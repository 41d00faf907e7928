#include "metadata/Vesk.Exif.GraphicSave.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "metadata/Vesk.Exif.JPEG.h"
#include "platform/TempDir.h"

namespace {

// A file stream over a new file made with mkstemp. The name is removed as soon as the
// file is open, or in the destructor when Keep was not called, so no failure leaves it.
class TTemporaryFileStream {
 public:
  TTemporaryFileStream(const std::string& Folder, const std::string& Prefix, bool Anonymous) {
    std::string pattern = Folder;
    if (!pattern.empty() && pattern.back() != '/') pattern += '/';
    pattern += Prefix;
    pattern += "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    int fd = mkstemp(name.data());
    if (fd < 0) throw EFCreateError(Format(RTLConsts::SFCreateErrorEx, pattern, std::strerror(errno)));
    close(fd);
    FName = name.data();
    try {
      FStream = std::make_unique<TFileStream>(FName, fmOpenReadWrite);
    } catch (...) {
      unlink(FName.c_str());
      throw;
    }
    if (Anonymous) {
      unlink(FName.c_str());
      FName.clear();
    }
  }
  ~TTemporaryFileStream() {
    FStream.reset();
    if (!FName.empty()) unlink(FName.c_str());
  }
  TFileStream& Stream() { return *FStream; }
  const std::string& Name() const { return FName; }
  // Closes the file; the caller takes over the name.
  std::string Keep() {
    FStream.reset();
    return std::exchange(FName, std::string());
  }

 private:
  std::unique_ptr<TFileStream> FStream;
  std::string FName;
};

TGraphicSaveRoutine SelectRoutine(TStream& Stream, const TGraphicSaveRoutineSelector& Selector) {
  Stream.SetPosition(0);
  TGraphicSaveRoutine routine;
  Selector(Stream, routine);
  if (!routine) throw EUnsupportedGraphicFormat(SUnsupportedGraphicFormat);
  Stream.SetPosition(0);
  return routine;
}

void CopyRange(TStream& In, TStream& Out, int64_t Count) {
  if (Count > 0) Out.CopyFrom(In, Count);
}

}  // namespace

void SaveMetadataToGraphicStream(TStream& Stream, const TGraphicSaveRoutineSelector& Selector) {
  TGraphicSaveRoutine routine = SelectRoutine(Stream, Selector);
  if (Stream.GetSize() < GraphicInMemoryLimit) {
    TMemoryStream temp;
    routine(Stream, temp);
    Stream.SetPosition(0);
    if (temp.GetSize()) Stream.WriteBuffer(temp.Memory(), temp.GetSize());
    Stream.SetSize(temp.GetSize());
  } else {
    TTemporaryFileStream temp(PlatformFolders::TempFolder(), "pwk-meta-", true);
    routine(Stream, temp.Stream());
    int64_t size = temp.Stream().GetSize();
    temp.Stream().SetPosition(0);
    Stream.SetPosition(0);
    CopyRange(temp.Stream(), Stream, size);
    Stream.SetSize(size);
  }
}

void SaveMetadataToGraphicFile(const std::string& FileName, const TGraphicSaveRoutineSelector& Selector) {
  namespace fs = std::filesystem;
  // A link is followed, so the file it names is replaced rather than the link.
  std::error_code ec;
  fs::path target = fs::canonical(FileName, ec);
  if (ec) target = FileName;
  TFileStream source(target.string(), fmOpenReadWrite);
  TGraphicSaveRoutine routine = SelectRoutine(source, Selector);
  struct stat st {};
  if (fstat(source.Handle(), &st) != 0) throw EFOpenError(Format(RTLConsts::SFOpenErrorEx, FileName, std::strerror(errno)));
  std::string folder = target.has_parent_path() ? target.parent_path().string() : std::string(".");
  std::string prefix = ".";
  prefix += target.filename().string();
  prefix += '.';
  TTemporaryFileStream temp(folder, prefix, false);
  routine(source, temp.Stream());
  // The new file is the user's file: the old one's owner where the process may give it
  // (before the mode, which a change of owner would strip of its set-id bits), its mode.
  if (fchown(temp.Stream().Handle(), st.st_uid, st.st_gid) != 0) {
    // Not permitted: the file stays the process's own.
  }
  if (fchmod(temp.Stream().Handle(), st.st_mode & 07777) != 0 || fsync(temp.Stream().Handle()) != 0)
    throw EWriteError(RTLConsts::SWriteError);
  std::string tempName = temp.Name();
  temp.Stream().SetPosition(0);
  if (std::rename(tempName.c_str(), target.c_str()) != 0)
    throw EFCreateError(Format(RTLConsts::SFCreateErrorEx, FileName, std::strerror(errno)));
  temp.Keep();
}

void SaveMetadataToGraphicObject(IStreamPersist& Graphic, const TGraphicSaveRoutineSelector& Selector) {
  TMemoryStream stream;
  Graphic.SaveToStream(stream);
  SaveMetadataToGraphicStream(stream, Selector);
  stream.SetPosition(0);
  Graphic.LoadFromStream(stream);
}

namespace {

// Writes a block as an APP1 segment: a segment keeps its own marker and data, anything
// else gets the header in front of what it saves.
void WriteApp1Block(TStream& Out, IStreamPersistEx& Block, const void* Header, int32_t HeaderSize) {
  if (IPtr<IJPEGSegment> seg = Supports<IJPEGSegment>(ToIInterface(&Block))) {
    WriteJPEGSegment(Out, *seg);
    return;
  }
  auto* seg = New<TUserJPEGSegment>(jmAPP1);
  IPtr<IJPEGSegment> hold(seg);
  seg->Data().WriteBuffer(Header, HeaderSize);
  Block.SaveToStream(seg->Data());
  WriteJPEGSegment(Out, *seg);
}

}  // namespace

void RewriteJPEGApp1Segments(TStream& InStream, TStream& OutStream, IStreamPersistEx* Exif, IStreamPersistEx* XMP) {
  if (!StartsWithJPEGSignature(InStream)) throw EInvalidJPEGHeader(SInvalidJPEGHeader);
  int64_t start = InStream.GetPosition();
  WriteJPEGSignature(OutStream);
  std::vector<IPtr<IFoundJPEGSegment>> listed;
  IPtr<IStreamPersistEx> exifBlock(Exif), xmpBlock(XMP);
  bool exifSeen = false, xmpSeen = false;
  {
    IPtr<IJPEGHeaderParser> parser = CreateJPEGHeaderParser(&InStream, {jmAPP0, jmAPP1}, soReference);
    while (parser->MoveNext()) {
      IPtr<IFoundJPEGSegment> seg = parser->Current();
      if (seg->MarkerNum() == jmAPP0) {
        WriteJPEGSegment(OutStream, *seg);
        listed.push_back(seg);
      } else if (!exifSeen && seg->IsExifBlock(true)) {
        exifSeen = true;
        listed.push_back(seg);
        if (!Exif) exifBlock = Supports<IStreamPersistEx>(seg);
      } else if (!xmpSeen && seg->IsXMPBlock(true)) {
        xmpSeen = true;
        listed.push_back(seg);
        if (!XMP) xmpBlock = Supports<IStreamPersistEx>(seg);
      }
    }
  }
  if (exifBlock && !exifBlock->Empty()) WriteApp1Block(OutStream, *exifBlock, ExifHeader, sizeof ExifHeader);
  if (xmpBlock && !xmpBlock->Empty()) WriteApp1Block(OutStream, *xmpBlock, XMPSignature, XMPSignatureSize);
  InStream.SetPosition(start + 2);
  for (const auto& seg : listed) {
    CopyRange(InStream, OutStream, seg->Offset() - InStream.GetPosition());
    InStream.SetPosition(seg->Offset() + seg->TotalSize());
  }
  CopyRange(InStream, OutStream, InStream.GetSize() - InStream.GetPosition());
  OutStream.SetSize(OutStream.GetPosition());
}
