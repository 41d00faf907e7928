// Dates and zones: the ISO 8601 grammar as a table, zone files read safely, and the
// conversions checked against Python's datetime and zoneinfo.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>

#include "json/JsonTimeZone.h"
#include "tests/support/TestSupport.h"

namespace json_time_zone_test {

namespace {

// Checks conversions between ISO 8601 texts, milliseconds since 1970 in UTC and day-count
// date-times, first with fixed tables and then with thousands of values compared with Python.
// RunOracle runs a Python script and returns its output as lines. The comparing tests write their
// inputs to a temporary file, one to a line, and match answer k with input k, so they check that
// both counts agree before looking at values. When the process cannot be started the list is
// empty, and that same check fails.
std::vector<std::string> RunOracle(const std::string& args) {
  std::string cmd = testsupport::Python() + " " + (testsupport::SourceDir() / "tests/json/oracle/datetime_oracle.py").string() +
                    " " + args;
  std::vector<std::string> lines;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return lines;
  // Gathers the whole output before splitting it, so a line that crosses the end of the buffer
  // stays in one piece.
  std::string all;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) all.append(buf, n);
  ::pclose(p);
  std::istringstream in(all);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Marks a refusal in the table. No valid text reaches this value: year 1 begins at
// -62135596800000.
constexpr int64_t Fail = INT64_MIN;

struct IsoCase {
  const char* text;
  int64_t java;  // Fail: refused
};

TEST(JsonTimeZone, Iso8601Grammar) {
  TJsonTimeZone utc("Etc/UTC");
  // Dashes and colons must be used throughout or not at all, across date, time and offset. Missing
  // parts take their lowest value, so "2019" is January 1. A time alone counts from 1970-01-01
  // (12:30 is 45000000 ms) and takes no zone. Day 123 is May 3, since January to April have 120
  // days. A fraction has one to three digits: ".5" is 500 ms, ",045" is 45 ms. Week 1 may begin in
  // the year before: 2019-W01-1 is 2018-12-31.
  const IsoCase cases[] = {
      {"2019-05-03T10:00:00Z", 1556877600000},
      {"2019-05-03T12:00:00+02:00", 1556877600000},
      {"2019-05-03T08:30:00-01:30", 1556877600000},
      {"20190503T100000Z", 1556877600000},
      {"20190503T100000+0200", 1556870400000},
      {"2019-05-03T1000:00Z", Fail},
      {"20190503T10:00:00Z", Fail},
      {"2019-05-03T10:00:00+0200", Fail},
      {"2019-123", 1556841600000},
      {"2019123", 1556841600000},
      {"2019-W18-5", 1556841600000},
      {"2019W185", 1556841600000},
      {"2019-05", 1556668800000},
      {"2019", 1546300800000},
      {"2019-05-03 10:00", 1556877600000},
      {"2019-05-03t10:00z", 1556877600000},
      {"12:30", 45000000},
      {"T12:30", 45000000},
      {"T1230", 45000000},
      {"T12:30Z", Fail},
      {"12:30+01:00", Fail},
      {"2019-02-29", Fail},
      {"2020-02-29", 1582934400000},
      {"2019-04-31", Fail},
      {"2019-13-01", Fail},
      {"2019-05-03T10:00:00.5Z", 1556877600500},
      {"2019-05-03T10:00:00,045Z", 1556877600045},
      {"2019-05-03T10:00:00.0451Z", Fail},
      {"2019-05-03T10:00:00.Z", Fail},
      {"2019-05-03T24:00:00Z", Fail},
      {"2019-05-03T23:60:00Z", Fail},
      {"2019-05-03T23:59:60Z", Fail},
      {"2019-05-03T10:00:00Z ", Fail},
      {"2019-05-03T10:00:00+02:00x", Fail},
      {"2019-05-03T10:00:00+02:0", Fail},
      {"2019-05-03T10:0", Fail},
      {"2019-05-03T", Fail},
      {"2019-05-", Fail},
      {"201", Fail},
      {"", Fail},
      {"T", Fail},
      {"10000-01-01", Fail},
      {"9999-12-31T23:59:59.999Z", 253402300799999},
      {"0001-01-01T00:00:00Z", -62135596800000},
      // Year 0000 lies before the first date-time.
      {"0000-01-01", Fail},
      {"0000-12-31T23:59:59Z", Fail},
      // Ordinal days past the year's end name days of the next year.
      {"2019-366", Fail},
      {"2019-000", Fail},
      {"2020-366", 1609372800000},
      {"2019-999", Fail},
      // Week 00, and week 53 of a year of 52 weeks, name days of other years.
      {"2019-W00-1", Fail},
      {"2019-W53-1", Fail},
      {"2020-W53-1", 1609113600000},
      {"2019-W01-1", 1546214400000},
      {"2019-W18-0", Fail},
      {"2019-W18-8", Fail},
      {"\xef\xbc\x92\xef\xbc\x90\xef\xbc\x91\xef\xbc\x99-05-03", Fail},
      {"2019-05-03T10:00:00\xd9\xa0Z", Fail},
  };
  for (const IsoCase& c : cases) {
    int64_t java = 0;
    bool ok = utc.ISO8601ToJava(c.text, java);
    EXPECT_EQ(ok, c.java != Fail) << c.text;
    // Values are compared when both sides accept, so a wrong verdict is reported once and not
    // twice.
    if (ok && c.java != Fail) {
      EXPECT_EQ(java, c.java) << c.text;
    }
  }
  // A NUL inside the text ends nothing: the text is refused.
  int64_t j;
  // The explicit length carries the view past the NUL. Passed as a plain literal, the text would
  // end there and be the valid date 2019-05-03.
  EXPECT_FALSE(utc.ISO8601ToJava(std::string_view("2019-05-03\0T10:00", 16), j));
  EXPECT_FALSE(utc.ISO8601ToJava("2019-05-03T10:00:00." + std::string(100000, '1') + "Z", j));
}

TEST(JsonTimeZone, ParseFieldsWithoutZoneConversion) {
  TSystemTime st;
  int32_t doy, week, bias;
  bool hasZone, hasDate;
  ASSERT_TRUE(TJsonTimeZone::ParseISO8601Date("2019-05-03T14:07:09.045+02:00", st, doy, week, bias, hasZone, hasDate));
  EXPECT_EQ(st.wYear, 2019);
  EXPECT_EQ(st.wMonth, 5);
  EXPECT_EQ(st.wDay, 3);
  EXPECT_EQ(st.wHour, 14);
  EXPECT_EQ(st.wMinute, 7);
  EXPECT_EQ(st.wSecond, 9);
  EXPECT_EQ(st.wMilliseconds, 45);
  // The bias is in minutes, to be added to local time to get UTC: 14:07 at +02:00 is 12:07 in UTC.
  EXPECT_EQ(bias, -120);
  EXPECT_TRUE(hasZone);
  EXPECT_TRUE(hasDate);
  ASSERT_TRUE(TJsonTimeZone::ParseISO8601Date("2019-W18-5", st, doy, week, bias, hasZone, hasDate));
  EXPECT_EQ(week, 18);
  // Week 1 of 2019 starts on Monday, December 31, which is day 0. Adding 17 weeks and 4 days gives
  // 119 + 4 = 123.
  EXPECT_EQ(doy, 123);
  // A week date leaves the month at 0, so a caller has to work from the day of the year.
  EXPECT_EQ(st.wMonth, 0);
  ASSERT_TRUE(TJsonTimeZone::ParseISO8601Date("T12:30", st, doy, week, bias, hasZone, hasDate));
  EXPECT_FALSE(hasDate);
  EXPECT_FALSE(hasZone);
  EXPECT_EQ(st.wHour, 12);
  EXPECT_EQ(st.wMinute, 30);
}

TEST(JsonTimeZone, LocalTextsTakeTheZonesOffset) {
  TJsonTimeZone berlin("Europe/Berlin");
  int64_t j;
  ASSERT_TRUE(berlin.ISO8601ToJava("2019-05-03T12:00:00", j));
  EXPECT_EQ(j, 1556877600000);
  ASSERT_TRUE(berlin.ISO8601ToJava("2019-01-03T12:00:00", j));
  // Noon is 11:00 UTC in January, but 10:00 UTC in May above.
  EXPECT_EQ(j, 1546513200000);
  // The gap (02:30 does not exist) and the overlap (02:30 twice) take the daylight offset.
  ASSERT_TRUE(berlin.ISO8601ToJava("2019-03-31T02:30:00", j));
  // Taken at +02:00, the missing 02:30 is 00:30 UTC, which a Berlin clock shows as 01:30.
  EXPECT_EQ(j, 1553992200000);
  ASSERT_TRUE(berlin.ISO8601ToJava("2019-10-27T02:30:00", j));
  // Again 00:30 UTC, the earlier of the two moments that the clock shows 02:30.
  EXPECT_EQ(j, 1572136200000);
  EXPECT_EQ(berlin.JavaToISO8601(1556877600000), "2019-05-03T12:00:00.000+02:00");
  EXPECT_EQ(berlin.JavaToISO8601(1546513200045), "2019-01-03T12:00:00.045+01:00");
  EXPECT_EQ(TJsonTimeZone("Etc/UTC").JavaToISO8601(0), "1970-01-01T00:00:00.000Z");
  // The sign covers hours and minutes together: 10:00 UTC less 2 h 30 min is 07:30.
  EXPECT_EQ(TJsonTimeZone("America/St_Johns").JavaToISO8601(1556877600000), "2019-05-03T07:30:00.000-02:30");
  // Without rules no designator follows, and local time is taken as UTC.
  TJsonTimeZone none("No/Such_Zone");
  // An unknown name is no error on construction; the object works without rules, and
  // GetTimeZoneInformation below answers false.
  EXPECT_EQ(none.JavaToISO8601(1556877600000), "2019-05-03T10:00:00.000");
  ASSERT_TRUE(none.ISO8601ToJava("2019-05-03T10:00:00", j));
  EXPECT_EQ(j, 1556877600000);
  TTimeZoneInformation info;
  EXPECT_FALSE(none.GetTimeZoneInformation(2019, info));
  EXPECT_EQ(none.LocalToUTC(43000.5), 43000.5);
}

TEST(JsonTimeZone, DateTimesAndJavaTime) {
  TJsonTimeZone utc("Etc/UTC");
  // 25569 is the number of days from 1899-12-30 to 1970-01-01.
  EXPECT_EQ(utc.DateTimeToJava(25569.0), 0);
  EXPECT_EQ(utc.DateTimeToJava(25569.5), 43200000);
  EXPECT_DOUBLE_EQ(utc.JavaToDateTime(86400000), 25570.0);
  // Before 1899-12-30 the fraction's magnitude is the time of day.
  EXPECT_EQ(DateTimeToUnixMs(-1.25), (-1 - 25569) * 86400000LL + 6 * 3600000LL);
  EXPECT_DOUBLE_EQ(UnixMsToDateTime((-1 - 25569) * 86400000LL + 6 * 3600000LL), -1.25);
  // Far-out Java times neither crash nor make text outside the years 1 .. 9999.
  for (int64_t v : {INT64_MAX, INT64_MIN, INT64_MAX - 1, INT64_MIN + 1}) {
    TDateTime dt = utc.JavaToDateTime(v);
    EXPECT_EQ(utc.DateTimeToISO8601(dt), "") << v;
    (void)utc.DateTimeToJava(dt);
  }
  // NaN has no place on the time line, and converting it to an integer is undefined in C++; 0 is
  // the agreed answer.
  EXPECT_EQ(utc.DateTimeToJava(std::numeric_limits<double>::quiet_NaN()), 0);
  TDateTime local;
  ASSERT_TRUE(TJsonTimeZone("Europe/Berlin").ISO8601ToDateTime("2019-05-03T10:00:00Z", local));
  // Berlin's local noon comes out as noon UTC, because a TDateTime carries no zone: the object
  // that reads it decides what it means.
  EXPECT_EQ(TJsonTimeZone("Etc/UTC").DateTimeToISO8601(local), "2019-05-03T12:00:00.000Z");
}

TEST(JsonTimeZone, ZoneNamesStayInTheZoneFolder) {
  // Covers an empty name, an absolute path, "." and ".." as parts, an empty part and a backslash.
  for (const char* bad : {"", "/etc/passwd", "../zoneinfo/UTC", "Europe/../../../etc/passwd", "Europe//Berlin",
                          "./UTC", "Europe/Berlin/..", "Europe\\Berlin"}) {
    EXPECT_FALSE(IsSafeZoneName(bad)) << bad;
    EXPECT_EQ(LoadZoneRules(bad), nullptr) << bad;
  }
  // File functions that take C strings would stop at the NUL and open "UTC", so the whole view has
  // to be examined.
  EXPECT_FALSE(IsSafeZoneName(std::string_view("UTC\0x", 5)));
  EXPECT_TRUE(IsSafeZoneName("Europe/Berlin"));
  EXPECT_NE(LoadZoneRules("Europe/Berlin"), nullptr);
  // A folder, not a zone file.
  EXPECT_EQ(LoadZoneRules("Europe"), nullptr);
}

TEST(JsonTimeZone, CorruptZoneFilesAreRefused) {
  std::string good = testsupport::ReadFile("/usr/share/zoneinfo/Europe/Berlin");
  // The intact file must parse, or the refusals below would prove nothing.
  ASSERT_NE(TZoneRules::Parse(good), nullptr);
  // The header has 44 bytes: 43 cuts into it and 44 leaves it without data. The last cut removes
  // just the newline that closes the footer.
  for (size_t cut : {size_t(0), size_t(4), size_t(43), size_t(44), size_t(100), good.size() / 2, good.size() - 1})
    EXPECT_EQ(TZoneRules::Parse(good.substr(0, cut)), nullptr) << cut;
  std::string bad = good;
  // This is the top byte of a big-endian four-byte count in the header, so the count rises above
  // two billion entries.
  bad[20 + 4 * 3] = char(0x7f);  // leap second count past the data
  EXPECT_EQ(TZoneRules::Parse(bad), nullptr);
  // Starts again from the intact text, so that the footer is the sole damage in this check.
  bad = good;
  bad[good.size() - 2] = '!';  // a garbled footer rule
  EXPECT_EQ(TZoneRules::Parse(bad), nullptr);
}

TEST(JsonTimeZone, CurrentZoneFromTheEnvironment) {
  const char* old = std::getenv("TZ");
  // Copied before TZ is changed, since setenv may invalidate the pointer from getenv.
  std::string saved = old ? old : "";
  ::setenv("TZ", ":Australia/Sydney", 1);
  // The leading colon that POSIX allows in TZ is not part of the name.
  EXPECT_EQ(TJsonTimeZone::GetCurrentTimeZone(), "Australia/Sydney");
  EXPECT_EQ(GetJsonTimeZoneInstance("")->GetName(), "Australia/Sydney");
  int64_t j;
  // Sydney is at +10:00 in May, so 20:00 there is 10:00 UTC.
  ASSERT_TRUE(ISO8601ToJavaTime("2019-05-03T20:00:00", j));
  EXPECT_EQ(j, 1556877600000);
  ::setenv("TZ", "Europe/Berlin", 1);
  // The new TZ must count at once: the current zone may not be remembered from the call before.
  ASSERT_TRUE(ISO8601ToJavaTime("2019-05-03T12:00:00", j));
  EXPECT_EQ(j, 1556877600000);
  if (old)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  // Asking twice for one name must give the same object.
  EXPECT_EQ(GetJsonTimeZoneInstance("x"), GetJsonTimeZoneInstance("x"));
}

// A year with a single change (Sydney 1971 only starts daylight saving time) answers,
// and so do all others.
TEST(JsonTimeZone, SouthernYearsWithOneChange) {
  TJsonTimeZone sydney("Australia/Sydney");
  TTimeZoneInformation info;
  ASSERT_TRUE(sydney.GetTimeZoneInformation(1971, info));
  EXPECT_EQ(info.DaylightDate.wMonth, 10);
  // The clock jumps from 02:00 to 03:00 at this moment; one millisecond earlier the offset is
  // still +10:00.
  EXPECT_EQ(sydney.JavaToISO8601(57686400000), "1971-10-31T03:00:00.000+11:00");
  EXPECT_EQ(sydney.JavaToISO8601(57686400000 - 1), "1971-10-31T01:59:59.999+10:00");
  // Daylight time runs on over the new year, although 1971 itself has no change back.
  EXPECT_EQ(sydney.JavaToISO8601(63036000000), "1972-01-01T01:00:00.000+11:00");
}

// Writes one number to a line, as the oracle's input, and returns the path for its command line.
std::string TempList(testsupport::TempDir& dir, const std::string& name, const std::vector<int64_t>& values) {
  std::string s;
  for (int64_t v : values) s += std::to_string(v) + "\n";
  testsupport::WriteFile(dir.File(name), s);
  return dir.File(name);
}

TEST(JsonTimeZone, ZonesAgainstPythonZoneinfo) {
  testsupport::TempDir dir;
  // The fixed seed makes a failing value come back on the next run.
  std::mt19937_64 rng(20190503);
  const int64_t lo = 0, hi = 4102444800000;  // 1970 .. 2100
  for (const char* zoneName : {"Europe/Berlin", "America/New_York", "Australia/Sydney", "Pacific/Chatham"}) {
    TJsonTimeZone zone(zoneName);
    std::vector<int64_t> utc, wall;
    // Dividing and multiplying by 1000 cuts the random moments to whole seconds.
    for (int k = 0; k < 3000; ++k) utc.push_back(lo + int64_t(rng() % uint64_t(hi - lo)) / 1000 * 1000);
    for (int y = 1970; y <= 2100; ++y) {
      TTimeZoneInformation info;
      ASSERT_TRUE(zone.GetTimeZoneInformation(y, info));
      int64_t yearStart = DaysFromCivil(y, 1, 1) * 86400000;
      // New Year matters because the rules are fetched by year: a moment near it has different
      // years in UTC and in local time. The same numbers serve as UTC and as wall-clock values.
      for (int64_t d : {-86400000LL, -3600000LL, -60000LL, 0LL, 60000LL, 3600000LL, 86400000LL}) {
        utc.push_back(yearStart + d);
        wall.push_back(yearStart + d);
      }
      for (const TSystemTime* t : {&info.DaylightDate, &info.StandardDate}) {
        // Month 0 means that the year has no such change.
        if (t->wMonth == 0) continue;
        // The time of the change as the wall clock shows it just before, counted in milliseconds
        // as if it were UTC.
        int64_t at = DaysFromCivil(t->wYear, t->wMonth, t->wDay) * 86400000 +
                     (t->wHour * 3600 + t->wMinute * 60) * 1000LL;
        // Two hours to either side cover a skipped or repeated hour, and one millisecond tests the
        // exact edge. For the UTC list each point is moved by both possible biases; Berlin's 02:00
        // becomes 01:00 or 00:00 UTC.
        for (int64_t d : {-7200000LL, -3600000LL, -1800000LL, -60000LL, -1LL, 0LL, 1LL, 1800000LL, 3600000LL,
                          5400000LL, 7200000LL}) {
          wall.push_back(at + d);
          // The change seen from UTC, for either offset.
          for (int32_t b : {info.Bias + info.StandardBias, info.Bias + info.DaylightBias})
            utc.push_back(at + d + int64_t(b) * 60000);
        }
      }
    }
    auto offsets = RunOracle(std::string("utc ") + zoneName + " " + TempList(dir, "utc", utc));
    ASSERT_EQ(offsets.size(), utc.size()) << zoneName;
    int bad = 0;
    // The limit of ten reports keeps a general fault from flooding the log. The second loop goes
    // on with the same counter, up to twenty.
    for (size_t k = 0; k < utc.size() && bad < 10; ++k) {
      // DateTimeToUnixMs applies no zone, so the difference from the input is the offset that was
      // used.
      int64_t local = DateTimeToUnixMs(zone.JavaToDateTime(utc[k]));
      if (local - utc[k] != std::stoll(offsets[k]) * 1000) {
        ADD_FAILURE() << zoneName << " UTC " << utc[k] << ": ours " << (local - utc[k]) / 1000 << " s, zoneinfo "
                      << offsets[k];
        ++bad;
      }
    }
    auto utcOfWall = RunOracle(std::string("local ") + zoneName + " " + TempList(dir, "wall", wall));
    ASSERT_EQ(utcOfWall.size(), wall.size()) << zoneName;
    for (size_t k = 0; k < wall.size() && bad < 20; ++k) {
      // The other direction: the wall-clock value becomes a TDateTime without a zone, and
      // DateTimeToJava picks the offset, also inside gaps and overlaps.
      int64_t ours = zone.DateTimeToJava(UnixMsToDateTime(wall[k]));
      if (ours != std::stoll(utcOfWall[k])) {
        ADD_FAILURE() << zoneName << " local " << wall[k] << ": ours " << ours << ", zoneinfo " << utcOfWall[k];
        ++bad;
      }
    }
  }
}

TEST(JsonTimeZone, RandomTextsAgainstPythonFromisoformat) {
  testsupport::TempDir dir;
  std::mt19937 rng(1556877600);
  // Both ends are included: pick(0, 3) gives 0 to 3, so a comparison with 0 holds about one time
  // in four.
  auto pick = [&](int a, int b) { return a + int(rng() % unsigned(b - a + 1)); };
  std::vector<std::string> texts;
  std::string file;
  char buf[96];
  for (int k = 0; k < 4000; ++k) {
    // The day goes up to 31 in any month, so dates such as February 30 occur and both sides must
    // refuse them.
    int y = pick(1, 9999), m = pick(1, 12), d = pick(1, 31), h = pick(0, 23), mi = pick(0, 59), s = pick(0, 59);
    bool basic = pick(0, 3) == 0;
    int form = pick(0, 5);
    std::string t;
    if (form == 0) {
      std::snprintf(buf, sizeof buf, basic ? "%04d%02d%02d" : "%04d-%02d-%02d", y, m, d);
      // No time follows in this form; the text stands for midnight.
      t = buf;
    } else if (form == 1 && !basic) {
      // Weeks 0 and 54 do not exist and week 53 does in some years, so refusals are tested as
      // well. A basic text with this form number becomes a date-time below.
      std::snprintf(buf, sizeof buf, "%04d-W%02d-%d", y, pick(0, 54), pick(1, 7));
      t = buf;
    } else {
      std::snprintf(buf, sizeof buf, basic ? "%04d%02d%02dT%02d%02d%02d" : "%04d-%02d-%02dT%02d:%02d:%02d", y, m, d, h,
                    mi, s);
      t = buf;
      if (pick(0, 1)) {
        std::snprintf(buf, sizeof buf, ".%03d", pick(0, 999));
        t += buf;
      }
      // 0 leaves the zone out, which counts as UTC because the object under test has that zone.
      int z = pick(0, 2);
      if (z == 1) t += "Z";
      if (z == 2) {
        std::snprintf(buf, sizeof buf, basic ? "%c%02d%02d" : "%c%02d:%02d", pick(0, 1) ? '+' : '-', pick(0, 14),
                      pick(0, 59));
        t += buf;
      }
    }
    texts.push_back(t);
    file += t + "\n";
  }
  testsupport::WriteFile(dir.File("iso"), file);
  auto answers = RunOracle("iso " + dir.File("iso"));
  ASSERT_EQ(answers.size(), texts.size());
  TJsonTimeZone utc("Etc/UTC");
  int bad = 0, accepted = 0;
  for (size_t k = 0; k < texts.size() && bad < 20; ++k) {
    int64_t j = 0;
    bool ok = utc.ISO8601ToJava(texts[k], j);
    // "ERR" has to be spelled as the oracle prints it, for refusals are compared as text like the
    // numbers.
    std::string ours = ok ? std::to_string(j) : "ERR";
    accepted += ok;
    if (ours != answers[k]) {
      ADD_FAILURE() << texts[k] << ": ours " << ours << ", Python " << answers[k];
      ++bad;
    }
  }
  // If both sides refused nearly everything they would agree without testing much, so more than
  // 1000 of the 4000 texts must be accepted.
  EXPECT_GT(accepted, 1000);
}

}  // namespace

}  // namespace json_time_zone_test
