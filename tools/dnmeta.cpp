// dnmeta: the metadata library on the command line.
//
//   dnmeta segments F.jpg    offset, marker and length (body and length field) of every
//                            segment up to the first SOS, then the EOI
//   dnmeta resources F       the PSD header of a PSD file, then the Adobe resource blocks of
//                            a PSD or of a JPEG's APP13 segments: signature, type, name, size
//   dnmeta app1 IN OUT [--exif TIFF.bin|--no-exif] [--xmp PACKET|--no-xmp]
//                            OUT := IN with new EXIF/XMP APP1 segments (nothing given keeps
//                            the block; --no-... removes it); IN and OUT may be one file
//   dnmeta tiff F [--thumbnail OUT.jpg]
//                            every directory of a TIFF file or of a JPEG's EXIF block,
//                            sub-directories nested: per entry its offset, tag, type,
//                            count, value offset (values of 4 bytes or fewer have none)
//                            and the value's first bytes in machine order as hex; load
//                            errors; the EXIF thumbnail saved to OUT.jpg
//   dnmeta tiff-rewrite IN OUT [--add ID=FILE] [--drop ID] [--ignore N]
//                            OUT := IN rebuilt; --add puts FILE's bytes as an UNDEFINED tag
//                            into the first directory (an old tag of that ID goes),
//                            --drop removes a tag everywhere, --ignore leaves out
//                            directory N of the main chain
//   dnmeta dump F...         everything the library reads from each file
//   dnmeta iptc F...         the IPTC datasets of a JPEG or PSD: record:dataset, table name,
//                            size, text (with several files, each after a line "== F")
//   dnmeta iptc-write IN OUT [--clear] [--set PROPERTY=VALUE]...
//                            OUT := IN with the named IPTC properties set (a repeatable one
//                            takes one value per --set; an empty value removes); --clear
//                            starts from no IPTC data
//   dnmeta exif F... [--json] [--thumbnail OUT.jpg]
//                            the EXIF data of JPEG, PSD or TIFF files as the EXIF data
//                            object loads it: byte order, each section's load errors and
//                            tags (ID, type, count, text), the maker-note class, the
//                            thumbnail's size (saved to OUT.jpg); --json prints one object
//                            per file (an array for several files)
//   dnmeta exif-edit IN OUT [NAME=VALUE]... [--rewrite] [--xmp POLICY]
//                            OUT := IN (JPEG, PSD or TIFF) with EXIF properties set by
//                            name (an empty value removes; a value its tag's type
//                            cannot hold, one its tag does not define (Orientation 0,
//                            ResolutionUnit 4, Flash 2, ...), or with text behind it, is
//                            refused with exit code 2; 0 is a value where the tag defines
//                            it: Flash=0 stores "did not fire"); --rewrite writes every
//                            property back, stored zeros too (canonical
//                            types, every XMP mirror); POLICY is AlwaysUpdate,
//                            UpdateIfExists or Remove for the mirrors
//   dnmeta xmp F [--raw]     the XMP packet of a JPEG, PSD or TIFF file as a tree (schemas, then
//                            properties with kind and value), then a JPEG's Extended XMP per
//                            GUID with its own tree; or the packet as written (UTF-8)
//   dnmeta xmp-write IN OUT [--packet FILE] [--clear] [--set PREFIX:NAME=VALUE]
//                           [--bag PREFIX:NAME=a,b]
//                            OUT := IN with its XMP packet replaced (--packet), emptied
//                            (--clear) or changed; options apply in order; nothing given
//                            writes the packet back as read
//   dnmeta lists F...        the picture metadata of each file as the program loads it:
//                            per container its kind, then its tag lists and tags
//   dnmeta copy SRC DST [--dpi N] [--dnf OUT.dnf]
//                            the road of a picture's metadata from a source photo into a
//                            JPEG result already written: load SRC's containers, save
//                            them into a DNF stream and load them back (--dnf also writes
//                            that stream into a DNF file), drop the orientation and the
//                            thumbnail, set the resolution (--dpi) and the image size of
//                            DST, and inject every injectable container into DST
//
// The edits (app1, iptc-write, exif-edit, xmp-write, tiff-rewrite) build OUT aside and
// put it in OUT's place once complete: a failed edit leaves OUT as it was. An edit whose IN
// (copy: whose DST) is a FIFO or a device is refused before anything opens it: it has no
// old content to edit, and reading it would wait for a writer. A JPEG cut short before its
// picture data, and a TIFF cut short before the end of a directory, a value, a strip or a
// tile its directories name, is reported with the place of the damage by every reading of
// it, with exit code 1; the edits refuse it before writing.
// Errors print the exception's class and message and exit with 1.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "framework/Classes.h"
#include "framework/DNFStream.h"
#include "framework/FileNameImp.h"
#include "framework/InterfaceFactory.h"
#include "framework/SaveFile.h"
#include "framework/StreamImp.h"
#include "metadata/JPEGMetaData.h"
#include "metadata/MetaDataImp.h"
#include "vfs/VFS.FileSystemHandler.h"
#include "vfs/VFS.Tools.h"
#include "vfs/VFS.h"
#include "metadata/Vesk.Exif.Adobe.h"
#include "metadata/Vesk.Exif.Data.h"
#include "metadata/Vesk.Exif.GraphicSave.h"
#include "metadata/Vesk.Exif.IPTC.h"
#include "metadata/Vesk.Exif.JPEG.h"
#include "metadata/Vesk.Exif.TagDefs.h"
#include "metadata/Vesk.Exif.XMP.h"
#include "metadata/Vesk.Exif.TiffUtils.h"
#include "tools/tool_usage.h"

