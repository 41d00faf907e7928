#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "framework/DNFStream.h"
#include "tests/support/TestSupport.h"
#include "vfs/BlockStream.h"
#include "vfs/FileContainer.h"

namespace file_container_test {

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

std::string Bytes(TMemoryStream& ms) { return std::string(static_cast<const char*>(ms.Memory()), size_t(ms.GetSize())); }

std::string StreamBytes(const IPtr<IStream>& s) {
  if (!s) return "<none>";
  s->SetPosition(0);
  std::string b(size_t(s->GetSize()), '\0');
  if (!b.empty()) s->ReadBuffer(b.data(), int64_t(b.size()));
  return b;
}

// Builds a container chunk by chunk, in the order the test needs ('H' header, 'C'
// content, 'X' extra data, 'U' an unknown chunk).
struct TBuilder {
  IPtr<IJsonObject> Header = TJsonObject::Create(stObject);
  std::string Content = "payload";
  std::string Order = "HC";
  bool Hash = true;
  uint32_t Magic2 = FileContainerMagic2;
  int64_t ContentSize = -2;  // -2: the content's own size
  int32_t Format = FileContainerFormat;
  std::string HeaderText;  // when set, written instead of the header JSON

  std::string Build() {
    if (Hash) {
      TFileContainerBase::THeader h{Header};
      h.CalcHash();
    }
    TMemoryStream ms;
    TDNFStream* d = New<TDNFStream>(&ms, ssStreamCreate);
    d->SetFormat(Format);
    for (char c : Order) {
      switch (c) {
        case 'H':
          d->BeginChunk(FileContainerChunkHeader);
          d->BeginSubChunk(0);
          d->WriteCardinal(FileContainerMagic1);
          d->WriteCardinal(Magic2);
          d->WriteString(HeaderText.empty() ? Header->AsJSon(false, true) : HeaderText);
          d->EndSubChunk();
          d->EndChunk();
          break;
        case 'C':
          d->BeginChunk(FileContainerChunkContent);
          d->BeginSubChunk(0);
          d->WriteInt64(ContentSize == -2 ? int64_t(Content.size()) : ContentSize);
          d->WriteData(Content.data(), int32_t(Content.size()));
          d->EndSubChunk();
          d->EndChunk();
          break;
        case 'X':
          d->BeginChunk(FileContainerChunkExtra);
          d->BeginSubChunk(3);
          d->WriteString("extra");
          d->EndSubChunk();
          d->EndChunk();
          break;
        default:
          d->BeginChunk(0x7777);
          d->WriteInteger(1);
          d->EndChunk();
          break;
      }
    }
    d->Free();
    return Bytes(ms);
  }
};

class TCountingReader : public TFileContainerReader {
 public:
  int Invalid = 0, Before = 0, Extra = 0;
  std::string ExtraText;

