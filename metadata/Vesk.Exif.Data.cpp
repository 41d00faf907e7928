// The EXIF data object: its sections, change notification, thumbnail, and loading from
// JPEG, PSD and TIFF files and bare EXIF blocks.
#include "metadata/Vesk.Exif.Data.h"

#include <cmath>

#include "metadata/Vesk.Exif.Adobe.h"
#include "metadata/Vesk.Exif.JPEG.h"

// ---- TCustomExifData ----

TCustomExifData::TCustomExifData(bool ExtendableSections) {
  FEmbeddedIPTC = std::make_unique<TIPTCData>();
  // Kinds start at esUserDefined (0), which gets no section here, so a section's slot is its kind
  // minus esGeneral: esGeneral sits at 0 and esMakerNote at 5.
  for (int k = esGeneral; k <= esMakerNote; ++k) {
    if (ExtendableSections)
      FSections[k - esGeneral] = std::make_unique<TExtendableExifSection>(this, TExifSectionKind(k));
    else
      FSections[k - esGeneral] = std::make_unique<TExifSection>(this, TExifSectionKind(k));
  }
  FXMPPacket = std::make_unique<TContainedXMPPacket>();
  // The type is a pointer to a static class record and is compared by address, so the unrecognised
  // record serves as the "no maker note known" state that Sections tests.
  FMakerNoteType = &MakerNoteClass<TUnrecognizedMakerNote>();
  FXMPPacket->SetUpdatePolicy(xwUpdateIfExists);
  // These value objects keep a link back to this object and fetch its sections when they are used,
  // not while they are being built.
  FResolution = std::make_unique<TImageResolution>(*this);
  FFocalPlaneResolution = std::make_unique<TFocalPlaneResolution>(*this);
  FThumbnailResolution = std::make_unique<TThumbnailResolution>(*this);
  FExifVersion = std::make_unique<TExifVersion>(this);
  FFlashPixVersion = std::make_unique<TFlashPixVersion>(this);
  FInteropVersion = std::make_unique<TInteropVersion>(this);
  FGPSVersion = std::make_unique<TGPSVersion>(this);
  FFlash = std::make_unique<TExifFlashInfo>(*this);
  FISOSpeedRatings = std::make_unique<TISOSpeedRatings>(*this);
  // The number is the tag of the coordinate itself; its direction letter is taken from the tag one
  // below, so 2 pairs with 1 and 22 with 21.
  FGPSLatitude = std::make_unique<TGPSLatitude>(*this, 2);
  FGPSLongitude = std::make_unique<TGPSLongitude>(*this, 4);
  FGPSDestLatitude = std::make_unique<TGPSLatitude>(*this, 20);
  FGPSDestLongitude = std::make_unique<TGPSLongitude>(*this, 22);
  FGPSAltitude = std::make_unique<TGPSAltitude>(*this);
  FGPSSpeed = std::make_unique<TGPSSpeed>(*this);
  FGPSTrack = std::make_unique<TGPSTrack>(*this);
  FGPSImgDirection = std::make_unique<TGPSImgDirection>(*this);
  FGPSDestBearing = std::make_unique<TGPSDestBearing>(*this);
  FGPSDestDistance = std::make_unique<TGPSDestDistance>(*this);
}

TCustomExifData::~TCustomExifData() {
  // With the count raised and never lowered again, a Changed call made during teardown only sets a
  // flag and cannot reach OnChange on a half-destroyed object.
  ++FUpdateCount;
  // The maker note holds a pointer into its section, so it goes before the sections do.
  FMakerNoteValue.reset();
  for (auto& s : FSections) s.reset();
  FXMPPacket.reset();
  FEmbeddedIPTC.reset();
  FThumbnailOrNil.reset();
}

