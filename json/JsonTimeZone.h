// Points in time for JSON: Java time (milliseconds since 1970-01-01 00:00 UTC in an
// integer value) and ISO 8601 text, converted to and from local date-times (days since
// 1899-12-30 as a double) with the rules of a time zone, daylight saving included.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "framework/InterfaceImp.h"
#include "platform/TimeZoneFile.h"

using TDateTime = double;

class TJsonTimeZone : public TObject {
 public:
  // name: a zone name ("Europe/Berlin"); empty means the zone the computer is set to.
  explicit TJsonTimeZone(std::string name = {});
  ~TJsonTimeZone() override;

  // The name given, or, when it is empty, GetCurrentTimeZone.
  std::string GetName() const;
  // The computer's zone name, read afresh on each call; empty when none is found.
  static std::string GetCurrentTimeZone();
  // Zones here never have their daylight rules switched off.
  bool GetDaylightDisabled() const { return false; }
  // The year's rules (zeroed first); false when the zone is unknown or the year outside
  // 1 .. 9999.
  bool GetTimeZoneInformation(int year, TTimeZoneInformation& info) const;

  // The converted date-time; the input unchanged when the zone's rules or the conversion
  // are not available.
  TDateTime LocalToUTC(TDateTime local) const;
  TDateTime UTCToLocal(TDateTime utc) const;

  int64_t DateTimeToJava(TDateTime local) const;
  TDateTime JavaToDateTime(int64_t java) const;
  // "2019-05-03T14:07:09.045+02:00"; without rules no zone designator. Empty text for a
  // date-time outside the years 1 .. 9999.
  std::string DateTimeToISO8601(TDateTime local) const;
  std::string JavaToISO8601(int64_t java) const;
  bool ISO8601ToJava(std::string_view text, int64_t& java) const;
  bool ISO8601ToDateTime(std::string_view text, TDateTime& local) const;

  // The ISO 8601 grammar without any zone conversion. st holds year, month, day, hour,
  // minute, second and milliseconds; an ordinal date leaves month and day 0 and sets
  // dayOfYear; a week date sets week and dayOfYear. bias: minutes to add to reach UTC.
  static bool ParseISO8601Date(std::string_view text, TSystemTime& st, int32_t& dayOfYear, int32_t& week,
                               int32_t& bias, bool& hasZone, bool& hasDate);

 private:
  enum TDaylight { dlNoRules, dlStandard, dlDaylight, dlError };
  // The bias (minutes, UTC = local + bias) of a moment given as milliseconds since 1970,
  // in local time or in UTC; false when no rules or no conversion are available.
  bool BiasOf(int64_t ms, bool isLocal, int32_t& bias) const;
  std::shared_ptr<const TZoneRules> Rules() const;

  std::string FName;
  mutable std::mutex FLock;
  mutable std::string FRulesName;
  mutable std::shared_ptr<const TZoneRules> FRules;
};

// The cached instance for the name (the empty name is the computer's zone), made on first
// use; safe from any thread.
TJsonTimeZone* GetJsonTimeZoneInstance(const std::string& name);

// The same conversions in the computer's zone.
int64_t DateTimeToJavaTime(TDateTime local);
TDateTime JavaTimeToDateTime(int64_t java);
bool ISO8601ToJavaTime(std::string_view text, int64_t& java);

// Date-times as milliseconds since 1970-01-01 00:00 and back. The time of day of a
// date-time before 1899-12-30 is its fraction's magnitude (-1.25 is 1899-12-29 06:00).
// Non-finite date-times and those beyond 10^8 days are clamped to the 64-bit range.
int64_t DateTimeToUnixMs(TDateTime dt);
TDateTime UnixMsToDateTime(int64_t ms);
