#include "imaging/io/gif/IEGIFLZW.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

int32_t TGIFRowOrder::Next(int32_t Row) {
  if (!Interlaced) return Row + 1;
  static constexpr int32_t kStart[4] = {0, 4, 2, 1};
  static constexpr int32_t kStep[4] = {8, 8, 4, 2};
  int32_t r = Row + kStep[Pass];
  while (r >= Height) {
    if (++Pass >= 4) return Height;
    r = kStart[Pass];
  }
  return r;
}

namespace {

constexpr int32_t kMaxCodes = 4096;

// The collected sub-blocks, read as a bit stream; bits past the end read as 0.
struct TBitReader {
  const uint8_t* data;
  int64_t bits;
  int64_t pos = 0;
  // Codes are at most 12 bits, so the three bytes from the code's first bit hold it.
  int32_t Read(int32_t width) {
    const int64_t byte = pos >> 3, bytes = bits >> 3;
    uint32_t v;
    if (byte + 3 <= bytes) {
      v = uint32_t(data[byte]) | uint32_t(data[byte + 1]) << 8 | uint32_t(data[byte + 2]) << 16;
    } else {
      v = 0;
      for (int64_t i = 0; i < 3; ++i)
        if (byte + i < bytes) v |= uint32_t(data[byte + i]) << (8 * i);
    }
    v = (v >> (pos & 7)) & ((1u << width) - 1);
    pos += width;
    return int32_t(v);
  }
  // Every collected byte has been reached (the padding bits of the last one do not count).
  bool Exhausted() const { return (pos + 7) / 8 * 8 >= bits; }
};

// The index buffer, filled in the file's row order.
struct TPixelSink {
  uint8_t* data;
  int32_t width, height;
  TGIFRowOrder order;
  int32_t row = 0, col = 0;
  TPixelSink(uint8_t* d, int32_t w, int32_t h, bool interlaced) : data(d), width(w), height(h), order(h, interlaced) {}
  void Put(const uint8_t* s, int32_t n) {
    for (int32_t i = 0; i < n && row < height; ++i) {
      data[int64_t(row) * width + col] = s[i];
      if (++col >= width) {
        col = 0;
        row = order.Next(row);
      }
    }
  }
};

}  // namespace

void GIFLZWDecompress(TStream* Stream, int32_t Height, int32_t Width, bool Interlaced, uint8_t* FData) {
  if (!Stream) return;
  const int64_t start = Stream->GetPosition();
  auto fail = [&] { Stream->SetPosition(start); };
  uint8_t m = 0;
  if (Stream->Read(&m, 1) != 1 || m < 2 || m > 9) return fail();
  // The data sub-blocks, up to the terminator or the stream's end.
  std::vector<uint8_t> data;
  for (;;) {
    uint8_t n = 0;
    if (Stream->Read(&n, 1) != 1 || n == 0) break;
    const size_t at = data.size();
    data.resize(at + n);
    const int32_t got = Stream->Read(data.data() + at, n);
    data.resize(at + size_t(std::max(got, 0)));
    if (got < n) break;
  }
  if (data.empty()) return;
  if (Width <= 0 || Height <= 0 || !FData) return;

  const int32_t clear = 1 << m, eoi = clear + 1;
  int32_t codeSize = m + 1, next = clear + 2, limit = 1 << (m + 1);
  bool tableFull = false;
  uint16_t prefix[kMaxCodes];
  uint8_t suffix[kMaxCodes];
  uint8_t first[kMaxCodes];
  uint8_t stack[kMaxCodes + 1];
  for (int32_t i = 0; i < clear; ++i) {
    prefix[i] = 0;
    suffix[i] = uint8_t(i);
    first[i] = uint8_t(i);
  }
  TBitReader in{data.data(), int64_t(data.size()) * 8};
  TPixelSink out(FData, Width, Height, Interlaced);
  // Writes the string of code (which must be defined) through the stack.
  auto emit = [&](int32_t code) {
    int32_t n = 0;
    for (int32_t c = code; n <= kMaxCodes; c = prefix[c]) {
      stack[kMaxCodes - n++] = suffix[c];
      if (c < clear) break;
    }
    out.Put(stack + kMaxCodes + 1 - n, n);
  };
  auto add = [&](int32_t prev, uint8_t byte) {
    prefix[next] = uint16_t(prev);
    suffix[next] = byte;
    first[next] = first[prev];
    ++next;
    if (next >= limit) {
      if (codeSize < 12) {
        limit <<= 1;
        ++codeSize;
      } else {
        tableFull = true;
      }
    }
  };
  int32_t prev = -1;
  int32_t code = in.Read(codeSize);
  while (code != eoi) {
    if (code == clear) {
      codeSize = m + 1;
      next = clear + 2;
      limit = 1 << (m + 1);
      tableFull = false;
      do {
        if (in.Exhausted()) return;
        code = in.Read(codeSize);
      } while (code == clear);
      if (code == eoi) {
        if (!in.Exhausted()) fail();
        return;
      }
      if (code >= next) code = 0;
      emit(code);
      prev = code;
    } else if (code < next) {
      emit(code);
      if (prev >= 0) add(prev, first[code]);
      prev = code;
    } else if (code == next && prev >= 0 && !tableFull) {
      add(prev, first[prev]);
      emit(code);
      prev = code;
    } else {
      return fail();
    }
    if (in.Exhausted()) return;
    code = in.Read(codeSize);
    if (tableFull) {
      if (code != clear) {
        if (!in.Exhausted()) fail();
        return;
      }
    }
  }
}

