// What EXIF data keeps through the image library's read and save: maker notes whose
// offsets follow them (or that stay where they were), tags no field holds, user comments
// in their own code, and IFD 1's JPEG as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/core/util/IEStreams.h"
#include "imaging/io/IEEXIFCarry.h"
#include "imaging/io/IEEXIFParams.h"
#include "imaging/io/IEInit.h"
#include "imaging/io/IEMakerNoteLayout.h"
#include "imaging/io/imagingio.h"
#include "imaging/io/jpeg/JpegCodec.h"
#include "imaging/io/tiff/IETIFFTags.h"

namespace exif_carry_test {

using namespace std::string_literals;

namespace {

struct CarryInit {
  CarryInit() { InitializeImageIOUnit(); }
} carryInit;

// Bytes of one byte order.
struct NoteBytes {
  bool le = true;
  std::string b;
  void u16(uint32_t v) { b += le ? std::string{char(v), char(v >> 8)} : std::string{char(v >> 8), char(v)}; }
  void u32(uint32_t v) {
    if (le) u16(v & 0xFFFF), u16(v >> 16);
    else u16(v >> 16), u16(v & 0xFFFF);
  }
  void entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) { u16(tag), u16(type), u32(count), u32(value); }
};

uint32_t Read32(const std::string& s, size_t at, bool le) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(s[at + size_t(i)])) << (8 * (le ? i : 3 - i));
  return v;
}

// A maker note: Header, then a directory of a SHORT in its entry, three LONGs and the text
// "Hello" out of line and (Nested) an IFD-typed pointer to a directory holding the text
// "Inner"; value offsets are places in the note plus Origin. With Footer, Canon's copy of
// the note's offset (At) ends it.
std::string MakeNote(const std::string& Header, bool le, int64_t Origin, bool Nested = false, bool Footer = false,
                     int64_t At = 0) {
  NoteBytes n{le, Header};
  const uint32_t count = Nested ? 4 : 3;
  const uint32_t values = uint32_t(Header.size() + 2 + 12 * count + 4);
  const uint32_t nested = values + 12 + 6;  // behind the LONGs and "Hello\0"
  n.u16(count);
  n.entry(0x0001, 3, 1, le ? 0x1234 : 0x12340000);
  n.entry(0x0002, 4, 3, uint32_t(values + Origin));
  n.entry(0x0003, 2, 6, uint32_t(values + 12 + Origin));
  if (Nested) n.entry(0x2010, 13, 1, uint32_t(nested + Origin));
  n.u32(0);
  n.u32(7), n.u32(8), n.u32(9);
  n.b += std::string("Hello\0", 6);
  if (Nested) {
    n.u16(1);
    n.entry(0x0101, 2, 6, uint32_t(nested + 18 + Origin));
    n.u32(0);
    n.b += std::string("Inner\0", 6);
  }
  if (Footer) n.b += (le ? std::string("II*\0", 4) : std::string("MM\0*", 4)), n.u32(uint32_t(At));
  return n.b;
}

// The text an entry's offset leads to, counted from Origin.
std::string TextAt(const std::string& note, size_t field, bool le, int64_t Origin, size_t n) {
  const int64_t place = int64_t(Read32(note, field, le)) - Origin;
  if (place < 0 || size_t(place) + n > note.size()) return "?";
  return note.substr(size_t(place), n);
}

