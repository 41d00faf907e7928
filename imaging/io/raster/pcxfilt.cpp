/*
 * Reads and writes single PCX images and DCX files, which are a table of offsets followed by
 * complete PCX images. The DCX routines work out where a page lies and leave its pixels to the PCX
 * routines. Decoding checks the header, fills the parameters, loads the remaining bytes at once
 * and turns them into rows through TPCXLineDecoder. Encoding brings the bitmap to 1-bit or 24-bit
 * form, quantizes it for 4 and 8 bits, and writes line by line. Damaged input ends in the abort
 * flag tied to Progress.
 */
#include "imaging/io/raster/pcxfilt.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/bitmap/IEBitmapBits.h"
#include "imaging/core/bitmap/IEQuantizer.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/core/util/IEStreams.h"
#include "imaging/io/raster/RasterCodecSupport.h"

using namespace rastercodec;

namespace {

constexpr uint32_t kDCXMagic = 0x3ADE68B1;
constexpr int32_t kDCXMaxPages = 1024;

// The pixel bytes of a PCX as one stream of plane lines: RLE runs that reach past the end
// of a line carry their remaining count and value into the next line (and row).
class TPCXLineDecoder {
 public:
  // Data is borrowed, not copied, so the buffer has to outlive the decoder. Lines must be asked
  // for in file order, as the position and any unfinished run carry over between calls.
  TPCXLineDecoder(const uint8_t* Data, int64_t Size, bool Rle) : fD(Data), fN(Size), fRle(Rle) {}
  // Fills Count bytes; False when the data ended first (the rest is zero).
  bool Line(uint8_t* Out, int64_t Count) {
    int64_t k = 0;
    if (!fRle) {
      const int64_t n = std::min(Count, fN - fI);
      if (n > 0) std::memcpy(Out, fD + fI, size_t(n));  // an empty body has no data pointer
      fI += n;
      k = n;
    } else {
      while (k < Count) {
        // A pending run is used up before a new byte is read. With 4 bytes left in the line and a
        // run of 10, 4 are written now and 6 open the next line.
        if (fRun > 0) {
          const int64_t n = std::min<int64_t>(fRun, Count - k);
          std::memset(Out + k, fValue, size_t(n));
          k += n;
          fRun -= int32_t(n);
          continue;
        }
        if (fI >= fN) break;
        const uint8_t c = fD[fI++];
        // A byte from 192 up holds a count in its low 6 bits: 0xC5 0x20 is five bytes of 0x20. A
        // count of 0 writes nothing and the loop moves on.
        if (c >= 192) {
          if (fI >= fN) break;
          fValue = fD[fI++];
          fRun = c & 63;
        } else {
          Out[k++] = c;
        }
      }
    }
    if (k < Count) std::memset(Out + k, 0, size_t(Count - k));
    return k == Count;
  }

 private:
  const uint8_t* fD;
  int64_t fN, fI = 0;
  bool fRle;
  int32_t fRun = 0;
  uint8_t fValue = 0;
};

// One plane line as PCX RLE: runs of up to 63 equal bytes; a run longer than one or a byte
// of 192 or more as count and value; an odd count gets a 0 byte to fill the even length.
int32_t EncodePCXRLE(std::vector<uint8_t>& Dst, const uint8_t* Src, int32_t Count, int32_t Stride, int32_t Offset) {
  Dst.clear();
  int32_t p = 0;
  while (p < Count) {
    const uint8_t v = Src[int64_t(p) * Stride + Offset];
    int32_t n = 1;
    while (p + n < Count && n < 63 && Src[int64_t(p + n) * Stride + Offset] == v) ++n;
    // Three bytes of 0x20 become 0xC3 0x20, and a lone 0x20 stays one byte. A lone 0xC8 must be
    // written as 0xC1 0xC8, or the decoder would take it for a count. The limit of 63 keeps 0xC0 +
    // n within a byte.
    if (n > 1 || v >= 192) {
      Dst.push_back(uint8_t(0xC0 + n));
      Dst.push_back(v);
    } else {
      Dst.push_back(v);
    }
    p += n;
  }
  if (Count & 1) Dst.push_back(0);
  return int32_t(Dst.size());
}

// Expects the stream just past the magic number. A zero entry, a failed read or the page limit
// ends the table.
std::vector<uint32_t> ReadDCXPageTable(TStream& Stream) {
  std::vector<uint32_t> pages;
  for (int32_t k = 0; k < kDCXMaxPages; ++k) {
    uint8_t b[4];
    if (!ReadExact(Stream, b, 4)) break;
    const uint32_t v = U32(b);
    if (!v) break;
    pages.push_back(v);
  }
  return pages;
}

// Each page runs to the nearest larger offset of another page, or to the stream's end.
std::vector<int64_t> ComputeDCXPageSizes(const std::vector<uint32_t>& Pages, int64_t StreamSize) {
  std::vector<int64_t> sizes;
  for (uint32_t o : Pages) {
    // Offsets need not be in order: 100, 900 and 500 in a stream of 1200 give sizes 400, 300 and
    // 400. An offset past the end gives 0.
    int64_t next = StreamSize;
    for (uint32_t q : Pages)
      if (q > o && q < next) next = q;
    sizes.push_back(std::max<int64_t>(0, next - o));
  }
  return sizes;
}

}  // namespace

void DecodePCXStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams, int64_t Size,
                     TProgressRec& Progress, bool Preview) {
  TAbortFlag ab(Progress);
  try {
    const int64_t start = Stream.GetPosition();
    Size = std::min(Size, Stream.GetSize() - start);
    // 1.
    uint8_t hd[128];
    if (Size < 128 || !ReadExact(Stream, hd, 128)) return ab.Set();
    const int32_t version = hd[1], encoding = hd[2], bits = hd[3], planes = hd[65];
    if (hd[0] != 10 || bits > 8 || (encoding != 0 && encoding != 1)) return ab.Set();
    // 2.
    IOParams.SetImageCount(1);
    int32_t dx = U16(hd + 12), dy = U16(hd + 14);
    if (dx == 0 || dy == 0) {
      const TIEImagingGlobalSettings& gs = GetIEGlobalSettings();
      dx = gs.DefaultDPIX;
      dy = gs.DefaultDPIY;
    }
    IOParams.SetDpiX(dx);
    IOParams.SetDpiY(dy);
    // The corners are inclusive: columns 0 to 639 make a width of 640.
    const int32_t width = int32_t(U16(hd + 8)) - int32_t(U16(hd + 4)) + 1;
    const int32_t height = int32_t(U16(hd + 10)) - int32_t(U16(hd + 6)) + 1;
    const int32_t bpl = U16(hd + 66);
    // Only these layouts have a decoding rule; a line must hold the width.
    // Planes of one bit each (two to four) make an index into the header's 16 colours.
    const bool bitPlanes = bits == 1 && planes >= 2 && planes <= 4;
    const bool layoutOk = (planes == 1 && (bits == 1 || bits == 4 || bits == 8)) || bitPlanes || (planes == 3 && bits == 8);
    // The test is in bits: 100 pixels at 4 bits need 400, so bpl must be 50 or more. The row loops
    // below index line by x and rely on it.
    if (!layoutOk || width <= 0 || height <= 0 || int64_t(bpl) * 8 < int64_t(width) * bits) return ab.Set();
    // 4. The trailing 256-colour palette.
    TRGB pal256[256] = {};
    // The 256 colours are taken from the last 768 bytes of the image, so Size has to be exact for
    // a DCX page too. The position then goes back to the pixel data.
    if (planes == 1 && bits > 4) {
      if (Size < 128 + 768) return ab.Set();
      Stream.SetPosition(start + Size - 768);
      uint8_t p[768];
      if (!ReadExact(Stream, p, 768)) return ab.Set();
      for (int32_t k = 0; k < 256; ++k) pal256[k] = MakeRGB(p[3 * k], p[3 * k + 1], p[3 * k + 2]);
      Stream.SetPosition(start + 128);
    }
    TRGB pal16[16];
    for (int32_t k = 0; k < 16; ++k) pal16[k] = MakeRGB(hd[16 + 3 * k], hd[17 + 3 * k], hd[18 + 3 * k]);
    // 6.
    IOParams.BitsPerSample = bits;
    IOParams.SamplesPerPixel = planes;
    IOParams.Width = IOParams.OriginalWidth = width;
    IOParams.Height = IOParams.OriginalHeight = height;
    IOParams.PCX_Version = version;
    IOParams.FreeColorMap();
    if (planes == 1 && bits == 8) IOParams.SetColorMap(pal256, 256);
    else if (bitPlanes) {
      // Three planes of one bit are reported as one 3-bit sample with the first 8 header colours,
      // as that is how their pixels are looked up.
      IOParams.SetColorMap(pal16, 1 << planes);
      IOParams.BitsPerSample = planes;
      IOParams.SamplesPerPixel = 1;
    } else if (planes == 1) IOParams.SetColorMap(pal16, 1 << bits);
    // 7.
    if (Preview || !Bitmap) return;
    const TIEPixelFormat pf = planes == 1 && bits == 1 ? ie1g : ie24RGB;
    if (!IEImageSizeAllowed(width, height, IEBitsPerPixel(pf))) return ab.Set();
    // 5.
    const int64_t dataLen = Size - 128;
    // A large picture its data cannot fill is refused before anything is allocated: raw
    // lines come byte for byte, an RLE pair of bytes gives at most 63.
    if (!IEDataCanFillPicture(int64_t(width) * height, dataLen, int64_t(bpl) * planes * height, encoding == 1 ? 63 : 1,
                              encoding == 1 ? 2 : 1))
      return ab.Set();
    if (!IEImageBytesAllowed(dataLen)) return ab.Set();
    std::vector<uint8_t> data(static_cast<size_t>(dataLen));
    if (!ReadExact(Stream, data.data(), dataLen)) return ab.Set();
    if (!Bitmap->Allocate(width, height, pf)) return ab.Set();
    // 8.
    TPCXLineDecoder dec(data.data(), dataLen, encoding == 1);
    std::vector<uint8_t> line(static_cast<size_t>(bpl) * planes);
    TRowProgress prog(Progress, height);
    bool complete = true;
    for (int32_t y = 0; y < height; ++y) {
      prog.Report(y);
      if (ab.Get()) break;
      // The planes of a row lie one after another in line, plane k at k * bpl. &= doesn't
      // short-circuit, so once the data has ended the remaining planes are still zeroed.
      for (int32_t k = 0; k < planes; ++k) complete &= dec.Line(line.data() + int64_t(k) * bpl, bpl);
      uint8_t* sl = Bitmap->ScanLine(y);
      if (pf == ie1g) {
        std::memcpy(sl, line.data(), size_t((width + 7) / 8));
      } else if (planes == 1 && bits == 8) {
        for (int32_t x = 0; x < width; ++x) std::memcpy(sl + 3 * int64_t(x), &pal256[line[x]], 3);
      } else if (planes == 1) {
        for (int32_t x = 0; x < width; ++x) {
          const uint8_t v = (x & 1) ? line[x >> 1] & 15 : line[x >> 1] >> 4;
          std::memcpy(sl + 3 * int64_t(x), &pal16[v], 3);
        }
      } else if (planes == 3 && bits == 8) {
        for (int32_t x = 0; x < width; ++x) {
          uint8_t* p = sl + 3 * int64_t(x);
          p[2] = line[x];
          p[1] = line[bpl + x];
          p[0] = line[2 * int64_t(bpl) + x];
        }
      } else {
        for (int32_t x = 0; x < width; ++x) {
          int32_t v = 0;
          // Plane 0 supplies the lowest bit: planes reading 1, 0, 1 at x give index 5.
          for (int32_t k = 0; k < planes; ++k) v |= ((line[int64_t(k) * bpl + (x >> 3)] >> (7 - (x & 7))) & 1) << k;
          std::memcpy(sl + 3 * int64_t(x), &pal16[v], 3);
        }
      }
      if (!complete) break;
    }
    // Data that ends before the last row is a cut file.
    if (!complete) ab.Set();
  } catch (...) {
    ab.Set();
  }
}

void EncodePCXStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress) {
  TAbortFlag ab(Progress);
  try {
    if (!Bitmap || Bitmap->Width() <= 0 || Bitmap->Height() <= 0) return ab.Set();
    const int32_t w = Bitmap->Width(), h = Bitmap->Height();
    // 1.
    if (IOParams.SamplesPerPixel > 3) IOParams.SamplesPerPixel = 3;
    const int32_t total = IOParams.BitsPerSample == 1 ? 1 : IOParams.BitsPerSample * IOParams.SamplesPerPixel;
    if (total != 1 && total != 4 && total != 8 && total != 24) return ab.Set();
    // Lines are padded to an even length: 13 pixels at 4 bits take 7 bytes, stored as 8.
    int32_t bpl = total == 1 ? (w + 7) / 8 : total == 4 ? (w + 1) / 2 : w;
    bpl += bpl & 1;
    // The header's 16-bit fields.
    if (w > 65535 || h > 65535 || bpl > 65535) return ab.Set();
    std::unique_ptr<TIEBitmap> copy;
    TIEBitmap* work = Bitmap;
    TRGB two[2] = {MakeRGB(0, 0, 0), MakeRGB(255, 255, 255)};
    if (total == 1) {
      if (Bitmap->PixelFormat() != ie1g) {
        // The header's colour table is later filled from two. When this conversion yields nothing,
        // two is set back to black and white to match the plain conversion.
        copy.reset(ConvertTwoColorImageTo1Bit(Bitmap, two[0], two[1]));
        if (!copy) {
          two[0] = MakeRGB(0, 0, 0);
          two[1] = MakeRGB(255, 255, 255);
          copy = std::make_unique<TIEBitmap>();
          if (!copy->Allocate(w, h, ie1g)) return ab.Set();
          copy->CopyAndConvertFormat(Bitmap);
        }
        work = copy.get();
      }
    } else if (Bitmap->PixelFormat() != ie24RGB) {
      copy = std::make_unique<TIEBitmap>();
      if (!copy->Allocate(w, h, ie24RGB)) return ab.Set();
      copy->CopyAndConvertFormat(Bitmap);
      work = copy.get();
    }
    // 2.
    uint8_t hd[128] = {};
    hd[0] = 10;
    hd[1] = uint8_t(IOParams.PCX_Version);
    const bool rle = IOParams.PCX_Compression == ioPCX_RLE;
    hd[2] = rle ? 1 : 0;
    hd[3] = uint8_t(total == 24 ? 8 : total);
    PutU16(hd + 8, uint32_t(w - 1));
    PutU16(hd + 10, uint32_t(h - 1));
    PutU16(hd + 12, uint32_t(IOParams.DpiX()));
    PutU16(hd + 14, uint32_t(IOParams.DpiY()));
    hd[65] = total == 24 ? 3 : 1;
    PutU16(hd + 66, uint32_t(bpl));
    PutU16(hd + 68, total == 24 ? 0 : 1);
    std::vector<TRGB> map;
    std::unique_ptr<TIEQuantizer> q;
    if (total == 1) {
      for (int32_t k = 0; k < 2; ++k) hd[16 + 3 * k] = two[k].r, hd[17 + 3 * k] = two[k].g, hd[18 + 3 * k] = two[k].b;
    } else if (total == 4 || total == 8) {
      map.assign(size_t(1) << total, TRGB{});
      q = std::make_unique<TIEQuantizer>(work, map.data(), int32_t(map.size()));
      if (total == 4)
        for (int32_t k = 0; k < 16; ++k) hd[16 + 3 * k] = map[k].r, hd[17 + 3 * k] = map[k].g, hd[18 + 3 * k] = map[k].b;
    }
    std::atomic<bool>& abort = ab.Ref();
    SafeStreamWrite(Stream, abort, hd, 128);
    // 3.
    TRowProgress prog(Progress, h);
    std::vector<uint8_t> line(static_cast<size_t>(bpl) * 3 + 2, 0), code;
    code.reserve(size_t(bpl) * 2 + 4);
    // Both ways yield bpl bytes per plane after decoding: count is bpl or one less, with the gap
    // filled by the encoder's extra 0 or by the zeros in plain. stride and offset pick one channel
    // out of packed pixels.
    auto put = [&](const uint8_t* src, int32_t count, int32_t stride, int32_t offset) {
      if (rle) {
        EncodePCXRLE(code, src, count, stride, offset);
        SafeStreamWrite(Stream, abort, code.data(), int32_t(code.size()));
      } else {
        std::vector<uint8_t> plain(static_cast<size_t>(bpl), 0);
        for (int32_t k = 0; k < count; ++k) plain[k] = src[int64_t(k) * stride + offset];
        SafeStreamWrite(Stream, abort, plain.data(), bpl);
      }
    };
    for (int32_t y = 0; y < h; ++y) {
      prog.Report(y);
      if (ab.Get()) break;
      const uint8_t* sl = work->ScanLine(y);
      if (total == 1) {
        put(sl, (w + 7) / 8, 1, 0);
      } else if (total == 24) {
        // Rows hold blue, green, red, so counting down writes the planes as red, green, blue.
        for (int32_t c = 2; c >= 0; --c) put(sl, w, 3, c);
      } else {
        std::fill(line.begin(), line.end(), 0);
        for (int32_t x = 0; x < w; ++x) {
          TRGB c;
          std::memcpy(&c, sl + 3 * int64_t(x), 3);
          const uint8_t idx = uint8_t(q->GetRGBIndex(c));
          if (total == 8) line[x] = idx;
          else line[x >> 1] |= (x & 1) ? idx & 15 : uint8_t(idx << 4);
        }
        put(line.data(), total == 8 ? w : (w + 1) / 2, 1, 0);
      }
    }
    // 4.
    if (total == 8 && !ab.Get()) {
      uint8_t p[769];
      // The 0x0C byte precedes the 768 colour bytes. Nothing may follow them, since the reader
      // looks for them at the image's end.
      p[0] = 0x0C;
      for (int32_t k = 0; k < 256; ++k) p[1 + 3 * k] = map[k].r, p[2 + 3 * k] = map[k].g, p[3 + 3 * k] = map[k].b;
      SafeStreamWrite(Stream, abort, p, 769);
    }
  } catch (...) {
    ab.Set();
  }
}

