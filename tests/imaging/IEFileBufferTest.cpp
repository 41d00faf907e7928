// File-backed image memory: the temporary file's name and life, view access modes,
// store-to-store copies and the exclusive creation of the temporary file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <regex>

#include "framework/SysUtils.h"
#include "imaging/core/memory/IEFileBuffer.h"
#include "imaging/core/startup/IEDefs.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "tests/support/TestSupport.h"

namespace ie_file_buffer_test {

namespace fs = std::filesystem;

namespace {
// Points the global temporary folder at a private directory while it lives. dir is declared before
// saved, so the destructor body restores the setting first and the directory goes last.
struct TempPath {
  TempPath() : saved(GetIEGlobalSettings().DefTempPath) { GetIEGlobalSettings().DefTempPath = dir.Path().string() + "/"; }
  ~TempPath() { GetIEGlobalSettings().DefTempPath = saved; }
  // Counts direct entries only, so 0 means the folder holds neither a file nor a subfolder.
  size_t Entries() const { return size_t(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator())); }
  testsupport::TempDir dir;
  std::string saved;
};
}  // namespace

TEST(IEFileBuffer, TemporaryFileNameAndLife) {
  TempPath tmp;
  TIEFileBuffer fb;
  ASSERT_TRUE(fb.AllocateFile(1000, "IMG", true));
  EXPECT_TRUE(fb.IsAllocated());
  // The name is the given prefix, a dash and eight upper-case hex digits.
  EXPECT_TRUE(std::regex_match(fs::path(fb.FileName()).filename().string(), std::regex("IMG-[0-9A-F]{8}\\.tmp")))
      << fb.FileName();
  EXPECT_EQ(fs::path(fb.FileName()).parent_path(), tmp.dir.Path());
  // Removed from the folder at once: nothing to leave behind, nothing to clobber.
  EXPECT_EQ(tmp.Entries(), 0u);
  fb.DeAllocate();
  EXPECT_FALSE(fb.IsAllocated());
  EXPECT_EQ(tmp.Entries(), 0u);

  TIEFileBuffer mem;
  ASSERT_TRUE(mem.AllocateFile(1000, "IMG", false));
  EXPECT_EQ(tmp.Entries(), 0u);

  // A folder that does not exist makes AllocateFile return false instead of throwing, and the
  // buffer stays unallocated. tmp still restores the right setting, because it saved the old value
  // on construction.
  GetIEGlobalSettings().DefTempPath = tmp.dir.File("missing") + "/";
  TIEFileBuffer bad;
  EXPECT_FALSE(bad.AllocateFile(1000, "IMG", true));
  EXPECT_FALSE(bad.IsAllocated());
  EXPECT_FALSE(bad.AllocateFile(-1, "IMG", false));
}

TEST(IEFileBuffer, ViewsFollowTheirAccess) {
  TempPath tmp;
  // Disk and memory stores have to give the same bytes, so both run through one script.
  for (bool disk : {true, false}) {
    TIEFileBuffer fb;
    ASSERT_TRUE(fb.AllocateFile(64, "IMG", disk));
    auto* w = static_cast<uint8_t*>(fb.Map(10, 4, iedWrite));
    std::memcpy(w, "ABCD", 4);
    fb.UnMap(w);
    auto* r = static_cast<uint8_t*>(fb.Map(10, 4, iedRead));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r), 4), "ABCD");
    // Writing to the view must not crash, and it must not reach the store either: offset 10 still
    // reads 'A' below.
    r[0] = 'Z';  // read-only view: discarded
    fb.UnMap(r);
    // This view starts at offset 8, so rw[i] is offset 8 + i.
    auto* rw = static_cast<uint8_t*>(fb.Map(8, 6, iedRead | iedWrite));
    EXPECT_EQ(rw[2], 'A');
    // Overlapping writable views (offsets 8..13 and 12..13) are released last to first, so
    // the first-made view's bytes win.
    auto* a = static_cast<uint8_t*>(fb.Map(12, 2, iedRead | iedWrite));
    EXPECT_EQ(a[0], 'C');
    a[0] = '1';
    a[1] = '3';
    rw[4] = 'X';  // offset 12
    rw[2] = '9';  // offset 10
    EXPECT_EQ(fb.ViewCount(), 2);
    // Offsets 10..13 hold "ABCD". Releasing a first stores "13" at 12..13; releasing rw then
    // stores its own copy, '9' at 10, 'X' at 12 and the old 'D' at 13, which gives "9BXD".
    fb.UnMapAll();
    EXPECT_EQ(fb.ViewCount(), 0);
    auto* c = static_cast<uint8_t*>(fb.Map(10, 4, iedRead));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(c), 4), "9BXD") << disk;
    int dummy;
    // A pointer that Map did not hand out raises EListError rather than being ignored.
    EXPECT_THROW(fb.UnMap(&dummy), EListError);
  }
}

