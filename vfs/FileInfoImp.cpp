/*
 * Gives file information its times, in UTC and in local time, and cuts the extension from a name.
 */
#include "vfs/FileInfoImp.h"

#include <cmath>
#include <ctime>

#include "framework/FileTools.h"

namespace {
constexpr double kUnixEpochDays = 25569.0;  // 1970-01-01 in days since 1899-12-30
}

TDateTime UtcToLocalDateTime(TDateTime Utc) {
  // Floor keeps part-seconds before 1970 from rounding up. For 25569.5 this gives 43200, and an
  // offset of 3600 seconds then adds 1/24 day. Values that time_t might not hold come back
  // unchanged, since casting them would be undefined.
  double seconds = std::floor((Utc - kUnixEpochDays) * 86400.0);
  if (!std::isfinite(seconds) || std::fabs(seconds) > 1e15) return Utc;
  time_t t = time_t(seconds);
  struct tm local {};
  if (!localtime_r(&t, &local)) return Utc;
  return Utc + double(local.tm_gmtoff) / 86400.0;
}

bool TFileInfo::SetTimesFromFile(const std::string& FileName) {
  TDateTime created = 0, accessed = 0, modified = 0;
  if (!GetFileTimes(FileName, created, accessed, modified)) return false;
  FCreationTimeUtc = created;
  FLastAccessTimeUtc = accessed;
  FLastWriteTimeUtc = modified;
  FCreationTime = UtcToLocalDateTime(created);
  FLastAccessTime = UtcToLocalDateTime(accessed);
  FLastWriteTime = UtcToLocalDateTime(modified);
  return true;
}

std::string FileAccessExtractFileExt(const std::string& FileName) {
  size_t delim = FileName.find_last_of("/\\:");
  size_t dot = FileName.rfind('.');
  if (dot == std::string::npos || (delim != std::string::npos && dot < delim)) return std::string();
  return FileName.substr(dot);
}
