/*
 * Reads the EXIF, IPTC, XMP and comment data of JPEG pictures into containers and writes XMP and
 * IPTC back into a picture. TJPEGMetaDataCreator::Load pulls the blocks out of one stream, hands
 * each container its raw bytes and passes it to Offer, which builds the tag lists through Parse
 * and keeps only containers with tags. From then on a container works from those bytes: Parse and
 * InjectToStream each build a fresh library object from them. Failures are contained per block
 * where possible, so a damaged block does not take the others with it.
 */
#include "metadata/JPEGMetaData.h"

#include <cctype>
#include <cstring>

#include "framework/EncodingTools.h"
#include "framework/InterfaceFactory.h"
#include "framework/StringTools.h"
#include "metadata/ExifMetaData.h"
#include "metadata/Vesk.Exif.JPEG.h"
#include "metadata/Vesk.Exif.TagDefs.h"
#include "metadata/Vesk.Exif.TiffUtils.h"
#include "vfs/VFS.Tools.h"

namespace {

std::vector<uint8_t> ToBytes(const std::string& Text) { return std::vector<uint8_t>(Text.begin(), Text.end()); }

// The text of a raw block handed to the XML parser: decoded as UTF-8 and encoded again, so
// malformed sequences arrive as replacement characters.
std::string BlockAsUTF8(const std::vector<uint8_t>& Raw) {
  return EncodingTools::SanitizeUTF8(std::string_view(reinterpret_cast<const char*>(Raw.data()), Raw.size()));
}

// A container is kept only when one of its tag lists holds a tag. Building the lists
// parses the block; a block that cannot be parsed costs only its own container.
void Offer(const IPtr<IMetaDataContainer>& Container, const IPtr<IInterfaceList>& ContainerList) {
  try {
    IPtr<IInterfaceList> lists = Container->MetaDataTagLists();
    for (int32_t i = 0, n = lists ? lists->GetCount() : 0; i < n; ++i) {
      // A list that is missing or has no tags does not count; the search goes on with the next
      // one.
      IPtr<IInterfaceList> tags = Supports<IInterfaceList>(lists->Get(i));
      if (tags && tags->GetCount() > 0) {
        // Returning at the first filled list keeps a container with several of them from being
        // added more than once.
        ContainerList->Add(IPtr<IInterface>(ToIInterface(Container.get())));
        return;
      }
    }
  } catch (...) {
  }
}

// The bytes of a directory entry, when they lie inside the data: nothing is allocated for
// a size that the data cannot hold.
bool LoadTagBytes(ITiffParser& Parser, const TTiffTagInfo& Info, std::vector<uint8_t>& Bytes) {
  if (!Info.IsWellFormed()) return false;
  const int64_t size = Info.DataSize();
  // DataOffset counts from the parser's base, so the base is taken off the stream size. With 1000
  // bytes and a base at 6, 994 are available: an entry of 8 bytes at offset 990 would end at 998
  // and is refused. The sum is made in 64 bits so that a large offset cannot wrap round to a small
  // one.
  const int64_t available = Parser.Stream().GetSize() - Parser.BasePosition();
  if (size <= 0 || int64_t(Info.DataOffset) + size > available) return false;
  Bytes.assign(size_t(size), 0);
  Parser.LoadTagData(Info, Bytes.data());
  return true;
}

// Copies the first entry with this ID but not its data, so that LoadTagBytes can check the stated
// size before anything is read. Info stays as it was when the result is False.
bool FindTagInfo(IFoundTiffDirectory& Directory, TTiffTagID ID, TTiffTagInfo& Info) {
  for (const TTiffTagInfo& t : Directory.TagInfo())
    if (t.ID == ID) {
      Info = t;
      return true;
    }
  return false;
}

// The first 8 bytes name the character set, so Bytes must hold at least 8; the caller's test for
// more than 9 elements of a one-byte type ensures that. UNICODE text is read as UTF-16LE without
// an odd last byte: 21 bytes leave 13, of which 12 are used.
std::string UserCommentText(const std::vector<uint8_t>& Bytes) {
  static const uint8_t Unicode[8] = {'U', 'N', 'I', 'C', 'O', 'D', 'E', 0};
  static const uint8_t Ascii[8] = {'A', 'S', 'C', 'I', 'I', 0, 0, 0};
  const size_t count = Bytes.size();
  if (std::memcmp(Bytes.data(), Unicode, 8) == 0)
    return EncodingTools::UTF16LEToUTF8(Bytes.data() + 8, ((count - 8) / 2) * 2);
  size_t end = count;
  // Only text marked ASCII loses its trailing blanks, zeros and control characters, and never more
  // than the text itself, since the loop stops behind the prefix. Text with another prefix is
  // decoded at full length.
  if (std::memcmp(Bytes.data(), Ascii, 8) == 0)
    while (end > 8 && Bytes[end - 1] < 33) --end;
  return EncodingTools::Windows1252ToUTF8(std::string_view(reinterpret_cast<const char*>(Bytes.data()) + 8, end - 8));
}

// Looks in two places, in this order: tag 0x9C9C of the first directory, then tag 0x9286 of the
// subdirectory that 0x8769 points to. The second is tried when the first is missing, has another
// type, does not fit the data or decodes to an empty text.
std::string CommentsFromTiff(TStream& Tiff) {
  IPtr<ITiffParser> parser = CreateTiffParser(&Tiff);
  TTiffParserEnumerator e = parser->GetEnumerator();
  if (!e.MoveNext()) return {};
  IPtr<IFoundTiffDirectory> main = e.Current();
  TTiffTagInfo info;
  std::vector<uint8_t> bytes;
  if (FindTagInfo(*main, 0x9C9C, info) && info.DataType == tdByte && info.ElementCount > 1 &&
      LoadTagBytes(*parser, info, bytes)) {
    // The count is in bytes, and the last UTF-16 unit is left out as the terminator: 12 bytes are
    // 6 units, of which 5 are decoded. The test for more than 1 element keeps the result from
    // falling below 0; 2 bytes give an empty text.
    size_t chars = size_t(info.ElementCount / 2 - 1);
    std::string text = EncodingTools::UTF16LEToUTF8(bytes.data(), chars * 2);
    if (!text.empty()) return text;
  }
  IPtr<ITiffTag> pointer;
  IPtr<IFoundTiffDirectory> details;
  if (!main->FindTag(0x8769, pointer) || !parser->ParseSubDirectory(*pointer, details) || !details) return {};
  if (FindTagInfo(*details, 0x9286, info) && (info.DataType == tdByte || info.DataType == tdUndefined) &&
      info.ElementCount > 9 && LoadTagBytes(*parser, info, bytes))
    return UserCommentText(bytes);
  return {};
}

// CreateContainer relies on this list and has a branch for each of the four kinds, and
// RegisterJPEGMetaDataClasses registers the same four. A new kind has to be added in all three
// places.
bool IsKnownKind(const TGUID& Kind) {
  return Kind == ExifMetaDataContainerKind || Kind == IPTCMetaDataContainerKind ||
         Kind == JPEGCommentMetaDataContainerKind || Kind == XMPMetaDataContainerKind;
}

}  // namespace

