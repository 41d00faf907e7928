#include "imaging/io/tiff/IETIFFLZW.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/io/tiff/IETIFFBytes.h"

namespace {

constexpr int32_t kClear = 256;
constexpr int32_t kEOI = 257;
constexpr int32_t kFirstFree = 258;
constexpr int32_t kTableSize = 4097;  // codes 0-4096
constexpr int32_t kMaxString = 4097;

// Strings are kept as (prefix code, last byte) with their first byte and length, and
// written backwards straight into the row buffer: no allocation per entry.
struct TLZWDecoder {
  std::vector<uint8_t> src;  // the strip, bit order already normalised, plus 4 zero bytes
  int64_t srcBits = 0;
  int64_t bitPos = 0;
  int32_t lineSize = 0;
  int32_t width = 9;
  int32_t oldCode = -1;
  int32_t nextCode = kFirstFree;
  std::vector<uint8_t> out;  // row buffer: lineSize + the longest string
  int32_t fill = 0;          // bytes in out
  int32_t surplus = 0;       // bytes beyond the row returned last time
  uint16_t prefix[kTableSize];
  uint8_t suffix[kTableSize];
  uint8_t first[kTableSize];
  uint16_t length[kTableSize];

  void Reset() {
    nextCode = kFirstFree;
    width = 9;
  }

  // The next code, or -1 when the strip has no whole code left (its end counts as EOI).
  int32_t ReadCode() {
    if (bitPos + width > srcBits) return -1;
    const uint8_t* p = src.data() + (bitPos >> 3);
    const uint32_t v = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    const int32_t code = int32_t((v << (bitPos & 7)) >> (32 - width));
    bitPos += width;
    return code;
  }

  void Output(int32_t code) {
    const int32_t n = length[code];
    uint8_t* end = out.data() + fill + n;
    for (int32_t c = code; c >= 0 && end > out.data() + fill; c = c < 256 ? -1 : prefix[c]) *--end = suffix[c];
    fill += n;
  }

  // Adds old + byte; false when the table is exhausted.
  bool Add(int32_t old, uint8_t byte) {
    if (nextCode >= kTableSize) return false;
    prefix[nextCode] = uint16_t(old);
    suffix[nextCode] = byte;
    first[nextCode] = first[old];
    length[nextCode] = uint16_t(std::min<int32_t>(length[old] + 1, kMaxString));
    ++nextCode;
    if (nextCode >= 2047) width = 12;
    else if (nextCode >= 1023) width = 11;
    else if (nextCode >= 511) width = 10;
    return true;
  }

  uint8_t* Line() {
    if (surplus > 0) std::memmove(out.data(), out.data() + lineSize, size_t(surplus));
    fill = surplus;
    surplus = 0;
    while (fill < lineSize) {
      int32_t code = ReadCode();
      if (code < 0 || code == kEOI) break;
      if (code == kClear) {
        Reset();
        code = ReadCode();
        if (code < 0 || code == kEOI) break;
        if (code >= nextCode) return nullptr;  // undefined right after Clear
        Output(code);
        oldCode = code;
        continue;
      }
      if (oldCode < 0) {
        // A strip that does not start with Clear: its first code must be a byte.
        if (code >= 256) break;
        Output(code);
        oldCode = code;
        continue;
      }
      if (code < nextCode) {
        Output(code);
        if (!Add(oldCode, first[code])) return nullptr;
      } else if (code == nextCode) {
        if (!Add(oldCode, first[oldCode])) return nullptr;
        Output(code);
      } else {
        break;  // a code not yet defined ends the row
      }
      oldCode = code;
    }
    if (fill < lineSize) return nullptr;
    surplus = fill - lineSize;
    return out.data();
  }
};

// The classic hashed LZW compressor.
// A larger table than the classic 5003 slots: fewer probes, the same code stream.
constexpr int32_t kHashSize = 9001;
constexpr int32_t kHashShift = 5;

struct TLZWEncoder {
  TStream* out = nullptr;
  uint64_t bitBuf = 0;
  int32_t bitCount = 0;
  int32_t width = 9;
  int32_t maxCode = 511;
  int32_t nextCode = kFirstFree;
  bool clearPending = false;
  uint8_t block[254];
  int32_t blockFill = 0;
  int32_t htab[kHashSize];
  uint16_t codetab[kHashSize];
  int32_t prefix = -1;

  void ClearHash() { std::fill(std::begin(htab), std::end(htab), -1); }

  void FlushBlock() {
    if (blockFill) out->WriteBuffer(block, blockFill);
    blockFill = 0;
  }

  void PutByte(uint8_t b) {
    block[blockFill++] = b;
    if (blockFill == int32_t(sizeof block)) FlushBlock();
  }

