/*
 * Recognises EXIF marker data and converts between EXIF date text and a day count with the time as
 * its fraction. Parsed fields are range-checked before they reach IEEncodeDateTime, which checks
 * nothing itself. In both directions 0 stands for no date.
 */
#include "imaging/core/util/IEEXIF.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "imaging/core/util/IEUtils.h"

namespace {

const int64_t kDelphiEpoch = IEDaysFromCivil(1899, 12, 30);

bool IsLeap(int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Digits at 0-based [pos, pos + n) of s; false for anything but digits.
bool Digits(const std::string& s, size_t pos, size_t n, int32_t& v) {
  if (pos + n > s.size()) return false;
  v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

bool IsEXIFMarkerData(const char* Data, int32_t Length) {
  return Data && Length >= 5 && std::memcmp(Data, "Exif\0", 5) == 0;
}

TDateTime IEEncodeDateTime(int32_t Year, int32_t Month, int32_t Day, int32_t Hour, int32_t Minute, int32_t Second) {
  const double date = double(IEDaysFromCivil(Year, Month, Day) - kDelphiEpoch);
  const double time = (Hour * 3600.0 + Minute * 60.0 + Second) / 86400.0;
  // Before the epoch the time still adds to the magnitude: day -1 at 06:00 is -1.25.
  // DateTimeToEXIFDate relies on this when it splits with trunc and fabs.
  return date >= 0 ? date + time : date - time;
}

TDateTime EXIFDateToDateTime(const std::string& Text) {
  size_t a = 0, b = Text.size();
  while (a < b && uint8_t(Text[a]) <= 32) ++a;
  while (b > a && uint8_t(Text[b - 1]) <= 32) --b;
  if (a == b || Text == "0000:00:00 00:00:00") return 0;
  int32_t y, mo, d, h, mi, s;
  // Separators are not compared, and a leading blank shifts the digits, which gives 0.
  if (!Digits(Text, 0, 4, y) || !Digits(Text, 5, 2, mo) || !Digits(Text, 8, 2, d) || !Digits(Text, 11, 2, h) ||
      !Digits(Text, 14, 2, mi) || !Digits(Text, 17, 2, s))
    return 0;
  static const int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || mo < 1 || mo > 12 || d < 1) return 0;
  if (d > kDays[mo - 1] + (mo == 2 && IsLeap(y) ? 1 : 0)) return 0;
  if (h > 23 || mi > 59 || s > 59) return 0;
  return IEEncodeDateTime(y, mo, d, h, mi, s);
}

void DateTimeToEXIFDate(std::string& Text, TDateTime DateTime) {
  // NaN, infinity and huge counts must stop here, before the casts to integers.
  if (DateTime == 0 || !std::isfinite(DateTime) || std::fabs(DateTime) > 3e6) {
    Text.clear();
    return;
  }
  const double whole = std::trunc(DateTime);
  int64_t ms = std::llround(std::fabs(DateTime - whole) * 86400000.0);
  int64_t days = int64_t(whole);
  if (ms >= 86400000) {  // a fraction that rounds up to the next day
    ms -= 86400000;
    days += DateTime >= 0 ? 1 : -1;
  }
  int32_t y, m, d;
  IECivilFromDays(days + kDelphiEpoch, y, m, d);
  // Rounding to milliseconds came first, so 4.9999999 seconds shows as 05; a real part of a second
  // is dropped.
  const int64_t secs = ms / 1000;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d:%02d:%02d %02d:%02d:%02d", y, m, d, int(secs / 3600), int(secs / 60 % 60),
                int(secs % 60));
  Text = buf;
}
