#include "metadata/Vesk.Exif.TiffUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "tests/metadata/ExifTestSupport.h"
#include "tests/metadata/MetadataTestSupport.h"

namespace tiff_utils_test {

namespace {

// Little- or big-endian TIFF bytes put together field by field.
struct TiffBytes {
  bool big = false;
  std::string b;

  explicit TiffBytes(bool bigEndian = false, uint32_t firstIFD = 8) : big(bigEndian) {
    b = big ? "MM" : "II";
    W16(42);
    W32(firstIFD);
  }
  void W16(uint32_t v) {
    if (big)
      b += {char(v >> 8), char(v)};
    else
      b += {char(v), char(v >> 8)};
  }
  void W32(uint32_t v) {
    if (big)
      b += {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    else
      b += {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  }
  // One entry; Value is the 4-byte field (an inline value, left-aligned, or an offset).
  void Entry(uint16_t id, uint16_t type, uint32_t count, uint32_t value) {
    W16(id);
    W16(type);
    W32(count);
    W32(value);
  }
  void Entry16(uint16_t id, uint32_t count, uint16_t v0, uint16_t v1 = 0) {
    W16(id);
    W16(tdWord);
    W32(count);
    W16(v0);
    W16(v1);
  }
  uint32_t Size() const { return uint32_t(b.size()); }
  void PadTo(uint32_t n) {
    if (b.size() < n) b.resize(n, '\0');
  }
};

uint32_t Get32(const std::string& s, size_t at, bool big = false) {
  auto u = [&](size_t i) { return uint32_t(uint8_t(s.at(at + i))); };
  return big ? u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3) : u(3) << 24 | u(2) << 16 | u(1) << 8 | u(0);
}
uint16_t Get16(const std::string& s, size_t at) { return uint16_t(uint8_t(s.at(at)) | uint8_t(s.at(at + 1)) << 8); }

struct Parsed {
  TMemoryStream stream;
  IPtr<ITiffParser> parser;
  std::vector<IPtr<IFoundTiffDirectory>> dirs;
  explicit Parsed(const std::string& bytes) {
    Fill(stream, bytes);
    parser = CreateTiffParser(&stream);
    TTiffParserEnumerator e = parser->GetEnumerator();
    while (e.MoveNext()) dirs.push_back(e.Current());
  }
};

TEST(TiffHeader, FormsAndByteOrderFromThe42Field) {
  struct Case {
    std::string bytes;
    bool ok;
    TEndianness order;
  } cases[] = {
      {Hex("49 49 2A 00"), true, SmallEndian},
      {Hex("4D 4D 00 2A"), true, BigEndian},
      {Hex("49 49 00 2A"), true, BigEndian},
      {Hex("4D 4D 2A 00"), true, SmallEndian},
      {Hex("49 4D 2A 00"), false, SmallEndian},
      {Hex("49 49 2B 00"), false, SmallEndian},
      {Hex("49 49 2A"), false, SmallEndian},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(BinToHexStr(c.bytes.data(), int32_t(c.bytes.size())));
    TMemoryStream s;
    Fill(s, "xx" + c.bytes);
    s.SetPosition(2);
    TEndianness order = TEndianness(7);
    EXPECT_EQ(TryReadTiffHeader(s, order, true), c.ok);
    EXPECT_EQ(s.GetPosition(), c.ok ? 6 : 2);
    if (c.ok) {
      EXPECT_EQ(order, c.order);
    }
    if (c.ok) {
      s.SetPosition(2);
      EXPECT_TRUE(TryReadTiffHeader(s, order, false));
      EXPECT_EQ(s.GetPosition(), 2);
    }
  }
  TMemoryStream s;
  Fill(s, Hex("49 49 2A 00 08 00"));
  EXPECT_EQ(Raised([&] { CreateTiffParser(&s); }), "EInvalidTiffData: Invalid TIFF data");
}

TEST(TiffReader, DirectoryLoadEdgeCases) {
  // First offset 0: an empty chain.
  EXPECT_TRUE(Parsed(TiffBytes(false, 0).b).dirs.empty());

  // 100 entries announced, room for 3.
  {
    TiffBytes t;
    t.W16(100);
    for (int i = 0; i < 3; ++i) t.Entry16(uint16_t(256 + i), 1, uint16_t(i));
    Parsed p(t.b);
    ASSERT_EQ(p.dirs.size(), 1u);
    EXPECT_EQ(p.dirs[0]->TagCount(), 3);
    EXPECT_EQ(p.dirs[0]->LoadErrors(), 1 << leBadTagCount);
  }
  // Type 14 stays listed but is not well formed; one malformed entry is a header error
  // only, two in a row cut the list.
  {
    TiffBytes t;
    t.W16(5);
    t.Entry16(256, 1, 1);
    t.Entry(257, 14, 1, 0);
    t.Entry16(258, 1, 8);
    t.Entry(259, 0, 1, 0);
    t.Entry(260, 15, 1, 0);
    t.W32(0);
    Parsed p(t.b);
    TTiffTagInfoDynArray info = p.dirs[0]->TagInfo();
    ASSERT_EQ(info.size(), 4u);
    EXPECT_FALSE(info[1].IsWellFormed());
    EXPECT_EQ(info[1].DataSize(), 0);
    EXPECT_EQ(info[1].DataType, 14);
    EXPECT_EQ(info[3].ID, 259);
    EXPECT_EQ(p.dirs[0]->LoadErrors(), (1 << leBadTagHeader) | (1 << leBadTagCount));
  }
  // A directory offset past the end.
  {
    TiffBytes t(false, 4000);
    Parsed p(t.b + std::string(8, '\0'));
    ASSERT_EQ(p.dirs.size(), 1u);
    EXPECT_EQ(p.dirs[0]->TagCount(), 0);
    EXPECT_EQ(p.dirs[0]->LoadErrors(), 1 << leBadOffset);
  }
}

TEST(TiffReader, CountTimesSizeIsNotA32BitWrap) {
  // 0x40000001 LONGs are 0x100000004 bytes: a 32-bit product would make them 4 bytes,
  // an inline value read as if it were the whole tag.
  TiffBytes t;
  t.W16(2);
  t.Entry(256, tdLongWord, 0x40000001, 7);
  t.Entry(257, tdWord, 1, 5);
  t.W32(0);
  Parsed p(t.b);
  TTiffTagInfoDynArray info = p.dirs[0]->TagInfo();
  ASSERT_EQ(info.size(), 2u);
  EXPECT_FALSE(info[0].IsWellFormed());
  EXPECT_EQ(info[0].DataSize(), 0);
  EXPECT_TRUE(info[1].IsWellFormed());
  EXPECT_TRUE(HasLoadError(p.dirs[0]->LoadErrors(), leBadTagHeader));
  TTiffTagInfo huge{0, 0, 1, tdDouble, 0x10000000};
  EXPECT_FALSE(huge.IsWellFormed());
  TTiffTagInfo fits{0, 0, 1, tdByte, INT32_MAX};
  EXPECT_EQ(fits.DataSize(), INT32_MAX);
}

TEST(TiffReader, ChainEndsAtLargeOrRepeatedOffsets) {
  struct Case {
    uint32_t next;
    size_t dirs;
  } cases[] = {{0, 1}, {1000, 1}, {8, 1}, {26, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.next);
    TiffBytes t;
    t.W16(1);
    t.Entry16(256, 1, 1);
    t.W32(c.next);  // 8 points back to the first directory
    t.W16(1);       // a second directory at 26, pointing back to 8
    t.Entry16(256, 1, 2);
    t.W32(8);
    Parsed p(t.b);
    ASSERT_EQ(p.dirs.size(), c.dirs);
    EXPECT_TRUE(p.dirs.back()->IsLastDirectoryInFile());
    if (c.dirs == 2) {
      EXPECT_FALSE(p.dirs[0]->IsLastDirectoryInFile());
    }
  }
}

TEST(TiffReader, ADirectoryOutsideTheStreamEndsTheChain) {
  // Its next-offset field does not exist; what the stream would give depends on where an
  // earlier read left it (here: a sub-directory read that stops on the offset 26).
  TiffBytes t;
  t.W16(1);
  t.Entry(34665, tdLongWord, 1, 26);
  t.W32(0xFFFFFF00u);  // a negative offset: not above the largest one, so the walk tries it
  t.W16(1);
  t.Entry16(1, 1, 8);
  t.W32(26);
  TMemoryStream s;
  Fill(s, t.b);
  IPtr<ITiffParser> p = CreateTiffParser(&s);
  TTiffParserEnumerator e = p->GetEnumerator();
  int n = 0;
  while (e.MoveNext()) {
    IPtr<ITiffTag> tag;
    IPtr<IFoundTiffDirectory> sub;
    if (e.Current()->FindTag(34665, tag)) p->ParseSubDirectory(*tag, sub);
    ASSERT_LT(++n, 5);
  }
  EXPECT_EQ(n, 2);
}

TEST(TiffReader, SubDirectoryPointerRule) {
  struct Case {
    uint16_t id, type;
    int32_t count;
    bool pointer;
  } cases[] = {{34665, tdWord, 1, false},   {34665, tdLongWord, 1, true},  {273, tdLongWord, 1, false},
               {34665, tdLongWord, 2, false}, {273, tdSubDirectory, 1, true}, {40962, tdLongWord, 1, false},
               {34853, tdLongInt, 1, false},  {40965, tdLongWord, 1, true},  {330, tdLongWord, 1, true},
               // A LONG is a pointer by its tag number only: rows per strip, private values.
               {278, tdLongWord, 1, false},   {50000, tdLongWord, 1, false}, {50000, tdSubDirectory, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(IsSubDirectoryPointer(TTiffTagInfo{0, 0, c.id, c.type, c.count}), c.pointer);
  }
  // Through the parser: a LONG 34665 to a good directory is followed, a SHORT one is not.
  TiffBytes t;
  t.W16(2);
  t.Entry16(34664, 1, 38);
  t.Entry(34665, tdLongWord, 1, 38);
  t.W32(0);
  t.W16(1);
  t.Entry16(1, 1, 2);
  t.W32(0);
  Parsed p(t.b);
  IPtr<ITiffTag> tag;
  IPtr<IFoundTiffDirectory> sub;
  ASSERT_TRUE(p.dirs[0]->FindTag(34665, tag));
  ASSERT_TRUE(p.parser->ParseSubDirectory(*tag, sub));
  EXPECT_EQ(sub->Index(), 34665);
  EXPECT_EQ(sub->TagCount(), 1);
  EXPECT_TRUE(sub->Parent());
  ASSERT_TRUE(p.dirs[0]->FindTag(34664, tag));
  EXPECT_FALSE(p.parser->ParseSubDirectory(*tag, sub));
  EXPECT_FALSE(sub);
}

TEST(TiffReader, TryCreateOnGarbage) {
  for (int entries : {2, 3}) {
    SCOPED_TRACE(entries);
    TiffBytes t;
    t.W16(200);  // more than fit: leBadTagCount
    for (int i = 0; i < entries; ++i) t.Entry16(uint16_t(300 + i), 1, 1);
    Parsed p(t.b);
    IPtr<IFoundTiffDirectory> dir;
    bool ok = TFoundTiffDirectory::TryCreate(p.parser, nullptr, 7, 8, dir);
    EXPECT_EQ(ok, entries == 3);
    EXPECT_EQ(bool(dir), entries == 3);
    if (dir) {
      EXPECT_EQ(dir->LoadErrors(), 1 << leBadTagCount);
    }
  }
}

TEST(TiffReader, FindTagStopsAtALargerIDAndTagDataIsInMachineOrder) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big);
    TiffBytes t(big);
    t.W16(4);
    t.Entry16(256, 2, 0x1234, 0xABCD);
    t.Entry(300, tdLongWordFraction, 1, 62);
    t.Entry(280, tdDouble, 1, 70);
    t.Entry16(290, 1, 9);
    t.W32(0);
    t.W32(3);
    t.W32(4);  // the rational at 62
    t.b += big ? Hex("40 09 21 FB 54 44 2D 18") : Hex("18 2D 44 54 FB 21 09 40");  // pi at 70
    Parsed p(t.b);
    IPtr<IFoundTiffDirectory> d = p.dirs[0];
    IPtr<ITiffTag> tag;
    EXPECT_FALSE(d->FindTag(290, tag));  // behind 300
    EXPECT_FALSE(d->FindTag(280, tag));
    EXPECT_FALSE(d->TagExists(290, 0xFFFF));
    ASSERT_TRUE(d->FindTag(256, tag));
    uint16_t w[2];
    std::memcpy(w, tag->Data().Bytes(), 4);
    EXPECT_EQ(w[0], 0x1234);
    EXPECT_EQ(w[1], 0xABCD);
    EXPECT_THROW(tag->Data().Write("x", 1), EStreamError);
    ASSERT_TRUE(d->FindTag(300, tag));
    uint32_t r[2];
    std::memcpy(r, tag->Data().Bytes(), 8);
    EXPECT_EQ(r[0], 3u);
    EXPECT_EQ(r[1], 4u);
    TTiffTagInfo dbl = d->TagInfo()[2];
    double pi;
    p.parser->LoadTagData(dbl, &pi);
    EXPECT_DOUBLE_EQ(pi, 3.141592653589793);
    EXPECT_TRUE(d->TagExists(256, TiffTypes({tdWord}), 2, 2));
    EXPECT_FALSE(d->TagExists(256, TiffTypes({tdLongWord}), 1, 2));
  }
}

class TJPEGSink : public TInterfacedObject, public IStreamPersist {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, IStreamPersist)
  void LoadFromStream(TStream& s) override { Bytes = ReadRemainingBytes(s); }
  void SaveToStream(TStream&) override {}
  std::string Bytes;
};

