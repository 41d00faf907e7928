/*
 * Holds raw metadata bytes in a memory stream that can be locked against change, and decides by
 * content whether bytes are EXIF, IPTC or XMP. The block tests first ask the descendant's
 * identifier hook, unless CheckID is false, then look at the bytes. EXIF and XMP go to free
 * functions working on a plain byte range, while IPTC is read through the stream and so moves its
 * position. For XMP the text's encoding is detected, a bounded piece is turned into UTF-8 and its
 * opening is parsed.
 */
#include "metadata/Vesk.Exif.h"

#include <cstring>

#include "framework/EncodingTools.h"

TMetadataBlockDataStream::~TMetadataBlockDataStream() { DisableChanges = false; }

int32_t TMetadataBlockDataStream::Write(const void* buffer, int32_t count) {
  if (DisableChanges) throw EStreamError(SStreamIsReadOnly);
  return TMemoryStream::Write(buffer, count);
}

void TMetadataBlockDataStream::SetSize(int64_t newSize) {
  if (DisableChanges) throw EStreamError(SStreamIsReadOnly);
  TMemoryStream::SetSize(newSize);
}

void* TMetadataBlockDataStream::Realloc(int64_t& newCapacity) {
  if (DisableChanges) throw EStreamError(SStreamIsReadOnly);
  return TMemoryStream::Realloc(newCapacity);
}

TMetadataBlock::TMetadataBlock(IStreamPersist* DataSource) {
  if (DataSource) DataSource->SaveToStream(FData);
}

TMetadataBlock::TMetadataBlock(TStream& DataSource, int32_t BytesToRead) {
  // A count of zero or less leaves the block empty and the source where it was.
  if (BytesToRead > 0) {
    // The bytes must be there before the buffer is sized for them.
    if (DataSource.GetSize() - DataSource.GetPosition() < BytesToRead) throw EReadError(RTLConsts::SReadError);
    // The bytes go straight into the buffer, not through Write, so the size has to be set first.
    FData.SetSize(BytesToRead);
    DataSource.ReadBuffer(FData.Memory(), BytesToRead);
  }
}

bool IsExifData(const uint8_t* p, int64_t size) {
  // The prefix is optional, so a bare TIFF header passes too. Eight bytes that start with the
  // prefix leave two, too few for the four read below; with the prefix at least ten are needed.
  if (size < 8) return false;
  if (std::memcmp(p, ExifHeader, 6) == 0) {
    p += 6;
    size -= 6;
    if (size < 4) return false;
  }
  bool mark = (p[0] == 'I' && p[1] == 'I') || (p[0] == 'M' && p[1] == 'M');
  bool magic = (p[2] == 0x2A && p[3] == 0) || (p[2] == 0 && p[3] == 0x2A);
  return mark && magic;
}

