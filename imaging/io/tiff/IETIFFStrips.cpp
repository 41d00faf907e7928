// The pixel data of a TIFF page: strips (chunky and planar) and tiles, each read from the
// stream, decompressed row by row, de-predicted, unpacked and handed to the sample
// conversion. Every strip or tile is an independent unit: its decoder state starts fresh
// (the buffers it works in are kept from unit to unit), and units that point at the same
// bytes give the same rows, decoded once. Data that ends early (a short stream, a cut LZW,
// PackBits or Deflate strip, fax data used up) keeps the rows decoded and leaves the rest
// zero; it aborts unless the stream's end cut it.
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "imaging/core/util/IEImageLimits.h"
#include "imaging/io/jpeg/JpegCodec.h"
#include "imaging/io/tiff/IECCITT.h"
#include "imaging/io/tiff/IETIFFBytes.h"
#include "imaging/io/tiff/IETIFFReader.h"
#include "imaging/io/tiff/tifffilt.h"

namespace {

const uint8_t* BitReverseTable() {
  static const auto table = [] {
    static uint8_t t[256];
    for (int i = 0; i < 256; ++i) t[i] = ReverseBits(uint8_t(i));
    return t;
  }();
  return table;
}

// Reads up to Count bytes at Offset (relative to the stream's start); the bytes read.
int64_t ReadAt(TStream& S, int64_t Offset, uint8_t* Dest, int64_t Count) {
  if (Offset < 0 || Count <= 0) return 0;
  if (S.Seek(Offset, soBeginning) != Offset) return 0;
  int64_t done = 0;
  while (done < Count) {
    const int32_t n = S.Read(Dest + done, int32_t(std::min<int64_t>(Count - done, 1 << 30)));
    if (n <= 0) break;
    done += n;
  }
  return done;
}

void StepProgress(TProgressRec& P) {
  ++P.val;
  if (!P.fOnProgress || P.per1 <= 0) return;
  const int32_t now = int32_t(std::trunc(P.val * P.per1)), before = int32_t(std::trunc((P.val - 1) * P.per1));
  if (now != before) P.fOnProgress(P.Sender, now);
}

// Bits per pixel of a target row (for copies into tiles).
int32_t TargetBits(TIEPixelFormat f) { return IEBitsPerPixel(f); }

// Copies N pixels of Bits bits from Src (from pixel 0) into Dst from pixel DstX.
void CopyPixels(uint8_t* Dst, int32_t DstX, const uint8_t* Src, int32_t N, int32_t Bits) {
  if (N <= 0) return;
  if (Bits >= 8) {
    std::memcpy(Dst + int64_t(DstX) * (Bits / 8), Src, size_t(N) * size_t(Bits / 8));
    return;
  }
  for (int32_t i = 0; i < N; ++i) {
    const int32_t x = DstX + i;
    const bool on = (Src[i >> 3] >> (7 - (i & 7))) & 1;
    uint8_t& d = Dst[x >> 3];
    if (on) d = uint8_t(d | (0x80 >> (x & 7)));
    else d = uint8_t(d & ~(0x80 >> (x & 7)));
  }
}

void ZeroPixels(uint8_t* Dst, int32_t DstX, int32_t N, int32_t Bits) {
  if (N <= 0) return;
  if (Bits >= 8) {
    std::memset(Dst + int64_t(DstX) * (Bits / 8), 0, size_t(N) * size_t(Bits / 8));
    return;
  }
  for (int32_t i = 0; i < N; ++i) {
    const int32_t x = DstX + i;
    Dst[x >> 3] = uint8_t(Dst[x >> 3] & ~(0x80 >> (x & 7)));
  }
}

// N pixels from column X of a 32-bit row as opaque black: what a missing part of a page
// shows in a 32-bit target.
void FillOpaqueBlack(uint8_t* Row, int32_t X, int32_t N) {
  uint8_t* p = Row + int64_t(X) * 4;
  for (int32_t i = 0; i < N; ++i, p += 4) p[0] = p[1] = p[2] = 0, p[3] = 255;
}

// A converted row (Bits 1 or 24, from pixel 0) widened into N pixels of a 32-bit row from
// column X, alpha from Alpha (255 without).
void WidenInto32(uint8_t* Dst, int32_t X, const uint8_t* Src, const uint8_t* Alpha, int32_t N, int32_t Bits) {
  uint8_t* d = Dst + int64_t(X) * 4;
  if (Bits == 1) {
    for (int32_t i = 0; i < N; ++i, d += 4) {
      const uint8_t v = ((Src[i >> 3] >> (7 - (i & 7))) & 1) ? 255 : 0;
      d[0] = d[1] = d[2] = v;
      d[3] = 255;
    }
    return;
  }
  for (int32_t i = 0; i < N; ++i, d += 4, Src += 3) {
    d[0] = Src[0];
    d[1] = Src[1];
    d[2] = Src[2];
    d[3] = Alpha ? Alpha[i] : 255;
  }
}

// The decoder of one strip or tile (or one plane of a planar strip or tile) at a time. One
// source serves every unit of a page: its row buffers, the LZW state and zlib's window are
// kept from unit to unit, so a page of many strips costs no allocation per strip (freeing
// and retaking 100 KB per strip makes the C library shrink and regrow its heap each time).
class TRowSource {
 public:
  TRowSource(const TTIFFReaderContext& C, bool Plane) : C(C), Plane(Plane), Samples(Plane ? 1 : C.SamplesPerPixel) {}
  ~TRowSource() {
    EndUnit();
    if (ZReady) inflateEnd(&Z);
  }
  TRowSource(const TRowSource&) = delete;
  TRowSource& operator=(const TRowSource&) = delete;

  // Starts a unit of rows Width pixels wide over SrcSize bytes at Src (which must live
  // until the next unit starts).
  void Begin(uint8_t* Src_, int64_t SrcSize_, int32_t Width_) {
    EndUnit();
    Src = Src_;
    SrcSize = SrcSize_;
    Width = Width_;
    Pos = BitPos = 0;
    RowBytes = C.RowBytes(Width, Plane);
    // The row as decoded, spread in place for 4-bit samples, and as much as the conversion
    // reads of a row the unpacking leaves as it is (fax rows of samples below 8 bits): a
    // bilevel row takes its bits, not a byte a pixel.
    const int64_t read = Plane ? int64_t(Width) * Samples : DecodedRowNeed(C, Width);
    const size_t need = size_t(std::max(C.BitsPerSample == 4 ? RowBytes * 2 : RowBytes, read) + 16);
    if (Row.size() < need) Row.resize(need);
    std::memset(Row.data(), 0, need);
    Fax2D.Reset();
    if (C.Compression == 8 || C.Compression == 32946) BeginInflate();
  }