TEST(MakerNoteLayout, OriginsAreReadFromHeadersAndValues) {
  struct Case {
    const char* name;
    std::string header;
    bool le, tiffLE;
    int origin;  // 0: the note's start, 1: the EXIF header (the note's offset), 2: the note's TIFF header
    bool nested, footer;
    TIEMakerNoteBase base;
    size_t fields;
  } cases[] = {
      {"headerless, EXIF base, Canon footer", "", true, true, 1, false, true, TIEMakerNoteBase::EXIFHeader, 3},
      {"Olympus' first layout, big-endian", std::string("OLYMP\0\x01\0", 8), false, false, 1, false, false,
       TIEMakerNoteBase::EXIFHeader, 2},
      {"a big-endian note in a little-endian block", std::string("SANYO\0\x01\0", 8), false, true, 1, false, false,
       TIEMakerNoteBase::EXIFHeader, 2},
      {"a nested directory, EXIF base", std::string("SIGMA\0\0\0\x01\0", 10), true, true, 1, true, false,
       TIEMakerNoteBase::EXIFHeader, 4},
      {"headerless, offsets from the note", "", true, true, 0, false, false, TIEMakerNoteBase::Self, 0},
      {"Olympus' E-1 layout", std::string("OLYMPUS\0II\x03\0", 12), true, false, 0, true, false,
       TIEMakerNoteBase::Self, 0},
  };
  const int64_t at = 3000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t origin = c.origin == 1 ? at : 0;
    std::string note = MakeNote(c.header, c.le, origin, c.nested, c.footer, at);
    TIEMakerNoteLayout l = IEMakerNoteLayout(reinterpret_cast<const uint8_t*>(note.data()), int64_t(note.size()), at, c.tiffLE);
    EXPECT_EQ(l.Base, c.base);
    EXPECT_EQ(l.Fields.size(), c.fields);
    // Moved 77 bytes on, the note reads the same from there.
    ASSERT_TRUE(IERebaseMakerNote(reinterpret_cast<uint8_t*>(note.data()), int64_t(note.size()), at, at + 77, c.tiffLE));
    const int64_t moved = c.origin == 1 ? at + 77 : 0;
    const size_t first = c.header.size() + 2;
    EXPECT_EQ(TextAt(note, first + 24 + 8, c.le, moved, 5), "Hello");
    if (c.nested) {
      const int64_t inner = int64_t(Read32(note, first + 36 + 8, c.le)) - moved;
      ASSERT_GT(inner, 0);
      EXPECT_EQ(TextAt(note, size_t(inner) + 2 + 8, c.le, moved, 5), "Inner");
    }
    if (c.footer) {
      EXPECT_EQ(Read32(note, note.size() - 4, c.le), uint32_t(at + 77));
    }
  }
  // Nikon's note counts from its own TIFF header: it moves as it is.
  std::string nikon = std::string("Nikon\0\x02\x10\0\0MM\0*\0\0\0\x08", 18) + MakeNote("", false, 0).substr(0);
  EXPECT_EQ(IEMakerNoteLayout(reinterpret_cast<const uint8_t*>(nikon.data()), int64_t(nikon.size()), at, true).Base,
            TIEMakerNoteBase::Self);
  // Bytes that read as no directory, or whose values lie outside the note: unknown, kept.
  for (std::string bad : {std::string(40, '\xAB'), MakeNote("", true, 100000)}) {
    std::string before = bad;
    EXPECT_EQ(IEMakerNoteLayout(reinterpret_cast<const uint8_t*>(bad.data()), int64_t(bad.size()), at, true).Base,
              TIEMakerNoteBase::Unknown);
    EXPECT_FALSE(IERebaseMakerNote(reinterpret_cast<uint8_t*>(bad.data()), int64_t(bad.size()), at, at + 8, true));
    EXPECT_EQ(bad, before);
  }
}