  void Emit(int32_t code) {
    bitBuf = bitBuf << width | uint32_t(code);
    bitCount += width;
    while (bitCount >= 8) {
      bitCount -= 8;
      PutByte(uint8_t(bitBuf >> bitCount));
    }
    if (clearPending) {
      width = 9;
      maxCode = 511;
      clearPending = false;
    } else if (nextCode >= maxCode && width < 12) {
      ++width;
      maxCode = (1 << width) - 1;
    }
  }

  void Compress(const uint8_t* in, int32_t len) {
    int32_t i = 0;
    if (prefix < 0 && len > 0) prefix = in[i++];
    for (; i < len; ++i) {
      const int32_t c = in[i];
      const int32_t key = (c << 12) + prefix;
      int32_t slot = (c << kHashShift) ^ prefix;
      if (htab[slot] == key) {
        prefix = codetab[slot];
        continue;
      }
      bool found = false;
      if (htab[slot] >= 0) {
        const int32_t step = slot == 0 ? 1 : kHashSize - slot;
        do {
          slot -= step;
          if (slot < 0) slot += kHashSize;
          if (htab[slot] == key) {
            found = true;
            break;
          }
        } while (htab[slot] >= 0);
      }
      if (found) {
        prefix = codetab[slot];
        continue;
      }
      Emit(prefix);
      prefix = c;
      if (nextCode > 4093) {
        ClearHash();
        nextCode = kFirstFree;
        clearPending = true;
        Emit(kClear);
      } else {
        htab[slot] = key;
        codetab[slot] = uint16_t(nextCode++);
      }
    }
  }

  void Finish() {
    if (prefix >= 0) Emit(prefix);
    Emit(kEOI);
    if (bitCount > 0) PutByte(uint8_t(bitBuf << (8 - bitCount)));
    bitCount = 0;
    FlushBlock();
  }
};

}  // namespace

namespace {

// The decoder of the strip finished last on this thread, kept for the next strip: a page of
// many strips takes its tables and buffers once instead of freeing and taking them again
// per strip (which makes the C library shrink and regrow its heap every time). One whose
// buffers grew past a few megabytes is freed rather than kept.
thread_local std::unique_ptr<TLZWDecoder> tSpareDecoder;
constexpr size_t kSpareLimit = size_t(4) << 20;

std::unique_ptr<TLZWDecoder> TakeDecoder() {
  if (tSpareDecoder) return std::move(tSpareDecoder);
  return std::make_unique<TLZWDecoder>();
}

void KeepDecoder(TLZWDecoder* d) {
  std::unique_ptr<TLZWDecoder> own(d);
  if (!own || tSpareDecoder || own->src.capacity() + own->out.capacity() > kSpareLimit) return;
  tSpareDecoder = std::move(own);
}

}  // namespace

uint8_t* TIFFLZWDecompress(const uint8_t* CompBuf, int64_t CompSize, int32_t LineSize, void*& Id, int32_t FillOrder) {
  if (!CompBuf) {
    KeepDecoder(static_cast<TLZWDecoder*>(Id));
    Id = nullptr;
    return nullptr;
  }
  if (!Id) {
    if (LineSize <= 0 || CompSize < 0) return nullptr;
    auto d = TakeDecoder();
    d->srcBits = 0;
    d->bitPos = 0;
    d->width = 9;
    d->oldCode = -1;
    d->nextCode = kFirstFree;
    d->fill = 0;
    d->surplus = 0;
    d->src.assign(CompBuf, CompBuf + CompSize);
    if (FillOrder == 2)
      for (auto& b : d->src) b = ReverseBits(b);
    d->src.insert(d->src.end(), 4, 0);
    d->srcBits = CompSize * 8;
    d->lineSize = LineSize;
    d->out.assign(size_t(LineSize) + kMaxString + 1, 0);
    for (int32_t i = 0; i < 256; ++i) {
      d->prefix[i] = 0;
      d->suffix[i] = uint8_t(i);
      d->first[i] = uint8_t(i);
      d->length[i] = 1;
    }
    Id = d.release();
  }
  return static_cast<TLZWDecoder*>(Id)->Line();
}

void TIFFLZWCompress(const uint8_t* indata, int32_t inputlen, TStream* outstream, void*& id) {
  auto* e = static_cast<TLZWEncoder*>(id);
  if (!indata) {
    if (e) {
      std::unique_ptr<TLZWEncoder> own(e);
      id = nullptr;
      own->Finish();
    }
    return;
  }
  if (!e) {
    auto n = std::make_unique<TLZWEncoder>();
    n->out = outstream;
    n->ClearHash();
    n->Emit(kClear);
    e = n.release();
    id = e;
  }
  e->out = outstream;
  e->Compress(indata, std::max(inputlen, 0));
}
