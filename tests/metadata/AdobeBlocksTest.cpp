/*
 * Checks Adobe image resource blocks from the single block up to the containers that hold them.
 * Block builds the expected bytes by hand, so loading and saving are compared with a layout that
 * does not come from the code under test. Enumerators then walk runs of blocks in plain streams
 * and APP13 segments, the writers put block lists into segments and length-prefixed sections, and
 * the PSD parser fills a TPSDInfo and yields the blocks of the resource section. Damaged input
 * must be refused or loaded in part, without memory being taken for sizes that are only claimed.
 */
#include "metadata/Vesk.Exif.Adobe.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "framework/GenericInterfaceListImp.h"
#include "metadata/Vesk.Exif.JPEG.h"
#include "tests/metadata/MetadataTestSupport.h"

namespace adobe_blocks_test {

namespace {

// The peak resident size of the process so far, in KiB: sizes taken from the file must
// not become allocations before the bytes are known to be there.
long PeakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // On Linux ru_maxrss is in KiB and never falls, so the difference of two readings tells how far
  // the peak rose between them. An allocation that stays below an earlier peak does not show.
  return u.ru_maxrss;
}

// A resource block as the file holds it.
std::string Block(const std::string& sig, uint16_t type, const std::string& name, const std::string& data) {
  // The name is a length byte followed by its characters, so it can be 255 bytes long at most
  // here.
  std::string b = sig + std::string{char(type >> 8), char(type & 0xFF)} + char(name.size()) + name;
  // Length byte and name together must fill an even number of bytes, so the pad comes with an even
  // name length: "AB" gives 02 41 42 00 and the empty name 00 00.
  if (name.size() % 2 == 0) b += '\0';
  uint32_t d = uint32_t(data.size());
  // The big-endian length counts the data alone, not the pad byte that follows odd data.
  b += std::string{char(d >> 24), char(d >> 16), char(d >> 8), char(d)} + data;
  if (d % 2) b += '\0';
  return b;
}

// Raw bytes as a data source.
class TBytesSource : public TInterfacedObject, public IStreamPersist {
 public:
  explicit TBytesSource(std::string b) : FBytes(std::move(b)) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, IStreamPersist)
  void LoadFromStream(TStream& s) override { FBytes = ReadRemainingBytes(s); }
  void SaveToStream(TStream& s) override {
    if (!FBytes.empty()) s.WriteBuffer(FBytes.data(), int64_t(FBytes.size()));
  }
  std::string FBytes;
};

TEST(AdobeBlockTest, LoadsTheLayoutAndSavesItBack) {
  TMemoryStream s;
  // The block takes 16 bytes: signature 4, type 2, empty name with its pad 2, length 4, data 3,
  // pad 1. The text behind it must stay unread, which the position of 16 below confirms.
  Fill(s, Hex("38 42 49 4D 04 04 00 00 00 00 00 03 1C 02 00 00") + "next");
  IPtr<TAdobeBlock> b(New<TAdobeBlock>(s));
  EXPECT_TRUE(b->LoadedCleanly());
  EXPECT_EQ(b->GetSignature(), "8BIM");
  EXPECT_EQ(b->GetTypeID(), 0x0404);
  EXPECT_EQ(b->GetName(), "");
  EXPECT_EQ(Contents(b->Data()), Hex("1C 02 00"));
  EXPECT_EQ(s.GetPosition(), 16);
  EXPECT_EQ(b->TotalSize(), 16);
  EXPECT_TRUE(b->HasIPTCID());
  EXPECT_FALSE(b->IsIPTCBlock(true));  // 1C 02 00: five header bytes are not there

  struct Case {
    std::string name, data, namePart;
  } cases[] = {{"AB", "", Hex("02 41 42 00")}, {"ABC", "x", Hex("03 41 42 43")}, {"", "xy", Hex("00 00")}};
  for (auto& c : cases) {
    IPtr<TBytesSource> src(New<TBytesSource>(c.data));
    IPtr<TAdobeBlock> nb(New<TAdobeBlock>("8BIM", 0x0424, c.name, src.get()));
    TMemoryStream out;
    nb->SaveToStream(out);
    std::string bytes = Contents(out);
    EXPECT_EQ(bytes, Block("8BIM", 0x0424, c.name, c.data));
    // Offset 6 skips the signature and the type, so the name field is checked against literal
    // bytes as well as against Block.
    EXPECT_EQ(bytes.substr(6, c.namePart.size()), c.namePart);
    EXPECT_EQ(nb->TotalSize(), int32_t(bytes.size()));
    out.SetPosition(0);
    IPtr<TAdobeBlock> back(New<TAdobeBlock>(out));
    EXPECT_TRUE(back->LoadedCleanly());
    EXPECT_EQ(back->GetName(), c.name);
    EXPECT_EQ(Contents(back->Data()), c.data);
  }
  // A name longer than 255 bytes is written with its first 255.
  IPtr<TAdobeBlock> longName(New<TAdobeBlock>("8BIM", 1, std::string(300, 'n'), nullptr));
  TMemoryStream out;
  longName->SaveToStream(out);
  EXPECT_EQ(longName->TotalSize(), int32_t(out.GetSize()));
  // The length byte and 255 characters make 256, already even, so no pad follows; the null data
  // source leaves just a length of zero.
  EXPECT_EQ(out.GetSize(), 4 + 2 + 1 + 255 + 4);
}