TEST(MakerNoteLayout, HeadersBlobsAndPreviewsOfMoreMakers) {
  // Notes whose offsets count from the EXIF header (at), built with each maker's header:
  // JVC's, Olympus' E-1 layout whose Equipment (0x2010) and CameraSettings (0x2020) are
  // UNDEFINED blobs holding directories (the settings' 0x0101 the start of a preview in
  // the note), and Ricoh's 0x2001 blob, "[Ricoh Camera Info]" and a big-endian directory.
  // Each names the places (in the note) of the fields that lead to a text, and that text.
  const int64_t at = 3000;
  struct Case {
    const char* name;
    bool le;
    std::string note;
    std::vector<std::pair<size_t, std::string>> texts;
    size_t fields;
  };
  std::vector<Case> cases;
  {
    NoteBytes n{true, "JVC "};
    n.u16(2);
    n.entry(0x0001, 3, 1, 2);
    n.entry(0x0002, 7, 6, uint32_t(4 + 2 + 24 + 4 + at));
    n.u32(0);
    n.b += std::string("Hello\0", 6);
    cases.push_back({"JVC", true, n.b, {{4 + 2 + 12 + 8, "Hello"}}, 1});
  }
  {
    NoteBytes n{true, std::string("OLYMP\0\x02\0", 8)};
    const uint32_t eq = 56, st = 80, preview = 110;
    n.u16(3);
    n.entry(0x0207, 2, 6, uint32_t(50 + at));
    n.entry(0x2010, 7, 24, uint32_t(eq + at));
    n.entry(0x2020, 7, 34, uint32_t(st + at));
    n.u32(0);
    n.b += std::string("Hello\0", 6);
    n.u16(1);  // Equipment, at 56
    n.entry(0x0101, 2, 6, uint32_t(eq + 18 + at));
    n.u32(0);
    n.b += std::string("Inner\0", 6);
    n.u16(2);  // CameraSettings, at 80
    n.entry(0x0101, 4, 1, uint32_t(preview + at));
    n.entry(0x0102, 4, 1, 4);
    n.u32(0);
    n.b += "\xFF\xD8\xFF\xD9";
    cases.push_back({"Olympus E-1", true, n.b,
                     {{8 + 2 + 8, "Hello"}, {eq + 2 + 8, "Inner"}, {st + 2 + 8, "\xFF\xD8\xFF\xD9"}}, 5});
  }
  for (const char* head : {"[Ricoh Camera Info]\xFF", "[Ricoh Camera Info]"}) {
    NoteBytes n{false, std::string("Ricoh\xCF\0\0", 8)};
    const uint32_t blob = 44, inner = blob + 20;
    n.u16(2);
    n.entry(0x0002, 2, 6, uint32_t(38 + at));
    n.entry(0x2001, 7, 44, uint32_t(blob + at));
    n.u32(0);
    n.b += std::string("Hello\0", 6);
    n.b += std::string(head, 20);  // the text and a byte of FF or 0
    n.u16(1);
    n.entry(0x0005, 2, 6, uint32_t(inner + 18 + at));
    n.u32(0);
    n.b += std::string("Inner\0", 6);
    cases.push_back({"Ricoh", false, n.b, {{8 + 2 + 8, "Hello"}, {inner + 2 + 8, "Inner"}}, 3});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIEMakerNoteLayout l = IEMakerNoteLayout(reinterpret_cast<const uint8_t*>(c.note.data()), int64_t(c.note.size()), at, true);
    EXPECT_EQ(l.Base, TIEMakerNoteBase::EXIFHeader);
    EXPECT_EQ(l.Fields.size(), c.fields);
    for (const auto& [field, text] : c.texts) EXPECT_EQ(TextAt(c.note, field, c.le, at, text.size()), text);
    ASSERT_TRUE(IERebaseMakerNote(reinterpret_cast<uint8_t*>(c.note.data()), int64_t(c.note.size()), at, at + 77, true));
    for (const auto& [field, text] : c.texts) EXPECT_EQ(TextAt(c.note, field, c.le, at + 77, text.size()), text);
  }
  // A blob that holds no directory moves as it is: the rest of the note still moves.
  NoteBytes n{true, std::string("OLYMP\0\x02\0", 8)};
  n.u16(2);
  n.entry(0x0207, 2, 6, uint32_t(8 + 2 + 24 + 4 + at));
  n.entry(0x2010, 7, 8, uint32_t(8 + 2 + 24 + 4 + 6 + at));
  n.u32(0);
  n.b += std::string("Hello\0", 6) + std::string(8, '\xAB');
  const std::string blob = n.b.substr(n.b.size() - 8);
  ASSERT_TRUE(IERebaseMakerNote(reinterpret_cast<uint8_t*>(n.b.data()), int64_t(n.b.size()), at, at + 77, true));
  EXPECT_EQ(TextAt(n.b, 8 + 2 + 8, true, at + 77, 5), "Hello");
  EXPECT_EQ(n.b.substr(n.b.size() - 8), blob);
}

