/*
 * Turns a zone's compiled rules into one record per year of biases and local change dates, along
 * with the day arithmetic this needs. LoadZoneRules checks the name, reads the file under
 * ZoneInfoFolder whole and hands the bytes to Parse, which answers complete rules or nil.
 * YearInformation then has TransitionsOfYear gather the year's changes, the listed ones first and
 * those worked out from the footer rule after them, and picks the daylight start and end from
 * these. Parse checks counts, order and type indexes once; the later lookups rely on that and do
 * not check again.
 */
#include "platform/TimeZoneFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

// Counts in years that begin on 1 March, so a leap day is the last day of its year and shifts no
// month. 1970-01-01 becomes year 1969, day 306; with era 4 and doe 135080 that is 584388 + 135080
// - 719468 = 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Division truncates toward zero, so negative years are moved down first to land in the right
  // 400-year era.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

// Undoes DaysFromCivil by the same March-based steps: day 0 gives era 4, doe 135080, yoe 369, doy
// 306 and mp 10, which is 1 January, and the last line moves the year from 1969 to 1970.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  // Takes out the leap days before dividing by 365. The last term matters on the era's final day:
  // 146096 gives 145999 / 365 = 399, where 146000 would give year 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = int64_t(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

namespace {

constexpr size_t MaxZoneFileSize = 1 << 20;

struct TReader {
  std::string_view d;
  size_t p = 0;
  // Compares with what is left instead of adding to p, so a huge n cannot wrap around. It needs p
  // <= d.size(). U32 and I64 do not check for themselves: call this first for the whole run of
  // bytes.
  bool Need(size_t n) const { return n <= d.size() - p; }
  uint32_t U32() {
    uint32_t v = (uint32_t(uint8_t(d[p])) << 24) | (uint32_t(uint8_t(d[p + 1])) << 16) |
                 (uint32_t(uint8_t(d[p + 2])) << 8) | uint32_t(uint8_t(d[p + 3]));
    p += 4;
    return v;
  }
  int64_t I64() {
    uint64_t hi = U32();
    uint64_t lo = U32();
    return int64_t((hi << 32) | lo);
  }
};

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Reads a POSIX rule's name: letters, or <...> with signs and digits.
bool ParseAbbr(std::string_view s, size_t& i) {
  if (i < s.size() && s[i] == '<') {
    size_t e = s.find('>', i);
    // At least three characters must stand between the brackets: in "<+03>" the distance is
    // exactly 4. The name is skipped, not kept.
    if (e == std::string_view::npos || e - i < 4) return false;
    i = e + 1;
    return true;
  }
  size_t b = i;
  while (i < s.size() && ((s[i] >= 'A' && s[i] <= 'Z') || (s[i] >= 'a' && s[i] <= 'z'))) ++i;
  return i - b >= 3;
}

bool ParseNum(std::string_view s, size_t& i, int maxDigits, int& v) {
  int n = 0;
  v = 0;
  // Stopping at maxDigits keeps v far from overflow. A further digit stays unread, and the caller
  // refuses it when it expects a separator or the end.
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && n < maxDigits) {
    v = v * 10 + (s[i] - '0');
    ++i;
    ++n;
  }
  return n > 0;
}

// [+-]hh[:mm[:ss]] as seconds; hours up to 167 (the extended form of rule times).
bool ParseHms(std::string_view s, size_t& i, int32_t& out) {
  int sign = 1;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    if (s[i] == '-') sign = -1;
    ++i;
  }
  int h = 0, m = 0, sec = 0;
  if (!ParseNum(s, i, 3, h) || h > 167) return false;
  if (i < s.size() && s[i] == ':') {
    ++i;
    if (!ParseNum(s, i, 2, m) || m > 59) return false;
    if (i < s.size() && s[i] == ':') {
      ++i;
      if (!ParseNum(s, i, 2, sec) || sec > 59) return false;
    }
  }
  // The sign covers minutes and seconds too: "-3:30" gives -(10800 + 1800) = -12600.
  out = sign * (h * 3600 + m * 60 + sec);
  return true;
}

}  // namespace

