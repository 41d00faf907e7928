/*
 * Turns text into dates, times and decimals and writes dates back as text, with the separators,
 * field order and patterns taken from the TFormatSettings passed in. Reading collects its fields
 * through ReadNumber and ParseTime and ends in TryEncodeDateTime, which checks the ranges and
 * builds the day count; writing starts with DecodeDateTime, which takes the count apart again, and
 * FormatDateTime then walks the pattern. The Try functions set their result only on success.
 */
#include "metadata/FormatSettings.h"
#include "platform/TimeZoneFile.h"

#include <cmath>
#include <cstdio>
#include <limits>

// Built on the first call, so code that runs during static initialisation can already use it.
TFormatSettings& FormatSettings() {
  static TFormatSettings settings;
  return settings;
}

namespace {

// Calendar days from the platform's civil-date routines, as ints.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  int64_t year;
  unsigned month, day;
  ::CivilFromDays(z, year, month, day);
  y = int(year);
  m = int(month);
  d = int(day);
}

constexpr int64_t DelphiEpochFromUnix = 25569;  // 1970-01-01 as a day count from 1899-12-30

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// m has to be 1 to 12, since it indexes the table; TryEncodeDateTime tests the month before it
// calls this. 2000 is a leap year, 1900 is not.
int DaysInMonth(int y, int m) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// Reads an unsigned decimal number of 1..MaxDigits digits.
bool ReadNumber(std::string_view s, size_t& i, int MaxDigits, int& value) {
  // Stops after MaxDigits even if more digits follow, so the caller meets a digit where it expects
  // a separator: of "20245" a limit of 4 reads 2024 and leaves the 5.
  size_t start = i;
  value = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && int(i - start) < MaxDigits) value = value * 10 + (s[i++] - '0');
  return i > start;
}

bool ParseTime(std::string_view s, size_t& i, char sep, int& h, int& n, int& sec) {
  h = n = sec = 0;
  // Hours and minutes are required and seconds optional, but a second separator must be followed
  // by a number: "7:05" passes, "7" and "7:05:" do not. i stops behind what was read, and the
  // caller decides whether more text may follow.
  if (!ReadNumber(s, i, 2, h) || i >= s.size() || s[i] != sep) return false;
  ++i;
  if (!ReadNumber(s, i, 2, n)) return false;
  if (i < s.size() && s[i] == sep) {
    ++i;
    if (!ReadNumber(s, i, 2, sec)) return false;
  }
  return h < 24 && n < 60 && sec < 60;
}

std::string Pad(int v, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, v);
  return buf;
}

}  // namespace

bool TryEncodeDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second, int MilliSecond,
                       TDateTime& Value) {
  if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 || Day > DaysInMonth(Year, Month)) return false;
  if (Hour < 0 || Hour > 23 || Minute < 0 || Minute > 59 || Second < 0 || Second > 59 || MilliSecond < 0 ||
      MilliSecond > 999)
    return false;
  // 1900-01-01 at 06:00 is day 2 and gives 2.25; 1899-12-29 at 06:00 is day -1 and gives -1.25,
  // not -0.75.
  double days = double(DaysFromCivil(Year, unsigned(Month), unsigned(Day)) + DelphiEpochFromUnix);
  double time = (Hour * 3600000.0 + Minute * 60000.0 + Second * 1000.0 + MilliSecond) / 86400000.0;
  // Before 1899-12-30 the whole part counts back and the fraction still counts forward.
  Value = days >= 0 ? days + time : days - time;
  return true;
}

void DecodeDateTime(TDateTime Value, int& Year, int& Month, int& Day, int& Hour, int& Minute, int& Second,
                    int& MilliSecond) {
  // Cutting toward zero matches the encoding of negative days: -1.25 splits into day -1 and 0.25,
  // where floor would give day -2.
  double whole = std::trunc(Value);
  double frac = std::fabs(Value - whole);
  int64_t ms = std::llround(frac * 86400000.0);
  // Rounding can reach a full day, which would decode as hour 24; such a value stays at
  // 23:59:59.999 of its own day.
  if (ms >= 86400000) ms = 86399999;
  CivilFromDays(int64_t(whole) - DelphiEpochFromUnix, Year, Month, Day);
  Hour = int(ms / 3600000);
  Minute = int(ms / 60000 % 60);
  Second = int(ms / 1000 % 60);
  MilliSecond = int(ms % 1000);
}

bool TryStrToDateTime(std::string_view Text, TDateTime& Value, const TFormatSettings& Settings) {
  while (!Text.empty() && Text.front() == ' ') Text.remove_prefix(1);
  while (!Text.empty() && Text.back() == ' ') Text.remove_suffix(1);
  if (Text.empty()) return false;
  // The order of year, month and day follows the letters of the short date format.
  char order[3];
  // A run of the same letter counts once, so yyyy-mm-dd yields y, m, d. A fourth group refuses any
  // text; with fewer than three a time alone is still read.
  int k = 0;
  for (char c : Settings.ShortDateFormat) {
    char l = char(c | 0x20);
    if ((l == 'y' || l == 'm' || l == 'd') && (k == 0 || order[k - 1] != l)) {
      if (k == 3) return false;
      order[k++] = l;
    }
  }
  size_t i = 0;
  int h = 0, n = 0, s = 0;
  // A time alone is the time on day 0.
  {
    size_t j = 0;
    if (ParseTime(Text, j, Settings.TimeSeparator, h, n, s) && j == Text.size())
      return TryEncodeDateTime(1899, 12, 30, h, n, s, 0, Value);
    // The failed try may have left digits behind: "2024-05-01" puts 20 into h before the missing
    // separator is noticed, and a date without a time would keep it.
    h = n = s = 0;
  }
  if (k != 3) return false;
  int y = 0, m = 0, d = 0;
  for (int part = 0; part < 3; ++part) {
    int v;
    if (part > 0) {
      if (i >= Text.size() || Text[i] != Settings.DateSeparator) return false;
      ++i;
    }
    // The year is taken as written, with no century added: 24 means the year 24.
    if (!ReadNumber(Text, i, order[part] == 'y' ? 4 : 2, v)) return false;
    (order[part] == 'y' ? y : order[part] == 'm' ? m : d) = v;
  }
  if (i < Text.size()) {
    if (Text[i] != ' ') return false;
    while (i < Text.size() && Text[i] == ' ') ++i;
    if (!ParseTime(Text, i, Settings.TimeSeparator, h, n, s) || i != Text.size()) return false;
  }
  return TryEncodeDateTime(y, m, d, h, n, s, 0, Value);
}

