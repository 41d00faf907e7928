/*
 * Checks how services are registered under a GUID and an owning module and then looked up,
 * unregistered and released, first through the plain factory and then through the plug-in factory.
 * Small reference-counted probes carry a number, so a test can tell which registration answered,
 * and a shared counter shows when a probe was destroyed. The fixtures install fresh factories as
 * the process-wide ones before a test and finalize them afterwards, so a test has to drop its own
 * factory references for the objects to end. The last part covers class GUIDs, the interface names
 * kept in the registry, and the registry functions themselves.
 */
#include "framework/InterfaceFactory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "framework/GenericInterfaceListImp.h"
#include "platform/Registry.h"

namespace interface_factory_test {

namespace {

// Owner values made up for the tests. The calls here pass them as plain numbers, and they need
// only differ from each other, from HInstance and from 0, which stands for every owner.
constexpr NativeUInt ModuleA = 0x10000000u;
constexpr NativeUInt ModuleB = 0x20000000u;

// The virtual base gives a class that takes on several of these interfaces one shared IInterface
// from them instead of one copy each.
struct IFacProbe : virtual IInterface {
  PWK_INTERFACE(IInterface, "{A1000000-0000-4000-8000-000000000001}");
  virtual int Value() = 0;
};
struct IFacOther : virtual IInterface {
  PWK_INTERFACE(IInterface, "{A1000000-0000-4000-8000-000000000002}");
};

// Counts destroyed TFacProbe objects, including those of derived classes. It runs on through a
// whole test, so a test sets it to 0 right before the step whose releases it wants to count.
int gFreed = 0;

class TFacProbe : public TInterfacedObject, public IFacProbe {
 public:
  explicit TFacProbe(int v = 0) : FValue(v) {}
  ~TFacProbe() override { ++gFreed; }
  PWK_QUERY_INTERFACES(TInterfacedObject, IFacProbe)
  int Value() override { return FValue; }

 private:
  int FValue;
};

// Provides an object that is not an IFacProbe.
class TFacOther : public TInterfacedObject, public IFacOther {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, IFacOther)
};

// Builds a new TFacProbe with the next number per request.
class TCountingCreator : public TInterfacedObject, public ICreator {
 public:
  explicit TCountingCreator(int start = 100) : FNext(start) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, ICreator)
  IPtr<IInterface> CreateInterface() override {
    ++Calls;
    // The number moves on with each object built, so a result shows both which creator answered
    // and how many requests it has served: a start of 100 gives 100, 101, 102.
    return IPtr<IInterface>(New<TFacProbe>(FNext++));
  }
  int Calls = 0;

 private:
  int FNext;
};

// A provider that is registered properly but delivers nothing, which is a different case from
// having no registration at all.
class TNilCreator : public TInterfacedObject, public ICreator {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, ICreator)
  IPtr<IInterface> CreateInterface() override { return nullptr; }
};

IPtr<IInterface> Probe(int v) { return IPtr<IInterface>(New<TFacProbe>(v)); }
// Turns a lookup result into a number that can be compared. It gives -1 for a null reference and
// for an object without IFacProbe, so probes must not use -1 as their own value.
int ValueOf(const IPtr<IInterface>& i) {
  IPtr<IFacProbe> p = Supports<IFacProbe>(i);
  return p ? p->Value() : -1;
}

class IntfFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gFreed = 0;
    // Replaces whatever factories are installed, so registrations from an earlier test cannot
    // answer here. F is then read back from the global and is the same object that the global
    // helper functions use.
    SetInterfaceFactory(IPtr<IInterfaceFactory>(New<TInterfaceFactory>()));
    SetPluginInterfaceFactory(IPtr<IPluginInterfaceFactory>(New<TPluginInterfaceFactory>()));
    F = GetInterfaceFactory();
  }
  void TearDown() override {
    // The fixture's reference goes first. Otherwise it would keep the factory and its services
    // alive past the finalization.
    F = nullptr;
    FinalizeInterfaceFactories();
  }
  IPtr<IInterfaceFactory> F;
};

TEST_F(IntfFactoryTest, LookupPrefersTheAskingModuleThenTheFirstRegistered) {
  ASSERT_TRUE(F->RegisterSingleton(IFacProbe::IID, Probe(1), ModuleA));
  ASSERT_TRUE(F->RegisterSingleton(IFacProbe::IID, Probe(2), ModuleB));
  EXPECT_EQ(ValueOf(F->CreateInterface(IFacProbe::IID, ModuleB)), 2);
  EXPECT_EQ(ValueOf(F->CreateInterface(IFacProbe::IID, ModuleA)), 1);
  // Neither HInstance nor 0x30000000 has a registration of its own, so the first one registered,
  // ModuleA's, answers both.
  EXPECT_EQ(ValueOf(F->CreateInterface(IFacProbe::IID, HInstance)), 1);
  EXPECT_EQ(ValueOf(F->CreateInterface(IFacProbe::IID, 0x30000000u)), 1);

  IPtr<IFacProbe> typed;
  F->CreateInterface(typed, ModuleB);
  EXPECT_EQ(typed->Value(), 2);
  EXPECT_TRUE(F->TryCreateInterface(typed, HInstance));
  EXPECT_EQ(typed->Value(), 1);
}

