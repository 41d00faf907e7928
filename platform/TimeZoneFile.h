// Time-zone rules from the system's compiled zone files (TZif, versions 1 to 4, with the
// POSIX rule in the footer for the years after the last listed transition).
//
// Callers see the rules per year as the fixed record of three biases and two
// transition dates the conversions were written against: UTC = local time + bias, the
// daylight start in standard local time and the standard start in daylight local time.
// A year's record holds that year's own transitions as absolute dates.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A calendar date-time, field by field (day of week 0 = Sunday).
struct TSystemTime {
  uint16_t wYear = 0;
  uint16_t wMonth = 0;
  uint16_t wDayOfWeek = 0;
  uint16_t wDay = 0;
  uint16_t wHour = 0;
  uint16_t wMinute = 0;
  uint16_t wSecond = 0;
  uint16_t wMilliseconds = 0;
};

// One year's rules: 44 bytes. A DaylightDate month of 0 means no daylight saving time.
struct TTimeZoneInformation {
  int32_t Bias = 0;
  int32_t StandardBias = 0;
  int32_t DaylightBias = 0;
  TSystemTime StandardDate;
  TSystemTime DaylightDate;
};
static_assert(sizeof(TTimeZoneInformation) == 44);

// The parsed rules of one zone file.
class TZoneRules {
 public:
  struct TType {
    int32_t UtcOffset = 0;  // seconds east of UTC
    bool IsDst = false;
  };
  struct TTransition {
    int64_t At = 0;  // UTC seconds since 1970
    uint8_t Type = 0;
  };
  // Reads the bytes of a zone file; nil when they are not one (truncated, counts past
  // the data, type indexes out of range, an unreadable footer rule).
  static std::unique_ptr<TZoneRules> Parse(std::string_view data);
  // The record for the year (1 .. 9999); false outside that range.
  bool YearInformation(int year, TTimeZoneInformation& info) const;

  const std::vector<TTransition>& Transitions() const { return FTransitions; }
  const std::vector<TType>& Types() const { return FTypes; }

 private:
  struct TRuleDate {
    char Kind = 0;  // 'M' month.week.day, 'J' Julian 1..365 without Feb 29, 'N' 0..365
    int Month = 0, Week = 0, Day = 0;
    int32_t Time = 7200;  // seconds after local midnight, may be negative or past 24 h
  };
  struct TFooter {
    bool Present = false;
    TType Std, Dst;
    bool HasDst = false;
    TRuleDate Start, End;
  };
  static bool ParseFooter(std::string_view s, TFooter& f);
  // UTC seconds of the rule date's moment in the year, in the local time of offset.
  static int64_t RuleMoment(const TRuleDate& r, int year, int32_t offset);
  void TransitionsOfYear(int year, std::vector<std::pair<TTransition, uint8_t>>& out,
                         std::vector<TType>& types) const;

  std::vector<TTransition> FTransitions;
  std::vector<TType> FTypes;
  TFooter FFooter;
};

// The folder of the zone files: $TZDIR, else /usr/share/zoneinfo.
std::string ZoneInfoFolder();
// True when the name may name a zone file: not empty, at most 255 bytes, no leading "/",
// no empty, "." or ".." segment, no NUL or backslash.
bool IsSafeZoneName(std::string_view name);
// The rules of the zone (read from disk on every call; files above 1 MiB are refused);
// nil when the name is unsafe or the file missing or corrupt.
std::unique_ptr<TZoneRules> LoadZoneRules(std::string_view name);
// The computer's zone name: $TZ (without a leading ':'), else the part of the target of
// /etc/localtime after "zoneinfo/"; empty when neither names one.
std::string CurrentZoneName();

// Days since 1970-01-01 of a date (proleptic Gregorian), and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d);
void CivilFromDays(int64_t days, int64_t& y, unsigned& m, unsigned& d);
