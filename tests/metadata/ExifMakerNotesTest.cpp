// Maker notes: recognition by header and by make, byte orders and offset origins, the
// byte-order retry, the registry's priorities, and damaged notes.
#include <gtest/gtest.h>

#include "metadata/Vesk.Exif.Data.h"
#include "tests/metadata/ExifTestSupport.h"
#include "tests/metadata/MetadataTestSupport.h"

namespace exif_maker_notes_test {

namespace {

// A maker-note directory at MakerOffset within a TIFF built around it: the note's bytes
// are Note(offset of the note in the TIFF) and must keep one size.
std::string ExifWithMakerNote(bool big, const std::string& make, const std::string& model,
                              const std::function<std::string(uint32_t)>& note, uint16_t noteType = 7,
                              int32_t offsetSchema = 0, bool withSchema = false) {
  // The note's bytes depend on where it lands, and where it lands depends only on sizes. So the
  // whole TIFF is built twice with this lambda: once for offset 0 to find the position, then again
  // with the true offset.
  auto build = [&](uint32_t at) {
    TTiffBuilder b(big);
    int ifd0 = b.AddIfd(), exif = b.AddIfd();
    if (!make.empty()) b.AddAscii(ifd0, 0x010F, make);
    if (!model.empty()) b.AddAscii(ifd0, 0x0110, model);
    b.AddPointer(ifd0, 0x8769, exif);
    std::string n = note(at);
    b.Add(exif, 0x927C, noteType, uint32_t(n.size()), n);
    // The signed LONG goes into the same directory as the note and is written only on request, so
    // a caller can tell "tag absent" from "tag present with value 0".
    if (withSchema) b.Add(exif, 0xEA1D, 9, 1, TTiffBuilder::Raw(std::vector<int32_t>{offsetSchema}));
    return b.Build();
  };
  std::string first = build(0);
  // The note is the first out-of-line value of the EXIF directory; find it by its bytes.
  std::string probe = note(0);
  // The search takes the first match, so the note's bytes must not occur earlier in the TIFF. The
  // check below is an EXPECT because ASSERT cannot be used in a function that returns a value.
  size_t at = first.find(probe);
  EXPECT_NE(at, std::string::npos);
  // Both passes have the same layout because the note keeps its size, so the position found in the
  // first is still right here.
  return build(uint32_t(at));
}

// A directory (count, entries, next 0) followed by its data, in the given order. Values
// longer than 4 bytes are placed after the directory at Origin-relative offsets: the
// directory starts at DirAt within the note, and offsets count from OffsetOrigin (an
// absolute position in the same frame as DirAt).
struct TNoteEntry {
  // The type is the TIFF type code: 2 text, 3 SHORT, 4 LONG, 5 and 10 rationals, 7 undefined
  // bytes, 9 signed LONG.
  uint16_t id, type;
  std::string value;  // machine order; ASCII counted as bytes
};

std::string NoteDirectory(bool big, const std::vector<TNoteEntry>& entries, int64_t dirAt, int64_t offsetOrigin) {
  auto put16 = [&](std::string& s, uint16_t v) {
    if (big) s += {char(v >> 8), char(v)};
    else s += {char(v), char(v >> 8)};
  };
  auto put32 = [&](std::string& s, uint32_t v) {
    if (big) {
      put16(s, uint16_t(v >> 16));
      put16(s, uint16_t(v));
    } else {
      put16(s, uint16_t(v));
      put16(s, uint16_t(v >> 16));
    }
  };
  std::string dir, data;
  put16(dir, uint16_t(entries.size()));
  // The data follows the 2-byte count, 12 bytes for each entry and the 4-byte next pointer. A
  // directory at 18 with four entries puts its data at 18 + 2 + 48 + 4 = 72.
  int64_t dataAt = dirAt + 2 + 12 * int64_t(entries.size()) + 4;
  for (auto& e : entries) {
    // Two sizes are needed for rationals: bytes are swapped in groups of 4, but the entry's count
    // is in units of 8. The rational {3, 2} is therefore swapped as two numbers and counted as one
    // value.
    int elem = e.type == 3 ? 2 : e.type == 4 || e.type == 9 ? 4 : e.type == 5 || e.type == 10 ? 4 : 1;
    int unit = e.type == 5 || e.type == 10 ? 8 : elem;
    std::string v = e.value;
    // Values come in the machine's own order, and only the big-endian case reverses them, so the
    // helper presumes a little-endian host. Text and undefined bytes have an element size of 1 and
    // stay as they are.
    if (big && elem > 1)
      for (size_t i = 0; i + size_t(elem) <= v.size(); i += size_t(elem)) std::reverse(v.begin() + long(i), v.begin() + long(i) + elem);
    put16(dir, e.id);
    put16(dir, e.type);
    put32(dir, uint32_t(e.value.size() / size_t(unit)));
    if (v.size() > 4) {
      // Out-of-line values are packed without padding, so an offset may be odd. The data position
      // is taken in the frame of dirAt first and then made relative to the origin.
      put32(dir, uint32_t(dataAt + int64_t(data.size()) - offsetOrigin));
      data += v;
    } else {
      // Short values sit at the left of the 4-byte field after swapping: a big-endian SHORT 9
      // becomes 00 09 00 00.
      dir += v + std::string(4 - v.size(), '\0');
    }
  }
  put32(dir, 0);
  return dir + data;
}

std::string Shorts(std::vector<uint16_t> v) { return TTiffBuilder::Raw(v); }

// Returns the object it was given, so a check can follow in the same expression. The stream dies
// on return, so whatever a test reads afterwards has to work without it.
TExifData& Loaded(TExifData& d, const std::string& tiff) {
  TMemoryStream s;
  Fill(s, tiff);
  d.LoadFromStream(s);
  return d;
}

TEST(ExifMakerNotes, NikonType3IsReadFromItsOwnTiffHeader) {
  std::vector<TNoteEntry> entries = {{0x0001, 7, "0210"}, {0x0004, 2, std::string("FINE  \0", 7)},
                                     {0x001D, 2, std::string("1234567\0", 8)}, {0x0086, 5, TTiffBuilder::Raw(std::vector<uint32_t>{3, 2})}};
  for (bool big : {true, false}) {
    auto note = [&](uint32_t) {
      // "Nikon" 00 02 10 00 00, then a TIFF header at 10 whose offsets count from there.
      std::string h = std::string("Nikon\0\x02\x10\0\0", 10) + (big ? std::string("MM\0\x2A\0\0\0\x08", 8) : std::string("II\x2A\0\x08\0\0\0", 8));
      // The directory starts at 18, after 10 bytes of note header and 8 of TIFF header, and
      // offsets count from 10. The quality text lies at 72 in the note and is written as 62; the
      // serial number, 7 bytes on, as 69.
      return h + NoteDirectory(big, entries, 18, 10);
    };
    TExifData d;
    // The outer TIFF gets the opposite byte order, so the order checked below can only come from
    // the note's own header.
    Loaded(d, ExifWithMakerNote(!big, "NIKON CORPORATION", "D90", note));
    // This must be an ASSERT: with another type, the reference cast on the next line would throw.
    ASSERT_EQ(&d.MakerNoteType(), &MakerNoteClass<TNikonType3MakerNote>());
    auto& mn = dynamic_cast<TNikonType3MakerNote&>(d.MakerNote());
    EXPECT_EQ(mn.Endianness(), big ? BigEndian : SmallEndian);
    EXPECT_EQ(mn.DataOffsetsType(), doFromIFDStart);
    EXPECT_EQ(mn.Tags().Count(), 4);
    EXPECT_EQ(mn.Quality(), "FINE  ") << "blanks stay; the NUL goes";
    EXPECT_EQ(mn.SerialNumber(), "1234567");
    EXPECT_EQ(mn.DigitalZoom().Numerator, 3u);
    EXPECT_EQ(mn.DigitalZoom().Denominator, 2u);
    EXPECT_EQ(mn.ColorMode(), "") << "a missing tag is an empty text";
    EXPECT_TRUE(mn.MiscRatio().MissingOrInvalid());
  }
}

TEST(ExifMakerNotes, CanonIsLittleEndianInBigEndianData) {
  std::vector<TNoteEntry> entries = {{0x0006, 2, std::string("Canon EOS 5D\0", 13)}, {0x0001, 3, Shorts({1, 2, 3})}};
  // Offsets count from the start of the outer TIFF. Both values are longer than 4 bytes, so
  // neither can be read unless the origin and the note's own byte order are right.
  auto note = [&](uint32_t at) { return NoteDirectory(false, entries, at, 0); };
  TExifData d;
  Loaded(d, ExifWithMakerNote(true, "Canon", "", note));
  ASSERT_EQ(&d.MakerNoteType(), &MakerNoteClass<TCanonMakerNote>());
  EXPECT_EQ(d.MakerNote().Endianness(), SmallEndian);
  auto& s = d[esMakerNote];
  EXPECT_EQ(s.GetStringValue(0x0006), "Canon EOS 5D");
  EXPECT_EQ(s.Find(0x0001)->AsString(), "1,2,3");
}

TEST(ExifMakerNotes, HeaderlessAndUnrecognised) {
  std::vector<TNoteEntry> entries = {{0x0001, 3, Shorts({7})}, {0x0002, 2, std::string("some text\0", 10)}};
  // An unknown make with a valid directory: headerless. BYTE maker notes are never
  // recognised by a registered class.
  for (uint16_t type : {uint16_t(7), uint16_t(1)}) {
    TExifData d;
    // The bytes and the make are the same in both rounds; only the type of tag 0x927C differs, 7
    // or 1.
    Loaded(d, ExifWithMakerNote(false, "Canon", "", [&](uint32_t at) { return NoteDirectory(false, entries, at, 0); }, type));
    EXPECT_EQ(&d.MakerNoteType(), type == 7 ? &MakerNoteClass<TCanonMakerNote>() : &MakerNoteClass<THeaderlessMakerNote>());
  }
  TExifData d;
  Loaded(d, ExifWithMakerNote(false, "Acme", "", [&](uint32_t at) { return NoteDirectory(false, entries, at, 0); }));
  EXPECT_EQ(&d.MakerNoteType(), &MakerNoteClass<THeaderlessMakerNote>());
  EXPECT_EQ(d[esMakerNote].GetStringValue(2), "some text");
  // No directory at all: the unrecognised type and an empty section, no error.
  TExifData e;
  // In either byte order the first two bytes give 65535 entries, far more than 19 bytes can hold.
  // The length of 19 includes the literal's closing NUL.
  Loaded(e, ExifWithMakerNote(false, "Acme", "", [](uint32_t) { return std::string("\xFF\xFF\xFF\xFF private bytes", 19); }));
  EXPECT_EQ(e[esMakerNote].Count(), 0);
  EXPECT_EQ(&e.MakerNoteType(), &MakerNoteClass<TUnrecognizedMakerNote>());
  // Changing the MakerNote tag forgets the chosen type.
  d.MakerNote();
  // The object was found headerless above, so a different answer below shows that the earlier
  // choice was not kept.
  d[esDetails].Find(0x927C)->SetAsString("00");
  EXPECT_EQ(&d.MakerNoteType(), &MakerNoteClass<TUnrecognizedMakerNote>());
}

TEST(ExifMakerNotes, ByteOrderRetry) {
  // A Panasonic note written big-endian while the class presets little-endian.
  std::vector<TNoteEntry> entries = {{0x0001, 3, Shorts({2})}, {0x0002, 7, "0121"}, {0x0003, 3, Shorts({5})}};
  // The count is stored as 00 03, which read little-endian would be 768 entries in a note of 54
  // bytes. All three values fit into their entries, so no offset plays a part here.
  auto note = [&](uint32_t at) { return std::string("Panasonic\0\0\0", 12) + NoteDirectory(true, entries, at + 12, 0); };
  TExifData d;
  Loaded(d, ExifWithMakerNote(false, "Panasonic", "", note));
  ASSERT_EQ(&d.MakerNoteType(), &MakerNoteClass<TPanasonicMakerNote>());
  EXPECT_EQ(d.MakerNote().Endianness(), BigEndian);
  // In the wrong byte order this SHORT would read as 0x0500 = 1280.
  EXPECT_EQ(d[esMakerNote].GetWordValue(0x0003, 0, 0), 5);
}

TEST(ExifMakerNotes, HeadersOfTheRegisteredClasses) {
  std::vector<TNoteEntry> entries = {{0x0001, 3, Shorts({9})}, {0x0002, 2, std::string("value text\0", 11)}};
  // Each row pairs a header, make and model with the class and byte order expected. Offsets count
  // from the start of the TIFF, except in the Apple row, where they count from the start of the
  // note. The two Sony rows share a header and differ in model and byte order.
  struct {
    const char* name;
    std::string make, model;
    std::function<std::string(uint32_t)> note;
    const TExifMakerNoteClass* cls;
    TEndianness order;
  } cases[] = {
      {"Casio2", "CASIO COMPUTER", "", [&](uint32_t at) { return std::string("QVC\0\0\0", 6) + NoteDirectory(true, entries, at + 6, 0); },
       &MakerNoteClass<TCasio2MakerNote>(), BigEndian},
      {"Pentax", "PENTAX", "", [&](uint32_t at) { return std::string("AOC\0MM", 6) + NoteDirectory(true, entries, at + 6, 0); },
       &MakerNoteClass<TPentaxMakerNote>(), BigEndian},
      {"Nikon1", "NIKON", "", [&](uint32_t at) { return std::string("Nikon\0\x01\0", 8) + NoteDirectory(true, entries, at + 8, 0); },
       &MakerNoteClass<TNikonType1MakerNote>(), BigEndian},
      {"Sony", "SONY", "DSC-W1", [&](uint32_t at) { return std::string("SONY DSC \0\0\0", 12) + NoteDirectory(false, entries, at + 12, 0); },
       &MakerNoteClass<TSonyMakerNote>(), SmallEndian},
      {"Sony A100", "SONY", "DSLR-A100", [&](uint32_t at) { return std::string("SONY DSC \0\0\0", 12) + NoteDirectory(true, entries, at + 12, 0); },
       &MakerNoteClass<TSonyMakerNote>(), BigEndian},
      {"Apple", "Apple", "iPhone", [&](uint32_t) { return std::string("Apple iOS\0\0\x01MM", 14) + NoteDirectory(true, entries, 14, 0); },
       &MakerNoteClass<TAppleMakerNote>(), BigEndian},
      {"Casio", "CASIO", "", [&](uint32_t at) { return NoteDirectory(true, entries, at, 0); }, &MakerNoteClass<TCasioMakerNote>(), BigEndian},
      {"Minolta", "KONICA MINOLTA", "", [&](uint32_t at) { return NoteDirectory(true, entries, at, 0); },
       &MakerNoteClass<TKonicaMinoltaMakerNote>(), BigEndian},
      {"Nikon2", "NIKON", "E990", [&](uint32_t at) { return NoteDirectory(true, entries, at, 0); }, &MakerNoteClass<TNikonType2MakerNote>(), BigEndian},
  };
  for (auto& c : cases) {
    TExifData d;
    // The outer TIFF is big-endian throughout, so the little-endian Sony row cannot pass by
    // inheriting its order. The text is read through an offset and the number from inside its
    // entry, which checks origin and byte order separately.
    Loaded(d, ExifWithMakerNote(true, c.make, c.model, c.note));
    EXPECT_EQ(&d.MakerNoteType(), c.cls) << c.name;
    EXPECT_EQ(d.MakerNote().Endianness(), c.order) << c.name;
    EXPECT_EQ(d[esMakerNote].GetStringValue(2), "value text") << c.name;
    EXPECT_EQ(d[esMakerNote].GetWordValue(1, 0, 0), 9) << c.name;
  }
}

// A class that takes every maker note.
class TAnyNote : public TExifMakerNote {
  PWK_MAKER_NOTE_CLASS(TAnyNote, TExifMakerNote)
  static bool IdentifyFormat(const TExifTag&, int32_t& HeaderSize) {
    // A header size of 0 puts the directory at the note's first byte, which is where the Canon
    // note used below has it.
    HeaderSize = 0;
    return true;
  }
};

TEST(ExifMakerNotes, RegistryPriorities) {
  // The registry is shared by the whole process, so a copy is kept for putting it back. The checks
  // here are EXPECTs: an ASSERT would return early and leave later tests with a changed registry.
  const auto saved = TCustomExifData::RegisteredMakerNoteTypes();
  std::vector<TNoteEntry> entries = {{0x0001, 3, Shorts({1})}};
  std::string tiff = ExifWithMakerNote(false, "Canon", "", [&](uint32_t at) { return NoteDirectory(false, entries, at, 0); });
  TCustomExifData::RegisterMakerNoteType(&MakerNoteClass<TAnyNote>(), TCustomExifData::mtTestForFirst);
  {
    TExifData d;
    EXPECT_EQ(&Loaded(d, tiff).MakerNoteType(), &MakerNoteClass<TAnyNote>());
  }
  // Registering a class again moves it: the same class that won a moment ago now loses to Canon.
  TCustomExifData::RegisterMakerNoteType(&MakerNoteClass<TAnyNote>(), TCustomExifData::mtTestForLast);
  {
    TExifData d;
    EXPECT_EQ(&Loaded(d, tiff).MakerNoteType(), &MakerNoteClass<TCanonMakerNote>());
  }
  TCustomExifData::RegisterMakerNoteType(&MakerNoteClass<TCanonMakerNote>(), TCustomExifData::mtTestForLast);
  // The list is tried from back to front, so the class to be tested last stands at the front.
  EXPECT_EQ(TCustomExifData::RegisteredMakerNoteTypes().front(), &MakerNoteClass<TCanonMakerNote>());
  {
    TExifData d;
    EXPECT_EQ(&Loaded(d, tiff).MakerNoteType(), &MakerNoteClass<TAnyNote>()) << "Canon is now tried last";
  }
  TCustomExifData::UnregisterMakerNoteType(&MakerNoteClass<TAnyNote>());
  TCustomExifData::RegisterMakerNoteType(nullptr);
  // Back to the start-up order.
  for (auto* c : TCustomExifData::RegisteredMakerNoteTypes()) TCustomExifData::UnregisterMakerNoteType(c);
  // The emptied registry gets the saved list in a single call, and the comparison that follows
  // checks the order as well as the members.
  TCustomExifData::RegisterMakerNoteTypes(saved, TCustomExifData::mtTestForFirst);
  EXPECT_EQ(TCustomExifData::RegisteredMakerNoteTypes(), saved);
  // Registering another class at start-up changes this count, and possibly the last element, which
  // is the class tried first.
  EXPECT_EQ(saved.size(), 11u);
  EXPECT_EQ(saved.back(), &MakerNoteClass<TAppleMakerNote>());
}

TEST(ExifMakerNotes, DamagedNotesRaiseNothing) {
  std::vector<TNoteEntry> entries = {{0x0001, 3, Shorts({1})}, {0x0002, 2, std::string("long value text\0", 16)}};
  // Taking the literal as an array keeps its size, so the NULs inside the headers survive; the 1
  // subtracted is the closing NUL.
  auto S = [](const auto& literal) { return std::string(literal, sizeof literal - 1); };
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Canon", ""}, {"Acme", ""}, {"Acme", S("Nikon\0\x02\x10\0\0MM\0\x2A\0\0\0\x08")}, {"Acme", S("Panasonic\0\0\0")},
      {"Acme", S("AOC\0MM")}, {"Acme", S("SONY DSC \0\0\0")}, {"Acme", S("Apple iOS\0\0\x01MM")}, {"Acme", S("QVC\0\0\0")},
      {"Acme", S("Nikon\0\x01\0")}};
  for (auto& [make, h] : headers) {
    // Nine headers, four schema values and three kinds of damage give 108 notes. Added to an
    // offset, the two extremes leave the 32-bit range, and -1000 reaches back before the start of
    // a TIFF this small.
    for (int32_t schema : {0, INT32_MAX, INT32_MIN, -1000}) {
      for (int garbage = 0; garbage < 3; ++garbage) {
        // The header is captured by an initialiser because a structured binding cannot be captured
        // directly in C++17.
        auto note = [&, &h = h](uint32_t at) {
          // The directory is little-endian with offsets from the TIFF start under every header, so
          // the headers that say MM contradict it even when nothing else is damaged.
          std::string dir = NoteDirectory(false, entries, at + h.size(), 0);
          // Starting at 2 leaves the entry count intact and spoils the entries instead. Byte 7
          // belongs to the first entry's value count, which turns from 1 into 0xFF01 = 65281.
          if (garbage == 1)
            for (size_t i = 2; i < dir.size(); i += 5) dir[i] = char(0xFF);
          // Here the entry count itself is wrong: 0x7F7F = 32639 in either byte order.
          if (garbage == 2) dir = std::string(dir.size(), '\x7F');
          return h + dir;
        };
        TExifData d;
        Loaded(d, ExifWithMakerNote(false, make, "", note, 7, schema, true));
        // Turning every tag into text makes the test reach the values and not only the entries
        // that describe them.
        EXPECT_NO_THROW({
          TExifSection& s = d[esMakerNote];
          for (TExifTag* t : s.Tags()) t->AsString();
        }) << make << " " << h.size() << " " << schema;
      }
    }
  }
}

TEST(ExifMakerNotes, CreatingARecognisingClassWithoutItsTag) {
  TExifData d;
  // A class that recognises notes by their content has nothing to go by when the tag is missing,
  // so creating it directly must raise. The unrecognised class makes no such demand.
  EXPECT_EQ(Raised([&] { MakerNoteClass<TCanonMakerNote>().Create(d[esMakerNote]); }),
            std::string("EInvalidMakerNoteFormat: ") + SInvalidMakerNoteFormat);
  EXPECT_EQ(Raised([&] { MakerNoteClass<TUnrecognizedMakerNote>().Create(d[esMakerNote]); }), "<no exception>");
}

}  // namespace

}  // namespace exif_maker_notes_test
