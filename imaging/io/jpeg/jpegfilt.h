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
