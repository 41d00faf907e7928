/*
 * Checks the stored byte form of property objects, single streamed objects and tree item lists,
 * and reads it back. Expected bytes come from small helpers that build the layout by hand, so an
 * error shared by writer and reader still shows. The fixture lays a DNF stream over a memory
 * stream and registers one item kind with the plug-in factory. A second kind stays unregistered
 * and plays the part of an object the reader cannot recreate. Writing and reading share one
 * position, so a test has to go back to the start in between. A number stored behind the object
 * often proves that the reader stopped at exactly the right byte.
 */
#include "framework/Property.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/ChangeNotifierImp.h"
#include "framework/CustomTreeImp.h"
#include "framework/CustomTreeTools.h"
#include "framework/DNFStreamImp.h"
#include "framework/InterfaceFactory.h"
#include "framework/InterfacedLists.h"
#include "framework/StreamImp.h"
#include "platform/MainThread.h"

namespace property_streaming_test {

namespace {

// ---- Byte helpers, written from the stored layout -------------------------------------------

std::string LE32(uint32_t v) {
  std::string s(4, '\0');
  // Lowest byte first, whatever the byte order of the machine: 0xD02 becomes 02 0D 00 00.
  for (int i = 0; i < 4; ++i) s[size_t(i)] = char((v >> (8 * i)) & 0xFF);
  return s;
}
// The length word counts itself. Four bytes of content give a length of 8, or 12 with a version,
// which takes a word of its own. The top bit of the length word says that the version word
// follows, and version 0 is expressed by leaving both out.
std::string SubChunk(const std::string& payload, int32_t version = 0) {
  if (version == 0) return LE32(uint32_t(4 + payload.size())) + payload;
  return LE32(uint32_t(8 + payload.size()) | 0x80000000u) + LE32(uint32_t(version)) + payload;
}
// A string record: byte count, then EF BB BF and the UTF-8 text.
std::string Str(const std::string& text) { return LE32(uint32_t(3 + text.size())) + "\xEF\xBB\xBF" + text; }
// Unlike Str, the count is in characters, not bytes, and no byte order mark follows. "alt" becomes
// the count 3 and six bytes. Only ASCII input comes out right, because the high byte is fixed at
// 0.
std::string WideStr(const std::string& ascii) {
  std::string s = LE32(uint32_t(ascii.size()));
  for (char c : ascii) s += std::string{c, '\0'};
  return s;
}
// The 16 bytes of a GUID as it lies in memory, from its text: the first field as 4 bytes
// little-endian, the next two as 2 bytes little-endian, then the last 8 bytes in order.
std::string GuidBytes(const std::string& text) {
  // Reads the two hex digits at a position of the text. Position 0 is the opening brace.
  auto hex = [&](size_t pos) { return uint8_t(std::stoul(text.substr(pos, 2), nullptr, 16)); };
  std::string b;
  // The pairs are taken from right to left, so the field 3C1F0B2A is stored as 2A 0B 1F 3C.
  for (size_t pos : {7, 5, 3, 1}) b += char(hex(pos));
  for (size_t pos : {12, 10}) b += char(hex(pos));
  for (size_t pos : {17, 15}) b += char(hex(pos));
  // These bytes keep their order. The positions jump from 22 to 25 because a dash stands at 24.
  for (size_t pos : {20, 22, 25, 27, 29, 31, 33, 35}) b += char(hex(pos));
  return b;
}

// The kind registered in SetUp, so objects of it can be recreated.
const char* const KStoredText = "{3C1F0B2A-9D4E-4F61-8A7B-1C2D3E4F5A6B}";
const char* const KForeignText = "{A0B1C2D3-E4F5-4A6B-9C8D-7E6F5A4B3C2D}";

// Counts destroyed TSampleObjectProperty objects, including the temporary ones made while copying.
// SetUp resets it.
int gPropertiesFreed = 0;

// A tree item that stores its name; its kind is registered in the fixture.
class TStoredItem : public TCustomTreeItem, public IText, public IInterfaceIdent, public IDNFStreamable {
 public:
  // The registered creator makes an item without a name, and LoadFromStream fills it in.
  TStoredItem() = default;
  explicit TStoredItem(std::string name) : Name(std::move(name)) {}
  PWK_QUERY_INTERFACES(TCustomTreeItem, IText, IInterfaceIdent, IDNFStreamable)
  std::string GetText() override { return Name; }
  void SetText(const std::string& Value) override { Name = Value; }
  TGUID InterfaceIdent() override { return StringToGUID(KStoredText); }
  bool SaveToStream(const IPtr<IDNFStream>& DNF) override {
    // Writes only the content. The kind GUID and the sub-chunk around it come from
    // WriteInterfaceToStream.
    DNF->WriteString(Name);
    return true;
  }
  bool LoadFromStream(const IPtr<IDNFStream>& DNF) override {
    Name = DNF->ReadString();
    return true;
  }
  std::string Name;
};

// The same, of a kind nobody registers.
class TForeignItem : public TStoredItem {
 public:
  using TStoredItem::TStoredItem;
  // Only the kind differs, so the stored bytes match those of a TStoredItem except for the GUID.
  TGUID InterfaceIdent() override { return StringToGUID(KForeignText); }
};

// Streamable without a kind GUID.
class TAnonymous : public TInterfacedObject, public IDNFStreamable {
 public:
  // IInterfaceIdent is absent from the list, so the writer has no kind to store for such an
  // object.
  PWK_QUERY_INTERFACES(TInterfacedObject, IDNFStreamable)
  bool SaveToStream(const IPtr<IDNFStream>&) override { return true; }
  bool LoadFromStream(const IPtr<IDNFStream>&) override { return true; }
};

// Version 3 of a parameter object; before version 2 the caption was stored as UTF-16.
class TSampleProperty : public TProperty {
 public:
  PWK_CLASS_GUID(TSampleProperty, "{5B6C7D8E-9FA0-4B1C-8D2E-3F4A5B6C7D8E}");
  PWK_PROPERTY_CLASS(TSampleProperty)
  using TProperty::LoadFromStream;
  using TProperty::SaveToStream;