namespace {

std::string Out;

void Emit(const char* fmt, auto... args) {
  if constexpr (sizeof...(args) == 0) {
    Out += fmt;  // no arguments, no format to apply
  } else {
    char buf[512];
    int n = std::snprintf(buf, sizeof buf, fmt, args...);
    if (n > 0) Out.append(buf, size_t(std::min<int>(n, int(sizeof buf) - 1)));
  }
}

void Flush() {
  std::fwrite(Out.data(), 1, Out.size(), stdout);
  Out.clear();
}

std::string MarkerName(uint8_t m) {
  static const char* const sof[] = {"SOF0", "SOF1", "SOF2", "SOF3", "DHT", "SOF5", "SOF6", "SOF7",
                                    "JPG", "SOF9", "SOF10", "SOF11", "DAC", "SOF13", "SOF14", "SOF15"};
  if (m >= 0xC0 && m <= 0xCF) return sof[m - 0xC0];
  if (m >= 0xD0 && m <= 0xD7) return "RST" + std::to_string(m - 0xD0);
  if (m >= 0xE0 && m <= 0xEF) return "APP" + std::to_string(m - 0xE0);
  switch (m) {
    case 0xD8: return "SOI";
    case 0xD9: return "EOI";
    case 0xDA: return "SOS";
    case 0xDB: return "DQT";
    case 0xDC: return "DNL";
    case 0xDD: return "DRI";
    case 0xDE: return "DHP";
    case 0xDF: return "EXP";
    case 0xFE: return "COM";
    case 0x01: return "TEM";
    default: return "JPG" + std::to_string(m);
  }
}

bool IsSOF(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

void PrintSegment(IFoundJPEGSegment& seg) {
  uint8_t m = seg.MarkerNum();
  if (JPEGMarkerHasLength(m))
    Emit("%8lld | 0xff%02x %-5s | %7d\n", (long long)seg.Offset(), m, MarkerName(m).c_str(), seg.TotalSize() - 2);
  else
    Emit("%8lld | 0xff%02x %-5s\n", (long long)seg.Offset(), m, MarkerName(m).c_str());
}

const char* KindName(TXMPPropertyKind k) {
  static const char* const names[] = {"simple", "struct", "alt", "bag", "seq"};
  return names[k];
}

// Values on one line: control characters as blanks.
std::string OneLine(std::string v) {
  for (char& c : v)
    if (uint8_t(c) < 0x20) c = ' ';
  return v;
}

void PrintXMPProperties(TXMPPropertyCollection& c, const std::string& indent) {
  for (int i = 0; i < c.PropertyCount(); ++i) {
    TXMPProperty& p = c.GetProperty(i);
    std::string name;
    TXMPProperty* parent = p.ParentProperty();
    if (parent && parent->Kind() != xpStructure) {
      name += '[';
      name += parent->Kind() == xpAltArray ? p.Name() : std::to_string(i + 1);
      name += ']';
    } else {
      name = p.NamespaceInfo().Prefix() + ":" + p.Name();
    }
    if (p.Kind() == xpSimple) {
      std::string v = OneLine(p.ReadValue(std::string()));
      Out += indent + name + " simple \"" + v + "\"\n";
    } else {
      Out += indent + name + " " + KindName(p.Kind()) + "\n";
      PrintXMPProperties(p, indent + "  ");
    }
  }
}

void PrintXMPTree(TXMPPacket& packet, const std::string& indent) {
  for (int i = 0; i < packet.SchemaCount(); ++i) {
    TXMPSchema& s = packet.GetSchema(i);
    Out += indent + "schema " + s.NamespaceInfo().Prefix() + " " + s.NamespaceInfo().URI() + "\n";
    PrintXMPProperties(s, indent + "  ");
  }
}

// A found packet in a dump: its tree, or why it could not be read.
void DumpXMP(IMetadataBlock& block, const std::string& indent) {
  TXMPPacket packet;
  block.Data().SetPosition(0);
  if (!packet.TryLoadFromStream(block.Data())) {
    Out += indent + "(XMP packet is not valid)\n";
    return;
  }
  PrintXMPTree(packet, indent);
}

// Every segment up to the first SOS, then the EOI when there is one.
std::vector<IPtr<IFoundJPEGSegment>> WalkJPEG(TStream& s) {
  std::vector<IPtr<IFoundJPEGSegment>> list;
  IPtr<IJPEGHeaderParser> parser = CreateJPEGHeaderParser(&s, TJPEGMarkers::All(), soReference);
  while (parser->MoveNext()) list.push_back(parser->Current());
  return list;
}

// Why the segments before a JPEG's picture data cannot be read whole (the file ends inside
// one, or a length field is no length); empty when they can, or when S holds no JPEG.
std::string JPEGHeaderDamage(TStream& s) {
  s.SetPosition(0);
  if (!StartsWithJPEGSignature(s)) return {};
  int64_t end = 2;  // the end of the last whole segment
  try {
    IPtr<IJPEGHeaderParser> parser = CreateJPEGHeaderParser(&s, TJPEGMarkers::All(), soReference);
    while (parser->MoveNext()) {
      IPtr<IFoundJPEGSegment> seg = parser->Current();
      if (seg->MarkerNum() == jmEOI) break;
      end = seg->Offset() + (JPEGMarkerHasLength(seg->MarkerNum()) ? seg->TotalSize() : 2);
    }
    return {};
  } catch (const EReadError&) {
  }
  // The segment behind the last whole one: its marker and length field, as far as they are there.
  const int64_t size = s.GetSize();
  uint8_t head[4] = {};
  s.SetPosition(end);
  const int32_t got = s.Read(head, 4);
  std::string what = "damaged: the file ends at byte " + std::to_string(size);
  if (got >= 2 && head[0] == 0xFF) {
    const std::string segment = MarkerName(head[1]) + " segment at byte " + std::to_string(end);
    const int length = got == 4 ? head[2] << 8 | head[3] : -1;
    if (length >= 0 && length < 2)
      return "damaged: its " + segment + " has the length " + std::to_string(length) +
             ", shorter than its length field";
    what += ", inside its " + segment;
    if (length >= 0) what += " of " + std::to_string(length + 2) + " bytes";
  } else {
    what += ", after byte " + std::to_string(end);
  }
  return what;
}

// Why a JPEG's segments before its picture data or a TIFF's directories and what they
// name cannot be read whole; empty when they can.
std::string FileDamage(TStream& s) {
  std::string why = JPEGHeaderDamage(s);
  if (why.empty()) {
    s.SetPosition(0);
    why = TiffDamage(s);
  }
  return why;
}

// Runs a reading of File; a read error that the file's damage explains names that damage.
template <typename TRead>
void NamingDamage(const std::string& File, TRead&& Read) {
  try {
    Read();
  } catch (const EReadError&) {
    std::string why;
    try {
      TFileStream s(File, fmOpenRead);
      why = FileDamage(s);
    } catch (const Exception&) {
    }
    if (why.empty()) throw;
    throw EReadError(File + ": " + why);
  }
}

// Whether File, when it is a JPEG, reads whole up to its picture data, and when it is a
// TIFF, holds all its directories name; else says why on standard error. The metadata
// readers pass over a cut segment or value in silence: that must not pass for a file
// without (or with less) metadata.
bool CheckJPEGHeader(const std::string& File) {
  TFileStream s(File, fmOpenRead);
  const std::string why = FileDamage(s);
  if (why.empty()) return true;
  Flush();
  std::fprintf(stderr, "dnmeta: %s: %s\n", File.c_str(), why.c_str());
  return false;
}

// An edit of a damaged file is refused before anything is written, naming the damage: the
// readers would take what they can and the edit would write a file without the rest.
void RefuseDamaged(const std::string& File) {
  std::string why;
  {
    TFileStream s(File, fmOpenRead);
    why = FileDamage(s);
  }
  if (!why.empty()) throw EReadError(File + ": " + why);
}

void Segments(const std::string& file) {
  TFileStream s(file, fmOpenRead);
  Emit("%8d | 0xffd8 SOI\n", 0);
  for (auto& seg : WalkJPEG(s)) PrintSegment(*seg);
}

void PrintIPTCDatasets(IMetadataBlock& block, const char* indent) {
  TStream& d = block.Data();
  d.SetPosition(0);
  TIPTCTagHeader h;
  while (TryReadIPTCHeader(d, h, false)) {
    Emit("%siptc %d:%d size %d\n", indent, h.Section, h.TagID, h.DataSize);
    if (d.GetSize() - d.GetPosition() < h.DataSize) {
      Emit("%s(dataset cut short)\n", indent);
      break;
    }
    d.Seek(h.DataSize, soCurrent);
  }
}

void PrintBlocks(IAdobeResBlockEnumerator& e, bool details) {
  while (e.MoveNext()) {
    IPtr<IAdobeResBlock> b = e.Current();
    std::string sig = b->GetSignature();
    for (char& c : sig)
      if (uint8_t(c) < 0x20 || uint8_t(c) >= 0x7F) c = '.';
    Emit("  %s 0x%04x \"%s\" %lld%s\n", sig.c_str(), b->GetTypeID(), b->GetName().c_str(),
         (long long)b->Data().GetSize(), b->LoadedCleanly() ? "" : " (cut short)");
    if (details) {
      if (b->IsIPTCBlock(true)) PrintIPTCDatasets(*b, "    ");
      if (b->IsExifBlock(true)) Emit("    exif\n");
      if (b->IsXMPBlock(true)) {
        Emit("    xmp\n");
        DumpXMP(*b, "      ");
      }
    }
  }
}

void PrintPSD(TStream& s, bool details) {
  TPSDInfo info;
  IPtr<IAdobeResBlockParser> parser = CreateAdobeResBlockParser(&s, info, soReference);
  Emit("PSD width %d height %d channels %d depth %d mode %d palette %zu resources %lld+%lld layers %lld+%lld\n",
       info.Header.Width, info.Header.Height, info.Header.Channels, info.Header.Depth, int(info.Header.ColorMode),
       info.Header.PaletteData.size(), (long long)info.ResourceSectionOffset(), (long long)info.ResourceSectionSize,
       (long long)info.LayersSectionOffset(), (long long)info.LayersSectionSize);
  PrintBlocks(*parser->GetEnumerator(), details);
}

void Resources(const std::string& file) {
  TFileStream s(file, fmOpenRead);
  if (StartsWithPSDSignature(s)) {
    PrintPSD(s, false);
    return;
  }
  IPtr<IJPEGHeaderParser> parser = CreateJPEGHeaderParser(&s, {jmAPP13}, soReference);
  while (parser->MoveNext()) {
    IPtr<IFoundJPEGSegment> seg = parser->Current();
    if (!seg->IsAdobeApp13()) continue;
    Emit("APP13 at %lld\n", (long long)seg->Offset());
    PrintBlocks(*seg->GetEnumerator(), false);
  }
}

// Text with control characters shown as dots, cut to keep lines short.
std::string Printable(std::string text) {
  if (text.size() > 200) text.resize(200);
  for (char& c : text)
    if (uint8_t(c) < 0x20 || c == 0x7F) c = '.';
  return text;
}

void PrintIPTC(TIPTCData& iptc, const char* indent) {
  for (TIPTCSection* section : iptc.Sections())
    for (TIPTCTag* tag : *section) {
      std::string name = IPTCTagName(section->ID(), tag->ID());
      Emit("%s%d:%d %s %d ", indent, section->ID(), tag->ID(), name.empty() ? "-" : name.c_str(), tag->DataSize());
      Out += Printable(tag->AsString());
      Out += '\n';
    }
}

void IPTC(const std::string& file) {
  TIPTCData iptc;
  if (!iptc.LoadFromGraphic(file)) throw EUnsupportedGraphicFormat(SUnsupportedGraphicFormat);
  PrintIPTC(iptc, "");
}

void DumpIPTC(TStream& s) {
  s.SetPosition(0);
  TIPTCData iptc;
  iptc.LoadFromGraphic(s);
  if (!iptc.Empty()) {
    Emit("iptc\n");
    PrintIPTC(iptc, "  ");
  }
}

const char* TiffTypeName(uint16_t t) {
  static const char* const names[] = {"0", "BYTE", "ASCII", "SHORT", "LONG", "RATIONAL", "SBYTE", "UNDEFINED",
                                      "SSHORT", "SLONG", "SRATIONAL", "FLOAT", "DOUBLE", "IFD"};
  return t <= 13 ? names[t] : "?";
}

void PrintLoadErrors(TMetadataLoadErrors e, const std::string& indent) {
  if (!e) return;
  Emit("%sload errors:%s%s%s\n", indent.c_str(), HasLoadError(e, leBadOffset) ? " BadOffset" : "",
       HasLoadError(e, leBadTagCount) ? " BadTagCount" : "", HasLoadError(e, leBadTagHeader) ? " BadTagHeader" : "");
}

// One directory and, nested below the entry that points to it, each sub-directory. A
// directory already listed is not listed again: that stops pointer cycles and keeps many
// pointers to one directory from multiplying the listing.
void PrintTiffDirectory(ITiffParser& parser, IFoundTiffDirectory& dir, const std::string& indent,
                        std::set<int64_t>& listed, int depth) {
  PrintLoadErrors(dir.LoadErrors(), indent);
  IPtr<ITiffDirectory> self(static_cast<ITiffDirectory*>(&dir));
  // The entries and the tags the enumerator gives (each with its data loaded) go in step.
  IPtr<ITiffDirectoryEnumerator> tags = dir.GetEnumerator();
  for (const TTiffTagInfo& t : dir.TagInfo()) {
    tags->MoveNext();
    IPtr<ITiffTag> tag = tags->Current();
    TMetadataBlockDataStream& data = tag->Data();
    // The first bytes of the value in machine order.
    std::string value = BinToHexStr(data.Memory(), int32_t(std::min<int64_t>(data.GetSize(), 8)));
    if (data.GetSize() > 8) value += "..";
    if (t.DataSize() > 4)
      Emit("%s%8u | 0x%04x | %9s | %8d | %8u | %s\n", indent.c_str(), t.HeaderOffset, t.ID, TiffTypeName(t.DataType),
           t.ElementCount, t.DataOffset, value.c_str());
    else
      Emit("%s%8u | 0x%04x | %9s | %8d | %8s | %s\n", indent.c_str(), t.HeaderOffset, t.ID, TiffTypeName(t.DataType),
           t.ElementCount, "", t.IsWellFormed() ? value.c_str() : "malformed");
    if (!t.IsWellFormed() || !IsSubDirectoryPointer(t)) continue;
    uint32_t target;
    parser.LoadTagData(t, &target);
    if (listed.count(target) || depth >= MaxTiffSubDirectoryDepth) continue;
    IPtr<IFoundTiffDirectory> sub;
    if (!parser.ParseSubDirectory(self, t, sub)) continue;
    Emit("%s  directory %d at %u\n", indent.c_str(), sub->Index(), target);
    listed.insert(target);
    PrintTiffDirectory(parser, *sub, indent + "  ", listed, depth + 1);
  }
}

// Saves what it loads: the thumbnail's bytes.
class TBytesSink : public TInterfacedObject, public IStreamPersist {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, IStreamPersist)
  void LoadFromStream(TStream& Stream) override { Bytes = ReadRemainingBytes(Stream); }
  void SaveToStream(TStream& Stream) override { Stream.WriteBuffer(Bytes.data(), int64_t(Bytes.size())); }
  std::string Bytes;
};

// The TIFF data of a TIFF file, or the EXIF block of a JPEG's first EXIF APP1 segment
// (offsets then relative to the byte after "Exif" 00 00).
bool PositionAtTiff(TStream& s) {
  TEndianness order;
  if (TryReadTiffHeader(s, order, false)) return true;
  if (!StartsWithJPEGSignature(s)) return false;
  IPtr<IJPEGHeaderParser> parser = CreateJPEGHeaderParser(&s, {jmAPP1}, soReference);
  while (parser->MoveNext()) {
    IPtr<IFoundJPEGSegment> seg = parser->Current();
    if (seg->IsExifBlock(true) && seg->Data().GetSize() >= 6 && std::memcmp(seg->Data().Bytes(), ExifHeader, 6) == 0) {
      s.SetPosition(seg->DataOffset() + 6);
      return true;
    }
  }
  return false;
}

// Every directory of the main chain with its sub-directories; the thumbnail of the EXIF
// thumbnail directory into ThumbOut when one is asked for.
void PrintTiff(TStream& s, const std::string& indent, const std::string& thumbOut) {
  IPtr<ITiffParser> parser = CreateTiffParser(&s, soReference);
  Emit("%sTIFF (%s) base %lld\n", indent.c_str(), parser->Endianness() == BigEndian ? "MM" : "II",
       (long long)parser->BasePosition());
  TTiffParserEnumerator e = parser->GetEnumerator();
  bool thumbSaved = false;
  std::set<int64_t> listed;
  while (e.MoveNext()) {
    IPtr<IFoundTiffDirectory> dir = e.Current();
    auto* obj = dynamic_cast<TFoundTiffDirectory*>(dir.get());
    Emit("%sdirectory %d at %lld\n", indent.c_str(), dir->Index(), (long long)(obj ? obj->Offset() : 0));
    listed.insert(obj ? obj->Offset() : 0);
    PrintTiffDirectory(*parser, *dir, indent + "  ", listed, 0);
    if (dir->IsExifThumbnailDirectory()) {
      TBytesSink sink;
      bool ok = dir->TryLoadExifThumbnail(sink);
      Emit("%s  thumbnail %s %zu bytes\n", indent.c_str(), ok ? "jpeg" : "unreadable", sink.Bytes.size());
      if (ok && !thumbOut.empty()) {
        TSaveFile::Save(thumbOut, [&](TStream& out) { sink.SaveToStream(out); });
        thumbSaved = true;
      }
    }
  }
  if (!thumbOut.empty() && !thumbSaved) throw EVeskExifException("no EXIF thumbnail");
}

void Tiff(const std::vector<std::string>& args) {
  if (args.empty()) throw EArgumentException("usage: dnmeta tiff F [--thumbnail OUT.jpg]");
  std::string thumb;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--thumbnail" && i + 1 < args.size())
      thumb = args[++i];
    else
      throw EArgumentException("unknown option " + args[i]);
  }
  NamingDamage(args[0], [&] {
    TMemoryStream s;
    {
      TFileStream f(args[0], fmOpenRead);
      s.LoadFromStream(f);
    }
    if (!PositionAtTiff(s)) throw EInvalidTiffData(SInvalidTiffData);
    PrintTiff(s, "", thumb);
  });
}

