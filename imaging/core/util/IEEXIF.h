// EXIF helpers of the image library: recognising an EXIF APP1 payload, the EXIF date text
// ("yyyy:mm:dd hh:mm:ss") as a date-time value and back, copying the EXIF and GPS fields
// between two I/O parameter sets, and the XMP APP1 segment of JPEG files.
#pragma once

#include <cstdint>
#include <string>

using TDateTime = double;  // days since 1899-12-30, the time as the fraction

class TIOParamsVals;

// True when Length >= 5 and the data begin with "Exif" and a zero byte.
bool IsEXIFMarkerData(const char* Data, int32_t Length);

// 0 for blank text, "0000:00:00 00:00:00", and text that is not a valid date and time at
// the fixed positions of the EXIF form.
TDateTime EXIFDateToDateTime(const std::string& Text);
// The 19-character EXIF form; the empty text for 0.
void DateTimeToEXIFDate(std::string& Text, TDateTime DateTime);

// The date-time value of a calendar date and time of day (no validation).
TDateTime IEEncodeDateTime(int32_t Year, int32_t Month, int32_t Day, int32_t Hour, int32_t Minute, int32_t Second);

// Copies EXIF_Tags, every EXIF and GPS field (numeric ones through their setters), the
// maker note and EXIF_HasEXIFData from Source to Dest.
void CopyEXIFData(const TIOParamsVals& Source, TIOParamsVals& Dest);

// When the APP1 payload holds an XMP packet, the bytes from the packet to the payload's end
// become Params' XMP_Info; false otherwise.
bool ReadXMPFromAPP1(const char* Data, int32_t Length, TIOParamsVals& Params);
// A malloc block (caller frees) holding the XMP identifier with its NUL (29 bytes) and the
// bytes of Params' XMP_Info; Length = 29 + their count.
void BuildXMPAPP1(const TIOParamsVals& Params, void*& Buffer, int32_t& Length);