TEST(IEFileBuffer, StoreToStoreCopy) {
  TempPath tmp;
  // The 5 bytes beyond three megabytes leave an odd tail, which the copy must not drop.
  const int64_t n = 3 * 1048576 + 5;
  TIEFileBuffer a, b;
  ASSERT_TRUE(a.AllocateFile(n, "IMG", true));
  ASSERT_TRUE(b.AllocateFile(n, "IMG", true));
  auto* w = static_cast<uint8_t*>(a.Map(0, n, iedWrite));
  // i * 13 alone repeats every 256 bytes, so data shifted by such a distance would look right; i /
  // 4099 breaks that repetition.
  for (int64_t i = 0; i < n; ++i) w[i] = uint8_t(i * 13 + i / 4099);
  a.UnMap(w);
  auto* held = b.Map(0, 16, iedRead | iedWrite);  // released by the copy
  (void)held;
  a.CopyTo(b, 0, n);
  EXPECT_EQ(b.ViewCount(), 0);
  auto* r = static_cast<uint8_t*>(b.Map(0, n, iedRead));
  // Mismatches are counted, so a bad copy gives one failure and not millions.
  int64_t bad = 0;
  for (int64_t i = 0; i < n; ++i) bad += r[i] != uint8_t(i * 13 + i / 4099);
  EXPECT_EQ(bad, 0);
  b.UnMap(r);
  TMemoryStream out;
  // Copies just the tail: stream index 4 is source offset n - 1.
  a.CopyTo(out, 3 * 1048576, 5);
  ASSERT_EQ(out.GetSize(), 5);
  EXPECT_EQ(static_cast<uint8_t*>(out.Memory())[4], uint8_t((n - 1) * 13 + (n - 1) / 4099));
  TIEFileBuffer none;
  none.CopyTo(a, 0, 10);  // nothing allocated: nothing happens
}

TEST(IETemporaryFileStream, NeverOpensAnExistingName) {
  testsupport::TempDir dir;
  const std::string victim = dir.File("victim.txt");
  testsupport::WriteFile(victim, "keep me");
  const std::string link = dir.File("IMG-0000ABCD.tmp");
  ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
  // A try block instead of EXPECT_THROW, because the message with the path is checked too.
  try {
    TIETemporaryFileStream s(link);
    FAIL() << "a planted symbolic link was opened";
  } catch (const EIEException& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to create " + link);
  }
  EXPECT_EQ(testsupport::ReadFile(victim), "keep me");
  const std::string plain = dir.File("IMG-00001234.tmp");
  testsupport::WriteFile(plain, "existing");
  // The braces matter: with parentheses this statement would declare a variable named plain and
  // create no stream from the path.
  EXPECT_THROW(TIETemporaryFileStream{plain}, EIEException);
  EXPECT_EQ(testsupport::ReadFile(plain), "existing");

  const std::string fresh = dir.File("IMG-00005678.tmp");
  TIETemporaryFileStream s(fresh);
  struct stat st {};
  // The name is gone, but the open descriptor keeps the file alive, so fstat, writing and reading
  // still work.
  EXPECT_NE(::stat(fresh.c_str(), &st), 0);  // unlinked at once
  ASSERT_EQ(::fstat(s.Handle(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  s.WriteBuffer("hello", 5);
  s.Seek(1, soBeginning);
  char buf[4];
  s.ReadBuffer(buf, 4);
  EXPECT_EQ(std::string(buf, 4), "ello");
  EXPECT_EQ(s.GetSize(), 5);
}

}  // namespace ie_file_buffer_test
