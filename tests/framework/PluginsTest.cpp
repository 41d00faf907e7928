/*
 * Checks how plug-in objects are recorded, found and released. Records live in a list that pairs
 * each object with a module handle, and the registration and lookup functions reach that list
 * through the global interface factory. The fixture therefore installs a fresh factory for each
 * test and drops it afterwards, and the list has to be registered before the first plug-in. The
 * last tests cover a plug-in class that is freed either by its owner or by its reference count.
 */
#include "framework/Plugins.h"

#include <gtest/gtest.h>

#include "framework/AfterInitialization.h"
#include "framework/GenericInterfaceListImp.h"
#include "framework/InterfaceFactory.h"

namespace plugins_test {

namespace {

// Any value works here as long as it differs from HInstance, because the tests use it for records
// of another module.
constexpr NativeUInt OtherModule = 0x30000000u;

// Counts the destruction of settings plug-ins, their descendants and counted plug-ins. SetUp
// resets it, so the expected numbers are per test.
int gPluginsFreed = 0;

class TSettingsPlugin : public TPlugin {
 public:
  ~TSettingsPlugin() override { ++gPluginsFreed; }
  int Id = 0;
};
class TDerivedSettings : public TSettingsPlugin {};
class TOtherPlugin : public TPlugin {};
class TNotAPlugin : public TObject {};

class TCountedPlugin : public TInterfacedPlugin {
 public:
  ~TCountedPlugin() override { ++gPluginsFreed; }
};

TEST(HandleObjectListTest, RecordsObjectsWithTheirModules) {
  // These objects live on the stack, so the list may only forget them and must not free them.
  TNotAPlugin a, b;
  IPtr<IHandleObjectList> list(New<THandleObjectList>());
  list->AddObject(&a, HInstance);
  list->AddObject(&b, OtherModule);
  // The same object may be recorded again under another module. Records are pairs, not a set of
  // objects.
  list->AddObject(&a, OtherModule);
  EXPECT_EQ(list->Count(), 3);
  EXPECT_EQ(list->GetObject(1, 0), &b) << "handle 0 matches any module";
  EXPECT_EQ(list->GetObject(1, OtherModule), &b);
  // A record of another module answers null instead of raising. Only a bad index raises.
  EXPECT_EQ(list->GetObject(1, HInstance), nullptr);
  EXPECT_EQ(list->IndexOf(&a), 0);

  list->Remove(&a);  // the first record only
  EXPECT_EQ(list->Count(), 2);
  // After the first record of a is gone, the list holds b and then a with the other module, hence
  // index 1.
  EXPECT_EQ(list->IndexOf(&a), 1);
  list->Remove(&a);
  list->Remove(&a);  // absent: nothing
  EXPECT_EQ(list->IndexOf(&a), -1);

  // Replaces both the object and its module in the one record left, which held b.
  list->SetObject(0, &a, HInstance);
  EXPECT_EQ(list->GetObject(0, HInstance), &a);
  list->Delete(0);
  EXPECT_EQ(list->Count(), 0);
  // The three calls cover an empty list, a negative index and an index just behind the end.
  EXPECT_THROW(list->GetObject(0, 0), EListError);
  EXPECT_THROW(list->Delete(-1), EListError);
  EXPECT_THROW(list->SetObject(1, &a, 0), EListError);
}

class PluginsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gPluginsFreed = 0;
    SetInterfaceFactory(IPtr<IInterfaceFactory>(New<TInterfaceFactory>()));
  }
  // Some tests have already finalized the factories themselves, so this call must also work when
  // there is nothing left to drop.
  void TearDown() override { FinalizeInterfaceFactories(); }
};