TEST_F(IntfFactoryTest, OnDemandBuildsPerRequestAndANilProviderFallsBackToTheFirst) {
  // The test keeps a typed reference while the factory takes the same object as an ICreator. Both
  // requests below therefore reach one counter and yield 100 and 101.
  IPtr<TCountingCreator> creator(New<TCountingCreator>(100));
  ASSERT_TRUE(F->RegisterOnDemand(IFacProbe::IID, creator, ModuleA));
  IPtr<IInterface> a = F->CreateInterface(IFacProbe::IID, ModuleA);
  IPtr<IInterface> b = F->CreateInterface(IFacProbe::IID, ModuleA);
  EXPECT_EQ(ValueOf(a), 100);
  EXPECT_EQ(ValueOf(b), 101);
  EXPECT_FALSE(SameInterfaceObject(a, b));

  // The asking module's registration provides nothing: the first registration answers.
  ASSERT_TRUE(F->RegisterOnDemand(IFacProbe::IID, IPtr<ICreator>(New<TNilCreator>()), ModuleB));
  // ModuleB's creator returns null, so the lookup goes on to ModuleA's creator. Two requests have
  // already used 100 and 101, which makes this one 102.
  EXPECT_EQ(ValueOf(F->CreateInterface(IFacProbe::IID, ModuleB)), 102);
}

TEST_F(IntfFactoryTest, ASecondRegistrationForTheSameOwnerIsRefusedAndItsObjectFreed) {
  ASSERT_TRUE(F->RegisterSingleton(IFacProbe::IID, Probe(1), ModuleA));
  gFreed = 0;
  EXPECT_FALSE(F->RegisterSingleton(IFacProbe::IID, Probe(2), ModuleA));
  // The temporary reference to Probe(2) ends with the statement above, so by now the count shows
  // whether the factory kept the object.
  EXPECT_EQ(gFreed, 1) << "the refused object nobody held was not freed";

  IPtr<IInterface> held = Probe(3);
  EXPECT_FALSE(F->RegisterSingleton(IFacProbe::IID, held, ModuleA));
  EXPECT_EQ(gFreed, 1) << "an object the caller holds must survive the refusal";
  EXPECT_EQ(ValueOf(held), 3);

  // An owner of 0 matches every owner.
  EXPECT_FALSE(F->RegisterSingleton(IFacProbe::IID, Probe(4), 0));
  // Another owner may register the same GUID.
  EXPECT_TRUE(F->RegisterSingleton(IFacProbe::IID, Probe(5), ModuleB));
  // Still 1: the refused registrations did not replace the first one.
  EXPECT_EQ(ValueOf(F->CreateInterface(IFacProbe::IID, ModuleA)), 1);

  // The same rule for creators.
  ASSERT_TRUE(F->RegisterOnDemand(IFacOther::IID, IPtr<ICreator>(New<TCountingCreator>()), ModuleA));
  IPtr<TCountingCreator> second(New<TCountingCreator>());
  EXPECT_FALSE(F->RegisterOnDemand(IFacOther::IID, second, ModuleA));
  // The ICreator reference made for the call is gone once the statement ends, which leaves the
  // variable second as the one holder.
  EXPECT_EQ(second->RefCount(), 1) << "the refused creator is still referenced by the factory";
}

TEST_F(IntfFactoryTest, MissingProvidersRaiseOrAnswerNil) {
  const TGUID g = IFacProbe::IID;
  try {
    F->CreateInterface(g, HInstance);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    // The message carries the GUID text as long as the registry holds no display name for this
    // interface. A test that writes such a name must delete it again.
    EXPECT_EQ(e.Message(), "Interface konnte nicht erstellt werden. ({A1000000-0000-4000-8000-000000000001})");
  }
  IPtr<IInterface> out;
  EXPECT_THROW(F->CreateInterface(g, out, HInstance), Exception);
  EXPECT_FALSE(F->TryCreateInterface(g, HInstance));
  // The reference is filled beforehand, since an empty one could not show that a failed lookup
  // clears it.
  out = Probe(9);
  EXPECT_FALSE(F->TryCreateInterface(g, out, HInstance));
  EXPECT_FALSE(out) << "the out reference is cleared";
  IPtr<IFacProbe> typed;
  EXPECT_FALSE(F->TryCreateInterface(typed));
}

TEST_F(IntfFactoryTest, AProviderWithoutTheInterfaceRaisesWithTheDisplayName) {
  // Registered under IFacProbe's GUID, but the object is no IFacProbe.
  ASSERT_TRUE(F->RegisterSingleton(IFacProbe::IID, IPtr<IInterface>(New<TFacOther>()), HInstance));
  // This form returns whatever the provider delivers. The form with an out reference, two lines
  // down, fails for the same registration because the object does not answer the GUID asked for.
  EXPECT_TRUE(F->TryCreateInterface(IFacProbe::IID, HInstance)) << "the plain form does not query";
  IPtr<IInterface> out;
  EXPECT_FALSE(F->TryCreateInterface(IFacProbe::IID, out, HInstance));

  const std::string key = std::string(IntfFacConsts::SInterfaceRegistryKey) + IFacProbe::IID.ToString();
  // A name left in the registry would change the message expected below, so the key is removed
  // before the first attempt.
  RegDeleteKey(HKEY_CURRENT_USER, key);
  try {
    F->CreateInterface(IFacProbe::IID, out, HInstance);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Interface konnte nicht erstellt werden. ({A1000000-0000-4000-8000-000000000001})");
  }
  // An empty value name addresses the key's default value, and that is where the display name is
  // read from. The same failure now reports the name in place of the GUID.
  RegWriteString(HKEY_CURRENT_USER, key, "", "IFacProbe");
  try {
    IPtr<IFacProbe> typed;
    F->CreateInterface(typed, HInstance);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Interface konnte nicht erstellt werden. (IFacProbe)");
  }
  // Registry entries are not part of the factory that TearDown discards, so the test has to remove
  // its key itself.
  RegDeleteKey(HKEY_CURRENT_USER, key);
}