// ---- an EXIF block through LoadEXIFFromMarker and SaveEXIFToBuffer ----

struct Dir {
  struct E {
    uint16_t tag, type;
    uint32_t count;
    std::string value;  // in the block's order; -1 place: a pointer to Dir number Target
    int target = -1;
  };
  std::vector<E> entries;
  int next = -1;
};

// Lays the directories out in order from 8, each followed by its values; Fixed puts the
// bytes of entry (dir, tag) at a place of its own (the maker note where a camera left it).
std::string LayBlock(bool le, std::vector<Dir> dirs, uint16_t fixedTag = 0, uint32_t fixedAt = 0) {
  std::vector<uint32_t> at(dirs.size());
  uint32_t pos = 8;
  for (size_t i = 0; i < dirs.size(); ++i) {
    pos += pos & 1;
    at[i] = pos;
    pos += uint32_t(2 + 12 * dirs[i].entries.size() + 4);
    for (auto& e : dirs[i].entries)
      if (e.value.size() > 4 && e.tag != fixedTag) pos += uint32_t(e.value.size() + (e.value.size() & 1));
  }
  NoteBytes out{le, le ? std::string("II*\0", 4) : std::string("MM\0*", 4)};
  out.u32(8);
  for (size_t i = 0; i < dirs.size(); ++i) {
    out.b.resize(at[i], '\0');
    uint32_t data = at[i] + uint32_t(2 + 12 * dirs[i].entries.size() + 4);
    std::string area;
    out.u16(uint32_t(dirs[i].entries.size()));
    for (auto& e : dirs[i].entries) {
      out.u16(e.tag), out.u16(e.type), out.u32(e.count);
      if (e.target >= 0) {
        out.u32(at[size_t(e.target)]);
      } else if (e.tag == fixedTag) {
        out.u32(fixedAt);
      } else if (e.value.size() > 4) {
        out.u32(data + uint32_t(area.size()));
        area += e.value;
        if (e.value.size() & 1) area.push_back('\0');
      } else {
        out.b += e.value + std::string(4 - e.value.size(), '\0');
      }
    }
    out.u32(dirs[i].next >= 0 ? at[size_t(dirs[i].next)] : 0);
    out.b += area;
  }
  for (auto& d : dirs)
    for (auto& e : d.entries)
      if (e.tag == fixedTag) {
        out.b.resize(std::max<size_t>(out.b.size(), fixedAt), '\0');
        out.b.replace(fixedAt, e.value.size(), e.value);
      }
  return out.b;
}

std::string Be(bool le, std::initializer_list<uint32_t> v, int size) {
  NoteBytes n{le, ""};
  for (uint32_t x : v) size == 2 ? n.u16(x) : n.u32(x);
  return n.b;
}

std::string SavedBlock(TIOParamsVals& p) {
  void* b = nullptr;
  int32_t n = 0;
  SaveEXIFToBuffer(p, b, n, true);
  std::string out = b ? std::string(static_cast<char*>(b), size_t(n)) : std::string();
  std::free(b);
  return out;
}

std::string ThumbJpeg() {
  TIEBitmap bmp(24, 16, ie24RGB);
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 24 * 3; ++x) bmp.ScanLine(y)[x] = uint8_t(x * 9 + y * 13);
  TMemoryStream s;
  TIOParamsVals jp;
  std::atomic<bool> a{false};
  TProgressRec pr;
  pr.Aborting = &a;
  EncodeJPEGStream(s, &bmp, jp, pr);
  return std::string(static_cast<const char*>(s.Memory()), size_t(s.GetSize()));
}

