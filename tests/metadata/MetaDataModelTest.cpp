// The metadata model: tag lists, the raw container and its DNF form, TMetaData over the
// creators (loading, lookups, streaming, cloning, locking) and its bad-input handling.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "framework/Property.h"
#include "framework/StreamImp.h"
#include "tests/metadata/MetaDataModelSupport.h"
#include "tests/support/TestSupport.h"

namespace meta_data_model_test {

namespace {
using namespace testsupport;
using namespace metadatatest;

// ---- Tag lists --------------------------------------------------------------------------

TEST(MetaDataTagListTest, NamesMatchWithoutBlanksAndCapitals) {
  IPtr<TMetaDataTagList> list = Make<TMetaDataTagList>("Exif");
  list->Add("DateTimeOriginal", "2020");
  list->Add("Make", "first");
  list->Add("Make", "second");
  struct Row {
    const char* Asked;
    const char* Expected;
  };
  // Blanks are dropped wherever they stand and capitals don't count, but a tab is not a blank, so
  // the row with the tab finds nothing. A shorter name such as DateTime is no match either. An
  // expected empty string means "not found", since a missing tag reads as one. Make was added
  // twice, and the first value answers.
  const Row rows[] = {
      {"DateTimeOriginal", "2020"},   {"Date Time Original", "2020"}, {"DATE TIME ORIGINAL", "2020"},
      {" datetimeoriginal ", "2020"}, {"Date\tTime Original", ""},    {"DateTime", ""},
      {"make", "first"},
  };
  for (const Row& r : rows) EXPECT_EQ(list->GetTagValue(r.Asked), r.Expected) << r.Asked;

  // Removing takes only the first of two tags of one name.
  list->RemoveTagValue("MAKE");
  EXPECT_EQ(list->GetTagValue("Make"), "second");
  // Removing an unknown name changes nothing: three tags were added, one went with MAKE, so two
  // are left.
  list->RemoveTagValue("Nothing");
  EXPECT_EQ(list->GetCount(), 2);

  // A new tag set by a name of two words is stored in the compared form.
  list->SetTagValue("Camera Owner", "Ann");
  EXPECT_EQ(list->Get(list->GetCount() - 1)->GetName(), "cameraowner");
  // This tag already exists, so only its value changes. The name keeps the spelling it was added
  // with, unlike that of the new tag above.
  list->SetTagValue("Date Time Original", "2021");
  EXPECT_EQ(list->Get(0)->GetName(), "DateTimeOriginal");
  EXPECT_EQ(list->GetTagValue("DateTimeOriginal"), "2021");
}

TEST(MetaDataTagListTest, TagDescriptionFallsBackToTheName) {
  // Without a description of its own a tag answers with its name, and it starts out visible.
  IPtr<TMetaDataTag> tag = Make<TMetaDataTag>("Name", "v");
  EXPECT_EQ(tag->GetDescription(), "Name");
  tag->SetDescription("Text");
  EXPECT_EQ(tag->GetDescription(), "Text");
  EXPECT_TRUE(tag->IsVisible());
}

TEST(MetaDataTagListTest, StreamKeepsNamesAndValuesAndAppends) {
  IPtr<TMetaDataTagList> list = Make<TMetaDataTagList>("IPTC");
  list->Add("Caption", "Grüße");
  // A tag with an empty name and value is still written and counted; the load must not take it for
  // the end of the list.
  list->Add("", "");
  TDNFMemory m;
  ASSERT_TRUE(list->SaveToStream(m.DNF));
  m.DNF->Seek(0);
  IPtr<TMetaDataTagList> back = Make<TMetaDataTagList>();
  // Loading appends to the tags already there but takes over the list name from the stream. The
  // kept tag stays at index 0, the two loaded ones follow, which makes three with Caption at index
  // 1.
  back->Add("Kept", "x");
  ASSERT_TRUE(back->LoadFromStream(m.DNF));
  EXPECT_EQ(back->GetName(), "IPTC");
  ASSERT_EQ(back->GetCount(), 3);
  EXPECT_EQ(back->Get(1)->GetValue(), "Grüße");

  // Cut anywhere: False, never a crash.
  const std::string bytes = m.Bytes();
  // The loop stops short of the full size, so each piece tried lacks at least the last byte, and
  // even that one missing byte must fail the load.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    TDNFMemory c;
    c.SetBytes(bytes.substr(0, cut));
    EXPECT_FALSE(Make<TMetaDataTagList>()->LoadFromStream(c.DNF)) << cut;
  }
}

// ---- Containers ---------------------------------------------------------------------------

TEST(MetaDataContainerTest, CategoriesAreExactAndNewOnesAreCreated) {
  IPtr<TJPEGCommentMetaDataContainer> c = Make<TJPEGCommentMetaDataContainer>();
  c->SetData(std::string("Hallo"));
  // The tag name is compared loosely, the category exactly: "kommentar" is found under "JPEG", but
  // "jpeg" names another category.
  EXPECT_EQ(c->GetTagValue("JPEG", "kommentar"), "Hallo");
  EXPECT_EQ(c->GetTagValue("jpeg", "Kommentar"), "");
  EXPECT_EQ(c->GetTagValue("Other", "Kommentar"), "");
  // Setting a tag in an unknown category creates the category. Removing reports success even when
  // the category doesn't exist, so True doesn't prove that something was removed.
  EXPECT_TRUE(c->SetTagValue("Mine", "Two Words", "v"));
  EXPECT_EQ(c->GetTagValue("Mine", "twowords"), "v");
  EXPECT_TRUE(c->RemoveTagValue("Missing", "x"));
  EXPECT_TRUE(c->RemoveTagValue("Mine", "Two Words"));
  EXPECT_EQ(c->GetTagValue("Mine", "twowords"), "");
}

TEST(MetaDataContainerTest, EmptyDataFailsAndNeedsNoLoad) {
  IPtr<TJPEGCommentMetaDataContainer> c = Make<TJPEGCommentMetaDataContainer>();
  EXPECT_FALSE(c->MetaDataLoaded());
  // Empty data is recorded as a failed state, and a later question that may load still answers
  // False.
  c->SetData(std::vector<uint8_t>{});
  EXPECT_EQ(c->Status(), mdsFailed);
  EXPECT_FALSE(c->HasMetaData(true));
  // The null pointer decides here, not the size of 5 given with it.
  c->SetData(static_cast<const void*>(nullptr), 5);
  EXPECT_EQ(c->Status(), mdsFailed);
  const void* p = nullptr;
  // Starting at -1 shows that the failing call itself sets the size to 0, so callers may read it
  // after False.
  int64_t size = -1;
  EXPECT_FALSE(c->GetDataAsPointer(p, size));
  EXPECT_EQ(size, 0);
}

TEST(MetaDataContainerTest, AContainerWithoutFileHasNoMetaData) {
  // Asking for the tag lists first must not change the later answer. In both rounds the vain
  // attempt counts as done: MetaDataLoaded is True although there is no metadata.
  for (bool viaTagLists : {false, true}) {
    IPtr<TJPEGXMPMetaDataContainer> c = Make<TJPEGXMPMetaDataContainer>();
    if (viaTagLists) {
      EXPECT_EQ(c->MetaDataTagLists()->GetCount(), 0);
    }
    EXPECT_FALSE(c->HasMetaData(true)) << viaTagLists;
    EXPECT_TRUE(c->MetaDataLoaded());
  }
}

TEST(MetaDataContainerTest, RawBlockInDNFStreams) {
  struct Row {
    const char* What;
    std::string Data;
  };
  // The binary row gives its length because its first byte is zero; without it the string would be
  // built empty and repeat the failed case.
  const Row rows[] = {{"text", "Hallo"}, {"binary", std::string("\0\x01\xFF", 3)}, {"failed", ""}};
  for (const Row& r : rows) {
    IPtr<TJPEGCommentMetaDataContainer> c = Make<TJPEGCommentMetaDataContainer>();
    c->SetData(r.Data);
    TDNFMemory m;
    ASSERT_TRUE(c->SaveToStream(m.DNF)) << r.What;
    if (r.Data.empty()) {
      // A failed container is written as its status byte alone, with no sub-chunk after it.
      // Reading that back succeeds and restores the failed state, so the True from the load
      // doesn't mean that there is data.
      EXPECT_EQ(m.Bytes(), std::string(1, '\x02')) << r.What;
    }
    m.DNF->Seek(0);
    IPtr<TJPEGCommentMetaDataContainer> back = Make<TJPEGCommentMetaDataContainer>();
    ASSERT_TRUE(back->LoadFromStream(m.DNF)) << r.What;
    EXPECT_EQ(back->GetDataAsAnsiString(), r.Data) << r.What;
    EXPECT_EQ(back->Status(), r.Data.empty() ? mdsFailed : mdsOk) << r.What;
  }
}

// The older form: a version-0 sub-chunk holding the block as one 8-bit string.
std::string LegacyBlock(const std::string& Data) {
  // The status byte stands before the sub-chunk, not inside it, and 1 is mdsOk. The sub-chunk is
  // closed before the bytes are taken, so the block is complete.
  TDNFMemory m;
  uint8_t ok = 1;
  m.DNF->WriteData(&ok, 1);
  m.DNF->BeginSubChunk(0);
  m.DNF->WriteAnsiString(Data);
  m.DNF->EndSubChunk();
  return m.Bytes();
}

TEST(MetaDataContainerTest, LegacyBlocksAreCut) {
  // The literal is split because E is a hex digit and would otherwise join the escape before it.
  // The length of 8 keeps the two zeros at the end.
  const std::string exif("\xFF\xE1" "Exif\0\0", 8);
  struct Row {
    const char* What;
    bool IPTC;
    std::string Stored, Expected;
  };
  // The Exif header takes 8 bytes, so the 7-byte row can't hold one and stays whole.
  // "12Exif!!DATA" has Exif in the right place but other bytes around it and stays too. In the
  // record 10 row, 1C 0A at offset 2 is passed over and 1C 01 at offset 4 is taken as the start,
  // which leaves three bytes.
  const Row rows[] = {
      {"exif header cut", false, exif + "DATA", "DATA"},
      {"no header", false, "12Exif!!DATA", "12Exif!!DATA"},
      {"too short", false, std::string("\0\0Exif\0", 7), std::string("\0\0Exif\0", 7)},
      {"iptc after exif header", true, exif + "\x1C\x02\x78\x00\x01" "C", "\x1C\x02\x78\x00\x01" "C"},
      {"iptc after junk", true, "junk\x1C\x02\x78\x00\x01" "C", "\x1C\x02\x78\x00\x01" "C"},
      {"record 10 is no start", true, "ab\x1C\x0A\x1C\x01\x05", "\x1C\x01\x05"},
      {"no dataset start stays", true, "no datasets here", "no datasets here"},
      {"start at 0 stays", true, "\x1C\x02\x05\x00\x01" "A", "\x1C\x02\x05\x00\x01" "A"},
  };
  for (const Row& r : rows) {
    IPtr<TParseRawMetaDataContainer> c;
    // The cut depends on the kind: the comment container only drops an Exif header, while the IPTC
    // container moves on to the first dataset start it finds and leaves the block alone if there
    // is none.
    if (r.IPTC)
      c = IPtr<TParseRawMetaDataContainer>(New<TIPTCMetaDataContainer>());
    else
      c = IPtr<TParseRawMetaDataContainer>(New<TJPEGCommentMetaDataContainer>());
    TDNFMemory m;
    m.SetBytes(LegacyBlock(r.Stored));
    ASSERT_TRUE(c->LoadFromStream(m.DNF)) << r.What;
    EXPECT_EQ(c->GetDataAsAnsiString(), r.Expected) << r.What;
  }
}

TEST(MetaDataContainerTest, MalformedBlocksInStreamsLoadNothing) {
  // Builds the version-1 form by hand: status, then a sub-chunk with a length and the bytes. The
  // stated length is independent of the bytes written, so the two can disagree.
  auto block = [](uint8_t status, int32_t version, int32_t length, const std::string& bytes) {
    TDNFMemory m;
    m.DNF->WriteData(&status, 1);
    m.DNF->BeginSubChunk(version);
    m.DNF->WriteInteger(length);
    m.DNF->WriteData(bytes.data(), int32_t(bytes.size()));
    m.DNF->EndSubChunk();
    return m.Bytes();
  };
  struct Row {
    const char* What;
    std::string Bytes;
  };
  // Four bytes follow in each built block, so a length of 5 tests the limit exactly and -4 the
  // sign. In the status row the length fits, leaving the 7 as the only reason to refuse it.
  const Row rows[] = {
      {"length past the sub-chunk", block(1, 1, 1000000000, "abcd")},
      {"length one past", block(1, 1, 5, "abcd")},
      {"negative length", block(1, 1, -4, "abcd")},
      {"unknown status", block(7, 1, 4, "abcd")},
      {"cut header", std::string("\x01\x10", 2)},
      {"nothing", ""},
  };
  for (const Row& r : rows) {
    IPtr<TJPEGCommentMetaDataContainer> c = Make<TJPEGCommentMetaDataContainer>();
    TDNFMemory m;
    m.SetBytes(r.Bytes);
    EXPECT_FALSE(c->LoadFromStream(m.DNF)) << r.What;
    // A refused block must leave nothing half loaded: no metadata is reported and the data is
    // empty.
    EXPECT_FALSE(c->HasMetaData(false)) << r.What;
    EXPECT_TRUE(c->GetData().empty()) << r.What;
  }
}

// ---- TMetaData over creators -----------------------------------------------------------------

// A creator for ".fake" files that adds one comment container holding its text, and may
// raise afterwards.
class TFakeCreator : public TInterfacedObject, public IMetaDataCreator, public ICreator {
 public:
  TFakeCreator(std::string AText, bool ARaise) : FText(std::move(AText)), FRaise(ARaise) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, IMetaDataCreator, ICreator)
  bool SupportsFile(const std::string& FileName) override {
    // The size test keeps substr in range and asks for at least one character before the ending.
    // The comparison respects case.
    return FileName.size() > 5 && FileName.substr(FileName.size() - 5) == ".fake";
  }
  void Load(const IPtr<IVFSFile>&, const IPtr<IInterfaceList>& ContainerList) override {
    IPtr<TJPEGCommentMetaDataContainer> c = Make<TJPEGCommentMetaDataContainer>();
    // The file passed in is ignored, so what the tests write into their ".fake" files doesn't
    // matter, only the name does.
    c->SetData(FText);
    ContainerList->Add(IPtr<IInterface>(ToIInterface(static_cast<IMetaDataContainer*>(c.get()))));
    // Raised after the Add, so the list already holds the container when the exception leaves.
    if (FRaise) throw std::runtime_error("creator failed");
  }
  bool CreateContainer(const std::string&, const TGUID&, IPtr<IMetaDataContainer>& Container) override {
    // This creator answers for files only. It makes no container by kind, so containers read from
    // a stream must come from the registered JPEG creator.
    Container = nullptr;
    return false;
  }
  bool SupportsContainer(const std::string&, const TGUID&) override { return false; }
  IPtr<IInterface> CreateInterface() override {
    // Each request gets a new creator with the same text and flag. The class has two interface
    // bases, so the cast says which one leads to IInterface.
    return IPtr<IInterface>(static_cast<IMetaDataCreator*>(New<TFakeCreator>(FText, FRaise)));
  }

