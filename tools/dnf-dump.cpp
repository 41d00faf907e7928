// dnf-dump FILE: prints the chunk tree of a DNF file: the header, every chunk with its type
// and length, and the sub-chunks nested in the payloads with their versions.
//
// The format stores no type tags, so the tree below a chunk is found by looking: a payload
// whose bytes divide exactly into nested chunks, strings and well-formed sub-chunks is shown
// as those items, one that starts with "DINF" as an embedded DNF file; anything else is a
// leaf, shown as its first bytes (and as text when it begins with a string). Damaged files
// are shown as far as they go, followed by the error.
//
// The program's own container kinds are named: a packager container (format 0x510) shows
// each stored file's name, position and size at its list item; a file container (format
// 0x1501) shows its header JSON with the result of the checksum test, and its content size.
// A picture's metadata shows its flag, its count and each container's kind.
//
// The dumper is kept in this one file so that the fuzz target can run it too.
#include <cstdio>
#include <exception>
#include <functional>
#include <iostream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/DNFStream.h"
#include "metadata/MetaDataInt.h"

namespace dnfdump {

// Nesting deeper than this is not followed (its items are shown as leaves).
inline constexpr int kMaxDepth = 48;
inline constexpr int kPreviewBytes = 16;

// Whether a file container's header text passes its checksum. The program sets it (the
// walker itself needs nothing beyond the DNF stream, so the framework's tests and the
// fuzz target run it without the file-system library); unset, the test is not shown.
inline std::function<bool(const std::string&)> HeaderChecksumOk;

class TDumper {
 public:
  TDumper(TDNFStream& dnf, std::ostream& out) : d(dnf), o(out) {}

  void Header() {
    const TDNFHeader& h = d.Header;
    o << "DNF header: version " << Hex32(h.Version) << ", format " << Hex32(h.Format) << ", file format version "
      << h.FileFormatVersion << ", chunks " << h.NumChunks << ", size " << h.Size << " (file " << d.GetTStream()->GetSize()
      << ")\n";
    if (h.Format == 0x510) o << "kind: packager container\n";
    if (h.Format == 0x1501) o << "kind: file container\n";
  }

  // The top-level chunks from the current position to the end of the stream.
  void Chunks(int depth) {
    while (!d.Eof()) Chunk(depth);
  }

 private:
  static std::string Hex32(int32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", unsigned(v));
    return buf;
  }

  void Indent(int depth) { o << std::string(size_t(2 * depth), ' '); }

  void Chunk(int depth) {
    int64_t start = d.GetStreamPosition();
    TDNFChunkHeader h;
    int32_t payload = d.BeginReadChunk(h);
    Indent(depth);
    o << "chunk type " << Hex32(h.Type_) << " (" << h.Type_ << ") at " << start << ", length " << h.Length
      << ", payload " << payload;
    if (depth == 0) Summary(h.Type_, start + DNFChunkHeaderSize);
    o << "\n";
    Payload(start + DNFChunkHeaderSize, start + h.Length, depth + 1);
    d.SkipChunk();
  }

  // What a chunk of the program's own container kinds holds, on the chunk's line. Read
  // with the stream's bounded readers; a damaged item says so and the dump goes on.
  void Summary(int32_t type, int64_t from) {
    const int32_t format = d.Header.Format;
    bool inSubChunk = false;
    try {
      if (format == 0x510 && type == 0x101) {
        o << " [data]";
      } else if (format == 0x510 && type == 0x100) {
        d.Seek(from);
        std::string cls = d.ReadString();
        d.BeginReadSubChunk();
        inSubChunk = true;
        int64_t startPos = d.ReadInt64(), size = d.ReadInt64();
        std::string name = d.ReadString();
        d.SkipSubChunk();
        inSubChunk = false;
        o << " [list item " << cls << ": \"" << Printable(name) << "\" at " << startPos << ", size " << size << "]";
      } else if (format == 0x1501 && type == 0x100) {
        o << " [extra data]";
      } else if (format == 0x1501 && type == 0x101) {
        d.Seek(from);
        d.BeginReadSubChunk();
        inSubChunk = true;
        uint32_t m1 = d.ReadCardinal(), m2 = d.ReadCardinal();
        std::string text = d.ReadString();
        d.SkipSubChunk();
        inSubChunk = false;
        o << " [header " << Printable(text);
        if (m1 != 0xF4659D39u || m2 != 0xD3DBC3A9u)
          o << ", wrong magic words";
        else if (HeaderChecksumOk)
          o << ", checksum " << (HeaderChecksumOk(text) ? "ok" : "does not match");
        o << "]";
      } else if (format == 0x1501 && type == 0x102) {
        d.Seek(from);
        d.BeginReadSubChunk();
        inSubChunk = true;
        o << " [content " << d.ReadInt64() << " bytes]";
        d.SkipSubChunk();
        inSubChunk = false;
      }
    } catch (const Exception& e) {
      o << " [unreadable: " << e.Message() << "]";
      // The item begun is closed again, so the rest of the dump reads within the chunk.
      if (inSubChunk) {
        try {
          d.SkipSubChunk();
        } catch (const Exception&) {
        }
      }
    }
    d.Seek(from);
  }

