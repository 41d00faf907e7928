// The variable-length LZW coding of GIF image data: codes packed least significant bit
// first, clear code 2^m and end code 2^m + 1 for a minimum code size m, codes growing from
// m + 1 to 12 bits. Both work on one palette index per byte, Width x Height bytes, row after
// row. They are reached through the coder slots of the parameters or the global settings,
// so a program may install its own pair.
#pragma once

#include <cstdint>

#include "framework/Classes.h"

// Called at the image data's code-size byte. Success leaves the stream after the block
// terminator; failure (a code size outside 2..9, a code past the next free one, an end code
// right after a clear code with data left, a full table not followed by a clear code) puts
// the position back where the call started: the position is the only answer. Pixels the
// data does not reach keep what the buffer held.
using TGIFLZWDecompFunc = void (*)(TStream* Stream, int32_t Height, int32_t Width, bool Interlaced, uint8_t* FData);
// Writes the code-size byte (BitsPerPixel, at least 2), the data in sub-blocks of 254 bytes
// (the last shorter) and the zero terminator. Interlaced pixels go in the four-pass order.
using TGIFLZWCompFunc = void (*)(TStream* Stream, int32_t Height, int32_t Width, bool Interlaced, const uint8_t* FData,
                                 int32_t BitsPerPixel);

void GIFLZWDecompress(TStream* Stream, int32_t Height, int32_t Width, bool Interlaced, uint8_t* FData);
void GIFLZWCompress(TStream* Stream, int32_t Height, int32_t Width, bool Interlaced, const uint8_t* FData,
                    int32_t BitsPerPixel);

// The rows of an interlaced image in the order they are stored: 0, 8, 16, ...; 4, 12, ...;
// 2, 6, ...; 1, 3, ... Next(Row) gives the row after Row, Height when none is left.
struct TGIFRowOrder {
  TGIFRowOrder(int32_t AHeight, bool AInterlaced) : Height(AHeight), Interlaced(AInterlaced) {}
  int32_t Next(int32_t Row);
  int32_t Height;
  bool Interlaced;
  int32_t Pass = 0;
};
