/*
 * Tests a registry that stores services under a class key plus a service GUID, and the lookup that
 * finds a service by way of an object and its parents. The first fixture works on a factory of its
 * own, so its cases just register, query, remove and enumerate. The second installs an interface
 * factory and a counting service factory as process-wide state, then asks for services through
 * small objects whose Parent fields form chains, lists and cycles. Since the lookup keeps the
 * service factory it found, that kept reference has to be dropped before and after each test.
 */
#include "framework/ServiceFactory.h"

#include <gtest/gtest.h>

#include <cstddef>

#include "framework/GenericInterfaceListImp.h"
#include "framework/InterfaceFactory.h"
#include "framework/ServiceLookup.h"

namespace service_factory_test {

namespace {

struct ISvcLocalizerProbe : virtual IInterface {
  PWK_INTERFACE(IInterface, "{B2000000-0000-4000-8000-000000000001}");
  virtual std::string Name() = 0;
};
struct ISvcOther : virtual IInterface {
  PWK_INTERFACE(IInterface, "{B2000000-0000-4000-8000-000000000002}");
};

const TGUID LocalizerID = ISvcLocalizerProbe::IID;
const TGUID OtherID = ISvcOther::IID;

// Holds its context as a counted reference, so a test can compare it with the item that asked. A
// registered service therefore keeps its last context alive.
class TSvc : public TInterfacedObject, public ISvcLocalizerProbe, public IServiceContext {
 public:
  explicit TSvc(std::string name = "svc") : FName(std::move(name)) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, ISvcLocalizerProbe, IServiceContext)
  std::string Name() override { return FName; }
  void SetServiceContext(const IPtr<IInterface>& Obj) override { Context = Obj; }
  IPtr<IInterface> Context;

 private:
  std::string FName;
};

class TSvcCreator : public TInterfacedObject, public ICreator {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, ICreator)
  IPtr<IInterface> CreateInterface() override {
    // The throw comes before the counter is raised, so a failing call leaves Made as it was. The
    // first instance is named "made1".
    if (Raise) throw EInvalidOperation("creator failed");
    return IPtr<IInterface>(New<TSvc>("made" + std::to_string(++Made)));
  }
  int Made = 0;
  bool Raise = false;
};

IPtr<IInterface> Svc(const std::string& name) { return IPtr<IInterface>(New<TSvc>(name)); }

class ServiceFactoryTest : public ::testing::Test {
 protected:
  // gtest builds a fixture object for each test, so registrations do not carry over from one case
  // to the next.
  IPtr<TServiceFactory> F{New<TServiceFactory>()};
};

TEST_F(ServiceFactoryTest, OneServicePerKeyAndGuid) {
  F->RegisterSingletonService(LocalizerID, "A", Svc("a"));
  F->RegisterSingletonService(LocalizerID, "B", Svc("b"));
  // Caught by hand because the message text is compared too. FAIL returns from the test, so
  // without an exception the checks further down do not run.
  try {
    F->RegisterSingletonService(LocalizerID, "A", Svc("again"));
    FAIL() << "no exception";
  } catch (const EServiceFactory& e) {
    EXPECT_EQ(e.Message(), "Dienst \"{B2000000-0000-4000-8000-000000000001}\" für Klasse \"A\" ist bereits registriert.");
  }
  // A key and GUID pair is taken whichever way it was filled: an on-demand entry is refused where
  // a shared one stands.
  EXPECT_THROW(F->RegisterOnDemandService(LocalizerID, "B", IPtr<ICreator>(New<TSvcCreator>())), EServiceFactory);
  IPtr<ISvcLocalizerProbe> s;
  ASSERT_TRUE(F->GetService(LocalizerID, "A", s));
  EXPECT_EQ(s->Name(), "a") << "the first registration stays";
  ASSERT_TRUE(F->GetService(LocalizerID, "B", s));
  EXPECT_EQ(s->Name(), "b");
}