// One cursor, i, moves through the text, and each helper advances it. "CET-1CEST,M3.5.0,M10.5.0/3"
// gives Std 3600, Dst 7200, a start on the last Sunday of March at 02:00 and an end on the last
// Sunday of October at 03:00. Empty text is valid and leaves Present false. After a failure f may
// be half filled, so Parse drops the whole object.
bool TZoneRules::ParseFooter(std::string_view s, TFooter& f) {
  f = TFooter();
  if (s.empty()) return true;
  size_t i = 0;
  if (!ParseAbbr(s, i)) return false;
  int32_t off = 0;
  if (!ParseHms(s, i, off)) return false;
  f.Present = true;
  f.Std.UtcOffset = -off;  // POSIX offsets count west of Greenwich
  if (i == s.size()) return true;
  if (!ParseAbbr(s, i)) return false;
  f.HasDst = true;
  f.Dst.IsDst = true;
  // Daylight time is one hour ahead of standard unless the text gives its own offset, as the next
  // step checks.
  f.Dst.UtcOffset = f.Std.UtcOffset + 3600;
  if (i < s.size() && s[i] != ',') {
    if (!ParseHms(s, i, off)) return false;
    f.Dst.UtcOffset = -off;
  }
  auto date = [&](TRuleDate& r) {
    if (i >= s.size() || s[i] != ',') return false;
    ++i;
    if (i < s.size() && s[i] == 'M') {
      ++i;
      r.Kind = 'M';
      if (!ParseNum(s, i, 2, r.Month) || r.Month < 1 || r.Month > 12) return false;
      if (i >= s.size() || s[i] != '.') return false;
      ++i;
      if (!ParseNum(s, i, 1, r.Week) || r.Week < 1 || r.Week > 5) return false;
      if (i >= s.size() || s[i] != '.') return false;
      ++i;
      if (!ParseNum(s, i, 1, r.Day) || r.Day > 6) return false;
    } else if (i < s.size() && s[i] == 'J') {
      ++i;
      r.Kind = 'J';
      if (!ParseNum(s, i, 3, r.Day) || r.Day < 1 || r.Day > 365) return false;
    } else {
      r.Kind = 'N';
      if (!ParseNum(s, i, 3, r.Day) || r.Day > 365) return false;
    }
    r.Time = 7200;
    if (i < s.size() && s[i] == '/') {
      ++i;
      if (!ParseHms(s, i, r.Time)) return false;
    }
    return true;
  };
  if (i == s.size()) {
    // No rule given: the customary one of the United States.
    f.Start = {'M', 3, 2, 0, 7200};
    f.End = {'M', 11, 1, 0, 7200};
    return true;
  }
  // The start must be read before the end, since both advance i; text left over after them makes
  // the rule invalid.
  if (!date(f.Start) || !date(f.End)) return false;
  return i == s.size();
}

