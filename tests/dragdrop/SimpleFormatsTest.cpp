// The simple formats on every medium, their bad inputs, the stream adapters and storages,
// the lists, the feedback data format and the routines on a data object.
#include <gtest/gtest.h>

#include "dragdrop/DragDropFormats.h"
#include "dragdrop/DragDropStartup.h"
#include "imaging/core/util/IEImageLimits.h"
#include "tests/dragdrop/DragDropTestSupport.h"

namespace simple_formats_test {

namespace {

using namespace std::string_literals;
using ddtest::GlobalMedium;
using ddtest::StreamMedium;

// Allows memory blocks and streams unless a test narrows it, so one format object can read either
// medium.
Ole::TFormatEtc AnyFormat(int32_t Tymed = Ole::TYMED_HGLOBAL | Ole::TYMED_ISTREAM) {
  return ddtest::FormatNamed("dd-simple", Tymed);
}

// Supplies the base class with a format, which is all it needs to be used directly.
class TLines : public TCustomStringListClipboardFormat {
 public:
  TLines() : TCustomStringListClipboardFormat(AnyFormat()) {}
};

TEST(SimpleFormats, ReadFromEveryMediumAndRefuseTheOthers) {
  // The s suffix keeps both trailing NULs, making five bytes. They are what TrimZeroes removes;
  // without it the data comes back unchanged.
  const std::string text = "abc\0\0"s;
  for (bool trim : {false, true}) {
    for (int kind : {0, 1}) {
      TAnsiStringClipboardFormat f(AnyFormat());
      f.TrimZeroes = trim;
      Ole::TStgMedium m = kind ? StreamMedium(text, true) : GlobalMedium(text);
      EXPECT_TRUE(f.GetDataFromMedium(nullptr, m)) << kind;
      EXPECT_EQ(f.Data(), trim ? "abc" : text) << kind << trim;
      EXPECT_EQ(m.tymed, Ole::TYMED_NULL);  // released
    }
  }
  // Empty blocks and streams read as success without a value.
  for (int kind : {0, 1}) {
    TAnsiStringClipboardFormat f(AnyFormat());
    Ole::TStgMedium m = kind ? StreamMedium("") : GlobalMedium("");
    EXPECT_TRUE(f.GetDataFromMedium(nullptr, m));
    EXPECT_FALSE(f.HasData());
  }
  // The same class, now limited to memory blocks: the medium has to match the format's own media,
  // not just be one the class can read.
  TAnsiStringClipboardFormat f(AnyFormat(Ole::TYMED_HGLOBAL));
  Ole::TStgMedium s = StreamMedium("x");
  EXPECT_FALSE(f.GetDataFromMedium(nullptr, s));  // not among its media
  Ole::TStgMedium file;
  file.tymed = Ole::TYMED_FILE;
  EXPECT_FALSE(f.ReadFromMedium(nullptr, file));
}

TEST(SimpleFormats, StreamsThatLieOrFailHandOnOnlyWhatArrived) {
  // Claim is the size that the stream reports, and Bytes is what it can deliver. 4 GiB + 10 cut to
  // 32 bits would be 10, the true length, so a reader that narrows the size too early would
  // wrongly succeed. Delivering less than claimed is fine as long as something arrives. A read
  // error discards the bytes already received.
  struct {
    const char* What;
    std::string Bytes;
    uint64_t Claim;
    int64_t FailAfter;
    bool Ok;
    std::string Expected;
  } cases[] = {
      {"a short stream", "hello", 4096, -1, true, "hello"},
      {"an honest stream", "hello", 5, -1, true, "hello"},
      {"a claim of 4 GiB and 10 bytes", "0123456789", (uint64_t(1) << 32) + 10, -1, false, ""},
      {"a claim past 2^31 - 1", "x", uint64_t(1) << 31, -1, false, ""},
      {"a read that fails after some bytes", "hello", 10, 5, false, ""},
      {"a stream delivering nothing", "", 100, -1, false, ""},
  };
  for (const auto& c : cases) {
    auto* lying = new ddtest::TLyingStream(c.Bytes, c.Claim, c.FailAfter);
    // Keeps the stream alive beyond the read, which releases the medium, so that BytesRead can
    // still be checked. The medium gets its own reference through AddRef.
    Ole::ComPtr<Ole::IStream> keep(lying);
    Ole::TStgMedium m;
    m.tymed = Ole::TYMED_ISTREAM;
    m.stm = lying;
    lying->AddRef();
    TAnsiStringClipboardFormat f(AnyFormat());
    EXPECT_EQ(f.GetDataFromMedium(nullptr, m), c.Ok) << c.What;
    EXPECT_EQ(f.Data(), c.Expected) << c.What;
    // Holds for the refused claims too: the reader cannot count more bytes than the stream had.
    EXPECT_LE(lying->BytesRead, c.Bytes.size()) << c.What;
  }
}

TEST(SimpleFormats, StreamsBeyondTheImageLimitAreRefusedBeforeReading) {
  IESetImageLimits(0, 1000);
  // The stream is honest about its 2000 bytes, so the limit of 1000 is the sole reason to refuse
  // it. With no bytes read, the decision must come from the reported size.
  auto* lying = new ddtest::TLyingStream(std::string(2000, 'a'), 2000);
  Ole::ComPtr<Ole::IStream> keep(lying);
  Ole::TStgMedium m;
  m.tymed = Ole::TYMED_ISTREAM;
  m.stm = lying;
  lying->AddRef();
  TAnsiStringClipboardFormat f(AnyFormat());
  EXPECT_FALSE(f.GetDataFromMedium(nullptr, m));
  EXPECT_EQ(lying->BytesRead, 0u);
  // The limits outlast this test and would affect those after it. The checks above are EXPECTs, so
  // this line is reached even when one fails.
  IEResetImageLimits();
}

TEST(SimpleFormats, PublishingPrefersAStreamOnlyWhenNamed) {
  TAnsiStringClipboardFormat f(AnyFormat());
  f.SetData("payload");
  // A Tymed of -1 has every bit set, the stream bit included, yet it must yield a memory block.
  // Testing the stream bit alone would get this case wrong. Where both media are named explicitly,
  // the stream wins.
  const struct {
    int32_t Tymed;
    int32_t Expected;
  } cases[] = {{-1, Ole::TYMED_HGLOBAL},
               {Ole::TYMED_HGLOBAL, Ole::TYMED_HGLOBAL},
               {Ole::TYMED_ISTREAM, Ole::TYMED_ISTREAM},
               {Ole::TYMED_HGLOBAL | Ole::TYMED_ISTREAM, Ole::TYMED_ISTREAM},
               {Ole::TYMED_ISTORAGE, Ole::TYMED_NULL}};
  for (const auto& c : cases) {
    // Only the medium is changed, so the request still matches the format in everything else.
    Ole::TFormatEtc fe = f.FormatEtc();
    fe.tymed = c.Tymed;
    Ole::TStgMedium m;
    EXPECT_EQ(f.SetDataToMedium(fe, m), c.Expected != Ole::TYMED_NULL) << c.Tymed;
    EXPECT_EQ(m.tymed, c.Expected) << c.Tymed;
    if (m.tymed == Ole::TYMED_HGLOBAL) { EXPECT_EQ(ddtest::BytesOf(m.hGlobal), "payload"); }
    if (m.tymed == Ole::TYMED_ISTREAM) {
      // Handed over at its end, the first read without a seek still starts at 0.
      char buf[16] = {};
      uint32_t got = 0;
      m.stm->Read(buf, sizeof buf, &got);
      EXPECT_EQ(std::string(buf, got), "payload");
      Ole::TStatStg st;
      m.stm->Stat(&st, Ole::STATFLAG_DEFAULT);
      EXPECT_EQ(st.cbSize, 7u);
      EXPECT_TRUE(st.pwcsName.empty());
    }
    // What SetDataToMedium hands out belongs to the caller. Without this release the count of
    // living blocks at the end would not be 0.
    Ole::ReleaseStgMedium(m);
  }
  TAnsiStringClipboardFormat empty(AnyFormat());
  Ole::TStgMedium none;
  EXPECT_FALSE(empty.SetDataToMedium(AnyFormat(-1), none));  // an empty string publishes nothing
  EXPECT_EQ(Ole::GlobalBlocksAlive(), 0);
}

TEST(SimpleFormats, OutOfMemoryOnPublishingGivesFalseAndLeaksNothing) {
  TAnsiStringClipboardFormat f(AnyFormat());
  f.SetData("payload");
  for (int32_t tymed : {Ole::TYMED_HGLOBAL, Ole::TYMED_ISTREAM}) {
    // Arms the allocation failure, and the call with (0, 0) below disarms it before the next
    // round. The stream is part of the loop because publishing one needs a memory block as well.
    Ole::FailGlobalAllocations(0, 1);
    Ole::TStgMedium m;
    EXPECT_FALSE(f.SetDataToMedium(AnyFormat(tymed), m));
    // A failed call must leave an empty medium, as the caller would otherwise release something
    // that was never created.
    EXPECT_EQ(m.tymed, Ole::TYMED_NULL);
    Ole::FailGlobalAllocations(0, 0);
  }
  EXPECT_EQ(Ole::GlobalBlocksAlive(), 0);
}

// Saving a DWORD refuses these sizes, larger ones included, while loading needs at least four
// bytes and ignores the rest. The bytes 01 02 03 04 05 therefore read as 0x04030201.
TEST(SimpleFormats, DwordAndLineImages) {
  TPreferredDropEffectClipboardFormat d;
  for (int32_t size : {0, 3, 5, 8}) {
    std::string buf(size_t(size), '\0');
    EXPECT_FALSE(d.SaveToBuffer(buf.data(), size)) << size;
  }
  EXPECT_FALSE(d.LoadFromBuffer("\x01\x02\x03", 3));
  EXPECT_TRUE(d.LoadFromBuffer("\x01\x02\x03\x04\x05", 5));
  EXPECT_EQ(d.Value(), 0x04030201u);

  TLines lines;
  // All three line endings are accepted, and CR LF counts as one break, so the 19 bytes give four
  // lines and no empty one.
  EXPECT_TRUE(lines.LoadFromBuffer("one\r\ntwo\nthree\rfour", 19));  // no NUL: "four" stays whole
  EXPECT_EQ(lines.Lines().Count(), 4);
  EXPECT_EQ(lines.Lines().Get(3), "four");
  EXPECT_TRUE(lines.LoadFromBuffer("a\r\nb\0c", 6));  // the text ends at its NUL
  EXPECT_EQ(lines.Lines().Count(), 2);
  lines.Lines().Clear();
  lines.Lines().Add("caf\xC3\xA9");  // one ANSI byte for the accent
  // Four ANSI bytes, CR LF and the NUL make 7. The UTF-8 form of the accent would make it 8.
  EXPECT_EQ(lines.GetBufferSize(), 7);
  std::string buf(7, 'x');
  EXPECT_FALSE(lines.SaveToBuffer(buf.data(), 6));
  EXPECT_TRUE(lines.SaveToBuffer(buf.data(), 7));
  EXPECT_EQ(buf, "caf\xE9\r\n"s + '\0');
  lines.Lines().Clear();
  EXPECT_EQ(lines.GetBufferSize(), 1);  // an empty list publishes one NUL
  // A million lines split in one pass.
  std::string many;
  // The text ends in a line break, and the exact count below shows that no empty line is added
  // after it.
  for (int i = 0; i < 1000000; ++i) many += "x\n";
  EXPECT_TRUE(lines.LoadFromBuffer(many.data(), int32_t(many.size())));
  EXPECT_EQ(lines.Lines().Count(), 1000000);
}

TEST(SimpleFormats, TargetClsidTakesExactlySixteenBytes) {
  TTargetCLSIDClipboardFormat f;
  EXPECT_FALSE(f.HasData());
  // The first three fields are little-endian, so 78 56 34 12 reads as 12345678, while the last
  // eight bytes keep their order. The 17th byte is there for the load that is one too long.
  const uint8_t image[17] = {0x78, 0x56, 0x34, 0x12, 0x34, 0x12, 0x78, 0x56, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_FALSE(f.LoadFromBuffer(image, 17));
  EXPECT_FALSE(f.LoadFromBuffer(image, 15));
  // A refused load must not leave the format looking as if it had a value.
  EXPECT_FALSE(f.HasData());
  ASSERT_TRUE(f.LoadFromBuffer(image, 16));
  EXPECT_EQ(f.CLSID(), TGUID::Parse("{12345678-1234-5678-0102-030405060708}"));
  uint8_t out[16];
  // The array has 16 bytes, so the wrong size has to be refused before anything is written.
  EXPECT_FALSE(f.SaveToBuffer(out, 17));
  ASSERT_TRUE(f.SaveToBuffer(out, 16));
  EXPECT_EQ(std::memcmp(out, image, 16), 0);
  f.Clear();
  EXPECT_FALSE(f.HasData());
}

// A storage has no flat bytes of its own. The format copies it into a compound file and takes that
// file's image as its data.
TEST(SimpleFormats, StoragesAreReadAsTheirCompoundFile) {
  Ole::IStorage* raw = nullptr;
  ASSERT_EQ(Ole::StgCreateStorageInMemory(&raw), Ole::S_OK);
  Ole::ComPtr<Ole::IStorage> stg = Ole::ComPtr<Ole::IStorage>::Attach(raw);
  Ole::IStream* s = nullptr;
  ASSERT_EQ(stg->CreateStream("Contents", Ole::STGM_CREATE, &s), Ole::S_OK);
  s->Write("hello", 5, nullptr);
  // The stream is closed before the storage is copied, so its content is complete by then.
  s->Release();
  TAnsiStringClipboardFormat f(ddtest::FormatNamed("dd-storage", Ole::TYMED_ISTORAGE));
  Ole::TStgMedium m;
  m.tymed = Ole::TYMED_ISTORAGE;
  m.stg = stg.get();
  // The medium needs a reference of its own, because the read releases it while stg still holds
  // the storage.
  stg->AddRef();
  ASSERT_TRUE(f.GetDataFromMedium(nullptr, m));
  // A compound file has at least a header, an allocation table and a directory, each taking a
  // 512-byte sector here.
  ASSERT_GE(f.Data().size(), 512u * 3);
  EXPECT_EQ(f.Data().substr(0, 8), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
  // Five bytes fit into one sector, so the content stays in one piece and can be found by a plain
  // search.
  EXPECT_NE(f.Data().find("hello"), std::string::npos);
  EXPECT_EQ(StorageToStream(nullptr), nullptr);
}

// The lists differ in what Assign does: a stream list takes the streams out of its source, names
// included, while an interface list appends and keeps what it had.
TEST(SimpleFormats, StreamListsAndInterfaceLists) {
  int changes = 0;
  TStreamList streams;
  streams.OnChanging = [&](TObject*) { ++changes; };
  auto* kept = new TMemoryStream;
  streams.AddNamed(new TMemoryStream, "a");
  streams.Add(kept);
  // Delete takes the stream out without freeing it, so the test goes on writing to it and has to
  // delete it itself.
  streams.Delete(1);  // the removed stream stays alive
  kept->Write("x", 1);
  delete kept;
  // One change each for the two additions and the removal. The write to the removed stream does
  // not count.
  EXPECT_EQ(changes, 3);
  TStreamList other;
  other.Assign(streams);
  EXPECT_EQ(other.Count(), 1);
  EXPECT_EQ(streams.Count(), 0);
  EXPECT_EQ(other.Name(0), "a");

  auto data = ddtest::NewDataObject();
  TNamedInterfaceList a, b;
  a.AddNamed(data.get(), "one");
  b.AddNamed(data.get(), "two");
  b.Assign(a);  // appends
  ASSERT_EQ(b.Count(), 2);
  // Index 0 still holds the entry that was there before Assign.
  EXPECT_EQ(b.GetName(1), "one");
  EXPECT_EQ(b.GetItem(0).get(), data.get());
  b.Delete(0);
  EXPECT_THROW(b.Delete(5), Exception);

  TMemoryList blocks;
  // The test keeps no pointer to the blocks once they are added, so freeing them is left to the
  // list.
  blocks.Add(std::malloc(10));
  blocks.Add(std::malloc(20));
  blocks.Delete(0);
  EXPECT_EQ(blocks.Count(), 1);
}

class FeedbackFormats : public testing::Test {
 protected:
  void SetUp() override {
    // Drops whatever earlier tests registered before starting up again, so that each test begins
    // with the same format map.
    ResetDragDropStartupForTests();
    DragDropStartup();
  }
  void TearDown() override { ResetDragDropStartupForTests(); }
};

// The format asks its owner which clipboard formats to read. This one answers from the format map
// for the target direction.
class TTarget : public TDragDropComponent {
 public:
  void GetCompatibleClipboardFormats(TDataFormatClass C, TClipboardFormats& L) override {
    TDataFormatMap::GetClipboardFormats(C, L, ddtTarget);
  }
};

// Reads in two rounds, since feedback from a drop arrives bit by bit. GetData succeeds with what
// is there, and NeedsData tells whether to ask again.
TEST_F(FeedbackFormats, ReadsFeedbackFromADataObjectUntilAllHaveArrived) {
  auto data = ddtest::NewDataObject();
  TTarget owner;
  TFeedbackDataFormat f(&owner);
  EXPECT_TRUE(f.NeedsData());
  EXPECT_TRUE(SetDataObjectDWORD(data.get(), "Preferred DropEffect", 2, false));
  EXPECT_TRUE(SetDataObjectDWORD(data.get(), "Paste Succeeded", 1, false));
  // Has to be forced: a missing value reads as 0, so writing 0 would otherwise count as no change
  // and nothing would be stored.
  EXPECT_TRUE(SetDataObjectDWORD(data.get(), "InShellDragLoop", 0, true));
  Ole::TStgMedium clsid = GlobalMedium(std::string(16, '\x11'));
  data->SetData(ddtest::FormatNamed("TargetCLSID"), clsid, true);
  EXPECT_TRUE(f.GetData(data.get()));
  EXPECT_EQ(f.PreferredDropEffect(), 2);
  EXPECT_EQ(f.PasteSucceeded(), 1);
  // Having received the flag and its value are two things. Here the flag has arrived and says
  // false.
  EXPECT_TRUE(f.GotInShellDragLoop());
  EXPECT_FALSE(f.InShellDragLoop());
  EXPECT_EQ(f.TargetCLSID().D1, 0x11111111u);
  EXPECT_TRUE(f.NeedsData());  // the performed effect is still missing
  EXPECT_TRUE(SetDataObjectDWORD(data.get(), "Performed DropEffect", 1, false));
  EXPECT_TRUE(f.GetData(data.get()));
  EXPECT_FALSE(f.NeedsData());
  int changing = 0;
  f.OnChanging = [&](TObject*) { ++changing; };
  // Resets the effects and the drag loop flag but keeps the paste result and the target class, and
  // announces itself once.
  f.Clear();
  EXPECT_EQ(changing, 1);
  EXPECT_EQ(f.PreferredDropEffect(), 0);
  EXPECT_EQ(f.PerformedDropEffect(), 0);
  EXPECT_FALSE(f.GotInShellDragLoop());
  EXPECT_EQ(f.PasteSucceeded(), 1);  // survives, and so HasData stays true
  EXPECT_TRUE(f.HasData());
  EXPECT_EQ(f.TargetCLSID().D1, 0x11111111u);
}

// The opposite direction: each clipboard format receives the one value that belongs to it, with
// true written as 1. A format that is no feedback is refused.
TEST_F(FeedbackFormats, WritesItsValuesIntoClipboardFormats) {
  TFeedbackDataFormat f(dfdProvider);
  f.SetPreferredDropEffect(4);
  f.SetInShellDragLoop(true);
  TPreferredDropEffectClipboardFormat p;
  TInShellDragLoopClipboardFormat l;
  TAnsiStringClipboardFormat other(AnyFormat());
  EXPECT_TRUE(f.AssignTo(&p));
  EXPECT_TRUE(f.AssignTo(&l));
  EXPECT_FALSE(f.AssignTo(&other));
  EXPECT_EQ(p.Value(), 4u);
  EXPECT_EQ(l.Value(), 1u);
  EXPECT_EQ(f.CompatibleFormats().Count(), 6);
}

TEST_F(FeedbackFormats, SetDataObjectDwordOnlyWritesChanges) {
  auto data = ddtest::NewDataObject();
  // The steps build on each other, so their order matters. At first nothing is stored and 0 equals
  // the value read, so nothing is written. Force writes it anyway. Going from 0 to 7 is a change
  // and needs no force, and a forced 7 is written again although it is already there.
  const struct {
    uint32_t Value;
    bool Force;
    bool Result;
    uint32_t Stored;
  } steps[] = {{0, false, false, 0}, {0, true, true, 0}, {0, false, false, 0},
               {7, false, true, 7},  {7, true, false, 7}, {1, false, true, 1}};
  for (const auto& s : steps) {
    EXPECT_EQ(SetDataObjectDWORD(data.get(), "Performed DropEffect", s.Value, s.Force), s.Result) << s.Value;
    EXPECT_EQ(GetDataObjectDWORD(data.get(), "Performed DropEffect"), s.Stored);
  }
  // A block of three bytes is no DWORD: it reads as 0 and is replaced by a full one.
  Ole::TStgMedium shortBlock = GlobalMedium("\x05\x00\x00");
  data->SetData(ddtest::FormatNamed("Paste Succeeded"), shortBlock, true);
  EXPECT_EQ(GetDataObjectDWORD(data.get(), "Paste Succeeded"), 0u);
  EXPECT_TRUE(SetDataObjectDWORD(data.get(), "Paste Succeeded", 9, false));
  EXPECT_EQ(GetDataObjectDWORD(data.get(), "Paste Succeeded"), 9u);
  // Only memory blocks count.
  Ole::TStgMedium stream = StreamMedium("\x01\x00\x00\x00");
  data->SetData(ddtest::FormatNamed("InShellDragLoop", Ole::TYMED_ISTREAM), stream, true);
  EXPECT_EQ(GetDataObjectDWORD(data.get(), "InShellDragLoop"), 0u);
}

TEST_F(FeedbackFormats, DropDescriptionsRoundTripCutAndRefuse) {
  auto data = ddtest::NewDataObject();
  // Preset to other values to show that a failed read resets its outputs and does not leave old
  // ones behind.
  int32_t type = 5;
  std::string message = "m", insert = "i";
  EXPECT_FALSE(GetDropDescription(data.get(), type, message, insert));
  EXPECT_EQ(type, -1);
  EXPECT_EQ(message, "");
  // The source must allow descriptions (bit 0 of its helper flags).
  EXPECT_FALSE(SetDropDescription(data.get(), 1, "Move to %1", "Folder"));
  // From here on the flag permits descriptions, which the same call just above was refused for
  // want of.
  SetDataObjectDWORD(data.get(), "DragSourceHelperFlags", 1, false);
  const std::string longText(300, 'a');
  std::string pairs;
  for (int i = 0; i < 130; ++i) pairs += "\xF0\x9F\x98\x80";  // 260 units, 130 pairs
  // A field has 260 units and the last is the NUL, so 300 letters are cut to 259. The 130 pairs
  // take 260 units. Cutting at 259 would split the last pair, so it goes entirely: 129 pairs are
  // 258 units, or 516 bytes in UTF-8.
  const struct {
    std::string Message, Insert;
    std::string ExpectedMessage, ExpectedInsert;
  } cases[] = {{"Move to %1", "Folder", "Move to %1", "Folder"},
               {longText, "", longText.substr(0, 259), ""},
               {pairs, "x", pairs.substr(0, 129 * 4), "x"}};  // never half a pair
  for (const auto& c : cases) {
    ASSERT_TRUE(SetDropDescription(data.get(), 2, c.Message, c.Insert));
    ASSERT_TRUE(GetDropDescription(data.get(), type, message, insert));
    EXPECT_EQ(type, 2);
    EXPECT_EQ(message, c.ExpectedMessage);
    EXPECT_EQ(insert, c.ExpectedInsert);
  }
  // A smaller block already there is replaced, never written past.
  Ole::TStgMedium small = GlobalMedium(std::string(100, '\0'));
  data->SetData(ddtest::FormatNamed("DropDescription"), small, true);
  EXPECT_FALSE(GetDropDescription(data.get(), type, message, insert));  // cut short
  ASSERT_TRUE(SetDropDescription(data.get(), 3, "again", ""));
  Ole::TStgMedium got;
  ASSERT_EQ(data->GetData(ddtest::FormatNamed("DropDescription"), got), Ole::S_OK);
  // 4 bytes for the image type and two fields of 260 units: 4 + 2 * 520 = 1044. The 100-byte block
  // was too small for that.
  EXPECT_EQ(Ole::GlobalSize(got.hGlobal), 1044u);
  Ole::ReleaseStgMedium(got);
  // Unterminated fields end at their 260 units.
  std::string full(1044, '\0');
  // Fills the first field from offset 4 with 260 UTF-16 units of z, the low byte at each even
  // index, and leaves no room for a NUL.
  for (int i = 0; i < 520; ++i) full[size_t(4 + i)] = (i % 2) ? '\0' : 'z';
  Ole::TStgMedium unterminated = GlobalMedium(full);
  data->SetData(ddtest::FormatNamed("DropDescription"), unterminated, true);
  ASSERT_TRUE(GetDropDescription(data.get(), type, message, insert));
  EXPECT_EQ(message, std::string(260, 'z'));
  TDropDescription a, b;
  a.ImageType = b.ImageType = 1;
  // The two texts differ just in the case of one letter, which is enough to make the descriptions
  // different.
  CopyWideString(a.Message, u"Copy", 4);
  CopyWideString(b.Message, u"copy", 4);
  EXPECT_FALSE(SameDropDescription(a, b));
  CopyWideString(b.Message, u"Copy", 4);
  EXPECT_TRUE(SameDropDescription(a, b));
}

TEST_F(FeedbackFormats, DataStreamFormatOwnsItsStreams) {
  TDataStreamDataFormat f(dfdProvider);
  int changing = 0;
  f.OnChanging = [&](TObject*) { ++changing; };
  EXPECT_TRUE(f.NeedsData());
  // The stream is handed over to the list, and the list's change is passed on to the format's own
  // OnChanging.
  f.Streams().Add(new TMemoryStream);
  EXPECT_TRUE(f.HasData());
  f.Clear();
  EXPECT_FALSE(f.HasData());
  EXPECT_EQ(changing, 3);  // add, the format's own clear, the list's clear
}

}  // namespace

}  // namespace simple_formats_test
