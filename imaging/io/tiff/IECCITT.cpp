#include "imaging/io/tiff/IECCITT.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "imaging/core/util/IEStreams.h"

namespace {

// T.4 code words, as bit strings. Index 0-63 terminating, 64-90 make-up 64-1728.
const char* const kWhite[91] = {
    "00110101", "000111", "0111", "1000", "1011", "1100", "1110", "1111", "10011", "10100", "00111", "01000",
    "001000", "000011", "110100", "110101", "101010", "101011", "0100111", "0001100", "0001000", "0010111",
    "0000011", "0000100", "0101000", "0101011", "0010011", "0100100", "0011000", "00000010", "00000011",
    "00011010", "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010", "00001011",
    "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000", "01011001", "01011010",
    "01011011", "01001010", "01001011", "00110010", "00110011", "00110100",
    // make-up 64 ... 1728
    "11011", "10010", "010111", "0110111", "00110110", "00110111", "01100100", "01100101", "01101000",
    "01100111", "011001100", "011001101", "011010010", "011010011", "011010100", "011010101", "011010110",
    "011010111", "011011000", "011011001", "011011010", "011011011", "010011000", "010011001", "010011010",
    "011000", "010011011"};
const char* const kBlack[91] = {
    "0000110111", "010", "11", "10", "011", "0011", "0010", "00011", "000101", "000100", "0000100", "0000101",
    "0000111", "00000100", "00000111", "000011000", "0000010111", "0000011000", "0000001000", "00001100111",
    "00001101000", "00001101100", "00000110111", "00000101000", "00000010111", "00000011000", "000011001010",
    "000011001011", "000011001100", "000011001101", "000001101000", "000001101001", "000001101010",
    "000001101011", "000011010010", "000011010011", "000011010100", "000011010101", "000011010110",
    "000011010111", "000001101100", "000001101101", "000011011010", "000011011011", "000001010100",
    "000001010101", "000001010110", "000001010111", "000001100100", "000001100101", "000001010010",
    "000001010011", "000000100100", "000000110111", "000000111000", "000000100111", "000000101000",
    "000001011000", "000001011001", "000000101011", "000000101100", "000001011010", "000001100110",
    "000001100111",
    // make-up 64 ... 1728
    "0000001111", "000011001000", "000011001001", "000001011011", "000000110011", "000000110100",
    "000000110101", "0000001101100", "0000001101101", "0000001001010", "0000001001011", "0000001001100",
    "0000001001101", "0000001110010", "0000001110011", "0000001110100", "0000001110101", "0000001110110",
    "0000001110111", "0000001010010", "0000001010011", "0000001010100", "0000001010101", "0000001011010",
    "0000001011011", "0000001100100", "0000001100101"};
// Extended make-up codes 1792-2560, shared by both colours (indexes 91-103).
const char* const kExtended[13] = {"00000001000",  "00000001100",  "00000001101",  "000000010010", "000000010011",
                                   "000000010100", "000000010101", "000000010110", "000000010111", "000000011100",
                                   "000000011101", "000000011110", "000000011111"};
// 105-107: zero runs ending in a one that are consumed without effect.
const char* const kNoEffect[3] = {"000000001", "0000000001", "00000000001"};

// Trivial records (no member initialisers), so that the table below is zero-filled at
// load time without any initialiser code.
struct TRunCode {
  int32_t CodeLength;
  uint32_t Code;
  int32_t RunLength;
};

constexpr int32_t kLookBits = 13;
constexpr uint16_t kMiss = 0xFFFF;

struct TTables {
  TRunCode codes[2][128];        // [0] white, [1] black
  uint16_t look[2][1 << kLookBits];  // next 13 bits -> index << 6 | length, kMiss when none
  uint8_t reverse[256];
};
// Constant-initialised: the tables may be built while other units' statics start (a loader
// registration starting the image I/O unit), and a dynamic initialiser running after that
// would wipe the codes again.
constinit TTables gT{};
constinit std::once_flag gBuilt;

TRunCode FromBits(const char* s, int32_t run) {
  TRunCode c{};
  c.CodeLength = int32_t(std::strlen(s));
  for (const char* p = s; *p; ++p) c.Code = c.Code << 1 | uint32_t(*p == '1');
  c.RunLength = run;
  return c;
}

void Build() {
  for (int col = 0; col < 2; ++col) {
    const char* const* t = col ? kBlack : kWhite;
    for (int i = 0; i < 64; ++i) gT.codes[col][i] = FromBits(t[i], i);
    for (int i = 64; i < 91; ++i) gT.codes[col][i] = FromBits(t[i], (i - 63) * 64);
    for (int i = 0; i < 13; ++i) gT.codes[col][91 + i] = FromBits(kExtended[i], 1792 + 64 * i);
    gT.codes[col][104] = FromBits("000000000001", -3);
    for (int i = 0; i < 3; ++i) gT.codes[col][105 + i] = FromBits(kNoEffect[i], -1);
    for (int i = 0; i < 20; ++i) {
      TRunCode c{};
      c.CodeLength = 13 + i;
      c.Code = 1;
      c.RunLength = -3;
      gT.codes[col][108 + i] = c;
    }
    std::fill(std::begin(gT.look[col]), std::end(gT.look[col]), kMiss);
    for (int i = 0; i < 128; ++i) {
      const TRunCode& c = gT.codes[col][i];
      if (c.CodeLength > kLookBits) continue;
      const uint32_t first = c.Code << (kLookBits - c.CodeLength);
      for (uint32_t k = 0; k < (1u << (kLookBits - c.CodeLength)); ++k)
        gT.look[col][first + k] = uint16_t(i << 6 | c.CodeLength);
    }
  }
  for (int b = 0; b < 256; ++b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = uint8_t(r | ((b >> i) & 1) << (7 - i));
    gT.reverse[b] = r;
  }
}

// ---- bit reading ----

struct TBitSource {
  const uint8_t* src;
  int64_t size;  // bytes
  bool reversed;
  uint8_t At(int64_t i) const {
    if (i < 0 || i >= size) return 0;
    return reversed ? gT.reverse[src[i]] : src[i];
  }
  // The 32 bits from bit position pos, MSB first; bits past the end read as zero. The
  // common case, eight bytes in the data in their own order, stays inline.
  __attribute__((always_inline)) uint32_t Peek(int64_t pos) const {
    const int64_t b = pos >> 3;
    if (b >= 0 && b + 8 <= size && !reversed) [[likely]] {
      uint64_t v;
      std::memcpy(&v, src + b, 8);
      return uint32_t((__builtin_bswap64(v) << (pos & 7)) >> 32);
    }
    return PeekSlow(pos);
  }
  __attribute__((noinline)) uint32_t PeekSlow(int64_t pos) const {
    const int64_t b = pos >> 3;
    uint64_t v;
    if (b >= 0 && b + 5 <= size && !reversed) {
      v = uint64_t(src[b]) << 32 | uint64_t(src[b + 1]) << 24 | uint64_t(src[b + 2]) << 16 |
          uint64_t(src[b + 3]) << 8 | src[b + 4];
    } else {
      v = uint64_t(At(b)) << 32 | uint64_t(At(b + 1)) << 24 | uint64_t(At(b + 2)) << 16 | uint64_t(At(b + 3)) << 8 |
          At(b + 4);
    }
    return uint32_t(v >> (8 - (pos & 7)));
  }
  // The 64 bits from pos, MSB first, of which the first 64 - (pos & 7) are the data's
  // (bits past the end read as zero).
  __attribute__((always_inline)) uint64_t Peek64(int64_t pos) const {
    const int64_t b = pos >> 3;
    uint64_t v;
    if (b >= 0 && b + 8 <= size && !reversed) [[likely]] {
      std::memcpy(&v, src + b, 8);
      v = __builtin_bswap64(v);
    } else {
      v = 0;
      for (int64_t i = 0; i < 8; ++i) v = v << 8 | At(b + i);
    }
    return v << (pos & 7);
  }
  int64_t Bits() const { return size * 8; }
};

// The bits from a position of a source, held in a register: a code is read with a shift
// instead of a load, and the source is loaded again only when fewer than 32 bits are left.
struct TBitCursor {
  const TBitSource& S;
  int64_t Pos;
  uint64_t Buf = 0;
  int32_t Avail = 0;
  TBitCursor(const TBitSource& s, int64_t pos) : S(s), Pos(pos) { Load(); }
  void Load() {
    Buf = S.Peek64(Pos);
    Avail = 64 - int32_t(Pos & 7);
  }
  // The next 32 bits.
  uint32_t Peek() const { return uint32_t(Buf >> 32); }
  // Moves on by n bits, 0 <= n <= 32.
  void Skip(int32_t n) {
    Pos += n;
    Buf <<= n;
    Avail -= n;
    if (Avail < 32) Load();
  }
  void Seek(int64_t pos) {
    Pos = pos;
    Load();
  }
};

// Index of the run code that the 32 bits start in the colour's table: 127 (an EOL) at or
// past the data's end, 128 when the bits form no code.
inline int32_t RunCodeOf(uint32_t bits, bool atEnd, int32_t color, int32_t& length) {
  if (atEnd) [[unlikely]] {
    length = 0;
    return 127;
  }
  const uint16_t e = gT.look[color][bits >> (32 - kLookBits)];
  if (e != kMiss) [[likely]] {
    length = e & 63;
    return e >> 6;
  }
  if ((bits >> 20) == 0 && bits != 0) {
    // An EOL after fill zeros: 11 to 31 zeros and a one.
    const int32_t zeros = __builtin_clz(bits);
    if (zeros >= 11) {
      length = zeros + 1;
      return zeros == 11 ? 104 : 108 + (zeros - 12);
    }
  }
  length = 1;
  return 128;
}

int32_t DecodeRunCode(const TBitSource& s, int64_t pos, int32_t color, int32_t& length) {
  return RunCodeOf(pos < s.Bits() ? s.Peek(pos) : 0, pos >= s.Bits(), color, length);
}

// ---- rows ----

inline bool Pixel(const uint8_t* line, int64_t p) { return (line[p >> 3] >> (7 - (p & 7))) & 1; }

// The first position in [from, width) whose bit equals value; width when none. Whole
// bytes and words of the other value are skipped at once.
int64_t FindBit(const uint8_t* line, int64_t from, int64_t width, bool value) {
  if (from < 0) from = 0;
  if (from >= width) return width;
  // The rest of the first byte in one look.
  {
    const uint8_t b = line[from >> 3];
    const uint32_t x = uint8_t((value ? b : uint8_t(~b)) & (0xFF >> (from & 7)));
    if (x) return std::min<int64_t>((from & ~int64_t(7)) + __builtin_clz(x << 24), width);
  }
  int64_t p = (from | 7) + 1;
  const uint8_t skip = value ? 0x00 : 0xFF;
  const uint64_t skip64 = value ? 0 : ~uint64_t(0);
  while (p < width) {
    if (p + 64 <= width) {
      uint64_t w;
      std::memcpy(&w, line + (p >> 3), 8);
      if (w == skip64) {
        p += 64;
        continue;
      }
    }
    const uint8_t b = line[p >> 3];
    if (b == skip) {
      p += 8;
      continue;
    }
    const uint32_t x = value ? b : uint8_t(~b);
    p += __builtin_clz(x << 24);
    return std::min(p, width);
  }
  return width;
}

// Clears (value false) or sets bits [from, to), clipped to the row.
__attribute__((always_inline)) inline void Paint(uint8_t* line, int64_t from, int64_t to, int64_t width, bool value) {
  from = std::max<int64_t>(from, 0);
  to = std::min<int64_t>(to, width);
  if (from >= to) return;
  const int64_t fb = from >> 3, lb = (to - 1) >> 3;
  const uint8_t head = uint8_t(0xFF >> (from & 7));
  const uint8_t tail = uint8_t(0xFF00 >> (((to - 1) & 7) + 1));
  auto apply = [&](int64_t i, uint8_t m) { line[i] = value ? uint8_t(line[i] | m) : uint8_t(line[i] & ~m); };
  if (fb == lb) {
    apply(fb, uint8_t(head & tail));
    return;
  }
  apply(fb, head);
  if (lb > fb + 1) std::memset(line + fb + 1, value ? 0xFF : 0x00, size_t(lb - fb - 1));
  apply(lb, tail);
}

// b1: the first changing element after a0 on the reference line whose colour is the
// opposite of the current one; the line's bits mean white when equal to whiteBit.
int64_t FindB1(const uint8_t* ref, int64_t a0, bool colorIsWhite, int64_t width, bool whiteBit) {
  const bool cur = colorIsWhite ? whiteBit : !whiteBit;
  const int64_t s = a0 < 0 ? 0 : a0 + 1;
  const bool before = s == 0 ? whiteBit : Pixel(ref, s - 1);
  int64_t p = s;
  if (before != cur) p = FindBit(ref, s, width, cur);
  return FindBit(ref, p, width, !cur);
}

constexpr int32_t kWhiteC = 0, kBlackC = 1;

// The changing elements of a row (set bit white) into List: the positions in [0, width)
// whose pixel differs from the one before (the one before the first is white), so that even
// entries turn black and odd ones white, then width three times. Looking b1 and b2 up in
// them costs a step or two where scanning the row's bits costs a search per code. The list
// grows with the changes the row holds: a blank row of any width takes three entries.
void BuildChanges(std::vector<int32_t>& List, const uint8_t* row, int64_t width) {
  width = std::max<int64_t>(width, 0);
  List.clear();
  uint64_t prevBlack = 0;  // the pixel before the word, black: bit 63
  for (int64_t x = 0; x < width; x += 64) {
    const int64_t bytes = std::min<int64_t>(8, (width - x + 7) / 8);
    uint64_t w = 0;
    if (bytes == 8) {
      std::memcpy(&w, row + (x >> 3), 8);
      w = __builtin_bswap64(w);
    } else {
      for (int64_t i = 0; i < bytes; ++i) w |= uint64_t(row[(x >> 3) + i]) << (56 - 8 * i);
    }
    const uint64_t black = ~w;
    uint64_t t = black ^ (black >> 1 | prevBlack);
    if (width - x < 64) t &= ~uint64_t(0) << (64 - (width - x));  // bits past the row
    prevBlack = black << 63;
    while (t) {
      const int z = __builtin_clzll(t);
      List.push_back(int32_t(x + z));
      t &= ~(uint64_t(1) << 63 >> z);
    }
  }
  for (int i = 0; i < 3; ++i) List.push_back(int32_t(width));
}

// The reference list a state holds for rows of width: the all-white row after a reset (or
// when the width changes).
const int32_t* ReferenceOf(TCCITT2DState& st, int64_t width) {
  if (st.RefWidth != width || st.Ref.size() < 3) {
    st.Ref.assign(3, int32_t(width));
    st.RefWidth = width;
  }
  return st.Ref.data();
}

// A walk along a reference list, held in locals while a row is decoded.
struct TRefCursor {
  const int32_t* P;
  int64_t At = 0;
  // b1 for a0 (-1 at the row's start) and the current colour: the first change after a0
  // to the opposite colour, width when none; b2, the change after it, in B2.
  int64_t B1(int64_t a0, bool colorIsWhite) {
    const int64_t s = a0 < 0 ? 0 : a0 + 1;
    // a0 moves right as the row is coded; damaged data may move it back.
    while (At > 0 && P[At - 1] >= s) --At;
    while (P[At] < s) ++At;
    At += (At & 1) != (colorIsWhite ? 0 : 1);
    return P[At];
  }
  int64_t B2() const { return P[At + 1]; }
};

// The changes of the row being decoded, as its codes give them, into R (room for Limit + 3
// entries). Every code that gives a change takes at least a bit of the data, so a row takes
// at most as many as the bits left (and its width); a list that would outgrow Limit is given
// up like any other it cannot show.
struct TChangeRecorder {
  int32_t* R;
  int64_t Width;
  int64_t Limit;
  int64_t N = 0, Last = -1;
  bool Ok = true;
  // Changes past the row are written as the width; a list that stops rising is given up.
  void Toggle(int64_t p) {
    Ok &= p > Last;
    Last = p;
    if (N >= Limit) [[unlikely]] {
      Ok = false;
      return;
    }
    R[N++] = int32_t(std::min(p, Width));
  }
  // How many of the changes lie inside the row.
  int64_t Inside() const {
    int64_t n = N;
    while (n > 0 && R[n - 1] >= Width) --n;
    return n;
  }
};

// Writes a row (set bit white) from its changes, 64 pixels at a time: the changes inside a
// word mark where the colour flips, and a running XOR of them gives the black pixels. Bits
// past the width stay set.
void FillRow(uint8_t* row, const int32_t* r, int64_t n, int64_t width) {
  const int64_t bytes = (width + 7) / 8;
  uint64_t carry = 0;  // all ones when the word starts black
  int64_t i = 0;
  for (int64_t base = 0; base < width; base += 64) {
    uint64_t t = 0;
    for (; i < n && r[i] < base + 64; ++i) t |= uint64_t(1) << (63 - (r[i] - base));
    t ^= t >> 1;
    t ^= t >> 2;
    t ^= t >> 4;
    t ^= t >> 8;
    t ^= t >> 16;
    t ^= t >> 32;
    t ^= carry;
    carry = uint64_t(0) - (t & 1);
    uint64_t white = ~t;
    if (width - base < 64) white |= ~uint64_t(0) >> (width - base);
    const int64_t at = base >> 3, left = bytes - at;
    if (left >= 8) {
      white = __builtin_bswap64(white);
      std::memcpy(row + at, &white, 8);
    } else {
      for (int64_t k = 0; k < left; ++k) row[at + k] = uint8_t(white >> (56 - 8 * k));
    }
  }
}

int64_t Row1D(uint8_t* Dest, const TBitSource& s, int64_t bitPos, int32_t Width) {
  const int64_t rowBytes = (int64_t(Width) + 7) / 8;
  std::memset(Dest, 0xFF, size_t(rowBytes));
  int32_t color = kWhiteC;
  int64_t x = 0;
  int64_t rowStart = bitPos;
  bool makeupPending = false;
  while (x < Width || makeupPending) {
    int32_t len = 0;
    const int64_t at = bitPos;
    const int32_t idx = DecodeRunCode(s, bitPos, color, len);
    if (idx == 128) {
      ++bitPos;
      if (at == rowStart) rowStart = bitPos;
      continue;
    }
    bitPos += len;
    const int32_t run = gT.codes[color][idx].RunLength;
    if (run == -3 || run == -4) {
      if (at == rowStart && len > 0) {
        rowStart = -1;  // a leading EOL; any further EOL ends the row
        continue;
      }
      if (color == kBlackC) Paint(Dest, x, Width, Width, false);
      break;
    }
    if (run >= 0) {
      if (color == kBlackC) Paint(Dest, x, x + run, Width, false);
      x += run;
    }
    if (idx < 64) {
      color ^= 1;
      makeupPending = false;
    } else if (idx <= 103) {
      makeupPending = true;
    }
  }
  return bitPos;
}

// A horizontal-mode run: make-ups then a terminating code; negative when an EOL or an
// unknown code comes first.
int64_t ReadRun(TBitCursor& c, int32_t color) {
  const int64_t bits = c.S.Bits();
  int64_t total = 0;
  while (true) {
    int32_t len = 0;
    const int32_t idx = RunCodeOf(c.Peek(), c.Pos >= bits, color, len);
    c.Skip(len);
    if (idx >= 104) [[unlikely]] {
      if (idx >= 105 && idx <= 107) continue;
      return -1;
    }
    total += gT.codes[color][idx].RunLength;
    if (idx < 64) return total;
  }
}

enum TMode { mNone = -1, mZeros = 0, mPass = 1, mHoriz = 2, mV = 3 /* 3..9 */, mExt2D = 10, mExt1D = 11, mEOL = 12 };

// The modes whose codes fit in 7 bits, by the next 7 bits: mode << 4 | length, 0 when
// the bits start with six zeros (longer codes, or none).
struct TModeTable {
  uint8_t e[128];
  TModeTable() {
    const struct {
      const char* bits;
      int mode;
    } codes[] = {{"1", 6}, {"011", 7}, {"010", 5}, {"001", mHoriz}, {"0001", mPass},
                 {"000011", 8}, {"000010", 4}, {"0000011", 9}, {"0000010", 3}};
    std::fill(std::begin(e), std::end(e), uint8_t(0));
    for (const auto& c : codes) {
      const int len = int(std::strlen(c.bits));
      int v = 0;
      for (int i = 0; i < len; ++i) v = v << 1 | (c.bits[i] == '1');
      for (int k = 0; k < (1 << (7 - len)); ++k) e[(v << (7 - len)) | k] = uint8_t(c.mode << 4 | len);
    }
  }
};
const TModeTable kModes;

TMode ModeOf(uint32_t b, int32_t& len) {
  const uint8_t e = kModes.e[b >> 25];
  if (e) [[likely]] {
    len = e & 15;
    return TMode(e >> 4);
  }
  if ((b >> 22) == 0xF) { len = 10; return mExt2D; }               // 0000001111
  if ((b >> 20) == 0xF) { len = 12; return mExt1D; }               // 000000001111
  if ((b >> 20) == 1) { len = 12; return mEOL; }                   // 000000000001
  if ((b >> 20) == 0) { len = 12; return mZeros; }
  len = 1;
  return mNone;
}

// Uncompressed mode: code words advance a0 (and paint their black pixel) until an exit
// code, whose tag bit gives the colour that follows.
void Uncompressed(const TBitSource& s, int64_t& bitPos, int64_t& a0, int32_t& color, uint8_t* Dest, int32_t Width) {
  const int64_t end = s.Bits();
  while (bitPos < end) {
    const uint32_t b = s.Peek(bitPos);
    const int32_t zeros = b ? __builtin_clz(b) : 32;
    if (zeros <= 4) {
      // zeros white pixels then one black
      a0 = std::max<int64_t>(a0, 0) + zeros;
      Paint(Dest, a0, a0 + 1, Width, false);
      a0 += 1;
      bitPos += zeros + 1;
    } else if (zeros == 5) {
      a0 = std::max<int64_t>(a0, 0) + 5;
      bitPos += 6;
    } else if (zeros <= 10) {
      // exit: 6 + k zeros, a one, then the colour tag (k white pixels first)
      a0 = std::max<int64_t>(a0, 0) + (zeros - 6);
      bitPos += zeros + 1;
      color = ((s.Peek(bitPos) >> 31) & 1) ? kBlackC : kWhiteC;
      bitPos += 1;
      return;
    } else {
      return;  // an EOL or garbage: back to normal decoding
    }
    if (a0 >= Width) return;
  }
}

// One pass over a row's codes from bitPos. Painting, it draws every run into Dest (white
// beforehand) as its code comes, whatever the data holds. Recording, it leaves Dest alone,
// notes each change in rec, and gives up (rec.Ok false) at anything a list of rising changes
// could not show: a one-dimensional row, an EOL inside the row, uncompressed mode, changes
// that go back. a0 ends at or past the width when the codes filled the row.
template <bool kPaint>
int64_t Row2DCodes(uint8_t* Dest, const TBitSource& s, bool EOLFill, int64_t bitPos, TRefCursor ref,
                   TChangeRecorder& rec, int32_t Width, int64_t& a0) {
  a0 = -1;
  int32_t color = kWhiteC;
  TBitCursor c(s, bitPos);
  int64_t rowStart = c.Pos;
  const int64_t end = s.Bits();
  while (a0 < Width && c.Pos < end) {
    int32_t len = 0;
    const int64_t at = c.Pos;
    TMode m = ModeOf(c.Peek(), len);
    if (m == mZeros) [[unlikely]] {
      if (!EOLFill) {
        c.Skip(1);
        if (at == rowStart) rowStart = c.Pos;
        continue;
      }
      // Fill zeros up to the next one: the whole pattern is an EOL.
      int64_t p = c.Pos;
      while (p < end && !(s.Peek(p) >> 31)) ++p;
      if (p >= end) {
        c.Seek(end);
        break;
      }
      // The EOL is taken whole below, whatever its length.
      c.Seek(p + 1 - 12);
      len = 12;
      m = mEOL;
    }
    if (m == mNone) [[unlikely]] {
      c.Skip(1);
      if (at == rowStart) rowStart = c.Pos;
      continue;
    }
    if (m == mEOL) [[unlikely]] {
      if (at == rowStart) {
        c.Skip(len);
        const bool oneD = c.Peek() >> 31;
        c.Skip(1);
        if (oneD) {
          if constexpr (!kPaint) {
            rec.Ok = false;
            return c.Pos;
          }
          return Row1D(Dest, s, c.Pos, Width);
        }
        rowStart = c.Pos;
        continue;
      }
      if constexpr (!kPaint) {
        rec.Ok = false;
        return c.Pos;
      }
      if (color == kBlackC) Paint(Dest, a0, Width, Width, false);
      c.Seek(at);  // the next row starts with this EOL
      a0 = Width;
      break;
    }
    c.Skip(len);
    const bool white = color == kWhiteC;
    if (m >= 3 && m <= 9) [[likely]] {
      const int64_t a1 = ref.B1(a0, white) + (int32_t(m) - 6);
      if constexpr (kPaint) {
        if (!white) Paint(Dest, a0, a1, Width, false);
      } else {
        // A change left of a0 (after a pass) would leave drawn pixels that the list misses.
        rec.Ok &= a1 >= a0;
        rec.Toggle(a1);
      }
      a0 = std::max<int64_t>(a1, 0);
      color ^= 1;
    } else if (m == mHoriz) {
      const int64_t r1 = ReadRun(c, color);
      if (r1 < 0) continue;
      const int64_t r2 = ReadRun(c, color ^ 1);
      if (r2 < 0) continue;
      const int64_t start = std::max<int64_t>(a0, 0);
      if constexpr (kPaint) {
        Paint(Dest, white ? start + r1 : start, white ? start + r1 + r2 : start + r1, Width, false);
      } else {
        rec.Toggle(start + r1);
        rec.Toggle(start + r1 + r2);
      }
      a0 = start + r1 + r2;
    } else if (m == mPass) {
      ref.B1(a0, white);
      const int64_t b2 = ref.B2();
      if constexpr (kPaint) {
        if (!white) Paint(Dest, a0, b2, Width, false);
      }
      a0 = b2;
    } else {  // uncompressed mode
      if constexpr (!kPaint) {
        rec.Ok = false;
        return c.Pos;
      }
      int64_t p = c.Pos;
      Uncompressed(s, p, a0, color, Dest, Width);
      c.Seek(p);
    }
  }
  return c.Pos;
}

// A row's codes are first only read, their changes noted; a row that ends whole with its
// changes rising (all but damaged rows) is then written from them in one sweep, and its list
// serves as the next row's reference. Any other row is read again, drawing run by run, and
// the next row's list is taken from its bits.
int64_t Row2D(uint8_t* Dest, const TBitSource& s, bool EOLFill, int64_t bitPos, TCCITT2DState& st, int32_t Width) {
  const int64_t width = std::max<int64_t>(Width, 0);
  const int64_t rowBytes = (width + 7) / 8;
  const int32_t* list = ReferenceOf(st, width);
  const int64_t left = std::max<int64_t>(s.Bits() - bitPos, 0);
  const int64_t limit = std::min(width, left) + 3;
  if (st.Rec.size() < size_t(limit + 4)) st.Rec.resize(size_t(limit + 4));
  TChangeRecorder rec{st.Rec.data(), width, limit};
  int64_t a0 = -1;
  int64_t pos = Row2DCodes<false>(Dest, s, EOLFill, bitPos, TRefCursor{list}, rec, Width, a0);
  if (rec.Ok && a0 >= Width) {
    int64_t n = rec.Inside();
    FillRow(Dest, rec.R, n, Width);
    for (int i = 0; i < 3; ++i) rec.R[n++] = int32_t(width);
    std::swap(st.Ref, st.Rec);
  } else {
    std::memset(Dest, 0xFF, size_t(rowBytes));
    pos = Row2DCodes<true>(Dest, s, EOLFill, bitPos, TRefCursor{list}, rec, Width, a0);
    BuildChanges(st.Ref, Dest, width);
  }
  st.RefWidth = width;
  return pos;
}

// ---- encoding ----

struct TBitWriter {
  std::vector<uint8_t> out;
  uint64_t acc = 0;
  int32_t bits = 0;
  void Put(uint32_t code, int32_t len) {
    acc = acc << len | code;
    bits += len;
    while (bits >= 8) {
      bits -= 8;
      out.push_back(uint8_t(acc >> bits));
    }
  }
  void PutRun(int64_t run, int32_t color) {
    const TRunCode* t = gT.codes[color];
    while (run >= 64) {
      int32_t idx;
      int64_t m;
      if (run > 2560) {
        idx = 103;
        m = 2560;
      } else {
        m = run / 64;
        idx = m <= 27 ? int32_t(63 + m) : int32_t(91 + (m - 28));
        m *= 64;
      }
      Put(t[idx].Code, t[idx].CodeLength);
      run -= m;
    }
    Put(t[run].Code, t[run].CodeLength);
  }
  void EOL() { Put(1, 12); }
};

// The state's pending bits go in front; whole bytes go out, the rest stays pending.
void Begin(TBitWriter& w, const TCCITTEncoderState& st) {
  w.acc = uint64_t(st.PendingByte) >> (8 - st.PendingBits);
  w.bits = st.PendingBits;
}

void Flush(TBitWriter& w, TStream& Stream, int32_t FillOrder, std::atomic<bool>& Aborting, TCCITTEncoderState& st,
           bool pad) {
  if (pad && w.bits > 0) w.Put(0, 8 - w.bits);
  if (FillOrder == 2)
    for (auto& b : w.out) b = gT.reverse[b];
  if (!w.out.empty()) SafeStreamWrite(Stream, Aborting, w.out.data(), int32_t(w.out.size()));
  w.out.clear();
  st.PendingBits = w.bits;
  st.PendingByte = w.bits ? uint8_t(w.acc << (8 - w.bits)) : 0;
}

// Row convention of the encoder: a set bit is black.
void Code1D(TBitWriter& w, const uint8_t* row, int32_t Width) {
  int64_t x = 0;
  int32_t color = kWhiteC;
  while (x < Width) {
    const int64_t next = FindBit(row, x, Width, color == kWhiteC);
    w.PutRun(next - x, color);
    x = next;
    color ^= 1;
  }
  if (Width == 0) w.PutRun(0, kWhiteC);
}

void Code2D(TBitWriter& w, const uint8_t* row, const uint8_t* ref, int32_t Width) {
  int64_t a0 = -1;
  int32_t color = kWhiteC;
  while (a0 < Width) {
    const bool white = color == kWhiteC;
    // Changing elements: bits equal to `black` are black pixels.
    const int64_t a1 = FindBit(row, a0 < 0 ? 0 : a0 + 1, Width, white);
    int64_t b1 = FindB1(ref, a0, white, Width, false);
    const int64_t b2 = FindBit(ref, b1, Width, !white);
    if (b2 < a1) {
      w.Put(1, 4);  // pass 0001
      a0 = b2;
      continue;
    }
    const int64_t d = a1 - b1;
    if (d >= -3 && d <= 3) {
      static const uint32_t codes[7] = {2, 2, 2, 1, 3, 3, 3};
      static const int32_t lens[7] = {7, 6, 3, 1, 3, 6, 7};
      w.Put(codes[d + 3], lens[d + 3]);
      a0 = a1;
      color ^= 1;
      continue;
    }
    const int64_t a2 = FindBit(row, a1, Width, !white);
    w.Put(1, 3);  // horizontal 001
    const int64_t start = std::max<int64_t>(a0, 0);
    w.PutRun(a1 - start, color);
    w.PutRun(a2 - a1, color ^ 1);
    a0 = a2;
  }
}

void Encode(const uint8_t* Row, int32_t Width, TStream& Stream, int32_t FillOrder, std::atomic<bool>& Aborting,
            TCCITTEncoderState& st, int kind) {
  BuildCCITTCodeTrees();
  TBitWriter w;
  Begin(w, st);
  const size_t rowBytes = size_t((int64_t(std::max(Width, 0)) + 7) / 8);
  const size_t refBytes = (size_t(std::max(Width, 0)) + 31) / 32 * 4;
  if (!Row) {
    if (kind == 2) w.EOL();
    if (kind == 3) {
      w.EOL();
      w.EOL();
    }
    Flush(w, Stream, FillOrder, Aborting, st, true);
    st = TCCITTEncoderState{};
    return;
  }
  if (kind == 1) {  // G3 1D
    w.EOL();
    Code1D(w, Row, Width);
  } else {
    if (st.RefLine.size() < refBytes) st.RefLine.assign(refBytes, 0);
    if (kind == 2) {
      w.EOL();
      w.Put(st.Started ? 0 : 1, 1);
      if (st.Started) Code2D(w, Row, st.RefLine.data(), Width);
      else Code1D(w, Row, Width);
    } else {
      Code2D(w, Row, st.RefLine.data(), Width);
    }
    std::memcpy(st.RefLine.data(), Row, rowBytes);
    // Bits past the width in the last byte must not become changing elements.
    if (Width & 7) st.RefLine[rowBytes - 1] &= uint8_t(0xFF00 >> (Width & 7));
  }
  st.Started = true;
  Flush(w, Stream, FillOrder, Aborting, st, false);
}

}  // namespace

