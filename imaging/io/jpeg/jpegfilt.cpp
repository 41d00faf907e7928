/*
 * Walks JPEG streams marker by marker without decoding them: 0xFF, a marker byte and, for most
 * markers, a big-endian length that counts its own two bytes. On that walk it replaces one
 * application segment while copying, measures an embedded stream, or collects ICC chunks. Another
 * routine only tests for the opening signature, and one works on the marker list in Params instead
 * of a stream. The routines that merely inspect a stream note its position first and seek back
 * afterwards, since they read ahead of what they use. The two injecting copies leave Input
 * wherever reading stopped, and a latch called written lets the new segment go out at one place
 * only.
 */
#include "imaging/io/jpeg/jpegfilt.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/io/imagingio.h"

namespace {

constexpr int32_t kBufSize = 65536;

// Reads a stream through a fixed buffer; Byte() is -1 at the end of the data.
class TBufIn {
 public:
  // The stream's own position runs ahead of the bytes handed out by up to one buffer, so callers
  // work out the logical position from Consumed().
  explicit TBufIn(TStream& s) : fS(s), fBuf(kBufSize) {}
  int Byte() {
    if (fPos == fLen && !Fill()) return -1;
    ++fConsumed;
    return fBuf[size_t(fPos++)];
  }
  // Skips n bytes; false when the data ended first.
  bool Skip(int64_t n) {
    while (n > 0) {
      // Refilling happens only once the buffer is used up, because Fill() overwrites it from the
      // start.
      if (fPos == fLen && !Fill()) return false;
      int64_t k = std::min<int64_t>(n, fLen - fPos);
      fPos += int32_t(k);
      fConsumed += k;
      n -= k;
    }
    return true;
  }
  int64_t Consumed() const { return fConsumed; }
  // The buffered bytes not yet consumed (refilled when none are left); 0 at the end.
  const uint8_t* Window(int64_t& Avail) {
    if (fPos == fLen) Fill();
    Avail = fLen - fPos;
    return fBuf.data() + fPos;
  }
  // Consumes n bytes of the window.
  void Advance(int64_t n) {
    fPos += int32_t(n);
    fConsumed += n;
  }

 private:
  bool Fill() {
    fLen = fS.Read(fBuf.data(), kBufSize);
    // A negative read result counts as end of data; fPos and fLen are then both 0, which the other
    // methods see as an empty buffer.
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
    // A short read is taken as the end of Input, but its bytes are written before false is
    // returned.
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
  // A body reaching past the end leaves the stream at its end, so a damaged length cannot place
  // the position beyond the data.
  if (pos + n > size) {
    in.Seek(0, soEnd);
    return false;
  }
  in.Seek(pos + n, soBeginning);
  return true;
}

}  // namespace

// Reads Input unbuffered, because the position is used for peeking, skipping and progress, and
// read-ahead would falsify it.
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

