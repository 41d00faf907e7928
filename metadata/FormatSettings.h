// The process-wide format settings of the metadata library: how dates, times and
// decimal numbers (Currency) are written and read as text. One record for the whole
// process, never the C locale; the defaults are decimal ".", short date yyyy-mm-dd and
// long time hh:nn:ss. Also the date arithmetic (days since 1899-12-30) and the text
// conversions that read and write through such a record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/SysUtils.h"

PWK_DECLARE_EXCEPTION(ERangeError, Exception);
inline constexpr TResourceString SRangeError{"Fehler bei Bereichsprüfung"};

struct TFormatSettings {
  char DecimalSeparator = '.';
  char DateSeparator = '-';
  char TimeSeparator = ':';
  std::string ShortDateFormat = "yyyy-mm-dd";
  std::string LongTimeFormat = "hh:nn:ss";
};

// The process-wide record. Change it only while no other thread converts text.
TFormatSettings& FormatSettings();

// Days since 1899-12-30; the fraction is the time of day (also for negative days).
using TDateTime = double;
inline constexpr TDateTime MinDateTime = -693593.0;  // 0001-01-01

bool TryEncodeDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second, int MilliSecond, TDateTime& Value);
void DecodeDateTime(TDateTime Value, int& Year, int& Month, int& Day, int& Hour, int& Minute, int& Second,
                    int& MilliSecond);

// A date in the order of ShortDateFormat with DateSeparator, optionally followed by a blank
// and a time h:n[:s] with TimeSeparator; or a time alone.
bool TryStrToDateTime(std::string_view Text, TDateTime& Value, const TFormatSettings& Settings);
// The tokens yyyy yy m mm d dd h hh n nn s ss z zzz (m after h is minutes), "/" and ":" for
// the separators, "c" for the short date and (when not midnight) the long time, quoted text.
std::string FormatDateTime(std::string_view Fmt, TDateTime Value, const TFormatSettings& Settings);
// FormatDateTime with "c".
std::string DateTimeToStr(TDateTime Value, const TFormatSettings& Settings);

// Currency: a decimal fixed-point number with 4 places, held as value × 10000.
// Text with an optional sign, digits and one DecimalSeparator; more than 4 places are
// rounded half away from zero. False outside the Currency range or for anything else.
bool TryStrToCurr(std::string_view Text, int64_t& Scaled, const TFormatSettings& Settings);