TEST_F(PluginsTest, TheListIsRegisteredOnce) {
  RegisterObjectPluginList();
  IPtr<IObjectPlugins> first;
  ASSERT_TRUE(GetInterfaceFactory()->TryCreateInterface(first, HInstance));
  RegisterObjectPluginList();
  IPtr<IObjectPlugins> second;
  ASSERT_TRUE(GetInterfaceFactory()->TryCreateInterface(second, HInstance));
  EXPECT_EQ(first, second);
  // Removing one registration must leave none. If the second call had registered another list, the
  // next request would still succeed.
  GetInterfaceFactory()->UnregisterInterface(IObjectPlugins::IID);
  EXPECT_FALSE(GetInterfaceFactory()->TryCreateInterface(second, HInstance)) << "a second list was registered";
}

TEST_F(PluginsTest, RegisteringAndFindingPlugins) {
  TNotAPlugin plain;
  EXPECT_EQ(FindPlugin<TSettingsPlugin>(), nullptr) << "no list yet";
  try {
    // Without a list even an object that is no plug-in raises. With the list registered, the same
    // call below passes without an error.
    RegisterObjectPlugin(&plain);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Interface konnte nicht erstellt werden. ({44C8685D-0A02-479C-BD1B-21AF17D62E5D})");
  }

  RegisterObjectPluginList();
  TOtherPlugin other;
  TDerivedSettings derived;
  TSettingsPlugin first, second;
  first.Id = 1;
  second.Id = 2;
  RegisterObjectPlugin(&other);
  // Duplicates are judged by class name, so the derived class can stand beside its base. Being
  // registered before first, it is also the one a search for the base class finds.
  RegisterObjectPlugin(&derived);
  RegisterObjectPlugin(&first);
  RegisterObjectPlugin(&second);  // same class name as first: ignored
  RegisterObjectPlugin(&plain);
  RegisterObjectPlugin(nullptr);
  IPtr<IHandleObjectList> list = GetObjectPluginList();
  ASSERT_TRUE(list);
  // Six calls leave four records.
  EXPECT_EQ(list->Count(), 4);

  // A base class finds the first object of any descendant.
  EXPECT_EQ(FindPlugin<TSettingsPlugin>(), &derived);
  EXPECT_EQ(FindPlugin<TPlugin>(), &other);
  EXPECT_EQ(FindPlugin<TDerivedSettings>(), &derived);
  TOtherPlugin* found = nullptr;
  EXPECT_TRUE(TryFindPlugin(found));
  EXPECT_EQ(found, &other);
  // Classes outside the plug-in family are never answered.
  EXPECT_EQ(FindPlugin<TNotAPlugin>(), nullptr);
  // Starts out non-null to show that a failed search clears the caller's variable.
  TNotAPlugin* none = &plain;
  EXPECT_FALSE(TryFindPlugin(none));
  EXPECT_EQ(none, nullptr);

  // Only the program module's records count.
  list->Delete(list->IndexOf(&derived));
  // The same object now belongs to another module, so the search for its base class skips it and
  // answers first.
  list->AddObject(&derived, OtherModule);
  TSettingsPlugin* s = nullptr;
  ASSERT_TRUE(TryFindPlugin(s));
  EXPECT_EQ(s, &first);
  EXPECT_EQ(FindPlugin<TDerivedSettings>(), nullptr);
}

TEST_F(PluginsTest, AFreedPluginLeavesTheList) {
  RegisterObjectPluginList();
  auto* a = New<TSettingsPlugin>();
  RegisterObjectPlugin(a);
  EXPECT_EQ(FindPlugin<TSettingsPlugin>(), a);
  a->Free();
  // Freeing the plug-in removed its record without any call by the test.
  EXPECT_EQ(GetObjectPluginList()->Count(), 0);
  EXPECT_EQ(FindPlugin<TSettingsPlugin>(), nullptr);

  // A plug-in outliving the factory is freed without a list to leave.
  auto* b = New<TSettingsPlugin>();
  RegisterObjectPlugin(b);
  // Drops the factory and the list with it while b is still alive.
  FinalizeInterfaceFactories();
  b->Free();
  EXPECT_FALSE(InterfaceFactoryAssigned()) << "no factory is made just to unregister";
  EXPECT_EQ(gPluginsFreed, 2);
}