 protected:
  void DoInvalidHeader() override { ++Invalid; }
  void DoBeforeExecute() override { ++Before; }
  void DoReadExtraData(const IPtr<IDNFStream>& DNF) override {
    ++Extra;
    ExtraText = DNF->ReadString();
  }
};

bool ReadContainer(TFileContainerReader& r, const std::string& bytes) {
  auto* ms = new TMemoryStream();
  if (!bytes.empty()) ms->WriteBuffer(bytes.data(), int64_t(bytes.size()));
  return r.Source(ms, true).Execute();
}

TEST(FileContainerTest, ReadsHeaderAndContentInAnyOrder) {
  for (std::string order : {"HC", "CH", "XUHC", "CUXH"}) {
    TBuilder b;
    b.Order = order;
    b.Header->PutS("meta.ext", ".jpg");
    b.Header->PutS("other", "Gr\xC3\xBC\xC3\x9F" "e");  // covered by the checksum as well
    TCountingReader r;
    EXPECT_FALSE(r.Content());
    ASSERT_TRUE(ReadContainer(r, b.Build())) << order;
    EXPECT_EQ(r.Before, 1);
    EXPECT_EQ(r.Invalid, 0);
    EXPECT_EQ(r.Extra, order.find('X') != std::string::npos ? 1 : 0);
    if (r.Extra) {
      EXPECT_EQ(r.ExtraText, "extra");
    }
    EXPECT_EQ(r.GetOriginalFileExt(), ".jpg");
    EXPECT_EQ(StreamBytes(r.Content()), "payload");
    TStream* plain = r.ContentAsTStream();
    ASSERT_NE(plain, nullptr);
    plain->SetPosition(0);
    EXPECT_EQ(ReadRemainingBytes(*plain), "payload");
    delete plain;
    EXPECT_EQ(r.ToJson()->GetI("contentSize"), 7);
  }
}

// A header whose checksum fails is rejected whatever the chunk order; the hook runs first.
TEST(FileContainerTest, TamperedHeaderIsRejectedInEveryOrder) {
  for (std::string order : {"HC", "CH"}) {
    TBuilder b;
    b.Order = order;
    b.Header->PutS("meta.ext", ".png");
    TFileContainerBase::THeader h{b.Header};
    h.CalcHash();
    std::string c = b.Header->GetS("c");
    c[5] = c[5] == 'a' ? 'b' : 'a';
    b.Header->PutS("c", c);
    b.Hash = false;
    TCountingReader r;
    EXPECT_FALSE(ReadContainer(r, b.Build())) << order;
    EXPECT_EQ(r.Invalid, 1) << order;
    EXPECT_FALSE(r.Content()) << order;
  }
  // Wrong magic words and header text that is no JSON object are rejected the same way.
  for (int variant = 0; variant < 3; ++variant) {
    TBuilder b;
    b.Order = "CH";
    if (variant == 0) b.Magic2 = 0x12345678;
    if (variant == 1) b.HeaderText = "[1,2]";
    if (variant == 2) b.HeaderText = "{\"c\":\"\"} trailing";
    TCountingReader r;
    EXPECT_FALSE(ReadContainer(r, b.Build())) << variant;
    EXPECT_EQ(r.Invalid, 1) << variant;
  }
}

TEST(FileContainerTest, HeaderOperations) {
  TFileContainerBase base;
  base.Header().JSON = TJsonObject::ParseString("{\"x\":1}", true);
  EXPECT_EQ(base.GetOriginalFileExt(), "");
  EXPECT_TRUE(base.Header().JSON->GetO("meta") && base.Header().JSON->GetO("meta")->IsType(stObject));
  base.SetOriginalFileExt(".tif");
  EXPECT_EQ(base.Header().JSON->GetS("meta.ext"), ".tif");

  // CheckHash leaves the header as it was, whether it succeeds or fails.
  TFileContainerBase::THeader& h = base.Header();
  std::string unhashed = h.JSON->AsJSon();
  EXPECT_FALSE(h.CheckHash());
  EXPECT_EQ(h.JSON->AsJSon(), unhashed);
  h.CalcHash();
  std::string hashed = h.JSON->AsJSon();
  EXPECT_TRUE(h.CheckHash());
  EXPECT_EQ(h.JSON->AsJSon(), hashed);
  h.JSON->PutS("c", "0123456789abcdef0123456789abcdef");
  std::string wrong = h.JSON->AsJSon();
  EXPECT_FALSE(h.CheckHash());
  EXPECT_EQ(h.JSON->AsJSon(), wrong);
  h.JSON->PutI("c", 5);
  std::string number = h.JSON->AsJSon();
  EXPECT_FALSE(h.CheckHash());
  EXPECT_EQ(h.JSON->AsJSon(), number);
  EXPECT_EQ(std::strlen(FileContainerSalt), 10u);
  EXPECT_LT(FileContainerSalt[4], 0x20);
}

// The checksum recomputed by Python's hashlib from the stored header text and the salt.
TEST(FileContainerTest, ChecksumAgreesWithHashlib) {
  TempDir dir;
  TBuilder b;
  b.Header->PutS("meta.ext", ".jpeg");
  b.Header->PutS("meta.note", "\xC3\xA4 \"quoted\" \\ slash");
  b.Header->PutI("n", 42);
  WriteFile(dir.File("c.dnc"), b.Build());
  std::string salt;
  for (char ch : std::string(FileContainerSalt)) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", unsigned(uint8_t(ch)));
    salt += hex;
  }
  std::string cmd = testsupport::Python() + " " + (testsupport::SourceDir() / "tests/oracle/file_container_check.py").string() +
                    " " + dir.File("c.dnc") + " " + salt;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char out[128] = {};
  size_t n = fread(out, 1, sizeof out - 1, p);
  int status = pclose(p);
  EXPECT_EQ(status, 0) << std::string(out, n);
  EXPECT_EQ(std::string(out, n), b.Header->GetS("c") + "\n");
  TFileContainerReader r;
  EXPECT_TRUE(r.Source(dir.File("c.dnc")).Execute());
  EXPECT_EQ(r.GetOriginalFileExt(), ".jpeg");
}

