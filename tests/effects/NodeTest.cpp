// Nodes, their parameter objects and stream forms, the collage and random parameters, the
// factory.
#include "effects/PlenwickWorker.BitmapFXFactory.h"
#include "tests/effects/EffectsTestSupport.h"

namespace fxtest {
namespace {

class NodeTest : public EffectsTest {};

// The node form: node sub-chunk { header { PropertyVersion } , base { [unit] Enabled } , ... }.
std::string NodeBytes(int32_t baseVersion, const std::string& basePayload, const std::string& rest = "") {
  return SubChunk(SubChunk(LE32(0)) + SubChunk(basePayload, baseVersion) + rest);
}

TEST_F(NodeTest, NewNodeDefaults) {
  IPtr<TFXCollage> c = NewCollage(false);
  IPtr<TFXCollage> fresh(New<TFXCollage>());
  EXPECT_TRUE(fresh->GetEnabled());
  EXPECT_EQ(fresh->GetQuality(), fxqNonRealtime);
  EXPECT_EQ(fresh->GetDPI(), 72.0f);
  EXPECT_FALSE(fresh->KeepOriginal());
  EXPECT_EQ(fresh->GetBlendOp(), fboMerge);
  EXPECT_EQ(fresh->ClassGUID(), TGUID::Parse("{0DC04F91-8A92-4626-A423-1208A8B0EB29}"));
  EXPECT_EQ(fresh->InterfaceIdent(), fresh->ClassGUID());
  IPtr<TFXRandom> r = NewRandom();
  EXPECT_EQ(r->ClassGUID(), TGUID::Parse("{D479AE55-F4DA-48B4-AAB9-EB9459B4DD15}"));
  EXPECT_EQ(r->GetText(), "Zufallsauswahl");
  EXPECT_EQ(fresh->GetText(), "Vervielfachen");
  EXPECT_TRUE(Supports<IBitmapFXCollage>(fresh));
  EXPECT_TRUE(Supports<IBitmapFXRandom>(r));
  EXPECT_FALSE(Supports<IBitmapFXCollage>(r));
  // The collage's editor page follows the inherited (empty) list.
  IPtr<IGUIDList> sheets = fresh->GetProperty()->GetPropertySheets();
  ASSERT_EQ(sheets->Count(), 1);
  EXPECT_EQ(sheets->Get(0), TGUID::Parse("{F88602EA-9438-4477-953B-66B4685ACCA9}"));
  EXPECT_EQ(r->GetProperty()->GetPropertySheets()->Count(), 0);
}

TEST_F(NodeTest, DpiIsNotStoredButAssignAndCloneKeepIt) {
  IPtr<TFXCollage> c = NewCollage(true, fboAdd);
  c->SetDPI(300);
  c->SetEnabled(false);
  IPtr<IMemoryStream> m = MemoryOf("");
  ASSERT_TRUE(c->SaveToStream(SimpleDNF(m)));
  IPtr<TFXCollage> loaded(New<TFXCollage>());
  m->SetPosition(0);
  ASSERT_TRUE(loaded->LoadFromStream(SimpleDNF(m)));
  EXPECT_EQ(loaded->GetDPI(), 72.0f);
  EXPECT_FALSE(loaded->GetEnabled());
  EXPECT_TRUE(loaded->KeepOriginal());
  EXPECT_EQ(loaded->GetBlendOp(), fboAdd);

  IPtr<TFXCollage> assigned(New<TFXCollage>());
  assigned->Assign(c.get());
  EXPECT_EQ(assigned->GetDPI(), 300.0f);
  EXPECT_FALSE(assigned->GetEnabled());
  IPtr<IInterface> cloned = c->Clone();
  IPtr<IBitmapFX> fx = Supports<IBitmapFX>(cloned);
  ASSERT_TRUE(fx);
  EXPECT_EQ(fx->GetDPI(), 300.0f);
  EXPECT_FALSE(SameInterfaceObject(cloned, IPtr<IInterface>(ToIInterface(c.get()))));
  EXPECT_TRUE(Supports<IBitmapFXCollage>(cloned)->KeepOriginal());
  // The parameter object's own copy carries the DPI as well.
  TBitmapFXProperty* copy = c->Properties()->CloneAsObject();
  EXPECT_EQ(copy->GetDPI(), 300.0f);
  copy->Free();
}

TEST_F(NodeTest, BaseSubChunkVersions) {
  struct {
    int32_t version;
    std::string payload;
    TUnitType unit;
    bool enabled;
  } cases[] = {
      {0, std::string("\x03\x01", 2), utInch, true},
      {0, std::string("\x0A\x00", 2), utPixelNonConv, false},
      {0, std::string("\xC8\x01", 2), utCentimeter, true},  // unit byte out of range: the default
      {1, std::string("\x00", 1), utCentimeter, false},
      {2, std::string("\x01", 1), utCentimeter, true},
  };
  for (const auto& c : cases) {
    IPtr<IMemoryStream> m = MemoryOf(NodeBytes(c.version, c.payload, SubChunk("")) + LE32(0xC0FFEE));
    IPtr<IDNFStream> dnf = SimpleDNF(m);
    IPtr<TFXRandom> r(New<TFXRandom>());
    r->SetEnabled(!c.enabled);
    EXPECT_TRUE(r->LoadFromStream(dnf)) << c.version;
    EXPECT_EQ(r->Properties()->LegacyUnitType(), c.unit) << c.version;
    EXPECT_EQ(r->GetEnabled(), c.enabled) << c.version;
    EXPECT_EQ(uint32_t(dnf->ReadInteger()), 0xC0FFEEu) << "the reader stands behind the node";
  }
}

TEST_F(NodeTest, CollageParameterVersions) {
  struct {
    std::string sub;
    bool keep;
    TFXBlendOp op;
  } cases[] = {
      {SubChunk(std::string("\x01", 1), 0), true, fboMerge},                  // version 0: KeepOriginal only
      {SubChunk(std::string("\x01\x06", 2), 0), true, fboMerge},              // version 0 ignores a blend byte
      {SubChunk(std::string("\x00\x04", 2), 1), false, fboSubtract},
      {SubChunk(std::string("\x01\x07", 2), 1), true, fboMerge},              // out of range: the default
      {SubChunk(std::string("\x01\xFF", 2) + "extra", 3), true, fboMerge},  // newer: the rest is skipped
  };
  for (const auto& c : cases) {
    IPtr<IMemoryStream> m = MemoryOf(NodeBytes(1, "\x01", c.sub) + LE32(77));
    IPtr<IDNFStream> dnf = SimpleDNF(m);
    IPtr<TFXCollage> col = NewCollage(!c.keep, fboMaximum);
    EXPECT_TRUE(col->LoadFromStream(dnf));
    EXPECT_EQ(col->KeepOriginal(), c.keep);
    EXPECT_EQ(col->GetBlendOp(), c.op);
    EXPECT_EQ(dnf->ReadInteger(), 77);
  }
}

TEST_F(NodeTest, WrittenLayoutOfCollageAndRandom) {
  IPtr<IMemoryStream> m = MemoryOf("");
  ASSERT_TRUE(NewCollage(true, fboMinimum)->SaveToStream(SimpleDNF(m)));
  EXPECT_EQ(Bytes(m), NodeBytes(1, std::string("\x01", 1), SubChunk(std::string("\x01\x05", 2), 1)));
  m = MemoryOf("");
  ASSERT_TRUE(NewRandom()->SaveToStream(SimpleDNF(m)));
  EXPECT_EQ(Bytes(m), NodeBytes(1, std::string("\x01", 1), SubChunk("")));
}

// A node whose parameter object fails part-way still closes (saving) or skips (loading) its
// own sub-chunk, so what follows in the stream stays readable.
TEST_F(NodeTest, FailedSaveOrLoadKeepsTheStreamInStep) {
  IPtr<TTestFX> bad = NewFX("bad");
  bad->Properties()->FailSave = true;
  IPtr<IMemoryStream> m = MemoryOf("");
  IPtr<IDNFStream> w = SimpleDNF(m);
  EXPECT_FALSE(bad->SaveToStream(w));
  w->WriteInteger(4242);
  w = nullptr;
  m->SetPosition(0);
  IPtr<IDNFStream> r = SimpleDNF(m);
  r->BeginReadSubChunk();
  r->SkipSubChunk();
  EXPECT_EQ(r->ReadInteger(), 4242);

  IPtr<TTestFX> good = NewFX("good", 3, 4);
  m = MemoryOf("");
  w = SimpleDNF(m);
  ASSERT_TRUE(good->SaveToStream(w));
  w->WriteInteger(4343);
  w = nullptr;
  m->SetPosition(0);
  r = SimpleDNF(m);
  IPtr<TTestFX> reader = NewFX("");
  reader->Properties()->FailLoad = true;
  EXPECT_FALSE(reader->LoadFromStream(r));
  EXPECT_EQ(r->ReadInteger(), 4343);
}

TEST_F(NodeTest, TruncatedNodesLoadFalse) {
  IPtr<TFXCollage> c = NewCollage(true, fboBlend);
  IPtr<IMemoryStream> m = MemoryOf("");
  ASSERT_TRUE(c->SaveToStream(SimpleDNF(m)));
  const std::string whole = Bytes(m);
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    IPtr<TFXCollage> r(New<TFXCollage>());
    EXPECT_FALSE(r->LoadFromStream(SimpleDNF(MemoryOf(whole.substr(0, cut))))) << cut;
  }
}

TEST_F(NodeTest, ResourcesComeFromTheParameterObject) {
  IPtr<IStringList> res = NewCollage(false)->GetResources();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->GetCount(), 0);
}