  // The unit's next decoded, unpacked row; null when the data ended before the row was
  // whole.
  uint8_t* Next() {
    uint8_t* row = Decompress();
    if (!row) return nullptr;
    return Unpack(row);
  }

 private:
  void EndUnit() {
    if (LZWId && C.LZWDecompFunc) C.LZWDecompFunc(nullptr, 0, 0, LZWId, C.FillOrder);
    LZWId = nullptr;
  }

  // Deflate data is inflated a batch of rows at a time (about 256 KB, at least a row): the
  // memory a strip costs follows its rows as they arrive, never the size its header claims,
  // while zlib is entered once a batch, not once a row (a call per row copies every row
  // into zlib's window again and costs an eighth of the decode).
  void BeginInflate() {
    BatchRows = BatchNext = 0;
    const uint8_t* in = Src;
    if (C.FillOrder == 2 && SrcSize > 0) {
      const uint8_t* t = BitReverseTable();
      Reversed.resize(size_t(SrcSize));
      for (int64_t i = 0; i < SrcSize; ++i) Reversed[size_t(i)] = t[Src[i]];
      in = Reversed.data();
    }
    // The two-byte zlib header is checked here as zlib checks it (method 8, a window of at
    // most 32 KB, the check value, no preset dictionary) and the data after it inflated raw:
    // the stream's checksum follows its last row, where a mismatch could change nothing, and
    // computing it costs a twentieth of the decode.
    const bool header = SrcSize >= 2 && (in[0] & 0x0F) == 8 && (in[0] >> 4) <= 7 &&
                        ((uint32_t(in[0]) << 8) | in[1]) % 31 == 0 && !(in[1] & 0x20);
    ZIn = in;
    ZInPos = 2;
    ZEnded = false;
    if (!ZReady) {
      Z = z_stream{};
      ZReady = inflateInit2(&Z, -15) == Z_OK;
      ZFailed = !ZReady;
    } else {
      ZFailed = inflateReset(&Z) != Z_OK;
    }
    ZFailed = ZFailed || !header;
    Z.avail_in = 0;
  }

  // The next inflated row, null when the data ended or broke off before it was whole.
  uint8_t* NextInflatedRow() {
    if (BatchNext < BatchRows) return Batch.data() + RowBytes * BatchNext++;
    if (RowBytes <= 0) return nullptr;
    const int64_t rows = std::max<int64_t>(1, (int64_t(256) << 10) / RowBytes);
    if (Batch.size() < size_t(rows * RowBytes + 16)) Batch.resize(size_t(rows * RowBytes + 16));
    // A row cut short stays unused: the stream has ended or failed when a batch is not full.
    BatchRows = Inflate(Batch.data(), rows * RowBytes) / RowBytes;
    BatchNext = 0;
    return BatchNext < BatchRows ? Batch.data() + RowBytes * BatchNext++ : nullptr;
  }

  // Inflates up to Size bytes into Out; the count it wrote.
  int64_t Inflate(uint8_t* Out, int64_t Size) {
    if (!ZReady || ZFailed || Size > INT32_MAX) return 0;
    Z.next_out = Out;
    Z.avail_out = uInt(Size);
    while (Z.avail_out > 0 && !ZEnded) {
      if (Z.avail_in == 0) {
        if (ZInPos >= SrcSize) break;
        const int64_t chunk = std::min<int64_t>(SrcSize - ZInPos, 1 << 30);
        Z.next_in = const_cast<Bytef*>(ZIn + ZInPos);
        Z.avail_in = uInt(chunk);
        ZInPos += chunk;
      }
      const int rc = inflate(&Z, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) ZEnded = true;
      else if (rc != Z_OK) {
        // Damage ends the unit; the rows inflated before it stay.
        ZFailed = true;
        break;
      }
    }
    return Size - int64_t(Z.avail_out);
  }

  uint8_t* Decompress() {
    const int32_t fill = C.FillOrder;
    switch (C.Compression) {
      case 1: {
        if (Pos + RowBytes > SrcSize) return nullptr;
        uint8_t* p = Src + Pos;
        Pos += RowBytes;
        if (fill == 2) {
          // The bit order of every byte, whatever the samples' width: 16-bit samples are
          // assembled from the reversed bytes.
          const uint8_t* t = BitReverseTable();
          for (int64_t i = 0; i < RowBytes; ++i) Row[size_t(i)] = t[p[i]];
          return Row.data();
        }
        if (C.BitsPerSample >= 8) return p;
        std::memcpy(Row.data(), p, size_t(RowBytes));
        return Row.data();
      }
      case 2: {
        if (Pos >= SrcSize) return nullptr;
        std::memset(Row.data(), 0, size_t(RowBytes));
        const int32_t n = DecodeMHRow(Row.data(), Src + Pos, int32_t(std::min<int64_t>(SrcSize - Pos, INT32_MAX)), fill,
                                      Width);
        Pos += std::max(n, 1);
        return Row.data();
      }
      case 3:
      case 4: {
        if (BitPos >= SrcSize * 8) return nullptr;
        std::memset(Row.data(), 0, size_t(RowBytes));
        const int32_t size = int32_t(std::min<int64_t>(SrcSize, INT32_MAX));
        if (C.Compression == 3 && !(C.T4Options & 1))
          BitPos = DecodeG3Row1D(Row.data(), Src, size, fill, BitPos, Width);
        else
          BitPos = DecodeG3G4Row2D(Row.data(), Src, size, C.Compression == 3 || (C.T4Options & 4), fill, BitPos,
                                   Fax2D, Width);
        return Row.data();
      }
      case 5: {
        if (!C.LZWDecompFunc || RowBytes > INT32_MAX) return nullptr;
        // The decoder's row is ours until the next call: the steps after this one work in
        // it in place (they never write past the row).
        return C.LZWDecompFunc(Src, SrcSize, int32_t(RowBytes), LZWId, fill);
      }
      case 8:
      case 32946:
        return NextInflatedRow();
      case 32773: {
        const int64_t n = PackBitsDecodeRow(Row.data(), RowBytes, Src, SrcSize, Pos, fill);
        return n < RowBytes ? nullptr : Row.data();
      }
      default:
        return nullptr;
    }
  }

