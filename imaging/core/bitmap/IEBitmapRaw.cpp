// The "TIEBITMAPRAW" snapshot format and the whole-image alpha and test helpers.
#include <algorithm>
#include <cstring>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/bitmap/IERenderOps.h"

namespace {

// Saves a bitmap with its alpha to one flat snapshot, loads it back, and offers helpers that work
// on whole pixel and alpha rows. Saving and loading go through RawWriter and RawReader, which hide
// whether a buffer or a stream is behind them. Both sides must handle the fields in the same order
// and widths, since nothing in the data names them. Loading fills a temporary bitmap and hands it
// over at the end, so a damaged snapshot leaves the target as it was. The remaining methods keep
// the Full flag in step with the alpha bytes, test pixels, or composite one bitmap onto another.
constexpr char kSignature[12] = {'T', 'I', 'E', 'B', 'I', 'T', 'M', 'A', 'P', 'R', 'A', 'W'};

class RawWriter {
 public:
  RawWriter(uint8_t* buf, TStream* s) : fBuf(buf), fStream(s) {}
  // A buffer takes precedence over a stream and is written without a length check, so the caller
  // must supply at least CalcRAWSize() bytes.
  void Put(const void* p, int64_t n) {
    if (n <= 0) return;
    if (fBuf) {
      std::memcpy(fBuf, p, size_t(n));
      fBuf += n;
    } else if (fStream) {
      fStream->WriteBuffer(p, n);
    }
  }
  template <class T>
  void Val(const T& v) {
    // The bytes go out as they lie in memory, so the type passed here fixes the width of the field
    // in the format. Changing a member's type would change the layout, hence the explicit int32_t
    // and uint8_t casts in the save.
    Put(&v, sizeof v);
  }

 private:
  uint8_t* fBuf;
  TStream* fStream;
};

// Reads never go past the caller's buffer or the stream's end: a short read is a failure.
class RawReader {
 public:
  // A negative length counts as 0, so each later read from such a buffer fails instead of running
  // off.
  RawReader(const uint8_t* buf, int64_t len, TStream* s) : fBuf(buf), fLen(buf ? std::max<int64_t>(len, 0) : 0), fStream(s) {}
  bool Get(void* p, int64_t n) {
    // Reading nothing succeeds, while a negative count is a failure.
    if (n <= 0) return n == 0;
    if (fBuf) {
      if (fLen - fPos < n) return false;
      std::memcpy(p, fBuf + fPos, size_t(n));
      fPos += n;
      return true;
    }
    if (!fStream) return false;
    auto* d = static_cast<uint8_t*>(p);
    while (n > 0) {
      // The stream takes a 32-bit count, so longer reads are split into pieces of at most 1 GiB. A
      // stream may also return less than asked; the loop goes on until n is used up or a read
      // gives nothing.
      const int32_t chunk = int32_t(std::min<int64_t>(n, 1 << 30));
      const int32_t got = fStream->Read(d, chunk);
      if (got <= 0) return false;
      d += got;
      n -= got;
    }
    return true;
  }
  template <class T>
  bool Val(T& v) {
    return Get(&v, sizeof v);
  }
  // False when fewer than n bytes are known to remain (so absurd sizes are refused before
  // anything is allocated); a stream that cannot tell its size is trusted to the reads.
  bool Has(int64_t n) {
    if (n < 0) return false;
    if (fBuf) return fLen - fPos >= n;
    if (!fStream) return false;
    try {
      const int64_t size = fStream->GetSize(), pos = fStream->GetPosition();
      if (size >= 0 && pos >= 0) return size - pos >= n;
    } catch (...) {
    }
    return true;
  }

 private:
  const uint8_t* fBuf;
  int64_t fLen, fPos = 0;
  TStream* fStream;
};

}  // namespace