TEST_F(IntfFactoryTest, UnregisterForms) {
  struct Case {
    const char* name;
    std::function<void(IInterfaceFactory*)> remove;
    // Probe 1 belongs to ModuleA and probe 2 to ModuleB. When one of them goes, the other answers
    // for both modules through the fallback, hence pairs such as 2, 2. A pair of -1 means nothing
    // is left under the GUID.
    int lookupA, lookupB;  // value answered afterwards for ModuleA / ModuleB, -1 = none
  };
  const std::vector<Case> cases = {
      {"first registered only", [](IInterfaceFactory* f) { f->UnregisterInterface(IFacProbe::IID); }, 2, 2},
      {"every owner",
       [](IInterfaceFactory* f) { Supports<IInterfaceFactory2>(IPtr<IInterfaceFactory>(f))->UnregisterInterface(IFacProbe::IID, 0); },
       -1, -1},
      {"one owner",
       [](IInterfaceFactory* f) {
         // Taking out ModuleB's registration leaves probe 1, which then also answers ModuleB. The
         // form with an owner belongs to IInterfaceFactory2, so the factory is queried for that
         // interface first.
         Supports<IInterfaceFactory2>(IPtr<IInterfaceFactory>(f))->UnregisterInterface(IFacProbe::IID, ModuleB);
       },
       1, 1},
      {"clear one owner", [](IInterfaceFactory* f) { f->Clear(ModuleA); }, 2, 2},
      {"clear all", [](IInterfaceFactory* f) { f->Clear(0); }, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a factory of its own, so one removal cannot affect the next case. The
    // fixture's F is not involved.
    IPtr<IInterfaceFactory> f(New<TInterfaceFactory>());
    ASSERT_TRUE(f->RegisterSingleton(IFacProbe::IID, Probe(1), ModuleA));
    ASSERT_TRUE(f->RegisterSingleton(IFacProbe::IID, Probe(2), ModuleB));
    ASSERT_TRUE(f->RegisterSingleton(IFacOther::IID, IPtr<IInterface>(New<TFacOther>()), ModuleB));
    c.remove(f.get());
    EXPECT_EQ(ValueOf(f->TryCreateInterface(IFacProbe::IID, ModuleA)), c.lookupA);
    EXPECT_EQ(ValueOf(f->TryCreateInterface(IFacProbe::IID, ModuleB)), c.lookupB);
  }
}

TEST_F(IntfFactoryTest, ClearReleasesTheServicesAndLaterLookupsRaise) {
  ASSERT_TRUE(F->RegisterSingleton(IFacProbe::IID, Probe(1), HInstance));
  // Held by the test as well as by the factory, so it must outlive the clear, while probe 1 has no
  // other holder and must end there. That is why the count below is exactly 1.
  IPtr<IInterface> kept = Probe(2);
  ASSERT_TRUE(F->RegisterSingleton(IFacOther::IID, kept, HInstance));
  ASSERT_TRUE(F->RegisterOnDemand(IFacOther::IID, IPtr<ICreator>(New<TCountingCreator>()), ModuleA));
  gFreed = 0;
  F->Clear(0);
  EXPECT_EQ(gFreed, 1) << "the service only the factory held ends with its registration";
  EXPECT_EQ(ValueOf(kept), 2);
  EXPECT_THROW(F->CreateInterface(IFacProbe::IID, HInstance), Exception);
  EXPECT_THROW(F->CreateInterface(IFacOther::IID, ModuleA), Exception);
  // A new registration works after the clear.
  EXPECT_TRUE(F->RegisterSingleton(IFacProbe::IID, Probe(3), HInstance));
  EXPECT_EQ(ValueOf(F->CreateInterface(IFacProbe::IID, HInstance)), 3);
}

// A service whose end, and a creator whose work, call the factory again.
class TReentrantService : public TInterfacedObject, public IFacOther {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, IFacOther)
  ~TReentrantService() override {
    // Runs while the factory is letting go of this very object. The lookup and the removal below
    // work only if the factory can be entered again at that moment with its registrations in a
    // consistent state.
    IPtr<IInterfaceFactory> f = GetInterfaceFactory();
    SawProbe = bool(f->TryCreateInterface(IFacProbe::IID, HInstance));
    f->UnregisterInterface(IFacProbe::IID);
  }
  // Static because the object no longer exists when the test reads the result. The test resets it
  // before the release it observes.
  static inline bool SawProbe = false;
};

class TLookingCreator : public TInterfacedObject, public ICreator {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, ICreator)
  IPtr<IInterface> CreateInterface() override {
    // Asks as HInstance on purpose. The creator is registered for ModuleA, so asking as ModuleA
    // would find this creator again and recurse without end. With 41 registered for HInstance the
    // result is 42.
    return IPtr<IInterface>(New<TFacProbe>(ValueOf(GetInterfaceFactory()->CreateInterface(IFacProbe::IID, HInstance)) + 1));
  }
};