void BuildCCITTCodeTrees() { std::call_once(gBuilt, Build); }
void FreeCCITTCodeTrees() {}

int32_t DecodeMHRow(uint8_t* Dest, const uint8_t* Src, int32_t SrcSize, int32_t FillOrder, int32_t Width) {
  BuildCCITTCodeTrees();
  const TBitSource s{Src, std::max(SrcSize, 0), FillOrder == 2};
  const int64_t bits = Row1D(Dest, s, 0, Width);
  return int32_t(std::min<int64_t>((bits + 7) / 8, std::max(SrcSize, 0)));
}

int64_t DecodeG3Row1D(uint8_t* Dest, const uint8_t* Src, int32_t SrcSize, int32_t FillOrder, int64_t BitPos,
                      int32_t Width) {
  BuildCCITTCodeTrees();
  const TBitSource s{Src, std::max(SrcSize, 0), FillOrder == 2};
  return Row1D(Dest, s, BitPos, Width);
}

int64_t DecodeG3G4Row2D(uint8_t* Dest, const uint8_t* Src, int32_t SrcSize, bool EOLFill, int32_t FillOrder,
                        int64_t BitPos, uint8_t* RefLine, int32_t Width) {
  BuildCCITTCodeTrees();
  const TBitSource s{Src, std::max(SrcSize, 0), FillOrder == 2};
  TCCITT2DState st;
  BuildChanges(st.Ref, RefLine, Width);
  st.RefWidth = std::max<int64_t>(Width, 0);
  const int64_t pos = Row2D(Dest, s, EOLFill, BitPos, st, Width);
  std::memcpy(RefLine, Dest, size_t((st.RefWidth + 7) / 8));
  return pos;
}

