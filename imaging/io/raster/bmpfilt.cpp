/*
 * Turns BMP data into a bitmap and back. The decoder works through the stream in file order (file
 * header, info header, masks, colour table, pixels), fills IOParams on the way, and only then
 * allocates the bitmap and expands RLE code or raw rows into it. The encoder writes headers with
 * blank size fields, then the table and the rows bottom-up, and goes back to fill in the headers
 * once the lengths are known. Both report failure through the shared abort flag rather than by
 * exception, and both measure file offsets from the stream position they were called at.
 */
#include "imaging/io/raster/bmpfilt.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/core/bitmap/IEBitmapBits.h"
#include "imaging/core/bitmap/IEQuantizer.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/core/util/IEStreams.h"
#include "imaging/io/raster/RasterCodecSupport.h"

using namespace rastercodec;

namespace {

// One colour field of a bit-field pixel: the bits of its mask from the lowest set one, as
// many as follow without a gap (at most 32), scaled to 8 bits: wider fields keep their top
// 8 bits, narrower ones repeat their bits (5 bits abcde give abcdeabc), so that 0 and the
// field's maximum become 0 and 255.
struct TBitField {
  // Mask 0 leaves Width at 0, which stands for "no such field". Bits above a gap in the mask are
  // ignored: 0x7C00 gives Shift 10 and Width 5.
  uint32_t Mask = 0;
  int32_t Shift = 0;
  int32_t Width = 0;

  // The zero test has to come first, because the search for the lowest set bit ends only when
  // there is one.
  explicit TBitField(uint32_t M = 0) : Mask(M) {
    if (!M) return;
    while (!((M >> Shift) & 1)) ++Shift;
    while (Shift + Width < 32 && ((M >> (Shift + Width)) & 1)) ++Width;
  }
  // Takes the whole pixel value, not the shifted field. A 5-bit field holding 22 (10110) is
  // repeated to the 10 bits 1011010110 and cut back to 10110101, which is 181; a 1-bit field gives
  // 0 or 255.
  uint8_t Get(uint32_t v) const {
    // Without this return an empty field would keep the loop below running for good, since filled
    // would grow by 0.
    if (!Width) return 0;
    // 64-bit arithmetic, because a mask may be 32 bits wide and shifting a 32-bit value by 32 is
    // undefined.
    const uint64_t max = (uint64_t(1) << Width) - 1;
    const uint64_t x = (uint64_t(v) >> Shift) & max;
    if (Width >= 8) return uint8_t(x >> (Width - 8));
    uint64_t r = 0;
    int32_t filled = 0;
    for (; filled < 8; filled += Width) r = r << Width | x;
    return uint8_t(r >> (filled - 8));
  }
};

// The 256 colours an index can take: the file's table, black beyond it.
struct TIndexColors {
  // The full 256 entries let any byte from the pixel data serve as an index without a range check,
  // even when the file's table is shorter.
  TRGB c[256] = {};
  explicit TIndexColors(const TIOParamsVals& p) {
    const int32_t n = std::min(p.ColorMapCount(), 256);
    if (n > 0) std::memcpy(c, p.ColorMap(), size_t(n) * sizeof(TRGB));
  }
};

bool IsBlack(const TRGB& c) { return c.r == 0 && c.g == 0 && c.b == 0; }
bool IsWhite(const TRGB& c) { return c.r == 255 && c.g == 255 && c.b == 255; }

// Writes pixel values into the rows of an RLE picture. Pixels beyond the last column land
// on the last column (RLE8) or are dropped (RLE4).
class TRLETarget {
 public:
  // Keeps a reference to Map, so the colour table must outlive the target. ToIndex stores the
  // index itself, one byte per pixel; otherwise the mapped colour is stored in three bytes.
  TRLETarget(TIEBitmap* B, int32_t W, int32_t H, int32_t FlipBase, bool Four, bool ToIndex, const TIndexColors& Map)
      : fB(B), fW(W), fH(H), fFlip(FlipBase), fFour(Four), fIndex(ToIndex), fMap(Map) {}
  void MoveTo(int32_t Row) { fRow = Row >= 0 && Row < fH ? fB->ScanLine(std::abs(fFlip - Row)) : nullptr; }
  void Put(int64_t x, uint8_t v) {
    if (!fRow) return;
    if (x >= fW) {
      if (fFour) return;
      x = fW - 1;
    }
    if (fIndex) fRow[x] = v;
    else std::memcpy(fRow + x * 3, &fMap.c[v], 3);
  }

