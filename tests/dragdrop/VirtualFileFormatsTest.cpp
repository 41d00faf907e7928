// Virtual files: group descriptor blocks of both forms (sizes, names, blocks whose counts
// lie), the descriptor name list, the virtual file data format in both directions, contents
// produced on demand by a drop source and read back by the stream and storage readers.
#include <gtest/gtest.h>

#include "DragDropTestSupport.h"
#include "dragdrop/DragDropFile.h"
#include "dragdrop/DragDropStartup.h"
#include "dragdrop/DragDropVirtualFile.h"
#include "framework/EncodingTools.h"

namespace virtual_file_formats_test {

namespace {

using ddtest::TLyingStream;

// Checks virtual file transfers from raw descriptor bytes up to whole exchanges between a source
// and its readers. Le32, Descriptor and Block assemble group descriptor blocks by hand, low byte
// first, so the formats are measured against bytes they did not write themselves. TVirtualSource
// plays the offering side and makes each item's stream when it is asked for; the stream reader and
// the virtual file format then read from its data object. Streams that misstate their size, and a
// data object that lends its memory, cover the awkward partners. DragDropStartup runs once before
// the tests of the suite.
std::string Le32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// A descriptor of either form with a name and a size, the rest zero.
std::string Descriptor(bool Wide, const std::string& Name, uint64_t Size = 0) {
  std::string d(size_t(Wide ? kUnicodeFileDescriptorSize : kAnsiFileDescriptorSize), '\0');
  d.replace(FD_FILESIZEHIGH, 4, Le32(uint32_t(Size >> 32)));
  d.replace(FD_FILESIZELOW, 4, Le32(uint32_t(Size)));
  const std::string n = Wide ? EncodingTools::UTF8ToUTF16LE(Name) : EncodingTools::UTF8ToWindows1252(Name);
  // The name overwrites zeros straight after the fixed fields, so a shorter one stays terminated.
  // Nothing cuts it here: a name longer than its field would lengthen the descriptor and shift
  // those after it.
  d.replace(kFileDescriptorFixedSize, n.size(), n);
  return d;
}

// The count comes first, then one descriptor per name. The sizes stay zero, as Descriptor defaults
// them.
std::string Block(bool Wide, const std::vector<std::string>& Names) {
  std::string b = Le32(uint32_t(Names.size()));
  for (const auto& n : Names) b += Descriptor(Wide, n);
  return b;
}

class VirtualFiles : public testing::Test {
 protected:
  static void SetUpTestSuite() { DragDropStartup(); }
};

TEST_F(VirtualFiles, BlockSizesInSixtyFourBits) {
  TAnsiFileGroupDescriptorClipboardFormat a;
  TUnicodeFileGroupDescriptorClipboardFormat w;
  // A block is 4 bytes of count plus 332 or 592 per item: two items make 4 + 664 = 668 or 4 + 1184
  // = 1188. The last row gives a product far beyond 32 bits.
  struct {
    int64_t n, ansi, wide;
  } rows[] = {{0, 4, 4}, {1, 336, 596}, {2, 668, 1188}, {int64_t(1) << 30, 4 + 332 * (int64_t(1) << 30), 4 + 592 * (int64_t(1) << 30)}};
  for (const auto& r : rows) {
    EXPECT_EQ(a.BlockSize(r.n), r.ansi) << r.n;
    EXPECT_EQ(w.BlockSize(r.n), r.wide) << r.n;
  }
  // An empty group descriptor offers nothing; one of zero items neither.
  EXPECT_FALSE(w.HasData());
  EXPECT_EQ(w.GetBufferSize(), 0);
  // Setting a count of zero still creates a block, just the 4 count bytes, whereas the untouched
  // format has a size of 0. Neither counts as data.
  w.SetCount(0);
  EXPECT_FALSE(w.HasData());
  EXPECT_EQ(w.GetBufferSize(), 4);
  w.SetCount(2);
  EXPECT_EQ(w.GetBufferSize(), 1188);
  EXPECT_EQ(w.Count(), 2);
}

TEST_F(VirtualFiles, BlocksWhoseCountsLieAreRefused) {
  struct {
    const char* what;
    bool wide;
    uint32_t cItems;
    size_t size;  // bytes handed over: the count, then zero-filled descriptors
    bool accepted;
  } rows[] = {
      {"exact, one item", false, 1, 336, true},
      {"exact, one wide item", true, 1, 596, true},
      {"extra bytes after the items", true, 1, 700, true},
      {"no items", true, 0, 4, true},
      {"one byte short", false, 2, 667, false},
      {"one byte short, wide", true, 2, 1187, false},
      // 332 x 2^30 and 592 x 2^30 are multiples of 2^32: a 32-bit block size wraps to 4.
      {"count wrapping the size to 4", false, 0x40000000u, 336, false},
      {"count wrapping the size to 4, wide", true, 0x40000000u, 596, false},
      {"count of 2^31", true, 0x80000000u, 596, false},
      {"count of 2^32 - 1", false, 0xFFFFFFFFu, 4096, false},
      {"shorter than the count", true, 1, 3, false},
  };
  for (const auto& r : rows) {
    // The guard keeps size - 4 from wrapping round for the row of 3 bytes; the resize then cuts
    // that row's count field short.
    std::string b = Le32(r.cItems) + std::string(r.size > 4 ? r.size - 4 : 0, '\0');
    b.resize(r.size);
    TAnsiFileGroupDescriptorClipboardFormat a;
    TUnicodeFileGroupDescriptorClipboardFormat w;
    // Both forms go through their common base, so one set of expectations covers them.
    TFileGroupDescriptorCustomClipboardFormat& f = r.wide ? static_cast<TFileGroupDescriptorCustomClipboardFormat&>(w) : a;
    EXPECT_EQ(f.LoadFromBuffer(b.data(), int32_t(b.size())), r.accepted) << r.what;
    if (r.accepted) {
      EXPECT_EQ(f.Count(), int32_t(r.cItems)) << r.what;
      for (int32_t i = 0; i < f.Count(); ++i) EXPECT_EQ(f.GetFilename(i), "") << r.what;
    } else {
      // A refused block must leave nothing behind, or later calls would walk over items that the
      // buffer never held.
      EXPECT_EQ(f.Count(), 0) << r.what;
      EXPECT_FALSE(f.HasData()) << r.what;
    }
  }
}

TEST_F(VirtualFiles, NamesAreCutAndChecked) {
  for (bool wide : {false, true}) {
    TAnsiFileGroupDescriptorClipboardFormat a;
    TUnicodeFileGroupDescriptorClipboardFormat w;
    TFileGroupDescriptorCustomClipboardFormat& f = wide ? static_cast<TFileGroupDescriptorCustomClipboardFormat&>(w) : a;
    f.SetCount(3);
    f.SetFilename(0, std::string(300, 'x'));
    // The field has 260 characters and the last is kept for the terminator, so 300 are cut to 259.
    EXPECT_EQ(f.GetFilename(0), std::string(259, 'x'));
    f.SetFilename(1, "caf\xC3\xA9.txt");
    // The ANSI form stores this name in code page 1252, which has the accented letter, so the
    // UTF-8 text comes back unchanged from both forms.
    EXPECT_EQ(f.GetFilename(1), "caf\xC3\xA9.txt");
    // The name field's last character is always the terminator.
    const uint8_t* d = f.GetFileDescriptor(0);
    const size_t unit = wide ? 2 : 1;
    EXPECT_EQ(d[kFileDescriptorFixedSize + 259 * unit], 0);
    try {
      f.GetFilename(3);
      ADD_FAILURE() << "index 3 read";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "Filename index out of bounds (3)");
    }
    EXPECT_THROW(f.SetFilename(-1, "x"), std::exception);
    // Asking for a descriptor out of range gives null, while the name calls raise.
    EXPECT_EQ(f.GetFileDescriptor(3), nullptr);
  }
  // A name that fills its whole field without a terminator ends with the field.
  for (bool wide : {false, true}) {
    std::string b = Le32(1) + std::string(size_t(kFileDescriptorFixedSize), '\0');
    // All 260 characters are used, so no zero follows inside the block. A reader looking only for
    // a terminator would run past the end of the buffer.
    b += wide ? EncodingTools::UTF8ToUTF16LE(std::string(260, 'n')) : std::string(260, 'n');
    TAnsiFileGroupDescriptorClipboardFormat a;
    TUnicodeFileGroupDescriptorClipboardFormat w;
    TFileGroupDescriptorCustomClipboardFormat& f = wide ? static_cast<TFileGroupDescriptorCustomClipboardFormat&>(w) : a;
    ASSERT_TRUE(f.LoadFromBuffer(b.data(), int32_t(b.size())));
    EXPECT_EQ(f.GetFilename(0), std::string(260, 'n'));
  }
}

TEST_F(VirtualFiles, DescriptorNameListOnlyAppends) {
  TMemoryList descriptors;
  // The string list keeps its items in the memory list it is given, which is why the test can
  // count descriptors there after Delete and Clear.
  TFileDescriptorToFilenameStrings names(&descriptors);
  names.Add("a.txt");
  names.Add(std::string(300, 'b'));
  int tag = 0;
  names.AddObject("c.txt", &tag);
  // Insert is ignored without an error, both at a valid index and past the end; the count stays 3.
  names.Insert(0, "never");
  names.Insert(7, "never");
  ASSERT_EQ(names.Count(), 3);
  EXPECT_EQ(names.Get(0), "a.txt");
  EXPECT_EQ(names.Get(1), std::string(259, 'b'));
  EXPECT_EQ(names.GetObject(2), &tag);
  // The object belongs to its item: c.txt moves from index 2 to 1 and brings the tag along.
  names.Delete(0);
  ASSERT_EQ(descriptors.Count(), 2);
  EXPECT_EQ(names.GetObject(1), &tag);
  EXPECT_EQ(names.Get(1), "c.txt");
  TStringList plain;
  plain.Add("x");
  plain.Add("y");
  // Assign replaces the old items, and the objects come from the source list, which has none.
  names.Assign(plain);
  EXPECT_EQ(names.Count(), 2);
  EXPECT_EQ(names.Get(1), "y");
  EXPECT_EQ(names.GetObject(1), nullptr);
  names.Clear();
  EXPECT_EQ(descriptors.Count(), 0);
}

TEST_F(VirtualFiles, DataFormatOffersUnicodeContentsAnsiInThatOrder) {
  TVirtualFileStreamDataFormat v(dfdConsumer);
  std::vector<std::string> names;
  for (int32_t i = 0; i < v.CompatibleFormats().Count(); ++i)
    names.push_back(v.CompatibleFormats()[i]->ClipboardFormatName());
  EXPECT_EQ(names, (std::vector<std::string>{"FileGroupDescriptorW", "FileContents", "FileGroupDescriptor"}));

  EXPECT_FALSE(v.HasData());
  v.FileNames().Add("one.bin");
  EXPECT_FALSE(v.HasData());  // names without contents
  // Having a handler is enough for HasData. This one never sets a stream, so the answer cannot
  // depend on what a handler would deliver.
  v.SetOnGetStream([](TFileContentsStreamOnDemandClipboardFormat*, int32_t, Ole::IStream*&) {});
  EXPECT_TRUE(v.HasData());
  EXPECT_TRUE(v.NeedsData());
}

TEST_F(VirtualFiles, DataFormatCarriesFixedFieldsBetweenTheForms) {
  TVirtualFileStreamDataFormat v(dfdConsumer);
  TAnsiFileGroupDescriptorClipboardFormat a;
  TUnicodeFileGroupDescriptorClipboardFormat w;
  EXPECT_FALSE(v.AssignTo(&w));  // nothing to describe
  // The size 0x123456789 fills both halves, 1 in the high field and 0x23456789 in the low one, so
  // losing either shows up in the comparison.
  std::string block = Le32(2) + Descriptor(false, "r\xC3\xA9sum\xC3\xA9.txt", 0x123456789ull) + Descriptor(false, "b.txt", 7);
  // Offset 4 skips the count, so the time lands in the first descriptor. Eight different bytes
  // reveal a swap as well as a loss.
  block.replace(4 + FD_LASTWRITETIME, 8, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
  ASSERT_TRUE(a.LoadFromBuffer(block.data(), int32_t(block.size())));
  ASSERT_TRUE(v.Assign(&a));
  ASSERT_EQ(v.Count(), 2);
  EXPECT_EQ(v.FileNames().Get(0), "r\xC3\xA9sum\xC3\xA9.txt");
  ASSERT_TRUE(v.AssignTo(&w));
  ASSERT_EQ(w.Count(), 2);
  EXPECT_EQ(w.GetUnicodeFilename(0), u"r\u00e9sum\u00e9.txt");
  // Only the fixed fields can be compared byte by byte, since the names behind them differ in
  // encoding. In the ANSI block the second descriptor starts at 4 + 332.
  EXPECT_EQ(std::memcmp(w.GetFileDescriptor(0), block.data() + 4, kFileDescriptorFixedSize), 0);
  EXPECT_EQ(std::memcmp(w.GetFileDescriptor(1), block.data() + 4 + 332, kFileDescriptorFixedSize), 0);
  // And back to the system code page: the same block.
  TAnsiFileGroupDescriptorClipboardFormat again;
  ASSERT_TRUE(v.AssignTo(&again));
  ASSERT_EQ(again.GetBufferSize(), int32_t(block.size()));
  std::string image(block.size(), '\0');
  ASSERT_TRUE(again.SaveToBuffer(image.data(), int32_t(image.size())));
  // Comparing the whole image also requires the unused bytes after each name to be zero.
  EXPECT_EQ(image, block);
  // A target one byte too small is refused rather than filled in part.
  EXPECT_FALSE(again.SaveToBuffer(image.data(), int32_t(image.size()) - 1));
}

// A drop source offering virtual files whose contents its handler makes per item.
struct TVirtualSource {
  TVirtualSource() : source(nullptr), format(new TVirtualFileStreamDataFormat(&source)) {
    // The handler captures this, so a TVirtualSource has to stay where it was built. An index
    // without a maker is still recorded but leaves S as it was, which is how the handler says it
    // has no contents.
    format->SetOnGetStream([this](TFileContentsStreamOnDemandClipboardFormat*, int32_t Index, Ole::IStream*& S) {
      asked.push_back(Index);
      if (Index < 0 || size_t(Index) >= streams.size()) return;
      S = streams[size_t(Index)]();
    });
  }
  // The format was built on the source's address, and deleting it in the destructor body removes
  // it while the source member still exists.
  ~TVirtualSource() { delete format; }
  Ole::IDataObject* Data() { return static_cast<Ole::IDataObject*>(&source); }
  // Names and makers are appended together, so descriptor i and streams[i] describe the same item.
  void Add(const std::string& Name, std::function<Ole::IStream*()> Make) {
    format->FileNames().Add(Name);
    streams.push_back(std::move(Make));
  }
  TDropFileSource source;
  TVirtualFileStreamDataFormat* format;
  std::vector<std::function<Ole::IStream*()>> streams;
  std::vector<int32_t> asked;
};

// Streams with one reference, the handler's to hand over.
Ole::IStream* MemoryStream(const std::string& Bytes) {
  Ole::IStream* s = nullptr;
  // Passing true makes the stream own the memory block and free it with its last reference.
  Ole::CreateStreamOnHGlobal(ddtest::BlockOf(Bytes), true, &s);
  return s;
}
// Adds the reference that the receiver will release. A stream that a test also holds, as in the
// memory block test, therefore outlives the transfer.
Ole::IStream* Counted(Ole::IStream* S) {
  S->AddRef();
  return S;
}

TEST_F(VirtualFiles, SourceProducesContentsOnDemand) {
  TVirtualSource vs;
  vs.Add("a.txt", [] { return MemoryStream("alpha"); });
  vs.Add("b.txt", [] { return MemoryStream("bravo!"); });
  Ole::TStgMedium m;
  ASSERT_EQ(vs.Data()->GetData(ddtest::FormatNamed("FileGroupDescriptorW"), m), Ole::S_OK);
  const std::string block = ddtest::BytesOf(m.hGlobal);
  Ole::ReleaseStgMedium(m);
  // Block writes sizes of zero, so this also checks that the source announces no size for contents
  // it has yet to make.
  EXPECT_EQ(block, Block(true, {"a.txt", "b.txt"}));

  struct {
    int32_t lindex, tymed;
    std::string bytes;
  } rows[] = {{-1, Ole::TYMED_ISTREAM, "alpha"}, {0, Ole::TYMED_HGLOBAL, "alpha"}, {1, Ole::TYMED_ISTREAM, "bravo!"},
              {1, Ole::TYMED_HGLOBAL, "bravo!"}};
  for (const auto& r : rows) {
    Ole::TFormatEtc fe = ddtest::FormatNamed("FileContents", r.tymed);
    fe.lindex = r.lindex;
    Ole::TStgMedium c;
    ASSERT_EQ(vs.Data()->GetData(fe, c), Ole::S_OK) << r.lindex;
    ASSERT_EQ(c.tymed, r.tymed);
    EXPECT_EQ(r.tymed == Ole::TYMED_ISTREAM ? ddtest::ReadAll(c.stm) : ddtest::BytesOf(c.hGlobal), r.bytes);
    Ole::ReleaseStgMedium(c);
  }
  // Index -1 reached the handler as 0, the descriptor request asked for no contents, and each
  // contents request ran the handler anew: four requests, four entries.
  EXPECT_EQ(vs.asked, (std::vector<int32_t>{0, 0, 1, 1}));
  Ole::TFormatEtc fe = ddtest::FormatNamed("FileContents", Ole::TYMED_ISTREAM);
  fe.lindex = 2;
  EXPECT_NE(vs.Data()->GetData(fe, m), Ole::S_OK);
  // Among negative indexes -1 stands for the first item; -5 has to fail like index 2, which is
  // past the two items.
  fe.lindex = -5;
  EXPECT_NE(vs.Data()->GetData(fe, m), Ole::S_OK);
}

TEST_F(VirtualFiles, MemoryBlocksOnlyForStreamsReadInFull) {
  // Only a stream that yields exactly the size it claims may become a memory block. Cut to 32
  // bits, 4 GiB and 5 bytes would be 5, the true length of the text, so that row catches a
  // narrowed size; 2 GiB is one more than a signed 32-bit size holds.
  struct {
    const char* what;
    std::string bytes;
    uint64_t claim;
    int64_t failAfter;
    bool served;
  } rows[] = {
      {"claim matches", std::string(3000000, 'z'), 3000000, -1, true},
      {"5 GiB claim", "12345", 5ull << 30, -1, false},
      {"4 GiB and 5 bytes", "12345", (4ull << 30) + 5, -1, false},
      {"2 GiB claim", "12345", 2ull << 30, -1, false},
      {"claims more than it holds", "12345", 10, -1, false},
      {"fails midway", std::string(3000000, 'q'), 3000000, 1500000, false},
  };
  for (const auto& r : rows) {
    // The test keeps its own reference, so BytesRead can still be looked at after the source has
    // let the stream go.
    Ole::ComPtr<TLyingStream> lying(new TLyingStream(r.bytes, r.claim, r.failAfter));
    TVirtualSource vs;
    vs.Add("x.bin", [&] { return Counted(lying.get()); });
    // Taken before the request, so the later comparison shows that a block begun for a failing
    // stream was freed as well.
    const int64_t blocks = Ole::GlobalBlocksAlive();
    Ole::TFormatEtc fe = ddtest::FormatNamed("FileContents", Ole::TYMED_HGLOBAL);
    Ole::TStgMedium m;
    const bool served = vs.Data()->GetData(fe, m) == Ole::S_OK;
    EXPECT_EQ(served, r.served) << r.what;
    if (served) { EXPECT_EQ(ddtest::BytesOf(m.hGlobal), r.bytes) << r.what; }
    Ole::ReleaseStgMedium(m);
    EXPECT_EQ(Ole::GlobalBlocksAlive(), blocks) << r.what;
    // A claim beyond any block is refused before a byte is read.
    if (r.claim > 0x7FFFFFFF) { EXPECT_EQ(lying->BytesRead, 0u) << r.what; }
  }
}

TEST_F(VirtualFiles, StreamReaderTakesEveryItemItCanReadWhole) {
  TVirtualSource vs;
  vs.Add("good.txt", [] { return MemoryStream("first"); });
  vs.Add("huge.bin", [] { return Counted(new TLyingStream("tiny", 3ull << 30)); });
  vs.Add("short.bin", [] { return Counted(new TLyingStream("tiny", 100)); });
  vs.Add("broken.bin", [] { return Counted(new TLyingStream(std::string(3000000, 'b'), 3000000, 1500000)); });
  vs.Add("last.txt", [] { return MemoryStream("fifth"); });
  TFileContentsStreamClipboardFormat reader;
  ASSERT_TRUE(reader.GetData(vs.Data()));
  // The three unreadable items are left out and the rest close up: the fifth item becomes stream
  // 1, and its name has to move with it.
  ASSERT_EQ(reader.Streams().Count(), 2);
  EXPECT_EQ(reader.Streams().Name(0), "good.txt");
  EXPECT_EQ(reader.Streams().Name(1), "last.txt");
  TStream* s = reader.Streams().GetStream(1);
  std::string got(size_t(s->GetSize()), '\0');
  s->Read(got.data(), int32_t(got.size()));
  EXPECT_EQ(got, "fifth");
  TDataStreamDataFormat streams(dfdProvider);
  ASSERT_TRUE(reader.AssignTo(&streams));
  EXPECT_EQ(streams.Streams().Count(), 2);
  // AssignTo hands the streams over instead of sharing them, so the reader is empty afterwards.
  EXPECT_FALSE(reader.HasData());
}

TEST_F(VirtualFiles, StreamReaderPrefersUnicodeStorageReaderAnsi) {
  auto data = ddtest::NewDataObject();
  // The two blocks carry different names, so the name a reader reports tells which descriptor form
  // it used.
  const std::string ansi = Block(false, {"ansi.txt"});
  const std::string wide = Block(true, {"wide.txt"});
  Ole::TStgMedium m = ddtest::GlobalMedium(ansi);
  // The last argument, true, passes ownership of the medium to the data object. That is why m is
  // filled again below without being released first.
  ASSERT_EQ(data->SetData(ddtest::FormatNamed("FileGroupDescriptor"), m, true), Ole::S_OK);
  m = ddtest::GlobalMedium(wide);
  ASSERT_EQ(data->SetData(ddtest::FormatNamed("FileGroupDescriptorW"), m, true), Ole::S_OK);

  m = ddtest::StreamMedium("contents");
  ASSERT_EQ(data->SetData(ddtest::FormatNamed("FileContents", Ole::TYMED_ISTREAM), m, true), Ole::S_OK);
  TFileContentsStreamClipboardFormat streams;
  ASSERT_TRUE(streams.GetData(data.get()));
  ASSERT_EQ(streams.Streams().Count(), 1);
  EXPECT_EQ(streams.Streams().Name(0), "wide.txt");

  Ole::IStorage* stg = nullptr;
  Ole::StgCreateStorageInMemory(&stg);
  // m still describes the stream medium given away above, so it is cleared before the storage goes
  // in.
  m = Ole::TStgMedium{};
  m.tymed = Ole::TYMED_ISTORAGE;
  m.stg = stg;
  ASSERT_EQ(data->SetData(ddtest::FormatNamed("FileContents", Ole::TYMED_ISTORAGE), m, true), Ole::S_OK);
  TFileContentsStorageClipboardFormat storages;
  ASSERT_TRUE(storages.GetData(data.get()));
  ASSERT_EQ(storages.Storages().Count(), 1);
  EXPECT_EQ(storages.Storages().GetName(0), "ansi.txt");
  // Serving a storage: lindex -1 is item 0; past the items nothing.
  Ole::TFormatEtc fe = ddtest::FormatNamed("FileContents", Ole::TYMED_ISTORAGE);
  Ole::TStgMedium out;
  ASSERT_TRUE(storages.WriteToMedium(fe, out));
  // The same pointer is expected: the medium gets the storage the reader holds, not a copy.
  EXPECT_EQ(out.stg, storages.Storages().GetStorage(0));
  Ole::ReleaseStgMedium(out);
  fe.lindex = 1;
  EXPECT_FALSE(storages.WriteToMedium(fe, out));
}

TEST_F(VirtualFiles, ReadersRefuseLyingDescriptorBlocks) {
  auto data = ddtest::NewDataObject();
  // cItems says 2^30 in a block of one descriptor: a 32-bit size check would pass it.
  std::string block = Le32(0x40000000u) + Descriptor(true, "x");
  Ole::TStgMedium m = ddtest::GlobalMedium(block);
  ASSERT_EQ(data->SetData(ddtest::FormatNamed("FileGroupDescriptorW"), m, true), Ole::S_OK);
  m = ddtest::StreamMedium("contents");
  ASSERT_EQ(data->SetData(ddtest::FormatNamed("FileContents", Ole::TYMED_ISTREAM), m, true), Ole::S_OK);
  TFileContentsStreamClipboardFormat streams;
  EXPECT_FALSE(streams.GetData(data.get()));
  EXPECT_EQ(streams.Streams().Count(), 0);
  TVirtualFileStreamDataFormat v(dfdProvider);
  // GetData may fail here or succeed with nothing; what matters is that no item comes out of the
  // false count.
  EXPECT_FALSE(v.GetData(data.get()) && v.Count() > 0);
}

TEST_F(VirtualFiles, TargetFetchesItemsByIndex) {
  TVirtualSource vs;
  vs.Add("a.txt", [] { return MemoryStream("alpha"); });
  vs.Add("b.txt", [] { return MemoryStream("bravo"); });
  TVirtualFileStreamDataFormat target(dfdProvider);
  ASSERT_TRUE(target.GetData(vs.Data()));
  ASSERT_EQ(target.Count(), 2);
  EXPECT_EQ(target.FileNames().Get(1), "b.txt");
  EXPECT_TRUE(target.HasData());
  // Going backwards catches an implementation that ignores the index and serves the items in
  // sequence.
  for (int32_t i : {1, 0}) {
    Ole::IStream* s = target.FileContentsClipboardFormat()->GetStream(vs.Data(), i);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ddtest::ReadAll(s), i ? "bravo" : "alpha");
    // GetStream passes a reference to the caller, who has to release it.
    s->Release();
  }
  EXPECT_EQ(target.FileContentsClipboardFormat()->GetStream(vs.Data(), 2), nullptr);
}

// Hands item contents out as memory blocks that belong to a release object, which frees its
// block when the medium is released.
class TLendingDataObject final : public Ole::IDataObject {
  OLE_COUNTED_OBJECT

