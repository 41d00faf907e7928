// The image library's PostScript writer (document comments, page placement, page count,
// image data blocks) and the metafile probes; the pages' rendering is checked by
// ghostscript in the raster_formats oracle.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "imaging/core/util/IEGeometry.h"
#include "imaging/io/raster/psfilt.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ps_writer_test {

using imagingtest::MemBytes;

namespace {

// A memory stream whose positions start far beyond 4 GiB, as in a long document.
class TFarStream : public TStream {
 public:
  // This is 5368709120, past the 32-bit range. A position cut to 32 bits would come out as
  // 1073741824 and land in front of the base instead of inside the document.
  static constexpr int64_t kBase = int64_t(5) << 30;
  int32_t Read(void* b, int32_t n) override { return fMem.Read(b, n); }
  int32_t Write(const void* b, int32_t n) override { return fMem.Write(b, n); }
  // Only an offset from the beginning carries the base, so only that one is reduced before it
  // reaches the memory stream. Offsets from the current position or the end are distances and pass
  // unchanged. The result is lifted again in each case: Seek(kBase + 10, soBeginning) moves fMem
  // to 10 and returns kBase + 10.
  int64_t Seek(int64_t o, TSeekOrigin origin) override {
    if (origin == soBeginning) o -= kBase;
    return fMem.Seek(o, origin) + kBase;
  }
  // A size is measured from position zero like an absolute offset, so the base comes off here too.
  void SetSize(int64_t n) override { fMem.SetSize(n - kBase); }
  TMemoryStream fMem;
};

// Runs the writer's three steps in their order on one stream: header, pages, trailer. A null
// bitmap is skipped, so callers pass one to three pages. The document is left in the stream; the
// returned string is always empty.
std::string Lines(TStream& s, TIEBitmap* a, TIEBitmap* b, TIEBitmap* c, TIOParamsVals& p) {
  // The progress record keeps only a pointer to this flag, so the flag has to live until the last
  // page is written. It stays false, so no abort is requested.
  std::atomic<bool> ab{false};
  TProgressRec pr;
  pr.Aborting = &ab;
  std::unique_ptr<TPostScriptContext> doc = WritePSHeader(s, p);
  for (TIEBitmap* bmp : {a, b, c})
    if (bmp) AddPSPage(*doc, s, bmp, p, pr);
  WritePSTrailer(doc, s);
  // The trailer takes the context by its owning pointer and must leave it null, so no page can be
  // added after the end.
  EXPECT_EQ(doc, nullptr);
  return "";
}

// Writes at most the first three bitmaps of the list; a fourth would be ignored without a failure.
std::string Doc(std::vector<TIEBitmap*> pages, TIOParamsVals& p) {
  TMemoryStream s;
  Lines(s, pages.size() > 0 ? pages[0] : nullptr, pages.size() > 1 ? pages[1] : nullptr,
        pages.size() > 2 ? pages[2] : nullptr, p);
  return MemBytes(s);
}

size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// The creation date line without its date.
std::string NoDate(std::string s) {
  // The line break after the date stays, so the neighbouring lines remain separate. In a text
  // without this comment the search gives npos and erase throws, which fails the test rather than
  // comparing undated text.
  const size_t a = s.find("%%CreationDate: ");
  const size_t b = s.find("\r\n", a);
  return s.erase(a, b - a);
}

}  // namespace

