/*
 * Reads icon and cursor directories, decodes one chosen image from them, and writes icon files.
 * Both readers work down through the directory entry, the bitmap header, the colour table and the
 * image parameters, then hand a filled TIconImage to DecodeIconPixels, which expects the stream at
 * the first XOR row. Data held as a resource has no directory, so there the bitmap header supplies
 * the size. Damaged data is reported by setting the abort flag tied to Progress. The writer puts
 * down an empty directory first, appends the images, then goes back to fill the directory in.
 */
#include "imaging/io/raster/icofilt.h"

#include <algorithm>
#include <cstring>

#include "imaging/core/bitmap/IEQuantizer.h"
#include "imaging/core/imagingproc.h"
#include "imaging/core/startup/IEDefs.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/core/util/IEStreams.h"
#include "imaging/io/png/pngfilt.h"
#include "imaging/io/raster/RasterCodecSupport.h"
#include "imaging/io/raster/bmpfilt.h"

using namespace rastercodec;

namespace {

// Entries are checked as they are read, so an entry's offset is compared with the end of the
// directory up to that entry: the first must point at 22 or beyond, the second at 38 or beyond. A
// failed read or an exception counts as no match, and the position is put back either way.
bool ProbeDirectory(TStream& Stream, uint16_t Type) {
  const int64_t pos = Stream.GetPosition();
  bool ok = false;
  try {
    if (Stream.GetSize() - pos > 22) {
      uint8_t hd[6];
      if (ReadExact(Stream, hd, 6) && U16(hd) == 0 && U16(hd + 2) == Type && U16(hd + 4) != 0) {
        const int32_t count = U16(hd + 4);
        ok = true;
        for (int32_t k = 0; k < count && ok; ++k) {
          uint8_t e[16];
          ok = ReadExact(Stream, e, 16) && e[3] == 0 && U32(e + 8) != 0 &&
               int64_t(U32(e + 12)) >= Stream.GetPosition() - pos;
        }
      }
    }
  } catch (...) {
    ok = false;
  }
  Stream.SetPosition(pos);
  return ok;
}

// Ceil(log2(n)) for n >= 1.
int32_t BitsForColors(int32_t n) {
  // 16 colours give 4, 17 give 5 and 255 give 8, which lets a colour-count byte that cannot hold
  // 256 still mean 8 bits.
  int32_t b = 0;
  while ((1 << b) < n) ++b;
  return b;
}

// What the pixel decoding of an icon or cursor image needs to know.
struct TIconImage {
  int32_t Width = 0, Height = 0, Bits = 0;
  TIEPixelFormat Format = ie24RGB;
  TRGB Colors[256] = {};
  TRGB Background{255, 255, 255};
  bool Cursor = false;
  bool InvertBits = false;  // 1 bit with a white, black table: a set file bit is black
  // Together with AnyWidthByte, asks for the 256-row transparency test on 32-bit images.
  // AnyWidthByte is true when some directory entry has a non-zero width byte, or for a resource,
  // and it switches the test off.
  bool Check256 = false;
  bool AnyWidthByte = true;
};

bool TableIsBlack(const TRGB& c) { return c.r == 0 && c.g == 0 && c.b == 0; }
bool TableIsWhite(const TRGB& c) { return c.r == 255 && c.g == 255 && c.b == 255; }

// The form of a 1-bit image, as the BMP reader gives it: a black-and-white table stays
// 1 bit (white, black inverted so that a set bit is white); any other two colours are
// looked up as a palette.
void ChooseOneBitForm(TIconImage& im, bool Native) {
  // Only exact black and white qualify; a table of, say, 0,0,0 and 254,254,254 is looked up as a
  // palette so its colours survive.
  const TRGB c0 = im.Colors[0], c1 = im.Colors[1];
  if (TableIsBlack(c0) && TableIsWhite(c1)) {
    im.Format = ie1g;
  } else if (TableIsWhite(c0) && TableIsBlack(c1)) {
    im.Format = ie1g;
    im.InvertBits = true;
  } else {
    im.Format = Native ? ie8p : ie24RGB;
  }
}

bool AndBit(const uint8_t* andRows, int64_t andLen, int32_t fileRow, int32_t x) {
  // Bits run from the left, highest first: x = 10 is in byte 1, shifted right by 7 - 2 = 5. The
  // row is counted in file order, bottom row first, not in bitmap order.
  return (andRows[fileRow * andLen + (x >> 3)] >> (7 - (x & 7))) & 1;
}

// XOR rows, AND rows and the transparency of one image (steps common to icons and
// cursors), the stream at its first XOR row.
void DecodeIconPixels(TStream& Stream, TIEBitmap* Bitmap, const TIconImage& im, std::unique_ptr<TIEMask>& AlphaChannel,
                      bool IgnoreAlpha, TProgressRec& Progress, TAbortFlag& ab) {
  const int32_t w = im.Width, h = im.Height, bits = im.Bits;
  // Rows are padded to whole 32-bit words: 33 pixels at 1 bit give (33 + 31) >> 5 = 2 words, 8
  // bytes. The AND row follows the same rule at 1 bit per pixel, whatever the image's depth.
  const int64_t xorLen = ((int64_t(w) * bits + 31) >> 5) * 4;
  const int64_t andLen = ((int64_t(w) + 31) >> 5) * 4;
  if (!IEImageSizeAllowed(w, h, IEBitsPerPixel(im.Format)) || !IEImageSizeAllowed(w, h, bits)) return ab.Set();
  // The XOR rows must be there (and for paletted images the AND rows too).
  const int64_t left = BytesLeft(Stream);
  const bool paletted = bits <= 8;
  // This comes before the allocations, so a header claiming a huge size over a short stream costs
  // nothing. Images of 24 and 32 bits may come without AND rows.
  if (xorLen * h > left || (paletted && (xorLen + andLen) * h > left)) return ab.Set();
  if (!Bitmap->Allocate(w, h, im.Format)) return ab.Set();
  if (im.Format == ie8p) {
    const int32_t used = 1 << bits;
    Bitmap->SetPaletteUsed(used);
    for (int32_t k = 0; k < used; ++k) Bitmap->SetPalette(k, im.Colors[k]);
  }
  TIEMask* mask = nullptr;
  // A mask the caller already holds is reused and sized again. It starts fully opaque, so the
  // 1-bit and palette branches below write only the transparent pixels.
  if (!IgnoreAlpha) {
    if (!AlphaChannel) AlphaChannel = std::make_unique<TIEMask>();
    mask = AlphaChannel.get();
    mask->AllocateBits(w, h, 8);
    mask->Fill(255);
    mask->SetFull(false);
  }
  std::vector<uint8_t> xorRows(static_cast<size_t>(xorLen * h));
  if (!ReadExact(Stream, xorRows.data(), int64_t(xorRows.size()))) return ab.Set();
  std::vector<uint8_t> andRows;
  // Tested against what remains after the XOR rows. When it is false the AND buffer stays empty,
  // so AndBit may be called only behind this flag.
  const bool haveAnd = BytesLeft(Stream) >= andLen * h;
  if (haveAnd) {
    andRows.resize(size_t(andLen * h));
    if (!ReadExact(Stream, andRows.data(), int64_t(andRows.size()))) return ab.Set();
  }
  TRowProgress prog(Progress, h);
  const bool bgWhite = im.Background.r == 255 && im.Background.g == 255 && im.Background.b == 255;
  bool anyAlpha = false;
  for (int32_t fr = 0; fr < h; ++fr) {
    prog.Report(fr);
    if (ab.Get()) break;
    // File rows run bottom to top, so file row 0 lands on the last scan line.
    const int32_t y = h - 1 - fr;
    uint8_t* sl = Bitmap->ScanLine(y);
    const uint8_t* src = xorRows.data() + fr * xorLen;
    uint8_t* mrow = mask ? mask->GetScanLine(y) : nullptr;
    if (im.Format == ie1g) {
      // A set bit of the bitmap is white, whatever order the table has.
      const uint8_t flip = im.InvertBits ? 0xFF : 0x00;
      for (int32_t k = 0; k < (w + 7) / 8; ++k) sl[k] = src[k] ^ flip;
      for (int32_t x = 0; x < w; ++x) {
        if (!haveAnd || !AndBit(andRows.data(), andLen, fr, x)) continue;
        if (mrow) mrow[x] = 0;
        // A transparent pixel's white means "invert the screen".
        const bool set = ((sl[x >> 3] >> (7 - (x & 7))) & 1) != bgWhite;
        // With a white background a transparent 0 bit becomes 1 and a 1 bit becomes 0, its
        // inverse; with any other background both keep their value. The bit has to be rewritten in
        // sl because the whole row was copied above.
        if (set) sl[x >> 3] |= uint8_t(0x80 >> (x & 7));
        else sl[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
      }
    } else if (paletted) {
      for (int32_t x = 0; x < w; ++x) {
        uint8_t idx;
        if (bits == 8) idx = src[x];
        else if (bits == 4) idx = (x & 1) ? src[x >> 1] & 15 : src[x >> 1] >> 4;
        else idx = (src[x >> 3] >> (7 - (x & 7))) & 1;
        const bool clear = haveAnd && AndBit(andRows.data(), andLen, fr, x);
        if (clear && mrow) mrow[x] = 0;
        if (im.Format == ie8p) sl[x] = idx;
        else std::memcpy(sl + 3 * int64_t(x), clear ? &im.Background : &im.Colors[idx], 3);
      }
    } else if (bits == 24) {
      std::memcpy(sl, src, size_t(w) * 3);
      if (mrow && haveAnd)
        for (int32_t x = 0; x < w; ++x) mrow[x] = AndBit(andRows.data(), andLen, fr, x) ? 0 : 255;
    } else {
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t* s = src + 4 * int64_t(x);
        std::memcpy(sl + 3 * int64_t(x), s, 3);
        // The first non-zero alpha is met walking up from the bottom row. If that happens at y <
        // 66 in a 256-row image, rows 66 to 255, 190 of them, are wholly transparent, which is
        // what the check rejects. anyAlpha is tracked even without a mask, since the check doesn't
        // depend on one.
        if (s[3] != 0 && !anyAlpha) {
          anyAlpha = true;
          if (im.Check256 && !im.AnyWidthByte && h == 256 && y < 66) throw EIEException("Not valid 256x256 Icon");
        }
        if (mrow) mrow[x] = s[3];
      }
    }
  }
  // 32 bits without any alpha: the AND mask is the transparency.
  if (bits == 32 && !anyAlpha && mask && haveAnd)
    for (int32_t fr = 0; fr < h; ++fr) {
      // The alpha bytes copied above were zero in this case and would hide the whole picture, so
      // the mask is overwritten from the AND rows.
      uint8_t* mrow = mask->GetScanLine(h - 1 - fr);
      for (int32_t x = 0; x < w; ++x) mrow[x] = AndBit(andRows.data(), andLen, fr, x) ? 0 : 255;
    }
  if (!haveAnd && paletted) ab.Set();
  // The rows were written directly, so the mask's own state is brought up to date here, before
  // Full() is asked. An opaque icon returns with AlphaChannel null, while a cursor keeps its mask.
  if (mask) {
    mask->SyncRect();
    if (!im.Cursor) {
      mask->SyncFull();
      if (mask->Full()) AlphaChannel.reset();
    }
  }
}

}  // namespace