  // Samples below 8 bits spread to a byte each (4 bits: high nibble first), gray scaled.
  uint8_t* Unpack(uint8_t* row) {
    const int32_t B = C.BitsPerSample;
    const bool gray = C.PhotometricInterpretation <= 1;
    if (B == 4) {
      if (row != Row.data()) std::memcpy(Row.data(), row, size_t(RowBytes)), row = Row.data();
      for (int64_t i = RowBytes - 1; i >= 0; --i) {
        const uint8_t v = row[i];
        row[2 * i] = uint8_t(v >> 4);
        row[2 * i + 1] = uint8_t(v & 15);
        if (gray) row[2 * i] = uint8_t(row[2 * i] * 17), row[2 * i + 1] = uint8_t(row[2 * i + 1] * 17);
      }
      return row;
    }
    // 1-bit samples of pixels of several samples (gray and alpha) a byte each too.
    if (B == 2 || B == 3 || B == 5 || B == 6 || B == 7 || (B == 1 && Samples > 1)) {
      if (C.Compression >= 2 && C.Compression <= 4) return row;
      const int64_t n = int64_t(Width) * Samples;
      Unpacked.resize(size_t(n) + 16);
      int64_t bit = 0;
      for (int64_t i = 0; i < n; ++i) {
        uint32_t v = 0;
        for (int32_t k = 0; k < B; ++k, ++bit) v = v << 1 | ((row[bit >> 3] >> (7 - (bit & 7))) & 1);
        if (gray) v = B == 1 ? v * 255 : B == 2 ? v * 85 : B == 7 ? v * 2 : v;
        Unpacked[size_t(i)] = uint8_t(v);
      }
      return Unpacked.data();
    }
    return row;
  }

  const TTIFFReaderContext& C;
  const bool Plane;
  const int32_t Samples;
  uint8_t* Src = nullptr;
  int64_t SrcSize = 0;
  int32_t Width = 0;
  int64_t RowBytes = 0;
  int64_t Pos = 0, BitPos = 0;
  std::vector<uint8_t> Row, Unpacked, Reversed, Batch;
  TCCITT2DState Fax2D;
  int64_t BatchRows = 0, BatchNext = 0;
  void* LZWId = nullptr;
  z_stream Z{};
  const uint8_t* ZIn = nullptr;
  int64_t ZInPos = 0;
  bool ZReady = false, ZFailed = false, ZEnded = false;
};

// A unit's bytes, read into a buffer that grows to the largest unit and is kept (no
// zero-filling: every byte handed on is read).
class TUnitBuffer {
 public:
  uint8_t* Get(int64_t Size) {
    if (Size > Capacity) {
      Data.reset(new uint8_t[size_t(Size)]);
      Capacity = Size;
    }
    return Data.get();
  }

 private:
  std::unique_ptr<uint8_t[]> Data;
  int64_t Capacity = 0;
};

bool UsesPredictor(const TTIFFReaderContext& C) {
  return C.Predictor == 2 && (C.Compression == 5 || C.Compression == 8 || C.Compression == 32946);
}

bool WritesAlpha(const TTIFFReaderContext& C) { return (C.AlphaChannel || C.PixelAlpha) && !C.IgnoreAlpha; }

// Where one converted row goes: straight into the bitmap row when the unit spans the
// image's width from column 0 and the bitmap holds the converted format, else through a
// scratch row clipped to the image (and widened into a 32-bit bitmap). One target serves
// every unit of a page; Place moves it to the next one.
class TRowTarget {
 public:
  TRowTarget(TTIFFReaderContext& C, TIEBitmap& B)
      : C(C), B(B), Bits(TargetBits(C.TargetFormat)), Wide(C.Into32 && B.PixelFormat() == ie32RGB) {}
  void Place(int32_t X_, int32_t Width_) {
    X = X_;
    Width = Width_;
    Direct = X == 0 && Width == B.Width() && !Wide;
    if (Direct) return;
    const size_t bytes = size_t((int64_t(Width) * Bits + 7) / 8 + 16);
    if (Scratch.size() < bytes) Scratch.resize(bytes);
    std::memset(Scratch.data(), 0, bytes);
    // A byte a pixel: taken only for a page that has alpha to write.
    if (WritesAlpha(C)) AlphaScratch.assign(size_t(Width) + 16, 255);
  }
  uint8_t* Row(int32_t y) { return Direct ? B.ScanLine(y) : Scratch.data(); }
  uint8_t* Alpha(int32_t y) {
    if (!WritesAlpha(C)) return nullptr;
    return Direct ? C.AlphaChannel->GetScanLine(y) : AlphaScratch.data();
  }
  void Commit(int32_t y) {
    if (Direct) return;
    const int32_t n = std::min(Width, B.Width() - X);
    if (Wide) {
      WidenInto32(B.ScanLine(y), X, Scratch.data(), C.PixelAlpha && !C.IgnoreAlpha ? AlphaScratch.data() : nullptr, n,
                  Bits);
      return;
    }
    CopyPixels(B.ScanLine(y), X, Scratch.data(), n, Bits);
    if (WritesAlpha(C)) std::memcpy(C.AlphaChannel->GetScanLine(y) + X, AlphaScratch.data(), size_t(n));
  }
  void Zero(int32_t y) {
    if (Direct) std::memset(B.ScanLine(y), 0, size_t(B.Rowlen()));
    else if (Wide) FillOpaqueBlack(B.ScanLine(y), X, std::min(Width, B.Width() - X));
    else ZeroPixels(B.ScanLine(y), X, std::min(Width, B.Width() - X), Bits);
  }