  int32_t PropertyVersion() override { return 3; }
  bool SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader&) override {
    // The sub-chunk has version 0, so it carries no version word. The property's own version
    // stands in a separate header sub-chunk in front of it.
    DNF->BeginSubChunk(0);
    DNF->WriteInteger(Value);
    DNF->WriteString(Caption);
    DNF->EndSubChunk();
    return true;
  }
  bool LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) override {
    // Records which version reached this method. A test sets it to -1 first to find out whether
    // the method ran at all.
    LoadedVersion = Header.Version;
    DNF->BeginReadSubChunk();
    Value = DNF->ReadInteger();
    // The choice depends on the version in the stream, not on PropertyVersion. Taking the wrong
    // branch would read a character count as a byte count.
    Caption = Header.Version < 2 ? DNF->ReadWidestring() : DNF->ReadString();
    // Goes to the end of the sub-chunk, also past content that was not read.
    DNF->SkipSubChunk();
    return true;
  }

  // The initial values are also what DefaultValues has to restore.
  int32_t Value = 5;
  std::string Caption = "default";
  int32_t LoadedVersion = -1;
};

// Forgets to name its virtual constructor.
class TForgetfulProperty : public TSampleProperty {};

class TSampleObjectProperty : public TObjectProperty {
 public:
  PWK_PROPERTY_CLASS(TSampleObjectProperty)
  using TObjectProperty::LoadFromStream;
  using TObjectProperty::SaveToStream;
  ~TSampleObjectProperty() override { ++gPropertiesFreed; }
  bool SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader&) override {
    // Written without a sub-chunk of its own, so reading has to take exactly this one number.
    DNF->WriteInteger(Value);
    return true;
  }
  bool LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader&) override {
    Value = DNF->ReadInteger();
    return true;
  }
  int32_t Value = 1;
};

class PropertyStreamingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TMainThread::Instance().MarkMainThread();
    gPropertiesFreed = 0;
    SetInterfaceFactory(IPtr<IInterfaceFactory>(New<TInterfaceFactory>()));
    SetPluginInterfaceFactory(IPtr<IPluginInterfaceFactory>(New<TPluginInterfaceFactory>()));
    // The tested code asks the factory for its notifiers, streams and GUID lists. These creators
    // supply them on demand.
    RegisterOnDemandByTypeInfo<IChangeNotifier>(IPtr<ICreator>(New<TIChangeNotifierCreator>()), HInstance);
    RegisterOnDemandByTypeInfo<IMemoryStream>(IPtr<ICreator>(New<TIMemoryStreamCreator>()), HInstance);
    RegisterOnDemandByTypeInfo<IDNFStream>(IPtr<ICreator>(New<TIDNFStreamCreator>()), HInstance);
    RegisterOnDemandByTypeInfo<IGUIDList>(IPtr<ICreator>(New<TIGUIDListCreator>()), HInstance);
    // Ties the kind GUID to a creator. This is how the reader gets from a stored GUID to a new
    // object, so a kind without such an entry cannot be loaded.
    GetPluginInterfaceFactory()->RegisterSingleton(
        IInterfaceIdent::IID,
        IPtr<IInterface>(New<TInterfaceIdent>(StringToGUID(KStoredText), IPtr<ICreator>(New<TCreator<TStoredItem>>()))),
        HInstance);
    memory = IPtr<IMemoryStream>(New<TMemoryStreamImp>());
    dnf = IPtr<IDNFStream>(New<TDNFStreamImp>());
    // In this mode the stream has no file header, so the bytes begin with whatever the test writes
    // first.
    dnf->SetBaseStream(IPtr<IStream>(memory), ssSimpleStream);
  }
  void TearDown() override {
    // The streams are released before the factories are dropped.
    dnf = nullptr;
    memory = nullptr;
    FinalizeInterfaceFactories();
  }

  std::string Bytes() { return std::string(static_cast<const char*>(memory->Memory()), size_t(memory->GetSize())); }
  // Replaces the stream's bytes and goes to their start.
  void SetBytes(const std::string& b) {
    // Shortening to 0 first matters, because the tail of longer earlier content would otherwise
    // stay behind the new bytes.
    memory->SetSize(0);
    memory->SetPosition(0);
    if (!b.empty()) memory->WriteBuffer(b.data(), int64_t(b.size()));
    // Goes back through the DNF stream rather than the memory stream beneath it, since the tests
    // read through the former.
    dnf->Seek(0);
  }
  void Rewind() { dnf->Seek(0); }

  static IPtr<ITreeItem> Stored(const std::string& name) { return IPtr<ITreeItem>(New<TStoredItem>(name)); }
  static IPtr<ITreeItem> Foreign(const std::string& name) { return IPtr<ITreeItem>(New<TForeignItem>(name)); }

  IPtr<IMemoryStream> memory;
  IPtr<IDNFStream> dnf;
};

