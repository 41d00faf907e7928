/*
 * Checks how two protocol handlers, one for plain path names and one for "file" URIs, split,
 * validate, open and resolve file names. The fixture builds both handlers and a temporary folder
 * anew for each test, so no handler state passes from one test to the next. The first three tests
 * work on text alone; the later ones create real files, folders and a pipe and look at them
 * through the handlers. An unusable name is expected to give a negative answer rather than an
 * exception, with the stream left empty or the resolved name cleared.
 */
#include "vfs/VFS.FileSystemHandler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>

#include "framework/FileTools.h"
#include "tests/support/TestSupport.h"
#include "vfs/VFS.URI.h"

namespace file_system_handler_test {

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::WriteFile;

std::vector<std::string> Names(const IPtr<IStringList>& list) {
  std::vector<std::string> r;
  for (int32_t i = 0; i < list->GetCount(); ++i) r.push_back(list->Get(i));
  return r;
}

// Sizes the buffer from the whole stream but reads from the current position, so it belongs on a
// stream that was just opened.
std::string ReadAll(const IPtr<IStream>& stream) {
  std::string text(size_t(stream->GetSize()), '\0');
  stream->ReadBuffer(text.data(), int64_t(text.size()));
  return text;
}

class FileSystemHandlerTest : public ::testing::Test {
 protected:
  std::string F(const std::string& name) const { return dir.File(name); }
  static std::string FileURI(const std::string& path) { return "file://" + TURIHelper::EncodeURIPath(path); }

