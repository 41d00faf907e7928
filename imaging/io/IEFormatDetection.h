// Which image format a stream or a file holds, as a file-type number of the format
// registry (0: cannot tell). The content tests run in a fixed order, so the order decides
// which format wins when bytes could be read as more than one.
#pragma once

#include <cstdint>
#include <string>

#include "framework/Classes.h"

// The file type the content at the stream's position shows, 15 for AVI, 0 when no test
// matches. Size thresholds use the whole stream's size. The position is the same on return
// as on entry; a read or probe that raises ends the tests with the answer found so far.
// Never raises.
int32_t DetectStreamFormat(TStream& Stream);

// The file type of the named regular file: its content, reconciled with its extension
// (a camera RAW extension turns TIFF content into camera RAW; a format registered from
// outside is taken by extension). With VerifyExtension the extension must agree with the
// content, else 0 (an icon's or cursor's extension decides between the two). 0 for an empty
// name, a missing file, a folder, a FIFO or a device. Never raises.
int32_t DetectFileFormat(const std::string& FileName, bool VerifyExtension);

// "RIFF" at the position and "AVI " eight bytes further. The position is restored.
bool IsAVIStream(TStream& Stream);

// The layers file's tag "IMAGINGLAYERS" at the position and a version above 0 after it.
// The position is restored.
bool IsLayersStream(TStream& Stream);

// Objects streams: "IEV" and a version byte the reader accepts (0x31 to 0x55). The position
// is restored.
bool IsIEVStream(TStream& Stream);

// Layers-and-objects streams: the int32 at the position is the absolute position of the
// objects part; it must lie behind the layers header and inside the stream, the layers
// stream must follow the int32 and an objects stream must start at that position. The
// position is restored.
bool IsAllStream(TStream& Stream);

// The content tests after the fixed headers take the stream (at the tested position) and
// answer yes or no; they restore the position or leave it to the caller. A format whose
// reader lives outside this library (camera RAW through an external decoder) installs its
// test here; null removes it. Until one is installed that test answers no.
using TIEDetectProbe = bool (*)(TStream& Stream);
void IESetCameraRawProbe(TIEDetectProbe Probe);
