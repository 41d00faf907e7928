/*
 * Reads and writes TIFF directories (IFDs) and the camera maker notes stored inside EXIF data. A
 * reader loads one directory's entry table and decodes values on request, either from the entry
 * itself or from the stream; file entry points parse the header first, then hand its byte order
 * and offset width to the reader. The writer puts long values into the stream as they arrive,
 * collects entries in memory and emits the sorted table last. The maker note handler recognises a
 * note by its signature, repacks it into its own memory stream so that the same reader can serve
 * it, and can write it back with offsets computed for a new place. Readers share and move the
 * position of a stream they do not copy, so it has to outlive them.
 */
#include "imaging/io/tiff/IETIFFTags.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "imaging/core/util/IEStreams.h"
#include "imaging/core/util/IEUtils.h"
#include "imaging/io/tiff/IETIFFBytes.h"

namespace {

// size × count without overflow; INT64_MAX when it does not fit.
int64_t LengthOf(uint16_t type, uint64_t count) {
  // A type of size 0, meaning one the size table does not know, gives length 0. Callers therefore
  // treat such a value as fitting inside the entry and look up no offset for it.
  const uint64_t size = uint64_t(TIFFFieldTypeSize(type));
  if (size == 0 || count == 0) return 0;
  // Saturating rather than wrapping matters to the range checks: a huge count has to compare as
  // longer than the stream, not as some small remainder.
  if (count > uint64_t(std::numeric_limits<int64_t>::max()) / size) return std::numeric_limits<int64_t>::max();
  return int64_t(count * size);
}

// One value of the given type from its file bytes, zero-extended to 64 bits.
int64_t DecodeValue(const uint8_t* p, uint16_t type, bool littleEndian) {
  // The bytes land in the low end of r, which relies on a little-endian host. Big-endian SHORT
  // bytes 01 02 load as 0x0201 and Swap16 turns them into 258. Signed types are not sign-extended,
  // so a caller that wants a negative number has to narrow the result itself.
  const int32_t size = TIFFFieldTypeSize(type);
  uint64_t r = 0;
  std::memcpy(&r, p, size_t(size));
  if (littleEndian || size <= 1) return int64_t(r);
  switch (type) {
    case 5:
    case 10: {
      // A rational is two 32-bit terms, so each half is swapped on its own. A 64-bit swap would
      // also exchange numerator and denominator. The numerator ends up in the low half, where
      // ReadRational expects it.
      const uint32_t lo = Swap32(uint32_t(r)), hi = Swap32(uint32_t(r >> 32));
      return int64_t(uint64_t(lo) | uint64_t(hi) << 32);
    }
    default:
      if (size == 2) return Swap16(uint16_t(r));
      if (size == 4) return Swap32(uint32_t(r));
      return int64_t(Swap64(r));
  }
}

// Reverses the byte order of count values of the given type in place.
void SwapValues(uint8_t* p, uint16_t type, int64_t count) {
  int32_t unit = TIFFFieldTypeSize(type);
  // Rationals are swapped as twice as many 4-byte units, for the same reason as in DecodeValue:
  // the two terms keep their places.
  if (type == 5 || type == 10) {
    unit = 4;
    count *= 2;
  }
  if (unit <= 1) return;
  for (int64_t i = 0; i < count; ++i, p += unit) std::reverse(p, p + unit);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TIETIFFIFDReader

void TIETIFFIFDReader::Clear() {
  // NumTags is left alone here, so code that clears a reader has to zero it as well, as ReadIFD
  // and the maker note handler do.
  IFD.clear();
  IFD.shrink_to_fit();
  BigIFD.clear();
  BigIFD.shrink_to_fit();
}

// Copies the loaded tables but shares the stream pointer. Both readers then seek in the same
// stream, and neither owns it.
void TIETIFFIFDReader::Assign(const TIETIFFIFDReader& Source) {
  if (&Source == this) return;
  LittleEndian = Source.LittleEndian;
  Stream = Source.Stream;
  IFD = Source.IFD;
  BigIFD = Source.BigIFD;
  NumTags = Source.NumTags;
  StreamBase = Source.StreamBase;
  IsBigTIFF = Source.IsBigTIFF;
  DataPosSize = Source.DataPosSize;
  LoadedOffset = Source.LoadedOffset;
  LoadedNext = Source.LoadedNext;
}

int64_t TIETIFFIFDReader::StreamSize() { return Stream ? Stream->GetSize() : 0; }

// Walks the directory chain from Offset, loads the table of directory number ImageIndex and goes
// on to the end so that ImageCount becomes the number of pages. Offset and the links between
// directories count from StreamBase. LittleEndian, IsBigTIFF and StreamBase have to be set
// beforehand, because the layout of the entries depends on them.
bool TIETIFFIFDReader::ReadIFD(int32_t ImageIndex, int64_t Offset, int32_t& ImageCount) {
  Clear();
  NumTags = 0;
  ImageCount = 0;
  if (!Stream) return false;
  const int64_t size = Stream->GetSize();
  const int64_t entrySize = IsBigTIFF ? 20 : 12;
  // Every directory visited, so that a chain pointing back anywhere (not only at itself)
  // ends the walk instead of looping.
  std::unordered_set<int64_t> visited;
  int64_t cur = Offset;
  while (true) {
    if (!visited.insert(cur).second) break;
    const int64_t at = StreamBase + cur;
    if (cur < 0 || at < 0 || at >= size) break;
    Stream->SetPosition(at);
    uint64_t count = 0;
    if (IsBigTIFF) {
      uint64_t c = 0;
      if (Stream->Read(&c, 8) != 8) break;
      count = uint32_t(LittleEndian ? c : Swap64(c));
    } else {
      uint16_t c = 0;
      if (Stream->Read(&c, 2) != 2) break;
      count = LittleEndian ? c : Swap16(c);
    }
    // An empty directory ends the walk and is not counted as a page.
    if (count == 0) break;
    const int64_t tableStart = at + (IsBigTIFF ? 8 : 2);
    const int64_t tableEnd = tableStart + int64_t(count) * entrySize;
    const bool target = ImageCount == ImageIndex;
    // Only the entries actually present are loaded: a count from the file never sizes an
    // allocation beyond the bytes behind it.
    const int64_t present = std::min<int64_t>(int64_t(count), (size - tableStart) / entrySize);
    if (target) {
      LoadedOffset = cur;
      LoadedNext = 0;
      NumTags = int32_t(present);
      if (IsBigTIFF) {
        BigIFD.resize(size_t(present));
        if (present) Stream->Read(BigIFD.data(), int32_t(present * entrySize));
      } else {
        IFD.resize(size_t(present));
        if (present) Stream->Read(IFD.data(), int32_t(present * entrySize));
      }
    }
    // There is no room for a link behind the table, so the chain ends here whatever the count
    // claimed.
    if (tableEnd >= size) {
      // A last directory cut short is a page as far as its entries reach.
      if (present > 0) ++ImageCount;
      break;
    }
    // ReadOneIFD needs just this directory. The link is still read into LoadedNext so that its
    // caller can follow the chain one step at a time.
    if (StopAfterTarget && target) {
      ++ImageCount;
      Stream->SetPosition(tableEnd);
      uint64_t next = 0;
      if (IsBigTIFF) {
        if (Stream->Read(&next, 8) == 8 && !LittleEndian) next = Swap64(next);
      } else {
        uint32_t n32 = 0;
        if (Stream->Read(&n32, 4) == 4) next = LittleEndian ? n32 : Swap32(n32);
      }
      LoadedNext = int64_t(std::min<uint64_t>(next, uint64_t(INT64_MAX)));
      break;
    }
    Stream->SetPosition(tableEnd);
    uint64_t next = 0;
    if (IsBigTIFF) {
      if (Stream->Read(&next, 8) != 8) next = 0;
      else if (!LittleEndian) next = Swap64(next);
    } else {
      uint32_t n32 = 0;
      if (Stream->Read(&n32, 4) != 4) n32 = 0;
      next = LittleEndian ? n32 : Swap32(n32);
    }
    // LoadedNext keeps the link as the file states it, limited to the int64 range. The next line
    // then turns links that cannot be followed into the end of the chain.
    if (target) LoadedNext = int64_t(std::min<uint64_t>(next, uint64_t(INT64_MAX)));
    // The first 8 bytes are the file header, so a smaller offset cannot be a directory. The test
    // against size comes before the addition, which keeps the cast and the sum with StreamBase in
    // range.
    if (next == uint64_t(cur) || next < 8 || next >= uint64_t(size) || int64_t(next) + StreamBase >= size) next = 0;
    ++ImageCount;
    if (next == 0) break;
    cur = int64_t(next);
  }
  // Reached when ImageIndex lies beyond the chain or the target has no complete entry. ImageCount
  // still holds the pages that were walked, so a caller can tell a bad index from a file without
  // pages.
  if (NumTags == 0) {
    Clear();
    return false;
  }
  // Entries are converted to host order after the walk, in one pass. From here on the getters need
  // no swapping for ids, types, counts and offsets.
  if (!LittleEndian) {
    for (auto& t : IFD) {
      t.IdTag = Swap16(t.IdTag);
      t.DataType = Swap16(t.DataType);
      t.DataNum = Swap32(t.DataNum);
      // DataPos is swapped just when it is an offset. A value that fits stays as file bytes,
      // packed from the front: a big-endian SHORT 300 is 01 2C 00 00, and swapping all four bytes
      // would move it to the back. GetItem decodes such bytes using LittleEndian.
      if (LengthOf(t.DataType, t.DataNum) > 4) t.DataPos = Swap32(t.DataPos);
    }
    for (auto& t : BigIFD) {
      t.IdTag = Swap16(t.IdTag);
      t.DataType = Swap16(t.DataType);
      t.DataNum = Swap64(t.DataNum);
      if (LengthOf(t.DataType, t.DataNum) > 8) t.DataPos = Swap64(t.DataPos);
    }
  }
  return true;
}

// Loads the directory at Offset without walking the rest of the chain, which saves time when a
// file has many pages. The flag is reset afterwards so that a later ReadIFD counts pages again.
bool TIETIFFIFDReader::ReadOneIFD(int64_t Offset) {
  int32_t count = 0;
  StopAfterTarget = true;
  const bool ok = ReadIFD(0, Offset, count);
  StopAfterTarget = false;
  return ok;
}

// A linear search that does not rely on the entries being sorted, as files may break that rule. If
// a tag occurs twice, the first entry wins; -1 means not found.
int32_t TIETIFFIFDReader::FindTAG(uint16_t tagID) const {
  for (int32_t i = 0; i < NumTags; ++i)
    if (GetIdTag(i) == tagID) return i;
  return -1;
}

uint16_t TIETIFFIFDReader::GetIdTag(int32_t tagIndex) const {
  if (!ValidIndex(tagIndex)) return 0;
  return IsBigTIFF ? BigIFD[size_t(tagIndex)].IdTag : IFD[size_t(tagIndex)].IdTag;
}

int64_t TIETIFFIFDReader::GetDataNum(int32_t tagIndex) const {
  if (!ValidIndex(tagIndex)) return 0;
  if (IsBigTIFF) {
    // A BigTIFF count can exceed the signed range. Clamping keeps it positive, so tests such as
    // dataIndex >= num still hold.
    const uint64_t n = BigIFD[size_t(tagIndex)].DataNum;
    return int64_t(std::min<uint64_t>(n, uint64_t(INT64_MAX)));
  }
  return IFD[size_t(tagIndex)].DataNum;
}

uint16_t TIETIFFIFDReader::GetDataType(int32_t tagIndex) const {
  if (!ValidIndex(tagIndex)) return 0;
  return IsBigTIFF ? BigIFD[size_t(tagIndex)].DataType : IFD[size_t(tagIndex)].DataType;
}

// The result is an offset, counted from StreamBase, just when the value is longer than
// DataPosSize. Otherwise it is the raw value bytes read as a number.
int64_t TIETIFFIFDReader::GetDataPos(int32_t tagIndex) const {
  if (!ValidIndex(tagIndex)) return 0;
  if (IsBigTIFF) {
    const uint64_t p = BigIFD[size_t(tagIndex)].DataPos;
    return int64_t(std::min<uint64_t>(p, uint64_t(INT64_MAX)));
  }
  return IFD[size_t(tagIndex)].DataPos;
}

int64_t TIETIFFIFDReader::GetDataLengthInBytes(int32_t tagIndex) const {
  if (!ValidIndex(tagIndex)) return 0;
  return LengthOf(GetDataType(tagIndex), uint64_t(GetDataNum(tagIndex)));
}

// Tells whether the whole value can be read, so that callers can allocate for it. Values held in
// the entry pass at once, and so do unknown types, whose length is 0.
bool TIETIFFIFDReader::ValuesInStream(int32_t tagIndex) {
  const int64_t len = GetDataLengthInBytes(tagIndex);
  if (len <= DataPosSize) return true;
  const int64_t size = StreamSize();
  const int64_t pos = GetDataPos(tagIndex);
  // Both terms are compared with the size first, so the arithmetic below cannot overflow. For a
  // 1000-byte stream with base 0, a 100-byte value at 900 passes (900 <= 900) and one at 901 does
  // not.
  if (len > size || pos > size || StreamBase < 0) return false;
  return StreamBase + pos <= size - len;
}

// Decodes one value, zero-extended, from the entry or from the stream. An invalid tag index, an
// index outside the count, an unknown type or a position outside the stream gives 0, so 0 alone
// does not prove that the value exists. Reading from the stream moves its position.
int64_t TIETIFFIFDReader::GetItem(int32_t tagIndex, int64_t dataIndex) {
  if (!ValidIndex(tagIndex)) return 0;
  const int64_t num = GetDataNum(tagIndex);
  if (dataIndex < 0 || dataIndex >= num) return 0;
  const uint16_t type = GetDataType(tagIndex);
  const int32_t size = TIFFFieldTypeSize(type);
  if (size == 0) return 0;
  uint8_t bytes[8] = {};
  if (GetDataLengthInBytes(tagIndex) <= DataPosSize) {
    const uint8_t* p = IsBigTIFF ? reinterpret_cast<const uint8_t*>(&BigIFD[size_t(tagIndex)].DataPos)
                                 : reinterpret_cast<const uint8_t*>(&IFD[size_t(tagIndex)].DataPos);
    std::memcpy(bytes, p + dataIndex * size, size_t(size));
  } else {
    const int64_t pos = GetDataPos(tagIndex);
    const int64_t ssize = StreamSize();
    // dataIndex < num and size ≤ 8 keep the product in range; an offset past the stream
    // reads nothing.
    if (pos > ssize || dataIndex > ssize) return 0;
    const int64_t at = StreamBase + pos + dataIndex * size;
    if (at < 0 || at >= ssize) return 0;
    Stream->SetPosition(at);
    Stream->Read(bytes, size);
  }
  return DecodeValue(bytes, type, LittleEndian);
}

// def stands for a missing tag. If the tag exists but idx is outside its values, the result is
// GetItem's 0, not def.
int64_t TIETIFFIFDReader::ReadInteger(uint16_t tagID, int64_t idx, int64_t def) {
  const int32_t t = FindTAG(tagID);
  return t < 0 ? def : GetItem(t, idx);
}

double TIETIFFIFDReader::ReadRational(uint16_t tagID, int32_t idx, double defaultValue) {
  const int32_t t = FindTAG(tagID);
  if (t < 0) return defaultValue;
  // An integer-typed tag works here too: SHORT 300 decodes to 300 with a zero upper half, and a
  // zero denominator reads as 1, giving 300.0.
  const uint64_t v = uint64_t(GetItem(t, idx));
  return IERationalValue(uint32_t(v), uint32_t(v >> 32), GetDataType(t) == 10);
}

double IERationalValue(uint32_t Num, uint32_t Den, bool Signed) {
  // A RATIONAL's terms are unsigned: a denominator above 2^31 is not a negative number.
  const double n = Signed ? double(int32_t(Num)) : double(Num);
  double d = Signed ? double(int32_t(Den)) : double(Den);
  if (d == 0) d = 1;  // n/0 reads as n
  return n / d;
}

// Finds the fraction that stands for Value with both terms inside 32 bits, signed or unsigned.
// NaN, zero and a negative value for an unsigned pair give 0/1; a magnitude beyond the largest
// term, infinity included, is clamped to that term over 1.
void IEFloatToRational(double Value, bool Signed, uint32_t& Num, uint32_t& Den) {
  const double maxTerm = Signed ? 2147483647.0 : 4294967295.0;
  Num = 0;
  Den = 1;
  if (std::isnan(Value) || Value == 0) return;
  const bool negative = Value < 0;
  if (negative && !Signed) return;  // 0 is the closest an unsigned pair comes
  const long double x = std::fabs((long double)Value);
  auto put = [&](long double p, long double q) {
    const uint32_t n = uint32_t(p), d = uint32_t(q);
    // The sign goes into the numerator as two's complement: -2.5 becomes 0xFFFFFFFB over 2, which
    // IERationalValue reads back as -5/2 when told the pair is signed.
    Num = negative ? uint32_t(-int64_t(n)) : n;
    Den = d;
  };
  if (x >= maxTerm) {
    put(maxTerm, 1);
    return;
  }
  // Continued fraction convergents p/q while both terms fit; at the bound the closest of
  // the last convergent and the largest semiconvergent that fits. The expansion stops at the
  // first fraction that reads back as Value itself.
  long double p0 = 0, q0 = 1, p1 = 1, q1 = 0, r = x;
  for (int32_t step = 0; step < 64; ++step) {
    const long double a = std::floor(r);
    const long double p2 = a * p1 + p0, q2 = a * q1 + q0;
    if (p2 > maxTerm || q2 > maxTerm) {
      // The full step would overflow a term, so t is cut down to the largest multiple that fits.
      // For an unsigned 2e-10 the last convergent is 0/1 and the cut step gives 1/4294967295,
      // about 2.33e-10, which is closer and is taken. For 1e-10 that same fraction is further away
      // than 0, so 0/1 stays.
      long double t = a;
      if (p1 > 0) t = std::min(t, std::floor((maxTerm - p0) / p1));
      if (q1 > 0) t = std::min(t, std::floor((maxTerm - q0) / q1));
      const long double ps = t * p1 + p0, qs = t * q1 + q0;
      if (q1 == 0 || (t >= 1 && qs > 0 && std::fabs(x - ps / qs) < std::fabs(x - p1 / q1))) p1 = ps, q1 = qs;
      break;
    }
    p0 = p1, q0 = q1, p1 = p2, q1 = q2;
    // Comparing as double stops at a short fraction: the double nearest to one third ends at 1/3
    // instead of running on to large terms that reproduce its binary rounding.
    if (double(p1) / double(q1) == double(x)) break;
    const long double f = r - a;
    if (f <= 0) break;
    r = 1 / f;
  }
  put(p1, q1);
}

// Reads all values of a tag with one stream read instead of one seek per item. On a missing tag or
// a value outside the stream it returns 0 and leaves ar as it was. A tag with count 0 also returns
// 0 but empties ar.
int64_t TIETIFFIFDReader::ReadArrayIntegers(std::vector<int64_t>& ar, uint16_t tagID) {
  const int32_t t = FindTAG(tagID);
  if (t < 0 || !ValuesInStream(t)) return 0;
  const int64_t num = GetDataNum(t);
  const uint16_t type = GetDataType(t);
  const int32_t size = TIFFFieldTypeSize(type);
  std::vector<int64_t> out;
  if (size == 0) {
    // Values of unknown types have no bytes; their count is still bounded by the stream.
    if (num > StreamSize()) return 0;
    out.assign(size_t(num), 0);
  } else {
    const int64_t len = GetDataLengthInBytes(t);
    std::vector<uint8_t> raw(static_cast<size_t>(len));
    if (len <= DataPosSize) {
      const uint8_t* p = IsBigTIFF ? reinterpret_cast<const uint8_t*>(&BigIFD[size_t(t)].DataPos)
                                   : reinterpret_cast<const uint8_t*>(&IFD[size_t(t)].DataPos);
      if (len > 0) std::memcpy(raw.data(), p, size_t(len));
    } else {
      Stream->SetPosition(StreamBase + GetDataPos(t));
      Stream->ReadBuffer(raw.data(), len);
    }
    out.resize(size_t(num));
    // The same decoder as in GetItem, so both give identical numbers for the same index, with
    // rationals packed as two halves.
    for (int64_t i = 0; i < num; ++i) out[size_t(i)] = DecodeValue(raw.data() + i * size, type, LittleEndian);
  }
  ar = std::move(out);
  return num;
}

// Returns the DataNum bytes found at the tag's offset, with no decoding or byte swapping. The
// result is empty when the tag is missing or the range does not lie inside the stream.
std::vector<uint8_t> TIETIFFIFDReader::ReadRawData(uint16_t tagID) {
  std::vector<uint8_t> out;
  const int32_t t = FindTAG(tagID);
  if (t < 0) return out;
  const int64_t num = GetDataNum(t);
  const int64_t size = StreamSize();
  const int64_t pos = GetDataPos(t);
  if (num <= 0 || num >= size || pos > size || StreamBase + pos > size - num) return out;
  out.resize(size_t(num));
  Stream->SetPosition(StreamBase + pos);
  Stream->ReadBuffer(out.data(), num);
  return out;
}

std::string TIETIFFIFDReader::ReadString(uint16_t tagID, bool truncToEZ) {
  std::string s;
  const int32_t t = FindTAG(tagID);
  if (t < 0) return s;
  const int64_t num = GetDataNum(t);
  // The count is checked against the stream before the string is sized, so a damaged count cannot
  // cause a huge allocation.
  if (num >= StreamSize() || !ValuesInStream(t)) return s;
  s.resize(size_t(num));
  // Going through GetItem covers both short strings kept in the entry and long ones in the stream.
  for (int64_t i = 0; i < num; ++i) s[size_t(i)] = char(uint8_t(GetItem(t, i)));
  // With truncation, the bytes AB 00 CD come back as the single byte AB. Without it the terminator
  // and whatever follows it stay in the string, which suits tags holding several NUL-separated
  // parts.
  if (truncToEZ) {
    const size_t z = s.find('\0');
    if (z != std::string::npos) s.resize(z);
  }
  return s;
}

std::u16string TIETIFFIFDReader::ReadWideString(uint16_t tagID) {
  std::u16string s;
  const int32_t t = FindTAG(tagID);
  if (t < 0) return s;
  const int64_t num = GetDataNum(t);
  if (num < 2 || num >= StreamSize() || !ValuesInStream(t)) return s;
  // The last two bytes are taken to be the terminator and dropped. A count of 6 therefore yields
  // two characters, and a count of 2 yields an empty string.
  const int64_t units = (num - 2) / 2;
  s.resize(size_t(units));
  for (int64_t i = 0; i < units; ++i) {
    const uint8_t lo = uint8_t(GetItem(t, 2 * i)), hi = uint8_t(GetItem(t, 2 * i + 1));
    // The pairs are joined low byte first whatever LittleEndian says. The tag is read as single
    // bytes, so the directory's byte order does not apply to them.
    s[size_t(i)] = char16_t(lo | hi << 8);
  }
  return s;
}

// ---------------------------------------------------------------------------------------
// TIETIFFIFDWriter

namespace {
bool Listed(const std::vector<intptr_t>* list, uint16_t tag) {
  // No list means no filter: a null pointer lets the tag through, while an empty list blocks it.
  return !list || std::find(list->begin(), list->end(), intptr_t(tag)) != list->end();
}
}  // namespace

// Entries gather in Items and reach the stream in WriteIFD. DataPos is either the value itself,
// packed from its low byte, or a stream position, and the reader tells them apart by type and
// count alone. Both therefore have to agree with where the value was put.
void TIETIFFIFDWriter::AddTag(uint16_t IdTag, uint16_t DataType, uint32_t DataNum, uint32_t DataPos) {
  Items.push_back(TTIFFTAG{IdTag, DataType, DataNum, DataPos});
}

// TIFF wants entries in ascending tag order. The stable sort keeps entries with the same tag in
// the order they were added, so the first one added is still the first that FindTAG meets.
void TIETIFFIFDWriter::ReorderTags() {
  std::stable_sort(Items.begin(), Items.end(), [](const TTIFFTAG& a, const TTIFFTAG& b) { return a.IdTag < b.IdTag; });
}

void TIETIFFIFDWriter::WriteSingleLong(uint16_t tag, uint32_t val) { AddTag(tag, 4, 1, val); }

void TIETIFFIFDWriter::WriteSingleShort(uint16_t tag, uint16_t val, const std::vector<intptr_t>* writeIfInList) {
  if (Listed(writeIfInList, tag)) AddTag(tag, 3, 1, val);
}

void TIETIFFIFDWriter::WriteSingleUndefined(uint16_t tag, uint32_t val, const std::vector<intptr_t>* writeIfInList) {
  if (Listed(writeIfInList, tag)) AddTag(tag, 7, 1, val);
}

void TIETIFFIFDWriter::WriteSingleByte(uint16_t tag, uint8_t val) { AddTag(tag, 1, 1, val); }

// ss may hold at most four bytes. With a larger count a reader would take the packed characters
// for an offset.
void TIETIFFIFDWriter::WriteMiniString(uint16_t tag, const std::string& ss) {
  uint32_t v = 0;
  std::memcpy(&v, ss.data(), std::min<size_t>(4, ss.size()));
  AddTag(tag, 2, uint32_t(ss.size()), v);
}

void TIETIFFIFDWriter::WriteMiniByteString(uint16_t tag, const std::string& ss) {
  uint32_t v = 0;
  std::memcpy(&v, ss.data(), std::min<size_t>(4, ss.size()));
  AddTag(tag, 1, uint32_t(ss.size()), v);
}

// Long strings go to the stream at once and are stored with their terminator, which the count
// includes: 10 characters give a count of 11. An empty string adds no tag.
void TIETIFFIFDWriter::WriteString(TStream& Stream, uint16_t tag, const std::string& ss, std::atomic<bool>& Aborting) {
  if (ss.empty()) return;
  if (ss.size() <= 4) {
    WriteMiniString(tag, ss);
    return;
  }
  const int32_t pos = AlignStreamToWord(Stream, Aborting);
  SafeStreamWrite(Stream, Aborting, ss.c_str(), int32_t(ss.size() + 1));
  AddTag(tag, 2, uint32_t(ss.size() + 1), uint32_t(pos));
}

void TIETIFFIFDWriter::WriteWideString(TStream& Stream, uint16_t tag, const std::u16string& ss,
                                       std::atomic<bool>& Aborting) {
  if (ss.empty()) return;
  const uint32_t count = uint32_t(2 * ss.size() + 2);
  // One character plus terminator is exactly four bytes and has to sit in the entry. "A" is stored
  // as 0x00000041, that is 41 00 00 00, where the upper half serves as the terminator.
  if (ss.size() == 1) {
    AddTag(tag, 1, count, uint16_t(ss[0]));
    return;
  }
  const int32_t pos = AlignStreamToWord(Stream, Aborting);
  std::vector<uint8_t> bytes(count, 0);
  for (size_t i = 0; i < ss.size(); ++i) {
    bytes[2 * i] = uint8_t(ss[i]);
    bytes[2 * i + 1] = uint8_t(ss[i] >> 8);
  }
  SafeStreamWrite(Stream, Aborting, bytes.data(), int32_t(count));
  AddTag(tag, 1, count, uint32_t(pos));
}

void TIETIFFIFDWriter::WriteSingleRational(TStream& Stream, uint16_t tag, double value, std::atomic<bool>& Aborting,
                                           const std::vector<intptr_t>* writeIfInList) {
  if (!Listed(writeIfInList, tag)) return;
  WriteMultiRational(Stream, tag, {value}, Aborting);
}

void TIETIFFIFDWriter::WriteSingleSRational(TStream& Stream, uint16_t tag, double value, std::atomic<bool>& Aborting,
                                            const std::vector<intptr_t>* writeIfInList) {
  if (!Listed(writeIfInList, tag)) return;
  WriteMultiRational(Stream, tag, {value}, Aborting, 10);
}

// One rational takes 8 bytes and cannot fit in a classic entry, so the pairs go to the stream even
// for a single value. DataType 10 selects signed terms; any other type gets the unsigned
// conversion, in which negative values become 0.
void TIETIFFIFDWriter::WriteMultiRational(TStream& Stream, uint16_t tag, const std::vector<double>& values,
                                          std::atomic<bool>& Aborting, uint16_t DataType) {
  const int32_t pos = AlignStreamToWord(Stream, Aborting);
  std::vector<uint32_t> pairs;
  pairs.reserve(values.size() * 2);
  for (double v : values) {
    uint32_t num = 0, den = 1;
    IEFloatToRational(v, DataType == 10, num, den);
    pairs.push_back(num);
    pairs.push_back(den);
  }
  if (!pairs.empty()) SafeStreamWrite(Stream, Aborting, pairs.data(), int32_t(pairs.size() * 4));
  AddTag(tag, DataType, uint32_t(values.size()), uint32_t(pos));
}

void TIETIFFIFDWriter::WriteArrayOfByte(TStream& Stream, uint16_t Tag, uint16_t DataType,
                                        const std::vector<uint8_t>& Buffer, std::atomic<bool>& Aborting) {
  if (Buffer.empty()) return;
  // The reader expects up to four bytes inside the entry, so they have to be packed there and not
  // written to the stream. DataType is taken over as given, and the count is the number of bytes.
  if (Buffer.size() <= 4) {
    uint32_t v = 0;
    std::memcpy(&v, Buffer.data(), Buffer.size());
    AddTag(Tag, DataType, uint32_t(Buffer.size()), v);
    return;
  }
  const int32_t pos = AlignStreamToWord(Stream, Aborting);
  SafeStreamWrite(Stream, Aborting, Buffer.data(), int32_t(Buffer.size()));
  AddTag(Tag, DataType, uint32_t(Buffer.size()), uint32_t(pos));
}

void TIETIFFIFDWriter::WriteMultiLongEx(TStream& Stream, uint16_t tag, const uint32_t* arr, int32_t arraylen,
                                        std::atomic<bool>& Aborting) {
  const int32_t pos = AlignStreamToWord(Stream, Aborting);
  if (arraylen > 0) SafeStreamWrite(Stream, Aborting, arr, arraylen * 4);
  AddTag(tag, 4, uint32_t(std::max(arraylen, 0)), uint32_t(pos));
}

void TIETIFFIFDWriter::WriteMultiShort(TStream& Stream, uint16_t tag, const std::vector<uint16_t>& vals,
                                       std::atomic<bool>& Aborting) {
  if (vals.size() <= 2) {
    uint32_t v = vals.empty() ? 0 : vals[0];
    // Two values share the entry, the first in the low half: 8 and 16 give 0x00100008, stored as
    // 08 00 10 00.
    if (vals.size() == 2) v |= uint32_t(vals[1]) << 16;
    AddTag(tag, 3, uint32_t(vals.size()), v);
    return;
  }
  const int32_t pos = AlignStreamToWord(Stream, Aborting);
  SafeStreamWrite(Stream, Aborting, vals.data(), int32_t(vals.size() * 2));
  AddTag(tag, 3, uint32_t(vals.size()), uint32_t(pos));
}

// Has to come after the calls that add tags, because entries added later would miss this table.
// The table is written as it lies in memory, in little-endian order, followed by NextIFD as the
// link (0 ends the chain). The returned position is what a header or a previous directory must
// point to.
int64_t TIETIFFIFDWriter::WriteIFD(TStream& Stream, std::atomic<bool>& Aborting, uint32_t NextIFD) {
  const int64_t pos = AlignStreamToWord(Stream, Aborting);
  const uint16_t count = uint16_t(Items.size());
  SafeStreamWrite(Stream, Aborting, &count, 2);
  ReorderTags();
  if (!Items.empty()) SafeStreamWrite(Stream, Aborting, Items.data(), int32_t(Items.size() * sizeof(TTIFFTAG)));
  SafeStreamWrite(Stream, Aborting, &NextIFD, 4);
  return pos;
}

// ---------------------------------------------------------------------------------------
// Maker notes

const std::vector<TIEEXIFMakerNoteDeviceInfo>& MakerNoteDeviceTable() {
  // Signatures are built with explicit lengths because they contain NUL bytes that a plain literal
  // conversion would cut off. Parse takes the first row that matches, so a signature that begins
  // with another row's signature has to stand before it.
  static const std::vector<TIEEXIFMakerNoteDeviceInfo> table = {
      {std::string("SONY CAM \0\0\0", 12), iemnAbsolute, iemnNONE, {}, ieboFromEXIF},
      {std::string("SONY DSC \0\0\0", 12), iemnAbsolute, iemnNONE, {}, ieboFromEXIF},
      {std::string("Nikon\0\x02\x10\0\0", 10), iemnTIFFHeader, iemnTIFF, {}, ieboFromTIFFHeader},
      {std::string("QVC\0\0\0", 6), iemnAbsolute, iemnNONE, {}, ieboBigEndian},
      {std::string("EPSON\0\x01\0", 8), iemnAbsolute, iemnNONE, {}, ieboFromEXIF},
      {std::string("Nikon\0\x01\0", 8), iemnAbsolute, iemnNONE, {}, ieboFromEXIF},
      {std::string("Panasonic\0\0\0", 12), iemnAbsolute, iemnNONE, {}, ieboFromEXIF},
      {std::string("FUJIFILM", 8), iemnTIFFHeader, iemnIFDOFFSET, {}, ieboLittleEndian},
      // Leica's notes are Panasonic's: offsets count from the EXIF data's start.
      {std::string("LEICA\0\0\0", 8), iemnEXIFSegment, iemnNONE, {}, ieboFromEXIF},
      {std::string("OLYMP\0\x02\0", 8), iemnEXIFSegment, iemnNONE, {}, ieboFromEXIF},
      // Phones: a versioned header that names the order; offsets count from the note's start.
      {std::string("Apple iOS\0\0\x01MM", 14), iemnTIFFHeader, iemnNONE, {}, ieboBigEndian},
      {std::string("Apple iOS\0\0\x01II", 14), iemnTIFFHeader, iemnNONE, {}, ieboLittleEndian},
      // The order follows the signature (two spaces: the EXIF block's order); offsets are
      // stream positions.
      {std::string("AOC\0MM", 6), iemnAbsolute, iemnNONE, {}, ieboBigEndian},
      {std::string("AOC\0II", 6), iemnAbsolute, iemnNONE, {}, ieboLittleEndian},
      {std::string("AOC\0  ", 6), iemnAbsolute, iemnNONE, {}, ieboFromEXIF},
  };
  return table;
}

TIETagsHandler::TIETagsHandler() { Clear(); }

// Resets the handler to an empty note and points the reader back at the handler's own fData. An
// fOriginalOffset of -1 marks that no note has been read.
void TIETagsHandler::Clear() {
  fUnparsedData.clear();
  fUnparsedData.shrink_to_fit();
  fEXIFMakerInfo = TIEEXIFMakerNoteDeviceInfo{};
  fOriginalOffset = -1;
  fWrittenLayout = TIEMakerNoteLayout();
  fIFD.Clear();
  fIFD.LittleEndian = true;
  fIFD.StreamBase = 0;
  fIFD.NumTags = 0;
  fIFD.Stream = &fData;
  fData.Clear();
}

void TIETagsHandler::Assign(const TIETagsHandler* Source) {
  if (!Source || Source == this) return;
  Clear();
  const TMemoryStream& src = Source->fData;
  if (const_cast<TMemoryStream&>(src).GetSize())
    fData.WriteBuffer(src.Memory(), const_cast<TMemoryStream&>(src).GetSize());
  fData.SetPosition(0);
  // The reader is not copied with its own Assign, since that would leave it pointing at the
  // source's stream. Instead the bytes are copied and Update rebuilds the table from them; the
  // byte order has to be carried over by hand because fData does not record it.
  fIFD.LittleEndian = Source->fIFD.LittleEndian;
  Update();
  fUnparsedData = Source->fUnparsedData;
  fEXIFMakerInfo = Source->fEXIFMakerInfo;
  fOriginalOffset = Source->fOriginalOffset;
}

// Rebuilds the tag table from fData and has to run whenever fData's contents are replaced. fData
// holds a 16-bit count, the 12-byte entries and then the long values. Nothing is swapped here:
// Parse stores count, ids, types and offsets in host order, while the values themselves keep the
// note's order.
void TIETagsHandler::Update() {
  fIFD.Clear();
  fIFD.NumTags = 0;
  fIFD.Stream = &fData;
  fIFD.StreamBase = 0;
  fIFD.IsBigTIFF = false;
  fIFD.DataPosSize = 4;
  const int64_t size = fData.GetSize();
  if (size < 2) return;
  uint16_t count = 0;
  std::memcpy(&count, fData.Memory(), 2);
  const int64_t present = std::min<int64_t>(count, (size - 2) / 12);
  fIFD.IFD.resize(size_t(present));
  if (present) std::memcpy(fIFD.IFD.data(), static_cast<uint8_t*>(fData.Memory()) + 2, size_t(present * 12));
  fIFD.NumTags = int32_t(present);
}

// Gives 0 both for a missing tag and for one of unknown type.
int64_t TIETagsHandler::TagLength(uint16_t Tag) {
  const int32_t t = fIFD.FindTAG(Tag);
  return t < 0 ? 0 : fIFD.GetDataLengthInBytes(t);
}

// Loads a note of size bytes from the current stream position. On an exception the handler is
// emptied before the exception goes on, so no half-parsed note stays behind. A size of 1 or less
// just clears the handler.
void TIETagsHandler::ReadFromStream(TStream& stream, int32_t size, bool littleEndian, int64_t exifSegmentPos,
                                    const TIETagsHandlerAddTagFunc& addTagFunc) {
  Clear();
  if (size <= 1) return;
  bool ok = false;
  try {
    ok = Parse(stream, size, littleEndian, exifSegmentPos, addTagFunc);
  } catch (...) {
    Clear();
    throw;
  }
  if (!ok) {
    // Camera data is never dropped for want of knowing its layout: the bytes stay.
    std::vector<uint8_t> raw = std::move(fUnparsedData);
    Clear();
    fUnparsedData = std::move(raw);
  }
  fOriginalOffset = exifSegmentPos;
}

// Identifies the note, finds its directory and repacks entries and values into fData with offsets
// that count from fData's start. Returns false if the layout does not hold together; the raw bytes
// are in fUnparsedData by then, for ReadFromStream to keep.
bool TIETagsHandler::Parse(TStream& stream, int32_t size, bool littleEndian, int64_t exifSegmentPos,
                           const TIETagsHandlerAddTagFunc& addTagFunc) {
  const int64_t start = stream.GetPosition();
  // The note's length is the caller's claim; only what the stream holds is allocated.
  const int64_t avail = std::max<int64_t>(0, stream.GetSize() - start);
  fUnparsedData.resize(size_t(std::min<int64_t>(size, avail)));
  const int32_t got = fUnparsedData.empty() ? 0 : stream.Read(fUnparsedData.data(), int32_t(fUnparsedData.size()));
  fUnparsedData.resize(size_t(got));
  const int64_t sz = got;
  if (sz < 2) return false;
  const uint8_t* d = fUnparsedData.data();

  for (const auto& row : MakerNoteDeviceTable()) {
    // A note shorter than a signature is compared over the bytes it has. Such a partial match does
    // no harm, since the bounds checks on the directory's place further down reject the note.
    const size_t n = std::min<size_t>(size_t(sz), row.signature.size());
    if (std::memcmp(d, row.signature.data(), n) == 0) {
      fEXIFMakerInfo = row;
      break;
    }
  }
  const int64_t sigLen = int64_t(fEXIFMakerInfo.signature.size());
  int64_t ifd = 0, hdr = 0;
  switch (fEXIFMakerInfo.headerType) {
    case iemnNONE:
      ifd = sigLen;
      break;
    case iemnTIFF:
      hdr = sigLen;
      // The note carries its own 8-byte TIFF header behind the signature. Its directory is taken
      // to follow that header directly; the header's own offset field is not consulted.
      if (hdr + 8 > sz) return false;
      std::memcpy(&fEXIFMakerInfo.TIFFHeader, d + hdr, 8);
      ifd = hdr + 8;
      break;
    case iemnIFDOFFSET: {
      if (sigLen + 4 > sz) return false;
      uint32_t o = 0;
      std::memcpy(&o, d + sigLen, 4);
      ifd = o;
      break;
    }
  }
  if (ifd + 2 > sz) return false;
  bool le = littleEndian;
  switch (fEXIFMakerInfo.byteOrder) {
    case ieboFromEXIF: break;
    case ieboFromTIFFHeader: le = fEXIFMakerInfo.TIFFHeader.Id == TIFF_II; break;
    case ieboLittleEndian: le = true; break;
    case ieboBigEndian: le = false; break;
  }
  uint16_t count = 0;
  std::memcpy(&count, d + ifd, 2);
  if (!le) count = Swap16(count);
  if (fEXIFMakerInfo.byteOrder == ieboFromEXIF) {
    // Some cameras write their note in their own order whatever the block's (a note in a
    // block another program rewrote): a count that cannot be in the block's order, while
    // it can in the other, decides.
    auto plausible = [&](uint16_t n) { return n > 0 && n <= 256 && ifd + 2 + 12 * int64_t(n) <= sz; };
    // For example, the block is big-endian and the count bytes are 0C 00. In the block's order
    // that is 3072, which is impossible; swapped it is 12, which is accepted if 2 + 144 bytes fit.
    // The order is then flipped for the whole note.
    if (!plausible(count) && plausible(Swap16(count))) {
      le = !le;
      count = Swap16(count);
    }
  }
  if (count > 256 || int64_t(count) * 12 > sz) return false;

  std::vector<TTIFFTAG> entries;
  std::vector<uint8_t> values;
  // Where the first long value will lie in fData: with 3 entries at 2 + 36 = 38. A 10-byte value
  // put there sends the next one to 48.
  const int64_t valuesBase = 2 + 12 * int64_t(count);
  for (int64_t i = 0; i < count; ++i) {
    const int64_t es = ifd + 2 + 12 * i;
    if (es + 12 > sz) break;
    TTIFFTAG tag;
    std::memcpy(&tag, d + es, 12);
    // The callback gets the entry as it stands in the stream, before any swapping, together with
    // its position and the byte order found. RelocateTag depends on this to write the entry back
    // in the same form.
    if (addTagFunc) addTagFunc(start + es, le, tag);
    if (!le) {
      tag.IdTag = Swap16(tag.IdTag);
      tag.DataType = Swap16(tag.DataType);
      tag.DataNum = Swap32(tag.DataNum);
    }
    // A value that fits stays in the note's byte order, as in any IFD read from a file,
    // so that the getters decode it with the note's order.
    const int64_t len = LengthOf(tag.DataType, tag.DataNum);
    if (len > 4) {
      if (!le) tag.DataPos = Swap32(tag.DataPos);
      int64_t place = 0;
      switch (fEXIFMakerInfo.base) {
        // place is the value's index within the note. Stream positions lose the note's start,
        // header-relative offsets gain the header's distance from the start, and for the EXIF base
        // exifSegmentPos is the offset that means the note's first byte: with 600, an offset of
        // 650 gives 50.
        case iemnAbsolute: place = int64_t(tag.DataPos) - start; break;
        case iemnTIFFHeader: place = int64_t(tag.DataPos) + hdr; break;
        case iemnEXIFSegment: place = int64_t(tag.DataPos) - exifSegmentPos; break;
      }
      // A value lying outside the note cannot be copied. Its entry is kept with count 0, so the
      // tag can still be found but yields no data.
      if (place < 0 || len > sz || place > sz - len) {
        tag.DataNum = 0;
        tag.DataPos = 0;
      } else {
        tag.DataPos = uint32_t(valuesBase + int64_t(values.size()));
        values.insert(values.end(), d + place, d + place + len);
      }
    }
    entries.push_back(tag);
  }
  // Entries cut off by the note's end are not kept; the count says what is there.
  const uint16_t kept = uint16_t(entries.size());
  if (kept < count) {
    // Offsets were computed for a table of count entries. If 3 of 5 were kept, the table is 24
    // bytes shorter and the values move down by 24. Entries with short values hold no offset and
    // are skipped.
    const int64_t shift = 12 * int64_t(count - kept);
    for (auto& t : entries)
      if (LengthOf(t.DataType, t.DataNum) > 4) t.DataPos = uint32_t(int64_t(t.DataPos) - shift);
  }
  fData.Clear();
  fData.WriteBuffer(&kept, 2);
  if (kept) fData.WriteBuffer(entries.data(), int64_t(kept) * 12);
  if (!values.empty()) fData.WriteBuffer(values.data(), int64_t(values.size()));
  fData.SetPosition(0);
  fIFD.LittleEndian = le;
  Update();
  return true;
}

// Writes the note at the stream's current position and returns its length, or 0 if there is
// nothing to write, which includes notes kept just as raw bytes. Offsets are recomputed for the
// new place using the rule of the note's base, the reverse of what Parse does. exifSegmentPos is
// the offset that will stand for the note's first byte.
int32_t TIETagsHandler::WriteToStream(TStream& stream, int64_t exifSegmentPos) {
  const int64_t start = stream.GetPosition();
  const int64_t dataSize = fData.GetSize();
  if (dataSize < 2) return 0;
  const uint8_t* data = static_cast<const uint8_t*>(fData.Memory());
  uint16_t count = 0;
  std::memcpy(&count, data, 2);
  count = uint16_t(std::min<int64_t>(count, (dataSize - 2) / 12));

  const std::string& sig = fEXIFMakerInfo.signature;
  if (!sig.empty()) stream.WriteBuffer(sig.data(), int64_t(sig.size()));
  // Notes follow the little-endian EXIF block they are written into, unless their layout
  // fixes the order (their own TIFF header, or a maker that is always big-endian).
  bool outLE = fEXIFMakerInfo.byteOrder != ieboBigEndian;
  if (fEXIFMakerInfo.headerType == iemnTIFF) {
    outLE = fEXIFMakerInfo.TIFFHeader.Id == TIFF_II;
    TTIFFHeader h = fEXIFMakerInfo.TIFFHeader;
    h.PosIFD = outLE ? 8u : Swap32(8u);
    stream.WriteBuffer(&h, 8);
  } else if (fEXIFMakerInfo.headerType == iemnIFDOFFSET) {
    // This kind of header stores where the directory starts, counted from the note's start: an
    // 8-byte signature plus these 4 bytes gives 12.
    const uint32_t o = uint32_t(sig.size() + 4);
    stream.WriteBuffer(&o, 4);
  }
  const bool noteLE = fIFD.LittleEndian;
  const bool swap = noteLE != outLE;
  // Offsets relative to the note's header count from the header when the note has one,
  // else from the note's start (as they are read).
  const int64_t hdrPos = start + (fEXIFMakerInfo.headerType == iemnTIFF ? int64_t(sig.size()) : 0);

  uint16_t c = outLE ? count : Swap16(count);
  stream.WriteBuffer(&c, 2);
  const int64_t entriesPos = stream.GetPosition();
  // Values start behind the table and its 4-byte link. Each pass writes a value at cursor and then
  // seeks back to fill in its entry, so positions are set explicitly before both writes.
  int64_t cursor = entriesPos + 12 * int64_t(count) + 4;
  for (int32_t i = 0; i < count; ++i) {
    TTIFFTAG tag;
    std::memcpy(&tag, data + 2 + 12 * i, 12);
    const int64_t len = LengthOf(tag.DataType, tag.DataNum);
    if (len > 4) {
      const int64_t from = tag.DataPos;
      int64_t newPos = cursor;
      switch (fEXIFMakerInfo.base) {
        case iemnAbsolute: newPos = cursor; break;
        case iemnTIFFHeader: newPos = cursor - hdrPos; break;
        case iemnEXIFSegment: newPos = exifSegmentPos + (cursor - start); break;
      }
      tag.DataPos = uint32_t(newPos);
      if (from >= 0 && len <= dataSize && from <= dataSize - len) {
        std::vector<uint8_t> v(data + from, data + from + len);
        if (swap) SwapValues(v.data(), tag.DataType, int64_t(tag.DataNum));
        stream.SetPosition(cursor);
        stream.WriteBuffer(v.data(), len);
        // Values are padded to an even length so that the next one starts at an even distance. A
        // 5-byte value moves cursor by 6, while the entry's count still says 5.
        if (len & 1) {
          const uint8_t zero = 0;
          stream.WriteBuffer(&zero, 1);
        }
      }
      cursor += len + (len & 1);
      if (!outLE) tag.DataPos = Swap32(tag.DataPos);
    } else if (swap) {
      // A short value is swapped in its own units and not as a 32-bit number, so it stays at the
      // front of the field, where a reader looks for it.
      SwapValues(reinterpret_cast<uint8_t*>(&tag.DataPos), tag.DataType, int64_t(tag.DataNum));
    }
    if (!outLE) {
      tag.IdTag = Swap16(tag.IdTag);
      tag.DataType = Swap16(tag.DataType);
      tag.DataNum = Swap32(tag.DataNum);
    }
    stream.SetPosition(entriesPos + 12 * i);
    stream.WriteBuffer(&tag, 12);
    if (cursor - start > 65000) break;
  }
  stream.SetPosition(entriesPos + 12 * int64_t(count));
  const uint32_t zero = 0;
  stream.WriteBuffer(&zero, 4);
  if (cursor - start > 65000) {
    // Too big for the EXIF segment: the note is dropped.
    stream.SetPosition(start);
    return 0;
  }
  stream.SetPosition(cursor);
  return int32_t(cursor - start);
}

// ---------------------------------------------------------------------------------------
// TIETagsHandlerRelocator

TIETagsHandlerRelocator::TIETagsHandlerRelocator(TStream& Stream_, int64_t Position_, int64_t Offset_,
                                                 bool LittleEndian_)
    : Stream(Stream_), Position(Position_), Offset(Offset_), LittleEndian(LittleEndian_) {}

// Reads the note at Position and, through the callback, adds Offset to the stored offsets directly
// in the stream. Parse works on its own copy of the bytes, so changing entries in the stream while
// it runs does not disturb it. The note's length is unknown here, so the whole stream size serves
// as the upper limit.
void TIETagsHandlerRelocator::Relocate() {
  Stream.SetPosition(Position);
  const int64_t size = Stream.GetSize();
  TagsHandler.ReadFromStream(Stream, int32_t(std::min<int64_t>(size, INT32_MAX)), LittleEndian, 0,
                             [this](int64_t p, bool le, const TTIFFTAG& t) { RelocateTag(p, le, t); });
}

void TIETagsHandlerRelocator::RelocateTag(int64_t tagPosition, bool littleEndian, const TTIFFTAG& tag) {
  const uint16_t type = littleEndian ? tag.DataType : Swap16(tag.DataType);
  const uint32_t num = littleEndian ? tag.DataNum : Swap32(tag.DataNum);
  // Short values sit in the entry itself; adding Offset to them would change the data.
  if (LengthOf(type, num) <= 4) return;
  TTIFFTAG t = tag;
  uint32_t pos = littleEndian ? t.DataPos : Swap32(t.DataPos);
  // Offset may be negative: 1500 with an Offset of -200 becomes 1300. The sum is formed in 64
  // bits, then stored in the entry's own byte order with the other fields untouched.
  pos = uint32_t(int64_t(pos) + Offset);
  t.DataPos = littleEndian ? pos : Swap32(pos);
  const int64_t back = Stream.GetPosition();
  Stream.SetPosition(tagPosition);
  Stream.WriteBuffer(&t, 12);
  Stream.SetPosition(back);
}

// ---------------------------------------------------------------------------------------
// TIFF files

bool ReadTIFFHeaderAndIFD(TStream& Stream, int32_t& Numi, int32_t ImageIndex, TIETIFFIFDReader& IFDReader) {
  IFDReader.Clear();
  IFDReader.NumTags = 0;
  IFDReader.Stream = &Stream;
  const int64_t base = Stream.GetPosition();
  IFDReader.StreamBase = base;
  uint8_t h[16] = {};
  if (Stream.Read(h, 8) != 8) return false;
  uint16_t id = 0, ver = 0;
  std::memcpy(&id, h, 2);
  std::memcpy(&ver, h + 2, 2);
  // Both markers consist of two equal bytes, so they compare correctly before the byte order is
  // known.
  if (id == TIFF_II) IFDReader.LittleEndian = true;
  else if (id == TIFF_MM) IFDReader.LittleEndian = false;
  else return false;
  const bool le = IFDReader.LittleEndian;
  if (!le) ver = Swap16(ver);
  uint64_t pos = 0;
  if (ver == 43) {
    // BigTIFF: offset size 8, a reserved zero, then the 64-bit offset of the first IFD.
    if (Stream.Read(h + 8, 8) != 8) return false;
    uint64_t p = 0;
    std::memcpy(&p, h + 8, 8);
    pos = le ? p : Swap64(p);
    IFDReader.IsBigTIFF = true;
    IFDReader.DataPosSize = 8;
  } else {
    uint32_t p = 0;
    std::memcpy(&p, h + 4, 4);
    pos = le ? p : Swap32(p);
    IFDReader.IsBigTIFF = false;
    IFDReader.DataPosSize = 4;
  }
  Numi = 0;
  if (pos == 0 || pos > uint64_t(INT64_MAX)) return false;
  return IFDReader.ReadIFD(ImageIndex, int64_t(pos), Numi);
}

// The returned reader owns the file stream and keeps the file open for its lifetime. If the file
// is not a TIFF the caller still gets a reader, just one without tags.
std::unique_ptr<TIETIFTagsReader> TIETIFTagsReader::CreateFromFile(const std::string& FileName, int32_t ImageIndex) {
  auto r = std::make_unique<TIETIFTagsReader>();
  r->fFileStream = std::make_unique<TFileStream>(FileName, fmOpenRead | fmShareDenyWrite);
  r->fStream = r->fFileStream.get();
  ReadTIFFHeaderAndIFD(*r->fStream, r->fNumi, ImageIndex, r->fIFD);
  return r;
}

// The stream stays the caller's and must outlive the reader. Parsing starts at its current
// position, not at 0.
std::unique_ptr<TIETIFTagsReader> TIETIFTagsReader::CreateFromStream(TStream& Stream, int32_t ImageIndex) {
  auto r = std::make_unique<TIETIFTagsReader>();
  r->fStream = &Stream;
  ReadTIFFHeaderAndIFD(Stream, r->fNumi, ImageIndex, r->fIFD);
  return r;
}

// Opens a sub-directory, such as the EXIF one, whose offset is the value of IFDTag. There is no
// header at that place, so byte order, base and entry layout are taken from the parent. The stream
// is borrowed: if the parent opened the file itself, it has to outlive the result. A missing tag
// gives a reader without tags.
std::unique_ptr<TIETIFTagsReader> TIETIFTagsReader::CreateFromIFD(TIETIFTagsReader& tagReader, uint16_t IFDTag) {
  auto r = std::make_unique<TIETIFTagsReader>();
  r->fStream = tagReader.fStream;
  TIETIFFIFDReader& src = tagReader.fIFD;
  r->fIFD.Stream = src.Stream;
  r->fIFD.LittleEndian = src.LittleEndian;
  r->fIFD.StreamBase = src.StreamBase;
  r->fIFD.IsBigTIFF = src.IsBigTIFF;
  r->fIFD.DataPosSize = src.DataPosSize;
  const int64_t off = src.ReadInteger(IFDTag, 0, 0);
  if (off > 0 && src.Stream) r->fIFD.ReadIFD(0, off, r->fNumi);
  return r;
}

int64_t TIETIFTagsReader::TagLength(uint16_t Tag) {
  const int32_t t = fIFD.FindTAG(Tag);
  return t < 0 ? 0 : fIFD.GetDataLengthInBytes(t);
}
