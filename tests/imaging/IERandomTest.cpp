// The xorshift generator: the published first value, the seed forms, and long sequences
// against a Python model (xorshift_model.py).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "imaging/core/util/IERandom.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ie_random_test {

// Pins the state words and draws of the generator for its integer, string and four-word seeds,
// then checks longer runs against the output of a Python script. Each draw advances the state, so
// the order of calls matters, and two generators are compared by drawing from both in step.
TEST(IERandom, SeedFormsAndPinnedValues) {
  TIERandomGenerator g(0);
  EXPECT_EQ(g.x, 123456789u);
  EXPECT_EQ(g.y, 362436069u);
  EXPECT_EQ(g.z, 521288629u);
  EXPECT_EQ(g.w, 88675123u);
  EXPECT_EQ(g.NextDWORD(), 3701687786u);

  // The braces matter: with parentheses this would declare a function.
  TIERandomGenerator empty{std::string_view()}, zero(0);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(empty.NextDWORD(), zero.NextDWORD());

  // Shifts and xors of zero stay zero, so an all-zero state never leaves itself.
  TIERandomGenerator zeros(0, 0, 0, 0);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(zeros.NextINT64(), 0);

  // Seed bits shifted out are lost: bit 24 changes x but not w.
  TIERandomGenerator a(0x01000000), b(0);
  EXPECT_NE(a.x, b.x);
  EXPECT_EQ(a.w, b.w);
  // NextINT64 puts the first draw low.
  TIERandomGenerator c(7), d(7);
  // Declarators in one declaration are evaluated left to right, so lo is surely the first draw.
  const uint64_t lo = d.NextDWORD(), hi = d.NextDWORD();
  EXPECT_EQ(uint64_t(c.NextINT64()), lo | hi << 32);
}

TEST(IERandom, SequencesMatchPythonModel) {
  const std::vector<std::string> seeds = {"0", "1", "4294967295", "2863311530", "s:key", "s:\xff\x80z",
                                          "q:1,2,3,4", "q:4294967295,0,0,0"};
  std::string cmd = testsupport::Python() + " " + testsupport::SourceDir().string() + "/tests/imaging/xorshift_model.py";
  // The quotes keep the shell from splitting or interpreting a seed.
  for (const auto& s : seeds) cmd += " '" + s + "'";
  int status = 0;
  std::istringstream model(imagingtest::RunCommand(cmd, status));
  ASSERT_EQ(status, 0);
  for (const auto& s : seeds) {
    // The prefix picks the constructor: s: for text, q: for four words, none for an integer. The
    // zero seed is a placeholder replaced below.
    TIERandomGenerator g = s.rfind("s:", 0) == 0 ? TIERandomGenerator(std::string_view(s).substr(2)) : TIERandomGenerator(0);
    if (s.rfind("q:", 0) == 0) {
      uint32_t v[4];
      std::istringstream q(s.substr(2));
      char comma;
      q >> v[0] >> comma >> v[1] >> comma >> v[2] >> comma >> v[3];
      g = TIERandomGenerator(v[0], v[1], v[2], v[3]);
    } else if (s.rfind("s:", 0) != 0) {
      g = TIERandomGenerator(uint32_t(std::stoul(s)));
    }
    for (int i = 0; i < 6; ++i) {
      // The script must print seven numbers per seed, in seed order; if its output runs short, the
      // draw is compared with 0.
      uint64_t want = 0;
      model >> want;
      EXPECT_EQ(g.NextDWORD(), want) << s << " draw " << i;
    }
    int64_t want64 = 0;
    model >> want64;
    EXPECT_EQ(g.NextINT64(), want64) << s;
  }
}

}  // namespace ie_random_test
