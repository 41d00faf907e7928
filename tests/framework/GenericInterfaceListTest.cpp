/*
 * Exercises a reference-counted interface list through its typed face, its untyped face and its
 * enumerators. The fixture supplies four named probes; NewList puts probes into a list and Names
 * turns the list back into text, so an expected order reads like "acbd". Probe destructors raise a
 * global counter, which the fixture resets before each test and the lifetime checks read. A second
 * kind of owner hands out a new helper object per query, which separates a search by object
 * identity from a comparison of pointers.
 */
#include "framework/GenericInterfaceListImp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace generic_interface_list_test {

namespace {

struct IListProbe : virtual IInterface {
  PWK_INTERFACE(IInterface, "{6A0F2C51-7E39-4B0C-9C1D-2F8E0A6B7D11}");
  virtual std::string Name() = 0;
};
struct IOtherProbe : virtual IInterface {
  PWK_INTERFACE(IInterface, "{6A0F2C51-7E39-4B0C-9C1D-2F8E0A6B7D12}");
};

// Probes and TCountedList lists raise the same counter, so a test has to add up both kinds.
int gDestroyed = 0;

class TListProbe : public TInterfacedObject, public IListProbe {
 public:
  explicit TListProbe(std::string name) : FName(std::move(name)) {}
  ~TListProbe() override { ++gDestroyed; }
  PWK_QUERY_INTERFACES(TInterfacedObject, IListProbe)
  std::string Name() override { return FName; }

 private:
  std::string FName;
};

class TOtherProbe : public TInterfacedObject, public IOtherProbe {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, IOtherProbe)
};

// An object that answers IListProbe through a new helper object on every query; every
// helper names the owner as its IInterface identity. Two such references point to
// different C++ objects but to one object in the system's sense.
class TTearOffOwner : public TInterfacedObject, public IOtherProbe {
 public:
  class TPart : public TInterfacedObject, public IListProbe {
   public:
    explicit TPart(TTearOffOwner* owner) : FOwner(owner) {}
    HRESULT QueryInterface(const TGUID& IID, IInterface** Obj) override {
      // Identity queries go to the owner, so every part of one owner yields the same IInterface
      // pointer. Answering them here would make two parts look like two objects and defeat the
      // identity search.
      if (IID == IInterface::IID || IID == IOtherProbe::IID) return FOwner->QueryInterface(IID, Obj);
      if (::QueryInterfaceTable<IListProbe>(this, IID, Obj)) return S_OK;
      *Obj = nullptr;
      return E_NOINTERFACE;
    }
    std::string Name() override { return "part"; }

   private:
    IPtr<IInterface> FOwner;  // the part keeps its owner alive
  };

  HRESULT QueryInterface(const TGUID& IID, IInterface** Obj) override {
    // Has to be caught before the table lookup: the owner does not implement IListProbe itself and
    // creates a part for each query.
    if (IID == IListProbe::IID) {
      *Obj = static_cast<IInterface*>(new TPart(this));  // count 1 from construction
      return S_OK;
    }
    if (::QueryInterfaceTable<IOtherProbe>(this, IID, Obj)) return S_OK;
    return TInterfacedObject::QueryInterface(IID, Obj);
  }
};

IPtr<IListProbe> Probe(const std::string& name) { return IPtr<IListProbe>(New<TListProbe>(name)); }

using TProbeList = IPtr<IInterfaceListT<IListProbe>>;

TProbeList NewList(std::initializer_list<IPtr<IListProbe>> items = {}) {
  TProbeList l(New<TInterfaceList<IListProbe>>());
  for (const auto& i : items) l->Add(i);
  return l;
}

std::string Names(const TProbeList& l) {
  std::string s;
  // A null item shows as "-", so an empty slot stays visible in the expected string and is not
  // dereferenced.
  for (int i = 0; i < l->GetCount(); ++i) s += l->Get(i) ? l->Get(i)->Name() : std::string("-");
  return s;
}

class GenericInterfaceListTest : public ::testing::Test {
 protected:
  // The fixture's own references to a, b, c and d last until after the test body. Within a test,
  // therefore, only loose probes and lists can raise the counter, and the reset discards what the
  // previous fixture added when it went away.
  void SetUp() override { gDestroyed = 0; }
  IPtr<IListProbe> a = Probe("a"), b = Probe("b"), c = Probe("c"), d = Probe("d");
};