TEST(TiffReader, ExifThumbnailLengthComesFromTheEOI) {
  const std::string jpeg = Hex("FF D8 FF FE 00 04 61 62 FF D9");
  struct Case {
    uint16_t type;
    uint32_t length514;
    std::string tail;
    bool thumbDir, ok;
    std::string expect;
  } cases[] = {
      {tdLongWord, 3, jpeg + "junk", true, true, jpeg},   // 514 says 3: ignored
      {tdWord, 99, jpeg, true, true, jpeg},
      {tdLongWord, 10, "nojpeg", true, false, ""},
      {tdUndefined, 10, jpeg, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    TiffBytes t(false, 8);
    t.W16(0);
    t.W32(14);
    t.W16(2);
    if (c.type == tdWord)
      t.Entry16(513, 1, 44);
    else
      t.Entry(513, c.type, c.type == tdUndefined ? 4 : 1, 44);
    t.Entry(514, tdLongWord, 1, c.length514);
    t.W32(0);
    ASSERT_EQ(t.Size(), 44u);
    Parsed p(t.b + c.tail);
    ASSERT_EQ(p.dirs.size(), 2u);
    EXPECT_EQ(p.dirs[1]->IsExifThumbnailDirectory(), c.thumbDir);
    EXPECT_FALSE(p.dirs[0]->IsExifThumbnailDirectory());
    TJPEGSink sink;
    EXPECT_EQ(p.dirs[1]->TryLoadExifThumbnail(sink), c.ok);
    EXPECT_EQ(sink.Bytes, c.expect);
  }
}

// ---- rewriting ----

// Callbacks built from lambdas.
class TLambdaCallback : public TInterfacedObject, public ITiffRewriteCallback {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, ITiffRewriteCallback)
  std::function<void(TTiffDirectoryRewriter&)> add;
  std::function<void(const IPtr<ITiffDirectory>&, TTiffTagID, bool&)> should;
  void AddTagsToWrite(TTiffDirectoryRewriter& r) override {
    if (add) add(r);
  }
  void ShouldWriteTag(const IPtr<ITiffDirectory>& s, TTiffTagID id, uint16_t, bool& w) override {
    if (should) should(s, id, w);
  }
};

