/*
 * Checks how new EXIF and XMP blocks are put into a JPEG and how the result replaces a stream, an
 * object or a file. Small JPEGs are built from byte strings by Seg; Raw wraps bytes as a block,
 * and JPEGSelector hands the blocks to RewriteJPEGApp1Segments through the routine the save
 * functions ask for. Comparing whole contents shows both the new data and that a failed save
 * leaves the old. Some tests change process-wide state, namely TMPDIR, the file size limit and a
 * signal handler, and put it back before they end.
 */
#include "metadata/Vesk.Exif.GraphicSave.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "metadata/Vesk.Exif.JPEG.h"
#include "tests/metadata/MetadataTestSupport.h"
#include "tests/support/TestSupport.h"

namespace graphic_save_test {

namespace {

// Builds one JPEG segment: FF, the marker, then a big-endian length that counts its own two bytes
// but not the marker's. The seven bytes of "comment" give FF FE 00 09 and then the text. The body
// may hold at most 65533 bytes, or the length no longer fits its 16 bits.
std::string Seg(uint8_t marker, const std::string& body) {
  size_t len = body.size() + 2;
  return std::string{char(0xFF), char(marker), char(len >> 8), char(len & 0xFF)} + body;
}
const std::string SOI = Hex("FF D8"), EOI = Hex("FF D9");
const std::string ExifHead("Exif\0\0", 6);
const std::string XMPSig("http://ns.adobe.com/xap/1.0/\0", 29);
// A big-endian TIFF header whose directory at offset 8 has no entries. An EXIF segment made from
// it is 20 bytes long: marker 2, length 2, signature 6 and these 10.
const std::string Tiff = Hex("4D 4D 00 2A 00 00 00 08 00 00");
const std::string APP0 = Seg(0xE0, "JFIF" + Hex("00 01 01 00 00 01 00 01 00 00"));
const std::string ExifAPP1 = Seg(0xE1, ExifHead + Tiff);
const std::string XMPAPP1 = Seg(0xE1, XMPSig + "<?xpacket begin=''?><x/>");
const std::string DQT = Seg(0xDB, std::string(65, '\x02'));
const std::string COM = Seg(0xFE, "comment");
const std::string SPIFF = Seg(0xE8, std::string("SPIFF\0", 6) + Hex("01 00 02 03 00 00 00 30 00 00 00 40 04 08 05 01 00 00 00 48 00 00 00 48"));
const std::string Scan = Seg(0xDA, Hex("01 01 00 00 3F 00")) + Hex("12 FF 00 34") + EOI;

// Raw bytes as a block to save; an empty one asks for removal.
class TRaw : public TInterfacedObject, public IStreamPersistEx {
 public:
  explicit TRaw(std::string b) : FBytes(std::move(b)) {}
  PWK_QUERY_INTERFACES(TInterfacedObject, IStreamPersistEx)
  void LoadFromStream(TStream& s) override { FBytes = ReadRemainingBytes(s); }
  void SaveToStream(TStream& s) override {
    if (!FBytes.empty()) s.WriteBuffer(FBytes.data(), int64_t(FBytes.size()));
  }
  // True makes the rewrite drop the old segment and write no new one. That differs from a null
  // block pointer, which leaves the old segment as it is.
  bool Empty() override { return FBytes.empty(); }
  std::string FBytes;
};

IPtr<IStreamPersistEx> Raw(const std::string& b) { return IPtr<IStreamPersistEx>(New<TRaw>(b)); }

std::string Rewrite(const std::string& jpeg, IStreamPersistEx* exif, IStreamPersistEx* xmp) {
  TMemoryStream in, out;
  Fill(in, jpeg);
  // Bytes left over from the old content would show up as a tail of z in the returned string, so
  // each comparison also checks that the output is cut to its new length.
  Fill(out, std::string(jpeg.size() + 100, 'z'));  // an old, longer content
  RewriteJPEGApp1Segments(in, out, exif, xmp);
  return Contents(out);
}

// The table fixes where blocks go. A new block takes the place of the old one of its kind. Without
// an old one, EXIF goes behind the APP0s or SPIFF header that directly follow the SOI, and XMP
// goes behind an EXIF that stays or is written, else behind those same APP0s. So SOI, APP0, COM,
// APP0 gets its new segments before the COM.
TEST(RewriteJPEGApp1Test, SegmentOrder) {
  const std::string newTiff = Hex("49 49 2A 00 08 00 00 00");
  IPtr<IStreamPersistEx> newExif = Raw(newTiff), newXmp = Raw("<?xpacket begin=''?><new/>"), none = Raw("");
  struct Case {
    const char* what;
    std::string in;
    IStreamPersistEx *exif, *xmp;
    std::string out;
  } cases[] = {
      {"new EXIF in the old one's place, the APP0 behind it stays", SOI + ExifAPP1 + APP0 + DQT + Scan, newExif.get(),
       nullptr, SOI + Seg(0xE1, ExifHead + newTiff) + APP0 + DQT + Scan},
      {"nil keeps the EXIF behind the COM", SOI + COM + ExifAPP1 + DQT + Scan, nullptr, nullptr,
       SOI + COM + ExifAPP1 + DQT + Scan},
      {"new XMP right after the EXIF", SOI + APP0 + COM + ExifAPP1 + DQT + Scan, nullptr, newXmp.get(),
       SOI + APP0 + COM + ExifAPP1 + Seg(0xE1, XMPSig + "<?xpacket begin=''?><new/>") + DQT + Scan},
      {"new XMP after the APP0s without EXIF", SOI + APP0 + APP0 + DQT + Scan, nullptr, newXmp.get(),
       SOI + APP0 + APP0 + Seg(0xE1, XMPSig + "<?xpacket begin=''?><new/>") + DQT + Scan},
      {"new EXIF and XMP after the leading APP0s", SOI + APP0 + COM + APP0 + DQT + Scan, newExif.get(), newXmp.get(),
       SOI + APP0 + Seg(0xE1, ExifHead + newTiff) + Seg(0xE1, XMPSig + "<?xpacket begin=''?><new/>") + COM + APP0 +
           DQT + Scan},
      {"empty blocks remove both", SOI + APP0 + XMPAPP1 + ExifAPP1 + DQT + Scan, none.get(), none.get(),
       SOI + APP0 + DQT + Scan},
      {"nil keeps both where they are", SOI + XMPAPP1 + APP0 + ExifAPP1 + DQT + Scan, nullptr, nullptr,
       SOI + XMPAPP1 + APP0 + ExifAPP1 + DQT + Scan},
      {"new blocks replace both in their places", SOI + XMPAPP1 + APP0 + ExifAPP1 + DQT + Scan, newExif.get(),
       newXmp.get(),
       SOI + Seg(0xE1, XMPSig + "<?xpacket begin=''?><new/>") + APP0 + Seg(0xE1, ExifHead + newTiff) + DQT + Scan},
      {"new XMP goes where the removed EXIF's place does not stay", SOI + APP0 + COM + ExifAPP1 + DQT + Scan,
       none.get(), newXmp.get(), SOI + APP0 + Seg(0xE1, XMPSig + "<?xpacket begin=''?><new/>") + COM + DQT + Scan},
      {"only the first EXIF APP1 is taken", SOI + ExifAPP1 + COM + ExifAPP1 + DQT + Scan, none.get(), nullptr,
       SOI + COM + ExifAPP1 + DQT + Scan},
      {"other APP1s stay where they are", SOI + Seg(0xE1, "other") + DQT + Scan, newExif.get(), nullptr,
       SOI + Seg(0xE1, ExifHead + newTiff) + Seg(0xE1, "other") + DQT + Scan},
      {"APP segments after the SOS are data", SOI + DQT + Seg(0xDA, "x") + "\x12" + ExifAPP1 + EOI, newExif.get(),
       nullptr, SOI + Seg(0xE1, ExifHead + newTiff) + DQT + Seg(0xDA, "x") + "\x12" + ExifAPP1 + EOI},
      // A SPIFF header must stay the first segment: readers take the picture's size from it.
      {"a SPIFF header stays first", SOI + SPIFF + ExifAPP1 + DQT + Scan, newExif.get(), nullptr,
       SOI + SPIFF + Seg(0xE1, ExifHead + newTiff) + DQT + Scan},
      {"new EXIF behind a SPIFF header", SOI + SPIFF + COM + DQT + Scan, newExif.get(), nullptr,
       SOI + SPIFF + Seg(0xE1, ExifHead + newTiff) + COM + DQT + Scan},
      {"an APP8 of another kind is not a SPIFF header", SOI + Seg(0xE8, "other") + DQT + Scan, newExif.get(), nullptr,
       SOI + Seg(0xE1, ExifHead + newTiff) + Seg(0xE8, "other") + DQT + Scan},
  };
  for (auto& c : cases) EXPECT_EQ(Rewrite(c.in, c.exif, c.xmp), c.out) << c.what;

  // A block that is a JPEG segment is written with its own marker and data.
  IPtr<TUserJPEGSegment> seg(New<TUserJPEGSegment>(0xE1));
  Fill(seg->Data(), ExifHead + newTiff);
  EXPECT_EQ(Rewrite(SOI + DQT + Scan, seg.get(), nullptr), SOI + Seg(0xE1, ExifHead + newTiff) + DQT + Scan);
}

TEST(RewriteJPEGApp1Test, Failures) {
  EXPECT_EQ(Raised([] { Rewrite("GIF89a", nullptr, nullptr); }), "EInvalidJPEGHeader: JPEG header is not valid");
  IPtr<IStreamPersistEx> huge = Raw(std::string(70000, 'x'));
  EXPECT_EQ(Raised([&] { Rewrite(SOI + DQT + Scan, huge.get(), nullptr); }).rfind("EVeskExifException: JPEG segment data is too large", 0), 0u);
  EXPECT_EQ(Raised([] { Rewrite(SOI + Seg(0xE1, "abc"), nullptr, nullptr); }), "EReadError: Stream-Lesefehler");
}

// Returns a selector that sets a rewrite routine when the stream begins as a JPEG and otherwise
// leaves r unset, which the save functions report as EUnsupportedGraphicFormat. Both lambdas copy
// the two pointers, since they run after this function has returned, but own nothing: the blocks
// must outlive the save.
TGraphicSaveRoutineSelector JPEGSelector(IStreamPersistEx* exif, IStreamPersistEx* xmp) {
  return [=](TStream& s, TGraphicSaveRoutine& r) {
    if (StartsWithJPEGSignature(s)) r = [=](TStream& in, TStream& out) { RewriteJPEGApp1Segments(in, out, exif, xmp); };
  };
}

TEST(SaveMetadataToGraphicTest, StreamFormReplacesTheWholeContent) {
  IPtr<IStreamPersistEx> none = Raw("");
  const std::string jpeg = SOI + APP0 + ExifAPP1 + DQT + Scan;
  TMemoryStream s;
  Fill(s, jpeg);
  // A position in the middle of the stream must not matter: the save is expected to take the
  // graphic from its start.
  s.SetPosition(7);
  SaveMetadataToGraphicStream(s, JPEGSelector(none.get(), nullptr));
  EXPECT_EQ(Contents(s), SOI + APP0 + DQT + Scan);  // shorter: no old tail

  // No routine: unchanged; a failing routine: unchanged.
  Fill(s, "GIF89a....");
  EXPECT_EQ(Raised([&] { SaveMetadataToGraphicStream(s, JPEGSelector(none.get(), nullptr)); }),
            "EUnsupportedGraphicFormat: Unsupported graphic format");
  EXPECT_EQ(Contents(s), "GIF89a....");
  Fill(s, jpeg);
  auto failing = [](TStream&, TGraphicSaveRoutine& r) {
    r = [](TStream& in, TStream& out) {
      // Ten bytes are already in the output when the error comes, so a save that wrote straight
      // into the graphic would fail the comparison below.
      out.CopyFrom(in, 10);
      throw EWriteError("disk full");
    };
  };
  EXPECT_THROW(SaveMetadataToGraphicStream(s, failing), EWriteError);
  EXPECT_EQ(Contents(s), jpeg);

  // EXIF data too large for one segment: the save fails and the graphic is unchanged.
  IPtr<IStreamPersistEx> huge = Raw(Tiff + std::string(65534 - 6 - Tiff.size() + 1, 'h'));
  // The 65529 bytes of the block and the 6 of the signature make 65535, over the limit of 65533
  // that the two length bytes leave.
  EXPECT_EQ(Raised([&] { SaveMetadataToGraphicStream(s, JPEGSelector(huge.get(), nullptr)); })
                .rfind("EVeskExifException: JPEG segment data is too large (65535 bytes", 0),
            0u);
  EXPECT_EQ(Contents(s), jpeg);
  // One byte less fits exactly.
  IPtr<IStreamPersistEx> fits = Raw(Tiff + std::string(65533 - 6 - Tiff.size(), 'h'));
  SaveMetadataToGraphicStream(s, JPEGSelector(fits.get(), nullptr));
  // With 65527 bytes in the block the body is 65533, and the length field's own 2 bring it to
  // 65535, which is FF FF. The offset skips the SOI and the APP0, as the new segment took the old
  // EXIF's place.
  EXPECT_EQ(Contents(s).substr(2 + APP0.size(), 4), Hex("FF E1 FF FF"));
}

// The graphic is reached through IStreamPersist: its SaveToStream supplies the old bytes, and the
// rewritten ones come back through one call of LoadFromStream.
TEST(SaveMetadataToGraphicTest, ObjectForm) {
  class TGraphic : public TInterfacedObject, public IStreamPersist {
   public:
    PWK_QUERY_INTERFACES(TInterfacedObject, IStreamPersist)
    void LoadFromStream(TStream& s) override {
      Bytes = ReadRemainingBytes(s);
      ++Loads;
    }
    void SaveToStream(TStream& s) override { s.WriteBuffer(Bytes.data(), int64_t(Bytes.size())); }
    std::string Bytes;
    int Loads = 0;
  };
  IPtr<TGraphic> g(New<TGraphic>());
  g->Bytes = SOI + COM + ExifAPP1 + DQT + Scan;
  IPtr<IStreamPersistEx> exif = Raw(Tiff + "new");
  SaveMetadataToGraphicObject(*g, JPEGSelector(exif.get(), nullptr));
  EXPECT_EQ(g->Bytes, SOI + COM + Seg(0xE1, ExifHead + Tiff + "new") + DQT + Scan);
  EXPECT_EQ(g->Loads, 1);
}

// A JPEG of about 20 MB: above the size that is rewritten in memory.
std::string BigJPEG() {
  std::string entropy(20 * 1024 * 1024, '\x33');
  return SOI + APP0 + COM + ExifAPP1 + DQT + Seg(0xDA, Hex("01 01 00 00 3F 00")) + entropy + EOI;
}

TEST(SaveMetadataToGraphicTest, LargeStreamsGoThroughATemporaryFile) {
  testsupport::TempDir dir;
  // Copied into a string before setenv, which may make the pointer from getenv invalid. An unset
  // TMPDIR and an empty one both become "" here and are both unset at the end.
  std::string keepTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  const std::string big = BigJPEG();
  TMemoryStream s;
  IPtr<IStreamPersistEx> exif = Raw(Tiff + "new");
  const std::string newApp1 = Seg(0xE1, ExifHead + Tiff + "new");

  // The temporary folder is ours: the large rewrite leaves nothing there.
  setenv("TMPDIR", dir.Path().c_str(), 1);
  Fill(s, big);
  SaveMetadataToGraphicStream(s, JPEGSelector(exif.get(), nullptr));
  EXPECT_EQ(Contents(s), SOI + APP0 + COM + newApp1 + big.substr(SOI.size() + APP0.size() + COM.size() + ExifAPP1.size()));
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));