std::string ReadExifComments(TStream& Stream) {
  try {
    const int64_t start = Stream.GetPosition();
    if (!StartsWithJPEGSignature(Stream)) return {};
    // The signature test has read from the stream, and the parser needs to begin at the signature
    // again.
    Stream.SetPosition(start);
    IPtr<IJPEGHeaderParser> parser = CreateJPEGHeaderParser(&Stream, {jmAPP1}, soReference);
    while (parser->MoveNext()) {
      IPtr<IFoundJPEGSegment> segment = parser->Current();
      // APP1 segments also carry XMP, so segments without EXIF data are passed over.
      if (!segment->IsExifBlock(true)) continue;
      TMetadataBlockDataStream& data = segment->Data();
      // The TIFF data begins behind the EXIF header. The first EXIF block settles the answer, even
      // when it holds no comment.
      data.SetPosition(int64_t(sizeof ExifHeader));
      return CommentsFromTiff(data);
    }
  } catch (...) {
  }
  return {};
}

// ---- TIPTCDataEx -------------------------------------------------------------------------

std::vector<uint8_t> TIPTCDataEx::TryGetRaw() {
  // Saving an object without records still writes the UTF-8 character-set marker: that
  // is no IPTC data of the picture, and a result must not gain a record its source never
  // had.
  if (Empty()) return {};
  TMemoryStream s;
  SaveToStream(s);
  const uint8_t* p = static_cast<const uint8_t*>(s.Memory());
  return std::vector<uint8_t>(p, p + s.GetSize());
}

