// The one process-wide limit on the size of a single image: every decoder and every
// allocation of image memory checks it before it allocates, so a file that announces a
// huge image costs an error, not the machine's memory. Defaults: 2^28 pixels and 1 GiB;
// the environment variables DN_MAX_IMAGE_PIXELS and DN_MAX_IMAGE_BYTES (positive decimal
// numbers, read once) change them, and tests may set them.
#pragma once

#include <cstdint>

inline constexpr uint64_t IEDefaultMaxImagePixels = uint64_t(1) << 28;
inline constexpr uint64_t IEDefaultMaxImageBytes = uint64_t(1) << 30;

uint64_t IEMaxImagePixels();
uint64_t IEMaxImageBytes();
// Replaces the limits for the rest of the process (0 keeps the current value).
void IESetImageLimits(uint64_t MaxPixels, uint64_t MaxBytes);
// The limits read again from the environment (or the defaults).
void IEResetImageLimits();

// True when a block of Bytes bytes for one image stays within the byte limit.
bool IEImageBytesAllowed(int64_t Bytes);
// True when an image of Width x Height pixels of BitCount bits per pixel, rows padded to
// 32 bits, has positive dimensions and stays within both limits (computed in 64 bits).
bool IEImageSizeAllowed(int64_t Width, int64_t Height, int32_t BitCount);
