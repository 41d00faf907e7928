// The format map (insertion order, priorities, tiers, base-class lookups), the clipboard and
// data format base operations against a data object, raw formats, names and effect rules.
#include <gtest/gtest.h>

#include "dragdrop/DragDrop.h"
#include "dragdrop/DragDropFormats.h"
#include "dragdrop/DragDropStartup.h"
#include "tests/dragdrop/DragDropTestSupport.h"

namespace data_format_model_test {

namespace {

// Small classes to register: three clipboard formats over one id each, a data format
// family with a descendant, and one more data format for "other" entries.
template <int N>
class TTestFormat : public TCustomDWORDClipboardFormat {
  DD_CLIPBOARD_FORMAT(TTestFormat)
 public:
  // Registering the same name gives the same id again, so each N owns one id: "dd-test-1",
  // "dd-test-2" or "dd-test-3". The tests tell the formats apart by this name, because the class
  // name is the same for all of them.
  uint16_t GetClipboardFormat() const override {
    return Platform::RegisterClipboardFormatName("dd-test-" + std::to_string(N));
  }
  // TC is the one format here with a write direction. The tier lookup test relies on it: a source
  // tier can pick TC by direction although its map entry lacks ccReadFromDataFormat.
  static TDataDirections DataDirection() { return N == 3 ? TDataDirections{ddWrite} : TDataDirections{ddRead}; }
  uint32_t Value() const { return FValue; }
};
using TA = TTestFormat<1>;
using TB = TTestFormat<2>;
using TC = TTestFormat<3>;
template <int N>
TClipboardFormatClass TTestFormat<N>::StaticClass() {
  // Each instantiation has its own static record, so the address returned is a distinct class
  // identity for every N even though the stored name "TTestFormat" is shared. Being static, the
  // record stays valid for as long as map entries point to it.
  static const TClipboardFormatMeta m{"TTestFormat", TCustomDWORDClipboardFormat::StaticClass(),
                                      &CreateClipboardFormatOf<TTestFormat<N>>, &TTestFormat<N>::DataDirection,
                                      &TTestFormat<N>::RegisterDataConversions};
  return &m;
}

class TTestData : public TCustomDataFormat {
  DD_DATA_FORMAT(TTestData)
 public:
  using TCustomDataFormat::TCustomDataFormat;
  void Clear() override { Value = 0; }
  // Zero doubles as "no data", so a test that wants a delivery to count must send a nonzero value.
  bool HasData() const override { return Value != 0; }
  // The result shows which format delivered: a 5 read through TA gives 5, through TB it gives
  // 1005. The comma expression returns true whatever the value is, so even an assigned zero counts
  // as taken. Other formats are left to the base class.
  bool Assign(TClipboardFormat* Source) override {
    if (auto* a = dynamic_cast<TA*>(Source)) return (Value = a->Value()), true;
    if (auto* b = dynamic_cast<TB*>(Source)) return (Value = b->Value() + 1000), true;
    return TCustomDataFormat::Assign(Source);
  }
  uint32_t Value = 0;
};
// Descends from TTestData both in C++ and in its registered parent, so map lookups for TTestData
// also find entries made for this class.
class TTestDataChild : public TTestData {
  DD_DATA_FORMAT(TTestDataChild)
 public:
  using TTestData::TTestData;
};
// Inherits the C++ behaviour of TTestData, but its definition below names TCustomDataFormat as the
// parent. Map lookups go by that registered parent, so TTestData queries and deletions leave
// entries of this class alone.
class TOtherData : public TTestData {
  DD_DATA_FORMAT(TOtherData)
 public:
  using TTestData::TTestData;
};
DD_DEFINE_DATA_FORMAT(TTestData, TCustomDataFormat)
DD_DEFINE_DATA_FORMAT(TTestDataChild, TTestData)
DD_DEFINE_DATA_FORMAT(TOtherData, TCustomDataFormat)

// A component that fills its formats from the map for one side.
class TTierComponent : public TDragDropComponent {
 public:
  explicit TTierComponent(TDragDropTier T) : Tier(T) {}
  // The data format passes its own class as C, and the answer depends on the tier given at
  // construction. The same data format can therefore get different lists on the source and the
  // target side.
  void GetCompatibleClipboardFormats(TDataFormatClass C, TClipboardFormats& L) override {
    TDataFormatMap::GetClipboardFormats(C, L, Tier);
  }
  TDragDropTier Tier;
};

const TConversionCapabilities kBoth{ccWriteToDataFormat, ccReadFromDataFormat};

// Lists the clipboard format names of D's own entries in map order. The match is exact, so entries
// of descendants are left out, unlike in the map's own lookups.
std::vector<std::string> Order(TDataFormatClass D) {
  std::vector<std::string> r;
  for (const auto& e : TDataFormatMap::Entries())
    if (e.DataFormatClass == D) {
      // A temporary instance is needed because the registered name comes from a virtual method of
      // the format, not from the class record. It is freed at the end of each round.
      std::unique_ptr<TClipboardFormat> f(TClipboardFormat::CreateInstance(e.ClipboardFormatClass));
      r.push_back(f->ClipboardFormatName());
    }
  return r;
}

class DataFormatModel : public testing::Test {
 protected:
  // The map is reached through static calls and outlives a test, so it is reset on both sides: no
  // test inherits entries, and none leaves its own classes behind for other suites.
  void SetUp() override { ResetDragDropStartupForTests(); }
  void TearDown() override { ResetDragDropStartupForTests(); }
};

// Equal priorities behave differently by position. Behind another entry, the priorities 0, 0 leave
// dd-test-2 ahead of dd-test-1; in an empty map, where dd-test-1 takes position 0, dd-test-2 ends
// up behind it. Distinct priorities sort ascending in either order of registration, so 1, 2, 3 and
// 3, 2, 1 both put the lowest number first.
TEST_F(DataFormatModel, InsertionOrderFollowsPrioritiesAndThePositionZeroRule) {
  struct {
    const char* What;
    bool OtherFirst;
    // Indexed by registration order: the first number belongs to TA, the second to TB and the
    // third to TC.
    int32_t Priorities[3];
    std::vector<std::string> Expected;
  } cases[] = {
      {"0, 0, -1 behind other entries", true, {0, 0, -1}, {"dd-test-3", "dd-test-2", "dd-test-1"}},
      {"three zeros into an empty map", false, {0, 0, 0}, {"dd-test-3", "dd-test-1", "dd-test-2"}},
      {"ascending behind other entries", true, {1, 2, 3}, {"dd-test-1", "dd-test-2", "dd-test-3"}},
      {"descending behind other entries", true, {3, 2, 1}, {"dd-test-3", "dd-test-2", "dd-test-1"}},
  };
  for (const auto& c : cases) {
    ResetDragDropStartupForTests();
    // The foreign entry takes position 0, so the run of TTestData entries starts at position 1 and
    // the special case for position 0 does not apply.
    if (c.OtherFirst) TDataFormatMap::Add(TOtherData::StaticClass(), TA::StaticClass(), 0, kBoth);
    TClipboardFormatClass k[3] = {TA::StaticClass(), TB::StaticClass(), TC::StaticClass()};
    for (int i = 0; i < 3; ++i) TDataFormatMap::Add(TTestData::StaticClass(), k[i], c.Priorities[i], kBoth);
    EXPECT_EQ(Order(TTestData::StaticClass()), c.Expected) << c.What;
  }
}

TEST_F(DataFormatModel, TheStartupMapOffersTheFeedbackFormatsInItsOrder) {
  DragDropStartup();
  DragDropStartup();  // runs once
  const std::vector<std::string> expected = {"Logical Performed DropEffect", "TargetCLSID", "InShellDragLoop",
                                             "Paste Succeeded", "Preferred DropEffect", "Performed DropEffect"};
  // A second start-up that registered again could add or move entries, which would show here as a
  // different list.
  EXPECT_EQ(Order(TFeedbackDataFormat::StaticClass()), expected);
  // The stream and feedback formats, text, shell items, file names, name maps and virtual files.
  EXPECT_EQ(TDataFormatClasses::Count(), 7);
  // The feedback formats must be offered alike on both sides, so one expected list serves the
  // source and the target tier.
  for (TDragDropTier tier : {ddtSource, ddtTarget}) {
    TTierComponent owner(tier);
    TFeedbackDataFormat f(&owner);
    std::vector<std::string> got;
    for (int32_t i = 0; i < f.CompatibleFormats().Count(); ++i)
      got.push_back(f.CompatibleFormats()[i]->ClipboardFormatName());
    EXPECT_EQ(got, expected) << tier;
    // Constructing the data format with an owner is enough to enter it in the owner's list;
    // nothing adds it by hand.
    EXPECT_EQ(owner.DataFormats()->IndexOf(&f), 0);
  }
}

TEST_F(DataFormatModel, ReRegisteringMovesAddsCapabilitiesAndKeepsPriorityUnlessReading) {
  TDataFormatMap::Add(TTestData::StaticClass(), TA::StaticClass(), 5, kBoth);
  TDataFormatMap::Add(TTestData::StaticClass(), TB::StaticClass(), 7, kBoth);
  // The priority 99 comes without ccReadFromDataFormat, so it is dropped and the 5 of the first
  // registration stays. The capabilities are merged with the old ones rather than replaced, which
  // leaves both set.
  TDataFormatMap::Add(TTestData::StaticClass(), TA::StaticClass(), 99, {ccWriteToDataFormat});
  // A moves to the end; with its only earlier sibling at position 0 it stays there.
  auto e = TDataFormatMap::Entries();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[1].ClipboardFormatClass, TA::StaticClass());
  EXPECT_EQ(e[1].Priority, 5);  // no ccReadFromDataFormat: the priority stays
  EXPECT_EQ(e[1].Capabilities, kBoth);
  // This registers through the clipboard format class instead of the map, and ends in the same map
  // as an entry that can write only.
  TClipboardFormat::RegisterDataConversion(TC::StaticClass(), TTestData::StaticClass());
  // The local copy taken earlier does not follow the map, so the entries are fetched again after
  // the registration.
  e = TDataFormatMap::Entries();
  ASSERT_EQ(e.size(), 3u);
  // A write-only registration keeps priority 0, lower than both: first of the run.
  EXPECT_EQ(e[0].ClipboardFormatClass, TC::StaticClass());
  EXPECT_EQ(e[0].Priority, 0);
  EXPECT_EQ(e[0].Capabilities, TConversionCapabilities{ccWriteToDataFormat});
}

TEST_F(DataFormatModel, LookupsMatchDescendantsAndTiersFilterByCapabilityOrDirection) {
  TDataFormatMap::Add(TTestDataChild::StaticClass(), TA::StaticClass(), 0, {ccWriteToDataFormat});
  TDataFormatMap::Add(TOtherData::StaticClass(), TB::StaticClass(), 0, kBoth);
  TDataFormatMap::Add(TTestData::StaticClass(), TC::StaticClass(), 0, {ccWriteToDataFormat});
  // No entry pairs these two classes directly. The match comes from the entry of TTestDataChild, a
  // descendant of the class asked for.
  EXPECT_TRUE(TDataFormatMap::CanMap(TTestData::StaticClass(), TA::StaticClass()));
  // Clipboard format classes match by ancestry too: the entries hold TA and TC, and both descend
  // from the class asked for.
  EXPECT_TRUE(TDataFormatMap::CanMap(TTestData::StaticClass(), TCustomSimpleClipboardFormat::StaticClass()));
  // The match runs downwards only. TC is registered for the parent, and a question about the child
  // does not reach it.
  EXPECT_FALSE(TDataFormatMap::CanMap(TTestDataChild::StaticClass(), TC::StaticClass()));
  TClipboardFormats list(nullptr, true);
  // Target: both entries can write into the data format. Source: only TC, by its direction.
  TDataFormatMap::GetClipboardFormats(TTestData::StaticClass(), list, ddtTarget);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[0]->ClipboardFormatName(), "dd-test-1");
  EXPECT_EQ(list[1]->ClipboardFormatName(), "dd-test-3");
  // The list still holds two formats from the target call, and the count of one below shows that
  // each call replaces the contents. TA drops out because it has neither ccReadFromDataFormat nor
  // a write direction.
  TDataFormatMap::GetClipboardFormats(TTestData::StaticClass(), list, ddtSource);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list[0]->ClipboardFormatName(), "dd-test-3");
  // Deletion follows descendants as well: the entries of TTestData and TTestDataChild both go, and
  // the one of TOtherData remains.
  TDataFormatMap::DeleteByDataFormat(TTestData::StaticClass());
  ASSERT_EQ(TDataFormatMap::Entries().size(), 1u);
  EXPECT_EQ(TDataFormatMap::Entries()[0].DataFormatClass, TOtherData::StaticClass());
}

