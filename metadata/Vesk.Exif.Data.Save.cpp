// Writing the EXIF data object: the EXIF block laid out afresh around a kept maker note,
// and the save routines that put it into JPEG, PSD and TIFF files.
#include <cstring>

#include "metadata/Vesk.Exif.Adobe.h"
#include "metadata/Vesk.Exif.Data.h"
#include "metadata/Vesk.Exif.GraphicSave.h"
#include "metadata/Vesk.Exif.JPEG.h"

namespace {

struct TSectionLayout {
  int64_t Offset = 0;
  int64_t DirSize = 0;   // 0: not written
  int64_t DataSize = 0;  // out-of-line data (and the thumbnail JPEG for esThumbnail)
};

constexpr TTiffTagID PointerTagOf(TExifSectionKind Kind) {
  switch (Kind) {
    case esDetails: return ttExifOffset;
    case esGPS: return ttGPSOffset;
    case esInterop: return ttInteropOffset;
    case esThumbnail: return 0x0201;
    default: return 0;
  }
}

// The EXIF data object as a block the JPEG and TIFF writers can ask to save itself.
class TExifDataBlock : public TNoRefCountInterfacedObject, public virtual IStreamPersistEx {
 public:
  explicit TExifDataBlock(TExifData& AData) : FData(AData) {}
  PWK_QUERY_INTERFACES(TNoRefCountInterfacedObject, IStreamPersistEx, IStreamPersist)
  void LoadFromStream(TStream& Stream) override { FData.LoadFromStream(Stream); }
  void SaveToStream(TStream& Stream) override { FData.SaveToStream(Stream); }
  bool Empty() override { return FData.Empty(); }

 private:
  TExifData& FData;
};

bool IsFirstDirectory(const IPtr<ITiffDirectory>& Dir) { return Dir && !Dir->Parent() && Dir->Index() == 0; }

// The callback of the EXIF sub-directory: its Interop pointer, as loaded, holds the offset
// the Interop directory had in the source. The object's Interop section is written as a
// directory of its own and the pointer is made to lead to it; without Interop tags the
// pointer goes, so none is left pointing at nothing.
class TExifDetailsRewriteCallback : public TInterfacedObject, public virtual ITiffRewriteCallback {
 public:
  explicit TExifDetailsRewriteCallback(TExifData& AData) : FData(AData) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, ITiffRewriteCallback)

  void AddTagsToWrite(TTiffDirectoryRewriter& Rewriter) override {
    TExtendableExifSection& interop = FData[esInterop];
    if (interop.Count() > 0)
      Rewriter.AddSubDirectory(ttInteropOffset, IPtr<ITiffDirectory>(&interop), IPtr<ITiffRewriteCallback>());
  }

  void ShouldWriteTag(const IPtr<ITiffDirectory>&, TTiffTagID TagID, uint16_t, bool& WriteTag) override {
    if (TagID == ttInteropOffset) WriteTag = false;
  }

 private:
  TExifData& FData;
};

// The TIFF routine's callback: only the first directory changes; its descriptive tags
// are replaced by the object's own, and the EXIF and GPS directories by the object's.
class TExifTiffRewriteCallback : public TInterfacedObject, public virtual ITiffRewriteCallback {
 public:
  explicit TExifTiffRewriteCallback(TExifData& AData) : FData(AData) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, ITiffRewriteCallback)

  void AddTagsToWrite(TTiffDirectoryRewriter& Rewriter) override {
    if (!IsFirstDirectory(Rewriter.Source())) return;
    TExtendableExifSection& details = FData[esDetails];
    TExtendableExifSection& gps = FData[esGPS];
    // Interop tags alone still need the EXIF directory that points to them.
    if (details.Count() > 0 || FData[esInterop].Count() > 0)
      Rewriter.AddSubDirectory(ttExifOffset, IPtr<ITiffDirectory>(&details),
                               IPtr<ITiffRewriteCallback>(New<TExifDetailsRewriteCallback>(FData)));
    if (gps.Count() > 0) Rewriter.AddSubDirectory(ttGPSOffset, IPtr<ITiffDirectory>(&gps), IPtr<ITiffRewriteCallback>());
    for (TExifTag* t : FData[esGeneral].Tags())
      if (t->GetID() != ttExifOffset && t->GetID() != ttGPSOffset && IsDescriptiveTiffTag(t->GetID(), t->GetDataType()))
        Rewriter.AddTag(IPtr<ITiffTag>(t));
  }

  void ShouldWriteTag(const IPtr<ITiffDirectory>& Source, TTiffTagID TagID, uint16_t DataType,
                      bool& WriteTag) override {
    if (IsFirstDirectory(Source) && IsDescriptiveTiffTag(TagID, DataType)) WriteTag = false;
  }

 private:
  TExifData& FData;
};