 private:
  TTIFFReaderContext& C;
  TIEBitmap& B;
  const int32_t Bits;
  const bool Wide;
  int32_t X = 0, Width = 0;
  bool Direct = true;
  std::vector<uint8_t> Scratch, AlphaScratch;
};

// A JPEG strip or tile (compression 7) decoded whole and copied into place. A unit whose
// bytes cannot carry the frame it declares is refused before the decoder takes the frame's
// storage: the decoder would make up the missing data, at the cost of the whole frame.
bool ConvertJPEGUnit(TTIFFReaderContext& C, TIEBitmap& B, TRowTarget& Target, int32_t Row, const uint8_t* Buf,
                     int64_t Size, int32_t Width, int32_t Rows, TProgressRec& Progress, bool& Wrote) {
  Wrote = false;
  if (!TIFFJPEGCanFill(Buf, Size)) {
    StepProgress(Progress);
    return false;
  }
  TMemoryStream data, tables;
  if (Size > 0) data.WriteBuffer(Buf, Size);
  data.SetPosition(0);
  const bool hasTables = !C.JPEGTables.empty();
  if (hasTables) {
    tables.WriteBuffer(C.JPEGTables.data(), int64_t(C.JPEGTables.size()));
    tables.SetPosition(0);
  }
  const bool rgb = hasTables && C.PhotometricInterpretation == 2;
  TIEBitmap scratch;
  TIOParamsVals params(nullptr);
  TProgressRec pr;
  pr.Aborting = Progress.Aborting;
  const bool native = C.RefParams && C.RefParams->IsNativePixelFormat;
  try {
    DecodeJPEGStream(&data, hasTables ? &tables : nullptr, &scratch, params, pr, false, rgb, false, true, false,
                     false, -1, native);
  } catch (...) {
    // A decoder exception is damage like any other: the page is not complete.
    Progress.SetAborting();
  }
  StepProgress(Progress);
  if (Progress.IsAborting() || scratch.IsEmpty()) return false;
  const TIEPixelFormat f = C.TargetFormat;
  if (scratch.PixelFormat() != f) scratch.SetPixelFormat(f);
  if (scratch.PixelFormat() != f) return false;
  const int32_t bits = TargetBits(f);
  const int32_t w = std::min(Width, scratch.Width());
  const int32_t h = std::min({Rows, scratch.Height(), B.Height() - Row});
  Wrote = h > 0;
  for (int32_t r = 0; r < h; ++r) {
    uint8_t* s = scratch.ScanLine(r);
    if (rgb && f == ie24RGB)
      for (int32_t x = 0; x < scratch.Width(); ++x) std::swap(s[x * 3], s[x * 3 + 2]);
    CopyPixels(Target.Row(Row + r), 0, s, w, bits);
    Target.Commit(Row + r);
  }
  if (h < std::min(Rows, B.Height() - Row)) return false;
  return true;
}

// One strip or tile of chunky data at (X, Row): false when it could not be decoded whole
// (the rows not decoded are left to the caller's fill).
bool ConvertChunkyRows(TTIFFReaderContext& C, TIEBitmap& B, TRowSource& Source, TRowTarget& Target, int32_t Row,
                       int32_t X, uint8_t* Buf, int64_t Size, int32_t Width, int32_t Rows, TProgressRec& Progress) {
  const int32_t last = std::min(Row + Rows, B.Height());
  Target.Place(X, Width);
  if (C.Compression == 7) {
    bool wrote = false;
    if (ConvertJPEGUnit(C, B, Target, Row, Buf, Size, Width, Rows, Progress, wrote)) {
      C.RowsDone = std::max(C.RowsDone, last);
      return true;
    }
    // Part of the unit may have been written; a unit refused unread leaves its rows as they
    // are (zero storage stays untouched).
    if (wrote)
      for (int32_t y = Row; y < last; ++y) Target.Zero(y);
    return false;
  }
  Source.Begin(Buf, Size, Width);
  const bool predictor = UsesPredictor(C);
  for (int32_t y = Row; y < last; ++y) {
    uint8_t* row = Progress.IsAborting() ? nullptr : Source.Next();
    if (!row) return false;
    if (predictor) UndoPredictor(C, row, Width, false);
    ConvertRow(C, row, Target.Row(y), Target.Alpha(y), Width);
    Target.Commit(y);
    C.RowsDone = std::max(C.RowsDone, y + 1);
    StepProgress(Progress);
  }
  return true;
}

// One strip or tile of planar data at (X, Row) from one started source per plane: false
// when a plane ended before the unit was whole.
bool ConvertPlanarRows(TTIFFReaderContext& C, TIEBitmap& B, std::vector<std::unique_ptr<TRowSource>>& Sources,
                       TRowTarget& Target, int32_t Row, int32_t X, int32_t Width, int32_t Rows,
                       TProgressRec& Progress) {
  const int32_t last = std::min(Row + Rows, B.Height());
  const bool predictor = UsesPredictor(C);
  Target.Place(X, Width);
  uint8_t* planesRow[kTIFFMaxPlanes] = {};
  for (int32_t y = Row; y < last; ++y) {
    if (Progress.IsAborting()) return false;
    for (size_t p = 0; p < Sources.size(); ++p) {
      planesRow[p] = Sources[p]->Next();
      if (!planesRow[p]) return false;
      if (predictor) UndoPredictor(C, planesRow[p], Width, true);
    }
    ConvertPlanarRow(C, planesRow, Target.Row(y), Target.Alpha(y), Width);
    Target.Commit(y);
    C.RowsDone = std::max(C.RowsDone, y + 1);
    StepProgress(Progress);
  }
  return true;
}

// The most bytes a well-formed unit that decodes to Raw bytes in Rows rows can take in the
// compression of the page, with room to spare; 0 when there is no such bound. A count
// beyond it names bytes the decoder has no use for: units whose counts overlap one another
// (each running to the end of the file, or each starting a byte after the last) would
// otherwise read the same bytes once for every unit, in time the square of the file.
int64_t UnitUseBound(const TTIFFReaderContext& C, int64_t Raw, int64_t Rows) {
  if (Raw <= 0) return 0;
  const int64_t slack = 8 * Rows + 64;  // a row's end codes and padding, a unit's header and check
  switch (C.Compression) {
    // PackBits adds a byte to every 128, LZW's 12-bit codes give at least a byte each, and
    // Deflate's stored blocks add 5 bytes to every 65,535: all well under twice the data.
    case 5:
    case 8:
    case 32773:
    case 32946: return 2 * Raw + slack;
    // A fax row of alternating one-pixel runs takes some 6 bits a pixel, 6 bytes a byte of it.
    case 2:
    case 3:
    case 4: return 16 * Raw + slack;
    // A JPEG unit with its own tables and markers: quality 100 of noise stays near the data.
    case 7: return 16 * Raw + (int64_t(1) << 20);
    default: return 0;
  }
}

// Bytes of a strip or tile to read: its count, the stream's rest when the count is
// missing or zero, never beyond the stream, nor beyond what a unit of Raw bytes in Rows
// rows can use (Raw 0: no such bound). -1: the unit lies outside the stream.
int64_t UnitSize(const TTIFFReaderContext& C, const std::vector<int64_t>& Counts, size_t i, int64_t Offset,
                 int64_t AtLeast, int64_t Raw = 0, int64_t Rows = 0) {
  if (Offset < 0 || Offset >= C.StreamSize) return -1;
  int64_t size = i < Counts.size() ? (Counts[i] & 0xFFFFFFFF) : 0;
  if (size < AtLeast) size = AtLeast;
  if (size == 0) size = C.StreamSize - Offset;
  if (const int64_t bound = UnitUseBound(C, Raw, Rows); bound > 0) size = std::min(size, bound);
  return std::min(size, C.StreamSize - Offset);
}

// Whether the stream's end cuts unit i (at Offset, of its count or at least AtLeast bytes):
// it lies beyond the end, runs past it, or has no count and so runs to it. A unit that
// breaks off there is a file cut short, not damage.
bool UnitCutByEnd(const TTIFFReaderContext& C, const std::vector<int64_t>& Counts, size_t i, int64_t Offset,
                  int64_t AtLeast) {
  if (Offset < 0) return false;
  if (Offset >= C.StreamSize) return true;
  const int64_t count = i < Counts.size() ? (Counts[i] & 0xFFFFFFFF) : 0;
  return count <= 0 || Offset + std::max(count, AtLeast) > C.StreamSize;
}

// The units of a page decoded whole, by the bytes they were decoded from: a later unit that
// points at the same bytes gets the same rows, copied from the bitmap instead of read and
// decoded again (a page whose one-row strips all share their data would otherwise read and
// decode the shared bytes once for every row).
class TDecodedUnits {
 public:
  struct TUnit {
    int32_t X, Y, Width, Rows;
  };
  const TUnit* Find(int64_t Offset, int64_t Size) const {
    const auto it = Units.find({Offset, Size});
    return it == Units.end() ? nullptr : &it->second;
  }
  void Note(int64_t Offset, int64_t Size, const TUnit& U) { Units.emplace(std::make_pair(Offset, Size), U); }

