#include "metadata/Vesk.Exif.JPEG.h"

#include <algorithm>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "metadata/Vesk.Exif.Adobe.h"

namespace {

constexpr uint8_t JPEGSignature[2] = {0xFF, 0xD8};
constexpr char PhotoshopHeader3[14] = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0};
constexpr char PhotoshopHeader25[19] = {'A', 'd', 'o', 'b', 'e', '_', 'P', 'h', 'o', 't',
                                        'o', 's', 'h', 'o', 'p', '2', '.', '5', ':'};

[[noreturn]] void RaiseReadError() { throw EReadError(RTLConsts::SReadError); }

// The body must be in the stream before a buffer is sized for it.
void ReadBody(TStream& Source, TMetadataBlockDataStream& Data, int32_t Size) {
  if (Source.GetSize() - Source.GetPosition() < Size) RaiseReadError();
  Data.SetSize(Size);
  Data.SetPosition(0);
  Source.ReadBuffer(Data.Memory(), Size);
}

}  // namespace

// ---- TUserJPEGSegment ----

TUserJPEGSegment::TUserJPEGSegment(uint8_t AMarkerNum, IStreamPersist* ASource) : FMarkerNum(AMarkerNum) {
  if (ASource) {
    ASource->SaveToStream(FData);
    FData.SetPosition(0);
  }
}

bool TUserJPEGSegment::IsAdobeApp13() {
  FAdobeHeaderSize = 0;
  if (FMarkerNum != jmAPP13 || FData.GetSize() < 20) return false;
  const uint8_t* p = FData.Bytes();
  if (std::memcmp(p, PhotoshopHeader3, sizeof PhotoshopHeader3) == 0)
    FAdobeHeaderSize = sizeof PhotoshopHeader3;
  else if (std::memcmp(p, PhotoshopHeader25, sizeof PhotoshopHeader25) == 0)
    FAdobeHeaderSize = sizeof PhotoshopHeader25;
  return FAdobeHeaderSize != 0;
}

IPtr<IAdobeResBlockEnumerator> TUserJPEGSegment::GetEnumerator() {
  if (!IsAdobeApp13()) return IPtr<IAdobeResBlockEnumerator>(New<TAdobeResBlockEnumerator>(nullptr, soReference));
  FData.SetPosition(FAdobeHeaderSize);
  // The enumerator reads our data stream, so it keeps us alive while it exists.
  auto* e = New<TAdobeResBlockEnumerator>(&FData, soReference);
  e->KeepAlive(IPtr<IInterface>(static_cast<IJPEGSegment*>(this)));
  return IPtr<IAdobeResBlockEnumerator>(e);
}

bool TUserJPEGSegment::IsIPTCBlock(bool CheckID) {
  IPtr<IAdobeResBlockEnumerator> e = GetEnumerator();
  while (e->MoveNext())
    if (e->Current()->IsIPTCBlock(CheckID)) return true;
  return false;
}

void TUserJPEGSegment::LoadFromStream(TStream& Stream) {
  FData.SetSize(0);
  uint8_t m;
  do m = ReadByte(Stream);
  while (m == 0xFF);
  FMarkerNum = m;
  if (!JPEGMarkerHasLength(m)) return;
  uint16_t len;
  if (!TryReadWord(Stream, BigEndian, len) || len < 2) RaiseReadError();
  try {
    ReadBody(Stream, FData, len - 2);
  } catch (...) {
    FData.SetSize(0);
    throw;
  }
  FData.SetPosition(0);
}

void TUserJPEGSegment::SaveToStream(TStream& Stream) { WriteJPEGSegment(Stream, FMarkerNum, FData, 0); }

// ---- TFoundJPEGSegment ----

TFoundJPEGSegment::TFoundJPEGSegment(uint8_t AMarkerNum, TStream& ASource, int32_t ADataSize)
    : TUserJPEGSegment(AMarkerNum) {
  bool hasLength = JPEGMarkerHasLength(AMarkerNum);
  FOffset = ASource.GetPosition() - (hasLength ? 4 : 2);
  if (hasLength && ADataSize > 0) {
    ReadBody(ASource, FData, ADataSize);
    FData.SetPosition(0);
  }
}

// ---- TJPEGHeaderParser ----