// Values and directories start on word boundaries, as the TIFF structure asks: an odd-sized
// value is followed by one zero byte.
constexpr int64_t Padded(int64_t Size) { return Size + (Size & 1); }

void CheckOffset(int64_t Offset) {
  if (Offset < 0 || Offset > MaxExifBlockSize) throw EInvalidTiffData("EXIF data too large to save");
}

}  // namespace

void TExifData::SaveToStream(TStream& Stream) {
  if (RemovePaddingTagsOnSave) RemovePaddingTags();
  const int64_t base = Stream.GetPosition();
  TSectionLayout layout[esMakerNote + 1];
  TExifTag* pointers[esMakerNote + 1] = {};
  int64_t jpegSize = 0;

  auto prepare = [&](TExifSectionKind Kind, std::initializer_list<TExifSectionKind> Children) {
    TExtendableExifSection& section = Sections(Kind);
    for (TExifSectionKind child : Children) {
      if (layout[child].DirSize > 0 || child == Kind)
        pointers[child] = section.AddOrUpdate(PointerTagOf(child), tdLongWord, 1);
      else
        section.Remove(PointerTagOf(child));
    }
    if (Kind != esGeneral && section.Count() == 0) return;
    int64_t data = 0;
    for (TExifTag* t : section.Tags())
      if (t->DataSize() > 4) data += Padded(t->DataSize());
    layout[Kind].DataSize = data;
    layout[Kind].DirSize = int64_t(section.Count()) * 12 + 6;
  };

  prepare(esInterop, {});
  prepare(esGPS, {});

  // A maker note's inner offsets are known only to the camera: it stays where it was.
  TExtendableExifSection& details = Sections(esDetails);
  TExifTag* makerNote = details.Find(ttMakerNote);
  int64_t makerNoteOffset = 0, makerNoteRoom = 0;
  if (makerNote && makerNote->OriginalDataOffset() != 0 && makerNote->DataSize() > 4) {
    makerNoteOffset = makerNote->OriginalDataOffset();
    // A grown maker note keeps its place, with room for its new size.
    makerNoteRoom = std::max<int64_t>(makerNote->OriginalDataSize(), makerNote->DataSize());
    TExifTag* schema = details.Find(ttOffsetSchema);
    if (schema && schema->GetDataType() == tdLongInt && schema->GetElementCount() == 1) {
      int32_t shift;
      std::memcpy(&shift, schema->DataBytes(), 4);
      const int64_t moved = makerNoteOffset - shift;
      // A shift into the header or beyond any sane block size is not applied.
      if (moved >= 8 && moved + makerNoteRoom <= MaxExifBlockSize) {
        makerNoteOffset = moved;
        std::memset(schema->FBuffer.data(), 0, 4);
      }
    }
    // A loaded offset that cannot hold the note (inside the header, or absurdly far) is
    // given up: the note is then written like any other tag.
    if (makerNoteOffset < 8 || makerNoteOffset + makerNoteRoom > MaxExifBlockSize) makerNote = nullptr;
  } else {
    makerNote = nullptr;
  }

  prepare(esDetails, {esInterop});
  if (makerNote) layout[esDetails].DataSize -= Padded(makerNote->DataSize());

  TMemoryStream thumb;
  TExifTag* stripOffsets = nullptr;
  if (HasThumbnail()) {
    Thumbnail().SaveToStream(thumb);
    thumb.SetPosition(0);
    thumb.SetSize(MeasureJPEGStream(thumb, false));
    if (thumb.GetSize() > MaxSavedThumbnailSize) {
      // Too big for an APP1 beside the rest: made to fit 160 × 120 and re-encoded.
      TRGBPixels pixels;
      if (!Thumbnail().Decode(pixels)) throw EInvalidTiffData("Oversized thumbnail cannot be decoded");
      int32_t w = pixels.Width, h = pixels.Height;
      if (w > 160 || h > 120) FitThumbnailSize(pixels.Width, pixels.Height, 160, 120, w, h);
      TExifJPEGImage image;
      if (!image.Encode(w == pixels.Width && h == pixels.Height ? pixels : StretchRGBPixels(pixels, w, h), 90))
        throw EInvalidTiffData("Oversized thumbnail cannot be re-encoded");
      SetThumbnail(&image);
      thumb.SetSize(0);
      Thumbnail().SaveToStream(thumb);
    }
    jpegSize = thumb.GetSize();
    TExtendableExifSection& t = Sections(esThumbnail);
    t.SetWordValue(0x0103, 0, 6);
    t.SetLongWordValue(0x0202, 0, uint32_t(jpegSize));
    prepare(esThumbnail, {esThumbnail});
    layout[esThumbnail].DataSize += jpegSize;
  } else if (HasUnreadThumbnail() && Sections(esThumbnail).Count() > 0) {
    // IFD1 keeps the picture it held, unread: its bytes go where a JPEG thumbnail would.
    thumb.WriteBuffer(FThumbnailBytes.data(), int64_t(FThumbnailBytes.size()));
    jpegSize = thumb.GetSize();
    TExtendableExifSection& t = Sections(esThumbnail);
    if (FThumbnailOffsetsTag == 0x0201) {
      prepare(esThumbnail, {esThumbnail});
    } else {
      // The strip offsets are set once the layout is known; as LONGs, since they may not
      // fit 16 bits where they land.
      stripOffsets = t.AddOrUpdate(FThumbnailOffsetsTag, tdLongWord, int32_t(FThumbnailBlocks.size()));
      prepare(esThumbnail, {});
    }
    layout[esThumbnail].DataSize += jpegSize;
  } else if (Sections(esThumbnail).Count() > 0) {
    // IFD1 without a picture (writers leave one holding only the thumbnail's resolution)
    // goes back with its tags; entries that would name a picture's bytes name none. A
    // thumbnail of length 0 keeps its offset and length: the offset then names the end of
    // the directory's data, where its no bytes lie.
    TExtendableExifSection& t = Sections(esThumbnail);
    uint32_t length = 1;
    const bool empty = t.Find(0x0201) && t.TryGetLongWordValue(0x0202, 0, length) && length == 0;
    t.Remove(std::vector<TTiffTagID>{0x0111, 0x0117});
    if (!empty) t.Remove(std::vector<TTiffTagID>{0x0201, 0x0202});
    if (t.Count() > 0) prepare(esThumbnail, empty ? std::initializer_list<TExifSectionKind>{esThumbnail}
                                                  : std::initializer_list<TExifSectionKind>{});
  }

  prepare(esGeneral, {esDetails, esGPS});

  for (int k = esGeneral; k <= esMakerNote; ++k) {
    TSectionLayout& l = layout[k];
    if (k == esGeneral)
      l.Offset = 8;
    else
      l.Offset = Padded(layout[k - 1].Offset + layout[k - 1].DirSize + layout[k - 1].DataSize);
    if (makerNote && l.DirSize != 0 && l.Offset + l.DirSize + l.DataSize > makerNoteOffset && l.Offset < makerNoteOffset + makerNoteRoom)
      l.Offset = Padded(makerNoteOffset + makerNoteRoom);
    CheckOffset(l.Offset + l.DirSize + l.DataSize);
    if (TExifTag* p = pointers[k]) {
      const uint32_t v =
          uint32_t(k == esThumbnail ? l.Offset + l.DirSize + l.DataSize - jpegSize : l.Offset);
      std::memcpy(p->FBuffer.data(), &v, 4);
    }
    if (k == esThumbnail && stripOffsets && l.DirSize != 0) {
      uint32_t v = uint32_t(l.Offset + l.DirSize + l.DataSize - jpegSize);
      for (size_t i = 0; i < FThumbnailBlocks.size(); ++i) {
        std::memcpy(stripOffsets->FBuffer.data() + 4 * i, &v, 4);
        v += FThumbnailBlocks[i];
      }
    }
  }

  WriteTiffHeader(Stream, FEndianness, uint32_t(layout[esGeneral].Offset));
  for (int k = esGeneral; k <= esMakerNote; ++k) {
    const TSectionLayout& l = layout[k];
    if (l.DirSize == 0) continue;
    TExifSection& section = SectionNoLoad(TExifSectionKind(k));
    Stream.SetPosition(base + l.Offset);
    WriteWord(Stream, uint16_t(section.Count()), FEndianness);
    int64_t cursor = l.Offset + l.DirSize;
    for (TExifTag* t : section.Tags()) {
      if (t == makerNote) {
        t->WriteHeader(Stream, FEndianness, uint32_t(makerNoteOffset));
        continue;
      }
      t->WriteHeader(Stream, FEndianness, uint32_t(cursor));
      if (t->DataSize() > 4) cursor += Padded(t->DataSize());
    }
    uint32_t next = 0;
    if (k == esGeneral && layout[esThumbnail].DirSize != 0) next = uint32_t(layout[esThumbnail].Offset);
    WriteLongWord(Stream, next, FEndianness);
    for (TExifTag* t : section.Tags())
      if (t != makerNote && t->DataSize() > 4) {
        t->WriteOffsettedData(Stream, FEndianness);
        if (t->DataSize() & 1) {
          const uint8_t zero = 0;
          Stream.WriteBuffer(&zero, 1);
        }
      }
  }
  if (jpegSize) Stream.WriteBuffer(thumb.Memory(), size_t(jpegSize));
  if (makerNote) {
    // What lies between the last section and a far maker note is zeros.
    const int64_t end = Stream.GetPosition();
    if (end < base + makerNoteOffset) {
      std::vector<uint8_t> zeros(size_t(base + makerNoteOffset - end), 0);
      Stream.WriteBuffer(zeros.data(), zeros.size());
    }
    Stream.SetPosition(base + makerNoteOffset);
    Stream.WriteBuffer(makerNote->DataBytes(), size_t(makerNote->DataSize()));
    const int64_t room = base + makerNoteOffset + makerNoteRoom;
    if (Stream.GetPosition() < room) {
      std::vector<uint8_t> zeros(size_t(room - Stream.GetPosition()), 0);
      Stream.WriteBuffer(zeros.data(), zeros.size());
    }
  }
}