// The whole clearing runs as one update, so listeners get at most one OnChange, raised by the
// matching EndUpdate, or by an outer one if an update was already open.
void TCustomExifData::Clear(bool XMPPacketToo) {
  BeginUpdate();
  try {
    if (FThumbnailOrNil) {
      FThumbnailOrNil.reset();
      Changed(nullptr);
    }
    DropUnreadThumbnail();
    // This comes before the sections are emptied, so no maker-note object is left describing a
    // section that has lost its tags.
    ResetMakerNoteType();
    for (auto& s : FSections) s->Clear();
    // IPTC found in earlier EXIF data must not outlive it.
    FEmbeddedIPTC->Clear();
    if (XMPPacketToo) FXMPPacket->Clear();
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// Updates nest, and only the call that brings the count back to 0 reports the collected changes. A
// call without a matching BeginUpdate is ignored.
void TCustomExifData::EndUpdate() {
  if (FUpdateCount <= 0) return;
  if (--FUpdateCount == 0 && FChangedWhileUpdating) {
    // Cleared before Changed runs, so an OnChange handler that opens and closes an update of its
    // own does not raise the same notification again.
    FChangedWhileUpdating = false;
    Changed(nullptr);
  }
}

// While an update is open neither FModified nor OnChange is touched; both wait for the last
// EndUpdate. The loaders rely on this: they reset the pending flag first and so finish without a
// notification.
void TCustomExifData::Changed(TExifSection*) {
  if (FUpdateCount > 0) {
    FChangedWhileUpdating = true;
    return;
  }
  FModified = true;
  if (OnChange) OnChange(*this);
}

// Setting true takes the full notification path and may be deferred by an open update. Setting
// false only lowers the flag and tells nobody.
void TCustomExifData::SetModified(bool Value) {
  if (Value)
    Changed(nullptr);
  else
    FModified = false;
}

void TCustomExifData::SetEndianness(TEndianness Value) {
  // Tag values are held in machine order, so a new byte order converts nothing and only has to be
  // recorded as a change.
  if (Value == FEndianness) return;
  FEndianness = Value;
  Changed(nullptr);
}

// Looks at the sections directly, so asking does not create the maker-note object. The XMP packet
// and the IPTC data do not count as content here.
bool TCustomExifData::Empty() const {
  for (const auto& s : FSections)
    if (s->Count() > 0) return false;
  return !HasThumbnail();
}

TExifSection& TCustomExifData::Sections(TExifSectionKind Kind) {
  // Only a recognised maker note is worth creating: building the object is what fills the section.
  // With the unrecognised type the section is returned as it stands.
  if (Kind == esMakerNote && FMakerNoteType != &MakerNoteClass<TUnrecognizedMakerNote>()) MakerNote();
  return SectionNoLoad(Kind);
}

bool TCustomExifData::TEnumerator::MoveNext() {
  // FCurrent already names esGeneral at the start, so the first call only marks the start and
  // later calls advance. After esMakerNote it returns false and stays there.
  if (!FDoneFirst) {
    FDoneFirst = true;
    return true;
  }
  if (FCurrent == esMakerNote) return false;
  FCurrent = TExifSectionKind(FCurrent + 1);
  return true;
}

bool TCustomExifData::HasMakerNote() const {
  TExifTag* t = FSections[esDetails - esGeneral]->Find(ttMakerNote);
  // Four bytes or fewer would fit in the directory entry itself, so a count of 4 is refused and 5
  // is the smallest accepted.
  return t && t->GetDataType() == tdUndefined && t->GetElementCount() >= 5;
}

void TCustomExifData::ResetMakerNoteType() {
  FMakerNoteType = &MakerNoteClass<TUnrecognizedMakerNote>();
  FMakerNoteValue.reset();
}

TExifJPEGImage& TCustomExifData::GetThumbnailObject() {
  // The object is created on demand and may stay empty, which is why HasThumbnail tests its
  // content as well as the pointer.
  if (!FThumbnailOrNil) {
    FThumbnailOrNil = std::make_unique<TExifJPEGImage>();
    FThumbnailOrNil->OnChange = [this](TExifJPEGImage& Sender) { ThumbnailChanged(Sender); };
  }
  return *FThumbnailOrNil;
}

void TCustomExifData::SetThumbnailObject(const TExifJPEGImage* Value) {
  // A thumbnail set or removed replaces whatever picture IFD1 held.
  DropUnreadThumbnail();
  if (!Value || Value->Empty()) {
    if (FThumbnailOrNil) {
      FThumbnailOrNil.reset();
      Changed(nullptr);
    }
    return;
  }
  // Handing the object its own thumbnail is a no-op for the picture.
  if (Value == FThumbnailOrNil.get()) return;
  GetThumbnailObject().Assign(Value);
}

void TCustomExifData::ThumbnailChanged(TExifJPEGImage& Sender) {
  SetModified(true);
  // Only the thumbnail currently held may alter the section; any other sender just marks the data
  // as modified.
  if (&Sender != FThumbnailOrNil.get()) return;
  TExifSection& s = SectionNoLoad(esThumbnail);
  // The size tags are kept in step only if the section has at least one of them, in which case
  // both are written. A section with neither gains none.
  if (s.Find(ttImageWidth) || s.Find(ttImageHeight)) {
    s.SetWordValue(ttImageWidth, 0, uint16_t(Sender.Width()));
    s.SetWordValue(ttImageHeight, 0, uint16_t(Sender.Height()));
  }
}

namespace {

// The raw bytes of an entry as they lie in the stream (not swapped to machine order, so a
// block stored as LONG in a big-endian file keeps its byte sequence).
IPtr<IMetadataBlock> RawEntryBlock(ITiffParser& Parser, const TTiffTagInfo& Info) {
  if (!Info.IsWellFormed() || Info.DataSize() == 0) return nullptr;
  TStream& s = Parser.Stream();
  int64_t at = Parser.BasePosition() + Info.DataOffset;
  // The start is checked first, so the subtraction cannot go negative, and no sum is formed that
  // could overflow. In a stream of 100 bytes with the value at 90, 10 bytes pass and 11 give nil.
  if (at < 0 || at > s.GetSize() || Info.DataSize() > s.GetSize() - at) return nullptr;
  s.SetPosition(at);
  return IPtr<IMetadataBlock>(New<TMetadataBlock>(s, Info.DataSize()));
}

const TTiffTagInfo* FindInfo(const TTiffTagInfoDynArray& Infos, TTiffTagID ID) {
  for (const TTiffTagInfo& t : Infos) {
    // The search counts on ascending IDs and gives up at the first larger one. The result points
    // into Infos, so the caller must keep that array alive while using it.
    if (t.ID < ID) continue;
    return t.ID == ID ? &t : nullptr;
  }
  return nullptr;
}

}  // namespace

void TCustomExifData::LoadFromTiffStream(TStream& Stream, bool TiffImageSource) {
  // Data that opens with the EXIF header is a bare EXIF block whatever the caller said, so the
  // rules for TIFF images are switched off.
  if (TryReadHeader(Stream, ExifHeader, 6, false)) TiffImageSource = false;
  BeginUpdate();
  try {
    IPtr<ITiffParser> parser = CreateTiffParser(&Stream, soReference);
    FOffsetBase = parser->BasePosition();
    FEndianness = parser->Endianness();
    TTiffParserEnumerator chain = parser->GetEnumerator();
    int index = 0;
    // The first directory fills the general section and the second the thumbnail section; the
    // chain is not followed further.
    while (chain.MoveNext()) {
      IPtr<IFoundTiffDirectory> dir = chain.Current();
      if (index == 0) {
        SectionNoLoad(esGeneral).Load(*dir, TiffImageSource);
        TTiffTagInfoDynArray infos = dir->TagInfo();
        if (const TTiffTagInfo* info = FindInfo(infos, ttIPTC)) {
          IPtr<IMetadataBlock> block = RawEntryBlock(*parser, *info);
          if (block && block->IsIPTCBlock(false)) FEmbeddedIPTC->SetDataToLazyLoad(block);
        }
        // For an EXIF block, a packet that is already there wins over the one in the XMP tag. In a
        // TIFF image the tag is the packet's own place, so it is taken regardless.
        if (TiffImageSource || (!FXMPPacket->DataToLazyLoad() && FXMPPacket->SchemaCount() == 0)) {
          if (const TTiffTagInfo* info = FindInfo(infos, ttXMP)) {
            IPtr<IMetadataBlock> block = RawEntryBlock(*parser, *info);
            if (block && block->IsXMPBlock(false)) FXMPPacket->SetDataToLazyLoad(block);
          }
        }
      } else {
        // The second directory of a TIFF image may be another page, so it is taken only if it
        // looks like an EXIF thumbnail.
        if (TiffImageSource && !dir->IsExifThumbnailDirectory()) break;
        SectionNoLoad(esThumbnail).Load(*dir, TiffImageSource);
        TExifJPEGImage& thumb = GetThumbnailObject();
        // The handler is off while the picture is read, otherwise loading would count as an edit
        // and could rewrite the size tags just loaded. On failure the object is discarded, so the
        // handler need not be restored.
        thumb.OnChange = nullptr;
        if (dir->TryLoadExifThumbnail(thumb)) {
          thumb.OnChange = [this](TExifJPEGImage& Sender) { ThumbnailChanged(Sender); };
        } else {
          SetThumbnailObject(nullptr);
          // Must follow SetThumbnailObject, which drops any kept bytes.
          KeepUnreadThumbnail(*dir);
        }
        break;
      }
      ++index;
    }
    auto loadSub = [&](TExifSectionKind parentKind, TTiffTagID pointer, TExifSectionKind kind) {
      TExifTag* tag = SectionNoLoad(parentKind).Find(pointer);
      if (!tag) return;
      IPtr<IFoundTiffDirectory> dir;
      if (parser->ParseSubDirectory(*tag, dir)) SectionNoLoad(kind).Load(*dir, TiffImageSource);
    };
    // The order matters: the interop pointer is a tag of the details section, so that section has
    // to be loaded before it can be looked up. The maker-note choice comes last because the
    // MakerNote tag lives there too.
    loadSub(esGeneral, ttExifOffset, esDetails);
    loadSub(esGeneral, ttGPSOffset, esGPS);
    loadSub(esDetails, ttInteropOffset, esInterop);
    ChooseMakerNoteType();
  } catch (...) {
    // A failed load is not an edit either: the pending change is forgotten before the update
    // closes, and the error goes on to the caller.
    FChangedWhileUpdating = false;
    EndUpdate();
    FModified = false;
    throw;
  }
  FChangedWhileUpdating = false;
  EndUpdate();
  FModified = false;
}

void TCustomExifData::DropUnreadThumbnail() {
  FThumbnailBytes.clear();
  FThumbnailBlocks.clear();
  // Zero is the value HasUnreadThumbnail takes to mean that no picture is kept.
  FThumbnailOffsetsTag = 0;
}

// IFD1 names a picture the thumbnail did not take: a JPEG that is cut short or not one at
// all (0x0201 and its length 0x0202), or strips (0x0111 and 0x0117). Its bytes are kept,
// as far as the data holds them, and the lengths in the section follow what was kept.
void TCustomExifData::KeepUnreadThumbnail(IFoundTiffDirectory& Directory) {
  DropUnreadThumbnail();
  IPtr<ITiffParser> parser = Directory.Parser();
  TStream& s = parser->Stream();
  // Offsets in the directory count from the base position, so the limit is the number of bytes
  // behind that base, not the stream size.
  const int64_t limit = s.GetSize() - parser->BasePosition();
  const TTiffTagInfoDynArray infos = Directory.TagInfo();
  // The values of an integer tag of at most MaxCount elements, widened to 32 bits.
  auto values = [&](TTiffTagID ID, int32_t MaxCount, std::vector<uint32_t>& Out) {
    const TTiffTagInfo* info = FindInfo(infos, ID);
    // The element count comes from the file; bounding it here also bounds the memory allocated
    // below.
    if (!info || !info->IsWellFormed() || info->ElementCount < 1 || info->ElementCount > MaxCount) return false;
    Out.assign(size_t(info->ElementCount), 0);
    if (info->DataType == tdWord) {
      std::vector<uint16_t> w(Out.size());
      parser->LoadTagData(*info, w.data());
      std::copy(w.begin(), w.end(), Out.begin());
    } else if (info->DataType == tdLongWord || info->DataType == tdSubDirectory) {
      parser->LoadTagData(*info, Out.data());
    } else {
      return false;
    }
    return true;
  };
  std::vector<uint32_t> offsets, counts;
  TTiffTagID offsetsTag = 0x0201, countsTag = 0x0202;
  if (values(0x0201, 1, offsets)) {
    // Without a usable length the picture is taken to run to the end of the data: with a limit of
    // 1000, offset 900 gives 100 bytes, and offset 1200 is clamped to 0.
    if (!values(0x0202, 1, counts)) counts = {uint32_t(std::clamp<int64_t>(limit - offsets[0], 0, UINT32_MAX))};
  } else if (values(0x0111, 4096, offsets) && values(0x0117, 4096, counts) && counts.size() == offsets.size()) {
    offsetsTag = 0x0111;
    countsTag = 0x0117;
  } else {
    return;
  }
  std::string bytes;
  std::vector<uint32_t> kept;
  for (size_t i = 0; i < offsets.size(); ++i) {
    const int64_t at = offsets[i];
    // The first 8 bytes are the TIFF header, so no picture can start there. Otherwise the length
    // is cut to what exists: limit 1000, offset 900 and count 300 keep 100 bytes.
    const int64_t n = at < 8 || at >= limit ? 0 : std::min<int64_t>(counts[i], limit - at);
    if (int64_t(bytes.size()) + n > MaxExifBlockSize) return;
    if (n > 0) {
      const size_t old = bytes.size();
      bytes.resize(old + size_t(n));
      s.SetPosition(parser->BasePosition() + at);
      s.ReadBuffer(bytes.data() + old, n);
    }
    // A strip that lies outside the data is recorded with length 0, so the lengths stay matched
    // one to one with the offsets.
    kept.push_back(uint32_t(n));
  }
  if (bytes.empty()) return;
  if (kept != counts) {
    // Correcting the lengths may need a larger tag, which only an extendable section allows. With
    // a plain one nothing is kept, so tags and bytes cannot disagree.
    auto* section = dynamic_cast<TExtendableExifSection*>(&SectionNoLoad(esThumbnail));
    if (!section) return;
    section->AddOrUpdate(countsTag, tdLongWord, int32_t(kept.size()), kept.data());
  }
  // The three fields are set together at the very end; every earlier return leaves the state as
  // DropUnreadThumbnail made it.
  FThumbnailBytes = std::move(bytes);
  FThumbnailBlocks = std::move(kept);
  FThumbnailOffsetsTag = offsetsTag;
}

// ---- TExifData ----

TExifData::TExifData() : TCustomExifData(true) {}

bool TExifData::IsSupportedGraphic(TStream& Stream) {
  int64_t pos = Stream.GetPosition();
  bool ok = StartsWithJPEGSignature(Stream);
  // Each probe may move the stream, so the position is put back before the next one and before
  // returning.
  Stream.SetPosition(pos);
  if (!ok) ok = StartsWithPSDSignature(Stream);
  Stream.SetPosition(pos);
  if (!ok) {
    TEndianness order;
    ok = TryReadTiffHeader(Stream, order, false);
  }
  Stream.SetPosition(pos);
  return ok;
}

bool TExifData::IsSupportedGraphic(const std::string& FileName) {
  TFileStream s(FileName, fmOpenRead | fmShareDenyWrite);
  return IsSupportedGraphic(s);
}

bool TExifData::LoadFromGraphic(TStream& Stream) {
  FMetadataInSource = 0;
  FXMPSegmentPosition = 0;
  FXMPPacketSizeInSource = 0;
  bool result = false;
  // A damaged EXIF block is recorded as a load error of the main section; the rest of the
  // file is still read.
  auto readExif = [&](TStream& block, bool TiffImageSource) {
    try {
      LoadFromTiffStream(block, TiffImageSource);
    } catch (const Exception&) {
      TExifSection& general = SectionNoLoad(esGeneral);
      // The bit is added to errors already noted, and the exception stops here so that the search
      // for XMP can go on.
      general.SetLoadErrors(general.LoadErrors() | (1 << leBadOffset));
    }
  };
  BeginUpdate();
  try {
    Clear(true);
    // Kept because each signature test can move the stream; the later branches return to this
    // point before testing.
    const int64_t start = Stream.GetPosition();
    TEndianness order;
    if (StartsWithJPEGSignature(Stream)) {
      result = true;
      IPtr<IJPEGHeaderParser> parser = CreateJPEGHeaderParser(&Stream, {jmAPP1}, soReference);
      try {
        while (parser->MoveNext()) {
          IPtr<IFoundJPEGSegment> seg = parser->Current();
          if (!HasMetadataKind(FMetadataInSource, mkExif) && seg->IsExifBlock(true)) {
            // Marked before reading, so the first EXIF block counts even if it proves damaged, and
            // later ones are skipped.
            FMetadataInSource |= 1 << mkExif;
            seg->Data().SetPosition(0);
            readExif(seg->Data(), false);
            // The load measured the base within the segment's data; adding the segment's own place
            // turns it into a file position. A base of 6 in data that begins at 24 becomes 30.
            FOffsetBase += seg->DataOffset();
            continue;
          }
          if (!HasMetadataKind(FMetadataInSource, mkXMP) && seg->IsXMPBlock(true)) {
            FMetadataInSource |= 1 << mkXMP;
            FXMPSegmentPosition = seg->Offset();
            FXMPPacketSizeInSource = seg->Data().GetSize();
            FXMPPacket->SetDataToLazyLoad(IPtr<IMetadataBlock>(seg));
          }
        }
      } catch (const EStreamError&) {
        // A file cut inside its headers keeps what was found before the cut.
      }
    } else if (Stream.SetPosition(start), StartsWithPSDSignature(Stream)) {
      result = true;
      try {
        TPSDInfo info;
        IPtr<IAdobeResBlockParser> parser = CreateAdobeResBlockParser(&Stream, info, soReference);
        IPtr<IAdobeResBlockEnumerator> blocks = parser->GetEnumerator();
        while (blocks->MoveNext()) {
          IPtr<IAdobeResBlock> block = blocks->Current();
          if (!HasMetadataKind(FMetadataInSource, mkExif) && block->IsExifBlock(true)) {
            FMetadataInSource |= 1 << mkExif;
            block->Data().SetPosition(0);
            readExif(block->Data(), false);
          } else if (!HasMetadataKind(FMetadataInSource, mkXMP) && block->IsXMPBlock(true)) {
            FMetadataInSource |= 1 << mkXMP;
            FXMPPacket->SetDataToLazyLoad(IPtr<IMetadataBlock>(block));
          }
        }
      } catch (const EVeskExifException&) {
      } catch (const EStreamError&) {
      }
    } else if (Stream.SetPosition(start), TryReadTiffHeader(Stream, order, false)) {
      result = true;
      readExif(Stream, true);
      // A TIFF has no separate EXIF block to find, so the kinds are judged by what the load
      // produced.
      if (!Empty()) FMetadataInSource |= 1 << mkExif;
      if (FXMPPacket->DataToLazyLoad() || FXMPPacket->SchemaCount() > 0) FMetadataInSource |= 1 << mkXMP;
    }
  } catch (...) {
    FChangedWhileUpdating = false;
    EndUpdate();
    FModified = false;
    throw;
  }
  // Everything above, Clear included, ran inside one update. Dropping the pending flag before
  // closing it means that loading raises no OnChange and leaves the object unmodified.
  FChangedWhileUpdating = false;
  EndUpdate();
  FModified = false;
  return result;
}

bool TExifData::LoadFromGraphic(IStreamPersist& Graphic) {
  TMemoryStream s;
  Graphic.SaveToStream(s);
  s.SetPosition(0);
  return LoadFromGraphic(s);
}

bool TExifData::LoadFromGraphic(const std::string& FileName) {
  TBufferedFileReader s(FileName);
  return LoadFromGraphic(s);
}

void TExifData::LoadFromStream(TStream& Stream) {
  // This is an update of its own, so OnChange may fire for the clearing before the load starts.
  Clear(false);
  LoadFromTiffStream(Stream, false);
}

void TExifData::Assign(const TCustomExifData* Source) {
  if (!Source) {
    Clear(true);
    return;
  }
  if (Source == this) return;
  // Reading the source's sections may create its maker-note object and fill that section, which a
  // const object does not allow.
  auto* src = const_cast<TCustomExifData*>(Source);
  BeginUpdate();
  try {
    // The target side uses SectionNoLoad so that its own maker note is not parsed just to be
    // overwritten. The cast holds because TExifData asks for extendable sections.
    for (int k = esGeneral; k <= esMakerNote; ++k)
      static_cast<TExtendableExifSection&>(SectionNoLoad(TExifSectionKind(k))).Assign(&src->Sections(TExifSectionKind(k)));
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TExifData::RemovePaddingTags() {
  // Going through Sections also fills the maker-note section when its type is recognised, so
  // padding there is removed too.
  for (int k = esGeneral; k <= esMakerNote; ++k) Sections(TExifSectionKind(k)).RemovePaddingTag();
}

// ---- thumbnails ----

void FitThumbnailSize(int32_t W, int32_t H, int32_t MaxW, int32_t MaxH, int32_t& Width, int32_t& Height) {
  if (W == 0 || H == 0) {
    Width = Height = 0;
    return;
  }
  // nearbyint rounds half to even under the default rounding mode.
  const double ratio = double(W) / double(H);
  // The longer side is fitted first, and the other only if the result is too large. For a 160 ×
  // 120 box, 4000 × 2000 gives 160 × 80, while 1200 × 1000 gives a height of 133 and is refitted
  // to 144 × 120. An extreme shape can round to 0: 1000 × 1 gives 160 × 0.
  if (H < W) {
    Width = MaxW;
    Height = int32_t(std::nearbyint(MaxW / ratio));
    if (Height > MaxH) {
      Height = MaxH;
      Width = int32_t(std::nearbyint(ratio * MaxH));
    }
  } else {
    Height = MaxH;
    Width = int32_t(std::nearbyint(ratio * MaxH));
    // Reached when the box is narrower than the picture's shape: 900 × 1000 in an 80 × 120 box
    // first gives 108 × 120, then 80 × 89.
    if (Width > MaxW) {
      Width = MaxW;
      Height = int32_t(std::nearbyint(MaxW / ratio));
    }
  }
}

void TExifData::CreateThumbnail(const TRGBPixels* Source, int32_t ThumbnailWidth, int32_t ThumbnailHeight) {
  if (!Source || Source->Empty()) {
    SetThumbnail(nullptr);
    return;
  }
  int32_t w, h;
  FitThumbnailSize(Source->Width, Source->Height, ThumbnailWidth, ThumbnailHeight, w, h);
  TRGBPixels scaled = StretchRGBPixels(*Source, w, h);
  TExifJPEGImage image;
  // If scaling or encoding yields nothing, the old thumbnail is removed rather than left showing a
  // different picture.
  if (scaled.Empty() || !image.Encode(scaled)) {
    SetThumbnail(nullptr);
    return;
  }
  SetThumbnail(&image);
}

bool TExifData::CreateThumbnail(const TExifJPEGImage* Source, int32_t ThumbnailWidth, int32_t ThumbnailHeight) {
  if (!Source || Source->Empty()) {
    SetThumbnail(nullptr);
    return true;
  }
  TRGBPixels pixels;
  // Decoding comes before any change, which is what leaves the old thumbnail in place on failure.
  if (!Source->Decode(pixels)) return false;
  CreateThumbnail(&pixels, ThumbnailWidth, ThumbnailHeight);
  return true;
}

void TExifData::StandardizeThumbnail() {
  // Tested first because Thumbnail would create an empty object.
  if (!HasThumbnail()) return;
  TExifJPEGImage& thumb = Thumbnail();
  // Both sides must fit, so an upright 120 × 160 picture is rescaled too, to 90 × 120.
  if (thumb.Width() <= 160 && thumb.Height() <= 120) return;
  TExifJPEGImage copy;
  // Works from a copy, since CreateThumbnail replaces the very object that would otherwise be its
  // source.
  copy.Assign(&thumb);
  CreateThumbnail(&copy, 160, 120);
}
