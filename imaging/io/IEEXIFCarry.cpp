#include "imaging/io/IEEXIFCarry.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "framework/EncodingTools.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/util/IEStreams.h"
#include "imaging/core/util/IEUtils.h"

namespace {

// A carried value larger than this cannot be part of an EXIF block of one JPEG segment;
// the whole of what is carried stays within a few blocks.
constexpr size_t kMaxCarriedValue = 65535;
constexpr size_t kMaxCarriedTotal = 1 << 20;

const TIEEXIFCarriedTag* IEFindIn(const std::vector<TIEEXIFCarriedTag>& List, TIEEXIFDirectory Dir, uint16_t Tag) {
  for (const TIEEXIFCarriedTag& t : List)
    if (t.Directory == Dir && t.Tag == Tag) return &t;
  return nullptr;
}

bool InList(uint16_t Tag, std::initializer_list<uint16_t> List) {
  return std::find(List.begin(), List.end(), Tag) != List.end();
}

// Tags of IFD 0 and IFD 1 that describe image data, point elsewhere or hold blocks that
// other fields carry: a file written from the parameters has its own.
bool IsImageStructureTag(uint16_t Tag) {
  if ((Tag >= 254 && Tag <= 266) || (Tag >= 273 && Tag <= 293) || (Tag >= 320 && Tag <= 347) ||
      (Tag >= 512 && Tag <= 521) || (Tag >= 50706 && Tag <= 51199))
    return true;
  return InList(Tag, {269, 296, 297, 301, 317, 400, 530, 700, 32932, 33723, 34377, 34665, 34675, 34853, 37724, 40965});
}

// Pointers to directories or data elsewhere: what they point to is not carried, and the
// writer's relocation takes some of their numbers for pointers in any directory.
bool IsPointerTag(uint16_t Tag) { return InList(Tag, {330, 400, 513, 514, 33424, 34665, 34853, 40965, 65024}); }

// The tags the EXIF fields hold (or the EXIF writer writes itself) in each directory.
bool IsFieldTag(TIEEXIFDirectory Dir, uint16_t Tag) {
  if (IsPointerTag(Tag)) return true;
  switch (Dir) {
    case ieedIFD0:
      return IsImageStructureTag(Tag) ||
             InList(Tag, {270, 271, 272, 274, 282, 283, 305, 306, 315, 318, 319, 529, 531, 532, 18246, 33432, 40091,
                          40092, 40093, 40094, 40095});
    case ieedIFD1:
      // The thumbnail's orientation and resolution are its own: they go back as read.
      return IsImageStructureTag(Tag) && !InList(Tag, {274, 282, 283, 296});
    case ieedEXIF:
      return InList(Tag, {33434, 33437, 34850, 34855, 36864, 36867, 36868, 37122, 37377, 37378, 37379, 37380,
                          37381, 37382, 37383, 37384, 37385, 37386, 37500, 37520, 37521, 37522, 40960, 40961,
                          40962, 40963, 40964, 40965, 41486, 41487, 41488, 41493, 41495, 41728, 41729, 41986,
                          41987, 41988, 41989, 41990, 41991, 41992, 41993, 41994, 41996, 42016});
    case ieedGPS:
      return Tag <= 26 || Tag == 29;
    case ieedInterop:
      return Tag == 1 || Tag == 2;
  }
  return true;
}

// The values of an entry turned little-endian, element by element.
void ToLittleEndian(std::string& Bytes, uint16_t Type) {
  int32_t unit = 0;
  switch (Type) {
    case 3: case 8: unit = 2; break;
    case 4: case 5: case 9: case 10: case 11: case 13: unit = 4; break;
    case 12: unit = 8; break;
    default: return;
  }
  for (size_t i = 0; i + size_t(unit) <= Bytes.size(); i += size_t(unit))
    std::reverse(Bytes.begin() + std::ptrdiff_t(i), Bytes.begin() + std::ptrdiff_t(i) + unit);
}

uint64_t KeyMix(uint64_t Key, const void* Data, size_t Size) {
  const auto* p = static_cast<const uint8_t*>(Data);
  for (size_t i = 0; i < Size; ++i) Key = (Key ^ p[i]) * 0x100000001B3ull;
  return Key;
}

}  // namespace