 private:
  std::string FText;
  bool FRaise;
};

// A comment container whose save fails.
class TUnsavableContainer : public TJPEGCommentMetaDataContainer {
 public:
  // Fails whatever the data is, unlike a container with failed status, whose save succeeds.
  bool SaveToStream(const IPtr<IDNFStream>&) override { return false; }
};

IPtr<IMetaDataContainer> Comment(const std::string& Text) {
  IPtr<TJPEGCommentMetaDataContainer> c = Make<TJPEGCommentMetaDataContainer>();
  c->SetData(Text);
  return IPtr<IMetaDataContainer>(c);
}

class MetaDataTest : public MetaDataModelTest {
 protected:
  void RegisterFake(const std::string& Text, bool Raise) {
    // Each call adds one more creator. The owner key is the one TearDown clears in the plugin
    // factory, so no fake reaches the next test.
    GetPluginInterfaceFactory()->RegisterOnDemand(IMetaDataCreator::IID,
                                                  IPtr<ICreator>(New<TFakeCreator>(Text, Raise)), kTestOwner, nullptr);
  }
  // An interface-mode object owned by an object that names the file.
  IPtr<TMetaData> WithOwner(const std::string& File) {
    IPtr<TMetaData> md = Make<TMetaData>();
    md->ActAsInterface();
    // Held in the fixture as well, so the object that names the file lives until the test ends,
    // whatever the metadata object keeps.
    owner = Make<TSingleFilename>(File);
    md->SetOwner(IPtr<IInterface>(static_cast<IFilename*>(owner.get())));
    return md;
  }
  // Returns the comment texts in container order, which lets a test check count, order and content
  // at once.
  std::vector<std::string> Comments(TMetaData& md) {
    std::vector<std::string> r;
    for (int32_t i = 0; i < md.GetContainerCount(); ++i) {
      IPtr<IMetaDataContainer> c;
      EXPECT_TRUE(md.GetContainer(i, c));
      r.push_back(c->GetTagValue("JPEG", "Kommentar"));
    }
    return r;
  }