TEST_F(ServiceFactoryTest, GetServiceCases) {
  IPtr<TSvcCreator> creator(New<TSvcCreator>());
  F->RegisterSingletonService(LocalizerID, "Shared", Svc("shared"));
  F->RegisterOnDemandService(LocalizerID, "Made", creator);
  F->RegisterSingletonService(OtherID, "Shared", Svc("other"));

  // The service field is the GUID an entry was registered under, intf is the interface the result
  // is wanted as. The two may differ, as long as the object found supports intf.
  struct Case {
    TGUID service;
    TGUID intf;
    std::string key;
    bool found;
  };
  const Case cases[] = {
      {LocalizerID, LocalizerID, "Shared", true},
      {LocalizerID, LocalizerID, "Made", true},
      {LocalizerID, LocalizerID, "", false},        // empty key, though services exist
      {LocalizerID, LocalizerID, "shared", false},  // keys differ by case
      {LocalizerID, LocalizerID, "Unknown", false},
      {OtherID, LocalizerID, "Made", false},        // service not registered for the key
      {OtherID, LocalizerID, "Shared", true},       // the service supports the interface asked for
      {LocalizerID, ISvcOther::IID, "Shared", false},  // ... or not
      {LocalizerID, IServiceContext::IID, "Shared", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " " + c.service.ToString() + " as " + c.intf.ToString());
    // Starts with a live object, so the check of out shows that a failed lookup clears it.
    // Starting from null would pass even if the call left out untouched.
    IPtr<IInterface> out = Svc("stale");
    EXPECT_EQ(F->GetService(c.service, c.intf, c.key, out), c.found);
    EXPECT_EQ(bool(out), c.found);
  }
  EXPECT_TRUE(F->HasService(LocalizerID, "Made"));
  EXPECT_FALSE(F->HasService(OtherID, "Made"));
  EXPECT_FALSE(F->HasService(LocalizerID, "made"));
}

TEST_F(ServiceFactoryTest, OnDemandEntriesBuildNewInstancesSharedOnesDoNot) {
  IPtr<TSvcCreator> creator(New<TSvcCreator>());
  F->RegisterOnDemandService(LocalizerID, "Made", creator);
  F->RegisterSingletonService(LocalizerID, "Shared", Svc("shared"));
  IPtr<ISvcLocalizerProbe> a, b;
  ASSERT_TRUE(F->GetService(LocalizerID, "Made", a));
  ASSERT_TRUE(F->GetService(LocalizerID, "Made", b));
  // Both pointers are held at the same time, so different addresses prove different objects. Had
  // the first been freed, the second could have got its address.
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(creator->Made, 2);
  ASSERT_TRUE(F->GetService(LocalizerID, "Shared", a));
  ASSERT_TRUE(F->GetService(LocalizerID, "Shared", b));
  EXPECT_EQ(a.get(), b.get());

  creator->Raise = true;
  // The creator's own exception passes through GetService; it is not turned into a false result.
  EXPECT_THROW(F->GetService(LocalizerID, "Made", a), EInvalidOperation);
}

TEST_F(ServiceFactoryTest, UnregisterForms) {
  // Three entries over two keys: "A" has one GUID, "B" has both. Each form of removal thus leaves
  // something behind that can be checked.
  auto fill = [](TServiceFactory& f) {
    f.RegisterSingletonService(LocalizerID, "A", Svc("a"));
    f.RegisterSingletonService(LocalizerID, "B", Svc("b"));
    f.RegisterSingletonService(OtherID, "B", Svc("b2"));
  };
  fill(*F);
  F->UnRegisterService(LocalizerID, "A");
  EXPECT_FALSE(F->HasService(LocalizerID, "A"));
  EXPECT_FALSE(F->HasClassKey("A")) << "the key's last entry took the key with it";
  // Removing what is not there is no error, be it an unknown key or the key that has just gone.
  F->UnRegisterService(LocalizerID, "Nowhere");
  F->UnRegisterService(OtherID, "A");

  // Without a key the GUID is removed under every key; the other GUID under "B" stays.
  F->UnRegisterService(LocalizerID);
  EXPECT_FALSE(F->HasService(LocalizerID, "B"));
  EXPECT_TRUE(F->HasService(OtherID, "B"));
  F->UnRegisterService(OtherID);
  EXPECT_TRUE(F->HasClassKey("B")) << "removing a GUID everywhere keeps the keys";
  // "B" has no entries left, yet it still gives an enumerator that can be asked and yields
  // nothing.
  EXPECT_FALSE(F->GetEnumerator("B")->MoveNext());

  IPtr<TServiceFactory> g(New<TServiceFactory>());
  fill(*g);
  // The explicit std::string selects the form that takes a class key; the one-argument calls above
  // take a GUID.
  g->UnRegisterService(std::string("B"));
  EXPECT_FALSE(g->HasClassKey("B"));
  EXPECT_TRUE(g->HasService(LocalizerID, "A"));
  g->UnRegisterService(std::string("Unknown"));
  // A key may be registered anew after its removal.
  g->RegisterSingletonService(OtherID, "B", Svc("again"));
  EXPECT_TRUE(g->HasService(OtherID, "B"));
}