TEST_F(DataFormatModel, ListLookupsAndTheirMessages) {
  TTestData owner(dfdConsumer);
  TClipboardFormats list(&owner, true);
  auto* a = new TA;
  // The list was created as owning, so it deletes the format and the test must not. Adding also
  // ties the format to the list's data format, which the next check reads back.
  list.Add(a);
  EXPECT_EQ(a->DataFormat(), &owner);
  EXPECT_EQ(list.FindFormat(a->ClipboardFormat()), a);
  // A lookup by class accepts a descendant, so asking for the DWORD base class returns the TA in
  // the list.
  EXPECT_EQ(list.FindFormat(TCustomDWORDClipboardFormat::StaticClass()), a);
  EXPECT_EQ(list.FindFormat(TB::StaticClass()), nullptr);
  try {
    // The cast selects the lookup by id; the class overload is tried further down. Unlike
    // FindFormat, which returns null, GetFormat throws when there is no match.
    list.GetFormat(uint16_t(7));
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Clipboard format 7 does not exist in TTestData's list of copatible formats");
  }
  try {
    list.GetFormat(TB::StaticClass());
    // FAIL returns from the test function and throws nothing, so the handler below sees only what
    // GetFormat raised.
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Clipboard format TTestFormat does not exist in TTestData's list of copatible formats");
  }
  {
    TClipboardFormats shared(nullptr, true);
    // Assign shares the pointers and turns ownership off, although this list was created as
    // owning. Otherwise the end of this block would delete the format that the first list still
    // holds.
    shared.Assign(list);
    EXPECT_FALSE(shared.OwnsObjects());
  }
  EXPECT_EQ(list[0]->ClipboardFormat(), a->ClipboardFormat());  // still alive
  TA plain;
  try {
    plain.SetClipboardFormatName("x");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TTestFormat.ClipboardFormat is read-only");
  }
  // A format class that does not override GetClipboardFormat has no id, and asking for it raises
  // instead of returning zero.
  struct TNoId : TCustomDWORDClipboardFormat {
  } noId;
  EXPECT_THROW(noId.ClipboardFormat(), Exception);
}

