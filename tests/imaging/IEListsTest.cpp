#include <gtest/gtest.h>

#include <vector>

#include "imaging/core/util/IELists.h"
#include "tests/imaging/ImagingTestSupport.h"

namespace ie_lists_test {

using namespace imagingtest;

namespace {
std::vector<int32_t> IteratedValues(THash1& h) {
  std::vector<int32_t> v;
  for (bool ok = h.IterateBegin(); ok; ok = h.IterateNext()) v.push_back(h.IterateGetValue());
  return v;
}
}  // namespace

TEST(THash1, OneSlotChainsEveryLaterKeyInInsertionOrder) {
  THash1 h(0);
  for (int32_t k : {50, 10, 30, 20}) {
    int32_t slot;
    THash1Item* item;
    ASSERT_TRUE(h.Insert2(k, slot, item));
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(item == nullptr, k == 50);
    h.SetValue(slot, item, k * 2);
  }
  EXPECT_FALSE(h.Insert(30));
  EXPECT_EQ(h.nkeys, 4);
  EXPECT_EQ(IteratedValues(h), (std::vector<int32_t>{100, 20, 60, 40}));
  EXPECT_TRUE(h.KeyPresent(20));
  EXPECT_FALSE(h.KeyPresent(21));
}

TEST(THash1, SlotsAscendAndAnInlineLocationGoesStaleAfterACollision) {
  THash1 h(4);  // 16 slots
  int32_t slotA, slotB;
  THash1Item *itemA, *itemB;
  ASSERT_TRUE(h.Insert2(0x23, slotA, itemA));  // slot 3, inline
  h.SetValue(slotA, itemA, 7);
  ASSERT_TRUE(h.Insert2(0x01, slotB, itemB));  // slot 1
  h.SetValue(slotB, itemB, 1);
  EXPECT_EQ(IteratedValues(h), (std::vector<int32_t>{1, 7}));

  int32_t slotC;
  THash1Item* itemC;
  ASSERT_TRUE(h.Insert2(0x13, slotC, itemC));  // collides in slot 3
  ASSERT_NE(itemC, nullptr);
  h.SetValue(slotC, itemC, 9);
  // The old key moved into a chain item with its value; the stale inline cell is no
  // longer what iteration reads.
  h.SetValue(slotA, nullptr, 1000);
  EXPECT_EQ(IteratedValues(h), (std::vector<int32_t>{1, 7, 9}));
  EXPECT_TRUE(h.KeyPresent(0x23));
  EXPECT_TRUE(h.KeyPresent(0x13));
  EXPECT_FALSE(h.KeyPresent(0x33));
  // Negative keys use their low bits too.
  EXPECT_TRUE(h.Insert(-1));
  EXPECT_TRUE(h.KeyPresent(-1));
}

TEST(TIERecordList, AddInsertDeleteIndexOfAndAssign) {
  struct Rec {
    int32_t a;
    int16_t b;
    int16_t c;
  };
  TIERecordList l(sizeof(Rec));
  for (int i = 0; i < 3; ++i) {
    Rec r{i, int16_t(i * 10), 0};
    EXPECT_EQ(l.Add(&r), i);
  }
  EXPECT_EQ(l.Capacity(), 4);  // 1, 2, 4
  EXPECT_TRUE(l.Changed() & ielItems);
  Rec x{99, 0, 0};
  l.Insert(1, &x);
  EXPECT_EQ(l.Count(), 4);
  EXPECT_EQ(static_cast<Rec*>(l.GetItem(1))->a, 99);
  EXPECT_EQ(static_cast<Rec*>(l.GetItem(2))->a, 1);
  EXPECT_EQ(l.IndexOf(&x), 1);
  l.Delete(-1);
  l.Delete(l.Count());
  EXPECT_EQ(l.Count(), 4);
  l.Delete(1);
  EXPECT_EQ(l.Count(), 3);
  EXPECT_EQ(l.IndexOf(&x), -1);
  l.Insert(l.Count(), &x);  // appends
  EXPECT_EQ(static_cast<Rec*>(l.GetItem(3))->a, 99);
  l.SetItem(10, &x);        // ignored
  Rec y{5, 5, 5};
  l.SetItem(0, &y);
  EXPECT_EQ(static_cast<Rec*>(l.GetItem(0))->c, 5);

  TIERecordList src(sizeof(Rec));
  for (int i = 0; i < 3; ++i) {
    Rec r{i, 0, 0};
    src.Add(&r);
  }
  TIERecordList copy(4);
  copy.Assign(&src);
  copy.Assign(nullptr);
  Rec last{42, 0, 0};
  copy.Add(&last);
  EXPECT_EQ(copy.Count(), 4);
  EXPECT_EQ(copy.ItemSize(), int32_t(sizeof(Rec)));
  EXPECT_EQ(static_cast<Rec*>(copy.GetItem(2))->a, 2);
  EXPECT_EQ(static_cast<Rec*>(copy.GetItem(3))->a, 42);
  copy.Clear();
  EXPECT_EQ(copy.Count(), 0);
  EXPECT_EQ(copy.Changed(), 0);
}

TEST(TIEByteArray, GrowsByTheBlockAndShrinksPastIt) {
  TIEByteArray a(4096);
  for (int i = 0; i < 5000; ++i) a.AddByte(uint8_t(i));
  EXPECT_EQ(a.Size(), 5000);
  EXPECT_EQ(a.Allocated(), 8193);
  EXPECT_EQ(a.Data[4999], uint8_t(4999));
  a.SetSize(10);
  EXPECT_EQ(a.Allocated(), 4106);
  EXPECT_EQ(a.Data[9], 9);
  a.SetSize(20);  // within the allocation
  EXPECT_EQ(a.Allocated(), 4106);
  a.Clear();
  EXPECT_EQ(a.Size(), 0);
  EXPECT_EQ(a.Allocated(), 4096);
}

TEST(TIEByteArray, AppendFromStreamNearTheEndGrowsOnlyByWhatArrived) {
  const std::string data = Pattern(100);
  TMemoryStream s;
  s.Write(data.data(), 100);
  s.SetPosition(90);
  TIEByteArray a(16);
  a.AddByte('x');
  EXPECT_EQ(a.AppendFromStream(s, 50), 10);
  EXPECT_EQ(a.Size(), 11);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(a.Data) + 1, 10), data.substr(90));
  EXPECT_EQ(a.AppendFromStream(s, 0x7FFFFFFF), 0);  // beyond any image: nothing allocated
  EXPECT_EQ(a.Size(), 11);
}

}  // namespace ie_lists_test