TJPEGHeaderParser::TJPEGHeaderParser(TStream* JPEGStream, const TJPEGMarkers& MarkersToLookFor,
                                     TStreamOwnership StreamOwnership)
    : FMarkersToLookFor(MarkersToLookFor), FStream(JPEGStream), FStreamOwnership(StreamOwnership) {
  try {
    FStartPos = FStream->GetPosition();
    uint8_t sig[2];
    FStream->ReadBuffer(sig, 2);
    if (sig[0] != JPEGSignature[0] || sig[1] != JPEGSignature[1]) throw EInvalidJPEGHeader(SInvalidJPEGHeader);
    FSavedPos = FStartPos + 2;
  } catch (...) {
    ReleaseStream();
    throw;
  }
}

TJPEGHeaderParser::~TJPEGHeaderParser() { ReleaseStream(); }

void TJPEGHeaderParser::ReleaseStream() {
  if (FStreamOwnership == soOwned && FStream) delete FStream;
  FStream = nullptr;
}

bool TJPEGHeaderParser::MoveNext() {
  FCurrent = nullptr;
  if (!FStream || FLastMarker == jmEOI) return false;
  TStream& s = *FStream;
  s.SetPosition(FSavedPos);
  while (ReadByte(s) == 0xFF) {
    do FLastMarker = ReadByte(s);
    while (FLastMarker == 0xFF);
    int32_t dataSize = 0;
    if (JPEGMarkerHasLength(FLastMarker)) {
      uint16_t len;
      // Lengths 0 and 1 count less than the field itself: no sound segment has them.
      if (!TryReadWord(s, BigEndian, len) || len < 2) RaiseReadError();
      dataSize = len - 2;
    }
    if (FMarkersToLookFor.Contains(FLastMarker)) {
      FCurrent = IPtr<IFoundJPEGSegment>(New<TFoundJPEGSegment>(FLastMarker, s, dataSize));
      FSavedPos = s.GetPosition();
      return true;
    }
    if (FLastMarker == jmEOI) break;
    s.Seek(dataSize, soCurrent);
  }
  if (FLastMarker == jmSOS && FMarkersToLookFor.Contains(jmEOI)) {
    FSavedPos = s.GetPosition();
    if (SearchEOI()) return true;
  }
  ReleaseStream();
  return false;
}

namespace {

// Scans a piece of entropy-coded data for FF D9. An FF followed by another FF is a fill byte:
// the second FF may still start the marker. An FF followed by any other byte (stuffing, a
// restart marker) is skipped together with that byte. PendingFF carries an FF that ended the
// previous piece. True with At the index of the FF (-1: the FF that ended the previous piece).
//
// Under these rules every FF of the piece starts a pair that is looked at (the byte skipped
// after an FF is never an FF), so the marker is the first FF D9 pair of the piece: it is
// searched for 32 bytes at a time with vector compares where the processor has them.
bool ScanForEOI(const uint8_t* p, int64_t n, bool& PendingFF, int64_t& At) {
  int64_t i = 0;
  if (PendingFF && n > 0) {
    PendingFF = false;
    if (p[0] == jmEOI) {
      At = -1;
      return true;
    }
    i = p[0] == 0xFF ? 0 : 1;
  }
#if defined(__SSE2__)
  const __m128i ff = _mm_set1_epi8(char(0xFF)), eoi = _mm_set1_epi8(char(jmEOI));
  for (; i + 33 <= n; i += 32) {
    const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
    const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
    const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 17));
    const __m128i hit = _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(a0, ff), _mm_cmpeq_epi8(b0, eoi)),
                                     _mm_and_si128(_mm_cmpeq_epi8(a1, ff), _mm_cmpeq_epi8(b1, eoi)));
    if (_mm_movemask_epi8(hit)) break;
  }
#endif
  for (; i + 1 < n; ++i)
    if (p[i] == 0xFF && p[i + 1] == jmEOI) {
      At = i;
      return true;
    }
  if (i < n && p[n - 1] == 0xFF) PendingFF = true;
  return false;
}

}  // namespace