// ---- TStreamPersistImpl ------------------------------------------------------------------

TStreamPersistImpl::TStreamPersistImpl(IPtr<IStream> ABase)
    : FBase(std::move(ABase)), FWrappedBase(std::make_unique<TIStreamWrapper>(FBase)) {}

// Replaces the whole content of the base. Together with SaveToStream this lets SaveToGraphic take
// the picture from an IStream and put the changed one back into the same IStream.
void TStreamPersistImpl::LoadFromStream(TStream& Stream) {
  FBase->SetPosition(0);
  const int64_t size = Stream.GetSize();
  if (size > 0) FWrappedBase->CopyFrom(Stream, size);
  // Cuts off what is left of a longer old content: when 4200 bytes replace 5000, the last 800
  // would otherwise remain behind the new picture.
  FBase->SetSize(size);
}

void TStreamPersistImpl::SaveToStream(TStream& Stream) {
  // The base may stand anywhere after earlier use, so it is rewound to hand out its full content.
  FBase->SetPosition(0);
  const int64_t size = FBase->GetSize();
  if (size > 0) Stream.CopyFrom(*FWrappedBase, size);
}

// ---- TJPEGXMPMetaDataContainer -----------------------------------------------------------

bool TJPEGXMPMetaDataContainer::Load(const IPtr<IVFSFile>& VFSFile) {
  TMetaDataContainer::Load(VFSFile);
  IPtr<IStream> stream;
  if (!VFSFile || !VFSFile->GetStream(stream) || !stream) return false;
  TIStreamWrapper s(stream);
  TXMPPacket packet;
  packet.LoadFromGraphic(s);
  // A file without a packet has no XMP: the generated text of an empty packet is no data
  // of the picture.
  SetData(packet.Empty() ? std::vector<uint8_t>() : ToBytes(packet.RawXML()));
  // The segments are kept beside the raw packet because Parse and InjectToStream need both; a file
  // without a packet also clears segments from an earlier load.
  FExtendedXMP = packet.Empty() ? std::vector<std::string>() : packet.ExtendedXMP();
  return FMetaDataStatus == mdsOk;
}

namespace {
// The form of the extra data behind the block: this number, the segment count, then each
// segment's length and bytes.
constexpr int32_t ExtendedXMPStreamForm = 1;
}  // namespace

void TJPEGXMPMetaDataContainer::SaveExtraData(const IPtr<IDNFStream>& Stream) {
  // Without segments nothing is written at all, not even a count of 0; LoadExtraData takes a size
  // below 8 as having none.
  if (FExtendedXMP.empty()) return;
  Stream->WriteInteger(ExtendedXMPStreamForm);
  Stream->WriteInteger(int32_t(FExtendedXMP.size()));
  for (const std::string& seg : FExtendedXMP) {
    Stream->WriteInteger(int32_t(seg.size()));
    Stream->WriteData(seg.data(), int32_t(seg.size()));
  }
}

