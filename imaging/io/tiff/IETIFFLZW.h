// The TIFF variant of LZW (compression 5): MSB-first codes, Clear 256, EndOfInformation 257,
// the code width growing one code early. Both directions keep their state behind an opaque
// pointer the caller holds per strip.
#pragma once

#include <cstdint>

#include "framework/Classes.h"

// CompBuf/CompSize: the whole compressed strip. Id nil: a new state over the strip, the
// first row returned; Id set and CompBuf not nil: the next row; CompBuf nil: the state is
// freed and nil returned. The row (LineSize bytes) belongs to the state until the next call.
// nil on a data call means the row could not be decoded whole: an undefined code, a table
// overflow, or the strip's end (or EOI) before the row was complete.
using TTIFFLZWDecompFunc = uint8_t* (*)(const uint8_t* CompBuf, int64_t CompSize, int32_t LineSize, void*& Id,
                                        int32_t FillOrder);
// id nil: a new state, Clear emitted, the input compressed; id set and indata not nil: the
// input continues the same code stream; indata nil: the strip is finished (EOI, last byte
// padded) and the state freed. Write errors come from the stream.
using TTIFFLZWCompFunc = void (*)(const uint8_t* indata, int32_t inputlen, TStream* outstream, void*& id);

uint8_t* TIFFLZWDecompress(const uint8_t* CompBuf, int64_t CompSize, int32_t LineSize, void*& Id, int32_t FillOrder);
void TIFFLZWCompress(const uint8_t* indata, int32_t inputlen, TStream* outstream, void*& id);
