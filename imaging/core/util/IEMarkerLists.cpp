/*
 * Keeps each list as two parallel vectors, one for payloads and one for types or info records, so
 * every insert, erase, swap and load has to change both at the same index. Marker payloads are
 * separately owned memory streams, while dataset payloads are byte vectors whose size is repeated
 * in the info record's Length. Both lists save to a private little-endian layout through the
 * helpers below, and their loaders check each announced length against what is left before
 * allocating. The IPTC list also converts to and from the big-endian dataset stream found in image
 * files, and tracks edits in fUserChanged.
 */
#include "imaging/core/util/IEMarkerLists.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "framework/EncodingTools.h"
#include "imaging/core/util/IEEXIF.h"

namespace {

// Little-endian Int32 from a stream; false when the stream ends first.
bool ReadLE32(TStream& S, int32_t& V) {
  uint8_t b[4];
  // A short read leaves V untouched, so callers must test the result before using it.
  if (S.Read(b, 4) != 4) return false;
  // The bytes are joined as unsigned because shifting a high byte into the sign bit of an int is
  // unsafe; 2C 01 00 00 gives 300 and FF FF FF FF gives -1.
  V = int32_t(uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24));
  return true;
}
void WriteLE32(TStream& S, int32_t V) {
  uint32_t u = uint32_t(V);
  uint8_t b[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
  S.WriteBuffer(b, 4);
}
// Bytes left between the position and the end: the most a length field may announce.
int64_t Remaining(TStream& S) {
  // A position past the end would give a negative difference; it becomes 0, so only a zero length
  // can still pass.
  int64_t r = S.GetSize() - S.GetPosition();
  return r < 0 ? 0 : r;
}

}  // namespace

// ---- TIEMarkerList ---------------------------------------------------------------------

TIEMarkerList::~TIEMarkerList() { Clear(); }

// Copies the payload, so the caller keeps its own buffer; data is not touched when datalen is 0.
int32_t TIEMarkerList::AddMarker(uint8_t marker, const char* data, uint16_t datalen) {
  auto s = std::make_unique<TMemoryStream>();
  if (datalen) s->WriteBuffer(data, datalen);
  fData.push_back(std::move(s));
  fType.push_back(marker);
  return Count() - 1;
}

// The data pointer comes before the marker type here, unlike in AddMarker and SetMarker. An idx
// equal to Count appends.
void TIEMarkerList::InsertMarker(int32_t idx, const char* data, uint8_t marker, uint16_t datalen) {
  auto s = std::make_unique<TMemoryStream>();
  if (datalen) s->WriteBuffer(data, datalen);
  fData.insert(fData.begin() + idx, std::move(s));
  fType.insert(fType.begin() + idx, marker);
}

void TIEMarkerList::SetMarker(int32_t idx, uint8_t marker, const char* data, uint16_t datalen) {
  auto s = std::make_unique<TMemoryStream>();
  if (datalen) s->WriteBuffer(data, datalen);
  // The old stream is destroyed here, which ends the life of pointers obtained from GetMarkerData
  // or GetMarkerStream for this entry.
  fData[size_t(idx)] = std::move(s);
  fType[size_t(idx)] = marker;
}

void TIEMarkerList::DeleteMarker(int32_t idx) {
  fData.erase(fData.begin() + idx);
  fType.erase(fType.begin() + idx);
}

void TIEMarkerList::DeleteMarkerInstances(uint8_t markerType) {
  // Each deletion shifts the later entries down, so the search starts again instead of stepping an
  // index that would skip a neighbour.
  for (int32_t i = IndexOf(markerType); i >= 0; i = IndexOf(markerType)) DeleteMarker(i);
}

int32_t TIEMarkerList::IndexOf(uint8_t marker) const {
  for (size_t i = 0; i < fType.size(); ++i)
    if (fType[i] == marker) return int32_t(i);
  return -1;
}

// LoadFromStream accepts payloads above 65,535 bytes, and for those this value wraps: 70,000 bytes
// are reported as 4,464. Code that needs the real size takes it from the stream.
uint16_t TIEMarkerList::GetMarkerLength(int32_t idx) const { return uint16_t(fData[size_t(idx)]->GetSize()); }

char* TIEMarkerList::GetMarkerData(int32_t idx) const { return static_cast<char*>(fData[size_t(idx)]->Memory()); }

