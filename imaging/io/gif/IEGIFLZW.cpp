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

// Rows into one buffer of Width x Height indices.
struct TBufferRows final : TGIFRowSink {
  uint8_t* data;
  int32_t width;
  TBufferRows(uint8_t* d, int32_t w) : data(d), width(w) {}
  uint8_t* Row(int32_t y) override { return data + int64_t(y) * width; }
  void RowDone(int32_t) override {}
};

}  // namespace

bool ReadGIFLZWData(TStream& Stream, TGIFLZWData& Data) {
  Data.Start = Stream.GetPosition();
  Data.Bytes.reset();
  Data.Count = 0;
  uint8_t m = 0;
  if (Stream.Read(&m, 1) != 1 || m < 2 || m > 11) {
    Stream.SetPosition(Data.Start);
    return false;
  }
  Data.CodeSize = m;
  // The data can be no longer than the rest of the stream: one buffer of that size, filled
  // by large reads whose sub-block lengths are stripped as they arrive.
  const int64_t rest = std::max<int64_t>(Stream.GetSize() - Stream.GetPosition(), 0);
  if (rest == 0) return true;
  Data.Bytes.reset(new uint8_t[size_t(rest)]);
  uint8_t chunk[1 << 16];
  int64_t consumed = 0;  // bytes of the stream taken, lengths included
  int32_t left = 0;      // bytes of the current sub-block still to come
  for (;;) {
    const int32_t want = int32_t(std::min<int64_t>(sizeof chunk, rest - consumed));
    const int32_t got = want > 0 ? Stream.Read(chunk, want) : 0;
    if (got <= 0) break;
    int32_t i = 0;
    bool end = false;
    while (i < got) {
      if (left == 0) {
        left = chunk[i++];
        if (left == 0) {
          end = true;
          break;
        }
        continue;
      }
      const int32_t n = std::min(left, got - i);
      std::memcpy(Data.Bytes.get() + Data.Count, chunk + i, size_t(n));
      Data.Count += n;
      left -= n;
      i += n;
    }
    consumed += i;
    if (end) {
      // Leave the stream right after the terminator.
      Stream.Seek(int64_t(i) - got, soCurrent);
      break;
    }
  }
  return true;
}

int64_t GIFLZWMaxPixels(const TGIFLZWData& Data) {
  // Codes are at least CodeSize + 1 bits; the k-th code after a clear spells at most k + 1
  // pixels, and no string is longer than the table.
  const int64_t codes = Data.Count * 8 / (Data.CodeSize + 1);
  return codes <= kMaxCodes ? codes * (codes + 1) / 2 : codes * kMaxCodes;
}

bool DecodeGIFLZWRows(const TGIFLZWData& Data, int32_t Height, int32_t Width, bool Interlaced, TGIFRowSink& Sink,
                      bool FillMissing) {
  if (Width <= 0 || Height <= 0) return true;
  const int32_t m = Data.CodeSize;
  const uint8_t* bytes = Data.Bytes.get();
  const int64_t total = Data.Count;
  const int64_t bits = total * 8;
  int64_t pos = 0;
  // A code of width bits from pos; only called when the whole code lies in the data.
  auto read = [&](int32_t width) -> int32_t {
    const int64_t at = pos >> 3;
    uint32_t v = bytes[at];
    if (at + 1 < total) v |= uint32_t(bytes[at + 1]) << 8;
    if (at + 2 < total) v |= uint32_t(bytes[at + 2]) << 16;
    v = (v >> (pos & 7)) & ((1u << width) - 1);
    pos += width;
    return int32_t(v);
  };

  const int32_t clear = 1 << m, eoi = clear + 1;
  int32_t codeSize = m + 1, next = clear + 2, limit = 1 << (m + 1);
  uint16_t prefix[kMaxCodes];
  uint8_t suffix[kMaxCodes];
  uint8_t first[kMaxCodes];
  uint16_t length[kMaxCodes];
  uint8_t stack[kMaxCodes];
  for (int32_t i = 0; i < clear; ++i) {
    prefix[i] = 0;
    suffix[i] = uint8_t(i);
    first[i] = uint8_t(i);
    length[i] = 1;
  }

  TGIFRowOrder order(Height, Interlaced);
  int32_t row = 0, col = 0;
  uint8_t* out = Sink.Row(0);
  // Writes the string of a defined code: straight into the row when it fits, else through
  // the stack across rows.
  auto emit = [&](int32_t code) {
    if (row >= Height) return;
    const int32_t n = length[code];
    if (col + n <= Width) {
      uint8_t* p = out + col + n;
      for (int32_t c = code;; c = prefix[c]) {
        *--p = suffix[c];
        if (c < clear) break;
      }
      col += n;
      if (col == Width) {
        Sink.RowDone(row);
        col = 0;
        row = order.Next(row);
        if (row < Height) out = Sink.Row(row);
      }
      return;
    }
    uint8_t* p = stack + n;
    for (int32_t c = code;; c = prefix[c]) {
      *--p = suffix[c];
      if (c < clear) break;
    }
    const uint8_t* s = stack;
    int32_t left = n;
    while (left > 0 && row < Height) {
      const int32_t k = std::min(left, Width - col);
      std::memcpy(out + col, s, size_t(k));
      s += k;
      left -= k;
      col += k;
      if (col == Width) {
        Sink.RowDone(row);
        col = 0;
        row = order.Next(row);
        if (row < Height) out = Sink.Row(row);
      }
    }
  };
  // A full table is kept as it is: the stream may go on without a clear code.
  auto add = [&](int32_t prev, uint8_t byte) {
    if (next >= kMaxCodes) return;
    prefix[next] = uint16_t(prev);
    suffix[next] = byte;
    first[next] = first[prev];
    length[next] = uint16_t(length[prev] + 1);
    ++next;
    if (next >= limit && codeSize < 12) {
      limit <<= 1;
      ++codeSize;
    }
  };

  bool ok = true;
  bool cleared = false;
  int32_t prev = -1;
  while (row < Height && pos + codeSize <= bits) {
    int32_t code = read(codeSize);
    if (code == eoi) {
      // An end code right after a clear code, with data after it, is damage.
      if (cleared && (pos + 7) / 8 < total) ok = false;
      break;
    }
    cleared = code == clear;
    if (code == clear) {
      codeSize = m + 1;
      next = clear + 2;
      limit = 1 << (m + 1);
      prev = -1;
      continue;
    }
    if (prev < 0) {
      // The first code after a clear has no predecessor; one past the roots is taken as 0.
      if (code >= next) code = 0;
      emit(code);
    } else if (code < next) {
      emit(code);
      add(prev, first[code]);
    } else if (code == next && next < kMaxCodes) {
      add(prev, first[prev]);
      emit(code);
    } else {
      ok = false;
      break;
    }
    prev = code;
  }
  // Pixels the data does not reach are index 0.
  while (FillMissing && row < Height) {
    std::memset(out + col, 0, size_t(Width - col));
    Sink.RowDone(row);
    col = 0;
    row = order.Next(row);
    if (row < Height) out = Sink.Row(row);
  }
  return ok;
}

void GIFLZWDecompress(TStream* Stream, int32_t Height, int32_t Width, bool Interlaced, uint8_t* FData) {
  if (!Stream) return;
  TGIFLZWData data;
  if (!ReadGIFLZWData(*Stream, data)) return;
  if (data.Count == 0 || Width <= 0 || Height <= 0 || !FData) return;
  TBufferRows rows(FData, Width);
  if (!DecodeGIFLZWRows(data, Height, Width, Interlaced, rows, false)) Stream->SetPosition(data.Start);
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
