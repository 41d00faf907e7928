// The bilevel fax codecs of TIFF: Modified Huffman (compression 2), T.4 Group 3 one- and
// two-dimensional coding (compression 3) and T.6 Group 4 (compression 4).
// Decoded rows: a set bit is white, a clear bit black. Rows to encode: a clear bit is
// white, a set bit black. FillOrder 2 takes each byte's bits from the least significant
// one. No decoder fails: unknown bits are skipped, the data's end ends a row, runs are
// clipped to the row.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "framework/Classes.h"

// Builds the decoding tables; InitializeImageIOUnit calls it (once is enough, any more
// calls do nothing). FreeCCITTCodeTrees is kept for symmetry: the tables are static.
void BuildCCITTCodeTrees();
void FreeCCITTCodeTrees();

// One row from bit 0 of Src; the bytes consumed (whole bytes: every row starts on one).
int32_t DecodeMHRow(uint8_t* Dest, const uint8_t* Src, int32_t SrcSize, int32_t FillOrder, int32_t Width);
// One row from bit BitPos; returns the new bit position.
int64_t DecodeG3Row1D(uint8_t* Dest, const uint8_t* Src, int32_t SrcSize, int32_t FillOrder, int64_t BitPos,
                      int32_t Width);
// One row coded against RefLine (ceil(Width / 8) bytes, all white (0xFF) at a strip's
// start), which then receives the row; returns the new bit position. EOLFill lets zero
// fill bits run up to an EOL.
int64_t DecodeG3G4Row2D(uint8_t* Dest, const uint8_t* Src, int32_t SrcSize, bool EOLFill, int32_t FillOrder,
                        int64_t BitPos, uint8_t* RefLine, int32_t Width);

// What a two-dimensional decoder keeps from one row to the next instead of a reference row:
// the reference row's changing elements. A new state, or one after Reset, stands for the
// all-white row a strip starts from (as does a row of another width). The lists hold the
// changes the data gives, at most one a bit of it, so their storage follows the data, not
// the row's width: a blank row of a quarter of a billion pixels takes a few entries where a
// reference row would take 32 MB. The fields are the decoder's.
struct TCCITT2DState {
  std::vector<int32_t> Ref, Rec;
  int64_t RefWidth = -1;
  void Reset() { RefWidth = -1; }
};
// One row coded against the row State holds, which then holds this one; as above.
int64_t DecodeG3G4Row2D(uint8_t* Dest, const uint8_t* Src, int32_t SrcSize, bool EOLFill, int32_t FillOrder,
                        int64_t BitPos, TCCITT2DState& State, int32_t Width);

// Encoder state a writer keeps per strip.
struct TCCITTEncoderState {
  int32_t PendingBits = 0;    // 0-7 bits not yet written
  uint8_t PendingByte = 0;    // those bits, from the most significant one
  std::vector<uint8_t> RefLine;  // the previous row (two-dimensional coding)
  bool Started = false;
};

// Each codes one row (ceil(Width / 8) bytes); a nil Row ends the strip: MH rows are each
// completed to a byte; G3 1D rows start with an EOL; G3 2D rows start with an EOL and the
// tag bit (1 for the strip's first, one-dimensional row) and the strip ends with an EOL;
// G4 ends with EOFB. Short writes set Aborting.
void EncodeMHRow(const uint8_t* Row, int32_t Width, TStream& Stream, int32_t FillOrder, std::atomic<bool>& Aborting);
void EncodeG3Row1D(const uint8_t* Row, int32_t Width, TStream& Stream, int32_t FillOrder, std::atomic<bool>& Aborting,
                   TCCITTEncoderState& State);
void EncodeG3Row2D(const uint8_t* Row, int32_t Width, TStream& Stream, int32_t FillOrder, std::atomic<bool>& Aborting,
                   TCCITTEncoderState& State);
void EncodeG4Row(const uint8_t* Row, int32_t Width, TStream& Stream, int32_t FillOrder, std::atomic<bool>& Aborting,
                 TCCITTEncoderState& State);