// Passes only if op raises the range exception with exactly this text. An exception of another
// type leaves the function and fails the test.
void ExpectRangeError(const std::function<void()>& op) {
  try {
    op();
    ADD_FAILURE() << "no exception";
  } catch (const EArgumentOutOfRangeException& e) {
    EXPECT_EQ(e.Message(), "Argument außerhalb des Bereichs");
  }
}

TEST_F(GenericInterfaceListTest, IdentitySearchFindsAnotherReferenceOfTheSameObject) {
  IPtr<IInterface> owner(static_cast<IInterface*>(New<TTearOffOwner>()));
  IPtr<IListProbe> first = Supports<IListProbe>(owner);
  IPtr<IListProbe> second = Supports<IListProbe>(owner);
  ASSERT_TRUE(first && second);
  // Without two distinct pointers the searches below would pass even with a plain pointer
  // comparison.
  ASSERT_NE(first.get(), second.get());

  TProbeList l = NewList({a, first, b});
  EXPECT_EQ(l->IndexOf(second), 1);
  EXPECT_TRUE(l->Exists(second));
  // The list is a, first, b. Removing through the second reference takes out index 1 and leaves
  // "ab".
  EXPECT_EQ(l->Remove(second), 1);
  EXPECT_EQ(Names(l), "ab");

  // Through the untyped face, with the owner's own IInterface.
  l->Add(first);
  IPtr<IInterfaceList> u = Supports<IInterfaceList>(l);
  ASSERT_TRUE(u);
  // After the Add the list is a, b, first, so the owner's identity is found at 2 although the
  // stored pointer belongs to a part.
  EXPECT_EQ(u->IndexOf(owner), 2);
  EXPECT_EQ(u->Remove(owner), 2);
  EXPECT_EQ(u->IndexOf(owner), -1);

  // The plain list compares the pointers as they are and does not find the other one.
  IPtr<IList<IListProbe>> plain(New<TListImp<IListProbe>>());
  plain->Add(first);
  EXPECT_EQ(plain->IndexOf(second), -1);
  EXPECT_EQ(plain->IndexOf(first), 0);
}

TEST_F(GenericInterfaceListTest, EmptyListAndIndexErrorsLeaveTheListUnchanged) {
  TProbeList empty = NewList();
  EXPECT_FALSE(empty->First());
  EXPECT_FALSE(empty->Last());
  ExpectRangeError([&] { empty->Get(0); });

  TProbeList l = NewList({a, b, c});
  // The operations capture the list by reference and share it, so a case that changed it would
  // also upset the ones after it. Insert(3) is not among them: an index equal to the count
  // appends.
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"Get(-1)", [&] { l->Get(-1); }},
      {"Get(3)", [&] { l->Get(3); }},
      {"Put(3)", [&] { l->Put(3, d); }},
      {"Delete(3)", [&] { l->Delete(3); }},
      {"Delete(-1)", [&] { l->Delete(-1); }},
      {"Exchange(0,3)", [&] { l->Exchange(0, 3); }},
      {"Exchange(-1,0)", [&] { l->Exchange(-1, 0); }},
      {"Insert(4)", [&] { l->Insert(4, d); }},
      {"Insert(-1)", [&] { l->Insert(-1, d); }},
      {"Move(3,0)", [&] { l->Move(3, 0); }},
      {"Move(0,3)", [&] { l->Move(0, 3); }},
      {"Move(0,-1)", [&] { l->Move(0, -1); }},
      {"GetCurrent before MoveNext", [&] { l->GetEnumerator()->GetCurrent(); }},
  };
  for (const auto& [name, op] : cases) {
    SCOPED_TRACE(name);
    ExpectRangeError(op);
    // Checked after each failed call: the index has to be tested before anything is moved,
    // released or overwritten.
    EXPECT_EQ(Names(l), "abc");
  }
  EXPECT_EQ(l->First()->Name(), "a");
  EXPECT_EQ(l->Last()->Name(), "c");
}

