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
// The limits read again from the environment (or the defaults); the cut-picture bound
// below returns to its default.
void IEResetImageLimits();

// True when a block of Bytes bytes for one image stays within the byte limit.
bool IEImageBytesAllowed(int64_t Bytes);
// True when an image of Width x Height pixels of BitCount bits per pixel, rows padded to
// 32 bits, has positive dimensions and stays within both limits (computed in 64 bits).
bool IEImageSizeAllowed(int64_t Width, int64_t Height, int32_t BitCount);

// Pictures of more pixels than this (64 MB at 32 bits) are refused by the readers when the
// data their file holds cannot fill them even at the format's largest expansion: such a
// header is a claim, not a picture. Smaller files cut short still load the rows they hold
// (and the fill below them). The bound is a process-wide setting like the limits above:
// tests and fuzz targets lower it so that small pictures reach the same checks.
inline constexpr int64_t IEDefaultCutPictureMaxPixels = int64_t(1) << 24;
int64_t IECutPictureMaxPixels();
// Replaces the bound for the rest of the process (0 or less restores the default).
void IESetCutPictureMaxPixels(int64_t Pixels);

// False for a picture of Pixels pixels, above IECutPictureMaxPixels, whose Needed bytes (or
// pixels, or samples: any unit the data decodes to) the Available bytes of data cannot give
// when each byte gives at most Most / Per of them (a run-length pair of 2 bytes that gives
// 255 pixels is 255 / 2). True for every picture at or below the bound.
bool IEDataCanFillPicture(int64_t Pixels, int64_t Available, int64_t Needed, int64_t Most, int64_t Per = 1);