// The list keeps ownership, and there is one position per entry, so a second call rewinds the
// stream under an earlier caller.
TMemoryStream* TIEMarkerList::GetMarkerStream(int32_t idx) const {
  TMemoryStream* s = fData[size_t(idx)].get();
  s->SetPosition(0);
  return s;
}

void TIEMarkerList::Clear() {
  fData.clear();
  fType.clear();
}

void TIEMarkerList::Assign(const TIEMarkerList* Source) {
  // A null source leaves the list as it is. The self test is needed because Clear would otherwise
  // destroy the entries about to be copied.
  if (!Source || Source == this) return;
  Clear();
  for (int32_t i = 0; i < Source->Count(); ++i) {
    auto s = std::make_unique<TMemoryStream>();
    TMemoryStream* src = Source->fData[size_t(i)].get();
    if (src->GetSize()) s->WriteBuffer(src->Memory(), src->GetSize());
    fData.push_back(std::move(s));
    fType.push_back(Source->fType[size_t(i)]);
  }
}

// Negative, zero or positive as a sorts before, with or after b. Two ICC chunks are ordered by the
// sequence number in byte 12, right after the 12-byte identifier, so chunk 2 against chunk 10
// gives -8; other pairs compare by type alone.
int32_t TIEMarkerList::Compare(int32_t a, int32_t b) const {
  static const char kICC[] = "ICC_PROFILE";  // with its NUL: 12 bytes
  if (fType[size_t(a)] == 0xE2 && fType[size_t(b)] == 0xE2) {
    const TMemoryStream& da = *fData[size_t(a)];
    const TMemoryStream& db = *fData[size_t(b)];
    auto isICC = [&](const TMemoryStream& d) {
      return const_cast<TMemoryStream&>(d).GetSize() > 13 && std::memcmp(d.Memory(), kICC, sizeof kICC) == 0;
    };
    if (isICC(da) && isICC(db))
      return int32_t(static_cast<const uint8_t*>(da.Memory())[12]) - int32_t(static_cast<const uint8_t*>(db.Memory())[12]);
  }
  return int32_t(fType[size_t(a)]) - int32_t(fType[size_t(b)]);
}

void TIEMarkerList::Swap(int32_t a, int32_t b) {
  std::swap(fData[size_t(a)], fData[size_t(b)]);
  std::swap(fType[size_t(a)], fType[size_t(b)]);
}

// Sorts in place through Compare and Swap, then adjusts the APP1 group. Entries that compare equal
// may change places.
void TIEMarkerList::Sort() {
  // Index quicksort whose pivot is an index, so the pivot is followed when a swap moves it.
  struct Sorter {
    TIEMarkerList& L;
    void Run(int32_t lo, int32_t hi) {
      int32_t i;
      do {
        i = lo;
        int32_t j = hi;
        // Types FE E1 E0 start with p = 1. FE and E0 are swapped, both indexes meet at the pivot
        // and then cross, leaving E0 E1 FE.
        int32_t p = lo + ((hi - lo) >> 1);
        do {
          while (L.Compare(i, p) < 0) ++i;
          while (L.Compare(j, p) > 0) --j;
          if (i <= j) {
            if (i != j) {
              L.Swap(i, j);
              if (p == i) p = j;
              else if (p == j) p = i;
            }
            ++i;
            --j;
          }
        } while (i <= j);
        // Only the left part recurses; the right part is handled by the next turn of the outer
        // loop.
        if (lo < j) Run(lo, j);
        lo = i;
      } while (i < hi);
    }
  };
  // Run compares before it tests its bounds, so an empty list must not reach it.
  if (Count() > 1) Sorter{*this}.Run(0, Count() - 1);
  // An EXIF APP1 goes before the other APP1 segments (such as XMP).
  const int32_t first = IndexOf(0xE1);
  // The sort has made the APP1 entries adjacent from first on, so swapping two of them cannot
  // disturb the order by type.
  if (first < 0) return;
  for (int32_t i = first + 1; i < Count(); ++i)
    if (fType[size_t(i)] == 0xE1 &&
        IsEXIFMarkerData(GetMarkerData(i), int32_t(fData[size_t(i)]->GetSize())))
      Swap(i, first);
}