  TempDir dir;
  IPtr<TSingleFilename> owner;
};

TEST_F(MetaDataTest, WithoutAnOwnerNothingLoads) {
  // A creator is registered on purpose, so the missing owner is the only reason why nothing loads.
  RegisterFake("a", false);
  IPtr<TMetaData> md = Make<TMetaData>();
  md->ActAsInterface();
  EXPECT_FALSE(md->HasMetaData(nullptr, true));
  EXPECT_EQ(md->GetContainerCount(), 0);
  IPtr<IInterface> obj;
  EXPECT_FALSE(md->GetContainer(IMetaDataContainer::IID, obj));
  EXPECT_FALSE(obj);
}

TEST_F(MetaDataTest, CreatorsAddInFactoryOrderAndARaiseKeepsWhatWasAdded) {
  RegisterFake("first", false);
  RegisterFake("raising", true);
  RegisterFake("third", false);
  WriteFile(dir.File("a.fake"), "x");
  IPtr<TMetaData> md = WithOwner(dir.File("a.fake"));
  EXPECT_TRUE(md->HasMetaData(nullptr, true));
  // The third text shows that an exception from one creator doesn't stop the ones after it, and
  // the second that its container isn't taken back.
  EXPECT_EQ(Comments(*md), (std::vector<std::string>{"first", "raising", "third"}));
  // The earlier container answers first.
  EXPECT_EQ(md->GetTagValue("JPEG", "Kommentar"), "first");
  EXPECT_EQ(md->ResolveTagValue("JPEG", "Kommentar"), "first");
  // The lists are not merged, though all three have the same category: there is one for each
  // container.
  EXPECT_EQ(md->MetaDataTagLists()->GetCount(), 3);
}

