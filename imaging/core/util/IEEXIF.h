// EXIF helpers of the image library: recognising an EXIF APP1 payload, the EXIF date text
// ("yyyy:mm:dd hh:mm:ss") as a date-time value and back, copying the EXIF and GPS fields
// between two I/O parameter sets, and the XMP APP1 segment of JPEG files.
#pragma once

#include <cstdint>
#include <string>

using TDateTime = double;  // days since 1899-12-30, the time as the fraction


// True when Length >= 5 and the data begin with "Exif" and a zero byte.
bool IsEXIFMarkerData(const char* Data, int32_t Length);

// 0 for blank text, "0000:00:00 00:00:00", and text that is not a valid date and time at
// the fixed positions of the EXIF form.
TDateTime EXIFDateToDateTime(const std::string& Text);
// The 19-character EXIF form; the empty text for 0.
void DateTimeToEXIFDate(std::string& Text, TDateTime DateTime);

// The date-time value of a calendar date and time of day (no validation).
TDateTime IEEncodeDateTime(int32_t Year, int32_t Month, int32_t Day, int32_t Hour, int32_t Minute, int32_t Second);