TEST_F(GenericInterfaceListTest, MoveTakesOutAndInsertsIntoTheShortenedList) {
  const struct {
    int from, to;
    // The target index refers to the list after the item has been taken out. For 0 to 2, "abcd"
    // becomes "bcd" and a goes in at 2, giving "bcad". For 0 to 3, the target equals the shortened
    // count and a lands at the end.
    const char* expected;
  } cases[] = {{0, 2, "bcad"}, {3, 0, "dabc"}, {1, 1, "abcd"}, {0, 3, "bcda"}, {2, 1, "acbd"}};
  for (const auto& t : cases) {
    TProbeList l = NewList({a, b, c, d});
    l->Move(t.from, t.to);
    EXPECT_EQ(Names(l), t.expected) << t.from << "->" << t.to;
  }
}

TEST_F(GenericInterfaceListTest, EditingOperationsCountReferences) {
  TProbeList l = NewList({a, b, c});
  // The list is now "abca", with one object held at 0 and 3.
  EXPECT_EQ(l->Add(a), 3);
  // An item held twice: Remove takes only the lower index.
  EXPECT_EQ(l->Remove(a), 0);
  EXPECT_EQ(Names(l), "bca");
  EXPECT_EQ(l->Remove(d), -1);
  EXPECT_FALSE(l->Exists(d));

  l->Exchange(0, 2);
  EXPECT_EQ(Names(l), "acb");
  // Index 3 equals the count here, so d is appended; the next Insert puts the same d in front as
  // well.
  l->Insert(3, d);
  l->Insert(0, d);
  EXPECT_EQ(Names(l), "dacbd");
  l->Put(0, nullptr);
  EXPECT_EQ(Names(l), "-acbd");
  l->Delete(0);
  EXPECT_EQ(Names(l), "acbd");

  // The list holds the only reference of a loose item: replacing it frees it.
  l->Put(0, Probe("x"));
  // The replaced item was a, which the fixture still holds, so nothing is destroyed yet. Putting a
  // back then releases the last reference to x.
  EXPECT_EQ(gDestroyed, 0);
  l->Put(0, a);
  EXPECT_EQ(gDestroyed, 1);
  l->Add(Probe("y"));
  l->Delete(4);
  EXPECT_EQ(gDestroyed, 2);
  l->Add(Probe("z"));
  l->Clear();
  // Clear drops a, c, b and d too, but the fixture keeps those alive; z is the only one that dies.
  EXPECT_EQ(gDestroyed, 3);
  EXPECT_EQ(l->GetCount(), 0);
}

TEST_F(GenericInterfaceListTest, UntypedFace) {
  // The list other code creates when it needs a new interface list.
  IPtr<IInterfaceList> l(New<TInterfaceList<IInterface>>());
  IPtr<IInterface> other(static_cast<IInterface*>(New<TOtherProbe>()));
  EXPECT_EQ(l->Add(ToIInterface(a.get())), 0);
  EXPECT_EQ(l->Add(other), 1);
  l->Insert(1, ToIInterface(b.get()));
  EXPECT_EQ(l->GetCount(), 3);
  EXPECT_EQ(l->Get(1).get(), ToIInterface(b.get()));
  EXPECT_EQ(l->First().get(), ToIInterface(a.get()));
  EXPECT_EQ(l->Last(), other);
  EXPECT_EQ(l->IndexOf(other), 2);

  l->SetCapacity(1000);
  // The reported capacity follows the count, so the request for 1000 has no visible effect.
  EXPECT_EQ(l->GetCapacity(), 3);
  l->SetCount(0);
  // SetCount neither empties nor pads the list: after 0 and 50 it still has three items.
  l->SetCount(50);
  EXPECT_EQ(l->GetCount(), 3);
  // A capacity below the count cuts the list: only the item at index 0 survives.
  l->SetCapacity(1);
  EXPECT_EQ(l->GetCount(), 1);
  EXPECT_EQ(l->GetCapacity(), 1);
  ExpectRangeError([&] { l->SetCapacity(-1); });
  // A huge capacity is a hint, not an allocation.
  l->SetCapacity(0x7FFFFFFF);
  EXPECT_EQ(l->GetCount(), 1);

  IPtr<IInterfaceListT<IInterface>> typed = Supports<IInterfaceListT<IInterface>>(l);
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->Get(0).get(), ToIInterface(a.get()));

  // On a typed list the untyped face stores only references of the element interface.
  TProbeList probes = NewList({a});
  IPtr<IInterfaceList> u = Supports<IInterfaceList>(probes);
  // A TOtherProbe does not answer IListProbe, so Add and Put throw before they store anything.
  // IndexOf merely reports -1 for such a reference, and null is accepted as an item.
  EXPECT_THROW(u->Add(other), EIntfCastError);
  EXPECT_THROW(u->Put(0, other), EIntfCastError);
  EXPECT_EQ(Names(probes), "a");
  EXPECT_EQ(u->IndexOf(other), -1);
  EXPECT_EQ(u->Add(ToIInterface(b.get())), 1);
  u->Add(nullptr);
  EXPECT_EQ(Names(probes), "ab-");
  EXPECT_EQ(u->Get(1).get(), ToIInterface(b.get()));
}