// The raw value of (directory path, tag) in a TIFF block: path of pointer tags from IFD0
// (0 for IFD1 through the next link).
std::string RawValue(const std::string& block, std::vector<uint16_t> path, uint16_t tag) {
  const bool le = block[0] == 'I';
  auto u16 = [&](size_t at) { return le ? uint32_t(uint8_t(block[at]) | uint8_t(block[at + 1]) << 8)
                                        : uint32_t(uint8_t(block[at]) << 8 | uint8_t(block[at + 1])); };
  static const int sizes[14] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  auto find = [&](size_t dir, uint16_t t, size_t& len) -> int64_t {
    if (dir + 2 > block.size()) return -1;
    const uint32_t n = u16(dir);
    for (uint32_t i = 0; i < n && dir + 14 + 12 * i <= block.size(); ++i) {
      const size_t e = dir + 2 + 12 * i;
      if (u16(e) != t) continue;
      const uint32_t type = u16(e + 2);
      len = size_t(type < 14 ? sizes[type] : 0) * Read32(block, e + 4, le);
      return len <= 4 ? int64_t(e + 8) : int64_t(Read32(block, e + 8, le));
    }
    return -1;
  };
  size_t dir = Read32(block, 4, le), len = 0;
  for (uint16_t step : path) {
    if (step == 0) {
      dir = Read32(block, dir + 2 + 12 * u16(dir), le);
      continue;
    }
    const int64_t at = find(dir, step, len);
    if (at < 0) return "<no " + std::to_string(step) + ">";
    dir = Read32(block, size_t(at), le);
  }
  const int64_t at = find(dir, tag, len);
  if (at < 0 || size_t(at) + len > block.size()) return "<none>";
  return block.substr(size_t(at), len);
}

TEST(ExifCarry, ACameraBlockKeepsWhatNoFieldHolds) {
  const std::string thumb = ThumbJpeg();
  for (bool le : {true, false}) {
    SCOPED_TRACE(le);
    const uint32_t noteAt = 700;
    // Olympus' first layout counts its offsets from the EXIF header: where it lies matters.
    const std::string note = MakeNote(std::string("OLYMP\0\x01\0", 8), le, noteAt);
    const std::string comment = std::string(8, '\0') + std::string(20, ' ');
    std::vector<Dir> dirs(5);
    dirs[0].entries = {{0x010F, 2, 6, "Maker\0"}, {0x4749, 3, 1, Be(le, {50}, 2)}, {0x8769, 4, 1, "", 1},
                       {0x8825, 4, 1, "", 3}};
    dirs[0].next = 4;
    dirs[1].entries = {{0x9101, 7, 4, "\x01\x02\x03\x00"}, {0x9214, 3, 4, Be(le, {1000, 750, 200, 150}, 2)},
                       {0x927C, 7, uint32_t(note.size()), note}, {0x9286, 7, uint32_t(comment.size()), comment},
                       {0xA005, 4, 1, "", 2}, {0xA401, 3, 1, Be(le, {1}, 2)},
                       {0xA432, 5, 4, Be(le, {180, 10, 550, 10, 35, 10, 56, 10}, 4)},
                       {0xA434, 2, 11, std::string("Zoom 18-55\0", 11)}};
    dirs[2].entries = {{0x0001, 2, 4, "R98\0"}, {0x1001, 3, 1, Be(le, {640}, 2)}};
    // A latitude without its reference letter.
    dirs[3].entries = {{0x0000, 1, 4, "\x02\x02\0\0"}, {0x0002, 5, 3, Be(le, {48, 1, 51, 1, 24, 1}, 4)},
                       {0x001B, 7, 3, "GPS"}};
    dirs[4].entries = {{0x0103, 3, 1, Be(le, {6}, 2)}, {0x0201, 4, 1, Be(le, {0}, 4)},
                       {0x0202, 4, 1, Be(le, {uint32_t(thumb.size())}, 4)}, {0x0213, 3, 1, Be(le, {2}, 2)}};
    std::string block = LayBlock(le, dirs, 0x927C, noteAt);
    // The thumbnail ends the block; IFD1's offset to it is set now that the place is known.
    const uint32_t thumbAt = uint32_t(block.size());
    block += thumb;
    const std::string pattern = Be(le, {0x0201}, 2) + Be(le, {4}, 2) + Be(le, {1}, 4);
    const size_t e = block.find(pattern, 8);
    ASSERT_NE(e, std::string::npos);
    block.replace(e + 8, 4, Be(le, {thumbAt}, 4));
    const std::string app1 = std::string("Exif\0\0", 6) + block;

    TIOParamsVals p;
    ASSERT_TRUE(LoadEXIFFromMarker(app1.data(), int32_t(app1.size()), p));
    const std::string out = SavedBlock(p).substr(6);
    ASSERT_FALSE(out.empty());
    // The tags no field holds, turned little-endian; the comment in its own code.
    EXPECT_EQ(RawValue(out, {}, 0x4749), Be(true, {50}, 2));
    EXPECT_EQ(RawValue(out, {0x8769}, 0x9101), "\x01\x02\x03\x00"s);
    EXPECT_EQ(RawValue(out, {0x8769}, 0x9214), Be(true, {1000, 750, 200, 150}, 2));
    EXPECT_EQ(RawValue(out, {0x8769}, 0xA401), Be(true, {1}, 2));
    EXPECT_EQ(RawValue(out, {0x8769}, 0xA432), Be(true, {180, 10, 550, 10, 35, 10, 56, 10}, 4));
    EXPECT_EQ(RawValue(out, {0x8769}, 0xA434), std::string("Zoom 18-55\0", 11));
    EXPECT_EQ(RawValue(out, {0x8769}, 0x9286), comment);
    EXPECT_EQ(RawValue(out, {0x8769, 0xA005}, 0x1001), Be(true, {640}, 2));
    EXPECT_EQ(RawValue(out, {0x8825}, 0x0002), Be(true, {48, 1, 51, 1, 24, 1}, 4));
    EXPECT_EQ(RawValue(out, {0x8825}, 0x001B), "GPS");
    EXPECT_EQ(RawValue(out, {0x8825}, 0x0001), "<none>");
    // The note where it was, as it was; IFD1's JPEG and tags as they were.
    ASSERT_GE(out.size(), noteAt + note.size());
    EXPECT_EQ(out.substr(noteAt, note.size()), note);
    EXPECT_EQ(RawValue(out, {0x8769}, 0x927C), note);
    EXPECT_EQ(RawValue(out, {0}, 0x0213), Be(true, {2}, 2));
    const std::string len = RawValue(out, {0}, 0x0202);
    ASSERT_EQ(len.size(), 4u);
    EXPECT_EQ(out.substr(Read32(RawValue(out, {0}, 0x0201), 0, true), Read32(len, 0, true)), thumb);

    // A changed thumbnail is encoded again; a changed comment written from its text.
    p.EXIF_Bitmap()->Fill(0);
    p.EXIF_UserComment = "Hi";
    const std::string again = SavedBlock(p).substr(6);
    const std::string len2 = RawValue(again, {0}, 0x0202);
    ASSERT_EQ(len2.size(), 4u);
    EXPECT_NE(again.substr(Read32(RawValue(again, {0}, 0x0201), 0, true), Read32(len2, 0, true)), thumb);
    EXPECT_EQ(RawValue(again, {0x8769}, 0x9286), std::string(8, '\0') + "H\0i\0"s);
  }
}

