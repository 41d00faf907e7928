#include "raster/ImageLoader.BMP.Imaging.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/core/codeclib/ieextra.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/io/raster/RasterCodecSupport.h"
#include "raster/ImageLoader.Imaging.h"

namespace {

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

using rastercodec::ReadUpTo;

bool ReadAll(TStream& S, void* Buffer, int64_t Count) { return ReadUpTo(S, Buffer, Count) == Count; }

// One field of a bit-field pixel over the full range: its bits repeated down to 8 (a 5-bit
// 31 is 255, not 248, as other readers show it), wider fields keep their top 8 bits. An
// empty mask reads Empty.
struct TMaskChannel {
  uint32_t Mask = 0;
  int32_t Low = 0, Width = 0;
  uint8_t Empty = 0;
  explicit TMaskChannel(uint32_t M = 0, uint8_t E = 0) : Mask(M), Empty(E) {
    if (!M) return;
    Low = std::countr_zero(M);
    Width = 32 - std::countl_zero(M) - Low;
  }
  uint8_t Get(uint32_t v) const {
    if (!Mask) return Empty;
    const uint32_t f = (v & Mask) >> Low;
    if (Width >= 8) return uint8_t(f >> (Width - 8));
    uint32_t r = 0;
    int32_t filled = 0;
    for (; filled < 8; filled += Width) r = r << Width | f;
    return uint8_t(r >> (filled - 8));
  }
};

// The alpha field: opaque without a mask.
struct TAlphaField : TMaskChannel {
  explicit TAlphaField(uint32_t M) : TMaskChannel(M, 255) {}
};

int32_t RoundHalfEven(double v) { return int32_t(std::nearbyint(v)); }

int32_t PpmToDpi(int32_t ppm) {
  const int32_t d = RoundHalfEven(double(ppm) / 100.0 * 2.54);
  return d == 0 ? 300 : d;
}

constexpr TColor32 kNoColor = 0xFF000000u;  // indices beyond the table

class TRLEDecoder {
 public:
  TRLEDecoder(TIEBitmap& B, const std::vector<TColor32>& Pal, int32_t W, int32_t H, bool TopDown, bool Four)
      : fB(B), fPal(Pal), fW(W), fH(H), fTopDown(TopDown), fFour(Four) {}

  // True when the data reach the end of the bitmap (or of the last row) before running out.
  bool Run(const std::vector<uint8_t>& D, std::atomic<bool>* Aborting) {
    size_t i = 0;
    const size_t n = D.size();
    while (true) {
      if (Aborting && Aborting->load()) return false;
      if (i + 2 > n) return false;  // cut short: no end-of-bitmap record
      const uint8_t c = D[i], e = D[i + 1];
      i += 2;
      if (c != 0) {
        for (int32_t k = 0; k < c; ++k) Put(fFour ? (k & 1 ? e & 0x0F : e >> 4) : e);
        continue;
      }
      if (e == 0) {  // end of line
        ++fRow;
        fX = 0;
        if (fRow >= fH) return true;
      } else if (e == 1) {  // end of bitmap
        return true;
      } else if (e == 2) {  // delta
        if (i + 2 > n) return false;
        fX += D[i];
        fRow += D[i + 1];
        i += 2;
        if (fRow >= fH) return true;
      } else {  // absolute run
        const size_t bytes = fFour ? (size_t(e) + 1) / 2 : size_t(e);
        if (i + bytes > n) return false;
        for (int32_t k = 0; k < e; ++k) Put(fFour ? (k & 1 ? D[i + k / 2] & 0x0F : D[i + k / 2] >> 4) : D[i + k]);
        i += bytes + (bytes & 1);
      }
    }
  }

 private:
  void Put(uint8_t Index) {
    if (fRow >= fH) return;
    const int64_t x = fX++;
    // Pixels beyond the row are dropped: encoders write the row's padding as pixels too,
    // and those must not land on the row's last pixel.
    if (x >= fW) return;
    auto* row = static_cast<TColor32*>(fB.GetScanLine(fTopDown ? fRow : fH - 1 - fRow));
    if (!row) return;
    row[x] = Index < fPal.size() ? fPal[Index] : kNoColor;
  }