std::string Rewrite(const std::string& in, IPtr<ITiffRewriteCallback> cb = nullptr) {
  TMemoryStream src, dst;
  Fill(src, in);
  RewriteTiff(src, dst, cb);
  return Contents(dst);
}

// Bytes parsed again: First is their first directory (null when there is none); the stream
// and the parser live as long as it does.
struct TReparsed {
  explicit TReparsed(const std::string& Bytes) {
    Fill(s, Bytes);
    p = CreateTiffParser(&s);
    TTiffParserEnumerator e = p->GetEnumerator();
    if (e.MoveNext()) First = e.Current();
  }
  TMemoryStream s;
  IPtr<ITiffParser> p;
  IPtr<IFoundTiffDirectory> First;
};

TEST(TiffRewrite, AllDirectoriesIgnoredGiveAnEmptyHeader) {
  TiffBytes t(true);
  t.W16(1);
  t.Entry16(256, 1, 1);
  t.W32(0);
  IPtr<TLambdaCallback> cb(New<TLambdaCallback>());
  cb->add = [](TTiffDirectoryRewriter& r) { r.IgnoreDirectory(); };
  EXPECT_EQ(Rewrite(t.b, IPtr<ITiffRewriteCallback>(cb.get())), Hex("4D 4D 00 2A 00 00 00 00"));
}

