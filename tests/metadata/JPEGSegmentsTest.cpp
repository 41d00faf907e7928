#include "metadata/Vesk.Exif.JPEG.h"

#include <gtest/gtest.h>

#include "metadata/Vesk.Exif.Adobe.h"
#include "tests/metadata/MetadataTestSupport.h"
#include "tests/metadata/XMPTestSupport.h"
#include "tests/support/TestSupport.h"

namespace jpeg_segments_test {

namespace {
using namespace xmptest;

// FF, marker, big-endian length (body + 2), body.
std::string Seg(uint8_t marker, const std::string& body) {
  size_t len = body.size() + 2;
  return std::string{char(0xFF), char(marker), char(len >> 8), char(len & 0xFF)} + body;
}
const std::string SOI = Hex("FF D8"), EOI = Hex("FF D9");
const std::string SOSHeader = Seg(0xDA, Hex("01 01 00 00 3F 00"));

// SOI, APP0, APP1 (EXIF), DQT, SOF0, SOS and a little entropy-coded data with a stuffed FF
// and a restart marker, then EOI.
std::string SmallJPEG() {
  return SOI + Seg(0xE0, "JFIF" + Hex("00 01 01 00 00 01 00 01 00 00")) +
         Seg(0xE1, std::string("Exif\0\0", 6) + Hex("49 49 2A 00 08 00 00 00")) + Seg(0xDB, std::string(65, '\x01')) +
         Seg(0xC0, Hex("08 00 30 00 40 03 01 11 00 02 11 01 03 11 01")) + SOSHeader + Hex("12 FF 00 34 FF D0 56") + EOI;
}

IPtr<TUserJPEGSegment> SegmentWith(uint8_t marker, const std::string& data) {
  IPtr<TUserJPEGSegment> s(New<TUserJPEGSegment>(marker));
  Fill(s->Data(), data);
  return s;
}

TEST(MetadataBlockTest, ExifXmpAndAdobeTests) {
  const std::string tiff = Hex("49 49 2A 00 08 00 00 00");
  const std::string exifHead("Exif\0\0", 6);
  const std::string xmpSig("http://ns.adobe.com/xap/1.0/\0", 29);
  struct Case {
    uint8_t marker;
    std::string data;
    bool exifChecked, exifUnchecked, xmpChecked, xmpUnchecked;
  } cases[] = {
      {0xE1, tiff, true, true, false, false},
      {0xE1, exifHead + tiff, true, true, false, false},
      {0xE1, Hex("49 49 00 2A 08 00 00 00"), true, true, false, false},
      {0xE1, Hex("4D 4D 2A 00 00 00 00 08"), true, true, false, false},
      {0xE1, Hex("4D 4D 00 2A 00 00 00"), false, false, false, false},  // 7 bytes
      {0xE1, exifHead + Hex("49 49 2A"), false, false, false, false},  // 3 bytes behind the header
      {0xE1, Hex("49 4D 2A 00 08 00 00 00"), false, false, false, false},
      {0xE2, tiff, false, true, false, false},
      {0xE1, "<?xpacket " + std::string(10, 'x'), false, false, true, true},
      {0xED, "<?xpacket " + std::string(10, 'x'), false, false, false, true},
      {0xE1, "<?xpacket " + std::string(9, 'x'), false, false, false, false},  // 19 bytes
      {0xE1, xmpSig + "<?xpacket ", false, false, true, true},
      {0xE1, xmpSig + "<?xpacket", false, false, false, false},
      {0xE1, xmpSig + "<?xpacketx begin", false, false, false, false},
      // Every form the XMP standard allows: without the wrapper, from any root XMP knows,
      // in UTF-16 and UTF-32 of either byte order, with or without byte-order mark.
      {0xE1, xmpSig + "<x:xmpmeta xmlns:x='adobe:ns:meta/'>", false, false, true, true},
      {0xE1, xmpSig + "<x:xapmeta xmlns:x='adobe:ns:meta/'>", false, false, true, true},
      {0xE1, "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>", false, false, true, true},
      {0xED, "<meta:xmpmeta xmlns:meta='adobe:ns:meta/'>", false, false, false, true},
      {0xE1, xmpSig + " \r\n\t<?xml version='1.0'?><!-- c --><x:xmpmeta>", false, false, true, true},
      {0xE1, xmpSig + "\xEF\xBB\xBF<?xpacket begin=''?>", false, false, true, true},
      {0xE1, xmpSig + Encoded("<?xpacket begin=''?>", TForm::UTF16LE, true), false, false, true, true},
      {0xE1, xmpSig + Encoded("<?xpacket begin=''?>", TForm::UTF16BE, false), false, false, true, true},
      {0xE1, xmpSig + Encoded("<x:xmpmeta>", TForm::UTF16LE, false), false, false, true, true},
      {0xE1, Encoded("\n<rdf:RDF>", TForm::UTF16BE, true), false, false, true, true},
      {0xE1, xmpSig + Encoded("<x:xmpmeta>", TForm::UTF32LE, true), false, false, true, true},
      {0xE1, xmpSig + Encoded("<?xpacket begin=''?>", TForm::UTF32BE, false), false, false, true, true},
      // Other XML, other text and Extended XMP portions are none.
      {0xE1, xmpSig + "<x:other xmlns:x='adobe:ns:meta/'>", false, false, false, false},
      {0xE1, xmpSig + "<?xml version='1.0'?><rdf:Description/>", false, false, false, false},
      {0xE1, xmpSig + "<!DOCTYPE x><x:xmpmeta>", false, false, false, false},
      {0xE1, xmpSig + "<!-- a comment that does not end <x:xmpmeta>", false, false, false, false},
      {0xE1, xmpSig + "plain text, <x:xmpmeta> later", false, false, false, false},
      {0xE1, xmpSig + Encoded("<x:other>", TForm::UTF16LE, true), false, false, false, false},
      {0xE1, std::string("http://ns.adobe.com/xmp/extension/\0", 35) + std::string(40, '0') + "<x:xmpmeta>", false, false,
       false, false},
  };
  for (auto& c : cases) {
    IPtr<TUserJPEGSegment> s = SegmentWith(c.marker, c.data);
    SCOPED_TRACE(BinToHexStr(c.data.data(), int(c.data.size())));
    EXPECT_EQ(s->IsExifBlock(true), c.exifChecked);
    EXPECT_EQ(s->IsExifBlock(false), c.exifUnchecked);
    EXPECT_EQ(s->IsXMPBlock(true), c.xmpChecked);
    EXPECT_EQ(s->IsXMPBlock(false), c.xmpUnchecked);
  }

  const std::string ps3("Photoshop 3.0\0", 14);
  struct AdobeCase {
    uint8_t marker;
    std::string data;
    bool adobe;
    int headerSize;
  } adobe[] = {
      {0xED, ps3 + "12345", false, 0},  // 19 bytes
      {0xED, ps3 + "123456", true, 14},
      {0xED, "Adobe_Photoshop2.5:" + std::string("x"), true, 19},
      {0xE1, ps3 + "123456", false, 0},
      {0xED, "Photoshop 3.0 " + std::string("123456"), false, 0},
  };
  for (auto& c : adobe) {
    IPtr<TUserJPEGSegment> s = SegmentWith(c.marker, c.data);
    EXPECT_EQ(s->IsAdobeApp13(), c.adobe) << c.data;
    EXPECT_EQ(s->AdobeHeaderSize(), c.headerSize) << c.data;
  }
}

TEST(MetadataBlockTest, App13IsAnIPTCBlockThroughItsResourceBlocks) {
  const std::string ps3("Photoshop 3.0\0", 14);
  auto block = [](uint16_t type, const std::string& data) {
    std::string b = "8BIM" + std::string{char(type >> 8), char(type & 0xFF)} + Hex("00 00");
    b += std::string{0, 0, 0, char(data.size())} + data;
    if (data.size() % 2) b += '\0';
    return b;
  };
  const std::string iptc = Hex("1C 02 78 00 01 41");
  EXPECT_TRUE(SegmentWith(0xED, ps3 + block(0x0404, iptc))->IsIPTCBlock(true));
  EXPECT_TRUE(SegmentWith(0xED, ps3 + block(0x03ED, "abcdefgh") + block(0x0404, iptc))->IsIPTCBlock(true));
  EXPECT_FALSE(SegmentWith(0xED, ps3 + block(0x0405, iptc))->IsIPTCBlock(true));
  EXPECT_TRUE(SegmentWith(0xED, ps3 + block(0x0405, iptc))->IsIPTCBlock(false));
  EXPECT_FALSE(SegmentWith(0xED, ps3 + block(0x0404, Hex("1C 0A 78 00 01 41")))->IsIPTCBlock(true));
  EXPECT_FALSE(SegmentWith(0xE1, ps3 + block(0x0404, iptc))->IsIPTCBlock(false));
  // The plain block test reads the data itself.
  IPtr<TMetadataBlock> raw(New<TMetadataBlock>());
  Fill(raw->Data(), iptc);
  EXPECT_FALSE(raw->IsIPTCBlock(true));
  EXPECT_TRUE(raw->IsIPTCBlock(false));
}

TEST(MetadataBlockTest, DataStreamRefusesChangesWhileDisabled) {
  IPtr<TUserJPEGSegment> s = SegmentWith(0xE1, "abc");
  s->Data().DisableChanges = true;
  EXPECT_EQ(Raised([&] { s->Data().WriteBuffer("x", 1); }), "EStreamError: Stream is read-only");
  EXPECT_EQ(Raised([&] { s->Data().SetSize(10); }), "EStreamError: Stream is read-only");
  s->Data().SetPosition(1);
  char c;
  EXPECT_EQ(s->Data().Read(&c, 1), 1);
  EXPECT_EQ(c, 'b');
  EXPECT_EQ(Contents(s->Data()), "abc");
}

TEST(JPEGSegmentTest, LoadFromStream) {
  struct Case {
    std::string bytes;
    std::string result;  // marker hex + ":" + data, or the error
  } cases[] = {
      {Hex("FF FF FF E1 00 04 41 42"), "E1:AB"},
      {Hex("E1 00 04 41 42"), "E1:AB"},  // standing after the FF
      {Hex("FF D8"), "D8:"},
      {Hex("FF D0 00 04"), "D0:"},
      {Hex("FF E1 00 02"), "E1:"},
      {Hex("FF E1 00 05 41 42"), "EReadError: Stream-Lesefehler"},
      {Hex("FF E1 00 01"), "EReadError: Stream-Lesefehler"},
      {Hex("FF E1 00 00 41 42"), "EReadError: Stream-Lesefehler"},
      {Hex("FF E1 00"), "EReadError: Stream-Lesefehler"},
      {Hex("FF FF"), "EReadError: Stream-Lesefehler"},
  };
  for (auto& c : cases) {
    IPtr<TUserJPEGSegment> seg = SegmentWith(0x01, "old");
    TMemoryStream s;
    Fill(s, c.bytes);
    std::string got = Raised([&] { seg->LoadFromStream(s); });
    if (got == "<no exception>") {
      uint8_t m = seg->MarkerNum();
      got = BinToHexStr(&m, 1) + ":" + Contents(seg->Data());
    } else {
      EXPECT_TRUE(seg->Empty()) << "a failed load keeps no data";
    }
    EXPECT_EQ(got, c.result) << BinToHexStr(c.bytes.data(), int(c.bytes.size()));
  }
}

}  // namespace

namespace {

struct Found {
  uint8_t marker;
  int64_t offset;
  int32_t total;
};

std::vector<Found> Walk(TStream& s, const TJPEGMarkers& markers) {
  std::vector<Found> r;
  s.SetPosition(0);
  IPtr<IJPEGHeaderParser> p = CreateJPEGHeaderParser(&s, markers, soReference);
  while (p->MoveNext()) r.push_back({p->Current()->MarkerNum(), p->Current()->Offset(), p->Current()->TotalSize()});
  EXPECT_FALSE(p->Current());
  EXPECT_FALSE(p->MoveNext());
  return r;
}

TEST(JPEGHeaderParserTest, ReportsOnlyTheMarkersAskedFor) {
  std::string jpeg = SmallJPEG();
  TMemoryStream s;
  Fill(s, jpeg);
  std::vector<Found> app1 = Walk(s, {0xE1});
  ASSERT_EQ(app1.size(), 1u);
  EXPECT_EQ(app1[0].offset, 20);
  EXPECT_EQ(app1[0].total, 4 + 14);

  // Every marker: the walk stops after the SOS header; with EOI it also finds the end.
  std::vector<Found> all = Walk(s, TJPEGMarkers::All());
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all[4].marker, 0xDA);
  EXPECT_EQ(all[5].marker, 0xD9);
  EXPECT_EQ(all[5].offset, int64_t(jpeg.size()) - 2);
  EXPECT_EQ(all[5].total, 2);