// Takes all segments or none: they are gathered in a local list, and any length or content that
// does not fit leaves the container without Extended XMP. The old segments are cleared first, so a
// refused block cannot leave them standing beside a new packet.
void TJPEGXMPMetaDataContainer::LoadExtraData(const IPtr<IDNFStream>& Stream, int64_t Size) {
  FExtendedXMP.clear();
  if (Size < 8 || Stream->ReadInteger() != ExtendedXMPStreamForm) return;
  // The form and the count take 8 bytes, and each segment 4 more than its own length: one segment
  // of 100 bytes makes a Size of 112.
  int64_t left = Size - 8;
  const int32_t count = Stream->ReadInteger();
  std::vector<std::string> segments;
  // The count is not trusted for any allocation: one that is too high runs out of left and ends
  // the loading, and one of 0 or less reads nothing.
  for (int32_t i = 0; i < count; ++i) {
    if (left < 4) return;
    const int32_t length = Stream->ReadInteger();
    left -= 4;
    // Only what fits one segment, and only what the sub-chunk holds, is read.
    if (length < XMPExtensionHeaderSize || length > 65533 || length > left) return;
    std::string seg(size_t(length), '\0');
    Stream->ReadData(seg.data(), length);
    left -= length;
    if (!IsExtendedXMPData(reinterpret_cast<const uint8_t*>(seg.data()), length)) return;
    segments.push_back(std::move(seg));
  }
  FExtendedXMP = std::move(segments);
}

void TJPEGXMPMetaDataContainer::AddXMPProperty(TXMPProperty& P, TMetaDataTagList& List) {
  // The return comes before the loop over the subproperties, so a property without a name, or with
  // the default language as its name, drops its whole branch. All others are listed ahead of their
  // subproperties, each under its own name without the parent's.
  if (P.Name().empty() || P.Name() == XMPDefaultLanguage) return;
  List.Add(P.Name(), P.ReadValue(std::string()));
  for (int i = 0; i < P.SubPropertyCount(); ++i) AddXMPProperty(P.GetSubProperty(i), List);
}

// Fills one list from two sources, first the main packet and then the extended one. Every early
// return after the first loop keeps the tags already added.
void TJPEGXMPMetaDataContainer::Parse() {
  if (FRaw.empty()) return;
  TXMPPacket packet;
  packet.SetRawXML(BlockAsUTF8(FRaw));
  IPtr<TMetaDataTagList> list = NewSingleTagList("XMP");
  for (int i = 0, n = packet.SchemaCount(); i < n; ++i) {
    TXMPSchema& schema = packet.GetSchema(i);
    for (int j = 0; j < schema.PropertyCount(); ++j) AddXMPProperty(schema.GetProperty(j), *list);
  }
  // The extended packet the main one names holds the rest of its properties. Extended XMP
  // that is damaged or incomplete costs only its own tags.
  if (FExtendedXMP.empty()) return;
  std::string extended;
  if (!AssembleExtendedXMP(FExtendedXMP, HasExtendedXMPGUID(packet.RawXML()), extended)) return;
  TXMPPacket rest;
  // The stream takes a 32-bit size, so the length is capped at 2147483647 instead of turning
  // negative in the cast.
  TUserMemoryStream text(extended.data(), int32_t(std::min<size_t>(extended.size(), INT32_MAX)));
  if (!rest.TryLoadFromStream(text)) return;
  for (int i = 0, n = rest.SchemaCount(); i < n; ++i) {
    TXMPSchema& schema = rest.GetSchema(i);
    for (int j = 0; j < schema.PropertyCount(); ++j) AddXMPProperty(schema.GetProperty(j), *list);
  }
}

// Has to run after InjectToStream of the EXIF container, which drops the XMP segments of the
// picture. The packet gets its text and its extended segments before SaveToGraphic, so that both
// are written together.
bool TJPEGXMPMetaDataContainer::InjectToStream(const IPtr<IStream>& AStream) {
  try {
    if (!AStream) return false;
    IPtr<TStreamPersistImpl> persist(New<TStreamPersistImpl>(AStream));
    TXMPPacket packet;
    packet.SetRawXML(BlockAsUTF8(FRaw));
    packet.SetExtendedXMP(FExtendedXMP);
    packet.SaveToGraphic(*persist);
    return true;
  } catch (...) {
    return false;
  }
}

// ---- TJPEGCommentMetaDataContainer -------------------------------------------------------