  // A temporary folder that does not exist: a small graphic is still rewritten (in
  // memory), the large one fails to make its file and stays as it was.
  setenv("TMPDIR", (dir.Path() / "missing").c_str(), 1);
  std::string small = SOI + COM + ExifAPP1 + DQT + Scan;
  Fill(s, small);
  SaveMetadataToGraphicStream(s, JPEGSelector(exif.get(), nullptr));
  EXPECT_EQ(Contents(s), SOI + COM + newApp1 + DQT + Scan);
  Fill(s, big);
  EXPECT_THROW(SaveMetadataToGraphicStream(s, JPEGSelector(exif.get(), nullptr)), EFCreateError);
  EXPECT_EQ(s.GetSize(), int64_t(big.size()));
  EXPECT_TRUE(Contents(s) == big);
  // Failed EXPECTs do not leave the test, so TMPDIR is still put back after one and later tests in
  // this process do not inherit the missing folder.
  if (keepTmp.empty())
    unsetenv("TMPDIR");
  else
    setenv("TMPDIR", keepTmp.c_str(), 1);
}

// Lists each name in the folder, so that a temporary file left behind by a save makes the
// comparison fail. The names are sorted because directory_iterator gives no fixed order.
std::vector<std::string> FolderEntries(const std::filesystem::path& p) {
  std::vector<std::string> r;
  for (auto& e : std::filesystem::directory_iterator(p)) r.push_back(e.path().filename().string());
  std::sort(r.begin(), r.end());
  return r;
}