void TIEMarkerList::SaveToStream(TStream& Stream) const {
  const uint8_t version = 0;
  Stream.WriteBuffer(&version, 1);
  WriteLE32(Stream, Count());
  for (int32_t i = 0; i < Count(); ++i) {
    Stream.WriteBuffer(&fType[size_t(i)], 1);
    TMemoryStream& d = *fData[size_t(i)];
    // The full stream size is written, not the 16-bit GetMarkerLength. A list with one 3-byte
    // marker takes 1 + 4 + 1 + 4 + 3 = 13 bytes.
    WriteLE32(Stream, int32_t(d.GetSize()));
    if (d.GetSize()) Stream.WriteBuffer(d.Memory(), d.GetSize());
  }
}

bool TIEMarkerList::LoadFromStream(TStream& Stream) {
  Clear();
  uint8_t version;
  int32_t count;
  if (Stream.Read(&version, 1) != 1 || !ReadLE32(Stream, count) || count < 0) return false;
  for (int32_t i = 0; i < count; ++i) {
    uint8_t type;
    int32_t len;
    // The length is checked before SetSize, so a damaged field cannot request a huge block. The
    // count needs no such limit, since the first failed read ends the loop.
    if (Stream.Read(&type, 1) != 1 || !ReadLE32(Stream, len) || len < 0 || len > Remaining(Stream)) return false;
    auto s = std::make_unique<TMemoryStream>();
    if (len) {
      s->SetSize(len);
      if (Stream.Read(s->Memory(), len) != len) return false;
    }
    // Both vectors grow only after the payload has arrived in full, so a failed load leaves
    // complete entries only.
    fData.push_back(std::move(s));
    fType.push_back(type);
  }
  return true;
}

// ---- TIEIPTCInfoList -------------------------------------------------------------------

TIEIPTCInfoList::~TIEIPTCInfoList() { Clear(); }

// Stores the bytes unconverted, unlike SetStrings, which takes UTF-8.
int32_t TIEIPTCInfoList::AddStringItem(int32_t ARecordNumber, int32_t ADataSet, const std::string& Value) {
  return AddBufferItem(ARecordNumber, ADataSet, Value.data(), int32_t(Value.size()));
}

int32_t TIEIPTCInfoList::AddBufferItem(int32_t ARecordNumber, int32_t ADataSet, const void* Buffer,
                                       int32_t BufferLength) {
  // A negative length counts as empty; Buffer may be null only when the resulting length is 0.
  if (BufferLength < 0) BufferLength = 0;
  const uint8_t* p = static_cast<const uint8_t*>(Buffer);
  fBuffer.emplace_back(p, p + BufferLength);
  fInfo.push_back(TIEIPTCInfo{ARecordNumber, ADataSet, BufferLength});
  fUserChanged = true;
  return Count() - 1;
}

void TIEIPTCInfoList::InsertStringItem(int32_t idx, int32_t ARecordNumber, int32_t ADataSet, const std::string& Value) {
  fBuffer.insert(fBuffer.begin() + idx, std::vector<uint8_t>(Value.begin(), Value.end()));
  fInfo.insert(fInfo.begin() + idx, TIEIPTCInfo{ARecordNumber, ADataSet, int32_t(Value.size())});
  fUserChanged = true;
}

