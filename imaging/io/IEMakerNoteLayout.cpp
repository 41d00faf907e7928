#include "imaging/io/IEMakerNoteLayout.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string_view>

namespace {

// The headers makers put in front of their directory. Self: the header fixes offsets from
// the note itself (or from its own TIFF header); EXIFHeader: offsets are expected to count
// from the EXIF header, which the values confirm. IFDAt -1: the place follows from the
// header itself. Blobs: the kind of UNDEFINED values of the maker's that hold directories
// of their own.
enum class TNoteBlobs : uint8_t { None, Olympus, Ricoh };

struct TMakerNoteHeader {
  std::string_view Signature;
  int32_t IFDAt;
  TIEMakerNoteBase Base;
  TNoteBlobs Blobs = TNoteBlobs::None;
};

using enum TIEMakerNoteBase;

constexpr TMakerNoteHeader kMakerNoteHeaders[] = {
    {std::string_view("Nikon\0\x02", 7), -1, Self},  // a TIFF header of its own at 10
    {std::string_view("OLYMPUS\0", 8), 12, Self, TNoteBlobs::Olympus},
    {std::string_view("OM SYSTEM\0", 10), 16, Self},
    {std::string_view("FUJIFILM", 8), -1, Self},  // a 4-byte directory offset follows
    {std::string_view("GENERALE", 8), -1, Self},
    {std::string_view("Apple iOS\0", 10), 14, Self},
    {std::string_view("PENTAX \0", 8), 10, Self},
    {std::string_view("Nikon\0\x01", 7), 8, EXIFHeader},
    {std::string_view("OLYMP\0", 6), 8, EXIFHeader, TNoteBlobs::Olympus},
    {std::string_view("EPSON\0", 6), 8, EXIFHeader},
    {std::string_view("SANYO\0", 6), 8, EXIFHeader},
    {std::string_view("MINOL\0", 6), 8, EXIFHeader},
    {std::string_view("CAMER\0", 6), 8, EXIFHeader},
    {std::string_view("AGFA \0", 6), 8, EXIFHeader},
    {std::string_view("LEICA\0", 6), 8, EXIFHeader},
    // "Ricoh" and three bytes that vary from model to model.
    {std::string_view("Ricoh", 5), 8, EXIFHeader, TNoteBlobs::Ricoh},
    {std::string_view("RICOH\0", 6), 8, EXIFHeader, TNoteBlobs::Ricoh},
    {std::string_view("JVC ", 4), 4, EXIFHeader},
    {std::string_view("Panasonic\0", 10), 12, EXIFHeader},
    {std::string_view("SONY DSC ", 9), 12, EXIFHeader},
    {std::string_view("SONY CAM ", 9), 12, EXIFHeader},
    {std::string_view("SEMC MS\0", 8), 20, EXIFHeader},
    {std::string_view("SIGMA\0", 6), 10, EXIFHeader},
    {std::string_view("FOVEON\0", 7), 10, EXIFHeader},
    {std::string_view("QVC\0", 4), 6, EXIFHeader},
    {std::string_view("AOC\0", 4), 6, EXIFHeader},
};

constexpr int32_t kNoteTypeSizes[14] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
constexpr int32_t kMaxNoteEntries = 1024;
constexpr int32_t kMaxNoteDepth = 4;
// Entries one layout may read, over every walk it tries: real notes have a few hundred;
// damaged ones must not make the nested walks read the same entries again and again.
constexpr int64_t kMaxNoteSteps = int64_t(1) << 18;

uint32_t NoteGet32(const uint8_t* p, bool le) {
  return le ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
            : uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}

uint16_t NoteGet16(const uint8_t* p, bool le) { return le ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[1] | p[0] << 8); }

void NotePut32(uint8_t* p, uint32_t v, bool le) {
  for (int i = 0; i < 4; ++i) p[le ? i : 3 - i] = uint8_t(v >> (8 * i));
}

// Olympus' sub-directories (Equipment, CameraSettings, RawDevelopment, ImageProcessing,
// FocusInfo, ...): pointers in the later cameras' notes, UNDEFINED blobs holding the
// directory in the E-1's and its kin's.
bool IsOlympusSubDirectory(uint16_t Tag) {
  switch (Tag) {
    case 0x2010: case 0x2020: case 0x2030: case 0x2031: case 0x2040: case 0x2050: case 0x2100: case 0x2200:
    case 0x2300: case 0x2400: case 0x2500: case 0x2600: case 0x2700: case 0x2800: case 0x2900: case 0x3000:
    case 0x4000: case 0x5000:
      return true;
    default:
      return false;
  }
}