bool IsICOStream(TStream& Stream) { return ProbeDirectory(Stream, 1); }
bool IsCURStream(TStream& Stream) { return ProbeDirectory(Stream, 2); }

void DecodeICOStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams, bool Preview,
                     TProgressRec& Progress, std::unique_ptr<TIEMask>& AlphaChannel, bool IgnoreAlpha,
                     bool CheckIcon256) {
  TAbortFlag ab(Progress);
  try {
    const int64_t start = Stream.GetPosition();
    const int64_t streamEnd = Stream.GetSize();
    uint8_t entry[16] = {};
    bool anyWidthByte = false;
    // 1.-4.
    if (!IOParams.IsResource) {
      // A resource skips this block: its stream starts at the image itself, and entry stays zero
      // until step 6.
      uint8_t hd[6];
      if (!ReadExact(Stream, hd, 6)) return ab.Set();
      if (hd[0] == 'B' && hd[1] == 'M') {
        Stream.SetPosition(start);
        DecodeBMPStream(Stream, Bitmap, streamEnd - start, IOParams, Progress, Preview, false, AlphaChannel,
                        IgnoreAlpha);
        return;
      }
      const int32_t count = U16(hd + 4);
      const int32_t index = IOParams.ICO_ImageIndex();
      // Tested before any parameter is set, and left without the abort flag: a caller asking past
      // the last image gets its parameters back as they were.
      if (index < 0 || index >= count) return;
      std::vector<uint8_t> dir(static_cast<size_t>(count) * 16);
      if (!ReadExact(Stream, dir.data(), int64_t(dir.size()))) return ab.Set();
      IOParams.SetImageCount(count);
      IOParams.ICO_Sizes = {};
      for (int32_t k = 0; k < count; ++k) {
        const uint8_t* e = dir.data() + 16 * k;
        // Looked at for every entry, ahead of the cut-off below, because one non-zero width
        // anywhere turns off the 256-row check. Sizes and depths are kept for the first 16
        // entries.
        if (e[0]) anyWidthByte = true;
        if (k >= 16) continue;
        IOParams.ICO_Sizes[k] = {e[0] ? e[0] : 256, e[1] ? e[1] : 256};
        const int32_t bc = U16(e + 6);
        IOParams.ICO_BitCount[k] = bc ? bc : e[2] ? BitsForColors(e[2]) : 24;
      }
      std::memcpy(entry, dir.data() + 16 * index, 16);
      const int64_t offset = U32(entry + 12);
      // Offsets count from the start of the directory, not of the stream. There must be 40 header
      // bytes and at least one more byte after them.
      if (start + offset + 40 >= streamEnd) return ab.Set();
      Stream.SetPosition(start + offset);
    }
    // 5.
    const int64_t imageStart = Stream.GetPosition();
    uint8_t bh[40];
    if (!ReadExact(Stream, bh, 40)) return ab.Set();
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (std::memcmp(bh, kPng, 8) == 0) {
      Stream.SetPosition(imageStart);
      TIEBitmap scratch;
      DecodePNGStream(Stream, Bitmap ? Bitmap : &scratch, IOParams, false, Progress);
      return;
    }
    const uint32_t biSize = U32(bh);
    const int32_t biWidth = I32(bh + 4), biHeight = I32(bh + 8);
    const int32_t biBitCount = U16(bh + 14);
    // Only uncompressed device-independent bitmaps have a rule here.
    if (biSize < 40 || int64_t(biSize) > streamEnd - imageStart || U32(bh + 16) != 0) return ab.Set();
    // Longer headers are accepted and their extra fields skipped: a biSize of 108 puts the colour
    // table 108 bytes after imageStart.
    Stream.SetPosition(imageStart + biSize);
    // 6.
    if (IOParams.IsResource) {
      // The bitmap height counts both the XOR and the AND rows, hence the halving. The entry bytes
      // keep just the low 8 bits, so 256 becomes 0, which step 9 reads as no size given.
      IOParams.SetImageIndex(0);
      IOParams.ICO_Sizes[0] = {biWidth, biHeight / 2};
      entry[0] = uint8_t(biWidth);
      entry[1] = uint8_t(biHeight / 2);
    }
    // 7.
    const TIEImagingGlobalSettings& gs = GetIEGlobalSettings();
    IOParams.SetDpiX(PpmToDpi(I32(bh + 24), gs.DefaultDPIX));
    IOParams.SetDpiY(PpmToDpi(I32(bh + 28), gs.DefaultDPIY));
    // 8.
    int32_t bits = U16(entry + 6);
    if (biBitCount) bits = biBitCount;
    if (!bits) {
      if (!entry[2]) return ab.Set();
      bits = BitsForColors(entry[2]);
    }
    // 16-bit entries (and other depths) have no decoding rule.
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return ab.Set();
    if (bits <= 8) {
      IOParams.BitsPerSample = bits;
      IOParams.SamplesPerPixel = 1;
    } else {
      IOParams.BitsPerSample = 8;
      IOParams.SamplesPerPixel = bits == 32 ? 4 : 3;
    }
    // 9.
    int64_t width = entry[0] ? entry[0] : biWidth;
    int64_t height = entry[1] ? entry[1] : int64_t(uint32_t(biHeight) >> 1);
    // The bitmap header describes the rows that follow; the directory's bytes only repeat
    // it, and writers get them wrong (a 16 x 32 entry over a 16 x 16 image). A header of a
    // sane size (its height holding the XOR and the AND rows) wins.
    if (biWidth > 0 && biHeight >= 2 && biWidth < 2048 && biHeight < 4096) {
      width = biWidth;
      height = biHeight / 2;
    }
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return ab.Set();
    // 10.
    IOParams.FreeColorMap();
    TIconImage im;
    im.Bits = bits;
    if (bits <= 8) {
      const int32_t n = 1 << bits;
      // The table sits between the header and the XOR rows, so reading its 1 << bits quads is also
      // what brings the stream to the first row: 64 bytes at 4 bits. The fourth byte of a quad is
      // dropped.
      std::vector<uint8_t> quads(static_cast<size_t>(n) * 4);
      if (!ReadExact(Stream, quads.data(), int64_t(quads.size()))) return ab.Set();
      for (int32_t k = 0; k < n; ++k) im.Colors[k] = TRGB{quads[4 * k], quads[4 * k + 1], quads[4 * k + 2]};
      IOParams.SetColorMap(im.Colors, n);
    }
    IOParams.Width = IOParams.OriginalWidth = int32_t(width);
    IOParams.Height = IOParams.OriginalHeight = int32_t(height);
    if (Preview || !Bitmap) return;
    // 11.
    if (bits == 1) ChooseOneBitForm(im, IOParams.IsNativePixelFormat);
    else if (bits <= 8) im.Format = IOParams.IsNativePixelFormat ? ie8p : ie24RGB;
    else im.Format = ie24RGB;
    im.Width = int32_t(width);
    im.Height = int32_t(height);
    im.Background = IOParams.ICO_Background;
    im.Check256 = CheckIcon256;
    im.AnyWidthByte = anyWidthByte || IOParams.IsResource;
    DecodeIconPixels(Stream, Bitmap, im, AlphaChannel, IgnoreAlpha, Progress, ab);
  } catch (const EIEException&) {
    // Lets the 256-row error reach the caller; exceptions of other types turn into the abort flag.
    throw;
  } catch (...) {
    ab.Set();
  }
}

void DecodeCURStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams, bool Preview,
                     TProgressRec& Progress, std::unique_ptr<TIEMask>& AlphaChannel, bool IgnoreAlpha) {
  TAbortFlag ab(Progress);
  try {
    const int64_t start = Stream.GetPosition();
    const int64_t streamEnd = Stream.GetSize();
    int32_t colorByte = 0;
    int64_t width = 0, height = 0;
    // 1.-2.
    if (IOParams.IsResource) {
      uint8_t hs[4];
      if (!ReadExact(Stream, hs, 4)) return ab.Set();
      IOParams.CUR_XHotSpot = U16(hs);
      IOParams.CUR_YHotSpot = U16(hs + 2);
    } else {
      uint8_t hd[6];
      if (!ReadExact(Stream, hd, 6)) return ab.Set();
      const int32_t count = U16(hd + 4);
      const int32_t index = IOParams.CUR_ImageIndex();
      if (index < 0 || index >= count) return;
      IOParams.SetImageCount(count);
      uint8_t e[16];
      Stream.SetPosition(start + 6 + int64_t(index) * 16);
      if (!ReadExact(Stream, e, 16)) return ab.Set();
      width = e[0] ? e[0] : 256;
      height = e[1] ? e[1] : 256;
      colorByte = e[2];
      // These two words are where an icon entry has its planes and bit count, so a cursor's depth
      // has to come from the bitmap header or the colour count.
      IOParams.CUR_XHotSpot = U16(e + 4);
      IOParams.CUR_YHotSpot = U16(e + 6);
      const int64_t offset = U32(e + 12);
      if (start + offset + 40 > streamEnd) return ab.Set();
      Stream.SetPosition(start + offset);
    }
    const int64_t imageStart = Stream.GetPosition();
    uint8_t bh[40];
    if (!ReadExact(Stream, bh, 40)) return ab.Set();
    const uint32_t biSize = U32(bh);
    if (biSize < 40 || int64_t(biSize) > streamEnd - imageStart || U32(bh + 16) != 0) return ab.Set();
    Stream.SetPosition(imageStart + biSize);
    if (IOParams.IsResource) {
      width = I32(bh + 4);
      height = I32(bh + 8) / 2;
    } else if (I32(bh + 4) > 0 && I32(bh + 8) >= 2 && I32(bh + 4) < 2048 && I32(bh + 8) < 4096) {
      // As for icons: the bitmap header's size over the directory's bytes.
      width = I32(bh + 4);
      height = I32(bh + 8) / 2;
    }
    const TIEImagingGlobalSettings& gs = GetIEGlobalSettings();
    IOParams.SetDpiX(PpmToDpi(I32(bh + 24), gs.DefaultDPIX));
    IOParams.SetDpiY(PpmToDpi(I32(bh + 28), gs.DefaultDPIY));
    // 3.
    int32_t bits = U16(bh + 14);
    if (!bits) {
      if (!colorByte) return ab.Set();
      bits = BitsForColors(colorByte);
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return ab.Set();
    IOParams.SamplesPerPixel = 1;
    IOParams.BitsPerSample = bits;
    // The table holds the entry's colour count; indices beyond it are black.
    const int64_t colors = colorByte ? (colorByte == 255 ? 256 : colorByte) : int64_t(1) << bits;
    IOParams.FreeColorMap();
    TIconImage im;
    im.Bits = bits;
    im.Cursor = true;
    if (colors <= 256) {
      std::vector<uint8_t> quads(static_cast<size_t>(colors) * 4);
      if (!ReadExact(Stream, quads.data(), int64_t(quads.size()))) return ab.Set();
      for (int64_t k = 0; k < colors; ++k) im.Colors[k] = TRGB{quads[4 * k], quads[4 * k + 1], quads[4 * k + 2]};
      IOParams.SetColorMap(im.Colors, int32_t(colors));
    }
    if (width <= 0 || height <= 0) return ab.Set();
    IOParams.Width = IOParams.OriginalWidth = int32_t(width);
    IOParams.Height = IOParams.OriginalHeight = int32_t(height);
    // 4.
    if (Preview || !Bitmap) return;
    // Native is passed as false, so a cursor decodes to ie1g or ie24RGB and not to ie8p.
    if (bits == 1) ChooseOneBitForm(im, false);
    else im.Format = ie24RGB;
    im.Width = int32_t(width);
    im.Height = int32_t(height);
    im.Background = IOParams.CUR_Background;
    DecodeIconPixels(Stream, Bitmap, im, AlphaChannel, IgnoreAlpha, Progress, ab);
  } catch (...) {
    ab.Set();
  }
}

void EncodeICOStream(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& IOParams,
                     const std::vector<int32_t>& BitCounts, const std::vector<TIOICOSize>& Sizes,
                     TProgressRec& Progress) {
  TAbortFlag ab(Progress);
  try {
    const size_t n = Sizes.size();
    if (!Bitmap || Bitmap->Width() <= 0 || Bitmap->Height() <= 0 || n == 0 || n > 65535) return ab.Set();
    // A directory byte holds 1..256 (0 standing for 256).
    for (const TIOICOSize& s : Sizes)
      if (s.cx < 1 || s.cy < 1 || s.cx > 256 || s.cy > 256) return ab.Set();
    std::atomic<bool>& abort = ab.Ref();
    // 1.
    const int64_t start = Stream.GetPosition();
    uint8_t hd[6] = {0, 0, 1, 0, 0, 0};
    PutU16(hd + 4, uint32_t(n));
    SafeStreamWrite(Stream, abort, hd, 6);
    const int64_t dirPos = Stream.GetPosition();
    std::vector<uint8_t> dir(n * 16, 0);
    // Zeros hold the place of the directory, because sizes and offsets are known only after the
    // images are written.
    SafeStreamWrite(Stream, abort, dir.data(), int32_t(dir.size()));
    IOParams.FreeColorMap();
    if (Bitmap->PixelFormat() != ie24RGB) {
      IOParams.BitsPerSample = 1;
      IOParams.SamplesPerPixel = 1;
    }
    const double per1 = 100.0 / double(n);
    size_t made = 0;
    for (size_t k = 0; k < n; ++k) {
      // 2.
      if (Progress.fOnProgress) Progress.fOnProgress(Progress.Sender, int32_t(double(k) * per1));
      if (ab.Get()) break;
      TIEBitmap scratch(Bitmap);
      if (scratch.Width() != Sizes[k].cx || scratch.Height() != Sizes[k].cy) {
        // Each entry is the source scaled to its size (the alpha channel with it): 1-bit
        // pictures by nearest pixels, which keeps them 1-bit, others by the default filter.
        const TResampleFilter filter =
            scratch.PixelFormat() == ie1g ? rfNone : GetIEGlobalSettings().DefaultResampleFilter;
        TImagingProc::CreateFromBitmap(&scratch)->Resample(Sizes[k].cx, Sizes[k].cy, filter, false);
        if (scratch.Width() != Sizes[k].cx || scratch.Height() != Sizes[k].cy) return ab.Set();
      }
      const int32_t w = scratch.Width(), h = scratch.Height();
      const int64_t offset = Stream.GetPosition();
      // 4.
      const int32_t req = k < BitCounts.size() ? BitCounts[k] : 0;
      int32_t bits;
      if (req == 1 || req == 4 || req == 8 || req == 32) bits = req;
      else if (req == 0) {
        const int32_t spp = IOParams.SamplesPerPixel, bps = IOParams.BitsPerSample;
        bits = spp == 3 && bps == 8 ? 24 : spp == 4 && bps == 8 ? 32 : spp == 1 && bps == 1 ? 1 : spp == 1 && bps == 4 ? 4 : 8;
      } else bits = 24;
      // The scratch in the form the depth is written from.
      const TIEPixelFormat spf = scratch.PixelFormat();
      // 1-bit output needs ie1g rows. At 4 and 8 bits an ie8p source passes unconverted, so its
      // palette can be written directly; the rest need ie24RGB.
      if (bits == 1 ? spf != ie1g : (spf != ie24RGB && !(bits <= 8 && spf == ie8p))) {
        TIEBitmap conv;
        if (!conv.Allocate(w, h, bits == 1 ? ie1g : ie24RGB)) return ab.Set();
        conv.CopyAndConvertFormat(&scratch);
        scratch.Assign(&conv);
      }
      TIEBitmap* alpha = scratch.AlphaChannelOpt();
      const int64_t rowLen = ((int64_t(w) * bits + 31) >> 5) * 4;
      const int64_t andLen = ((int64_t(w) + 31) >> 5) * 4;
      // 3.
      uint8_t ih[40] = {};
      PutU32(ih, 40);
      PutU32(ih + 4, uint32_t(w));
      // Twice the height, as the field covers the XOR and AND rows together; the readers halve it
      // again.
      PutU32(ih + 8, uint32_t(2 * h));
      PutU16(ih + 12, 1);
      PutU16(ih + 14, uint32_t(bits));
      PutU32(ih + 24, uint32_t(DpiToPpm(IOParams.DpiX())));
      PutU32(ih + 28, uint32_t(DpiToPpm(IOParams.DpiY())));
      if (bits == 1) PutU32(ih + 20, uint32_t(h * rowLen + (int64_t(w) * h) / 8));
      else if (bits <= 8) PutU32(ih + 20, uint32_t((int64_t(w) * h) / 8 + h * rowLen));
      SafeStreamWrite(Stream, abort, ih, 40);
      // 5.
      std::vector<uint8_t> row(static_cast<size_t>(rowLen));
      auto alphaAt = [&](int32_t x, int32_t y) -> uint8_t { return alpha ? alpha->ScanLine(y)[x] : 255; };
      if (bits == 1) {
        const uint8_t table[8] = {0, 0, 0, 0, 255, 255, 255, 0};
        SafeStreamWrite(Stream, abort, table, 8);
        for (int32_t y = h - 1; y >= 0; --y) {
          std::fill(row.begin(), row.end(), 0);
          std::memcpy(row.data(), scratch.ScanLine(y), size_t(std::min<int64_t>(rowLen, scratch.Rowlen())));
          SafeStreamWrite(Stream, abort, row.data(), int32_t(rowLen));
        }
      } else if (bits == 4 || bits == 8) {
        const int32_t ncol = 1 << bits;
        std::vector<uint8_t> table(static_cast<size_t>(ncol) * 4, 0);
        std::unique_ptr<TIEQuantizer> q;
        const bool pal = scratch.PixelFormat() == ie8p;
        if (pal) {
          for (int32_t c = 0; c < ncol; ++c) {
            const TRGB e = scratch.GetPalette(c);
            table[4 * c] = e.b, table[4 * c + 1] = e.g, table[4 * c + 2] = e.r;
          }
        } else {
          // Index 0 is kept for transparent pixels.
          std::vector<TRGB> map(static_cast<size_t>(ncol - 1));
          // The quantizer gets 15 or 255 colours. Its colour c - 1 sits at table entry c, which is
          // why 1 is added to the looked-up index below, and entry 0 stays black.
          q = std::make_unique<TIEQuantizer>(&scratch, map.data(), ncol - 1);
          for (int32_t c = 1; c < ncol; ++c) {
            table[4 * c] = map[c - 1].b, table[4 * c + 1] = map[c - 1].g, table[4 * c + 2] = map[c - 1].r;
          }
        }
        SafeStreamWrite(Stream, abort, table.data(), int32_t(table.size()));
        for (int32_t y = h - 1; y >= 0; --y) {
          std::fill(row.begin(), row.end(), 0);
          const uint8_t* sl = scratch.ScanLine(y);
          for (int32_t x = 0; x < w; ++x) {
            uint8_t idx;
            // Masking with 15 keeps a 4-bit value from spilling into its neighbour's half byte.
            if (pal) idx = uint8_t(sl[x] & (ncol - 1));
            else if (alphaAt(x, y) != 255) idx = 0;
            else {
              TRGB c;
              std::memcpy(&c, sl + 3 * int64_t(x), 3);
              idx = uint8_t(q->GetRGBIndex(c) + 1);
            }
            if (bits == 8) row[x] = idx;
            else row[x >> 1] |= (x & 1) ? idx : uint8_t(idx << 4);
          }
          SafeStreamWrite(Stream, abort, row.data(), int32_t(rowLen));
        }
      } else {
        for (int32_t y = h - 1; y >= 0; --y) {
          const uint8_t* sl = scratch.ScanLine(y);
          if (bits == 24) {
            std::fill(row.begin(), row.end(), 0);
            std::memcpy(row.data(), sl, size_t(w) * 3);
          } else {
            for (int32_t x = 0; x < w; ++x) {
              uint8_t* d = row.data() + 4 * int64_t(x);
              std::memcpy(d, sl + 3 * int64_t(x), 3);
              d[3] = alphaAt(x, y);
            }
          }
          SafeStreamWrite(Stream, abort, row.data(), int32_t(rowLen));
        }
      }
      // 6.
      std::vector<uint8_t> andRow(static_cast<size_t>(andLen));
      for (int32_t y = h - 1; y >= 0; --y) {
        std::fill(andRow.begin(), andRow.end(), 0);
        if (alpha)
          for (int32_t x = 0; x < w; ++x)
            if (alphaAt(x, y) != 255) andRow[x >> 3] |= uint8_t(0x80 >> (x & 7));
        SafeStreamWrite(Stream, abort, andRow.data(), int32_t(andLen));
      }
      if (ab.Get()) break;
      // 7. (the directory record)
      uint8_t* e = dir.data() + 16 * k;
      // 256 wraps to 0 in the byte, the value the readers take for 256.
      e[0] = uint8_t(Sizes[k].cx);
      e[1] = uint8_t(Sizes[k].cy);
      if (bits >= 24) {
        PutU16(e + 4, 1);
        PutU16(e + 6, uint32_t(bits));
      } else {
        // 8 bits would need 256, which doesn't fit the byte, so 255 is stored; BitsForColors(255)
        // gives back 8.
        e[2] = uint8_t(std::min(1 << bits, 255));
      }
      PutU32(e + 8, uint32_t(Stream.GetPosition() - offset));
      PutU32(e + 12, uint32_t(offset - start));
      ++made;
    }
    // The directory of the images made (an abort leaves the rest zero).
    (void)made;
    const int64_t end = Stream.GetPosition();
    Stream.SetPosition(dirPos);
    // A separate flag lets the directory go out even after an abort has set the main one, so
    // images already finished stay reachable. The position then returns to the end of the icon.
    std::atomic<bool> dirAbort{false};
    SafeStreamWrite(Stream, dirAbort, dir.data(), int32_t(dir.size()));
    if (dirAbort) ab.Set();
    Stream.SetPosition(end);
  } catch (...) {
    ab.Set();
  }
}
