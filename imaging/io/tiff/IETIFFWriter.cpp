// The TIFF writer, page deletion and the TIFF probes.
#include "imaging/io/tiff/IETIFFWriter.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "imaging/core/bitmap/IEBitmapBits.h"
#include "imaging/core/bitmap/IEQuantizer.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEStreams.h"
#include "imaging/core/util/IEUtils.h"
#include "imaging/io/IEEXIFCarry.h"
#include "imaging/io/IEMakerNoteLayout.h"
#include "imaging/io/imagingio.h"
#include "imaging/io/jpeg/JpegCodec.h"
#include "imaging/io/tiff/IECCITT.h"
#include "imaging/io/tiff/IETIFFEXIFWriter.h"
#include "imaging/io/tiff/IETIFFLZW.h"
#include "imaging/io/tiff/IETIFFTags.h"

namespace {

// Writes a bitmap, or only its metadata, as a page of a little-endian classic TIFF, removes pages
// from existing files, and tells whether a stream holds a TIFF or a camera raw. EncodeTIFFStream
// settles the layout in one context, has the pixel data and tag values written first and the
// directory after them, then patches the header or the preceding directory's link. Deletion
// rebuilds the kept pages in memory through recursive directory copies and touches the stream only
// once that has succeeded. Failures while writing travel through a shared abort flag, which the
// strip loop checks after each row.
constexpr int32_t kStripBytes = 524288;

// Holds the layout decisions that EncodeTIFFStream derives from the parameters and the bitmap. The
// strip and JPEG writers only read them, so tags and rows agree as long as nothing changes here
// once writing has begun.
struct TTIFFWriterContext {
  TTIFFLZWCompFunc LZWCompFunc = nullptr;
  // The number goes unchanged into tag 259, and the row writers switch on the same number, so a
  // new coding needs a case in both the choice and the strip code.
  int32_t Compression = 1;
  // Bit 0 selects two-dimensional Group 3 rows; the value is also written out as tag 292.
  int32_t T4Options = 0;
  int32_t FillOrder = 1;
  TIOTIFFPhotometInterpret Photomet = ioTIFF_RGB;
  // 0 means undecided and becomes 1, no prediction, before writing. 2 means each sample is stored
  // as its difference from the pixel to its left.
  int32_t Predictor = 0;
  // Set only for true colour written at one sample per pixel. Being null later forces 8-bit
  // samples and means no colour map is written.
  std::unique_ptr<TIEQuantizer> qt;
  // The quantiser is given a pointer into this vector, so it is sized before the quantiser is
  // built and not resized afterwards.
  std::vector<TRGB> qtMap;
  int32_t BitsPerSample = 8;
  int32_t jpegquality = 80;
  TIOJPEGColorspace jpegcolorspace = ioJPEG_YCbCr;
  // Borrowed from the caller, who sees the adjustments made to it during encoding.
  TIOParamsVals* RefParams = nullptr;
  bool hasalpha = false;
};

// All three conditions are needed: one bit at one sample with a palette photometric is not bilevel
// and goes to the quantiser instead.
bool IsBilevelRequest(const TIOParamsVals& p) {
  return p.BitsPerSample == 1 && p.SamplesPerPixel == 1 &&
         (p.TIFF_PhotometInterpret == ioTIFF_WHITEISZERO || p.TIFF_PhotometInterpret == ioTIFF_BLACKISZERO);
}

// The deflate stream of one strip, writing through SafeStreamWrite.
class TZipStrip {
 public:
  // Level 0 picks the fastest setting, 2 the strongest, and any other value zlib's default. A
  // failed initialisation raises the abort flag and turns later writes into no-ops.
  TZipStrip(TStream& out, std::atomic<bool>& aborting, int32_t level) : fOut(out), fAborting(aborting) {
    // Zeroed allocator fields make zlib use its own allocation functions, so this must come before
    // deflateInit2.
    std::memset(&fZ, 0, sizeof fZ);
    int lv = Z_DEFAULT_COMPRESSION;
    if (level == 0) lv = Z_BEST_SPEED;
    else if (level == 2) lv = Z_BEST_COMPRESSION;
    fOk = deflateInit2(&fZ, lv, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    if (!fOk) fAborting = true;
    fBuf.resize(65536);
  }
  // deflateEnd is called only for a stream that was initialised. It also releases the stream when
  // an abort skipped Finish.
  ~TZipStrip() {
    if (fOk) deflateEnd(&fZ);
  }
  void Write(const uint8_t* data, int32_t len) { Pump(data, len, Z_NO_FLUSH); }
  void Finish() { Pump(nullptr, 0, Z_FINISH); }

 private:
  // Feeds the input to deflate and drains the output buffer until nothing is pending. Without a
  // flush it ends when the input is used up and the buffer was not filled; with Z_FINISH it goes
  // on until zlib reports the end of the stream.
  void Pump(const uint8_t* data, int32_t len, int flush) {
    if (!fOk) return;
    fZ.next_in = const_cast<Bytef*>(data);
    fZ.avail_in = uInt(len);
    for (;;) {
      fZ.next_out = fBuf.data();
      fZ.avail_out = uInt(fBuf.size());
      const int r = deflate(&fZ, flush);
      const int32_t have = int32_t(fBuf.size() - fZ.avail_out);
      if (have > 0) SafeStreamWrite(fOut, fAborting, fBuf.data(), have);
      if (r == Z_STREAM_END) return;
      // Z_BUF_ERROR only says that no progress was possible, for instance on an extra round after
      // the output had exactly filled the buffer, so it does not count as a failure.
      if (r != Z_OK && r != Z_BUF_ERROR) {
        fAborting = true;
        return;
      }
      // A completely filled buffer may hide more pending output, so the loop takes another round
      // even when all input has been consumed.
      if (flush == Z_NO_FLUSH && fZ.avail_in == 0 && fZ.avail_out != 0) return;
      if (fAborting) return;
    }
  }
  TStream& fOut;
  std::atomic<bool>& fAborting;
  z_stream fZ;
  bool fOk = false;
  std::vector<uint8_t> fBuf;
};

// Appends one literal packet: a control byte of n - 1, then the n bytes. Three bytes give 2
// followed by the data. The caller keeps n at 128 or less, as higher control bytes have another
// meaning; zero or less adds nothing.
void PackBitsLiteral(const uint8_t* p, int32_t n, TStream& s, std::atomic<bool>& aborting, std::vector<uint8_t>& out) {
  (void)s;
  (void)aborting;
  if (n <= 0) return;
  out.push_back(uint8_t(n - 1));
  out.insert(out.end(), p, p + n);
}

// Samples per pixel of the context photometric (before alpha).
int32_t ContextSamples(TIOTIFFPhotometInterpret ph) {
  switch (ph) {
    case ioTIFF_WHITEISZERO:
    case ioTIFF_BLACKISZERO:
    case ioTIFF_RGBPALETTE: return 1;
    case ioTIFF_CMYK: return 4;
    default: return 3;
  }
}

// Packs values of Bits bits most significant bit first.
void PackBits(uint8_t* dst, int32_t x, int32_t bits, uint32_t v) {
  const int64_t bit = int64_t(x) * bits;
  for (int32_t i = bits - 1; i >= 0; --i) {
    const int64_t b = bit + (bits - 1 - i);
    if ((v >> i) & 1) dst[b >> 3] |= uint8_t(0x80 >> (b & 7));
  }
}

// A conversion function installed in the global settings replaces the standard one for every row
// converted here.
void ConvertRow(const void* in, TIEColorSpace inCS, void* out, TIEColorSpace outCS, int32_t width, TIOParamsVals* p) {
  TIEConvertColorFunction f = GetIEGlobalSettings().ConvertColorFunction;
  if (f) f(in, int32_t(inCS), out, int32_t(outCS), width, p);
  else StandardColorConversion(in, inCS, out, outCS, width, p);
}

// Writes the rows and strips of Work; adds the strip tags.
void WriteTIFFImageData(TStream& Stream, TIEBitmap* Work, TTIFFWriterContext& ctx, TIETIFFIFDWriter& w,
                        TProgressRec& Progress, std::atomic<bool>& aborting) {
  TIOParamsVals& params = *ctx.RefParams;
  const int32_t width = Work->Width(), height = Work->Height();
  const TIEPixelFormat pf = Work->PixelFormat();
  const int32_t bps = ctx.BitsPerSample;
  int32_t P = ContextSamples(ctx.Photomet);
  if (pf == ie24RGB && P < 3 && ctx.Photomet != ioTIFF_RGBPALETTE && ctx.Photomet != ioTIFF_BLACKISZERO) P = 3;
  // Rows are rounded up to whole bytes. Ten palette pixels at 4 bits take (40 + 7) / 8 = 5 bytes,
  // and 100 RGB pixels with alpha take 400.
  const int64_t rowLen = pf == ie1g ? (int64_t(width) + 7) / 8 : (int64_t(width) * bps * (P + (ctx.hasalpha ? 1 : 0)) + 7) / 8;

  std::vector<uint32_t> offsets, counts;
  // JPEG bypasses the row loop: the encoder takes the bitmap itself, and the result is described
  // as one strip as tall as the image.
  if (ctx.Compression == 7) {
    // One JPEG stream of the whole image.
    const int64_t start = AlignStreamToWord(Stream, aborting);
    TIOParamsVals jp;
    jp.JPEG_Quality = ctx.jpegquality;
    jp.JPEG_ColorSpace = ctx.jpegcolorspace;
    jp.SetDpiX(params.DpiX());
    jp.SetDpiY(params.DpiY());
    TProgressRec pr;
    // The encoder shares the caller's abort flag but gets no progress callback.
    pr.Aborting = &aborting;
    EncodeJPEGStream(Stream, Work, jp, pr);
    offsets.push_back(uint32_t(start));
    counts.push_back(uint32_t(Stream.GetPosition() - start));
    w.WriteSingleLong(278, uint32_t(height));
    w.WriteSingleLong(273, offsets[0]);
    w.WriteSingleLong(279, counts[0]);
    return;
  }

  int64_t stripCount;
  // Deflate puts the whole image into one strip, whatever strip count was asked for.
  if (ctx.Compression == 32946) {
    stripCount = 1;
  } else {
    // Without a requested count, strips aim at about kStripBytes of unpacked data. A 3000 x 2000
    // RGB image has 9000-byte rows, so 18,000,000 / 524288 gives 34.
    stripCount = params.TIFF_StripCount > 0 ? params.TIFF_StripCount : std::max<int64_t>(1, int64_t(height) * rowLen / kStripBytes);
  }
  // At most one strip per row: a larger count would give RowsPerStrip 0.
  stripCount = std::clamp<int64_t>(stripCount, 1, std::max(1, height));
  // Rounding down can yield one strip or more beyond the count. For 2000 rows and 34 strips it
  // gives 58 rows each, so 34 full strips cover 1972 rows and a 35th holds the last 28.
  const int32_t rowsPerStrip = std::max(1, int32_t(height / stripCount));

  // row receives the finished samples; row2 holds a CMYK conversion at 4 bytes per pixel before it
  // is inverted and interleaved.
  std::vector<uint8_t> row(size_t(rowLen) + 16), row2(size_t(width) * 4 + 16);
  TCCITTEncoderState ccitt;
  void* lzwId = nullptr;
  std::unique_ptr<TZipStrip> zip;
  int64_t stripStart = Stream.GetPosition();
  int32_t rowsInStrip = 0;
  const bool gray8 = pf == ie8g, gray16 = pf == ie16g;
  TIEBitmap* alpha = ctx.hasalpha ? Work->AlphaChannel() : nullptr;

  // Closes the current strip: the coder is told to end its data, and only then is the byte count
  // taken, so that trailing codes are included. A null row is the end signal for the fax and LZW
  // coders.
  auto finishStrip = [&] {
    switch (ctx.Compression) {
      case 3:
        if (ctx.T4Options & 1) EncodeG3Row2D(nullptr, width, Stream, ctx.FillOrder, aborting, ccitt);
        else EncodeG3Row1D(nullptr, width, Stream, ctx.FillOrder, aborting, ccitt);
        break;
      case 4: EncodeG4Row(nullptr, width, Stream, ctx.FillOrder, aborting, ccitt); break;
      case 5:
        if (lzwId) ctx.LZWCompFunc(nullptr, 0, &Stream, lzwId);
        // Dropping the handle keeps the next strip from continuing with a finished coder, and
        // stops the closing call after the loop from ending it twice.
        lzwId = nullptr;
        break;
      case 32946:
        if (zip) zip->Finish();
        zip.reset();
        break;
      default: break;
    }
    // A fresh state keeps the first row of the next strip from being coded against the last row of
    // this one, so strips can be decoded independently.
    ccitt = TCCITTEncoderState();
    offsets.push_back(uint32_t(stripStart));
    counts.push_back(uint32_t(Stream.GetPosition() - stripStart));
    stripStart = Stream.GetPosition();
    rowsInStrip = 0;
  };

  for (int32_t y = 0; y < height; ++y) {
    uint8_t* r = row.data();
    // Clearing is needed for each row because PackBits only sets bits; bits of the previous row
    // would otherwise remain.
    std::memset(r, 0, row.size());
    const uint8_t* src = Work->ScanLine(y);
    switch (pf) {
      case ie1g: std::memcpy(r, src, size_t(rowLen)); break;
      case ie8g:
      case ie16g: std::memcpy(r, src, size_t(width) * (gray16 ? 2 : 1)); break;
      case ie24RGB: {
        const TRGB* px = reinterpret_cast<const TRGB*>(src);
        const uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
        // CMYK samples are stored as 255 minus the converted value, so 0 becomes 255. The same
        // inversion is applied to bitmaps that are already CMYK.
        if (ctx.Photomet == ioTIFF_CMYK) {
          ConvertRow(src, iecmsBGR, row2.data(), iecmsCMYK, width, &params);
          if (a) {
            for (int32_t x = 0; x < width; ++x) {
              for (int32_t c = 0; c < 4; ++c) r[x * 5 + c] = uint8_t(255 - row2[size_t(x) * 4 + size_t(c)]);
              r[x * 5 + 4] = a[x];
            }
          } else {
            for (int64_t i = 0; i < int64_t(width) * 4; ++i) r[i] = uint8_t(255 - row2[size_t(i)]);
          }
        } else if (ctx.Photomet == ioTIFF_CIELAB) {
          ConvertRow(src, iecmsBGR, r, iecmsCIELab, width, &params);
        } else if (ctx.Photomet == ioTIFF_RGBPALETTE || ctx.Photomet == ioTIFF_BLACKISZERO) {
          for (int32_t x = 0; x < width; ++x) {
            // A negative index from the quantiser is taken as entry 0, so it cannot wrap to a huge
            // unsigned value.
            const uint32_t idx = uint32_t(std::max(0, ctx.qt->GetRGBIndex(px[x])));
            if (bps == 8) r[x] = uint8_t(idx);
            else if (bps == 16) {
              // Multiplying by 257 stretches a byte over the 16-bit range: 0 stays 0 and 255
              // becomes 65535.
              const uint16_t v = uint16_t(idx * 257);
              std::memcpy(r + 2 * x, &v, 2);
            } else PackBits(r, x, bps, idx & ((1u << bps) - 1));
          }
        } else if (ctx.Predictor == 2) {
          uint8_t pr = 0, pg = 0, pb = 0;
          for (int32_t x = 0; x < width; ++x) {
            r[x * 3] = uint8_t(px[x].r - pr);
            r[x * 3 + 1] = uint8_t(px[x].g - pg);
            r[x * 3 + 2] = uint8_t(px[x].b - pb);
            pr = px[x].r, pg = px[x].g, pb = px[x].b;
          }
        } else if (a) {
          for (int32_t x = 0; x < width; ++x) {
            r[x * 4] = px[x].r, r[x * 4 + 1] = px[x].g, r[x * 4 + 2] = px[x].b, r[x * 4 + 3] = a[x];
          }
        } else {
          for (int32_t x = 0; x < width; ++x) r[x * 3] = px[x].r, r[x * 3 + 1] = px[x].g, r[x * 3 + 2] = px[x].b;
        }
        break;
      }
      case ieCMYK: {
        const uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
        // With alpha each pixel takes five bytes, the four inks followed by the alpha, matching
        // the extra sample counted in the row length.
        const int32_t step = a ? 5 : 4;
        for (int32_t x = 0; x < width; ++x) {
          for (int32_t c = 0; c < 4; ++c) r[x * step + c] = uint8_t(255 - src[x * 4 + c]);
          if (a) r[x * 5 + 4] = a[x];
        }
        break;
      }
      case ie48RGB: std::memcpy(r, src, size_t(width) * 6); break;
      default: break;
    }
    (void)gray8;
    if (rowsInStrip == 0) stripStart = Stream.GetPosition();
    const int32_t len = int32_t(rowLen);
    // Compression 2 passes no state between rows and so has no end step in finishStrip; the other
    // fax codings carry ccitt from row to row.
    switch (ctx.Compression) {
      case 2: EncodeMHRow(r, width, Stream, ctx.FillOrder, aborting); break;
      case 3:
        if (ctx.T4Options & 1) EncodeG3Row2D(r, width, Stream, ctx.FillOrder, aborting, ccitt);
        else EncodeG3Row1D(r, width, Stream, ctx.FillOrder, aborting, ccitt);
        break;
      case 4: EncodeG4Row(r, width, Stream, ctx.FillOrder, aborting, ccitt); break;
      case 5: ctx.LZWCompFunc(r, len, &Stream, lzwId); break;
      case 32773: PackBitsEncodeRow(r, len, Stream, aborting); break;
      case 32946:
        // The deflate stream is created on a strip's first row and destroyed when the strip is
        // closed, so the two always pair up.
        if (!zip) zip = std::make_unique<TZipStrip>(Stream, aborting, params.TIFF_ZIPCompression);
        zip->Write(r, len);
        break;
      default: SafeStreamWrite(Stream, aborting, r, len); break;
    }
    ++rowsInStrip;
    // The percentage is taken before the row is counted: four rows report 0, 25, 50 and 75.
    if (Progress.fOnProgress) Progress.fOnProgress(Progress.Sender, int32_t(std::trunc(y * (100.0 / height))));
    // Leaving before finishStrip means that an interrupted strip is not recorded in the offsets.
    if (aborting) break;
    if (rowsInStrip == rowsPerStrip || y == height - 1) finishStrip();
  }
  // After a normal end the handle is already null. This call releases the LZW state when the loop
  // was left early by an abort.
  if (lzwId) ctx.LZWCompFunc(nullptr, 0, &Stream, lzwId);
  zip.reset();
  if (aborting) return;

  w.WriteSingleLong(278, uint32_t(rowsPerStrip));
  // A single strip keeps its offset and count as single values; more strips need arrays, whose
  // positions in the stream go into the entries.
  if (offsets.size() == 1) {
    w.WriteSingleLong(273, offsets[0]);
    w.WriteSingleLong(279, counts[0]);
  } else {
    w.WriteMultiLongEx(Stream, 273, offsets.data(), int32_t(offsets.size()), aborting);
    w.WriteMultiLongEx(Stream, 279, counts.data(), int32_t(counts.size()), aborting);
  }
}

// Encodes into memory first, because the scan's position and the total length must be known for
// the tags. If the encoder aborts or yields nothing, no data or JPEG tags are written.
void WriteTIFFOldJPEG(TStream& Stream, TIEBitmap* Work, TTIFFWriterContext& ctx, TIETIFFIFDWriter& w,
                      std::atomic<bool>& aborting) {
  TMemoryStream ms;
  TIOParamsVals jp;
  jp.JPEG_Quality = ctx.jpegquality;
  jp.JPEG_ColorSpace = ctx.jpegcolorspace;
  TProgressRec pr;
  pr.Aborting = &aborting;
  EncodeJPEGStream(ms, Work, jp, pr);
  if (aborting || ms.GetSize() == 0) return;
  const int64_t P = AlignStreamToWord(Stream, aborting);
  SafeStreamWrite(Stream, aborting, ms.Memory(), int32_t(ms.GetSize()));
  const uint8_t* b = static_cast<const uint8_t*>(ms.Memory());
  int64_t s = 0;
  // Looks for the first FF DA, the marker that starts a scan. Tags 513 and 514 describe the whole
  // stream, while 273 and 279 cover it from this marker to the end. Without a marker s stays 0 and
  // both describe the same bytes.
  for (int64_t i = 0; i + 1 < ms.GetSize(); ++i)
    if (b[i] == 0xFF && b[i + 1] == 0xDA) {
      s = i;
      break;
    }
  w.WriteSingleLong(513, uint32_t(P));
  w.WriteSingleLong(514, uint32_t(ms.GetSize()));
  w.WriteSingleLong(278, uint32_t(Work->Height()));
  w.WriteSingleLong(273, uint32_t(P + s));
  w.WriteSingleLong(279, uint32_t(ms.GetSize() - s));
  w.WriteSingleShort(512, 1);
  w.WriteMultiShort(Stream, 530, {2, 2}, aborting);
}

// Stores the IPTC block as 4-byte units. Ten bytes get two bytes of padding and a count of 3.
void WriteTIFFIPTC(TStream& Stream, TIETIFFIFDWriter& w, TIOParamsVals& p, std::atomic<bool>& aborting) {
  void* buf = nullptr;
  int32_t len = 0;
  p.IPTC_Info().SaveToStandardBuffer(buf, len, false);
  if (buf && len > 0) {
    const int32_t pos = AlignStreamToWord(Stream, aborting);
    SafeStreamWrite(Stream, aborting, buf, len);
    // The count is in LONGs: the last one is completed with zero bytes.
    const int32_t pad = (4 - len % 4) % 4;
    if (pad) {
      const uint8_t zeros[4] = {0, 0, 0, 0};
      SafeStreamWrite(Stream, aborting, zeros, pad);
    }
    w.AddTag(33723, 4, uint32_t((len + 3) / 4), uint32_t(pos));
  }
  // The buffer handed out by SaveToStandardBuffer belongs to this function; freeing a null pointer
  // does nothing.
  std::free(buf);
}

void WriteTIFFXMP(TStream& Stream, TIETIFFIFDWriter& w, TIOParamsVals& p, std::atomic<bool>& aborting) {
  const std::string& x = p.XMP_Info();
  if (x.empty()) return;
  w.WriteArrayOfByte(Stream, 700, 1, std::vector<uint8_t>(x.begin(), x.end()), aborting);
}

// The data is preceded by a 12-byte marker without a terminator. The tag number comes from the
// global settings, so files written under another setting carry the block under another tag.
void WriteTIFFAnnotations(TStream& Stream, TIETIFFIFDWriter& w, TIOParamsVals& p, std::atomic<bool>& aborting) {
  TIEImagingAnnot& a = p.ImagingAnnot();
  if (a.IsEmpty()) return;
  std::vector<uint8_t> buf(12 + size_t(a.Data().GetSize()));
  std::memcpy(buf.data(), "IMAGINGANNOT", 12);
  std::memcpy(buf.data() + 12, a.Data().Memory(), size_t(a.Data().GetSize()));
  w.WriteArrayOfByte(Stream, uint16_t(GetIEGlobalSettings().ObjectsTIFFTag), 1, buf, aborting);
}

void WriteTIFFICC(TStream& Stream, TIETIFFIFDWriter& w, TIOParamsVals& p, std::atomic<bool>& aborting) {
  TIEICC* icc = p.InputICCProfileIfAny();
  // A profile marked as applied is left out, as are invalid and empty ones.
  if (!icc || !icc->IsValid() || icc->IsApplied() || icc->RawLength() <= 0) return;
  w.WriteArrayOfByte(Stream, 34675, 7, std::vector<uint8_t>(icc->Raw(), icc->Raw() + icc->RawLength()), aborting);
}

// Walks the chain of the little-endian TIFF at start for an insertion at index. False when
// the chain loops, leaves the stream or has directories sharing bytes: patching one link
// there would rewrite another directory, so the chain would no longer hold what was reported.
bool WalkForInsert(TStream& s, int64_t start, int32_t index, int64_t& linkPos, uint32_t& linkValue, int32_t& count) {
  const int64_t size = s.GetSize();
  std::set<uint32_t> seen;
  std::map<int64_t, int64_t> spans;  // each directory's first byte -> one past its link
  int64_t link = start + 4;
  int32_t i = 0;
  bool found = false;
  for (;;) {
    s.Seek(link, soBeginning);
    uint32_t v = 0;
    if (s.Read(&v, 4) != 4) return false;
    if (i == index || (v == 0 && i < index && !found)) {
      linkPos = link;
      linkValue = v;
      found = true;
    }
    if (v == 0) break;
    // No directory can lie inside the 8-byte header, and an offset met twice means a loop.
    if (v < 8 || !seen.insert(v).second) return false;
    if (start + int64_t(v) + 2 > size) return false;
    s.Seek(start + v, soBeginning);
    uint16_t n = 0;
    if (s.Read(&n, 2) != 2) return false;
    if (n == 0) return false;  // an empty directory ends the chain for every reader
    link = start + int64_t(v) + 2 + 12 * int64_t(n);
    if (link + 4 > size) return false;
    const int64_t first = start + int64_t(v), end = link + 4;
    // Spans already recorded do not overlap, so checking the two neighbours is enough: the next
    // one must start at or after this end, and the previous one must end at or before this start.
    const auto next = spans.lower_bound(first);
    if (next != spans.end() && next->first < end) return false;
    if (next != spans.begin() && std::prev(next)->second > first) return false;
    spans.emplace(first, end);
    ++i;
  }
  count = i;
  return found;
}

}  // namespace

// Packs one row on its own, so no packet crosses a row boundary. Runs of four or more equal bytes
// become run packets; shorter ones stay in the surrounding literal, where breaking it up would
// save little or nothing.
void PackBitsEncodeRow(const uint8_t* Row, int32_t Len, TStream& Stream, std::atomic<bool>& Aborting) {
  std::vector<uint8_t> out;
  int32_t i = 0, litStart = 0;
  while (i < Len) {
    int32_t n = 1;
    while (i + n < Len && n < 128 && Row[i + n] == Row[i]) ++n;
    if (n >= 4) {
      PackBitsLiteral(Row + litStart, i - litStart, Stream, Aborting, out);
      // A run of n bytes has the control value 1 - n: five equal bytes give -4, stored as 252,
      // followed by the byte. The limit of 128 gives -127, which still fits in a signed byte.
      out.push_back(uint8_t(int8_t(1 - n)));
      out.push_back(Row[i]);
      i += n;
      litStart = i;
    } else {
      // Flushing before the pending literal would pass 128 bytes keeps the packet length valid
      // here, at the next run and at the end of the row.
      if (i + n - litStart > 128) {
        PackBitsLiteral(Row + litStart, i - litStart, Stream, Aborting, out);
        litStart = i;
      }
      i += n;
    }
  }
  PackBitsLiteral(Row + litStart, Len - litStart, Stream, Aborting, out);
  if (!out.empty()) SafeStreamWrite(Stream, Aborting, out.data(), int32_t(out.size()));
}

// Returns the page count after writing: 1 for a new file, the old count plus one for an insertion,
// 0 when the insertion is refused. A later abort shows only in the flag. A null or empty bitmap
// writes a directory of metadata alone. Params is changed to what is really written, for instance
// its depth, photometric and compression.
int32_t EncodeTIFFStream(TStream& Stream, bool Insert, TIEBitmap* Bitmap, TIOParamsVals& Params,
                         TProgressRec& Progress) {
  std::atomic<bool> localAbort{false};
  std::atomic<bool>& aborting = Progress.Aborting ? *Progress.Aborting : localAbort;
  TTIFFWriterContext ctx;
  ctx.RefParams = &Params;
  std::unique_ptr<TIEBitmap> owned;
  TIEBitmap* Work = Bitmap;
  // Replaces Work with a converted copy, alpha included. The new bitmap is filled before it takes
  // the place of the old one, because Work may be the bitmap held by owned. The caller's bitmap is
  // not changed.
  auto convertTo = [&](TIEPixelFormat pf) {
    auto b = std::make_unique<TIEBitmap>();
    b->Allocate(Work->Width(), Work->Height(), pf);
    b->CopyAndConvertFormat(Work);
    if (Work->HasAlphaChannel()) b->AlphaChannel()->CopyAndConvertFormat(Work->AlphaChannel());
    owned = std::move(b);
    Work = owned.get();
  };

  if (Bitmap && Bitmap->IsEmpty()) Bitmap = Work = nullptr;
  if (Bitmap) {
    TIOParamsVals& p = Params;
    // Formats without rows of their own, palettes (written through the quantiser's map)
    // and gray images whose requested depth is not theirs are written from true colour.
    const TIEPixelFormat bpf = Bitmap->PixelFormat();
    if (bpf == ie32f || bpf == ieCIELab || bpf == ie32RGB || bpf == ie8p ||
        (bpf == ie8g && !(p.SamplesPerPixel == 1 && p.BitsPerSample == 8)) ||
        (bpf == ie16g && !(p.SamplesPerPixel == 1 && p.BitsPerSample == 16)))
      convertTo(ie24RGB);
    const TIEPixelFormat wpf = Work->PixelFormat();
    const bool alphaIn = Work->HasAlphaChannel();
    // 1-4
    if (wpf == ie1g && p.TIFF_PhotometInterpret == ioTIFF_RGB && p.SamplesPerPixel == 1 && p.BitsPerSample == 1)
      p.TIFF_PhotometInterpret = ioTIFF_BLACKISZERO;
    // Choosing this photometric turns the request into a bilevel one, so the image is reduced to
    // one bit below.
    if (wpf == ie24RGB && p.SamplesPerPixel == 1 && p.BitsPerSample == 1) p.TIFF_PhotometInterpret = ioTIFF_BLACKISZERO;
    // A palette cannot carry alpha here, so 8-bit requests of one or two samples split: without
    // alpha they become a palette, with alpha they become RGB, uncompressed. The 4 set there is
    // later cut to 3, as alpha is counted separately.
    if (wpf == ie24RGB && p.SamplesPerPixel <= 2 && p.BitsPerSample == 8 && !alphaIn) {
      p.TIFF_PhotometInterpret = ioTIFF_RGBPALETTE;
      p.SamplesPerPixel = 1;
    }
    if (wpf == ie24RGB && p.SamplesPerPixel <= 2 && p.BitsPerSample == 8 && alphaIn) {
      p.TIFF_PhotometInterpret = ioTIFF_RGB;
      p.SamplesPerPixel = 4;
      p.BitsPerSample = 8;
      p.TIFF_Compression = ioTIFF_UNCOMPRESSED;
    }
    // 5
    if (!IsBilevelRequest(p)) {
      if (Work->PixelFormat() == ie1g) convertTo(ie24RGB);
    } else if (Work->PixelFormat() != ie1g) {
      TRGB c0, c1;
      // The one-bit result is owned here when there is one; a null result falls back to the
      // general conversion.
      TIEBitmap* two = ConvertTwoColorImageTo1Bit(Work, c0, c1);
      if (two) {
        owned.reset(two);
        Work = two;
      } else {
        convertTo(ie1g);
      }
    }
    // 6: gray images keep their levels; true colour at one sample goes through a quantiser.
    const TIEPixelFormat pf6 = Work->PixelFormat();
    if (pf6 == ie8g || pf6 == ie16g) {
      p.TIFF_PhotometInterpret = ioTIFF_BLACKISZERO;
    } else if (pf6 == ie24RGB && p.SamplesPerPixel == 1 && (p.BitsPerSample < 9 || p.BitsPerSample == 16) &&
               (p.BitsPerSample > 1 || p.TIFF_PhotometInterpret == ioTIFF_RGBPALETTE)) {
      // The map gets one entry per possible index, up to 256: 4 bits give 16, and a 16-bit request
      // is capped at 256. The clamp keeps the shift within range.
      const int32_t n = int32_t(std::min<int64_t>(int64_t(1) << std::clamp(p.BitsPerSample, 1, 16), 256));
      ctx.qtMap.assign(size_t(n), TRGB());
      ctx.qt = std::make_unique<TIEQuantizer>(Work, ctx.qtMap.data(), n);
      // For a grey result the indices are written directly as levels, without a colour map.
      // Otherwise the page becomes a palette page, which keeps only three of the compressions and
      // at most 8 bits.
      if (ctx.qt->GrayScale()) {
        p.TIFF_PhotometInterpret = ioTIFF_BLACKISZERO;
      } else {
        if (p.TIFF_Compression != ioTIFF_LZW && p.TIFF_Compression != ioTIFF_PACKBITS && p.TIFF_Compression != ioTIFF_ZIP)
          p.TIFF_Compression = ioTIFF_UNCOMPRESSED;
        p.TIFF_PhotometInterpret = ioTIFF_RGBPALETTE;
        if (p.BitsPerSample == 16) p.BitsPerSample = 8;
      }
    }
    // 7-15
    if (p.TIFF_PhotometInterpret == ioTIFF_RGBPALETTE && p.SamplesPerPixel > 1) p.TIFF_PhotometInterpret = ioTIFF_RGB;
    if (Work->PixelFormat() == ie48RGB) p.SamplesPerPixel = 3, p.BitsPerSample = 16, p.TIFF_PhotometInterpret = ioTIFF_RGB;
    if (p.BitsPerSample > 8 && p.SamplesPerPixel != 1) p.SamplesPerPixel = 3, p.BitsPerSample = 8, p.TIFF_PhotometInterpret = ioTIFF_RGB;
    if ((p.TIFF_PhotometInterpret == ioTIFF_WHITEISZERO || p.TIFF_PhotometInterpret == ioTIFF_BLACKISZERO) &&
        p.BitsPerSample == 8 && p.SamplesPerPixel == 3)
      p.TIFF_PhotometInterpret = ioTIFF_RGB;
    if (p.TIFF_PhotometInterpret == ioTIFF_RGB && p.SamplesPerPixel == 1 && p.BitsPerSample == 1)
      p.TIFF_PhotometInterpret = ioTIFF_BLACKISZERO;
    // YCbCr rows are produced only by the JPEG encoder, so any other coding falls back to RGB.
    if (p.TIFF_PhotometInterpret == ioTIFF_YCBCR && p.TIFF_Compression != ioTIFF_JPEG) p.TIFF_PhotometInterpret = ioTIFF_RGB;
    if (p.TIFF_PhotometInterpret == ioTIFF_RGB && p.SamplesPerPixel > 3) p.SamplesPerPixel = 3;
    // The rule for deep multi-sample requests has just lowered a 48-bit image to 8 bits, so its
    // real layout is set again.
    if (Work->PixelFormat() == ie48RGB) p.SamplesPerPixel = 3, p.BitsPerSample = 16, p.TIFF_PhotometInterpret = ioTIFF_RGB;
    if (Work->PixelFormat() == ieCMYK) p.SamplesPerPixel = 4, p.BitsPerSample = 8, p.TIFF_PhotometInterpret = ioTIFF_CMYK;
    // A palette or gray level needs its quantiser: a true-colour image at one sample
    // without one is written as RGB.
    if (Work->PixelFormat() == ie24RGB && !ctx.qt &&
        (p.TIFF_PhotometInterpret == ioTIFF_RGBPALETTE || p.TIFF_PhotometInterpret == ioTIFF_BLACKISZERO ||
         p.TIFF_PhotometInterpret == ioTIFF_WHITEISZERO))
      p.TIFF_PhotometInterpret = ioTIFF_RGB, p.SamplesPerPixel = 3;
    // 16
    switch (p.TIFF_PhotometInterpret) {
      // Both grey photometrics are written with black as zero. White as zero returns only with the
      // fax codings, together with an inversion of the bits.
      case ioTIFF_WHITEISZERO:
      case ioTIFF_BLACKISZERO: ctx.Photomet = ioTIFF_BLACKISZERO; break;
      case ioTIFF_RGBPALETTE: ctx.Photomet = ioTIFF_RGBPALETTE; break;
      case ioTIFF_CMYK: ctx.Photomet = ioTIFF_CMYK, p.SamplesPerPixel = 4; break;
      case ioTIFF_CIELAB: ctx.Photomet = ioTIFF_CIELAB; break;
      default: ctx.Photomet = ioTIFF_RGB; break;
    }
    ctx.T4Options = 0;
    // 17
    const TIOTIFFPhotometInterpret before17 = ctx.Photomet;
    bool invert = false;
    switch (p.TIFF_Compression) {
      case ioTIFF_CCITT1D: ctx.Compression = 2, ctx.Photomet = ioTIFF_WHITEISZERO, invert = true; break;
      case ioTIFF_G3FAX1D: ctx.Compression = 3, ctx.Photomet = ioTIFF_WHITEISZERO, invert = true; break;
      case ioTIFF_G3FAX2D: ctx.Compression = 3, ctx.T4Options = 1, ctx.Photomet = ioTIFF_WHITEISZERO, invert = true; break;
      case ioTIFF_G4FAX: ctx.Compression = 4, ctx.Photomet = ioTIFF_WHITEISZERO, invert = true; break;
      case ioTIFF_LZW: {
        // The function given in the parameters takes precedence over the global default. With
        // neither, the page is written uncompressed. Predictor 2 is provisional here and is
        // withdrawn further down for unsuitable rows.
        ctx.LZWCompFunc = reinterpret_cast<TTIFFLZWCompFunc>(
            p.TIFF_LZWCompFunc ? p.TIFF_LZWCompFunc : GetIEGlobalSettings().DefTIFF_LZWCOMPFUNC);
        if (ctx.LZWCompFunc) ctx.Compression = 5, ctx.Predictor = 2;
        else ctx.Compression = 1, ctx.Predictor = 1;
        break;
      }
      case ioTIFF_OLDJPEG:
      case ioTIFF_JPEG: {
        ctx.Compression = p.TIFF_Compression == ioTIFF_OLDJPEG ? 6 : 7;
        ctx.jpegquality = p.TIFF_JPEGQuality;
        ctx.jpegcolorspace = p.TIFF_JPEGColorSpace;
        switch (ctx.jpegcolorspace) {
          case ioJPEG_RGB: ctx.Photomet = ioTIFF_RGB; break;
          case ioJPEG_GRAYLEV: ctx.Photomet = ioTIFF_BLACKISZERO; break;
          case ioJPEG_YCbCr: ctx.Photomet = ioTIFF_YCBCR; break;
          case ioJPEG_CMYK: ctx.Photomet = ioTIFF_CMYK; break;
          // This JPEG colour space is not kept: the page is encoded and labelled as RGB.
          case ioJPEG_YCbCrK: ctx.Photomet = ioTIFF_RGB, ctx.jpegcolorspace = ioJPEG_RGB; break;
        }
        // The JPEG coder takes true colour only.
        if (Work->PixelFormat() != ie24RGB) convertTo(ie24RGB);
        // The encoder reads the bitmap, not palette indices. Dropping the quantiser also keeps the
        // depth at 8 bits and the colour map out of the file.
        ctx.qt.reset();
        break;
      }
      case ioTIFF_PACKBITS: ctx.Compression = 32773; break;
      case ioTIFF_ZIP:
      case ioTIFF_DEFLATE: ctx.Compression = 32946; break;
      default: ctx.Compression = 1; break;
    }
    // 18
    ctx.FillOrder = p.TIFF_FillOrder;
    if (Work->PixelFormat() != ie1g && ctx.Compression >= 2 && ctx.Compression <= 4) {
      // Fax codings are for bilevel rows only: the page is written uncompressed, as it was
      // going to be laid out.
      ctx.Compression = 1;
      invert = false;
      ctx.Photomet = before17;
    }
    // Depth actually written.
    switch (Work->PixelFormat()) {
      case ie1g: ctx.BitsPerSample = 1; break;
      case ie16g:
      case ie48RGB: ctx.BitsPerSample = 16; break;
      case ie24RGB:
        // Only quantised pages can have fewer than 8 bits or 16-bit grey here; direct colour is
        // written at 8 bits per sample.
        ctx.BitsPerSample = (ctx.Photomet == ioTIFF_BLACKISZERO || ctx.Photomet == ioTIFF_RGBPALETTE) && ctx.qt
                                ? std::clamp(p.BitsPerSample, 1, 16)
                                : 8;
        if (ctx.BitsPerSample > 8 && ctx.BitsPerSample != 16) ctx.BitsPerSample = 8;
        if (ctx.Photomet == ioTIFF_RGBPALETTE && ctx.BitsPerSample > 8) ctx.BitsPerSample = 8;
        break;
      default: ctx.BitsPerSample = 8; break;
    }
    // Reports the depth back to the caller, who may have asked for another.
    p.BitsPerSample = ctx.BitsPerSample;
    // Alpha with the compressions that carry it, on 3- or 4-sample rows.
    if (Work->HasAlphaChannel()) {
      TIEBitmap* a = Work->AlphaChannel();
      // Brings the Full flag up to date before it is read below, since a fully opaque alpha
      // channel is not stored.
      a->SyncFull();
      const int32_t P = ContextSamples(ctx.Photomet) < 3 && Work->PixelFormat() == ie24RGB &&
                                ctx.Photomet != ioTIFF_RGBPALETTE && ctx.Photomet != ioTIFF_BLACKISZERO
                            ? 3
                            : ContextSamples(ctx.Photomet);
      // Alpha needs rows of three or four samples, one of the three codings listed and a bitmap
      // whose row code interleaves it. In all other cases it is dropped without an error.
      ctx.hasalpha = !a->Full() && (P == 3 || P == 4) &&
                     (ctx.Compression == 1 || ctx.Compression == 5 || ctx.Compression == 32773) &&
                     ((Work->PixelFormat() == ie24RGB && (ctx.Photomet == ioTIFF_RGB || ctx.Photomet == ioTIFF_CMYK)) ||
                      Work->PixelFormat() == ieCMYK);
    }
    // 19: differencing only on 8-bit RGB rows without alpha.
    if (ctx.Predictor == 2 &&
        !(ctx.BitsPerSample == 8 && Work->PixelFormat() == ie24RGB && ctx.Photomet == ioTIFF_RGB && !Work->HasAlphaChannel()))
      ctx.Predictor = 1;
    if (ctx.Predictor == 0) ctx.Predictor = 1;
    // 20
    if (invert) {
      // Inversion works in place, so the caller's own bitmap is copied first. A bitmap made by an
      // earlier conversion can be inverted directly.
      if (Work == Bitmap) convertTo(ie1g);
      InvertBitmapBits(Work);
    }
  }

  // File frame.
  const int64_t start = Stream.GetPosition();
  int32_t result = 1;
  int64_t linkPos = 0;
  uint32_t linkValue = 0;
  if (Insert) {
    char hdr[4] = {0, 0, 0, 0};
    Stream.Read(hdr, 4);
    int32_t walked = 0;
    // Classic little-endian files only (BigTIFF has other offsets).
    if (hdr[0] != 'I' || hdr[1] != 'I' || hdr[2] != 42 || hdr[3] != 0 || !WalkForInsert(Stream, start, Params.TIFF_ImageIndex(), linkPos, linkValue, walked)) {
      aborting = true;
      return 0;
    }
    result = walked + 1;
    // New data goes after everything already in the stream; existing pages stay in place and only
    // one link changes.
    Stream.Seek(0, soEnd);
  } else {
    // Reserves the header, which is filled in once the directory's position is known.
    const uint8_t zeros[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    SafeStreamWrite(Stream, aborting, zeros, 8);
  }
  // Offsets count from the file's start: an insertion at a later position is relative to it.
  TMemoryStream temp;
  // Without a bitmap the tag values are collected in memory and placed behind the directory; with
  // one they go straight to the stream.
  TStream& out = Bitmap ? Stream : static_cast<TStream&>(temp);
  TIETIFFIFDWriter w;
  if (Params.EXIF_HasEXIFData) {
    WriteEXIFTags(w, out, Params, aborting);
  } else {
    WriteTerminatedString(w, out, 270, Params.TIFF_ImageDescription, aborting);
    if (IEFindEXIFAsRead(Params, ieedIFD0, 282) || IEFindEXIFAsRead(Params, ieedIFD0, 283)) {
      // A read file's resolution goes back with its terms and unit while it is unchanged.
      WriteEXIFResolutionTags(w, out, Params, aborting, true);
    } else {
      w.WriteSingleRational(out, 282, Params.DpiX(), aborting);
      w.WriteSingleRational(out, 283, Params.DpiY(), aborting);
      w.WriteSingleShort(296, 2);
    }
  }
  if (Work) {
    TIOParamsVals& p = Params;
    const TIEPixelFormat pf = Work->PixelFormat();
    w.WriteSingleLong(256, uint32_t(Work->Width()));
    w.WriteSingleLong(257, uint32_t(Work->Height()));
    const uint16_t b = uint16_t(ctx.BitsPerSample);
    const int32_t spp = pf == ie1g ? 1 : ContextSamples(ctx.Photomet == ioTIFF_WHITEISZERO ? ioTIFF_BLACKISZERO : ctx.Photomet);
    std::vector<uint16_t> bpsv(size_t(spp + (ctx.hasalpha ? 1 : 0)), b);
    if (bpsv.size() <= 2) {
      if (bpsv.size() == 1) w.WriteSingleShort(258, b);
      else w.WriteMultiShort(out, 258, bpsv, aborting);
    } else {
      w.WriteMultiShort(out, 258, bpsv, aborting);
    }
    w.WriteSingleShort(259, uint16_t(ctx.Compression));
    uint16_t ph;
    if (pf == ie1g) {
      // Fax pages have had their bits inverted and are labelled 0, white as zero; other bilevel
      // pages are labelled 1.
      ph = ctx.Photomet == ioTIFF_WHITEISZERO ? 0 : 1;
    } else {
      switch (ctx.Photomet) {
        case ioTIFF_BLACKISZERO: ph = 1; break;
        case ioTIFF_RGBPALETTE: ph = 3; break;
        case ioTIFF_CMYK: ph = 5; break;
        case ioTIFF_YCBCR: ph = 6; break;
        case ioTIFF_CIELAB: ph = 8; break;
        default: ph = 2; break;
      }
    }
    w.WriteSingleShort(262, ph);
    WriteTerminatedString(w, out, 269, p.TIFF_DocumentName, aborting);
    if (ctx.Compression >= 2 && ctx.Compression <= 4) {
      // The bit order given to the fax encoders has to be recorded, or a reader could take the
      // codes in the wrong direction.
      w.WriteSingleShort(266, uint16_t(ctx.FillOrder));
      w.WriteSingleShort(284, 1);
      w.WriteSingleShort(327, 0);
    }
    if (ctx.Compression == 6) WriteTIFFOldJPEG(out, Work, ctx, w, aborting);
    else WriteTIFFImageData(out, Work, ctx, w, Progress, aborting);
    if (!aborting) {
      w.WriteSingleShort(277, uint16_t(spp + (ctx.hasalpha ? 1 : 0)));
      // The alpha is stored as it is, not premultiplied: unassociated (2).
      if (ctx.hasalpha) w.WriteSingleShort(338, 2);
      if (ctx.Predictor == 2) w.WriteSingleShort(317, 2);
      WriteTerminatedString(w, out, 285, p.TIFF_PageName, aborting);
      if (p.TIFF_XPos != 0) w.WriteSingleRational(out, 286, p.TIFF_XPos, aborting);
      if (p.TIFF_YPos != 0) w.WriteSingleRational(out, 287, p.TIFF_YPos, aborting);
      if (ctx.Compression == 3) w.WriteSingleLong(292, uint32_t(ctx.T4Options));
      if (ctx.Compression == 4) w.WriteSingleLong(292, 0);
      if (ctx.Compression == 3 || ctx.Compression == 4) w.WriteSingleLong(293, 0);
      w.WriteSingleLong(254, uint32_t(p.TIFF_NewSubfileType));
      // A negative value means not set. If only one is set the other is written as 0: page number
      // 2 with a count of -1 gives 2, 0.
      if (p.TIFF_PageNumber >= 0 || p.TIFF_PageCount >= 0)
        w.WriteMultiShort(out, 297, {uint16_t(std::max(0, p.TIFF_PageNumber)), uint16_t(std::max(0, p.TIFF_PageCount))},
                          aborting);
      WriteTIFFIPTC(out, w, p, aborting);
      WriteTIFFXMP(out, w, p, aborting);
      WriteTIFFAnnotations(out, w, p, aborting);
      WriteTIFFICC(out, w, p, aborting);
      if (!p.TIFF_PhotoshopImageResources.empty())
        w.WriteArrayOfByte(out, 34377, 1, p.TIFF_PhotoshopImageResources, aborting);
      if (!p.TIFF_PhotoshopImageSourceData.empty())
        w.WriteArrayOfByte(out, 37724, 7, p.TIFF_PhotoshopImageSourceData, aborting);
      if (ctx.Photomet == ioTIFF_RGBPALETTE && ctx.qt) {
        // The map holds all reds, then all greens, then all blues. With 4 bits n is 16, so colour
        // 5 lies at 5, 21 and 37. Bytes are widened by 257, and entries beyond the quantiser's map
        // stay 0.
        const size_t n = size_t(1) << ctx.BitsPerSample;
        std::vector<uint16_t> cm(3 * n, 0);
        for (size_t i = 0; i < n && i < ctx.qtMap.size(); ++i) {
          cm[i] = uint16_t(ctx.qtMap[i].r * 257);
          cm[n + i] = uint16_t(ctx.qtMap[i].g * 257);
          cm[2 * n + i] = uint16_t(ctx.qtMap[i].b * 257);
        }
        w.WriteMultiShort(out, 320, cm, aborting);
      }
    }
  }
  // The directory.
  const int64_t ifdPos = AlignStreamToWord(Stream, aborting);
  // The directory's position is known only now, after the data, so the header is completed here.
  if (!Insert) {
    Stream.Seek(start, soBeginning);
    const uint8_t hdr[4] = {'I', 'I', 42, 0};
    SafeStreamWrite(Stream, aborting, hdr, 4);
    const uint32_t pos = uint32_t(ifdPos - start);
    SafeStreamWrite(Stream, aborting, &pos, 4);
  } else {
    // The preceding link now leads to the new directory, which in turn gets the old value as its
    // own link. Inserting N at index 1 of A, B gives A, N, B.
    Stream.Seek(linkPos, soBeginning);
    const uint32_t pos = uint32_t(ifdPos - start);
    SafeStreamWrite(Stream, aborting, &pos, 4);
  }
  // The patch above moved the stream back, so it returns to the reserved place before the
  // directory is written.
  Stream.Seek(ifdPos, soBeginning);
  w.WriteIFD(Stream, aborting, Insert ? linkValue : 0);
  if (!Bitmap && temp.GetSize() > 0) {
    // The collected values follow the directory directly: 2 bytes of count, 12 per entry and 4 of
    // link, so five entries put them 66 bytes after its start. Their offsets counted from the
    // start of temp and have to be shifted by this position.
    const int64_t dataPos = ifdPos + 2 + 12 * int64_t(w.Count()) + 4;
    RelocateIFD(Stream, temp, true, dataPos - start, ifdPos, &Params.EXIF_MakerNote());
    Stream.Seek(dataPos, soBeginning);
    SafeStreamWrite(Stream, aborting, temp.Memory(), int32_t(temp.GetSize()));
  }
  return result;
}

// ---------------------------------------------------------------------------------------
// Page deletion

namespace {

// Reads the source in its own byte order. memcpy allows odd addresses; there is no range check
// here, so callers test the position first.
struct TSrcFile {
  const uint8_t* data;
  int64_t size;
  bool big;
  uint16_t W(int64_t at) const {
    uint16_t v;
    std::memcpy(&v, data + at, 2);
    return big ? SwapWord(v) : v;
  }
  uint32_t D(int64_t at) const {
    uint32_t v;
    std::memcpy(&v, data + at, 4);
    return big ? SwapDWord(v) : v;
  }
};

// The rebuilt file, in the source's byte order so that copied values need no conversion. PutW and
// PutD overwrite existing bytes and do not grow the vector.
struct TOutFile {
  std::vector<uint8_t> bytes;
  bool big;
  // Blocks start at even positions; an odd length is completed with one zero byte.
  int64_t Align() {
    if (bytes.size() & 1) bytes.push_back(0);
    return int64_t(bytes.size());
  }
  void PutW(int64_t at, uint16_t v) {
    if (big) v = SwapWord(v);
    std::memcpy(bytes.data() + at, &v, 2);
  }
  void PutD(int64_t at, uint32_t v) {
    if (big) v = SwapDWord(v);
    std::memcpy(bytes.data() + at, &v, 4);
  }
  int64_t Append(const uint8_t* p, int64_t n) {
    const int64_t at = Align();
    bytes.insert(bytes.end(), p, p + n);
    return at;
  }
};

bool IsOffsetTag(uint16_t tag) { return tag == 273 || tag == 324; }
bool IsSubIFDTag(uint16_t tag) { return tag == 34665 || tag == 34853 || tag == 40965; }

int64_t CopyIFD(const TSrcFile& src, TOutFile& out, uint32_t off, int32_t depth, std::set<uint32_t>& seen,
                uint32_t* nextOut);

// Copies a chain of sub-directories (a SubIFDs entry may start one) and links the copies;
// the first copy's position, or -1.
int64_t CopyIFDChain(const TSrcFile& src, TOutFile& out, uint32_t off, int32_t depth, std::set<uint32_t>& seen) {
  int64_t head = -1, link = -1;
  for (uint32_t cur = off; cur != 0;) {
    uint32_t next = 0;
    const int64_t at = CopyIFD(src, out, cur, depth, seen, &next);
    if (at < 0) return -1;
    if (head < 0) head = at;
    if (link >= 0) out.PutD(link, uint32_t(at));
    uint16_t n = 0;
    std::memcpy(&n, out.bytes.data() + at, 2);
    link = at + 2 + 12 * int64_t(out.big ? SwapWord(n) : n);
    // A chain that comes back to a directory already copied, or points outside the file,
    // ends there.
    cur = seen.count(next) || next < 8 || int64_t(next) + 2 > src.size ? 0 : next;
  }
  return head;
}

// Copies the directory at off (with its values, strips and sub-directories) into out;
// returns its new position, or -1 when something lies outside the source.
int64_t CopyIFD(const TSrcFile& src, TOutFile& out, uint32_t off, int32_t depth, std::set<uint32_t>& seen,
                uint32_t* nextOut) {
  // The depth limit bounds the recursion. The shared seen set refuses a directory reached twice,
  // whether by a loop or by two pointers.
  if (depth > 4 || !seen.insert(off).second) return -1;
  if (int64_t(off) + 2 > src.size) return -1;
  const uint16_t n = src.W(off);
  const int64_t entries = int64_t(off) + 2;
  if (entries + 12 * int64_t(n) + 4 > src.size) return -1;
  if (nextOut) *nextOut = src.D(entries + 12 * int64_t(n));
  std::vector<uint8_t> ifd(src.data + entries, src.data + entries + 12 * int64_t(n));
  auto entryAt = [&](int32_t i) { return ifd.data() + 12 * i; };
  auto getW = [&](const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return src.big ? SwapWord(v) : v;
  };
  auto getD = [&](const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return src.big ? SwapDWord(v) : v;
  };
  auto putD = [&](uint8_t* p, uint32_t v) {
    if (src.big) v = SwapDWord(v);
    std::memcpy(p, &v, 4);
  };
  auto findTag = [&](uint16_t t) -> int32_t {
    for (int32_t i = 0; i < n; ++i)
      if (getW(entryAt(i)) == t) return i;
    return -1;
  };
  // Item k of an integer entry (SHORT or LONG), from the entry or the source.
  auto item = [&](int32_t i, uint32_t k, int64_t& v) -> bool {
    const uint8_t* e = entryAt(i);
    const uint16_t type = getW(e + 2);
    const uint32_t cnt = getD(e + 4);
    const int32_t sz = type == 3 ? 2 : type == 4 ? 4 : 0;
    if (!sz || k >= cnt) return false;
    const int64_t len = int64_t(sz) * cnt;
    const uint8_t* p;
    if (len <= 4) p = e + 8 + sz * k;
    else {
      const int64_t at = int64_t(getD(e + 8)) + int64_t(sz) * k;
      if (at + sz > src.size) return false;
      p = src.data + at;
    }
    v = sz == 2 ? getW(p) : getD(p);
    return true;
  };

  for (int32_t i = 0; i < n; ++i) {
    uint8_t* e = entryAt(i);
    const uint16_t tag = getW(e);
    const uint16_t type = getW(e + 2);
    const uint32_t cnt = getD(e + 4);
    const int64_t len = int64_t(TIFFFieldTypeSize(type)) * cnt;
    if (IsOffsetTag(tag)) {
      // Strip offsets and tile offsets each need their own table of byte counts; without it the
      // length of the data is unknown and the copy fails.
      const int32_t ci = findTag(tag == 273 ? 279 : 325);
      if (ci < 0 || (type != 3 && type != 4)) return -1;
      // The offsets must lie in the file before anything is sized by their count.
      if (int64_t(cnt) * (type == 3 ? 2 : 4) > src.size) return -1;
      std::vector<uint32_t> newOffs(cnt);
      for (uint32_t k = 0; k < cnt; ++k) {
        int64_t o = 0, c = 0;
        if (!item(i, k, o) || !item(ci, k, c)) return -1;
        if (o + c > src.size) return -1;
        // Each strip is copied separately, so gaps between strips disappear and the count table
        // remains valid unchanged.
        newOffs[k] = uint32_t(out.Append(src.data + o, c));
      }
      // Offsets are written as LONGs: the new positions may not fit in 16 bits.
      e[2] = 0, e[3] = 0;
      const uint16_t longType = src.big ? SwapWord(4) : 4;
      std::memcpy(e + 2, &longType, 2);
      if (cnt == 1) {
        putD(e + 8, newOffs[0]);
      } else {
        const int64_t at = out.Align();
        out.bytes.resize(size_t(at + 4 * int64_t(cnt)));
        for (uint32_t k = 0; k < cnt; ++k) out.PutD(at + 4 * k, newOffs[k]);
        putD(e + 8, uint32_t(at));
      }
      continue;
    }
    if (tag == 513) {
      // An old-style JPEG stream travels with its page.
      const int32_t li = findTag(514);
      int64_t o = getD(e + 8), c = 0;
      if (li >= 0 && item(li, 0, c) && o + c <= src.size && c > 0) putD(e + 8, uint32_t(out.Append(src.data + o, c)));
      continue;
    }
    if (IsSubIFDTag(tag) && (type == 4 || type == 13) && cnt == 1) {
      const uint32_t sub = getD(e + 8);
      if (sub == 0) continue;
      // Such an entry points to a single directory; its next link is not followed, and the copy's
      // link stays zero.
      const int64_t at = CopyIFD(src, out, sub, depth + 1, seen, nullptr);
      if (at < 0) return -1;
      putD(e + 8, uint32_t(at));
      continue;
    }
    if (tag == 330 && (type == 4 || type == 13) && cnt >= 1) {
      // SubIFDs: every pointer of the array follows its directory (and that one's chain).
      if (int64_t(cnt) * 4 > src.size) return -1;
      // One pointer lies in the entry itself; several lie in an array elsewhere, which is checked
      // against the file size before it is read.
      const int64_t arrayAt = cnt == 1 ? -1 : int64_t(getD(e + 8));
      if (arrayAt >= 0 && arrayAt + 4 * int64_t(cnt) > src.size) return -1;
      std::vector<uint32_t> subs(cnt);
      for (uint32_t k = 0; k < cnt; ++k) {
        const uint32_t sub = cnt == 1 ? getD(e + 8) : src.D(arrayAt + 4 * int64_t(k));
        // Null pointers keep their place in the array as zeros.
        if (sub == 0) continue;
        const int64_t at = CopyIFDChain(src, out, sub, depth + 1, seen);
        if (at < 0) return -1;
        subs[k] = uint32_t(at);
      }
      if (cnt == 1) {
        putD(e + 8, subs[0]);
      } else {
        const int64_t at = out.Align();
        out.bytes.resize(size_t(at + 4 * int64_t(cnt)));
        for (uint32_t k = 0; k < cnt; ++k) out.PutD(at + 4 * k, subs[k]);
        putD(e + 8, uint32_t(at));
      }
      continue;
    }
    if (len <= 4) continue;  // the value lies in the entry
    const int64_t o = getD(e + 8);
    if (o + len > src.size) return -1;
    // Unrecognised tags are carried along as raw bytes. Offsets hidden inside them are not
    // adjusted, except in the maker note below.
    const int64_t at = out.Append(src.data + o, len);
    putD(e + 8, uint32_t(at));
    // A maker note's offsets that count from the file's header move with it, as the
    // pointers above do; those that count from the note itself stay.
    if (tag == 37500) IERebaseMakerNote(out.bytes.data() + at, len, o, at, !src.big);
  }
  const int64_t at = out.Align();
  out.bytes.resize(size_t(at + 2));
  out.PutW(at, n);
  out.bytes.insert(out.bytes.end(), ifd.begin(), ifd.end());
  out.bytes.resize(out.bytes.size() + 4, 0);
  return at;
}

}  // namespace

// Rebuilds the file without the listed pages and returns how many remain. Indexes count from 0 and
// may be unsorted or repeated; those past the end have no effect. Deleting index 1 of three pages
// links page 0 to page 2 and returns 2. A return of 0 leaves the bytes as they were, with the
// stream at its starting position.
int32_t DeleteTIFFImages(TStream& Stream, const std::vector<int32_t>& Indexes) {
  const int64_t start = Stream.GetPosition();
  const int64_t total = Stream.GetSize() - start;
  if (total < 8) return 0;
  std::vector<uint8_t> data(static_cast<size_t>(total));
  Stream.ReadBuffer(data.data(), total);
  Stream.Seek(start, soBeginning);
  const bool ii = data[0] == 'I' && data[1] == 'I', mm = data[0] == 'M' && data[1] == 'M';
  if (!ii && !mm) return 0;
  TSrcFile src{data.data(), total, mm};
  if (src.W(2) != 42) return 0;  // classic TIFF only
  TOutFile out;
  out.big = mm;
  out.bytes.reserve(size_t(total));
  // Keeps the byte order mark and the signature; the first-directory offset is zero until a page
  // has been copied.
  out.bytes.assign(data.begin(), data.begin() + 4);
  out.bytes.resize(8, 0);
  // Canon's raw files extend the header: "CR", the version and the offset of the raw
  // image's directory. Readers take the file for one only with these bytes, so they are
  // kept, the offset following its directory.
  const bool cr2 = total >= 16 && src.D(4) >= 16 && data[8] == 'C' && data[9] == 'R';
  if (cr2) {
    out.bytes.insert(out.bytes.end(), data.begin() + 8, data.begin() + 12);
    out.bytes.resize(16, 0);
  }
  std::map<uint32_t, uint32_t> moved;  // directories of the chain: old place -> new
  // The header's offset field is treated like any directory link, so the first kept page needs no
  // special case even when page 0 is deleted.
  int64_t link = 4;
  uint32_t cur = src.D(4);
  // chain holds every page visited, dropped ones included; seen holds the directories copied,
  // sub-directories included. A page already copied as another page's sub-directory therefore
  // makes the deletion fail.
  std::set<uint32_t> chain, seen;
  int32_t index = 0, kept = 0;
  std::vector<int32_t> del(Indexes);
  std::sort(del.begin(), del.end());
  while (cur != 0) {
    if (!chain.insert(cur).second) return 0;  // a chain that loops
    if (cur < 8 || int64_t(cur) + 2 > total) return 0;
    if (src.W(cur) == 0) break;  // an empty directory ends the chain for every reader
    const bool drop = std::binary_search(del.begin(), del.end(), index);
    uint32_t next = 0;
    // Only the link of a dropped page is read. Its data stays behind unless a kept page refers to
    // it as well.
    if (drop) {
      if (int64_t(cur) + 2 > total) return 0;
      const int64_t nl = int64_t(cur) + 2 + 12 * int64_t(src.W(cur));
      if (nl + 4 > total) return 0;
      next = src.D(nl);
    } else {
      const int64_t at = CopyIFD(src, out, cur, 0, seen, &next);
      if (at < 0) return 0;
      moved[cur] = uint32_t(at);
      out.PutD(link, uint32_t(at));
      // The link to patch for the next kept page comes after the entries of the copy, whose count
      // is stored in the file's byte order.
      link = at + 2 + 12 * int64_t(out.big ? SwapWord(*reinterpret_cast<uint16_t*>(out.bytes.data() + at))
                                           : *reinterpret_cast<uint16_t*>(out.bytes.data() + at));
      ++kept;
    }
    cur = next;
    ++index;
  }
  // A TIFF needs one image: deleting every page is refused like damage.
  if (kept == 0) return 0;
  out.PutD(link, 0);
  if (cr2) {
    // With the raw image deleted the file is a plain TIFF: no header names a directory
    // that is gone.
    const auto raw = moved.find(src.D(12));
    if (raw != moved.end()) out.PutD(12, raw->second);
    else std::fill(out.bytes.begin() + 8, out.bytes.begin() + 16, uint8_t(0));
  }
  // Only reached with a complete result in memory. Bytes before the starting position are kept,
  // and everything after it is replaced.
  Stream.SetSize(start);
  Stream.Seek(start, soBeginning);
  Stream.WriteBuffer(out.bytes.data(), int64_t(out.bytes.size()));
  return kept;
}

int32_t DeleteTIFFImage(TStream& Stream, int32_t Index) { return DeleteTIFFImages(Stream, {Index}); }

// ---------------------------------------------------------------------------------------
// Probes

bool IsTIFFStream(TStream& Stream) {
  // The position is restored on every path, so the stream can be handed to another probe or to a
  // reader. Errors thrown while reading count as a plain no.
  const int64_t pos = Stream.GetPosition();
  bool ok = false;
  try {
    // More than 20 bytes are required before parsing; then the first directory must hold both
    // dimension tags, 256 and 257.
    if (Stream.GetSize() - pos > 20) {
      TIETIFFIFDReader r;
      int32_t numi = 0;
      ok = ReadTIFFHeaderAndIFD(Stream, numi, 0, r) && r.FindTAG(256) >= 0 && r.FindTAG(257) >= 0;
    }
  } catch (...) {
    ok = false;
  }
  Stream.Seek(pos, soBeginning);
  return ok;
}

// Judges by the first directory alone and restores the position. Any one of three signs is enough:
// tag 50706 with four bytes, one of two photometric values, or a small image accompanied by tags
// 330 and 37398.
bool IsCameraRawTIFF(TStream& Stream) {
  const int64_t pos = Stream.GetPosition();
  bool raw = false;
  try {
    TIETIFFIFDReader r;
    int32_t numi = 0;
    if (ReadTIFFHeaderAndIFD(Stream, numi, 0, r) && !r.IsBigTIFF) {
      const int32_t dng = r.FindTAG(50706);
      if (dng >= 0 && r.GetDataType(dng) == 1 && r.GetDataNum(dng) == 4) raw = true;
      const int32_t ph = r.FindTAG(262);
      if (!raw && ph >= 0 && r.GetDataType(ph) == 3 && r.GetDataNum(ph) == 1) {
        const int64_t v = r.GetItem(ph, 0);
        raw = v == 32803 || v == 34892;
      }
      if (!raw && r.FindTAG(330) >= 0 && r.FindTAG(37398) >= 0) {
        const int64_t w = r.ReadInteger(256, 0, 0), h = r.ReadInteger(257, 0, 0);
        // Both sides must be under 200 pixels, so a 160 x 120 first image qualifies and a 4000 x
        // 3000 one with the same tags does not.
        raw = w < 200 && h < 200;
      }
    }
  } catch (...) {
    raw = false;
  }
  Stream.Seek(pos, soBeginning);
  return raw;
}