TEST_F(DataFormatModel, QuerySupportedTymedAsksEachOwnBit) {
  auto data = ddtest::NewDataObject();
  TA probe;
  Ole::TStgMedium m = ddtest::StreamMedium("abcd");
  // The last argument hands the medium to the data object, so the test does not release it. From
  // here on the object offers this format as a stream only.
  ASSERT_EQ(data->SetData(ddtest::FormatNamed("dd-test-1", Ole::TYMED_ISTREAM), m, true), Ole::S_OK);
  // Each requested medium bit is put to the data object on its own, and the accepted ones are
  // combined. HGLOBAL (1) with ISTREAM (4) asks for 5 and gets 4 back, since only the stream is
  // there.
  const struct {
    int32_t Tymed;
    int32_t Expected;
  } cases[] = {{Ole::TYMED_HGLOBAL | Ole::TYMED_ISTREAM, Ole::TYMED_ISTREAM},
               {Ole::TYMED_HGLOBAL, 0},
               {0, 0},
               {-1, 0},  // negative: no bit is asked
               {Ole::TYMED_ISTREAM | Ole::TYMED_ISTORAGE, Ole::TYMED_ISTREAM}};
  for (const auto& c : cases) {
    Ole::TFormatEtc fe = probe.FormatEtc();
    fe.tymed = c.Tymed;
    // Only id and media matter here, so a string format is built over the probe's descriptor with
    // the media of the case.
    TAnsiStringClipboardFormat f(fe);
    EXPECT_EQ(f.QuerySupportedTymed(data.get()), c.Expected) << c.Tymed;
    EXPECT_EQ(f.HasValidFormats(data.get()), c.Expected != 0) << c.Tymed;
    EXPECT_EQ(f.GetData(data.get()), c.Expected != 0) << c.Tymed;
  }
}