TXMPTextEncoding DetectXMPTextEncoding(const uint8_t* p, int64_t size, int& BOMSize) {
  BOMSize = 0;
  struct TMark {
    uint8_t Bytes[4];
    int Size;
    TXMPTextEncoding Encoding;
  };
  // UTF-32 first: its little-endian mark begins like UTF-16's.
  static const TMark Marks[] = {{{0x00, 0x00, 0xFE, 0xFF}, 4, xeUTF32BE},
                                {{0xFF, 0xFE, 0x00, 0x00}, 4, xeUTF32LE},
                                {{0xFE, 0xFF}, 2, xeUTF16BE},
                                {{0xFF, 0xFE}, 2, xeUTF16LE},
                                {{0xEF, 0xBB, 0xBF}, 3, xeUTF8}};
  for (const TMark& m : Marks)
    if (size >= m.Size && std::memcmp(p, m.Bytes, size_t(m.Size)) == 0) {
      BOMSize = m.Size;
      return m.Encoding;
    }
  // The patterns below read four bytes, so shorter text without a mark counts as UTF-8.
  if (size < 4) return xeUTF8;
  // Without a mark the first character tells: "<" or white space, all of them ASCII.
  auto opening = [](uint8_t c) { return c == '<' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  if (p[0] == 0 && p[1] == 0 && p[2] == 0 && opening(p[3])) return xeUTF32BE;
  if (opening(p[0]) && p[1] == 0 && p[2] == 0 && p[3] == 0) return xeUTF32LE;
  // The second character's byte must be non-zero, which keeps UTF-16 apart from UTF-32: 3C 00 3F
  // 00 is UTF-16LE, while 3C 00 00 00 was taken as UTF-32LE above.
  if (p[0] == 0 && opening(p[1]) && p[2] == 0 && p[3] != 0) return xeUTF16BE;
  if (opening(p[0]) && p[1] == 0 && p[2] != 0 && p[3] == 0) return xeUTF16LE;
  return xeUTF8;
}

std::string XMPTextToUTF8(const uint8_t* p, int64_t size, int64_t MaxUnits) {
  int bom = 0;
  const TXMPTextEncoding enc = DetectXMPTextEncoding(p, size, bom);
  p += bom;
  size -= bom;
  if (enc == xeUTF8) {
    // A unit is one byte here, so the limit may cut a multi-byte character in two.
    if (MaxUnits > 0 && size > MaxUnits) size = MaxUnits;
    return std::string(reinterpret_cast<const char*>(p), size_t(size));
  }
  const int unit = enc == xeUTF16LE || enc == xeUTF16BE ? 2 : 4;
  const bool big = enc == xeUTF16BE || enc == xeUTF32BE;
  int64_t count = size / unit;
  if (MaxUnits > 0 && count > MaxUnits) count = MaxUnits;
  auto at = [&](int64_t i) -> uint32_t {
    const uint8_t* q = p + i * unit;
    if (unit == 2) return big ? uint32_t(q[0] << 8 | q[1]) : uint32_t(q[1] << 8 | q[0]);
    return big ? uint32_t(q[0]) << 24 | uint32_t(q[1]) << 16 | uint32_t(q[2]) << 8 | q[3]
               : uint32_t(q[3]) << 24 | uint32_t(q[2]) << 16 | uint32_t(q[1]) << 8 | q[0];
  };
  std::string out;
  out.reserve(size_t(count) + 16);
  for (int64_t i = 0; i < count; ++i) {
    uint32_t c = at(i);
    // Pairs exist in UTF-16 alone. A high half that is the last unit, or is not followed by a low
    // half, stays as it is and is replaced below.
    if (unit == 2 && c >= 0xD800 && c <= 0xDBFF && i + 1 < count) {
      const uint32_t low = at(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
    EncodingTools::AppendUTF8(out, char32_t(c));
  }
  return out;
}

namespace {

bool IsXMLSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The opening of packet text: white space, declarations, processing instructions and
// comments are passed; then the xpacket wrapper, or a root element whose local name is
// xmpmeta, xapmeta or RDF.
bool OpensLikeXMP(const std::string& t) {
  size_t i = 0;
  for (;;) {
    while (i < t.size() && IsXMLSpace(t[i])) ++i;
    if (t.compare(i, 9, "<?xpacket") == 0) return i + 9 < t.size() && IsXMLSpace(t[i + 9]);
    const char* close;
    if (t.compare(i, 2, "<?") == 0)
      close = "?>";
    else if (t.compare(i, 4, "<!--") == 0)
      close = "-->";
    else
      break;
    // Searching behind "<?" keeps its question mark from being taken as part of the closing "?>".
    const size_t end = t.find(close, i + 2);
    if (end == std::string::npos) return false;
    i = end + std::strlen(close);
  }
  if (i >= t.size() || t[i] != '<') return false;
  size_t nameEnd = i + 1;
  while (nameEnd < t.size() && !IsXMLSpace(t[nameEnd]) && t[nameEnd] != '>' && t[nameEnd] != '/') ++nameEnd;
  // A name that runs to the end of the text may be cut short, so it is not judged.
  if (nameEnd >= t.size()) return false;
  std::string name = t.substr(i + 1, nameEnd - i - 1);
  // The prefix is free to vary: "x:xmpmeta" is compared as "xmpmeta", "rdf:RDF" as "RDF".
  size_t colon = name.rfind(':');
  std::string local = colon == std::string::npos ? name : name.substr(colon + 1);
  return local == "xmpmeta" || local == "xapmeta" || local == "RDF";
}

}  // namespace

bool IsXMPData(const uint8_t* p, int64_t size) {
  if (size < 20) return false;
  if (size >= XMPSignatureSize && std::memcmp(p, XMPSignature, XMPSignatureSize) == 0) {
    p += XMPSignatureSize;
    size -= XMPSignatureSize;
  }
  // The opening is all that is looked at: a bounded piece of the text.
  return OpensLikeXMP(XMPTextToUTF8(p, size, 2048));
}

bool TMetadataBlock::IsExifBlock(bool CheckID) {
  // The hooks of this class answer false, so a plain block passes only with CheckID false. An
  // empty block fails on its size before a byte is read.
  if (CheckID && !HasExifID()) return false;
  return IsExifData(FData.Bytes(), FData.GetSize());
}

bool TMetadataBlock::IsIPTCBlock(bool CheckID) {
  // The header is read from the stream's current position, so that is put at the start; it moves
  // even when the identifier check fails.
  FData.SetPosition(0);
  if (CheckID && !HasIPTCID()) return false;
  TIPTCTagHeader header;
  return TryReadIPTCHeader(FData, header, true);
}

bool TMetadataBlock::IsXMPBlock(bool CheckID) {
  if (CheckID && !HasXMPID()) return false;
  return IsXMPData(FData.Bytes(), FData.GetSize());
}