bool TJPEGCommentMetaDataContainer::Load(const IPtr<IVFSFile>& VFSFile) {
  TMetaDataContainer::Load(VFSFile);
  IPtr<IStream> stream;
  if (!VFSFile || !VFSFile->GetStream(stream) || !stream) return false;
  TIStreamWrapper s(stream);
  // The text comes from the EXIF block and is already UTF-8 when it is stored as the raw bytes.
  SetData(ToBytes(ReadExifComments(s)));
  return FMetaDataStatus == mdsOk;
}

void TJPEGCommentMetaDataContainer::Parse() {
  if (FRaw.empty()) return;
  IPtr<TMetaDataTagList> list = NewSingleTagList("JPEG");
  const std::string_view bytes(reinterpret_cast<const char*>(FRaw.data()), FRaw.size());
  std::string text;
  // The checks go from certain to vague: a byte order mark settles the encoding, then text that is
  // valid UTF-8 is taken as such, and Windows-1252 is left for the rest. It has to come last
  // because UTF-8 text would also decode as Windows-1252, only with wrong characters. A lone byte
  // E4 is not valid UTF-8 and becomes "ä".
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF")
    text = EncodingTools::SanitizeUTF8(bytes);
  else if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE")
    text = EncodingTools::UTF16LEToUTF8(bytes);
  else if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF")
    text = EncodingTools::UTF16BEToUTF8(bytes);
  else if (IsValidUTF8Bytes(FRaw, 0, int32_t(std::min<size_t>(FRaw.size(), INT32_MAX)), false))
    text = EncodingTools::SanitizeUTF8(bytes);
  else
    text = EncodingTools::Windows1252ToUTF8(bytes);
  list->Add("Kommentar", text);
}

// ---- TIPTCMetaDataContainer ----------------------------------------------------------------

bool TIPTCMetaDataContainer::Load(const IPtr<IVFSFile>& VFSFile) {
  TMetaDataContainer::Load(VFSFile);
  if (!VFSFile) return false;
  TIPTCDataEx data;
  // Reads by the file's address, unlike the XMP and comment containers, which open its stream.
  data.LoadFromGraphic(VFSFile->GetAbsoluteURI());
  SetData(data.TryGetRaw());
  return FMetaDataStatus == mdsOk;
}

// Gives the caller an object of its own, built from the raw bytes and without records when there
// are none. Changes to it do not reach the container.
std::unique_ptr<TIPTCData> TIPTCMetaDataContainer::GetIPTCData() {
  auto data = std::make_unique<TIPTCData>();
  if (!FRaw.empty()) {
    TMemoryStream s;
    s.WriteBuffer(FRaw.data(), int64_t(FRaw.size()));
    // Writing left the position at the end, where LoadFromStream would find nothing to read.
    s.SetPosition(0);
    data->LoadFromStream(s);
  }
  return data;
}

void TIPTCMetaDataContainer::Parse() {
  std::unique_ptr<TIPTCData> data = GetIPTCData();
  // Leaves before a list is made, so data without records adds no empty IPTC list.
  if (data->Empty()) return;
  IPtr<TMetaDataTagList> list = NewSingleTagList("IPTC");
  for (TIPTCSection* section : data->Sections())
    for (TIPTCTag* tag : *section) {
      const int32_t record = section->ID();
      const TTiffTagID dataset = tag->ID();
      // The record version says nothing about the picture.
      if (record == 2 && dataset == 0) continue;
      IPtr<TMetaDataTag> item(New<TMetaDataTag>(IPTCTagFriendlyName(record, dataset, IPTCTagName(record, dataset)),
                                                tag->AsString()));
      item->SetDescription(IPTCTagDescription(record, dataset));
      // The qualified name picks the base class's Add for a finished tag rather than the one that
      // takes a name and a value, because this tag already carries its description.
      list->TInterfaceList<IMetaDataTag>::Add(IPtr<IMetaDataTag>(item));
    }
}