// ---- encoder ----

namespace {

constexpr int32_t kGifHashSize = 5003;

struct TGIFLZWEncoder {
  TStream* stream;
  int32_t initBits;
  int32_t clear, eoi;
  int32_t nBits = 0, maxCode = 0, freeEnt = 0;
  bool clearFlag = false;
  uint32_t acc = 0;
  int32_t accBits = 0;
  uint8_t packet[256];
  int32_t packetLen = 0;
  int32_t htab[kGifHashSize];
  uint16_t codetab[kGifHashSize];

  static int32_t MaxCodeOf(int32_t bits) { return bits >= 12 ? kMaxCodes : (1 << bits) - 1; }

  void FlushPacket() {
    if (packetLen > 0) {
      const uint8_t n = uint8_t(packetLen);
      stream->WriteBuffer(&n, 1);
      stream->WriteBuffer(packet, packetLen);
      packetLen = 0;
    }
  }
  void PutByte(uint8_t b) {
    packet[packetLen++] = b;
    if (packetLen >= 254) FlushPacket();
  }
  void Output(int32_t code) {
    acc |= uint32_t(code) << accBits;
    accBits += nBits;
    while (accBits >= 8) {
      PutByte(uint8_t(acc & 0xFF));
      acc >>= 8;
      accBits -= 8;
    }
    // The code size follows the table, and returns to the start after a clear code.
    if (freeEnt > maxCode || clearFlag) {
      if (clearFlag) {
        nBits = initBits;
        maxCode = MaxCodeOf(nBits);
        clearFlag = false;
      } else {
        ++nBits;
        maxCode = MaxCodeOf(nBits);
      }
    }
    if (code == eoi) {
      while (accBits > 0) {
        PutByte(uint8_t(acc & 0xFF));
        acc >>= 8;
        accBits -= 8;
      }
      accBits = 0;
      FlushPacket();
    }
  }
  void ClearTable() {
    std::fill(std::begin(htab), std::end(htab), -1);
    freeEnt = clear + 2;
    clearFlag = true;
    Output(clear);
  }
};

}  // namespace

void GIFLZWCompress(TStream* Stream, int32_t Height, int32_t Width, bool Interlaced, const uint8_t* FData,
                    int32_t BitsPerPixel) {
  if (!Stream) return;
  const int32_t c = std::clamp(BitsPerPixel, 2, 8);
  const uint8_t cb = uint8_t(c);
  Stream->WriteBuffer(&cb, 1);
  auto e = std::make_unique<TGIFLZWEncoder>();
  e->stream = Stream;
  e->initBits = c + 1;
  e->clear = 1 << c;
  e->eoi = e->clear + 1;
  e->nBits = e->initBits;
  e->maxCode = TGIFLZWEncoder::MaxCodeOf(e->nBits);
  e->freeEnt = e->clear + 2;
  std::fill(std::begin(e->htab), std::end(e->htab), -1);
  e->Output(e->clear);
  const int64_t count = Width > 0 && Height > 0 && FData ? int64_t(Width) * Height : 0;
  if (count > 0) {
    TGIFRowOrder order(Height, Interlaced);
    int32_t row = 0, col = 0;
    auto nextPixel = [&]() -> int32_t {
      const int32_t v = FData[int64_t(row) * Width + col];
      if (++col >= Width) {
        col = 0;
        row = order.Next(row);
      }
      return v;
    };
    int32_t ent = nextPixel();
    for (int64_t i = 1; i < count; ++i) {
      const int32_t pixel = nextPixel();
      const int32_t key = (pixel << 12) + ent;
      int32_t slot = (pixel << 4) ^ ent;
      bool found = false;
      if (e->htab[slot] == key) {
        ent = e->codetab[slot];
        found = true;
      } else if (e->htab[slot] >= 0) {
        const int32_t disp = slot == 0 ? 1 : kGifHashSize - slot;
        do {
          slot -= disp;
          if (slot < 0) slot += kGifHashSize;
          if (e->htab[slot] == key) {
            ent = e->codetab[slot];
            found = true;
            break;
          }
        } while (e->htab[slot] >= 0);
      }
      if (found) continue;
      e->Output(ent);
      ent = pixel;
      if (e->freeEnt < kMaxCodes) {
        e->codetab[slot] = uint16_t(e->freeEnt++);
        e->htab[slot] = key;
      } else {
        e->ClearTable();
      }
    }
    e->Output(ent);
  }
  e->Output(e->eoi);
  const uint8_t zero = 0;
  Stream->WriteBuffer(&zero, 1);
}