// Ricoh's 0x2001 blob: this text and one byte (0 or FF), then a big-endian directory.
constexpr std::string_view kRicohSubdirHeader("[Ricoh Camera Info]");
constexpr int64_t kRicohSubdirAt = 20;

// Walks the directory at At (from the note's start) and its nested directories, taking
// every value offset as counted from Origin (the place in the note that offset 0 stands
// for). False when the directory does not read as one or a value lies outside the note.
struct TNoteWalk {
  const uint8_t* Note;
  int64_t Length;
  bool LE;
  int64_t Origin;
  TNoteBlobs Blobs = TNoteBlobs::None;
  int64_t* Steps = nullptr;  // entries read by all the walks of one layout
  std::vector<TIEMakerNoteField> Fields;
  std::set<int64_t> Seen;
  int64_t Values = 0;  // out-of-line values and pointers met

  bool Inside(int64_t place, int64_t size) const { return place >= 0 && size >= 0 && place <= Length - size; }

  // Tag is the entry that led to the directory (0 for the note's own).
  bool Directory(int64_t At, int32_t Depth, uint16_t Tag = 0) {
    if (Depth > kMaxNoteDepth || !Seen.insert(At).second || !Inside(At, 2)) return false;
    const int64_t n = NoteGet16(Note + At, LE);
    if (n < 1 || n > kMaxNoteEntries || !Inside(At + 2, 12 * n)) return false;
    if ((*Steps += n) > kMaxNoteSteps) return false;
    int64_t known = 0;
    for (int64_t i = 0; i < n; ++i) {
      const uint8_t* e = Note + At + 2 + 12 * i;
      const uint16_t tag = NoteGet16(e, LE);
      const uint16_t type = NoteGet16(e + 2, LE);
      const uint32_t count = NoteGet32(e + 4, LE);
      if (type < 1 || type > 13) continue;  // no size known: nothing out of line to follow
      ++known;
      const int64_t size = int64_t(kNoteTypeSizes[type]) * count;
      const int64_t field = At + 2 + 12 * i + 8;
      if (size > 4) {
        const int64_t place = int64_t(NoteGet32(e + 8, LE)) - Origin;
        if (!Inside(place, size)) return false;
        Fields.push_back({field, LE});
        ++Values;
        if (type == 13)
          for (uint32_t k = 0; k < count; ++k)
            if (!Pointer(place + 4 * int64_t(k), Depth)) return false;
        if (type == 7) Blob(tag, place, size, Depth);
      } else if (type == 13 && count == 1) {
        if (!Pointer(field, Depth)) return false;
      } else if (type == 4 && count == 1 && Blobs == TNoteBlobs::Olympus) {
        if (Depth == 0 && IsOlympusSubDirectory(tag)) {
          // A LONG that some cameras write for the pointer: followed when it leads to one.
          const int64_t place = int64_t(NoteGet32(Note + field, LE)) - Origin;
          if (Nested(place, LE, Depth, tag)) Fields.push_back({field, LE}), ++Values;
        } else if ((Tag == 0x2020 && tag == 0x0101) || (Depth == 0 && tag == 0x0088)) {
          PreviewStart(At, n, field, tag == 0x0101 ? 0x0102 : 0x0089);
        }
      }
    }
    return known > 0;
  }

  // A 32-bit directory pointer at Field: rebased like a value offset, and followed.
  bool Pointer(int64_t Field, int32_t Depth) {
    const int64_t place = int64_t(NoteGet32(Note + Field, LE)) - Origin;
    Fields.push_back({Field, LE});
    ++Values;
    return Inside(place, 2) && Directory(place, Depth + 1);
  }

  // A directory inside an UNDEFINED value (Size bytes at Place) of the makers that store
  // them so, its offsets counted from the same origin. A blob that reads as none stays a
  // blob: it moves as it is.
  void Blob(uint16_t Tag, int64_t Place, int64_t Size, int32_t Depth) {
    if (Blobs == TNoteBlobs::Olympus && Depth == 0 && IsOlympusSubDirectory(Tag)) {
      if (!Nested(Place, LE, Depth, Tag)) Nested(Place, !LE, Depth, Tag);
    } else if (Blobs == TNoteBlobs::Ricoh && Tag == 0x2001 && Size > kRicohSubdirAt &&
               std::memcmp(Note + Place, kRicohSubdirHeader.data(), kRicohSubdirHeader.size()) == 0) {
      const int64_t at = Place + kRicohSubdirAt;
      if (!Nested(at, false, Depth, Tag)) Nested(at, true, Depth, Tag);
    }
  }

