#include "metadata/Vesk.Exif.GraphicSave.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "metadata/Vesk.Exif.JPEG.h"
#include "platform/SafeReplace.h"
#include "platform/TempDir.h"

namespace {

// An anonymous temporary file: made with mkstemp and unlinked at once, so no failure
// leaves it behind.
class TTemporaryFileStream {
 public:
  TTemporaryFileStream(const std::string& Folder, const std::string& Prefix) {
    std::string pattern = Folder;
    if (!pattern.empty() && pattern.back() != '/') pattern += '/';
    pattern += Prefix;
    pattern += "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    int fd = mkstemp(name.data());
    if (fd < 0) throw EFCreateError(Format(RTLConsts::SFCreateErrorEx, pattern, std::strerror(errno)));
    close(fd);
    try {
      FStream = std::make_unique<TFileStream>(name.data(), fmOpenReadWrite);
    } catch (...) {
      unlink(name.data());
      throw;
    }
    unlink(name.data());
  }
  TFileStream& Stream() { return *FStream; }

 private:
  std::unique_ptr<TFileStream> FStream;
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
    TTemporaryFileStream temp(PlatformFolders::TempFolder(), "pwk-meta-");
    routine(Stream, temp.Stream());
    int64_t size = temp.Stream().GetSize();
    temp.Stream().SetPosition(0);
    Stream.SetPosition(0);
    CopyRange(temp.Stream(), Stream, size);
    Stream.SetSize(size);
  }
}

void SaveMetadataToGraphicFile(const std::string& FileName, const TGraphicSaveRoutineSelector& Selector) {
  // The new file replaces the one FileName names (a link stays a link), keeps its mode and
  // owner, and is renamed over it only when complete.
  PlatformFiles::TSafeReplace replace;
  if (!replace.Begin(FileName)) throw EFCreateError(Format(RTLConsts::SFCreateErrorEx, FileName, std::strerror(errno)));
  replace.CloseFd();
  {
    TFileStream source(replace.Target(), fmOpenReadWrite);
    TGraphicSaveRoutine routine = SelectRoutine(source, Selector);
    TFileStream out(replace.TempName(), fmOpenReadWrite);
    routine(source, out);
  }
  if (!replace.Commit()) throw EWriteError(RTLConsts::SWriteError);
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