void DumpStream(const std::string& file, TMemoryStream& s);

void DumpFile(const std::string& file) {
  // The whole file in memory: the walk then reads no byte twice from the system, and the
  // end-of-image search runs over the memory in place. One block serves every file of the
  // run: a fresh one per file would be mapped, zeroed and unmapped again each time.
  static std::unique_ptr<uint8_t[]> block;
  static int64_t capacity = 0;
  TFileStream f(file, fmOpenRead);
  const int64_t size = f.GetSize();
  if (size > INT32_MAX) {
    TMemoryStream s;
    s.LoadFromStream(f);
    DumpStream(file, s);
    return;
  }
  if (size > capacity) {
    block.reset();
    block.reset(new uint8_t[size_t(size)]);
    capacity = size;
  }
  f.ReadBuffer(block.get(), size);
  TUserMemoryStream s(block.get(), int32_t(size));
  DumpStream(file, s);
}

void DumpStream(const std::string& file, TMemoryStream& s) {
  Emit("== %s\n", file.c_str());
  if (StartsWithPSDSignature(s)) {
    PrintPSD(s, true);
    DumpIPTC(s);
    return;
  }
  if (!StartsWithJPEGSignature(s)) throw EUnsupportedGraphicFormat(SUnsupportedGraphicFormat);
  Emit("%8d | 0xffd8 SOI\n", 0);
  int64_t length = 0;
  for (auto& seg : WalkJPEG(s)) {
    PrintSegment(*seg);
    if (seg->MarkerNum() == jmEOI) length = seg->Offset() + 2;
    uint8_t m = seg->MarkerNum();
    if (IsSOF(m) && seg->Data().GetSize() >= 6)
      Emit("           frame %u x %u\n", JPEGFrameWidth(seg->Data().Bytes()), JPEGFrameHeight(seg->Data().Bytes()));
    if (seg->IsExifBlock(true)) {
      Emit("           exif\n");
      if (seg->Data().GetSize() >= 6 && std::memcmp(seg->Data().Bytes(), ExifHeader, 6) == 0) {
        // The EXIF directories, read from the file itself so that offsets stay the file's.
        int64_t keep = s.GetPosition();
        s.SetPosition(seg->DataOffset() + 6);
        try {
          PrintTiff(s, "           ", "");
        } catch (const Exception& err) {
          Emit("           %s: %s\n", err.ClassName(), err.Message().c_str());
        }
        s.SetPosition(keep);
      }
    }
    if (seg->IsXMPBlock(true)) {
      Emit("           xmp\n");
      DumpXMP(*seg, "             ");
    }
    if (IsExtendedXMPData(seg->Data().Bytes(), seg->Data().GetSize())) {
      const uint8_t* h = seg->Data().Bytes() + XMPExtensionSignatureSize + 32;
      Emit("           xmp extension %s length %u offset %u\n",
           OneLine(std::string(reinterpret_cast<const char*>(seg->Data().Bytes()) + XMPExtensionSignatureSize, 32)).c_str(),
           unsigned(h[0] << 24 | h[1] << 16 | h[2] << 8 | h[3]), unsigned(h[4] << 24 | h[5] << 16 | h[6] << 8 | h[7]));
    }
    if (seg->IsAdobeApp13()) {
      Emit("           adobe%s\n", seg->IsIPTCBlock(true) ? " iptc" : "");
      IPtr<IAdobeResBlockEnumerator> e = seg->GetEnumerator();
      PrintBlocks(*e, true);
    }
  }
  // The JPEG's length as MeasureJPEGStream gives it (0 without an EOI), from the same walk.
  Emit("length %lld of %lld\n", (long long)length, (long long)s.GetSize());
  DumpIPTC(s);
}

// Raw bytes as a block: the EXIF (TIFF) data or the XMP packet given on the command line.
class TRawBlock : public TInterfacedObject, public IStreamPersistEx {
 public:
  explicit TRawBlock(std::string bytes) : FBytes(std::move(bytes)) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, IStreamPersistEx)
  void LoadFromStream(TStream& Stream) override { FBytes = ReadRemainingBytes(Stream); }
  void SaveToStream(TStream& Stream) override {
    if (!FBytes.empty()) Stream.WriteBuffer(FBytes.data(), int64_t(FBytes.size()));
  }
  bool Empty() override { return FBytes.empty(); }

 private:
  std::string FBytes;
};

std::string ReadWholeFile(const std::string& file) {
  TFileStream s(file, fmOpenRead);
  return ReadRemainingBytes(s);
}

// ---- Edits saved into a file ----
// OUT := IN with an edit. The new file is built aside, beside OUT's name, and takes OUT's
// place once, when complete (TSaveFile: a link stays a link, the mode stays, a file with
// several names stays one). Any failure, a full disk or the file size limit among them,
// leaves OUT byte for byte as it was, and its error names OUT and the system's cause. IN
// and OUT may be one file: IN is read to the end before OUT is replaced.

// The routine Selector picks for IN's format writes the new file.
void SaveEdited(const std::string& In, const std::string& Out, const TGraphicSaveRoutineSelector& Selector) {
  TFileStream source(In, fmOpenRead);
  TGraphicSaveRoutine routine;
  Selector(source, routine);
  if (!routine) throw EUnsupportedGraphicFormat(SUnsupportedGraphicFormat);
  source.SetPosition(0);
  TSaveFile::Save(Out, [&](TStream& o) { routine(source, o); });
}

// For savers that take a graphic as an object: it hands out IN's bytes and puts the bytes
// it gets back into OUT.
class TEditedGraphic : public TInterfacedObject, public IStreamPersist {
 public:
  TEditedGraphic(std::string In, std::string Out) : FIn(std::move(In)), FOut(std::move(Out)) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, IStreamPersist)
  void SaveToStream(TStream& Stream) override {
    TFileStream f(FIn, fmOpenRead);
    if (const int64_t size = f.GetSize(); size > 0) Stream.CopyFrom(f, size);
  }
  void LoadFromStream(TStream& Stream) override {
    TSaveFile::Save(FOut, [&](TStream& o) {
      if (const int64_t rest = Stream.GetSize() - Stream.GetPosition(); rest > 0) o.CopyFrom(Stream, rest);
    });
  }

 private:
  std::string FIn, FOut;
};

int App1(const std::vector<std::string>& args) {
  if (args.size() < 2) throw EArgumentException("usage: dnmeta app1 IN OUT [--exif TIFF.bin|--no-exif] [--xmp PACKET|--no-xmp]");
  TSaveFile::CheckEditable(args[0]);
  IPtr<IStreamPersistEx> exif, xmp;
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--no-exif")
      exif = IPtr<IStreamPersistEx>(New<TRawBlock>(""));
    else if (a == "--no-xmp")
      xmp = IPtr<IStreamPersistEx>(New<TRawBlock>(""));
    else if ((a == "--exif" || a == "--xmp") && i + 1 < args.size())
      (a == "--exif" ? exif : xmp) = IPtr<IStreamPersistEx>(New<TRawBlock>(ReadWholeFile(args[++i])));
    else
      throw EArgumentException("unknown option " + a);
  }
  RefuseDamaged(args[0]);
  SaveEdited(args[0], args[1], [&](TStream& s, TGraphicSaveRoutine& routine) {
    if (StartsWithJPEGSignature(s))
      routine = [&](TStream& i, TStream& o) { RewriteJPEGApp1Segments(i, o, exif.get(), xmp.get()); };
  });
  return 0;
}

// ---- Values of tags set on the command line ----
// A value is read whole and must fit its tag's type: trailing text, a number the type
// cannot hold or a negative one for an unsigned type is wrong usage, said in one line
// (exit code 2). Nothing is stored wrapped into the type's range.

[[noreturn]] void BadValue(const std::string& Name, const std::string& V, const std::string& Want) {
  throw toolusage::EWrongArgument{Name + "=" + V + ": " + Want};
}

// What a complaint about V, part of the value Whole of Name, starts with.
std::string ItemOf(const std::string& V, const std::string* Whole) {
  return Whole && *Whole != V ? "\"" + V + "\" is " : std::string();
}

// V (all of Name's value, or an item of the value Whole) as a whole number from Lo to Hi,
// the values of type Type.
long long WholeValue(const std::string& Name, const std::string& V, long long Lo, long long Hi, const char* Type,
                     const std::string* Whole = nullptr) {
  long long r = 0;
  if (!toolusage::WholeNumber(V, Lo, Hi, r))
    BadValue(Name, Whole ? *Whole : V,
             ItemOf(V, Whole) + "not a whole number from " + std::to_string(Lo) + " to " + std::to_string(Hi) + " (" +
                 Type + ")");
  return r;
}

constexpr long long MaxShort = 65535, MaxLong = 4294967295LL;