TEST_F(PluginsTest, StartUpRegistersAtOnceOrDefers) {
  // A factory is already assigned here, so the registration happens immediately.
  InitializeObjectPlugins();
  EXPECT_TRUE(GetObjectPluginList());

  FinalizeInterfaceFactories();
  FinalizeAfterInitialization();
  InitializeObjectPlugins();
  EXPECT_FALSE(InterfaceFactoryAssigned()) << "queued, not registered";
  SetInterfaceFactory(IPtr<IInterfaceFactory>(New<TInterfaceFactory>()));
  // Assigning a factory does not run the queued registration. Only RunList does.
  EXPECT_FALSE(GetObjectPluginList());
  GetAfterInitialization()->RunList(true);
  EXPECT_TRUE(GetObjectPluginList());
  // Leaves no queue behind for later tests.
  FinalizeAfterInitialization();
}

TEST_F(PluginsTest, InterfacedPluginLivesByOwnerOrByCount) {
  // Owned: freed by its owner right after construction.
  auto* owned = New<TCountedPlugin>();
  EXPECT_FALSE(owned->GetActAsInterface());
  // The single unit belongs to the owner. The reference taken next raises the count to 2 and its
  // release brings it back to 1, so nothing is freed.
  EXPECT_EQ(owned->RefCount(), 1);
  { IPtr<IProperties> p(owned); }
  EXPECT_EQ(gPluginsFreed, 0);
  owned->Free();
  EXPECT_EQ(gPluginsFreed, 1);

  // Freeing while referenced raises and keeps it.
  auto* held = New<TCountedPlugin>();
  IPtr<IInterface> ref(static_cast<IInterface*>(held));
  try {
    held->Free();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    // The 2 in the message is the count at that moment: the owner's unit plus ref.
    EXPECT_EQ(e.Message(), "Interface wird noch referenziert! 2 TCountedPlugin");
  }
  EXPECT_EQ(gPluginsFreed, 1);

  // Switched to interface mode: the last release frees it.
  held->SetActAsInterface(true);
  // Giving up a second unit here would drop the count to 0 while ref still points to the object.
  held->SetActAsInterface(true);  // no change
  EXPECT_EQ(held->RefCount(), 1);
  ref = nullptr;
  EXPECT_EQ(gPluginsFreed, 2);

  // Back and forth restores the owner's unit.
  auto* back = New<TCountedPlugin>();
  // No reference is held, so this takes the count from 1 to 0, and the object must survive it.
  // Switching back restores the unit.
  back->SetActAsInterface(true);
  back->SetActAsInterface(false);
  EXPECT_EQ(back->RefCount(), 1);
  back->Free();
  EXPECT_EQ(gPluginsFreed, 3);
}

TEST_F(PluginsTest, InterfacedPluginAnswersIPropertiesWithAList) {
  IPtr<IInterface> obj(static_cast<IInterface*>(New<TCountedPlugin>()));
  // From here obj is the only holder, and its release at the end of the test frees the plug-in.
  dynamic_cast<TCountedPlugin*>(obj.get())->SetActAsInterface(true);
  IPtr<IProperties> props = Supports<IProperties>(obj);
  ASSERT_TRUE(props);
  EXPECT_FALSE(Supports<IObjectPlugins>(obj));
  IPtr<IInterfaceList> given(New<TInterfaceList<IInterface>>());
  // A list passed in comes back as the same object. Without one, a new empty list is made.
  EXPECT_EQ(props->GetPropertyList(nullptr, given), given);
  IPtr<IInterfaceList> made = props->GetPropertyList(obj, nullptr);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->GetCount(), 0);
  EXPECT_NE(made, given);
}

}  // namespace

}  // namespace plugins_test
