// Nodes, their parameter objects and stream forms, the collage and random parameters, the
// factory.
#include <unordered_set>
#include <typeinfo>

#include "effects/BitmapFX.AutoLightCorrection.Imp.h"
#include "effects/BitmapFX.Blur.Imp.h"
#include "effects/BitmapFX.Border.Imp.h"
#include "effects/BitmapFX.BrightnessContrast.Imp.h"
#include "effects/BitmapFX.ColorCorrection.Imp.h"
#include "effects/BitmapFX.ColorFill.Imp.h"
#include "effects/BitmapFX.ColorSeparation.Imp.h"
#include "effects/BitmapFX.Colorize.Imp.h"
#include "effects/BitmapFX.Contour.Imp.h"
#include "effects/BitmapFX.Crop.Imp.h"
#include "effects/BitmapFX.FileSink.Imp.h"
#include "effects/BitmapFX.FileSource.Imp.h"
#include "effects/BitmapFX.Frame.Imp.h"
#include "effects/BitmapFX.GammaCorrection.Imp.h"
#include "effects/BitmapFX.Glow.Imp.h"
#include "effects/BitmapFX.HistogramCorrection.Imp.h"
#include "effects/BitmapFX.JSONSerializer.Registry.h"
#include "effects/BitmapFX.Mask.Imp.h"
#include "effects/BitmapFX.Mirror.Imp.h"
#include "effects/BitmapFX.Overlay.Imp.h"
#include "effects/BitmapFX.Rotation.Imp.h"
#include "effects/BitmapFX.Shadow.Imp.h"
#include "effects/BitmapFX.Sharpen.Imp.h"
#include "effects/BitmapFX.Transformation.Imp.h"
#include "effects/BitmapFX.Transparency.Imp.h"
#include "effects/PlenwickWorker.BitmapFXFactory.h"
#include "tests/effects/EffectsTestSupport.h"

