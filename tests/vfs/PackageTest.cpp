/*
 * Tests package files from the raw table up to mounted folders. The tests describe a package as
 * JSON text, have it written into a temporary directory and then read it back at one of several
 * levels: a reader opened directly, the repository that shares readers by name, the "package" URI
 * handler, or "app" paths mounted from a package's manifest. The fixture registers its file
 * system, repository and directory manager as global singletons and takes them out again after the
 * test, so SetUp and TearDown have to stay a pair. Time for the repository comes from a counter
 * that the tests move by hand, which makes closing after a grace period repeatable.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "framework/DNFStreamInt.h"
#include "framework/DirManager.h"
#include "framework/InterfaceFactory.h"
#include "framework/StreamImp.h"
#include "framework/SysUtils.h"
#include "tests/support/TestSupport.h"
#include "tests/vfs/PackageTestSupport.h"
#include "tests/vfs/VFSTestSupport.h"
#include "vfs/VFS.Enumerator.Package.Imp.h"
#include "vfs/VFS.FileSystemHandler.h"
#include "vfs/VFS.Mount.h"
#include "vfs/VFS.Package.Imp.h"
#include "vfs/VFS.Package.Repository.Imp.h"
#include "vfs/VFS.Protocol.Package.Imp.h"
#include "vfs/VFS.Tools.h"
#include "vfs/VFS.URI.h"

namespace package_test {

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// Tag under which SetUp registers the singletons. TearDown clears by the same tag, so a singleton
// registered under another owner would not be removed with them.
constexpr NativeUInt kTestOwner = 0x7E570120u;

// Current time as the repository sees it. It is a global because the clock is passed as a plain
// function, so its value outlives a test and SetUp has to reset it.
uint64_t gClock = 0;
uint64_t VirtualClock() { return gClock; }

// A package file whose streams are counted: opened so far and alive now.
class TCountingFile : public TInterfacedObject, public IVFSFile {
 public:
  // Counts itself in on construction and out on destruction, so the counter shows the streams
  // alive at that moment. It keeps a bare pointer to a counter inside the file object, which
  // therefore has to outlive its streams.
  class TCountedStream : public TTStreamWrapper {
   public:
    TCountedStream(TStream* S, int* ALive) : TTStreamWrapper(S, true), FLive(ALive) { ++*FLive; }
    ~TCountedStream() override { --*FLive; }

   private:
    int* FLive;
  };
  explicit TCountingFile(std::string AName) : FName(std::move(AName)) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, IVFSFile)

  bool GetStream(IPtr<IStream>& Stream) override {
    // This total only grows. Compared with Live it tells a reused stream from a newly opened one:
    // reuse leaves both numbers unchanged, a fresh open raises both.
    ++Opened;
    Stream = IPtr<IStream>(Make<TCountedStream>(new TFileStream(FName, fmOpenRead | fmShareDenyNone), &Live));
    return true;
  }
  bool GetInfo(TVFSFileInfo& Info) override {
    // Only existence is filled in; size and times keep whatever the caller had in the record.
    Info.FileExists = true;
    return true;
  }
  std::string GetAbsoluteURI() override { return FName; }
  std::string GetVirtualURI() override { return FName; }
  // The file belongs to no protocol, so a reader built on it has to get by with GetStream alone.
  IPtr<IVFSProtocolHandler> GetProtocolHandler() override { return nullptr; }
  IPtr<IVFSProtocolHandler> GetVirtualProtocolHandler() override { return nullptr; }

  int Opened = 0;
  int Live = 0;

 private:
  std::string FName;
};

// Reads from the stream's current position, without rewinding, until Read returns zero or less. A
// read error therefore looks like the end of the data, and an empty stream gives an empty string.
std::string ReadAll(const IPtr<IStream>& s) {
  std::string bytes;
  char buf[4096];
  int32_t n;
  while ((n = s->Read(buf, sizeof buf)) > 0) bytes.append(buf, size_t(n));
  return bytes;
}

// Builds the JSON description of one entry. Path and text are pasted in unescaped, so the caller
// has to escape them for JSON. The extra fields come last: Entry("a", "A", "\"size\": -5") gives
// {"path": "a", "text": "A", "hash": "h-A", "size": -5}.
std::string Entry(const std::string& path, const std::string& text, const std::string& extra = "") {
  std::string e = R"({"path": ")" + path + R"(", "text": ")" + text + R"(", "hash": "h-)" + text + "\"";
  if (!extra.empty()) e += ", " + extra;
  return e + "}";
}

// Joins finished entry objects into a package description. Extra holds top-level fields without a
// trailing comma, such as "count": 2, and goes in front of the entry list.
std::string Package(const std::vector<std::string>& entries, const std::string& extra = "") {
  std::string s = "{";
  if (!extra.empty()) s += extra + ", ";
  s += "\"entries\": [";
  for (size_t i = 0; i < entries.size(); ++i) s += (i ? ", " : "") + entries[i];
  return s + "]}";
}

// The manifest entry with the given bytes (as hex).
std::string ManifestHex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  // The loop variable has to be unsigned: where char is signed, a byte such as 0xC3 would be
  // negative and the shift would give a negative index. As unsigned, 0xC3 gives 12 and 3, hence
  // "c3".
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  // Hex lets the manifest hold quotes, zero bytes and malformed text that could not be pasted into
  // a JSON string as they are.
  return R"({"path": "package.json", "hex": ")" + hex + "\"}";
}

// Going through hex spares the callers from escaping JSON inside JSON.
std::string Manifest(const std::string& json) { return ManifestHex(json); }

// A file system with the plain, "package" and "app" handlers, a repository on a virtual
// clock and a directory manager.
class PackageTest : public ::testing::Test {
 protected:
  // The factory gets the same objects that the members hold, so a test can call them directly
  // while code that asks the factory for an interface meets the same state. A derived fixture has
  // to run this before it uses the repository.
  void SetUp() override {
    gClock = 100000;
    vfs->RegisterProtocolHandler(IPtr<IVFSProtocolHandler>(Make<TVFSPlainFileSystemProtocolHandler>()));
    vfs->RegisterProtocolHandler(IPtr<IVFSProtocolHandler>(handler));
    vfs->RegisterProtocolHandler(IPtr<IVFSProtocolHandler>(mount));
    GetInterfaceFactory()->RegisterSingleton(IVirtualFileSystem::IID, IPtr<IInterface>(ToIInterface(vfs.get())),
                                             kTestOwner);
    GetInterfaceFactory()->RegisterSingleton(IPackageRepository::IID,
                                             IPtr<IInterface>(ToIInterface(repository.get())), kTestOwner);
    GetInterfaceFactory()->RegisterSingleton(IDirManager::IID, IPtr<IInterface>(ToIInterface(dirs.get())),
                                             kTestOwner);
  }
  // Runs while the members still exist. The next test builds new objects, so the registrations of
  // this one have to be gone by then.
  void TearDown() override {
    ReleaseVirtualFileSystem();
    GetInterfaceFactory()->Clear(kTestOwner);
  }

  // Returns the path of the written file, which the tests hand on to Open or AddPackage. Writing
  // the same name again reuses that path, as the table-driven tests do.
  std::string Write(const std::string& name, const std::string& description) {
    return WritePackage(dir.Path(), name, description);
  }
  // Builds a reader directly on the file, bypassing the repository and its grace period. The
  // constructor reads the table, so a damaged package throws here and not at the first access.
  IPtr<TFilePackageReader> Open(const std::string& file, const std::string& name = "p.dnpkg") {
    return Make<TFilePackageReader>(TVFSTools::GetFile(file), name);
  }
  static std::string Content(IFilePackage& package, const std::string& name) {
    IPtr<IStream> s;
    if (!package.GetFile(name, s)) return "<none>";
    return ReadAll(s);
  }
  // Takes the long way through the registered file system, so it also covers the choice of
  // protocol handler and the mounts.
  std::string Uri(const std::string& uri) { return FileContent(TVFSTools::GetFile(uri)); }

  // Declared first and therefore destroyed last, after the repository and the handlers that may
  // still hold readers on files in this directory.
  TempDir dir;
  IPtr<TVirtualFileSystem> vfs = Make<TVirtualFileSystem>();
  IPtr<TVFSPackageProtocolHandler> handler = Make<TVFSPackageProtocolHandler>();
  IPtr<TVFSMountProtocolHandler> mount = Make<TVFSMountProtocolHandler>();
  IPtr<TPackageRepository> repository = Make<TPackageRepository>(&VirtualClock);
  IPtr<TDirManager> dirs = Make<TDirManager>();
};

// ---- The reader -------------------------------------------------------------------------

TEST_F(PackageTest, NamesAreFoundWithoutRegardToCaseAndBackslashesAreNormalised) {
  // Four backslashes in the C++ literal are two in the JSON text and one in the entry's path. The
  // leading slash of "/top.txt" is dropped as well, which is why "top.txt" finds it below.
  std::string file = Write("p.dnpkg", Package({Entry("Frames/Gold.PNG", "gold", R"("mtime": 45000.25)"),
                                               Entry("frames\\\\wood\\\\Oak.png", "oak"), Entry("/top.txt", "top")}));
  IPtr<TFilePackageReader> p = Open(file);
  // Requests are matched without regard to case, and one leading slash is accepted.
  for (const char* name : {"frames/gold.png", "FRAMES/gold.png", "/frames/gold.png", "Frames/Gold.PNG"})
    EXPECT_EQ(Content(*p, name), "gold") << name;
  EXPECT_EQ(Content(*p, "frames/wood/oak.png"), "oak");
  EXPECT_EQ(Content(*p, "top.txt"), "top");
  // Requests are not normalised: a backslash is an ordinary character there.
  EXPECT_FALSE(p->FileExists("frames\\wood\\oak.png"));
  // Only a full name matches; the name without its extension finds nothing.
  EXPECT_FALSE(p->FileExists("frames/gold"));

  IPtr<IPackageFileEntry> entry;
  ASSERT_TRUE(p->GetFileEntry("FRAMES/GOLD.PNG", entry));
  // The entry reports its stored, folded name, not the spelling of the request or of the package
  // description.
  EXPECT_EQ(entry->GetAbsoluteFileName(), "frames/gold.png");
  EXPECT_EQ(entry->GetFileName(), "gold.png");
  EXPECT_EQ(entry->GetFileSize(), 4);
  EXPECT_EQ(entry->GetContentHash(), "h-gold");
  EXPECT_DOUBLE_EQ(entry->GetFileLastWriteTime(), 45000.25);
  ASSERT_TRUE(p->GetFileEntry("frames/wood/oak.png", entry));
  EXPECT_EQ(entry->GetAbsoluteFileName(), "frames/wood/oak.png");
}

// The pool holds at most four streams. The constructor opens the first, windows "a" to "d" occupy
// that one and three more, and "e" gets a fifth that never joins the pool. That makes five opened
// and five alive, but a pool count of four.
TEST_F(PackageTest, FifthOpenFileHasATransientStreamAndThePoolIsReused) {
  std::string file = Write("p.dnpkg", Package({Entry("a", "A"), Entry("b", "B"), Entry("c", "C"), Entry("d", "D"),
                                               Entry("e", "E"), Entry("f", "F")}));
  IPtr<TCountingFile> counting = Make<TCountingFile>(file);
  IPtr<TFilePackageReader> p = Make<TFilePackageReader>(IPtr<IVFSFile>(counting), "p.dnpkg");
  EXPECT_EQ(counting->Opened, 1);  // the stream that read the table stays in the pool
  std::vector<IPtr<IStream>> open(5);
  const char* names[] = {"a", "b", "c", "d", "e"};
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(p->GetFile(names[i], open[size_t(i)]));
  EXPECT_EQ(counting->Opened, 5);
  EXPECT_EQ(counting->Live, 5);
  EXPECT_EQ(p->OpenStreamCount(), 4u);
  // Each window reads through its own stream.
  for (int i = 4; i >= 0; --i) EXPECT_EQ(ReadAll(open[size_t(i)]), std::string(1, char('A' + i)));
  open[4] = nullptr;
  EXPECT_EQ(counting->Live, 4);  // the fifth stream died with its window
  // Dropping the windows frees the pooled streams without closing them, so the next request opens
  // nothing.
  open.clear();
  IPtr<IStream> again;
  ASSERT_TRUE(p->GetFile("f", again));
  EXPECT_EQ(ReadAll(again), "F");
  EXPECT_EQ(counting->Opened, 5);  // served by the pool
  EXPECT_EQ(counting->Live, 4);
}

// Entry i consists of 200 copies of one letter. If two threads shared a stream and moved each
// other's position, the text would show a foreign letter or come out short.
TEST_F(PackageTest, ConcurrentReadersGetTheirOwnStreams) {
  std::vector<std::string> entries;
  for (int i = 0; i < 16; ++i) entries.push_back(Entry("f" + std::to_string(i), std::string(200, char('a' + i))));
  IPtr<TFilePackageReader> p = Open(Write("p.dnpkg", Package(entries)));
  std::vector<std::thread> threads;
  // The workers only count mismatches; the assertions run on the main thread after the joins. The
  // joins also have to come before the locals captured by reference go out of scope.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        // The factor 7 spreads the starting points: threads 0 to 5 begin at entries 0, 7, 14, 5,
        // 12 and 3. They advance by one per round, so they tend to read different entries at the
        // same time.
        int i = (t * 7 + round) % 16;
        if (Content(*p, "f" + std::to_string(i)) != std::string(200, char('a' + i))) ++wrong;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  // Six threads may need more than four streams at once, but the surplus ones must not enlarge the
  // pool.
  EXPECT_LE(p->OpenStreamCount(), 4u);
}

// A bad manifest never makes the package unusable. A uuid counts only as a string in the plain
// form without braces; otherwise the GUID is null while the metadata remains. Text that does not
// parse as strict JSON leaves an empty object.
TEST_F(PackageTest, ManifestGivesMetadataAndGUID) {
  struct Case {
    const char* what;
    std::string manifest;  // '' = no manifest entry
    std::string guid;      // expected, '' = zero
    bool emptyMetadata;
  };
  const std::string uuid = "6f1c2d3e-4a5b-4c6d-8e9f-0a1b2c3d4e5f";
  // The accepted uuid comes back in upper case and with braces, although braces are refused on
  // input. The last case is balanced JSON, 5000 arrays deep: it has to be turned down like a
  // syntax error instead of exhausting the stack.
  std::vector<Case> cases = {
      {"no manifest", "", "", true},
      {"valid uuid", Manifest(R"({"package": {"uuid": ")" + uuid + R"("}})"),
       "{6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F}", false},
      {"braced uuid", Manifest(R"({"package": {"uuid": "{)" + uuid + R"(}"}})"), "", false},
      {"malformed uuid", Manifest(R"({"package": {"uuid": "6f1c2d3e"}})"), "", false},
      {"uuid not a string", Manifest(R"({"package": {"uuid": 5}})"), "", false},
      {"broken json", Manifest(R"({"package": )"), "", true},
      {"lenient json refused", Manifest(R"({package: {uuid: ")" + uuid + R"("}})"), "", true},
      {"deep nesting", Manifest(std::string(5000, '[') + std::string(5000, ']')), "", true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> entries = {Entry("a.png", "A")};
    if (!c.manifest.empty()) entries.push_back(c.manifest);
    IPtr<TFilePackageReader> p = Open(Write("p.dnpkg", Package(entries)));
    // A null GUID is mapped to an empty string so that the table can express "no GUID" without
    // spelling out the zero form.
    EXPECT_EQ(p->GetPackageGUID().IsNull() ? std::string() : p->GetPackageGUID().ToString(), c.guid) << c.what;
    // The metadata object exists even without a manifest, so callers need no null check.
    ASSERT_TRUE(p->GetPackageMetaData()) << c.what;
    if (c.emptyMetadata) {
      EXPECT_EQ(p->GetPackageMetaData()->AsJSon(), "{}") << c.what;
    }
    // Whatever the state of the manifest, the ordinary entries stay readable.
    EXPECT_EQ(Content(*p, "a.png"), "A") << c.what;
  }
}

// A byte order mark decides the encoding. Without one, well-formed UTF-8 is taken as such and
// anything else as Windows-1252: FC DF is not valid UTF-8, so those bytes become "ü" and "ß", and
// 80 becomes the euro sign.
TEST_F(PackageTest, ManifestWithoutMarkIsUTF8WhenWellFormed) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string title;  // UTF-8
  };
  // The "e" after some hex escapes is written as \x65 because a plain e is a hex digit and would
  // be swallowed by the escape before it. The UTF-16 literal needs its explicit length, as it
  // contains zero bytes: 2 for the mark plus 9 characters of 2 bytes make 20.
  std::vector<Case> cases = {
      {"UTF-8 without mark", "{\"title\": \"Gr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC\"}", "Gr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC"},
      {"UTF-8 with mark", "\xEF\xBB\xBF{\"title\": \"\xC3\xA4\"}", "\xC3\xA4"},
      {"Windows-1252", "{\"title\": \"Gr\xFC\xDF\x65 \x80\"}", "Gr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC"},
      {"UTF-16LE with mark", std::string("\xFF\xFE{\0\"\0t\0\"\0:\0\"\0\xE4\0\"\0}\0", 20), "\xC3\xA4"},
  };
  for (const Case& c : cases) {
    IPtr<TFilePackageReader> p = Open(Write("p.dnpkg", Package({ManifestHex(c.bytes)})));
    // The UTF-16 case uses the one-letter key "t" to keep its literal short, so the lookup has to
    // follow it.
    std::string key = std::string(c.what) == std::string("UTF-16LE with mark") ? "t" : "title";
    EXPECT_EQ(p->GetPackageMetaData()->GetS(key), c.title) << c.what;
  }
}

TEST_F(PackageTest, DamagedPackagesFailToOpen) {
  const std::string message = "kann nicht zum Lesen geöffnet werden.";
  struct Case {
    const char* what;
    std::string description;
  };
  // The second and third case claim more entries than the table holds. The huge count must be
  // refused without memory being reserved for it; the count of 2 against one entry is the smallest
  // possible mismatch.
  std::vector<Case> cases = {
      {"another format", Package({Entry("a", "A")}, R"("format": 5378)")},
      {"huge count", Package({Entry("a", "A")}, R"("count": 2000000000)")},
      {"count one too many", Package({Entry("a", "A")}, R"("count": 2)")},
  };
  for (const Case& c : cases) {
    std::string file = Write("bad.dnpkg", c.description);
    // The two handlers tell two kinds of failure apart. These files are readable as DNF but
    // unusable as packages, so they must give the general message; an EDNFError would mean that a
    // low-level stream error got through.
    try {
      Open(file);
      ADD_FAILURE() << c.what << ": opened";
    } catch (const EDNFError& e) {
      ADD_FAILURE() << c.what << ": " << e.Message();
    } catch (const Exception& e) {
      // The message is compared in full, including the path exactly as it was passed in.
      EXPECT_EQ(e.Message(), "Die Datei \"" + file + "\" " + message) << c.what;
    }
  }
  // No table at all.
  testsupport::WriteFile(dir.File("none.dnpkg"), std::string("DINF\x20\0\0\0\x02\0\x01\0\x01\x15\0\0", 16) +
                                                    std::string(16, '\0'));
  EXPECT_THROW(Open(dir.File("none.dnpkg")), Exception);
  // Not a DNF file: the stream's own error.
  testsupport::WriteFile(dir.File("text.dnpkg"), "just some text, no package");
  EXPECT_THROW(Open(dir.File("text.dnpkg")), EDNFError);
  // A file that cannot be opened.
  EXPECT_THROW(Open(dir.File("missing.dnpkg")), Exception);
}

TEST_F(PackageTest, UnusualButSoundTablesOpen) {
  // Chunks of other types before the table and padding after an entry's fields are
  // skipped; entry sub-chunks may carry a version word.
  std::string file = Write(
      "p.dnpkg", Package({Entry("a.png", "AAAA"), Entry("b.png", "BB")},
                         R"("chunks_before": [[7, "00112233"], [259, ""]], "entry_padding": 9, "entry_version": 3)"));
  // A field skipped by the wrong amount would shift the ones after it, so correct content from
  // both entries shows that the table was read in step.
  IPtr<TFilePackageReader> p = Open(file);
  EXPECT_EQ(Content(*p, "a.png"), "AAAA");
  EXPECT_EQ(Content(*p, "b.png"), "BB");
}

TEST_F(PackageTest, WindowsNeverReachBeyondTheirEntryOrThePackage) {
  // The entries override size or position with values their data does not support. "header" is the
  // subtle one: it starts at -1 but ends at -1 + 8 = 7, so a check of the end alone would let it
  // pass.
  std::string file = Write("p.dnpkg", Package({Entry("a", "AAAA"), Entry("b", "BBBB"),
                                               Entry("long", "L", R"("size": 1000000000)"),
                                               Entry("far", "F", R"("position": 99999999999)"),
                                               Entry("negative", "N", R"("size": -5)"),
                                               Entry("before", "X", R"("position": -16)"),
                                               Entry("header", "X", R"("position": -1, "size": 8)")}));
  IPtr<TFilePackageReader> p = Open(file);
  EXPECT_EQ(Content(*p, "a"), "AAAA");
  // A size past the end gives a shorter window: up to the end of the package file.
  std::string tail = Content(*p, "long");
  int64_t fileSize = int64_t(fs::file_size(file));
  // The window begins at the entry's own data and runs on into whatever follows in the file. It
  // must be shorter than the file, as it starts behind the header.
  EXPECT_EQ(tail.substr(0, 1), "L");
  EXPECT_LT(int64_t(tail.size()), fileSize);
  // A start beyond the end of the file is not refused: the stream exists and is empty.
  EXPECT_EQ(Content(*p, "far"), "");
  // Negative positions or sizes belong to a damaged table: no window at all, and never
  // the package's own header bytes.
  EXPECT_EQ(Content(*p, "negative"), "<none>");
  EXPECT_EQ(Content(*p, "before"), "<none>");
  EXPECT_EQ(Content(*p, "header"), "<none>");
  // Existence is answered from the table alone, so an entry may exist and still yield no stream.
  // Callers have to check the result of GetFile as well.
  EXPECT_TRUE(p->FileExists("before"));
  // Windows are read-only views: writing changes nothing.
  IPtr<IStream> s;
  ASSERT_TRUE(p->GetFile("a", s));
  // Either zero or a negative result is accepted as a refusal; the following read checks that the
  // data is untouched.
  EXPECT_LE(s->Write("ZZ", 2), 0);
  EXPECT_EQ(Content(*p, "a"), "AAAA");
}

// A semicolon joins patterns with "and", not with the "or" one might expect. No name ends in both
// .png and .jpg, so "*.png;*.jpg" lists nothing, while "*.png;*.*" is the same as "*.png".
TEST_F(PackageTest, EnumerationPatternsMustAllMatch) {
  IPtr<TFilePackageReader> p = Open(Write(
      "p.dnpkg", Package({Entry("frames/a.png", "1"), Entry("frames/b.jpg", "2"), Entry("frames/sub/c.png", "3"),
                          Entry("top.png", "4")})));
  auto list = [&](const std::string& path, const std::string& pattern, TVirtualFileSystemEnumerationOptions o) {
    std::vector<std::string> names;
    auto e = p->GetEnumerator(path, pattern, o);
    while (e.MoveNext()) names.push_back(e.GetCurrent()->GetAbsoluteFileName());
    return names;
  };
  using V = std::vector<std::string>;
  // Without vfseoRecursive only the direct children of the folder are listed, so the empty path
  // gives just "top.png".
  TVirtualFileSystemEnumerationOptions flat{vfseoFiles}, deep{vfseoRecursive, vfseoFiles};
  EXPECT_EQ(list("frames", "*.*", flat), (V{"frames/a.png", "frames/b.jpg"}));
  EXPECT_EQ(list("frames/", "*.*", deep), (V{"frames/a.png", "frames/b.jpg", "frames/sub/c.png"}));
  EXPECT_EQ(list("", "*.*", deep), (V{"frames/a.png", "frames/b.jpg", "frames/sub/c.png", "top.png"}));
  EXPECT_EQ(list("FRAMES", "*.PNG", deep), (V{"frames/a.png", "frames/sub/c.png"}));
  EXPECT_EQ(list("frames", "*.png;*.jpg", deep), V{});
  EXPECT_EQ(list("frames", "*.png;*.*", deep), (V{"frames/a.png", "frames/sub/c.png"}));
  EXPECT_EQ(list("", "*.*", flat), (V{"top.png"}));
  // Called without arguments, the enumerator walks the whole package, sub-folders included.
  auto all = p->GetEnumerator();
  int n = 0;
  while (all.MoveNext()) ++n;
  EXPECT_EQ(n, 4);
}

// ---- The repository ---------------------------------------------------------------------

TEST_F(PackageTest, GracePeriodOnAVirtualClock) {
  std::string a = Write("a.dnpkg", Package({Entry("x", "X")}));
  std::string b = Write("b.dnpkg", Package({Entry("y", "Y")}));
  std::string c = Write("c.dnpkg", Package({Entry("z", "Z")}));
  std::string d = Write("d.dnpkg", Package({Entry("w", "W")}));
  // AddPackage opens the file at once and leaves it open, which is why the first GetPackage calls
  // below find their packages open already.
  ASSERT_TRUE(repository->AddPackage("a.dnpkg", a, {}));
  ASSERT_TRUE(repository->AddPackage("b.dnpkg", b, {}));
  ASSERT_TRUE(repository->AddPackage("c.dnpkg", c, {}));

  IPtr<IFilePackage> first;
  ASSERT_TRUE(repository->GetPackage("A.DNPKG", first));
  // Kept only to compare addresses after the reference is gone; it is never dereferenced.
  IFilePackage* reader = first.get();
  first = nullptr;  // the last caller lets go: the close is scheduled
  // The clock starts at 100000 and stands at 100500 here. The reuse cancels the pending close, so
  // the grace period starts afresh with the next release, and 1001 later it has run out.
  gClock += 500;
  ASSERT_TRUE(repository->GetPackage("a.dnpkg", first));
  EXPECT_EQ(first.get(), reader);  // reused during the grace period
  first = nullptr;
  gClock += 1001;
  EXPECT_TRUE(repository->IsOpen("a.dnpkg"));  // closed lazily
  IPtr<IFilePackage> other;
  ASSERT_TRUE(repository->GetPackage("b.dnpkg", other));  // was open: closes nothing
  EXPECT_TRUE(repository->IsOpen("a.dnpkg"));
  other = nullptr;
  gClock += 1001;
  ASSERT_TRUE(repository->GetPackage("c.dnpkg", other));  // still open: reused, closes nothing
  EXPECT_TRUE(repository->IsOpen("a.dnpkg"));
  other = nullptr;
  // Opening a package that was not open closes the expired ones.
  ASSERT_TRUE(repository->GetPackage(d, other));
  EXPECT_FALSE(repository->IsOpen("a.dnpkg"));
  EXPECT_FALSE(repository->IsOpen("b.dnpkg"));
  EXPECT_TRUE(repository->IsOpen("c.dnpkg"));  // released just now: in its grace period
  EXPECT_TRUE(repository->IsOpen(d));

  // A package held by a caller is never scheduled, however long it is held.
  IPtr<IFilePackage> held;
  ASSERT_TRUE(repository->GetPackage("a.dnpkg", held));
  // Two callers share one reader. Releasing one of the references must not start the grace period,
  // since the other is still in use.
  IPtr<IFilePackage> second;
  ASSERT_TRUE(repository->GetPackage("a.dnpkg", second));
  second = nullptr;  // another caller still holds it
  gClock += 5000;
  other = nullptr;
  // Package b was closed above, so this is a real open and triggers the clean-up. That makes it a
  // test for a: 5000 have passed, yet the held reader must survive.
  ASSERT_TRUE(repository->GetPackage("b.dnpkg", other));
  EXPECT_TRUE(repository->IsOpen("a.dnpkg"));
  EXPECT_EQ(Content(*held, "x"), "X");
}

TEST_F(PackageTest, AddPackageRules) {
  std::string one = Write("one.dnpkg", Package({Entry("x", "one"), Manifest(R"({"package": {"uuid": "11111111-2222-3333-4444-555555555555"}})")}));
  std::string two = Write("two.dnpkg", Package({Entry("x", "two"), Manifest(R"({"package": {"uuid": "aaaaaaaa-2222-3333-4444-555555555555"}})")}));
  // Names are compared without regard to case, so the later "frames.dnpkg" is the same package.
  EXPECT_TRUE(repository->AddPackage("Frames.DNPKG", one, {}));
  EXPECT_FALSE(repository->AddPackage("frames.dnpkg", one, {}));  // same name, same file
  // With this flag the first registration wins, even though the file is a different one. Without
  // it, the other file takes over the name, as shown below.
  EXPECT_FALSE(repository->AddPackage("frames.dnpkg", two, {aproDublicatesIgnore}));
  IPtr<IFilePackage> p;
  ASSERT_TRUE(repository->GetPackage("FRAMES.dnpkg", p));
  EXPECT_EQ(Content(*p, "x"), "one");
  p = nullptr;
  // Another file under a known name replaces it; the old reader is closed.
  EXPECT_TRUE(repository->AddPackage("frames.dnpkg", two, {}));
  ASSERT_TRUE(repository->GetPackage("frames.dnpkg", p));
  EXPECT_EQ(Content(*p, "x"), "two");
  IPtr<IFilePackage> byGuid;
  // The GUID comes from the manifest, where it is written in lower case; letter case does not
  // matter. The lookup returns the very reader that the name gives, not a second one on the same
  // file.
  ASSERT_TRUE(repository->GetPackage(StringToGUID("{AAAAAAAA-2222-3333-4444-555555555555}"), byGuid));
  EXPECT_EQ(byGuid.get(), p.get());
  EXPECT_FALSE(repository->GetPackage(StringToGUID("{BBBBBBBB-2222-3333-4444-555555555555}"), byGuid));
}

// The reader's constructor throws for such files, but AddPackage turns that into a false result,
// so one bad file does not interrupt its caller.
TEST_F(PackageTest, AddPackageOfAFileThatCannotBeOpenedAnswersFalse) {
  testsupport::WriteFile(dir.File("broken.dnpkg"), "not a package");
  std::string wrongFormat = Write("wrong.dnpkg", Package({Entry("x", "X")}, R"("format": 1)"));
  EXPECT_FALSE(repository->AddPackage("broken.dnpkg", dir.File("broken.dnpkg"), {}));
  EXPECT_FALSE(repository->AddPackage("wrong.dnpkg", wrongFormat, {}));
  EXPECT_FALSE(repository->AddPackage("gone.dnpkg", dir.File("gone.dnpkg"), {}));
  // The names were dropped: a sound file can take them later even with duplicates ignored.
  std::string good = Write("good.dnpkg", Package({Entry("x", "good")}));
  // The flag refuses a name that is already taken, so success here proves that the failed attempt
  // left no registration behind.
  EXPECT_TRUE(repository->AddPackage("broken.dnpkg", good, {aproDublicatesIgnore}));
  IPtr<IFilePackage> p;
  EXPECT_FALSE(repository->GetPackage("wrong.dnpkg", p));
  EXPECT_FALSE(p);
}

// A name the repository does not know is treated as a file path. The reader then carries the
// folded path as its package name, and a path that cannot be opened gives false.
TEST_F(PackageTest, UnregisteredNamesOpenTheFileDirectly) {
  std::string file = Write("Direct.dnpkg", Package({Entry("x", "direct")}));
  IPtr<IFilePackage> p;
  ASSERT_TRUE(repository->GetPackage(file, p));
  EXPECT_EQ(Content(*p, "x"), "direct");
  EXPECT_TRUE(repository->IsOpen(file));
  EXPECT_EQ(p->GetPackageName(), PathCase::FoldCase(file));
  EXPECT_FALSE(repository->GetPackage(dir.File("nothing.dnpkg"), p));
}

TEST_F(PackageTest, ObjectPackagesAndReadersThatOutliveTheRepository) {
  std::string file = Write("p.dnpkg", Package({Entry("x", "X")}));
  IPtr<IFilePackage> object(Open(file, "obj"));
  // This overload registers a finished reader instead of a file. GetPackage hands out that same
  // object, and IsOpen stays false because the repository itself has opened nothing.
  EXPECT_TRUE(repository->AddPackage("obj.dnpkg", object, {}));
  EXPECT_FALSE(repository->AddPackage("obj.dnpkg", object, {}));
  IPtr<IFilePackage> p;
  ASSERT_TRUE(repository->GetPackage("OBJ.dnpkg", p));
  EXPECT_EQ(p.get(), object.get());
  EXPECT_FALSE(repository->IsOpen("obj.dnpkg"));

  // A reader handed out by a repository that is gone no longer notifies it.
  IPtr<IFilePackage> kept;
  {
    // The block drops its reference to this repository while "kept" still holds one of its
    // readers. Reading has to go on working, and the final release of "kept" must not call back
    // into the repository.
    IPtr<TPackageRepository> shortLived = Make<TPackageRepository>(&VirtualClock);
    ASSERT_TRUE(shortLived->AddPackage("p.dnpkg", file, {}));
    ASSERT_TRUE(shortLived->GetPackage("p.dnpkg", kept));
    IPtr<IFilePackage> second = kept;
    second = nullptr;
  }
  EXPECT_EQ(Content(*kept, "x"), "X");
  kept = nullptr;
}

// Acquiring and releasing the same package in six threads makes the last release of one thread
// collide with the request of another. The request must then get a usable reader, never one that
// is just being closed.
TEST_F(PackageTest, ReleasesFromManyThreads) {
  std::string file = Write("p.dnpkg", Package({Entry("x", "X")}));
  ASSERT_TRUE(repository->AddPackage("p.dnpkg", file, {}));
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        IPtr<IFilePackage> p;
        // The short circuit matters: on failure p may be null, and Content would dereference it.
        if (!repository->GetPackage("p.dnpkg", p) || Content(*p, "x") != "X") ++wrong;
        if (i % 50 == 0) gClock += 2000;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// ---- The "package" handler and listings -------------------------------------------------

class PackageHandlerTest : public PackageTest {
 protected:
  // The base has to run first, as it resets the clock and registers the handler and the repository
  // that the added package relies on.
  void SetUp() override {
    PackageTest::SetUp();
    std::string file = Write("frames.dnpkg",
                             Package({Entry("gold/frame.png", "gold frame", R"("mtime": 44000.5)"),
                                      Entry("gold/frame.jpg", "gold jpg"), Entry("gold/thumbs/t.png", "thumb"),
                                      Entry("images/a.png", "image a"), Entry("readme.txt", "readme")}));
    ASSERT_TRUE(repository->AddPackage("frames.dnpkg", file, {}));
  }
  // Flattens a listing into strings, depth first: a file gives its URI, a sub-folder gives "dir "
  // and its URI followed by its own content. A null enumerator counts as empty. The enumerators
  // are used up in the process, so a listing can be read only once.
  std::vector<std::string> List(const IPtr<IVFSPathContentEnumerator>& e, bool recurse = true) {
    std::vector<std::string> names;
    if (!e) return names;
    while (e->MoveNext()) {
      IPtr<IInterface> item = e->GetCurrent();
      if (IPtr<IVFSFile> f = Supports<IVFSFile>(item)) {
        names.push_back(f->GetAbsoluteURI());
      } else if (IPtr<IVFSPathContentEnumerator> sub = Supports<IVFSPathContentEnumerator>(item)) {
        names.push_back("dir " + sub->GetAbsoluteURI());
        if (recurse)
          for (const std::string& n : List(sub)) names.push_back(n);
      }
    }
    return names;
  }
};

TEST_F(PackageHandlerTest, OpensFilesByURI) {
  EXPECT_EQ(Uri("package://[frames.dnpkg]/Gold/Frame.png"), "gold frame");
  EXPECT_EQ(Uri("package://[FRAMES.DNPKG]/gold/FRAME.PNG"), "gold frame");
  IPtr<IStream> s;
  EXPECT_FALSE(handler->OpenStream("package://[frames.dnpkg]/gold/missing.png", s));
  EXPECT_FALSE(handler->OpenStream("package://[other.dnpkg]/gold/frame.png", s));
  EXPECT_FALSE(handler->OpenStream("not a uri", s));
  // Validity concerns only the form: a package name in square brackets followed by a non-empty
  // path. This file does not exist in the package, and the URI is valid all the same.
  EXPECT_TRUE(handler->IsValidURI("package://[frames.dnpkg]/a.png"));
  EXPECT_FALSE(handler->IsValidURI("package://[frames.dnpkg]/"));
  EXPECT_FALSE(handler->IsValidURI("package://a.png"));
  EXPECT_EQ(handler->ExtractFilename("package://[frames.dnpkg]/gold/frame.png"), "frame.png");
  EXPECT_EQ(handler->ExtractFileExt("package://[frames.dnpkg]/gold/frame.png"), ".png");
  EXPECT_EQ(handler->ExtractFilePath("package://[frames.dnpkg]/gold/thumbs/t.png", efpWithProtocol),
            "package://[frames.dnpkg]/gold/thumbs");
  EXPECT_EQ(handler->ExtractFilePath("package://[frames.dnpkg]/gold/thumbs/t.png", efpWithoutProtocol), "gold/thumbs");
  IPtr<IFilePackage> package;
  // Only the package part of the URI has to be known; the package holds no entry "x".
  EXPECT_TRUE(handler->GetPackageForFile("package://[frames.dnpkg]/x", package));
  EXPECT_FALSE(handler->GetPackageForFile("package://[none.dnpkg]/x", package));
}

TEST_F(PackageHandlerTest, GetInfo) {
  TVFSFileInfo info;
  // Preset to true so that the check after the failed call proves that GetInfo resets the flag.
  info.FileExists = true;
  EXPECT_FALSE(handler->GetInfo("package://[frames.dnpkg]/gold/none.png", info));
  EXPECT_FALSE(info.FileExists);
  ASSERT_TRUE(handler->GetInfo("package://[frames.dnpkg]/GOLD/frame.png", info));
  EXPECT_TRUE(info.FileExists);
  // The ten characters of "gold frame".
  EXPECT_EQ(info.FileSize, 10);
  EXPECT_DOUBLE_EQ(info.FileLastWriteTime, 44000.5);
  // An entry has a single time, which serves as both creation and last write time.
  EXPECT_DOUBLE_EQ(info.FileCreationTime, 44000.5);
  EXPECT_TRUE(TVFSTools::FileExists("package://[frames.dnpkg]/gold/frame.png", nullptr));
  EXPECT_FALSE(TVFSTools::FileExists("package://[frames.dnpkg]/gold/none.png", nullptr));
}

// With the existence check, a missing package or file empties the URI. Without it, nothing is
// looked up: the combined URI is returned together with rfrUnknown, and the caller has to find out
// whether it can be opened.
TEST_F(PackageHandlerTest, ResolveAnswersAURITheHandlerCanOpen) {
  std::string uri;
  EXPECT_EQ(handler->Resolve("images/a.png", "package://[p.dnpkg]/", {rfoCheckExistence}, uri), rfrResourceMissing);
  EXPECT_EQ(uri, "");
  EXPECT_EQ(handler->Resolve("images/a.png", "package://[frames.dnpkg]/", {rfoCheckExistence}, uri), rfrResourceFound);
  EXPECT_EQ(uri, "package://[frames.dnpkg]/images/a.png");
  IPtr<IStream> s;
  ASSERT_TRUE(handler->OpenStream(uri, s));
  EXPECT_EQ(ReadAll(s), "image a");
  EXPECT_EQ(handler->Resolve("frame.png", "package://[frames.dnpkg]/gold/", {rfoCheckExistence}, uri), rfrResourceFound);
  EXPECT_EQ(uri, "package://[frames.dnpkg]/gold/frame.png");
  EXPECT_EQ(handler->Resolve("none.png", "package://[frames.dnpkg]/gold/", {rfoCheckExistence}, uri), rfrResourceMissing);
  EXPECT_EQ(handler->Resolve("none.png", "package://[frames.dnpkg]/gold/", {}, uri), rfrUnknown);
  EXPECT_EQ(uri, "package://[frames.dnpkg]/gold/none.png");
  // Through a file environment, as effects look their files up.
  IPtr<IVFSFile> file;
  IPtr<IVFSFileEnvironment> env(Make<TFileEnvironment>());
  // The pushed folder is the base against which the relative name is tried, so "thumbs/t.png" is
  // found below gold/.
  env->Push(TVFSTools::EnvironmentItemFromURI("package://[frames.dnpkg]/gold/"));
  ASSERT_TRUE(TVFSTools::GetFile("thumbs/t.png", env, {TVFSTools::gfoCheckExistence}, file));
  EXPECT_EQ(FileContent(file), "thumb");
}

TEST_F(PackageHandlerTest, ListingsPutSubFoldersAfterFiles) {
  using V = std::vector<std::string>;
  // Files keep their order in the package table: frame.png comes before frame.jpg, although
  // sorting by name would swap them.
  EXPECT_EQ(List(handler->EnumerateFiles("package://[frames.dnpkg]/gold/", "*.*", {vfseoFiles})),
            (V{"package://[frames.dnpkg]/gold/frame.png", "package://[frames.dnpkg]/gold/frame.jpg"}));
  EXPECT_EQ(List(handler->EnumerateFiles("package://[frames.dnpkg]/gold/", "*.png", {vfseoRecursive, vfseoFiles})),
            (V{"package://[frames.dnpkg]/gold/frame.png", "dir package://[frames.dnpkg]/gold/thumbs",
               "package://[frames.dnpkg]/gold/thumbs/t.png"}));
  EXPECT_EQ(List(handler->EnumerateFiles("package://[frames.dnpkg]/none/", "*.*", {vfseoRecursive})), V{});
  // An unknown package has to end in an empty listing, not in an error; List accepts either a null
  // or an empty enumerator.
  EXPECT_EQ(List(handler->EnumerateFiles("package://[gone.dnpkg]/", "*.*", {vfseoRecursive})), V{});
  // Through the file system's walker.
  std::vector<std::string> walked;
  auto files = vfs->EnumerateFiles("package://[frames.dnpkg]/", "*.*", {vfseoRecursive, vfseoFiles});
  while (files->MoveNext()) walked.push_back(files->GetCurrent()->GetAbsoluteURI());
  // The walker descends by itself and returns only files, so the count matches the five entries of
  // the package, without the folders.
  EXPECT_EQ(walked.size(), 5u);
}

TEST_F(PackageHandlerTest, FactoryPatternsMustBothMatch) {
  using V = std::vector<std::string>;
  IPtr<IVFSPathContentEnumeratorFactory> any, png;
  // The factory fixes package, base folder and pattern. CreateEnumerator then adds a path relative
  // to that folder and a second pattern, which narrows the first but cannot widen it.
  ASSERT_TRUE(CreatePackageEnumeratorFactory("frames.dnpkg", "gold", "*.*", any, {vfseoRecursive, vfseoFiles}));
  ASSERT_TRUE(CreatePackageEnumeratorFactory("frames.dnpkg", "", "*.png", png, {vfseoRecursive, vfseoFiles}));
  EXPECT_EQ(List(any->CreateEnumerator("", "*.png", {vfseoFiles})), (V{"package://[frames.dnpkg]/gold/frame.png"}));
  EXPECT_EQ(List(any->CreateEnumerator("thumbs", "", {vfseoRecursive})), (V{"package://[frames.dnpkg]/gold/thumbs/t.png"}));
  // No file is both .png and .jpg, yet the sub-folder still appears: folders are not filtered by
  // the pattern, and an empty one is listed too.
  EXPECT_EQ(List(png->CreateEnumerator("gold", "*.jpg", {vfseoRecursive, vfseoFiles})),
            (V{"dir package://[frames.dnpkg]/gold/thumbs"}));
  EXPECT_EQ(List(png->CreateEnumerator("gold", "*.*", {vfseoFiles})), (V{"package://[frames.dnpkg]/gold/frame.png"}));
  // Patterns are joined with the semicolon that the reader takes as "and". "*.*" restricts nothing
  // and is dropped in favour of the other pattern.
  EXPECT_EQ(CombinePackagePatterns("*.png", "*.jpg"), "*.png;*.jpg");
  EXPECT_EQ(CombinePackagePatterns("*.*", "*.jpg"), "*.jpg");
  EXPECT_EQ(CombinePackagePatterns("*.png", "*.*"), "*.png");
  EXPECT_EQ(CombinePackagePatterns("", ""), "");
}

// ---- Registration and mounting ----------------------------------------------------------

TEST_F(PackageTest, ParseMountPoint) {
  dirs->SetDir("PKG_KNOWN", "app://user/presets/BitmapFX", 0);
  struct Case {
    std::string json;
    bool ok;
    std::string source, target;
  };
  // A source of "/" or none at all means the package root and comes back empty, while a target is
  // required. Placeholders are replaced wherever they occur, and unknown ones stay as text. A
  // backslash in either path is refused.
  std::vector<Case> cases = {
      {R"({"source": "/", "target": "presets/frames"})", true, "", "presets/frames"},
      {R"({"source": "frames", "target": "<PKG_KNOWN>frames/<PKG_KNOWN>"})", true, "frames",
       "app://user/presets/BitmapFX/frames/app://user/presets/BitmapFX/"},
      {R"({"source": "frames", "target": "<NOT_KNOWN>/frames"})", true, "frames", "<NOT_KNOWN>/frames"},
      {R"({"target": "x"})", true, "", "x"},
      {R"({"source": "a"})", false, "a", ""},
      {R"({"source": "a\\b", "target": "x"})", false, "", ""},
      {R"({"source": "a", "target": "x\\y"})", false, "", ""},
      {R"(["target"])", false, "", ""},
  };
  for (const Case& c : cases) {
    // The question marks make an output that was never written show up in the successful cases.
    // For refused entries the outputs are not checked, so callers should not rely on them.
    std::string source = "?", target = "?";
    IPtr<IJsonObject> json = TJsonObject::ParseString(c.json, true);
    // The documents themselves are all valid JSON, the last one an array, so a refusal below comes
    // from ParseMountPoint and not from the parser.
    ASSERT_TRUE(json) << c.json;
    EXPECT_EQ(ParseMountPoint(json, source, target), c.ok) << c.json;
    if (c.ok) {
      EXPECT_EQ(source, c.source) << c.json;
      EXPECT_EQ(target, c.target) << c.json;
    }
  }
  std::string s, t;
  EXPECT_FALSE(ParseMountPoint(nullptr, s, t));
}

TEST_F(PackageTest, RegisterPackageFolderMountsManifests) {
  dirs->SetDir("PKG_USER", "app://user/presets/BitmapFX", 0);
  // Good and bad mount points are mixed so that a bad one is seen not to stop the others.
  // "<PKG_NOPE>" is unknown, so it stays in the target and becomes an ordinary folder name.
  const std::string mounts = R"({"package": {"mountpoints": [
      {"source": "/", "target": "presets/frames"},
      {"source": "images", "target": "<PKG_USER>images"},
      {"source": "images", "target": "<PKG_NOPE>/images"},
      {"source": "images", "target": "bad\\target"},
      {"target": ""}]}})";
  Write("pk/Frames.dnpkg", Package({Entry("gold/frame.png", "gold"), Entry("images/a.png", "image a"),
                                    Manifest(mounts)}));
  // A second file of the same name further down the listing is ignored: the first wins.
  Write("pk/zz/frames.dnpkg", Package({Entry("gold/frame.png", "impostor"), Manifest(mounts)}));
  // The mount points are an object instead of an array. Nothing is mounted at "t", but the package
  // is still registered under its name.
  Write("pk/other.dnpkg", Package({Entry("x.png", "x"), Manifest(R"({"package": {"mountpoints": {"target": "t"}}})")}));
  // A file that is no package must not keep the rest of the folder from being registered.
  testsupport::WriteFile(dir.File("pk/broken.dnpkg"), "broken");
  RegisterPackageFolder(dir.File("pk"), 3);

  EXPECT_EQ(Uri("app://presets/frames/gold/frame.png"), "gold");
  // The root mount carries the whole package, so the images folder is reachable here as well as
  // through its own mount.
  EXPECT_EQ(Uri("app://presets/frames/images/a.png"), "image a");
  EXPECT_EQ(Uri("app://user/presets/BitmapFX/images/a.png"), "image a");
  // The lookup ignores case here too: the target was written as "<PKG_NOPE>".
  EXPECT_EQ(Uri("app://<pkg_nope>/images/a.png"), "image a");
  EXPECT_EQ(Uri("package://[frames.dnpkg]/gold/frame.png"), "gold");
  EXPECT_EQ(Uri("package://[other.dnpkg]/x.png"), "x");
  IPtr<IVFSFile> file;
  EXPECT_FALSE(TVFSTools::GetFile("app://t/x.png", {TVFSTools::gfoCheckExistence}, file));
  std::vector<std::string> names;
  auto files = vfs->EnumerateFiles("app://presets/frames/", "*.png", {vfseoRecursive, vfseoFiles});
  while (files->MoveNext()) names.push_back(files->GetCurrent()->GetVirtualURI());
  EXPECT_EQ(names, (std::vector<std::string>{"app://presets/frames/gold/frame.png",
                                             "app://presets/frames/images/a.png"}));

  // Without bit 0 nothing is mounted; a missing folder registers nothing.
  Write("pk2/late.dnpkg", Package({Entry("l.png", "late"), Manifest(R"({"package": {"mountpoints": [{"target": "late"}]}})")}));
  // The value 2 leaves bit 0 clear. The package can then be opened by name, but its mount point
  // has no effect.
  RegisterPackageFolder(dir.File("pk2"), 2);
  EXPECT_EQ(Uri("package://[late.dnpkg]/l.png"), "late");
  EXPECT_FALSE(TVFSTools::GetFile("app://late/l.png", {TVFSTools::gfoCheckExistence}, file));
  RegisterPackageFolder(dir.File("nowhere"), 3);
}

}  // namespace

}  // namespace package_test
