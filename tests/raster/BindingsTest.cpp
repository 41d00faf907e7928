#include <gtest/gtest.h>

#include "framework/SysUtils.h"
#include "raster/Raster32.Bindings.h"

namespace bindings_test {

namespace {

int Plain() { return 1; }
int WithMMX() { return 2; }
int WithSSE2() { return 3; }
int Other() { return 9; }

using TProbe = int (*)();

// Priority rules that pretend the processor has a given feature set.
TCPUFeatures gPretend;
int32_t PretendPriority(const TFunctionInfo& info) {
  return gPretend.ContainsAll(info.CPUFeatures) ? 0 : UnusablePriority;
}
int32_t EverythingZero(const TFunctionInfo&) { return 0; }
int32_t NothingUsable(const TFunctionInfo&) { return UnusablePriority; }
// Prefers implementations by their Flags, lowest first.
int32_t ByFlags(const TFunctionInfo& info) { return static_cast<int32_t>(info.Flags); }

class FunctionRegistryTest : public ::testing::Test {
 protected:
  FunctionRegistryTest() : R("probe") {
    R.Add(7, &Plain);
    R.Add(7, &WithMMX, TCPUFeatures{ciMMX});
    R.Add(7, &WithSSE2, TCPUFeatures{ciSSE2});
    R.Add(8, &Other);
  }
  TProbe Find(TFunctionPriority p) { return R.FindFunctionAs<TProbe>(7, p); }
  TFunctionRegistry R;
};

TEST_F(FunctionRegistryTest, PicksTheLastUsableImplementation) {
  struct TCase {
    TCPUFeatures Cpu;
    int Expected;
  } cases[] = {{{}, 1}, {{ciMMX}, 2}, {{ciMMX, ciSSE2}, 3}, {{ciSSE2}, 3}, {{ciMMX, ci3DNow}, 2}};
  for (const auto& c : cases) {
    gPretend = c.Cpu;
    TProbe p = Find(&PretendPriority);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p(), c.Expected) << int(c.Cpu.Bits);
  }
}

TEST_F(FunctionRegistryTest, CustomPrioritiesAndUnusable) {
  // Equal priorities: the last added wins.
  EXPECT_EQ(Find(&EverythingZero)(), 3);
  EXPECT_EQ(Find(&NothingUsable), nullptr);
  EXPECT_EQ(R.FindFunction(99), nullptr);  // unknown identifier
  // A strictly lower priority beats later additions.
  TFunctionInfo info = R.GetItems(1);
  EXPECT_EQ(info.CPUFeatures, TCPUFeatures{ciMMX});
  info.Flags = 0;
  R.SetItems(1, info);
  for (int32_t i : {0, 2}) {
    TFunctionInfo other = R.GetItems(i);
    other.Flags = 5;
    R.SetItems(i, other);
  }
  EXPECT_EQ(Find(&ByFlags)(), 2);
  EXPECT_THROW(R.GetItems(4), EListError);
  EXPECT_THROW(R.SetItems(-1, info), EListError);
}

TEST_F(FunctionRegistryTest, DefaultPriorityUsesDetectedFeatures) {
  gPretend = DetectedCPUFeatures();
  EXPECT_EQ(R.FindFunction(7), R.FindFunction(7, &PretendPriority));
  EXPECT_EQ(DefaultBindingPriority(TFunctionInfo{7, nullptr, {}, 0}), 0);
}

TEST_F(FunctionRegistryTest, BindingsReceiveTheirFunction) {
  TProbe a = nullptr, b = nullptr, c = nullptr;
  R.RegisterBinding(7, &a);
  R.RegisterBinding(7, &b);
  R.RegisterBinding(8, &c);
  gPretend = TCPUFeatures{ciMMX};
  R.RebindAll(&PretendPriority);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a(), 2);
  EXPECT_EQ(b(), 2);
  EXPECT_EQ(c(), 9);
  R.Rebind(7, &EverythingZero);
  EXPECT_EQ(a(), 3);
  EXPECT_EQ(b(), 3);
  R.Rebind(8, &NothingUsable);
  EXPECT_EQ(c, nullptr);
  R.Clear();
  EXPECT_EQ(R.Count(), 0);
  R.RebindAll();  // no bindings left: nothing changes
  EXPECT_EQ(a(), 3);
}

TEST(FunctionRegistryList, RegistriesAreFoundByName) {
  // The list is process-wide and keeps what a run creates: each run of this test (under
  // --gtest_repeat) names a registry of its own.
  static int run = 0;
  const std::string name = "probe list registry " + std::to_string(++run);
  TFunctionRegistry& r = CreateFunctionRegistry(name);
  EXPECT_EQ(FindFunctionRegistry(name), &r);
  EXPECT_EQ(r.Name(), name);
  EXPECT_EQ(FindFunctionRegistry("no such registry"), nullptr);
}

}  // namespace

}  // namespace bindings_test