// Dest must hold Rowlen() bytes. The pixel bytes are copied and the row padding is zeroed.
void IECopyRowPixels(TIEBitmap& B, int32_t Y, uint8_t* Dest) {
  const int64_t rl = B.Rowlen();
  const int64_t bits = int64_t(B.Width()) * IEBitsPerPixel(B.PixelFormat());
  const int64_t used = std::min(rl, (bits + 7) / 8);
  if (used > 0) std::memcpy(Dest, B.GetScanLine(Y), size_t(used));
  if (used < rl) std::memset(Dest + used, 0, size_t(rl - used));
  // Clears the unused low bits of the last byte. For 10 one-bit pixels, used is 2 and the mask is
  // 0xFF00 >> 2, whose low byte 0xC0 keeps the two leftmost bits. The test on used skips this when
  // the row was cut short and its last byte is a whole one.
  if (bits % 8 && used == (bits + 7) / 8) Dest[used - 1] &= uint8_t(0xFF00 >> (bits % 8));
}

int64_t TIEBitmap::CalcRAWSize() {
  // 76 is the 75 bytes of fixed fields plus the byte that tells whether alpha follows. Without
  // palette or alpha, a 10 x 2 picture of 24 bits with rows of 32 bytes takes 76 + 64 = 140. An
  // alpha channel adds its rows and one byte for its Full flag, so any new field must be counted
  // here too.
  int64_t r = 76 + 3 * int64_t(GetPaletteLength()) + Rowlen() * int64_t(Height());
  if (fAlphaChannel) r += fAlphaChannel->Rowlen() * int64_t(fAlphaChannel->Height()) + 1;
  return r;
}

void TIEBitmap::SaveRAWToBufferOrStream(void* Buffer, TStream* Stream, bool StreamHasSize) {
  if (!Buffer && !Stream) return;
  RawWriter w(static_cast<uint8_t*>(Buffer), Buffer ? nullptr : Stream);
  const bool grow = !Buffer && StreamHasSize;
  // Sizes the stream once for a block of rows instead of letting it grow row by row. The position
  // is put back because resizing may move it. A stream that refuses is no error here: the writes
  // follow anyway.
  auto pregrow = [&](int64_t extra) {
    try {
      const int64_t pos = Stream->GetPosition();
      if (Stream->GetSize() < pos + extra) {
        Stream->SetSize(pos + extra);
        Stream->SetPosition(pos);
      }
    } catch (...) {
    }
  };
  w.Put(kSignature, 12);
  w.Val(int32_t(0));
  const int32_t N = GetPaletteLength();
  w.Val(N);
  if (N > 0) w.Put(fRGBPalette.data(), int64_t(N) * 3);
  const int32_t W = Width(), H = Height();
  w.Val(W);
  w.Val(H);
  w.Val(uint8_t(PixelFormat()));
  w.Val(uint8_t(fFull ? 1 : 0));
  w.Val(int32_t(fPaletteUsed));
  w.Val(BlackValue);
  w.Val(WhiteValue);
  for (int32_t v : ChannelOffset) w.Val(v);
  w.Val(uint8_t(EnableChannelOffset ? 1 : 0));
  w.Val(int32_t(Contrast));
  w.Val(int32_t(fBitAlignment));
  // Rows go out whole, the bits of no pixel as zeros: equal pictures give equal snapshots.
  auto putRows = [&](TIEBitmap& B) {
    const int64_t rl = B.Rowlen();
    if (grow) pregrow(rl * B.Height());
    std::vector<uint8_t> row(static_cast<size_t>(rl));
    for (int32_t y = 0; y < B.Height(); ++y) {
      IECopyRowPixels(B, y, row.data());
      w.Put(row.data(), rl);
    }
    B.ReleaseWorkingView();
  };
  putRows(*this);
  TIEBitmap* a = fAlphaChannel;
  w.Val(uint8_t(a ? 1 : 0));
  if (a) {
    // The alpha rows carry no header of their own; the loader takes their size from the alpha
    // channel it gets for the new bitmap.
    putRows(*a);
    w.Val(uint8_t(a->fFull ? 1 : 0));
  }
}