  TempDir dir;
  IPtr<TVFSPlainFileSystemProtocolHandler> plain{New<TVFSPlainFileSystemProtocolHandler>()};
  IPtr<TVFSFileUriProtocolHandler> file{New<TVFSFileUriProtocolHandler>()};
};

TEST_F(FileSystemHandlerTest, SchemesAndDelimiter) {
  EXPECT_EQ(Names(plain->GetProtocolNames()), (std::vector<std::string>{"", "\\\\"}));
  EXPECT_EQ(Names(file->GetProtocolNames()), (std::vector<std::string>{"file"}));
  EXPECT_EQ(plain->GetPathDelimiter(), '/');
  EXPECT_EQ(plain->Join({"/a", "b"}), "/a/b");
  // Join adds '/' even behind a Windows-style folder and leaves the backslashes already there
  // alone.
  EXPECT_EQ(plain->Join({R"(C:\a)", "b"}), R"(C:\a/b)");
  EXPECT_EQ(plain->IncludeTrailingPathDelimiter("/a"), "/a/");
  EXPECT_EQ(plain->ExcludeTrailingPathDelimiter("/a/"), "/a");
  // The dot in the folder "a.b" must not be taken for the start of the extension.
  EXPECT_EQ(plain->ChangeFileExt("/a.b/c.jpg", ".png"), "/a.b/c.png");
  EXPECT_EQ(plain->ChangeFileName("/a/c.jpg", "d.png"), "/a/d.png");
  IPtr<TCustomFileSystemProtocolHandler> base(New<TCustomFileSystemProtocolHandler>());
  EXPECT_THROW(base->URIToLocalFilename("x"), EAbstractError);
  EXPECT_TRUE(Names(base->GetProtocolNames()).empty());
}

TEST_F(FileSystemHandlerTest, NameParts) {
  struct Row {
    std::string URI, Path, Name, Ext;
  };
  // In each row Path and Name put together give back the URI. Both slashes and a drive's colon end
  // the path part, but a colon further on does not: "12:30.jpg" stays one name. A name without a
  // dot has an empty extension, even below a folder such as "u.d".
  const Row rows[] = {
      {R"(C:\a\b.txt)", R"(C:\a\)", "b.txt", ".txt"},
      {R"(C:\Photos\a.jpg)", R"(C:\Photos\)", "a.jpg", ".jpg"},
      {"bare.name.jpg", "", "bare.name.jpg", ".jpg"},
      {"C:", "C:", "", ""},
      {"/home/u/a.jpg", "/home/u/", "a.jpg", ".jpg"},
      {"/home/u.d/noext", "/home/u.d/", "noext", ""},
      {R"(/home/u\sub\a.b.png)", R"(/home/u\sub\)", "a.b.png", ".png"},
      {"/home/u/12:30.jpg", "/home/u/", "12:30.jpg", ".jpg"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(plain->ExtractFilePath(r.URI, efpWithProtocol), r.Path) << r.URI;
    EXPECT_EQ(plain->ExtractFilename(r.URI), r.Name) << r.URI;
    EXPECT_EQ(plain->ExtractFileExt(r.URI), r.Ext) << r.URI;
  }
  // The "file" handler answers with the decoded local path, without the scheme, even when
  // efpWithProtocol is passed.
  EXPECT_EQ(file->ExtractFilePath("file:///home/u/a%20b.jpg", efpWithProtocol), "/home/u/");
  EXPECT_EQ(file->ExtractFilename("file:///home/u/a%20b.jpg"), "a b.jpg");
  // The slash before a drive letter is dropped, the host "localhost" is dropped too, and a name
  // that is already a local path passes through unchanged.
  EXPECT_EQ(file->URIToLocalFilename("file:///C:/x/a%20b.jpg"), "C:/x/a b.jpg");
  EXPECT_EQ(file->URIToLocalFilename("file://localhost/home/a.jpg"), "/home/a.jpg");
  EXPECT_EQ(file->URIToLocalFilename("/home/a.jpg"), "/home/a.jpg");
}

TEST_F(FileSystemHandlerTest, ValidURIsAreRootedNames) {
  struct Row {
    std::string URI;
    bool Plain, File;
  };
  const Row rows[] = {
      {"", false, false},
      {"relative.jpg", false, false},
      {R"(sub\a.jpg)", false, false},
      {R"(C:\a.jpg)", true, true},
      {R"(\\server\share)", true, true},
      {R"(\\?\C:\a.jpg)", true, true},
      {"/home/u/a.jpg", true, true},
      {"file:///home/u/a.jpg", false, true},
      {"file://relative.jpg", false, false},
      {"a:b.jpg", false, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(plain->IsValidURI(r.URI), r.Plain) << r.URI;
    EXPECT_EQ(file->IsValidURI(r.URI), r.File) << r.URI;
  }
}

TEST_F(FileSystemHandlerTest, InfoOfFilesFoldersAndMissingNames) {
  WriteFile(F("a.bin"), "12345");
  fs::create_directory(F("folder"));
  TVFSFileInfo info;
  ASSERT_TRUE(plain->GetInfo(F("A.BIN"), info));
  EXPECT_TRUE(info.FileExists);
  EXPECT_EQ(info.FileSize, 5);
  // Unix seconds become days since 1899-12-30: divide by 86400, then add the 25569 days up to
  // 1970-01-01. The tolerance of 1.0 below is therefore one whole day.
  double now = double(std::time(nullptr)) / 86400.0 + 25569.0;
  EXPECT_NEAR(info.FileLastWriteTime, now, 1.0);
  EXPECT_GT(info.FileCreationTime, 0);

  // GetInfo still returns true for these names; FileExists carries the answer. The name with a NUL
  // at its end would reach the real a.bin if it were cut there as a C string.
  for (const std::string& name : {F("folder"), F("missing"), std::string(), std::string(10000, 'x'),
                                  F("a.bin") + std::string(1, '\0'), std::string(R"(C:\a.bin)")}) {
    // The fields start with values that a missing file should not have, which shows what GetInfo
    // resets and what it leaves alone.
    TVFSFileInfo missing;
    missing.FileExists = true;
    missing.FileLastWriteTime = 5;
    missing.FileSize = 7;
    EXPECT_TRUE(plain->GetInfo(name, missing));
    EXPECT_FALSE(missing.FileExists) << name.size();
    EXPECT_EQ(missing.FileLastWriteTime, 0);
    EXPECT_EQ(missing.FileSize, 7);  // not written for a missing file
  }
}

TEST_F(FileSystemHandlerTest, OpensRegularFilesOnly) {
  WriteFile(F("a.txt"), "content");
  // Opening a FIFO for reading normally waits for a writer, so a handler that simply opened it
  // would hang this test instead of failing it.
  ASSERT_EQ(mkfifo(F("pipe").c_str(), 0600), 0);
  IPtr<IStream> stream;
  ASSERT_TRUE(plain->OpenStream(F("a.txt"), stream));
  EXPECT_EQ(stream->GetPosition(), 0);
  EXPECT_EQ(ReadAll(stream), "content");
  // Read-only: writing is refused by the file.
  char c = 'x';
  EXPECT_EQ(stream->Write(&c, 1), 0);
  // Another reader at the same time.
  IPtr<IStream> second;
  EXPECT_TRUE(plain->OpenStream(F("A.TXT"), second));

  for (const std::string& name : {std::string(), F("missing"), F("pipe"), dir.Path().string(),
                                  std::string(10000, 'x'), F("a.txt") + std::string(1, '\0'),
                                  std::string(R"(C:\a.txt)"), std::string(R"(\\server\a.txt)")}) {
    IPtr<IStream> s;
    EXPECT_FALSE(plain->OpenStream(name, s)) << name.size();
    EXPECT_FALSE(s);
  }
}

TEST_F(FileSystemHandlerTest, FileURIsReachNamesWithEscapedCharacters) {
  // The name holds the literal text "%41", which is also a valid escape for 'A'. It survives only
  // if '%' is itself encoded ("%2541") and decoded exactly once.
  const std::string name = F("a #1?%41 b.txt");
  WriteFile(name, "odd");
  std::string uri = FileURI(name);
  EXPECT_EQ(uri.find('#'), std::string::npos);
  EXPECT_EQ(uri.find('?'), std::string::npos);
  EXPECT_EQ(file->URIToLocalFilename(uri), name);
  IPtr<IStream> stream;
  ASSERT_TRUE(file->OpenStream(uri, stream));
  EXPECT_EQ(ReadAll(stream), "odd");
  TVFSFileInfo info;
  ASSERT_TRUE(file->GetInfo(uri, info));
  EXPECT_TRUE(info.FileExists);
  EXPECT_EQ(info.FileSize, 3);

  // Resolved through the "file" handler, a name comes back as a "file" URI that opens.
  std::string absolute;
  // The relative name is passed unescaped while the base is an encoded URI, and the result must be
  // encoded like the URI built above.
  ASSERT_EQ(file->Resolve("a #1?%41 b.txt", FileURI(dir.Path().string() + "/"), {}, absolute), rfrResourceFound);
  EXPECT_EQ(absolute, uri);
  EXPECT_TRUE(file->OpenStream(absolute, stream));
}

TEST_F(FileSystemHandlerTest, ResolvesAgainstTheBaseFolder) {
  fs::create_directories(F("base/sub"));
  WriteFile(F("base/sub/x.png"), "");
  WriteFile(F("elsewhere.png"), "");
  std::string absolute = "stale";
  EXPECT_EQ(plain->Resolve("sub/x.png", F("base/"), {rfoCheckExistence}, absolute), rfrResourceFound);
  EXPECT_EQ(absolute, F("base/sub/x.png"));
  EXPECT_EQ(plain->Resolve(F("elsewhere.png"), F("base/"), {}, absolute), rfrResourceFound);
  EXPECT_EQ(absolute, F("elsewhere.png"));
  // Existence is checked even with an empty option set, and a failed call clears the name left by
  // the call before.
  EXPECT_EQ(plain->Resolve("sub/missing.png", F("base/"), {}, absolute), rfrResourceMissing);
  EXPECT_EQ(absolute, "");
  EXPECT_EQ(plain->Resolve("sub", F("base/"), {}, absolute), rfrResourceMissing);  // a folder
  // A base that does not exist finds no relative name, whatever the current folder holds.
  EXPECT_EQ(plain->Resolve("elsewhere.png", F("nothing/"), {}, absolute), rfrResourceMissing);
  // The explicit length 3 keeps the NUL inside the string; built from the literal alone it would
  // be just "x".
  for (const std::string& bad : {std::string(), std::string(10000, 'y'), std::string("x\0y", 3)})
    EXPECT_EQ(plain->Resolve(bad, F("base/"), {}, absolute), rfrResourceMissing);
}

}  // namespace

}  // namespace file_system_handler_test