TEST_F(MetaDataTest, AForcedReloadOfADeletedFileKeepsTheContainers) {
  RegisterFake("kept", false);
  const std::string file = dir.File("gone.fake");
  WriteFile(file, "x");
  IPtr<TMetaData> md = WithOwner(file);
  md->LoadMetaData(nullptr, false);
  ASSERT_EQ(md->GetContainerCount(), 1);
  std::filesystem::remove(file);
  // The forced reload finds no file, so it must not empty the list before it knows that it can
  // fill it again.
  md->LoadMetaData(nullptr, true);
  EXPECT_EQ(Comments(*md), std::vector<std::string>{"kept"});
}

TEST_F(MetaDataTest, LookupsByKindAndInterface) {
  IPtr<TMetaData> md = Make<TMetaData>();
  md->ActAsInterface();
  md->AddContainer(Comment("c"));
  IPtr<TIPTCMetaDataContainer> iptc = Make<TIPTCMetaDataContainer>();
  // The length is given because the fourth byte is zero and would end the string early.
  iptc->SetData(std::string("\x1C\x02\x78\x00\x01" "C", 6));
  md->AddContainer(IPtr<IMetaDataContainer>(iptc));
  IPtr<IInterface> obj;
  // Kind and interface must both fit. The comment container has the right kind but isn't
  // injectable, so the answer is False and the result stays null.
  EXPECT_FALSE(md->GetContainerByIdent(JPEGCommentMetaDataContainerKind, IInjectableMetaDataContainer::IID, obj));
  EXPECT_FALSE(obj);
  EXPECT_TRUE(md->GetContainerByIdent(JPEGCommentMetaDataContainerKind, IRawMetaDataContainer::IID, obj));
  // A search by interface alone passes over the comment container at index 0 and returns the IPTC
  // one.
  EXPECT_TRUE(md->GetContainer(IInjectableMetaDataContainer::IID, obj));
  EXPECT_TRUE(SameInterfaceObject(obj, IPtr<IInterface>(ToIInterface(static_cast<IMetaDataContainer*>(iptc.get())))));
  EXPECT_TRUE(md->HasContainerIdent(IPTCMetaDataContainerKind));
  EXPECT_FALSE(md->HasContainerIdent(XMPMetaDataContainerKind));
  IPtr<IMetaDataContainer> c;
  // With two containers the valid indexes are 0 and 1. Outside them GetContainer answers False and
  // leaves the result null, but RemoveContainer raises, so its callers must check the index first.
  EXPECT_FALSE(md->GetContainer(2, c));
  EXPECT_FALSE(md->GetContainer(-1, c));
  EXPECT_FALSE(c);
  EXPECT_ANY_THROW(md->RemoveContainer(5));
  md->RemoveContainer(0);
  EXPECT_EQ(md->GetContainerCount(), 1);
}