TEST_F(GenericInterfaceListTest, FacesAnswerOnlyTheirOwnElementType) {
  TProbeList l = NewList();
  EXPECT_TRUE(Supports<IList<IListProbe>>(l));
  EXPECT_TRUE(Supports<IInterfaceList>(l));
  // The GUID alone cannot decide this query, because it is the same for every element type. The
  // list has to compare the element type too, or a caller would get a face of the wrong type.
  EXPECT_FALSE(Supports<IInterfaceListT<IOtherProbe>>(l));
  EXPECT_FALSE(Supports<IList<IInterface>>(l));
  // Both typed faces carry one GUID for every element type.
  EXPECT_EQ(IInterfaceListT<IListProbe>::IID, IInterfaceListT<IOtherProbe>::IID);
  EXPECT_EQ(IList<IListProbe>::IID, "{31E7D47E-3BF9-46DB-AD84-632A6DFD6B5A}"_guid);
}

TEST_F(GenericInterfaceListTest, EnumeratorReadsTheCurrentCount) {
  TProbeList l = NewList({a, b, c, d});
  std::string seen;
  IPtr<IInterfacedEnumerator<IListProbe>> e = l->GetEnumerator();
  while (e->MoveNext()) {
    seen += e->GetCurrent()->Name();
    if (seen.size() == 1) {
      // Deletes from the end, so index 2 is still valid for the second call. The count is now 2,
      // and the enumerator stops after b because MoveNext looks at the count afresh.
      l->Delete(3);
      l->Delete(2);
    }
  }
  EXPECT_EQ(seen, "ab");

  seen.clear();
  for (const IPtr<IListProbe>& p : Enumerate(l)) seen += p->Name();
  EXPECT_EQ(seen, "ab");

  // The range keeps a temporary list alive for the whole loop.
  seen.clear();
  for (const IPtr<IListProbe>& p : Enumerate(NewList({Probe("t"), Probe("u")}))) seen += p->Name();
  EXPECT_EQ(seen, "tu");
  // t and u die with the temporary list once the loop is over; had they died earlier, the loop
  // would have read released items.
  EXPECT_EQ(gDestroyed, 2);

  // A wrapper lets a loop run over an enumerator obtained elsewhere.
  IPtr<IEnumeratorWrapper<IListProbe>> w(New<TEnumeratorWrapper<IListProbe>>(l->GetEnumerator()));
  seen.clear();
  for (const IPtr<IListProbe>& p : Enumerate(w)) seen += p->Name();
  EXPECT_EQ(seen, "ab");
}

// An enumerator that is its own enumerable, over names.
class TNameEnumerator : public TInterfacedObject, public IEnumerator<std::string> {
 public:
  explicit TNameEnumerator(std::vector<std::string> names) : FNames(std::move(names)) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, IEnumerator<std::string>)
  IPtr<IEnumerator<std::string>> GetEnumerator() override { return IPtr<IEnumerator<std::string>>(this); }
  // Starts at -1, so the first MoveNext reaches index 0. Since GetEnumerator returns this same
  // object, the position is shared and the names can be walked only once.
  bool MoveNext() override { return ++FIndex < int(FNames.size()); }
  std::string GetCurrent() override { return FNames.at(size_t(FIndex)); }

 private:
  std::vector<std::string> FNames;
  int FIndex = -1;
};