std::string TIEIPTCInfoList::GetStrings(int32_t idx) const {
  if (idx < 0 || idx >= Count()) return std::string();
  const auto& b = fBuffer[size_t(idx)];
  return EncodingTools::Windows1252ToUTF8(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

void TIEIPTCInfoList::SetStrings(int32_t idx, const std::string& Value) {
  const std::string a = EncodingTools::UTF8ToWindows1252(Value);
  fBuffer[size_t(idx)].assign(a.begin(), a.end());
  // Length counts the converted bytes, not those of Value: an e with an acute accent is two bytes
  // in UTF-8 but one here. SaveToStream relies on Length matching the buffer.
  fInfo[size_t(idx)].Length = int32_t(a.size());
  fUserChanged = true;
}

// Points into the list's own storage. Writing through it does not set fUserChanged, and the
// pointer is invalid once the dataset is replaced or removed.
void* TIEIPTCInfoList::GetItemData(int32_t idx) const {
  if (idx < 0 || idx >= Count()) return nullptr;
  return const_cast<uint8_t*>(fBuffer[size_t(idx)].data());
}

int32_t TIEIPTCInfoList::GetItemLength(int32_t idx) const {
  if (idx < 0 || idx >= Count()) return 0;
  return fInfo[size_t(idx)].Length;
}

void TIEIPTCInfoList::SetRecordNumber(int32_t idx, int32_t Value) {
  fInfo[size_t(idx)].RecordNumber = Value;
  fUserChanged = true;
}

void TIEIPTCInfoList::SetDataSet(int32_t idx, int32_t Value) {
  fInfo[size_t(idx)].DataSet = Value;
  fUserChanged = true;
}

// Finds the first match only; a dataset may occur several times, and later ones need a scan by
// index.
int32_t TIEIPTCInfoList::IndexOf(int32_t ARecordNumber, int32_t ADataSet) const {
  for (size_t i = 0; i < fInfo.size(); ++i)
    if (fInfo[i].RecordNumber == ARecordNumber && fInfo[i].DataSet == ADataSet) return int32_t(i);
  return -1;
}

void TIEIPTCInfoList::DeleteItem(int32_t idx) {
  fBuffer.erase(fBuffer.begin() + idx);
  fInfo.erase(fInfo.begin() + idx);
  fUserChanged = true;
}

// Sets the changed flag even when the list was already empty.
void TIEIPTCInfoList::Clear() {
  fBuffer.clear();
  fInfo.clear();
  fUserChanged = true;
}

void TIEIPTCInfoList::Assign(const TIEIPTCInfoList* Source) {
  if (!Source || Source == this) return;
  Clear();
  fInfo = Source->fInfo;
  fBuffer = Source->fBuffer;
  fUserChanged = true;
}

void TIEIPTCInfoList::SaveToStream(TStream& Stream) const {
  WriteLE32(Stream, 0);
  WriteLE32(Stream, Count());
  for (int32_t i = 0; i < Count(); ++i) {
    const TIEIPTCInfo& inf = fInfo[size_t(i)];
    WriteLE32(Stream, inf.RecordNumber);
    WriteLE32(Stream, inf.DataSet);
    WriteLE32(Stream, inf.Length);
    if (inf.Length) Stream.WriteBuffer(fBuffer[size_t(i)].data(), inf.Length);
  }
}

// Entries are pushed directly, but the flag still ends up set because Clear sets it.
bool TIEIPTCInfoList::LoadFromStream(TStream& Stream) {
  Clear();
  int32_t version, count;
  if (!ReadLE32(Stream, version) || !ReadLE32(Stream, count) || count < 0) return false;
  for (int32_t i = 0; i < count; ++i) {
    TIEIPTCInfo inf;
    if (!ReadLE32(Stream, inf.RecordNumber) || !ReadLE32(Stream, inf.DataSet) || !ReadLE32(Stream, inf.Length) ||
        inf.Length < 0 || inf.Length > Remaining(Stream))
      return false;
    std::vector<uint8_t> data(size_t(inf.Length));
    if (inf.Length && Stream.Read(data.data(), inf.Length) != inf.Length) return false;
    fInfo.push_back(inf);
    fBuffer.push_back(std::move(data));
  }
  return true;
}

namespace {
const char kPhotoshop[] = "Photoshop 3.0";  // 13 characters and a NUL
const uint8_t kIPTCResource[6] = {'8', 'B', 'I', 'M', 0x04, 0x04};
}  // namespace

// Builds the stream in a vector, then copies it to a malloc block. With the header, the four size
// bytes stay zero until the datasets are written and their total is known.
void TIEIPTCInfoList::SaveToStandardBuffer(void*& Buffer, int32_t& BufferLength, bool WriteHeader) const {
  Buffer = nullptr;
  BufferLength = 0;
  if (Count() == 0) return;
  std::vector<uint8_t> out;
  if (WriteHeader) {
    out.insert(out.end(), kPhotoshop, kPhotoshop + 14);
    out.insert(out.end(), kIPTCResource, kIPTCResource + 6);
    out.insert(out.end(), {0, 0, 0, 0, 0, 0});  // empty padded name, then the size
  } else {
    // A complete dataset: tag 1C, record 2, dataset 0, length 2, value 2.
    out.insert(out.end(), {0x1C, 0x02, 0x00, 0x00, 0x02, 0x00, 0x02});
  }
  const size_t start = out.size();
  for (int32_t i = 0; i < Count(); ++i) {
    const TIEIPTCInfo& inf = fInfo[size_t(i)];
    // Empty datasets are dropped, as is any stored 2:0, which would repeat the version written
    // above in the headerless form.
    if (inf.Length <= 0 || (inf.RecordNumber == 2 && inf.DataSet == 0)) continue;
    out.push_back(0x1C);
    // Only the low byte is written, so record and dataset numbers must lie in 0..255 to read back
    // unchanged.
    out.push_back(uint8_t(inf.RecordNumber));
    out.push_back(uint8_t(inf.DataSet));
    const uint32_t len = uint32_t(inf.Length);
    // The top bit of the length field marks the extended form, so 32,767 is the largest short
    // length. A length of 40,000 is written as 80 04 00 00 9C 40.
    if (len < 32768) {
      out.push_back(uint8_t(len >> 8));
      out.push_back(uint8_t(len));
    } else {
      out.insert(out.end(), {0x80, 0x04, uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8), uint8_t(len)});
    }
    out.insert(out.end(), fBuffer[size_t(i)].begin(), fBuffer[size_t(i)].end());
  }
  if (WriteHeader) {
    const uint32_t size = uint32_t(out.size() - start);
    // The header takes 14 + 6 + 6 = 26 bytes, and its last four, 22 to 25, hold the size, high
    // byte first.
    out[22] = uint8_t(size >> 24);
    out[23] = uint8_t(size >> 16);
    out[24] = uint8_t(size >> 8);
    out[25] = uint8_t(size);
  }
  // Padding to an even total comes after the size is stored, so the size does not count the pad
  // byte.
  if (out.size() & 1) out.push_back(0);
  void* block = std::malloc(out.size());
  if (!block) throw std::bad_alloc();
  std::memcpy(block, out.data(), out.size());
  Buffer = block;
  BufferLength = int32_t(out.size());
}

// Replaces the list with the datasets found. After the optional header it moves to the first 1C
// tag, then steps from dataset to dataset until the data ends or stops fitting.
bool TIEIPTCInfoList::LoadFromStandardBuffer(const void* Buffer, int32_t BufferLength) {
  Clear();
  bool added = false;
  const uint8_t* b = static_cast<const uint8_t*>(Buffer);
  const int64_t len = (b && BufferLength > 0) ? BufferLength : 0;
  int64_t pos = 0;
  if (len >= 13 && std::memcmp(b, kPhotoshop, 13) == 0) {
    int64_t found = -1;
    for (int64_t i = 0; i + 6 <= len; ++i)
      if (std::memcmp(b + i, kIPTCResource, 6) == 0) {
        found = i;
        break;
      }
    // Without an IPTC resource, pos goes to the end, so the loops below do nothing and the result
    // is false.
    pos = found < 0 ? len : found + 6;
  }
  while (pos < len && b[pos] != 0x1C) ++pos;
  while (pos + 1 < len && b[pos + 1] == 0x1C) ++pos;
  while (pos < len) {
    // A pad byte after the last dataset is not a tag and ends the loop here. The length test keeps
    // the five header bytes readable.
    if (b[pos] != 0x1C || pos + 5 >= len) break;
    const int32_t record = b[pos + 1], dataset = b[pos + 2];
    int64_t dataLen, dataPos;
    if (b[pos + 3] & 0x80) {
      // Extended form: the 4 length bytes follow the 2-byte length field. An IIM length is
      // unsigned; all arithmetic is 64-bit so no length can wrap past the buffer's end.
      if (pos + 9 > len) break;
      dataLen = (int64_t(b[pos + 5]) << 24) | (int64_t(b[pos + 6]) << 16) | (int64_t(b[pos + 7]) << 8) | b[pos + 8];
      dataPos = pos + 9;
    } else {
      // For 1C 02 05 00 03 the record is 2, the dataset 5 and the length 3, so the next tag is
      // expected 8 bytes on.
      dataLen = (int64_t(b[pos + 3]) << 8) | b[pos + 4];
      dataPos = pos + 5;
    }
    // Passing this test also bounds dataLen by BufferLength, so the narrowing cast below loses
    // nothing.
    if (dataLen > len - dataPos) break;
    AddBufferItem(record, dataset, b + dataPos, int32_t(dataLen));
    added = true;
    pos = dataPos + dataLen;
  }
  // Clear and AddBufferItem both set the flag, so it is reset last, also when nothing was read.
  fUserChanged = false;
  return added;
}