TEST(SaveMetadataToGraphicTest, FileFormReplacesTheFileOnlyWhenTheNewOneIsComplete) {
  testsupport::TempDir dir;
  const std::string file = dir.File("photo.jpg"), other = dir.File("other-link.jpg");
  const std::string jpeg = SOI + COM + ExifAPP1 + DQT + Scan;
  testsupport::WriteFile(file, jpeg);
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  ASSERT_EQ(link(file.c_str(), other.c_str()), 0);

  IPtr<IStreamPersistEx> exif = Raw(Tiff + "new");
  SaveMetadataToGraphicFile(file, JPEGSelector(exif.get(), nullptr));
  EXPECT_EQ(testsupport::ReadFile(file), SOI + COM + Seg(0xE1, ExifHead + Tiff + "new") + DQT + Scan);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // A file with two names stays one file: the other name sees the new content too.
  EXPECT_EQ(testsupport::ReadFile(other), testsupport::ReadFile(file));
  struct stat otherSt {};
  ASSERT_EQ(stat(other.c_str(), &otherSt), 0);
  // The same inode and a link count of 2 show that the content went into the existing file; a new
  // file renamed over photo.jpg would leave the other name with the old content.
  EXPECT_EQ(otherSt.st_ino, st.st_ino);
  EXPECT_EQ(st.st_nlink, 2u);
  EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"other-link.jpg", "photo.jpg"}));

  // A link is followed: the file it names gets the new content, the link stays a link.
  std::filesystem::create_symlink("photo.jpg", dir.File("sym.jpg"));
  IPtr<IStreamPersistEx> none = Raw("");
  SaveMetadataToGraphicFile(dir.File("sym.jpg"), JPEGSelector(none.get(), nullptr));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("sym.jpg")));
  EXPECT_EQ(testsupport::ReadFile(file), SOI + COM + DQT + Scan);

  // Failures: unsupported, a failing routine, a file that cannot be opened for writing.
  const std::string before = testsupport::ReadFile(file);
  testsupport::WriteFile(dir.File("a.gif"), "GIF89a");
  EXPECT_THROW(SaveMetadataToGraphicFile(dir.File("a.gif"), JPEGSelector(nullptr, nullptr)), EUnsupportedGraphicFormat);
  auto failing = [](TStream&, TGraphicSaveRoutine& r) {
    r = [](TStream& in, TStream& out) {
      out.CopyFrom(in, 10);
      throw EWriteError("disk full");
    };
  };
  EXPECT_THROW(SaveMetadataToGraphicFile(file, failing), EWriteError);
  EXPECT_EQ(testsupport::ReadFile(file), before);
  // The failing routine would raise EWriteError, so EFOpenError shows that opening the file comes
  // first. The listing below also shows that no missing.jpg was created.
  EXPECT_THROW(SaveMetadataToGraphicFile(dir.File("missing.jpg"), failing), EFOpenError);
  EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"a.gif", "other-link.jpg", "photo.jpg", "sym.jpg"}));
}