TEST(AdobeBlockTest, SignatureNormalisationAndClear) {
  IPtr<TAdobeBlock> b(New<TAdobeBlock>("8B", 7, "n", nullptr));
  // A signature always takes four bytes: shorter ones are filled with spaces, longer ones cut, and
  // a cleared block has four spaces.
  EXPECT_EQ(b->GetSignature(), "8B  ");
  b->SetSignature("ABCDE");
  EXPECT_EQ(b->GetSignature(), "ABCD");
  b->Clear();
  EXPECT_EQ(b->GetSignature(), "    ");
  EXPECT_EQ(b->GetTypeID(), 0);
  EXPECT_TRUE(b->LoadedCleanly());
  // Any signature loads as it is.
  TMemoryStream s;
  Fill(s, Block("MeSa", 0x0422, "", "abcd"));
  IPtr<TAdobeBlock> m(New<TAdobeBlock>(s));
  EXPECT_TRUE(m->LoadedCleanly());
  EXPECT_EQ(m->GetSignature(), "MeSa");
  // The EXIF type counts whatever the signature is, so 0x0422 is recognised under "MeSa" too.
  EXPECT_TRUE(m->HasExifID());
}

TEST(AdobeBlockTest, CutOrLyingBlocksLoadAsFarAsTheyGoWithoutAllocatingTheirClaims) {
  const std::string good = Block("8BIM", 0x0404, "AB", "hello");  // odd data: one pad byte
  // The good block is 20 bytes: name length at 6, name at 7 and 8, its pad at 9, data length at 10
  // to 13, data from 14 to 18 and the last pad at 19. A missing pad alone already makes the load
  // unclean but loses nothing, whereas data that is cut short is dropped as a whole.
  struct Case {
    std::string bytes;
    bool clean;
    std::string name;
    int64_t dataSize;
  } cases[] = {
      {good, true, "AB", 5},
      {good.substr(0, good.size() - 1), false, "AB", 5},  // pad byte missing
      {good.substr(0, 14), false, "AB", 0},                // data cut
      {good.substr(0, 6), false, "", 0},                   // header cut
      {good.substr(0, 8), false, "", 0},                   // name cut
      {good.substr(0, 9), false, "AB", 0},                 // name pad missing
      {Hex("38 42 49 4D 04 04 00 00 7F FF FF FF 41"), false, "", 0},  // 2 GiB claimed
      {Hex("38 42 49 4D 04 04 00 00 FF FF FF FE 41"), false, "", 0},  // negative size
      {Hex("38 42 49 4D 04 04 00 00 80 00 00 00"), false, "", 0},
  };
  // Read after the cases are built, so that only the loading counts.
  long peak = PeakKiB();
  for (auto& c : cases) {
    TMemoryStream s;
    Fill(s, c.bytes);
    IPtr<TAdobeBlock> b(New<TAdobeBlock>(s));
    SCOPED_TRACE(BinToHexStr(c.bytes.data(), int(c.bytes.size())));
    EXPECT_EQ(b->LoadedCleanly(), c.clean);
    EXPECT_EQ(b->GetName(), c.name);
    EXPECT_EQ(b->Data().GetSize(), c.dataSize);
    EXPECT_LE(s.GetPosition(), int64_t(c.bytes.size()));
  }
  // The limit is 256 MiB, far under the 2 GiB that one of the blocks claims.
  EXPECT_LT(PeakKiB() - peak, 256 * 1024);
}