TEST_F(ServiceFactoryTest, EnumeratorYieldsTheEntriesOfOneKey) {
  IPtr<TSvcCreator> creator(New<TSvcCreator>());
  IPtr<IInterface> shared = Svc("shared");
  F->RegisterSingletonService(LocalizerID, "Key", shared);
  F->RegisterOnDemandService(OtherID, "Key", creator);
  // An entry under another key: three are registered, but the enumeration of "Key" must count two.
  F->RegisterSingletonService(LocalizerID, "Else", Svc("else"));

  IPtr<IServiceEntryEnumerator> e = F->GetEnumerator("Key");
  int count = 0, onDemand = 0;
  for (const IPtr<IServiceEntry>& entry : Enumerate(e)) {
    ++count;
    EXPECT_EQ(entry->GetClassKey(), "Key");
    // An entry carries either a creator or a finished service, and the getter for the other one
    // gives null.
    if (entry->IsOnDemand()) {
      ++onDemand;
      EXPECT_TRUE(SameInterfaceObject(entry->GetCreator(), creator));
      EXPECT_FALSE(entry->GetService());
    } else {
      EXPECT_TRUE(SameInterfaceObject(entry->GetService(), shared));
      EXPECT_FALSE(entry->GetCreator());
    }
  }
  EXPECT_EQ(count, 2);
  EXPECT_EQ(onDemand, 1);
  // The loop has run e to its end, where it stays until Reset.
  EXPECT_FALSE(e->MoveNext());
  e->Reset();
  EXPECT_TRUE(e->MoveNext());
  EXPECT_TRUE(e->GetCurrent());

  // A key removed during the enumeration ends it; an unknown key yields nothing.
  F->UnRegisterService(std::string("Key"));
  // Only one of the two entries had been visited since Reset, so without the removal this call
  // would have moved on to the second.
  EXPECT_FALSE(e->MoveNext());
  EXPECT_FALSE(F->GetEnumerator("Unknown")->MoveNext());

  // The enumerator keeps its factory.
  IPtr<IServiceEntryEnumerator> late = F->GetEnumerator("Else");
  // From here on the enumerators are what keeps the factory alive. F is null for the rest of the
  // test.
  F = nullptr;
  EXPECT_TRUE(late->MoveNext());
  EXPECT_EQ(late->GetCurrent()->GetClassKey(), "Else");
}

// ---- Lookup through objects ----------------------------------------------------------------

class TKeyed : public TInterfacedObject, public IClassKey, public IServiceParent {
 public:
  explicit TKeyed(std::string key) : FKey(std::move(key)) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, IClassKey, IServiceParent)
  std::string GetClassKey() override { return FKey; }
  IPtr<IInterface> GetServiceParent() override { return Parent; }
  // Set by the tests: null for no parent, a list for several. A cycle built here has to be broken
  // by hand, because counted references in a ring never reach zero.
  IPtr<IInterface> Parent;

 private:
  std::string FKey;
};

// Only a parent, no key of its own.
class TParentOnly : public TInterfacedObject, public IServiceParent {
 public:
  // IClassKey is left out, so a query for it fails, which ends a lookup before the factory is
  // asked.
  PWK_QUERY_INTERFACES(TInterfacedObject, IServiceParent)
  IPtr<IInterface> GetServiceParent() override { return Parent; }
  IPtr<IInterface> Parent;
};

// Counts the lookups made through it.
class TSpyServiceFactory : public TServiceFactory {
 public:
  // Counts before calling the base class, so failed lookups count as well. This override hides the
  // base's other GetService overloads by name; the using-declaration below brings them back.
  bool GetService(const TGUID& ServiceID, const TGUID& ServiceIntf, const std::string& ClsKey,
                  IPtr<IInterface>& Srv) override {
    ++Asked;
    return TServiceFactory::GetService(ServiceID, ServiceIntf, ClsKey, Srv);
  }
  using TServiceFactory::GetService;
  int Asked = 0;
};

class ServiceLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A factory kept by an earlier test would be answered in place of Spy. The new interface
    // factory must be set before Spy is registered, as the registration goes into it.
    FinalizeServiceLookup();
    SetInterfaceFactory(IPtr<IInterfaceFactory>(New<TInterfaceFactory>()));
    Spy = IPtr<TSpyServiceFactory>(New<TSpyServiceFactory>());
    RegisterSingletonByTypeInfo<IServiceFactory>(Spy, HInstance);
  }
  void TearDown() override {
    FinalizeServiceLookup();
    FinalizeInterfaceFactories();
  }
  IPtr<TKeyed> Keyed(const std::string& key) { return IPtr<TKeyed>(New<TKeyed>(key)); }
  // Turns a lookup into one string to compare: the name of the service found, or "-" for none. No
  // service in these tests has that name.
  std::string Found(const IPtr<IInterface>& item) {
    IPtr<ISvcLocalizerProbe> s;
    return GetItemService(item, s) ? s->Name() : "-";
  }
  IPtr<TSpyServiceFactory> Spy;
};

TEST_F(ServiceLookupTest, TheFactoryIsKeptAfterTheFirstSuccessfulAsk) {
  EXPECT_TRUE(SameInterfaceObject(GetServiceFactory(), Spy));
  // With the interface factory emptied, the next answer can only come from the reference kept by
  // the first ask.
  GetInterfaceFactory()->Clear(0);
  IPtr<IServiceFactory> kept;
  GetServiceFactory(kept);
  EXPECT_TRUE(SameInterfaceObject(kept, Spy)) << "kept across the factory's clear";
  FinalizeServiceLookup();
  EXPECT_FALSE(GetServiceFactory()) << "none registered, none kept";
  // Let go before counting: then Spy is the one reference left, which shows that the finalize
  // released the kept one.
  kept = nullptr;
  EXPECT_EQ(Spy->RefCount(), 1);
}

TEST_F(ServiceLookupTest, ItemsFindTheirOwnServiceAndAreToldAsContext) {
  Spy->RegisterSingletonService(LocalizerID, "Frame", Svc("frame"));
  IPtr<TKeyed> frame = Keyed("Frame");
  EXPECT_EQ(Found(frame), "frame");
  IPtr<ISvcLocalizerProbe> s;
  ASSERT_TRUE(GetItemService(frame, s));
  EXPECT_TRUE(SameInterfaceObject(dynamic_cast<TSvc*>(s.get())->Context, frame));

  // Without IClassKey the factory is not asked.
  Spy->Asked = 0;
  IPtr<TParentOnly> plain(New<TParentOnly>());
  // The parent could supply a service, so the "-" below shows that an item without a key is not
  // searched through its parents either.
  plain->Parent = frame;
  EXPECT_EQ(Found(plain), "-");
  EXPECT_EQ(Spy->Asked, 0);
  IPtr<IInterface> out = Svc("stale");
  EXPECT_FALSE(TryGetClassKeyService(nullptr, LocalizerID, LocalizerID, out));
  EXPECT_FALSE(out);
}

TEST_F(ServiceLookupTest, ParentsAreSearchedKeysFirstThenTheirParents) {
  Spy->RegisterSingletonService(LocalizerID, "Category", Svc("category"));
  Spy->RegisterSingletonService(LocalizerID, "Book", Svc("book"));

  // A single parent: its key, then its own parent.
  IPtr<TKeyed> item = Keyed("Preset");
  IPtr<TKeyed> category = Keyed("Category");
  item->Parent = category;
  EXPECT_EQ(Found(item), "category");
  IPtr<TKeyed> unknown = Keyed("Unknown");
  item->Parent = unknown;
  unknown->Parent = Keyed("Book");
  // Neither "Preset" nor "Unknown" has a service, so the answer comes from two levels up.
  EXPECT_EQ(Found(item), "book");

  // A list: every element's key first, in list order, before any element's parents.
  IPtr<TKeyed> deep = Keyed("Nothing");
  deep->Parent = Keyed("Book");
  IPtr<IInterfaceList> list(New<TInterfaceList<IInterface>>());
  list->Add(deep);
  list->Add(Keyed("Category"));
  item->Parent = list;
  // The first element could reach "Book" through its parent, yet "Category" wins because it is an
  // element's own key. A depth-first search would answer "book".
  EXPECT_EQ(Found(item), "category");
  list->Delete(1);
  EXPECT_EQ(Found(item), "book");

  // A parent with neither a key nor a parent ends the search.
  item->Parent = Svc("no key");
  EXPECT_EQ(Found(item), "-");
  item->Parent = nullptr;
  EXPECT_EQ(Found(item), "-");
}

