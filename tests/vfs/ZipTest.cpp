/*
 * Holds the zip protocol handler to what the system's zip tools say about the same archives. The
 * fixture writes a few source files, packs them once stored and once deflated, and publishes a
 * file system that has the handler registered. A test turns archive path and entry name into a URI
 * and goes either straight to the handler or through TVFSTools. Later tests feed it archives that
 * are cut, damaged, encrypted or wrong about their sizes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "framework/FileTools.h"
#include "framework/InterfaceFactory.h"
#include "tests/support/TestSupport.h"
#include "tests/vfs/PackageTestSupport.h"
#include "tests/vfs/VFSTestSupport.h"
#include "vfs/VFS.FileSystemHandler.h"
#include "vfs/VFS.Protocol.Zip.h"
#include "vfs/VFS.Tools.h"
#include "vfs/VFS.URI.h"

namespace zip_test {

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::WriteFile;

// SetUp registers the singleton under this tag and TearDown clears by it, so both must use the
// same value.
constexpr NativeUInt kTestOwner = 0x7E570105u;

// A negative result from Read ends the loop just as end of stream does, and the bytes gathered so
// far are returned. The 150000-byte entry needs at least 22 calls with this buffer, so the joins
// between reads are tested too.
std::string ReadAll(const IPtr<IStream>& s) {
  std::string bytes;
  char buf[7000];
  int32_t n;
  while ((n = s->Read(buf, sizeof buf)) > 0) bytes.append(buf, size_t(n));
  return bytes;
}

// The fixed seed gives the same bytes on every run. Random bytes hardly compress, so the deflated
// entry stays about as long as its source, which BadArchivesGiveFalse relies on when it damages a
// range inside it.
std::string Noise(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(gen() & 0xFF);
  return s;
}

// The -p option writes just the entry's bytes to standard output, and the UTF-8 locale is for the
// umlaut name. To unzip the entry is a wildcard pattern, so a name with *, ? or [ would need
// escaping.
std::string Unzip(const std::string& archive, const std::string& entry) {
  return RunCommand("LC_ALL=C.UTF-8 /usr/bin/unzip -p " + ShellQuote(archive) + " " + ShellQuote(entry));
}

// Archives made with /usr/bin/zip from one folder of files, stored and deflated, the
// archives themselves in a folder with a blank in its name.
class ZipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vfs->RegisterProtocolHandler(IPtr<IVFSProtocolHandler>(Make<TVFSPlainFileSystemProtocolHandler>()));
    vfs->RegisterProtocolHandler(IPtr<IVFSProtocolHandler>(zip));
    // TVFSTools calls take no file system argument, so the one under test has to be reachable
    // through the factory.
    GetInterfaceFactory()->RegisterSingleton(IVirtualFileSystem::IID, IPtr<IInterface>(ToIInterface(vfs.get())),
                                             kTestOwner);
    Add("img/a.jpg", Noise(150000, 1));
    // A long run of one letter compresses to almost nothing, the opposite of the noise, and the
    // different tail would reveal an entry cut short.
    Add("UPPER/FILE.TXT", std::string(70000, 'u') + "end");
    // The last e is written \x65 because a plain e after \x9F would be read as one more hex digit
    // of that escape.
    Add("umlaut/Gr\xC3\xBC\xC3\x9F\x65.txt", "Gr\xC3\xBC\xC3\x9F\x65 aus dem Archiv");
    Add("with blanks/my file.txt", "blank names");
    Add("empty.txt", "");
    fs::create_directories(dir.Path() / "My Files");
    stored = (dir.Path() / "My Files" / "stored.zip").string();
    deflated = (dir.Path() / "My Files" / "deflated.zip").string();
    // Zipping "." from inside src makes entry names relative to it, such as img/a.jpg, which is
    // the form Uri is given. The archives lie outside src, so neither gets packed into the other.
    RunCommand("cd " + ShellQuote((dir.Path() / "src").string()) + " && /usr/bin/zip -q -r -0 " + ShellQuote(stored) +
               " . && /usr/bin/zip -q -r -9 " + ShellQuote(deflated) + " .");
  }
  // The factory is shared by the whole process, so what SetUp put there has to go before the next
  // test registers its own file system.
  void TearDown() override {
    ReleaseVirtualFileSystem();
    GetInterfaceFactory()->Clear(kTestOwner);
  }
  // Must run before the archives are packed: a name added later would stand in entries without
  // being in either zip.
  void Add(const std::string& name, const std::string& content) {
    fs::create_directories((dir.Path() / "src" / name).parent_path());
    WriteFile(dir.Path() / "src" / name, content);
    entries.push_back(name);
  }
  // Names go in raw, blanks and umlauts included; the encoding is left to EncodeURI.
  static std::string Uri(const std::string& archive, const std::string& entry) {
    return TURIHelper::EncodeURI(TURIHelper::stProtocol, "zip", archive, entry, "", "");
  }
  // Failure gets a text of its own, so a refused entry cannot be mistaken for one without content.
  std::string Open(const std::string& uri) {
    IPtr<IStream> s;
    if (!zip->OpenStream(uri, s)) return "<none>";
    return ReadAll(s);
  }

  // Declared first and so destroyed last, after the fixture has let go of the handler and the file
  // system.
  TempDir dir;
  std::vector<std::string> entries;
  std::string stored, deflated;
  IPtr<TVirtualFileSystem> vfs = Make<TVirtualFileSystem>();
  IPtr<TVFSZipProtocolHandler> zip = Make<TVFSZipProtocolHandler>();
};

TEST_F(ZipTest, EntriesReadBackAsUnzipGivesThem) {
  for (const std::string& archive : {stored, deflated})
    for (const std::string& entry : entries) {
      std::string expected = Unzip(archive, entry);
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing 150000 raw bytes.
      EXPECT_TRUE(Open(Uri(archive, entry)) == expected) << archive << " " << entry;
      // Through the file system as well.
      EXPECT_TRUE(FileContent(TVFSTools::GetFile(Uri(archive, entry))) == expected) << archive << " " << entry;
    }
  // The authority written by hand, blanks percent-encoded.
  std::string authority = TURIHelper::FilenameToAuthority(deflated);
  EXPECT_NE(authority.find("%20"), std::string::npos);
  EXPECT_EQ(Open("zip://[" + authority + "]/with%20blanks/my%20file.txt"), "blank names");
}

TEST_F(ZipTest, EntryNamesMatchWithoutRegardToCaseForAToZ) {
  EXPECT_TRUE(Open(Uri(deflated, "IMG/A.JPG")) == Unzip(deflated, "img/a.jpg"));
  EXPECT_TRUE(Open(Uri(stored, "upper/file.txt")) == Unzip(stored, "UPPER/FILE.TXT"));
  // The bytes of ü and ß must match exactly. Ü (C3 9C) and ü (C3 BC) differ by hex 20 in the
  // second byte, just as A and a do, so folding that bit in arbitrary bytes would wrongly match
  // the next name.
  EXPECT_EQ(Open(Uri(deflated, "UMLAUT/gr\xC3\xBC\xC3\x9F\x65.TXT")), "Gr\xC3\xBC\xC3\x9F\x65 aus dem Archiv");
  // Only A to Z fold: Ü is not ü.
  EXPECT_EQ(Open(Uri(deflated, "umlaut/GR\xC3\x9C\xC3\x9F\x45.txt")), "<none>");
  EXPECT_EQ(Open(Uri(deflated, "img/missing.jpg")), "<none>");
  EXPECT_EQ(Open(Uri(dir.File("none.zip"), "img/a.jpg")), "<none>");
}

TEST_F(ZipTest, StreamsSeekAndReadOnSeveralThreads) {
  std::string expected = Unzip(deflated, "img/a.jpg");
  IPtr<IStream> s;
  ASSERT_TRUE(zip->OpenStream(Uri(deflated, "img/a.jpg"), s));
  EXPECT_EQ(s->GetSize(), int64_t(expected.size()));
  // Deflate data has no random access, so the step back from 100000 to 5 cannot be served by
  // reading on. At 149990 only 10 bytes remain, so a 64-byte read must return 10.
  for (int64_t pos : {int64_t(100000), int64_t(5), int64_t(149990), int64_t(70000), int64_t(0)}) {
    s->SetPosition(pos);
    char buf[64];
    int32_t n = s->Read(buf, sizeof buf);
    int64_t want = std::min<int64_t>(64, int64_t(expected.size()) - pos);
    ASSERT_EQ(n, want) << pos;
    EXPECT_EQ(std::string(buf, size_t(n)), expected.substr(size_t(pos), size_t(n))) << pos;
  }
  EXPECT_EQ(s->Seek(-10, soEnd), int64_t(expected.size()) - 10);
  // Positioning beyond the end is allowed; the read that follows gives 0 bytes.
  s->SetPosition(int64_t(expected.size()) + 100);
  char c;
  EXPECT_EQ(s->Read(&c, 1), 0);
  EXPECT_LE(s->Write("x", 1), 0);

  // Four threads open the entry five times each through one shared handler, every time with a
  // stream of their own. They only count mismatches; the check itself waits until all have joined.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i)
        if (Open(Uri(deflated, "img/a.jpg")) != expected) ++wrong;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ZipTest, GetInfoReportsTheEntryFromTheDirectory) {
  TVFSFileInfo info;
  ASSERT_TRUE(zip->GetInfo(Uri(deflated, "IMG/a.jpg"), info));
  EXPECT_TRUE(info.FileExists);
  EXPECT_EQ(info.FileSize, 150000);
  // The archive keeps the source file's time (DOS time: 2-second steps, local time).
  double expected = GetFileModifiedTime((dir.Path() / "src/img/a.jpg").string());
  EXPECT_NEAR(info.FileLastWriteTime, expected, 1.0);
  EXPECT_DOUBLE_EQ(info.FileCreationTime, info.FileLastWriteTime);
  for (const std::string& uri : {Uri(deflated, "img/none.jpg"), Uri(dir.File("none.zip"), "img/a.jpg")}) {
    // Stale values are planted first, so the checks prove that a failed GetInfo resets the record.
    info.FileExists = true;
    info.FileSize = 7;
    EXPECT_FALSE(zip->GetInfo(uri, info)) << uri;
    EXPECT_FALSE(info.FileExists) << uri;
    EXPECT_EQ(info.FileSize, 0) << uri;
  }
  EXPECT_TRUE(TVFSTools::FileExists(Uri(stored, "empty.txt"), nullptr));
  EXPECT_FALSE(TVFSTools::FileExists(Uri(stored, "nothing.txt"), nullptr));
  IPtr<IVFSFile> file;
  EXPECT_FALSE(TVFSTools::GetFile(Uri(stored, "nothing.txt"), nullptr, {TVFSTools::gfoCheckExistence}, file));
}

TEST_F(ZipTest, ResolveAnswersAURITheHandlerCanOpen) {
  std::string uri;
  // The answer is rfrUnknown although the entry exists and a check was asked for: Resolve builds
  // the URI without vouching for the entry, as the missing name below shows. A missing archive,
  // however, is reported.
  EXPECT_EQ(zip->Resolve("a.jpg", Uri(deflated, "img/"), {rfoCheckExistence}, uri), rfrUnknown);
  EXPECT_EQ(uri, Uri(deflated, "img/a.jpg"));
  EXPECT_TRUE(Open(uri) == Unzip(deflated, "img/a.jpg"));
  EXPECT_EQ(zip->Resolve("nothing.jpg", Uri(deflated, "img/"), {}, uri), rfrUnknown);
  EXPECT_EQ(uri, Uri(deflated, "img/nothing.jpg"));
  EXPECT_EQ(zip->Resolve("a.jpg", Uri(dir.File("none.zip"), "img/"), {}, uri), rfrResourceMissing);
  EXPECT_EQ(uri, "");
  // Through a file environment on the archive's folder.
  IPtr<IVFSFileEnvironment> env(Make<TFileEnvironment>());
  env->Push(TVFSTools::EnvironmentItemFromURI(Uri(deflated, "with blanks/")));
  IPtr<IVFSFile> file;
  ASSERT_TRUE(TVFSTools::GetFile("my file.txt", env, {}, file));
  EXPECT_EQ(FileContent(file), "blank names");
}

TEST_F(ZipTest, NamesAndPaths) {
  // A valid URI needs the archive in brackets and a non-empty entry path after it.
  EXPECT_TRUE(zip->IsValidURI("zip://[C::a.zip]/x.txt"));
  EXPECT_FALSE(zip->IsValidURI("zip://[C::a.zip]"));
  EXPECT_FALSE(zip->IsValidURI("zip://[C::a.zip]/"));
  EXPECT_FALSE(zip->IsValidURI("zip://a.zip/x.txt"));
  EXPECT_FALSE(zip->IsValidURI("no uri"));
  EXPECT_EQ(zip->ExtractFilePath("zip://[C::a.zip]/d/e/f.txt", efpWithProtocol), "zip://[C::a.zip]/d/e");
  EXPECT_EQ(zip->ExtractFilePath("zip://[C::a.zip]/d/e/f.txt", efpWithoutProtocol), "d/e");
  EXPECT_EQ(zip->ExtractFilename("zip://[C::a.zip]/d/e/f.txt"), "f.txt");
  EXPECT_EQ(zip->ExtractFilename("zip://[C::a.zip]/f.txt"), "f.txt");
  EXPECT_EQ(zip->ExtractFileExt("zip://[C::a.zip]/d.x/f.txt"), ".txt");
  EXPECT_EQ(zip->ExtractFileExt("zip://[C::a.zip]/d.x/f"), "");
  // A drive-form archive names nothing on Linux.
  EXPECT_EQ(Open("zip://[C::Data:pics.zip]/img/a.jpg"), "<none>");
}

TEST_F(ZipTest, BadArchivesGiveFalse) {
  std::string good = testsupport::ReadFile(deflated);
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Without a comment a zip ends in a 22-byte end record, so cutting 40 bytes removes that and the
  // directory's last 18. Half a file has no directory at all.
  std::vector<Case> cases = {
      {"empty", ""},
      {"text", "this is not a zip archive at all"},
      {"truncated directory", good.substr(0, good.size() - 40)},
      {"cut in half", good.substr(0, good.size() / 2)},
  };
  for (const Case& c : cases) {
    std::string file = dir.File("bad.zip");
    WriteFile(file, c.bytes);
    EXPECT_EQ(Open(Uri(file, "img/a.jpg")), "<none>") << c.what;
    TVFSFileInfo info;
    EXPECT_FALSE(zip->GetInfo(Uri(file, "img/a.jpg"), info)) << c.what;
  }
  // Damaged compressed data: whatever can be read, no crash and no more than the entry.
  std::string damaged = good;
  // The first match is the name in the entry's local header, ahead of the directory. The loop then
  // changes 258 bytes, every seventh from 200 to 1999 past it, all within the compressed noise.
  size_t at = damaged.find("img/a.jpg");
  ASSERT_NE(at, std::string::npos);
  for (size_t i = at + 200; i < at + 2000; i += 7) damaged[i] = char(damaged[i] ^ 0x5A);
  WriteFile(dir.File("damaged.zip"), damaged);
  std::string got = Open(Uri(dir.File("damaged.zip"), "img/a.jpg"));
  EXPECT_LE(got.size(), size_t(150000));
  EXPECT_TRUE(got != Unzip(deflated, "img/a.jpg"));
}

TEST_F(ZipTest, EncryptedEntriesDoNotOpen) {
  std::string enc = dir.File("enc.zip");
  RunCommand("cd " + ShellQuote((dir.Path() / "src").string()) + " && /usr/bin/zip -q -P secret " + ShellQuote(enc) +
             " empty.txt img/a.jpg");
  // The entry is refused on opening, not handed out as undecrypted bytes.
  EXPECT_EQ(Open(Uri(enc, "img/a.jpg")), "<none>");
}

TEST_F(ZipTest, EntriesNeverInflatePastTheirDirectorySize) {
  // 4 MiB of zeros deflate to a few KiB; the directory is then made to claim 100 bytes.
  WriteFile(dir.File("zeros.bin"), std::string(4 << 20, '\0'));
  std::string bomb = dir.File("bomb.zip");
  RunCommand("cd " + ShellQuote(dir.Path().string()) + " && /usr/bin/zip -q -9 " + ShellQuote(bomb) + " zeros.bin");
  // Overwrites the 32-bit uncompressed size in both places that hold it, offset 22 of the local
  // header and offset 24 of the directory record, so the two still agree with each other.
  RunCommand(testsupport::Python() + " -c " + ShellQuote(R"(
import struct, sys
p = sys.argv[1]
b = bytearray(open(p, 'rb').read())
for sig, off in ((b'PK\x03\x04', 22), (b'PK\x01\x02', 24)):
    i = b.find(sig)
    struct.pack_into('<I', b, i + off, 100)
open(p, 'wb').write(bytes(b))
)") + " " + ShellQuote(bomb));
  IPtr<IStream> s;
  // Refusing the entry is as acceptable as stopping at 100 bytes; running on to 4 MiB is not.
  if (zip->OpenStream(Uri(bomb, "zeros.bin"), s)) {
    EXPECT_EQ(s->GetSize(), 100);
    EXPECT_LE(ReadAll(s).size(), size_t(100));
  }
  TVFSFileInfo info;
  ASSERT_TRUE(zip->GetInfo(Uri(bomb, "zeros.bin"), info));
  EXPECT_EQ(info.FileSize, 100);
}

}  // namespace

}  // namespace zip_test