// ---- Property objects ----------------------------------------------------------------------

TEST_F(PropertyStreamingTest, APropertyStoresItsVersionBeforeItsContent) {
  IPtr<IProperty> p(New<TSampleProperty>());
  // Leads from the interface to the object behind it. The plain pointer is valid only while p
  // holds the property.
  auto* sample = static_cast<TSampleProperty*>(Supports<IGetTCustomProperty>(p)->GetTCustomProperty());
  sample->Value = 7;
  sample->Caption = "Grün";
  ASSERT_TRUE(p->SaveToStream(dnf));
  // The first sub-chunk holds nothing but the version, 3, and the second holds the content.
  EXPECT_EQ(Bytes(), SubChunk(LE32(3)) + SubChunk(LE32(7) + Str("Grün")));

  IPtr<IProperty> q(New<TSampleProperty>());
  Rewind();
  ASSERT_TRUE(q->LoadFromStream(dnf));
  auto* loaded = static_cast<TSampleProperty*>(Supports<IGetTCustomProperty>(q)->GetTCustomProperty());
  EXPECT_EQ(loaded->LoadedVersion, 3);
  EXPECT_EQ(loaded->Value, 7);
  EXPECT_EQ(loaded->Caption, "Grün");

  // An older layout: the stored version reaches the content reader.
  SetBytes(SubChunk(LE32(1)) + SubChunk(LE32(9) + WideStr("alt")));
  // Loads into the property that already holds version 3 data, so each value has to be replaced.
  ASSERT_TRUE(q->LoadFromStream(dnf));
  EXPECT_EQ(loaded->LoadedVersion, 1);
  EXPECT_EQ(loaded->Caption, "alt");
  EXPECT_EQ(loaded->Value, 9);

  // A header that cannot be read: false, and the content reader is not called.
  loaded->LoadedVersion = -1;
  // The three inputs are no bytes at all, a length of 8 with only one byte of content behind it,
  // and a length of 2, which is less than the length word itself takes.
  for (const std::string& broken : {std::string(), std::string("\x08\0\0\0\x03", 5), LE32(2)}) {
    SetBytes(broken);
    EXPECT_FALSE(q->LoadFromStream(dnf));
    EXPECT_EQ(loaded->LoadedVersion, -1);
  }
}

