// The two metadata containers that travel with an image's I/O parameters: the JPEG
// application and comment segments in file order (TIEMarkerList), and the IPTC IIM
// datasets with their standard buffer, the dataset stream that a JPEG APP13 segment
// carries inside a Photoshop image resource and TIFF and PSD files carry bare
// (TIEIPTCInfoList). Both stream themselves for saved parameters. Neither locks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/Classes.h"

class TIEMarkerList : public TObject {
 public:
  TIEMarkerList() = default;
  ~TIEMarkerList() override;
  TIEMarkerList(const TIEMarkerList&) = delete;
  TIEMarkerList& operator=(const TIEMarkerList&) = delete;

  int32_t Count() const { return int32_t(fType.size()); }

  // Index arguments are not checked: callers pass 0..Count-1.
  int32_t AddMarker(uint8_t marker, const char* data, uint16_t datalen);
  void InsertMarker(int32_t idx, const char* data, uint8_t marker, uint16_t datalen);
  void SetMarker(int32_t idx, uint8_t marker, const char* data, uint16_t datalen);
  void DeleteMarker(int32_t idx);
  void DeleteMarkerInstances(uint8_t markerType);
  int32_t IndexOf(uint8_t marker) const;
  uint8_t GetMarkerType(int32_t idx) const { return fType[size_t(idx)]; }
  // The payload size modulo 65,536.
  uint16_t GetMarkerLength(int32_t idx) const;
  // The payload, valid until the entry changes.
  char* GetMarkerData(int32_t idx) const;
  // The payload stream itself, rewound.
  TMemoryStream* GetMarkerStream(int32_t idx) const;
  void Clear();
  void Assign(const TIEMarkerList* Source);
  // The order the JPEG writer wants: by marker type, ICC chunks by sequence number, an
  // EXIF APP1 before the other APP1 segments.
  void Sort();

  // Version byte 0, Int32 count, then per marker its type byte, Int32 length and payload.
  void SaveToStream(TStream& Stream) const;
  // Clears, then reads that layout. Stops with false at a truncated or negative count or
  // length, or a length beyond the stream's remaining bytes; the markers read before the
  // damage stay.
  bool LoadFromStream(TStream& Stream);

 private:
  int32_t Compare(int32_t a, int32_t b) const;
  void Swap(int32_t a, int32_t b);
  std::vector<std::unique_ptr<TMemoryStream>> fData;
  std::vector<uint8_t> fType;
};

// The 12-byte info record of one dataset.
struct TIEIPTCInfo {
  int32_t RecordNumber = 0;
  int32_t DataSet = 0;
  int32_t Length = 0;
};

class TIEIPTCInfoList : public TObject {
 public:
  TIEIPTCInfoList() = default;
  ~TIEIPTCInfoList() override;
  TIEIPTCInfoList(const TIEIPTCInfoList&) = delete;
  TIEIPTCInfoList& operator=(const TIEIPTCInfoList&) = delete;

  int32_t Count() const { return int32_t(fInfo.size()); }
  // Set by every change through the editing operations, cleared by LoadFromStandardBuffer.
  bool UserChanged() const { return fUserChanged; }
  void SetUserChanged(bool Value) { fUserChanged = Value; }

  // Value holds Windows-1252 bytes (no terminator is stored).
  int32_t AddStringItem(int32_t ARecordNumber, int32_t ADataSet, const std::string& Value);
  int32_t AddBufferItem(int32_t ARecordNumber, int32_t ADataSet, const void* Buffer, int32_t BufferLength);
  void InsertStringItem(int32_t idx, int32_t ARecordNumber, int32_t ADataSet, const std::string& Value);
  // The data as UTF-8 text (read as Windows-1252); empty outside 0..Count-1.
  std::string GetStrings(int32_t idx) const;
  // Replaces the data with the UTF-8 text converted to Windows-1252.
  void SetStrings(int32_t idx, const std::string& Value);
  // Null / 0 outside 0..Count-1.
  void* GetItemData(int32_t idx) const;
  int32_t GetItemLength(int32_t idx) const;
  int32_t GetRecordNumber(int32_t idx) const { return fInfo[size_t(idx)].RecordNumber; }
  void SetRecordNumber(int32_t idx, int32_t Value);
  int32_t GetDataSet(int32_t idx) const { return fInfo[size_t(idx)].DataSet; }
  void SetDataSet(int32_t idx, int32_t Value);
  int32_t IndexOf(int32_t ARecordNumber, int32_t ADataSet) const;
  void DeleteItem(int32_t idx);
  void Clear();
  void Assign(const TIEIPTCInfoList* Source);

  // Int32 version 0, Int32 count, then per dataset the info record and its bytes.
  void SaveToStream(TStream& Stream) const;
  // Clears, then reads that layout; false at a truncated or negative count or length, or
  // a length beyond the stream's remaining bytes (the datasets read before stay).
  bool LoadFromStream(TStream& Stream);

  // The IPTC dataset stream, with the Photoshop resource header when WriteHeader, else
  // with a leading record version; null and 0 without datasets. The caller frees the
  // block with free().
  void SaveToStandardBuffer(void*& Buffer, int32_t& BufferLength, bool WriteHeader) const;
  // Reads the datasets of a standard buffer (with or without the Photoshop header); stops
  // at the first damage. True when at least one dataset was read.
  bool LoadFromStandardBuffer(const void* Buffer, int32_t BufferLength);

 private:
  std::vector<TIEIPTCInfo> fInfo;
  std::vector<std::vector<uint8_t>> fBuffer;
  bool fUserChanged = false;
};
