/*
 * Computes MD5 digests over data that may arrive in pieces and turns them into hexadecimal text.
 * MD5Init, the MD5Update calls and MD5Final share one TMD5Context and must run in that order;
 * MD5Buffer wraps the three for a single block. MD5Update feeds 64-byte blocks to Transform and
 * keeps the remainder in the context, and MD5Final sends the padding and the length through
 * MD5Update as well.
 */
#include "vfs/CryptographyTools.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr uint8_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// n must lie between 1 and 31, because shifting a 32-bit value by 32 is undefined; kShift holds 4
// to 23.
inline uint32_t RotateLeft(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

void Transform(std::array<uint32_t, 4>& state, const uint8_t* block) {
  uint32_t x[16];
  // The words are put together low byte first by shifts, so neither the host's byte order nor the
  // alignment of block matters.
  for (int i = 0; i < 16; ++i)
    x[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 | uint32_t(block[4 * i + 2]) << 16 |
           uint32_t(block[4 * i + 3]) << 24;
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    // Each group of 16 steps has its own mixing function and its own order of reading the block:
    // step 17 takes word (5 * 17 + 1) % 16 = 6, step 33 word (3 * 33 + 5) % 16 = 8.
    switch (i / 16) {
      case 0: f = (b & c) | (~b & d); g = i; break;
      case 1: f = (d & b) | (~d & c); g = (5 * i + 1) % 16; break;
      case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
      default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
    }
    // The order matters: d is saved before it is overwritten, and b is replaced last because c
    // needs its old value.
    uint32_t t = d;
    d = c;
    c = b;
    b = b + RotateLeft(a + f + kSine[i] + x[g], kShift[i]);
    a = t;
  }
  // Adding to the previous state, not replacing it, chains each block to those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void MD5Init(TMD5Context& Context) {
  Context = TMD5Context{};
  Context.State = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
}

void MD5Update(TMD5Context& Context, const void* Data, size_t Length) {
  auto* p = static_cast<const uint8_t*>(Data);
  // The bit count is kept modulo 2^64 in two words, as the digest's padding stores it.
  uint64_t bits = (uint64_t(Context.Count[1]) << 32 | Context.Count[0]) + (uint64_t(Length) << 3);
  Context.Count[0] = uint32_t(bits);
  Context.Count[1] = uint32_t(bits >> 32);
  while (Length > 0) {
    // Whole blocks are hashed straight from the caller's memory, but only while nothing is
    // buffered, or bytes would be taken out of order. With BufLen 10 and Length 100, 54 bytes fill
    // the buffer and the other 46 stay in it.
    if (Context.BufLen == 0 && Length >= 64) {
      Transform(Context.State, p);
      p += 64;
      Length -= 64;
      continue;
    }
    size_t n = std::min<size_t>(64 - Context.BufLen, Length);
    std::memcpy(Context.Buffer.data() + Context.BufLen, p, n);
    Context.BufLen += uint32_t(n);
    p += n;
    Length -= n;
    // A full buffer is emptied at once, so BufLen is below 64 between calls; MD5Final relies on
    // that.
    if (Context.BufLen == 64) {
      Transform(Context.State, Context.Buffer.data());
      Context.BufLen = 0;
    }
  }
}

void MD5Final(TMD5Digest& Digest, TMD5Context& Context) {
  // The length is captured before the padding, since MD5Update adds to Count.
  uint8_t lengthBytes[8];
  for (int i = 0; i < 4; ++i) {
    lengthBytes[i] = uint8_t(Context.Count[0] >> (8 * i));
    lengthBytes[4 + i] = uint8_t(Context.Count[1] >> (8 * i));
  }
  static constexpr uint8_t kPadding[64] = {0x80};
  uint32_t used = Context.BufLen;
  // Padding is 1 to 64 bytes and leaves 8 for the length: 3 used bytes take 53 (3 + 53 + 8 = 64),
  // while 60 take another 60 and fill a second block (128).
  size_t padLen = used < 56 ? 56 - used : 120 - used;
  // The padding and the length must not count towards the message length.
  std::array<uint32_t, 2> count = Context.Count;
  MD5Update(Context, kPadding, padLen);
  MD5Update(Context, lengthBytes, 8);
  Context.Count = count;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) Digest[size_t(4 * i + j)] = uint8_t(Context.State[size_t(i)] >> (8 * j));
  Context = TMD5Context{};
}

void MD5Buffer(const void* Data, size_t Length, TMD5Digest& Digest) {
  TMD5Context ctx;
  MD5Init(ctx);
  MD5Update(ctx, Data, Length);
  MD5Final(Digest, ctx);
}

TMD5Digest MD5Buffer(const void* Data, size_t Length) {
  TMD5Digest d;
  MD5Buffer(Data, Length, d);
  return d;
}

std::string DigestToHex(const TMD5Digest& Digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s(32, '0');
  for (size_t i = 0; i < Digest.size(); ++i) {
    s[2 * i] = kDigits[Digest[i] >> 4];
    s[2 * i + 1] = kDigits[Digest[i] & 15];
  }
  return s;
}

std::string CalcStringMD5(std::string_view Text) { return DigestToHex(MD5Buffer(Text.data(), Text.size())); }

std::string CalcAnsiStringMD5(std::string_view Data) { return DigestToHex(MD5Buffer(Data.data(), Data.size())); }
