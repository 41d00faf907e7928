// The variable-length LZW coding of GIF image data: codes packed least significant bit
// first, clear code 2^m and end code 2^m + 1 for a minimum code size m, codes growing from
// m + 1 to 12 bits. Both work on one palette index per byte, Width x Height bytes, row after
// row. They are reached through the coder slots of the parameters or the global settings,
// so a program may install its own pair.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/Classes.h"

// Called at the image data's code-size byte. Success leaves the stream after the block
// terminator; failure (a code size outside 2..11, a code past the next free one) puts the
// position back where the call started: the position is the only answer. A full table is
// kept until a clear code comes, as encoders may defer it. Pixels the data does not reach
// keep what the buffer held.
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

// The decoder in parts, for a reader that checks the data before it allocates the picture
// and places rows itself.
struct TGIFLZWData {
  int32_t CodeSize = 0;               // the minimum code size, 2..11
  std::unique_ptr<uint8_t[]> Bytes;   // the sub-blocks joined
  int64_t Count = 0;                  // bytes in Bytes
  int64_t Start = 0;                  // the stream position of the code-size byte
};
// Reads the code-size byte and the sub-blocks up to the terminator (or the stream's end);
// False, with the position restored, for a code size outside 2..11.
bool ReadGIFLZWData(TStream& Stream, TGIFLZWData& Data);
// The most pixels the data can spell, whatever its codes.
int64_t GIFLZWMaxPixels(const TGIFLZWData& Data);

// Where the decoder puts rows: Row(y) gives Width bytes for row y, RowDone(y) follows once
// they are all written. Rows come in the file's order (four passes when interlaced), each
// at most once; with FillMissing the rows the data does not reach come too, as index 0.
struct TGIFRowSink {
  virtual ~TGIFRowSink() = default;
  virtual uint8_t* Row(int32_t y) = 0;
  virtual void RowDone(int32_t y) = 0;
};
// False for a code past the next free one (the rows are still all delivered).
bool DecodeGIFLZWRows(const TGIFLZWData& Data, int32_t Height, int32_t Width, bool Interlaced, TGIFRowSink& Sink,
                      bool FillMissing);
