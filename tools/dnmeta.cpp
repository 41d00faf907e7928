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
//
// Errors print the exception's class and message and exit with 1.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "framework/Classes.h"
#include "metadata/Vesk.Exif.Adobe.h"
#include "metadata/Vesk.Exif.GraphicSave.h"
#include "metadata/Vesk.Exif.JPEG.h"
#include "metadata/Vesk.Exif.TiffUtils.h"

namespace {

std::string Out;

void Emit(const char* fmt, auto... args) {
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, fmt, args...);
  if (n > 0) Out.append(buf, size_t(std::min<int>(n, int(sizeof buf) - 1)));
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

// Every segment up to the first SOS, then the EOI when there is one.
std::vector<IPtr<IFoundJPEGSegment>> WalkJPEG(TStream& s) {
  std::vector<IPtr<IFoundJPEGSegment>> list;
  IPtr<IJPEGHeaderParser> parser = CreateJPEGHeaderParser(&s, TJPEGMarkers::All(), soReference);
  while (parser->MoveNext()) list.push_back(parser->Current());
  return list;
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
      if (b->IsXMPBlock(true)) Emit("    xmp\n");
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
        TFileStream out(thumbOut, fmCreate);
        sink.SaveToStream(out);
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
  TMemoryStream s;
  {
    TFileStream f(args[0], fmOpenRead);
    s.LoadFromStream(f);
  }
  if (!PositionAtTiff(s)) throw EInvalidTiffData(SInvalidTiffData);
  PrintTiff(s, "", thumb);
}

void DumpFile(const std::string& file) {
  // The whole file in memory: the walk then reads no byte twice from the system, and the
  // end-of-image search runs over the memory in place.
  TMemoryStream s;
  {
    TFileStream f(file, fmOpenRead);
    s.LoadFromStream(f);
  }
  Emit("== %s\n", file.c_str());
  if (StartsWithPSDSignature(s)) {
    PrintPSD(s, true);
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
    if (seg->IsXMPBlock(true)) Emit("           xmp\n");
    if (seg->IsAdobeApp13()) {
      Emit("           adobe%s\n", seg->IsIPTCBlock(true) ? " iptc" : "");
      IPtr<IAdobeResBlockEnumerator> e = seg->GetEnumerator();
      PrintBlocks(*e, true);
    }
  }
  // The JPEG's length as MeasureJPEGStream gives it (0 without an EOI), from the same walk.
  Emit("length %lld of %lld\n", (long long)length, (long long)s.GetSize());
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

int App1(const std::vector<std::string>& args) {
  if (args.size() < 2) throw EArgumentException("usage: dnmeta app1 IN OUT [--exif TIFF.bin|--no-exif] [--xmp PACKET|--no-xmp]");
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
  namespace fs = std::filesystem;
  const std::string &in = args[0], &out = args[1];
  std::error_code ec;
  if (!fs::equivalent(in, out, ec)) {
    // OUT starts as a copy of IN and then takes the save like any graphic file.
    std::string bytes = ReadWholeFile(in);
    TFileStream o(out, fmCreate);
    o.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  }
  SaveMetadataToGraphicFile(out, [&](TStream& s, TGraphicSaveRoutine& routine) {
    if (StartsWithJPEGSignature(s))
      routine = [&](TStream& i, TStream& o) { RewriteJPEGApp1Segments(i, o, exif.get(), xmp.get()); };
  });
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
  IPtr<TToolRewriteCallback> cb(New<TToolRewriteCallback>());
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (i + 1 >= args.size()) throw EArgumentException("missing value for " + a);
    const std::string& v = args[++i];
    if (a == "--add") {
      size_t eq = v.find('=');
      if (eq == std::string::npos) throw EArgumentException("--add takes ID=FILE");
      cb->Added.push_back(IPtr<TAddedBlock>(New<TAddedBlock>(ReadWholeFile(v.substr(eq + 1)), TTiffTagID(std::stoi(v.substr(0, eq))))));
    } else if (a == "--drop") {
      cb->Drop.insert(std::stoi(v));
    } else if (a == "--ignore") {
      cb->Ignore.insert(std::stoi(v));
    } else {
      throw EArgumentException("unknown option " + a);
    }
  }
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
    TFileStream o(args[1], fmCreate);
    o.WriteBuffer(out.Memory(), out.GetSize());
    return 0;
  }
  // File to file: directories are small reads, strips go through one buffer, and a
  // large image is never held whole in memory.
  TFileStream in(args[0], fmOpenRead);
  try {
    TFileStream out(args[1], fmCreate);
    RewriteTiff(in, out, IPtr<ITiffRewriteCallback>(cb.get()));
  } catch (...) {
    fs::remove(args[1], ec);
    throw;
  }
  return 0;
}

int Run(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: dnmeta segments F.jpg | resources F | app1 IN OUT [options] | tiff F | tiff-rewrite IN OUT [options] | dump F...\n");
    return 2;
  }
  std::string cmd = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (cmd == "segments") {
    Segments(args[0]);
  } else if (cmd == "resources") {
    Resources(args[0]);
  } else if (cmd == "app1") {
    return App1(args);
  } else if (cmd == "tiff") {
    Tiff(args);
  } else if (cmd == "tiff-rewrite") {
    return TiffRewrite(args);
  } else if (cmd == "dump") {
    for (const auto& f : args) {
      DumpFile(f);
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
  try {
    int rc = Run(argc, argv);
    Flush();
    return rc;
  } catch (const Exception& e) {
    Flush();
    std::fprintf(stderr, "%s: %s\n", e.ClassName(), e.Message().c_str());
  } catch (const std::exception& e) {
    Flush();
    std::fprintf(stderr, "Exception: %s\n", e.what());
  }
  return 1;
}