  // Walks a nested directory in the given order; its fields join this walk's only when
  // the whole of it reads.
  bool Nested(int64_t At, bool le, int32_t Depth, uint16_t Tag) {
    TNoteWalk sub{Note, Length, le, Origin, Blobs, Steps, {}, Seen, 0};
    if (!sub.Directory(At, Depth + 1, Tag)) return false;
    Fields.insert(Fields.end(), sub.Fields.begin(), sub.Fields.end());
    Seen = std::move(sub.Seen);
    Values += sub.Values;
    return true;
  }

  // Olympus keeps the start of a preview as a LONG (0x0088 of the note, 0x0101 of its
  // CameraSettings) counted from the same origin: moved with the note when the preview
  // (of the length in LengthTag, when there is one) lies in it.
  void PreviewStart(int64_t At, int64_t N, int64_t Field, uint16_t LengthTag) {
    const uint32_t start = NoteGet32(Note + Field, LE);
    if (start == 0) return;
    int64_t length = 1;
    for (int64_t i = 0; i < N; ++i) {
      const uint8_t* e = Note + At + 2 + 12 * i;
      const uint16_t type = NoteGet16(e + 2, LE);
      if (NoteGet16(e, LE) == LengthTag && NoteGet32(e + 4, LE) == 1 && (type == 3 || type == 4))
        length = std::max<int64_t>(1, type == 3 ? NoteGet16(e + 8, LE) : NoteGet32(e + 8, LE));
    }
    if (Inside(int64_t(start) - Origin, length)) Fields.push_back({Field, LE}), ++Values;
  }
};

// Canon ends its notes with "II" 2A 00 (or "MM" 00 2A) and the note's offset in the EXIF
// data: readers use it to find notes that were moved.
void AddOffsetFooter(const uint8_t* Note, int64_t Length, int64_t Offset, TIEMakerNoteLayout& Layout) {
  if (Length < 8 + 2) return;
  const uint8_t* f = Note + Length - 8;
  const bool ii = std::memcmp(f, "II*\0", 4) == 0, mm = std::memcmp(f, "MM\0*", 4) == 0;
  if ((ii || mm) && int64_t(NoteGet32(f + 4, ii)) == Offset) Layout.Fields.push_back({Length - 4, ii});
}

}  // namespace

TIEMakerNoteLayout IEMakerNoteLayout(const uint8_t* Note, int64_t Length, int64_t Offset, bool TiffLittleEndian) {
  TIEMakerNoteLayout r;
  if (!Note || Length < 2) return r;
  const TMakerNoteHeader* header = nullptr;
  for (const TMakerNoteHeader& h : kMakerNoteHeaders)
    if (Length >= int64_t(h.Signature.size()) && std::memcmp(Note, h.Signature.data(), h.Signature.size()) == 0) {
      header = &h;
      break;
    }
  if (header && header->Base == Self) {
    r.Base = Self;
    AddOffsetFooter(Note, Length, Offset, r);
    return r;
  }
  const int64_t at = header ? header->IFDAt : 0;
  int64_t steps = 0;
  // The EXIF data's own order first: most notes follow it.
  for (bool le : {TiffLittleEndian, !TiffLittleEndian}) {
    const TNoteBlobs blobs = header ? header->Blobs : TNoteBlobs::None;
    TNoteWalk exif{Note, Length, le, Offset, blobs, &steps, {}, {}, 0};
    TNoteWalk self{Note, Length, le, 0, blobs, &steps, {}, {}, 0};
    const bool exifOK = exif.Directory(at, 0);
    const bool selfOK = self.Directory(at, 0);
    if (!exifOK && !selfOK) continue;
    r.LittleEndian = le;
    // Offsets that fit only one origin tell it; a directory without any out-of-line value
    // moves as it is; where both fit, the maker's header (or its absence: the headerless
    // directories all count from the EXIF header) decides.
    if (exifOK && (!selfOK || exif.Values > 0)) {
      r.Base = EXIFHeader;
      r.Fields = std::move(exif.Fields);
    } else {
      r.Base = Self;
    }
    AddOffsetFooter(Note, Length, Offset, r);
    return r;
  }
  return r;
}

void IEMoveMakerNoteField(uint8_t* Note, const TIEMakerNoteField& Field, uint32_t Delta) {
  NotePut32(Note + Field.At, NoteGet32(Note + Field.At, Field.LittleEndian) + Delta, Field.LittleEndian);
}

bool IERebaseMakerNote(uint8_t* Note, int64_t Length, int64_t OldOffset, int64_t NewOffset, bool TiffLittleEndian) {
  const TIEMakerNoteLayout layout = IEMakerNoteLayout(Note, Length, OldOffset, TiffLittleEndian);
  if (layout.Base == TIEMakerNoteBase::Unknown) return false;
  const uint32_t delta = uint32_t(NewOffset - OldOffset);
  for (const TIEMakerNoteField& f : layout.Fields) IEMoveMakerNoteField(Note, f, delta);
  return true;
}
