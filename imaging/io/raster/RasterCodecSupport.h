// What the BMP, icon and PCX codecs (and the worker's BMP loader) share: exact little-endian
// reads from a stream, the BMP info header probe, the abort flag of a progress record and
// row-wise progress reports.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "framework/Classes.h"
#include "imaging/core/util/IEProgress.h"

namespace rastercodec {

inline uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
inline int32_t I32(const uint8_t* p) { return int32_t(U32(p)); }

// The first bytes of a BMP info header (a device-independent bitmap without its file
// header): a known header size and one plane.
inline bool IsBareInfoHeader(const uint8_t* h) {
  const uint32_t size = U32(h);
  if (size == 12) return U16(h + 8) == 1;
  return (size == 40 || size == 52 || size == 56 || size == 64 || size == 108 || size == 124) && U16(h + 12) == 1;
}
inline void PutU16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v) {
  PutU16(p, v);
  PutU16(p + 2, v >> 16);
}

// Reads until Count bytes are there or the stream ends; answers the bytes read. A stream
// that raises passes its exception on.
inline int64_t ReadUpTo(TStream& Stream, void* Buffer, int64_t Count) {
  auto* d = static_cast<uint8_t*>(Buffer);
  int64_t done = 0;
  while (done < Count) {
    const int64_t left = Count - done;
    const int32_t got = Stream.Read(d + done, int32_t(left > (int64_t(1) << 30) ? (int64_t(1) << 30) : left));
    if (got <= 0) break;
    done += got;
  }
  return done;
}

// Count bytes, read until they are all there; False when the stream ends first or raises.
inline bool ReadExact(TStream& Stream, void* Buffer, int64_t Count) {
  try {
    return ReadUpTo(Stream, Buffer, Count) == Count;
  } catch (...) {
    return false;
  }
}

// The bytes between the stream's position and its end (0 when the stream cannot tell).
inline int64_t BytesLeft(TStream& Stream) {
  const int64_t left = Stream.GetSize() - Stream.GetPosition();
  return left > 0 ? left : 0;
}

// The flag a codec raises: the caller's, or a local one when the caller gave none.
class TAbortFlag {
 public:
  explicit TAbortFlag(TProgressRec& Progress) : fFlag(Progress.Aborting ? Progress.Aborting : &fLocal) {}
  bool Get() const { return fFlag->load(); }
  void Set() { fFlag->store(true); }
  std::atomic<bool>& Ref() { return *fFlag; }

 private:
  std::atomic<bool> fLocal{false};
  std::atomic<bool>* fFlag;
};

// Factor-form progress: Trunc(Unit x per1), reported when it changed since the last report.
class TRowProgress {
 public:
  TRowProgress(TProgressRec& Progress, int64_t Units) : fProgress(Progress) {
    fProgress.per1 = Units > 0 ? 100.0 / double(Units) : 0;
  }
  void Report(int64_t Unit) {
    if (!fProgress.fOnProgress) return;
    const int32_t per = int32_t(std::trunc(double(Unit) * fProgress.per1));
    if (per == fLast) return;
    fLast = per;
    fProgress.fOnProgress(fProgress.Sender, per);
  }

 private:
  TProgressRec& fProgress;
  int32_t fLast = -1;
};

// Pixels per metre to dots per inch, rounded; a result of 0 or less gives Default.
inline int32_t PpmToDpi(int32_t Ppm, int32_t Default) {
  const double d = std::nearbyint(double(Ppm) / 100.0 * 2.54);
  return d >= 1 && d < 1e9 ? int32_t(d) : Default;
}
inline int32_t DpiToPpm(int32_t Dpi) { return int32_t(std::lround(double(Dpi) / 2.54 * 100.0)); }

}  // namespace rastercodec