// ---- saving into graphics ----

void TExifData::GetGraphicSaveMethod(TStream& Stream, std::function<void(TStream&, TStream&)>& Routine) {
  TEndianness order;
  if (StartsWithJPEGSignature(Stream))
    Routine = [this](TStream& i, TStream& o) { DoSaveToJPEG(i, o); };
  else if (StartsWithPSDSignature(Stream))
    Routine = [this](TStream& i, TStream& o) { DoSaveToPSD(i, o); };
  else if (TryReadTiffHeader(Stream, order))
    Routine = [this](TStream& i, TStream& o) { DoSaveToTIFF(i, o); };
}

void TExifData::SaveToGraphic(const std::string& FileName) {
  SaveMetadataToGraphicFile(FileName, [this](TStream& s, TGraphicSaveRoutine& r) { GetGraphicSaveMethod(s, r); });
}

void TExifData::SaveToGraphic(IStreamPersist& Graphic) {
  SaveMetadataToGraphicObject(Graphic, [this](TStream& s, TGraphicSaveRoutine& r) { GetGraphicSaveMethod(s, r); });
}

void TExifData::SaveToGraphic(TStream& Graphic) {
  Graphic.SetPosition(0);
  SaveMetadataToGraphicStream(Graphic, [this](TStream& s, TGraphicSaveRoutine& r) { GetGraphicSaveMethod(s, r); });
}