TEST_F(MetaDataTest, StreamFormIsOneSubChunkOfStreamedContainers) {
  IPtr<TMetaData> md = Make<TMetaData>();
  md->ActAsInterface();
  md->AddContainer(Comment("Hallo"));
  TDNFMemory m;
  ASSERT_TRUE(md->SaveToStream(m.DNF));
  m.DNF->Seek(0);
  // The layout read here is an outer sub-chunk of version 0 with a flag and the container count,
  // then for each container a sub-chunk of version 1 with the 16 bytes of its kind, followed by
  // the container's own form. Changing this order would make stored streams unreadable.
  int32_t version = -1;
  m.DNF->BeginReadSubChunk(version);
  EXPECT_EQ(version, 0);
  EXPECT_TRUE(m.DNF->ReadBool());
  EXPECT_EQ(m.DNF->ReadInteger(), 1);
  m.DNF->BeginReadSubChunk(version);
  EXPECT_EQ(version, 1);
  uint8_t kind[16];
  m.DNF->ReadData(kind, 16);
  EXPECT_EQ(TGUID::FromBytes(kind), JPEGCommentMetaDataContainerKind);
  EXPECT_EQ(m.DNF->ReadByte(), 1);  // mdsOk
  m.DNF->BeginReadSubChunk(version);
  EXPECT_EQ(version, 1);
  // The length of "Hallo", the first value inside the container's own sub-chunk.
  EXPECT_EQ(m.DNF->ReadInteger(), 5);
}