TEST(ExifCarry, ANoteFarIntoACameraFileMovesWithItsOffsets) {
  // A note 200,000 bytes into a camera file cannot stay there in a JPEG's EXIF block: it
  // moves, and its offsets (from the EXIF header) with it.
  const uint32_t noteAt = 200000;
  const std::string note = MakeNote(std::string("Panasonic\0\0\0", 12), true, noteAt);
  std::vector<Dir> dirs(2);
  dirs[0].entries = {{0x010F, 2, 10, "Panasonic\0"}, {0x8769, 4, 1, "", 1}};
  dirs[1].entries = {{0x927C, 7, uint32_t(note.size()), note}};
  const std::string tiff = LayBlock(true, dirs, 0x927C, noteAt);
  TIEMemStream s(tiff.data(), int64_t(tiff.size()));
  TIOParamsVals p;
  ASSERT_TRUE(LoadEXIFFromTIFFStream(s, p, false));
  const std::string out = SavedBlock(p).substr(6);
  ASSERT_FALSE(out.empty());
  EXPECT_LT(out.size(), 65530u);
  const std::string moved = RawValue(out, {0x8769}, 0x927C);
  ASSERT_EQ(moved.size(), note.size());
  const size_t at = out.find(moved);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(TextAt(moved, 12 + 2 + 24 + 8, true, int64_t(at), 5), "Hello");
}