bool TIEBitmap::LoadRAWFromBufferOrStream(const void* Buffer, int64_t BufferLen, TStream* Stream) {
  RawReader r(static_cast<const uint8_t*>(Buffer), BufferLen, Buffer ? nullptr : Stream);
  char sig[12];
  if (!r.Get(sig, 12) || std::memcmp(sig, kSignature, 12) != 0) return false;
  int32_t version = 0, N = 0;
  // The palette length is bounded before it sizes a vector, so a damaged count cannot ask for a
  // huge allocation.
  if (!r.Val(version) || version < 0 || !r.Val(N) || N < 0 || N > 256) return false;
  std::vector<TRGB> pal(static_cast<size_t>(N));
  if (N > 0 && !r.Get(pal.data(), int64_t(N) * 3)) return false;
  int32_t W = 0, H = 0, used = 0, contrast = 0, align = 0;
  uint8_t pf = 0, full = 0, eco = 0;
  double black = 0, white = 0;
  int32_t offs[4];
  if (!r.Val(W) || !r.Val(H) || !r.Val(pf) || !r.Val(full) || !r.Val(used) || !r.Val(black) || !r.Val(white))
    return false;
  for (int32_t& v : offs)
    if (!r.Val(v)) return false;
  if (!r.Val(eco) || !r.Val(contrast) || !r.Val(align)) return false;
  if (W <= 0 || H <= 0 || pf == ienull || pf > ie32RGB || full > 1 || eco > 1 || align <= 0 || align % 8 != 0 ||
      align > 4096)
    return false;
  const int32_t bits = IEBitsPerPixel(pf);
  // Rounds the row up to the alignment, in bits, then converts to bytes. With W = 10, 24 bits and
  // align = 32: (240 + 31) / 32 = 8 units, 8 * 32 / 8 = 32 bytes.
  const int64_t rowlen = ((int64_t(W) * bits + align - 1) / align) * align / 8;
  // The pixel bytes must be there before anything is allocated; the product is checked
  // first, since rows of gigabytes times billions of rows pass even 64 bits.
  if (rowlen > (INT64_MAX - 1) / H || !r.Has(rowlen * H + 1)) return false;

  TIEBitmap T;
  T.MinFileSize = MinFileSize;
  T.fLocation = fLocation == ieTBitmap ? ieMemory : fLocation;
  T.fBitAlignment = align;
  T.DefaultDitherMethod = DefaultDitherMethod;
  T.MemoryAllocator = MemoryAllocator;
  // The rows are read straight into T, so its row length must match the one computed from the
  // header; otherwise the reads would drift from the data.
  if (!T.Allocate(W, H, TIEPixelFormat(pf)) || T.Rowlen() != rowlen) return false;
  T.fRGBPalette = pal;
  // Pads a short palette with zero entries, so that each possible index byte has an entry.
  if (pf == ie8p && T.fRGBPalette.size() < 256) T.fRGBPalette.resize(256, TRGB{});
  for (int32_t y = 0; y < H; ++y)
    if (!r.Get(T.GetScanLine(y), rowlen)) return false;
  T.ReleaseWorkingView();
  uint8_t hasAlpha = 0;
  if (!r.Val(hasAlpha) || hasAlpha > 1) return false;
  if (hasAlpha) {
    TIEBitmap* a = T.AlphaChannel();
    // The extra byte is the alpha's Full flag, which follows its rows.
    if (!a || !r.Has(a->Rowlen() * a->Height() + 1)) return false;
    for (int32_t y = 0; y < a->Height(); ++y)
      if (!r.Get(a->GetScanLine(y), a->Rowlen())) return false;
    a->ReleaseWorkingView();
    uint8_t afull = 0;
    if (!r.Val(afull) || afull > 1) return false;
    a->fFull = afull != 0;
  }
  T.fFull = full != 0;
  // Everything read: only now does this bitmap give up what it held.
  TIEICC profile;
  // The snapshot holds no colour profile, so the present one is set aside and put back after the
  // switch.
  profile.Assign(&fColorProfile);
  T.SwitchTo(this);
  fColorProfile.Assign(&profile);
  fPaletteUsed = used;
  BlackValue = black;
  WhiteValue = white;
  std::copy(offs, offs + 4, ChannelOffset);
  EnableChannelOffset = eco != 0;
  Contrast = contrast;
  return true;
}