TEST_F(MetaDataTest, SaveFailsWhenAnyContainerFails) {
  IPtr<TMetaData> md = Make<TMetaData>();
  md->ActAsInterface();
  IPtr<TUnsavableContainer> bad = Make<TUnsavableContainer>();
  bad->SetData(std::string("x"));
  // The failing container comes first, so the good one after it must not turn the result back into
  // a success.
  md->AddContainer(IPtr<IMetaDataContainer>(bad));
  md->AddContainer(Comment("fine"));
  TDNFMemory m;
  EXPECT_FALSE(md->SaveToStream(m.DNF));
  // Nothing to save at all is a success.
  TDNFMemory e;
  IPtr<TMetaData> empty = Make<TMetaData>();
  empty->ActAsInterface();
  EXPECT_TRUE(empty->SaveToStream(e.DNF));
}

TEST_F(MetaDataTest, AllFailedContainersReloadAsEmpty) {
  IPtr<TMetaData> md = Make<TMetaData>();
  md->ActAsInterface();
  // An empty text gives the container failed status. Such containers don't make the save fail, but
  // none of them comes back from the load.
  md->AddContainer(Comment(""));
  md->AddContainer(Comment(""));
  TDNFMemory m;
  ASSERT_TRUE(md->SaveToStream(m.DNF));
  m.DNF->Seek(0);
  // Added after the save, so it isn't in the stream. The load replaces the containers instead of
  // appending to them, unlike that of a tag list.
  md->AddContainer(Comment("dropped by the load"));
  ASSERT_TRUE(md->LoadFromStream(m.DNF));
  EXPECT_EQ(md->GetContainerCount(), 0);
}