 private:
  TIEBitmap* fB;
  int32_t fW, fH, fFlip;
  bool fFour, fIndex;
  const TIndexColors& fMap;
  uint8_t* fRow = nullptr;
};

// Decodes an RLE4 or RLE8 block. False when the data ends while rows above the last one
// remain (a cut file); pixels the code skips keep index 0.
bool DecodeRLE(const uint8_t* d, int64_t n, TRLETarget& t, int32_t Height, TRowProgress& prog, TAbortFlag& ab,
               bool Four) {
  int32_t r = Height - 1;
  int64_t x = 0, i = 0;
  t.MoveTo(r);
  while (true) {
    // Data may end without the end-of-bitmap code: that counts as complete once row 0 has been
    // reached, and as cut short before that.
    if (i + 2 > n) return r <= 0;
    const uint8_t a = d[i], b = d[i + 1];
    i += 2;
    if (a > 0) {
      // An RLE4 run alternates the two nibbles, high one first: the bytes 05 12 give the pixels 1
      // 2 1 2 1.
      for (int32_t k = 0; k < a; ++k, ++x) t.Put(x, Four ? uint8_t((k & 1) ? b & 15 : b >> 4) : b);
      continue;
    }
    if (b == 0) {
      // End of line. Moving on from row 0 finishes the picture, even if more code follows.
      if (--r < 0) return true;
      x = 0;
      t.MoveTo(r);
      prog.Report(Height - r);
      // True here only means that the data was not cut; the caller learns of the abort from the
      // flag itself.
      if (ab.Get()) return true;
    } else if (b == 1) {
      return true;
    } else if (b == 2) {
      if (i + 2 > n) return r <= 0;
      // Delta escape: the next two bytes move the position right and onward in row order. x is
      // kept, not reset, as the move is relative to the current column.
      x += d[i];
      r -= d[i + 1];
      i += 2;
      if (r < 0) return true;
      t.MoveTo(r);
    } else {
      // Literal pixels, b of them (3 or more). RLE4 packs two per byte, so 5 pixels take 3 bytes.
      const int64_t bytes = Four ? (b + 1) / 2 : b;
      const int64_t avail = std::min<int64_t>(bytes, n - i);
      for (int32_t k = 0; k < b; ++k, ++x) {
        const int64_t at = Four ? k / 2 : k;
        // Literals that are there are still written before a cut is reported, so a damaged file
        // shows as much as it holds.
        if (at >= avail) return r <= 0;
        const uint8_t v = d[i + at];
        t.Put(x, Four ? uint8_t((k & 1) ? v & 15 : v >> 4) : v);
      }
      // Literal data is padded to an even length, so 3 bytes advance by 4. If the padding byte is
      // missing at the end, i passes n by one and the check at the top of the loop stops there.
      i += bytes + (bytes & 1);
    }
  }
}

}  // namespace

