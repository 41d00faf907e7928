/*
 * Moves samples between a stream and the rows of an already allocated bitmap, with no header in
 * the data to describe them. LayoutOf turns the pixel format into a sample kind, channel count and
 * sample size, and both directions work from that. Interleaved data goes a row at a time; planar
 * data goes a channel at a time through a one-row buffer that is scattered into, or gathered from,
 * the pixels. Text is parsed by TTextSamples and formatted by SampleText. For RGB channel order
 * the reader swaps the finished bitmap, while the writer swaps a row copy or reverses the planes.
 */
#include "imaging/io/raster/rawfilt.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "framework/SysUtils.h"
#include "imaging/core/proc/IEDibImport.h"
#include "imaging/core/util/IEStreams.h"
#include "imaging/core/util/IEUtils.h"
#include "imaging/io/raster/RasterCodecSupport.h"

using namespace rastercodec;

namespace {

constexpr int32_t kRawBufSize = 8192;
constexpr size_t kMaxDigits = 34;

enum TSampleKind { skByte, skWord, skFloat };

struct TRawLayout {
  TSampleKind Kind = skByte;
  int32_t Channels = 1;
  int32_t SampleBytes = 1;
};

// ie1g shares the byte layout here, but its pixels are packed, so the text branches handle it
// apart from StoreSample and SampleText, which address whole bytes. False means the format has no
// raw form and the callers return without touching the stream.
bool LayoutOf(TIEPixelFormat pf, TRawLayout& l) {
  switch (pf) {
    case ie1g:
    case ie8p:
    case ie8g: l = {skByte, 1, 1}; return true;
    case ie24RGB: l = {skByte, 3, 1}; return true;
    case ieCMYK: l = {skByte, 4, 1}; return true;
    case ie16g: l = {skWord, 1, 2}; return true;
    case ie48RGB: l = {skWord, 3, 2}; return true;
    case ie32f: l = {skFloat, 1, 4}; return true;
    default: return false;
  }
}

bool IsDec(uint8_t c) { return c >= '0' && c <= '9'; }
// Lower-case letters are not digits here, so they separate tokens: "1a" reads as 1.
bool IsHex(uint8_t c) { return IsDec(c) || (c >= 'A' && c <= 'F'); }
// Decimal float text also carries a point, signs and an exponent.
bool IsFloatByte(uint8_t c) { return IsDec(c) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'; }

// Text samples from a buffered stream.
class TTextSamples {
 public:
  TTextSamples(TStream& S, bool Hex, bool Float) : fS(S), fHex(Hex), fFloat(Float) {}
  // The next token's value; 0 when the data has ended or the token is not a number.
  // Digits past the first 34 of a token are read and ignored.
  uint32_t NextInt() {
    if (!Token()) return 0;
    uint64_t v = 0;
    bool fits = true;
    for (char ch : fTok) {
      const uint32_t d = fHex ? uint32_t(ch <= '9' ? ch - '0' : ch - 'A' + 10) : uint32_t(ch - '0');
      v = fHex ? (v << 4 | d) & 0xFFFFFFFFu : v * 10 + d;
      // The first value past 32 bits is at most 4294967295 * 10 + 9, which still fits in 64 bits,
      // so the overflow is noticed before v itself can wrap.
      if (!fHex && v > 0xFFFFFFFFull) fits = false;
    }
    // A decimal token that passes 4294967295 or has more than 34 digits gives 0. A hexadecimal one
    // keeps its low 32 bits, so 123456789 reads as 23456789.
    return fits && !fTruncated ? uint32_t(v) : (fHex ? uint32_t(v) : 0);
  }
  float NextFloat() {
    if (!Token()) return 0;
    double v = 0;
    // Parsing stops at the first character that cannot continue the number, so "1.5-2" gives 1.5;
    // a value out of range gives 0.
    const auto r = std::from_chars(fTok.data(), fTok.data() + fTok.size(), v);
    return r.ec == std::errc() && !fTruncated ? float(v) : 0.0f;
  }

 private:
  // Skips bytes outside the current alphabet, then collects the run that follows. Any such byte
  // separates tokens, and the one ending a token is consumed. False means the stream ended before
  // a token began; a token cut off by the end of the stream still counts.
  bool Token() {
    fTok.clear();
    fTruncated = false;
    uint8_t c;
    auto in = [&](uint8_t b) { return fFloat ? IsFloatByte(b) : fHex ? IsHex(b) : IsDec(b); };
    for (;;) {
      if (fS.Read(&c, 1) != 1) return false;
      if (in(c)) break;
    }
    fTok.push_back(char(c));
    while (fS.Read(&c, 1) == 1 && in(c)) {
      if (fTok.size() < kMaxDigits) fTok.push_back(char(c));
      else if (!fHex) fTruncated = true;
      else {
        // The last eight hexadecimal digits count.
        fTok.erase(0, 1);
        fTok.push_back(char(c));
      }
    }
    return true;
  }
  TStream& fS;
  bool fHex, fFloat;
  bool fTruncated = false;
  std::string fTok;
};

// Sample k of a row or plane row: reading stores it, writing fetches it.
void StoreSample(uint8_t* p, TSampleKind kind, int64_t k, uint32_t iv, float fv) {
  switch (kind) {
    // Larger values keep their low bits: 300 is stored as 44 in a byte sample.
    case skByte: p[k] = uint8_t(iv); break;
    case skWord: {
      const uint16_t v = uint16_t(iv);
      std::memcpy(p + 2 * k, &v, 2);
      break;
    }
    case skFloat: std::memcpy(p + 4 * k, &fv, 4); break;
  }
}

std::string SampleText(const uint8_t* p, TSampleKind kind, int64_t k, bool hex) {
  // Floats have no hexadecimal form, so hex is ignored and decimal text is written.
  if (kind == skFloat) {
    float f;
    std::memcpy(&f, p + 4 * k, 4);
    return FloatToStrDotA(f);
  }
  uint32_t v;
  if (kind == skByte) v = p[k];
  else {
    uint16_t w;
    std::memcpy(&w, p + 2 * k, 2);
    v = w;
  }
  if (!hex) return std::to_string(v);
  char b[16];
  // Bytes and words both get at least four digits, so 255 becomes 00FF.
  std::snprintf(b, sizeof b, "%04X", v);
  return b;
}

// The samples of a one-bit row are its pixels: 0 black, anything else white.
void SetBit(uint8_t* row, int32_t x, bool on) {
  if (on) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
  else row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
}

void SwapFirstAndThird(TIEBitmap* Bitmap) {
  const int32_t w = Bitmap->Width();
  for (int32_t y = 0; y < Bitmap->Height(); ++y) {
    if (Bitmap->PixelFormat() == ie24RGB) SwapRBInPlace(Bitmap->ScanLine(y), w);
    else SwapRB48InPlace(Bitmap->ScanLine(y), w);
  }
}

}  // namespace

void DecodeRawPixelStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress) {
  TAbortFlag ab(Progress);
  TRawLayout l;
  if (!Bitmap || !LayoutOf(Bitmap->PixelFormat(), l) || Bitmap->Width() <= 0 || Bitmap->Height() <= 0) return;
  // An alignment of no bits has no row length; a negative header would read before the data.
  if (IOParams.BMPRAW_RowAlign <= 0 || IOParams.BMPRAW_HeaderSize < 0) return ab.Set();
  const TIEPixelFormat pf = Bitmap->PixelFormat();
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  const bool text = IOParams.BMPRAW_DataFormat != dfBinary, hex = IOParams.BMPRAW_DataFormat == dfTextHex;
  TIEBufferedReadStream s(Stream, kRawBufSize, true);
  TTextSamples samples(s, hex, l.Kind == skFloat);
  TRowProgress prog(Progress, h);
  // 1.
  s.SetPosition(IOParams.BMPRAW_HeaderSize);
  // Text that ends early does not stop the loop: NextInt and NextFloat go on returning 0, so the
  // remaining samples are stored as 0. Binary input instead leaves the rows it never reached
  // untouched.
  auto readText = [&](uint8_t* p, int64_t count) {
    if (l.Kind == skFloat && hex) throw Exception("Format unsupported");
    for (int64_t k = 0; k < count; ++k) {
      if (l.Kind == skFloat) StoreSample(p, skFloat, k, 0, samples.NextFloat());
      else StoreSample(p, l.Kind, k, samples.NextInt(), 0);
    }
  };
  auto skip = [&](int64_t n) {
    if (n > 0) s.SetPosition(s.GetPosition() + n);
  };
  // R is the length of a row in the bitmap and L its length in the stream. The two may differ
  // either way, so the smaller is read and what the stream has beyond R is skipped.
  const int64_t R = Bitmap->Rowlen();
  const bool planar = IOParams.BMPRAW_Planes == plPlanar && l.Channels > 1;
  // Rows longer than a read can take come from no real alignment.
  const int64_t maxRow = int64_t(1) << 30;
  if (!planar) {
    // 2.
    const int64_t L = ComputeRowLen(w, IEBitsPerPixel(pf), IOParams.BMPRAW_RowAlign);
    if (L > maxRow) return ab.Set();
    std::vector<uint8_t> bits;
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* row = Bitmap->ScanLine(y);
      if (!text) {
        const int64_t n = std::min(R, L);
        // A short row keeps the bytes that arrived, and the rows below it stay as they were.
        if (s.Read(row, int32_t(n)) < n) break;
        skip(L - R);
      } else if (pf == ie1g) {
        for (int32_t x = 0; x < w; ++x) SetBit(row, x, samples.NextInt() != 0);
      } else {
        readText(row, int64_t(w) * l.Channels);
      }
      prog.Report(y);
    }
  } else {
    // 3.-4.
    const int64_t L = ComputeRowLen(w, 8 * l.SampleBytes, IOParams.BMPRAW_RowAlign);
    if (L > maxRow) return ab.Set();
    const int64_t S = int64_t(w) * l.SampleBytes;  // the samples of a plane row
    std::vector<uint8_t> plane(static_cast<size_t>(S));
    const int32_t step = l.Channels == 4 ? 25 : 33;
    bool ended = false;
    for (int32_t c = 0; c < l.Channels && !ended; ++c) {
      if (Progress.fOnProgress) Progress.fOnProgress(Progress.Sender, c * step);
      for (int32_t y = 0; y < h && !ended; ++y) {
        std::fill(plane.begin(), plane.end(), 0);
        int64_t have = int64_t(w);
        if (!text) {
          const int64_t n = std::min(S, L);
          const int32_t got = std::max(s.Read(plane.data(), int32_t(n)), 0);
          // Whole samples count: 5 bytes of 16-bit data give 2 samples, and the odd byte is not
          // stored.
          have = std::min<int64_t>(w, got / l.SampleBytes);
          ended = got < n;
          skip(L - S);
        } else {
          readText(plane.data(), w);
        }
        uint8_t* row = Bitmap->ScanLine(y);
        // Sample x of plane c lands at sample x * Channels + c of the row. With three channels,
        // pixel 2 of plane 1 is sample 7.
        for (int64_t x = 0; x < have; ++x)
          std::memcpy(row + (x * l.Channels + c) * l.SampleBytes, plane.data() + x * l.SampleBytes, size_t(l.SampleBytes));
      }
    }
    if (Progress.fOnProgress) Progress.fOnProgress(Progress.Sender, 100);
  }
  // 5.
  if ((pf == ie24RGB || pf == ie48RGB) && IOParams.BMPRAW_ChannelOrder == coRGB) SwapFirstAndThird(Bitmap);
}

void EncodeRawPixelStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams, TProgressRec& Progress) {
  TAbortFlag ab(Progress);
  TRawLayout l;
  if (!Bitmap || !LayoutOf(Bitmap->PixelFormat(), l) || Bitmap->Width() <= 0 || Bitmap->Height() <= 0) return;
  if (IOParams.BMPRAW_RowAlign <= 0) return ab.Set();
  const TIEPixelFormat pf = Bitmap->PixelFormat();
  const int32_t w = Bitmap->Width(), h = Bitmap->Height();
  const bool text = IOParams.BMPRAW_DataFormat != dfBinary, hex = IOParams.BMPRAW_DataFormat == dfTextHex;
  const bool swap = (pf == ie24RGB || pf == ie48RGB) && IOParams.BMPRAW_ChannelOrder == coRGB;
  TIEBufferedWriteStream s(Stream, kRawBufSize);
  std::atomic<bool>& abort = ab.Ref();
  TRowProgress prog(Progress, h);
  std::string t;
  auto writeText = [&](const uint8_t* p, int64_t count) {
    t.clear();
    for (int64_t k = 0; k < count; ++k) {
      t += SampleText(p, l.Kind, k, hex);
      t += '\n';
    }
    SafeStreamWrite(s, abort, t.data(), int32_t(t.size()));
  };
  const int64_t R = Bitmap->Rowlen();
  const bool planar = IOParams.BMPRAW_Planes == plPlanar && l.Channels > 1;
  // A planar row holds one sample per pixel, an interleaved one the whole pixel; the alignment
  // applies to whichever is written.
  const int64_t L = ComputeRowLen(w, planar ? 8 * l.SampleBytes : IEBitsPerPixel(pf), IOParams.BMPRAW_RowAlign);
  if (L > (int64_t(1) << 30)) return ab.Set();
  // Padding bytes, written from a block of zeros.
  const std::vector<uint8_t> zeros(size_t(std::min<int64_t>(std::max<int64_t>(L - R, 0), 65536)));
  auto pad = [&](int64_t n) {
    while (n > 0) {
      const int32_t k = int32_t(std::min<int64_t>(n, int64_t(zeros.size())));
      SafeStreamWrite(s, abort, zeros.data(), k);
      n -= k;
    }
  };
  if (!planar) {
    const int64_t used = (int64_t(w) * IEBitsPerPixel(pf) + 7) / 8;  // bytes the samples fill
    // Rows are copied so that the channel swap leaves the caller's bitmap unchanged. Bytes past
    // the used ones stay zero, so leftover bits of the bitmap's own row padding are not copied
    // from there.
    std::vector<uint8_t> row(size_t(R) + 8);
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* src = Bitmap->ScanLine(y);
      std::fill(row.begin(), row.end(), 0);
      std::memcpy(row.data(), src, size_t(used));
      if (swap) {
        if (pf == ie24RGB) SwapRBInPlace(row.data(), w);
        else SwapRB48InPlace(row.data(), w);
      }
      if (!text) {
        SafeStreamWrite(s, abort, row.data(), int32_t(std::min(R, L)));
        // The last interleaved row is written without its padding; plane rows below are padded
        // throughout.
        if (L > R && y < h - 1) pad(L - R);
      } else if (pf == ie1g) {
        t.clear();
        for (int32_t x = 0; x < w; ++x) t += (row[x >> 3] & (0x80 >> (x & 7))) ? "1\n" : "0\n";
        SafeStreamWrite(s, abort, t.data(), int32_t(t.size()));
      } else {
        writeText(row.data(), int64_t(w) * l.Channels);
      }
      prog.Report(y);
    }
  } else {
    const int64_t S = int64_t(w) * l.SampleBytes;  // the samples of a plane row
    std::vector<uint8_t> plane(static_cast<size_t>(S));
    const int32_t step = l.Channels == 4 ? 25 : 33;
    for (int32_t k = 0; k < l.Channels; ++k) {
      // swap is set only for three-channel formats, so 2 - k runs 2, 1, 0 and stays in range.
      const int32_t c = swap ? 2 - k : k;
      if (Progress.fOnProgress) Progress.fOnProgress(Progress.Sender, k * step);
      for (int32_t y = 0; y < h; ++y) {
        std::fill(plane.begin(), plane.end(), 0);
        const uint8_t* row = Bitmap->ScanLine(y);
        for (int64_t x = 0; x < w; ++x)
          std::memcpy(plane.data() + x * l.SampleBytes, row + (x * l.Channels + c) * l.SampleBytes, size_t(l.SampleBytes));
        if (!text) {
          SafeStreamWrite(s, abort, plane.data(), int32_t(std::min(S, L)));
          if (L > S) {
            // The plane buffer, already written, doubles as the zero block. With S = 3 and L = 16
            // the 13 padding bytes go out as 3, 3, 3, 3 and 1.
            for (int64_t n = L - S; n > 0; n -= int64_t(plane.size())) {
              std::fill(plane.begin(), plane.end(), 0);
              SafeStreamWrite(s, abort, plane.data(), int32_t(std::min<int64_t>(n, int64_t(plane.size()))));
            }
          }
        } else {
          writeText(plane.data(), w);
        }
      }
    }
    if (Progress.fOnProgress) Progress.fOnProgress(Progress.Sender, 100);
  }
}
