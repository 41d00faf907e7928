/*
 * Checks the pointer map with its iterator, the rectangle list and the class list: what lookups
 * return for present and missing entries, how capacity grows, and in what order items come back. A
 * test mostly runs as one sequence on one container, so an expected index or count depends on the
 * calls before it.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "framework/SysUtils.h"
#include "raster/Raster32.Containers.h"

namespace containers_test {

namespace {

// Turns plain numbers into keys and data; they are stored and compared but must never be
// dereferenced.
void* P(uintptr_t v) { return reinterpret_cast<void*>(v); }

TEST(PointerMap, AddFindRemove) {
  TPointerMap map;
  bool isNew = false;
  PPData slot = map.Add(P(0x1000), P(1), isNew);
  EXPECT_TRUE(isNew);
  EXPECT_EQ(*slot, P(1));
  slot = map.Add(P(0x1000), P(2), isNew);  // present: the existing slot, data unchanged
  EXPECT_FALSE(isNew);
  EXPECT_EQ(*slot, P(1));
  map.Add(P(0x2000));
  EXPECT_EQ(map.Count(), 2);
  EXPECT_TRUE(map.Contains(P(0x2000)));
  // Null is valid data, so a null from GetData does not mean that the key is missing; Contains or
  // Find tells that, and a missing key throws.
  EXPECT_EQ(map.GetData(P(0x2000)), nullptr);
  map.SetData(P(0x2000), P(7));
  PPData found = nullptr;
  EXPECT_TRUE(map.Find(P(0x2000), found));
  EXPECT_EQ(*found, P(7));
  EXPECT_EQ(map.Remove(P(0x2000)), P(7));
  EXPECT_EQ(map.Remove(P(0x2000)), nullptr);
  EXPECT_FALSE(map.Find(P(0x2000), found));
  EXPECT_EQ(map.Count(), 1);
  try {
    map.GetData(P(0xABC0));
    FAIL() << "no exception";
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "Eintrag nicht gefunden ($0ABC0)");
  }
  EXPECT_THROW(map.SetData(P(0x5), P(1)), EListError);
  map.Clear();
  EXPECT_EQ(map.Count(), 0);
  EXPECT_FALSE(map.Contains(P(0x1000)));
}

TEST(PointerMap, NeighbouringObjectsSpreadOverAllBuckets) {
  TPointerMap map;
  const uintptr_t base = 0x7f0000100000;
  // Keys 256 apart share the low byte 0x00; a hash of that byte alone would pile all of them into
  // one bucket.
  for (uintptr_t i = 0; i < 1000; ++i) map.Add(P(base + i * 256), P(i + 1));
  EXPECT_EQ(map.Count(), 1000);
  for (int32_t b = 0; b < TPointerMap::BucketCount; ++b) {
    EXPECT_GE(map.BucketSize(b), 3) << b;
    EXPECT_LE(map.BucketSize(b), 4) << b;
  }
  for (uintptr_t i = 0; i < 1000; ++i) ASSERT_EQ(map.GetData(P(base + i * 256)), P(i + 1));
  // Removing in any order keeps the others reachable.
  for (uintptr_t i = 0; i < 1000; i += 3) ASSERT_EQ(map.Remove(P(base + i * 256)), P(i + 1));
  for (uintptr_t i = 0; i < 1000; ++i) ASSERT_EQ(map.Contains(P(base + i * 256)), i % 3 != 0);
}

TEST(PointerMap, IteratorWalksBucketsUpAndItemsDown) {
  TPointerMap map;
  // Bucket 1 gets two items, bucket 0 one.
  map.Add(P(0x100), P(1));
  map.Add(P(0x10100), P(2));
  map.Add(P(0x0), P(3));
  TPointerMapIterator it(map);
  std::vector<void*> items;
  while (it.Next()) items.push_back(it.Item());
  // 0x10100 was added after 0x100 and still comes first, because a bucket is walked from its last
  // item to its first.
  EXPECT_EQ(items, (std::vector<void*>{P(0x0), P(0x10100), P(0x100)}));
  EXPECT_FALSE(it.Next());
  TPointerMap empty;
  TPointerMapIterator none(empty);
  EXPECT_FALSE(none.Next());
}

TEST(RectList, EditingAndGrowth) {
  TRectList list;
  EXPECT_EQ(list.Capacity(), 0);
  for (int i = 0; i < 9; ++i) list.Add(MakeRect(i, 0, i + 1, 1));
  EXPECT_EQ(list.Capacity(), 16);  // 8, then 8 more
  for (int i = 9; i < 17; ++i) list.Add(MakeRect(i, 0, i + 1, 1));
  EXPECT_EQ(list.Capacity(), 48);  // below 129: 32 more
  list.Insert(0, MakeRect(-1, -1, 0, 0));
  EXPECT_EQ(list.Count(), 18);
  EXPECT_EQ(*list.Get(0), MakeRect(-1, -1, 0, 0));
  EXPECT_EQ(list.IndexOf(MakeRect(3, 0, 4, 1)), 4);
  list.Delete(0);
  list.Exchange(0, 1);
  EXPECT_EQ(list.Items(0), MakeRect(1, 0, 2, 1));
  // Move takes the item out and puts it back at 5, so the items from 1 to 5 slide down by one.
  list.Move(0, 5);
  EXPECT_EQ(list.Items(5), MakeRect(1, 0, 2, 1));
  EXPECT_EQ(list.Remove(MakeRect(1, 0, 2, 1)), 5);
  EXPECT_EQ(list.Remove(MakeRect(100, 0, 2, 1)), -1);
  // Get answers a bad index with null, while Items, Insert and Delete throw EListError.
  EXPECT_EQ(list.Get(1000), nullptr);
  EXPECT_EQ(list.Get(-1), nullptr);
  EXPECT_THROW(list.Delete(list.Count()), EListError);
  EXPECT_THROW(list.Insert(list.Count() + 1, TRect{}), EListError);
  EXPECT_THROW(list.Items(-1), EListError);
  const int32_t n = list.Count();
  list.SetCount(n + 3);
  EXPECT_EQ(list.Items(n + 2), TRect{});
  list.SetCount(2);
  EXPECT_EQ(list.Count(), 2);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  // Clear settles at a capacity of 10, not at the 0 of a new list.
  EXPECT_EQ(list.Capacity(), 10);
}

// Offers just ClassName(), the member through which the list finds and collects names.
struct TProbeClass {
  const char* Name;
  const char* ClassName() const { return Name; }
};
const TProbeClass kA{"TNearestResampler"}, kB{"TLinearResampler"}, kC{"TKernelResampler"};

TEST(ClassList, FindByExactName) {
  TClassList<const TProbeClass*> list;
  list.Add(&kA);
  list.Add(&kB);
  list.Insert(0, &kC);
  EXPECT_EQ(list.Find("TLinearResampler"), &kB);
  EXPECT_EQ(list.Find("tlinearresampler"), nullptr);  // case-sensitive
  EXPECT_EQ(list.First(), &kC);
  EXPECT_EQ(list.Last(), &kB);
  std::vector<std::string> names{"existing"};
  list.GetClassNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"existing", "TKernelResampler", "TNearestResampler", "TLinearResampler"}));
  // Extract returns the item, Remove its former index: with kA gone, kC is still at 0, where
  // Insert put it.
  EXPECT_EQ(list.Extract(&kA), &kA);
  EXPECT_EQ(list.IndexOf(&kA), -1);
  EXPECT_EQ(list.Remove(&kC), 0);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_THROW(list.Items(3), EListError);
}

}  // namespace

}  // namespace containers_test