// The parameters are filled before the layout is judged and before any allocation, so they can
// hold the header's values even when Aborting ends up set. The numbered steps depend on the stream
// position left by the one before them.
void DecodeBMPStream(TStream& Stream, TIEBitmap* Bitmap, int64_t Size, TIOParamsVals& IOParams,
                     TProgressRec& Progress, bool Preview, bool NoFileHeader,
                     std::unique_ptr<TIEMask>& AlphaChannel, bool IgnoreAlpha) {
  TAbortFlag ab(Progress);
  try {
    // The file header's pixel offset counts from here, not from the start of the stream, so a BMP
    // embedded in a larger stream decodes too.
    const int64_t start = Stream.GetPosition();
    const int64_t streamEnd = Stream.GetSize();
    // 1.-4. The file header.
    uint32_t bfOffBits = 0;
    if (IOParams.IsResource || NoFileHeader) {
      if (Size < 1) Size = streamEnd - start;
    } else {
      uint8_t fh[14];
      // Fourteen bytes also suffice for the bare-header test, whose furthest read is the plane
      // count in bytes 12 and 13.
      if (!ReadExact(Stream, fh, 14)) return ab.Set();
      if (fh[0] == 'B' && fh[1] == 'M') {
        const uint32_t bfSize = U32(fh + 2);
        bfOffBits = U32(fh + 10);
        // A size given by the caller takes precedence over the one in the file.
        if (bfSize > 0 && Size < 1) Size = bfSize;
      } else if (IsBareInfoHeader(fh)) {
        // A device-independent bitmap without its file header (as the clipboard holds it,
        // and as .dib files are often saved): the pixels follow the table and masks.
        Stream.SetPosition(start);
        if (Size < 1) Size = streamEnd - start;
      } else {
        return ab.Set();
      }
    }
    // 5.-7. The info header.
    const int64_t headerStart = Stream.GetPosition();
    // Zeroed so that fields beyond the end of a short header read as 0: a 16-byte header then
    // means no compression, no stated colours and default resolution.
    uint8_t h[64] = {};
    if (!ReadExact(Stream, h, 4)) return ab.Set();
    const uint32_t biSize = U32(h);
    // Fewer than 16 bytes hold no size and depth; more than the stream holds is damage.
    if ((biSize != 12 && biSize < 16) || int64_t(biSize) > streamEnd - headerStart) return ab.Set();
    IOParams.FreeColorMap();
    int64_t width = 0, height = 0;
    int32_t bits = 0;
    uint32_t compression = 0, clrUsed = 0, sizeImage = 0;
    bool topDown = false, statedColors = false;
    uint32_t masks[4] = {0, 0, 0, 0};
    bool headerMasks = false;
    const TIEImagingGlobalSettings& gs = GetIEGlobalSettings();
    // The core header has 16-bit unsigned sizes, no compression and no colour count. Its rows are
    // therefore bottom-up, and up to 8 bits its table is always full: 4 bits mean 16 entries of 3
    // bytes, 48 in all.
    if (biSize == 12) {
      if (!ReadExact(Stream, h + 4, 8)) return ab.Set();
      IOParams.BMP_Version = ioBMP_BMOS2V1;
      width = U16(h + 4);
      height = U16(h + 6);
      bits = U16(h + 10);
      IOParams.SetDpiX(gs.DefaultDPIX);
      IOParams.SetDpiY(gs.DefaultDPIY);
      if (bits <= 8) {
        const int32_t n = 1 << bits;
        std::vector<TRGB> map(static_cast<size_t>(n));
        if (!ReadExact(Stream, map.data(), int64_t(n) * 3)) return ab.Set();
        IOParams.SetColorMap(map.data(), n);
      }
    } else {
      const int64_t n = std::min<int64_t>(64, biSize);
      if (!ReadExact(Stream, h + 4, n - 4)) return ab.Set();
      // Skips whatever a longer header holds past the 64 bytes kept, so that the masks or table
      // are read from the right place.
      Stream.SetPosition(headerStart + biSize);
      IOParams.BMP_Version = biSize == 64 ? ioBMP_BMOS2V2 : biSize == 40 ? ioBMP_BM3 : ioBMP_BM;
      width = I32(h + 4);
      const int32_t bh = I32(h + 8);
      // INT32_MIN has no positive counterpart in 32 bits, so it must be refused before the
      // height's sign is removed.
      if (bh == INT32_MIN || width < 0) return ab.Set();
      topDown = bh < 0;
      height = std::abs(bh);
      bits = U16(h + 14);
      compression = U32(h + 16);
      sizeImage = U32(h + 20);
      IOParams.SetDpiX(PpmToDpi(I32(h + 24), gs.DefaultDPIX));
      IOParams.SetDpiY(PpmToDpi(I32(h + 28), gs.DefaultDPIY));
      clrUsed = U32(h + 32);
      // Has to be noted before the next two lines replace the count: the offset check further down
      // trusts a table length only if the file gave one.
      statedColors = clrUsed != 0;
      // A count above 256 is treated as not given, so 300 colours at 8 bits become the full 256
      // and the table read stays bounded.
      if (clrUsed > 256) clrUsed = 0;
      if (clrUsed == 0 && bits <= 8) clrUsed = 1u << bits;
      if (compression == 3) {
        // Headers of 52 bytes or more hold the masks themselves (from 56 bytes the alpha
        // mask too); the 40-byte header is followed by them.
        if (biSize >= 52) {
          headerMasks = true;
          for (int k = 0; k < 3; ++k) masks[k] = U32(h + 40 + 4 * k);
          if (biSize >= 56) masks[3] = U32(h + 52);
        } else {
          // These 12 bytes lie between the header and whatever comes next; reading them also moves
          // the stream on to the pixels when the file gives no offset.
          uint8_t m[12];
          if (!ReadExact(Stream, m, 12)) return ab.Set();
          for (int k = 0; k < 3; ++k) masks[k] = U32(m + 4 * k);
        }
      }
      if (clrUsed > 0 && bits <= 8) {
        std::vector<uint8_t> quads(static_cast<size_t>(clrUsed) * 4);
        if (!ReadExact(Stream, quads.data(), int64_t(quads.size()))) return ab.Set();
        std::vector<TRGB> map(clrUsed);
        // File entries are blue, green, red and a reserved byte; the first three go into TRGB in
        // that order and the fourth is dropped.
        for (uint32_t k = 0; k < clrUsed; ++k) map[k] = TRGB{quads[k * 4], quads[k * 4 + 1], quads[k * 4 + 2]};
        IOParams.SetColorMap(map.data(), int32_t(clrUsed));
      }
    }
    (void)headerMasks;
    // 8.
    IOParams.Width = IOParams.OriginalWidth = int32_t(width);
    IOParams.Height = IOParams.OriginalHeight = int32_t(height);
    IOParams.SetImageCount(1);
    if (compression == 0 || compression == 3) IOParams.BMP_Compression = ioBMP_UNCOMPRESSED;
    else if (compression == 1 || compression == 2) IOParams.BMP_Compression = ioBMP_RLE;
    // 9.
    // A pixel offset that points back into a colour table whose length the header states is
    // a writer's miscount: the pixels follow the table.
    const bool intoTable = statedColors && bits <= 8 && IOParams.ColorMapCount() > 0 &&
                           start + int64_t(bfOffBits) < Stream.GetPosition();
    // With a 40-byte header and 256 stated colours the table ends at byte 1078, so an offset of 54
    // is ignored and reading goes on at 1078. An offset of 0 also leaves the stream where it is.
    if (bfOffBits != 0 && !intoTable) {
      if (int64_t(bfOffBits) > streamEnd - start) return ab.Set();
      Stream.SetPosition(start + bfOffBits);
    }
    // Only the RLE branch reads by this length. The header's image size is the fallback; a known
    // total size replaces it, less the bytes already passed, and the clamp keeps the result within
    // the stream.
    int64_t block = sizeImage;
    if (Size > 0) block = Size - (Stream.GetPosition() - start);
    block = std::clamp<int64_t>(block, 0, BytesLeft(Stream));
    // 10.
    if (width == 0 || height == 0) return;
    // The layouts with a decoding rule; anything else (2 bits, 1-bit RLE, JPEG or PNG data,
    // 64 bits ...) is not a picture this reader can give.
    const bool layoutOk = (bits == 1 && compression == 0) || (bits == 4 && (compression == 0 || compression == 2)) ||
                          (bits == 8 && (compression == 0 || compression == 1)) ||
                          (bits == 16 && (compression == 0 || compression == 3)) || (bits == 24 && compression == 0) ||
                          (bits == 32 && (compression == 0 || compression == 3));
    if (!layoutOk) return ab.Set();
    const TIndexColors colors(IOParams);
    // Selects whether 4 and 8-bit pictures keep their indices and 16-bit gray keeps its depth;
    // otherwise they are expanded to 24 bits.
    const bool native = IOParams.IsNativePixelFormat;
    // 16 bits: the file's masks or 5-5-5; any mask of 32 bits makes 16-bit gray.
    if (bits == 16 && compression != 3) {
      masks[0] = 0x7C00;
      masks[1] = 0x03E0;
      masks[2] = 0x001F;
    }
    // Built after the 5-5-5 defaults are in place. For uncompressed 32-bit pixels the masks are
    // all 0 and the fields go unused, because plain32 copies the bytes.
    const TBitField fr(masks[0]), fg(masks[1]), fb(masks[2]), fa(masks[3]);
    const bool gray16 = bits == 16 && (fr.Width == 32 || fg.Width == 32 || fb.Width == 32);
    // 32 bits: B, G, R, alpha bytes unless the masks say otherwise.
    const bool plain32 =
        bits == 32 && (compression == 0 || (masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF &&
                                            (masks[3] == 0 || masks[3] == 0xFF000000u)));
    const bool alpha32 = bits == 32 && (plain32 || masks[3] != 0);
    // 16 bits carry alpha only through an alpha mask (4-4-4-4, 1-5-5-5 ...).
    const bool alpha16 = bits == 16 && compression == 3 && fa.Width > 0;
    // The fourth byte of a plain 32-bit pixel is reserved and most writers leave it 0: it is
    // alpha only when some pixel has a non-zero one. An alpha mask in the header declares
    // alpha: then zeros are the transparency the writer meant.
    const bool alphaDeclared = compression == 3 && masks[3] != 0;
    // 1 bit in black and white stays 1 bit; other colours need 24.
    const TRGB c0 = colors.c[0], c1 = colors.c[1];
    // Either order qualifies for 1 bit; the white-first order is put right by inverting the bits
    // after the rows are read.
    const bool bw = (IsBlack(c0) && IsWhite(c1)) || (IsWhite(c0) && IsBlack(c1));
    TIEPixelFormat pf = ie24RGB;
    switch (bits) {
      case 1:
        pf = bw ? ie1g : ie24RGB;
        IOParams.BitsPerSample = 1;
        IOParams.SamplesPerPixel = 1;
        break;
      case 4:
      case 8:
        pf = native ? ie8p : ie24RGB;
        IOParams.BitsPerSample = bits;
        IOParams.SamplesPerPixel = 1;
        break;
      case 16:
        pf = native && gray16 ? ie16g : ie24RGB;
        IOParams.BitsPerSample = 5;
        IOParams.SamplesPerPixel = 3;
        break;
      case 24:
        IOParams.BitsPerSample = 8;
        IOParams.SamplesPerPixel = 3;
        break;
      default:
        IOParams.BitsPerSample = 8;
        IOParams.SamplesPerPixel = 4;
        break;
    }
    // Placed after the format fields are set, so a preview gets them too, and before AlphaChannel
    // is touched.
    if (Preview || !Bitmap) return;
    // Checked at both depths, since the bitmap and the file may differ: a 32-bit file becomes a
    // 24-bit bitmap, a 4-bit file may become one as well.
    if (!IEImageSizeAllowed(width, height, IEBitsPerPixel(pf)) || !IEImageSizeAllowed(width, height, bits))
      return ab.Set();
    // A large picture its data cannot fill is refused before it is allocated: rows come byte
    // for byte (the last one may lack its padding), an RLE pair of bytes gives at most 255
    // pixels.
    if (compression == 1 || compression == 2) {
      if (!IEDataCanFillPicture(width * height, block, width * height, 255, 2)) return ab.Set();
    } else {
      const int64_t rowBytes = ((width * bits + 31) >> 5) * 4;
      // For 5 x 2 pixels at 24 bits a padded row is 16 bytes and the last needs only 15, so 31
      // bytes are enough.
      if (!IEDataCanFillPicture(width * height, BytesLeft(Stream), rowBytes * (height - 1) + (width * bits + 7) / 8, 1))
        return ab.Set();
    }
    if (!Bitmap->Allocate(int32_t(width), int32_t(height), pf)) return ab.Set();
    if (pf == ie8p) {
      // The palette covers each index the depth can express, including those past the file's own
      // table, which are black.
      const int32_t used = bits == 4 ? 16 : 256;
      Bitmap->SetPaletteUsed(used);
      for (int32_t k = 0; k < used; ++k) Bitmap->SetPalette(k, colors.c[k]);
    }
    const int32_t w = int32_t(width), hh = int32_t(height);
    const int32_t flipBase = topDown ? hh - 1 : 0;
    auto rowOf = [&](int32_t r) { return std::abs(flipBase - r); };
    const int64_t rowLen = ((int64_t(w) * bits + 31) >> 5) * 4;
    TRowProgress prog(Progress, hh);

    // RLE: the whole block, bounded by the bytes there are.
    if (compression == 1 || compression == 2) {
      if (!IEImageBytesAllowed(block)) return ab.Set();
      std::vector<uint8_t> data(static_cast<size_t>(block));
      if (!ReadExact(Stream, data.data(), block)) return ab.Set();
      // Pixels the code skips are index 0.
      for (int32_t y = 0; y < hh; ++y) {
        uint8_t* sl = Bitmap->ScanLine(y);
        if (pf == ie8p) std::memset(sl, 0, size_t(w));
        else
          for (int32_t x = 0; x < w; ++x) std::memcpy(sl + int64_t(x) * 3, &colors.c[0], 3);
      }
      TRLETarget t(Bitmap, w, hh, flipBase, compression == 2, pf == ie8p, colors);
      prog.Report(0);
      if (!DecodeRLE(data.data(), block, t, hh, prog, ab, compression == 2)) ab.Set();
      return;
    }

    TIEMask* mask = nullptr;
    if ((alpha32 || alpha16) && !IgnoreAlpha) {
      if (!AlphaChannel) AlphaChannel = std::make_unique<TIEMask>();
      mask = AlphaChannel.get();
      mask->AllocateBits(w, hh, 8);
      // Starts opaque, so rows that are not reached do not turn transparent.
      mask->Fill(255);
    }
    std::vector<uint8_t> buf(static_cast<size_t>(rowLen) + 32);
    bool anyAlphaNonZero = false, allAlpha255 = true;
    // A direct read puts the row's padding into the bitmap as well, so the bitmap's row must have
    // room for it. 24-bit rows without that room go through the buffer and only their pixels are
    // copied.
    const bool direct = pf == ie24RGB && bits == 24 ? Bitmap->Rowlen() >= rowLen : (pf == ie1g && Bitmap->Rowlen() >= rowLen);
    for (int32_t r = hh - 1; r >= 0; --r) {
      prog.Report(hh - 1 - r);
      if (ab.Get()) break;
      const int32_t y = rowOf(r);
      uint8_t* sl = Bitmap->ScanLine(y);
      uint8_t* src = direct ? sl : buf.data();
      // A row that lacks only its padding (the file's last, when its writer left the
      // padding out) holds all its pixels.
      if (ReadUpTo(Stream, src, rowLen) < (int64_t(w) * bits + 7) / 8) {
        ab.Set();
        break;
      }
      if (direct) continue;
      switch (bits) {
        case 1:
          // The leftmost pixel is the highest bit of its byte: pixel 0 is bit 7, pixel 8 is bit 7
          // of the next byte.
          for (int32_t x = 0; x < w; ++x) std::memcpy(sl + int64_t(x) * 3, &colors.c[(src[x >> 3] >> (7 - (x & 7))) & 1], 3);
          break;
        case 4:
          for (int32_t x = 0; x < w; ++x) {
            const uint8_t v = (x & 1) ? src[x >> 1] & 15 : src[x >> 1] >> 4;
            if (pf == ie8p) sl[x] = v;
            else std::memcpy(sl + int64_t(x) * 3, &colors.c[v], 3);
          }
          break;
        case 8:
          if (pf == ie8p) std::memcpy(sl, src, size_t(w));
          else
            for (int32_t x = 0; x < w; ++x) std::memcpy(sl + int64_t(x) * 3, &colors.c[src[x]], 3);
          break;
        case 16: {
          uint8_t* mrow = mask ? mask->GetScanLine(y) : nullptr;
          for (int32_t x = 0; x < w; ++x) {
            const uint16_t v = U16(src + 2 * x);
            if (alpha16) {
              const uint8_t a = fa.Get(v);
              // The two flags gather what the alpha of all rows looks like; whether the mask is
              // kept can only be decided after the last one.
              anyAlphaNonZero |= a != 0;
              allAlpha255 &= a == 255;
              if (mrow) mrow[x] = a;
            }
            if (pf == ie16g) std::memcpy(sl + 2 * int64_t(x), &v, 2);
            else if (gray16) std::memset(sl + 3 * int64_t(x), v >> 8, 3);
            else {
              uint8_t* p = sl + 3 * int64_t(x);
              p[0] = fb.Get(v), p[1] = fg.Get(v), p[2] = fr.Get(v);
            }
          }
          break;
        }
        case 24:
          std::memcpy(sl, src, size_t(w) * 3);
          break;
        default: {
          uint8_t* mrow = mask ? mask->GetScanLine(y) : nullptr;
          for (int32_t x = 0; x < w; ++x) {
            const uint8_t* s = src + 4 * int64_t(x);
            uint8_t* p = sl + 3 * int64_t(x);
            uint8_t a;
            if (plain32) {
              p[0] = s[0], p[1] = s[1], p[2] = s[2];
              a = s[3];
            } else {
              const uint32_t v = U32(s);
              p[0] = fb.Get(v), p[1] = fg.Get(v), p[2] = fr.Get(v);
              a = fa.Get(v);
            }
            anyAlphaNonZero |= a != 0;
            allAlpha255 &= a == 255;
            if (mrow) mrow[x] = a;
          }
          break;
        }
      }
    }
    // A white-black palette: invert, so that a set bit is white.
    if (pf == ie1g && IsWhite(c0) && !ab.Get()) InvertBitmapBits(Bitmap);
    if (mask) {
      // The mask goes if reading was cut off, if alpha is 0 throughout without having been
      // declared, or if it is 255 throughout and so says nothing.
      if (ab.Get() || (!anyAlphaNonZero && !alphaDeclared) || allAlpha255) {
        AlphaChannel.reset();
      } else {
        mask->SyncRect();
        mask->SyncFull();
      }
    } else if (!IgnoreAlpha && (bits == 32 || alpha16)) {
      // Reached by 32-bit pictures whose masks name no alpha; a mask passed in by the caller must
      // not stay attached to them. Pictures of other depths without alpha leave AlphaChannel as it
      // came.
      AlphaChannel.reset();
    }
  } catch (...) {
    // Allocation failures of the mask or the buffers.
    ab.Set();
  }
}