bool TIPTCMetaDataContainer::InjectToStream(const IPtr<IStream>& AStream) {
  try {
    if (!AStream) return false;
    IPtr<TStreamPersistImpl> persist(New<TStreamPersistImpl>(AStream));
    // The records are loaded before SaveToGraphic gets the picture, so raw bytes that make the
    // loading throw end in False with the stream's content unchanged.
    std::unique_ptr<TIPTCData> data = GetIPTCData();
    data->SaveToGraphic(*persist);
    return true;
  } catch (...) {
    return false;
  }
}

// Cuts off bytes in front of the first record, after the base class has made its own corrections.
// A record start is taken to be 1C followed by a record number from 1 to 9: of 00 00 1C 02 78 the
// first two bytes go. The result is True after a cut, otherwise the base class's answer.
bool TIPTCMetaDataContainer::FixLegacyData(std::string& Data) {
  const bool result = TParseRawMetaDataContainer::FixLegacyData(Data);
  // Adding 3 to p, instead of taking 3 from the size, keeps data shorter than 3 bytes from
  // wrapping the unsigned bound.
  for (size_t p = 0; p + 3 <= Data.size(); ++p) {
    const uint8_t record = uint8_t(Data[p + 1]);
    if (uint8_t(Data[p]) == 0x1C && record >= 1 && record <= 9) {
      if (p == 0) return result;
      Data.erase(0, p);
      return true;
    }
  }
  // Without a dataset start nothing tells where the records begin: the data stays.
  return result;
}

// ---- TJPEGMetaDataCreator ------------------------------------------------------------------

bool TJPEGMetaDataCreator::SupportsFile(const std::string& FileName) {
  std::string ext = TVFSTools::ExtractFileExt(FileName);
  // The cast matters for names with bytes above 127: std::tolower is undefined for negative values
  // other than EOF.
  for (char& c : ext) c = char(std::tolower(uint8_t(c)));
  return ext == ".jpg" || ext == ".jpeg" || ext == ".jpe";
}

bool TJPEGMetaDataCreator::SupportsContainer(const std::string& FileName, const TGUID& ContainerType) {
  return SupportsFile(FileName) && IsKnownKind(ContainerType);
}

bool TJPEGMetaDataCreator::CreateContainer(const std::string& FileName, const TGUID& ContainerType,
                                           IPtr<IMetaDataContainer>& Container) {
  // Cleared first, so that a refused request does not leave the caller with an older container.
  // The new container is empty; its data comes later through Load or SetData.
  Container = nullptr;
  if (!SupportsContainer(FileName, ContainerType)) return false;
  if (ContainerType == XMPMetaDataContainerKind)
    Container = Supports<IMetaDataContainer>(ClassOf<TJPEGXMPMetaDataContainer>().Create());
  else if (ContainerType == JPEGCommentMetaDataContainerKind)
    Container = Supports<IMetaDataContainer>(ClassOf<TJPEGCommentMetaDataContainer>().Create());
  else if (ContainerType == IPTCMetaDataContainerKind)
    Container = Supports<IMetaDataContainer>(ClassOf<TIPTCMetaDataContainer>().Create());
  else if (ContainerType == ExifMetaDataContainerKind)
    Container = Supports<IMetaDataContainer>(ClassOf<TExifMetaDataContainer>().Create());
  return bool(Container);
}