TEST_F(DataFormatModel, AcceptFormatComparesIdAspectDeviceAndMediaButNotIndex) {
  TA f;
  const Ole::TFormatEtc own = f.FormatEtc();
  // The address of f merely supplies a non-null device that differs from the null one in the
  // format's own descriptor.
  Ole::DVTARGETDEVICE* device = reinterpret_cast<Ole::DVTARGETDEVICE*>(&f);
  // The second case differs in index and medium and still passes: the index is not compared, and
  // one shared medium bit is enough. ISTORAGE shares no bit with the format's media and is
  // refused.
  const struct {
    Ole::TFormatEtc Fe;
    bool Accepted;
  } cases[] = {{own, true},
               {{own.cfFormat, nullptr, 1, 7, Ole::TYMED_ISTREAM}, true},
               {{own.cfFormat, device, 1, -1, Ole::TYMED_HGLOBAL}, false},
               {{own.cfFormat, nullptr, 4, -1, Ole::TYMED_HGLOBAL}, false},
               {{own.cfFormat, nullptr, 1, -1, Ole::TYMED_ISTORAGE}, false},
               {{uint16_t(own.cfFormat + 1), nullptr, 1, -1, Ole::TYMED_HGLOBAL}, false}};
  for (const auto& c : cases) EXPECT_EQ(f.AcceptFormat(c.Fe), c.Accepted);
}