// The replacing file keeps the owner and group of the one it replaces, where the process
// may give them (as root, any; otherwise a group it belongs to).
TEST(SaveMetadataToGraphicTest, FileFormKeepsTheOwnerWherePermitted) {
  testsupport::TempDir dir;
  const std::string file = dir.File("photo.jpg");
  testsupport::WriteFile(file, SOI + COM + ExifAPP1 + DQT + Scan);
  const uid_t uid = geteuid() == 0 ? 4242 : geteuid();
  gid_t gid = geteuid() == 0 ? 4343 : getegid();
  if (geteuid() != 0) {
    gid_t groups[64];
    // With more than 64 groups getgroups returns -1; the loop then does not run, gid stays the
    // process's own and the test is skipped.
    const int n = getgroups(64, groups);
    for (int i = 0; i < n; ++i)
      if (groups[i] != getegid()) gid = groups[i];
  }
  if (uid == geteuid() && gid == getegid()) GTEST_SKIP() << "needs other-owner: no other owner or group may be given here";
  ASSERT_EQ(chown(file.c_str(), uid, gid), 0);
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  IPtr<IStreamPersistEx> exif = Raw(Tiff + "new");
  SaveMetadataToGraphicFile(file, JPEGSelector(exif.get(), nullptr));
  EXPECT_EQ(testsupport::ReadFile(file), SOI + COM + Seg(0xE1, ExifHead + Tiff + "new") + DQT + Scan);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, uid);
  EXPECT_EQ(st.st_gid, gid);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(SaveMetadataToGraphicTest, AFileThatCannotTakeTheWholeResultStaysAsItWas) {
  // The file size limit lets the old file be but not the longer new one: writing the
  // result fails part way. The file must not be left half written.
  testsupport::TempDir dir;
  const std::string file = dir.File("photo.jpg");
  // The old file is 105 + 5000 = 5105 bytes, below the limit of 40000 set later; the new EXIF
  // segment adds 60020, which makes 65125 and crosses it.
  const std::string jpeg = SOI + APP0 + DQT + Scan + std::string(5000, '\x44');
  testsupport::WriteFile(file, jpeg);
  IPtr<IStreamPersistEx> bigExif = Raw(Tiff + std::string(60000, 'e'));

  rlimit keep{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &keep), 0);
  // Crossing the limit sends SIGXFSZ, which by default ends the process. Ignored, it lets the
  // write fail with an error instead, so this has to come before setrlimit.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit lim = keep;
  // Only the soft limit is lowered; an unprivileged process can raise it again as long as the hard
  // limit is left alone.
  lim.rlim_cur = 40000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
  // Raised turns the exception into text, so the limit and the handler are put back before a check
  // can write its failure message.
  std::string err = Raised([&] { SaveMetadataToGraphicFile(file, JPEGSelector(bigExif.get(), nullptr)); });
  setrlimit(RLIMIT_FSIZE, &keep);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(err, "EWriteError: Stream-Schreibfehler");
  EXPECT_EQ(testsupport::ReadFile(file), jpeg);
  EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"photo.jpg"}));
}

}  // namespace

}  // namespace graphic_save_test