  enum class TItem { Chunk, String, SubChunk };

  // Shows what lies in [from, to).
  void Payload(int64_t from, int64_t to, int depth) {
    if (from >= to) return;
    if (depth <= kMaxDepth) {
      std::vector<TItem> items;
      if (DividesIntoItems(from, to, items)) {
        d.Seek(from);
        for (TItem item : items) {
          switch (item) {
            case TItem::Chunk: Chunk(depth); break;
            case TItem::SubChunk: SubChunk(depth); break;
            case TItem::String: {
              int64_t at = d.GetStreamPosition();
              std::string text = d.ReadString();
              Indent(depth);
              o << "string at " << at << ": \"" << Printable(text) << "\"\n";
              break;
            }
          }
        }
        return;
      }
      if (StartsWith(from, to, "DINF") && Embedded(from, to, depth)) return;
    }
    Leaf(from, to, depth);
  }

  void SubChunk(int depth) {
    int64_t start = d.GetStreamPosition();
    int32_t version = 0;
    int32_t payload = d.BeginReadSubChunk(version);
    int32_t head = int32_t(d.GetStreamPosition() - start);
    Indent(depth);
    o << "sub-chunk";
    if (head == 8) o << " version " << version;
    o << " at " << start << ", length " << head + payload << ", payload " << payload << "\n";
    if (!(version == 0 && PictureMetaData(start + head, start + head + payload, depth + 1)))
      Payload(start + head, start + head + payload, depth + 1);
    d.SkipSubChunk();
  }

  // A picture's metadata: a flag whether a container holds data, the count N, then exactly
  // N version-1 sub-chunks, each the kind GUID of a container and the container's content.
  bool PictureMetaData(int64_t from, int64_t to, int depth) {
    if (to - from < 5) return false;
    d.Seek(from);
    const uint8_t hasData = d.ReadByte();
    const int32_t count = d.ReadInteger();
    if (hasData > 1 || count < 0) return false;
    std::vector<int64_t> starts;
    for (int64_t p = from + 5; p < to;) {
      if (to - p < 8) return false;
      d.Seek(p);
      const uint32_t word = d.ReadCardinal();
      const int64_t length = word & ~DNFSubChunkVersionFlag;
      if (!(word & DNFSubChunkVersionFlag) || d.ReadInteger() != 1 || length < 8 + 16 || length > to - p) return false;
      starts.push_back(p);
      p += length;
    }
    if (int64_t(starts.size()) != count) return false;
    Indent(depth);
    o << "picture metadata: " << (hasData ? "holds data" : "holds no data") << ", " << count << " containers\n";
    for (int64_t at : starts) {
      d.Seek(at);
      const int32_t length = int32_t(d.ReadCardinal() & ~DNFSubChunkVersionFlag);
      d.ReadInteger();
      uint8_t kind[16];
      d.ReadData(kind, 16);
      const TGUID guid = TGUID::FromBytes(kind);
      Indent(depth);
      o << "container sub-chunk version 1 at " << at << ", length " << length << ", kind " << guid.ToString()
        << ContainerKindName(guid) << "\n";
      Payload(at + 8 + 16, at + length, depth + 1);
    }
    return true;
  }

  static std::string ContainerKindName(const TGUID& guid) {
    if (guid == ExifMetaDataContainerKind) return " (EXIF)";
    if (guid == IPTCMetaDataContainerKind) return " (IPTC)";
    if (guid == JPEGCommentMetaDataContainerKind) return " (JPEG comment)";
    if (guid == XMPMetaDataContainerKind) return " (XMP)";
    return std::string();
  }

  bool StartsWith(int64_t from, int64_t to, const char* magic) {
    if (to - from < 4) return false;
    char b[4];
    d.Seek(from);
    d.ReadData(b, 4);
    return std::string(b, 4) == magic;
  }