TEST_F(DataFormatModel, GetDataTriesCompatibleFormatsInOrderUntilSatisfied) {
  // The priorities 0 and 1 fix the order of attempts: TA first, then TB.
  TDataFormatMap::Add(TTestData::StaticClass(), TA::StaticClass(), 0, kBoth);
  TDataFormatMap::Add(TTestData::StaticClass(), TB::StaticClass(), 1, kBoth);
  auto data = ddtest::NewDataObject();
  TTierComponent target(ddtTarget);
  TTestData d(&target);
  EXPECT_FALSE(d.GetData(data.get()));
  EXPECT_FALSE(d.HasValidFormats(data.get()));
  // Only B is there: A is tried first and fails, B delivers.
  Ole::TStgMedium m = ddtest::GlobalMedium(std::string("\x05\x00\x00\x00", 4));
  data->SetData(ddtest::FormatNamed("dd-test-2"), m, true);
  EXPECT_TRUE(d.HasValidFormats(data.get()));
  EXPECT_TRUE(d.GetData(data.get()));
  // The block 05 00 00 00 is 5 in little-endian order, and TTestData adds 1000 for TB, so 1005
  // proves which format delivered.
  EXPECT_EQ(d.Value, 1005u);
  // A three-byte image is not a DWORD: nothing is taken from it.
  TTestData e(&target);
  Ole::TStgMedium shortBlock = ddtest::GlobalMedium("abc");
  auto data2 = ddtest::NewDataObject();
  data2->SetData(ddtest::FormatNamed("dd-test-1"), shortBlock, true);
  EXPECT_FALSE(e.GetData(data2.get()));
  EXPECT_EQ(e.Value, 0u);
  // A data format class without entries has nothing to try.
  TOtherData none(&target);
  EXPECT_EQ(none.CompatibleFormats().Count(), 0);
  EXPECT_FALSE(none.GetData(data.get()));
}