TEST_F(IntfFactoryTest, ServicesMayUseTheFactoryWhileBuiltOrReleased) {
  ASSERT_TRUE(F->RegisterSingleton(IFacProbe::IID, Probe(41), HInstance));
  ASSERT_TRUE(F->RegisterOnDemand(IFacProbe::IID, IPtr<ICreator>(New<TLookingCreator>()), ModuleA));
  EXPECT_EQ(ValueOf(F->CreateInterface(IFacProbe::IID, ModuleA)), 42);
  // Empties the factory so that the second half can register the same GUIDs and owners without
  // being refused.
  F->Clear(0);

  ASSERT_TRUE(F->RegisterSingleton(IFacProbe::IID, Probe(1), HInstance));
  ASSERT_TRUE(F->RegisterSingleton(IFacProbe::IID, Probe(2), ModuleA));
  ASSERT_TRUE(F->RegisterSingleton(IFacOther::IID, IPtr<IInterface>(New<TReentrantService>()), HInstance));
  TReentrantService::SawProbe = false;
  // Drops the service's last reference, so its destructor runs inside this call. It finds a probe
  // and then unregisters the first one, probe 1. HInstance has no registration after that and
  // falls back to ModuleA's probe 2.
  F->UnregisterInterface(IFacOther::IID);
  EXPECT_TRUE(TReentrantService::SawProbe);
  EXPECT_EQ(ValueOf(F->CreateInterface(IFacProbe::IID, HInstance)), 2) << "the destructor removed the first";
}

TEST_F(IntfFactoryTest, LookupsStaySafeWhileAnotherThreadRegistersAndClears) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  std::atomic<int> found{0};
  for (int t = 0; t < 3; ++t)
    readers.emplace_back([&] {
      while (!stop) {
        IPtr<IFacProbe> p;
        // The value tells the two providers apart: the singleton gives 7, a new TCountingCreator
        // starts at 100. Only hits on the singleton are counted.
        if (F->TryCreateInterface(p, HInstance) && p->Value() == 7) ++found;
      }
    });
  for (int i = 0; i < 500; ++i) {
    // The results are ignored because a refusal is normal here. An even round clears only
    // HInstance and leaves ModuleA's creator, so in the next, odd round RegisterOnDemand is
    // refused, and Clear(0) then removes everything.
    F->RegisterSingleton(IFacProbe::IID, Probe(7), HInstance);
    F->RegisterOnDemand(IFacProbe::IID, IPtr<ICreator>(New<TCountingCreator>()), ModuleA);
    F->Clear(i % 2 ? 0 : HInstance);
  }
  stop = true;
  // The readers use stop, found and the fixture through references, so they must have ended before
  // these go out of scope. Destroying a std::thread that is still joinable would also end the
  // program.
  for (auto& t : readers) t.join();
  F->Clear(0);
  // The number depends on how the threads were scheduled, so it is reported but not checked.
  SUCCEED() << found.load() << " lookups found the singleton";
}

TEST_F(IntfFactoryTest, TypeInfoRegistrationUsesTheGlobalFactory) {
  // No factory is passed in. The helpers register with the global one, which SetUp has just
  // installed.
  RegisterSingletonByTypeInfo<IFacProbe>(Probe(5), HInstance);
  RegisterOnDemandByTypeInfo<IFacOther>(IPtr<ICreator>(New<TCreator<TFacOther>>()), ModuleA);
  IPtr<IFacProbe> p;
  GetInterfaceFactory()->CreateInterface(p);
  EXPECT_EQ(p->Value(), 5);
  IPtr<IFacOther> o;
  // The creator belongs to ModuleA. ModuleB gets its object through the fallback to the first
  // registration.
  EXPECT_TRUE(GetInterfaceFactory()->TryCreateInterface(o, ModuleB));
  // A duplicate is dropped silently.
  RegisterSingletonByTypeInfo<IFacProbe>(Probe(6), HInstance);
  GetInterfaceFactory()->CreateInterface(p);
  EXPECT_EQ(p->Value(), 5);
}