// Copies the fourth byte of each pixel to the alpha channel, or the other way round. Full is
// recomputed just in the first direction, since the second leaves the alpha channel unchanged.
void TIEBitmap::SynchronizeRGBA(bool RGBAtoAlpha) {
  if (PixelFormat() != ie32RGB || fIsAlpha) return;
  TIEBitmap* a = AlphaChannel();
  if (!a) return;
  const int32_t W = Width(), H = Height();
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* p = ScanLine(y);
    uint8_t* q = a->ScanLine(y);
    if (RGBAtoAlpha)
      for (int32_t x = 0; x < W; ++x) q[x] = p[4 * x + 3];
    else
      for (int32_t x = 0; x < W; ++x) p[4 * x + 3] = q[x];
  }
  ReleaseWorkingView();
  a->ReleaseWorkingView();
  if (RGBAtoAlpha) a->SyncFull();
}

// Scans the pixel bytes, without the row padding, and stops at the first row holding a byte other
// than 255. A bitmap with no pixels is not full.
void TIEBitmap::SyncFull() {
  const int64_t n = (int64_t(Width()) * BitCount() + 7) / 8;
  bool full = Height() > 0 && n > 0;
  for (int32_t y = 0; y < Height() && full; ++y) {
    const uint8_t* p = ScanLine(y);
    full = std::all_of(p, p + n, [](uint8_t v) { return v == 255; });
  }
  ReleaseWorkingView();
  fFull = full;
}

// Tests the stored bytes for zero. With no rows the answer is true, the opposite of SyncFull's
// answer for an empty bitmap.
bool TIEBitmap::IsAllBlack() {
  const int64_t n = (int64_t(Width()) * BitCount() + 7) / 8;
  bool black = true;
  for (int32_t y = 0; y < Height() && black; ++y) {
    const uint8_t* p = ScanLine(y);
    black = std::all_of(p, p + n, [](uint8_t v) { return v == 0; });
  }
  ReleaseWorkingView();
  return black;
}

bool TIEBitmap::IsGrayScale() {
  const int32_t W = Width(), H = Height();
  switch (PixelFormat()) {
    case ie8p:
      // Looks at the whole palette, whether or not a pixel uses the entry.
      return std::all_of(fRGBPalette.begin(), fRGBPalette.end(), [](const TRGB& c) { return c.r == c.g && c.g == c.b; });
    case ie24RGB:
    case ie48RGB:
    case ie32RGB: {
      const TIEPixelFormat f = PixelFormat();
      for (int32_t y = 0; y < H; ++y) {
        const uint8_t* p = ScanLine(y);
        for (int32_t x = 0; x < W; ++x) {
          bool eq;
          if (f == ie48RGB) {
            TRGB48 c;
            std::memcpy(&c, p + 6 * x, 6);
            eq = c.r == c.g && c.g == c.b;
          } else {
            const uint8_t* c = p + (f == ie24RGB ? 3 : 4) * x;
            eq = c[0] == c[1] && c[1] == c[2];
          }
          if (!eq) {
            ReleaseWorkingView();
            return false;
          }
        }
      }
      ReleaseWorkingView();
      return true;
    }
    default: return true;
  }
}