TEST(PsWriter, HeaderAndPages) {
  TIEBitmap bw(16, 4, ie1g), rgb(3, 2, ie24RGB);
  for (int x = 0; x < 16; ++x) bw.SetPixels_ie1g(x, 1, x % 3 == 0);
  TIOParamsVals p;
  const std::string one = Doc({&bw}, p);
  EXPECT_EQ(one.substr(0, 36), "%!PS-Adobe-3.0\r\n%%Creator: Imaging\r\n");
  EXPECT_NE(one.find("\r\n%%Title: No Title\r\n"), std::string::npos);
  // The page count is padded to six characters, which leaves room to write the final count over it
  // without moving what follows. The box ends at 594 and 841, one less than the default paper of
  // 595 by 842, while the translation uses the full 842.
  EXPECT_NE(one.find("\r\n%%DocumentData: Clean7Bit\r\n%%LanguageLevel: 2\r\n%%Pages: 1     \r\n"
                     "%%BoundingBox: 0 0 594 841\r\n%%EndComments\r\n%%Page: 1 1\r\n0 842 translate\r\n"),
            std::string::npos);
  EXPECT_NE(one.find("/K -1 /BlackIs1 true /Columns 16 /Rows 4 "), std::string::npos);
  EXPECT_EQ(one.substr(one.size() - 39), "%%EndData\r\nshowpage\r\n%%Trailer\r\n%%EOF\r\n");
  // Three pages: counted, numbered, the trailer after the third.
  const std::string three = Doc({&bw, &rgb, &bw}, p);
  EXPECT_NE(three.find("%%Pages: 3     \r\n"), std::string::npos);
  EXPECT_NE(three.find("%%Page: 1 1\r\n"), std::string::npos);
  EXPECT_NE(three.find("%%Page: 2 2\r\n"), std::string::npos);
  EXPECT_NE(three.find("%%Page: 3 3\r\n"), std::string::npos);
  EXPECT_EQ(Count(three, "showpage"), 3u);
  EXPECT_EQ(three.rfind("%%Trailer"), three.size() - 18);
  // A colour page of h rows: 3h run-length blocks.
  const std::string colour = Doc({&rgb}, p);
  EXPECT_NE(colour.find("/rstr 3 string def\r\n"), std::string::npos);
  // True asks colorimage for a separate data source per component, which is why each row yields
  // three blocks: 2 rows of 3 make the 6 endings counted below.
  EXPECT_NE(colour.find("true 3\r\n%%BeginData:      "), std::string::npos);
  EXPECT_EQ(Count(colour, "~>\r\n"), 6u);
  // One call or three give the same document but for its date.
  TMemoryStream s;
  std::atomic<bool> ab{false};
  TProgressRec pr;
  pr.Aborting = &ab;
  SavePSStream(s, &bw, p, pr);
  EXPECT_EQ(NoDate(MemBytes(s)), NoDate(one));
}

// BeginData counts the base-85 characters: the data's characters without line breaks and
// closing "~>".
TEST(PsWriter, DataSizeAndCodings) {
  TIEBitmap bw(200, 30, ie1g), rgb(90, 5, ie24RGB);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 200; ++x) bw.SetPixels_ie1g(x, y, (x * x + y) % 7 < 3);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 90; ++x) rgb.SetPixels(x, y, MakeRGB(uint8_t(x * 3), uint8_t(y * 40), uint8_t(x ^ y)));
  struct Case {
    const char* What;
    TIEBitmap* Bmp;
    TIOPSCompression Comp;
    const char* Source;
  };
  const std::vector<Case> cases = {
      {"G4", &bw, ioPS_G4FAX, "/K -1 /BlackIs1 true"},
      {"G3", &bw, ioPS_G3FAX2D, "/K 1 /BlackIs1 true"},
      {"one bit run-length", &bw, ioPS_RLE, "currentfile /ASCII85Decode filter /RunLengthDecode filter\r\n%%BeginData"},
      {"one bit asked as JPEG: run-length", &bw, ioPS_JPEG, "currentfile /ASCII85Decode filter /RunLengthDecode filter\r\n%%BeginData"},
      {"colour JPEG", &rgb, ioPS_JPEG, "/DCTDecode filter\r\nfalse 3\r\n"},
      {"colour run-length", &rgb, ioPS_RLE, "/bstr 90 string def"},
  };
  for (const Case& c : cases) {
    TIOParamsVals p;
    p.PS_Compression = c.Comp;
    const std::string d = Doc({c.Bmp}, p);
    EXPECT_NE(d.find(c.Source), std::string::npos) << c.What;
    const size_t at = d.find("%%BeginData:      ");
    ASSERT_NE(at, std::string::npos) << c.What;
    const size_t eol = d.find("\r\n", at);
    // The label and its spaces take 18 characters. stoll skips any further padding and stops at
    // the blank before "ASCII Bytes".
    const int64_t n = std::stoll(d.substr(at + 18, eol - at - 18));
    EXPECT_EQ(d.substr(eol - 12, 12), " ASCII Bytes") << c.What;
    // The operator's own line lies between the BeginData line and the data but is not part of the
    // count, so counting starts behind its 7 characters. The search also matches the tail of
    // "colorimage".
    const size_t data = d.find("image\r\n", eol) + 7;
    const size_t end = d.find("%%EndData", data);
    int64_t chars = 0;
    for (size_t k = data; k < end; ++k) chars += d[k] != '\r' && d[k] != '\n';
    // Each block's "~>" was counted as two characters and is taken off again. The tilde is not a
    // base-85 digit, so it cannot occur inside the data.
    EXPECT_EQ(n, chars - 2 * int64_t(Count(d.substr(data, end - data), "~>"))) << c.What;
    EXPECT_GT(n, 0) << c.What;
  }
}