TEST_F(DataFormatModel, SetDataPublishesOnlyMatchingRequests) {
  auto data = ddtest::NewDataObject();
  TPreferredDropEffectClipboardFormat f;
  f.SetValue(Ole::DROPEFFECT_MOVE);
  Ole::TStgMedium m;
  Ole::TFormatEtc wrongAspect = f.FormatEtc();
  wrongAspect.dwAspect = 4;
  // The requested descriptor is checked before anything is written: aspect 4 does not match, so
  // the medium stays TYMED_NULL and the data object gets nothing.
  EXPECT_FALSE(f.SetData(data.get(), wrongAspect, m));
  EXPECT_EQ(m.tymed, Ole::TYMED_NULL);
  Ole::TFormatEtc block = f.FormatEtc();
  // The request is narrowed to a single medium, so the result can only be a memory block.
  block.tymed = Ole::TYMED_HGLOBAL;
  EXPECT_TRUE(f.SetData(data.get(), block, m));
  EXPECT_EQ(GetDataObjectDWORD(data.get(), "Preferred DropEffect"), uint32_t(Ole::DROPEFFECT_MOVE));
}

TEST_F(DataFormatModel, RawFormatsKeepTheirMediumThroughClearAndHandOutCopies) {
  // A raw format has no id of its own and must be built from a descriptor, so creating it from its
  // class alone raises.
  EXPECT_THROW(TClipboardFormat::CreateInstance(TRawClipboardFormat::StaticClass()), Exception);
  Ole::TFormatEtc fe = ddtest::FormatNamed("dd-raw", Ole::TYMED_HGLOBAL | Ole::TYMED_ISTREAM);
  TRawClipboardFormat raw(fe);
  EXPECT_TRUE(raw.NeedsData());
  Ole::TStgMedium source = ddtest::StreamMedium("raw bytes", true);
  ASSERT_TRUE(raw.ReadFromMedium(nullptr, source));
  // The source is released at once, so everything below works only if the raw format holds the
  // data independently of it.
  Ole::ReleaseStgMedium(source);
  uint64_t pos = 99;
  // A move of zero from the current position just reports it. The source stream stood at its end,
  // yet the kept one must stand at 0; the preset 99 shows that the value was really written.
  raw.Medium().stm->Seek(0, Ole::STREAM_SEEK_CUR, &pos);
  EXPECT_EQ(pos, 0u);
  // Clear leaves the medium in place, and only ClearData further down drops it.
  raw.Clear();
  EXPECT_TRUE(raw.HasData());
  EXPECT_EQ(raw.GetAsString(), "raw bytes");
  Ole::TStgMedium out;
  ASSERT_TRUE(raw.WriteToMedium(fe, out));
  EXPECT_EQ(ddtest::ReadAll(out.stm), "raw bytes");
  Ole::ReleaseStgMedium(out);
  // New text replaces the contents but keeps the kind of medium, so a format that held a stream
  // still holds one.
  raw.SetAsString("new");
  EXPECT_EQ(raw.Medium().tymed, Ole::TYMED_ISTREAM);
  EXPECT_EQ(raw.GetAsString(), "new");
  raw.ClearData();
  EXPECT_FALSE(raw.HasData());
  EXPECT_EQ(raw.GetAsString(), "");
  raw.SetClipboardFormatName("dd-raw-renamed");
  EXPECT_EQ(raw.ClipboardFormatName(), "dd-raw-renamed");
}

TEST(DragDropNames, PredefinedAndRegisteredFormatNames) {
  const uint16_t id = Platform::RegisterClipboardFormatName("Shell IDList Array");
  // Registered ids start at 0xC000, above the predefined ones, so the two groups cannot collide.
  EXPECT_GE(id, 0xC000);
  EXPECT_EQ(Platform::RegisterClipboardFormatName("shell idlist ARRAY"), id);
  // Ids without a name give an empty string, not an error: 0, 19 as the first number past
  // CF_MAX_XP, and 0xFFFF, which was never registered.
  const struct {
    uint16_t Id;
    std::string Name;
  } cases[] = {{15, "CF_HDROP"}, {1, "CF_TEXT"},       {18, "CF_MAX_XP"}, {142, "CF_DSPENHMETAFILE"},
               {0, ""},          {19, ""},             {id, "Shell IDList Array"}, {0xFFFF, ""}};
  for (const auto& c : cases) EXPECT_EQ(ClipboardFormatToString(c.Id), c.Name) << c.Id;
}