 public:
  // When a medium names a release object, ReleaseStgMedium releases that object and leaves the
  // block to it. The block therefore lives exactly as long as its TOwner, and a reader that kept
  // the bare handle would be left with freed memory.
  struct TOwner final : Ole::IUnknown {
    OLE_COUNTED_OBJECT

   public:
    explicit TOwner(Ole::HGLOBAL B) : Block(B) {}
    ~TOwner() override { Ole::GlobalFree(Block); }
    Ole::HRESULT QueryInterface(const Ole::TGUID&, void** Obj) override {
      *Obj = nullptr;
      return Ole::E_NOINTERFACE;
    }
    Ole::HGLOBAL Block;
  };
  Ole::HRESULT QueryInterface(const Ole::TGUID&, void** Obj) override {
    *Obj = nullptr;
    return Ole::E_NOINTERFACE;
  }
  Ole::HRESULT GetData(const Ole::TFormatEtc& Fe, Ole::TStgMedium& M) override {
    // Only global memory is on offer, so a request for a stream alone is turned down and the
    // reader has to take the block.
    if (!(Fe.tymed & Ole::TYMED_HGLOBAL)) return Ole::DV_E_TYMED;
    M = Ole::TStgMedium{};
    M.tymed = Ole::TYMED_HGLOBAL;
    // The index is written into the bytes, which lets the test see that item 3 was really asked
    // for.
    M.hGlobal = ddtest::BlockOf("lent bytes " + std::to_string(Fe.lindex));
    M.unkForRelease = new TOwner(M.hGlobal);
    // This reference belongs to the medium; releasing the medium drops it and so frees the block.
    M.unkForRelease->AddRef();
    return Ole::S_OK;
  }
  Ole::HRESULT GetDataHere(const Ole::TFormatEtc&, Ole::TStgMedium&) override { return Ole::E_NOTIMPL; }
  Ole::HRESULT QueryGetData(const Ole::TFormatEtc&) override { return Ole::S_OK; }
  Ole::HRESULT SetData(const Ole::TFormatEtc&, Ole::TStgMedium&, bool) override { return Ole::E_NOTIMPL; }
};

TEST_F(VirtualFiles, BlocksOfAReleaseObjectAreCopiedIntoTheStream) {
  Ole::ComPtr<Ole::IDataObject> data(new TLendingDataObject);
  TFileContentsStreamOnDemandClipboardFormat contents;
  const int64_t blocks = Ole::GlobalBlocksAlive();
  Ole::IStream* s = contents.GetStream(data.get(), 3);
  ASSERT_NE(s, nullptr);
  // The lender has freed its block by now; the stream reads its own copy.
  EXPECT_EQ(ddtest::ReadAll(s), "lent bytes 3");
  s->Release();
  // Back at the starting count, both the lent block and the stream's own copy are gone.
  EXPECT_EQ(Ole::GlobalBlocksAlive(), blocks);
}

}  // namespace

}  // namespace virtual_file_formats_test