TEST(FileContainerTest, ContentEdgeCasesAndDamage) {
  {
    TBuilder b;
    b.Content = "";
    TFileContainerReader r;
    EXPECT_TRUE(ReadContainer(r, b.Build()));
    ASSERT_TRUE(r.Content());
    EXPECT_EQ(r.Content()->GetSize(), 0);
  }
  // Sizes the sub-chunk cannot hold: no content, and no content means False.
  for (int64_t size : {int64_t(-1), int64_t(8), int64_t(1) << 40, INT64_MAX, INT64_MIN}) {
    TBuilder b;
    b.ContentSize = size;
    TFileContainerReader r;
    EXPECT_FALSE(ReadContainer(r, b.Build())) << size;
    EXPECT_FALSE(r.Content()) << size;
  }
  // Other formats, no DNF file, an empty source, no source.
  TBuilder other;
  other.Format = 0x510;
  TFileContainerReader r1, r2, r3, r4;
  EXPECT_FALSE(ReadContainer(r1, other.Build()));
  EXPECT_FALSE(ReadContainer(r2, "not a container at all, just text"));
  EXPECT_FALSE(ReadContainer(r3, ""));
  EXPECT_FALSE(r4.Execute());
  // Every truncation answers without crashing; content, when there, is bounded.
  TBuilder full;
  full.Order = "XHC";
  std::string bytes = full.Build();
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    TFileContainerReader r;
    bool ok = ReadContainer(r, bytes.substr(0, cut));
    EXPECT_FALSE(ok) << cut;
  }
  // A second content chunk that is damaged leaves no content, so the answer is False.
  {
    TBuilder good;
    std::string twice = good.Build();
    TBuilder bad;
    bad.Order = "C";
    bad.ContentSize = int64_t(1) << 58;
    std::string second = bad.Build().substr(32);
    twice += second;
    TFileContainerReader r;
    EXPECT_FALSE(ReadContainer(r, twice));
    EXPECT_FALSE(r.Content());
  }
  // A damaged chunk after the content keeps the content that was read.
  std::string damaged = full.Build() + "CHNK\x01\x00\x00\x00\xFF\xFF\x00\x00";
  TFileContainerReader r5;
  EXPECT_TRUE(ReadContainer(r5, damaged));
  EXPECT_EQ(StreamBytes(r5.Content()), "payload");
}

// ---- TBlockStream -------------------------------------------------------------------

using TCall = std::tuple<int64_t, int32_t, TBlockStream::TBlockContext>;
constexpr auto bcAfterRead = TBlockStream::TBlockContext::bcAfterRead;
constexpr auto bcBeforeWrite = TBlockStream::TBlockContext::bcBeforeWrite;