  // The latch is set even when the block is empty: the place then counts as reached and an old
  // segment is dropped without a successor. For a block of 300 bytes the length is 302, written as
  // 01 2E.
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
    // Calls back only when the whole percentage changes, not for every marker.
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
    // Stuffed zeros, restart markers and the start marker carry no length, so they are copied as
    // two bytes. This also carries the loop through entropy-coded data.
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
      // Whatever follows the end marker is copied unchanged.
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
      // Peeks at the next marker and seeks back. If another segment from APP0 to APP13 follows,
      // writing waits, so the block lands after the last of them or replaces the old APP13.
      int64_t here = Input.GetPosition();
      int p0 = ReadByte(Input), p1 = ReadByte(Input);
      Input.Seek(here, soBeginning);
      if (!(p0 == 0xFF && p1 >= 0xE0 && p1 <= 0xED)) writeSegment();
    } else if (m == 0xED) {
      // Each old APP13 is left out of the copy; the new block takes the place of the first unless
      // it is already written.
      if (!SkipBytes(Input, len - 2)) return false;
      writeSegment();
    } else if (m == 0xDB) {
      // Fallback for streams with no leading application segments: the block must be out before
      // the quantisation table is copied.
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
    // Only these markers have a length to skip. After a scan header the loop goes on byte by byte
    // through the coded data, where FF 00 and restart markers match nothing and are passed over.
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

int64_t IsJPEG(TStream& Stream, bool Scan) {
  const int64_t start = Stream.GetPosition();
  uint8_t buf[152];
  const int32_t want = Scan ? 152 : 3;
  int32_t got = 0;
  // Read may deliver fewer bytes than asked, so it is repeated until the buffer is full or the
  // data ends.
  while (got < want) {
    int32_t n = Stream.Read(buf + got, want - got);
    if (n <= 0) break;
    got += n;
  }
  Stream.Seek(start, soBeginning);
  // With 152 bytes the last start tried is 149, whose signature covers bytes 149 to 151. Without
  // Scan only offset 0 is tried.
  for (int32_t i = 0; i + 3 <= got && (Scan || i == 0); ++i)
    if (buf[i] == 0xFF && buf[i + 1] == 0xD8 && buf[i + 2] == 0xFF) return Scan ? start + i : 0;
  return -1;
}

void LoadJpegICCProfile(TStream& Stream, TIOParamsVals& Params) {
  static const char kSig[] = "ICC_PROFILE";  // with its zero byte: 12 bytes
  const int64_t start = Stream.GetPosition();
  TBufIn in(Stream);
  std::vector<std::vector<uint8_t>> slots;
  std::vector<bool> filled;
  int32_t read = 0;
  bool any = false;
  for (;;) {
    int c = in.Byte();
    if (c < 0) break;
    if (c != 0xFF) continue;
    int m = in.Byte();
    if (m < 0) break;
    // These carry no length, so the search just moves on to the next 0xFF.
    if (m <= 0xBF || (m >= 0xD0 && m <= 0xD8) || m == 0xFF) continue;
    const bool skip = m == 0xC4 || m == 0xC8 || m == 0xCC || (m >= 0xDA && m <= 0xE1) || (m >= 0xE3 && m <= 0xFE);
    // Any other marker, such as a frame header or the end of the image, ends the search.
    if (!skip && m != 0xE2) break;
    int hi = in.Byte(), lo = in.Byte();
    if (hi < 0 || lo < 0) break;
    const int32_t len = (hi << 8) | lo;
    if (len < 2) break;
    if (skip) {
      if (!in.Skip(len - 2)) break;
      continue;
    }
    std::vector<uint8_t> seg(size_t(len - 2));
    size_t n = 0;
    for (; n < seg.size(); ++n) {
      int b = in.Byte();
      if (b < 0) break;
      seg[n] = uint8_t(b);
    }
    if (n < seg.size()) break;  // cut inside the segment
    // The header is 14 bytes: the 12-byte signature, the sequence number and the count.
    if (seg.size() < 14 || std::memcmp(seg.data(), kSig, 12) != 0) continue;
    const int seq = seg[12], count = seg[13];
    if (seq == 0 || count == 0 || seq > count) continue;
    // Chunks may come in any order: if number 3 comes first, three slots are made and the first
    // two wait for their data.
    if (slots.size() < size_t(seq)) {
      slots.resize(size_t(seq));
      filled.resize(size_t(seq), false);
    }
    // A separate flag is needed because a chunk with a bare header fills its slot with no bytes;
    // the first chunk of a number wins.
    if (filled[size_t(seq - 1)]) continue;
    filled[size_t(seq - 1)] = true;
    slots[size_t(seq - 1)].assign(seg.begin() + 14, seg.end());
    any = true;
    // Stops as soon as as many distinct chunks are stored as the current one announces, without
    // walking the rest.
    if (++read == count) break;
  }
  Stream.Seek(start, soBeginning);
  if (!any) return;
  std::vector<uint8_t> joined;
  for (const auto& s : slots) joined.insert(joined.end(), s.begin(), s.end());
  Params.InputICCProfile().LoadFromBuffer(joined.data(), int32_t(joined.size()));
}

void StoreICCInJpegMarkers(TIOParamsVals& Params) {
  constexpr int32_t kChunk = 32000;
  TIEMarkerList& list = Params.JPEG_MarkerList();
  // Deletion comes before the checks, so without a profile, or with one too long to number, the
  // list ends up with no APP2 markers.
  list.DeleteMarkerInstances(0xE2);
  TIEICC* icc = Params.InputICCProfileIfAny();
  if (!icc || icc->RawLength() <= 0) return;
  const int32_t len = icc->RawLength();
  // Rounds up: 70000 bytes give 3 chunks of 32000, 32000 and 6000 bytes. With its 14-byte header a
  // full chunk is 32014 bytes, which fits the 16-bit size.
  const int32_t n = (len + kChunk - 1) / kChunk;
  if (n > 255) return;  // the count is one byte
  std::vector<char> seg;
  for (int32_t k = 1; k <= n; ++k) {
    const int32_t off = (k - 1) * kChunk, size = std::min(kChunk, len - off);
    static constexpr char kIccMarker[] = "ICC_PROFILE";  // written with its terminating zero
    seg.assign(kIccMarker, kIccMarker + sizeof kIccMarker);
    seg.push_back(char(k));
    seg.push_back(char(n));
    seg.insert(seg.end(), icc->Raw() + off, icc->Raw() + off + size);
    list.AddMarker(0xE2, seg.data(), uint16_t(seg.size()));
  }
}

namespace {

// Collects output in a 64 KiB buffer.
class TBufOut {
 public:
  explicit TBufOut(TStream& s) : fS(s) { fBuf.reserve(kBufSize); }
  // Destruction does not write what is still buffered; the owner must call Flush() at the end.
  ~TBufOut() = default;
  void Byte(uint8_t b) {
    fBuf.push_back(b);
    if (fBuf.size() >= size_t(kBufSize)) Flush();
  }
  void Bytes(const void* p, int64_t n) {
    // Flushing first keeps the output in order, also for a large block that then bypasses the
    // buffer.
    if (fBuf.size() + size_t(n) > size_t(kBufSize)) Flush();
    if (n >= kBufSize) {
      fS.WriteBuffer(p, n);
      return;
    }
    const uint8_t* b = static_cast<const uint8_t*>(p);
    fBuf.insert(fBuf.end(), b, b + n);
  }
  void Flush() {
    if (!fBuf.empty()) fS.WriteBuffer(fBuf.data(), int64_t(fBuf.size()));
    fBuf.clear();
  }

 private:
  TStream& fS;
  std::vector<uint8_t> fBuf;
};

}  // namespace

bool InjectEXIFIntoJpeg(TStream& Input, TStream& Output, TIOParamsVals& Params, TProgressRec& Progress) {
  void* block = nullptr;
  int32_t blockLen = 0;
  // Without EXIF data blockLen stays 0, so the copy drops an old EXIF segment and adds none.
  if (Params.EXIF_HasEXIFData) SaveEXIFToBuffer(Params, block, blockLen, true);
  std::unique_ptr<void, decltype(&std::free)> blockOwner(block, &std::free);
  // The segment length counts its own two bytes and has 16 bits: a larger block cannot be
  // one segment.
  if (blockLen > 65533) return false;

  const int64_t start = Input.GetPosition();
  const int64_t size = Input.GetSize();
  const double per1 = size > start ? 100.0 / double(size - start) : 0;
  int32_t lastPer = -1;
  bool written = false;
  TBufIn in(Input);
  TBufOut out(Output);
  // Input's own position is ahead by the buffered bytes, so the logical one is computed from the
  // bytes consumed.
  auto pos = [&] { return start + in.Consumed(); };
  auto writeSegment = [&] {
    if (written) return;
    written = true;
    if (blockLen <= 0) return;
    const uint8_t head[4] = {0xFF, 0xE1, uint8_t((blockLen + 2) >> 8), uint8_t((blockLen + 2) & 0xFF)};
    out.Bytes(head, 4);
    out.Bytes(block, blockLen);
  };
  auto progress = [&] {
    if (!Progress.fOnProgress) return;
    const int32_t per = int32_t(std::trunc(double(pos()) * per1));
    if (per != lastPer) {
      lastPer = per;
      Progress.fOnProgress(Progress.Sender, per);
    }
  };
  // Bytes go through a buffer at a time: segment bodies and the runs between 0xFF bytes of
  // the entropy-coded data are copied whole.
  auto copyN = [&](int64_t n) {
    while (n > 0) {
      int64_t avail = 0;
      const uint8_t* p = in.Window(avail);
      if (avail <= 0) return false;
      const int64_t k = std::min(n, avail);
      out.Bytes(p, k);
      in.Advance(k);
      n -= k;
    }
    return true;
  };
  auto copyRest = [&] {
    int64_t avail = 0;
    for (const uint8_t* p = in.Window(avail); avail > 0; p = in.Window(avail)) {
      out.Bytes(p, avail);
      in.Advance(avail);
    }
  };
  bool result;
  for (;;) {
    int64_t avail = 0;
    const uint8_t* p = in.Window(avail);
    if (avail <= 0) {
      result = written;
      break;
    }
    const void* ff = std::memchr(p, 0xFF, size_t(avail));
    const int64_t run = ff ? static_cast<const uint8_t*>(ff) - p : avail;
    if (run > 0) {
      out.Bytes(p, run);
      in.Advance(run);
    }
    // No 0xFF in this window: the whole of it is already copied, and the next round refills it.
    if (!ff) continue;
    in.Advance(1);  // the 0xFF
    // Byte() refills when needed, so a marker split across two buffers is still read correctly.
    const int m = in.Byte();
    if (m < 0) {
      out.Byte(0xFF);
      result = false;
      break;
    }
    if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
      out.Byte(0xFF);
      out.Byte(uint8_t(m));
      progress();
      continue;
    }
    if ((m >= 0x02 && m <= 0xBF) || m == 0xFF) {
      result = false;
      break;
    }
    if (m == 0xD9) {
      out.Byte(0xFF);
      out.Byte(0xD9);
      copyRest();
      progress();
      result = written;
      break;
    }
    const int hi = in.Byte(), lo = in.Byte();
    if (hi < 0 || lo < 0) {
      result = false;
      break;
    }
    const int32_t len = (hi << 8) | lo;
    if (len < 2) {
      result = false;
      break;
    }
    const uint8_t head[4] = {0xFF, uint8_t(m), uint8_t(hi), uint8_t(lo)};
    bool ok = true;
    // A file without an EXIF block and without JFIF's APP0 gets the block before its first
    // segment that is not an application segment (a file without EXIF is still saved).
    if (m < 0xE0 || m > 0xEF) writeSegment();
    if (m == 0xE1) {
      // The first four bytes decide: an old EXIF block is dropped.
      uint8_t sig[4] = {0, 0, 0, 0};
      int32_t got = 0;
      // A body shorter than four bytes stops the loop early; it cannot match and is copied with
      // the bytes it has.
      for (; got < 4 && got < len - 2; ++got) {
        const int b = in.Byte();
        if (b < 0) break;
        sig[got] = uint8_t(b);
      }
      if (got < std::min(4, len - 2)) {
        result = false;
        break;
      }
      if (got == 4 && std::memcmp(sig, "Exif", 4) == 0) {
        // The four signature bytes are already consumed, so only the rest of the body is skipped.
        ok = in.Skip(len - 2 - got);
      } else {
        out.Bytes(head, 4);
        out.Bytes(sig, got);
        ok = copyN(len - 2 - got);
      }
      // Runs after either kind of APP1, so with no APP0 before it a kept APP1 stays ahead of the
      // new block.
      if (ok) writeSegment();
    } else {
      out.Bytes(head, 4);
      ok = copyN(len - 2);
      if (ok && m == 0xE0) writeSegment();
    }
    if (!ok) {
      result = false;
      break;
    }
    progress();
  }
  // Every way out of the loop is a break rather than a return, so the buffered output reaches the
  // stream even when the result is false.
  out.Flush();
  return result;
}