 private:
  std::map<std::pair<int64_t, int64_t>, TUnit> Units;
};

// N pixels of Bits bits from column X of Src into Dst from pixel 0.
void ExtractPixels(uint8_t* Dst, const uint8_t* Src, int32_t X, int32_t N, int32_t Bits) {
  if (Bits >= 8) {
    std::memcpy(Dst, Src + int64_t(X) * (Bits / 8), size_t(N) * size_t(Bits / 8));
    return;
  }
  std::memset(Dst, 0, size_t((int64_t(N) + 7) / 8));
  for (int32_t i = 0; i < N; ++i) {
    const int32_t x = X + i;
    if ((Src[x >> 3] >> (7 - (x & 7))) & 1) Dst[i >> 3] = uint8_t(Dst[i >> 3] | (0x80 >> (i & 7)));
  }
}

// Rows Y..Y+Rows of a unit at column X, Width pixels wide, as the copy of unit From: true
// when From covers them (a unit clipped narrower or shorter than this one does not).
bool CopyUnitRows(TTIFFReaderContext& C, TIEBitmap& B, const TDecodedUnits::TUnit& From, int32_t X, int32_t Y,
                  int32_t Width, int32_t Rows, TProgressRec& Progress) {
  const int32_t n = std::min(Width, B.Width() - X);
  const int32_t last = std::min(Y + Rows, B.Height());
  if (n <= 0 || From.Width < n || From.Rows < last - Y) return false;
  const int32_t bits = IEBitsPerPixel(B.PixelFormat());
  // Through a row of our own: a bitmap in a file store may keep one row mapped at a time.
  std::vector<uint8_t> row(size_t((int64_t(n) * bits + 7) / 8 + 16));
  TIEMask* alpha = WritesAlpha(C) ? C.AlphaChannel : nullptr;
  std::vector<uint8_t> alphaRow(alpha ? size_t(n) : 0);
  for (int32_t y = Y; y < last; ++y) {
    if (Progress.IsAborting()) return false;
    const int32_t from = From.Y + (y - Y);
    // Whole bytes where both columns start on one (every strip); the pixels after them, of
    // fewer bits than a byte, one by one.
    const int32_t bytewise = bits >= 8 ? n : (X % 8 == 0 && From.X % 8 == 0) ? n / 8 * 8 : 0;
    if (bytewise > 0) {
      const size_t bytes = size_t(int64_t(bytewise) * bits / 8);
      std::memcpy(row.data(), B.ScanLine(from) + int64_t(From.X) * bits / 8, bytes);
      std::memcpy(B.ScanLine(y) + int64_t(X) * bits / 8, row.data(), bytes);
    }
    if (bytewise < n) {
      ExtractPixels(row.data(), B.ScanLine(from), From.X + bytewise, n - bytewise, bits);
      CopyPixels(B.ScanLine(y), X + bytewise, row.data(), n - bytewise, bits);
    }
    if (alpha) {
      std::memcpy(alphaRow.data(), alpha->GetScanLine(from) + From.X, size_t(n));
      std::memcpy(alpha->GetScanLine(y) + X, alphaRow.data(), size_t(n));
    }
    C.RowsDone = std::max(C.RowsDone, y + 1);
    StepProgress(Progress);
  }
  return true;
}

// Rows each distinct byte range of the page's units must give, and how many units use it
// (ranges of units outside the stream are left out: they give nothing).
struct TRangeUse {
  int64_t Rows = 0;
  int32_t Units = 0;
};
std::map<std::pair<int64_t, int64_t>, TRangeUse> RangeUses(const TTIFFReaderContext& C, bool Tiled, int64_t& Missing) {
  std::map<std::pair<int64_t, int64_t>, TRangeUse> uses;
  Missing = 0;
  const int32_t H = C.ImageHeight;
  const int32_t unitW = Tiled ? C.TileWidth : C.ImageWidth;
  const int32_t unitH = Tiled ? C.TileLength : std::max(1, C.RowsPerStrip);
  if (unitW <= 0 || unitH <= 0) return uses;
  const std::vector<int64_t>& offs = Tiled ? C.TileOffsets : C.StripOffsets;
  const std::vector<int64_t>& counts = Tiled ? C.TileByteCounts : C.StripByteCounts;
  const int64_t across = Tiled ? (int64_t(C.ImageWidth) + unitW - 1) / unitW : 1;
  const int64_t down = (int64_t(H) + unitH - 1) / unitH;
  const int64_t units = across * down;
  Missing = std::max<int64_t>(0, units - int64_t(offs.size()));
  const int64_t rowBytes = C.RowBytes(unitW, false);
  for (int64_t u = 0; u < units && u < int64_t(offs.size()); ++u) {
    const int64_t rows = std::min<int64_t>(unitH, H - u / across * unitH);
    const int64_t off = offs[size_t(u)] + C.MainIFD.StreamBase;
    const int64_t size = UnitSize(C, counts, size_t(u), off, C.Compression == 1 ? rowBytes * rows : 0,
                                  rowBytes * rows, rows);
    if (size <= 0) {
      ++Missing;
      continue;
    }
    TRangeUse& use = uses[{off, size}];
    use.Rows = std::max(use.Rows, rows);
    ++use.Units;
  }
  return uses;
}

// Whether each range of Uses (those several units share, when OnlyShared) gives its rows:
// decoded once into a scratch row, nothing stored.
bool RangesGiveRows(TTIFFReaderContext& C, bool Tiled, const std::map<std::pair<int64_t, int64_t>, TRangeUse>& Uses,
                    bool OnlyShared, TProgressRec& Progress) {
  TRowSource source(C, false);
  TUnitBuffer buffer;
  const int32_t unitW = Tiled ? C.TileWidth : C.ImageWidth;
  for (const auto& [range, use] : Uses) {
    if (OnlyShared && use.Units < 2) continue;
    if (Progress.IsAborting() || !IEImageBytesAllowed(range.second)) return false;
    uint8_t* buf = buffer.Get(range.second);
    const int64_t got = ReadAt(*C.MainIFD.Stream, range.first, buf, range.second);
    source.Begin(buf, got, unitW);
    for (int64_t r = 0; r < use.Rows; ++r)
      if (!source.Next()) return false;
  }
  return true;
}

}  // namespace