// The named IPTC properties the tool writes, by kind.
enum class TIPTCKind { Text, Repeatable, Word, Date, Priority };
struct TIPTCProperty {
  const char* Name;
  uint8_t Record, Dataset;
  TIPTCKind Kind;
};
constexpr TIPTCProperty IPTCProperties[] = {
    {"Destination", 1, 5, TIPTCKind::Text}, {"ServiceIdentifier", 1, 30, TIPTCKind::Text},
    {"EnvelopeNumberString", 1, 40, TIPTCKind::Text}, {"ProductID", 1, 50, TIPTCKind::Text},
    {"TimeSent", 1, 80, TIPTCKind::Text}, {"UNOCode", 1, 100, TIPTCKind::Text},
    {"ObjectTypeRef", 2, 3, TIPTCKind::Text}, {"ObjectAttributeRef", 2, 4, TIPTCKind::Text},
    {"ObjectName", 2, 5, TIPTCKind::Text}, {"EditStatus", 2, 7, TIPTCKind::Text},
    {"CategoryCode", 2, 15, TIPTCKind::Text}, {"FixtureIdentifier", 2, 22, TIPTCKind::Text},
    {"SpecialInstructions", 2, 40, TIPTCKind::Text}, {"OriginatingProgram", 2, 65, TIPTCKind::Text},
    {"ProgramVersion", 2, 70, TIPTCKind::Text}, {"ObjectCycleCode", 2, 75, TIPTCKind::Text},
    {"City", 2, 90, TIPTCKind::Text}, {"SubLocation", 2, 92, TIPTCKind::Text},
    {"ProvinceOrState", 2, 95, TIPTCKind::Text}, {"CountryCode", 2, 100, TIPTCKind::Text},
    {"CountryName", 2, 101, TIPTCKind::Text}, {"OriginalTransmissionRef", 2, 103, TIPTCKind::Text},
    {"Headline", 2, 105, TIPTCKind::Text}, {"Credit", 2, 110, TIPTCKind::Text},
    {"Source", 2, 115, TIPTCKind::Text}, {"CopyrightNotice", 2, 116, TIPTCKind::Text},
    {"CaptionOrAbstract", 2, 120, TIPTCKind::Text}, {"ImageTypeCode", 2, 130, TIPTCKind::Text},
    {"LanguageIdentifier", 2, 135, TIPTCKind::Text}, {"AudioTypeCode", 2, 150, TIPTCKind::Text},
    {"PSDocumentTitle", 2, 5, TIPTCKind::Text}, {"PSCreator", 2, 80, TIPTCKind::Text},
    {"PSCreatorJobTitle", 2, 85, TIPTCKind::Text}, {"PSCopyrightNotice", 2, 116, TIPTCKind::Text},
    {"PSDescription", 2, 120, TIPTCKind::Text},
    {"ModelVersion", 1, 0, TIPTCKind::Word}, {"FileFormat", 1, 20, TIPTCKind::Word},
    {"FileFormatVersion", 1, 22, TIPTCKind::Word}, {"ARMIdentifier", 1, 120, TIPTCKind::Word},
    {"ARMVersion", 1, 122, TIPTCKind::Word}, {"RecordVersion", 2, 0, TIPTCKind::Word},
    {"EnvelopePriority", 1, 60, TIPTCKind::Priority}, {"Urgency", 2, 10, TIPTCKind::Priority},
    {"DateSent", 1, 70, TIPTCKind::Date}, {"ReleaseDate", 2, 30, TIPTCKind::Date},
    {"ExpirationDate", 2, 37, TIPTCKind::Date}, {"DateCreated", 2, 55, TIPTCKind::Date},
    {"DigitalCreationDate", 2, 62, TIPTCKind::Date},
    {"SubjectRefs", 2, 12, TIPTCKind::Repeatable}, {"SupplementaryCategories", 2, 20, TIPTCKind::Repeatable},
    {"Keywords", 2, 25, TIPTCKind::Repeatable}, {"ContentLocationCodes", 2, 26, TIPTCKind::Repeatable},
    {"ContentLocationNames", 2, 27, TIPTCKind::Repeatable}, {"Bylines", 2, 80, TIPTCKind::Repeatable},
    {"BylineTitles", 2, 85, TIPTCKind::Repeatable}, {"Contacts", 2, 118, TIPTCKind::Repeatable},
    {"WritersOrEditors", 2, 122, TIPTCKind::Repeatable},
};

int IPTCWrite(const std::vector<std::string>& args) {
  if (args.size() < 2) throw EArgumentException("usage: dnmeta iptc-write IN OUT [--clear] [--set PROPERTY=VALUE]...");
  const std::string &in = args[0], &out = args[1];
  TSaveFile::CheckEditable(in);
  RefuseDamaged(in);
  TIPTCData iptc;
  if (!iptc.LoadFromGraphic(in)) throw EUnsupportedGraphicFormat(SUnsupportedGraphicFormat);
  // Values of repeatable properties gather first, in the order given.
  std::vector<std::pair<const TIPTCProperty*, TIPTCStringArray>> repeated;
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--clear") {
      iptc.Clear();
      continue;
    }
    if (a != "--set" || i + 1 >= args.size()) throw EArgumentException("unknown option " + a);
    const std::string& set = args[++i];
    size_t eq = set.find('=');
    std::string name = set.substr(0, eq), value = eq == std::string::npos ? "" : set.substr(eq + 1);
    const TIPTCProperty* p = nullptr;
    for (const TIPTCProperty& q : IPTCProperties)
      if (name == q.Name) p = &q;
    if (!p) throw EArgumentException("unknown IPTC property " + name);
    TIPTCSection& section = iptc.GetSectionByID(p->Record);
    switch (p->Kind) {
      case TIPTCKind::Text: section.SetStringValue(p->Dataset, value); break;
      case TIPTCKind::Word:
        // Two bytes: a number they cannot hold is refused, not stored wrapped nor dropped.
        section.SetWordValue(p->Dataset, value.empty() ? TWordTagValue()
                                                       : TWordTagValue(uint16_t(WholeValue(name, value, 0, MaxShort,
                                                                                           "two-byte number"))));
        break;
      case TIPTCKind::Priority: {
        TIPTCTag* probe = section.AddOrUpdate(p->Dataset, int32_t(value.size()), value.data());
        if (section.GetPriorityValue(p->Dataset) == ipTagMissing && !value.empty()) {
          probe->Delete();
          BadValue(name, value, "not one digit");
        }
        break;
      }
      case TIPTCKind::Date: {
        section.SetStringValue(p->Dataset, value);
        if (!value.empty() && section.GetDateValue(p->Dataset).MissingOrInvalid())
          BadValue(name, value, "not a date YYYYMMDD");
        break;
      }
      case TIPTCKind::Repeatable: {
        auto it = std::find_if(repeated.begin(), repeated.end(), [&](auto& r) { return r.first == p; });
        if (it == repeated.end()) it = repeated.insert(repeated.end(), {p, {}});
        if (!value.empty()) it->second.push_back(value);
        break;
      }
    }
  }
  for (auto& [p, values] : repeated) iptc.GetSectionByID(p->Record).SetRepeatableValue(p->Dataset, values);
  SaveEdited(in, out, iptc.GetGraphicSaveMethod());
  return 0;
}

// The Extended XMP of a JPEG, per GUID in the order met: whether the packet names it, its
// portions and size, and the extended packet's tree when it is complete.
void PrintExtendedXMP(TXMPPacket& packet) {
  const std::vector<std::string>& segments = packet.ExtendedXMP();
  if (segments.empty()) return;
  const std::string named = HasExtendedXMPGUID(packet.RawXML());
  std::vector<std::string> guids;
  for (const std::string& seg : segments) {
    std::string guid = ExtendedXMPGUID(seg);
    if (std::find(guids.begin(), guids.end(), guid) == guids.end()) guids.push_back(guid);
  }
  for (const std::string& guid : guids) {
    int portions = 0;
    for (const std::string& seg : segments) portions += ExtendedXMPGUID(seg) == guid;
    std::string text;
    const bool complete = AssembleExtendedXMP(segments, guid, text);
    Emit("extended %s%s, %d portion%s, %s\n", OneLine(guid).c_str(), guid == named ? "" : " (not named by the packet)",
         portions, portions == 1 ? "" : "s",
         complete ? (std::to_string(text.size()) + " bytes").c_str() : "incomplete");
    if (!complete) continue;
    TXMPPacket rest;
    TUserMemoryStream m(text.data(), int32_t(std::min<size_t>(text.size(), INT32_MAX)));
    if (rest.TryLoadFromStream(m))
      PrintXMPTree(rest, "  ");
    else
      Out += "  (XMP packet is not valid)\n";
  }
}

int Xmp(const std::vector<std::string>& args) {
  bool raw = false;
  std::string file;
  for (const auto& a : args) {
    if (a == "--raw")
      raw = true;
    else
      file = a;
  }
  if (file.empty()) throw EArgumentException("usage: dnmeta xmp F [--raw]");
  TXMPPacket packet;
  bool supported = false;
  NamingDamage(file, [&] { supported = packet.LoadFromGraphic(file); });
  if (!supported) throw EUnsupportedGraphicFormat(SUnsupportedGraphicFormat);
  if (raw) {
    TMemoryStream m;
    if (!packet.Empty()) packet.SaveToStream(m);
    Out.append(static_cast<const char*>(m.Memory()), size_t(m.GetSize()));
  } else {
    if (!packet.AboutAttributeValue().empty()) Out += "about \"" + OneLine(packet.AboutAttributeValue()) + "\"\n";
    PrintXMPTree(packet, "");
    PrintExtendedXMP(packet);
  }
  return 0;
}

// The schema of PREFIX: a known namespace by its preferred prefix, else one of the packet's.
TXMPSchema& SchemaOfPrefix(TXMPPacket& packet, const std::string& prefix) {
  for (int k = xsRDF; k <= xsXMPRights; ++k)
    if (prefix == XMPKnownNamespaces[k].PreferredPrefix) return packet.FindOrAddSchema(TXMPNamespace(k));
  for (int i = 0; i < packet.SchemaCount(); ++i)
    if (packet.GetSchema(i).NamespaceInfo().Prefix() == prefix) return packet.GetSchema(i);
  throw EArgumentException("unknown XMP prefix " + prefix);
}

// PREFIX:NAME=VALUE
TXMPProperty& PropertyOf(TXMPPacket& packet, const std::string& assignment, std::string& value) {
  size_t colon = assignment.find(':'), eq = assignment.find('=');
  if (colon == std::string::npos || eq == std::string::npos || colon > eq || colon == 0 || eq == colon + 1)
    throw EArgumentException("expected PREFIX:NAME=VALUE, not " + assignment);
  value = assignment.substr(eq + 1);
  TXMPSchema& schema = SchemaOfPrefix(packet, assignment.substr(0, colon));
  return schema.FindOrAddProperty(assignment.substr(colon + 1, eq - colon - 1));
}