TEST(PsWriter, PlacementAndTitle) {
  TIEBitmap wide(1190, 842, ie1g);
  TIOParamsVals p;
  // Bytes outside printable ASCII each become one question mark: here E9, the tab, 7F and 01.
  // Parentheses stay as they are.
  p.PS_Title = "Caf\xE9\tmen\x7Fu \x01(ok)";
  const std::string d = Doc({&wide}, p);
  // The width is the tighter limit: 1190 shrinks to 595, a factor of 2, so 842 becomes 421. The
  // negative height makes the rows run downwards from the top edge, where the translation put the
  // origin.
  EXPECT_NE(d.find("\r\n0 842 translate\r\n595 -421 scale\r\n1190 842 1\r\n[ 1190 0 0 842 0 0 ]\r\n"), std::string::npos);
  EXPECT_NE(d.find("\r\n%%Title: Caf??men?u ?(ok)\r\n"), std::string::npos);
  // Paper of another size.
  TIOParamsVals q;
  q.PS_PaperWidth = 612, q.PS_PaperHeight = 792;
  TIEBitmap tall(10, 40, ie24RGB);
  const std::string e = Doc({&tall}, q);
  EXPECT_NE(e.find("%%BoundingBox: 0 0 611 791\r\n"), std::string::npos);
  // Here the height limits: 40 grows to 792, and 10 * 792 / 40 gives 198.
  EXPECT_NE(e.find("0 792 translate\r\n198 -792 scale\r\n"), std::string::npos);
}

// The page count line and the end of the last page are found again by their positions,
// which lie beyond 4 GiB here.
TEST(PsWriter, PositionsBeyond4GiB) {
  TIEBitmap bw(8, 2, ie1g);
  TIOParamsVals p;
  TFarStream far;
  // Puts the memory stream at its own position 0, so its bytes can be compared directly with a
  // document written to a plain stream.
  far.Seek(TFarStream::kBase, soBeginning);
  Lines(far, &bw, &bw, nullptr, p);
  const std::string got = NoDate(MemBytes(far.fMem));
  EXPECT_EQ(got, NoDate(Doc({&bw, &bw}, p)));
  EXPECT_NE(got.find("%%Pages: 2     \r\n"), std::string::npos);
}

// A gray bitmap goes as a colour page of its gray levels.
TEST(PsWriter, OtherFormatsAsColour) {
  TIEBitmap g(3, 1, ie8g);
  g.ScanLine(0)[0] = 10, g.ScanLine(0)[1] = 20, g.ScanLine(0)[2] = 30;
  TIOParamsVals p;
  const std::string d = Doc({&g}, p);
  EXPECT_NE(d.find("3 1 8\r\n"), std::string::npos);
  // One row with three components gives three blocks, as for a 24-bit bitmap.
  EXPECT_EQ(Count(d, "~>\r\n"), 3u);
}

TEST(PsWriter, IntToStrPadded) {
  std::string t;
  IntToStrPadded(0, 6, t);
  EXPECT_EQ(t, "0     ");
  IntToStrPadded(12345, 6, t);
  EXPECT_EQ(t, "12345 ");
  // The width is a minimum: seven digits come out whole instead of being cut to six. Each call
  // also replaces the string's former content.
  IntToStrPadded(1234567, 6, t);
  EXPECT_EQ(t, "1234567");
}

TEST(PsWriter, ScaleSizeToFit) {
  struct Case {
    int32_t W, H, MaxW, MaxH, NewW, NewH;
  };
  // The cases cover shrinking, an exact fit and enlarging. Fractions are dropped, so 50 * 595 /
  // 100 = 297.5 gives 297, but a side never falls to 0: 100000 by 1 keeps a height of 1.
  const std::vector<Case> cases = {{1190, 842, 595, 842, 595, 421}, {595, 842, 595, 842, 595, 842},
                                   {10, 40, 612, 792, 198, 792},    {100, 50, 595, 842, 595, 297},
                                   {100000, 1, 595, 842, 595, 1},    {3, 3, 595, 842, 595, 595}};
  for (const Case& c : cases) {
    int32_t w = -5, h = -5;
    ScaleSizeToFit(c.W, c.H, c.MaxW, c.MaxH, w, h);
    EXPECT_EQ(w, c.NewW) << c.W << "x" << c.H;
    EXPECT_EQ(h, c.NewH) << c.W << "x" << c.H;
  }
  int32_t w = -5, h = -5;
  // An empty source has no ratio to keep, so the outputs must hold their earlier values; -5 could
  // not be a computed size.
  ScaleSizeToFit(0, 10, 100, 100, w, h);
  EXPECT_EQ(w, -5);
  EXPECT_EQ(h, -5);
}

