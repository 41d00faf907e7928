// The name lists: index checks and their message, growth, text splits, change events,
// assignment both ways and the UTF-16 stream form.
#include <gtest/gtest.h>

#include "dragdrop/UnicodeStrings.h"

namespace unicode_strings_test {

namespace {

// Exercises TUnicodeStringList and its adapter through their public calls. Items copies a list
// into a vector, so a whole content can be compared in one expectation, and ExpectIndexError runs
// a call that has to raise and compares its message. The event tests hook OnChanging and OnChange
// before they touch the list, then count or record what arrives.
std::vector<std::string> Items(const TUnicodeStrings& L) {
  std::vector<std::string> r;
  for (int32_t i = 0; i < L.Count(); ++i) r.push_back(L.Get(i));
  return r;
}

void ExpectIndexError(const std::function<void()>& Fn, int32_t Index) {
  try {
    Fn();
    ADD_FAILURE() << "no error for " << Index;
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Listenindex außerhalb des gültigen Bereichs (" + std::to_string(Index) + ")");
  }
}

TEST(UnicodeStrings, IndexChecksRaiseTheListIndexMessageAndChangeNothing) {
  TUnicodeStringList l;
  l.Add("x");
  l.Add("y");
  int events = 0;
  l.OnChanging = [&](TObject*) { ++events; };
  l.OnChange = [&](TObject*) { ++events; };
  // Insert takes 0 up to Count, so with two items 3 is the first index refused; Get and Delete
  // already refuse 2.
  ExpectIndexError([&] { l.Insert(3, "z"); }, 3);
  ExpectIndexError([&] { l.Get(2); }, 2);
  ExpectIndexError([&] { l.Put(-1, "z"); }, -1);
  ExpectIndexError([&] { l.Delete(2); }, 2);
  ExpectIndexError([&] { l.Exchange(-1, 0); }, -1);
  // The message names the index at fault, here the second argument.
  ExpectIndexError([&] { l.Exchange(0, 5); }, 5);
  ExpectIndexError([&] { l.Move(0, 2); }, 2);
  EXPECT_EQ(events, 0);
  EXPECT_EQ(Items(l), (std::vector<std::string>{"x", "y"}));
  l.Insert(2, "z");  // at Count: appends
  l.Exchange(0, 1);
  EXPECT_EQ(Items(l), (std::vector<std::string>{"y", "x", "z"}));
  // The target counts after the removal: y, x, z without y is x, z, and y then goes in at 2.
  l.Move(0, 2);
  EXPECT_EQ(Items(l), (std::vector<std::string>{"x", "z", "y"}));
}

TEST(UnicodeStrings, IndexOfSearchesFromTheEndExactly) {
  TUnicodeStringList l;
  for (const char* s : {"a", "b", "a", "A"}) l.Add(s);
  EXPECT_EQ(l.IndexOf("a"), 2);
  EXPECT_EQ(l.IndexOf("A"), 3);
  EXPECT_EQ(l.IndexOf("c"), -1);
}

TEST(UnicodeStrings, CapacityGrowsInStepsOfFourSixteenAndAQuarter) {
  TUnicodeStringList l;
  std::vector<int32_t> capacities;
  for (int i = 0; i < 120; ++i) {
    l.Add("s");
    if (capacities.empty() || capacities.back() != l.GetCapacity()) capacities.push_back(l.GetCapacity());
  }
  // 4 to 12 in steps of four, 12 to 76 in steps of sixteen, then a quarter rounded down: 76 + 19 =
  // 95, 95 + 23 = 118, 118 + 29 = 147.
  EXPECT_EQ(capacities, (std::vector<int32_t>{4, 8, 12, 28, 44, 60, 76, 95, 118, 147}));
  l.SetCapacity(3);  // never below the count
  EXPECT_EQ(l.GetCapacity(), 120);
  l.Clear();
  EXPECT_EQ(l.GetCapacity(), 120);
}

TEST(UnicodeStrings, TextSplitsAndJoins) {
  // CR LF, a lone CR and a lone LF each end one line. A break at the very end adds no empty item,
  // so a text of one break gives one empty line.
  const struct {
    std::string Text;
    std::vector<std::string> Lines;
  } cases[] = {{"a\r\nb\r\n", {"a", "b"}},
               {"a\n\nb", {"a", "", "b"}},
               {"a\rb\nc\r\n\r\nd", {"a", "b", "c", "", "d"}},
               {"", {}},
               {"\r\n", {""}},
               {"no break", {"no break"}}};
  TUnicodeStringList l;
  for (const auto& c : cases) {
    l.SetText(c.Text);
    EXPECT_EQ(Items(l), c.Lines) << c.Text;
  }
  l.SetText("a\nb");
  // Joining writes CR LF whatever break was read, and none after the last item.
  EXPECT_EQ(l.Text(), "a\r\nb");
  std::string many;
  // A splitter that copied the remaining text for each line would take quadratic time here.
  for (int i = 0; i < 1000000; ++i) many += "line\r\n";
  l.SetText(many);
  EXPECT_EQ(l.Count(), 1000000);
}

TEST(UnicodeStrings, ChangeEventsFireOnceAroundUpdates) {
  TUnicodeStringList l;
  std::vector<std::string> events;
  l.OnChanging = [&](TObject*) { events.push_back("changing"); };
  l.OnChange = [&](TObject*) { events.push_back("change"); };
  TStringList source;
  for (int i = 0; i < 50; ++i) source.Add(std::to_string(i));
  l.Assign(&source);
  EXPECT_EQ(events, (std::vector<std::string>{"changing", "change"}));
  EXPECT_EQ(l.Count(), 50);
  events.clear();
  l.Add("one");
  l.Add("two");
  // Outside a bulk assignment each Add raises its own pair, so two calls make four events.
  EXPECT_EQ(events.size(), 4u);
  events.clear();
  TUnicodeStringList other;
  other.Add("p");
  l.Assign(&other);
  EXPECT_EQ(Items(l), (std::vector<std::string>{"p"}));
  EXPECT_EQ(events.size(), 2u);
  TStringList back;
  l.AssignTo(&back);
  EXPECT_EQ(back.Count(), 1);
  EXPECT_EQ(back.Get(0), "p");
  TMemoryStream notAList;
  EXPECT_THROW(l.Assign(&notAList), EConvertError);
  EXPECT_THROW(l.AssignTo(&notAList), EConvertError);
}

TEST(UnicodeStrings, TheAdapterWorksOnTheWrappedList) {
  TStringList wrapped;
  TUnicodeStringsAdapter a(&wrapped);
  a.Add("b");
  a.Insert(0, "a");
  a.Put(1, "c");
  EXPECT_EQ(wrapped.Count(), 2);
  EXPECT_EQ(wrapped.Get(1), "c");
  EXPECT_EQ(a.Text(), "a\r\nc");
  a.Delete(0);
  EXPECT_EQ(a.IndexOf("c"), 0);
}

TEST(UnicodeStrings, SaveToStreamWritesUtf16WithoutAMark) {
  TUnicodeStringList l;
  TMemoryStream empty;
  l.SaveToStream(empty);
  EXPECT_EQ(empty.GetSize(), 0);
  l.Add("a\xC3\xA9");
  l.Add("\xF0\x9F\x98\x80");
  TMemoryStream s;
  l.SaveToStream(s);
  // U+00E9 becomes E9 00 and U+1F600 the surrogates D83D DE00, low byte first: 2 + 2 + 4 for the
  // break + 4 = 12 bytes. The length is passed because the literal contains zeros.
  const std::string expected("a\0\xE9\0\r\0\n\0\x3D\xD8\x00\xDE", 12);
  ASSERT_EQ(s.GetSize(), 12);
  EXPECT_EQ(std::string(static_cast<const char*>(s.Memory()), 12), expected);
}

}  // namespace

}  // namespace unicode_strings_test