// Walks to the end and renders each block as signature, decimal type and data, with "!" for one
// that did not load cleanly; type 0x0404 therefore shows as 1028. Once MoveNext has answered
// false, Current must be null.
std::vector<std::string> Enumerate(IAdobeResBlockEnumerator& e) {
  std::vector<std::string> r;
  while (e.MoveNext()) {
    IPtr<IAdobeResBlock> b = e.Current();
    r.push_back(b->GetSignature() + ":" + std::to_string(b->GetTypeID()) + ":" + Contents(b->Data()) +
                (b->LoadedCleanly() ? "" : "!"));
  }
  EXPECT_FALSE(e.Current());
  return r;
}

TEST(AdobeEnumeratorTest, RangesAndApp13Segments) {
  // A range of exactly 12 bytes yields nothing; 13 bytes give a (cut) block.
  for (size_t n : {size_t(12), size_t(13)}) {
    TMemoryStream s;
    // With an empty name the fields before the data take 4 + 2 + 2 + 4 = 12 bytes, so 13 bytes
    // hold one of the ten data bytes.
    Fill(s, Block("8BIM", 1, "", "0123456789").substr(0, n));
    // The stream is a local variable, so the enumerator may only refer to it and must not free it.
    IPtr<TAdobeResBlockEnumerator> e(New<TAdobeResBlockEnumerator>(&s, soReference));
    EXPECT_EQ(Enumerate(*e).size(), n == 12 ? 0u : 1u);
  }
  IPtr<TAdobeResBlockEnumerator> none(New<TAdobeResBlockEnumerator>(nullptr, soReference));
  EXPECT_FALSE(none->MoveNext());

  const std::string blocks = Block("8BIM", 0x0404, "", "abc") + Block("8BIM", 0x0424, "x", "defg");
  IPtr<TUserJPEGSegment> seg(New<TUserJPEGSegment>(0xED));
  // The header ends in a NUL that belongs to it, hence the explicit length of 14.
  Fill(seg->Data(), std::string("Photoshop 3.0\0", 14) + blocks);
  EXPECT_EQ(Enumerate(*seg->GetEnumerator()), (std::vector<std::string>{"8BIM:1028:abc", "8BIM:1060:defg"}));
  // The other header text is accepted as well. The last block keeps 4 of its 10 data bytes, so it
  // is still listed, but empty and marked unclean.
  Fill(seg->Data(), "Adobe_Photoshop2.5:" + blocks + Block("8BIM", 5, "", "0123456789").substr(0, 16));
  EXPECT_EQ(Enumerate(*seg->GetEnumerator()),
            (std::vector<std::string>{"8BIM:1028:abc", "8BIM:1060:defg", "8BIM:5:!"}));
  // Not an Adobe segment: nothing.
  Fill(seg->Data(), blocks);
  EXPECT_TRUE(Enumerate(*seg->GetEnumerator()).empty());

  // The enumerator keeps the segment it reads alive.
  Fill(seg->Data(), std::string("Photoshop 3.0\0", 14) + blocks);
  IPtr<IAdobeResBlockEnumerator> e = seg->GetEnumerator();
  seg = nullptr;
  EXPECT_EQ(Enumerate(*e).size(), 2u);
}