TEST_F(PropertyStreamingTest, AssignCloneAndDefaultsGoThroughTheStreamForm) {
  IPtr<IProperty> a(New<TSampleProperty>());
  auto* sa = static_cast<TSampleProperty*>(Supports<IGetTCustomProperty>(a)->GetTCustomProperty());
  sa->Value = 42;
  sa->Caption = "changed";
  // Compares properties by their stored bytes. It overwrites the fixture's stream on each call, so
  // a result has to be taken before the next one.
  auto formOf = [&](const IPtr<IProperty>& p) {
    SetBytes("");
    EXPECT_TRUE(p->SaveToStream(dnf));
    return Bytes();
  };

  IPtr<IProperty> b(New<TSampleProperty>());
  b->Assign(a);
  EXPECT_EQ(formOf(b), formOf(a));

  IPtr<IProperty> c = a->Clone();
  TCustomProperty* cloned = Supports<IGetTCustomProperty>(c)->GetTCustomProperty();
  // The clone must be of the same class, not merely of an ancestor that writes the same bytes.
  EXPECT_EQ(typeid(*cloned), typeid(TSampleProperty));
  EXPECT_EQ(formOf(c), formOf(a));

  a->DefaultValues();
  EXPECT_EQ(sa->Value, 5);
  EXPECT_EQ(sa->Caption, "default");
  // The clone keeps 42 and "changed" while its source goes back to the defaults, so the two share
  // no state.
  EXPECT_NE(formOf(a), formOf(c));

  IPtr<IProperty> forgetful(New<TForgetfulProperty>());
  EXPECT_THROW(forgetful->Clone(), EAbstractError) << "a class without its constructor must not copy into its ancestor";

  // An owned property: Clone answers a counted copy, CloneAsObject an owned one.
  auto* owned = New<TSampleObjectProperty>();
  EXPECT_EQ(owned->GetRefCount(), 1) << "owned objects keep their owner's unit";
  owned->Value = 11;
  {
    IPtr<IProperty> counted = owned->Clone();
    // The temporary interface to the owned property comes and goes without freeing it, because the
    // owner's unit remains.
    EXPECT_EQ(formOf(counted), formOf(IPtr<IProperty>(owned)));
  }
  EXPECT_EQ(gPropertiesFreed, 1) << "the counted copy ends with its last reference";
  TObjectProperty* copy = owned->CloneAsObject();
  EXPECT_EQ(static_cast<TSampleObjectProperty*>(copy)->Value, 11);
  copy->Free();
  // Restoring the defaults makes and destroys one more instance, which the final count of 4
  // includes.
  owned->DefaultValues();
  EXPECT_EQ(owned->Value, 1);
  owned->Free();
  EXPECT_EQ(gPropertiesFreed, 4) << "the copy, the defaults' instance and the object itself";

  // A null side answers false instead of raising.
  EXPECT_FALSE(AssignByStreaming(nullptr, IPtr<IDNFStreamable>(b)));
}

TEST_F(PropertyStreamingTest, TheSmallIdentities) {
  IPtr<IProperty> p(New<TSampleProperty>());
  EXPECT_EQ(Supports<IItemGUID>(p)->GetGUID(), GetClassGUID<TSampleProperty>());
  // Setting the GUID has no effect, because it is fixed by the class.
  Supports<IItemGUID>(p)->SetGUID(StringToGUID(KForeignText));
  EXPECT_EQ(Supports<IItemGUID>(p)->GetGUID(), GetClassGUID<TSampleProperty>());
  // A property class that names no GUID of its own answers the null GUID.
  EXPECT_TRUE(Supports<IItemGUID>(IPtr<IProperty>(New<TProperty>()))->GetGUID().IsNull());
  EXPECT_EQ(p->GetPropertySheets()->Count(), 0);
  EXPECT_EQ(Supports<IResourceManager>(p)->GetResources()->GetCount(), 0);
  EXPECT_EQ(Supports<IInterfaceModuleHandle>(p)->GetModuleHandle(), HInstance);

  int calls = 0;
  // Starts non-null, so the check below can tell a null that was passed on from a handler that
  // never wrote.
  void* seenData = reinterpret_cast<void*>(1);
  struct TCatcher {
    int* Calls;
    void** Data;
    void On(const IPtr<IInterface>&, void* d, void*) {
      ++*Calls;
      *Data = d;
    }
  } catcher{&calls, &seenData};
  p->OnChangeNotifier()->AddChangeNotifier(MakeMethod<&TCatcher::On>(&catcher), nullptr);
  p->Changed();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seenData, nullptr);
  int marker = 0;
  // The first argument arrives as the handler's data. The call without arguments above passed
  // null.
  Supports<IPropertyChanged>(p)->Changed(&marker, nullptr);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(seenData, &marker);
  // The catcher is a local object destroyed before p, so its callback has to be removed first.
  p->OnChangeNotifier()->ClearCallbacks();
}

// ---- Streamed objects -------------------------------------------------------------------------