void IEReadEXIFCarriedTags(TIETIFFIFDReader& R, TIEEXIFDirectory Dir, TIOParamsVals& Params, bool CarryOthers) {
  if (!R.Loaded() || R.IsBigTIFF || !R.Stream) return;
  size_t total = 0;
  for (const TIEEXIFCarriedTag& t : Params.EXIF_CarriedTags) total += t.Value.size();
  for (int32_t i = 0; i < R.NumTags && i < int32_t(R.IFD.size()); ++i) {
    const TTIFFTAG& e = R.IFD[size_t(i)];
    const bool comment = Dir == ieedEXIF && e.IdTag == 37510;
    // A field's tag is kept as read beside the field (values only: not what describes the
    // image, points elsewhere or is the maker note).
    const bool field = IsFieldTag(Dir, e.IdTag) && !comment;
    if (field && (Dir == ieedIFD1 || IsPointerTag(e.IdTag) || e.IdTag == 37500 ||
                  (Dir == ieedIFD0 && IsImageStructureTag(e.IdTag) && e.IdTag != 282 && e.IdTag != 283)))
      continue;
    if (!field && !CarryOthers) continue;
    std::vector<TIEEXIFCarriedTag>& into = field ? Params.EXIF_AsRead : Params.EXIF_CarriedTags;
    // Of entries that repeat a number, the one readers take (the first) stands for it.
    if (R.FindTAG(e.IdTag) != i || IEFindIn(into, Dir, e.IdTag)) continue;
    const int64_t size = TIFFFieldTypeSize(e.DataType);
    if (size <= 0 || e.DataType >= 13) continue;  // IFD-typed values point elsewhere
    const int64_t len = size * int64_t(e.DataNum);
    if (len > int64_t(kMaxCarriedValue) || total + size_t(len) > kMaxCarriedTotal) continue;
    TIEEXIFCarriedTag t;
    t.Directory = Dir;
    t.Tag = e.IdTag;
    t.Type = e.DataType;
    t.Count = e.DataNum;
    t.Value.resize(size_t(len));
    if (len <= 4) {
      if (len > 0) std::memcpy(t.Value.data(), &e.DataPos, size_t(len));
    } else {
      const int64_t at = R.StreamBase + int64_t(e.DataPos);
      if (at < 0 || at > R.Stream->GetSize() - len) continue;
      R.Stream->Seek(at, soBeginning);
      if (R.Stream->Read(t.Value.data(), int32_t(len)) != len) continue;
    }
    if (comment) {
      // Kept only where its bytes can go into a little-endian block as they are: UTF-16
      // of a big-endian source is written again from the text.
      std::string code, text;
      IEDecodeEXIFUserComment(t.Value, R.LittleEndian, code, text);
      if (!R.LittleEndian && code == std::string("UNICODE\0", 8)) continue;
    } else if (!R.LittleEndian) {
      ToLittleEndian(t.Value, t.Type);
    }
    total += t.Value.size();
    into.push_back(std::move(t));
  }
}

const TIEEXIFCarriedTag* IEFindEXIFCarriedTag(const TIOParamsVals& Params, TIEEXIFDirectory Dir, uint16_t Tag) {
  return IEFindIn(Params.EXIF_CarriedTags, Dir, Tag);
}

const TIEEXIFCarriedTag* IEFindEXIFAsRead(const TIOParamsVals& Params, TIEEXIFDirectory Dir, uint16_t Tag) {
  return IEFindIn(Params.EXIF_AsRead, Dir, Tag);
}

std::vector<double> IEEXIFTagNumbers(const TIEEXIFCarriedTag& Tag) {
  std::vector<double> out;
  const int32_t size = TIFFFieldTypeSize(Tag.Type);
  if (size <= 0 || size > 8 || Tag.Type == 2 || Tag.Type == 11 || Tag.Type == 12) return out;
  for (size_t at = 0; at + size_t(size) <= Tag.Value.size() && out.size() < Tag.Count; at += size_t(size)) {
    uint64_t v = 0;
    std::memcpy(&v, Tag.Value.data() + at, size_t(size));  // little-endian, as carried
    switch (Tag.Type) {
      case 5: case 10: out.push_back(IERationalValue(uint32_t(v), uint32_t(v >> 32), Tag.Type == 10)); break;
      case 6: out.push_back(double(int8_t(v))); break;
      case 8: out.push_back(double(int16_t(v))); break;
      case 9: out.push_back(double(int32_t(v))); break;
      default: out.push_back(double(v)); break;
    }
  }
  return out;
}