int64_t TIFFExpansionBound(int32_t Compression, int32_t Samples) {
  switch (Compression) {
    case 1: return 1;
    // zlib's utmost ratio.
    case 8:
    case 32946: return 1032;
    // One 12-bit code gives at most the table's longest string (4096 bytes).
    case 5: return 2731;
    // A two-byte run gives 128 bytes.
    case 32773: return 64;
    // At least one bit per 8 x 8 block of each component: 64 samples a bit, and a pixel's
    // samples all come from one block of the most subsampled layout.
    case 7: return 512 * std::clamp(Samples, 1, 4);
    default: return 0;
  }
}

int64_t TIFFFaxRowsPerByte(int32_t Compression, int32_t T4Options) {
  switch (Compression) {
    // Modified Huffman rows each start on a byte.
    case 2: return 1;
    // A one-dimensional row opens with a white run's code, 4 bits at the shortest.
    case 3:
      if (!(T4Options & 1)) return 2;
      [[fallthrough]];
    // A two-dimensional row takes at least its first mode code: one bit (V0) for a row the
    // same as the one above it, as in a blank page.
    case 4: return 8;
    default: return 0;
  }
}

bool TIFFJPEGCanFill(const uint8_t* Data, int64_t Size) {
  if (!Data || Size < 4 || Data[0] != 0xFF || Data[1] != 0xD8) return true;
  int64_t at = 2;
  while (at + 4 <= Size) {
    if (Data[at] != 0xFF) return true;
    const uint8_t m = Data[at + 1];
    if (m == 0xFF) {
      ++at;  // fill byte
      continue;
    }
    if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      at += 2;
      continue;
    }
    if (m == 0xD9 || m == 0xDA) return true;  // no frame header before the data
    const int64_t len = int64_t(Data[at + 2]) << 8 | Data[at + 3];
    if (len < 2) return true;
    const bool frame = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    if (frame) {
      const uint8_t* f = Data + at + 4;
      if (at + 4 + 6 > Size) return true;
      const int64_t h = int64_t(f[1]) << 8 | f[2], w = int64_t(f[3]) << 8 | f[4];
      const int32_t n = f[5];
      if (h == 0 || w == 0 || n == 0 || at + 4 + 6 + int64_t(n) * 3 > Size) return true;
      int32_t hmax = 1, vmax = 1;
      for (int32_t c = 0; c < n; ++c) {
        hmax = std::max<int32_t>(hmax, f[6 + c * 3 + 1] >> 4);
        vmax = std::max<int32_t>(vmax, f[6 + c * 3 + 1] & 15);
      }
      int64_t blocks = 0;
      for (int32_t c = 0; c < n; ++c) {
        const int32_t hs = std::max(1, f[6 + c * 3 + 1] >> 4), vs = std::max(1, f[6 + c * 3 + 1] & 15);
        const int64_t cw = (w * hs + hmax - 1) / hmax, ch = (h * vs + vmax - 1) / vmax;
        blocks += ((cw + 7) / 8) * ((ch + 7) / 8);
      }
      return Size * 8 >= blocks;
    }
    at += 2 + len;
  }
  return true;
}

void TIFFClearRows(const TTIFFReaderContext& C, TIEBitmap& B, int32_t Y0, int32_t Y1) {
  Y0 = std::max(Y0, 0);
  Y1 = std::min(Y1, B.Height());
  const bool wide = C.Into32 && B.PixelFormat() == ie32RGB;
  for (int32_t y = Y0; y < Y1; ++y) {
    uint8_t* row = B.ScanLine(y);
    if (!row) return;
    if (wide) FillOpaqueBlack(row, 0, B.Width());
    else std::memset(row, 0, size_t(B.Rowlen()));
  }
}

int64_t PackBitsDecodeRow(uint8_t* Dest, int64_t RowBytes, const uint8_t* Src, int64_t SrcSize, int64_t& Consumed,
                          int32_t FillOrder) {
  const uint8_t* rev = FillOrder == 2 ? BitReverseTable() : nullptr;
  int64_t out = 0;
  while (out < RowBytes && Consumed < SrcSize) {
    uint8_t c = Src[Consumed++];
    if (rev) c = rev[c];
    const int8_t n = int8_t(c);
    if (n >= 0) {
      for (int32_t k = 0; k <= n && Consumed < SrcSize; ++k, ++out) {
        uint8_t v = Src[Consumed++];
        if (rev) v = rev[v];
        if (out < RowBytes) Dest[out] = v;
      }
    } else if (n != -128) {
      if (Consumed >= SrcSize) break;
      uint8_t v = Src[Consumed++];
      if (rev) v = rev[v];
      for (int32_t k = 0; k < 1 - n; ++k, ++out)
        if (out < RowBytes) Dest[out] = v;
    }
  }
  return std::min(out, RowBytes);
}

int64_t InflateStrip(const uint8_t* Src, int64_t SrcSize, std::vector<uint8_t>& Out, int64_t MaxOut) {
  Out.clear();
  if (!Src || SrcSize <= 0 || MaxOut <= 0) return 0;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return 0;
  // zlib gives at most about 1032 bytes per byte of input: the buffer never outgrows what
  // the input can give, and grows as the output arrives.
  const int64_t bound = SrcSize > (INT64_MAX - 4096) / 1032 ? MaxOut : std::min(MaxOut, SrcSize * 1032 + 4096);
  Out.resize(size_t(std::min<int64_t>(bound, 1 << 16)));
  int64_t inDone = 0, outDone = 0;
  int rc = Z_OK;
  while (rc == Z_OK && outDone < bound) {
    if (outDone == int64_t(Out.size())) Out.resize(size_t(std::min<int64_t>(bound, int64_t(Out.size()) * 2)));
    const int64_t inChunk = std::min<int64_t>(SrcSize - inDone, 1 << 30);
    const int64_t outChunk = std::min<int64_t>(int64_t(Out.size()) - outDone, 1 << 30);
    z.next_in = const_cast<Bytef*>(Src + inDone);
    z.avail_in = uInt(inChunk);
    z.next_out = Out.data() + outDone;
    z.avail_out = uInt(outChunk);
    rc = inflate(&z, Z_NO_FLUSH);
    inDone += inChunk - int64_t(z.avail_in);
    outDone += outChunk - int64_t(z.avail_out);
    if (rc == Z_BUF_ERROR && inDone >= SrcSize) break;
    if (rc == Z_BUF_ERROR && z.avail_out != 0 && z.avail_in != 0) break;
    if (rc == Z_BUF_ERROR) rc = Z_OK;
  }
  inflateEnd(&z);
  Out.resize(size_t(outDone));
  return outDone;
}