TEST_F(PropertyStreamingTest, AStreamedObjectIsItsKindGUIDThenItsContent) {
  ASSERT_TRUE(WriteInterfaceToStream(dnf, IPtr<IInterface>(Stored("abc"))));
  dnf->WriteInteger(77);
  // The object is one version 1 sub-chunk. For "abc" its length is 8 for the two head words, 16
  // for the GUID and 10 for the string, together 34.
  const std::string object = SubChunk(GuidBytes(KStoredText) + Str("abc"), 1);
  EXPECT_EQ(Bytes(), object + LE32(77));

  Rewind();
  IPtr<IInterface> obj;
  ReadInterfaceFromStream(dnf, obj);
  ASSERT_TRUE(obj);
  EXPECT_EQ(GetInterfaceText(obj), "abc");
  // The 77 comes out right only if the reader stopped exactly at the end of the object.
  EXPECT_EQ(dnf->ReadInteger(), 77);

  // Of an unknown kind: nil, and the reader goes on behind it.
  SetBytes("");
  ASSERT_TRUE(WriteInterfaceToStream(dnf, IPtr<IInterface>(Foreign("lost"))));
  dnf->WriteInteger(78);
  Rewind();
  ReadInterfaceFromStream(dnf, obj);
  // The variable still held the object loaded before, so an unknown kind must clear it and not
  // leave the old one in place.
  EXPECT_FALSE(obj);
  EXPECT_EQ(dnf->ReadInteger(), 78);

  // Older writers stored the kind GUID as text in a version-0 sub-chunk.
  SetBytes(SubChunk(LE32(38) + KStoredText + Str("txt")) + LE32(79));
  // The 38 in front of the GUID is the length of its text with braces and dashes. The content
  // behind it is read as in the newer form.
  ReadInterfaceFromStream(dnf, obj);
  ASSERT_TRUE(obj);
  EXPECT_EQ(GetInterfaceText(obj), "txt");
  EXPECT_EQ(dnf->ReadInteger(), 79);
  // The text probe accepts upper-case digits only: this one is taken as 16 raw bytes.
  std::string lower = KStoredText;
  for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  SetBytes(SubChunk(LE32(38) + lower + Str("txt")) + LE32(80));
  ReadInterfaceFromStream(dnf, obj);
  // As raw bytes the GUID consists of the four count bytes and the first twelve characters, which
  // match no registered kind. The sub-chunk length still leads to the 80 behind it.
  EXPECT_FALSE(obj);
  EXPECT_EQ(dnf->ReadInteger(), 80);
}

TEST_F(PropertyStreamingTest, ObjectsThatCannotBeStored) {
  // The kind is asked for before the first write, so the error leaves no half-written record in
  // the stream.
  EXPECT_THROW(WriteInterfaceToStream(dnf, IPtr<IInterface>(New<TAnonymous>())), EIntfCastError);
  EXPECT_EQ(memory->GetSize(), 0) << "nothing is written for an object without a kind GUID";

  // False does not mean that nothing was written. The record of the null kind keeps the place, so
  // a reader stays in step.
  EXPECT_FALSE(WriteInterfaceToStream(dnf, nullptr));
  EXPECT_EQ(Bytes(), SubChunk(std::string(16, '\0'), 1)) << "a nil object is written as the null kind";
  Rewind();
  IPtr<IInterface> obj;
  ReadInterfaceFromStream(dnf, obj);
  EXPECT_FALSE(obj);
}

// ---- Tree item lists ----------------------------------------------------------------------------

TEST_F(PropertyStreamingTest, AnEmptyListIsACountOfZero) {
  IPtr<ITree> tree(New<TInterfacedTree>());
  ASSERT_TRUE(WriteTreeItemList(tree->GetItems(), dnf));
  // The inner sub-chunk is the top level with its count, 8 bytes long, and the outer one of 12
  // bytes wraps the whole list. The wrapper is what lets a reader skip a list that failed.
  EXPECT_EQ(Bytes(), SubChunk(SubChunk(LE32(0))));
  Rewind();
  EXPECT_TRUE(ReadTreeItemList(tree->GetItems(), dnf));
  EXPECT_EQ(tree->GetItems()->Count(), 0);
}

// Reads a stored tree item list from bytes, following the stored layout only.
class TIndependentReader {
 public:
  explicit TIndependentReader(const std::string& bytes) : B(bytes) {}

  uint32_t U32() {
    Need(4);
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(B[Pos + size_t(i)])) << (8 * i);
    Pos += 4;
    return v;
  }
  int64_t I64() { return int64_t(U32()) | (int64_t(U32()) << 32); }
  std::string Raw(size_t n) {
    Need(n);
    std::string s = B.substr(Pos, n);
    Pos += n;
    return s;
  }
  // A sub-chunk's head; answers where it ends.
  size_t SubChunkHead(int32_t& Version) {
    size_t start = Pos;
    uint32_t word = U32();
    // The version word is there only when the top bit of the length word is set.
    Version = (word & 0x80000000u) ? int32_t(U32()) : 0;
    // The length counts from the start of the length word, not from behind the head.
    size_t end = start + (word & 0x7FFFFFFFu);
    if (end > B.size()) throw std::runtime_error("sub-chunk beyond the end");
    return end;
  }
  // The level as "name(children),name".
  std::string Level() {
    int32_t version;
    size_t levelEnd = SubChunkHead(version);
    EXPECT_EQ(version, 0);
    int32_t count = int32_t(U32());
    std::string text;
    for (int32_t i = 0; i < count; ++i) {
      // Each item is a sub-chunk that holds the object's own sub-chunk and nothing else, so both
      // end at the same byte.
      size_t itemEnd = SubChunkHead(version);
      EXPECT_EQ(version, 0);
      size_t objectEnd = SubChunkHead(version);
      EXPECT_EQ(version, 1);
      EXPECT_EQ(Raw(16), GuidBytes(KStoredText));
      std::string name = Raw(U32());
      EXPECT_EQ(name.substr(0, 3), "\xEF\xBB\xBF");
      name.erase(0, 3);
      EXPECT_EQ(Pos, objectEnd);
      EXPECT_EQ(Pos, itemEnd);
      Pos = itemEnd;
      // The flag for children stands behind the item's sub-chunk, not inside it. If it is set, the
      // child level follows directly as a sub-chunk of its own.
      uint8_t hasChildren = uint8_t(Raw(1)[0]);
      if (i) text += ',';
      text += name;
      // The child level has the same form as this one, so the method calls itself, and the text
      // shows the nesting in parentheses.
      if (hasChildren) text += "(" + Level() + ")";
    }
    EXPECT_EQ(Pos, levelEnd);
    return text;
  }

  // Refers to the caller's string without copying it, so that string must outlive the reader.
  const std::string& B;
  size_t Pos = 0;

 private:
  void Need(size_t n) {
    // Turns reading past the end into an exception, so a wrong length fails the test at that spot.
    if (Pos + n > B.size()) throw std::runtime_error("read beyond the end");
  }
};