// Written without the fixture because the test steers the global factories itself, from none
// installed to finalized again.
TEST(IntfFactoryGlobalsTest, InstallCreateOnFirstUseAndFinalize) {
  FinalizeInterfaceFactories();
  EXPECT_FALSE(InterfaceFactoryAssigned());
  IPtr<IInterfaceFactory> lazy = GetInterfaceFactory();
  ASSERT_TRUE(lazy);
  EXPECT_TRUE(InterfaceFactoryAssigned());
  EXPECT_EQ(GetInterfaceFactory(), lazy);

  InitializeInterfaceFactories();
  EXPECT_EQ(GetInterfaceFactory(), lazy) << "start-up keeps an installed factory";
  IPtr<IPluginInterfaceFactory> plugins = GetPluginInterfaceFactory();
  ASSERT_TRUE(plugins);
  // The two globals are two faces of one object. Installing a plug-in factory fills the second one
  // by querying the object for IPluginInterfaceFactoryEx.
  EXPECT_TRUE(SameInterfaceObject(plugins, GetPluginInterfaceFactoryEx()));

  IPtr<TInterfaceFactory> own(New<TInterfaceFactory>());
  SetInterfaceFactory(own);
  IPtr<IInterfaceFactory> got;
  GetInterfaceFactory(got);
  // Compared as interface pointers: within one object the address of the class and that of a base
  // can differ, so the cast is needed before the raw values are compared.
  EXPECT_EQ(got.get(), static_cast<IInterfaceFactory*>(own.get()));

  // A plug-in factory without the Ex face leaves that global empty.
  class TPlainPlugins : public TPluginInterfaceFactory {
   public:
    HRESULT QueryInterface(const TGUID& IID, IInterface** Obj) override {
      // Denies just this one interface and passes other queries on to the base class, so the
      // object remains a working plug-in factory in all other respects.
      if (IID == IPluginInterfaceFactoryEx::IID) {
        *Obj = nullptr;
        return E_NOINTERFACE;
      }
      return TPluginInterfaceFactory::QueryInterface(IID, Obj);
    }
  };
  SetPluginInterfaceFactory(IPtr<IPluginInterfaceFactory>(New<TPlainPlugins>()));
  EXPECT_TRUE(GetPluginInterfaceFactory());
  EXPECT_FALSE(GetPluginInterfaceFactoryEx());

  FinalizeInterfaceFactories();
  EXPECT_FALSE(InterfaceFactoryAssigned());
  // The two are own and got. The variable lazy refers to the earlier factory that this one
  // replaced, so it does not count here.
  EXPECT_EQ(own->RefCount(), 2) << "only the test's two references remain";
}

// ---- Plug-in factory -----------------------------------------------------------------------

struct IFacPlugin : virtual IInterface {
  // Serves as a key for plug-in registrations. The probes registered under it do not implement it,
  // and the queries return them as IInterface references that ValueOf then asks for IFacProbe.
  PWK_INTERFACE(IInterface, "{A1000000-0000-4000-8000-000000000010}");
};

// A probe that also reports a kind GUID and answers IPluginExtInfo. It is no ICreator, which
// matters where kinds are recorded for later creation. Its destruction counts in gFreed through
// the base class.
class TKindProbe : public TFacProbe, public IInterfaceIdent, public IPluginExtInfo {
 public:
  TKindProbe(int v, const TGUID& kind) : TFacProbe(v), FKind(kind) {}
  PWK_QUERY_INTERFACES(TFacProbe, IInterfaceIdent, IPluginExtInfo)
  TGUID InterfaceIdent() override { return FKind; }

 private:
  TGUID FKind;
};

// Keeps the order of the list, so a comparison with the result checks the order of the plug-ins as
// well as their number. An entry without IFacProbe shows up as -1.
std::vector<int> Values(const IPtr<IInterfaceList>& list) {
  std::vector<int> r;
  for (int i = 0; i < list->GetCount(); ++i) r.push_back(ValueOf(list->Get(i)));
  return r;
}

class PluginFactoryTest : public IntfFactoryTest {
 protected:
  void SetUp() override {
    IntfFactoryTest::SetUp();
    // Needs the factories that the base SetUp installs, so it comes after that call. TearDown
    // works the other way round and drops P before the base class finalizes.
    P = GetPluginInterfaceFactoryEx();
  }
  void TearDown() override {
    P = nullptr;
    IntfFactoryTest::TearDown();
  }
  IPtr<IPluginInterfaceFactoryEx> P;
};

TEST_F(PluginFactoryTest, TheProgramsOwnPluginsComeFirstNewestFirst) {
  const TGUID g = IFacPlugin::IID;
  // Unlike the plain factory, the plug-in factory takes several registrations for the same GUID
  // and owner: HInstance registers three singletons here, and each call succeeds.
  ASSERT_TRUE(P->RegisterSingleton(g, Probe(1), HInstance));
  ASSERT_TRUE(P->RegisterSingleton(g, Probe(11), ModuleA));
  ASSERT_TRUE(P->RegisterSingleton(g, Probe(2), HInstance));
  ASSERT_TRUE(P->RegisterSingleton(g, Probe(12), ModuleB));
  ASSERT_TRUE(P->RegisterSingleton(g, Probe(3), HInstance));
  ASSERT_TRUE(P->RegisterOnDemand(g, IPtr<ICreator>(New<TCountingCreator>(50)), HInstance, nullptr));

  // HInstance's entries come newest first, 3, 2, 1. The other modules' follow in the order they
  // were registered, 11, 12. The on-demand creator does not appear among the singletons.
  EXPECT_EQ(Values(P->GetSingletonPlugins(g)), (std::vector<int>{3, 2, 1, 11, 12}));
  EXPECT_EQ(Values(P->GetSingletonPlugins(g, ModuleA)), (std::vector<int>{11}));
  // Owner 0 asks for every owner, and the filter keeps the entries it returns true for without
  // changing their order: of 3, 2, 1, 11, 12 the odd ones remain, 3, 1, 11.
  EXPECT_EQ(Values(P->GetSingletonPlugins(g, 0, [](IInterface* i) {
              return ValueOf(IPtr<IInterface>(i)) % 2 == 1;
            })),
            (std::vector<int>{3, 1, 11}));
  EXPECT_EQ(Values(P->GetSingletonPlugins(g, HInstance, [](IInterface* i) {
              return ValueOf(IPtr<IInterface>(i)) > 1;
            })),
            (std::vector<int>{3, 2}));
  // On-demand plug-ins build new objects for every query.
  EXPECT_EQ(Values(P->GetOnDemandPlugins(g)), (std::vector<int>{50}));
  // The same creator as in the query before, so its counter goes on from 50 to 51.
  EXPECT_EQ(Values(P->GetOnDemandPlugins(g, HInstance)), (std::vector<int>{51}));
  EXPECT_EQ(P->GetOnDemandPlugins(g, ModuleA)->GetCount(), 0);
  EXPECT_EQ(P->GetSingletonPlugins(IFacOther::IID)->GetCount(), 0);
  EXPECT_FALSE(P->GetPluginInfo("anything"));
}