  std::vector<Found> eoi = Walk(s, {0xD9});
  ASSERT_EQ(eoi.size(), 1u);
  EXPECT_EQ(eoi[0].offset, int64_t(jpeg.size()) - 2);

  // The segment's data is its body, and its place is known.
  s.SetPosition(0);
  IPtr<IJPEGHeaderParser> p = CreateJPEGHeaderParser(&s, {0xC0}, soReference);
  ASSERT_TRUE(p->MoveNext());
  IPtr<IFoundJPEGSegment> sof = p->Current();
  EXPECT_EQ(sof->DataOffset(), sof->Offset() + 4);
  EXPECT_EQ(JPEGFrameHeight(sof->Data().Bytes()), 0x30);
  EXPECT_EQ(JPEGFrameWidth(sof->Data().Bytes()), 0x40);
  // Moving the stream between calls does not disturb the walk, and segments outlive it.
  s.SetPosition(0);
  EXPECT_FALSE(p->MoveNext());
  p = nullptr;
  EXPECT_EQ(sof->Data().GetSize(), 15);
}

TEST(JPEGHeaderParserTest, BadStartsAndBadLengths) {
  TMemoryStream s;
  Fill(s, Hex("FF"));
  EXPECT_EQ(Raised([&] { CreateJPEGHeaderParser(&s, {0xD9}); }), "EReadError: Stream-Lesefehler");
  Fill(s, Hex("FF D9 00"));
  EXPECT_EQ(Raised([&] { CreateJPEGHeaderParser(&s, {0xD9}); }), "EInvalidJPEGHeader: JPEG header is not valid");

  // Length fields 0 and 1 count less than themselves: a read error, not 65534 or 65535
  // bytes of body, and the segments before stay valid.
  for (const char* len : {"00 00", "00 01"}) {
    std::string jpeg = SOI + Seg(0xE1, "abc") + Hex("FF E2") + Hex(len) + std::string(70000, 'x') + EOI;
    Fill(s, jpeg);
    IPtr<IJPEGHeaderParser> p = CreateJPEGHeaderParser(&s, TJPEGMarkers::All());
    ASSERT_TRUE(p->MoveNext());
    IPtr<IFoundJPEGSegment> first = p->Current();
    EXPECT_EQ(Raised([&] { p->MoveNext(); }), "EReadError: Stream-Lesefehler") << len;
    EXPECT_EQ(Contents(first->Data()), "abc");
  }
  // Cut inside a body, inside a length field, and a stream that ends without SOS or EOI.
  for (std::string jpeg : {SOI + Seg(0xE1, "abcdef").substr(0, 7), SOI + Hex("FF E1 00"), SOI + Seg(0xE1, "abc")}) {
    Fill(s, jpeg);
    IPtr<IJPEGHeaderParser> p = CreateJPEGHeaderParser(&s, {0xD9});
    EXPECT_EQ(Raised([&] { while (p->MoveNext()) {} }), "EReadError: Stream-Lesefehler");
  }
}

TEST(JPEGHeaderParserTest, MeasureJPEGStream) {
  std::string jpeg = SmallJPEG();
  std::string noEOI = jpeg.substr(0, jpeg.size() - 2);
  struct Case {
    std::string prefix, bytes;
    bool zeroWithoutEOI;
    int64_t expected;
  } cases[] = {
      {"", jpeg, true, int64_t(jpeg.size())},
      {"", jpeg, false, int64_t(jpeg.size())},
      {"", jpeg + "trailing", true, int64_t(jpeg.size())},
      {"", noEOI, true, 0},
      {"", noEOI, false, int64_t(noEOI.size())},
      {"xyz", jpeg + "t", false, int64_t(jpeg.size())},
      {"xyz", noEOI, false, int64_t(noEOI.size())},
      // Fill bytes may stand before the end marker; stuffing and restart pairs are no end.
      {"", noEOI + Hex("FF FF D9"), true, int64_t(noEOI.size()) + 3},
      {"", noEOI + Hex("FF FF FF FF D9 00"), true, int64_t(noEOI.size()) + 5},
      {"", noEOI + Hex("FF 00 FF D9"), true, int64_t(noEOI.size()) + 4},
      {"", noEOI + Hex("FF 00 D9 FF D0 D9"), true, 0},
      {"", noEOI + Hex("FF FF 00 D9"), true, 0},
  };
  for (auto& c : cases) {
    TMemoryStream s;
    Fill(s, c.prefix + c.bytes);
    s.SetPosition(int64_t(c.prefix.size()));
    EXPECT_EQ(MeasureJPEGStream(s, c.zeroWithoutEOI), c.expected);
    EXPECT_EQ(s.GetPosition(), int64_t(c.prefix.size()));
  }
}

TEST(JPEGHeaderParserTest, EndOfImageSearchInFileStreamsReadsInPiecesAndFindsPairsAcrossThem) {
  testsupport::TempDir dir;
  std::string head = SOI + SOSHeader;
  // The search starts one byte into the entropy-coded data, so piece k covers its bytes
  // 1 + k*P up to 1 + (k+1)*P: byte P is the last of the first piece. The EOI's FF goes last
  // in a piece, first in a piece, or behind pairs that straddle the first boundary: a fill
  // byte (FF | FF D9) ends the image there, stuffing (FF | 00 D9) does not.
  const size_t P = JPEGEOISearchPiece;
  struct Case {
    size_t ffAt;         // the final EOI's FF
    std::string across;  // bytes from index P on
    size_t eoiAt;        // the FF of the end found
  } cases[] = {{P, "", P},
               {P + 1, "", P + 1},
               {2 * P, "", 2 * P},
               {2 * P, Hex("FF FF D9"), P + 1},
               {2 * P, Hex("FF FF FF D9"), P + 2},
               {2 * P, Hex("FF 00 D9"), 2 * P},
               {2 * P, Hex("FF D0 D9"), 2 * P}};
  for (auto& c : cases) {
    std::string entropy(c.ffAt, '\x11');
    entropy[c.ffAt - 5] = '\xFF';  // FF D0 stays skipped
    entropy[c.ffAt - 4] = '\xD0';
    entropy.replace(P, c.across.size(), c.across);
    std::string jpeg = head + entropy + EOI + std::string(1000, '\x22');
    std::string file = dir.File("big.jpg");
    testsupport::WriteFile(file, jpeg);
    TFileStream fs(file, fmOpenRead);
    TMemoryStream ms;
    Fill(ms, jpeg);
    int64_t expected = int64_t(head.size() + c.eoiAt + 2);
    SCOPED_TRACE(c.ffAt);
    SCOPED_TRACE(BinToHexStr(c.across.data(), int(c.across.size())));
    EXPECT_EQ(MeasureJPEGStream(fs, true), expected);
    EXPECT_EQ(MeasureJPEGStream(ms, true), expected);
  }
}

// Counts the streams freed, to check what a parser does with a stream it owns.
int FreedStreams = 0;
class TCountedStream : public TMemoryStream {
 public:
  ~TCountedStream() override { ++FreedStreams; }
};

TEST(JPEGHeaderParserTest, OwnedStreamsAreFreed) {
  FreedStreams = 0;
  auto* bad = new TCountedStream;
  Fill(*bad, "xx");
  EXPECT_THROW(CreateJPEGHeaderParser(bad, {0xD9}, soOwned), EInvalidJPEGHeader);
  EXPECT_EQ(FreedStreams, 1);

  // Ended by MoveNext answering False: freed then.
  auto* s = new TCountedStream;
  Fill(*s, SmallJPEG());
  IPtr<IJPEGHeaderParser> p = CreateJPEGHeaderParser(s, {0xE1}, soOwned);
  EXPECT_TRUE(p->MoveNext());
  EXPECT_FALSE(p->MoveNext());
  EXPECT_EQ(FreedStreams, 2);
  p = nullptr;
  EXPECT_EQ(FreedStreams, 2);

  // Ended by the EOI: freed with the parser.
  s = new TCountedStream;
  Fill(*s, SmallJPEG());
  p = CreateJPEGHeaderParser(s, {0xD9}, soOwned);
  EXPECT_TRUE(p->MoveNext());
  EXPECT_FALSE(p->MoveNext());
  EXPECT_EQ(FreedStreams, 2);
  p = nullptr;
  EXPECT_EQ(FreedStreams, 3);
}

TEST(WriteJPEGSegmentTest, Forms) {
  TMemoryStream out;
  WriteJPEGSegment(out, 0xE1, nullptr, 0);
  EXPECT_EQ(Contents(out), Hex("FF E1 00 02"));

  out.SetSize(0);
  TMemoryStream data;
  Fill(data, "abcdef");
  WriteJPEGSegment(out, 0xFE, data, 0);  // whole stream from its start
  data.SetPosition(2);
  WriteJPEGSegment(out, 0xFE, data, 3);  // 3 bytes from the position
  EXPECT_EQ(data.GetPosition(), 5);
  EXPECT_EQ(Contents(out), Hex("FF FE 00 08") + "abcdef" + Hex("FF FE 00 05") + "cde");

  // A stream that is not a memory stream goes through a buffer.
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("d"), "0123456789");
  TFileStream fs(dir.File("d"), fmOpenRead);
  fs.SetPosition(4);
  out.SetSize(0);
  WriteJPEGSegment(out, 0xE2, fs, 4);
  EXPECT_EQ(Contents(out), Hex("FF E2 00 06") + "4567");