// Every listed offset must lie inside the stream. An empty table passes, and DecodeDCXStream
// refuses it by itself. The position is restored, so callers still have to skip the magic number.
bool IsDCXStream(TStream& Stream) {
  const int64_t pos = Stream.GetPosition();
  bool ok = false;
  try {
    uint8_t b[4];
    if (ReadExact(Stream, b, 4) && U32(b) == kDCXMagic) {
      const int64_t size = Stream.GetSize();
      ok = true;
      for (uint32_t o : ReadDCXPageTable(Stream)) ok &= int64_t(o) < size;
    }
  } catch (...) {
    ok = false;
  }
  Stream.SetPosition(pos);
  return ok;
}

void DecodeDCXStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress,
                     bool Preview) {
  TAbortFlag ab(Progress);
  try {
    if (!IsDCXStream(Stream)) return ab.Set();
    Stream.Seek(4, soCurrent);
    const std::vector<uint32_t> pages = ReadDCXPageTable(Stream);
    // A table without pages holds no picture.
    if (pages.empty()) return ab.Set();
    const std::vector<int64_t> sizes = ComputeDCXPageSizes(pages, Stream.GetSize());
    // An index outside the table is brought to the nearest page, 9 in a file of 3 pages becoming
    // 2, and the corrected value is stored.
    const int32_t index = std::clamp(IOParams.DCX_ImageIndex(), 0, int32_t(pages.size()) - 1);
    IOParams.SetImageIndex(index);
    Stream.SetPosition(pages[size_t(index)]);
    DecodePCXStream(Stream, Bitmap, IOParams, sizes[size_t(index)], Progress, Preview);
    // Set last, because DecodePCXStream sets the count to 1.
    IOParams.SetImageCount(int32_t(pages.size()));
  } catch (...) {
    ab.Set();
  }
}

void EncodeDCXStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress) {
  TAbortFlag ab(Progress);
  try {
    // The file is rebuilt in memory and then replaces the stream's whole content, so an abort
    // while the new page is encoded leaves the old bytes in place. An empty stream starts a new
    // file.
    std::vector<uint32_t> pages;
    std::vector<int64_t> sizes;
    Stream.SetPosition(0);
    if (Stream.GetSize() > 0) {
      if (!IsDCXStream(Stream)) return ab.Set();
      Stream.SetPosition(4);
      pages = ReadDCXPageTable(Stream);
      sizes = ComputeDCXPageSizes(pages, Stream.GetSize());
    }
    const int32_t count = int32_t(pages.size());
    TMemoryStream mem;
    uint8_t b[4];
    PutU32(b, kDCXMagic);
    mem.WriteBuffer(b, 4);
    // Room for the old pages, the new one and the closing zero: 3 old pages make 5 slots, 20
    // bytes, and the first page starts at 24. Written now to hold the place, and again once the
    // offsets are known.
    std::vector<uint8_t> table(static_cast<size_t>(count + 2) * 4, 0);
    mem.WriteBuffer(table.data(), int64_t(table.size()));
    std::vector<uint32_t> offsets;
    const int32_t insertAt = IOParams.DCX_ImageIndex();
    for (int32_t p = 0;; ++p) {
      // The new page goes in front of old page insertAt; with insertAt equal to count the last
      // pass appends it. Pages are laid end to end, so ComputeDCXPageSizes can later find their
      // lengths from the offsets.
      if (insertAt == p) {
        offsets.push_back(uint32_t(mem.GetPosition()));
        EncodePCXStream(mem, Bitmap, IOParams, Progress);
        if (ab.Get()) return;
      }
      if (p >= count) break;
      offsets.push_back(uint32_t(mem.GetPosition()));
      Stream.SetPosition(pages[size_t(p)]);
      // (a count of 0 would copy the whole stream)
      if (sizes[size_t(p)] > 0) CopyStreamData(mem, Stream, sizes[size_t(p)]);
    }
    for (size_t k = 0; k < offsets.size(); ++k) PutU32(table.data() + 4 * k, offsets[k]);
    mem.SetPosition(4);
    mem.WriteBuffer(table.data(), int64_t(table.size()));
    Stream.SetSize(0);
    Stream.SetPosition(0);
    mem.SetPosition(0);
    CopyStreamData(Stream, mem, mem.GetSize());
  } catch (...) {
    ab.Set();
  }
}