int XmpWrite(const std::vector<std::string>& args) {
  if (args.size() < 2)
    throw EArgumentException(
        "usage: dnmeta xmp-write IN OUT [--packet FILE] [--clear] [--set PREFIX:NAME=VALUE] [--bag PREFIX:NAME=a,b]");
  TSaveFile::CheckEditable(args[0]);
  RefuseDamaged(args[0]);
  TXMPPacket packet;
  if (!packet.LoadFromGraphic(args[0])) throw EUnsupportedGraphicFormat(SUnsupportedGraphicFormat);
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string value;
    if (a == "--clear") {
      packet.Clear();
    } else if (a == "--packet" && i + 1 < args.size()) {
      packet.SetRawXML(ReadWholeFile(args[++i]));
    } else if (a == "--set" && i + 1 < args.size()) {
      // An existing property keeps its kind: an alternative array takes the value as its
      // default-language item, an array as its comma-separated items.
      TXMPProperty& p = PropertyOf(packet, args[++i], value);
      if (p.Kind() == xpStructure) p.SetKind(xpSimple);
      p.WriteValue(value);
    } else if (a == "--bag" && i + 1 < args.size()) {
      TXMPProperty& p = PropertyOf(packet, args[++i], value);
      std::vector<std::string> items;
      for (size_t start = 0;;) {
        size_t comma = value.find(',', start);
        items.push_back(value.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      p.SetKind(xpSimple);
      p.SetKind(xpBagArray);
      p.SetSubPropertyCount(int(items.size()));
      for (size_t k = 0; k < items.size(); ++k) p.GetSubProperty(int(k)).WriteValue(items[k]);
    } else {
      throw EArgumentException("unknown option " + a);
    }
  }
  // The packet's saver takes a graphic object (it holds the graphic in memory).
  IPtr<TEditedGraphic> graphic(New<TEditedGraphic>(args[0], args[1]));
  packet.SaveToGraphic(*graphic);
  return 0;
}

// The options of tiff-rewrite as a callback: each --add through the library's simple
// callback (the metadata-in-one-tag case), --drop and --ignore on top.
class TAddedBlock : public TRawBlock {
 public:
  TAddedBlock(std::string bytes, TTiffTagID id) : TRawBlock(std::move(bytes)), Callback(this, id) {}
  TSimpleTiffRewriteCallbackImpl Callback;
};

class TToolRewriteCallback : public TInterfacedObject, public ITiffRewriteCallback {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, ITiffRewriteCallback)
  void AddTagsToWrite(TTiffDirectoryRewriter& Rewriter) override {
    IPtr<ITiffDirectory> src = Rewriter.Source();
    if (src && !src->Parent() && Ignore.count(src->Index())) {
      Rewriter.IgnoreDirectory();
      return;
    }
    for (auto& a : Added) a->Callback.AddTagsToWrite(Rewriter);
  }
  void ShouldWriteTag(const IPtr<ITiffDirectory>& Source, TTiffTagID TagID, uint16_t DataType, bool& WriteTag) override {
    if (Drop.count(TagID)) WriteTag = false;
    for (auto& a : Added) a->Callback.ShouldWriteTag(Source, TagID, DataType, WriteTag);
  }
  std::vector<IPtr<TAddedBlock>> Added;
  std::set<int> Drop, Ignore;
};

int TiffRewrite(const std::vector<std::string>& args) {
  if (args.size() < 2) throw EArgumentException("usage: dnmeta tiff-rewrite IN OUT [--add ID=FILE] [--drop ID] [--ignore N]");
  TSaveFile::CheckEditable(args[0]);
  IPtr<TToolRewriteCallback> cb(New<TToolRewriteCallback>());
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (i + 1 >= args.size()) throw EArgumentException("missing value for " + a);
    const std::string& v = args[++i];
    if (a == "--add") {
      size_t eq = v.find('=');
      if (eq == std::string::npos) throw EArgumentException("--add takes ID=FILE");
      const auto id = TTiffTagID(toolusage::IntArg("--add ID", v.substr(0, eq), 0, 65535));
      cb->Added.push_back(IPtr<TAddedBlock>(New<TAddedBlock>(ReadWholeFile(v.substr(eq + 1)), id)));
    } else if (a == "--drop") {
      cb->Drop.insert(int(toolusage::IntArg(a, v, 0, 65535)));
    } else if (a == "--ignore") {
      cb->Ignore.insert(int(toolusage::IntArg(a, v, 0, INT32_MAX)));
    } else {
      throw EArgumentException("unknown option " + a);
    }
  }
  RefuseDamaged(args[0]);
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::equivalent(args[0], args[1], ec)) {
    // Rebuilt in memory first: the source is read until the last strip is copied.
    TMemoryStream in, out;
    {
      TFileStream f(args[0], fmOpenRead);
      in.LoadFromStream(f);
    }
    RewriteTiff(in, out, IPtr<ITiffRewriteCallback>(cb.get()));
    TSaveFile::Save(args[1], [&](TStream& o) { o.WriteBuffer(out.Memory(), out.GetSize()); });
    return 0;
  }
  // File to file: directories are small reads, strips go through one buffer, and a
  // large image is never held whole in memory.
  // OUT is written beside its name and replaces it only when complete.
  TFileStream in(args[0], fmOpenRead);
  TSaveFile::Save(args[1], [&](TStream& out) { RewriteTiff(in, out, IPtr<ITiffRewriteCallback>(cb.get())); });
  return 0;
}

// ---- The picture metadata of the program --------------------------------------------------

// The file system with its local-file handlers, the JPEG creator and the container kinds.
void RegisterMetaDataServices() {
  static bool done = [] {
    IPtr<TVirtualFileSystem> vfs = Make<TVirtualFileSystem>();
    vfs->RegisterProtocolHandler(IPtr<IVFSProtocolHandler>(New<TVFSPlainFileSystemProtocolHandler>()));
    vfs->RegisterProtocolHandler(IPtr<IVFSProtocolHandler>(New<TVFSFileUriProtocolHandler>()));
    GetInterfaceFactory()->RegisterSingleton(IVirtualFileSystem::IID, IPtr<IInterface>(ToIInterface(vfs.get())),
                                             HInstance);
    GetInterfaceFactory()->RegisterOnDemand(IVFSFileEnvironment::IID,
                                            IPtr<ICreator>(New<TCreator<TFileEnvironment>>()), HInstance);
    RegisterJPEGMetaDataClasses();
    return true;
  }();
  (void)done;
}

struct TLoadedMetaData {
  IPtr<TSingleFilename> Owner;
  IPtr<TMetaData> MetaData;
};

TLoadedMetaData LoadPictureMetaData(const std::string& File) {
  RegisterMetaDataServices();
  TLoadedMetaData r{Make<TSingleFilename>(std::filesystem::absolute(File).string()), Make<TMetaData>()};
  r.MetaData->ActAsInterface();
  r.MetaData->SetOwner(IPtr<IInterface>(static_cast<IFilename*>(r.Owner.get())));
  r.MetaData->LoadMetaData(nullptr, true);
  return r;
}

std::string KindName(const TGUID& Kind) {
  if (Kind == ExifMetaDataContainerKind) return "EXIF";
  if (Kind == XMPMetaDataContainerKind) return "XMP";
  if (Kind == JPEGCommentMetaDataContainerKind) return "comment";
  if (Kind == IPTCMetaDataContainerKind) return "IPTC";
  return Kind.ToString();
}

std::string KindOf(const IPtr<IMetaDataContainer>& Container) {
  IPtr<IInterfaceIdent> ident = Supports<IInterfaceIdent>(Container);
  return ident ? KindName(ident->InterfaceIdent()) : std::string("?");
}

// Whether the program can load File's picture metadata; says why not on standard error.
// A file it cannot read, or one no metadata reader takes, loads as a picture without
// metadata: silence would pass that for an answer.
bool CheckPictureFile(const std::string& File) {
  const std::string why = toolusage::CannotRead(File);
  if (!why.empty()) {
    std::fprintf(stderr, "dnmeta: cannot read %s: %s\n", File.c_str(), why.c_str());
    return false;
  }
  RegisterMetaDataServices();
  IPtr<IInterfaceList> creators = GetPluginInterfaceFactory()->GetOnDemandPlugins(IMetaDataCreator::IID);
  for (int32_t i = 0; creators && i < creators->GetCount(); ++i) {
    IPtr<IMetaDataCreator> creator = Supports<IMetaDataCreator>(creators->Get(i));
    if (creator && creator->SupportsFile(std::filesystem::absolute(File).string())) return true;
  }
  std::fprintf(stderr, "dnmeta: %s: no metadata reader takes the file (the program reads JPEG files: .jpg .jpeg .jpe)\n",
               File.c_str());
  return false;
}

bool Lists(const std::string& File) {
  if (!CheckPictureFile(File) || !CheckJPEGHeader(File)) return false;
  TLoadedMetaData m = LoadPictureMetaData(File);
  for (int32_t i = 0; i < m.MetaData->GetContainerCount(); ++i) {
    IPtr<IMetaDataContainer> c;
    m.MetaData->GetContainer(i, c);
    Out += "container " + KindOf(c) + "\n";
    IPtr<IInterfaceList> lists = c->MetaDataTagLists();
    for (int32_t j = 0; lists && j < lists->GetCount(); ++j) {
      IPtr<IMetaDataTagList> list = Supports<IMetaDataTagList>(lists->Get(j));
      IPtr<IInterfaceList> tags = Supports<IInterfaceList>(list);
      if (!list || !tags) continue;
      Out += "  [" + list->GetName() + "]" + (list->IsVisible() ? "" : " hidden") + "\n";
      for (int32_t k = 0; k < tags->GetCount(); ++k) {
        IPtr<IMetaDataTag> tag = Supports<IMetaDataTag>(tags->Get(k));
        if (tag) Out += "    " + OneLine(tag->GetName()) + " = " + OneLine(tag->GetValue()) + "\n";
      }
    }
  }
  return true;
}

// The frame size of a JPEG file: the first start-of-frame segment (SOF0-SOF15 without
// DHT, JPG and DAC). False when there is none.
bool JPEGFrameSize(const std::string& File, int32_t& Width, int32_t& Height) {
  TFileStream f(File, fmOpenRead | fmShareDenyWrite);
  IPtr<IJPEGHeaderParser> parser = CreateJPEGHeaderParser(&f, TJPEGMarkers::All(), soReference);
  while (parser->MoveNext()) {
    IPtr<IFoundJPEGSegment> s = parser->Current();
    uint8_t m = s->MarkerNum();
    if (m < 0xC0 || m > 0xCF || m == 0xC4 || m == 0xC8 || m == 0xCC) continue;
    if (s->Data().GetSize() < 6) return false;
    Width = JPEGFrameWidth(s->Data().Bytes());
    Height = JPEGFrameHeight(s->Data().Bytes());
    return true;
  }
  return false;
}

