#include "metadata/Vesk.Exif.GraphicSave.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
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

void CopyCount(TStream& In, TStream& Out, int64_t Count) {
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
    CopyCount(temp.Stream(), Stream, size);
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
  if (!replace.Commit()) throw EWriteError(replace.WithFailureNote(RTLConsts::SWriteError));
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
  const int64_t start = InStream.GetPosition();
  // Every segment stays where it was: readers take meaning from the order (a SPIFF or JFIF
  // header must come first). The first EXIF and the first XMP APP1 are replaced in their
  // place; a block the file lacks goes behind the leading APP0 and SPIFF headers, the XMP
  // one behind the EXIF one.
  IPtr<IFoundJPEGSegment> exifSeg, xmpSeg;
  int64_t leadEnd = start + 2;
  {
    TJPEGMarkers markers;
    for (int m = 0xE0; m <= 0xEF; ++m) markers.Include(uint8_t(m));
    for (int m = 0xC0; m <= 0xFE; ++m)
      if (m != jmEOI && (m < 0xD0 || m > 0xD7)) markers.Include(uint8_t(m));
    IPtr<IJPEGHeaderParser> parser = CreateJPEGHeaderParser(&InStream, markers, soReference);
    bool leading = true;
    while (parser->MoveNext()) {
      IPtr<IFoundJPEGSegment> seg = parser->Current();
      const uint8_t m = seg->MarkerNum();
      if (leading && seg->Offset() == leadEnd &&
          (m == jmAPP0 || (m == 0xE8 && seg->Data().GetSize() >= 6 &&
                           std::memcmp(seg->Data().Memory(), "SPIFF\0", 6) == 0))) {
        leadEnd = seg->Offset() + seg->TotalSize();
        continue;
      }
      leading = false;
      if (m != jmAPP1) continue;
      if (!exifSeg && seg->IsExifBlock(true))
        exifSeg = seg;
      else if (!xmpSeg && seg->IsXMPBlock(true))
        xmpSeg = seg;
    }
  }
  // What is written at a place of the source: its new block (none for an Empty one), in
  // place of Skip bytes there.
  struct TEdit {
    int64_t At;
    int64_t Skip;
    IStreamPersistEx* Block;
    const void* Header;
    int32_t HeaderSize;
  };
  std::vector<TEdit> edits;
  const bool newExif = Exif && !Exif->Empty(), newXmp = XMP && !XMP->Empty();
  if (exifSeg && Exif)
    edits.push_back({exifSeg->Offset(), exifSeg->TotalSize(), newExif ? Exif : nullptr, ExifHeader, sizeof ExifHeader});
  else if (!exifSeg && newExif)
    edits.push_back({leadEnd, 0, Exif, ExifHeader, sizeof ExifHeader});
  if (xmpSeg && XMP) {
    edits.push_back({xmpSeg->Offset(), xmpSeg->TotalSize(), newXmp ? XMP : nullptr, XMPSignature, XMPSignatureSize});
  } else if (!xmpSeg && newXmp) {
    const bool exifStays = exifSeg && (!Exif || newExif);
    edits.push_back({exifStays ? exifSeg->Offset() + exifSeg->TotalSize() : leadEnd, 0, XMP, XMPSignature,
                     XMPSignatureSize});
  }
  std::stable_sort(edits.begin(), edits.end(), [](const TEdit& a, const TEdit& b) { return a.At < b.At; });
  WriteJPEGSignature(OutStream);
  InStream.SetPosition(start + 2);
  for (const TEdit& e : edits) {
    CopyCount(InStream, OutStream, e.At - InStream.GetPosition());
    if (e.Block) WriteApp1Block(OutStream, *e.Block, e.Header, e.HeaderSize);
    InStream.SetPosition(e.At + e.Skip);
  }
  CopyCount(InStream, OutStream, InStream.GetSize() - InStream.GetPosition());
  OutStream.SetSize(OutStream.GetPosition());
}
