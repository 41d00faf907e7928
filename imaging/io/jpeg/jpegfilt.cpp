#include "imaging/io/jpeg/jpegfilt.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int32_t kBufSize = 65536;

// Reads a stream through a fixed buffer; Byte() is -1 at the end of the data.
class TBufIn {
 public:
  explicit TBufIn(TStream& s) : fS(s), fBuf(kBufSize) {}
  int Byte() {
    if (fPos == fLen && !Fill()) return -1;
    ++fConsumed;
    return fBuf[size_t(fPos++)];
  }
  // Skips n bytes; false when the data ended first.
  bool Skip(int64_t n) {
    while (n > 0) {
      if (fPos == fLen && !Fill()) return false;
      int64_t k = std::min<int64_t>(n, fLen - fPos);
      fPos += int32_t(k);
      fConsumed += k;
      n -= k;
    }
    return true;
  }
  int64_t Consumed() const { return fConsumed; }

 private:
  bool Fill() {
    fLen = fS.Read(fBuf.data(), kBufSize);
    if (fLen < 0) fLen = 0;
    fPos = 0;
    return fLen > 0;
  }
  TStream& fS;
  std::vector<uint8_t> fBuf;
  int32_t fPos = 0, fLen = 0;
  int64_t fConsumed = 0;
};

int ReadByte(TStream& s) {
  uint8_t b;
  return s.Read(&b, 1) == 1 ? b : -1;
}

void WriteByte(TStream& s, uint8_t b) { s.WriteBuffer(&b, 1); }

// Copies n bytes; false when Input ended first (what was there is copied).
bool CopyBytes(TStream& in, TStream& out, int64_t n) {
  uint8_t buf[8192];
  while (n > 0) {
    int32_t want = int32_t(std::min<int64_t>(n, sizeof buf));
    int32_t got = in.Read(buf, want);
    if (got > 0) out.WriteBuffer(buf, got);
    if (got < want) return false;
    n -= got;
  }
  return true;
}

bool SkipBytes(TStream& in, int64_t n) {
  int64_t pos = in.GetPosition();
  int64_t size = in.GetSize();
  if (pos + n > size) {
    in.Seek(0, soEnd);
    return false;
  }
  in.Seek(pos + n, soBeginning);
  return true;
}

}  // namespace

bool InjectIPTCIntoJpeg(TStream& Input, TStream& Output, const TIEIPTCInfoList& IPTC, TProgressRec& Progress) {
  void* block = nullptr;
  int32_t blockLen = 0;
  IPTC.SaveToStandardBuffer(block, blockLen, true);
  std::unique_ptr<void, decltype(&std::free)> blockOwner(block, &std::free);
  // The segment length counts its own two bytes and has 16 bits.
  if (blockLen > 65533) return false;

  const int64_t start = Input.GetPosition();
  const int64_t size = Input.GetSize();
  const double per1 = size > start ? 100.0 / double(size - start) : 0;
  int32_t lastPer = -1;
  bool written = false;

  auto writeSegment = [&] {
    if (written) return;
    written = true;
    if (blockLen <= 0) return;
    uint8_t head[4] = {0xFF, 0xED, uint8_t((blockLen + 2) >> 8), uint8_t((blockLen + 2) & 0xFF)};
    Output.WriteBuffer(head, 4);
    Output.WriteBuffer(block, blockLen);
  };
  auto progress = [&] {
    if (!Progress.fOnProgress) return;
    int32_t per = int32_t(std::trunc(double(Input.GetPosition()) * per1));
    if (per != lastPer) {
      lastPer = per;
      Progress.fOnProgress(Progress.Sender, per);
    }
  };

  for (;;) {
    int c = ReadByte(Input);
    if (c < 0) return written;
    if (c != 0xFF) {
      WriteByte(Output, uint8_t(c));
      continue;
    }
    int m = ReadByte(Input);
    if (m < 0) {
      WriteByte(Output, 0xFF);
      return false;
    }
    if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
      WriteByte(Output, 0xFF);
      WriteByte(Output, uint8_t(m));
      progress();
      continue;
    }
    if ((m >= 0x02 && m <= 0xBF) || m == 0xFF) return false;
    if (m == 0xD9) {
      WriteByte(Output, 0xFF);
      WriteByte(Output, 0xD9);
      int64_t rest = Input.GetSize() - Input.GetPosition();
      if (rest > 0) CopyBytes(Input, Output, rest);
      progress();
      return written;
    }
    int hi = ReadByte(Input), lo = ReadByte(Input);
    if (hi < 0 || lo < 0) return false;
    const int32_t len = (hi << 8) | lo;
    // A length below 2 would count backwards into the marker itself.
    if (len < 2) return false;
    auto copySegment = [&] {
      uint8_t head[4] = {0xFF, uint8_t(m), uint8_t(hi), uint8_t(lo)};
      Output.WriteBuffer(head, 4);
      return CopyBytes(Input, Output, len - 2);
    };
    if (m >= 0xE0 && m <= 0xEC) {
      if (!copySegment()) return false;
      int64_t here = Input.GetPosition();
      int p0 = ReadByte(Input), p1 = ReadByte(Input);
      Input.Seek(here, soBeginning);
      if (!(p0 == 0xFF && p1 >= 0xE0 && p1 <= 0xED)) writeSegment();
    } else if (m == 0xED) {
      if (!SkipBytes(Input, len - 2)) return false;
      writeSegment();
    } else if (m == 0xDB) {
      writeSegment();
      if (!copySegment()) return false;
    } else {
      if (!copySegment()) return false;
    }
    progress();
  }
}

int32_t GetJPEGStreamLength(TStream& Stream) {
  const int64_t start = Stream.GetPosition();
  TBufIn in(Stream);
  for (;;) {
    int c = in.Byte();
    if (c < 0) break;
    if (c != 0xFF) continue;
    int m = in.Byte();
    if (m < 0) break;
    if (m == 0xD9) break;
    if ((m >= 0xC0 && m <= 0xCF) || (m >= 0xDA && m <= 0xFE)) {
      int hi = in.Byte(), lo = in.Byte();
      if (hi < 0 || lo < 0) break;
      int32_t len = (hi << 8) | lo;
      if (len < 2) break;
      if (!in.Skip(len - 2)) break;
    }
  }
  int64_t n = in.Consumed();
  Stream.Seek(start, soBeginning);
  return int32_t(std::min<int64_t>(n, INT32_MAX));
}
