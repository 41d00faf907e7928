// JPEG marker segments: the segment held in memory, the segment found in a stream, the
// header parser that walks a JPEG stream's segments and hands out the markers asked for,
// and the small JPEG routines (signature, segment writing, length measurement, frame size).
#pragma once

#include <bitset>
#include <cstdint>
#include <initializer_list>

#include "metadata/Vesk.Exif.h"

// The marker codes a parser reports.
class TJPEGMarkers {
 public:
  TJPEGMarkers() = default;
  TJPEGMarkers(std::initializer_list<uint8_t> markers) {
    for (uint8_t m : markers) FBits.set(m);
  }
  bool Contains(uint8_t m) const { return FBits.test(m); }
  void Include(uint8_t m) { FBits.set(m); }
  static TJPEGMarkers All() {
    TJPEGMarkers r;
    r.FBits.set();
    return r;
  }

 private:
  std::bitset<256> FBits;
};

inline constexpr uint8_t jmSOI = 0xD8, jmEOI = 0xD9, jmSOS = 0xDA, jmAPP0 = 0xE0, jmAPP1 = 0xE1,
                         jmAPP13 = 0xED;

// The end-of-image search reads streams other than memory streams in pieces of this size.
inline constexpr int32_t JPEGEOISearchPiece = 256 * 1024;

// Markers that are not followed by a length field: stuffing, TEM, RST0-7, SOI, EOI.
constexpr bool JPEGMarkerHasLength(uint8_t m) { return !(m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD9)); }

// A JPEG segment in memory: its data is the body without FF, marker and length field.
class TUserJPEGSegment : public TMetadataBlock, public virtual IJPEGSegment, public virtual IStreamPersistEx {
 public:
  explicit TUserJPEGSegment(uint8_t AMarkerNum = 0, IStreamPersist* ASource = nullptr);
  PWK_QUERY_INTERFACES(TMetadataBlock, IJPEGSegment, IStreamPersistEx)

  bool HasExifID() override { return FMarkerNum == jmAPP1; }
  bool HasIPTCID() override { return FMarkerNum == jmAPP13; }
  bool HasXMPID() override { return FMarkerNum == jmAPP1; }
  // True when a resource block inside the APP13 segment starts with an IPTC dataset.
  bool IsIPTCBlock(bool CheckID = true) override;

  IPtr<IAdobeResBlockEnumerator> GetEnumerator() override;
  uint8_t MarkerNum() override { return FMarkerNum; }
  void SetMarkerNum(uint8_t Value) { FMarkerNum = Value; }
  bool IsAdobeApp13() override;
  int32_t AdobeHeaderSize() const { return FAdobeHeaderSize; }

  bool Empty() override { return FData.GetSize() == 0; }
  void LoadFromStream(TStream& Stream) override;
  // Always with a length field, also for markers that have none.
  void SaveToStream(TStream& Stream) override;

 protected:
  int32_t FAdobeHeaderSize = 0;
  uint8_t FMarkerNum = 0;
};

// A segment as found by the parser, with its place in the stream.
class TFoundJPEGSegment : public TUserJPEGSegment, public virtual IFoundJPEGSegment {
 public:
  // Called right after the marker (and the length, for markers with one) was read; reads
  // ADataSize bytes of body for markers with a length field.
  TFoundJPEGSegment(uint8_t AMarkerNum, TStream& ASource, int32_t ADataSize);
  PWK_QUERY_INTERFACES(TUserJPEGSegment, IFoundJPEGSegment)

  int64_t Offset() override { return FOffset; }
  int64_t DataOffset() override { return FOffset + 4; }
  int32_t TotalSize() override { return int32_t(FData.GetSize()) + (JPEGMarkerHasLength(FMarkerNum) ? 4 : 2); }

 private:
  int64_t FOffset = 0;
};

struct IJPEGHeaderParser : virtual IInterface {
  PWK_INTERFACE_NOGUID(IInterface);
  virtual IPtr<IFoundJPEGSegment> Current() = 0;
  virtual IPtr<IJPEGHeaderParser> GetEnumerator() = 0;
  virtual bool MoveNext() = 0;
};

// Walks the segments of a JPEG stream that stands on its SOI. Each MoveNext continues
// where the last one stopped, so the stream may be moved between calls.
class TJPEGHeaderParser : public TInterfacedObject, public virtual IJPEGHeaderParser {
 public:
  // EReadError for fewer than 2 bytes, EInvalidJPEGHeader without FF D8; an owned stream is
  // freed when construction fails.
  TJPEGHeaderParser(TStream* JPEGStream, const TJPEGMarkers& MarkersToLookFor, TStreamOwnership StreamOwnership);
  ~TJPEGHeaderParser() override;
  PWK_QUERY_INTERFACES(TInterfacedObject, IJPEGHeaderParser)

  IPtr<IFoundJPEGSegment> Current() override { return FCurrent; }
  IPtr<IJPEGHeaderParser> GetEnumerator() override { return IPtr<IJPEGHeaderParser>(this); }
  // The next segment of a marker asked for; False at the end of the walk. A stream that
  // ends inside a segment, or a length field below 2, raises EReadError.
  bool MoveNext() override;

 private:
  bool SearchEOI();
  void ReleaseStream();

  IPtr<IFoundJPEGSegment> FCurrent;
  uint8_t FLastMarker = 0;
  TJPEGMarkers FMarkersToLookFor;
  int64_t FSavedPos = 0;
  int64_t FStartPos = 0;
  TStream* FStream = nullptr;
  TStreamOwnership FStreamOwnership = soReference;
};

IPtr<IJPEGHeaderParser> CreateJPEGHeaderParser(TStream* Stream, const TJPEGMarkers& MarkersToLookFor,
                                               TStreamOwnership StreamOwnership = soReference);
bool StartsWithJPEGSignature(TStream& Stream);
// The bytes from the stream's position to just past its EOI; without an EOI 0 or the rest
// of the stream, by ZeroWithoutEOI. The position does not change.
int64_t MeasureJPEGStream(TStream& Stream, bool ZeroWithoutEOI);
void WriteJPEGSignature(TStream& Stream);
// FF, marker, the length Size + 2, the data. More than 65533 bytes of data do not fit the
// length field and raise EVeskExifException before anything is written.
void WriteJPEGSegment(TStream& Stream, uint8_t MarkerNum, const void* Data, int32_t Size);
// Size 0 takes the whole of Data from its start; otherwise Size bytes from its position.
void WriteJPEGSegment(TStream& Stream, uint8_t MarkerNum, TStream& Data, int32_t Size = 0);
void WriteJPEGSegment(TStream& Stream, IJPEGSegment& Segment);
// Width and height of a start-of-frame segment's data (callers check it holds 6 bytes).
uint16_t JPEGFrameWidth(const uint8_t* FrameData);
uint16_t JPEGFrameHeight(const uint8_t* FrameData);