int Copy(const std::vector<std::string>& args) {
  if (args.size() < 2) throw EArgumentException("usage: dnmeta copy SRC DST [--dpi N] [--dnf OUT.dnf]");
  double dpi = 0;
  std::string dnfFile;
  for (size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--dpi" && i + 1 < args.size()) {
      dpi = toolusage::RealArg("--dpi", args[++i], 1, 65535);
    } else if (args[i] == "--dnf" && i + 1 < args.size()) {
      dnfFile = args[++i];
    } else {
      throw EArgumentException("unknown option " + args[i]);
    }
  }
  // DST is edited: its picture is read first.
  TSaveFile::CheckEditable(args[1]);
  // A source that cannot be read, or is cut inside its metadata, loads as one without
  // metadata: nothing would be copied, and that must not pass for a copy.
  if (!CheckPictureFile(args[0]) || !CheckJPEGHeader(args[0])) return 1;
  const std::string target = std::filesystem::absolute(args[1]).string();
  TLoadedMetaData m = LoadPictureMetaData(args[0]);
  TMetaData& md = *m.MetaData;
  int rc = 0;
  md.Lock();
  try {
    // The engine's round trip before a branch renders: saved and loaded back in place.
    {
      TMemoryStream memory;
      IPtr<IDNFStream> dnf = Supports<IDNFStream>(New<TDNFStream>(&memory, ssSimpleStream)->ActAsInterface());
      if (!md.SaveToStream(dnf)) {
        std::fprintf(stderr, "dnmeta: the metadata did not save completely\n");
        rc = 1;
      }
      dnf->Seek(0);
      if (!md.LoadFromStream(dnf)) {
        std::fprintf(stderr, "dnmeta: the metadata did not load back completely\n");
        rc = 1;
      }
    }
    if (!dnfFile.empty()) {
      TDNFFile file(dnfFile, ssStreamCreate);
      IPtr<IDNFStream> dnf = Supports<IDNFStream>(ToIInterface(static_cast<IDNFStream*>(&file)));
      file.BeginChunk(1);
      md.SaveToStream(dnf);
      file.EndChunk();
      dnf = nullptr;
    }
    // The file source turns the picture upright and drops the orientation; the file sink
    // drops the thumbnail. The rendering resolution and the result's size follow.
    int32_t width = 0, height = 0;
    const bool sized = JPEGFrameSize(target, width, height);
    for (int32_t i = 0; i < md.GetContainerCount(); ++i) {
      IPtr<IMetaDataContainer> c;
      md.GetContainer(i, c);
      if (IPtr<IExifMetaDataContainer> exif = Supports<IExifMetaDataContainer>(c)) {
        if (exif->HasOrientation()) exif->SetOrientation(0);
      }
      if (IPtr<IImageResolutionMetaData> res = Supports<IImageResolutionMetaData>(c); res && dpi > 0)
        res->SetResolution(float(dpi), float(dpi));
      if (IPtr<IImageSizeMetaData> size = Supports<IImageSizeMetaData>(c); size && sized) {
        if (size->HasImageWidth()) size->SetImageWidth(width);
        if (size->HasImageHeight()) size->SetImageHeight(height);
      }
    }
    IPtr<TJPEGMetaDataCreator> creator = Make<TJPEGMetaDataCreator>();
    // The containers go into a copy of the picture, which replaces it only when written.
    TSaveFile saved(target, true);
    IPtr<IStream> out(New<TTStreamWrapper>(&saved.Stream(), false));
    for (int32_t i = 0; i < md.GetContainerCount(); ++i) {
      IPtr<IMetaDataContainer> c;
      md.GetContainer(i, c);
      IPtr<IInjectableMetaDataContainer> inject = Supports<IInjectableMetaDataContainer>(c);
      IPtr<IInterfaceIdent> ident = Supports<IInterfaceIdent>(c);
      if (!inject || !ident || !creator->SupportsContainer(target, ident->InterfaceIdent())) continue;
      if (IPtr<IExifMetaDataContainer> exif = Supports<IExifMetaDataContainer>(c)) exif->RemoveThumbnail();
      if (!inject->InjectToStream(out)) {
        std::fprintf(stderr, "dnmeta: the %s container was not written\n", KindOf(c).c_str());
        rc = 1;
      }
    }
    out = nullptr;
    saved.CommitOrRaise();
  } catch (...) {
    md.Unlock();
    throw;
  }
  md.Unlock();
  return rc;
}

// ---- EXIF data --------------------------------------------------------------------------

const char* ExifTypeName(uint16_t t) {
  static const char* const names[] = {"type 0", "BYTE",  "ASCII",  "SHORT",    "LONG",  "RATIONAL", "SBYTE",
                                      "UNDEFINED", "SSHORT", "SLONG", "SRATIONAL", "FLOAT", "DOUBLE",  "IFD"};
  return t < 14 ? names[t] : "type";
}

const char* const ExifSectionNames[] = {"", "General", "Details", "Interop", "GPS", "Thumbnail", "MakerNote"};

std::string JsonText(const std::string& s) {
  std::string r = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      r += '\\';
      r += char(c);
    } else if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      r += b;
    } else {
      r += char(c);
    }
  }
  return r + "\"";
}

std::string LoadErrorNames(TMetadataLoadErrors e, const char* sep) {
  std::string r;
  auto add = [&](TMetadataLoadError k, const char* n) {
    if (!HasLoadError(e, k)) return;
    if (!r.empty()) r += sep;
    r += n;
  };
  add(leBadOffset, "BadOffset");
  add(leBadTagCount, "BadTagCount");
  add(leBadTagHeader, "BadTagHeader");
  return r;
}

void ExifFile(const std::string& file, bool json, const std::string& thumbOut) {
  // Read through a buffer: the reader takes the segments before the picture data and
  // skips the rest of the file.
  TExifData data;
  bool supported = data.LoadFromGraphic(file);
  // The maker note is read when its section is first asked for.
  TExifSection& makerNote = data.Sections(esMakerNote);
  (void)makerNote;
  const char* order = data.Endianness() == BigEndian ? "MM" : "II";
  if (json) {
    Out += "{\"file\": " + JsonText(file) + ", \"supported\": " + (supported ? "true" : "false") +
           ", \"endianness\": \"" + order + "\", \"sections\": {";
  } else {
    Emit("%s%s, byte order %s\n", supported ? "" : "not a supported graphic: ", file.c_str(), order);
  }
  bool firstSection = true;
  for (int k = esGeneral; k <= esMakerNote; ++k) {
    TExifSection& sec = data.Sections(TExifSectionKind(k));
    if (json) {
      Out += std::string(firstSection ? "" : ", ") + "\"" + ExifSectionNames[k] + "\": {\"loadErrors\": [";
      std::string errs = LoadErrorNames(sec.LoadErrors(), "\", \"");
      if (!errs.empty()) Out += "\"" + errs + "\"";
      Out += "], \"tags\": [";
    } else if (sec.Count() > 0 || sec.LoadErrors()) {
      Emit("%s\n", ExifSectionNames[k]);
      if (sec.LoadErrors()) Emit("  load errors: %s\n", LoadErrorNames(sec.LoadErrors(), " ").c_str());
    }
    firstSection = false;
    bool firstTag = true;
    for (TExifTag* t : sec.Tags()) {
      std::string text;
      try {
        text = t->AsString();
      } catch (const Exception& e) {
        text = std::string("<") + e.ClassName() + ">";
      }
      if (json) {
        Out += std::string(firstTag ? "" : ", ") + "{\"id\": " + std::to_string(t->GetID()) +
               ", \"type\": " + std::to_string(t->GetDataType()) + ", \"count\": " +
               std::to_string(t->GetElementCount()) + ", \"text\": " + JsonText(text) + "}";
      } else {
        std::string shown;
        for (unsigned char c : text) shown += c < 0x20 ? '.' : char(c);
        Emit("  0x%04X %s %d ", t->GetID(), ExifTypeName(t->GetDataType()), t->GetElementCount());
        Out += shown + "\n";
      }
      firstTag = false;
    }
    if (json) Out += "]}";
  }
  // The three date-times with their sub-seconds, as the typed readers give them.
  static const struct {
    const char* name;
    TExifSectionKind kind;
    TTiffTagID main, sub;
  } dates[] = {{"DateTime", esGeneral, 0x0132, 0x9290},
               {"DateTimeOriginal", esDetails, 0x9003, 0x9291},
               {"DateTimeDigitized", esDetails, 0x9004, 0x9292}};
  if (json) Out += "}, \"dates\": {";
  bool firstDate = true;
  for (const auto& d : dates) {
    TDateTimeTagValue v = data.Sections(d.kind).GetDateTimeValue(d.main, d.sub);
    if (v.MissingOrInvalid()) continue;
    int y, mo, da, h, mi, se, ms;
    DecodeDateTime(v.Value(), y, mo, da, h, mi, se, ms);
    char text[64];
    std::snprintf(text, sizeof text, "%.4d:%.2d:%.2d %.2d:%.2d:%.2d.%.3d", y, mo, da, h, mi, se, ms);
    if (json)
      Out += std::string(firstDate ? "" : ", ") + "\"" + d.name + "\": \"" + text + "\"";
    else
      Emit("date %s %s\n", d.name, text);
    firstDate = false;
  }
  const char* mn = data.MakerNoteType().Name;
  int w = data.HasThumbnail() ? data.Thumbnail().Width() : 0, h = data.HasThumbnail() ? data.Thumbnail().Height() : 0;
  size_t thumbSize = data.HasThumbnail() ? data.Thumbnail().Bytes().size() : 0;
  if (json) {
    Out += std::string("}, \"makerNote\": \"") + mn + "\", \"thumbnail\": ";
    Out += data.HasThumbnail() ? "{\"width\": " + std::to_string(w) + ", \"height\": " + std::to_string(h) +
                                     ", \"size\": " + std::to_string(thumbSize) + "}"
                               : std::string("null");
    Out += "}";
  } else {
    Emit("maker note %s\n", mn);
    if (data.HasThumbnail())
      Emit("thumbnail %dx%d %zu bytes\n", w, h, thumbSize);
    else
      Emit("no thumbnail\n");
  }
  if (!thumbOut.empty()) {
    if (!data.HasThumbnail()) throw EVeskExifException("no EXIF thumbnail");
    TSaveFile::Save(thumbOut, [&](TStream& out) { data.Thumbnail().SaveToStream(out); });
  }
}

int Exif(const std::vector<std::string>& args) {
  bool json = false;
  std::string thumb;
  std::vector<std::string> files;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--json")
      json = true;
    else if (args[i] == "--thumbnail" && i + 1 < args.size())
      thumb = args[++i];
    else if (args[i].rfind("--", 0) == 0)
      throw EArgumentException("unknown option " + args[i]);
    else
      files.push_back(args[i]);
  }
  if (files.empty()) throw EArgumentException("usage: dnmeta exif F... [--json] [--thumbnail OUT.jpg]");
  int rc = 0;
  if (json && files.size() > 1) Out += "[";
  for (size_t i = 0; i < files.size(); ++i) {
    if (json && i) Out += ",\n";
    if (!json && files.size() > 1) Emit("== %s\n", files[i].c_str());
    ExifFile(files[i], json, i == 0 ? thumb : std::string());
    if (!CheckJPEGHeader(files[i])) rc = 1;
    if (Out.size() > (1 << 16)) Flush();
  }
  if (json) Out += files.size() > 1 ? "]\n" : "\n";
  return rc;
}

// ---- exif-edit ----

// The items of a list "a,b,c" (an empty item stays, to be refused as no number).
std::vector<std::string> ListItems(const std::string& V) {
  std::vector<std::string> items;
  for (size_t start = 0;;) {
    const size_t comma = V.find(',', start);
    items.push_back(V.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return items;
    start = comma + 1;
  }
}

// Digits, with a sign when Signed, and at most four places after one point: the decimal
// numbers a fraction is made from exactly.
bool DecimalText(const std::string& T, bool Signed) {
  size_t i = Signed && !T.empty() && T[0] == '-' ? 1 : 0;
  const size_t first = i;
  while (i < T.size() && std::isdigit(static_cast<unsigned char>(T[i]))) ++i;
  if (i == first) return false;
  if (i == T.size()) return true;
  if (T[i] != '.') return false;
  const size_t point = i++;
  while (i < T.size() && std::isdigit(static_cast<unsigned char>(T[i]))) ++i;
  return i == T.size() && i > point + 1 && i <= point + 5;
}

// RATIONAL (unsigned) or SRATIONAL (signed): "N/D" with whole numbers of 32 bits, or a
// decimal number; an empty value is the missing fraction, which removes the tag.
template <typename TFraction>
TFraction FractionValue(const std::string& Name, const std::string& V, const std::string* Whole = nullptr) {
  if (V.empty()) return {};
  constexpr bool isSigned = std::is_same_v<TFraction, TTiffLongIntFraction>;
  const long long lo = isSigned ? INT32_MIN : 0, hi = isSigned ? INT32_MAX : MaxLong;
  const size_t slash = V.find('/');
  long long n = 0, d = 0;
  const bool ok = slash == std::string::npos
                      ? DecimalText(V, isSigned)
                      : toolusage::WholeNumber(V.substr(0, slash), lo, hi, n) &&
                            toolusage::WholeNumber(V.substr(slash + 1), lo, hi, d) && d != 0;
  const TFraction f = ok ? TFraction::CreateFromString(V) : TFraction();
  if (f.MissingOrInvalid())
    BadValue(Name, Whole ? *Whole : V,
             ItemOf(V, Whole) + "not a fraction N/D (N and D from " + std::to_string(lo) + " to " + std::to_string(hi) +
                 ", D not 0) nor a decimal number with up to 4 places (" + (isSigned ? "SRATIONAL" : "RATIONAL") +
                 ")");
  return f;
}

// "yyyy:mm:dd[ hh:nn:ss]", digits only, a real date and time; empty removes.
TDateTimeTagValue ExifDateArg(const std::string& Name, const std::string& V) {
  if (V.empty()) return {};
  int parts[6] = {0, 0, 0, 0, 0, 0};
  int count = 0;
  size_t i = 0;
  bool ok = true;
  while (ok && count < 6) {
    const size_t start = i;
    while (i < V.size() && i - start < 4 && std::isdigit(static_cast<unsigned char>(V[i])))
      parts[count] = parts[count] * 10 + (V[i++] - '0');
    ok = i > start;
    ++count;
    if (!ok || i == V.size()) break;
    const char sep = count == 3 ? ' ' : ':';
    ok = V[i++] == sep && count < 6;
  }
  TDateTime r;
  if (!ok || i != V.size() || (count != 3 && count != 6) ||
      !TryEncodeDateTime(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], 0, r))
    BadValue(Name, V, "not a date-time yyyy:mm:dd[ hh:nn:ss]");
  return r;
}