std::unique_ptr<TZoneRules> TZoneRules::Parse(std::string_view data) {
  TReader r{data};
  // Reads one 44-byte header: magic, version byte, reserved bytes up to offset 20, then six
  // counts. It runs twice for version 2 and up, and the second run overwrites c.
  auto header = [&](int& version, uint32_t c[6]) {
    if (!r.Need(44) || data.substr(r.p, 4) != "TZif") return false;
    char v = data[r.p + 4];
    version = v == 0 ? 1 : (v >= '2' && v <= '9' ? v - '0' : -1);
    if (version < 0) return false;
    r.p += 20;
    for (int k = 0; k < 6; ++k) c[k] = r.U32();  // isutcnt isstdcnt leapcnt timecnt typecnt charcnt
    // These limits keep the block size small enough for its arithmetic and let a one-byte index
    // reach each type. The two indicator arrays are either absent or hold one byte per type.
    return c[4] >= 1 && c[4] <= 256 && c[3] <= 100000 && c[2] <= 10000 && c[5] <= 100000 &&
           (c[0] == 0 || c[0] == c[4]) && (c[1] == 0 || c[1] == c[4]);
  };
  auto blockSize = [](const uint32_t c[6], int timeSize) {
    return uint64_t(c[3]) * timeSize + c[3] + uint64_t(c[4]) * 6 + c[5] + uint64_t(c[2]) * (timeSize + 4) + c[1] +
           c[0];
  };
  int version = 0;
  uint32_t c[6];
  if (!header(version, c)) return nullptr;
  // This check, or the one for the second block, covers the whole data block, so the loops below
  // read without checking again.
  if (!r.Need(blockSize(c, 4))) return nullptr;
  auto rules = std::make_unique<TZoneRules>();
  int timeSize = 4;
  // The first block holds 4-byte times. From version 2 on a second header and block repeat the
  // data with 8-byte times, so the first is skipped unread.
  if (version >= 2) {
    r.p += blockSize(c, 4);
    int v2 = 0;
    if (!header(v2, c)) return nullptr;
    timeSize = 8;
    if (!r.Need(blockSize(c, 8))) return nullptr;
  }
  const uint32_t timecnt = c[3], typecnt = c[4], charcnt = c[5];
  rules->FTransitions.resize(timecnt);
  for (uint32_t k = 0; k < timecnt; ++k) {
    int64_t t = timeSize == 8 ? r.I64() : int64_t(int32_t(r.U32()));
    // Times must strictly increase, because TransitionsOfYear and YearInformation search them by
    // bisection.
    if (k > 0 && t <= rules->FTransitions[k - 1].At) return nullptr;
    rules->FTransitions[k].At = t;
  }
  for (uint32_t k = 0; k < timecnt; ++k) {
    uint8_t idx = uint8_t(data[r.p++]);
    if (idx >= typecnt) return nullptr;
    rules->FTransitions[k].Type = idx;
  }
  rules->FTypes.resize(typecnt);
  for (uint32_t k = 0; k < typecnt; ++k) {
    int32_t off = int32_t(r.U32());
    uint8_t dst = uint8_t(data[r.p++]);
    uint8_t abbr = uint8_t(data[r.p++]);
    // An offset of a day or more, or -2^31 (which has no negation), is corrupt.
    if (off <= -89400 || off >= 89400 || dst > 1 || (charcnt > 0 && abbr >= charcnt)) return nullptr;
    rules->FTypes[k] = {off, dst == 1};
  }
  // Steps over abbreviations, leap-second records and indicators, which are not used, to reach the
  // footer.
  r.p += charcnt + uint64_t(c[2]) * (timeSize + 4) + c[1] + c[0];
  // The footer rule stands between two newlines. Version 1 has none, so FFooter.Present stays
  // false there.
  if (version >= 2) {
    if (!r.Need(1) || data[r.p] != '\n') return nullptr;
    size_t e = data.find('\n', r.p + 1);
    if (e == std::string_view::npos) return nullptr;
    if (!ParseFooter(data.substr(r.p + 1, e - r.p - 1), rules->FFooter)) return nullptr;
  }
  return rules;
}