TEST(BlockStreamTest, ReadingGoesBlockByBlock) {
  TMemoryStream data;
  data.WriteBuffer("0123456789", 10);
  TBlockStream bs(&data, TBlockStream::TAccessMode::amRead, false, 4);
  std::vector<TCall> calls;
  bs.OnProcessBlock = [&](uint8_t*, int64_t pos, int32_t len, TBlockStream::TBlockContext ctx) {
    calls.emplace_back(pos, len, ctx);
  };
  char buf[16] = {};
  EXPECT_EQ(bs.Read(buf, 16), 10);
  EXPECT_EQ(std::string(buf, 10), "0123456789");
  EXPECT_EQ(calls, (std::vector<TCall>{{0, 4, bcAfterRead}, {4, 4, bcAfterRead}, {8, 2, bcAfterRead}}));
  EXPECT_EQ(bs.Read(buf, 4), 0);
  EXPECT_EQ(bs.Seek(-3, soEnd), 7);
  EXPECT_EQ(bs.Read(buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "78");
  EXPECT_EQ(bs.Seek(-1, soBeginning), -1);
  EXPECT_EQ(bs.GetSize(), 10);
  try {
    bs.Write("x", 1);
    FAIL();
  } catch (const TBlockStream::EBlockStreamException& e) {
    EXPECT_EQ(e.Message(), "Writing not allowed in AccessMode = amRead");
  }
}

TEST(BlockStreamTest, WritingGoesBackBlockByBlock) {
  TMemoryStream data;
  TBlockStream bs(&data, TBlockStream::TAccessMode::amWrite, false, 4);
  std::vector<TCall> calls;
  bs.OnProcessBlock = [&](uint8_t*, int64_t pos, int32_t len, TBlockStream::TBlockContext ctx) {
    calls.emplace_back(pos, len, ctx);
  };
  EXPECT_EQ(bs.Write("abcdef", 6), 6);
  EXPECT_EQ(calls, (std::vector<TCall>{{0, 4, bcBeforeWrite}}));
  EXPECT_EQ(bs.GetSize(), 6);
  bs.FlushBuffer();
  EXPECT_EQ(calls, (std::vector<TCall>{{0, 4, bcBeforeWrite}, {4, 2, bcBeforeWrite}}));
  EXPECT_EQ(Bytes(data), "abcdef");
  char c;
  try {
    bs.Read(&c, 1);
    FAIL();
  } catch (const TBlockStream::EBlockStreamException& e) {
    EXPECT_EQ(e.Message(), "Reading not allow in AccessMode = amWrite");
  }
}

// A write, a seek back inside the block and a flush keep every byte written.
TEST(BlockStreamTest, BackwardSeekBeforeFlushKeepsTheBytes) {
  for (auto mode : {TBlockStream::TAccessMode::amWrite, TBlockStream::TAccessMode::amReadWrite}) {
    TMemoryStream data;
    {
      TBlockStream bs(&data, mode, false, 8);
      bs.WriteBuffer("abcdef", 6);
      EXPECT_EQ(bs.Seek(2, soBeginning), 2);
      EXPECT_EQ(bs.GetSize(), 6);
      bs.FlushBuffer();
      EXPECT_EQ(Bytes(data), "abcdef");
      bs.WriteBuffer("XY", 2);  // overwrites inside what is there
      bs.Seek(0, soBeginning);
    }  // destruction writes back
    EXPECT_EQ(Bytes(data), "abXYef");
  }
}

// Reads return only bytes that exist: a block being written holds the stream's data and
// what was written, never the rest of its buffer, and a flush writes no invented bytes.
TEST(BlockStreamTest, ReadsAfterWritesSeeOnlyRealBytes) {
  struct TCase {
    const char* what;
    std::string existing;  // data stream before
    int64_t writeAt;
    std::string written;
    int64_t readFrom;
    std::string expectRead;    // everything readable from readFrom
    std::string expectStored;  // data stream after the flush
  };
  const std::vector<TCase> cases = {
      {"empty stream", "", 0, "abc", 0, "abc", "abc"},
      {"write inside existing data", "0123456", 2, "XY", 0, "01XY456", "01XY456"},
      {"write past the existing data", "01", 2, "ab", 1, "1ab", "01ab"},
      {"gap before a write is zero-filled", "", 3, "z", 0, std::string("\0\0\0z", 4), std::string("\0\0\0z", 4)},
      {"second block", "0123456789", 9, "ABC", 8, "8ABC", "012345678ABC"},
  };
  for (const auto& c : cases) {
    TMemoryStream data;
    if (!c.existing.empty()) data.WriteBuffer(c.existing.data(), int32_t(c.existing.size()));
    TBlockStream bs(&data, TBlockStream::TAccessMode::amReadWrite, false, 8);
    bs.Seek(c.writeAt, soBeginning);
    bs.WriteBuffer(c.written.data(), int32_t(c.written.size()));
    EXPECT_EQ(bs.GetSize(), int64_t(c.expectStored.size())) << c.what;
    EXPECT_EQ(bs.Seek(c.readFrom, soBeginning), c.readFrom) << c.what;
    char buf[32];
    int32_t n = bs.Read(buf, sizeof buf);
    EXPECT_EQ(std::string(buf, size_t(std::max(n, 0))), c.expectRead) << c.what;
    // The read ran to the end of what exists; the flush must not add the rest of a block.
    bs.FlushBuffer();
    EXPECT_EQ(Bytes(data), c.expectStored) << c.what;
  }
}

// A transforming hook: stored bytes are transformed, the stream reads and writes plain
// bytes, also after a flush within the same block; writing past the data zero-fills.
TEST(BlockStreamTest, TransformingHookAndGaps) {
  auto xorHook = [](uint8_t* b, int64_t, int32_t n, TBlockStream::TBlockContext) {
    for (int32_t i = 0; i < n; ++i) b[i] ^= 0x5A;
  };
  TMemoryStream data;
  {
    TBlockStream bs(&data, TBlockStream::TAccessMode::amReadWrite, false, 4);
    bs.OnProcessBlock = xorHook;
    bs.WriteBuffer("hello world!", 12);
    bs.FlushBuffer();
    bs.Seek(8, soBeginning);
    char buf[3];
    bs.ReadBuffer(buf, 3);
    EXPECT_EQ(std::string(buf, 3), "rld");
    bs.Seek(14, soBeginning);  // two bytes past the data, inside the next block
    bs.WriteBuffer("?", 1);
  }
  std::string stored = Bytes(data);
  ASSERT_EQ(stored.size(), 15u);
  std::string plain;
  for (char ch : stored) plain += char(ch ^ 0x5A);
  EXPECT_EQ(plain, std::string("hello world!\0\0?", 15));
  TBlockStream rd(&data, TBlockStream::TAccessMode::amRead, false, 5);
  rd.OnProcessBlock = xorHook;
  EXPECT_EQ(ReadRemainingBytes(rd), std::string("hello world!\0\0?", 15));
}

}  // namespace

}  // namespace file_container_test