// A JPEG of JFIF density Dpi whose APP1 holds Block (a TIFF structure), read as the
// front end reads a picture's parameters.
void ReadJpegWithExif(const std::string& Block, int32_t Dpi, TIOParamsVals& p) {
  TIEBitmap bmp(16, 8, ie24RGB);
  bmp.Fill(0x808080);
  TMemoryStream enc;
  TIOParamsVals jp;
  jp.SetDpi(Dpi);
  std::atomic<bool> a{false};
  TProgressRec pr;
  pr.Aborting = &a;
  EncodeJPEGStream(enc, &bmp, jp, pr);
  std::string jpeg(static_cast<const char*>(enc.Memory()), size_t(enc.GetSize()));
  const std::string app1 = "Exif\0\0"s + Block;
  jpeg.insert(2, "\xFF\xE1"s + char((app1.size() + 2) >> 8) + char((app1.size() + 2) & 0xFF) + app1);
  TIEMemStream s(jpeg.data(), int64_t(jpeg.size()));
  DecodeJPEGStream(&s, nullptr, nullptr, p, pr, true, false, true, false, true, false, -1, false);
}

TEST(ExifCarry, IFD0ResolutionKeepsItsTermsAndUnitUnlessAskedAndABareIFD1Stays) {
  // Inches (2), no unit (1) and centimetres (3): the terms and the unit go back as read,
  // also a zero that was read; a resolution asked for is written per inch.
  const auto rational = [](uint32_t n, uint32_t d) { return Be(true, {n, d}, 4); };
  struct Case {
    const char* what;
    uint16_t unit;
    uint32_t num, den;
    int32_t jfif;      // the JPEG's density (1: the aspect ratio only)
    int32_t setDpi;    // 0: the resolution is left as read
    uint32_t wantNum, wantDen;
    uint16_t wantUnit;
  };
  const Case cases[] = {
      {"a half dpi, aspect-ratio JFIF", 2, 145, 2, 1, 0, 145, 2, 2},
      {"a half dpi, JFIF of its whole part", 2, 145, 2, 72, 0, 145, 2, 2},
      {"under one dpi", 2, 1, 2, 1, 0, 1, 2, 2},
      {"zero", 2, 0, 1, 1, 0, 0, 1, 2},
      {"the JFIF density wins for the picture only", 2, 300, 1, 72, 0, 300, 1, 2},
      {"past 2^31, JFIF density", 2, 2147483648u, 1, 72, 0, 2147483648u, 1, 2},
      {"2^32 - 1, JFIF density", 2, 4294967295u, 1, 72, 0, 4294967295u, 1, 2},
      {"asked for another resolution", 2, 300, 1, 72, 150, 150, 1, 2},
      {"asked for another resolution, half dpi", 2, 145, 2, 1, 96, 96, 1, 2},
      {"no unit, 145/2", 1, 145, 2, 1, 0, 145, 2, 1},
      {"no unit, 1/2, JFIF density", 1, 1, 2, 72, 0, 1, 2, 1},
      {"no unit, zero", 1, 0, 1, 1, 0, 0, 1, 1},
      {"centimetres, 300/1", 3, 300, 1, 1, 0, 300, 1, 3},
      {"centimetres, 145/2, JFIF density", 3, 145, 2, 72, 0, 145, 2, 3},
      {"centimetres, asked for 150 dpi", 3, 300, 1, 1, 150, 150, 1, 2},
      {"no unit, asked for 96 dpi", 1, 145, 2, 1, 96, 96, 1, 2},
  };
  for (const Case& c : cases) {
    std::vector<Dir> dirs(2);
    dirs[0].entries = {{0x010F, 2, 6, "Maker\0"}, {0x011A, 5, 1, rational(c.num, c.den)},
                       {0x011B, 5, 1, rational(c.num, c.den)}, {0x0128, 3, 1, Be(true, {c.unit}, 2)}};
    dirs[0].next = 1;
    // IFD 1 as writers leave it without a thumbnail: the thumbnail's resolution alone.
    dirs[1].entries = {{0x011A, 5, 1, rational(96, 1)}, {0x011B, 5, 1, rational(96, 1)}};
    TIOParamsVals p;
    ReadJpegWithExif(LayBlock(true, dirs), c.jfif, p);
    if (c.setDpi) p.SetDpi(c.setDpi);
    const std::string out = SavedBlock(p).substr(6);
    ASSERT_FALSE(out.empty()) << c.what;
    EXPECT_EQ(RawValue(out, {}, 0x011A), rational(c.wantNum, c.wantDen)) << c.what;
    EXPECT_EQ(RawValue(out, {}, 0x011B), rational(c.wantNum, c.wantDen)) << c.what;
    EXPECT_EQ(RawValue(out, {}, 0x0128), Be(true, {c.wantUnit}, 2)) << c.what;
    EXPECT_EQ(RawValue(out, {0}, 0x011A), rational(96, 1)) << c.what;
    EXPECT_EQ(RawValue(out, {0}, 0x0201), "<none>") << c.what;
  }
}