TEST_F(MetaDataTest, UnknownKindsAreSkipped) {
  TDNFMemory m;
  m.DNF->BeginSubChunk(0);
  m.DNF->WriteBool(true);
  // The count includes the unknown kind. Its sub-chunk has a body the reader can't interpret, so
  // it has to go on at the end of that sub-chunk to find the known container behind it.
  m.DNF->WriteInteger(2);
  const TGUID unknown = TGUID::Parse("{01234567-89AB-CDEF-0123-456789ABCDEF}");
  m.DNF->BeginSubChunk(1);
  m.DNF->WriteData(unknown.ToBytes().data(), 16);
  m.DNF->WriteInteger(12345);
  m.DNF->EndSubChunk();
  WriteInterfaceToStream(m.DNF, IPtr<IInterface>(ToIInterface(Comment("known").get())));
  m.DNF->EndSubChunk();
  m.DNF->Seek(0);
  IPtr<TMetaData> md = Make<TMetaData>();
  md->ActAsInterface();
  EXPECT_TRUE(md->LoadFromStream(m.DNF));
  EXPECT_EQ(Comments(*md), std::vector<std::string>{"known"});
}

TEST_F(MetaDataTest, BadStreamsGiveFalse) {
  IPtr<TMetaData> md = Make<TMetaData>();
  md->ActAsInterface();
  md->AddContainer(Comment("one"));
  md->AddContainer(Comment("two"));
  TDNFMemory good;
  ASSERT_TRUE(md->SaveToStream(good.DNF));
  const std::string bytes = good.Bytes();
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    TDNFMemory m;
    m.SetBytes(bytes.substr(0, cut));
    IPtr<TMetaData> back = Make<TMetaData>();
    back->ActAsInterface();
    EXPECT_FALSE(back->LoadFromStream(m.DNF)) << cut;
  }
  auto header = [](int32_t count) {
    TDNFMemory m;
    m.DNF->BeginSubChunk(0);
    m.DNF->WriteBool(true);
    m.DNF->WriteInteger(count);
    m.DNF->EndSubChunk();
    return m.Bytes();
  };
  // No container follows the count in these streams, so even 1 promises too much. With INT32_MAX
  // the load must fail on the missing data and not act on the number first.
  for (int32_t count : {INT32_MAX, 1, 3}) {
    TDNFMemory m;
    m.SetBytes(header(count));
    IPtr<TMetaData> back = Make<TMetaData>();
    back->ActAsInterface();
    EXPECT_FALSE(back->LoadFromStream(m.DNF)) << count;
    EXPECT_EQ(back->GetContainerCount(), 0);
  }
}