void TExifData::DoSaveToJPEG(TStream& InStream, TStream& OutStream) {
  TExifSection& details = SectionNoLoad(esDetails);
  if (details.Find(0xA002) || details.Find(0xA003)) {
    const int64_t keep = InStream.GetPosition();
    IPtr<IJPEGHeaderParser> parser =
        CreateJPEGHeaderParser(&InStream, {0xC0, 0xC1, 0xC2, 0xC3, 0xC5, 0xC6, 0xC7}, soReference);
    while (parser->MoveNext()) {
      TMetadataBlockDataStream& data = parser->Current()->Data();
      if (data.GetSize() < 6) continue;
      const uint8_t* p = static_cast<const uint8_t*>(data.Memory());
      SetExifImageWidth(TLongWordTagValue(JPEGFrameWidth(p)));
      SetExifImageHeight(TLongWordTagValue(JPEGFrameHeight(p)));
      break;
    }
    InStream.SetPosition(keep);
  }
  // A memory stream grown write by write reallocates (and copies) the picture over and
  // over: it is sized for the whole picture once; the rewrite cuts it to what it wrote.
  if (auto* mem = dynamic_cast<TMemoryStream*>(&OutStream); mem && mem->GetSize() == 0) {
    mem->SetSize(InStream.GetSize() - InStream.GetPosition() + 2 * 65536);
    mem->SetPosition(0);
  }
  TExifDataBlock block(*this);
  RewriteJPEGApp1Segments(InStream, OutStream, &block, FXMPPacket.get());
}