TEST_F(PropertyStreamingTest, AStoredTreeReadsBackByTheLayoutAndByTheCode) {
  IPtr<ITree> tree(New<TInterfacedTree>());
  IPtr<ITreeItem> a = Stored("A"), a2 = Stored("A2");
  tree->GetItems()->Add(a);
  tree->GetItems()->Add(Stored("B"));
  // CreateItems makes the child list for the first child. GetItems then answers the list that
  // exists.
  a->CreateItems()->Add(Stored("A1"));
  a->GetItems()->Add(a2);
  a2->CreateItems()->Add(Stored("A21"));

  // A complete DNF file as the effect tree stores it: one chunk 256 holding the list.
  IPtr<IMemoryStream> file(New<TMemoryStreamImp>());
  {
    // The writer lives only in this block, so the bytes are taken after it has finished with the
    // file.
    IPtr<IDNFStream> writer(New<TDNFStreamImp>());
    // Format and version are set before the base stream, and both turn up in the file header
    // checked below.
    writer->SetFormat(0xD02);
    writer->SetFileFormatVersion(257);
    writer->SetBaseStream(IPtr<IStream>(file), ssStreamCreate);
    writer->BeginChunk(256);
    ASSERT_TRUE(WriteTreeItemList(tree->GetItems(), writer));
    writer->EndChunk();
  }
  const std::string bytes(static_cast<const char*>(file->Memory()), size_t(file->GetSize()));

  TIndependentReader r(bytes);
  // The file header takes 32 bytes: six fields of four bytes and the size again as eight bytes.
  EXPECT_EQ(r.Raw(4), "DINF");
  EXPECT_EQ(r.U32(), bytes.size());
  EXPECT_EQ(r.U32(), 0x00010002u);
  EXPECT_EQ(r.U32(), 0xD02u);
  EXPECT_EQ(r.U32(), 1u) << "one chunk";
  EXPECT_EQ(r.U32(), 257u);
  EXPECT_EQ(r.I64(), int64_t(bytes.size()));
  EXPECT_EQ(r.Raw(4), "CHNK");
  EXPECT_EQ(r.U32(), 256u);
  // The chunk's length includes its own head of 12 bytes, so it is the file size less the 32 bytes
  // of the file header.
  EXPECT_EQ(r.U32(), bytes.size() - 32);
  int32_t version;
  size_t outerEnd = r.SubChunkHead(version);
  EXPECT_EQ(version, 0);
  EXPECT_EQ(r.Level(), "A(A1,A2(A21)),B");
  EXPECT_EQ(r.Pos, outerEnd);
  // The list's wrapper, the chunk and the file all end at the same byte.
  EXPECT_EQ(outerEnd, bytes.size());

  // And the code reads its own file back.
  IPtr<IMemoryStream> again(New<TMemoryStreamImp>());
  // Leaves the position at the end. The test does not rewind, so the reader has to find the header
  // by itself.
  again->WriteBuffer(bytes.data(), int64_t(bytes.size()));
  IPtr<IDNFStream> reader(New<TDNFStreamImp>());
  reader->SetBaseStream(IPtr<IStream>(again), ssStreamOpenRead);
  EXPECT_EQ(reader->GetFormat(), 0xD02);
  TDNFChunkHeader header;
  reader->BeginReadChunk(header);
  EXPECT_EQ(header.Type_, 256);
  IPtr<ITree> loaded(New<TInterfacedTree>());
  EXPECT_TRUE(ReadTreeItemList(loaded->GetItems(), reader));
  // Leaves the chunk, which has to be the end of the file as well.
  reader->SkipChunk();
  EXPECT_TRUE(reader->Eof());
  EXPECT_EQ(TTreeImplement::ToString(loaded, true), TTreeImplement::ToString(tree, true));
  EXPECT_EQ(TTreeImplement::ToString(loaded, false), "A\r\n |-A1\r\n |-A2\r\n | |-A21\r\nB\r\n");
}