// A one-directory TIFF with three strips of 3, 4 and 5 bytes and a 6-byte ASCII value.
std::string ThreeStrips(uint16_t stripType, uint32_t firstStrip = 110) {
  TiffBytes t;
  t.W16(4);
  t.Entry16(256, 1, 12);
  t.Entry(270, tdAscii, 6, 100);
  if (stripType == tdWord) {
    t.Entry(273, tdWord, 3, 88);
    t.Entry(279, tdWord, 3, 94);
  } else {
    t.Entry(273, tdLongWord, 3, 64);
    t.Entry(279, tdLongWord, 3, 76);
  }
  t.W32(0);
  t.PadTo(64);
  t.W32(firstStrip), t.W32(113), t.W32(117);  // 64: LONG offsets
  t.W32(3), t.W32(4), t.W32(5);                // 76: LONG counts
  t.W16(firstStrip), t.W16(113), t.W16(117);  // 88: SHORT offsets
  t.W16(3), t.W16(4), t.W16(5);                // 94: SHORT counts
  t.b += std::string("hello", 6);             // 100
  t.PadTo(110);
  t.b += "AAABBBBCCCCC";
  return t.b;
}

TEST(TiffRewrite, ThreeStripsAreRelocatedBehindTheDirectory) {
  std::string out = Rewrite(ThreeStrips(tdLongWord));
  // Directory at 8 (2 + 4×12 + 4 = 54 bytes), then 270 (6), 273 (12), 279 (12), strips.
  EXPECT_EQ(Get32(out, 4), 8u);
  EXPECT_EQ(Get16(out, 8), 4);
  EXPECT_EQ(Get32(out, 10 + 12 + 8), 62u);
  EXPECT_EQ(out.substr(62, 6), std::string("hello", 6));
  EXPECT_EQ(Get32(out, 10 + 24 + 8), 68u);
  EXPECT_EQ(Get32(out, 10 + 36 + 8), 80u);
  EXPECT_EQ(Get32(out, 68), 92u);
  EXPECT_EQ(Get32(out, 72), 95u);
  EXPECT_EQ(Get32(out, 76), 99u);
  EXPECT_EQ(Get32(out, 80), 3u);
  EXPECT_EQ(Get32(out, 84), 4u);
  EXPECT_EQ(Get32(out, 88), 5u);
  EXPECT_EQ(out.substr(92), "AAABBBBCCCCC");
  // A strip offset below 8: nothing relocated, values copied as they were.
  std::string kept = Rewrite(ThreeStrips(tdLongWord, 4));
  EXPECT_EQ(Get32(kept, 68), 4u);
  EXPECT_EQ(Get32(kept, 72), 113u);
  EXPECT_EQ(kept.size(), 92u);
}

TEST(TiffRewrite, RelocatedShortStripTagsAreWrittenAsLong) {
  // Written as SHORT entries the 32-bit offsets would overrun the 6 bytes reserved for
  // them and the readers would take the low halves as offsets.
  std::string out = Rewrite(ThreeStrips(tdWord));
  TReparsed r(out);
  ASSERT_TRUE(r.First);
  TTiffTagInfoDynArray info = r.First->TagInfo();
  ASSERT_EQ(info.size(), 4u);
  for (int i : {2, 3}) {
    EXPECT_EQ(info[size_t(i)].DataType, tdLongWord);
    EXPECT_EQ(info[size_t(i)].DataSize(), 12);
  }
  uint32_t offs[3], counts[3];
  r.p->LoadTagData(info[2], offs);
  r.p->LoadTagData(info[3], counts);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(out.substr(offs[i], counts[i]), std::string(counts[i], char('A' + i)));
  EXPECT_EQ(out.size(), 104u);
}

TEST(TiffRewrite, StripCountsPastTheSourceFailBeforeWriting) {
  std::string in = ThreeStrips(tdLongWord);
  uint32_t huge = 0x7FFFFFF0;
  std::memcpy(&in[84], &huge, 4);  // the last strip's count
  TMemoryStream src, dst;
  Fill(src, in);
  EXPECT_THROW(RewriteTiff(src, dst, nullptr), EReadError);
  EXPECT_EQ(dst.GetSize(), 0);
}

TEST(TiffRewrite, SubDirectoryCyclesAreNotFollowed) {
  // The EXIF pointer leads to a directory whose 34853 points back to the first one, and
  // 40965 points to itself: each rebuild would recurse until the stack overflowed.
  TiffBytes t;
  t.W16(3);
  t.Entry16(256, 1, 1);
  t.Entry16(257, 1, 1);
  t.Entry(34665, tdLongWord, 1, 50);
  t.W32(0);
  ASSERT_EQ(t.Size(), 50u);
  t.W16(3);
  t.Entry(34853, tdLongWord, 1, 8);
  t.Entry(40965, tdLongWord, 1, 50);
  t.Entry16(41000, 1, 3);
  t.W32(0);
  std::string out = Rewrite(t.b);
  TReparsed r(out);
  ASSERT_TRUE(r.First);
  IPtr<ITiffTag> tag;
  ASSERT_TRUE(r.First->FindTag(34665, tag));
  IPtr<IFoundTiffDirectory> exif;
  ASSERT_TRUE(r.p->ParseSubDirectory(*tag, exif));
  TTiffTagInfoDynArray info = exif->TagInfo();
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].ID, 41000);
}