  TIEBitmap& fB;
  const std::vector<TColor32>& fPal;
  int32_t fW, fH;
  bool fTopDown, fFour;
  int32_t fRow = 0;
  int64_t fX = 0;
};

}  // namespace

namespace {

// Plain 32-bit rows read straight into the picture, when its rows lie one after another in
// memory (in either direction) and the data is all there: the staging block, its zero fill
// and the copy out of it cost more than the decoding when many small cached thumbnails are
// loaded. False, with nothing read, when the picture or the file does not allow it.
bool ReadPlain32Direct(TStream& Stream, TIEBitmap& Bitmap, int32_t Width, int32_t Height, bool TopDown,
                       int64_t StreamSize, bool AlphaDeclared) {
  if (Bitmap.Location() == ieFile && !Bitmap.IsVirtual()) return false;  // rows are mapped one at a time
  const int64_t rowBytes = int64_t(Width) * 4;
  const int64_t total = rowBytes * Height;
  const int64_t at = Stream.GetPosition();
  if (StreamSize - at < total) return false;  // a cut file: the row-by-row path keeps what is there
  auto row = [&](int32_t k) { return static_cast<uint8_t*>(Bitmap.GetScanLine(TopDown ? k : Height - 1 - k)); };
  uint8_t* first = row(0);
  uint8_t* second = Height > 1 ? row(1) : first + rowBytes;
  uint8_t* last = row(Height - 1);
  if (!first || !second || !last) return false;
  uint8_t* start;
  bool reversed;
  if (second - first == rowBytes && last - first == rowBytes * (Height - 1)) {
    start = first, reversed = false;
  } else if (first - second == rowBytes && first - last == rowBytes * (Height - 1)) {
    start = last, reversed = true;
  } else {
    return false;
  }
  if (ReadUpTo(Stream, start, total) != total) {
    Stream.Seek(at, soBeginning);
    return false;
  }
  if (reversed) {
    // The file's first row went to the lowest address, which is the last row's place.
    std::vector<uint8_t> swap(static_cast<size_t>(rowBytes));
    for (int32_t a = 0, b = Height - 1; a < b; ++a, --b) {
      uint8_t* pa = start + int64_t(a) * rowBytes;
      uint8_t* pb = start + int64_t(b) * rowBytes;
      std::memcpy(swap.data(), pa, size_t(rowBytes));
      std::memcpy(pa, pb, size_t(rowBytes));
      std::memcpy(pb, swap.data(), size_t(rowBytes));
    }
  }
  if (!AlphaDeclared) {
    // Bytes, not words: the fourth byte of each pixel, as the file holds it.
    const int64_t n = int64_t(Width) * Height;
    uint8_t fourth = 0;
    for (int64_t i = 0; i < n; ++i) fourth |= start[i * 4 + 3];
    if (fourth == 0)
      for (int64_t i = 0; i < n; ++i) start[i * 4 + 3] = 0xFF;
  }
  return true;
}

}  // namespace