// "D,M[,S][L]": degrees, minutes and seconds as fractions, then the direction letter (one
// of Directions) if any.
void CoordinateArg(TCustomGPSCoordinate& c, const std::string& Name, const std::string& v, const char* Directions) {
  if (v.empty()) {
    c.Assign(nullptr);
    return;
  }
  std::string body = v;
  char letter = 0;
  if (std::isalpha(static_cast<unsigned char>(body.back()))) {
    letter = char(std::toupper(static_cast<unsigned char>(body.back())));
    body.pop_back();
  }
  const std::vector<std::string> parts = ListItems(body);
  if (parts.size() < 2 || parts.size() > 3 || (letter && !std::strchr(Directions, letter)))
    BadValue(Name, v,
             std::string("not a coordinate D,M[,S] with a direction ") + Directions[0] + " or " + Directions[1]);
  auto part = [&](const std::string& p) {
    if (p.empty()) BadValue(Name, v, "not a coordinate D,M[,S]: an empty part");
    return FractionValue<TTiffLongWordFraction>(Name, p, &v);
  };
  c.Assign(part(parts[0]), part(parts[1]), parts.size() == 3 ? part(parts[2]) : TTiffLongWordFraction(), letter);
}

// One letter of Letters (either case), or 0 for an empty value (which removes).
char LetterArg(const std::string& Name, const std::string& V, const char* Letters) {
  if (V.empty()) return 0;
  const char c = char(std::toupper(static_cast<unsigned char>(V[0])));
  if (V.size() != 1 || !std::strchr(Letters, c)) {
    std::string want = "not one of";
    for (const char* l = Letters; *l; ++l) want += std::string(" ") + *l;
    BadValue(Name, V, want);
  }
  return c;
}

// A version "D[.D[.]D]" (ExifVersion 2.31 is "0231"), one digit per element; GPSVersion's
// bytes each stand behind a point ("2.10" would be 2.1.0), and it may end in ".0", its
// fourth byte.
std::string VersionArg(const std::string& Name, const std::string& V, bool Gps) {
  static const std::regex version("[0-9](\\.[0-9](\\.?[0-9])?)?"), gpsVersion("[0-9](\\.[0-9](\\.[0-9](\\.0)?)?)?");
  if (!V.empty() && !std::regex_match(V, Gps ? gpsVersion : version))
    BadValue(Name, V,
             Gps ? "not a version D[.D[.D[.0]]] of single digits" : "not a version D[.D[.]D] of single digits");
  return V;
}

// The values EXIF 2.3 defines for the coded tags the tool writes: ranges from-to. A value
// outside them is refused (exit code 2) rather than stored: readers take it for none, and
// the library's own reader drops it on the next rewrite.
struct TDefinedRange {
  long long From, To;
};
const std::map<std::string, std::vector<TDefinedRange>>& DefinedValues() {
  static const std::map<std::string, std::vector<TDefinedRange>> defined = {
      {"Orientation", {{1, 8}}}, {"ThumbnailOrientation", {{1, 8}}}, {"ResolutionUnit", {{1, 3}}},
      {"ExposureProgram", {{0, 8}}}, {"MeteringMode", {{0, 6}, {255, 255}}},
      {"LightSource", {{0, 4}, {9, 24}, {255, 255}}}, {"CustomRendered", {{0, 1}}}, {"ExposureMode", {{0, 2}}},
      {"SceneCaptureType", {{0, 3}}}, {"GainControl", {{0, 4}}}, {"Contrast", {{0, 2}}}, {"Saturation", {{0, 2}}},
      {"SensingMethod", {{1, 5}, {7, 8}}}, {"Sharpness", {{0, 2}}}, {"SubjectDistanceRange", {{0, 3}}},
      {"GPSDifferential", {{0, 1}}}, {"FileSource", {{0, 3}}}, {"SceneType", {{1, 1}}},
      // sRGB and uncalibrated; Adobe RGB (2) and 65533-65534 as cameras write them and the
      // library reads them.
      {"ColorSpace", {{1, 2}, {65533, 65535}}}};
  return defined;
}

// V (a whole number of Type within Lo..Hi already) within the values Name's tag defines.
long long DefinedValue(const std::string& Name, const std::string& V, long long Value) {
  auto it = DefinedValues().find(Name);
  if (it == DefinedValues().end()) return Value;
  std::string want;
  for (const TDefinedRange& r : it->second) {
    if (Value >= r.From && Value <= r.To) return Value;
    want += (want.empty() ? "" : ", ") + std::to_string(r.From) + (r.To > r.From ? "-" + std::to_string(r.To) : "");
  }
  BadValue(Name, V, "not a value the tag defines (" + want + ")");
}

// The Flash bits: fired (bit 0), the strobe return (bits 1-2: 0, 2 or 3; 1 is reserved),
// the mode (bits 3-4), no flash function (bit 5), red-eye reduction (bit 6); bits 7 to 15
// are reserved.
long long FlashValue(const std::string& V, long long Value) {
  if (Value > 0x7F || ((Value >> 1) & 3) == 1)
    BadValue("Flash", V, "not a value the tag defines (bits 0-6, the strobe return bits 1-2 not 01)");
  return Value;
}

