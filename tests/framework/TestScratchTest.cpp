// Each test process writes GoogleTest's scratch files (TempDir()) into a folder of its own,
// named in TEST_TMPDIR (tests/support/TempFolderAtStart.cpp): ctest runs many at once, and
// /tmp itself would be shared by all of them. A run that a fork server serves
// (tests/support/ToolServer.cpp) starts with its client's environment, so it must get its
// folder at the start of the run, not from the server's set-up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace test_scratch_test {

namespace {

TEST(TestScratch, GoogleTestsTempDirIsAFolderOfThisRun) {
  const char* own = std::getenv("TEST_TMPDIR");
  ASSERT_NE(own, nullptr) << "no scratch folder of this run";
  EXPECT_TRUE(std::filesystem::is_directory(own)) << own;
  EXPECT_EQ(::testing::TempDir(), std::string(own) + "/");
  EXPECT_NE(std::filesystem::weakly_canonical(own), std::filesystem::weakly_canonical("/tmp"));
}

}  // namespace

}  // namespace test_scratch_test
