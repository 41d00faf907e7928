// MD5 digests (RFC 1321) and their lower-case hexadecimal text, used for header checksums
// and for cache file names derived from texts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The running state of one digest: four state words, the message length in bits (low
// word first) and the partial block not yet processed.
struct TMD5Context {
  std::array<uint32_t, 4> State{};
  std::array<uint32_t, 2> Count{};
  std::array<uint8_t, 64> Buffer{};
  uint32_t BufLen = 0;
};

using TMD5Digest = std::array<uint8_t, 16>;

void MD5Init(TMD5Context& Context);
void MD5Update(TMD5Context& Context, const void* Data, size_t Length);
// Completes the digest and clears the context.
void MD5Final(TMD5Digest& Digest, TMD5Context& Context);

// The digest of one memory block.
void MD5Buffer(const void* Data, size_t Length, TMD5Digest& Digest);
TMD5Digest MD5Buffer(const void* Data, size_t Length);

// 32 characters from "0123456789abcdef", two per byte, high nibble first.
std::string DigestToHex(const TMD5Digest& Digest);

// The digest of the text's UTF-8 bytes (no byte-order mark) as hexadecimal text. Text is
// held as UTF-8 already, so its bytes are hashed as they are.
std::string CalcStringMD5(std::string_view Text);
// The digest of a byte string as hexadecimal text (an 8-bit string, hashed byte for byte;
// for text in the ANSI code page pass its Windows-1252 bytes).
std::string CalcAnsiStringMD5(std::string_view Data);