TEST_F(NodeTest, FactoryMakesNewNodesByClassGUID) {
  IPtr<IBitmapFXFactory> factory;
  GetInterfaceFactory()->CreateInterface(factory, HInstance);
  IPtr<IBitmapFX> a, b;
  ASSERT_TRUE(factory->CreateBitmapFX(TFXCollage::FXClassGUID, a));
  ASSERT_TRUE(factory->CreateBitmapFX(TFXCollage::FXClassGUID, b));
  EXPECT_FALSE(SameInterfaceObject(a, b));
  EXPECT_EQ(Supports<IInterfaceIdent>(a)->InterfaceIdent(), TFXCollage::FXClassGUID);
  IPtr<IBitmapFX> r;
  ASSERT_TRUE(factory->CreateBitmapFX(TFXRandom::FXClassGUID, r));
  EXPECT_TRUE(Supports<IFXRandom>(r));
  for (const char* g : {"{00000000-0000-0000-0000-000000000000}",
                        "{F918E061-2DA1-482A-BF2F-F44BEAC01415}",   // the group: made by the JSON reader only
                        "{5E0A1B2C-3D4E-4F50-8A61-7B8C9D0E1F20}"}) {  // a kind known to the plug-in factory only
    IPtr<IBitmapFX> fx = a;
    EXPECT_FALSE(factory->CreateBitmapFX(TGUID::Parse(g), fx)) << g;
    EXPECT_FALSE(fx) << g;
  }
  // Every entry of the table is a factory entry and a kind.
  for (const TBitmapFXTableEntry& e : BitmapFXTable()) {
    IPtr<IInterface> made;
    EXPECT_TRUE(CreateByInterfaceIdent(e.ClassGUID, IInterface::IID, false, made));
    EXPECT_EQ(Supports<IInterfaceIdent>(made)->InterfaceIdent(), e.ClassGUID);
  }
}

TEST_F(NodeTest, DisposedNodeLeavesAHeldParameterObjectAlive) {
  IPtr<IProperty> held;
  {
    IPtr<TFXCollage> c = NewCollage(true, fboAdd);
    held = c->GetProperty();
  }
  IPtr<IFXCollageProperty> p = Supports<IFXCollageProperty>(held);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->GetKeepOriginal());
  EXPECT_EQ(p->GetBlendOp(), fboAdd);
}

}  // namespace
}  // namespace fxtest
