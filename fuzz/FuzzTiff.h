// The bodies of the TIFF fuzz targets, shared with the test that replays their seeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <vector>

#include "framework/Classes.h"
#include "imaging/io/tiff/IECCITT.h"
#include "imaging/io/tiff/IETIFFLZW.h"
#include "imaging/io/tiff/IETIFFTags.h"

namespace pwkfuzz {

class TFuzzInput : public TMemoryStream {
 public:
  TFuzzInput(const uint8_t* data, size_t size) {
    if (size) WriteBuffer(data, int64_t(size));
    SetPosition(0);
  }
};

// Every directory of the input (as a TIFF) through every typed read, then the input as a
// maker note read, written and read again, and relocated.
inline void FuzzTiffTags(const uint8_t* data, size_t size) {
  {
    TFuzzInput s(data, size);
    TIETIFFIFDReader r;
    int32_t count = 0;
    ReadTIFFHeaderAndIFD(s, count, 0, r);
    for (int32_t page = 0; page < count && page < 8; ++page) {
      s.SetPosition(0);
      int32_t n = 0;
      if (!ReadTIFFHeaderAndIFD(s, n, page, r)) break;
      for (int32_t t = 0; t < r.NumTags && t < 64; ++t) {
        const uint16_t id = r.GetIdTag(t);
        r.GetDataLengthInBytes(t);
        r.GetItem(t, 0);
        r.GetItem(t, r.GetDataNum(t) - 1);
        r.ReadInteger(id, 1, -1);
        r.ReadRational(id, 0, 1.0);
        std::vector<int64_t> ar;
        r.ReadArrayIntegers(ar, id);
        r.ReadRawData(id);
        r.ReadString(id, true);
        r.ReadWideString(id);
      }
      for (uint16_t sub : {uint16_t(34665), uint16_t(34853), uint16_t(330)}) {
        TIETIFFIFDReader q;
        q.Assign(r);
        int32_t m = 0;
        if (q.ReadIFD(0, r.ReadInteger(sub, 0, 0), m)) q.ReadString(q.GetIdTag(0), false);
      }
    }
  }
  {
    TFuzzInput s(data, size);
    TIETagsHandler h;
    const bool le = size && (data[0] & 1);
    h.ReadFromStream(s, int32_t(size), le, size > 1 ? data[1] : 0);
    for (int32_t t = 0; t < h.IFD().NumTags && t < 64; ++t) {
      const uint16_t id = h.IFD().GetIdTag(t);
      h.GetString(id);
      h.GetRawData(id);
      std::vector<int64_t> ar;
      h.GetIntegerArray(id, ar);
      h.GetRationalIndexed(id, 1, 0);
    }
    TIETagsHandler copy;
    copy.Assign(&h);
    TMemoryStream out;
    const int32_t len = copy.WriteToStream(out, 0);
    if (len > 0) {
      out.SetPosition(0);
      TIETagsHandler back;
      back.ReadFromStream(out, len, true, 0);
    }
    TIETagsHandlerRelocator rel(s, 0, size > 2 ? data[2] : 0, le);
    rel.Relocate();
  }
}

// The input after two control bytes as an LZW strip decoded row by row; the same bytes
// compressed as rows and decoded back must come out equal.
inline void FuzzTiffLZW(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const int32_t lineSize = 1 + data[0] % 200;
  const int32_t fillOrder = 1 + (data[1] & 1);
  data += 2;
  size -= 2;
  {
    void* id = nullptr;
    for (int i = 0; i < 4096; ++i)
      if (!TIFFLZWDecompress(data, int64_t(size), lineSize, id, fillOrder)) break;
    TIFFLZWDecompress(nullptr, 0, lineSize, id, fillOrder);
  }
  const size_t rows = size / size_t(lineSize);
  if (rows == 0) return;
  TMemoryStream out;
  void* enc = nullptr;
  for (size_t y = 0; y < rows; ++y) TIFFLZWCompress(data + y * size_t(lineSize), lineSize, &out, enc);
  TIFFLZWCompress(nullptr, 0, &out, enc);
  void* id = nullptr;
  for (size_t y = 0; y < rows; ++y) {
    const uint8_t* r = TIFFLZWDecompress(static_cast<const uint8_t*>(out.Memory()), out.GetSize(), lineSize, id, 1);
    if (!r || std::memcmp(r, data + y * size_t(lineSize), size_t(lineSize)) != 0) std::abort();
  }
  TIFFLZWDecompress(nullptr, 0, lineSize, id, 1);
}

// Bytes 0-1: the row width (1-65535 by the low bits), byte 2: fill order and EOL fill; the
// rest as a strip through each fax decoder, then as rows through each encoder and back.
inline void FuzzTiffCCITT(const uint8_t* data, size_t size) {
  if (size < 3) return;
  int32_t width = int32_t(data[0] | data[1] << 8);
  if (data[1] & 0x80) width = 1 + width % 64;  // mostly narrow rows
  if (width == 0) width = 1;
  const int32_t fillOrder = 1 + (data[2] & 1);
  const bool eolFill = data[2] & 2;
  data += 3;
  size -= 3;
  const size_t rowBytes = size_t(width + 7) / 8;
  std::vector<uint8_t> row(rowBytes), ref(rowBytes, 0xFF);
  const int32_t n = int32_t(size);
  std::vector<uint8_t> rows2D;
  for (int k = 0; k < 3; ++k) {
    int64_t pos = 0;
    int32_t off = 0;
    std::fill(ref.begin(), ref.end(), 0xFF);
    for (int y = 0; y < 64; ++y) {
      if (k == 0) off += DecodeMHRow(row.data(), data + off, n - off, fillOrder, width);
      else if (k == 1) pos = DecodeG3Row1D(row.data(), data, n, fillOrder, pos, width);
      else pos = DecodeG3G4Row2D(row.data(), data, n, eolFill, fillOrder, pos, ref.data(), width);
      if (k == 2) rows2D.insert(rows2D.end(), row.begin(), row.end());
    }
  }
  // The two-dimensional rows again through a decoder state that keeps the reference row's
  // changes as the codes give them (or takes them from the bits of rows it had to draw),
  // with a row of another width decoded in a state of its own between any two: the rows
  // above took their reference from the bits of the row before each time, and these must
  // come out the same.
  {
    int64_t pos = 0;
    TCCITT2DState state, otherState;
    const uint8_t other[2] = {0x80, 0x00};
    uint8_t otherRow[2];
    for (int y = 0; y < 64; ++y) {
      otherState.Reset();
      DecodeG3G4Row2D(otherRow, other, 2, false, 1, 0, otherState, width == 9 ? 10 : 9);
      pos = DecodeG3G4Row2D(row.data(), data, n, eolFill, fillOrder, pos, state, width);
      if (std::memcmp(row.data(), rows2D.data() + size_t(y) * rowBytes, rowBytes) != 0) std::abort();
    }
  }
  const size_t rows = std::min<size_t>(size / rowBytes, 64);
  if (rows == 0) return;
  for (int kind = 0; kind < 4; ++kind) {
    TMemoryStream out;
    std::atomic<bool> aborting{false};
    TCCITTEncoderState st;
    for (size_t y = 0; y < rows; ++y) {
      const uint8_t* r = data + y * rowBytes;
      if (kind == 0) EncodeMHRow(r, width, out, fillOrder, aborting);
      else if (kind == 1) EncodeG3Row1D(r, width, out, fillOrder, aborting, st);
      else if (kind == 2) EncodeG3Row2D(r, width, out, fillOrder, aborting, st);
      else EncodeG4Row(r, width, out, fillOrder, aborting, st);
    }
    if (kind == 1) EncodeG3Row1D(nullptr, 0, out, fillOrder, aborting, st);
    if (kind == 2) EncodeG3Row2D(nullptr, 0, out, fillOrder, aborting, st);
    if (kind == 3) EncodeG4Row(nullptr, 0, out, fillOrder, aborting, st);
    const uint8_t* m = static_cast<const uint8_t*>(out.Memory());
    const int32_t len = int32_t(out.GetSize());
    int64_t pos = 0;
    int32_t off = 0;
    std::fill(ref.begin(), ref.end(), 0xFF);
    for (size_t y = 0; y < rows; ++y) {
      if (kind == 0) off += DecodeMHRow(row.data(), m + off, len - off, fillOrder, width);
      else if (kind == 1) pos = DecodeG3Row1D(row.data(), m, len, fillOrder, pos, width);
      else pos = DecodeG3G4Row2D(row.data(), m, len, false, fillOrder, pos, ref.data(), width);
      // The decoder sets white bits, the encoder codes set bits as black.
      const uint8_t* r = data + y * rowBytes;
      for (int32_t x = 0; x < width; ++x) {
        const bool black = (r[x / 8] >> (7 - x % 8)) & 1;
        const bool white = (row[size_t(x / 8)] >> (7 - x % 8)) & 1;
        if (black == white) std::abort();
      }
    }
  }
}

}  // namespace pwkfuzz