std::string IEEXIFTagText(const TIEEXIFCarriedTag& Tag) { return Tag.Value.substr(0, Tag.Value.find('\0')); }

bool IEHasEXIFCarriedTags(const TIOParamsVals& Params, TIEEXIFDirectory Dir) {
  for (const TIEEXIFCarriedTag& t : Params.EXIF_CarriedTags)
    if (t.Directory == Dir && !(Dir == ieedEXIF && t.Tag == 37510)) return true;
  return false;
}

void IEWriteEXIFCarriedTag(TIETIFFIFDWriter& Writer, TStream& Stream, const TIEEXIFCarriedTag& Tag,
                           std::atomic<bool>& Aborting) {
  if (Tag.Value.size() <= 4) {
    uint32_t v = 0;
    if (!Tag.Value.empty()) std::memcpy(&v, Tag.Value.data(), Tag.Value.size());
    Writer.AddTag(Tag.Tag, Tag.Type, Tag.Count, v);
    return;
  }
  const int32_t pos = AlignStreamToWord(Stream, Aborting);
  SafeStreamWrite(Stream, Aborting, Tag.Value.data(), int32_t(Tag.Value.size()));
  Writer.AddTag(Tag.Tag, Tag.Type, Tag.Count, uint32_t(pos));
}

void IEWriteEXIFCarriedTags(TIETIFFIFDWriter& Writer, TStream& Stream, TIEEXIFDirectory Dir,
                            const TIOParamsVals& Params, std::atomic<bool>& Aborting) {
  // In tag order, as the directory lists them: their values then lie in the same order
  // whatever order a file listed them in, so a re-read block saves to the same bytes.
  std::vector<const TIEEXIFCarriedTag*> tags;
  for (const TIEEXIFCarriedTag& t : Params.EXIF_CarriedTags)
    if (t.Directory == Dir && !(Dir == ieedEXIF && t.Tag == 37510)) tags.push_back(&t);
  std::stable_sort(tags.begin(), tags.end(), [](const auto* a, const auto* b) { return a->Tag < b->Tag; });
  for (const TIEEXIFCarriedTag* t : tags) {
    const bool held = std::any_of(Writer.Items.begin(), Writer.Items.end(),
                                  [&](const TTIFFTAG& e) { return e.IdTag == t->Tag; });
    if (!held) IEWriteEXIFCarriedTag(Writer, Stream, *t, Aborting);
  }
}

void IEDecodeEXIFUserComment(const std::string& Bytes, bool LittleEndian, std::string& Code, std::string& Text) {
  Text.clear();
  if (Bytes.size() <= 8) {
    Code = std::string("UNICODE\0", 8);
    return;
  }
  Code = Bytes.substr(0, 8);
  std::string rest = Bytes.substr(8);
  if (Code == std::string("UNICODE\0", 8)) {
    if (rest.size() & 1) rest.push_back('\0');
    Text = LittleEndian ? EncodingTools::UTF16LEToUTF8(rest) : EncodingTools::UTF16BEToUTF8(rest);
  } else {
    Text = EncodingTools::Windows1252ToUTF8(rest);
  }
  while (!Text.empty() && Text.back() == '\0') Text.pop_back();
}

bool IEEXIFUserCommentReadsAs(const std::string& Bytes, const std::string& Code, const std::string& Text) {
  std::string code, text;
  IEDecodeEXIFUserComment(Bytes, true, code, text);
  return code == Code && text == Text;
}

