// The EXIF and XMP routines that work on a whole I/O parameter set.
#pragma once

#include <cstdint>

class TIOParamsVals;

// Copies EXIF_Tags, every EXIF and GPS field (numeric ones through their setters), the
// maker note and EXIF_HasEXIFData from Source to Dest. With CopyThumbnail, Dest's EXIF
// thumbnail is replaced by a copy of Source's (none when Source has none).
void CopyEXIFData(const TIOParamsVals& Source, TIOParamsVals& Dest, bool CopyThumbnail = false);

// When the APP1 payload holds an XMP packet, the bytes from the packet to the payload's end
// become Params' XMP_Info; false otherwise.
bool ReadXMPFromAPP1(const char* Data, int32_t Length, TIOParamsVals& Params);
// A malloc block (caller frees) holding the XMP identifier with its NUL (29 bytes) and the
// bytes of Params' XMP_Info; Length = 29 + their count.
void BuildXMPAPP1(const TIOParamsVals& Params, void*& Buffer, int32_t& Length);
