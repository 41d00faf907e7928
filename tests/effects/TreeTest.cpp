// The effect tree: its DNF file, clone, resources, deployment, conversion broadcast and the
// bad-input rules of loading.
#include <filesystem>

#include "framework/ChangeNotificationTools.h"
#include "framework/Classes.h"
#include "tests/effects/EffectsTestSupport.h"
#include "tests/support/TestSupport.h"

namespace tree_test {

using namespace fxtest;

namespace {

// The helpers below put files together byte by byte without the tree's own writer, so the tests
// can compare a saved tree with an independent layout and feed the loader broken input.
class TreeTest : public EffectsTest {};

// The header is 32 bytes long: the mark and seven 32-bit integers. The version lies at offset 20,
// where OlderFilesAreAnnouncedForConversion patches it, so the field order matters. The size is
// that of the whole file and appears twice.
std::string Header(int32_t size, int32_t numChunks, int32_t format, int32_t version) {
  return std::string("DINF") + LE32(uint32_t(size)) + LE32(0x00010002) + LE32(uint32_t(format)) +
         LE32(uint32_t(numChunks)) + LE32(uint32_t(version)) + LE32(uint32_t(size)) + LE32(0);
}
// The stored length includes the chunk's own 12 header bytes, so a 4-byte payload is recorded as
// 16.
std::string Chunk(int32_t type, const std::string& payload) {
  return std::string("CHNK") + LE32(uint32_t(type)) + LE32(uint32_t(12 + payload.size())) + payload;
}
std::string TreeFile(const std::string& chunkPayload, int32_t format = 3330, int32_t version = 257,
                     int32_t chunkType = 256) {
  const std::string chunk = Chunk(chunkType, chunkPayload);
  return Header(int32_t(32 + chunk.size()), 1, format, version) + chunk;
}
// The item list of WriteTreeItemList: an outer sub-chunk around the level (count, items).
std::string ItemList(const std::string& level) { return SubChunk(level); }

// Uses EXPECT because ASSERT does not compile in a function that returns a value. After a failed
// save it still returns whatever was written.
std::string Save(const IPtr<TBitmapFXTree>& tree) {
  IPtr<IMemoryStream> m = MemoryOf("");
  EXPECT_TRUE(tree->SaveToStream(IPtr<IStream>(m), nullptr));
  return Bytes(m);
}

IPtr<IErrorCounter> Counter() {
  IPtr<IErrorCounter> c;
  GetInterfaceFactory()->CreateInterface(c, HInstance);
  return c;
}

TEST_F(TreeTest, EmptyTreeFile) {
  IPtr<TBitmapFXTree> tree = NewTree();
  EXPECT_EQ(tree->GetSeed(), 0);
  EXPECT_EQ(tree->GetCaption(), "");
  const std::string bytes = Save(tree);
  EXPECT_EQ(bytes, TreeFile(ItemList(SubChunk(LE32(0)))));
  IPtr<TBitmapFXTree> back = NewTree();
  // The target is not empty, so the count of 0 after loading shows that old items are replaced and
  // not added to.
  AddTop(back, NewCollage(false));
  back->SetSeed(9);
  EXPECT_TRUE(back->LoadFromStream(IPtr<IStream>(MemoryOf(bytes)), nullptr));
  EXPECT_EQ(back->GetItems()->Count(), 0);
  EXPECT_EQ(back->GetSeed(), 9) << "loading keeps the seed";
  EXPECT_EQ(back->FileFormatCaption(), "Bildeffekte");
  EXPECT_EQ(back->DefaultExt(), "BitmapFX");
  EXPECT_EQ(back->FileExts()->GetText(), "BitmapFX\r\n");
}

TEST_F(TreeTest, NestedTreeRoundTripAndClone) {
  IPtr<TBitmapFXTree> tree = NewTree();
  tree->SetCaption("Rezept");
  tree->SetSeed(-77);
  IPtr<TFXCollage> col = AddTop(tree, NewCollage(true, fboSubtract));
  IPtr<TFXRandom> rnd = AddChild(col, NewRandom());
  AddChild(rnd, NewFX("a", 1, 2));
  AddChild(rnd, NewFX("b", 3, 4))->SetEnabled(false);
  AddTop(tree, NewFX("c", 5, 6));
  const std::string bytes = Save(tree);

  IPtr<TBitmapFXTree> back = NewTree();
  ASSERT_TRUE(back->LoadFromStream(IPtr<IStream>(MemoryOf(bytes)), nullptr));
  EXPECT_EQ(TTreeImplement::ToString(IPtr<ITree>(static_cast<ITree*>(back.get())), true),
            TTreeImplement::ToString(IPtr<ITree>(static_cast<ITree*>(tree.get())), true));
  // Comparing the bytes of a second save also catches differences that the text form might not
  // show.
  EXPECT_EQ(Save(back), bytes);

  IPtr<IBitmapFXTree> copy = Supports<IBitmapFXTree>(IPtr<IInterface>(ToIInterface(tree.get())))->Clone();
  EXPECT_EQ(copy->GetCaption(), "");
  EXPECT_EQ(Supports<IRandomSeed>(copy)->GetSeed(), -77);
  IPtr<TBitmapFXTree> copyObj(dynamic_cast<TBitmapFXTree*>(static_cast<IInterface*>(copy.get())));
  ASSERT_TRUE(copyObj);
  // The captions differ, "Rezept" against an empty one, yet the saved bytes are equal: the caption
  // is not part of the file.
  EXPECT_EQ(Save(copyObj), bytes);
  IPtr<IInterface> viaCloneable = Supports<ICloneable>(copy)->Clone();
  EXPECT_TRUE(Supports<IBitmapFXTree>(viaCloneable));
  // Clear empties items and caption and keeps the seed.
  tree->Clear();
  EXPECT_EQ(tree->GetItems()->Count(), 0);
  EXPECT_EQ(tree->GetCaption(), "");
  EXPECT_EQ(tree->GetSeed(), -77);
}

class TListener {
 public:
  void Changed(const IPtr<IChangeNotification>& Info) {
    ++Calls;
    IPtr<IDataContainer<TBitmapFXConversionData>> d =
        Supports<IDataContainer<TBitmapFXConversionData>>(Info->GetFirstMessage()->GetData());
    if (d) {
      Version = d->GetValue().OldBitmapFXVersion;
      Items = Supports<ITree>(d->GetValue().BitmapFX)->GetItems()->Count();
    }
  }
  // Items starts at -1, so a call without usable data can be told from one that delivers an empty
  // tree.
  int Calls = 0, Version = 0, Items = -1;
};

TEST_F(TreeTest, OlderFilesAreAnnouncedForConversion) {
  TListener listener;
  GetGlobalNotificationBroker()->GetBroker(ConvertBitmapFXChannel)->AddCallback(
      MakeChangeNotifyMethod<&TListener::Changed>(&listener), nullptr);
  IPtr<TBitmapFXTree> tree = NewTree();
  AddTop(tree, NewCollage(false));
  std::string bytes = Save(tree);
  IPtr<TBitmapFXTree> back = NewTree();
  ASSERT_TRUE(back->LoadFromStream(IPtr<IStream>(MemoryOf(bytes)), nullptr));
  EXPECT_EQ(listener.Calls, 0);
  // Overwrites the version field at offset 20. 256 is one below the current 257, so this load must
  // announce the tree, while the load before it had to stay silent.
  bytes.replace(20, 4, LE32(256));
  ASSERT_TRUE(back->LoadFromStream(IPtr<IStream>(MemoryOf(bytes)), nullptr));
  EXPECT_EQ(listener.Calls, 1);
  EXPECT_EQ(listener.Version, 256);
  EXPECT_EQ(listener.Items, 1) << "the tree is loaded when the listeners hear of it";
}

TEST_F(TreeTest, StreamsOfAnotherKindLoadFalse) {
  IPtr<TBitmapFXTree> tree = NewTree();
  AddTop(tree, NewRandom());
  const std::string level = SubChunk(LE32(0));
  // The errorEntry flag separates two kinds of refusal: a readable file of another kind is turned
  // down quietly, while bytes that are not DNF or that break off also log a critical error.
  struct {
    const char* what;
    std::string bytes;
    bool errorEntry;
  } cases[] = {
      {"not DNF", std::string(64, 'x'), true},
      {"empty", std::string(), true},
      {"other format", TreeFile(ItemList(level), 3331), false},
      {"other first chunk", TreeFile(ItemList(level), 3330, 257, 255), false},
      {"chunk beyond the end", TreeFile(ItemList(level)).substr(0, 50), true},
  };
  for (const auto& c : cases) {
    IPtr<IErrorCounter> errors = Counter();
    EXPECT_FALSE(tree->LoadFromStream(IPtr<IStream>(MemoryOf(c.bytes)), errors)) << c.what;
    // The tree held an item at the start, so this also shows that a refused load leaves no old
    // content behind.
    EXPECT_EQ(tree->GetItems()->Count(), 0) << c.what;
    EXPECT_EQ(errors->ErrorCount(etCriticalError) > 0, c.errorEntry) << c.what;
  }
}

TEST_F(TreeTest, CutAnywhereGivesFalseAndTheItemsReadSoFar) {
  IPtr<TBitmapFXTree> tree = NewTree();
  for (int i = 0; i < 3; ++i) AddChild(AddTop(tree, NewCollage(i % 2 == 0, TFXBlendOp(i))), NewFX("x", float(i)));
  const std::string bytes = Save(tree);
  for (size_t cut = 0; cut + 1 < bytes.size(); cut += 3) {
    std::string cutBytes = bytes.substr(0, cut);
    // The header still claims the whole size; the reader must not believe it.
    IPtr<TBitmapFXTree> back = NewTree();
    EXPECT_FALSE(back->LoadFromStream(IPtr<IStream>(MemoryOf(cutBytes)), nullptr)) << cut;
    // Items read before the break may stay in the tree, so the count is only bounded from above.
    EXPECT_LE(back->GetItems()->Count(), 3);
  }
}

TEST_F(TreeTest, HostileCountsDepthsAndKinds) {
  // The last byte tells whether a child level follows; 0 means none.
  const std::string collageItem = SubChunk(SubChunk(GuidBytes(TFXCollage::FXClassGUID) +
                                                    SubChunk(SubChunk(LE32(0)) + SubChunk("\x01", 1) +
                                                             SubChunk(std::string("\x00\x01", 2), 1)),
                                                    1)) +
                                  std::string("\x00", 1);
  // Carries a GUID that belongs to no known effect, a body to be skipped and, after the flag 1, a
  // child level with one collage.
  const std::string unknownItem =
      SubChunk(SubChunk(GuidBytes(TGUID::Parse("{01234567-89AB-CDEF-0123-456789ABCDEF}")) + "junk", 1)) +
      std::string("\x01", 1) + SubChunk(LE32(1) + collageItem);
  // Here items counts the top level. A count of 0x7FFFFFFF with one item behind it yields that
  // item and then fails at the end of the data. 0x80000000 is negative as a signed integer and
  // reads as an empty list. The unknown item is dropped together with its child, and the collage
  // after it still loads, giving 1 and not 2.
  struct {
    const char* what;
    std::string level;
    bool ok;
    int items;
  } cases[] = {
      {"count near 2^31", SubChunk(LE32(0x7FFFFFFF) + collageItem), false, 1},
      {"negative count", SubChunk(LE32(0x80000000u)), true, 0},
      {"unknown kind with children, then a collage", SubChunk(LE32(2) + unknownItem + collageItem), true, 1},
  };
  for (const auto& c : cases) {
    IPtr<TBitmapFXTree> tree = NewTree();
    EXPECT_EQ(tree->LoadFromStream(IPtr<IStream>(MemoryOf(TreeFile(ItemList(c.level)))), nullptr), c.ok) << c.what;
    EXPECT_EQ(tree->GetItems()->Count(), c.items) << c.what;
  }
  // Nesting past the depth limit: every level holds one collage with children.
  std::string level = SubChunk(LE32(0));
  const std::string head = SubChunk(SubChunk(GuidBytes(TFXCollage::FXClassGUID) +
                                             SubChunk(SubChunk(LE32(0)) + SubChunk("\x01", 1) +
                                                      SubChunk(std::string("\x00\x01", 2), 1)),
                                             1)) +
                           std::string("\x01", 1);
  // Builds from the inside out: each pass makes the previous level the only child of a new
  // collage. The limit is exceeded by several levels, and the loader must then return false.
  for (int i = 0; i < MaxTreeItemListDepth + 5; ++i) level = SubChunk(LE32(1) + head + level);
  IPtr<TBitmapFXTree> deep = NewTree();
  EXPECT_FALSE(deep->LoadFromStream(IPtr<IStream>(MemoryOf(TreeFile(ItemList(level)))), nullptr));
}

TEST_F(TreeTest, CaptionPropertyVersions) {
  // The property objects are held by plain pointers, so the test has to release them itself with
  // Free.
  TBitmapFXTreeProperty* p = New<TBitmapFXTreeProperty>();
  p->Caption = "Überschrift";
  IPtr<IMemoryStream> m = MemoryOf("");
  ASSERT_TRUE(p->SaveToStream(SimpleDNF(m)));
  // The length counts bytes: 3 for the byte order mark, 2 for the Ü and 10 for the rest make 15.
  // The literal is split because the hex escape would otherwise take the following b and e as
  // further digits.
  EXPECT_EQ(Bytes(m), SubChunk(LE32(2)) + SubChunk(LE32(15) + "\xEF\xBB\xBF" + "\xC3\x9C" + "berschrift"));
  TBitmapFXTreeProperty* q = New<TBitmapFXTreeProperty>();
  m->SetPosition(0);
  ASSERT_TRUE(q->LoadFromStream(SimpleDNF(m)));
  EXPECT_EQ(q->Caption, "Überschrift");
  // Before version 2 the caption was stored as UTF-16.
  std::string wide = LE32(3) + std::string("A\0b\0\xE4\0", 6);
  // In version 1 the length counts UTF-16 units, not bytes: 3 units take 6 bytes.
  ASSERT_TRUE(q->LoadFromStream(SimpleDNF(MemoryOf(SubChunk(LE32(1)) + SubChunk(wide)))));
  EXPECT_EQ(q->Caption, "Abä");
  EXPECT_EQ(q->GetGUID(), TGUID::Parse("{6D52B9E1-FC7A-4D74-AE33-1C878DE6FF9D}"));
  p->Free();
  q->Free();
}

TEST_F(TreeTest, EmbeddedInAnotherDocument) {
  IPtr<TBitmapFXTree> tree = NewTree();
  AddChild(AddTop(tree, NewCollage(true)), NewFX("inner", 7, 8));
  IPtr<IMemoryStream> m = MemoryOf("");
  IPtr<IDNFStream> outer(New<TDNFStreamImp>());
  outer->SetBaseStream(IPtr<IStream>(m), ssStreamCreate);
  outer->BeginChunk(1);
  // The integers around the tree are markers. Reading 22 right after the tree shows that loading
  // consumed exactly the bytes the tree had written.
  outer->WriteInteger(11);
  ASSERT_TRUE(tree->SaveToStream(outer));
  outer->WriteInteger(22);
  outer->EndChunk();
  outer = nullptr;
  m->SetPosition(0);
  IPtr<IDNFStream> r(New<TDNFStreamImp>());
  r->SetBaseStream(IPtr<IStream>(m), ssStreamOpenRead);
  TDNFChunkHeader h;
  r->BeginReadChunk(h);
  EXPECT_EQ(r->ReadInteger(), 11);
  IPtr<TBitmapFXTree> back = NewTree();
  ASSERT_TRUE(back->LoadFromStream(r));
  EXPECT_EQ(r->ReadInteger(), 22);
  EXPECT_EQ(TTreeImplement::ToString(IPtr<ITree>(static_cast<ITree*>(back.get())), false),
            TTreeImplement::ToString(IPtr<ITree>(static_cast<ITree*>(tree.get())), false));
  // Another document where a tree should be embedded: refused, no exception.
  IPtr<IDNFStream> other = SimpleDNF(MemoryOf(std::string(80, 'z')));
  EXPECT_FALSE(back->LoadFromStream(other));
  // The tree loaded above is gone: a refused load empties the target.
  EXPECT_EQ(back->GetItems()->Count(), 0);
}

TEST_F(TreeTest, ResourcesDeploymentAndFiles) {
  testsupport::TempDir dir;
  const std::string out = dir.File("out/a.BitmapFX");
  std::filesystem::create_directories(dir.Path() / "out");
  IPtr<TBitmapFXTree> tree = NewTree();
  IPtr<TTestFileFX> top(New<TTestFileFX>());
  // Covers the path kinds that deployment treats differently: an application preset, a file below
  // the target folder and, in the child, a file outside it.
  top->Files() = {"app://presets/masks/m1.png", dir.File("out/img/x.png")};
  IPtr<TTestFileFX> deep(New<TTestFileFX>());
  deep->Files() = {"/elsewhere/y.png"};
  AddChild(AddTop(tree, IPtr<TTestFileFX>(top)), deep);
  IPtr<IStringList> res = tree->GetResources();
  ASSERT_EQ(res->GetCount(), 3);
  // The parent's resources come before the child's, so the child's path is last.
  EXPECT_EQ(res->Get(2), "/elsewhere/y.png");
  tree->RelocateResource("/elsewhere/y.png", "/moved/y.png");
  EXPECT_EQ(deep->Files()[0], "/moved/y.png");

  // The written file holds paths relative to its own folder: the preset shrinks to its bare name,
  // the file below the folder becomes img/x.png and the outside file gets a path that climbs with
  // ../.
  ASSERT_TRUE(tree->DeployToFile(out, nullptr));
  EXPECT_EQ(top->Files()[0], "app://presets/masks/m1.png") << "the tree itself stays";
  IPtr<TBitmapFXTree> deployed = NewTree();
  ASSERT_TRUE(deployed->LoadFromFile(out, nullptr));
  IPtr<IStringList> names = deployed->GetResources();
  ASSERT_EQ(names->GetCount(), 3);
  EXPECT_EQ(names->Get(0), "m1.png");
  EXPECT_EQ(names->Get(1), "img/x.png");
  const std::string up = std::filesystem::path("/moved/y.png").lexically_relative(dir.Path() / "out").string();
  EXPECT_EQ(names->Get(2), up);
  EXPECT_EQ(up.substr(0, 3), "../");

  // A save that fails leaves the existing file as it was.
  const std::string before = testsupport::ReadFile(out);
  IPtr<TTestFX> bad = NewFX("bad");
  bad->Properties()->FailSave = true;
  AddTop(tree, IPtr<TTestFX>(bad));
  EXPECT_FALSE(tree->SaveToFile(out, nullptr));
  EXPECT_EQ(testsupport::ReadFile(out), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path() / "out"), {}), 1) << "no temporary left";
  // A missing file raises an exception, unlike unreadable content, for which loading returns
  // false.
  EXPECT_THROW(deployed->LoadFromFile(dir.File("missing.BitmapFX"), nullptr), Exception);
}

}  // namespace

}  // namespace tree_test
