/*
 * Converts between TDateTime local times, milliseconds since 1970 in UTC (Java time) and ISO 8601
 * text, under the rules of a time zone. The conversions meet in whole milliseconds: BiasOf finds
 * the minutes to add to local time to reach UTC, and the public methods add or subtract them.
 * BiasOf takes each year's rules from a cached rule set that is replaced when the zone name
 * changes. Text goes through ParseISO8601Date, which checks the form and ranges, before
 * ISO8601ToJava counts the days. The free functions at the end use a shared instance for the
 * computer's own zone.
 */
#include "json/JsonTimeZone.h"

#include <cmath>
#include <cstdio>
#include <map>

namespace {

constexpr int64_t MsPerDay = 86400000;
constexpr int64_t DaysTo1970 = 25569;  // 1899-12-30 .. 1970-01-01

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// The month must be 1..12, because it indexes the table unchecked.
int MonthDays(int64_t y, int m) {
  static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return d[m - 1] + (m == 2 && IsLeap(y) ? 1 : 0);
}
// Rounds toward minus infinity where plain division rounds toward zero, so -1 ms falls on day -1
// and not on day 0. The divisor must not be zero.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The fields of a moment in milliseconds since 1970.
struct TFields {
  int64_t Year;
  int Month, Day, Hour, Minute, Second, Ms;
};
TFields Split(int64_t ms) {
  TFields f;
  int64_t days = FloorDiv(ms, MsPerDay);
  int64_t rest = ms % MsPerDay;
  // The remainder takes the sign of ms, so it is lifted to match the floored day: -1 ms gives day
  // -1 and 86399999 ms, the last millisecond of 1969.
  if (rest < 0) rest += MsPerDay;
  unsigned m, d;
  CivilFromDays(days, f.Year, m, d);
  f.Month = int(m);
  f.Day = int(d);
  f.Hour = int(rest / 3600000);
  f.Minute = int(rest / 60000 % 60);
  f.Second = int(rest / 1000 % 60);
  f.Ms = int(rest % 1000);
  return f;
}

// The day of month of a relative rule (occurrence 1..5 of a weekday, 5 = the last).
int RuleDay(int64_t year, const TSystemTime& r) {
  int64_t first = DaysFromCivil(year, r.wMonth, 1);
  // Day 0 (1970-01-01) was a Thursday, hence the 4 with Sunday as 0. The added 7 keeps the result
  // from going negative for earlier years.
  int wd = int(((first % 7) + 7 + 4) % 7);
  // Steps to the first matching weekday, then on by whole weeks; the loop steps back when
  // occurrence 5 runs past the month. Last Sunday of March 2023: the 1st is a Wednesday (3), so 1
  // + 4 + 28 = 33, which drops to 26.
  int d = 1 + (int(r.wDayOfWeek) - wd + 7) % 7 + (int(r.wDay) - 1) * 7;
  while (d > MonthDays(year, r.wMonth)) d -= 7;
  return d;
}

// -1 before, 0 at, 1 after the rule's moment in the record's year (month, day, hour,
// minute; seconds as 0). A moment shifted into the next or previous year by the offsets
// lies after or before every rule of the year.
int CompareRule(const TFields& f, const TSystemTime& r, int64_t year) {
  if (f.Year != year) return f.Year < year ? -1 : 1;
  // A rule with year 0 recurs and names a weekday occurrence; otherwise wDay is already the day of
  // the month.
  int ruleDay = r.wYear == 0 ? RuleDay(f.Year, r) : r.wDay;
  auto cmp = [](int a, int b) { return a < b ? -1 : (a > b ? 1 : 0); };
  if (int c = cmp(f.Month, r.wMonth)) return c;
  if (int c = cmp(f.Day, ruleDay)) return c;
  if (int c = cmp(f.Hour, r.wHour)) return c;
  if (int c = cmp(f.Minute, r.wMinute)) return c;
  return cmp(f.Second, 0);
}

// Clamps to the nearest end of the range, as signed overflow would be undefined.
int64_t SatAdd(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

// 0001-01-01 and 10000-01-01 in milliseconds since 1970.
constexpr int64_t FirstMs = -62135596800000LL;
constexpr int64_t EndMs = 253402300800000LL;

}  // namespace

int64_t DateTimeToUnixMs(TDateTime dt) {
  // NaN gives 0, while infinities and values beyond 1e8 days give the extreme integers. The test
  // must come before the casts below, which are undefined for values that don't fit.
  if (!std::isfinite(dt) || dt > 1e8 || dt < -1e8) return dt > 0 ? INT64_MAX : (dt < 0 ? INT64_MIN : 0);
  double days = std::trunc(dt);
  // The fraction is a time of day counted forward even when the day is negative: -1.25 is day -1
  // at 06:00, not 18:00 of the day before. A fraction that rounds up to a full day carries into
  // the next day through the sum.
  double frac = std::fabs(dt - days);
  int64_t t = int64_t(std::nearbyint(frac * double(MsPerDay)));
  return (int64_t(days) - DaysTo1970) * MsPerDay + t;
}

TDateTime UnixMsToDateTime(int64_t ms) {
  int64_t days = FloorDiv(ms, MsPerDay);
  int64_t t = ms % MsPerDay;
  if (t < 0) t += MsPerDay;
  double d = double(days + DaysTo1970);
  // For negative days the time is subtracted, to keep the fraction a forward time of day: day -1
  // at 06:00 becomes -1.25, which DateTimeToUnixMs reads back the same.
  return d >= 0 ? d + double(t) / double(MsPerDay) : d - double(t) / double(MsPerDay);
}

TJsonTimeZone::TJsonTimeZone(std::string name) : FName(std::move(name)) {}
TJsonTimeZone::~TJsonTimeZone() = default;

std::string TJsonTimeZone::GetCurrentTimeZone() {
  std::string s = CurrentZoneName();
  size_t b = s.find_first_not_of(" \t");
  size_t e = s.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// An empty name stands for the computer's zone and is looked up on each call, so Rules notices
// when it changes.
std::string TJsonTimeZone::GetName() const { return FName.empty() ? GetCurrentTimeZone() : FName; }

// The lock guards FRules and FRulesName together. Callers get their own shared pointer, so a rule
// set in use survives its replacement by another thread. A failed load leaves FRules null and is
// tried again on the next call.
std::shared_ptr<const TZoneRules> TJsonTimeZone::Rules() const {
  std::string name = GetName();
  std::lock_guard<std::mutex> g(FLock);
  if (name != FRulesName || !FRules) {
    // Zone files do not change while the program runs; a name read afresh that differs
    // (the computer's zone was switched) loads the new file.
    FRules = std::shared_ptr<const TZoneRules>(LoadZoneRules(name));
    FRulesName = name;
  }
  return FRules;
}

bool TJsonTimeZone::GetTimeZoneInformation(int year, TTimeZoneInformation& info) const {
  info = TTimeZoneInformation();
  auto rules = Rules();
  if (!rules) return false;
  return rules->YearInformation(year, info);
}

// Gives the minutes with UTC = local + bias, so zones east of Greenwich have negative values. On
// false the bias must not be used; the callers then go on without a shift.
bool TJsonTimeZone::BiasOf(int64_t ms, bool isLocal, int32_t& bias) const {
  // Also turns away the extreme values from DateTimeToUnixMs, which could overflow in the
  // subtractions below.
  if (ms < FirstMs || ms >= EndMs) return false;
  auto rules = Rules();
  if (!rules) return false;
  TTimeZoneInformation tzi;
  int64_t year = Split(ms).Year;
  if (!rules->YearInformation(int(year), tzi)) return false;
  if (!isLocal) {
    // A moment in UTC belongs to the year of its standard local time.
    int64_t stdYear = Split(ms - int64_t(tzi.Bias + tzi.StandardBias) * 60000).Year;
    // With a bias of -60, 2023-12-31 23:30 UTC is already 2024 locally, so the rules of 2024 must
    // be fetched.
    if (stdYear != year && !rules->YearInformation(int(stdYear), tzi)) return false;
    year = stdYear;
  }
  TDaylight dl;
  if (GetDaylightDisabled() || tzi.DaylightDate.wMonth == 0) {
    dl = dlNoRules;
  } else if (tzi.StandardDate.wMonth == 0 ||
             (tzi.StandardDate.wYear == 0 && (tzi.StandardDate.wDay < 1 || tzi.StandardDate.wDay > 5 ||
                                              tzi.DaylightDate.wDay < 1 || tzi.DaylightDate.wDay > 5))) {
    dl = dlError;
  } else {
    // Daylight time starts at a moment given in standard time and ends at one given in daylight
    // time, so a UTC moment is shifted once for each comparison. A local time is compared as it
    // stands: the hour skipped in spring and the repeated hour in autumn both count as daylight.
    TFields forStd, forDst;
    if (isLocal) {
      forStd = forDst = Split(ms);
    } else {
      forStd = Split(ms - int64_t(tzi.Bias + tzi.DaylightBias) * 60000);
      forDst = Split(ms - int64_t(tzi.Bias + tzi.StandardBias) * 60000);
    }
    bool afterDst = CompareRule(forDst, tzi.DaylightDate, year) >= 0;
    bool beforeStd = CompareRule(forStd, tzi.StandardDate, year) < 0;
    // When daylight time starts later in the year than it ends, as in the southern hemisphere, it
    // spans New Year. With October to April, January is before the end and so counts as daylight,
    // though not after the start.
    bool daylight = tzi.DaylightDate.wMonth < tzi.StandardDate.wMonth ? (afterDst && beforeStd)
                                                                        : (afterDst || beforeStd);
    dl = daylight ? dlDaylight : dlStandard;
  }
  switch (dl) {
    case dlNoRules:
      bias = tzi.Bias;
      return true;
    case dlStandard:
      bias = tzi.Bias + tzi.StandardBias;
      return true;
    case dlDaylight:
      bias = tzi.Bias + tzi.DaylightBias;
      return true;
    default:
      return false;
  }
}

TDateTime TJsonTimeZone::LocalToUTC(TDateTime local) const {
  int64_t ms = DateTimeToUnixMs(local);
  int32_t bias;
  if (!BiasOf(ms, true, bias)) return local;
  return UnixMsToDateTime(ms + int64_t(bias) * 60000);
}

TDateTime TJsonTimeZone::UTCToLocal(TDateTime utc) const {
  int64_t ms = DateTimeToUnixMs(utc);
  int32_t bias;
  if (!BiasOf(ms, false, bias)) return utc;
  return UnixMsToDateTime(ms - int64_t(bias) * 60000);
}

// Without a bias the local time is taken as UTC, and out-of-range dates keep their extreme value.
int64_t TJsonTimeZone::DateTimeToJava(TDateTime local) const {
  int64_t ms = DateTimeToUnixMs(local);
  int32_t bias;
  if (BiasOf(ms, true, bias)) ms = SatAdd(ms, int64_t(bias) * 60000);
  return ms;
}

TDateTime TJsonTimeZone::JavaToDateTime(int64_t java) const {
  int32_t bias;
  if (BiasOf(java, false, bias)) java -= int64_t(bias) * 60000;
  return UnixMsToDateTime(java);
}

std::string TJsonTimeZone::DateTimeToISO8601(TDateTime local) const {
  int64_t ms = DateTimeToUnixMs(local);
  // Years outside 1..9999 give an empty string, as the text has room for four digits only.
  if (ms < FirstMs || ms >= EndMs) return {};
  TFields f = Split(ms);
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", int(f.Year), f.Month, f.Day, f.Hour,
                        f.Minute, f.Second, f.Ms);
  std::string s(buf, size_t(n));
  int32_t bias;
  if (BiasOf(ms, true, bias)) {
    // ISO offsets run opposite to the bias: a bias of -120 is written +02:00, and 210 is written
    // -03:30. When no bias is found the text gets no suffix.
    int32_t off = -bias;
    if (off == 0) {
      s += 'Z';
    } else {
      int32_t a = off < 0 ? -off : off;
      n = std::snprintf(buf, sizeof buf, "%c%02d:%02d", off < 0 ? '-' : '+', int(a / 60), int(a % 60));
      s.append(buf, size_t(n));
    }
  }
  return s;
}

std::string TJsonTimeZone::JavaToISO8601(int64_t java) const { return DateTimeToISO8601(JavaToDateTime(java)); }

bool TJsonTimeZone::ParseISO8601Date(std::string_view s, TSystemTime& st, int32_t& dayOfYear, int32_t& week,
                                     int32_t& bias, bool& hasZone, bool& hasDate) {
  st = TSystemTime();
  dayOfYear = 0;
  week = 0;
  bias = 0;
  hasZone = false;
  hasDate = true;
  size_t i = 0;
  int sep = -1;  // -1 not known yet, 0 basic, 1 extended
  auto at = [&](size_t k) -> char { return k < s.size() ? s[k] : '\0'; };
  auto isDigit = [&](size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
  // Reads exactly the given number of digits. The position moves even on failure, so a false
  // result has to end the parse.
  auto num = [&](int digits, int& v) {
    v = 0;
    for (int k = 0; k < digits; ++k) {
      if (!isDigit(i)) return false;
      v = v * 10 + (s[i++] - '0');
    }
    return true;
  };
  // Records the form a separator (or its absence) announces; false when it mixes.
  auto form = [&](int f) {
    if (sep == -1) sep = f;
    return sep == f;
  };
  auto end = [&] { return i == s.size(); };
  auto isT = [&](char c) { return c == 'T' || c == 't'; };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  int weekday = 0;
  bool ordinal = false, weekDate = false;
  enum { kDone, kTime, kHourDone } next = kDone;

  if (s.empty()) return false;
  if (isT(s[0])) {
    hasDate = false;
    i = 1;
    next = kTime;
  } else if (isDigit(0)) {
    // Without a leading T, only a colon after two digits marks a time; 1230 alone is the year
    // 1230.
    if (isDigit(1) && at(2) == ':') {
      hasDate = false;
      num(2, hour);
      next = kHourDone;
    } else {
      if (!num(4, year)) return false;
      char c = at(i);
      auto weekPart = [&]() {
        ++i;  // the W
        weekDate = true;
        if (!num(2, week)) return false;
        if (at(i) == '-') {
          if (!form(1)) return false;
          ++i;
        } else if (!form(0)) {
          return false;
        }
        if (!num(1, weekday) || weekday < 1 || weekday > 7) return false;
        return true;
      };
      if (end()) {
        month = 1;
        day = 1;
      } else if (c == 'W' || c == 'w') {
        if (!weekPart()) return false;
      } else if (isT(c) || c == ' ') {
        month = day = 1;
        ++i;
        next = kTime;
      } else if (c == '-' || isDigit(i)) {
        if (c == '-') {
          form(1);
          ++i;
          if (at(i) == 'W' || at(i) == 'w') {
            if (!weekPart()) return false;
            goto afterDate;
          }
        } else {
          form(0);
          // Exactly seven digits in basic form: an ordinal date.
          size_t k = i;
          while (isDigit(k)) ++k;
          // 2024060 is day 60 of 2024, whereas 20240229 has four digits after the year and goes on
          // as month and day.
          if (k - i == 3 && (k == s.size() || isT(s[k]) || s[k] == ' ')) {
            ordinal = true;
            num(3, dayOfYear);
            goto afterDate;
          }
        }
        if (!num(2, month)) return false;
        // A third digit straight after the month in extended form means an ordinal date: 2024-060
        // reads 06, then 0, and gives day 60. The month returns to 0 so that only dayOfYear
        // carries the date.
        if (sep == 1 && isDigit(i)) {
          int third = s[i++] - '0';
          dayOfYear = month * 10 + third;
          month = 0;
          ordinal = true;
          goto afterDate;
        }
        if (end() || isT(at(i)) || at(i) == ' ') {
          day = 1;
        } else if (at(i) == '-') {
          if (!form(1)) return false;
          ++i;
          if (!num(2, day)) return false;
        } else if (isDigit(i)) {
          if (!form(0)) return false;
          if (!num(2, day)) return false;
        } else {
          return false;
        }
      } else {
        return false;
      }
    afterDate:
      if (!end()) {
        if (!(isT(at(i)) || at(i) == ' ')) return false;
        ++i;
        next = kTime;
      }
    }
  } else {
    return false;
  }

  if (next != kDone) {
    // hour, minute, second: two digits or "-" (the field skipped)
    auto field = [&](int& v) {
      if (at(i) == '-') {
        ++i;
        v = 0;
        return true;
      }
      return num(2, v);
    };
    int fieldsRead = 0;
    if (next == kTime) {
      if (!field(hour)) return false;
    } else if (!form(1)) {
      return false;
    }
    fieldsRead = 1;
    for (;;) {
      if (end()) break;
      char c = at(i);
      if (fieldsRead < 3 && (c == ':' || isDigit(i))) {
        if (c == ':') {
          if (!form(1)) return false;
          ++i;
        } else if (!form(0)) {
          return false;
        }
        if (!field(fieldsRead == 1 ? minute : second)) return false;
        ++fieldsRead;
        continue;
      }
      if (c == '.' || c == ',') {
        ++i;
        int digits = 0;
        while (isDigit(i)) {
          if (++digits > 3) return false;
          msec = msec * 10 + (s[i++] - '0');
        }
        if (digits == 0) return false;
        // Scales to milliseconds: .5 is read as 5 and becomes 500.
        for (int k = digits; k < 3; ++k) msec *= 10;
        c = at(i);
        if (end()) break;
      }
      if (c == 'Z' || c == 'z') {
        if (!hasDate || i + 1 != s.size()) return false;
        hasZone = true;
        ++i;
        break;
      }
      if (c == '+' || c == '-') {
        if (!hasDate) return false;
        // The sign is turned to match the bias, so +02:00 gives -120.
        int sign = c == '+' ? -1 : 1;
        ++i;
        int oh = 0, om = 0;
        if (!num(2, oh)) return false;
        if (!end()) {
          if (at(i) == ':') {
            if (!form(1)) return false;
            ++i;
          } else if (!form(0)) {
            return false;
          }
          if (!num(2, om) || !end()) return false;
        }
        if (om >= 60) return false;
        bias = sign * (oh * 60 + om);
        hasZone = true;
        break;
      }
      return false;
    }
  }
  if (!end()) return false;
  if (hour >= 24 || minute >= 60 || second >= 60 || msec >= 1000 || week >= 54) return false;
  if (hasDate) {
    // Year 0 lies before the first date-time; days outside the year would name days of
    // other years.
    if (year < 1) return false;
    if (ordinal) {
      if (dayOfYear < 1 || dayOfYear > (IsLeap(year) ? 366 : 365)) return false;
    } else if (weekDate) {
      int64_t jan1 = DaysFromCivil(year, 1, 1);
      int wd = int(((jan1 % 7) + 7 + 3) % 7) + 1;  // 1 = Monday
      // A year has 53 ISO weeks when it starts on a Thursday, or on a Wednesday in a leap year.
      int weeks = (wd == 4 || (wd == 3 && IsLeap(year))) ? 53 : 52;
      if (week < 1 || week > weeks) return false;
      // Week 1 is the one holding the year's first Thursday. 2024-W09-4: 1 January is a Monday
      // (1), so 4 - 1 + 63 + 1 - 7 = 60, 29 February. The result can be 0 or less: 2020-W01-1
      // gives -1, which is 30 December 2019.
      dayOfYear = weekday - wd + 7 * week + 1 - (wd <= 4 ? 7 : 0);
    } else {
      // The month is tested first because MonthDays relies on it.
      if (month < 1 || month > 12 || day < 1 || day > MonthDays(year, month)) return false;
    }
  }
  st.wYear = uint16_t(year);
  st.wMonth = uint16_t(month);
  st.wDay = uint16_t(day);
  st.wHour = uint16_t(hour);
  st.wMinute = uint16_t(minute);
  st.wSecond = uint16_t(second);
  st.wMilliseconds = uint16_t(msec);
  return true;
}

bool TJsonTimeZone::ISO8601ToJava(std::string_view text, int64_t& java) const {
  TSystemTime st;
  int32_t doy, week, bias;
  bool hasZone, hasDate;
  if (!ParseISO8601Date(text, st, doy, week, bias, hasZone, hasDate)) return false;
  int64_t timeMs = int64_t(st.wMilliseconds) + int64_t(st.wSecond) * 1000 + int64_t(st.wMinute) * 60000 +
                   int64_t(st.wHour) * 3600000;
  // A time alone gives the milliseconds since midnight, with no zone applied.
  if (!hasDate) {
    java = timeMs;
    return true;
  }
  int64_t days = 0;
  for (int m = 1; m < st.wMonth; ++m) days += MonthDays(st.wYear, m);
  int64_t y = int64_t(st.wYear) - 1;
  // Either wDay or doy holds the day and the other is 0, so both can be added. For 1970-01-01, y
  // is 1969 and the sum is 718685 + 492 - 19 + 4 + 1 = 719163, giving day 0.
  days += y * 365 + y / 4 - y / 100 + y / 400 + st.wDay + doy - 719163;
  int64_t local = days * MsPerDay + timeMs;
  if (!hasZone) {
    int32_t b;
    // Text without an offset is local time in this zone, or UTC when no bias can be found.
    bias = BiasOf(local, true, b) ? b : 0;
  }
  java = local + int64_t(bias) * 60000;
  return true;
}

bool TJsonTimeZone::ISO8601ToDateTime(std::string_view text, TDateTime& local) const {
  int64_t java;
  if (!ISO8601ToJava(text, java)) return false;
  local = JavaToDateTime(java);
  return true;
}

// Instances are created on first use and never removed, so the returned pointer stays good until
// the program's statics are destroyed; callers must not delete it. The lock covers the map only.
TJsonTimeZone* GetJsonTimeZoneInstance(const std::string& name) {
  static std::mutex lock;
  static std::map<std::string, std::unique_ptr<TJsonTimeZone>> cache;
  std::lock_guard<std::mutex> g(lock);
  auto& slot = cache[name];
  if (!slot) slot = std::make_unique<TJsonTimeZone>(name);
  return slot.get();
}

int64_t DateTimeToJavaTime(TDateTime local) { return GetJsonTimeZoneInstance("")->DateTimeToJava(local); }
TDateTime JavaTimeToDateTime(int64_t java) { return GetJsonTimeZoneInstance("")->JavaToDateTime(java); }
bool ISO8601ToJavaTime(std::string_view text, int64_t& java) {
  return GetJsonTimeZoneInstance("")->ISO8601ToJava(text, java);
}