TEST(AdobeWritersTest, App13SegmentsAndResourceSections) {
  // The first source is one whole IPTC data set: five header bytes with a length of 1, then the
  // byte 41. IsIPTCBlock(true) needs that much, while the three bytes in the first test were too
  // few.
  IPtr<TBytesSource> a(New<TBytesSource>(Hex("1C 02 78 00 01 41"))), x(New<TBytesSource>("<x/>"));
  std::vector<IPtr<IAdobeResBlock>> blocks{CreateAdobeBlock(0x0404, a.get()), CreateAdobeBlock(0x0424, x.get())};
  IPtr<IJPEGSegment> seg = CreateAdobeApp13Segment(blocks);
  EXPECT_EQ(seg->MarkerNum(), 0xED);
  EXPECT_EQ(Contents(seg->Data()), std::string("Photoshop 3.0\0", 14) + Block("8BIM", 0x0404, "", Hex("1C 02 78 00 01 41")) +
                                       Block("8BIM", 0x0424, "", "<x/>"));
  EXPECT_TRUE(seg->IsIPTCBlock(true));

  IPtr<IInterfaceList> list(New<TInterfaceList<IInterface>>());
  list->Add(IPtr<IInterface>(ToIInterface(blocks[0].get())));
  list->Add(IPtr<IInterface>(ToIInterface(static_cast<IStreamPersist*>(New<TBytesSource>("not a block")))));
  list->Add(IPtr<IInterface>(ToIInterface(blocks[1].get())));
  TMemoryStream out;
  WriteAdobeResBlocks(out, *list);  // the stranger is skipped
  // The blocks take 18 and 16 bytes. Their sum of 34 fits in one char, which the comparison of the
  // length prefix relies on; the prefix does not count its own four bytes.
  int32_t expected = blocks[0]->TotalSize() + blocks[1]->TotalSize();
  EXPECT_EQ(Contents(out).substr(0, 4), (std::string{0, 0, 0, char(expected)}));
  EXPECT_EQ(out.GetSize(), 4 + expected);
  // The segment writer is stricter than WriteAdobeResBlocks: an element that is not a resource
  // block raises instead of being skipped.
  EXPECT_THROW(CreateAdobeApp13Segment(*list), EIntfCastError);

  out.SetSize(0);
  // Without blocks the section is still written, as a length of zero, so a reader finds the next
  // section where it expects it.
  WriteAdobeResBlocks(out, std::vector<IPtr<IAdobeResBlock>>{});
  EXPECT_EQ(Contents(out), Hex("00 00 00 00"));
  out.SetSize(0);
  // Null entries are passed over and add nothing to the length.
  WriteAdobeResBlocks(out, std::vector<IPtr<IAdobeResBlock>>{nullptr, blocks[1]});
  EXPECT_EQ(out.GetSize(), 4 + blocks[1]->TotalSize());
}

std::string PSD(uint16_t mode, const std::string& palette, const std::string& resources, const std::string& layers) {
  TPSDInfo info;
  info.Header.Channels = 3;
  // The bytes of height and width all differ, so a swapped byte order or exchanged fields would
  // show.
  info.Header.Height = 0x102;
  info.Header.Width = 0x30405;
  info.Header.Depth = 8;
  info.Header.ColorMode = TAdobeColorMode(mode);
  info.Header.PaletteData.assign(palette.begin(), palette.end());
  TMemoryStream s;
  WritePSDHeader(s, info);
  // WritePSDHeader has written the fixed header and the palette section. The resource and layer
  // sections follow, each a big-endian length and its content.
  WriteLongInt(s, int32_t(resources.size()), BigEndian);
  s.WriteBuffer(resources.data(), int64_t(resources.size()));
  WriteLongInt(s, int32_t(layers.size()), BigEndian);
  if (!layers.empty()) s.WriteBuffer(layers.data(), int64_t(layers.size()));
  return Contents(s);
}