int64_t DecodeG3G4Row2D(uint8_t* Dest, const uint8_t* Src, int32_t SrcSize, bool EOLFill, int32_t FillOrder,
                        int64_t BitPos, TCCITT2DState& State, int32_t Width) {
  BuildCCITTCodeTrees();
  const TBitSource s{Src, std::max(SrcSize, 0), FillOrder == 2};
  return Row2D(Dest, s, EOLFill, BitPos, State, Width);
}

void EncodeMHRow(const uint8_t* Row, int32_t Width, TStream& Stream, int32_t FillOrder, std::atomic<bool>& Aborting) {
  BuildCCITTCodeTrees();
  TCCITTEncoderState st;
  TBitWriter w;
  if (Row) Code1D(w, Row, Width);
  Flush(w, Stream, FillOrder, Aborting, st, true);
}

void EncodeG3Row1D(const uint8_t* Row, int32_t Width, TStream& Stream, int32_t FillOrder, std::atomic<bool>& Aborting,
                   TCCITTEncoderState& State) {
  Encode(Row, Width, Stream, FillOrder, Aborting, State, 1);
}

void EncodeG3Row2D(const uint8_t* Row, int32_t Width, TStream& Stream, int32_t FillOrder, std::atomic<bool>& Aborting,
                   TCCITTEncoderState& State) {
  Encode(Row, Width, Stream, FillOrder, Aborting, State, 2);
}

void EncodeG4Row(const uint8_t* Row, int32_t Width, TStream& Stream, int32_t FillOrder, std::atomic<bool>& Aborting,
                 TCCITTEncoderState& State) {
  Encode(Row, Width, Stream, FillOrder, Aborting, State, 3);
}