bool TJPEGHeaderParser::SearchEOI() {
  TStream& s = *FStream;
  int64_t size = s.GetSize();
  int64_t found = -1, at = 0;
  bool pendingFF = false;
  if (auto* mem = dynamic_cast<TMemoryStream*>(&s)) {
    // In place: the memory of a memory stream is not copied.
    if (FSavedPos >= 0 && FSavedPos < size &&
        ScanForEOI(static_cast<const uint8_t*>(mem->Memory()) + FSavedPos, size - FSavedPos, pendingFF, at))
      found = FSavedPos + at;
  } else {
    std::unique_ptr<uint8_t[]> buf(new uint8_t[JPEGEOISearchPiece]);
    int64_t pos = FSavedPos;
    while (found < 0) {
      int32_t n = s.Read(buf.get(), JPEGEOISearchPiece);
      if (n <= 0) break;
      if (ScanForEOI(buf.get(), n, pendingFF, at)) found = pos + at;
      pos += n;
    }
  }
  if (found < 0) {
    s.Seek(0, soEnd);
    return false;
  }
  s.SetPosition(found + 2);
  FCurrent = IPtr<IFoundJPEGSegment>(New<TFoundJPEGSegment>(jmEOI, s, 0));
  FLastMarker = jmEOI;
  return true;
}

// ---- routines ----

IPtr<IJPEGHeaderParser> CreateJPEGHeaderParser(TStream* Stream, const TJPEGMarkers& MarkersToLookFor,
                                               TStreamOwnership StreamOwnership) {
  return IPtr<IJPEGHeaderParser>(New<TJPEGHeaderParser>(Stream, MarkersToLookFor, StreamOwnership));
}

bool StartsWithJPEGSignature(TStream& Stream) { return TryReadHeader(Stream, JPEGSignature, 2, true); }

int64_t MeasureJPEGStream(TStream& Stream, bool ZeroWithoutEOI) {
  int64_t start = Stream.GetPosition();
  int64_t result = ZeroWithoutEOI ? 0 : Stream.GetSize() - start;
  try {
    IPtr<IJPEGHeaderParser> parser = CreateJPEGHeaderParser(&Stream, {jmEOI}, soReference);
    while (parser->MoveNext()) result = Stream.GetPosition() - start;
  } catch (...) {
    Stream.SetPosition(start);
    throw;
  }
  Stream.SetPosition(start);
  return result;
}

void WriteJPEGSignature(TStream& Stream) { Stream.WriteBuffer(JPEGSignature, 2); }

namespace {
void WriteSegmentHeader(TStream& Stream, uint8_t MarkerNum, int64_t Size) {
  if (Size < 0 || Size > 65533) throw EVeskExifException(Format(SJPEGSegmentTooLarge, Size));
  uint16_t len = uint16_t(Size + 2);
  uint8_t head[4] = {0xFF, MarkerNum, uint8_t(len >> 8), uint8_t(len)};
  Stream.WriteBuffer(head, 4);
}
}  // namespace

void WriteJPEGSegment(TStream& Stream, uint8_t MarkerNum, const void* Data, int32_t Size) {
  WriteSegmentHeader(Stream, MarkerNum, Size);
  if (Size != 0 && Data) Stream.WriteBuffer(Data, Size);
}

void WriteJPEGSegment(TStream& Stream, uint8_t MarkerNum, TStream& Data, int32_t Size) {
  int64_t size = Size;
  if (size == 0) {
    Data.SetPosition(0);
    size = Data.GetSize();
  }
  if (size == 0) {
    WriteSegmentHeader(Stream, MarkerNum, 0);
    return;
  }
  // Everything is checked and at hand before the first byte goes out.
  if (size < 0 || size > 65533) throw EVeskExifException(Format(SJPEGSegmentTooLarge, size));
  if (auto* mem = dynamic_cast<TMemoryStream*>(&Data)) {
    int64_t pos = mem->GetPosition();
    if (pos < 0 || mem->GetSize() - pos < size) RaiseReadError();
    WriteSegmentHeader(Stream, MarkerNum, size);
    Stream.WriteBuffer(static_cast<const uint8_t*>(mem->Memory()) + pos, size);
    mem->Seek(size, soCurrent);
  } else {
    std::unique_ptr<uint8_t[]> buf(new uint8_t[size_t(size)]);
    Data.ReadBuffer(buf.get(), size);
    WriteSegmentHeader(Stream, MarkerNum, size);
    Stream.WriteBuffer(buf.get(), size);
  }
}

void WriteJPEGSegment(TStream& Stream, IJPEGSegment& Segment) {
  WriteJPEGSegment(Stream, Segment.MarkerNum(), Segment.Data(), 0);
}

uint16_t JPEGFrameWidth(const uint8_t* FrameData) { return uint16_t(FrameData[3] << 8 | FrameData[4]); }
uint16_t JPEGFrameHeight(const uint8_t* FrameData) { return uint16_t(FrameData[1] << 8 | FrameData[2]); }