TEST_F(PropertyStreamingTest, AnItemThatCannotBeRecreatedIsLeftOutWithItsSubtree) {
  IPtr<ITree> tree(New<TInterfacedTree>());
  // U and X are of the unregistered kind, one at the top with two levels below it and one beneath
  // A. U1, U11 and X1 could be recreated but have no parent to go to.
  IPtr<ITreeItem> a = Stored("A"), u = Foreign("U"), u1 = Stored("U1"), x = Foreign("X");
  tree->GetItems()->Add(a);
  tree->GetItems()->Add(u);
  tree->GetItems()->Add(Stored("B"));
  u->CreateItems()->Add(u1);
  u1->CreateItems()->Add(Stored("U11"));
  a->CreateItems()->Add(x);
  a->GetItems()->Add(Stored("A2"));
  x->CreateItems()->Add(Stored("X1"));
  ASSERT_TRUE(WriteTreeItemList(tree->GetItems(), dnf));
  dnf->WriteInteger(4711);

  Rewind();
  IPtr<ITree> loaded(New<TInterfacedTree>());
  EXPECT_TRUE(ReadTreeItemList(loaded->GetItems(), dnf));
  // Siblings before and after a dropped item are kept, on both levels.
  EXPECT_EQ(TTreeImplement::ToString(loaded, false), "A\r\n |-A2\r\nB\r\n");
  EXPECT_EQ(dnf->ReadInteger(), 4711) << "the reader stays in step with the stream";
}

TEST_F(PropertyStreamingTest, DamagedListsEndInErrors) {
  IPtr<ITree> tree(New<TInterfacedTree>());
  IPtr<ITreeItem> a = Stored("A");
  tree->GetItems()->Add(a);
  a->CreateItems()->Add(Stored("A1"));
  ASSERT_TRUE(WriteTreeItemList(tree->GetItems(), dnf));
  const std::string whole = Bytes();
  // Cuts the list at each length from nothing to one byte short. Each cut has to raise, and the
  // target list stays empty, so items read before the error are not left behind.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    SetBytes(whole.substr(0, cut));
    IPtr<ITree> loaded(New<TInterfacedTree>());
    EXPECT_ANY_THROW(ReadTreeItemList(loaded->GetItems(), dnf)) << "cut at " << cut;
    EXPECT_EQ(loaded->GetItems()->Count(), 0);
  }

  // A count far beyond what is stored.
  SetBytes(SubChunk(SubChunk(LE32(0x7FFFFFFF))));
  IPtr<ITree> loaded(New<TInterfacedTree>());
  // The count promises 2147483647 items with no bytes behind it. Reading has to fail on the first
  // absent item instead of trusting the number.
  EXPECT_ANY_THROW(ReadTreeItemList(loaded->GetItems(), dnf));

  // Nesting deeper than any tree the program writes.
  std::string level = SubChunk(LE32(0));
  // Builds from the innermost level outwards. Each pass wraps the levels so far as the children of
  // one more item, which ends 11 levels beyond the limit, counting the empty one.
  for (int depth = 0; depth < MaxTreeItemListDepth + 10; ++depth) {
    std::string item = SubChunk(SubChunk(GuidBytes(KStoredText) + Str("n"), 1));
    // A level is its count, the item, the flag that announces children and then the child level.
    level = SubChunk(LE32(1) + item + std::string(1, '\x01') + level);
  }
  SetBytes(SubChunk(level) + LE32(99));
  EXPECT_THROW(ReadTreeItemList(loaded->GetItems(), dnf), EDNFError);
  EXPECT_EQ(dnf->ReadInteger(), 99) << "the failed list was skipped as a whole";
}

TEST_F(PropertyStreamingTest, TextAccessors) {
  IPtr<IInterface> readOnly(static_cast<ITreeItem*>(New<TStoredItem>("ro")));
  EXPECT_EQ(GetInterfaceText(readOnly), "ro");
  EXPECT_EQ(GetInterfaceText(nullptr), "");
  // An object without IText has the empty text, the same answer as for null.
  EXPECT_EQ(GetInterfaceText(IPtr<IInterface>(New<TAnonymous>())), "");
  auto* item = New<TStoredItem>("obj");
  // Keeps the item alive while it is used through the plain pointer.
  IPtr<ITreeItem> hold(item);
  EXPECT_EQ(GetObjectText(item), "obj");
  EXPECT_EQ(GetObjectText(nullptr), "");
}

}  // namespace