TEST_F(MetaDataTest, CloneCopiesContainersButNotTheOwner) {
  RegisterFake("orig", false);
  WriteFile(dir.File("c.fake"), "x");
  IPtr<TMetaData> md = WithOwner(dir.File("c.fake"));
  md->LoadMetaData(nullptr, false);
  ASSERT_EQ(md->GetContainerCount(), 1);
  // The clone comes back as a plain pointer and isn't switched to interface mode here, so the test
  // must free it itself at the end.
  TMetaData* copy = md->Clone();
  EXPECT_FALSE(copy->GetOwner());
  EXPECT_EQ(Comments(*copy), std::vector<std::string>{"orig"});
  IPtr<IMetaDataContainer> a, b;
  md->GetContainer(0, a);
  copy->GetContainer(0, b);
  // The containers are copies, not shared, so changing one in the clone leaves the original alone.
  EXPECT_FALSE(SameInterfaceObject(a, b));
  // Drops the reference to the clone's container before the clone is reloaded and freed.
  b = nullptr;
  // Without an owner there is no file to load from, so even a forced reload leaves the copied
  // container in place.
  copy->LoadMetaData(nullptr, true);
  EXPECT_EQ(copy->GetContainerCount(), 1);
  copy->Free();
}

TEST_F(MetaDataTest, TheLockIsReentrantAndExcludesOtherThreads) {
  IPtr<TMetaData> md = Make<TMetaData>();
  md->ActAsInterface();
  md->Lock();
  // The second Lock on the same thread would hang here if the lock weren't reentrant.
  md->Lock();
  std::atomic<bool> entered{false};
  std::thread other([&] {
    md->Lock();
    entered = true;
    md->Unlock();
  });
  // Gives the other thread time to reach its Lock. If it starts late, the check below still holds,
  // so a slow machine can't make the test fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered);
  // Two locks need two unlocks: after this one the lock is still held once, and the other thread
  // stays out.
  md->Unlock();
  EXPECT_FALSE(entered);
  md->Unlock();
  // Joining must wait for the second Unlock, or both threads would wait for each other. Once
  // joined, the other thread has surely set the flag.
  other.join();
  EXPECT_TRUE(entered);
}

TEST_F(MetaDataTest, TheFactoryHandsOutNewMetaDataObjects) {
  // Registered on demand, not as a singleton, so each request creates an object of its own. Both
  // further interfaces must be reachable from the IMetaData it returns.
  GetInterfaceFactory()->RegisterOnDemand(IMetaData::IID, IPtr<ICreator>(New<TIMetaDataCreator>()), kTestOwner);
  IPtr<IMetaData> a, b;
  GetInterfaceFactory()->CreateInterface(a);
  GetInterfaceFactory()->CreateInterface(b);
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(SameInterfaceObject(a, b));
  EXPECT_TRUE(Supports<IMetaDataContainerAccess>(a));
  EXPECT_TRUE(Supports<IHasOwner>(a));
}

}  // namespace

}  // namespace meta_data_model_test