void TIEBitmap::MergeWithAlpha(TIEBitmap* Bitmap, int32_t DstX, int32_t DstY, int32_t DstWidth, int32_t DstHeight,
                               int32_t Transparency, TIERenderOperation Operation, int32_t SrcX, int32_t SrcY,
                               double Opacity) {
  if (!Bitmap || Bitmap == this || fIsAlpha || PixelFormat() != ie24RGB || Bitmap->PixelFormat() != ie24RGB) return;
  const int64_t BW = Bitmap->Width(), BH = Bitmap->Height();
  int64_t dw = DstWidth == -1 ? BW : DstWidth, dh = DstHeight == -1 ? BH : DstHeight;
  if (dw <= 0 || dh <= 0 || BW <= 0 || BH <= 0) return;
  // Opacity outside 0..1 (or NaN) would push the alpha result out of its byte.
  if (!(Opacity >= 0)) Opacity = 0;
  Opacity = std::min(Opacity, 1.0);
  Transparency = std::clamp(Transparency, 0, 255);
  int64_t dx = DstX, dy = DstY;
  const int64_t skipX = dx < 0 ? -dx : 0, skipY = dy < 0 ? -dy : 0;
  dx = std::max<int64_t>(dx, 0);
  dy = std::max<int64_t>(dy, 0);
  // Destination columns x read source column SrcX + skipX + x - dx; both ranges are clipped.
  const int64_t ox = int64_t(SrcX) + skipX - dx, oy = int64_t(SrcY) + skipY - dy;
  // Where the source start is still negative, the first column moves right until the source column
  // is 0. For DstX = -5 and SrcX = 0, skipX is 5, dx is 0 and ox is 5, so column 0 reads source
  // column 5, and a 20-pixel wide source fills columns 0 to 14.
  const int64_t x0 = std::max(dx, -ox), y0 = std::max(dy, -oy);
  const int64_t x1 = std::min({int64_t(Width()), dw + dx - skipX, BW - ox});
  const int64_t y1 = std::min({int64_t(Height()), dh + dy - skipY, BH - oy});
  if (x0 >= x1 || y0 >= y1) return;
  TIEBitmap* da = AlphaChannel();
  TIEBitmap* sa = Bitmap->AlphaChannel();
  if (!da || !sa) return;
  for (int64_t y = y0; y < y1; ++y) {
    TRGB* d = reinterpret_cast<TRGB*>(ScanLine(int32_t(y)));
    uint8_t* dA = da->ScanLine(int32_t(y));
    const TRGB* s = reinterpret_cast<const TRGB*>(Bitmap->ScanLine(int32_t(y + oy)));
    const uint8_t* sA = sa->ScanLine(int32_t(y + oy));
    for (int64_t x = x0; x < x1; ++x) {
      const int32_t g = std::min<int32_t>(sA[x + ox], Transparency);
      // The operation works on a copy, because the untouched destination colour is still needed
      // for the mix below.
      TRGB t = d[x];
      BlendPixelRGB(&s[x + ox], &t, Operation, int32_t(y));
      // h is the weight of the new colour, l what the old pixel still contributes beneath it, and
      // m the resulting alpha. With g = 255, Opacity 0.5 and an opaque destination, h = l = 0.5
      // and m = 1, so 200 over 100 gives 150. Over a fully transparent destination l is 0 and the
      // new colour comes through unchanged.
      const double h = g / 255.0 * Opacity;
      const double l = (1 - h) * dA[x] / 255.0;
      const double m = h + l;
      // m is the divisor in mix. It is 0 when both sides are transparent; the colour is then
      // stored as it is, with alpha 0.
      if (m != 0) {
        auto mix = [&](uint8_t tc, uint8_t dc) {
          return uint8_t(std::clamp(std::nearbyint((h * tc + l * dc) / m), 0.0, 255.0));
        };
        d[x] = TRGB{mix(t.b, d[x].b), mix(t.g, d[x].g), mix(t.r, d[x].r)};
      } else {
        d[x] = t;
      }
      dA[x] = uint8_t(std::clamp(std::nearbyint(m * 255), 0.0, 255.0));
    }
  }
  // Both flags are dropped rather than recomputed; false merely means that later code has to look
  // at the alpha bytes.
  fFull = false;
  da->fFull = false;
  ReleaseWorkingView();
  da->ReleaseWorkingView();
  Bitmap->ReleaseWorkingView();
  sa->ReleaseWorkingView();
}