TEST(MetafileProbes, Headers) {
  // Appends the low byte first, the byte order of both metafile kinds; u32 builds on it with the
  // low half first.
  auto u16 = [](std::string& s, uint32_t v) { s += char(v & 255), s += char(v >> 8); };
  auto u32 = [&](std::string& s, uint32_t v) { u16(s, v & 0xFFFF), u16(s, v >> 16); };
  std::string emf;
  u32(emf, 1);
  // Padding to 40 places the next value at offset 40, and the later resize makes the header
  // exactly 108 bytes, so the 107-byte case is one short.
  emf.resize(40, '\0');
  u32(emf, 0x464D4520);
  emf.resize(108, '\0');
  std::string wmf;
  u16(wmf, 1), u16(wmf, 9), u16(wmf, 0x300);
  wmf.resize(16, '\x05');
  // The filler ends at offset 16, so this zero is the parameter count that the params case later
  // sets to 1.
  u16(wmf, 0);
  wmf.resize(40, '\0');
  std::string placeable;
  u32(placeable, 0x9AC6CDD7);
  placeable.resize(22, '\0');
  std::string type2 = placeable + wmf;
  // The placeable header is 22 bytes long, so index 22 is the low byte of the type in the plain
  // header behind it.
  type2[22] = 2;
  std::string params = wmf;
  params[16] = 1;
  struct Case {
    const char* What;
    std::string Bytes;
    bool Emf, Wmf;
  };
  const std::vector<Case> cases = {
      {"EMF", emf, true, false},
      {"EMF of 107 bytes", emf.substr(0, 107), false, false},
      {"EMF record type 2", std::string("\x02") + emf.substr(1), false, false},
      {"WMF", wmf, false, true},
      {"WMF of 19 bytes", wmf.substr(0, 19), false, false},
      {"placeable WMF", placeable + wmf, false, true},
      {"placeable WMF cut in its header", placeable + wmf.substr(0, 10), false, false},
      {"placeable, type 2", type2, false, false},
      {"WMF with a parameter count", params, false, false},
      {"PNG", std::string("\x89PNG\r\n\x1A\n") + std::string(120, '\0'), false, false},
  };
  for (const Case& c : cases) {
    TMemoryStream s;
    // With three bytes in front, a probe that read from the stream's start instead of its current
    // position would miss every header.
    s.WriteBuffer("abc", 3);
    s.WriteBuffer(c.Bytes.data(), int64_t(c.Bytes.size()));
    s.SetPosition(3);
    EXPECT_EQ(IsEMFStream(s), c.Emf) << c.What;
    EXPECT_EQ(s.GetPosition(), 3) << c.What;
    EXPECT_EQ(IsWMFStream(s), c.Wmf) << c.What;
    EXPECT_EQ(s.GetPosition(), 3) << c.What;
  }
}

// Every seed of the fuzz corpora that is not a metafile: neither probe takes it, and both
// leave the position where it was.
TEST(MetafileProbes, OtherFormatsOfTheCorpus) {
  namespace fs = std::filesystem;
  int32_t files = 0;
  for (const fs::directory_entry& dir : fs::directory_iterator(testsupport::SourceDir() / "fuzz" / "corpus")) {
    if (!dir.is_directory()) continue;
    const bool metafiles = dir.path().filename() == "ie_metafile";
    // The player's corpora hold metafiles and whatever once failed it.
    if (dir.path().filename().string().rfind("metafile_", 0) == 0) continue;
    for (const fs::directory_entry& f : fs::directory_iterator(dir.path())) {
      const std::string bytes = testsupport::ReadFile(f.path());
      TMemoryStream s;
      // An empty seed is still probed, as a stream of length zero.
      if (!bytes.empty()) s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
      s.SetPosition(0);
      const bool emf = IsEMFStream(s), wmf = IsWMFStream(s);
      EXPECT_EQ(s.GetPosition(), 0) << f.path();
      if (!metafiles) {
        EXPECT_FALSE(emf) << f.path();
        EXPECT_FALSE(wmf) << f.path();
      } else {
        // Seeds in this one directory must be taken by at least one probe; which of the two is
        // left open.
        EXPECT_TRUE(emf || wmf) << f.path();
      }
      ++files;
    }
  }
  // Keeps the test from passing on a nearly empty corpus, where the loops would check almost
  // nothing.
  EXPECT_GT(files, 100);
}

}  // namespace ps_writer_test