namespace node_test {

using namespace fxtest;

namespace {

// Tests how effect nodes start out, copy themselves, travel through the binary stream and the JSON
// form, and get made by the factory. Stream tests write a node into memory through SimpleDNF, or
// build its bytes by hand with NodeBytes, then load them into a second node and compare. Several
// place a known integer behind the node, so that a reader stopping too early or too late is
// noticed as well as a wrong value. The factory tests go from a class GUID to a node and check its
// exact class. The JSON serializer registry is state shared beyond one test, so the test using it
// clears it before filling it and again at its end.
class NodeTest : public EffectsTest {};

// The node form: node sub-chunk { header { PropertyVersion } , base { [unit] Enabled } , ... }.
std::string NodeBytes(int32_t baseVersion, const std::string& basePayload, const std::string& rest = "") {
  // Nesting matters here: the header, the base part and rest all lie inside the outer sub-chunk,
  // so skipping that one passes the whole node. The rest argument is appended as it is, so a
  // caller wraps a node's own parameters in SubChunk first. Only the base part takes baseVersion,
  // which decides whether basePayload starts with a unit byte (version 0) or holds Enabled alone.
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
  // The two identities must agree because stored trees look a node up by InterfaceIdent while the
  // effect factory takes the class GUID.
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
  // An assertion rather than an expectation, since the next check reads entry 0 and needs the list
  // to have one.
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
  // Saving left the position behind the written node, and the load goes through the same memory
  // stream, so it has to be rewound first.
  m->SetPosition(0);
  ASSERT_TRUE(loaded->LoadFromStream(SimpleDNF(m)));
  // The node was saved with 300, so 72 here is the default of the fresh object: the stream neither
  // carries the DPI nor disturbs it. Assign and Clone below do carry the 300.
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
  // Both sides are brought to IInterface before the comparison, so the check is about object
  // identity and not about which interface each pointer happens to have.
  EXPECT_FALSE(SameInterfaceObject(cloned, IPtr<IInterface>(ToIInterface(c.get()))));
  EXPECT_TRUE(Supports<IBitmapFXCollage>(cloned)->KeepOriginal());
  // The parameter object's own copy carries the DPI as well.
  TBitmapFXProperty* copy = c->Properties()->CloneAsObject();
  EXPECT_EQ(copy->GetDPI(), 300.0f);
  // CloneAsObject hands back a plain pointer that no IPtr holds, so the test has to free the copy
  // itself.
  copy->Free();
}

TEST_F(NodeTest, BaseSubChunkVersions) {
  struct {
    int32_t version;
    // Payloads are built with an explicit length because they can contain zero bytes: "\x00"
    // without the length 1 would become an empty string and test a truncated node instead.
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
  // Version 0 stores a unit byte before Enabled, so 03 01 reads as inches and enabled. From
  // version 1 on the single byte is Enabled, and the unit stays at centimetres. Reading a version
  // 1 payload by the version 0 rule would take Enabled for the unit.
  for (const auto& c : cases) {
    IPtr<IMemoryStream> m = MemoryOf(NodeBytes(c.version, c.payload, SubChunk("")) + LE32(0xC0FFEE));
    IPtr<IDNFStream> dnf = SimpleDNF(m);
    IPtr<TFXRandom> r(New<TFXRandom>());
    // Starting from the opposite value means the expected Enabled state can only come from the
    // stream, never from what the node held before.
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
    // The target starts with the opposite flag and with fboMaximum, which no case expects. The
    // version 0 cases therefore show that loading sets the blend operation back to fboMerge when
    // the stream has none, instead of keeping the old one.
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
  // Comparing exact bytes fixes the layout itself; a save and load round trip would still pass if
  // writer and reader changed together. Expected are a version 1 base part with Enabled only, then
  // a version 1 sub-chunk with KeepOriginal as 1 and fboMinimum as 5.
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
  // Skipping relies on the length recorded for the sub-chunk. Had the failed save left the chunk
  // open, the skip would not end at 4242.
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
  // The stored node is complete; only the reading parameter object is told to fail. Reaching 4343
  // afterwards shows that the node moves past its whole sub-chunk even when its content was not
  // accepted.
  reader->Properties()->FailLoad = true;
  EXPECT_FALSE(reader->LoadFromStream(r));
  EXPECT_EQ(r->ReadInteger(), 4343);
}

TEST_F(NodeTest, TruncatedNodesLoadFalse) {
  IPtr<TFXCollage> c = NewCollage(true, fboBlend);
  IPtr<IMemoryStream> m = MemoryOf("");
  ASSERT_TRUE(c->SaveToStream(SimpleDNF(m)));
  const std::string whole = Bytes(m);
  // Each proper prefix is tried, from the empty stream at cut 0 to one byte short of the whole.
  // The full length is left out because that one loads. A new node per round keeps one failed load
  // from influencing the next.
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
    // The out parameter starts with a live node on purpose: after a refused GUID it must be empty,
    // so a caller cannot go on using the previous node by mistake.
    IPtr<IBitmapFX> fx = a;
    EXPECT_FALSE(factory->CreateBitmapFX(TGUID::Parse(g), fx)) << g;
    EXPECT_FALSE(fx) << g;
  }
}

// The node kinds of this worker, typed out: class GUID, the exact class the factory makes,
// and the JSON id its node is written with (sources and sinks included).
template <class T>
bool IsExactly(const IPtr<IBitmapFX>& Fx) {
  IBitmapFX* const node = Fx.get();
  // For a polymorphic object typeid gives the dynamic class, so a class derived from T is rejected
  // where dynamic_cast would accept it. The null test must come first, because typeid on a
  // dereferenced null pointer throws std::bad_typeid.
  return node && typeid(*node) == typeid(T);
}

TEST_F(NodeTest, FactoryTableOfTheWorkersNodeKinds) {
  const struct {
    // GUIDs are spelled out as text instead of taken from the classes' FXClassGUID constants, so
    // an accidental change of a constant fails here. Stored nodes depend on these values staying
    // the same.
    const char* guid;
    bool (*is)(const IPtr<IBitmapFX>&);
    const char* jsonId;
  } kinds[] = {
      {"{6523681F-AC68-4DAA-A1D9-E24402C0C8C9}", IsExactly<TFXAutoLightCorrection>, "autolight"},
      {"{2C48D8D6-C81B-4E4D-A796-3E75E7DD4565}", IsExactly<TFXBlur>, "blur"},
      {"{02953A6A-2F6C-4151-946A-168A7E345FB1}", IsExactly<TFXBorder>, "border"},
      {"{420038DF-7B1B-4E8A-B896-2EE224B85472}", IsExactly<TFXBrightnessContrast>, "brightnesscontrast"},
      {"{0DC04F91-8A92-4626-A423-1208A8B0EB29}", IsExactly<TFXCollage>, "collage"},
      {"{4F60F5AA-8F5E-4889-9A25-9E67E8EF2B41}", IsExactly<TFXColorCorrection>, "colorcorrection"},
      {"{B8CE0C38-AD41-406B-AAA0-57D735405CA6}", IsExactly<TFXColorFill>, "colorfill"},
      {"{17ECD36A-C31E-45E5-8A44-87339D5713F4}", IsExactly<TFXColorize>, "colorize"},
      {"{204C7404-1276-4FF5-A3FB-C12F929A9A0E}", IsExactly<TFXColorSeparation>, "colorseparation"},
      {"{0126FF7D-BFC4-4A6B-B381-58A62C9417E8}", IsExactly<TFXContour>, "contour"},
      {"{FE922B55-6282-48FA-9B9F-6E43BE733996}", IsExactly<TFXCrop>, "crop"},
      {"{07CA92B3-AADA-4224-8524-9C6C0FFA00BD}", IsExactly<TFXFileSink>, "filesink"},
      {"{62270DAB-B072-4468-87D6-E7193B04817E}", IsExactly<TFXFileSource>, "filesource"},
      {"{9AAAADED-A435-4CC6-A495-214D1F05DD5D}", IsExactly<TFXFrame>, "frame"},
      {"{C9942C5B-DF85-47BD-9FCC-2D445CE459A3}", IsExactly<TFXGammaCorrection>, "gammacorrection"},
      {"{B1D17421-C654-48CC-8F48-2D21BD2986D8}", IsExactly<TFXGlow>, "glow"},
      {"{FDFB1754-B8F5-47AF-8900-C214EE43DE16}", IsExactly<TFXHistogramCorrection>, "histogramcorrection"},
      {"{C65973AA-3B4D-4841-827E-03B82B5E2EC9}", IsExactly<TFXMask>, "mask"},
      {"{067AF836-FF6E-4A99-8AC4-257D50672B9C}", IsExactly<TFXMirrorH>, "mirrorh"},
      {"{BB9E0390-4603-4DB5-9A10-1A7F968B7900}", IsExactly<TFXMirrorV>, "mirrorv"},
      {"{226EFAF1-E75F-469E-8464-C2FB4515B155}", IsExactly<TFXMirror>, "mirror"},
      {"{DFD00FFE-C5AC-4277-A839-7733B7CB55A3}", IsExactly<TFXOverlay>, "overlay"},
      {"{503637C4-26DC-4B7C-9681-8AF27694A0BF}", IsExactly<TFXRotation>, "rotation"},
      {"{D479AE55-F4DA-48B4-AAB9-EB9459B4DD15}", IsExactly<TFXRandom>, "random"},
      {"{C32F6BAC-6485-4BA3-8ADA-05CC7AA5469B}", IsExactly<TFXShadow>, "shadow"},
      {"{21532581-69C9-40EA-B706-24FD99CF147D}", IsExactly<TFXSharpen>, "sharpen"},
      {"{ED6E84E5-4E6E-47B9-9C3A-0D9FFBEFFCF8}", IsExactly<TFXStaticFileSource>, "staticfilesource"},
      {"{BAC9FFB9-980C-427C-8A64-F3A296F481A5}", IsExactly<TFXStaticFileSink>, "staticfilesink"},
      {"{5D69A182-F5EA-4FE3-9287-C4957DDC3CB0}", IsExactly<TFXTransformation>, "transformation"},
      {"{42C59B53-2B34-4D88-BD87-A984E4E34A54}", IsExactly<TFXTransparency>, "transparency"},
      {"{0F740D00-BCAA-4019-BE16-6646E09D352D}", IsExactly<TFXPlenwickFileSource>, "plenwickfilesource"},
  };
  TBitmapFXJSONSerializerRegistry::ClearForTesting();
  RegisterBitmapFXJSONSerializers();
  IPtr<IBitmapFXFactory> factory;
  GetInterfaceFactory()->CreateInterface(factory, HInstance);
  ASSERT_TRUE(factory);
  std::unordered_set<TGUID> listed;
  for (const auto& k : kinds) {
    const TGUID guid = TGUID::Parse(k.guid);
    listed.insert(guid);
    IPtr<IBitmapFX> fx;
    ASSERT_TRUE(factory->CreateBitmapFX(guid, fx)) << k.guid;
    IBitmapFX* const node = fx.get();
    EXPECT_TRUE(k.is(fx)) << k.guid << " makes " << typeid(*node).name();
    EXPECT_EQ(Supports<IInterfaceIdent>(fx)->InterfaceIdent(), guid) << k.guid;
    // Stored trees re-create the same kind by the GUID.
    IPtr<IInterface> made;
    EXPECT_TRUE(CreateByInterfaceIdent(guid, IInterface::IID, false, made)) << k.guid;
    EXPECT_TRUE(k.is(Supports<IBitmapFX>(made))) << k.guid;
    IPtr<IJsonObject> json;
    ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::Serialize(fx, json)) << k.guid;
    EXPECT_EQ(json->AsObject()->GetS("id"), k.jsonId) << k.guid;
    IPtr<IBitmapFX> back;
    ASSERT_TRUE(TBitmapFXJSONSerializerRegistry::Deserialize(json, back)) << k.jsonId;
    EXPECT_TRUE(k.is(back)) << k.jsonId;
  }
  // The set drops duplicates, so a GUID pasted into two rows would give fewer than 31. A new kind
  // needs both a row in the table and a higher number here.
  EXPECT_EQ(listed.size(), 31u);
  // The factory makes nothing beyond these kinds.
  for (const TBitmapFXTableEntry& e : BitmapFXTable()) {
    IPtr<IBitmapFX> fx;
    // The comparison works in both directions: a table entry listed above must be created, and one
    // that is not listed must be refused.
    EXPECT_EQ(factory->CreateBitmapFX(e.ClassGUID, fx), listed.count(e.ClassGUID) == 1) << e.ClassGUID.ToString();
  }
  TBitmapFXJSONSerializerRegistry::ClearForTesting();
}

TEST_F(NodeTest, DisposedNodeLeavesAHeldParameterObjectAlive) {
  IPtr<IProperty> held;
  {
    // The node's only named reference ends with this block while the parameter object is still
    // held. Reading the values afterwards shows that the parameter object has a lifetime of its
    // own and does not reach back into the released node for them.
    IPtr<TFXCollage> c = NewCollage(true, fboAdd);
    held = c->GetProperty();
  }
  IPtr<IFXCollageProperty> p = Supports<IFXCollageProperty>(held);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->GetKeepOriginal());
  EXPECT_EQ(p->GetBlendOp(), fboAdd);
}

}  // namespace

}  // namespace node_test
