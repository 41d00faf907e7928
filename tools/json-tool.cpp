// json-tool: the JSON library's date, zone and validation services from the command line.
//   iso TEXT [ZONE]        Java time of an ISO 8601 text (local texts in ZONE, default the
//                          computer's zone)
//   java MILLIS [ZONE]     ISO 8601 text of a Java time in ZONE
//   zone ZONE YEAR         the zone's rules for the year
//   validate VALUE RULES   checks the JSON value against the JSON rules; one line per
//                          violation, exit status 0 when it conforms
//   rest METHOD URL [--cacert F] [--body TEXT]
//                          one web-API request (GET, POST, PUT, DELETE, PATCH): the status
//                          line, then the answer; exit status 0 when it succeeded, else 1
//                          and the cause (the status line, or why no exchange took place)
//                          in one line on standard error
// A ZONE that names no zone of the system's zone files is wrong usage (exit status 2).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "json/JsonTimeZone.h"
#include "tools/tool_usage.h"
#include "json/jsonobject.h"
#include "webapi/RestClient.h"

namespace {

const char kUsage[] =
    "usage: json-tool iso TEXT [ZONE] | java MILLIS [ZONE] | zone ZONE YEAR | validate VALUE RULES |\n"
    "       rest METHOD URL [--cacert F] [--body TEXT]\n";

int Usage() { return toolusage::WrongUsage(kUsage); }

void PrintDate(const char* what, const TSystemTime& t) {
  std::printf("%s %04u-%02u-%02u %02u:%02u:%02u (day of week %u)\n", what, t.wYear, t.wMonth, t.wDay, t.wHour,
              t.wMinute, t.wSecond, t.wDayOfWeek);
}

const char* const ErrorNames[] = {"veRuleMalformated", "veFieldIsRequired", "veInvalidDataType",
                                  "veFieldNotFound",   "veUnexpectedField", "veDuplicateEntry",
                                  "veValueNotInEnum",  "veInvalidLength",   "veInvalidRange"};

void OnError(void*, TJsonValidateError error, const std::string& path) {
  std::printf("%s \"%s\"\n", ErrorNames[int(error)], path.c_str());
}

// True when the zone's rules are at hand (a year every zone has rules for).
bool KnownZone(const TJsonTimeZone& Zone) {
  TTimeZoneInformation info;
  return Zone.GetTimeZoneInformation(2000, info);
}

}  // namespace

int main(int argc, char** argv) {
  toolusage::WritesFailAndSayWhy();
  if (toolusage::HelpAsked(argc, argv)) return toolusage::Help(kUsage);
  if (argc < 3) return Usage();
  std::string cmd = argv[1];
  if ((cmd == "iso" || cmd == "java") && argc <= 4) {
    TJsonTimeZone zone(argc > 3 ? argv[3] : "");
    // A zone named but unknown is refused: its times would silently be UTC.
    if (argc > 3 && !KnownZone(zone))
      return toolusage::WrongArgument("json-tool", (std::string("ZONE ") + argv[3] + ": no such time zone").c_str());
    if (cmd == "iso") {
      int64_t java;
      if (!zone.ISO8601ToJava(argv[2], java)) {
        std::fprintf(stderr, "json-tool: not an ISO 8601 date-time: %s\n", argv[2]);
        return 1;
      }
      std::printf("%lld\n", static_cast<long long>(java));
      return 0;
    }
    long long v = 0;
    if (!toolusage::WholeNumber(argv[2], INT64_MIN, INT64_MAX, v))
      return toolusage::WrongArgument("json-tool", (std::string("MILLIS ") + argv[2] + ": not a Java time (whole milliseconds)").c_str());
    std::printf("%s\n", zone.JavaToISO8601(v).c_str());
    return 0;
  }
  if (cmd == "zone" && argc == 4) {
    TJsonTimeZone zone(argv[2]);
    TTimeZoneInformation info;
    long long year = 0;
    if (!toolusage::WholeNumber(argv[3], 1, 9999, year))
      return toolusage::WrongArgument("json-tool", (std::string("YEAR ") + argv[3] + ": not a whole number from 1 to 9999").c_str());
    if (!KnownZone(zone))
      return toolusage::WrongArgument("json-tool", (std::string("ZONE ") + argv[2] + ": no such time zone").c_str());
    if (!zone.GetTimeZoneInformation(int32_t(year), info)) {
      std::fprintf(stderr, "json-tool: no rules for zone %s in year %s\n", argv[2], argv[3]);
      return 1;
    }
    std::printf("Bias %d\nStandardBias %d\nDaylightBias %d\n", info.Bias, info.StandardBias, info.DaylightBias);
    PrintDate("StandardDate", info.StandardDate);
    PrintDate("DaylightDate", info.DaylightDate);
    return 0;
  }
  if (cmd == "validate" && argc == 4) {
    IPtr<IJsonObject> value = ParseJSONText(argv[2]);
    if (!value) {
      std::fprintf(stderr, "json-tool: the value is not JSON\n");
      return 2;
    }
    bool ok = value->Validate(argv[3], "", OnError, nullptr);
    std::printf("%s\n", ok ? "valid" : "invalid");
    return ok ? 0 : 1;
  }
  if (cmd == "rest" && argc >= 4) {
    std::string m = argv[2];
    TRESTRequestMethod method;
    if (m == "GET") method = rmGet;
    else if (m == "POST") method = rmPost;
    else if (m == "PUT") method = rmPut;
    else if (m == "DELETE") method = rmDelete;
    else if (m == "PATCH") method = rmPatch;
    else return Usage();
    IPtr<IRESTRequest> req = NewRESTRequest()->Method(method)->Url(argv[3]);
    TRESTLimits lim = GetRESTLimits();
    for (int k = 4; k + 1 < argc; k += 2) {
      std::string opt = argv[k];
      if (opt == "--cacert") lim.CAFile = argv[k + 1];
      else if (opt == "--body") req->Content(std::string(argv[k + 1]));
      else return Usage();
    }
    if ((argc - 4) % 2) return Usage();
    SetRESTLimits(lim);
    IPtr<IRESTResponse> r = req->Execute();
    if (!r->Succeeded()) {
      // The cause (the refused status line, or why no exchange took place) is a failure's.
      std::string cause = r->HttpResponse();
      for (char& c : cause)
        if (c == '\n' || c == '\r') c = ' ';
      std::fprintf(stderr, "json-tool: %s %s: %s\n", argv[2], argv[3], cause.empty() ? "failed" : cause.c_str());
      return 1;
    }
    std::printf("%s\n%s\n", r->HttpResponse().c_str(), r->Response().c_str());
    return 0;
  }
  return Usage();
}