int64_t TZoneRules::RuleMoment(const TRuleDate& rd, int year, int32_t offset) {
  int64_t day;  // days since 1970 of the local date
  if (rd.Kind == 'M') {
    int64_t first = DaysFromCivil(year, unsigned(rd.Month), 1);
    // Adding 7 keeps the remainder from going negative before 1970: day -1 gives (-1 + 11) % 7 =
    // 3, a Wednesday.
    int wdFirst = int(((first % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday (4)
    // Finds the first wanted weekday, then adds whole weeks. Week 5 means the last one, so a day
    // past the month's end steps back by 7. The last Sunday of October 2024: the 1st is a Tuesday,
    // so 1 + 5 + 28 = 34, which becomes 27.
    int d = 1 + (rd.Day - wdFirst + 7) % 7 + (rd.Week - 1) * 7;
    static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int len = mdays[rd.Month - 1] + (rd.Month == 2 && IsLeap(year) ? 1 : 0);
    while (d > len) d -= 7;
    day = first + d - 1;
  } else if (rd.Kind == 'J') {
    int n = rd.Day;
    if (IsLeap(year) && n >= 60) ++n;  // Feb 29 is never counted
    day = DaysFromCivil(year, 1, 1) + n - 1;
  } else {
    day = DaysFromCivil(year, 1, 1) + rd.Day;
  }
  // Subtracting the offset turns local time into UTC: 02:00 at offset 3600 is 01:00 UTC.
  return day * 86400 + rd.Time - offset;
}

// The transitions whose moment, in the local time before them, falls in the year;
// each with the index (in types) of the type before it.
void TZoneRules::TransitionsOfYear(int year, std::vector<std::pair<TTransition, uint8_t>>& out,
                                   std::vector<TType>& types) const {
  // The indexes handed out refer to this copy, not to FTypes, because the footer's two types may
  // be appended to it.
  types = FTypes;
  // Two days of margin on each side, since an offset can shift a moment into the neighbouring
  // year; inYear then decides exactly.
  const int64_t lo = DaysFromCivil(year, 1, 1) * 86400 - 2 * 86400;
  const int64_t hi = DaysFromCivil(year + 1, 1, 1) * 86400 + 2 * 86400;
  auto inYear = [&](int64_t at, int32_t offBefore) {
    int64_t local = at + offBefore;
    // Rounds down, also before 1970: local -1 gives day -1 (1969-12-31), where plain division
    // would give day 0.
    int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
    int64_t y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    return y == year;
  };
  auto typeBefore = [&](size_t k) -> uint8_t {
    if (k > 0) return FTransitions[k - 1].Type;
    // Before the first transition: the first standard type, else type 0.
    for (size_t t = 0; t < FTypes.size(); ++t)
      if (!FTypes[t].IsDst) return uint8_t(t);
    return 0;
  };
  auto it = std::lower_bound(FTransitions.begin(), FTransitions.end(), lo,
                             [](const TTransition& t, int64_t v) { return t.At < v; });
  for (size_t k = size_t(it - FTransitions.begin()); k < FTransitions.size() && FTransitions[k].At < hi; ++k) {
    uint8_t before = typeBefore(k);
    if (inYear(FTransitions[k].At, FTypes[before].UtcOffset)) out.push_back({FTransitions[k], before});
  }
  if (FFooter.Present && FFooter.HasDst) {
    // Rule moments count only after the last listed transition, so no change appears twice. With
    // an empty list they all qualify.
    const int64_t last = FTransitions.empty() ? INT64_MIN : FTransitions.back().At;
    uint8_t stdIdx = uint8_t(types.size());
    types.push_back(FFooter.Std);
    uint8_t dstIdx = uint8_t(types.size());
    types.push_back(FFooter.Dst);
    std::vector<std::pair<TTransition, uint8_t>> gen;
    // The neighbouring years are worked out too, because a rule time may be negative or exceed a
    // day: "J1/-1" falls at 23:00 on 31 December of the year before.
    for (int y = year - 1; y <= year + 1; ++y) {
      if (y < 1 || y > 9999) continue;
      // Each change is given in the local time in force before it: the start in standard time, the
      // end in daylight time.
      int64_t s = RuleMoment(FFooter.Start, y, FFooter.Std.UtcOffset);
      int64_t e = RuleMoment(FFooter.End, y, FFooter.Dst.UtcOffset);
      gen.push_back({{s, dstIdx}, stdIdx});
      gen.push_back({{e, stdIdx}, dstIdx});
    }
    // Where daylight time spans the new year, the end comes before the start within a calendar
    // year, so the moments are put in time order.
    std::sort(gen.begin(), gen.end(), [](auto& a, auto& b) { return a.first.At < b.first.At; });
    for (auto& g : gen)
      if (g.first.At > last && inYear(g.first.At, types[g.second].UtcOffset)) out.push_back(g);
  }
}

// Uses the first change into daylight time and the first one out of it; changes between two types
// of the same kind are passed over. With neither, the record carries just a bias, and its zero
// months mean no daylight time.
bool TZoneRules::YearInformation(int year, TTimeZoneInformation& info) const {
  info = TTimeZoneInformation();
  if (year < 1 || year > 9999) return false;
  std::vector<std::pair<TTransition, uint8_t>> trans;
  std::vector<TType> types;
  TransitionsOfYear(year, trans, types);
  // The type in force in the middle of the year when nothing changes in it.
  TType stdType, dstType;
  bool haveStd = false;
  bool haveStart = false, haveEnd = false;
  auto toLocal = [](int64_t at, int32_t off, TSystemTime& st) {
    int64_t local = at + off;
    int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
    int64_t secs = local - days * 86400;
    int64_t y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    st.wYear = uint16_t(y);
    st.wMonth = uint16_t(m);
    st.wDay = uint16_t(d);
    st.wDayOfWeek = uint16_t(((days % 7) + 7 + 4) % 7);
    st.wHour = uint16_t(secs / 3600);
    st.wMinute = uint16_t(secs / 60 % 60);
    st.wSecond = uint16_t(secs % 60);
  };
  for (auto& [t, before] : trans) {
    const TType& b = types[before];
    const TType& a = types[t.Type];
    if (!b.IsDst && a.IsDst && !haveStart) {
      haveStart = true;
      stdType = b;
      haveStd = true;
      dstType = a;
      toLocal(t.At, b.UtcOffset, info.DaylightDate);
    } else if (b.IsDst && !a.IsDst && !haveEnd) {
      haveEnd = true;
      dstType = b;
      // The standard type seen before a daylight start wins, whichever change comes first; the
      // type after the end serves until then.
      if (!haveStart || !haveStd) stdType = a;
      haveStd = true;
      toLocal(t.At, b.UtcOffset, info.StandardDate);
    }
  }
  if (!haveStart && !haveEnd) {
    // No daylight change in the year: the offset in force in its middle.
    int64_t mid = (DaysFromCivil(year, 7, 1)) * 86400;
    TType t;
    // Finds the first transition after 1 July; the one before it gives the offset. Past the last
    // one the footer's standard offset applies if there is a footer. Before the first one it is
    // the first standard type, and with no transitions the footer or else type 0.
    auto it = std::upper_bound(FTransitions.begin(), FTransitions.end(), mid,
                               [](int64_t v, const TTransition& x) { return v < x.At; });
    if (it != FTransitions.begin() && (it != FTransitions.end() || !FFooter.Present)) {
      t = FTypes[(it - 1)->Type];
    } else if (it == FTransitions.begin() && !FTransitions.empty()) {
      for (auto& ty : FTypes)
        if (!ty.IsDst) {
          t = ty;
          break;
        }
    } else if (FFooter.Present) {
      t = FFooter.Std;
    } else if (!FTypes.empty()) {
      t = FTypes[0];
    }
    // Bias is what is added to local time to get UTC, hence the sign: offset 3600 gives -60. Odd
    // seconds are dropped.
    info.Bias = -int32_t(t.UtcOffset / 60);
    return true;
  }
  // A year with only one of the two changes: the other one lies at the year's start, so
  // the daylight test sees the whole rest of the year on the right side.
  if (!haveStart) {
    info.DaylightDate = TSystemTime{uint16_t(year), 1, 0, 1, 0, 0, 0, 0};
  } else if (!haveEnd) {
    info.StandardDate = TSystemTime{uint16_t(year), 1, 0, 1, 0, 0, 0, 0};
  }
  info.Bias = -int32_t(stdType.UtcOffset / 60);
  info.StandardBias = 0;
  // Relative to Bias, not to UTC: offsets 3600 and 7200 give Bias -60 and DaylightBias -60,
  // together -120 in summer.
  info.DaylightBias = -int32_t((dstType.UtcOffset - stdType.UtcOffset) / 60);
  return true;
}

std::string ZoneInfoFolder() {
  const char* d = std::getenv("TZDIR");
  // An empty TZDIR counts as unset, so s has a last character to test. Callers append the name
  // directly and need the closing slash.
  std::string s = d && *d ? d : "/usr/share/zoneinfo";
  if (s.back() != '/') s += '/';
  return s;
}

bool IsSafeZoneName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.front() == '/') return false;
  size_t b = 0;
  // Running up to b == size makes a trailing slash yield an empty last segment, so "Europe/" is
  // refused.
  while (b <= name.size()) {
    size_t e = name.find('/', b);
    if (e == std::string_view::npos) e = name.size();
    std::string_view seg = name.substr(b, e - b);
    if (seg.empty() || seg == "." || seg == "..") return false;
    // Control characters are refused as well; the unsigned cast lets UTF-8 bytes from 0x80 up
    // pass.
    for (char ch : seg)
      if (ch == 0 || ch == '\\' || (unsigned char)ch < 0x20) return false;
    b = e + 1;
  }
  return true;
}

std::unique_ptr<TZoneRules> LoadZoneRules(std::string_view name) {
  if (!IsSafeZoneName(name)) return nullptr;
  std::string path = ZoneInfoFolder() + std::string(name);
  // O_NOFOLLOW makes a link in the last part fail here and go through the folder test below.
  // O_NONBLOCK keeps the open from hanging on a pipe before fstat can refuse it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    // Zone names are often symbolic links inside the folder (Europe/Berlin ->
    // ../Europe/...): follow them only when the target stays inside it.
    std::error_code ec;
    auto canon = std::filesystem::weakly_canonical(path, ec);
    auto folder = std::filesystem::weakly_canonical(ZoneInfoFolder(), ec);
    if (ec) return nullptr;
    std::string c = canon.string(), f = folder.string();
    // With the closing slash a sibling such as "/usr/share/zoneinfo2" does not match as a prefix.
    if (!f.empty() && f.back() != '/') f += '/';
    if (c.compare(0, f.size(), f) != 0) return nullptr;
    fd = ::open(c.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
  }
  // Asks the open descriptor rather than the path, so the type and size belong to the file that is
  // read. The size limit also bounds the buffer.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || size_t(st.st_size) > MaxZoneFileSize) {
    ::close(fd);
    return nullptr;
  }
  std::string data(size_t(st.st_size), '\0');
  size_t got = 0;
  // One read may return less than asked, so it goes on until the buffer is full. An error or an
  // early end leaves got short, and the load fails.
  while (got < data.size()) {
    ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n <= 0) break;
    got += size_t(n);
  }
  ::close(fd);
  if (got != data.size()) return nullptr;
  return TZoneRules::Parse(data);
}

// The value is not checked here: TZ may hold a rule instead of a zone name, and LoadZoneRules does
// its own test of the name.
std::string CurrentZoneName() {
  const char* tz = std::getenv("TZ");
  if (tz && *tz) {
    std::string s = tz;
    if (s[0] == ':') s.erase(0, 1);
    return s;
  }
  std::error_code ec;
  auto target = std::filesystem::read_symlink("/etc/localtime", ec);
  if (ec) return {};
  std::string t = target.string();
  size_t p = t.find("zoneinfo/");
  if (p == std::string::npos) return {};
  // Skips the 9 characters of "zoneinfo/": "/usr/share/zoneinfo/Europe/Paris" gives
  // "Europe/Paris".
  return t.substr(p + 9);
}