TEST(TiffRewrite, LongValuesThatEqualADirectoryOffsetKeepTheirValue) {
  // Rows per strip 8 where the first directory is at 8 (as DNG writers lay files out), and a
  // private LONG equal to the offset of a directory that loads (the second one, at 50).
  for (bool big : {false, true}) {
    SCOPED_TRACE(big);
    TiffBytes t(big);
    t.W16(3);
    t.Entry16(256, 1, 4);
    t.Entry(278, tdLongWord, 1, 8);
    t.Entry(50000, tdLongWord, 1, 50);
    t.W32(50);
    ASSERT_EQ(t.Size(), 50u);
    t.W16(1);
    t.Entry16(256, 1, 2);
    t.W32(0);
    for (int pass = 0; pass < 2; ++pass) {  // the rewritten file too: its directory is at 8
      t.b = Rewrite(t.b);
      Parsed p(t.b);
      ASSERT_EQ(p.dirs.size(), 2u);
      ASSERT_EQ(p.dirs[0]->TagCount(), 3);
      // Tag data is in machine order.
      auto value = [&](uint16_t id) {
        IPtr<ITiffTag> tag;
        uint32_t v = 0;
        if (p.dirs[0]->FindTag(id, tag)) std::memcpy(&v, tag->Data().Bytes(), 4);
        return v;
      };
      EXPECT_EQ(value(278), 8u);
      EXPECT_EQ(value(50000), 50u);
    }
  }
}

TEST(TiffRewrite, ManyPointersToOneDirectoryRebuildItOnce) {
  // Two levels of three pointers each to one directory would be rebuilt 3 + 9 times; at
  // sixteen levels the work would explode. (Private tags point as IFD-typed ones.)
  TiffBytes t;
  t.W16(3);
  for (uint16_t id : {50000, 50001, 50002}) t.Entry(id, tdSubDirectory, 1, 50);
  t.W32(0);
  ASSERT_EQ(t.Size(), 50u);
  t.W16(3);
  for (uint16_t id : {50010, 50011, 50012}) t.Entry(id, tdSubDirectory, 1, 92);
  t.W32(0);
  ASSERT_EQ(t.Size(), 92u);
  t.W16(3);
  for (uint16_t id : {1, 2, 3}) t.Entry16(id, 1, id);
  t.W32(0);
  std::string out = Rewrite(t.b);
  // The first directory keeps one pointer (to the rebuilt directory), the second one too;
  // the third directory is rebuilt once: 8 + 18 + 18 + 42 bytes.
  EXPECT_EQ(out.size(), 86u);
  Parsed p(out);
  EXPECT_EQ(p.dirs[0]->TagCount(), 1);
}

TEST(TiffRewrite, CallbackTagsAndTheirMessages) {
  TiffBytes t;
  t.W16(2);
  t.Entry16(256, 1, 1);
  t.Entry(33723, tdUndefined, 3, 0x00636261);
  t.W32(0);
  TMemoryStream src;
  Fill(src, t.b);
  IPtr<ITiffParser> p = CreateTiffParser(&src);
  TTiffParserEnumerator e = p->GetEnumerator();
  ASSERT_TRUE(e.MoveNext());
  IPtr<ITiffDirectory> dir(e.Current());

  IPtr<TLambdaCallback> cb(New<TLambdaCallback>());
  cb->add = [](TTiffDirectoryRewriter& r) {
    r.AddTag(300, nullptr, tdLongWord);
    EXPECT_EQ(Raised([&] { r.AddTag(300, nullptr, tdWord); }),
              "ETagAlreadyExists: Tag with ID of \"300\" already exists in section");
  };
  TTiffDirectoryRewriter r(dir, IPtr<ITiffRewriteCallback>(cb.get()));
  EXPECT_EQ(Raised([&] { r.AddTag(301, nullptr, tdWord); }),
            "EInvalidOperation: Tags can only be added during AddTagsToWrite");
  ASSERT_EQ(r.TagsToWrite().size(), 3u);
  EXPECT_EQ(r.TagsToWrite()[1]->ID(), 300);
}

// Bytes to save as a tag's value.
class TBytesSource : public TInterfacedObject, public IStreamPersistEx {
 public:
  explicit TBytesSource(std::string b, TTiffTagID ID = 33723) : Bytes(std::move(b)), Callback(this, ID) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, IStreamPersistEx)
  void LoadFromStream(TStream&) override {}
  void SaveToStream(TStream& s) override {
    if (!Bytes.empty()) s.WriteBuffer(Bytes.data(), int64_t(Bytes.size()));
  }
  bool Empty() override { return Bytes.empty(); }
  std::string Bytes;
  TSimpleTiffRewriteCallbackImpl Callback;
};

TEST(TiffRewrite, SimpleCallbackReplacesOrRemovesTheOldTag) {
  TiffBytes t;
  t.W16(2);
  t.Entry16(256, 1, 7);
  t.Entry(33723, tdUndefined, 3, 0x00636261);
  t.W32(0);
  for (std::string fresh : {std::string("1C 02 00 00 02 41 42"), std::string()}) {
    SCOPED_TRACE(fresh);
    IPtr<TBytesSource> src(New<TBytesSource>(Hex(fresh)));
    IPtr<ITiffRewriteCallback> cb(&src->Callback);
    std::string out = Rewrite(t.b, cb);
    TReparsed r(out);
    ASSERT_TRUE(r.First);
    IPtr<ITiffTag> tag;
    ASSERT_EQ(r.First->FindTag(33723, tag), !fresh.empty());
    EXPECT_EQ(r.First->TagCount(), fresh.empty() ? 1 : 2);
    if (tag) {
      EXPECT_EQ(tag->DataType(), tdUndefined);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(tag->Data().Bytes()), size_t(tag->Data().GetSize())),
                Hex(fresh));
      EXPECT_TRUE(tag->IsIPTCBlock());
    }
    // An inline 2-byte value with 2 zero bytes after it.
    EXPECT_EQ(out.substr(18, 4), Hex("07 00 00 00"));
  }
}