std::string FormatDateTime(std::string_view Fmt, TDateTime Value, const TFormatSettings& Settings) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(Value, y, mo, d, h, mi, s, ms);
  std::string out;
  // Tells minutes from months for the letter m. Separators, quoted text and z leave it set, so mm
  // in "hh:mm" is minutes, while in "hh:nn mm" the n has cleared it and mm is the month.
  bool lastWasHour = false;
  size_t i = 0;
  auto run = [&](char c) {
    size_t n = 0;
    while (i + n < Fmt.size() && char(Fmt[i + n] | 0x20) == c) ++n;
    return n;
  };
  while (i < Fmt.size()) {
    char c = Fmt[i];
    char l = char(c | 0x20);
    if (c == '"' || c == '\'') {
      size_t end = Fmt.find(c, i + 1);
      // Without a closing quote the rest of the pattern is taken as text.
      if (end == std::string_view::npos) end = Fmt.size();
      out.append(Fmt.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    if (l == 'c' && c != '/' ) {
      out += FormatDateTime(Settings.ShortDateFormat, Value, Settings);
      if (h || mi || s || ms) {
        out += ' ';
        out += FormatDateTime(Settings.LongTimeFormat, Value, Settings);
      }
      ++i;
      continue;
    }
    size_t n;
    switch (l) {
      case 'y':
        n = run('y');
        out += n <= 2 ? Pad(y % 100, 2) : Pad(y, 4);
        i += n;
        lastWasHour = false;
        break;
      case 'm':
        n = run('m');
        if (lastWasHour)
          out += n >= 2 ? Pad(mi, 2) : std::to_string(mi);
        else
          out += n >= 2 ? Pad(mo, 2) : std::to_string(mo);
        i += n;
        lastWasHour = false;
        break;
      case 'd':
        n = run('d');
        out += n >= 2 ? Pad(d, 2) : std::to_string(d);
        i += n;
        lastWasHour = false;
        break;
      case 'h':
        n = run('h');
        out += n >= 2 ? Pad(h, 2) : std::to_string(h);
        i += n;
        lastWasHour = true;
        break;
      case 'n':
        n = run('n');
        out += n >= 2 ? Pad(mi, 2) : std::to_string(mi);
        i += n;
        lastWasHour = false;
        break;
      case 's':
        n = run('s');
        out += n >= 2 ? Pad(s, 2) : std::to_string(s);
        i += n;
        lastWasHour = false;
        break;
      case 'z':
        n = run('z');
        out += n >= 3 ? Pad(ms, 3) : std::to_string(ms);
        i += n;
        break;
      default:
        if (c == '/')
          out += Settings.DateSeparator;
        else if (c == ':')
          out += Settings.TimeSeparator;
        else
          out += c;
        ++i;
    }
  }
  return out;
}

std::string DateTimeToStr(TDateTime Value, const TFormatSettings& Settings) {
  return FormatDateTime("c", Value, Settings);
}

bool TryStrToCurr(std::string_view Text, int64_t& Scaled, const TFormatSettings& Settings) {
  while (!Text.empty() && Text.front() == ' ') Text.remove_prefix(1);
  while (!Text.empty() && Text.back() == ' ') Text.remove_suffix(1);
  size_t i = 0;
  bool negative = false;
  if (i < Text.size() && (Text[i] == '-' || Text[i] == '+')) negative = Text[i++] == '-';
  // Up to 19 significant digits fit; the value is kept × 100000 to round the fifth place.
  __int128 v = 0;
  int digits = 0, places = -1;
  for (; i < Text.size(); ++i) {
    char c = Text[i];
    if (c >= '0' && c <= '9') {
      ++digits;
      if (places < 0) {
        v = v * 10 + (c - '0');
        // The cap leaves room for the scaling below: 2^80 times 100000 still fits into 128 bits.
        if (v > (__int128(1) << 80)) return false;
      } else if (places < 5) {
        v = v * 10 + (c - '0');
        ++places;
      } else {
        // The fifth place alone decides the rounding, so later digits only have to be digits:
        // "0.00005" gives 1, "0.000049" gives 0.
        ++places;  // beyond the rounding digit
      }
    } else if (c == Settings.DecimalSeparator && places < 0) {
      places = 0;
    } else {
      return false;
    }
  }
  // A lone sign or separator is refused here, while ".5" and "5." pass.
  if (digits == 0) return false;
  if (places < 0) places = 0;
  // Fills up to five places, whatever was typed: "2.5" arrives as 25 with one place, becomes
  // 250000 and leaves the rounding step as 25000.
  for (int p = std::min(places, 5); p < 5; ++p) v *= 10;
  __int128 scaled = (v + 5) / 10;  // half away from zero on the magnitude
  if (negative) scaled = -scaled;
  if (scaled > std::numeric_limits<int64_t>::max() || scaled < std::numeric_limits<int64_t>::min()) return false;
  Scaled = int64_t(scaled);
  return true;
}