namespace {

// Pending literals in chunks of at most 255.
void FlushRLE8(const uint8_t* px, int32_t from, int32_t to, std::vector<uint8_t>& out) {
  while (from < to) {
    const int32_t n = std::min(255, to - from);
    if (n == 1) {
      out.insert(out.end(), {1, px[from]});
    } else if (n == 2) {
      out.insert(out.end(), {1, px[from], 1, px[from + 1]});
    } else {
      out.push_back(0);
      out.push_back(uint8_t(n));
      out.insert(out.end(), px + from, px + from + n);
      if (n & 1) out.push_back(0);
    }
    from += n;
  }
}

// As for RLE8, but two pixels fit a single run of two, since a run alternates its nibbles. Five
// pixels take 3 bytes and one of padding; the unused low nibble is 0.
void FlushRLE4(const uint8_t* px, int32_t from, int32_t to, std::vector<uint8_t>& out) {
  while (from < to) {
    const int32_t n = std::min(255, to - from);
    if (n == 1) {
      out.insert(out.end(), {1, uint8_t(px[from] << 4)});
    } else if (n == 2) {
      out.insert(out.end(), {2, uint8_t(px[from] << 4 | (px[from + 1] & 15))});
    } else {
      out.push_back(0);
      out.push_back(uint8_t(n));
      const int32_t bytes = (n + 1) / 2;
      for (int32_t k = 0; k < bytes; ++k) {
        const uint8_t hi = uint8_t(px[from + 2 * k] << 4);
        const uint8_t lo = 2 * k + 1 < n ? uint8_t(px[from + 2 * k + 1] & 15) : 0;
        out.push_back(hi | lo);
      }
      if (bytes & 1) out.push_back(0);
    }
    from += n;
  }
}

// One row of indices as RLE8 or RLE4 code, ended by the end-of-line code.
void EncodeRLERow(const uint8_t* px, int32_t Count, bool Four, std::vector<uint8_t>& out) {
  out.clear();
  int32_t lit = 0, p = 0;
  while (p < Count) {
    // Writes out a full block once more than 255 literals are waiting, which keeps the backlog
    // bounded in rows without runs.
    if (p - lit > 255) {
      (Four ? FlushRLE4 : FlushRLE8)(px, lit, lit + 255, out);
      lit += 255;
    }
    // Waiting literals must go out before the run, or the pixels would change order. The run's
    // length stops at 255, the most its count byte holds; the rest of a longer one is examined
    // afresh.
    if (p + 1 < Count && px[p] == px[p + 1]) {
      (Four ? FlushRLE4 : FlushRLE8)(px, lit, p, out);
      int32_t e = p + 1;
      while (e < Count && e - p < 255 && px[e] == px[p]) ++e;
      out.push_back(uint8_t(e - p));
      out.push_back(Four ? uint8_t((px[p] & 15) << 4 | (px[p] & 15)) : px[p]);
      lit = p = e;
    } else {
      ++p;
    }
  }
  (Four ? FlushRLE4 : FlushRLE8)(px, lit, Count, out);
  out.push_back(0);
  out.push_back(0);
}

}  // namespace