TEST(PSDParserTest, HeaderSectionsAndBlocks) {
  const std::string res = Block("8BIM", 0x0404, "", "abc") + Block("8BIM", 0x0424, "", "<x/>");
  // A block-shaped run in the layer section must not be taken as a resource.
  const std::string layers = Block("8BIM", 0x0999, "", "layer data");
  std::string psd = PSD(7, "pal", res, layers);
  EXPECT_EQ(psd.substr(0, 26), Hex("38 42 50 53 00 01 00 00 00 00 00 00 00 03 00 00 01 02 00 03 04 05 00 08 00 07"));
  TMemoryStream s;
  Fill(s, psd);
  EXPECT_TRUE(StartsWithPSDSignature(s));
  EXPECT_EQ(s.GetPosition(), 0);
  TPSDInfo info;
  IPtr<IAdobeResBlockParser> p = CreateAdobeResBlockParser(&s, info);
  EXPECT_EQ(info.Header.Width, 0x30405);
  EXPECT_EQ(info.Header.Height, 0x102);
  EXPECT_EQ(info.Header.Channels, 3);
  EXPECT_EQ(info.Header.Depth, 8);
  EXPECT_EQ(info.Header.ColorMode, cmLAB);
  EXPECT_EQ(std::string(info.Header.PaletteData.begin(), info.Header.PaletteData.end()), "pal");
  // The fixed header takes 26 bytes, the palette length 4 and the palette 3. The section offsets
  // point at the length field, and the section sizes include its four bytes.
  EXPECT_EQ(info.ResourceSectionOffset(), 33);
  EXPECT_EQ(info.ResourceSectionSize, int64_t(res.size()) + 4);
  EXPECT_EQ(info.LayersSectionSize, int64_t(layers.size()) + 4);
  EXPECT_EQ(info.LayersSectionOffset(), int64_t(psd.size() - layers.size() - 4));
  EXPECT_EQ(Enumerate(*p->GetEnumerator()), (std::vector<std::string>{"8BIM:1028:abc", "8BIM:1060:<x/>"}));

  // A colour mode outside the known ones is kept as read.
  Fill(s, PSD(42, "", "", ""));
  p = CreateAdobeResBlockParser(&s, info);
  EXPECT_EQ(int(info.Header.ColorMode), 42);
  EXPECT_TRUE(Enumerate(*p->GetEnumerator()).empty());
}

TEST(PSDParserTest, BadHeadersAndSections) {
  std::string good = PSD(3, "", Block("8BIM", 0x0404, "", "abc"), "");
  // Replaces bytes without changing the length. The version ends at offset 5, the reserved bytes
  // at 11, the palette length starts at 26 and, the palette being empty, the resources length at
  // 30.
  auto patched = [&](size_t at, const std::string& bytes) {
    std::string r = good;
    r.replace(at, bytes.size(), bytes);
    return r;
  };
  // A header cut at 20 bytes and a palette running past the end give a read error. The other
  // cases, a resource section past the end among them, are reported as an invalid header.
  struct Case {
    std::string bytes;
    std::string error;
  } cases[] = {
      {patched(0, "8BPX"), "EInvalidPSDHeader: Photoshop (PSD) file header is not valid"},
      {patched(5, Hex("02")), "EInvalidPSDHeader: Photoshop (PSD) file header is not valid"},
      {patched(11, Hex("01")), "EInvalidPSDHeader: Photoshop (PSD) file header is not valid"},
      {good.substr(0, 20), "EReadError: Stream-Lesefehler"},
      {good.substr(0, 10), "EInvalidPSDHeader: Photoshop (PSD) file header is not valid"},
      // palette length negative, past the end, resources length negative, layers cut
      {patched(26, Hex("80 00 00 00")), "EInvalidPSDHeader: Photoshop (PSD) file header is not valid"},
      {patched(26, Hex("7F FF FF F0")), "EReadError: Stream-Lesefehler"},
      {patched(30, Hex("FF FF FF FF")), "EInvalidPSDHeader: Photoshop (PSD) file header is not valid"},
      {patched(30, Hex("7F FF FF F0")), "EInvalidPSDHeader: Photoshop (PSD) file header is not valid"},
      {good.substr(0, good.size() - 2), "EInvalidPSDHeader: Photoshop (PSD) file header is not valid"},
  };
  long peak = PeakKiB();
  for (auto& c : cases) {
    TMemoryStream s;
    Fill(s, c.bytes);
    TPSDInfo info;
    EXPECT_EQ(Raised([&] { CreateAdobeResBlockParser(&s, info); }), c.error)
        << BinToHexStr(c.bytes.data(), int(c.bytes.size()));
  }
  EXPECT_LT(PeakKiB() - peak, 256 * 1024);
  // An owned stream is freed when the header is refused (the sanitizer sees a leak otherwise).
  auto* owned = new TMemoryStream;
  Fill(*owned, "not a psd file at all");
  TPSDInfo info;
  EXPECT_THROW(CreateAdobeResBlockParser(owned, info, soOwned), EInvalidPSDHeader);
}

}  // namespace

}  // namespace adobe_blocks_test
