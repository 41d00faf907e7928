// Marker-level editing of JPEG streams, without decoding: copying a stream while replacing
// its IPTC segment, and measuring an embedded JPEG stream.
#pragma once

#include <cstdint>

#include "framework/Classes.h"
#include "imaging/core/util/IEMarkerLists.h"
#include "imaging/core/util/IEProgress.h"

// Copies Input (from its position) to Output, writing the IPTC list as the APP13 segment in
// place of an old one, else after the last leading APPn or before the first DQT. False
// when the copy stopped at a damaged marker (Output then holds what was copied) or the
// place was never reached; also False when the IPTC block does not fit one segment.
bool InjectIPTCIntoJpeg(TStream& Input, TStream& Output, const TIEIPTCInfoList& IPTC, TProgressRec& Progress);

// Bytes from the stream's position up to and including the end-of-image marker, or up to
// the end of the data, or up to a segment length below 2 (which would walk backwards).
// The position is restored.
int32_t GetJPEGStreamLength(TStream& Stream);

class TIOParamsVals;

// Copies Input (from its position) to Output with Params' EXIF block as the APP1 segment
// right after the JFIF APP0 or in place of an old EXIF APP1 (further APP1 segments stay).
// False when the copy stopped at a damaged marker, the place was never reached, or the
// block does not fit one segment (nothing is written then).
bool InjectEXIFIntoJpeg(TStream& Input, TStream& Output, TIOParamsVals& Params, TProgressRec& Progress);

// Without Scan: 0 when the bytes at the position are FF D8 FF, else -1. With Scan: the
// absolute position of the first FF D8 FF at the position or in the next 149 bytes, else
// -1. The position is restored.
int64_t IsJPEG(TStream& Stream, bool Scan);

// Reads the ICC profile chunks of the APP2 segments ahead of the frame header and loads
// them, joined in sequence order, into the parameters' input profile. Chunks with sequence
// number 0, a count of 0, a sequence above the count, repeated sequence numbers or fewer
// bytes than their header are ignored. The position is restored.
void LoadJpegICCProfile(TStream& Stream, TIOParamsVals& Params);

// Replaces every APP2 marker of JPEG_MarkerList by the input profile in chunks of 32000
// bytes.
void StoreICCInJpegMarkers(TIOParamsVals& Params);