void SetExifProperty(TExifData& d, const std::string& name, const std::string& v) {
  using TStringSetter = void (TCustomExifData::*)(const std::string&);
  static const std::map<std::string, TStringSetter> texts = {
      {"CameraMake", &TCustomExifData::SetCameraMake}, {"CameraModel", &TCustomExifData::SetCameraModel},
      {"Software", &TCustomExifData::SetSoftware}, {"Copyright", &TCustomExifData::SetCopyright},
      {"ImageDescription", &TCustomExifData::SetImageDescription}, {"Author", &TCustomExifData::SetAuthor},
      {"Comments", &TCustomExifData::SetComments}, {"Title", &TCustomExifData::SetTitle},
      {"Subject", &TCustomExifData::SetSubject},
      {"SpectralSensitivity", &TCustomExifData::SetSpectralSensitivity},
      {"RelatedSoundFile", &TCustomExifData::SetRelatedSoundFile},
      {"ImageUniqueID", &TCustomExifData::SetImageUniqueID}, {"GPSSatellites", &TCustomExifData::SetGPSSatellites},
      {"GPSMapDatum", &TCustomExifData::SetGPSMapDatum}};
  using TDateSetter = void (TCustomExifData::*)(TDateTimeTagValue);
  static const std::map<std::string, TDateSetter> dates = {
      {"DateTime", &TCustomExifData::SetDateTime}, {"DateTimeOriginal", &TCustomExifData::SetDateTimeOriginal},
      {"DateTimeDigitized", &TCustomExifData::SetDateTimeDigitized},
      {"GPSDateTimeUTC", &TCustomExifData::SetGPSDateTimeUTC},
      {"AllDateTimeValues", &TCustomExifData::SetAllDateTimeValues}};
  using TCodedSetter = void (TCustomExifData::*)(int32_t);
  static const std::map<std::string, TCodedSetter> coded = {
      {"ExposureProgram", &TCustomExifData::SetExposureProgram}, {"MeteringMode", &TCustomExifData::SetMeteringMode},
      {"LightSource", &TCustomExifData::SetLightSource}, {"CustomRendered", &TCustomExifData::SetCustomRendered},
      {"ExposureMode", &TCustomExifData::SetExposureMode}, {"SceneCaptureType", &TCustomExifData::SetSceneCaptureType},
      {"GainControl", &TCustomExifData::SetGainControl}, {"Contrast", &TCustomExifData::SetContrast},
      {"Saturation", &TCustomExifData::SetSaturation}, {"SensingMethod", &TCustomExifData::SetSensingMethod},
      {"Sharpness", &TCustomExifData::SetSharpness},
      {"SubjectDistanceRange", &TCustomExifData::SetSubjectDistanceRange},
      {"GPSDifferential", &TCustomExifData::SetGPSDifferential}};
  using TFractionSetter = void (TCustomExifData::*)(TTiffLongWordFraction);
  static const std::map<std::string, TFractionSetter> fractions = {
      {"ExposureTime", &TCustomExifData::SetExposureTime}, {"FNumber", &TCustomExifData::SetFNumber},
      {"CompressedBitsPerPixel", &TCustomExifData::SetCompressedBitsPerPixel},
      {"ApertureValue", &TCustomExifData::SetApertureValue}, {"MaxApertureValue", &TCustomExifData::SetMaxApertureValue},
      {"SubjectDistance", &TCustomExifData::SetSubjectDistance}, {"FocalLength", &TCustomExifData::SetFocalLength},
      {"ExposureIndex", &TCustomExifData::SetExposureIndex}, {"DigitalZoomRatio", &TCustomExifData::SetDigitalZoomRatio},
      {"GPSDOP", &TCustomExifData::SetGPSDOP}};
  using TSignedSetter = void (TCustomExifData::*)(TTiffLongIntFraction);
  static const std::map<std::string, TSignedSetter> signedFractions = {
      {"ShutterSpeedValue", &TCustomExifData::SetShutterSpeedValue},
      {"BrightnessValue", &TCustomExifData::SetBrightnessValue},
      {"ExposureBiasValue", &TCustomExifData::SetExposureBiasValue}};
  std::map<std::string, TCustomGPSCoordinate*> coordinates = {
      {"GPSLatitude", &d.GPSLatitude()}, {"GPSLongitude", &d.GPSLongitude()},
      {"GPSDestLatitude", &d.GPSDestLatitude()}, {"GPSDestLongitude", &d.GPSDestLongitude()}};
  std::map<std::string, TCustomGPSFraction*> gpsFractions = {
      {"GPSAltitude", &d.GPSAltitude()}, {"GPSSpeed", &d.GPSSpeed()}, {"GPSTrack", &d.GPSTrack()},
      {"GPSImgDirection", &d.GPSImgDirection()}, {"GPSDestBearing", &d.GPSDestBearing()},
      {"GPSDestDistance", &d.GPSDestDistance()}};
  std::map<std::string, TCustomExifVersion*> versions = {
      {"ExifVersion", &d.ExifVersion()}, {"FlashPixVersion", &d.FlashPixVersion()},
      {"InteropVersion", &d.InteropVersion()}, {"GPSVersion", &d.GPSVersion()}};

  // The numbers of the value types.
  auto shortValue = [&](long long Lo = 0, long long Hi = MaxShort) {
    return DefinedValue(name, v, WholeValue(name, v, Lo, Hi, "SHORT"));
  };
  auto fraction = [&] { return FractionValue<TTiffLongWordFraction>(name, v); };
  if (auto it = texts.find(name); it != texts.end()) return (d.*(it->second))(v);
  if (auto it = dates.find(name); it != dates.end()) return (d.*(it->second))(ExifDateArg(name, v));
  if (auto it = coded.find(name); it != coded.end()) return (d.*(it->second))(v.empty() ? -1 : int32_t(shortValue()));
  if (auto it = fractions.find(name); it != fractions.end()) return (d.*(it->second))(fraction());
  if (auto it = signedFractions.find(name); it != signedFractions.end())
    return (d.*(it->second))(FractionValue<TTiffLongIntFraction>(name, v));
  if (auto it = coordinates.find(name); it != coordinates.end())
    return CoordinateArg(*it->second, name, v, name.find("Latitude") != std::string::npos ? "NS" : "EW");
  if (auto it = versions.find(name); it != versions.end())
    return it->second->SetAsString(VersionArg(name, v, name == "GPSVersion"));
  if (auto it = gpsFractions.find(name); it != gpsFractions.end()) return it->second->SetValue(fraction());
  if (name.size() > 3 && name.compare(name.size() - 3, 3, "Ref") == 0) {
    // The reference letters each kind takes: A(bove) or B(elow) sea level, K(m/h), M(iles
    // per hour) or N(knots), T(rue) or M(agnetic) north.
    static const std::map<std::string, const char*> refs = {
        {"GPSAltitude", "AB"}, {"GPSSpeed", "KMN"}, {"GPSDestDistance", "KMN"},
        {"GPSTrack", "TM"}, {"GPSImgDirection", "TM"}, {"GPSDestBearing", "TM"}};
    const std::string base = name.substr(0, name.size() - 3);
    if (auto it = gpsFractions.find(base); it != gpsFractions.end())
      return it->second->SetRefLetter(LetterArg(name, v, refs.at(base)));
  }
  if (name == "Keywords") return d.SetKeywords(v);
  // The orientations 1 to 8 (an empty value removes).
  if (name == "Orientation") return d.SetOrientation(TTiffOrientation(v.empty() ? 0 : shortValue()));
  if (name == "ThumbnailOrientation")
    return d.SetThumbnailOrientation(TTiffOrientation(v.empty() ? 0 : shortValue()));
  if (name == "XResolution") return d.Resolution().SetX(fraction());
  if (name == "YResolution") return d.Resolution().SetY(fraction());
  if (name == "ResolutionUnit") {
    // An empty value removes the tag (then read as inches); 1 states that there is no unit.
    if (!v.empty()) return d.Resolution().SetUnit(uint16_t(shortValue()));
    d[esGeneral].Remove(0x0128);
    d.XMPPacket().RemoveProperty(xsTIFF, "ResolutionUnit");
    return;
  }
  if (name == "ExifImageWidth" || name == "ExifImageHeight") {
    const TLongWordTagValue value =
        v.empty() ? TLongWordTagValue() : TLongWordTagValue(uint32_t(WholeValue(name, v, 0, MaxLong, "LONG")));
    return name == "ExifImageWidth" ? d.SetExifImageWidth(value) : d.SetExifImageHeight(value);
  }
  if (name == "OffsetSchema")
    return d.SetOffsetSchema(v.empty() ? TLongIntTagValue()
                                       : TLongIntTagValue(int32_t(WholeValue(name, v, INT32_MIN, INT32_MAX, "SLONG"))));
  if (name == "FocalLengthIn35mmFilm")
    return d.SetFocalLengthIn35mmFilm(v.empty() ? TWordTagValue() : TWordTagValue(uint16_t(shortValue())));
  if (name == "ColorSpace") return d.SetColorSpace(uint16_t(v.empty() ? 0 : shortValue()));
  // One byte of type UNDEFINED.
  auto byteValue = [&] {
    return uint8_t(v.empty() ? 0 : DefinedValue(name, v, WholeValue(name, v, 0, 255, "UNDEFINED byte")));
  };
  // FileSource 0 ("others") is a value; an empty one removes.
  if (name == "FileSource") return v.empty() ? d.SetFileSource(0) : d.StoreFileSource(byteValue());
  if (name == "SceneType") return d.SetSceneType(byteValue());
  // 0 (no rating) to 5 stars: the XMP ratings mirror no other value.
  if (name == "UserRating") return d.SetUserRating(uint8_t(v.empty() ? 0 : shortValue(0, 5)));
  // Flash 0 ("the flash did not fire") is a value; an empty one removes.
  if (name == "Flash") {
    if (v.empty()) return d.Flash().ClearBitSet();
    return d.Flash().SetBitSet(uint16_t(FlashValue(v, WholeValue(name, v, 0, MaxShort, "SHORT"))));
  }
  if (name == "FlashEnergy") return d.Flash().SetStrobeEnergy(fraction());
  if (name == "ISOSpeedRatings") {
    std::string list;
    if (!v.empty())
      for (const std::string& item : ListItems(v))
        list += (list.empty() ? "" : ",") + std::to_string(WholeValue(name, item, 0, MaxShort, "SHORT", &v));
    return d.ISOSpeedRatings().SetAsString(list);
  }
  if (name == "GPSStatus") return d.SetGPSStatus(LetterArg(name, v, "AV"));
  if (name == "GPSMeasureMode") return d.SetGPSMeasureMode(LetterArg(name, v, "23"));
  if (name == "SubjectLocation") {
    // Two SHORTs, X and Y; the library carries them (and their XMP mirror) as signed 16
    // bits, so 32767 is the largest it stores faithfully.
    if (v.empty()) return d.SetSubjectLocation({-1, -1});
    const std::vector<std::string> xy = ListItems(v);
    if (xy.size() != 2) BadValue(name, v, "not X,Y");
    return d.SetSubjectLocation({int16_t(WholeValue(name, xy[0], 0, 32767, "SHORT", &v)),
                                 int16_t(WholeValue(name, xy[1], 0, 32767, "SHORT", &v))});
  }
  throw toolusage::EWrongArgument{"unknown EXIF property " + name};
}

int ExifEdit(const std::vector<std::string>& args) {
  const char* usage = "usage: dnmeta exif-edit IN OUT [NAME=VALUE]... [--rewrite] [--xmp POLICY]";
  if (args.size() < 2) throw EArgumentException(usage);
  const std::string in = args[0], out = args[1];
  bool rewrite = false;
  std::optional<TXMPWritePolicy> policy;
  std::vector<std::pair<std::string, std::string>> sets;
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--rewrite") {
      rewrite = true;
    } else if (a == "--xmp" && i + 1 < args.size()) {
      std::string p = args[++i];
      if (p.rfind("xw", 0) == 0) p = p.substr(2);
      if (p == "AlwaysUpdate")
        policy = xwAlwaysUpdate;
      else if (p == "UpdateIfExists")
        policy = xwUpdateIfExists;
      else if (p == "Remove")
        policy = xwRemove;
      else
        throw EArgumentException("unknown XMP policy " + args[i]);
    } else if (size_t eq = a.find('='); eq != std::string::npos && a.rfind("--", 0) != 0) {
      sets.emplace_back(a.substr(0, eq), a.substr(eq + 1));
    } else {
      throw EArgumentException(usage);
    }
  }
  TSaveFile::CheckEditable(in);
  RefuseDamaged(in);
  TExifData d;
  if (!d.LoadFromGraphic(in)) throw EUnsupportedGraphicFormat(SUnsupportedGraphicFormat);
  if (policy) d.SetXMPWritePolicy(*policy);
  for (const auto& [name, value] : sets) SetExifProperty(d, name, value);
  if (rewrite) d.Rewrite();
  SaveEdited(in, out, [&](TStream& s, TGraphicSaveRoutine& r) { d.GetGraphicSaveMethod(s, r); });
  return 0;
}

const char kUsage[] =
    "usage: dnmeta segments F.jpg | resources F | app1 IN OUT [options] | dump F... | iptc F... | "
    "iptc-write IN OUT [options] | exif F... [--json] [--thumbnail T.jpg] | exif-edit IN OUT [NAME=VALUE]... [--rewrite] [--xmp POLICY] | xmp F [--raw] | xmp-write IN OUT [options] | tiff F | "
    "tiff-rewrite IN OUT [options] | lists F... | copy SRC DST [--dpi N] [--dnf OUT.dnf]\n";

int Run(int argc, char** argv) {
  if (toolusage::HelpAsked(argc, argv)) return toolusage::Help(kUsage);
  if (argc < 3) return toolusage::WrongUsage(kUsage);
  std::string cmd = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (cmd == "segments") {
    NamingDamage(args[0], [&] { Segments(args[0]); });
  } else if (cmd == "resources") {
    NamingDamage(args[0], [&] { Resources(args[0]); });
  } else if (cmd == "app1") {
    return App1(args);
  } else if (cmd == "iptc") {
    for (const auto& f : args) {
      if (args.size() > 1) Emit("== %s\n", f.c_str());
      NamingDamage(f, [&] { IPTC(f); });
      if (Out.size() > (1 << 16)) Flush();
    }
  } else if (cmd == "iptc-write") {
    return IPTCWrite(args);
  } else if (cmd == "exif") {
    return Exif(args);
  } else if (cmd == "exif-edit") {
    return ExifEdit(args);
  } else if (cmd == "xmp") {
    return Xmp(args);
  } else if (cmd == "xmp-write") {
    return XmpWrite(args);
  } else if (cmd == "tiff") {
    Tiff(args);
  } else if (cmd == "tiff-rewrite") {
    return TiffRewrite(args);
  } else if (cmd == "lists") {
    int rc = 0;
    for (const auto& f : args) {
      if (args.size() > 1) Emit("== %s\n", f.c_str());
      Flush();  // a file's complaint follows its heading
      if (!Lists(f)) rc = 1;
    }
    return rc;
  } else if (cmd == "copy") {
    return Copy(args);
  } else if (cmd == "dump") {
    for (const auto& f : args) {
      NamingDamage(f, [&] { DumpFile(f); });
      if (Out.size() > (1 << 16)) Flush();
    }
  } else {
    std::fprintf(stderr, "dnmeta: unknown command %s\n", cmd.c_str());
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  toolusage::WritesFailAndSayWhy();
  try {
    int rc = Run(argc, argv);
    Flush();
    return rc;
  } catch (const toolusage::EWrongArgument& e) {
    Flush();
    return toolusage::Refuse("dnmeta", e);
  } catch (const Exception& e) {
    Flush();
    std::fprintf(stderr, "%s: %s\n", e.ClassName(), e.Message().c_str());
  } catch (const std::exception& e) {
    Flush();
    std::fprintf(stderr, "Exception: %s\n", e.what());
  }
  return 1;
}