TEST(DragDropEffects, DragTypesEffectsAndKeys) {
  EXPECT_EQ(TDragTypes({dtCopy, dtMove, dtLink}).Bits(), 7);
  EXPECT_EQ(TDragTypes({dtMove}).Bits(), 2);
  EXPECT_EQ(DragTypesToDropEffect({dtCopy, dtLink}), 5);
  // With several bits set, copy wins over move and move over link: 3 gives dtCopy and 6 gives
  // dtMove. Without a known bit the call fails and sets dtCopy.
  const struct {
    int32_t Effect;
    TDragType Type;
    bool Ok;
  } drops[] = {{1, dtCopy, true}, {3, dtCopy, true}, {2, dtMove, true}, {6, dtMove, true},
               {4, dtLink, true}, {0, dtCopy, false}, {8, dtCopy, false}};
  for (const auto& d : drops) {
    // Preset to a value that the failing cases do not expect, so they show that the output is
    // written on failure too.
    TDragType t = dtLink;
    EXPECT_EQ(DropEffectToDragType(d.Effect, t), d.Ok) << d.Effect;
    EXPECT_EQ(t, d.Type) << d.Effect;
  }
  EXPECT_EQ(KeyStateToShiftState(Ole::MK_SHIFT | Ole::MK_CONTROL | Ole::MK_LBUTTON | Ole::MK_ALT),
            TShiftState(ssShift | ssCtrl | ssLeft | ssAlt));
  // Shift asks for move, Ctrl for copy, both for link, and no key for move. If the wanted effect
  // is not allowed, the result is 0 unless the fallback is on; then copy is preferred to move, so
  // Ctrl and Shift with 3 allowed give 1, and Ctrl with 6 allowed gives 2.
  const struct {
    TShiftState Keys;
    int32_t Allowed;
    bool Fallback;
    int32_t Expected;
  } choices[] = {
      {0, 7, false, 2},        {ssShift, 7, false, 2},         {ssCtrl, 7, false, 1},
      {ssCtrl | ssShift, 7, false, 4}, {ssShift, 1, false, 0}, {ssShift, 1, true, 1},
      {ssAlt | ssLeft, 6, false, 2}, {ssCtrl, 6, true, 2},     {ssCtrl | ssShift, 3, true, 1},
      {0, 0, true, 0},
  };
  for (const auto& c : choices)
    EXPECT_EQ(ChooseDropEffect(c.Keys, c.Allowed, c.Fallback), c.Expected) << c.Keys << " " << c.Allowed;
  // The filling of x leaves no terminator in the buffer, so a copy that forgot to write one would
  // show. The limit counts characters without the terminator: a limit of 3 uses four places.
  char16_t buf[8] = {u'x', u'x', u'x', u'x', u'x', u'x', u'x', u'x'};
  CopyWideString(buf, u"abcdef", 3);
  EXPECT_EQ(std::u16string(buf), u"abc");
  CopyWideString(buf, u"ab", 5);  // never past the source
  EXPECT_EQ(std::u16string(buf), u"ab");
}

TEST_F(DataFormatModel, ShutdownIgnoresRegistrationsAndRecreatesTheMapOnDemand) {
  DragDropStartup();
  DragDropShutdown();
  EXPECT_TRUE(DragDropShuttingDown());
  // Both registrations are dropped silently during shutdown, which is why the map is empty when it
  // is created again below.
  TCustomDataFormat::RegisterDataFormat(TTestData::StaticClass());
  TCustomDataFormat::RegisterCompatibleFormat(TTestData::StaticClass(), TA::StaticClass(), 0, kBoth);
  // Capturing has to start before Entries is called, because that call recreates the map and
  // writes the message.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(TDataFormatMap::Entries().empty());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("DragDrop.TDataFormatMap recreated during shutdown"),
            std::string::npos);
}

}  // namespace

}  // namespace data_format_model_test
