/*
 * Checks TPackager by writing containers into a temporary folder and reading them again, both as
 * files of their own and appended to an executable. The answers are compared with the original
 * bytes, with fields copied straight out of the file and, in some tests, with a Python reader
 * started through the shell, so a mistake shared by writer and reader can still show. A packager
 * is created or opened, then files are added or fetched, then it is closed, and one object can go
 * round again. Containers and trailers built by hand cover positions, sizes, class names and
 * formats that do not fit the file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "framework/DNFStream.h"
#include "tests/support/TestSupport.h"
#include "vfs/Packager.h"

namespace packager_test {

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Equal seeds give equal bytes on every platform, because the C++ standard fixes the output of
// mt19937, so a failing comparison can be repeated. Each call of the generator supplies one byte,
// the low 8 bits of its number. Zero bytes can occur, so the content has to be handled by length
// and not as a C string.
std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(rng());
  return s;
}

// The whole content of a stream handed out by the packager; the stream is freed.
std::string Drain(TStream* s) {
  if (!s) return "<none>";
  std::string bytes = ReadRemainingBytes(*s);
  s->Free();
  return bytes;
}

// Runs a command and returns its standard output; the exit status goes to *status.
std::string RunCommand(const std::string& cmd, int* status = nullptr) {
  // A failing command does not raise here; the caller has to look at *status. If popen itself
  // fails, *status is left as it was, which is why callers set it to -1 first and then expect 0.
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose waits for the command to end and gives its wait status, which is 0 only after a normal
  // exit with code 0. The output must be read to its end before this call.
  int rc = pclose(p);
  if (status) *status = rc;
  return out;
}

// Gives the start of a command line; callers append the action, the container and further
// arguments, separated by plain spaces. Nothing is quoted, so the paths must hold no blanks or
// shell characters.
std::string Reader() {
  return testsupport::Python() + " " + (testsupport::SourceDir() / "tests/oracle/packager_reader.py").string();
}

// A container made by hand, for list items our writer would never produce.
struct TRawItem {
  // The class name decides whether the reader makes an item at all: a name it does not know leaves
  // the entry out of the list.
  std::string ClassName;
  // StartPos counts from the first byte of the container, not from the data chunk. Both numbers
  // are written unchecked, so negative and oversized values reach the reader as given.
  int64_t StartPos, Size;
  std::string Name;
};
// Writes one data chunk of type 0x101 holding Data, then one list chunk of type 0x100 for each
// item. Data therefore starts at 44, after the 32-byte header and the 12-byte chunk header. Format
// can be replaced to make a container that the packager has to refuse.
std::string RawContainer(const std::string& Data, const std::vector<TRawItem>& Items, int32_t Format = 0x510) {
  TMemoryStream ms;
  {
    TDNFStream* d = New<TDNFStream>(&ms, ssStreamCreate);
    d->SetFormat(Format);
    d->SetFileFormatVersion(0x100);
    d->BeginChunk(0x101);
    d->WriteData(Data.data(), int32_t(Data.size()));
    d->EndChunk();
    for (const TRawItem& it : Items) {
      d->BeginChunk(0x100);
      d->WriteString(it.ClassName);
      d->BeginSubChunk(0);
      d->WriteInt64(it.StartPos);
      d->WriteInt64(it.Size);
      d->WriteString(it.Name);
      d->EndSubChunk();
      d->EndChunk();
    }
    // The DNF stream is ended before the memory is copied below, so that anything it still writes
    // on closing is part of the answer. ms itself lives on, since it is only the stream
    // underneath.
    d->Free();
  }
  return std::string(static_cast<const char*>(ms.Memory()), size_t(ms.GetSize()));
}

TEST(PackagerTest, EmptyContainerIsABare32ByteHeader) {
  TempDir dir;
  std::string name = dir.File("empty.pak");
  {
    TPackager p;
    ASSERT_TRUE(p.CreatePackage(name));
    EXPECT_EQ(p.Mode(), pmCreatePackage);
    EXPECT_TRUE(p.ClosePackage());
    EXPECT_EQ(p.Mode(), pmNone);
  }
  std::string bytes = ReadFile(name);
  // The size must be settled before the copies below: the last of them reads 8 bytes at offset 24,
  // which ends exactly at byte 32.
  ASSERT_EQ(bytes.size(), 32u);
  int32_t format, chunks, ffv;
  int64_t size;
  std::memcpy(&format, bytes.data() + 12, 4);
  std::memcpy(&chunks, bytes.data() + 16, 4);
  std::memcpy(&ffv, bytes.data() + 20, 4);
  std::memcpy(&size, bytes.data() + 24, 8);
  EXPECT_EQ(bytes.substr(0, 4), "DINF");
  EXPECT_EQ(format, 0x510);
  EXPECT_EQ(ffv, 0x100);
  EXPECT_EQ(chunks, 0);
  EXPECT_EQ(size, 32);
  // It opens, with nothing in it; its trailing 20 bytes are no trailer.
  TPackager r;
  EXPECT_TRUE(r.OpenPackage(name));
  EXPECT_EQ(r.Files().Count(), 0);
  // In a 32-byte file the last 20 bytes begin at offset 12, which is the format number and not an
  // "EPKG" tag.
  EXPECT_FALSE(r.IsEXEPackage(name));
}

// Two files: data, list item, data, list item; read back by our reader and by the
// independent Python reader, byte for byte.
TEST(PackagerTest, StoredFilesReadBackHereAndInPython) {
  TempDir dir;
  std::string a = RandomBytes(5000, 1), b = RandomBytes(70000, 2);
  WriteFile(dir.File("a.bin"), a);
  WriteFile(dir.File("b.bin"), b);
  std::string pak = dir.File("two.pak");
  {
    TPackager p;
    ASSERT_TRUE(p.CreatePackage(pak));
    ASSERT_TRUE(p.AddFile(dir.File("a.bin"), new TPackageFileListItem("images/a.bin")));
    TMemoryStream ms;
    ms.WriteBuffer(b.data(), int64_t(b.size()));
    ms.SetPosition(1234);  // the whole stream is stored whatever its position
    ASSERT_TRUE(p.AddStream(ms, new TPackageFileListItem("b.bin")));
    // The name was stored as "b.bin", so this also shows that the lookup by name ignores letter
    // case.
    EXPECT_EQ(Drain(p.GetFile("B.BIN")), b);  // readable while the container is written
    ASSERT_TRUE(p.ClosePackage());
  }
  {
    TDNFFile* d = New<TDNFFile>(pak, ssStreamOpenRead);
    // Each stored file takes two chunks, its data and its list item, so two files make four.
    EXPECT_EQ(d->Header.NumChunks, 4);
    std::vector<int32_t> types;
    while (!d->Eof()) {
      TDNFChunkHeader h;
      // BeginReadChunk takes in just the chunk header; SkipChunk then moves over the content to
      // the next header, so the loop visits the chunks in file order.
      d->BeginReadChunk(h);
      types.push_back(h.Type_);
      d->SkipChunk();
    }
    d->Free();
    EXPECT_EQ(types, (std::vector<int32_t>{0x101, 0x100, 0x101, 0x100}));
  }
  TPackager r;
  ASSERT_TRUE(r.OpenPackage(pak));
  ASSERT_EQ(r.Files().Count(), 2);
  EXPECT_EQ(r.Files().First()->Filename, "images/a.bin");
  EXPECT_EQ(Drain(r.GetFile("images/a.bin")), a);
  EXPECT_EQ(Drain(r.GetFile(1)), b);
  // Index 2 is one past the last of the two files. Indexes outside the list and unknown names give
  // null, while GetFileSize answers 0 for an unknown name, the same number that an empty file
  // would have.
  EXPECT_EQ(r.GetFile(2), nullptr);
  EXPECT_EQ(r.GetFile(-1), nullptr);
  EXPECT_EQ(r.GetFile("missing"), nullptr);
  EXPECT_EQ(r.GetFileSize("b.bin"), 70000);
  EXPECT_EQ(r.GetFileSize("missing"), 0);

  int status = -1;
  std::string listing = RunCommand(Reader() + " list " + pak, &status);
  ASSERT_EQ(status, 0);
  // The first position is 32 header bytes plus 12 bytes of chunk header, 44. The second depends on
  // the length of the list item between the two data chunks and is taken from our own reader, so
  // here the two readers are checked against each other.
  EXPECT_EQ(listing, "images/a.bin\t44\t5000\nb.bin\t" + std::to_string(r.Files().Last()->StartPos) + "\t70000\n");
  for (auto [name, out, original] : {std::tuple{"images/a.bin", "a.out", "a.bin"}, std::tuple{"b.bin", "b.out", "b.bin"}}) {
    ASSERT_EQ(system((Reader() + " extract " + pak + " " + name + " " + dir.File(out)).c_str()), 0);
    // cmp -s prints nothing and exits with 0 only when both files are identical.
    EXPECT_EQ(system(("cmp -s " + dir.File(out) + " " + dir.File(original)).c_str()), 0) << name;
  }
  // CopyFileTo writes the same bytes.
  ASSERT_TRUE(r.CopyFileTo(r.Files().First(), dir.File("copy.bin")));
  EXPECT_EQ(ReadFile(dir.File("copy.bin")), a);
  EXPECT_FALSE(r.CopyFileTo(nullptr, dir.File("none.bin")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("none.bin")));
}

// A container appended to an executable: "EPKG", the old size, the container plus 12, and
// the program still runs. The Python reader finds it through the trailer alone.
TEST(PackagerTest, ContainerAppendedToAnExecutable) {
  TempDir dir;
  std::string exe = dir.File("true");
  std::filesystem::copy_file("/bin/true", exe);
  int64_t oldSize = int64_t(std::filesystem::file_size(exe));
  std::string payload = RandomBytes(3000, 3);
  WriteFile(dir.File("p.dat"), payload);
  {
    TPackager p;
    EXPECT_FALSE(p.IsEXEPackage(exe));
    ASSERT_TRUE(p.CreateExePackage(exe));
    EXPECT_EQ(p.Mode(), pmCreateEXEPackage);
    ASSERT_TRUE(p.AddFile(dir.File("p.dat"), new TPackageFileListItem("p.dat")));
    ASSERT_TRUE(p.ClosePackage());
  }
  std::string bytes = ReadFile(exe);
  int64_t total = int64_t(bytes.size());
  // The trailer is the last 20 bytes of the file: a 4-byte tag, then the start and the size with 8
  // bytes each. Hence the tag at total - 20, the start at total - 16 and the size at total - 8.
  ASSERT_EQ(bytes.substr(size_t(total - 20), 4), "EPKG");
  int64_t start, size, headerSize;
  std::memcpy(&start, bytes.data() + total - 16, 8);
  std::memcpy(&size, bytes.data() + total - 8, 8);
  // The appended container begins at oldSize, and the size field of its header lies at offset 24,
  // just as in a container that is a file of its own.
  std::memcpy(&headerSize, bytes.data() + oldSize + 24, 8);
  EXPECT_EQ(start, oldSize);
  EXPECT_EQ(size, total - oldSize - 8);  // the container plus the first 12 trailer bytes
  EXPECT_EQ(headerSize, total - oldSize);  // the header counts the whole trailer
  EXPECT_EQ(bytes.substr(0, size_t(oldSize)), ReadFile("/bin/true"));
  // The copied program is run after the container was added; its own bytes are unchanged and the
  // container merely follows them.
  EXPECT_EQ(system(exe.c_str()), 0);

  TPackager r;
  EXPECT_TRUE(r.IsEXEPackage(exe));
  EXPECT_FALSE(r.OpenPackage(exe));  // no DNF file at its start
  ASSERT_TRUE(r.OpenEXEPackage(exe));
  EXPECT_EQ(r.Mode(), pmReadEXEPackage);
  EXPECT_EQ(Drain(r.GetFile("P.DAT")), payload);

  int status = -1;
  std::string info = RunCommand(Reader() + " info " + exe, &status);
  ASSERT_EQ(status, 0) << info;
  EXPECT_NE(info.find("offset " + std::to_string(oldSize)), std::string::npos) << info;
  ASSERT_EQ(system((Reader() + " extract " + exe + " p.dat " + dir.File("p.out")).c_str()), 0);
  EXPECT_EQ(system(("cmp -s " + dir.File("p.out") + " " + dir.File("p.dat")).c_str()), 0);
}

// The sizes of the worked example: a 1000-byte executable and a 500-byte container.
TEST(PackagerTest, TrailerOfA500ByteContainer) {
  TempDir dir;
  std::string exe = dir.File("prog.exe");
  WriteFile(exe, std::string(1000, 'x'));
  // 32 header + 12 data chunk + n data + 12 list chunk + 4+3+20 class name + 4+16+4+3+1 item
  //   = 111 + n; 488 bytes of container before the trailer's 12 make size 500.
  std::string data(488 - 111, 'd');
  TPackager p;
  ASSERT_TRUE(p.CreateExePackage(exe));
  TMemoryStream ms;
  ms.WriteBuffer(data.data(), int64_t(data.size()));
  ASSERT_TRUE(p.AddStream(ms, new TPackageFileListItem("n")));
  ASSERT_TRUE(p.ClosePackage());
  std::string bytes = ReadFile(exe);
  ASSERT_EQ(bytes.size(), 1000u + 488 + 20);
  int64_t start, size;
  std::memcpy(&start, bytes.data() + bytes.size() - 16, 8);
  std::memcpy(&size, bytes.data() + bytes.size() - 8, 8);
  EXPECT_EQ(start, 1000);
  EXPECT_EQ(size, 500);
  TPackager r;
  ASSERT_TRUE(r.OpenEXEPackage(exe));
  EXPECT_EQ(Drain(r.GetFile("n")), data);
  EXPECT_FALSE(r.OpenEXEPackage(dir.File("missing.exe")));
}

// The pointers are compared, not just the names: the lookup answers the item held by the list.
// Bytes outside ASCII have to agree exactly, and the folder is part of the name, so "a.txt" does
// not find "dir/a.txt".
TEST(PackagerTest, FindFilenameFoldsOnlyAsciiLetters) {
  TFileList list;
  list.Add(new TPackageFileListItem("dir/a.txt"));
  list.Add(new TPackageFileListItem("\xC3\xA4.txt"));  // ä
  EXPECT_EQ(list.FindFilename("DIR/A.TXT"), list.First());
  EXPECT_EQ(list.FindFilename("dir/a.txt"), list.First());
  EXPECT_EQ(list.FindFilename("\xC3\xA4.TXT"), list.Last());
  EXPECT_EQ(list.FindFilename("\xC3\x84.txt"), nullptr);  // Ä is another name
  EXPECT_EQ(list.FindFilename("a.txt"), nullptr);
}

// Masks stand one to a line, and an item is taken when the part after its last slash or backslash
// fits one of them, letter case ignored. A mask has to cover that whole part: "*.png" leaves out
// "d.png.bak", "e?.gif" leaves out "e22.gif", and "img*" finds nothing because the folder is not
// looked at.
TEST(PackagerTest, ScanForFilesMatchesTheNamePartAgainstEveryMask) {
  TFileList list;
  for (const char* n : {"img/a.PNG", "img\\b.jpg", "c.txt", "d.png.bak", "e1.gif", "e22.gif"})
    list.Add(new TPackageFileListItem(n));
  struct Case {
    std::string Masks;
    std::vector<std::string> Want;
  };
  for (const Case& c : std::vector<Case>{{"*.png", {"img/a.PNG"}},
                                          {"*.png\r\n*.JPG", {"img/a.PNG", "img\\b.jpg"}},
                                          {"e?.gif", {"e1.gif"}},
                                          {"[bc].*", {"img\\b.jpg", "c.txt"}},
                                          {"img*", {}},
                                          {"", {}}}) {
    std::unique_ptr<TFileList> found(list.ScanForFiles(c.Masks));
    // The result refers to items that still belong to the searched list, so deleting it must not
    // delete them. The searched list has to outlive it.
    EXPECT_FALSE(found->OwnsObjects());
    std::vector<std::string> names;
    for (int32_t i = 0; i < found->Count(); ++i) names.push_back(found->Items(i)->Filename);
    EXPECT_EQ(names, c.Want) << c.Masks;
  }
}

TEST(PackagerTest, AddFilesCountsTheFilesStored) {
  TempDir dir;
  WriteFile(dir.File("one"), "1");
  WriteFile(dir.File("three"), "333");
  TStringList names;
  names.Add(dir.File("one"));
  names.Add(dir.File("two"));  // missing
  names.Add(dir.File("three"));
  TPackager p;
  ASSERT_TRUE(p.CreatePackage(dir.File("x.pak")));
  // A missing file does not end the run: "two" is passed over, "three" is still stored, and the
  // count is 2 for three names.
  EXPECT_EQ(p.AddFiles(names), 2);
  ASSERT_TRUE(p.ClosePackage());
  ASSERT_TRUE(p.OpenPackage(dir.File("x.pak")));
  ASSERT_EQ(p.Files().Count(), 2);
  // AddFiles stores each file under the name it was handed, here the full path, so the lookup
  // needs that full path too.
  EXPECT_EQ(Drain(p.GetFile(dir.File("one"))), "1");
  EXPECT_EQ(Drain(p.GetFile(dir.File("three"))), "333");
  EXPECT_EQ(p.GetFile(dir.File("two")), nullptr);
}

// The write stream grows as bytes arrive; the stored file is exactly what was written,
// and a second write stream cannot open while one is open.
TEST(PackagerTest, WriteStreamTakesTheBytesWrittenPieceByPiece) {
  TempDir dir;
  std::string pak = dir.File("w.pak");
  std::string content = RandomBytes(100000, 9);
  TPackager p;
  // Without a container in creation there is nothing to write to, so the answer is null.
  EXPECT_EQ(p.BeginWriteStream(new TPackageFileListItem("no container")), nullptr);
  ASSERT_TRUE(p.CreatePackage(pak));
  TStream* w = p.BeginWriteStream(new TPackageFileListItem("piece.bin"));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(p.BeginWriteStream(new TPackageFileListItem("second")), nullptr);
  w->WriteBuffer(content.data(), 10);
  w->WriteBuffer(content.data() + 10, int64_t(content.size()) - 10);
  // Ends the file begun above, and a second call has nothing left to end and answers false. The
  // test does not free w itself.
  ASSERT_TRUE(p.EndWriteStream());
  EXPECT_FALSE(p.EndWriteStream());
  ASSERT_TRUE(p.AddStream(*std::make_unique<TMemoryStream>(), new TPackageFileListItem("empty")));
  ASSERT_TRUE(p.ClosePackage());
  ASSERT_TRUE(p.OpenPackage(pak));
  ASSERT_EQ(p.Files().Count(), 2);
  EXPECT_EQ(Drain(p.GetFile("piece.bin")), content);
  EXPECT_EQ(Drain(p.GetFile("empty")), "");
  int status = -1;
  RunCommand(Reader() + " list " + pak, &status);
  EXPECT_EQ(status, 0);
}

// A container being written does not touch the file of that name until it is complete.
TEST(PackagerTest, ExistingFileIsReplacedOnlyByACompleteContainer) {
  TempDir dir;
  std::string pak = dir.File("keep.pak");
  WriteFile(pak, "old content");
  {
    TPackager p;
    ASSERT_TRUE(p.CreatePackage(pak));
    TMemoryStream ms;
    ms.WriteBuffer("new", 3);
    ASSERT_TRUE(p.AddStream(ms, new TPackageFileListItem("n")));
    // Although a file has been added by now, the old content is still in place under the final
    // name. ClosePackage is not called in this test: the packager's destructor at the end of the
    // block completes the container.
    EXPECT_EQ(ReadFile(pak), "old content");
  }
  TPackager r;
  ASSERT_TRUE(r.OpenPackage(pak));
  EXPECT_EQ(Drain(r.GetFile("n")), "new");
  int count = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.Path())) count += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(count, 1);  // no temporary file left behind
}

// Eight threads read different files of one container at once, each getting its bytes.
TEST(PackagerTest, ConcurrentWindowsReadExactBytes) {
  TempDir dir;
  std::string pak = dir.File("mt.pak");
  std::vector<std::string> contents;
  {
    TPackager p;
    ASSERT_TRUE(p.CreatePackage(pak));
    for (int i = 0; i < 8; ++i) {
      // The lengths run from 40000 to 95433 and the seeds differ, so bytes taken from a
      // neighbouring file, or a window cut wrongly, cannot pass as the right content.
      contents.push_back(RandomBytes(size_t(40000 + 7919 * i), uint32_t(100 + i)));
      TMemoryStream ms;
      ms.WriteBuffer(contents.back().data(), int64_t(contents.back().size()));
      ASSERT_TRUE(p.AddStream(ms, new TPackageFileListItem("f" + std::to_string(i))));
    }
    ASSERT_TRUE(p.ClosePackage());
  }
  // The same reads are made over a file opened by name and over a memory stream supplied by the
  // test, where all windows share that one stream.
  for (bool onStream : {false, true}) {
    TPackager r;
    TMemoryStream memory;
    if (onStream) {
      std::string bytes = ReadFile(pak);
      memory.WriteBuffer(bytes.data(), int64_t(bytes.size()));
      ASSERT_TRUE(r.OpenPackage(memory));
    } else {
      ASSERT_TRUE(r.OpenPackage(pak));
    }
    // Each thread counts its mismatches in its own element, so no lock is needed, and the vector
    // is compared after all threads have been joined.
    std::vector<int> bad(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        for (int round = 0; round < 20; ++round) {
          // In any one round the eight threads read eight different files. Over 20 rounds each
          // thread comes to every file at least twice; thread 3, for example, starts with f3 and
          // reaches f0 in round 5.
          TStream* s = r.GetFile("f" + std::to_string((t + round) % 8));
          std::string got;
          // A buffer of 997 bytes makes many short reads for each file, so that the reads of
          // different threads can interleave.
          char buf[997];
          int32_t n;
          while ((n = s->Read(buf, sizeof buf)) > 0) got.append(buf, size_t(n));
          s->Free();
          if (got != contents[size_t((t + round) % 8)]) ++bad[size_t(t)];
        }
      });
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad, std::vector<int>(8, 0)) << (onStream ? "on a stream" : "from a file");
  }
}

// A window stays readable after its packager has closed the container.
TEST(PackagerTest, WindowOutlivesItsPackager) {
  TempDir dir;
  std::string pak = dir.File("l.pak");
  {
    TPackager p;
    ASSERT_TRUE(p.CreatePackage(pak));
    TMemoryStream ms;
    ms.WriteBuffer("lasting", 7);
    ASSERT_TRUE(p.AddStream(ms, new TPackageFileListItem("x")));
    ASSERT_TRUE(p.ClosePackage());
  }
  TStream* s;
  {
    TPackager p;
    ASSERT_TRUE(p.OpenPackage(pak));
    // The stream is fetched inside the block and read after p has been destroyed, so it cannot
    // depend on the packager object.
    s = p.GetFile("x");
  }
  EXPECT_EQ(Drain(s), "lasting");
}

// Damaged containers: list items past the end give bounded windows, negative ones none,
// unknown classes are skipped, truncated files and other formats do not open.
TEST(PackagerTest, DamagedContainersGiveBoundedAnswers) {
  TempDir dir;
  std::string data = "0123456789";
  // "ok" covers the ten data bytes, which start at 32 + 12 = 44. "huge" starts inside them at 50
  // and claims 2^60 bytes, and "far" starts long past the end.
  std::string raw = RawContainer(data, {{"TPackageFileListItem", 44, 10, "ok"},
                                        {"TPackageFileListItem", 50, int64_t(1) << 60, "huge"},
                                        {"TPackageFileListItem", int64_t(1) << 40, 5, "far"},
                                        {"TPackageFileListItem", -5, 5, "negstart"},
                                        {"TPackageFileListItem", 44, -1, "negsize"},
                                        {"TNoSuchClass", 44, 10, "unknown"}});
  WriteFile(dir.File("bad.pak"), raw);
  TPackager p;
  ASSERT_TRUE(p.OpenPackage(dir.File("bad.pak")));
  EXPECT_EQ(p.Files().Count(), 5);
  EXPECT_EQ(p.Files().FindFilename("unknown"), nullptr);
  EXPECT_EQ(Drain(p.GetFile("ok")), data);
  std::string huge = Drain(p.GetFile("huge"));
  EXPECT_EQ(huge.size(), raw.size() - 50);  // held to the container's end
  // A start past the end still gives a stream, but an empty one, whereas a negative start or size
  // gives no stream at all.
  EXPECT_EQ(Drain(p.GetFile("far")), "");
  EXPECT_EQ(p.GetFile("negstart"), nullptr);
  EXPECT_EQ(p.GetFile("negsize"), nullptr);

  // Every truncation of a good container either fails to open or opens with its items
  // bounded; none crashes.
  for (size_t cut = 0; cut < raw.size(); cut += 7) {
    WriteFile(dir.File("cut.pak"), raw.substr(0, cut));
    TPackager q;
    if (!q.OpenPackage(dir.File("cut.pak"))) continue;
    for (int32_t i = 0; i < q.Files().Count(); ++i) {
      TStream* s = q.GetFile(i);
      if (s) {
        EXPECT_LE(Drain(s).size(), cut);
      }
    }
  }
  WriteFile(dir.File("cut.pak"), raw.substr(0, raw.size() - 3));
  // Losing the last 3 bytes is enough for a refusal. p still had bad.pak open before this call,
  // and the failed open leaves it with nothing open.
  EXPECT_FALSE(p.OpenPackage(dir.File("cut.pak")));
  EXPECT_EQ(p.Mode(), pmNone);
  WriteFile(dir.File("other.pak"), RawContainer(data, {}, 0x1501));
  EXPECT_FALSE(p.OpenPackage(dir.File("other.pak")));
  EXPECT_FALSE(p.OpenPackage(dir.File("missing.pak")));
}

TEST(PackagerTest, TrailersOutsideTheFileAreRefused) {
  TempDir dir;
  std::string container = RawContainer("abc", {{"TPackageFileListItem", 44, 3, "abc"}});
  auto trailer = [](int64_t start, int64_t size) {
    std::string t = "EPKG";
    t.append(reinterpret_cast<const char*>(&start), 8);
    t.append(reinterpret_cast<const char*>(&size), 8);
    return t;
  };
  std::string prefix(100, 'p');
  // The size as the writer itself would state it: the container plus the first 12 of the 20
  // trailer bytes.
  int64_t good = int64_t(container.size()) + 12;
  struct Case {
    int64_t Start, Size;
    bool Opens;
  };
  // The container really starts at 100, behind the prefix. Start 0 points at the letters of the
  // prefix, and 1 << 20 lies past the end of the file. A size of 2^62 still opens, because it is
  // held to what the file has, while sizes of 0 and -1 are refused.
  for (const Case& c : {Case{100, good, true}, Case{-1, good, false}, Case{1 << 20, good, false},
                        Case{100, -1, false}, Case{100, 0, false}, Case{0, good, false},
                        Case{100, int64_t(1) << 62, true}, Case{INT64_MAX, INT64_MAX, false}}) {
    WriteFile(dir.File("e.exe"), prefix + container + trailer(c.Start, c.Size));
    TPackager p;
    // IsEXEPackage answers true for all of these rows, since the tag is in place; start and size
    // are judged when the container is opened.
    EXPECT_TRUE(p.IsEXEPackage(dir.File("e.exe")));
    EXPECT_EQ(p.OpenEXEPackage(dir.File("e.exe")), c.Opens) << c.Start << " " << c.Size;
    if (c.Opens) {
      EXPECT_EQ(Drain(p.GetFile("abc")), "abc");
    }
  }
  WriteFile(dir.File("short.exe"), "EPKG");
  TPackager p;
  // Four bytes cannot hold a 20-byte trailer, even though they spell the tag.
  EXPECT_FALSE(p.IsEXEPackage(dir.File("short.exe")));
  EXPECT_FALSE(p.OpenEXEPackage(dir.File("short.exe")));
}

}  // namespace

}  // namespace packager_test
