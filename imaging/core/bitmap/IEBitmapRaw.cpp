// The "TIEBITMAPRAW" snapshot format and the whole-image alpha and test helpers.
#include <algorithm>
#include <cstring>
#include <limits>

#include "imaging/core/bitmap/IEBitmap.h"

namespace {

constexpr char kSignature[12] = {'T', 'I', 'E', 'B', 'I', 'T', 'M', 'A', 'P', 'R', 'A', 'W'};

class RawWriter {
 public:
  RawWriter(uint8_t* buf, TStream* s) : fBuf(buf), fStream(s) {}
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
    Put(&v, sizeof v);
  }

 private:
  uint8_t* fBuf;
  TStream* fStream;
};

// Reads never go past the caller's buffer or the stream's end: a short read is a failure.
class RawReader {
 public:
  RawReader(const uint8_t* buf, int64_t len, TStream* s) : fBuf(buf), fLen(buf ? std::max<int64_t>(len, 0) : 0), fStream(s) {}
  bool Get(void* p, int64_t n) {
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

int64_t TIEBitmap::CalcRAWSize() {
  int64_t r = 76 + 3 * int64_t(GetPaletteLength()) + Rowlen() * int64_t(Height());
  if (fAlphaChannel) r += fAlphaChannel->Rowlen() * int64_t(fAlphaChannel->Height()) + 1;
  return r;
}

void TIEBitmap::SaveRAWToBufferOrStream(void* Buffer, TStream* Stream, bool StreamHasSize) {
  if (!Buffer && !Stream) return;
  RawWriter w(static_cast<uint8_t*>(Buffer), Buffer ? nullptr : Stream);
  const bool grow = !Buffer && StreamHasSize;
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
  const int64_t rl = Rowlen();
  if (grow) pregrow(rl * H);
  for (int32_t y = 0; y < H; ++y) w.Put(GetScanLine(y), rl);
  ReleaseWorkingView();
  TIEBitmap* a = fAlphaChannel;
  w.Val(uint8_t(a ? 1 : 0));
  if (a) {
    const int64_t arl = a->Rowlen();
    if (grow) pregrow(arl * a->Height());
    for (int32_t y = 0; y < a->Height(); ++y) w.Put(a->GetScanLine(y), arl);
    a->ReleaseWorkingView();
    w.Val(uint8_t(a->fFull ? 1 : 0));
  }
}

bool TIEBitmap::LoadRAWFromBufferOrStream(const void* Buffer, int64_t BufferLen, TStream* Stream) {
  RawReader r(static_cast<const uint8_t*>(Buffer), BufferLen, Buffer ? nullptr : Stream);
  char sig[12];
  if (!r.Get(sig, 12) || std::memcmp(sig, kSignature, 12) != 0) return false;
  int32_t version = 0, N = 0;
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
  const int64_t rowlen = ((int64_t(W) * bits + align - 1) / align) * align / 8;
  if (!r.Has(rowlen * H + 1)) return false;

  TIEBitmap T;
  T.MinFileSize = MinFileSize;
  T.fLocation = fLocation == ieTBitmap ? ieMemory : fLocation;
  T.fBitAlignment = align;
  T.DefaultDitherMethod = DefaultDitherMethod;
  T.MemoryAllocator = MemoryAllocator;
  if (!T.Allocate(W, H, TIEPixelFormat(pf)) || T.Rowlen() != rowlen) return false;
  T.fRGBPalette = pal;
  if (pf == ie8p && T.fRGBPalette.size() < 256) T.fRGBPalette.resize(256, TRGB{});
  for (int32_t y = 0; y < H; ++y)
    if (!r.Get(T.GetScanLine(y), rowlen)) return false;
  T.ReleaseWorkingView();
  uint8_t hasAlpha = 0;
  if (!r.Val(hasAlpha) || hasAlpha > 1) return false;
  if (hasAlpha) {
    TIEBitmap* a = T.AlphaChannel();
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