namespace {

const char* const KGroupText = "{6E2D4C1B-0A9F-4E8D-B7C6-5A4B3C2D1E0F}";

// An item that stores a whole list of items as its content, the way a group of effects
// stores its members.
class TGroupItem : public TStoredItem {
 public:
  using TStoredItem::TStoredItem;
  TGUID InterfaceIdent() override { return StringToGUID(KGroupText); }
  bool SaveToStream(const IPtr<IDNFStream>& DNF) override { return WriteTreeItemList(Members->GetItems(), DNF); }
  // Calls the list reader from inside an object that the list reader is loading. This nesting does
  // not go through child levels, so a limit counted only along child levels would not see it.
  bool LoadFromStream(const IPtr<IDNFStream>& DNF) override { return ReadTreeItemList(Members->GetItems(), DNF); }
  // Each group has a tree of its own, apart from any children it may have as a tree item.
  IPtr<ITree> Members{New<TInterfacedTree>()};
};

// Follows the first item of each list only and counts the lists that are not empty. A list holding
// one group with no members gives 1.
int GroupDepth(const IPtr<ITreeItemList>& List) {
  if (!List || List->Count() == 0) return 0;
  auto* group = dynamic_cast<TGroupItem*>(List->GetItem(0)->Self());
  return 1 + (group ? GroupDepth(group->Members->GetItems()) : 0);
}

// A list that holds one group, whose content is a list that holds one group, and so on
// Depth times; built from the outside in, so it takes linear time.
std::string NestedGroups(int Depth) {
  const std::string guid = GuidBytes(KGroupText);
  // The innermost content is an empty list, 12 bytes long.
  std::string inner = SubChunk(SubChunk(LE32(0)));
  std::vector<std::string> prefixes;
  size_t m = inner.size();
  for (int k = 0; k < Depth; ++k) {
    // list := SC(SC(count 1, SC(SC1(guid, inner)), no children))
    std::string p = LE32(uint32_t(41 + m)) + LE32(uint32_t(37 + m)) + LE32(1) + LE32(uint32_t(28 + m)) +
                    LE32(uint32_t(24 + m) | 0x80000000u) + LE32(1) + guid;
    // The prefix has 40 bytes, six words and the GUID. With the flag byte behind the content each
    // level adds 41 to m. In the first pass m is 12, so the four lengths are 53, 49, 40 and 36.
    prefixes.push_back(std::move(p));
    m += 41;
  }
  std::string r;
  r.reserve(m);
  // The prefix computed last belongs to the outermost list, so they are written in reverse.
  for (auto it = prefixes.rbegin(); it != prefixes.rend(); ++it) r += *it;
  r += inner;
  // Each level's flag for no children stands behind its content, so all of them gather at the end
  // as one zero byte per level.
  r += std::string(size_t(Depth), '\0');
  return r;
}

}  // namespace

TEST_F(PropertyStreamingTest, NestingThroughObjectsThatReadListsIsBoundedToo) {
  GetPluginInterfaceFactory()->RegisterSingleton(
      IInterfaceIdent::IID,
      IPtr<IInterface>(New<TInterfaceIdent>(StringToGUID(KGroupText), IPtr<ICreator>(New<TCreator<TGroupItem>>()))),
      HInstance);
  // A shallow nesting written by the routines reads back.
  IPtr<ITree> tree(New<TInterfacedTree>());
  auto* outer = New<TGroupItem>("g");
  tree->GetItems()->Add(IPtr<ITreeItem>(static_cast<ITreeItem*>(outer)));
  outer->Members->GetItems()->Add(IPtr<ITreeItem>(static_cast<ITreeItem*>(New<TGroupItem>("h"))));
  ASSERT_TRUE(WriteTreeItemList(tree->GetItems(), dnf));
  // Ties the hand-built bytes to what the writer produces, so the deep nesting below differs from
  // a real file only in its depth.
  EXPECT_EQ(Bytes(), NestedGroups(2));
  Rewind();
  IPtr<ITree> loaded(New<TInterfacedTree>());
  EXPECT_TRUE(ReadTreeItemList(loaded->GetItems(), dnf));
  EXPECT_EQ(GroupDepth(loaded->GetItems()), 2);

  // Each level is a fresh call of the list reader from inside an object; a file that nests
  // them without end is refused instead of exhausting the stack.
  SetBytes(NestedGroups(20000) + LE32(99));
  IPtr<ITree> hostile(New<TInterfacedTree>());
  // The depth is bounded across the nested calls, and the error passes through the objects being
  // loaded up to the outermost reader.
  EXPECT_THROW(ReadTreeItemList(hostile->GetItems(), dnf), EDNFError);
  EXPECT_EQ(dnf->ReadInteger(), 99) << "the failed list was skipped as a whole";
  // The count is released again: the next read starts from the top.
  SetBytes(NestedGroups(3));
  IPtr<ITree> again(New<TInterfacedTree>());
  EXPECT_TRUE(ReadTreeItemList(again->GetItems(), dnf));
  // Three levels load after the failure, so the depth counted in the failed call was given back on
  // the way out.
  EXPECT_EQ(GroupDepth(again->GetItems()), 3);
}

}  // namespace property_streaming_test
