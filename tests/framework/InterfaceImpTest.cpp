/*
 * Checks reference-counted objects by making small probe classes with New, holding them in IPtr
 * and reading the count and the number of destructor runs. The probes add to gDestroyed, which the
 * fixture resets before its tests, so the expected totals inside one test are cumulative. A probe
 * starts either unowned at count zero or, in object mode, with one unit for its owner, and the
 * tests follow it through handing out, dropping and freeing. Later tests build objects through
 * creators, and the last ones check GUID text and Format without the fixture.
 */
#include "framework/InterfaceImp.h"

#include <gtest/gtest.h>

namespace interface_imp_test {

namespace {

// IInterface is a virtual base so that a class reaching it by several interfaces holds one
// subobject, which keeps static_cast<IInterface*> unambiguous.
struct IProbe : virtual IInterface {
  PWK_INTERFACE(IInterface, "{11111111-2222-3333-4444-555555555555}");
  virtual int Value() = 0;
};
struct IProbeEx : IProbe {
  PWK_INTERFACE(IProbe, "{11111111-2222-3333-4444-666666666666}");
};
// No probe class implements this one; it serves the lookups that must fail.
struct IUnrelated : virtual IInterface {
  PWK_INTERFACE(IInterface, "{99999999-2222-3333-4444-555555555555}");
};

int gDestroyed = 0;

class TProbe : public TInterfaceImp, public IProbeEx {
 public:
  // Only IProbeEx is listed, so a successful lookup of IProbe shows that the parents of a listed
  // interface are answered too.
  PWK_QUERY_INTERFACES(TInterfaceImp, IProbeEx)
  ~TProbe() override { ++gDestroyed; }
  int Value() override { return 42; }
};

class TProbeSwitch : public TSwitchableReference, public IProbe {
 public:
  TProbeSwitch() = default;
  explicit TProbeSwitch(bool intf) : TSwitchableReference(intf) {}
  PWK_QUERY_INTERFACES(TSwitchableReference, IProbe)
  ~TProbeSwitch() override { ++gDestroyed; }
  int Value() override { return 7; }
};

class TProbeDefaultIntf : public TProbeSwitch {
 public:
  // A virtual call made from a base constructor would not reach this override, so the default mode
  // has to be read after construction for the test to see interface mode.
  bool DefaultActAsInterface() const override { return true; }
};

// A constructor that takes and drops a reference to itself must not free the object.
class TSelfReferencing : public TInterfaceImp {
 public:
  // The count goes from 0 to 1 and back to 0 here, while the object is still being built.
  TSelfReferencing() { IPtr<IInterface> self(static_cast<IInterface*>(this)); }
  ~TSelfReferencing() override { ++gDestroyed; }
};

class InterfaceImpTest : public ::testing::Test {
 protected:
  void SetUp() override { gDestroyed = 0; }
};

TEST_F(InterfaceImpTest, CountStartsAtZeroAndLastReleaseFrees) {
  // New leaves the count at zero, so the raw pointer owns nothing until the first IPtr takes it.
  TProbe* raw = New<TProbe>();
  EXPECT_EQ(raw->RefCount(), 0);
  {
    IPtr<IProbe> p(raw);
    EXPECT_EQ(raw->RefCount(), 1);
    IPtr<IProbe> q = p;
    EXPECT_EQ(raw->RefCount(), 2);
  }
  EXPECT_EQ(gDestroyed, 1);

  TSelfReferencing* s = New<TSelfReferencing>();
  EXPECT_EQ(gDestroyed, 1) << "a reference dropped inside the constructor freed the object";
  IPtr<IInterface> hold(static_cast<IInterface*>(s));
  hold = nullptr;
  EXPECT_EQ(gDestroyed, 2);
}

TEST_F(InterfaceImpTest, QueryInterfaceAnswersListedInterfacesAndTheirParents) {
  IPtr<IInterface> obj(static_cast<IInterface*>(New<TProbe>()));
  EXPECT_TRUE(Supports<IProbeEx>(obj));
  IPtr<IProbe> parent = Supports<IProbe>(obj);
  ASSERT_TRUE(parent);
  EXPECT_EQ(parent->Value(), 42);
  EXPECT_FALSE(Supports<IUnrelated>(obj));
  // Starts as a non-null junk pointer, so the null check below proves that a failed query clears
  // the output.
  IInterface* out = reinterpret_cast<IInterface*>(1);
  EXPECT_EQ(obj->QueryInterface(IUnrelated::IID, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_THROW(As<IUnrelated>(obj), EIntfCastError);
  // The two pointers have different interface types but belong to one object; the comparison is by
  // object.
  EXPECT_TRUE(SameInterfaceObject(obj, parent));
  IPtr<IInterface> other(static_cast<IInterface*>(New<TProbe>()));
  EXPECT_FALSE(SameInterfaceObject(obj, other));
}

TEST_F(InterfaceImpTest, FreeingAReferencedObjectRaisesAndKeepsIt) {
  TProbe* raw = New<TProbe>();
  IPtr<IProbe> p(raw);
  IPtr<IProbe> q(raw);
  try {
    // Free raises before the destructor runs, so p and q stay usable afterwards.
    raw->Free();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    // The text carries the current count, 2 for p and q, and the class name.
    EXPECT_EQ(e.Message(), "Interface wird noch referenziert! 2 TProbe");
  }
  EXPECT_EQ(gDestroyed, 0);
  EXPECT_EQ(p->Value(), 42);
}

TEST_F(InterfaceImpTest, SwitchableReferenceInObjectMode) {
  TProbeSwitch* obj = New<TProbeSwitch>();
  EXPECT_FALSE(obj->GetActAsinterface());
  // In object mode the count starts at 1, the owner's unit. A passing interface reference moves it
  // to 2 and back without freeing the object.
  EXPECT_EQ(obj->GetRefCount(), 1);
  { IPtr<IProbe> p(obj); }
  EXPECT_EQ(obj->GetRefCount(), 1);
  EXPECT_EQ(gDestroyed, 0);

  IPtr<IProbe> held(obj);
  try {
    obj->Free();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Interface wird noch referenziert! 2 TProbeSwitch");
  }
  // Dropping held brings the count from 2 to 1, the owner's unit, and Free accepts that.
  held = nullptr;
  obj->Free();
  EXPECT_EQ(gDestroyed, 1);
}

TEST_F(InterfaceImpTest, SwitchableReferenceModes) {
  // Interface mode from the class default: 0, then 1, then freed.
  TProbeDefaultIntf* a = New<TProbeDefaultIntf>();
  EXPECT_TRUE(a->GetActAsinterface());
  EXPECT_EQ(a->GetRefCount(), 0);
  {
    IPtr<IProbe> p(a);
    EXPECT_EQ(a->GetRefCount(), 1);
  }
  EXPECT_EQ(gDestroyed, 1);

  // An owned object handed over as an interface dies with its last reference.
  TProbeSwitch* b = New<TProbeSwitch>(false);
  { IPtr<IInterface> r = b->ActAsInterface(); EXPECT_EQ(b->GetRefCount(), 1); }
  EXPECT_EQ(gDestroyed, 2);

  // ActAsObject twice adds one owner unit only.
  TProbeSwitch* c = New<TProbeSwitch>(true);
  // keep makes the count 1 and the first ActAsObject makes it 2; the second call finds object mode
  // already set and leaves it at 2.
  IPtr<IProbe> keep(c);
  c->ActAsObject();
  c->ActAsObject();
  EXPECT_EQ(c->GetRefCount(), 2);
  // The owner's unit keeps the object alive past its last interface reference, so it now needs an
  // explicit Free.
  keep = nullptr;
  EXPECT_EQ(c->GetRefCount(), 1);
  c->Free();
  EXPECT_EQ(gDestroyed, 3);
}

TEST_F(InterfaceImpTest, ReleaseIfUnreferencedFreesOnlyUnreferencedObjects) {
  TProbe* loose = New<TProbe>();
  ReleaseIfUnreferenced(static_cast<IInterface*>(loose));
  EXPECT_EQ(gDestroyed, 1);
  IPtr<IProbe> held(New<TProbe>());
  ReleaseIfUnreferenced(ToIInterface(held.get()));
  EXPECT_EQ(gDestroyed, 1);
  EXPECT_EQ(held->Value(), 42);
}

// Records the count at the moment of each notification, which shows whether the list still holds
// the item then.
class TProbeList : public TSwitchableReferenceList<TProbeSwitch> {
 public:
  std::vector<std::pair<int, int>> seen;  // (refcount during notification, action)

 protected:
  void Notify(TProbeSwitch* item, TNotification action) override {
    seen.emplace_back(item->GetRefCount(), int(action));
  }
};

TEST_F(InterfaceImpTest, SwitchableReferenceListHoldsOneReferencePerItem) {
  TProbeList list;
  TProbeSwitch* only = New<TProbeSwitch>(true);
  TProbeSwitch* shared = New<TProbeSwitch>(true);
  IPtr<IProbe> other(shared);
  list.Add(only);
  list.Add(shared);
  EXPECT_EQ(only->GetRefCount(), 1);
  // One unit belongs to the list and one to other.
  EXPECT_EQ(shared->GetRefCount(), 2);

  list.Remove(only);
  // The notification ran while the item was still alive (held by the temporary reference).
  ASSERT_EQ(list.seen.size(), 3u);
  // Entries 0 and 1 come from the two Add calls, so entry 2 is the removal.
  EXPECT_EQ(list.seen[2].first, 1);
  EXPECT_EQ(gDestroyed, 1);
  // Extract gives up the list's unit and returns the bare pointer; the object survives here
  // through other, whose unit is the 1 counted below.
  EXPECT_EQ(list.Extract(shared), shared);
  EXPECT_EQ(gDestroyed, 1);
  EXPECT_EQ(shared->GetRefCount(), 1);
}

// value tells which virtual constructor ran: 1 for Create, 2 for CreateFast, 0 for neither.
class TMade : public TCreateableObject, public IProbe {
 public:
  PWK_QUERY_INTERFACES(TCreateableObject, IProbe)
  void Create() override { value = 1; }
  void CreateFast() override { value = 2; }
  int Value() override { return value; }
  int value = 0;
};

// Builds with New alone and does not list IFastCreator, so its products keep value 0.
class TPlainCreator : public TInterfacedObject, public ICreator {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, ICreator)
  IPtr<IInterface> CreateInterface() override { return IPtr<IInterface>(static_cast<IInterface*>(New<TMade>())); }
};

TEST_F(InterfaceImpTest, CreatorsBuildThroughTheVirtualConstructors) {
  IPtr<ICreator> creator(New<TCreatorImplement>(ClassOf<TMade>()));
  EXPECT_EQ(Supports<IProbe>(creator->CreateInterface())->Value(), 1);
  EXPECT_EQ(Supports<IProbe>(Supports<IFastCreator>(creator)->CreateInterfaceFast())->Value(), 2);
  // An empty class reference yields a null interface instead of an exception.
  IPtr<ICreator> none(New<TCreatorImplement>(TCreateableClass{}));
  EXPECT_FALSE(none->CreateInterface());

  IPtr<ICreator> t(New<TCreator<TProbe>>());
  EXPECT_EQ(Supports<IProbe>(t->CreateInterface())->Value(), 42);

  const TGUID kind = "{0000AAAA-0000-0000-0000-000000000001}"_guid;
  IPtr<TInterfaceIdent> ident(New<TInterfaceIdent>(kind, IPtr<ICreator>(New<TPlainCreator>())));
  EXPECT_EQ(ident->InterfaceIdent(), kind);
  // Without IFastCreator on the wrapped creator, the fast path falls back to CreateInterface.
  EXPECT_EQ(Supports<IProbe>(ident->CreateInterfaceFast())->Value(), 0);

  IPtr<ICreator> abstract(New<TICreatorImplement>());
  EXPECT_THROW(abstract->CreateInterface(), EAbstractError);
}

TEST(GuidTest, TextFormAndBytes) {
  constexpr TGUID g = "{E1BB874A-0456-434B-AFC9-AC1B1E6CB1F9}"_guid;
  EXPECT_EQ(g.ToString(), "{E1BB874A-0456-434B-AFC9-AC1B1E6CB1F9}");
  EXPECT_EQ(TGUID::FromBytes(g.ToBytes().data()), g);
  // The first field E1BB874A is laid out low byte first, so byte 0 is 4A.
  EXPECT_EQ(g.ToBytes()[0], 0x4A);
  TGUID parsed;
  EXPECT_TRUE(TryStringToGUID("{e1bb874a-0456-434b-afc9-ac1b1e6cb1f9}", parsed));
  EXPECT_EQ(parsed, g);
  // Braces are required at both ends and Z is no hex digit.
  for (const char* bad : {"", "E1BB874A-0456-434B-AFC9-AC1B1E6CB1F9", "{E1BB874A-0456-434B-AFC9-AC1B1E6CB1FZ}",
                          "{E1BB874A-0456-434B-AFC9-AC1B1E6CB1F9"})
    EXPECT_FALSE(TryStringToGUID(bad, parsed)) << bad;
  EXPECT_THROW(StringToGUID("nope"), EConvertError);
  EXPECT_TRUE(TGUID{}.IsNull());
}

TEST(FormatTest, PlaceholdersInOrder) {
  EXPECT_EQ(Format("Interface konnte nicht erstellt werden. (%s)", "{X}"), "Interface konnte nicht erstellt werden. ({X})");
  EXPECT_EQ(Format("%d%% of %s", 50, "x"), "50% of x");
  // A placeholder without an argument becomes empty text and raises nothing.
  EXPECT_EQ(Format("%s-%s", "a"), "a-");
}

}  // namespace

}  // namespace interface_imp_test