  // True when [from, to) divides exactly into nested chunks, strings (with their byte-order
  // mark) and well-formed sub-chunks, taken in that order of preference at each position.
  bool DividesIntoItems(int64_t from, int64_t to, std::vector<TItem>& items) {
    int64_t p = from;
    while (p < to) {
      int64_t room = to - p;
      if (room < 4) return false;
      d.Seek(p);
      uint8_t b[12] = {};
      d.ReadData(b, int32_t(room < 12 ? room : 12));
      auto le32 = [&](int i) { return uint32_t(b[i]) | uint32_t(b[i + 1]) << 8 | uint32_t(b[i + 2]) << 16 | uint32_t(b[i + 3]) << 24; };
      if (room >= DNFChunkHeaderSize && std::string(reinterpret_cast<char*>(b), 4) == "CHNK") {
        int64_t length = int32_t(le32(8));
        if (length >= DNFChunkHeaderSize && length <= room) {
          items.push_back(TItem::Chunk);
          p += length;
          continue;
        }
      }
      int64_t count = int32_t(le32(0));
      if (room >= 7 && count >= 3 && count <= room - 4 && b[4] == 0xEF && b[5] == 0xBB && b[6] == 0xBF) {
        items.push_back(TItem::String);
        p += 4 + count;
        continue;
      }
      uint32_t word = le32(0);
      int64_t length = word & ~DNFSubChunkVersionFlag;
      int64_t head = (word & DNFSubChunkVersionFlag) ? 8 : 4;
      if (length < head || length > room) return false;
      items.push_back(TItem::SubChunk);
      p += length;
    }
    return true;
  }

  bool Embedded(int64_t from, int64_t to, int depth) {
    d.Seek(from);
    TDNFStream* sub = d.CreateSubStream(cssaReadDNFHeader, false);
    if (!sub) return false;
    bool shown = false;
    try {
      if (sub->Header.Size <= to - from) {
        Indent(depth);
        o << "embedded DNF file at " << from << " (positions below count from its start)\n";
        TDumper inner(*sub, o);
        Indent(depth + 1);
        inner.Header();
        inner.Chunks(depth + 1);
        shown = true;
      }
    } catch (...) {
      d.EndSubStream(sub, true);
      throw;
    }
    d.EndSubStream(sub, true);
    return shown;
  }

  void Leaf(int64_t from, int64_t to, int depth) {
    int64_t n = to - from;
    d.Seek(from);
    Indent(depth);
    o << "data " << n << " bytes:";
    int64_t shown = n < kPreviewBytes ? n : kPreviewBytes;
    for (int64_t i = 0; i < shown; ++i) {
      char buf[4];
      std::snprintf(buf, sizeof buf, " %02X", unsigned(d.ReadByte()));
      o << buf;
    }
    if (shown < n) o << " ...";
    // A string record at the start of the data is shown as text.
    if (n >= 7) {
      d.Seek(from);
      int32_t count = d.ReadInteger();
      if (count >= 3 && count <= n - 4) {
        char bom[3];
        d.ReadData(bom, 3);
        if (std::string(bom, 3) == "\xEF\xBB\xBF") {
          d.Seek(from);
          std::string text = d.ReadString();
          if (text.size() > 80) text = text.substr(0, 80) + "...";
          o << "  string \"" << Printable(text) << "\"";
        }
      }
    }
    o << "\n";
    d.Seek(to);
  }

  static std::string Printable(const std::string& s) {
    std::string r;
    for (unsigned char c : s) {
      if (c < 0x20 || c == 0x7F) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02X", c);
        r += buf;
      } else {
        r += char(c);
      }
    }
    return r;
  }

  TDNFStream& d;
  std::ostream& o;
};

// Dumps a whole DNF file that lies in the stream; raises what reading it raises.
inline void DumpStream(TStream& stream, std::ostream& out) {
  TDNFStream* d = New<TDNFStream>(&stream, ssStreamOpenRead);
  try {
    TDumper dumper(*d, out);
    dumper.Header();
    dumper.Chunks(0);
  } catch (...) {
    d->Free();
    throw;
  }
  d->Free();
}

}  // namespace dnfdump

#ifndef PWK_DNF_DUMP_NO_MAIN
#include "tools/tool_usage.h"
#include "vfs/FileContainer.h"

int main(int argc, char** argv) {
  toolusage::WritesFailAndSayWhy();
  static const char usage[] = "usage: dnf-dump FILE\n";
  if (toolusage::HelpAsked(argc, argv)) return toolusage::Help(usage);
  dnfdump::HeaderChecksumOk = [](const std::string& text) {
    TFileContainerBase::THeader header{TJsonObject::ParseString(text, true, false)};
    return header.CheckHash();
  };
  if (argc != 2) return toolusage::WrongUsage(usage);
  try {
    TFileStream file(argv[1], fmOpenRead | fmShareDenyNone);
    dnfdump::DumpStream(file, std::cout);
  } catch (const Exception& e) {
    std::cout.flush();
    std::cerr << "dnf-dump: " << e.ClassName() << ": " << e.Message() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "dnf-dump: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
#endif