// Adds the containers in the order EXIF, XMP, comment, IPTC. Whatever is already in the list when
// a later step throws stays there.
void TJPEGMetaDataCreator::Load(const IPtr<IVFSFile>& VFSFile, const IPtr<IInterfaceList>& ContainerList) {
  try {
    IPtr<IStream> stream;
    if (!VFSFile || !ContainerList || !VFSFile->GetStream(stream) || !stream) return;
    TIStreamWrapper s(stream);
    // One pass over the JPEG's segments gives the EXIF block, the XMP packet (kept as its
    // bytes until a container parses it) and the comment.
    TExifDataEx exif;
    try {
      exif.LoadFromGraphic(s);
    } catch (const std::exception&) {
      // What was read before the failure is still offered.
    }
    std::string xmlText;
    TXMPPacket& packet = exif.XMPPacket();
    // DataToLazyLoad is asked first, so a packet still held as bytes counts as XMP without its
    // schemas being counted.
    const bool hasXMP = packet.DataToLazyLoad() || packet.SchemaCount() > 0;
    if (hasXMP) xmlText = packet.RawXML();
    std::vector<std::string> extended;
    if (hasXMP) {
      try {
        // LoadFromGraphic has moved the stream, and this search needs the file from its start.
        s.SetPosition(0);
        extended = ReadExtendedXMPSegments(s);
      } catch (const std::exception&) {
        // A file whose segments cannot all be walked carries no Extended XMP.
      }
    }
    const std::string comments = exif.Comments();
    try {
      std::vector<uint8_t> raw = exif.TryGetRaw();
      if (!raw.empty() && exif.HasStandardSections()) {
        IPtr<TExifMetaDataContainer> container(New<TExifMetaDataContainer>());
        container->SetData(raw);
        Offer(IPtr<IMetaDataContainer>(container), ContainerList);
      }
    } catch (const std::exception&) {
      // An EXIF block that cannot be written out again costs only the EXIF container.
    }
    if (hasXMP) {
      IPtr<TJPEGXMPMetaDataContainer> xmp(New<TJPEGXMPMetaDataContainer>());
      xmp->SetData(ToBytes(xmlText));
      // Must come before Offer: that call builds the tag lists, which are built only once, and
      // Parse adds the extended properties from these segments.
      xmp->SetExtendedXMP(std::move(extended));
      Offer(IPtr<IMetaDataContainer>(xmp), ContainerList);
    }
    if (!comments.empty()) {
      IPtr<TJPEGCommentMetaDataContainer> comment(New<TJPEGCommentMetaDataContainer>());
      comment->SetData(ToBytes(comments));
      Offer(IPtr<IMetaDataContainer>(comment), ContainerList);
    }
    // IPTC is read in a pass of its own, again from the start. It has no inner try block, but as
    // the last step a failure costs only the IPTC container.
    s.SetPosition(0);
    TIPTCDataEx iptcData;
    iptcData.LoadFromGraphic(s);
    std::vector<uint8_t> raw = iptcData.TryGetRaw();
    if (!raw.empty()) {
      IPtr<TIPTCMetaDataContainer> iptc(New<TIPTCMetaDataContainer>());
      iptc->SetData(raw);
      Offer(IPtr<IMetaDataContainer>(iptc), ContainerList);
    }
  } catch (...) {
  }
}

IPtr<IInterface> TJPEGMetaDataCreator::CreateInterface() {
  // The object is an ICreator as well as an IMetaDataCreator; the cast decides that it is handed
  // out as the latter. Each call makes a new one.
  return IPtr<IInterface>(static_cast<IMetaDataCreator*>(New<TJPEGMetaDataCreator>()));
}

void RegisterJPEGMetaDataClasses() {
  IPtr<IPluginInterfaceFactory> plugins = GetPluginInterfaceFactory();
  plugins->RegisterOnDemand(IMetaDataCreator::IID, IPtr<ICreator>(New<TJPEGMetaDataCreator>()), HInstance, nullptr);
  // Ties a kind's GUID to a creator for its class. The singleton is only this pairing; the
  // containers themselves are made by the creator.
  auto kind = [&](const TGUID& Kind, TCreateableClass Class) {
    IPtr<ICreator> creator(New<TCreatorImplement>(Class));
    plugins->RegisterSingleton(IInterfaceIdent::IID,
                               IPtr<IInterface>(static_cast<ICreator*>(New<TInterfaceIdent>(Kind, creator))),
                               HInstance);
  };
  kind(ExifMetaDataContainerKind, ClassOf<TExifMetaDataContainer>());
  kind(IPTCMetaDataContainerKind, ClassOf<TIPTCMetaDataContainer>());
  kind(JPEGCommentMetaDataContainerKind, ClassOf<TJPEGCommentMetaDataContainer>());
  kind(XMPMetaDataContainerKind, ClassOf<TJPEGXMPMetaDataContainer>());
}
