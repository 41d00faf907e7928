/*
 * Checks a GUID list and string lists, mostly through interface pointers, for duplicates,
 * ordering, index checks, lifetime, name lookup and text encoding. The lists carry settings such
 * as the duplicate policy, sorting and case sensitivity that change what later calls do, so the
 * order of calls inside a test matters. Items and NewList convert between string lists and
 * vectors, which lets whole contents be compared in one step. For refused operations the tests
 * compare the message text and often check afterwards that the contents are unchanged.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/Classes.h"
#include "framework/EncodingTools.h"
#include "framework/GUIDTools.h"
#include "framework/InterfacedLists.h"
#include "tests/framework/FrameworkTestSupport.h"

namespace interfaced_lists_test {

namespace {


// Reads strings only; data pointers have to be checked separately.
std::vector<std::string> Items(IStringList& l) {
  std::vector<std::string> r;
  for (int32_t i = 0; i < l.GetCount(); ++i) r.push_back(l.Get(i));
  return r;
}
using V = std::vector<std::string>;

// The local IPtr takes the first reference, so the list lives on in the returned pointer. Items
// are added in the given order.
IPtr<IStringList> NewList(const V& items = {}) {
  IPtr<IStringList> l(New<TInterfacedStringList>());
  for (const auto& s : items) l->Add(s);
  return l;
}

constexpr TGUID G1 = "{11111111-0000-0000-0000-000000000001}"_guid;
constexpr TGUID G2 = "{22222222-0000-0000-0000-000000000002}"_guid;
constexpr TGUID G3 = "{33333333-0000-0000-0000-000000000003}"_guid;

// ---------------------------------------------------------------------------------------
// GUID list

TEST(GUIDListTest, DuplicatePolicies) {
  IPtr<IGUIDList> l(New<TGUIDList>());
  EXPECT_EQ(l->GetDuplicates(), dupAccept);  // the default
  EXPECT_EQ(l->Add(G1), 0);
  EXPECT_EQ(l->Add(G1), 1);
  EXPECT_EQ(l->Count(), 2);

  l->Clear();
  l->SetDuplicates(dupIgnore);
  l->Add(G2);
  // Both calls answer 1: the first appends G1 behind G2, the second stores nothing and returns the
  // index of the entry already there.
  EXPECT_EQ(l->Add(G1), 1);
  EXPECT_EQ(l->Add(G1), 1);
  EXPECT_EQ(l->Count(), 2);
  l->Insert(0, G1);  // an ignored duplicate inserts nothing
  EXPECT_EQ(l->Count(), 2);
  EXPECT_EQ(l->Get(0), G2);

  l->Clear();
  l->SetDuplicates(dupError);
  l->Add(G1);
  EXPECT_EQ(MessageOf<EListError>([&] { l->Add(G1); }), "Duplikate in Liste nicht erlaubt");
  EXPECT_EQ(MessageOf<EListError>([&] { l->Insert(0, G1); }), "Duplikate in Liste nicht erlaubt");
  // The refused Add and Insert left the list as it was.
  EXPECT_EQ(l->Count(), 1);
  // Put checks no duplicates.
  l->Add(G2);
  l->Put(1, G1);
  // The list now holds G1 twice even though dupError is still set.
  EXPECT_EQ(l->Get(1), G1);
  EXPECT_EQ(l->Count(), 2);
}

TEST(GUIDListTest, IndexOfComparesAllSixteenBytes) {
  IPtr<IGUIDList> l(New<TGUIDList>());
  l->Add(G1);
  l->Add(G2);
  l->Add(G2);
  // With equal entries at 1 and 2 the lowest index is returned.
  EXPECT_EQ(l->IndexOf(G2), 1);
  TGUID nearly = G1;
  nearly.D4[7] ^= 1;  // differs only in its last byte
  EXPECT_EQ(l->IndexOf(nearly), -1);
  EXPECT_EQ(l->IndexOf(G3), -1);
}

TEST(GUIDListTest, IndexesAreChecked) {
  IPtr<IGUIDList> l(New<TGUIDList>());
  l->Add(G1);
  l->Insert(1, G2);  // at Count: appends
  l->Insert(0, G3);
  EXPECT_EQ(l->Get(0), G3);
  EXPECT_EQ(l->Get(2), G2);
  // Insert accepts 0 to Count, here 3, while Get, Put and Delete stop at Count - 1. That is why
  // index 3 fails for those but Insert fails only from 4.
  const std::function<void()> bad[] = {
      [&] { l->Get(3); },     [&] { l->Get(-1); },       [&] { l->Put(3, G1); },
      [&] { l->Delete(3); },  [&] { l->Insert(4, G1); }, [&] { l->Insert(-1, G1); },
  };
  // Runs parallel to bad: entry i is the index that call i must report in its message.
  const int idx[] = {3, -1, 3, 3, 4, -1};
  for (size_t i = 0; i < std::size(bad); ++i)
    EXPECT_EQ(MessageOf<EListError>(bad[i]), Format("Listenindex außerhalb des gültigen Bereichs (%d)", idx[i]));
  EXPECT_EQ(l->Count(), 3);
  // The order was G3, G1, G2, so deleting index 1 moves G2 down to it.
  l->Delete(1);
  EXPECT_EQ(l->Get(1), G2);
}

TEST(GUIDListTest, SortsByTheGUIDComparison) {
  // Sort and Compare are called on the class, so the raw pointer is kept beside l, which owns the
  // list.
  auto* raw = New<TGUIDList>();
  IPtr<IGUIDList> l(raw);
  // The values tell three orders apart. As plain numbers they would sort b, a, c, d, and by their
  // stored bytes d, a, b, c; the expected d, b, a, c compares the low 16 bits of the first field
  // before the high ones.
  const TGUID a = "{00000100-0000-0000-0000-000000000000}"_guid;
  const TGUID b = "{00000001-0000-0000-0000-000000000000}"_guid;
  const TGUID c = "{0000FFFF-0000-0000-0000-000000000000}"_guid;
  const TGUID d = "{00010000-0000-0000-0000-000000000000}"_guid;
  for (const TGUID& g : {a, b, c, d}) l->Add(g);
  raw->Sort();
  EXPECT_EQ(l->Get(0), d);  // low words 0000
  EXPECT_EQ(l->Get(1), b);  // 0001
  EXPECT_EQ(l->Get(2), a);  // 0100
  EXPECT_EQ(l->Get(3), c);  // FFFF
  // Compare takes list indexes, not GUIDs, so this reads the positions after the sort.
  EXPECT_LT(raw->Compare(0, 1), 0);
}

TEST(GUIDListTest, CreatorMakesNewEmptyLists) {
  IPtr<ICreator> creator(New<TIGUIDListCreator>());
  IPtr<IGUIDList> a = Supports<IGUIDList>(creator->CreateInterface());
  IPtr<IGUIDList> b = Supports<IGUIDList>(creator->CreateInterface());
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.get(), b.get());
  a->Add(G1);
  // Adding to a leaves b empty, so the creator shares no state between its products.
  EXPECT_EQ(b->Count(), 0);
  EXPECT_EQ(b->GetDuplicates(), dupAccept);
}

// ---------------------------------------------------------------------------------------
// Lifetimes

class TCountedStringList : public TInterfacedStringList {
 public:
  // The destructor writes through this pointer, so the flag must outlive the list.
  explicit TCountedStringList(bool* destroyed) : FDestroyed(destroyed) {}
  ~TCountedStringList() override { *FDestroyed = true; }

 private:
  bool* FDestroyed;
};

TEST(InterfacedListsLifetimeTest, LastReleaseFreesAndFreeWhileReferencedRaises) {
  bool destroyed = false;
  auto* raw = New<TCountedStringList>(&destroyed);
  EXPECT_EQ(raw->RefCount(), 0);
  IPtr<IStringList> l(raw);
  // The refused Free leaves both the object and its single reference intact, so releasing l
  // afterwards still destroys it.
  EXPECT_EQ(MessageOf<Exception>([&] { raw->Free(); }), "Interface wird noch referenziert! 1 TCountedStringList");
  EXPECT_FALSE(destroyed);
  l = nullptr;
  EXPECT_TRUE(destroyed);

  auto* g = New<TGUIDList>();
  IPtr<IGUIDList> gl(g);
  EXPECT_EQ(MessageOf<Exception>([&] { g->Free(); }), "Interface wird noch referenziert! 1 TGUIDList");
  gl = nullptr;
  // An unreferenced list may be freed directly.
  New<TInterfacedStringList>()->Free();
  New<TGUIDList>()->Free();
}

// ---------------------------------------------------------------------------------------
// String list

TEST(StringListTest, TextSplitsAtLineBreaksAndJoinsWithCRLF) {
  IPtr<IStringList> l(TInterfacedStringList::CreateFromText("a\r\nb"));
  EXPECT_EQ(Items(*l), (V{"a", "b"}));
  EXPECT_EQ(l->GetText(), "a\r\nb\r\n");
  // CR LF counts as one break, and a lone CR or LF is a break as well. So "a\n\rb" contains two
  // breaks and gives a blank item in the middle, while a break at the end of the text adds no
  // further item.
  struct Case {
    std::string text;
    V items;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\rb", {"a", "b"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"\r\n", {""}},
      {"a\n\rb", {"a", "", "b"}},
  };
  for (const auto& c : cases) {
    // The same list is reused for all cases, so SetText has to replace the old items.
    l->SetText(c.text);
    EXPECT_EQ(Items(*l), c.items) << c.text;
  }
}

TEST(StringListTest, CustomSortHandsTheListAndIndexes) {
  IPtr<IStringList> l = NewList({"ccc", "a", "bb"});
  IStringList* seen = nullptr;
  // The callback gets positions in the list, not strings, and reads the items itself; a negative
  // answer puts i before j.
  l->CustomSort([&](IStringList* list, int32_t i, int32_t j) {
    seen = list;
    // The sizes are cast before subtracting because an unsigned difference would wrap instead of
    // going negative.
    return int(list->Get(i).size()) - int(list->Get(j).size());
  });
  EXPECT_EQ(Items(*l), (V{"a", "bb", "ccc"}));
  EXPECT_EQ(seen, l.get());
  // The comparison's exceptions pass.
  EXPECT_THROW(l->CustomSort([](IStringList*, int32_t, int32_t) -> int { throw EConvertError("no"); }),
               EConvertError);
  // A sort broken off by an exception must not lose items.
  EXPECT_EQ(l->GetCount(), 3);
}

TEST(StringListTest, CustomSortWithLargeInconsistentComparisonStaysInBounds) {
  IPtr<IStringList> l = NewList();
  // 7919 shares no factor with 1000, so the 500 values are all different and come out scrambled:
  // 0, 919, 838 and so on.
  for (int i = 0; i < 500; ++i) l->Add(std::to_string((i * 7919) % 1000));
  l->CustomSort([](IStringList* list, int32_t i, int32_t j) {
    return std::stoi(list->Get(i)) - std::stoi(list->Get(j));
  });
  for (int32_t i = 1; i < l->GetCount(); ++i) EXPECT_LE(std::stoi(l->Get(i - 1)), std::stoi(l->Get(i)));
  int calls = 0;
  // The answers cycle through 0, 1 and -1 whatever the items are, so no order can satisfy them.
  // The sort still has to end with all 500 items.
  l->CustomSort([&](IStringList*, int32_t, int32_t) { return (++calls % 3) - 1; });  // answers at random
  EXPECT_EQ(l->GetCount(), 500);
}

TEST(StringListTest, SortedListsAndDuplicatePolicies) {
  IPtr<IStringList> l = NewList({"b", "A", "c"});
  // Switching sorting on reorders the items already present, not just later additions.
  l->SetSorted(true);
  EXPECT_EQ(Items(*l), (V{"A", "b", "c"}));
  EXPECT_EQ(l->GetDuplicates(), dupIgnore);
  EXPECT_EQ(l->Add("B"), 1);  // equal without case: ignored, existing index
  EXPECT_EQ(l->GetCount(), 3);
  // Falls between "A" and "b", so Add returns the sorted position instead of the end.
  EXPECT_EQ(l->Add("ab"), 1);
  EXPECT_EQ(Items(*l), (V{"A", "ab", "b", "c"}));
  l->SetDuplicates(dupError);
  EXPECT_EQ(MessageOf<EStringListError>([&] { l->Add("C"); }), "In der String-Liste sind Duplikate nicht zulässig");
  l->SetDuplicates(dupAccept);
  l->Add("C");
  EXPECT_EQ(l->GetCount(), 5);
  // Insert and Put name a position themselves, which could break the order, so a sorted list
  // refuses both.
  EXPECT_EQ(MessageOf<EStringListError>([&] { l->Insert(0, "x"); }),
            "Operation für sortierte Listen nicht zulässig");
  EXPECT_EQ(MessageOf<EStringListError>([&] { l->Put(0, "x"); }), "Operation für sortierte Listen nicht zulässig");
  int32_t idx = -1;
  EXPECT_TRUE(l->Find("B", idx));
  EXPECT_EQ(idx, 2);
  EXPECT_FALSE(l->Find("bb", idx));
  EXPECT_EQ(idx, 3);  // the insertion position
  EXPECT_EQ(l->IndexOf("AB"), 1);
  // Unlike Find, IndexOf gives no insertion position for a missing string.
  EXPECT_EQ(l->IndexOf("zz"), -1);
}

TEST(StringListTest, CaseSensitivityAffectsSearchAndOrder) {
  IPtr<IStringList> l = NewList({"a", "B"});
  EXPECT_EQ(l->IndexOf("b"), 1);
  l->SetCaseSensitive(true);
  EXPECT_EQ(l->IndexOf("b"), -1);
  l->SetSorted(true);
  EXPECT_EQ(Items(*l), (V{"B", "a"}));  // bytes: upper case first
  l->SetCaseSensitive(false);            // re-sorts
  EXPECT_EQ(Items(*l), (V{"a", "B"}));
  // Letters beyond ASCII compare without case too.
  IPtr<IStringList> u = NewList({"\xC3\x84pfel", "\xC3\x9C" "ber"});  // Äpfel, Über
  EXPECT_EQ(u->IndexOf("\xC3\xA4PFEL"), 0);                           // äPFEL
  // The literal is split after \xBC because a hex escape swallows all hex digits that follow, and
  // B and E are hex digits.
  EXPECT_EQ(u->IndexOf("\xC3\xBC" "BER"), 1);                         // üBER
}

TEST(StringListTest, IndexesAreCheckedByEveryOperation) {
  IPtr<IStringList> l = NewList({"a", "b", "c"});
  int dummy = 0;
  const std::function<void()> bad[] = {
      [&] { l->Get(3); },           [&] { l->Put(-1, "x"); },         [&] { l->Delete(3); },
      [&] { l->GetData(3); },       [&] { l->PutData(3, &dummy); },   [&] { l->Exchange(0, 3); },
      [&] { l->Insert(4, "x"); },   [&] { l->InsertData(-1, "x", nullptr); },
  };
  // Exchange(0, 3) reports 3, the index that is out of range, not the valid one.
  const int idx[] = {3, -1, 3, 3, 3, 3, 4, -1};
  for (size_t i = 0; i < std::size(bad); ++i)
    EXPECT_EQ(MessageOf<EStringListError>(bad[i]), Format("Listenindex außerhalb des gültigen Bereichs (%d)", idx[i]))
        << i;
  EXPECT_EQ(Items(*l), (V{"a", "b", "c"}));
  l->Insert(3, "d");  // at Count
  l->Exchange(0, 3);
  EXPECT_EQ(Items(*l), (V{"d", "b", "c", "a"}));
}

TEST(StringListTest, DataPointersCopiesAndAppends) {
  int x = 1, y = 2;
  IPtr<IStringList> l = NewList();
  EXPECT_EQ(l->AddData("x", &x), 0);
  // Inserting in front moves "x" to index 1, and its pointer moves with it.
  l->InsertData(0, "y", &y);
  EXPECT_EQ(l->GetData(0), &y);
  EXPECT_EQ(l->GetData(1), &x);
  l->PutData(0, nullptr);
  EXPECT_EQ(l->GetData(0), nullptr);

  IPtr<IStringList> m = NewList({"m"});
  m->Add(l.get());  // strings only
  EXPECT_EQ(Items(*m), (V{"m", "y", "x"}));
  EXPECT_EQ(m->GetData(2), nullptr);
  // Three items become six. A loop that read the count anew while appending to its own source
  // would never end.
  m->Add(m.get());  // appending a list to itself doubles it
  EXPECT_EQ(m->GetCount(), 6);

  TStringList source;
  source.AddObject("z", &x);
  source.AddObject("a", &y);
  // The copy takes over the sorted sequence "a", "z" but neither the object pointers nor the
  // sorted setting.
  source.SetSorted(true);
  IPtr<IStringList> copy(New<TInterfacedStringList>(source));
  EXPECT_EQ(Items(*copy), (V{"a", "z"}));
  EXPECT_EQ(copy->GetData(0), nullptr);
  EXPECT_FALSE(copy->GetSorted());
}

TEST(StringListTest, NamesAndValues) {
  TStringList l;
  l.SetText("Key=1\nOther=two=2\nplain");
  EXPECT_EQ(l.Values("key"), "1");
  // The name ends at the first equals sign, so later ones belong to the value.
  EXPECT_EQ(l.Values("Other"), "two=2");
  EXPECT_EQ(l.Names(1), "Other");
  EXPECT_EQ(l.Values("plain"), "");
  // An existing name keeps its line and gets the new value, while an unknown name is appended at
  // the end.
  l.SetValue("Key", "9");
  l.SetValue("New", "x");
  l.SetValue("Other", "");
  EXPECT_EQ(l.GetText(), "Key=9\r\nplain\r\nNew=x\r\n");
}

TEST(StringListTest, LoadAndSaveKeepTheEncoding) {
  const std::string utf16 = "\xFF\xFE" + EncodingTools::UTF8ToUTF16LE("\xC3\xA4\r\nb");
  TMemoryStream in;
  in.WriteBuffer(utf16.data(), int64_t(utf16.size()));
  // Writing leaves the position at the end, so it goes back to the start before loading.
  in.SetPosition(0);
  TStringList l;
  l.LoadFromStream(in);
  EXPECT_EQ(l.GetCount(), 2);
  EXPECT_EQ(l.Get(0), "\xC3\xA4");
  // Compared by address: the list remembers which encoding object it loaded with.
  EXPECT_EQ(l.Encoding(), &TEncoding::Unicode());
  TMemoryStream out;
  l.SaveToStream(out);  // the remembered encoding, with its mark
  std::string saved(static_cast<const char*>(out.Memory()), size_t(out.GetSize()));
  // Saving ends the last line with a break too, though the loaded text had none there.
  EXPECT_EQ(saved, "\xFF\xFE" + EncodingTools::UTF8ToUTF16LE("\xC3\xA4\r\nb\r\n"));

  TMemoryStream ansi;
  ansi.WriteBuffer("\xE4\n", 2);
  ansi.SetPosition(0);
  // Loading again replaces both the items and the encoding remembered from the UTF-16 text.
  l.LoadFromStream(ansi);
  EXPECT_EQ(l.Get(0), "\xC3\xA4");  // Windows-1252 without a mark
  TMemoryStream out2;
  // An encoding passed here takes precedence over the remembered one, and this one writes no mark.
  l.SaveToStream(out2, &TEncoding::UTF8NoBOM());
  EXPECT_EQ(std::string(static_cast<const char*>(out2.Memory()), size_t(out2.GetSize())), "\xC3\xA4\r\n");
}

}  // namespace

}  // namespace interfaced_lists_test