void UndoPredictor(const TTIFFReaderContext& C, uint8_t* Row, int32_t Count, bool PlaneMode) {
  if (!UsesPredictor(C) || Count < 2) return;
  const int32_t S = PlaneMode ? 1 : C.SamplesPerPixel;
  if (C.BitsPerSample == 8) {
    const int64_t n = int64_t(Count) * S;
    for (int64_t i = S; i < n; ++i) Row[i] = uint8_t(Row[i] + Row[i - S]);
  } else if (C.BitsPerSample == 16) {
    const int64_t n = int64_t(Count) * S;
    const bool le = C.LittleEndian;
    auto get = [&](int64_t i) {
      const uint8_t* p = Row + i * 2;
      return le ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]);
    };
    for (int64_t i = S; i < n; ++i) {
      const uint16_t v = uint16_t(get(i) + get(i - S));
      uint8_t* p = Row + i * 2;
      if (le) p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
      else p[0] = uint8_t(v >> 8), p[1] = uint8_t(v);
    }
  }
}

// The end of a page's walk: a page whose data broke off at a unit the stream's end cut,
// after giving rows, is a file cut short (kept, no failure); any other break is damage. The
// rows not reached show as missing, unless they are zero already or the caller drops the
// page.
static void EndPage(TTIFFReaderContext& C, TIEBitmap& B, TProgressRec& Progress, bool Broke, bool BrokeAtCut, bool Clear) {
  if (!Broke) return;
  C.CutShort = BrokeAtCut && C.CutPageShows && C.RowsDone > 0 && !Progress.IsAborting();
  if (!C.CutShort) Progress.SetAborting();
  if (Clear && !C.FreshZero && !C.DropsRowlessPage()) TIFFClearRows(C, B, C.RowsDone, C.ImageHeight);
}

void ReadStrips(TTIFFReaderContext& C, TIEBitmap& B, TProgressRec& Progress) {
  const int32_t H = C.ImageHeight, W = C.ImageWidth;
  TStream& S = *C.MainIFD.Stream;
  const int64_t base = C.MainIFD.StreamBase;
  const size_t count = C.StripOffsets.size();
  Progress.per1 = 100.0 / H;
  Progress.per2 = count ? 100.0 / double(count) : 0;
  Progress.val = 0;
  C.RowsDone = 0;
  const int32_t rps = std::max(1, C.RowsPerStrip);
  TRowTarget target(C, B);
  bool brokeAtCut = false;

  if (C.PlanarConfiguration == 2 && C.SamplesPerPixel > 1) {
    const int32_t planes = C.SamplesPerPixel;
    const size_t perPlane = count / size_t(planes);
    std::vector<TUnitBuffer> bufs(static_cast<size_t>(planes));
    std::vector<std::unique_ptr<TRowSource>> sources;
    for (int32_t p = 0; p < planes; ++p) sources.push_back(std::make_unique<TRowSource>(C, true));
    int32_t y = 0;
    for (size_t s = 0; s < perPlane && y < H && !Progress.IsAborting(); ++s, y += rps) {
      const int32_t rows = std::min(rps, H - y);
      bool ok = true, cut = false;
      for (int32_t p = 0; p < planes && ok; ++p) {
        const size_t i = size_t(p) * perPlane + s;
        const int64_t off = C.StripOffsets[i] + base;
        const int64_t size = UnitSize(C, C.StripByteCounts, i, off, 0, C.RowBytes(W, true) * rows, rows);
        cut = cut || UnitCutByEnd(C, C.StripByteCounts, i, off, 0);
        ok = size > 0 && IEImageBytesAllowed(size);
        if (!ok) break;
        uint8_t* buf = bufs[size_t(p)].Get(size);
        const int64_t got = ReadAt(S, off, buf, size);
        sources[size_t(p)]->Begin(buf, got, W);
      }
      if (!ok || !ConvertPlanarRows(C, B, sources, target, y, 0, W, rows, Progress)) {
        brokeAtCut = cut;
        break;
      }
    }
    EndPage(C, B, Progress, C.RowsDone < H, brokeAtCut, true);
    return;
  }

  const int64_t rowBytes = C.RowBytes(W, false);
  TRowSource source(C, false);
  TUnitBuffer buffer;
  TDecodedUnits decoded;
  int32_t y = 0;
  for (size_t i = 0; i < count && y < H && !Progress.IsAborting(); ++i, y += rps) {
    const int32_t rows = std::min(rps, H - y);
    const int64_t off = C.StripOffsets[i] + base;
    const int64_t need = C.Compression == 1 ? rowBytes * rows : 0;
    const int64_t size = UnitSize(C, C.StripByteCounts, i, off, need, rowBytes * rows, rows);
    if (size <= 0 || !IEImageBytesAllowed(size)) {
      brokeAtCut = UnitCutByEnd(C, C.StripByteCounts, i, off, need);
      break;
    }
    // Bytes an earlier strip decoded whole give the same rows.
    if (const TDecodedUnits::TUnit* same = decoded.Find(off, size))
      if (CopyUnitRows(C, B, *same, 0, y, W, rows, Progress)) continue;
    bool ok = true;
    if (C.Compression == 1 && C.BitsPerSample >= 8 && C.FillOrder != 2) {
      // Uncompressed rows of whole bytes go straight from a row buffer into the bitmap:
      // the reader never holds a second copy of a large image.
      uint8_t* row = buffer.Get(rowBytes + 16);
      target.Place(0, W);
      for (int32_t r = 0; r < rows; ++r) {
        if (Progress.IsAborting() || ReadAt(S, off + rowBytes * r, row, rowBytes) != rowBytes) {
          ok = false;
          break;
        }
        ConvertRow(C, row, target.Row(y + r), target.Alpha(y + r), W);
        target.Commit(y + r);
        C.RowsDone = y + r + 1;
        StepProgress(Progress);
      }
    } else {
      uint8_t* buf = buffer.Get(size);
      const int64_t got = ReadAt(S, off, buf, size);
      ok = ConvertChunkyRows(C, B, source, target, y, 0, buf, got, W, rows, Progress);
    }
    if (!ok) {
      brokeAtCut = UnitCutByEnd(C, C.StripByteCounts, i, off, need);
      break;
    }
    decoded.Note(off, size, {0, y, W, std::min(rows, H - y)});
  }
  EndPage(C, B, Progress, C.RowsDone < H, brokeAtCut, true);
}