// The rows go out as they are produced, so file size, pixel offset and image size are unknown when
// the headers are first written. That takes a stream that can seek back.
void EncodeBMPStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams, bool SaveAlpha,
                     TProgressRec& Progress) {
  TAbortFlag ab(Progress);
  try {
    if (!Bitmap || Bitmap->Width() <= 0 || Bitmap->Height() <= 0) return ab.Set();
    const int32_t w = Bitmap->Width(), h = Bitmap->Height();
    const bool core = IOParams.BMP_Version == ioBMP_BMOS2V1;
    // The core header's 16-bit fields cannot hold more.
    if (core && (w > 65535 || h > 65535)) return ab.Set();
    // 1.
    int32_t bits;
    // The order matters: a depth of 1 or 4 wins over the sample count, and one sample per pixel
    // wins over an alpha channel.
    if (IOParams.BitsPerSample == 1 || IOParams.BitsPerSample == 4) bits = IOParams.BitsPerSample;
    else if (IOParams.SamplesPerPixel == 1) bits = 8;
    else if (Bitmap->HasAlphaChannel()) bits = 32;
    else bits = 24;
    // The core header has no compression field, so with it the rows are written uncompressed.
    const bool rle = !core && IOParams.BMP_Compression == ioBMP_RLE && (bits == 4 || bits == 8);
    std::atomic<bool>& abort = ab.Ref();
    // 2.-3.
    const int64_t start = Stream.GetPosition();
    uint8_t fh[14] = {'B', 'M'};
    // Holds the place only; the size and offset are still 0 here and are filled in at the end.
    SafeStreamWrite(Stream, abort, fh, 14);
    const int32_t hsize = core ? 12 : IOParams.BMP_Version == ioBMP_BMOS2V2 ? 64 : 40;
    uint8_t ih[64] = {};
    PutU32(ih, uint32_t(hsize));
    if (core) {
      PutU16(ih + 4, uint32_t(w));
      PutU16(ih + 6, uint32_t(h));
      PutU16(ih + 8, 1);
    } else {
      PutU32(ih + 4, uint32_t(w));
      // The height is written positive, which means bottom-up rows and is why the loops below run
      // from the last line to the first.
      PutU32(ih + 8, uint32_t(h));
      PutU16(ih + 12, 1);
      PutU32(ih + 16, rle ? (bits == 4 ? 2 : 1) : 0);
      PutU32(ih + 24, uint32_t(DpiToPpm(IOParams.DpiX())));
      PutU32(ih + 28, uint32_t(DpiToPpm(IOParams.DpiY())));
      PutU32(ih + 32, bits <= 8 ? 1u << bits : 0);
      PutU32(ih + 36, bits % 32 == 0 ? 1u : 1u << (bits % 32));
    }
    SafeStreamWrite(Stream, abort, ih, hsize);
    // Rows are padded to 4 bytes: 5 pixels at 24 bits are 15 bytes, written as 16. The row buffer
    // starts as zeros and the 8, 24 and 32-bit copies touch only pixel bytes, so the padding stays
    // 0.
    const int64_t rowLen = ((int64_t(w) * bits + 31) >> 5) * 4;
    std::vector<uint8_t> row(static_cast<size_t>(rowLen), 0);
    TRowProgress prog(Progress, h);
    // Entries are blue, green, red, followed by a zero byte except under the core header, whose
    // entries are 3 bytes long.
    auto writeMap = [&](const TRGB* map, int32_t n) {
      std::vector<uint8_t> t;
      for (int32_t k = 0; k < n; ++k) {
        t.insert(t.end(), {map[k].b, map[k].g, map[k].r});
        if (!core) t.push_back(0);
      }
      SafeStreamWrite(Stream, abort, t.data(), int32_t(t.size()));
    };
    int64_t dataPos = 0;
    if (bits == 4 || bits == 8) {
      // 5. A work bitmap the quantizer and the row mapping understand.
      const TIEPixelFormat spf = Bitmap->PixelFormat();
      // These formats can be read by the row loop as they are; others are first converted to a
      // 24-bit copy, leaving the caller's bitmap unchanged.
      const bool asIs = spf == ie24RGB || spf == ie8p || (bits == 8 && spf == ie8g);
      std::unique_ptr<TIEBitmap> copy;
      TIEBitmap* work = Bitmap;
      if (!asIs) {
        copy = std::make_unique<TIEBitmap>();
        if (!copy->Allocate(w, h, ie24RGB)) return ab.Set();
        copy->CopyAndConvertFormat(Bitmap);
        work = copy.get();
      }
      const int32_t ncol = 1 << bits;
      std::vector<TRGB> map(static_cast<size_t>(ncol));
      // Comes before the map is stored and written, since the quantizer is given the map's storage
      // to work with.
      TIEQuantizer q(work, map.data(), ncol);
      IOParams.SetColorMap(map.data(), ncol);
      writeMap(map.data(), ncol);
      dataPos = Stream.GetPosition();
      const TIEPixelFormat wpf = work->PixelFormat();
      // Indices that fit the depth are copied unchanged. A palette bitmap using more than 16
      // colours that is saved at 4 bits does not qualify and has each pixel looked up through the
      // quantizer.
      const bool copyIdx = (wpf == ie8p && (bits == 8 || work->GetPaletteUsed() <= 16)) || (bits == 8 && wpf == ie8g);
      std::vector<uint8_t> idx(static_cast<size_t>(w));
      std::vector<uint8_t> code;
      code.reserve(size_t(w) * 10 + 16);
      for (int32_t y = h - 1; y >= 0 && !ab.Get(); --y) {
        prog.Report(h - 1 - y);
        if (ab.Get()) break;
        const uint8_t* sl = work->ScanLine(y);
        if (copyIdx) {
          for (int32_t x = 0; x < w; ++x) idx[x] = bits == 4 ? sl[x] & 15 : sl[x];
        } else if (wpf == ie24RGB) {
          for (int32_t x = 0; x < w; ++x) {
            TRGB c;
            std::memcpy(&c, sl + int64_t(x) * 3, 3);
            idx[x] = uint8_t(q.GetRGBIndex(c));
          }
        } else {
          for (int32_t x = 0; x < w; ++x) idx[x] = uint8_t(q.GetRGBIndex(work->GetPixels(x, y)));
        }
        if (rle) {
          EncodeRLERow(idx.data(), w, bits == 4, code);
          SafeStreamWrite(Stream, abort, code.data(), int32_t(code.size()));
        } else {
          if (bits == 8) std::memcpy(row.data(), idx.data(), size_t(w));
          else {
            // Needed for each row, because the nibbles are OR-ed in and would otherwise mix with
            // those of the row before.
            std::fill(row.begin(), row.end(), 0);
            for (int32_t x = 0; x < w; ++x) row[x >> 1] |= (x & 1) ? idx[x] & 15 : uint8_t(idx[x] << 4);
          }
          SafeStreamWrite(Stream, abort, row.data(), int32_t(rowLen));
        }
      }
      if (rle && !ab.Get()) {
        // End-of-bitmap code, written once after the last row's own end-of-line code.
        const uint8_t eob[2] = {0, 1};
        SafeStreamWrite(Stream, abort, eob, 2);
      }
    } else if (bits == 1) {
      // 6.
      std::unique_ptr<TIEBitmap> copy;
      TIEBitmap* work = Bitmap;
      TRGB map[2] = {MakeRGB(0, 0, 0), MakeRGB(255, 255, 255)};
      if (Bitmap->PixelFormat() != ie1g) {
        // Tries to keep the picture's own two colours. If that gives no bitmap, the map is set
        // back to black and white and the picture is converted the general way.
        copy.reset(ConvertTwoColorImageTo1Bit(Bitmap, map[0], map[1]));
        if (!copy) {
          map[0] = MakeRGB(0, 0, 0);
          map[1] = MakeRGB(255, 255, 255);
          copy = std::make_unique<TIEBitmap>();
          if (!copy->Allocate(w, h, ie1g)) return ab.Set();
          copy->CopyAndConvertFormat(Bitmap);
        }
        work = copy.get();
      }
      IOParams.SetColorMap(map, 2);
      writeMap(map, 2);
      dataPos = Stream.GetPosition();
      for (int32_t y = h - 1; y >= 0; --y) {
        prog.Report(h - 1 - y);
        if (ab.Get()) break;
        // The row's pixels only: the bits past the width and the padding after them are
        // written as zeros, never as whatever the bitmap's storage held there.
        const size_t used = size_t(std::min<int64_t>({(int64_t(w) + 7) / 8, rowLen, work->Rowlen()}));
        std::memcpy(row.data(), work->ScanLine(y), used);
        // With 10 pixels two bytes are used and the second is masked with 0xC0, which keeps its
        // top two bits.
        if ((w & 7) && used == size_t((int64_t(w) + 7) / 8)) row[used - 1] &= uint8_t(0xFF00 >> (w & 7));
        std::memset(row.data() + used, 0, size_t(rowLen) - used);
        SafeStreamWrite(Stream, abort, row.data(), int32_t(rowLen));
      }
    } else {
      // 7.-8.
      std::unique_ptr<TIEBitmap> copy;
      TIEBitmap* work = Bitmap;
      if (Bitmap->PixelFormat() != ie24RGB) {
        copy = std::make_unique<TIEBitmap>();
        if (!copy->Allocate(w, h, ie24RGB)) return ab.Set();
        copy->CopyAndConvertFormat(Bitmap);
        work = copy.get();
      }
      TIEBitmap* alpha = bits == 32 && SaveAlpha ? Bitmap->AlphaChannelOpt() : nullptr;
      dataPos = Stream.GetPosition();
      for (int32_t y = h - 1; y >= 0; --y) {
        prog.Report(h - 1 - y);
        if (ab.Get()) break;
        const uint8_t* sl = work->ScanLine(y);
        if (bits == 24) {
          std::memcpy(row.data(), sl, size_t(w) * 3);
        } else {
          // An alpha bitmap narrower than the picture, or one that ends above this row, is not
          // read; such rows are written as opaque.
          const uint8_t* ar = alpha && alpha->Width() >= w && alpha->Height() > y ? alpha->ScanLine(y) : nullptr;
          for (int32_t x = 0; x < w; ++x) {
            uint8_t* d = row.data() + 4 * int64_t(x);
            d[0] = sl[3 * x], d[1] = sl[3 * x + 1], d[2] = sl[3 * x + 2];
            d[3] = ar ? ar[x] : 255;
          }
        }
        SafeStreamWrite(Stream, abort, row.data(), int32_t(rowLen));
      }
    }
    // 9.
    if (ab.Get()) return;
    const int64_t end = Stream.GetPosition();
    PutU32(fh + 2, uint32_t(end - start));
    // For a 24-bit picture with the 40-byte header this is 14 + 40 = 54; a 256-colour table would
    // make it 1078.
    PutU32(fh + 10, uint32_t(dataPos - start));
    if (core) {
      // The bit count sits at a different place in the two header kinds, and only the longer one
      // has an image size field.
      PutU16(ih + 10, uint32_t(bits));
    } else {
      PutU16(ih + 14, uint32_t(bits));
      PutU32(ih + 20, uint32_t(end - dataPos));
    }
    Stream.SetPosition(start);
    SafeStreamWrite(Stream, abort, fh, 14);
    SafeStreamWrite(Stream, abort, ih, hsize);
    // Puts the stream back behind the BMP, so that whatever the caller writes next does not
    // overwrite the pixels.
    Stream.SetPosition(end);
  } catch (...) {
    ab.Set();
  }
}
