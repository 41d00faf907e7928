// The bodies of the TIFF fuzz targets, shared with the test that replays their seeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "framework/Classes.h"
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

}  // namespace pwkfuzz