TEST_F(ServiceLookupTest, CyclesAndDeepChainsEnd) {
  IPtr<TKeyed> a = Keyed("A");
  IPtr<TKeyed> b = Keyed("B");
  a->Parent = b;
  b->Parent = a;
  // The test passes by returning at all: a leads to b and b back to a.
  EXPECT_EQ(Found(a), "-");
  IPtr<IInterfaceList> list(New<TInterfaceList<IInterface>>());
  list->Add(a);
  list->Add(b);
  // Now the cycle runs through a list: the parents of a are a itself and b, whose parent is a.
  a->Parent = list;
  EXPECT_EQ(Found(b), "-");
  a->Parent = nullptr;  // break the cycles
  b->Parent = nullptr;

  // A chain longer than the search goes.
  Spy->RegisterSingletonService(LocalizerID, "Root", Svc("root"));
  std::vector<IPtr<TKeyed>> chain;
  // The element at index n sits n parents below "Root", which is at index 0.
  chain.push_back(Keyed("Root"));
  for (int i = 0; i < MaxServiceParentDepth + 10; ++i) {
    IPtr<TKeyed> next = Keyed("Level");
    next->Parent = chain.back();
    chain.push_back(next);
  }
  // The limit is inclusive: an item exactly MaxServiceParentDepth steps below "Root" still finds
  // it, one step more does not.
  EXPECT_EQ(Found(chain[size_t(MaxServiceParentDepth)]), "root");
  EXPECT_EQ(Found(chain[size_t(MaxServiceParentDepth) + 1]), "-");
}

// A parent object made anew by every GetServiceParent. Its allocations reuse one slot
// whenever the slot is free, so an object made after an earlier one was freed has the
// freed one's address, as the heap often arranges anyway.
class TFreshParent : public TInterfacedObject, public IServiceParent {
 public:
  explicit TFreshParent(IPtr<IInterface> parent) : FParent(std::move(parent)) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, IServiceParent)
  IPtr<IInterface> GetServiceParent() override { return FParent; }

  // Takes Slot when it is free and large enough, otherwise the global heap. While one object lives
  // in Slot, further ones go to the heap.
  static void* operator new(size_t size) {
    if (!SlotUsed && size <= sizeof(Slot)) {
      SlotUsed = true;
      return Slot;
    }
    return ::operator new(size);
  }
  // The two origins must be told apart: Slot never came from the heap, so it is only marked free
  // and its address can be given out again.
  static void operator delete(void* p) {
    if (p == Slot)
      SlotUsed = false;
    else
      ::operator delete(p);
  }

 private:
  IPtr<IInterface> FParent;
  // Aligned for any ordinary type, because objects are built directly in these bytes.
  alignas(std::max_align_t) static inline unsigned char Slot[512];
  static inline bool SlotUsed = false;
};

// Hands out a new TFreshParent over Next on every call.
class TMakesParents : public TInterfacedObject, public IServiceParent {
 public:
  explicit TMakesParents(IPtr<IInterface> next) : FNext(std::move(next)) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, IServiceParent)
  IPtr<IInterface> GetServiceParent() override {
    // Nothing here keeps the new object. It dies as soon as the search lets go of it, which frees
    // the slot for the next call.
    return IPtr<IInterface>(static_cast<IServiceParent*>(New<TFreshParent>(FNext)));
  }

 private:
  IPtr<IInterface> FNext;
};

TEST_F(ServiceLookupTest, ParentsMadeOnDemandAreNotMistakenForOnesAlreadySearched) {
  Spy->RegisterSingletonService(LocalizerID, "Book", Svc("book"));
  // The first element's made parent leads nowhere; the second's leads to "Book". The
  // second is made after the first was searched, possibly where the first one lay.
  IPtr<IInterfaceList> list(New<TInterfaceList<IInterface>>());
  list->Add(IPtr<IInterface>(static_cast<IServiceParent*>(New<TMakesParents>(nullptr))));
  list->Add(IPtr<IInterface>(static_cast<IServiceParent*>(New<TMakesParents>(Keyed("Book")))));
  IPtr<TKeyed> item = Keyed("Preset");
  item->Parent = list;
  // A search that remembered visited objects by bare address, without keeping them alive, could
  // take the second made parent for the first, skip it and answer "-".
  EXPECT_EQ(Found(item), "book");
}

}  // namespace

}  // namespace service_factory_test