  // A marker without length field still gets one.
  IPtr<TUserJPEGSegment> soi(New<TUserJPEGSegment>(0xD8));
  out.SetSize(0);
  soi->SaveToStream(out);
  EXPECT_EQ(Contents(out), Hex("FF D8 00 02"));
}

TEST(WriteJPEGSegmentTest, BodiesThatDoNotFitTheLengthFieldRaiseBeforeWriting) {
  for (int32_t size : {65533, 65534, 65536, 70000}) {
    std::string body(size_t(size), 'q');
    TMemoryStream out, data;
    Fill(data, body);
    Fill(out, "keep");
    out.SetPosition(4);
    std::string a = Raised([&] { WriteJPEGSegment(out, 0xE1, body.data(), size); });
    std::string b = Raised([&] { WriteJPEGSegment(out, 0xE1, data, 0); });
    if (size <= 65533) {
      EXPECT_EQ(a, "<no exception>");
      EXPECT_EQ(b, "<no exception>");
      EXPECT_EQ(out.GetSize(), 4 + 2 * (4 + size));
      EXPECT_EQ(Contents(out).substr(4, 4), Hex("FF E1 FF FF"));
    } else {
      EXPECT_EQ(a.rfind("EVeskExifException: JPEG segment data is too large", 0), 0u) << a;
      EXPECT_EQ(b.rfind("EVeskExifException: JPEG segment data is too large", 0), 0u) << b;
      EXPECT_EQ(Contents(out), "keep");
    }
  }
}

}  // namespace

