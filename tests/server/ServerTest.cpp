#include "server/App.Server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

std::string PortFileName(const testsupport::TempDir& dir) {
  return dir.File("pwk_" + std::to_string(getpid()) + ".json");
}

std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PortFileTest, WrittenCompactWithMode0600AndRemoved) {
  testsupport::TempDir dir;
  auto file = WritePortFile(50001, 50002, dir.Path().string());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->FileName(), PortFileName(dir));
  EXPECT_EQ(testsupport::ReadFile(file->FileName()), "{\"default\":50001,\"control\":50002}");
  struct stat st {};
  ASSERT_EQ(stat(file->FileName().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"pwk_" + std::to_string(getpid()) + ".json"});
  file.reset();
  EXPECT_TRUE(Listing(dir.Path()).empty());
}

TEST(PortFileTest, ReplacesAStaleFileOfTheSameName) {
  testsupport::TempDir dir;
  testsupport::WriteFile(PortFileName(dir), "{\"default\":1,\"control\":2}");
  auto file = WritePortFile(60000, 60001, dir.Path().string());
  EXPECT_EQ(testsupport::ReadFile(PortFileName(dir)), "{\"default\":60000,\"control\":60001}");
}

TEST(PortFileTest, TakenStagingNamesAndPlantedLinksAreSkipped) {
  testsupport::TempDir dir;
  testsupport::TempDir elsewhere;
  std::string victim = elsewhere.File("victim");
  testsupport::WriteFile(victim, "keep me");
  fs::create_symlink(victim, dir.Path() / "pwk0000.tmp");
  testsupport::WriteFile(dir.File("pwk0001.tmp"), "someone's");
  auto file = WritePortFile(50001, 50002, dir.Path().string());
  EXPECT_EQ(testsupport::ReadFile(victim), "keep me");
  EXPECT_EQ(testsupport::ReadFile(dir.File("pwk0001.tmp")), "someone's");
  EXPECT_EQ(Listing(dir.Path()),
            (std::vector<std::string>{"pwk0000.tmp", "pwk0001.tmp", "pwk_" + std::to_string(getpid()) + ".json"}));
}

TEST(PortFileTest, MissingFoldersAreCreated) {
  testsupport::TempDir dir;
  std::string nested = (dir.Path() / "a" / "b").string();  // no trailing delimiter
  auto file = WritePortFile(1, 2, nested);
  EXPECT_TRUE(fs::exists(fs::path(nested) / ("pwk_" + std::to_string(getpid()) + ".json")));
}

TEST(PortFileTest, FailuresRaiseAndLeaveNothingBehind) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("plain"), "x");
  EXPECT_THROW(WritePortFile(1, 2, dir.File("plain") + "/sub"), EFCreateError);

  // The final name is taken by a folder: the rename fails and the staging file goes.
  fs::create_directory(PortFileName(dir));
  testsupport::WriteFile(fs::path(PortFileName(dir)) / "inside", "x");
  EXPECT_THROW(WritePortFile(1, 2, dir.Path().string()), EFCreateError);
  EXPECT_FALSE(fs::exists(dir.File("pwk0000.tmp")));
}

TEST(PortFileTest, AFileReplacedBySomeoneElseIsNotRemoved) {
  testsupport::TempDir dir;
  auto file = WritePortFile(1, 2, dir.Path().string());
  fs::remove(PortFileName(dir));
  testsupport::WriteFile(PortFileName(dir), "other");
  file->Remove();
  EXPECT_EQ(testsupport::ReadFile(PortFileName(dir)), "other");
  file->Remove();  // a second time does nothing
}

// ---- Server threads ---------------------------------------------------------------------

std::shared_ptr<TServerThreadParams> Params(int start, int end, uint8_t mode) {
  auto p = std::make_shared<TServerThreadParams>();
  p->PortRangeStart = start;
  p->PortRangeEnd = end;
  p->Mode = mode;
  p->WorkerThreads = 2;
  return p;
}

TEST(ServerThreadTest, ReportsPortZeroWhenItCannotStart) {
  for (uint8_t mode : {uint8_t(2), uint8_t(7)}) {
    auto p = Params(70000, 70001, mode);
    std::thread(ServerThreadProc, p).detach();
    ASSERT_TRUE(p->Sync.WaitFor(std::chrono::seconds(10)));
    EXPECT_EQ(p->BoundPort, 0);
    EXPECT_TRUE(p->Finished.WaitFor(std::chrono::seconds(10)));
  }
}

TEST(ServerThreadTest, RunsUntilTheContextsEnd) {
  auto p = Params(49152, 65535, 0);
  std::thread(ServerThreadProc, p).detach();
  ASSERT_TRUE(p->Sync.WaitFor(std::chrono::seconds(10)));
  EXPECT_GE(p->BoundPort, 49152);
  EXPECT_FALSE(p->Finished.IsSet());
  ZMQTerminateAll();
  EXPECT_TRUE(p->Finished.WaitFor(std::chrono::seconds(10)));
}

}  // namespace
