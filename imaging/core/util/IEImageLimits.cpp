/*
 * Keeps the image size limits in atomics and answers whether a proposed image or block fits them.
 * The pixel and byte limits are loaded from the environment once, on first use, so the functions
 * that read or change them call EnsureLoaded first. The cut-picture bound starts from a constant
 * and needs no loading.
 */
#include "imaging/core/util/IEImageLimits.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace {

std::atomic<uint64_t> gMaxPixels{0};
std::atomic<uint64_t> gMaxBytes{0};
std::atomic<int64_t> gCutPictureMaxPixels{IEDefaultCutPictureMaxPixels};
std::once_flag gOnce;

uint64_t EnvLimit(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  uint64_t r = 0;
  for (std::string_view s(v); char c : s) {
    if (c < '0' || c > '9') return fallback;
    // Stops before r * 10 + 9 could wrap, so an overlong number gives the fallback and not a small
    // limit.
    if (r > (UINT64_MAX - 9) / 10) return fallback;
    r = r * 10 + uint64_t(c - '0');
  }
  return r > 0 ? r : fallback;
}

void LoadFromEnvironment() {
  gMaxPixels.store(EnvLimit("DN_MAX_IMAGE_PIXELS", IEDefaultMaxImagePixels));
  gMaxBytes.store(EnvLimit("DN_MAX_IMAGE_BYTES", IEDefaultMaxImageBytes));
}

void EnsureLoaded() { std::call_once(gOnce, LoadFromEnvironment); }

}  // namespace

uint64_t IEMaxImagePixels() {
  EnsureLoaded();
  return gMaxPixels.load();
}

uint64_t IEMaxImageBytes() {
  EnsureLoaded();
  return gMaxBytes.load();
}

void IESetImageLimits(uint64_t MaxPixels, uint64_t MaxBytes) {
  // Loading first uses up the once flag; otherwise a later getter would overwrite these values
  // with the environment's.
  EnsureLoaded();
  if (MaxPixels) gMaxPixels.store(MaxPixels);
  if (MaxBytes) gMaxBytes.store(MaxBytes);
}

void IEResetImageLimits() {
  EnsureLoaded();
  LoadFromEnvironment();
  gCutPictureMaxPixels.store(IEDefaultCutPictureMaxPixels);
}

bool IEImageBytesAllowed(int64_t Bytes) { return Bytes >= 0 && uint64_t(Bytes) <= IEMaxImageBytes(); }

bool IEImageSizeAllowed(int64_t Width, int64_t Height, int32_t BitCount) {
  if (Width <= 0 || Height <= 0 || BitCount <= 0) return false;
  // Width and height below 2^31 each and bit counts of at most a few hundred keep every
  // product below 2^63.
  if (Width > INT32_MAX || Height > INT32_MAX || BitCount > 1024) return false;
  if (uint64_t(Width) * uint64_t(Height) > IEMaxImagePixels()) return false;
  // Rounds the row up to whole 32-bit words: 10 pixels of 24 bits are 240 bits, (240 + 31) >> 5 =
  // 8 words, 32 bytes.
  uint64_t rowBytes = ((uint64_t(Width) * uint64_t(BitCount) + 31) >> 5) * 4;
  if (rowBytes > IEMaxImageBytes()) return false;
  return rowBytes * uint64_t(Height) <= IEMaxImageBytes();
}

int64_t IECutPictureMaxPixels() { return gCutPictureMaxPixels.load(); }

void IESetCutPictureMaxPixels(int64_t Pixels) {
  gCutPictureMaxPixels.store(Pixels > 0 ? Pixels : IEDefaultCutPictureMaxPixels);
}

bool IEDataCanFillPicture(int64_t Pixels, int64_t Available, int64_t Needed, int64_t Most, int64_t Per) {
  if (Pixels <= IECutPictureMaxPixels() || Needed <= 0) return true;
  if (Available <= 0 || Most <= 0 || Per <= 0) return false;
  // Available x Most in 128 bits: both may be near 2^62 for hostile inputs.
  const __int128 most = static_cast<__int128>(Available) * Most / Per;
  // 1000 bytes at 255 / 2 give 127500, so Needed 127500 passes and 127501 fails. Multiplying
  // before dividing keeps the half that 255 / 2 alone would drop.
  return most >= Needed;
}