namespace {

TEST(MetadataBlockTest, CopiesFromAStreamOnlyWhatIsThere) {
  TMemoryStream s;
  Fill(s, "0123456789");
  s.SetPosition(4);
  IPtr<TMetadataBlock> b(New<TMetadataBlock>(s, 3));
  EXPECT_EQ(Contents(b->Data()), "456");
  EXPECT_EQ(s.GetPosition(), 7);
  EXPECT_EQ(Raised([&] { New<TMetadataBlock>(s, 0x7FFFFFFF); }), "EReadError: Stream-Lesefehler");
  EXPECT_EQ(s.GetPosition(), 7);
}

TEST(MetadataBlockTest, ObjectsWithoutCountLiveUntilTheirOwnerFreesThem) {
  struct TTagLike : TNoRefCountInterfacedObject, IStreamPersist {
    explicit TTagLike(bool& Destroyed) : destroyed(Destroyed) {}
    ~TTagLike() override { destroyed = true; }
    HRESULT QueryInterface(const TGUID& IID, IInterface** Obj) override {
      if (::QueryInterfaceTable<IStreamPersist>(this, IID, Obj)) return S_OK;
      return TNoRefCountInterfacedObject::QueryInterface(IID, Obj);
    }
    int32_t _AddRef() override { return TNoRefCountInterfacedObject::_AddRef(); }
    int32_t _Release() override { return TNoRefCountInterfacedObject::_Release(); }
    void LoadFromStream(TStream&) override {}
    void SaveToStream(TStream&) override {}
    bool& destroyed;
  };
  bool destroyed = false;
  auto* t = new TTagLike(destroyed);
  {
    IInterface* raw = t;
    IPtr<IStreamPersist> p = Supports<IStreamPersist>(raw);
    ASSERT_TRUE(p);
    IPtr<IStreamPersist> second = p;
    // No count is kept: both calls answer -1 (never a count a caller could mistake for
    // the last reference), and releases beyond every reference free nothing.
    EXPECT_EQ(p->_AddRef(), -1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(p->_Release(), -1);
    EXPECT_FALSE(destroyed);
    // A missing interface: the platform's error code and no object.
    IInterface* none = raw;
    EXPECT_EQ(t->QueryInterface(IStreamPersistEx::IID, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_FALSE(Supports<IStreamPersistEx>(p));
  }
  EXPECT_FALSE(destroyed) << "dropping every counted reference must not free it";
  delete t;
  EXPECT_TRUE(destroyed);
}

}  // namespace

namespace eoiscan {

// The end-of-image rule walked pair by pair: from the first FF, an FF D9 pair ends the
// picture, FF FF moves on by one byte (a fill byte), FF and any other byte by two. The
// index of the FF of the end, or -1.
int64_t PairWalk(const std::string& d, size_t from) {
  size_t i = d.find('\xFF', from);
  while (i != std::string::npos && i + 1 < d.size()) {
    const uint8_t next = uint8_t(d[i + 1]);
    if (next == 0xD9) return int64_t(i);
    i = d.find('\xFF', i + (next == 0xFF ? 1 : 2));
  }
  return -1;
}

// Entropy-coded data dense with FF pairs of every kind (stuffing, restarts, fill bytes, D9
// behind a skipped byte), an end placed at each offset around the 64-byte steps the search
// takes, or no end: the length found in memory and in a file stream is the pair walk's.
TEST(JPEGHeaderParserTest, EndOfImageSearchFindsWhatThePairWalkFinds) {
  testsupport::TempDir dir;
  const std::string head = SOI + SOSHeader;
  uint32_t x = 7;
  auto next = [&] { return (x = x * 1103515245u + 12345u) >> 16; };
  int found = 0;
  for (int round = 0; round < 400; ++round) {
    std::string entropy(size_t(100 + next() % 300), '\0');
    for (char& c : entropy) {
      const uint32_t r = next() % 16;
      c = char(r < 4 ? 0xFF : r == 4 ? 0xD9 : r == 5 ? 0x00 : r == 6 ? 0xD0 : int(next() & 0xFF));
    }
    // Take every end out, then put one back (or none) at a chosen place.
    for (size_t i = 0; i + 1 < entropy.size(); ++i)
      if (uint8_t(entropy[i]) == 0xFF && uint8_t(entropy[i + 1]) == 0xD9) entropy[i + 1] = '\x00';
    entropy[0] = '\x11';  // the segment walk stops at the first byte that is no FF
    if (round % 5 != 0) {
      const size_t at = std::min(entropy.size() - 2, size_t(1 + round % 200));
      entropy[at] = '\xFF';
      entropy[at + 1] = '\xD9';
    }
    const std::string jpeg = head + entropy + std::string(round % 3, '\x22');
    const int64_t walk = PairWalk(jpeg, head.size());
    const int64_t expected = walk < 0 ? 0 : walk + 2;
    found += walk >= 0;
    SCOPED_TRACE(round);
    TMemoryStream ms;
    Fill(ms, jpeg);
    EXPECT_EQ(MeasureJPEGStream(ms, true), expected);
    const std::string file = dir.File("scan.jpg");
    testsupport::WriteFile(file, jpeg);
    TFileStream fs(file, fmOpenRead);
    EXPECT_EQ(MeasureJPEGStream(fs, true), expected);
  }
  EXPECT_GT(found, 200);
}

}  // namespace eoiscan

}  // namespace jpeg_segments_test