TEST(TiffRewrite, KeepsTheRawHeaderOfCanonFiles) {
  // A CR2's header goes on with "CR" 02 00 and the offset of its raw directory (here the
  // second): the rewrite keeps the bytes, the offset following the directory; when that
  // directory is left out they are cleared.
  for (bool big : {false, true}) {
    for (bool dropRaw : {false, true}) {
      SCOPED_TRACE(std::string(big ? "MM" : "II") + (dropRaw ? ", raw dropped" : ""));
      TiffBytes t(big, 16);
      t.b += "CR\x02";
      t.b += '\0';
      t.W32(16 + 18);
      t.W16(1);  // at 16
      t.Entry16(256, 1, 640);
      t.W32(16 + 18);
      t.W16(1);  // at 34, the raw one
      t.Entry16(256, 1, 5184);
      t.W32(0);
      IPtr<TLambdaCallback> cb(New<TLambdaCallback>());
      cb->add = [&](TTiffDirectoryRewriter& r) {
        if (dropRaw && r.Source() && r.Source()->Index() == 1) r.IgnoreDirectory();
      };
      std::string out = Rewrite(t.b, IPtr<ITiffRewriteCallback>(cb.get()));
      Parsed p(out);
      ASSERT_EQ(p.dirs.size(), dropRaw ? 1u : 2u);
      if (dropRaw) {
        EXPECT_EQ(out.substr(8, 8), std::string(8, '\0'));
        continue;
      }
      EXPECT_EQ(out.substr(8, 4), std::string("CR\x02\0", 4));
      TiffBytes expected(big);
      expected.b.clear();
      expected.W32(p.dirs[1]->TagInfo()[0].HeaderOffset - 2);
      EXPECT_EQ(out.substr(12, 4), expected.b);
      IPtr<ITiffTag> width;
      ASSERT_TRUE(p.dirs[1]->FindTag(256, width));
      EXPECT_EQ(width->Data().Bytes()[0] | width->Data().Bytes()[1] << 8, 5184);
    }
  }
}

TEST(TiffRewrite, SimpleCallbackTagTypes) {
  // XMP goes in as BYTEs; IPTC keeps the type the file had for it, and a new one is LONG,
  // padded with zeros to whole LONGs whose bytes lie in the file as saved, in either order.
  struct Case {
    const char* name;
    TTiffTagID id;
    bool big;
    uint16_t oldType;  // 0: no such tag before
    uint16_t type;
  } cases[] = {
      {"XMP, new", 700, false, 0, tdByte},
      {"XMP over an UNDEFINED one, big-endian", 700, true, tdUndefined, tdByte},
      {"IPTC, new", 33723, false, 0, tdLongWord},
      {"IPTC, new, big-endian", 33723, true, 0, tdLongWord},
      {"IPTC over a LONG one, big-endian", 33723, true, tdLongWord, tdLongWord},
      {"IPTC over a BYTE one", 33723, false, tdByte, tdByte},
      {"IPTC over an UNDEFINED one, big-endian", 33723, true, tdUndefined, tdUndefined},
  };
  const std::string fresh = Hex("1C 02 19 00 05") + "abcde";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffBytes t(c.big);
    t.W16(c.oldType ? 2 : 1);
    t.Entry16(256, 1, 7);
    if (c.oldType) t.Entry(c.id, c.oldType, c.oldType == tdLongWord ? 1 : 4, 0x1C020000);
    t.W32(0);
    IPtr<TBytesSource> src(New<TBytesSource>(fresh, c.id));
    std::string out = Rewrite(t.b, IPtr<ITiffRewriteCallback>(&src->Callback));
    TReparsed r(out);
    ASSERT_TRUE(r.First);
    IPtr<ITiffTag> tag;
    ASSERT_TRUE(r.First->FindTag(c.id, tag));
    EXPECT_EQ(tag->DataType(), c.type);
    const std::string stored = c.type == tdLongWord ? fresh + std::string(2, '\0') : fresh;
    EXPECT_EQ(tag->ElementCount(), int32_t(c.type == tdLongWord ? stored.size() / 4 : stored.size()));
    EXPECT_EQ(out.substr(tag->DataOffset(), stored.size()), stored);
  }
}

// EXIF data whose maker note lies at 1000, and a value out of line that is too large to
// fit before it.
std::string WithMakerNote(int32_t schema) {
  TiffBytes t;
  t.W16(1);
  t.Entry(34665, tdLongWord, 1, 26);
  t.W32(0);
  t.W16(schema ? 3 : 2);
  t.Entry(37500, tdUndefined, 40, 1000);
  t.Entry(37510, tdUndefined, 1200, 2000);
  if (schema) t.Entry(59933, tdLongInt, 1, uint32_t(schema));
  t.W32(0);
  t.PadTo(1000);
  t.b += "Canon-note" + std::string(30, 'n');
  t.PadTo(2000);
  t.b += std::string(1200, 'u');
  return t.b;
}

TEST(TiffRewrite, MakerNoteKeepsItsOffset) {
  struct Case {
    int32_t schema;
    uint32_t noteAt;
    bool schemaKept;
  } cases[] = {{0, 1000, false}, {-200, 800, false}, {-995, 1000, true},
               // Beyond the source's data: the output would grow to wherever the tag says.
               {100000, 1000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.schema);
    std::string out = Rewrite(WithMakerNote(c.schema));
    TReparsed r(out);
    ASSERT_TRUE(r.First);
    IPtr<ITiffTag> tag;
    IPtr<IFoundTiffDirectory> exif;
    ASSERT_TRUE(r.First->FindTag(34665, tag));
    ASSERT_TRUE(r.p->ParseSubDirectory(*tag, exif));
    ASSERT_TRUE(exif->FindTag(37500, tag));
    EXPECT_EQ(tag->DataOffset(), c.noteAt);
    EXPECT_EQ(out.substr(c.noteAt, 10), "Canon-note");
    EXPECT_EQ(exif->TagExists(59933, 0xFFFF), c.schemaKept);
    // The user comment would cross the maker note: it goes behind it.
    ASSERT_TRUE(exif->FindTag(37510, tag));
    EXPECT_EQ(tag->DataOffset(), c.noteAt + 40);
    EXPECT_EQ(out.substr(tag->DataOffset(), 1200), std::string(1200, 'u'));
  }
}