TEST_F(PluginFactoryTest, UniquePluginsKeepOnePerKindExceptThePreferredOwners) {
  const TGUID g = IFacPlugin::IID;
  const TGUID kind = "{A1000000-0000-4000-8000-0000000000AA}"_guid;
  // Probes 1 and 2 share a kind and count as twins. Probes 3 and 4 report no kind, so they are
  // never dropped as duplicates.
  ASSERT_TRUE(P->RegisterSingleton(g, IPtr<IInterface>(New<TKindProbe>(1, kind)), ModuleA));
  ASSERT_TRUE(P->RegisterSingleton(g, IPtr<IInterface>(New<TKindProbe>(2, kind)), ModuleB));
  ASSERT_TRUE(P->RegisterSingleton(g, Probe(3), ModuleB));
  ASSERT_TRUE(P->RegisterSingleton(g, Probe(4), ModuleA));

  // No plug-in belongs to this preferred owner, so neither twin has precedence. The checks accept
  // either of them, but not both and not none.
  std::vector<int> none = Values(P->GetUniqueSingletonPlugins(g, 0x50000000u));
  ASSERT_EQ(none.size(), 3u);
  EXPECT_EQ(std::count(none.begin(), none.end(), 1) + std::count(none.begin(), none.end(), 2), 1)
      << "exactly one of the two plug-ins of one kind";
  EXPECT_EQ(std::count(none.begin(), none.end(), 3), 1);
  EXPECT_EQ(std::count(none.begin(), none.end(), 4), 1);

  // The preferred owner's come first and are all kept; the other kind twin is dropped.
  EXPECT_EQ(Values(P->GetUniqueSingletonPlugins(g, ModuleB)), (std::vector<int>{3, 2, 4}));

  // Two of one kind from the preferred owner are both kept.
  ASSERT_TRUE(P->RegisterSingleton(g, IPtr<IInterface>(New<TKindProbe>(5, kind)), ModuleB));
  // Now ModuleB owns 2 and 5 of the same kind and keeps both, while ModuleA's probe 1 is still
  // dropped as their twin.
  std::vector<int> pref = Values(P->GetUniqueSingletonPlugins(g, ModuleB));
  EXPECT_EQ(std::count(pref.begin(), pref.end(), 2) + std::count(pref.begin(), pref.end(), 5), 2);
  EXPECT_EQ(std::count(pref.begin(), pref.end(), 1), 0);

  ASSERT_TRUE(P->RegisterOnDemand(g, IPtr<ICreator>(New<TCountingCreator>(60)), ModuleA, nullptr));
  ASSERT_TRUE(P->RegisterOnDemand(g, IPtr<ICreator>(New<TCountingCreator>(70)), ModuleB, nullptr));
  // The preferred ModuleA comes first. The objects built are plain probes without a kind, so both
  // stay.
  EXPECT_EQ(Values(P->GetUniqueOnDemandPlugins(g, ModuleA)), (std::vector<int>{60, 70}));
}

TEST_F(PluginFactoryTest, KindCreatorsAreFoundByIdentEvenAfterRemoval) {
  const TGUID kind = "{A1000000-0000-4000-8000-0000000000BB}"_guid;
  class TMadeProbe : public TCreateableObject, public IFacProbe {
   public:
    PWK_QUERY_INTERFACES(TCreateableObject, IFacProbe)
    void Create() override { FValue = 1; }
    // The two constructors leave different values, so Value() reveals which one was used: 2 for
    // the fast one, 1 for Create.
    void CreateFast() override { FValue = 2; }
    int Value() override { return FValue; }
    int FValue = 0;
  };
  IPtr<IInterface> ident(
      New<TInterfaceIdent>(kind, IPtr<ICreator>(New<TCreatorImplement>(ClassOf<TMadeProbe>()))));
  ASSERT_TRUE(P->RegisterSingleton(IInterfaceIdent::IID, ident, HInstance));
  IPtr<ICreator> found = P->FindByInterfaceIdent(kind);
  ASSERT_TRUE(found);
  // The lookup returns the registered object itself, which passes the work on to the creator it
  // was given, and not that inner creator.
  EXPECT_TRUE(SameInterfaceObject(found, ident));

  IPtr<IFacProbe> made;
  EXPECT_TRUE(CreateByInterfaceIdent(kind, true, made));
  EXPECT_EQ(made->Value(), 2) << "the fast constructor";
  EXPECT_TRUE(CreateByInterfaceIdent(kind, false, made));
  EXPECT_EQ(made->Value(), 1);
  IPtr<IFacOther> other;
  // The kind is known and its object can be built, but the object does not offer IFacOther, so the
  // call reports failure.
  EXPECT_FALSE(CreateByInterfaceIdent(kind, false, other));
  EXPECT_FALSE(CreateByInterfaceIdent("{A1000000-0000-4000-8000-0000000000CC}"_guid, false, made));
  // It still held the object from the earlier success, so this shows that a failed call clears the
  // reference.
  EXPECT_FALSE(made);

  EXPECT_TRUE(P->RemoveSingleton(ident));
  EXPECT_FALSE(P->RemoveSingleton(ident));
  EXPECT_EQ(P->GetSingletonPlugins(IInterfaceIdent::IID)->GetCount(), 0);
  EXPECT_TRUE(P->FindByInterfaceIdent(kind)) << "the kind table outlives the registration";
  P->Clear(0);
  EXPECT_TRUE(P->FindByInterfaceIdent(kind));

  // A singleton that is no creator is not recorded; a later one of the same kind replaces.
  ASSERT_TRUE(P->RegisterSingleton(IInterfaceIdent::IID, IPtr<IInterface>(New<TKindProbe>(1, kind)), HInstance));
  // The TKindProbe registered above reports the same kind but is no ICreator, so the entry made by
  // ident stays in place.
  EXPECT_TRUE(SameInterfaceObject(P->FindByInterfaceIdent(kind), ident));
  IPtr<IInterface> ident2(New<TInterfaceIdent>(kind, IPtr<ICreator>(New<TCountingCreator>())));
  ASSERT_TRUE(P->RegisterSingleton(IInterfaceIdent::IID, ident2, ModuleA));
  // The newer creator takes over the kind although its owner is a different module.
  EXPECT_TRUE(SameInterfaceObject(P->FindByInterfaceIdent(kind), ident2));
}