void TExifData::DoSaveToPSD(TStream& InStream, TStream& OutStream) {
  const int64_t start = InStream.GetPosition();
  std::vector<IPtr<IAdobeResBlock>> blocks;
  if (!FEmbeddedIPTC->Empty()) blocks.push_back(CreateAdobeBlock(AdobeIPTCTypeID, FEmbeddedIPTC.get()));
  if (FXMPPacket->DataToLazyLoad() || FXMPPacket->SchemaCount() > 0)
    blocks.push_back(CreateAdobeBlock(AdobeXMPTypeID, FXMPPacket.get()));
  TPSDInfo info;
  {
    IPtr<IAdobeResBlockParser> parser = CreateAdobeResBlockParser(&InStream, info, soReference);
    IPtr<IAdobeResBlockEnumerator> e = parser->GetEnumerator();
    while (e->MoveNext())
      if (!e->Current()->IsExifBlock(true) && !e->Current()->IsXMPBlock(true)) blocks.push_back(e->Current());
  }
  Sections(esGeneral).Remove(std::vector<TTiffTagID>{ttXMP, ttIPTC});
  TExifDataBlock self(*this);
  if (!Empty()) blocks.insert(blocks.begin(), CreateAdobeBlock(AdobeExifTypeID, &self));
  WritePSDHeader(OutStream, info);
  WriteAdobeResBlocks(OutStream, blocks);
  const int64_t rest = start + info.LayersSectionOffset();
  // A resource section claiming more than the file holds: the file is cut short.
  if (rest > InStream.GetSize()) throw EReadError("PSD image resources reach past the end of the file");
  InStream.SetPosition(rest);
  if (InStream.GetSize() > rest) OutStream.CopyFrom(InStream, InStream.GetSize() - rest);
  OutStream.SetSize(OutStream.GetPosition());
}

void TExifData::DoSaveToTIFF(TStream& InStream, TStream& OutStream) {
  RewriteTiff(InStream, OutStream, IPtr<ITiffRewriteCallback>(New<TExifTiffRewriteCallback>(*this)));
}