// A two-page TIFF whose second page holds the EXIF data, its maker note at 1000.
std::string SecondPageNote(const std::string& Note) {
  TiffBytes t;
  t.W16(1);
  t.Entry16(256, 1, 1);
  t.W32(26);
  t.W16(1);
  t.Entry(34665, tdLongWord, 1, 44);
  t.W32(0);
  t.W16(1);
  t.Entry(37500, tdUndefined, uint32_t(Note.size()), 1000);
  t.W32(0);
  t.PadTo(1000);
  t.b += Note;
  return t.b;
}

TEST(TiffRewrite, MakerNotesOfLaterPagesMoveWithTheirOffsetsOrStay) {
  // A note whose offsets count from the TIFF header (Panasonic's): its one entry names
  // "Marker!" right behind its directory, at 1000 + 30.
  TiffBytes known;
  known.b = std::string("Panasonic\0\0\0", 12);
  known.W16(1);
  known.Entry(1, 2, 8, 1000 + 30);
  known.W32(0);
  known.b += std::string("Marker!\0", 8);
  // A note of no layout known: what offsets it may hold cannot be found.
  const std::string unknown = "Unknown maker's own bytes, 0123456789";
  for (const std::string& note : {known.b, unknown}) {
    const bool isKnown = note == known.b;
    SCOPED_TRACE(isKnown ? "known layout" : "unknown layout");
    std::string out = Rewrite(SecondPageNote(note));
    Parsed r(out);
    ASSERT_EQ(r.dirs.size(), 2u);
    IPtr<ITiffTag> tag;
    IPtr<IFoundTiffDirectory> exif;
    ASSERT_TRUE(r.dirs[1]->FindTag(34665, tag));
    ASSERT_TRUE(r.parser->ParseSubDirectory(*tag, exif));
    ASSERT_TRUE(exif->FindTag(37500, tag));
    const uint32_t at = tag->DataOffset();
    ASSERT_LE(size_t(at) + note.size(), out.size());
    if (!isKnown) {
      EXPECT_EQ(at, 1000u) << "kept where it was";
      EXPECT_EQ(out.substr(at, note.size()), note);
      continue;
    }
    EXPECT_NE(at, 1000u) << "moves into the rebuilt layout";
    const uint32_t value = Get32(out, at + 12 + 2 + 8);
    EXPECT_EQ(value, at + 30);
    EXPECT_EQ(out.substr(std::min<size_t>(value, out.size()), 7), "Marker!");
  }
}

// ---- SubIFD arrays ----

// A raw-camera-like TIFF: the first directory's SubIFDs tag (330, of Type) holds Pointers;
// two image directories lie at 200 ("A", strip "first image" at 400) and 300 ("B", strip
// "second image!" at 420). When Nested is given, directory A holds a SubIFDs array of its
// own with those values.
constexpr uint32_t kDirA = 200, kDirB = 300, kStripA = 400;
std::string WithSubIFDs(bool big, uint16_t type, const std::vector<uint32_t>& pointers,
                        const std::vector<uint32_t>& nested = {}, uint32_t count = 0) {
  TiffBytes t(big);
  t.W16(2);
  t.Entry16(256, 1, 64);
  // One pointer fits the entry; more lie at 100.
  t.Entry(330, type, count ? count : uint32_t(pointers.size()), pointers.size() == 1 ? pointers[0] : 100);
  t.W32(0);
  t.PadTo(100);
  if (pointers.size() > 1)
    for (uint32_t v : pointers) t.W32(v);
  t.PadTo(160);
  for (uint32_t v : nested) t.W32(v);
  const char* strips[] = {"first image", "second image!"};
  for (int k = 0; k < 2; ++k) {
    t.PadTo(k == 0 ? kDirA : kDirB);
    bool withNested = k == 0 && !nested.empty();
    t.W16(withNested ? 4 : 3);
    t.Entry16(256, 1, uint16_t(10 + k));
    t.Entry(273, tdLongWord, 1, k == 0 ? kStripA : 420);
    t.Entry(279, tdLongWord, 1, uint32_t(std::strlen(strips[k])));
    if (withNested) t.Entry(330, tdLongWord, uint32_t(nested.size()), 160);
    t.W32(0);
  }
  t.PadTo(kStripA);
  t.b += strips[0];
  t.PadTo(420);
  t.b += strips[1];
  return t.b;
}

// The strip of each directory the output's SubIFDs array of Dir leads to; "?" for a
// pointer that does not load or a directory without a strip; nothing without the tag.
std::vector<std::string> SubIFDStrips(ITiffParser& p, const IPtr<IFoundTiffDirectory>& dir, const std::string& out,
                                      std::vector<IPtr<IFoundTiffDirectory>>* subs = nullptr) {
  std::vector<std::string> r;
  for (const TTiffTagInfo& info : dir->TagInfo()) {
    if (info.ID != 330) continue;
    std::vector<uint32_t> offsets(size_t(std::max(info.ElementCount, 0)));
    if (!IsSubDirectoryArray(info) && !IsSubDirectoryPointer(info)) return {"not a pointer"};
    p.LoadTagData(info, offsets.data());
    for (uint32_t o : offsets) {
      IPtr<IFoundTiffDirectory> sub;
      IPtr<ITiffTag> at, count;
      if (!TFoundTiffDirectory::TryCreate(IPtr<ITiffParser>(&p), IPtr<ITiffDirectory>(dir), 330, o, sub) ||
          !sub->FindTag(273, at) || !sub->FindTag(279, count)) {
        r.push_back("?");
        continue;
      }
      if (subs) subs->push_back(sub);
      uint32_t a, n;
      std::memcpy(&a, at->Data().Bytes(), 4);
      std::memcpy(&n, count->Data().Bytes(), 4);
      r.push_back(a + n <= out.size() ? out.substr(a, n) : "?");
    }
  }
  return r;
}

