// The seeded generator.
#include <gtest/gtest.h>

#include <set>

#include "effects/RandomGenerator.h"

namespace random_test {

namespace {

// Shifts and xors map 0 to 0, so this step can never leave a state of 0.
uint64_t XorShift(uint64_t x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

TEST(RandomGenerator, DefaultSeedAndFixedSequences) {
  TRandom d;
  EXPECT_EQ(d.Seed(), 0x0139408DCBBF7A44ull);
  const uint64_t first = d.CreateSeed();
  EXPECT_EQ(first, 0x0C3540A55957EFDFull);
  // The decimal number is the default seed checked above, 0x0139408DCBBF7A44. A draw returns the
  // new state, so the second draw is XorShift of the first.
  EXPECT_EQ(first, XorShift(88172645463325252ull));
  EXPECT_EQ(d.CreateSeed(), XorShift(first));

  TRandom a(12345), b(12345);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(a.CreateSeed(), b.CreateSeed());
    EXPECT_EQ(a.RandomF(), b.RandomF());
    EXPECT_EQ(a.Random(7), b.Random(7));
  }
}

TEST(RandomGenerator, SeedZeroNeverRepeats) {
  TRandom a(0), b(0);
  std::set<uint64_t> seen;
  int same = 0;
  for (int i = 0; i < 50; ++i) {
    const uint64_t x = a.CreateSeed(), y = b.CreateSeed();
    same += x == y;
    seen.insert(x);
  }
  EXPECT_LT(same, 3);
  EXPECT_GT(seen.size(), 45u);
  EXPECT_EQ(a.Seed(), 0u) << "the state stays 0";
}

TEST(RandomGenerator, IntegerForms) {
  TRandom r(99);
  const uint64_t before = r.Seed();
  EXPECT_EQ(r.Random(1), 0);
  EXPECT_EQ(r.Random(0), 0);
  EXPECT_EQ(r.Seed(), before) << "no draw for ranges of 0 and 1";
  // About 750, 1500 and 750 hits are expected, so the middle only has to beat roughly 1125, which
  // leaves wide room for chance.
  int hist[3] = {0, 0, 0};
  for (int i = 0; i < 3000; ++i) {
    const int32_t v = r.Random(-5);
    EXPECT_GE(v, -4);
    EXPECT_LE(v, 0);
    const int32_t w = r.Random(3);
    ASSERT_GE(w, 0);
    ASSERT_LE(w, 2);
    ++hist[w];
    const int32_t s = r.RandomSign();
    EXPECT_TRUE(s == 1 || s == -1);
    const int32_t sf = r.RandomSignF();
    EXPECT_TRUE(sf == 1 || sf == -1);
    const int32_t between = r.Random(10, 12);
    EXPECT_GE(between, 10);
    EXPECT_LE(between, 12);
  }
  // The ends at half weight: the middle about twice as often as each end.
  EXPECT_GT(hist[1], hist[0] * 3 / 2);
  EXPECT_GT(hist[1], hist[2] * 3 / 2);
}

TEST(RandomGenerator, BooleanForms) {
  TRandom r(4711), copy(4711);
  for (int i = 0; i < 200; ++i) {
    EXPECT_FALSE(r.RandomB(1));
    // The copy draws here to stay in step, since RandomB(1) uses up a draw although its answer is
    // fixed.
    copy.Random(9999999);
    EXPECT_EQ(r.RandomB(2), copy.Random(9999999) % 2 == 1);
  }
  TRandom z(5), zc(5);
  EXPECT_FALSE(z.RandomB(0)) << "no chance of True instead of a division fault";
  zc.Random(9999999);
  EXPECT_EQ(z.Seed(), zc.Seed()) << "the draw happens all the same";
  TRandom p(8), pc(8);
  EXPECT_EQ(p.RandomB(), (pc.Random(9999999) & 1) != 0);
}

TEST(RandomGenerator, FloatFormsStayInRange) {
  TRandom r(31337);
  for (int i = 0; i < 1000; ++i) {
    const float f = r.RandomF();
    EXPECT_GE(f, 0.0f);
    EXPECT_LE(f, 1.0f);
    const double d = r.RandomD(2.0, 3.0);
    EXPECT_GE(d, 2.0);
    EXPECT_LE(d, 3.0);
  }
  TRandom a(77), b(77);
  const uint64_t raw = b.CreateSeed();
  // The shifted value has 63 bits and the factor is 2 to the power of -63. The largest values
  // round up when converted to double, so 1.0 itself can come out.
  EXPECT_EQ(a.RandomD(), double(raw >> 1) * 0x1p-63);
}

TEST(RandomGenerator, RandomizeDrawsFromTheProcessSource) {
  SeedProcessRandom(1);
  TRandom a;
  a.Randomize();
  // Seeding again restarts the process source, so b draws the same number as a did.
  SeedProcessRandom(1);
  TRandom b;
  b.Randomize();
  EXPECT_EQ(a.Seed(), b.Seed());
  const uint64_t lo = a.Seed() & 0xFFFFFFFFFFull;
  // lo stays below 2^31 and the shift leaves the low 40 bits alone, so the mask gets lo back
  // exactly.
  EXPECT_EQ(a.Seed(), lo ^ (lo << 40));
  EXPECT_LE(lo, 2147483646u);
  // Keeps the fixed seed from carrying over into later tests of the same process.
  RandomizeProcessRandom();
}

}  // namespace

}  // namespace random_test