uint64_t IEEXIFThumbnailKey(TIEBitmap* Bitmap, int32_t Orientation) {
  uint64_t key = KeyMix(0xCBF29CE484222325ull, &Orientation, sizeof Orientation);
  if (Bitmap && !Bitmap->IsEmpty()) {
    const int32_t w = Bitmap->Width(), h = Bitmap->Height(), bits = Bitmap->BitCount();
    const TIEPixelFormat pf = Bitmap->PixelFormat();
    key = KeyMix(key, &w, sizeof w);
    key = KeyMix(key, &h, sizeof h);
    key = KeyMix(key, &pf, sizeof pf);
    const size_t row = (size_t(w) * size_t(bits) + 7) / 8;
    for (int32_t y = 0; y < h; ++y) key = KeyMix(key, Bitmap->ScanLine(y), row);
  }
  return key ? key : 1;
}

// ---- the block laid out around the maker note ----

namespace {

struct TBlockDir {
  int64_t Old = 0;
  std::vector<TTIFFTAG> Entries;
  std::vector<int32_t> Child;     // per entry: the directory it points to, or -1
  std::vector<int64_t> ValueLen;  // per entry: the size of its value out of line, or 0
  std::vector<int64_t> ValueNew;
  int32_t Next = -1;
  int64_t New = 0;
};

struct TBlockLayout {
  const uint8_t* B;
  int64_t Size;
  int64_t NoteAt, NoteLen;
  std::vector<TBlockDir> Dirs;
  std::map<int64_t, int32_t> Seen;
  int64_t Next = 8;
  bool NoteFound = false;

  uint32_t Get(int64_t at, int n) const {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | B[at + i];
    return v;
  }

  // Reads the directory at At and what hangs from it; its index, or -1 when anything
  // lies outside the block or a directory is reached twice.
  int32_t Read(int64_t At, int32_t Depth) {
    if (Depth > 8 || At < 8 || At + 2 > Size || Seen.count(At)) return -1;
    const int64_t n = Get(At, 2);
    if (At + 2 + 12 * n + 4 > Size) return -1;
    const int32_t index = int32_t(Dirs.size());
    Seen[At] = index;
    Dirs.emplace_back();
    TBlockDir d;
    d.Old = At;
    d.Entries.resize(size_t(n));
    if (n) std::memcpy(d.Entries.data(), B + At + 2, size_t(12 * n));
    d.Child.assign(size_t(n), -1);
    d.ValueLen.assign(size_t(n), 0);
    d.ValueNew.assign(size_t(n), -1);
    for (size_t i = 0; i < d.Entries.size(); ++i) {
      const TTIFFTAG& e = d.Entries[i];
      const int64_t len = int64_t(TIFFFieldTypeSize(e.DataType)) * e.DataNum;
      if ((e.IdTag == 34665 || e.IdTag == 34853 || e.IdTag == 40965) && e.DataNum == 1 &&
          (e.DataType == 4 || e.DataType == 13)) {
        const int32_t c = Read(e.DataPos, Depth + 1);
        if (c < 0) return -1;
        d.Child[i] = c;
      } else if (e.IdTag == 37500 && len > 4) {
        if (len != NoteLen) return -1;
        NoteFound = true;
      } else if (e.IdTag == 513 && e.DataNum == 1 && (e.DataType == 3 || e.DataType == 4)) {
        // The thumbnail's JPEG, as long as 514 says.
        const auto l = std::find_if(d.Entries.begin(), d.Entries.end(), [](const TTIFFTAG& x) { return x.IdTag == 514; });
        const int64_t jpegLen = l == d.Entries.end() ? 0 : l->DataType == 3 ? (l->DataPos & 0xFFFF) : l->DataPos;
        const int64_t at = e.DataType == 3 ? (e.DataPos & 0xFFFF) : e.DataPos;
        if (jpegLen <= 0 || at < 8 || at + jpegLen > Size) return -1;
        d.ValueLen[i] = jpegLen;
      } else if (len > 4) {
        if (int64_t(e.DataPos) + len > Size || e.DataPos < 8) return -1;
        d.ValueLen[i] = len;
      }
    }
    const uint32_t next = Get(At + 2 + 12 * n, 4);
    if (next) {
      d.Next = Read(next, Depth + 1);
      if (d.Next < 0) return -1;
    }
    Dirs[size_t(index)] = std::move(d);
    return index;
  }