TEST(TiffRewrite, SubIFDArraysAreFollowedPointerByPointer) {
  const std::string A = "first image", B = "second image!";
  struct Case {
    const char* name;
    bool big;
    uint16_t type;
    std::vector<uint32_t> pointers;
    std::vector<std::string> strips;  // of the output's array, in its order
    uint32_t count = 0;               // the entry's count, when not the number of pointers
  } cases[] = {
      {"two LONG pointers", false, tdLongWord, {kDirA, kDirB}, {A, B}},
      {"two LONG pointers, big-endian", true, tdLongWord, {kDirA, kDirB}, {A, B}},
      {"IFD-typed, the other order", false, tdSubDirectory, {kDirB, kDirA}, {B, A}},
      {"IFD-typed, big-endian", true, tdSubDirectory, {kDirB, kDirA}, {B, A}},
      {"one pointer", false, tdLongWord, {kDirB}, {B}},
      // Pointers that lead nowhere leave the array; the others keep their order.
      {"past the end", false, tdLongWord, {kDirA, 0xFFFFFF00u, kDirB}, {A, B}},
      {"into image data", false, tdLongWord, {kStripA, kDirB}, {B}},
      {"back to the first directory", true, tdLongWord, {8, kDirB}, {B}},
      {"one directory twice", false, tdLongWord, {kDirA, kDirA, kDirB}, {A, B}},
      {"none loads", false, tdLongWord, {0xFFFFFFF0u, 0xFFFFFF00u}, {}},
      // Counts whose values would reach past the file: the entry is malformed and dropped.
      {"count past the file", false, tdLongWord, {kDirA, kDirB}, {}, 0x3FFFFFFFu},
      {"count of 2^30 IFDs", true, tdSubDirectory, {kDirA, kDirB}, {}, 0x40000000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = Rewrite(WithSubIFDs(c.big, c.type, c.pointers, {}, c.count));
    Parsed p(out);
    ASSERT_EQ(p.dirs.size(), 1u);
    EXPECT_EQ(SubIFDStrips(*p.parser, p.dirs[0], out), c.strips);
    IPtr<ITiffTag> tag;
    if (c.strips.size() > 1 && p.dirs[0]->FindTag(330, tag)) {
      EXPECT_EQ(tag->DataType(), c.type);
    }
  }
}

TEST(TiffRewrite, SubIFDArraysThatLoopBackEnd) {
  // Directory A's own array points at itself, at the first directory and at B; B is
  // rebuilt once, under A, and the first directory's pointer to it is dropped.
  std::string out = Rewrite(WithSubIFDs(false, tdLongWord, {kDirA, kDirB}, {kDirA, 8, kDirB, kDirB}));
  Parsed p(out);
  ASSERT_EQ(p.dirs.size(), 1u);
  std::vector<IPtr<IFoundTiffDirectory>> subs;
  EXPECT_EQ(SubIFDStrips(*p.parser, p.dirs[0], out, &subs), std::vector<std::string>{"first image"});
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(SubIFDStrips(*p.parser, subs[0], out), std::vector<std::string>{"second image!"});
}

TEST(TiffRewrite, HugeSubIFDArraysStopAtTheCostBudget) {
  // More pointers than the budget allows, each to a distinct empty directory in a run of
  // zeros (every offset there reads as a count of 0 and loads cleanly).
  const uint32_t n = uint32_t(MaxTiffSubDirectoryCost) + 5000, zerosAt = 32 + 4 * n;
  TiffBytes t;
  t.W16(1);
  t.Entry(330, tdLongWord, n, 32);
  t.W32(0);
  t.PadTo(32);
  for (uint32_t k = 0; k < n; ++k) t.W32(zerosAt + k);
  t.PadTo(zerosAt + n + 8);
  std::string out = Rewrite(t.b);
  Parsed p(out);
  ASSERT_EQ(p.dirs.size(), 1u);
  TTiffTagInfoDynArray info = p.dirs[0]->TagInfo();
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].ElementCount, MaxTiffSubDirectoryCost);
  // The directory, the array and one empty directory of 6 bytes per pointer kept.
  EXPECT_EQ(out.size(), 8u + 18u + 10u * uint32_t(MaxTiffSubDirectoryCost));
}

}  // namespace

}  // namespace tiff_utils_test

TEST(TiffDamage, NamesWhereACutFileEnds) {
  // IFD0 at 8 with a 20-byte value and one 30-byte strip behind it: (1) whole, then cut in
  // the strip, in the value, in the directory and in the header; (2) a strip ending exactly
  // at the end is whole.
  auto build = [](uint32_t Strip) {
    TTiffBuilder b;
    int d0 = b.AddIfd();
    b.AddLongs(d0, 273, {Strip});
    b.AddLongs(d0, 279, {30});
    b.AddUndefined(d0, 34675, std::string(20, 'p'));
    return b.Build();
  };
  // The strip right after everything the builder wrote.
  const uint32_t at = uint32_t(build(0).size());
  const std::string whole = build(at) + std::string(30, 's');
  ASSERT_EQ(whole.size(), at + 30);
  auto damage = [](const std::string& bytes) {
    TUserMemoryStream s(bytes.data(), int32_t(bytes.size()));
    std::string why = TiffDamage(s);
    EXPECT_EQ(s.GetPosition(), 0);
    return why;
  };
  EXPECT_EQ(damage(whole), "");
  const struct {
    size_t Length;
    const char* Words;
  } cuts[] = {{at + 15, "inside strip 0 of directory 0"},
              {at - 5, "inside the value of tag 34675 of directory 0"},
              {20, "inside directory 0 of 3 entries"},
              {6, "inside its TIFF header"}};
  for (const auto& cut : cuts) {
    const std::string why = damage(whole.substr(0, cut.Length));
    EXPECT_NE(why.find("the file ends at byte " + std::to_string(cut.Length)), std::string::npos) << why;
    EXPECT_NE(why.find(cut.Words), std::string::npos) << why;
  }
  EXPECT_EQ(damage("not a TIFF at all"), "");
}