TEST_F(GenericInterfaceListTest, EnumeratorOfPlainValuesRunsInARangeLoop) {
  IPtr<IEnumerator<std::string>> e(New<TNameEnumerator>(std::vector<std::string>{"x", "y", "z"}));
  std::string seen;
  for (const std::string& s : Enumerate(e)) seen += s;
  EXPECT_EQ(seen, "xyz");
  std::string none;
  // A null enumerator gives an empty range instead of a null call.
  for (const std::string& s : Enumerate(IPtr<IEnumerator<std::string>>())) none += s;
  EXPECT_EQ(none, "");
}

template <class T>
class TCountedList : public TInterfaceList<T> {
 public:
  ~TCountedList() override { ++gDestroyed; }
};

TEST_F(GenericInterfaceListTest, LifetimeAsInterfaceAndAsObject) {
  auto* list = New<TCountedList<IListProbe>>();
  {
    TProbeList held(list);
    held->Add(Probe("x"));
  }
  // The block's end releases the list's only reference: one count for the list and one for x.
  EXPECT_EQ(gDestroyed, 2) << "list and its only item are destroyed once each";

  auto* owned = New<TInterfaceList<IInterface>>();
  IPtr<IInterfaceList> ref(owned);
  try {
    // With ref still holding it, Free must throw and name the remaining count and the class
    // instead of destroying the object.
    owned->Free();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Interface wird noch referenziert! 1 TInterfaceList<IInterface>");
  }
  owned->Add(ToIInterface(a.get()));
  EXPECT_EQ(ref->GetCount(), 1) << "the list stays in place";

  // Freed as an object once nothing refers to it; its items are released.
  auto* counted = New<TCountedList<IListProbe>>();
  counted->Add(Probe("y"));
  counted->Free();
  // Two from the first block, plus this list and y. The list in owned is not a TCountedList and
  // does not count.
  EXPECT_EQ(gDestroyed, 4);
}

TEST_F(GenericInterfaceListTest, SortOrdersAndSurvivesAContradictingComparer) {
  TProbeList l = NewList({c, a, d, b, a});
  l->Sort(MakeComparer<IListProbe>([](const IPtr<IListProbe>& x, const IPtr<IListProbe>& y) {
    return x->Name().compare(y->Name());
  }));
  EXPECT_EQ(Names(l), "aabcd");

  std::vector<IPtr<IListProbe>> many;
  for (int i = 0; i < 300; ++i) many.push_back(Probe(std::string(1, char('a' + i % 26))));
  TProbeList big = NewList();
  for (const auto& p : many) big->Add(p);
  // A fixed seed repeats the same contradictory answers on every run.
  std::mt19937 rng(7);
  big->Sort(MakeComparer<IListProbe>([&](const IPtr<IListProbe>&, const IPtr<IListProbe>&) {
    // Yields -1, 0 or 1 regardless of the items, so no consistent order exists. The sort may
    // return any order but has to finish and keep all 300 references.
    return int(rng() % 3) - 1;
  }));
  ASSERT_EQ(big->GetCount(), 300);
  std::vector<IListProbe*> before, after;
  // The vector many holds its own references, so these raw pointers stay valid even if the sort
  // lost an item.
  for (const auto& p : many) before.push_back(p.get());
  for (int i = 0; i < 300; ++i) after.push_back(big->Get(i).get());
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(before, after) << "items lost or duplicated";
}

TEST_F(GenericInterfaceListTest, LockIsReentrantAndExcludesOtherThreads) {
  TProbeList l = NewList();
  l->Lock();
  l->Lock();
  std::atomic<bool> entered{false};
  std::thread other([&] {
    l->Lock();
    entered = true;
    l->Unlock();
  });
  l->Unlock();
  // Gives the other thread time to get in if one Unlock already freed the lock. A slow start of
  // that thread can hide such an error but cannot cause a false failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered.load()) << "another thread entered while the lock was still held once";
  l->Unlock();
  other.join();
  EXPECT_TRUE(entered.load());
}

}  // namespace

}  // namespace generic_interface_list_test