void ReadTiles(TTIFFReaderContext& C, TIEBitmap& B, TProgressRec& Progress) {
  const TIEPixelFormat f = C.TargetFormat;
  if (f != ie24RGB && f != ie1g && f != ie8g && f != ie8p && f != ie16g && f != ie48RGB) {
    Progress.SetAborting();
    return;
  }
  const bool planar = C.PlanarConfiguration == 2 && C.SamplesPerPixel > 1;
  const int32_t planes = planar ? C.SamplesPerPixel : 1;
  const int32_t TW = C.TileWidth, TL = C.TileLength;
  const int32_t getTile = C.RefParams ? C.RefParams->TIFF_GetTile : -1;
  const size_t count = C.TileOffsets.size();
  if (!C.FreshZero) TIFFClearRows(C, B, 0, B.Height());
  Progress.per1 = 100.0 / std::max(1, C.ImageHeight);
  Progress.per2 = count ? 100.0 / double(count) : 0;
  Progress.val = 0;
  TStream& S = *C.MainIFD.Stream;
  const int64_t base = C.MainIFD.StreamBase;
  // The tile grid of the whole page (with one tile asked for, the page's own size).
  const int64_t pageWidth = getTile >= 0 ? C.MainIFD.ReadInteger(256, 0, 0) : C.ImageWidth;
  const int64_t pageHeight = getTile >= 0 ? C.MainIFD.ReadInteger(257, 0, 0) : C.ImageHeight;
  const int64_t across = std::max<int64_t>(1, (pageWidth + TW - 1) / TW);
  const int64_t down = std::max<int64_t>(1, (pageHeight + TL - 1) / TL);
  // Planar tiles: every tile of the first plane, then every tile of the next one.
  const size_t perPlane = planar ? size_t(std::min<int64_t>(across * down, int64_t(count))) : count;
  const size_t first = getTile >= 0 ? size_t(getTile) : 0;
  TRowTarget target(C, B);
  TRowSource chunky(C, false);
  TDecodedUnits decoded;
  std::vector<std::unique_ptr<TRowSource>> sources;
  std::vector<TUnitBuffer> bufs(static_cast<size_t>(planes));
  if (planar)
    for (int32_t p = 0; p < planes; ++p) sources.push_back(std::make_unique<TRowSource>(C, true));
  bool broke = false, brokeAtCut = false;
  for (size_t t = first; t < perPlane && !Progress.IsAborting(); ++t) {
    const int32_t x = getTile >= 0 ? 0 : int32_t(int64_t(t % size_t(across)) * TW);
    const int64_t ty = getTile >= 0 ? 0 : int64_t(t / size_t(across)) * TL;
    if (ty >= C.ImageHeight) break;
    bool ok = true, cut = false;
    for (int32_t p = 0; p < planes && ok; ++p) {
      const size_t i = size_t(p) * perPlane + t;
      const int64_t off = i < count ? C.TileOffsets[i] + base : -1;
      const int64_t size = i < count ? UnitSize(C, C.TileByteCounts, i, off, 0, C.RowBytes(TW, planar) * TL, TL) : -1;
      cut = cut || (i < count && UnitCutByEnd(C, C.TileByteCounts, i, off, 0));
      ok = size > 0 && IEImageBytesAllowed(size);
      if (!ok) break;
      if (!planar) {
        // Bytes an earlier tile decoded whole give the same pixels.
        const TDecodedUnits::TUnit* same = decoded.Find(off, size);
        if (same && CopyUnitRows(C, B, *same, x, int32_t(ty), TW, TL, Progress)) break;
      }
      uint8_t* buf = bufs[size_t(p)].Get(size);
      const int64_t got = ReadAt(S, off, buf, size);
      if (!planar) {
        ok = ConvertChunkyRows(C, B, chunky, target, int32_t(ty), x, buf, got, TW, TL, Progress);
        if (ok)
          decoded.Note(off, size, {x, int32_t(ty), std::min(TW, B.Width() - x), int32_t(std::min<int64_t>(TL, B.Height() - ty))});
      } else {
        sources[size_t(p)]->Begin(buf, got, TW);
      }
    }
    if (ok && planar) ok = ConvertPlanarRows(C, B, sources, target, int32_t(ty), x, TW, TL, Progress);
    if (!ok) {
      broke = true;
      brokeAtCut = cut;
      break;
    }
    if (getTile >= 0) break;
  }
  // Tiles missing from the table leave their area zero; the page is not complete.
  if (getTile < 0) {
    if (int64_t(count) < across * down * planes) Progress.SetAborting();
  } else if (size_t(getTile) >= perPlane) {
    Progress.SetAborting();
  }
  // The page was cleared before the tiles: what they did not reach shows as missing.
  EndPage(C, B, Progress, broke, brokeAtCut, false);
}

bool TIFFFaxDataGivesPage(TTIFFReaderContext& C, bool Tiled, TProgressRec& Progress) {
  if (!TIFFFaxRowsPerByte(C.Compression, C.T4Options)) return true;
  if (C.PlanarConfiguration == 2 && C.SamplesPerPixel > 1) return true;
  const int32_t getTile = C.RefParams ? C.RefParams->TIFF_GetTile : -1;
  if (Tiled && getTile >= 0) return true;
  int64_t missing = 0;
  const auto uses = RangeUses(C, Tiled, missing);
  // Units that share their bytes decode alike: each range is decoded once.
  return missing == 0 && !uses.empty() && RangesGiveRows(C, Tiled, uses, false, Progress);
}

bool TIFFSharedRangesGiveUnits(TTIFFReaderContext& C, bool Tiled, TProgressRec& Progress) {
  if (C.Compression == 7 || (C.PlanarConfiguration == 2 && C.SamplesPerPixel > 1)) return true;
  const int32_t getTile = C.RefParams ? C.RefParams->TIFF_GetTile : -1;
  if (Tiled && getTile >= 0) return true;
  int64_t missing = 0;
  const auto uses = RangeUses(C, Tiled, missing);
  return RangesGiveRows(C, Tiled, uses, true, Progress);
}