TEST(ExifCarry, AThumbnailTakenAwayTakesIFD1Along) {
  std::vector<Dir> dirs(2);
  const std::string thumb = ThumbJpeg();
  dirs[0].entries = {{0x010F, 2, 6, "Maker\0"}};
  dirs[0].next = 1;
  dirs[1].entries = {{0x0103, 3, 1, Be(true, {6}, 2)}, {0x011A, 5, 1, Be(true, {96, 1}, 4)},
                     {0x0201, 4, 1, Be(true, {0}, 4)}, {0x0202, 4, 1, Be(true, {uint32_t(thumb.size())}, 4)}};
  std::string block = LayBlock(true, dirs);
  // The JPEG behind the block, named by IFD 1.
  const size_t at = block.size() + (block.size() & 1);
  block.resize(at, '\0');
  block += thumb;
  const size_t ifd1 = Read32(block, 8 + 2 + 12, true);
  for (size_t e = ifd1 + 2; e < ifd1 + 2 + 12 * 4; e += 12)
    if (Read32(block, e, true) % 65536 == 0x0201) block.replace(e + 8, 4, Be(true, {uint32_t(at)}, 4));
  TIOParamsVals p;
  ReadJpegWithExif(block, 72, p);
  ASSERT_FALSE(p.EXIF_ThumbnailJPEG.empty());
  ASSERT_NE(RawValue(SavedBlock(p).substr(6), {0}, 0x011A), "<none>");
  p.EXIF_Bitmap()->FreeImage(true);
  p.EXIF_ThumbnailJPEG.clear();
  const std::string out = SavedBlock(p).substr(6);
  ASSERT_FALSE(out.empty());
  const uint32_t ifd0 = Read32(out, 4, true);
  const uint32_t count = uint8_t(out[ifd0]) | uint32_t(uint8_t(out[ifd0 + 1])) << 8;
  EXPECT_EQ(Read32(out, ifd0 + 2 + 12 * count, true), 0u);  // no IFD 1
}

}  // namespace

TEST(ExifCarry, AThumbnailOfLengthZeroKeepsItsOffsetAndLength) {
  std::vector<Dir> dirs(2);
  dirs[0].entries = {{0x010F, 2, 6, "Maker\0"}};
  dirs[0].next = 1;
  dirs[1].entries = {{0x0103, 3, 1, Be(true, {6}, 2)}, {0x0201, 4, 1, Be(true, {8}, 4)},
                     {0x0202, 4, 1, Be(true, {0}, 4)}};
  TIOParamsVals p;
  ReadJpegWithExif(LayBlock(true, dirs), 72, p);
  const std::string out = SavedBlock(p).substr(6);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(RawValue(out, {0}, 0x0202), Be(true, {0}, 4));
  ASSERT_NE(RawValue(out, {0}, 0x0201), "<none>");
  EXPECT_LE(Read32(RawValue(out, {0}, 0x0201), 0, true), out.size());
}

}  // namespace exif_carry_test