TEST_F(PluginFactoryTest, ItemsClearAndInfo) {
  const TGUID g = IFacPlugin::IID;
  const TGUID kind = "{A1000000-0000-4000-8000-0000000000DD}"_guid;
  class TInfo : public TInterfacedObject, public IPluginExtInfo {
   public:
    PWK_QUERY_INTERFACES(TInterfacedObject, IPluginExtInfo)
  };
  IPtr<IPluginExtInfo> info(New<TInfo>());
  ASSERT_TRUE(P->RegisterOnDemand(g, IPtr<ICreator>(New<TCountingCreator>(80)), ModuleA, info));
  ASSERT_TRUE(P->RegisterSingleton(g, IPtr<IInterface>(New<TKindProbe>(1, kind)), ModuleB));
  ASSERT_TRUE(P->RegisterSingleton(g, Probe(2), ModuleA));

  // Returns the registrations themselves and not the services, so an item can be asked for its
  // object, its info and its owner.
  IPtr<IInterfaceList> items = P->GetPluginItems(ptOnDemand, g, 0);
  ASSERT_EQ(items->GetCount(), 1);
  IPtr<IFactoryItem> item = Supports<IFactoryItem>(items->Get(0));
  ASSERT_TRUE(item);
  // The first request to this creator, hence 80. The probe it builds is gone again before gFreed
  // is reset further down.
  EXPECT_EQ(ValueOf(item->ProvideInterface()), 80);
  auto* plugin = dynamic_cast<TIntFacPlugin*>(item.get());
  ASSERT_TRUE(plugin);
  EXPECT_EQ(plugin->ProvideInfo(), info);
  EXPECT_EQ(plugin->OwnerInstance(), ModuleA);

  items = P->GetPluginItems(ptSingleton, g, ModuleB);
  ASSERT_EQ(items->GetCount(), 1);
  // The reference from Supports ends with this statement. The raw pointer stays usable because the
  // list in items still holds the registration, so items must not be replaced before the last use
  // of plugin.
  plugin = dynamic_cast<TIntFacPlugin*>(Supports<IFactoryItem>(items->Get(0)).get());
  ASSERT_TRUE(plugin);
  EXPECT_TRUE(plugin->ProvideInfo()) << "the singleton describes itself";

  gFreed = 0;
  P->Clear(ModuleA);
  // ModuleA's singleton, probe 2, is the one object freed. Its on-demand registration is removed
  // too, but item still holds that one, and with it the creator whose counter goes on to 81.
  EXPECT_EQ(gFreed, 1);
  EXPECT_EQ(Values(P->GetSingletonPlugins(g)), (std::vector<int>{1}));
  EXPECT_EQ(P->GetOnDemandPlugins(g)->GetCount(), 0);
  EXPECT_EQ(ValueOf(item->ProvideInterface()), 81) << "a caller's item outlives its removal";
}

// ---- Class GUIDs and interface descriptions ------------------------------------------------

class TTaggedBase : public TObject {
 public:
  PWK_CLASS_GUID(TTaggedBase, "{A1000000-0000-4000-8000-0000000000F1}");
};
// Inherits the tag of its base, yet must report a null GUID: a class that declares no tag of its
// own is not taken for its parent.
class TUntaggedChild : public TTaggedBase {};
class TTaggedChild : public TTaggedBase {
 public:
  PWK_CLASS_GUID(TTaggedChild, "{A1000000-0000-4000-8000-0000000000F2}");
};

