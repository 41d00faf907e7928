// Scrambling of pixel rows with the system's TEA variant: 8-byte blocks of each row
// enciphered with the pass key (TEA) or with keys drawn from a xorshift generator seeded by
// it (TEA2), the short tail of a row XORed with the key bytes. Only this round function
// restores what it scrambled.
#include <algorithm>
#include <cstring>

#include "imaging/core/proc/IEAnalysis.h"
#include "imaging/core/util/IERandom.h"
#include "imaging/core/util/IEUtils.h"

namespace {

// Added to sum once per round; 32 additions modulo 2^32 come to 0xC6EF3720, the value
// DecipherBlock starts from, so the round count and both constants change together.
constexpr uint32_t kDelta = 0x9E3779B9u;

// Built from single bytes, so neither the host's byte order nor the alignment of p matters: 01 02
// 00 00 gives 513.
uint32_t LoadLE(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void StoreLE(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

enum class TKeys { Pass, Drawn };

// Serves both directions. With drawn keys the generator is seeded once and runs on across the
// rows, so a block's key depends on how many blocks came before it: decryption needs the same row
// length and row order as encryption.
void RunRows(TIEBitmap* Bitmap, const uint8_t* Key16, bool Encrypt, TKeys Keys, TObject* Sender,
             const TIEProgressEvent& OnProgress) {
  const int32_t H = Bitmap->Height();
  const int64_t len = ComputeRowLen(Bitmap->Width(), Bitmap->BitCount(), 8);
  const TIETEAKey pass = TEAKeyFromBytes(Key16);
  TIERandomGenerator gen(pass.k[0], pass.k[1], pass.k[2], pass.k[3]);
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* row = Bitmap->ScanLine(y);
    int64_t i = 0;
    // Whole blocks only: a len of 30 gives three blocks and leaves 6 bytes to the XOR below.
    for (; i + 8 <= len; i += 8) {
      TIETEAKey key = pass;
      // Four draws per block in either direction, which keeps the key sequence in step.
      if (Keys == TKeys::Drawn)
        for (uint32_t& k : key.k) k = gen.NextDWORD();
      uint32_t block[2] = {LoadLE(row + i), LoadLE(row + i + 4)};
      if (Encrypt) EncipherBlock(block, key);
      else DecipherBlock(block, key);
      StoreLE(row + i, block[0]);
      StoreLE(row + i + 4, block[1]);
    }
    // At most 7 bytes remain, so j ends at 6 at the latest. XOR undoes itself, hence no Encrypt
    // case.
    for (int64_t j = 0; i + j < len; ++j) row[i + j] ^= Key16[j];
    if (OnProgress) OnProgress(Sender, TruncToInt(double(y) / H * 100));
  }
}

}  // namespace

// Reads exactly 16 bytes, which the caller must supply.
TIETEAKey TEAKeyFromBytes(const uint8_t* Bytes16) {
  TIETEAKey k;
  for (int i = 0; i < 4; ++i) k.k[i] = LoadLE(Bytes16 + 4 * i);
  return k;
}

// The second half of a round uses the y just updated, so the two halves cannot change places.
void EncipherBlock(uint32_t Block[2], const TIETEAKey& Key) {
  uint32_t y = Block[0], z = Block[1], sum = 0;
  for (int i = 0; i < 32; ++i) {
    sum += kDelta;
    uint32_t t = ((((z << 4) + Key.k[0]) ^ z) + sum) ^ (z >> 5);
    y += t + Key.k[1];
    t = ((((y << 4) + Key.k[2]) ^ y) + sum) ^ (y >> 5);
    z += t + Key.k[3];
  }
  Block[0] = y;
  Block[1] = z;
}

// Runs the rounds backwards: z is restored first, while y still has the value z was computed from,
// and sum steps down only after both.
void DecipherBlock(uint32_t Block[2], const TIETEAKey& Key) {
  uint32_t y = Block[0], z = Block[1], sum = 0xC6EF3720u;
  for (int i = 0; i < 32; ++i) {
    uint32_t t = ((((y << 4) + Key.k[2]) ^ y) + sum) ^ (y >> 5);
    z -= t + Key.k[3];
    t = ((((z << 4) + Key.k[0]) ^ z) + sum) ^ (z >> 5);
    y -= t + Key.k[1];
    sum -= kDelta;
  }
  Block[0] = y;
  Block[1] = z;
}

// Bytes are taken unsigned, so characters above 127 add positive values. h[0] is multiplied by
// 8199 per character, h[1] by 16 + 16384 - 1 = 16399, modulo 2^32: "ab" gives h[0] = 97 * 8199 +
// 98 = 795401.
std::vector<uint8_t> PassphraseToKey(const std::string& Passphrase) {
  uint32_t h[4] = {0, 0, 0, 0};
  for (unsigned char c : Passphrase) {
    h[0] = h[0] * 8199u + c;
    for (uint32_t j = 1; j <= 3; ++j) h[j] = c + (h[j] << (j + 3)) + (h[j] << (j + 13)) - h[j];
  }
  std::vector<uint8_t> key(16);
  for (int i = 0; i < 4; ++i) StoreLE(key.data() + 4 * i, h[i]);
  return key;
}

void EncryptRowsTEA(TIEBitmap* Bitmap, const uint8_t* Key16, TObject* Sender, const TIEProgressEvent& OnProgress) {
  RunRows(Bitmap, Key16, true, TKeys::Pass, Sender, OnProgress);
}

void DecryptRowsTEA(TIEBitmap* Bitmap, const uint8_t* Key16, TObject* Sender, const TIEProgressEvent& OnProgress) {
  RunRows(Bitmap, Key16, false, TKeys::Pass, Sender, OnProgress);
}

void EncryptRowsTEA2(TIEBitmap* Bitmap, const uint8_t* Key16, TObject* Sender, const TIEProgressEvent& OnProgress) {
  RunRows(Bitmap, Key16, true, TKeys::Drawn, Sender, OnProgress);
}

void DecryptRowsTEA2(TIEBitmap* Bitmap, const uint8_t* Key16, TObject* Sender, const TIEProgressEvent& OnProgress) {
  RunRows(Bitmap, Key16, false, TKeys::Drawn, Sender, OnProgress);
}
