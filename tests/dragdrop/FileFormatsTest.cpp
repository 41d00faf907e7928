// The file formats and shell item lists: DROPFILES blocks, name lists of both widths, the
// single-name formats, name maps, ID lists and "Shell IDList Array" blocks, good and bad.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "DragDropTestSupport.h"
#include "dragdrop/DragDropFile.h"
#include "dragdrop/DragDropPIDL.h"
#include "dragdrop/DragDropStartup.h"
#include "framework/EncodingTools.h"

namespace file_formats_test {

namespace {

// Shifting the value out byte by byte gives little-endian bytes on a host of either byte order:
// Le32(20) is 14 00 00 00.
std::string Le32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
// Builds one shell item. Its leading 16-bit size counts itself as well as the name, so Item("a")
// is the three bytes 03 00 61. An ID list is a run of these closed by kEnd.
std::string Item(const std::string& Name) {
  const size_t cb = Name.size() + 2;
  return std::string{char(cb & 0xFF), char(cb >> 8)} + Name;
}
// Does two jobs: as an item size of 0 it ends an ID list, and as a UTF-16 unit it is the NUL
// behind a wide name. The explicit count is needed because a literal would end at its first NUL.
const std::string kEnd(2, '\0');

// Copies a list into a vector so that one EXPECT_EQ checks count, order and content together.
std::vector<std::string> Names(const TUnicodeStrings& L) {
  std::vector<std::string> r;
  for (int32_t i = 0; i < L.Count(); ++i) r.push_back(L.Get(i));
  return r;
}

// Works on real files, because PathToIDList gives an empty list for a path that does not exist.
class FileFormats : public testing::Test {
 protected:
  static void SetUpTestSuite() { DragDropStartup(); }
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's
    // directories, which TearDown deletes whole.
    root = std::filesystem::temp_directory_path() / ("dd-files-" + std::to_string(::getpid()));
    for (const char* d : {"a/x", "a/y", "b"}) std::filesystem::create_directories(root / d);
    for (const char* f : {"a/x/1.jpg", "a/x/2.jpg", "a/y/3.jpg", "b/4.jpg"}) std::ofstream(root / f) << "x";
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  std::string P(const char* Rel) const { return (root / Rel).string(); }
  std::filesystem::path root;
};

// The size is the 20-byte header, two names of (8 + 1) * 2 = 18 bytes each, and a 2-byte NUL that
// ends the list: 20 + 36 + 2 = 58.
TEST_F(FileFormats, TwoEightCharacterNamesIn58Bytes) {
  TFileClipboardFormat f;
  f.Files().Add("/a/b.jpg");
  f.Files().Add("/c/d.jpg");
  ASSERT_EQ(f.GetBufferSize(), 58);
  // Filled with a non-zero byte, so the zeros compared below must have been written by
  // SaveToBuffer and cannot be left over.
  std::string b(58, '\x55');
  ASSERT_TRUE(f.SaveToBuffer(b.data(), 58));
  // The header holds the offset of the names (20), twelve zero bytes for the drop point and its
  // flag, and 1 for wide names.
  EXPECT_EQ(b.substr(0, 20), Le32(20) + std::string(12, '\0') + Le32(1));
  EXPECT_EQ(b.substr(20), EncodingTools::UTF8ToUTF16LE("/a/b.jpg") + kEnd + EncodingTools::UTF8ToUTF16LE("/c/d.jpg") +
                              kEnd + kEnd);
  TFileClipboardFormat back;
  ASSERT_TRUE(back.LoadFromBuffer(b.data(), 58));
  EXPECT_EQ(Names(back.Files()), (std::vector<std::string>{"/a/b.jpg", "/c/d.jpg"}));
  // A header with no room for names behind it is refused on reading, and a buffer of that size is
  // refused on writing.
  EXPECT_FALSE(back.LoadFromBuffer(b.data(), 20));
  EXPECT_FALSE(f.SaveToBuffer(b.data(), 20));
}

// An empty Names column means that the read must fail. In the odd-sized list the lone third byte
// is no full unit and is dropped. In the last case the names start at offset 4: the twelve q bytes
// are read as a name, and the zero bytes of the wide flag behind them end it.
TEST_F(FileFormats, DropFilesBlocksFromOutside) {
  // Used by the cases whose names follow the header directly. The others build their own header
  // because their offset varies.
  const std::string header = Le32(20) + std::string(12, '\0');
  const struct {
    const char* What;
    std::string Block;
    std::vector<std::string> Names;
  } cases[] = {
      {"ansi", Le32(20) + std::string(12, '\0') + Le32(0) + "a\xe9" + std::string(1, '\0') + "b" + std::string(2, '\0'),
       {"aé", "b"}},
      {"pFiles past the block", Le32(1000) + std::string(12, '\0') + Le32(1) + "a\0\0\0", {}},
      {"pFiles at the end", Le32(26) + std::string(12, '\0') + Le32(1) + "a\0\0\0\0\0", {}},
      {"odd-sized wide list", header + Le32(1) + std::string("a\0b", 3), {"a"}},
      {"unterminated wide name", header + Le32(1) + std::string("a\0b\0", 4), {"ab"}},
      {"unterminated ansi name", header + Le32(0) + "abc", {"abc"}},
      {"stops at the first empty name", header + Le32(0) + std::string("a\0\0b\0\0", 6), {"a"}},
      {"U+0100 is read in full", header + Le32(1) + std::string("\x00\x01z\0\0\0\0\0", 8), {"Āz"}},
      {"pFiles into the header", Le32(4) + std::string(12, 'q') + Le32(0), {"qqqqqqqqqqqq"}},
  };
  for (const auto& c : cases) {
    TUnicodeStringList l;
    // The old entry must be gone after a failed read as well as after a good one, since the list
    // is compared in full both times.
    l.Add("stale");
    EXPECT_EQ(ReadDropFiles(c.Block.data(), c.Block.size(), l), !c.Names.empty()) << c.What;
    EXPECT_EQ(Names(l), c.Names) << c.What;
  }
}

TEST_F(FileFormats, NameListsOfBothWidths) {
  TUnicodeStringList in;
  in.Add("one é");
  in.Add("日本");
  for (bool wide : {true, false}) {
    // Larger than either form needs, so the reader has to stop at the empty name that ends the
    // list and not at the end of the buffer.
    std::string b(64, '\0');
    ASSERT_TRUE(WriteNameList(b.data(), b.size(), wide, in));
    TUnicodeStringList out;
    ASSERT_TRUE(ReadNameList(b.data(), b.size(), wide, out));
    EXPECT_EQ(Names(out), (std::vector<std::string>{"one é", wide ? "日本" : "??"}));
  }
  // Nothing past the buffer: a name that does not fit is left out.
  std::string small(8, '\0');
  TUnicodeStringList big;
  big.Add("abcdefgh");
  // Eight characters and their NUL need nine bytes, one more than there are. No part of the name
  // may be stored, so the buffer must still be all zeros.
  EXPECT_FALSE(WriteNameList(small.data(), small.size(), false, big));
  EXPECT_EQ(small, std::string(8, '\0'));
  const std::string one("a", 1);
  TUnicodeStringList l;
  EXPECT_FALSE(ReadNameList(one.data(), 1, true, l));  // a 1-byte wide map
  // A narrow name may end at the end of the buffer without a NUL.
  EXPECT_TRUE(ReadNameList(one.data(), 1, false, l));
  EXPECT_EQ(Names(l), (std::vector<std::string>{"a"}));
  // A null pointer is refused even when the size claims ten bytes.
  EXPECT_FALSE(ReadNameList(nullptr, 10, false, l));
}

// A single-name format can carry just one path, so AssignTo passes on the first of the list and
// drops the rest.
TEST_F(FileFormats, SingleNamesAndMaps) {
  TFileDataFormat files(dfdProvider);
  files.Files().Add("/x/first.jpg");
  files.Files().Add("/x/second.jpg");
  TUnicodeFilenameClipboardFormat wide;
  TAnsiFilenameClipboardFormat ansi;
  ASSERT_TRUE(files.AssignTo(&wide));
  ASSERT_TRUE(files.AssignTo(&ansi));
  EXPECT_EQ(wide.Filename(), "/x/first.jpg");
  EXPECT_EQ(ansi.Filename(), "/x/first.jpg");
  // "FileNameW" appends, "FileName" replaces.
  EXPECT_TRUE(files.Assign(&wide));
  EXPECT_EQ(files.Files().Count(), 3);
  EXPECT_TRUE(files.Assign(&ansi));
  EXPECT_EQ(Names(files.Files()), (std::vector<std::string>{"/x/first.jpg"}));
  TFileDataFormat empty(dfdProvider);
  // A file list without names has no first name to give, so the assignment fails.
  EXPECT_FALSE(ansi.Assign(&empty));

  TFileMapDataFormat maps(dfdProvider);
  maps.FileMaps().Add("neu.jpg");
  maps.FileMaps().Add("ü.jpg");
  TUnicodeFilenameMapClipboardFormat wmap;
  TAnsiFilenameMapClipboardFormat amap;
  ASSERT_TRUE(maps.AssignTo(&wmap));
  ASSERT_TRUE(maps.AssignTo(&amap));
  // Counted in characters: "neu.jpg" and its NUL are 8, "ü.jpg" and its NUL are 6, and one more
  // NUL ends the list, 15 in all. The wide form doubles that to 30 bytes. The ANSI form counts the
  // umlaut as one byte, although it takes two in UTF-8.
  EXPECT_EQ(wmap.GetBufferSize(), 2 * (8 + 6 + 1));
  EXPECT_EQ(amap.GetBufferSize(), 8 + 6 + 1);
  std::string b(size_t(amap.GetBufferSize()), '\x7f');
  ASSERT_TRUE(amap.SaveToBuffer(b.data(), int32_t(b.size())));
  EXPECT_EQ(b, std::string("neu.jpg\0\xfc.jpg\0\0", 15));
}

TEST_F(FileFormats, IDListsOfPaths) {
  const std::string one = PathToIDList(P("a/x/1.jpg"));
  ASSERT_FALSE(one.empty());
  EXPECT_EQ(IDListToPath(one), P("a/x/1.jpg"));
  // The root is the list without items, just the terminator. An empty string is different: it
  // means that no list could be made.
  EXPECT_EQ(PathToIDList("/"), kEnd);
  EXPECT_EQ(IDListToPath(kEnd), "/");
  EXPECT_EQ(PathToIDList(P("a/none.jpg")), "");
  EXPECT_EQ(PathToIDList("relative/x"), "");
  EXPECT_EQ(IDListToPath(Item("a/b") + kEnd), "");  // no file-system object
  EXPECT_EQ(IDListToPath(Item(std::string(300, 'n')) + kEnd), "");  // beyond the path buffer
  // The terminator of the first list has to go, or a reader would stop there and never reach the
  // second: 3 + 3 + 2 = 8 bytes.
  EXPECT_EQ(ConcatIDLists(Item("a") + kEnd, Item("b") + kEnd), Item("a") + Item("b") + kEnd);
}

TEST_F(FileFormats, CommonFolders) {
  // The last three cases hold the same files in different orders. Two of the files share "a" and
  // the third lies in "b", so the result must shrink to the root wherever the odd one stands.
  const struct {
    std::vector<const char*> Files;
    const char* Folder;
  } cases[] = {
      {{"a/x/1.jpg", "a/x/2.jpg"}, "a/x"},
      {{"a/x/1.jpg", "a/y/3.jpg"}, "a"},
      {{"a/x/1.jpg", "a/y/3.jpg", "b/4.jpg"}, ""},
      {{"b/4.jpg", "a/x/1.jpg", "a/y/3.jpg"}, ""},
      {{"a/y/3.jpg", "b/4.jpg", "a/x/1.jpg"}, ""},
  };
  for (const auto& c : cases) {
    TUnicodeStringList paths;
    for (const char* f : c.Files) paths.Add(P(f));
    const std::string folder = CommonFolderIDList(paths);
    // An empty Folder stands for the root directory. It is compared as root.string(), because
    // P("") would add a trailing separator.
    EXPECT_EQ(IDListToPath(folder), *c.Folder ? P(c.Folder) : root.string()) << c.Files.size();
    TPIDLList list;
    ASSERT_TRUE(PathsToIDLists(paths, list));
    // Entry 0 is the common folder and the files follow, hence one more than the number of paths.
    EXPECT_EQ(list.Count(), int32_t(c.Files.size()) + 1);
    // Joins the folder with each item on reading, so index 0 is the first file and not the folder.
    TPIDLsToFilenamesStrings names(&list);
    for (size_t i = 0; i < c.Files.size(); ++i) EXPECT_EQ(names.Get(int32_t(i)), P(c.Files[i]));
  }
  TUnicodeStringList bad;
  bad.Add(P("a/x/1.jpg"));
  bad.Add("/no/such/x.jpg");
  EXPECT_THROW(CommonFolderIDList(bad), Exception);
  TUnicodeStringList missing;
  missing.Add(P("a/x/1.jpg"));
  // The first path is good and the second is not: neither the entry already present nor a
  // half-built result may remain.
  missing.Add(P("a/x/gone.jpg"));
  TPIDLList list;
  list.Add(kEnd);
  EXPECT_FALSE(PathsToIDLists(missing, list));
  EXPECT_EQ(list.Count(), 0);
}

TEST_F(FileFormats, ShellIDListArrayBlocks) {
  TPIDLClipboardFormat f;
  TUnicodeStringList paths;
  paths.Add(P("a/x/1.jpg"));
  paths.Add(P("a/x/2.jpg"));
  // Assigning to the name view fills the ID lists behind it: the folder and two items.
  f.Filenames().Assign(&paths);
  ASSERT_EQ(f.PIDLs().Count(), 3);
  std::string b(size_t(f.GetBufferSize()), '\0');
  ASSERT_TRUE(f.SaveToBuffer(b.data(), int32_t(b.size())));
  // The block starts with the number of items, which leaves out the folder, followed by one offset
  // more than that. The folder therefore starts at 4 + 3 * 4 = 16.
  EXPECT_EQ(b.substr(0, 8), Le32(2) + Le32(16));
  EXPECT_EQ(b.substr(8, 4), Le32(16 + uint32_t(f.PIDLs().GetString(0).size())));
  TPIDLClipboardFormat back;
  ASSERT_TRUE(back.LoadFromBuffer(b.data(), int32_t(b.size())));
  EXPECT_EQ(Names(back.Filenames()), Names(paths));
  // The view writes nothing.
  back.Filenames().Clear();
  back.Filenames().Put(0, "x");
  back.Filenames().Delete(0);
  EXPECT_EQ(back.Filenames().Count(), 2);
  // The view counts files, so with three ID lists its last valid index is 1.
  EXPECT_THROW(back.Filenames().Get(2), Exception);
}

TEST_F(FileFormats, BadShellIDListArraysAreRefused) {
  const std::string folder = Item("tmp") + kEnd;  // 7 bytes
  const std::string item = Item("f.jpg") + kEnd;  // 9 bytes
  // In the good block the table takes 4 + 2 * 4 = 12 bytes, so the folder is at 12 and the item at
  // 12 + 7 = 19. The huge counts would wrap in 32 bits: 2^32-1 plus one is 0, and 4 * (2^31 + 1)
  // is 4. In the overlapping case the first item's list runs from 23 to 31 and the second offset
  // is 26. Given its own terminator it ends at 28, where the second may begin.
  const struct {
    const char* What;
    std::string Block;
    bool Read;
  } cases[] = {
      {"good", Le32(1) + Le32(12) + Le32(19) + folder + item, true},
      {"only the folder", Le32(0) + Le32(8) + folder + std::string(4, '\0'), false},
      {"cidl 2^31", Le32(0x80000000u) + Le32(12) + Le32(19) + folder + item, false},
      {"cidl 2^32-1", Le32(0xFFFFFFFFu) + Le32(12) + Le32(19) + folder + item, false},
      {"offset past the block", Le32(1) + Le32(12) + Le32(0xFFFFFFF0u) + folder + item, false},
      {"list runs past the block", Le32(1) + Le32(12) + Le32(19) + folder + item.substr(0, 8), false},
      {"cb 0 at once is the desktop", Le32(1) + Le32(12) + Le32(19) + folder + kEnd + std::string(7, 'z'), true},
      {"cb 1", Le32(1) + Le32(12) + Le32(19) + folder + std::string("\x01\x00", 2) + std::string(7, 'z'), false},
      {"cb past the block", Le32(1) + Le32(12) + Le32(19) + folder + std::string("\xff\x7f", 2) + "abcdefg", false},
      {"short", Le32(1) + Le32(12), false},
      // The second item points into the first one's list: the lists overlap.
      {"overlapping lists", Le32(2) + Le32(16) + Le32(23) + Le32(26) + folder + Item("a") + Item("b") + kEnd, false},
      {"two items after each other", Le32(2) + Le32(16) + Le32(23) + Le32(28) + folder + Item("a") + kEnd + Item("b") + kEnd,
       true},
  };
  for (const auto& c : cases) {
    TPIDLList list;
    list.Add(kEnd);
    EXPECT_EQ(ReadIDListArray(c.Block.data(), c.Block.size(), list), c.Read) << c.What;
    // A refused block may leave the earlier entry or clear it, but must not add to it.
    if (!c.Read) { EXPECT_LE(list.Count(), 1) << c.What; }
  }
}

// 16,383 offsets into one list that fills the rest of a 128 KiB block: read as copies this
// took the block's size once per offset (2 GiB); the overlap is refused after one walk.
TEST_F(FileFormats, OffsetsIntoOneLongListAreRefused) {
  // The table ends at 4 + 4 * 16384 = 65540, and every offset, the folder's included, points
  // there.
  const uint32_t cidl = 16383, table = 4 + 4 * (cidl + 1), size = 128 * 1024;
  std::string block = Le32(cidl);
  for (uint32_t i = 0; i <= cidl; ++i) block += Le32(table);
  while (block.size() + 2 < size) block += std::string("\x02\x00", 2);  // empty-named items
  // The loop stops at 131070 bytes, so this terminator brings the block to exactly 128 KiB.
  block += kEnd;
  TPIDLList list;
  EXPECT_FALSE(ReadIDListArray(block.data(), block.size(), list));
  EXPECT_EQ(list.Count(), 0);
  // The same list once, with one item after it, reads.
  std::string one = Le32(1) + Le32(12) + Le32(12 + uint32_t(block.size() - table));
  // The long list takes 131072 - 65540 = 65532 bytes, which puts the item at 65544. Its length
  // alone is no reason to refuse it.
  one += block.substr(table) + Item("x") + kEnd;
  EXPECT_TRUE(ReadIDListArray(one.data(), one.size(), list));
  EXPECT_EQ(list.Count(), 2);
}

TEST_F(FileFormats, TheFileDataFormatReadsShellItems) {
  TPIDLClipboardFormat f;
  TUnicodeStringList paths;
  // The files lie in different folders, so their items are relative to the root and carry more
  // than a file name.
  paths.Add(P("a/y/3.jpg"));
  paths.Add(P("b/4.jpg"));
  f.Filenames().Assign(&paths);
  TFileDataFormat files(dfdProvider);
  ASSERT_TRUE(files.Assign(&f));
  EXPECT_EQ(Names(files.Files()), Names(paths));
  TPIDLDataFormat pidl(nullptr);
  TFileClipboardFormat hdrop;
  hdrop.Files().Assign(&paths);
  // The opposite direction: plain paths become ID lists, and the name view turns them back into
  // the same paths.
  ASSERT_TRUE(pidl.Assign(&hdrop));
  EXPECT_EQ(Names(pidl.Filenames()), Names(paths));
}

}  // namespace

}  // namespace file_formats_test
