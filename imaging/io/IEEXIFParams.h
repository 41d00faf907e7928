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

class TStream;
class TIEBitmap;

// The "Exif" block of Params' EXIF fields (a tags-only little-endian TIFF with the EXIF,
// interoperability and GPS directories, and the thumbnail as IFD 1): a malloc block the
// caller frees, with the 6-byte "Exif\0\0" header when WriteHeader. Null and 0 when the
// block cannot be built.
void SaveEXIFToBuffer(TIOParamsVals& Params, void*& Buffer, int32_t& Length, bool WriteHeader);
// Reads an APP1 "Exif" payload into Params' EXIF fields and thumbnail. False (Params
// untouched) when the data is not an EXIF block or holds no readable TIFF directory.
bool LoadEXIFFromMarker(const char* Data, int32_t Length, TIOParamsVals& Params);
// Reads the EXIF fields (and, with ReadXMP, the XMP packet) of the TIFF whose header is at
// the stream's position; the thumbnail is IFD 1's JPEG or IFD 0's when that is the smaller
// one. The position is restored.
bool LoadEXIFFromTIFFStream(TStream& Stream, TIOParamsVals& Params, bool ReadXMP);
// Offset of the first TIFF header within the next 131,072 bytes, relative to the
// position (restored); -1 when none.
int64_t FindTIFFHeader(TStream& Stream);
// The largest width and height an EXIF thumbnail may have.
inline constexpr int32_t IEEXIFThumbnailMaxSize = 400;