bool BMPLoader::DecodeBMPStream(TStream& Stream, TIEBitmap& Bitmap, TIOParamsVals& Params, TProgressRec& Progress) {
  const int64_t p0 = Stream.GetPosition();
  const int64_t streamSize = Stream.GetSize();
  uint8_t fh[14];
  if (!ReadAll(Stream, fh, 14)) return false;
  uint32_t dataOffset = 0;
  if (fh[0] == 'B' && fh[1] == 'M') {
    dataOffset = U32(fh + 10);
  } else if (rastercodec::IsBareInfoHeader(fh)) {
    // A device-independent bitmap without its file header (as the clipboard holds it, and
    // as .dib files are often saved): the pixels follow the table and masks.
    Stream.Seek(p0, soBeginning);
  } else {
    return false;
  }
  uint8_t sz[4];
  const int64_t headerAt = Stream.GetPosition();
  if (!ReadAll(Stream, sz, 4)) return false;
  Stream.Seek(headerAt, soBeginning);
  const uint32_t S = U32(sz);

  int32_t width = 0, height = 0, bpp = 0, ppmX = 0, ppmY = 0;
  uint32_t compression = 0, dataSize = 0, colorsUsed = 0;
  bool topDown = false, os2 = false;
  uint32_t masks[4] = {0, 0, 0, 0};
  bool headerMasks = false;
  std::vector<TColor32> palette;

  if (S == 12) {
    os2 = true;
    uint8_t h[12];
    if (!ReadAll(Stream, h, 12)) return false;
    width = U16(h + 4);
    height = U16(h + 6);
    bpp = U16(h + 10);
    if (bpp <= 8) {
      std::vector<uint8_t> t(size_t(3) << bpp);
      if (!ReadAll(Stream, t.data(), int64_t(t.size()))) return false;
      for (size_t k = 0; k < t.size() / 3; ++k)
        palette.push_back(0xFF000000u | uint32_t(t[k * 3 + 2]) << 16 | uint32_t(t[k * 3 + 1]) << 8 | t[k * 3]);
    }
  } else {
    // A Windows header needs at least its size, width, height, planes and depth; a longer
    // one than the stream holds is damage.
    if (S < 16 || int64_t(S) > streamSize - (headerAt - 0)) return false;
    uint8_t h[64] = {};
    if (!ReadAll(Stream, h, std::min<uint32_t>(S, 64))) return false;
    if (S > 64) Stream.Seek(int64_t(S) - 64, soCurrent);
    width = int32_t(U32(h + 4));
    const int32_t rawHeight = int32_t(U32(h + 8));
    if (rawHeight == INT32_MIN) return false;
    topDown = rawHeight < 0;
    height = topDown ? -rawHeight : rawHeight;
    bpp = U16(h + 14);
    compression = U32(h + 16);
    dataSize = U32(h + 20);
    ppmX = int32_t(U32(h + 24));
    ppmY = int32_t(U32(h + 28));
    colorsUsed = U32(h + 32);
    // Headers of 52 bytes or more carry the masks themselves (and from 56 the alpha mask).
    if (S >= 52) {
      headerMasks = true;
      masks[0] = U32(h + 40);
      masks[1] = U32(h + 44);
      masks[2] = U32(h + 48);
      if (S >= 56) masks[3] = U32(h + 52);
    }
    uint32_t count = colorsUsed > 256 ? 0 : colorsUsed;
    if (count == 0 && bpp >= 1 && bpp <= 8) count = 1u << bpp;
    if (count != 0 && bpp <= 8) {
      std::vector<uint8_t> t(size_t(count) * 4);
      if (!ReadAll(Stream, t.data(), int64_t(t.size()))) return false;
      for (uint32_t k = 0; k < count; ++k)
        palette.push_back(0xFF000000u | uint32_t(t[k * 4 + 2]) << 16 | uint32_t(t[k * 4 + 1]) << 8 | t[k * 4]);
    }
    if (compression == 3 && !headerMasks) {
      uint8_t m[12];
      if (!ReadAll(Stream, m, 12)) return false;
      masks[0] = U32(m);
      masks[1] = U32(m + 4);
      masks[2] = U32(m + 8);
    }
  }

  Params.BMP_Version = S == 12 ? ioBMP_BMOS2V1 : S == 64 ? ioBMP_BMOS2V2 : S == 40 ? ioBMP_BM3 : ioBMP_BM;
  Params.Width = Params.OriginalWidth = width;
  Params.Height = Params.OriginalHeight = height;
  Params.SetDpiX(os2 ? 300 : PpmToDpi(ppmX));
  Params.SetDpiY(os2 ? 300 : PpmToDpi(ppmY));
  Params.SetImageCount(1);
  Params.BMP_Compression = compression == 1 || compression == 2 ? ioBMP_RLE : ioBMP_UNCOMPRESSED;
  switch (bpp) {
    case 1: Params.BitsPerSample = 1, Params.SamplesPerPixel = 1; break;
    case 4: Params.BitsPerSample = 4, Params.SamplesPerPixel = 1; break;
    case 8: Params.BitsPerSample = 8, Params.SamplesPerPixel = 1; break;
    case 16: Params.BitsPerSample = 5, Params.SamplesPerPixel = 3; break;
    case 24: Params.BitsPerSample = 8, Params.SamplesPerPixel = 3; break;
    case 32: Params.BitsPerSample = 8, Params.SamplesPerPixel = 4; break;
    default: break;
  }

  // Only the depths and compressions this reader decodes in full.
  bool known = false;
  switch (bpp) {
    case 1: case 24: known = compression == 0; break;
    case 4: known = compression == 0 || compression == 2; break;
    case 8: known = compression == 0 || compression == 1; break;
    case 16: case 32: known = compression == 0 || compression == 3; break;
    default: break;
  }
  if (!known || width <= 0 || height <= 0 || !IEImageSizeAllowed(width, height, 32)) return false;

  // A pixel offset that points back into a colour table whose length the header states is
  // a writer's miscount (PIL and viewers take the pixels after the table).
  const bool intoTable = !palette.empty() && colorsUsed != 0 && p0 + int64_t(dataOffset) < Stream.GetPosition();
  if (dataOffset != 0 && !intoTable) Stream.Seek(p0 + int64_t(dataOffset), soBeginning);
  // A large picture its data cannot fill is a header's claim: refused before it is
  // allocated. Rows come byte for byte (the last one may lack its padding), an RLE pair of
  // bytes gives at most 255 pixels.
  {
    const int64_t left = std::max<int64_t>(streamSize - Stream.GetPosition(), 0);
    const int64_t pixels = int64_t(width) * height;
    if (compression == 1 || compression == 2) {
      const int64_t n = dataSize != 0 ? std::min<int64_t>(dataSize, left) : left;
      if (!IEDataCanFillPicture(pixels, n, pixels, 255, 2)) return false;
    } else {
      const int64_t bitsPerRow = int64_t(width) * bpp;
      const int64_t need = (bitsPerRow + 31) / 32 * 4 * (height - 1) + (bitsPerRow + 7) / 8;
      if (!IEDataCanFillPicture(pixels, left, need, 1)) return false;
    }
  }
  if (!Bitmap.Allocate(width, height, ie32RGB)) return false;
  if (!Bitmap.GetScanLine(0)) return false;  // the allocator refused

  auto row = [&](int32_t k) { return static_cast<TColor32*>(Bitmap.GetScanLine(topDown ? k : height - 1 - k)); };

  if (compression == 1 || compression == 2) {
    const int64_t at = Stream.GetPosition();
    const int64_t left = streamSize - at;
    int64_t n = dataSize != 0 ? int64_t(dataSize) : left;
    if (n <= 0 || n > left || !IEImageBytesAllowed(n)) return false;
    std::vector<uint8_t> data(static_cast<size_t>(n));
    if (!ReadAll(Stream, data.data(), n)) return false;
    // Pixels the runs skip show the first colour of the table, as other readers show them.
    const TColor32 skipped = palette.empty() ? kNoColor : palette[0];
    for (int32_t y = 0; y < height; ++y)
      if (TColor32* r = row(y)) std::fill(r, r + width, skipped);
    TRLEDecoder dec(Bitmap, palette, width, height, topDown, compression == 2);
    return dec.Run(data, Progress.Aborting) && !Progress.IsAborting();
  }

  const int64_t rowBytes = ((int64_t(width) * bpp + 31) / 32) * 4;
  if (compression == 0 && bpp == 16) {
    masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  }
  const TMaskChannel mr(masks[0]), mg(masks[1]), mb(masks[2]);
  // An alpha mask counts with bit fields only (a plain layout's masks are not consulted).
  const TAlphaField ma(compression == 3 ? masks[3] : 0);
  const bool plain32 = compression == 0 || (masks[0] == 0x00FF0000u && masks[1] == 0x0000FF00u &&
                                            masks[2] == 0x000000FFu && (masks[3] == 0 || masks[3] == 0xFF000000u));
  // The fourth byte of a 32-bit pixel is reserved in the plain layout and most writers
  // leave it 0; it is taken as alpha only when some pixel has a non-zero one, or when the
  // header declares an alpha mask (then zeros are transparency the writer meant).
  const bool alphaDeclared = compression == 3 && masks[3] != 0;
  if (bpp == 32 && plain32 && ReadPlain32Direct(Stream, Bitmap, width, height, topDown, streamSize, alphaDeclared))
    return !Progress.IsAborting();

  // Rows are read in blocks of about 256 KB: a read per row costs a system call per row
  // on a file, which dominated the loading of small cached pictures.
  const int64_t blockRows = std::clamp<int64_t>((int64_t(256) << 10) / rowBytes, 1, height);
  std::vector<uint8_t> block(static_cast<size_t>(blockRows * rowBytes));
  int64_t rowsInBlock = 0, rowsUsed = 0;
  auto color = [&](uint32_t i) { return i < palette.size() ? palette[i] : kNoColor; };
  uint8_t fourthBytes = 0;
  for (int32_t k = 0; k < height; ++k) {
    if (Progress.IsAborting()) return false;
    if (rowsUsed == rowsInBlock) {
      // A cut file still gives its whole rows before the load fails.
      const int64_t want = std::min<int64_t>(blockRows, height - k) * rowBytes;
      const int64_t got = ReadUpTo(Stream, block.data(), want);
      rowsInBlock = got / rowBytes;
      // A last row that lacks only its padding is whole.
      if (got < want && got % rowBytes >= (int64_t(width) * bpp + 7) / 8) ++rowsInBlock;
      rowsUsed = 0;
      if (rowsInBlock == 0) return false;
    }
    TColor32* d = row(k);
    if (!d) return false;
    const uint8_t* s = block.data() + rowsUsed++ * rowBytes;
    switch (bpp) {
      case 1:
        for (int32_t x = 0; x < width; ++x) d[x] = color((s[x >> 3] >> (7 - (x & 7))) & 1);
        break;
      case 4:
        for (int32_t x = 0; x < width; ++x) d[x] = color(x & 1 ? s[x >> 1] & 0x0F : s[x >> 1] >> 4);
        break;
      case 8:
        for (int32_t x = 0; x < width; ++x) d[x] = color(s[x]);
        break;
      case 16:
        for (int32_t x = 0; x < width; ++x) {
          const uint32_t v = U16(s + x * 2);
          d[x] = uint32_t(ma.Get(v)) << 24 | uint32_t(mr.Get(v)) << 16 | uint32_t(mg.Get(v)) << 8 | mb.Get(v);
        }
        break;
      case 24:
        for (int32_t x = 0; x < width; ++x)
          d[x] = 0xFF000000u | uint32_t(s[x * 3 + 2]) << 16 | uint32_t(s[x * 3 + 1]) << 8 | s[x * 3];
        break;
      case 32:
        if (plain32) {
          std::memcpy(d, s, size_t(width) * 4);
          for (int32_t x = 0; x < width; ++x) fourthBytes |= s[x * 4 + 3];
        } else {
          for (int32_t x = 0; x < width; ++x) {
            const uint32_t v = U32(s + x * 4);
            const uint32_t a = ma.Get(v);
            d[x] = a << 24 | uint32_t(mr.Get(v)) << 16 | uint32_t(mg.Get(v)) << 8 | mb.Get(v);
          }
        }
        break;
    }
  }
  if (bpp == 32 && plain32 && !alphaDeclared && fourthBytes == 0) {
    for (int32_t k = 0; k < height; ++k) {
      TColor32* d = row(k);
      if (!d) return false;
      for (int32_t x = 0; x < width; ++x) d[x] |= 0xFF000000u;
    }
  }
  return !Progress.IsAborting();
}

void TImagingBMPLoaderPlugin::RegisterFormats(TLoaderPlugins& Plugins) {
  AddFormat(Plugins, BaseFileFormatExt(), PluginClassOf<TImagingBMPLoaderPlugin>());
  IsIELibAvailable();
}

bool TImagingBMPLoaderPlugin::Load(const TImageAllocator& Allocator) {
  if (!FStream || !FInfo) return false;
  try {
    TImagingRead read(Allocator, *FInfo);
    const bool decoded = BMPLoader::DecodeBMPStream(*FStream, read.Bitmap, read.Params, read.Progress);
    return read.Finish(*FInfo, decoded);
  } catch (...) {
    return false;
  }
}