TEST(ClassGuidTest, OnlyTheClassesOwnTagCounts) {
  // Shows that the GUID is already known at compile time. The line below checks the same at run
  // time.
  static_assert(GetClassGUID<TTaggedBase>() == "{A1000000-0000-4000-8000-0000000000F1}"_guid);
  EXPECT_EQ(GetClassGUID<TTaggedBase>(), "{A1000000-0000-4000-8000-0000000000F1}"_guid);
  EXPECT_EQ(GetClassGUID<TTaggedChild>(), "{A1000000-0000-4000-8000-0000000000F2}"_guid);
  EXPECT_TRUE(GetClassGUID<TUntaggedChild>().IsNull());
  EXPECT_TRUE(GetClassGUID<TObject>().IsNull());
  EXPECT_TRUE(GetClassGUID<TFacProbe>().IsNull());
}

TEST(InterfaceInfoTest, NamesComeFromTheCurrentUsersRegistry) {
  // Written in lower case on purpose. The text made from it and the key below use upper case, so
  // the checks also cover the conversion.
  const TGUID g = "{a1000000-0000-4000-8000-0000000000e1}"_guid;
  const std::string key = "\\Software\\Dorneval\\InterfaceRegistry\\Interfaces\\{A1000000-0000-4000-8000-0000000000E1}";
  RegDeleteKey(HKEY_CURRENT_USER, key);
  TInterfaceInfo info{"stale", "stale"};
  EXPECT_FALSE(TryGetInterfaceInfo(g, info));
  EXPECT_EQ(GetInterfaceDisplayName(g), "{A1000000-0000-4000-8000-0000000000E1}");

  // Key paths and value names are matched without regard to case.
  RegWriteString(HKEY_CURRENT_USER, "software\\DORNEVAL\\interfaceregistry\\Interfaces\\{a1000000-0000-4000-8000-0000000000e1}",
                 "", "IExample");
  RegWriteString(HKEY_CURRENT_USER, key, "declaringunit", "ExampleInt");
  ASSERT_TRUE(TryGetInterfaceInfo(g, info));
  EXPECT_EQ(info.Name, "IExample");
  EXPECT_EQ(info.DeclaringUnit, "ExampleInt");
  EXPECT_EQ(GetInterfaceDisplayName(g), "IExample");

  // The local machine's registry is not consulted.
  RegDeleteKey(HKEY_CURRENT_USER, key);
  // The name now exists under the local machine alone, and the display name must still be the
  // GUID.
  RegWriteString(HKEY_LOCAL_MACHINE, key, "", "IMachine");
  EXPECT_EQ(GetInterfaceDisplayName(g), "{A1000000-0000-4000-8000-0000000000E1}");
  RegDeleteKey(HKEY_LOCAL_MACHINE, key);

  // A key without a name still describes the interface, but the message keeps the GUID.
  RegCreateKey(HKEY_CURRENT_USER, key);
  // The key has no default value, so the lookup succeeds and replaces the earlier IExample with an
  // empty name. GetInterfaceDisplayName treats an empty name like a missing one.
  EXPECT_TRUE(TryGetInterfaceInfo(g, info));
  EXPECT_EQ(info.Name, "");
  EXPECT_EQ(GetInterfaceDisplayName(g), "{A1000000-0000-4000-8000-0000000000E1}");
  RegDeleteKey(HKEY_CURRENT_USER, key);
}

TEST(RegistryStoreTest, KeysParentsAndDeletion) {
  const std::string base = "\\Software\\PwkRegistryTest";
  // Removes what an interrupted earlier run may have left, since the checks below depend on which
  // keys exist.
  RegDeleteKey(HKEY_CURRENT_USER, base);
  RegWriteString(HKEY_CURRENT_USER, base + "\\A\\B", "Name", "v1");
  // A neighbour whose name begins with A. In character order the exclamation mark comes before the
  // backslash, so this key falls between A and A\B, and a deletion that went by the bare prefix
  // would take it along.
  RegWriteString(HKEY_CURRENT_USER, base + "\\A!", "Name", "v2");
  // Nothing was written to this key directly. It exists because writing to A\B creates its
  // parents.
  EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, base + "\\A"));
  // The path may lack the leading backslash, end in one, and be written in other case, and it
  // still means the same key.
  EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, "software\\pwkregistrytest\\a\\b\\"));
  EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, base + "\\A\\B"));
  std::string v = "untouched";
  EXPECT_FALSE(RegReadString(HKEY_CURRENT_USER, base + "\\A\\B", "Other", v));
  // A failed read leaves the caller's variable alone, so a default can be placed in it beforehand.
  EXPECT_EQ(v, "untouched");
  EXPECT_TRUE(RegReadString(HKEY_CURRENT_USER, base + "\\a\\b", "NAME", v));
  EXPECT_EQ(v, "v1");

  // Deleting a key takes its subkeys, not its neighbours.
  EXPECT_TRUE(RegDeleteKey(HKEY_CURRENT_USER, base + "\\A"));
  EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, base + "\\A\\B"));
  EXPECT_TRUE(RegReadString(HKEY_CURRENT_USER, base + "\\A!", "name", v));
  EXPECT_EQ(v, "v2");
  EXPECT_FALSE(RegDeleteKey(HKEY_CURRENT_USER, base + "\\A"));
  // A path that names no key below the root is refused, so a whole root cannot be deleted this
  // way.
  EXPECT_FALSE(RegDeleteKey(HKEY_CURRENT_USER, "\\"));
  EXPECT_TRUE(RegDeleteKey(HKEY_CURRENT_USER, base));
}

}  // namespace

}  // namespace interface_factory_test