  // Gives out the next even place that leaves the note alone.
  int64_t Allocate(int64_t Bytes) {
    Next += Next & 1;
    const int64_t noteEnd = NoteAt + NoteLen;
    if (Next < noteEnd && Next + Bytes > NoteAt) Next = noteEnd + (noteEnd & 1);
    const int64_t at = Next;
    Next += Bytes;
    return at;
  }

  void Place(int32_t Index) {
    TBlockDir& d = Dirs[size_t(Index)];  // Dirs does not grow here
    d.New = Allocate(2 + 12 * int64_t(d.Entries.size()) + 4);
    for (size_t i = 0; i < d.Entries.size(); ++i)
      if (d.ValueLen[i] > 0) d.ValueNew[i] = Allocate(d.ValueLen[i]);
    for (size_t i = 0; i < d.Entries.size(); ++i)
      if (d.Child[i] >= 0) Place(d.Child[i]);
    if (d.Next >= 0) Place(d.Next);
  }
};

void PutLE(std::vector<uint8_t>& Out, int64_t At, uint32_t V, int N) {
  for (int i = 0; i < N; ++i) Out[size_t(At + i)] = uint8_t(V >> (8 * i));
}

}  // namespace

bool IEKeepMakerNoteAtSourceOffset(TMemoryStream& Block, TIETagsHandler& Note, int64_t MaxSize) {
  const std::vector<uint8_t>& raw = Note.UnparsedData();
  const int64_t noteAt = Note.OriginalOffset();
  if (raw.size() <= 4 || noteAt < 8) return false;
  const int64_t size = Block.GetSize();
  const auto* b = static_cast<const uint8_t*>(Block.Memory());
  if (size < 8 || std::memcmp(b, "II*\0", 4) != 0) return false;
  TBlockLayout l{b, size, noteAt, int64_t(raw.size()), {}, {}, 8, false};
  const int32_t first = l.Read(l.Get(4, 4), 0);
  // Only a block that holds the note (as long as it was read) is laid out around it.
  if (first < 0 || !l.NoteFound) return false;
  l.Place(first);
  const int64_t total = std::max(l.Next, noteAt + int64_t(raw.size()));
  if (total > MaxSize) return false;
  std::vector<uint8_t> out(size_t(total), 0);
  std::memcpy(out.data(), "II*\0", 4);
  PutLE(out, 4, uint32_t(l.Dirs[size_t(first)].New), 4);
  std::memcpy(out.data() + noteAt, raw.data(), raw.size());
  for (const TBlockDir& d : l.Dirs) {
    PutLE(out, d.New, uint32_t(d.Entries.size()), 2);
    for (size_t i = 0; i < d.Entries.size(); ++i) {
      TTIFFTAG e = d.Entries[i];
      if (d.Child[i] >= 0) {
        e.DataPos = uint32_t(l.Dirs[size_t(d.Child[i])].New);
      } else if (e.IdTag == 37500 && int64_t(TIFFFieldTypeSize(e.DataType)) * e.DataNum > 4) {
        e.DataPos = uint32_t(noteAt);
      } else if (d.ValueLen[i] > 0) {
        const int64_t from = e.IdTag == 513 && e.DataType == 3 ? (e.DataPos & 0xFFFF) : e.DataPos;
        std::memcpy(out.data() + d.ValueNew[i], b + from, size_t(d.ValueLen[i]));
        if (e.IdTag == 513 && e.DataType == 3) {
          // A SHORT offset may not reach where the JPEG lands now.
          e.DataType = 4;
        }
        e.DataPos = uint32_t(d.ValueNew[i]);
      }
      std::memcpy(out.data() + d.New + 2 + 12 * int64_t(i), &e, 12);
    }
    PutLE(out, d.New + 2 + 12 * int64_t(d.Entries.size()), d.Next >= 0 ? uint32_t(l.Dirs[size_t(d.Next)].New) : 0, 4);
  }
  Block.SetSize(0);
  Block.Seek(0, soBeginning);
  Block.WriteBuffer(out.data(), int64_t(out.size()));
  return true;
}
